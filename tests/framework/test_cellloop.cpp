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
