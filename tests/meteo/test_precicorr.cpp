// Precipitation correction: the factor, the refit of the regression bands,
// construction deciding where the correction works, the station-level
// correction on real interpolators and the grid-level correction.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/GridTable.h"
#include "meteo/Meteoint.h"
#include "support/small_catchment.h"
#include "support/test_files.h"
#include "meteo/precicorr.h"

namespace {

// T0 = 0, rain 1.1 + 0.05 W, snow 1.3 + 0.1 W.
const PrecipitationFactors FACTORS{0.0, 1.1, 0.05, 1.3, 0.1};
const char* SECTION = "[precipitation_correction]\n1 do it\n0 threshold\n1.1 rain a\n0.05 rain b\n"
                      "1.3 snow a\n0.1 snow b\n";

TEST(PrecipitationFactor, SnowAtAndBelowTheThresholdRainAboveAndForNaN) {
    struct Case {
        double t, w, expected;
    };
    const Case cases[] = {
        {-5.0, 0.0, 1.3}, {0.0, 2.0, 1.5}, {0.001, 2.0, 1.2},
        {std::numeric_limits<double>::quiet_NaN(), 4.0, 1.3},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(FACTORS.factor(c.t, c.w), c.expected) << c.t;
}

RegressionRecord record(double a1, double b1, double L, double a2, double b2, double U, double a3, double b3) {
    RegressionRecord r;
    r.a1 = a1;
    r.b1 = b1;
    r.lowerBreak = L;
    r.a2 = a2;
    r.b2 = b2;
    r.upperBreak = U;
    r.a3 = a3;
    r.b3 = b3;
    return r;
}

bool finite(const RegressionRecord& r) {
    for (double v : {r.a1, r.b1, r.lowerBreak, r.a2, r.b2, r.upperBreak, r.a3, r.b3})
        if (!std::isfinite(v)) return false;
    return true;
}

TEST(RegressionRefit, BandsAreRefittedAndJoined) {
    auto one = [](double) { return 1.0; };
    auto twice = [](double) { return 2.0; };
    // Snow above 1000 m doubles, rain below keeps: factor steps at 1000 m.
    auto step = [](double z) { return z > 1000.0 ? 2.0 : 1.0; };
    struct Case {
        const char* what;
        RegressionRecord in;
        std::function<double(double)> factor;
        RegressionRecord expected;
    };
    // Continuous lines: 10 + 0.01 z, breaks 500 / 1500, max elevation 3000.
    const RegressionRecord continuous = record(10, 0.01, 500, 10, 0.01, 1500, 10, 0.01);
    const Case cases[] = {
        {"identity keeps continuous lines", continuous, one, continuous},
        {"a constant factor scales every line", continuous, twice, record(20, 0.02, 500, 20, 0.02, 1500, 20, 0.02)},
        // Line 2 is not refitted while line 1 is; the join takes it from
        // line 1 at L (15) to line 3 at U (2 * 25 = 50, the fit of doubled
        // samples above U).
        {"a factor above 1000 m moves the join", continuous, step,
         record(10, 0.01, 500, 15 - (35.0 / 1000) * 500, 35.0 / 1000, 1500, 20, 0.02)},
        // Lines that do not meet at the breaks are joined even with factor 1.
        {"the join closes gaps at factor 1", record(10, 0.01, 500, 0, 0, 1500, 30, 0.0), one,
         record(10, 0.01, 500, 15 - 0.015 * 500, 0.015, 1500, 30, 0.0)},
        // L <= 0: line 2 is refitted over 0..U, line 3 keeps slope 0, and the
        // upper break moves to where they meet.
        {"without a lower break the upper break moves", record(5, 0, 0, 10, 0.01, 1000, 30, 0.0), twice,
         record(5, 0, 0, 20, 0.02, 500, 30, 0.0)},
        {"a missing regression stays", record(-10000, 1, 500, 1, 1, 1000, 1, 1), twice,
         record(-10000, 1, 500, 1, 1, 1000, 1, 1)},
    };
    for (const Case& c : cases) {
        RegressionRecord r = c.in;
        refitCorrectedRegression(r, 9999.0, 3000.0, c.factor);
        const RegressionRecord& e = c.expected;
        EXPECT_NEAR(r.a1, e.a1, 1e-9) << c.what;
        EXPECT_NEAR(r.b1, e.b1, 1e-12) << c.what;
        EXPECT_EQ(r.lowerBreak, e.lowerBreak) << c.what;
        EXPECT_NEAR(r.a2, e.a2, 1e-9) << c.what;
        EXPECT_NEAR(r.b2, e.b2, 1e-12) << c.what;
        EXPECT_NEAR(r.upperBreak, e.upperBreak, 1e-9) << c.what;
        EXPECT_NEAR(r.a3, e.a3, 1e-9) << c.what;
        EXPECT_NEAR(r.b3, e.b3, 1e-12) << c.what;
    }
}

TEST(RegressionRefit, DegenerateBandsGiveFiniteCoefficients) {
    auto twice = [](double) { return 2.0; };
    // Coinciding breaks: no band between them to join (division by U - L).
    RegressionRecord equalBreaks = record(10, 0.01, 800, 10, 0.01, 800, 10, 0.01);
    refitCorrectedRegression(equalBreaks, 9999.0, 3000.0, twice);
    EXPECT_TRUE(finite(equalBreaks));
    EXPECT_NEAR(equalBreaks.a1, 20, 1e-9);
    EXPECT_NEAR(equalBreaks.b3, 0.02, 1e-12);
    EXPECT_EQ(equalBreaks.upperBreak, 800);

    // A band too narrow for a step to move the elevation: one sample, so the
    // slope cannot be fitted; it stays and the intercept takes the sample.
    RegressionRecord narrow = record(10, 0.01, 5e-324, 10, 0.01, 1500, 10, 0.01);
    refitCorrectedRegression(narrow, 9999.0, 3000.0, twice);
    EXPECT_TRUE(finite(narrow));
    EXPECT_NEAR(narrow.a1, 20, 1e-9);
    EXPECT_EQ(narrow.b1, 0.01);

    // Maximum elevation at the upper break: line 3 has no band and stays.
    RegressionRecord flatTop = record(10, 0.01, 0, 10, 0.01, 3000, 10, 0.01);
    refitCorrectedRegression(flatTop, 9999.0, 3000.0, twice);
    EXPECT_TRUE(finite(flatTop));
    EXPECT_EQ(flatTop.a3, 10);
}

// A 4 x 4 grid of cellsize 10 with the grids every interpolator needs.
struct CorrectionRun : ::testing::Test {
    std::ostringstream console;
    DiagStream diag{"diag.xml", 4, console};
    std::unique_ptr<SmallCatchment> world;
    GridTableEntry* table = nullptr;
    const GridGeometry geometry{4, 4, 1, 4, 0.0, 0.0, 10.0, NODATA};
    std::vector<meteointerpol*> interpolators;
    std::vector<std::string> nameStore;
    std::vector<char*> names{nullptr};
    int nextIndex = 1;

    void SetUp() override {
        world = std::make_unique<SmallCatchment>(
            diag, CatchmentShape{4, 4, 10.0, [](int r) { return 100.0 * (5 - r); }, false});
        table = world->table;
        table[6].data[1][1] = 1.0;  // a cell of another instance
        nextIndex = 7;
    }
    void TearDown() override {
        for (meteointerpol* m : interpolators) {
            m->releaseAll();
            delete m;
        }
        interpolators.clear();
        world.reset();
    }
    double** addGrid(const char* file, const char* name, const std::function<double(int, int)>& value) {
        const int index = nextIndex++;
        world->addGrid(index, file, name, value);
        return table[index].data;
    }

    // Stations A (0, 0) at 100 m and B (30, 0) at 200 m; two records with
    // the same values (the second one is marked when its values are equal).
    static std::string stations(const std::string& values) {
        return "v\nYY MM DD HH 100 200\nX X X X 0 30\nY Y Y Y 0 0\n-\n2001 1 1 0 " + values + "\n2001 1 1 1 " +
               values + "\n";
    }
    static std::string section(const std::string& name, int method, const std::string& file) {
        return "[" + name + "]\n" + std::to_string(method) + " method\n" + file +
               "\nregress.txt\n" + name + ".asc\n0\n1.0\n" + name +
               ".stat 0\n9999\n2\n0.5\n100\n0\n1\n-1000 lower\n1000 upper\n-1000\n1000\n0\n";
    }
    void addInterpolator(const std::string& name, int method, const std::string& values,
                         std::string& control) {
        writeFile(name + ".txt", stations(values));
        control += section(name, method, name + ".txt");
        nameStore.push_back(name);
    }
    void makeInterpolators(const std::string& control) {
        writeFile("control.txt", control);
        for (const std::string& n : nameStore) {
            int code = -1;
            interpolators.push_back(world->newInterpolator(&code, n.c_str(), nextIndex++, ModelDate{0, 1, 1, 1, 2001}));
            ASSERT_EQ(code, 0);
        }
        for (std::string& n : nameStore) names.push_back(&n[0]);
    }

    struct Deleter {
        void operator()(precicorrclass* p) const {
            p->releaseAll();
            delete p;
        }
    };
    using Correction = std::unique_ptr<precicorrclass, Deleter>;
    Correction make(bool routingOnly = false) {
        int code = -1;
        Correction p(new precicorrclass(&code, &diag, &interpolators, names.data(), "control.txt",
                                        static_cast<int>(interpolators.size()), 1, table, world->columns.data(), geometry,
                                        nullptr, nullptr, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                        routingOnly, nullptr));
        EXPECT_EQ(code, 0);
        return p;
    }
    int failure(const std::string& control) {
        writeFile("control.txt", control);
        int code = -1;
        try {
            make();
        } catch (int thrown) {
            EXPECT_EQ(code, -1);  // the object never came to be
            return thrown;
        }
        return 0;
    }
    void step(meteointerpol& m) {
        int minute, hour, day, month, year;
        m.getCurrentDate(minute, hour, day, month, year);
        m.interpolate(minute, hour, day, month, year);
    }
};

// A at -2 degrees with wind 2 gets snow (1.3 + 0.2), B at 5 degrees with
// wind 4 rain (1.1 + 0.2); missing values stay missing.
TEST_F(CorrectionRun, StationValuesAreCorrectedBeforeTheInterpolation) {
    std::string control = SECTION;
    addInterpolator("precipitation", 1, "10 10", control);
    addInterpolator("temperature", 4, "-2 5", control);
    addInterpolator("wind_speed", 4, "2 4", control);
    makeInterpolators(control);
    Correction p = make();
    ASSERT_EQ(p->correctAfterInterpolation, 0);
    meteointerpol& precipitation = *interpolators[0];
    for (meteointerpol* m : interpolators) m->readNextRecord();
    ASSERT_EQ(precipitation.stationFiles[0].allValuesEqual, 1);

    p->prepareCorrection();
    EXPECT_DOUBLE_EQ(precipitation.stationFiles[0].stationValues[1], 15.0);
    EXPECT_DOUBLE_EQ(precipitation.stationFiles[0].stationValues[2], 13.0);
    EXPECT_DOUBLE_EQ(p->stationTemperatures[1], -2.0);
    EXPECT_DOUBLE_EQ(p->stationWinds[2], 4.0);
    // The equal values of the record are no longer equal: the grid must
    // show both stations, not the first one everywhere.
    step(precipitation);
    EXPECT_GT(precipitation.resultGrid[4][1], 14.9);
    EXPECT_LT(precipitation.resultGrid[4][4], 13.1);
    EXPECT_EQ(p->correctionSwitch, 1);
}

// Precipitation by an elevation regression fitted from A (10) and B (20):
// 0.1 z above elevation 0. The temperature, from a regression file, is -5
// at every elevation: snow, no wind, factor 1.3, so the refitted
// regression gives 0.13 z.
TEST_F(CorrectionRun, RegressionOfThePrecipitationInterpolatorIsRefitted) {
    std::string control = SECTION;
    addInterpolator("precipitation", 10, "10 20", control);
    const std::string fit = section("precipitation", 10, "precipitation.txt");
    control.replace(control.find(fit), fit.size(),
                    fit.substr(0, fit.find("regress.txt")) + "150 250 0 0 10" +
                        fit.substr(fit.find("regress.txt") + 11));
    control += section("temperature", 2, "unused.txt");
    nameStore.push_back("temperature");
    const std::string flat = " -5 0 0 -5 0 1000 -5 0 -10000 0 0\n";
    writeFile("regress.txt", "jr mo\n2001 1 1 0" + flat + "2001 1 1 1" + flat);
    makeInterpolators(control);
    Correction p = make();
    ASSERT_EQ(p->correctAfterInterpolation, 0);
    p->setMaxElevation(400);
    meteointerpol& precipitation = *interpolators[0];
    precipitation.computeElevationRegression(0);
    ASSERT_NEAR(precipitation.regressionRecord()->b2, 0.1, 1e-12);
    p->prepareCorrection();
    EXPECT_NEAR(precipitation.regressionRecord()->b2, 0.13, 1e-12);
    EXPECT_NEAR(precipitation.regressionRecord()->b3, 0.13, 1e-12);
    EXPECT_EQ(precipitation.regressionRecord()->lowerBreak, 0.0);
    step(precipitation);
    for (int r = 1; r <= 4; ++r) EXPECT_NEAR(precipitation.resultGrid[r][2], 0.13 * 100 * (5 - r), 1e-9) << r;
}

TEST_F(CorrectionRun, WithoutTemperatureAndWindEveryValidValueTakesTheRainConstant) {
    std::string control = SECTION;
    addInterpolator("precipitation", 1, "10 -99999", control);
    makeInterpolators(control);
    Correction p = make();
    ASSERT_EQ(p->correctAfterInterpolation, 0);
    EXPECT_EQ(p->noTemperature, 1);
    EXPECT_EQ(p->noWind, 1);
    p->prepareCorrection();
    EXPECT_DOUBLE_EQ(interpolators[0]->stationFiles[0].stationValues[1], 11.0);
    EXPECT_EQ(interpolators[0]->stationFiles[0].stationValues[2], -10000.0);
}

TEST_F(CorrectionRun, ConstructionDecidesWhereTheCorrectionWorks) {
    struct Case {
        const char* what;
        int switchValue;
        bool routingOnly;
        bool precipitationInterpolated;
        bool temperatureAsGrid;
        int expectedSwitch;
        int expectedAfter;
    };
    const Case cases[] = {
        {"switched off", 0, false, true, false, 0, 0},
        {"routing only", 1, true, true, false, 0, 0},
        {"station level", 1, false, true, false, 1, 0},
        {"precipitation only as a grid", 1, false, false, false, 1, 1},
        {"temperature only as a grid", 1, false, true, true, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        nameStore.clear();
        names.assign(1, nullptr);
        SetUp();
        std::string control = "[precipitation_correction]\n" + std::to_string(c.switchValue) +
                              "\n0\n1.1\n0.05\n1.3\n0.1\n";
        if (c.precipitationInterpolated) {
            addInterpolator("precipitation", 1, "10 10", control);
        } else {
            addGrid("p.asc", "precipitation", [](int, int) { return 1.0; });
        }
        if (c.temperatureAsGrid) addGrid("t.asc", "temperature", [](int, int) { return 1.0; });
        makeInterpolators(control);
        Correction p = make(c.routingOnly);
        EXPECT_EQ(p->correctionSwitch, c.expectedSwitch);
        EXPECT_EQ(p->correctAfterInterpolation, c.expectedAfter);
        if (c.expectedSwitch == 0) {
            p->prepareCorrection();
            p->correctPrecipitation();
            EXPECT_EQ(interpolators[0]->stationFiles[0].stationValues[1], 10.0);
        }
    }
}

TEST_F(CorrectionRun, SectionAndGridFailuresAreThrown) {
    EXPECT_EQ(failure("[other]\n1\n"), 17);
    EXPECT_EQ(failure("[precipitation_correction]\n1\n0\n1.1\nx\n"), 17);
    // Switched on without any precipitation grid.
    EXPECT_EQ(failure(SECTION), 33);
    // Switched off: no grid is looked up.
    EXPECT_EQ(failure("[precipitation_correction]\n0\n0\n1\n0\n1\n0\n"), 0);
    EXPECT_NE(console.str().find("Anstieg Regen fuer "), std::string::npos);
}

// Cells: snow at T0 exactly, rain above, missing temperature counts as rain,
// missing wind as 0, missing precipitation stays, zero stays zero, and the
// cell of instance 1 is left alone.
TEST_F(CorrectionRun, GridCellsAreCorrectedAfterTheInterpolation) {
    const double P[4][4] = {{10, 10, 10, 10}, {10, 10, 10, 10}, {-9999, 0, 10, 10}, {10, 10, 10, 10}};
    const double T[4][4] = {{-1, -1, -1, -1}, {0, 1, NODATA, 5}, {0, 0, 0, 0}, {-3, -3, -3, -3}};
    const double W[4][4] = {{2, 2, 2, 2}, {2, 2, 2, NODATA}, {2, 2, 2, 2}, {0, 0, 0, 0}};
    double** p = addGrid("p.asc", "precipitation", [&](int r, int c) { return P[r - 1][c - 1]; });
    addGrid("t.asc", "temperature", [&](int r, int c) { return T[r - 1][c - 1]; });
    addGrid("w.asc", "wind_speed", [&](int r, int c) { return W[r - 1][c - 1]; });
    writeFile("control.txt", SECTION);
    Correction corr = make();
    ASSERT_EQ(corr->correctAfterInterpolation, 1);
    corr->prepareCorrection();  // nothing at grid level
    EXPECT_EQ(p[2][1], 10.0);
    corr->correctPrecipitation();
    const double expected[4][4] = {{10, 15, 15, 15}, {15, 12, 12, 11}, {-9999, 0, 15, 15}, {13, 13, 13, 13}};
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c) EXPECT_NEAR(p[r][c], expected[r - 1][c - 1], 1e-12) << r << "," << c;
}

}  // namespace
