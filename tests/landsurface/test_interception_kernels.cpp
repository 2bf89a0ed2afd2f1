// The interception bucket, the snow held in the canopy and the grid stack:
// analytic buckets, the interception of snow after Hedstrom and Pomeroy
// (1998), the long-wave sky emission of a Brunt-type emissivity, and exact
// water balances.
#include <gtest/gtest.h>

#include <cmath>

#include "landsurface/CanopySnow.h"
#include "landsurface/GridStack.h"
#include "landsurface/InterceptionKernels.h"

TEST(InterceptionBucket, OneLayerByDemandKind) {
    const struct {
        const char* what;
        int kind;
        double q, throughfall, evaporation, storage, demandLeft;
    } cases[] = {
        // C = 2, v = 0.5, P = 10, W = 0.4: half falls through, the other
        // half fills the bucket and overflows.
        {"against the potential transpiration", 1, 0.0, 8.0, 0.4, 1.6, 0.0},
        {"against the potential interception evaporation", 2, 3.0, 8.0, 2.0, 0.0, 0.0},
        {"small interception demand", 2, 0.5, 8.0, 0.5, 1.5, 0.0},
    };
    for (const auto& c : cases) {
        double s = 0.0, w = 0.4;
        const double t = icpt::fill(10.0, 0.5, 2.0, s);
        const double e = icpt::evaporateSingle(c.kind, s, w, c.q);
        EXPECT_DOUBLE_EQ(t, c.throughfall) << c.what;
        EXPECT_DOUBLE_EQ(e, c.evaporation) << c.what;
        EXPECT_DOUBLE_EQ(s, c.storage) << c.what;
        EXPECT_DOUBLE_EQ(w, c.demandLeft) << c.what;
        EXPECT_DOUBLE_EQ(t + e + s, 10.0) << c.what;
    }
    EXPECT_DOUBLE_EQ(icpt::capacity(-1.0, 4.0, 0.2), 0.8);
    EXPECT_DOUBLE_EQ(icpt::capacity(0.5, 4.0, 0.2), 2.0);
}

// A tile of a cell keeps its storage per tile area: what evaporates is
// f * storage at most, and the total demand W0 drops by what the layer took.
TEST(InterceptionBucket, TileLayerTakesFromItsShare) {
    double s = 2.0, w = 5.0, w0 = 7.0;
    const double e = icpt::evaporateLayer(1, 0.5, s, w, w0, 0.0);
    EXPECT_DOUBLE_EQ(e, 1.0);
    EXPECT_DOUBLE_EQ(s, 0.0);
    EXPECT_DOUBLE_EQ(w, 4.0);
    EXPECT_DOUBLE_EQ(w0, 6.0);
    s = 2.0, w = 0.4, w0 = 1.0;
    const double e2 = icpt::evaporateLayer(1, 0.5, s, w, w0, 0.0);
    EXPECT_DOUBLE_EQ(e2, 0.4);
    EXPECT_DOUBLE_EQ(s, 2.0 - 0.4 / 0.5);
    EXPECT_DOUBLE_EQ(w, 0.0);
    EXPECT_DOUBLE_EQ(w0, 0.6);
}

TEST(CanopySnow, RainSnowSplit) {
    const struct {
        double T, T0R, width, snow;
    } cases[] = {{0.5, 0.0, 1.0, 0.25}, {1.5, 0.0, 1.0, 0.0}, {-1.0, 0.0, 1.0, 1.0},
                 {0.0, 0.0, 0.0, 1.0},  {0.01, 0.0, 0.0, 0.0}, {2.0, 1.0, 2.0, 0.25}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(snowFraction(c.T, c.T0R, c.width), c.snow) << c.T;
}

TEST(CanopySnow, LongwaveSkyEmission) {
    // 263.16 K, 80 %, no precipitation, half cloud cover: the vapour
    // pressure over ice, Brunt 0.61 + 0.05 sqrt(e), cloud factor 1 + 0.17 N².
    const double tc = 263.16 - 273.15;
    const double e = 0.06112 * 80.0 * std::exp(22.46 * tc / (tc + 272.62));
    const double expected = (1.0 + 0.17 * 0.25) * 5.67e-8 * (0.61 + 0.05 * std::sqrt(e)) * std::pow(263.16, 4);
    EXPECT_NEAR(longwaveIncoming(263.16, 80.0, 0.0, 0.5), expected, 1e-9);
    EXPECT_NEAR(expected, 193.376, 1e-3);
    // Precipitation wins over the cloud classes.
    EXPECT_GT(longwaveIncoming(263.16, 80.0, 1.0, 0.5), expected);
}

namespace {
CanopySnowState coldHour(double precipitation) {
    CanopySnowState s;
    s.precipitation = precipitation;
    s.airTemperature = 273.16 - 5.0;
    s.dailyMeanTemperature = 273.16 - 5.0;
    s.temperatureOffset = -5.0 / 3.0;
    s.relativeHumidity = 80.0;
    s.windSpeed = 2.0;
    s.cloudiness = 0.5;
    s.timeStep = 3600.0;
    s.leafAreaIndex = 4.0;
    s.albedo = 0.2;
    s.snowfall = precipitation;
    s.rainfall = 0.0;
    return s;
}
}  // namespace

// 5 mm of snow at -5 °C on an empty canopy of leaf area index 4.
TEST(CanopySnow, InterceptionSublimationAndBalance) {
    CanopySnowState s = coldHour(5.0);
    updateCanopySnow(s);
    const double iMax = 4.4 * 4.0;
    const double intercepted = 0.7 * iMax * (1.0 - std::exp(-5.0 / iMax));
    EXPECT_NEAR(s.snowLoad + s.sublimation, intercepted, 1e-12);
    EXPECT_NEAR(s.snowfall, 5.0 - intercepted, 1e-12);
    EXPECT_GT(s.sublimation, 0.0);
    EXPECT_LT(s.sublimation, 0.1);
    EXPECT_NEAR(s.albedo, 0.8, 1e-12);  // fresh snow
    // Canopy closure 0.29 ln 4 + 0.55 raises the humidity below it.
    EXPECT_NEAR(s.relativeHumidity, 80.0 * (1.0 + 0.1 * (0.29 * std::log(4.0) + 0.55)), 1e-9);
}

// Snow to ground + rain + change of load + sublimation = precipitation, for
// cold, melting and overfull canopies.
TEST(CanopySnow, WaterBalanceIsExact) {
    const struct {
        const char* what;
        double T, precipitation, snowShare, loadStart, radiation;
    } cases[] = {
        {"cold snowfall", 268.16, 5.0, 1.0, 0.0, 0.0},
        {"melting load in sun", 276.16, 0.0, 0.0, 6.0, 400.0},
        {"rain on a load", 278.16, 3.0, 0.0, 4.0, 100.0},
        {"load above the largest one", 270.16, 1.0, 1.0, 30.0, 0.0},
        {"sleet", 273.66, 4.0, 0.5, 1.0, 50.0},
    };
    for (const auto& c : cases) {
        CanopySnowState s = coldHour(c.precipitation);
        s.airTemperature = c.T;
        s.snowfall = c.precipitation * c.snowShare;
        s.rainfall = c.precipitation * (1.0 - c.snowShare);
        s.snowLoadStart = c.loadStart;
        s.shortwaveRadiation = c.radiation;
        updateCanopySnow(s);
        const double out = s.snowfall + s.rainfall + (s.snowLoad - c.loadStart) + s.sublimation;
        EXPECT_NEAR(out, c.precipitation, 1e-12) << c.what;
        EXPECT_GE(s.snowLoad, 0.0) << c.what;
    }
    // A load that melts away completely resets albedo and age.
    CanopySnowState s = coldHour(0.0);
    s.airTemperature = 283.16;
    s.snowfall = 0.0;
    s.snowLoadStart = 0.01;
    s.snowAge = 3.0;
    s.shortwaveRadiation = 800.0;
    updateCanopySnow(s);
    EXPECT_EQ(s.snowLoad, 0.0);
    EXPECT_EQ(s.albedo, 0.1);
    EXPECT_EQ(s.snowAge, 0.0);
}

TEST(CanopySnow, AlbedoRefreshThreshold) {
    // 0.5 mm in an hour is just below 1.389e-4 mm/s, 0.6 mm above.
    CanopySnowState a = coldHour(0.5), b = coldHour(0.6);
    a.albedo = b.albedo = 0.3;
    a.snowAge = b.snowAge = 1.0;
    updateCanopySnow(a);
    updateCanopySnow(b);
    EXPECT_LT(a.albedo, 0.3);
    EXPECT_NEAR(b.albedo, 0.8, 1e-12);
    EXPECT_NEAR(b.snowAge, 1.0 / 24.0, 1e-12);
}

TEST(CanopySnow, EnergyBalanceBisection) {
    CanopySnowState s = coldHour(0.0);
    updateCanopySnow(s);
    s.snowSurfaceTemperature = 268.0;
    s.globalRadiation = 200.0;
    s.canopyAlbedo = 0.2;
    s.canopyTemperatureOld = 268.0;
    solveCanopySnowTemperature(s);
    ASSERT_NE(s.energyBalance, 666.0);
    EXPECT_GT(s.canopyTemperature, 240.0);
    EXPECT_LT(s.canopyTemperature, 350.0);
    // The solution closes the balance to 1 W/m² or brackets it to 1e-8 K.
    CanopySnowState check = s;
    EXPECT_LT(std::fabs(canopySnowEnergyResidual(check)), 1.0);
    EXPECT_NEAR(s.canopyAirTemperatureDifference, s.canopyTemperature - s.aboveCanopyTemperature, 1e-12);

    // No sign change between 240 and 350 K: the air temperature and 666.
    CanopySnowState hot = s;
    hot.globalRadiation = 1e9;
    hot.airTemperature = 270.0;
    solveCanopySnowTemperature(hot);
    EXPECT_EQ(hot.energyBalance, 666.0);
    EXPECT_EQ(hot.canopyTemperature, 270.0);
}

TEST(GridStackTest, BoundedQueueAndMean) {
    const struct {
        int capacity, pushes;
        double mean;
    } cases[] = {
        {1, 5, 5.0},                     // only the last push
        {24, 30, (7.0 + 30.0) / 2.0},    // pushes 7..30
        {3, 2, 1.5},                     // divides by what it holds
        {0, 3, 3.0},                     // a step above a day still keeps one grid
    };
    for (const auto& c : cases) {
        GridStack stack(c.capacity, 2, 3, 3, 2);
        for (int i = 1; i <= c.pushes; ++i) {
            double** g = stack.newGrid();
            g[2][1] = i;
            g[3][2] = 10.0 * i;
            stack.pushGrid(g);
        }
        EXPECT_DOUBLE_EQ(stack.cellMean(2, 1), c.mean) << c.capacity;
        EXPECT_DOUBLE_EQ(stack.cellMean(3, 2), 10.0 * c.mean) << c.capacity;
        EXPECT_EQ(stack.count(), std::min(c.pushes, std::max(c.capacity, 1)));
    }
}
