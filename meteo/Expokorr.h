// Correction of radiation and temperature for slope, aspect and terrain
// shadow. Construction and the per-step operations as the driver calls them.
#pragma once

#include "app/teilmodellklasse.h"

class expokorrklasse : public teilmodellklasse {
public:
    // Section "radiation_correction" (required).
    expokorrklasse(int* errorCode, const SubmodelContext& context, StatisticRegistryEntry* registry,
                   int registryCapacity);

    // The radiation correction factor of each cell; null while inactive.
    virtual double** getCorrectionGrid();
    virtual void runTimeStep(int minute, int hour, int day, int month, int year);
};
