// Hole filling of grids read whole: the triangular ring search and what the
// zone grid decides.
#include <gtest/gtest.h>

#include <vector>

#include "base/holefill.h"

namespace {
constexpr double ND = -9999.0;

struct Grid {
    Grid(int nrows, int ncols, double init)
        : nrows(nrows), ncols(ncols), rows(nrows + 1),
          cells(static_cast<std::size_t>(nrows + 1) * (ncols + 1), init) {
        for (int r = 0; r <= nrows; ++r) rows[r] = &cells[static_cast<std::size_t>(r) * (ncols + 1)];
    }
    double** p() { return rows.data(); }
    double* operator[](int r) { return rows[r]; }
    int nrows, ncols;
    std::vector<double*> rows;
    std::vector<double> cells;
};
}  // namespace

TEST(HoleFill, RingSearchIsATriangleWithApexAbove) {
    // Hole at (6, 6) of an 11 x 11 grid; everything else nodata except the
    // cells of each case.
    struct Data {
        int row, col;
        double v;
    };
    struct Case {
        const char* what;
        std::vector<Data> data;
        double expect;
    } cases[] = {
        {"cell above first", {{5, 6, 1}, {6, 5, 2}, {7, 6, 3}}, 1},
        {"upper right only reached in ring 2", {{5, 7, 4}}, 4},
        {"ring 2 meets row R-2 before the upper right", {{5, 7, 4}, {4, 6, 9}}, 9},
        {"two columns left one row down is ring 1", {{7, 4, 5}, {4, 6, 9}}, 5},
        {"row of the hole scanned left to right", {{6, 7, 8}, {6, 5, 2}}, 2},
    };
    for (const Case& c : cases) {
        Grid g(11, 11, ND);
        for (const Data& d : c.data) g[d.row][d.col] = d.v;
        double v = 0;
        ASSERT_TRUE(findRingValue(g.p(), 11, 11, ND, 6, 6, v)) << c.what;
        EXPECT_EQ(v, c.expect) << c.what;
    }
}

TEST(HoleFill, ModesZoneAndFileNodata) {
    // 3 x 4 grid, file nodata -1; the zone leaves out column 4.
    Grid zone(3, 4, 1);
    for (int r = 1; r <= 3; ++r) zone[r][4] = ND;
    auto makeGrid = [] {
        Grid g(3, 4, 0);
        double v[3][4] = {{1, 2, 3, 4}, {5, -1, 7, 8}, {9, 10, 11, -1}};
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) g[r][c] = v[r - 1][c - 1];
        return g;
    };

    Grid near = makeGrid();
    std::vector<FilledCell> filled;
    HoleFillResult res = fillGridHoles(near.p(), zone.p(), 3, 4, -1, ND, 1, 0, true, &filled);
    EXPECT_EQ(res.holes, 1);
    EXPECT_FALSE(res.tooBigHole);
    EXPECT_EQ(near[2][2], 2);       // from the cell above
    EXPECT_EQ(near[1][4], ND);      // data outside the zone is dropped
    EXPECT_EQ(near[3][4], ND);      // file nodata outside the zone stays nodata
    ASSERT_EQ(filled.size(), 1u);
    EXPECT_EQ(filled[0].row, 2);
    EXPECT_EQ(filled[0].col, 2);
    EXPECT_EQ(filled[0].oldValue, ND);
    EXPECT_EQ(filled[0].newValue, 2);

    Grid fixed = makeGrid();
    res = fillGridHoles(fixed.p(), zone.p(), 3, 4, -1, ND, 2, 42, false, nullptr);
    EXPECT_EQ(res.holes, 1);
    EXPECT_EQ(fixed[2][2], 42);

    // Without a hole, cells outside the zone still lose their values.
    Grid noHole = makeGrid();
    noHole[2][2] = 6;
    res = fillGridHoles(noHole.p(), zone.p(), 3, 4, -1, ND, 1, 0, false, nullptr);
    EXPECT_EQ(res.holes, 0);
    EXPECT_EQ(noHole[2][4], ND);
    EXPECT_EQ(noHole[2][2], 6);
}

TEST(HoleFill, FilledValuesDoNotSpreadAndFarHolesTakeTheFillValue) {
    // One row of 13 cells: a value in column 1, holes in 2..13. Column 13
    // is 12 columns away, beyond ring 10; were filled values reused, it
    // would get 5 as well.
    Grid g(1, 13, ND);
    Grid zone(1, 13, 1);
    g[1][1] = 5;
    HoleFillResult res = fillGridHoles(g.p(), zone.p(), 1, 13, ND, ND, 1, -1, false, nullptr);
    EXPECT_EQ(res.holes, 12);
    EXPECT_EQ(g[1][2], 5);
    EXPECT_EQ(g[1][11], 5);  // 10 columns away: ring 10
    EXPECT_EQ(g[1][12], -1);
    EXPECT_EQ(g[1][13], -1);

    Grid strict(1, 13, ND);
    strict[1][1] = 5;
    res = fillGridHoles(strict.p(), zone.p(), 1, 13, ND, ND, 1, -1, true, nullptr);
    EXPECT_TRUE(res.tooBigHole);
    EXPECT_EQ(res.holeRow, 1);
    EXPECT_EQ(res.holeCol, 12);
}
