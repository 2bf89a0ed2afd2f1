// The derived start state of the soil model against water contents computed
// here from the van Genuchten-Mualem curve on the 30 suction steps, the
// groundwater level found from the profile, lakes, the lower-boundary
// temperature, the registered grids and the start-up report; the
// root-zone kernels by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "config/LanduseTable.h"
#include "config/MultilayerLanduseEntry.h"
#include "soil/SoilStartKernels.h"
#include "soil_fixture.h"

namespace {

void writeAsciiGrid(const char* name, double value) {
    std::ofstream f(name);
    f << "ncols 4\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1000\nnodata_value -9999\n";
    for (int r = 0; r < 2; ++r) f << value << " " << value << " " << value << " " << value << "\n";
}

std::string readFile(const char* name) {
    std::ifstream f(name);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct ProfileCase {
    const char* what;
    SoilParameters soil;
    int readgrid;
    std::string iniLevel;
    double distance;     // read with readgrid 2
    int k;               // layers above the table
    double referenceDepth;  // depth of the reference point below the surface (m)
    int level;
    double expectedDistance;
};

}  // namespace

TEST(SoilStartState, ProfileInEquilibriumWithTheGroundwaterTable) {
    SoilParameters quarter;  // 4 layers of 0.5 m
    SoilParameters ten;
    ten.layers = 10;
    ten.thickness = 0.2;
    const std::vector<ProfileCase> cases = {
        {"read distance -1.5 m over 0.5 m layers: two layers above the table", quarter, 2, "3", -1.5, 2, 1.25, 3, -1.5},
        {"initial level 3 with 10 layers: floor(9/3)+1 = 4 layers above", ten, 0, "3", 0.0, 4, 0.9, 5, -0.8},
        {"a table above the surface saturates every layer", quarter, 2, "3", 0.2, 0, 0.0, 1, 0.2},
        {"a read table below the column is the reference itself", quarter, 2, "3", -3.0, 4, 3.0, 4, -3.0},
        {"an initial level that reaches the last layer takes the column bottom", quarter, 0, "1", 0.0, 4, 2.0, 4,
         -2.0},
    };
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.what);
        SoilRun run(c.soil);
        SoilSection section;
        section.readgrid = c.readgrid;
        section.iniLevel = c.iniLevel;
        section.controlRow = 1;
        section.controlColumn = 1;
        writeAsciiGrid("gw.asc", c.distance);
        ASSERT_EQ(run.construct(section.text()), 0) << run.takeConsole();
        const unsatzonmodellklasse& m = *run.model;
        const int L = c.soil.layers;
        const double t = c.soil.thickness;
        double water = 0.0;  // mm in the control cell
        for (int j = 1; j <= L; ++j) {
            const double centreDepth = (j - 0.5) * t;
            const double expected =
                j <= c.k ? referenceTheta(c.soil, c.referenceDepth - centreDepth) : c.soil.thetaSat;
            water += expected * t * 1000.0;
            for (int r = 1; r <= 2; ++r)
                for (int col = 1; col <= 4; ++col) {
                    EXPECT_NEAR(m.theta[r][col][j], expected, 1e-12) << "layer " << j;
                    EXPECT_NEAR(m.geodeticHeads[r][col][j], 1000.0 - j * t, 1e-9);
                    // Equilibrium: every layer above the table has the head of
                    // the reference point, the saturated ones their centre.
                    const double head = j <= c.k ? 1000.0 - c.referenceDepth : 1000.0 - centreDepth;
                    EXPECT_NEAR(m.hydraulicHeads[r][col][j], head, 1e-6) << "layer " << j;
                }
        }
        EXPECT_DOUBLE_EQ(m.theta[1][1][0], c.soil.thetaSat);
        EXPECT_EQ(m.groundwaterLevel[2][3], c.level);
        EXPECT_NEAR(m.groundwaterDistance[2][3], c.expectedDistance, 1e-9);
        const int above = c.level - 1;
        EXPECT_DOUBLE_EQ(m.thetaInGroundwaterLevel[2][3], above >= 1 && c.level < L ? m.theta[2][3][above]
                                                          : c.level == 1            ? c.soil.thetaSat
                                                                                    : m.theta[2][3][1]);
        // Start-up report: the control cell and the mean over the eight
        // cells (all alike, no glacier).
        char expectedLine[200];
        std::snprintf(expectedLine, sizeof expectedLine,
                      "soil water content (for control point r=1 c=1) at model-start: %lf mm\n", water);
        const std::string log = readFile("modell_0.log");
        EXPECT_NE(log.find(expectedLine), std::string::npos) << log;
        std::snprintf(expectedLine, sizeof expectedLine,
                      "mean soil water content for all cells at model-start: %lf m^3/m^2\n", water / 1000.0);
        EXPECT_NE(log.find(expectedLine), std::string::npos) << log;
        EXPECT_NE(log.find("mean soil water content for partly or completely glacierized cells at model-start: "
                           "0.000000 m^3/m^2\n"),
                  std::string::npos);
    }
}

// Lake cells (code 0 counts, nodata and negative codes do not): saturated but for the bottom
// layer, the table at the surface; method 2 also lowers the surface by the
// pond limit and flattens the slope.
TEST(SoilStartState, LakeCells) {
    for (int method : {1, 2}) {
        SCOPED_TRACE(method);
        SoilRun run;
        run.grid("max_ponding_storage", 0.05);
        TestGrid& lakes = run.grid("lake_codes", -9999.0);
        lakes.data()[1][1] = 0.0;
        lakes.data()[1][2] = -9999.0;
        lakes.data()[2][1] = -1.0;  // a negative code is no lake either
        SoilSection section;
        section.pond = 1;
        section.extra = "[lake_model]\n1 lakes on\n" + std::to_string(method) + " method\n";
        ASSERT_EQ(run.construct(section.text()), 0) << run.takeConsole();
        const unsatzonmodellklasse& m = *run.model;
        const SoilParameters p;
        for (int j = 1; j <= 3; ++j) EXPECT_DOUBLE_EQ(m.theta[1][1][j], p.thetaSat);
        EXPECT_DOUBLE_EQ(m.theta[1][1][4], m.theta[1][2][4]);
        EXPECT_LT(m.theta[1][2][1], p.thetaSat);
        EXPECT_LT(m.theta[2][1][1], p.thetaSat);
        EXPECT_EQ(m.groundwaterLevel[1][1], 1);
        EXPECT_EQ(m.groundwaterDistance[1][1], 0.0);
        EXPECT_DOUBLE_EQ(run.data("max_ponding_storage")[2][4], 50.0);
        EXPECT_DOUBLE_EQ(run.data("[elevation_model]")[1][1], method == 2 ? 999.95 : 1000.0);
        EXPECT_DOUBLE_EQ(run.data("[elevation_model]")[1][2], 1000.0);
        EXPECT_DOUBLE_EQ(run.data("slope_angle")[1][1], method == 2 ? 0.0 : 1.0);
    }
}

TEST(SoilStartState, LakeSettingsThatCannotWork) {
    struct Case {
        int pond;
        const char* lakeSection;
        std::string message;
    };
    const Case cases[] = {
        {0, "[lake_model]\n1\n1\n", "pond_use must be set in unsatzon_model\nfor using the [lake_model]"},
        {1, "[lake_model]\n1\n3\n", "Allowed values for lake-ini-method are 1 (no change of grids) or 2"},
    };
    for (const Case& c : cases) {
        SoilRun run;
        run.grid("max_ponding_storage", 0.05);
        run.grid("lake_codes", 1.0);
        SoilSection section;
        section.pond = c.pond;
        section.extra = c.lakeSection;
        EXPECT_EQ(run.construct(section.text()), 215);
        EXPECT_NE(run.takeConsole().find(c.message), std::string::npos);
    }
}

// Lower boundary at 1000 m: 12 + 1000 * (-0.007) = 5 deg C with the
// defaults, written at once; the grids heat transfer brings in and the
// thermal defaults of the soil table.
TEST(SoilStartState, LowerBoundaryTemperatureFromTheElevation) {
    SoilRun run;
    std::remove("T_Lower_Boundary_Condition_000");
    run.grid("gw_k_x_1", 1e-5);
    run.grid("gw_k_y_1", 1e-5);
    SoilTypeEntry& soil = run.soilTable[1];
    soil.setDryDensity(1, 0.0);
    soil.setDryDensity(2, -1.0);
    soil.setDryHeatCapacity(3, std::nan(""));
    soil.setKMinFrozenSoil(-1.0);
    SoilSection section;
    section.extra = "[heat_transfer]\n1\n1\n0\n0\n12\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n2.33\n4187\n1940\n2090\n"
                    "334000\n1000\n1.22\n0.5\n60\n1800\n1\n1\ntemper.txt\ntemper.stat 0\ntemper.stack\n0\nthaw.asc\n0\n"
                    "se.stack\n0\n";
    ASSERT_EQ(run.construct(section.text()), 0) << run.takeConsole();
    EXPECT_DOUBLE_EQ(run.data("T_Lower_Boundary_Condition")[2][2], 5.0);
    EXPECT_TRUE(std::ifstream("T_Lower_Boundary_Condition_000").good());
    EXPECT_TRUE(run.model->soilTemperatureToInitialise);
    ASSERT_NE(run.entry("Soil_Temperature_Stack"), nullptr);
    EXPECT_EQ(run.entry("Soil_Temperature_Stack")->stackLevels, 4);
    // Frozen ground for the groundwater model starts at the profile depth.
    EXPECT_DOUBLE_EQ(run.data("frozenSoilInGroundwater")[1][3], 2.0);
    EXPECT_NE(run.entry("ThawDepthTMod"), nullptr);
    EXPECT_NE(run.entry("Soil_SE_Stack"), nullptr);
    // Thermal defaults of the soil table: below 0 or not a number takes the
    // section's value, 0 stays.
    EXPECT_EQ(soil.getDryDensity(1), 0.0);
    EXPECT_EQ(soil.getDryDensity(2), 1500.0);
    EXPECT_EQ(soil.getDryHeatCapacity(3), 800.0);
    EXPECT_EQ(soil.getKMinFrozenSoil(), 1e-10);
}

// What other modules and the periodic output find in the grid table.
TEST(SoilStartState, RegisteredGridsAndStatistics) {
    SoilRun run;
    std::remove("gwstand.stat");
    std::remove("gwn.stat");
    SoilSection section;
    section.gwstandCode = 2001;
    ASSERT_EQ(run.construct(section.text()), 0) << run.takeConsole();
    const GridTableEntry* theta = run.entry("theta");
    ASSERT_NE(theta, nullptr);
    EXPECT_STREQ(theta->fileName, "theta.stack");
    EXPECT_EQ(theta->writeUnits, 1);
    EXPECT_EQ(theta->stackLevels, 4);
    EXPECT_NE(theta->stack, nullptr);
    const GridTableEntry* extra = run.entry("q_downext");
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(extra->stackLevels, 4);
    EXPECT_EQ(extra->stack, nullptr);
    EXPECT_STREQ(run.entry("groundwater_distance")->fileName, "gw.asc");
    EXPECT_NEAR(run.data("tangens_beta")[1][1], 3.141592653 / 180.0, 1e-15);
    for (const char* name : {"geodetic_heads", "hydraulic_heads", "q_down", "baseflow", "groundwater_level",
                             "Theta_in_GWLEVEL", "SB_1_grid", "SB_2_grid", "ROOTgrid", "directflow", "interflow",
                             "GWTableExtern", "Balance", "total_infiltration", "infiltration_saturation"})
        EXPECT_NE(run.entry(name), nullptr) << name;
    for (const char* absent : {"ponding_storage", "T_Lower_Boundary_Condition", "Max_Pumping", "ETR2ETP",
                               "drainage_level", "number_of_substeps"})
        EXPECT_EQ(run.entry(absent), nullptr) << absent;
    // Statistics with a code above 1000 write their header; 0 is off.
    EXPECT_NE(readFile("gwstand.stat").find("groundwater level [m below surface] (GWSTAND)"), std::string::npos);
    EXPECT_FALSE(std::ifstream("gwn.stat").good());
}

TEST(SoilStartState, NoFreeGridEntryStopsBeforeTheFirstRegistration) {
    SoilRun run;
    for (int i = 1; i < 1000; ++i)
        if (!run.table[i].name) run.registrar.registerGrid(i, "x", nullptr, nullptr, 0, "filler", 0, 1, 2);
    SoilSection section;
    EXPECT_EQ(run.construct(section.text()), 12);
    EXPECT_NE(run.takeConsole().find("no more free grids in memeory, (max. 1000)!"), std::string::npos);
    EXPECT_EQ(run.entry("groundwater_distance"), nullptr);
}

TEST(SoilStartState, StoredStackWithTheWrongLevelCountStopsBeforeItIsRegistered) {
    SoilRun run;
    double*** stack = run.registrar.alloc3DMatrix(1, 2, 1, 4, 3, 2);
    run.registrar.writeStack("theta3.stack", stack, 3, true, false, false);
    run.registrar.free3DMatrix(stack, 1, 2);
    SoilSection section;
    section.readgrid = 3;
    section.thetaFile = "theta3.stack";
    EXPECT_EQ(run.construct(section.text()), 13);
    EXPECT_NE(run.takeConsole().find("wrong number of levels in stack theta3.stack (there are 3 level, it must be 4"),
              std::string::npos);
    EXPECT_EQ(run.entry("theta"), nullptr);
}

// Stored stacks of the vegetation coupling: the helper stack must have its
// eight levels.
TEST(SoilStartState, StoredVegetationHelperStackNeedsEightLevels) {
    SoilRun run;
    std::vector<LanduseTableEntry> landuse;
    landuse.emplace_back(1);
    landuse.emplace_back(1);
    std::vector<MultilayerLanduseEntry> multilayer(2);
    multilayer[0].code = 1;
    multilayer[1].arcVegFractionCount = multilayer[1].arcVegBiomassCount = multilayer[1].arcVegRetransCount = 1;
    run.landuseTable = landuse.data();
    run.multilayerTable = multilayer.data();
    for (const char* name : {"ArcVeg_Fraction_1", "ArcVeg_Biomass_1", "ArcVeg_Retrans_1"}) run.grid(name, 0.5);
    auto writeStack = [&](const char* name, int levels) {
        double*** stack = run.registrar.alloc3DMatrix(1, 2, 1, 4, levels, 2);
        run.registrar.writeStack(name, stack, levels, true, false, false);
        run.registrar.free3DMatrix(stack, 1, 2);
    };
    for (const char* name : {"theta.stack", "out4.asc", "out5.asc", "temper.stack", "av0.asc"}) writeStack(name, 4);
    writeStack("av3.asc", 7);
    SoilSection section;
    section.readgrid = 3;
    section.extra = "[heat_transfer]\n1\n1\n0\n0\n12\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n2.33\n4187\n"
                    "1940\n2090\n334000\n1000\n1.22\n0.5\n60\n1800\n1\n1\ntemper.txt\ntemper.stat 0\ntemper.stack\n0\n"
                    "thaw.asc\n0\nse.stack\n0\n[ArcVegIntegration]\n1\n150\n250\n7\n1 1\n1.5\n1\n1\n2\n500\n";
    for (int i = 0; i < 12; ++i) section.extra += "av" + std::to_string(i) + ".asc\n0\n";
    EXPECT_EQ(run.construct(section.text()), 13);
    EXPECT_NE(run.takeConsole().find("wrong number of levels in stack av3.asc (there are 7 levels, but expected are 8 "
                                     "levels"),
              std::string::npos);
    EXPECT_EQ(run.entry("AVINHLP"), nullptr);
}

// A required grid that is absent is named.
TEST(SoilStartState, MissingRequiredGrid) {
    SoilRun run;
    SoilSection section;
    section.drainage = 1;
    EXPECT_EQ(run.construct(section.text()), 33);
    EXPECT_NE(run.takeConsole().find("drainage_depth not found in memory"), std::string::npos);
}

// The Part's example of a wedge between 0.3 and 1.0 m over 0.2 m layers.
TEST(SoilStartKernels, IceWedgeLensesMoveTheLayersBelow) {
    const int L = 5;
    const double t[L + 1] = {0, 0.2, 0.2, 0.2, 0.2, 0.2};
    const double ts[L + 1] = {0, 0.4, 0.4, 0.4, 0.4, 0.4};
    double h[L + 1] = {10.0, 9.8, 9.6, 9.4, 9.2, 9.0};
    double theta[L + 1] = {0.4, 0.3, 0.3, 0.3, 0.3, 0.3};
    double ice[L + 1] = {0, 0, 0, 0, 0, 0};
    soilstart::iceWedgeColumn(L, 0.3, 1.0, t, ts, h, theta, ice);
    EXPECT_EQ(ice[1], NODATA);
    EXPECT_NEAR(ice[2], 183.6, 1e-9);
    EXPECT_NEAR(ice[3], 183.6, 1e-9);
    EXPECT_EQ(ice[4], NODATA);
    EXPECT_EQ(ice[5], NODATA);
    const double expectedH[L + 1] = {10.0, 9.8, 9.4, 9.0, 8.8, 8.6};
    for (int j = 0; j <= L; ++j) EXPECT_NEAR(h[j], expectedH[j], 1e-12) << j;
    EXPECT_NEAR(theta[2], (0.2 * 0.4 + 0.1836) / 0.4, 1e-12);
    EXPECT_EQ(theta[1], 0.3);
    EXPECT_EQ(theta[4], 0.3);
}

// Field capacity, relative root-zone moisture and the pumping limit of a
// column of 0.1, 0.2 and 0.3 m, by hand.
TEST(SoilStartKernels, RootZoneQuantitiesByHand) {
    const int L = 3;
    const double t[L + 1] = {0, 0.1, 0.2, 0.3};
    const double tr[L + 1] = {0, 0.05, 0.05, 0.05};
    const double ts[L + 1] = {0, 0.4, 0.4, 0.4};
    const double theta[L + 1] = {0, 0.3, 0.25, 0.2};
    const double fc[L + 1] = {0, 0.32, 0.3, 0.28};
    // Root depth 0.2 m: layer 1 whole, half of layer 2.
    soilstart::FieldCapacity f = soilstart::fieldCapacity(L, t, tr, theta, fc, 0.2);
    EXPECT_NEAR(f.minimum, 10.0, 1e-9);
    EXPECT_NEAR(f.usable, 45.0, 1e-9);
    EXPECT_NEAR(f.maximum, 52.0, 1e-9);
    EXPECT_NEAR(f.percent, 45.0 / 52.0 * 100.0, 1e-9);
    // Wetter than field capacity: capped at 100 %.
    const double wet[L + 1] = {0, 0.38, 0.38, 0.38};
    EXPECT_DOUBLE_EQ(soilstart::fieldCapacity(L, t, tr, wet, fc, 0.2).percent, 100.0);
    // No usable range: 0 %, never a division by 0.
    EXPECT_DOUBLE_EQ(soilstart::fieldCapacity(L, t, tr, theta, tr, 0.2).percent, 0.0);
    // Roots deeper than the column count the column only.
    EXPECT_NEAR(soilstart::fieldCapacity(L, t, tr, theta, fc, 5.0).minimum, 30.0, 1e-9);
    // No roots: nothing to say.
    EXPECT_EQ(soilstart::fieldCapacity(L, t, tr, theta, fc, 0.0).usable, NODATA);

    EXPECT_NEAR(soilstart::relativeRootZoneMoisture(L, t, ts, 0.3, 0.2), 0.75, 1e-12);
    EXPECT_EQ(soilstart::relativeRootZoneMoisture(L, t, ts, 0.3, 0.0), 1.0);
    const double none[L + 1] = {0, 0, 0, 0};
    EXPECT_EQ(soilstart::relativeRootZoneMoisture(L, t, none, 0.3, 0.2), 1.0);

    const double at345[L + 1] = {0, 0.2, 0.25, 0.3};
    EXPECT_NEAR(soilstart::maxPumping(L, 1, t, ts, ts, at345), 50.0, 1e-9);  // layers 1 and 2, not the bottom
    EXPECT_NEAR(soilstart::maxPumping(L, 2, t, ts, ts, at345), 30.0, 1e-9);
    EXPECT_EQ(soilstart::maxPumping(L, 3, t, ts, ts, at345), 0.0);
    EXPECT_NEAR(soilstart::maxPumping(L, 0, t, ts, ts, at345), 50.0, 1e-9);  // level 0 taken as layer 1
    // A layer short of saturation offers what it holds: 0.1 above 0.2 in
    // layer 1 (10 mm) and 30 mm below it.
    const double partial[L + 1] = {0, 0.3, 0.4, 0.4};
    EXPECT_NEAR(soilstart::maxPumping(L, 1, t, partial, ts, at345), 40.0, 1e-9);
}

// What a pump takes is what the column loses, the uppermost layer of the
// limit first, none below 3.45 m suction and nothing from the bottom layer.
TEST(SoilStartKernels, PumpingTakesWhatTheColumnLoses) {
    const int L = 3;
    const double t[L + 1] = {0, 0.1, 0.2, 0.3};
    const double ts[L + 1] = {0, 0.4, 0.4, 0.4};
    const double at345[L + 1] = {0, 0.2, 0.25, 0.3};
    struct Case {
        int level;
        double amount, taken, theta1, theta2;
    } cases[] = {
        {1, 5.0, 5.0, 0.25, 0.4},     // from layer 1's 10 mm
        {1, 15.0, 15.0, 0.2, 0.375},  // layer 1's 10 mm, then 5 of layer 2
        {1, 100.0, 40.0, 0.2, 0.25},  // all there is
        {2, 12.0, 12.0, 0.3, 0.34},   // a table in layer 2 leaves layer 1
        {3, 5.0, 0.0, 0.3, 0.4},      // a table in the bottom layer: none
        {1, 0.0, 0.0, 0.3, 0.4},
    };
    for (const Case& k : cases) {
        double theta[L + 1] = {0, 0.3, 0.4, 0.4};
        double before = 0.0, after = 0.0;
        for (int j = 1; j <= L; ++j) before += theta[j] * t[j] * 1000.0;
        const double taken = soilstart::pumpFromSaturatedZone(L, k.level, t, theta, ts, at345, k.amount);
        for (int j = 1; j <= L; ++j) after += theta[j] * t[j] * 1000.0;
        EXPECT_NEAR(taken, k.taken, 1e-9) << k.level << " " << k.amount;
        EXPECT_NEAR(before - after, taken, 1e-9) << k.level << " " << k.amount;
        EXPECT_NEAR(theta[1], k.theta1, 1e-12) << k.level << " " << k.amount;
        EXPECT_NEAR(theta[2], k.theta2, 1e-12) << k.level << " " << k.amount;
        EXPECT_EQ(theta[3], 0.4);
    }
}

// The four field-capacity grids are filled only when all four exist.
TEST(SoilStartState, FieldCapacityGridsNeedAllFour) {
    for (bool all : {true, false}) {
        SCOPED_TRACE(all);
        SoilRun run;
        run.grid("minFieldCapacity_mm", -1.0);
        run.grid("maxFieldCapacity_mm", -1.0);
        if (all) run.grid("usableFieldCapacity_mm", -1.0);
        run.grid("usableFieldCapacity_perc", -1.0);
        run.grid("SB_1_REL_grid", -1.0);
        SoilSection section;
        ASSERT_EQ(run.construct(section.text()), 0) << run.takeConsole();
        const unsatzonmodellklasse& m = *run.model;
        // Root depth 1 m: layers 1 and 2 of 0.5 m; theta_r 0.05.
        EXPECT_NEAR(run.data("minFieldCapacity_mm")[1][1], all ? 50.0 : -1.0, 1e-9);
        if (all) {
            const SoilParameters p;
            const double usable = 1000.0 * 0.5 * (m.theta[1][1][1] + m.theta[1][1][2]) - 50.0;
            EXPECT_NEAR(run.data("usableFieldCapacity_mm")[1][1], usable, 1e-9);
            const double fc = referenceTheta(p, 2.0);  // psi_FC 200 cm
            EXPECT_NEAR(run.data("maxFieldCapacity_mm")[1][1], 1000.0 * fc - 50.0, 1e-9);
        }
        // SB_1_grid is 0 before the first step: relative moisture 0.
        EXPECT_DOUBLE_EQ(run.data("SB_1_REL_grid")[2][2], 0.0);
    }
}

// The point files of the control cell with two land-use layers: their
// header lines and the rows their buffers hold (a 2 MiB budget per file).
TEST(SoilStartState, ControlPointFileHeadersAndBuffers) {
    SoilRun run;
    std::vector<MultilayerLanduseEntry> multilayer(2);
    multilayer[0].code = 1;
    multilayer[1].layerCount = 2;
    run.multilayerTable = multilayer.data();
    for (const char* name : {"landuse2", "root_depth2", "vegetation_coverage_degree2", "leaf_area_index2",
                             "SurfaceCanopyResistance2", "SurfaceIntercepResistance2", "RoughnessLength2",
                             "pot_transpiration2", "real_transpiration2"})
        run.grid(name, 1.0);
    SoilSection section;
    section.controlRow = 2;
    section.controlColumn = 3;
    ASSERT_EQ(run.construct(section.text()), 0) << run.takeConsole();
    const std::string head = "YY\tMM\tDD\tHH\t";
    const std::string layers = "[1]\t[2]\t[3]\t[4]\t\n";
    EXPECT_EQ(readFile("hhyd.txt"), head + "hhyd[2][3]" + layers);
    EXPECT_EQ(readFile("theta.txt"), head + "theta[2][3]" + layers);
    EXPECT_EQ(readFile("qbottom.txt"), head + "q_bottom[2][3]" + layers);
    EXPECT_EQ(readFile("interflow.txt"), head + "interflow_per_layer[2][3]" + layers);
    EXPECT_EQ(readFile("etr.txt"), head + "etr[2][3](etr[0] is evaporation from first layer)[0]\t" + layers);
    EXPECT_EQ(readFile("other.txt"),
              head + "otherdata[2][3]QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\tQDRAIN\t"
                     "ACT_POND\tINFEX\tGWST\tGWLEVEL\tROOT\tAlbedo\tRSE\tLAI_1\tVCF_1\tRSC_1\tRSI_1\tROOT_1\tZ0_1\t"
                     "LAI_2\tVCF_2\tRSC_2\tRSI_2\tROOT_2\tZ0_2\n");
    const std::vector<ControlPointBuffer>& buffers = run.model->controlPointBuffers;
    ASSERT_EQ(buffers.size(), 6u);
    EXPECT_EQ(buffers[0].valuesPerRow, 5);
    EXPECT_EQ(buffers[0].rows.size(), 2097152u / (5 * 8 + 16) + 1);
    EXPECT_EQ(buffers[1].valuesPerRow, 31);
    EXPECT_EQ(buffers[1].rows.size(), 2097152u / (31 * 8 + 16) + 1);
}

TEST(SoilStartState, PointFileThatCannotBeCreated) {
    SoilRun run;
    SoilSection section;
    section.controlRow = 1;
    section.controlColumn = 1;
    std::string text = section.text();
    text.replace(text.find("theta.txt point"), 9, "nowhere/theta.txt");
    EXPECT_EQ(run.construct(text), 62);
    EXPECT_NE(run.takeConsole().find("error opening file for soil theta (single point) \n-> check disk space or "
                                     "user rights"),
              std::string::npos);
}
