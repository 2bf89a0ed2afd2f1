// Silting-up disposition of tilled soil and the direct runoff it produces.
// Construction, wiring and the per-step operations as the driver calls them.
#pragma once

#include "framework/teilmodellklasse.h"

class siltingupclass : public teilmodellklasse {
public:
    // Section "SiltingUpModel" (required).
    siltingupclass(int* errorCode, const SubmodelContext& context, StatisticRegistryEntry* registry,
                   int registryCapacity);

    virtual void selectWaterInputGrid(bool interceptionFirst);
    virtual void runTimeStep(int minute, int hour, int day, int month, int year);
    virtual void flushOutputs();
    void initTracers(int* errorCode, int count, TracerInfo* tracers,
                     StatisticRegistryEntry* registry, int registryCapacity) override;
};
