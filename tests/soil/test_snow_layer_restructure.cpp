// Restructuring of the layered snow pack: release beyond the holding and
// pore capacity, removal of vanished places, compaction and merging, the
// split of the top place; solid plus liquid water is always conserved.
#include <gtest/gtest.h>

#include <cmath>

#include "base/types.h"
#include "soil/SnowLayerRestructure.h"

using namespace snowlayers;

namespace {

// Three snow places (1 top, 3 on the soil); column arrays indexed -2..0.
struct Pack {
    static constexpr int S = 3;
    double solid[S + 1] = {0}, liquid[S + 1] = {0}, density[S + 1] = {0};
    double thetaBuf[S] = {0}, highBuf[S] = {0}, dzBuf[S] = {0}, seBuf[S] = {0}, tBuf[S] = {0};
    double* theta = thetaBuf + S - 1;
    double* high = highBuf + S - 1;
    double* dz = dzBuf + S - 1;
    double* se = seBuf + S - 1;
    double* T = tBuf + S - 1;
    double dn[S + 1] = {0, 0.1, 0.1, 0.1}, rho[S + 1] = {0, 0.3, 0.3, 0.3};
    double parN[S + 1] = {0, 2, 2, 2}, parM[S + 1] = {0, 0.5, 0.5, 0.5}, alpha[S + 1] = {0, 4, 4, 4};

    // Place j (1..3): content, thickness, liquid share, temperature;
    // solid/liquid hold the previous split.
    void set(int j, double th, double d, double s, double t) {
        const int k = j - S;
        theta[k] = th;
        dz[k] = d;
        se[k] = s;
        T[k] = t;
        high[k] = 0.9;
        const double w = th >= 0 ? 1000 * th * d : 0;
        liquid[j] = w * s;
        solid[j] = w * (1 - s);
        density[j] = th >= 0 ? th : NODATA;
    }
    void emptyPlace(int j) {
        set(j, NODATA, NODATA, 1.0, NODATA);
        solid[j] = liquid[j] = 0;
    }
    double water() const {
        double w = 0;
        for (int j = 1; j <= S; ++j) {
            if (theta[j - S] >= 0) w += 1000 * theta[j - S] * dz[j - S];
        }
        return w;
    }
    double stored() const {
        double w = 0;
        for (int j = 1; j <= S; ++j) w += solid[j] + liquid[j];
        return w;
    }
    double run() {
        return restructureSnowLayers(S, solid, liquid, theta, high, dz, se, density, T,
                                     SnowPlaceTable{dn, rho, parN, parM, alpha}, SnowRestructureSettings{});
    }
};

}  // namespace

TEST(SnowLayerRestructure, ConservesSolidAndLiquidWater) {
    struct {
        const char* what;
        double th1, dz1, se1, th2, dz2, se2, th3, dz3, se3;
    } cases[] = {
        {"dense dry pack: nothing to do", 0.3, 0.1, 0.05, 0.35, 0.1, 0.05, 0.4, 0.1, 0.05},
        {"wet pack releases water", 0.3, 0.1, 0.5, 0.35, 0.15, 0.3, 0.4, 0.2, 0.2},
        {"vanishing bottom place", 0.3, 0.2, 0.05, 0.3, 0.2, 0.05, 0.0004, 0.1, 0.0},
        {"light bottom place absorbs the one above", 0.3, 0.2, 0.05, 0.3, 0.05, 0.05, 0.1, 0.05, 0.05},
        {"empty top place", NODATA, NODATA, 1.0, 0.3, 0.2, 0.05, 0.3, 0.1, 0.05},
    };
    for (const auto& c : cases) {
        Pack p;
        if (c.th1 >= 0) p.set(1, c.th1, c.dz1, c.se1, -1); else p.emptyPlace(1);
        p.set(2, c.th2, c.dz2, c.se2, -2);
        p.set(3, c.th3, c.dz3, c.se3, -3);
        const double before = p.water();
        const double released = p.run();
        EXPECT_GE(released, 0.0) << c.what;
        EXPECT_NEAR(p.stored() + released, before, 1e-9) << c.what;
        EXPECT_NEAR(p.water() + released, before, 1e-9) << c.what;  // contents and thicknesses agree
    }
}

// A full place that melted half of its snow shrinks with its solid water,
// then with the liquid water it releases: 47.5 mm of snow left in 0.0275 m.
// Its content would be 1.73; cut at 1 it kept 27.5 mm and 20 mm were gone.
// The place widens to hold its snow instead.
TEST(SnowLayerRestructure, AShrunkMeltingPlaceKeepsItsWater) {
    Pack p;
    p.emptyPlace(1);
    p.emptyPlace(2);
    p.set(3, 0.95, 0.1, 0.5, -0.5);
    p.solid[3] = 95.0;  // before the melt
    const double before = p.water();
    const double released = p.run();
    EXPECT_NEAR(released, 47.5, 1e-9);
    EXPECT_NEAR(p.solid[3], 47.5, 1e-9);
    EXPECT_NEAR(p.stored() + released, before, 1e-9);
    EXPECT_NEAR(p.water() + released, before, 1e-9);
    EXPECT_LE(p.theta[0], 1.0);
    EXPECT_NEAR(p.dz[0], 0.0475, 1e-12);
}

TEST(SnowLayerRestructure, HoldingCapacityAndFreezingCurve) {
    // Bottom place: 100 mm solid, 20 mm liquid; 10 % may stay liquid.
    Pack p;
    p.emptyPlace(1);
    p.emptyPlace(2);
    p.set(3, 0.3, 0.4, 20.0 / 120.0, -0.5);
    const double released = p.run();
    EXPECT_NEAR(released, 10.0, 1e-9);
    EXPECT_NEAR(p.liquid[3], 10.0, 1e-9);
    EXPECT_NEAR(p.solid[3], 100.0, 1e-9);
    EXPECT_NEAR(p.dz[0], 0.4 * 110.0 / 120.0, 1e-12);
    EXPECT_NEAR(p.se[0], 10.0 / 110.0, 1e-12);
    // ((1 - SE) / SE)^(1 / (n m)) = 10; alpha 4, dTModFactor 1.22.
    EXPECT_NEAR(p.T[0], -10.0 / (4 * 1.22), 1e-9);
}

TEST(SnowLayerRestructure, RemovalMovesPlacesDown) {
    // The bottom place vanishes (0.04 mm of water): its liquid water is
    // released and the layer above moves onto the soil.
    Pack p;
    p.emptyPlace(1);
    p.set(2, 0.3, 0.08, 0.05, -2);
    p.set(3, 0.0004, 0.1, 1.0, -3);
    EXPECT_NEAR(p.run(), 0.04, 1e-12);
    EXPECT_NEAR(p.dz[0], 0.08, 1e-12);
    EXPECT_EQ(p.T[0], -2);
    EXPECT_EQ(p.theta[-2], NODATA);
    EXPECT_EQ(p.theta[-1], NODATA);

    // With a thick top layer moving down, places 1 and 2 share it: place 1
    // takes what exceeds the nominal 0.1 m, place 2 keeps 0.1 m, the water
    // divided in the ratio of the thicknesses.
    Pack q;
    q.set(1, 0.3, 0.25, 0.05, -1);
    q.set(2, 0.3, 0.08, 0.05, -2);
    q.set(3, 0.0004, 0.1, 1.0, -3);
    const double before = q.water();
    const double out = q.run();
    EXPECT_NEAR(q.dz[0], 0.08, 1e-12);
    EXPECT_NEAR(q.dz[-1], 0.1, 1e-12);
    EXPECT_NEAR(q.dz[-2], 0.15, 1e-12);
    EXPECT_NEAR(q.solid[1] + q.solid[2], 0.3 * 250 * 0.95, 1e-9);
    EXPECT_NEAR(q.solid[1] / q.solid[2], 1.5, 1e-12);
    EXPECT_NEAR(q.theta[-1], 0.3, 1e-12);
    EXPECT_NEAR(q.theta[-2], 0.3, 1e-12);
    EXPECT_NEAR(q.stored() + out, before, 1e-9);
}

TEST(SnowLayerRestructure, CompactionAndMerge) {
    // A light bottom place (density 0.1 < 0.8 * 0.3) is compacted to 0.3;
    // 5 mm over 0.3 gives 0.0167 m, below a quarter of 0.1 m: it takes the
    // place above with a heat-capacity weighted temperature.
    Pack p;
    p.emptyPlace(1);
    p.set(2, 0.3, 0.05, 0.0, -4);
    p.set(3, 0.1, 0.05, 0.0, -1);
    p.run();
    EXPECT_NEAR(p.solid[3], 20.0, 1e-9);
    EXPECT_NEAR(p.dz[0], 5.0 / 300.0 + 0.05, 1e-12);
    EXPECT_NEAR(p.T[0], (15 * -4.0 + 5 * -1.0) / 20.0, 1e-12);
    EXPECT_EQ(p.theta[-1], NODATA);

    // An empty pack stays empty and releases nothing.
    Pack q;
    for (int j = 1; j <= 3; ++j) q.emptyPlace(j);
    EXPECT_EQ(q.run(), 0.0);
    for (int k = -2; k <= 0; ++k) EXPECT_EQ(q.theta[k], NODATA);
}
