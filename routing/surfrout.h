// Overland flow across the grid, gathered per subbasin: the water ponded
// on the cells moves along flow paths (methods 1-5 per cell and direction,
// method 6 as an implicit diffusion of the water level), reaches the river
// cells and, with the interflow of the soil model, the flow-time zones of
// its subbasin; two linear storages per subbasin and the baseflow give the
// total runoff the channel routing takes.
//
// Files: surfrout.cpp (construction, wiring, zones, storages, release),
// surfrout_step.cpp (the sub-step and its cell loops), surfrout_state.cpp
// (the section of the storage content file), SurfaceRoutingKernels.* (the
// cell physics).
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "framework/ModuleServices.h"
#include "framework/teilmodellklasse.h"
#include "routing/SurfaceRoutingKernels.h"

class zonalstatistic;
class FirstCellError;

// One flow-time zone: contributions count, their sum, zone number, the
// zone's share of the subbasin and the summed relative cell area.
struct FlowTimeZoneRecord {
    double n = 0.0;
    double sx = 0.0;
    double zonenwert = 0.0;
    double rel = 0.0;
    double RelCellSum = 0.0;
};

class surfaceroutingclass : public teilmodellklasse {
public:
    // Section "SurfaceRoutingModel" (required); the sub-step count comes with
    // the context.
    surfaceroutingclass(int* errorCode, const SubmodelContext& context,
                        StatisticRegistryEntry* registry, int registryCapacity);
    ~surfaceroutingclass() override;

    virtual void setDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump,
                                int maxDumpFiles);
    virtual void setBaseflow(double*** baseflow);
    virtual void setDirectFlowRecession(double* recession);
    virtual void setInterflowRecession(double* recession);
    virtual void setInterflowArray(double** inflow);
    virtual void setDirectFlowArray(double** inflow);
    virtual void readStateFile(const char* storageFileName, int readCode);
    virtual void writeStateFile(int append);
    // Per tracer (0 = water) and subbasin; null while inactive.
    virtual double*** getTotalRunoff();
    virtual void beginSubSteps(int minute, int hour, int day, int month, int year, int subStep);
    virtual void runSubStep(int minute, int hour, int day, int month, int year, int subStep);
    virtual void endSubSteps(int minute, int hour, int day, int month, int year, int subStep);
    void flushOutputs() override;
    // With state 1 its section of the storage content file (appended when
    // writtenBefore); then frees everything.
    virtual void finishRun(bool writtenBefore);
    void initTracers(int* errorCode, int count, TracerInfo* tracers,
                     StatisticRegistryEntry* registry, int registryCapacity) override;
    void releaseTracers() override;

    // Mean of the valid neighbours of (r, c) in grid, written into the cell;
    // 0 and the cell unchanged when there is none.
    double meanOfValidNeighbours(int r, int c, double** grid);
    void computePlanCurvature();
    [[noreturn]] void reportStateMismatch(const char* what, double control, double stored);

    // --- settings of the section ---
    int flowPathMethod = 0;
    double maxErrorANL = 0.0;
    int maxStepsANL = 0;
    double maxErrorVelocity = 0.0;
    int maxStepsVelocity = 0;
    double minSubTimeStep = 0.0;
    double maxSubTimeStep = 0.0;
    double minCropRoughnessDepth = 0.0;
    double concentrationFactor = 1.0;
    int readStorageGrids = 0;
    bool dumpMode = false, closeAfterDump = false, repairAfterDump = false;
    int maxDumpFiles = 0;

    // --- partners ---
    double*** baseflow = nullptr;  // QBb of the soil model
    double* directFlowRecession = nullptr;  // kelsqd, minutes
    double* interflowRecession = nullptr;   // kelsqi, minutes

    // --- runoff arrays [tracer 0..T][subbasin 0..n] ---
    double** Qg = nullptr;
    double** QDin = nullptr;
    double** QIin = nullptr;
    double** QDd = nullptr;
    double** QIi = nullptr;
    std::vector<double> maxzeit;  // per subbasin 1..n
    // [tracer][subbasin] -> zones 0..maxzeit
    std::vector<std::vector<std::vector<FlowTimeZoneRecord>>> zoneFZT_QD, zoneFZT_QI;

    // --- grids (rows of the instance, with halo rows where marked) ---
    // Velocity, fluxes and weights carry stacks of 10 levels. Plan
    // curvature, inflow, outflow and critical shear stress are borrowed when
    // the table holds them already.
    struct Grids {
        OwnedGrid velocity, flux;  // halo
        OwnedGrid weight;          // own rows
        OwnedGrid head, headOld, roughnessX, roughnessY, manning, planCurv;  // halo
        OwnedGrid qIn, qOut, criticalShear;
    } grids;
    // The names the sweeps use for them.
    double***& velocityStack = grids.velocity.stack;
    double***& fluxStack = grids.flux.stack;
    double***& weightStack = grids.weight.stack;
    double**& velocityGrid = grids.velocity.data;
    double**& fluxGrid = grids.flux.data;
    double**& head = grids.head.data;
    double**& headOld = grids.headOld.data;
    double**& roughnessX = grids.roughnessX.data;
    double**& roughnessY = grids.roughnessY.data;
    double**& manning = grids.manning.data;
    double**& planCurv = grids.planCurv.data;
    double**& qIn = grids.qIn.data;
    double**& qOut = grids.qOut.data;
    double**& criticalShear = grids.criticalShear.data;
    int& velocityIndex = grids.velocity.index;
    int& fluxIndex = grids.flux.index;
    int& headIndex = grids.head.index;
    int& headOldIndex = grids.headOld.index;
    int& roughXIndex = grids.roughnessX.index;
    int& roughYIndex = grids.roughnessY.index;

    // --- input grids ---
    double** dem = nullptr;
    std::vector<double**> landuseLayers, coverageLayers;  // 1..L
    int vegetationLayerCount = 1;
    double** soilTypes = nullptr;
    double** surfStor = nullptr;  // SurfStorSiltingUp, mm
    double** directflow = nullptr;
    double** interflow = nullptr;
    double** riverDepth = nullptr;
    double** riverWidth = nullptr;
    double** riverLinks = nullptr;
    double** flowTimes = nullptr;
    double** cellSizeX = nullptr;
    double** cellSizeY = nullptr;
    int directflowIndex = 0, interflowIndex = 0, headGridIndexForGather = 0;
    std::string flowTimesFileName;

    // --- statistics: QDSR, QISR, QBSR, QGSR, surface storage ---
    static constexpr int STATISTIC_COUNT = 5;
    zonalstatistic* statistic[STATISTIC_COUNT] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    ZoneRecord* statisticZones[STATISTIC_COUNT] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    // The statistics keep a pointer to their file name, so the names live as
    // long as the module.
    char statisticNames[STATISTIC_COUNT][TEXT_BUFFER] = {};
    std::vector<ZoneRecord> storageStartTable, storageEndTable;
    std::vector<double> storageStartWork, storageEndWork;  // per-zone storage sums of a sub-step
    std::vector<double> zoneOutflow, zoneRiverCells;

    // --- tracers 1..T (index 0 unused) ---
    // The soil model's concentrations of direct runoff and interflow.
    std::vector<double**> concQD, concQI;
    // Concentration of the water left on the surface at the end of a
    // coupling sub-step: the silting-up model's grid, or the module's own.
    std::vector<OwnedGrid> siltingUpConcGrids;
    std::vector<double**> siltingUpConc;  // their data
    std::vector<int> siltingUpConcIndex;  // output index; -1: the silting-up model's
    bool siltingUpStorageLinked = false;
    // Decay over one coupling sub-step, the module's own (1 when stable).
    std::vector<double> tracerDecay;
    // The water each cell left on the ground at the end of the last
    // coupling sub-step (mm) and, 1..T, the tracer it held (mm times
    // concentration). The soil model hands that water back without its
    // tracer: the start loop gives it back what came back.
    OwnedGrid groundWater;
    std::vector<OwnedGrid> groundMass;

    std::string storageFileName;
    std::atomic<int> dumpCount{0};
    double subTimeStep = 0.0;

private:
    enum Statistic { QDSR = 0, QISR = 1, QBSR = 2, QGSR = 3, STORAGE = 4 };
    void construct(StatisticRegistryEntry* registry, int registryCapacity);
    void readSection(char names[5][TEXT_BUFFER], int codes[5], std::string& velocityName, int& velocityCode,
                     std::string& fluxName, int& fluxCode);
    void registerGrids(const std::string& velocityName, int velocityCode, const std::string& fluxName,
                       int fluxCode);
    void createStatistics(StatisticRegistryEntry* registry, int capacity, char names[5][TEXT_BUFFER],
                          int codes[5]);
    // Allocates `g` over the own rows, with the neighbours' halo rows when
    // `halo`: ownValue on the cells the instance computes, otherValue on the
    // rest.
    void newGrid(OwnedGrid& g, bool halo, double ownValue, double otherValue);
    // A stack of 10 levels over the rows of `g`: levels 0..initLevels 0 on
    // the cells the instance computes, nodata on the rest.
    void newStack(OwnedGrid& g, int initLevels);
    void freeGrids();
    void computeFlowTimeDistribution();
    void reportFlowTimes(const std::vector<double>& totals);
    // The small per-cell predicates run for every cell and neighbour of the
    // sweeps, so they are defined here where the loops can inline them.
    int cellZone(int r, int c) const { return zoneIndex[static_cast<int>(zoneGrid[r][c])]; }  // subbasin 1..n
    int flowZone(int r, int c) const;  // flow-time zone 0..maxzeit
    double cellArea(int r, int c) const { return relCellArea ? relCellArea[r][c] : 1.0; }
    bool isRiver(int r, int c) const { return riverDepth[r][c] > 0.0 && riverWidth[r][c] > 0.0; }
    bool inGridWithData(int r, int c) const {
        return r >= 1 && r <= geometry.nrows && c >= 1 && c <= geometry.ncols && zoneGrid[r][c] != geometry.nodata;
    }
    int landuseOf(int r, int c) const;  // table position, -1 when none

    // step (surfrout_step.cpp)
    void surfaceRoutingStartLoop();
    void surfaceRoutingStepLoop(int i, int nextFluxRefresh);
    void surfaceRoutingEndLoop(double dt);
    surfkernel::Descent computeFlowDirection(int r, int c, const double window[3][3], int& type) const;
    void computeFlowWeights(int r, int c, const surfkernel::Descent& descent, int& type, int i, const double window[3][3],
                            const bool inside[9]);
    void computeCellFluxes(int r, int c, int i, int nextFluxRefresh, int type);
    void limitCellOutflows(double dt);
    void accumulateInflows(int r, int c, double dt);
    double getCourantTimeStep();
    void computeConductances();
    double iterateWaterLevels(double dt, int m);
    double sweepColour(double dt, int m, int colour);
    double updateWaterLevel(int r, int c, double dt, int m);
    void computeLevelFluxes();
    void writeDumpFile(int r, int c, int m, double dt, double H0, const double* seen, const double* K,
                       double sumK, double sumKH, double a);
    void raiseDumpStop();
    void collectZoneContributions(std::vector<double>& storageStart, std::vector<double>& storageEnd);
    void collectTracerContributions();
    // The storage concentrations as they stood before the end loop, with
    // the neighbouring strips' rows, so that a cell reads its neighbours'
    // values of the sub time step that moved the water.
    void copyStorageConcentrations();
    // Method 6: the land cells' tracer after a sub time step of dt (s),
    // moved with the face fluxes of the converged levels from the storage
    // each cell held before (levelStart, mm).
    void moveTracersOnLevels(double dt);
    void setUpTracerGrids();
    void freeTracerGrids();
    // Sums of value(r, c) over the valid cells of all instances, keyed by the
    // subbasin (keyKind 0) or the flow-time record (1), added in the order of
    // the whole grid; the same on every instance.
    void sumOverCells(int keyKind, const std::function<double(int, int)>& value, std::vector<double>& out);
    int recordOf(int r, int c) const { return recordOffset[cellZone(r, c)] + flowZone(r, c); }
    void buildWholeKeys();
    void sumSurfaceFlowTimeRecords();
    void exchangeHeads();
    // Raises the first failed cell over all instances (collective; nothing
    // when no instance failed).
    void raiseCellFailure(const FirstCellError& failure, const char* what);
    double levelOf(int r, int c) const;  // ground + depth as methods 1-5 see it
    double depthOf(int r, int c) const;

    std::vector<double> rowPartials;
    std::vector<double> changeSlots;
    std::atomic<bool> dumpStopRequested{false};
    double** gatherBuffer = nullptr;   // own rows
    double** zoneKeyWhole = nullptr;   // instance 0 of several: subbasin of every cell
    double** recordKeyWhole = nullptr; // instance 0 of several: flow-time record of every cell
    std::vector<int> recordOffset;     // first record of each subbasin
    std::vector<double> recordCells, recordArea, recordSumsQD, recordSumsQI;
    std::vector<double> rowExtremes;  // per row, for the largest and smallest values over cells
    std::vector<OwnedGrid> concCopy;             // halo rows, 1..T
    OwnedGrid levelStart;                        // method 6: storage before the end loop (mm), own rows
    OwnedGrid tracerNext;                        // method 6: a tracer's next sweep, own rows
    std::vector<double> tracerStartMass;         // method 6: per tracer and subbasin [t * (n + 1) + j]
    std::vector<double> tracerWork;              // per-subbasin sums of a sub-step
    std::vector<double> tracerRecordSums[6];     // per flow-time record: QD sx, n, RelCellSum; QI the same
    int dayOfYearNow = 1;
};
