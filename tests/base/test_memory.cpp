// Matrix memory: row arrays, the block split, zeroing, 3-D stacks and the
// memory-failure messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/memory_handling.h"

// The failure tests ask for impossible sizes; under the address sanitizer
// such requests must fail like they do in a normal build.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

struct Memory : ::testing::Test {
    std::ostringstream console;
    DiagStream diag{"diag.xml", 4, console};
    char name[16] = "mymodule";
    memory_handling mem;

    void SetUp() override {
        mem.diag = &diag;
        mem.moduleName = name;
    }

    template <typename F>
    int thrownCode(F&& f) {
        try {
            f();
        } catch (int code) {
            return code;
        }
        return 0;
    }
};

struct Block {
    int first;
    int rows;
    bool operator==(const Block& o) const { return first == o.first && rows == o.rows; }
};

std::vector<Block> blocksOf(const MatrixBlockPlan& plan) {
    std::vector<Block> out;
    for (int i = 0; i < plan.count; ++i) out.push_back({plan.firstRow[i], plan.rows[i]});
    return out;
}

TEST_F(Memory, RowArrayHoldsOnlyTheRowsOfTheRange) {
    struct Case {
        int rowFrom, rowTo, cols, rowCap, arrayLength;
    };
    const Case cases[] = {
        {1, 1, 10, 0, 2},     // rowCap 0 stands for rowTo
        {5, 10, 4, 20, 21},   // rows below and above the range stay null
        {1, 3, 2, -1, 4},     // negative rowCap stands for rowTo
        {2, 8, 3, 5, 9},      // rowCap below rowTo: the array still covers every row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rows " << c.rowFrom << ".." << c.rowTo << " cap " << c.rowCap);
        double** m = mem.allocMatrix(c.rowFrom, c.rowTo, 1, c.cols, c.rowCap);
        for (int r = 0; r < c.arrayLength; ++r) {
            if (r < c.rowFrom || r > c.rowTo) {
                EXPECT_EQ(m[r], nullptr) << "row " << r;
                continue;
            }
            ASSERT_NE(m[r], nullptr) << "row " << r;
            for (int col = 0; col <= c.cols; ++col) EXPECT_EQ(m[r][col], 0.0);
            m[r][c.cols] = r;  // the last column of every row is writable
        }
        mem.freeMatrix(m, c.rowFrom, c.rowTo, 1, c.cols, c.rowCap);
    }
}

TEST_F(Memory, BlockSplit) {
    struct Case {
        int rowFrom, rowTo, cols;
        std::vector<Block> blocks;
    };
    const std::vector<Case> cases = {
        {1, 100, 100, {{1, 81}, {82, 10}, {92, 9}}},
        {11, 110, 100, {{11, 81}, {92, 10}, {102, 9}}},  // the split follows rowFrom
        {1, 1, 10, {{1, 1}}},
        {3, 2, 10, {}},  // an empty row range has no blocks
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rows " << c.rowFrom << ".." << c.rowTo << " cols " << c.cols);
        const MatrixBlockPlan plan = mem.planMatrixBlocks(c.rowFrom, c.rowTo, c.cols);
        EXPECT_EQ(plan.status, MatrixBlockPlan::ok);
        EXPECT_EQ(blocksOf(plan), c.blocks);
    }
}

TEST_F(Memory, BlocksCoverEveryRowAndStayBelowTheBlockLimit) {
    struct Case {
        int rowFrom, rowTo, cols;
    };
    // The last case has rows of 80 MB: its blocks are bounded by the limit,
    // not by the tenth of the total.
    const Case cases[] = {{1, 1000, 1000}, {1, 3000, 50}, {7, 7, 5000}, {1, 25, 9999999}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rows " << c.rowFrom << ".." << c.rowTo << " cols " << c.cols);
        const MatrixBlockPlan plan = mem.planMatrixBlocks(c.rowFrom, c.rowTo, c.cols);
        ASSERT_EQ(plan.status, MatrixBlockPlan::ok);
        int next = c.rowFrom;
        for (const Block& b : blocksOf(plan)) {
            EXPECT_EQ(b.first, next);
            EXPECT_GE(b.rows, 1);
            EXPECT_LT((c.cols + 1LL) * 8 * b.rows, 2147480000LL);
            next += b.rows;
        }
        EXPECT_EQ(next, c.rowTo + 1);
    }
}

TEST_F(Memory, RowsOfABlockAreContiguousAndFreedBlockByBlock) {
    const int cols = 100;
    double** m = mem.allocMatrix(1, 100, 1, cols, 100);
    for (int r = 1; r < 100; ++r) {
        if (r == 81 || r == 91) continue;  // last rows of the first two blocks
        EXPECT_EQ(m[r + 1], m[r] + cols + 1) << "row " << r;
    }
    // A row handed on as a plain array reaches into the next row of its block.
    m[1][cols + 1] = 5.0;
    EXPECT_EQ(m[2][0], 5.0);
    // With the sanitizer on, freeing anything but the three block starts fails.
    mem.freeMatrix(m, 1, 100, 1, cols, 100);
    mem.freeMatrix(nullptr, 1, 100, 1, cols, 100);
}

TEST_F(Memory, RefusedMatrixSizes) {
    // (cols + 1) * 8 + 24 must not exceed 2147480000; rows just within that
    // still make a matrix (counted with one row more) beyond 32-bit sizes.
    EXPECT_EQ(mem.planMatrixBlocks(1, 1, 268434996).status, MatrixBlockPlan::tooLarge);
    EXPECT_EQ(mem.planMatrixBlocks(1, 1, 268434997).status, MatrixBlockPlan::rowsTooLong);
    // The whole matrix (one row more) must stay within 32-bit sizes.
    EXPECT_EQ(mem.planMatrixBlocks(1, 2000, 130000).status, MatrixBlockPlan::ok);
    EXPECT_EQ(mem.planMatrixBlocks(1, 3000, 130000).status, MatrixBlockPlan::tooLarge);

    struct Case {
        int rows, cols;
        bool viaFree;
        std::string text;
    };
    const Case cases[] = {
        {1, 268434997, false, "too long matrix rows (in mymodule)"},
        {1, 268434997, true, "too long matrix rows (in mymodule)"},
        {3000, 130000, false, "too large matrix: 3000 rows of 130000 columns exceed 2147483647 bytes (in mymodule)"},
        {3000, 130000, true, "too large matrix: 3000 rows of 130000 columns exceed 2147483647 bytes (in mymodule)"},
    };
    double* dummyRows[4] = {nullptr, nullptr, nullptr, nullptr};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + (c.viaFree ? " (free)" : " (alloc)"));
        console.str("");
        const int code = thrownCode([&] {
            if (c.viaFree)
                mem.freeMatrix(dummyRows, 1, c.rows, 1, c.cols, 0);
            else
                mem.allocMatrix(1, c.rows, 1, c.cols, 0);
        });
        EXPECT_EQ(code, 1);
        EXPECT_NE(console.str().find(c.text), std::string::npos) << console.str();
    }
}

TEST_F(Memory, StackLayout) {
    const int rowFrom = 2, rowTo = 3, colFrom = 1, colTo = 4, levels = 2;
    double*** s = mem.alloc3DMatrix(rowFrom, rowTo, colFrom, colTo, levels, 5);
    for (int r : {0, 1, 4, 5}) EXPECT_EQ(s[r], nullptr) << "row " << r;
    for (int r = rowFrom; r <= rowTo; ++r) {
        double* block = s[r][0];
        for (int c = colFrom; c <= colTo; ++c) {
            EXPECT_EQ(s[r][c], block + c * (levels + 1));
            for (int l = 0; l <= levels; ++l) EXPECT_EQ(s[r][c][l], 0.0);
        }
        for (int i = 0; i < (colTo + 1) * (levels + 1); ++i) block[i] = r * 100 + i;  // whole block writable
    }
    EXPECT_EQ(s[3][2][1], 300.0 + 2 * 3 + 1);
    mem.free3DMatrix(s, rowFrom, rowTo);
    mem.free3DMatrix(nullptr, rowFrom, rowTo);
}

TEST_F(Memory, NarrowedMatricesKeepTheirRowsInPlace) {
    struct Case {
        int rowFrom, rowTo, keepFrom, keepTo, cols;
    };
    const Case cases[] = {
        {1, 100, 40, 60, 100},  // inside the second of three blocks
        {1, 100, 75, 95, 100},  // across the old blocks' borders (81 | 82, 91 | 92)
        {1, 100, 1, 1, 100},    // the first row alone
        {1, 100, 99, 120, 100}, // a range beyond the matrix keeps what is there
        {5, 10, 1, 20, 4},      // the whole matrix: nothing changes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rows " << c.rowFrom << ".." << c.rowTo << " kept " << c.keepFrom
                                        << ".." << c.keepTo);
        double** m = mem.allocMatrix(c.rowFrom, c.rowTo, 1, c.cols, c.rowTo);
        for (int r = c.rowFrom; r <= c.rowTo; ++r)
            for (int j = 0; j <= c.cols; ++j) m[r][j] = r * 1000.0 + j;
        double** before = m;
        mem.narrowMatrixRows(m, c.rowFrom, c.rowTo, c.keepFrom, c.keepTo, c.cols);
        const int from = std::max(c.rowFrom, c.keepFrom), to = std::min(c.rowTo, c.keepTo);
        EXPECT_EQ(m, before);
        for (int r = c.rowFrom; r <= c.rowTo; ++r) {
            if (r < from || r > to) {
                EXPECT_EQ(m[r], nullptr) << "row " << r;
                continue;
            }
            ASSERT_NE(m[r], nullptr) << "row " << r;
            for (int j = 0; j <= c.cols; ++j) ASSERT_EQ(m[r][j], r * 1000.0 + j) << "row " << r << " col " << j;
        }
        // The kept rows lie in the blocks of a matrix made for them: with the
        // sanitizer on, a release over that range frees exactly those.
        mem.freeMatrix(m, from, to, 1, c.cols, c.rowTo);
    }
}

TEST_F(Memory, NarrowedStacksKeepTheirRows) {
    const int levels = 2, cols = 3;
    double*** s = mem.alloc3DMatrix(1, 6, 1, cols, levels, 6);
    for (int r = 1; r <= 6; ++r) s[r][2][1] = r;
    double** row3 = s[3];
    mem.narrow3DMatrixRows(s, 1, 6, 3, 4);
    for (int r : {1, 2, 5, 6}) EXPECT_EQ(s[r], nullptr) << "row " << r;
    EXPECT_EQ(s[3], row3);
    EXPECT_EQ(s[4][2][1], 4.0);
    mem.free3DMatrix(s, 3, 4);
}

TEST_F(Memory, StackWithoutMemory) {
    // Levels of 2^31 values per cell over 100001 columns cannot be had anywhere.
    EXPECT_EQ(thrownCode([&] { mem.alloc3DMatrix(1, 2, 1, 100000, 2147483647, 0); }), 1);
    EXPECT_NE(console.str().find("memory allocation error (3) in 3_d_matrix()"), std::string::npos)
        << console.str();
}

TEST_F(Memory, BytesAreZeroed) {
    auto* bytes = static_cast<unsigned char*>(mem.allocBytes(4096, 1));
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
    std::free(bytes);
}

TEST_F(Memory, BytesWithoutMemory) {
    for (long long count : {1LL << 60, -5LL}) {
        SCOPED_TRACE(count);
        console.str("");
        EXPECT_EQ(thrownCode([&] { mem.allocBytes(count, 7); }), 81);
        // The message names module and identifier and has no closing parenthesis.
        EXPECT_NE(console.str().find("memory allocation error in mymodule (7\n"), std::string::npos)
            << console.str();
    }
}

TEST_F(Memory, Log2Ceil) {
    const std::pair<double, double> cases[] = {{0.5, 0}, {1, 0}, {3, 2}, {4, 2},       {4.1, 3},
                                               {0, 0},   {-8, 0}, {1024, 10}, {1025, 11}, {81632, 17}};
    for (auto [x, k] : cases) EXPECT_EQ(mem.log2Ceil(x), k) << "x = " << x;
}

}  // namespace
