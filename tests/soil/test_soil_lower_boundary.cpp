// Lower boundary of the soil column on hand-worked cases: the baseflow law
// against the steady table depth, the level layer that can rise again, water
// entering from below and baseflow withdrawn (both conserving water), and
// the groundwater head.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "soil/SoilLowerBoundary.h"

using namespace lowerboundary;

TEST(SoilLowerBoundary, BaseflowLawHoldsTheSteadyTable) {
    EXPECT_DOUBLE_EQ(baseflowRecession(2.0), 0.5);
    EXPECT_EQ(baseflowRecession(-1.0), 0.0);
    EXPECT_EQ(baseflowRecession(0.0), 0.0);

    // Recharge R = 1 mm per step against Q0 = 5 mm per step with
    // kelsqlat = 1 m: the table where baseflow equals recharge lies at
    // d* = kelsqlat ln(R / Q0) = -1.609 m.
    const double R = 1.0, Q0 = 5.0, m = 1.0;
    const double dStar = m * std::log(R / Q0);
    EXPECT_NEAR(dStar, -1.6094379, 1e-7);
    const int subSteps = 2, waterSteps = 3;
    const double delta = 600.0, c = 1000.0 * delta;
    const double rate = baseflowLawRate(Q0, baseflowRecession(m), dStar, subSteps, c, waterSteps);
    // Over all water steps of all sub-steps the column loses R.
    EXPECT_NEAR(rate * c * subSteps * waterSteps, R, 1e-12);
    // A table at the surface gives Q0; a negative length switches the decay off.
    EXPECT_NEAR(baseflowLawRate(Q0, baseflowRecession(m), 0.0, 1, c, 1) * c, Q0, 1e-12);
    EXPECT_NEAR(baseflowLawRate(Q0, baseflowRecession(-2.0), -3.0, 1, c, 1) * c, Q0, 1e-12);
}

TEST(SoilLowerBoundary, LevelLayerFollowsTheShallowerTable) {
    const double ts[] = {0, 0.4, 0.4, 0.4, 0.4, 0.4};
    struct {
        const char* what;
        int stored;
        double theta[6];
        int level;
    } cases[] = {
        {"all unsaturated: the stored level", 3, {0, 0.3, 0.3, 0.3, 0.3, 0.3}, 3},
        {"layers 4 and 5 filled: the table rises to 3", 5, {0, 0.3, 0.3, 0.3, 0.4, 0.4}, 3},
        {"at 0.9995 of saturation a layer still counts as unsaturated", 5, {0, 0.3, 0.3, 0.3, 0.4, 0.9995 * 0.4}, 5},
        {"all saturated: layer 1", 4, {0, 0.4, 0.4, 0.4, 0.4, 0.4}, 1},
        {"a stored level of 0 is raised to 1", 0, {0, 0.3, 0.3, 0.3, 0.3, 0.3}, 1},
        {"a stored level below the column is capped", 9, {0, 0.3, 0.3, 0.3, 0.3, 0.3}, 5},
    };
    for (const auto& c : cases) EXPECT_EQ(levelLayer(c.stored, 5, c.theta, ts), c.level) << c.what;
}

namespace {
// Three layers of 0.1 m, thetaSat 0.4, field capacity 0.2, water step 100 s:
// a layer takes or gives 1e-4 m/s per 0.1 of content.
struct Column {
    int N = 3;
    double delta = 100.0;
    std::vector<double> dz{0, 0.1, 0.1, 0.1}, ts{0, 0.4, 0.4, 0.4}, fc{0, 0.2, 0.2, 0.2};
    std::vector<double> theta, out = std::vector<double>(4, 0.0);
    explicit Column(std::vector<double> t) : theta(std::move(t)) {}
    double water() const {
        double w = 0.0;
        for (int k = 1; k <= N; ++k) w += theta[k] * dz[k];
        return w;
    }
};
}  // namespace

TEST(SoilLowerBoundary, WaterFromBelowFillsUpwardsAndLeavesAtTheSurface) {
    struct {
        const char* what;
        std::vector<double> theta;
        double b;
        std::vector<double> thetaAfter;
        double surface, thetaInLevel;
    } cases[] = {
        {"fills layer 2, the rest goes to layer 1", {0, 0.3, 0.3, 0.4}, -1.5e-4, {0, 0.35, 0.4, 0.4}, 0.0, 0.35},
        {"saturated column: all of it at the surface", {0, 0.4, 0.4, 0.4}, -2e-4, {0, 0.4, 0.4, 0.4}, 2e-4, -1.0},
        {"more than the room: the excess at the surface", {0, 0.3, 0.4, 0.4}, -3e-4, {0, 0.4, 0.4, 0.4}, 2e-4, 0.4},
    };
    for (const auto& c : cases) {
        Column col(c.theta);
        const double before = col.water();
        double thetaInLevel = -1.0;
        EXPECT_EQ(fillFromBelow(c.b, col.delta, col.N, col.dz.data(), col.ts.data(), col.theta.data(),
                                col.out.data(), thetaInLevel),
                  0.0)
            << c.what;
        for (int k = 1; k <= 3; ++k) EXPECT_NEAR(col.theta[k], c.thetaAfter[k], 1e-12) << c.what << " layer " << k;
        EXPECT_NEAR(col.out[0], c.surface, 1e-15) << c.what;
        EXPECT_NEAR(thetaInLevel, c.thetaInLevel, 1e-12) << c.what;
        // What entered from below is in the column or left at the surface.
        EXPECT_NEAR(col.water() - before + col.out[0] * col.delta, -c.b * col.delta, 1e-12) << c.what;
    }
    // A positive baseflow passes unchanged.
    Column col({0, 0.3, 0.3, 0.3});
    double t = 0.0;
    EXPECT_EQ(fillFromBelow(1e-5, col.delta, 3, col.dz.data(), col.ts.data(), col.theta.data(), col.out.data(), t),
              1e-5);
}

TEST(SoilLowerBoundary, WithdrawalDrainsToFieldCapacityAndLowersTheTable) {
    struct {
        const char* what;
        std::vector<double> theta;
        int level;
        double b, withdrawn;
        std::vector<double> thetaAfter;
        int levelAfter;
        double thetaInLevel;
    } cases[] = {
        {"the level layer gives all", {0, 0.3, 0.3, 0.3}, 1, 0.5e-4, 0.5e-4, {0, 0.25, 0.3, 0.3}, 1, 0.3},
        {"two layers drained, the third gives the rest", {0, 0.3, 0.3, 0.3}, 1, 2.5e-4, 2.5e-4,
         {0, 0.2, 0.2, 0.25}, 3, 0.3},
        {"more than the column holds: reduced, level at the bottom", {0, 0.3, 0.3, 0.3}, 1, 5e-4, 3e-4,
         {0, 0.2, 0.2, 0.2}, 3, 0.2},
        {"a level layer below field capacity gives nothing", {0, 0.15, 0.3, 0.3}, 1, 0.5e-4, 0.5e-4,
         {0, 0.15, 0.25, 0.3}, 2, 0.3},
        {"withdrawal starts at the level layer", {0, 0.3, 0.3, 0.3}, 2, 0.5e-4, 0.5e-4, {0, 0.3, 0.25, 0.3}, 2, 0.3},
    };
    for (const auto& c : cases) {
        Column col(c.theta);
        const double before = col.water();
        int level = c.level;
        double thetaInLevel = 0.3;
        const double withdrawn = withdrawBaseflow(c.b, col.delta, col.N, col.dz.data(), col.fc.data(),
                                                  col.theta.data(), col.out.data(), level, thetaInLevel);
        EXPECT_NEAR(withdrawn, c.withdrawn, 1e-15) << c.what;
        for (int k = 1; k <= 3; ++k) EXPECT_NEAR(col.theta[k], c.thetaAfter[k], 1e-12) << c.what << " layer " << k;
        EXPECT_EQ(level, c.levelAfter) << c.what;
        EXPECT_NEAR(thetaInLevel, c.thetaInLevel, 1e-12) << c.what;
        double outSum = 0.0;
        for (int k = 1; k <= 3; ++k) outSum += col.out[k];
        EXPECT_NEAR(outSum, withdrawn, 1e-15) << c.what;
        EXPECT_NEAR(before - col.water(), withdrawn * col.delta, 1e-12) << c.what;
    }
}

TEST(SoilLowerBoundary, HeadAndContentOfTheLevelLayer) {
    // Two layers of 0.5 m below a surface at 0.
    const double geo[] = {0.0, -0.5, -1.0}, dz[] = {0, 0.5, 0.5}, ts[] = {0, 0.4, 0.4}, fc[] = {0, 0.2, 0.2};
    struct {
        const char* what;
        int n;
        double theta1, thetaInLevel, head;
    } cases[] = {
        {"saturated top layer: the surface", 1, 0.4, 0.4, 0.0},
        {"saturated level layer: its top", 2, 0.3, 0.4, -0.5},
        {"level layer at field capacity: its bottom", 2, 0.3, 0.2, -1.0},
        {"below field capacity: its bottom", 2, 0.3, 0.1, -1.0},
        {"half way between fc and saturation", 2, 0.3, 0.3, -0.75},
        {"half way in layer 1", 1, 0.3, 0.3, -0.25},
    };
    for (const auto& c : cases) {
        const double theta[] = {0, c.theta1, 0.3};
        EXPECT_NEAR(groundwaterHead(c.n, theta, ts, fc, dz, geo, c.thetaInLevel), c.head, 1e-12) << c.what;
    }

    struct {
        double content, e, fc, after;
    } drains[] = {
        {0.3, 1e-4, 0.2, 0.2},     // 1e-4 m/s over 100 s from 0.1 m: -0.1
        {0.3, 0.5e-4, 0.2, 0.25},
        {0.3, 1e-4, 0.25, 0.25},   // not below field capacity
        {0.15, 1e-4, 0.2, 0.15},   // already below: not raised
        {0.3, -1e-4, 0.2, 0.3},    // inflow: unchanged
    };
    for (const auto& d : drains)
        EXPECT_NEAR(levelContentAfterOutflow(d.content, d.e, 100.0, 0.1, d.fc), d.after, 1e-12) << d.content;
}
