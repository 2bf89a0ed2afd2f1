// Moving grid, stack and record values between the MPI instances along the
// run lists (`mpiHelper`) and halo lists of the domain decomposition. Every
// operation is collective in effect: all instances call it at the same point
// with the same grid, table index and counts. Messages are doubles on the
// world communicator.
#pragma once

#include <mpi.h>

#include <climits>
#include <string>
#include <vector>

#include "base/types.h"

class modelobject;
class DiagStream;

// Level count argument of MPIScatterStack meaning "none given": a stack of
// level count 0 (one level) is a valid stack, so 0 cannot serve as marker.
constexpr int NO_LEVEL_COUNT = -1;

// Grids and stacks. A null grid (stack) stands for the grid (stack) of the
// grid-table entry at index. They return at once (null where they return a
// grid) with one instance or without mpiRegions/mpiHelper.
void MPIScatterGrid(modelobject* mo, int index, double** grid);
void MPIGatherGrid(modelobject* mo, int index, double** grid);
// Instance 0: a new whole grid (rows 1..nrows) with every instance's cells,
// nodata where no instance holds data; the caller frees it with freeMatrix
// (rows 1..nrows). Null on the other instances.
double** MPIGatherGridCopy(modelobject* mo, int index, double** grid);
// The same into buffer, a whole grid (rows 1..nrows, columns 1..ncols) that
// the caller keeps between calls; instance 0 gets buffer back, the others
// null (they may pass null).
double** MPIGatherGridInto(modelobject* mo, int index, double** grid, double** buffer);
// With index > 0 the entry's level count is used; otherwise levels.
void MPIScatterStack(modelobject* mo, int index, double*** stack, int levels = NO_LEVEL_COUNT);
void MPIGatherStack(modelobject* mo, int index, double*** stack);
// Instance 0: a new stack (rows 1..nrows, levels 0..L); free3DMatrix frees it.
double*** MPIGatherStackCopy(modelobject* mo, int index, double*** stack);

// Halo exchange along haloReceiveList/haloSendList. A negative index (flag)
// does nothing.
void MPIExchangeGridHalo(modelobject* mo, int index, double** grid);
void MPIExchangeStackHalo(modelobject* mo, int index, double*** stack);
// The grid exchange in three steps, so that computation can run between
// posting and waiting; the pending requests live in mo->haloRequests.
void MPIPostHaloRecv(modelobject* mo, int index, double** grid);
void MPIPostHaloSend(modelobject* mo, int index, double** grid);
void MPIWaitHalo(modelobject* mo, int flag);

// MPI user operation over ZoneRecord arrays: adds fields 1, 2 and 5 of in to
// inout, leaves fields 3 and 4. Register it as commutative.
void sumZoneRecords(void* in, void* inout, int* len, MPI_Datatype* type);
// A committed contiguous type of the five doubles of a ZoneRecord; the
// caller frees it with MPI_Type_free.
MPI_Datatype newZoneRecordType();

// Records 0..n: on instance 0 the sums over all instances of fields 1 and 2
// (and 5 with reduceField5); the other instances' records stay as they are.
void MPIReduceRecords(ZoneRecord* records, int n, bool reduceField5);
// Fields 1, 2 and 5 of records 0..n from instance 0 to every instance.
void MPIBroadcastRecords(ZoneRecord* records, int n);

// Masked cells: cells with data whose value in the mask grid is above the
// nodata value. counts[p] is the number of masked cells instance p owns.
// Values of the masked cells of every instance to instance 0, into target
// when given (instance 0's own cells copied there too), else into the value
// grid.
void MPIGatherCellValues(modelobject* mo, int valueIndex, int maskIndex, const int* counts,
                         double** target = nullptr);
// The masked cells' values of the target grid from instance 0 to their owners.
void MPIScatterCellValues(modelobject* mo, int targetIndex, int maskIndex, const int* counts);

// By row 0..g.nrows: 0 where the row lies within this instance's rows
// (g.rowFrom..g.rowTo) and no cell of it belongs to another instance, 1
// elsewhere. Only the rows flagged 1 can hold cells of this instance and of
// another one. regions: the instance of each cell (g.nodata: none), held at
// least for rows g.rowFrom..g.rowTo. Empty without regions.
std::vector<unsigned char> rowsSharedWithOthers(double** regions, const GridGeometry& g, int rank);
// The same for mo's rows, from its regions grid ("MPIRegions" of its grid
// table when mo holds none itself). Empty with one instance.
std::vector<unsigned char> rowsSharedWithOthers(modelobject& mo);

// A failure that one or several instances met at some place of the grid:
// every instance calls it at the same point, `place` ordering the places
// (row * (ncols + 1) + column for a cell; noFailurePlace where this
// instance met none). The instance of the smallest place hands its message
// (empty: the code alone) and code to all, instance 0 shows the message on
// its console and in its diagnostics file, and every instance throws the
// code; so the reason of a failure on any instance reaches the user, the
// same on any number of instances. Returns when no instance failed.
constexpr long long noFailurePlace = LLONG_MAX;
void raiseFirstFailureOfAll(DiagStream* diag, long long place, int code, const std::string& message);
