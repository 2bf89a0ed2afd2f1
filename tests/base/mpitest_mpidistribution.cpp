// Grid, stack, halo, record and cell-value transport between the instances,
// on a small grid whose strips are uneven and share a row between two
// instances (on three instances). The same expectations hold on 1, 2 and 3
// instances; every exchange runs under a watchdog so that unmatched messages
// fail the test instead of blocking it.
#include <gtest/gtest.h>
#include <mpi.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/MPIDistribution.h"
#include "base/modelobject.h"
#include "support/mpi_watchdog.h"
#include "support/regions_fixture.h"

namespace {

// Rows and columns are counted from 1 to these limits throughout the tests. NCOLS must stay below
// 100 so that code() gives each cell its own value.
constexpr int NROWS = 8;
constexpr int NCOLS = 14;

// Row 7 holds no data; row 5 holds two pieces (columns 5-7 and 10-13).
bool hasData(int r, int c) {
    // Besides the empty row 7 and the gap in row 5, row 1 starts at column 3 and row 8 ends at
    // column 11, so first and last data columns differ between rows.
    if (r == 7) return false;
    if (r == 1 && c <= 2) return false;
    if (r == 5) return (c >= 5 && c <= 7) || (c >= 10 && c <= 13);
    if (r == 8 && c >= 12) return false;
    return true;
}

// Uneven strips; on three instances row 5 is shared: columns 5-7 belong to
// instance 1, columns 10-13 to instance 2.
OwnerGrid ownerGrid(int size) {
    // perRow is zero-based while rows count from 1, so element r - 1 holds the owner of row r. Two
    // instances split after row 3, three after rows 2 and 5. Other sizes use integer division: one
    // instance gets 0 for all rows, four get two rows each.
    std::vector<int> perRow(NROWS);
    for (int r = 1; r <= NROWS; ++r) {
        if (size == 2)
            perRow[r - 1] = r <= 3 ? 0 : 1;
        else if (size == 3)
            perRow[r - 1] = r <= 2 ? 0 : (r <= 5 ? 1 : 2);
        else
            perRow[r - 1] = (r - 1) * size / NROWS;
    }
    OwnerGrid g = ownersByRow(perRow, NCOLS, hasData);
    // ownersByRow knows one owner per row, so the shared row is patched afterwards. Index 4 is row
    // 5, which perRow gave wholly to instance 1.
    if (size == 3)
        for (int c = 10; c <= 13; ++c) g[4][c - 1] = 2;
    return g;
}

// Encodes the position in the value, e.g. row 5, column 12 gives 512, so a cell delivered to the
// wrong place shows where it came from. These numbers, and the added 0.5 used below, are exact in
// a double, which is why the tests compare with EXPECT_EQ.
double code(int r, int c) { return r * 100.0 + c; }

// Builds the same owner grid on each instance, so an instance can work out what the others hold
// without asking them. The helpers take one-based rows and columns.
class Distribution : public ::testing::Test {
protected:
    // The order matters: the owner grid depends on the instance count, and the fixture builder
    // needs the owners. The rank is read back from mo only after buildRegionsFixture has run.
    void SetUp() override {
        MPI_Comm_size(MPI_COMM_WORLD, &size);
        owners = ownerGrid(size);
        mo.diag = &diag;
        mo.gridTable = table.data();
        buildRegionsFixture(mo, owners);
        rank = mo.rank;
    }
    void TearDown() override { releaseRegionsFixture(mo); }

    // Converts one-based cell coordinates to the zero-based owner grid. Cells without data give
    // NODATA, so "owner > 0" in the tests means a data cell of an instance other than 0.
    double owner(int r, int c) const { return owners[r - 1][c - 1]; }
    bool mine(int r, int c) const { return owner(r, c) == rank; }
    // The row range follows haloRows, so the same cell loop covers the wider grids once a test has
    // set that flag.
    bool holdsRow(int r) const {
        int from, to;
        heldRows(mo, haloRows, from, to);
        return r >= from && r <= to;
    }
    // A cell of another instance next to one of this instance's cells.
    bool isHaloCell(int r, int c) const {
        // Cells without data are no halo cells, even beside an own cell, because they have no
        // owner that could send a value.
        if (owner(r, c) == NODATA || mine(r, c)) return false;
        for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc) {
                // Diagonal neighbours count as well. The bounds check comes before mine(), which
                // would otherwise index outside the owner grid at the border.
                const int nr = r + dr, nc = c + dc;
                if (nr >= 1 && nr <= NROWS && nc >= 1 && nc <= NCOLS && mine(nr, nc)) return true;
            }
        return false;
    }
    // Calls f for the full width of each held row, including cells of other instances and cells
    // without data. This lets the tests check that an exchange leaves those alone.
    template <typename F>
    void forHeldCells(F f) const {
        for (int r = 1; r <= NROWS; ++r)
            if (holdsRow(r))
                for (int c = 1; c <= NCOLS; ++c) f(r, c);
    }
    // Allocates just the held rows, with level indices 0 to levels. haloRows must have its final
    // value before this call, because freeOwnStack works out the row range again from the same
    // flag.
    double*** allocOwnStack(int levels) {
        int from, to;
        heldRows(mo, haloRows, from, to);
        return mo.alloc3DMatrix(from, to, 1, NCOLS, levels, NROWS);
    }
    void freeOwnStack(double*** s) {
        int from, to;
        heldRows(mo, haloRows, from, to);
        mo.free3DMatrix(s, from, to);
    }

    int size = 1;
    int rank = 0;
    bool haloRows = false;  // grids hold one row more on each side of the own rows
    OwnerGrid owners;
    std::ostringstream console;
    // Holds on to console, so console has to be declared before it: members are constructed in
    // order of declaration and destroyed in reverse.
    DiagStream diag{"mpidistribution.xml", 4, console};
    // mo keeps the raw pointer from table.data(), so the vector must not be resized during a test.
    // Tests replace single entries instead.
    std::vector<GridTableEntry> table = std::vector<GridTableEntry>(GRID_TABLE_SIZE);
    modelobject mo;
};

TEST_F(Distribution, ScatterThenGatherMovesExactlyTheOwnersCells) {
    MpiWatchdog guard("ScatterThenGather");
    double** grid = allocOwnGrid(mo);
    // Only instance 0 starts with real values. The -1.0 on the others is a marker: where it
    // survives the scatter, nothing was written.
    forHeldCells([&](int r, int c) {
        grid[r][c] = rank == 0 ? (hasData(r, c) ? code(r, c) : NODATA) : -1.0;
    });
    table[5].data = grid;
    MPIScatterGrid(&mo, 5, nullptr);  // the entry's grid
    forHeldCells([&](int r, int c) {
        if (rank != 0) {
            EXPECT_EQ(grid[r][c], mine(r, c) ? code(r, c) : -1.0) << r << "," << c;
        }
    });

    // Owners change their cells; instance 0 forgets the others' cells.
    forHeldCells([&](int r, int c) {
        // The two changes make the gather provable. With two instances, cell (4,3) becomes 403.5
        // on instance 1 and -7 on instance 0, so 403.5 on instance 0 can only have come by
        // message.
        if (rank != 0 && mine(r, c)) grid[r][c] += 0.5;
        if (rank == 0 && owner(r, c) > 0) grid[r][c] = -7.0;
    });
    MPIGatherGrid(&mo, 5, grid);
    if (rank == 0)
        forHeldCells([&](int r, int c) {
            // Three kinds of cell meet here: those of others arrive with the added 0.5, instance
            // 0's own keep their code, and those without data keep the NODATA set before the
            // scatter.
            const double expected = owner(r, c) > 0 ? code(r, c) + 0.5 : (hasData(r, c) ? code(r, c) : NODATA);
            EXPECT_EQ(grid[r][c], expected) << r << "," << c;
        });
    freeOwnGrid(mo, grid);
}

TEST_F(Distribution, GatherCopyHoldsEveryCellAndNodataOutside) {
    MpiWatchdog guard("GatherCopy");
    double** grid = allocOwnGrid(mo);
    // Cells an instance does not own get -7, which must not turn up in the copy. It would show
    // that a sender passed on more than its own cells.
    forHeldCells([&](int r, int c) { grid[r][c] = mine(r, c) ? code(r, c) : -7.0; });
    double** copy = MPIGatherGridCopy(&mo, 0, grid);
    // A copy exists only on instance 0 and only if there is something to gather from others; with
    // one instance the result is null and the caller has to use its own grid.
    if (rank != 0 || size == 1) {
        EXPECT_EQ(copy, nullptr);
    } else {
        ASSERT_NE(copy, nullptr);
        for (int r = 1; r <= NROWS; ++r)
            for (int c = 1; c <= NCOLS; ++c)
                EXPECT_EQ(copy[r][c], hasData(r, c) ? code(r, c) : NODATA) << r << "," << c;
        // The copy belongs to the caller and spans the whole grid, so it is freed with bounds 1 to
        // NROWS and not with the held rows.
        mo.freeMatrix(copy, 1, NROWS, 1, NCOLS, NROWS);
    }
    freeOwnGrid(mo, grid);
}

// A buffer kept between writes: the second gather into it must leave no
// value of the first, in cells outside the zones included.
TEST_F(Distribution, GatherIntoAKeptBufferLeavesNothingOfTheLastGrid) {
    MpiWatchdog guard("GatherInto");
    double** grid = allocOwnGrid(mo);
    double** buffer = mo.allocMatrix(1, NROWS, 1, NCOLS, NROWS);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The factor makes the rounds differ: cell (3,5) is 305 in the first and 610 in the
        // second, so a value left from round one cannot pass for a new one.
        forHeldCells([&](int r, int c) { grid[r][c] = mine(r, c) ? code(r, c) * round : -7.0; });
        // Filling the buffer with 55 shows up a cell that the second gather does not write, in
        // particular one without data, where NODATA is expected.
        if (round == 2)
            for (int r = 1; r <= NROWS; ++r)
                for (int c = 1; c <= NCOLS; ++c) buffer[r][c] = 55.0;
        // The buffer is passed on instance 0 only. There the call must return that same pointer,
        // and null when there is no other instance or on the other ranks.
        double** got = MPIGatherGridInto(&mo, 0, grid, rank == 0 ? buffer : nullptr);
        if (rank != 0 || size == 1) {
            EXPECT_EQ(got, nullptr);
            // Leaves only this round, so each instance still takes part in the second gather and
            // reaches the frees after the loop.
            continue;
        }
        ASSERT_EQ(got, buffer);
        for (int r = 1; r <= NROWS; ++r)
            for (int c = 1; c <= NCOLS; ++c)
                ASSERT_EQ(buffer[r][c], hasData(r, c) ? code(r, c) * round : NODATA) << r << "," << c;
    }
    mo.freeMatrix(buffer, 1, NROWS, 1, NCOLS, NROWS);
    freeOwnGrid(mo, grid);
}

// Level count 0 (one level) is a valid stack, given as argument or taken
// from the grid-table entry.
TEST_F(Distribution, StacksTravelWithAllLevels) {
    MpiWatchdog guard("Stacks");
    struct Case {
        int levels;
        bool fromTable;
    };
    // Both ways of passing the stack are tried with a level count of 0, where a check that takes 0
    // for "not given" would fail, and with a larger one.
    for (const Case& k : {Case{0, false}, Case{2, false}, Case{0, true}, Case{3, true}}) {
        SCOPED_TRACE("levels " + std::to_string(k.levels) + (k.fromTable ? " from table" : " as argument"));
        const int L = k.levels;
        double*** stack = allocOwnStack(L);
        forHeldCells([&](int r, int c) {
            // Multiplying by 10 leaves the last digit for the level: cell (2,5) at level 3 holds
            // 2053. Swapped levels are therefore as visible as swapped cells.
            for (int j = 0; j <= L; ++j)
                stack[r][c][j] = rank == 0 ? code(r, c) * 10 + j : -1.0;
        });
        // Entry 7 is filled in both forms, since the gathers below go through it even when the
        // scatter gets its stack as an argument through entry 0.
        table[7].stack = stack;
        table[7].stackLevels = L;
        char name[] = "snowpack";
        table[7].name = name;
        if (k.fromTable)
            MPIScatterStack(&mo, 7, nullptr);
        else
            MPIScatterStack(&mo, 0, stack, L);
        forHeldCells([&](int r, int c) {
            if (rank == 0) return;
            for (int j = 0; j <= L; ++j)
                EXPECT_EQ(stack[r][c][j], mine(r, c) ? code(r, c) * 10 + j : -1.0) << r << "," << c << "," << j;
        });

        forHeldCells([&](int r, int c) {
            for (int j = 0; j <= L; ++j) {
                // As in the grid test, owners mark their cells and instance 0 wipes the others'
                // cells, here at each level.
                if (rank != 0 && mine(r, c)) stack[r][c][j] += 0.5;
                if (rank == 0 && owner(r, c) > 0) stack[r][c][j] = -7.0;
            }
        });
        // Both gathers are called on each instance, in the same order. The first writes into the
        // stack of the table entry, the second builds a separate stack on instance 0.
        MPIGatherStack(&mo, 7, nullptr);
        double*** copy = MPIGatherStackCopy(&mo, 7, stack);
        if (rank == 0) {
            forHeldCells([&](int r, int c) {
                for (int j = 0; j <= L; ++j) {
                    const double base = code(r, c) * 10 + j;
                    // Gathering in place touches only the cells of other instances, so cells
                    // without data keep the base value they were filled with.
                    EXPECT_EQ(stack[r][c][j], owner(r, c) > 0 ? base + 0.5 : base) << r << "," << c << "," << j;
                }
            });
            if (size > 1) {
                ASSERT_NE(copy, nullptr);
                for (int r = 1; r <= NROWS; ++r)
                    for (int c = 1; c <= NCOLS; ++c)
                        for (int j = 0; j <= L; ++j) {
                            const double base = code(r, c) * 10 + j;
                            // Unlike the gathered stack itself, the copy has NODATA at each level
                            // of a cell without data, although instance 0's stack holds the base
                            // value there.
                            const double expected = !hasData(r, c) ? NODATA : (owner(r, c) > 0 ? base + 0.5 : base);
                            EXPECT_EQ(copy[r][c][j], expected) << r << "," << c << "," << j;
                        }
                mo.free3DMatrix(copy, 1, NROWS);
            }
        }
        if (rank != 0 || size == 1) {
            EXPECT_EQ(copy, nullptr);
        }
        freeOwnStack(stack);
        // The entry points to the stack just freed and to the local name array, so it is reset
        // before this pass ends.
        table[7] = GridTableEntry();
    }
    if (rank == 0 && size > 1) {
        // The stack's name comes from table entry 7, so the scatter message with this name stems
        // from the passes that scatter through the table.
        EXPECT_NE(console.str().find("re-distributing stack snowpack for mpi-rank 0"), std::string::npos);
        EXPECT_NE(console.str().find("synchronising stack snowpack for mpi-rank 0"), std::string::npos);
    }
}

TEST_F(Distribution, HaloCellsHoldTheNeighboursValues) {
    MpiWatchdog guard("GridHalo");
    // Must be set before the grid is allocated and looped over, so that the held rows include the
    // neighbouring ones that receive halo values.
    haloRows = true;
    enum Form { AtOnce, Split };
    for (Form form : {AtOnce, Split}) {
        SCOPED_TRACE(form == AtOnce ? "exchange at once" : "split exchange");
        double** grid = allocOwnGrid(mo, true);
        // Each instance marks cells it does not own with its own negative number: -1 on instance
        // 0, -2 on instance 1. A marker that arrives by message thus names its sender.
        const double foreign = -(rank + 1.0);
        forHeldCells([&](int r, int c) { grid[r][c] = mine(r, c) ? code(r, c) : foreign; });
        table[3].data = grid;
        if (form == AtOnce) {
            MPIExchangeGridHalo(&mo, 3, nullptr);
        } else {
            // The split form posts the receives, then the sends, and completes both in the wait.
            // The grid has to stay allocated until then, and the request count must be back at 0
            // for the next exchange.
            MPIPostHaloRecv(&mo, 3, grid);
            MPIPostHaloSend(&mo, 3, grid);
            MPIWaitHalo(&mo, 0);
            EXPECT_EQ(mo.haloRequestCount, 0);
        }
        // Runs may stretch over gaps: those cells take the partner's values.
        std::vector<std::vector<double>> expected(NROWS + 1, std::vector<double>(NCOLS + 1, 0.0));
        forHeldCells([&](int r, int c) { expected[r][c] = mine(r, c) ? code(r, c) : foreign; });
        // A received run covers columns firstCol to firstCol + count - 1. Where the partner owns
        // the cell its code is expected, elsewhere the partner's marker, e.g. -2 in a gap of a run
        // from instance 1.
        for (const HaloRun& run : *mo.haloReceiveList)
            for (int c = run.firstCol; c < run.firstCol + run.count; ++c)
                expected[run.row][c] = owner(run.row, c) == run.partner ? code(run.row, c) : -(run.partner + 1.0);
        forHeldCells([&](int r, int c) {
            EXPECT_EQ(grid[r][c], expected[r][c]) << r << "," << c;
            // The expectation above is built from the receive list itself and would not notice a
            // run missing from it. This check relies on the owner grid alone and so proves that
            // the list covers each halo cell.
            if (isHaloCell(r, c)) {
                EXPECT_EQ(grid[r][c], code(r, c)) << "halo cell " << r << "," << c;
            }
        });
        freeOwnGrid(mo, grid, true);
    }
    table[3] = GridTableEntry();
}

TEST_F(Distribution, StackHaloCellsHoldAllLevelsOfTheNeighbour) {
    MpiWatchdog guard("StackHalo");
    haloRows = true;
    const int L = 2;
    double*** stack = allocOwnStack(L);
    forHeldCells([&](int r, int c) {
        for (int j = 0; j <= L; ++j) stack[r][c][j] = mine(r, c) ? code(r, c) * 10 + j : -1.0;
    });
    table[4].stack = stack;
    table[4].stackLevels = L;
    MPIExchangeStackHalo(&mo, 4, nullptr);
    forHeldCells([&](int r, int c) {
        // Only true halo cells are compared; what gaps within a run receive is covered by the grid
        // test.
        if (!isHaloCell(r, c)) return;
        for (int j = 0; j <= L; ++j) EXPECT_EQ(stack[r][c][j], code(r, c) * 10 + j) << r << "," << c << "," << j;
    });
    freeOwnStack(stack);
    table[4] = GridTableEntry();
}

TEST_F(Distribution, ReductionAddsFieldsOneTwoAndOptionallyFive) {
    MpiWatchdog guard("Reduce");
    const int n = 3;
    const double instances = size;
    // With three instances this is 1 + 2 + 3 = 6. Subtracting the instance count gives the sum of
    // the ranks themselves, 3, which the expected count below uses.
    const double rankSum = size * (size + 1) / 2.0;  // sum of rank + 1
    for (bool reduceField5 : {false, true}) {
        SCOPED_TRACE(reduceField5 ? "field 5 reduced" : "field 5 kept");
        // The records run from 0 to n inclusive, so n + 1 are needed although n is what is passed.
        std::vector<ZoneRecord> rec(n + 1);
        for (int i = 0; i <= n; ++i)
            rec[i] = ZoneRecord{rank + 1.0, 10.0 * i + rank, 100.0 + i + rank, 0.25 * (i + rank), 1000.0 * (rank + 1) + i};
        MPIReduceRecords(rec.data(), n, reduceField5);
        for (int i = 0; i <= n; ++i) {
            if (rank == 0) {
                EXPECT_EQ(rec[i].weightSum, rankSum);
                // For i = 2 on three instances: 20 + 21 + 22 = 63, which is 10 * 2 * 3 + (6 - 3).
                EXPECT_EQ(rec[i].count, 10.0 * i * instances + (rankSum - instances));
                // Fields three and four are not summed; instance 0 keeps its own, which are these
                // values because its rank is 0.
                EXPECT_EQ(rec[i].code, 100.0 + i);
                EXPECT_EQ(rec[i].areaFraction, 0.25 * i);
                // When reduced on three instances, the fifth field is 6000 + 3i; when not,
                // instance 0 still has its own 1000 + i.
                EXPECT_EQ(rec[i].weighted, reduceField5 ? 1000.0 * rankSum + i * instances : 1000.0 + i);
            } else {
                // The sums arrive on instance 0 alone. The others must find their input unchanged,
                // with either setting of the flag.
                EXPECT_EQ(rec[i].weightSum, rank + 1.0);
                EXPECT_EQ(rec[i].count, 10.0 * i + rank);
                EXPECT_EQ(rec[i].weighted, 1000.0 * (rank + 1) + i);
            }
        }
    }
}

TEST_F(Distribution, BroadcastCopiesFieldsOneTwoFiveAndKeepsThreeFour) {
    MpiWatchdog guard("Broadcast");
    const int n = 2;
    std::vector<ZoneRecord> rec(n + 1);
    // Each field depends on the rank, so an instance other than 0 can tell a received value from
    // its own.
    for (int i = 0; i <= n; ++i) rec[i] = ZoneRecord{rank + 1.0 + i, rank + 2.0, rank + 3.0, rank + 4.0 + i, rank + 5.0};
    MPIBroadcastRecords(rec.data(), n);
    for (int i = 0; i <= n; ++i) {
        // Fields one, two and five must be those of instance 0, so the expected values contain no
        // rank; fields three and four still do.
        EXPECT_EQ(rec[i].weightSum, 1.0 + i);
        EXPECT_EQ(rec[i].count, 2.0);
        EXPECT_EQ(rec[i].code, rank + 3.0);
        EXPECT_EQ(rec[i].areaFraction, rank + 4.0 + i);
        EXPECT_EQ(rec[i].weighted, 5.0);
    }
}

// Adds a mask and a value grid as table entries 11 and 10, plus the number of selected cells per
// instance, which sender and receiver both go by.
class CellValues : public Distribution {
protected:
    // The base class goes first, because the grids are sized from mo and counts needs the number
    // of instances.
    void SetUp() override {
        Distribution::SetUp();
        mask = allocOwnGrid(mo);
        values = allocOwnGrid(mo);
        counts.assign(size + 1, 0);
        forHeldCells([&](int r, int c) {
            // Cells outside the data get a mask value too: only the column
            // ranges count.
            const bool selected = (r + c) % 3 == 0 && c != NCOLS;
            mask[r][c] = selected ? 1.0 : NODATA;
        });
        // Counts over the whole grid, not the held rows, so each instance gets the same numbers.
        // With two instances and ranges that span the data, rows 1 to 3 give instance 0 3 + 5 + 4
        // = 12 cells. The test c > 0 ends the loop at once for a row whose range starts at 0.
        for (int r = 1; r <= NROWS; ++r)
            for (int c = mo.columnRanges[r].first; c <= mo.columnRanges[r].last && c > 0; ++c)
                if ((r + c) % 3 == 0 && c != NCOLS && owner(r, c) >= 0) ++counts[static_cast<int>(owner(r, c))];
        table[10].data = values;
        table[11].data = mask;
    }
    void TearDown() override {
        // The grids are freed before the base class releases the regions in mo, the reverse of
        // SetUp.
        freeOwnGrid(mo, mask);
        freeOwnGrid(mo, values);
        table[10] = table[11] = GridTableEntry();
        Distribution::TearDown();
    }
    // Valid for held rows only, since the mask has no others. It does not look at the owner, so
    // callers combine it with owner() or mine().
    bool selected(int r, int c) const {
        return c >= mo.columnRanges[r].first && c <= mo.columnRanges[r].last && mask[r][c] > NODATA;
    }

    double** mask = nullptr;
    double** values = nullptr;
    std::vector<int> counts;
};

TEST_F(CellValues, GatherCollectsTheSelectedCellsOnInstanceZero) {
    MpiWatchdog guard("GatherCellValues");
    for (bool withTarget : {false, true}) {
        SCOPED_TRACE(withTarget ? "into a target grid" : "into the value grid");
        // Only owners have real values. On two instances, (6,3) is selected and reaches instance 0
        // as 603, while (6,4) is not and keeps -5 there.
        forHeldCells([&](int r, int c) { values[r][c] = mine(r, c) ? code(r, c) : -5.0; });
        double** target = nullptr;
        // Just instance 0 passes a target; the others hand over null. The -3 shows which target
        // cells were written.
        if (withTarget && rank == 0) {
            target = mo.allocMatrix(1, NROWS, 1, NCOLS, NROWS);
            for (int r = 1; r <= NROWS; ++r)
                for (int c = 1; c <= NCOLS; ++c) target[r][c] = -3.0;
        }
        MPIGatherCellValues(&mo, 10, 11, counts.data(), target);
        if (rank == 0 && size > 1) {
            forHeldCells([&](int r, int c) {
                const bool foreignSelected = selected(r, c) && owner(r, c) > 0;
                if (withTarget) {
                    // With a target, instance 0's own selected cells have to be copied too, as no
                    // message brings them, and the value grid must stay as it was. Without one
                    // they are already in place.
                    const bool ownSelected = selected(r, c) && owner(r, c) == 0;
                    EXPECT_EQ(target[r][c], foreignSelected || ownSelected ? code(r, c) : -3.0) << r << "," << c;
                    EXPECT_EQ(values[r][c], mine(r, c) ? code(r, c) : -5.0) << r << "," << c;
                } else {
                    EXPECT_EQ(values[r][c], foreignSelected || mine(r, c) ? code(r, c) : -5.0) << r << "," << c;
                }
            });
        }
        if (target) mo.freeMatrix(target, 1, NROWS, 1, NCOLS, NROWS);
    }
}

TEST_F(CellValues, ScatterSendsTheSelectedCellsToTheirOwners) {
    MpiWatchdog guard("ScatterCellValues");
    forHeldCells([&](int r, int c) { values[r][c] = rank == 0 ? code(r, c) : -5.0; });
    MPIScatterCellValues(&mo, 10, 11, counts.data());
    if (rank != 0)
        forHeldCells([&](int r, int c) {
            // A cell changes only if it is both selected and owned here. Selected cells of other
            // instances in a held row keep the -5.
            EXPECT_EQ(values[r][c], mine(r, c) && selected(r, c) ? code(r, c) : -5.0) << r << "," << c;
        });
}

// Counts that no longer match the mask: no buffer is overrun and no partner
// is left waiting; the instances that see the mismatch stop with 122.
TEST_F(CellValues, CountsThatDoNotMatchTheMaskStopWithoutOverrun) {
    if (size < 2) GTEST_SKIP() << "needs two instances";
    MpiWatchdog guard("CellValueCounts");
    const int last = size - 1;
    for (int delta : {-1, +1}) {
        std::vector<int> wrong = counts;
        // The same wrong count is used on each instance: one less or one more than the mask
        // selects for the last instance.
        wrong[last] += delta;
        // The second direction runs after the first has thrown, so the failed exchange must not
        // leave messages behind that the next one could receive.
        for (int direction = 0; direction < 2; ++direction) {
            SCOPED_TRACE((direction == 0 ? "gather, count " : "scatter, count ") + std::to_string(delta));
            // The mismatch concerns instance 0 and the last one. On three instances, instance 1
            // must complete normally, which the EXPECT_FALSE below checks.
            const bool involved = rank == 0 || rank == last;
            try {
                if (direction == 0)
                    MPIGatherCellValues(&mo, 10, 11, wrong.data(), nullptr);
                else
                    MPIScatterCellValues(&mo, 10, 11, wrong.data());
                EXPECT_FALSE(involved);
            } catch (int e) {
                EXPECT_TRUE(involved);
                EXPECT_EQ(e, 122);
            }
        }
    }
    if (rank == 0) {
        EXPECT_NE(console.str().find("selected cells, but the cell count says"), std::string::npos);
    }
}

// The bound failures are raised on instance 0 before any message leaves it
// when the runs of the overfull row belong to instance 0 or to no instance;
// the test therefore runs on instance 0 alone, pretending a second instance.
TEST(RunListBound, TooManyRunsInARowStopWith120) {
    int worldRank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &worldRank);
    if (worldRank != 0) GTEST_SKIP() << "local to instance 0";
    const int ncols = 6;
    struct Case {
        const char* what;
        std::vector<double> row;  // elements 1..6 of the run list
        bool fails;
    };
    // Both rows have six elements and differ in the last one only, which places the limit exactly
    // between them.
    const std::vector<Case> cases = {
        {"two runs fit", {0, 1, NODATA, 1, 0, 0}, false},
        {"a third run does not", {0, 1, NODATA, 1, 0, 1}, true},
    };
    // The order gives the operation number shown in the trace. Each of the six has to stop on the
    // overfull row by itself.
    enum Op { Scatter, Gather, GatherCopy, ScatterStack, GatherStack, GatherStackCopy };
    for (const Case& k : cases)
        for (Op op : {Scatter, Gather, GatherCopy, ScatterStack, GatherStack, GatherStackCopy}) {
            SCOPED_TRACE(std::string(k.what) + ", operation " + std::to_string(op));
            std::ostringstream console;
            DiagStream diag("runlistbound.xml", 4, console);
            std::vector<GridTableEntry> table(GRID_TABLE_SIZE);
            modelobject mo;
            mo.diag = &diag;
            mo.gridTable = table.data();
            mo.rank = 0;
            mo.size = 2;
            mo.geometry.nrows = 2;
            mo.geometry.ncols = ncols;
            mo.geometry.rowFrom = 1;
            mo.geometry.rowTo = 2;
            mo.geometry.nodata = NODATA;
            // Indexed by row from 1, so element 0 is a filler. Row 2 gets the empty range 0 to -1,
            // which leaves row 1 as the only one with columns.
            ColumnRange ranges[3] = {{0, -1}, {1, 3}, {0, -1}};
            mo.columnRanges = ranges;
            mo.mpiRegions = mo.allocMatrix(1, 2, 1, ncols, 2);
            mo.mpiHelper = mo.allocMatrix(1, 2, 1, ncols, 2);
            // Writes the run list straight into the helper grid, shifting from the zero-based
            // vector to columns 1 to 6.
            for (int c = 1; c <= ncols; ++c) mo.mpiHelper[1][c] = k.row[c - 1];
            double** grid = mo.allocMatrix(1, 2, 1, ncols, 2);
            double*** stack = mo.alloc3DMatrix(1, 2, 1, ncols, 1, 2);
            table[2].stack = stack;
            table[2].stackLevels = 1;
            int thrown = 0;
            // Both stay null if the call throws, so the clean-up below frees a copy only when one
            // was really returned.
            double** gridCopy = nullptr;
            double*** stackCopy = nullptr;
            try {
                switch (op) {
                    case Scatter: MPIScatterGrid(&mo, 0, grid); break;
                    case Gather: MPIGatherGrid(&mo, 0, grid); break;
                    case GatherCopy: gridCopy = MPIGatherGridCopy(&mo, 0, grid); break;
                    case ScatterStack: MPIScatterStack(&mo, 0, stack, 1); break;
                    // The stack gathers take stack and level count from entry 2, whereas the
                    // scatter above gets both as arguments.
                    case GatherStack: MPIGatherStack(&mo, 2, nullptr); break;
                    case GatherStackCopy: stackCopy = MPIGatherStackCopy(&mo, 2, nullptr); break;
                }
            } catch (int e) {
                thrown = e;
            }
            EXPECT_EQ(thrown, k.fails ? 120 : 0);
            if (k.fails) {
                // The two stack gathers put the row in parentheses; the other four operations do
                // not. The expected text has to follow that difference.
                const bool parenthesised = op == GatherStack || op == GatherStackCopy;
                const std::string text = parenthesised
                                             ? "MPI-Regions: to much strips to be stored in a grid row (in row 1)"
                                             : "MPI-Regions: to much strips to be stored in a grid row in row 1";
                EXPECT_NE(console.str().find(text), std::string::npos) << console.str();
                // Six columns hold two strips: the stop says how many
                // instances the grid takes.
                EXPECT_NE(console.str().find("Use fewer instances: at most 2 for this grid of 6 columns"),
                          std::string::npos)
                    << console.str();
            }
            if (gridCopy) mo.freeMatrix(gridCopy, 1, 2, 1, ncols, 2);
            if (stackCopy) mo.free3DMatrix(stackCopy, 1, 2);
            mo.free3DMatrix(stack, 1, 2);
            mo.freeMatrix(grid, 1, 2, 1, ncols, 2);
            mo.freeMatrix(mo.mpiRegions, 1, 2, 1, ncols, 2);
            mo.freeMatrix(mo.mpiHelper, 1, 2, 1, ncols, 2);
        }
}

// Local failures raised before anything is posted: a scatter of a stack
// without level count, and a split halo exchange beyond the request table.
TEST(LocalFailures, MissingLevelCountAndTooManyHaloRequests) {
    int worldRank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &worldRank);
    if (worldRank != 0) GTEST_SKIP() << "local to instance 0";
    std::ostringstream console;
    DiagStream diag("localfailures.xml", 4, console);
    std::vector<GridTableEntry> table(GRID_TABLE_SIZE);
    modelobject mo;
    mo.diag = &diag;
    mo.gridTable = table.data();
    mo.size = 2;
    // A minimal grid: both row pointers share one array of four values, enough for row 1, column
    // 1, which the runs below name.
    double row[4] = {0, 0, 0, 0};
    double* rows[2] = {row, row};
    mo.mpiRegions = rows;
    mo.mpiHelper = rows;

    int thrown = 0;
    try {
        // Neither the call nor the empty entry 0 supplies a level count, so the scatter has to
        // stop with 1010.
        MPIScatterStack(&mo, 0, nullptr);
    } catch (int e) {
        thrown = e;
    }
    EXPECT_EQ(thrown, 1010);
    EXPECT_NE(console.str().find("no level-count given as (optional) parameter to MPIScatterStack. Please "
                                 "report to the author."),
              std::string::npos);

    struct Case {
        std::size_t receives, sends;
    };
    // One request too many, first among the receives, then among the sends. In the second case the
    // receive call has an empty list and posts nothing, so the stop comes from the send call.
    for (const Case& k : {Case{HALO_REQUESTS + 1, 0}, Case{0, HALO_REQUESTS + 1}}) {
        HaloList recv(k.receives, HaloRun{1, 1, 1, 1});
        HaloList send(k.sends, HaloRun{1, 1, 1, 1});
        mo.haloReceiveList = &recv;
        mo.haloSendList = &send;
        thrown = 0;
        try {
            MPIPostHaloRecv(&mo, 0, rows);
            MPIPostHaloSend(&mo, 0, rows);
        } catch (int e) {
            thrown = e;
        }
        EXPECT_EQ(thrown, 121);
        // The count is still 0 after the stop, so no request is pending on the lists, which end
        // with this pass.
        EXPECT_EQ(mo.haloRequestCount, 0);
    }
    // The halo lists were locals of the loop and the rows are a local array. mo owns none of them,
    // so the pointers are cleared before it is destroyed.
    mo.haloReceiveList = mo.haloSendList = nullptr;
    mo.mpiRegions = mo.mpiHelper = nullptr;
}

}  // namespace
