// Soil water of every cell after the Richards equation, runoff formation per
// subbasin and the storage content file. Construction, wiring and the
// per-step operations as the driver calls them.
//
// Construction reads "[unsatzon_model]" and the optional sections of heat
// transfer, vegetation coupling, solver tuning and permafrost, takes the
// input grids, sets up the zone statistics, reads or derives the start
// state of every soil column and registers the state and output grids,
// creates the control-point files and reports the soil water at the start.
// Each sub-step runs the cell solver over the instance's cells
// (Unsatzon_step.cpp).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/HydrologicResponseUnits.h"
#include "framework/ExchangeRecords.h"
#include "framework/ModuleServices.h"
#include "framework/SectionItems.h"
#include "framework/teilmodellklasse.h"
#include "soil/FlowTimeZones.h"
#include "soil/UnsatzonParts.h"

// The label of the storage read switch of "[unsatzon_model]": a warm start
// that misses a file names it.
inline constexpr char STORAGE_READ_LABEL[] = "read control parameter for storage grids for ";

struct IrrigationTableEntry;
struct SoilTypeEntry;
class FirstCellError;
struct SnowLayerProperties;
class zonalstatistic;
// The river links of the domain decomposition, for the re-infiltration
// exchange between instances.
struct RiverLinkLists;
struct BoundaryExchangeState;
struct RiverCell;
using RiverCellList = std::vector<RiverCell>;
namespace soildump {
struct StepValues;
}



// Rows of one point file of the control cell, buffered until they are
// appended to the file.
struct ControlPointBuffer {
    struct Row {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0;
        std::vector<double> values;
    };
    int valuesPerRow = 0;
    int rowCount = 0;
    std::vector<Row> rows;  // 1..capacity
};

class SoilColumn;
// The driver-facing class; its settings and grids are grouped in
// UnsatzonParts.h.
class unsatzonmodellklasse : public teilmodellklasse,
                             public SoilSettings,
                             public SoilInputGrids,
                             public SoilStateGrids,
                             public SoilRunGrids {
public:
    // Section "unsatzon_model" (required). The sub-step count comes with the
    // context. Codes are thrown and also handed back through *errorCode.
    unsatzonmodellklasse(int* errorCode, const SubmodelContext& context,
                         StatisticRegistryEntry* registry, int registryCapacity,
                         IrrigationTableEntry* irrigationTable, RiverLinkLists* riverLinks);
    // The subbasin zones live as long as the model: other modules work on
    // them until they are released.
    ~unsatzonmodellklasse() override;

    void setSubStepCount(int count) override;
    void initTracers(int* errorCode, int count, TracerInfo* tracers,
                     StatisticRegistryEntry* registry, int registryCapacity) override;
    void releaseTracers() override;

    // --- own operations, in this order ---
    virtual void initFieldCapacityGrids();
    virtual void computeFieldCapacity();
    virtual void initRelativeRootZoneMoisture();
    virtual void computeRelativeRootZoneMoisture();
    virtual void writeControlPointRows();
    void flushOutputs() override;
    virtual void computeMaxPumping();
    // Called at the start of every step, after irrigation gave its amounts.
    virtual void pumpIrrigationWater();
    // Per tracer (0 = water) and subbasin; null while inactive.
    virtual double*** getQg();
    virtual double* getInterflowRecession();
    virtual double* getDirectFlowRecession();
    virtual double*** getQBb();
    virtual ReinfiltrationRecord* getReinfiltrationRecords();
    virtual void beginSubSteps(int minute, int hour, int day, int month, int year, int subStep);
    virtual void runSubStep(int minute, int hour, int day, int month, int year, int subStep);
    virtual void endSubSteps(int minute, int hour, int day, int month, int year, int subStep);
    // The work of the own rows from now on: per row, the layer passes of its
    // cells' columns (the passes of each water step's iteration and its heat
    // steps, times the column's layers with its snow layers). Counted, not
    // timed: a day's seconds of a row are those of the machine's load as
    // much as of the column, and the same run would cut other strips each
    // time; the passes follow the seconds of quiet runs as closely as two
    // such runs follow each other.
    void startCountingRowWork();
    // Indexed by row 1..nrows (0 for rows of other instances); empty when
    // counting was never started.
    const std::vector<double>& countedRowWork() const { return rowWork; }
private:
    std::vector<double> rowWork;
    bool countingRowWork = false;
    // The stages of endSubSteps, in its order (Unsatzon_runoff.cpp).
    void reduceOutletZones();
    // Instance 0: zone 1 through the two linear storages, baseflow and total
    // runoff per subbasin.
    void releaseSubbasinRunoff();
    // The subbasin's value into the statistic's zone record, weighted by its area.
    void setRunoffRecord(zonalstatistic* s, int k, double value);
    void reduceStepStatistics(int minute, int hour, int day, int month, int year);
    void writeStepOutputs();
    void storeTracerConcentration(int t);
    double topLayerConcentration(int t, int r, int c) const;
    // The tracer's concentration in the subbasin runoff, mixed on instance 0.
    void reduceTracerRunoff(int t, int minute, int hour, int day, int month, int year);
public:
    // End-of-run report and, with state 1, its section of the storage
    // content file (appended when writtenBefore); then frees everything.
    virtual void finishRun(bool writtenBefore);
    // "read control parameter for storage grids" (0 to 3).
    virtual int getStorageReadFlag();
    virtual void applyExternalGroundwaterTable(int externalStepMinutes);
    virtual void initLakes(const char* sectionName);
    virtual void setSurfaceRoutingActive(int on);
    virtual void preSpinUpPermafrost(int minute, int hour, int day, int month, int year);
    virtual void setPreSpinUpSoilTemperatures();
    virtual void setDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump,
                                int maxDumpFiles);
    virtual void setSnowInCanopy(bool interceptionFirst);
    // The potential evaporation is the soil's share of layer 1's demand,
    // not a demand of its own (HAMON, WENDLING and HAUDE): standing water
    // that pays layer 1 also pays that share.
    virtual void setEvaporationInLayerOne(bool inLayerOne);
    virtual int readLayeredSnowModel();
    virtual bool isHeatTransferActive();
    virtual bool isLayeredSnowActive();
    virtual SnowLayerProperties* getSnowLayerProperties();
    virtual double getFreshSnowTemperatureOffset();
    virtual void prepareMPIReinfiltration();
    // The river cells of a link computed by its owner (BoundaryExchange.cpp).
    virtual int allocateGridElementsInRow0(double** grid, int n);
    virtual int allocateStackElementsInRow0(double*** stack, int n, int valuesPerCell);
    // Position after the cell.
    virtual int packBoundaryCell(int row, int column, double* buffer, int position);
    virtual int unpackBoundaryCell(int row, int column, const double* buffer, int position);
    virtual int packCellList(const RiverCellList& cells, double* buffer, int position);
    virtual void exchangeBoundaryCells();
    virtual void exchangeBoundaryCellsBack();
    virtual void swapInReceivedRow();
    virtual void swapOutReceivedRow();
    // Vegetation coupling, every step while the switch is on: the season's
    // daily indices, and at the season's end the yearly core
    // (Unsatzon_arcveg.cpp).
    virtual void runArcVegCore(int minute, int hour, int day, int month, int year);

    // --- what the driver asks besides ---
    // Null while inactive.
    virtual const char* getStorageFileName();
    // Where the section names the storage content file and the read switch
    // that makes the run read it, for the stop of a module that cannot
    // open it (see namedFileNote).
    std::string storageFileNote();
    // The same as getStorageReadFlag.
    virtual int getStorageReadCode();
    // The soil model's own subbasin zones (the configuration's while it is
    // inactive).
    virtual ZoneRecord* getZoneTable();
    virtual int* getZoneIndex();
    virtual int getZoneCount();
    virtual int getMaxZoneCode();

    // Statistics files of "[unsatzon_model]", in reading order.
    enum StatisticItem {
        ST_QDRAIN, ST_GWSTAND, ST_GWN, ST_SB_1, ST_SB_2, ST_ROOT, ST_INFEX, ST_POND,
        ST_QD, ST_QI, ST_QB, ST_QG, ST_GWIN, ST_GWEX, ST_MACRO, ST_INFILT, STATISTIC_ITEMS
    };
    // Output grids and stacks of "[unsatzon_model]", in reading order.
    enum OutputItem {
        OUT_SB05, OUT_SB1, OUT_WURZ, OUT_THETA, OUT_HH, OUT_HGEO, OUT_QUNTEN, OUT_GWSTAND,
        OUT_GWTHETA, OUT_GWN, OUT_GWLEVEL, OUT_QDRAIN, OUT_SATT, OUT_INFEX, OUT_QD, OUT_QI,
        OUT_DELTAGW, OUT_GWIN, OUT_GWEX, OUT_POND, OUT_UPRISE, OUT_PERCOL, OUT_MACRO, OUT_IRRIG,
        OUTPUT_ITEMS
    };
    using NamedOutput = ::GridItem;
    using StatisticFile = ::StatisticItem;

    // --- file names and write codes of the sections (settings: SoilSettings) ---
    // "[unsatzon_model]"
    StatisticFile statisticFiles[STATISTIC_ITEMS];
    NamedOutput outputs[OUTPUT_ITEMS];
    std::string pointFileNames[6];  // Qbottom, Theta, hhyd, Otherdata, etr-detail, interflow
    std::string storageFileName;  // with "_" and the instance number
    StatisticFile subStepStatistic;
    NamedOutput subStepGrid;

    // "[heat_transfer]"
    std::string temperaturePointFileName;
    StatisticFile thawDepthStatistic;
    NamedOutput temperatureStackOutput, thawDepthOutput, seStackOutput;

    // "[ArcVegIntegration]"
    NamedOutput arcVegOutputs[12];

    // --- "[LayeredSnowModel]" and "[LayeredSnowProperties]" (Unsatzon_snow.cpp) ---
    // The ten outputs in reading order: solid, liquid, temperature, theta,
    // heads, geodetic heights, flux, thickness, density, upper index.
    enum SnowOutputItem {
        SNOW_SWES, SNOW_SWEL, SNOW_TEMPER, SNOW_THETA, SNOW_HHYD, SNOW_HGEO, SNOW_QU, SNOW_THICK, SNOW_DENS,
        SNOW_UPPER, SNOW_OUTPUTS
    };
    NamedOutput snowOutputs[SNOW_OUTPUTS];
    SnowLayerProperties* snowProperties = nullptr;  // owned
    virtual void readLayeredSnowProperties();
    virtual void initLayeredSnow();
    std::vector<double> snowCellValues[2];
    std::vector<std::vector<double*>> snowRowPointers;
    std::vector<double> snowNominalDensity;  // per level: dry density / 1000 of snow type 1
    int currentSubStep = 1;                  // the sub-step the cell solver runs
    // Loading, the updates around the iteration and the write-back of a
    // cell's pack inside the cell solver (Unsatzon_snow.cpp).
    int loadSnowLayers(SoilColumn& col, int r, int c, int subStep);
    double updateSnowLayersOfStep(SoilColumn& col, int r, int c, bool beforeIteration, int& top);
    void writeBackSnowLayers(const SoilColumn& col, int r, int c, double snowExcess, int subStep);

    // --- coupling ---
    int groundwaterFlag = 0;  // 1 when the groundwater model is active
    int surfaceRoutingActive = 0;
    bool dumpMode = false, closeAfterDump = false, repairAfterDump = false;
    int maxDumpFiles = 0;
    bool interceptionFirst = false;
    bool evaporationInLayerOne = false;  // set by setEvaporationInLayerOne
    IrrigationTableEntry* irrigationTable = nullptr;
    RiverLinkLists* riverLinks = nullptr;
    StatisticRegistryEntry* statisticRegistry = nullptr;
    int registryCapacity = 0;

    // --- structure ---
    int haloRowFrom = 0, haloRowTo = 0;
    std::string featureText;

    // --- statistics and control point ---
    std::vector<ZoneRecord*> statisticRecords;
    zonalstatistic* statistics[STATISTIC_ITEMS] = {nullptr};
    zonalstatistic* subStepStatisticObject = nullptr;
    zonalstatistic* thawDepthStatisticObject = nullptr;
    zonalstatistic* immobilisedStatistic = nullptr;
    bool controlPointActive = false;
    std::vector<ControlPointBuffer> controlPointBuffers;  // in the order of the files
    // The control cell's last water step as the solver left it (mm per
    // water step): evaporation (0) and transpiration per layer, interflow
    // per layer and the infiltration through the surface. Only the thread
    // that computes the control cell writes them.
    std::vector<double> controlEtr, controlInterflow;
    double controlInfiltration = 0.0;
    bool isControlCell(int r, int c) const {
        return controlPointActive && hruMode == 0 && r == controlRow && c == controlColumn;
    }
    // The sub-step's rows of the control cell into their buffers, the full
    // buffers into their files, then the tracer rows.
    void appendControlPointRows(int minute, int hour, int day, int month, int year);

    // Start-up report sums of this instance (before the reduction).
    double startSums[4] = {0, 0, 0, 0};

    // --- runoff concentration, state file, tracers, end of run ---
    // Per tracer (0 = water) and subbasin; null while inactive.
    virtual double*** getQD();
    virtual double*** getQI();
    // Zone numbers into "flow_times", `maxzeit` and the zone tables with
    // their shares and prefill; collective.
    virtual void computeFlowTimeDistribution();
    // Moves every zone of every table one place towards the outlet.
    virtual void shiftFlowTimeTables();
    // The runoff of one sub-step from the run grids "directflow",
    // "interflow" and "baseflow" into the zone tables and the subbasin
    // baseflow sums; collective. Every instance's cells reach instance 0 as
    // per-row partials (a row shared by instances as its cells), which are
    // added there in row order, so the tables do not depend on how the
    // cells are split; the other instances' tables stay 0.
    virtual void addSubStepRunoff();
    // Compares one stored value with the control value; stops with 71.
    virtual void compareStateValue(const double& control, double stored, const char* label);
    [[noreturn]] virtual void reportStateMismatch(const char* label, double control, double stored);
    virtual void writeStateFile(bool append);
    virtual void readStateFile();
    // Appends the buffered rows (values first..last, to L when last is 0) to
    // the file and empties the buffer.
    virtual void writeControlPointRows(const std::string& fileName, ControlPointBuffer& buffer, int first, int last);

    std::vector<double> maxzeit;  // 1..N
    // [t][k][m]: tracer 0..T, subbasin 1..N (entry 0 empty), zone 0..maxzeit[k].
    std::vector<std::vector<std::vector<flowtime::FlowTimeZoneRecord>>> zoneFZT_QD, zoneFZT_QI;
    // [t][k], t = 0..T, k = 0..N; instance 0 holds the values.
    double** Qg = nullptr;
    double** QD = nullptr;
    double** QDd = nullptr;
    double** QI = nullptr;
    double** QIi = nullptr;
    double** QBb = nullptr;
    // Per subbasin 0..N: the step's baseflow sums (n * value * weight, weight)
    // and per tracer the baseflow concentration sums (three values each).
    std::vector<double> baseflowSums;
    std::vector<double> tracerBaseflowSums;
    // Per tracer 1..T (entry 0 empty).
    std::vector<double***> tracerStacks;
    std::vector<double**> tracerConcentration, tracerConcQD, tracerConcQI;
    std::vector<std::string> tracerPointFileNames;
    std::vector<ControlPointBuffer> tracerPointBuffers;
    // The four sums of the soil water report over every instance (instance 0).
    void reduceSoilWaterSums(double sums[4]);
    // Every statistic made by makeStatistic with its zone records.
    std::vector<std::pair<zonalstatistic*, ZoneRecord*>> madeStatistics;

protected:
    // Adds the contributions of own cells in row order over the instances:
    // `cells` holds per own cell (row-major) {row, column, k, z, fields...};
    // `add` receives the row partials on instance 0, in row order.
    void foldInRowOrder(std::vector<double>& cells, int fields,
                        const std::function<void(int k, int z, const double* values)>& add);
    std::vector<char> rowShared;     // per row: cells of another instance in it
    std::vector<double> gatherCells, gatherPartials, gatherAll, gatherRowPartials, reducePack, reduceSums;
    std::vector<int> gatherOrder, gatherCounts, gatherOffsets;
    std::string flowTimesFileName;
    bool tracersSetUp = false;
    void allocateRunoffArrays();
    void releaseRunoffArrays();
    void setUpSoilTracer(int t);
    void initialBaseflow();
    double tracerSoilConcentration(int t, int r, int c, int layer) const;
    void writeEndReport();
    void keepCellsOutsideZones(double** gathered) const;
public:
    // --- cell solver and sub-step cycle ---
    double** waterInput = nullptr;  // chosen by setSnowInCanopy
    bool stepGridsLookedUp = false;
    bool snowTemperatureToInitialise = false;
    // Set by the first external groundwater table, kept for the run.
    bool externalTableInUse = false;
    // --- tracers in the cell solver (Unsatzon_tracers.cpp) ---
    struct TracerColumnWork;
    std::vector<TracerColumnWork*> tracerWork;  // one per thread
    bool tracerLookUpsDone = false;
    std::vector<double**> tracerInputConc;        // per tracer: the water input's concentration, null when absent
    std::vector<double**> tracerGroundwaterConc;  // per tracer: the groundwater model's layer-1 concentration
    double** aquiferThickness1 = nullptr;
    void prepareTracerWork(int threads);
    void releaseTracerWork();
    // With the groundwater model: its layer-1 concentrations start with the
    // soil model's at each cell's groundwater layer.
    void handTracerStartToGroundwater();
    // Decay of the surface element and the tracer the water input brings
    // (mm of input in the water step).
    void tracersAtSurface(int r, int c, double inputMm, double deltaSeconds);
    // --- vegetation coupling (Unsatzon_arcveg.cpp) ---
    char arcVegSeason = 0;  // 1 while the season runs
    struct ArcVegWork;
    std::shared_ptr<ArcVegWork> arcVegWork;  // grids looked up at the first call
    void lookUpArcVegGrids();
    void resetArcVegIndices();
    void arcVegAccumulationLoop(int dayOfYear, int hour, int minute);
    void arcVegCoreLoop();
    // --- representative-cell copy in spin-up with response units (Unsatzon_hru.cpp) ---
    std::vector<double**> hruCopyGrids;
    std::vector<HruStackLevels> hruCopyStacks;
    bool representativesChecked = false;
    void collectRepresentativeCopies();
    bool copiedFromRepresentative(int r, int c) const;
    // Stops the run when a unit's representative lies outside the rows the
    // instance holds (it would be read outside the allocated rows).
    void checkRepresentatives();
    void unsatCopyRepresentativeLoop();
    double riverConcentration(int r, int c, int tracer) const;
    // The tracers the cell's direct runoff carries over the sub-step into
    // "_CONC_QD_": started before the first water step, finished after the
    // last.
    void startDirectRunoffTracers();
    void finishDirectRunoffTracers(int r, int c);
    // directMm and pondMm: the water the step leaves at the surface, running
    // off and standing in the pond at the step's end.
    void transportTracers(int r, int c, const SoilColumn& col, int level, double directMm, double pondMm,
                          double interflowRate, double baseflowRate, double deltaSeconds);
    std::vector<std::vector<double>> externalFieldCapacity;  // [soil type][layer], at 3.45 m
    // The soil model runs its sub-step on the solver loop below.
    void unsatCellSolverLoop(int firstRow, int minute, int hour, int day, int month, int year, int subStep);
    void soilTemperatureInitLoop();
    void snowLayerTemperatureInitLoop();
    void degreeDayAccumulationLoop(int minute, int hour);
    void permafrostStartTemperatureLoop(double years);

protected:
    // Rows a grid is held on: the instance's rows; all rows on instance 0
    // and the instance's rows elsewhere; all rows on instance 0 and the
    // instance's rows with one halo row elsewhere; the instance's rows with
    // one halo row.
    enum RowSpan { HELD, WHOLE, WHOLE_WITH_HALO, HALO };

    // Everything but the section header; the control file is open.
    void construct();
    void readModelSection();
    void requireAboveZero(double value, const char* label);
    void requireFewHeatSteps(double step, const char* label);
    void readSubbasinTable();
    void reopenControlFile();
    void closeControlFile();
    void readHeatTransfer();
    void readArcVeg();
    void readTuning();
    void readPermafrost();
    void lookUpInputGrids();
    zonalstatistic* makeStatistic(const std::string& fileName, int code, int decimals, const char* title);
    void setUpStatistics();
    void registerStartState();
    void readStartState();
    void registerVegetationState(bool read);
    void deriveStartState();
    void deriveGroundwaterLevel();
    void deriveLowerBoundaryTemperature();
    void registerRunGrids();
    void registerVegetationRunGrids();
    void setIrrigationStart();
    void setIceWedges();
    void createControlPointFiles();
    void buildFeatureText();
    void applyThermalDefaults();
    void takeGlacierReferences();
    void writeStartReport();

    // Grid-table services. Every registration takes the next free entry.
    static constexpr TableFullText TABLE_FULL{"FATAL: no more free grids in memeory, (max. ", ")!"};
    void rowsOf(RowSpan span, int& rowFrom, int& rowTo) const;
    double** newGrid(int rowFrom, int rowTo, double ownValue, double otherValue);
    double*** newStack(int rowFrom, int rowTo, int levels, double ownValue, double otherValue);
    int keep(const std::string& fileName, double** grid, double*** stack, int levels, const char* name,
             int writeCode, int rowFrom, int rowTo);
    double*** keepStack(const std::string& fileName, double*** stack, int levels, const char* name, int writeCode,
                        double gridOwnValue, double gridOtherValue);
    double** keepNewGrid(const std::string& fileName, const char* name, int writeCode, RowSpan span,
                         double ownValue, double otherValue, int* index = nullptr);
    double** readStateGrid(const std::string& fileName, RowSpan span, int& rowFrom, int& rowTo);
    // Stops with 13 unless the stack has `expected` levels; plural selects
    // the wording of the fixed-size stacks.
    double*** readStateStack(const std::string& fileName, int expected, bool plural);
    // Whether a state file of the input folder exists (instance 0 looks).
    bool stateFileThere(const std::string& fileName);
    bool isOwn(int r, int c) const;
    int soilTypeAt(int r, int c) const;
    const SoilTypeEntry* soilOf(int r, int c) const;  // null outside the soil table
    // Collective: every instance calls it after its loop (the first failing
    // cell of all instances is reported, see raiseFirstCellErrorOfAll).
    void raiseSoilTypeError(const FirstCellError& error);
    double rootDepthAt(int r, int c) const;
    double** optionalGrid(const char* name);
    double** requiredGrid(const char* name);
    void releaseOwned();

    OwnedGridList ownedGrids{TABLE_FULL};
    bool ownsZones = false;
    std::vector<ZoneRecord*> recordHolders;        // the statistics keep their addresses
    std::vector<std::vector<char>> statisticNames;  // the statistics keep these buffers
    std::vector<std::vector<double>> fieldCapacityTheta;  // [soil type][layer]
    std::vector<std::vector<double>> theta345;            // [soil type][layer]

    // --- cell solver and sub-step cycle ---
    struct SolverWork;
    std::vector<SolverWork*> solverWork;  // one per thread, kept between sub-steps
    void lookUpStepGrids();
    // One cell's sub-step, in the stages below (Unsatzon_step.cpp).
    struct CellRun;
    struct WaterStepRun;
    void solveCell(SolverWork& w, int r, int c);
    // Returns the cell's layer passes (see startCountingRowWork).
    double solveCellColumn(SolverWork& w, int r, int c);
    void loadCellColumn(CellRun& run);
    void chooseCellSteps(CellRun& run);
    void prepareCellExchanges(CellRun& run);
    void splitCellInput(CellRun& run, WaterStepRun& step);
    void extractRootWater(CellRun& run, WaterStepRun& step);
    void exchangeLowerBoundary(CellRun& run, WaterStepRun& step);
    void runCellHeatStep(CellRun& run);
    void carryHeatWithWater(CellRun& run);
    void iterateCellWater(CellRun& run, WaterStepRun& step);
    void settleCellWaterStep(CellRun& run, WaterStepRun& step);
    void meltCellExcessIce(CellRun& run);
    void storeCellWater(CellRun& run);
    void storeCellEnd(CellRun& run);
    void zeroGlacierCell(int r, int c);
    void copyNearestProfile(const struct OwnCells& cells, int r, int c);
    void gatherSubStep();
    // The solver restarts its flux grids every sub-step; their periodic
    // output is per model step, so each own cell's values are summed over
    // the sub-steps here (grid table index, then rows first..last by columns).
    std::vector<std::pair<int, std::vector<double>>> stepFluxSums;
    void addStepFluxSums(int subStep);
    bool writeStepFluxSum(int index);
    void writePreSpinUpGrid(const char* name, double** grid, int index);
    void releaseSolverWork();

public:
    // --- river exchange with the groundwater model (Unsatzon_river.cpp) ---
    // Records 0..zoneCount; null without the groundwater model.
    ReinfiltrationRecord* reinfiltrationRecords = nullptr;
    // "river_links", "river_depth", "river_width", "kolmation"; null unless
    // the groundwater model is on and the surface-water interaction is not 0.
    double** riverLinkCodes = nullptr;
    double** riverDepth = nullptr;
    double** riverWidth = nullptr;
    double** riverColmation = nullptr;
    // mm per sub-step of every river cell (groundwater model on).
    double** riverInfiltration = nullptr;
    double** riverExfiltration = nullptr;
    // Part of initTracers: grids, statistics and records of the exchange.
    void setUpRiverCoupling();
    void releaseRiverCoupling();
    // Whether the solver exchanges water with a river in this cell.
    bool isRiverCell(int r, int c) const;
    // After a water step of a river cell: its re-infiltration (m/s, as the
    // balance left it) into value 13 of its subbasin's record, inside the one
    // unnamed critical section; an unknown link code goes into `error`.
    void bookReinfiltration(int r, int c, double rate, double waterStepSeconds, double subStepSeconds,
                            FirstCellError& error);
    void raiseInvalidRiverLink(const FirstCellError& error);  // collective, as raiseSoilTypeError
    FirstCellError* riverLinkError = nullptr;  // set while the solver loop runs
    // With re-infiltration (interaction 2) the river cells of a link are
    // computed one after the other from upstream to downstream, after the
    // other cells, so each takes only what the cells above it left.
    bool riversInOrder() const;
    void solveRiverCellsInOrder(const struct OwnCells& cells, FirstCellError& soilError);
    // One river cell of the in-order take: a whole glacier cell gives nothing,
    // a cell without a soil type is recorded for the error after the loop.
    // True when the column was solved.
    bool solveRiverCell(int r, int c, FirstCellError& soilError);
    std::vector<std::pair<int, int>> riverCellOrder;  // own river cells, built once
    bool riverCellOrderBuilt = false;
    // The river cells of every link go to the link's owner and back around
    // the solver (interaction 2 with the decomposition's link lists).
    bool exchangesBoundaryCells() const;
    BoundaryExchangeState* boundaryExchange = nullptr;
    void buildBoundaryLayout();
    void releaseBoundaryExchange();
    // The cells of the received row, one after the other from column 0.
    void solveReceivedRow(FirstCellError& soilError);

    // --- dump files and iteration log (Unsatzon_dump.cpp) ---
    struct DumpWork;
    std::vector<DumpWork*> dumpWork;      // one per thread, made when dump mode is on
    int dumpCounter = 0;                  // misbehaving water steps of this instance in the run
    int dumpDate[5] = {0, 0, 0, 0, 0};    // minute, hour, day, month, year of the running sub-step
    bool dumpClosePending = false;        // -closeAfterDump met a dump in the running loop
    bool iterationLogFailed = false;      // the model log could not be opened in the running loop
    void prepareDumpWork(int threads);
    void releaseDumpWork();
    // Phase 1 of a water step: the column and the cell's snow pack as the
    // step starts.
    void takeDumpSnapshot(const SoilColumn& col, int r, int c, int N, const soildump::StepValues& v);
    // After the iteration and the snow update: the misbehaviour test, the
    // thread's record of the dump and the repair.
    void checkWaterStep(SoilColumn& col, int r, int c, int waterStep, const soildump::StepValues& v);
    // After the loop (or the river cells taken in order): the recorded dumps
    // in cell order, each counted, written while the maximum allows, with
    // the close or repair message.
    void writeQueuedDumps();
    // A water step of more than 100 passes on instance 0 becomes a line of
    // the model log: recorded per thread in the loop, written after it in
    // cell order.
    struct IterationLine {
        int row, column, passes;
        double error;
    };
    std::vector<std::vector<IterationLine>> iterationLines;  // one per thread
    void prepareIterationLines(int threads);
    void logIterations(int r, int c, int passes, double error);
    void writeQueuedLogLines();
    // Both of the above.
    void writeSolverRecords();
    // After the loop's region: the stop that a dump or the log asked for.
    void raiseDumpErrors();
};
