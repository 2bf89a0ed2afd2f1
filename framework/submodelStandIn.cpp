/*
 * Switches a module off by closing its control file if that is still open and, when its flow
 * control was above 0, warning and setting it to 0.
 */
#include "framework/submodelStandIn.h"

#include <cstdio>

#include "framework/teilmodellklasse.h"
#include "base/DiagStream.h"

void keepModuleInactive(teilmodellklasse& module) {
    if (module.controlFile) {
        std::fclose(module.controlFile);
        module.controlFile = nullptr;
    }
    if (module.flowControl > 0) {
        *module.diag << "WARNING: module " << module.moduleName
                     << " is not built into this program; it stays inactive" << "[end-entry]";
        module.flowControl = 0;
    }
}
