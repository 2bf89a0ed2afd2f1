// Runoff concentration on hand-worked cases: zone numbers from travel times,
// zone shares and their failures, the reduction of zone records, a whole
// queue over several steps (released runoff equals generated runoff for any
// instance and sub-step count) and the linear storages.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "soil/FlowTimeZones.h"

using namespace flowtime;

TEST(FlowTimeZones, ZoneOfTravelTime) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct {
        double seconds, stepMinutes;
        int zone;
        bool remapped;
    } cases[] = {
        {7200.0, 60.0, 2, false},  // exact multiple: no zone more
        {7201.0, 60.0, 3, false},
        {3600.0, 60.0, 1, false},
        {1.0, 60.0, 1, false},
        {7200.0, 1440.0, 1, false},
        {86400.0 * 3, 1440.0, 3, false},
        {0.0, 60.0, 1, true},  // zone 0 would never be released
        {-5.0, 60.0, 1, true},
        {-9999.0, 60.0, 1, true},
        {nan, 60.0, 1, true},
    };
    for (const auto& c : cases) {
        bool remapped = !c.remapped;
        EXPECT_EQ(flowTimeZoneOf(c.seconds, c.stepMinutes, -9999.0, remapped), c.zone) << c.seconds;
        EXPECT_EQ(remapped, c.remapped) << c.seconds;
    }
}

TEST(FlowTimeZones, SharesAndTheirFailures) {
    std::vector<FlowTimeZoneRecord> t(4);
    t[1].n = 1.0;
    t[2].n = 1.0;
    t[3].n = 2.0;
    t[0].n = 7.0;  // zone 0 holds no cells of the shares
    ASSERT_EQ(setZoneShares(t.data(), 3, t.data()), ZoneShareStatus::Ok);
    const double rel[] = {0.25, 0.25, 0.5};
    for (int m = 1; m <= 3; ++m) {
        EXPECT_DOUBLE_EQ(t[m].rel, rel[m - 1]);
        EXPECT_EQ(t[m].zonenwert, m);
    }

    std::vector<FlowTimeZoneRecord> empty(3);
    EXPECT_EQ(setZoneShares(empty.data(), 2, empty.data()), ZoneShareStatus::NoCells);
    EXPECT_EQ(setZoneShares(empty.data(), 0, empty.data()), ZoneShareStatus::NoCells);
    empty[2].n = 3.0;
    EXPECT_EQ(setZoneShares(empty.data(), 2, empty.data()), ZoneShareStatus::FirstZoneEmpty);
}

TEST(FlowTimeZones, ReductionSumsCountsAndKeepsZoneData) {
    FlowTimeZoneRecord in[2] = {{1.0, 5.0, 0.0, 0.0, 0.5}, {2.0, 7.0, 1.0, 0.3, 1.5}};
    FlowTimeZoneRecord io[2] = {{3.0, 9.0, 0.0, 0.0, 2.0}, {4.0, 8.0, 1.0, 0.3, 0.25}};
    sumFlowTimeRecords(in, io, 2);
    EXPECT_DOUBLE_EQ(io[0].n, 4.0);
    EXPECT_DOUBLE_EQ(io[0].RelCellSum, 2.5);
    EXPECT_DOUBLE_EQ(io[1].n, 6.0);
    EXPECT_DOUBLE_EQ(io[1].RelCellSum, 1.75);
    EXPECT_EQ(io[0].sx, 0.0);
    EXPECT_EQ(io[1].sx, 0.0);
    EXPECT_EQ(io[1].zonenwert, 1.0);
    EXPECT_EQ(io[1].rel, 0.3);
}

// One subbasin of four cells (relative area 1) in zones 1, 2, 3, 3; every
// cell generates 10 mm in the first step and nothing later. The cells are
// dealt round-robin to the instances; each instance builds its own table,
// the counts are reduced, one instance keeps the prefill, and at each step
// end zone 1 of all instances is summed before it is released.
TEST(FlowTimeZones, QueueReleasesWhatTheCellsGenerated) {
    const int zones[] = {1, 2, 3, 3};
    const int maxzeit = 3;
    const double expected[] = {2.5, 2.5, 5.0, 0.0, 0.0};
    struct {
        int instances, subSteps;
    } cases[] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {3, 4}};
    for (const auto& c : cases) {
        using Table = std::vector<FlowTimeZoneRecord>;
        std::vector<Table> tables(c.instances, Table(maxzeit + 1));
        for (int cell = 0; cell < 4; ++cell) {
            Table& t = tables[cell % c.instances];
            t[zones[cell]].n += 1.0;
            t[zones[cell]].RelCellSum += 1.0;
        }
        Table reduced = tables[0];
        for (int p = 1; p < c.instances; ++p) sumFlowTimeRecords(tables[p].data(), reduced.data(), reduced.size());
        for (int p = 0; p < c.instances; ++p) {
            for (int m = 0; m <= maxzeit; ++m) {
                tables[p][m].n = reduced[m].n;
                tables[p][m].RelCellSum = reduced[m].RelCellSum;
            }
            ASSERT_EQ(setZoneShares(tables[p].data(), maxzeit, tables[p].data()), ZoneShareStatus::Ok);
            prefillCumulative(tables[p].data(), maxzeit, c.subSteps, p == 0);
        }
        double total = 0.0;
        for (int step = 0; step < 5; ++step) {
            for (auto& t : tables) shiftFlowTimeZones(t.data(), maxzeit);
            for (int s = 0; s < c.subSteps; ++s) {
                // Runoff per sub-step, scaled by the sub-step count as the
                // gather does.
                const double q = step == 0 ? 10.0 / c.subSteps : 0.0;
                for (int cell = 0; cell < 4; ++cell) {
                    FlowTimeZoneRecord& r = tables[cell % c.instances][zones[cell]];
                    r.sx += q * c.subSteps;
                    r.n += 1.0;
                    r.RelCellSum += 1.0;
                }
            }
            FlowTimeZoneRecord one{};
            for (const auto& t : tables) {
                one.sx += t[1].sx;
                one.RelCellSum += t[1].RelCellSum;
            }
            const double released = releasedRunoff(one);
            EXPECT_NEAR(released, expected[step], 1e-12)
                << c.instances << " instances, " << c.subSteps << " sub-steps, step " << step;
            total += released;
        }
        EXPECT_NEAR(total, 10.0, 1e-12);
    }
}

TEST(FlowTimeZones, ShiftMovesTheQueueAndKeepsZoneData) {
    std::vector<FlowTimeZoneRecord> t = {
        {9, 9, 0, 0, 9}, {1, 10, 1, 0.5, 2}, {3, 30, 2, 0.25, 4}, {5, 50, 3, 0.25, 6}};
    shiftFlowTimeZones(t.data(), 3);
    EXPECT_EQ(t[1].sx, 30.0);
    EXPECT_EQ(t[1].n, 3.0);
    EXPECT_EQ(t[1].RelCellSum, 4.0);
    EXPECT_EQ(t[2].sx, 50.0);
    EXPECT_EQ(t[3].sx, 0.0);
    EXPECT_EQ(t[3].n, 0.0);
    EXPECT_EQ(t[3].RelCellSum, 0.0);
    for (int m = 1; m <= 3; ++m) EXPECT_EQ(t[m].zonenwert, m);
    EXPECT_EQ(t[1].rel, 0.5);
    EXPECT_EQ(t[0].sx, 9.0);  // zone 0 is not part of the queue

    // A single zone is cleared after its release.
    std::vector<FlowTimeZoneRecord> one = {{}, {2, 20, 1, 1, 2}};
    shiftFlowTimeZones(one.data(), 1);
    EXPECT_EQ(one[1].sx, 0.0);
    EXPECT_EQ(one[1].rel, 1.0);
}

TEST(FlowTimeZones, ReleaseWithoutAreaGivesNothing) {
    EXPECT_EQ(releasedRunoff({0.0, 5.0, 1.0, 1.0, 0.0}), 0.0);
    EXPECT_DOUBLE_EQ(releasedRunoff({2.0, 5.0, 1.0, 1.0, 2.0}), 2.5);
}

TEST(FlowTimeZones, LinearStorage) {
    // Hourly steps, recession constant 120 min: f = exp(-0.5).
    const double f = storageDecay(60.0, 120.0, false);
    EXPECT_DOUBLE_EQ(f, std::exp(-0.5));
    EXPECT_EQ(storageDecay(60.0, 120.0, true), 0.0);
    EXPECT_EQ(storageDecay(60.0, 0.0, false), 0.0);

    // An impulse of 10 mm leaves as 10 (1 - f) f^i and all of it leaves.
    double out = 0.0, total = 0.0;
    for (int i = 0; i < 200; ++i) {
        out = linearStorageStep(i == 0 ? 10.0 : 0.0, out, f);
        if (i < 3) {
            EXPECT_NEAR(out, 10.0 * (1.0 - f) * std::pow(f, i), 1e-14) << i;
        }
        total += out;
    }
    EXPECT_NEAR(total, 10.0, 1e-12);

    // With the surface routing the storage passes the inflow unchanged.
    EXPECT_EQ(linearStorageStep(4.0, 7.0, 0.0), 4.0);
}

TEST(FlowTimeZones, StorageConcentrationMixesByVolume) {
    const double f = std::exp(-1.0);
    // The same concentration in and out stays.
    EXPECT_NEAR(linearStorageConcentration(3.0, 2.0, 5.0, 2.0, f), 2.0, 1e-14);
    // Hand value: 1 mm at 10 and 1 mm at 0 with f = 0.5 give 5.
    EXPECT_DOUBLE_EQ(linearStorageConcentration(1.0, 10.0, 1.0, 0.0, 0.5), 5.0);
    // Tracer mass follows the water: outflow x concentration is the mixed mass.
    const double c = linearStorageConcentration(2.0, 4.0, 6.0, 1.0, f);
    const double q = linearStorageStep(2.0, 6.0, f);
    EXPECT_NEAR(c * q, 2.0 * 4.0 * (1.0 - f) + 6.0 * 1.0 * f, 1e-13);
    // No outflow: no concentration.
    EXPECT_EQ(linearStorageConcentration(0.0, 4.0, 0.0, 3.0, f), 0.0);
}

TEST(FlowTimeZones, StoredValueComparison) {
    struct {
        double stored, control;
        bool differs;
    } cases[] = {
        {0.0, 0.0, false}, {0.0, 1e-12, true}, {1.0, 0.0, true},      {1.0, 1.000005, false},
        {1.0, 1.00002, true}, {-2.0, -2.00001, false}, {300.0, 299.0, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(storedValueDiffers(c.stored, c.control), c.differs) << c.stored << " vs " << c.control;
}

// Zone tables of a run with another time step: stored runoff in transit is
// neither lost nor doubled, merged zones follow ceil(l w - 1e-4), spread
// zones share in proportion to the current counts.
TEST(FlowTimeZones, RemapOntoAnotherTimeStep) {
    using Table = std::vector<FlowTimeZoneRecord>;
    auto stored = [](std::vector<double> sx, double scale) {
        Table t(sx.size() + 1);
        for (std::size_t l = 1; l <= sx.size(); ++l) t[l] = {1.0, sx[l - 1] * scale, double(l), 0.0, 2.0};
        return t;
    };
    struct {
        const char* what;
        std::vector<double> storedSx;
        double w;
        std::vector<double> currentN;  // interflow counts of zones 1..C
        std::vector<double> expectedQD;
    } cases[] = {
        {"step doubled: pairs merge", {1, 2, 4, 8}, 0.5, {1, 1}, {3, 12}},
        {"merged zone beyond the table joins the last", {1, 2, 4, 8, 16}, 0.5, {1, 1}, {3, 28}},
        {"60 to 90 minutes: one zone each", {5, 7}, 2.0 / 3.0, {1, 1}, {5, 7}},
        {"step halved: spread by counts", {6, 10}, 2.0, {1, 2, 1, 3}, {2, 4, 2.5, 7.5}},
        {"90 to 60 minutes: the last stored zone takes the rest", {6, 10}, 1.5, {1, 1, 3}, {6, 2.5, 7.5}},
        {"stored zones beyond the table join its last zone", {6, 10, 4}, 2.0, {1, 1, 2}, {3, 3, 14}},
    };
    for (const auto& c : cases) {
        const Table sQD = stored(c.storedSx, 1.0), sQI = stored(c.storedSx, 10.0);
        const int C = static_cast<int>(c.currentN.size());
        Table qd(C + 1), qi(C + 1);
        for (int m = 1; m <= C; ++m) {
            qd[m] = {0.0, 99.0, double(m), 0.5, 3.0};
            qi[m] = {c.currentN[m - 1], 99.0, double(m), 0.5, 3.0};
        }
        remapFlowTimeZones(sQD.data(), sQI.data(), static_cast<int>(c.storedSx.size()), c.w, qd.data(), qi.data(), C);
        double sumQD = 0.0, sumQI = 0.0, storedSum = 0.0;
        for (int m = 1; m <= C; ++m) {
            EXPECT_NEAR(qd[m].sx, c.expectedQD[m - 1], 1e-12) << c.what << " zone " << m;
            EXPECT_NEAR(qi[m].sx, 10.0 * c.expectedQD[m - 1], 1e-11) << c.what << " zone " << m;
            EXPECT_EQ(qd[m].zonenwert, m) << c.what;
            EXPECT_EQ(qd[m].rel, 0.5) << c.what;
            sumQD += qd[m].sx;
            sumQI += qi[m].sx;
        }
        for (double s : c.storedSx) storedSum += s;
        EXPECT_NEAR(sumQD, storedSum, 1e-12) << c.what;
        EXPECT_NEAR(sumQI, 10.0 * storedSum, 1e-11) << c.what;
    }
}
