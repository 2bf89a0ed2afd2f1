// Domain decomposition on 1, 2 and 3 instances: every cell with data has
// exactly one instance, every river link one owner, and the run lists and
// halo lists move exactly the cells they should (checked by exchanging
// known values with plain MPI along them).
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/MPIDistribution.h"
#include "mpiregions_fixture.h"

namespace {

const double N = NODATA;

// Links: 1 down column 4 (12 cells), 2 (8 cells), 3 (4 cells); the last
// data row holds only a river cell; '0' is a regular cell.
const std::vector<std::string> riverMap = {
    "..x1xxxxxx..",  //
    ".xx1xxxxxxx.",  //
    "xxx1x22xxxxx",  //
    "xx.1xx2xxxxx",  //
    "xx01x.2xxxxx",  //
    "x.x1xx2xxxxx",  //
    "xxx1x2xxxxxx",  //
    "3xx1.2xxxxxx",  //
    "33x1x2xxxxx.",  //
    ".3x11xxxxxx.",  //
    "...1........",  //
};

// The value names its cell as long as there are fewer than 100 columns: row 10, column 4 gives
// 1004. A value that lands in the wrong cell therefore shows where it came from. Whole numbers of
// this size are exact in a double, so the checks can compare with EXPECT_EQ.
double cellValue(int r, int c) { return r * 100.0 + c; }

// Instance 0's whole MPIRegions grid, on every instance.
TestGrid wholeRegions(DecompositionFixture& f) {
    const GridGeometry& g = f.config.geometry;
    // The grid has full size on every instance, although the others hold just part of the rows, so
    // the broadcast below has the same length everywhere. The broadcast is collective: all
    // instances must call this function, and at the same point.
    TestGrid whole(g.nrows, g.ncols, N);
    if (mpiRank() == 0)
        for (int r = 1; r <= g.nrows; ++r) std::copy(f.out.regions[r] + 1, f.out.regions[r] + g.ncols + 1, whole[r] + 1);
    MPI_Bcast(whole.cells.data(), static_cast<int>(whole.cells.size()), MPI_DOUBLE, 0, MPI_COMM_WORLD);
    return whole;
}

// Every cell with data has one instance, the strips follow the rows from
// the highest instance down, and the counts and row ranges agree with them.
void checkOwnership(DecompositionFixture& f, MapGrids& g, const TestGrid& whole) {
    const int rank = mpiRank(), size = mpiSize();
    const GridGeometry& geo = f.config.geometry;
    // counts has one entry more than there are instances. It stays 0 here and matches the extra
    // last entry of cellsPerInstance, which the vector comparison below includes. A first row of
    // -1 means that no cell was seen yet.
    std::vector<int> counts(static_cast<size_t>(size) + 1, 0), first(static_cast<size_t>(size), -1),
        last(static_cast<size_t>(size), -1);
    // Cells are scanned row by row from the top left, so the instance number may stay or fall but
    // not rise. Two strips can share a row: the higher instance then has the left part and the
    // lower one the right part.
    int previous = size - 1;
    int lastDataRow = 0;
    for (int r = 1; r <= geo.nrows; ++r)
        for (int c = 1; c <= geo.ncols; ++c) {
            const double v = whole.rows[static_cast<size_t>(r)][c];
            if (!(g.zone[r][c] > N)) {
                EXPECT_EQ(v, N) << r << " " << c;
                continue;
            }
            lastDataRow = r;
            const int i = static_cast<int>(v);
            // Comparing v with its truncated value rejects fractions, and the range check must
            // come before i is used as an index into the vectors below. A failed ASSERT leaves
            // this helper, not the calling test.
            ASSERT_TRUE(v == i && i >= 0 && i < size) << r << " " << c << " " << v;
            EXPECT_LE(i, previous) << "strips run from the highest instance down, at " << r << " " << c;
            previous = i;
            ++counts[static_cast<size_t>(i)];
            if (first[static_cast<size_t>(i)] < 0) first[static_cast<size_t>(i)] = r;
            last[static_cast<size_t>(i)] = r;
        }
    EXPECT_EQ(f.out.cellsPerInstance, counts);
    for (int i = 0; i < size; ++i) EXPECT_GT(counts[static_cast<size_t>(i)], 0) << i;
    EXPECT_EQ(f.out.firstRow, first[static_cast<size_t>(rank)]);
    EXPECT_EQ(f.out.lastRow, last[static_cast<size_t>(rank)]);
    // Instance 0 has the bottom strip, so its last row must be the lowest row with data, even if
    // that row holds nothing but a river cell.
    EXPECT_EQ(last[0], lastDataRow);
    EXPECT_EQ(f.config.geometry.rowFrom, f.out.firstRow);
    EXPECT_EQ(f.config.geometry.rowTo, f.out.lastRow);

    // Rows held: all on instance 0, the own rows and one on each side elsewhere.
    const int from = rank == 0 ? 1 : std::max(1, f.out.firstRow - 1);
    // The range is cut off at the grid border. An instance owning rows 2 to 5 of 10 holds 1 to 6,
    // and one owning rows 1 to 2 holds 1 to 3.
    const int to = rank == 0 ? geo.nrows : std::min(geo.nrows, f.out.lastRow + 1);
    EXPECT_EQ(f.out.heldFrom, from);
    EXPECT_EQ(f.out.heldTo, to);
    for (int index : {f.out.regionsIndex, f.out.helperIndex, f.out.haloIndex}) {
        EXPECT_EQ(f.config.gridTable[index].rowFrom, from);
        EXPECT_EQ(f.config.gridTable[index].rowTo, to);
    }
    for (int r = from; r <= to; ++r)
        for (int c = 1; c <= geo.ncols; ++c) EXPECT_EQ(f.out.regions[r][c], whole.rows[static_cast<size_t>(r)][c]);
}

// Instance 0 sends every owner its cells along its run lists, the owners
// receive along theirs, in the order the grid distribution uses.
void checkRunListScatter(DecompositionFixture& f, MapGrids& g, const TestGrid& whole) {
    const int rank = mpiRank();
    const GridGeometry& geo = f.config.geometry;
    TestGrid values(geo.nrows, geo.ncols, -1.0);
    for (int r = 1; r <= geo.nrows; ++r)
        for (int c = 1; c <= geo.ncols; ++c) values[r][c] = cellValue(r, c);
    TestGrid received(geo.nrows, geo.ncols, -1.0);
    // Adds up the cells sent per instance, so that the run lengths can be compared with
    // cellsPerInstance after the walk.
    std::vector<int> sentTo(static_cast<size_t>(mpiSize()), 0);
    if (rank == 0) {
        for (int r = 1; r <= geo.nrows; ++r) {
            int col = 0;
            // Running from the right, the last assignment is the leftmost cell with data. The run
            // list stores no column on instance 0, so this is where its first run starts.
            for (int c = geo.ncols; c >= 1; --c)
                if (g.zone[r][c] > N) col = c;
            if (col == 0) continue;
            // The walk below ends at a pair whose length is not above 0. Without this check a list
            // that lacks such a pair would be read past the end of its row.
            ASSERT_GE(runsBeforeTerminator(f.out.helper[r], geo.ncols, true), 0) << "row " << r;
            // On instance 0 a pair is owner and length, at entries 2k-1 and 2k. Runs whose owner
            // is 0 or below send nothing, but their length still moves col on, otherwise all later
            // runs of the row would start too far left.
            for (int k = 1; f.out.helper[r][2 * k] > 0; ++k) {
                const int owner = static_cast<int>(f.out.helper[r][2 * k - 1]);
                const int length = static_cast<int>(f.out.helper[r][2 * k]);
                if (owner > 0) {
                    for (int c = col; c < col + length; ++c)
                        EXPECT_EQ(whole.rows[static_cast<size_t>(r)][c], owner) << r << " " << c;
                    // The row is the message tag. Several runs of one row for the same owner share
                    // it, and MPI matches them in the order sent, so both sides must list them
                    // from left to right alike.
                    MPI_Send(&values[r][col], length, MPI_DOUBLE, owner, r, MPI_COMM_WORLD);
                    sentTo[static_cast<size_t>(owner)] += length;
                }
                col += length;
            }
        }
        // Starts at 1 because instance 0 sends itself nothing.
        for (size_t i = 1; i < sentTo.size(); ++i) EXPECT_EQ(sentTo[i], f.out.cellsPerInstance[i]) << i;
    } else {
        for (int r = f.out.firstRow; r <= f.out.lastRow; ++r) {
            ASSERT_GE(runsBeforeTerminator(f.out.helper[r], geo.ncols, false), 0) << "row " << r;
            EXPECT_EQ(f.out.helper[r][0], 0.0);
            // On the other instances a pair is first column and length, so the column ends the
            // list here, not the length. Rows are received in the same rising order in which
            // instance 0 sends them, which keeps the blocking calls in step.
            for (int k = 1; f.out.helper[r][2 * k - 1] > 0; ++k) {
                const int column = static_cast<int>(f.out.helper[r][2 * k - 1]);
                const int length = static_cast<int>(f.out.helper[r][2 * k]);
                MPI_Recv(&received[r][column], length, MPI_DOUBLE, 0, r, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
            }
        }
        for (int r = 1; r <= geo.nrows; ++r)
            for (int c = 1; c <= geo.ncols; ++c) {
                // The -1 filler shows both kinds of error: an own cell that never arrived still
                // holds it, and a foreign or empty cell that was written no longer does.
                const bool own = whole.rows[static_cast<size_t>(r)][c] == rank;
                EXPECT_EQ(received[r][c], own ? cellValue(r, c) : -1.0) << r << " " << c;
            }
    }
}

// Every instance fills its own cells, then the halo lists are exchanged as
// the grid halo exchange does it: afterwards every foreign cell next to an
// own cell holds its owner's value, and no own cell was overwritten.
void checkHaloExchange(DecompositionFixture& f, const TestGrid& whole) {
    const int rank = mpiRank();
    const GridGeometry& geo = f.config.geometry;
    auto owner = [&](int r, int c) { return whole.rows[static_cast<size_t>(r)][c]; };
    TestGrid values(geo.nrows, geo.ncols, -1.0);
    for (int r = 1; r <= geo.nrows; ++r)
        for (int c = 1; c <= geo.ncols; ++c)
            if (owner(r, c) == rank) values[r][c] = cellValue(r, c);

    // Halo cells can lie one row above or below the own strip, as far as the grid goes.
    const int rowFrom = std::max(1, f.out.firstRow - 1), rowTo = std::min(geo.nrows, f.out.lastRow + 1);
    // A run may pass over cells without data, since one message then serves a broken row, but it
    // must not include a cell of a third instance, whose value the partner does not own.
    for (const HaloRun& run : f.out.haloReceiveList) {
        EXPECT_TRUE(run.row >= rowFrom && run.row <= rowTo) << run.row;
        EXPECT_NE(run.partner, rank);
        for (int c = run.firstCol; c < run.firstCol + run.count; ++c)
            EXPECT_TRUE(owner(run.row, c) == run.partner || owner(run.row, c) == N) << run.row << " " << c;
    }
    for (const HaloRun& run : f.out.haloSendList) {
        EXPECT_TRUE(run.row >= f.out.firstRow && run.row <= f.out.lastRow) << run.row;
        for (int c = run.firstCol; c < run.firstCol + run.count; ++c)
            EXPECT_TRUE(owner(run.row, c) == rank || owner(run.row, c) == N) << run.row << " " << c;
    }

    std::vector<MPI_Request> requests;
    for (const HaloRun& run : f.out.haloReceiveList) {
        requests.emplace_back();
        // The request is filled in before the call returns, and MPI keeps the handle's value, not
        // its address, so later growth of the vector does no harm. The receives are posted ahead
        // of the sends, so that each message finds its buffer waiting. Runs of one row between the
        // same partners share a tag and are matched in list order.
        MPI_Irecv(&values[run.row][run.firstCol], run.count, MPI_DOUBLE, run.partner, run.row, MPI_COMM_WORLD,
                  &requests.back());
    }
    for (const HaloRun& run : f.out.haloSendList) {
        requests.emplace_back();
        MPI_Isend(&values[run.row][run.firstCol], run.count, MPI_DOUBLE, run.partner, run.row, MPI_COMM_WORLD,
                  &requests.back());
    }
    // The values may be read only after this, since until then the transfers can still be under
    // way.
    MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);

    int haloCells = 0;
    for (int r = 1; r <= geo.nrows; ++r)
        for (int c = 1; c <= geo.ncols; ++c) {
            if (owner(r, c) == rank) {
                EXPECT_EQ(values[r][c], cellValue(r, c)) << "own cell " << r << " " << c;
                continue;
            }
            if (owner(r, c) == N) continue;
            // The neighbourhood is the full 3 by 3 block, so cells that touch an own cell at a
            // corner belong to the halo too. This matters where a strip ends in the middle of a
            // row.
            bool nextToOwn = false;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc) {
                    const int nr = r + dr, nc = c + dc;
                    if (nr >= 1 && nr <= geo.nrows && nc >= 1 && nc <= geo.ncols && owner(nr, nc) == rank)
                        nextToOwn = true;
                }
            // Foreign cells further away may or may not have been carried along in a run, so they
            // are not checked.
            if (!nextToOwn) continue;
            ++haloCells;
            EXPECT_EQ(values[r][c], cellValue(r, c)) << "halo cell " << r << " " << c;
            EXPECT_EQ(f.out.halo[r][c], owner(r, c)) << "MPIHalo at " << r << " " << c;
        }
    // A single instance has no partner. With more, a count of 0 would mean that the loop above
    // compared no halo cell at all.
    if (mpiSize() == 1) {
        EXPECT_EQ(haloCells, 0);
        EXPECT_TRUE(f.out.haloReceiveList.empty());
        EXPECT_TRUE(f.out.haloSendList.empty());
    } else {
        EXPECT_GT(haloCells, 0);
    }
}

void checkDecomposition(DecompositionFixture& f, MapGrids& g) {
    // The owner grid is fetched once and shared by the three checks. They exchange messages among
    // themselves, so all instances must run them in this order.
    const TestGrid whole = wholeRegions(f);
    checkOwnership(f, g, whole);
    checkRunListScatter(f, g, whole);
    checkHaloExchange(f, whole);
}

std::vector<int32_t> flatten(const RiverCellList& cells) {
    // Six integers per cell, in a fixed order, so that lists can be sent as plain MPI data and
    // compared as vectors. The elevation is not among them; checkLinks compares it with the input
    // grid.
    std::vector<int32_t> v;
    for (const RiverCell& c : cells) v.insert(v.end(), {c.row, c.column, c.linkId, c.position, c.owner, c.stripInstance});
    return v;
}

// The links are the same on every instance, each whole with one owner, and
// what a strip instance holds for an owner is what the owner expects from
// that strip.
void checkLinks(DecompositionFixture& f, MapGrids& g, const TestGrid& whole) {
    const int rank = mpiRank(), size = mpiSize();
    std::vector<int32_t> mine;
    for (const auto& link : f.out.riverLinks) {
        // Id, owner and cell count precede the cells of each link, so a cell that moved from one
        // link to the next changes the sequence.
        mine.insert(mine.end(), {link->linkId, link->owner, link->cellCount});
        const std::vector<int32_t> cells = flatten(*link->getCells());
        mine.insert(mine.end(), cells.begin(), cells.end());
    }
    int length = static_cast<int>(mine.size());
    MPI_Bcast(&length, 1, MPI_INT, 0, MPI_COMM_WORLD);
    // The buffer takes instance 0's length, because the broadcast must fit it everywhere. mine
    // keeps its own length, so a differing number of links or cells fails the comparison instead
    // of being cut to size.
    std::vector<int32_t> reference(mine);
    reference.resize(static_cast<size_t>(length));
    MPI_Bcast(reference.data(), length, MPI_INT32_T, 0, MPI_COMM_WORLD);
    EXPECT_EQ(mine, reference) << "links differ from instance 0's";

    // Counts the river cells straight from the input grids. A value of 0 marks a regular cell, and
    // cells without zone data are left out.
    int riverCells = 0;
    for (int r = 1; r <= g.zone.nrows; ++r)
        for (int c = 1; c <= g.zone.ncols; ++c) riverCells += (g.zone[r][c] > N && g.river[r][c] > 0) ? 1 : 0;
    int listed = 0;
    for (size_t l = 0; l < f.out.riverLinks.size(); ++l) {
        RiverLink& link = *f.out.riverLinks[l];
        const RiverCellList& cells = *link.getCells();
        ASSERT_EQ(link.cellCount, static_cast<int>(cells.size()));
        EXPECT_TRUE(link.owner >= 0 && link.owner < size) << link.linkId;
        // Links are sorted by falling cell count, and links of equal length by rising id. The
        // order is then the same on every instance, whatever order they were found in.
        if (l > 0) {
            const RiverLink& before = *f.out.riverLinks[l - 1];
            EXPECT_TRUE(before.cellCount > link.cellCount ||
                        (before.cellCount == link.cellCount && before.linkId < link.linkId));
        }
        for (size_t i = 0; i < cells.size(); ++i) {
            const RiverCell& cell = cells[i];
            EXPECT_EQ(cell.linkId, link.linkId);
            EXPECT_EQ(cell.owner, link.owner) << "link " << link.linkId << " cell " << i;
            EXPECT_EQ(cell.position, static_cast<int>(i));
            // owner is the instance that has the whole link, while stripInstance is the one whose
            // strip contains the cell. The two can differ, because a link may run through several
            // strips.
            EXPECT_EQ(cell.stripInstance, whole.rows[static_cast<size_t>(cell.row)][cell.column]);
            EXPECT_EQ(g.river[cell.row][cell.column], link.linkId);
            EXPECT_EQ(cell.elevation, g.elevation[cell.row][cell.column]);
            // Cells run downstream: the elevation may stay level from one cell to the next but
            // must not rise.
            if (i > 0) {
                EXPECT_GE(cells[i - 1].elevation, cell.elevation);
            }
            ++listed;
        }
    }
    EXPECT_EQ(listed, riverCells);

    // stripCellsByOwner[o] here must be ownedCellsByStrip[rank] on instance o.
    ASSERT_EQ(f.out.ownedCellsByStrip.size(), static_cast<size_t>(size));
    // The outer list may be shorter than the number of instances, and is empty when there are no
    // links, hence the bounds check in the loop. Missing entries count as 0 cells.
    EXPECT_LE(f.out.stripCellsByOwner.size(), static_cast<size_t>(size));
    std::vector<int> sendCounts(static_cast<size_t>(size), 0), sendOffsets(static_cast<size_t>(size), 0);
    std::vector<int32_t> sendBuffer;
    for (int o = 0; o < size; ++o) {
        sendOffsets[static_cast<size_t>(o)] = static_cast<int>(sendBuffer.size());
        if (static_cast<size_t>(o) < f.out.stripCellsByOwner.size()) {
            for (const RiverCell& cell : f.out.stripCellsByOwner[static_cast<size_t>(o)]) {
                EXPECT_EQ(cell.stripInstance, rank);
                EXPECT_EQ(cell.owner, o);
            }
            const std::vector<int32_t> cells = flatten(f.out.stripCellsByOwner[static_cast<size_t>(o)]);
            sendBuffer.insert(sendBuffer.end(), cells.begin(), cells.end());
        }
        // Counts and offsets are in integers, not cells: five cells for an owner make a count of
        // 30. The offset was noted before the cells were appended, so the growth of the buffer is
        // the count.
        sendCounts[static_cast<size_t>(o)] = static_cast<int>(sendBuffer.size()) - sendOffsets[static_cast<size_t>(o)];
    }
    std::vector<int> recvCounts(static_cast<size_t>(size), 0), recvOffsets(static_cast<size_t>(size), 0);
    // The receivers cannot know the lengths beforehand, so the counts are exchanged first and the
    // offsets are built from them.
    MPI_Alltoall(sendCounts.data(), 1, MPI_INT, recvCounts.data(), 1, MPI_INT, MPI_COMM_WORLD);
    int total = 0;
    for (int s = 0; s < size; ++s) {
        recvOffsets[static_cast<size_t>(s)] = total;
        total += recvCounts[static_cast<size_t>(s)];
    }
    std::vector<int32_t> recvBuffer(static_cast<size_t>(std::max(total, 1)));
    // Gives MPI a real buffer even when there is nothing to send. This has to follow the counting,
    // so that the padding element is in no count and is not sent.
    sendBuffer.resize(std::max<size_t>(sendBuffer.size(), 1));
    MPI_Alltoallv(sendBuffer.data(), sendCounts.data(), sendOffsets.data(), MPI_INT32_T, recvBuffer.data(),
                  recvCounts.data(), recvOffsets.data(), MPI_INT32_T, MPI_COMM_WORLD);
    int owned = 0;
    for (int s = 0; s < size; ++s) {
        const RiverCellList& cells = f.out.ownedCellsByStrip[static_cast<size_t>(s)];
        owned += static_cast<int>(cells.size());
        const auto begin = recvBuffer.begin() + recvOffsets[static_cast<size_t>(s)];
        // Compares order as well as content, so both instances must list the shared cells in the
        // same sequence.
        EXPECT_EQ(flatten(cells), std::vector<int32_t>(begin, begin + recvCounts[static_cast<size_t>(s)]))
            << "cells of strip " << s << " owned by " << rank;
    }
    // Each instance sees just its own links. The sum over all instances must give every river cell
    // once, neither lost nor held by two owners.
    int allOwned = 0;
    MPI_Allreduce(&owned, &allOwned, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    EXPECT_EQ(allOwned, riverCells);
}

// ------------------------------------------------------------ tests

TEST(MPIRegions, RiverLinksWithOneOwnerEach) {
    MapGrids g(riverMap);
    DecompositionFixture f(g.zone.nrows, g.zone.ncols);
    // Instance 0 is the slowest, so the links spread over the owners.
    MPIRegionsInput in{g.zone.data(), g.elevation.data(), g.river.data(), 2, mpiRank() == 0 ? 4.0 : 1.0};
    // The times fit the quotas further down. For 2 instances, times 4 and 1 give weights 1/5 and
    // 4/5, so 21.6 and 86.4 of the 108 cells. Taking off links 1 and 2 (20 cells) and link 3 (4
    // cells) leaves about 2 and 82 regular cells.
    ASSERT_EQ(f.run(in), 0) << f.console.str();
    EXPECT_EQ(f.configGridCount, 3);
    checkDecomposition(f, g);
    checkLinks(f, g, wholeRegions(f));

    // Links in list order 1 (12 cells), 2 (8), 3 (4); their owners by instance count.
    const std::map<int, std::vector<int>> owners = {{1, {0, 0, 0}}, {2, {0, 0, 1}}, {3, {0, 1, 1}}};
    ASSERT_EQ(f.out.riverLinks.size(), 3u);
    for (size_t l = 0; l < 3; ++l) {
        EXPECT_EQ(f.out.riverLinks[l]->linkId, static_cast<int>(l) + 1);
        // Expected values exist for 1, 2 and 3 instances; with another number, at() throws and the
        // test fails.
        EXPECT_EQ(f.out.riverLinks[l]->owner, owners.at(mpiSize())[l]) << "link " << l + 1;
    }
    // Regular quotas 84 | 2, 82 | 1, 36, 47: river cells do not use them up,
    // so the bottom strip takes the river cell of the last row as well.
    const std::map<int, std::vector<int>> cells = {{1, {108, 0}}, {2, {3, 105, 0}}, {3, {2, 49, 57, 0}}};
    // First and last row in pairs, instance 0 first. With 2 instances both strips include row 10:
    // instance 0 takes the river cell of row 11 and the two rightmost cells of row 10, which makes
    // 3, and instance 1 has the rest.
    const std::map<int, std::vector<int>> rows = {{1, {1, 11}}, {2, {10, 11, 1, 10}}, {3, {10, 11, 6, 10, 1, 6}}};
    EXPECT_EQ(f.out.cellsPerInstance, cells.at(mpiSize()));
    EXPECT_EQ(f.out.firstRow, rows.at(mpiSize())[2 * static_cast<size_t>(mpiRank())]);
    EXPECT_EQ(f.out.lastRow, rows.at(mpiSize())[2 * static_cast<size_t>(mpiRank()) + 1]);
    if (mpiRank() == 0) {
        EXPECT_NE(f.console.str().find("MPI regular cells: 84\nMPI river cells: 24"), std::string::npos)
            << f.console.str();
        EXPECT_NE(f.console.str().find("After broadcasting numLinks: 3 for instance: 0"), std::string::npos);
    }
}

TEST(MPIRegions, WithoutRiverLinksEveryCellIsRegular) {
    struct Case {
        const char* what;
        bool riverGrid;
        int reinfiltration;
    };
    const Case cases[] = {
        {"re-infiltration parameter not 2", true, 1},
        {"no section in the control file", true, 0},
        {"no river_links grid", false, 2},
    };
    // The input below carries no time, so the value comes from this file. The barrier keeps the
    // other instances from looking for it before it is written.
    if (mpiRank() == 0) std::ofstream("MpiSpeedFactor.dat") << "2.5\n";
    MPI_Barrier(MPI_COMM_WORLD);
    for (const Case& c : cases) {
        MapGrids g(riverMap);
        DecompositionFixture f(g.zone.nrows, g.zone.ncols);
        MPIRegionsInput in{g.zone.data(), g.elevation.data(), c.riverGrid ? g.river.data() : nullptr,
                           c.reinfiltration, std::nullopt};
        ASSERT_EQ(f.run(in), 0) << c.what << f.console.str();
        EXPECT_TRUE(f.out.riverLinks.empty()) << c.what;
        EXPECT_TRUE(f.out.stripCellsByOwner.empty()) << c.what;
        // Unlike stripCellsByOwner, this list has an entry for each instance even without links,
        // so code may index it by strip at once.
        ASSERT_EQ(f.out.ownedCellsByStrip.size(), static_cast<size_t>(mpiSize())) << c.what;
        for (const RiverCellList& cells : f.out.ownedCellsByStrip) EXPECT_TRUE(cells.empty()) << c.what;
        checkDecomposition(f, g);
        if (mpiRank() == 0) {
            EXPECT_NE(f.console.str().find("MPI regular cells: 108\nMPI river cells: 0"), std::string::npos) << c.what;
            EXPECT_NE(f.console.str().find("received MPI wtime: 2.5 for instance: 0"), std::string::npos) << c.what;
        }
        // Equal times give equal shares.
        const int share = 108 / mpiSize();
        // The shares are 108, 54 or 36 cells. Instance 0 is left out because checkOwnership
        // compares all the counts with the grid, which fixes the remaining one.
        for (int i = 1; i < mpiSize(); ++i) EXPECT_NEAR(f.out.cellsPerInstance[static_cast<size_t>(i)], share, 1);
    }
    // All instances must be done with the file before it is deleted.
    MPI_Barrier(MPI_COMM_WORLD);
    if (mpiRank() == 0) std::remove("MpiSpeedFactor.dat");
}

TEST(MPIRegions, SlowerInstancesGetFewerCells) {
    MapGrids g(std::vector<std::string>(10, "xxxxxxxxxx"));
    DecompositionFixture f(10, 10);
    // A larger time means a slower instance, and its share is proportional to 1 / time.
    MPIRegionsInput in{g.zone.data(), g.elevation.data(), nullptr, 0, mpiRank() + 1.0};
    ASSERT_EQ(f.run(in), 0) << f.console.str();
    struct Expected {
        std::vector<int> cells;  // per instance and the extra entry
        std::vector<std::pair<int, int>> rows;
    };
    // Times 1, 2, 3: weights 6/11, 3/11, 2/11 of 100 cells.
    const std::map<int, Expected> expected = {
        {1, {{100, 0}, {{1, 10}}}},
        {2, {{67, 33, 0}, {{4, 10}, {1, 4}}}},
        {3, {{55, 27, 18, 0}, {{5, 10}, {2, 5}, {1, 2}}}},
    };
    // Strips fill from the bottom right. With 3 instances, instance 0 takes rows 10 to 6 and five
    // cells of row 5 (55), instance 1 the other five, rows 4 and 3 and two cells of row 2 (27),
    // and instance 2 the remaining 18.
    const Expected& e = expected.at(mpiSize());
    EXPECT_EQ(f.out.cellsPerInstance, e.cells);
    EXPECT_EQ(std::make_pair(f.out.firstRow, f.out.lastRow), e.rows[static_cast<size_t>(mpiRank())]);
    checkDecomposition(f, g);
}

TEST(MPIRegions, FullRowStripsExchangeTheirBorderRows) {
    MapGrids g(std::vector<std::string>(6, "xxxx"));
    DecompositionFixture f(6, 4);
    MPIRegionsInput in{g.zone.data(), g.elevation.data(), nullptr, 0, 1.0};
    ASSERT_EQ(f.run(in), 0) << f.console.str();
    // Per instance count, per instance: receive list, send list (row, first column, count, partner).
    using Lists = std::pair<std::vector<std::vector<int>>, std::vector<std::vector<int>>>;
    // With 3 instances the middle one owns rows 3 and 4. It receives row 2 from instance 2 and row
    // 5 from instance 0, and sends them rows 3 and 4. The comparison includes the order of the
    // runs, and the send list has row 4 first.
    const std::map<int, std::vector<Lists>> expected = {
        {1, {{{}, {}}}},
        {2, {{{{3, 1, 4, 1}}, {{4, 1, 4, 1}}}, {{{4, 1, 4, 0}}, {{3, 1, 4, 0}}}}},
        {3,
         {{{{4, 1, 4, 1}}, {{5, 1, 4, 1}}},
          {{{2, 1, 4, 2}, {5, 1, 4, 0}}, {{4, 1, 4, 0}, {3, 1, 4, 2}}},
          {{{3, 1, 4, 1}}, {{2, 1, 4, 1}}}}},
    };
    auto asVectors = [](const HaloList& list) {
        std::vector<std::vector<int>> v;
        for (const HaloRun& run : list) v.push_back({run.row, run.firstCol, run.count, run.partner});
        return v;
    };
    const Lists& e = expected.at(mpiSize())[static_cast<size_t>(mpiRank())];
    EXPECT_EQ(asVectors(f.out.haloReceiveList), e.first);
    EXPECT_EQ(asVectors(f.out.haloSendList), e.second);
    checkDecomposition(f, g);
}

// The grid distribution reads the run lists and halo lists as they are
// built here: a scatter, a halo exchange and a gather move exactly the
// cells of each instance and its neighbours.
TEST(MPIRegions, GridDistributionWalksTheLists) {
    MapGrids g(riverMap);
    DecompositionFixture f(g.zone.nrows, g.zone.ncols);
    MPIRegionsInput in{g.zone.data(), g.elevation.data(), g.river.data(), 2, 1.0};
    ASSERT_EQ(f.run(in), 0) << f.console.str();
    const TestGrid whole = wholeRegions(f);
    const int rank = mpiRank(), nrows = g.zone.nrows, ncols = g.zone.ncols;
    auto owner = [&](int r, int c) { return whole.rows[static_cast<size_t>(r)][c]; };

    // Rows count from 1, so entry 0 is unused, and a range whose first column is 0 stands for a
    // row without data.
    std::vector<ColumnRange> ranges(static_cast<size_t>(nrows) + 1);
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (g.zone[r][c] > N) {
                ColumnRange& range = ranges[static_cast<size_t>(r)];
                if (range.first == 0) range.first = c;
                range.last = c;
            }
    // The configuration just borrows this pointer. The vector is destroyed before the fixture, so
    // the pointer is cleared at the end of the test.
    f.config.columnRanges = ranges.data();

    double** grid = f.config.allocMatrix(f.out.heldFrom, f.out.heldTo, 1, ncols, nrows);
    // Instance 0 alone has the real values; elsewhere the -1 shows which cells have not been
    // reached.
    for (int r = f.out.heldFrom; r <= f.out.heldTo; ++r)
        for (int c = 1; c <= ncols; ++c) grid[r][c] = rank == 0 && g.zone[r][c] > N ? cellValue(r, c) : -1.0;
    MPIScatterGrid(&f.config, 0, grid);
    // Has to follow the scatter, because each instance passes on border cells that it has just
    // received.
    MPIExchangeGridHalo(&f.config, 0, grid);
    for (int r = f.out.heldFrom; r <= f.out.heldTo; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (owner(r, c) == N) continue;
            bool needed = owner(r, c) == rank;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc) {
                    const int nr = r + dr, nc = c + dc;
                    if (nr >= 1 && nr <= nrows && nc >= 1 && nc <= ncols && owner(nr, nc) == rank) needed = true;
                }
            // Instance 0 started with the full grid, so there even cells far from its strip must
            // still be intact.
            if (needed || rank == 0) {
                EXPECT_EQ(grid[r][c], cellValue(r, c)) << r << " " << c;
            }
        }

    // Every owner changes its cells; the gather brings exactly those back.
    for (int r = f.out.firstRow; r <= f.out.lastRow; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (owner(r, c) == rank) grid[r][c] += 0.5;
    // A cell on instance 0 without the added 0.5 was not gathered. The halo copies were left
    // unchanged, so one sent back by mistake would show up in the same way.
    MPIGatherGrid(&f.config, 0, grid);
    for (int r = 1; r <= nrows && rank == 0; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (owner(r, c) != N) {
                EXPECT_EQ(grid[r][c], cellValue(r, c) + 0.5) << r << " " << c;
            }
        }
    // The bounds must be those of the allocation.
    f.config.freeMatrix(grid, f.out.heldFrom, f.out.heldTo, 1, ncols, nrows);
    f.config.columnRanges = nullptr;
}

// One cell cannot be shared: on more than one instance every instance stops
// with the same message instead of running with an empty row range.
TEST(MPIRegions, InstanceWithoutCellsStopsEveryInstance) {
    MapGrids g({"....", "..x.", "...."});
    DecompositionFixture f(3, 4);
    MPIRegionsInput in{g.zone.data(), g.elevation.data(), nullptr, 0, 1.0};
    const int code = f.run(in);
    // A single instance can run with one cell, and its row range shrinks to the row of that cell.
    if (mpiSize() == 1) {
        ASSERT_EQ(code, 0) << f.console.str();
        EXPECT_EQ(f.out.firstRow, 2);
        EXPECT_EQ(f.out.lastRow, 2);
        return;
    }
    EXPECT_EQ(code, 121);
    if (mpiRank() == 0) {
        EXPECT_NE(f.console.str().find("MPI domain decomposition: instance 0 of " + std::to_string(mpiSize()) +
                                       " receives no cells"),
                  std::string::npos)
            << f.console.str();
    }
}

// A full grid table stops every instance, whether instance 0 finds it
// before the strips are cut or another instance finds it afterwards.
TEST(MPIRegions, FullGridTableStopsEveryInstance) {
    struct Case {
        const char* what;
        bool fullOnInstanceZero;
        const char* message;  // on instance 0
    };
    const Case cases[] = {
        {"every table full", true,
         "when trying to create MPI-Regions: no free grid found in memory (at position 1000)"},
        {"only the other instances' tables full", false,
         "MPI domain decomposition: another instance stopped with code 12"},
    };
    for (const Case& c : cases) {
        // Grids and fixture are built anew for each case, so table entries taken in one do not
        // carry over to the next.
        MapGrids g(riverMap);
        DecompositionFixture f(g.zone.nrows, g.zone.ncols);
        const bool full = mpiRank() == 0 ? c.fullOnInstanceZero : true;
        for (int p = 1; p <= 997 && full; ++p)
            f.config.registerGrid(p, "taken.asc", nullptr, nullptr, 0, "taken", 0, 1, 1);
        MPIRegionsInput in{g.zone.data(), g.elevation.data(), g.river.data(), 2, 1.0};
        const int code = f.run(in);
        // With one instance there are no other tables to be full, so this case runs through
        // normally.
        if (mpiSize() == 1 && !c.fullOnInstanceZero) {
            EXPECT_EQ(code, 0) << c.what;
            continue;
        }
        // The code is the same everywhere, also on an instance whose own table still had room.
        EXPECT_EQ(code, 12) << c.what;
        if (mpiRank() == 0) {
            EXPECT_NE(f.console.str().find(c.message), std::string::npos) << c.what << f.console.str();
        }
    }
}

// Rows that alternate cells with and without data need more runs than a row
// holds: the run lists stay inside their rows and carry no terminating
// pair, so the distribution refuses them instead of reading past the row.
TEST(MPIRegions, FragmentedRowsStayInsideTheirRows) {
    MapGrids g({"x.x.x.x.", "xxxxxxxx", "xxxxxxxx", "xxxxxxxx", "xxxxxxxx", ".x.x.x.x"});
    DecompositionFixture f(6, 8);
    MPIRegionsInput in{g.zone.data(), g.elevation.data(), nullptr, 0, 1.0};
    ASSERT_EQ(f.run(in), 0) << f.console.str();
    // A row of 8 columns has room for 4 pairs. Instance 0 also lists the gaps, so row 1 would need
    // 7 runs from column 1 to 7. The owner lists just its cells, and those 4 runs fill the row and
    // leave no place for a terminator.
    const int top = mpiSize() - 1;  // the highest instance holds row 1, instance 0 row 6
    if (mpiRank() == 0) {
        EXPECT_EQ(runsBeforeTerminator(f.out.helper[6], 8, true), -1);
        // On a single instance, row 1 belongs to instance 0 as well.
        if (top == 0) {
            EXPECT_EQ(runsBeforeTerminator(f.out.helper[1], 8, true), -1);
        }
        for (int r = 2; r <= 5; ++r) EXPECT_GE(runsBeforeTerminator(f.out.helper[r], 8, true), 1) << r;
        // Entry 0 lies outside the pairs, which start at entry 1. On instance 0 it is 1 in the
        // lowest row with data and 0 in the others.
        for (int r = 1; r <= 6; ++r) EXPECT_EQ(f.out.helper[r][0], r == 6 ? 1.0 : 0.0) << r;
    }
    if (mpiRank() == top && top > 0) {
        EXPECT_EQ(runsBeforeTerminator(f.out.helper[1], 8, false), -1);
        // Row 2 follows row 1 in memory; its runs are intact.
        if (f.out.lastRow >= 2) {
            EXPECT_EQ(f.out.helper[2][0], 0.0);
            // The first run of row 2 starts at column 1, because the highest instance has the left
            // part of a shared row. An overrun from row 1 would have replaced this value.
            EXPECT_EQ(f.out.helper[2][1], 1.0);
        }
    }
}

}  // namespace
