// Cell kernels of the groundwater model from case tables: the interface
// rules of the transmissivity, leakage, the point update against its own
// discrete balance, the relaxation factor, the tridiagonal solve against a
// dense elimination, the small bookkeeping rules and the test that tells a
// runaway solve from valid heads.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "soil/GroundwaterKernels.h"

TEST(GroundwaterKernels, CellTransmissivityConfinedUnconfinedAndDry) {
    struct Case {
        double head, top, reduced, grid, k;
        bool inclusive;
        double expected;
        const char* why;
    } cases[] = {
        {90.0, 100.0, 20.0, 20.0, 1e-4, true, 10.0 * 1e-4, "unconfined: wetted thickness"},
        {105.0, 100.0, 20.0, 20.0, 1e-4, false, 20.0 * 1e-4, "confined: grid thickness"},
        {100.01, 100.0, 20.0, 20.0, 1e-4, true, 20.01 * 1e-4, "at top + 0.01, x: unconfined"},
        {100.01, 100.0, 20.0, 20.0, 1e-4, false, 20.0 * 1e-4, "at top + 0.01, y: confined"},
        {105.0, 100.0, 5.0, 20.0, 1e-4, false, 20.0 * 1e-4, "confined ignores the frozen reduction"},
        {99.0, 100.0, 0.0, 20.0, 1e-4, true, -1.0 * 1e-4, "frozen through: negative, dry"},
        {70.0, 100.0, 20.0, 20.0, 1e-4, true, -10.0 * 1e-4, "below the base: dry"},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(gwk::cellTransmissivity(c.head, c.top, c.reduced, c.grid, c.k, c.inclusive), c.expected, 1e-15)
            << c.why;
}

TEST(GroundwaterKernels, InterfaceTransmissivityRules) {
    auto side = [](double value, double head, double k = 1e-4, double glacier = 0.0, bool usable = true) {
        gwk::InterfaceSide s;
        s.value = value;
        s.head = head;
        s.conductivity = k;
        s.glacier = glacier;
        s.usable = usable;
        return s;
    };
    struct Case {
        gwk::InterfaceSide cell, neighbour;
        double expected;
        const char* why;
    } cases[] = {
        {side(1e-3, 10), side(3e-3, 12), 2 * 1e-3 * 3e-3 / 4e-3, "two wet sides: harmonic mean"},
        {side(-1e-4, 10), side(2e-3, 12), 2e-3, "dry cell below a higher wet neighbour"},
        {side(-1e-4, 12), side(2e-3, 10), 0.0, "dry cell above the wet neighbour"},
        {side(-1e-4, 10, 0.0), side(2e-3, 12), 0.0, "dry cell without conductivity"},
        {side(0.0, 10, 1e-4, 0.3), side(2e-3, 12), 0.0, "dry cell with a glacier share"},
        {side(2e-3, 12), side(-1e-4, 10), 2e-3, "wet cell above a dry neighbour"},
        {side(2e-3, 12), side(-1e-4, 10, 1e-4, 0.0, false), 0.0, "dry neighbour without data"},
        {side(2e-3, 12), side(0.0, 10, 1e-4, 0.5), 0.0, "neighbour with a glacier share"},
        {side(2e-3, 12), side(-1e-4, 10, 0.0), 0.0, "dry neighbour without conductivity"},
        {side(-1e-4, 10), side(-2e-4, 12), 0.0, "two dry sides"},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(gwk::interfaceTransmissivity(c.cell, c.neighbour), c.expected) << c.why;
}

TEST(GroundwaterKernels, LeakageBetweenLayers) {
    const double k = 1e-6;
    struct Case {
        double upper, lower, lowerTop, expected;
        const char* why;
    } cases[] = {
        {10, 12, 11, 1.0 * k, "upwards, difference 2 clipped to 1"},
        {10, 10.5, 11, 0.5 * k, "upwards, unclipped"},
        {12, 10, 11, -1.0 * k, "downwards into an unconfined lower layer: min(t - hu, 0)"},
        {12, 10, 13, 0.0, "upper head below the lower top: no drainage"},
        {12, 11.5, 11, -0.5 * k, "lower layer confined: head difference"},
        {14, 11.2, 11, -1.0 * k, "confined, clipped to -1"},
    };
    for (const Case& c : cases) EXPECT_NEAR(gwk::leakage(c.upper, c.lower, c.lowerTop, k), c.expected, 1e-18) << c.why;
}

TEST(GroundwaterKernels, PointHeadSolvesItsDiscreteBalance) {
    for (double alpha : {0.0, 0.5, 1.0}) {
        gwk::PointStencil s;
        s.hN = 101.0, s.hE = 99.5, s.hS = 100.2, s.hW = 100.8;
        s.cN = 1e-3, s.cE = 2e-3, s.cS = 0.5e-3, s.cW = 0.0;
        s.startHead = 100.0, s.area = 1e4, s.storage = 1e-3, s.dt = 3600, s.alpha = alpha, s.source = 2e-8;
        const double h1 = gwk::pointHead(s);
        const double ha = (1 - alpha) * s.startHead + alpha * h1;
        const double lateral = s.cN * (s.hN - ha) + s.cE * (s.hE - ha) + s.cS * (s.hS - ha) + s.cW * (s.hW - ha);
        EXPECT_NEAR(s.area * s.storage * (h1 - s.startHead) / s.dt, lateral + s.area * s.source, 1e-15) << alpha;
    }
    // Explicit: only start heads on the cell side; a hand value.
    gwk::PointStencil s;
    s.hE = 101.0, s.cE = 1e-3, s.startHead = 100.0, s.area = 100.0, s.storage = 0.1, s.dt = 10.0, s.alpha = 0.0;
    EXPECT_DOUBLE_EQ(gwk::pointHead(s), 100.0 + 1e-3 * 1.0 * 10.0 / (100.0 * 0.1));
}

// A lower layer stores with layer 1's drainable pores below its top and
// with its own coefficient above: a head that crosses the top must store the
// water of both parts, in the solve, in the inverse and in the balance.
TEST(GroundwaterKernels, StorageAcrossTheLayerTop) {
    const gwk::LayerStorage st{100.0, 0.05, 1e-3};
    struct Case {
        double h0, h, stored;
        const char* why;
    } cases[] = {
        {98.0, 99.0, 0.05, "below the top: drainable pores"},
        {101.0, 103.0, 2e-3, "above the top: elastic"},
        {99.0, 102.0, 0.05 + 2e-3, "rises across the top"},
        {102.0, 99.0, -(2e-3 + 0.05), "falls across the top"},
        {100.0, 99.0, -0.05, "from the top down"},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(gwk::storageChange(st, c.h0, c.h), c.stored, 1e-15) << c.why;
        EXPECT_NEAR(gwk::headAfterStorageChange(st, c.h0, c.stored), c.h, 1e-9) << c.why;
    }
    // A source that lifts the head across the top: the new head stores
    // exactly the water the stencil gives it (linear storage would put it
    // 0.1 m above the start, far below the elastic head).
    for (double alpha : {0.5, 1.0}) {
        gwk::PointStencil s;
        s.hE = 99.9, s.cE = 1e-4, s.startHead = 99.9, s.area = 1e4, s.dt = 86400, s.alpha = alpha;
        s.source = 0.05 * 0.2 / s.dt;  // 10 mm: 5 below the top, 5 above
        const double h1 = gwk::pointHeadAcrossTop(s, st);
        EXPECT_GT(h1, 100.0) << alpha;
        const double ha = (1 - alpha) * s.startHead + alpha * h1;
        EXPECT_NEAR(s.area * gwk::storageChange(st, s.startHead, h1) / s.dt,
                    s.cE * (s.hE - ha) + s.area * s.source, 1e-15)
            << alpha;
    }
    // Layer 1 (one coefficient on both sides) keeps the linear head.
    gwk::PointStencil s;
    s.hE = 101.0, s.cE = 1e-3, s.startHead = 99.0, s.area = 100.0, s.storage = 0.1, s.dt = 10.0, s.alpha = 1.0;
    EXPECT_EQ(gwk::pointHeadAcrossTop(s, gwk::LayerStorage{100.0, 0.1, 0.1}), gwk::pointHead(s));
}

TEST(GroundwaterKernels, AdaptiveRelaxationFactor) {
    struct Case {
        double h1, h0, hp, expected;
        const char* why;
    } cases[] = {
        {10.2, 10.1, 10.0, 2.0, "steady progress: +0.1 after +0.1"},
        {10.05, 10.1, 10.0, 0.5, "-0.05 after +0.1"},
        {9.9, 10.1, 10.0, 1.0, "-0.2 after +0.1 gives -1, replaced by 1"},
        {10.4, 10.1, 10.0, 2.0, "ratio 3 bounded to 2"},
        {10.4, 10.1, 10.1, 1.0, "no previous change"},
    };
    for (const Case& c : cases) EXPECT_NEAR(gwk::adaptiveRelaxation(c.h1, c.h0, c.hp), c.expected, 1e-9) << c.why;
}

TEST(GroundwaterKernels, TridiagonalSolveMatchesDenseElimination) {
    const int n = 6;
    std::vector<double> a(n), d(n), c(n), r(n), x(n);
    for (int p = 0; p < n; ++p) {
        a[p] = 0.3 + 0.1 * p;
        c[p] = 0.7 - 0.05 * p;
        d[p] = -(2.5 + 0.2 * p);
        r[p] = std::sin(p + 1.0);
    }
    // Dense Gaussian elimination of the same system.
    std::vector<std::vector<double>> m(n, std::vector<double>(n + 1, 0.0));
    for (int p = 0; p < n; ++p) {
        if (p > 0) m[p][p - 1] = a[p];
        m[p][p] = d[p];
        if (p < n - 1) m[p][p + 1] = c[p];
        m[p][n] = r[p];
    }
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            const double f = m[j][i] / m[i][i];
            for (int k = i; k <= n; ++k) m[j][k] -= f * m[i][k];
        }
    std::vector<double> dense(n);
    for (int i = n - 1; i >= 0; --i) {
        double s = m[i][n];
        for (int k = i + 1; k < n; ++k) s -= m[i][k] * dense[k];
        dense[i] = s / m[i][i];
    }
    gwk::solveTridiagonal(a.data(), d.data(), c.data(), r.data(), x.data(), n);
    for (int p = 0; p < n; ++p) EXPECT_NEAR(x[p], dense[p], 1e-13) << p;
    // One unknown.
    double d1 = -2.0, r1 = 4.0, x1 = 0.0, z = 0.0;
    gwk::solveTridiagonal(&z, &d1, &z, &r1, &x1, 1);
    EXPECT_DOUBLE_EQ(x1, -2.0);
}

TEST(GroundwaterKernels, BookkeepingRules) {
    const double e = 0.01;
    EXPECT_TRUE(gwk::oscillates(0.02, -0.02, e));
    EXPECT_TRUE(gwk::oscillates(-0.02, 0.02, e));
    EXPECT_FALSE(gwk::oscillates(0.01, -0.02, e)) << "a rise by exactly the tolerance does not count";
    EXPECT_FALSE(gwk::oscillates(0.02, 0.02, e));

    // The model's constant ln 2 / 1440 is rounded (1440 times it is ln 2 -
    // 1.07e-10), so one half-life leaves 0.5 + 5.3e-11.
    EXPECT_NEAR(gwk::decayFactor(1.0, 1440.0), 0.5, 1e-10) << "one half-life";
    EXPECT_NEAR(std::pow(gwk::decayFactor(2.0, 60.0), 96.0), 0.25, 1e-10) << "two half-lives in hourly steps";

    EXPECT_EQ(gwk::controlPointCapacity(1), 29127);
    EXPECT_EQ(gwk::controlPointCapacity(3), 12483);
    EXPECT_EQ(gwk::controlPointCapacity(43691), 1) << "a row larger than the budget still gets one row";

    EXPECT_EQ(gwk::oldHeadsFileName("head1.asc"), "head1_old.asc");
    EXPECT_EQ(gwk::oldHeadsFileName("h1"), "h1_old");
    EXPECT_EQ(gwk::oldHeadsFileName("d.x/h1.asc"), "d.x/h1_old.asc");

    EXPECT_DOUBLE_EQ(gwk::largestStableSubStep(1e-3, 100.0, 1e-3), 5000.0);
    EXPECT_TRUE(std::isinf(gwk::largestStableSubStep(1e-3, 100.0, 0.0)));
    EXPECT_NEAR(gwk::releasedWater(10.0, 9.9, 0.2, 100.0), 2e-4, 1e-15);
}

TEST(GroundwaterKernels, ProgressLineDue) {
    struct Case {
        int minute, hour;
        double shift;
        int control;
        bool due;
    } cases[] = {
        {0, 0, 0, 1, true},       // hourly control: always
        {0, 5, 0, 1, true},
        {0, 0, 0, 24, false},     // daily steps at minute 0: never
        {0, 24, 0, 24, false},
        {30, 23, 30, 24, true},   // 23:30 plus 30 minutes is a whole day
        {30, 11, 30, 24, false},
        {30, 5, 30, 3, true},     // 6 h is a multiple of 3 h
        {15, 5, 30, 3, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gwk::progressLineDue(c.minute, c.hour, c.shift, c.control), c.due)
            << c.minute << " " << c.hour << " " << c.shift << " " << c.control;
}

// The runaway test passes every state the aquifer can hold and stops a
// solve out of its stable range. The envelope below is that of a confined
// layer (top 498 m, base 493 m) between fixed heads of 505 and 500 m: it
// reaches from 493 to 505 m, so heads within 481..517 m pass.
TEST(GroundwaterKernels, HeadRunsAwayOnlyBeyondEveryValidState) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    struct Case {
        const char* what;
        std::vector<double> values;  // what the envelope is made of
        double head, allowance;
        bool runsAway;
    };
    const std::vector<double> artesian = {505.0, 500.0, 498.0, 493.0};
    const std::vector<Case> cases = {
        {"artesian head 6.363 m above the top, 1.363 m above top + b", artesian, 504.363, 0.0, false},
        {"a dry start head 23 m below the base", {498.0, 493.0, 470.0}, 470.0, 0.0, false},
        {"at the upper edge of the band", artesian, 517.0, 0.0, false},
        {"beyond the upper edge", artesian, 517.001, 0.0, true},
        {"at the lower edge of the band", artesian, 481.0, 0.0, false},
        {"beyond the lower edge", artesian, 480.999, 0.0, true},
        {"beyond the band, within what the sources added", artesian, 517.5, 1.0, false},
        {"beyond the band and the sources", artesian, 518.5, 1.0, true},
        {"the row solve beyond its limit", artesian, 6e47, 0.0, true},
        {"the same, downwards", artesian, -6e47, 0.0, true},
        {"not a number", artesian, nan, 0.0, true},
        {"infinite", artesian, inf, 1e9, true},
        {"minus infinity", artesian, -inf, 1e9, true},
        {"no envelope: only non-finite heads stop", {}, 1e300, 0.0, false},
        {"no envelope, not a number", {}, nan, 0.0, true},
        {"values that are not finite do not widen it", {505.0, 493.0, inf, nan, -inf}, 530.0, 0.0, true},
    };
    for (const Case& c : cases) {
        gwk::HeadEnvelope e;
        for (double v : c.values) e.include(v);
        EXPECT_EQ(gwk::headRunsAway(c.head, e, c.allowance), c.runsAway) << c.what;
    }
}

TEST(GroundwaterKernels, SourceHeadRate) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        double inflow;
        bool hasInflow;
        double above, below, storage, rate;
    };
    const Case cases[] = {
        {"prescribed inflow", 2e-7, true, 0.0, 0.0, 1e-3, 2e-4},
        {"pumping counts as much", -2e-7, true, 0.0, 0.0, 1e-3, 2e-4},
        {"an inflow marked absent", 2e-7, false, 0.0, 0.0, 1e-3, 0.0},
        {"leakage above and below, 1 m each", 0.0, false, 1e-6, 2e-6, 0.1, 3e-5},
        {"all together", 1e-6, true, 1e-6, 2e-6, 0.1, 4e-5},
        {"no storage with a source: no bound", 1e-6, true, 0.0, 0.0, 0.0, inf},
        {"no source, no storage", 0.0, true, 0.0, 0.0, 0.0, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(gwk::sourceHeadRate(c.inflow, c.hasInflow, c.above, c.below, c.storage), c.rate) << c.what;
}

// Why the envelope holds: the implicit point update is a weighted mean of
// the neighbours' heads and the start head, plus the source over the
// storage; it never leaves their range by more than dt times the source
// rate. Random stencils, fully implicit.
TEST(GroundwaterKernels, ImplicitPointUpdateStaysWithinTheEnvelope) {
    unsigned state = 12345u;
    auto uniform = [&](double lo, double hi) {
        state = state * 1664525u + 1013904223u;
        return lo + (hi - lo) * (state >> 8) / 16777216.0;
    };
    for (int i = 0; i < 2000; ++i) {
        gwk::PointStencil s;
        s.hN = uniform(400.0, 600.0), s.hE = uniform(400.0, 600.0);
        s.hS = uniform(400.0, 600.0), s.hW = uniform(400.0, 600.0);
        s.cN = uniform(0.0, 1.0), s.cE = uniform(0.0, 1.0), s.cS = uniform(0.0, 1.0), s.cW = uniform(0.0, 1.0);
        s.startHead = uniform(400.0, 600.0);
        s.area = 1e6;
        s.storage = uniform(1e-5, 0.3);
        s.dt = 3600.0;
        s.alpha = 1.0;
        s.source = uniform(-1e-6, 1e-6);
        gwk::HeadEnvelope e;
        for (double v : {s.hN, s.hE, s.hS, s.hW, s.startHead}) e.include(v);
        const double reach = s.dt * gwk::sourceHeadRate(s.source, true, 0.0, 0.0, s.storage);
        const double h = gwk::pointHead(s);
        ASSERT_LE(h, e.high + reach + 1e-9) << i;
        ASSERT_GE(h, e.low - reach - 1e-9) << i;
    }
}
