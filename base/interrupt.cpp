#include "base/interrupt.h"

#include <cstddef>

#include <unistd.h>

namespace {
// Read by the handler at any moment, so the pointer itself is volatile too.
volatile int* volatile commandFlag = nullptr;
volatile std::sig_atomic_t* volatile terminationRequest = nullptr;
}  // namespace

void setTerminationRequestFlag(volatile std::sig_atomic_t* flag) {
    terminationRequest = flag;
}

namespace {
char stopReason[512] = "";
}

void setTerminationStopReason(const char* text) {
    // Written before the handler may read it: the first signal's stop sets
    // it in the loop, the second signal reads it.
    std::size_t n = 0;
    for (; text && text[n] && n + 1 < sizeof stopReason; ++n) stopReason[n] = text[n];
    stopReason[n] = '\0';
}

const char* terminationStopReason() { return stopReason; }

bool requestStopAtStepBoundary() {
    volatile std::sig_atomic_t* flag = terminationRequest;
    if (!flag || *flag != 0) return false;
    *flag = 1;
    return true;
}

void setInterruptCommandFlag(volatile int* flag) {
    commandFlag = flag;
}

void onInterruptSignal(int signal) {
    // Further presses are lost until the handler is installed again.
    std::signal(signal, SIG_IGN);
    volatile int* flag = commandFlag;
    if (flag && *flag == 0) {
        *flag = 1;
        // Only async-signal-safe output here.
        static const char message[] = "\nCntr-C pressed! please wait...\n\n";
        ssize_t written = write(STDOUT_FILENO, message, sizeof(message) - 1);
        (void)written;
    }
}

void installInterruptHandler() {
    std::signal(SIGINT, onInterruptSignal);
}

void ignoreInterrupt() {
    std::signal(SIGINT, SIG_IGN);
}

void defaultInterrupt() {
    std::signal(SIGINT, SIG_DFL);
}
