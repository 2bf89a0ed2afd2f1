// The point snow model against values worked out apart from it: a
// degree-day winter by hand, the published vapour-pressure and long-wave
// forms, the wet-bulb temperature as the root of its psychrometric
// equation, the seasonal and monthly day values of the calendar rules, and
// the mass that every method must keep.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "snow/SnowPoint.h"

using namespace snowpoint;

namespace {

constexpr double T0K = 273.16;

// The caller's retention rule, written out as the cell loop applies it.
struct Retention {
    double outflow = 0.0;
    void apply(CellState& s, double melt, double cwh) {
        const double x = std::min(s.solid, melt);
        s.liquid += x;
        s.solid -= x;
        outflow = 0.0;
        if (s.liquid > s.solid * cwh) {
            outflow = s.liquid - s.solid * cwh;
            s.liquid = s.solid * cwh;
        }
        s.total = s.solid + s.liquid;
    }
};

Parameters degreeDay() {
    Parameters p;
    p.method = 1;
    p.DDF = 3.0;
    p.T0 = 0.0;
    p.T0R = 1.0;
    p.transzone = 1.0;
    return p;
}

TEST(SnowPoint, DegreeDayWinterByHand) {
    // Days (T, P): (-5, 20), (4, 0), (2, 10) with DDF 3, CWH 0.1, daily.
    const Parameters p = degreeDay();
    const struct {
        double T, P, snow, melt, outflow, storage;
    } days[] = {{-5, 20, 20, 0, 0, 20}, {4, 0, 0, 12, 11.2, 8.8}, {2, 10, 0, 6, 16.6, 2.2}};
    CellState s;
    Retention retention;
    double in = 0.0, out = 0.0;
    for (const auto& d : days) {
        CellInput c;
        c.temperature = d.T;
        c.precipitation = d.P;
        const Result r = computeSnowPoint(p, c, s);
        EXPECT_DOUBLE_EQ(r.snow, d.snow);
        EXPECT_DOUBLE_EQ(r.melt, d.melt);
        retention.apply(s, r.melt, 0.1);
        EXPECT_NEAR(retention.outflow, d.outflow, 1e-12);
        EXPECT_NEAR(s.total, d.storage, 1e-12);
        in += d.P;
        out += retention.outflow;
    }
    EXPECT_NEAR(in, out + s.total, 1e-12);
}

TEST(SnowPoint, RainSnowSplit) {
    // T0R 1 and a half width of 1: all snow at or below 0, all rain above 2.
    const struct {
        double T, transzone;
        bool openWater;
        double F;
    } cases[] = {
        {2.0, 1.0, false, 0.0},   {0.0, 1.0, false, 1.0},   {1.0, 1.0, false, 0.5},
        {1.5, 1.0, false, 0.25},  {-20.0, 1.0, true, 0.0},  {1.0, 0.0, false, 1.0},
        {1.0001, 0.0, false, 0.0},
    };
    for (const auto& c : cases) {
        Parameters p = degreeDay();
        p.transzone = c.transzone;
        CellInput in;
        in.temperature = c.T;
        in.precipitation = 8.0;
        in.openWater = c.openWater;
        CellState s;
        const Result r = computeSnowPoint(p, in, s);
        EXPECT_DOUBLE_EQ(r.snowShare, c.F) << c.T;
        EXPECT_DOUBLE_EQ(r.snow, c.F * 8.0);
        EXPECT_DOUBLE_EQ(r.rain, (1.0 - c.F) * 8.0);
    }
}

TEST(SnowPoint, SplitOnTheGlacierPartUsesTheGridsAndDepositionRaisesSnowOnce) {
    Parameters p = degreeDay();
    p.method = 10;  // temperature index with deposition
    CellInput in;
    in.temperature = -3.0;
    in.precipitation = 10.0;
    in.depositionIndex = 0.5;
    in.canopyUnload = 2.0;
    CellState s;
    Result r = computeSnowPoint(p, in, s);
    EXPECT_DOUBLE_EQ(r.snow, 15.0);          // the grid shows the redistributed snowfall
    EXPECT_DOUBLE_EQ(r.precipitation, 15.0); // P raised by snow * d
    EXPECT_DOUBLE_EQ(s.solid, 17.0);         // 10 * 1.5 + unload 2

    in.onGlacier = true;
    in.glacierSnow = 4.0;
    in.glacierRain = 1.0;
    CellState g;
    r = computeSnowPoint(p, in, g);
    EXPECT_FALSE(r.splitDone);
    EXPECT_DOUBLE_EQ(g.solid, 4.0);
    EXPECT_DOUBLE_EQ(g.liquid, 1.0);
}

TEST(SnowPoint, IndexAndCombinationMelt) {
    // Hourly steps: n = 24.
    const double n = 24.0;
    auto melt = [](Parameters p, CellInput in) {
        CellState s;
        s.solid = 50.0;
        p.intervalMinutes = 60.0;
        return computeSnowPoint(p, in, s).melt;
    };
    Parameters p = degreeDay();
    CellInput in;
    in.temperature = 5.0;
    in.wind = 3.0;
    in.share = 0.5;
    EXPECT_DOUBLE_EQ(melt(p, in), 5.0 * 3.0 / n * 0.5);

    p.method = 2;
    p.c0 = 2.0;
    p.c1 = 0.5;
    EXPECT_DOUBLE_EQ(melt(p, in), (2.0 + 0.5 * 3.0) * 5.0 / n * 0.5);

    // Combination, dry step: P <= 2.4/n with the whole step's P.
    p.method = 3;
    p.meltFactor = 0.8;
    in.precipitation = 0.05;
    EXPECT_DOUBLE_EQ(melt(p, in), 5.0 * 0.8 / n * 0.5);
    in.hasRadiationCorrection = true;
    in.radiationCorrection = 1.4;
    EXPECT_DOUBLE_EQ(melt(p, in), 5.0 * 0.8 * 1.2 / n * 0.5);

    // Rain on snow: T, not T - T0; the psychrometric constant 0.662 hPa/K.
    in.precipitation = 4.0;
    const double ice = 6.1078 * std::exp(21.874 * 5.0 / (5.0 + 265.5));
    const double wet = 0.006 * 4.0 * 5.0 + (3.5 + 0.6) * 5.0 / n + (ice - 6.11) * 3.5 / 0.662 / n;
    EXPECT_NEAR(melt(p, in), wet * 0.5, 1e-12);
    p.method = 4;
    in.vaporPressure = 9.0;
    EXPECT_NEAR(melt(p, in), (0.006 * 4.0 * 5.0 + 4.1 * 5.0 / n + (9.0 - 6.11) * 3.5 / 0.662 / n) * 0.5, 1e-12);

    // Air so dry that condensation would outweigh the rest: no negative melt.
    in.vaporPressure = 0.5;
    in.temperature = 0.5;
    EXPECT_EQ(melt(p, in), 0.0);
    in.temperature = 5.0;

    // No solid snow: nothing melts even with liquid water.
    p.method = 1;
    CellState s;
    s.liquid = 3.0;
    in.precipitation = 0.0;
    EXPECT_EQ(computeSnowPoint(p, in, s).melt, 0.0);
    EXPECT_EQ(s.liquid, 3.0);

    // An unknown method accumulates and never melts.
    p.method = 15;
    EXPECT_EQ(melt(p, in), 0.0);
}

TEST(SnowPoint, CombinationRefreezing) {
    Parameters p = degreeDay();
    p.method = 4;
    p.meltFactor = 0.9;
    p.CRFR = 2.0;
    CellInput in;
    in.temperature = -4.0;
    in.share = 0.5;
    const struct {
        double liquid, solidAfter, liquidAfter;
    } cases[] = {
        {10.0, 20.0 + 3.6, 10.0 - 3.6},  // R = 0.9 * 2 * 4 * 0.5 = 3.6
        {1.0, 21.0, 0.0},                // less liquid than R: all of it
    };
    for (const auto& c : cases) {
        CellState s;
        s.solid = 20.0;
        s.liquid = c.liquid;
        computeSnowPoint(p, in, s);
        EXPECT_NEAR(s.solid, c.solidAfter, 1e-12);
        EXPECT_NEAR(s.liquid, c.liquidAfter, 1e-12);
    }
}

TEST(SnowPoint, VapourPressureForms) {
    // Over ice of the combination method: within 0.8 % of Goff-Gratch
    // (0.3794, 1.0307, 2.5947, 4.0112 hPa at -30, -20, -10, -5 °C).
    const double T[] = {-30, -20, -10, -5};
    const double goffGratchIce[] = {0.3794, 1.0307, 2.5947, 4.0112};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(satVapourPressureIce(T[i]), goffGratchIce[i], 0.008 * goffGratchIce[i]) << T[i];
    // The energy balance's form below 0 °C is kept as it stands and pinned
    // here; it is far below the Goff-Gratch values at low temperatures.
    const double pinned[] = {0.0541, 0.3214, 1.5339, 3.1245};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(satVapourPressureEnergyBalance(T[i]), pinned[i], 5e-5) << T[i];
    // Above 0 °C over water: within 0.25 % of Goff-Gratch.
    const double Tw[] = {10, 20, 30};
    const double goffGratchWater[] = {12.2703, 23.3698, 42.4258};
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(satVapourPressureEnergyBalance(Tw[i]), goffGratchWater[i], 0.0025 * goffGratchWater[i]);
}

// The root of the psychrometric equation that the wet-bulb iteration
// approaches, by plain bisection.
double psychrometricRoot(double T, double e, double p) {
    auto g = [&](double Tw) {
        return 6.1115 * std::exp(22.46 * Tw / (Tw + 272.62)) - (0.00066 * (T - Tw) + 7.59e-7 * (T - Tw) * Tw) * p - e;
    };
    double lo = -60.0, hi = T;
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        (g(mid) > 0.0 ? hi : lo) = mid;
    }
    return 0.5 * (lo + hi);
}

TEST(SnowPoint, WetBulbTemperature) {
    const struct {
        double T, rh, iteration;
    } cases[] = {{20.0, 0.5, 12.699}, {2.0, 0.5, -1.072}, {1.0, 0.8, -0.156}};
    for (const auto& c : cases) {
        const double e = satVapourPressureEnergyBalance(c.T) * c.rh;
        const double Tw = wetBulbTemperature(c.T, e, 0.0);
        EXPECT_NEAR(Tw, c.iteration, 1e-3) << c.T;
        EXPECT_NEAR(Tw, psychrometricRoot(c.T, e, 1013.25), 0.05) << c.T;
    }
    // Dry air must not give NaN.
    EXPECT_TRUE(std::isfinite(wetBulbTemperature(5.0, 0.0, 300.0)));
}

// A warm energy-balance step computed apart: Brunt's long-wave emissivity
// 0.61 + 0.05 sqrt(e) times sigma T^4, the turbulent and advected terms.
struct WarmCase {
    double T = 4.0, rh = 0.7, wind = 2.0, radiation = 3000.0, cloud = 0.5, albedo = 0.6, P = 0.0;
    double S = 100.0, L = 2.0;
};

double warmBalance(const WarmCase& c, double dt) {
    const double Ta = c.T + T0K;
    const double e = 6.1078 * std::exp(17.08085 * c.T / (c.T + 234.175)) * c.rh;
    const double k = c.P != 0.0 ? 0.24 : (c.cloud <= 0.2 ? 0.08 : (c.cloud < 0.6 ? 0.17 : 0.2));
    const double sigma = 5.67e-8;
    const double lw = sigma * (0.61 + 0.05 * std::sqrt(e)) * std::pow(Ta, 4) * (1 + k * c.cloud * c.cloud);
    return (1 - c.albedo) * c.radiation * 60.0 / dt + lw - sigma * std::pow(T0K, 4) +
           (1.8473 * c.wind + 3.393) * (Ta - T0K) + (3.21636 * c.wind + 5.9076) * (e - 6.1071) + 1.0;
}

Parameters energyBalance(double dt) {
    Parameters p;
    p.method = 5;
    p.T0 = 0.0;
    p.T0R = 1.0;
    p.transzone = 1.0;
    p.intervalMinutes = dt;
    return p;
}

CellInput warmInput(const WarmCase& c, double share) {
    CellInput in;
    in.temperature = c.T;
    in.humidity = c.rh;
    in.wind = c.wind;
    in.radiation = c.radiation;
    in.cloudiness = c.cloud;
    in.albedo = c.albedo;
    in.precipitation = c.P;
    in.share = share;
    return in;
}

TEST(SnowPoint, WarmEnergyBalanceAgainstItsTermsAndTheShareOnce) {
    const double dt = 60.0;
    WarmCase c;
    const double Q = warmBalance(c, dt);
    ASSERT_GT(Q, 0.0);
    for (double share : {1.0, 0.5}) {
        CellState s;
        s.solid = c.S;
        s.liquid = c.L;
        s.snowTemp = -9999.0;
        s.surfaceTemp = -9999.0;
        const Result r = computeSnowPoint(energyBalance(dt), warmInput(c, share), s);
        EXPECT_NEAR(r.energyBalance, Q, 1e-9 * std::fabs(Q));
        // The pack warms by share * dt * 60 * Q / heat capacity above 0 °C;
        // that heat melts ice at 2100/337500 per K and mm. The share enters
        // once.
        const double warming = share * dt * 60.0 * Q / (4180.0 * c.L + 2100.0 * c.S);
        EXPECT_NEAR(r.melt, warming * 2100.0 / 337500.0 * c.S, 1e-9);
        EXPECT_EQ(s.snowTemp, T0K);
        EXPECT_EQ(s.surfaceTemp, T0K);
    }
}

TEST(SnowPoint, WarmStepWithFrozenWetBulbSublimatesInsteadOfMelting) {
    // Dry air at 1 °C: the wet bulb is below 0, nothing melts, Q reported 0.
    WarmCase c;
    c.T = 1.0;
    c.rh = 0.2;
    c.radiation = 600.0;
    const double dt = 60.0;
    const double e = 6.1078 * std::exp(17.08085 * c.T / (c.T + 234.175)) * c.rh;
    ASSERT_LE(wetBulbTemperature(c.T, e, 0.0), 0.0);
    CellState s;
    s.solid = c.S;
    s.liquid = c.L;
    const Result r = computeSnowPoint(energyBalance(dt), warmInput(c, 1.0), s);
    EXPECT_EQ(r.melt, 0.0);
    EXPECT_EQ(r.energyBalance, 0.0);
    const double Q = warmBalance(c, dt);
    const double Hlat = (3.21636 * c.wind + 5.9076) * (e - 6.1071);
    const double Ls = dt * 60.0 * (Hlat - Q) / 2835500.0;
    ASSERT_LT(Ls, 0.0);
    EXPECT_NEAR(r.sublimation, -Ls, 1e-12);
    EXPECT_NEAR(s.solid, c.S + Ls, 1e-12);
}

TEST(SnowPoint, ColdBalanceSearchFindsTheSurfaceTemperature) {
    const double dt = 60.0;
    CellInput in;
    in.temperature = -8.0;
    in.humidity = 0.8;
    in.wind = 1.0;
    in.radiation = 100.0;
    in.cloudiness = 0.3;
    in.albedo = 0.8;
    CellState s;
    s.solid = 80.0;
    s.snowTemp = 265.0;
    s.surfaceTemp = 265.0;
    const Parameters p = energyBalance(dt);
    const Result r = computeSnowPoint(p, in, s);
    ASSERT_GT(r.evaluations, 1);
    ASSERT_LT(r.evaluations, 151);
    // The balance at the found temperature, evaluated apart, is within the
    // search tolerance.
    const double Ta = in.temperature + T0K;
    const double e = 6.1071 * std::exp(22.4429 * in.temperature / (in.temperature + 172.44)) * in.humidity;
    const double sigma = 5.67e-8;
    const double lw = sigma * (0.61 + 0.05 * std::sqrt(e)) * std::pow(Ta, 4) * (1 + 0.17 * 0.09);
    const double Ts = s.surfaceTemp;
    const double f = (1 - 0.8) * 100.0 + lw - sigma * std::pow(Ts, 4) + (1.8473 + 3.393) * (Ta - Ts) +
                     (3.21636 + 5.9076) * (e - 6.1071 * std::exp(22.4429 * (Ts - T0K) / (Ts - 100.72))) + 1.0;
    EXPECT_LE(std::fabs(f), 0.25);
    EXPECT_GE(Ts, Ta - 13.0);
    EXPECT_LE(Ts, T0K);
    // The pack relaxes towards the surface, never past it.
    EXPECT_LT(s.snowTemp, 265.0 + 1e-12);
    EXPECT_GE(s.snowTemp, Ts);
    EXPECT_EQ(r.energyBalance, 0.0);
    // Only sublimation or deposition changed the pack.
    EXPECT_NEAR(s.total, 80.0 - r.sublimation, 1e-12);
}

TEST(SnowPoint, ColdBalanceSearchStopsAfter151Evaluations) {
    // A balance whose root lies thousands of kelvin away: the 10 K walk
    // cannot reach it and the search must stop at its cap, then clamp.
    CellInput in;
    in.temperature = -5.0;
    in.humidity = 0.5;
    in.radiation = 1e12;
    CellState s;
    s.solid = 30.0;
    const Result r = computeSnowPoint(energyBalance(60.0), in, s);
    EXPECT_EQ(r.evaluations, 151);
    EXPECT_EQ(s.surfaceTemp, T0K);
}

TEST(SnowPoint, GivenSurfaceTemperatureIsTakenInKelvinAndNotSearched) {
    // A linked surface temperature (K) is the balance's surface: one
    // evaluation, no clamp to the air temperature, at most 273.16 K.
    for (const double given : {255.0, 268.16, 280.0}) {
        CellInput in;
        in.temperature = -5.0;
        in.humidity = 0.7;
        in.radiation = 50.0;
        in.hasSurfaceTemperature = true;
        in.surfaceTemperature = given;
        CellState s;
        s.solid = 40.0;
        s.snowTemp = 265.0;
        s.surfaceTemp = 265.0;
        const Result r = computeSnowPoint(energyBalance(60.0), in, s);
        EXPECT_EQ(r.evaluations, 1);
        EXPECT_EQ(s.surfaceTemp, std::min(given, T0K));
    }
}

TEST(SnowPoint, ColdStepWithLiquidWaterRefreezesAtTheMeltingPoint) {
    // Liquid water keeps the surface at 273.16 K (one evaluation); a
    // negative balance refreezes 60/337500 mm per W/m² and minute.
    const double dt = 60.0;
    CellInput in;
    in.temperature = -10.0;
    in.humidity = 0.5;
    in.cloudiness = 0.0;
    CellState s;
    s.solid = 40.0;
    s.liquid = 0.5;
    s.snowTemp = 270.0;
    const double before = s.total = 40.5;
    const Result r = computeSnowPoint(energyBalance(dt), in, s);
    EXPECT_EQ(r.evaluations, 1);
    EXPECT_EQ(s.surfaceTemp, T0K);
    const double Ta = in.temperature + T0K;
    const double e = 6.1071 * std::exp(22.4429 * in.temperature / (in.temperature + 172.44)) * 0.5;
    const double sigma = 5.67e-8;
    const double f = sigma * (0.61 + 0.05 * std::sqrt(e)) * std::pow(Ta, 4) * (1 + 0.0) - sigma * std::pow(T0K, 4) +
                     3.393 * (Ta - T0K) + 5.9076 * (e - 6.1071) + 1.0;
    const double X = -60.0 / 337500.0 * dt * f;
    ASSERT_GT(X, 0.0);
    const double refrozen = std::min(X, 0.5);
    EXPECT_NEAR(s.liquid, 0.5 - refrozen, 1e-12);
    EXPECT_NEAR(s.total, before - r.sublimation, 1e-12);
}

TEST(SnowPoint, EveryMethodKeepsItsMass) {
    // Storage after = storage before + share * precipitation - sublimation,
    // the melt being the caller's to apply.
    for (int method = 1; method <= 14; ++method) {
        if (isDepositionMethod(method)) continue;  // deposition adds snow on purpose
        for (double T : {-12.0, -0.5, 0.5, 6.0}) {
            Parameters p = energyBalance(360.0);
            p.method = method;
            p.DDF = 4.0;
            p.c0 = 2.0;
            p.c1 = 0.3;
            p.CRFR = 1.5;
            p.meltFactor = 1.1;
            WarmCase c;
            c.T = T;
            c.P = 3.0;
            CellInput in = warmInput(c, 0.4);
            in.vaporPressure = 5.0;
            CellState s;
            s.solid = 25.0;
            s.liquid = 1.0;
            const Result r = computeSnowPoint(p, in, s);
            EXPECT_NEAR(s.solid + s.liquid, 26.0 + 0.4 * 3.0 - r.sublimation, 1e-9) << method << " " << T;
            EXPECT_GE(r.melt, 0.0);
            EXPECT_TRUE(std::isfinite(r.melt));
        }
    }
}

TEST(SnowPoint, SeasonalFactorFollowsItsDayOfYearRule) {
    // RMFMIN 0.5, RMFMAX 1.5; day of year = day + (month - 1) * length of
    // the month, so 1 February (29) comes before 31 January (31).
    const struct {
        int day, month;
        double value;
    } cases[] = {{15, 3, 0.974190}, {21, 6, 1.499995}, {31, 1, 0.626514}, {1, 2, 0.615293}, {1, 3, 0.855759}};
    for (const auto& c : cases) EXPECT_NEAR(seasonalFactor(1.0, 0.5, c.day, c.month), c.value, 1e-6);
}

TEST(SnowPoint, MonthlyDayValuesAcrossTheYear) {
    // Entries 1..12 hold the month numbers, 0 December and 13 January.
    double table[14];
    for (int m = 1; m <= 12; ++m) table[m] = m;
    table[0] = 12;
    table[13] = 1;
    const struct {
        int day, month;
        double value;
    } cases[] = {
        {1, 1, 12.0 - 11.0 * 16.0 / 30.0},  // between mid-December and mid-January
        {15, 3, 3.0},
        {16, 3, 3.0},
        {17, 3, 3.0 + 1.0 / 31.0},
        {31, 12, 12.0 - 11.0 * 15.0 / 31.0},
    };
    for (const auto& c : cases) EXPECT_NEAR(monthlyDayValue(table, c.day, c.month), c.value, 1e-12);
}

}  // namespace
