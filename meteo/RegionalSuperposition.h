// Superposition of input grids by weighted regions. Construction and the
// per-step operations as the driver calls them.
#pragma once

#include "app/teilmodellklasse.h"

class RegionalSuperposition : public teilmodellklasse {
public:
    // Section "RegionalSuperposition" (required). Failures are thrown.
    RegionalSuperposition(const SubmodelContext& context, StatisticRegistryEntry* registry,
                          int registryCapacity, int regionCount, int maxRegionCode,
                          RegionRecord* regionTable, int* regionIndex);

    virtual void runTimeStep(int minute, int hour, int day, int month, int year);
    virtual void writeOutputs();
    virtual void flushOutputs();
};
