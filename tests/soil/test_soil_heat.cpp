// Heat kernels of the soil column on hand-worked cases: conductivity
// branches, the explicit limiter, the implicit scheme with heat carried by
// water, heat-step counts and their alignment with the water steps, the
// surface temperature under snow, n-factors, freezing temperature and thaw
// depth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "soil/SoilHeat.h"

using namespace soilheat;

TEST(SoilHeat, ConductivityBranches) {
    const double lw = 0.5562, li = 2.33, ls = 0.58;
    struct {
        const char* what;
        double phi, theta, se, expected;
    } cases[] = {
        {"no solid and no water: the dry value", 1.0, 0.0, 1.0, ls},
        {"saturated, liquid: geometric mean", 0.4, 0.4, 1.0, 0.570360},
        {"saturated, half frozen", 0.4, 0.4, 0.5, std::pow(lw, 0.2) * std::pow(ls, 0.6) * std::pow(li, 0.2)},
        {"air-filled pores, liquid", 0.4, 0.2, 1.0,
         0.2 * 0.0262 + 0.8 * std::pow(ls, 0.6 / 0.8) * std::pow(lw, 0.2 / 0.8)},
        {"air-filled pores, half frozen", 0.4, 0.2, 0.5,
         0.2 * 0.0262 + 0.8 * std::pow(ls, 0.6 / 0.8) * std::pow(lw, 0.1 / 0.8) * std::pow(li, 0.1 / 0.8)},
        {"liquid share 0.99 counts as liquid", 0.4, 0.4, 0.99, 0.570360},
    };
    for (const auto& c : cases) {
        // Column of one soil layer under two empty snow places (a = 0).
        double lambda[4], dry[4], sat[4], se[4], theta[4], high[4];
        double* at = lambda + 2;
        dry[3] = ls;
        sat[3] = c.phi;
        se[3] = c.se;
        theta[3] = c.theta;
        high[3] = c.phi;
        computeThermalConductivity(0, -1, 1, at, dry + 2, sat + 2, se + 2, theta + 2, high + 2, lw, li);
        EXPECT_NEAR(at[1], c.expected, 1e-6) << c.what;
        EXPECT_EQ(at[0], NODATA);
        EXPECT_EQ(at[-1], NODATA);
    }
}

TEST(SoilHeat, ExplicitStepLimiterAndSurfaceTemperature) {
    // Three layers of 0.1 m at 0 degrees C, surface 10: a far too long step
    // overshoots without the limiter; with it no layer passes the
    // temperature that drives it.
    const double dz[] = {0, 0.1, 0.1, 0.1}, lambda[] = {0, 1, 1, 1}, C[] = {0, 1e6, 1e6, 1e6};
    const double T[] = {0, 0, 0, 0};
    double G[4], dT[4];
    computeHeatFluxes(0, 3, G, lambda, dz, T, 0.0, 10.0, 1.0, NODATA);
    EXPECT_NEAR(G[0], -2.0 / 0.1 * (10.0 - 0.0), 1e-12);  // heat enters at the surface
    computeTemperatureChange(0, 3, dT, G, dz, C, 100000);
    double unlimited[] = {0, 0, 0, 0}, limited[] = {0, 0, 0, 0};
    applyTemperatureChange(0, 3, unlimited, T, dT, G, 0.0, 10.0, 1.0, false, NODATA);
    applyTemperatureChange(0, 3, limited, T, dT, G, 0.0, 10.0, 1.0, true, NODATA);
    EXPECT_GT(unlimited[1], 10.0);
    EXPECT_LE(limited[1], 10.0);
    EXPECT_GT(limited[1], 0.0);

    // Without a surface temperature the n-factor scales the air temperature.
    computeHeatFluxes(0, 3, G, lambda, dz, T, 0.0, 10.0, 0.5, NODATA);
    EXPECT_NEAR(G[0], -2.0 / 0.1 * 5.0, 1e-12);
    computeHeatFluxes(0, 3, G, lambda, dz, T, 0.0, 10.0, 0.5, 7.0);
    EXPECT_NEAR(G[0], -2.0 / 0.1 * 7.0, 1e-12);
    // The step is whole seconds.
    computeTemperatureChange(0, 3, dT, G, dz, C, static_cast<int>(1.9));
    EXPECT_NEAR(dT[1], 1.0 / (0.1 * 1e6) * (G[1] - G[0]), 1e-15);
}

TEST(SoilHeat, ImplicitWaterCarriesHeatDownstream) {
    const int N = 5;
    double dz[N + 1], lambda[N + 1], C[N + 1], q[N + 1], src[N + 1];
    double sub[N + 1], diag[N + 1], sup[N + 1], rhs[N + 1], tNew[N + 1], T[N + 1];
    for (int k = 0; k <= N; ++k) {
        dz[k] = 0.1;
        lambda[k] = 0.6;
        C[k] = 2.5e6;
        q[k] = k < N ? -2e-6 : 0.0;  // water moving down through the column
        src[k] = 1e-7;
    }
    ImplicitBoundary b;
    b.carryHeat = true;

    // A uniform column fed with water of its own temperature stays uniform.
    for (int k = 0; k <= N; ++k) T[k] = 5.0;
    b.lowerTemperature = 5.0;
    b.waterTemperature = 5.0;
    solveHeatImplicit(0, N, lambda, C, dz, T, 3600.0, sub, diag, sup, rhs, tNew, 1.0, 5.0, src, q, b);
    for (int k = 1; k <= N; ++k) EXPECT_NEAR(tNew[k], 5.0, 1e-12) << k;

    // Warm water entering a cold column warms it more than conduction alone.
    for (int k = 0; k <= N; ++k) T[k] = 0.0;
    b.lowerTemperature = 0.0;
    b.waterTemperature = 10.0;
    double conductionOnly[N + 1];
    ImplicitBoundary still = b;
    still.carryHeat = false;
    solveHeatImplicit(0, N, lambda, C, dz, T, 3600.0, sub, diag, sup, rhs, conductionOnly, 1.0, 10.0, src, q, still);
    solveHeatImplicit(0, N, lambda, C, dz, T, 3600.0, sub, diag, sup, rhs, tNew, 1.0, 10.0, src, q, b);
    for (int k = 1; k <= N; ++k) {
        EXPECT_GT(tNew[k], conductionOnly[k]) << k;
        EXPECT_LE(tNew[k], 10.0) << k;
        EXPECT_GE(conductionOnly[k], 0.0) << k;
    }

    // The implicit surface temperature is n-factor times the given one; a
    // heat-flux lower boundary of 0 insulates (the lower temperature is then
    // not used).
    for (int k = 0; k <= N; ++k) T[k] = 3.0;
    ImplicitBoundary insulated;
    insulated.lowerIsFlux = true;
    insulated.lowerFlux = 0.0;
    insulated.lowerTemperature = -50.0;
    solveHeatImplicit(0, N, lambda, C, dz, T, 3600.0, sub, diag, sup, rhs, tNew, 0.5, 6.0, src, q, insulated);
    for (int k = 1; k <= N; ++k) EXPECT_NEAR(tNew[k], 3.0, 1e-12) << k;
}

// A steady water flux through a conducting column: the steady profile of
// the advection-diffusion equation lambda T'' = W v T' between the surface
// temperature and the lower boundary (at the bottom of the last layer) is
// T(z) = Ts + (B - Ts) (exp(Pe z/D) - 1) / (exp(Pe) - 1), Pe = W v D /
// lambda, v the downward flux. Backward-Euler steps run until the column no
// longer changes; upwinding adds a numerical conductivity of W |v| dz / 2,
// which stays within a few per cent of the temperature range for 5 cm
// layers.
TEST(SoilHeat, ImplicitSteadyAdvectionDiffusionProfile) {
    const int N = 40;
    const double thickness = 0.05, depth = N * thickness, conductivity = 1.2, Ts = 12.0, B = 2.0;
    struct {
        const char* what;
        double peclet;
    } cases[] = {
        {"slow seepage", 0.5},
        {"infiltration", 2.0},
        {"strong infiltration", 4.0},
        {"rise from below", -2.0},
    };
    for (const auto& c : cases) {
        const double v = c.peclet * conductivity / (WATER_HEAT_CAPACITY * depth);  // m/s downwards
        double dz[N + 1], lambda[N + 1], C[N + 1], q[N + 1], src[N + 1];
        double sub[N + 1], diag[N + 1], sup[N + 1], rhs[N + 1], tNew[N + 1], T[N + 1];
        for (int k = 0; k <= N; ++k) {
            dz[k] = thickness;
            lambda[k] = conductivity;
            C[k] = 2.5e6;
            q[k] = -v;  // positive upwards
            src[k] = 0.0;
            T[k] = B;
        }
        ImplicitBoundary b;
        b.carryHeat = true;
        b.lowerTemperature = B;
        b.waterTemperature = 99.0;  // no sources: must not matter
        double change = 1.0;
        for (int step = 0; step < 200 && change > 1e-12; ++step) {
            solveHeatImplicit(0, N, lambda, C, dz, T, 86400.0 * 30.0, sub, diag, sup, rhs, tNew, 1.0, Ts, src, q, b);
            change = 0.0;
            for (int k = 1; k <= N; ++k) {
                change = std::max(change, std::fabs(tNew[k] - T[k]));
                T[k] = tNew[k];
            }
        }
        ASSERT_LE(change, 1e-12) << c.what << ": not steady";
        double worst = 0.0;
        for (int k = 1; k <= N; ++k) {
            const double z = (k - 0.5) * thickness;
            const double exact = Ts + (B - Ts) * std::expm1(c.peclet * z / depth) / std::expm1(c.peclet);
            worst = std::max(worst, std::fabs(T[k] - exact) / (Ts - B));
            // Warm water from the surface keeps the column warmer than
            // conduction alone (the straight line), water from below colder.
            const double straight = Ts + (B - Ts) * z / depth;
            if (c.peclet > 0.0) EXPECT_GT(T[k], straight) << c.what << ", layer " << k;
            if (c.peclet < 0.0) EXPECT_LT(T[k], straight) << c.what << ", layer " << k;
        }
        EXPECT_LT(worst, 0.03) << c.what;
    }
}

TEST(SoilHeat, HeatStepCountsAndAlignment) {
    const double T[] = {0, 1.0, 0.0, 0.0};
    struct {
        const char* what;
        double dT1, dT2, tAir, interval;
        int expected;
    } cases[] = {
        {"a day with no change: the longest step", 0, 0, 1.0, 86400, 48},
        {"top layer: change / drive = 10", 10, 0, 5.0, 3600, 10},
        {"bounded by the shortest step", 1e6, 0, 5.0, 3600, 60},
        {"second layer: change 5 on a drive of 1", 0, 5, 1.0, 3600, 20},
    };
    for (const auto& c : cases) {
        const double dT[] = {0, c.dT1, c.dT2, 0};
        EXPECT_EQ(heatStepCount(0, 3, dT, T, c.tAir, c.interval, 60, 1800), c.expected) << c.what;
    }
    struct {
        int f, g, fOut, gOut, perWater;
    } align[] = {{2, 1, 2, 2, 1}, {3, 1, 4, 1, 4}, {7, 3, 9, 3, 3}, {5, 3, 5, 5, 1}, {1, 4, 4, 4, 1}};
    for (const auto& a : align) {
        int f = a.f, g = a.g;
        EXPECT_EQ(alignSteps(f, g), a.perWater) << a.f << " " << a.g;
        EXPECT_EQ(f, a.fOut);
        EXPECT_EQ(g, a.gOut);
    }
}

TEST(SoilHeat, NFactorChoice) {
    HeatSettings h;
    h.nFactorFreezing = 0.6;
    h.nFactorThawing = 1.2;
    EXPECT_EQ(chooseNFactor(0.8, 0.5, 0.9, -5, h), 0.8);         // the curve's value
    EXPECT_EQ(chooseNFactor(-9999.9, 0.5, 0.9, -5, h), 0.5);     // freezing value
    EXPECT_EQ(chooseNFactor(-9999.9, 0.5, 0.9, 3, h), 0.9);      // thawing value
    EXPECT_EQ(chooseNFactor(-9999.9, -9999.9, -9999.9, -5, h), 0.6);
    EXPECT_EQ(chooseNFactor(-9999.9, -9999.9, -9999.9, 0, h), 1.2);
}

TEST(SoilHeat, SurfaceTemperatureUnderSnow) {
    HeatSettings h;
    h.nFactorFreezing = 0.7;
    h.nFactorThawing = 1.3;
    auto base = [] {
        SnowSurfaceInput in;
        in.tAir = 2.0;
        in.snowLayers = 1;
        in.dz1 = 0.1;
        in.theta1 = 0.3;
        in.se1 = 0.5;
        in.t1 = -2.0;
        in.lambda1 = 0.5;
        in.intervalMinutes = 60.0;
        return in;
    };
    SnowSurfaceInput in = base();
    in.snowLayers = 0;
    SurfaceBoundary r = snowSurfaceTemperature(in, 0.9, h);
    EXPECT_EQ(r.temperature, 2.0);  // no snow: the air
    EXPECT_EQ(r.nFactor, 0.9);

    in = base();
    in.energyBalance = -20;
    r = snowSurfaceTemperature(in, 0.9, h);
    EXPECT_EQ(r.temperature, -2.0);  // losing energy: the top layer
    EXPECT_EQ(r.nFactor, 1.0);

    in = base();
    in.surfaceTempK = 263.16;
    r = snowSurfaceTemperature(in, 0.9, h);
    EXPECT_NEAR(r.temperature, -10.0, 1e-12);  // the snow surface
    EXPECT_EQ(r.nFactor, 0.7);
    in.surfaceTempK = 243.16;
    EXPECT_NEAR(snowSurfaceTemperature(in, 0.9, h).temperature, 2.0 - 13.0, 1e-12);

    // One layer: E limited to (5625 U m - ((4187/60)(1-U) m + 35 U m) T) / 60
    // with m = 30 kg, and the limit handed back; the result is capped at
    // air + 13.
    in = base();
    in.energyBalance = 5000;
    r = snowSurfaceTemperature(in, 0.9, h);
    const double limit = (5625 * 0.5 * 30 - ((4187.0 / 60) * 0.5 * 30 + 35 * 0.5 * 30) * -2.0) / 60.0;
    EXPECT_NEAR(r.energyBalance, limit, 1e-9);
    EXPECT_NEAR(r.temperature, 15.0, 1e-12);
    EXPECT_EQ(r.nFactor, 1.3);

    // Two layers: heat-capacity weighted mean of the top two; negative → 0.
    in = base();
    in.snowLayers = 2;
    in.se1 = 1.0;
    in.t1 = 0.0;
    in.dz2 = 0.1;
    in.theta2 = 0.5;
    in.se2 = 0.0;
    in.t2 = -4.0;
    in.tAir = 5.0;
    in.energyBalance = 10;
    const double ref = (2090.0 * 50 * -4.0) / (4187.0 * 30 + 2090.0 * 50);
    EXPECT_NEAR(snowSurfaceTemperature(in, 0.9, h).temperature, 0.5 / 0.5 * (0.2 * 10) + ref, 1e-12);
    in.energyBalance = 1;
    EXPECT_EQ(snowSurfaceTemperature(in, 0.9, h).temperature, 0.0);
}

TEST(SoilHeat, FreezingTemperatureAndThawDepth) {
    const double table[] = {1, 0.95, 0.9, 0.8, 0.6, 0.5, 0.4, 0.3, 0.2, 0.1, 0.05};
    EXPECT_NEAR(freezingTemperature(table, 10, 0.5), -5.0, 1e-12);
    EXPECT_NEAR(freezingTemperature(table, 10, 0.01), -10.0, 1e-12);  // never below: the last step

    // Six layers of 0.2 m; freezing at -0.1 degrees C.
    const double z[] = {0, -0.2, -0.4, -0.6, -0.8, -1.0, -1.2};
    const double tf[] = {-0.1, -0.1, -0.1, -0.1, -0.1, -0.1, -0.1};
    const double frozenBelow3[] = {0, 3, 2, 1, -1, -2, -3};
    // Between the centres of layers 3 (-0.5 m, 1 C) and 4 (-0.7 m, -1 C).
    EXPECT_NEAR(thawDepth(6, z, frozenBelow3, tf, -3), -0.5 - 0.2 * 1.1 / 2.0, 1e-12);
    const double thawed[] = {0, 3, 2, 1, 1, 1, 1};
    EXPECT_NEAR(thawDepth(6, z, thawed, tf, -1.0), -1.2, 1e-12);  // bottom of the column
    EXPECT_EQ(thawDepth(6, z, thawed, tf, 2.0), 0.0);
    const double frozen[] = {0, -1, -1, -1, -1, -1, -1};
    EXPECT_EQ(thawDepth(6, z, frozen, tf, -1.0), 0.0);
    EXPECT_EQ(chooseColmation(-0.1, -1.0, 1e-9, 1e-6), 1e-9);
    EXPECT_EQ(chooseColmation(-0.1, 2.0, 1e-9, 1e-6), 1e-6);
}

TEST(SoilHeat, FrozenSoilBelowTheGroundwaterHead) {
    // Four layers of 0.5 m, centres at -0.25, -0.75, -1.25, -1.75 m; frozen
    // above, thawed below, the front half way between the centres of
    // layers 2 and 3 (at -1.0 m).
    const double z[] = {0, -0.5, -1.0, -1.5, -2.0};
    const double T[] = {0, -1, -1, 1, 1};
    const double tf[] = {0, 0, 0, 0, 0};
    struct {
        double head, expected;
    } cases[] = {
        {1.0, 1.0},    // the head above the surface: all frozen soil
        {-0.5, 0.5},   // from the head down to the front
        {-1.2, 0.0},   // the head below the front
    };
    for (const auto& c : cases)
        EXPECT_NEAR(frozenSoilBelowHead(4, z, T, tf, -1.0, 1.0, c.head), c.expected, 1e-12) << c.head;
    // A warm surface thaws the top: the first segment counts to its crossing.
    EXPECT_NEAR(frozenSoilBelowHead(4, z, T, tf, 1.0, 1.0, 1.0), 0.125 + 0.5 + 0.25, 1e-12);
}
