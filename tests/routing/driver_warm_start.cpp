// Runs a control file in routing-only mode and, once the run is set up,
// reads the routing's warm-start section from the named file with read
// code 1, as the wiring does when the soil model names the storage file
// (a routing-only run has no soil model to name it):
//   driver_warm_start <control file> <storage file>
// The exit status is the run's result; failures abort as in the program.
#include <mpi.h>

#include <string>

#include "app/ProgramEntry.h"
#include "app/Zozezadu.h"
#include "base/DiagStream.h"
#include "base/interrupt.h"
#include "routing/Abfluss.h"

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    DiagStream* diag = new DiagStream("driver.xml", 4);
    try {
        if (argc < 3) throw 1;
        char mode[] = "-mode:routing";
        char* args[] = {argv[0], argv[1], mode, nullptr};
        ModellApplication* app = new ModellApplication(diag, 3, args, 1);
        currentApplication = app;
        setInterruptCommandFlag(&app->interruptRequest);
        installInterruptHandler();
        app->routing->readStateFile(argv[2], 1);
        const int result = app->run();
        app->ClearMemory();
        setInterruptCommandFlag(nullptr);
        currentApplication = nullptr;
        delete app;
        delete diag;
        MPI_Finalize();
        return result;
    } catch (int code) {
        *diag << "FATAL: Program aborted with exit code " << code << "[end-entry]";
        delete diag;
        MPI_Abort(MPI_COMM_WORLD, exitStatusOf(code));
        return 1;
    }
}
