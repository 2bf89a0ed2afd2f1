// Exchange kernels of the soil column on hand-worked cases: macropores,
// root shares under dry and wet stress with soil evaporation, recharge when
// the table moves, and the exchange with a river in both directions.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "soil/SoilExchanges.h"
#include "soil_test_column.h"

using namespace soilexchange;

TEST(SoilExchanges, Macropores) {
    // Five layers of 0.1 m at 0.3; step 100 s (a = 1e5 mm per m/s).
    struct {
        const char* what;
        double input, capacity, reduction, theta, expectedMm, expectedInput;
    } cases[] = {
        {"at the threshold: nothing", 1e-6, 1e-5, 1.0, 0.3, 0.0, 1e-6},
        {"no capacity: nothing", 5e-6, 0.0, 1.0, 0.3, 0.0, 5e-6},
        {"the excess over the threshold into the deepest layer", 4e-6, 1e-5, 1.0, 0.3, 0.3, 1e-6},
        {"at most the capacity", 2e-5, 1e-5, 1.0, 0.3, 1.0, 1e-5},
        {"nearly full layers are filled to saturation", 2e-5, 1e-5, 1.0, 0.3995, 0.1, 2e-5 - 1e-6},
        {"capacity falling with depth: the rest goes higher", 2e-5, 1e-5, 0.5, 0.3, 1.0, 1e-5},
    };
    for (const auto& c : cases) {
        SoilColumn col(5, 0);
        fillColumn(col, 0.1, c.theta);
        MacroporeSoil soil{1e-6, c.capacity, 0.25, c.reduction};
        double input = c.input;
        const double before = std::accumulate(col.theta + 1, col.theta + 6, 0.0) * 0.1 * 1000;
        const double mm = fillMacropores(input, soil, 5, col.thickness, col.macroporeCapacity, col.thetaSat, col.theta,
                                         1e5, col.macroporeInflow);
        const double after = std::accumulate(col.theta + 1, col.theta + 6, 0.0) * 0.1 * 1000;
        EXPECT_NEAR(mm, c.expectedMm, 1e-12) << c.what;
        EXPECT_NEAR(input, c.expectedInput, 1e-18) << c.what;
        EXPECT_NEAR(after - before, mm, 1e-9) << c.what;  // what is taken is stored
        for (int k = 3; k <= 5; ++k) EXPECT_EQ(col.theta[k], c.theta) << "below the macropore depth";
        for (int k = 1; k <= 2; ++k) EXPECT_LE(col.theta[k], 0.4 + 1e-15);
    }
    // With the capacity falling by half per metre, layer 2 (centre 0.15 m)
    // takes its own capacity and layer 1 the rest.
    SoilColumn col(5, 0);
    fillColumn(col, 0.1, 0.3);
    double input = 2e-5;
    fillMacropores(input, MacroporeSoil{1e-6, 1e-5, 0.25, 0.5}, 5, col.thickness, col.macroporeCapacity, col.thetaSat,
                   col.theta, 1e5, col.macroporeInflow);
    EXPECT_NEAR(col.macroporeInflow[2], 1e-5 * std::pow(0.5, 0.15), 1e-18);
    EXPECT_NEAR(col.macroporeInflow[1], 1e-5 - 1e-5 * std::pow(0.5, 0.15), 1e-18);
}

TEST(SoilExchanges, RootSharesStressAndEvaporation) {
    LinearHydraulics hyd;  // content at 3 m suction: 0.1
    RootParameters p;
    p.hReduDry = 3.0;
    p.tReduWet = 0.95;
    p.limitReduWet = 0.0;
    p.coverage = 0.8;
    p.potential = 1e-7;
    p.evapMaxDepth = 0.1;
    const double t = 100.0;

    // Unstressed: shares sum to one, transpiration to coverage * potential;
    // a root depth shallower than layer 1 is raised to its thickness.
    {
        SoilColumn c(5, 0);
        fillColumn(c, 0.2, 0.3);
        double uptake[6] = {0};
        double depth = 0.1;
        const int n = distributeTranspiration(c, hyd, p, depth, uptake, 5, t);
        EXPECT_EQ(depth, 0.2);
        EXPECT_GE(n, 1);
        depth = 0.5;
        std::fill(uptake, uptake + 6, 0.0);
        EXPECT_EQ(distributeTranspiration(c, hyd, p, depth, uptake, 5, t), 3);
        EXPECT_NEAR(c.rootShare[1] + c.rootShare[2] + c.rootShare[3], 1.0, 1e-12);
        EXPECT_GT(c.rootShare[1], c.rootShare[2]);  // denser near the surface
        EXPECT_NEAR(uptake[1] + uptake[2] + uptake[3], 0.8e-7, 1e-20);
        EXPECT_EQ(uptake[0], 0.0);  // no loss, no soil-evaporation demand
    }
    struct {
        const char* what;
        double theta1;
        int groundwaterLayer;
        double f1;  // stress factor of layer 1
    } cases[] = {
        {"dry layer 1 passes its share down", 0.05, 5, 0.0},
        {"dry layer 1 above the table loses its share", 0.05, 2, 0.0},
        {"half-dry layer 1", 0.075, 5, 0.5},
        {"saturated layer 1 (wet stress to 0)", 0.4, 5, 0.0},
    };
    for (const auto& cs : cases) {
        SoilColumn c(5, 0), free(5, 0);
        fillColumn(c, 0.2, 0.3);
        fillColumn(free, 0.2, 0.3);
        c.theta[1] = cs.theta1;
        double uptake[6] = {0}, freeUptake[6] = {0};
        double depth = 0.5, freeDepth = 0.5;
        distributeTranspiration(free, hyd, p, freeDepth, freeUptake, 5, t);
        distributeTranspiration(c, hyd, p, depth, uptake, cs.groundwaterLayer, t);
        const double s1 = free.rootShare[1], s2 = free.rootShare[2];
        const double shed = (1 - cs.f1) * s1;
        const double moved = cs.groundwaterLayer > 2 ? std::min(shed, 2 * s2) : 0.0;
        EXPECT_NEAR(c.rootShare[1], cs.f1 * s1, 1e-12) << cs.what;
        EXPECT_NEAR(c.rootShare[2], s2 + moved, 1e-12) << cs.what;
        EXPECT_NEAR(c.transpirationOut[1], 0.8e-7 * cs.f1 * s1, 1e-20) << cs.what;
        // The lost share becomes evaporation demand of layer 1 (the only
        // layer above 0.1 m): (1 - ((0.4 - theta) / 0.4)^2) of it.
        const double demand = (shed - moved) * 0.8e-7;
        const double dry = (0.4 - cs.theta1) / 0.4;
        EXPECT_NEAR(c.evaporationOut[1], (1 - dry * dry) * demand, 1e-20) << cs.what;
        EXPECT_NEAR(uptake[0], c.evaporationOut[1], 1e-22) << cs.what;
    }
}

TEST(SoilExchanges, RechargeWhenTheTableMoves) {
    // Five layers of 0.2 m; step 100 s (a = 1e5).
    SoilColumn c(5, 0);
    fillColumn(c, 0.2, 0.4);
    const double W[6] = {0};
    struct {
        const char* what;
        RechargeInput in;
        double theta2, theta3, theta0of3, expected;
    } cases[] = {
        {"falling within layer 3", {-0.5, -0.45, 3, 3, 0, false, 0, 0, false}, 0.4, 0.35, 0.4,
         (0.4 - (0.35 * 0.2 - 0.1 * 0.4) / 0.1) * -0.05 * 1000},
        {"falling into layer 3", {-0.5, -0.3, 2, 3, 0, false, 0, 0, false}, 0.38, 0.39, 0.4,
         0.02 * -0.1 * 1000 - 0.01 * 0.2 * 1000},
        {"rising into layer 2", {-0.3, -0.5, 3, 2, 0, false, 0, 0, false}, 0.38, 0.4, 0.39,
         0.01 * 0.2 * 1000 + 0.02 * 0.1 * 1000},
        {"baseflow and river outflow add", {-0.5, -0.5, 3, 3, 1e-6, true, 0, 2e-6, false}, 0.4, 0.4, 0.4, 0.3},
        {"river outflow without the groundwater model does not", {-0.5, -0.5, 3, 3, 1e-6, false, 0, 2e-6, false},
         0.4, 0.4, 0.4, 0.1},
        {"external table: the flux above the level layer", {-0.5, -0.5, 3, 3, 5, false, 0, 0, true}, 0.4, 0.4, 0.4,
         0.1},
        // The first step after a derived start: the table's move is the
        // start state settling, only the flows are recharge.
        {"settling start: rising table books only the flows", {-0.3, -0.5, 3, 2, 1e-6, true, 0, 2e-6, false, true},
         0.38, 0.4, 0.39, 0.3},
        {"settling start: falling table books only the flows", {-0.5, -0.3, 2, 3, 0, false, 0, 0, false, true}, 0.38,
         0.39, 0.4, 0.0},
    };
    for (const auto& cs : cases) {
        fillColumn(c, 0.2, 0.4);
        c.theta[2] = cs.theta2;
        c.theta[3] = cs.theta3;
        c.thetaStart[3] = cs.theta0of3;
        c.flux[2] = -1e-6;
        EXPECT_NEAR(computeRecharge(c, cs.in, W, 100.0), cs.expected, 1e-9) << cs.what;
    }
}

TEST(SoilExchanges, RiverExchange) {
    LinearHydraulics hyd;  // content at 3.45 m suction: 0.055
    SoilColumn c(5, 0);
    auto river = [] {
        RiverCell r;
        r.interaction = 2;
        r.depth = 0.5;  // bed in layer 3
        r.width = 2.0;
        r.cellsize = 100.0;
        r.link = 1;
        return r;
    };

    // No interaction: the layers keep what they hold.
    fillColumn(c, 0.2, 0.4);
    c.riverIn[1] = 7.0;
    RiverCell r = river();
    r.interaction = 0;
    exchangeWithRiver(c, hyd, r, 2, 100.0);
    EXPECT_EQ(c.riverIn[1], 7.0);

    // Table 0.3 m deep above the bed: exfiltration from layers 2 and 3,
    // drainable content 0.4 - 0.055 per metre of saturated soil.
    struct {
        double colmation, expectedTotal;
    } out[] = {{1e-6, 0.2 * 1e-6 * 2 / 100}, {1.0, 2 * 0.1 * 0.345 / 100}};
    for (const auto& o : out) {
        fillColumn(c, 0.2, 0.4);
        r = river();
        r.distance = -0.3;
        r.colmation = o.colmation;
        const RiverExchange e = exchangeWithRiver(c, hyd, r, 2, 100.0);
        EXPECT_NEAR(e.exfiltration, o.expectedTotal, 1e-18);
        EXPECT_NEAR(c.riverOut[2] + c.riverOut[3], o.expectedTotal, 1e-18);
        EXPECT_EQ(e.reinfiltration, 0.0);
    }

    // Table exactly at the bed and no water in the river: nothing moves.
    fillColumn(c, 0.2, 0.3);
    r = river();
    r.distance = -0.5;
    r.colmation = 1e-6;
    RiverExchange e = exchangeWithRiver(c, hyd, r, 5, 100.0);
    EXPECT_EQ(e.exfiltration, 0.0);
    EXPECT_EQ(e.reinfiltration, 0.0);

    // Table 1 m deep, 1 m of water in the river (2 m3/s at 1 m/s, 2 m wide):
    // head difference 1.5 m against the head of the bed layer.
    struct {
        const char* what;
        double theta, taken;
        int subSteps;
        double expected;
    } in[] = {
        {"re-infiltration into the bed layer", 0.3, 0.0, 1, 1.5 * 1e-6 * 2 * 100 / 1e4},
        {"limited by the link's water of the sub-step", 0.3, 0.99999, 2, (1.0 - 0.99999) / 1e4},
        {"no room in the soil", 0.4, 0.0, 1, 0.0},
    };
    for (const auto& cs : in) {
        fillColumn(c, 0.2, cs.theta);
        c.heads[3] = -1.0;
        r = river();
        r.distance = -1.0;
        r.colmation = 1e-6;
        r.discharge = 2.0;
        r.velocity = 1.0;
        r.subSteps = cs.subSteps;
        r.taken = cs.taken;
        e = exchangeWithRiver(c, hyd, r, 5, 100.0);
        EXPECT_NEAR(e.reinfiltration, cs.expected, 1e-15) << cs.what;
        double placed = 0;
        for (int k = 1; k <= 5; ++k) placed += c.riverIn[k];
        EXPECT_NEAR(placed, cs.expected, 1e-15) << cs.what;
    }

    // A lake cell under the lake rules: the lake holds the water, neither
    // re-infiltration nor exfiltration, and the layers' old values go.
    for (double distance : {-1.0, -0.3}) {
        fillColumn(c, 0.2, 0.3);
        c.riverIn[4] = c.riverOut[2] = 7.0;
        r = river();
        r.distance = distance;
        r.colmation = 1e-6;
        r.discharge = 2.0;
        r.velocity = 1.0;
        r.lakeCell = true;
        e = exchangeWithRiver(c, hyd, r, 5, 100.0);
        EXPECT_EQ(e.reinfiltration, 0.0) << distance;
        EXPECT_EQ(e.exfiltration, 0.0) << distance;
        EXPECT_EQ(c.riverIn[4], 0.0) << distance;
        EXPECT_EQ(c.riverOut[2], 0.0) << distance;
    }
}
