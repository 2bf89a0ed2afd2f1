// Silting-up disposition of tilled soil and the direct runoff it produces.
// Once per step every cell gets the days since the last tillage and since
// the last rain, the kinetic energy of the rain on the bare soil since the
// last long rain pause, the disposition of the surface to silt up and from
// these the infiltration capacity of the step; the water above it becomes
// direct runoff, taken out of the water input grid before the soil model
// runs. Methods 1 and 2 use the parameters A..H (built in or from the
// section), method 3 the user's expressions.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/CellLoop.h"
#include "framework/ModuleServices.h"
#include "framework/teilmodellklasse.h"
#include "siltingup/ExpressionParser.h"
#include "siltingup/SiltingUpKernels.h"

class zonalstatistic;

class siltingupclass : public teilmodellklasse {
public:
    // Section "SiltingUpModel" (required).
    siltingupclass(int* errorCode, const SubmodelContext& context, StatisticRegistryEntry* registry,
                   int registryCapacity);

    void releaseAll() override;
    void initTracers(int* errorCode, int count, TracerInfo* tracers,
                     StatisticRegistryEntry* registry, int registryCapacity) override;
    void releaseTracers() override;
    virtual void runTimeStep(int minute, int hour, int day, int month, int year);
    void flushOutputs() override;
    virtual void selectWaterInputGrid(bool interceptionFirst);

    // --- section ---
    int method = 0;
    SiltingUpParameters parameters;
    std::vector<std::string> expressions;  // method 3, without blanks
    std::vector<double> minimumRainPause;  // by zone index 1..zoneCount, days

    // The five own grids, in the order of registration; the cell loop works
    // on these pointers into the owned grids below.
    enum OwnGrid { Disposition, RainPause, KineticEnergy, TillageTime, DirectRunoff, OWN_GRIDS };
    double** ownGrids[OWN_GRIDS] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    int ownGridIndex[OWN_GRIDS] = {0, 0, 0, 0, 0};

    // --- grids of others (not owned) ---
    double** waterInput = nullptr;
    std::string waterInputName;  // its name in the grid table
    double** surfaceStore = nullptr;  // "SurfStorSiltingUp"
    double** soilGrid = nullptr;
    double** elevation = nullptr;
    std::vector<double**> landuseGrids;  // layers 1..vegetationLayerCount
    std::vector<double**> coverageGrids;
    int vegetationLayerCount = 1;
    bool surfaceStoreCarriesOver = false;
    bool carryOverDetermined = false;
    bool interceptionFirst = false;

private:
    struct Statistic {
        std::vector<char> fileName = std::vector<char>(TEXT_BUFFER, '\0');
        int code = 0;
        ZoneRecord* zones = nullptr;
        zonalstatistic* statistic = nullptr;
    };
    // Per thread: the parser and variables of method 3 and the first failed
    // cell this thread met.
    struct Workspace {
        VariableList variables;
        ExpressionParser parser{&variables};
        std::vector<TokenList> expressions;  // this thread's copy
        int slots[22] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};  // A..R, Q, Z, W, V
        int assignedBy[3] = {-1, -1, -1};  // the expression that last set Z, W, V in this cell
        bool failed = false;
        int failedRow = 0, failedColumn = 0;
        std::string failedMessage;  // the whole FATAL text; empty when written already
    };
    // Per tracer: the input concentration grid and this module's own decay
    // factor per step.
    struct TracerInput {
        double** input = nullptr;
        double decay = 1.0;
    };

    void construct(StatisticRegistryEntry* registry, int registryCapacity);
    void readSection(std::vector<char> gridNames[OWN_GRIDS], int writeCodes[OWN_GRIDS]);
    void readStatisticLine(const char* line, Statistic& s, const char* label);
    void readMinimumRainPause();
    [[noreturn]] void rainPauseError(const std::string& what);
    void readExpressionBlock();
    void closeControlFile();
    void createStatistics(StatisticRegistryEntry* registry, int registryCapacity);
    void createGrids(std::vector<char> gridNames[OWN_GRIDS], const int writeCodes[OWN_GRIDS]);
    // Also after a start-up that stopped between two grids.
    void releaseGrids();
    void releaseStatistic(Statistic& s);
    void addWorkspace();

    // The step: the parallel cell loop, the error it met, then on the
    // calling thread the response-unit copy and the statistics.
    void computeCells(int day, int month, int year);
    void siltingUpCellLoop(int r, int c, int dayOfYear);
    // One cell; a failure is noted in ws and thrown as its code.
    void computeCell(int r, int c, int dayOfYear, Workspace& ws);
    [[noreturn]] void cellFailure(int r, int c, Workspace& ws, int code, const std::string& message);
    // Method 3: the expressions first..last-1; the first error fails the cell.
    void runExpressions(int r, int c, int first, int last, Workspace& ws);
    // Method 3: a result that would pass a number that is no water amount
    // on (not finite, or a negative capacity) fails the cell naming the
    // expression that gave it.
    void resultFailure(int r, int c, Workspace& ws, int expression, double value, const char* what);
    void raiseFirstCellError();
    void copyResponseUnitsAndCollect();

    OwnedGrid ownedGrids[OWN_GRIDS];
    Statistic dispositionStatistic;
    Statistic runoffStatistic;
    std::vector<TokenList> compiledExpressions;
    int secondPassFrom = 0;  // first expression of the second pass
    std::vector<int> expressionResult;  // per expression: 0 assigns Z, 1 W, 2 V, -1 none of them
    std::vector<std::unique_ptr<Workspace>> workspaces;  // by thread number
    FirstCellError cellError;
    std::vector<TracerInput> tracerInputs;  // 1..tracerCount
    double** hruMaster = nullptr;
    std::vector<std::pair<int, int>> hruMasterCells;
};
