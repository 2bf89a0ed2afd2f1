#include "app/ProgramEntry.h"

#include <mpi.h>
#include <omp.h>
#include <signal.h>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "app/Zozezadu.h"
#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/platform.h"
#include "base/interrupt.h"
#include "landsurface/Etpetr.h"
#include "landsurface/Interzep.h"
#include "landsurface/Irrigate.h"
#include "meteo/Expokorr.h"
#include "routing/Abfluss.h"
#include "snow/Snowmod.h"
#include "soil/Gwflow.h"
#include "soil/Unsatzon.h"

namespace {

const char* const versionText = "$Quorv 0.3 $";

const char* const optionPrefixes[] = {"-diaglevel:", "-diagfile:", "-mode:"};

bool startsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

void writeStderr(const char* text) {
    ssize_t n = write(STDERR_FILENO, text, std::strlen(text));
    (void)n;
}

// A hardware fault (an integer division by zero) would be raised again by
// the same instruction after the handler returns, for ever; such a fault
// ends the process instead. A SIGFPE sent by another process marks the
// sub-models as the handler is meant to.
void floatingPointAction(int signal, siginfo_t* info, void*) {
    if (info && info->si_code > 0) {
        writeStderr("floating point error\n");
        _exit(128 + SIGFPE);
    }
    onFloatingPointSignal(signal);
}

// How long an instance that stops waits, at most, for instance 0 to show its
// own message before it ends the job itself. Instance 0 usually stops at the
// same check and ends the job at once, so this bound only matters when the
// failure is this instance's alone: it then sits blocked in a collective
// call and never stops by itself. The instance's own FATAL line is on the
// error output before the wait, so its reason shows in every case.
constexpr int longestWaitForInstanceZeroMs = 10000;
constexpr int consoleDrainMs = 1000;

// This process's instance number, for the signal handler.
int instanceNumber = 0;

// Set while the run of a control file that reached the end of its model
// time writes its end-of-run outputs: a SIGTERM then lets it finish them
// and is only noted, since the run itself is complete and a status other
// than 0 would tell a batch system to compute it again.
volatile std::sig_atomic_t modelTimeReached = 0;
volatile std::sig_atomic_t terminationAfterEnd = 0;

// SIGTERM (what mpirun sends every instance when it is interrupted or
// killed, and what a batch system sends at the end of a job's time). While
// the time loop runs, the run ends at the next step boundary with the rows
// of every finished step written (the loop stops with a FATAL line). Before
// the loop, after it, or at a second signal the run ends at once, but with
// a closed diagnostics file whose last entry says why, and a FATAL line on
// the error output.
void terminationAction(int signal) {
    if (modelTimeReached) {
        terminationAfterEnd = 1;
        if (instanceNumber == 0)
            writeStderr("\nSIGTERM after the end of the model time: the run finishes writing its outputs\n");
        return;
    }
    if (requestStopAtStepBoundary()) {
        if (instanceNumber == 0) writeStderr("\nSIGTERM: the run ends after the step under way\n");
        return;
    }
    const char* reason = *terminationStopReason()
                             ? terminationStopReason()
                             : "the run was ended by the signal SIGTERM before the end of its model time";
    DiagStream::closeFileFromSignal(reason);
    if (instanceNumber == 0) {
        writeStderr("\nFATAL: ");
        writeStderr(reason);
        writeStderr("\n");
    }
    (void)signal;
    _exit(exitStatusOf(ErrorCode::TerminatedBySignal));
}

void installTerminationHandler() {
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = terminationAction;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

// Ends every instance with the code. Instance 0 shows its messages (console
// and diagnostics file, both flushed) before it ends the job; any other
// instance first writes its own FATAL line to the error output, then gives
// instance 0 the time to show its reason: MPI_Abort of instance 0 ends this
// instance during the wait.
int stopAllInstances(DiagStream* diag, int code) {
    int rank = 0;
    int size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    if (rank == 0) {
        if (diag) {
            diag->writeStop("FATAL: Exception " + std::to_string(code) + " caught at top level!");
            *diag << "[end-entry]";
            diag->writeStop("FATAL: Program aborted with exit code " + std::to_string(code));
            *diag << "[end-entry]";
            delete diag;
        } else {
            // No diagnostics stream: the messages go to the error output.
            std::fprintf(stderr, "FATAL: Exception %d caught at top level!\n", code);
            std::fprintf(stderr, "FATAL: Program aborted with exit code %d\n", code);
        }
        std::fflush(nullptr);
        // mpirun acts on an abort as soon as it sees it and may then drop
        // what it has not yet passed on from this instance's console: on a
        // loaded machine the FATAL line went missing now and then. Alone,
        // the instance ends as a finished run does, with the code as its
        // status: mpirun then passes on every line before it ends. With
        // others, which may be waiting in an exchange with this one, only an
        // abort ends the job; the pause lets mpirun read the lines first.
        if (size == 1) {
            MPI_Finalize();
            return exitStatusOf(code);
        }
        sleepMilliseconds(consoleDrainMs);
        MPI_Abort(MPI_COMM_WORLD, exitStatusOf(code));
        return exitStatusOf(code);
    }
    char line[160];
    std::snprintf(line, sizeof line,
                  "FATAL: instance %d of %d (mpi-rank %d) stopped with exit code %d; the reason is "
                  "in the messages of instance 1 when it stopped too\n",
                  rank + 1, size, rank, code);
    std::fflush(nullptr);
    writeStderr(line);
    // The wait drives the MPI progress engine, so that an abort of instance
    // 0 reaches this instance while it waits.
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start <
           std::chrono::milliseconds(longestWaitForInstanceZeroMs)) {
        int pending = 0;
        MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &pending, MPI_STATUS_IGNORE);
        sleepMilliseconds(20);
    }
    if (diag) delete diag;
    MPI_Abort(MPI_COMM_WORLD, exitStatusOf(code));
    return exitStatusOf(code);
}

std::string toUpperCase(const std::string& text) {
    std::string result = text;
    for (char& c : result)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return result;
}

int exitStatusOf(int code) {
    const int low = code & 0xff;
    // A status of 129 to 255 reads to a shell as "killed by signal
    // status-128" (137 as SIGKILL), and 0 as success: such codes end with
    // the one status no signal and no other code gives; the code itself is
    // in the FATAL lines.
    if (code != 0 && (low == 0 || low > 128)) return failureWithoutOwnStatus;
    return low;
}

bool isControlFileArgument(const char* argument) {
    for (const char* prefix : optionPrefixes)
        if (startsWith(argument, prefix)) return false;
    return !(std::strstr(argument, "-dumpmode") || std::strstr(argument, "-closeAfterDump") ||
             std::strstr(argument, "-repairAfterDump"));
}

void onFloatingPointSignal(int) {
    installFloatingPointHandler();
    ModellApplication* app = currentApplication;
    if (!app || !app->soil || app->soil->floatingPointErrorFlag != 0) return;
    teilmodellklasse* modules[] = {app->radiationCorrection, app->evapotranspiration, app->snow,
                                   app->interception,        app->soil,               app->irrigation,
                                   app->groundwater,         app->routing};
    for (teilmodellklasse* m : modules)
        if (m) m->floatingPointErrorFlag = 1;
    ssize_t n = write(STDOUT_FILENO, "floating point error\n", 21);
    (void)n;
}

void installFloatingPointHandler() {
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = floatingPointAction;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGFPE, &action, nullptr);
}

int quorvMain(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    int rank = 0;
    int size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    instanceNumber = rank;
    MPI_Barrier(MPI_COMM_WORLD);

    DiagStream* diag = nullptr;
    try {
        std::string levelText;
        std::string diagFile;
        for (int i = 1; i < argc; i++) {
            if (startsWith(argv[i], "-diaglevel:"))
                levelText = argv[i] + std::strlen("-diaglevel:");
            else if (startsWith(argv[i], "-diagfile:"))
                diagFile = argv[i] + std::strlen("-diagfile:");
        }
        const int level = DiagStream::levelFromName(toUpperCase(levelText));
        diag = new DiagStream(diagFile, level);
        installTerminationHandler();

        *diag << std::string(76, '-') << "[end-entry]";
        *diag << "Quorv-ZNU (MPI) " << "[end-entry]";
        *diag << "64-bit Version on Windows " << "[end-entry]";
        std::string version = versionText;
        version.erase(std::remove(version.begin(), version.end(), '$'), version.end());
        *diag << "Version: " << version << "[end-entry]";
        diag->flush();

        if (rank != 0)
            std::printf("\n this is the MPI-Version of Quorv, here is instance %d of %d\n", rank + 1,
                        size);
        else
            *diag << "\n this is the MPI-Version of Quorv, here is instance " << 1 << " of " << size
                  << "[end-entry]";

        // The threads of the pool inherit the signal mask of the thread that
        // starts them: with SIGINT and SIGFPE blocked there, a signal sent to
        // the process always reaches the main thread, whose handlers act.
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGINT);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
#pragma omp parallel
        {
            std::printf("This is OpenMP thread %d\n", omp_get_thread_num());
#pragma omp barrier
            if (omp_get_thread_num() == 0)
                std::printf("*** There are %d OpenMP threads total for MPI process %d\n",
                            omp_get_num_threads(), rank);
        }
        pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
        std::fflush(nullptr);
        diag->flush();

        if (argc < 2) {
            *diag << "FATAL: \nusage: " << argv[0]
                  << " <1-st cntrl-file> [<2-nd cntrl-file> ... [n-th cntrl-file]] "
                     "[-diagfile:<diagnostics_file> [-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]] "
                     "[-dumpmode [-closeAfterDump|-repairAfterDump]]\n"
                  << "[end-entry]";
            // The run ends with the explanation of the options after the usage.
            fatalError(diag,
                       "INFO: \n-dumpmode: if soil moisture or soil temperatures or hydraulic head "
                       "(all in Richards approach only) leave the expected range, a dumpfile is "
                       "written containing the actual internal registers (can be used for "
                       "debugging) "
                       "\n-closeAfterDump: Quorv stops the program execution immediately (usefull "
                       "to prevent the hard disk from being filled up with dumpfiles)"
                       "\n-repairAfterDump: let Quorv try to repair the unexpected results, e.g. a "
                       "soil temperature that is higher or lower than that of both neighboring "
                       "soil layers will be set to the maxumum/minimum of the neighboring layers "
                       "etc. Although the error is repaired it may well happen that the hard disk "
                       "is flooded with other dump files.",
                       ErrorCode::Usage);
        }

        int result = 0;
        for (int i = 1; i < argc; i++) {
            if (!isControlFileArgument(argv[i])) continue;
            // A run that measured its rows' work starts once more, with
            // strips cut by that work.
            std::vector<double> rowWork;
            // The model log of each instance only grows; what the measured
            // start added to it is taken back, so that it reports one run.
            const std::string modelLog = "modell_" + std::to_string(rank) + ".log";
            struct stat logBefore;
            const bool logExisted = ::stat(modelLog.c_str(), &logBefore) == 0;
            bool again = true;
            for (bool measured = false; again; measured = true) {
                ModellApplication* app = new ModellApplication(diag, argc, argv, i, measured ? &rowWork : nullptr);
                currentApplication = app;
                setInterruptCommandFlag(&app->interruptRequest);
                result = 0;
                installInterruptHandler();
                installFloatingPointHandler();
                result = app->run();
                again = app->endedToBalance();
                if (again) rowWork = std::move(app->measuredRowWork);
                modelTimeReached = !again;
                app->ClearMemory();
                setInterruptCommandFlag(nullptr);
                currentApplication = nullptr;
                delete app;
                withholdOutputs(false);
                if (again) {
                    MPI_Barrier(MPI_COMM_WORLD);
                    if (!logExisted)
                        std::remove(modelLog.c_str());
                    else if (::truncate(modelLog.c_str(), logBefore.st_size) != 0)
                        *diag << "WARNING: " << modelLog << " keeps the lines of the measured start" << "[end-entry]";
                    // The second start would otherwise grow beside the heap
                    // the first one left.
                    releaseFreedMemory();
                }
            }
            modelTimeReached = 0;
            if (terminationAfterEnd) {
                terminationAfterEnd = 0;
                // A further control file's run is not started: its end
                // would never be reached.
                for (int k = i + 1; k < argc; k++)
                    if (isControlFileArgument(argv[k])) terminationAction(SIGTERM);
                *diag << "INFO: a SIGTERM came after the end of the model time; the run was complete"
                      << "[end-entry]";
            }
        }

        *diag << "exitcode " << result << "[end-entry]";
        *diag << "o.k.\n\nthe end." << "[end-entry]";
        MPI_Finalize();
        delete diag;
        return result;
    } catch (int code) {
        return stopAllInstances(diag, code);
    } catch (const std::exception& e) {
        // Anything else thrown (memory exhausted, a library's error) stops
        // the run the same way, with its own text as the reason.
        if (diag) *diag << "FATAL: " << std::string(e.what()) << "[end-entry]";
        return stopAllInstances(diag, ErrorCode::ForeignException);
    }
}
