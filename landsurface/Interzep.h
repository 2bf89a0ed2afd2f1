// Interception storage, throughfall and interception evaporation, with snow
// held in the canopy. Construction, wiring and the per-step operations as the
// driver calls them.
#pragma once

#include "framework/teilmodellklasse.h"

class interzeptionsmodellklasse : public teilmodellklasse {
public:
    // Section "interception_model" (required).
    interzeptionsmodellklasse(int* errorCode, const SubmodelContext& context,
                              StatisticRegistryEntry* registry, int registryCapacity);

    // The interception method; 11 and above run before the snow model.
    virtual int getInterceptionMethod();
    // The snow model's rain/snow transition half-width (K) and threshold (°C).
    virtual void setRainSnowParameters(double transitionWidth, double thresholdTemperature);
    virtual void runTimeStep(int minute, int hour, int day, int month, int year);
    virtual void flushOutputs();
    // No tracer grids or files while the module is not built.
    void initTracers(int* errorCode, int count, TracerInfo* tracers,
                     StatisticRegistryEntry* registry, int registryCapacity) override;

    int interceptionMethod = 0;
    double transzone = 0.0;
    double T0R = 0.0;
};
