// Start temperatures and the permafrost start profile by hand, and the
// day close of the degree days for hourly, half-hourly and daily steps.
#include <gtest/gtest.h>

#include <cmath>

#include "soil/SoilStartTemperature.h"

using namespace starttemp;

TEST(SoilStartTemperature, LinearProfileBetweenAirAndLowerBoundary) {
    // z(0) = 0, z(n) = -2 in four layers of 0.5 m: the layer between -0.5
    // and -1.0 has its centre 0.75 m down, f = 0.375.
    const double z[5] = {0.0, -0.5, -1.0, -1.5, -2.0};
    double T[5] = {99, 0, 0, 0, 0};
    soilStartProfile(4, z, -8.0, 4.0, T);
    EXPECT_DOUBLE_EQ(T[0], 4.0);
    EXPECT_DOUBLE_EQ(T[2], 0.625 * -8.0 + 0.375 * 4.0);
    EXPECT_DOUBLE_EQ(T[4], 0.125 * -8.0 + 0.875 * 4.0);
}

TEST(SoilStartTemperature, SnowLayersBetweenAirAndSoilNeverAboveZero) {
    const double nodata = -9999.0;
    // Levels 1..3, level 3 on the soil at 100 m; snow in levels 2 and 3.
    const double swe[4] = {0, 0, 10, 20};
    const double ds[4] = {0, 0.3, 0.2, 0.4};
    double Ts[4] = {1, 1, 1, 1};
    EXPECT_EQ(snowStartTemperatures(3, swe, ds, nullptr, -10.0, 2.0, nodata, Ts), 2);
    // D = 0.2 + 0.4 = 0.6; centres 0.1 and 0.4 m below the surface.
    EXPECT_NEAR(Ts[2], (1 - 0.1 / 0.6) * -10.0 + 0.1 / 0.6 * 2.0, 1e-12);
    EXPECT_NEAR(Ts[3], std::min(0.0, (1 - 0.4 / 0.6) * -10.0 + 0.4 / 0.6 * 2.0), 1e-12);
    EXPECT_EQ(Ts[0], nodata);
    EXPECT_EQ(Ts[1], nodata);
    const double none[4] = {0, 0, 0, 0};
    EXPECT_EQ(snowStartTemperatures(3, none, ds, nullptr, -10.0, 2.0, nodata, Ts), 4);
    for (double t : Ts) EXPECT_EQ(t, nodata);
    // A warm day leaves the pack at 0.
    snowStartTemperatures(3, swe, ds, nullptr, 5.0, 2.0, nodata, Ts);
    EXPECT_EQ(Ts[2], 0.0);
    // A level without a thickness of its own takes its nominal one: the
    // same profile as above.
    const double unset[4] = {0, 0.3, 0, 0.4};
    const double nominal[4] = {0, 0.1, 0.2, 0.1};
    EXPECT_EQ(snowStartTemperatures(3, swe, unset, nominal, -10.0, 2.0, nodata, Ts), 2);
    EXPECT_NEAR(Ts[2], (1 - 0.1 / 0.6) * -10.0 + 0.1 / 0.6 * 2.0, 1e-12);
    EXPECT_NEAR(Ts[3], std::min(0.0, (1 - 0.4 / 0.6) * -10.0 + 0.4 / 0.6 * 2.0), 1e-12);
}

TEST(SoilStartTemperature, DayCloseForHourlyHalfHourlyAndDailySteps) {
    struct Case {
        const char* what;
        int hour, minute;
        double shift;
        bool ends;
    } cases[] = {
        {"hourly, stamped 23:00, 60 min to the end", 23, 0, 60, true},
        {"hourly, stamped 22:00", 22, 0, 60, false},
        {"half-hourly, stamped 23:30, 30 min to the end", 23, 30, 30, true},
        {"half-hourly, stamped 23:00", 23, 0, 30, false},
        {"daily, stamped hour 24 without shift", 24, 0, 0, true},
        {"daily, stamped hour 0 with a day to the end", 0, 0, 1440, true},
        {"a stamp at the start of the day without shift", 0, 0, 0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(endsDay(c.hour, c.minute, c.shift), c.ends) << c.what;
    // Four steps of -2, -1, 1, 0: mean -0.5 adds 0.5 freezing degree days.
    double sum = -2 - 1 + 1 + 0, fdd = 0, tdd = 0;
    closeDay(sum, 4, fdd, tdd);
    EXPECT_DOUBLE_EQ(fdd, 0.5);
    EXPECT_EQ(tdd, 0.0);
    EXPECT_EQ(sum, 0.0);
    // A mean of exactly 0 counts as thawing (adding 0).
    sum = 0.0;
    closeDay(sum, 4, fdd, tdd);
    EXPECT_DOUBLE_EQ(fdd, 0.5);
}

namespace {

// Conductivity by hand, written out apart from the kernel.
double lambdaByHand(double theta, double ts, double dry, double wi) {
    const double F = theta + 1 - ts;
    return F * std::exp((1 - ts) / F * std::log(dry)) * std::exp(theta / F * std::log(wi)) + (ts - theta) * 0.0262;
}

}  // namespace

TEST(SoilStartTemperature, TtopProfileByHand) {
    // Six layers of 0.3 m: the thickness reaches 1 m in layer 4 (l = 4),
    // the conductivity layer is m = 4 / 3 = 1.
    const int n = 6;
    const double dz[7] = {0, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3};
    const double ts[7] = {0, 0.45, 0.45, 0.45, 0.40, 0.40, 0.40};
    const double th[7] = {0, 0.30, 0.30, 0.30, 0.35, 0.35, 0.35};
    const double dry[7] = {0, 0.58, 0.58, 0.58, 0.9, 0.9, 0.9};
    double z[7] = {100.0};
    for (int k = 1; k <= n; ++k) z[k] = z[k - 1] - dz[k];
    PermafrostLayers s{n, dz, ts, th, dry, z, 0.5562, 2.33};
    const double lf = lambdaByHand(0.30, 0.45, 0.58, 2.33);
    const double lt = lambdaByHand(0.30, 0.45, 0.58, 0.5562);
    const double qg = 0.06;

    // Cold: FDD 2000, TDD 300 over 2 years.
    double T[7] = {0};
    permafrostProfile(s, -6.0, 2000, 300, 0.9, 1.1, 2.0, qg, T);
    const double top = (lt * 1.1 * 300 - lf * 0.9 * 2000) / (365 * lf * 2.0);
    ASSERT_LT(top, 0.0);
    EXPECT_NEAR(T[4], top, 1e-12);
    double expected = top;
    for (int k = 5; k <= n; ++k) {
        expected += qg * 0.3 / lambdaByHand(0.35, 0.40, 0.9, expected > 0 ? 0.5562 : 2.33);
        EXPECT_NEAR(T[k], expected, 1e-12) << k;
    }
    // Above l: the straight line from (z(l), TTOP) to (z(0), Tann).
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(T[k], top + (-6.0 - top) * (z[k] - z[4]) / (z[0] - z[4]), 1e-12) << k;

    // Warm: TTOP >= 0 puts the mean air temperature in layer 1 and adds the
    // geothermal gradient of the thawed layers below.
    double W[7] = {0};
    W[0] = 42.0;
    permafrostProfile(s, 3.0, 100, 2000, 1.0, 1.0, 1.0, qg, W);
    EXPECT_EQ(W[0], 42.0);
    EXPECT_DOUBLE_EQ(W[1], 3.0);
    expected = 3.0;
    for (int k = 2; k <= n; ++k) {
        expected += qg * 0.3 / lambdaByHand(th[k], ts[k], dry[k], 0.5562);
        EXPECT_NEAR(W[k], expected, 1e-12) << k;
    }
    // TTOP exactly 0 counts as no permafrost: lt TDD = lf FDD.
    double Z[7] = {0};
    permafrostProfile(s, 1.5, lt, lf, 1.0, 1.0, 1.0, qg, Z);
    EXPECT_DOUBLE_EQ(Z[1], 1.5);
}

TEST(SoilStartTemperature, ShallowSoilUsesItsBottomLayer) {
    // Layers never reach 1 m: l = n = 3, m = 1; the permafrost branch sets
    // T(3) = TTOP and interpolates above.
    const double dz[4] = {0, 0.2, 0.2, 0.2};
    const double ts[4] = {0, 0.4, 0.4, 0.4};
    const double th[4] = {0, 0.2, 0.2, 0.2};
    const double dry[4] = {0, 0.58, 0.58, 0.58};
    const double z[4] = {0, -0.2, -0.4, -0.6};
    PermafrostLayers s{3, dz, ts, th, dry, z, 0.5562, 2.33};
    double T[4] = {0};
    permafrostProfile(s, -5.0, 3000, 100, 1.0, 1.0, 1.0, 0.06, T);
    const double lf = lambdaByHand(0.2, 0.4, 0.58, 2.33), lt = lambdaByHand(0.2, 0.4, 0.58, 0.5562);
    EXPECT_NEAR(T[3], (lt * 100 - lf * 3000) / (365 * lf), 1e-12);
    EXPECT_DOUBLE_EQ(T[0], -5.0);
}
