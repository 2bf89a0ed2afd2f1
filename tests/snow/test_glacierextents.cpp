// The yearly change of dynamic glacier extents on small grids: the list of
// glaciers, new glacier cells, growth and shrinkage by the year's mass
// balance, and the mass balance of lost ice spread over what remains.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "snow/GlacierExtents.h"

namespace {

constexpr double ND = -9999.0;

struct Grid {
    std::vector<std::vector<double>> cells;
    std::vector<double*> rows;
    Grid(int nrows, int ncols, double v) : cells(nrows + 1, std::vector<double>(ncols + 1, v)), rows(nrows + 1) {
        for (int r = 0; r <= nrows; ++r) rows[r] = cells[r].data();
    }
    double** data() { return rows.data(); }
    double* operator[](int r) { return rows[r]; }
};

// 200 m cells (0.04 km2 each); two firn levels.
struct Fixture {
    int nrows, ncols;
    Grid share, code, shareOld, codeOld, mb, oldMb, subbasin, elevation, firnSum, firn0, firn1, firn2;
    std::vector<double**> levels;
    glacier::GlacierGrids g;
    glacier::GlacierList list;
    // The grids' rows stay where they are when a fixture is moved.
    Fixture(const Fixture&) = delete;
    Fixture(Fixture&&) = default;
    Fixture(int nr, int nc)
        : nrows(nr), ncols(nc), share(nr, nc, 0.0), code(nr, nc, ND), shareOld(nr, nc, 0.0), codeOld(nr, nc, ND),
          mb(nr, nc, 0.0), oldMb(nr, nc, 0.0), subbasin(nr, nc, 1.0), elevation(nr, nc, 2000.0),
          firnSum(nr, nc, 0.0), firn0(nr, nc, 0.0), firn1(nr, nc, 0.0), firn2(nr, nc, 0.0) {
        levels = {firn0.data(), firn1.data(), firn2.data()};
        g.nrows = nr;
        g.ncols = nc;
        g.cellSize = 200.0;
        g.share = share.data();
        g.code = code.data();
        g.shareOld = shareOld.data();
        g.codeOld = codeOld.data();
        g.massBalance = mb.data();
        g.oldMassBalance = oldMb.data();
        g.subbasin = subbasin.data();
        g.elevation = elevation.data();
        g.firn = levels.data();
        g.firnSum = firnSum.data();
        g.firnLevels = 2;
        list.settings.numElevBands = 2;
        for (int r = 1; r <= nr; ++r)
            for (int c = 1; c <= nc; ++c) elevation[r][c] = 2000.0 + 100.0 * r;
    }
    void glacierCell(int r, int c, int k, double s = 1.0) {
        share[r][c] = s;
        code[r][c] = k;
    }
    double shareSum(int k) {
        double s = 0.0;
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c)
                if (code[r][c] == k) s += share[r][c];
        return s;
    }
    void build() {
        std::string failure;
        ASSERT_TRUE(list.buildGlacierList(g, failure)) << failure;
    }
};

TEST(GlacierExtents, ListOfGlaciersByCodeAndSubbasin) {
    Fixture f(4, 5);
    for (int r = 1; r <= 3; ++r) f.glacierCell(r, 1, 4);
    f.glacierCell(1, 4, 9, 0.5);
    for (int r = 1; r <= 4; ++r) f.subbasin[r][4] = f.subbasin[r][5] = 2.0;
    f.build();
    ASSERT_EQ(f.list.glacierList.size(), 2u);
    const glacier::GlacierRecord& a = f.list.glacierList[0];
    EXPECT_EQ(a.code, 4);
    EXPECT_EQ(a.subbasin, 1);
    EXPECT_EQ(a.cellCount, 3);
    EXPECT_NEAR(a.area, 0.12, 1e-12);
    EXPECT_DOUBLE_EQ(a.volume, 28.5 * std::pow(0.12, 1.36));
    EXPECT_NEAR(a.oldArea, 0.12, 1e-12);
    EXPECT_EQ(a.minElevation, 2100.0);
    EXPECT_EQ(a.maxElevation, 2300.0);
    // 0.02 km2 is held at the smallest area a glacier keeps.
    const glacier::GlacierRecord& b = f.list.glacierList[1];
    EXPECT_EQ(f.list.glacierIndex.at(9), 1);
    EXPECT_NEAR(b.area, 0.02, 1e-12);
    EXPECT_DOUBLE_EQ(b.oldArea, 0.0543);

    f.glacierCell(2, 4, 4);
    std::string failure;
    EXPECT_FALSE(f.list.buildGlacierList(f.g, failure));
    EXPECT_NE(failure.find("glacier 4 is located in more than one subbasin:\nFirst cell was found in subbasin 1,\n"
                           "whereas the cell in row 2 and col 4 belongs to subbasin 2."),
              std::string::npos)
        << failure;
}

TEST(GlacierExtents, MarkedCellsJoinANeighbourOrFoundAGlacier) {
    Fixture f(4, 5);
    f.glacierCell(1, 1, 3);
    f.glacierCell(2, 2, -1);  // diagonal to glacier 3
    f.glacierCell(1, 5, -1);  // another subbasin: a new glacier
    f.glacierCell(2, 5, -1);  // joins it
    for (int r = 1; r <= 4; ++r) f.subbasin[r][5] = 2.0;
    f.build();
    f.list.assignGlacierCodes(f.g, -1, true);
    EXPECT_EQ(f.code[2][2], 3.0);
    EXPECT_EQ(f.share[2][2], 0.25);
    EXPECT_EQ(f.codeOld[2][2], 3.0);
    EXPECT_EQ(f.code[1][5], 4.0);
    EXPECT_EQ(f.code[2][5], 4.0);
    ASSERT_EQ(f.list.glacierList.size(), 2u);
    EXPECT_EQ(f.list.glacierList[1].subbasin, 2);
    EXPECT_EQ(f.list.glacierList[1].cellCount, 2);
}

TEST(GlacierExtents, CodeZeroAroundTheGlaciersIsNoGlacier) {
    Fixture f(4, 5);
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 5; ++c) f.code[r][c] = 0.0;
    f.glacierCell(2, 2, 3);
    f.glacierCell(3, 3, -1);
    f.build();
    f.list.assignGlacierCodes(f.g, -1, true);
    EXPECT_EQ(f.code[3][3], 3.0);  // joins glacier 3 on the diagonal
    ASSERT_EQ(f.list.glacierList.size(), 1u);
    EXPECT_EQ(f.shareSum(3), 1.25);
    EXPECT_EQ(f.code[1][1], 0.0);
    EXPECT_EQ(f.share[1][1], 0.0);
    EXPECT_EQ(f.codeOld[1][1], ND);
}

// A 3 x 3 ice glacier in the middle of a 5 x 5 grid.
Fixture iceBlock() {
    Fixture f(5, 5);
    for (int r = 2; r <= 4; ++r)
        for (int c = 2; c <= 4; ++c) f.glacierCell(r, c, 1);
    return f;
}

TEST(GlacierExtents, AYearWithoutMassBalanceKeepsTheGlacier) {
    Fixture f = iceBlock();
    f.build();
    const double area = f.list.glacierList[0].area;
    f.list.updateGlacierExtents(f.g);
    EXPECT_NEAR(f.list.glacierList[0].area, area, 1e-9);
    EXPECT_DOUBLE_EQ(f.shareSum(1), 9.0);
}

TEST(GlacierExtents, MassBalanceShrinksTheGlacierByVolumeAreaScaling) {
    Fixture f = iceBlock();
    f.build();
    const glacier::GlacierRecord before = f.list.glacierList[0];
    // -10 m water equivalent on every glacier cell.
    for (int r = 2; r <= 4; ++r)
        for (int c = 2; c <= 4; ++c) f.mb[r][c] = -10000.0;
    f.list.updateGlacierExtents(f.g);
    const double volume = before.volume + 9 * glacier::volumeChange(-10000.0, 1.0, 200.0);
    const double area = std::pow(volume / 28.5, 1.0 / 1.36);
    const glacier::GlacierRecord& after = f.list.glacierList[0];
    EXPECT_NEAR(after.volume, volume, 1e-12);
    EXPECT_NEAR(after.area, area, 1e-12);
    // The cells lose the area in whole-cell units, the low band more.
    EXPECT_NEAR(f.shareSum(1), area * 1e6 / (200.0 * 200.0), 1e-4);
    EXPECT_LT(f.share[2][2], f.share[4][2]);  // row 2 is the lowest
}

// Growth needs new cells beside the glacier; the year after, without mass
// balance, the glacier keeps the cells it grew into (its area after the
// update is the one its volume gives, not a count of cells taken before
// the growth was placed).
TEST(GlacierExtents, GrowthIntoNewCellsAndAQuietYearAfter) {
    Fixture f = iceBlock();
    f.build();
    const double before = f.list.glacierList[0].volume;
    for (int r = 2; r <= 4; ++r)
        for (int c = 2; c <= 4; ++c) f.mb[r][c] = 20000.0;
    f.list.updateGlacierExtents(f.g);
    const double volume = before + 9 * glacier::volumeChange(20000.0, 1.0, 200.0);
    const double cells = std::pow(volume / 28.5, 1.0 / 1.36) * 1e6 / (200.0 * 200.0);
    EXPECT_NEAR(f.shareSum(1), cells, 1e-4);
    EXPECT_GT(f.share[1][3], 0.0);
    EXPECT_EQ(f.code[1][1], ND);
    EXPECT_NEAR(f.list.glacierList[0].oldArea, cells * 0.04, 1e-9);

    for (int r = 1; r <= 5; ++r)
        for (int c = 1; c <= 5; ++c) f.oldMb[r][c] = f.mb[r][c];
    f.list.updateGlacierExtents(f.g);
    EXPECT_NEAR(f.shareSum(1), cells, 1e-4);
}

TEST(GlacierExtents, GrowingCopiesTheFirnOfAFullNeighbour) {
    Fixture f = iceBlock();
    for (int r = 2; r <= 4; ++r)
        for (int c = 2; c <= 4; ++c) {
            f.firnSum[r][c] = f.firn0[r][c] = 300.0 + r;
            f.firn1[r][c] = f.firn2[r][c] = (300.0 + r) / 2;
        }
    f.build();
    f.list.addGlacierCandidateCells(f.g, 1);
    // No bare ice beside: the empty cells take the firn of the first full
    // neighbour (up, right, down, left).
    EXPECT_EQ(f.code[1][2], 1.0);
    EXPECT_EQ(f.share[1][2], 0.0);
    EXPECT_EQ(f.firnSum[1][2], 302.0);
    EXPECT_EQ(f.firn1[1][2], 151.0);
    EXPECT_EQ(f.firnSum[3][5], 303.0);
    EXPECT_EQ(f.firnSum[5][3], 304.0);
    EXPECT_EQ(f.code[1][1], ND);  // only diagonal to the glacier

    // With bare ice beside, only marked empty cells join, without firn.
    Fixture h = iceBlock();
    h.build();
    h.firnSum[1][3] = 50.0;
    h.code[5][3] = 0.0;
    h.list.addGlacierCandidateCells(h.g, 1);
    EXPECT_EQ(h.code[1][3], 1.0);
    EXPECT_EQ(h.firnSum[1][3], 0.0);
    EXPECT_EQ(h.code[5][3], 0.0);
}

TEST(GlacierExtents, LostIceSpreadsItsMassBalanceOverTheRest) {
    Fixture f = iceBlock();
    f.build();
    for (int r = 2; r <= 4; ++r)
        for (int c = 2; c <= 4; ++c) {
            f.shareOld[r][c] = 1.0;
            f.codeOld[r][c] = 1.0;
            f.mb[r][c] = -100.0;
        }
    f.share[4][2] = 0.5;  // lost half
    f.share[4][3] = 0.0;
    f.code[4][3] = glacier::LEFT_GLACIER;  // lost all
    f.list.redistributeGlacierMassBalance(f.g, -1);
    // lost: 0.5 * -100 + 1 * -100 over the remaining share 7.5
    const double mean = -150.0 / 7.5;
    EXPECT_DOUBLE_EQ(f.list.glacierList[0].meanMassBalance, mean);
    EXPECT_DOUBLE_EQ(f.mb[2][2], -100.0 + mean);
    EXPECT_DOUBLE_EQ(f.mb[4][2], -100.0 + mean);
    EXPECT_DOUBLE_EQ(f.mb[4][3], -100.0);
}

}  // namespace
