#include "assimilation/dataassim.h"

#include "framework/submodelStandIn.h"

// The assimilation rules are not built yet: the module reads its section
// header and stays inactive.
data_assimilation::data_assimilation(int* errorCode, const SubmodelContext& context,
                                     const ModelDate&, std::vector<SP_class*>* reservoirList,
                                     int* lakeCells)
    : teilmodellklasse(context, "data_assimilation", false) {
    constructModule(errorCode, [&] {
        reservoirs = reservoirList;
        lakeCellsPerMPIRank = lakeCells;
        keepModuleInactive(*this);
    });
}

void data_assimilation::runTimeStep(int, int, int, int, int) {}
void data_assimilation::flushOutputs() {}
