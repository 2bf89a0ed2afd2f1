// The irrigation arithmetic against hand values.
#include <gtest/gtest.h>

#include "landsurface/IrrigationKernels.h"

using namespace irrigation;

TEST(IrrigationKernels, TriggeredRulesStartWithTheDeficitAndKeepTheirRate) {
    struct Case {
        const char* what;
        bool triggered;
        double current, sb1, dt, expected;
    };
    // SBHIGH 0.35, root depth 0.5 m: the deficit is 0.15 * 0.5 m = 75 mm a day.
    const Case cases[] = {
        {"daily start", true, 0.0, 0.2, 1440, 75.0},
        {"daily, released", false, 75.0, 0.3, 1440, 0.0},
        {"hourly start", true, 0.0, 0.2, 60, 3.125},
        {"hourly, running and still triggered", true, 3.125, 0.1, 60, 3.125},
        {"hourly, released but below the upper content", false, 3.125, 0.3, 60, 3.125},
        {"hourly, upper content reached", false, 3.125, 0.35, 60, 0.0},
        {"hourly, never started", false, 0.0, 0.3, 60, 0.0},
        // The ratio rule fires on its own trigger, also with a root zone
        // above the upper content: nothing to fill, never a negative amount.
        {"daily start above the upper content", true, 0.0, 0.4, 1440, 0.0},
        {"hourly start above the upper content", true, 0.0, 0.36, 60, 0.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_DOUBLE_EQ(triggeredAmount(k.triggered, k.current, k.sb1, 0.35, 0.5, k.dt), k.expected);
    }
}

TEST(IrrigationKernels, SchedulesUseTheFirstEventOfTheDay) {
    const int month[] = {0, 6, 6, 7};
    const int day[] = {0, 15, 15, 1};
    const double amount[] = {0, 24.0, 48.0, 10.0};
    EXPECT_DOUBLE_EQ(scheduledAmount(3, month, day, amount, 6, 15, 60), 1.0);
    EXPECT_DOUBLE_EQ(scheduledAmount(3, month, day, amount, 7, 1, 1440), 10.0);
    EXPECT_DOUBLE_EQ(scheduledAmount(3, month, day, amount, 6, 16, 1440), 0.0);
    EXPECT_DOUBLE_EQ(scheduledAmount(0, month, day, amount, 6, 15, 1440), 0.0);
}

TEST(IrrigationKernels, SubbasinShares) {
    EXPECT_DOUBLE_EQ(subbasinDemand(48.0, 2.0), 24.0);
    EXPECT_DOUBLE_EQ(subbasinDemand(0.0, 0.0), 0.0);  // no cells: no demand, never NaN
    EXPECT_DOUBLE_EQ(reservoirTake(24.0, 10.0), 10.0);
    EXPECT_DOUBLE_EQ(reservoirTake(4.0, 10.0), 4.0);
    EXPECT_DOUBLE_EQ(reservoirTake(4.0, 0.0), 0.0);
    EXPECT_DOUBLE_EQ(riverRatio(48.0, 24.0, 10.0, 7.0), 0.5);
    EXPECT_DOUBLE_EQ(riverRatio(48.0, 24.0, 10.0, 70.0), 1.0);
    EXPECT_DOUBLE_EQ(riverRatio(48.0, 24.0, 0.0, 0.0), 0.0);
    EXPECT_DOUBLE_EQ(riverRatio(0.0, 0.0, 0.0, 0.0), 1.0);
    EXPECT_DOUBLE_EQ(riverRatio(48.0, 10.0 + 5e-9, 10.0, 0.0), 1.0);  // within 1e-8: supplied
    // Reservoir 5 of 10 mm and 2 mm of river water: 7 mm, 70 %.
    EXPECT_DOUBLE_EQ(shortageFactor(10.0, 5.0, 0.4), 0.7);
    // Fully supplied by the reservoir: kept whole.
    EXPECT_DOUBLE_EQ(shortageFactor(10.0, 10.0, 1.0), 1.0);
    EXPECT_DOUBLE_EQ(shortageFactor(24.0, 0.0, 0.25), 0.25);
    EXPECT_DOUBLE_EQ(shortageFactor(0.0, 0.0, 0.0), 1.0);
}

TEST(IrrigationKernels, RiverRecordLosesTheWithdrawal) {
    // 0.005 km² total, 40 %: 7 mm a day are 0.002 km² * 7 mm / 86400 s.
    double water = 0.0, q = 1.0;
    withdrawFromRiver(water, q, 0.003, 0.005, 0.4, 7.0, 1440);
    const double expectedQ = 1.0 - 0.002 * 1e6 * 7e-3 / 86400.0;
    EXPECT_NEAR(q, expectedQ, 1e-15);
    EXPECT_NEAR(water, expectedQ * 86400.0 / (0.003 * 1e6) * 1000.0, 1e-9);
    // More than the river holds: both clamp to 0.
    water = 5.0;
    q = 1e-6;
    withdrawFromRiver(water, q, 0.003, 0.005, 0.4, 7.0, 1440);
    EXPECT_EQ(q, 0.0);
    EXPECT_EQ(water, 0.0);
}
