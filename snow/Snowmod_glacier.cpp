// Glaciers of the snow model: the section "[ice_firn]", the per-subbasin
// parameters, the glacier statistics, grids and subbasin shares, and the
// glacier melt's way through three linear storages per subbasin.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/ControlSections.h"
#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/platform.h"
#include "framework/CellLoop.h"
#include "framework/GridNames.h"
#include "snow/FirnStack.h"
#include "snow/GlacierExtents.h"
#include "snow/GlacierMelt.h"
#include "snow/LinearStorage.h"
#include "snow/Snowmod.h"
#include "statistics/zonalstatistic.h"

namespace {

// This text is appended to each codeTableError message. The sample shows one line of codes and
// then sixteen parameter rows, in the order of the row list in readGlacierSection; a row added or
// moved there has to be added or moved here as well.
const char* const TABLE_HELP =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first AND the last "
    "subbasin code have\nto be specified with all their parameters like this:\n(if the smallest code is 1 and the "
    "largest code is 8)\n1\t8\n5.0\t6.0\n4.0\t4.5\n3.0\t3.4\n1.4\t1.45\n-0.0001\t-0.0000970\n0.0003\t0.00032\n"
    "0.00006\t0.00007\n0.00025\t0.00025\n12.0\t13.0\n240.0\t220.0\n24.0\t23.0\n0.01\t0.012\n0.01\t0.012\n"
    "0.01\t0.012\n3200\t2800\n1.80\t1.9\nThen, to all subcatchments with zone-codes ranging from 1 to 7 the "
    "\nparameters of subbasin 1 will be assigned!";

// Marks a position whose code the table does not list; readSubbasinParameterRow then repeats the
// value of the position before it. The value cannot clash with a listed code, because
// readCodeTable accepts codes from 1 upwards only.
constexpr int INHERIT = -1;

// The glacier tables were always read with a line's CR: the number scans
// pass over it, so it stays.
bool readLine(FILE* f, std::string& line) { return readWholeLine(f, line, TrailingCR::Keep); }

// MPI_Initialized may be called before MPI_Init, so this answers correctly in a run that never
// started MPI. The MPI calls of this file stand behind this test, together with a test for more
// than one instance.
bool mpiRunning() {
    int up = 0;
    MPI_Initialized(&up);
    return up != 0;
}

}  // namespace

namespace {

// tag before the extension of the file name itself (a dot in a directory
// name is no extension); a name without one gets it appended.
std::string beforeExtension(const std::string& name, const char* tag) {
    // With "_qsgl_" as the tag, "out/melt.dat" becomes "out/melt_qsgl_.dat". In "out/a.b/melt" the
    // last dot stands before the last slash, so it belongs to a directory and the tag goes to the
    // end: "out/a.b/melt_qsgl_".
    const size_t slash = name.find_last_of("/\\");
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + tag;
    return name.substr(0, dot) + tag + name.substr(dot);
}

// The file of a static glacier's snow grid: the cell's snow grid's file
// name with "_onGlacier".
std::string onGlacierFileName(const std::string& name) { return beforeExtension(name, "_onGlacier"); }

}  // namespace

// The name of the snow-on-glacier statistics of static glaciers.
std::string glacierSnowStatisticName(const std::string& name) { return beforeExtension(name, "_qsgl_"); }

// Does not return, and the table readers rely on that: after calling it they have no return or
// break of their own, and going on would use an index or a number that has just been rejected.
void schneemodellklasse::codeTableError(const std::string& head) {
    // The table is read a whole line at a time: the line just read holds
    // the value that stopped it (for a line missing or shifted, the line the
    // reading was at when it met the wrong value).
    fatalError(diag,
               "FATAL: \n-----------------error------------\n" + head + moduleName +
                   controlFileNote(controlFile, std::ftell(controlFile)) + TABLE_HELP,
               ErrorCode::BadTableValue);
}

// Reads one line of subbasin codes and fills the list by position, 1 to subbasinCount: a code
// where the parameter rows hold a number, INHERIT where they hold none. With subbasins 1 to 8 and
// the line "1 8", positions 1 and 8 get their codes and 2 to 7 inherit. The same list then drives
// the reading of each parameter row.
void schneemodellklasse::readCodeTable(std::vector<int>& codes) {
    codes.assign(static_cast<size_t>(subbasinCount) + 1, INHERIT);
    std::string line;
    readLine(controlFile, line);
    const char* p = line.c_str();
    int previous = 1;  // position of the previous code
    int lastRead = 0;
    bool first = true;
    for (;;) {
        char* end = nullptr;
        const long code = std::strtol(p, &end, 10);
        // Running out of numbers ends here too: a line that stops before the largest subbasin code
        // is an error, not a short table.
        if (end == p) codeTableError("error reading code[" + std::to_string(lastRead) + "] for ");
        p = end;
        // The range tests have to come first, since the code is used as an index into
        // subbasinIndex. Positions count from 1, so an index entry of 0 means that no subbasin has
        // this code.
        if (code < 1 || code > largestSubbasinCode || subbasinIndex[code] == 0)
            codeTableError("error! there is no code " + std::to_string(code) + " (from " + controlFileName +
                           ") for a subbasin in ");
        const int position = subbasinIndex[code];
        // When the first listed code is not the first subbasin, position 1 is still made to take a
        // number, and the positions up to and including the listed one inherit it. With subbasins
        // 1 to 8 and the line "3 8", the first number of each row goes to 1 and spreads to 2 to 7,
        // the second goes to 8. A line holding only the largest code gives one number for all
        // subbasins.
        if (first && position != 1) {
            codes[1] = subbasinTable[1].code;
            for (int q = 2; q <= position; ++q) codes[static_cast<size_t>(q)] = INHERIT;
        } else {
            codes[static_cast<size_t>(position)] = static_cast<int>(code);
            for (int q = previous + 1; q < position; ++q) codes[static_cast<size_t>(q)] = INHERIT;
        }
        first = false;
        lastRead = static_cast<int>(code);
        // The largest code is the only regular way out of the loop, so it must be listed, and
        // whatever follows it on the line is not looked at.
        if (code == largestSubbasinCode) return;
        previous = position;
    }
}

// Reads one parameter line against the list from readCodeTable. A number is consumed only for
// positions that carry a code, so the line needs exactly as many numbers as codes were kept: with
// codes at 1 and 8, the line "5.0 6.0" gives 5.0 to positions 1 to 7 and 6.0 to position 8. Entry
// 0 stays 0.
void schneemodellklasse::readSubbasinParameterRow(std::vector<double>& values, const std::vector<int>& codes) {
    values.assign(static_cast<size_t>(subbasinCount) + 1, 0.0);
    std::string line;
    readLine(controlFile, line);
    const char* p = line.c_str();
    for (int q = 1; q <= subbasinCount; ++q) {
        const size_t i = static_cast<size_t>(q);
        // Position 1 has no predecessor among the subbasins and therefore takes a number in any
        // case; the test keeps the unused entry 0 from being inherited.
        if (codes[i] == INHERIT && q > 1) {
            values[i] = values[i - 1];
            continue;
        }
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        // strtod also accepts words such as "nan" and "inf" and returns an infinite value on
        // overflow, so a successful scan alone does not prove a usable number.
        if (end == p || !std::isfinite(v))
            codeTableError("error reading kelsqd[" + std::to_string(codes[i]) + "] for ");
        values[i] = v;
        p = end;
    }
}

// The section is read strictly from top to bottom: each item, table row and whole line moves the
// position in the control file on, so the order of the statements here is the file format.
// Swapping two reads would give both items the wrong lines without any error where their types
// agree.
void schneemodellklasse::readGlacierSection() {
    SectionItemReader items(*this, ItemWords::Words);
    int m = items.integer("Glacier-Method for ");
    // A method above 100 selects the same method with parameters per subbasin: 111 means method 11
    // with a code line and sixteen rows, while plain 11 reads one value for all subbasins. The
    // offset is removed before the check, so glacierMethod holds the bare method.
    const bool tables = m > 100;
    if (tables) m -= 100;
    if (m != 1 && m != 2 && m != 11 && m != 12 && m != 13)
        fatalError(diag,
                   "FATAL: \n-----------Fatal Error:----------\nMethod for glacier melt must be 1(resp 11 for dynamic "
                   "model; t-index)\n or 2 (resp. 12 for dynamic model; t-index with correction by radiation) or 13 "
                   "(dynamic glaciers with T-Index for ice and firn and the melt method used for snow as in the snow "
                   "model)",
                   ErrorCode::SnowSettings);
    const bool dynamic = m > 10;
    glacierMethod = m;
    debrisGrid = optionalGrid("debris_on_glaciers");
    // The dynamic branch also sets wholeGridFlag and the state row span. The grid registration
    // uses both later, so this has to be done before any state grid is set up.
    if (dynamic)
        takeDynamicGlacierGrids();
    else
        glacierGrid = requiredGrid("ice_firn");

    // The order is that of the lines in the control file. The table form fills all sixteen rows;
    // the form with single values fills the first fourteen by label and sets the last two
    // separately.
    std::vector<double>* rows[16] = {&DDFice,    &DDFfirn,   &DDFsnow,   &MF,        &Aice_min, &Aice_max,
                                     &Asnow_min, &Asnow_max, &kice_els,  &kfirn_els, &ksnow_els, &Qice_els,
                                     &Qfirn_els, &Qsnow_els, &firn_base, &deltafirnper100m};
    const size_t n = static_cast<size_t>(subbasinCount) + 1;
    if (tables) {
        std::vector<int> codes;
        readCodeTable(codes);
        for (auto* row : rows) readSubbasinParameterRow(*row, codes);
    } else {
        const char* labels[14] = {"DDFice  for ",          "DDFfirn for ",       "DDFsnow for ",
                                  "MF  for ",              "Aice_min for ",      "Aice_max for ",
                                  "Asnow_min for ",        "Asnow_max for ",     "kice_els for ",
                                  "kfirn_els ",            "ksnow_els for ",     "initial Qice_els for ",
                                  "initial Qfirn_els ",    "initial Qsnow_els for "};
        // The number is read once and then copied to all positions, so code that uses the
        // parameters can index by subbasin position in both forms of the section.
        for (int k = 0; k < 14; ++k) rows[k]->assign(n, items.number(labels[k]));
        // These zeros stay for static glaciers, which set up no firn stack. For dynamic glaciers
        // without tables, readDynamicGlacierItems replaces them with the values from its firn
        // line.
        firn_base.assign(n, 0.0);
        deltafirnper100m.assign(n, 0.0);
    }
    firnMeltGrid = items.grid("name of the firn grid for ", "write code for firn grid for ");
    firnMeltStat = items.statistic("name of the qfirn-statistic-file for ");
    iceMeltGrid = items.grid("name of the ice grid for ", "write code for ice grid for ");
    iceMeltStat = items.statistic("name of the qice-statistic-file for ");
    glacierTotalStat = items.statistic("name of the qglac-statistic-file for ");
    // A dynamic section names its own file for the snow on glaciers, so the derived name below is
    // for static glaciers only. The return has to stand before it, or the name just read would be
    // overwritten.
    if (dynamic) {
        readDynamicGlacierItems(tables);
        return;
    }
    snowOnIceStat.fileName = glacierSnowStatisticName(glacierTotalStat.fileName);
    snowOnIceStat.code = glacierTotalStat.code;
}

void schneemodellklasse::takeDynamicGlacierGrids() {
    // The yearly update works on whole grids on instance 0, the state grids
    // among them.
    wholeGridFlag = true;
    // Instance 0 takes all rows as state rows, while the other instances keep the span they
    // already had. Loops over stateRowFrom to stateRowTo therefore cover different rows on
    // different instances.
    if (rank == 0) {
        stateRowFrom = 1;
        stateRowTo = geometry.nrows;
    }
    glacierSharesIndex = getGridIndex(gridname::GLACIERIZED_CELLS);
    glacierGrid = gridTable[glacierSharesIndex].data;
    const int codesIndex = getGridIndex(gridname::GLACIER_CODES);
    glacierCodesIndex = codesIndex;
    glacierCodes = gridTable[codesIndex].data;
    // Instance 0 scans all rows of these three grids, in the checks below and again in
    // computeGlacierShares, so it needs more than its own rows of them.
    for (int index : {glacierSharesIndex, codesIndex, getGridIndex("zonegrid_soilmodel")})
        keepWholeOnInstanceZero(*this, index);
    if (rank != 0) return;
    const double nodata = geometry.nodata;
    bool anyShare = false, anyCode = false;
    for (int r = 1; r <= geometry.nrows; ++r)
        for (int c = columnRanges[r].first; c <= columnRanges[r].last; ++c) {
            if (glacierGrid[r][c] > 0.0) {
                anyShare = true;
                // Only a cell with a positive share must carry a glacier code; a code on a cell
                // without ice is accepted. The first offending cell in row order stops the run.
                if (glacierCodes[r][c] == nodata)
                    fatalError(diag,
                               std::string("FATAL: \n-----------Fatal Error:----------\nThere is a cell in the "
                                           "GlacierizedCells-grid having no valid value in \n") +
                                   gridname::GLACIER_CODES +
                                   " (must be an integer ID for each separate glacier) at row " + std::to_string(r) +
                                   " and col " + std::to_string(c),
                               ErrorCode::SnowSettings);
            }
            // A code counts only inside a subbasin and when it is positive. The share test above
            // asks for no subbasin, so a grid whose codes all lie outside the subbasins passes
            // that test and is stopped by the one for codes.
            if (subbasinGrid[r][c] > nodata && glacierCodes[r][c] > 0.0) anyCode = true;
        }
    if (!anyShare)
        fatalError(diag,
                   "FATAL: \n-----------Fatal Error:----------\nThere are no glacierized cells in "
                   "GlacierizedCells-grid (all nodata or equal to 0)!",
                   ErrorCode::SnowSettings);
    if (!anyCode) {
        // The table entry may carry no file name, and building a std::string from a null pointer
        // is undefined, so an empty text stands in for it.
        const char* file = gridTable[codesIndex].fileName ? gridTable[codesIndex].fileName : "";
        fatalError(diag,
                   std::string("FATAL: \n----------- Fatal Error: ----------\nThe ") + gridname::GLACIER_CODES +
                       " grid (" + file + ")contains nodata values only. \n" +
                       "Dynamic glacier modelling will not be possible without \n" +
                       "distinct glacier codes for each glacier",
                   ErrorCode::SnowSettings);
    }
}

// Carries on in the section at the line where readGlacierSection stopped. Labelled items and whole
// lines with several numbers alternate on the same control file, so each read depends on those
// before it having taken their lines.
void schneemodellklasse::readDynamicGlacierItems(bool tables) {
    SectionItemReader items(*this, ItemWords::Words);
    const std::string fatal = "FATAL: \n------------- Fatal Error: -------------\n";
    snowOnIceStat = items.statistic("name of the qSnowOnGlac-statistic-file for ");
    // The value 1 makes registerDynamicGlacierGrids read the firn stack and the glacier stores
    // from their files; with any other value they start from initial values.
    glacierReadSwitch = items.integer("read grid parameter for glacier model ");
    std::string line;
    double base = 0.0, delta = 0.0;
    readLine(controlFile, line);
    // All three numbers must convert. Text after them is ignored, so a remark may follow on the
    // line. When the stack is read from a file, setUpFirnStack replaces firn_levels with the
    // number of levels found there.
    if (std::sscanf(line.c_str(), "%d%lf%lf", &firn_levels, &base, &delta) != 3)
        fatalError(diag,
                   fatal + "Could not read the three parameters firn_levels (int),\n" +
                       "firn_base (double), and deltafirnper100m (double)  \n" + "for dynamic glacier modelling ",
                   ErrorCode::SnowSettings);
    // A firn stack needs a level below its sum.
    if (firn_levels < 1)
        fatalError(diag,
                   fatal + "firn_levels must be 1 or more for dynamic glacier modelling; here: " +
                       std::to_string(firn_levels),
                   ErrorCode::SnowSettings);
    // With tables, firn_base and deltafirnper100m already hold one value per subbasin and must not
    // be overwritten. The two numbers on the firn line are still required then, but only
    // firn_levels is taken from it.
    if (!tables) {
        const size_t n = static_cast<size_t>(subbasinCount) + 1;
        firn_base.assign(n, base);
        deltafirnper100m.assign(n, delta);
    }
    readLine(controlFile, line);
    if (std::sscanf(line.c_str(), "%d%d", &GMBEvalDay, &GMBEvalMonth) != 2)
        fatalError(diag,
                   fatal + "Could not read the two parameters GMBEvalDay (int 1...31)\n" +
                       "and GMBEvalMonth (int 1..12) for dynamic glacier modelling ",
                   ErrorCode::SnowSettings);
    readLine(controlFile, line);
    if (std::sscanf(line.c_str(), "%lf%lf%d%d", &VAscaling, &VAexponent, &numElevBands, &extraWeightFactorBand0) !=
        4)
        fatalError(diag,
                   fatal + "Could not read the four parameters VAscaling, VAexponent, numElevBands and "
                           "extraWeightFactorBand0\n" +
                       "for Volume-Area-Relation in dynamic glacier modelling ",
                   ErrorCode::SnowSettings);
    // Every glacier is split into at least one elevation band.
    if (numElevBands < 1)
        fatalError(diag,
                   fatal + "numElevBands must be 1 or more for dynamic glacier modelling; here: " +
                       std::to_string(numElevBands),
                   ErrorCode::SnowSettings);
    firnStackGrid = items.grid("name of the firn stack for ", "write code for the firn stack in ");
    firnStat = items.statistic("name of the firn-statistic-file for ");
    massBalanceGrid = items.grid("name of the glacier mass balance grid for ",
                                 "write code for glacier mass balance grid in ");
    oldMassBalanceGrid = items.grid("name of the glacier mass balance grid (old reference) for ",
                                    "write code for glacier mass balance grid (old reference) in ");
    massBalanceStat = items.statistic("name of the glacier mass balance statistics file (1) for ");
    massBalanceGlacierStat = items.statistic("name of the glacier mass balance statistics file (2) for ");
    debrisScaling =
        items.number("global debris scaling factor (requirede when using a debris_on_glaciers grid) ");
    snowNoGlacierStat = items.statistic("name of the snow statistics for snow on glacier for ");
    // Named after the tables they complete, with their write codes, as the
    // snow on static glaciers is.
    glacierStoresStat.fileName = beforeExtension(firnStat.fileName, "_stores_");
    glacierStoresStat.code = firnStat.code;
    iceGainStat.fileName = beforeExtension(firnStat.fileName, "_toice_");
    iceGainStat.code = firnStat.code;
    outflowNoGlacierStat.fileName = beforeExtension(snowNoGlacierStat.fileName, "_outflow_");
    outflowNoGlacierStat.code = snowNoGlacierStat.code;
    // One entry per pair of lines, file name and then write code, in the order in which the
    // section lists them. The loop below reads straight through the array, so the order of the
    // entries is part of the file format.
    struct {
        GridItem* item;
        const char* name;
        const char* code;
    } grids[7] = {
        {&glacierSolidGrid,
         "name of the snow storage grid (solid fraction of WE, glacierized fraction of cell) for ",
         "write code for snow storage grid (solid fraction of WE, glacierized fraction of cell) in "},
        {&glacierLiquidGrid,
         "name of the snow storage grid (liquid fraction of WE, glacierized fraction of cell) for ",
         "write code for snow storage grid (liquid fraction of WE, glacierized fraction of cell) in "},
        {&glacierTotalGrid, "name of the snow storage grid (total on glacierized fraction of cell) for ",
         "write code for snow storage grid (total on glacierized fraction of cell) in "},
        {&snowMeltOnGlacierGrid,
         "name of the snow snow melt grid (incl. rain, total on glacierized fraction of cell) for ",
         "write code for snow melt grid (incl. rain, total on glacierized fraction of cell) in "},
        {&surfTempOnGlacierGrid,
         "name of the snow surface temperature grid (incl. rain, total on glacierized fraction of cell) for ",
         "write code for snow surface temperature  (incl. rain, total on glacierized fraction of cell) in "},
        {&snowTempOnGlacierGrid,
         "name of the snow temperature grid (incl. rain, total on glacierized fraction of cell) for ",
         "write code for snow temperature grid (incl. rain, total on glacierized fraction of cell) in "},
        {&snowEvaporationOnGlacierGrid,
         "name of the snow evaporation grid (incl. rain, total on glacierized fraction of cell) for ",
         "write code for snow evaporation grid (incl. rain, total on glacierized fraction of cell) in "},
    };
    for (auto& g : grids) {
        *g.item = items.grid(g.name, g.code);
    }
    // The two numbers are scanned into local variables first, so a line that yields only one of
    // them leaves the settings untouched until the branch below sets both.
    double maxPack = 0.0, relSize = 0.0;
    // Empties the line so that no text of an earlier read is left in it. The attempt uses up a
    // line even if that line does not hold the two numbers, which is harmless because nothing of
    // this section is read after it.
    line.clear();
    if (readLine(controlFile, line) && std::sscanf(line.c_str(), "%lf%lf", &maxPack, &relSize) == 2) {
        maxSnowPackToCreateGlacier = maxPack;
        relSizeNewGlacier = relSize;
        // The dynamic glaciers read the section's longest form, and only
        // with this optional line the reader stands inside it still.
        requireSectionEnd(*this, controlFile, "[ice_firn]");
    } else {
        // Both defaults are set together, also when only one of the two numbers was readable, so
        // the pair is either wholly from the file or wholly the default.
        maxSnowPackToCreateGlacier = 1000.0;
        relSizeNewGlacier = 0.25;
        *diag << "WARNING: \n------------- warning: -------------\n"
                 "Could not read the two optional parameters maxSnowPackToCreateGlacier (double),\n"
                 "and relSizeNewGlacier (double) for dynamic glacier modelling that will be used for creating new "
                 "glaciers\n"
                 "Setting default values of 1000 and 0.25, i.e. 1000 mm SWE will rmain on a cell that is partly "
                 "glacierized already, the rest is put into the glacier.\n"
                 "For cells with no existing glacier, the amount > 1000 will be used to create a glacier that "
                 "encompasses 25% of the cell"
              << "[end-entry]";
    }
}

// Reads the section first, because everything after it depends on its contents: the statistics
// need the file names and codes, the seasonal factors the radiation limits, and the shares the
// glacier grid. The subbasin list must exist before this is called, since its count sizes all
// vectors here.
void schneemodellklasse::setUpGlaciers() {
    controlFile = std::fopen(controlFileName, "r");
    if (!controlFile) fatalError(diag, std::string("FATAL: error opening ") + controlFileName, ErrorCode::FileOpen);
    readSectionOrClose(
        [&] {
            findSection("[ice_firn]", true);
            readGlacierSection();
        },
        [] {});
    closeControlFile("FATAL: cannot close ");

    // Statistics over the subbasins, then the snow without glaciers over the zones.
    StatisticItem* bySubbasin[4] = {&firnMeltStat, &iceMeltStat, &snowOnIceStat, &glacierTotalStat};
    const char* titles[4] = {"glacier_melt_from_firn_areas__", "glacier_melt_from_ice_areas__",
                             "snow_melt_from_ice_areas__", "glacier_melt_total(firn+ice)__"};
    for (int k = 0; k < 4; ++k) createSubbasinStatistic(*bySubbasin[k], titles[k], 5);
    createStatistic(snowNoGlacierStat, "snow_storage_in_mm_WITHOUT_GLACIERS_", 3);

    const size_t n = static_cast<size_t>(subbasinCount) + 1;
    aSnowMean.assign(n, 0.0);
    aSnowAmplitude.assign(n, 0.0);
    aIceMean.assign(n, 0.0);
    aIceAmplitude.assign(n, 0.0);
    aSnowDay.assign(n, 0.0);
    aIceDay.assign(n, 0.0);
    // Turns the limits into a mean and an amplitude for snowpoint::seasonalFactor. Limits of
    // 0.0002 and 0.0006 give an amplitude of 0.0002 and a mean of 0.0004. The loop starts at 1, so
    // entry 0 stays 0.
    for (size_t p = 1; p < n; ++p) {
        aSnowAmplitude[p] = (Asnow_max[p] - Asnow_min[p]) / 2.0;
        aSnowMean[p] = Asnow_min[p] + aSnowAmplitude[p];
        aIceAmplitude[p] = (Aice_max[p] - Aice_min[p]) / 2.0;
        aIceMean[p] = Aice_min[p] + aIceAmplitude[p];
    }
    // The grid "global_radiation" is preferred where it exists. Only without it is "Ieff_max"
    // looked up, and then as a required grid, so a method with radiation does not go on without
    // either of them.
    if (glaciermelt::usesRadiation(glacierMethod)) {
        glacierRadiation = optionalGrid("global_radiation");
        if (!glacierRadiation) glacierRadiation = requiredGrid("Ieff_max");
    }
    computeGlacierShares();
    if (isDynamicGlacier()) {
        createSubbasinStatistic(firnStat, "WE_in_firn_[mm_per_subbasin]", 4);
        createSubbasinStatistic(massBalanceStat, "glacier_mass_balance_[mm_per_subbasin]", 5);
        createSubbasinStatistic(massBalanceGlacierStat, "glacier_mass_balance_[mm_GlacierPartOfSubbasin]", 5);
        createSubbasinStatistic(glacierStoresStat, "WE_in_snow_and_firn_[mm_per_subbasin]", 5);
        createSubbasinStatistic(iceGainStat, "firn_turned_into_ice_[mm_per_subbasin]", 5);
        createStatistic(outflowNoGlacierStat, "snow_melt_WITHOUT_GLACIERS_", 5);
        // One flat array with room for row and column 0, so that a cell can be addressed by its
        // row and column numbers, which count from 1, without shifting them.
        firnTurnedIntoIce.assign(static_cast<size_t>(geometry.nrows + 1) * static_cast<size_t>(geometry.ncols + 1),
                                 0.0);
    }
}

void schneemodellklasse::createSubbasinStatistic(StatisticItem& item, const char* title, int decimals) {
    // Each statistic gets its own copy of the subbasin records, entry 0 included, because the
    // values of a step are written into them. Sharing one table would mix the sums of different
    // statistics.
    item.records = new ZoneRecord[static_cast<size_t>(subbasinCount) + 1];
    for (int k = 0; k <= subbasinCount; ++k) item.records[k] = subbasinTable ? subbasinTable[k] : ZoneRecord();
    std::vector<char>& name = item.nameBuffer;
    name.assign(item.fileName.begin(), item.fileName.end());
    // The added zeros end the name as a C string and leave room for a directory to be put in front
    // in place. The buffer must not be resized after the next call, as that could move the text
    // the statistic points to.
    name.resize(name.size() + TEXT_BUFFER, '\0');
    item.statistic = makeZoneStatistic(*this, statisticRegistry, registryCapacity, &item.records, subbasinCount,
                                       item.code, decimals, name.data(), title);
}

void schneemodellklasse::computeGlacierShares() {
    const size_t n = static_cast<size_t>(subbasinCount) + 1;
    glacierShares.assign(n, GlacierSubbasinShare());
    if (rank == 0) {
        const double nodata = geometry.nodata;
        for (int r = 1; r <= geometry.nrows; ++r)
            for (int c = columnRanges[r].first; c <= columnRanges[r].last; ++c) {
                if (!(subbasinGrid[r][c] > nodata)) continue;
                const int code = static_cast<int>(subbasinGrid[r][c]);
                if (code < 0 || code > largestSubbasinCode) continue;
                // A code without a subbasin has index 0, so its cells are collected in entry 0,
                // which the routing loop leaves out as it starts at 1.
                GlacierSubbasinShare& s = glacierShares[static_cast<size_t>(subbasinIndex[code])];
                // Limits the share to 0 to 1, so a negative nodata value counts as no ice and the
                // two sums together grow by exactly one per cell.
                const double g = std::min(1.0, std::max(0.0, glacierGrid[r][c]));
                if (g > 0.0) s.hasGlacier = 1;
                s.glacierized += g;
                s.other += 1.0 - g;
            }
    }
    broadcastGlacierShares();
    // The subbasins' weight and area sums do not change while the
    // glaciers keep their extent.
    std::vector<double> sums = sumBySubbasin(2, [&](int r, int c, double* v) {
        // The first value counts cells and the second adds their relative areas. Without an area
        // grid, or where it holds nodata, a cell counts as 1.0, the same rule as in
        // sumGlacierMelt; the two must agree, because the melt sums are later divided by this
        // area.
        v[0] = 1.0;
        v[1] = relCellArea && relCellArea[r] && relCellArea[r][c] > geometry.nodata ? relCellArea[r][c] : 1.0;
        return true;
    });
    glacierWeightSum.assign(n, 0.0);
    glacierAreaSum.assign(n, 0.0);
    for (size_t p = 0; p < n; ++p) {
        glacierWeightSum[p] = sums[2 * p];
        glacierAreaSum[p] = sums[2 * p + 1];
    }
}

// A collective call: either all instances reach it or none. Each must already have sized
// glacierShares to subbasinCount + 1, which computeGlacierShares does before the summing on
// instance 0.
void schneemodellklasse::broadcastGlacierShares() {
    if (!mpiRunning() || size <= 1) return;
    MPI_Barrier(MPI_COMM_WORLD);
    int lengths[3] = {1, 1, 1};
    // These are the byte offsets of the members of GlacierSubbasinShare: the flag at 0, seven
    // bytes of padding, then the doubles at 8 and 16. The assertion checks only the total of 24
    // bytes, so a reordering of the members has to be carried over here by hand.
    MPI_Aint offsets[3] = {0, 8, 16};
    MPI_Datatype types[3] = {MPI_UNSIGNED_CHAR, MPI_DOUBLE, MPI_DOUBLE};
    static_assert(sizeof(GlacierSubbasinShare) == 24, "share record layout");
    MPI_Datatype record;
    MPI_Type_create_struct(3, lengths, offsets, types, &record);
    MPI_Type_commit(&record);
    MPI_Bcast(glacierShares.data(), subbasinCount + 1, record, 0, MPI_COMM_WORLD);
    MPI_Type_free(&record);
}

// Melt fluxes are registered on the instance's own rows, stores on the state rows, which on
// instance 0 span the whole grid for dynamic glaciers. The dynamic branch registers its own set of
// stores and returns before the static ones.
void schneemodellklasse::registerGlacierGrids() {
    const int own0 = geometry.rowFrom, own1 = geometry.rowTo;
    registerGridItem(firnMelt, "melt_from_firn", firnMeltGrid, own0, own1, 0.0, false);
    registerGridItem(iceMelt, "melt_from_ice", iceMeltGrid, own0, own1, 0.0, false);
    if (isDynamicGlacier()) {
        registerDynamicGlacierGrids();
        return;
    }
    // The glacier path keeps the snow of the glacierized part of a cell
    // apart from the rest of the cell for every glacier method. A static
    // glacier's control section names no grids for it: that snow is written
    // and read beside the cell's own snow storages, under their names with
    // "_onGlacier" before the extension and with their write codes.
    registerStaticGlacierSnow(glacierSolid, "SolidSnowStorage_onGlacier", solidGrid);
    registerStaticGlacierSnow(glacierLiquid, "LiquidSnowStorage_onGlacier", liquidGrid);
    registerStaticGlacierSnow(glacierTotal, "TotalSnowStorage_onGlacier", totalGrid);
    const GridItem none{"", 0};
    const GridItem old{"GlacierizedCellsOld", 0};
    registerGridItem(glacierizedOld, "GlacierizedCellsOld", old, stateRowFrom, stateRowTo, 0.0, false);
    // Cells that hold nodata after the registration keep it; all others take the present share, so
    // at the start the old extent equals the current one.
    for (int r = stateRowFrom; r <= stateRowTo; ++r)
        for (int c = 1; c <= geometry.ncols; ++c)
            if (glacierizedOld.data[r][c] != geometry.nodata) glacierizedOld.data[r][c] = glacierGrid[r][c];
    registerGridItem(snowMeltOnGlacier, "SnowMelt_onGlacier", none, own0, own1, 0.0, false);
}

void schneemodellklasse::registerStaticGlacierSnow(OwnedGrid& grid, const char* name, const GridItem& cellItem) {
    const GridItem item{onGlacierFileName(cellItem.fileName), cellItem.writeCode};
    if (readgrid == 1) {
        // The name is copied into a larger buffer because prependPath works in place. The full
        // path serves only to find out whether the file exists and for the message; readStateGrid
        // is given the item with the plain name.
        std::string path = item.fileName;
        std::vector<char> full(TEXT_BUFFER + path.size() + 1, '\0');
        std::copy(path.begin(), path.end(), full.begin());
        prependPath(inputDir, full.data());
        if (FILE* f = std::fopen(full.data(), "rb")) {
            std::fclose(f);
            readStateGrid(grid, name, item, 0.0, true, wholeGridFlag, stateRowFrom, stateRowTo);
            return;
        }
        // A state written before the glacier's snow was kept: it starts
        // without snow, as such a restart always did.
        *diag << "INFO: (snow model) no grid " << full.data() << " of the snow on the static glaciers; it starts at 0"
              << "[end-entry]";
    }
    registerGridItem(grid, name, item, stateRowFrom, stateRowTo, 0.0, false);
}

// Chooses one of three sources for a grid: its file, a grid of that name already in the table, or
// a new grid filled with 0. The table is searched for temperatures only, and these are read on the
// instance's own rows with 273.16 as the fill value, while the other stores are read on the rows
// passed in.
void schneemodellklasse::registerOrReadGlacierGrid(OwnedGrid& grid, const char* name, const GridItem& item,
                                                   int rowFrom, int rowTo, bool read, bool temperature) {
    if (temperature) {
        if (read) {
            readStateGrid(grid, name, item, 273.16, false, false, geometry.rowFrom, geometry.rowTo);
            return;
        }
        if (const int i = findGrid(name, true)) {
            borrowGrid(*this, grid, i);
            return;
        }
    } else if (read) {
        readStateGrid(grid, name, item, 0.0, true, wholeGridFlag, rowFrom, rowTo);
        return;
    }
    registerGridItem(grid, name, item, rowFrom, rowTo, 0.0, false);
}

// Sets up the firn levels and their sum. Level 0 of each cell holds the sum and levels 1 to
// firn_levels the firn itself; firnSum mirrors level 0 as a plain grid. When read from a file, the
// stack decides firn_levels, so code that depends on the count has to run after this.
void schneemodellklasse::setUpFirnStack(bool read) {
    const double nodata = geometry.nodata;
    const int from = stateRowFrom, to = stateRowTo;
    if (read) {
        firn_levels = readStack(firnStackGrid.fileName.c_str(), &firnStack, wholeGridFlag ? 1 : 0);
        if (firn_levels < 1)
            fatalError(diag,
                       "FATAL: \n------------- Fatal Error: -------------\nthe firn stack " + firnStackGrid.fileName +
                           " holds no firn level; firn_levels must be 1 or more for dynamic glacier modelling",
                       ErrorCode::SnowSettings);
    } else {
        firnStack = alloc3DMatrix(from, to, 1, geometry.ncols, firn_levels, geometry.nrows);
    }
    allocateOwnedGrid(*this, firnSum, from, to);
    firnSum.stack = firnStack;
    // The loop includes column 0, which is no cell of the grid, and gives it nodata so that it
    // does not hold an undefined value.
    for (int r = from; r <= to; ++r)
        for (int c = 0; c <= geometry.ncols; ++c) {
            double* levels = firnStack[r][c];
            if (read) {
                firnSum.data[r][c] = c >= 1 ? levels[0] : nodata;
                continue;
            }
            const double g = c >= 1 ? glacierGrid[r][c] : nodata;
            const int code = c >= 1 && subbasinGrid[r][c] > nodata ? static_cast<int>(subbasinGrid[r][c]) : -1;
            // Position 0 stands for a cell outside the subbasins. Such a cell has no firn_base or
            // deltafirnper100m of its own, so it gets nodata on all levels, as does a cell without
            // ice.
            const size_t p = code >= 0 && code <= largestSubbasinCode ? static_cast<size_t>(subbasinIndex[code]) : 0;
            if (c < 1 || p == 0 || !(g > 0.0)) {
                for (int l = 0; l <= firn_levels; ++l) levels[l] = nodata;
                firnSum.data[r][c] = nodata;
                continue;
            }
            firnstack::fillInitial(levels, firn_levels, elevation[r][c], firn_base[p], deltafirnper100m[p]);
            firnSum.data[r][c] = levels[0];
        }
    registerAllocatedGrid(*this, firnSum, claimGridEntry(*this, 1, TABLE_FULL), firnStackGrid.fileName,
                          "firn_WE_stack", firnStackGrid.writeCode, firn_levels);
}

// Dynamic glaciers keep their state on the state rows (all rows on
// instance 0), read from files or started empty.
void schneemodellklasse::registerDynamicGlacierGrids() {
    const int own0 = geometry.rowFrom, own1 = geometry.rowTo;
    const int from = stateRowFrom, to = stateRowTo;
    const bool read = glacierReadSwitch == 1;
    setUpFirnStack(read);
    registerOrReadGlacierGrid(massBalance, "GlacierMassBalance", massBalanceGrid, from, to, read, false);
    registerOrReadGlacierGrid(oldMassBalance, "OldGlacierMassBalance", oldMassBalanceGrid, from, to, read, false);
    // Makes the two balance grids cover the same cells after reading. Where just one of them has a
    // value the other takes it over: nodata beside -350 gives -350 in both. Cells with nodata in
    // both stay as they are.
    if (read)
        for (int r = from; r <= to; ++r)
            for (int c = 1; c <= geometry.ncols; ++c) {
                double& b = massBalance.data[r][c];
                double& o = oldMassBalance.data[r][c];
                if (b == geometry.nodata && o != geometry.nodata) b = o;
                else if (o == geometry.nodata && b != geometry.nodata) o = b;
            }
    registerOrReadGlacierGrid(glacierSolid, "SolidSnowStorage_onGlacier", glacierSolidGrid, from, to, read, false);
    registerOrReadGlacierGrid(glacierLiquid, "LiquidSnowStorage_onGlacier", glacierLiquidGrid, from, to, read, false);
    registerOrReadGlacierGrid(glacierTotal, "TotalSnowStorage_onGlacier", glacierTotalGrid, from, to, read, false);
    // Surface temperature, snow temperature and energy balance on the glacier exist only for the
    // energy balance methods. With other methods these grids have no data, so code that uses them
    // must test the method first.
    if (snowpoint::isEnergyBalanceMethod(method)) {
        registerOrReadGlacierGrid(surfTempOnGlacier, "surftemp_onGlacier", surfTempOnGlacierGrid, from, to, read,
                                  true);
        registerOrReadGlacierGrid(snowTempOnGlacier, "snowtemp_onGlacier", snowTempOnGlacierGrid, from, to, read,
                                  true);
        if (const int i = findGrid("EnergyBalance_onGlacier", true)) {
            borrowGrid(*this, energyBalanceOnGlacier, i);
        } else {
            const GridItem item{"EnergyBalance_onGlacier", 0};
            registerGridItem(energyBalanceOnGlacier, "EnergyBalance_onGlacier", item, from, to, 0.0, false);
        }
    }
    const GridItem old{"GlacierizedCellsOld", 0};
    registerGridItem(glacierizedOld, "GlacierizedCellsOld", old, from, to, 0.0, false);
    const GridItem codesOld{"GlacierCodesOld", 0};
    registerGridItem(glacierCodesOld, "GlacierCodesOld", codesOld, from, to, 0.0, false);
    // Shares and codes are copied together so that the old extent and the old glacier numbers
    // describe the same state when the run starts.
    for (int r = from; r <= to; ++r)
        for (int c = 1; c <= geometry.ncols; ++c) {
            if (glacierizedOld.data[r][c] != geometry.nodata) glacierizedOld.data[r][c] = glacierGrid[r][c];
            if (glacierCodesOld.data[r][c] != geometry.nodata) glacierCodesOld.data[r][c] = glacierCodes[r][c];
        }
    registerGridItem(snowMeltOnGlacier, "SnowMelt_onGlacier", snowMeltOnGlacierGrid, own0, own1, 0.0, false);
    registerGridItem(snowEvaporationOnGlacier, "SnowEvaporation_onGlacier", snowEvaporationOnGlacierGrid, own0, own1,
                     0.0, false);
    // Only instance 0 has the state of all rows, and the list covers whole glaciers, which may
    // cross the row ranges of several instances. It comes last, when the grids above are in place.
    if (rank == 0) buildStartGlacierList();
}

// Nodata is returned as 0, so a caller can ask for a positive firn sum without testing for nodata,
// as sumGlacierMelt does to tell snow on firn from snow on ice.
double schneemodellklasse::firnSumAt(int r, int c) const {
    if (!isDynamicGlacier() || !firnSum.data) return 0.0;
    const double f = firnSum.data[r][c];
    return f == geometry.nodata ? 0.0 : f;
}

// Takes the subbasin's position, not its code. The range test also covers the time before
// setUpGlaciers has sized the vectors if no glacier method is set; the answer is then 0.
double schneemodellklasse::getSeasonalIceRadiationFactor(int s, int day, int month) {
    if (!glacierGridsExist() || s < 1 || s > subbasinCount) return 0.0;
    return snowpoint::seasonalFactor(aIceMean[static_cast<size_t>(s)], aIceAmplitude[static_cast<size_t>(s)], day,
                                     month);
}
double schneemodellklasse::getSeasonalSnowRadiationFactor(int s, int day, int month) {
    if (!glacierGridsExist() || s < 1 || s > subbasinCount) return 0.0;
    return snowpoint::seasonalFactor(aSnowMean[static_cast<size_t>(s)], aSnowAmplitude[static_cast<size_t>(s)], day,
                                     month);
}

// Per-subbasin sums of `count` values per cell over the own cells of every
// instance, independent of how the rows are split: instance 0 receives the
// cells' values, adds each row in column order and the rows in row order,
// and every instance gets the sums. `values` fills v and returns false for
// a cell that adds nothing.
template <typename Values>
std::vector<double> schneemodellklasse::sumBySubbasin(int count, Values&& values) {
    // All instances must call this together and with the same count, because it gathers and
    // broadcasts. Each own cell that counts becomes one record of row, column, subbasin position
    // and the values, so for three values a record is six numbers wide.
    const OwnCells cells = ownCellsOf(*this, subbasinGrid);
    const int width = 3 + count;
    // The buffer is a member so that its memory is kept from step to step. The values function
    // must therefore not call sumBySubbasin itself, as that would clear the records collected so
    // far.
    std::vector<double>& mine = glacierCellScratch;
    mine.clear();
    std::vector<double> v(static_cast<size_t>(count));
    forEachOwnCellInOrder(cells, [&](int r, int c) {
        const int code = static_cast<int>(subbasinGrid[r][c]);
        if (code < 0 || code > largestSubbasinCode || subbasinIndex[code] == 0) return;
        if (!values(r, c, v.data())) return;
        mine.push_back(r);
        mine.push_back(c);
        mine.push_back(subbasinIndex[code]);
        mine.insert(mine.end(), v.begin(), v.end());
    });
    const size_t n = static_cast<size_t>(subbasinCount) + 1;
    std::vector<double> sums(n * static_cast<size_t>(count), 0.0);
    std::vector<double> all;
    const bool several = mpiRunning() && size > 1;
    if (several) {
        int length = static_cast<int>(mine.size());
        std::vector<int> lengths(static_cast<size_t>(size)), starts(static_cast<size_t>(size));
        MPI_Gather(&length, 1, MPI_INT, lengths.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
        size_t total = 0;
        // The starts are running totals of the lengths. Lengths of 12, 0 and 18 give starts 0, 12
        // and 12 and a total of 30; an instance without any cell is thus allowed. On the other
        // instances the total stays 0, since only instance 0 receives.
        if (rank == 0)
            for (int i = 0; i < size; ++i) {
                starts[static_cast<size_t>(i)] = static_cast<int>(total);
                total += static_cast<size_t>(lengths[static_cast<size_t>(i)]);
            }
        all.resize(total);
        MPI_Gatherv(mine.data(), length, MPI_DOUBLE, all.data(), lengths.data(), starts.data(), MPI_DOUBLE, 0,
                    MPI_COMM_WORLD);
    }
    // Adding doubles in another order can change the last digits. Summing subtotals made by each
    // instance would therefore let the result depend on the number of instances; here one instance
    // adds all cells in a fixed order.
    if (rank == 0) {
        const std::vector<double>& data = several ? all : mine;
        const size_t cellsCount = data.size() / static_cast<size_t>(width);
        std::vector<size_t> order(cellsCount);
        for (size_t i = 0; i < cellsCount; ++i) order[i] = i;
        // One instance's cells come in row-major order already; several
        // instances' cells of a shared row interleave by column.
        if (several)
            std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                const double* x = &data[a * width];
                const double* y = &data[b * width];
                return x[0] != y[0] ? x[0] < y[0] : x[1] < y[1];
            });
        // Holds the sums of the current row only. The touched list names the positions that occur
        // in it, so closing a row adds and resets just those instead of all subbasins.
        std::vector<double> partial(n * static_cast<size_t>(count), 0.0);
        std::vector<size_t> touched;
        auto closeRow = [&]() {
            for (size_t p : touched)
                for (int k = 0; k < count; ++k) {
                    sums[p * count + k] += partial[p * count + k];
                    partial[p * count + k] = 0.0;
                }
            touched.clear();
        };
        // No cell has row -1, so the first record always opens a new row; closing the row before
        // it does nothing, as no position has been touched yet.
        double row = -1.0;
        for (size_t i : order) {
            const double* x = &data[i * width];
            if (x[0] != row) {
                closeRow();
                row = x[0];
            }
            const size_t p = static_cast<size_t>(x[2]);
            if (std::find(touched.begin(), touched.end(), p) == touched.end()) touched.push_back(p);
            for (int k = 0; k < count; ++k) partial[p * count + k] += x[3 + k];
        }
        // Inside the loop a row is closed only when the next one begins, so the last row would be
        // missing from the sums without this call.
        closeRow();
    }
    // Until here the other instances hold only zeros. They need the sums as well, since each
    // instance carries the linear storages on by itself.
    if (several) MPI_Bcast(sums.data(), static_cast<int>(sums.size()), MPI_DOUBLE, 0, MPI_COMM_WORLD);
    return sums;
}

// Collects the step's melt per subbasin, still as sums; routeGlacierMelt divides them by the area.
// Cells without ice are left out of these sums but not out of the area, so the quotient is a mean
// over the whole subbasin.
void schneemodellklasse::sumGlacierMelt() {
    std::vector<double> sums = sumBySubbasin(3, [&](int r, int c, double* v) {
        const double g = std::min(1.0, std::max(0.0, glacierGrid[r][c]));
        if (!(g > 0.0)) return false;
        const double a =
            relCellArea && relCellArea[r] && relCellArea[r][c] > geometry.nodata ? relCellArea[r][c] : 1.0;
        // The glacier's snow melt joins the firn melt where the cell has
        // firn (static glaciers carry none), else it is snow on ice.
        const double onFirn = firnSumAt(r, c) > 0.0 ? 1.0 : 0.0;
        // The melt applies to the glacierized part, so it is weighted by share and area. With
        // share 0.5, area 1, ice melt 4, firn melt 2 and snow melt 6, a cell with firn adds 2, 4
        // and 0; the same cell without firn adds 2, 1 and 3. The total of 6 is the same in both
        // cases.
        v[0] = iceMelt.data[r][c] * a * g;
        v[1] = (onFirn * snowMeltOnGlacier.data[r][c] + firnMelt.data[r][c]) * a * g;
        v[2] = (1.0 - onFirn) * snowMeltOnGlacier.data[r][c] * a * g;
        return true;
    });
    const size_t n = static_cast<size_t>(subbasinCount) + 1;
    glacierIceSum.assign(n, 0.0);
    glacierFirnSum.assign(n, 0.0);
    glacierSnowSum.assign(n, 0.0);
    for (size_t p = 0; p < n; ++p) {
        glacierIceSum[p] = sums[3 * p];
        glacierFirnSum[p] = sums[3 * p + 1];
        glacierSnowSum[p] = sums[3 * p + 2];
    }
}

// Runs the step's melt of ice, firn and snow through one linear storage each per subbasin. Call it
// once per step and on all instances: the outflows are overwritten with their new values, so a
// second call would advance them twice, and both the summing and the statistics need all
// instances.
void schneemodellklasse::routeGlacierMelt(int year, int month, int day, int hour, int minute) {
    sumGlacierMelt();
    // The time step is kept in minutes, while the storages are given hours: 30 minutes are passed
    // as 0.5.
    const double hours = timeInterval / 60.0;
    ZoneRecord* totalRecords = glacierTotalStat.records;
    for (int q = 1; q <= subbasinCount; ++q) {
        const size_t p = static_cast<size_t>(q);
        const GlacierSubbasinShare& s = glacierShares[p];
        const double area = glacierAreaSum[p];
        double value = 0.0;
        if (s.hasGlacier) {
            // The glacierized part of the subbasin by cell count, between 0 and 1: 1.25
            // glacierized and 0.75 other give 0.625. A subbasin without counted cells gives 0
            // instead of a division by zero.
            const double G = s.glacierized + s.other > 0.0 ? s.glacierized / (s.glacierized + s.other) : 0.0;
            const double mIce = area > 0.0 ? glacierIceSum[p] / area : 0.0;
            const double mFirn = area > 0.0 ? glacierFirnSum[p] / area : 0.0;
            const double mSnow = area > 0.0 ? glacierSnowSum[p] / area : 0.0;
            // The last outflow is the storage's whole memory and starts from the initial value in
            // the section. As the sums and shares were broadcast, all instances compute the same
            // new value, and no exchange is needed here.
            Qice_els[p] = linearstorage::outflow(Qice_els[p], mIce, G, kice_els[p], hours);
            Qfirn_els[p] = linearstorage::outflow(Qfirn_els[p], mFirn, G, kfirn_els[p], hours);
            Qsnow_els[p] = linearstorage::outflow(Qsnow_els[p], mSnow, G, ksnow_els[p], hours);
            // Scaled by the number of cells to form a sum like those of the other zone records.
            // The runoff handed on below is divided by the area sum again, so with relative areas
            // of 1 it equals the combined outflow times the glacierized part.
            value = (Qice_els[p] + Qfirn_els[p] + Qsnow_els[p]) * G * glacierWeightSum[p];
            if (totalRunoff && *totalRunoff && rank == 0) (*totalRunoff)[0][q] = area > 0.0 ? value / area : 0.0;
        }
        // Written for subbasins without a glacier too, with the value 0, so their records do not
        // keep the numbers of an earlier step.
        if (rank == 0 && totalRecords) {
            totalRecords[q].count = value;
            totalRecords[q].weightSum = glacierWeightSum[p];
            totalRecords[q].weighted = area;
        }
    }
    // Stands outside the test for instance 0, so each instance that has the statistic takes part
    // in the call.
    if (glacierTotalStat.statistic)
        glacierTotalStat.statistic->reduceZoneStatistics(year, month, day, hour, minute, 0);
}
