// SIGINT handling shared by the file readers and writers and the program.
// The handler only raises the current run's command flag; readers and
// writers ignore SIGINT while they work on a file and install the handler
// again when they are done.
#pragma once

#include <csignal>

// The command flag of the run under way (null between runs). The handler
// sets it to 1 when it is 0.
void setInterruptCommandFlag(volatile int* flag);

// The stop request of the run whose time loop is under way (null outside
// the loop): SIGTERM then asks for the end of the run at the next step
// boundary instead of ending the process at once.
void setTerminationRequestFlag(volatile std::sig_atomic_t* flag);
// Called by the SIGTERM handler: raises the request and returns true when a
// loop takes it; false when there is none or it is already raised (a second
// signal ends the process at once).
bool requestStopAtStepBoundary();

// The reason a second SIGTERM gives when it ends the process at once:
// set by a run that is already stopping for the first signal, so that the
// reason with its count of steps reaches the diagnostics file even when the
// job is ended while the rows are written. Empty: the handler's own text.
void setTerminationStopReason(const char* text);
// The reason set last ("" when none); safe in a signal handler.
const char* terminationStopReason();

// The program's SIGINT handler.
void onInterruptSignal(int signal);
// Installs onInterruptSignal for SIGINT.
void installInterruptHandler();
// SIGINT ignored while a file is written or read.
void ignoreInterrupt();
// SIGINT back to the default action.
void defaultInterrupt();
