// Stops a job of several instances the way the program does, with the
// failure where the shell test asks for it:
//   driver_stop <failing instances: 0, 1 or all> [delay of instance 0 in ms]
// A failing instance writes a FATAL message naming itself, then stops; the
// others wait in a collective call as a sound instance would at its next
// exchange. The delay makes instance 0 reach its own failure late, as on a
// loaded machine.
#include <mpi.h>

#include <string>

#include "app/ProgramEntry.h"
#include "base/DiagStream.h"
#include "base/platform.h"

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    DiagStream* diag = new DiagStream("stop.xml", 4);
    const std::string failing = argc > 1 ? argv[1] : "all";
    const int delay = argc > 2 ? std::stoi(argv[2]) : 0;
    if (failing == "all" || failing == std::to_string(rank)) {
        if (rank == 0 && delay > 0) sleepMilliseconds(delay);
        *diag << "FATAL: test failure on instance " << rank << "[end-entry]";
        return stopAllInstances(diag, 41);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    delete diag;
    MPI_Finalize();
    return 0;
}
