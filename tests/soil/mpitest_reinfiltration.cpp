// The re-infiltration records on 1, 2 and 3 instances: the byte layout of
// the message, the routing's values reaching every instance, value 13
// averaged over the sub-steps and summed over the instances on instance 0,
// and the booking and code rules of the river cells.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstddef>
#include <vector>

#include "soil/Reinfiltration.h"

TEST(Reinfiltration, RecordLayoutIsTheMessageLayout) {
    EXPECT_EQ(sizeof(ReinfiltrationRecord), 128u);
    EXPECT_EQ(offsetof(ReinfiltrationRecord, channelFlow), 0u);
    EXPECT_EQ(offsetof(ReinfiltrationRecord, discharge), 80u);
    EXPECT_EQ(offsetof(ReinfiltrationRecord, flowVelocity), 88u);
    EXPECT_EQ(offsetof(ReinfiltrationRecord, channelArea), 96u);
    EXPECT_EQ(offsetof(ReinfiltrationRecord, reinfiltration), 104u);
    EXPECT_EQ(offsetof(ReinfiltrationRecord, reinfiltrationMean), 112u);
    EXPECT_EQ(offsetof(ReinfiltrationRecord, routingDescription), 120u);
    EXPECT_EQ(offsetof(ReinfiltrationRecord, channelNumber), 124u);
    MPI_Datatype type = newReinfiltrationRecordType();
    MPI_Aint lower = 0, extent = 0;
    MPI_Type_get_extent(type, &lower, &extent);
    int size = 0;
    MPI_Type_size(type, &size);
    MPI_Type_free(&type);
    EXPECT_EQ(extent, 128);
    EXPECT_EQ(size, 15 * 8 + 2 * 4);
}

// Instance 0 plays the routing; instance p's river cells take p + 1 m^3/s
// in the first sub-step and 2 (p + 1) in the second of two.
TEST(Reinfiltration, ValuesThroughBroadcastSubStepsAndReduce) {
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    const int subbasins = 3;
    std::vector<ReinfiltrationRecord> records(subbasins + 1);
    if (rank == 0)
        for (int i = 0; i <= subbasins; ++i) {
            records[i].channelFlow[0] = 1.5 * i;
            records[i].discharge = 10.0 + i;
            records[i].channelArea = 100.0 * i;
            records[i].routingDescription = i;
            records[i].channelNumber = 7 * i;
        }
    broadcastReinfiltration(records.data(), subbasins);
    for (int i = 0; i <= subbasins; ++i) {
        EXPECT_EQ(records[i].discharge, 10.0 + i);
        EXPECT_EQ(records[i].channelNumber, 7 * i);
        EXPECT_EQ(records[i].reinfiltration, 0.0);
    }
    for (int j = 1; j <= 2; ++j) {
        records[2].reinfiltration += j * (rank + 1.0);
        applyReinfiltration(records.data(), subbasins, 2);
        EXPECT_EQ(records[2].reinfiltration, 0.0);
    }
    EXPECT_DOUBLE_EQ(records[2].reinfiltrationMean, 1.5 * (rank + 1));
    reduceReinfiltration(records.data(), subbasins);
    if (rank == 0) {
        EXPECT_DOUBLE_EQ(records[2].reinfiltration, 1.5 * size * (size + 1) / 2.0) << "summed over the instances";
        EXPECT_EQ(records[2].discharge, 12.0) << "only value 13 is combined";
        EXPECT_EQ(records[1].reinfiltration, 0.0);
    } else {
        EXPECT_DOUBLE_EQ(records[2].reinfiltration, 1.5 * (rank + 1)) << "kept until the next broadcast";
    }
    EXPECT_EQ(records[2].reinfiltrationMean, 0.0);
}

TEST(Reinfiltration, BookingAndLinkCodes) {
    // Three water steps of 600 s in an 1800 s sub-step at a constant rate
    // book the rate once, not three times.
    double booked = 0.0;
    for (int w = 0; w < 3; ++w) booked += reinfiltrationBooking(2e-6, 100.0, 600.0, 1800.0);
    EXPECT_NEAR(booked, 2e-6 * 1e4, 1e-15);

    // Subbasin codes 10, 20, 30 at positions 1..3: codes are not positions.
    std::vector<int> zoneIndex(31, 0);
    zoneIndex[10] = 1, zoneIndex[20] = 2, zoneIndex[30] = 3;
    struct Case {
        double code;
        int position;
    } cases[] = {{20.0, 2}, {30.7, 3}, {10.0, 1}, {0.5, -1}, {-3.0, -1}, {31.0, -1}, {15.0, -1}};
    for (const Case& k : cases) EXPECT_EQ(reinfiltrationRecordOf(k.code, zoneIndex.data(), 30), k.position) << k.code;
}
