// The snow model's state in groups, for the snow module's own files only:
// its settings (the point model's read straight into the point model's
// parameter struct), the grids it reads, the grids it owns, its coupling to
// the soil, lake and tracer models, and its outputs and statistics. The
// driver-facing class in snow/Snowmod.h holds one of each.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "base/types.h"
#include "framework/ModuleServices.h"
#include "framework/SectionItems.h"
#include "snow/SnowPoint.h"

struct StatisticRegistryEntry;
class zonalstatistic;
namespace glacier {
class GlacierList;
}

namespace snowparts {

// One output grid or statistics file of the section.
using GridItem = ::GridItem;

struct StatisticItem : ::StatisticItem {
    using ::StatisticItem::operator=;
    // The statistic keeps a pointer to its file name (with room for the
    // output directory in front), so the buffer lives as long as it.
    std::vector<char> nameBuffer;
    zonalstatistic* statistic = nullptr;
    ZoneRecord* records = nullptr;
};

struct GlacierSubbasinShare {
    unsigned char hasGlacier = 0;
    double glacierized = 0.0;
    double other = 0.0;
};

// Settings of "[snow_model]" and "[permafrost]". The point model's own
// settings (method, transzone, T0R, T0, CRFR, the long-wave corrections and
// EnBalScaling) are read into its parameter struct, which also carries the
// step, the coupling flags and each step's day values, so the cell loop
// hands it over as it stands. The monthly tables DDF, c0 and c1 below hide
// the struct's day values of the same names; the step sets those through
// the struct.
struct SnowSettings : snowpoint::Parameters {
    // 0 until the section is read: an inactive module has no method.
    SnowSettings() { method = 0; }

    double CWH = 0.0, z0 = 0.0, RMFMIN = 0.0, RMFMAX = 0.0;
    double ALBsnow_min = 0.0, ALBsnow_max = 0.0;
    double DDF[14] = {0}, c0[14] = {0}, c1[14] = {0};
    int readgrid = 0;
    double maxDepositionSlope = 55.0, maxDepositionFactor = 1.0, minSlideSlope = 30.0;
    double slideMassFrac = 0.01;
    double debrisScaling = 1.0, maxSnowPackToCreateGlacier = 1000.0, relSizeNewGlacier = 0.25;
    // The seasonal melt factor's mean and amplitude, from RMFMIN and RMFMAX.
    double meltMean = 0.0, meltAmplitude = 0.0;
    // Permafrost settings.
    int permafrostMethod = 0;
    double minSnowAgeRefreeze = 0.0, maxSweSnowFree = 0.0, reducedKsat = 0.0;
};

// Settings of "[ice_firn]".
struct GlacierSettings {
    // Glaciers: 0 without glacier grids, else 1, 2, 11, 12 or 13.
    int glacierMethod = 0;
    // Per subbasin position 1..n (entry 0 unused).
    std::vector<double> DDFice, DDFfirn, DDFsnow, MF, Aice_min, Aice_max, Asnow_min, Asnow_max, kice_els,
        kfirn_els, ksnow_els, Qice_els, Qfirn_els, Qsnow_els, firn_base, deltafirnper100m;
    // Dynamic glaciers: firn levels, evaluation day, volume-area relation
    // and elevation bands of the yearly update.
    int firn_levels = 0, GMBEvalDay = 0, GMBEvalMonth = 0, numElevBands = 0, extraWeightFactorBand0 = 0;
    int glacierReadSwitch = 0;
    double VAscaling = 0.0, VAexponent = 0.0;
    // Seasonal radiation factors per subbasin, and their values of the day.
    std::vector<double> aSnowMean, aSnowAmplitude, aIceMean, aIceAmplitude, aSnowDay, aIceDay;
};

// What other modules hand to the snow model or take from it.
struct SnowExchange {
    double** radiationCorrectionGrid = nullptr;
    double*** totalRunoff = nullptr;
    std::vector<GlacierSubbasinShare> glacierShares;  // positions 0..n
    // The step's glacier melt per subbasin as the linear storages take it:
    // value sums of ice, firn and snow-on-ice melt (share and cell area
    // weighted), and the subbasin's weight and area sums.
    std::vector<double> glacierIceSum, glacierFirnSum, glacierSnowSum, glacierWeightSum, glacierAreaSum;
};

// Grids of other modules and of the start the snow model reads.
struct SnowInputGrids {
    int landuseLayerCount = 1;
    std::vector<double**> landuseGrids;  // 1..count
    double** elevation = nullptr;
    double** albedoGrid = nullptr;
    double** snowEvaporation = nullptr;
    double** vaporPressure = nullptr;
    double** nightTemperature = nullptr;
    double** slideFraction[4] = {nullptr, nullptr, nullptr, nullptr};
    double** slopeAngle = nullptr;
    double** depositionIndex = nullptr;
    double** cloudiness = nullptr;
    double** surfaceTemperature = nullptr;
    double** masterHru = nullptr;
    double** hruUnits = nullptr;
    bool inputsLinked = false;
    bool snowInCanopy = false;
    double** precipitation = nullptr;
    double** canopyUnload = nullptr;
    double** canopyLongwave = nullptr;
    double** wind = nullptr;
    double** humidity = nullptr;
    double** radiation = nullptr;
    double** temperature = nullptr;
    int precipitationIndex = 0;
    // Glaciers.
    double** glacierGrid = nullptr;
    double** debrisGrid = nullptr;
    double** glacierRadiation = nullptr;
    double** glacierCodes = nullptr;
    // Permafrost.
    double** thawCoefficient = nullptr;
    double** thawDepth = nullptr;
    double** rootDepth = nullptr;
    bool permafrost = false;
};

// The grids the snow model owns, their row span, and the storage file.
struct SnowStateGrids {
    bool wholeGridFlag = false;
    int stateRowFrom = 1;
    int stateRowTo = 0;
    OwnedGrid solid, liquid, total, daysSnow, snowAge, snowTemp, surfTemp, energyBalance, maxDeposition,
        orderRow, orderCol, inputMass, mobileMass, deposition, snowFraction, rainFraction, outflow, meltOnly,
        snowFreeDays, snowCoverDays;
    // Glaciers.
    OwnedGrid firnMelt, iceMelt, glacierizedOld, glacierSolid, glacierLiquid, glacierTotal, snowMeltOnGlacier;
    // Dynamic glaciers.
    OwnedGrid glacierCodesOld, massBalance, oldMassBalance, snowEvaporationOnGlacier, surfTempOnGlacier,
        snowTempOnGlacier, energyBalanceOnGlacier, firnSum;
    // [row][column][level 0..firn_levels], state rows; registered and
    // freed with firnSum.
    double*** firnStack = nullptr;
    int glacierSharesIndex = 0, glacierCodesIndex = 0;
    glacier::GlacierList* glacierList = nullptr;  // instance 0 only
    std::vector<double> glacierCellScratch;
    // Storage content file.
    std::string storageFileName;
    bool ownStateFile = false;  // no soil model: the glacier storages' own file
    FILE* storageFile = nullptr;
};

// Coupling to the lake, the soil model's layered pack, the dump options
// and the tracers.
struct SnowCoupling {
    int lakeSwitch = 0;
    double** lakeCodes = nullptr;
    double** ponding = nullptr;
    double freshSnowOffset = 0.0;
    int snowLayerCount = 0;
    std::vector<double> layerMaxThickness, layerDryDensity;  // 1..N
    double*** packSolid = nullptr;
    double*** packLiquid = nullptr;
    double*** packThickness = nullptr;
    double*** packDensity = nullptr;
    double*** packTemperature = nullptr;
    double** packUpper = nullptr;
    bool dumpMode = false, closeAfterDump = false, repairAfterDump = false;
    int maxDumpFiles = 0;
    int dumpCounter = 0;
    // Tracers: the module's own decay factor per step and input grids.
    std::vector<double> tracerDecay;
    std::vector<double**> tracerInput;
    bool tracerInputPending = false;
};

// Output grids and statistics of the sections, and the subbasin list the
// glacier statistics use.
struct SnowStatistics {
    StatisticRegistryEntry* statisticRegistry = nullptr;
    int registryCapacity = 0;
    GridItem rainGrid, snowGridItem, snowDaysGrid, snowAgeGrid, outflowGrid, meltOnlyGrid, solidGrid,
        liquidGrid, totalGrid, snowTempGrid, surfTempGrid, inputMassGrid, mobileMassGrid, depositionGrid;
    StatisticItem rainStat, snowStat, snowDaysStat, snowAgeStat, albedoStat, outflowStat, meltOnlyStat,
        totalStat, snowTempStat, surfTempStat, inputMassStat, mobileMassStat, depositionStat, thawDepthStat;
    // Glaciers.
    GridItem firnMeltGrid, iceMeltGrid;
    GridItem firnStackGrid, massBalanceGrid, oldMassBalanceGrid, glacierSolidGrid, glacierLiquidGrid,
        glacierTotalGrid, snowMeltOnGlacierGrid, surfTempOnGlacierGrid, snowTempOnGlacierGrid,
        snowEvaporationOnGlacierGrid;
    StatisticItem firnMeltStat, iceMeltStat, glacierTotalStat, snowOnIceStat, snowNoGlacierStat;
    StatisticItem firnStat, massBalanceStat, massBalanceGlacierStat;
    // Dynamic glaciers: what a balance of the subbasins needs beside the
    // tables above, which see the stores before the yearly turn and weigh
    // the snow cover's outflow by the whole cell (named after the firn table
    // and the table of the snow without glaciers).
    StatisticItem glacierStoresStat, iceGainStat, outflowNoGlacierStat;
    // Per cell, the firn that the yearly turn made ice (mm of the cell).
    std::vector<double> firnTurnedIntoIce;
    bool glacierYearTurned = false;
    // Subbasin list of "zonegrid_soilmodel".
    double** subbasinGrid = nullptr;
    ZoneRecord* subbasinTable = nullptr;
    int* subbasinIndex = nullptr;
    int subbasinCount = 0;
    int largestSubbasinCode = 0;
};

}  // namespace snowparts
