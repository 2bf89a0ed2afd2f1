// The soil model's grids: the input grids it takes from the grid table, its
// zone statistics, the registration of its state and output grids and
// stacks (read from files or derived), and the glacier shares per subbasin.
#include <mpi.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/GridTable.h"
#include "base/MPIDistribution.h"
#include "config/MultilayerLanduseEntry.h"
#include "config/SoilTable.h"
#include "framework/CellLoop.h"
#include "framework/GridNames.h"
#include "soil/SoilStartKernels.h"
#include "soil/Unsatzon.h"
#include "statistics/zonalstatistic.h"

namespace {

// The number follows the stem without a separator, so a stem that needs one carries it: "landuse"
// with 2 gives "landuse2", "ArcVeg_Fraction_" with 2 gives "ArcVeg_Fraction_2".
std::string layerName(const char* stem, int k) { return std::string(stem) + std::to_string(k); }

}  // namespace

// Fetches pointers to grids that are already in the grid table, so the table has to be filled
// first. A grid behind a switch is looked up only when that switch is on; otherwise its pointer
// keeps its earlier value. The order inside matters, as the colmation lookup at the end tests gwKx
// and gwKy set further up. The method has to run before registerStartState and registerRunGrids,
// which use lowerBoundaryTemperature, slopeAngle and drainageDepth.
void unsatzonmodellklasse::lookUpInputGrids() {
    const int m = landuseLayerCount;
    // Entry i of lists belongs to entry i of stems, so the two arrays have to be changed together.
    // Each list gets m + 1 slots and is filled from 1: a land use layer number indexes it
    // directly, and slot 0 stays null.
    std::vector<double**>* lists[7] = {&landuseGrids,         &rootDepthGrids, &coverageGrids,
                                       &leafAreaGrids,        &canopyResistanceGrids,
                                       &interceptionResistanceGrids, &roughnessGrids};
    const char* stems[7] = {"landuse",          "root_depth",         "vegetation_coverage_degree",
                            "leaf_area_index",  "SurfaceCanopyResistance", "SurfaceIntercepResistance",
                            "RoughnessLength"};
    for (int i = 0; i < 7; ++i) lists[i]->assign(m + 1, nullptr);
    for (int i = 0; i < 7; ++i)
        for (int k = 1; k <= m; ++k) (*lists[i])[k] = requiredGrid(layerName(stems[i], k).c_str());
    potentialTranspiration.assign(m + 1, nullptr);
    realTranspiration.assign(m + 1, nullptr);
    // Unlike the lists above, both transpiration lists are filled from slot 0: with three land use
    // layers, pot_transpiration0 to pot_transpiration3 are required.
    for (int k = 0; k <= m; ++k) potentialTranspiration[k] = requiredGrid(layerName("pot_transpiration", k).c_str());
    for (int k = 0; k <= m; ++k) realTranspiration[k] = requiredGrid(layerName("real_transpiration", k).c_str());
    evaporationResistance = requiredGrid("SurfaceEvaporationResistance");
    albedo = requiredGrid("albedo");
    potentialEvaporation = requiredGrid("potential_evaporation");
    realEvaporation = requiredGrid("real_evaporation");
    slopeAngle = requiredGrid("slope_angle");
    soilTypes = requiredGrid("soil_types");
    // Elevation is taken by its fixed position in the grid table and not by name, so entry 2 has
    // to stay the elevation grid.
    elevation = gridTable[2].data;
    gwStorageCoefficient = optionalGrid("gw_storage_coeff_1");
    gwKx = optionalGrid("gw_k_x_1");
    gwKy = optionalGrid("gw_k_y_1");
    if (pondSwitch == 1) {
        const int p = getGridIndex("max_ponding_storage");
        maxPondingStorage = gridTable[p].data;
        // Given in m, kept in mm. Instance 0 holds every row of the grid and
        // hands the scaled rows to the others.
        if (size > 1) MPI_Barrier(MPI_COMM_WORLD);
        // The factor is applied in place to the table's own data: 0.05 m becomes 50 mm, and a
        // second pass over the same data would make it 50000. So the scaling may run once per
        // loaded grid, on instance 0 alone and before the rows are scattered. Rows without an
        // array and cells without a zone are skipped.
        if (rank == 0)
            for (int r = 1; r <= geometry.nrows; ++r) {
                if (!maxPondingStorage[r]) continue;
                const ColumnRange range = columnRanges[r];
                for (int c = range.first; c <= range.last; ++c)
                    if (zoneGrid[r][c] != geometry.nodata) maxPondingStorage[r][c] *= 1000.0;
            }
        MPIScatterGrid(this, p, maxPondingStorage);
        if (size > 1) MPI_Barrier(MPI_COMM_WORLD);
    }
    if (drainageSwitch == 1) {
        drainageDepth = requiredGrid("drainage_depth");
        drainageDistance = requiredGrid("drainage_distance");
    }
    if (claySwitch == 1) clayDepth = requiredGrid("clay_depth");
    solidSnowStorage = optionalGrid("snowstorage_solid");
    flowTimes = optionalGrid("flow_times");
    if (!flowTimes)
        *diag << "INFO: \n------------------------------------------------------------------------\n\nWarning! "
                 "There was no flow travel time grid for surface runoff read in\nAll surface runoof will be routed "
                 "immediately to the outlet of the sub-basin\n(except the effects of a linear reservoir).\nA flow "
                 "travel time grid may be created by TERVANO, writing the\nflow travel times for each grid cell to "
                 "the sub basins outlet in secounds\nwhich are reclassified into model time steps in Quorv.\n\n"
                 "------------------------------------------------------------------------\n"
              << "[end-entry]";
    if (heatSwitch > 0) {
        airTemperature = requiredGrid("temperature");
        // Without this grid the pointer is left alone; registerStartState and readStartState test
        // it for null and then derive the temperature instead.
        if (const int i = findGrid("T_Lower_Boundary_Condition", false)) lowerBoundaryTemperature = gridTable[i].data;
        lowerBoundaryHeatFlux = optionalGrid("HeatFlux_Lower_Boundary_Condition");
        haveLowerBoundaryHeatFlux = lowerBoundaryHeatFlux != nullptr;
    }
    if (AVSwitch > 0) {
        // Entry 1 is used only when the table exists and entry 0 has a code of at least 1.
        // Otherwise first is null, and the next condition tests that before it calls a method on
        // it. The three counts of this one entry must each reach m: with m = 3, counts of 3, 3 and
        // 2 stop the run.
        const MultilayerLanduseEntry* first =
            multilayerTable && multilayerTable[0].code >= 1 ? &multilayerTable[1] : nullptr;
        if (!first || first->getArcVegFractionCount() < m || first->getArcVegBiomassCount() < m ||
            first->getArcVegRetransCount() < m)
            fatalError(diag,
                       "FATAL: ERROR in initializing atcVeg: [ArcVegIntegration] is active but there are no or not "
                       "all fraction and/or biomass and/or retrans grids found as standard grids "
                       "(ArcVeg_Fraction_1..n and ArcVeg_Biomass_1...n according to the number of land use layers)",
                       ErrorCode::VegetationGrids);
        const char* messages[3] = {
            "FATAL: ERROR in initializing interception: [ArcVegIntegration] is active but there are no or not all "
            "fraction grids found as standard grids (ArcVeg_Fraction_1..n according to the number of land use "
            "layers)",
            "FATAL: ERROR in initializing ArcVeg: [ArcVegIntegration] is active but there are no or not all biomass "
            "grids found as standard grids (ArcVeg_Biomass_1..n according to the number of land use layers)",
            "FATAL: ERROR in initializing ArcVeg: [ArcVegIntegration] is active but there are no or not all Retrans "
            "grids found as standard grids (ArcVeg_Retrans_1..n according to the number of land use layers)"};
        // Stem i shares its index with messages[i], so a grid that is not found is reported with
        // the text of its own kind.
        const char* arcStems[3] = {"ArcVeg_Fraction_", "ArcVeg_Biomass_", "ArcVeg_Retrans_"};
        // With m = 0 the loop below would look for no grid at all, and counts of zero satisfy the
        // test above, so this case needs its own stop.
        if (m < 1) fatalError(diag, messages[0], ErrorCode::VegetationGrids);
        for (int i = 0; i < 3; ++i)
            for (int k = 1; k <= m; ++k)
                if (!findGrid(layerName(arcStems[i], k).c_str(), false))
                    fatalError(diag, messages[i], ErrorCode::VegetationGrids);
    }
    if (irrigationTable) irrigationCodes = requiredGrid("irrigation_codes");
    siltingUpRunoff = optionalGrid("DirectRunoffSiltingUp");
    // The surface storage grid is tried only when DirectRunoffSiltingUp is absent. Both end up
    // behind the same pointer, so siltingUpIsSurfaceStorage records which one it is; with neither
    // grid the pointer is null and the flag false.
    if (!siltingUpRunoff) {
        siltingUpRunoff = optionalGrid(gridname::SILTING_UP_SURFACE_STORAGE);
        siltingUpIsSurfaceStorage = siltingUpRunoff != nullptr;
    }
    if (heatSwitch > 0 && gwKx && gwKy) {
        colmationFrozen = optionalGrid("gw_1_colmation_frozen");
        colmationUnfrozen = optionalGrid("gw_1_colmation_unfrozen");
        // The colmation grid becomes required only when both its frozen and its unfrozen companion
        // are there; with just one of them it is not looked up.
        if (colmationFrozen && colmationUnfrozen) colmation = requiredGrid("gw_kolmation_1");
    }
}

// Makes one zone statistic with its own record array, one record for each zone table entry
// 0..zoneCount. The empty parentheses clear the records before code and area fraction are copied,
// so the zone table must be filled by then. The statistic is given the address of an element of
// recordHolders and the text buffer of an element of statisticNames; neither may move or vanish
// while the statistic is in use.
zonalstatistic* unsatzonmodellklasse::makeStatistic(const std::string& fileName, int code, int decimals,
                                                    const char* title) {
    ZoneRecord* records = new ZoneRecord[zoneCount + 1]();
    for (int p = 0; p <= zoneCount; ++p) {
        records[p].code = zoneTable[p].code;
        records[p].areaFraction = zoneTable[p].areaFraction;
    }
    statisticRecords.push_back(records);
    recordHolders.push_back(records);
    statisticNames.emplace_back(TEXT_BUFFER, '\0');
    // A file name longer than TEXT_BUFFER - 1 characters is cut there and still ends in a zero, so
    // it cannot run past its buffer.
    std::snprintf(statisticNames.back().data(), TEXT_BUFFER, "%s", fileName.c_str());
    zonalstatistic* s = makeZoneStatistic(*this, statisticRegistry, registryCapacity, &recordHolders.back(),
                                          zoneCount, code, decimals, statisticNames.back().data(), title);
    madeStatistics.emplace_back(s, records);
    return s;
}

// Has to run before registerRunGrids and takeGlacierReferences, which add statistics through
// makeStatistic: reserving only after a statistic exists could move the holder whose address it
// already has.
void unsatzonmodellklasse::setUpStatistics() {
    // The statistics keep the address of their record pointer.
    recordHolders.reserve(32);
    // Growth past 32 elements would reallocate the vectors. One pass through the set-up makes at
    // most 17 statistics: twelve from the table below and one each for sub-steps, thaw depth,
    // drainage, ponding and immobilised water. Whoever goes beyond 32 has to raise both reserves.
    statisticNames.reserve(32);
    struct Item {
        StatisticItem item;
        const char* title;
        int decimals;
    };
    const Item items[] = {{ST_GWSTAND, "groundwater level [m below surface] (GWSTAND)", 5},
                          {ST_GWN, "groundwater recharge per zone [mm] (GWN)", 5},
                          {ST_SB_1, "rel. soil moisture 0..root depth per zone ", 5},
                          {ST_SB_2, "abs. soil moisture 0..profile depth per zone ", 5},
                          {ST_ROOT, "root depth [mm per zone] ", 5},
                          {ST_INFEX, "Infiltration excess [mm per zone]  ", 5},
                          {ST_QD, "direct discharge [mm per Zone] (QD)", 6},
                          {ST_QI, "Interflow [mm per zone]", 6},
                          {ST_QB, "base flow [mm per Zone]", 6},
                          {ST_QG, "total runoff [mm per zone] (sum of QB, QI und QD)", 6},
                          {ST_MACRO, "macropore_infiltration_per_zone_[mm] ", 6},
                          {ST_INFILT, "total_infiltration_per_zone_[mm] ", 6}};
    for (const Item& i : items)
        statistics[i.item] = makeStatistic(statisticFiles[i.item].fileName, statisticFiles[i.item].code, i.decimals,
                                           i.title);
    if (method == 3)
        subStepStatisticObject = makeStatistic(subStepStatistic.fileName, subStepStatistic.code, 6,
                                               "Number_of_Substeps_per_Time_Step[-] ");
    if (heatSwitch > 0)
        thawDepthStatisticObject =
            makeStatistic(thawDepthStatistic.fileName, thawDepthStatistic.code, 5, "soil thaw depth [m] ");
}

// Reads one grid of the stored state and returns in rowFrom and rowTo the rows that belong to its
// span on this instance. The callers hand these rows on to keep, so that the registered range and
// the span of the read agree.
double** unsatzonmodellklasse::readStateGrid(const std::string& fileName, RowSpan span, int& rowFrom, int& rowTo) {
    double** grid = nullptr;
    const bool whole = span != HELD;
    const bool halo = span == WHOLE_WITH_HALO;
    readGrid(fileName.c_str(), &grid, 1, 1, 1, 0.0, 1, whole ? 1 : 0, 0, halo ? 1 : 0, 0);
    rowsOf(span, rowFrom, rowTo);
    return grid;
}

// Turns a span into a row range. Instance 0 gets the whole grid for every span but HELD; the
// others get their halo rows for the two halo spans and their held rows for the rest. Take 100
// rows and an instance 1 that holds 26..50 with halo rows 25..51: WHOLE gives 1..100 on instance 0
// and 26..50 on instance 1, while HALO gives 1..100 and 25..51.
void unsatzonmodellklasse::rowsOf(RowSpan span, int& rowFrom, int& rowTo) const {
    rowFrom = geometry.rowFrom;
    rowTo = geometry.rowTo;
    if (span != HELD && rank == 0) {
        rowFrom = 1;
        rowTo = geometry.nrows;
    } else if (span == WHOLE_WITH_HALO || span == HALO) {
        rowFrom = haloRowFrom;
        rowTo = haloRowTo;
    }
}

// Reads a stack and insists on the expected number of levels, since the cells are later indexed by
// layer up to that count: a file with 30 levels stops the run when the soil table calls for 32.
// The plural flag changes only the wording of the message.
double*** unsatzonmodellklasse::readStateStack(const std::string& fileName, int expected, bool plural) {
    double*** stack = nullptr;
    const int levels = readStack(fileName.c_str(), &stack, 0);
    if (levels != expected) {
        // The stack is not registered yet, so it is released here, before the stop, with the held
        // rows as its range.
        if (stack) free3DMatrix(stack, geometry.rowFrom, geometry.rowTo);
        const std::string text =
            plural ? "FATAL: wrong number of levels in stack " + fileName + " (there are " + std::to_string(levels) +
                         " levels, but expected are " + std::to_string(expected) + " levels"
                   : "FATAL: wrong number of levels in stack " + fileName + " (there are " + std::to_string(levels) +
                         " level, it must be " + std::to_string(expected);
        fatalError(diag, text, ErrorCode::StackLevels);
    }
    return stack;
}

// Registers a stack together with a plain grid that is made here for the same entry; gridOwnValue
// and gridOtherValue fill that grid and not the stack. The entry is given the held rows, so the
// stack has to cover exactly those. The stack is returned unchanged, which lets a caller register
// and assign it in one statement.
double*** unsatzonmodellklasse::keepStack(const std::string& fileName, double*** stack, int levels, const char* name,
                                          int writeCode, double gridOwnValue, double gridOtherValue) {
    const int r1 = geometry.rowFrom, r2 = geometry.rowTo;
    double** grid = newGrid(r1, r2, gridOwnValue, gridOtherValue);
    keep(fileName, grid, stack, levels, name, writeCode, r1, r2);
    return stack;
}

double** unsatzonmodellklasse::keepNewGrid(const std::string& fileName, const char* name, int writeCode,
                                           RowSpan span, double ownValue, double otherValue, int* index) {
    int r1 = 0, r2 = 0;
    rowsOf(span, r1, r2);
    return ownedGrids.keepNew(*this, fileName, name, writeCode, r1, r2, ownValue, otherValue, index);
}

// Sets up the state in one of three ways. With readgrid 1 or 3 all of it is read; with 2 only
// groundwater distance and ponding storage are read and the rest is derived; with other values
// those two start at 0 and the rest is derived too. It must come before registerRunGrids, which
// relies on layerCount and geodeticHeads.
void unsatzonmodellklasse::registerStartState() {
    soilTable[0].setLayerCount(0);
    int L = 0;
    // All stacks share one depth, the largest layer count of any soil type: types with 20 and 32
    // layers give L = 32. Entry 0 is no soil type; its code is the number of types, and its layer
    // count takes this maximum.
    for (int s = 1; s <= soilTable[0].getCode(); ++s) L = std::max(L, soilTable[s].getLayerCount());
    layerCount = L;
    soilTable[0].setLayerCount(L);
    claimGridEntry(*this, 1, TABLE_FULL);  // a full table stops before anything is registered

    const NamedOutput& gw = outputs[OUT_GWSTAND];
    const NamedOutput& pond = outputs[OUT_POND];
    if (readgrid == 1 || readgrid == 3) {
        const ReadBecause because(*this, STORAGE_READ_LABEL, readgrid);
        readStartState();
        return;
    }
    int r1 = 0, r2 = 0;
    if (readgrid == 2) {
        const ReadBecause because(*this, STORAGE_READ_LABEL, readgrid);
        groundwaterDistance = readStateGrid(gw.fileName, WHOLE_WITH_HALO, r1, r2);
        keep(gw.fileName, groundwaterDistance, nullptr, 0, "groundwater_distance", gw.writeCode, r1, r2);
        if (pondSwitch == 1) {
            pondingStorage = readStateGrid(pond.fileName, WHOLE_WITH_HALO, r1, r2);
            keep(pond.fileName, pondingStorage, nullptr, 0, gridname::PONDING_STORAGE, pond.writeCode, r1, r2);
        }
    } else {
        groundwaterDistance =
            keepNewGrid(gw.fileName, "groundwater_distance", gw.writeCode, WHOLE_WITH_HALO, 0.0, geometry.nodata);
        if (pondSwitch == 1)
            pondingStorage =
                keepNewGrid(pond.fileName, gridname::PONDING_STORAGE, pond.writeCode, WHOLE_WITH_HALO, 0.0,
                            geometry.nodata);
    }
    const int h1 = geometry.rowFrom, h2 = geometry.rowTo;
    const double nodata = geometry.nodata;
    // The three stacks are made with nodata for own and other cells alike, and their pointers are
    // assigned before deriveStartState is called.
    geodeticHeads = keepStack(outputs[OUT_HGEO].fileName, newStack(h1, h2, L, nodata, nodata), L, "geodetic_heads",
                              outputs[OUT_HGEO].writeCode, 0.0, 0.0);
    theta = keepStack(outputs[OUT_THETA].fileName, newStack(h1, h2, L, nodata, nodata), L, "theta",
                      outputs[OUT_THETA].writeCode, 0.0, 0.0);
    // The index has to be taken directly after theta is kept; a registration in between would make
    // back() a different entry. The same holds in readStartState.
    thetaIndex = ownedGrids.back().index;
    hydraulicHeads = keepStack(outputs[OUT_HH].fileName, newStack(h1, h2, L, nodata, nodata), L, "hydraulic_heads",
                               outputs[OUT_HH].writeCode, 0.0, 0.0);
    deriveStartState();
    // This flag and soilTemperatureToInitialise are raised on the derived start only.
    // readStartState sets neither, so a stored state is taken over as it was written.
    startTableSettling = true;
    if (heatSwitch > 0) {
        if (!lowerBoundaryTemperature) deriveLowerBoundaryTemperature();
        soilTemperature = keepStack(temperatureStackOutput.fileName, newStack(h1, h2, L, 0.0, 0.0), L,
                                    "Soil_Temperature_Stack", temperatureStackOutput.writeCode, 0.0, nodata);
        soilTemperatureToInitialise = true;
    }
    if (AVSwitch != 0) registerVegetationState(false);
    baseflow = keepNewGrid(outputs[OUT_DELTAGW].fileName, "baseflow", outputs[OUT_DELTAGW].writeCode, WHOLE, 0.0,
                           nodata);
    groundwaterLevel = keepNewGrid(outputs[OUT_GWLEVEL].fileName, "groundwater_level", outputs[OUT_GWLEVEL].writeCode,
                                   HELD, 0.0, nodata);
    thetaInGroundwaterLevel = keepNewGrid(outputs[OUT_GWTHETA].fileName, "Theta_in_GWLEVEL",
                                          outputs[OUT_GWTHETA].writeCode, HELD, 0.0, nodata);
    // Called last, when the heads, theta, the groundwater distance and the level grids have all
    // been assigned.
    deriveGroundwaterLevel();
}

// Takes the whole state from files and derives only a lower boundary temperature that no grid
// supplies. The entries are registered in another order than on a derived start (theta comes first
// here, the groundwater distance there), so other code has to find them by name or by a kept index
// such as thetaIndex, not by a fixed position.
void unsatzonmodellklasse::readStartState() {
    const int L = layerCount;
    const double nodata = geometry.nodata;
    theta = keepStack(outputs[OUT_THETA].fileName, readStateStack(outputs[OUT_THETA].fileName, L, false), L, "theta",
                      outputs[OUT_THETA].writeCode, 0.0, 0.0);
    thetaIndex = ownedGrids.back().index;
    geodeticHeads = keepStack(outputs[OUT_HGEO].fileName, readStateStack(outputs[OUT_HGEO].fileName, L, false), L,
                              "geodetic_heads", outputs[OUT_HGEO].writeCode, 0.0, 0.0);
    hydraulicHeads = keepStack(outputs[OUT_HH].fileName, readStateStack(outputs[OUT_HH].fileName, L, false), L,
                               "hydraulic_heads", outputs[OUT_HH].writeCode, 0.0, 0.0);
    if (heatSwitch > 0) {
        if (!lowerBoundaryTemperature) deriveLowerBoundaryTemperature();
        soilTemperature = keepStack(temperatureStackOutput.fileName,
                                    readStateStack(temperatureStackOutput.fileName, L, false), L,
                                    "Soil_Temperature_Stack", temperatureStackOutput.writeCode, 0.0, nodata);
    }
    if (AVSwitch != 0) registerVegetationState(true);
    int r1 = 0, r2 = 0;
    // All calls share r1 and r2: readStateGrid overwrites them for the span at hand, and keep has
    // to use them before the next read does so again.
    auto readKept = [&](const NamedOutput& o, const char* name, RowSpan span) {
        double** g = readStateGrid(o.fileName, span, r1, r2);
        keep(o.fileName, g, nullptr, 0, name, o.writeCode, r1, r2);
        return g;
    };
    // Each span equals the one registerStartState uses for the same grid, so later code meets the
    // same rows whichever way the state came about. A changed span has to be changed in both
    // methods.
    groundwaterDistance = readKept(outputs[OUT_GWSTAND], "groundwater_distance", WHOLE_WITH_HALO);
    groundwaterLevel = readKept(outputs[OUT_GWLEVEL], "groundwater_level", HELD);
    thetaInGroundwaterLevel = readKept(outputs[OUT_GWTHETA], "Theta_in_GWLEVEL", HELD);
    baseflow = readKept(outputs[OUT_DELTAGW], "baseflow", WHOLE);
    if (pondSwitch == 1) pondingStorage = readKept(outputs[OUT_POND], gridname::PONDING_STORAGE, WHOLE_WITH_HALO);
}

// Registers the vegetation state under the same names whether it is read or made new. The excess
// ice stack has one level per soil layer, while the helper stack has a fixed 8, and a stored
// helper stack with any other count stops the run in readStateStack.
void unsatzonmodellklasse::registerVegetationState(bool read) {
    const int L = layerCount;
    const double nodata = geometry.nodata;
    const NamedOutput& ice = arcVegOutputs[0];
    const NamedOutput& helper = arcVegOutputs[3];
    if (read) {
        excessIce = keepStack(ice.fileName, readStateStack(ice.fileName, L, false), L, "ExcessIceFactor",
                              ice.writeCode, 0.0, 0.0);
        keepStack(helper.fileName, readStateStack(helper.fileName, 8, true), 8, "AVINHLP", helper.writeCode, 0.0, 0.0);
    } else {
        excessIce = keepStack(ice.fileName, newStack(geometry.rowFrom, geometry.rowTo, L, nodata, nodata), L,
                              "ExcessIceFactor", ice.writeCode, 0.0, 0.0);
        // The ice wedge depths are required on a derived start only; a start from files reads the
        // excess ice stack and does not look them up here.
        iceWedgeUpper = requiredGrid("IceWedgeUpperDepth");
        iceWedgeLower = requiredGrid("IceWedgeLowerDepth");
        keepStack(helper.fileName, newStack(geometry.rowFrom, geometry.rowTo, 8, 0.0, nodata), 8, "AVINHLP",
                  helper.writeCode, 0.0, nodata);
    }
    // These numbers index arcVegOutputs and run parallel to names. Outputs 0 and 3 are the two
    // stacks above, and 7 to 10 are left to registerVegetationRunGrids.
    const int grids[6] = {1, 2, 4, 5, 6, 11};
    const char* names[6] = {"AVGDD", "AVINMAX7DAVG", "AVTDAVG", "AVINDAVG", "AVSNOWFREE", "AVSON"};
    for (int i = 0; i < 6; ++i) {
        const NamedOutput& o = arcVegOutputs[grids[i]];
        if (read) {
            int r1 = 0, r2 = 0;
            double** g = readStateGrid(o.fileName, HELD, r1, r2);
            keep(o.fileName, g, nullptr, 0, names[i], o.writeCode, r1, r2);
        } else {
            keepNewGrid(o.fileName, names[i], o.writeCode, HELD, 0.0, nodata);
        }
    }
}

// Makes the grids that are not part of the stored state and so begin afresh on each start, even
// when the state is read. It needs the start state for layerCount and the geodetic heads, the
// input grids for slope and drainage, and setUpStatistics for the room its extra statistics take.
void unsatzonmodellklasse::registerRunGrids() {
    const int L = layerCount;
    const double nodata = geometry.nodata;
    const int h1 = geometry.rowFrom, h2 = geometry.rowTo;
    qDown = keepStack(outputs[OUT_QUNTEN].fileName, newStack(h1, h2, L, 0.0, nodata), L, "q_down",
                      outputs[OUT_QUNTEN].writeCode, 0.0, nodata);
    if (heatSwitch > 0)
        soilSE = keepStack(seStackOutput.fileName, newStack(h1, h2, L, 0.0, 0.0), L, "Soil_SE_Stack",
                           seStackOutput.writeCode, 0.0, nodata);
    {
        int r1 = 0, r2 = 0;
        // Made by hand and not through keepNewGrid because this entry is registered with a level
        // count of L although it has no stack, only a plain grid that covers all rows on instance
        // 0.
        rowsOf(WHOLE, r1, r2);
        double** g = newGrid(r1, r2, 0.0, nodata);
        keep("q_downext", g, nullptr, L, "q_downext", 0, r1, r2);
    }
    sb1 = keepNewGrid(outputs[OUT_SB05].fileName, "SB_1_grid", outputs[OUT_SB05].writeCode, HELD, 0.0, nodata);
    meanThetaInRootZone = keepNewGrid("MeanThetaInRootZone", "MeanThetaInRootZone", 0, HELD, 0.0, nodata);
    if (irrigationTable) {
        irrigationAmounts = keepNewGrid(outputs[OUT_IRRIG].fileName, "irrigation_amounts",
                                        outputs[OUT_IRRIG].writeCode, HELD, 0.0, nodata);
        maxPumping = keepNewGrid("Max_Pumping", "Max_Pumping", 0, HELD, 0.0, nodata);
        sbLow = keepNewGrid("SBLOW_grid", "SBLOW_grid", 0, HELD, 0.0, nodata);
        sbHigh = keepNewGrid("SBHIGH_grid", "SBHIGH_grid", 0, HELD, 0.0, nodata);
        if (const int i = findGrid("ETR2ETP", false)) {
            etr2etp = gridTable[i].data;
            // The sign tells where the grid comes from: an ETR2ETP grid found at entry 14 is
            // stored as -14, while for a grid made here keepNewGrid fills in the index. A grid
            // made here starts at 1.0 on own cells. Without an irrigation table a found grid is
            // used in the same way, but none is made.
            etr2etpIndex = -i;
        } else {
            etr2etp = keepNewGrid("", "ETR2ETP", 0, HELD, 1.0, nodata, &etr2etpIndex);
        }
        setIrrigationStart();
    } else if (const int i = findGrid("ETR2ETP", false)) {
        etr2etp = gridTable[i].data;
        etr2etpIndex = -i;
    }
    // The external groundwater table starts at 0 on every cell.
    for (const char* name : {"GWTableExtern", "Balance"}) {
        // applyExternalGroundwaterTable looks both grids up by these names and returns before it
        // moves any table when one of them is absent.
        double** g = allocMatrix(h1, h2, 1, geometry.ncols, geometry.nrows);
        keep(name, g, nullptr, 0, name, 0, h1, h2);
    }
    tangensBeta = keepNewGrid("tangens_beta", "tangens_beta", 0, HELD, 0.0, nodata);
    // Despite its name the grid holds the slope angle in radians and not its tangent: 45 degrees
    // is stored as 0.785.
    forEachOwnCell(ownCellsOf(*this, zoneGrid),
                   [&](int r, int c) { tangensBeta[r][c] = pi / 180.0 * slopeAngle[r][c]; });
    keepNewGrid(outputs[OUT_SB1].fileName, "SB_2_grid", outputs[OUT_SB1].writeCode, HELD, 0.0, nodata);
    keepNewGrid(outputs[OUT_MACRO].fileName, "macropore_infiltration", outputs[OUT_MACRO].writeCode, HELD, 0.0,
                nodata);
    if (method == 3)
        keepNewGrid(subStepGrid.fileName, "number_of_substeps", subStepGrid.writeCode, HELD, 0.0, nodata);
    // plain and plainNames run parallel, and the loop bound of 7 has to follow when an entry is
    // added.
    const OutputItem plain[] = {OUT_WURZ, OUT_GWN, OUT_UPRISE, OUT_PERCOL, OUT_QD, OUT_QI, OUT_INFEX};
    const char* plainNames[] = {"ROOTgrid",   "groundwater_recharge", "Capillar_Uprise", "Percolation",
                                "directflow", "interflow",            "infiltration_excess"};
    for (int i = 0; i < 7; ++i)
        keepNewGrid(outputs[plain[i]].fileName, plainNames[i], outputs[plain[i]].writeCode, HELD, 0.0, nodata);
    keepNewGrid("total_infiltration", "total_infiltration", 0, HELD, 0.0, nodata);
    keepNewGrid(outputs[OUT_SATT].fileName, "infiltration_saturation", outputs[OUT_SATT].writeCode, HELD, 0.0,
                nodata);
    if (heatSwitch > 0 && gwKx && gwKy) {
        double** frozen = keepNewGrid("frozenSoilInGroundwater", "frozenSoilInGroundwater", 0, HALO,
                                      0.0, nodata);
        // The start value is the height of the whole column, from its top to the lower edge of
        // layer L: heads of 500 m and 480 m give 20 m. Only own cells are set, although the grid
        // also has the halo rows.
        forEachOwnCell(ownCellsOf(*this, zoneGrid), [&](int r, int c) {
            frozen[r][c] = geodeticHeads[r][c][0] - geodeticHeads[r][c][L];
        });
    }
    if (heatSwitch > 0)
        keepNewGrid(thawDepthOutput.fileName, "ThawDepthTMod", thawDepthOutput.writeCode, HALO, 0.0,
                    nodata);
    if (drainageSwitch == 1) {
        keepNewGrid(outputs[OUT_QDRAIN].fileName, "drainage_flow", outputs[OUT_QDRAIN].writeCode, HELD, 0.0, nodata);
        drainageLevel = keepNewGrid("drainage_level", "drainage_level", 0, HELD, 0.0, 0.0);
        forEachOwnCell(ownCellsOf(*this, zoneGrid), [&](int r, int c) {
            // Finds the first layer whose lower edge lies at least as deep as the drain less 0.01
            // m. The centimetre keeps a drain placed right on an edge, or a hair below it, in the
            // upper layer. With layers of 0.3 m and a drain at 0.9 m, d is 0.89: layer 2 ends at
            // 0.6 and fails, layer 3 ends at 0.9 and is taken. A depth of 0.01 m or less gives
            // level 0, meaning no layer.
            const double d = drainageDepth[r][c] - 0.01;
            const double* h = geodeticHeads[r][c];
            int k = 0;
            if (d > 0.0) {
                // A drain below the column bottom drains the bottom layer.
                k = L;
                for (int j = 1; j <= L; ++j)
                    if (h[0] - h[j] >= d) {
                        k = j;
                        break;
                    }
            }
            drainageLevel[r][c] = k;
        });
        statistics[ST_QDRAIN] = makeStatistic(statisticFiles[ST_QDRAIN].fileName, statisticFiles[ST_QDRAIN].code, 5,
                                              "drainage discharge [mm per zone] (QDRAIN)");
    }
    if (pondSwitch == 1)
        statistics[ST_POND] = makeStatistic(statisticFiles[ST_POND].fileName, statisticFiles[ST_POND].code, 5,
                                            "ponding water storage content [mm per zone]  ");
}

// Instance 0 alone looks for the file and broadcasts the answer. The broadcast is collective, so
// every instance has to call this for the same files in the same order, or the run hangs.
bool unsatzonmodellklasse::stateFileThere(const std::string& fileName) {
    int there = 0;
    if (rank == 0) {
        // prependPath works in place, so the buffer has TEXT_BUFFER characters to spare for the
        // directory beyond the name and its closing zero.
        std::vector<char> path(TEXT_BUFFER + fileName.size() + 1, '\0');
        std::copy(fileName.begin(), fileName.end(), path.begin());
        prependPath(inputDir, path.data());
        if (FILE* f = std::fopen(path.data(), "rb")) {
            std::fclose(f);
            there = 1;
        }
    }
    // Every instance takes part in the read, so all of them go the same way.
    if (size > 1) MPI_Bcast(&there, 1, MPI_INT, 0, MPI_COMM_WORLD);
    return there != 0;
}

// The results of the season's core stay until the next season starts, so a
// warm start reads them with the rest of the state. A state written before
// they were kept lacks them: they start at 0 then, as such a restart did.
void unsatzonmodellklasse::registerVegetationRunGrids() {
    const double nodata = geometry.nodata;
    const int h1 = geometry.rowFrom, h2 = geometry.rowTo;
    const bool read = readgrid == 1 || readgrid == 3;
    // Decides whether a result is read or starts at 0. When the state is not read, which includes
    // readgrid 2, it answers at once, without touching the file or writing the log line.
    auto stored = [&](const NamedOutput& o, const char* name) {
        if (!read) return false;
        if (stateFileThere(o.fileName)) return true;
        *diag << "INFO: (soil model) no stored " << name << " in " << o.fileName << "; it starts at 0"
              << "[end-entry]";
        return false;
    };
    auto grid = [&](const NamedOutput& o, const char* name) {
        if (!stored(o, name)) {
            keepNewGrid(o.fileName, name, o.writeCode, HELD, 0.0, nodata);
            return;
        }
        int r1 = 0, r2 = 0;
        double** g = readStateGrid(o.fileName, HELD, r1, r2);
        keep(o.fileName, g, nullptr, 0, name, o.writeCode, r1, r2);
    };
    auto stack = [&](const NamedOutput& o, const char* name, int levels) {
        double*** s = nullptr;
        if (stored(o, name)) {
            s = readStateStack(o.fileName, levels, true);
        } else {
            s = newStack(h1, h2, levels, 0.0, nodata);
            // Sets level 0 explicitly to the values that newStack is given for the stack: 0 on own
            // cells, nodata elsewhere.
            for (int r = h1; r <= h2; ++r)
                for (int c = 1; c <= geometry.ncols; ++c) s[r][c][0] = isOwn(r, c) ? 0.0 : nodata;
        }
        keepStack(o.fileName, s, levels, name, o.writeCode, 0.0, nodata);
    };
    grid(arcVegOutputs[7], "AVPGP");
    const MultilayerLanduseEntry* first =
        multilayerTable && multilayerTable[0].code >= 1 ? &multilayerTable[1] : nullptr;
    // The level count comes from the first multilayer entry and is 0 without one. A stored stack
    // has to match it, so a state written with another number of fractions stops the run.
    stack(arcVegOutputs[8], "AVINSCAL", first ? first->getArcVegFractionCount() : 0);
    grid(arcVegOutputs[10], "AVNMINTOT");
    stack(arcVegOutputs[9], "AVNMIN", 5);
}

// Chooses the glacier grid and sums the glacier shares per zone. GlacierizedCells together with
// GlacierMassBalance selects changing glaciers, with the old extent and a statistic for the soil
// water they lock up or release. In any other case ice_firn is required, even if only
// GlacierMassBalance was found. With neither ice_firn nor GlacierMassBalance in the table nothing
// is set.
void unsatzonmodellklasse::takeGlacierReferences() {
    if (!findGrid("ice_firn", false) && !findGrid("GlacierMassBalance", false)) return;
    if (findGrid(gridname::GLACIERIZED_CELLS, false) && findGrid("GlacierMassBalance", false)) {
        glacierGrid = requiredGrid(gridname::GLACIERIZED_CELLS);
        oldGlacierGrid = requiredGrid("GlacierizedCellsOld");
        dynamicGlaciers = true;
        std::string name = statisticFiles[ST_SB_2].fileName;
        // The suffix goes before the last dot, so "sb.stat" becomes "sb_immo.stat"; a name without
        // a dot gets it at the end. This keeps the file apart from that of the soil moisture
        // statistic, whose name it starts from.
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos)
            name += "_immo";
        else
            name.insert(dot, "_immo");
        immobilisedStatistic =
            makeStatistic(name, statisticFiles[ST_SB_2].code, 5,
                          "immobilised or mobilised soil water by glacier resizing 0..profile depth per zone ");
    } else {
        glacierGrid = requiredGrid("ice_firn");
    }
    glacierShares.assign(zoneCount + 1, GlacierSubbasinShare());
    // Only instance 0 has the zone grid for all rows, so it does the sums alone; the others keep
    // cleared shares until the broadcast below.
    if (rank == 0) {
        for (int r = 1; r <= geometry.nrows; ++r)
            for (int c = 1; c <= geometry.ncols; ++c) {
                if (zoneGrid[r][c] == geometry.nodata) continue;
                const int code = static_cast<int>(zoneGrid[r][c]);
                // The range test has to come before the lookup, as the code is used as an index
                // into zoneIndex. Codes that lead to no zone entry above 0 are left out of the
                // sums.
                if (code < 0 || code > maxZoneCode) continue;
                const int p = zoneIndex[code];
                if (p <= 0) continue;
                const double g = glacierGrid[r] ? glacierGrid[r][c] : 0.0;
                // Written as a negation so that zero, negative values and NaN all count as free of
                // ice. The sums are in cells: three cells with shares 0, 0.25 and 1 give 1.25
                // glacierized and 1.75 unglacierized, which together make the 3 cells again.
                if (!(g > 0.0)) {
                    glacierShares[p].unglacierized += 1.0;
                } else {
                    glacierShares[p].hasGlacier = 1;
                    glacierShares[p].glacierized += g;
                    glacierShares[p].unglacierized += 1.0 - g;
                }
            }
    }
    if (size > 1) {
        MPI_Barrier(MPI_COMM_WORLD);
        MPI_Datatype record;
        const int lengths[3] = {1, 1, 1};
        // The offsets mirror the layout of GlacierSubbasinShare, a char at byte 0 and doubles at 8
        // and 16. Any change to its fields has to be made here too, or the other instances receive
        // shifted values.
        const MPI_Aint offsets[3] = {0, 8, 16};
        const MPI_Datatype types[3] = {MPI_CHAR, MPI_DOUBLE, MPI_DOUBLE};
        MPI_Datatype raw;
        MPI_Type_create_struct(3, lengths, offsets, types, &raw);
        // Sets the extent to the size of the struct, so that record p of the broadcast starts
        // exactly where element p of the vector does. Only this resized type is committed, as raw
        // takes no part in the communication itself.
        MPI_Type_create_resized(raw, 0, sizeof(GlacierSubbasinShare), &record);
        MPI_Type_commit(&record);
        MPI_Bcast(glacierShares.data(), zoneCount + 1, record, 0, MPI_COMM_WORLD);
        MPI_Type_free(&record);
        MPI_Type_free(&raw);
    }
}
