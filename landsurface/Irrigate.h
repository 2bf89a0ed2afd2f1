// Irrigation demand and where its water comes from. Construction, wiring and
// the per-step operations as the driver calls them.
#pragma once

#include "framework/teilmodellklasse.h"

struct IrrigationTableEntry;
struct ReinfiltrationRecord;
struct RoutingTargetTable;
struct AreaFactorTable;

class irrigationclass : public teilmodellklasse {
public:
    // Section "irrigation" (required). The context carries the soil model's
    // zone tables.
    irrigationclass(int* errorCode, const SubmodelContext& context, StatisticRegistryEntry* registry,
                    int registryCapacity, IrrigationTableEntry* irrigationTable);

    virtual void setUnsatzonSubbasinRecords(ReinfiltrationRecord* records);
    virtual void setTotalRunoff(double*** runoff);
    virtual void linkTracerStorages();
    // Either array may be null (routing inactive).
    virtual void setIrrigationLimits(double** maxIrrigation, double** maxIrrigationFromReservoirs);
    virtual void setRoutingTarget(RoutingTargetTable* targets);
    virtual void setReleaseArray(AreaFactorTable* factors);
    virtual ZoneRecord* getSurfaceWaterIrrigationRecords();
    virtual void runTimeStep(int minute, int hour, int day, int month, int year);
    virtual void flushOutputs();
    void initTracers(int* errorCode, int count, TracerInfo* tracers,
                     StatisticRegistryEntry* registry, int registryCapacity) override;

    IrrigationTableEntry* irrigationTable = nullptr;
    ReinfiltrationRecord* subbasinRecords = nullptr;
    double*** totalRunoff = nullptr;
    double** maxIrrigation = nullptr;
    double** maxIrrigationFromReservoirs = nullptr;
    RoutingTargetTable* routingTargets = nullptr;
    AreaFactorTable* areaFactors = nullptr;
};
