#include "siltingup/siltingup.h"

#include "framework/submodelStandIn.h"

// The silting-up model itself is not built yet: the module reads its
// section header and stays inactive.
siltingupclass::siltingupclass(int* errorCode, const SubmodelContext& context,
                               StatisticRegistryEntry*, int)
    : teilmodellklasse(context, "SiltingUpModel", true) {
    constructModule(errorCode, [&] { keepModuleInactive(*this); });
}

void siltingupclass::selectWaterInputGrid(bool) {}
void siltingupclass::runTimeStep(int, int, int, int, int) {}
void siltingupclass::flushOutputs() {}
void siltingupclass::initTracers(int* errorCode, int, TracerInfo*, StatisticRegistryEntry*, int) {
    *errorCode = 0;
}
