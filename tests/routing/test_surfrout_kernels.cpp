// Cell kernels of the overland flow against references computed here:
// sub-step fractions, plan curvature of quadratic surfaces, flow directions
// and weights, Manning normal depth, stem drag, the flow resistance of
// cultivated land, face conductances and the linear storage.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "routing/SurfaceRoutingKernels.h"

using namespace surfkernel;

TEST(SurfaceRoutingKernels, SubTimeStepsAreIntegerFractionsOfTheCouplingStep) {
    struct Case {
        double L, x, expected;
    };
    const std::vector<Case> limits = {{3600, 1000, 1200}, {3600, 5000, 3600}, {3600, 60, 60},
                                      {3600, 0, 3600},    {3600, 7200, 3600}, {3600, -5, 3600}};
    for (const auto& c : limits) EXPECT_DOUBLE_EQ(forceToIntegerFraction(c.L, c.x), c.expected) << c.x;
    // Courant rule: the largest L / k below the Courant time, clamped.
    EXPECT_DOUBLE_EQ(subTimeStepFromCourant(3600, 100, 60, 600), 3600.0 / 37.0);
    EXPECT_DOUBLE_EQ(subTimeStepFromCourant(3600, 1e36, 60, 600), 600);
    EXPECT_DOUBLE_EQ(subTimeStepFromCourant(3600, 5000, 1, 3600), 3600);
    EXPECT_DOUBLE_EQ(subTimeStepFromCourant(3600, 10, 60, 600), 60);
}

// Later in a coupling sub-step the step only shortens, to equal parts of
// the remaining time below the Courant time, not below the shortest step;
// and a cell sends at most what it holds.
TEST(SurfaceRoutingKernels, StepRecheckAndOutflowBound) {
    struct Step {
        double remaining, c, current, minStep, expected;
    };
    const std::vector<Step> steps = {
        {3000, 100, 60, 1, 60},           // still below the Courant time
        {3000, 50, 60, 1, 3000.0 / 61},   // 61 steps just below 50 s
        {3000, 0.5, 60, 1, 1},            // Courant time under the shortest step
        {2999.9999999999995, 0.5, 60, 1, 2999.9999999999995 / 3000},  // rounding of the remainder
        {100, 0.5, 60, 30, 100.0 / 3},    // remainder not a multiple of the shortest step
        {20, 0.5, 60, 30, 20},            // remainder below the shortest step: one step
        {3000, 1e36, 60, 1, 60},          // nothing moves
    };
    for (const auto& k : steps)
        EXPECT_DOUBLE_EQ(subTimeStepForRemainder(k.remaining, k.c, k.current, k.minStep), k.expected)
            << k.remaining << " " << k.c << " " << k.minStep;
    struct Share {
        double storageMm, area, rate, dt, expected;
    };
    const std::vector<Share> shares = {
        {10, 100, 0.1, 60, 1.0 / 6},   // 1 m^3 held, 6 m^3 asked
        {10, 100, 0.001, 60, 1},       // 0.06 m^3 asked
        {10, 100, 1.0 / 60, 60, 1},    // exactly what it holds
        {0, 100, 0.01, 60, 0},         // nothing held
        {-1e-18, 100, 0.01, 60, 0},    // rounding below 0
        {10, 100, 0, 60, 1},           // nothing asked
    };
    for (const auto& k : shares)
        EXPECT_NEAR(outflowShare(k.storageMm, k.area, k.rate, k.dt), k.expected, 1e-15) << k.storageMm << " " << k.rate;
}

// Plan curvature of z = A x^2 + B y^2 + C x y + G x + H y (x east, y north)
// at the origin: (q^2 r - 2 p q s + p^2 t) / (p^2 + q^2) with p = G, q = H,
// r = 2A, s = C, t = 2B (valleys positive).
TEST(SurfaceRoutingKernels, PlanCurvatureOfQuadraticSurfaces) {
    struct Case {
        double A, B, C, G, H;
    };
    const std::vector<Case> cases = {{0.001, 0, 0, 0, 0.01},           {-0.001, 0, 0, 0, 0.01},
                                     {0.002, -0.001, 0.0015, 0.02, -0.01}, {0, 0, 0, 0.01, 0.02},
                                     {0.003, 0, 0, 0.02, 0}};
    const double d = 10.0;
    for (const auto& k : cases) {
        double z[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                const double x = (j - 1) * d, y = (1 - i) * d;
                z[i][j] = 500.0 + k.A * x * x + k.B * y * y + k.C * x * y + k.G * x + k.H * y;
            }
        const double p = k.G, q = k.H, r = 2 * k.A, s = k.C, t = 2 * k.B;
        const double expected = (q * q * r - 2 * p * q * s + p * p * t) / (p * p + q * q);
        EXPECT_NEAR(planCurvature(z, d, -9999), expected, 1e-12) << k.A << " " << k.B << " " << k.C;
    }
    double flat[3][3] = {{5, 5, 5}, {5, 5, 5}, {5, 5, 5}};
    EXPECT_EQ(planCurvature(flat, d, -9999), 0.0);
    flat[0][2] = -9999;
    EXPECT_EQ(planCurvature(flat, d, -9999), -9999);
}

TEST(SurfaceRoutingKernels, FlowDirectionsAndWeights) {
    // A cell sloping evenly to the east: aspect 90, code 3; methods 1 and 3
    // split c = 1, t = v = sin 45 degrees before normalising.
    double east[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) east[i][j] = -0.1 * j;
    const Descent dsc = steepestDescent(east, 10.0);
    EXPECT_DOUBLE_EQ(dsc.aspect, 90.0);
    EXPECT_NEAR(dsc.slope, 0.01, 1e-15);
    double w[9], sum = 0;
    EXPECT_EQ(sectorWeights(dsc.aspect, 1, 0.0, east, w, &sum), 3);
    // Degrees become radians by the factor 0.017453, so t and v differ in
    // the sixth digit.
    const double t = std::sin(45 * 0.017453), v = std::cos(45 * 0.017453);
    EXPECT_NEAR(w[3], 1 / (1 + t + v), 1e-12);
    EXPECT_NEAR(w[2], t / (1 + t + v), 1e-12);
    EXPECT_NEAR(w[4], v / (1 + t + v), 1e-12);
    // A convex cell keeps the water in the one sector; method 2 likewise.
    sectorWeights(dsc.aspect, 3, 0.5, east, w, &sum);
    EXPECT_DOUBLE_EQ(w[3], 1.0);
    EXPECT_DOUBLE_EQ(w[2] + w[4], 0.0);
    // 337.5 degrees belongs to sector north.
    EXPECT_EQ(sectorWeights(337.5, 2, 0.0, east, w, &sum), 1);
    // Ties among NE..NW take the aspect from central differences: a plane
    // falling to the south-east at 45 degrees.
    double se[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) se[i][j] = -0.1 * (i + j);
    EXPECT_NEAR(steepestDescent(se, 10.0).aspect, 135.0, 1e-9);

    // Level differences: a pit and a flat cell give no direction; with
    // method 2 exactly one weight is 1.
    const bool inside[9] = {false, true, true, true, true, true, true, true, true};
    double pit[3][3] = {{1, 1, 1}, {1, 0, 1}, {1, 1, 1}};
    EXPECT_EQ(levelDifferenceWeights(1, pit, inside, w), 0);
    for (int k = 1; k <= 8; ++k) EXPECT_EQ(w[k], 0.0);
    double flat[3][3] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
    EXPECT_EQ(levelDifferenceWeights(2, flat, inside, w), 0);
    double ridge[3][3] = {{1, 1, 0.97}, {1, 1, 0.95}, {1, 1, 1}};
    EXPECT_EQ(levelDifferenceWeights(2, ridge, inside, w), 3);  // 0.05 beats 0.03 x 0.7071
    double total = 0;
    for (int k = 1; k <= 8; ++k) total += w[k];
    EXPECT_DOUBLE_EQ(total, 1.0);
    EXPECT_EQ(levelDifferenceWeights(1, ridge, inside, w), 3);
    EXPECT_NEAR(w[3], 0.05 / (0.05 + 0.03 * DIAGONAL_WEIGHT_FACTOR), 1e-12);
}

TEST(SurfaceRoutingKernels, VelocityIterationMeetsManningNormalDepth) {
    ResistanceParameters p;  // "other": plain Strickler, k = 10
    const double q = 0.001, W = 10, S = 0.01;
    const double hn = std::pow(q / (10 * std::sqrt(S)), 0.6);
    const DirectionFlow f = directionVelocity(p, 0.1, q * W, W, 1.0, S, 0.5, 0.9, 1.0, 1e-12, 1000);
    EXPECT_NEAR(f.h, hn, 2e-5);
    EXPECT_NEAR(f.v, 0.0630952, 1e-6);
    EXPECT_NEAR(q / hn, 0.063096, 1e-6);
    // A depth bound of 1 cm: v = 0.01^0.66667 x 10 x 0.1.
    const DirectionFlow bound = directionVelocity(p, 0.1, q * W, W, 0.01, S, 0.5, 0.9, 1.0, 1e-12, 1000);
    EXPECT_NEAR(bound.v, 0.046416, 1e-6);
    EXPECT_DOUBLE_EQ(bound.h, 0.01);
    // Nothing to carry: no velocity.
    const DirectionFlow none = directionVelocity(p, 0.1, 0.0, W, 1.0, S, 0.5, 0.9, 1.0, 1e-12, 1000);
    EXPECT_EQ(none.v, 0.0);
}

TEST(SurfaceRoutingKernels, FlowResistance) {
    struct Drag {
        double re, cd;
    };
    for (const Drag& c : std::vector<Drag>{{100, 1.41624}, {799.999, 0.99866}, {800, 1.0}, {8000, 1.2}, {10000, 1.5}})
        EXPECT_NEAR(stemDragCoefficient(c.re, 1.5), c.cd, 1e-5) << c.re;
    ResistanceParameters p;
    p.kSt = 17;
    EXPECT_EQ(computeFlowResistance(p, 0.3, 0.05, 0.5, 0.1), 17.0);  // "other"
    p.cultivation = 2;
    p.stemDiameter = 0.0009;  // too thin to count
    EXPECT_EQ(computeFlowResistance(p, 0.3, 0.05, 0.5, 0.1), 17.0);
    p.stemDiameter = 0.005;
    p.minCropDepth = 0.1;  // flow below the crops' roughness depth
    EXPECT_EQ(computeFlowResistance(p, 0.3, 0.05, 0.5, 0.1), 17.0);
    p.minCropDepth = 0.0;
    const double vegetated = computeFlowResistance(p, 0.3, 0.05, 0.5, 0.1);
    EXPECT_GT(vegetated, 0.0);
    EXPECT_LT(vegetated, 17.0);  // stems only slow the flow
}

// The two land-use laws against values worked out apart from the kernel
// (a separate script following the formulas step by step, intermediate
// values in the comments). Conserving land: k = 1 / (a1 (100 RC)^a2 Re^-a3)
// with Re = 4e6 v h and the second coefficient set from Re = 20000 on.
// Nonconserving land: the stem drag lambda added to the Strickler term;
// the cases run through every drag class, the slope cap on J, the Froude
// cap and floor and a row distance below five stem diameters.
TEST(SurfaceRoutingKernels, FlowResistanceOfCultivatedLand) {
    struct Case {
        double v, h, rc, expected;
        const char* what;
    };
    ResistanceParameters conserving;
    conserving.cultivation = 1;
    conserving.kSt = 17;  // not used by this law
    const double r1[3] = {0.5, 0.2, 0.3}, r2[3] = {2.0, 0.1, 0.5};
    for (int k = 0; k < 3; ++k) conserving.rough1[k] = r1[k], conserving.rough2[k] = r2[k];
    const std::vector<Case> laws1 = {
        {0.1, 0.01, 0.5, 11.01169039, "Re 4000, first set"},
        {0.2, 0.02, 0.5, 16.69060155, "Re 16000, first set"},
        {0.5, 0.01, 0.5, 47.81762499, "Re 20000 exactly, second set"},
        {0.5, 0.02, 0.2, 74.11344491, "Re 40000, residue cover 0.2"},
        {0.05, 0.004, 0.9, 6.040995189, "Re 800, residue cover 0.9"},
    };
    for (const Case& c : laws1)
        EXPECT_NEAR(computeFlowResistance(conserving, c.v, c.h, c.rc, 0.1), c.expected, 1e-8 * c.expected) << c.what;

    struct StemCase {
        double v, h, r, d, ay, expected;
        const char* what;
    };
    ResistanceParameters stems;
    stems.cultivation = 2;
    stems.kSt = 17;
    stems.cWr = 1.5;
    stems.cropDistX = 0.3;
    stems.maxErrorANL = 0.001;
    stems.maxStepsANL = 10;
    const std::vector<StemCase> laws2 = {
        // C_D 1.08072, J capped 0.000370125, a_NL 0.402576, Fr 0.142741, B 0.236093, lambda 0.849191
        {0.1, 0.05, 0.1, 0.005, 0.3, 11.58996154, "Re_d 500: C_D from the power law, J capped"},
        // C_D 1, J capped 0.0036, a_NL 0.372477, Fr 0.428224, B 0.567712, lambda 0.0677488
        {0.3, 0.05, 0.05, 0.005, 0.3, 16.26914069, "Re_d 1500: C_D 1"},
        // C_D 1.2, J = r 0.01, a_NL 0.980412, Fr capped 0.602198, B 0.782819, lambda 0.0512078
        {0.9, 0.05, 0.01, 0.01, 0.3, 16.43885824, "Re_d 9000: C_D 1.2, J uncapped, Froude capped"},
        // C_D 1.5, J capped 0.0096, a_NL 1.21842, Fr capped 0.542025, B 0.366442, lambda 0.250928
        {0.6, 0.05, 0.02, 0.02, 0.3, 14.68441081, "Re_d 12000: C_D of high Reynolds numbers"},
        // C_D 1.41624, J capped 1.12975e-05, a_NL 0.527022, Fr floor 0.05, B 0.0931842, lambda 8.07924
        {0.02, 0.05, 0.001, 0.005, 0.3, 4.916690205, "slow flow: Froude number at its floor"},
        // b = 5 d = 0.025 instead of a_y; lambda 0.316689
        {0.3, 0.02, 0.05, 0.005, 0.01, 14.81679123, "rows closer than five stem diameters"},
    };
    for (const StemCase& c : laws2) {
        stems.stemDiameter = c.d;
        stems.cropDistY = c.ay;
        EXPECT_NEAR(computeFlowResistance(stems, c.v, c.h, 0.5, c.r), c.expected, 1e-8 * c.expected) << c.what;
    }
}

TEST(SurfaceRoutingKernels, FaceConductanceAndNeighbourLevels) {
    EXPECT_DOUBLE_EQ(harmonicConductance(1, 3), 1.5);
    EXPECT_EQ(harmonicConductance(0, 3), 0.0);
    EXPECT_EQ(harmonicConductance(-1, 3), 0.0);
    EXPECT_DOUBLE_EQ(conductanceTerm(10, 0.01, false), 0.2);
    EXPECT_DOUBLE_EQ(conductanceTerm(10, 0.05, false), 0.5);
    EXPECT_DOUBLE_EQ(conductanceTerm(10, 0.0, true), 10.0);
    struct Case {
        bool exists, river;
        double Hn, Gn, H, h;
    };
    // Own level 10.3 on ground 10.
    const std::vector<Case> cases = {{false, false, 0, 0, 10.3, 0.3},     {true, true, 9, 8, 10, 0},
                                     {true, false, 11.2, 11, 10.5, 0.2}, {true, false, 9.5, 9.4, 10, 0},
                                     {true, false, 10.1, 9.9, 10.1, 0.2}};
    for (const auto& c : cases) {
        const SeenLevel s = seenNeighbourLevel(c.exists, c.river, 10.3, 10.0, c.Hn, c.Gn);
        EXPECT_NEAR(s.H, c.H, 1e-12);
        EXPECT_NEAR(s.h, c.h, 1e-12);
    }
}

TEST(SurfaceRoutingKernels, LinearStorageStepResponse) {
    // Linear reservoir, K = 120 min, steps of 60 min, input 1 from t = 0:
    // O(t) = 1 - exp(-t / K).
    double O = 0;
    for (int n = 1; n <= 6; ++n) {
        O = linearStorageOutflow(1.0, O, 60, 120);
        EXPECT_NEAR(O, 1 - std::exp(-n * 0.5), 1e-12);
    }
    EXPECT_DOUBLE_EQ(linearStorageOutflow(3.0, 7.0, 60, 0), 3.0);  // no storage: passes at once
}

TEST(SurfaceRoutingKernels, TracerConcentrationMixesTheCellsWater) {
    // What stays of the cell's water mixed with the inflow: (load + C (S0 -
    // out)) / (S0 - out + in), by hand.
    struct Case {
        double load, in, C, S0, out, S1, expected;
        const char* what;
    };
    const std::vector<Case> cases = {
        {0, 0, 2, 10, 4, 6, 2.0, "draining keeps the concentration"},
        {15, 5, 1, 10, 0, 15, 25.0 / 15.0, "5 mm at 3 into 10 mm at 1"},
        {4, 2, 1, 10, 5, 7, 9.0 / 7.0, "2 mm at 2 in, 5 mm out of 10 mm at 1"},
        {6, 3, 0, 0, 0, 3, 2.0, "a dry cell takes its inflow's concentration"},
        {0, 0, 2, 4, 4, 0, 0.0, "an emptied cell holds nothing"},
        // The outflow cut to what the cell held, a rounding above it, and
        // a trickle coming in: mass and storage were each a rounding off,
        // and their quotient anything (here -129 from sources of 21.18 and 3).
        {3e-15, 1e-15, 21.18, 4.0, 4.0 + 8.9e-16, 1.1e-16, 3.0, "an emptied cell keeps only its inflow"}};
    for (const auto& c : cases)
        EXPECT_NEAR(cellTracerConcentration(c.load, c.in, c.C, c.S0, c.out, c.S1), c.expected, 1e-12) << c.what;
}

TEST(SurfaceRoutingKernels, TracerStaysWithinItsSources) {
    // A mixture lies between the concentrations mixed, however little water
    // there is; without water the concentration stays what it was.
    struct Mix {
        double C, kept, load, in, expected;
        const char* what;
    };
    const std::vector<Mix> mixes = {
        {4, 6, 4, 2, 28.0 / 8.0, "2 mm at 2 into 6 mm at 4"},
        {0, 0, 2e-10, 1e-10, 2.0, "a dry cell passing on 1e-10 mm takes its inflow's concentration"},
        {5, 1e-12, 0, 0, 5.0, "a film of water keeps its concentration"},
        {5, 0, 0, 0, 5.0, "no water: unchanged"},
        {5, -1e-15, 6, 3, 2.0, "a storage a rounding below 0 counts as none"}};
    for (const auto& m : mixes)
        EXPECT_NEAR(mixedTracerConcentration(m.C, m.kept, m.load, m.in), m.expected, 1e-12) << m.what;
    // Mass over storage, each right to a residual, bounded by the sources.
    struct Bounded {
        double mass, S1, lo, hi, expected;
        const char* what;
    };
    const double nan = std::nan("");
    const std::vector<Bounded> bounded = {
        {21.0, 1.0, 20.0, 22.0, 21.0, "inside the sources: mass over storage"},
        {2.1e-8, 1e-10, 0.0, 21.18, 21.18, "1e-10 mm left over a residual: not 10 times the source"},
        {-3e-12, 1e-10, 1.0, 21.18, 1.0, "a mass a residual below 0"},
        {nan, 1.0, 1.0, 2.0, 1.0, "a mass that is not a number"},
        {5.0, 0.0, 1.0, 2.0, 0.0, "no water: nothing held"}};
    for (const auto& b : bounded) {
        const double C = boundedTracerConcentration(b.mass, b.S1, b.lo, b.hi);
        EXPECT_TRUE(std::isfinite(C)) << b.what;
        EXPECT_NEAR(C, b.expected, 1e-12) << b.what;
    }
}
