// Snow slides on small grids: the domain's snow is kept to round-off (also
// with glacierized parts), the elevation order puts the later of two equal
// cells first, and the cases of cells that cannot pass their snow on, full
// neighbours, gentle slopes and shares that do not sum to 1.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "snow/SnowSlides.h"

namespace {

// Marks cells outside the domain. The tests compare it with ==, which works because the value is
// stored and read back without arithmetic.
constexpr double ND = -9999.0;

// A grid [1..rows][1..cols] with its own storage.
struct Grid {
    // Row 0 and column 0 are allocated but stand outside the domain, so that indices run from 1 as
    // the slide functions expect. The pointers in p lead into the rows of v: moving a Grid keeps
    // them valid because the vector buffers are handed over, whereas a copy would still point at
    // the rows of its source.
    int rows, cols;
    std::vector<std::vector<double>> v;
    std::vector<double*> p;
    Grid(int r, int c, double init) : rows(r), cols(c), v(r + 1, std::vector<double>(c + 1, init)), p(r + 1) {
        for (int i = 0; i <= r; ++i) p[i] = v[i].data();
    }
    double** rowsPtr() { return p.data(); }
    double& at(int r, int c) { return v[r][c]; }
};

// Holds all grids of one slide run with defaults that let snow move freely: one zone, a slope of
// 45 against the default limit of 30, equal shares of 0.25 to the four sides and a capacity of 1e9
// that the small storages never fill. A test changes just the cells it is about, then calls run
// once.
struct Slides {
    int rows, cols;
    Grid zone, elevation, slope, up, left, right, down, maxDep, orderRow, orderCol, total, liquid, solid, input,
        mobile, deposition;
    snowslides::SlideGrids g;
    Slides(int r, int c)
        : rows(r), cols(c), zone(r, c, 1), elevation(r, c, 0), slope(r, c, 45), up(r, c, 0.25), left(r, c, 0.25),
          right(r, c, 0.25), down(r, c, 0.25), maxDep(r, c, 1e9), orderRow(r, c, 0), orderCol(r, c, 0),
          total(r, c, 0), liquid(r, c, 0), solid(r, c, 0), input(r, c, 0), mobile(r, c, 0), deposition(r, c, 0) {}
    // Storages from a total and a liquid share; then the slides.
    void run(double fraction, double minSlope = 30.0) {
        // Solid is derived here, so a test sets total and liquid and anything it wrote to solid is
        // overwritten.
        for (int i = 1; i <= rows; ++i)
            for (int j = 1; j <= cols; ++j) solid.at(i, j) = total.at(i, j) - liquid.at(i, j);
        // The visiting order depends on zone and elevation, which tests fill in after
        // construction, so it has to be built here, before computeSlides reads it.
        snowslides::buildElevationOrder(rows, cols, ND, zone.rowsPtr(), elevation.rowsPtr(), orderRow.rowsPtr(),
                                        orderCol.rowsPtr());
        g.nrows = rows;
        g.ncols = cols;
        g.nodata = ND;
        g.zone = zone.rowsPtr();
        g.slope = slope.rowsPtr();
        // The index fixes the direction: 0 up, 1 left, 2 right, 3 down. Swapping two entries would
        // send snow the wrong way without any error.
        g.fraction[0] = up.rowsPtr();
        g.fraction[1] = left.rowsPtr();
        g.fraction[2] = right.rowsPtr();
        g.fraction[3] = down.rowsPtr();
        g.maxDeposition = maxDep.rowsPtr();
        g.orderRow = orderRow.rowsPtr();
        g.orderCol = orderCol.rowsPtr();
        g.total = total.rowsPtr();
        g.liquid = liquid.rowsPtr();
        g.solid = solid.rowsPtr();
        g.input = input.rowsPtr();
        g.mobile = mobile.rowsPtr();
        g.deposition = deposition.rowsPtr();
        // The glacier pointers of g are not touched in run, so a test with glacierized parts sets
        // them beforehand.
        g.minSlideSlope = minSlope;
        g.slideMassFraction = fraction;
        snowslides::computeSlides(g);
    }
    double domainSnow() {
        double s = 0.0;
        for (int i = 1; i <= rows; ++i)
            for (int j = 1; j <= cols; ++j)
                if (zone.at(i, j) != ND) s += total.at(i, j);
        return s;
    }
};

// A deterministic spread of values in [lo, hi).
double spread(int i, int j, int k, double lo, double hi) {
    // fmod keeps the sign of its first argument, so x lies between -1 and 1 and needs fabs below.
    // A different k gives the same cell an unrelated value for each quantity.
    const double x = std::fmod(std::sin(12.9898 * i + 78.233 * j + 37.719 * k) * 43758.5453, 1.0);
    return lo + (hi - lo) * std::fabs(x);
}

}  // namespace

TEST(SnowSlides, DomainSnowIsKeptToRoundOff) {
    // Two zones, holes, ties in elevation, capacities that fill, slopes on
    // both sides of the limit and unnormalised shares; then the same with a
    // glacierized part on some cells, where the cell-average depth counts.
    for (bool glacier : {false, true}) {
        SCOPED_TRACE(glacier ? "with glacierized parts" : "without glaciers");
        Slides s(7, 9);
        Grid gTotal(7, 9, 0), gLiquid(7, 9, 0), gSolid(7, 9, 0), share(7, 9, 0);
        for (int i = 1; i <= 7; ++i)
            for (int j = 1; j <= 9; ++j) {
                // Columns 1 to 4 form zone 1 and columns 5 to 9 zone 2, so neighbours across that
                // border must not exchange snow.
                s.zone.at(i, j) = j <= 4 ? 1 : 2;
                // Six cells become holes: (1,5), (3,4), (4,9), (5,3), (6,8) and (7,2).
                if ((i + 2 * j) % 11 == 0) s.zone.at(i, j) = ND;
                // Rounding down leaves six possible heights, 0 to 500 m, for 57 valid cells, so
                // ties are certain.
                s.elevation.at(i, j) = std::floor(spread(i, j, 1, 0, 6)) * 100.0;
                s.slope.at(i, j) = spread(i, j, 2, 10, 60);
                s.up.at(i, j) = spread(i, j, 3, 0, 1);
                s.left.at(i, j) = spread(i, j, 4, 0, 1);
                s.right.at(i, j) = spread(i, j, 5, 0, 1);
                s.down.at(i, j) = spread(i, j, 6, 0, 1);
                // Capacities below 3 are small against storages of up to 200, so deposits fill up
                // and snow has to travel on.
                s.maxDep.at(i, j) = spread(i, j, 7, 0, 3);
                s.total.at(i, j) = (i * j) % 5 == 0 ? 0.0 : spread(i, j, 8, 0, 200);
                s.liquid.at(i, j) = 0.1 * s.total.at(i, j);
                if (glacier && (i + j) % 3 == 0) {
                    // Among these cells an even index sum (6 or 12) means fully glacierized, and
                    // an odd one (3, 9 or 15) a share of 0.4. With a share of 1 the ordinary
                    // storage has no weight in the average.
                    share.at(i, j) = (i + j) % 2 == 0 ? 1.0 : 0.4;
                    gTotal.at(i, j) = spread(i, j, 9, 0, 300);
                    gLiquid.at(i, j) = 0.05 * gTotal.at(i, j);
                    gSolid.at(i, j) = gTotal.at(i, j) - gLiquid.at(i, j);
                }
            }
        // The conserved quantity is the share-weighted depth. With a share of 0.4, 100 outside and
        // 50 on the glacier, a cell counts 0.6 * 100 + 0.4 * 50 = 80.
        auto cellAverage = [&] {
            double sum = 0.0;
            for (int i = 1; i <= 7; ++i)
                for (int j = 1; j <= 9; ++j) {
                    if (s.zone.at(i, j) == ND) continue;
                    const double q = share.at(i, j);
                    sum += (1.0 - q) * s.total.at(i, j) + q * gTotal.at(i, j);
                }
            return sum;
        };
        if (glacier) {
            s.g.glacierTotal = gTotal.rowsPtr();
            s.g.glacierLiquid = gLiquid.rowsPtr();
            s.g.glacierSolid = gSolid.rowsPtr();
            s.g.glacierShare = share.rowsPtr();
        }
        // Taken before run, which changes the storages in place.
        const double before = cellAverage();
        double zoneBefore[3] = {0, 0, 0};
        for (int i = 1; i <= 7; ++i)
            for (int j = 1; j <= 9; ++j)
                if (s.zone.at(i, j) != ND) zoneBefore[static_cast<int>(s.zone.at(i, j))] += s.total.at(i, j);
        s.run(0.3);
        EXPECT_NEAR(cellAverage(), before, 1e-11 * before);
        double released = 0.0, arrived = 0.0;
        for (int i = 1; i <= 7; ++i)
            for (int j = 1; j <= 9; ++j) {
                if (s.zone.at(i, j) == ND) {
                    EXPECT_EQ(s.input.at(i, j), ND);
                    continue;
                }
                released += s.input.at(i, j);
                // Released snow ends either as deposition or as mobile mass left in a cell, so the
                // two sums must agree.
                arrived += s.deposition.at(i, j) + s.mobile.at(i, j);
                EXPECT_LE(s.deposition.at(i, j), s.maxDep.at(i, j));
                EXPECT_NEAR(s.solid.at(i, j) + s.liquid.at(i, j), s.total.at(i, j), 1e-9);
                if (glacier) {
                    EXPECT_NEAR(gSolid.at(i, j) + gLiquid.at(i, j), gTotal.at(i, j), 1e-9);
                }
            }
        // Guards against an empty pass: the balances would also hold if nothing slid.
        EXPECT_GT(released, 100.0);
        EXPECT_NEAR(arrived, released, 1e-11 * released);
        // With glacierized parts s.total is not the cell average, so its zone sums need not stay
        // constant.
        if (!glacier) {
            // Snow never leaves its zone.
            double zoneAfter[3] = {0, 0, 0};
            for (int i = 1; i <= 7; ++i)
                for (int j = 1; j <= 9; ++j)
                    if (s.zone.at(i, j) != ND) zoneAfter[static_cast<int>(s.zone.at(i, j))] += s.total.at(i, j);
            EXPECT_NEAR(zoneAfter[1], zoneBefore[1], 1e-11 * zoneBefore[1]);
            EXPECT_NEAR(zoneAfter[2], zoneBefore[2], 1e-11 * zoneBefore[2]);
        }
    }
}

TEST(SnowSlides, ElevationOrderHighestFirstAndLaterCellFirstOnTies) {
    // Row-major: (1,1)=5 (1,2)=7 (1,3)=nodata (2,1)=5 (2,2)=3 (2,3)=7.
    Grid zone(2, 3, 1), elevation(2, 3, 0), row(2, 3, 0), col(2, 3, 0);
    const double e[2][3] = {{5, 7, 0}, {5, 3, 7}};
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 3; ++j) elevation.at(i, j) = e[i - 1][j - 1];
    zone.at(1, 3) = ND;
    snowslides::buildElevationOrder(2, 3, ND, zone.rowsPtr(), elevation.rowsPtr(), row.rowsPtr(), col.rowsPtr());
    // Highest first; (2,3) before (1,2) and (2,1) before (1,1).
    const int expect[5][2] = {{2, 3}, {1, 2}, {2, 1}, {1, 1}, {2, 2}};
    // The order list is stored in the valid cells themselves, in row-major sequence. The hole at
    // (1,3) is skipped, so the third entry stands at (2,1).
    const int positions[5][2] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {2, 3}};
    for (int p = 0; p < 5; ++p) {
        SCOPED_TRACE("position " + std::to_string(p + 1));
        EXPECT_EQ(row.at(positions[p][0], positions[p][1]), expect[p][0]);
        EXPECT_EQ(col.at(positions[p][0], positions[p][1]), expect[p][1]);
    }
    EXPECT_EQ(row.at(1, 3), ND);
    EXPECT_EQ(col.at(1, 3), ND);
}

TEST(SnowSlides, DepositionCapacity) {
    EXPECT_DOUBLE_EQ(snowslides::depositionCapacity(0.0, 55.0, 2.0), 2.0);
    // The capacity falls linearly with the first argument: 2 * (1 - 22 / 55) = 1.2.
    EXPECT_DOUBLE_EQ(snowslides::depositionCapacity(22.0, 55.0, 2.0), 1.2);
    EXPECT_DOUBLE_EQ(snowslides::depositionCapacity(55.0, 55.0, 2.0), 0.0);
    EXPECT_DOUBLE_EQ(snowslides::depositionCapacity(70.0, 55.0, 2.0), 0.0);
    // Here the ratio would be 0 / 0; the expected capacity is 0, not NaN.
    EXPECT_DOUBLE_EQ(snowslides::depositionCapacity(0.0, 0.0, 2.0), 0.0);
}

TEST(SnowSlides, CellsThatCannotPassOnOrAreFull) {
    // One row of three cells falling to the right: 300, 200, 100 m.
    auto row = [](int zone2, int zone3) {
        Slides s(1, 3);
        s.elevation.at(1, 1) = 300;
        s.elevation.at(1, 2) = 200;
        s.elevation.at(1, 3) = 100;
        s.zone.at(1, 2) = zone2;
        s.zone.at(1, 3) = zone3;
        return s;
    };
    {
        SCOPED_TRACE("a cell whose neighbours lie in other zones keeps its snow as mobile mass");
        Slides s = row(2, 2);
        s.total.at(1, 1) = 100;
        s.liquid.at(1, 1) = 10;
        s.run(0.5);
        EXPECT_DOUBLE_EQ(s.input.at(1, 1), 50.0);
        EXPECT_DOUBLE_EQ(s.mobile.at(1, 1), 50.0);
        // The 50 released is added back to the cell, and its liquid part with it, so total and
        // liquid end as they began.
        EXPECT_DOUBLE_EQ(s.total.at(1, 1), 100.0);
        EXPECT_DOUBLE_EQ(s.liquid.at(1, 1), 10.0);
        EXPECT_DOUBLE_EQ(s.total.at(1, 2), 0.0);
    }
    {
        SCOPED_TRACE("a full neighbour passes the excess on when its turn comes");
        Slides s = row(1, 1);
        s.total.at(1, 1) = 100;
        s.maxDep.at(1, 2) = 4;
        s.slope.at(1, 2) = 10;  // releases nothing of its own
        s.left.at(1, 2) = 0;    // and passes to the right only
        s.run(0.1);
        // (1,1) releases 10, all to the right (the only neighbour in the
        // zone: the shares are normalised); (1,2) keeps 4 and passes 6.
        EXPECT_DOUBLE_EQ(s.input.at(1, 1), 10.0);
        EXPECT_DOUBLE_EQ(s.mobile.at(1, 1), 0.0);
        // Input counts a cell's own release, not snow in transit: the 10 arriving here shows up as
        // 4 deposited and 6 passed on. The gentle slope does not stop that passage.
        EXPECT_DOUBLE_EQ(s.input.at(1, 2), 0.0);
        EXPECT_DOUBLE_EQ(s.deposition.at(1, 2), 4.0);
        EXPECT_DOUBLE_EQ(s.mobile.at(1, 2), 0.0);
        EXPECT_DOUBLE_EQ(s.deposition.at(1, 3), 6.0);
        // The three totals, 90 + 4 + 6, give back the initial 100.
        EXPECT_DOUBLE_EQ(s.total.at(1, 1), 90.0);
        EXPECT_DOUBLE_EQ(s.total.at(1, 2), 4.0);
        EXPECT_DOUBLE_EQ(s.total.at(1, 3), 6.0);
    }
    {
        SCOPED_TRACE("mass reaching a cell visited before stays there; a fraction of 1 releases all");
        Slides s = row(1, 1);
        s.total.at(1, 3) = 40;  // the lowest cell, visited last
        s.right.at(1, 3) = 0;   // it passes to the left only
        // At 200 m this cell has had its turn before the 40 arrives from the cell at 100 m. It can
        // deposit none of it, so all 40 stays as mobile mass and counts in its total.
        s.maxDep.at(1, 2) = 0;
        s.run(1.0);
        EXPECT_DOUBLE_EQ(s.input.at(1, 3), 40.0);
        EXPECT_DOUBLE_EQ(s.mobile.at(1, 2), 40.0);
        EXPECT_DOUBLE_EQ(s.total.at(1, 3), 0.0);
        EXPECT_DOUBLE_EQ(s.total.at(1, 2), 40.0);
    }
    {
        SCOPED_TRACE("slopes below the limit release nothing");
        Slides s = row(1, 1);
        for (int j = 1; j <= 3; ++j) s.total.at(1, j) = 50;
        // The default slope of 45 is just under the limit of 46; with the usual limit of 30 each
        // cell would release 25.
        s.run(0.5, 46.0);
        for (int j = 1; j <= 3; ++j) {
            EXPECT_DOUBLE_EQ(s.input.at(1, j), 0.0);
            EXPECT_DOUBLE_EQ(s.total.at(1, j), 50.0);
        }
    }
}
