// Cell sizes, relative cell area, coordinates, maximum, slope and aspect
// and the glacier look-up on grids in memory (one instance).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "config/DerivedGrids.h"
#include "startup_grid_fixture.h"

namespace {

using DerivedGrids = StartupGridFixture;

// An "x" is a nodata cell, so (1,4) and (3,1), counted from 1 as in the model's matrices, lie
// outside the zones. The tests below read these two corners to see that derived grids hold nodata
// there.
const Rows ZONES3x4 = parseRows({"1 1 1 x", "1 2 2 2", "x 2 2 2"});

// One combination of supplied values and what checkCellSizes makes of it. Since 0 means "not
// supplied" here, a grid that really is supplied with a zero in it has its own test,
// ZeroSuppliedCellSizeStops.
struct CellSizeCase {
    const char* title;
    double x, y, area;  // supplied values (0: the grid is not supplied)
    int code;
    double expectX, expectY, expectArea;
};

// With a nominal size of 10 the nominal area is 100, and the three quantities are tied by x * y =
// area * 100. Area 0.25 alone gives a square cell of sqrt(25) = 5, x = 4 with area 0.5 gives y =
// 50 / 4 = 12.5, and x = 20 alone keeps area 1, so y = 100 / 20 = 5.
TEST_F(DerivedGrids, CellSizesFromWhatIsSupplied) {
    // The tolerance cases share 4 * 6.25 / 100 = 0.25. A supplied area of 0.250009 is off by 9e-6
    // and passes, and it is kept as supplied instead of being replaced by the product; 0.2501 is
    // off by 1e-4 and stops with code 66.
    const CellSizeCase cases[] = {
        {"nothing supplied", 0, 0, 0, 0, 10, 10, 1},
        {"area only", 0, 0, 0.25, 0, 5, 5, 0.25},
        {"all three agreeing", 4, 6.25, 0.25, 0, 4, 6.25, 0.25},
        {"all three within 1e-5", 4, 6.25, 0.250009, 0, 4, 6.25, 0.250009},
        {"all three disagreeing", 4, 6.25, 0.2501, 66, 0, 0, 0},
        {"both sizes give the area", 4, 5, 0, 0, 4, 5, 0.2},
        {"x and area give y", 4, 0, 0.5, 0, 4, 12.5, 0.5},
        {"y and area give x", 0, 4, 0.5, 0, 12.5, 4, 0.5},
        {"x alone: nominal area", 20, 0, 0, 0, 20, 5, 1},
    };
    for (const CellSizeCase& c : cases) {
        SCOPED_TRACE(c.title);
        // A CellSizeX grid left over from the case before would count as supplied in this one, so
        // each case starts from a fresh fixture.
        reset();
        setZones(ZONES3x4, 10.0);
        // Stays null unless the case supplies an area: checkCellSizes is handed the area grid as a
        // pointer, while the two size grids are only put into the table under their names.
        double** area = nullptr;
        if (c.x != 0) addGrid("CellSizeX", "csx.asc", filledRows(3, 4, c.x));
        if (c.y != 0) addGrid("CellSizeY", "csy.asc", filledRows(3, 4, c.y));
        if (c.area != 0) area = addGrid("RelCellArea", "rca.asc", filledRows(3, 4, c.area));
        DerivedGridState s;
        const int code = codeOf([&] { checkCellSizes(mo, s, configGridCount, area); });
        EXPECT_EQ(code, c.code);
        if (code != 0) {
            EXPECT_TRUE(said("divided by the mean cell area is"));
            EXPECT_TRUE(said("by more than 0.001%%\n"));
            // A stopped call leaves no sizes to compare; the zeros expected in that case are only
            // fillers.
            continue;
        }
        // Compares pointers, not contents: the model and the state have to refer to the same
        // matrix.
        EXPECT_EQ(mo.relCellArea, s.relCellArea);
        // The supplied grids are constant, so one cell inside the zones stands for the others.
        EXPECT_NEAR(s.cellSizeX[2][2], c.expectX, 1e-9);
        EXPECT_NEAR(s.cellSizeY[2][2], c.expectY, 1e-9);
        EXPECT_NEAR(s.relCellArea[2][2], c.expectArea, 1e-9);
        // Outside the zones every grid holds nodata.
        EXPECT_EQ(s.cellSizeX[3][1], -9999.0);
        EXPECT_EQ(s.cellSizeY[1][4], -9999.0);
        EXPECT_EQ(s.relCellArea[1][4], -9999.0);
    }
}

TEST_F(DerivedGrids, ZeroSuppliedCellSizeStops) {
    struct {
        const char* grid;
        const char* message;
    } cases[] = {{"CellSizeX", "cell size in x direction is zero at row 2, column 3,\nread from file zero.asc\n"},
                 {"CellSizeY", "cell size in y direction is zero at row 2, column 3,\nread from file zero.asc"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.grid);
        reset();
        setZones(ZONES3x4, 10.0);
        Rows sizes = filledRows(3, 4, 10.0);
        // Rows count from 0 and the message counts from 1, so [1][2] is reported as row 2, column
        // 3.
        sizes[1][2] = 0.0;
        addGrid(c.grid, "zero.asc", sizes);
        DerivedGridState s;
        EXPECT_EQ(codeOf([&] { checkCellSizes(mo, s, configGridCount, nullptr); }), 66);
        EXPECT_TRUE(said(c.message)) << console.str();
    }
}

TEST_F(DerivedGrids, CreatedCellSizeGridsAreNamedAfterTheZoneGrid) {
    setZones(ZONES3x4, 10.0);
    // The name has two dots on purpose: only the last extension gives way to ".intern.csx", and
    // "zones.v2" stays whole.
    std::strcpy(table[1].fileName, "in/zones.v2.asc");
    // The new grids are written to disk during checkCellSizes, next to the zone grid, so the
    // directory has to exist before the call.
    ASSERT_EQ(std::system("mkdir -p in"), 0);
    // Occupies position 2, which makes 3 the first free position for the grids created below.
    addGrid(2, "[elevation_model]", "dem.asc", filledRows(3, 4, 100));
    DerivedGridState s;
    const int before = configGridCount;
    checkCellSizes(mo, s, configGridCount, nullptr);
    EXPECT_EQ(configGridCount - before, 3);
    EXPECT_STREQ(table[s.cellSizeXPosition].fileName, "in/zones.v2.intern.csx");
    EXPECT_STREQ(table[s.cellSizeYPosition].fileName, "in/zones.v2.intern.csy");
    EXPECT_STREQ(table[s.relCellAreaPosition].fileName, "in/zones.v2.intern.rca");
    EXPECT_EQ(s.cellSizeXPosition, 2 + 1);
    EXPECT_EQ(s.relCellAreaPosition, s.cellSizeYPosition + 1);
    // Written once at creation, never again periodically.
    EXPECT_EQ(table[s.cellSizeXPosition].writeUnits, 0);
    for (const char* file : {"in/zones.v2.intern.csx", "in/zones.v2.intern.csy", "in/zones.v2.intern.rca"}) {
        AsciiGrid written;
        EXPECT_TRUE(written.read(file)) << file;
    }
    // A name without an extension has nothing to replace, and the third argument is the one that
    // ends up behind it.
    EXPECT_EQ(derivedFileName("zones", ".intern.w1", ".intern.rw1"), "zones.intern.rw1");
}

TEST_F(DerivedGrids, FullGridTableStops) {
    setZones(ZONES3x4, 10.0);
    // makeSlopeAndAspect creates nothing without an elevation model (see NoElevationModelNoSlope),
    // so it would not run into the full table if this grid were missing.
    addGrid(2, "[elevation_model]", "dem.asc", filledRows(3, 4, 100));
    fillTable();
    DerivedGridState s;
    // Nothing is supplied, so checkCellSizes has to create grids and needs a free position; the
    // same holds for the two calls below.
    EXPECT_EQ(codeOf([&] { checkCellSizes(mo, s, configGridCount, nullptr); }), 12);
    EXPECT_TRUE(said("no free grid found in memory (at position 1000)"));
    EXPECT_EQ(codeOf([&] { makeCoordinateGrids(mo, s, configGridCount); }), 12);
    EXPECT_EQ(codeOf([&] { makeSlopeAndAspect(mo, s, configGridCount); }), 12);
    EXPECT_TRUE(said("no free grid found in memeory (at position 1000)"));
}

// Row 1 is the northern edge, so y grows as the row number falls. With the lower left corner at
// (1000, 2000) and cells of 10, row 1 of 3 lies at 2000 + 2 * 10 = 2020 and column 4 at 1000 + 3 *
// 10 = 1030.
TEST_F(DerivedGrids, CoordinatesAreLowerLeftCorners) {
    setZones(ZONES3x4, 10.0, 1000.0, 2000.0);
    DerivedGridState s;
    // Has to come before makeCoordinateGrids, since the coordinates are built from the cell sizes
    // settled here.
    checkCellSizes(mo, s, configGridCount, nullptr);
    makeCoordinateGrids(mo, s, configGridCount);
    EXPECT_EQ(s.coordYPosition, s.coordXPosition + 1);
    EXPECT_DOUBLE_EQ(s.coordX[1][1], 1000.0);
    EXPECT_DOUBLE_EQ(s.coordY[1][1], 2020.0);
    EXPECT_DOUBLE_EQ(s.coordX[3][4], 1030.0);
    EXPECT_DOUBLE_EQ(s.coordY[3][4], 2000.0);
    EXPECT_DOUBLE_EQ(s.coordX[2][3], 1020.0);
    EXPECT_DOUBLE_EQ(s.coordY[2][3], 2010.0);
    EXPECT_EQ(s.coordX[1][4], -9999.0);
    EXPECT_EQ(s.coordY[3][1], -9999.0);
}

TEST_F(DerivedGrids, CoordinatesAddUpVariableCellSizes) {
    const Rows zones = filledRows(3, 3, 1);
    setZones(zones, 10.0);
    // Columns 5, 10, 20 wide; rows 20, 10, 5 high (bottom row 5).
    addGrid("CellSizeX", "csx.asc", parseRows({"5 10 20", "5 10 20", "5 10 20"}));
    addGrid("CellSizeY", "csy.asc", parseRows({"20 20 20", "10 10 10", "5 5 5"}));
    // All three grids are supplied, so they must agree within the tolerance or checkCellSizes
    // stops. For the top right cell that is 20 * 20 / 100 = 4.
    double** area = addGrid("RelCellArea", "rca.asc", parseRows({"1 2 4", "0.5 1 2", "0.25 0.5 1"}));
    DerivedGridState s;
    checkCellSizes(mo, s, configGridCount, area);
    makeCoordinateGrids(mo, s, configGridCount);
    // Bottom row: x adds up from the first data column, y is regular.
    EXPECT_DOUBLE_EQ(s.coordX[3][2], 5.0);
    // The widths to the left add up, 5 + 10 = 15; the regular size of 10 would give 20.
    EXPECT_DOUBLE_EQ(s.coordX[3][3], 15.0);
    EXPECT_DOUBLE_EQ(s.coordY[3][3], 0.0);
    // Rows above stack on the heights of the row below; column 1 regular.
    EXPECT_DOUBLE_EQ(s.coordY[2][2], 5.0);
    // Two rows lie below row 1, of heights 5 and 10, so y is 15 in column 3. Column 1 gets 2 * 10
    // = 20 for the same row, because it goes by the regular size.
    EXPECT_DOUBLE_EQ(s.coordY[1][3], 15.0);
    EXPECT_DOUBLE_EQ(s.coordY[1][1], 20.0);
    EXPECT_DOUBLE_EQ(s.coordX[1][3], 15.0);
}

TEST_F(DerivedGrids, MaximumOverTheColumnRanges) {
    setZones(ZONES3x4, 10.0);
    // The column range of row 1 ends at column 3, where the zones end. The nodata cell (2,2) lies
    // inside its range and must not disturb the result.
    double** dem = addGrid(2, "[elevation_model]", "dem.asc", parseRows({"5 7 9 99", "3 x 8 1", "x 2 2 2"}));
    EXPECT_DOUBLE_EQ(computeGridMaximum(mo, 2), 9.0);  // 99 lies outside the column range
    for (int r = 1; r <= 3; ++r)
        for (int k = 1; k <= 4; ++k) dem[r][k] = -9999.0;
    // With no valid value in range the maximum is nodata, not 0, so callers have to test for it.
    EXPECT_DOUBLE_EQ(computeGridMaximum(mo, 2), -9999.0);
}

// A rise of 1 per cell of 10 is a gradient of 0.1, a slope of about 5.71 degrees. In the diagonal
// case both gradients are 0.1, so their length is sqrt(0.02) and the slope about 8.05 degrees. The
// aspect is the compass direction of the fall, and a flat plane gets 0.
TEST_F(DerivedGrids, SlopeAndAspectOfPlanes) {
    struct PlaneCase {
        const char* title;
        double dzdx, dzdy;  // rise per cell towards east and towards north
        double slope, aspect;
    } cases[] = {
        {"rising north falls south", 0, 1, std::atan(0.1) * 180 / M_PI, 180},
        {"rising west falls east", -1, 0, std::atan(0.1) * 180 / M_PI, 90},
        {"rising east falls west", 1, 0, std::atan(0.1) * 180 / M_PI, 270},
        {"rising south falls north", 0, -1, std::atan(0.1) * 180 / M_PI, 0},
        {"rising south-west falls north-east", -1, -1, std::atan(std::sqrt(0.02)) * 180 / M_PI, 45},
        {"flat", 0, 0, 0, 0},
    };
    for (const PlaneCase& c : cases) {
        SCOPED_TRACE(c.title);
        reset();
        setZones(filledRows(5, 5, 1), 10.0);
        Rows z = filledRows(5, 5, 0);
        // Row 0 is the northernmost, hence 4 - r: it makes a positive dzdy rise towards the north.
        for (int r = 0; r < 5; ++r)
            for (int k = 0; k < 5; ++k) z[r][k] = 500 + c.dzdx * k + c.dzdy * (4 - r);
        addGrid(2, "[elevation_model]", "dem.asc", z);
        DerivedGridState s;
        makeSlopeAndAspect(mo, s, configGridCount);
        ASSERT_NE(s.slope, nullptr);
        // Interior and (by the neighbour mean) border cells alike.
        for (int r = 1; r <= 5; ++r)
            for (int k = 1; k <= 5; ++k) {
                EXPECT_NEAR(s.slope[r][k], c.slope, 1e-9) << r << "," << k;
                EXPECT_NEAR(s.aspect[r][k], c.aspect, 1e-9) << r << "," << k;
            }
        EXPECT_STREQ(table[s.slopePosition].fileName, "dem.intern.sl");
        EXPECT_STREQ(table[s.aspectPosition].fileName, "dem.intern.ex");
    }
}

TEST_F(DerivedGrids, GapsTakeTheMeanOfTheirNeighbours) {
    setZones(filledRows(4, 5, 1), 1.0);
    // Rising west to east ever more steeply; the elevation of (3,3) missing.
    addGrid(2, "[elevation_model]", "dem.asc", parseRows({"0 1 3 6 10", "0 1 3 6 10", "0 1 x 6 10", "0 1 3 6 10"}));
    // At cell size 1 the central differences of 0 1 3 6 10 are (3 - 0) / 2 = 1.5 in column 2, (6 -
    // 1) / 2 = 2.5 in column 3 and (10 - 3) / 2 = 3.5 in column 4. The missing elevation spoils
    // (2,3), (3,2) and (3,4), which each need it as a neighbour.
    DerivedGridState s;
    makeSlopeAndAspect(mo, s, configGridCount);
    const double s2 = std::atan(1.5) * 180 / M_PI, s3 = std::atan(2.5) * 180 / M_PI, s4 = std::atan(3.5) * 180 / M_PI;
    // Computed: (2,2), (2,4) and (3,3), whose own elevation is not used.
    EXPECT_NEAR(s.slope[2][2], s2, 1e-9);
    EXPECT_NEAR(s.slope[2][4], s4, 1e-9);
    EXPECT_NEAR(s.slope[3][3], s3, 1e-9);
    // Filled in row order; filled cells count for the later ones.
    const double v11 = s2, v12 = (s2 + s2) / 2, v13 = (s4 + s2 + s2) / 3, v14 = (s4 + v13) / 2;
    EXPECT_NEAR(s.slope[1][1], v11, 1e-9);
    EXPECT_NEAR(s.slope[1][2], v12, 1e-9);
    EXPECT_NEAR(s.slope[1][3], v13, 1e-9);
    EXPECT_NEAR(s.slope[1][4], v14, 1e-9);
    // Six of the eight neighbours have a value by now; (3,2) and (3,4) are still gaps, as they
    // come later in row order.
    EXPECT_NEAR(s.slope[2][3], (v14 + s4 + s3 + s2 + v12 + v13) / 6, 1e-9);
    for (int r = 1; r <= 4; ++r)
        for (int k = 1; k <= 5; ++k) EXPECT_NEAR(s.aspect[r][k], 270.0, 1e-9) << r << "," << k;
}

// The elevation model reaches beyond the zones: the cells outside them hold
// nodata, as the grids gathered from several instances do; the cells of the
// zones keep what the whole elevation model gave them, gap fill included.
TEST_F(DerivedGrids, CellsOutsideTheZonesHoldNodata) {
    setZones(parseRows({"x x x x x", "x 1 1 x x", "x 1 1 1 x", "x x 1 x x"}), 1.0);
    addGrid(2, "[elevation_model]", "dem.asc", parseRows({"0 1 3 6 10", "0 1 3 6 10", "0 1 x 6 10", "0 1 3 6 10"}));
    DerivedGridState s;
    makeSlopeAndAspect(mo, s, configGridCount);
    const double s2 = std::atan(1.5) * 180 / M_PI, s3 = std::atan(2.5) * 180 / M_PI, s4 = std::atan(3.5) * 180 / M_PI;
    // The same fill values as in GapsTakeTheMeanOfTheirNeighbours, although row 1 now lies wholly
    // outside the zones: the nodata mask may only be applied after the gaps are filled.
    const double v12 = s2, v13 = (s4 + s2 + s2) / 3, v14 = (s4 + v13) / 2;
    const double zone[4][5] = {{0, 0, 0, 0, 0}, {0, 1, 1, 0, 0}, {0, 1, 1, 1, 0}, {0, 0, 1, 0, 0}};
    // A 0 on a cell of the zones means that its slope is not compared with a number here, as for
    // (3,2), (3,4) and (4,3); on the other cells nodata is expected.
    const double expected[4][5] = {{0, 0, 0, 0, 0},
                                   {0, s2, (v14 + s4 + s3 + s2 + v12 + v13) / 6, 0, 0},
                                   {0, 0, s3, 0, 0},
                                   {0, 0, 0, 0, 0}};
    for (int r = 1; r <= 4; ++r)
        for (int k = 1; k <= 5; ++k) {
            SCOPED_TRACE(std::to_string(r) + "," + std::to_string(k));
            if (zone[r - 1][k - 1] == 0) {
                EXPECT_EQ(s.slope[r][k], -9999.0);
                EXPECT_EQ(s.aspect[r][k], -9999.0);
                continue;
            }
            EXPECT_NEAR(s.aspect[r][k], 270.0, 1e-9);
            if (expected[r - 1][k - 1] != 0) {
                EXPECT_NEAR(s.slope[r][k], expected[r - 1][k - 1], 1e-9);
            }
        }
    EXPECT_GT(s.slope[3][4], 0.0);  // filled from the cells outside the zones
    EXPECT_GT(s.slope[4][3], 0.0);
}

TEST_F(DerivedGrids, NeighbourMeanOrderAndEmptyNeighbourhood) {
    setZones(filledRows(3, 3, 1), 1.0);
    double** g = addGrid("g", "g.asc", parseRows({"x x x", "x 7 x", "x x x"}));
    // Without a valid neighbour the result is 0 and the cell keeps its 7, so the cell's own value
    // does not count. For (1,1) below, the mean is both returned and written into the grid.
    EXPECT_DOUBLE_EQ(computeNeighbourMean(mo.geometry, 2, 2, g), 0.0);
    EXPECT_DOUBLE_EQ(g[2][2], 7.0);
    EXPECT_DOUBLE_EQ(computeNeighbourMean(mo.geometry, 1, 1, g), 7.0);
    EXPECT_DOUBLE_EQ(g[1][1], 7.0);
    g[3][3] = 1.0;
    // The valid neighbours of (3,2) are 7 at (2,2) and 1 at (3,3), which gives 4; the 7 written to
    // (1,1) is out of reach.
    EXPECT_DOUBLE_EQ(computeNeighbourMean(mo.geometry, 3, 2, g), (1.0 + 7.0) / 2);
}

TEST_F(DerivedGrids, SuppliedSlopeAndAspectAreTaken) {
    setZones(filledRows(3, 3, 1), 1.0);
    addGrid(2, "[elevation_model]", "dem.asc", parseRows({"1 2 3", "1 2 3", "1 2 3"}));
    // 12 and 34 differ from what this elevation model yields, atan(1) = 45 and 270 degrees, so a
    // recomputed grid would show.
    double** slope = addGrid("slope_angle", "sl.asc", filledRows(3, 3, 12));
    double** aspect = addGrid("slope_aspect", "ex.asc", filledRows(3, 3, 34));
    const int before = configGridCount;
    DerivedGridState s;
    makeSlopeAndAspect(mo, s, configGridCount);
    EXPECT_EQ(s.slope, slope);
    EXPECT_EQ(s.aspect, aspect);
    EXPECT_EQ(configGridCount, before);
    EXPECT_DOUBLE_EQ(slope[2][2], 12.0);

    // Only the aspect missing: the supplied slope keeps its values.
    mo.releaseGrid(mo.findGrid("slope_aspect", true));
    // The matrix is freed through the pointer kept from addGrid, apart from the release of its
    // table entry. Until the next call replaces it, s.aspect still points to the freed matrix and
    // must not be read.
    mo.freeMatrix(aspect, 1, 3, 1, 3, 3);
    makeSlopeAndAspect(mo, s, configGridCount);
    EXPECT_EQ(s.slope, slope);
    EXPECT_DOUBLE_EQ(slope[2][2], 12.0);
    EXPECT_DOUBLE_EQ(s.aspect[2][2], 270.0);
}

TEST_F(DerivedGrids, NoElevationModelNoSlope) {
    setZones(filledRows(3, 3, 1), 1.0);
    DerivedGridState s;
    makeSlopeAndAspect(mo, s, configGridCount);
    EXPECT_EQ(s.slope, nullptr);
    EXPECT_EQ(s.slopePosition, 0);
}

// The real elevation model against an outside reference: the
// Zevenbergen-Thorne central differences of gdaldem use the same four
// neighbours and the same compass convention (0 north, clockwise, the
// direction the terrain falls into); it leaves flat cells without aspect.
// The reference computes in single precision: slopes agree within 1e-3
// degrees, aspects within 1e-2 degrees (gentle slopes turn the small
// rounding of the gradient into larger angle differences).
TEST_F(DerivedGrids, SlopeAndAspectMatchGdaldemOnTheExampleElevationModel) {
    // The comparison needs an external program, so the test is skipped where it is not installed.
    if (std::system("command -v gdaldem >/dev/null 2>&1") != 0) GTEST_SKIP() << "gdaldem not installed";
    const std::string dem = std::string(std::getenv("QUORV_SOURCE_DIR")) + "/examples/grids/dem.asc";
    // The algorithm has to be named, as gdaldem would otherwise use Horn's formula with eight
    // neighbours.
    ASSERT_EQ(std::system(("gdaldem slope -q -alg ZevenbergenThorne -of AAIGrid " + dem + " ref_slope.asc").c_str()), 0);
    ASSERT_EQ(std::system(("gdaldem aspect -q -alg ZevenbergenThorne -of AAIGrid " + dem +
                           " ref_aspect.asc").c_str()),
              0);
    AsciiGrid z, refSlope, refAspect;
    ASSERT_TRUE(z.read(dem));
    ASSERT_TRUE(refSlope.read("ref_slope.asc"));
    ASSERT_TRUE(refAspect.read("ref_aspect.asc"));

    // The elevation model doubles as the zone grid, so each cell with an elevation belongs to a
    // zone and keeps its result.
    setZones(z.rows, z.cellsize, z.xll, z.yll);
    addGrid(2, "[elevation_model]", "dem.asc", z.rows);
    DerivedGridState s;
    makeSlopeAndAspect(mo, s, configGridCount);

    int compared = 0;
    for (int r = 2; r < z.nrows; ++r)
        for (int k = 2; k < z.ncols; ++k) {
            auto at = [&](int rr, int kk) { return z.rows[rr - 1][kk - 1]; };
            // Where one of the four neighbours is missing, the value in s comes from the gap fill
            // and has no counterpart in the reference.
            if (at(r - 1, k) == -9999 || at(r + 1, k) == -9999 || at(r, k - 1) == -9999 || at(r, k + 1) == -9999)
                continue;
            const double rs = refSlope.rows[r - 1][k - 1];
            const double ra = refAspect.rows[r - 1][k - 1];
            if (rs == refSlope.nodata || ra == refAspect.nodata) continue;
            EXPECT_NEAR(s.slope[r][k], rs, 1e-3) << "row " << r << " column " << k;
            double d = std::fabs(s.aspect[r][k] - ra);
            // Angles wrap at north: 359.999 against 0.001 differs by 359.998, which becomes 0.002.
            if (d > 180) d = 360 - d;
            EXPECT_LT(d, 1e-2) << "row " << r << " column " << k << ": " << s.aspect[r][k] << " vs " << ra;
            ++compared;
        }
    // Guards against a run in which the skips above leave little or nothing compared and the test
    // passes regardless.
    EXPECT_GT(compared, 1000);
}

TEST_F(DerivedGrids, GlacierGridLookup) {
    setZones(filledRows(2, 2, 1), 1.0);
    addGrid(2, "[elevation_model]", "dem.asc", filledRows(2, 2, 1));
    DerivedGridState s;
    // A missing glacier grid does not stop the run: the pointer stays null and a message names
    // position 3, the first one behind the two grids present.
    checkIceFirnGrid(mo, s);
    EXPECT_EQ(s.iceFirn, nullptr);
    EXPECT_TRUE(said("ice-grid not found in memory (at position 3)"));
    double** ice = addGrid("ice_firn", "ice.asc", filledRows(2, 2, 0.5));
    checkIceFirnGrid(mo, s);
    EXPECT_EQ(s.iceFirn, ice);
}

}  // namespace
