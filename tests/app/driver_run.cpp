// Runs one control file like the program does, with settings that the
// configuration cannot read yet put in place by options, so that the shell
// tests can drive the coupling, the Ctrl-C dialogue and the spin-up:
//   driver_run <control file> [semaphore=<name>] [notify=<name>] [mode=<c>]
//              [repeat=<n>] [prespinup] [interrupt=<rank>|all]
// Each instance writes its process id to "pid.<rank>". The exit status is
// the run's result; failures abort as in the program.
#include <mpi.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "app/ProgramEntry.h"
#include "app/Zozezadu.h"
#include "base/DiagStream.h"
#include "base/interrupt.h"

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    std::ofstream("pid." + std::to_string(rank)) << getpid() << "\n";
    DiagStream* diag = new DiagStream("driver.xml", 4);
    try {
        std::string semaphore, notify, interrupt;
        char mode = 'I';
        int repeat = -1;
        bool preSpinUp = false;
        for (int i = 2; i < argc; i++) {
            std::string a = argv[i];
            if (a.rfind("semaphore=", 0) == 0) semaphore = a.substr(10);
            if (a.rfind("notify=", 0) == 0) notify = a.substr(7);
            if (a.rfind("mode=", 0) == 0) mode = a[5];
            if (a.rfind("repeat=", 0) == 0) repeat = std::stoi(a.substr(7));
            if (a == "prespinup") preSpinUp = true;
            if (a.rfind("interrupt=", 0) == 0) interrupt = a.substr(10);
        }
        char* args[] = {argv[0], argv[1], nullptr};
        ModellApplication* app = new ModellApplication(diag, 2, args, 1);
        currentApplication = app;
        setInterruptCommandFlag(&app->interruptRequest);
        installInterruptHandler();
        installFloatingPointHandler();
        if (!semaphore.empty()) {
            CouplingState& c = app->config->coupling;
            c.couplingMode = 1;
            c.semaphoreFileName = semaphore;
            c.notifySemaphoreName = notify;
            c.notifySemaphoreContent = "Command=Go;";
            c.couplingPeriod = mode;
            c.couplingWaitInterval = 20;
        }
        if (repeat >= 0) {
            app->spinUpSwitch = 1;
            app->repeatCnt = repeat;
        }
        if (preSpinUp) {
            app->spinUpSwitch = 1;
            app->doTemperaturePreSpinUp = 1;
        }
        // A Ctrl-C that arrives before the first step.
        if (interrupt == "all" || (!interrupt.empty() && interrupt != "all" &&
                                   std::stoi(interrupt) == rank))
            std::raise(SIGINT);
        MPI_Barrier(MPI_COMM_WORLD);
        const int result = app->run();
        app->ClearMemory();
        setInterruptCommandFlag(nullptr);
        currentApplication = nullptr;
        delete app;
        *diag << "run result " << result << "[end-entry]";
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
