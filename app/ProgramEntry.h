// The program: one complete model run per control file of the command line.
#pragma once

#include <string>

// The whole program; argc/argv as main receives them. Returns the exit code
// of a normal end; a failure aborts every instance.
int quorvMain(int argc, char** argv);

// Letters a to z as A to Z, everything else unchanged.
std::string toUpperCase(const std::string& text);

// The process exit status for an error code: its low byte, or 255 when that
// byte is 0, so that no failure ever ends with status 0.
int exitStatusOf(int code);

// Whether the argument names a control file (not an option).
bool isControlFileArgument(const char* argument);

// The SIGFPE handler and its installation.
void onFloatingPointSignal(int signal);
void installFloatingPointHandler();
