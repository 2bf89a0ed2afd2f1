// Snow accumulation and melt, slides and permafrost thaw. Construction,
// wiring and the per-step operations as the driver calls them.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "framework/ModuleServices.h"
#include "framework/teilmodellklasse.h"
#include "snow/SnowPoint.h"
#include "snow/SnowmodParts.h"

struct SnowLayerProperties;
class zonalstatistic;
namespace glacier {
class GlacierList;
struct GlacierGrids;
}

// The file name of the snow-on-glacier statistics of static glaciers,
// derived from the total glacier melt statistics' name.
std::string glacierSnowStatisticName(const std::string& totalName);

// The state lives in the groups of snow/SnowmodParts.h; the settings and what
// other modules exchange with the snow model stay public as they always were.
class schneemodellklasse : public teilmodellklasse,
                           public snowparts::SnowSettings,
                           public snowparts::GlacierSettings,
                           public snowparts::SnowExchange,
                           protected snowparts::SnowInputGrids,
                           protected snowparts::SnowStateGrids,
                           protected snowparts::SnowCoupling,
                           protected snowparts::SnowStatistics {
public:
    // Section "snow_model" (required).
    schneemodellklasse(int* errorCode, const SubmodelContext& context,
                       StatisticRegistryEntry* registry, int registryCapacity);

    // Own operations, in the order the class has always had them.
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

    using GlacierSubbasinShare = snowparts::GlacierSubbasinShare;

protected:
    using GridItem = snowparts::GridItem;
    using StatisticItem = snowparts::StatisticItem;

    void readSection();
    void readMonthlyTable(double table[14], const char* label);
    void readEnergyBalanceItems();
    void readOptionalScaling();
    void closeControlFile(const char* prefix);
    void createStatistics();
    void createStatistic(StatisticItem& item, const char* title, int decimals);
    static constexpr TableFullText TABLE_FULL{
        "FATAL: no free grid left. Please contact the author to set the number of available grids to a larger "
        "number ",
        ""};
    void takeInputGrids();
    void checkDepositionIndex();
    void warnOfDepositionMeans();
    void registerStateGrids();
    void registerGridItem(OwnedGrid& grid, const char* name, const GridItem& item, int rowFrom, int rowTo,
                          double initial, bool nodataEverywhere);
    void readStateGrid(OwnedGrid& grid, const char* name, const GridItem& item, double fillValue,
                       bool strictHoles, bool wholeGrid, int rowFrom, int rowTo);
    void createSlideGrids();
    void setUpPermafrost();
    double** requiredGrid(const char* name);
    double** optionalGrid(const char* name);

    // Per step.
    void snowCellLoop(int minute, int hour, int day, int month, int year);
    // True when the cell's pack was dumped and -closeAfterDump stops the run.
    bool computeSnowCell(int r, int c, int minute, int hour, int day, int month, int year);
    bool dumpInconsistentPack(int r, int c, int minute, int hour, int day, int month, int year);
    static std::string dumpStopText();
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
    // The point model's parameters as they stand this step (no copy).
    const snowpoint::Parameters& pointParameters() const { return *this; }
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
    void readStateSection();
    void registerStaticGlacierSnow(OwnedGrid& grid, const char* name, const GridItem& cellItem);
    void registerOrReadGlacierGrid(OwnedGrid& grid, const char* name, const GridItem& item, int rowFrom, int rowTo,
                                   bool read, bool temperature);
    void setUpFirnStack(bool read);
    void buildStartGlacierList();
    glacier::GlacierGrids glacierGridsView() const;
    void updateGlacierMassBalance();
    void accumulateDynamicStatistics();
    void accumulateGlacierStores(int year, int month, int day, int hour, int minute);
    bool isEvaluationStep(int minute, int hour, int day, int month) const;
    void runYearlyGlacierUpdate();
    void turnSnowIntoGlacierCells();
    void keepSharesBeforeExtentUpdate(std::vector<double>& shares, std::vector<double>& firn) const;
    void moveWaterWithGlacierShares(const std::vector<double>& shares, const std::vector<double>& firn);
    void updateGlacierExtentsOnInstance0();
    bool isDynamicGlacier() const { return glacierMethod > 10; }
    // The firn sum of a glacier cell (0 for static glaciers, which carry no firn).
    double firnSumAt(int r, int c) const;
    void sumGlacierMelt();
    void routeGlacierMelt(int year, int month, int day, int hour, int minute);
    bool glacierGridsExist() const { return glacierMethod != 0; }
    StatisticItem* glacierStatistics(int k);

    void createSubbasinStatistic(StatisticItem& item, const char* title, int decimals);
    template <typename Values>
    std::vector<double> sumBySubbasin(int count, Values&& values);
    void bindTracerInputs();
};
