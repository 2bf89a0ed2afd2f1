// Glacier melt of one cell and the linear storage of glacier runoff,
// checked against hand values and the analytic linear reservoir.
#include <gtest/gtest.h>

#include <cmath>

#include "snow/GlacierMelt.h"
#include "snow/LinearStorage.h"

namespace {

using glaciermelt::IceFirnInput;
using glaciermelt::meltIceAndFirn;

IceFirnInput daily(int method, double value, double firnSum = 0.0) {
    IceFirnInput in;
    in.glacierMethod = method;
    in.T = 5.0;
    in.T0 = 0.0;
    in.stepsPerDay = 1.0;
    in.ddfIce = 8.0;
    in.ddfFirn = 6.0;
    in.mf = 2.0;
    in.radiation = 100.0;
    in.aIce = 0.01;
    in.aSnow = 0.005;
    in.glacierValue = value;
    in.firnSum = firnSum;
    return in;
}

TEST(GlacierMelt, IceOrFirnByMethodAndCellValue) {
    struct Case {
        const char* what;
        IceFirnInput in;
        double ice, firn;
    };
    const Case cases[] = {
        {"static ice, degree-day", daily(1, 1.0), 40.0, 0.0},
        {"static firn, degree-day", daily(1, 2.0), 0.0, 30.0},
        {"static other value melts neither", daily(1, 3.0), 0.0, 0.0},
        // (I a + MF/n)(T - T0): ice (1 + 2) * 5, firn (0.5 + 2) * 5
        {"static ice, radiation", daily(2, 1.0), 15.0, 0.0},
        {"static firn, radiation", daily(2, 2.0), 0.0, 12.5},
        {"dynamic without firn melts ice", daily(11, 0.4, 0.0), 40.0, 0.0},
        {"dynamic with firn melts firn", daily(11, 0.4, 10.0), 0.0, 30.0},
        {"dynamic radiation, firn", daily(12, 0.4, 10.0), 0.0, 12.5},
        {"dynamic radiation, ice", daily(13, 1.0, 0.0), 15.0, 0.0},
    };
    for (const Case& k : cases) {
        const glaciermelt::IceFirnMelt m = meltIceAndFirn(k.in);
        EXPECT_DOUBLE_EQ(m.ice, k.ice) << k.what;
        EXPECT_DOUBLE_EQ(m.firn, k.firn) << k.what;
    }
}

TEST(GlacierMelt, SnowCoverColdAndSnowMeltHoldIceBack) {
    IceFirnInput covered = daily(1, 1.0);
    covered.glacierSnowSolid = 0.1;
    EXPECT_EQ(meltIceAndFirn(covered).ice, 0.0);
    IceFirnInput cold = daily(1, 1.0);
    cold.T = 0.0;
    EXPECT_EQ(meltIceAndFirn(cold).ice, 0.0);
    // The step's snow melt on the glacier is taken off the potential.
    IceFirnInput afterSnow = daily(1, 1.0);
    afterSnow.snowMelt = 15.0;
    EXPECT_DOUBLE_EQ(meltIceAndFirn(afterSnow).ice, 25.0);
    afterSnow.snowMelt = 50.0;
    EXPECT_EQ(meltIceAndFirn(afterSnow).ice, 0.0);
    // Debris scales ice melt only.
    IceFirnInput debris = daily(1, 1.0);
    debris.debris = 0.5;
    debris.debrisScaling = 0.8;
    EXPECT_DOUBLE_EQ(meltIceAndFirn(debris).ice, 16.0);
    debris.glacierValue = 2.0;
    EXPECT_DOUBLE_EQ(meltIceAndFirn(debris).firn, 30.0);
}

TEST(GlacierMelt, SnowPotentialAndRetentionOnTheGlacier) {
    // Hourly step: n = 24.
    EXPECT_DOUBLE_EQ(glaciermelt::snowMeltPotential(1, 3.0, 1.0, 24.0, 4.8, 0.0, 0.0, 0.0, 10.0), 0.4);
    EXPECT_DOUBLE_EQ(glaciermelt::snowMeltPotential(2, 3.0, 1.0, 24.0, 4.8, 2.4, 50.0, 0.002, 10.0), 0.4);
    EXPECT_EQ(glaciermelt::snowMeltPotential(1, 3.0, 1.0, 24.0, 4.8, 0.0, 0.0, 0.0, 0.0), 0.0);
    EXPECT_EQ(glaciermelt::snowMeltPotential(1, 1.0, 1.0, 24.0, 4.8, 0.0, 0.0, 0.0, 10.0), 0.0);

    double solid = 10.0, liquid = 0.5;
    // 3 mm melt: liquid 3.5 over a capacity of 7 * 0.1.
    EXPECT_DOUBLE_EQ(glaciermelt::meltGlacierSnow(solid, liquid, 3.0, 0.1), 2.8);
    EXPECT_DOUBLE_EQ(solid, 7.0);
    EXPECT_DOUBLE_EQ(liquid, 0.7);
    // More melt than snow releases all of it.
    EXPECT_DOUBLE_EQ(glaciermelt::meltGlacierSnow(solid, liquid, 100.0, 0.1), 7.7);
    EXPECT_EQ(solid, 0.0);
    EXPECT_EQ(liquid, 0.0);
}

TEST(GlacierMelt, SnowShareAcrossTheTransitionZone) {
    EXPECT_EQ(glaciermelt::snowShare(-1.0, 1.0, 2.0), 1.0);
    EXPECT_EQ(glaciermelt::snowShare(3.5, 1.0, 2.0), 0.0);
    EXPECT_DOUBLE_EQ(glaciermelt::snowShare(1.0, 1.0, 2.0), 0.5);
    EXPECT_EQ(glaciermelt::snowShare(1.0, 1.0, 0.0), 1.0);
}

// Constant inflow r into a linear reservoir dQ/dt = (r - Q) / k:
// Q(t) = r + (Q0 - r) exp(-t / k).
TEST(LinearStorage, FollowsTheAnalyticReservoir) {
    const double k = 240.0, h = 24.0, G = 0.25, meltMean = 2.0, Q0 = 3.0;
    const double r = meltMean / G;
    double Q = Q0;
    for (int step = 1; step <= 60; ++step) {
        Q = linearstorage::outflow(Q, meltMean, G, k, h);
        EXPECT_NEAR(Q, r + (Q0 - r) * std::exp(-step * h / k), 1e-12) << "step " << step;
    }
    // Without inflow it drains; without glacierized share it is empty.
    EXPECT_NEAR(linearstorage::outflow(5.0, 0.0, G, k, h), 5.0 * std::exp(-0.1), 1e-12);
    EXPECT_EQ(linearstorage::outflow(5.0, 2.0, 0.0, k, h), 0.0);
}

}  // namespace
