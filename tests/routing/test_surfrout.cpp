// The surface routing module on small rasters, with the soil model's part
// played by the test: overland flow on a tilted plane against the
// kinematic-wave solution, method 6 against implicit level diffusion, the
// flow-time zones and linear storage against the time-area method, the
// water balance, a warm start, and the stops on bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "config/LanduseTable.h"
#include "routing/surfrout.h"
#include "routing/surfrout_fixture.h"

namespace {

class SurfaceRoutingTest : public ::testing::Test {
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
    return sc;
}

}  // namespace

// Kinematic wave on a plane, q = alpha h^(5/3), alpha = k_St sqrt(S) = 1,
// rain excess i = 50 mm/h over L = 100 m: equilibrium q_e = i L, time to
// equilibrium t_e = (L / (alpha i^(2/3)))^(3/5), half of q_e at
// 0.5^(3/5) t_e. The cell scheme is diffusive: the equilibrium and the
// volume are held strictly, the timing loosely.
TEST_F(SurfaceRoutingTest, TiltedPlaneMeetsTheKinematicWave) {
    const double i = 50.0 / 1000.0 / 3600.0, L = 100.0;
    const double qe = i * L;
    const double te = std::pow(L / std::pow(i, 2.0 / 3.0), 0.6);
    const double tHalf = std::pow(0.5, 0.6) * te;
    ASSERT_NEAR(te, 1389.7, 0.1);
    ASSERT_NEAR(tHalf, 916.9, 0.5);
    for (int method = 1; method <= 6; ++method) {
        SurfaceCase sc = plane(method);
        // The first pass of a coupling sub-step sweeps the levels over the
        // shortest sub time step only; with one pass per coupling sub-step
        // that must be the whole of it.
        if (method == 6) sc.minStep = "60";
        SurfaceFixture f(diag, sc);
        surfaceroutingclass& m = f.start();
        double** direct = f.grid("directflow");
        double** pond = f.grid("SurfStorSiltingUp");
        std::vector<double> q;  // outflow into the river, m^2/s, per minute
        const double rainPerMinute = 50.0 / 60.0;
        auto record = [&](int) { q.push_back(direct[1][11] / 1000.0 * 100.0 / 60.0 / 10.0); };
        for (int hour = 0; hour < 4; ++hour)
            f.step(m, 1, hour, [&](int, int c) { return hour < 2 && c <= 10 ? rainPerMinute : 0.0; }, record);
        // Equilibrium by the end of the rain.
        EXPECT_NEAR(q[119], qe, 1e-3 * qe) << "method " << method;
        int half = 0;
        while (q[half] < qe / 2) ++half;
        const double t = (half + 1) * 60.0;
        EXPECT_GT(t, 0.5 * tHalf) << "method " << method;
        // Method 6 passes water between cells on a slope steeper than the
        // depth as k h x h (the upper cell acts with its depth only), a
        // slower law than the kinematic wave's: its rise may take longer.
        EXPECT_LT(t, (method == 6 ? 3.0 : 1.5) * tHalf) << "method " << method;
        // Volume: rain = outflow + what still stands on the plane.
        double out = 0;
        for (double x : q) out += x * 60.0 * 10.0;
        double left = 0;
        for (int c = 1; c <= 10; ++c) left += pond[1][c] / 1000.0 * 100.0;
        const double rain = 2 * 10 * 100.0 * 50.0 / 1000.0;
        EXPECT_NEAR(out + left, rain, 1e-9 * rain) << "method " << method;
        EXPECT_GT(out, 0.9 * rain) << "method " << method;
        m.finishRun(false);
    }
}

// No method sends more water out of a cell than the cell holds in a sub
// time step: every hour the rain equals what reached the river column plus
// what stands on the ground, and no depth is below 0. 3 x 5 cells and a
// river column, one coupling sub-step of an hour in sub time steps of at
// most maxStep. Method 5 caps its velocity by the shortest sub time step
// only: on the flat cells under heavy rain with 60 s steps the capped flux
// carries several times a cell's water in one step.
TEST_F(SurfaceRoutingTest, NoMethodSendsMoreThanACellHolds) {
    struct Case {
        int method;
        double slope;
        double cellsize;
        double rainPerHour;  // mm
        const char* maxStep;  // s
    };
    const Case cases[] = {
        {5, 0.0, 10.0, 100.0, "60"},  {5, 0.01, 10.0, 100.0, "60"}, {5, 0.0, 10.0, 100.0, "1"},
        {5, 0.0, 10.0, 10.0, "60"},   {5, 0.01, 250.0, 100.0, "60"}, {1, 0.0, 10.0, 100.0, "60"},
        {2, 0.01, 10.0, 100.0, "60"}, {3, 0.05, 10.0, 100.0, "60"}, {4, 0.0, 10.0, 100.0, "60"},
        {6, 0.01, 10.0, 100.0, "60"},
    };
    for (const Case& k : cases) {
        SurfaceCase sc;
        sc.nrows = 3;
        sc.ncols = 6;
        sc.cellsize = k.cellsize;
        sc.method = k.method;
        sc.subSteps = 1;
        sc.minStep = "1";
        sc.maxStep = k.maxStep;
        sc.dem = [&](int, int c) { return c < 6 ? k.slope * k.cellsize * (6 - c) : 0.0; };
        sc.river = [](int, int c) { return c == 6; };
        SurfaceFixture f(diag, sc);
        surfaceroutingclass& m = f.start();
        double** direct = f.grid("directflow");
        double** pond = f.grid("SurfStorSiltingUp");
        double out = 0.0;  // mm over all 18 cells
        auto record = [&](int) {
            for (int r = 1; r <= 3; ++r) out += direct[r][6];
        };
        const std::string what = "method " + std::to_string(k.method) + ", slope " + std::to_string(k.slope) +
                                 ", cells " + std::to_string(k.cellsize) + " m, " + std::to_string(k.rainPerHour) +
                                 " mm/h, steps up to " + k.maxStep + " s";
        for (int hour = 0; hour < 2; ++hour) {
            f.step(m, 1, hour, [&](int, int c) { return c < 6 ? k.rainPerHour : 0.0; }, record);
            double left = 0.0, lowest = 0.0;
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 5; ++c) {
                    left += pond[r][c];
                    lowest = std::min(lowest, pond[r][c]);
                }
            const double rain = (hour + 1) * 15 * k.rainPerHour;
            EXPECT_NEAR(out + left, rain, 1e-9 * rain) << what << ", hour " << hour + 1;
            EXPECT_EQ(lowest, 0.0) << what;
        }
        m.finishRun(false);
    }
}

// Method 6 on flat ground with all depths at most 0.02 m is backward-Euler
// diffusion of the level with D = k_St x 0.02 = 0.2 m^2/s: the volume stays
// and the second moment grows by 2 d D dt M0 = 48 m^2 per unit volume in
// one step of 60 s.
TEST_F(SurfaceRoutingTest, LevelSchemeIsImplicitDiffusion) {
    SurfaceCase sc;
    sc.nrows = 21;
    sc.ncols = 21;
    sc.method = 6;
    sc.minStep = "60";
    sc.maxStep = "60";
    sc.maxStepsVelocity = "100000";
    sc.maxErrorVelocity = "1e-15";
    SurfaceFixture f(diag, sc);
    surfaceroutingclass& m = f.start();
    auto bump = [](int r, int c) {
        const double d2 = (r - 11) * (r - 11) + (c - 11) * (c - 11);
        return d2 <= 2 ? 20.0 - 5.0 * d2 : 0.0;  // mm
    };
    auto moments = [&](const std::function<double(int, int)>& h, double& m0, double& m2) {
        m0 = m2 = 0;
        for (int r = 1; r <= 21; ++r)
            for (int c = 1; c <= 21; ++c) {
                const double x = (c - 11) * 10.0, y = (r - 11) * 10.0;
                m0 += h(r, c);
                m2 += h(r, c) * (x * x + y * y);
            }
    };
    double m0a, m2a, m0b, m2b;
    moments([&](int r, int c) { return bump(r, c) / 1000.0; }, m0a, m2a);
    double** direct = f.grid("directflow");
    for (int r = 1; r <= 21; ++r)
        for (int c = 1; c <= 21; ++c) direct[r][c] = bump(r, c);
    m.beginSubSteps(0, 0, 1, 1, 2001, 0);
    m.runSubStep(0, 0, 1, 1, 2001, 1);
    moments([&](int r, int c) { return m.head[r][c]; }, m0b, m2b);
    EXPECT_NEAR(m0b, m0a, 1e-14);
    EXPECT_NEAR((m2b - m2a) / m0a, 48.0, 1e-6);
    m.finishRun(false);
}

// Steady flow between two fixed levels (cells whose river grids hold a
// channel of depth 0 keep their level) over flat ground with uniform face
// conductance k x 0.02: the levels become linear between the two and every
// face passes K dH = 0.2 x 0.001 m^3/s.
TEST_F(SurfaceRoutingTest, LevelSchemeCarriesSteadyFlowBetweenFixedLevels) {
    SurfaceCase sc;
    sc.nrows = 1;
    sc.ncols = 12;
    sc.method = 6;
    sc.subSteps = 1;
    sc.minStep = "3600";
    sc.maxStep = "3600";
    sc.maxErrorVelocity = "1e-15";
    sc.maxStepsVelocity = "20000";
    sc.inert = [](int, int c) { return c == 1 || c == 12; };
    SurfaceFixture f(diag, sc);
    surfaceroutingclass& m = f.start();
    double** pond = f.grid("SurfStorSiltingUp");
    for (int c = 1; c <= 12; ++c) pond[1][c] = c == 1 ? 15.0 : (c == 12 ? 4.0 : 10.0);
    for (int s = 0; s < 200; ++s) f.step(m, 1 + s / 24, s % 24, [](int, int) { return 0.0; });
    for (int c = 1; c <= 12; ++c) EXPECT_NEAR(m.head[1][c], 0.015 - 0.001 * (c - 1), 1e-9) << c;
    for (int c = 2; c <= 11; ++c) EXPECT_NEAR(m.fluxStack[1][c][3], 2e-4, 1e-10) << c;
    m.finishRun(false);
}

// Two river cells in flow-time zones 1 and 2, 10 mm of direct runoff in the
// first step only, recession 120 min over steps of 60 min: zone 1 releases
// 5, 5, 0 ... mm and the linear storage gives
// O_t = e O_(t-1) + (1 - e) I_t with e = exp(-0.5).
TEST_F(SurfaceRoutingTest, FlowTimeZonesAndStorageFollowTheTimeAreaMethod) {
    SurfaceCase sc;
    sc.nrows = 1;
    sc.ncols = 2;
    sc.subSteps = 1;
    sc.maxStep = "3600";
    sc.minStep = "3600";
    sc.river = [](int, int) { return true; };
    sc.flowTime = [](int, int c) { return double(c); };
    SurfaceFixture f(diag, sc);
    surfaceroutingclass& m = f.start(120.0, 60.0);
    const double e = std::exp(-0.5);
    const double released[6] = {5, 5, 0, 0, 0, 0};
    double O = 0, total = 0;
    for (int s = 0; s < 6; ++s) {
        f.step(m, 1, s, [&](int, int) { return s == 0 ? 10.0 : 0.0; });
        O = e * O + (1 - e) * released[s];
        EXPECT_NEAR(m.QDin[0][1], released[s], 1e-12) << s;
        EXPECT_NEAR(m.Qg[0][1], O, 1e-12) << s;
        total += m.Qg[0][1];
    }
    EXPECT_NEAR(m.Qg[0][1], 0.42774, 5e-6);
    std::ifstream log("modell_0.log");
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("Flow time distribution:\nTG\t   1\t(  2\tZonen):\t0.500\t0.500\n"), std::string::npos)
        << text.str();
    m.finishRun(false);
}

// Total runoff is the sum of its three parts in every subbasin; interflow
// passes the zones in full also with several coupling sub-steps.
TEST_F(SurfaceRoutingTest, TotalRunoffAddsItsParts) {
    for (int subSteps : {1, 3}) {
        SurfaceCase sc;
        sc.nrows = 2;
        sc.ncols = 2;
        sc.subSteps = subSteps;
        sc.zone = [](int r, int) { return double(r); };
        sc.river = [](int, int c) { return c == 2; };
        sc.dem = [](int, int c) { return c == 1 ? 1.0 : 0.0; };
        SurfaceFixture f(diag, sc);
        surfaceroutingclass& m = f.start(0.0, 0.0);
        f.baseflowRows[0] = {0, 0.5, 0.25};
        double** inter = f.grid("interflow");
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 2; ++c) inter[r][c] = 3.0;
        for (int s = 0; s < 3; ++s) {
            f.step(m, 1, s, [](int, int) { return 1.0; });
            for (int j = 1; j <= 2; ++j) {
                EXPECT_EQ(m.Qg[0][j], m.QDd[0][j] + m.QIi[0][j] + f.baseflowRows[0][j]);
                EXPECT_NEAR(m.QIi[0][j], 3.0 * subSteps, 1e-12) << subSteps;
            }
        }
        m.finishRun(false);
    }
}

// A run split in two with the storage content file continues as the run
// in one piece (within the six digits the file keeps).
TEST_F(SurfaceRoutingTest, WarmStartContinuesTheRun) {
    SurfaceCase sc = plane(1);
    sc.subSteps = 6;
    sc.interval = 60;
    sc.maxStep = "600";
    sc.flowTime = [](int, int c) { return c <= 5 ? 3.0 : (c <= 8 ? 2.0 : 1.0); };
    auto rain = [](int hour) { return [hour](int, int c) { return c <= 10 && hour < 2 ? 4.0 : 0.0; }; };
    std::vector<double> straight, split;
    {
        SurfaceFixture f(diag, sc);
        surfaceroutingclass& m = f.start(90.0, 30.0);
        for (int h = 0; h < 6; ++h) {
            f.step(m, 1, h, rain(h));
            straight.push_back(m.Qg[0][1]);
        }
        m.finishRun(false);
    }
    std::remove("storage.txt");
    std::vector<double> pondAfterHalf;
    {
        SurfaceFixture f(diag, sc);
        surfaceroutingclass& m = f.start(90.0, 30.0);
        m.readStateFile("storage.txt", 0);
        for (int h = 0; h < 3; ++h) {
            f.step(m, 1, h, rain(h));
            split.push_back(m.Qg[0][1]);
        }
        double** pond = f.grid("SurfStorSiltingUp");
        for (int c = 1; c <= 11; ++c) pondAfterHalf.push_back(pond[1][c]);
        m.finishRun(false);
    }
    {
        SurfaceFixture f(diag, sc);
        double** pond = f.grid("SurfStorSiltingUp");
        for (int c = 1; c <= 11; ++c) pond[1][c] = pondAfterHalf[c - 1];  // the soil model's own state
        surfaceroutingclass& m = f.start(90.0, 30.0);
        m.readStateFile("storage.txt", 1);
        for (int h = 3; h < 6; ++h) {
            f.step(m, 1, h, rain(h));
            split.push_back(m.Qg[0][1]);
        }
        m.finishRun(false);
    }
    ASSERT_EQ(split.size(), straight.size());
    for (size_t k = 0; k < straight.size(); ++k) EXPECT_NEAR(split[k], straight[k], 1e-5 * std::fabs(straight[k]) + 1e-12) << k;
    EXPECT_GT(straight[4], 0.0);
}

// The section in the storage content file is checked against the run.
TEST_F(SurfaceRoutingTest, StorageSectionMismatchesStop) {
    SurfaceCase sc = plane(1);
    sc.flowTime = [](int, int c) { return c <= 5 ? 2.0 : 1.0; };
    {
        SurfaceFixture f(diag, sc);
        surfaceroutingclass& m = f.start();
        m.readStateFile("state.txt", 0);
        m.finishRun(false);
    }
    std::ifstream in("state.txt");
    std::stringstream text;
    text << in.rdbuf();
    const std::string section = text.str();
    EXPECT_EQ(section.rfind("[SurfaceRoutingModel]\n1 (number of subasins)\n0 (number of tracers)\n"
                            "0 (0=runoff, 1...9 = tracers)\n1 2 (zone 1 and maxzeit)\n",
                            0),
              0u)
        << section;
    struct Case {
        std::string from, to, label;
    };
    const std::vector<Case> cases = {
        {"1 (number of subasins)", "2 (number of subasins)", "number of subbasins"},
        {"0 (number of tracers)", "1 (number of tracers)", "number of tracers"},
        {"1 2 (zone 1 and maxzeit)", "1 3 (zone 1 and maxzeit)", "maxzeit of actual subbasin"},
        {"0 (0=runoff", "4 (0=runoff", "actual tracers(0=runoff)"},
    };
    for (const auto& c : cases) {
        std::string changed = "some line before\n" + section;
        changed.replace(changed.find(c.from), c.from.size(), c.to);
        std::ofstream("bad.txt") << changed;
        SurfaceFixture f(diag, sc);
        surfaceroutingclass& m = f.start();
        console.str("");
        int code = 0;
        try {
            m.readStateFile("bad.txt", 6);
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, 71) << c.label;
        EXPECT_NE(console.str().find(std::string("error in storage file content reading ") + c.label),
                  std::string::npos)
            << console.str();
        m.finishRun(false);
    }
    // Read codes 0, 2 and 4 read nothing; a missing file only warns.
    SurfaceFixture f(diag, sc);
    surfaceroutingclass& m = f.start();
    EXPECT_NO_THROW(m.readStateFile("bad.txt", 2));
    std::remove("missing.txt");
    EXPECT_NO_THROW(m.readStateFile("missing.txt", 1));
    EXPECT_NE(console.str().find("error opening storage content file "), std::string::npos)
        << console.str();
    m.finishRun(false);
}

// Bad settings and inputs stop construction or set-up with their codes.
TEST_F(SurfaceRoutingTest, BadInputStops) {
    struct Case {
        const char* what;
        std::function<void(SurfaceCase&)> change;
        int code;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"method", [](SurfaceCase& s) { s.method = 7; }, 10, "invalid method (7) read for SurfaceRoutingModel"},
        {"method word", [](SurfaceCase& s) { s.maxStepsANL = "ten"; }, 17, "maximum iteration steps for A_NL in "},
        // Values outside their key's range, as a line left out or repeated
        // shifts them there.
        {"A_NL error 0", [](SurfaceCase& s) { s.maxErrorANL = "0"; }, 17,
         "line 13, maximum iteration error for A_NL [m] in ; SurfaceRoutingModel: value 0 is out of range (above 0)"},
        {"A_NL steps 0", [](SurfaceCase& s) { s.maxStepsANL = "0"; }, 17, "value 0 is out of range (1 or more)"},
        {"velocity error -1", [](SurfaceCase& s) { s.maxErrorVelocity = "-1"; }, 17,
         "value -1 is out of range (above 0)"},
        {"velocity steps -3", [](SurfaceCase& s) { s.maxStepsVelocity = "-3"; }, 17,
         "value -3 is out of range (1 or more)"},
        {"concentration 0", [](SurfaceCase& s) { s.concentration = "0"; }, 17,
         "Concentration factor [1/1] in ; SurfaceRoutingModel: value 0 is out of range (above 0)"},
        {"storage-grid flag twice", [](SurfaceCase& s) { s.storageLine = "0 read storage grids\n"; }, 17,
         "line 22, name of the surface storage statistics; SurfaceRoutingModel: value 0 is out of range"},
        {"glacier", [](SurfaceCase& s) { s.extraGrids = {"GlacierCodes"}; }, 2,
         "Surface routing module cannot be used when glacier model is active"},
        {"river grid", [](SurfaceCase& s) { s.omitGrids = {"river_width"}; }, 33, "river_width"},
        {"silting-up storage", [](SurfaceCase& s) { s.omitGrids = {"SurfStorSiltingUp"}; }, 33, "SurfStorSiltingUp"},
        {"no known flow time", [](SurfaceCase& s) { s.flowTime = [](int, int) { return -2.0; }; }, 6,
         "all cells in flow_times.asc, subbasin 1 are NODATA!"},
        {"first zone empty", [](SurfaceCase& s) { s.flowTime = [](int, int) { return 2.0; }; }, 61,
         "the first time zone of subbasin 1 has no cells!"},
    };
    for (const auto& c : cases) {
        SurfaceCase sc = plane(1);
        c.change(sc);
        SurfaceFixture f(diag, sc);
        console.str("");
        int code = 0;
        try {
            f.start();
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_NE(console.str().find(c.text), std::string::npos) << c.what << ": " << console.str();
        if (f.module) f.module->finishRun(false);
    }
    // A grid table without a free entry below 1000.
    {
        SurfaceFixture full(diag, plane(1));
        std::vector<int> taken;
        for (int i = 1; i < 1000; ++i)
            if (!full.table[i].name) {
                full.mo.registerGrid(i, "", nullptr, nullptr, 0, ("filler" + std::to_string(i)).c_str(), 0, 1, 1);
                taken.push_back(i);
            }
        console.str("");
        int code = 0;
        full.build(&code);
        EXPECT_EQ(code, 12);
        EXPECT_NE(console.str().find("no free grid anymore, allowed number of grids is 1000!"), std::string::npos);
        for (int i : taken) full.mo.releaseGrid(i);
    }
    // A table that runs full between two claims: what was taken before the
    // stop is freed (stacks included) and its entries are given back. A grid
    // freed twice or over the wrong rows stops the sanitizer build here.
    // `fill` takes every free entry below 1000 but the first `left`.
    auto fill = [](SurfaceFixture& f, int left, std::vector<int>& kept, std::vector<int>& taken) {
        for (int i = 1; i < 1000; ++i) {
            if (f.table[i].name) continue;
            if (static_cast<int>(kept.size()) < left) {
                kept.push_back(i);
                continue;
            }
            f.mo.registerGrid(i, "", nullptr, nullptr, 0, ("filler" + std::to_string(i)).c_str(), 0, 1, 1);
            taken.push_back(i);
        }
    };
    {
        // Start-up: velocity and fluxes get the two free entries, the
        // weights find none.
        SurfaceFixture half(diag, plane(1));
        std::vector<int> kept, taken;
        fill(half, 2, kept, taken);
        console.str("");
        int code = 0;
        EXPECT_EQ(half.build(&code), nullptr);
        EXPECT_EQ(code, 12);
        EXPECT_NE(console.str().find("no free grid anymore, allowed number of grids is 1000!"), std::string::npos);
        for (int i : kept) EXPECT_EQ(half.table[i].name, nullptr) << i;
        for (int i : taken) half.mo.releaseGrid(i);
    }
    {
        // Tracer set-up of two tracers: their storage and flux grids take
        // four of five free entries, the first pond grid the fifth, the
        // second finds none.
        SurfaceCase sc = plane(1);
        sc.tracers = 2;
        SurfaceFixture half(diag, sc);
        int code = 0;
        surfaceroutingclass* m = half.build(&code);
        ASSERT_NE(m, nullptr);
        std::vector<int> kept, taken;
        fill(half, 5, kept, taken);
        console.str("");
        try {
            m->initTracers(&code, 2, half.tracerTable.data(), nullptr, 0);
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, 12);
        EXPECT_NE(console.str().find("no free grid anymore, allowed number of grids is 1000!"), std::string::npos);
        ASSERT_NE(half.table[kept[4]].name, nullptr);
        EXPECT_STREQ(half.table[kept[4]].name, "concstor_tracer_1_SiltingUpModel");
        m->finishRun(false);
        EXPECT_EQ(half.table[kept[4]].name, nullptr);
        for (int i : taken) half.mo.releaseGrid(i);
    }
    // The total runoff before the tracer set-up is a programming error.
    SurfaceFixture f(diag, plane(1));
    int code = 0;
    surfaceroutingclass* m = f.build(&code);
    ASSERT_NE(m, nullptr);
    try {
        m->getTotalRunoff();
    } catch (int thrown) {
        code = thrown;
    }
    EXPECT_EQ(code, 57);
    EXPECT_NE(console.str().find("Qg (surface routing) not initialized"), std::string::npos);
    m->finishRun(false);
}

// The limits of the sub time step move to integer fractions of the
// coupling sub-step, with a message; a missing last line switches the
// storage statistic off.
TEST_F(SurfaceRoutingTest, SubTimeStepLimitsAndInactiveModule) {
    SurfaceCase sc = plane(1);
    sc.interval = 1440;
    sc.subSteps = 24;
    sc.maxStep = "1000";
    sc.minStep = "0";
    SurfaceFixture f(diag, sc);
    surfaceroutingclass& m = f.start();
    EXPECT_DOUBLE_EQ(m.maxSubTimeStep, 1200);
    EXPECT_DOUBLE_EQ(m.minSubTimeStep, 3600);
    EXPECT_NE(console.str().find("longest allowed subtimestep changed from 1000 to 1200. Must be integer "
                                 "fraction of time step in seconds."),
              std::string::npos)
        << console.str();
    EXPECT_NE(console.str().find("shortest allowed subtimestep changed from 0 to 3600."), std::string::npos);
    m.finishRun(false);

    SurfaceCase off = plane(1);
    off.flowControl = 0;
    SurfaceFixture g(diag, off);
    surfaceroutingclass& idle = g.start();
    EXPECT_EQ(idle.getTotalRunoff(), nullptr);
    idle.setBaseflow(nullptr);
    EXPECT_EQ(g.grid("SurfaceRoutingHead"), nullptr);
    idle.finishRun(false);
}

// The optional last line of the section names the surface-storage statistic.
// The statistic keeps the name to write its rows after construction, and in
// a control file the next section's header follows where the line is left
// out: that header is no name.
TEST_F(SurfaceRoutingTest, OptionalSurfaceStorageStatistic) {
    struct Case {
        const char* line;
        const char* file;  // the table that must hold rows, or none
        const char* absent;
    } cases[] = {{"surface_storage_table.stat 2001\n", "surface_storage_table.stat", nullptr},
                 {"[next_section]\n2001\n", nullptr, "[next_section]"}};
    for (const Case& k : cases) {
        std::remove("surface_storage_table.stat");
        std::remove("[next_section]");
        SurfaceCase sc = plane(1);
        sc.storageLine = k.line;
        SurfaceFixture f(diag, sc);
        surfaceroutingclass& m = f.start();
        for (int s = 0; s < 2; ++s) f.step(m, 1, s, [](int, int) { return 1.0; });
        m.flushOutputs();
        m.finishRun(false);
        if (k.file) {
            std::ifstream in(k.file);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_NE(text.find("Surface_Storage_in_SurfaceRouting_Module"), std::string::npos) << k.line;
            EXPECT_NE(text.find("2001\t 1\t 1\t 1"), std::string::npos) << k.line << text;
        }
        if (k.absent) {
            EXPECT_FALSE(std::ifstream(k.absent).good()) << k.line;
        }
    }
}

// Land-use coefficients that give no finite flow resistance, and a depth
// handed in as NaN, stop the run instead of spreading over the grid; the
// section of the storage content file follows the sections written before
// it.
TEST_F(SurfaceRoutingTest, UnusableResistanceStopsAndStateAppends) {
    LanduseTableEntry field;
    field.parse(&diag,
                "7 field { method = VariableDayCount; RootDist = 1.5; TReduWet = 0.9; HReduDry = 3.45; "
                "JulDays = 110 140 250 280; Albedo = 0.25 0.2 0.2 0.25; rsc = 80 60 60 80; LAI = 1 2 3 4; "
                "Z0 = 0.1 0.2 0.3 0.4; VCF = 0.5 0.6 0.7 0.8; RootDepth = 0.2 0.3 0.4 0.5; "
                "AltDep = 0.025 0.025 -0.025 -0.025; SR_cultivation = conserving; SR_rough_coeff1 = 0 0 0; "
                "SR_rough_coeff2 = 0 0 0; }\n",
                "VariableDayCount");
    SurfaceCase sc = plane(1);
    sc.landuseTable = &field;
    sc.landuse = 0.0;
    SurfaceFixture f(diag, sc);
    surfaceroutingclass& m = f.start();
    int code = 0;
    try {
        f.step(m, 1, 0, [](int, int c) { return c <= 10 ? 2.0 : 0.0; });
    } catch (int thrown) {
        code = thrown;
    }
    EXPECT_EQ(code, 10);
    EXPECT_NE(console.str().find("surface routing at row 1, column 1: no finite flow velocity"), std::string::npos)
        << console.str();
    {
        SurfaceFixture g(diag, plane(3));
        surfaceroutingclass& n = g.start();
        code = 0;
        try {
            g.step(n, 1, 0, [](int, int c) { return c == 5 ? std::nan("") : 2.0; });
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, 10);
        EXPECT_NE(console.str().find("surface routing at row 1, column 5: the water handed in (\"directflow\") is not a number"),
                  std::string::npos);
        n.finishRun(false);
    }
    std::ofstream("appended.txt") << "[routing_model_v2]\n60.000 (timestep in minutes)\n\n";
    m.readStateFile("appended.txt", 0);
    m.finishRun(true);
    std::ifstream in("appended.txt");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().rfind("[routing_model_v2]\n60.000 (timestep in minutes)\n\n[SurfaceRoutingModel]\n1 ", 0), 0u)
        << text.str();
}

// A NaN level under method 6 with the dump switched on writes its dump
// file and, with -closeAfterDump, stops with 199.
TEST_F(SurfaceRoutingTest, NaNLevelWritesDumpAndStops) {
    SurfaceCase sc = plane(6);
    SurfaceFixture f(diag, sc);
    surfaceroutingclass& m = f.start();
    m.setDumpOptions(true, true, false, 0);
    std::remove("surfrout_dump_row_1_col_4_iteration_1_2001010105.dmp");
    int code = 0;
    try {
        f.step(m, 1, 5, [](int, int c) { return c == 4 ? std::nan("") : 1.0; });
    } catch (int thrown) {
        code = thrown;
    }
    EXPECT_EQ(code, 199);
    EXPECT_NE(console.str().find("a dumpfile has been written and Quorv aborts now."), std::string::npos);
    std::ifstream dump("surfrout_dump_row_1_col_4_iteration_1_2001010105.dmp", std::ios::binary | std::ios::ate);
    ASSERT_TRUE(dump.good());
    EXPECT_EQ(dump.tellg(), std::streamoff(59 * sizeof(double)));
    m.finishRun(false);
}
