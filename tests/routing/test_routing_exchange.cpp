// A routing description's exchanges with irrigation and with the soil
// model's river re-infiltration, on a description of subbasin 2 with one
// tributary channel from subbasin 1: the records filled at set-up and
// refreshed after a model step of four routing sub-steps, the
// re-infiltration converted once per model step and taken from the
// tributary in every sub-step, and the irrigation withdrawals from the
// tributary and from the own outflow, the model step's amount in shares of
// its sub-steps and only on dated steps.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "routing/Abfluss.h"
#include "routing/routingclass.h"

namespace {

constexpr double Dt = 60;
constexpr int K = 4;  // routing sub-steps per model step

struct Network {
    std::vector<int> zoneIndex{0, 1, 2};
    std::vector<ZoneRecord> zones = std::vector<ZoneRecord>(3);
    std::vector<double> shares{16, 0.5, 0.5}, factors{1, 1, 1};
    AreaFactorTable areaFactors{shares.data(), factors.data()};
    RoutingSettings settings;
    std::unique_ptr<routingclass> d;
    std::vector<double> routed = std::vector<double>(3, 0.0);
    std::vector<std::vector<double>> subStore, seriesStore;
    std::vector<double*> routedRows, subRows, seriesRows;
    std::vector<double**> subT, seriesT;
    std::vector<double> river = std::vector<double>(3, 0.0), reservoir = std::vector<double>(3, 0.0);
    double* riverRows[1] = {river.data()};
    double* reservoirRows[1] = {reservoir.data()};
    // River water still owed per subbasin; subbasin 2 is routed by this
    // description (number 1), subbasin 1 by none.
    std::vector<double> owed = std::vector<double>(3, 0.0);
    // The river of the model step so far, summed over its sub-steps.
    std::vector<double> riverOfStep = std::vector<double>(3, 0.0);
    std::vector<int> describedBy{0, 0, 1};

    explicit Network(DiagStream* diag, std::FILE* reservoirRules = nullptr) {
        for (int i = 1; i <= 2; i++) zones[i].code = i;
        settings.diag = diag;
        settings.subbasinCount = 2;
        settings.dt = Dt;
        settings.subIntervals = 2;
        settings.qmin = 1;
        settings.qmax = 1000;
        settings.intervals = 20;
        settings.zoneIndex = zoneIndex.data();
        settings.zoneTable = zones.data();
        settings.areaFactors = &areaFactors;
        settings.start = ModelDate{2001, 1, 1, 1, 0};
        settings.stepsPerModelStep = K;
        DescriptionLimits limits;
        limits.zoneIndex = zoneIndex.data();
        limits.maxZoneCode = 2;
        limits.subbasinCount = 2;
        const std::string text =
            "TG 2 (AE=16, AErel=1) OL 1 (kh=2, kv=5, Bm=3, Bv=30, Tm=0.8, Mm=30, Mv=15, I=0.002, "
            "L=12000, AE=8)" +
            std::string(reservoirRules ? " SP 1 (file = exchange_res.txt , V0 = 2e5, C0 = 0 0 0 0 0 0 0 0 0, dTmin = 60)"
                                       : "");
        d.reset(new routingclass(parseRoutingDescription(text, 1, limits, diag), settings));
        if (reservoirRules) d->readReservoirRules(reservoirRules);
        std::vector<int> lengths(3, 1);
        d->getMaxStorageElements(lengths);
        subStore.assign(3, std::vector<double>(3, 0.0));
        for (auto& s : subStore) subRows.push_back(s.data());
        for (int p = 0; p <= 2; p++) seriesStore.emplace_back(lengths[p] + 1, 0.0);
        for (auto& s : seriesStore) seriesRows.push_back(s.data());
        routedRows.push_back(routed.data());
        subT.push_back(subRows.data());
        seriesT.push_back(seriesRows.data());
        d->setMaxIrrigationArrays(riverRows, reservoirRows, owed.data(), riverOfStep.data(), describedBy.data());
        setRunoff(0.3, 0.2);
        RoutingFlowArrays a;
        a.routedFlow = routedRows.data();
        a.subIntervalFlow = subT.data();
        a.channelSeries = seriesT.data();
        d->buildFlowArrays(a);
        d->fillInitialStorages();
        if (reservoirRules) d->initReservoirOutflows();
    }
    void setRunoff(double q1, double q2) {
        routed[1] = q1;
        routed[2] = q2;
        for (int s = 1; s <= 2; s++)
            for (int p = 1; p <= 2; p++) subStore[s][p] = routed[p];
    }
    // One routing sub-step of the same runoff; month 0 is an undated pass.
    void step(int subStep, int month = 1) {
        setRunoff(0.3, 0.2);
        d->routeChannels(2001, month, 1, 1, 0, subStep, K);
    }
};

TEST(RoutingExchange, ReinfiltrationRecordsFilledConvertedOnceAndRefreshed) {
    DiagStream diag("routing_exchange.xml", 0);
    Network n(&diag);
    std::vector<ReinfiltrationRecord> records(3);
    records[1].reinfiltration = 7;  // whatever was there is cleared
    n.d->setReinfiltrationRecords(records.data(), 3);
    const routingclass::Channel& c = n.d->getChannels()[0];
    const ReinfiltrationRecord& r = records[1];
    // The ids sit as two 32-bit integers in the record's last 8 bytes.
    int32_t ids[2];
    std::memcpy(ids, reinterpret_cast<const char*>(&r) + 120, sizeof ids);
    EXPECT_EQ(ids[0], 3);
    EXPECT_EQ(ids[1], 1);
    EXPECT_DOUBLE_EQ(r.channelArea, 8);
    EXPECT_DOUBLE_EQ(r.channelFlow[0], 0.3);
    EXPECT_NEAR(r.discharge, 16.6666667 / Dt * 0.3 * 8, 1e-12);
    EXPECT_DOUBLE_EQ(r.flowVelocity, c.table.v[getDischargeClass(c.table, 0.3, Dt)]);
    EXPECT_EQ(r.reinfiltration, 0.0);
    EXPECT_EQ(records[2].routingDescription, 0) << "the own subbasin of a description without channel to it";

    // 0.5 m³/s from the soil model: Q · 0.06 · dt / A = 0.225 mm per step
    // over the channel's 8 km², converted in the first sub-step only.
    records[1].reinfiltration = 0.5;
    for (int k = 0; k < K; k++) {
        n.step(k);
        EXPECT_NEAR(r.reinfiltration, 0.225, 1e-12) << k;
        for (int s = 1; s <= 2; s++) EXPECT_NEAR(n.subStore[s][1], 0.3 - 0.225, 1e-12) << k;
    }
    // The refresh after the last sub-step: the water of the model step is K
    // times the routed flow; discharge from one sub-step's flow; the
    // re-infiltration cleared, the ids and the area kept.
    n.routed[1] = 0.075;
    n.d->updateReinfiltrationRecords();
    EXPECT_NEAR(r.channelFlow[0], K * 0.075, 1e-12);
    EXPECT_NEAR(r.discharge, 16.6666667 / Dt * 0.075 * 8, 1e-12);
    EXPECT_EQ(r.reinfiltration, 0.0);
    EXPECT_EQ(r.reinfiltrationMean, 0.0);
    EXPECT_EQ(r.routingDescription, 3);
    EXPECT_EQ(r.channelNumber, 1);
    EXPECT_DOUBLE_EQ(r.channelArea, 8);
}

// Irrigation's amount is the model step's: each of its K routing sub-steps
// takes an equal share from the river, at most what that sub-step's river
// holds, the rest owed; the offer to the next step is the river of all K
// sub-steps less what is still owed.
TEST(RoutingExchange, IrrigationWithdrawalsFromTributaryAndOutlet) {
    DiagStream diag("routing_exchange.xml", 0);
    Network plain(&diag), irrigated(&diag);
    std::vector<ZoneRecord> records(3);
    for (int j = 1; j <= 2; j++) records[j].areaFraction = 0.5;
    irrigated.d->setSurfaceWaterIrrigationRecords(records.data());
    // As the routing sub-model does, the offer is cleared before every
    // sub-step.
    auto subStep = [&](int k) {
        std::fill(irrigated.river.begin(), irrigated.river.end(), 0.0);
        plain.step(k);
        irrigated.step(k);
    };

    // Only the outlet withdraws: 0.2 mm in the model step (mm over the
    // record's share, here the subbasin itself), 0.05 mm off the outflow in
    // each sub-step.
    records[2].count = 0.2;
    double outflow = 0;
    for (int k = 0; k < K; k++) {
        subStep(k);
        outflow += plain.routed[2];
        EXPECT_NEAR(irrigated.routed[2], plain.routed[2] - 0.05, 1e-12) << k;
        for (int s = 1; s <= 2; s++)
            EXPECT_NEAR(irrigated.subStore[s][2], plain.subStore[s][2] - 0.05, 1e-12) << k << " " << s;
    }
    EXPECT_NEAR(irrigated.river[2], outflow, 1e-12) << "the outlet offers the river of the whole model step";

    // Already served in this sub-step: no second withdrawal.
    plain.step(K - 1);
    irrigated.step(K - 1);
    EXPECT_NEAR(irrigated.routed[2], plain.routed[2], 1e-12);
    EXPECT_NEAR(irrigated.river[2], outflow, 1e-12);

    // The tributary's 0.3 mm per sub-step cannot give 0.5, the share of a
    // model step of 2 mm: every sub-step gives all it holds and owes the
    // rest, 0.8 mm by the end of the step, which is not offered again
    // (4 x 0.3 - 0.8). The outlet is not taken below 0 either.
    records[1].count = 2;
    records[2].count = 40;
    for (int k = 0; k < K; k++) {
        subStep(k);
        for (int s = 1; s <= 2; s++) EXPECT_EQ(irrigated.subStore[s][1], 0.0) << k << " " << s;
        EXPECT_EQ(irrigated.routed[1], 0.0) << k;
        EXPECT_NEAR(irrigated.owed[1], 0.2 * (k + 1), 1e-12) << k;
        EXPECT_EQ(irrigated.routed[2], 0.0) << k;
    }
    EXPECT_NEAR(irrigated.river[1], 0.4, 1e-12) << "the river less what it owes";

    // The next model step's river pays the debt first: without new demand
    // its sub-steps take 0.3, 0.3 and 0.2 mm and the last keeps its river;
    // nothing owed, all 1.2 mm offered.
    records[1].count = 0;
    const double left[K] = {0, 0, 0.1, 0.3};
    for (int k = 0; k < K; k++) {
        subStep(k);
        for (int s = 1; s <= 2; s++) EXPECT_NEAR(irrigated.subStore[s][1], left[k], 1e-12) << k << " " << s;
    }
    EXPECT_NEAR(irrigated.owed[1], 0.0, 1e-12);
    EXPECT_NEAR(irrigated.river[1], 1.2, 1e-12);

    // A tributary that a description routes gave its water in that
    // description's step: not taken again, even when it offered nothing.
    records[1].count = 2;
    irrigated.describedBy[1] = 2;
    subStep(0);
    EXPECT_EQ(irrigated.river[1], 0.0);
    for (int s = 1; s <= 2; s++) EXPECT_NEAR(irrigated.subStore[s][1], 0.3, 1e-12) << s;
    irrigated.describedBy[1] = 0;

    // An undated pass (the start-up routing) withdraws nothing.
    std::fill(irrigated.river.begin(), irrigated.river.end(), 0.0);
    irrigated.step(0, 0);
    EXPECT_EQ(irrigated.river[1], 0.0);
    EXPECT_EQ(irrigated.river[2], 0.0);
    for (int s = 1; s <= 2; s++) EXPECT_NEAR(irrigated.subStore[s][1], 0.3, 1e-12);
}

// The reservoir water irrigation asks for in a model step is paid in equal
// shares by its routing sub-steps; the last reservoir's availability,
// written into the same array after the first sub-step, is never taken for
// the demand.
TEST(RoutingExchange, ReservoirTakeKeptOverTheSubSteps) {
    DiagStream diag("routing_exchange.xml", 0);
    std::FILE* rules = std::tmpfile();
    std::fputs("[abstraction_rule_reservoir_1]\n2\n0 0\n1e9 5000\n", rules);
    Network n(&diag, rules);
    std::vector<ZoneRecord> records(3);
    for (int j = 1; j <= 2; j++) records[j].areaFraction = 0.5;
    // Irrigation counts its mm over the fields' subbasin, half of 32 km².
    records[0].areaFraction = 32;
    n.d->setSurfaceWaterIrrigationRecords(records.data());
    // 0.1 mm over the 16 km² of subbasin 2: 1600 m³ in the model step, 400
    // in each of its four routing sub-steps.
    n.reservoir[2] = 0.1;
    SP_class& sp = *n.d->getReservoirs()[0];
    for (int k = 0; k < K; k++) {
        n.step(k);
        EXPECT_NEAR(sp.balance[SP_class::Irrig][0], 1600.0 / K, 1e-4) << k;
        // What the reservoir offers irrigation afterwards: its volume in mm.
        EXPECT_NEAR(n.reservoir[2], sp.reservoirState[0] * 1e-3 / 16, 1e-9) << k;
    }
    // Undated passes take nothing.
    n.step(0, 0);
    EXPECT_EQ(sp.balance[SP_class::Irrig][0], 0.0);
    std::fclose(rules);
}

}  // namespace
