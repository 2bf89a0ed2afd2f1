// The warm-start block of a routing description (a tributary channel and a
// reservoir with a running average longer than a line buffer): a run of 2N
// routing steps equals N steps, the block written and read into a fresh
// description, and N more steps, to the last bit (the block holds 17
// significant digits); a block
// read into another layout (more sub-channels, half the step) spreads a
// steady state as that state, halved.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "framework/ExchangeRecords.h"
#include "routing/Abfluss.h"
#include "routing/routingclass.h"

namespace {

struct Network {
    std::vector<int> zoneIndex{0, 1, 2};
    std::vector<ZoneRecord> zones = std::vector<ZoneRecord>(3);
    std::vector<double> shares{16, 0.5, 0.5}, factors{1, 1, 1};
    AreaFactorTable areaFactors{shares.data(), factors.data()};
    RoutingSettings settings;
    std::unique_ptr<routingclass> d;
    // Flow arrays: routed [t][position], sub-intervals and series.
    std::vector<double> routed = std::vector<double>(3, 0.0);
    std::vector<std::vector<double>> subStore, seriesStore;
    std::vector<double*> routedRows, subRows, seriesRows;
    std::vector<double**> subT, seriesT;

    Network(DiagStream* diag, double dt, double length, std::FILE* rules) {
        for (int i = 1; i <= 2; i++) zones[i].code = i;
        settings.diag = diag;
        settings.subbasinCount = 2;
        settings.dt = dt;
        settings.subIntervals = 2;
        settings.qmin = 1;
        settings.qmax = 1000;
        settings.intervals = 20;
        settings.zoneIndex = zoneIndex.data();
        settings.zoneTable = zones.data();
        settings.areaFactors = &areaFactors;
        settings.start = ModelDate{2001, 1, 1, 1, 0};
        DescriptionLimits limits;
        limits.zoneIndex = zoneIndex.data();
        limits.maxZoneCode = 2;
        limits.subbasinCount = 2;
        const std::string text =
            "TG 2 (AE=16, AErel=1) OL 1 (kh=2, kv=5, Bm=3, Bv=30, Tm=0.8, Mm=30, Mv=15, I=0.002, "
            "L=" + std::to_string(length) + ", AE=8) SP 1 (file = state_res.txt , V0 = 2e5, "
            "C0 = 0 0 0 0 0 0 0 0 0, dTmin = 60, UseRunningAvg = 500)";
        d.reset(new routingclass(parseRoutingDescription(text, 1, limits, diag), settings));
        d->readReservoirRules(rules);
        std::vector<int> lengths(3, 1);
        d->getMaxStorageElements(lengths);
        subStore.assign(3, std::vector<double>(3, 0.0));
        for (auto& s : subStore) subRows.push_back(s.data());
        for (int p = 0; p <= 2; p++) seriesStore.emplace_back(lengths[p] + 1, 0.0);
        for (auto& s : seriesStore) seriesRows.push_back(s.data());
        routedRows.push_back(routed.data());
        subT.push_back(subRows.data());
        seriesT.push_back(seriesRows.data());
    }
    void setRunoff(double q1, double q2) {
        routed[1] = q1;
        routed[2] = q2;
        for (int s = 1; s <= 2; s++)
            for (int p = 1; p <= 2; p++) subStore[s][p] = routed[p];
    }
    void start(double q1, double q2) {
        setRunoff(q1, q2);
        RoutingFlowArrays a;
        a.routedFlow = routedRows.data();
        a.subIntervalFlow = subT.data();
        a.channelSeries = seriesT.data();
        d->buildFlowArrays(a);
        d->fillInitialStorages();
        d->initReservoirOutflows();
    }
    // One hourly step; returns the outlet flow (mm).
    double step(int n, double q1, double q2) {
        setRunoff(q1, q2);
        d->routeChannels(2001, 1, 1 + n / 24, n % 24 + 1, 0, 0, 1);
        return routed[2];
    }
};

constexpr int N = 400;
// Runoff that varies through the restart: the delay lines' fill positions
// come back with the block, not from the first runoff of the warm run.
double runoff(int n) { return 1.0 + 0.9 * std::sin(n * 0.7); }

// The delay positions line a description writes.
std::string delayLine(const routingclass& d) {
    std::FILE* f = std::tmpfile();
    d.writeDelayPositions(f);
    std::rewind(f);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(f);
    return text;
}

std::FILE* rulesFile() {
    std::FILE* f = std::tmpfile();
    std::fputs("[abstraction_rule_reservoir_1]\n2\n0 0\n1e9 5000\n", f);
    return f;
}

TEST(RoutingState, TwoRunsOfNStepsEqualOneOf2N) {
    DiagStream diag("routing_state.xml", 0);
    std::FILE* rules = rulesFile();
    Network whole(&diag, 60, 12000, rules);
    whole.start(runoff(0), runoff(0));
    std::vector<double> expected;
    for (int n = 0; n < 2 * N; n++) expected.push_back(whole.step(n, runoff(n), runoff(n)));

    Network first(&diag, 60, 12000, rules);
    first.start(runoff(0), runoff(0));
    for (int n = 0; n < N; n++) first.step(n, runoff(n), runoff(n));
    std::FILE* block = std::tmpfile();
    first.d->writeStateBlock(block);
    // The running average holds more volumes than a 2400-character line.
    ASSERT_EQ(first.d->getReservoirs()[0]->runningAverage.size(), static_cast<std::size_t>(N) + 1);
    std::rewind(block);
    std::string text;
    for (int c; (c = std::fgetc(block)) != EOF;) text.push_back(static_cast<char>(c));
    EXPECT_EQ(text.rfind("2 (routing subbasin with tributaries 1)\n", 0), 0u);
    EXPECT_NE(text.find("\n0 1 2 "), std::string::npos);
    EXPECT_NE(text.find(" (wqtab[local tributary 1].Qaus[subchannel 1][1..2])\n"), std::string::npos);
    EXPECT_NE(text.find("1 (number of reservoirs)\n"), std::string::npos);
    const std::size_t head = text.find("500 (useRunningAvg reservoir 1)\n");
    ASSERT_NE(head, std::string::npos) << text.substr(text.size() > 300 ? text.size() - 300 : 0);
    const std::size_t listStart = text.find('\n', head) + 1;
    EXPECT_GT(text.find('\n', listStart) - listStart, 2400u);
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");

    Network second(&diag, 60, 12000, rules);
    second.start(runoff(N), runoff(N));
    std::rewind(block);
    second.d->readStateBlock(block, "block", 60, 2);
    const std::string delays = delayLine(*first.d);
    EXPECT_EQ(delays.rfind("2 ", 0), 0u) << delays;
    EXPECT_NE(delays.find(" (routing subbasin and the last filled positions of its delay lines)\n"),
              std::string::npos);
    // Another description's line, or positions outside the blocks, are left alone.
    EXPECT_FALSE(second.d->readDelayPositions("1" + delays.substr(1)));
    EXPECT_FALSE(second.d->readDelayPositions("2 0 (routing subbasin)"));
    EXPECT_FALSE(second.d->readDelayPositions("2"));
    ASSERT_TRUE(second.d->readDelayPositions(delays));
    EXPECT_EQ(delayLine(*second.d), delays);
    EXPECT_EQ(second.d->getReservoirs()[0]->runningAverage.size(),
              first.d->getReservoirs()[0]->runningAverage.size());
    for (int n = N; n < 2 * N; n++) {
        const double got = second.step(n, runoff(n), runoff(n));
        EXPECT_EQ(got, expected[n]) << "step " << n;
    }
    EXPECT_EQ(second.d->getReservoirs()[0]->reservoirState[0], whole.d->getReservoirs()[0]->reservoirState[0]);
    EXPECT_EQ(second.d->getReservoirs()[0]->runningAverage, whole.d->getReservoirs()[0]->runningAverage);
    std::fclose(block);
    std::fclose(rules);
}

TEST(RoutingState, AnotherLayoutSpreadsTheStoredStates) {
    DiagStream diag("routing_state_layout.xml", 0);
    std::FILE* rules = rulesFile();
    Network stored(&diag, 60, 12000, rules);
    stored.start(0.4, 0.4);
    std::FILE* block = std::tmpfile();
    stored.d->writeStateBlock(block);
    // A longer channel in half-hour steps: more sub-channels, another delay.
    Network other(&diag, 30, 48000, rules);
    other.start(0.1, 0.1);
    const routingclass::Channel& c = other.d->getChannels()[0];
    ASSERT_NE(c.table.numSubChannels, stored.d->getChannels()[0].table.numSubChannels);
    std::rewind(block);
    other.d->readStateBlock(block, "block", 60, 2);
    const double* line = other.seriesRows[1];
    for (int p = 1; p <= 2; p++) EXPECT_DOUBLE_EQ(line[p], 0.1) << "position " << p;
    for (int p = 3; p <= c.table.numElements + 2; p++) EXPECT_NEAR(line[p], 0.2, 1e-12) << p;
    for (int k = 1; k <= c.table.numSubChannels; k++)
        for (int s = 1; s <= 2; s++) EXPECT_NEAR(c.subChannels[k].outflowOld[s], 0.2, 1e-12);
    std::fclose(block);
    std::fclose(rules);
}

TEST(RoutingState, ABlockOfAnotherDescriptionIsRefused) {
    DiagStream diag("routing_state_refused.xml", 0);
    std::FILE* rules = rulesFile();
    Network net(&diag, 60, 12000, rules);
    net.start(0.3, 0.3);
    std::FILE* block = std::tmpfile();
    net.d->writeStateBlock(block);
    std::rewind(block);
    std::string text;
    for (int c; (c = std::fgetc(block)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(block);
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = text;
        const std::size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) t.replace(at, from.size(), to);
        return t;
    };
    const std::string cases[] = {
        replaced("2 (routing subbasin", "3 (routing subbasin"),  // another subbasin
        replaced("\n0 1 2 ", "\n1 1 2 "),                          // another tracer
        replaced("\n0 1 2 ", "\n0 2 2 "),                          // another tributary
        replaced("\n0 1 2 ", "\n0 1 x "),                          // layout values missing
        replaced("1 (number of reservoirs)", "2 (number of reservoirs)"),
    };
    for (const std::string& t : cases) {
        std::FILE* f = std::tmpfile();
        std::fputs(t.c_str(), f);
        std::rewind(f);
        int thrown = 0;
        try {
            net.d->readStateBlock(f, "block", 60, 2);
        } catch (int code) {
            thrown = code;
        }
        EXPECT_EQ(thrown, 71) << t.substr(0, 80);
        std::fclose(f);
    }
    std::fclose(rules);
}

// With the soil model's river records the block carries each subbasin's
// record (flow per tracer, discharge, velocity) after its retention states,
// and a warm start puts them back; a block and a run that disagree on the
// records are refused instead of reading numbers into the wrong places.
TEST(RoutingState, RiverRecordsGoIntoTheBlockAndComeBack) {
    DiagStream diag("routing_state_records.xml", 0);
    std::FILE* rules = rulesFile();
    Network stored(&diag, 60, 12000, rules);
    stored.start(0.3, 0.3);
    std::vector<ReinfiltrationRecord> records(3);
    stored.d->setReinfiltrationRecords(records.data(), 1);
    for (int i = 1; i <= 2; i++) {
        records[i].channelFlow[0] = 0.125 * i;
        records[i].discharge = 3.5 * i;
        records[i].flowVelocity = 0.75 + i;
    }
    std::FILE* block = std::tmpfile();
    stored.d->writeStateBlock(block);
    std::rewind(block);
    std::string text;
    for (int c; (c = std::fgetc(block)) != EOF;) text.push_back(static_cast<char>(c));
    // The description routes one channel, subbasin 1 (TG 2 has none of
    // its own): one record, after its retention states, before the
    // reservoirs; subbasin 2's record stays out.
    const std::size_t flowLine = text.find("\n0.125 (riverflow_table[1].flow_mm[1])\n3.5 1.75 (riverflow_table[1].flowm3s/speed\n");
    EXPECT_NE(flowLine, std::string::npos) << text;
    EXPECT_GT(flowLine, text.find("(wqtab[local tributary 1].qvzuq[subchannel"));
    EXPECT_LT(flowLine, text.find("(number of reservoirs)"));
    EXPECT_EQ(text.find("riverflow_table[2]"), std::string::npos);

    Network warm(&diag, 60, 12000, rules);
    warm.start(0.3, 0.3);
    std::vector<ReinfiltrationRecord> restored(3);
    warm.d->setReinfiltrationRecords(restored.data(), 1);
    for (auto& r : restored) r.channelFlow[0] = r.discharge = r.flowVelocity = -1;
    std::rewind(block);
    warm.d->readStateBlock(block, "block", 60, 2);
    EXPECT_DOUBLE_EQ(restored[1].channelFlow[0], 0.125);
    EXPECT_DOUBLE_EQ(restored[1].discharge, 3.5);
    EXPECT_DOUBLE_EQ(restored[1].flowVelocity, 1.75);
    EXPECT_DOUBLE_EQ(restored[2].discharge, -1);
    // The reservoir after the records is read as well.
    EXPECT_DOUBLE_EQ(warm.d->getReservoirs()[0]->reservoirState[0], stored.d->getReservoirs()[0]->reservoirState[0]);

    // Written with records, read without; written without, read with.
    Network without(&diag, 60, 12000, rules);
    without.start(0.3, 0.3);
    std::FILE* plain = std::tmpfile();
    without.d->writeStateBlock(plain);
    struct Case {
        const char* what;
        std::FILE* file;
        routingclass* reader;
    };
    const Case cases[] = {{"records in the block, none in the run", block, without.d.get()},
                          {"records in the run, none in the block", plain, warm.d.get()}};
    for (const Case& k : cases) {
        std::rewind(k.file);
        int thrown = 0;
        try {
            k.reader->readStateBlock(k.file, "block", 60, 2);
        } catch (int code) {
            thrown = code;
        }
        EXPECT_EQ(thrown, 71) << k.what;
    }
    std::fclose(plain);
    std::fclose(block);
    std::fclose(rules);
}

}  // namespace
