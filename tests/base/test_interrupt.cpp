/*
 * Tests the handling of Ctrl-C and of a termination request. The Ctrl-C tests register a flag,
 * install the handler and raise a real SIGINT in the test process; the handler changes the flag
 * from 0 to 1 and leaves the signal ignored, so it must be installed again for the next press. The
 * termination test calls the request function directly, without a signal. Flag pointers and signal
 * disposition belong to the whole process, so the tests reset what they set.
 */
#include "base/interrupt.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {
// A null new action makes sigaction report the current handler without changing it.
void (*disposition())(int) {
    struct sigaction current;
    sigaction(SIGINT, nullptr, &current);
    return current.sa_handler;
}

const std::string notice = "\nCntr-C pressed! please wait...\n\n";
}  // namespace

TEST(Interrupt, CtrlCRaisesTheCommandFlagOnce) {
    struct Case {
        const char* what;
        bool registered;
        int before;
        int after;
        std::string output;
    };
    const Case cases[] = {
        {"flag 0 becomes 1", true, 0, 1, notice},
        {"a raised flag is left alone", true, 1, 1, ""},
        {"another request is left alone", true, 99, 99, ""},
        {"no run under way", false, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        volatile int flag = c.before;
        setInterruptCommandFlag(c.registered ? &flag : nullptr);
        installInterruptHandler();
        testing::internal::CaptureStdout();
        std::raise(SIGINT);
        // Output is expected just for the change from 0 to 1; with 99 already stored the press is
        // silent, yet SIGINT still ends up ignored.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
        EXPECT_EQ(flag, c.after);
        EXPECT_EQ(disposition(), SIG_IGN);
    }
    setInterruptCommandFlag(nullptr);
    defaultInterrupt();
}

TEST(Interrupt, FurtherPressesAreLostUntilReinstalled) {
    volatile int flag = 0;
    setInterruptCommandFlag(&flag);
    installInterruptHandler();
    std::raise(SIGINT);
    ASSERT_EQ(flag, 1);
    flag = 0;  // the run took the request; the handler is not installed yet
    std::raise(SIGINT);
    EXPECT_EQ(flag, 0);
    installInterruptHandler();
    std::raise(SIGINT);
    EXPECT_EQ(flag, 1);
    // flag is about to go out of scope; a handler still holding its address would write to dead
    // memory.
    setInterruptCommandFlag(nullptr);
    defaultInterrupt();
}

TEST(Interrupt, Dispositions) {
    ignoreInterrupt();
    EXPECT_EQ(disposition(), SIG_IGN);
    installInterruptHandler();
    EXPECT_EQ(disposition(), &onInterruptSignal);
    defaultInterrupt();
    EXPECT_EQ(disposition(), SIG_DFL);
}

TEST(Interrupt, TerminationIsTakenAtTheStepBoundaryOnce) {
    // A loop under way takes the first SIGTERM; a second one, or one
    // outside the loop, ends the process at once (false here).
    struct Case {
        const char* what;
        bool loopRuns;
        std::sig_atomic_t before;
        bool taken;
        std::sig_atomic_t after;
    };
    const Case cases[] = {
        {"first signal in the loop", true, 0, true, 1},
        {"second signal in the loop", true, 1, false, 1},
        {"no loop under way", false, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        volatile std::sig_atomic_t flag = c.before;
        setTerminationRequestFlag(c.loopRuns ? &flag : nullptr);
        EXPECT_EQ(requestStopAtStepBoundary(), c.taken);
        EXPECT_EQ(flag, c.after);
    }
    setTerminationRequestFlag(nullptr);
}
