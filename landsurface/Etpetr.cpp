#include "landsurface/Etpetr.h"

#include "framework/submodelStandIn.h"

// The evapotranspiration itself is not built yet: the module reads its
// section header and stays inactive.
verdunstungsmodellklasse::verdunstungsmodellklasse(int* errorCode, const SubmodelContext& context,
                                                   StatisticRegistryEntry*, int)
    : teilmodellklasse(context, "evapotranspiration", true) {
    constructModule(errorCode, [&] { keepModuleInactive(*this); });
}

void verdunstungsmodellklasse::setRadiationCorrectionGrid(double** grid) {
    radiationCorrectionGrid = grid;
}
void verdunstungsmodellklasse::setSolidSnowStorageGrid(double** grid) { solidSnowStorage = grid; }
void verdunstungsmodellklasse::setSnowModelMethod(int method) { snowMethod = method; }
void verdunstungsmodellklasse::initLakes(const char*) {}
void verdunstungsmodellklasse::runTimeStep(int, int, int, int, int) {}
void verdunstungsmodellklasse::computeSnowEvaporation(int, int, int, int, int) {}
void verdunstungsmodellklasse::beginSubSteps(int, int, int, int, int, int) {}
void verdunstungsmodellklasse::runSubStep(int, int, int, int, int, int) {}
void verdunstungsmodellklasse::endSubSteps(int, int, int, int, int, int) {}
void verdunstungsmodellklasse::flushOutputs() {}
