// Construction (section, grids, statistics), wiring and release of the
// silting-up model. The per-step cell loop is in siltingup_step.cpp.
#include "siltingup/siltingup.h"

#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/ControlSections.h"
#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/platform.h"
#include "base/GridTable.h"
#include "config/HydrologicResponseUnits.h"
#include "config/MultilayerLanduseEntry.h"
#include "config/tracer_ini_class.h"
#include "framework/GridNames.h"
#include "framework/ModuleServices.h"
#include "framework/submodelStandIn.h"
#include "statistics/zonalstatistic.h"

namespace {

// Sets up the silting-up model from its control section and takes it down again. The constructor
// runs construct, which looks up the grids of other modules, reads the section, closes the file,
// and then builds two zone statistics, five own grids and one workspace per thread from what was
// read. The water input grid and the tracer inputs are chosen later by separate calls. Those
// calls, the flushing of outputs and the release of the own parts do their work only while
// flowControl is set.
constexpr TableFullText TABLE_FULL{"FATAL: no free grid left, allowed number of grids is (contact the author)", "!"};

const char* const RAIN_PAUSE_HINT =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first AND "
    "the last subbasin code have\nto be specified with all their parameters like this:\n(if the "
    "smallest code is 1 and the largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0.01\t0.01\n"
    "0.1\t0.1\n..\t..\nThen, to all subcatchments with zone-codes ranging from 1 to 7 the \nparameters "
    "of subbasin 1 will be assigned!";

// Indexed by OwnGrid in createGrids, so the order here must follow that enum.
const char* const GRID_NAMES[siltingupclass::OWN_GRIDS] = {
    "SiltingUpDisposition", "RainPause", "KineticEnergy", "TimeSinceLastSoilTillage",
    "DirectRunoffSiltingUp"};

// One line of the control file without its line break (and a CR before
// it). False at the end of the file, and for a last line that has no line
// break: such a line does not count as read.
bool readLine(FILE* f, std::string& line) {
    bool newline = false;
    return readWholeLine(f, line, TrailingCR::Drop, &newline) && newline;
}

// The end may lie past the string, and an empty range counts as blank. readExpressionBlock passes
// the position of the brace, so "  {" is accepted and "x {" is not.
bool onlyBlanks(const std::string& s, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < s.size(); ++i)
        if (s[i] != ' ' && s[i] != '\t' && s[i] != '\n' && s[i] != '\r') return false;
    return true;
}

// A piece of the block between two ";": every blank, tab and line break
// removed.
std::string withoutBlanks(const std::string& piece) {
    // "V = Z * 2" becomes "V=Z*2". The search for "V=" in construct relies on this, since a blank
    // before the equals sign would hide the assignment.
    std::string e;
    for (char c : piece)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') e.push_back(c);
    return e;
}

}  // namespace

siltingupclass::siltingupclass(int* errorCode, const SubmodelContext& context,
                               StatisticRegistryEntry* registry, int registryCapacity)
    : teilmodellklasse(context, "SiltingUpModel", true) {
    constructModule(errorCode, [&] {
        if (!continueSection(gridTable && !routingOnly)) return;
        // The second callable gives the own grids back if construction stops part way, for example
        // between two grids in createGrids.
        readSectionOrClose([&] { construct(registry, registryCapacity); }, [this] { releaseGrids(); });
    });
}

void siltingupclass::construct(StatisticRegistryEntry* registry, int registryCapacity) {
    *diag << "file " << "siltingup" << ", compiled at " << __DATE__ << ", " << __TIME__
          << "[end-entry]";
    // A grid already set is kept; otherwise it is looked up by name, and index 0 means that the
    // table has no such grid.
    if (!mpiRegions)
        if (const int i = findGrid(gridname::MPI_REGIONS, true)) mpiRegions = gridTable[i].data;
    if (!mpiHelper)
        if (const int i = findGrid(gridname::MPI_HELPER, true)) mpiHelper = gridTable[i].data;
    if (findGrid(gridname::GLACIERIZED_CELLS, true) || findGrid(gridname::GLACIER_CODES, true))
        fatalError(diag,
                   "FATAL: error: Silting-Up module cannot be used when glacier model is active. Remove "
                   "grids for glacier codes and glaciated cell fractions from the grid list",
                   ErrorCode::SiltingUpWithGlaciers);

    // Without a multilayer table, or with one whose entry 0 has a code below 1, the model works
    // with a single layer.
    vegetationLayerCount =
        (multilayerTable && multilayerTable[0].code >= 1) ? multilayerTable[1].layerCount : 1;
    // Layers count from 1, so the vectors get one element more and element 0 stays null. Two
    // layers need the grids landuse1 and landuse2 and the matching coverage grids.
    landuseGrids.assign(vegetationLayerCount + 1, nullptr);
    coverageGrids.assign(vegetationLayerCount + 1, nullptr);
    char name[TEXT_BUFFER];
    for (int j = 1; j <= vegetationLayerCount; ++j) {
        std::snprintf(name, sizeof name, "%s%d", "landuse", j);
        landuseGrids[j] = gridTable[getGridIndex(name)].data;
    }
    for (int j = 1; j <= vegetationLayerCount; ++j) {
        std::snprintf(name, sizeof name, "%s%d", "vegetation_coverage_degree", j);
        coverageGrids[j] = gridTable[getGridIndex(name)].data;
    }
    soilGrid = gridTable[getGridIndex("soil_types")].data;
    surfaceStore = gridTable[getGridIndex(gridname::SILTING_UP_SURFACE_STORAGE)].data;
    // Elevation is taken by its fixed position in the table, not by name.
    elevation = gridTable[2].data;
    if (hruMode) {
        hruGrid = gridTable[getGridIndex(gridname::HRU)].data;
        hruMaster = gridTable[getGridIndex(gridname::MASTER_HRU)].data;
        // Uses the same index as hruRecords. A null record keeps the pair (0, 0), so later indexes
        // are not shifted.
        hruMasterCells.assign(hruRecords ? hruRecords->size() : 0, {0, 0});
        for (std::size_t u = 0; u < hruMasterCells.size(); ++u)
            if (const HydrologicResponseUnit* unit = (*hruRecords)[u])
                hruMasterCells[u] = {unit->masterRow, unit->masterColumn};
    }

    // Names and write codes are needed just until createGrids has registered the grids. The
    // statistics keep their file name and code as members, so the section must be read before
    // either is created.
    std::vector<char> gridNames[OWN_GRIDS];
    int writeCodes[OWN_GRIDS] = {0, 0, 0, 0, 0};
    readSection(gridNames, writeCodes);
    closeControlFile();
    createStatistics(registry, registryCapacity);
    createGrids(gridNames, writeCodes);

    // Method 3: every expression is tokenised once; the second pass starts
    // at the first expression that assigns V.
    if (method == 3) {
        compiledExpressions.clear();
        for (const std::string& e : expressions) compiledExpressions.push_back(ExpressionParser::tokenize(e));
        expressionResult.clear();
        for (const TokenList& t : compiledExpressions) {
            // The target is set when the first token is a variable and the second is "=": "W=Z*2"
            // gives 1, the index used for W in assignedBy. Other forms keep -1, and one entry is
            // pushed per expression so that both lists share their index.
            int target = -1;
            if (t.tokens.size() >= 2 && t.tokens[0].type == ExpressionToken::Variable &&
                t.tokens[1].type == ExpressionToken::Delimiter && t.tokens[1].text == "=") {
                const std::string& name = t.tokens[0].upper;
                target = name == "Z" ? 0 : name == "W" ? 1 : name == "V" ? 2 : -1;
            }
            expressionResult.push_back(target);
        }
        // For "Z=A", "W=B", "V=W" the search stops at 2. If no expression holds "V=", the value
        // stays at the number of expressions and the second pass is empty.
        secondPassFrom = static_cast<int>(expressions.size());
        for (std::size_t k = 0; k < expressions.size(); ++k) {
            if (expressions[k].size() >= 2 && expressions[k].find("V=") != std::string::npos) {
                secondPassFrom = static_cast<int>(k);
                break;
            }
        }
    }
    // One workspace for each thread a parallel loop may use, since they are found by thread
    // number. This must follow the tokenising above, because addWorkspace copies the compiled
    // expressions.
    const int threads = omp_get_max_threads();
    for (int t = 0; t < threads; ++t) addWorkspace();
}

// ---------------------------------------------------------------------------
// Section

void siltingupclass::readStatisticLine(const char* line, Statistic& s, const char* label) {
    char fileName[TEXT_BUFFER];
    int code = 0;
    // A null line, which stands for the end of the file, gives the same error as a line lacking
    // the name or the code. The width 2400 needs a buffer of at least 2401 characters, and a file
    // name ends at its first blank.
    if (!line || std::sscanf(line, "%2400s%d", fileName, &code) != 2) controlFileError(label, moduleName);
    std::snprintf(s.fileName.data(), s.fileName.size(), "%s", fileName);
    s.code = code;
}

void siltingupclass::readSection(std::vector<char> gridNames[OWN_GRIDS], int writeCodes[OWN_GRIDS]) {
    static const char* const DISPOSITION_LABEL = "name of the statistics for silting disposition SDISP ";
    static const char* const RUNOFF_LABEL =
        "name of the statistics for direct runoff from silting up model (QDSU) ";
    std::vector<char> line(TEXT_BUFFER, '\0');
    char rest[TEXT_BUFFER];

    // Optional method line: an integer at its start is the method, else the
    // line is already the disposition statistics line.
    const bool haveLine = std::fgets(line.data(), TEXT_BUFFER - 1, controlFile) != nullptr;
    // Method 1 holds unless the first line starts with an integer. After a line "2" the next line
    // is fetched as the disposition statistics; a line "disp.txt 1" leaves end at p and is itself
    // used for them.
    method = 1;
    const char* dispositionLine = haveLine ? line.data() : nullptr;
    if (haveLine) {
        const char* p = line.data();
        while (*p == ' ' || *p == '\t') ++p;
        char* end = nullptr;
        const long m = std::strtol(p, &end, 10);
        if (end != p) {
            method = static_cast<int>(m);
            dispositionLine = std::fgets(line.data(), TEXT_BUFFER - 1, controlFile) ? line.data() : nullptr;
        }
    }
    readStatisticLine(dispositionLine, dispositionStatistic, DISPOSITION_LABEL);
    const char* runoffLine = std::fgets(line.data(), TEXT_BUFFER - 1, controlFile) ? line.data() : nullptr;
    readStatisticLine(runoffLine, runoffStatistic, RUNOFF_LABEL);

    // One pair of labels per own grid, for its name and its write code; the loop below uses the
    // same index for the label, the name and the code.
    static const char* const LABELS[OWN_GRIDS][2] = {
        {"name of the silting-up-disposition-grid, ", "Writegrid for silting-up-disposition-grid, "},
        {"name of the RAINPAUSE-grid, ", "Writegrid for RAINPAUSE-grid, "},
        {"name of the EKIN-grid, ", "Writegrid for EKIN-grid, "},
        {"name of the TSBB-grid, ", "Writegrid for TSBB-grid, "},
        {"name of the QDSU-grid, ", "Writegrid for QDSU-grid, "}};
    // The section lists disposition, rain pause, kinetic energy, tillage
    // time and direct runoff: the order of OwnGrid.
    for (int g = 0; g < OWN_GRIDS; ++g) {
        gridNames[g].assign(TEXT_BUFFER, '\0');
        readValue(controlFile, "%2400s", gridNames[g].data(), LABELS[g][0], rest);
        readValue(controlFile, "%d", &writeCodes[g], LABELS[g][1], rest);
    }

    // The position in the file matters: the rain pauses stand between the grid lines and the
    // control parameter for the storage grids.
    readMinimumRainPause();
    // A value of 1 makes createGrids read the starting state from the named grid files; other
    // values start from zero.
    readValue(controlFile, "%d", &initialStateMode, "read control parameter for storage grids for ", rest);

    if (method == 2) {
        static const char* const PARAMETER_LABELS[8] = {
            "parameter A for method 2 (I_0) ",   "parameter B for method 2 (I_inf) ",
            "parameter C for method 2 (I_inf) ", "parameter D for method 2 (I_inf) ",
            "parameter E for method 2 (C_v) ",   "parameter F for method 2 (C_v) ",
            "parameter G for method 2 (C_v) ",   "parameter H for method 2 (C_v) "};
        // Must stay in the order A to H, as the labels do: the k-th value of the section goes to
        // the k-th target.
        double* targets[8] = {&parameters.A, &parameters.B, &parameters.C, &parameters.D,
                              &parameters.E, &parameters.F, &parameters.G, &parameters.H};
        for (int k = 0; k < 8; ++k) {
            readValue(controlFile, "%lf", targets[k], PARAMETER_LABELS[k], rest);
            // "nan" and "inf" are read as numbers but are none.
            if (!std::isfinite(*targets[k])) controlFileError(PARAMETER_LABELS[k], moduleName);
        }
    }
    // Method 2 reads the longest form; a section of method 1 may keep the
    // parameters of method 2 behind its values.
    if (method == 2) requireSectionEnd(*this, controlFile, "[SiltingUpModel]");
    if (method == 3) readExpressionBlock();
}

void siltingupclass::rainPauseError(const std::string& what) {
    fatalError(diag, "FATAL: \n-----------------error------------\n" + what + RAIN_PAUSE_HINT,
               ErrorCode::BadTableValue);
}

void siltingupclass::readMinimumRainPause() {
    const int n = zoneCount;
    // Per zone index: listed with a value of its own, or taking the value
    // of the index before it.
    std::vector<char> listed(static_cast<std::size_t>(n) + 1, 0);
    // Starts at the code of the first zone, so that the first listed code has a predecessor to
    // measure its gap from.
    int previous = n >= 1 ? static_cast<int>(zoneTable[1].code) : 0;
    // Serves the error text: it names the last code that was read before the scan failed.
    int lastRead = 0;
    bool first = true;
    // The messages name the line of the word a scan met (for a line missing
    // or shifted, the line the reading was at when it found the wrong value)
    // or, for a code read, the code's line.
    for (;;) {
        int code = 0;
        const long start = std::ftell(controlFile);
        if (std::fscanf(controlFile, "%d", &code) != 1)
            rainPauseError("error reading code[" + std::to_string(lastRead) + "] for " + moduleName +
                           controlFileNoteFrom(controlFile, start));
        lastRead = code;
        // The range is checked before the table is indexed. An index of 0 marks a code without a
        // zone and ends in the error below.
        const int k = (code >= 1 && code <= maxZoneCode) ? zoneIndex[code] : 0;
        if (k < 1 || k > n)
            rainPauseError("error! there is no code " + std::to_string(code) + " (from " + controlFileName +
                           ") for a subbasin in " + moduleName + controlFileNote(controlFile, std::ftell(controlFile)));
        listed[k] = 1;
        const int kPrevious = (previous >= 1 && previous <= maxZoneCode) ? zoneIndex[previous] : 0;
        // Withdraws marks between the previous code and this one. This matters when the list steps
        // back: for "1 4 2 5" the code 5 clears zones 3 and 4, so three values are read, for zones
        // 1, 2 and 5.
        for (int j = kPrevious + 1; j < k; ++j) listed[j] = 0;
        if (first && k != 1) {
            // Subbasins before the first listed code take the first value.
            listed[1] = 1;
            // The mark moves from zone k to zone 1, so the number of values to read stays the
            // same. The list "3 5" with the values "0.4 0.1" gives zones 1 to 4 the value 0.4 and
            // zone 5 the value 0.1.
            for (int j = 2; j <= k; ++j) listed[j] = 0;
        }
        first = false;
        previous = code;
        // The list has no count or end mark; the highest zone code closes it and must therefore be
        // listed.
        if (code >= maxZoneCode) break;
    }
    char rest[TEXT_BUFFER];
    // Drops what follows the highest code on its line, so that it is not scanned as a rain pause.
    if (!std::fgets(rest, TEXT_BUFFER - 1, controlFile)) rest[0] = '\0';

    minimumRainPause.assign(static_cast<std::size_t>(n) + 1, 0.0);
    for (int j = 1; j <= n; ++j) {
        // Zone 1 is marked by any accepted list, so it reads a value of its own and the copies
        // after it start from a value that was read.
        if (!listed[j]) {
            minimumRainPause[j] = minimumRainPause[j - 1];
            continue;
        }
        double v = 0.0;
        const long start = std::ftell(controlFile);
        // "inf" and "nan" scan as numbers: their own line is the one named.
        if (std::fscanf(controlFile, "%lf", &v) != 1 || !std::isfinite(v))
            rainPauseError("error reading RainPause[" + std::to_string(static_cast<int>(zoneTable[j].code)) +
                           "] for " + moduleName + " (minimum rainpause)" + controlFileNoteFrom(controlFile, start));
        minimumRainPause[j] = v;
    }
    // Takes the rest of the last value's line, so that the next readValue begins on a new line.
    if (!std::fgets(rest, TEXT_BUFFER - 1, controlFile)) rest[0] = '\0';
}

// Collects the expressions of method 3 from the first block that holds a ";". Lines are joined
// with line breaks into one text, so an expression may run over several lines; positions of the
// braces refer to that joined text.
void siltingupclass::readExpressionBlock() {
    const std::string fileName = controlFileName;
    std::string line;
    for (;;) {
        // 1. The keyword in the first column; empty lines end the search.
        for (;;) {
            if (!readLine(controlFile, line) || line.empty())
                fatalError(diag,
                           "FATAL: no SiltingUpExpressios found (at least X, Y and Z must be "
                           "initialized) in control file \"" + fileName + "\"",
                           ErrorCode::ExpressionBlockMissing);
            // Compares the first 20 characters, the length of the keyword. Other lines that are
            // not empty are passed over.
            if (line.compare(0, 20, "SiltingUpExpressions") == 0) break;
        }
        // 2. The opening brace, on the keyword's line or on lines holding
        // nothing else before it.
        std::string text = line;
        // Text between the keyword and a brace on the same line is not checked; the check for
        // blanks applies to the lines that follow.
        std::size_t open = text.find('{');
        while (open == std::string::npos) {
            if (!readLine(controlFile, line))
                fatalError(diag,
                           "FATAL: error looking for opening bracket \"{\" after \"SiltingUpExpressions\" "
                           "in control file \"" + fileName + "\"",
                           ErrorCode::ExpressionBlockOpen);
            const std::size_t brace = line.find('{');
            if (!onlyBlanks(line, 0, brace == std::string::npos ? line.size() : brace))
                fatalError(diag,
                           "FATAL: error looking for opening bracket \"{\" after \"SiltingUpExpressions\" "
                           "in control file \"" + fileName + "\"",
                           ErrorCode::ExpressionBlockOpen);
            // Must be taken before the line is appended; the added 1 is the line break. With 20
            // characters so far and a line "  {", the offset is 21 and the brace lies at 23.
            const std::size_t offset = text.size() + 1;
            text += '\n';
            text += line;
            if (brace != std::string::npos) open = offset + brace;
        }
        // 3. Lines up to the closing brace.
        std::size_t close = text.find('}', open);
        // The search starts at the opening brace, so a "}" before it does not close the block.
        while (close == std::string::npos) {
            if (!readLine(controlFile, line))
                fatalError(diag,
                           "FATAL: error looking for closing bracket \"}\" after \"SiltingUpExpressions\" "
                           "in control file \"" + fileName + "\"",
                           ErrorCode::ExpressionBlockClose);
            text += '\n';
            text += line;
            close = text.find('}', open);
        }
        // 4. One expression per ";"; the text after the last ";" is dropped.
        const std::string block = text.substr(open + 1, close - open - 1);
        std::size_t from = 0;
        for (std::size_t semicolon = block.find(';'); semicolon != std::string::npos;
             semicolon = block.find(';', from)) {
            // "Z=1; V = Z*2; rest" gives "Z=1" and "V=Z*2". Two semicolons in a row add an empty
            // expression, which keeps its place in the numbering.
            expressions.push_back(withoutBlanks(block.substr(from, semicolon - from)));
            from = semicolon + 1;
        }
        // 5. A block without any ";" gives nothing: look for the next one.
        if (!expressions.empty() || block.find(';') != std::string::npos) return;
    }
}

void siltingupclass::closeControlFile() {
    FILE* f = controlFile;
    // Cleared before fclose, because the stream must not be used again even if closing fails; an
    // error raised below then finds no open file in the member.
    controlFile = nullptr;
    if (std::fclose(f) != 0)
        fatalError(diag, std::string("FATAL: error closing control file \"") + controlFileName + "\"",
                   ErrorCode::FileClose);
}

// ---------------------------------------------------------------------------
// Statistics and grids

void siltingupclass::createStatistics(StatisticRegistryEntry* registry, int registryCapacity) {
    struct {
        Statistic* s;
        const char* title;
    } both[2] = {{&dispositionStatistic, "Silting_up_disposition_"},
                 {&runoffStatistic, "Direct_Discharge_Silting_Up"}};
    for (auto& b : both) {
        Statistic& s = *b.s;
        // Holds records 0 to zoneCount, hence one more than the zone count, and 1LL makes the size
        // be computed in a wide type. The memory comes from a C-style allocation, so each record
        // is assigned a fresh ZoneRecord first, and releaseStatistic returns it with free.
        s.zones = static_cast<ZoneRecord*>(allocBytes((zoneCount + 1LL) * sizeof(ZoneRecord), 1));
        for (int k = 0; k <= zoneCount; ++k) {
            s.zones[k] = ZoneRecord();
            s.zones[k].code = zoneTable[k].code;
            s.zones[k].areaFraction = zoneTable[k].areaFraction;
            s.zones[k].weighted = zoneTable[k].weighted;
        }
        // Comes after the zone records are filled, since the statistic is handed the address of
        // their pointer.
        s.statistic = makeZoneStatistic(*this, registry, registryCapacity, &s.zones, zoneCount, s.code, 4,
                                        s.fileName.data(), b.title);
    }
}

void siltingupclass::createGrids(std::vector<char> gridNames[OWN_GRIDS], const int writeCodes[OWN_GRIDS]) {
    const double nodata = geometry.nodata;
    int from = 1;
    for (int g = 0; g < OWN_GRIDS; ++g) {
        // The next free entry for each grid: an entry in use after the
        // first free one is never overwritten.
        const int i = claimGridEntry(*this, from, TABLE_FULL);
        from = i + 1;
        OwnedGrid& grid = ownedGrids[g];
        // Direct runoff is the result of a step, so it starts from zero even when the other four
        // grids are read from files.
        if (initialStateMode == 1 && g != DirectRunoff) {
            try {
                readGrid(gridNames[g].data(), &grid.data, 1, 1, 1, 0.0, 1, 0, 0, 0, 0);
            } catch (...) {
                // A read that stopped may hold every row, not the own ones.
                freeTracerGrid(grid.data);
                // Passes the same exception on, so the caller still sees the original error after
                // the partly read grid is freed.
                throw;
            }
            // The reader keeps the instance's own rows.
            grid.rowFrom = geometry.rowFrom;
            grid.rowTo = geometry.rowTo;
        } else {
            allocateOwnedGrid(*this, grid, geometry.rowFrom, geometry.rowTo);
            // The whole width is set to nodata first, then the cells that belong to a zone get 0.
            // Cells outside the zones or the column range of their row keep nodata.
            for (int r = geometry.rowFrom; r <= geometry.rowTo; ++r)
                for (int c = 1; c <= geometry.ncols; ++c) grid.data[r][c] = nodata;
            for (int r = geometry.rowFrom; r <= geometry.rowTo; ++r) {
                const ColumnRange range = columnRanges[r];
                for (int c = range.first; c <= range.last; ++c)
                    if (zoneGrid[r][c] != nodata) grid.data[r][c] = 0.0;
            }
        }
        // Comes last, when the grid has its data and row range. The entry gets the user's file
        // name, the fixed model name and the write code.
        registerAllocatedGrid(*this, grid, i, gridNames[g].data(), GRID_NAMES[g], writeCodes[g]);
        ownGrids[g] = grid.data;
        ownGridIndex[g] = i;
    }
}

void siltingupclass::releaseGrids() {
    for (int g = 0; g < OWN_GRIDS; ++g) {
        // The pointer and table index are reset along with each grid, so the cell loop's view does
        // not keep an address that has been given back.
        releaseOwnedGrid(*this, ownedGrids[g]);
        ownGrids[g] = nullptr;
        ownGridIndex[g] = 0;
    }
}

void siltingupclass::addWorkspace() {
    // Each workspace lives on the heap because its parser holds the address of its own variable
    // list; growing the vector moves the pointers, not the workspaces.
    workspaces.push_back(std::make_unique<Workspace>());
    workspaces.back()->expressions = compiledExpressions;
}

void siltingupclass::selectWaterInputGrid(bool snowInCanopy) {
    if (!flowControl) return;
    // Set before the early return below, so later calls still update the order even though the
    // grid itself stays as first chosen.
    interceptionFirst = snowInCanopy;
    if (waterInput) return;
    // The names are listed in order of preference. When interception comes first, the outflow of
    // the snow cover is the later stage of the water and is named before throughfall;
    // precipitation is last in both cases.
    const int i = snowInCanopy ? getGridIndexOf3("snowcover_outflow", "throughfall0", "precipitation")
                               : getGridIndexOf3("throughfall0", "snowcover_outflow", "precipitation");
    waterInput = gridTable[i].data;
    // A null name becomes an empty string, since a std::string must not be built from a null
    // pointer.
    waterInputName = gridTable[i].name ? gridTable[i].name : "";
}

// ---------------------------------------------------------------------------
// Tracers

void siltingupclass::initTracers(int* errorCode, int count, TracerInfo* tracers,
                                 StatisticRegistryEntry* registry, int registryCapacity) {
    *errorCode = 0;
    if (!flowControl) return;
    // Must run first: it provides the tracer count and the decay factors that are copied below.
    teilmodellklasse::initTracers(errorCode, count, tracers, registry, registryCapacity);
    if (*errorCode != 0) return;
    // From here on no exception leaves the method; a thrown integer becomes the error code and
    // anything else the code for a foreign exception.
    try {
        tracerInputs.assign(static_cast<std::size_t>(tracerCount) + 1, TracerInput());
        for (int t = 1; t <= tracerCount; ++t) {
            // The base has just written the decay of this module's step into
            // the shared record; later modules overwrite it with theirs.
            tracerInputs[t].decay = tracerTable[t].radioactive == 1 ? tracerTable[t].decayFactor : 1.0;
            // For tracer 2 the first name is "concflux_tracer_2_interception_model". The list runs
            // from interception over snow and irrigation to the plain input.
            char names[4][64];
            const char* modules[4] = {"interception_model", "snow_model", "irrigation", "input"};
            for (int k = 0; k < 4; ++k)
                std::snprintf(names[k], sizeof names[k], "concflux_tracer_%1d_%s", t, modules[k]);
            tracerInputs[t].input = gridTable[getGridIndexOf4(names[0], names[1], names[2], names[3])].data;
        }
    } catch (int code) {
        *errorCode = code;
    } catch (...) {
        *errorCode = ErrorCode::ForeignException;
    }
}

void siltingupclass::releaseTracers() {
    // Drops the pointers to the input grids, which belong to other modules, before the base
    // releases its own tracer data.
    tracerInputs.clear();
    teilmodellklasse::releaseTracers();
}

void siltingupclass::flushOutputs() {
    if (!flowControl) return;
    // Statistics that were not created are skipped, here and for the tracers.
    for (Statistic* s : {&dispositionStatistic, &runoffStatistic})
        if (s->statistic) s->statistic->writeStatisticBuffer();
    for (int t = 1; t <= tracerCount; ++t)
        if (tracerRecords && tracerRecords[t].statistic) tracerRecords[t].statistic->writeStatisticBuffer();
}

// ---------------------------------------------------------------------------
// Release

void siltingupclass::releaseStatistic(Statistic& s) {
    // The statistic goes before the zone records it was given. Null pointers are accepted and both
    // are reset, so a statistic that was not created, or was already released, passes through
    // unharmed.
    if (s.statistic) {
        s.statistic->releaseStatistic();
        delete s.statistic;
        s.statistic = nullptr;
    }
    std::free(s.zones);
    s.zones = nullptr;
}

void siltingupclass::releaseAll() {
    // Own parts are released before the base, whose flag and grid table they still need; the base
    // release runs in either case.
    if (flowControl) {
        minimumRainPause.clear();
        releaseStatistic(dispositionStatistic);
        releaseStatistic(runoffStatistic);
        releaseGrids();
        landuseGrids.clear();
        coverageGrids.clear();
        expressions.clear();
        compiledExpressions.clear();
        expressionResult.clear();
        workspaces.clear();
    }
    teilmodellklasse::releaseAll();
}
