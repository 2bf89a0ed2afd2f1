// The evapotranspiration module on a small grid: the section's failures
// with their codes, a daily step that must not compound its temperature
// change on a grid nobody rewrites, storeys missing in the middle, the
// empirical methods' layer copies, and the snow evaporation and real totals
// with a solid snow storage that the test registers in place of the snow
// model.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "framework/StepInputs.h"
#include "landsurface/Etpetr.h"
#include "landsurface/landsurface_fixture.h"

using namespace ls;

namespace {

verdunstungsmodellklasse* build(int* code, LandsurfaceRun& run) {
    try {
        return new verdunstungsmodellklasse(code, run.landsurfaceContext(), nullptr, 0);
    } catch (int) {
        return nullptr;
    }
}

void finish(verdunstungsmodellklasse* m) {
    if (!m) return;
    m->releaseAll();
    delete m;
}

}  // namespace

TEST(EvapotranspirationSection, FailuresStopWithTheirCodes) {
    struct Case {
        const char* what;
        void (*edit)(EtpSection&, LandsurfaceRun&);
        int layers;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"HAMON with two layers", [](EtpSection& s, LandsurfaceRun&) { s.method = 2; }, 2, 44,
         "only possible\nfor unlayered Vegetation. Actual parameters: method: 2, number of layers: 2"},
        {"comment after the HAMON values",
         [](EtpSection& s, LandsurfaceRun&) { s.hamon += " monthly PEC"; }, 1, 45,
         // The reading of the HAUDE values meets the comment on the HAMON line.
         "fh-parameter for \n (control file \"control.txt\", line 5)\nHAUDE-evaporation"},
        {"eleven HAUDE values", [](EtpSection& s, LandsurfaceRun&) { s.haude = "1 1 1 1 1 1 1 1 1 1 1 x"; }, 1, 45,
         "fh-parameter"},
        {"one of day fraction and variability", [](EtpSection& s, LandsurfaceRun&) { s.fractions = "0.6"; }, 1, 114,
         "error reading fraction for temperature amplitude"},
        {"day fraction 1.5", [](EtpSection& s, LandsurfaceRun&) { s.fractions = "1.5 0.1"; }, 1, 137,
         "amplitude_fraction_day: 1.5"},
        {"diffuse share 0.01", [](EtpSection& s, LandsurfaceRun&) { s.radiation = "0.01 0.74 0.25 0"; }, 1, 115,
         "too small: 0.01"},
        {"diffuse share 0.6", [](EtpSection& s, LandsurfaceRun&) { s.radiation = "0.6 0.15 0.25 0"; }, 1, 116,
         "too large: 0.6"},
        {"coefficients summing to 0.9", [](EtpSection& s, LandsurfaceRun&) { s.radiation = "0.2 0.45 0.25 0"; }, 1,
         117, "= 0.9"},
        {"constant sunshine polynomial", [](EtpSection& s, LandsurfaceRun&) { s.sunshine = "0.3 0 0 0"; }, 1, 136,
         "There must be at minimum a linear relationship"},
        {"no sunshine threshold in 0..1", [](EtpSection& s, LandsurfaceRun&) { s.sunshine = "0.5 0.5 0 0"; }, 1, 10,
         "No null point (root) was found between 0 and 1"},
        {"one turbidity number", [](EtpSection& s, LandsurfaceRun&) { s.turbidity = "0.88 x"; }, 1, 17,
         "turbidity coefficients a b for "},
        {"eleven amplitudes", [](EtpSection& s, LandsurfaceRun&) { s.amplitudes = "1 1 1 1 1 1 1 1 1 1 1 x"; }, 1, 17,
         "monthly temperature amplitudes for "},
        {"height scale 0", [](EtpSection& s, LandsurfaceRun&) { s.height = "0 H"; }, 1, 17, "height scale"},
        {"method 5", [](EtpSection& s, LandsurfaceRun&) { s.method = 5; }, 1, 46, "erlative sunshine duration"},
        {"no humidity and no vapour pressure",
         [](EtpSection&, LandsurfaceRun& r) { r.remove("air_humidity"); }, 1, 46, "vapor pressure (e, in mbar)"},
        {"tiles without fraction grids", [](EtpSection& s, LandsurfaceRun&) { s.extra = "[ArcVegIntegration]\n2\n"; },
         1, 1400, "initializing ETPETR: [ArcVegIntegration] is active"},
        {"no wind", [](EtpSection&, LandsurfaceRun& r) { r.remove("wind_speed"); }, 1, 33, "wind_speed"},
        {"no night temperature for a daily step",
         [](EtpSection&, LandsurfaceRun& r) { r.remove("temperature_night"); }, 1, 33, "temperature_night"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        LandsurfaceRun run;
        run.addInputs(k.layers);
        EtpSection s;
        k.edit(s, run);
        SubmodelRun::writeControlFile(s.text());
        int code = -1;
        verdunstungsmodellklasse* m = build(&code, run);
        EXPECT_EQ(m, nullptr);
        EXPECT_EQ(code, k.code);
        EXPECT_NE(run.console.str().find(k.text), std::string::npos) << run.console.str();
        finish(m);
    }
}

TEST(EvapotranspirationSection, SettingsAndOutputGrids) {
    LandsurfaceRun run;
    run.addInputs(2);
    EtpSection s;
    s.tail = "\nHamonCorrectionOpenWater = 0.8\n";  // an empty cloudiness line
    SubmodelRun::writeControlFile(s.text());
    int code = -1;
    verdunstungsmodellklasse* m = build(&code, run);
    ASSERT_NE(m, nullptr) << run.console.str();
    EXPECT_DOUBLE_EQ(m->openWaterHamonFactor, 0.8);
    EXPECT_NEAR(m->sunshineThreshold, 0.24310291687, 1e-9);
    // 3 (n + 1) family grids and six single ones, in consecutive entries.
    int first = 0;
    for (int i = 1; i < GRID_TABLE_SIZE; ++i)
        if (run.table[i].name && std::string(run.table[i].name) == "pot_transpiration0") first = i;
    ASSERT_GT(first, 0);
    const char* expected[] = {"pot_transpiration0", "real_transpiration0", "potential_InterceptionEvap0",
                              "pot_transpiration1", "real_transpiration1", "potential_InterceptionEvap1",
                              "pot_transpiration2", "real_transpiration2", "potential_InterceptionEvap2",
                              "potential_evaporation", "real_evaporation", "snow_evaporation",
                              "AspectCorrectedGlobalRadiation", "cloudiness", "SSDTemp"};
    for (int j = 0; j < 15; ++j) EXPECT_STREQ(run.table[first + j].name, expected[j]);
    EXPECT_STREQ(run.table[first + 3].fileName, "etp_Layer_1.asc");
    finish(m);
}

// A daily step raises the day and lowers the night temperature by the
// amplitude; on a temperature grid that nothing rewrites, the next step
// starts again from the grid's own value instead of piling up: the driver's
// record of the step's inputs puts the grids back at the top of each step.
TEST(EvapotranspirationStep, DailyTemperatureSplitDoesNotCompound) {
    LandsurfaceRun run;
    run.addInputs(1);
    run.add("sunshine_duration", 0.5);
    EtpSection s;
    s.amplitudes = "10 10 10 10 10 10 10 10 10 10 10 10";
    s.fractions = "0.6 0.0";
    SubmodelRun::writeControlFile(s.text());
    int code = -1;
    verdunstungsmodellklasse* m = build(&code, run);
    ASSERT_NE(m, nullptr) << run.console.str();
    StepInputCopies copies;
    copies.track(&run.registrar, {"temperature", "temperature_night", "global_radiation"});
    // writer: what an owner writes at the top of the step, before the copy.
    auto step = [&](const std::function<void()>& writer) {
        copies.restore();
        writer();
        copies.keep();
        copies.keepRewritten();
        m->runTimeStep(0, 24, 1, 7, 2001);
    };
    double** day = run.grid("temperature");
    double** night = run.grid("temperature_night");
    step([] {});
    const double day1 = day[1][1], night1 = night[1][1];
    EXPECT_GT(day1, 15.0);
    EXPECT_LT(night1, 15.0);
    EXPECT_NEAR((day1 - 15.0) / (15.0 - night1), 0.6 / 0.4, 1e-9);
    const double radiation1 = run.grid("global_radiation")[1][1];
    for (int k = 0; k < 3; ++k) step([] {});
    EXPECT_DOUBLE_EQ(day[1][1], day1);
    EXPECT_DOUBLE_EQ(night[1][1], night1);
    EXPECT_DOUBLE_EQ(run.grid("global_radiation")[1][1], radiation1);
    // A grid rewritten by its owner gets this step's change on the new value.
    step([&] {
        day[1][1] = 20.0;
        night[1][1] = 20.0;
    });
    EXPECT_NEAR(day[1][1], 20.0 + (day1 - 15.0), 1e-9);
    EXPECT_NEAR(night[1][1], 20.0 - (15.0 - night1), 1e-9);
    EXPECT_GT(m->potentialTranspiration[1].data[1][1], 0.0);
    finish(m);
}

// Three storeys of which the middle one is missing at a cell: the lowest
// works below the top one alone, the soil evaporation is formed once, and
// everything stays finite.
TEST(EvapotranspirationStep, StoreyMissingInTheMiddle) {
    LandsurfaceRun run;
    run.addInputs(3);
    run.add("sunshine_duration", 0.5);
    run.grid("landuse2")[1][1] = -9999;
    run.grid("leaf_area_index2")[1][1] = -9999;
    EtpSection s;
    SubmodelRun::writeControlFile(s.text());
    int code = -1;
    verdunstungsmodellklasse* m = build(&code, run);
    ASSERT_NE(m, nullptr) << run.console.str();
    m->runTimeStep(0, 24, 1, 7, 2001);
    const double p3gap = m->potentialTranspiration[3].data[1][1], p3full = m->potentialTranspiration[3].data[1][2];
    EXPECT_TRUE(std::isfinite(p3gap));
    EXPECT_EQ(m->potentialTranspiration[2].data[1][1], 0.0);
    // Less shade than below two storeys: more transpiration.
    EXPECT_GT(p3gap, p3full);
    const double e = m->potentialEvaporation.data[1][1];
    EXPECT_TRUE(std::isfinite(e));
    EXPECT_GT(e, 0.0);
    double sum = e;
    for (int l = 1; l <= 3; ++l) sum += m->potentialTranspiration[l].data[1][1];
    EXPECT_NEAR(m->potentialTranspiration[0].data[1][1], sum, 1e-12);
    finish(m);
}

// The empirical methods fill layer 0 and copy it to layer 1; a WENDLING
// potential below -22 °C is negative and hands the soil no water.
TEST(EvapotranspirationStep, EmpiricalMethodsFillLayerZeroAndOne) {
    struct Case {
        int method;
        double T;
        double expected;
    };
    const Case cases[] = {{3, -30.0, 0.0}, {4, 20.0, 2.91479}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.method);
        LandsurfaceRun run;
        run.addInputs(1);
        run.add("sunshine_duration", 0.5);
        run.add("temperature_14", k.T);
        run.add("air_humidity_14", 0.5);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 2; ++c) run.grid("temperature")[r][c] = k.T;
        EtpSection s;
        s.method = k.method;
        SubmodelRun::writeControlFile(s.text());
        int code = -1;
        verdunstungsmodellklasse* m = build(&code, run);
        ASSERT_NE(m, nullptr) << run.console.str();
        m->runTimeStep(0, 24, 1, 7, 2001);
        const double p0 = m->potentialTranspiration[0].data[3][1];
        EXPECT_NEAR(p0, k.expected, 1e-4);
        EXPECT_DOUBLE_EQ(m->potentialTranspiration[1].data[3][1], p0);
        EXPECT_DOUBLE_EQ(m->potentialInterception[1].data[3][1], p0);
        EXPECT_GE(m->potentialEvaporation.data[3][1], 0.0);
        EXPECT_NEAR(m->potentialEvaporation.data[3][1], 0.5 * p0, 1e-12);
        finish(m);
    }
}

// HAMON, WENDLING and HAUDE give one demand E: layer 1 carries all of it and
// the potential evaporation (1 - c)·E is the soil's share of it. What
// interception and snow take from layer 1 leaves the soil only its share of
// the rest, so that even a soil that gives all that is asked (transpiration
// c times layer 1's demand, the whole evaporation demand) keeps the real
// total within E. Coverage c = 0.5, E = 2 mm, potential evaporation 1 mm.
TEST(SnowEvaporation, RealTotalStaysWithinTheDemandOfTheEmpiricalMethods) {
    struct Case {
        const char* what;
        double interception, storage;
        double eSnow, soilDemand, realTotal;
    };
    const Case cases[] = {
        {"neither interception nor snow", 0.0, 0.0, 0.0, 1.0, 2.0},
        {"interception takes 1 mm", 1.0, 0.0, 0.0, 0.5, 2.0},
        {"ample snow", 0.0, 10.0, 2.0, 0.0, 2.0},
        {"0.5 mm of snow", 0.0, 0.5, 0.5, 0.75, 2.0},
        {"interception 1 mm and 0.25 mm of snow", 1.0, 0.25, 0.25, 0.375, 2.0},
    };
    for (int method = 2; method <= 4; ++method) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.what) + ", method " + std::to_string(method));
            LandsurfaceRun run;
            run.addInputs(1);
            run.add("sunshine_duration", 0.5);
            run.add("temperature_14", 10.0);
            run.add("air_humidity_14", 0.5);
            double** snow = run.add("snowstorage_solid", k.storage);
            EtpSection s;
            s.method = method;
            SubmodelRun::writeControlFile(s.text());
            int code = -1;
            verdunstungsmodellklasse* m = build(&code, run);
            ASSERT_NE(m, nullptr) << run.console.str();
            m->setSolidSnowStorageGrid(snow);
            m->setSnowModelMethod(1);
            m->runTimeStep(0, 24, 1, 7, 2001);
            // Interception lowers the demand of layer 1 (and of layer 0) in place.
            m->potentialTranspiration[0].data[1][1] = 2.0 - k.interception;
            m->potentialTranspiration[1].data[1][1] = 2.0 - k.interception;
            m->potentialEvaporation.data[1][1] = 1.0;
            run.add("interception_evaporation0", k.interception);
            m->computeSnowEvaporation(0, 24, 1, 7, 2001);
            m->beginSubSteps(0, 24, 1, 7, 2001, 0);
            EXPECT_DOUBLE_EQ(m->snowEvaporation.data[1][1], k.eSnow);
            EXPECT_DOUBLE_EQ(m->potentialEvaporation.data[1][1], k.soilDemand);
            // The most a soil gives: c times layer 1's demand and all the
            // evaporation demand.
            m->realTranspiration[1].data[1][1] = 0.5 * m->potentialTranspiration[1].data[1][1];
            m->realEvaporation.data[1][1] = m->potentialEvaporation.data[1][1];
            m->endSubSteps(0, 24, 1, 7, 2001, 0);
            EXPECT_DOUBLE_EQ(m->realTranspiration[0].data[1][1], k.realTotal);
            EXPECT_LE(m->realTranspiration[0].data[1][1], 2.0);
            finish(m);
        }
    }
}

// Evaporation from the snow model's solid storage against the layer and soil
// potentials, and the real total of layer 0 after the sub-steps.
TEST(SnowEvaporation, TakesThePotentialsFromTheSnow) {
    struct Case {
        const char* what;
        int snowMethod;
        double storage, glacier;
        double eSnow, p1, ePot, storageLeft;
    };
    const Case cases[] = {
        {"ample snow", 3, 2.5, 0.0, 2.5, 0.0, 0.5, 0.0},
        {"little snow", 3, 1.0, 0.0, 1.0, 1.0, 1.0, 0.0},
        {"energy-balance snow method blocks the potentials", 6, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0},
        {"no snow", 6, 0.0, 0.0, 0.0, 2.0, 1.0, 0.0},
        {"glacier cell: no storage off the glacier", 3, 2.5, 1.0, 0.0, 2.0, 1.0, 2.5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        LandsurfaceRun run;
        run.addInputs(1);
        run.add("sunshine_duration", 0.5);
        double** snow = run.add("snowstorage_solid", k.storage);
        if (k.glacier > 0.0) run.add("GlacierizedCells", k.glacier);
        EtpSection s;
        SubmodelRun::writeControlFile(s.text());
        int code = -1;
        verdunstungsmodellklasse* m = build(&code, run);
        ASSERT_NE(m, nullptr) << run.console.str();
        m->setSolidSnowStorageGrid(snow);
        m->setSnowModelMethod(k.snowMethod);
        m->runTimeStep(0, 24, 1, 7, 2001);
        m->potentialTranspiration[1].data[1][1] = 2.0;
        m->potentialEvaporation.data[1][1] = 1.0;
        double removed = 0.0;
        int told = 0;
        m->setSnowEvaporationTaken([&](int r, int c, double mm) {
            if (r == 1 && c == 1) {
                removed += mm;
                ++told;
            }
        });
        m->computeSnowEvaporation(0, 24, 1, 7, 2001);
        EXPECT_DOUBLE_EQ(m->snowEvaporation.data[1][1], k.eSnow);
        // The snow model hears of what evaporated, once per cell whose
        // storages may have changed (never with the blocking methods).
        EXPECT_DOUBLE_EQ(removed, k.eSnow);
        EXPECT_EQ(told, k.snowMethod == 6 ? 0 : 1);
        EXPECT_DOUBLE_EQ(m->potentialTranspiration[1].data[1][1], k.p1);
        EXPECT_DOUBLE_EQ(m->potentialEvaporation.data[1][1], k.ePot);
        EXPECT_DOUBLE_EQ(snow[1][1], k.storageLeft);

        // Real totals: interception + snow + soil evaporation + layers.
        double** interception = run.add("interception_evaporation0", 0.25);
        m->beginSubSteps(0, 24, 1, 7, 2001, 0);
        m->realTranspiration[1].data[1][1] = 0.5;
        m->realEvaporation.data[1][1] = 0.125;
        m->endSubSteps(0, 24, 1, 7, 2001, 0);
        EXPECT_DOUBLE_EQ(m->realTranspiration[0].data[1][1], 0.25 + k.eSnow + 0.125 + 0.5);
        (void)interception;
        finish(m);
    }
}

// Twelve-hour steps in January alternate a daylight step (06-18 h) and a
// night step (18-06 h): the night takes the mean relative sunshine of the
// day before, every day anew, instead of a sum that grows without end.
TEST(EvapotranspirationStep, NightTakesTheMeanSunshineOfTheDay) {
    LandsurfaceRun run;
    run.addInputs(1);
    double** sunshine = run.add("sunshine_duration", 0.4);
    EtpSection s;
    s.interval = 720;
    SubmodelRun::writeControlFile(s.text());
    int code = -1;
    verdunstungsmodellklasse* m = build(&code, run);
    ASSERT_NE(m, nullptr) << run.console.str();
    for (int day = 10; day < 14; ++day) {
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 2; ++c) sunshine[r][c] = 0.1 * (day - 8);
        m->runTimeStep(0, 18, day, 1, 2002);
        EXPECT_GT(m->dayShare, 0.5);
        m->runTimeStep(0, 6, day + 1, 1, 2002);
        ASSERT_EQ(m->noDaylight, 1);
        EXPECT_NEAR(m->sunshineSum.data[1][1], 0.1 * (day - 8), 1e-12) << "night after day " << day;
        EXPECT_EQ(m->correctedRadiation.data[1][1], 0.0);
        EXPECT_EQ(m->cloudiness.data[1][1], 0.5);
    }
    finish(m);
}

// A step of two days has more daylight sub-intervals than one day could; the
// sun table grows with it (the sanitizer build sees any write past it).
TEST(EvapotranspirationStep, StepLongerThanADay) {
    LandsurfaceRun run;
    run.addInputs(1);
    EtpSection s;
    s.interval = 2880;
    SubmodelRun::writeControlFile(s.text());
    int code = -1;
    verdunstungsmodellklasse* m = build(&code, run);
    ASSERT_NE(m, nullptr) << run.console.str();
    m->runTimeStep(0, 24, 2, 7, 2001);
    EXPECT_GT(m->subIntervals, 24);
    EXPECT_GE(static_cast<int>(m->cosZenith.size()), m->subIntervals + 1);
    EXPECT_TRUE(std::isfinite(m->potentialTranspiration[0].data[1][1]));
    EXPECT_GT(m->correctedRadiation.data[1][1], 0.0);
    finish(m);
}

// The lake section: without a lake grid lakes stay off; with one, a pond
// grid is required and the initialisation method must be 1 or 2.
TEST(EvapotranspirationLakes, SectionAndGrids) {
    struct Case {
        const char* what;
        bool lakeGrid, pondGrid;
        int initMethod;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"no lake grid", false, false, 1, 0, "no LAKE-grid was found in evapotranspiration\nLake modelling is switched off"},
        {"lake grid without pond grid", true, false, 1, 28, "LAKE-grid was found, but no POND-Grid"},
        {"initialisation method 3", true, true, 3, 211, "Allowed values are 1 (no change of grids) or 2"},
        {"lakes on", true, true, 2, 0, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        LandsurfaceRun run;
        run.addInputs(1);
        if (k.lakeGrid) run.add("lake_codes", 1.0);
        if (k.pondGrid) run.add("ponding_storage", 2.0);
        EtpSection s;
        s.extra = "[lake_model]\n1 switch\n" + std::to_string(k.initMethod) + " init\n0.08 albedo\n0.001 z0\n";
        SubmodelRun::writeControlFile(s.text());
        int code = -1;
        verdunstungsmodellklasse* m = build(&code, run);
        ASSERT_NE(m, nullptr) << run.console.str();
        int thrown = 0;
        try {
            m->initLakes("[lake_model]");
        } catch (int c) {
            thrown = c;
        }
        EXPECT_EQ(thrown, k.code);
        EXPECT_NE(run.console.str().find(k.text), std::string::npos) << run.console.str();
        if (k.code == 0 && k.lakeGrid) {
            EXPECT_EQ(m->lakeSwitch, 1);
            EXPECT_DOUBLE_EQ(m->albedoOpenWater, 0.08);
            // The lake cell evaporates as open water: no interception.
            m->runTimeStep(0, 24, 1, 7, 2001);
            EXPECT_EQ(m->potentialInterception[1].data[1][1], 0.0);
            EXPECT_GT(m->potentialTranspiration[1].data[1][1], 0.0);
        }
        finish(m);
    }
}
