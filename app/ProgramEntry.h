// The program: one complete model run per control file of the command line.
#pragma once

#include <string>

// The whole program; argc/argv as main receives them. Returns the exit code
// of a normal end; a failure aborts every instance.
int quorvMain(int argc, char** argv);

class DiagStream;

// Ends every instance of the job with the code (the exit status is
// exitStatusOf(code)); takes and deletes diag. Instance 0 first writes its
// closing FATAL lines; any other instance writes its own FATAL line, with
// its instance number, to the error output and leaves instance 0 the time
// to show its reason.
int stopAllInstances(DiagStream* diag, int code);

// Letters a to z as A to Z, everything else unchanged.
std::string toUpperCase(const std::string& text);

// The exit status of a failure whose code's low byte is 0 or above 128.
constexpr int failureWithoutOwnStatus = 125;

// The process exit status for an error code: its low byte when that is 1 to
// 128, otherwise failureWithoutOwnStatus, so that no failure ends with
// status 0 or with a status a shell reads as a signal.
int exitStatusOf(int code);

// Whether the argument names a control file (not an option).
bool isControlFileArgument(const char* argument);

// The SIGFPE handler and its installation.
void onFloatingPointSignal(int signal);
void installFloatingPointHandler();
