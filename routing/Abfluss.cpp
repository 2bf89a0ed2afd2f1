#include "routing/Abfluss.h"

#include "framework/submodelStandIn.h"

// The channel routing itself is not built yet: the module reads its section
// header and stays inactive.
abflussmodellklasse::abflussmodellklasse(int* errorCode, const SubmodelContext& context,
                                         StatisticRegistryEntry*, int, double, int,
                                         const ModelDate&, int, TracerInfo*, int)
    : teilmodellklasse(context, "routing_model", true) {
    constructModule(errorCode, [&] { keepModuleInactive(*this); });
}

void abflussmodellklasse::setTotalRunoff(double*** runoff) { totalRunoff = runoff; }
void abflussmodellklasse::initLakeModel(int) {}
void abflussmodellklasse::initRouting() {}
void abflussmodellklasse::setSurfaceWaterIrrigationRecords(ZoneRecord* records) {
    surfaceWaterIrrigation = records;
}
void abflussmodellklasse::setReinfiltrationRecords(ReinfiltrationRecord* records) {
    reinfiltrationRecords = records;
}
void abflussmodellklasse::readStateFile(const char*, int) {}
double** abflussmodellklasse::getMaxIrrigation() { return nullptr; }
double** abflussmodellklasse::getMaxIrrigationFromReservoirs() { return nullptr; }
RoutingTargetTable* abflussmodellklasse::getRoutingTarget() { return nullptr; }
AreaFactorTable* abflussmodellklasse::getAreaFactorTable() { return nullptr; }
void abflussmodellklasse::collectReservoirs(std::vector<SP_class*>&) {}
int abflussmodellklasse::getLakeSwitch() { return 0; }
int* abflussmodellklasse::getLakeCellsPerMPIRank() { return nullptr; }
void abflussmodellklasse::runRoutingSubStep(int, int, int, int, int, int, int) {}
// Without routing input the routing-only mode has nothing to step through.
void abflussmodellklasse::getRoutingInputDate(int& minute, int& hour, int& day, int& month,
                                              int& year) {
    minute = hour = day = month = year = -9999;
}
bool abflussmodellklasse::isRoutingInputFinished() { return true; }
void abflussmodellklasse::readNextRoutingInputRow() {}
void abflussmodellklasse::flushOutputs() {}
