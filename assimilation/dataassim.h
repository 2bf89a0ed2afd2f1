// Observed states that overwrite model states at listed dates. Construction
// and the per-step operations as the driver calls them.
#pragma once

#include <vector>

#include "framework/teilmodellklasse.h"

class SP_class;

class data_assimilation : public teilmodellklasse {
public:
    // Section "data_assimilation" (optional).
    data_assimilation(int* errorCode, const SubmodelContext& context, const ModelDate& startDate,
                      std::vector<SP_class*>* reservoirs, int* lakeCellsPerMPIRank);

    virtual void runTimeStep(int minute, int hour, int day, int month, int year);
    virtual void flushOutputs();

    std::vector<SP_class*>* reservoirs = nullptr;
    int* lakeCellsPerMPIRank = nullptr;
};
