// The land-use layer grids (one per storey of a multilayer land use) and,
// per layer, the vegetation parameter grids that the sub-models read by
// name, filled for the model start date from the land-use table's curves
// or kept from a grid of the same name the user supplied; with a dynamic
// phenology also the per-cell phenology state grids.
#pragma once

#include <vector>

#include "base/modelobject.h"

struct LanduseTableEntry;
struct MultilayerLanduseEntry;

// The nine parameter grids of every layer, in the order they are provided.
enum LayerParameter {
    ROOT_DEPTH,
    VEGETATION_COVERAGE,
    LEAF_AREA_INDEX,
    CANOPY_RESISTANCE,
    INTERCEPTION_RESISTANCE,
    ROUGHNESS_LENGTH,
    VEGETATION_START,
    VEGETATION_STOP,
    VEGETATION_DURATION,
    LAYER_PARAMETER_COUNT
};
// The four phenology state grids of every layer.
enum PhenologyGrid { FORCING_SUM, PHENOLOGY_START, CHILLING_SUM, FORCING_THRESHOLD, PHENOLOGY_GRID_COUNT };
// The vegetation-coupling grids of every layer.
enum ArcVegGrid { ARCVEG_FRACTION, ARCVEG_BIOMASS, ARCVEG_RETRANS, ARCVEG_GRID_COUNT };

// The day whose land-use curves the start values follow: the start day when
// the first step ends at or past the end of its day, else the day before.
void curveDayOfStart(const modelobject& mo, int& day, int& month, int& year);

extern const char* const LAYER_PARAMETER_NAMES[LAYER_PARAMETER_COUNT];
extern const char* const PHENOLOGY_GRID_NAMES[PHENOLOGY_GRID_COUNT];
extern const char* const ARCVEG_GRID_NAMES[ARCVEG_GRID_COUNT];

// Grids and grid-table positions; per-layer vectors have elements
// 1..layerCount (element 0 unused). Vectors of a kind that is not used stay
// empty. The grids belong to the grid table.
struct LanduseGridState {
    int layerCount = 0;
    std::vector<double**> parameters[LAYER_PARAMETER_COUNT];
    std::vector<int> parameterPositions[LAYER_PARAMETER_COUNT];
    double** evaporationResistance = nullptr;  // "SurfaceEvaporationResistance", layer 1
    int evaporationResistancePosition = 0;
    double** albedo = nullptr;

    std::vector<double**> arcVeg[ARCVEG_GRID_COUNT];
    std::vector<int> arcVegPositions[ARCVEG_GRID_COUNT];

    bool dynamicPhenologyUsed = false;
    bool multipleStartTimesUsed = false;
    int maxFixpointCount = 0;
    std::vector<double**> phenology[PHENOLOGY_GRID_COUNT];
    std::vector<int> phenologyPositions[PHENOLOGY_GRID_COUNT];
    std::vector<double***> multipleStartTimes;  // per layer a stack of fixpoint days
    std::vector<int> multipleStartTimesPositions;
    int multipleStartTimesPosition1 = 0;

    double** temperatureAvg = nullptr;
    double** startDayOfLeaveFall = nullptr;
    double** temperatureMovAvg7 = nullptr;
    double*** temperatureMovAvg7Stack = nullptr;
    int temperatureAvgPosition = 0;
    int startDayOfLeaveFallPosition = 0;
    int temperatureMovAvg7Position = 0;
};

// The parameter grids of land-use layer n (albedo and evaporation
// resistance belong to layer 1 only and are null for the other layers).
struct LayerParameterGrids {
    LayerParameterGrids(const LanduseGridState& state, int n);
    double** rootDepth;
    double** coverage;
    double** lai;
    double** canopy;
    double** interception;
    double** roughness;
    double** vegStart;
    double** vegStop;
    double** vegDuration;
    double** albedo;
    double** evaporation;
};

// The six curve parameters of cell (r, k) of layer n that the entry computes
// from its table (its parameter mask), in one order at start-up and at every
// step: root depth, leaf area index, coverage, roughness, canopy and
// interception resistance. D is the day of the year of the date
// day.month.year, h the cell's altitude. Throws the curves' failures.
void computeLayerCurves(DiagStream* diag, const LanduseTableEntry& entry, const LayerParameterGrids& grids,
                        int D, int day, int month, int year, double h, int n, int r, int k);

// One layer grid "landuse<n>" per layer of the multilayer table (its first
// entry's layer count) holding land-use table positions. layerGrids is
// replaced by a new array (delete[]) of layerCount + 1 elements, element 0
// the "landuse" grid (multilayer positions). Collective (halo exchange).
void makeMultilayerLanduseGrids(modelobject& mo, const MultilayerLanduseEntry* multilayerTable,
                                double***& layerGrids, int& configGridCount);

// The parameter grids of layers 1..layerCount for the model start date
// (mo.startDate). layerGrids as made above (or the single land-use grid at 0
// and 1). Attaches the phenology grids and fixpoint-day stacks to the
// dynamic-phenology entries of the land-use table. Collective. Throws 12,
// 33 and the curve failures.
void makeLanduseParameterGrids(modelobject& mo, int layerCount, double*** layerGrids,
                               LanduseTableEntry* landuseTable, const MultilayerLanduseEntry* multilayerTable,
                               LanduseGridState& state, int& configGridCount);
