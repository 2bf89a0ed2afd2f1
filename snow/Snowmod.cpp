/*
 * Sets up the snow model of a gridded simulation, couples it to other modules and takes it down
 * again. Construction reads the control file section first, because the method number found there
 * decides which statistics, input grids and state grids exist; the later steps rely on that number
 * and on the row span derived from it. Grids go through one shared grid table: a state grid
 * already listed there is borrowed, otherwise it is allocated or read and then registered. After
 * construction the link and set methods bring in the layered pack, lakes, runoff and tracers.
 * Release runs in the opposite sense: the state file is written while the grids still exist, then
 * statistics, records and grids go.
 */
#include "snow/Snowmod.h"

#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/ControlFileRules.h"
#include "base/ControlSections.h"
#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/platform.h"
#include "base/GridTable.h"
#include "config/MultilayerLanduseEntry.h"
#include "config/SnowLayerProperties.h"
#include "config/tracer_ini_class.h"
#include "framework/CellLoop.h"
#include "framework/GridNames.h"
#include "framework/submodelStandIn.h"
#include "snow/GlacierExtents.h"
#include "snow/SnowSlides.h"
#include "statistics/zonalstatistic.h"

namespace {

// The start-state switch of the section: a warm start that misses a grid
// names it.
constexpr char READGRID_LABEL[] = "readgrid forr storage grids for ";

// The stream keeps its default precision of six significant digits, so 1.2345678 appears in a
// message as 1.23457. A value just outside a bound can therefore print as the bound itself.
std::string withValue(const char* text, double value) {
    std::ostringstream s;
    s << text << value;
    return s.str();
}

}  // namespace

// The order of the steps is fixed by what they hand on. readSection supplies the method, the file
// names and the write codes; takeInputGrids must come before registerStateGrids, since
// createSlideGrids computes the deposition capacity from the slope grid fetched there. The
// registry pointer and its capacity are stored first because createStatistic passes them on.
schneemodellklasse::schneemodellklasse(int* errorCode, const SubmodelContext& context,
                                       StatisticRegistryEntry* registry, int capacity)
    : teilmodellklasse(context, "snow_model", true) {
    statisticRegistry = registry;
    registryCapacity = capacity;
    constructModule(errorCode, [&] {
        const bool reading = continueSection(!routingOnly);
        // The states span the instance's own rows by default. readSection widens this to the whole
        // grid on instance 0 for slide methods, so the default has to be in place before the
        // section is read.
        stateRowFrom = geometry.rowFrom;
        stateRowTo = geometry.rowTo;
        // Without a section to read, the construction ends here: no statistic and no grid of the
        // model is created, and state 0 is not set by this constructor.
        if (!reading) return;
        intervalMinutes = timeInterval;
        nodata = geometry.nodata;
        readSectionOrClose([&] {
            *diag << "file " << "Snowmod" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
            elevation = gridTable[2].data;
            rankZones(subbasinGrid, subbasinTable, subbasinIndex, subbasinCount, largestSubbasinCode);
            // A pointer that is already set is kept. findGrid gives 0 for a grid that is not in
            // the table, so the pointers stay unset when the regions are not given.
            if (!mpiRegions) {
                if (const int i = findGrid(gridname::MPI_REGIONS, true)) mpiRegions = gridTable[i].data;
                if (const int i = findGrid(gridname::MPI_HELPER, true)) mpiHelper = gridTable[i].data;
            }
            // Entry 1 of the multilayer table sets the number of land use layers, with 1 as the
            // lower limit. Layers count from 1, so the vector gets one slot more and slot 0 stays
            // null: 3 layers give 4 slots, of which 1 to 3 are filled in takeInputGrids.
            landuseLayerCount = multilayerTable ? multilayerTable[1].getLayerCount() : 1;
            if (landuseLayerCount < 1) landuseLayerCount = 1;
            landuseGrids.assign(static_cast<size_t>(landuseLayerCount) + 1, nullptr);
            readSection();
            closeControlFile("FATAL: cannot close ");
        }, [] {});
        // Needs the section's file names and codes, and the method, which decides on the energy
        // balance and slide tables.
        createStatistics();
        // Mean and half range of the radiation melt factor over the year. With RMFMIN = 1 and
        // RMFMAX = 3 the mean is 2 and the amplitude 1; getSeasonalMeltFactor passes this pair on
        // with the date.
        meltMean = (RMFMIN + RMFMAX) / 2.0;
        meltAmplitude = (RMFMAX - RMFMIN) / 2.0;
        takeInputGrids();
        registerStateGrids();
        if (T0 > T0R) {
            *diag << "ERROR: \n-----------------------------------------------------------------------\n"
                     "   T0R (threshold temperature rain/snow) < T0 (threshold temperature snow melt)  \n"
                     "   because these thresholds are contradicting each other, T0R was set to T0!                    \n"
                     "-----------------------------------------------------------------------"
                  << "[end-entry]";
            // The run continues with the raised threshold. With T0R = 0 and T0 = 1, T0R becomes 1,
            // so T0R is at least T0 from here on.
            T0R = T0;
        }
        setState(0);
        // In HRU mode both grids are mandatory. They are looked up only where the pointer is still
        // null, so one that was set earlier is kept.
        if (hruMode) {
            if (!masterHru) masterHru = requiredGrid(gridname::MASTER_HRU);
            if (!hruUnits) hruUnits = requiredGrid(gridname::HRU);
        }
    });
}

// ---------------------------------------------------------------- section

void schneemodellklasse::readMonthlyTable(double table[14], const char* label) {
    std::string line;
    bool newline = false;
    if (!readWholeLine(controlFile, line, TrailingCR::Drop, &newline)) controlFileError(label, moduleName);
    // The position is taken right after the line, so that a range error found further down can
    // still report where in the control file it lies.
    const long lineEnd = std::ftell(controlFile);
    double values[12];
    int count = 0;
    const char* p = line.c_str();
    // Numbers are taken until twelve are found or strtod cannot convert anything, which it shows
    // by leaving end at p. What follows the twelfth number on the line is not looked at.
    while (count < 12) {
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        if (end == p) break;
        values[count++] = v;
        p = end;
    }
    // A line without any number would leave the table unset; one with 2
    // to 11 numbers is a damaged table of twelve (the first would hold for
    // every month).
    if (count == 0 || (count > 1 && count < 12)) controlFileError(label, moduleName);
    // The values are checked before any is copied, so the table is never filled from a line with a
    // value out of range.
    for (int k = 0; k < count; ++k) {
        const std::string problem = controlValueRangeProblem(label, values[k]);
        if (!problem.empty())
            fatalError(diag,
                       "FATAL: error in control file" + controlFileLocation(controlFile, lineEnd) + ", " + label +
                           "; " + moduleName + ": " + problem + "!",
                       ErrorCode::MissingValue);
    }
    // Twelve values go to the months 1 to 12, and the ends wrap round: entry 0 repeats December
    // and entry 13 January. Code that interpolates between months can then use m - 1 and m + 1
    // without a special case at the turn of the year.
    if (count == 12) {
        for (int m = 1; m <= 12; ++m) table[m] = values[m - 1];
        table[0] = table[12];
        table[13] = table[1];
    } else {
        // A single number holds for the whole year, the two wrap entries included.
        for (int m = 0; m <= 13; ++m) table[m] = values[0];
    }
}

// The items are taken one after the other from the open control file, so the order of the calls is
// the order of the lines in the section. Moving a call would assign one item's line to another.
void schneemodellklasse::readSection() {
    SectionItemReader items(*this, ItemWords::Words);
    // The method is checked at once because the choices further on, such as the row span and the
    // energy balance items, depend on it.
    method = items.integer("method for ");
    // A method outside the list would accumulate snow for ever.
    if (method < 1 || method > 14) controlFileError("method for ", moduleName);
    transzone = items.number("transzone for ");
    T0R = items.number("T0R for ");
    T0 = items.number("T0 for ");
    CWH = items.number("CWH for ");
    CRFR = items.number("CRFR for ");
    readMonthlyTable(DDF, "DDF for ");
    readMonthlyTable(c0, "c0 for ");
    readMonthlyTable(c1, "c1 for ");
    z0 = items.number("z0 for ");
    RMFMIN = items.number("RMFMIN for ");
    RMFMAX = items.number("RMFMAX for ");
    // Each reading takes its value's line to its end.
    ALBsnow_min = items.number("ALBsnow_min for ");
    // Each albedo keeps the file position behind its own line. Both are checked after both
    // readings, and without the two positions an error in the minimum would be reported at the
    // line of the maximum.
    const long minEnd = std::ftell(controlFile);
    ALBsnow_max = items.number("ALBsnow_max for ");
    const long maxEnd = std::ftell(controlFile);
    // An albedo is a fraction of the light, a degree-day factor a melt per
    // degree: outside these ranges the cover would reflect more than it gets
    // or grow while it melts.
    const struct {
        const char* name;
        double value;
        long end;
    } albedos[] = {{"ALBsnow_min", ALBsnow_min, minEnd}, {"ALBsnow_max", ALBsnow_max, maxEnd}};
    // The test asks whether the value is inside the range and negates the answer, so a NaN, for
    // which every comparison is false, is refused as well.
    for (const auto& albedo : albedos)
        if (!(albedo.value >= 0.0 && albedo.value <= 1.0))
            fatalError(diag,
                       withValue(("FATAL: error in control file" + controlFileLocation(controlFile, albedo.end) +
                                  ", [" + moduleName + "]: " + albedo.name +
                                  " not within parameter bounds of [0...1]. Here: ")
                                     .c_str(),
                                 albedo.value),
                       ErrorCode::SnowSettings);
    // Months 1 to 12 are enough, since readMonthlyTable fills entries 0 and 13 with copies of
    // December and January. A table given as one number reports month 1 if it is out of range.
    for (int m = 1; m <= 12; ++m)
        if (!(DDF[m] >= 0.0 && DDF[m] <= 1e3))
            fatalError(diag,
                       withValue((std::string("FATAL: error in control file, [") + moduleName + "]: DDF of month " +
                                  std::to_string(m) + " not within parameter bounds of [0...1000]. Here: ")
                                     .c_str(),
                                 DDF[m]),
                       ErrorCode::SnowSettings);
    // One row stands for up to four items in file order: grid name, its write code and the
    // statistics name with its code. A null pointer marks a part the section does not have, as for
    // the albedo, which has a table but no grid entry here. The statistics of the total storage
    // belong to the row of the liquid storage grid, because that is where the section lists them.
    const SectionItemEntry outputs[] = {
        {&rainGrid, "Name of the rain-grid for ", "Writegrid of rain-grid for ", &rainStat,
         "Name of the rain statistics for "},
        {&snowGridItem, "Name of the snow grid for ", "Writegrid of the snow grid for ", &snowStat,
         "Name of the snow statistics for "},
        {&snowDaysGrid, "Name of the snowdays grid for ", "Writegrid of the snowdays grid for ", &snowDaysStat,
         "Name of the snowdays statistics for "},
        {&snowAgeGrid, "Name of the snow age grid for ", "Writegrid of the snow age grid for ", &snowAgeStat,
         "Name of the snow age statistics for "},
        {nullptr, "", "", &albedoStat, "name of the albedo statistics for "},
        {&outflowGrid, "Name of the snow outflow grid for ", "Writegrid of the snow outflow grid for ", &outflowStat,
         "Name of the snow outflow statistics for "},
        {&meltOnlyGrid, "Name of the snow melt only outflow grid for ",
         "Writegrid of the snow melt only outflow grid for ", &meltOnlyStat,
         "Name of the snow melt only outflow statistics for "},
        {&solidGrid, "Name of the snow storage grids for ", "Writegrid of the snow storage grids for ", nullptr, ""},
        {&liquidGrid, "Name of the liquid storage grids for ", "Writegrid of the liquid storage grids for ",
         &totalStat, "Name of the total snow storage statistics for "},
        {&totalGrid, "name of the total snow storage grid for ", "Writegrid of the total snow storage grid for ",
         nullptr, ""},
    };
    items.table(outputs);
    readgrid = items.integer(READGRID_LABEL);
    // The snow read back carries its tracer, as the pack of the run in one
    // go does.
    initialStateMode = readgrid;
    // Slides pass snow across the whole grid, so instance 0 holds the states for the rows 1 to
    // nrows while the other instances keep their own rows. This must be settled before
    // registerStateGrids, which allocates and reads by these limits.
    if (snowpoint::isSlideMethod(method) && rank == 0) {
        wholeGridFlag = true;
        stateRowFrom = 1;
        stateRowTo = geometry.nrows;
    }
    // From method 5 on the section has further lines. They include the slide and deposition
    // settings, so they are read even for a method that has no use for some of them.
    if (method >= 5) readEnergyBalanceItems();
}

void schneemodellklasse::readEnergyBalanceItems() {
    SectionItemReader items(*this, ItemWords::Words);
    std::string line;
    bool newline = false;
    const bool any = readWholeLine(controlFile, line, TrailingCR::Drop, &newline);
    // The line break counts towards the length, so a line needs at least three characters with it:
    // "a" plus the break makes 2 and stops the run, "ab" plus the break makes 3 and is taken. This
    // catches a blank line or the end of the file before the remaining items are read.
    if (!any || line.size() + (newline ? 1 : 0) < 3)
        fatalError(diag,
                   std::string("FATAL: cannot read additional parameters for snow model methods 5 to 11 from ") +
                       controlFileName,
                   404);
    {
        std::istringstream words(line);
        // The first word of the line is the file name; the rest of the line, such as a remark, is
        // dropped.
        words >> snowTempGrid.fileName;
    }
    // The snow temperature grid is read by hand because its name line also serves as the test
    // above that the additional lines exist. The other grids follow through the table.
    snowTempGrid.writeCode = items.integer("Writegrid of the snow pack temperature grid for ");
    snowTempStat = items.statistic("Name of the snow pack temperature statistics for ");
    const SectionItemEntry outputs[] = {
        {&surfTempGrid, "Name of the snow surface temperature grid for ",
         "Writegrid of the snow surface temperature grid for ", &surfTempStat,
         "Name of the snow surface temperature statistics for "},
        {&inputMassGrid, "Name of the input mass grid for ", "Writegrid of the input mass grid for ",
         &inputMassStat, "Name of the input mass statistics for "},
        {&mobileMassGrid, "Name of the mobile mass grid for ", "Writegrid of the mobile mass grid for ",
         &mobileMassStat, "Name of the mobile mass statistics for "},
        {&depositionGrid, "Name of the deposition grid for ", "Writegrid of the deposition grid for ",
         &depositionStat, "Name of the deposition statistics for "},
    };
    items.table(outputs);

    // From this slope on, in degrees, a cell keeps no sliding snow. createSlideGrids turns it and
    // the factor below into the capacity of each zone cell.
    maxDepositionSlope = items.number("maximum slope for deposition for ");
    if (!(maxDepositionSlope >= 0.0 && maxDepositionSlope <= 90.0))
        fatalError(diag, withValue("FATAL: maxDepositionSlope not within parameter bounds of [0...90] Here: ",
                                   maxDepositionSlope),
                   405);
    // The factor is the capacity in mm of a level cell. Zero is refused along with negative
    // values; there is no upper bound.
    maxDepositionFactor = items.number("maximum deposition factor for ");
    if (!(maxDepositionFactor > 0.0))
        fatalError(diag, withValue("FATAL: maxDepositionFactor not within parameter bounds of (0...inf). Here: ",
                                   maxDepositionFactor),
                   406);
    minSlideSlope = items.number("minimum slope for slides for ");
    if (!(minSlideSlope >= 0.0 && minSlideSlope <= 90.0))
        fatalError(diag,
                   withValue("FATAL: minSlideSlope not within parameter bounds of [0...90]. Here: ", minSlideSlope),
                   407);
    // The fraction of a steep cell's snow that is released. It may be 1, which releases the whole
    // cover, but not 0.
    slideMassFrac = items.number("slide mass fraction for ");
    if (!(slideMassFrac > 0.0 && slideMassFrac <= 1.0))
        fatalError(diag,
                   withValue("FATAL: slideMassFrac not within parameter bounds of (0...1.0]. Here: ", slideMassFrac),
                   408);
    // Both long wave corrections are multipliers that must be above 0 and at most 3; 1 leaves the
    // radiation as it is.
    LWINcorr = items.number("incoming long wave radiation correction factor for ");
    if (!(LWINcorr > 0.0 && LWINcorr <= 3.0))
        fatalError(diag,
                   withValue("FATAL: incoming long wave radiation correction factor LWINcorr not within parameter "
                             "bounds of (0...3.0]. Here: ",
                             LWINcorr),
                   408);
    LWOUTcorr = items.number("outgoing long wave radiation correction factor for ");
    if (!(LWOUTcorr > 0.0 && LWOUTcorr <= 3.0))
        fatalError(diag,
                   withValue("FATAL: outgoing long wave radiation correction factor LWOUTcorr not within parameter "
                             "bounds of (0...3.0]. Here: ",
                             LWOUTcorr),
                   408);
    readOptionalScaling();
}

// Must stay the last reading of the section, because it consumes a line that may already belong to
// the next one. That does no harm to later readers: they reopen the control file or search for
// their section by name.
void schneemodellklasse::readOptionalScaling() {
    // The value is optional and has no label: take it only when the next
    // line starts with a number, so a following section line is never read
    // as data.
    std::string line;
    bool newline = false;
    bool found = false;
    if (readWholeLine(controlFile, line, TrailingCR::Drop, &newline)) {
        const char* p = line.c_str();
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        // strtod moves end only if it converted something. A line "1.2 scaling" gives 1.2, while a
        // header starting with a bracket gives no number and leaves the default to be set below.
        if (end != p) {
            EnBalScaling = v;
            found = true;
        }
    }
    // Only the energy-balance methods read the section's longest form (a
    // degree-day section may keep their lines); without the value the line
    // read may be the next header already.
    if (found) requireSectionEnd(*this, controlFile, "[snow_model]");
    if (!found) {
        // A factor of 1 leaves the energy balance unscaled, so a section without the value still
        // gives a defined melt.
        EnBalScaling = 1.0;
        *diag << "WARNING: \n------------- warning: -------------\n"
                 "Could not read the optional parameter EnBalScaling (double),\n"
                 "for snow melt methods with energy baöance that will be used for scaling the energy balance "
                 "(i.e. affect melt rates)\n"
                 "Setting default values of 1.0"
              << "[end-entry]";
    }
}

// Does nothing when no file is open.
void schneemodellklasse::closeControlFile(const char* prefix) {
    FILE* f = controlFile;
    // The member is cleared before the close. If fclose fails and fatalError leaves by an
    // exception, a handler that closes the control file finds no handle and cannot close the same
    // file twice.
    controlFile = nullptr;
    if (f && std::fclose(f) != 0) fatalError(diag, std::string(prefix) + controlFileName, ErrorCode::FileClose);
}

// ---------------------------------------------------------------- statistics

void schneemodellklasse::createStatistic(StatisticItem& item, const char* title, int decimals) {
    // The item owns this array, and releaseAll frees it with delete[]. Zones count from 1 up to
    // zoneCount, hence the extra record at index 0.
    item.records = new ZoneRecord[static_cast<size_t>(zoneCount) + 1];
    for (int k = 0; k <= zoneCount; ++k) {
        item.records[k] = ZoneRecord();
        // Code, area fraction and weight come from the common zone table, index 0 included.
        // Without a table the records keep their default values.
        if (zoneTable) {
            item.records[k].code = zoneTable[k].code;
            item.records[k].areaFraction = zoneTable[k].areaFraction;
            item.records[k].weighted = zoneTable[k].weighted;
        }
    }
    std::vector<char>& name = item.nameBuffer;
    // The name is copied into a buffer of the item with TEXT_BUFFER zero bytes behind it. That
    // ends the text for C functions and leaves room to extend it in place. The buffer must not be
    // resized once its address has been passed on.
    name.assign(item.fileName.begin(), item.fileName.end());
    name.resize(name.size() + TEXT_BUFFER, '\0');
    // What is passed is the address of the records pointer, not the array itself. The item
    // therefore has to stay where it is as long as the statistic uses it.
    item.statistic = makeZoneStatistic(*this, statisticRegistry, registryCapacity, &item.records, zoneCount,
                                       item.code, decimals, name.data(), title);
}

// Statistics are created for what the method computes. Tables of the energy balance and of the
// slides stay uncreated for other methods, which is why flushOutputs and releaseAll test the
// pointer before they use it.
void schneemodellklasse::createStatistics() {
    createStatistic(outflowStat, "snow_melt_(effective_outflow_from_snow_cover)___", 4);
    createStatistic(meltOnlyStat, "snow_melt_only(effective_outflow_from_snow_cover)___", 4);
    createStatistic(totalStat, "snow_storage_in_mm___", 3);
    createStatistic(snowDaysStat, "snow_days____", 3);
    createStatistic(snowAgeStat, "snow_age____", 3);
    createStatistic(snowStat, "p_snow____", 3);
    createStatistic(rainStat, "p_rain____", 3);
    createStatistic(albedoStat, "albedo____", 3);
    if (snowpoint::isEnergyBalanceMethod(method)) {
        createStatistic(snowTempStat, "snowtemp____", 3);
        createStatistic(surfTempStat, "surftemp____", 3);
    }
    if (snowpoint::isSlideMethod(method)) {
        createStatistic(inputMassStat, "input_mass____", 3);
        createStatistic(mobileMassStat, "mobile_mass____", 3);
        createStatistic(depositionStat, "deposition____", 3);
    }
}

// ---------------------------------------------------------------- grids

double** schneemodellklasse::requiredGrid(const char* name) { return gridTable[getGridIndex(name)].data; }

// Index 0 means the grid is not in the table; the caller then gets null and has to check for it,
// unlike with requiredGrid.
double** schneemodellklasse::optionalGrid(const char* name) {
    const int i = findGrid(name, true);
    return i > 0 ? gridTable[i].data : nullptr;
}

void schneemodellklasse::takeInputGrids() {
    albedoGrid = requiredGrid("albedo");
    snowEvaporation = optionalGrid("snow_evaporation");
    // The grids are named landuse1, landuse2 and so on, and the number is also the slot in
    // landuseGrids. Every layer counted in the constructor must have its grid.
    for (int k = 1; k <= landuseLayerCount; ++k)
        landuseGrids[static_cast<size_t>(k)] = requiredGrid(("landuse" + std::to_string(k)).c_str());
    // Either grid is enough to switch the glacier part on: an ice and firn grid, or glacierized
    // cells given directly.
    if (findGrid("ice_firn", true) || findGrid(gridname::GLACIERIZED_CELLS, true)) setUpGlaciers();
    if (method == 4) vaporPressure = requiredGrid("vapor_pressure");
    // The interval is in minutes. Above 720, that is 12 hours, a step covers both day and night: a
    // daily step of 1440 needs the night temperature, a step of 720 does not.
    if (timeInterval > 720.0) nightTemperature = requiredGrid("temperature_night");
    // The four fractions are stored in the order of their numbers, 0 to 3 for slidefraction1 to
    // slidefraction4, so an index must keep its direction wherever the array is passed on.
    if (snowpoint::isSlideMethod(method)) {
        const char* names[4] = {"slidefraction1", "slidefraction2", "slidefraction3", "slidefraction4"};
        for (int k = 0; k < 4; ++k) slideFraction[k] = requiredGrid(names[k]);
        slopeAngle = requiredGrid("slope_angle");
        // The slides run over the whole grid on instance 0.
        for (const char* name : {names[0], names[1], names[2], names[3], "slope_angle"})
            keepWholeOnInstanceZero(*this, findGrid(name, true));
    }
    // The check comes first, so the means are formed from indices of at least -1.
    if (snowpoint::isDepositionMethod(method)) {
        depositionIndex = requiredGrid("deposition_index");
        checkDepositionIndex();
        warnOfDepositionMeans();
    }
    if (snowpoint::isEnergyBalanceMethod(method)) {
        cloudiness = requiredGrid("cloudiness");
        // The surface temperature is optional, so the pointer may stay null even for an energy
        // balance method.
        surfaceTemperature = optionalGrid("surfacetemperature");
    }
}

// The deposition index d raises a cell's snowfall by the factor 1 + d; below
// -1 the cell would take more snow than falls on it and its storage would
// turn negative. The first such cell of the grid in row order stops the run,
// the same on any split.
void schneemodellklasse::checkDepositionIndex() {
    // Row and column are packed into one number whose order is the row order of the grid. With 100
    // columns the width is 101, so row 3, column 7 becomes 3 * 101 + 7 = 310, and 310 / 101 = 3
    // with remainder 7 gives them back. Rows and columns start at 1, so 0 is free to mean that
    // nothing was found.
    const long width = geometry.ncols + 1L;
    long first = 0;
    forEachOwnCellInOrder(ownCellsOf(*this, gridTable[1].data), [&](int r, int c) {
        if (first == 0 && !(depositionIndex[r][c] >= -1.0)) first = r * width + c;
    });
    // An instance without such a cell contributes the largest long, which can never win the
    // minimum. Without MPI the result is simply the instance's own number.
    long mine = first > 0 ? first : std::numeric_limits<long>::max(), lowest = mine;
    int mpiUp = 0;
    MPI_Initialized(&mpiUp);
    // A collective call: every instance has to reach it, also those that found nothing, or the
    // others would wait for ever.
    if (mpiUp) MPI_Allreduce(&mine, &lowest, 1, MPI_LONG, MPI_MIN, MPI_COMM_WORLD);
    // No instance found a cell below -1, so the run goes on.
    if (lowest == std::numeric_limits<long>::max()) return;
    // Every instance says why, with the value of the instance holding the
    // cell: the console shows instance 0's messages.
    const int r = static_cast<int>(lowest / width), c = static_cast<int>(lowest % width);
    // The holder of the cell contributes the index, the others the largest double, so the minimum
    // over the instances is the holder's value, for example -1.5.
    double value = mine == lowest ? depositionIndex[r][c] : std::numeric_limits<double>::max();
    if (mpiUp) {
        // MPI does not allow the send and receive buffers to be the same variable, hence the copy.
        const double held = value;
        MPI_Allreduce(&held, &value, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
    }
    const GridTableEntry& e = gridTable[findGrid("deposition_index", true)];
    std::ostringstream m;
    // The file is named only if the table entry has a file name that differs from the grid's own
    // name.
    const bool fromFile = e.fileName && *e.fileName && std::strcmp(e.fileName, "deposition_index") != 0;
    m << "FATAL: the grid deposition_index" << (fromFile ? std::string(" (") + e.fileName + ")" : "")
      << " holds " << value << " at row " << r << ", column " << c
      << ": a deposition index below -1 takes more snow from the cell than falls on it";
    fatalError(diag, m.str(), ErrorCode::SnowSettings);
}

// The index moves snow within a zone only when it averages 0 over the
// zone: with a mean m every mm of snowfall on the zone becomes 1 + m mm of
// snow there, water that no input brought (or that leaves without a trace)
// and that the precipitation table shows as precipitation. Allowed (a
// field may raise the snow of a whole zone on purpose), but said once at
// start-up, zone by zone.
void schneemodellklasse::warnOfDepositionMeans() {
    // The means are kept by zone number, so without the zone tables there is nothing to sort the
    // cells by.
    if (!zoneIndex || !zoneTable || zoneCount < 1) return;
    double** zone = gridTable[1].data;
    std::vector<double> sums(static_cast<size_t>(zoneCount) + 1, 0.0), counts(sums.size(), 0.0);
    forEachOwnCellInOrder(ownCellsOf(*this, zone), [&](int r, int c) {
        // zoneIndex turns the code in the zone grid into the zone's position 1 to zoneCount. Cells
        // whose code has no such position are left out of both the sum and the count.
        const int k = zoneIndex[static_cast<int>(zone[r][c])];
        if (k < 1 || k > zoneCount) return;
        sums[static_cast<size_t>(k)] += depositionIndex[r][c];
        counts[static_cast<size_t>(k)] += 1.0;
    });
    int mpiUp = 0;
    MPI_Initialized(&mpiUp);
    if (mpiUp) {
        // Zones may be spread over several instances, so sums and counts are added up before
        // dividing. Averaging the means of the instances would weight them wrongly: 3 cells with
        // mean 0.2 and 1 cell with mean -0.2 give 0.4 / 4 = 0.1, not 0.
        MPI_Allreduce(MPI_IN_PLACE, sums.data(), static_cast<int>(sums.size()), MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
        MPI_Allreduce(MPI_IN_PLACE, counts.data(), static_cast<int>(counts.size()), MPI_DOUBLE, MPI_SUM,
                      MPI_COMM_WORLD);
    }
    std::string zones;
    for (int k = 1; k <= zoneCount; ++k) {
        const size_t i = static_cast<size_t>(k);
        // A zone without cells would divide by zero.
        if (counts[i] < 1.0) continue;
        const double mean = sums[i] / counts[i];
        // Below the rounding of a field written to average 0.
        if (std::fabs(mean) < 1e-6) continue;
        char text[160];
        // For a mean of 0.1 the line says that the index adds 0.1 mm per mm of snowfall, for -0.1
        // that it takes 0.1 mm away. snprintf cuts the text off at the buffer's size.
        std::snprintf(text, sizeof text, "\nzone %g: mean %.4g, %s %.4g mm of snow per mm of snowfall",
                      zoneTable[k].code, mean, mean > 0.0 ? "adds" : "takes away", std::fabs(mean));
        zones += text;
    }
    if (zones.empty() || !diag) return;
    const GridTableEntry& e = gridTable[findGrid("deposition_index", true)];
    const bool fromFile = e.fileName && *e.fileName && std::strcmp(e.fileName, "deposition_index") != 0;
    *diag << ("WARNING: the grid deposition_index" + (fromFile ? std::string(" (") + e.fileName + ")" : "") +
              " does not average 0 over every zone, so it does not only move snow within a zone:" + zones)
                 .c_str()
          << "[end-entry]";
}

// Creates a grid the model owns, fills it and enters it in the grid table under its name, where
// other modules can find it. The caller chooses the span: own rows, or the state rows that cover
// the whole grid on instance 0 for slide methods.
void schneemodellklasse::registerGridItem(OwnedGrid& grid, const char* name, const GridItem& item, int rowFrom,
                                          int rowTo, double initial, bool nodataEverywhere) {
    const double nodata = geometry.nodata;
    allocateOwnedGrid(*this, grid, rowFrom, rowTo);
    // Every row of the span, halo rows included, starts on its zone cells.
    double** zone = gridTable[1].data;
    // Column 0 is filled as well. A row without zone data gets nodata throughout, and with
    // nodataEverywhere even the zone cells do, for a state that has no meaningful start value yet.
    for (int r = rowFrom; r <= rowTo; ++r)
        for (int c = 0; c <= geometry.ncols; ++c)
            grid.data[r][c] = nodataEverywhere || !zone[r] || zone[r][c] == nodata ? nodata : initial;
    registerAllocatedGrid(*this, grid, claimGridEntry(*this, 1, TABLE_FULL), item.fileName, name, item.writeCode);
}

void schneemodellklasse::readStateGrid(OwnedGrid& grid, const char* name, const GridItem& item, double fillValue,
                                       bool strictHoles, bool wholeGrid, int rowFrom, int rowTo) {
    // Has to be a named object: it lives until the function returns and so covers the reading
    // below. A temporary would be gone before readGrid is called.
    const ReadBecause because(*this, READGRID_LABEL, readgrid);
    readGrid(item.fileName.c_str(), &grid.data, 1, 1, 1, fillValue, strictHoles ? 1 : 0, wholeGrid ? 1 : 0, 0, 0, 0);
    // readGrid sets the data pointer but knows nothing of the rest of the record, so ownership and
    // row span are entered by hand. The span must match the rows that were read, because the
    // release goes by this record.
    grid.borrowed = false;
    grid.rowFrom = rowFrom;
    grid.rowTo = rowTo;
    registerAllocatedGrid(*this, grid, claimGridEntry(*this, 1, TABLE_FULL), item.fileName, name, item.writeCode);
}

void schneemodellklasse::registerStateGrids() {
    // Only the value 1 reads the storages back; any other value starts with zero storages.
    const bool read = readgrid == 1;
    const int own0 = geometry.rowFrom, own1 = geometry.rowTo;
    // The two flags steer the warm start: storage marks grids that slides need over the whole grid
    // on instance 0, temperature those with another fill value and no strict treatment of holes.
    struct State {
        OwnedGrid* grid;
        const char* name;
        const GridItem* item;
        bool storage;
        bool temperature;
    };
    const bool eb = snowpoint::isEnergyBalanceMethod(method);
    std::vector<State> states = {{&solid, "snowstorage_solid", &solidGrid, true, false},
                                 {&liquid, "snowstorage_liquid", &liquidGrid, true, false},
                                 {&total, "snow_storage_total", &totalGrid, true, false},
                                 {&daysSnow, "days_snow", &snowDaysGrid, false, false},
                                 {&snowAge, "snow_age", &snowAgeGrid, false, false}};
    if (eb) {
        states.push_back({&snowTemp, "snowtemp", &snowTempGrid, false, true});
        states.push_back({&surfTemp, "surftemp", &surfTempGrid, false, true});
    }
    for (const State& s : states) {
        // A grid the table already holds (given as input) is used as it is.
        if (const int i = findGrid(s.name, true)) {
            // The table's grid takes precedence over both reading and creating. It is marked as
            // borrowed and keeps the values it has.
            borrowGrid(*this, *s.grid, i);
            continue;
        }
        if (read) {
            // Only the storages are read over the widened rows, since the slides move their snow.
            // Snow days, snow age and the temperatures stay with the instance's own rows.
            const int from = s.storage ? stateRowFrom : own0;
            const int to = s.storage ? stateRowTo : own1;
            // Temperatures are in kelvin and use 273.16 as their fill value, so a gap does not
            // start at absolute zero. The storages, snow days and snow age use 0 and are read
            // strictly.
            readStateGrid(*s.grid, s.name, *s.item, s.temperature ? 273.16 : 0.0, !s.temperature,
                          s.storage && wholeGridFlag, from, to);
        } else {
            // A cold start sets the storages, snow days and snow age to 0 on zone cells, and the
            // two temperatures to nodata on all cells.
            registerGridItem(*s.grid, s.name, *s.item, stateRowFrom, stateRowTo, 0.0, s.temperature);
        }
    }
    if (eb) {
        if (const int i = findGrid("EnergyBalance", true)) {
            borrowGrid(*this, energyBalance, i);
        } else {
            GridItem item{"EnergyBalance", 0};
            registerGridItem(energyBalance, "EnergyBalance", item, stateRowFrom, stateRowTo, 0.0, false);
            // registerGridItem has put nodata on the cells outside the zones; this sets them to 0
            // too, so the grid holds a number in every cell.
            for (int r = stateRowFrom; r <= stateRowTo; ++r)
                for (int c = 0; c <= geometry.ncols; ++c) energyBalance.data[r][c] = 0.0;
        }
    }
    // Comes after the storages, with the row span they use, so that slide masses and storages
    // cover the same cells.
    if (snowpoint::isSlideMethod(method)) createSlideGrids();
    const GridItem* always[4] = {&snowGridItem, &rainGrid, &outflowGrid, &meltOnlyGrid};
    OwnedGrid* alwaysGrids[4] = {&snowFraction, &rainFraction, &outflow, &meltOnly};
    const char* alwaysNames[4] = {"snow_fraction", "rain_fraction", "snowcover_outflow", "melt_from_snowcover"};
    // Results of the single step: they start at 0, are not read back on a warm start and cover the
    // instance's own rows even for slide methods.
    for (int k = 0; k < 4; ++k) registerGridItem(*alwaysGrids[k], alwaysNames[k], *always[k], own0, own1, 0.0, false);
    if (glacierGridsExist()) registerGlacierGrids();
    // Permafrost needs both grids; with just one of them it stays off without a message.
    if (findGrid("ThawCoeffPermaFrost", true) && findGrid("PermafrostThawDepth", true)) setUpPermafrost();
}

// Capacity and cell order are needed where the slides run, on instance 0, and are created there
// alone. The three mass grids exist on every instance, with the whole grid on instance 0 and the
// own rows elsewhere.
void schneemodellklasse::createSlideGrids() {
    const double nodata = geometry.nodata;
    double** zone = gridTable[1].data;
    if (rank == 0) {
        // A capacity grid given as input replaces the computed one; maximum slope and factor then
        // have no influence on it.
        if (const int i = findGrid("max_deposition", true)) {
            borrowGrid(*this, maxDeposition, i);
        } else {
            GridItem none{"", 0};
            registerGridItem(maxDeposition, "max_deposition", none, 1, geometry.nrows, 0.0, false);
            // With a maximum slope of 60 degrees and a factor of 100 mm, a cell of 30 degrees can
            // keep (1 - 30 / 60) * 100 = 50 mm, and one of 60 degrees or more nothing. Cells
            // outside the zones get nodata.
            for (int r = 1; r <= geometry.nrows; ++r)
                for (int c = 1; c <= geometry.ncols; ++c)
                    maxDeposition.data[r][c] =
                        zone[r][c] == nodata
                            ? nodata
                            : snowslides::depositionCapacity(slopeAngle[r][c], maxDepositionSlope, maxDepositionFactor);
        }
        GridItem none{"", 0};
        registerGridItem(orderRow, "elev_order_row", none, 1, geometry.nrows, 0.0, false);
        registerGridItem(orderCol, "elev_order_col", none, 1, geometry.nrows, 0.0, false);
        // The order is built once, since it depends only on the zones and the elevation. Both
        // grids are to be read as a pair: the same position gives the row in one and the column in
        // the other.
        snowslides::buildElevationOrder(geometry.nrows, geometry.ncols, nodata, zone, elevation, orderRow.data,
                                        orderCol.data);
    }
    registerGridItem(inputMass, "input_mass", inputMassGrid, stateRowFrom, stateRowTo, 0.0, false);
    registerGridItem(mobileMass, "mobile_mass", mobileMassGrid, stateRowFrom, stateRowTo, 0.0, false);
    registerGridItem(deposition, "deposition", depositionGrid, stateRowFrom, stateRowTo, 0.0, false);
}

void schneemodellklasse::setUpPermafrost() {
    GridItem none{"", 0};
    OwnedGrid* counters[2] = {&snowFreeDays, &snowCoverDays};
    const char* names[2] = {"SnowFreeDaysGrid", "SnowCoverDaysGrid"};
    for (int k = 0; k < 2; ++k) {
        // Counters already in the table are taken over with their values; otherwise they start at
        // 0.
        if (const int i = findGrid(names[k], true)) {
            borrowGrid(*this, *counters[k], i);
        } else {
            registerGridItem(*counters[k], names[k], none, geometry.rowFrom, geometry.rowTo, 0.0, false);
        }
    }
    thawCoefficient = requiredGrid("ThawCoeffPermaFrost");
    thawDepth = requiredGrid("PermafrostThawDepth");
    rootDepth = requiredGrid("root_depth1");
    // The constructor has closed the control file before the state grids are registered, so it is
    // opened again for this section.
    controlFile = std::fopen(controlFileName, "r");
    if (!controlFile)
        fatalError(diag, std::string("FATAL: error opening ") + controlFileName, ErrorCode::FileOpen);
    try {
        findSection("[permafrost]", true);
        SectionItemReader items(*this, ItemWords::Words);
        permafrostMethod = items.integer("Permafrost-Method for ");
        if (permafrostMethod != 1)
            fatalError(diag, "FATAL: method for permafrost melt must be 1 (alpha*sqrt(time))", ErrorCode::SnowSettings);
        minSnowAgeRefreeze = items.number("Min_Snow_Age_Refreeze for ");
        maxSweSnowFree = items.number("Max_SWE_SnowFree for ");
        thawDepthStat = items.statistic("name of thaw depth statistics file ");
        reducedKsat = items.number("reduced k_sat (in m/s)");
        requireSectionEnd(*this, controlFile, "[permafrost]");
    } catch (...) {
        // The file is closed without a new error, so the original exception reaches the caller
        // unchanged.
        closeControlFileQuietly();
        throw;
    }
    // The statistic needs the file name and code read from the section, so it cannot be created
    // with the others in createStatistics.
    createStatistic(thawDepthStat, "thaw_depth_in_m_", 4);
    closeControlFile("FATAL: cannot close ");
    // Set last: the flag is true only when grids, parameters and statistic are complete.
    permafrost = true;
}

// ---------------------------------------------------------------- coupling

double** schneemodellklasse::getSolidSnowStorage() { return flowControl ? solid.data : nullptr; }
// With flow control off the module reports method 0, which readSection never accepts as a real
// method, so a caller can tell the two cases apart.
int schneemodellklasse::getSnowMethod() { return flowControl ? method : 0; }
void schneemodellklasse::setRadiationCorrectionGrid(double** grid) {
    if (flowControl) radiationCorrectionGrid = grid;
}
// Besides storing the runoff grids this moves the model on to state 1. releaseAll writes the state
// file when the state is not 0, so the call also matters to a run that ignores the runoff.
void schneemodellklasse::setTotalRunoff(double*** runoff) {
    if (!flowControl) return;
    totalRunoff = runoff;
    setState(1);
}
void schneemodellklasse::setHeatTransferFlag(bool on) { heatTransfer = on; }
bool schneemodellklasse::getHeatTransferFlag() { return heatTransfer; }
bool schneemodellklasse::isLayeredSnowActive() { return layeredPack; }
void schneemodellklasse::setDumpOptions(bool dump, bool close, bool repair, int maxFiles) {
    dumpMode = dump;
    closeAfterDump = close;
    repairAfterDump = repair;
    maxDumpFiles = maxFiles;
}

double schneemodellklasse::getSeasonalMeltFactor(int day, int month) {
    return snowpoint::seasonalFactor(meltMean, meltAmplitude, day, month);
}

// Without layering nothing changes, not even the offset. With a property table the stacks are
// linked from it; without one the layered pack is switched on only if a layer count is already
// known.
void schneemodellklasse::linkLayeredSnow(bool layered, SnowLayerProperties* properties, double offset) {
    if (!layered) return;
    freshSnowOffset = offset;
    // The soil model owns the pack: its stacks are found by name, the layer
    // limits come from snow type 1 of its property table.
    if (properties && properties->typeCount() >= 1) {
        // The first type's vectors go on as plain pointers, and linkLayeredStacks copies them, so
        // the table is not needed for the layer limits afterwards.
        const SoilTypeEntry& type = properties->first();
        linkLayeredStacks(properties->layerCount(), type.thickness.data(), type.DryDensity.data());
        return;
    }
    if (snowLayerCount > 0) layeredPack = true;
}

// Layers count from 1, so both arrays must hold layerCount + 1 values; for 3 layers the indices 0
// to 3 are copied.
void schneemodellklasse::linkLayeredStacks(int layerCount, const double* maxThickness, const double* dryDensity) {
    snowLayerCount = layerCount;
    layerMaxThickness.assign(maxThickness, maxThickness + layerCount + 1);
    layerDryDensity.assign(dryDensity, dryDensity + layerCount + 1);
    packSolid = gridTable[getGridIndex("SnowWaterEquivalentSolid")].stack;
    packLiquid = gridTable[getGridIndex("SnowWaterEquivalentLiquid")].stack;
    packThickness = gridTable[getGridIndex("SnowLayerThickness")].stack;
    packDensity = gridTable[getGridIndex("SnowDensity")].stack;
    // setHeatTransferFlag has to be called before this, because the flag is looked at here to
    // decide whether the temperature stack is fetched. Without heat transfer the pointer is null.
    packTemperature = heatTransfer ? gridTable[getGridIndex("Temperature_Stack_Snow")].stack : nullptr;
    packUpper = requiredGrid("upperIndexSnow");
    // Set after the lookups, so a stack that cannot be found does not leave the pack marked as
    // active.
    layeredPack = true;
}

void schneemodellklasse::linkLakeModel(const char* lakeSection) {
    if (!flowControl) return;
    // Without a lake grid this is no error: a message is written and the control file is not
    // opened.
    const int lakeIndex = findGrid(gridname::LAKE_CODES, true);
    if (!lakeIndex) {
        *diag << "INFO: no LAKE-grid was found in " << moduleName << "\n"
              << "Lake modelling is switched off for " << moduleName << "." << "[end-entry]";
        return;
    }
    controlFile = std::fopen(controlFileName, "r");
    if (!controlFile) fatalError(diag, std::string("FATAL: error opening ") + controlFileName, ErrorCode::FileOpen);
    try {
        findSection(lakeSection, true);
        SectionItemReader items(*this, ItemWords::Words);
        lakeSwitch = items.integer("flow control parameter for ");
        // The parameter is still read in HRU mode, but lakes are then switched off whatever it
        // says.
        if (hruMode) lakeSwitch = 0;
        if (lakeSwitch) {
            lakeCodes = gridTable[lakeIndex].data;
            // Two names are tried for the ponding storage, the general one first. Lakes cannot run
            // without it, so the run stops if neither is in the table.
            ponding = optionalGrid(gridname::PONDING_STORAGE);
            if (!ponding) ponding = optionalGrid("ponding_storage_top");
            if (!ponding)
                fatalError(diag,
                           "FATAL: \n\n=======================================\n"
                           "!!!! ERROR !!!! \n\n"
                           "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
                           "\nboth grids as well as the MAXPOND grid must be present."
                           "\n\n=======================================\n",
                           ErrorCode::FileOpen);
        }
    } catch (...) {
        closeControlFileQuietly();
        throw;
    }
    // The handle is cleared before closing, for the reason given in closeControlFile; the message
    // here also names the lake section.
    FILE* f = controlFile;
    controlFile = nullptr;
    if (std::fclose(f) != 0)
        fatalError(diag,
                   std::string("FATAL: error closing ") + controlFileName + "after reading initialization method for " +
                       lakeSection,
                   ErrorCode::FileClose);
}

// ---------------------------------------------------------------- tracers and release

void schneemodellklasse::initTracers(int* errorCode, int count, TracerInfo* tracers, StatisticRegistryEntry* registry,
                                     int capacity) {
    *errorCode = 0;
    if (!flowControl) return;
    // The base class sets up the common tracer data first; if it reports an error, nothing of the
    // snow model's own is added.
    teilmodellklasse::initTracers(errorCode, count, tracers, registry, capacity);
    if (*errorCode != 0) return;
    try {
        // Tracers count from 1, so both vectors get count + 1 entries. A factor of 1 means no
        // decay and stays for tracers that are not radioactive; the others get a factor below 1
        // that shrinks with a longer step or a shorter half time.
        tracerDecay.assign(static_cast<size_t>(count) + 1, 1.0);
        tracerInput.assign(static_cast<size_t>(count) + 1, nullptr);
        for (int t = 1; t <= count; ++t) {
            const TracerInfo& info = tracers[t];
            // The snow model's own factor for its own step: another module's
            // interval must not decay the snow's tracer.
            if (info.radioactive == 1)
                tracerDecay[static_cast<size_t>(t)] = std::exp(-0.00048135220864810215 / info.half_time * timeInterval);
        }
        // With the interception first, its outflow concentration is what
        // reaches the snow; it registers that grid after this call, so the
        // inputs are bound at the first step.
        if (snowInCanopy)
            tracerInputPending = true;
        else
            bindTracerInputs();
    } catch (int code) {
        *errorCode = code;
    } catch (...) {
        *errorCode = ErrorCode::ForeignException;
    }
}

// Runs from initTracers, or later when tracerInputPending has been set there. The flag is cleared
// at the start, so the pending binding is done once.
void schneemodellklasse::bindTracerInputs() {
    tracerInputPending = false;
    for (int t = 1; t <= tracerCount; ++t) {
        const std::string prefix = "concflux_tracer_" + std::to_string(t) + "_";
        const std::string irrigation = prefix + "irrigation";
        const std::string input = prefix + "input";
        // For tracer 2 with snow held in the canopy, concflux_tracer_2_interception_model is tried
        // first. If it is missing, or without canopy snow, the irrigation and input grids of that
        // tracer are handed over as candidates; the third name just fills the last argument.
        int index = snowInCanopy ? findGrid((prefix + "interception_model").c_str(), true) : 0;
        if (index == 0) index = getGridIndexOf3(irrigation.c_str(), input.c_str(), "!!_no_entry_!!");
        tracerInput[static_cast<size_t>(t)] = gridTable[index].data;
    }
}

void schneemodellklasse::releaseTracers() {
    if (flowControl) teilmodellklasse::releaseTracers();
}

void schneemodellklasse::flushOutputs() {
    if (!flowControl) return;
    // This list must name the same items as the one in releaseAll: an item missing here is not
    // flushed, one missing there is not freed.
    StatisticItem* items[] = {&outflowStat,  &meltOnlyStat,   &totalStat,      &snowDaysStat,  &snowAgeStat,
                              &snowStat,     &rainStat,       &albedoStat,     &snowTempStat,  &surfTempStat,
                              &inputMassStat, &mobileMassStat, &depositionStat, &thawDepthStat,
                              &snowNoGlacierStat, &firnMeltStat, &iceMeltStat, &snowOnIceStat, &glacierTotalStat,
                              &firnStat, &massBalanceStat, &massBalanceGlacierStat,
                              &glacierStoresStat, &iceGainStat, &outflowNoGlacierStat};
    for (StatisticItem* item : items)
        if (item->statistic) item->statistic->writeStatisticBuffer();
    // Tracer statistics are kept in an array of their own that may not exist, so both the array
    // and the entry are tested.
    for (int t = 1; t <= tracerCount; ++t)
        if (tracerRecords && tracerRecords[t].statistic) tracerRecords[t].statistic->writeStatisticBuffer();
}

void schneemodellklasse::releaseAll() {
    if (flowControl) {
        // The state file comes first, because it is written from the grids that are released
        // below.
        if (state != 0) writeStateFile(true);
        StatisticItem* items[] = {&outflowStat,  &meltOnlyStat,   &totalStat,      &snowDaysStat,  &snowAgeStat,
                                  &snowStat,     &rainStat,       &albedoStat,     &snowTempStat,  &surfTempStat,
                                  &inputMassStat, &mobileMassStat, &depositionStat, &thawDepthStat,
                                  &snowNoGlacierStat, &firnMeltStat, &iceMeltStat, &snowOnIceStat, &glacierTotalStat,
                              &firnStat, &massBalanceStat, &massBalanceGlacierStat,
                              &glacierStoresStat, &iceGainStat, &outflowNoGlacierStat};
        // The statistic is released before its records, since it was given their address. Both
        // pointers are then set to null, so a second call finds nothing to free; delete[] on null
        // does nothing.
        for (StatisticItem* item : items) {
            if (item->statistic) {
                item->statistic->releaseStatistic();
                delete item->statistic;
                item->statistic = nullptr;
            }
            delete[] item->records;
            item->records = nullptr;
        }
        OwnedGrid* grids[] = {&solid,      &liquid,    &total,      &daysSnow,     &snowAge,      &snowTemp,
                              &surfTemp,   &energyBalance, &maxDeposition, &orderRow, &orderCol,  &inputMass,
                              &mobileMass, &deposition, &snowFraction, &rainFraction, &outflow,    &meltOnly,
                              &snowFreeDays, &snowCoverDays, &firnMelt, &iceMelt, &glacierizedOld, &glacierSolid,
                              &glacierLiquid, &glacierTotal, &snowMeltOnGlacier, &glacierCodesOld, &massBalance,
                              &oldMassBalance, &snowEvaporationOnGlacier, &surfTempOnGlacier, &snowTempOnGlacier,
                              &energyBalanceOnGlacier};
        // The list holds borrowed grids next to owned ones; the borrowed mark in each record tells
        // them apart, so it must be right for every grid entered here.
        for (OwnedGrid* g : grids) releaseOwnedGrid(*this, *g);
        releaseOwnedGrid(*this, firnSum);
        firnStack = nullptr;
        delete glacierList;
        glacierList = nullptr;
        releaseRankedZones(subbasinTable, subbasinIndex);
    }
    // The base class is released last and also with flow control off, since its own data does not
    // depend on that switch.
    teilmodellklasse::releaseAll();
}
