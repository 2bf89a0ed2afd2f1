// Tracers in the surface routing, with the soil model's part played by the
// test (it hands back the pond with its concentration and adds rain of a
// given concentration): the tracer mass on a tilted plane is kept by every
// flow-path method, a concentration step on an upper cell reaches the river
// cell with its water, the total runoff carries the flow-weighted
// concentration of direct runoff and interflow, and a radioactive tracer
// decays with the module's own factor.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "routing/surfrout.h"
#include "routing/surfrout_fixture.h"

namespace {

class SurfaceTracerTest : public ::testing::Test {
protected:
    std::ostringstream console;
    DiagStream diag{"diag.xml", 4, console};
};

// One row of ten 10 m cells at slope 0.01 draining east into a river cell.
SurfaceCase plane(int method) {
    SurfaceCase sc;
    sc.nrows = 1;
    sc.ncols = 11;
    sc.method = method;
    sc.dem = [](int, int c) { return c <= 10 ? 0.1 * (11 - c) : 0.0; };
    sc.river = [](int, int c) { return c == 11; };
    sc.tracers = 1;
    return sc;
}

}  // namespace

// Mass on the cells + mass delivered to the river = mass before + mass of
// the rain, after every coupling sub-step, for methods 1-6 and a tracer
// that evaporates (the soil hands on concentrations) or not (amounts); most
// of the mass leaves within the run, so the check is not one of zeros. The
// soil hands the water on the ground back without its tracer: once the
// module lost that tracer (the one that does not evaporate arrived as a
// fraction), or gave the water the cell's rain concentration.
TEST_F(SurfaceTracerTest, TracerMassIsKeptOnTheTiltedPlane) {
    for (int kind = 0; kind <= 1; ++kind)
    for (int method = 1; method <= 6; ++method) {
        SurfaceCase sc = plane(method);
        sc.evaporating = kind;
        if (method == 6) sc.minStep = "60";
        SurfaceFixture f(diag, sc);
        int hourNow = 0;
        // Clean rain first, then rain whose concentration grows downslope.
        f.rainConcentration = [&](int, int, int c) { return hourNow == 0 ? 0.0 : 1.0 + 0.1 * c; };
        surfaceroutingclass& m = f.start();
        double** direct = f.grid("directflow");
        double** pond = f.grid("SurfStorSiltingUp");
        double** outC = f.grid("_CONC_QD_1_");
        const double rainPerMinute = 50.0 / 60.0;
        double before = 0.0, totalIn = 0.0, totalOut = 0.0;
        int worst = 0;
        auto check = [&](int) {
            double cells = 0.0;
            for (int c = 1; c <= 10; ++c) cells += m.siltingUpConc[1][1][c] * pond[1][c];
            const double out = outC[1][11] * direct[1][11];
            double rain = 0.0;
            for (int c = 1; c <= 10; ++c)
                rain += (hourNow < 2 ? rainPerMinute : 0.0) * f.rainConcentration(1, 1, c);
            const double scale = std::max(1.0, before + rain);
            if (std::fabs(cells + out - (before + rain)) > 1e-10 * scale && worst++ < 3)
                ADD_FAILURE() << "method " << method << ", evaporating " << kind << ", hour " << hourNow
                              << ": cells " << cells << " + out " << out << " != " << before << " + " << rain;
            totalIn += rain;
            totalOut += out;
            before = cells;
        };
        for (hourNow = 0; hourNow < 4; ++hourNow)
            f.step(m, 1, hourNow, [&](int, int c) { return hourNow < 2 && c <= 10 ? rainPerMinute : 0.0; }, check);
        EXPECT_GT(totalOut, 0.8 * totalIn) << "method " << method << ", evaporating " << kind;
        m.finishRun(false);
    }
}

// Rain on the top cell of the plane only, the cells below it dry: the
// level scheme moves the water down over them within a step, each passing
// on more than it held at the step's start. The tracer must go with that
// water: every cell's concentration stays within the rain's (1, then 3),
// and the mass on the cells and delivered to the river is the rain's.
// (Moved at the concentration before, a dry cell passed water on without
// tracer and kept what came in over a film of 1e-10 mm: concentrations
// of 1e+200 and NaN, the mass then missing from the sums.) A heavy and a
// light rain, a tracer that evaporates and one that does not.
TEST_F(SurfaceTracerTest, LevelSchemeCarriesTheTracerOverDryCells) {
    for (const double rainPerMinute : {50.0 / 60.0, 0.5 / 60.0})
        for (int kind = 0; kind <= 1; ++kind) {
            SurfaceCase sc = plane(6);
            sc.evaporating = kind;
            sc.minStep = "60";
            SurfaceFixture f(diag, sc);
            int hourNow = 0;
            f.rainConcentration = [&](int, int, int) { return hourNow == 0 ? 1.0 : 3.0; };
            surfaceroutingclass& m = f.start();
            double** direct = f.grid("directflow");
            double** pond = f.grid("SurfStorSiltingUp");
            double** outC = f.grid("_CONC_QD_1_");
            double before = 0.0, totalIn = 0.0, totalOut = 0.0;
            int worst = 0, wet = 0;
            const std::string what = "rain " + std::to_string(rainPerMinute * 60.0) + " mm/h, evaporating " +
                                     std::to_string(kind);
            auto check = [&](int) {
                double cells = 0.0;
                for (int c = 1; c <= 10; ++c) {
                    const double C = m.siltingUpConc[1][1][c];
                    if (pond[1][c] > 0.0 && c > 1) ++wet;
                    if (!(C >= (pond[1][c] > 0.0 ? 1.0 - 1e-12 : 0.0) && C <= 3.0 + 1e-12) && worst++ < 3)
                        ADD_FAILURE() << what << ", hour " << hourNow << ", cell " << c << ": " << C << " over "
                                      << pond[1][c] << " mm";
                    cells += C * pond[1][c];
                }
                const double out = outC[1][11] * direct[1][11];
                const double rain = (hourNow < 2 ? rainPerMinute : 0.0) * f.rainConcentration(1, 1, 1);
                if (std::fabs(cells + out - (before + rain)) > 1e-10 * std::max(1.0, before + rain) && worst++ < 3)
                    ADD_FAILURE() << what << ", hour " << hourNow << ": cells " << cells << " + out " << out
                                  << " != " << before << " + " << rain;
                totalIn += rain;
                totalOut += out;
                before = cells;
            };
            for (hourNow = 0; hourNow < 4; ++hourNow)
                f.step(m, 1, hourNow, [&](int, int c) { return hourNow < 2 && c == 1 ? rainPerMinute : 0.0; }, check);
            EXPECT_GT(wet, 0) << what << ": the water has not reached the dry cells";
            EXPECT_GT(totalOut, 0.0) << what;
            m.finishRun(false);
        }
}

// Two cells: an upper land cell draining into a river cell, which gets a
// little rain of its own (0.2 mm per minute at 0.5). The upper cell's rain
// is clean in the first hour and carries 1 in the second. By hand, with the
// water amounts the model moves: the upper cell mixes its pond with the
// rain, C = (P C' + r) / (P + r), and keeps C while it drains; the river
// cell delivers (R C_R + X C) / (R + X) with X the water it received. The
// total runoff of the step (no storage delay) is the flow-weighted mean of
// the sub-steps' direct runoff mixed with the interflow at its own
// concentration.
TEST_F(SurfaceTracerTest, ConcentrationStepArrivesWithTheWater) {
    for (int method = 1; method <= 6; ++method) {
        SurfaceCase sc;
        sc.nrows = 1;
        sc.ncols = 2;
        sc.method = method;
        if (method == 6) sc.minStep = "60";
        sc.dem = [](int, int c) { return c == 1 ? 0.1 : 0.0; };
        sc.river = [](int, int c) { return c == 2; };
        sc.tracers = 1;
        SurfaceFixture f(diag, sc);
        int hourNow = 0;
        const double r = 50.0 / 60.0, R = 0.2, CR = 0.5;
        f.rainConcentration = [&](int, int, int c) { return c == 2 ? CR : (hourNow == 0 ? 0.0 : 1.0); };
        surfaceroutingclass& m = f.start();
        double** direct = f.grid("directflow");
        double** pond = f.grid("SurfStorSiltingUp");
        double** outC = f.grid("_CONC_QD_1_");
        double** inter = f.grid("interflow");
        double** interC = f.grid("_CONC_QI_1_");
        inter[1][1] = 0.3;
        inter[1][2] = 0.1;
        interC[1][1] = interC[1][2] = 2.0;
        // Method 6 moves the tracer with the face fluxes of the converged
        // levels, which match the change of the water only to the sweep's
        // tolerance.
        const double tolerance = method == 6 ? 1e-9 : 1e-12;
        double P = 0.0, C = 0.0;  // the upper cell's pond and its concentration, by hand
        double flow = 0.0, load = 0.0;
        int worst = 0;
        auto check = [&](int) {
            const double mixed = (P * C + r * (hourNow == 0 ? 0.0 : 1.0)) / (P + r);
            const double D = direct[1][2];
            const double X = D - R;
            const double expected = (R * CR + X * mixed) / (R + X);
            if ((std::fabs(outC[1][2] - expected) > tolerance ||
                 std::fabs(m.siltingUpConc[1][1][1] - (pond[1][1] > 0.0 ? mixed : 0.0)) > tolerance) &&
                worst++ < 3)
                ADD_FAILURE() << "method " << method << ", hour " << hourNow << ": delivered " << outC[1][2]
                              << " expected " << expected << "; pond " << m.siltingUpConc[1][1][1] << " expected "
                              << mixed;
            P = pond[1][1];
            C = mixed;
            flow += D;
            load += D * outC[1][2];
        };
        for (hourNow = 0; hourNow < 2; ++hourNow) {
            flow = load = 0.0;
            f.step(m, 1, hourNow, [&](int, int c) { return c == 1 ? r : R; }, check);
        }
        EXPECT_GT(C, 0.5) << "method " << method << ": the step has not reached the river cell";
        // Second hour: Qg = (QD C_D + QI C_I) / (QD + QI), no baseflow.
        const double qd = m.QDd[0][1], qi = m.QIi[0][1];
        ASSERT_GT(qd, 0.0);
        ASSERT_GT(qi, 0.0);
        EXPECT_NEAR(m.QDd[1][1], load / flow, 1e-12) << "method " << method;
        EXPECT_NEAR(m.QIi[1][1], 2.0, 1e-12) << "method " << method;
        EXPECT_NEAR(m.Qg[1][1], (qd * load / flow + qi * 2.0) / (qd + qi), 1e-12) << "method " << method;
        // The storages move the water only: each level's concentration is
        // its inflow's when the inflow is alone.
        EXPECT_NEAR(m.QDin[1][1], load / flow, 1e-12) << "method " << method;
        m.finishRun(false);
    }
}

// A radioactive tracer with a half-life of one hour on water that cannot
// move (flat ground, no river): after the 60 coupling sub-steps of one
// hourly step half of it is left, whatever factor another module left in
// the shared tracer table.
TEST_F(SurfaceTracerTest, RadioactiveTracerDecaysByItsHalfLife) {
    SurfaceCase sc;
    sc.nrows = 1;
    sc.ncols = 2;
    sc.tracers = 1;
    sc.radioactive = 1;
    sc.halfLife = 1.0 / 24.0;
    SurfaceFixture f(diag, sc);
    f.rainConcentration = [](int, int, int) { return 1.0; };
    surfaceroutingclass& m = f.start();
    f.tracerTable[1].decayFactor = 0.25;  // another module's
    double** pond = f.grid("SurfStorSiltingUp");
    f.step(m, 1, 0, [](int, int) { return 0.0; });  // no water yet
    int done = 0;  // coupling sub-steps run
    f.step(m, 1, 1, [&](int, int) { return done < 2 ? 5.0 : 0.0; }, [&](int) { ++done; });
    // The rain of the first two sub-steps has decayed over 60 and 59
    // sub-steps of one minute (the model's ln 2 / 1440 is rounded in the
    // tenth digit, hence the tolerance).
    const double k = std::exp(-std::log(2.0) / 60.0);
    const double expected = (5.0 * std::pow(k, 60) + 5.0 * std::pow(k, 59)) / 10.0;
    ASSERT_NEAR(pond[1][1], 10.0, 1e-12);
    EXPECT_NEAR(m.siltingUpConc[1][1][1], expected, 1e-9);
    EXPECT_NEAR(expected, 0.5 * (1.0 + std::pow(2.0, 1.0 / 60.0)) / 2.0, 1e-12);
    m.finishRun(false);
}

// The water left on the ground (10 mm at 3 on a flat cell without a
// river) comes back from the soil, which knows nothing of its tracer,
// with or without new input at 1 mg/l: all of it with 2 mm of new input
// gives (10 * 3 + 2 * 1) / 12; 4 mm of it (the soil took 6) keep 3. The
// module credits the water handed in to what it left first, so with the
// soil taking some and adding some at once (unknown to the module) the
// returned water weighs more than it should. For a tracer that evaporates
// and one that does not.
TEST_F(SurfaceTracerTest, WaterHandedBackBringsItsTracer) {
    struct Case {
        double back, input, expected;
    };
    const Case cases[] = {{10.0, 2.0, 32.0 / 12.0}, {4.0, 0.0, 3.0}, {10.0, 0.0, 3.0}};
    for (int kind = 0; kind <= 1; ++kind)
        for (const Case& k : cases) {
            SurfaceCase sc;
            sc.nrows = 1;
            sc.ncols = 2;
            sc.tracers = 1;
            sc.evaporating = kind;
            SurfaceFixture f(diag, sc);
            f.rainConcentration = [&](int, int, int) { return 3.0; };
            surfaceroutingclass& m = f.start();
            double** pond = f.grid("SurfStorSiltingUp");
            double** direct = f.grid("directflow");
            double** q = f.grid("_CONC_QD_1_");
            int done = 0;
            f.step(m, 1, 0, [&](int, int) { return done == 0 ? 10.0 : 0.0; }, [&](int) { ++done; });
            ASSERT_NEAR(pond[1][1], 10.0, 1e-12);
            ASSERT_NEAR(m.siltingUpConc[1][1][1], 3.0, 1e-12) << "evaporating " << kind;
            m.beginSubSteps(0, 1, 1, 1, 2001, 0);
            for (int c = 1; c <= 2; ++c) {
                direct[1][c] = k.back + k.input;
                // The soil's new input at 1: its concentration on all the
                // water, or its amount.
                q[1][c] = kind ? 1.0 : k.input * 1.0;
            }
            m.runSubStep(0, 1, 1, 1, 2001, 1);
            EXPECT_NEAR(pond[1][1], k.back + k.input, 1e-12);
            EXPECT_NEAR(m.siltingUpConc[1][1][1], k.expected, 1e-12)
                << "evaporating " << kind << ", " << k.back << " mm back, " << k.input << " mm new";
            m.endSubSteps(0, 1, 1, 1, 2001, 0);
            m.finishRun(false);
        }
}
