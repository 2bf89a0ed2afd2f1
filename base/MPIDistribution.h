// Distribution of grids and record tables over the MPI instances.
// (Declarations only; the implementation comes with the grid distribution.)
#pragma once

#include <mpi.h>

#include "base/types.h"

class modelobject;

// MPI user reduction over ZoneRecord tables: adds fields 1, 2 and 5.
void sumZoneRecords(void* in, void* inout, int* count, MPI_Datatype* type);

// Sums fields 1 and 2 (and 5 when reduceField5) of records 0..n of every
// instance onto instance 0.
void MPIReduceRecords(ZoneRecord* records, int n, bool reduceField5);

// On instance 0 a new whole grid (rows 1..nrows) with every instance's
// cells; null on the other instances.
double** MPIGatherGridCopy(modelobject* object, int tableIndex, double** grid);
