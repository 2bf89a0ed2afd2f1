// The per-cell relations of the silting-up model against values worked out
// by hand: the mean grain diameter of pure and mixed soils, the days since
// tillage around the year's end, the rain pause, the rain energy against
// the published curve of the Universal Soil Loss Equation, and one cell of
// pure sand with the built-in parameters, whose water balance must close.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "siltingup/SiltingUpKernels.h"

namespace {

void expectRelative(double value, double expected, double tolerance, const char* what) {
    EXPECT_NEAR(value, expected, std::fabs(expected) * tolerance) << what;
}

TEST(SiltingUpKernels, MeanGrainDiameter) {
    struct Case {
        const char* what;
        double fractions[7];
        double expected;  // µm
    };
    // Geometric class means: sand sqrt(63·2000) = 354.965 (the model's own
    // constant gives 354.9708), silt sqrt(2·63) = 11.225, clay sqrt(0.08)
    // = 0.28284 (clay reaches down to 0.04 µm); the default third of each
    // of sand, silt and clay their geometric mean.
    const Case cases[] = {
        {"pure sand", {1, 0, 0, 0, 0, 0, 0}, 354.9708},
        {"pure silt", {0, 1, 0, 0, 0, 0, 0}, 11.2249},
        {"pure clay", {0, 0, 1, 0, 0, 0, 0}, 0.28284},
        {"default mixture", {0.3333, 0.3333, 0.3334, 0, 0, 0, 0}, 10.4028},
        {"half sand, half stones 1 (2-6.3 mm)", {0.5, 0, 0, 0.5, 0, 0, 0},
         std::sqrt(354.9708 * std::sqrt(2000.0 * 6300.0))},
    };
    for (const Case& c : cases) expectRelative(meanGrainDiameter(c.fractions), c.expected, 2e-5, c.what);
    const double sand[7] = {1, 0, 0, 0, 0, 0, 0};
    expectRelative(meanGrainDiameter(sand), std::sqrt(63.0 * 2000.0), 2e-5, "sand from its class limits");
}

TEST(SiltingUpKernels, TimeSinceTillage) {
    const int twice[] = {250 - 366, 100, 250};
    const int once[] = {120 - 366, 120};
    const int none[] = {-9999};
    struct Case {
        const char* what;
        TillageDays tillage;
        int day;
        double expected;
    };
    const Case cases[] = {
        {"no tillage days", {0, none}, 50, 0.0},
        {"before the first day: since the last day of the year before", {2, twice}, 50, 166.0},
        {"on a tillage day", {2, twice}, 100, 0.3},
        {"the day after", {2, twice}, 101, 1.0},
        {"between the days", {2, twice}, 200, 100.0},
        {"on the last day", {2, twice}, 250, 0.3},
        {"after the last day", {2, twice}, 300, 50.0},
        {"one day, before it", {1, once}, 10, 256.0},
        {"one day, on it", {1, once}, 120, 0.3},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(timeSinceTillage(c.tillage, c.day), c.expected) << c.what;
}

TEST(SiltingUpKernels, RainPauseAndIntensity) {
    // 0.05 mm/h counts as no rain: hourly and in 15-minute steps.
    EXPECT_DOUBLE_EQ(rainIntensity(0.0125, 15), 0.05);
    EXPECT_DOUBLE_EQ(updatedRainPause(2.0, 0.05, 60), 2.0 + 1.0 / 24);
    EXPECT_DOUBLE_EQ(updatedRainPause(2.0, 0.0501, 60), 0.0);
    EXPECT_DOUBLE_EQ(updatedRainPause(0.0, 0.0, 1440), 1.0);
}

TEST(SiltingUpKernels, RainEnergyFollowsThePublishedCurve) {
    // Universal Soil Loss Equation: 11.9 + 8.73 log10 i J/(m²·mm); the
    // model's constant is 11.89 and its cap 28.33 from 76.2 mm/h on, where
    // the published line reaches 28.329.
    auto published = [](double i) { return 11.9 + 8.73 * std::log10(i); };
    for (double i : {10.0, 20.0, 35.0, 50.0, 76.1})
        expectRelative(rainEnergyPerMillimetre(i), published(i), 5e-4, "below the cap");
    for (double i : {76.2, 100.0, 250.0})
        expectRelative(rainEnergyPerMillimetre(i), published(76.2), 5e-4, "the cap");
    EXPECT_DOUBLE_EQ(rainEnergyPerMillimetre(76.2), 28.33);
    EXPECT_NEAR(rainEnergyPerMillimetre(10), 20.62, 1e-12);
    EXPECT_EQ(rainEnergyPerMillimetre(0.05), 0.0);
    EXPECT_EQ(rainEnergyPerMillimetre(0.0), 0.0);
}

TEST(SiltingUpKernels, PureSandCellWithTheBuiltInParameters) {
    const SiltingUpParameters p;
    const double sand[7] = {1, 0, 0, 0, 0, 0, 0};
    const double K = meanGrainDiameter(sand);
    // Hand values: I_inf = 12.2 · 354.9708^0.52 · 100^-0.64,
    // C_v = 0.013 · 10^-0.19 · 100^-1.03 · 354.9708^0.7.
    const double Iinf = finalInfiltrationCapacity(p, K, 100.0);
    const double Cv = siltingDisposition(p, 10.0, 100.0, K);
    expectRelative(Iinf, 13.56625, 1e-6, "final capacity");
    expectRelative(Cv, 0.00445736, 2e-6, "disposition");
    EXPECT_EQ(siltingDisposition(p, 0.0, 100.0, K), 0.0);

    struct Case {
        double rain;  // mm in one hour
        double energy, capacity, runoff;
    };
    const Case cases[] = {
        {50.0, 1336.1004, 13.69955, 36.30045},
        {10.0, 206.2, 34.08186, 0.0},
    };
    for (const Case& c : cases) {
        const double I = rainIntensity(c.rain, 60);
        const double E = updatedKineticEnergy(0.0, 10.0, rainEnergyPerMillimetre(I), I, 0.0, 60, 1.0, 0.0);
        const double V = stepInfiltrationCapacity(p.A, Iinf, Cv, E, 60);
        const double q = directRunoff(c.rain, V, true);
        expectRelative(E, c.energy, 1e-6, "kinetic energy");
        expectRelative(V, c.capacity, 1e-6, "capacity");
        EXPECT_NEAR(q, c.runoff, 1e-5);
        // What stays is what the soil can take.
        EXPECT_NEAR(c.rain - q, std::min(c.rain, V), 1e-12);
    }
    // Limits of the decay: no energy gives I_0, much energy I_inf; in
    // 15-minute steps a quarter of it.
    EXPECT_DOUBLE_EQ(stepInfiltrationCapacity(p.A, Iinf, Cv, 0.0, 60), 65.0);
    EXPECT_DOUBLE_EQ(stepInfiltrationCapacity(p.A, Iinf, Cv, 0.0, 15), 16.25);
    EXPECT_NEAR(stepInfiltrationCapacity(p.A, Iinf, Cv, 1e6, 60), Iinf, 1e-9);
    // Untilled land gives no runoff.
    EXPECT_EQ(directRunoff(50.0, 13.0, false), 0.0);
}

TEST(SiltingUpKernels, KineticEnergyAddsUntilALongPause) {
    // J = 20 J/(m²·mm) · 10 mm/h · (1 - 0.25) · 30/60 = 75 J/m².
    struct Case {
        const char* what;
        double stored, tillageTime, minimumPause, pause, expected;
    };
    const Case cases[] = {
        {"pause shorter than the minimum: added", 100.0, 5.0, 2.0, 1.0, 175.0},
        {"pause as long as the minimum: replaced", 100.0, 5.0, 2.0, 2.0, 75.0},
        {"no tillage time: nothing", 100.0, 0.0, 2.0, 1.0, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(updatedKineticEnergy(c.stored, c.tillageTime, 20.0, 10.0, 0.25, 30.0,
                                              c.minimumPause, c.pause),
                         c.expected)
            << c.what;
}

}  // namespace
