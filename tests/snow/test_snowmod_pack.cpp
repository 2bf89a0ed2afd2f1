// The snow model with a layered snow pack registered the way the soil
// model does it (stacks of 3 layers found by name): the pack follows the
// bulk solid storage through snowfall, melt and slides, and the dump mode
// writes a file per inconsistent pack up to its limit, or stops the step
// with code 199 after the loop.
#include <gtest/gtest.h>

#include "config/SnowLayerProperties.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "config/LanduseTable.h"
#include "config/SnowLayerProperties.h"
#include "config/tracer_ini_class.h"
#include "snow/Snowmod.h"
#include "support/submodel_fixture.h"

namespace {

constexpr int LAYERS = 3;
constexpr double ND = -9999.0;

// A stack of levels 0..LAYERS per cell of the 3 x 2 grid.
struct TestStack {
    explicit TestStack(double value)
        : storage(4 * 3 * (LAYERS + 1), value), cells(4 * 3, nullptr), rows(4, nullptr) {
        for (int r = 1; r <= 3; ++r) {
            for (int c = 1; c <= 2; ++c) cells[r * 3 + c] = &storage[(r * 3 + c) * (LAYERS + 1)];
            rows[r] = &cells[r * 3];
        }
    }
    double*** data() { return rows.data(); }
    std::vector<double> storage;
    std::vector<double*> cells;
    std::vector<double**> rows;
};

std::string section(int method, int interval = 60) {
    std::string s =
        "[snow_model]\n1\n" + std::to_string(interval) + "\n" + std::to_string(method) +
        "\n1 transzone\n1 T0R\n0 T0\n0.1 CWH\n0.25 CRFR\n48 DDF\n2 c0\n0.5 c1\n0.01 z0\n0.5 RMFMIN\n1.5 RMFMAX\n"
        "0.4 ALBsnow_min\n0.9 ALBsnow_max\n"
        "rain.asc\n0\nrain.stat 0\nsnow.asc\n0\nsnow.stat 0\ndays.asc\n0\ndays.stat 0\nage.asc\n0\nage.stat 0\n"
        "albedo.stat 0\noutflow.asc\n0\noutflow.stat 0\nmelt.asc\n0\nmelt.stat 0\nsolid.asc\n0\nliquid.asc\n0\n"
        "storage.stat 0\ntotal.asc\n0\n0 readgrid\n";
    if (method >= 5)
        s += "snowtemp.asc\n0\nsnowtemp.stat 0\nsurftemp.asc\n0\nsurftemp.stat 0\ninput.asc\n0\ninput.stat 0\n"
             "mobile.asc\n0\nmobile.stat 0\ndeposition.asc\n0\ndeposition.stat 0\n"
             "55\n1\n30\n0.5\n1\n1\n1\n";
    return s;
}

class SnowPack : public ::testing::Test {
protected:
    SubmodelRun run;
    TestGrid elevation{3, 2, 500.0}, albedo{3, 2, 0.2}, landuse{3, 2, 1.0}, precipitation{3, 2, 0.0},
        temperature{3, 2, -5.0}, upper{3, 2, LAYERS + 1.0}, slope{3, 2, 45.0}, fraction{3, 2, 0.25},
        wind{3, 2, 4.0}, humidity{3, 2, 0.3}, cloudiness{3, 2, 0.5}, radiation{3, 2, 100.0};
    TestStack solid{0.0}, liquid{0.0}, thickness{ND}, density{ND};
    std::vector<LanduseTableEntry> landuseTable;
    schneemodellklasse* snow = nullptr;
    const double maxThickness[LAYERS + 1] = {0.0, 1.0, 0.2, 0.2};
    const double dryDensity[LAYERS + 1] = {0.0, 100.0, 200.0, 300.0};

    TestGrid nightTemperature{3, 2, -5.0};

    void build(int method, bool interceptionFirst = false, int interval = 60) {
        landuseTable.resize(2);
        const char* meadow =
            "1 meadow { method = VariableDayCount; RootDist = 1; TReduWet = 1; HReduDry = 1; "
            "JulDays = 1 100 200 366; Albedo = 0.2 0.2 0.2 0.2; rsc = 1 1 1 1; LAI = 1 1 1 1; Z0 = 1 1 1 1; "
            "VCF = 1 1 1 1; RootDepth = 1 1 1 1; AltDep = 0 0 0 0; }";
        landuseTable[1].parse(&run.diag, meadow, "VariableDayCount");
        int index = 2;
        auto add = [&](const char* name, double** data, double*** stack = nullptr, int levels = 0) {
            run.registrar.registerGrid(index++, "", data, stack, levels, name, 0, 1, 3);
        };
        add("elevation", elevation.data());
        add("zonegrid_soilmodel", run.zoneGrid.data());
        add("albedo", albedo.data());
        add("landuse1", landuse.data());
        add("precipitation", precipitation.data());
        add("temperature", temperature.data());
        if (interval > 720) add("temperature_night", nightTemperature.data());
        add("upperIndexSnow", upper.data());
        add("SnowWaterEquivalentSolid", nullptr, solid.data(), LAYERS);
        add("SnowWaterEquivalentLiquid", nullptr, liquid.data(), LAYERS);
        add("SnowLayerThickness", nullptr, thickness.data(), LAYERS);
        add("SnowDensity", nullptr, density.data(), LAYERS);
        if (method == 5) {
            add("wind_speed", wind.data());
            add("air_humidity", humidity.data());
            add("cloudiness", cloudiness.data());
            add("AspectCorrectedGlobalRadiation", radiation.data());
        }
        if (method == 8) {
            add("slope_angle", slope.data());
            add("slidefraction1", fraction.data());
            add("slidefraction2", fraction.data());
            add("slidefraction3", fraction.data());
            add("slidefraction4", fraction.data());
        }
        // Level 0 of every stack and every layer on the cells without data
        // as the soil model leaves them.
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 2; ++c) thickness.data()[r][c][0] = density.data()[r][c][0] = 0.0;
        SubmodelRun::writeControlFile(section(method, interval));
        SubmodelContext context = run.context();
        context.landuseTable = landuseTable.data();
        int error = 0;
        snow = new schneemodellklasse(&error, context, nullptr, 0);
        ASSERT_EQ(error, 0) << run.takeConsole();
        snow->linkInputGrids(interceptionFirst);
        snow->linkLayeredStacks(LAYERS, maxThickness, dryDensity);
        snow->linkLayeredSnow(true, nullptr, 0.0);
        ASSERT_TRUE(snow->isLayeredSnowActive());
    }
    void TearDown() override {
        if (snow) {
            snow->releaseTracers();
            snow->releaseAll();
            delete snow;
        }
    }
    double** grid(const char* name) {
        for (int i = 1; i < GRID_TABLE_SIZE; ++i)
            if (run.table[i].name && std::string(run.table[i].name) == name) return run.table[i].data;
        return nullptr;
    }
    void step(int hour, double T, double P) {
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 2; ++c) {
                temperature.data()[r][c] = T;
                precipitation.data()[r][c] = P;
            }
        snow->runTimeStep(0, hour, 1, 1, 2001);
        snow->finishTimeStep(0, hour, 1, 1, 2001);
    }
    // Level 0 of the pack is the bulk solid storage on every cell with data.
    void expectPackFollowsStorage(const std::string& when) {
        double** bulk = grid("snowstorage_solid");
        ASSERT_NE(bulk, nullptr);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 2; ++c) {
                if (run.zoneGrid.data()[r][c] == ND) continue;
                double sum = 0.0;
                for (int k = 1; k <= LAYERS; ++k) sum += solid.data()[r][c][k];
                EXPECT_NEAR(solid.data()[r][c][0], bulk[r][c], 1e-9) << when << ", cell " << r << "," << c;
                EXPECT_NEAR(sum, bulk[r][c], 1e-9) << when << ", cell " << r << "," << c;
            }
    }
};

int countDumpFiles() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("."))
        if (e.path().extension() == ".dmp") ++n;
    return n;
}

void removeDumpFiles() {
    for (const auto& e : std::filesystem::directory_iterator("."))
        if (e.path().extension() == ".dmp") std::filesystem::remove(e.path());
}

}  // namespace

TEST_F(SnowPack, FollowsSnowfallAndMelt) {
    build(1);
    step(1, -5.0, 30.0);
    expectPackFollowsStorage("30 mm of snow");
    EXPECT_DOUBLE_EQ(solid.data()[1][1][3], 30.0);  // the lowest layer opens first
    EXPECT_DOUBLE_EQ(upper.data()[1][1], 3.0);
    step(2, -5.0, 50.0);
    expectPackFollowsStorage("50 mm more");
    EXPECT_DOUBLE_EQ(solid.data()[1][1][3], 60.0);
    EXPECT_DOUBLE_EQ(solid.data()[1][1][2], 20.0);
    // 4 °C melts 48 x 4 / 24 = 8 mm: taken from the top layer and collected
    // as the step's liquid water of the pack.
    step(3, 4.0, 0.0);
    expectPackFollowsStorage("8 mm of melt");
    EXPECT_NEAR(grid("snowstorage_solid")[1][1], 72.0, 1e-9);
    EXPECT_NEAR(solid.data()[1][1][2], 12.0, 1e-9);
    EXPECT_NEAR(liquid.data()[1][1][0], 8.0, 1e-9);
}

// The driver hands over the soil model's property table: the layer limits
// come from snow type 1 (0.1 m at 500 kg/m3 take 50 mm per layer).
TEST_F(SnowPack, LayerLimitsFromTheSoilModelsPropertyTable) {
    build(1);
    SnowLayerProperties properties;
    properties.types.resize(2);
    properties.types[1].parse(&run.diag,
                              "1 snow { method = MultipleHorizons; layers = 3; thickness = 0.1; ksat = 1e-4; "
                              "theta_sat = 0.9; theta_res = 0.02; alpha = 3; Par_n = 2; DryDensity = 500; }",
                              "MultipleHorizons");
    properties.types[0].setCode(1);
    properties.types[0].setLayerCount(3);
    snow->linkLayeredSnow(true, &properties, -2.0);
    ASSERT_TRUE(snow->isLayeredSnowActive());
    step(1, -5.0, 80.0);
    expectPackFollowsStorage("80 mm of snow");
    EXPECT_DOUBLE_EQ(solid.data()[1][1][3], 50.0);
    EXPECT_DOUBLE_EQ(solid.data()[1][1][2], 30.0);
    EXPECT_DOUBLE_EQ(upper.data()[1][1], 2.0);
}

TEST_F(SnowPack, FollowsTheSlides) {
    // Cell (1,1) lies highest; snow slides between it and (1,2), the two
    // cells of zone 3 (slide fraction 0.5, deposition capacity 0.18 mm).
    elevation.data()[1][1] = 900.0;
    build(8);
    step(1, -5.0, 30.0);
    expectPackFollowsStorage("after a slide step");
    double** bulk = grid("snowstorage_solid");
    EXPECT_GT(std::fabs(bulk[1][1] - 30.0), 1.0) << "no snow slid";
    EXPECT_NEAR(bulk[1][1] + bulk[1][2], 60.0, 1e-9) << "snow left zone 3";
}

// The energy balance sublimates on dry cold steps: the point model hands the
// loss to the pack, which must lose it once.
TEST_F(SnowPack, SublimationLeavesThePackOnce) {
    build(5);
    step(1, -5.0, 30.0);
    step(2, -5.0, 0.0);
    step(3, -5.0, 0.0);
    double** bulk = grid("snowstorage_solid");
    ASSERT_NE(bulk, nullptr);
    EXPECT_LT(bulk[1][1], 30.0 - 0.01) << "nothing sublimated";
    expectPackFollowsStorage("two dry steps of sublimation");
}

// The evaporation module lowers the solid storage after the cell loop; the
// snow model's totals and pack follow it, and the slides of the next step
// move what is left: the evaporated snow does not come back.
TEST_F(SnowPack, EvaporatedSnowStaysGoneThroughTheSlides) {
    elevation.data()[1][1] = 900.0;
    build(8);
    step(1, -5.0, 30.0);
    double** bulk = grid("snowstorage_solid");
    double** liquidStorage = grid("snowstorage_liquid");
    double** totalStorage = grid("snow_storage_total");
    ASSERT_NE(bulk, nullptr);
    ASSERT_NE(totalStorage, nullptr);
    for (int c = 1; c <= 2; ++c) {
        bulk[1][c] -= 1.5;
        snow->snowEvaporated(1, c, 1.5);
        EXPECT_DOUBLE_EQ(totalStorage[1][c], bulk[1][c] + liquidStorage[1][c]);
    }
    expectPackFollowsStorage("after the evaporation");
    step(2, -5.0, 0.0);
    expectPackFollowsStorage("after the next slide step");
    EXPECT_NEAR(totalStorage[1][1] + totalStorage[1][2], 60.0 - 3.0, 1e-9) << "evaporated snow came back";
}

// A daily step runs the point model for the night and for the day. Snow
// of a cold night that the warm day melts reaches the pack's collector; the
// rain grid, which the soil model adds to the collector as the rain on the
// pack, must then hold only the day's rain: together they are the step's
// precipitation, whatever the night and day temperatures.
TEST_F(SnowPack, DailyStepCollectorAndRainAreThePrecipitation) {
    build(1, false, 1440);
    struct Case {
        double night, day;
    };
    const Case cases[] = {{-5.0, 5.0}, {-5.0, -5.0}, {5.0, 5.0}, {1.0, 8.0}};
    double before = 0.0;
    for (const Case& k : cases) {
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 2; ++c) nightTemperature.data()[r][c] = k.night;
        step(24, k.day, 10.0);
        double** rain = grid("rain_fraction");
        ASSERT_NE(rain, nullptr);
        const double pack = solid.data()[1][1][0];
        const double collected = liquid.data()[1][1][0];
        // Every step's 10 mm: snow kept in the pack, collected melt, rain.
        EXPECT_NEAR(pack - before + collected + rain[1][1], 10.0, 1e-9)
            << "night " << k.night << " day " << k.day << ": pack " << before << " -> " << pack << ", collected "
            << collected << ", rain " << rain[1][1];
        // The snow grid, which a glacierized part takes with the rain grid,
        // completes the step's precipitation.
        EXPECT_NEAR(grid("snow_fraction")[1][1] + rain[1][1], 10.0, 1e-9) << "night " << k.night << " day " << k.day;
        before = pack;
    }
}

TEST_F(SnowPack, DumpFilesUpToTheLimitThenNone) {
    build(1);
    step(1, -5.0, 30.0);
    removeDumpFiles();
    // Liquid water in layer 1 without snow: inconsistent on three cells.
    const int cells[3][2] = {{1, 1}, {1, 2}, {3, 1}};
    for (const auto& rc : cells) liquid.data()[rc[0]][rc[1]][1] = 1.0;
    snow->setDumpOptions(true, false, false, 2);
    run.takeConsole();
    step(5, -5.0, 0.0);
    EXPECT_EQ(countDumpFiles(), 2);
    const std::string console = run.takeConsole();
    size_t first = console.find("has now be written");
    ASSERT_NE(first, std::string::npos) << console;
    EXPECT_EQ(console.find("has now be written", first + 1), std::string::npos);
    EXPECT_NE(console.find("maxDumpFiles=2 active!"), std::string::npos);
    // Every file: the four stacks (levels 0..3) and the upper index, six
    // cell values, one land-use layer, elevation, precipitation (doubles),
    // then five 4-byte date numbers; named by instance, kind, cell and hour.
    int named = 0;
    for (const auto& e : std::filesystem::directory_iterator(".")) {
        if (e.path().extension() != ".dmp") continue;
        EXPECT_EQ(std::filesystem::file_size(e.path()), (4 * (LAYERS + 1) + 1 + 6 + 1 + 2) * 8u + 5 * 4u);
        const std::string name = e.path().filename().string();
        if (name.rfind("MPI_0_swel(1)_dump_row_", 0) == 0 && name.find("_2001010105.dmp") != std::string::npos)
            ++named;
    }
    EXPECT_EQ(named, 2);
    // The counter lives for the run: later steps write no more files.
    step(6, -5.0, 0.0);
    EXPECT_EQ(countDumpFiles(), 2);
    removeDumpFiles();
}

TEST_F(SnowPack, CloseAfterDumpEndsTheStepWithCode199) {
    build(1);
    step(1, -5.0, 30.0);
    removeDumpFiles();
    liquid.data()[3][2][1] = 1.0;
    snow->setDumpOptions(true, true, false, 0);
    run.takeConsole();
    int code = 0;
    try {
        snow->runTimeStep(0, 2, 1, 1, 2001);
    } catch (int c) {
        code = c;
    }
    EXPECT_EQ(code, 199);
    EXPECT_EQ(countDumpFiles(), 1);
    EXPECT_NE(run.takeConsole().find("Snowm odel: command line option -closeAfterDump active!"), std::string::npos);
    removeDumpFiles();
}

TEST_F(SnowPack, TracerInputFollowsTheOrderOfTheModules) {
    // A tracer carried with the precipitation (not evaporating): the snow
    // storage gains input concentration x precipitation. The module that
    // runs before the snow decides the input: the irrigation input when the
    // snow runs first, the interception's outflow (registered after the
    // snow's tracer set-up, as the driver orders it) when the interception
    // runs first.
    for (const bool interceptionFirst : {false, true}) {
        SCOPED_TRACE(interceptionFirst ? "interception first" : "snow first");
        build(1, interceptionFirst);
        std::vector<TracerInfo> tracers(2);
        tracers[1].name = "cl_";
        tracers[1].max_conc = 1e6;
        tracers[1].half_time = -9999;
        tracers[1].statext = "sta";
        tracers[1].gridext = "asc";
        TestGrid input(3, 2, 5.0), interception(3, 2, 2.0);
        // Lookups stop at the first free entry: register at the next one.
        auto freeEntry = [&] {
            int i = 2;
            while (run.table[i].fileName) ++i;
            return i;
        };
        const int base = freeEntry();
        run.registrar.registerGrid(base, "", input.data(), nullptr, 0, "concflux_tracer_1_input", 0, 1, 3);
        int error = 0;
        snow->initTracers(&error, 1, tracers.data(), nullptr, 0);
        ASSERT_EQ(error, 0) << run.takeConsole();
        const int later = freeEntry();
        run.registrar.registerGrid(later, "", interception.data(), nullptr, 0,
                                   "concflux_tracer_1_interception_model", 0, 1, 3);
        step(1, -5.0, 10.0);
        double** storage = grid("concstor_tracer_1_snow_model");
        ASSERT_NE(storage, nullptr);
        EXPECT_NEAR(storage[1][1], (interceptionFirst ? 2.0 : 5.0) * 10.0, 1e-12);
        snow->releaseTracers();
        snow->releaseAll();
        delete snow;
        snow = nullptr;
        for (int i = 2; i < GRID_TABLE_SIZE; ++i)
            if (run.table[i].name) run.registrar.releaseGrid(i);
    }
}
