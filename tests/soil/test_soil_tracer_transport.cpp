// Tracer transport through one soil column: the covered and uncovered
// shares of the outflows on hand values, the transport depth, the balance of
// a conservative tracer in both forms over several steps (with and without
// the groundwater model's first layer), the mixing of the groundwater zone
// and radioactive decay against exp(-ln2 t / T_half) for any step count.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "soil/SoilTracerTransport.h"

using namespace tracertransport;

namespace {

// One column of L layers with every array owned by the fixture.
struct Column {
    int L;
    std::vector<double> q, theta0, theta, thetaHigh, dz, z, W, X, lat, rivIn, rivOut;
    std::vector<double> S, R, latEff, XEff, rivOutEff, qEff;
    ColumnFlows flows;
    OutflowShares shares;
    explicit Column(int layers, double thickness = 0.2, double content = 0.3)
        : L(layers), q(L + 1, 0.0), theta0(L + 1, content), theta(L + 1, content), thetaHigh(L + 1, 0.45),
          dz(L + 1, thickness), z(L + 1, 0.0), W(L + 1, 0.0), X(L + 1, 0.0), lat(L + 1, 0.0), rivIn(L + 1, 0.0),
          rivOut(L + 1, 0.0), S(L + 1, 0.0), R(L + 1, 0.0), latEff(L + 1, 0.0), XEff(L + 1, 0.0),
          rivOutEff(L + 1, 0.0), qEff(L + 1, 0.0) {
        theta0[0] = theta[0] = 0.0;
        dz[0] = 0.0;
        z[0] = 100.0;
        for (int k = 1; k <= L; ++k) z[k] = z[k - 1] - dz[k];
        flows.L = L;
        flows.g = L;
        flows.t = 600.0;
    }
    ColumnFlows& bind() {
        flows.q = q.data();
        flows.theta0 = theta0.data();
        flows.theta = theta.data();
        flows.thetaHigh = thetaHigh.data();
        flows.dz = dz.data();
        flows.z = z.data();
        flows.W = W.data();
        flows.X = X.data();
        flows.lat = lat.data();
        flows.rivIn = rivIn.data();
        flows.rivOut = rivOut.data();
        double F = 0.0, B = 0.0, G = 0.0;
        for (int k = 1; k <= L; ++k) {
            F += lat[k];
            B += X[k];
            G += rivOut[k];
        }
        flows.F = F;
        flows.baseflow = B;
        flows.G = G;
        shares = OutflowShares{S.data(), R.data(), latEff.data(), XEff.data(), rivOutEff.data(), qEff.data()};
        return flows;
    }
    int step(const TracerProperties& p, std::vector<double>& C, double cRiv, double& cGw, TracerOutflow& out) {
        bind();
        std::vector<double> C0(L + 1);
        const int n = computeOutflowShares(flows, shares);
        transportTracer(flows, shares, n, p, C.data(), C0.data(), cRiv, cGw, out);
        return n;
    }
};

}  // namespace

TEST(SoilTracerTransport, OutflowSharesAndDepth) {
    // Layer 2 of 0.2 m; step 600 s: S = theta0 * 0.2 / 600.
    struct {
        const char* what;
        double theta0, lat, X, q, rivOut, expectedR;
    } cases[] = {
        {"water covers the outflows", 0.3, 1e-5, 0.0, 0.0, 0.0, 1.0},
        {"no outflow", 0.3, 0.0, 0.0, 0.0, 0.0, 1.0},
        {"outflows beyond the water: R = S / Out", 0.03, 1e-5, 0.0, 0.0, 0.0, 0.01 / 1e-5 / 1000.0},
        {"downward flux and baseflow count, upward flux does not",
         0.03, 0.0, 4e-6, -6e-6, 0.0, (0.03 * 0.2 / 600.0) / 1e-5},
        {"river outflow counts", 0.03, 0.0, 0.0, 0.0, 2e-5, (0.03 * 0.2 / 600.0) / 2e-5},
        {"dry layer: R = 1", 0.0, 1e-5, 0.0, 0.0, 0.0, 1.0},
    };
    for (const auto& c : cases) {
        Column col(3);
        col.theta0[2] = c.theta0;
        col.lat[2] = c.lat;
        col.X[2] = c.X;
        col.q[2] = c.q;
        col.rivOut[2] = c.rivOut;
        col.flows.g = 2;
        col.bind();
        const int n = computeOutflowShares(col.flows, col.shares);
        EXPECT_EQ(n, 3) << c.what;
        EXPECT_NEAR(col.R[2], c.expectedR, 1e-12) << c.what;
        EXPECT_NEAR(col.latEff[2], c.expectedR * c.lat, 1e-18) << c.what;
        EXPECT_NEAR(col.qEff[2], c.expectedR * c.q, 1e-18) << c.what;
        EXPECT_NEAR(col.rivOutEff[2], c.expectedR * c.rivOut, 1e-18) << c.what;
    }

    // Rising water (W) and river exchange per layer 1..6.
    struct {
        const char* what;
        int g;
        const char* wLayers;
        const char* riverLayers;
        int expected;
    } depths[] = {
        {"one below the groundwater layer", 2, "", "", 3},
        {"never below the bottom", 6, "", "", 6},
        {"down through rising water", 2, "4", "", 4},
        {"down through river layers", 1, "", "345", 5},
        {"a river layer further down is not reached", 1, "", "5", 2},
        {"river layers below rising water", 2, "4", "5", 5},
        {"rising water below river layers is not followed", 2, "5", "4", 4},
    };
    for (const auto& d : depths) {
        Column col(6);
        col.flows.g = d.g;
        for (const char* p = d.wLayers; *p; ++p) col.W[*p - '0'] = 1e-7;
        for (const char* p = d.riverLayers; *p; ++p) col.rivOut[*p - '0'] = 1e-7;
        EXPECT_EQ(transportDepth(col.bind()), d.expected) << d.what;
    }
}

TEST(SoilTracerTransport, CoveredAndUncoveredTransfers) {
    // Two layers; layer 1 at concentration 2, layer 2 at 5, lateral outflow
    // from layer 2. Covered: the outflow carries layer 2's own
    // concentration; uncovered: the part beyond the stored water carries
    // layer 1's new concentration.
    const double f = 600.0 * 1000.0;
    for (const bool coveredCase : {true, false}) {
        Column col(2);
        col.flows.g = 2;
        col.theta0[2] = coveredCase ? 0.3 : 0.003;
        col.theta[2] = coveredCase ? 0.3 : 0.002;
        col.lat[2] = 2e-6;
        std::vector<double> C = {0.0, 2.0, 5.0};
        double cGw = 0.0;
        TracerOutflow out;
        col.step(TracerProperties{true, false, 0.0, 1.0}, C, 0.0, cGw, out);
        const double S = col.theta0[2] * 0.2 / 600.0;
        const double R = coveredCase ? 1.0 : S / 2e-6;
        const double K = f * (R * 2e-6 * 5.0 + (1.0 - R) * 2e-6 * 2.0);
        EXPECT_NEAR(out.interflow, K / f / 2e-6, 1e-12) << coveredCase;
        const double expected = (5.0 * 0.2 * col.theta0[2] * 1000.0 - K) / (0.2 * 1000.0 * col.theta[2]);
        EXPECT_NEAR(C[2], expected, 1e-9) << coveredCase;
        EXPECT_DOUBLE_EQ(C[1], 2.0);
    }
}

TEST(SoilTracerTransport, EdgeCases) {
    TracerOutflow out;
    double cGw = 0.0;
    {  // A dried-out layer of an evaporating tracer holds no concentration.
        Column col(3);
        col.flows.g = 3;
        col.theta[1] = 0.0;
        col.lat[1] = 1e-6;
        std::vector<double> C = {0.0, 4.0, 4.0, 4.0};
        col.step(TracerProperties{true, false, 0.0, 1.0}, C, 0.0, cGw, out);
        EXPECT_EQ(C[1], 0.0);
    }
    {  // No baseflow: no baseflow concentration.
        Column col(3);
        col.lat[2] = 1e-6;
        std::vector<double> C = {0.0, 4.0, 4.0, 4.0};
        col.step(TracerProperties{true, false, 0.0, 1.0}, C, 0.0, cGw, out);
        EXPECT_EQ(out.baseflow, 0.0);
        EXPECT_GT(out.interflow, 0.0);
    }
    {  // A layer without water gives no share of an amount to any flow.
        Column col(3);
        col.flows.g = 3;
        col.theta0[2] = 0.0;
        col.lat[2] = 1e-6;
        std::vector<double> C = {0.0, 10.0, 7.0, 3.0};
        col.step(TracerProperties{false, false, 0.0, 1.0}, C, 0.0, cGw, out);
        EXPECT_EQ(out.interflow, 0.0);
        EXPECT_DOUBLE_EQ(C[2], 7.0);
    }
    {  // The groundwater zone ends at one concentration (evaporating) or with
       // amounts in proportion to the water (amounts).
        for (const bool evaporating : {true, false}) {
            Column col(5);
            col.flows.g = 3;
            col.theta = {0.0, 0.3, 0.3, 0.2, 0.4, 0.35};
            col.theta0 = col.theta;
            std::vector<double> C = {0.0, 1.0, 1.0, 2.0, 6.0, 9.0};
            col.step(TracerProperties{evaporating, false, 0.0, 1.0}, C, 0.0, cGw, out);
            for (int k = 4; k <= 5; ++k) {
                const double a = evaporating ? C[k] : C[k] / (col.theta[k] * col.dz[k] * 1000.0);
                const double b = evaporating ? C[3] : C[3] / (col.theta[3] * col.dz[3] * 1000.0);
                EXPECT_NEAR(a, b, 1e-12) << evaporating << " layer " << k;
            }
        }
    }
}

namespace {

// The tracer held by the column, the surface element and the part of the
// groundwater model's first layer below the column, in mm * concentration.
double heldAmount(const Column& col, bool evaporating, const std::vector<double>& C, double cGw) {
    double sum = evaporating ? 0.0 : C[0];
    for (int k = 1; k <= col.L; ++k)
        sum += evaporating ? C[k] * col.theta[k] * col.dz[k] * 1000.0 : C[k];
    if (col.flows.groundwaterModel) {
        const double d = col.flows.aquiferThickness - (col.z[0] - col.z[col.L]);
        const double high = evaporating ? col.thetaHigh[col.L] : col.thetaHigh[col.flows.g];
        sum += high * cGw * d * 1000.0;
    }
    return sum;
}

}  // namespace

TEST(SoilTracerTransport, ConservativeTracerBalanceCloses) {
    // Several steps of changing flows through a 5-layer column; the
    // tracer held at the end plus what left must equal what was held plus
    // what came in, every step, in both forms and with or without the
    // groundwater model. Water contents follow a consistent balance so the
    // evaporating form can be checked on the same amounts.
    struct Scenario {
        const char* what;
        double q0;      // surface flux (negative: infiltration)
        double qMid;    // flux through the lower boundaries of layers 1..3
        double lat2;    // lateral outflow of layer 2
        double X4, W5;  // baseflow from layer 4, water rising into layer 5
        double rivIn4, rivOut3;
        double theta2;  // start content of layer 2 (small: uncovered outflows)
    } scenarios[] = {
        {"infiltration down the column with interflow", -3e-6, -2e-6, 5e-7, 0, 0, 0, 0, 0.3},
        {"upward flux to the surface", 2e-6, 1e-6, 0, 0, 0, 0, 0, 0.3},
        {"outflows beyond the stored water", -1e-6, -1e-6, 1e-6, 0, 0, 0, 0, 0.004},
        {"baseflow and river exchange", -1e-6, -1e-6, 0, 1e-6, 0, 2e-6, 1e-6, 0.3},
        {"water rising from below", -1e-6, 0, 0, 0, 5e-7, 0, 0, 0.3},
    };
    for (const bool evaporating : {true, false})
        for (const bool groundwater : {false, true})
            for (const auto& sc : scenarios) {
                Column col(5);
                col.flows.g = 4;
                col.flows.groundwaterModel = groundwater;
                col.flows.aquiferThickness = 3.0;
                col.theta[2] = sc.theta2;
                const TracerProperties p{evaporating, false, 0.0, 1.0};
                std::vector<double> C(6);
                for (int k = 1; k <= 5; ++k)
                    C[k] = evaporating ? 1.0 + k : (1.0 + k) * col.theta[k] * col.dz[k] * 1000.0;
                double cGw = 0.5;
                for (int step = 1; step <= 4; ++step) {
                    // New surface input each step: concentration 3 on the
                    // infiltrating water, or an amount of 3 * mm offered.
                    const double offered = std::max(-sc.q0, 0.0);
                    col.flows.E = 1e-7;
                    C[0] = evaporating ? 3.0 : 3.0 * (offered + col.flows.E) * col.flows.t * 1000.0;
                    // Layer 2 starts every step with its own content (little
                    // water: its outflows are then not covered).
                    col.theta[2] = sc.theta2;
                    const double before = heldAmount(col, evaporating, C, cGw);
                    const double cGwBefore = cGw;
                    col.theta0 = col.theta;
                    col.q[0] = sc.q0;
                    for (int k = 1; k <= 3; ++k) col.q[k] = sc.qMid;
                    col.lat[2] = sc.lat2;
                    col.X[4] = sc.X4;
                    col.W[5] = sc.W5;
                    col.rivIn[4] = sc.rivIn4;
                    col.rivOut[3] = groundwater ? sc.rivOut3 : 0.0;
                    // Contents after the step from the water balance (m).
                    const double t = col.flows.t;
                    for (int k = 1; k <= 5; ++k) {
                        const double in = col.q[k] - col.q[k - 1];  // upward positive: in from below minus out on top
                        const double change = (in - col.lat[k] - col.X[k] - col.rivOut[k] + col.rivIn[k] + col.W[k]) * t;
                        col.theta[k] = std::max(col.theta0[k] + change / col.dz[k], 0.0);
                    }
                    const double surfaceBefore = C[0], topBefore = C[1];
                    TracerOutflow out;
                    col.step(p, C, 2.0, cGw, out);
                    const double f = 1000.0 * t;
                    double inflow = 2.0 * sc.rivIn4 * f;
                    double outflow;
                    if (evaporating) {
                        // Infiltrating water brings the surface concentration;
                        // water leaving upwards takes the top layer's.
                        inflow += col.q[0] < 0.0 ? -col.q[0] * surfaceBefore * f : -col.q[0] * topBefore * f;
                        // Without baseflow the baseflow concentration is 0; what
                        // rose from the groundwater model then still came in.
                        const double baseflowOut = col.flows.baseflow > 0.0
                                                       ? out.baseflow * col.flows.baseflow * f
                                                       : (groundwater ? -cGwBefore * sc.W5 * f : 0.0);
                        outflow = out.interflow * col.flows.F * f + baseflowOut + out.exfiltration * col.flows.G * f;
                    } else {
                        outflow = out.interflow + out.baseflow + out.exfiltration;
                    }
                    const double after = heldAmount(col, evaporating, C, cGw);
                    EXPECT_NEAR(after + outflow, before + inflow, 1e-9 * std::max(1.0, before))
                        << sc.what << (evaporating ? " (concentrations)" : " (amounts)")
                        << (groundwater ? " with groundwater" : "") << ", step " << step;
                }
            }
}

TEST(SoilTracerTransport, DecayFollowsHalfLifeWhateverTheStepCount) {
    // Half-life 0.5 days; the column is still, so only decay changes it.
    // After one half-life half is left, after two a quarter, for any split
    // of the time into water steps; the surface element is left alone (it
    // decays where the surface input is split).
    const double halfLife = 0.5;
    const double halfLifeSeconds = halfLife * 86400.0;
    for (const int steps : {1, 3, 24, 180}) {
        for (const bool evaporating : {true, false}) {
            Column col(4);
            col.flows.t = halfLifeSeconds / steps;
            const TracerProperties p{evaporating, true, 0.0, decayFactorPerWaterStep(col.flows.t, halfLife)};
            std::vector<double> C = {7.0, 8.0, 8.0, 8.0, 8.0};
            double cGw = 0.0;
            TracerOutflow out;
            for (int half = 1; half <= 2; ++half) {
                for (int s = 0; s < steps; ++s) col.step(p, C, 0.0, cGw, out);
                // The kept literal decay constant lies 1.5e-10 (relative)
                // below ln 2 / 1440, hence the tolerance.
                const double expected = 8.0 * std::exp(-std::log(2.0) * half);
                for (int k = 1; k <= 4; ++k)
                    EXPECT_NEAR(C[k], expected, 1e-9 * expected) << steps << " steps, half-life " << half << ", layer " << k;
            }
            EXPECT_EQ(C[0], 7.0);
        }
    }
    EXPECT_EQ(decayFactorPerWaterStep(3600.0, -9999.0), 1.0);
}

namespace {

// Keeps what the transport tells about each layer.
struct Recorder final : TransferObserver {
    std::vector<int> layers;
    std::vector<std::vector<double>> transfers;
    void layer(int k, const double (&t)[5]) override {
        layers.push_back(k);
        transfers.emplace_back(t, t + 5);
    }
};

}  // namespace

TEST(SoilTracerTransport, EachLayersTransfersAreToldOnceInOrder) {
    // Infiltration down a 5-layer column with interflow from layer 2 and
    // the table in layer 3: layers 1..4 are transported, each told once
    // with P(k) = O(k - 1), and the deepest layer's transfers are kept.
    for (const bool evaporating : {true, false}) {
        Column col(5);
        col.flows.g = 3;
        col.q = {-3e-6, -2e-6, -2e-6, -1e-6, 0.0, 0.0};
        col.lat[2] = 5e-7;
        col.flows.E = 1e-7;
        std::vector<double> C = {3.0, 1.0, 2.0, 3.0, 4.0, 5.0};
        if (!evaporating)
            for (int k = 0; k <= 5; ++k) C[k] *= 100.0;
        col.bind();
        std::vector<double> C0(6);
        const int n = computeOutflowShares(col.flows, col.shares);
        ASSERT_EQ(n, 4);
        Recorder seen;
        TracerOutflow out;
        double cGw = 0.0;
        const TracerProperties p{evaporating, false, 0.0, 1.0};
        transportTracer(col.flows, col.shares, n, p, C.data(), C0.data(), 0.0, cGw, out, &seen);
        const char* form = evaporating ? "concentrations" : "amounts";
        ASSERT_EQ(seen.layers, (std::vector<int>{1, 2, 3, 4})) << form;
        for (int i = 1; i < 4; ++i)
            EXPECT_EQ(seen.transfers[i][0], seen.transfers[i - 1][1]) << form << " layer " << i + 1;
        EXPECT_NE(seen.transfers[0][0], 0.0) << form << ": the infiltration brings tracer into layer 1";
        EXPECT_NE(seen.transfers[1][2], 0.0) << form << ": interflow of layer 2";
        EXPECT_EQ(seen.transfers[3], std::vector<double>(out.last, out.last + 5)) << form;
    }
}
