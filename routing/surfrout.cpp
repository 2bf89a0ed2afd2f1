#include "routing/surfrout.h"

#include "framework/submodelStandIn.h"

// The surface routing itself is not built yet: the module reads its section
// header and stays inactive.
surfaceroutingclass::surfaceroutingclass(int* errorCode, const SubmodelContext& context,
                                         StatisticRegistryEntry*, int)
    : teilmodellklasse(context, "SurfaceRoutingModel", true) {
    constructModule(errorCode, [&] { keepModuleInactive(*this); });
}

void surfaceroutingclass::setDumpOptions(bool, bool, bool, int) {}
void surfaceroutingclass::setBaseflow(double*** flow) { baseflow = flow; }
void surfaceroutingclass::setDirectFlowRecession(double* r) { directFlowRecession = r; }
void surfaceroutingclass::setInterflowRecession(double* r) { interflowRecession = r; }
void surfaceroutingclass::readStateFile(const char*, int) {}
double*** surfaceroutingclass::getTotalRunoff() { return nullptr; }
void surfaceroutingclass::beginSubSteps(int, int, int, int, int, int) {}
void surfaceroutingclass::runSubStep(int, int, int, int, int, int) {}
void surfaceroutingclass::endSubSteps(int, int, int, int, int, int) {}
void surfaceroutingclass::flushOutputs() {}
void surfaceroutingclass::finishRun(bool) { releaseAll(); }
void surfaceroutingclass::initTracers(int* errorCode, int, TracerInfo*, StatisticRegistryEntry*,
                                      int) {
    *errorCode = 0;
}
