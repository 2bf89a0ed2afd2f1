// The vegetation coupling in the soil model over one season of hourly
// steps: the daily indices per cell, the growing-period classes at the
// season's end (the random bands with draws in row and column order, the
// reference drawn here from its own generator), the core only on ArcVeg
// soil types, and the thickness change moving the geodetic heads, the
// elevation model and the snow layers' heights. S = E never runs the core;
// more growing periods than configured stop with 1505; missing vegetation
// grids stop with 1400.
#include <gtest/gtest.h>

#include <cstdint>

#include "arcveg_fixture.h"

namespace {

// Temperatures per cell; (2,3) lies under snow all season, (2,4) is not an
// ArcVeg soil type. Ten season days give G = 10 T.
const double T[2][4] = {{20.0, 30.0, 60.0, 80.0}, {90.0, 100.0, 40.0, 120.0}};

// A snow stack of levels 0..3 held by the test.
struct SnowHeights {
    std::vector<double> values = std::vector<double>(3 * 5 * 4, 0.0);
    std::vector<double*> cells = std::vector<double*>(3 * 5, nullptr);
    std::vector<double**> rows = std::vector<double**>(3, nullptr);
    TestGrid grid{2, 4, 0.0};
    SnowHeights() {
        for (int r = 1; r <= 2; ++r) {
            rows[r] = &cells[r * 5];
            for (int c = 1; c <= 4; ++c) {
                rows[r][c] = &values[(r * 5 + c) * 4];
                for (int k = 0; k <= 3; ++k) rows[r][c][k] = 1000.0 + 0.1 * (3 - k);
            }
        }
    }
    void registerIn(SoilRun& run) {
        int i = 1;
        while (run.table[i].name) ++i;
        run.registrar.registerGrid(i, "snowh.asc", grid.data(), rows.data(), 3, "geodetic_height_Snow", 0, 1, 2);
    }
};

}  // namespace

TEST(SoilArcVeg, OneSeasonWithGrowingPeriodClasses) {
    ArcVegRun v(0.3);
    double** soil = v.soilTypeGrid();
    soil[2][4] = 2.0;
    ASSERT_EQ(v.construct(ArcVegSettings()), 0) << v.run.takeConsole();
    unsatzonmodellklasse& m = *v.run.model;
    double** temp = v.airTemperature();
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) temp[r][c] = T[r - 1][c - 1];
    v.snow->data()[2][3] = 5.0;
    double** son = v.run.data("AVSON");
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) son[r][c] = 100.0;
    SnowHeights snow;
    snow.registerIn(v.run);
    m.layeredSnowSwitch = 1;
    double hOld[2][4][5];
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c)
            for (int k = 0; k <= 4; ++k) hOld[r - 1][c - 1][k] = m.geodeticHeads[r][c][k];

    v.walk(150, 159);
    double** gdd = v.run.data("AVGDD");
    double** snowFree = v.run.data("AVSNOWFREE");
    double** pgp = v.run.data("AVPGP");
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) {
            const bool snowy = r == 2 && c == 3;
            EXPECT_EQ(gdd[r][c], snowy ? 0.0 : 10.0 * T[r - 1][c - 1]) << r << "," << c;
            EXPECT_EQ(snowFree[r][c], snowy ? 0.0 : 150.0) << r << "," << c;
            EXPECT_EQ(pgp[r][c], 0.0) << "the core waits for the season's end";
        }
    EXPECT_EQ(m.arcVegSeason, 1);
    v.walk(160, 160, 0);
    EXPECT_EQ(m.arcVegSeason, 0);

    // The classes from an own walk of the draws: a band draw where G lies in
    // 450..1000, then the seed draw of the one layer, ArcVeg cells only.
    std::uint64_t next = 1;
    auto draw = [&]() {
        next = (next * 1103515245u + 12345u) % 4294967296u;
        return static_cast<double>((next / 65536u) % 32768u) / 32767.0;
    };
    double** biomass = v.run.data("ArcVeg_Biomass_1");
    double** dem = v.run.table[2].data;
    double** nMinTotal = v.run.data("AVNMINTOT");
    int banded = 0;
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) {
            SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
            const double* h = m.geodeticHeads[r][c];
            const double* ho = hOld[r - 1][c - 1];
            if (r == 2 && c == 4) {
                EXPECT_EQ(pgp[r][c], 0.0);
                EXPECT_EQ(biomass[r][c], 0.5);
                EXPECT_EQ(dem[r][c], 1000.0);
                for (int k = 0; k <= 4; ++k) EXPECT_EQ(h[k], ho[k]);
                EXPECT_EQ(snow.rows[r][c][0], 1000.3);
                continue;
            }
            const double G = gdd[r][c];
            int expected = G < 250 ? 2 : G < 450 ? 3 : G >= 1000 ? 5 : 0;
            if (G >= 450 && G < 750) expected = draw() >= (G - 450) / 300 ? 4 : 3, ++banded;
            else if (G >= 750 && G < 1000) expected = draw() >= (G - 750) * 0.004 ? 5 : 4, ++banded;
            draw();
            EXPECT_EQ(pgp[r][c], expected);
            EXPECT_NEAR(nMinTotal[r][c], expected * 1.0, 1e-12);
            // The surface moves by the biomass change; layer 1 and 2 share it
            // by thickness, the rest of the column stays.
            const double delta = (biomass[r][c] - 0.5) / 500.0 * 0.001;
            EXPECT_NE(delta, 0.0);
            EXPECT_NEAR(h[0], ho[0] + delta, 1e-12);
            EXPECT_NEAR(h[1], ho[1] + delta / 2.0, 1e-12);
            for (int k = 2; k <= 4; ++k) EXPECT_EQ(h[k], ho[k]);
            EXPECT_EQ(dem[r][c], h[0]);
            for (int k = 0; k <= 3; ++k) EXPECT_NEAR(snow.rows[r][c][k], 1000.0 + 0.1 * (3 - k) + delta, 1e-12);
        }
    EXPECT_EQ(banded, 3);
    EXPECT_NE(v.run.takeConsole().find("ArcVeg Core runs now"), std::string::npos);
    // After the season nothing moves until the next one.
    const double after = biomass[1][1];
    v.walk(161, 170);
    EXPECT_EQ(biomass[1][1], after);
    EXPECT_EQ(gdd[1][1], 200.0);
}

TEST(SoilArcVeg, StartEqualToEndNeverRunsTheCore) {
    ArcVegRun v;
    ArcVegSettings s;
    s.S = s.E = 150;
    ASSERT_EQ(v.construct(s), 0) << v.run.takeConsole();
    unsatzonmodellklasse& m = *v.run.model;
    double** temp = v.airTemperature();
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) temp[r][c] = 2.0;
    v.walk(1, 365);
    EXPECT_EQ(m.arcVegSeason, 1);
    double** gdd = v.run.data("AVGDD");
    double** pgp = v.run.data("AVPGP");
    double** biomass = v.run.data("ArcVeg_Biomass_1");
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) {
            EXPECT_EQ(gdd[r][c], 365 * 2.0);
            EXPECT_EQ(pgp[r][c], 0.0);
            EXPECT_EQ(biomass[r][c], 0.5);
            EXPECT_EQ(m.geodeticHeads[r][c][0], 1000.0);
        }
    EXPECT_EQ(v.run.takeConsole().find("ArcVeg Core"), std::string::npos);
}

TEST(SoilArcVeg, MorePeriodsThanConfiguredStop) {
    ArcVegRun v;
    ArcVegSettings s;
    s.periodCount = 1;
    ASSERT_EQ(v.construct(s), 0) << v.run.takeConsole();
    v.walk(150, 159);
    int code = 0;
    try {
        v.walk(160, 160, 0);
    } catch (int c) {
        code = c;
    }
    EXPECT_EQ(code, 1505);
    EXPECT_NE(v.run.takeConsole().find("ArcVeg actual PGP 2count is larger than allowed in the control file "
                                       "(AVNumPGPs = 1)"),
              std::string::npos);
}

TEST(SoilArcVeg, MissingVegetationGridsStop) {
    struct Case {
        std::string missing;
        int counts;
        const char* message;
    };
    const Case cases[] = {
        {"", 0, "ERROR in initializing atcVeg: [ArcVegIntegration] is active but there are no or not all "
                "fraction and/or biomass and/or retrans grids found as standard grids"},
        {"ArcVeg_Fraction_1", 1,
         "ERROR in initializing interception: [ArcVegIntegration] is active but there are no or not all "
         "fraction grids found"},
        {"ArcVeg_Biomass_1", 1,
         "ERROR in initializing ArcVeg: [ArcVegIntegration] is active but there are no or not all biomass "
         "grids found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        ArcVegRun v(0.0, c.missing);
        v.multilayer[1].arcVegFractionCount = c.counts;
        EXPECT_EQ(v.construct(ArcVegSettings()), 1400);
        const std::string console = v.run.takeConsole();
        EXPECT_NE(console.find(c.message), std::string::npos) << console;
    }
}

// The soil model's end of step drives the coupling: 30 May is day 150.
TEST(SoilArcVeg, TheStepsEndRunsTheCoupling) {
    ArcVegRun v;
    ASSERT_EQ(v.construct(ArcVegSettings()), 0) << v.run.takeConsole();
    unsatzonmodellklasse& m = *v.run.model;
    int error = -1;
    m.initTracers(&error, 0, nullptr, nullptr, 0);
    ASSERT_EQ(error, 0) << v.run.takeConsole();
    m.endSubSteps(0, 23, 30, 5, 2001, 1);
    EXPECT_EQ(m.arcVegSeason, 1);
    EXPECT_EQ(v.run.data("AVSNOWFREE")[1][1], 150.0);
}
