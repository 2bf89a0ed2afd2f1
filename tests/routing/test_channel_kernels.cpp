// Channel routing kernels against references computed here: Manning's normal
// depth of a rectangular channel, the delay and linear-reservoir response
// of a reach to a pulse and a step, the water balance of a reach under a
// triangular inflow; and the reading of routing descriptions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "routing/ChannelKernels.h"
#include "routing/RoutingDescription.h"

namespace {

// Normal depth of Q in a rectangular channel by bisection on
// Q = kst · w·d · (w·d / (w + 2d))^(2/3) · √S.
double normalDepth(double Q, double w, double kst, double slope) {
    double lo = 0, hi = 100;
    for (int i = 0; i < 200; i++) {
        const double d = 0.5 * (lo + hi);
        const double A = w * d;
        const double q = kst * A * std::pow(A / (w + 2 * d), 2.0 / 3.0) * std::sqrt(slope);
        (q < Q ? lo : hi) = d;
    }
    return 0.5 * (lo + hi);
}

ChannelParameters deepChannel() {
    ChannelParameters p;
    p.storageMain = 3;     // sub-intervals
    p.storageFlood = 3;
    p.widthMain = 5;
    p.widthFlood = 50;
    p.depthMain = 6;       // deep: no water on the flood plain
    p.kstMain = 30;
    p.kstFlood = 15;
    p.slope = 0.001;
    p.length = 23000;
    p.area = 100;
    return p;
}

// One reach with a single discharge class (qmin = qmax): a fixed delay.
struct Reach {
    WaterLevelDischargeTable table;
    std::vector<double> series, store;
    SubChannelState state;
    int D;
    double dt;

    Reach(const ChannelParameters& given, double q, int D_, double dt_) : D(D_), dt(dt_) {
        ChannelParameters p = given;
        const double root = applyChannelDefaults(p);
        buildWaterLevelDischargeTable(p, root, q, q, 4, D, dt, 1.0, table);
        series.assign(table.numElements + D + 1, 0.0);
        store.assign(D + 2, 0.0);
        state.outflowOld = store.data();
        state.lastPos = table.delta[1] + D;
    }
    // Routes one step; returns the D outflows.
    std::vector<double> step(const std::vector<double>& in) {
        std::vector<double> buffer(D + 1, 0.0);
        for (int s = 1; s <= D; s++) buffer[s] = in[s - 1];
        double* rows[1] = {buffer.data()};
        double* line[1] = {series.data()};
        routeSubChannel(line, 0, rows, D, 1, table.largestDelay + D, table, dt, state, nullptr);
        return std::vector<double>(buffer.begin() + 1, buffer.end());
    }
    // Water in the delay line that has not left it yet.
    double lineContent() const {
        double sum = 0;
        for (int p = D + 1; p <= state.lastPos; p++) sum += series[p];
        return sum;
    }
};

TEST(ChannelTable, DepthsVelocitiesAndTravelTimesFollowManningsNormalDepth) {
    ChannelParameters p = deepChannel();
    const double root = applyChannelDefaults(p);
    WaterLevelDischargeTable t;
    buildWaterLevelDischargeTable(p, root, 1.0, 100.0, 12, 2, 60, 1.0, t);
    for (int i = 1; i <= 13; i++) {
        const double Q = p.area * t.q[i] * 0.001;
        EXPECT_NEAR(t.Q[i], Q, 1e-12 * Q);
        EXPECT_NEAR(t.q[i], std::exp((i - 1) * std::log(100.0) / 12), 1e-9 * t.q[i]);
        const double d = normalDepth(Q, p.widthMain, p.kstMain, p.slope);
        ASSERT_LT(d, p.depthMain) << "class " << i;
        // The iteration stops at |dv| <= 0.005 m/s with the depth of the
        // iterate before: a few per cent.
        EXPECT_NEAR(t.dm[i], d, 0.04 * d) << "class " << i;
        const double v = Q / (p.widthMain * d);
        EXPECT_NEAR(t.v[i], v, 0.04 * v) << "class " << i;
        EXPECT_NEAR(t.t[i], p.length / v / 3600, 0.04 * p.length / v / 3600) << "class " << i;
        EXPECT_EQ(t.floodShare[i], 0.0);
        EXPECT_EQ(t.df[i], 0.0);
    }
}

TEST(ChannelTable, AboveBankfullTheFloodPlainCarriesTheRestAtTheSameWaterLevel) {
    ChannelParameters p = deepChannel();
    p.depthMain = 0.5;
    const double root = applyChannelDefaults(p);
    WaterLevelDischargeTable t;
    buildWaterLevelDischargeTable(p, root, 10.0, 3000.0, 10, 1, 60, 1.0, t);
    const int top = 11;
    ASSERT_GT(t.floodShare[top], 0.05);
    EXPECT_LE(std::fabs(t.dm[top] - t.df[top] - p.depthMain), 0.011);
    // Each part at its normal depth.
    const double Qm = (1 - t.floodShare[top]) * t.Q[top], Qf = t.floodShare[top] * t.Q[top];
    EXPECT_NEAR(t.dm[top], normalDepth(Qm, p.widthMain, p.kstMain, p.slope), 0.05 * t.dm[top]);
    EXPECT_NEAR(t.df[top], normalDepth(Qf, p.widthFlood, p.kstFlood, p.slope), 0.08 * t.df[top]);
    EXPECT_NEAR(t.v[top], (Qm * t.vm[top] + Qf * t.vf[top]) / t.Q[top], 1e-12);
}

TEST(ChannelTable, DefaultsAndOneClassWhenTheDischargesAgree) {
    ChannelParameters p;  // everything 0: the defaults
    const double root = applyChannelDefaults(p);
    EXPECT_DOUBLE_EQ(root, 0.0316);
    EXPECT_DOUBLE_EQ(p.storageMain, 0.01);
    EXPECT_DOUBLE_EQ(p.widthMain, 0.1);
    EXPECT_DOUBLE_EQ(p.kstFlood, 1.0);
    EXPECT_DOUBLE_EQ(p.length, 1.0);
    EXPECT_DOUBLE_EQ(p.area, 1e-6);
    WaterLevelDischargeTable t;
    buildWaterLevelDischargeTable(p, root, 5.0, 5.0, 3, 1, 60, 1.0, t);
    EXPECT_EQ(t.dlnq, 0.0);
    struct Case {
        double flow;
        int cls;
    };
    for (const Case& c : {Case{0.0, 1}, Case{1e6, 1}, Case{std::nan(""), 1}}) EXPECT_EQ(getDischargeClass(t, c.flow, 60), c.cls);
}

TEST(ChannelTable, DischargeClassesFromZeroToAboveTheLargest) {
    ChannelParameters p = deepChannel();
    const double root = applyChannelDefaults(p);
    WaterLevelDischargeTable t;
    buildWaterLevelDischargeTable(p, root, 1.0, 1000.0, 3, 1, 60, 1.0, t);  // 1, 10, 100, 1000
    const double mmPerLps = 60 * 0.00006;  // mm per hour of 1 l/s/km²
    struct Case {
        double specific;  // l/s/km²
        int cls;
    };
    // Class c holds what lies above q[c] up to q[c + 1].
    const Case cases[] = {{0, 1},    {-3, 1},   {0.5, 1},  {1.0, 1},  {5, 1},
                          {10.5, 2}, {150, 3},  {999, 3},  {1001, 4}, {5000, 4}};
    for (const Case& c : cases)
        EXPECT_EQ(getDischargeClass(t, c.specific * mmPerLps, 60), c.cls) << c.specific;
}

TEST(ChannelReach, APulseIsDelayedByTheTravelTimeAndRecedesAsALinearReservoir) {
    const int D = 2;
    const double dt = 60, q = 50;
    const ChannelParameters p = deepChannel();
    Reach reach(p, q, D, dt);
    // The delay from the test's own normal depth.
    const double Q = p.area * q * 0.001;
    const double v = Q / (p.widthMain * normalDepth(Q, p.widthMain, p.kstMain, p.slope));
    const double subIntervals = p.length / v / 3600 / dt * 60 * D;
    ASSERT_GT(subIntervals - std::floor(subIntervals), 0.1);
    ASSERT_LT(subIntervals - std::floor(subIntervals), 0.9);
    const int delay = static_cast<int>(subIntervals);
    ASSERT_EQ(reach.table.delta[1], delay);
    ASSERT_GE(delay, 3);

    const double k = std::exp(-1.0 / p.storageMain);
    std::vector<double> out;
    for (int n = 0; n < 20; n++) {
        const std::vector<double> y = reach.step(n == 0 ? std::vector<double>{1.0, 0.0}
                                                        : std::vector<double>{0.0, 0.0});
        out.insert(out.end(), y.begin(), y.end());
    }
    // The pulse reaches sub-interval delay; each sub-interval of a step has
    // its own reservoir, drained once per step.
    for (int j = 0; j < static_cast<int>(out.size()); j++) {
        double expected = 0;
        if (j >= delay && (j - delay) % D == 0) expected = (1 - k) * std::pow(k, (j - delay) / D);
        EXPECT_NEAR(out[j], expected, 1e-12) << "sub-interval " << j;
    }
}

TEST(ChannelReach, AStepRisesTowardsTheInflowAfterTheDelay) {
    const int D = 2;
    const ChannelParameters p = deepChannel();
    Reach reach(p, 50, D, 60);
    const int delay = reach.table.delta[1];
    const double k = std::exp(-1.0 / p.storageMain);
    for (int n = 0; n < 25; n++) {
        const std::vector<double> y = reach.step({2.0, 2.0});
        for (int s = 0; s < D; s++) {
            const int j = n * D + s;
            // Steps since water first reached this sub-interval's reservoir.
            const int m = j >= delay ? (j - delay) / D : -1;
            const double expected = m < 0 ? 0.0 : 2.0 * (1 - std::pow(k, m + 1));
            EXPECT_NEAR(y[s], expected, 1e-12) << "step " << n << " sub-interval " << s;
        }
    }
}

TEST(ChannelReach, WaterInEqualsWaterOutPlusWhatTheChannelHolds) {
    const int D = 3;
    const ChannelParameters p = deepChannel();
    Reach reach(p, 20, D, 60);
    const double k = std::exp(-1.0 / p.storageMain);
    double in = 0, out = 0;
    for (int n = 0; n < 60; n++) {
        std::vector<double> x(D);
        for (int s = 0; s < D; s++) {
            const int j = n * D + s;
            x[s] = j < 30 ? j * 0.1 : std::max(0.0, 6.0 - (j - 30) * 0.1);  // a triangle
            in += x[s];
        }
        const std::vector<double> y = reach.step(x);
        for (double v : y) out += v;
        // A linear reservoir holds k / (1 − k) times its outflow.
        double held = reach.lineContent();
        for (int s = 1; s <= D; s++) held += k / (1 - k) * reach.state.outflowOld[s];
        EXPECT_NEAR(in, out + held, 1e-9 * in + 1e-12) << "step " << n;
    }
    EXPECT_GT(out, 0.9 * in);
}

// A wide, rough flood plain makes a higher class slower than class 1: the
// delay line must be laid out for the largest delay of all classes, or
// water is written past the channel's series.
TEST(ChannelReach, DelayLinesHoldTheLargestDelayOfAllClasses) {
    ChannelParameters p;
    p.storageMain = 1;
    p.storageFlood = 1;
    p.widthMain = 2;
    p.widthFlood = 50;
    p.depthMain = 0.2;
    p.kstMain = 20;
    p.kstFlood = 1;
    p.slope = 0.001;
    p.length = 10000;
    p.area = 100;
    const int D = 20;
    const double dt = 60;
    const double root = applyChannelDefaults(p);
    WaterLevelDischargeTable t;
    buildWaterLevelDischargeTable(p, root, 1.0, 1000.0, 20, D, dt, 1.0, t);
    int largest = 0;
    for (int i = 1; i <= 21; i++) largest = std::max(largest, t.delta[i]);
    ASSERT_GT(largest, t.delta[1]) << "class 1 is the slowest: the case does not arise";
    EXPECT_EQ(t.largestDelay, largest);
    const int S = t.numSubChannels;
    EXPECT_EQ(t.numElements, (D + largest) * S);

    // The series with guard values behind its last position.
    const int used = t.numElements + D;
    const double guard = -12345.0;
    std::vector<double> series(used + 1 + 4 * (D + largest), guard);
    for (int k = 0; k <= used; k++) series[k] = 0.0;
    std::vector<double> store((S + 1) * (D + 2), 0.0);
    std::vector<SubChannelState> states(S + 1);
    const int P = t.largestDelay + D;
    for (int k = 1; k <= S; k++) {
        states[k].outflowOld = &store[k * (D + 2)];
        states[k].lastPos = (k - 1) * P + t.delta[1] + D;
    }
    double* line[1] = {series.data()};
    for (int n = 0; n < 200; n++) {
        // Flows sweeping through every class, up and down.
        const double specific = std::pow(10.0, 3.0 * std::fabs(std::sin(n * 0.21)));
        std::vector<double> buffer(D + 1, specific * dt * 0.00006);
        double* rows[1] = {buffer.data()};
        for (int k = S; k >= 1; k--) routeSubChannel(line, 0, rows, D, k, P, t, dt, states[k], nullptr);
        for (int s = 1; s <= D; s++) ASSERT_TRUE(std::isfinite(buffer[s]) && buffer[s] >= 0);
    }
    for (std::size_t k = used + 1; k < series.size(); k++)
        ASSERT_EQ(series[k], guard) << "written past the series at " << k;
}

// A hand-made table of two classes: below 10 l/s/km² (class 1) a delay of
// 5 sub-intervals, above it 1; no retention (recession 0), so what leaves
// the delay line is the outflow.
WaterLevelDischargeTable twoDelays(int D) {
    WaterLevelDischargeTable t;
    t.intervals = 1;
    t.qmin = 1;
    t.qmax = 100;
    t.dlnq = std::log(100.0);
    t.delta = {0, 5, 1};
    t.floodShare = {0, 0, 0};
    t.largestDelay = 5;
    t.numSubChannels = 1;
    t.numElements = D + 5;
    return t;
}

// When the delay shrinks the new input overtakes water in transit, which
// then leaves with it (at its own position where the input lands, with the
// last input beyond); when it grows the gap carries no water. Values and
// concentrations by hand, D = 2, hourly steps: 1 mm per hour is 278 l/s/km²
// (class 2), 0.001 mm 0.28 l/s/km² (class 1).
TEST(ChannelReach, AChangingDelayNeitherDropsNorDoublesWaterInTransit) {
    const int D = 2;
    const WaterLevelDischargeTable t = twoDelays(D);
    const int P = t.largestDelay + D;
    std::vector<double> water(t.numElements + D + 1, 0.0), conc(water.size(), 0.0);
    std::vector<double> store(D + 1, 0.0);
    SubChannelState state;
    state.outflowOld = store.data();
    state.lastPos = t.delta[1] + D;
    const double halfLives[2] = {0, 1e300};  // no decay within a step
    struct Step {
        double in1, in2, c;       // inflow of the two sub-intervals, concentration
        double out1, out2;        // outflow
        double cOut1, cOut2;      // its concentration (of the water leaving)
    };
    const Step steps[] = {
        {0.001, 0.002, 10, 0, 0, 0, 0},
        {0.003, 0.004, 20, 0, 0, 0, 0},
        // Delay 5 -> 1: the input lands on the water of the first step at
        // positions 4 and 5; that of the second (6 and 7) joins the last.
        {1, 2, 0, 0, 1.001, 0, 0.001 * 10 / 1.001},
        {0.001, 0.001, 5, 2.009, 0, (0.002 * 10 + 0.003 * 20 + 0.004 * 20) / 2.009, 0},
        // Delay 1 -> 5: four empty sub-intervals, then the last input.
        {0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0.001, 0, 5},
        {0, 0, 0, 0.001, 0, 5, 0},
        {0, 0, 0, 0, 0, 0, 0},
    };
    double in = 0, out = 0;
    int n = 0;
    for (const Step& st : steps) {
        std::vector<double> w = {0, st.in1, st.in2}, c = {0, st.c, st.c};
        double* rows[2] = {w.data(), c.data()};
        double* line[2] = {water.data(), conc.data()};
        routeSubChannel(line, 1, rows, D, 1, P, t, 60, state, halfLives);
        in += st.in1 + st.in2;
        out += w[1] + w[2];
        EXPECT_NEAR(w[1], st.out1, 1e-15) << "step " << n;
        EXPECT_NEAR(w[2], st.out2, 1e-15) << "step " << n;
        // (Water that is not there has no concentration to check.)
        if (st.out1 > 0) {
            EXPECT_NEAR(conc[1], st.cOut1, 1e-13) << "step " << n;
        }
        if (st.out2 > 0) {
            EXPECT_NEAR(conc[2], st.cOut2, 1e-13) << "step " << n;
        }
        // Without retention the outflow carries the concentration of the
        // water leaving the line, not that of the step's input.
        if (st.out1 > 0) {
            EXPECT_NEAR(c[1], st.cOut1, 1e-13) << "step " << n;
        }
        if (st.out2 > 0) {
            EXPECT_NEAR(c[2], st.cOut2, 1e-13) << "step " << n;
        }
        n++;
    }
    EXPECT_NEAR(out, in, 1e-15);
}

// Water and a tracer's mass over a sweep through every class of a channel
// with a flood plain and several sub-channels: what entered equals what
// left plus what the delay lines and the reservoirs hold, at every step.
// The reservoirs of a sub-channel hold b/(1 − b) times its last outflow, b
// the recession of its flood share, at their stored concentration.
TEST(ChannelReach, WaterStaysInTheChannelWhateverTheClasses) {
    ChannelParameters p;
    p.storageMain = 2;
    p.storageFlood = 5;
    p.widthMain = 3;
    p.widthFlood = 30;
    p.depthMain = 0.3;
    p.kstMain = 30;
    p.kstFlood = 15;
    p.slope = 0.002;
    p.length = 12000;
    p.area = 9;
    const int D = 2;
    const double dt = 60;
    const double root = applyChannelDefaults(p);
    WaterLevelDischargeTable t;
    buildWaterLevelDischargeTable(p, root, 1.0, 1000.0, 20, D, dt, 1.0, t);
    const int S = t.numSubChannels, P = t.largestDelay + D;
    ASSERT_GT(S, 1);
    ASSERT_GT(t.floodShare[21], 0.1);
    ASSERT_GT(t.delta[1], t.delta[21]);
    struct Case {
        const char* what;
        double peak;    // mm per step
        int steps;      // of inflow, then none
        bool sweep;     // up and down through the classes at every step
    };
    const Case cases[] = {
        {"a pulse within the classes without flood plain", 0.05, 6, false},
        {"a pulse through every class onto the flood plain", 10, 6, false},
        {"flows sweeping every class up and down", 4, 120, true},
    };
    for (const Case& c : cases) {
        std::vector<double> water(t.numElements + D + 1, 0.0), conc(water.size(), 0.0);
        std::vector<double> store((S + 1) * (D + 1), 0.0);
        std::vector<SubChannelState> states(S + 1);
        for (int k = 1; k <= S; k++) {
            states[k].outflowOld = &store[k * (D + 1)];
            states[k].lastPos = (k - 1) * P + t.delta[1] + D;
        }
        double* line[2] = {water.data(), conc.data()};
        double in = 0, out = 0, loadIn = 0, loadOut = 0;
        for (int n = 0; n < c.steps + 300; n++) {
            double x = 0;
            if (n < c.steps)
                x = c.sweep ? c.peak * std::pow(std::fabs(std::sin(n * 0.37)), 3) : c.peak;
            // The concentration changes from step to step, so that mass
            // leaving with the wrong water shows.
            const double cIn = 10 + 8 * std::sin(n * 0.9);
            std::vector<double> w(D + 1, x), cw(D + 1, cIn);
            double* rows[2] = {w.data(), cw.data()};
            in += D * x;
            loadIn += D * x * cIn;
            for (int k = S; k >= 1; k--) routeSubChannel(line, 1, rows, D, k, P, t, dt, states[k], nullptr);
            for (int s = 1; s <= D; s++) {
                out += w[s];
                loadOut += w[s] * cw[s];
            }
            double held = 0, loadHeld = 0;
            for (int k = 1; k <= S; k++) {
                for (int q = (k - 1) * P + D + 1; q <= states[k].lastPos; q++) {
                    held += water[q];
                    loadHeld += water[q] * conc[q];
                }
                const double fs = states[k].floodShareOld;
                const double b = t.recessionFlood * fs + t.recessionMain * (1 - fs);
                for (int s = 1; s <= D; s++) {
                    held += b / (1 - b) * states[k].outflowOld[s];
                    loadHeld += b / (1 - b) * states[k].outflowOld[s] *
                                states[k].storedConcentration[(D + 2) + s];
                }
            }
            ASSERT_NEAR(in, out + held, 1e-11 * in + 1e-15) << c.what << ", step " << n;
            ASSERT_NEAR(loadIn, loadOut + loadHeld, 1e-9 * loadIn + 1e-15) << c.what << ", step " << n;
        }
        EXPECT_NEAR(out, in, 1e-11 * in) << c.what;
        EXPECT_NEAR(loadOut, loadIn, 1e-9 * loadIn) << c.what;
    }
}

// A steady flow at a steady concentration through a reach of one class:
// a tracer without a half-life leaves as it entered; a radioactive one
// decays over the delay, exp(−λ·δ·dt/D), and in the reservoir, which
// holds k/(1 − k) steps of flow and loses exp(−λ·dt) of it per step: in the
// steady state c_out = c·exp(−λ·δ·dt/D)·(1 − k)/(1 − k·exp(−λ·dt)).
TEST(ChannelReach, ARadioactiveTracerDecaysOverItsTimeInTheChannel) {
    const int D = 2;
    const double dt = 60, cIn = 10;
    const ChannelParameters p = deepChannel();
    Reach reach(p, 50, D, dt);
    const int delay = reach.table.delta[1];
    ASSERT_GE(delay, 3);
    const double k = std::exp(-1.0 / p.storageMain);
    const double halfLives[] = {0, 0.5, 3};  // days
    for (double h : halfLives) {
        std::vector<double> water(reach.series.size(), 2.0), conc(water.size(), cIn);
        std::vector<double> store(D + 2, 2.0);
        SubChannelState state;
        state.outflowOld = store.data();
        state.lastPos = delay + D;
        state.storedConcentration.assign(2 * (D + 2), cIn);
        const double life[2] = {0, h};
        std::vector<double> w, c;
        for (int n = 0; n < 400; n++) {
            w.assign(D + 1, 2.0);
            c.assign(D + 1, cIn);
            double* rows[2] = {w.data(), c.data()};
            double* line[2] = {water.data(), conc.data()};
            routeSubChannel(line, 1, rows, D, 1, reach.table.largestDelay + D, reach.table, dt, state, life);
        }
        double expected = cIn;
        if (h > 0) {
            const double perMinute = std::log(2.0) / (h * 1440);
            expected = cIn * std::exp(-perMinute * delay * dt / D) * (1 - k) /
                       (1 - k * std::exp(-perMinute * dt));
            ASSERT_LT(expected, 0.99 * cIn);
        }
        for (int s = 1; s <= D; s++) {
            EXPECT_NEAR(w[s], 2.0, 1e-12) << "half-life " << h;
            // The model's decay rate is ln 2 / 1440 per minute and day of
            // half-life to 1.5e-10.
            EXPECT_NEAR(c[s], expected, 1e-9 * cIn) << "half-life " << h;
        }
    }
}

TEST(Conversions, MillimetresAndCubicMetresPerSecondAreInverse) {
    struct Case {
        double q, area, dt;
    };
    for (const Case& c : {Case{1.0, 100, 60}, Case{0.37, 2.5, 1440}, Case{12, 0.01, 15}}) {
        // 1 mm over 1 km² in 60 min is 1000 m³ in 3600 s.
        EXPECT_NEAR(mmToDischarge(c.q, c.area, c.dt), c.q * c.area * 1000.0 / (c.dt * 60), 1e-6);
        EXPECT_NEAR(dischargeToMM(mmToDischarge(c.q, c.area, c.dt), c.area, c.dt), c.q, 1e-7 * c.q);
    }
    EXPECT_DOUBLE_EQ(mixConcentrations(2, 4, 1, 3), 3.5);
    EXPECT_DOUBLE_EQ(mixConcentrations(2, 4, -1, 3), 3.5);
    EXPECT_DOUBLE_EQ(mixConcentrations(2, 4, 0, 0), 0.0);
}

TEST(Descriptions, MarkersAreCountedOverlappingAndInsideWords) {
    EXPECT_EQ(countMarker("&&", "&"), 2);
    EXPECT_EQ(countMarker("AAA", "AA"), 2);
    EXPECT_EQ(countMarker("TG 1 OL 2 TOTAL SPEED", "AL"), 1);
    EXPECT_EQ(countMarker("TG 1 OL 2 TOTAL SPEED", "SP"), 1);
    EXPECT_EQ(countMarker("", "OL"), 0);
}

// Codes 1..6 map to subbasins 1..5 (code 4 is not a subbasin).
struct Zones {
    int index[8] = {0, 1, 2, 3, 0, 4, 5, 0};
    DescriptionLimits limits() const {
        DescriptionLimits l;
        l.zoneIndex = index;
        l.maxZoneCode = 7;
        l.subbasinCount = 5;
        l.inflowCount = 2;
        l.moduleName = "routing_model";
        return l;
    }
};

const char* VALUES = " (kh=1, kv=2, Bm=3, Bv=4, Tm=5, Mm=6, Mv=7, I=0.01, L=900, AE=10)";

TEST(Descriptions, ChannelsAreReadInTheOrderTributariesJoinedInflows) {
    Zones z;
    const std::string text = std::string("TG 6 (AE=25.5, AErel=1.0) ZL 2 (mode = extern in.txt 3 5") +
                             VALUES + " OL 1" + VALUES + " SUMTRIB 2 & 3 &5" + VALUES +
                             " ZL 1 (mode = constant 0.25" + VALUES;
    const ParsedDescription d = parseRoutingDescription(text, 1, z.limits(), nullptr);
    EXPECT_EQ(d.code, 6);
    EXPECT_DOUBLE_EQ(d.area, 25.5);
    EXPECT_DOUBLE_EQ(d.factor, 1.0);
    ASSERT_EQ(d.channels.size(), 4u);
    EXPECT_EQ(d.channels[0].kind, ChannelKind::Tributary);
    EXPECT_EQ(d.channels[0].code, 1);
    EXPECT_DOUBLE_EQ(d.channels[0].parameters.storageMain, 1);
    EXPECT_DOUBLE_EQ(d.channels[0].parameters.area, 10);
    EXPECT_DOUBLE_EQ(d.channels[0].parameters.slope, 0.01);
    EXPECT_EQ(d.channels[1].kind, ChannelKind::JoinedTributaries);
    EXPECT_EQ(d.channels[1].code, 2);
    EXPECT_EQ(d.channels[1].joinedCodes, (std::vector<int>{3, 5}));
    EXPECT_EQ(d.channels[2].kind, ChannelKind::Inflow);
    EXPECT_EQ(d.channels[2].code, 2);
    EXPECT_EQ(d.channels[2].mode, InflowExtern);
    EXPECT_EQ(d.channels[2].fileName, "in.txt");
    EXPECT_EQ(d.channels[2].startRow, 3);
    EXPECT_EQ(d.channels[2].column, 5);
    EXPECT_EQ(d.channels[3].mode, InflowConstant);
    EXPECT_DOUBLE_EQ(d.channels[3].constant, 0.25);
    EXPECT_EQ(d.ampersandCount, 2);
}

TEST(Descriptions, FaultyDescriptionsAreRefusedWithTheirCode) {
    Zones z;
    const std::string v = VALUES;
    struct Case {
        std::string text;
        int code;
        const char* why;
    };
    const std::string eleven = "SUMTRIB 1 &2&3&5&1&2&3&5&1&2&3";
    const Case cases[] = {
        {"TG 4 (AE=1, AErel=1)", 41, "code 4 is not a subbasin"},
        {"TG 9 (AE=1, AErel=1)", 41, "code above the largest"},
        {"TG -1 (AE=1, AErel=1)", 41, "negative code"},
        {"TG 6 (AE=1, AErel=0)", 41, "factor 0 divides every flow"},
        {"TG 6 (AE=1, AErel=-2)", 41, "negative factor"},
        {"TG 6 (AE=1, AErel=1) OL 6" + v, 41, "tributary equal to the routed subbasin"},
        {"TG 6 (AE=1, AErel=1) OL 4" + v, 41, "tributary not a subbasin"},
        {"TG 6 (AE=1, AErel=1) SUMTRIB 1 & 4" + v, 41, "joined code not a subbasin"},
        {"TG 6 (AE=1, AErel=1) SUMTRIB 1 & 6" + v, 41, "joined code equal to the routed subbasin"},
        {"TG 6 (AE=1, AErel=1) " + eleven + v, 41, "more than nine joined codes"},
        {"TG 6 (AE=1, AErel=1) ZL 3 (mode = constant 1" + v, 42, "inflow number above the count"},
        {"TG 6 (AE=1, AErel=1) ZL 0 (mode = constant 1" + v, 42, "inflow number 0"},
        {"TG 6 (AE=1, AErel=1) ZL 1 (mode = pumped 1" + v, 42, "unknown inflow mode"},
        {"TG 6 (AE=1, AErel=1) ZL 1 (mode = averyveryverylongmodeword" + v, 40, "mode word too long"},
        {"TG 6 (AE=1, AErel=1) ZL 1 (mode = extern " + std::string(300, 'f') + " 2 5" + v, 40,
         "file name too long"},
        {"TG 6 (AE=1, AErel=1) AL x (mode = intern" + v, 38, "abstraction code not a number"},
        {"TG 6 (AE=1, AErel=1) SP x (file = r.txt)", 38, "reservoir code not a number"},
        {"TG 6 (AE=1)", 38, "factor missing"},
        {"TG x (AE=1, AErel=1)", 38, "code not a number"},
        {"TG 6 (AE=1, AErel=1) OL 1 (kh=1, kv=2)", 38, "channel values missing"},
        {"TG 6 (AE=1, AErel=1) ZL 1 (mode = constant" + std::string(" (kh=x)"), 38,
         "constant missing"},
        // Each entry is read inside its own parentheses, by its keys.
        {"TG 2 (AE=16.0) OL 1" + v, 38, "factor missing: not the kh of the next entry"},
        {"TG 6 (AE=1, AErel=1) OL 1 (kh=1, kv=2, Bm=3, Bv=4, Tm=5, Mm=6, Mv=7, I=0.01, L=900) "
         "SUMTRIB 2" + v, 38, "nine of ten channel values: not the next entry's first"},
        {"TG 6 (AE=1, AErel=1) OL 1 (kh=1, kv=2, Bm=3, Bv=4, Tm=5, Mm=6, Mv=7, I=0.01, L=900, "
         "AE=10, AE=10)", 38, "a key given twice"},
        // Values count by position: a usual name at another value's place
        // would exchange two values of a file written in another order.
        {"TG 6 (AE=1, AErel=1) SUMTRIB 2 & 3 (kv=1, kh=2, Bm=3, Bv=4, Tm=5, Mm=6, Mv=7, I=0.01, "
         "L=900, AE=10)", 38, "kh and kv exchanged"},
        {"TG 6 (AErel=1, AE=3)", 38, "area and factor exchanged"},
        {"TG 6 (AE=1, AErel=1) OL 1 (kh=1, kv=2, Bm=3, Bv=4, Tm=5, Mm=6, Mv=7, I=0.01, L=900, "
         "AE=10, x=1)", 38, "eleven channel values"},
        {"TG 6 (AE=1, AErel=1, AF=1)", 38, "three TG values"},
        {"TG 6 (AE=1, AErel=1) OL 1 (kh=1, kv=2, Bm=3, Bv=4, Tm=5, Mm=6, Mv=7, I=0.01 900, "
         "AE=10)", 38, "a value without its \"=\""},
        {"TG 6 (AE=1, AErel=1) OL 1 (kh=1, kv=2, Bm=3, Bv=4, Tm=5, Mm=6, Mv=7, I=0.01, L=900, "
         "AE=10,)", 38, "a comma without a value behind it"},
        {"TG 6 (AE=1, AErel=1) OL 1 (kh=1, kv=2,, Bm=3, Bv=4, Tm=5, Mm=6, Mv=7, I=0.01, L=900, "
         "AE=10)", 38, "an empty item"},
        {"TG 6 (AE=1, AErel=1) ZL 1 (mode = constant -0.5" + v, 42, "a negative constant inflow"},
        {"TG 6 (AE=1, AErel=1) ZL 1 (mode = constant 1e300" + v, 42, "a constant inflow beyond any river"},
        {"TG 6 (AE=1, AErel=1) ZL 1 (constant 0.5" + v, 38, "a mode without \"=\""},
        {"TG 6 (AE=1, AErel=1) OL 1 (kh=1x, kv=2, Bm=3, Bv=4, Tm=5, Mm=6, Mv=7, I=0.01, L=900, "
         "AE=10)", 38, "a number glued to a word"},
        {"TG 6 (AE=1, AErel=1) OL 1 (kh=1, kv=2, Bm=3, Bv=4, Tm=5, Mm=6, Mv=7, I=0.01, L=900, "
         "AE=10", 38, "no closing parenthesis"},
        {"TG 6 (AE=1, AErel=1) OL 1 kh=1, kv=2", 38, "values without parentheses"},
        {"TG 6 (AE=1, AErel=1) OL 1" + v + " more text = 5", 38, "a value behind the entry's values"},
        // The same damage without parentheses, and parentheses that do not
        // close what they open.
        {"TG 6 AE=1 OL 1" + v, 38, "bare: factor missing"},
        {"TG 6 AE=1, AErel=1, AF=1", 38, "bare: three TG values"},
        {"TG 6 AE=1, AErel=1 OL 1 kh=1, kv=2, Bm=3, Bv=4, Tm=5, Mm=6, Mv=7, I=0.01, L=900", 38,
         "bare: nine of ten channel values"},
        {"TG 6 AE=1, AErel=1 OL 1 kh=1, kv=2, Bm=3, Bv=4, Tm=5, Mm=6, Mv=7, I=0.01, L=900, AE=10, x=1", 38,
         "bare: eleven channel values"},
        {"TG 6 AE=1, AErel=1 OL 1 kv=1, kh=2, Bm=3, Bv=4, Tm=5, Mm=6, Mv=7, I=0.01, L=900, AE=10", 38,
         "bare: kh and kv exchanged"},
        {"TG 6 AE=1, AErel=1 OL 1 kh=1, kv=2, Bm=nan, Bv=4, Tm=5, Mm=6, Mv=7, I=0.01, L=900, AE=10", 38,
         "bare: a value not finite"},
        {"OL 1 kh=1, kv=2, Bm=3, Bv=4, Tm=5, Mm=6, Mv=7, I=0.01, L=900, AE=10 TG 6 AE=1, AErel=1", 38,
         "bare: an entry before TG"},
        {"TG 6 AE=1, AErel=1 ZL 1 mode = constant 0.5 kh=1, kv=2", 38, "bare: an inflow with two channel values"},
        {"TG 6 AE=1, AErel=1 ZL 1 mode = extern in.txt 3 kh=1, kv=2, Bm=3, Bv=4, Tm=5, Mm=6, Mv=7, I=0.01, "
         "L=900, AE=10", 38, "bare: extern without column"},
        {"TG 6 (AE=1, AErel=1) OL 1 kh=1, kv=2, Bm=3, Bv=4, Tm=5, Mm=6, Mv=7, I=0.01, L=900, AE=10)", 38,
         "a closing parenthesis without its opening one"},
        {"TG 6 (AE=1, AErel=1) OL 1" + v + " (the hills", 38, "a comment's parenthesis not closed"},
        {"TG 6 (AE=1, AErel=1) OL 1" + v + " the hills)", 38, "a comment's parenthesis closing nothing"},
        {"TG 6 (AE=1, AErel=1) ZL 1 (mode = constant 0.5" + v + "))", 38, "an inflow closed twice"},
        {"TG 6 (AE=1, AErel=1) AL 1 (mode = intern", 38, "an abstraction's parenthesis not closed"},
        {"TG 6 (AE=1, AErel=1) AL 1 mode = intern)", 38, "a bare abstraction closing nothing"},
        {"TG 6 (AE=1, AErel=1) SP 1 (file = r.txt, V0 = 0, C0 = 0", 38, "a reservoir's parenthesis not closed"},
        {"OL 1" + v + " TG 6 (AE=1, AErel=1)", 38, "an entry before TG"},
        {"TG 6 (AE=1, AErel=1) TG 5 (AE=1, AErel=1)", 38, "two TG entries"},
        {"TG 6 (AE=0, AErel=1)", 41, "area 0"},
        {"TG 6 (AE=99999999999, AErel=1)", 41, "area beyond any basin"},
        {"TG 6 (AE=inf, AErel=1)", 38, "area not finite"},
        {"TG 6 (AE=1, AErel=1) ZL 1 (mode = constant 1 2" + v, 38, "a constant with two values"},
        {"TG 6 (AE=1, AErel=1) ZL 1 (mode = extern in.txt 3" + v, 38, "extern without column"},
        {"TG 6 (AE=1, AErel=1) ZL 1 (mode = constant 1)", 38, "inflow without channel values"},
        // A marker inside a name would count as an entry that is not there.
        {"TG 6 (AE=1, AErel=1) SUMTRIB 2 & 3" + v + " ZL 1 (mode = extern a&5 3 5" + v, 38,
         "\"&\" inside a file name"},
        {"TG 6 (AE=1, AErel=1) ZL 1 (mode = extern SPring.txt 3 5" + v, 38,
         "\"SP\" inside a file name"},
    };
    for (const Case& c : cases) {
        int thrown = 0;
        try {
            parseRoutingDescription(c.text, 3, z.limits(), nullptr);
        } catch (int code) {
            thrown = code;
        }
        EXPECT_EQ(thrown, c.code) << c.why;
    }
}

TEST(Descriptions, ChannelValuesOutsideTheirPhysicalRangeAreRefusedByKey) {
    Zones z;
    const char* keys[] = {"kh", "kv", "Bm", "Bv", "Tm", "Mm", "Mv", "I", "L", "AE"};
    const char* good[] = {"1", "2", "3", "4", "5", "6", "7", "0.01", "900", "10"};
    // The largest value of each key still taken, and one just beyond it.
    const char* largest[] = {"1e4", "1e4", "1e4", "1e5", "100", "200", "200", "1", "1e6", "1e7"};
    const char* beyond[] = {"10001", "10001", "10001", "100001", "100.5", "201", "201", "1.01",
                            "1000001", "1.0001e7"};
    struct Bad {
        const char* value;
        int code;
    };
    // 0 and below take the default (with a warning), not a refusal.
    for (int k = 0; k < 10; k++) {
        for (const Bad& b : {Bad{"0", 0}, Bad{"-1", 0}, Bad{"nan", 38}, Bad{"inf", 38},
                             Bad{"1e999", 38}, Bad{"", 38}, Bad{"99999999999", 41},
                             Bad{beyond[k], 41}, Bad{largest[k], 0}}) {
            std::string values;
            for (int j = 0; j < 10; j++)
                values += std::string(j ? ", " : "") + keys[j] + "=" + (j == k ? b.value : good[j]);
            int thrown = 0;
            try {
                parseRoutingDescription("TG 6 (AE=1, AErel=1) OL 1 (" + values + ")", 1, z.limits(),
                                        nullptr);
            } catch (int code) {
                thrown = code;
            }
            EXPECT_EQ(thrown, b.code) << keys[k] << " = " << b.value;
        }
    }
}

// The values of an entry count by their position, whatever names stand
// before their "=": the names of the project's own files, the names of
// another table, none at all, blanks or commas between them. The results
// are those of the named form.
TEST(Descriptions, ValuesAreReadByTheirPosition) {
    Zones z;
    struct Case {
        const char* text;
        const char* why;
    };
    const Case cases[] = {
        {"TG 6 (AE=3, AErel=2) OL 1 (kh=1, kv=2, Bm=3, Bv=4, Tm=5, Mm=6, Mv=7, I=0.01, L=900, AE=10) "
         "ZL 1 (mode = constant 0.5 (kh=1, kv=2, Bm=3, Bv=4, Tm=5, Mm=6, Mv=7, I=0.01, L=900, AE=10)",
         "the project's names"},
        {"TG 6 (AE=3, AF=2) OL 1 (kh=1, kv=2, Bh=3, Bv=4, Th=5, Mh=6, Mv=7, I=0.01, L=900, A=10) "
         "ZL 1 (modus = constant 0.5 (kh=1, kv=2, Bh=3, Bv=4, Th=5, Mh=6, Mv=7, I=0.01, L=900, A=10)",
         "the names of another table"},
        {"TG 6 ( area = 3 , factor = 2 ) OL 1 (=1 =2 =3 =4 =5 =6 =7 =0.01 =900 =10) "
         "ZL 1 (= constant 0.5 (a = 1  b = 2  c = 3  d = 4  e = 5  f = 6  g = 7  h = 0.01  i = 900  j = 10)",
         "no names, blanks between the values"},
        // The values after their "=" whether or not they stand in
        // parentheses, and free text behind an entry passed over.
        {"TG 6 AE=3, AErel=2 OL 1 kh=1, kv=2, Bm=3, Bv=4, Tm=5, Mm=6, Mv=7, I=0.01, L=900, AE=10 "
         "ZL 1 mode = constant 0.5 kh=1, kv=2, Bm=3, Bv=4, Tm=5, Mm=6, Mv=7, I=0.01, L=900, AE=10",
         "no parentheses"},
        {"TG 6 area = 3 factor = 2 OL 1 (kh=1, kv=2, Bm=3, Bv=4, Tm=5, Mm=6, Mv=7, I=0.01, L=900, AE=10) "
         "ZL 1 mode = constant 0.5 (kh=1, kv=2, Bm=3, Bv=4, Tm=5, Mm=6, Mv=7, I=0.01, L=900, AE=10)",
         "the entries' values in parentheses, the inflow's mode without"},
        {"TG 6 (AE=3, AErel=2) the outlet OL 1 (kh=1, kv=2, Bm=3, Bv=4, Tm=5, Mm=6, Mv=7, I=0.01, L=900, AE=10)"
         " from the hills (north) ZL 1 (mode = constant 0.5 (kh=1, kv=2, Bm=3, Bv=4, Tm=5, Mm=6, Mv=7, I=0.01, "
         "L=900, AE=10)) a spring",
         "free text behind each entry, the inflow's parenthesis closed"},
        {"TG 6 AE=3, AErel=2 OL 1 k1=1 k2=2 w1=3 w2=4 d=5 n1=6 n2=7 s=0.01 l=900 a=10 north "
         "ZL 1 (mode = constant 0.5 k1=1 k2=2 w1=3 w2=4 d=5 n1=6 n2=7 s=0.01 l=900 a=10) spring",
         "other names, no parentheses but the inflow's own"},
    };
    for (const Case& c : cases) {
        const ParsedDescription d = parseRoutingDescription(c.text, 1, z.limits(), nullptr);
        EXPECT_DOUBLE_EQ(d.area, 3) << c.why;
        EXPECT_DOUBLE_EQ(d.factor, 2) << c.why;
        ASSERT_EQ(d.channels.size(), 2u) << c.why;
        for (const ChannelEntry& e : d.channels) {
            const ChannelParameters& p = e.parameters;
            const double got[] = {p.storageMain, p.storageFlood, p.widthMain, p.widthFlood, p.depthMain,
                                  p.kstMain, p.kstFlood, p.slope, p.length, p.area};
            const double want[] = {1, 2, 3, 4, 5, 6, 7, 0.01, 900, 10};
            for (int k = 0; k < 10; k++) EXPECT_DOUBLE_EQ(got[k], want[k]) << c.why << ", value " << k + 1;
        }
        EXPECT_EQ(d.channels[1].mode, InflowConstant) << c.why;
        EXPECT_DOUBLE_EQ(d.channels[1].constant, 0.5) << c.why;
    }
}

// A channel value not above 0 takes its default, and says so: one warning
// per value, naming the description, the entry, the value and the
// control-file line it stands on.
TEST(Descriptions, ValuesNotAbove0TakeTheirDefaultWithAWarning) {
    Zones z;
    std::ostringstream console;
    {
        DiagStream diag("channel_defaults.xml", 4, console);
        const std::string text = "TG 6 (AE=3, AErel=1)OL 1 (kh = 0, kv = 0, Bm=3, Bv=4, Tm=5, Mm=6, Mv=7, I=-0.01, "
                                 "L=900, AE=10)";
        const std::size_t second = text.find("OL 1");
        const ParsedDescription d =
            parseRoutingDescription(text, 2, z.limits(), &diag, {{0, 40}, {second, 41}});
        const ChannelParameters& p = d.channels[0].parameters;
        EXPECT_LE(p.storageMain, 0);
        EXPECT_LE(p.storageFlood, 0);
        EXPECT_LT(p.slope, 0);
        ChannelParameters q = p;
        EXPECT_DOUBLE_EQ(applyChannelDefaults(q), 0.0316);
        EXPECT_DOUBLE_EQ(q.storageMain, 0.01);
        EXPECT_DOUBLE_EQ(q.storageFlood, 0.01);
    }
    // The console copy drops the level prefix (the program's run shows the
    // level in the diagnostics file).
    std::remove("channel_defaults.xml");
    const std::string out = console.str();
    const char* expected[] = {
        "value 1 (storage constant of the main channel, kh = 0) of the OL 1 entry is not above 0 "
        "and takes its default 0.01 h in routing description 2 (TG 6), line 41",
        "value 2 (storage constant of the flood plain, kv = 0) of the OL 1 entry is not above 0 "
        "and takes its default 0.01 h in routing description 2 (TG 6), line 41",
        "value 8 (slope, I = -0.01) of the OL 1 entry is not above 0 and takes its default "
        "0.001 m/m (root 0.0316) in routing description 2 (TG 6), line 41"};
    for (const char* e : expected) {
        EXPECT_NE(out.find(e), std::string::npos) << e << "\nin:\n" << out;
    }
    std::size_t warnings = 0;
    for (std::size_t at = out.find("is not above 0"); at != std::string::npos;
         at = out.find("is not above 0", at + 1))
        warnings++;
    EXPECT_EQ(warnings, 3u) << out;
}

}  // namespace
