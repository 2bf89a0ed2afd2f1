// Region table and region weight grids on one instance.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "config/Regions.h"
#include "startup_grid_fixture.h"

namespace {

struct Regions : StartupGridFixture {
    RegionGridState state;
    // The region table goes first, while the model that holds it is still set up by the base
    // fixture.
    void TearDown() override {
        releaseRegionTable(mo);
        StartupGridFixture::TearDown();
    }
    void distance(const std::string& value) {
        // The wanted section comes second, so the reader has to search past another one. Opening
        // the stream replaces the file of an earlier call.
        std::ofstream("control.txt") << "[something_else]\n1\n[region_transition_distance]\n" << value
                                     << "   transition distance\n";
    }
    // Left half region `left`, right half region `right`, 3 rows.
    Rows halves(int ncols, double left, double right) {
        // Rows here count from 0 and the grids from 1: with 12 columns the left region fills grid
        // columns 1 to 6 and the right one 7 to 12.
        Rows rows = filledRows(3, ncols, left);
        for (auto& row : rows)
            for (int k = ncols / 2; k < ncols; ++k) row[k] = right;
        return rows;
    }
};

TEST_F(Regions, WithoutRegionGridOneRegionOfCodeOne) {
    setZones(parseRows({"1 1 x", "1 1 1"}));
    distance("1000");
    makeRegionWeightGrids(mo, state, configGridCount);
    EXPECT_EQ(mo.regionCount, 1);
    EXPECT_EQ(mo.maxRegionCode, 1);
    EXPECT_EQ(mo.regionIndex[1], 1);
    EXPECT_STREQ(table[state.regionPositions[1]].fileName, "zones.intern.r1");
    // The weight grid is named after the region grid, created or not.
    EXPECT_STREQ(table[state.weightPositions[1]].fileName, "zones.intern.intern.w1");
    // The slot after the last layer is null, which marks the end of the layers; with two regions
    // it is slot 3.
    EXPECT_EQ(state.regions[2], nullptr);
    EXPECT_EQ(mo.findGrid("regression_weights2", true), 0);
    EXPECT_EQ(configGridCount, 2);
    for (int r = 1; r <= 2; ++r)
        for (int k = 1; k <= 3; ++k) {
            // The x in the first row makes cell (1,3) nodata.
            const bool data = !(r == 1 && k == 3);
            EXPECT_EQ(state.regions[1][r][k], data ? 1.0 : -9999.0);
            // The cell outside the zones holds nodata, even where no column
            // range reaches it, as the grids written from several instances do.
            EXPECT_EQ(state.weights[1][r][k], data ? 1.0 : -9999.0);
        }
}

TEST_F(Regions, TwoRegionsAlongAStraightBorder) {
    setZones(filledRows(3, 12, 1));
    addGrid("regression_regions", "regions.asc", halves(12, 5, 9));
    distance("4");  // cellsize 1: R = 4 cells
    makeRegionWeightGrids(mo, state, configGridCount);
    ASSERT_EQ(mo.regionCount, 2);
    EXPECT_EQ(mo.regionIndex[5], 1);
    EXPECT_EQ(mo.regionIndex[9], 2);
    // Code 7 does not occur between 5 and 9, and its index is 0; the indices of real regions start
    // at 1.
    EXPECT_EQ(mo.regionIndex[7], 0);
    EXPECT_STREQ(table[state.regionPositions[2]].fileName, "regions.intern.r2");
    EXPECT_STREQ(table[state.weightPositions[2]].fileName, "regions.intern.w2");
    EXPECT_EQ(state.regions[3], nullptr);
    // Layer 1 is the cell's own region and layer 2 the foreign one. The weights fit w1 = 0.5 + d /
    // (2R), d being the distance to the nearest foreign cell: column 6 has d = 1, so 0.5 + 1/8 =
    // 0.625, and column 5 has 0.75. Column 3 has d = 4 = R: the neighbour is still named but
    // weighs nothing. Column 2 lies beyond R and has no second region.
    struct {
        int column;
        double w1, region2;
    } cases[] = {{6, 0.625, 9}, {7, 0.625, 5}, {5, 0.75, 9}, {3, 1.0, 9}, {2, 1.0, 0}, {12, 1.0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        EXPECT_DOUBLE_EQ(state.weights[1][2][c.column], c.w1);
        EXPECT_DOUBLE_EQ(state.weights[2][2][c.column], 1.0 - c.w1);
        EXPECT_EQ(state.regions[2][2][c.column], c.region2);
    }
    // Region table: mean rows and columns of each region's cells.
    EXPECT_DOUBLE_EQ(mo.regionTable[1].cellTotal, 18);
    // Columns 1 to 6 average 3.5, and the whole-number field drops the fraction to 3.
    EXPECT_DOUBLE_EQ(mo.regionTable[1].meanColumnExact, 3.5);
    EXPECT_EQ(mo.regionTable[1].meanColumn, 3);
    EXPECT_DOUBLE_EQ(mo.regionTable[2].meanColumnExact, 9.5);
    EXPECT_EQ(mo.regionTable[2].meanRow, 2);
    EXPECT_EQ(mo.regionTable[0].cellTotal, 0);
}

TEST_F(Regions, TransitionDistanceOfZeroGivesNoBlending) {
    setZones(filledRows(3, 6, 1));
    addGrid("regression_regions", "regions.asc", halves(6, 1, 2));
    distance("0");
    makeRegionWeightGrids(mo, state, configGridCount);
    // Zero is replaced by a small positive distance. It is shorter than a cell, so no foreign cell
    // lies within reach, not even at the border.
    EXPECT_DOUBLE_EQ(state.transitionDistance, 0.01);
    for (int k = 1; k <= 6; ++k) {
        EXPECT_DOUBLE_EQ(state.weights[1][2][k], 1.0);
        EXPECT_DOUBLE_EQ(state.weights[2][2][k], 0.0);
        EXPECT_EQ(state.regions[2][2][k], 0.0);
    }
}

TEST_F(Regions, ThreeRegionsWeightsAddUpToOne) {
    setZones(filledRows(8, 8, 1));
    Rows regions = filledRows(8, 8, 1);
    // Regions 1 and 2 share the upper four rows, four columns each, and region 3 fills the lower
    // four.
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k) regions[r][k] = r < 4 ? (k < 4 ? 1 : 2) : 3;
    addGrid("regression_regions", "regions", regions);
    distance("3");
    makeRegionWeightGrids(mo, state, configGridCount);
    ASSERT_EQ(mo.regionCount, 3);
    // The region file has no extension here, and the weight ending is then rw1 where regions.asc
    // gives w1; the region layers end in r3 either way.
    EXPECT_STREQ(table[state.weightPositions[1]].fileName, "regions.intern.rw1");
    EXPECT_STREQ(table[state.regionPositions[3]].fileName, "regions.intern.r3");
    for (int r = 1; r <= 8; ++r)
        for (int k = 1; k <= 8; ++k) {
            const double w1 = state.weights[1][r][k], w2 = state.weights[2][r][k], w3 = state.weights[3][r][k];
            EXPECT_NEAR(w1 + w2 + w3, 1.0, 1e-12) << r << "," << k;
            EXPECT_GE(w2, 0.0);
            EXPECT_GE(w3, 0.0);
            EXPECT_GE(w1, w2) << r << "," << k;
        }
    // Next to the corner where all three meet both foreign regions count.
    EXPECT_EQ(state.regions[2][4][4] + state.regions[3][4][4], 2 + 3);
    EXPECT_GT(state.weights[3][4][4], 0.0);
    EXPECT_LT(state.weights[1][4][4], 0.75);
    // Far from the others a cell keeps its own region only.
    EXPECT_DOUBLE_EQ(state.weights[1][8][1], 1.0);
}

TEST_F(Regions, InvalidRegionCodesAndTooManyRegions) {
    struct {
        const char* title;
        double bad;  // value of cell (1,1); the rest are code 1
        int ncodes;  // distinct codes 1..ncodes in the rest
        int code;
        const char* message;
    } cases[] = {
        {"largest code accepted", 32767, 1, 0, ""},
        {"code 0", 0, 1, 3, "invalid region code in regions.asc!\n (codes has to be between 1 and 32767)!\n"},
        {"negative code", -3, 1, 3, "invalid region code"},
        {"nodata inside the zones", -9999, 1, 3, "invalid region code"},
        {"code above the largest", 32768, 1, 3, "invalid region code"},
        {"thirty regions", 30, 29, 0, ""},
        {"thirty-one regions", 31, 30, 4, "too much zones in regions.asc, (max. 30)!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        reset();
        setZones(filledRows(4, 10, 1));
        Rows regions = filledRows(4, 10, 1);
        // The 40 cells run through codes 1 to ncodes and begin again, so code 1 survives when cell
        // (1,1) is overwritten below. With 29 codes the extra code 30 makes thirty regions, with
        // 30 codes the 31 makes one too many.
        for (int i = 0; i < 40; ++i) regions[i / 10][i % 10] = 1 + i % c.ncodes;
        regions[0][0] = c.bad;
        addGrid("regression_regions", "regions.asc", regions);
        distance("2");
        const int code = codeOf([&] { makeRegionWeightGrids(mo, state, configGridCount); });
        EXPECT_EQ(code, c.code);
        EXPECT_TRUE(said(c.message)) << console.str();
        if (code == 0) {
            // In the accepted cases the special code is also the largest one in the grid.
            EXPECT_EQ(mo.maxRegionCode, static_cast<int>(c.bad));
        }
        // Each case builds its own table, so it is released before the next. TearDown releases
        // once more after the last case, so a repeated release has to be harmless.
        releaseRegionTable(mo);
    }
}

// The distance is read even though no region grid is set. A missing section and an unreadable
// value both stop with 17, a missing control file with 28.
TEST_F(Regions, MissingTransitionDistance) {
    setZones(filledRows(2, 2, 1));
    std::ofstream("control.txt") << "[other]\n1\n";
    EXPECT_EQ(codeOf([&] { makeRegionWeightGrids(mo, state, configGridCount); }), 17);
    // The file is closed again although the search for the section failed.
    EXPECT_EQ(mo.controlFile, nullptr);
    std::ofstream("control.txt") << "[region_transition_distance]\nfar\n";
    EXPECT_EQ(codeOf([&] { makeRegionWeightGrids(mo, state, configGridCount); }), 17);
    EXPECT_TRUE(said("transition distance (if or if not using a region grid) "));
    std::remove("control.txt");
    EXPECT_EQ(codeOf([&] { makeRegionWeightGrids(mo, state, configGridCount); }), 28);
    EXPECT_TRUE(said("error opening control.txt"));
}

}  // namespace
