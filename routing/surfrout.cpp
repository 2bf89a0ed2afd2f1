/*
 * Sets up the surface routing sub-model and turns its flow-time zone sums into the runoff of each
 * subbasin. Construction reads the control section, registers the grids and creates the
 * statistics; initTracers then builds the flow-time zones and runoff tables. In each model step
 * beginSubSteps clears the statistics and moves the zones one step towards the outlet, and
 * endSubSteps collects zone 1 from the instances, passes it through linear storages for direct
 * flow and interflow and adds the baseflow. The storages are kept on instance 0. Results leave
 * through getTotalRunoff, the statistics and the grid outputs.
 */
#include "routing/surfrout.h"

#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/ControlSections.h"
#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/StrictNumber.h"
#include "base/GridTable.h"
#include "base/MPIDistribution.h"
#include "config/LanduseTable.h"
#include "config/MultilayerLanduseEntry.h"
#include "config/tracer_ini_class.h"
#include "framework/CellLoop.h"
#include "framework/GridNames.h"
#include "framework/ModuleServices.h"
#include "framework/submodelStandIn.h"
#include "routing/SurfaceRoutingKernels.h"
#include "statistics/zonalstatistic.h"

namespace {
constexpr TableFullText TABLE_FULL{"FATAL: no free grid anymore, allowed number of grids is ", "!"};
constexpr const char* MODULE = "SurfaceRoutingModel";

std::string numberText(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

}  // namespace

surfaceroutingclass::surfaceroutingclass(int* errorCode, const SubmodelContext& context,
                                         StatisticRegistryEntry* registry, int registryCapacity)
    : teilmodellklasse(context, MODULE, true) {
    constructModule(errorCode, [&] {
        // The clean-up stands here because the destructor does not run for an object whose
        // constructor throws. The exception then goes on to constructModule.
        try {
            construct(registry, registryCapacity);
        } catch (...) {
            closeControlFileQuietly();
            freeGrids();
            throw;
        }
    });
}

surfaceroutingclass::~surfaceroutingclass() {
    if (gridTable) freeGrids();
    // A statistic was handed the address of its statisticZones entry, so it is deleted before the
    // zones it may still point to.
    for (int s = 0; s < STATISTIC_COUNT; ++s) {
        delete statistic[s];
        delete[] statisticZones[s];
    }
}

// The set-up has a fixed order: the section is read before the grids are registered, since they
// need its file names and codes. A false result of continueSection ends the set-up before the
// module owns a grid.
void surfaceroutingclass::construct(StatisticRegistryEntry* registry, int registryCapacity) {
    concentrationFactor = 1.0;
    if (gridTable) {
        if (!mpiRegions)
            if (const int i = findGrid(gridname::MPI_REGIONS, true)) mpiRegions = gridTable[i].data;
        if (!mpiHelper)
            if (const int i = findGrid(gridname::MPI_HELPER, true)) mpiHelper = gridTable[i].data;
    }
    if (!continueSection(!routingOnly && gridTable)) return;
    *diag << "file " << "surfrout" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    if (!continueSection(!hruMode)) return;
    if (findGrid(gridname::GLACIERIZED_CELLS, true) || findGrid(gridname::GLACIER_CODES, true))
        fatalError(diag,
                   "FATAL: error: Surface routing module cannot be used when glacier model is active. Remove grids "
                   "for glacier codes and glaciated cell fractions from the grid list",
                   ErrorCode::SurfaceRoutingWithGlaciers);
    // Entry 2 of the grid table is taken as the elevation grid. computePlanCurvature passes the
    // same number when it gathers that grid, so the two must change together.
    dem = gridTable[2].data;
    // Without a multilayer table, or with one whose first entry has a code below 1, the module
    // works with one vegetation layer. The count is held at 1 or more, so landuse1 and its
    // coverage grid are looked up in either case.
    vegetationLayerCount = (multilayerTable && multilayerTable[0].code >= 1) ? multilayerTable[1].layerCount : 1;
    if (vegetationLayerCount < 1) vegetationLayerCount = 1;
    landuseLayers.assign(vegetationLayerCount + 1, nullptr);
    coverageLayers.assign(vegetationLayerCount + 1, nullptr);
    for (int k = 1; k <= vegetationLayerCount; ++k) {
        landuseLayers[k] = gridTable[getGridIndex(("landuse" + std::to_string(k)).c_str())].data;
        coverageLayers[k] = gridTable[getGridIndex(("vegetation_coverage_degree" + std::to_string(k)).c_str())].data;
    }
    soilTypes = gridTable[getGridIndex("soil_types")].data;
    surfStor = gridTable[getGridIndex(gridname::SILTING_UP_SURFACE_STORAGE)].data;

    char (&names)[STATISTIC_COUNT][TEXT_BUFFER] = statisticNames;
    int codes[5] = {0, 0, 0, 0, 0};
    std::string velocityName, fluxName;
    int velocityCode = 0, fluxCode = 0;
    readSection(names, codes, velocityName, velocityCode, fluxName, fluxCode);
    FILE* f = controlFile;
    // Cleared before the close, so that an error raised there does not lead the constructor's
    // handler to a stream that is already closed.
    controlFile = nullptr;
    if (std::fclose(f) != 0)
        fatalError(diag, std::string("FATAL: error closing control file \"") + controlFileName + "\"",
                   ErrorCode::FileClose);

    registerGrids(velocityName, velocityCode, fluxName, fluxCode);
    createStatistics(registry, registryCapacity, names, codes);

    directflowIndex = getGridIndex("directflow");
    directflow = gridTable[directflowIndex].data;
    interflowIndex = getGridIndex("interflow");
    interflow = gridTable[interflowIndex].data;
    riverDepth = gridTable[getGridIndex("river_depth")].data;
    riverWidth = gridTable[getGridIndex("river_width")].data;
    riverLinks = gridTable[getGridIndex("river_links")].data;
    // Optional: without this grid flowZone puts every cell in zone 1. The file name is kept for
    // the error text of reportFlowTimes.
    if (const int i = findGrid("flow_times", true)) {
        flowTimes = gridTable[i].data;
        flowTimesFileName = gridTable[i].fileName ? gridTable[i].fileName : "";
    }
    if (findGrid("RelCellArea", true)) {
        cellSizeX = gridTable[getGridIndex("CellSizeX")].data;
        cellSizeY = gridTable[getGridIndex("CellSizeY")].data;
    }
    ZoneRecord blank;
    storageStartTable.assign(zoneCount + 1, blank);
    for (int k = 0; k <= zoneCount && zoneTable; ++k) storageStartTable[k] = zoneTable[k];
    for (auto& z : storageStartTable) z.weightSum = z.count = 0.0;
    storageEndTable = storageStartTable;
    zoneOutflow.assign(zoneCount + 1, 0.0);
    zoneRiverCells.assign(zoneCount + 1, 0.0);
    gatherBuffer = allocMatrix(geometry.rowFrom, geometry.rowTo, 1, geometry.ncols, geometry.nrows);
    setState(1);
}

// The values have no keywords and are read strictly in the order of the section. The text fields
// take up to 2400 characters, so each buffer needs room for one more, the closing zero.
void surfaceroutingclass::readSection(char names[5][TEXT_BUFFER], int codes[5], std::string& velocityName,
                                      int& velocityCode, std::string& fluxName, int& fluxCode) {
    char line[TEXT_BUFFER];
    char word[TEXT_BUFFER];
    readValue(controlFile, "%d", &flowPathMethod, "method for flowpath-calculation ", line);
    if (flowPathMethod < 1 || flowPathMethod > 6)
        fatalError(diag,
                   "FATAL: \n-----------------error------------\ninvalid method (" + std::to_string(flowPathMethod) +
                       ") read for " + moduleName + "\n",
                   ErrorCode::FlowPathMethod);
    const char* statisticTexts[4] = {
        "name of the statistics for direct runoff from surface routing (QDSR) ",
        "name of the statistics for interflow from surface routing (QISR) ",
        "name of the statistics for baseflow from surface routing (QBSR) ",
        "name of the statistics for total runoff from surface routing (QGSR) "};
    for (int s = 0; s < 4; ++s) readTwoValues(controlFile, "%2400s %d", names[s], &codes[s], statisticTexts[s], line);
    readValue(controlFile, "%2400s", word, "name of the surface-routing-velocity-stack, ", line);
    velocityName = word;
    readValue(controlFile, "%d", &velocityCode, "Writegrid for surface-routing-velocity-stack, ", line);
    readValue(controlFile, "%2400s", word, "name of the surface-routing-fluxes-stack, ", line);
    fluxName = word;
    readValue(controlFile, "%d", &fluxCode, "Writegrid for surface-routing-fluxes-stack, ", line);
    // The values are read by position; a line left out or repeated shifts
    // every value after it into the wrong key, so each must lie in the range
    // its key allows, and a shift stops here instead of running on quietly.
    auto inRange = [&](bool ok, const char* what, double value, const char* range) {
        if (ok) return;
        // The reader has taken the value's line to its end.
        fatalError(diag,
                   "FATAL: error in control file" + controlFileLocation(controlFile, std::ftell(controlFile)) +
                       ", " + what + "; " + moduleName + ": value " +
                       numberText(value) + " is out of range (" + range +
                       "); a line missing or repeated before it shifts the values!",
                   ErrorCode::MissingValue);
    };
    auto readInRange = [&](const char* format, auto& value, const char* what, auto&& allowed, const char* range) {
        readValue(controlFile, format, &value, what, line);
        inRange(allowed(value), what, value, range);
    };
    auto positive = [](double v) { return v > 0.0; };
    auto oneOrMore = [](int v) { return v >= 1; };
    readInRange("%lf", maxErrorANL, "maximum iteration error for A_NL [m] in ", positive, "above 0");
    readInRange("%d", maxStepsANL, "maximum iteration steps for A_NL in ", oneOrMore, "1 or more");
    readInRange("%lf", maxErrorVelocity, "maximum iteration error [m/s] for velocity in ", positive, "above 0");
    readInRange("%d", maxStepsVelocity, "maximum iteration steps for velocity in ", oneOrMore, "1 or more");
    readValue(controlFile, "%lf", &minSubTimeStep, "minimum sub time step [s] in ", line);
    readValue(controlFile, "%lf", &maxSubTimeStep, "maximum sub time step [s] in ", line);
    readInRange("%lf", minCropRoughnessDepth,
                "minimum flow depth to take into account the roughness of the crops [m] in ",
                [](double v) { return v >= 0.0 && v <= 100.0; }, "0 ... 100 m");
    readInRange("%lf", concentrationFactor, "Concentration factor [1/1] in ", positive, "above 0");
    // Length of one coupling sub-step in seconds: 60 minutes in 4 sub-steps give 900. A count of 0
    // is taken as 1, which avoids a division by zero.
    const double L = timeInterval / (subStepCount > 0 ? subStepCount : 1) * 60.0;
    // Both limits are fitted to L, the longest first and then the shortest. The result is compared
    // with the member before it is stored, which lets the message show the old and the new value.
    const double longest = surfkernel::forceToIntegerFraction(L, maxSubTimeStep);
    if (longest != maxSubTimeStep)
        *diag << "INFO: longest allowed subtimestep changed from " << numberText(maxSubTimeStep) << " to "
              << numberText(longest) << ". Must be integer fraction of time step in seconds." << "[end-entry]";
    maxSubTimeStep = longest;
    const double shortest = surfkernel::forceToIntegerFraction(L, minSubTimeStep);
    if (shortest != minSubTimeStep)
        *diag << "WARNING: shortest allowed subtimestep changed from " << numberText(minSubTimeStep) << " to "
              << numberText(shortest) << ". Must be integer fraction of time step in seconds." << "[end-entry]";
    minSubTimeStep = shortest;
    readValue(controlFile, "%d", &readStorageGrids, "read control parameter for storage grids for ", line);
    initialStateMode = readStorageGrids;
    // The surface-storage statistic is optional: without both items it is off
    // and the rest of the line stays unread.
    // A section header after the section is the next section, not a name.
    int code = 0;
    // Scanned here without readValue, since the end of the file or a section header is a regular
    // ending at this place.
    const int items = std::fscanf(controlFile, "%2400s %d", names[4], &code);
    // A number where the file name belongs is the line before read twice.
    if (items >= 1 && strictDoubleProblem(names[4]).empty()) {
        const double value = std::atof(names[4]);
        if (!std::fgets(line, TEXT_BUFFER - 1, controlFile)) line[0] = '\0';
        inRange(false, "name of the surface storage statistics", value, "a file name, not a number");
    }
    // Two items and no leading bracket mean a real statistic, and the section must then end. In
    // the other branch the next header may have been consumed already, so no end is asked for;
    // createStatistics still makes the entry, with an empty name and code 0.
    if (items == 2 && names[4][0] != '[') {
        codes[4] = code;
        requireSectionEnd(*this, controlFile, "[SurfaceRoutingModel]");
    } else {
        names[4][0] = '\0';
        codes[4] = 0;
    }
}

void surfaceroutingclass::newGrid(OwnedGrid& g, bool halo, double ownValue, double otherValue) {
    const int from = halo && geometry.rowFrom > 1 ? geometry.rowFrom - 1 : geometry.rowFrom;
    const int to = halo && geometry.rowTo < geometry.nrows ? geometry.rowTo + 1 : geometry.rowTo;
    allocateOwnedGrid(*this, g, from, to);
    fillOwnedGrid(*this, g, ownValue, otherValue);
}

// Takes its rows from the grid, so newGrid must have run on g before. The levels 0..initLevels are
// filled; the ones above are left as allocated.
void surfaceroutingclass::newStack(OwnedGrid& g, int initLevels) {
    g.stack = alloc3DMatrix(g.rowFrom, g.rowTo, 1, geometry.ncols, 10, geometry.nrows);
    const OwnCells own = ownCellsOf(*this, zoneGrid);
    for (int r = g.rowFrom; r <= g.rowTo; ++r)
        for (int c = 1; c <= geometry.ncols; ++c) {
            const bool mine = r >= geometry.rowFrom && r <= geometry.rowTo && own.owns(r, c);
            for (int l = 0; l <= initLevels; ++l) g.stack[r][c][l] = mine ? 0.0 : geometry.nodata;
        }
}

// Looks from the highest layer down and takes the first valid value: with 4 in layer 1 and -9999
// in layer 2 the result is 4. The marker is the fixed -9999, not geometry.nodata. A result of -1
// means that no layer has a land use, and registerGrids tests for it before it indexes the table.
int surfaceroutingclass::landuseOf(int r, int c) const {
    for (int k = vegetationLayerCount; k >= 1; --k) {
        const double v = landuseLayers[k][r][c];
        if (v != -9999.0) return static_cast<int>(v);
    }
    return -1;
}

void surfaceroutingclass::registerGrids(const std::string& velocityName, int velocityCode,
                                        const std::string& fluxName, int fluxCode) {
    const double nd = geometry.nodata;
    // Each grid takes the first free entry after the one before it. A grid
    // is the module's from its allocation on, so a stop at a full table
    // frees it with the others.
    int next = 1;
    auto keep = [&](OwnedGrid& g, const std::string& fileName, const char* name, int writeCode, int levels) {
        next = claimGridEntry(*this, next, TABLE_FULL);
        registerAllocatedGrid(*this, g, next++, fileName, name, writeCode, levels);
    };
    newGrid(grids.velocity, true, 0.0, nd);
    newStack(grids.velocity, 9);
    keep(grids.velocity, velocityName, "SurfaceRoutingVelocity", velocityCode, 10);
    newGrid(grids.flux, true, 0.0, nd);
    newStack(grids.flux, 9);
    keep(grids.flux, fluxName, "SurfaceRoutingFluxes", fluxCode, 10);
    MPIExchangeStackHalo(this, fluxIndex, fluxStack);
    newGrid(grids.weight, false, 0.0, nd);
    newStack(grids.weight, 7);
    keep(grids.weight, "", "SurfaceRoutingWeights", 0, 10);
    auto haloGrid = [&](OwnedGrid& g, const char* name, double own, double other) {
        newGrid(g, true, own, other);
        keep(g, "", name, 0, 0);
        MPIExchangeGridHalo(this, g.index, g.data);
    };
    haloGrid(grids.head, "SurfaceRoutingHead", 0.0, nd);
    haloGrid(grids.headOld, "SurfaceRoutingHeadOld", 0.0, nd);
    haloGrid(grids.roughnessX, "SurfaceRoutingRoughnessX", 10.0, 0.0);
    haloGrid(grids.roughnessY, "SurfaceRoutingRoughnessY", 10.0, 0.0);
    // Filled before the registration and exchanged after it, so that the halo rows receive the
    // neighbours' coefficients and not the start value 0.
    newGrid(grids.manning, true, 0.0, 0.0);
    forEachOwnCellInOrder(ownCellsOf(*this, zoneGrid), [&](int r, int c) {
        const int p = landuseOf(r, c);
        // A cell without any land use keeps the table's default coefficient.
        manning[r][c] = (p >= 0 && landuseTable) ? landuseTable[p].getSR_K_ST() : 10.0;
    });
    keep(grids.manning, "", "SurfaceRoutingManningCoeff", 0, 0);
    MPIExchangeGridHalo(this, grids.manning.index, manning);

    // A curvature grid already in the table is used as it is. Otherwise the grid must be
    // registered before computePlanCurvature, which gathers and scatters it by its index, and the
    // exchange comes last so that the halo rows get the finished values.
    if (const int i = findGrid("Plancurvature", true)) {
        borrowGrid(*this, grids.planCurv, i);
    } else {
        newGrid(grids.planCurv, true, 0.0, nd);
        keep(grids.planCurv, "", "Plancurvature", 0, 0);
        computePlanCurvature();
        MPIExchangeGridHalo(this, grids.planCurv.index, planCurv);
    }
    // If a grid of this name is already in the table it is borrowed with its values; otherwise
    // this module allocates it with the given start value.
    auto shared = [&](OwnedGrid& g, const char* name, double own) {
        if (const int i = findGrid(name, true)) {
            borrowGrid(*this, g, i);
            return;
        }
        newGrid(g, false, own, nd);
        keep(g, "", name, 0, 0);
    };
    shared(grids.qIn, "SurfaceRoutingQIn", 0.0);
    shared(grids.qOut, "SurfaceRoutingQOut", 0.0);
    shared(grids.criticalShear, "CriticalShearStress", 0.9);
}

// Writes the mean of the valid cells among the eight neighbours into the cell and returns it:
// neighbours of 2 and 4 with the rest nodata give 3. Without a valid neighbour the cell stays as
// it is and the result is 0, which a real mean may also be. The grid must hold the rows above and
// below r, as the gathered grid in computePlanCurvature does.
double surfaceroutingclass::meanOfValidNeighbours(int r, int c, double** grid) {
    double sum = 0.0;
    int count = 0;
    for (int k = 1; k <= 8; ++k) {
        const int rr = r + surfkernel::DIR_ROW[k], cc = c + surfkernel::DIR_COL[k];
        if (rr < 1 || rr > geometry.nrows || cc < 1 || cc > geometry.ncols) continue;
        if (grid[rr][cc] == geometry.nodata) continue;
        sum += grid[rr][cc];
        ++count;
    }
    if (count == 0) return 0.0;
    grid[r][c] = sum / count;
    return grid[r][c];
}

// Takes the curvature of each cell from its 3 by 3 window, then fills the cells left without a
// value from their neighbours. Cells without an elevation are not filled.
void surfaceroutingclass::computePlanCurvature() {
    const double nd = geometry.nodata;
    const double d = geometry.cellsize;
    for (int r = geometry.rowFrom; r <= geometry.rowTo; ++r)
        for (int c = 1; c <= geometry.ncols; ++c) {
            // Cells at the outer edge have no full window; they are marked nodata here and can get
            // a neighbour mean in the fill below.
            if (r == 1 || r == geometry.nrows || c == 1 || c == geometry.ncols) {
                planCurv[r][c] = nd;
                continue;
            }
            // The window reaches one row beyond the strip, so dem has to hold the adjoining rows
            // of the neighbour instances.
            double z[3][3];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) z[i][j] = dem[r - 1 + i][c - 1 + j];
            planCurv[r][c] = surfkernel::planCurvature(z, d, nd);
        }
    // The fill writes as it goes, so it must see the cells in the order of
    // the whole grid: on several instances it runs on instance 0 over the
    // gathered grid and the result goes back to the strips.
    const bool distributed = size > 1 && mpiRegions && mpiHelper;
    double** whole = distributed ? MPIGatherGridCopy(this, grids.planCurv.index, planCurv) : planCurv;
    double** demWhole = distributed ? MPIGatherGridCopy(this, 2, dem) : dem;
    if (!distributed || rank == 0) {
        const int from = distributed ? 1 : geometry.rowFrom;
        const int to = distributed ? geometry.nrows : geometry.rowTo;
        for (int r = from; r <= to; ++r)
            for (int c = 1; c <= geometry.ncols; ++c) {
                if (demWhole[r][c] == nd) continue;
                if (!distributed && !ownsCell(r, c)) continue;
                if (whole[r][c] == nd) meanOfValidNeighbours(r, c, whole);
            }
    }
    if (distributed) {
        MPIScatterGrid(this, grids.planCurv.index, whole);
        if (rank == 0) {
            // The scatter sends the values of the strips; instance 0 copies
            // its own rows back itself.
            for (int r = geometry.rowFrom; r <= geometry.rowTo; ++r)
                for (int c = 1; c <= geometry.ncols; ++c) planCurv[r][c] = whole[r][c];
            freeMatrix(whole, 1, geometry.nrows, 1, geometry.ncols, geometry.nrows);
            freeMatrix(demWhole, 1, geometry.nrows, 1, geometry.ncols, geometry.nrows);
        }
    }
}

// Each statistic gets its own copy of the zone table with the sums set to 0, so that one does not
// disturb the totals of another. makeZoneStatistic takes the address of the array pointer, which
// is why the arrays stay in the class until the destructor frees them.
void surfaceroutingclass::createStatistics(StatisticRegistryEntry* registry, int capacity, char names[5][TEXT_BUFFER],
                                           int codes[5]) {
    const char* titles[STATISTIC_COUNT] = {"Direct_Discharge_Surface_Routing", "Interflow_Surface_Routing",
                                           "Baseflow_Surface_Routing", "Total_Runoff_Surface_Routing",
                                           "Surface_Storage_in_SurfaceRouting_Module"};
    const int precision[STATISTIC_COUNT] = {5, 5, 5, 6, 6};
    // Table order of the section: QDSR, QISR, QBSR, QGSR, surface storage.
    for (int s = 0; s < STATISTIC_COUNT; ++s) {
        statisticZones[s] = new ZoneRecord[zoneCount + 1];
        for (int k = 0; k <= zoneCount; ++k) {
            statisticZones[s][k] = zoneTable ? zoneTable[k] : ZoneRecord();
            statisticZones[s][k].weightSum = statisticZones[s][k].count = 0.0;
        }
        statistic[s] = makeZoneStatistic(*this, registry, capacity, &statisticZones[s], zoneCount, codes[s],
                                         precision[s], names[s], titles[s]);
    }
}

// Called by the constructor's handler and by the destructor. The bounds passed to freeMatrix must
// match those of the allocation: this instance's rows for gatherBuffer, the whole grid for the two
// key grids.
void surfaceroutingclass::freeGrids() {
    const int n = geometry.ncols, rows = geometry.nrows;
    for (OwnedGrid* g : {&grids.velocity, &grids.flux, &grids.weight, &grids.head, &grids.headOld,
                         &grids.roughnessX, &grids.roughnessY, &grids.manning, &grids.planCurv, &grids.qIn,
                         &grids.qOut, &grids.criticalShear})
        releaseOwnedGrid(*this, *g);
    if (gatherBuffer) freeMatrix(gatherBuffer, geometry.rowFrom, geometry.rowTo, 1, n, rows);
    gatherBuffer = nullptr;
    for (double** g : {zoneKeyWhole, recordKeyWhole})
        if (g) freeMatrix(g, 1, rows, 1, n, rows);
    zoneKeyWhole = recordKeyWhole = nullptr;
}

// --- wiring ---

void surfaceroutingclass::setDumpOptions(bool mode, bool close, bool repair, int maxFiles) {
    dumpMode = mode;
    closeAfterDump = close;
    repairAfterDump = repair;
    maxDumpFiles = maxFiles;
}
// Keeps the address of the provider's table pointer, not the table. endSubSteps looks through it
// in each step, so the table may be set up or replaced later; a null at either level counts as no
// baseflow.
void surfaceroutingclass::setBaseflow(double*** flow) {
    if (isActive()) baseflow = flow;
}
// One constant per subbasin index, in minutes like the model step it is set against. Without the
// array endSubSteps works with 0, and nothing of the last outflow is then carried over in its
// tracer mixing.
void surfaceroutingclass::setDirectFlowRecession(double* r) {
    if (isActive()) directFlowRecession = r;
}
void surfaceroutingclass::setInterflowRecession(double* r) {
    if (isActive()) interflowRecession = r;
}
void surfaceroutingclass::setInterflowArray(double** inflow) {
    if (isActive()) QIin = inflow;
}
void surfaceroutingclass::setDirectFlowArray(double** inflow) {
    if (isActive()) QDin = inflow;
}

// Returns the address of the member, so the caller sees the current table even when the pointer in
// it changes. The tables come from initTracers, which has to run first; an inactive module yields
// null.
double*** surfaceroutingclass::getTotalRunoff() {
    if (!isActive()) return nullptr;
    if (!Qg)
        fatalError(diag,
                   "FATAL: Qg (surface routing) not initialized (may be, tracer module not linked? -> programmers "
                   "error!)",
                   ErrorCode::RunoffArrayMissing);
    if (!Qg[0])
        fatalError(diag,
                   "FATAL: Qg[0] (surface routing) not initialized (may be, tracer module not linked? -> "
                   "programmers error!)",
                   ErrorCode::RunoffArrayMissing);
    return &Qg;
}

void surfaceroutingclass::flushOutputs() {
    if (!isActive()) return;
    for (auto* s : statistic)
        if (s) s->writeStatisticBuffer();
    for (int t = 1; t <= tracerCount && tracerRecords; ++t)
        if (tracerRecords[t].statistic) tracerRecords[t].statistic->writeStatisticBuffer();
}

// --- cells ---

int surfaceroutingclass::flowZone(int r, int c) const {
    if (!flowTimes) return 1;
    // A negative value (a nodata cell after the conversion to zones) counts
    // in zone 0, as any flow time below 1 does.
    const double v = flowTimes[r][c];
    // Cuts the flow time to whole zones: 3.7 becomes 3, while 0.4 and negative values become 0.
    // The finite test is needed because turning NaN or infinity into an int is undefined. The cap
    // below reads maxzeit, so computeFlowTimeDistribution has to fill it first.
    int g = std::isfinite(v) && v > 0.0 ? static_cast<int>(v) : 0;
    const int top = static_cast<int>(maxzeit[cellZone(r, c)]);
    return g > top ? top : g;
}

// --- tracers and flow-time zones ---

void surfaceroutingclass::initTracers(int* errorCode, int count, TracerInfo* tracers, StatisticRegistryEntry* registry,
                                      int registryCapacity) {
    *errorCode = 0;
    if (!isActive()) return;
    teilmodellklasse::initTracers(errorCode, count, tracers, registry, registryCapacity);
    if (*errorCode != 0) throw *errorCode;
    computeFlowTimeDistribution();
    if (tracerCount > 0) setUpTracerGrids();
    auto table = [&] {
        // One row per tracer, with row 0 for water, so a row exists without tracers too. The empty
        // brackets set the values to 0, which makes the storages start empty. releaseTracers frees
        // the rows one by one.
        double** a = new double*[tracerCount + 1];
        for (int t = 0; t <= tracerCount; ++t) a[t] = new double[zoneCount + 1]();
        return a;
    };
    Qg = table();
    QDin = table();
    QDd = table();
    QIin = table();
    QIi = table();
}

// Looks up the two runoff concentration grids of each tracer, links or allocates its storage
// concentration and allocates the work grids. The vectors have T + 1 entries so that tracer
// numbers index them directly.
void surfaceroutingclass::setUpTracerGrids() {
    const int T = tracerCount;
    concQD.assign(T + 1, nullptr);
    concQI.assign(T + 1, nullptr);
    siltingUpConcGrids.assign(T + 1, OwnedGrid());
    siltingUpConc.assign(T + 1, nullptr);
    siltingUpConcIndex.assign(T + 1, 0);
    concCopy.assign(T + 1, OwnedGrid());
    groundMass.assign(T + 1, OwnedGrid());
    tracerDecay.assign(T + 1, 1.0);
    tracerWork.assign(zoneCount + 1, 0.0);
    int next = claimGridEntry(*this, 1, TABLE_FULL);
    siltingUpStorageLinked = true;
    // The start loop decays the water of every coupling sub-step once, so
    // the factor is the one of a coupling sub-step (the table's shared
    // field belongs to whichever module set it up last).
    const double L = timeInterval / (subStepCount > 0 ? subStepCount : 1);  // minutes
    for (int t = 1; t <= T; ++t) {
        const TracerInfo& info = tracerTable[t];
        // The factor stays 1, no decay, for a tracer that is not radioactive or has no positive
        // half-life; the second test also keeps the division defined. L is in minutes, and shorter
        // sub-steps bring the factor nearer to 1.
        if (info.radioactive == 1 && info.half_time > 0.0)
            tracerDecay[t] = std::exp(-0.00048135220864810215 / info.half_time * L);
        const std::string qd = "_CONC_QD_" + std::to_string(t) + "_";
        const std::string qi = "_CONC_QI_" + std::to_string(t) + "_";
        concQD[t] = gridTable[getGridIndex(qd.c_str())].data;
        concQI[t] = gridTable[getGridIndex(qi.c_str())].data;
        char name[TEXT_BUFFER];
        std::snprintf(name, sizeof name, "concstor_tracer_%d_%s", t, "SiltingUpModel");
        OwnedGrid& pond = siltingUpConcGrids[t];
        if (const int i = findGrid(name, true)) {
            borrowGrid(*this, pond, i);
            // The value -1 marks a borrowed grid. endSubSteps writes out grids with a positive
            // index, so this one is not written here a second time.
            siltingUpConcIndex[t] = -1;
        } else {
            siltingUpStorageLinked = false;
            newGrid(pond, true, 0.0, geometry.nodata);
            next = claimGridEntry(*this, next, TABLE_FULL);
            registerAllocatedGrid(*this, pond, next, tracerRecords[t].gridFileName, name, info.gridcode);
            siltingUpConcIndex[t] = next;
            MPIExchangeGridHalo(this, next, pond.data);
        }
        siltingUpConc[t] = pond.data;
        // These work grids get no entry in the grid table; freeTracerGrids releases them.
        newGrid(concCopy[t], true, 0.0, 0.0);
        newGrid(groundMass[t], false, 0.0, 0.0);
    }
    newGrid(groundWater, false, 0.0, 0.0);
    newGrid(levelStart, false, 0.0, 0.0);
    newGrid(tracerNext, false, 0.0, 0.0);
}

void surfaceroutingclass::freeTracerGrids() {
    for (OwnedGrid& g : siltingUpConcGrids) releaseOwnedGrid(*this, g);
    for (OwnedGrid& g : concCopy) releaseOwnedGrid(*this, g);
    for (OwnedGrid& g : groundMass) releaseOwnedGrid(*this, g);
    releaseOwnedGrid(*this, groundWater);
    releaseOwnedGrid(*this, levelStart);
    releaseOwnedGrid(*this, tracerNext);
    groundMass.clear();
    concQD.clear();
    concQI.clear();
    siltingUpConcGrids.clear();
    siltingUpConc.clear();
    siltingUpConcIndex.clear();
    concCopy.clear();
}

void surfaceroutingclass::releaseTracers() {
    if (!isActive()) return;
    freeTracerGrids();
    // Each pointer is set to null after its rows are freed, so a second call passes over it. The
    // base class is released last, as the row count tracerCount is still needed here.
    for (double*** a : {&Qg, &QDin, &QDd, &QIin, &QIi}) {
        if (!*a) continue;
        for (int t = 0; t <= tracerCount; ++t) delete[] (*a)[t];
        delete[] *a;
        *a = nullptr;
    }
    teilmodellklasse::releaseTracers();
}

// Finds the longest flow time per subbasin, sizes the zone tables by it, sums cells and areas per
// zone and turns them into shares. The steps build on one another: the offsets need maxzeit, the
// records are addressed through the offsets, and the shares need the plain sums before these are
// accumulated.
void surfaceroutingclass::computeFlowTimeDistribution() {
    const OwnCells own = ownCellsOf(*this, zoneGrid);
    *diag << "looking for longest flow travel time" << "[end-entry]";
    maxzeit.assign(zoneCount + 1, 0.0);
    if (flowTimes) {
        forEachOwnCellInOrder(own, [&](int r, int c) {
            const int z = cellZone(r, c);
            if (flowTimes[r][c] > maxzeit[z]) maxzeit[z] = flowTimes[r][c];
        });
    } else {
        for (int j = 1; j <= zoneCount; ++j) maxzeit[j] = 1.0;
    }
    MPI_Barrier(MPI_COMM_WORLD);
    // All instances must agree on the maximum, because it sets the table sizes and with them the
    // layout of the buffer that endSubSteps reduces.
    MPI_Allreduce(MPI_IN_PLACE, maxzeit.data(), zoneCount + 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    MPI_Barrier(MPI_COMM_WORLD);
    *diag << "done and reduced to rank 0" << "[end-entry]";
    for (int j = 1; j <= zoneCount; ++j) maxzeit[j] = std::floor(maxzeit[j] < 0.0 ? 0.0 : maxzeit[j]);
    zoneFZT_QD.assign(tracerCount + 1, std::vector<std::vector<FlowTimeZoneRecord>>(zoneCount + 1));
    zoneFZT_QI = zoneFZT_QD;
    for (int t = 0; t <= tracerCount; ++t)
        for (int j = 1; j <= zoneCount; ++j) {
            zoneFZT_QD[t][j].assign(static_cast<int>(maxzeit[j]) + 1, FlowTimeZoneRecord());
            zoneFZT_QI[t][j].assign(static_cast<int>(maxzeit[j]) + 1, FlowTimeZoneRecord());
        }
    // River cells per subbasin (integer counts: the sum is exact in any order).
    std::fill(zoneRiverCells.begin(), zoneRiverCells.end(), 0.0);
    forEachOwnCellInOrder(own, [&](int r, int c) {
        if (isRiver(r, c)) zoneRiverCells[cellZone(r, c)] += 1.0;
    });
    MPI_Allreduce(MPI_IN_PLACE, zoneRiverCells.data(), zoneCount + 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);

    // Places the zones 0..maxzeit of the subbasins one after another in flat arrays. With longest
    // times of 3 and 2 the subbasins start at 0 and 4, and the last entry holds the total of 7.
    recordOffset.assign(zoneCount + 2, 0);
    int records = 0;
    for (int j = 1; j <= zoneCount; ++j) {
        recordOffset[j] = records;
        records += static_cast<int>(maxzeit[j]) + 1;
    }
    recordOffset[zoneCount + 1] = records;
    recordCells.assign(records > 0 ? records : 1, 0.0);
    recordArea = recordSumsQD = recordSumsQI = recordCells;
    buildWholeKeys();
    sumSurfaceFlowTimeRecords();
    std::vector<double> totals;
    // Has to run before the accumulation below, because its shares come from the area of each
    // single zone.
    reportFlowTimes(totals);
    // Running sums: zone k holds the area of all zones from k upwards. Only
    // instance 0 keeps them, since the zone records are summed over the
    // instances when zone 1 is released.
    for (int j = 1; j <= zoneCount; ++j) {
        const int top = static_cast<int>(maxzeit[j]);
        for (auto* tables : {&zoneFZT_QD, &zoneFZT_QI}) {
            auto& z = (*tables)[0][j];
            // Runs from the top down so that each zone adds a neighbour that is already complete:
            // areas of 5, 3 and 2 become 10, 5 and 2. After the first shift in beginSubSteps zone
            // 1 then holds 5, the area of the zones 2 and 3.
            for (int k = top; k >= 2; --k) {
                z[k - 1].n += z[k].n;
                z[k - 1].RelCellSum += z[k].RelCellSum;
            }
            if (rank != 0)
                for (int k = 0; k <= top; ++k) z[k].n = z[k].RelCellSum = 0.0;
        }
    }
}

// The cells and the area of every subbasin's flow-time zones over all
// instances (sums in row order, so the same on any instance count), into
// the tracer-0 zone records.
void surfaceroutingclass::sumSurfaceFlowTimeRecords() {
    sumOverCells(1, [](int, int) { return 1.0; }, recordCells);
    sumOverCells(1, [&](int r, int c) { return cellArea(r, c); }, recordArea);
    if (!flowTimes) return;
    for (int j = 1; j <= zoneCount; ++j)
        for (int m = 0; m <= static_cast<int>(maxzeit[j]); ++m) {
            // The field n takes the area here, not the cell count, so the shares formed from it
            // are shares of area.
            const double a = recordArea[recordOffset[j] + m];
            zoneFZT_QD[0][j][m].n = zoneFZT_QI[0][j][m].n = a;
            zoneFZT_QD[0][j][m].RelCellSum = zoneFZT_QI[0][j][m].RelCellSum = a;
        }
}

// Builds two grids over the whole model area on instance 0: one with the subbasin index of each
// cell, one with its flat zone record. Cells outside the own cells of the instances get -1, which
// cannot be taken for a record, since these start at 0. A run on one instance returns without
// building them.
void surfaceroutingclass::buildWholeKeys() {
    const bool distributed = size > 1 && mpiRegions && mpiHelper;
    if (!distributed) return;
    const OwnCells own = ownCellsOf(*this, zoneGrid);
    for (double*** target : {&zoneKeyWhole, &recordKeyWhole}) {
        const bool zoneKey = target == &zoneKeyWhole;
        for (int r = geometry.rowFrom; r <= geometry.rowTo; ++r)
            for (int c = 1; c <= geometry.ncols; ++c)
                gatherBuffer[r][c] = own.owns(r, c) ? (zoneKey ? cellZone(r, c) : recordOf(r, c)) : -1.0;
        *target = MPIGatherGridCopy(this, 0, gatherBuffer);
        if (rank == 0)
            for (int r = 1; r <= geometry.nrows; ++r)
                for (int c = 1; c <= geometry.ncols; ++c)
                    if ((*target)[r][c] == geometry.nodata) (*target)[r][c] = -1.0;
    }
}

// Works out the share of each flow-time zone in its subbasin and logs it from instance 0. The
// other instances compute the same shares, but their log stays null and the printing is skipped.
void surfaceroutingclass::reportFlowTimes(const std::vector<double>& totals) {
    (void)totals;
    FILE* log = nullptr;
    const std::string logName = "modell_0.log";
    if (rank == 0) log = std::fopen(logName.c_str(), "a");
    if (!flowTimes) {
        for (int t = 0; t <= tracerCount; ++t)
            for (int j = 1; j <= zoneCount; ++j) zoneFZT_QD[t][j][1].rel = zoneFZT_QI[t][j][1].rel = 1.0;
        if (rank == 0) {
            if (log)
                std::fputs("flow time distribution will not be calculated (no flow time grid provided)\n", log);
            else
                *diag << "WARNING: log-file " << logName << " could not be opened" << "[end-entry]";
        }
        if (log) std::fclose(log);
        return;
    }
    if (rank == 0) {
        if (log)
            std::fputs("Flow time distribution:\n", log);
        else
            *diag << "WARNING:warning: error opening log-file " << logName << "[end-entry]";
    }
    for (int j = 1; j <= zoneCount; ++j) {
        const int top = static_cast<int>(maxzeit[j]);
        const int code = zoneTable ? static_cast<int>(zoneTable[j].code) : j;
        if (log) std::fprintf(log, "TG\t%4d\t(%3d\tZonen):", code, top);
        double S = 0.0;
        for (int m = 1; m <= top; ++m) S += zoneFZT_QD[0][j][m].n;
        // This stop also keeps the division below away from a zero sum. The log is closed first,
        // so its text is written out before the error is raised.
        if (top < 1 || S == 0.0) {
            if (log) std::fclose(log);
            fatalError(diag,
                       "FATAL: all cells in " + flowTimesFileName + ", subbasin " + std::to_string(code) +
                           " are NODATA!",
                       ErrorCode::FlowTimeSubbasinEmpty);
        }
        for (int t = 0; t <= tracerCount; ++t)
            for (int m = 1; m <= top; ++m) {
                // Zone areas of 5, 3 and 2 give 0.5, 0.3 and 0.2. Zone 0 is not in S, so the
                // shares of the zones 1..top add up to 1.
                const double rel = zoneFZT_QD[0][j][m].n / S;
                zoneFZT_QD[t][j][m].rel = zoneFZT_QI[t][j][m].rel = rel;
                zoneFZT_QD[t][j][m].zonenwert = zoneFZT_QI[t][j][m].zonenwert = m;
                if (t == 0) {
                    if (log) std::fprintf(log, "\t%5.3f", rel);
                    if (m == 1 && !(rel > 0.0)) {
                        if (log) std::fclose(log);
                        fatalError(diag,
                                   "FATAL: in flow-travel-time grid: the first time zone of subbasin " +
                                       std::to_string(code) + " has no cells!",
                                   ErrorCode::FlowTimeFirstZoneEmpty);
                    }
                }
            }
        // The direct-runoff counts served only for the shares.
        for (int m = 1; m <= top; ++m) zoneFZT_QD[0][j][m].n = 0.0;
        if (log) std::fputs("\n", log);
    }
    if (log) std::fclose(log);
}

void surfaceroutingclass::beginSubSteps(int minute, int hour, int day, int month, int year, int) {
    setTimeAndReport(minute, hour, day, month, year, nullptr, nullptr);
    if (!isActive()) return;
    dayOfYearNow = LanduseTableEntry::dayOfYear(day, month, year);
    for (auto* s : statistic)
        if (s) s->resetZones();
    for (int t = 1; t <= tracerCount && tracerRecords; ++t)
        if (tracerRecords[t].statistic) tracerRecords[t].statistic->resetZones();
    // Zone 2 becomes zone 1, whose old content endSubSteps has already released, and the top zone
    // starts empty. Going up from 2 reads each zone before it is overwritten. Sums of 7, 4 and 1
    // in the zones 1..3 become 4, 1 and 0. Zone 0 is left as it is.
    for (auto* tables : {&zoneFZT_QD, &zoneFZT_QI})
        for (int t = 0; t <= tracerCount; ++t)
            for (int j = 1; j <= zoneCount; ++j) {
                auto& z = (*tables)[t][j];
                const int top = static_cast<int>(maxzeit[j]);
                for (int m = 2; m <= top; ++m) {
                    z[m - 1].n = z[m].n;
                    z[m - 1].sx = z[m].sx;
                    z[m - 1].RelCellSum = z[m].RelCellSum;
                }
                if (top >= 1) z[top].n = z[top].sx = z[top].RelCellSum = 0.0;
            }
}

// Belongs after the last sub-step of a model step. Every instance has to call it, because it
// contains MPI reductions that wait for all of them.
void surfaceroutingclass::endSubSteps(int, int, int, int, int, int) {
    if (!isActive()) return;
    // Zones 0 and 1 of every table onto instance 0, packed into one
    // reduction (n, sx and RelCellSum summed).
    std::vector<double> buffer;
    for (int t = 0; t <= tracerCount; ++t)
        for (int j = 1; j <= zoneCount; ++j)
            for (auto* tables : {&zoneFZT_QD, &zoneFZT_QI})
                for (int m = 0; m <= 1 && m < static_cast<int>((*tables)[t][j].size()); ++m) {
                    const auto& z = (*tables)[t][j][m];
                    // Three numbers per zone record, in the order tracer, subbasin, table, zone.
                    // The unpacking below runs the same loops, so a change in one needs the same
                    // change in the other.
                    buffer.insert(buffer.end(), {z.n, z.sx, z.RelCellSum});
                }
    std::vector<double> summed(buffer.size(), 0.0);
    if (size > 1)
        MPI_Reduce(buffer.data(), summed.data(), static_cast<int>(buffer.size()), MPI_DOUBLE, MPI_SUM, 0,
                   MPI_COMM_WORLD);
    else
        summed = buffer;
    if (rank == 0) {
        size_t i = 0;
        for (int t = 0; t <= tracerCount; ++t)
            for (int j = 1; j <= zoneCount; ++j)
                for (auto* tables : {&zoneFZT_QD, &zoneFZT_QI})
                    for (int m = 0; m <= 1 && m < static_cast<int>((*tables)[t][j].size()); ++m) {
                        auto& z = (*tables)[t][j][m];
                        z.n = summed[i++];
                        z.sx = summed[i++];
                        z.RelCellSum = summed[i++];
                    }
    }
    MPIReduceRecords(statisticZones[QBSR], zoneCount, true);
    if (rank == 0) {
        const double dt = timeInterval;
        for (int j = 1; j <= zoneCount; ++j) {
            auto storage = [&](std::vector<std::vector<std::vector<FlowTimeZoneRecord>>>& zones, double** in,
                               double** out, double k, ZoneRecord* record) {
                // Zone 1 is what leaves the flow-time zones in this step; sx divided by the area
                // sum gives the mean input. Without area the input is 0.
                const auto& z1 = zones[0][j].size() > 1 ? zones[0][j][1] : FlowTimeZoneRecord();
                in[0][j] = z1.RelCellSum > 0.0 ? z1.sx / z1.RelCellSum : 0.0;
                for (int t = 1; t <= tracerCount; ++t) {
                    const auto& zt = zones[t][j].size() > 1 ? zones[t][j][1] : FlowTimeZoneRecord();
                    in[t][j] = zt.RelCellSum > 0.0 ? zt.sx / zt.RelCellSum : 0.0;
                }
                // The share of the last outflow that carries over the step: for dt = 60 and k = 60
                // it is about 0.368, for a k of 0 it is 0.
                const double e = k > 0.0 ? std::exp(-dt / k) : 0.0;
                const double Q = surfkernel::linearStorageOutflow(in[0][j], out[0][j], dt, k);
                // Mixes the input and what is left from before by their water. With e = 0.5, 4 mm
                // of input at 10, an old outflow of 2 mm at 20 and Q = 3 the result is (20 + 20) /
                // 3, about 13.3. It needs the old out[0][j], so the new Q is stored after this
                // loop.
                for (int t = 1; t <= tracerCount; ++t)
                    out[t][j] = Q > 0.0 ? ((1.0 - e) * in[t][j] * in[0][j] + e * out[0][j] * out[t][j]) / Q : 0.0;
                out[0][j] = Q;
                // The outflow is multiplied by the subbasin's area fraction and the fraction is
                // kept as the weight, so dividing sums over subbasins gives an area-weighted mean.
                record[j].count = Q * record[j].areaFraction;
                record[j].weightSum = record[j].weighted = record[j].areaFraction;
            };
            storage(zoneFZT_QD, QDin, QDd, directFlowRecession ? directFlowRecession[j] : 0.0,
                    statisticZones[QDSR]);
            storage(zoneFZT_QI, QIin, QIi, interflowRecession ? interflowRecession[j] : 0.0,
                    statisticZones[QISR]);
            const double qb = (baseflow && *baseflow) ? (*baseflow)[0][j] : 0.0;
            Qg[0][j] = QDd[0][j] + QIi[0][j] + qb;
            ZoneRecord* b = statisticZones[QBSR];
            b[j].count = qb * b[j].areaFraction;
            b[j].weightSum = b[j].weighted = b[j].areaFraction;
            ZoneRecord* g = statisticZones[QGSR];
            g[j].count = Qg[0][j] * g[j].areaFraction;
            g[j].weightSum = g[j].weighted = g[j].areaFraction;
        }
    } else {
        // Only instance 0 holds the storages: the others add nothing to the
        // summed statistics.
        for (int s : {QDSR, QISR, QBSR, QGSR})
            for (int j = 1; j <= zoneCount; ++j) statisticZones[s][j].weightSum = statisticZones[s][j].count =
                statisticZones[s][j].weighted = 0.0;
    }
    const ModelDate& d = currentDate;
    // Runs on every instance, also where the records were set to 0, because the reduction needs
    // all of them to take part.
    for (int s : {QDSR, QISR, QGSR, QBSR, STORAGE})
        statistic[s]->reduceZoneStatistics(d.year, d.month, d.day, d.hour, d.minute, 1);
    for (int t = 1; t <= tracerCount; ++t) {
        for (int j = 1; j <= zoneCount; ++j) {
            const double qb = (baseflow && *baseflow) ? (*baseflow)[0][j] : 0.0;
            const double qbt = (baseflow && *baseflow) ? (*baseflow)[t][j] : 0.0;
            const double B = qb + QIi[0][j] + QDd[0][j];
            // Mean of the three components weighted by their flow: baseflow of 1 mm at 10,
            // interflow of 1 mm at 20 and direct flow of 2 mm at 30 give 90 / 4 = 22.5. Without
            // water, and off instance 0, the result is 0.
            Qg[t][j] = rank == 0 && B > 0.0 ? (qb * qbt + QIi[0][j] * QIi[t][j] + QDd[0][j] * QDd[t][j]) / B : 0.0;
            if (tracerRecords && tracerRecords[t].zoneRecords) {
                ZoneRecord& rec = tracerRecords[t].zoneRecords[j];
                // Weight 1 on instance 0 and 0 elsewhere makes the concentration count once in the
                // summed record.
                const double w = rank == 0 ? 1.0 : 0.0;
                rec.count = w * Qg[t][j];
                rec.weightSum = rec.weighted = w;
            }
        }
        if (tracerRecords && tracerRecords[t].statistic)
            tracerRecords[t].statistic->reduceZoneStatistics(d.year, d.month, d.day, d.hour, d.minute, 1);
        if (t < static_cast<int>(siltingUpConcIndex.size()) && siltingUpConcIndex[t] > 0)
            writeGridOutput(siltingUpConcIndex[t], 1, false);
    }
    // Velocity and flux are each a grid and a stack under one index, so both outputs are written.
    for (int index : {velocityIndex, fluxIndex}) {
        writeGridOutput(index, 1, false);
        writeStackOutput(index);
    }
}
