// Land-use layer grids and the parameter grids of every layer for the start
// date, on one instance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/LanduseGrids.h"
#include "config/LanduseTable.h"
#include "config/MultilayerLanduseEntry.h"
#include "startup_grid_fixture.h"

namespace {

const std::string CONSTANT_LISTS =
    "RootDist = 1; TReduWet = 1; HReduDry = 1; JulDays = 110 140 250 280; Albedo = 0.2 0.2 0.2 0.2; "
    "rsc = 80 80 80 80; LAI = 3 3 3 3; Z0 = 0.005 0.005 0.005 0.005; VCF = 1 1 1 1; "
    "RootDepth = 0.5 0.5 0.5 0.5; AltDep = 0 0 0 0; ";
const std::string PHENOLOGY = "F* = 300; DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 100; ";

struct LanduseGrids : StartupGridFixture {
    LanduseTableEntry* landuse = nullptr;
    MultilayerLanduseEntry* multilayer = nullptr;
    double*** layers = nullptr;
    LanduseGridState st;

    void TearDown() override {
        for (int i = 1; i < GRID_TABLE_SIZE; ++i)
            if (table && table[i].stack) {
                mo.free3DMatrix(table[i].stack, table[i].rowFrom, table[i].rowTo);
                table[i].stack = nullptr;
            }
        delete[] landuse;
        delete[] multilayer;
        delete[] layers;
        landuse = nullptr;
        multilayer = nullptr;
        layers = nullptr;
        StartupGridFixture::TearDown();
    }
    // Entries given as (method word, text after the code and name).
    void landuseTable(const std::vector<std::pair<std::string, std::string>>& entries) {
        landuse = new LanduseTableEntry[entries.size() + 1];
        landuse[0].code = static_cast<int>(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::string text = std::to_string(i + 1) + " use" + std::to_string(i + 1) + " { method = " +
                                     entries[i].first + "; " + entries[i].second + "}";
            landuse[i + 1].parse(&diag, text.c_str(), entries[i].first.c_str());
        }
    }
    // Zones, elevation 500, albedo 0.5 and one land-use layer (positions).
    void singleLayer(const Rows& positions) {
        const int nrows = static_cast<int>(positions.size()), ncols = static_cast<int>(positions[0].size());
        Rows zones = filledRows(nrows, ncols, 1);
        zones[0][0] = -9999;
        setZones(zones);
        addGrid(2, "[elevation_model]", "dem.asc", filledRows(nrows, ncols, 500));
        addGrid("albedo", "albedo.asc", filledRows(nrows, ncols, 0.5));
        double** lu = addGrid("landuse1", "landuse.asc", positions);
        layers = new double**[2]{lu, lu};
        mo.startDate = ModelDate{0, 0, 1, 6, 2001};
    }
    void run(int layerCount) {
        makeLanduseParameterGrids(mo, layerCount, layers, landuse, multilayer, st, configGridCount);
    }
    double at(const char* name, int r, int k) { return grid(name)[r][k]; }
};

TEST_F(LanduseGrids, ParameterGridsFromTheTableOrSupplied) {
    // Cell (1,1) lies outside the zones; (1,3) has no land use.
    singleLayer(parseRows({"1 1 x", "2 2 2"}));
    landuseTable({{"VariableDayCount", CONSTANT_LISTS},
                  {"VariableDayCount", CONSTANT_LISTS + "useInternalParameters = 00000000; "}});
    addGrid("leaf_area_index1", "lai.asc", parseRows({"7 7 7", "2.5 -1 4"}));
    addGrid("VegetationStart1", "start.asc", parseRows({"0 0 0", "120 0 -3"}));
    run(1);

    // Mask 11111111: every parameter from the curves, then bounded.
    EXPECT_DOUBLE_EQ(at("root_depth1", 1, 2), 0.5);
    EXPECT_DOUBLE_EQ(at("leaf_area_index1", 1, 2), 3.0);
    EXPECT_DOUBLE_EQ(at("vegetation_coverage_degree1", 1, 2), 1.0);
    EXPECT_DOUBLE_EQ(at("RoughnessLength1", 1, 2), 0.01);
    EXPECT_DOUBLE_EQ(at("SurfaceCanopyResistance1", 1, 2), 80.0);
    EXPECT_DOUBLE_EQ(at("SurfaceIntercepResistance1", 1, 2), 20.0);
    EXPECT_DOUBLE_EQ(at("SurfaceEvaporationResistance", 1, 2), 200.0);
    EXPECT_DOUBLE_EQ(at("albedo", 1, 2), 0.2);
    EXPECT_DOUBLE_EQ(at("VegetationStop1", 1, 2), -1.0);
    EXPECT_DOUBLE_EQ(at("VegetationDuration1", 1, 2), 0.0);
    // Mask 00000000: supplied values kept, but bounded; albedo as supplied.
    EXPECT_DOUBLE_EQ(at("leaf_area_index1", 2, 1), 2.5);
    EXPECT_DOUBLE_EQ(at("leaf_area_index1", 2, 2), 0.0);
    EXPECT_DOUBLE_EQ(at("root_depth1", 2, 1), 0.01);
    EXPECT_DOUBLE_EQ(at("albedo", 2, 1), 0.5);
    // A positive supplied vegetation start stays; 0 or less is replaced
    // (no balance period given: 0).
    EXPECT_DOUBLE_EQ(at("VegetationStart1", 2, 1), 120.0);
    EXPECT_DOUBLE_EQ(at("VegetationStart1", 2, 3), 0.0);
    // Outside the zones: nodata, the albedo untouched. Without land use:
    // nodata, the albedo too.
    for (const char* name : {"root_depth1", "leaf_area_index1", "RoughnessLength1", "VegetationStart1",
                             "SurfaceEvaporationResistance"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(at(name, 1, 1), -9999.0);
        EXPECT_EQ(at(name, 1, 3), -9999.0);
    }
    EXPECT_DOUBLE_EQ(at("albedo", 1, 1), 0.5);
    EXPECT_EQ(at("albedo", 1, 3), -9999.0);

    // New grids take consecutive positions: the evaporation resistance, then
    // the layer's grids not supplied (seven of nine); no phenology grid
    // without a dynamic phenology.
    const int first = st.evaporationResistancePosition;
    EXPECT_EQ(st.parameterPositions[ROOT_DEPTH][1], first + 1);
    EXPECT_EQ(st.parameterPositions[VEGETATION_DURATION][1], first + 7);
    EXPECT_EQ(st.parameterPositions[LEAF_AREA_INDEX][1], mo.findGrid("leaf_area_index1", true));
    EXPECT_EQ(mo.findGrid("Pheno_start1", true), 0);
    EXPECT_EQ(mo.findGrid("TemperatureAVG", true), 0);
    EXPECT_FALSE(st.dynamicPhenologyUsed);
    EXPECT_EQ(configGridCount, 4 + 8);  // four supplied, eight new
}

TEST_F(LanduseGrids, TwoLayersFromTheMultilayerTable) {
    setZones(parseRows({"1 1", "1 x"}));
    addGrid(2, "[elevation_model]", "dem.asc", filledRows(2, 2, 500));
    addGrid("albedo", "albedo.asc", filledRows(2, 2, 0.5));
    addGrid("landuse", "landuse.asc", parseRows({"1 2", "2 -9999"}));
    landuseTable({{"VariableDayCount", CONSTANT_LISTS}, {"VariableDayCount", CONSTANT_LISTS}});
    multilayer = new MultilayerLanduseEntry[3];
    multilayer[0].code = 2;
    multilayer[1].layerCount = 2;
    multilayer[1].layerCodes = {2, 2, 1};
    multilayer[2].layerCount = 1;  // no second layer
    multilayer[2].layerCodes = {1, 1};
    mo.startDate = ModelDate{0, 0, 1, 6, 2001};

    makeMultilayerLanduseGrids(mo, multilayer, layers, configGridCount);
    ASSERT_NE(layers, nullptr);
    EXPECT_EQ(layers[0], grid("landuse"));
    EXPECT_EQ(layers[1], grid("landuse1"));
    EXPECT_EQ(layers[2], grid("landuse2"));
    EXPECT_DOUBLE_EQ(layers[1][1][1], 2);
    EXPECT_DOUBLE_EQ(layers[2][1][1], 1);
    EXPECT_DOUBLE_EQ(layers[1][1][2], 1);
    EXPECT_EQ(layers[2][1][2], -9999.0);
    EXPECT_EQ(layers[1][2][2], -9999.0);  // outside the zones

    run(2);
    const int first = st.evaporationResistancePosition;
    EXPECT_EQ(st.parameterPositions[ROOT_DEPTH][2], first + 10);
    EXPECT_EQ(st.parameterPositions[VEGETATION_DURATION][2], first + 18);
    // Cell (1,2): layer 1 filled, every layer-2 grid nodata.
    EXPECT_DOUBLE_EQ(at("leaf_area_index1", 1, 2), 3.0);
    for (int q = 0; q < LAYER_PARAMETER_COUNT; ++q) EXPECT_EQ(st.parameters[q][2][1][2], -9999.0) << q;
    EXPECT_DOUBLE_EQ(at("leaf_area_index2", 1, 1), 3.0);
}

TEST_F(LanduseGrids, PhenologyStateStartsWhereNothingIsGiven) {
    singleLayer(parseRows({"1 1 1", "1 1 1"}));
    landuseTable({{"DynamicPhenology_1", CONSTANT_LISTS + PHENOLOGY}});
    addGrid("StartDayOfLeaveFall", "leave.asc", filledRows(2, 3, 5));
    run(1);
    ASSERT_TRUE(st.dynamicPhenologyUsed);
    EXPECT_FALSE(st.multipleStartTimesUsed);
    // Start in June, after day 100: the season began at 100 - (280 - 366).
    EXPECT_EQ(landuse[1].tStart, 186);
    EXPECT_DOUBLE_EQ(at("Pheno_start1", 2, 2), 186.0);
    EXPECT_DOUBLE_EQ(at("SumOfForcingUnits1", 2, 2), 0.0);
    EXPECT_DOUBLE_EQ(at("SumOfChillingUnits1", 2, 2), 0.0);
    EXPECT_DOUBLE_EQ(at("FStar_ForcingThreshold1", 2, 2), 300.0);
    EXPECT_EQ(landuse[1].useFStar, 1);
    EXPECT_EQ(at("Pheno_start1", 1, 1), -9999.0);
    EXPECT_EQ(landuse[1].phenologyStartGrids[1], grid("Pheno_start1"));
    EXPECT_EQ(landuse[1].forcingSumGrids[1], grid("SumOfForcingUnits1"));
    // The supplied grid is taken; the moving average starts at 0 inside.
    EXPECT_DOUBLE_EQ(at("StartDayOfLeaveFall", 2, 2), 5.0);
    ASSERT_NE(st.temperatureMovAvg7Stack, nullptr);
    EXPECT_DOUBLE_EQ(st.temperatureMovAvg7Stack[2][2][7], 0.0);
    EXPECT_EQ(st.temperatureMovAvg7Stack[1][1][0], -9999.0);
    EXPECT_EQ(table[st.temperatureMovAvg7Position].stackLevels, 8);
    // Order: the evaporation resistance, the two temperature grids, the
    // moving average, then layer 1's nine and four.
    EXPECT_EQ(st.phenologyPositions[FORCING_SUM][1], st.parameterPositions[VEGETATION_DURATION][1] + 1);

    // A supplied chilling sum of 0 or more switches the forcing threshold off.
    reset();
    singleLayer(parseRows({"1 1 1", "1 1 1"}));
    landuseTable({{"DynamicPhenology_1", CONSTANT_LISTS + PHENOLOGY}});
    addGrid("SumOfChillingUnits1", "chill.asc", filledRows(2, 3, 12));
    run(1);
    EXPECT_EQ(landuse[1].useFStar, 0);
    EXPECT_DOUBLE_EQ(at("SumOfChillingUnits1", 2, 2), 12.0);
}

TEST_F(LanduseGrids, CellFixpointDaysOfMultipleStartTimes) {
    const std::string lists =
        "RootDist = 1; TReduWet = 1; HReduDry = 1; JulDays = 1 120 200 366; Albedo = 0.2 0.2 0.2 0.2; "
        "rsc = 80 80 80 80; LAI = 3 3 3 3; Z0 = 1 1 1 1; VCF = 1 1 1 1; RootDepth = 1 1 1 1; "
        "AltDep = 0 0.1 0 0; ForcingThreshold = -1 50 0 -1; DP1_t1_dorm = 30; DP1_T_Bf = 5; "
        "JDReset_TStart = 300; maxStartJDforDP1 = 100; ";
    struct {
        int month;
        double levels[6];  // levels 0..5 of an inside cell at 500 m
    } cases[] = {
        {3, {0, 1, -1, -1, 366, -9999}},   // day 60: fixpoints 2 and 3 still to reach
        {6, {50, 1, 130, -1, 366, -9999}},  // day 152: fixpoint 2 passed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.month);
        reset();
        singleLayer(parseRows({"1 1", "1 1"}));
        landuseTable({{"DynamicPhenology_3", lists}});
        mo.startDate.month = c.month;
        run(1);
        ASSERT_TRUE(st.multipleStartTimesUsed);
        ASSERT_EQ(st.maxFixpointCount, 4);
        double*** days = st.multipleStartTimes[1];
        for (int level = 0; level <= 5; ++level) EXPECT_DOUBLE_EQ(days[2][2][level], c.levels[level]) << level;
        EXPECT_EQ(days[1][1][1], -9999.0);  // outside the zones
        EXPECT_EQ(landuse[1].cellFixpointDays[1], days);
        EXPECT_EQ(landuse[1].cellFixpointSlots, 4);
        const GridTableEntry& e = table[st.multipleStartTimesPositions[1]];
        EXPECT_EQ(e.stackLevels, 5);
        EXPECT_EQ(e.writeUnits, 3);
    }
}

// A degree-day sum drives the curves of the forcing-driven fixpoints from the
// start on: where none is given it starts at 0 (not at nodata, which would
// hold the leaf area at its floor until the next new year); a given sum is
// kept.
TEST_F(LanduseGrids, DegreeDaySumOfMultipleStartTimesStartsAtZero) {
    const std::string lists =
        "RootDist = 1; TReduWet = 1; HReduDry = 1; JulDays = 1 60 200 366; Albedo = 0.2 0.2 0.2 0.2; "
        "rsc = 80 80 80 80; LAI = 1 3 5 1; Z0 = 1 1 1 1; VCF = 1 1 1 1; RootDepth = 1 1 1 1; "
        "AltDep = 0 0 0 0; ForcingThreshold = -1 30 -1 -1; DP1_t1_dorm = 1; DP1_T_Bf = 2; "
        "JDReset_TStart = 300; maxStartJDforDP1 = 100; ";
    struct {
        const char* what;
        double given;  // 0: no grid supplied
        double sum, lai;
    } cases[] = {
        {"created", 0, 0.0, 1.0},
        {"given as nodata", -9999, 0.0, 1.0},
        {"given", 15, 15.0, 2.0},  // halfway to the threshold of 30
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        singleLayer(parseRows({"1 1", "1 1"}));
        landuseTable({{"DynamicPhenology_3", lists}});
        if (c.given != 0) addGrid("SumOfForcingUnits1", "sum.asc", filledRows(2, 2, c.given));
        mo.startDate = ModelDate{0, 24, 29, 1, 2000};
        run(1);
        EXPECT_DOUBLE_EQ(at("SumOfForcingUnits1", 2, 2), c.sum);
        EXPECT_DOUBLE_EQ(at("leaf_area_index1", 2, 2), c.lai);
        EXPECT_EQ(at("SumOfForcingUnits1", 1, 1), -9999.0);  // outside the zones
    }
}

TEST_F(LanduseGrids, MissingAlbedoOrCouplingGridsStop) {
    setZones(filledRows(1, 1, 1));
    addGrid(2, "[elevation_model]", "dem.asc", filledRows(1, 1, 500));
    double** lu = addGrid("landuse1", "landuse.asc", filledRows(1, 1, 1));
    layers = new double**[2]{lu, lu};
    landuseTable({{"VariableDayCount", CONSTANT_LISTS}});
    EXPECT_EQ(codeOf([&] { run(1); }), 12);
    EXPECT_TRUE(said("Albedo Grid not found for use within Landuse-Table.\n This grid must be read in as standard "
                     "or variable grid (there, it can be created automatically)"));

    addGrid("albedo", "albedo.asc", filledRows(1, 1, 0.5));
    multilayer = new MultilayerLanduseEntry[2];
    multilayer[0].code = 1;
    multilayer[1].layerCodes = {1, 1};
    multilayer[1].arcVegBiomassCount = 1;
    EXPECT_EQ(codeOf([&] { run(1); }), 33);
    EXPECT_TRUE(said("ArcVeg_Biomass_1 not found in memory"));

    // Given: negative values take the entry's initial value of the layer.
    addGrid("ArcVeg_Biomass_1", "bio.asc", filledRows(1, 1, -1));
    multilayer[1].ArcVeg_Initial_Biomass = {1, 42.0};
    double** landuse0 = addGrid("landuse", "landuse0.asc", filledRows(1, 1, 1));
    layers[0] = landuse0;
    run(1);
    EXPECT_DOUBLE_EQ(at("ArcVeg_Biomass_1", 1, 1), 42.0);
    EXPECT_EQ(table[mo.findGrid("ArcVeg_Biomass_1", true)].writeUnits, 8);
}

}  // namespace
