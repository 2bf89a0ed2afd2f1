// Irrigation demand and where its water comes from. Construction, wiring and
// the per-step operations as the driver calls them.
//
// Instance 0 computes the irrigation of the whole grid: every instance sends
// it the cells of the grids the rules read, instance 0 works on whole copies
// and sends the changed cells back. With one instance the grids are used as
// they are, so the order of every sum is the same for any instance count.
#pragma once

#include <string>
#include <vector>

#include "framework/ExchangeRecords.h"
#include "framework/teilmodellklasse.h"
#include "landsurface/ModuleGrids.h"

struct IrrigationTableEntry;

class irrigationclass : public teilmodellklasse {
public:
    // Section "irrigation" (required). The context carries the soil model's
    // zone tables.
    irrigationclass(int* errorCode, const SubmodelContext& context, StatisticRegistryEntry* registry,
                    int registryCapacity, IrrigationTableEntry* irrigationTable);
    ~irrigationclass() override;

    virtual void setUnsatzonSubbasinRecords(ReinfiltrationRecord* records);
    virtual void setTotalRunoff(double*** runoff);
    virtual void linkTracerStorages();
    // Either array may be null (routing inactive).
    virtual void setIrrigationLimits(double** maxIrrigation, double** maxIrrigationFromReservoirs);
    virtual void setRoutingTarget(RoutingTargetTable* targets);
    virtual void setReleaseArray(AreaFactorTable* factors);
    // The per-subbasin surface-water sums of the step (second value: area-
    // weighted amounts, fifth: area), kept whatever the statistics write.
    virtual ZoneRecord* getSurfaceWaterIrrigationRecords();
    virtual void runTimeStep(int minute, int hour, int day, int month, int year);
    // The storage content file the soil model keeps: the cells' running
    // irrigation rates are read from it (read codes 1 and 3) and appended to
    // it at the end of the run.
    void carryState(const char* storageFileName, int readCode);
    // Collective, before the soil model ends: what the state section takes
    // from the grids of other modules.
    void takeEndState();
    void flushOutputs() override;
    void initTracers(int* errorCode, int count, TracerInfo* tracers,
                     StatisticRegistryEntry* registry, int registryCapacity) override;
    void releaseTracers() override;
    void releaseAll() override;

    IrrigationTableEntry* irrigationTable = nullptr;
    ReinfiltrationRecord* subbasinRecords = nullptr;
    double*** totalRunoff = nullptr;
    double** maxIrrigation = nullptr;
    double** maxIrrigationFromReservoirs = nullptr;
    RoutingTargetTable* routingTargets = nullptr;
    AreaFactorTable* areaFactors = nullptr;

    // One grid the rules read: its table index and, on instance 0 with
    // several instances, the whole copy they work on.
    struct WorkGrid {
        int index = 0;
        double** whole = nullptr;
    };

private:
    bool computes() const { return flowControl > 0 && hruMode != 1; }
    void readSection(StatisticRegistryEntry* registry, int capacity);
    bool distributes() const { return size > 1 && mpiRegions && mpiHelper; }
    void allocateWhole(WorkGrid& g);
    void freeWhole(WorkGrid& g);
    // Every instance's cells of the grid into instance 0's whole copy, and
    // back. Collective.
    void gather(WorkGrid& g, double** own);
    void scatter(WorkGrid& g, double** own);
    double** work(const WorkGrid& g) const;
    // Instance 0: the cell rules, subbasin shares, tracers and precipitation.
    void computeIrrigation(const ModelDate& d);
    void applyCellRules(const ModelDate& d);
    void shareSurfaceWater();
    void mixTracersAndAddToPrecipitation();
    void feedStatistics();
    double cellArea(int r, int c) const;
    void readState();
    void writeState();
    const IrrigationTableEntry* entryOf(double code) const;

    std::string groundwaterFileName, surfaceWaterFileName;
    int groundwaterCode = 0, surfaceWaterCode = 0;
    ZoneStatistic groundwaterStatistic, surfaceWaterStatistic;
    std::vector<ZoneRecord> surfaceWaterRecords;  // the module's own sums, 0..zoneCount
    std::vector<double> demand, take, riverShare;  // 1..zoneCount
    // Per cell of instance 0's whole grid, which statistic the rules fed:
    // -1 none (outside the zones), 0 no valid code, 1 groundwater, 2 surface
    // water, 3 another origin.
    std::vector<signed char> cellKind;
    // Per cell of instance 0's whole grid, what the cell's rule asks for in
    // the step: a triggered event's rate is kept here, not in the amount
    // grid, which holds what the step applied after the groundwater and
    // surface-water limits. A short step thus cuts that step alone. The
    // first step takes it from the amount grid as the run starts it.
    std::vector<double> cellDemand;
    bool cellDemandStarted = false;
    std::string stateFile;
    // Instance 0, whole grids, empty until taken: the transpiration ratio
    // and the root zone's water content.
    std::vector<double> endGrids[2];
    bool shortage = false;

    WorkGrid precipitation, codes, amounts, sb1, sbLow, sbHigh, etRatio, maxPumping, rootDepth;
    WorkGrid zoneWhole, areaWhole;
    std::vector<WorkGrid> tracerFlux, tracerInput, tracerStorage;  // 1..tracerCount
    double** ownZoneGrid = nullptr;
    double** ownCellArea = nullptr;
    bool wholeAllocated = false;
};
