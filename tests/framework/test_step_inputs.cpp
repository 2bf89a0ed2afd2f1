// The step's own copy of the inputs modules change in place: a grid nobody
// rewrites comes back as it was read at the top of every step, however
// often a module changes it, while a grid a writer rewrites keeps what the
// writer wrote, also when the writer comes after a module's change (a
// periodic grid read anew, a grid rule of the assimilation, the exposure
// written every few steps).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework/StepInputs.h"
#include "support/submodel_fixture.h"

namespace {

struct Inputs {
    Inputs() : precipitation(3, 2, 0.3), temperature(3, 2, 5.0) {
        run.registrar.registerGrid(2, "p.asc", precipitation.data(), nullptr, 1, "precipitation", 0, 1, 3);
        run.registrar.registerGrid(3, "t.asc", temperature.data(), nullptr, 1, "temperature", 0, 1, 3);
    }
    ~Inputs() {
        // The grids are the test's own storage.
        run.table[2].data = nullptr;
        run.table[3].data = nullptr;
    }
    double p(int r, int c) { return precipitation.data()[r][c]; }
    void scaleP(double f) {
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 2; ++c) precipitation.data()[r][c] *= f;
    }
    SubmodelRun run;
    TestGrid precipitation, temperature;
};

// A name the run lacks is passed over; the grids it has are kept.
TEST(StepInputs, ANamedGridTheRunLacksIsLeftOut) {
    Inputs in;
    StepInputCopies copies;
    copies.track(&in.run.registrar, {"precipitation", "net_radiation", "temperature"});
    copies.restore();
    copies.keep();
    in.scaleP(2.0);
    in.temperature.data()[1][2] = -3.0;
    copies.keepRewritten();
    copies.restore();
    EXPECT_DOUBLE_EQ(in.p(1, 1), 0.6);  // changed before keepRewritten: a late write
    EXPECT_DOUBLE_EQ(in.temperature.data()[1][2], -3.0);
    in.scaleP(2.0);
    in.temperature.data()[1][2] = 9.0;
    copies.restore();
    EXPECT_DOUBLE_EQ(in.p(1, 1), 0.6);
    EXPECT_DOUBLE_EQ(in.temperature.data()[1][2], -3.0);
}

// Each row: what happens in the step (a change before the late writers, a
// late writer, a change after them), and the value of cell (1,1) at the top
// of the next step.
TEST(StepInputs, TheNextStepStartsFromTheStepsInput) {
    struct Case {
        const char* what;
        double earlyFactor;  // the correction; 1: none
        double lateWrite;    // a late writer's value; NaN: none
        double lateFactor;   // a change after keepRewritten (irrigation, snow); 1: none
        double expected;
    };
    const double none = std::nan("");
    const Case cases[] = {
        {"nothing changes the grid", 1.0, none, 1.0, 0.3},
        {"the correction", 1.1, none, 1.0, 0.3},
        {"a change after the late writers", 1.0, none, 1.5, 0.3},
        {"both changes", 1.1, none, 1.5, 0.3},
        {"a late writer after the correction", 1.1, 2.0, 1.0, 2.0},
        {"a late writer and both changes", 1.1, 2.0, 1.5, 2.0},
        {"a late writer alone", 1.0, 4.0, 1.0, 4.0},
    };
    for (const Case& c : cases) {
        Inputs in;
        StepInputCopies copies;
        copies.track(&in.run.registrar, {"precipitation"});
        for (int step = 1; step <= 48; ++step) {
            copies.restore();
            copies.keep();
            if (c.earlyFactor != 1.0) {
                in.scaleP(c.earlyFactor);
                copies.changedInPlace("precipitation");
            }
            // The late writer reads its grid anew on the first step only.
            if (step == 1 && !std::isnan(c.lateWrite)) in.precipitation.data()[1][1] = c.lateWrite;
            copies.keepRewritten();
            in.scaleP(c.lateFactor);
        }
        copies.restore();
        EXPECT_DOUBLE_EQ(in.p(1, 1), c.expected) << c.what;
        // The cells no writer touched stay as read.
        EXPECT_DOUBLE_EQ(in.p(3, 2), 0.3) << c.what;
    }
}

// A grid an earlier writer rewrites at the top of every step (the
// interpolation) is the writer's, whatever the copy holds.
TEST(StepInputs, AnEarlyWriterWinsOverTheCopy) {
    Inputs in;
    StepInputCopies copies;
    copies.track(&in.run.registrar, {"precipitation", "temperature"});
    for (int step = 1; step <= 3; ++step) {
        copies.restore();
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 2; ++c) in.precipitation.data()[r][c] = step;
        copies.keep();
        in.scaleP(1.1);
        copies.changedInPlace("precipitation");
        copies.keepRewritten();
        EXPECT_DOUBLE_EQ(in.p(2, 1), step * 1.1) << "step " << step;
        in.temperature.data()[2][2] += 3.0;  // a daily cycle laid on
    }
    copies.restore();
    EXPECT_DOUBLE_EQ(in.p(2, 1), 3.0);
    EXPECT_DOUBLE_EQ(in.temperature.data()[2][2], 5.0);
}

// A module that lowers an input for the modules after it (silting-up takes
// its runoff out of the water input before the soil model): the outputs of
// the step see the grid as it was before, with the correction the step
// made; the next step still starts from the step's input. A grid the run
// lacks holds nothing and shows nothing.
TEST(StepInputs, AGridLoweredForTheModulesAfterIsShownAsItWas) {
    Inputs in;
    StepInputCopies copies;
    copies.track(&in.run.registrar, {"precipitation"});
    for (int step = 1; step <= 3; ++step) {
        copies.restore();
        copies.keep();
        in.scaleP(1.1);
        copies.changedInPlace("precipitation");
        copies.keepRewritten();
        copies.holdForOutputs("precipitation");
        copies.holdForOutputs("throughfall0");  // not in the run: the first hold is dropped
        copies.holdForOutputs("precipitation");
        in.precipitation.data()[1][1] -= 0.2;  // what ran off
        EXPECT_NEAR(in.p(1, 1), 0.13, 1e-12) << "step " << step;
        copies.showHeld();
        EXPECT_DOUBLE_EQ(in.p(1, 1), 0.3 * 1.1) << "step " << step;
        copies.showHeld();  // nothing held any more
        EXPECT_DOUBLE_EQ(in.p(1, 1), 0.3 * 1.1) << "step " << step;
    }
    copies.restore();
    EXPECT_DOUBLE_EQ(in.p(1, 1), 0.3);
}

}  // namespace
