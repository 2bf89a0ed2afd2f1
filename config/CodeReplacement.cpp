/*
 * Turns grids of user codes into grids of table positions and stops the run when a cell or layer
 * code cannot be mapped. The land use, soil and irrigation checks follow one path: checkAndReplace
 * works on the whole grid on instance 0, steered by a CodeGrid that holds what differs, and
 * distributeGrid then hands the result on. The multilayer case also rewrites the layer codes and
 * broadcasts them. A grid may pass through once per reading, since a second pass would take
 * positions for codes. checkFiniteCells and checkElevationCells only read the cells.
 */
#include "config/CodeReplacement.h"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "config/GridDefinitions.h"
#include "config/MessageText.h"
#include "config/ZoneTable.h"

namespace {

const std::string DASHES(71, '-');

// A null pointer becomes an empty text, since building a std::string from null is undefined.
std::string textOf(const char* text) { return text ? std::string(text) : std::string(); }

// The entry count of a table, never beyond the codes actually given.
int entryCount(const TableCodes& codes) {
    // Element 0 may only be read when the list has one.
    if (codes.empty()) return 0;
    // A count larger than the list is cut: {5, 7, 9} holds two codes, so min(5, 2) gives 2. A
    // negative count gives 0.
    return std::max(0, std::min(codes[0], static_cast<int>(codes.size()) - 1));
}

// What differs between the three grids.
struct CodeGrid {
    const char* checkingText;
    const char* replacingText;
    bool onlyPositiveValues;  // irrigation: 0 or below means no irrigation
    // Used for a non-finite, a fractional and an unlisted cell alike.
    int code;
    // The "not present" message for value v.
    std::string (*missingText)(double v, const std::string& file, const std::string& name);
};

// The message builders share one signature so that a CodeGrid can carry the fitting one as a
// function pointer; v is the cell value that has no entry.
std::string missingMultilayer(double v, const std::string& file, const std::string& name) {
    return messageText("FATAL: \n", DASHES, "\nland use ", v, " in grid ", file, " (", name,
                       ")\nis not present in the multilayer-landuse-table in the control file \n", DASHES, "\n\n");
}

std::string missingLanduse(double v, const std::string& file, const std::string& name) {
    return messageText("FATAL: \n", DASHES, "\nland use ", v, " in grid ", file, " (", name,
                       ")\nis not present in the land use table in the control file \n", DASHES, "\n\n");
}

std::string missingSoil(double v, const std::string& file, const std::string& name) {
    return messageText("FATAL: \n", DASHES, "\n", "soil type ", v, " in grid ", file, " (", name, ")\n",
                       "is not present in the control file \n", DASHES, "\n\n");
}

std::string missingIrrigation(double v, const std::string& file, const std::string& name) {
    return messageText("FATAL: \n", DASHES, "\nirrigation type ", v, " in grid ", file, " (", name,
                       ")\nis not present in the irrigation table in the control file \n", DASHES, "\n\n");
}

// Shares its progress texts with LANDUSE_GRID; the error code and the message for an unlisted code
// tell the two apart.
const CodeGrid MULTILAYER_GRID = {"1.: checking codes in land use grid", "2.:replacing codes in land use grid ", false,
                                  ErrorCode::LanduseGridCode, missingMultilayer};
const CodeGrid LANDUSE_GRID = {"1.: checking codes in land use grid", "2.:replacing codes in land use grid ", false,
                               ErrorCode::LanduseCode, missingLanduse};
const CodeGrid SOIL_GRID = {"1.: checking soil type codes", "2.:replacing soil type codes ", false, ErrorCode::SoilCode,
                            missingSoil};
// Stops with the same error code as the land use grid, so only the message tells which of the two
// failed.
const CodeGrid IRRIGATION_GRID = {"1.: checking codes in irrigation grid", "2.:replacing codes in irrigation grid ",
                                  true, ErrorCode::LanduseCode, missingIrrigation};

// A grid of codes names table entries, so each checked cell must hold a
// whole number.
[[noreturn]] void stopAtFractionalCode(modelobject& mo, const GridTableEntry& entry, double v, int row, int column,
                                       int code) {
    const std::string file = entry.periodFileName && entry.periodFileName[0] ? textOf(entry.periodFileName)
                                                                             : textOf(entry.fileName);
    fatalError(mo.diag,
               messageText("FATAL: grid ", textOf(entry.name), " (", file, ") holds ", fullNumber(v), " in row ", row,
                           ", column ", column, ": a code must be a whole number")
                   .c_str(),
               code);
}

// Instance 0: checks every cell to be checked against the table and writes
// the table position in place of each code that differs from its position.
// Each cell is read before it is written, so a code that equals another
// entry's position is never replaced twice; with a code listed twice the
// later entry wins.
void checkAndReplace(modelobject& mo, int gridIndex, const TableCodes& codes, const CodeGrid& kind) {
    // Rows 1 to nrows are visited below, so this grid and the zone grid must both be whole on the
    // calling instance.
    const GridTableEntry& entry = mo.gridTable[gridIndex];
    double** grid = entry.data;
    double** zones = mo.gridTable[1].data;
    const int nrows = mo.geometry.nrows;
    const int ncols = mo.geometry.ncols;
    const double nodata = mo.geometry.nodata;
    const int count = entryCount(codes);
    // A grid re-read from a dated file is named by that file.
    const std::string file = entry.periodFileName && entry.periodFileName[0] ? textOf(entry.periodFileName)
                                                                             : textOf(entry.fileName);

    // Held as doubles to be compared with cell values directly, and sorted because binary_search
    // requires it.
    std::vector<double> known;
    known.reserve(count);
    for (int p = 1; p <= count; ++p) known.push_back(codes[p]);
    std::sort(known.begin(), known.end());

    // Has to come first: a NaN in the irrigation grid fails v > 0.0 and would be skipped below as
    // not irrigated.
    checkFiniteCells(mo, gridIndex, true, kind.code);
    if (mo.diag) *mo.diag << kind.checkingText << "[end-entry]";
    for (int i = 1; i <= nrows; ++i) {
        for (int j = 1; j <= ncols; ++j) {
            const double v = grid[i][j];
            // The negated comparison makes a NaN in the zone grid count as outside the zones.
            if (!(zones[i][j] > nodata)) continue;
            if (kind.onlyPositiveValues && !(v > 0.0)) continue;
            // The replacement below finds a code by exact equality: a value
            // between two codes would pass a check of its whole part, keep its
            // value and later index the table far beyond its entries.
            if (v != std::trunc(v)) stopAtFractionalCode(mo, entry, v, i, j, kind.code);
            // v is whole at this point, so trunc leaves it unchanged and this is an exact lookup.
            if (!std::binary_search(known.begin(), known.end(), std::trunc(v))) {
                fatalError(mo.diag, kind.missingText(v, file, textOf(entry.name)).c_str(), kind.code);
            }
        }
    }

    // Reached only after the whole grid has passed, so a grid that stops the run has not been
    // partly rewritten.
    if (mo.diag) *mo.diag << kind.replacingText << file << "[end-entry]";
    std::vector<std::pair<double, int>> replacement;  // code, position
    for (int p = 1; p <= count; ++p) {
        const int c = codes[p];
        // A code that already equals its position needs no pair and no log line.
        if (c == p) continue;
        if (mo.diag) *mo.diag << c << " replaced by " << p << " ..." << "[end-entry]";
        replacement.emplace_back(c, p);
    }
    if (replacement.empty()) return;
    // Stable, so that pairs with equal codes keep their table order. With codes[1] = 7 and
    // codes[3] = 7 the pairs stay (7,1), (7,3), and the search below takes the last one, position
    // 3.
    std::stable_sort(replacement.begin(), replacement.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Covers cells outside the zones too: a listed code there is replaced, while other values,
    // which were not checked, stay as they are.
    for (int i = 1; i <= nrows; ++i) {
        double* row = grid[i];
        for (int j = 1; j <= ncols; ++j) {
            const double v = row[j];
            // Finds the first pair with a code above v, so the pair before it is the only
            // candidate. For the codes 5, 2, 1 the sorted pairs are (1,3), (5,1): a cell of 5
            // becomes 1, a cell of 1 becomes 3, and a cell of 2 meets (1,3), does not match and
            // stays 2.
            auto hit = std::upper_bound(replacement.begin(), replacement.end(), v,
                                        [](double value, const auto& r) { return value < r.first; });
            if (hit != replacement.begin() && (hit - 1)->first == v) row[j] = (hit - 1)->second;
        }
    }
}

int layerCodeOf(const MultilayerLayerCodes& m, int layer) {
    const std::vector<int>* list = m.layerCodes;
    // Layers count from 1 because element 0 holds the count. A missing list or a layer beyond its
    // end reads as -9999 instead of being accessed.
    if (!list || layer < 1 || layer > m.layerCount || layer >= static_cast<int>(list->size())) return -9999;
    return (*list)[layer];
}

// Same lookup in the list that stays as read. The replacement compares with this one because
// layerCodes changes while it runs.
int layerCodeAsReadOf(const MultilayerLayerCodes& m, int layer) {
    const std::vector<int>* list = m.layerCodesAsRead;
    if (!list || layer < 1 || layer > m.layerCount || layer >= static_cast<int>(list->size())) return -9999;
    return (*list)[layer];
}

// Instance 0: every layer code must be a land-use code; the first layer must
// be given. Then each is replaced by its land-use position.
void checkAndReplaceLayerCodes(modelobject& mo, const TableCodes& landuseCodes,
                               std::vector<MultilayerLayerCodes>& multilayer) {
    const int count = entryCount(landuseCodes);
    std::vector<int> known(landuseCodes.begin() + 1, landuseCodes.begin() + 1 + count);
    std::sort(known.begin(), known.end());

    // All entries are checked before the first one is changed.
    for (size_t i = 0; i < multilayer.size(); ++i) {
        const MultilayerLayerCodes& m = multilayer[i];
        for (int j = 1; j <= m.layerCount; ++j) {
            const int layerCode = layerCodeOf(m, j);
            // A code that is not above NODATA marks a layer as not given, which is accepted for
            // every layer but the first.
            if (layerCode > NODATA) {
                if (!std::binary_search(known.begin(), known.end(), layerCode)) {
                    fatalError(
                        mo.diag,
                        messageText("FATAL: \n", DASHES, "\nError: not all layer codes from landuse ", m.code,
                                    " from MultiLayer_Landuse-Table\nare present in the landuse-table in the control "
                                    "file: Here, code ",
                                    layerCode, " is missing.\n", DASHES, "\n\n")
                            .c_str(),
                        ErrorCode::LayerCode);
                }
            } else if (j == 1) {
                fatalError(
                    mo.diag,
                    messageText("FATAL: \n\n", DASHES,
                                "\nError: the first Layer code of each MultiLayer-Landuse Entry \nmust be a valid "
                                "entry (not 9999 or larger):\nHere, line ",
                                static_cast<int>(i + 1), " contains ", layerCode, " as first layer code.\n", DASHES,
                                "\n\n")
                        .c_str(),
                    ErrorCode::LayerCode);
            }
        }
    }

    // Matching against the codes as read keeps a layer from being replaced twice. With land use
    // codes 2, 1 a layer read as 2 becomes 1 at p = 1; at p = 2 its code as read is still 2, not
    // 1, so it keeps position 1.
    for (int p = 1; p <= count; ++p) {
        const int landuseCode = landuseCodes[p];
        if (landuseCode == p) continue;
        for (size_t i = 0; i < multilayer.size(); ++i) {
            MultilayerLayerCodes& m = multilayer[i];
            for (int j = 1; j <= m.layerCount; ++j) {
                if (layerCodeAsReadOf(m, j) != landuseCode) continue;
                if (m.layerCodes && j < static_cast<int>(m.layerCodes->size())) (*m.layerCodes)[j] = p;
                if (mo.diag) {
                    *mo.diag << "Code replacement in MultiLayer-Landuse " << static_cast<int>(i + 1)
                             << ": changed Layer-Code #" << j << " from " << landuseCode << " to " << p
                             << "[end-entry]";
                }
            }
        }
    }
}

// Every instance: the layer codes of every entry as instance 0 holds them.
void shareLayerCodes(modelobject& mo, std::vector<MultilayerLayerCodes>& multilayer) {
    // With a single instance there is nobody to share with.
    if (mo.size < 2) return;
    for (MultilayerLayerCodes& m : multilayer) {
        // The broadcasts must pair up across instances, so layerCount and the presence of a list
        // have to agree on all of them for each entry.
        if (!m.layerCodes || m.layerCount < 0) continue;
        // One more than the layers, because element 0 travels as well.
        const size_t length = static_cast<size_t>(m.layerCount) + 1;
        // Makes room before MPI_Bcast writes into the buffer of a receiving instance.
        if (m.layerCodes->size() < length) m.layerCodes->resize(length, -9999);
        MPI_Bcast(m.layerCodes->data(), static_cast<int>(length), MPI_INT, 0, MPI_COMM_WORLD);
    }
}

}  // namespace

// Scans row by row and stops at the first bad cell. A grid that does not exist or has no data is
// passed over silently.
void checkFiniteCells(modelobject& mo, int gridIndex, bool inZonesOnly, int code) {
    if (gridIndex <= 0 || !mo.gridTable) return;
    const GridTableEntry& entry = mo.gridTable[gridIndex];
    double** grid = entry.data;
    double** zones = mo.gridTable[1].data;
    // The zone grid is needed only when the check is limited to the zones.
    if (!grid || (inZonesOnly && !zones)) return;
    const double nodata = mo.geometry.nodata;
    for (int i = 1; i <= mo.geometry.nrows; ++i) {
        for (int j = 1; j <= mo.geometry.ncols; ++j) {
            if (inZonesOnly && !(zones[i][j] > nodata)) continue;
            const double v = grid[i][j];
            if (std::isfinite(v)) continue;
            // A grid re-read from a dated file is named by that file.
            const std::string file = entry.periodFileName && entry.periodFileName[0]
                                         ? textOf(entry.periodFileName)
                                         : textOf(entry.fileName);
            fatalError(mo.diag,
                       messageText("FATAL: grid ", textOf(entry.name), " (", file,
                                   ") holds ", v, " in row ", i, ", column ", j,
                                   ": every cell must hold a finite number or the nodata value ",
                                   nodata)
                           .c_str(),
                       code);
        }
    }
}

// Works on the grid alone and ignores the zones. A missing grid is passed over silently.
void checkElevationCells(modelobject& mo, int gridIndex, int code) {
    if (gridIndex <= 0 || !mo.gridTable) return;
    const GridTableEntry& entry = mo.gridTable[gridIndex];
    double** grid = entry.data;
    if (!grid) return;
    const double nodata = mo.geometry.nodata;
    for (int i = 1; i <= mo.geometry.nrows; ++i) {
        for (int j = 1; j <= mo.geometry.ncols; ++j) {
            const double v = grid[i][j];
            // Both limits are allowed values. A NaN fails all three comparisons and an infinity
            // lies outside the range, so both stop the run here without a separate finite check.
            if (v == nodata || (v >= minimumElevation && v <= maximumElevation)) continue;
            fatalError(mo.diag,
                       messageText("FATAL: grid ", textOf(entry.name), " (", textOf(entry.fileName), ") holds ", v,
                                   " in row ", i, ", column ", j, ": an elevation must lie in ",
                                   minimumElevation, " ... ", maximumElevation, " m or be the nodata value ",
                                   nodata)
                           .c_str(),
                       code);
        }
    }
}

// With multilayer entries the grid is matched against their codes, and landuseCodes serves only
// for the layers inside them; otherwise the grid is matched against landuseCodes directly.
double** checkLanduseCodes(modelobject& mo, int gridIndex, const TableCodes& landuseCodes,
                           std::vector<MultilayerLayerCodes>* multilayer) {
    if (gridIndex <= 0) return nullptr;
    if (multilayer) {
        // The braces create one element holding the count, not that many elements. Entries with
        // codes 10, 20 and 30 give {3, 10, 20, 30}, the counted form that entryCount expects.
        TableCodes multilayerCodes{static_cast<int>(multilayer->size())};
        for (const MultilayerLayerCodes& m : *multilayer) multilayerCodes.push_back(m.code);
        runOnInstanceZero(mo, [&] {
            checkAndReplace(mo, gridIndex, multilayerCodes, MULTILAYER_GRID);
            checkAndReplaceLayerCodes(mo, landuseCodes, *multilayer);
        });
        // Follows the replacement, since until then only instance 0 holds positions instead of
        // codes.
        shareLayerCodes(mo, *multilayer);
    } else {
        runOnInstanceZero(mo, [&] { checkAndReplace(mo, gridIndex, landuseCodes, LANDUSE_GRID); });
    }
    // Must come after the replacement, otherwise the other instances would go on with user codes.
    distributeGrid(mo, gridIndex);
    return mo.gridTable[gridIndex].data;
}

double** checkSoilCodes(modelobject& mo, int gridIndex, const TableCodes& soilCodes) {
    if (gridIndex <= 0) return nullptr;
    runOnInstanceZero(mo, [&] { checkAndReplace(mo, gridIndex, soilCodes, SOIL_GRID); });
    distributeGrid(mo, gridIndex);
    return mo.gridTable[gridIndex].data;
}

// Values of 0 or below skip only the check. The replacement still looks them up, so they stay
// unchanged unless the table lists that very code.
double** checkIrrigationCodes(modelobject& mo, int gridIndex, const TableCodes& irrigationCodes) {
    if (gridIndex <= 0) return nullptr;
    runOnInstanceZero(mo, [&] { checkAndReplace(mo, gridIndex, irrigationCodes, IRRIGATION_GRID); });
    distributeGrid(mo, gridIndex);
    return mo.gridTable[gridIndex].data;
}
