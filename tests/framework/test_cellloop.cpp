// The own-cell loop decides alone which cells an instance computes: a cell
// outside the row's column range, held by another instance or masked out
// must never be visited, and sums must not change with the thread count.
#include <gtest/gtest.h>

#include <omp.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "framework/CellLoop.h"

namespace {

// Rows 1..4, columns 0..5; row 0 unused as in the model's 1-based rows.
struct SmallWorld {
    std::vector<std::vector<double>> ownerRows, maskRows;
    std::vector<double*> ownerPtrs, maskPtrs;
    std::vector<ColumnRange> ranges;
    OwnCells cells;

    SmallWorld() : ownerRows(5, std::vector<double>(6, 0.0)), maskRows(5, std::vector<double>(6, 1.0)),
                   ranges(5) {
        for (int r = 1; r <= 4; ++r) ranges[r] = {1, 4};
        ranges[2] = {2, 3};
        ownerRows[3][4] = 1;      // another instance's cell
        maskRows[4][1] = -9999;   // outside the zones
        for (int r = 0; r < 5; ++r) {
            ownerPtrs.push_back(ownerRows[r].data());
            maskPtrs.push_back(maskRows[r].data());
        }
        cells.rowFrom = 1;
        cells.rowTo = 4;
        cells.ranges = ranges.data();
        cells.owners = ownerPtrs.data();
        cells.rank = 0;
        cells.mask = maskPtrs.data();
        cells.nodata = -9999;
    }
};

TEST(CellLoop, VisitsExactlyTheOwnCells) {
    SmallWorld w;
    std::vector<std::vector<int>> seen(5, std::vector<int>(6, 0));
    forEachOwnCell(w.cells, [&](int r, int c) { ++seen[r][c]; });
    const int expected[5][6] = {{0, 0, 0, 0, 0, 0},
                                {0, 1, 1, 1, 1, 0},
                                {0, 0, 1, 1, 0, 0},
                                {0, 1, 1, 1, 0, 0},
                                {0, 0, 1, 1, 1, 0}};
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 6; ++c) EXPECT_EQ(seen[r][c], expected[r][c]) << r << "," << c;

    std::vector<int> order;
    forEachOwnCellInOrder(w.cells, [&](int r, int c) { order.push_back(r * 10 + c); });
    ASSERT_EQ(order.size(), 12u);
    for (std::size_t i = 1; i < order.size(); ++i) EXPECT_LT(order[i - 1], order[i]);
}

TEST(CellLoop, NoOwnersOrMaskMeansEveryCellInRange) {
    SmallWorld w;
    w.cells.owners = nullptr;
    w.cells.mask = nullptr;
    std::atomic<int> count{0};
    forEachOwnCell(w.cells, [&](int, int) { ++count; });
    EXPECT_EQ(count.load(), 4 + 2 + 4 + 4);
}

TEST(CellLoop, RowSumsDoNotDependOnThreads) {
    // Values of very different magnitude make the order of additions show.
    SmallWorld w;
    auto value = [](int r, int c) { return std::pow(10.0, (r * 7 + c * 3) % 17) / 3.0; };
    std::vector<double> partials;
    omp_set_num_threads(1);
    const double one = sumOwnCellsByRow(w.cells, partials, value);
    double byHand = 0.0;
    for (int r = 1; r <= 4; ++r) {
        double row = 0.0;
        for (int c = w.ranges[r].first; c <= w.ranges[r].last; ++c)
            if (w.cells.owns(r, c)) row += value(r, c);
        byHand += row;
    }
    EXPECT_EQ(one, byHand);
    for (int threads : {2, 3, 4}) {
        omp_set_num_threads(threads);
        EXPECT_EQ(sumOwnCellsByRow(w.cells, partials, value), one) << threads;
    }
}

// The largest and smallest value over the own cells: cells outside the
// ranges, of another instance or masked out must not count, ties and a row
// without own cells must not matter, and the result must be the same on any
// thread count and, combined over the instances, on any instance count.
TEST(CellLoop, MaxAndMinOverRowsWithHoles) {
    struct Case {
        const char* what;
        double outside;  // value of every cell the instance must not see
        double values[5][6];
        double floor, ceiling;  // identities handed in
        double max, min;        // expected
    };
    // Own cells of SmallWorld: row 1 columns 1-4, row 2 columns 2-3, row 3
    // columns 1-3, row 4 columns 2-4; row 0, column 0 and 5 never.
    const Case cases[] = {
        {"extremes beside the holes", 1e9,
         {{0, 0, 0, 0, 0, 0}, {0, 3, 1, 4, 1, 0}, {0, 5, 9, 2, 6, 0}, {0, 5, 3, 5, 8, 0}, {0, -7, 9, 7, 9, 0}},
         -1e36, 1e36, 9, 1},
        {"ties in several rows", -1e9,
         {{0, 0, 0, 0, 0, 0}, {0, 2, 2, 2, 2, 0}, {0, 0, 2, 2, 0, 0}, {0, 2, 2, 2, 0, 0}, {0, 0, 2, 2, 2, 0}},
         -1e36, 1e36, 2, 2},
        {"floor and ceiling bound the result", 1e9,
         {{0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 0}, {0, 0, 5, 6, 0, 0}, {0, 7, 8, 9, 0, 0}, {0, 0, 1, 2, 3, 0}},
         10, 0.5, 10, 0.5},
    };
    for (const Case& k : cases) {
        SmallWorld w;
        auto value = [&](int r, int c) { return w.cells.owns(r, c) ? k.values[r][c] : k.outside; };
        std::vector<double> partials;
        for (int threads : {1, 2, 4}) {
            omp_set_num_threads(threads);
            EXPECT_EQ(maxOwnCellsByRow(w.cells, partials, k.floor, value), k.max) << k.what << ", " << threads;
            EXPECT_EQ(minOwnCellsByRow(w.cells, partials, k.ceiling, value), k.min) << k.what << ", " << threads;
        }
    }
}

TEST(CellLoop, MaxAndMinCombinedOverInstancesAndRows) {
    // The cells of rows 1..4 dealt to 1, 2 or 3 instances cell by cell
    // (strips cut inside rows, as the decomposition does); an instance's
    // own rows may hold no cell of it. The combination over the instances
    // must give the one-instance result, NaN cells passed over alike.
    auto value = [](int r, int c) {
        if (r == 2 && c == 3) return std::nan("");
        return std::fmod(r * 37.0 + c * 11.0, 23.0) - 11.0;
    };
    double oneMax = 0, oneMin = 0;
    for (int instances : {1, 2, 3}) {
        SmallWorld w;
        w.cells.mask = nullptr;
        int cell = 0;
        for (int r = 1; r <= 4; ++r)
            for (int c = 0; c < 6; ++c) w.ownerRows[r][c] = (cell++ * instances) / 24;
        double max = -1e36, min = 1e36;
        for (int rank = 0; rank < instances; ++rank) {
            w.cells.rank = rank;
            std::vector<double> partials;
            omp_set_num_threads(1 + rank);
            max = std::max(max, maxOwnCellsByRow(w.cells, partials, -1e36, value));
            min = std::min(min, minOwnCellsByRow(w.cells, partials, 1e36, value));
        }
        if (instances == 1) {
            oneMax = max;
            oneMin = min;
            double byHandMax = -1e36, byHandMin = 1e36;
            for (int r = 1; r <= 4; ++r)
                for (int c = w.ranges[r].first; c <= w.ranges[r].last; ++c)
                    if (!std::isnan(value(r, c))) {
                        byHandMax = std::max(byHandMax, value(r, c));
                        byHandMin = std::min(byHandMin, value(r, c));
                    }
            EXPECT_EQ(max, byHandMax);
            EXPECT_EQ(min, byHandMin);
        }
        EXPECT_EQ(max, oneMax) << instances;
        EXPECT_EQ(min, oneMin) << instances;
    }
}

TEST(CellLoop, MaxOverRowsKeepsEachRowsValue) {
    SmallWorld w;
    std::vector<double> partials;
    omp_set_num_threads(3);
    const double rowValue[5] = {0, 4, -2, 7, 7};
    EXPECT_EQ(maxOverRows(w.cells, partials, 0.0, [&](int r) { return rowValue[r]; }), 7);
    // A row's partial is its value, not below the floor, for combining the
    // rows of several instances.
    const double expected[5] = {0, 4, 0, 7, 7};
    for (int r = 1; r <= 4; ++r) EXPECT_EQ(partials[r], expected[r]) << r;
}

// Red-black colours split the own cells in two, no cell of a colour is a
// 4-neighbour of another, and a sweep that reads its neighbours' new values
// gives the same bytes on any thread count.
TEST(CellLoop, RedBlackColours) {
    SmallWorld w;
    std::vector<std::vector<int>> colourOf(5, std::vector<int>(6, -1));
    for (int colour : {0, 1})
        forEachOwnCellInOrder(cellsOfColour(w.cells, colour), [&](int r, int c) {
            EXPECT_EQ(colourOf[r][c], -1) << r << "," << c;
            colourOf[r][c] = colour;
        });
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 6; ++c) {
            const bool own = r >= 1 && c >= w.ranges[r].first && c <= w.ranges[r].last && w.cells.owns(r, c);
            EXPECT_EQ(colourOf[r][c] >= 0, own) << r << "," << c;
            if (!own) continue;
            EXPECT_EQ(colourOf[r][c], (r + c) % 2) << r << "," << c;
            if (c + 1 < 6 && colourOf[r][c + 1] >= 0) {
                EXPECT_NE(colourOf[r][c], colourOf[r][c + 1]);
            }
            if (r + 1 < 5 && colourOf[r + 1][c] >= 0) {
                EXPECT_NE(colourOf[r][c], colourOf[r + 1][c]);
            }
        }

    auto sweep = [&](int threads) {
        omp_set_num_threads(threads);
        std::vector<std::vector<double>> h(5, std::vector<double>(6, 0.0));
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 6; ++c) h[r][c] = std::pow(10.0, (r * 5 + c * 3) % 11) / 7.0;
        std::vector<double> partials;
        double change = 0.0;
        for (int iteration = 0; iteration < 3; ++iteration)
            for (int colour : {0, 1})
                change = std::max(change, maxOwnCellsByRow(cellsOfColour(w.cells, colour), partials, 0.0,
                                                           [&](int r, int c) {
                                                               const double old = h[r][c];
                                                               h[r][c] = 0.25 * (h[r - 1][c] + h[r + 1 < 5 ? r + 1 : r][c] +
                                                                                 h[r][c - 1 >= 0 ? c - 1 : c] + h[r][c + 1]);
                                                               return std::fabs(h[r][c] - old);
                                                           }));
        h[0][0] = change;
        return h;
    };
    const auto one = sweep(1);
    for (int threads : {2, 4}) EXPECT_EQ(sweep(threads), one) << threads;
}

TEST(CellLoop, FirstCellErrorIsTheLowestCellWhateverTheThreads) {
    SmallWorld w;
    for (int threads : {1, 4}) {
        omp_set_num_threads(threads);
        FirstCellError error;
        forEachOwnCell(w.cells, [&](int r, int c) {
            if (r >= 3) error.record(r, c, 100 + r * 10 + c);
        });
        ASSERT_TRUE(error.any());
        EXPECT_EQ(error.failedRow(), 3);
        EXPECT_EQ(error.failedColumn(), 1);
        EXPECT_EQ(error.code(), 131);
    }
}

}  // namespace
