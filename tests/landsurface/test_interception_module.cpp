// The interception module on a small grid: its section failures, and the
// water balance of every cell over two steps for one and several layers,
// vegetation tiles, a storey missing in the middle and glacier shares.
#include <gtest/gtest.h>

#include <cmath>

#include "config/tracer_ini_class.h"
#include "landsurface/Interzep.h"
#include "landsurface/landsurface_fixture.h"

using namespace ls;

namespace {

interzeptionsmodellklasse* build(int* code, LandsurfaceRun& run) {
    try {
        return new interzeptionsmodellklasse(code, run.landsurfaceContext(), nullptr, 0);
    } catch (int) {
        return nullptr;
    }
}

void finish(interzeptionsmodellklasse* m) {
    if (!m) return;
    m->releaseAll();
    delete m;
}

}  // namespace

TEST(InterceptionSection, FailuresStopWithTheirCodes) {
    struct Case {
        const char* what;
        int method;
        int layers;
        bool withSnowGrids;
        std::string extra;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"method 5", 5, 1, false, "", 1161, "(mpi-rank  0) FATAL: method 5 is not supported in interception model (use one of 1, 2, 11, 12, 21, 22, 31, 32)"},
        {"method 23", 23, 1, false, "", 1161, "method 23 is not supported"},
        {"energy balance without the snow grids", 31, 1, false, "", 1160, "total snow storage not available"},
        {"tiles without fraction grids", 1, 2, true, "[ArcVegIntegration]\n1\n", 1400,
         "[ArcVegIntegration] is active but there are no"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        LandsurfaceRun run;
        run.addInputs(k.layers);
        run.addPotentials(k.layers, 1.0, 1.0);
        for (const char* g : {"AspectCorrectedGlobalRadiation", "cloudiness"}) run.add(g, 0.5);
        if (k.withSnowGrids) {
            run.add("snow_storage_total", 0.0);
            run.add("surftemp", 270.0);
        }
        InterceptionSection s;
        s.method = k.method;
        s.extra = k.extra;
        SubmodelRun::writeControlFile(s.text());
        int code = -1;
        interzeptionsmodellklasse* m = build(&code, run);
        EXPECT_EQ(m, nullptr);
        EXPECT_EQ(code, k.code);
        EXPECT_NE(run.console.str().find(k.text), std::string::npos) << run.console.str();
    }
    // A value missing: the control-file error naming it.
    LandsurfaceRun run;
    run.addInputs(1);
    run.addPotentials(1, 1.0, 1.0);
    SubmodelRun::writeControlFile("[interception_model]\n1\n1440\n1 method\ntf.asc x\n");
    int code = -1;
    EXPECT_EQ(build(&code, run), nullptr);
    EXPECT_EQ(code, 17);
    EXPECT_NE(run.console.str().find("write code outflow grid for "), std::string::npos);
}

// The section is read by position: a line written twice leaves one over at
// the end of its longest form (the canopy energy balance), which stops the
// run. A shorter form may keep the longer one's lines, and a module switched
// off its values.
TEST(InterceptionSection, LinesLeftOverAtItsEnd) {
    struct Case {
        const char* what;
        int flowControl;
        int method;
        std::string extra;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"longest form, blank lines before the next header", 1, 31, "\n  \n[other]\n5\n", 0, ""},
        {"longest form, last line written twice", 1, 31, "ceb3.stat 0\n", 17,
         "\"control.txt\", line 61: [interception_model] holds more lines than its values (\"ceb3.stat\" is left "
         "over)!"},
        {"longest form, a value left over before the next header", 1, 32, "0.2\n[other]\n5\n", 17,
         "line 61: [interception_model] holds more lines than its values (\"0.2\" is left over)!"},
        {"a shorter form keeps the canopy lines", 1, 1, "scn0.asc x\n0 x\nscn0.stat 0\n0.1 minimum LAI\n", 0, ""},
        {"switched off with its values kept", 0, 31, "ceb3.stat 0\n", 0, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        LandsurfaceRun run;
        run.addInputs(1);
        run.addPotentials(1, 1.0, 1.0);
        for (const char* g : {"AspectCorrectedGlobalRadiation", "cloudiness"}) run.add(g, 0.5);
        run.add("snow_storage_total", 0.0);
        run.add("surftemp", 270.0);
        InterceptionSection s;
        s.flowControl = k.flowControl;
        s.method = k.method;
        s.extra = k.extra;
        SubmodelRun::writeControlFile(s.text());
        int code = -1;
        interzeptionsmodellklasse* m = build(&code, run);
        EXPECT_EQ(code, k.code);
        EXPECT_EQ(m == nullptr, k.code != 0);
        EXPECT_NE(run.console.str().find(k.text), std::string::npos) << run.console.str();
        finish(m);
    }
}

// Per cell and step: precipitation = throughfall + (1 - g)(evaporation +
// storage change) of the cell totals, g the glacier share.
TEST(InterceptionStep, WaterBalanceOfEveryCell) {
    struct Case {
        const char* what;
        int layers;
        bool tiles;
        bool middleMissing;
        double glacier;
    };
    const Case cases[] = {
        {"one layer", 1, false, false, 0.0},
        {"two layers", 2, false, false, 0.0},
        {"two tiles of half the cell", 2, true, false, 0.0},
        {"three layers without the middle one", 3, false, true, 0.0},
        {"one layer, half glacier", 1, false, false, 0.5},
        {"two layers, all glacier", 2, false, false, 1.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        LandsurfaceRun run;
        run.addInputs(k.layers);
        run.addPotentials(k.layers, 0.3, 0.6);
        for (int l = 1; l <= k.layers; ++l) run.grid("vegetation_coverage_degree" + std::to_string(l))[1][1] = 0.8;
        if (k.tiles) {
            run.add("ArcVeg_Fraction_1", 0.5);
            run.add("ArcVeg_Fraction_2", 0.5);
        }
        if (k.middleMissing) {
            run.grid("landuse2")[1][1] = -9999;
            run.grid("leaf_area_index2")[1][1] = -9999;
        }
        if (k.glacier > 0.0) run.add("GlacierizedCells", k.glacier);
        InterceptionSection s;
        s.method = 11;
        if (k.tiles) s.extra = "[ArcVegIntegration]\n1\n";
        SubmodelRun::writeControlFile(s.text());
        int code = -1;
        interzeptionsmodellklasse* m = build(&code, run);
        ASSERT_NE(m, nullptr) << run.console.str();
        ASSERT_EQ(code, 0);
        const double precipitation[2] = {10.0, 0.7};
        std::vector<double> before(7, 0.0);
        for (int step = 0; step < 2; ++step) {
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 2; ++c) run.grid("precipitation")[r][c] = precipitation[step];
            m->runTimeStep(0, 24, 1 + step, 7, 2001);
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 2; ++c) {
                    if (!LandsurfaceRun::ownCell(r, c)) {
                        EXPECT_EQ(m->throughfall[0].data[r][c], -9999.0);
                        continue;
                    }
                    const double t = m->throughfall[0].data[r][c], e = m->evaporation[0].data[r][c];
                    const double st = m->storage[0].data[r][c];
                    double& s0 = before[(r - 1) * 2 + c];
                    EXPECT_NEAR(t + (1.0 - k.glacier) * (e + st - s0), precipitation[step], 1e-12)
                        << "cell " << r << "," << c << " step " << step;
                    EXPECT_GE(t, 0.0);
                    EXPECT_GE(e, 0.0);
                    // What evaporated is no longer potential transpiration.
                    if (k.glacier < 1.0 && step == 0 && !k.tiles) {
                        EXPECT_LE(m->potentialTranspiration[1][r][c], 0.3 + 1e-12);
                    }
                    s0 = st;
                }
        }
        if (k.tiles) {
            // The cell's throughfall is the tiles' throughfall by their area.
            const double t1 = m->throughfall[1].data[1][1], t2 = m->throughfall[2].data[1][1];
            EXPECT_NEAR(m->throughfall[0].data[1][1], 0.5 * t1 + 0.5 * t2, 1e-12);
        }
        if (k.middleMissing) {
            // The lowest storey gets what passes the top one.
            EXPECT_GT(m->throughfall[3].data[1][1], 0.0);
            EXPECT_EQ(m->throughfall[2].data[1][1], 0.0);
        }
        finish(m);
    }
}

// An hourly winter day with snow held in the canopy: per cell and step the
// precipitation reaches the ground as unloaded snow or as water through the
// bucket, stays on the leaves as load, or sublimates. Without a snow model
// nothing would take the snow: it all stays water through the bucket.
TEST(InterceptionStep, CanopySnowBalanceAndEnergyBalanceWithoutGroundSnow) {
    for (int method : {21, 31})
    for (bool snowModel : {true, false}) {
        SCOPED_TRACE(method);
        SCOPED_TRACE(snowModel ? "snow model" : "no snow model");
        LandsurfaceRun run;
        run.addInputs(1);
        run.addPotentials(1, 0.02, 0.02);
        run.add("AspectCorrectedGlobalRadiation", 50.0);
        run.add("cloudiness", 0.5);
        run.add("snow_storage_total", 0.0);
        run.add("surftemp", 270.0);
        run.grid("RoughnessLength1")[3][1] = 0.001;  // a bare cell
        InterceptionSection s;
        s.method = method;
        s.interval = 60;
        SubmodelRun::writeControlFile(s.text());
        int code = -1;
        interzeptionsmodellklasse* m = build(&code, run);
        ASSERT_NE(m, nullptr) << run.console.str();
        m->setRainSnowParameters(1.0, 0.0, snowModel);
        std::vector<double> storage(7, 0.0), load(7, 0.0);
        const double temperatures[4] = {-5.0, -3.0, 0.5, 4.0};
        double held = 0.0;
        for (int step = 0; step < 4; ++step) {
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 2; ++c) {
                    run.grid("temperature")[r][c] = temperatures[step];
                    run.grid("precipitation")[r][c] = 2.0;
                }
            m->runTimeStep(0, step + 1, 15, 1, 2002);
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 2; ++c) {
                    if (!LandsurfaceRun::ownCell(r, c)) continue;
                    const int i = (r - 1) * 2 + c;
                    const double snowOut = m->canopy[interzeptionsmodellklasse::UNLOAD_SOLID].data[r][c];
                    const double l = m->canopy[interzeptionsmodellklasse::LOAD].data[r][c];
                    const double sub = m->canopy[interzeptionsmodellklasse::SUBLIMATION].data[r][c];
                    const double water = m->throughfall[0].data[r][c] + m->evaporation[0].data[r][c] +
                                         m->storage[0].data[r][c] - storage[i];
                    EXPECT_NEAR(snowOut + water + (l - load[i]) + sub, 2.0, 1e-12) << r << "," << c << " step " << step;
                    if (!snowModel) {
                        EXPECT_NEAR(water, 2.0, 1e-12) << r << "," << c << " step " << step;
                        EXPECT_EQ(l, 0.0);
                    }
                    storage[i] = m->storage[0].data[r][c];
                    load[i] = l;
                    if (r == 1 && c == 1) held = std::max(held, l);
                }
        }
        if (snowModel)
            EXPECT_GT(held, 0.5) << "the forest canopy holds snow";
        else
            EXPECT_EQ(held, 0.0);
        EXPECT_EQ(m->canopy[interzeptionsmodellklasse::LOAD].data[3][1], 0.0) << "the bare cell holds none";
        EXPECT_DOUBLE_EQ(m->canopy[interzeptionsmodellklasse::ALBEDO].data[3][1], 0.2);
        if (method == 31) {
            // No snow on the ground: no canopy temperature is sought.
            EXPECT_EQ(m->canopy[interzeptionsmodellklasse::ENERGY_BALANCE].data[1][1], 0.0);
            EXPECT_DOUBLE_EQ(m->canopy[interzeptionsmodellklasse::CANOPY_TEMPERATURE].data[1][1],
                             m->canopy[interzeptionsmodellklasse::TEMPERATURE].data[1][1] + 273.16);
        }
        finish(m);
    }
}

// A canopy holding snow whose leaves fall below the minimum (a land-use
// curve's autumn, a warm start onto other leaves) drops its load: to the
// snow on the ground, or with the water when no snow model runs. It was
// wiped, and the load lost from the balance.
TEST(InterceptionStep, CanopyTooBareToHoldSnowDropsItsLoad) {
    struct Case {
        int method, interval;
        bool snowModel;
    };
    for (const Case k : {Case{21, 60, true}, Case{22, 60, true}, Case{21, 1440, true}, Case{22, 1440, true},
                         Case{21, 60, false}, Case{22, 1440, false}}) {
        SCOPED_TRACE(k.method);
        SCOPED_TRACE(k.interval);
        SCOPED_TRACE(k.snowModel ? "snow model" : "no snow model");
        LandsurfaceRun run;
        run.addInputs(1);
        run.addPotentials(1, 0.02, 0.02);
        run.add("AspectCorrectedGlobalRadiation", 50.0);
        run.add("cloudiness", 0.5);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 2; ++c) {
                run.grid("temperature")[r][c] = -5.0;
                run.grid("precipitation")[r][c] = 2.0;
                run.grid("RoughnessLength1")[r][c] = 0.001;  // every cell bare
            }
        InterceptionSection s;
        s.method = k.method;
        s.interval = k.interval;
        SubmodelRun::writeControlFile(s.text());
        int code = -1;
        interzeptionsmodellklasse* m = build(&code, run);
        ASSERT_NE(m, nullptr) << run.console.str();
        m->setRainSnowParameters(1.0, 0.0, k.snowModel);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 2; ++c) m->canopy[interzeptionsmodellklasse::LOAD].data[r][c] = 5.0;
        m->runTimeStep(0, 24, 15, 1, 2002);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 2; ++c) {
                if (!LandsurfaceRun::ownCell(r, c)) continue;
                const double snowOut = m->canopy[interzeptionsmodellklasse::UNLOAD_SOLID].data[r][c];
                const double water = m->throughfall[0].data[r][c] + m->evaporation[0].data[r][c] +
                                     m->storage[0].data[r][c];
                EXPECT_EQ(m->canopy[interzeptionsmodellklasse::LOAD].data[r][c], 0.0);
                EXPECT_NEAR(snowOut + water, 2.0 + 5.0, 1e-12) << r << "," << c;
                EXPECT_DOUBLE_EQ(snowOut, k.snowModel ? 5.0 : 0.0) << r << "," << c;
            }
        finish(m);
    }
}

// A tracer that does not evaporate is conserved by the bucket: what is held
// plus what leaves with the throughfall is what the precipitation brought.
TEST(InterceptionStep, TracerAmountIsConserved) {
    LandsurfaceRun run;
    run.addInputs(1);
    run.addPotentials(1, 0.4, 0.4);
    double** concentration = run.add("concflux_tracer_1_input", 2.0);
    InterceptionSection s;
    s.method = 11;
    SubmodelRun::writeControlFile(s.text());
    int code = -1;
    interzeptionsmodellklasse* m = build(&code, run);
    ASSERT_NE(m, nullptr) << run.console.str();
    std::vector<TracerInfo> tracers(2);
    tracers[1].name = "cl_";
    tracers[1].max_conc = 1e9;
    tracers[1].half_time = -9999;
    m->initTracers(&code, 1, tracers.data(), nullptr, 0);
    ASSERT_EQ(code, 0) << run.console.str();
    double held = 0.0;
    for (int step = 0; step < 3; ++step) {
        const double p = step == 2 ? 0.0 : 6.0;
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 2; ++c) run.grid("precipitation")[r][c] = p;
        m->runTimeStep(0, 24, 1 + step, 7, 2001);
        const double a = m->tracerRecords[1].storageGrid[1][1];
        const double leaving = m->tracerRecords[1].fluxGrid[1][1] * m->throughfall[1].data[1][1];
        EXPECT_NEAR(a + leaving - held, concentration[1][1] * p, 1e-12) << "step " << step;
        held = a;
    }
    EXPECT_GT(held, 0.0);
    m->releaseTracers();
    finish(m);
}

// The radiation grid holds Wh/m² per step; the canopy snow works with the
// flux. A day and an hour under the same flux, temperature and load lose
// snow from the canopy in the ratio of their lengths, 24.
TEST(InterceptionStep, CanopySnowTakesRadiationAsFlux) {
    double loss[2] = {0.0, 0.0};
    const int intervals[2] = {60, 1440};
    for (int i = 0; i < 2; ++i) {
        LandsurfaceRun run;
        run.addInputs(1);
        run.addPotentials(1, 0.0, 0.0);
        run.add("AspectCorrectedGlobalRadiation", 100.0 * intervals[i] / 60.0);
        run.add("cloudiness", 0.5);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 2; ++c) {
                run.grid("temperature")[r][c] = 0.5;
                run.grid("precipitation")[r][c] = 0.0;
            }
        InterceptionSection s;
        s.method = 21;
        s.interval = intervals[i];
        SubmodelRun::writeControlFile(s.text());
        int code = -1;
        interzeptionsmodellklasse* m = build(&code, run);
        ASSERT_NE(m, nullptr) << run.console.str();
        m->setRainSnowParameters(0.0, 0.0);
        m->canopy[interzeptionsmodellklasse::LOAD].data[1][1] = 20.0;
        m->canopy[interzeptionsmodellklasse::ALBEDO].data[1][1] = 0.1;  // old snow: no ageing
        m->runTimeStep(0, 24, 15, 3, 2002);
        loss[i] = 20.0 - m->canopy[interzeptionsmodellklasse::LOAD].data[1][1];
        finish(m);
    }
    ASSERT_GT(loss[0], 0.0);
    EXPECT_NEAR(loss[1] / loss[0], 24.0, 1e-9);
}
