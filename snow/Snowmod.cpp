#include "snow/Snowmod.h"

#include "framework/submodelStandIn.h"

// The snow model itself is not built yet: the module reads its section
// header and stays inactive.
schneemodellklasse::schneemodellklasse(int* errorCode, const SubmodelContext& context,
                                       StatisticRegistryEntry*, int)
    : teilmodellklasse(context, "snow_model", true) {
    constructModule(errorCode, [&] { keepModuleInactive(*this); });
}

void schneemodellklasse::setRadiationCorrectionGrid(double** grid) {
    if (flowControl) radiationCorrectionGrid = grid;
}
double** schneemodellklasse::getSolidSnowStorage() { return nullptr; }
int schneemodellklasse::getSnowMethod() { return 0; }
void schneemodellklasse::linkInputGrids(bool) {}
void schneemodellklasse::linkLakeModel(const char*) {}
void schneemodellklasse::setHeatTransferFlag(bool) {}
void schneemodellklasse::linkLayeredSnow(bool, SnowLayerProperties*, double) {}
void schneemodellklasse::setDumpOptions(bool, bool, bool, int) {}
void schneemodellklasse::setTotalRunoff(double*** runoff) { totalRunoff = runoff; }
void schneemodellklasse::readStateFile(const char*, int) {}
void schneemodellklasse::runTimeStep(int, int, int, int, int) {}
void schneemodellklasse::finishTimeStep(int, int, int, int, int) {}
void schneemodellklasse::flushOutputs() {}
void schneemodellklasse::initTracers(int* errorCode, int, TracerInfo*, StatisticRegistryEntry*,
                                     int) {
    *errorCode = 0;
}
