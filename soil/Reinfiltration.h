// The re-infiltration records between the channel routing (instance 0) and
// the river cells of every instance, over one model step:
//   broadcast (step start)  - every instance sees the routing's values;
//   book (per water step)   - a river cell adds its mean rate over the
//                             sub-step to value 13;
//   apply (sub-step end)    - value 14 += value 13 / sub-steps, value 13 := 0;
//   reduce (step end)       - value 13 := value 14, summed over the
//                             instances on instance 0 (value 13 only).
#pragma once

#include <mpi.h>

#include "soil/Unsatzon.h"

// The record as an MPI struct type (10 doubles, five doubles, two ints;
// extent 128 bytes). The caller frees it with MPI_Type_free.
MPI_Datatype newReinfiltrationRecordType();

// MPI user operation: inout[i] value 13 += in[i] value 13; nothing else.
void sumReinfiltrationRecords(void* in, void* inout, int* count, MPI_Datatype* type);

// Records 0..subbasins on every instance, from instance 0.
void broadcastReinfiltration(ReinfiltrationRecord* records, int subbasins);
// End of a sub-step.
void applyReinfiltration(ReinfiltrationRecord* records, int subbasins, int subStepCount);
// End of a step: instance 0's value 13 becomes the step's mean summed over
// the instances; the other values are instance 0's own.
void reduceReinfiltration(ReinfiltrationRecord* records, int subbasins);

// What one water step of a river cell adds to value 13 (m^3/s): its rate
// (m/s) times the cell area, weighted by the water step's share of the
// sub-step, so that the water steps of a sub-step add up to its mean rate.
double reinfiltrationBooking(double rate, double cellsize, double waterStepSeconds, double subStepSeconds);

// The record position of a river cell's link code: the truncated code must
// be above 0, at most the largest zone code and map to a zone position;
// otherwise -1.
int reinfiltrationRecordOf(double linkCode, const int* zoneIndex, int maxZoneCode);
