// Potential and real evapotranspiration and the evaporation from snow.
// Construction, wiring and the per-step operations as the driver calls them.
#pragma once

#include "framework/teilmodellklasse.h"

class verdunstungsmodellklasse : public teilmodellklasse {
public:
    // Section "evapotranspiration" (required).
    verdunstungsmodellklasse(int* errorCode, const SubmodelContext& context,
                             StatisticRegistryEntry* registry, int registryCapacity);

    virtual void setRadiationCorrectionGrid(double** grid);
    virtual void setSolidSnowStorageGrid(double** grid);
    virtual void setSnowModelMethod(int method);
    virtual void initLakes(const char* lakeSection);
    virtual void runTimeStep(int minute, int hour, int day, int month, int year);
    virtual void computeSnowEvaporation(int minute, int hour, int day, int month, int year);
    virtual void beginSubSteps(int minute, int hour, int day, int month, int year, int subStep);
    virtual void runSubStep(int minute, int hour, int day, int month, int year, int subStep);
    virtual void endSubSteps(int minute, int hour, int day, int month, int year, int subStep);
    virtual void flushOutputs();

    double** radiationCorrectionGrid = nullptr;
    double** solidSnowStorage = nullptr;
    int snowMethod = 0;
};
