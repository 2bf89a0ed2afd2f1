// The soil model's state in groups, for the soil model's own files: the
// settings of its sections (those the heat and water kernels read kept in
// the kernels' own settings structs, filled once as the sections are read),
// the grids it reads from other modules, the state it carries from step to
// step and the grids the cell solver accumulates into. unsatzonmodellklasse
// (Unsatzon.h) derives from each group, so a member keeps its name.
#pragma once

#include <string>
#include <vector>

#include "framework/ModuleServices.h"
#include "soil/SoilHeat.h"
#include "soil/SoilWaterFlow.h"

// One record per subbasin position, built on instance 0 and broadcast.
struct GlacierSubbasinShare {
    char hasGlacier = 0;
    double glacierized = 0.0;    // sum of the glacier fractions of the subbasin's cells
    double unglacierized = 0.0;  // number of cells minus that sum
};

// The heat kernels' settings before "[heat_transfer]" is read: method 0
// stands for "no heat transfer" until the section names one.
inline HeatSettings heatSettingsBeforeReading() {
    HeatSettings s;
    s.method = 0;
    return s;
}

struct SoilSettings {
    // --- "[unsatzon_model]" ---
    int method = 2;
    int surfaceWaterInteraction = 0;
    int pondSwitch = 0;
    int drainageSwitch = 0;
    int claySwitch = 0;
    double claySaturatedConductivity = 0.0;  // m/s
    double ini_gw_level = 0.0;
    int controlRow = 0;
    int controlColumn = 0;
    // Per subbasin position 0..zoneCount (0 unused).
    std::vector<double> subbasinCode, kelsqd, kelsqi, channelNetworkDensity, kelsqlat,
        QBRedFaktor, SnowRunoff_fraction;
    int readgrid = 0;
    double dParameterMinStep = 0.0;

    // --- "[heat_transfer]" ---
    int heatSwitch = 0;
    // The method and the values the heat kernels read, as read.
    HeatSettings heatSettings = heatSettingsBeforeReading();
    // Defaults of the soil table's thermal columns and of the start
    // temperature at the lower boundary.
    double dTModLowBoundBase = 12.0;
    double dTModLapseRate = -0.007;
    double dTModCDrySoil = 800.0;
    double dTModRhoDrySoil = 1500.0;
    double dTModLamDrySoil = 0.58;
    double dTModKmin = 1e-10;

    // --- "[ArcVegIntegration]" ---
    int AVSwitch = 0;
    int AVStartDay = 0, AVEndDay = 0, AVWaitingPeriod = 0;
    int AVNumClimZon = 0, AVNumPGPs = 0;
    std::vector<std::vector<double>> AVNMinParam;  // [zone 1..][period 1..]
    int AVActClim = 0, AVLUSEType = 0, AVLayerCnt = 0;
    double AVSoilDryDensity = 0.0;

    // --- "[unsatzon_tuning]", "[LayeredSnowModel]" ---
    // What the water kernels read: the tuning and the snow pack's values as
    // read; the coupling switches are set as each sub-step starts.
    WaterFlowSettings waterSettings;
    double reducedSaturatedConductivity = 1e-9;  // m/s
    int layeredSnowSwitch = 0;
    int layeredSnowMethod = 0;            // stored, not used
    double dLayeredSnowMaxDensity = 0.0;  // stored, not used
    double layeredSnowItem4 = 0.0;        // stored, not used
    double dTOffsetFreshSnow = 0.0;
    double dWaterHoldingCapacity = 0.1;
    int snowLayerCount = 0;  // S

    // --- structure ---
    int layerCount = 0;         // L
    int landuseLayerCount = 1;  // m
    int lakeSwitch = 0;
    int lakeMethod = 0;
};

// Grids of other modules and of the input the soil model reads (null when
// absent).
struct SoilInputGrids {
    double** elevation = nullptr;
    double** soilTypes = nullptr;
    double** slopeAngle = nullptr;
    std::vector<double**> landuseGrids, rootDepthGrids, coverageGrids, leafAreaGrids,
        canopyResistanceGrids, interceptionResistanceGrids, roughnessGrids, potentialTranspiration,
        realTranspiration;
    double** evaporationResistance = nullptr;
    double** albedo = nullptr;
    double** potentialEvaporation = nullptr;
    double** realEvaporation = nullptr;
    double** gwStorageCoefficient = nullptr;
    double** gwKx = nullptr;
    double** gwKy = nullptr;
    double** maxPondingStorage = nullptr;
    double** drainageDepth = nullptr;
    double** drainageDistance = nullptr;
    double** clayDepth = nullptr;
    double** solidSnowStorage = nullptr;
    double** flowTimes = nullptr;
    double** airTemperature = nullptr;
    double** lowerBoundaryHeatFlux = nullptr;
    bool haveLowerBoundaryHeatFlux = false;
    double** iceWedgeUpper = nullptr;
    double** iceWedgeLower = nullptr;
    double** irrigationCodes = nullptr;
    double** siltingUpRunoff = nullptr;
    bool siltingUpIsSurfaceStorage = false;
    double** colmationFrozen = nullptr;
    double** colmationUnfrozen = nullptr;
    double** colmation = nullptr;
    double** frozenSoilGrid = nullptr;  // "frozenSoilInGroundwater"; null without heat or aquifer
    double** glacierGrid = nullptr;
    double** oldGlacierGrid = nullptr;
    bool dynamicGlaciers = false;
    std::vector<GlacierSubbasinShare> glacierShares;  // empty without glacier grids
    double** permafrostThawDepth = nullptr;           // "[permafrost]"
    // Grids of the snow model the pack reads and writes (null when absent).
    double** rainFraction = nullptr;
    double** snowCoverOutflow = nullptr;
    double** snowStorageSolid = nullptr;
    double** snowStorageLiquid = nullptr;
    double** snowStorageTotal = nullptr;
    double** meltFromSnowcover = nullptr;
    // The snow model's surface energy balance (W/m2) and surface
    // temperature (K), the heat boundary under the pack.
    double** snowEnergyBalance = nullptr;
    double** snowSurfaceTemperatureK = nullptr;
};

// The state the soil model carries from step to step and its derived
// outputs (rows as registered).
struct SoilStateGrids {
    double*** theta = nullptr;
    double*** geodeticHeads = nullptr;
    double*** hydraulicHeads = nullptr;
    double*** qDown = nullptr;
    double*** soilTemperature = nullptr;
    double*** soilSE = nullptr;
    double*** excessIce = nullptr;
    double** groundwaterDistance = nullptr;
    double** groundwaterLevel = nullptr;
    double** thetaInGroundwaterLevel = nullptr;
    double** baseflow = nullptr;
    double** pondingStorage = nullptr;
    double** lowerBoundaryTemperature = nullptr;
    double** sb1 = nullptr;
    double** meanThetaInRootZone = nullptr;
    double** maxPumping = nullptr;
    double** sbLow = nullptr;
    double** sbHigh = nullptr;
    double** etr2etp = nullptr;
    double** irrigationAmounts = nullptr;
    double** tangensBeta = nullptr;
    double** drainageLevel = nullptr;
    int lowerBoundaryIndex = -99;  // -99 while it is still to be created
    int etr2etpIndex = 0;          // negated when the grid belongs to another module
    bool soilTemperatureToInitialise = false;
    // A derived start state places the table where the given distance says,
    // which the column's own table (found after its first water step) need
    // not match; that first move is no recharge.
    bool startTableSettling = false;
    int thetaIndex = 0;

    // --- derived outputs of the field capacity and root-zone moisture ---
    bool fieldCapacityOn = false;
    double** minFieldCapacity = nullptr;
    double** maxFieldCapacity = nullptr;
    double** usableFieldCapacity = nullptr;
    double** usableFieldCapacityPercent = nullptr;
    bool relativeMoistureOn = false;
    double** relativeRootZoneMoisture = nullptr;
    // The layered snow stacks, levels 0..S (null while the pack is off).
    double*** snowSolid = nullptr;
    double*** snowLiquid = nullptr;
    double*** snowTemperature = nullptr;  // with heat transfer only
    double*** snowTheta = nullptr;
    double*** snowHeads = nullptr;
    double*** snowGeodetic = nullptr;
    double*** snowQDown = nullptr;
    double*** snowThickness = nullptr;
    double*** snowDensity = nullptr;
    double** upperIndexSnow = nullptr;
};

// Grids the cell solver and the sub-step cycle accumulate into (null where
// not registered).
struct SoilRunGrids {
    double** directflowGrid = nullptr;
    double** interflowGrid = nullptr;
    double** infiltrationExcessGrid = nullptr;
    double** totalInfiltrationGrid = nullptr;
    double** macroporeGrid = nullptr;
    double** rechargeGrid = nullptr;
    double** percolationGrid = nullptr;
    double** capillaryRiseGrid = nullptr;
    double** sb2Grid = nullptr;
    double** rootGrid = nullptr;
    double** subStepCountGrid = nullptr;
    double** drainageFlowGrid = nullptr;
    double** thawDepthGrid = nullptr;
    double** lakeCodes = nullptr;
    // "q_downext": the net water flux from the soil into the surface store
    // (m/s, positive upwards, mean over the model step), the lakes' exchange
    // with the ground beneath them.
    double** surfaceExchange = nullptr;
    // "ponding_evaporation": what the ponding water itself paid of the
    // cell's real transpiration (mm per model step), registered with the
    // lake model. A shallow lake cell's column pays the rest and takes it
    // back from the pond by infiltration, which the lake books as its
    // exchange with the ground; booking the cell's whole transpiration as
    // the lake's evaporation would count that part twice.
    double** pondingEvaporation = nullptr;
    double** siltingUpStore = nullptr;  // "SurfStorSiltingUp" or "DirectRunoffSiltingUp"
    // Permafrost pre-spin-up: degree days, day and whole sums, counters.
    double** freezingDegreeDays = nullptr;
    double** thawingDegreeDays = nullptr;
    double** dailyTemperature = nullptr;
    double** annualTemperature = nullptr;
    // The four grids above in that order, as the table holds them (a grid
    // of that name already there is borrowed).
    OwnedGrid preSpinUpGrids[4];
    int preSpinUpDaySteps = 0;
    long preSpinUpSteps = 0;
    // Per own cell: the water input of the model step, fixed at sub-step 1
    // so that every sub-step takes the same share of it, and the pack's
    // water (solid + liquid of its layers) at that moment (mm).
    double** snowStepInput = nullptr;
    double** snowPackAtStart = nullptr;
};
