#include "meteo/RegionalSuperposition.h"

#include "app/submodelStandIn.h"

// The superposition itself is not built yet: the module reads its section
// header and stays inactive.
RegionalSuperposition::RegionalSuperposition(const SubmodelContext& context,
                                             StatisticRegistryEntry*, int, int, int, RegionRecord*,
                                             int*)
    : teilmodellklasse(context, "RegionalSuperposition", true) {
    keepModuleInactive(*this);
}

void RegionalSuperposition::runTimeStep(int, int, int, int, int) {}
void RegionalSuperposition::writeOutputs() {}
void RegionalSuperposition::flushOutputs() {}
