#include "landsurface/Irrigate.h"

#include "framework/submodelStandIn.h"

// The irrigation itself is not built yet: the module reads its section
// header and stays inactive.
irrigationclass::irrigationclass(int* errorCode, const SubmodelContext& context,
                                 StatisticRegistryEntry*, int, IrrigationTableEntry* table)
    : teilmodellklasse(context, "irrigation", true) {
    constructModule(errorCode, [&] {
        irrigationTable = table;
        keepModuleInactive(*this);
    });
}

void irrigationclass::setUnsatzonSubbasinRecords(ReinfiltrationRecord* records) {
    subbasinRecords = records;
}
void irrigationclass::setTotalRunoff(double*** runoff) { totalRunoff = runoff; }
void irrigationclass::linkTracerStorages() {}
void irrigationclass::setIrrigationLimits(double** fromRivers, double** fromReservoirs) {
    maxIrrigation = fromRivers;
    maxIrrigationFromReservoirs = fromReservoirs;
}
void irrigationclass::setRoutingTarget(RoutingTargetTable* targets) { routingTargets = targets; }
void irrigationclass::setReleaseArray(AreaFactorTable* factors) { areaFactors = factors; }
ZoneRecord* irrigationclass::getSurfaceWaterIrrigationRecords() { return nullptr; }
void irrigationclass::runTimeStep(int, int, int, int, int) {}
void irrigationclass::flushOutputs() {}
void irrigationclass::initTracers(int* errorCode, int, TracerInfo*, StatisticRegistryEntry*, int) {
    *errorCode = 0;
}
