// The soil model's derived start state (profile in equilibrium with a
// groundwater table, heads, groundwater level, lower-boundary temperature,
// irrigation limits, ice wedges), its lakes, the control-point files, the
// start-up report and the derived root-zone grids.
#include <mpi.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/GridTable.h"
#include "base/MPIDistribution.h"
#include "config/IrrigationTableEntry.h"
#include "config/LanduseTable.h"
#include "config/SoilTable.h"
#include "framework/CellLoop.h"
#include "framework/GridNames.h"
#include "soil/SoilStartKernels.h"
#include "soil/Unsatzon.h"

namespace {

// A code of 0 counts as a lake. Negative codes and NaN do not, and the separate nodata test also
// rules out a nodata value that is not negative.
bool isLakeCell(double value, double nodata) { return value != nodata && value >= 0.0; }

}  // namespace

// Entry 0 of the soil table carries the number of soil types, and the types themselves are entries
// 1 to that number. A code outside this range gives nullptr, never a neighbouring entry, so
// callers have to test the result before using it.
const SoilTypeEntry* unsatzonmodellklasse::soilOf(int r, int c) const {
    const int s = soilTypeAt(r, c);
    if (s < 1 || s > soilTable[0].getCode()) return nullptr;
    return &soilTable[s];
}

// Called after a cell loop has ended, whether or not this instance recorded an error: the shared
// call at the end is made in both cases, with an empty message where nothing failed. Errors are
// recorded inside the loops and raised only here, so do not return early between a loop and this
// call.
void unsatzonmodellklasse::raiseSoilTypeError(const FirstCellError& error) {
    std::string message;
    if (error.any()) {
        const int r = error.failedRow(), c = error.failedColumn();
        message = "FATAL: in modul " + std::string(moduleName) + ": the cell at row " + std::to_string(r) +
                  ", column " + std::to_string(c) + " has no soil type of the soil table (soil_types value " +
                  std::to_string(soilTypes[r][c]) + ")";
    }
    raiseFirstCellErrorOfAll(diag, error, message, geometry.ncols);
}

// Fills the heads, the water contents and then the hydraulic heads of each own cell, in that
// order, because each step reads the one before. The other start methods build on these arrays. A
// soil with fewer than L layers is refused, since its thickness and saturation arrays are read up
// to index L.
void unsatzonmodellklasse::deriveStartState() {
    const int L = layerCount;
    const bool fromDistance = readgrid == 2;
    FirstCellError error;
    forEachOwnCell(ownCellsOf(*this, zoneGrid), [&](int r, int c) {
        const SoilTypeEntry* soil = soilOf(r, c);
        if (!soil || soil->getLayerCount() < L) {
            error.record(r, c, ErrorCode::BadTableValue);
            return;
        }
        const double* t = soil->getLayerThicknesses();
        const double* thetaSat = soil->getThetaSatArray();
        double* h = geodeticHeads[r][c];
        h[0] = elevation[r][c];
        // h[0] is the surface and h[j] the bottom of layer j; thicknesses count from 1. With a
        // surface at 100 and layers of 0.5 and 1.0, h becomes 100, 99.5, 98.5.
        for (int j = 1; j <= L; ++j) h[j] = h[j - 1] - t[j];
        int k;
        double reference;
        // The distance is added to the surface elevation, so a table below ground has a negative
        // distance: surface 100 and distance -3 put the reference at 97. In the other case the
        // start layer comes from ini_gw_level and the reference is the bottom of the column, h[L].
        if (fromDistance) {
            const double distance = groundwaterDistance[r][c];
            k = soilstart::layersAboveTable(h, L, distance);
            reference = h[0] + distance;
        } else {
            k = soilstart::layersAboveInitialLevel(L, ini_gw_level);
            reference = h[L];
        }
        soilstart::equilibriumProfile(
            L, k, h, t, thetaSat, reference,
            [&](int j, double suction) { return soil->thetaFromSuction(j, suction, -1.0, -1.0); }, theta[r][c]);
        // The head of a layer is the elevation of its midpoint less its suction. A layer between
        // 100 and 99.5 with a suction of 2 gets 99.75 - 2 = 97.75. Index 0 holds the surface
        // elevation, so hh has the same layout as h.
        double* hh = hydraulicHeads[r][c];
        hh[0] = h[0];
        for (int j = 1; j <= L; ++j)
            hh[j] = (h[j - 1] + h[j]) / 2.0 - soil->suctionFromTheta(j, theta[r][c][j], -1.0, -1.0);
    });
    raiseSoilTypeError(error);
}

// Reads the level back from the finished profile, so geodeticHeads and theta must be filled first.
// The soil pointer is used without a null test: each cell visited must already have a valid soil
// type, which deriveStartState checks over the same cells.
void unsatzonmodellklasse::deriveGroundwaterLevel() {
    const int L = layerCount;
    forEachOwnCell(ownCellsOf(*this, zoneGrid), [&](int r, int c) {
        const SoilTypeEntry* soil = soilOf(r, c);
        const soilstart::GroundwaterStart g = soilstart::groundwaterFromProfile(
            L, geodeticHeads[r][c], theta[r][c], soil->getThetaSatArray());
        thetaInGroundwaterLevel[r][c] = g.thetaInLevel;
        groundwaterLevel[r][c] = g.level;
        // With other values of readgrid the distance grid is left as it is. For readgrid 2 it is
        // the input from which deriveStartState built the profile.
        if (readgrid == 0) groundwaterDistance[r][c] = g.distance;
    });
}

// Depends on the surface elevation in geodeticHeads[r][c][0], so the heads must exist before this
// runs. The grid is created here, filled for the own cells and written out at once.
void unsatzonmodellklasse::deriveLowerBoundaryTemperature() {
    lowerBoundaryTemperature = keepNewGrid("T_Lower_Boundary_Condition", "T_Lower_Boundary_Condition", 0, HELD,
                                           geometry.nodata, geometry.nodata, &lowerBoundaryIndex);
    forEachOwnCell(ownCellsOf(*this, zoneGrid), [&](int r, int c) {
        lowerBoundaryTemperature[r][c] =
            soilstart::lowerBoundaryTemperature(geodeticHeads[r][c][0], dTModLapseRate, dTModLowBoundBase);
    });
    char name[TEXT_BUFFER];
    // The instance number is padded to three digits, which gives each instance its own file: rank
    // 7 writes T_Lower_Boundary_Condition_007.
    std::snprintf(name, sizeof name, "%s_%.03d", "T_Lower_Boundary_Condition", rank);
    writeGridWithDate(name, lowerBoundaryTemperature, writeAscii != 0, writeDouble != 0, writeNetcdf != 0, -1, -1,
                      -1, -1, -1);
}

// Turns the suctions of the irrigation table into water contents for the cell's own soil, then
// derives the root-zone start values from theta. The profile must therefore be final before the
// call. Entry 0 of the irrigation table holds the number of entries.
void unsatzonmodellklasse::setIrrigationStart() {
    const int L = layerCount;
    const double nodata = geometry.nodata;
    const int irrigationEntries = irrigationTable[0].code;
    const int landuseEntries = landuseTable ? landuseTable[0].getCode() : 0;
    FirstCellError error;
    forEachOwnCell(ownCellsOf(*this, zoneGrid), [&](int r, int c) {
        const SoilTypeEntry* soil = soilOf(r, c);
        if (!soil) {
            error.record(r, c, ErrorCode::BadTableValue);
            return;
        }
        const double code = irrigationCodes[r][c];
        // The code is cut to a whole number, so 2.7 selects entry 2 and 0.5 falls to 0, which
        // leaves both limits at nodata.
        const int e = static_cast<int>(code);
        if (code == nodata || e < 1 || e > irrigationEntries) {
            sbLow[r][c] = sbHigh[r][c] = nodata;
        } else {
            const IrrigationTableEntry& entry = irrigationTable[e];
            // Both limits are taken from the curve of the second layer. A column of a single layer
            // has to use layer 1.
            const int layer = L >= 2 ? 2 : 1;
            sbLow[r][c] = soil->thetaFromSuction(layer, entry.psi_dry, -1.0, -1.0);
            double wet = entry.psi_wet;
            // Method 4 takes its wet limit from the land use of the first land use layer. If that
            // code is outside the land use table, or there is no table, psi_wet of the irrigation
            // entry stays in force.
            if (entry.method == 4) {
                const int u = static_cast<int>(landuseGrids[1][r][c]);
                if (u >= 1 && u <= landuseEntries) wet = landuseTable[u].getHReduDry();
            }
            sbHigh[r][c] = soil->thetaFromSuction(layer, wet, -1.0, -1.0);
        }
        const double R = rootDepthGrids[1][r][c];
        const double* t = soil->getLayerThicknesses();
        // The integral down to the root depth divided by that depth is a depth-weighted mean. A
        // root depth of zero or less would make the division meaningless, so the water content of
        // the top layer stands in.
        sb1[r][c] = R > 0.0 ? soilstart::depthIntegral(L, t, theta[r][c], R) / R : theta[r][c][1];
        // What is stored here is a suction, not a water content: the one that belongs to sb1 on
        // the curve of layer 1, whatever layers the roots reach.
        meanThetaInRootZone[r][c] = soil->suctionFromTheta(1, sb1[r][c], -1.0, -1.0);
    });
    raiseSoilTypeError(error);
}

// Each cell uses its own pair of ice wedge values or borrows one from a neighbour, and own cells
// then pass the pair to the column kernel together with heads and theta, which must be filled by
// then. Lake cells are cleared only if lakeSwitch is already set when this runs.
void unsatzonmodellklasse::setIceWedges() {
    const int L = layerCount;
    const double nodata = geometry.nodata;
    double** lakes = nullptr;
    if (lakeSwitch != 0)
        if (const int i = findGrid(gridname::LAKE_CODES, false)) lakes = gridTable[i].data;
    auto hasData = [&](int r, int c) {
        return zoneGrid[r][c] != nodata && iceWedgeUpper[r][c] != nodata && iceWedgeLower[r][c] != nodata;
    };
    const int dr[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
    const int dc[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
    // In row-major order: clearing a lake cell changes what its neighbours
    // further on find.
    for (int r = geometry.rowFrom; r <= geometry.rowTo; ++r)
        for (int c = 1; c <= geometry.ncols; ++c) {
            // Clearing both grids keeps later cells from borrowing lake values. With a lake at row
            // 5, column 3, the cell in column 4 finds nothing there, while column 2, visited
            // earlier, could still have borrowed from it. Changing the loop order changes the
            // result.
            if (lakes && lakes[r] && isLakeCell(lakes[r][c], nodata)) {
                iceWedgeUpper[r][c] = iceWedgeLower[r][c] = nodata;
                continue;
            }
            if (zoneGrid[r][c] == nodata) continue;
            double U = 0.0, W = 0.0;
            bool found = false;
            if (hasData(r, c)) {
                U = iceWedgeUpper[r][c];
                W = iceWedgeLower[r][c];
                found = true;
            } else {
                // The first neighbour with data wins, with no averaging: the row above from left
                // to right, then left, right, and the row below. Borrowed values stay in U and W
                // and are not written to the grids, so a cell two steps away from any data gets
                // nothing.
                for (int n = 0; n < 8 && !found; ++n) {
                    const int rr = r + dr[n], cc = c + dc[n];
                    // Neighbours may lie in the halo rows but not beyond them. Rows within that
                    // range may still have no storage, hence the pointer tests before hasData
                    // reads them.
                    if (rr < haloRowFrom || rr > haloRowTo || cc < 1 || cc > geometry.ncols) continue;
                    if (!zoneGrid[rr] || !iceWedgeUpper[rr] || !iceWedgeLower[rr]) continue;
                    if (hasData(rr, cc)) {
                        U = iceWedgeUpper[rr][cc];
                        // Only the lower value is halved when borrowed; the upper one is taken in
                        // full. A neighbour with 0.5 and 3.0 gives 0.5 and 1.5.
                        W = iceWedgeLower[rr][cc] / 2.0;
                        found = true;
                    }
                }
            }
            // Only the instance's own cells hold a soil column.
            if (!found || !isOwn(r, c)) continue;
            const SoilTypeEntry* soil = soilOf(r, c);
            if (!soil) continue;
            soilstart::iceWedgeColumn(L, U, W, soil->getLayerThicknesses(), soil->getThetaSatArray(),
                                      geodeticHeads[r][c], theta[r][c], excessIce[r][c]);
        }
}

// Reads the lake switch and method from the control file, then puts the lake cells into their
// start state. It has to follow deriveStartState, which would overwrite the saturated water
// contents set here. Without a lake grid it returns before touching lakeSwitch or the control
// file.
void unsatzonmodellklasse::initLakes(const char* sectionName) {
    const int lakeIndex = findGrid(gridname::LAKE_CODES, false);
    if (!lakeIndex) {
        *diag << "INFO: no LAKE-grid was found in " << moduleName << "\n"
              << "Lake modelling is switched off for " << moduleName << "." << "[end-entry]";
        return;
    }
    controlFile = std::fopen(controlFileName, "rt");
    if (!controlFile) fatalError(diag, std::string("FATAL: error opening ") + controlFileName, ErrorCode::FileOpen);
    findSection(sectionName, true);
    char rest[TEXT_BUFFER];
    readValue(controlFile, "%d", &lakeSwitch, "flow control parameter for ", rest);
    // The value is read first and then overridden, so in this mode lakes are off whatever the
    // control file says.
    if (hruMode) lakeSwitch = 0;
    if (lakeSwitch == 0) {
        closeControlFileQuietly();
        return;
    }
    // Lakes keep their water as ponding water: without the pond grids
    // (pond parameter 1) there is nowhere to keep it.
    if (pondSwitch != 1) {
        closeControlFileQuietly();
        fatalError(diag,
                   std::string("ERROR:\n\n=======================================\n") + "!!!! ERROR !!!! \n\n" +
                       "Error in initialization method for " + sectionName + ".\n" + "pond_use must be set in " +
                       moduleName + "\n" + "for using the " + sectionName + "\n\n=======================================\n",
                   ErrorCode::LakeSettings);
    }
    readValue(controlFile, "%d", &lakeMethod, "initialization method for ", rest);
    {
        FILE* f = controlFile;
        // The member is cleared before the file is closed, so it no longer points to a closed file
        // if fclose fails and fatalError is entered.
        controlFile = nullptr;
        if (std::fclose(f) != 0)
            fatalError(diag,
                       std::string("FATAL: error closing ") + controlFileName +
                           "after reading initialization method for " + sectionName,
                       ErrorCode::FileClose);
    }
    double** lakes = gridTable[lakeIndex].data;
    if (lakeMethod != 1 && lakeMethod != 2)
        fatalError(diag,
                   std::string("FATAL: \n\n=======================================\n") + "!!!! ERROR !!!! \n\n " +
                       "Error in initialization method for " + sectionName + ".\n" +
                       "Allowed values for lake-ini-method are 1 (no change of grids) or 2 (adjust DEM, SLOPE, "
                       "DRAIN).\n" +
                       "In either case, theta_soil will be set to saturation,\n" +
                       "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n" +
                       "will be set to 0." + "\n\n=======================================\n",
                   ErrorCode::LakeSettings);
    const int L = layerCount;
    const double nodata = geometry.nodata;
    // The method also sets how much ponding water a lake cell needs before it is started as
    // saturated: more than 1.0 for method 1, more than 0.3 for method 2. With readgrid 0 the
    // storage is not looked at and each lake cell is treated.
    const double threshold = lakeMethod == 1 ? 1.0 : 0.3;
    FirstCellError error;
    forEachOwnCell(ownCellsOf(*this, zoneGrid), [&](int r, int c) {
        if (!isLakeCell(lakes[r][c], nodata)) return;
        if (readgrid == 0 || pondingStorage[r][c] > threshold) {
            const SoilTypeEntry* soil = soilOf(r, c);
            if (!soil) {
                error.record(r, c, ErrorCode::BadTableValue);
                return;
            }
            // Method 2 also takes drainage, slope and irrigation off the lake cell. The drainage
            // and irrigation grids are optional, so their pointers are tested; slopeAngle has to
            // exist.
            if (lakeMethod == 2) {
                if (drainageLevel) drainageLevel[r][c] = -1;
                slopeAngle[r][c] = 0.0;
                if (irrigationAmounts) irrigationAmounts[r][c] = 0.0;
            }
            // Distance 0 and level 1 put the groundwater at the surface, in the top layer. They
            // have to agree with the saturated layers set next.
            groundwaterDistance[r][c] = 0.0;
            groundwaterLevel[r][c] = 1;
            // The bottom layer keeps its water content.
            for (int j = 1; j <= L - 1; ++j) theta[r][c][j] = soil->getThetaSat(j);
        }
        // This stands outside the storage test, so lake cells below the threshold are lowered too.
        // The factor scales the storage to the unit of elevation: 2500 lowers the cell by 2.5.
        // Each run subtracts again, so the method must not be repeated on the same elevation grid.
        if (lakeMethod == 2) elevation[r][c] -= 0.001 * maxPondingStorage[r][c];
    });
    raiseSoilTypeError(error);
    if (lakeMethod == 2) MPIGatherGrid(this, 2, elevation);
    // Whole rows, as "q_downext": the lake model gathers its lake cells'
    // values into instance 0's copy.
    int r1 = 0, r2 = 0;
    rowsOf(WHOLE, r1, r2);
    keep("ponding_evaporation", newGrid(r1, r2, 0.0, nodata), nullptr, 0, "ponding_evaporation", 0, r1, r2);
}

// --- control point files ---

void unsatzonmodellklasse::createControlPointFiles() {
    // Writes the header of each control-point file and sizes the row buffers. Only the instance
    // that owns the control cell goes past the first test, so each file has a single writer.
    // writeStartReport reads controlPointActive and therefore has to come later.
    const int L = layerCount;
    const int m = landuseLayerCount;
    controlPointActive = controlRow > 0 && controlColumn > 0 && controlRow >= geometry.rowFrom &&
                         controlRow <= geometry.rowTo && ownsCell(controlRow, controlColumn);
    if (!controlPointActive) return;
    const int r = controlRow, c = controlColumn;
    auto layers = [&](int from) {
        std::string s;
        for (int j = from; j <= L; ++j) s += "[" + std::to_string(j) + "]\t";
        return s;
    };
    // The layer list follows directly, without a tab, so the first layer completes this title:
    // theta at row 5, column 7 starts with theta[5][7][1], then [2], [3].
    auto head = [&](const char* what) {
        return std::string("YY\tMM\tDD\tHH\t") + what + "[" + std::to_string(r) + "][" + std::to_string(c) + "]";
    };
    std::string other = head("otherdata") +
                        "QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\tQDRAIN\tACT_POND\tINFEX\t"
                        "GWST\tGWLEVEL\tROOT" +
                        "\tAlbedo\tRSE";
    for (int k = 1; k <= m; ++k) {
        const std::string n = std::to_string(k);
        other += "\tLAI_" + n + "\tVCF_" + n + "\tRSC_" + n + "\tRSI_" + n + "\tROOT_" + n + "\tZ0_" + n;
    }
    // The number of values can exceed the number of titles by one. The detail file has 18 fixed
    // titles and 6 per land use layer, so two layers give 30 titles but 6 * 2 + 19 = 31 values.
    // The etr file lists its layers from 0, so there both numbers are L + 1.
    struct PointFile {
        const std::string* name;
        std::string header;
        int values;
        const char* message;
    };
    // The position in this list becomes the index in controlPointBuffers. The optional temperature
    // file is appended last, so switching it on or off does not move the others.
    std::vector<PointFile> files = {
        {&pointFileNames[2], head("hhyd") + layers(1), L + 1,
         "FATAL: error opening file for hydraulic head (single point) \n-> check disk space or user rights"},
        {&pointFileNames[3], other, 6 * m + 19,
         "FATAL: error opening file for other detail data (single point) \n-> check disk space or user rights"},
        {&pointFileNames[1], head("theta") + layers(1), L + 1,
         "FATAL: error opening file for soil theta (single point) \n-> check disk space or user rights"},
        {&pointFileNames[0], head("q_bottom") + layers(1), L + 1,
         "FATAL: error opening file for bottom flux (single point) \n-> check disk space or user rights"},
        {&pointFileNames[4], head("etr") + "(etr[0] is evaporation from first layer)" + layers(0), L + 1,
         "FATAL: error opening file for transpiration/evaporation per layer (single point) \n-> check disk space or "
         "user rights"},
        {&pointFileNames[5], head("interflow_per_layer") + layers(1), L + 1,
         "FATAL: error opening file for interflow (single point) \n-> check disk space or user rights"}};
    if (heatSwitch > 0)
        files.push_back({&temperaturePointFileName, head("temper") + layers(1), L + 1,
                         "FATAL: error opening file for soil temperatures (single point details) \n-> check disk "
                         "space or user rights"});
    controlPointBuffers.clear();
    controlEtr.assign(L + 1, 0.0);
    controlInterflow.assign(L + 1, 0.0);
    for (const PointFile& f : files) {
        ControlPointBuffer b;
        b.valuesPerRow = f.values;
        // Limits each buffer to about 2 MiB, counting 8 bytes per value and 16 more per row. For
        // 31 values a row takes 264 bytes, which gives 7943 rows. A row larger than the limit
        // would give 0, so at least one is kept; the vector gets one row more than the capacity.
        int capacity = 2097152 / (f.values * 8 + 16);
        if (capacity == 0) capacity = 1;
        b.rows.resize(capacity + 1);
        for (ControlPointBuffer::Row& row : b.rows) row.values.assign(f.values, 0.0);
        controlPointBuffers.push_back(std::move(b));
        // Written whole under a temporary name, so no run leaves a torn header.
        const std::string temporary = *f.name + ".tmp";
        FILE* out = std::fopen(temporary.c_str(), "wt");
        if (!out) fatalError(diag, f.message, ErrorCode::PointFileOpen);
        const bool written = std::fputs((f.header + "\n").c_str(), out) >= 0;
        // Closed on its own line so that it happens even after a failed write, and because
        // buffered output may fail only at this point. The rename is tried only when both
        // succeeded; otherwise the temporary file is removed.
        const bool closed = std::fclose(out) == 0;
        if (!written || !closed || std::rename(temporary.c_str(), f.name->c_str()) != 0) {
            std::remove(temporary.c_str());
            fatalError(diag, f.message, ErrorCode::PointFileOpen);
        }
    }
}

// --- start-up report ---

void unsatzonmodellklasse::writeStartReport() {
    const int L = layerCount;
    char line[512];
    // A log that cannot be opened costs only a warning and does not stop the run. Append mode
    // keeps what earlier calls have written.
    auto appendToLog = [&](int instance, const char* text) {
        char name[64];
        std::snprintf(name, sizeof name, "modell_%d.log", instance);
        FILE* log = std::fopen(name, "a+");
        if (!log) {
            *diag << "WARNING: the model log " << name << " cannot be opened; the line \"" << text
                  << "\" is not written to it" << "[end-entry]";
            return;
        }
        std::fputs(text, log);
        std::fclose(log);
    };
    if (controlPointActive) {
        const SoilTypeEntry* soil = soilOf(controlRow, controlColumn);
        double w = 0.0;
        if (soil) {
            const double* t = soil->getLayerThicknesses();
            // The factor 1000 turns metres of water into millimetres: a layer of 0.5 m at a water
            // content of 0.3 adds 150 mm. The line goes to the log of the instance owning the
            // cell, while the means further down go to that of instance 0.
            for (int j = 1; j <= L; ++j) w += t[j] * theta[controlRow][controlColumn][j] * 1000.0;
        }
        std::snprintf(line, sizeof line, "soil water content (for control point r=%d c=%d) at model-start: %lf mm\n",
                      controlRow, controlColumn, w);
        appendToLog(rank, line);
    }

    // Per-row partials of the four sums, added over the instances row by
    // row and then in row order, so the result does not depend on the
    // number of instances.
    const int rows = geometry.nrows;
    // Four blocks of rows + 1 entries in one flat array, with index 0 of each block unused. With
    // 100 rows, sum 2 at row 5 is at 2 * 101 + 5 = 207. One array lets a single reduction carry
    // all four sums.
    std::vector<double> partials(4 * static_cast<size_t>(rows + 1), 0.0);
    OwnCells cells = ownCellsOf(*this, zoneGrid);
    std::vector<double> row;
    auto glacierShare = [&](int r, int c) {
        if (!glacierGrid || !glacierGrid[r]) return 0.0;
        const double g = glacierGrid[r][c];
        // Written as a negated comparison so that NaN is treated as no glacier, like negative
        // values. Shares above 1 are cut to 1, which keeps 1 - g from going negative.
        if (!(g >= 0.0)) return 0.0;
        return g > 1.0 ? 1.0 : g;
    };
    auto counted = [&](int r, int c) { return zoneGrid[r][c] > 0.0; };
    auto area = [&](int r, int c) { return relCellArea ? relCellArea[r][c] : 1.0; };
    std::function<double(int, int)> terms[4] = {
        [&](int r, int c) {
            if (!counted(r, c)) return 0.0;
            const SoilTypeEntry* soil = soilOf(r, c);
            if (!soil) return 0.0;
            const double* t = soil->getLayerThicknesses();
            double s = 0.0;
            for (int j = 1; j <= L; ++j) s += theta[r][c][j] * t[j];
            return s * (1.0 - glacierShare(r, c));
        },
        [&](int r, int c) {
            if (!counted(r, c)) return 0.0;
            const SoilTypeEntry* soil = soilOf(r, c);
            if (!soil) return 0.0;
            const double* t = soil->getLayerThicknesses();
            double s = 0.0;
            for (int j = 1; j <= L; ++j) s += soil->getThetaSat(j) * t[j];
            // The glacier-covered share is counted at saturation instead of with the current
            // theta.
            return s * glacierShare(r, c);
        },
        [&](int r, int c) {
            if (!counted(r, c)) return 0.0;
            const double g = glacierShare(r, c);
            // This and the next term are the divisors of the two means. With g = 0.25 and an area
            // of 0.8 they are 0.85 and 0.95. Without relCellArea both are 1 per counted cell, so
            // both means divide by the cell count and their sum is the mean over all cells.
            return (1.0 - g) * area(r, c) + g;
        },
        [&](int r, int c) {
            if (!counted(r, c)) return 0.0;
            const double g = glacierShare(r, c);
            return g * area(r, c) + (1.0 - g);
        }};
    for (int i = 0; i < 4; ++i) {
        // Cleared for each sum, so that rows without own cells add 0 to the reduction and nothing
        // is left from the previous term. startSums keeps this instance's part only.
        row.assign(rows + 1, 0.0);
        startSums[i] = sumOwnCellsByRow(cells, row, terms[i]);
        for (int r = geometry.rowFrom; r <= geometry.rowTo; ++r) partials[i * (rows + 1) + r] = row[r];
    }
    std::vector<double> total(partials.size(), 0.0);
    if (size > 1)
        MPI_Reduce(partials.data(), total.data(), static_cast<int>(partials.size()), MPI_DOUBLE, MPI_SUM, 0,
                   MPI_COMM_WORLD);
    else
        total = partials;
    // The reduced totals exist only on instance 0. The others may leave only here, after the
    // reduction, because all instances have to take part in it.
    if (rank != 0) return;
    double sums[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i)
        for (int r = 1; r <= rows; ++r) sums[i] += total[i * (rows + 1) + r];
    // No counted cell: the means are reported as 0.
    const double unglacierized = sums[2] > 0.0 ? sums[0] / sums[2] : 0.0;
    const double glacierized = sums[3] > 0.0 ? sums[1] / sums[3] : 0.0;
    std::string text;
    std::snprintf(line, sizeof line, "mean soil water content for all cells at model-start: %lf m^3/m^2\n",
                  glacierized + unglacierized);
    text += line;
    std::snprintf(line, sizeof line,
                  "mean soil water content for unglacierized or only partly unglacierized cells at model-start: %lf "
                  "m^3/m^2\n",
                  unglacierized);
    text += line;
    std::snprintf(line, sizeof line,
                  "mean soil water content for partly or completely glacierized cells at model-start: %lf m^3/m^2\n",
                  glacierized);
    text += line;
    appendToLog(0, text.c_str());
}

// --- field capacity, relative root-zone moisture, maximum pumping ---

void unsatzonmodellklasse::initFieldCapacityGrids() {
    // All four grids are needed. If one is missing, the members and fieldCapacityOn stay
    // untouched, and computeFieldCapacity returns at once.
    const char* names[4] = {"minFieldCapacity_mm", "maxFieldCapacity_mm", "usableFieldCapacity_mm",
                            "usableFieldCapacity_perc"};
    double** grids[4] = {nullptr, nullptr, nullptr, nullptr};
    for (int i = 0; i < 4; ++i) {
        const int index = findGrid(names[i], false);
        if (!index) return;
        grids[i] = gridTable[index].data;
    }
    minFieldCapacity = grids[0];
    maxFieldCapacity = grids[1];
    usableFieldCapacity = grids[2];
    usableFieldCapacityPercent = grids[3];
    // Water content at field capacity (psi_FC in cm) per soil type and layer.
    const int types = soilTable[0].getCode();
    fieldCapacityTheta.assign(types + 1, std::vector<double>());
    for (int s = 1; s <= types; ++s) {
        const SoilTypeEntry& e = soilTable[s];
        // The table follows each soil's own layer count, not layerCount, and is indexed by type
        // and layer from 1. The factor 0.01 converts centimetres to metres, so 63 cm enters as
        // 0.63.
        const int n = e.getLayerCount();
        fieldCapacityTheta[s].assign(n + 1, 0.0);
        for (int k = 1; k <= n; ++k)
            fieldCapacityTheta[s][k] =
                e.thetaFromSuction(k, e.getPsiFCArray()[k] * 0.01, e.getThetaRes(k), e.getThetaSat(k));
    }
    fieldCapacityOn = true;
    computeFieldCapacity();
}

// Returns the deepest roots among the land use layers: 0.3 and 1.2 give 1.2. If no layer exceeds
// NODATA, the result is NODATA, which the kernels then receive as the depth.
double unsatzonmodellklasse::rootDepthAt(int r, int c) const {
    double R = NODATA;
    for (int k = 1; k <= landuseLayerCount; ++k) R = std::max(R, rootDepthGrids[k][r][c]);
    return R;
}

void unsatzonmodellklasse::computeFieldCapacity() {
    if (!fieldCapacityOn) return;
    const double nodata = geometry.nodata;
    FirstCellError error;
    // The loop is not limited by zoneGrid, so own cells outside any zone are reached as well and
    // are set to nodata explicitly.
    forEachOwnCell(ownCellsOf(*this), [&](int r, int c) {
        if (zoneGrid[r][c] == nodata) {
            minFieldCapacity[r][c] = maxFieldCapacity[r][c] = usableFieldCapacity[r][c] =
                usableFieldCapacityPercent[r][c] = nodata;
            return;
        }
        const SoilTypeEntry* soil = soilOf(r, c);
        if (!soil) {
            error.record(r, c, ErrorCode::BadTableValue);
            return;
        }
        // theta is the current water content, so the results go stale when it changes and have to
        // be computed again. Only the contents at field capacity are fixed and come from the
        // prepared table.
        const soilstart::FieldCapacity f = soilstart::fieldCapacity(
            soil->getLayerCount(), soil->getLayerThicknesses(), soil->getThetaResArray(), theta[r][c],
            fieldCapacityTheta[soilTypeAt(r, c)].data(), rootDepthAt(r, c));
        minFieldCapacity[r][c] = f.minimum;
        maxFieldCapacity[r][c] = f.maximum;
        usableFieldCapacity[r][c] = f.usable;
        usableFieldCapacityPercent[r][c] = f.percent;
    });
    raiseSoilTypeError(error);
}

void unsatzonmodellklasse::initRelativeRootZoneMoisture() {
    const int index = findGrid("SB_1_REL_grid", false);
    if (!index) return;
    relativeRootZoneMoisture = gridTable[index].data;
    relativeMoistureOn = true;
    computeRelativeRootZoneMoisture();
}

void unsatzonmodellklasse::computeRelativeRootZoneMoisture() {
    // sb1 supplies the moisture that is set against saturation here, so it must be up to date
    // before the call. Without it, or without the output grid, nothing is computed.
    if (!relativeMoistureOn || !sb1) return;
    const double nodata = geometry.nodata;
    FirstCellError error;
    forEachOwnCell(ownCellsOf(*this), [&](int r, int c) {
        if (zoneGrid[r][c] == nodata) {
            relativeRootZoneMoisture[r][c] = nodata;
            return;
        }
        const SoilTypeEntry* soil = soilOf(r, c);
        if (!soil) {
            error.record(r, c, ErrorCode::BadTableValue);
            return;
        }
        relativeRootZoneMoisture[r][c] = soilstart::relativeRootZoneMoisture(
            soil->getLayerCount(), soil->getLayerThicknesses(), soil->getThetaSatArray(), sb1[r][c], rootDepthAt(r, c));
    });
    raiseSoilTypeError(error);
}

void unsatzonmodellklasse::computeMaxPumping() {
    if (!isActive() || !irrigationTable || !maxPumping) return;
    // The water contents at suction 3.45 depend only on the soil table, so they are computed once,
    // at the first call that gets this far. pumpIrrigationWater uses the same table and does
    // nothing while it is empty.
    if (theta345.empty()) {
        const int types = soilTable[0].getCode();
        theta345.assign(types + 1, std::vector<double>());
        for (int s = 1; s <= types; ++s) {
            const SoilTypeEntry& e = soilTable[s];
            theta345[s].assign(e.getLayerCount() + 1, 0.0);
            for (int k = 1; k <= e.getLayerCount(); ++k) theta345[s][k] = e.thetaFromSuction(k, 3.45, -1.0, -1.0);
        }
    }
    const double nodata = geometry.nodata;
    // The loop over own cells never reaches the other cells of these rows, so they are set to
    // nodata here and cannot keep old values.
    for (int r = geometry.rowFrom; r <= geometry.rowTo; ++r)
        for (int c = 1; c <= geometry.ncols; ++c)
            if (!isOwn(r, c)) maxPumping[r][c] = nodata;
    forEachOwnCell(ownCellsOf(*this, zoneGrid), [&](int r, int c) {
        const SoilTypeEntry* soil = soilOf(r, c);
        if (!soil) {
            maxPumping[r][c] = nodata;
            return;
        }
        maxPumping[r][c] = soilstart::maxPumping(soil->getLayerCount(), static_cast<int>(groundwaterLevel[r][c]),
                                                 soil->getLayerThicknesses(), theta[r][c], soil->getThetaSatArray(),
                                                 theta345[soilTypeAt(r, c)].data());
    });
}

// The step's irrigation from groundwater leaves the saturated zone of its
// own column, within the limit irrigation was given: the fields get what the
// column loses.
void unsatzonmodellklasse::pumpIrrigationWater() {
    if (!isActive() || !irrigationTable || !irrigationAmounts || !irrigationCodes || theta345.empty()) return;
    const double nodata = geometry.nodata;
    const int count = irrigationTable[0].code;
    forEachOwnCell(ownCellsOf(*this, zoneGrid), [&](int r, int c) {
        const double w = irrigationAmounts[r][c];
        const double code = irrigationCodes[r][c];
        // The negated comparison also skips NaN amounts. Only entries with origin 1 go on to draw
        // water from the column below.
        if (!(w > 0.0) || code == nodata) return;
        const int e = static_cast<int>(code);
        if (e < 1 || e > count || irrigationTable[e].origin != 1) return;
        const SoilTypeEntry* soil = soilOf(r, c);
        if (!soil) return;
        // Gets the same groundwater level and the same lower water contents as computeMaxPumping,
        // so the withdrawal and its limit rest on the same figures. Keep the two argument lists in
        // step.
        soilstart::pumpFromSaturatedZone(soil->getLayerCount(), static_cast<int>(groundwaterLevel[r][c]),
                                         soil->getLayerThicknesses(), theta[r][c], soil->getThetaSatArray(),
                                         theta345[soilTypeAt(r, c)].data(), w);
    });
}
