// The surface and the extraction of one water step by hand: pond spill and
// storage without double counting, the water steps of the dynamic method,
// and transpiration limits.
#include <gtest/gtest.h>

#include "soil/SoilWaterStep.h"

using namespace waterstep;

TEST(SoilWaterStep, SurfaceKeepsWhatTheSoilDidNotTake) {
    const double c = 3600.0 * 1000.0;  // mm per m/s over an hourly step
    struct Case {
        const char* what;
        double offeredMm, snowMm, upMm, infiltratedMm, limit, pondOffered;
        double direct, excess, pond, total;
    } cases[] = {
        // Old pond 18 mm and 5 mm of rain are offered; the soil takes 4 mm:
        // 19 mm stay, nothing spills, nothing is counted twice.
        {"pond below its limit", 23, 0, 0, 4, 20, 23, 0, 0, 19, 4},
        // 3 mm above the limit spill as direct runoff, no excess.
        {"pond over its limit by 3 mm", 25, 0, 0, 2, 20, 25, 3, 0, 20, 2},
        // Water from below leaving at the surface stays in the pond.
        {"water from below joins the pond", 5, 0, 1, 5, 20, 5, 0, 0, 1, 5},
        // Without a pond limit the rest and the snow runoff run off.
        {"no pond: excess and snow runoff", 10, 2, 0, 6, 0, 0, 6, 6, 0, 6},
        {"no pond: water from below runs off", 0, 0, 1.5, 0, 0, 0, 1.5, 0, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const SurfaceResult r = settleSurface(k.offeredMm / c, k.snowMm / c, k.upMm / c, -k.infiltratedMm / c, c,
                                              k.limit, k.pondOffered, 0.0);
        EXPECT_NEAR(r.directRunoff, k.direct, 1e-9);
        EXPECT_NEAR(r.infiltrationExcess, k.excess, 1e-9);
        EXPECT_NEAR(r.pond, k.pond, 1e-9);
        EXPECT_NEAR(r.totalInfiltration, k.total, 1e-9);
        // What was on the surface is infiltrated, stored or runs off.
        EXPECT_NEAR(k.offeredMm + k.snowMm + k.upMm, r.totalInfiltration + r.pond + r.directRunoff, 1e-9);
    }
}

TEST(SoilWaterStep, DynamicStepsFromTheFastestLayerAboveTheTable) {
    // Layers -1..3 held from index 0: two snow layers (-1, 0) on three soil
    // layers.
    struct Case {
        const char* what;
        double minStep;
        int top, level;
        double dz[5], K[5];
        int steps;
    };
    const Case cases[] = {
        // tau = min(3600, 0.1 / 1e-4 = 1000) over layers 1..2 (layer 2
        // passed over with K = 0): ceil(3600 / 1000) = 4.
        {"soil only", 30.0, 1, 3, {0, 0, 0.1, 0.2, 0.5}, {0, 0, 1e-4, 0.0, 1e-6}, 4},
        {"minimum step longer than tau", 1800.0, 1, 3, {0, 0, 0.1, 0.2, 0.5}, {0, 0, 1e-4, 0.0, 1e-6}, 2},
        {"table in the top layer: only it counts", 30.0, 1, 1, {0, 0, 0.1, 0.2, 0.5}, {0, 0, 1e-7, 1.0, 1.0}, 1},
        // Rain on 0.0838 m of snow of 1e-4 m/s over a slow soil:
        // ceil(3600 / 838) = 5; without the snow layer 1 step.
        {"one snow layer", 60.0, 0, 2, {0, 0.0838, 0.4, 0.4, 0.4}, {0, 1e-4, 2e-6, 2e-6, 2e-6}, 5},
        {"the same soil without snow", 60.0, 1, 2, {0, 0.0838, 0.4, 0.4, 0.4}, {0, 1e-4, 2e-6, 2e-6, 2e-6}, 1},
        // The thinner of two snow layers: 0.02 / 1e-4 = 200 s, 18 steps.
        {"two snow layers", 60.0, -1, 2, {0.02, 0.0838, 0.4, 0.4, 0.4}, {1e-4, 1e-4, 2e-6, 2e-6, 2e-6}, 18},
        // A top snow layer without conductivity is passed over, the one
        // below counts; the table in soil layer 1 stops the walk there.
        {"dry top snow layer", 60.0, -1, 1, {0.02, 0.0838, 0.4, 0.4, 0.4}, {0.0, 1e-4, 2e-6, 2e-6, 2e-6}, 5},
        // A very fast snow layer: the minimum step caps the count at 60.
        {"capped by the minimum step", 60.0, 0, 2, {0, 0.001, 0.4, 0.4, 0.4}, {0, 1e-4, 2e-6, 2e-6, 2e-6}, 60},
    };
    for (const Case& k : cases) {
        const double* dz = k.dz + 1;  // index 0 is layer 0
        const double* K = k.K + 1;
        EXPECT_EQ(dynamicWaterSteps(3600.0, k.minStep, k.top, k.level, dz, K), k.steps) << k.what;
    }
}

TEST(SoilWaterStep, TranspirationStopsAtTheLayersFloor) {
    const double delta = 1000.0;
    const double dz[4] = {0, 0.1, 0.1, 0.1};
    const double res[4] = {0, 0.05, 0.05, 0.05};
    const double fc[4] = {0, 0.2, 0.2, 0.2};
    const double E[4] = {0, 0, 0, 0};
    {
        SCOPED_TRACE("a demand that would drive layer 2 below 0 leaves it at thetaRes");
        double theta[4] = {0, 0.3, 0.07, 0.3};
        double T[4] = {0, 0, 0.1 * 0.1 / delta, 0};  // 0.1 of content
        const Extraction x = extractFromColumn(3, 3, 3, delta, dz, res, fc, theta, T, E);
        EXPECT_DOUBLE_EQ(theta[2], 0.05);
        EXPECT_NEAR(x.transpiration, 0.02 * 0.1 / delta, 1e-18);
        EXPECT_NEAR(T[2], 0.02 * 0.1 / delta, 1e-18) << "the rest of the demand goes back";
        // A layer already below its floor gives nothing and gains nothing.
        double dry[4] = {0, 0.3, 0.04, 0.3};
        double T2[4] = {0, 0, 0.1 * 0.1 / delta, 0};
        EXPECT_EQ(extractFromColumn(3, 3, 3, delta, dz, res, fc, dry, T2, E).transpiration, 0.0);
        EXPECT_EQ(dry[2], 0.04);
    }
    {
        SCOPED_TRACE("a demand leaving layer 2 between 0 and thetaRes is taken in full");
        double theta[4] = {0, 0.3, 0.06, 0.3};
        double T[4] = {0, 0, 0.03 * 0.1 / delta, 0};
        const Extraction x = extractFromColumn(3, 3, 3, delta, dz, res, fc, theta, T, E);
        EXPECT_NEAR(theta[2], 0.03, 1e-15);
        EXPECT_NEAR(x.transpiration, 0.03 * 0.1 / delta, 1e-18);
    }
    {
        SCOPED_TRACE("roots below the table draw on the level layer and below down to field capacity");
        double theta[4] = {0, 0.3, 0.25, 0.21};
        double T[4] = {0, 0, 0, 0.08 * 0.1 / delta};  // layer 3 lies below the level layer 2
        const Extraction x = extractFromColumn(3, 3, 2, delta, dz, res, fc, theta, T, E);
        EXPECT_NEAR(theta[2], 0.2, 1e-15);
        EXPECT_NEAR(theta[3], 0.2, 1e-15);
        EXPECT_NEAR(x.transpiration, 0.06 * 0.1 / delta, 1e-18);  // 0.02 of the demand finds no water
    }
}
