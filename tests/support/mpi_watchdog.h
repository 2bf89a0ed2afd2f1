// Guard for tests that exchange MPI messages: a send or receive that finds
// no partner would block until the CTest timeout. The watchdog ends the
// process after a few seconds instead, naming the test, and mpirun then ends
// the other instances.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstring>

class MpiWatchdog {
public:
    explicit MpiWatchdog(const char* testName, unsigned seconds = 300) {
        name() = testName;
        struct sigaction sa {};
        sa.sa_handler = &MpiWatchdog::expired;
        sigaction(SIGALRM, &sa, nullptr);
        alarm(seconds);
    }
    ~MpiWatchdog() { alarm(0); }
    MpiWatchdog(const MpiWatchdog&) = delete;
    MpiWatchdog& operator=(const MpiWatchdog&) = delete;

private:
    static const char*& name() {
        static const char* n = "";
        return n;
    }
    static void expired(int) {
        static const char text[] = "watchdog: MPI exchange did not complete in time in test ";
        ssize_t ignored = write(STDERR_FILENO, text, sizeof text - 1);
        ignored = write(STDERR_FILENO, name(), std::strlen(name()));
        ignored = write(STDERR_FILENO, "\n", 1);
        (void)ignored;
        _exit(124);
    }
};
