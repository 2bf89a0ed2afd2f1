#include "config/LanduseGrids.h"

#include <mpi.h>

#include <cstdio>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "config/DerivedGrids.h"
#include "config/GridDefinitions.h"
#include "config/LanduseTable.h"
#include "config/MessageText.h"
#include "config/MultilayerLanduseEntry.h"

const char* const LAYER_PARAMETER_NAMES[LAYER_PARAMETER_COUNT] = {
    "root_depth",       "vegetation_coverage_degree", "leaf_area_index", "SurfaceCanopyResistance",
    "SurfaceIntercepResistance", "RoughnessLength",   "VegetationStart", "VegetationStop",
    "VegetationDuration"};
const char* const PHENOLOGY_GRID_NAMES[PHENOLOGY_GRID_COUNT] = {"SumOfForcingUnits", "Pheno_start",
                                                                "SumOfChillingUnits", "FStar_ForcingThreshold"};
const char* const ARCVEG_GRID_NAMES[ARCVEG_GRID_COUNT] = {"ArcVeg_Fraction_", "ArcVeg_Biomass_", "ArcVeg_Retrans_"};

namespace {

std::string layerName(const char* stem, int layer) {
    char name[128];
    std::snprintf(name, sizeof name, "%s%d", stem, layer);
    return name;
}

int freeFrom(const modelobject& mo, int p) { return nextFreeGridPosition(mo, p); }

[[noreturn]] void tableFull(modelobject& mo) {
    gridTableFullError(mo, "FATAL: no free grid found in memory (at position ", GRID_TABLE_FULL, ")\n");
}

// Grid provision: an existing grid of that name is taken with its data;
// otherwise a new one of rows from..to is registered at the next free
// position. created tells which happened.
struct Provider {
    modelobject& mo;
    int& configGridCount;
    int p;
    int from, to;

    double** provide(const std::string& name, int& position, bool* created = nullptr) {
        position = mo.findGrid(name.c_str(), false);
        if (created) *created = position <= 0;
        if (position > 0) return mo.gridTable[position].data;
        p = freeFrom(mo, p);
        double** grid = mo.allocMatrix(from, to, 1, mo.geometry.ncols, mo.geometry.nrows);
        mo.registerGrid(p, name.c_str(), grid, nullptr, 0, name.c_str(), 0, from, to);
        ++configGridCount;
        position = p++;
        return grid;
    }
};

void fillRows(double** grid, int from, int to, int ncols, double value) {
    for (int r = from; r <= to; ++r)
        for (int k = 1; k <= ncols; ++k) grid[r][k] = value;
}

double arcVegInitial(const MultilayerLanduseEntry* table, int position, int kind, int layer) {
    const MultilayerLanduseEntry& entry = table[position];
    const std::vector<double>& list = kind == ARCVEG_FRACTION  ? entry.ArcVeg_Initial_Fractions
                                      : kind == ARCVEG_BIOMASS ? entry.ArcVeg_Initial_Biomass
                                                               : entry.ArcVeg_Initial_Retrans;
    if (list.empty() || layer > static_cast<int>(list[0]) || layer >= static_cast<int>(list.size())) return -9999.0;
    return list[layer];
}

}  // namespace

void makeMultilayerLanduseGrids(modelobject& mo, const MultilayerLanduseEntry* multilayerTable,
                                double***& layerGrids, int& configGridCount) {
    const GridGeometry& g = mo.geometry;
    const int layerCount = multilayerTable[1].layerCount;
    delete[] layerGrids;
    layerGrids = new double**[layerCount + 1]();
    const int landusePosition = mo.findGrid("landuse", false);
    layerGrids[0] = landusePosition > 0 ? mo.gridTable[landusePosition].data : nullptr;
    if (!layerGrids[0]) return;
    int p = firstFreeGridPosition(mo);
    if (p >= GRID_TABLE_FULL) tableFull(mo);
    int from = 0, to = 0;
    derivedGridRows(mo, from, to);
    double** zone = mo.gridTable[1].data;
    double** landuse = layerGrids[0];
    for (int j = 1; j <= layerCount; ++j) {
        const std::string name = layerName("landuse", j);
        p = freeFrom(mo, p);
        double** grid = registerNewGrid(mo, p, name, name.c_str(), from, to);
        layerGrids[j] = grid;
        for (int r = from; r <= to; ++r)
            for (int k = 1; k <= g.ncols; ++k) {
                if (zone[r][k] <= g.nodata || !mo.ownsCell(r, k))
                    grid[r][k] = g.nodata;
                else
                    grid[r][k] = multilayerTable[static_cast<int>(landuse[r][k])].getLayerCode(j);
            }
        exchangeGridHalo(mo, p, grid);
        ++configGridCount;
        ++p;
    }
}

LayerParameterGrids::LayerParameterGrids(const LanduseGridState& st, int n)
    : rootDepth(st.parameters[ROOT_DEPTH][n]),
      coverage(st.parameters[VEGETATION_COVERAGE][n]),
      lai(st.parameters[LEAF_AREA_INDEX][n]),
      canopy(st.parameters[CANOPY_RESISTANCE][n]),
      interception(st.parameters[INTERCEPTION_RESISTANCE][n]),
      roughness(st.parameters[ROUGHNESS_LENGTH][n]),
      vegStart(st.parameters[VEGETATION_START][n]),
      vegStop(st.parameters[VEGETATION_STOP][n]),
      vegDuration(st.parameters[VEGETATION_DURATION][n]),
      albedo(n == 1 ? st.albedo : nullptr),
      evaporation(n == 1 ? st.evaporationResistance : nullptr) {}

void computeLayerCurves(DiagStream* diag, const LanduseTableEntry& E, const LayerParameterGrids& grids, int D,
                        int day, int month, int year, double h, int n, int r, int k) {
    const int mask = E.parameterMask;
    if (mask & LANDUSE_MASK_ROOT_DEPTH) grids.rootDepth[r][k] = E.getRootDepth(diag, D, h, n, r, k);
    if (mask & LANDUSE_MASK_LAI) grids.lai[r][k] = E.getLeafAreaIndex(diag, D, h, n, r, k);
    if (mask & LANDUSE_MASK_COVERAGE) grids.coverage[r][k] = E.getVegetationCoverage(diag, D, h, n, r, k);
    if (mask & LANDUSE_MASK_ROUGHNESS) grids.roughness[r][k] = E.getRoughnessLength(diag, D, h, n, r, k);
    if (mask & LANDUSE_MASK_CANOPY)
        grids.canopy[r][k] = E.getCanopyResistanceForDate(diag, day, month, year, h, n, r, k);
    if (mask & LANDUSE_MASK_INTERCEPTION)
        grids.interception[r][k] = E.getInterceptionResistanceForDate(diag, day, month, year, h, n, r, k);
}

namespace {

// What the steps of makeLanduseParameterGrids share: the instance's rows
// with their halo (M..N), the start date as a day of the year (D) and as the
// sum of month lengths (S), the largest fixpoint count (F).
struct ParameterGridRun {
    modelobject& mo;
    LanduseTableEntry* table;
    const MultilayerLanduseEntry* multilayerTable;
    double*** layerGrids;
    LanduseGridState& st;
    Provider provider;
    bool arcVegUsed[ARCVEG_GRID_COUNT] = {false, false, false};
    int M = 0, N = 0, D = 0, S = 0, F = 0;
    // The day whose curves the start values follow (D is its day of the
    // year): see curveDayOfStart.
    int curveDay = 0, curveMonth = 0, curveYear = 0;
    int entryCount = 0;
    double** zone = nullptr;
    double** elevation = nullptr;
};

// Which kinds of land use the table holds, and the first season of the
// dynamic-phenology entries.
void scanLanduseTable(ParameterGridRun& run) {
    LanduseGridState& st = run.st;
    const ModelDate& start = run.mo.startDate;
    for (int e = 1; e <= run.entryCount; ++e) {
        const LanduseTableEntry& entry = run.table[e];
        if (entry.fixpointCount > st.maxFixpointCount) st.maxFixpointCount = entry.fixpointCount;
        if (entry.method >= 3 && entry.method <= 6) st.dynamicPhenologyUsed = true;
        if (entry.method == 5 || entry.method == 6) st.multipleStartTimesUsed = true;
    }
    for (int e = 1; e <= run.entryCount; ++e) run.table[e].beginFirstSeason(start.day, start.month, start.year);
}

// Per-layer lists of the state, sized for layers 1..L.
void sizeStateLists(ParameterGridRun& run, int L) {
    LanduseGridState& st = run.st;
    for (auto& v : st.parameters) v.assign(L + 1, nullptr);
    for (auto& v : st.parameterPositions) v.assign(L + 1, 0);
    if (st.dynamicPhenologyUsed) {
        for (auto& v : st.phenology) v.assign(L + 1, nullptr);
        for (auto& v : st.phenologyPositions) v.assign(L + 1, 0);
        if (st.multipleStartTimesUsed) {
            st.multipleStartTimes.assign(L + 1, nullptr);
            st.multipleStartTimesPositions.assign(L + 1, 0);
        }
    }
    const MultilayerLanduseEntry* multilayer = run.multilayerTable;
    if (multilayer && multilayer[0].code >= 1) {
        run.arcVegUsed[ARCVEG_FRACTION] = multilayer[1].arcVegFractionCount >= 1;
        run.arcVegUsed[ARCVEG_BIOMASS] = multilayer[1].arcVegBiomassCount >= 1;
        run.arcVegUsed[ARCVEG_RETRANS] = multilayer[1].arcVegRetransCount >= 1;
    }
    for (int a = 0; a < ARCVEG_GRID_COUNT; ++a)
        if (run.arcVegUsed[a]) {
            st.arcVeg[a].assign(L + 1, nullptr);
            st.arcVegPositions[a].assign(L + 1, 0);
        }
}

// The grids of the first layer and of the temperature that dynamic
// phenology needs.
void provideCommonGrids(ParameterGridRun& run, int& configGridCount) {
    modelobject& mo = run.mo;
    LanduseGridState& st = run.st;
    const GridGeometry& g = mo.geometry;
    const double nodata = g.nodata;
    const int albedoPosition = mo.findGrid("albedo", false);
    if (albedoPosition <= 0) {
        fatalError(mo.diag,
                   "FATAL: Albedo Grid not found for use within Landuse-Table.\n This grid must be read in as "
                   "standard or variable grid (there, it can be created automatically)",
                   ErrorCode::GridTableFull);
    }
    st.albedo = mo.gridTable[albedoPosition].data;

    Provider& provider = run.provider;
    if (provider.p >= GRID_TABLE_FULL) tableFull(mo);
    st.evaporationResistance = provider.provide("SurfaceEvaporationResistance", st.evaporationResistancePosition);
    if (!st.dynamicPhenologyUsed) return;

    st.temperatureAvg = provider.provide("TemperatureAVG", st.temperatureAvgPosition);
    st.startDayOfLeaveFall = provider.provide("StartDayOfLeaveFall", st.startDayOfLeaveFallPosition);
    const int existing = mo.findGrid("TemperatureMOVAVG7", false);
    if (existing > 0) {
        st.temperatureMovAvg7 = mo.gridTable[existing].data;
        st.temperatureMovAvg7Stack = mo.gridTable[existing].stack;
        st.temperatureMovAvg7Position = existing;
        return;
    }
    // Grid and stack share one row range, the one the entry records, so
    // that both are freed as they were made.
    const int M = run.M, N = run.N;
    const int p = provider.p = freeFrom(mo, provider.p);
    st.temperatureMovAvg7Stack = mo.alloc3DMatrix(M, N, 1, g.ncols, 8, g.nrows);
    st.temperatureMovAvg7 = mo.allocMatrix(M, N, 1, g.ncols, g.nrows);
    mo.registerGrid(p, "TemperatureMOVAVG7", st.temperatureMovAvg7, st.temperatureMovAvg7Stack, 8, "TemperatureMOVAVG7",
                    mo.gridTable[st.temperatureAvgPosition].writeUnits, M, N);
    for (int r = g.rowFrom; r <= g.rowTo; ++r)
        for (int k = 1; k <= g.ncols; ++k) {
            const double v = run.zone[r][k] != nodata ? 0.0 : nodata;
            st.temperatureMovAvg7[r][k] = v;
            for (int level = 0; level <= 7; ++level) st.temperatureMovAvg7Stack[r][k][level] = v;
        }
    st.temperatureMovAvg7Position = p;
    ++configGridCount;
    provider.p = p + 1;
}

// The parameter, phenology and ArcVeg grids of layer n.
void provideLayerGrids(ParameterGridRun& run, int n) {
    modelobject& mo = run.mo;
    LanduseGridState& st = run.st;
    for (int a = 0; a < ARCVEG_GRID_COUNT; ++a)
        if (run.arcVegUsed[a]) {
            const int p = mo.getGridIndex(layerName(ARCVEG_GRID_NAMES[a], n).c_str());
            st.arcVeg[a][n] = mo.gridTable[p].data;
            st.arcVegPositions[a][n] = p;
        }
    for (int q = 0; q < LAYER_PARAMETER_COUNT; ++q)
        st.parameters[q][n] = run.provider.provide(layerName(LAYER_PARAMETER_NAMES[q], n), st.parameterPositions[q][n]);
    if (!st.dynamicPhenologyUsed) return;
    for (int q = 0; q < PHENOLOGY_GRID_COUNT; ++q) {
        bool created = false;
        double** grid =
            run.provider.provide(layerName(PHENOLOGY_GRID_NAMES[q], n), st.phenologyPositions[q][n], &created);
        st.phenology[q][n] = grid;
        // A created state is "not given": the start rules replace it as
        // they replace negative supplied values.
        if (created) fillRows(grid, run.M, run.N, mo.geometry.ncols, mo.geometry.nodata);
    }
}

// Cell fixpoint days of a new stack: level 0 the forcing threshold of the
// last fixpoint passed, levels 1..F the days of the cell. Every other cell
// holds nodata in every level, in all rows of the stack: it is written
// whole, and its file must not depend on which rows an instance holds.
void fillCellFixpointDays(const ParameterGridRun& run, double** layer, double*** stack) {
    const modelobject& mo = run.mo;
    const GridGeometry& g = mo.geometry;
    const double nodata = g.nodata;
    const int M = run.M, N = run.N, F = run.F, S = run.S;
    double** zone = run.zone;
    double** elevation = run.elevation;
    const LanduseTableEntry* landuseTable = run.table;
    int heldFrom = 0, heldTo = 0;
    heldRows(mo, g.rowFrom, g.rowTo, heldFrom, heldTo);
    for (int r = heldFrom; r <= heldTo; ++r)
        for (int k = 1; k <= g.ncols; ++k) {
            double* days = stack[r][k];
            const bool filled = r >= M && r <= N && zone[r][k] != nodata && layer[r][k] > nodata && mo.ownsCell(r, k);
            if (!filled) {
                for (int m = 0; m <= F + 1; ++m) days[m] = nodata;
                continue;
            }
            const LanduseTableEntry& E = landuseTable[static_cast<int>(layer[r][k])];
            const double h = elevation[r][k];
            days[0] = 0.0;
            for (int m = 1; m <= F + 1; ++m) {
                if (m > E.fixpointCount) {
                    days[m] = nodata;
                    continue;
                }
                const double threshold = E.method == 5 ? E.ForcingThreshold[m] : -1.0;
                if (E.method == 5 && threshold >= 0.0 && S < E.JulDays[m])
                    days[m] = -1.0;
                else
                    days[m] = static_cast<int>(E.JulDays[m] + (h - 400.0) * E.AltDep[m]);
                if (S >= E.JulDays[m] && E.method == 5 && threshold > 0.0) days[0] = threshold;
            }
        }
}

// The stack of cell fixpoint days of layer n (methods 5 and 6).
void provideMultipleStartTimes(ParameterGridRun& run, int n, int& configGridCount) {
    modelobject& mo = run.mo;
    LanduseGridState& st = run.st;
    const GridGeometry& g = mo.geometry;
    const std::string name = layerName("MultipleStartTimes", n);
    const int existing = mo.findGrid(name.c_str(), false);
    double*** stack = nullptr;
    if (existing > 0) {
        st.multipleStartTimesPositions[n] = existing;
        stack = mo.gridTable[existing].stack;
    } else {
        const int F = run.F;
        const int p = run.provider.p = freeFrom(mo, run.provider.p);
        // Held like the standard grids: with F + 2 levels a cell, the stack
        // over every row outweighed many whole grids on each instance.
        int heldFrom = 0, heldTo = 0;
        heldRows(mo, g.rowFrom, g.rowTo, heldFrom, heldTo);
        stack = mo.alloc3DMatrix(heldFrom, heldTo, 1, g.ncols, F + 1, g.nrows);
        double** grid = mo.allocMatrix(heldFrom, heldTo, 1, g.ncols, g.nrows);
        mo.registerGrid(p, name.c_str(), grid, stack, F + 1, name.c_str(), 3, heldFrom, heldTo);
        st.multipleStartTimesPositions[n] = p;
        ++configGridCount;
        run.provider.p = p + 1;
        fillCellFixpointDays(run, run.layerGrids[n], stack);
    }
    st.multipleStartTimes[n] = stack;
    if (n == 1) st.multipleStartTimesPosition1 = st.multipleStartTimesPositions[1];
}

// The dynamic-phenology entries read their start days, thresholds and sums
// from the grids of the state.
void linkDynamicEntries(ParameterGridRun& run) {
    LanduseGridState& st = run.st;
    for (int e = 1; e <= run.entryCount; ++e) {
        LanduseTableEntry& entry = run.table[e];
        if (entry.method < 3 || entry.method > 6) continue;
        entry.setCellFixpointDays(st.multipleStartTimesUsed ? st.multipleStartTimes.data() : nullptr, run.F);
        entry.setPhenologyStartGrids(st.phenology[PHENOLOGY_START].data());
        entry.setForcingThresholdGrids(st.phenology[FORCING_THRESHOLD].data());
        entry.setForcingSumGrids(st.phenology[FORCING_SUM].data());
    }
}

}  // namespace

// The parameter grids follow the curves of the day whose end last
// recomputed them (updateMultilayerParameters does so at the end of each
// day, for that day): within a day they are the day before's. A run that
// starts within a day starts from them too, as the run from any earlier
// start holds them then, so that a warm start at any hour continues it; a
// run starting at the end of a day takes that day's.
void curveDayOfStart(const modelobject& mo, int& day, int& month, int& year) {
    const ModelDate& start = mo.startDate;
    day = start.day;
    month = start.month;
    year = start.year;
    // The end of the first step (its stamp plus the minutes to the end of
    // its interval) at or past the end of its day: that day's end has
    // recomputed them (stamp 24 with the stamp at the start of the step is
    // the first hour of the next day).
    if (static_cast<int>(mo.hoursToIntEnd * 60.0 + start.minute) + 60 * start.hour >= 1440) return;
    if (--day >= 1) return;
    if (--month < 1) {
        month = 12;
        --year;
    }
    static const int length[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    day = month == 2 && leap ? 29 : length[month];
}

namespace {

// The start values of layer n from the curves of each cell's land use.
// Throws the code of a curve that fails.
void fillLayerParameters(ParameterGridRun& run, int n) {
    modelobject& mo = run.mo;
    LanduseGridState& st = run.st;
    DiagStream* diag = mo.diag;
    const GridGeometry& g = mo.geometry;
    const double nodata = g.nodata;
    const int D = run.D;
    const int curveDay = run.curveDay, curveMonth = run.curveMonth, curveYear = run.curveYear;
    double** zone = run.zone;
    double** elevation = run.elevation;
    double** layer = run.layerGrids[n];
    double*** layerGrids = run.layerGrids;
    LanduseTableEntry* landuseTable = run.table;
    const MultilayerLanduseEntry* multilayerTable = run.multilayerTable;
    const LayerParameterGrids P(st, n);
    double** phen[PHENOLOGY_GRID_COUNT] = {nullptr, nullptr, nullptr, nullptr};
    if (st.dynamicPhenologyUsed)
        for (int q = 0; q < PHENOLOGY_GRID_COUNT; ++q) phen[q] = st.phenology[q][n];
    double** arc[ARCVEG_GRID_COUNT] = {nullptr, nullptr, nullptr};
    for (int a = 0; a < ARCVEG_GRID_COUNT; ++a)
        if (run.arcVegUsed[a]) arc[a] = st.arcVeg[a][n];

    for (int r = run.M; r <= run.N; ++r)
        for (int k = 1; k <= g.ncols; ++k) {
            const bool outside = zone[r][k] <= nodata || !mo.ownsCell(r, k);
            if (outside || layer[r][k] <= nodata) {
                P.rootDepth[r][k] = P.lai[r][k] = P.coverage[r][k] = P.canopy[r][k] = P.interception[r][k] = nodata;
                if (P.evaporation) P.evaporation[r][k] = nodata;
                if (!outside && P.albedo) P.albedo[r][k] = nodata;
                P.roughness[r][k] = P.vegStart[r][k] = P.vegStop[r][k] = P.vegDuration[r][k] = nodata;
                if (st.dynamicPhenologyUsed)
                    for (double** grid : phen) grid[r][k] = nodata;
                for (int a : {ARCVEG_FRACTION, ARCVEG_BIOMASS})
                    if (arc[a] && arc[a][r][k] < 0.0) arc[a][r][k] = nodata;
                continue;
            }
            LanduseTableEntry& E = landuseTable[static_cast<int>(layer[r][k])];
            const double h = elevation[r][k];
            if (E.method == 3 || E.method == 4 || E.method == 6) {
                if (phen[FORCING_SUM][r][k] < 0.0) phen[FORCING_SUM][r][k] = 0.0;
                // The start rule (a run starting after the latest leaf-out
                // day takes that day) stands in for a leaf-out nobody
                // counted: only a day not given takes it. A given negative
                // day is a read state whose leaf-out has not come yet, and
                // a warm start continues it as the run in one go does.
                if (phen[PHENOLOGY_START][r][k] == nodata) phen[PHENOLOGY_START][r][k] = E.tStart;
                if (phen[CHILLING_SUM][r][k] < 0.0)
                    phen[CHILLING_SUM][r][k] = 0.0;
                else
                    E.useFStar = 0;
                if (phen[FORCING_THRESHOLD][r][k] < 0.0) phen[FORCING_THRESHOLD][r][k] = E.FStar;
            } else if (E.method == 5 && phen[FORCING_SUM][r][k] < 0.0) {
                // The degree-day sum is added to from the first day
                // on and drives the curves against the thresholds; a
                // sum not given (a created grid holds nodata) starts
                // at 0, not at nodata.
                phen[FORCING_SUM][r][k] = 0.0;
            }
            computeLayerCurves(diag, E, P, D, curveDay, curveMonth, curveYear, h, n, r, k);
            const int mask = E.parameterMask;
            if (P.vegStart[r][k] <= 0.0) P.vegStart[r][k] = E.getVegetationStartDay(diag, D, h, n, r, k);
            P.vegDuration[r][k] = 0.0;
            P.vegStop[r][k] = -1.0;
            if (n == 1) {
                if (mask & LANDUSE_MASK_EVAPORATION)
                    P.evaporation[r][k] =
                        E.getEvaporationResistanceForDate(diag, curveDay, curveMonth, curveYear, h, 1, r, k);
                if (mask & LANDUSE_MASK_ALBEDO) P.albedo[r][k] = E.getAlbedo(diag, D, h, 1, r, k);
            }
            if (P.rootDepth[r][k] < 0.01) P.rootDepth[r][k] = 0.01;
            if (P.coverage[r][k] < 0.0) P.coverage[r][k] = 0.0;
            if (P.coverage[r][k] > 1.0) P.coverage[r][k] = 1.0;
            if (P.lai[r][k] < 0.0) P.lai[r][k] = 0.0;
            if (P.canopy[r][k] < 0.0) P.canopy[r][k] = 0.0;
            if (P.interception[r][k] < 0.0) P.interception[r][k] = 0.0;
            if (n == 1 && P.evaporation[r][k] < 0.0) P.evaporation[r][k] = 0.0;
            if (P.roughness[r][k] < 0.01) P.roughness[r][k] = 0.01;
            for (int a = 0; a < ARCVEG_GRID_COUNT; ++a)
                if (arc[a] && arc[a][r][k] < 0.0)
                    arc[a][r][k] = arcVegInitial(multilayerTable, static_cast<int>(layerGrids[0][r][k]), a, n);
        }
}

}  // namespace

void makeLanduseParameterGrids(modelobject& mo, int L, double*** layerGrids, LanduseTableEntry* landuseTable,
                               const MultilayerLanduseEntry* multilayerTable, LanduseGridState& st,
                               int& configGridCount) {
    const GridGeometry& g = mo.geometry;
    if (mo.diag)
        *mo.diag << "1"
                 << "[end-entry]";
    if (!layerGrids) return;

    st = LanduseGridState{};
    st.layerCount = L;
    const int M = g.rowFrom - 1 < 1 ? 1 : g.rowFrom - 1;
    const int N = g.rowTo + 1 > g.nrows ? g.nrows : g.rowTo + 1;
    ParameterGridRun run{mo,         landuseTable, multilayerTable,
                         layerGrids, st,           Provider{mo, configGridCount, firstFreeGridPosition(mo), M, N}};
    run.M = M;
    run.N = N;
    run.entryCount = landuseTable ? landuseTable[0].code : 0;
    run.zone = mo.gridTable[1].data;
    scanLanduseTable(run);
    sizeStateLists(run, L);
    provideCommonGrids(run, configGridCount);

    const ModelDate& start = mo.startDate;
    run.elevation = mo.gridTable[2].data;
    curveDayOfStart(mo, run.curveDay, run.curveMonth, run.curveYear);
    run.D = LanduseTableEntry::dayOfYear(run.curveDay, run.curveMonth, run.curveYear);
    run.S = start.day;
    for (int m = 1; m < start.month && m <= 12; ++m) run.S += mo.monthLength[m];
    run.F = st.maxFixpointCount;

    for (int n = 1; n <= L; ++n) {
        provideLayerGrids(run, n);
        if (st.multipleStartTimesUsed) provideMultipleStartTimes(run, n, configGridCount);
        if (n == 1) linkDynamicEntries(run);

        // A curve may fail at a cell of one instance only; every instance
        // learns of it before the halo exchange, where the others would
        // otherwise wait for it.
        int failure = 0;
        try {
            fillLayerParameters(run, n);
        } catch (int code) {
            failure = code;
        }
        int worst = 0;
        MPI_Allreduce(&failure, &worst, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
        if (worst != 0) throw failure != 0 ? failure : worst;
        for (int a = 0; a < ARCVEG_GRID_COUNT; ++a)
            if (run.arcVegUsed[a] && st.arcVeg[a][n]) mo.gridTable[st.arcVegPositions[a][n]].writeUnits = 8;
        for (int q : {ROOT_DEPTH, VEGETATION_COVERAGE, LEAF_AREA_INDEX, CANOPY_RESISTANCE, INTERCEPTION_RESISTANCE,
                      ROUGHNESS_LENGTH})
            exchangeGridHalo(mo, st.parameterPositions[q][n], st.parameters[q][n]);
        if (n == 1) exchangeGridHalo(mo, st.evaporationResistancePosition, st.evaporationResistance);
    }
}
