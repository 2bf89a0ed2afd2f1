// Multi-layer groundwater heads, coupled to the soil model at every
// sub-step. Construction, wiring and the per-step operations as the driver
// calls them.
#pragma once

#include "framework/teilmodellklasse.h"

struct IrrigationTableEntry;
struct ReinfiltrationRecord;

class gwflowclass : public teilmodellklasse {
public:
    // Section "groundwater_flow" (required). The context carries the soil
    // model's zone tables and the sub-step count.
    gwflowclass(int* errorCode, const SubmodelContext& context, StatisticRegistryEntry* registry,
                int registryCapacity, IrrigationTableEntry* irrigationTable);

    virtual void setReinfiltrationRecords(ReinfiltrationRecord* records);
    virtual void setTotalRunoff(double*** runoff);
    virtual void beginSubSteps(int minute, int hour, int day, int month, int year, int subStep);
    virtual void runSubStep(int minute, int hour, int day, int month, int year, int subStep);
    virtual void endSubSteps(int minute, int hour, int day, int month, int year, int subStep);
    virtual void flushOutputs();
    void initTracers(int* errorCode, int count, TracerInfo* tracers,
                     StatisticRegistryEntry* registry, int registryCapacity) override;

    IrrigationTableEntry* irrigationTable = nullptr;
    ReinfiltrationRecord* reinfiltrationRecords = nullptr;
    double*** totalRunoff = nullptr;
};
