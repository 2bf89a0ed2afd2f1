#include "meteo/Expokorr.h"

#include "app/submodelStandIn.h"

// The exposure correction itself is not built yet: the module reads its
// section header and stays inactive.
expokorrklasse::expokorrklasse(int* errorCode, const SubmodelContext& context,
                               StatisticRegistryEntry*, int)
    : teilmodellklasse(context, "radiation_correction", true) {
    constructModule(errorCode, [&] { keepModuleInactive(*this); });
}

double** expokorrklasse::getCorrectionGrid() { return nullptr; }
void expokorrklasse::runTimeStep(int, int, int, int, int) {}
