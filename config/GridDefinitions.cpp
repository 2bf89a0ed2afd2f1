/*
 * Turns the control file's grid sections into grid-table entries and then fills these with data on
 * all instances. readGridDefinitions has to run first, because the loaders take file names, codes
 * and default values from the entries and the write codes from GridDefinitions. The zone,
 * elevation and river link grids are read on instance 0 and scattered before the remaining grids
 * are loaded, since default grids and the coverage check look at the zone grid. Instance 0 holds
 * whole grids until holdOwnRowsOnInstanceZero narrows them; the others hold their own rows and a
 * halo row on each side.
 */
#include "config/GridDefinitions.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "base/ControlFileRules.h"
#include "base/ControlSections.h"
#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/MPIDistribution.h"
#include "base/gifinput.h"
#include "base/gridformats.h"
#include "base/keyvalue.h"
#include "base/StrictNumber.h"
#include "config/MessageText.h"
#include "config/ZoneTable.h"

namespace {

constexpr int GRID_NAME_CHARS = 100;    // identifier buffer of 101
constexpr int PERIOD_UNIT_CHARS = 99;   // period unit buffer of 100

// Text longer than size - 1 characters is cut, so callers that must not lose any check the length
// first. The entries release these buffers with std::free.
char* newText(modelobject& mo, const std::string& text, int size) {
    char* buffer = static_cast<char*>(mo.allocBytes(size, 1));
    std::strncpy(buffer, text.c_str(), size - 1);
    return buffer;
}

// The first word after "key =" read whole: "defaultValue = word" or
// "writecode = 2AT3" stop instead of reading as 0 or 2.
std::string keyWord(const std::string& rest, const char* key, bool& found) {
    std::string value;
    found = restAfterKeyEquals(rest, key, value);
    if (!found) return std::string();
    size_t at = 0;
    return nextWord(value, at);
}

// A line of [standard_grids] as its messages name it: the grid's number and
// identifier, and the line itself, which ends before position end of the
// control file (the values of its keys stand on it).
struct GridLine {
    modelobject& mo;
    int k;
    // A reference: the GridLine must not outlive the identifier string of readStandardGrid.
    const std::string& identifier;
    long end;
};

std::string keyWhere(const GridLine& g, const char* key) {
    return messageText("error in control file", g.mo.controlFileLocation(g.mo.controlFile, g.end),
                       ", [standard_grids] grid ", g.k, " (", g.identifier, "), ", key);
}

// A key's value within its physical range (the control-file range table).
void requireInRange(const GridLine& g, const char* key, double value) {
    const std::string problem = controlValueRangeProblem(key, value);
    if (!problem.empty())
        fatalError(g.mo.diag, "FATAL: " + keyWhere(g, key) + ": " + problem + "!", ErrorCode::MissingValue);
}

// The word read whole as the key's number. The line is looked up in the file
// only for a word that stops the run.
int strictInt(const GridLine& g, const char* key, const std::string& word) {
    int value = 0;
    // The word has already failed to parse here; requireStrictInt is called for its error entry,
    // and only then is the text of keyWhere built.
    if (!parseStrictInt(word, value)) requireStrictInt(g.mo.diag, word, keyWhere(g, key), ErrorCode::MissingValue);
    return value;
}

double strictDouble(const GridLine& g, const char* key, const std::string& word) {
    double value = 0.0;
    if (!parseStrictDouble(word, value))
        requireStrictDouble(g.mo.diag, word, keyWhere(g, key), ErrorCode::MissingValue);
    return value;
}

// Without the key, target keeps its value and the result is false, so callers set the default
// first. A key with nothing behind it is not treated as absent: its empty word goes on to
// strictInt.
bool keyInt(const GridLine& g, const std::string& rest, const char* key, int& target) {
    bool found = false;
    const std::string word = keyWord(rest, key, found);
    if (!found) return false;
    target = strictInt(g, key, word);
    requireInRange(g, key, target);
    return true;
}

// A word an optional number would start with: a digit, a sign or a point.
bool beginsLikeNumber(const std::string& word) {
    return !word.empty() && (std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '-' ||
                             word[0] == '+' || word[0] == '.');
}

bool keyDouble(const GridLine& g, const std::string& rest, const char* key, double& target) {
    bool found = false;
    const std::string word = keyWord(rest, key, found);
    if (!found) return false;
    target = strictDouble(g, key, word);
    requireInRange(g, key, target);
    return true;
}

void readGridName(modelobject& mo, const char* section, int position, const char* name, char* line) {
    mo.findSection(section, true);
    char fileName[TEXT_BUFFER] = "";
    // A width of 2400 needs 2401 bytes with the terminator, so TEXT_BUFFER must not become smaller
    // than that.
    mo.readValue(mo.controlFile, "%2400s", fileName, " Name for ", line);
    // The file position is taken here, right behind the name, before the check of the section end
    // can read on.
    mo.noteNamedFile(fileName, std::ftell(mo.controlFile), section);
    requireSectionEnd(mo, mo.controlFile, section);
    GridTableEntry& e = mo.gridTable[position];
    std::free(e.fileName);
    e.fileName = newText(mo, fileName, TEXT_BUFFER);
    std::free(e.name);
    e.name = newText(mo, name, GRID_NAME_CHARS + 1);
}

// Every word directly before an "=" of a standard-grid line must be one of
// the keys read below: a key mistyped would otherwise be skipped without a
// word (a grid never written, a statistic never made).
void rejectUnknownKeys(const GridLine& g, const std::string& rest) {
    static const char* const keys[] = {"fillcode",   "readcode", "defaultValue", "writecode",  "outname",
                                       "statfile",   "statcode", "periodicity",  "persistent"};
    for (size_t at = rest.find('='); at != std::string::npos; at = rest.find('=', at + 1)) {
        // Walks back from the "=" over blanks and then over the word. In "writecode = 2;outname=a"
        // the first "=" yields "writecode"; the second stops at the ";" and yields "outname".
        size_t end = at;
        while (end > 0 && std::isspace(static_cast<unsigned char>(rest[end - 1]))) --end;
        size_t begin = end;
        while (begin > 0 && !std::isspace(static_cast<unsigned char>(rest[begin - 1])) && rest[begin - 1] != ';' &&
               rest[begin - 1] != '=')
            --begin;
        // An "=" with no word before it gives an empty key, which matches none of the names and
        // stops the run as well. So does a value that contains an "=": in "outname=a=b" the word
        // "a" is tested as a key.
        const std::string key = rest.substr(begin, end - begin);
        bool known = false;
        for (const char* name : keys) known = known || key == name;
        if (!known) {
            fatalError(g.mo.diag,
                       messageText("FATAL: unknown key \"", key, "\" in the definition of standard grid ", g.k, " (",
                                   g.identifier,
                                   ") in [standard_grids]; the keys are fillcode, readcode, defaultValue, writecode, "
                                   "outname, statfile, statcode, periodicity and persistent",
                                   g.mo.controlFileNote(g.mo.controlFile, g.end))
                           .c_str(),
                       ErrorCode::MissingValue);
        }
    }
}

// lineEnd: the position after the line in the control file.
void readStandardGrid(modelobject& mo, GridDefinitions& definitions, int k, const std::string& line, long lineEnd) {
    // Grid 1 of the section goes to position 3, behind the zone and elevation grids.
    const int position = k + 2;
    GridTableEntry& e = mo.gridTable[position];

    size_t pos = 0;
    const std::string fileName = nextWord(line, pos);
    const std::string identifier = nextWord(line, pos);
    // A line that could not be read arrives as empty text and ends here too, because both words
    // are then empty.
    if (identifier.empty()) {
        char what[128];
        std::snprintf(what, sizeof what, "\nerror reading a grid name or identifier %d in\n", k);
        mo.controlFileError(what, mo.moduleName);
    }
    // newText would cut longer texts without a word, and the entry would then name a different
    // file or grid.
    if (fileName.size() > static_cast<size_t>(TEXT_BUFFER - 1) || identifier.size() > GRID_NAME_CHARS) {
        fatalError(mo.diag,
                   messageText("FATAL: the file name of standard grid ", k, " has more than ", TEXT_BUFFER - 1,
                               " characters or its identifier more than ", GRID_NAME_CHARS, ": ", identifier)
                       .c_str(),
                   ErrorCode::MissingValue);
    }
    // The old form carries the fill code as third item.
    bool haveFillCode = false;
    int fillCode = 0;
    {
        int consumed = 0;
        // %n counts the blanks skipped before the number as well, so pos ends directly behind the
        // number and the keys start there.
        if (std::sscanf(line.c_str() + pos, "%d%n", &fillCode, &consumed) == 1) {
            haveFillCode = true;
            pos += consumed;
        }
    }
    std::string rest = line.substr(pos);
    if (rest.size() > static_cast<size_t>(TEXT_BUFFER - 1)) rest.resize(TEXT_BUFFER - 1);

    const GridLine g{mo, k, identifier, lineEnd};
    // Runs before the entry is touched, so a mistyped key stops the run with the old entry still
    // intact.
    rejectUnknownKeys(g, rest);
    int keyedFill = 0;
    // The key wins over a fill code given as third item.
    if (keyInt(g, rest, "fillcode", keyedFill)) {
        fillCode = keyedFill;
        haveFillCode = true;
    }
    // keyInt has checked only a keyed value; this covers the number of the old form.
    if (haveFillCode) requireInRange(g, "fillcode", fillCode);
    if (!haveFillCode) {
        // A third word that is a damaged number ("nan", "0.5") is named
        // with its own line; the reading already stands on the next one.
        std::size_t at = static_cast<std::size_t>(pos);
        const std::string third = nextWord(line, at);
        char* numberEnd = nullptr;
        std::strtod(third.c_str(), &numberEnd);
        // strtod moves numberEnd only when the word starts with something it reads as a number. A
        // key such as "writecode" leaves it at the start and gets the general message below.
        if (!third.empty() && numberEnd != third.c_str()) strictInt(g, "fillcode", third);
        char what[256];
        std::snprintf(what, sizeof what,
                      "\nerror reading the fillcode for standard grid %d (found neither in old nor in new style "
                      "standard grid definition) in\n",
                      k);
        mo.controlFileError(what, mo.moduleName);
    }

    std::free(e.fileName);
    e.fileName = newText(mo, fileName, TEXT_BUFFER);
    std::free(e.name);
    e.name = newText(mo, identifier, GRID_NAME_CHARS + 1);
    e.fillCode = fillCode;
    mo.noteNamedFile(fileName, lineEnd, messageText("[standard_grids] grid ", k, " (", identifier, ")"));

    // Each default is stored before its key is looked up, since keyInt and keyDouble leave the
    // target alone when the key is missing. With a read code above 0 loadStandardGrids reads the
    // file; otherwise it builds a grid from the default value.
    e.readCode = 1;
    keyInt(g, rest, "readcode", e.readCode);
    e.defaultValue = 0.0;
    keyDouble(g, rest, "defaultValue", e.defaultValue);
    int writeCode = 0;
    keyInt(g, rest, "writecode", writeCode);
    // The write code waits in definitions, indexed by position, until the loaders pass it to
    // registerGrid.
    definitions.writeCodes[position] = writeCode;

    std::string value;
    // Without "outname", or with nothing behind it, the grid is written under the name of its
    // input file.
    std::string outName = fileName;
    if (restAfterKeyEquals(rest, "outname", value)) {
        size_t at = 0;
        const std::string word = nextWord(value, at);
        if (!word.empty()) outName = word;
    }
    // The old name may be freed only when the entry owns it.
    if (e.ownsOutputName) std::free(e.outputName);
    e.outputName = newText(mo, outName, TEXT_BUFFER);
    // The grid table frees it with the entry.
    e.ownsOutputName = 1;

    std::free(e.statFile);
    e.statFile = nullptr;
    if (restAfterKeyEquals(rest, "statfile", value)) {
        size_t at = 0;
        const std::string word = nextWord(value, at);
        if (!word.empty()) e.statFile = newText(mo, word, TEXT_BUFFER);
    }
    e.statCode = 0;
    keyInt(g, rest, "statcode", e.statCode);

    // State of a grid without "periodicity": no counts, persistent, no unit and no file name. The
    // block below replaces it when the key is present.
    e.periodicity[PERIOD_COUNT] = -1;
    e.periodicity[SECOND_PERIOD_COUNT] = -1;
    e.persistent = 1;
    e.resetStepCount = 0;
    std::free(e.periodUnit);
    e.periodUnit = nullptr;
    std::free(e.periodFileName);
    e.periodFileName = nullptr;
    if (restAfterKeyEquals(rest, "periodicity", value)) {
        // Each count is a whole integer: "2x" or "0.5" would count periods
        // the user never asked for. The second count may be left out; a
        // word that does not begin like a number is then the next key.
        size_t at = 0;
        // From "periodicity = 1 D 24 persistent = 0" come count 1, unit "D" and second count 24.
        // Without the 24 the third word is "persistent", which does not begin like a number, and
        // second stays -1.
        const int count = strictInt(g, "periodicity", nextWord(value, at));
        std::string unit = nextWord(value, at);
        if (unit.size() > PERIOD_UNIT_CHARS) unit.resize(PERIOD_UNIT_CHARS);
        int second = -1;
        const std::string secondWord = nextWord(value, at);
        if (beginsLikeNumber(secondWord))
            second = strictInt(g, "periodicity", secondWord);
        e.periodicity[PERIOD_COUNT] = count;
        e.periodicity[SECOND_PERIOD_COUNT] = second;
        e.periodUnit = newText(mo, unit, PERIOD_UNIT_CHARS + 1);
        e.periodFileName = static_cast<char*>(mo.allocBytes(TEXT_BUFFER, 1));
        // "persistent" is evaluated only together with "periodicity"; on its own it passes the key
        // check but leaves the value at 1.
        if (restAfterKeyEquals(rest, "persistent", value)) {
            size_t from = 0;
            const std::string flag = nextWord(value, from);
            const std::string steps = nextWord(value, from);
            // Any non-zero flag becomes 1, so loadStandardGrids can test for exactly 0 when it
            // decides on the copy.
            if (!flag.empty()) e.persistent = strictInt(g, "persistent", flag) != 0 ? 1 : 0;
            if (beginsLikeNumber(steps)) e.resetStepCount = strictInt(g, "persistent", steps);
        }
    }
    e.periodicity[PERIOD_COUNTER] = 0;
    e.periodicity[SECOND_COUNTER] = 0;
    e.periodicity[LAST_PERIOD_MARKER] = 9999;
    e.periodicity[LAST_PERIOD_MARKER2] = 9999;
    e.reread = 0;
    e.resetStepCounter = 0;

    // The zone grid's entry records where the latitude and longitude grids stand. The log gives
    // the number in the section, the index the table position: a latitude grid listed third is
    // logged as 3 and stored as 5.
    GridTableEntry& zone = mo.gridTable[ZONE_GRID_POSITION];
    if (identifier == "latitude") {
        if (mo.diag) *mo.diag << "found latitude grid on position: " << k << "[end-entry]";
        zone.hasLatitude = 1;
        zone.latitudeIndex = position;
    } else if (identifier == "longitude") {
        if (mo.diag) *mo.diag << "found longitude grid on position: " << k << "[end-entry]";
        zone.hasLongitude = 1;
        zone.longitudeIndex = position;
    }
    if (identifier == "river_links") definitions.riverLinksPosition = position;
}

}  // namespace

int readGridDefinitions(modelobject& mo, GridDefinitions& definitions) {
    char line[TEXT_BUFFER] = "";
    definitions = GridDefinitions();
    // Write codes are indexed by table position, so three elements cover positions 1 and 2 when
    // there are no standard grids.
    definitions.writeCodes.assign(3, 0);
    readGridName(mo, "[zone_grid]", ZONE_GRID_POSITION, "[zone_grid]", line);
    readGridName(mo, "[elevation_model]", ELEVATION_POSITION, "[elevation_model]", line);

    mo.findSection("[standard_grids]", true);
    int count = 0;
    mo.readValue(mo.controlFile, "%d", &count, "counter/number of grids ", line);
    // The zone and elevation grids are defined by now, so a run without standard grids is a valid
    // result and not an error.
    if (count < 1) return 0;
    if (count > MAX_STANDARD_GRIDS) {
        fatalError(mo.diag,
                   messageText("FATAL: ", count, " standard grids do not fit into the grid table (at most ",
                               MAX_STANDARD_GRIDS, ")!")
                       .c_str(),
                   ErrorCode::GridTableFull);
    }
    // The last grid stands at position count + 2, which needs count + 3 elements.
    definitions.writeCodes.assign(count + 3, 0);
    std::string text;
    for (int k = 1; k <= count; ++k) {
        // With a count larger than the number of lines, the loop would otherwise take lines of the
        // next section for grids.
        stopAtSectionEnd(mo, mo.controlFile, messageText("grid ", k, " of [standard_grids]").c_str());
        if (!readNonBlankLine(mo.controlFile, text)) text.clear();
        // The position behind the line is passed along because later messages use it to find the
        // line again.
        readStandardGrid(mo, definitions, k, text, std::ftell(mo.controlFile));
    }
    // Catches the opposite case, a count smaller than the number of lines.
    requireSectionEnd(mo, mo.controlFile, "[standard_grids]");
    definitions.standardGridCount = count;
    return count;
}

void releaseGridDefinitions(modelobject& mo, int lastPosition) {
    if (!mo.gridTable) return;
    for (int p = 1; p <= lastPosition && p < GRID_TABLE_SIZE; ++p) {
        GridTableEntry& e = mo.gridTable[p];
        // Each pointer is cleared after its release, so a second call for the same positions frees
        // nothing twice. File name, identifier and output name are left to the grid table.
        std::free(e.statFile);
        e.statFile = nullptr;
        std::free(e.periodUnit);
        e.periodUnit = nullptr;
        std::free(e.periodFileName);
        e.periodFileName = nullptr;
        // The copy is freed with the entry's row range, so the two must stay equal;
        // holdOwnRowsOnInstanceZero therefore narrows the copy along with the data.
        if (e.persistentCopy) mo.freeMatrix(e.persistentCopy, e.rowFrom, e.rowTo, 1, mo.geometry.ncols, mo.geometry.nrows);
        e.persistentCopy = nullptr;
    }
}

void readGridFile(modelobject& mo, const char* fileName, double*** grid, int fillMode, double fillValue,
                  bool strictHoles, bool noBroadcast, bool classGrid) {
    mo.readGrid(fileName, grid, fillMode, 1, 1, fillValue, strictHoles ? 1 : 0, 1, noBroadcast ? 1 : 0, 1, 0,
                classGrid ? 1 : 0);
}

// With 50 rows, own rows 11..20 give 10..21 and own rows 41..50 give 40..50, as there is no halo
// row beyond the grid. Instance 0 gets 1..50 whatever its own rows are.
void heldRows(const modelobject& mo, int firstOwnRow, int lastOwnRow, int& rowFrom, int& rowTo) {
    const int nrows = mo.geometry.nrows;
    if (mo.rank == 0) {
        rowFrom = 1;
        rowTo = nrows;
        return;
    }
    rowFrom = firstOwnRow > 1 ? firstOwnRow - 1 : firstOwnRow;
    rowTo = lastOwnRow < nrows ? lastOwnRow + 1 : lastOwnRow;
}

void holdOwnRowsOnInstanceZero(modelobject& mo, const std::vector<int>& positions) {
    // A single instance owns every row, so there is nothing to give up.
    if (mo.rank != 0 || mo.size < 2 || !mo.gridTable) return;
    const GridGeometry& g = mo.geometry;
    const int from = g.rowFrom > 1 ? g.rowFrom - 1 : 1;
    const int to = g.rowTo < g.nrows ? g.rowTo + 1 : g.nrows;
    // An entry may name a matrix that another entry holds too.
    std::vector<const void*> narrowed;
    // True only the first time a matrix is seen. A second narrowing would apply the old row range
    // to a matrix that no longer has it.
    auto narrowOnce = [&](const void* matrix) {
        if (!matrix || std::find(narrowed.begin(), narrowed.end(), matrix) != narrowed.end()) return false;
        narrowed.push_back(matrix);
        return true;
    };
    for (int p : positions) {
        GridTableEntry& e = mo.gridTable[p];
        // Passes over entries without data, those already narrowed and those marked to stay whole,
        // which makes a repeated call harmless.
        if (!e.data || e.rowFrom > 1 || e.rowTo < g.nrows || e.wholeOnInstanceZero) continue;
        for (double** grid : {e.data, e.sumGrid, e.minGrid, e.maxGrid, e.vegPeriodGrid, e.persistentCopy})
            if (narrowOnce(grid)) mo.narrowMatrixRows(grid, e.rowFrom, e.rowTo, from, to, g.ncols);
        if (narrowOnce(e.stack)) mo.narrow3DMatrixRows(e.stack, e.rowFrom, e.rowTo, from, to);
        // The entry's range changes only after all its matrices are narrowed, because those calls
        // need the old range. An entry sharing a matrix narrowed earlier still gets its new range
        // here.
        e.rowFrom = from;
        e.rowTo = to;
    }
}

WholeEntryOnInstanceZero::WholeEntryOnInstanceZero(modelobject& mo, int p) : mo_(mo), p_(p) {
    GridTableEntry& e = mo.gridTable[p];
    const GridGeometry& g = mo.geometry;
    // When the entry is already whole, or this is not instance 0 of several, held_ is not assigned
    // and the destructor has nothing to undo.
    if (mo.rank != 0 || mo.size < 2 || !e.data || (e.rowFrom <= 1 && e.rowTo >= g.nrows)) return;
    double** whole = mo.allocMatrix(1, g.nrows, 1, g.ncols, g.nrows);
    for (int r = 1; r <= g.nrows; ++r) {
        // Rows that were not held start as nodata; whoever needs their values has to gather them
        // while the object lives.
        if (r >= e.rowFrom && r <= e.rowTo)
            std::copy(e.data[r] + 1, e.data[r] + g.ncols + 1, whole[r] + 1);
        else
            std::fill(whole[r] + 1, whole[r] + g.ncols + 1, g.nodata);
    }
    // The narrow matrix and its range are set aside, not freed: the destructor puts them back.
    held_ = e.data;
    from_ = e.rowFrom;
    to_ = e.rowTo;
    e.data = whole;
    e.rowFrom = 1;
    e.rowTo = g.nrows;
}

WholeEntryOnInstanceZero::~WholeEntryOnInstanceZero() {
    if (!held_) return;
    GridTableEntry& e = mo_.gridTable[p_];
    const GridGeometry& g = mo_.geometry;
    // Changes to the held rows survive; those to the other rows go with the whole matrix. The
    // entry must still point to that matrix here, because it is freed next with the full range.
    for (int r = from_; r <= to_; ++r) std::copy(e.data[r] + 1, e.data[r] + g.ncols + 1, held_[r] + 1);
    mo_.freeMatrix(e.data, 1, g.nrows, 1, g.ncols, g.nrows);
    e.data = held_;
    e.rowFrom = from_;
    e.rowTo = to_;
}

namespace {

// The grids whose every zone cell must hold a value: a code no table holds
// or a missing elevation would otherwise stop the run later with a reason
// that does not name the grid's extent.
bool mustCoverZones(const std::string& identifier) {
    return identifier == "landuse" || identifier == "soil_types";
}

}  // namespace

// Instance 0, the zone grid whole and the grid file's header in
// headerBuffer: a grid of another raster than the zone grid is resampled,
// and a zone cell whose centre lies beyond the file's extent would take no
// value (nearest code) or the value of the file's edge (interpolation).
// Stops naming the grid with both headers.
void requireZoneCoverage(modelobject& mo, const std::string& fileName, const std::string& listedIn) {
    // An equal header means the same raster, so each zone cell has its counterpart in the file.
    if (gridHeaderMatches(mo.headerBuffer, mo.geometry)) return;
    const GridTableEntry& zoneEntry = mo.gridTable[ZONE_GRID_POSITION];
    double** zones = zoneEntry.data;
    if (!zones) return;
    const GridGeometry& g = mo.geometry;
    const double* h = mo.headerBuffer;
    const double west = h[2], south = h[3];
    // As used here, h[0] and h[1] are the columns and rows, h[2] and h[3] the lower-left corner
    // and h[4] the cell size.
    const double east = west + std::floor(h[0]) * h[4], north = south + std::floor(h[1]) * h[4];
    long missing = 0;
    int firstRow = 0, firstCol = 0;
    for (int r = 1; r <= g.nrows; ++r) {
        // Row 1 is the northernmost. With 10 rows of 100 and a corner at 0, its centre lies at (10
        // - 1 + 0.5) * 100 = 950 and that of row 10 at 50.
        const double y = g.yllcorner + (g.nrows - r + 0.5) * g.cellsize;
        for (int c = 1; c <= g.ncols; ++c) {
            if (zones[r][c] == g.nodata) continue;
            const double x = g.xllcorner + (c - 0.5) * g.cellsize;
            // The comparisons are strict, so a centre exactly on the edge counts as outside.
            if (x > west && x < east && y > south && y < north) continue;
            // All uncovered cells are counted, but only the first one is kept for the message.
            if (missing++ == 0) {
                firstRow = r;
                firstCol = c;
            }
        }
    }
    if (missing == 0) return;
    const std::string zoneName = zoneEntry.fileName ? zoneEntry.fileName : "";
    fatalError(mo.diag,
               messageText("FATAL: grid ", fileName, listedIn, " does not cover the zone grid ", zoneName, ": ", missing,
                           " zone cell(s) lie beyond its extent (the first in row ", firstRow, ", column ", firstCol,
                           "); its header beside that of the zone grid:\n",
                           headersSideBySide(fileName, mo.headerBuffer, zoneName, mo.geometry))
                   .c_str(),
               ErrorCode::GridInputRead);
}

void loadFrameGrids(modelobject& mo, const GridDefinitions& definitions) {
    if (mo.rank != 0) return;
    const int nrows = mo.geometry.nrows;
    struct Frame {
        int position;
        bool strictHoles;
    } frames[] = {{ZONE_GRID_POSITION, false}, {ELEVATION_POSITION, true}, {definitions.riverLinksPosition, true}};
    for (const Frame& f : frames) {
        // Position 0 stands for a grid that was not listed, which can happen with the river links.
        if (f.position <= 0) continue;
        GridTableEntry& e = mo.gridTable[f.position];
        const std::string fileName = e.fileName ? e.fileName : "";
        const std::string name = e.name ? e.name : "";
        double** grid = nullptr;
        // Only instance 0 gets here, so the reader is told not to broadcast; the other instances
        // would not take part.
        readGridFile(mo, fileName.c_str(), &grid, 0, e.defaultValue, f.strictHoles, true,
                     f.position == ZONE_GRID_POSITION || isClassGridIdentifier(name.c_str()));
        // The zone grid comes first in frames and is registered by now. The check must precede the
        // next reading, since it relies on the header this file left in headerBuffer.
        if (f.position == ELEVATION_POSITION) requireZoneCoverage(mo, fileName);
        const int writeCode =
            f.position < static_cast<int>(definitions.writeCodes.size()) ? definitions.writeCodes[f.position] : 0;
        mo.registerGrid(f.position, fileName.c_str(), grid, nullptr, 0, name.c_str(), writeCode, 1, nrows);
    }
}

void distributeFrameGrids(modelobject& mo, const GridDefinitions& definitions, int firstOwnRow, int lastOwnRow) {
    const int positions[] = {ZONE_GRID_POSITION, ELEVATION_POSITION, definitions.riverLinksPosition};
    if (mo.rank != 0) {
        int rowFrom = 0, rowTo = 0;
        heldRows(mo, firstOwnRow, lastOwnRow, rowFrom, rowTo);
        const int ncols = mo.geometry.ncols;
        for (int p : positions) {
            if (p <= 0) continue;
            double** grid = mo.allocMatrix(rowFrom, rowTo, 1, ncols, mo.geometry.nrows);
            // Cells start as nodata, so one that the scatter does not reach is not mistaken for a
            // value.
            for (int i = rowFrom; i <= rowTo; ++i)
                for (int j = 1; j <= ncols; ++j) grid[i][j] = mo.geometry.nodata;
            const std::string name = mo.gridTable[p].name ? mo.gridTable[p].name : "";
            const int writeCode = p < static_cast<int>(definitions.writeCodes.size()) ? definitions.writeCodes[p] : 0;
            mo.registerGrid(p, name.c_str(), grid, nullptr, 0, name.c_str(), writeCode, rowFrom, rowTo);
        }
    }
    // Every instance walks the positions in the same order, so that the communication of one grid
    // meets its counterpart on the others.
    for (int p : positions) {
        if (p > 0) distributeGrid(mo, p);
    }
}

void loadStandardGrids(modelobject& mo, const GridDefinitions& definitions, int configGridCount, int firstOwnRow,
                       int lastOwnRow) {
    int rowFrom = 0, rowTo = 0;
    heldRows(mo, firstOwnRow, lastOwnRow, rowFrom, rowTo);
    const int ncols = mo.geometry.ncols;
    for (int p = 3; p <= configGridCount + 2 && p < GRID_TABLE_SIZE; ++p) {
        GridTableEntry& e = mo.gridTable[p];
        // River links were loaded with the frame grids, and an entry that already has data must
        // not be loaded over.
        if (e.data || p == definitions.riverLinksPosition) continue;
        const std::string fileName = e.fileName ? e.fileName : "";
        const std::string name = e.name ? e.name : "";
        const int writeCode = p < static_cast<int>(definitions.writeCodes.size()) ? definitions.writeCodes[p] : 0;
        if (e.readCode > 0) {
            double** grid = nullptr;
            readGridFile(mo, fileName.c_str(), &grid, e.fillCode, e.defaultValue, true, false,
                         isClassGridIdentifier(name.c_str()));
            // Only instance 0 has the zone grid whole, so it alone can judge the coverage; this
            // happens before a later reading replaces the header.
            if (mustCoverZones(name)) runOnInstanceZero(mo, [&] { requireZoneCoverage(mo, fileName); });
            mo.registerGrid(p, fileName.c_str(), grid, nullptr, 0, name.c_str(), writeCode, rowFrom, rowTo);
        } else {
            double** grid = makeDefaultGrid(mo, rowFrom, rowTo, e.defaultValue);
            mo.registerGrid(p, name.c_str(), grid, nullptr, 0, name.c_str(), writeCode, rowFrom, rowTo);
            // Halo rows are taken from their owners, so they agree with the neighbours' own rows.
            exchangeHalo(mo, p);
        }
        // A grid that is not persistent keeps a copy of its initial values beside the data, over
        // the same rows as the entry.
        if (e.persistent == 0) {
            e.persistentCopy = mo.allocMatrix(rowFrom, rowTo, 1, ncols, mo.geometry.nrows);
            for (int i = rowFrom; i <= rowTo; ++i)
                std::copy(e.data[i], e.data[i] + ncols + 1, e.persistentCopy[i]);
        }
    }
}

double** makeDefaultGrid(modelobject& mo, int rowFrom, int rowTo, double value) {
    const int ncols = mo.geometry.ncols;
    const double nodata = mo.geometry.nodata;
    double** grid = mo.allocMatrix(rowFrom, rowTo, 1, ncols, mo.geometry.nrows);
    const GridTableEntry& zone = mo.gridTable[ZONE_GRID_POSITION];
    for (int i = rowFrom; i <= rowTo; ++i) {
        double* row = grid[i];
        // Rows that the zone grid does not hold here become nodata throughout, and so does the
        // whole grid when there is no zone grid yet.
        const bool covered = zone.data && i >= zone.rowFrom && i <= zone.rowTo;
        const double* zones = covered ? zone.data[i] : nullptr;
        for (int j = 1; j <= ncols; ++j) row[j] = (zones && zones[j] != nodata) ? value : nodata;
    }
    return grid;
}

void distributeGrid(modelobject& mo, int index) {
    MPIScatterGrid(&mo, index, nullptr);
    // Instance 0 keeps the whole grid as read: the neighbours send back their
    // halo cells as the scatter left them (nodata outside the zones), which
    // would change what later whole-grid work there (slope and aspect) sees.
    const GridTableEntry& e = mo.gridTable[index];
    const bool whole = mo.rank == 0 && e.data && e.rowFrom <= 1 && e.rowTo >= mo.geometry.nrows &&
                       mo.haloReceiveList;
    std::vector<double> kept;
    // The halo cells are saved run after run in list order. The restoring loop walks the same
    // list, so the running index at finds each cell's value again.
    if (whole)
        for (const HaloRun& run : *mo.haloReceiveList)
            kept.insert(kept.end(), e.data[run.row] + run.firstCol, e.data[run.row] + run.firstCol + run.count);
    MPIExchangeGridHalo(&mo, index, nullptr);
    if (whole) {
        size_t at = 0;
        for (const HaloRun& run : *mo.haloReceiveList)
            for (int i = 0; i < run.count; ++i) e.data[run.row][run.firstCol + i] = kept[at++];
    }
}

void exchangeHalo(modelobject& mo, int index) { MPIExchangeGridHalo(&mo, index, nullptr); }
