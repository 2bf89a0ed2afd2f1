// Soil look-ups against the closed-form van Genuchten-Mualem expressions,
// their limits, monotonicity and ranges, and the freezing tables.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <utility>

#include "base/DiagStream.h"
#include "config/SoilTable.h"

namespace {

// Independent closed forms: water content at suction psi, Mualem relative
// conductivity at effective saturation se.
struct VanGenuchten {
    double thetaS, thetaR, alpha, n, tau;
    double m() const { return 1.0 - 1.0 / n; }
    double se(double psi) const { return std::pow(1.0 + std::pow(alpha * psi, n), -m()); }
    double theta(double psi) const { return thetaR + (thetaS - thetaR) * se(psi); }
    double kr(double s) const {
        const double inner = 1.0 - std::pow(1.0 - std::pow(s, 1.0 / m()), m());
        return std::pow(s, tau) * inner * inner;
    }
};

const double STEPS[] = {0, 0.0005, 0.001, 0.002, 0.005, 0.007, 0.01, 0.02, 0.03, 0.05, 0.07, 0.1, 0.15, 0.2, 0.3,
                        0.4, 0.6, 0.8, 1.2, 1.6, 2.6, 3.45, 6.9, 20, 35, 50, 75, 100, 125, 150};

class SoilHydraulics : public ::testing::Test {
protected:
    std::ostringstream console;
    DiagStream diag{"diag.xml", 4, console};
    SoilTypeEntry soil;
    // Layer 1 of horizon 1 and layers 2-3 of horizon 2 differ.
    VanGenuchten top{0.45, 0.05, 1.5, 1.6, 0.5};
    VanGenuchten sub{0.40, 0.08, 0.8, 1.3, 0.5};

    void SetUp() override {
        soil.parse(&diag,
                   "1 test { method = MultipleHorizons; layers = 1 2; ksat = 1e-5; theta_sat = 0.45 0.40; "
                   "theta_res = 0.05 0.08; alpha = 1.5 0.8; Par_n = 1.6 1.3; thickness = 0.1 0.2; "
                   "DryHeatCapacity = 800; DryDensity = 1500; KMinFrozenSoil = 1e-9; }",
                   "MultipleHorizons");
        for (int layer = 0; layer <= soil.layerCount; ++layer) soil.buildSaturationTables(layer, 1.22);
    }
    const VanGenuchten& vg(int layer) const { return layer <= 1 ? top : sub; }
};

}  // namespace

TEST_F(SoilHydraulics, TablesMatchTheClosedForm) {
    for (int layer : {1, 3}) {
        const VanGenuchten& p = vg(layer);
        for (int i = 1; i <= 29; ++i) {
            const double psi = STEPS[i - 1];
            const double theta = p.theta(psi);
            EXPECT_NEAR(soil.thetaAtSuctionStep[layer][i], theta, 1e-14) << layer << " " << i;
            // Look-ups at the tabled points give the curve itself, except
            // where steps lie closer than 0.001 (steps 1-3): the lower step.
            const double expected = i == 1 || i == 2 ? p.thetaS : i == 3 ? p.theta(STEPS[1]) : theta;
            EXPECT_NEAR(soil.thetaFromSuction(layer, psi, -1, -1), expected, 1e-12) << i;
            if (i > 1) {
                EXPECT_NEAR(soil.suctionFromTheta(layer, theta, -1, -1), psi, 1e-9 * (1 + psi)) << i;
            }
            EXPECT_NEAR(soil.relativeConductivity(layer, theta, 1.0, -1, -1), i == 1 ? 1.0 : p.kr(p.se(psi)), 1e-12)
                << i;
        }
        // Step 30 is the residual water content, not the curve's value.
        EXPECT_EQ(soil.thetaAtSuctionStep[layer][30], p.thetaR);
        EXPECT_EQ(soil.relConductivityAtStep[layer][30], 0.0);
    }
    // Between two steps: linear in both directions.
    const VanGenuchten& p = vg(1);
    const double t21 = p.theta(2.6), t22 = p.theta(3.45);
    EXPECT_NEAR(soil.suctionFromTheta(1, 0.25 * t21 + 0.75 * t22, -1, -1), 0.25 * 2.6 + 0.75 * 3.45, 1e-12);
    EXPECT_NEAR(soil.thetaFromSuction(1, 3.0, -1, -1), t21 + (3.0 - 2.6) / 0.85 * (t22 - t21), 1e-12);
}

TEST_F(SoilHydraulics, Limits) {
    const VanGenuchten& p = vg(1);
    EXPECT_EQ(soil.suctionFromTheta(1, p.thetaS, -1, -1), 0.0);
    EXPECT_EQ(soil.suctionFromTheta(1, 0.5, -1, -1), 0.0);
    EXPECT_EQ(soil.suctionFromTheta(1, p.thetaR, -1, -1), 150.0);
    EXPECT_EQ(soil.suctionFromTheta(1, 0.0, -1, -1), 150.0);
    EXPECT_EQ(soil.thetaFromSuction(1, 3.45, -1, -1), soil.thetaAtSuctionStep[1][22]);
    EXPECT_EQ(soil.thetaFromSuction(1, 200, -1, -1), p.thetaR);
    EXPECT_EQ(soil.thetaFromSuction(1, 0.0, -1, -1), p.thetaS);
    // Steps closer than 0.001 are not interpolated.
    EXPECT_EQ(soil.thetaFromSuction(1, 0.0007, -1, -1), soil.thetaAtSuctionStep[1][2]);
    EXPECT_DOUBLE_EQ(soil.thetaFromSuction(1, 0.0004, -1, -1), p.thetaS);
    EXPECT_NEAR(soil.relativeConductivity(1, p.thetaS, 1.0, -1, -1), 1.0, 1e-12);
    EXPECT_EQ(soil.relativeConductivity(1, p.thetaR, 1.0, -1, -1), 0.0);
    EXPECT_EQ(soil.relativeConductivity(1, 0.0, 1.0, -1, -1), 0.0);
    // Not a number in, not a number out, with no read past the table (layer
    // 3 is the last, so a read past its table leaves the allocation).
    EXPECT_TRUE(std::isnan(soil.relativeConductivity(3, std::nan(""), 1.0, -1, -1)));
    EXPECT_EQ(soil.suctionFromTheta(3, std::nan(""), -1, -1), 150.0);
    EXPECT_EQ(soil.thetaFromSuction(3, std::nan(""), -1, -1), sub.thetaS);
    // A weight scales the water content above residual.
    EXPECT_DOUBLE_EQ(soil.relativeConductivity(1, 0.3, 0.5, -1, -1),
                     soil.relativeConductivity(1, p.thetaR + 0.5 * (0.3 - p.thetaR), 1.0, -1, -1));
}

TEST_F(SoilHydraulics, MonotoneOverTheWholeRange) {
    for (int layer = 0; layer <= soil.layerCount; ++layer) {
        const VanGenuchten& p = vg(layer);
        double lastSuction = 1e300, lastKr = -1.0;
        for (int k = 0; k <= 2000; ++k) {
            const double theta = p.thetaR - 0.01 + (p.thetaS - p.thetaR + 0.02) * k / 2000.0;
            const double s = soil.suctionFromTheta(layer, theta, -1, -1);
            const double kr = soil.relativeConductivity(layer, theta, 1.0, -1, -1);
            EXPECT_LE(s, lastSuction) << layer << " " << theta;
            EXPECT_GE(kr, lastKr) << layer << " " << theta;
            EXPECT_GE(kr, 0.0);
            EXPECT_LE(kr, 1.0);
            lastSuction = s;
            lastKr = kr;
        }
        double lastTheta = 1e300;
        for (int k = 0; k <= 2000; ++k) {
            const double psi = 1e-5 * std::pow(10.0, 7.5 * k / 2000.0);  // 1e-5 .. 316
            const double theta = soil.thetaFromSuction(layer, psi, -1, -1);
            EXPECT_LE(theta, lastTheta) << layer << " " << psi;
            lastTheta = theta;
        }
    }
}

TEST_F(SoilHydraulics, CallerRangeMapsOntoTheLayer) {
    // Layer range [0.05, 0.45], caller range [0.1, 0.5].
    EXPECT_NEAR(soil.suctionFromTheta(1, 0.3, 0.1, 0.5), soil.suctionFromTheta(1, 0.25, -1, -1), 1e-12);
    EXPECT_NEAR(soil.relativeConductivity(1, 0.3, 1.0, 0.1, 0.5), soil.relativeConductivity(1, 0.25, 1.0, -1, -1),
                1e-12);
    EXPECT_NEAR(soil.thetaFromSuction(1, 150, 0.1, 0.5), 0.1, 1e-15);
    EXPECT_NEAR(soil.thetaFromSuction(1, 0, 0.1, 0.5), 0.5, 1e-15);
    for (double psi : {0.001, 0.3, 3.0, 100.0}) {
        const double theta = soil.thetaFromSuction(1, psi, 0.1, 0.5);
        EXPECT_NEAR(theta, soil.thetaFromSuction(1, psi, -1, -1) + 0.05, 1e-12) << psi;
    }
    // One bound alone is no range.
    EXPECT_EQ(soil.suctionFromTheta(1, 0.3, 0.1, -1), soil.suctionFromTheta(1, 0.3, -1, -1));
}

// A guessed segment only saves the search: every guess, good, bad or out of
// the table, gives the same bits as the plain look-up and leaves the
// content's own segment behind (for contents inside the table); a table whose contents rise somewhere takes
// no guess at all.
TEST_F(SoilHydraulics, GuessedSegmentGivesTheSameBits) {
    const int guesses[] = {0, 1, 5, 14, 15, 16, 29, 30, 31, -3, 1000};
    for (int layer = 1; layer <= soil.layerCount; ++layer) {
        for (double theta = 0.0; theta <= 0.5; theta += 0.0007) {
            const double plain = soil.suctionFromTheta(layer, theta, -1, -1);
            const double mapped = soil.suctionFromTheta(layer, theta, 0.1, 0.5);
            int found = -1;
            for (int guess : guesses) {
                int segment = guess;
                EXPECT_EQ(soil.suctionFromTheta(layer, theta, -1, -1, segment), plain) << layer << " " << theta;
                // Contents beyond either end of the table need no segment.
                const bool inside = theta > soil.thetaAtSuctionStep[layer][30] && theta < soil.thetaAtSuctionStep[layer][1];
                if (found < 0) found = segment;
                if (inside) { EXPECT_EQ(segment, found) << "one segment per content"; }
                segment = guess;
                EXPECT_EQ(soil.suctionFromTheta(layer, theta, 0.1, 0.5, segment), mapped) << layer << " " << theta;
            }
        }
    }
    // The content's segment: th[s] > theta >= th[s + 1].
    int segment = 0;
    const double theta = 0.5 * (soil.thetaAtSuctionStep[1][10] + soil.thetaAtSuctionStep[1][11]);
    soil.suctionFromTheta(1, theta, -1, -1, segment);
    EXPECT_EQ(segment, 10);

    // Contents that rise between steps 12 and 13: a guess the search would
    // not find is not taken.
    for (int layer = 1; layer <= soil.layerCount; ++layer) EXPECT_EQ(soil.suctionStepsFall[layer], 1) << layer;
    SoilTypeEntry odd = soil;
    std::swap(odd.thetaAtSuctionStep[1][12], odd.thetaAtSuctionStep[1][13]);
    odd.suctionStepsFall[1] = 0;
    for (double t = 0.06; t < 0.44; t += 0.001) {
        for (int guess = 1; guess < 30; ++guess) {
            int s = guess;
            EXPECT_EQ(odd.suctionFromTheta(1, t, -1, -1, s), odd.suctionFromTheta(1, t, -1, -1)) << t << " " << guess;
        }
    }
}

TEST_F(SoilHydraulics, FreezingTables) {
    const VanGenuchten& p = vg(1);
    const int N = 1000;
    // Liquid saturation at step j is the retention curve at |T| * 1.22.
    for (int j : {1, 200, 1000}) {
        EXPECT_NEAR(soil.liquidSaturationTable[1][j], p.se(std::fabs(j * -0.01 * 1.22)), 1e-13) << j;
    }
    for (int k = 0; k <= N; ++k) EXPECT_LE(soil.freezingShiftTable[1][k], 0.0) << k;
    // Full saturation sits at the peak of the slope: no shift.
    EXPECT_EQ(soil.freezingShiftTable[1][N], 0.0);
    EXPECT_EQ(soil.freezingPointShift(1, 1.0), std::fabs(soil.freezingShiftTable[1][N]));
    EXPECT_EQ(soil.freezingPointShift(1, 0.0), std::fabs(soil.freezingShiftTable[1][0]));
    EXPECT_EQ(soil.freezingPointShift(1, 2.0), std::fabs(soil.freezingShiftTable[1][N]));
    EXPECT_EQ(soil.freezingPointShift(1, -2.0), std::fabs(soil.freezingShiftTable[1][0]));
    // Step 0 is rebuilt by the shift loop, so it is not the range's 10.
    EXPECT_NEAR(soil.freezingShiftTable[1][0], -9.655, 0.001);

    // A layer whose slope still rises at -10 degrees: h stays at the last step.
    SoilTypeEntry gentle;
    gentle.parse(&diag,
                 "2 g { method = MultipleHorizons; layers = 1; ksat = 1e-5; theta_sat = 0.4; theta_res = 0.1; "
                 "alpha = 0.01; Par_n = 3; thickness = 0.1; }",
                 "MultipleHorizons");
    gentle.buildSaturationTables(1, 1.22);
    EXPECT_GT(gentle.liquidSaturationSlopeTable[1][N], gentle.liquidSaturationSlopeTable[1][N - 1]);
    EXPECT_EQ(gentle.freezingShiftTable[1][N], 0.0);
}

TEST_F(SoilHydraulics, UnfrozenFraction) {
    const VanGenuchten& p = vg(1);
    const double thetaRes[4] = {0, 0.05, 0.08, 0.08};
    const double thetaSat[4] = {0, 0.45, 0.40, 0.40};
    // Layers 1..3 of a column stored from index 2 on (offset 1).
    const struct {
        double t1, theta1;
        double fraction, slope;
    } cases[] = {
        {0.5, 0.3, 1.0, 0.0},
        {-10.0, 0.3, 0.0, 0.0},
        {-11.0, 0.3, 0.0, 0.0},
        {-0.5, 0.05, 1.0, 0.0},  // dry: the freezing point lies far below
    };
    for (const auto& c : cases) {
        double temperature[5] = {0, 0, c.t1, 1.0, 1.0}, theta[5] = {0, 0, c.theta1, 0.3, 0.3};
        double fraction[5] = {-1, -1, -1, -1, -1}, slope[5] = {-1, -1, -1, -1, -1};
        soil.computeUnfrozenFraction(1, fraction, slope, temperature, theta, thetaRes, thetaSat);
        EXPECT_EQ(fraction[2], c.fraction) << c.t1;
        EXPECT_EQ(slope[2], c.slope) << c.t1;
        EXPECT_EQ(fraction[3], 1.0);
        EXPECT_EQ(fraction[0], -1.0) << "outside the offset column";
        EXPECT_EQ(fraction[1], -1.0) << "outside the offset column";
    }
    // Saturated at -2 degrees: no shift, the retention curve at 2 * 1.22.
    double temperature[4] = {0, -2.0, -2.0, -2.0}, theta[4] = {0, 0.45, 0.40, 0.40};
    double fraction[4], slope[4];
    soil.computeUnfrozenFraction(0, fraction, slope, temperature, theta, thetaRes, thetaSat);
    EXPECT_NEAR(fraction[1], p.se(2.0 * 1.22), 1e-12);
    const double x = p.alpha * 2.44;
    const double slopeClosed = p.m() * p.n * p.alpha * 1.22 * std::pow(x, p.n - 1) * std::pow(1 + std::pow(x, p.n), -p.m() - 1);
    EXPECT_NEAR(slope[1], slopeClosed, 1e-12);
    EXPECT_EQ(soil.computeLiquidFraction(1, -2.0, 0.45, 0.05, 0.45), fraction[1]);
    EXPECT_EQ(soil.computeLiquidFractionSlope(1, -2.0, 0.45, 0.05, 0.45), slope[1]);
    EXPECT_EQ(soil.computeLiquidFractionSlope(1, -10.5, 0.45, 0.05, 0.45), 0.0);
}

TEST_F(SoilHydraulics, HeatCapacityAndFrozenConductivity) {
    const double temperature[5] = {0, 0, 5.0, -10.0, -30.0};
    const double liquid[5] = {0, 0, 1.0, 0.0, 0.5};
    const double theta[5] = {0, 0, 0.3, 0.3, 0.3};
    const double addend[5] = {0, 0, 7.0, 7.0, 7.0};
    double c[5] = {0, 0, 0, 0, 0};
    soil.computeHeatParameters(1, temperature, c, liquid, addend, theta, 1000, 4200, 2100, 1900);
    const double dry = 800.0 * 1500.0;
    EXPECT_NEAR(c[2], 4200 * 300.0 + dry + 7.0, 1e-6);
    EXPECT_NEAR(c[3], 2000 * 300.0 + dry + 7.0, 1e-6) << "the mean of the two ice values at -10";
    EXPECT_NEAR(c[4], (0.5 * 1900 + 0.5 * 4200) * 300.0 + dry + 7.0, 1e-6);

    double k[4];
    const double th[4] = {0, 0.45, 0.2, 0.2}, ref[4] = {0, 0.45, 0.2, 0.4};
    const double fl[4] = {0, 1.0, 0.0, 0.0};
    soil.frozenConductivity(k, nullptr, th, ref);
    EXPECT_EQ(k[2], soil.ksat[2]);
    soil.frozenConductivity(k, fl, th, ref);
    EXPECT_NEAR(k[1], soil.ksat[1], 1e-18) << "all liquid and saturated";
    EXPECT_NEAR(k[2], 1e-9, 1e-21) << "all frozen at the reference content";
    const double kr = soil.relativeConductivity(3, 0.2, 1.0, -1, -1) * soil.ksat[3];
    EXPECT_NEAR(k[3], std::exp(0.5 * std::log(kr) + 0.5 * std::log(1e-9)), 1e-18);
}
