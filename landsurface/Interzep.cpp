#include "landsurface/Interzep.h"

#include "framework/submodelStandIn.h"

// The interception itself is not built yet: the module reads its section
// header and stays inactive.
interzeptionsmodellklasse::interzeptionsmodellklasse(int* errorCode, const SubmodelContext& context,
                                                     StatisticRegistryEntry*, int)
    : teilmodellklasse(context, "interception_model", true) {
    constructModule(errorCode, [&] { keepModuleInactive(*this); });
}

int interzeptionsmodellklasse::getInterceptionMethod() { return interceptionMethod; }
void interzeptionsmodellklasse::setRainSnowParameters(double transitionWidth,
                                                      double thresholdTemperature) {
    transzone = transitionWidth;
    T0R = thresholdTemperature;
}
void interzeptionsmodellklasse::runTimeStep(int, int, int, int, int) {}
void interzeptionsmodellklasse::flushOutputs() {}
void interzeptionsmodellklasse::initTracers(int* errorCode, int, TracerInfo*,
                                            StatisticRegistryEntry*, int) {
    *errorCode = 0;
}
