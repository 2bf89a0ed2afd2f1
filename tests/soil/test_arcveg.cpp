// The vegetation kernels against hand values: the 15-bit generator's
// sequence, the season's state over the year (S = E never ends it), the
// daily indices over a run of hourly days, the growing-period classes with
// their random bands, the core of one and of two layers (nitrogen-limited
// uptake takes exactly the mineral nitrogen), the period count failure and
// the thickness change of the top layers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "soil/ArcVeg.h"

using namespace arcveg;

namespace {

const int MONTHS[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// First values of next = next * 1103515245 + 12345, (next / 65536) mod
// 32768 from next = 1, worked out by hand: 1103527590 / 65536 = 16838
// remainder 32422, and so on.
const int SEQUENCE[6] = {16838, 5758, 10113, 17515, 31051, 5627};

double r(int i) { return SEQUENCE[i] / 32767.0; }

}  // namespace

TEST(ArcVegKernels, GeneratorGivesTheSampleSequenceFromSeedOne) {
    Random15 g(1);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(g.nextValue(), SEQUENCE[i]) << i;
    Random15 h(1);
    EXPECT_DOUBLE_EQ(h.draw(), r(0));
    // The values stay in 0..32767 far into the sequence.
    int lo = 32767, hi = 0;
    for (int i = 0; i < 100000; ++i) {
        const int v = g.nextValue();
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_GE(lo, 0);
    EXPECT_LE(hi, 32767);
    EXPECT_GT(hi, 32000);
}

TEST(ArcVegKernels, DayOfYearAndDayClose) {
    EXPECT_EQ(dayOfYear(1, 1, MONTHS), 1);
    EXPECT_EQ(dayOfYear(3, 1, MONTHS), 60);
    EXPECT_EQ(dayOfYear(12, 31, MONTHS), 365);
    // Hourly steps stamped 0..23: the step of hour 23 closes the day.
    for (int hour = 0; hour < 24; ++hour) {
        const StepTime t = stepTime(1, hour, 0, 60.0);
        EXPECT_DOUBLE_EQ(t.m, hour * 60.0);
        EXPECT_EQ(t.closesDay(), hour == 23) << hour;
    }
    // Daily steps never give 1440.
    EXPECT_FALSE(stepTime(24, 0, 0, 1440.0).closesDay());
    EXPECT_EQ(stepTime(24, 0, 0, 1440.0).e, 2820);
}

TEST(ArcVegKernels, SeasonStartsResetsAndEnds) {
    struct Case {
        int S, E;
        int coreDay;       // day of the year the core runs, 0: never
        int firstDay;      // first accumulating day of the year walked from day 1
        bool resetOnStart;
    };
    const Case cases[] = {
        {150, 250, 250, 150, true},
        {300, 60, 60, 1, false},  // over the new year: running from day 1, no reset there
        {150, 150, 0, 1, false},  // S = E: starts at once, never ends
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.S) + "-" + std::to_string(c.E));
        bool running = false;
        int cores = 0, coreDay = 0, firstDay = 0, resets = 0, resetDay = 0;
        for (int year = 0; year < 2; ++year)
            for (int D = 1; D <= 365; ++D) {
                const SeasonStep s = advanceSeason(running, D, c.S, c.E);
                if (s.resetIndices) {
                    ++resets;
                    resetDay = D;
                }
                if (s.action == SeasonAction::Accumulate && firstDay == 0) firstDay = D;
                if (s.action == SeasonAction::RunCore) {
                    ++cores;
                    coreDay = D;
                }
            }
        EXPECT_EQ(firstDay, c.firstDay);
        if (c.coreDay == 0) {
            EXPECT_EQ(cores, 0);
            EXPECT_TRUE(running);
        } else {
            EXPECT_EQ(cores, 2);
            EXPECT_EQ(coreDay, c.coreDay);
            // The season restarts on its first day in the second year.
            EXPECT_EQ(resetDay, c.S);
        }
        if (c.resetOnStart) { EXPECT_EQ(resets, 2); }
    }
    // A step inside a running season leaves it running.
    bool running = true;
    EXPECT_EQ(advanceSeason(running, 200, 150, 250).action, SeasonAction::Accumulate);
    EXPECT_TRUE(running);
}

// Hourly days 100..110 snow-free from day 100, waiting period 2: daily means
// equal the day's constant value, the 7-day stack holds the last seven
// daily inundations, degree days count the positive daily means from day
// 102 on, the maximum is that of the 7-day mean over the closes from 102.
TEST(ArcVegKernels, SeasonIndicesOverHourlyDays) {
    double snowFree = 0, tDay = 0, iDay = 0, gdd = 0, maxSeven = 0;
    double H[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    double snowyFree = 0, snowyT = 0, snowyI = 0, snowyG = 0, snowyM = 0;
    double snowyH[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    double referenceMax = 0.0;
    for (int D = 100; D <= 110; ++D) {
        for (int hour = 0; hour < 24; ++hour) {
            const StepTime t = stepTime(1, hour, 0, 60.0);
            SeasonCell c;
            c.snowStorage = 0.0;
            c.airTemperature = D - 103.0;
            c.inundation = (D - 100) * 10.0;
            c.snowFreeDay = &snowFree;
            c.dailyTemperature = &tDay;
            c.dailyInundation = &iDay;
            c.degreeDays = &gdd;
            c.maxSevenDayInundation = &maxSeven;
            c.sevenDay = H;
            accumulateSeasonCell(c, D, 2, t, 60.0);
            SeasonCell s = c;
            s.snowStorage = 5.0;
            s.snowFreeDay = &snowyFree;
            s.dailyTemperature = &snowyT;
            s.dailyInundation = &snowyI;
            s.degreeDays = &snowyG;
            s.maxSevenDayInundation = &snowyM;
            s.sevenDay = snowyH;
            accumulateSeasonCell(s, D, 2, t, 60.0);
        }
        EXPECT_NEAR(tDay, D - 103.0, 1e-12) << D;
        EXPECT_NEAR(iDay, (D - 100) * 10.0, 1e-12) << D;
        double sum = 0.0;
        for (int d = std::max(100, D - 6); d <= D; ++d) sum += (d - 100) * 10.0;
        EXPECT_NEAR(H[0], sum / 7.0, 1e-9) << D;
        if (D >= 102) referenceMax = std::max(referenceMax, sum / 7.0);
    }
    EXPECT_EQ(snowFree, 100.0);
    for (int k = 1; k <= 7; ++k) EXPECT_NEAR(H[k], (110 - (k - 1) - 100) * 10.0, 1e-12) << k;
    EXPECT_NEAR(maxSeven, referenceMax, 1e-9);
    EXPECT_NEAR(maxSeven, 70.0, 1e-9);
    EXPECT_DOUBLE_EQ(gdd, 1 + 2 + 3 + 4 + 5 + 6 + 7);  // days 104..110
    // Snow all season: nothing gathered.
    EXPECT_EQ(snowyFree, 0.0);
    EXPECT_EQ(snowyG + snowyM + snowyT + snowyI + snowyH[0] + snowyH[1], 0.0);
}

TEST(ArcVegKernels, DailyStepsNeverUpdateStackMaximumOrDegreeDays) {
    double snowFree = 0, tDay = 0, iDay = 0, gdd = 0, maxSeven = 0;
    double H[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int D = 100; D <= 130; ++D) {
        SeasonCell c;
        c.airTemperature = 10.0;
        c.inundation = 50.0;
        c.snowFreeDay = &snowFree;
        c.dailyTemperature = &tDay;
        c.dailyInundation = &iDay;
        c.degreeDays = &gdd;
        c.maxSevenDayInundation = &maxSeven;
        c.sevenDay = H;
        accumulateSeasonCell(c, D, 0, stepTime(24, 0, 0, 1440.0), 1440.0);
    }
    EXPECT_EQ(gdd, 0.0);
    EXPECT_EQ(maxSeven, 0.0);
    for (double h : H) EXPECT_EQ(h, 0.0);
}

// Draws happen only in the bands 450..750 and 750..1000; the lower class
// grows likelier as G rises within a band. r0 = 16838 / 32767 = 0.5139.
TEST(ArcVegKernels, GrowingPeriodClasses) {
    struct Case {
        double G;
        int periods;
        bool draws;
    };
    const Case cases[] = {
        {-9999.0, 2, false}, {0.0, 2, false},   {249.9, 2, false}, {250.0, 3, false}, {449.9, 3, false},
        {450.0, 4, true},    {600.0, 4, true},  {650.0, 3, true},  {749.9, 3, true},  {750.0, 5, true},
        {800.0, 5, true},    {900.0, 4, true},  {999.9, 4, true},  {1000.0, 5, false}, {5000.0, 5, false},
    };
    for (const Case& c : cases) {
        Random15 g(1);
        EXPECT_EQ(growingPeriods(c.G, g), c.periods) << c.G;
        EXPECT_EQ(g.nextValue(), SEQUENCE[c.draws ? 1 : 0]) << c.G << ": draws";
    }
}

TEST(ArcVegKernels, InundationScaling) {
    struct Case {
        double X;
        bool ice;
        double expected;
    };
    // full 0.9, some 0.5, under ice wedges 0.2
    const Case cases[] = {
        {301.0, false, 0.9}, {301.0, true, 0.9},  {300.0, false, 0.5}, {150.0, false, 0.75},
        {150.0, true, 0.35}, {0.0, false, 1.0},   {0.0, true, 0.2},    {-1.0, false, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(inundationScaling(c.X, 0.9, 0.5, 0.2, c.ice), c.expected, 1e-12) << c.X << " " << c.ice;
}

namespace {

// Storage of one cell for the core.
struct CoreFixture {
    int P;
    std::vector<LayerParameters> layers;
    std::vector<double> B, R, old, demand;
    std::vector<double*> Bp, Rp;
    double scaling[6] = {0, 0, 0, 0, 0, 0};
    double nMin[6] = {0, 0, 0, 0, 0, 0};
    double nMinTotal = -1.0, son = 100.0, periods = 0.0;
    std::vector<double> nMinParam;
    CoreCell cell;
    CoreSettings settings;

    explicit CoreFixture(int p) : P(p), layers(p + 1), B(p + 1, 0.0), R(p + 1, 0.0), old(p + 1), demand(p + 1) {
        for (int i = 0; i <= P; ++i) layers[i].valid = i > 0;
    }
    int run(double& delta, Random15& g) {
        Bp.assign(P + 1, nullptr);
        Rp.assign(P + 1, nullptr);
        for (int i = 1; i <= P; ++i) {
            Bp[i] = &B[i];
            Rp[i] = &R[i];
        }
        cell.P = P;
        cell.layers = layers.data();
        cell.biomass = Bp.data();
        cell.retrans = Rp.data();
        cell.oldBiomass = old.data();
        cell.demand = demand.data();
        cell.scaling = scaling;
        cell.nMin = nMin;
        cell.nMinTotal = &nMinTotal;
        cell.soilNitrogen = &son;
        cell.periods = &periods;
        settings.nMinParam = nMinParam.data();
        return runCore(cell, settings, g, delta);
    }
};

}  // namespace

// One layer, enough mineral nitrogen: two periods, full demand each time.
// By hand: N1 = 10, N2 = 5, SON 85; s = 0.75; period 1: d = 1.5,
// B = 20 + (2/2 + 1.5) 10 = 45, N1 rest 8.5; period 2: N = 13.5, d = 3.375,
// B = 88.75, rest 10.125; R = 0.1 (11.25/100) 88.75 = 0.9984375;
// litter 17.75, B = 71, SON = 85 - 0.9984375 + 1.775; delta = 51/500 mm.
TEST(ArcVegKernels, CoreOneLayerWithEnoughNitrogen) {
    CoreFixture f(1);
    LayerParameters& p = f.layers[1];
    p.inFactFull = 1.0;
    p.inFactSome = 0.5;
    p.inUDIceWdg = 0.2;
    p.BNratio = 10.0;
    p.senesce = 0.2;
    p.retran = 0.5;
    p.foliarProp = 0.5;
    p.propN = 0.4;
    p.maxBio = 100.0;
    p.seedMaxProb = 0.0;
    for (int g = 1; g <= 5; ++g) p.uptakeEfficiency[g] = 0.1;
    f.B[1] = 20.0;
    f.R[1] = 2.0;
    f.nMinParam = {0.0, 0.1, 0.05};
    f.settings.numPGPs = 2;
    f.settings.thicknessLayer = 1;
    f.settings.layerCount = 2;
    f.settings.soilDryDensity = 500.0;
    f.cell.degreeDays = 200.0;
    f.cell.maxSevenDayInundation = 150.0;
    f.scaling[0] = 7.0;  // reset with the layers
    Random15 g(1);
    double delta = 0.0;
    ASSERT_EQ(f.run(delta, g), 0);
    EXPECT_EQ(f.periods, 2.0);
    EXPECT_DOUBLE_EQ(f.scaling[1], 0.75);
    EXPECT_EQ(f.scaling[0], 0.0);
    EXPECT_DOUBLE_EQ(f.nMinTotal, 15.0);
    EXPECT_NEAR(f.nMin[1], 8.5, 1e-12);
    EXPECT_NEAR(f.nMin[2], 10.125, 1e-12);
    EXPECT_NEAR(f.R[1], 0.9984375, 1e-12);
    EXPECT_NEAR(f.B[1], 71.0, 1e-12);
    EXPECT_NEAR(f.son, 85.0 - 0.9984375 + 1.775, 1e-12);
    EXPECT_NEAR(delta, 51.0 / 500.0 * 0.001, 1e-15);
    // One seed draw, no band draw.
    EXPECT_EQ(g.nextValue(), SEQUENCE[1]);
}

// Two layers, too little mineral nitrogen: every period the layers share
// exactly the period's nitrogen in proportion to their demands, so the
// biomass gained is the mineralised nitrogen times the B:N ratio. Layer 1
// takes a seed (r0 = 0.514 < 0.6), layer 2 none (r1 = 0.176 >= 0.1).
TEST(ArcVegKernels, CoreTwoLayersShareScarceNitrogen) {
    CoreFixture f(2);
    for (int i = 1; i <= 2; ++i) {
        LayerParameters& p = f.layers[i];
        p.BNratio = 10.0;
        p.senesce = 0.0;
        p.retran = 0.0;
        p.maxBio = 1000.0;
        p.inFactFull = 1.0;
        for (int g = 1; g <= 5; ++g) p.uptakeEfficiency[g] = 0.1;
    }
    f.layers[1].seedMaxProb = 0.6;
    f.layers[2].seedMaxProb = 0.1;
    f.B = {0.0, 10.0, 30.0};
    f.nMinParam = {0.0, 0.01, 0.01, 0.01};
    f.settings.numPGPs = 3;
    f.settings.thicknessLayer = 2;
    f.settings.soilDryDensity = 100.0;
    f.cell.degreeDays = 300.0;
    f.cell.maxSevenDayInundation = 400.0;
    Random15 g(1);
    double delta = 0.0;
    ASSERT_EQ(f.run(delta, g), 0);
    EXPECT_EQ(f.periods, 3.0);
    EXPECT_DOUBLE_EQ(f.nMinTotal, 3.0);
    EXPECT_DOUBLE_EQ(f.son, 97.0);
    for (int p = 1; p <= 3; ++p) EXPECT_NEAR(f.nMin[p], 0.0, 1e-12) << p;
    EXPECT_NEAR(f.B[1] + f.B[2], 10.1 + 30.0 + 3.0 * 10.0, 1e-9);
    // Period 1 by hand: demands 1.01 and 3.0 share N = 1.
    const double u1 = 1.01 / 4.01, u2 = 3.0 / 4.01;
    EXPECT_GT(f.B[1], 10.1 + u1 * 10.0);
    EXPECT_GT(f.B[2], 30.0 + u2 * 10.0);
    EXPECT_NEAR(delta, (f.B[2] - 30.0) / 100.0 * 0.001, 1e-15);
}

TEST(ArcVegKernels, MorePeriodsThanConfiguredFail) {
    CoreFixture f(1);
    f.nMinParam = {0.0, 0.1, 0.1};
    f.settings.numPGPs = 2;
    f.cell.degreeDays = 300.0;  // 3 periods
    Random15 g(1);
    double delta = 0.0;
    EXPECT_EQ(f.run(delta, g), 3);
    f.cell.degreeDays = 100.0;  // 2 periods
    EXPECT_EQ(f.run(delta, g), 0);
}

// A thickness layer outside the vegetation layers moves nothing.
TEST(ArcVegKernels, ThicknessLayerBeyondTheVegetationLayers) {
    CoreFixture f(1);
    f.nMinParam = {0.0, 0.1, 0.1};
    f.settings.numPGPs = 2;
    f.settings.thicknessLayer = 2;
    f.settings.soilDryDensity = 10.0;
    f.layers[1].uptakeEfficiency[1] = 1.0;
    f.B[1] = 5.0;
    Random15 g(1);
    double delta = 1.0;
    ASSERT_EQ(f.run(delta, g), 0);
    EXPECT_NE(f.B[1], 5.0);
    EXPECT_EQ(delta, 0.0);
}

// Layers 0.2, 0.3 (top two of three) grow by delta = 0.01 m: shares 0.004
// and 0.006, the bottom of layer 2 and below stay.
TEST(ArcVegKernels, TopLayersShareTheThicknessChange) {
    double h[4] = {100.0, 99.8, 99.5, 99.0};
    ASSERT_TRUE(changeTopThickness(h, 2, 0.01));
    EXPECT_NEAR(h[0], 100.01, 1e-12);
    EXPECT_NEAR(h[1], 99.806, 1e-12);
    EXPECT_EQ(h[2], 99.5);
    EXPECT_EQ(h[3], 99.0);
    // Shrinking works the same way.
    double s[3] = {10.0, 9.0, 8.0};
    ASSERT_TRUE(changeTopThickness(s, 2, -0.2));
    EXPECT_NEAR(s[0], 9.8, 1e-12);
    EXPECT_NEAR(s[1], 8.9, 1e-12);
    // Layers without thickness: nothing changes.
    double z[3] = {5.0, 5.0, 5.0};
    EXPECT_FALSE(changeTopThickness(z, 2, 0.1));
    EXPECT_EQ(z[0], 5.0);
    EXPECT_EQ(z[1], 5.0);
    // No change leaves the heights bit for bit.
    double q[3] = {0.3, 0.1, 0.0};
    ASSERT_TRUE(changeTopThickness(q, 2, 0.0));
    EXPECT_EQ(q[0], 0.3);
    EXPECT_EQ(q[1], 0.1);
}
