// The re-infiltration records' life over a step; see the header.
#include "soil/Reinfiltration.h"

#include <cstddef>

MPI_Datatype newReinfiltrationRecordType() {
    int lengths[8] = {10, 1, 1, 1, 1, 1, 1, 1};
    MPI_Aint offsets[8] = {offsetof(ReinfiltrationRecord, channelFlow),
                           offsetof(ReinfiltrationRecord, discharge),
                           offsetof(ReinfiltrationRecord, flowVelocity),
                           offsetof(ReinfiltrationRecord, channelArea),
                           offsetof(ReinfiltrationRecord, reinfiltration),
                           offsetof(ReinfiltrationRecord, reinfiltrationMean),
                           offsetof(ReinfiltrationRecord, routingDescription),
                           offsetof(ReinfiltrationRecord, channelNumber)};
    MPI_Datatype types[8] = {MPI_DOUBLE, MPI_DOUBLE, MPI_DOUBLE, MPI_DOUBLE, MPI_DOUBLE, MPI_DOUBLE, MPI_INT32_T,
                             MPI_INT32_T};
    MPI_Datatype packed, record;
    MPI_Type_create_struct(8, lengths, offsets, types, &packed);
    // The extent is set to the C++ size so that element i of a message starts where records[i]
    // does, including any trailing padding.
    MPI_Type_create_resized(packed, 0, sizeof(ReinfiltrationRecord), &record);
    // The resized type does not depend on the handle it was built from, so only the committed one
    // is left for the caller to free.
    MPI_Type_free(&packed);
    MPI_Type_commit(&record);
    return record;
}

void sumReinfiltrationRecords(void* in, void* inout, int* count, MPI_Datatype*) {
    const ReinfiltrationRecord* a = static_cast<const ReinfiltrationRecord*>(in);
    ReinfiltrationRecord* b = static_cast<ReinfiltrationRecord*>(inout);
    for (int i = 0; i < *count; ++i) b[i].reinfiltration += a[i].reinfiltration;
}

void broadcastReinfiltration(ReinfiltrationRecord* records, int subbasins) {
    // Skipping the collective call works only if records is null on every instance; otherwise the
    // others would wait here.
    if (!records) return;
    MPI_Datatype type = newReinfiltrationRecordType();
    MPI_Bcast(records, subbasins + 1, type, 0, MPI_COMM_WORLD);
    MPI_Type_free(&type);
}

void applyReinfiltration(ReinfiltrationRecord* records, int subbasins, int subStepCount) {
    if (!records) return;
    for (int i = 0; i <= subbasins; ++i) {
        // With 4 sub-steps that each booked 2.0, four additions of 0.5 give a mean of 2.0. Zeroing
        // the booking afterwards keeps it from counting again in the next sub-step.
        records[i].reinfiltrationMean += records[i].reinfiltration / subStepCount;
        records[i].reinfiltration = 0.0;
    }
}

void reduceReinfiltration(ReinfiltrationRecord* records, int subbasins) {
    if (!records) return;
    for (int i = 0; i <= subbasins; ++i) {
        // The mean moves into the field that the reduction sums, and its accumulator restarts at
        // zero for the next step.
        records[i].reinfiltration = records[i].reinfiltrationMean;
        records[i].reinfiltrationMean = 0.0;
    }
    MPI_Datatype type = newReinfiltrationRecordType();
    MPI_Op op;
    MPI_Op_create(sumReinfiltrationRecords, 1, &op);
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Barrier(MPI_COMM_WORLD);
    // Instance 0 contributes its own records in place and receives the sums there; the other
    // instances' records stay as they were.
    MPI_Reduce(rank == 0 ? MPI_IN_PLACE : records, records, subbasins + 1, type, op, 0, MPI_COMM_WORLD);
    MPI_Barrier(MPI_COMM_WORLD);
    MPI_Op_free(&op);
    MPI_Type_free(&type);
}

double reinfiltrationBooking(double rate, double cellsize, double waterStepSeconds, double subStepSeconds) {
    // A rate of 1e-6 m/s on a 100 m cell is 0.01 m^3/s; a 900 s water step in a 3600 s sub-step
    // books 0.0025.
    return rate * cellsize * cellsize * (waterStepSeconds / subStepSeconds);
}

int reinfiltrationRecordOf(double linkCode, const int* zoneIndex, int maxZoneCode) {
    const int code = static_cast<int>(linkCode);
    if (code <= 0 || code > maxZoneCode || !zoneIndex) return -1;
    const int position = zoneIndex[code];
    // Position 0 counts as unmapped, so a valid result is at least 1.
    return position > 0 ? position : -1;
}
