// Tracers of the aquifer over groundwater sub-steps: a conservative tracer
// keeps its amount (layers + what the wells took) in a closed aquifer, a
// radioactive one halves over one half-life whatever the sub-step count,
// and a pulse moves down a row as computed by hand; the mixing kernel's
// cases.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "groundwater_tracer_fixture.h"
#include "soil/GroundwaterTracerKernels.h"

namespace {

struct SingleGrid {
    modelobject mo;
    SingleGrid(int nrows, int ncols) { singleInstance(mo, nrows, ncols); }
    ~SingleGrid() { delete[] mo.columnRanges; }
};

}  // namespace

TEST(GroundwaterTracerKernels, MixingCases) {
    using gwtk::TracerExchange;
    struct Case {
        const char* what;
        double volume, conc;
        std::vector<TracerExchange> ex;
        double mixed, total;
    } cases[] = {
        {"nothing exchanged keeps the concentration", 100.0, 2.0, {}, 2.0, 100.0},
        {"inflow of clean water dilutes", 100.0, 2.0, {{100.0, 0.0}}, 1.0, 200.0},
        {"outflow of own water keeps it", 100.0, 2.0, {{-40.0, 2.0}}, 2.0, 60.0},
        {"in and out", 100.0, 1.0, {{50.0, 4.0}, {-50.0, 1.0}}, (100.0 + 200.0 - 50.0) / 100.0, 100.0},
        {"a zero volume counts nothing", 10.0, 3.0, {{0.0, 1e9}}, 3.0, 10.0},
        {"a dry cell with no water left gives 0", 0.0, 5.0, {{-0.0, 1.0}}, 0.0, 0.0},
        {"more out than stored gives 0", 10.0, 5.0, {{-20.0, 5.0}}, 0.0, -10.0},
    };
    for (const Case& k : cases) {
        double total = 0.0;
        const double m = gwtk::mixConcentration(k.volume, k.conc, k.ex.data(), static_cast<int>(k.ex.size()), total);
        EXPECT_DOUBLE_EQ(m, k.mixed) << k.what;
        EXPECT_DOUBLE_EQ(total, k.total) << k.what;
    }
    EXPECT_DOUBLE_EQ(gwtk::upstream(true, 7.0, 3.0), 7.0);
    EXPECT_DOUBLE_EQ(gwtk::upstream(false, 7.0, 3.0), 3.0);
    // Stored water: whole thickness when confined, the wet part below, never negative.
    EXPECT_DOUBLE_EQ(gwtk::storedVolume(60.0, 50.0, 10.0, 0.2, 100.0), 100.0 * 0.2 * 10.0);
    EXPECT_DOUBLE_EQ(gwtk::storedVolume(50.0, 50.0, 10.0, 0.2, 100.0), 100.0 * 0.2 * 10.0);
    EXPECT_DOUBLE_EQ(gwtk::storedVolume(46.0, 50.0, 10.0, 0.2, 100.0), 100.0 * 0.2 * 6.0);
    EXPECT_DOUBLE_EQ(gwtk::storedVolume(39.0, 50.0, 10.0, 0.2, 100.0), 0.0);
}

// A closed unconfined two-layer aquifer with lateral flow, leakage between
// the layers, a recharge cell (clean water) and a well: after every
// sub-step the tracer in the layers plus what the well took equals the
// start amount, for a pulse and for a uniform field (which stays uniform
// where no clean water enters).
TEST(GroundwaterTracers, ConservativeTracerIsConserved) {
    for (int method : {1, 2}) {
        // The row solver is exact along a row and leaves the leakage out of
        // the heads: one row and no leakage for it.
        const int nrows = method == 2 ? 1 : 4;
        SingleGrid grid(nrows, 5);
        AquiferProblem p;
        p.nrows = nrows;
        p.ncols = 5;
        p.layers = 2;
        p.settings.method = method;
        p.settings.maxIterations = 20000;
        p.settings.maxError = 1e-13;
        p.settings.alpha = 1.0;
        p.settings.relaxation = 1.0;
        p.settings.timeIntervalMinutes = 60.0;
        p.settings.subStepCount = 1;
        p.elevation = [](int, int) { return 130.0; };
        p.head = [](int r, int c, int l) { return 100.0 + 0.3 * r - 0.4 * c + (l == 2 ? 0.5 : 0.0); };
        p.top = [](int, int, int l) { return l == 1 ? 110.0 : 105.0; };
        p.thickness = [](int, int, int l) { return l == 1 ? 20.0 : 30.0; };
        p.kx = [](int r, int c, int) { return 2e-4 * (1.0 + 0.3 * ((r + c) % 3)); };
        p.ky = [](int r, int c, int) { return 3e-4 * (1.0 + 0.2 * ((r * c) % 2)); };
        p.storage = [](int, int, int) { return 0.15; };
        p.leakance = [&](int, int, int) { return method == 2 ? 0.0 : 2e-6; };
        const int wellRow = std::min(3, nrows), wellCol = 4;
        p.fixedInflow = [&](int r, int c, int l) {
            if (l == 2 && r == wellRow && c == wellCol) return -4e-6;
            if (l == 1 && r == 1 && c == 1) return 3e-6;
            return NODATA;
        };
        AquiferRun run(grid.mo, p, MPI_COMM_SELF);
        TracerSpec pulse;
        pulse.start = [](int r, int c, int l) { return (r == 1 && c == 3 && l == 2) ? 8.0 : (l == 1 ? 0.5 * c : 0.0); };
        TracerSpec uniform;
        uniform.start = [](int, int, int) { return 2.0; };
        AquiferTracers tracers(run, {pulse, uniform});
        const double area = p.cellsize * p.cellsize;
        const double dt = run.aquifer->subStepSeconds();

        auto amount = [&](int t) {
            double sum = 0.0;
            for (int l = 1; l <= p.layers; ++l) {
                const GroundwaterLayerGrids& lg = run.layer(l);
                for (int r = 1; r <= p.nrows; ++r)
                    for (int c = 1; c <= p.ncols; ++c)
                        sum += area * p.storage(r, c, 1) * (lg.head[r][c] - p.top(r, c, l) + p.thickness(r, c, l)) *
                               tracers.stored(t, l)[r][c];
            }
            return sum;
        };
        const int T = 2;
        double start[T + 1], taken[T + 1] = {0.0, 0.0, 0.0};
        for (int t = 1; t <= T; ++t) start[t] = amount(t);
        const int wr = wellRow;
        for (int step = 1; step <= 6; ++step) {
            for (int t = 1; t <= T; ++t) taken[t] += area * 4e-6 * dt * tracers.stored(t, 2)[wr][wellCol];
            run.run(1);
            for (int t = 1; t <= T; ++t) {
                const double now = amount(t);
                EXPECT_NEAR(now + taken[t], start[t], 1e-9 * start[t]) << "method " << method << " tracer " << t
                                                                          << " sub-step " << step;
            }
            // No layer ran dry or filled up: the stored water follows the heads.
            for (int l = 1; l <= p.layers; ++l)
                for (int r = 1; r <= p.nrows; ++r)
                    for (int c = 1; c <= p.ncols; ++c) {
                        ASSERT_LT(run.layer(l).head[r][c], p.top(r, c, l));
                        ASSERT_GT(run.layer(l).head[r][c], p.top(r, c, l) - p.thickness(r, c, l));
                    }
        }
        EXPECT_GT(taken[2], 0.0) << "the well takes tracer";
        if (method == 1) { EXPECT_GT(std::fabs(run.layer(1).leakage[2][2]), 0.0) << "the layers exchange water"; }
        // Mixing never makes a uniform field richer; clean recharge dilutes it.
        for (int l = 1; l <= p.layers; ++l)
            for (int r = 1; r <= p.nrows; ++r)
                for (int c = 1; c <= p.ncols; ++c) EXPECT_LE(tracers.stored(2, l)[r][c], 2.0 + 1e-12);
        EXPECT_LT(tracers.stored(2, 1)[1][1], 2.0) << "clean recharge dilutes";
    }
}

// One half-life leaves half of the stored concentration, whatever the
// sub-step count; a conservative tracer and a cell under a glacier alike
// (decay goes on there, nothing is exchanged).
TEST(GroundwaterTracers, DecayHalvesOverOneHalfLife) {
    struct Case {
        double halfLifeDays, intervalMinutes;
        int subSteps, steps;
    } cases[] = {{1.0, 1440.0, 1, 1}, {1.0, 1440.0, 4, 1}, {1.0, 1440.0, 24, 1}, {2.0, 720.0, 3, 4}, {0.25, 60.0, 5, 6}};
    for (const Case& k : cases) {
        SingleGrid grid(2, 3);
        AquiferProblem p;
        p.nrows = 2;
        p.ncols = 3;
        p.layers = 2;
        p.settings.method = 1;
        p.settings.timeIntervalMinutes = k.intervalMinutes;
        p.settings.subStepCount = k.subSteps;
        p.glacier = [](int r, int c) { return (r == 2 && c == 3) ? 1.0 : 0.0; };
        p.kx = p.ky = [](int, int, int) { return 0.0; };
        AquiferRun run(grid.mo, p, MPI_COMM_SELF);
        TracerSpec decaying;
        decaying.radioactive = true;
        decaying.halfLife = k.halfLifeDays;
        decaying.start = [](int r, int c, int l) { return 3.0 + r + c + l; };
        TracerSpec kept;
        kept.start = decaying.start;
        AquiferTracers tracers(run, {decaying, kept});
        run.run(k.subSteps * k.steps);
        const double elapsedDays = k.intervalMinutes * k.steps / 1440.0;
        const double left = std::pow(0.5, elapsedDays / k.halfLifeDays);
        ASSERT_NEAR(left, 0.5, 1e-12) << "the case spans one half-life";
        for (int l = 1; l <= 2; ++l)
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 3; ++c) {
                    const double c0 = 3.0 + r + c + l;
                    EXPECT_NEAR(tracers.stored(1, l)[r][c], left * c0, 1e-9 * c0)
                        << k.subSteps << " sub-steps, layer " << l << " cell " << r << "," << c;
                    EXPECT_DOUBLE_EQ(tracers.stored(2, l)[r][c], c0);
                }
    }
}

// A pulse at the upstream end of a confined row between two fixed heads
// (steady, so the heads and the exchanged volumes stay): each cell mixes
// with the inflow from the west and loses its own water to the east.
TEST(GroundwaterTracers, PulseMovesDownARowAsComputedByHand) {
    const double K = 1e-3, b = 10.0, S = 0.01, dx = 100.0, dtMinutes = 60.0;
    SingleGrid grid(1, 4);
    AquiferProblem p;
    p.nrows = 1;
    p.ncols = 4;
    p.cellsize = dx;
    p.settings.method = 2;
    p.settings.timeIntervalMinutes = dtMinutes;
    p.settings.subStepCount = 1;
    p.elevation = [](int, int) { return 150.0; };
    p.head = [](int, int c, int) { return 104.0 - c; };  // 103, 102, 101, 100
    p.top = [](int, int, int) { return 50.0; };          // confined throughout
    p.thickness = [&](int, int, int) { return b; };
    p.kx = p.ky = [&](int, int, int) { return K; };
    p.storage = [&](int, int, int) { return S; };
    p.fixedHead = [](int, int c, int) { return c == 1 ? 103.0 : c == 4 ? 100.0 : NODATA; };
    AquiferRun run(grid.mo, p, MPI_COMM_SELF);
    TracerSpec pulse;
    pulse.start = [](int, int c, int) { return c == 1 ? 1.0 : 0.0; };
    AquiferTracers tracers(run, {pulse});

    // By hand: stored water V = dx^2 S b, exchanged per interface
    // F = (dh / dx) T dx dt with T = K b (equal cells), r = F / V.
    const double V = dx * dx * S * b;
    const double F = (1.0 / dx) * (K * b) * dx * (60.0 * dtMinutes);
    const double ratio = F / V;
    ASSERT_NEAR(ratio, 0.036, 1e-15);
    double c[5] = {0.0, 1.0, 0.0, 0.0, 0.0};
    for (int step = 1; step <= 3; ++step) {
        run.run(1);
        const double c2 = c[2] + ratio * (c[1] - c[2]);
        const double c3 = c[3] + ratio * (c[2] - c[3]);
        const double c4 = (c[4] + ratio * c[3]) / (1.0 + ratio);  // the end cell only receives
        c[2] = c2, c[3] = c3, c[4] = c4;
        EXPECT_NEAR(tracers.stored(1, 1)[1][1], 1.0, 1e-12) << "the upstream cell keeps its water's tracer";
        EXPECT_NEAR(tracers.stored(1, 1)[1][2], c[2], 1e-10) << "sub-step " << step;
        EXPECT_NEAR(tracers.stored(1, 1)[1][3], c[3], 1e-10) << "sub-step " << step;
        EXPECT_NEAR(tracers.stored(1, 1)[1][4], c[4], 1e-10) << "sub-step " << step;
    }
    EXPECT_NEAR(c[2], 0.036 + 0.036 * (1 - 0.036) + 0.036 * (1 - (0.036 + 0.036 * 0.964)), 1e-15);
    EXPECT_GT(c[3], 0.0);
}
