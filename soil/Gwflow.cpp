#include "soil/Gwflow.h"

#include "framework/submodelStandIn.h"

// The groundwater model itself is not built yet: the module reads its
// section header and stays inactive.
gwflowclass::gwflowclass(int* errorCode, const SubmodelContext& context, StatisticRegistryEntry*,
                         int, IrrigationTableEntry* table)
    : teilmodellklasse(context, "groundwater_flow", true) {
    constructModule(errorCode, [&] {
        irrigationTable = table;
        keepModuleInactive(*this);
    });
}

void gwflowclass::setReinfiltrationRecords(ReinfiltrationRecord* records) {
    reinfiltrationRecords = records;
}
void gwflowclass::setTotalRunoff(double*** runoff) { totalRunoff = runoff; }
void gwflowclass::beginSubSteps(int, int, int, int, int, int) {}
void gwflowclass::runSubStep(int, int, int, int, int, int) {}
void gwflowclass::endSubSteps(int, int, int, int, int, int) {}
void gwflowclass::flushOutputs() {}
void gwflowclass::initTracers(int* errorCode, int, TracerInfo*, StatisticRegistryEntry*, int) {
    *errorCode = 0;
}
