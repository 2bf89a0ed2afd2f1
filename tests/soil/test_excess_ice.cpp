// Excess ice of a soil column on hand-worked cases: the limits of a layer
// holding an ice lens, the column as loaded, the excess-ice layer of the
// flux computation, and the melt of a water step, which must thin the
// layers, rebuild the boundaries above the melt and keep every layer's water.
#include <gtest/gtest.h>

#include <vector>

#include "base/types.h"
#include "soil/ExcessIce.h"

using namespace excessice;

namespace {

const double N_ = NODATA;

// Three soil layers of 0.4 m (theta_sat 0.45, theta_res 0.05).
struct Column {
    std::vector<double> soilThickness{0.0, 0.4, 0.4, 0.4};
    std::vector<double> soilSat{0.0, 0.45, 0.45, 0.45};
    std::vector<double> soilRes{0.0, 0.05, 0.05, 0.05};
    std::vector<double> thickness = soilThickness, thetaSat = soilSat, thetaRes = soilRes;
};

}  // namespace

TEST(ExcessIce, LayerLimitsCountTheIceAsPoreWater) {
    struct {
        double D, e, sat, res, expectedSat, expectedRes;
    } cases[] = {
        // 91.8 mm of ice fill 0.1 m of a 0.5 m layer: 0.4 m of soil remain.
        {0.5, 91.8, 0.45, 0.05, (0.45 * 0.4 + 0.0918) / 0.5, 0.05 * 0.4 / 0.5},
        // 36.72 mm in the soil type's own 0.4 m: 0.36 m of soil.
        {0.4, 36.72, 0.45, 0.05, (0.45 * 0.36 + 0.03672) / 0.4, 0.05 * 0.36 / 0.4},
        // A pure ice layer is saturated by its ice alone.
        {0.2, 183.6, 0.45, 0.05, 0.918, 0.0},
        {0.4, 0.0, 0.45, 0.05, 0.45, 0.05},
    };
    for (const auto& c : cases) {
        const LayerLimits l = layerLimits(c.D, c.e, c.sat, c.res);
        EXPECT_NEAR(l.thetaSat, c.expectedSat, 1e-12) << c.e;
        EXPECT_NEAR(l.thetaRes, c.expectedRes, 1e-12) << c.e;
    }
}

TEST(ExcessIce, LoadingWidensIceLayersToTheirBoundaries) {
    struct Case {
        const char* what;
        std::vector<double> factor, geodetic;
        bool soilHoldsIce;
        std::vector<double> thickness, thetaSat, thetaRes;
    } cases[] = {
        {"an ice lens of 91.8 mm in layer 2 widened to 0.5 m",
         {0, N_, 91.8, N_},
         {0.0, -0.4, -0.9, -1.3},
         false,
         {0, 0.4, 0.5, 0.4},
         {0, 0.45, (0.45 * 0.4 + 0.0918) / 0.5, 0.45},
         {0, 0.05, 0.04, 0.05}},
        {"boundaries closer than the soil type's layer: the layer keeps its thickness",
         {0, 36.72, N_, N_},
         {0.0, -0.3, -0.7, -1.1},
         false,
         {0, 0.4, 0.4, 0.4},
         {0, (0.45 * 0.36 + 0.03672) / 0.4, 0.45, 0.45},
         {0, 0.045, 0.05, 0.05}},
        {"a soil type holding ice takes every layer's boundaries, a layer without ice keeps its limits",
         {0, N_, 0.0, N_},
         {0.0, -0.45, -0.8, -1.3},
         true,
         {0, 0.45, 0.4, 0.5},
         {0, 0.45, 0.45, 0.45},
         {0, 0.05, 0.05, 0.05}},
        {"no ice anywhere: the soil type's column",
         {0, N_, N_, N_},
         {0.0, -0.5, -1.0, -1.5},
         false,
         {0, 0.4, 0.4, 0.4},
         {0, 0.45, 0.45, 0.45},
         {0, 0.05, 0.05, 0.05}},
    };
    for (const Case& c : cases) {
        Column col;
        loadColumn(3, c.factor.data(), c.soilHoldsIce, c.geodetic.data(), col.soilThickness.data(),
                   col.thickness.data(), col.thetaSat.data(), col.thetaRes.data());
        for (int l = 1; l <= 3; ++l) {
            EXPECT_NEAR(col.thickness[l], c.thickness[l], 1e-12) << c.what << ", layer " << l;
            EXPECT_NEAR(col.thetaSat[l], c.thetaSat[l], 1e-12) << c.what << ", layer " << l;
            EXPECT_NEAR(col.thetaRes[l], c.thetaRes[l], 1e-12) << c.what << ", layer " << l;
        }
    }
}

TEST(ExcessIce, ExcessIceLayerIsTheFirstIceLayerAboveTheBottom) {
    struct {
        int N;
        std::vector<double> factor;
        int expected;
    } cases[] = {
        {3, {0, N_, 5.0, N_}, 2},
        {3, {0, 1.0, 5.0, N_}, 1},
        {3, {0, N_, N_, 5.0}, -9999},  // the bottom layer never counts
        {3, {0, 0.0, -9999.0, N_}, -9999},
        {1, {0, 5.0}, -9999},
    };
    for (const auto& c : cases) EXPECT_EQ(excessIceLayer(c.N, c.factor.data()), c.expected);
}

TEST(ExcessIce, MeltThinsTheLayerAndKeepsItsWater) {
    // One hour step: c = 3.6e6, an outflow of 1e-6 m/s melts 3.6 mm.
    const double c = 3.6e6;
    struct Case {
        const char* what;
        double e, thickness, outflow;
        double expectedE, expectedThickness, expectedLowering;
    } cases[] = {
        {"ice left: the layer thins by 0.0011 m per mm", 91.8, 0.5, 1e-6, 88.2, 0.5 - 0.00396, 0.00396},
        {"thinning stops at the soil type's thickness", 50.0, 0.401, 1e-6, 46.4, 0.4, 0.001},
        {"the last ice melts: the layer is soil again", 2.0, 0.45, 1e-6, N_, 0.4, 0.05},
        {"no outflow: nothing melts", 91.8, 0.5, 0.0, 91.8, 0.5, -1.0},
    };
    for (const Case& k : cases) {
        Column col;
        std::vector<double> factor{0, N_, k.e, N_};
        std::vector<double> geodetic{0.0, -0.4, -0.4 - k.thickness, -0.8 - k.thickness};
        std::vector<double> theta{0, 0.3, 0.52, 0.35};
        std::vector<double> out{0, 0.0, k.outflow, 0.0};
        col.thickness[2] = k.thickness;
        loadColumn(3, factor.data(), false, geodetic.data(), col.soilThickness.data(), col.thickness.data(),
                   col.thetaSat.data(), col.thetaRes.data());
        double waterBefore = 0.0;
        for (int l = 1; l <= 3; ++l) waterBefore += theta[l] * col.thickness[l];
        const double lowering =
            meltStep(3, c, out.data(), col.soilThickness.data(), col.soilSat.data(), col.soilRes.data(),
                     factor.data(), col.thickness.data(), geodetic.data(), theta.data(), col.thetaSat.data(),
                     col.thetaRes.data());
        EXPECT_NEAR(lowering, k.expectedLowering, 1e-12) << k.what;
        EXPECT_NEAR(factor[2], k.expectedE, 1e-9) << k.what;
        EXPECT_NEAR(col.thickness[2], k.expectedThickness, 1e-12) << k.what;
        // The layers below keep their place; those above follow the melt.
        EXPECT_NEAR(geodetic[3], -0.8 - k.thickness, 1e-12) << k.what;
        EXPECT_NEAR(geodetic[1], geodetic[2] + col.thickness[2], 1e-12) << k.what;
        EXPECT_NEAR(geodetic[0], geodetic[1] + 0.4, 1e-12) << k.what;
        EXPECT_EQ(factor[1], N_) << k.what;
        EXPECT_EQ(factor[3], N_) << k.what;
        double waterAfter = 0.0;
        for (int l = 1; l <= 3; ++l) waterAfter += theta[l] * col.thickness[l];
        EXPECT_NEAR(waterAfter, waterBefore, 1e-13) << k.what;
        const double sat = k.expectedE > 0.0 ? layerLimits(k.expectedThickness, k.expectedE, 0.45, 0.05).thetaSat
                                             : 0.45;
        EXPECT_NEAR(col.thetaSat[2], sat, 1e-12) << k.what;
        EXPECT_NEAR(theta[1], 0.3, 0.0) << k.what;
    }
}

TEST(ExcessIce, MeltTreatsEveryLayerAboveTheLowestMeltingOne) {
    // Ice in layers 1 and 3; only layer 3 loses water sideways. Layer 1 is
    // treated too but, without outflow, keeps its ice and thickness.
    Column col;
    const double c = 1000.0;  // outflow 1e-3 m/s: 1 mm
    std::vector<double> factor{0, 10.0, N_, 20.0};
    std::vector<double> geodetic{0.0, -0.45, -0.85, -1.3};
    std::vector<double> theta{0, 0.4, 0.3, 0.5};
    std::vector<double> out{0, 0.0, 0.0, 1e-3};
    loadColumn(3, factor.data(), false, geodetic.data(), col.soilThickness.data(), col.thickness.data(),
               col.thetaSat.data(), col.thetaRes.data());
    const double lowering = meltStep(3, c, out.data(), col.soilThickness.data(), col.soilSat.data(),
                                     col.soilRes.data(), factor.data(), col.thickness.data(), geodetic.data(),
                                     theta.data(), col.thetaSat.data(), col.thetaRes.data());
    EXPECT_NEAR(factor[3], 19.0, 1e-12);
    EXPECT_NEAR(factor[1], 10.0, 0.0);
    EXPECT_NEAR(col.thickness[1], 0.45, 1e-12);
    EXPECT_NEAR(lowering, 0.0011, 1e-12);
    EXPECT_NEAR(geodetic[0], -0.0011, 1e-12);
    EXPECT_NEAR(theta[3], 0.5 * 0.45 / (0.45 - 0.0011), 1e-12);
}
