// The soil model's sub-step: the choice of the water input, the start of a
// time step, the cell solver over every own cell and the gathering of the
// cell results into the zone statistics; the start temperatures and the
// permafrost pre-spin-up.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/ZoneCellsOnlyStack.h"
#include "base/Errors.h"
#include "base/MPIDistribution.h"
#include "config/LanduseTable.h"
#include "config/SnowLayerProperties.h"
#include "config/SoilTable.h"
#include "framework/CellLoop.h"
#include "framework/GridNames.h"
#include "soil/ExcessIce.h"
#include "soil/Reinfiltration.h"
#include "soil/RiverCoupling.h"
#include "soil/SoilColumn.h"
#include "soil/SoilDump.h"
#include "soil/SoilExchanges.h"
#include "soil/SoilHeat.h"
#include "soil/SoilLowerBoundary.h"
#include "soil/SoilStartTemperature.h"
#include "soil/SoilSurfaceInput.h"
#include "soil/SoilTypeHydraulics.h"
#include "soil/SoilWaterFlow.h"
#include "soil/SoilWaterStep.h"
#include "soil/Unsatzon.h"
#include "statistics/zonalstatistic.h"

namespace {

constexpr double FIELD_CAPACITY_SUCTION = 3.45;  // m
constexpr double DEFAULT_GEOTHERMAL_FLUX = 0.06;  // W/m2

double** gridOrNull(modelobject& m, const char* name) {
    const int i = m.findGrid(name, false);
    return i > 0 ? m.gridTable[i].data : nullptr;
}

}  // namespace

// Work vectors of one thread, allocated once for the largest column.
struct unsatzonmodellklasse::SolverWork {
    SoilColumn column;
    // conductivity: layers -S..N, held from index 0.
    std::vector<double> fieldCap, potentialT, realT, conductivity, uptake, freezing;
    std::unique_ptr<bool[]> hasLanduse;
    SolverWork(int N, int L, int S)
        : column(N, S), fieldCap(N + 2, 0.0), potentialT(L + 1, 0.0), realT(L + 1, 0.0), conductivity(N + S + 2, 0.0),
          uptake(N + 2, 0.0), freezing(N + 2, 0.0), hasLanduse(new bool[L + 2]()) {}
};

void unsatzonmodellklasse::releaseSolverWork() {
    for (SolverWork* w : solverWork) delete w;
    solverWork.clear();
}

void unsatzonmodellklasse::setSnowInCanopy(bool first) {
    if (!isActive()) return;
    interceptionFirst = first;
    if (waterInput) return;
    const int i = first ? getGridIndexOf3("snowcover_outflow", "throughfall0", "precipitation")
                        : getGridIndexOf3("throughfall0", "snowcover_outflow", "precipitation");
    waterInput = gridTable[i].data;
}

void unsatzonmodellklasse::setEvaporationInLayerOne(bool inLayerOne) { evaporationInLayerOne = inLayerOne; }

void unsatzonmodellklasse::lookUpStepGrids() {
    if (stepGridsLookedUp) return;
    stepGridsLookedUp = true;
    if (!mpiRegions)
        if (const int i = findGrid(gridname::MPI_REGIONS, true)) mpiRegions = gridTable[i].data;
    if (!waterInput) setSnowInCanopy(interceptionFirst);
    directflowGrid = gridOrNull(*this, "directflow");
    frozenSoilGrid = gridOrNull(*this, "frozenSoilInGroundwater");
    interflowGrid = gridOrNull(*this, "interflow");
    infiltrationExcessGrid = gridOrNull(*this, "infiltration_excess");
    totalInfiltrationGrid = gridOrNull(*this, "total_infiltration");
    macroporeGrid = gridOrNull(*this, "macropore_infiltration");
    rechargeGrid = gridOrNull(*this, "groundwater_recharge");
    percolationGrid = gridOrNull(*this, "Percolation");
    capillaryRiseGrid = gridOrNull(*this, "Capillar_Uprise");
    sb2Grid = gridOrNull(*this, "SB_2_grid");
    rootGrid = gridOrNull(*this, "ROOTgrid");
    subStepCountGrid = method > 2 ? gridOrNull(*this, "number_of_substeps") : nullptr;
    drainageFlowGrid = gridOrNull(*this, "drainage_flow");
    thawDepthGrid = gridOrNull(*this, "ThawDepthTMod");
    lakeCodes = gridOrNull(*this, gridname::LAKE_CODES);
    surfaceExchange = gridOrNull(*this, "q_downext");
    pondingEvaporation = gridOrNull(*this, "ponding_evaporation");
    siltingUpStore = gridOrNull(*this, "DirectRunoffSiltingUp");
    siltingUpIsSurfaceStorage = false;
    if (!siltingUpStore) {
        siltingUpStore = gridOrNull(*this, gridname::SILTING_UP_SURFACE_STORAGE);
        siltingUpIsSurfaceStorage = siltingUpStore != nullptr;
    }
}

void unsatzonmodellklasse::beginSubSteps(int minute, int hour, int day, int month, int year, int) {
    if (!isActive()) return;
    lookUpStepGrids();
    setTimeAndReport(minute, hour, day, month, year, nullptr, featureText.c_str());
    if (heatSwitch != 0) {
        if (soilTemperatureToInitialise) {
            soilTemperatureInitLoop();
            soilTemperatureToInitialise = false;
        }
        if (layeredSnowSwitch != 0 && snowTemperatureToInitialise) {
            snowLayerTemperatureInitLoop();
            snowTemperatureToInitialise = false;
        }
    }
    shiftFlowTimeTables();
    // The sub-steps add the step's transpiration to these grids; the
    // evapotranspiration model empties them at its step, but it may be off.
    forEachOwnCell(ownCellsOf(*this, zoneGrid), [&](int r, int c) {
        for (double** grid : realTranspiration)
            if (grid) grid[r][c] = 0.0;
        if (pondingEvaporation) pondingEvaporation[r][c] = 0.0;
    });
    zonalstatistic* inOrder[] = {statistics[ST_GWSTAND],
                                 statistics[ST_GWN],
                                 statistics[ST_MACRO],
                                 method > 2 ? subStepStatisticObject : nullptr,
                                 statistics[ST_INFILT],
                                 statistics[ST_SB_1],
                                 statistics[ST_SB_2],
                                 immobilisedStatistic,
                                 statistics[ST_ROOT],
                                 statistics[ST_INFEX],
                                 statistics[ST_QD],
                                 statistics[ST_QI],
                                 statistics[ST_QB],
                                 groundwaterFlag ? statistics[ST_GWIN] : nullptr,
                                 groundwaterFlag ? statistics[ST_GWEX] : nullptr,
                                 statistics[ST_QG],
                                 drainageDepth ? statistics[ST_QDRAIN] : nullptr,
                                 maxPondingStorage ? statistics[ST_POND] : nullptr};
    for (zonalstatistic* s : inOrder)
        if (s) s->resetZones();
    // Without the reset no tracer statistic would ever reach a row.
    for (int t = 1; t <= tracerCount && tracerRecords; ++t)
        if (tracerRecords[t].statistic) tracerRecords[t].statistic->resetZones();
    if (heatSwitch > 0 && thawDepthStatisticObject) thawDepthStatisticObject->resetZones();
    if (reinfiltrationRecords) ::broadcastReinfiltration(reinfiltrationRecords, zoneCount);
}

void unsatzonmodellklasse::runSubStep(int minute, int hour, int day, int month, int year, int subStep) {
    if (!isActive()) return;
    lookUpStepGrids();
    int firstRow = geometry.rowFrom;
    if (surfaceWaterInteraction > 1) {
        // Every instance has its links' cells before any instance computes.
        exchangeBoundaryCells();
        MPI_Barrier(MPI_COMM_WORLD);
        if (exchangesBoundaryCells() && geometry.rowFrom > 1) firstRow = geometry.rowFrom - 1;
        MPI_Barrier(MPI_COMM_WORLD);
    }
    unsatCellSolverLoop(firstRow, minute, hour, day, month, year, subStep);
    startTableSettling = false;
    if (surfaceWaterInteraction > 1) exchangeBoundaryCellsBack();
    // The sub-step's take of every river joins the step's mean.
    if (surfaceWaterInteraction == 2 && reinfiltrationRecords)
        ::applyReinfiltration(reinfiltrationRecords, zoneCount, subStepCount > 0 ? subStepCount : 1);
    unsatCopyRepresentativeLoop();
    // Layered snow and dumps join the cycle here once they are built.
    addSubStepRunoff();
    gatherSubStep();
    appendControlPointRows(minute, hour, day, month, year);
    addStepFluxSums(subStep);
}

void unsatzonmodellklasse::addStepFluxSums(int subStep) {
    if (subStepCount <= 1) return;
    const int columns = geometry.ncols;
    const int rows = geometry.rowTo - geometry.rowFrom + 1;
    if (stepFluxSums.empty() && rows > 0) {
        // The groundwater model rewrites "baseflow" in its own unit when it runs.
        const char* names[] = {"directflow",    "interflow",        "groundwater_recharge", "Capillar_Uprise",
                               "Percolation",   "macropore_infiltration", "infiltration_excess", "drainage_flow",
                               groundwaterFlag ? nullptr : "baseflow"};
        for (const char* name : names)
            if (name)
                if (const int i = findGrid(name, false))
                    stepFluxSums.emplace_back(i, std::vector<double>(static_cast<std::size_t>(rows) * columns, 0.0));
    }
    const bool first = subStep <= 1;
    const OwnCells cells = ownCellsOf(*this, zoneGrid);
    for (auto& entry : stepFluxSums) {
        double** grid = gridTable[entry.first].data;
        double* sums = entry.second.data();
        forEachOwnCell(cells, [&](int r, int c) {
            double& s = sums[static_cast<std::size_t>(r - geometry.rowFrom) * columns + (c - 1)];
            s = first ? grid[r][c] : s + grid[r][c];
        });
    }
}

// Writes the periodic output of a flux grid from its sums over the model
// step, leaving the grid itself as the last sub-step left it; false when the
// grid has no sums (one sub-step per model step, or not a flux grid).
bool unsatzonmodellklasse::writeStepFluxSum(int index) {
    for (auto& entry : stepFluxSums) {
        if (entry.first != index) continue;
        double** grid = gridTable[index].data;
        std::vector<double>& sums = entry.second;
        const int columns = geometry.ncols;
        const OwnCells cells = ownCellsOf(*this, zoneGrid);
        auto swapValues = [&] {
            forEachOwnCell(cells, [&](int r, int c) {
                std::swap(grid[r][c], sums[static_cast<std::size_t>(r - geometry.rowFrom) * columns + (c - 1)]);
            });
        };
        swapValues();
        writeGridOutput(index, 1, false);
        swapValues();
        return true;
    }
    return false;
}

// --- the cell solver ---

void unsatzonmodellklasse::unsatCellSolverLoop(int firstRow, int minute, int hour, int day, int month, int year,
                                               int subStep) {
    currentSubStep = subStep;
    // The water kernels' coupling switches, as the modules stand now.
    waterSettings.groundwaterActive = groundwaterFlag != 0;
    waterSettings.surfaceWaterInteraction = surfaceWaterInteraction;
    waterSettings.arcVeg = AVSwitch;
    waterSettings.layeredSnow = snowLayerCount > 0 && snowSolid != nullptr;
    const int threads = omp_get_max_threads();
    const int date[5] = {minute, hour, day, month, year};
    std::copy(date, date + 5, dumpDate);
    if (dumpMode) prepareDumpWork(threads);
    prepareIterationLines(threads);
    if (static_cast<int>(solverWork.size()) < threads)
        for (int t = static_cast<int>(solverWork.size()); t < threads; ++t)
            solverWork.push_back(new SolverWork(layerCount, landuseLayerCount, snowLayerCount));
    // The received river cells (the row above the strip) are computed apart,
    // by one thread in river order.
    (void)firstRow;
    const OwnCells cells = ownCellsOf(*this, zoneGrid);
    prepareTracerWork(threads);
    // A control cell that is not computed (a glacier) reports nothing moved.
    std::fill(controlEtr.begin(), controlEtr.end(), 0.0);
    std::fill(controlInterflow.begin(), controlInterflow.end(), 0.0);
    controlInfiltration = 0.0;
    FirstCellError soilError;
    FirstCellError riverError;
    riverLinkError = &riverError;
    const bool inOrder = riversInOrder();
    // The link lists hold the river cells of codes above 0; a cell of
    // another code belongs to no link, so it is computed where it lies.
    const bool exchanged = inOrder && exchangesBoundaryCells();
    forEachOwnCell(cells, [&](int r, int c) {
        if (exchanged ? riverLinkCodes[r][c] > 0.0 : inOrder && riverLinkCodes[r][c] != geometry.nodata) return;
        const double g = glacierGrid ? std::clamp(glacierGrid[r][c], 0.0, 1.0) : 0.0;
        if (g >= 1.0) {
            zeroGlacierCell(r, c);
            return;
        }
        if (copiedFromRepresentative(r, c)) return;
        if (!soilOf(r, c)) {
            soilError.record(r, c, ErrorCode::BadTableValue);
            return;
        }
        solveCell(*solverWork[omp_get_thread_num()], r, c);
    });
    writeSolverRecords();
    if (inOrder) {
        if (exchanged)
            solveReceivedRow(soilError);
        else
            solveRiverCellsInOrder(cells, soilError);
        writeSolverRecords();
    }
    riverLinkError = nullptr;
    raiseSoilTypeError(soilError);
    raiseInvalidRiverLink(riverError);
    raiseDumpErrors();

    // Glacier cells take the temperature profile of their nearest computed
    // neighbour after every computed cell is done, so the result does not
    // depend on which thread reached the neighbour first.
    if (glacierGrid && heatSwitch > 0 && soilTemperature)
        forEachOwnCell(cells, [&](int r, int c) {
            if (std::clamp(glacierGrid[r][c], 0.0, 1.0) >= 1.0) copyNearestProfile(cells, r, c);
        });
    // The surface flux as a grid, for the modules that read it.
    const int qIndex = findGrid("q_down", false);
    double** qGrid = qIndex > 0 ? gridTable[qIndex].data : nullptr;
    if (qGrid)
        forEachOwnCell(cells, [&](int r, int c) {
            if (qGrid[r]) qGrid[r][c] = qDown[r][c][0];
        });
}

void unsatzonmodellklasse::copyNearestProfile(const OwnCells& cells, int r, int c) {
    const int ncols = geometry.ncols;
    const int reach = std::max(cells.rowTo - cells.rowFrom + 1, ncols);
    auto computed = [&](int rr, int cc) {
        if (rr < cells.rowFrom || rr > cells.rowTo || cc < 1 || cc > ncols) return false;
        const ColumnRange range = cells.ranges[rr];
        if (cc < range.first || cc > range.last || !cells.owns(rr, cc)) return false;
        return std::clamp(glacierGrid[rr][cc], 0.0, 1.0) < 1.0;
    };
    for (int d = 1; d <= reach; ++d)
        for (int rr = r - d; rr <= r + d; ++rr)
            for (int cc = c - d; cc <= c + d; ++cc) {
                if (std::abs(rr - r) != d && std::abs(cc - c) != d) continue;  // the ring only
                if (!computed(rr, cc)) continue;
                const double shift = (geodeticHeads[rr][cc][1] - geodeticHeads[r][c][1]) * 0.007;
                for (int k = 0; k <= layerCount; ++k) soilTemperature[r][c][k] = soilTemperature[rr][cc][k] + shift;
                return;
            }
}

void unsatzonmodellklasse::zeroGlacierCell(int r, int c) {
    double** zeroed[] = {drainageFlowGrid, realEvaporation, infiltrationExcessGrid, totalInfiltrationGrid,
                         directflowGrid,   interflowGrid,   macroporeGrid,          rechargeGrid,
                         capillaryRiseGrid, percolationGrid, subStepCountGrid,       baseflow,
                         riverInfiltration, riverExfiltration, pondingEvaporation};
    for (double** grid : zeroed)
        if (grid) grid[r][c] = 0.0;
    for (double** grid : realTranspiration)
        if (grid) grid[r][c] = 0.0;
    if (maxPondingStorage && pondingStorage) pondingStorage[r][c] = 0.0;
}

// What one cell's sub-step carries from stage to stage: the column and the
// values fixed for the whole sub-step, then what its water steps add up.
struct unsatzonmodellklasse::CellRun {
    CellRun(SolverWork& work, const SoilTypeEntry& type, int row, int column)
        : w(work), col(work.column), soil(type), r(row), c(column) {}
    SolverWork& w;
    SoilColumn& col;
    const SoilTypeEntry& soil;
    const int r, c;
    int N = 0, L = 0, n = 1;
    bool heat = false;
    int s = 0;  // subbasin position
    bool control = false;
    double* iceFactor = nullptr;
    bool pack = false;  // the layered snow pack sits on the column as layers top..0
    int top = 1;
    const SoilTypeEntry* snowType = nullptr;
    int kFrom = 0;
    double snowExcessCell = 0.0;
    const SoilTypeHydraulics* hyd = nullptr;
    const SoilTypeThermal* thermal = nullptr;
    double subStepSeconds = 0.0;
    double input = 0.0;
    int levelAtStart = 1;
    // Heat boundary of the sub-step.
    const LanduseTableEntry* landuse = nullptr;
    double tAir = 0.0, nFactor = 1.0;
    // The explicit methods take a surface temperature as it is and fall
    // back to n-factor x air temperature only without one; handing them the
    // air temperature would leave the n-factor unused.
    double bareSurface = NODATA;
    soilheat::ImplicitBoundary lower;
    int heatSteps = 1;
    // Water steps.
    int gSteps = 1;
    int heatPerWater = 1;
    double delta = 0.0;
    double cf = 0.0;  // mm per water step = m/s * cf
    double heatStep = 0.0;
    WaterFlowCell cell;
    double pondLimit = 0.0;
    bool ponds = false;
    double pond = 0.0;
    double qbAtSurface = 0.0;
    double recession = 0.0;
    double baseflowSum = 0.0;  // mm per sub-step, what left (or entered, negative) through the bottom
    double rootDepthMax = 0.0;
    int levelAfter = 1;
    bool tableFell = false;
    double surfaceExchangeSum = 0.0;  // mm over the sub-step, soil into the surface store
    double siltingUpCell = 0.0;
    bool riverCell = false;
    ColumnRiverHook riverHook;
    soildump::StepValues dump;
};

// What one water step hands from stage to stage.
struct unsatzonmodellklasse::WaterStepRun {
    int j = 1;
    surfaceinput::SurfaceInputResult split;
    double offered = 0.0, snowRunoff = 0.0, pondOffered = 0.0, macropore = 0.0;
    double evaporationTaken = 0.0;
    double pondPaid = 0.0;  // of the transpiration, by the ponding water
    int deepest = 1;
    double withdrawn = 0.0, thetaLevel = 0.0, headAtStart = 0.0;
    int level = 1, levelOfStep = 1;
    double snowExcess = 0.0;
    soilwater::IterationResult it;
    double snowLayerOutflow = 0.0;
};

void unsatzonmodellklasse::startCountingRowWork() {
    rowWork.assign(static_cast<size_t>(geometry.nrows) + 1, 0.0);
    countingRowWork = true;
}

void unsatzonmodellklasse::solveCell(SolverWork& w, int r, int c) {
    const double work = solveCellColumn(w, r, c);
    // A row is computed by one thread, so its sum has one writer.
    if (countingRowWork) rowWork[r] += work;
}

double unsatzonmodellklasse::solveCellColumn(SolverWork& w, int r, int c) {
    CellRun run(w, *soilOf(r, c), r, c);
    loadCellColumn(run);
    const SoilTypeHydraulics hyd(run.soil, run.snowType, snowLayerCount);
    const SoilTypeThermal thermal(run.soil, run.snowType, snowLayerCount);
    run.hyd = &hyd;
    run.thermal = &thermal;
    for (int k = 1; k <= run.N; ++k)
        w.fieldCap[k] = hyd.thetaFromSuction(k, FIELD_CAPACITY_SUCTION, run.col.thetaRes[k], run.col.thetaSat[k]);
    chooseCellSteps(run);
    prepareCellExchanges(run);

    if (tracerCount > 0 && tracersSetUp) startDirectRunoffTracers();
    int passes = 0;
    for (int j = 1; j <= run.gSteps; ++j) {
        WaterStepRun step;
        step.j = j;
        splitCellInput(run, step);
        extractRootWater(run, step);
        exchangeLowerBoundary(run, step);
        // Heat carried by water needs the step's fluxes: those heat steps
        // follow the water iteration, the others keep their place before it.
        const bool carried = run.heat && run.lower.carryHeat;
        if (run.heat && !carried)
            for (int i = 0; i < run.heatPerWater; ++i) runCellHeatStep(run);
        step.snowExcess = run.pack ? updateSnowLayersOfStep(run.col, r, c, true, run.top) : 0.0;
        iterateCellWater(run, step);
        if (carried) carryHeatWithWater(run);
        passes += step.it.passes + (run.heat ? run.heatPerWater : 0);
        settleCellWaterStep(run, step);
        meltCellExcessIce(run);
    }
    storeCellWater(run);
    storeCellEnd(run);
    // The snow layers above the soil take part in every pass.
    const int layers = run.N - std::min(run.top, 1) + 1;
    return static_cast<double>(passes) * layers;
}

// Loading: the per-sub-step grids restart, the column takes the cell's
// layers, its ice lenses and its snow pack.
void unsatzonmodellklasse::loadCellColumn(CellRun& run) {
    const int r = run.r, c = run.c;
    SoilColumn& col = run.col;
    const SoilTypeEntry& soil = run.soil;
    run.N = std::min(layerCount, soil.layerCount);
    run.L = landuseLayerCount;
    run.n = subStepCount > 0 ? subStepCount : 1;
    run.heat = heatSwitch > 0 && soilTemperature && soilSE;
    run.s = zoneIndex[static_cast<int>(zoneGrid[r][c])];
    run.control = isControlCell(r, c);
    const int N = run.N;
    const bool heat = run.heat;

    double** perSubStep[] = {drainageFlowGrid, directflowGrid, interflowGrid,   macroporeGrid,
                             rechargeGrid,     percolationGrid, capillaryRiseGrid, infiltrationExcessGrid,
                             totalInfiltrationGrid, riverInfiltration, riverExfiltration};
    for (double** grid : perSubStep)
        if (grid) grid[r][c] = 0.0;
    col.clear();
    col.N = N;
    col.hasUnfrozen = heat;
    const double* th = theta[r][c];
    for (int k = 0; k <= N; ++k) {
        col.thickness[k] = soil.thickness[k];
        col.thetaSat[k] = soil.theta_sat[k];
        col.thetaRes[k] = soil.theta_res[k];
        col.tableThetaSat[k] = soil.theta_sat[k];
        col.theta[k] = th[k];
        col.heads[k] = hydraulicHeads[r][c][k];
        col.geodetic[k] = geodeticHeads[r][c][k];
        col.flux[k] = qDown[r][c][k];
        col.unfrozen[k] = 1.0;
        if (heat) {
            col.temperature[k] = soilTemperature[r][c][k];
            col.unfrozen[k] = soilSE[r][c][k];
            col.dryConductivity[k] = soil.DryThermalConduct[k];
        }
    }
    // Ice lenses widen their layers and count as the layers' pore water.
    run.iceFactor = AVSwitch > 0 && excessIce ? excessIce[r][c] : nullptr;
    if (run.iceFactor)
        excessice::loadColumn(N, run.iceFactor, soil.isArcVeg(), col.geodetic, soil.thickness.data(), col.thickness,
                              col.thetaSat, col.thetaRes);
    run.pack = snowLayerCount > 0 && snowSolid != nullptr;
    run.top = run.pack ? loadSnowLayers(col, r, c, currentSubStep) : 1;
    run.snowType = run.pack ? &snowProperties->first() : nullptr;
    run.kFrom = run.pack ? -snowLayerCount : 0;
}

// The sub-step's heat boundary and its counts of heat and water steps.
void unsatzonmodellklasse::chooseCellSteps(CellRun& run) {
    const int r = run.r, c = run.c;
    SoilColumn& col = run.col;
    const HeatSettings& hs = heatSettings;
    run.subStepSeconds = timeInterval / run.n * 60.0;
    run.input = run.pack ? snowStepInput[r][c] : waterInput ? waterInput[r][c] : 0.0;
    run.levelAtStart = std::clamp(static_cast<int>(groundwaterLevel[r][c]), 1, run.N);

    if (landuseTable && run.L >= 1 && landuseGrids[1]) {
        const int u = static_cast<int>(landuseGrids[1][r][c]);
        if (u >= 1 && u <= landuseTable[0].getCode()) run.landuse = &landuseTable[u];
    }
    const LanduseTableEntry* landuse = run.landuse;
    if (run.heat) {
        run.tAir = airTemperature ? airTemperature[r][c] : 0.0;
        if (heatSettings.method >= 11) run.bareSurface = run.tAir;
        const double curve =
            landuse ? landuse->getNFactor(nullptr, LanduseTableEntry::dayOfYear(dumpDate[2], dumpDate[3], dumpDate[4]))
                    : -99999.0;
        run.nFactor = soilheat::chooseNFactor(curve, landuse ? landuse->getNf_freezing() : -99999.0,
                                              landuse ? landuse->getNf_thawing() : -99999.0, run.tAir, hs);
        run.lower.lowerTemperature = lowerBoundaryTemperature ? lowerBoundaryTemperature[r][c] : 0.0;
        run.lower.lowerIsFlux = haveLowerBoundaryHeatFlux;
        run.lower.lowerFlux = haveLowerBoundaryHeatFlux ? lowerBoundaryHeatFlux[r][c] : 0.0;
        run.lower.carryHeat = heatSettings.method >= 12;
        // Rain falls at the air temperature, melt water at 0 degC.
        run.lower.waterTemperature = solidSnowStorage && solidSnowStorage[r][c] > 0.0 ? 0.0 : run.tAir;
        // Counted over the whole model step, whatever the sub-steps: each
        // sub-step then runs that many steps of its own shorter length.
        run.heatSteps = soilheat::trialHeatSteps(col, *run.thermal, hs, run.top - 1, run.tAir, run.bareSurface,
                                                 run.nFactor, run.lower.lowerTemperature, timeInterval * 60.0);
    }
    int waterSteps = 1;
    if (method > 2) {
        // Snow layers count with the snow type's conductivity: a wet pack
        // drains far faster than the soil below it.
        const SoilTypeHydraulics& hyd = *run.hyd;
        double* conductivity = run.w.conductivity.data() + col.S;
        for (int k = run.top; k <= run.N; ++k) {
            const double Ks = hyd.saturatedConductivity(k);
            if (run.input != 0.0) {
                conductivity[k] = Ks;
            } else {
                const double liquid = run.heat ? std::max(col.unfrozen[k], 0.5) : 1.0;
                conductivity[k] =
                    hyd.relativeConductivity(k, col.theta[k], liquid, col.thetaRes[k], col.thetaSat[k]) * Ks;
            }
        }
        waterSteps = waterstep::dynamicWaterSteps(run.subStepSeconds, dParameterMinStep, run.top, run.levelAtStart,
                                                  col.thickness, conductivity);
    }
    if (run.heat) {
        run.heatPerWater = soilheat::alignSteps(run.heatSteps, waterSteps);
    }
    run.gSteps = waterSteps;
    run.delta = run.subStepSeconds / run.gSteps;
    run.cf = run.delta * 1000.0;
    run.heatStep = run.subStepSeconds / (run.heat ? run.heatSteps : 1);
}

// The cell's values for the water kernels, its pond, subbasin recession,
// river exchange and the values a dump of it takes.
void unsatzonmodellklasse::prepareCellExchanges(CellRun& run) {
    const int r = run.r, c = run.c;
    const int N = run.N;
    SoilColumn& col = run.col;
    WaterFlowCell& cell = run.cell;
    cell.clayConductivity = claySaturatedConductivity;
    cell.reducedConductivity = reducedSaturatedConductivity;
    cell.thawDepth = permafrostThawDepth ? permafrostThawDepth[r][c] : NODATA;
    cell.drainageDensity = channelNetworkDensity[run.s];
    cell.tanBeta = tangensBeta ? tangensBeta[r][c] : 0.0;
    cell.cellsize = geometry.cellsize;
    if (drainageLevel && drainageDistance) {
        cell.drainageLevel = static_cast<int>(drainageLevel[r][c]);
        if (cell.drainageLevel < 1) cell.drainageLevel = -1;
        cell.drainageDistance = drainageDistance[r][c];
    }
    if (clayDepth && clayDepth[r][c] > 0.0) {
        double sum = 0.0;
        cell.clayLayer = N;
        for (int k = 1; k <= N; ++k) {
            sum += col.thickness[k];
            if (sum >= clayDepth[r][c]) {
                cell.clayLayer = k;
                break;
            }
        }
    }

    run.pondLimit = maxPondingStorage ? maxPondingStorage[r][c] : 0.0;
    run.ponds = run.pondLimit > 0.0 && pondingStorage;
    run.pond = run.ponds ? pondingStorage[r][c] : 0.0;
    for (int l = 1; l <= run.L; ++l)
        run.w.hasLanduse[l] = landuseGrids[l] && landuseGrids[l][r][c] != geometry.nodata;
    run.qbAtSurface = QBRedFaktor[run.s];
    // The subbasin table keeps kelsqlat as its reciprocal (0 for a negative
    // input), the recession of the law itself.
    run.recession = kelsqlat[run.s];
    run.levelAfter = run.levelAtStart;
    run.siltingUpCell = siltingUpStore ? siltingUpStore[r][c] : 0.0;

    // River exchange of a river cell (groundwater model on).
    run.riverCell = isRiverCell(r, c);
    if (run.riverCell) {
        ColumnRiverHook& riverHook = run.riverHook;
        riverHook.river.interaction = surfaceWaterInteraction;
        riverHook.river.depth = riverDepth[r][c];
        riverHook.river.width = riverWidth[r][c];
        riverHook.river.colmation = riverColmation[r][c];
        riverHook.river.cellsize = geometry.cellsize;
        riverHook.river.link = static_cast<int>(riverLinkCodes[r][c]);
        riverHook.river.subSteps = run.n;
        riverHook.hydraulics = run.hyd;
        riverHook.groundwaterLayer = &cell.groundwaterLayer;
        riverHook.step = run.delta;
        const int k = surfaceWaterInteraction == 2 && reinfiltrationRecords
                          ? reinfiltrationRecordOf(riverLinkCodes[r][c], zoneIndex, maxZoneCode)
                          : -1;
        riverHook.record = k >= 0 ? &reinfiltrationRecords[k] : nullptr;
    }

    if (dumpMode) {
        soildump::StepValues& dump = run.dump;
        // The work vectors come from the thread's previous cell.
        std::fill(run.w.realT.begin(), run.w.realT.end(), 0.0);
        dump.realTranspiration = run.w.realT.data();
        dump.fieldCapacity = run.w.fieldCap.data();
        dump.heatStep = run.heatStep;
        dump.heatSteps = run.heat ? run.heatSteps : 1;
        dump.heatPerWater = run.heatPerWater;
        dump.airTemperature = dump.surfaceTemperature = run.tAir;
        dump.nFactor = run.nFactor;
        dump.lowerTemperature = run.lower.lowerTemperature;
        dump.soilType = soilTypeAt(r, c);
        dump.hour = dumpDate[1];
        dump.day = dumpDate[2];
        dump.month = dumpDate[3];
        dump.year = dumpDate[4];
        dump.waterSteps = run.gSteps;
        dump.delta = run.delta;
    }
}

// A water step starts: the dump snapshot, the step's vectors, the input
// split between the column, the snow runoff and the pond, and the
// macropores' share.
void unsatzonmodellklasse::splitCellInput(CellRun& run, WaterStepRun& step) {
    const int r = run.r, c = run.c;
    const int N = run.N, L = run.L, n = run.n, gSteps = run.gSteps;
    SoilColumn& col = run.col;
    SolverWork& w = run.w;
    if (dumpMode) {
        run.dump.baseflow = baseflow[r][c];
        run.dump.top = run.top;
        takeDumpSnapshot(col, r, c, layerCount, run.dump);
    }
    for (int k = run.kFrom; k <= N; ++k) {
        col.flux[k] = 0.0;
        col.upwardExcess[k] = col.interflowOut[k] = col.transpirationOut[k] = col.evaporationOut[k] = 0.0;
        col.baseflowOut[k] = col.riverIn[k] = col.riverOut[k] = col.source[k] = 0.0;
        col.macroporeCapacity[k] = col.macroporeInflow[k] = 0.0;
        col.thetaStart[k] = col.thetaIter[k] = col.thetaFieldCap[k] = col.theta[k];
    }
    for (int l = 0; l <= L; ++l) {
        w.potentialT[l] = potentialTranspiration[l] ? potentialTranspiration[l][r][c] / n / gSteps : 0.0;
        w.realT[l] = 0.0;
    }
    if (run.control) std::fill(controlEtr.begin(), controlEtr.end(), 0.0);

    surfaceinput::SurfaceInputCell si;
    si.input = run.input / n / gSteps;
    si.solidSnow = solidSnowStorage ? solidSnowStorage[r][c] : -1.0;
    si.layeredSnow = layeredSnowSwitch > 0;
    si.snowRunoffFraction = SnowRunoff_fraction[run.s];
    si.siltingUp = run.siltingUpCell / gSteps;
    si.storeMode = siltingUpIsSurfaceStorage;
    si.storeKept = layeredSnowSwitch > 0 && heatSwitch > 0;
    si.pondLimit = run.ponds ? run.pondLimit : 0.0;
    si.vegetationLayers = L;
    si.hasLanduse = w.hasLanduse.get();
    si.evaporationDemand = potentialEvaporation ? potentialEvaporation[r][c] / n / gSteps : 0.0;
    si.evaporationInLayerOne = evaporationInLayerOne;
    si.coverageLayerOne = L >= 1 && coverageGrids[1] ? coverageGrids[1][r][c] : 1.0;
    step.split = surfaceinput::splitSurfaceInput(si, run.cf, run.pond, w.potentialT.data(), w.realT.data());
    // The layers' real transpiration starts the sub-step at 0: what they
    // hold now the ponding water paid.
    step.pondPaid = 0.0;
    if (si.pondLimit > 0.0)
        for (int l = 1; l <= L; ++l) step.pondPaid += w.realT[l];
    if (tracerCount > 0 && tracersSetUp) tracersAtSurface(r, c, si.input, run.delta);
    step.offered = step.split.inputRate;
    step.snowRunoff = step.split.snowRunoffRate;
    step.pondOffered = run.pond;

    // Macropores.
    const bool lakeBlocks =
        lakeSwitch != 0 && (lakeSwitch != 1 || (lakeCodes && lakeCodes[r][c] != geometry.nodata && run.pond >= 1.0));
    // Under a pack holding layers the input meets the snow, not the
    // macropores of the soil.
    const bool snowBlocks = layeredSnowSwitch != 0 && (layeredSnowSwitch != 1 || (run.pack && run.top <= 0));
    run.riverHook.river.lakeCell = lakeBlocks;
    if (!lakeBlocks && !snowBlocks) {
        const SoilTypeEntry& soil = run.soil;
        soilexchange::MacroporeSoil ms;
        ms.threshold = soil.getPMacroThresh();
        ms.capacity = soil.getMacroCapacity();
        ms.depth = soil.getMacroDepth();
        ms.reduction = soil.getCapacityRedu();
        step.macropore = soilexchange::fillMacropores(step.offered, ms, N, col.thickness, col.macroporeCapacity,
                                                      col.thetaSat, col.theta, run.cf, col.macroporeInflow);
    }
}

// Evapotranspiration per vegetation layer: root uptake and soil evaporation
// taken from the column.
void unsatzonmodellklasse::extractRootWater(CellRun& run, WaterStepRun& step) {
    const int r = run.r, c = run.c;
    const int N = run.N, L = run.L;
    const double cf = run.cf;
    SoilColumn& col = run.col;
    SolverWork& w = run.w;
    double evaporationTaken = 0.0;
    int deepest = 1;
    for (int l = 1; l <= L; ++l) {
        if (!w.hasLanduse[l]) {
            w.realT[l] = 0.0;
            continue;
        }
        const bool lowest = l == L || !w.hasLanduse[l + 1];
        double rootDepth = rootDepthGrids[l] ? rootDepthGrids[l][r][c] : 0.0;
        run.rootDepthMax = std::max(run.rootDepthMax, rootDepth);
        for (int k = 0; k <= N; ++k) col.transpirationOut[k] = col.evaporationOut[k] = w.uptake[k] = 0.0;
        soilexchange::RootParameters rp;
        const int u = static_cast<int>(landuseGrids[l][r][c]);
        if (landuseTable && u >= 1 && u <= landuseTable[0].getCode()) {
            rp.rootDist = landuseTable[u].getRootDist();
            rp.hReduDry = landuseTable[u].getHReduDry();
            rp.tReduWet = landuseTable[u].getTReduWet();
            rp.limitReduWet = landuseTable[u].getLimitReduWet();
        }
        rp.coverage = coverageGrids[l] ? coverageGrids[l][r][c] : 1.0;
        rp.potential = w.potentialT[l] / cf;
        rp.soilEvaporation = lowest ? step.split.evaporationDemand / cf : 0.0;
        rp.evapMaxDepth = run.soil.getEvapMaxDepth();
        const int rootLayers = soilexchange::distributeTranspiration(col, *run.hyd, rp, rootDepth, w.uptake.data(),
                                                                     run.levelAtStart, run.delta);
        const waterstep::Extraction x =
            waterstep::extractFromColumn(N, rootLayers, run.levelAtStart, run.delta, col.thickness, col.thetaRes,
                                         w.fieldCap.data(), col.theta, col.transpirationOut, col.evaporationOut);
        w.realT[l] += cf * x.transpiration;
        evaporationTaken += cf * x.evaporation;
        if (run.control) {
            controlEtr[0] += cf * x.evaporation;
            for (int k = 1; k <= N; ++k) controlEtr[k] += cf * col.transpirationOut[k];
        }
        deepest = std::max(deepest, x.deepestEvaporation);
    }
    double realSum = evaporationTaken;
    for (int l = 1; l <= L; ++l)
        if (w.hasLanduse[l]) realSum += w.realT[l];
    w.realT[0] = realSum;
    step.evaporationTaken = evaporationTaken;
    step.deepest = deepest;
}

// Baseflow through the bottom of the column and the groundwater level.
void unsatzonmodellklasse::exchangeLowerBoundary(CellRun& run, WaterStepRun& step) {
    const int r = run.r, c = run.c;
    const int N = run.N;
    SoilColumn& col = run.col;
    // The recession law stands for a groundwater store nobody else
    // keeps; the groundwater model or a dictated table sets the
    // baseflow themselves.
    if (!groundwaterFlag && !externalTableInUse)
        baseflow[r][c] = lowerboundary::baseflowLawRate(run.qbAtSurface, run.recession, groundwaterDistance[r][c],
                                                        run.n, run.cf, run.gSteps);
    double b = baseflow[r][c];
    double thetaLevel = thetaInGroundwaterLevel[r][c];
    double entered = 0.0;
    if (b < 0.0) {
        entered = -b;
        b = lowerboundary::fillFromBelow(b, run.delta, N, col.thickness, col.thetaSat, col.theta, col.upwardExcess,
                                         thetaLevel);
    }
    int level = lowerboundary::levelLayer(static_cast<int>(groundwaterLevel[r][c]), N, col.theta, col.thetaSat);
    step.levelOfStep = level;
    thetaLevel = col.theta[level];
    double withdrawn = 0.0;
    if (b >= 0.0)
        withdrawn = lowerboundary::withdrawBaseflow(b, run.delta, N, col.thickness, run.w.fieldCap.data(), col.theta,
                                                    col.baseflowOut, level, thetaLevel);
    // Water from below keeps its rate for the next water steps: the
    // groundwater model's value is a rate over the whole sub-step, and
    // taking it in only once would lose all but one water step of it.
    baseflow[r][c] = entered > 0.0 ? -entered : withdrawn;
    run.baseflowSum += (withdrawn - entered) * run.cf;
    step.headAtStart = groundwaterDistance[r][c] + col.geodetic[0];
    step.level = level;
    step.thetaLevel = thetaLevel;
    step.withdrawn = withdrawn;
}

// One heat step of the water step.
void unsatzonmodellklasse::runCellHeatStep(CellRun& run) {
    const int r = run.r, c = run.c;
    SoilColumn& col = run.col;
    const HeatSettings& hs = heatSettings;
    const int top = run.top;
    double tSurface = run.bareSurface, stepNFactor = run.nFactor;
    if (run.pack && snowEnergyBalance && top <= 0) {
        // Under the pack the snow model's energy balance sets
        // the surface temperature, from the current top layers.
        soilheat::computeHeatParameters(col, *run.thermal, hs, top - 1);
        soilheat::SnowSurfaceInput in;
        in.tAir = run.tAir;
        in.energyBalance = snowEnergyBalance[r][c];
        in.surfaceTempK = snowSurfaceTemperatureK ? snowSurfaceTemperatureK[r][c] : 0.0;
        in.snowLayers = 1 - top;
        in.dz1 = col.thickness[top];
        in.theta1 = col.theta[top];
        in.se1 = col.unfrozen[top];
        in.t1 = col.temperature[top];
        in.lambda1 = col.conductivity[top];
        if (top < 0) {
            in.dz2 = col.thickness[top + 1];
            in.theta2 = col.theta[top + 1];
            in.se2 = col.unfrozen[top + 1];
            in.t2 = col.temperature[top + 1];
        }
        in.intervalMinutes = timeInterval;
        const soilheat::SurfaceBoundary b = soilheat::snowSurfaceTemperature(in, run.nFactor, hs);
        tSurface = b.temperature;
        stepNFactor = b.nFactor;
        snowEnergyBalance[r][c] = b.energyBalance;
    }
    soilheat::runHeatStep(col, *run.thermal, hs, top - 1, tSurface, run.tAir, stepNFactor, run.lower, run.heatStep);
}

// The heat steps of a water step with the fluxes its iteration left: the
// infiltration and the flows between layers through the column's fluxes,
// the water the macropores and the river put into the layers as sources.
// The sources are cleared again, since the level layer's balance after the
// iteration already holds that water in its content.
void unsatzonmodellklasse::carryHeatWithWater(CellRun& run) {
    SoilColumn& col = run.col;
    for (int k = run.kFrom; k <= run.N; ++k)
        col.source[k] = k >= 1 ? col.macroporeInflow[k] + col.riverIn[k] : 0.0;
    for (int i = 0; i < run.heatPerWater; ++i) runCellHeatStep(run);
    for (int k = run.kFrom; k <= run.N; ++k) col.source[k] = 0.0;
}

// The Richards iteration of the water step, the river exchange, the snow
// layers after it and the dump check.
void unsatzonmodellklasse::iterateCellWater(CellRun& run, WaterStepRun& step) {
    const int r = run.r, c = run.c;
    SoilColumn& col = run.col;
    WaterFlowCell& cell = run.cell;
    cell.top = run.top - 1;
    cell.groundwaterLayer = step.level;
    if (run.iceFactor) {
        cell.excessIceFactor = run.iceFactor;
        cell.excessIceLayer = excessice::excessIceLayer(run.N, run.iceFactor);
    }
    cell.tableElevation = col.geodetic[0] + groundwaterDistance[r][c];
    if (run.riverCell) run.riverHook.river.distance = groundwaterDistance[r][c];
    step.it = soilwater::iterateWaterStep(col, *run.hyd, waterSettings, cell, step.deepest, step.offered, run.delta,
                                          run.riverCell ? &run.riverHook : nullptr);
    const soilwater::IterationResult& it = step.it;
    if (run.riverCell) {
        riverExfiltration[r][c] += it.riverOutTotal * run.cf;
        riverInfiltration[r][c] += it.riverInTotal * run.cf;
        if (surfaceWaterInteraction == 2 && riverLinkError)
            bookReinfiltration(r, c, it.riverInTotal, run.delta, run.subStepSeconds, *riverLinkError);
    }
    // What left the snow layers sideways joins the snow runoff.
    if (run.pack) {
        for (int k = run.top; k <= 0; ++k) step.snowLayerOutflow += col.interflowOut[k];
        step.snowExcess += updateSnowLayersOfStep(col, r, c, false, run.top);
    }
    if (dumpMode) {
        run.dump.top = run.top;
        checkWaterStep(col, r, c, step.j, run.dump);
        run.dump.deepest = step.deepest;
        run.dump.drainage = it.drainage;
        run.dump.infiltration = step.offered;
    }
    logIterations(r, c, it.passes, it.error);
}

// After the iteration: the groundwater surface, recharge, runoff and pond,
// and the water step's share of every run grid.
void unsatzonmodellklasse::settleCellWaterStep(CellRun& run, WaterStepRun& step) {
    const int r = run.r, c = run.c;
    const int N = run.N, L = run.L;
    const double cf = run.cf;
    SoilColumn& col = run.col;
    SolverWork& w = run.w;
    const soilwater::IterationResult& it = step.it;
    double interflowRate = 0.0;
    for (int k = 1; k <= N; ++k) interflowRate += col.interflowOut[k];
    if (run.control) {
        for (int k = 1; k <= N; ++k) controlInterflow[k] = cf * col.interflowOut[k];
        controlInfiltration = -cf * col.flux[0];
    }
    const int nl = step.level;
    const double e = col.flux[nl - 1] + col.transpirationOut[nl] + col.interflowOut[nl] + col.evaporationOut[nl] -
                     col.source[nl];
    const double thetaLevel =
        lowerboundary::levelContentAfterOutflow(step.thetaLevel, e, run.delta, col.thickness[nl], w.fieldCap[nl]);
    const double H = lowerboundary::groundwaterHead(nl, col.theta, col.thetaSat, w.fieldCap.data(), col.thickness,
                                                    col.geodetic, thetaLevel);
    groundwaterDistance[r][c] = H - col.geodetic[0];
    groundwaterLevel[r][c] = nl;
    thetaInGroundwaterLevel[r][c] = thetaLevel;
    run.tableFell = H < step.headAtStart;
    run.levelAfter = nl;
    soilexchange::RechargeInput ri;
    ri.newTable = H;
    ri.oldTable = step.headAtStart;
    ri.oldLayer = step.levelOfStep;
    ri.newLayer = nl;
    ri.baseflow = baseflow[r][c];
    ri.groundwaterActive = groundwaterFlag != 0;
    ri.riverInTotal = it.riverInTotal;
    ri.riverOutTotal = it.riverOutTotal;
    ri.externalTable = externalTableInUse;
    ri.settlingStart = startTableSettling && step.j == 1;
    const double R = soilexchange::computeRecharge(col, ri, col.upwardExcess, run.delta);

    const double h = step.snowRunoff + (run.ponds ? 0.0 : step.snowLayerOutflow);
    waterstep::SurfaceResult sr = waterstep::settleSurface(step.offered, h, col.upwardExcess[0], col.flux[run.cell.top],
                                                           cf, run.ponds ? run.pondLimit : 0.0, step.pondOffered,
                                                           step.macropore);
    if (run.pack) {
        // The soil's infiltration is what passed the bottom of the pack.
        if (run.cell.top < 0) sr.totalInfiltration = col.flux[0] < 0.0 ? -cf * col.flux[0] : 0.0;
        if (run.ponds) sr.pond += step.snowLayerOutflow * cf;
        run.snowExcessCell += std::max(step.snowExcess, 0.0);
    }
    double direct = sr.directRunoff;
    const bool storeStays = siltingUpIsSurfaceStorage && !(layeredSnowSwitch > 0 && heatSwitch > 0);
    if (!storeStays) direct += step.split.siltingUp;
    if (run.ponds) run.pond = sr.pond;
    // What the column gave to (or took from) the surface: exfiltration
    // less infiltration through the surface and into the macropores.
    run.surfaceExchangeSum += (col.upwardExcess[0] + std::min(col.flux[0], 0.0)) * cf - step.macropore;
    if (tracerCount > 0 && tracersSetUp)
        transportTracers(r, c, col, nl, direct, run.ponds ? sr.pond : 0.0, interflowRate, step.withdrawn, run.delta);

    // Accumulation.
    if (drainageFlowGrid) drainageFlowGrid[r][c] += it.drainage * cf;
    if (directflowGrid) directflowGrid[r][c] += direct;
    if (interflowGrid) interflowGrid[r][c] += interflowRate * cf;
    if (macroporeGrid) macroporeGrid[r][c] += step.macropore;
    if (subStepCountGrid) subStepCountGrid[r][c] = run.gSteps;
    for (int l = 0; l <= L; ++l)
        if (realTranspiration[l]) realTranspiration[l][r][c] += w.realT[l];
    if (pondingEvaporation) pondingEvaporation[r][c] += step.pondPaid;
    if (rechargeGrid) rechargeGrid[r][c] += R;
    if (percolationGrid) percolationGrid[r][c] += std::max(R, 0.0);
    if (capillaryRiseGrid) capillaryRiseGrid[r][c] += std::min(R, 0.0);
    if (realEvaporation) realEvaporation[r][c] += step.evaporationTaken;
    if (infiltrationExcessGrid) infiltrationExcessGrid[r][c] += sr.infiltrationExcess;
    if (totalInfiltrationGrid) totalInfiltrationGrid[r][c] += sr.totalInfiltration;
}

// Excess ice melts as its layers' lateral outflow.
void unsatzonmodellklasse::meltCellExcessIce(CellRun& run) {
    if (!run.iceFactor) return;
    const int r = run.r, c = run.c;
    const int N = run.N;
    SoilColumn& col = run.col;
    const SoilTypeEntry& soil = run.soil;
    const double lowering =
        excessice::meltStep(N, run.cf, col.interflowOut, soil.thickness.data(), soil.theta_sat.data(),
                            soil.theta_res.data(), run.iceFactor, col.thickness, col.geodetic, col.theta,
                            col.thetaSat, col.thetaRes);
    if (lowering >= 0.0) {
        for (int k = 1; k <= N; ++k)
            run.w.fieldCap[k] = run.hyd->thetaFromSuction(k, FIELD_CAPACITY_SUCTION, col.thetaRes[k], col.thetaSat[k]);
        geodeticHeads[r][c][0] = col.geodetic[0];
        if (elevation) elevation[r][c] = col.geodetic[0];
        if (run.pack)
            for (int k = run.top - 1; k < 0; ++k) col.geodetic[k] -= lowering;
        // The table keeps its elevation; it cannot stand above the
        // lowered surface.
        groundwaterDistance[r][c] = std::min(groundwaterDistance[r][c] + lowering, 0.0);
    }
}

// After the water steps: the pond, the surface exchange, the silting-up
// store and the root zone of the end state.
void unsatzonmodellklasse::storeCellWater(CellRun& run) {
    const int r = run.r, c = run.c;
    const int N = run.N;
    SoilColumn& col = run.col;
    if (run.ponds) pondingStorage[r][c] = run.pond;
    if (tracerCount > 0 && tracersSetUp) finishDirectRunoffTracers(r, c);
    // Kept in m/s as a mean over the model step: the lake balance multiplies
    // it by the length of each routing sub-step.
    // The first sub-step of a model step starts a fresh mean.
    if (surfaceExchange)
        surfaceExchange[r][c] = (currentSubStep <= 1 ? 0.0 : surfaceExchange[r][c]) +
                                run.surfaceExchangeSum * 0.001 / (timeInterval * 60.0);
    if (siltingUpStore && siltingUpIsSurfaceStorage && !(layeredSnowSwitch > 0 && heatSwitch > 0))
        siltingUpStore[r][c] = 0.0;

    const double rootDepthMax = run.rootDepthMax;
    if (rootDepthMax > 0.0) {
        sb1[r][c] = soilwater::averageToDepth(col.tableThetaSat, col.thickness, col.theta, N, rootDepthMax, 1) /
                    rootDepthMax;
        const double relative =
            soilwater::averageToDepth(col.tableThetaSat, col.thickness, col.theta, N, rootDepthMax, 0);
        meanThetaInRootZone[r][c] = run.soil.suctionFromTheta(1, relative * col.thetaSat[1], -1.0, -1.0);
    } else {
        sb1[r][c] = col.theta[1];
        meanThetaInRootZone[r][c] = run.soil.suctionFromTheta(1, col.theta[1], -1.0, -1.0);
    }
    if (sb2Grid)
        sb2Grid[r][c] = 1000.0 * soilwater::averageToDepth(col.tableThetaSat, col.thickness, col.theta, N, 9999.0, 1);
    if (rootGrid) rootGrid[r][c] = 1000.0 * rootDepthMax;
}

// The frozen ground, the storage coefficient, the baseflow and
// transpiration ratio of the sub-step, then the column back into the
// stacks.
void unsatzonmodellklasse::storeCellEnd(CellRun& run) {
    const int r = run.r, c = run.c;
    const int N = run.N, L = run.L;
    const bool heat = run.heat;
    SoilColumn& col = run.col;
    const SoilTypeEntry& soil = run.soil;
    double* tf = run.w.freezing.data();
    if (heat) {
        for (int k = 1; k <= N; ++k)
            tf[k] = soilheat::freezingTemperature(soil.liquidSaturationTable[static_cast<std::size_t>(k)].data(),
                                                  soil.freezingStepCount, heatSettings.seForStat,
                                                  soil.freezingRangeLow);
        tf[0] = tf[1];
        if (thawDepthGrid)
            thawDepthGrid[r][c] =
                soilheat::thawDepth(N, col.geodetic, col.temperature, tf, run.lower.lowerTemperature);
    }
    if (heat && groundwaterFlag && frozenSoilGrid) {
        // Frozen ground below the water table narrows the aquifer's top layer;
        // a frozen bottom layer seals it with the frozen colmation.
        const double head = col.geodetic[0] + groundwaterDistance[r][c];
        frozenSoilGrid[r][c] = soilheat::frozenSoilBelowHead(N, col.geodetic, col.temperature, tf,
                                                             run.tAir * run.nFactor, run.lower.lowerTemperature, head);
        if (colmation)
            colmation[r][c] = soilheat::chooseColmation(tf[N], col.temperature[N], colmationFrozen[r][c],
                                                        colmationUnfrozen[r][c]);
    }
    if (gwStorageCoefficient) {
        const int nl = run.levelAfter;
        double v = run.tableFell ? col.thetaSat[nl] - run.w.fieldCap[nl] : col.thetaSat[nl] - col.theta[nl];
        gwStorageCoefficient[r][c] = std::max(v, 0.01);
    }
    baseflow[r][c] = run.baseflowSum;
    if (etr2etp) {
        double R = 0.0, P = 0.0;
        for (int l = 1; l <= L; ++l) {
            if (realTranspiration[l]) R += realTranspiration[l][r][c];
            if (potentialTranspiration[l]) P += potentialTranspiration[l][r][c];
        }
        if (irrigationTable) {
            etr2etp[r][c] = sb1[r][c] < sbHigh[r][c] && P > 0.0 ? R / P : 1.0;
        } else {
            etr2etp[r][c] = P > 0.0 && L >= 1 ? std::min(R / P, 1.0) : 1.0;
        }
    }
    if (run.pack) writeBackSnowLayers(col, r, c, run.snowExcessCell, currentSubStep);
    for (int k = 1; k <= N; ++k) {
        theta[r][c][k] = col.theta[k];
        hydraulicHeads[r][c][k] = col.heads[k];
        geodeticHeads[r][c][k] = col.geodetic[k];
        qDown[r][c][k] = col.flux[k];
        if (heat) {
            soilTemperature[r][c][k] = col.temperature[k];
            soilSE[r][c][k] = col.unfrozen[k];
        }
    }
}

// --- gathering ---

void unsatzonmodellklasse::gatherSubStep() {
    const double n = subStepCount > 0 ? subStepCount : 1;
    auto grid = [&](const char* name) { return gridOrNull(*this, name); };
    double** dist = groundwaterDistance;
    // The storages and the table enter their statistics at the last sub-step
    // only: a zone value is the mean of what was added, and the mean of the
    // sub-step ends is no state of the step, so with several sub-steps rain
    // minus runoff no longer equalled the change of the soil water.
    const bool lastSubStep = currentSubStep >= n;
    struct Item {
        zonalstatistic* statistic;
        double** grid;
        double factor;
        bool state;
    };
    const Item items[] = {
        {statistics[ST_SB_1], sb1, 1.0, true},
        {statistics[ST_SB_2], sb2Grid, 1.0, true},
        {statistics[ST_ROOT], rootGrid, 1.0, true},
        {statistics[ST_INFEX], infiltrationExcessGrid, n, false},
        {statistics[ST_GWN], rechargeGrid, n, false},
        {statistics[ST_MACRO], macroporeGrid, n, false},
        {method > 2 ? subStepStatisticObject : nullptr, subStepCountGrid, 1.0, false},
        {statistics[ST_INFILT], totalInfiltrationGrid, n, false},
        {statistics[ST_GWSTAND], dist, 1.0, true},
        {statistics[ST_QB], groundwaterFlag ? grid("river_exfiltration") : baseflow, n, false},
        {groundwaterFlag ? statistics[ST_GWIN] : nullptr, grid("river_infiltration"), n, false},
        {groundwaterFlag ? statistics[ST_GWEX] : nullptr, grid("river_exfiltration"), n, false},
        {maxPondingStorage ? statistics[ST_POND] : nullptr, pondingStorage, 1.0, true},
        {drainageDepth ? statistics[ST_QDRAIN] : nullptr, drainageFlowGrid, n, false},
        {heatSwitch > 0 ? thawDepthStatisticObject : nullptr, thawDepthGrid, 1.0, false},
    };
    forEachOwnCellInOrder(ownCellsOf(*this, zoneGrid), [&](int r, int c) {
        const double g = glacierGrid ? std::clamp(glacierGrid[r][c], 0.0, 1.0) : 0.0;
        const double q = 1.0 - g;
        const int s = zoneIndex[static_cast<int>(zoneGrid[r][c])];
        for (const Item& it : items) {
            if (!it.statistic || !it.grid || (it.state && !lastSubStep)) continue;
            if (g < 1.0) it.statistic->addZoneValue(r, c, s, it.factor * it.grid[r][c], it.statistic == thawDepthStatisticObject ? 1.0 : q);
            if (g > 0.0 && it.statistic != thawDepthStatisticObject) it.statistic->addZoneValue(r, c, s, 0.0, g);
        }
        if (immobilisedStatistic && oldGlacierGrid && glacierGrid && sb2Grid) {
            // The soil water of the share a glacier gave up (or took over)
            // since the last extent; the glacierized share keeps its weight.
            const double before = oldGlacierGrid[r][c], now = glacierGrid[r][c];
            const double v = before != now && before >= 0.0 && now >= 0.0 ? (before - now) * sb2Grid[r][c] : 0.0;
            if (g < 1.0) immobilisedStatistic->addZoneValue(r, c, s, v, q);
            if (g > 0.0) immobilisedStatistic->addZoneValue(r, c, s, v, g);
        }
    });
}

// --- start temperatures ---

void unsatzonmodellklasse::soilTemperatureInitLoop() {
    if (!soilTemperature) return;
    const int n = layerCount;
    const double nodata = geometry.nodata;
    OwnCells own = ownCellsOf(*this, zoneGrid);
    forEachOwnCell(allCellsOfRows(own), [&](int r, int c) {
        double* T = soilTemperature[r][c];
        if (!own.owns(r, c)) {
            for (int k = 1; k <= n; ++k) T[k] = nodata;
            return;
        }
        const double Ta = airTemperature ? airTemperature[r][c] : 0.0;
        const double Tlb = lowerBoundaryTemperature ? lowerBoundaryTemperature[r][c] : 0.0;
        starttemp::soilStartProfile(n, geodeticHeads[r][c], Ta, Tlb, T);
    });
}

void unsatzonmodellklasse::degreeDayAccumulationLoop(int minute, int hour) {
    const bool dayEnds = starttemp::endsDay(hour, minute, minToIntEnd);
    const int steps = preSpinUpDaySteps;
    forEachOwnCell(ownCellsOf(*this, zoneGrid), [&](int r, int c) {
        const double Ta = airTemperature[r][c];
        dailyTemperature[r][c] += Ta;
        annualTemperature[r][c] += Ta;
        if (dayEnds)
            starttemp::closeDay(dailyTemperature[r][c], steps, freezingDegreeDays[r][c], thawingDegreeDays[r][c]);
    });
}

void unsatzonmodellklasse::permafrostStartTemperatureLoop(double years) {
    const double steps = static_cast<double>(preSpinUpSteps);
    forEachOwnCell(ownCellsOf(*this, zoneGrid), [&](int r, int c) {
        annualTemperature[r][c] /= steps;
        const SoilTypeEntry* soil = soilOf(r, c);
        if (!soil) return;
        starttemp::PermafrostLayers p;
        p.n = std::min(layerCount, soil->layerCount);
        p.thickness = soil->thickness.data();
        p.thetaSat = soil->theta_sat.data();
        p.theta = theta[r][c];
        p.dryConductivity = soil->DryThermalConduct.data();
        p.z = geodeticHeads[r][c];
        p.lamWater = heatSettings.lamWater;
        p.lamIce = heatSettings.lamIce;
        double nf = heatSettings.nFactorFreezing, nt = heatSettings.nFactorThawing;
        if (landuseTable && landuseLayerCount >= 1 && landuseGrids[1]) {
            const int u = static_cast<int>(landuseGrids[1][r][c]);
            if (u >= 1 && u <= landuseTable[0].getCode()) {
                if (!(landuseTable[u].getNf_freezing() < -9999.0)) nf = landuseTable[u].getNf_freezing();
                if (!(landuseTable[u].getNf_thawing() < -9999.0)) nt = landuseTable[u].getNf_thawing();
            }
        }
        const double qg = haveLowerBoundaryHeatFlux ? lowerBoundaryHeatFlux[r][c] : DEFAULT_GEOTHERMAL_FLUX;
        starttemp::permafrostProfile(p, annualTemperature[r][c], freezingDegreeDays[r][c], thawingDegreeDays[r][c], nf,
                                     nt, years, qg, soilTemperature[r][c]);
    });
}

// --- permafrost pre-spin-up ---

void unsatzonmodellklasse::preSpinUpPermafrost(int minute, int hour, int, int, int) {
    if (!airTemperature || heatSwitch == 0)
        fatalError(diag, "FATAL: heat transfer model not active in unsatzon_model. This is required for pre-SpinUp!",
                   ErrorCode::PreSpinUpWithoutHeat);
    if (!freezingDegreeDays) {
        const char* names[4] = {"FreezingDegreeDays", "thawingDegreeDays", "DailyTemperature", "AnnualTemperature"};
        double*** targets[4] = {&freezingDegreeDays, &thawingDegreeDays, &dailyTemperature, &annualTemperature};
        const int h1 = geometry.rowFrom, h2 = geometry.rowTo;
        for (int i = 0; i < 4; ++i) {
            // A grid of that name left in the table is taken over; the
            // others take the next free entry each, whatever gaps lie
            // between.
            OwnedGrid& g = preSpinUpGrids[i];
            if (const int existing = findGrid(names[i], false))
                borrowGrid(*this, g, existing);
            else
                registerOwnedGrid(*this, g, claimGridEntry(*this, 1, TABLE_FULL), names[i], names[i], 0, h1, h2, 0.0,
                                  0.0);
            *targets[i] = g.data;
        }
    }
    ++preSpinUpDaySteps;
    ++preSpinUpSteps;
    degreeDayAccumulationLoop(minute, hour);
    if (starttemp::endsDay(hour, minute, minToIntEnd)) preSpinUpDaySteps = 0;
}

void unsatzonmodellklasse::writePreSpinUpGrid(const char* name, double** grid, int index) {
    // Every writer writes the whole grid from the rows it is handed: gather
    // the rows of every instance on instance 0 and write there alone. One
    // instance takes the same way, so the file (its header statistics
    // included) does not depend on the split.
    const int entry = index > 0 ? index : findGrid(name, false);
    double** whole = nullptr;
    if (size > 1) {
        whole = MPIGatherGridCopy(this, entry, grid);
    } else {
        // What the gather keeps: the instance's cells, nodata elsewhere.
        whole = allocMatrix(1, geometry.nrows, 1, geometry.ncols, geometry.nrows);
        for (int r = 1; r <= geometry.nrows; ++r)
            for (int c = 1; c <= geometry.ncols; ++c) {
                const bool own = mpiRegions ? mpiRegions[r] && mpiRegions[r][c] == 0.0
                                            : zoneGrid[r] && zoneGrid[r][c] != geometry.nodata;
                whole[r][c] = own && grid[r] ? grid[r][c] : geometry.nodata;
            }
    }
    if (rank == 0) {
        writeGridWithDate(name, whole, writeAscii, writeDouble, writeNetcdf, -1, -1, -1, -1, -1);
        freeMatrix(whole, 1, geometry.nrows, 1, geometry.ncols, geometry.nrows);
    }
}

void unsatzonmodellklasse::setPreSpinUpSoilTemperatures() {
    if (preSpinUpSteps <= 0 || !freezingDegreeDays)
        fatalError(diag,
                   "FATAL: the permafrost pre-spin-up counted no step: its time range holds no step, so no start "
                   "soil temperatures can be derived from degree days. Please check the pre-spin-up settings.",
                   ErrorCode::PreSpinUpNoStep);
    const double years = static_cast<double>(preSpinUpSteps) * timeInterval / 525960.0;
    permafrostStartTemperatureLoop(years);
    writePreSpinUpGrid("FreezingDegreeDays", freezingDegreeDays, preSpinUpGrids[0].index);
    writePreSpinUpGrid("thawingDegreeDays", thawingDegreeDays, preSpinUpGrids[1].index);
    writePreSpinUpGrid("AnnualTemperature", annualTemperature, preSpinUpGrids[3].index);
    if (soilTemperature) {
        const bool binary = !writeAscii && !writeNetcdf;
        if (binary || size <= 1) {
            // A split gathers the zone cells only: cells beyond them are
            // nodata here too, so the file is the same on any split.
            ZoneCellsOnlyStack zoneCells;
            writeStack("Soil_Temperature_Stack", zoneCells.of(*this, soilTemperature, layerCount), layerCount,
                       writeAscii, writeDouble, writeNetcdf);
        } else {
            double*** whole = MPIGatherStackCopy(this, findGrid("Soil_Temperature_Stack", false), soilTemperature);
            if (rank == 0) {
                writeStack("Soil_Temperature_Stack", whole, layerCount, writeAscii, writeDouble, writeNetcdf);
                free3DMatrix(whole, 1, geometry.nrows);
            }
        }
    }
    for (OwnedGrid& g : preSpinUpGrids) releaseOwnedGrid(*this, g);
    freezingDegreeDays = thawingDegreeDays = dailyTemperature = annualTemperature = nullptr;
    soilTemperatureToInitialise = false;
}
