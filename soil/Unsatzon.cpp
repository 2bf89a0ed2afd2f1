#include "soil/Unsatzon.h"

#include "framework/submodelStandIn.h"

// The soil model itself is not built yet: the module reads its section
// header and stays inactive.
unsatzonmodellklasse::unsatzonmodellklasse(int* errorCode, const SubmodelContext& context,
                                           StatisticRegistryEntry*, int,
                                           IrrigationTableEntry* table, RiverLinkLists* links)
    : teilmodellklasse(context, "unsatzon_model", true) {
    constructModule(errorCode, [&] {
        irrigationTable = table;
        riverLinks = links;
        keepModuleInactive(*this);
    });
}

void unsatzonmodellklasse::computeMaxPumping() {}
void unsatzonmodellklasse::setSnowInCanopy(bool) {}
void unsatzonmodellklasse::setDumpOptions(bool, bool, bool, int) {}
bool unsatzonmodellklasse::isHeatTransferActive() { return false; }
bool unsatzonmodellklasse::isLayeredSnowActive() { return false; }
SnowLayerProperties* unsatzonmodellklasse::getSnowLayerProperties() { return nullptr; }
double unsatzonmodellklasse::getFreshSnowTemperatureOffset() { return 0.0; }
void unsatzonmodellklasse::setSurfaceRoutingActive(int on) { surfaceRoutingActive = on; }
void unsatzonmodellklasse::prepareMPIReinfiltration() {}
double*** unsatzonmodellklasse::getQg() { return nullptr; }
double*** unsatzonmodellklasse::getQBb() { return nullptr; }
double* unsatzonmodellklasse::getDirectFlowRecession() { return nullptr; }
double* unsatzonmodellklasse::getInterflowRecession() { return nullptr; }
ReinfiltrationRecord* unsatzonmodellklasse::getReinfiltrationRecords() { return nullptr; }
const char* unsatzonmodellklasse::getStorageFileName() { return nullptr; }
int unsatzonmodellklasse::getStorageReadCode() { return storageReadCode; }
ZoneRecord* unsatzonmodellklasse::getZoneTable() { return zoneTable; }
int* unsatzonmodellklasse::getZoneIndex() { return zoneIndex; }
int unsatzonmodellklasse::getZoneCount() { return zoneCount; }
int unsatzonmodellklasse::getMaxZoneCode() { return maxZoneCode; }
void unsatzonmodellklasse::beginSubSteps(int, int, int, int, int, int) {}
void unsatzonmodellklasse::runSubStep(int, int, int, int, int, int) {}
void unsatzonmodellklasse::endSubSteps(int, int, int, int, int, int) {}
void unsatzonmodellklasse::applyExternalGroundwaterTable(int) {}
void unsatzonmodellklasse::preSpinUpPermafrost(int, int, int, int, int) {}
void unsatzonmodellklasse::setPreSpinUpSoilTemperatures() {}
void unsatzonmodellklasse::flushOutputs() {}
void unsatzonmodellklasse::finishRun(bool) { releaseAll(); }
void unsatzonmodellklasse::initTracers(int* errorCode, int, TracerInfo*, StatisticRegistryEntry*,
                                       int) {
    *errorCode = 0;
}
