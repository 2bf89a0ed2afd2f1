// What the soil model's optional parts add to its start: ice wedges of the
// vegetation coupling (own and neighbour depths), glacier shares and the
// glacier part of the start-up report, the permafrost setting, and the
// irrigation limits with the pumping limit.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "config/IrrigationTableEntry.h"
#include "config/LanduseTable.h"
#include "config/MultilayerLanduseEntry.h"
#include "soil_fixture.h"

namespace {

std::string heatOn() {
    return "[heat_transfer]\n1\n1\n0\n0\n12\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n2.33\n4187\n1940\n2090\n"
           "334000\n1000\n1.22\n0.5\n60\n1800\n1\n1\ntemper.txt\ntemper.stat 0\ntemper.stack\n0\nthaw.asc\n0\n"
           "se.stack\n0\n";
}

std::string arcVegOn() {
    std::string s = "[ArcVegIntegration]\n1 switch\n150\n250\n7\n1 1\n1.5\n1\n1\n2\n500\n";
    for (int i = 0; i < 12; ++i) s += "av" + std::to_string(i) + ".asc\n0\n";
    return s;
}

std::string readFile(const char* name) {
    std::ifstream f(name);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A run with the vegetation coupling on: heat transfer, a land-use table,
// one multilayer entry with initial vegetation values and the wedge depths
// of cell (1, 1) only.
struct VegetationRun {
    SoilRun run;
    std::vector<LanduseTableEntry> landuse;
    std::vector<MultilayerLanduseEntry> multilayer;

    explicit VegetationRun(bool withRetrans) {
        landuse.emplace_back(1);
        landuse.emplace_back(1);
        multilayer.resize(2);
        multilayer[0].code = 1;
        multilayer[1].arcVegFractionCount = multilayer[1].arcVegBiomassCount = multilayer[1].arcVegRetransCount = 1;
        run.grid("ArcVeg_Fraction_1", 0.5);
        run.grid("ArcVeg_Biomass_1", 0.5);
        if (withRetrans) run.grid("ArcVeg_Retrans_1", 0.5);
        TestGrid& upper = run.grid("IceWedgeUpperDepth", NODATA);
        TestGrid& lower = run.grid("IceWedgeLowerDepth", NODATA);
        upper.data()[1][1] = 0.3;
        lower.data()[1][1] = 2.0;
    }
    int construct() {
        SoilSection section;
        std::ofstream("control.txt") << section.text() + heatOn() + arcVegOn();
        SubmodelContext c = run.context();
        c.landuseTable = landuse.data();
        c.multilayerTable = multilayer.data();
        int error = 0;
        try {
            run.model.reset(new unsatzonmodellklasse(&error, c, nullptr, 0, nullptr, nullptr));
        } catch (int code) {
            return code;
        }
        return error;
    }
};

}  // namespace

// Over 0.5 m layers: the cell's own wedge (0.3 to 2.0 m) turns layers 1 and
// 2 into lenses of their own thickness; a neighbour's lower depth counts
// half (0.3 to 1.0 m: layer 1 only); a cell without a wedge nearby keeps
// its layers.
TEST(SoilModelOptions, IceWedgesFromTheCellOrItsNeighbour) {
    VegetationRun v(true);
    ASSERT_EQ(v.construct(), 0) << v.run.takeConsole();
    const unsatzonmodellklasse& m = *v.run.model;
    const double lens = 0.5 * 0.918 * 1000.0;
    const double lensTheta = (0.5 * 0.45 + 0.001 * lens) / 1.0;
    struct Expect {
        int r, c;
        std::vector<double> ice;  // layers 1..4
        std::vector<double> h;    // levels 1..4
    };
    const std::vector<Expect> cells = {
        {1, 1, {lens, lens, NODATA, NODATA}, {999.0, 998.0, 997.5, 997.0}},
        {2, 2, {lens, NODATA, NODATA, NODATA}, {999.0, 998.5, 998.0, 997.5}},
        {1, 3, {NODATA, NODATA, NODATA, NODATA}, {999.5, 999.0, 998.5, 998.0}},
    };
    for (const Expect& e : cells) {
        SCOPED_TRACE(std::to_string(e.r) + "," + std::to_string(e.c));
        for (int j = 1; j <= 4; ++j) {
            EXPECT_NEAR(m.excessIce[e.r][e.c][j], e.ice[j - 1], 1e-9) << j;
            EXPECT_NEAR(m.geodeticHeads[e.r][e.c][j], e.h[j - 1], 1e-9) << j;
            if (e.ice[j - 1] != NODATA) { EXPECT_NEAR(m.theta[e.r][e.c][j], lensTheta, 1e-12); }
        }
    }
    for (const char* name : {"ExcessIceFactor", "AVINHLP", "AVGDD", "AVSON", "AVPGP", "AVINSCAL", "AVNMIN"})
        EXPECT_NE(v.run.entry(name), nullptr) << name;
    EXPECT_EQ(v.run.entry("AVINHLP")->stackLevels, 8);
    EXPECT_EQ(v.run.entry("AVNMIN")->stackLevels, 5);
}

TEST(SoilModelOptions, VegetationWithoutItsGridsStops) {
    VegetationRun v(false);
    EXPECT_EQ(v.construct(), 1400);
    EXPECT_NE(v.run.takeConsole().find("no or not all Retrans grids found as standard grids "
                                       "(ArcVeg_Retrans_1..n according to the number of land use layers)"),
              std::string::npos);
}

// Static glaciers of "ice_firn": the shares per subbasin and the glacier
// part of the report (fractions above 1 count as 1 there); dynamic glaciers
// add the "_immo" statistic.
TEST(SoilModelOptions, GlacierSharesAndReport) {
    for (bool dynamic : {false, true}) {
        SCOPED_TRACE(dynamic);
        SoilRun run;
        std::remove("sb2_immo.stat");
        TestGrid& ice = run.grid(dynamic ? "GlacierizedCells" : "ice_firn", 0.0);
        ice.data()[1][1] = 0.5;
        ice.data()[1][2] = 1.5;
        if (dynamic) {
            run.grid("GlacierMassBalance", 0.0);
            run.grid("GlacierizedCellsOld", 0.0);
        }
        SoilSection section;
        section.extra = "";
        std::string text = section.text();
        const std::string from = "sb2.stat 0";
        text.replace(text.find(from), from.size(), "sb2.stat 2001");
        ASSERT_EQ(run.construct(text), 0) << run.takeConsole();
        const unsatzonmodellklasse& m = *run.model;
        ASSERT_EQ(m.glacierShares.size(), 9u);
        EXPECT_EQ(m.glacierShares[1].hasGlacier, 1);
        EXPECT_DOUBLE_EQ(m.glacierShares[1].glacierized, 0.5);
        EXPECT_DOUBLE_EQ(m.glacierShares[1].unglacierized, 0.5);
        EXPECT_DOUBLE_EQ(m.glacierShares[2].glacierized, 1.5);
        EXPECT_DOUBLE_EQ(m.glacierShares[2].unglacierized, -0.5);
        EXPECT_EQ(m.glacierShares[3].hasGlacier, 0);
        EXPECT_DOUBLE_EQ(m.glacierShares[3].unglacierized, 1.0);
        EXPECT_EQ(std::ifstream("sb2_immo.stat").good(), dynamic);

        double column = 0.0;
        for (int j = 1; j <= 4; ++j) column += m.theta[1][3][j] * 0.5;
        // Glacier fractions 0.5 and 1: the saturated column under them,
        // the actual one for the rest; every cell weighs 1.
        const double glacierized = 0.45 * 2.0 * 1.5 / 8.0;
        const double unglacierized = column * 6.5 / 8.0;
        char line[200];
        std::snprintf(line, sizeof line,
                      "mean soil water content for partly or completely glacierized cells at model-start: %lf m^3/m^2\n",
                      glacierized);
        const std::string log = readFile("modell_0.log");
        EXPECT_NE(log.find(line), std::string::npos) << log;
        std::snprintf(line, sizeof line, "mean soil water content for all cells at model-start: %lf m^3/m^2\n",
                      glacierized + unglacierized);
        EXPECT_NE(log.find(line), std::string::npos) << log;
    }
}

// "[permafrost]" is read only without heat transfer and with the snow
// model's permafrost grids; it is required then.
TEST(SoilModelOptions, PermafrostSetting) {
    struct Case {
        bool heat;
        const char* section;
        int code;
        double reduced;
    };
    const Case cases[] = {{false, "[permafrost]\n1\n0.5\n0.5\npf.stat 0\n2e-9 reduced k_sat\n", 0, 2e-9},
                          {true, "[permafrost]\n1\n0.5\n0.5\npf.stat 0\n2e-9 reduced k_sat\n", 0, 1e-9},
                          {false, "", 17, 0.0}};
    for (const Case& c : cases) {
        SoilRun run;
        run.grid("PermafrostThawDepth", 0.0);
        run.grid("SnowFreeDaysGrid", 0.0);
        run.grid("ThawCoeffPermaFrost", 0.0);
        SoilSection section;
        section.extra = (c.heat ? heatOn() : std::string()) + c.section;
        ASSERT_EQ(run.construct(section.text()), c.code) << run.takeConsole();
        if (c.code != 0) continue;
        EXPECT_DOUBLE_EQ(run.model->reducedSaturatedConductivity, c.reduced);
        EXPECT_EQ(run.model->permafrostThawDepth != nullptr, !c.heat);
    }
}

// Irrigation: the limits of layer 2 at the entry's suctions, the root-zone
// mean, a created ETR2ETP of 1, and the water that can be pumped below the
// table (layer 3 of 4: the bottom layer does not count).
TEST(SoilModelOptions, IrrigationStartValuesAndPumpingLimit) {
    SoilRun run;
    run.grid("irrigation_codes", 1.0);
    std::vector<IrrigationTableEntry> irrigation(2);
    irrigation[0].code = 1;
    irrigation[1].code = 1;
    irrigation[1].method = 3;
    irrigation[1].psi_dry = 5.0;
    irrigation[1].psi_wet = 1.0;
    SoilSection section;
    ASSERT_EQ(run.construct(section.text(), irrigation.data()), 0) << run.takeConsole();
    unsatzonmodellklasse& m = *run.model;
    const SoilParameters p;
    EXPECT_NEAR(run.data("SBLOW_grid")[2][1], referenceTheta(p, 5.0), 1e-12);
    EXPECT_NEAR(run.data("SBHIGH_grid")[2][1], referenceTheta(p, 1.0), 1e-12);
    EXPECT_DOUBLE_EQ(run.data("ETR2ETP")[1][4], 1.0);
    // Root depth 1 m: layers 1 and 2.
    EXPECT_NEAR(run.data("SB_1_grid")[1][2], (m.theta[1][2][1] + m.theta[1][2][2]) / 2.0, 1e-12);
    EXPECT_EQ(m.groundwaterLevel[1][2], 3);
    m.computeMaxPumping();
    EXPECT_NEAR(run.data("Max_Pumping")[1][2], (0.45 - referenceTheta(p, 3.45)) * 0.5 * 1000.0, 1e-9);
}
