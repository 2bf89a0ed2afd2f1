// Snow accumulation and melt, slides and permafrost thaw. Construction,
// wiring and the per-step operations as the driver calls them.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "framework/teilmodellklasse.h"
#include "snow/SnowPoint.h"

struct SnowLayerProperties;
class zonalstatistic;
namespace glacier {
class GlacierList;
struct GlacierGrids;
}

// The file name of the snow-on-glacier statistics of static glaciers,
// derived from the total glacier melt statistics' name.
std::string glacierSnowStatisticName(const std::string& totalName);

class schneemodellklasse : public teilmodellklasse {
public:
    // Section "snow_model" (required).
    schneemodellklasse(int* errorCode, const SubmodelContext& context,
                       StatisticRegistryEntry* registry, int registryCapacity);

    // Own operations, in the order the class has always had them.
    virtual double computeSnowPoint(int row, int col, double T, double share, double& snowShare,
                                    double& solid, double& liquid, double& total, double& snowTemp,
                                    double& surfaceTemp, double& sublimation, double& energyBalance,
                                    double extraSnow, bool onGlacier);
    virtual void runTimeStep(int minute, int hour, int day, int month, int year);
    virtual void finishTimeStep(int minute, int hour, int day, int month, int year);
    void flushOutputs() override;
    virtual void setRadiationCorrectionGrid(double** grid);
    // Null while the snow model is inactive.
    virtual double** getSolidSnowStorage();
    virtual void setTotalRunoff(double*** runoff);
    virtual double getSeasonalMeltFactor(int day, int month);
    virtual double getSeasonalIceRadiationFactor(int subbasin, int day, int month);
    virtual double getSeasonalSnowRadiationFactor(int subbasin, int day, int month);
    virtual double computeSatVapourPressureIce(double T);
    virtual void linkLakeModel(const char* lakeSection);
    virtual void readStateFile(const char* storageFileName, int readCode);
    virtual void writeStateFile(bool append);
    [[noreturn]] virtual void reportStateMismatch(const char* what, double runValue, double fileValue);
    virtual void compareStateValue(double runValue, const char* what);
    // 1 to 14 when active, else 0.
    virtual int getSnowMethod();
    virtual void linkInputGrids(bool interceptionFirst);
    virtual void setHeatTransferFlag(bool on);
    virtual bool getHeatTransferFlag();
    virtual void linkLayeredSnow(bool layered, SnowLayerProperties* properties,
                                 double freshSnowTemperatureOffset);
    virtual bool isLayeredSnowActive();
    virtual void addToSnowLayers(int row, int col, double share, double amount, double unused,
                                 bool onGlacier, bool refreezing, double airTemperature);
    virtual void setDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump,
                                int maxDumpFiles);
    // The evaporation module has lowered the solid storages of the cell
    // (taken mm off the glacier): the totals follow them, and the layered
    // pack loses the snow taken, before anything reads them.
    virtual void snowEvaporated(int row, int col, double taken);

    void initTracers(int* errorCode, int count, TracerInfo* tracers,
                     StatisticRegistryEntry* registry, int registryCapacity) override;
    void releaseTracers() override;
    void releaseAll() override;

    // The layered pack's stacks as the soil model registers them; a test
    // driver may hand them over directly.
    void linkLayeredStacks(int layerCount, const double* maxThickness, const double* dryDensity);

    double T0R = 0.0;        // rain/snow threshold temperature, °C
    double transzone = 0.0;  // half-width of the rain/snow transition, K
    double** radiationCorrectionGrid = nullptr;
    double*** totalRunoff = nullptr;

    // Settings of "[snow_model]".
    int method = 0;
    double T0 = 0.0, CWH = 0.0, CRFR = 0.0, z0 = 0.0, RMFMIN = 0.0, RMFMAX = 0.0;
    double ALBsnow_min = 0.0, ALBsnow_max = 0.0;
    double DDF[14] = {0}, c0[14] = {0}, c1[14] = {0};
    int readgrid = 0;
    double maxDepositionSlope = 55.0, maxDepositionFactor = 1.0, minSlideSlope = 30.0;
    double slideMassFrac = 0.01, LWINcorr = 1.0, LWOUTcorr = 1.0, EnBalScaling = 1.0;
    double debrisScaling = 1.0, maxSnowPackToCreateGlacier = 1000.0, relSizeNewGlacier = 0.25;
    // Permafrost settings.
    int permafrostMethod = 0;
    double minSnowAgeRefreeze = 0.0, maxSweSnowFree = 0.0, reducedKsat = 0.0;

    // Glaciers: 0 without glacier grids, else 1, 2, 11, 12 or 13.
    int glacierMethod = 0;
    // Per subbasin position 1..n (entry 0 unused).
    std::vector<double> DDFice, DDFfirn, DDFsnow, MF, Aice_min, Aice_max, Asnow_min, Asnow_max, kice_els,
        kfirn_els, ksnow_els, Qice_els, Qfirn_els, Qsnow_els, firn_base, deltafirnper100m;
    struct GlacierSubbasinShare {
        unsigned char hasGlacier = 0;
        double glacierized = 0.0;
        double other = 0.0;
    };
    std::vector<GlacierSubbasinShare> glacierShares;  // positions 0..n
    // Dynamic glaciers: firn levels, evaluation day, volume-area relation
    // and elevation bands of the yearly update.
    int firn_levels = 0, GMBEvalDay = 0, GMBEvalMonth = 0, numElevBands = 0, extraWeightFactorBand0 = 0;
    int glacierReadSwitch = 0;
    double VAscaling = 0.0, VAexponent = 0.0;
    // The step's glacier melt per subbasin as the linear storages take it:
    // value sums of ice, firn and snow-on-ice melt (share and cell area
    // weighted), and the subbasin's weight and area sums.
    std::vector<double> glacierIceSum, glacierFirnSum, glacierSnowSum, glacierWeightSum, glacierAreaSum;

protected:
    // One output grid or statistics file of the section.
    struct GridItem {
        std::string fileName;
        int writeCode = 0;
    };
    struct StatisticItem {
        std::string fileName;
        int code = 0;
        // The statistic keeps a pointer to its file name (with room for the
        // output directory in front), so the buffer lives as long as it.
        std::vector<char> nameBuffer;
        zonalstatistic* statistic = nullptr;
        ZoneRecord* records = nullptr;
    };
    // A grid the module uses: its table index, its data, and whether the
    // module allocated it (rows rowFrom..rowTo).
    struct OwnGrid {
        int index = 0;
        double** data = nullptr;
        bool allocated = false;
        int rowFrom = 1;
        int rowTo = 0;
    };

    void readSection();
    double readNumber(const char* label);
    int readInteger(const char* label);
    std::string readName(const char* label);
    void readStatisticItem(StatisticItem& item, const char* label);
    void readMonthlyTable(double table[14], const char* label);
    void readEnergyBalanceItems();
    void readOptionalScaling();
    void closeControlFile(const char* prefix);
    void createStatistics();
    void createStatistic(StatisticItem& item, const char* title, int decimals);
    int nextFreeEntry();
    void takeInputGrids();
    void registerStateGrids();
    void registerGridItem(OwnGrid& grid, const char* name, const GridItem& item, int rowFrom, int rowTo,
                          double initial, bool nodataEverywhere);
    void readStateGrid(OwnGrid& grid, const char* name, const GridItem& item, double fillValue,
                       bool strictHoles, bool wholeGrid, int rowFrom, int rowTo);
    void createSlideGrids();
    void setUpPermafrost();
    double** requiredGrid(const char* name);
    double** optionalGrid(const char* name);
    void freeOwnGrid(OwnGrid& grid);

    // Per step.
    void snowCellLoop(int minute, int hour, int day, int month, int year);
    // True when the cell's pack was dumped and -closeAfterDump stops the run.
    bool computeSnowCell(int r, int c, int minute, int hour, int day, int month, int year);
    bool dumpInconsistentPack(int r, int c, int minute, int hour, int day, int month, int year);
    [[noreturn]] void raiseDumpStop();
    void applyRetention(int r, int c, double melt, double& released);
    double runPointModel(int r, int c, snowpoint::CellState& st, bool onGlacier, double unload, double& sublimation,
                         double& balance);
    double snowAlbedo(int r, int c, double temperature) const;
    void writeDumpFile(int r, int c, int minute, int hour, int day, int month, int year);
    bool packIsInconsistent(int r, int c) const;
    void copyRepresentativeCells();
    void snowCopyRepresentativeLoop(int r, int c, const std::vector<double**>& grids);
    void runSlides();
    void syncLayeredPackAfterSlides();
    void accumulateStatistics();
    void reduceStatistics(int year, int month, int day, int hour, int minute);
    void writeGridOutputs();
    snowpoint::Parameters pointParameters() const;
    snowpoint::CellInput pointInputAt(int r, int c, double unload, bool onGlacier) const;

    // Glaciers.
    void setUpGlaciers();
    void readGlacierSection();
    void readCodeTable(std::vector<int>& codes);
    void readSubbasinParameterRow(std::vector<double>& values, const std::vector<int>& codes);
    [[noreturn]] void codeTableError(const std::string& head);
    void computeGlacierShares();
    void takeDynamicGlacierGrids();
    void readDynamicGlacierItems(bool tables);
    void broadcastGlacierShares();
    void registerGlacierGrids();
    void computeGlacierCell(int r, int c, double R);
    double glacierSnowByPointModel(int r, int c);
    void snowPartByPointModel(int r, int c);
    void registerDynamicGlacierGrids();
    void registerOrReadGlacierGrid(OwnGrid& grid, const char* name, const GridItem& item, int rowFrom, int rowTo,
                                   bool read, bool temperature);
    void setUpFirnStack(bool read);
    void buildStartGlacierList();
    glacier::GlacierGrids glacierGridsView() const;
    void updateGlacierMassBalance();
    void accumulateDynamicStatistics();
    bool isEvaluationStep(int minute, int hour, int day, int month) const;
    void runYearlyGlacierUpdate();
    void turnSnowIntoGlacierCells();
    void updateGlacierExtentsOnInstance0();
    bool isDynamicGlacier() const { return glacierMethod > 10; }
    // The firn sum of a glacier cell (0 for static glaciers, which carry no firn).
    double firnSumAt(int r, int c) const;
    void sumGlacierMelt();
    void routeGlacierMelt(int year, int month, int day, int hour, int minute);
    bool glacierGridsExist() const { return glacierMethod != 0; }
    StatisticItem* glacierStatistics(int k);

    double** glacierGrid = nullptr;
    double** debrisGrid = nullptr;
    double** glacierRadiation = nullptr;
    std::vector<double> aSnowMean, aSnowAmplitude, aIceMean, aIceAmplitude, aSnowDay, aIceDay;
    double** glacierCodes = nullptr;
    GridItem firnMeltGrid, iceMeltGrid;
    GridItem firnStackGrid, massBalanceGrid, oldMassBalanceGrid, glacierSolidGrid, glacierLiquidGrid,
        glacierTotalGrid, snowMeltOnGlacierGrid, surfTempOnGlacierGrid, snowTempOnGlacierGrid,
        snowEvaporationOnGlacierGrid;
    StatisticItem firnMeltStat, iceMeltStat, glacierTotalStat, snowOnIceStat, snowNoGlacierStat;
    StatisticItem firnStat, massBalanceStat, massBalanceGlacierStat;
    OwnGrid firnMelt, iceMelt, glacierizedOld, glacierSolid, glacierLiquid, glacierTotal, snowMeltOnGlacier;
    // Dynamic glaciers.
    OwnGrid glacierCodesOld, massBalance, oldMassBalance, snowEvaporationOnGlacier, surfTempOnGlacier,
        snowTempOnGlacier, energyBalanceOnGlacier, firnSum;
    double*** firnStack = nullptr;  // [row][column][level 0..firn_levels], state rows
    bool firnStackAllocated = false;
    int glacierSharesIndex = 0, glacierCodesIndex = 0;
    glacier::GlacierList* glacierList = nullptr;  // instance 0 only
    std::vector<double> glacierCellScratch;
    void createSubbasinStatistic(StatisticItem& item, const char* title, int decimals);
    template <typename Values>
    std::vector<double> sumBySubbasin(int count, Values&& values);

    // Storage content file.
    std::string storageFileName;
    FILE* storageFile = nullptr;

    StatisticRegistryEntry* statisticRegistry = nullptr;
    int registryCapacity = 0;

    GridItem rainGrid, snowGridItem, snowDaysGrid, snowAgeGrid, outflowGrid, meltOnlyGrid, solidGrid,
        liquidGrid, totalGrid, snowTempGrid, surfTempGrid, inputMassGrid, mobileMassGrid, depositionGrid;
    StatisticItem rainStat, snowStat, snowDaysStat, snowAgeStat, albedoStat, outflowStat, meltOnlyStat,
        totalStat, snowTempStat, surfTempStat, inputMassStat, mobileMassStat, depositionStat, thawDepthStat;

    // Subbasin list of "zonegrid_soilmodel".
    double** subbasinGrid = nullptr;
    ZoneRecord* subbasinTable = nullptr;
    int* subbasinIndex = nullptr;
    int subbasinCount = 0;
    int largestSubbasinCode = 0;

    bool wholeGridFlag = false;
    int stateRowFrom = 1;
    int stateRowTo = 0;
    int landuseLayerCount = 1;
    std::vector<double**> landuseGrids;  // 1..count
    double** elevation = nullptr;

    // Inputs.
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

    // Own grids.
    OwnGrid solid, liquid, total, daysSnow, snowAge, snowTemp, surfTemp, energyBalance, maxDeposition,
        orderRow, orderCol, inputMass, mobileMass, deposition, snowFraction, rainFraction, outflow, meltOnly,
        snowFreeDays, snowCoverDays;
    double** thawCoefficient = nullptr;
    double** thawDepth = nullptr;
    double** rootDepth = nullptr;
    bool permafrost = false;

    // Coupling.
    int lakeSwitch = 0;
    double** lakeCodes = nullptr;
    double** ponding = nullptr;
    bool heatTransfer = false;
    bool layeredSnow = false;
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

    // Per-step day values.
    double dayDDF = 0.0, dayC0 = 0.0, dayC1 = 0.0, meltFactor = 1.0;
    double meltMean = 0.0, meltAmplitude = 0.0;
    // Tracers: the module's own decay factor per step and input grids.
    std::vector<double> tracerDecay;
    std::vector<double**> tracerInput;
    bool tracerInputPending = false;
    void bindTracerInputs();
};
