// The routing's side of the irrigation and re-infiltration exchanges against
// hand values: the demand formed from irrigation's sums, river water passed
// down a chain of subbasins, and the records of a channel subbasin.
#include <gtest/gtest.h>

#include <vector>

#include "routing/IrrigationExchange.h"

TEST(IrrigationExchange, DemandFromTheSumsLessTheReservoirs) {
    std::vector<ZoneRecord> records(3);
    records[1].count = 48.0;
    records[1].weighted = 2.0;
    records[2].count = 5.0;  // no area: no demand
    std::vector<double> river0{9, 9, 9}, river1{9, 9, 9};
    double* maxIrrigation[2] = {river0.data(), river1.data()};
    const double take[3] = {0, 10, 5};
    prepareIrrigationDemand(records.data(), 2, maxIrrigation, 1, take);
    EXPECT_DOUBLE_EQ(records[1].count, 14.0);
    EXPECT_DOUBLE_EQ(records[2].count, 0.0);
    EXPECT_EQ(river0[1], 0.0);
    EXPECT_EQ(river1[2], 0.0);
    EXPECT_EQ(river0[0], 9.0);
}

// 1 -> 2 -> 4 and 3 -> 2; subbasins 1, 2 and 4 are routed ("TG"), 3 is not
// and its river lost 2 mm over its area in the routing step: in a model step
// of K routing steps, 2 K mm. The routed subbasins' demands are the model
// step's whatever K.
TEST(IrrigationExchange, RiverWaterPassedDownTheNetwork) {
    std::vector<ZoneRecord> records(5);
    const double f[5] = {0, 0.2, 0.4, 0.3, 0.1};
    for (int i = 1; i <= 4; ++i) records[i].areaFraction = f[i];
    records[1].count = 14.0;
    records[2].count = 3.0;
    records[4].count = 50.0;
    int order[9] = {0, 1, 3, 2, 0};
    int downstream[5] = {0, 2, 4, 2, 0};
    int description[5] = {0, 1, 2, 0, 3};
    RoutingTargetTable targets{order, downstream, description};
    const double routed0[5] = {0, 1.0, 1.0, -2.0, 1.0};
    const double areaShare[5] = {1, 0.2, 0.4, 0.3, 0.1};
    const bool routedIsTarget[5] = {false, true, true, false, true};
    for (int K : {1, 3}) {
        double maxIrrigation0[5] = {0, 0, 0, 0, 0};
        passRiverWaterDownstream(targets, 4, records.data(), routed0, areaShare, routedIsTarget, K, maxIrrigation0);
        EXPECT_DOUBLE_EQ(maxIrrigation0[1], 0.0) << K;
        EXPECT_DOUBLE_EQ(maxIrrigation0[3], 0.0) << K;
        EXPECT_NEAR(maxIrrigation0[2], 14 * 0.2 / 0.4 + 2 * K * 0.3 / 0.4, 1e-12) << K;
        EXPECT_NEAR(maxIrrigation0[4], 14 * 0.2 / 0.1 + 2 * K * 0.3 / 0.1 + 3 * 0.4 / 0.1, 1e-12) << K;
    }
}

TEST(IrrigationExchange, ReinfiltrationRecordOfAChannel) {
    ReinfiltrationRecord record;
    record.reinfiltration = 7.0;
    record.reinfiltrationMean = 8.0;
    const double routed[2] = {2.0, 0.5};  // mm per routing step, concentration
    fillReinfiltrationRecord(record, routed, 1, 10.0, 60.0, 1.2, 3, 7);
    EXPECT_DOUBLE_EQ(record.channelFlow[0], 2.0);
    EXPECT_DOUBLE_EQ(record.channelFlow[1], 0.5);
    EXPECT_NEAR(record.discharge, 2.0 * 10.0 * 1e3 / 3600.0, 1e-6);  // 2 mm over 10 km² in an hour
    EXPECT_DOUBLE_EQ(record.flowVelocity, 1.2);
    EXPECT_DOUBLE_EQ(record.channelArea, 10.0);
    EXPECT_EQ(record.reinfiltration, 0.0);
    EXPECT_EQ(record.reinfiltrationMean, 0.0);
    EXPECT_EQ(record.routingDescription, 3);
    EXPECT_EQ(record.channelNumber, 7);
    EXPECT_EQ(routingDescriptionFlag(record), 3);

    // Four routing sub-steps: the water is their sum, the concentration not.
    record.reinfiltration = 1.0;
    const double last[2] = {1.5, 0.25};
    refreshReinfiltrationRecord(record, last, 1, 60.0, 0.9, 4);
    EXPECT_DOUBLE_EQ(record.channelFlow[0], 6.0);
    EXPECT_DOUBLE_EQ(record.channelFlow[1], 0.25);
    EXPECT_NEAR(record.discharge, 1.5 * 10.0 * 1e3 / 3600.0, 1e-6);
    EXPECT_DOUBLE_EQ(record.flowVelocity, 0.9);
    EXPECT_EQ(record.reinfiltration, 0.0);
    EXPECT_EQ(record.channelNumber, 7);
}
