/*
 * Moves grid values, stacks, zone records and failure reports between the MPI instances. Scatter
 * and gather run between instance 0 and the owners of the cells, guided by the run lists in
 * mpiHelper; the halo functions exchange border runs directly between partners; the cell value
 * functions move just the cells a mask selects. The messages carry no positions, so both sides
 * must walk the same cells in the same order and make matching calls in the same sequence. The
 * split halo exchange keeps its pending requests in the modelobject, between posting the receives,
 * posting the sends and waiting.
 */
#include "base/MPIDistribution.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/GridTable.h"
#include "base/modelobject.h"

namespace {

// Which text the run-list bound failure carries: the stack gathers put the
// row in parentheses.
enum class BoundText { Plain, Parenthesised };

[[noreturn]] void runListOverflow(modelobject* mo, int row, BoundText text) {
    const std::string where = text == BoundText::Parenthesised ? "(in row " + std::to_string(row) + ")"
                                                               : "in row " + std::to_string(row);
    // A row's list holds (owner, length) pairs and an end mark in ncols
    // places: ncols / 2 - 1 strips, nodata gaps counting as strips.
    const int ncols = mo->geometry.ncols;
    // With 10 columns the list has room for five pairs; the last must be the end mark, which
    // leaves 10 / 2 - 1 = 4 strips. Very narrow grids still report 1.
    const int most = std::max(1, ncols / 2 - 1);
    const std::string message = "FATAL: MPI-Regions: to much strips to be stored in a grid row " + where +
                                ".\nUse fewer instances: at most " + std::to_string(most) + " for this grid of " +
                                std::to_string(ncols) + " columns (fewer where nodata cells split its rows)";
    fatalError(mo->diag, message.c_str(), ErrorCode::RunListOverflow);
}

// Guards the whole-grid and stack transfers: with one instance, or before the regions and run
// lists exist, they return without moving anything.
bool distributes(const modelobject* mo) {
    return mo->size > 1 && mo->mpiRegions != nullptr && mo->mpiHelper != nullptr;
}

// A grid passed by the caller takes precedence; the table is consulted just for a null one. An
// index outside the table leaves it null.
double** entryGrid(modelobject* mo, int index, double** grid) {
    if (grid == nullptr && mo->gridTable != nullptr && index >= 0 && index < GRID_TABLE_SIZE)
        return mo->gridTable[index].data;
    return grid;
}

double*** entryStack(modelobject* mo, int index, double*** stack) {
    if (stack == nullptr && mo->gridTable != nullptr && index >= 0 && index < GRID_TABLE_SIZE)
        return mo->gridTable[index].stack;
    return stack;
}

// The level count comes from the table even when the caller passes its own stack. An index outside
// the table gives 0, that is one value per cell.
int entryLevels(const modelobject* mo, int index) {
    if (mo->gridTable == nullptr || index < 0 || index >= GRID_TABLE_SIZE) return 0;
    return mo->gridTable[index].stackLevels;
}

const char* entryName(const modelobject* mo, int index) {
    if (mo->gridTable == nullptr || index < 0 || index >= GRID_TABLE_SIZE) return "";
    const char* name = mo->gridTable[index].name;
    return name ? name : "";
}

// Instance 0's view of the run lists: for every row with data, the runs
// (owner, length) from the row's first column with data. visit(row, column,
// length, owner) is called for the runs of owners above 0; runs of instance 0
// and of nodata only advance the column.
template <typename Visit>
void walkAllRuns(modelobject* mo, BoundText text, Visit visit) {
    const int ncols = mo->geometry.ncols;
    for (int r = 1; r <= mo->geometry.nrows; ++r) {
        // A first column of 0 or less marks a row without data, which has no runs to read.
        int col = mo->columnRanges[r].first;
        if (col <= 0) continue;
        const double* runs = mo->mpiHelper[r];
        for (int k = 1;; ++k) {
            // Pair k sits in places 2k - 1 and 2k. A list that lacks its end mark stops here
            // instead of being read past the row.
            if (2 * k > ncols) runListOverflow(mo, r, text);
            const int owner = static_cast<int>(runs[2 * k - 1]);
            const int length = static_cast<int>(runs[2 * k]);
            if (length <= 0) break;
            if (owner > 0) visit(r, col, length, owner);
            // With first column 3 and the pairs (0, 4), (2, 5), (1, 3), instance 0 keeps columns 3
            // to 6, and visit gets column 7 with length 5 for owner 2, then column 12 with length
            // 3 for owner 1.
            col += length;
            if (2 * k + 2 > ncols) runListOverflow(mo, r, text);
        }
    }
}

// The view of an instance above 0: in each own row the runs (first column,
// length) of its own cells.
template <typename Visit>
void walkOwnRuns(modelobject* mo, BoundText text, Visit visit) {
    const int ncols = mo->geometry.ncols;
    for (int r = mo->geometry.rowFrom; r <= mo->geometry.rowTo; ++r) {
        const double* runs = mo->mpiHelper[r];
        for (int k = 1;; ++k) {
            if (2 * k > ncols) runListOverflow(mo, r, text);
            const int first = static_cast<int>(runs[2 * k - 1]);
            const int length = static_cast<int>(runs[2 * k]);
            // Here the end mark is a first column of 0 or less, whereas the lists of instance 0
            // end with a length of 0 or less. The pairs mean different things on the two sides, so
            // the walkers cannot be swapped.
            if (first <= 0) break;
            visit(r, first, length);
            if (2 * k + 2 > ncols) runListOverflow(mo, r, text);
        }
    }
}

// Seen from instance 0: Scatter sends its values out, Gather collects those of the others.
enum class Direction { Scatter, Gather };

// Moves `width` doubles per cell (1 for grids, L + 1 for stacks); cell(r, c)
// is the address of the first double of cell c in row r.
template <typename Cell>
void moveRuns(modelobject* mo, Direction dir, int width, BoundText text, Cell cell) {
    // Both sides use blocking calls and go through rows upwards and runs from left to right. The
    // row is the tag, and MPI keeps the order of messages with equal tag between two instances, so
    // several runs of one owner in a row still pair up. A run travels as one block, so its cells
    // must lie next to each other in memory.
    if (mo->rank == 0) {
        walkAllRuns(mo, text, [&](int r, int c, int n, int owner) {
            if (dir == Direction::Scatter)
                MPI_Send(cell(r, c), n * width, MPI_DOUBLE, owner, r, MPI_COMM_WORLD);
            else
                MPI_Recv(cell(r, c), n * width, MPI_DOUBLE, owner, r, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        });
    } else {
        walkOwnRuns(mo, text, [&](int r, int c, int n) {
            if (dir == Direction::Scatter)
                MPI_Recv(cell(r, c), n * width, MPI_DOUBLE, 0, r, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
            else
                MPI_Send(cell(r, c), n * width, MPI_DOUBLE, 0, r, MPI_COMM_WORLD);
        });
    }
}

void moveGrid(modelobject* mo, Direction dir, double** grid) {
    moveRuns(mo, dir, 1, BoundText::Plain, [grid](int r, int c) { return &grid[r][c]; });
}

// Levels run from 0 to L, hence L + 1 values per cell: a run of 5 cells with L = 3 is one message
// of 20 doubles.
void moveStack(modelobject* mo, Direction dir, double*** stack, int levels, BoundText text) {
    moveRuns(mo, dir, levels + 1, text, [stack](int r, int c) { return &stack[r][c][0]; });
}

void synchronisingMessage(modelobject* mo, int index) {
    if (mo->diag)
        *mo->diag << "synchronising stack " << entryName(mo, index) << " for mpi-rank " << mo->rank
                  << "[end-entry]";
}

// A missing halo list counts as empty, so an instance without neighbours needs no special case.
std::size_t listSize(const HaloList* list) { return list ? list->size() : 0; }

[[noreturn]] void tooManyHaloRequests(modelobject* mo, std::size_t wanted) {
    const std::string message = "FATAL: the split halo exchange needs " + std::to_string(wanted) +
                                " pending requests, but only " + std::to_string(HALO_REQUESTS) + " can be held";
    fatalError(mo->diag, message.c_str(), ErrorCode::HaloRequests);
}

[[noreturn]] void cellCountMismatch(modelobject* mo, int instance, long long found, int announced) {
    const std::string message = "FATAL: exchange of cell values: instance " + std::to_string(instance) + " holds " +
                                std::to_string(found) + " selected cells, but the cell count says " +
                                std::to_string(announced);
    fatalError(mo->diag, message.c_str(), ErrorCode::CellCountMismatch);
}

// Selects the cells whose mask value is above nodata, row by row and from left to right. The cell
// value functions rely on this order, because their buffers hold bare values whose place is given
// by the count of cells before them.
template <typename Visit>
void walkMaskedCells(modelobject* mo, int rowFrom, int rowTo, double** mask, Visit visit) {
    const double nodata = mo->geometry.nodata;
    for (int r = rowFrom; r <= rowTo; ++r) {
        const ColumnRange range = mo->columnRanges[r];
        const double* maskRow = mask[r];
        const double* owners = mo->mpiRegions[r];
        for (int c = range.first; c <= range.last; ++c)
            if (maskRow[c] > nodata) visit(r, c, owners[c]);
    }
}

}  // namespace

// Instance 0 must hold the whole grid. The others receive their own cells and nothing of their
// halo, which MPIExchangeGridHalo fills.
void MPIScatterGrid(modelobject* mo, int index, double** grid) {
    if (!distributes(mo)) return;
    moveGrid(mo, Direction::Scatter, entryGrid(mo, index, grid));
}

// Writes the received cells straight into the grid of instance 0, replacing what stood there.
// MPIGatherGridInto leaves that grid unchanged.
void MPIGatherGrid(modelobject* mo, int index, double** grid) {
    if (!distributes(mo)) return;
    moveGrid(mo, Direction::Gather, entryGrid(mo, index, grid));
}

// Returns the buffer on instance 0 and null elsewhere. A null on instance 0 means that nothing is
// distributed, so the caller has to use its own grid. The buffer is not touched on the other
// instances and may be null there.
double** MPIGatherGridInto(modelobject* mo, int index, double** grid, double** buffer) {
    if (!distributes(mo)) return nullptr;
    grid = entryGrid(mo, index, grid);
    // The other instances still have to send, or instance 0 would wait for their runs without end.
    if (mo->rank != 0) {
        moveGrid(mo, Direction::Gather, grid);
        return nullptr;
    }
    const int nrows = mo->geometry.nrows;
    const int ncols = mo->geometry.ncols;
    const double nodata = mo->geometry.nodata;
    for (int r = 1; r <= nrows; ++r) {
        const double* owners = mo->mpiRegions[r];
        const double* own = grid[r];
        double* out = buffer[r];
        // Own cells are taken from the grid and the rest set to nodata, so cells that no run
        // covers do not keep old buffer contents. A row missing on instance 0 becomes nodata until
        // its owners' runs arrive.
        for (int c = 1; c <= ncols; ++c)
            out[c] = (owners && own && owners[c] == 0.0) ? own[c] : nodata;
    }
    moveGrid(mo, Direction::Gather, buffer);
    return buffer;
}

// On instance 0 the caller owns the returned matrix and has to free it with rows 1 to nrows; the
// other instances get null and allocate nothing.
double** MPIGatherGridCopy(modelobject* mo, int index, double** grid) {
    if (!distributes(mo)) return nullptr;
    if (mo->rank != 0) return MPIGatherGridInto(mo, index, grid, nullptr);
    const int nrows = mo->geometry.nrows;
    const int ncols = mo->geometry.ncols;
    double** copy = mo->allocMatrix(1, nrows, 1, ncols, nrows);
    // An overflowing run list raises a fatal error during the gather. The copy is not yet known to
    // the caller then, so it is freed here before the exception goes on.
    try {
        MPIGatherGridInto(mo, index, grid, copy);
    } catch (...) {
        mo->freeMatrix(copy, 1, nrows, 1, ncols, nrows);
        throw;
    }
    return copy;
}

void MPIScatterStack(modelobject* mo, int index, double*** stack, int levels) {
    if (!distributes(mo)) return;
    // For an index above 0 the table's level count replaces the parameter. Otherwise the parameter
    // counts, and a negative one is fatal, though just in distributed runs because of the return
    // above.
    int L = levels;
    if (index > 0) {
        L = entryLevels(mo, index);
        if (mo->diag)
            *mo->diag << "re-distributing stack " << entryName(mo, index) << " for mpi-rank " << mo->rank
                      << "[end-entry]";
    } else if (L < 0) {
        fatalError(mo->diag,
                   "FATAL: no level-count given as (optional) parameter to MPIScatterStack. Please report to the "
                   "author.",
                   ErrorCode::MissingLevelCount);
    }
    moveStack(mo, Direction::Scatter, entryStack(mo, index, stack), L, BoundText::Plain);
}

// Has no level parameter, so the index must name the right table entry even when a stack is
// passed.
void MPIGatherStack(modelobject* mo, int index, double*** stack) {
    if (!distributes(mo)) return;
    synchronisingMessage(mo, index);
    moveStack(mo, Direction::Gather, entryStack(mo, index, stack), entryLevels(mo, index),
              BoundText::Parenthesised);
}

// Works like MPIGatherGridCopy for stacks: instance 0 receives a new stack to free with
// free3DMatrix, and its own stack stays as it is.
double*** MPIGatherStackCopy(modelobject* mo, int index, double*** stack) {
    if (!distributes(mo)) return nullptr;
    synchronisingMessage(mo, index);
    stack = entryStack(mo, index, stack);
    const int L = entryLevels(mo, index);
    if (mo->rank != 0) {
        moveStack(mo, Direction::Gather, stack, L, BoundText::Parenthesised);
        return nullptr;
    }
    const int nrows = mo->geometry.nrows;
    const int ncols = mo->geometry.ncols;
    const double nodata = mo->geometry.nodata;
    double*** copy = mo->alloc3DMatrix(1, nrows, 1, ncols, L, nrows);
    for (int r = 1; r <= nrows; ++r) {
        const double* owners = mo->mpiRegions[r];
        double** own = stack[r];
        for (int c = 1; c <= ncols; ++c) {
            double* out = copy[r][c];
            const bool mine = owners && own && owners[c] == 0.0;
            // Copies levels 0 to L, the same L + 1 values per cell that the following gather
            // transfers.
            for (int k = 0; k <= L; ++k) out[k] = mine ? own[c][k] : nodata;
        }
    }
    try {
        moveStack(mo, Direction::Gather, copy, L, BoundText::Parenthesised);
    } catch (...) {
        mo->free3DMatrix(copy, 1, nrows);
        throw;
    }
    return copy;
}

// A negative index means no exchange. There is no test for a distributed run, since empty halo
// lists have the same effect.
void MPIExchangeGridHalo(modelobject* mo, int index, double** grid) {
    if (index < 0) return;
    const std::size_t nRecv = listSize(mo->haloReceiveList);
    const std::size_t nSend = listSize(mo->haloSendList);
    if (nRecv + nSend == 0) return;
    grid = entryGrid(mo, index, grid);
    // Non-blocking calls let two partners send to each other at once without blocking. The vector
    // has its final size from the start, as MPI holds the addresses of the requests until the wait
    // is over.
    std::vector<MPI_Request> requests(nRecv + nSend);
    std::size_t i = 0;
    if (nRecv > 0)
        for (const HaloRun& run : *mo->haloReceiveList)
            MPI_Irecv(&grid[run.row][run.firstCol], run.count, MPI_DOUBLE, run.partner, run.row,
                      MPI_COMM_WORLD, &requests[i++]);
    if (nSend > 0)
        for (const HaloRun& run : *mo->haloSendList)
            MPI_Isend(&grid[run.row][run.firstCol], run.count, MPI_DOUBLE, run.partner, run.row,
                      MPI_COMM_WORLD, &requests[i++]);
    MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
}

// The tag is 0 for all runs, so the order of the lists alone pairs the messages: the runs sent to
// a partner must stand in the same order as that partner's receive runs.
void MPIExchangeStackHalo(modelobject* mo, int index, double*** stack) {
    if (index < 0) return;
    const std::size_t nRecv = listSize(mo->haloReceiveList);
    const std::size_t nSend = listSize(mo->haloSendList);
    if (nRecv + nSend == 0) return;
    stack = entryStack(mo, index, stack);
    // Counts are in doubles: with 3 levels, a halo run of 10 cells is 10 * 4 = 40.
    const int width = entryLevels(mo, index) + 1;
    std::vector<MPI_Request> requests(nRecv + nSend);
    std::size_t i = 0;
    if (nSend > 0)
        for (const HaloRun& run : *mo->haloSendList)
            MPI_Isend(&stack[run.row][run.firstCol][0], run.count * width, MPI_DOUBLE, run.partner, 0,
                      MPI_COMM_WORLD, &requests[i++]);
    if (nRecv > 0)
        for (const HaloRun& run : *mo->haloReceiveList)
            MPI_Irecv(&stack[run.row][run.firstCol][0], run.count * width, MPI_DOUBLE, run.partner, 0,
                      MPI_COMM_WORLD, &requests[i++]);
    MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
}

// First step of the split exchange, followed by MPIPostHaloSend and MPIWaitHalo. Until the wait is
// done, the halo cells must not be read or written.
void MPIPostHaloRecv(modelobject* mo, int index, double** grid) {
    if (index < 0) return;
    // Reset before the check for an empty list, so an instance that just sends also starts at 0.
    // Requests still pending from an earlier exchange would be lost, so that one has to be waited
    // for first.
    mo->haloRequestCount = 0;
    const std::size_t nRecv = listSize(mo->haloReceiveList);
    if (nRecv == 0) return;
    if (nRecv > static_cast<std::size_t>(HALO_REQUESTS)) tooManyHaloRequests(mo, nRecv);
    grid = entryGrid(mo, index, grid);
    for (const HaloRun& run : *mo->haloReceiveList)
        MPI_Irecv(&grid[run.row][run.firstCol], run.count, MPI_DOUBLE, run.partner, run.row,
                  MPI_COMM_WORLD, &mo->haloRequests[mo->haloRequestCount++]);
}

// Adds its requests behind those of the receives, so it has to come after MPIPostHaloRecv. The
// cells being sent must not change before MPIWaitHalo returns.
void MPIPostHaloSend(modelobject* mo, int index, double** grid) {
    if (index < 0) return;
    const std::size_t nSend = listSize(mo->haloSendList);
    if (nSend == 0) return;
    // Receives and sends share one array: 6 pending receives and 5 sends need 11 places. The check
    // comes before the first send is posted.
    const std::size_t wanted = static_cast<std::size_t>(mo->haloRequestCount) + nSend;
    if (wanted > static_cast<std::size_t>(HALO_REQUESTS)) tooManyHaloRequests(mo, wanted);
    grid = entryGrid(mo, index, grid);
    for (const HaloRun& run : *mo->haloSendList)
        MPI_Isend(&grid[run.row][run.firstCol], run.count, MPI_DOUBLE, run.partner, run.row,
                  MPI_COMM_WORLD, &mo->haloRequests[mo->haloRequestCount++]);
}

// A negative flag skips the wait, as a negative index skips the posts, so the three calls of one
// exchange must agree on the sign.
void MPIWaitHalo(modelobject* mo, int flag) {
    if (flag < 0) return;
    if (mo->haloRequestCount > 0) MPI_Waitall(mo->haloRequestCount, mo->haloRequests, mo->haloStatuses);
    mo->haloRequestCount = 0;
}

// Called by MPI during the reduction. len counts whole records, not doubles, because the datatype
// covers one record. code and areaFraction are not combined and stay as they are in inout.
void sumZoneRecords(void* in, void* inout, int* len, MPI_Datatype* /*type*/) {
    const ZoneRecord* a = static_cast<const ZoneRecord*>(in);
    ZoneRecord* b = static_cast<ZoneRecord*>(inout);
    for (int i = 0; i < *len; ++i) {
        b[i].weightSum += a[i].weightSum;
        b[i].count += a[i].count;
        b[i].weighted += a[i].weighted;
    }
}

// Treats a ZoneRecord as five doubles in a row, so the struct must keep exactly that layout. The
// caller frees the type.
MPI_Datatype newZoneRecordType() {
    MPI_Datatype type;
    MPI_Type_contiguous(5, MPI_DOUBLE, &type);
    MPI_Type_commit(&type);
    return type;
}

// Covers the n + 1 records 0 to n and must be called by all instances with the same n. The sums
// arrive on instance 0; the records of the others do not change.
void MPIReduceRecords(ZoneRecord* records, int n, bool reduceField5) {
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Datatype type = newZoneRecordType();
    MPI_Op op;
    // The 1 declares the operation commutative, which lets MPI combine the instances in an order
    // of its choice.
    MPI_Op_create(&sumZoneRecords, 1, &op);
    // The reduction may combine the other instances' records first, so fields
    // 3 and 4 of the result could come from any instance: instance 0 keeps
    // its own, as it keeps its field 5 unless that is reduced.
    std::vector<ZoneRecord> kept(records, records + n + 1);
    // With MPI_IN_PLACE instance 0 contributes from the same array that receives the result, which
    // is why its values were copied beforehand.
    if (rank == 0)
        MPI_Reduce(MPI_IN_PLACE, records, n + 1, type, op, 0, MPI_COMM_WORLD);
    else
        MPI_Reduce(records, nullptr, n + 1, type, op, 0, MPI_COMM_WORLD);
    if (rank == 0) {
        for (int i = 0; i <= n; ++i) {
            records[i].code = kept[i].code;
            records[i].areaFraction = kept[i].areaFraction;
            // weighted is summed in either case; without reduceField5 the sum is thrown away and
            // the value of instance 0 put back.
            if (!reduceField5) records[i].weighted = kept[i].weighted;
        }
    }
    MPI_Op_free(&op);
    MPI_Type_free(&type);
}

// Hands the sums of instance 0 to all instances. code and areaFraction of the receivers keep their
// local values.
void MPIBroadcastRecords(ZoneRecord* records, int n) {
    const int blockLengths[5] = {1, 1, 1, 1, 1};
    const MPI_Aint offsets[5] = {0, 8, 16, 24, 32};
    const MPI_Datatype types[5] = {MPI_DOUBLE, MPI_DOUBLE, MPI_DOUBLE, MPI_DOUBLE, MPI_DOUBLE};
    MPI_Datatype type;
    MPI_Type_create_struct(5, blockLengths, offsets, types, &type);
    MPI_Type_commit(&type);
    // The broadcast overwrites whole records, so it goes through this table, from which just the
    // three sums are copied back.
    std::vector<ZoneRecord> table(n + 1);
    for (int i = 0; i <= n; ++i) {
        table[i].weightSum = records[i].weightSum;
        table[i].count = records[i].count;
        table[i].weighted = records[i].weighted;
    }
    MPI_Bcast(table.data(), n + 1, type, 0, MPI_COMM_WORLD);
    for (int i = 0; i <= n; ++i) {
        records[i].weightSum = table[i].weightSum;
        records[i].count = table[i].count;
        records[i].weighted = table[i].weighted;
    }
    MPI_Type_free(&type);
}

namespace {

// The lake exchange gathers and scatters several grids every routing
// sub-step: the buffers are kept between calls (an instance's MPI calls
// come from one thread) and only grow.
std::vector<std::vector<double>>& keptCellBuffers(int size) {
    static std::vector<std::vector<double>> buffers;
    if (static_cast<int>(buffers.size()) < size) buffers.resize(size);
    return buffers;
}

// Gives instance 0 one running position per owner, set to zero on each call.
std::vector<long long>& keptCellCounts(int size) {
    static std::vector<long long> used;
    used.assign(size, 0);
    return used;
}

}  // namespace

// Each buffer holds exactly the announced count, so a mask that no longer
// matches the counts cannot write past it; both sides exchange the announced
// counts in full before a mismatch is reported, so no partner is left
// waiting.
void MPIGatherCellValues(modelobject* mo, int valueIndex, int maskIndex, const int* counts,
                         double** target) {
    // The run lists are not needed here, since mask and regions identify the cells. The announced
    // counts set the message lengths, so sender and receiver must hold the same ones.
    if (mo->size <= 1 || mo->mpiRegions == nullptr) return;
    double** values = mo->gridTable[valueIndex].data;
    double** mask = mo->gridTable[maskIndex].data;
    const int size = mo->size;
    std::vector<std::vector<double>>& buffers = keptCellBuffers(size);
    if (mo->rank != 0) {
        const int me = mo->rank;
        std::vector<double>& buffer = buffers[me];
        buffer.assign(counts[me] > 0 ? counts[me] : 0, 0.0);
        long long found = 0;
        walkMaskedCells(mo, mo->geometry.rowFrom, mo->geometry.rowTo, mask, [&](int r, int c, double owner) {
            // The walk also meets cells of other owners in the shared rows; these are passed over
            // without being counted.
            if (owner != me) return;
            // Cells beyond the announced count are not stored but still counted, so the error can
            // tell how many were found.
            if (found < static_cast<long long>(buffer.size())) buffer[found] = values[r][c];
            ++found;
        });
        MPI_Send(buffer.data(), static_cast<int>(buffer.size()), MPI_DOUBLE, 0, me, MPI_COMM_WORLD);
        if (found != counts[me]) cellCountMismatch(mo, me, found, counts[me]);
        return;
    }
    for (int p = 1; p < size; ++p) {
        buffers[p].assign(counts[p] > 0 ? counts[p] : 0, 0.0);
        MPI_Recv(buffers[p].data(), static_cast<int>(buffers[p].size()), MPI_DOUBLE, p, p, MPI_COMM_WORLD,
                 MPI_STATUS_IGNORE);
    }
    std::vector<long long>& used = keptCellCounts(size);
    // Without a target the values go into the grid of instance 0 itself, whose own cells are
    // already in place. With a target those are copied as well, and cells outside the mask are
    // left alone.
    double** out = target ? target : values;
    walkMaskedCells(mo, 1, mo->geometry.nrows, mask, [&](int r, int c, double ownerValue) {
        const int owner = static_cast<int>(ownerValue);
        // Nodata, fractions and numbers outside the instances fail this test. The third selected
        // cell of owner 2 takes buffers[2][2], as used[2] is 2 by then.
        if (owner > 0 && owner < size && ownerValue == owner) {
            if (used[owner] < static_cast<long long>(buffers[owner].size()))
                out[r][c] = buffers[owner][used[owner]];
            ++used[owner];
        } else if (ownerValue == 0.0 && target) {
            target[r][c] = values[r][c];
        }
    });
    for (int p = 1; p < size; ++p)
        if (used[p] != counts[p]) cellCountMismatch(mo, p, used[p], counts[p]);
}

// The reverse of MPIGatherCellValues: instance 0 packs its values by owner in walk order, and each
// owner unpacks them in the same order.
void MPIScatterCellValues(modelobject* mo, int targetIndex, int maskIndex, const int* counts) {
    if (mo->size <= 1 || mo->mpiRegions == nullptr) return;
    double** values = mo->gridTable[targetIndex].data;
    double** mask = mo->gridTable[maskIndex].data;
    const int size = mo->size;
    std::vector<std::vector<double>>& buffers = keptCellBuffers(size);
    if (mo->rank == 0) {
        for (int p = 1; p < size; ++p) buffers[p].assign(counts[p] > 0 ? counts[p] : 0, 0.0);
        std::vector<long long>& used = keptCellCounts(size);
        walkMaskedCells(mo, 1, mo->geometry.nrows, mask, [&](int r, int c, double ownerValue) {
            const int owner = static_cast<int>(ownerValue);
            if (owner <= 0 || owner >= size || ownerValue != owner) return;
            if (used[owner] < static_cast<long long>(buffers[owner].size()))
                buffers[owner][used[owner]] = values[r][c];
            ++used[owner];
        });
        for (int p = 1; p < size; ++p)
            MPI_Send(buffers[p].data(), static_cast<int>(buffers[p].size()), MPI_DOUBLE, p, p,
                     MPI_COMM_WORLD);
        for (int p = 1; p < size; ++p)
            if (used[p] != counts[p]) cellCountMismatch(mo, p, used[p], counts[p]);
        return;
    }
    const int me = mo->rank;
    std::vector<double>& buffer = buffers[me];
    buffer.assign(counts[me] > 0 ? counts[me] : 0, 0.0);
    MPI_Recv(buffer.data(), static_cast<int>(buffer.size()), MPI_DOUBLE, 0, me, MPI_COMM_WORLD,
             MPI_STATUS_IGNORE);
    long long found = 0;
    walkMaskedCells(mo, mo->geometry.rowFrom, mo->geometry.rowTo, mask, [&](int r, int c, double owner) {
        if (owner != me) return;
        // Selected cells beyond the announced count keep their old value.
        if (found < static_cast<long long>(buffer.size())) values[r][c] = buffer[found];
        ++found;
    });
    if (found != counts[me]) cellCountMismatch(mo, me, found, counts[me]);
}

// Flags the rows in which another instance owns cells, indexed by row number. With 6 rows, own
// rows 3 and 4 on rank 1, row 3 holding 1 and nodata, and row 4 holding 1 and 2, entries 0 to 6
// are 1, 1, 1, 0, 1, 1, 1. Rows outside the own range stay flagged as shared. An empty result
// means that there are no regions to judge by.
std::vector<unsigned char> rowsSharedWithOthers(double** regions, const GridGeometry& g, int rank) {
    if (!regions || g.nrows < 1) return {};
    std::vector<unsigned char> shared(static_cast<size_t>(g.nrows) + 1, 1);
    const double own = static_cast<double>(rank);
    for (int r = std::max(1, g.rowFrom); r <= std::min(g.nrows, g.rowTo); ++r) {
        const double* row = regions[r];
        bool foreign = false;
        for (int c = 1; c <= g.ncols && !foreign; ++c) foreign = row[c] != g.nodata && row[c] != own;
        shared[static_cast<size_t>(r)] = foreign ? 1 : 0;
    }
    return shared;
}

// Falls back on the registered grid when the pointer in the model object is not set yet. If that
// is missing too, the result is empty, as it is for a single instance.
std::vector<unsigned char> rowsSharedWithOthers(modelobject& mo) {
    if (mo.size <= 1 || !mo.gridTable) return {};
    double** regions = mo.mpiRegions;
    if (!regions) {
        const int i = mo.findGrid("MPIRegions", false);
        if (i > 0) regions = mo.gridTable[i].data;
    }
    return rowsSharedWithOthers(regions, mo.geometry, mo.rank);
}

// Makes all instances raise the same failure, the one with the smallest place. Instances without a
// failure must call it as well, passing noFailurePlace, because the reductions wait for everyone;
// that value has to be greater than any real place.
void raiseFirstFailureOfAll(DiagStream* diag, long long place, int code, const std::string& message) {
    // Without a running MPI the size stays 1, and the local failure is raised without
    // communication.
    int mpiUp = 0;
    MPI_Initialized(&mpiUp);
    int size = 1, rank = 0;
    if (mpiUp) {
        MPI_Comm_size(MPI_COMM_WORLD, &size);
        MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    }
    int head[2] = {code, static_cast<int>(message.size())};
    std::string text = message;
    if (size > 1) {
        long long first = noFailurePlace;
        MPI_Allreduce(&place, &first, 1, MPI_LONG_LONG, MPI_MIN, MPI_COMM_WORLD);
        if (first == noFailurePlace) return;
        // A cell belongs to one instance; the lowest rank is taken all the same.
        const int holding = place == first ? rank : size;
        // With places 40, 17 and 17 on ranks 0 to 2, first is 17, the ranks offer 3, 1 and 2, and
        // rank 1 becomes the holder.
        int holder = size;
        MPI_Allreduce(&holding, &holder, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
        // Code and length go first, because the receivers must size their text before the
        // characters arrive.
        MPI_Bcast(head, 2, MPI_INT, holder, MPI_COMM_WORLD);
        text.resize(static_cast<std::size_t>(head[1]));
        if (head[1] > 0) MPI_Bcast(&text[0], head[1], MPI_CHAR, holder, MPI_COMM_WORLD);
    } else if (place == noFailurePlace) {
        return;
    }
    // A failure without a text is thrown as the bare integer code, so callers must be ready to
    // catch an int too.
    if (text.empty()) throw head[0];
    fatalError(diag, text, head[0]);
}
