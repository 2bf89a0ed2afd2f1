// Water-flow kernels of the soil column on hand-worked cases: the flux
// limiter (overfill, head reversal, the search on the flux factor against a
// halving search), both balance variants on the same surplus and deficit
// cases, the damped content update, the depth average, and the iteration
// limits.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "soil/SoilWaterFlow.h"
#include "soil_test_column.h"

using namespace soilwater;

TEST(SoilWaterFlow, DarcyFluxIsPositiveUpwards) {
    struct {
        double K, hu, hl, du, dl, expected;
    } cases[] = {
        {1e-5, 1.0, 0.0, 0.2, 0.2, -5e-5},   // upper head higher: downwards
        {1e-5, 0.0, 1.0, 0.2, 0.2, 5e-5},    // lower head higher: upwards
        {1e-5, -0.5, -0.5, 0.1, 0.3, 0.0},   // equal heads
        {2e-6, 0.3, 0.1, 0.1, 0.3, -2e-6},   // centres 0.2 m apart
    };
    for (const auto& c : cases) EXPECT_NEAR(darcyFlux(c.K, c.hu, c.hl, c.du, c.dl), c.expected, 1e-18);
}

TEST(SoilWaterFlow, LimiterKeepsLayersFromOverfillingAndHeadsInOrder) {
    // Layers of 0.1 m, step 100 s: a flux of 1e-5 m/s moves 0.01 of content.
    LinearHydraulics hyd;
    WaterFlowSettings s;
    SoilColumn c(3, 0);
    struct Case {
        const char* what;
        double theta1, theta2, head1, head2, q1, expected;
    } cases[] = {
        {"equal heads: accepted as it is", 0.3, 0.3, -0.5, -0.5, 1e-6, 1e-6},
        {"upward inflow overfilling layer 1: cut to the share that fills it", 0.39, 0.39, -0.2, -0.2, 1e-4, 1e-5},
        {"layer 1 already full: no inflow", 0.4, 0.39, -0.2, -0.2, 1e-4, 0.0},
        {"zero flux between equal heads", 0.2, 0.35, -1.0, -1.0, 0.0, 0.0},
    };
    for (const Case& k : cases) {
        fillColumn(c, 0.1, 0.3);
        c.thetaStart[1] = k.theta1;
        c.thetaStart[2] = k.theta2;
        c.heads[1] = k.head1;
        c.heads[2] = k.head2;
        c.flux[1] = k.q1;
        EXPECT_NEAR(limitLayerFlux(c, hyd, s, 1, 100.0, c.interflowOut), k.expected, 1e-15) << k.what;
    }

    // A downward flux that would swap the heads is bisected until the
    // predicted heads meet: A = 0.3 + 1000 q (1 + 1e-4 from the scaled
    // lateral outflow), C = 0.3 - 1000 q, heads -0.05 - 10 (0.4 - A) and
    // -0.15 - 10 (0.4 - C) are equal at q = -0.1 / (2e4 + 1).
    fillColumn(c, 0.1, 0.3);
    c.heads[1] = -0.5;
    c.heads[2] = -0.6;
    c.flux[1] = -1e-3;
    c.interflowOut[1] = 1e-7;
    const double q = limitLayerFlux(c, hyd, s, 1, 100.0, c.interflowOut);
    EXPECT_NEAR(q, -0.1 / (2e4 + 1.0), 6e-8);
    EXPECT_LT(q, 0.0);
    // The lateral outflow is scaled by the same factor and written back.
    EXPECT_NEAR(c.interflowOut[1] / 1e-7, q / -1e-3, 1e-12);
}

namespace {

// Retention curve steep at the dry end and flat near saturation:
// psi = 0.5 * (Se^(-1/0.3) - 1) m, Se = (theta - 0.05) / 0.35 kept in
// [1e-3, 1]. Counts the suction look-ups (two per limiter evaluation).
struct CurvedHydraulics : LinearHydraulics {
    mutable int lookups = 0;
    double suction(int, double theta, double, double) const override {
        ++lookups;
        const double se = std::clamp((theta - tr) / (ts - tr), 1e-3, 1.0);
        return 0.5 * (std::pow(se, -1.0 / 0.3) - 1.0);
    }
};

struct CountingLinear : LinearHydraulics {
    mutable int lookups = 0;
    double suction(int k, double theta, double lo, double hi) const override {
        ++lookups;
        return LinearHydraulics::suction(k, theta, lo, hi);
    }
};

// The predicted heads of layers k, k+1 when the flux q(k) and lat(k) are
// scaled by f, written out from the column's balance: A, C are the contents
// the scaled flux would leave, G the liquid factors.
struct PredictedGap {
    const SoilColumn& c;
    const ColumnHydraulics& hyd;
    int k;
    double t, q1, lat0;
    double gap(double f) const {
        const double dzk = c.geodetic[k - 1] - c.geodetic[k];
        const double dzk1 = c.geodetic[k] - c.geodetic[k + 1];
        const double A = c.thetaStart[k] + (f * q1 - f * lat0 - c.flux[k - 1]) * t / dzk;
        const double C = c.thetaStart[k + 1] + (c.flux[k + 1] - c.interflowOut[k + 1] - f * q1) * t / dzk1;
        const double Gk = c.hasUnfrozen ? c.unfrozen[k] : 1.0;
        const double Gk1 = c.hasUnfrozen ? c.unfrozen[k + 1] : 1.0;
        const double hk = 0.5 * (c.geodetic[k - 1] + c.geodetic[k]) - hyd.suction(k, Gk * A, 0, 0);
        const double hk1 = 0.5 * (c.geodetic[k] + c.geodetic[k + 1]) - hyd.suction(k + 1, Gk1 * C, 0, 0);
        return hk1 - hk;
    }
    // The flux a halving search on f returns: the first midpoint whose
    // heads keep their order and lie within 1 mm, else the last midpoint.
    double bisection(double headK, double headK1, int& evaluations) const {
        double lo = 0.0, hi = 1.0, f = 1.0;
        evaluations = 0;
        for (int j = 1; j <= 51; ++j) {
            f = 0.5 * (lo + hi);
            ++evaluations;
            const double g = gap(f);
            const bool pass = (headK <= headK1 || g <= 0.001) && (headK >= headK1 || g >= -0.001);
            if (pass && std::fabs(g) <= 0.001) break;
            (pass ? lo : hi) = f;
        }
        return f * q1;
    }
};

}  // namespace

TEST(SoilWaterFlow, LimiterFindsTheBisectionRootInFewEvaluations) {
    // Layers of 0.1 m, step 100 s (a flux of 1e-5 m/s moves 0.01 of
    // content). Each case's flux reverses the two heads by more than 1 mm.
    struct Case {
        const char* what;
        bool curved;
        double theta1, theta2, q, qUp, qDown, lat1, liquid;
        // Evaluations of the predicted heads allowed, the one of the whole
        // flux included (linear heads: two more; curved: a handful); 0: no
        // f is accepted, the halving's last midpoint without searching.
        int maxEvaluations;
    } cases[] = {
        {"wet, downward flux", false, 0.3, 0.3, -1e-3, 0.0, 0.0, 1e-7, 1.0, 4},
        {"wet, upward flux", false, 0.3, 0.33, 1e-4, 0.0, 0.0, 0.0, 1.0, 4},
        {"dry, steep heads, downward", true, 0.12, 0.09, -5e-5, 0.0, 0.0, 0.0, 1.0, 12},
        {"dry, steep heads, upward into the dry layer", true, 0.08, 0.15, 6e-5, 0.0, 0.0, 0.0, 1.0, 12},
        {"wet, flat heads near saturation", true, 0.385, 0.38, -4e-4, 0.0, 0.0, 0.0, 1.0, 12},
        {"frozen: half of the water liquid", true, 0.3, 0.2, -2e-4, 0.0, 0.0, 0.0, 0.5, 12},
        {"inflow from above and outflow below", false, 0.3, 0.3, -8e-4, -1e-4, -2e-4, 0.0, 1.0, 4},
        {"lateral outflow above the upward flux", false, 0.3, 0.33, 1e-4, 0.0, 0.0, 1.2e-4, 1.0, 4},
        {"overfilling inflow cut first", false, 0.3, 0.395, 1e-3, 0.0, 0.0, 0.0, 1.0, 4},
        {"within the band already at zero flux", false, 0.3, 0.3, -2e-3, -0.99e-5, 0.0, 0.0, 1.0, 4},
        {"reversed even at zero flux", false, 0.3, 0.3, -1e-3, 0.0, 3e-4, 0.0, 1.0, 0},
    };
    WaterFlowSettings s;
    s.seEffectSoil = 1.0;
    SoilColumn c(3, 0);
    for (const Case& k : cases) {
        CurvedHydraulics curved;
        CountingLinear linear;
        const ColumnHydraulics& hyd = k.curved ? static_cast<const ColumnHydraulics&>(curved) : linear;
        fillColumn(c, 0.1, 0.3);
        c.thetaStart[1] = k.theta1;
        c.thetaStart[2] = k.theta2;
        c.flux[0] = k.qUp;
        c.flux[1] = k.q;
        c.flux[2] = k.qDown;
        c.interflowOut[1] = k.lat1;
        c.hasUnfrozen = k.liquid < 1.0;
        c.unfrozen[1] = c.unfrozen[2] = k.liquid;
        // Current heads from the start contents (centres -0.05 and -0.15).
        c.heads[1] = -0.05 - hyd.suction(1, k.liquid * k.theta1, 0, 0);
        c.heads[2] = -0.15 - hyd.suction(2, k.liquid * k.theta2, 0, 0);
        // The flux the search starts from (after the overfill cut).
        double q1 = k.q;
        const double A = k.theta1 + (k.q - k.lat1 - k.qUp) * 100.0 / 0.1;
        if (A > 0.4 && k.q > 0.0) {
            const double f = std::fabs((0.4 - k.theta1) * 0.1 / 100.0) / k.q;
            q1 = f < 1.0 ? k.q * f : 0.0;
        }
        const PredictedGap model{c, hyd, 1, 100.0, q1, k.lat1};
        const double sigma = c.heads[1] > c.heads[2] ? 1.0 : -1.0;
        ASSERT_GT(sigma * model.gap(1.0), 0.001) << k.what << ": not a reversing case";
        int halvings = 0;
        const double reference = model.bisection(c.heads[1], c.heads[2], halvings);

        curved.lookups = linear.lookups = 0;
        const double q = limitLayerFlux(c, hyd, s, 1, 100.0, c.interflowOut);
        const int evaluations = (k.curved ? curved.lookups : linear.lookups) / 2;
        // lat(k) scaled by the same factor as the flux.
        if (k.lat1 > 0.0) {
            EXPECT_NEAR(c.interflowOut[1] / k.lat1, q / q1, 1e-12) << k.what;
        }
        if (k.maxEvaluations == 0) {
            EXPECT_EQ(q, reference) << k.what;
            EXPECT_EQ(halvings, 51) << k.what;
            EXPECT_LE(evaluations, 2) << k.what;
            continue;
        }
        // The same stopping rule as the halving search: heads within 1 mm.
        const double g = model.gap(q / q1);
        EXPECT_LE(std::fabs(g), 0.001 + 1e-12) << k.what << ": gap " << g;
        EXPECT_LE(std::fabs(model.gap(reference / q1)), 0.001 + 1e-12) << k.what;
        EXPECT_LE(evaluations, k.maxEvaluations) << k.what << " (halving took " << halvings << ")";
        EXPECT_EQ(std::signbit(q), std::signbit(q1)) << k.what;
    }
}

namespace {

struct BalanceCase {
    const char* what;
    std::vector<double> theta0;  // layers 1..4
    std::vector<double> q;       // 0..4
    std::vector<double> lat;     // layers 1..4
    std::vector<double> qExpected;
    std::vector<double> latExpected;
};

}  // namespace

TEST(SoilWaterFlow, BothBalanceVariantsPushSurplusesUpAndCoverDeficits) {
    // Layers of 0.1 m, step 100 s: a rate of 1e-5 m/s is 0.01 of content.
    const BalanceCase cases[] = {
        {"infiltration into a saturated top layer goes back to the surface",
         {0.4, 0.3, 0.3, 0.3}, {-1e-5, 0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0}},
        {"a surplus from below lowers the upward inflow",
         {0.3, 0.4, 0.3, 0.3}, {0, 1e-5, 2e-5, 0, 0}, {0, 0, 0, 0}, {0, 1e-5, 1e-5, 0, 0}, {0, 0, 0, 0}},
        {"a deficit cuts the downward outflow",
         {0.3, 0.06, 0.3, 0.3}, {0, 0, -2e-5, 0, 0}, {0, 0, 0, 0}, {0, 0, -1e-5, 0, 0}, {0, 0, 0, 0}},
        {"a deficit between two inflows is taken from the interflow",
         {0.3, 0.06, 0.3, 0.3}, {0, -1e-5, 1e-5, 0, 0}, {0, 4e-5, 0, 0}, {0, -1e-5, 1e-5, 0, 0}, {0, 3e-5, 0, 0}},
        {"a deficit lowers the upward outflow",
         {0.3, 0.06, 0.3, 0.3}, {0, 3e-5, 1e-5, 0, 0}, {0, 0, 0, 0}, {0, 2e-5, 1e-5, 0, 0}, {0, 0, 0, 0}},
        {"a column in balance is left alone",
         {0.3, 0.2, 0.1, 0.3}, {-1e-6, -1e-6, -1e-6, 0, 0}, {0, 0, 0, 0}, {-1e-6, -1e-6, -1e-6, 0, 0}, {0, 0, 0, 0}},
    };
    WaterFlowSettings s;
    WaterFlowCell cell;
    cell.groundwaterLayer = 4;
    for (const BalanceCase& bc : cases) {
        SoilColumn plain(4, 0), copied(4, 0);
        for (SoilColumn* c : {&plain, &copied}) {
            fillColumn(*c, 0.1, 0.3);
            for (int k = 1; k <= 4; ++k) {
                c->thetaStart[k] = bc.theta0[k - 1];
                c->interflowOut[k] = bc.lat[k - 1];
            }
            for (int k = 0; k <= 4; ++k) c->flux[k] = bc.q[k];
        }
        double in1 = 0, out1 = 0, in2 = 0, out2 = 0;
        balanceLayers(plain, s, cell, 10, 1, in1, out1, 100.0);
        balanceLayersCopied(copied, s, cell, 10, 1, in2, out2, 100.0);
        for (int k = 0; k <= 4; ++k) {
            EXPECT_NEAR(plain.flux[k], bc.qExpected[k], 1e-15) << bc.what << " q(" << k << ")";
            EXPECT_EQ(plain.flux[k], copied.flux[k]) << bc.what;
            EXPECT_EQ(plain.thetaNew[k], copied.thetaNew[k]) << bc.what;
            EXPECT_EQ(plain.interflowOut[k], copied.interflowOut[k]) << bc.what;
        }
        for (int k = 1; k <= 4; ++k) {
            EXPECT_NEAR(plain.interflowOut[k], bc.latExpected[k - 1], 1e-15) << bc.what << " lat(" << k << ")";
            // Whatever was moved, every layer ends within its bounds.
            const double end = plain.thetaStart[k] + (plain.flux[k] - plain.flux[k - 1] - plain.interflowOut[k]) * 1000.0;
            EXPECT_LE(end, 0.4 + 1e-12) << bc.what << " layer " << k;
            EXPECT_GE(end, 0.05 - 1e-12) << bc.what << " layer " << k;
        }
    }
}

TEST(SoilWaterFlow, UpdateDampsTheIterateAndClipsContents) {
    WaterFlowCell cell;
    cell.groundwaterLayer = 2;
    SoilColumn c(2, 0);
    fillColumn(c, 0.1, 0.3);
    c.flux[0] = -1e-5;  // 0.01 into layer 1 in 100 s
    int damping = 0;
    // Passes 1-3: the mean of the new content and the content before.
    EXPECT_NEAR(updateWaterContents(c, cell, 1, 1, damping, 100.0), 0.01, 1e-14);
    EXPECT_NEAR(c.theta[1], 0.31, 1e-14);
    EXPECT_NEAR(c.thetaIter[1], 0.305, 1e-14);
    c.flux[0] = -2e-5;
    EXPECT_NEAR(updateWaterContents(c, cell, 2, 1, damping, 100.0), 0.01, 1e-14);
    EXPECT_NEAR(c.thetaIter[1], 0.315, 1e-14);
    // From pass 4 on a running mean of the damped iterate, weight pass - 3.
    c.flux[0] = -3e-5;
    updateWaterContents(c, cell, 5, 1, damping, 100.0);
    EXPECT_EQ(damping, 2);
    EXPECT_NEAR(c.theta[1], 0.33, 1e-14);
    EXPECT_NEAR(c.thetaIter[1], (2 * 0.315 + 0.33) / 3, 1e-14);
    // Clipped to [0, 1].
    c.flux[0] = -1.0;
    updateWaterContents(c, cell, 1, 1, damping, 100.0);
    EXPECT_EQ(c.theta[1], 1.0);
    c.flux[0] = 1.0;
    updateWaterContents(c, cell, 1, 1, damping, 100.0);
    EXPECT_EQ(c.theta[1], 0.0);
}

// The fluxes of a pass are taken at the damped iterate: a pass whose contents
// come back unchanged while that iterate still moves has not converged. Layer
// 1 of a saturated column drains to 0.31 in pass 1 (iterate 0.355), the
// balance fills it again to 0.4 in pass 2 (fluxes still from 0.355, iterate
// 0.355) and pass 3 (iterate 0.4): pass 3 reports the iterate's move. From
// pass 4 on (running mean) only the contents' change counts.
TEST(SoilWaterFlow, UpdateReportsAnIterateStillMoving) {
    WaterFlowCell cell;
    cell.groundwaterLayer = 2;
    SoilColumn c(2, 0);
    fillColumn(c, 0.1, 0.4);
    int damping = 0;
    struct {
        int pass;
        double flux0;  // into layer 1 (m/s, upwards positive), 100 s
        double theta, iterate, change;
    } passes[] = {
        {1, 9e-5, 0.31, 0.355, 0.09},
        {2, 0.0, 0.4, 0.355, 0.09},
        {3, 0.0, 0.4, 0.4, 0.045},
        {4, 0.0, 0.4, 0.4, 0.0},
    };
    for (const auto& p : passes) {
        c.flux[0] = p.flux0;
        const double change = updateWaterContents(c, cell, p.pass, 1, damping, 100.0);
        EXPECT_NEAR(c.theta[1], p.theta, 1e-14) << "pass " << p.pass;
        EXPECT_NEAR(c.thetaIter[1], p.iterate, 1e-14) << "pass " << p.pass;
        EXPECT_NEAR(change, p.change, 1e-14) << "pass " << p.pass;
    }
}

TEST(SoilWaterFlow, AverageToDepth) {
    const double dz[] = {0, 0.1, 0.2, 0.3};
    const double theta[] = {0, 0.2, 0.3, 0.4};
    const double sat[] = {0, 0.4, 0.4, 0.5};
    struct {
        double depth;
        int mode;
        double expected;
    } cases[] = {
        {0.0, 1, NODATA},                                           // no depth
        {-1.0, 0, NODATA},
        {1e-9, 1, 1.0},                                             // thinner than 1e-8
        {0.2, 1, 0.1 * 0.2 + 0.1 * 0.3},                            // part of layer 2
        {9999, 1, 0.02 + 0.06 + (0.3 - 1e-8) * 0.4},                // whole column
        {5.0, 1, 0.02 + 0.06 + (0.3 - 1e-8) * 0.4},                 // beyond the column
        {0.2, 0, 0.5 * 0.2 / 0.4 + 0.5 * 0.3 / 0.4},                // mean relative saturation
    };
    for (const auto& c : cases)
        EXPECT_NEAR(averageToDepth(sat, dz, theta, 3, c.depth, c.mode), c.expected, 1e-12) << c.depth << " " << c.mode;
}

TEST(SoilWaterFlow, IterationStopsAtTheLimitAndConservesWater) {
    // Infiltration into a dry column: with one pass allowed every step makes
    // exactly one pass; with the default limit it converges. Either way the
    // water taken at the surface is in the column.
    LinearHydraulics hyd;
    for (double limit : {1.0, 100.0}) {
        WaterFlowSettings s;
        s.maxIterations = limit;
        WaterFlowCell cell;
        SoilColumn c(10, 0);
        fillColumn(c, 0.1, 0.15);
        cell.groundwaterLayer = 10;
        cell.tableElevation = c.geodetic[10];
        double before = 0, taken = 0;
        for (int k = 1; k <= 10; ++k) before += c.theta[k] * 0.1;
        for (int step = 0; step < 20; ++step) {
            const IterationResult r = iterateWaterStep(c, hyd, s, cell, 1, 2e-6, 600.0);
            if (limit == 1.0) EXPECT_EQ(r.passes, 1);
            else EXPECT_LE(r.error, 5 * s.maxError);
            taken += -c.flux[0] * 600.0;
        }
        double after = 0;
        for (int k = 1; k <= 10; ++k) after += c.theta[k] * 0.1;
        EXPECT_NEAR(taken, 20 * 600 * 2e-6, 1e-12);
        EXPECT_NEAR(after - before, taken, 1e-12) << limit;
    }
}

TEST(SoilWaterFlow, FrozenGroundLimitsInfiltrationKeepingItsDirection) {
    LinearHydraulics hyd;
    WaterFlowSettings s;
    WaterFlowCell cell;
    cell.groundwaterLayer = 5;
    cell.thawDepth = 0.05;  // above the bottom of layer 1
    cell.reducedConductivity = 1e-9;
    SoilColumn c(5, 0);
    fillColumn(c, 0.1, 0.2);
    double rate = 1e-6;
    computeFluxes(c, hyd, s, cell, 1, rate, 100.0);
    EXPECT_EQ(rate, 1e-9);
    EXPECT_EQ(c.flux[0], -1e-9);
    for (int k = 1; k <= 5; ++k) EXPECT_EQ(c.saturatedK[k], 1e-9);
}

TEST(SoilWaterFlow, NoLateralOutflowAtHighSuction) {
    // A layer above a less conductive one drains sideways, except when its
    // lower boundary lies 3.45 m or more above its head.
    // Conductivity and drainable water do not vanish when dry here, so
    // only the suction rule can stop the outflow.
    struct HeterogeneousKs : LinearHydraulics {
        double saturatedConductivity(int k) const override { return k == 1 ? 1e-4 : 1e-6; }
        double relativeConductivity(int, double, double, double, double) const override { return 1.0; }
        double thetaFromSuction(int, double, double, double) const override { return 0.0; }
    } hyd;
    WaterFlowSettings s;
    WaterFlowCell cell;
    cell.groundwaterLayer = 5;
    cell.drainageDensity = 0.01;
    cell.tanBeta = 0.5;
    SoilColumn c(5, 0);
    for (double theta : {0.3, 0.04}) {
        fillColumn(c, 0.1, theta);
        double rate = 0.0;
        computeHeads(c, hyd, s, cell, 0, 1);
        computeFluxes(c, hyd, s, cell, 1, rate, 100.0);
        if (theta == 0.3) {
            // r * Ks * D * dz * tan(beta) at most, the limiter may scale it.
            EXPECT_GT(c.interflowOut[1], 0.0);
            EXPECT_LE(c.interflowOut[1], 1e-4 * 0.01 * 0.1 * 0.5 * (1 + 1e-12));
        } else {
            EXPECT_EQ(c.interflowOut[1], 0.0);
        }
    }
}

TEST(SoilWaterFlow, InterfaceConductivityAroundTheLevelLayer) {
    // Saturated layers 1-2 (r = 1) over dry layers 3-5 (r = 0.1), 0.2 m
    // each; the conductivity between layers 2 and 3 read back from the flux
    // of a step too short for the limiter to act. Water entering the level
    // layer from above is not held back by the level layer's dryness (the
    // baseflow keeps it near field capacity): down to and into the level
    // layer the larger conductivity, out of it the harmonic mean, below it
    // Ks.
    LinearHydraulics hyd;
    WaterFlowSettings s;
    const double ks = hyd.ks, harmonic = 2.0 * ks * 0.1 * ks / (ks + 0.1 * ks);
    struct {
        int level;
        double K;
        const char* what;
    } cases[] = {
        {4, ks, "above the level layer"},
        {3, ks, "into the level layer"},
        {2, harmonic, "out of the level layer"},
        {1, ks, "below the level layer"},
    };
    for (const auto& k : cases) {
        SoilColumn c(5, 0);
        fillColumn(c, 0.2, 0.085);
        for (int l = 1; l <= 2; ++l) c.theta[l] = c.thetaStart[l] = c.thetaIter[l] = 0.4;
        for (int l = 1; l <= 5; ++l) c.heads[l] = 0.5 * (c.geodetic[l - 1] + c.geodetic[l]) - 10.0 * (0.4 - c.theta[l]);
        WaterFlowCell cell;
        cell.groundwaterLayer = k.level;
        double rate = 0.0;
        computeFluxes(c, hyd, s, cell, 2, rate, 1e-3);
        const double gradient = (c.heads[2] - c.heads[3]) / 0.2;
        EXPECT_NEAR(-c.flux[2] / gradient, k.K, 1e-12 * ks) << k.what;
    }
}

TEST(SoilWaterFlow, HeadsAboveAndBelowTheGroundwaterLayer) {
    // Five layers of 0.2 m at suction 1 m; groundwater layer 3.
    LinearHydraulics hyd;
    WaterFlowSettings s;
    WaterFlowCell cell;
    cell.groundwaterLayer = 3;
    SoilColumn c(5, 0);
    struct {
        double table;
        double expected[6];
    } cases[] = {
        // Table inside layer 3: its head, and below it where it lies above
        // the layer centres.
        {-0.5, {0, -1.1, -1.3, -0.5, -0.5, -0.5}},
        // Table above layer 3: layer 3 takes its own head, and so do the
        // layers below whose centres lie above it.
        {-0.3, {0, -1.1, -1.3, -1.5, -1.7, -1.9}},
    };
    for (const auto& k : cases) {
        fillColumn(c, 0.2, 0.3);
        cell.tableElevation = k.table;
        computeHeads(c, hyd, s, cell, 0, 1);
        for (int l = 1; l <= 5; ++l) EXPECT_NEAR(c.heads[l], k.expected[l], 1e-12) << k.table << " " << l;
    }
    // After pass 0 the start suction stays: the mean of it and the iterate's.
    fillColumn(c, 0.2, 0.3);
    cell.tableElevation = -0.5;
    computeHeads(c, hyd, s, cell, 0, 1);
    c.thetaIter[1] = 0.2;  // suction 2 m
    computeHeads(c, hyd, s, cell, 1, 1);
    EXPECT_NEAR(c.heads[1], -0.1 - 1.5, 1e-12);
}

TEST(SoilWaterFlow, ColumnWithASnowLayerConservesWater) {
    // One snow layer (k = 0) on five soil layers: water entering at the top
    // of the snow ends in the column; no flux rises from the soil into the
    // snow.
    LinearHydraulics hyd;
    WaterFlowSettings s;
    s.layeredSnow = true;
    WaterFlowCell cell;
    cell.top = -1;
    cell.groundwaterLayer = 5;
    SoilColumn c(5, 2);
    fillColumn(c, 0.1, 0.2);
    cell.tableElevation = c.geodetic[5];
    c.thickness[0] = 0.1;
    c.geodetic[-1] = c.geodetic[0] + 0.1;
    c.thetaSat[0] = 0.4;
    c.thetaRes[0] = 0.05;
    c.theta[0] = 0.25;
    auto water = [&] {
        double w = 0;
        for (int k = 0; k <= 5; ++k) w += c.theta[k] * c.thickness[k];
        return w;
    };
    const double before = water();
    double taken = 0;
    for (int step = 0; step < 10; ++step) {
        iterateWaterStep(c, hyd, s, cell, 1, 1e-6, 600.0);
        taken += -c.flux[-1] * 600.0;
        EXPECT_LE(c.flux[0], 0.0);
    }
    EXPECT_NEAR(taken, 10 * 600 * 1e-6, 1e-12);
    EXPECT_NEAR(water() - before, taken, 1e-12);
}

// A river whose exchange reaches fewer layers after the first pass of a step
// (the drainable content and the room of the layers change with the
// iterate): the layers the first pass reached keep exchanging water with
// their neighbours, and what the column gains or loses is what the step
// books through the surface, sideways and through the river bed.
struct RiverReach {
    int first, last, later;  // layers first..last on every period-th call, first..later else
    int period;
    double rate;             // m/s per layer: > 0 out of the column, < 0 into it
};

struct ShrinkingRiver : RiverExchangeHook {
    explicit ShrinkingRiver(const RiverReach& r) : reach(r) {}
    RiverReach reach;
    int calls = 0;
    void exchange(SoilColumn& c, double& in, double& out) override {
        const RiverReach& r = reach;
        const int deepest = calls++ % r.period == 0 ? r.last : r.later;
        for (int k = 0; k <= c.N; ++k) c.riverIn[k] = c.riverOut[k] = 0.0;
        for (int k = r.first; k <= deepest; ++k) (r.rate > 0.0 ? c.riverOut : c.riverIn)[k] = std::fabs(r.rate);
        (r.rate > 0.0 ? out : in) = std::fabs(r.rate) * (deepest - r.first + 1);
    }
};

TEST(SoilWaterFlow, ARiverExchangeThatShrinksWithinTheStepConservesWater) {
    struct Case {
        const char* what;
        RiverReach river;
        double infiltration;
        int passes;  // at most per solution, none converging (0: the default limit and tolerance)
        int calls;   // passes of the whole step (0: not checked)
    } cases[] = {
        {"exfiltration from 3..8, then from 3 only", {3, 8, 3, 1000, 1e-7}, 0.0, 0, 0},
        {"exfiltration from 3..9, then none", {3, 9, 2, 1000, 2e-7}, 1e-6, 0, 0},
        {"re-infiltration into 3..8, then into 3..4", {3, 8, 4, 1000, -1e-7}, 0.0, 0, 0},
        // A ponding input: the step is solved again from its start, as a
        // whole and in 2, 4 and 8 parts of 3 passes each (3 + 3 + 6 + 12 +
        // 24 passes), each part from the fluxes of the one before. The river
        // reaches deep in the first part of 8 only (pass 24).
        {"exfiltration under a ponding input, solved in parts", {3, 8, 3, 24, 1e-7}, 1e-3, 3, 48},
    };
    LinearHydraulics hyd;
    for (const Case& k : cases) {
        WaterFlowSettings s;
        s.groundwaterActive = true;
        s.surfaceWaterInteraction = 2;
        if (k.passes > 0) {
            s.maxIterations = k.passes;
            s.maxError = -1.0;  // never converged
        }
        WaterFlowCell cell;
        SoilColumn c(10, 0);
        fillColumn(c, 0.1, 0.3);
        cell.groundwaterLayer = 3;
        cell.tableElevation = -0.25;
        ShrinkingRiver river(k.river);
        auto water = [&] {
            double w = 0;
            for (int j = 1; j <= 10; ++j) w += c.theta[j] * 0.1;
            return w;
        };
        const double before = water();
        const double t = 600.0;
        const IterationResult r = iterateWaterStep(c, hyd, s, cell, 1, k.infiltration, t, &river);
        EXPECT_EQ(r.endOfStepConductivity, k.calls > 0) << k.what;
        double out = 0, in = 0, lateral = 0;
        for (int j = 1; j <= 10; ++j) {
            out += c.riverOut[j];
            in += c.riverIn[j];
            lateral += c.interflowOut[j];
        }
        EXPECT_GT(river.calls, 1) << k.what;
        if (k.calls > 0) {
            EXPECT_EQ(river.calls, k.calls) << k.what;
        }
        EXPECT_NEAR(out, r.riverOutTotal, 1e-15) << k.what;
        EXPECT_NEAR(in, r.riverInTotal, 1e-15) << k.what;
        EXPECT_NEAR(water() - before, (-c.flux[0] - lateral - r.riverOutTotal + r.riverInTotal) * t, 1e-12) << k.what;
    }
}
