// Abstractions that act inside a reservoir: mode 8 draws its rule flow from
// the stored volume in every internal step, a mode-9 table replaces the
// reservoir's outflow (list entry 0) or mode-8 flows (the first one named
// gets the table flow, the others 0), and moves on one row per dated
// routing step. Flows worked out by hand for hourly steps of 60 internal
// steps; the reservoir's balance closes with the abstractions in it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "routing/Abfluss.h"
#include "routing/AL_class.h"
#include "routing/ReservoirKernels.h"
#include "routing/RoutingDescription.h"
#include "routing/SP_class.h"
#include "routing/routingclass.h"

namespace {

constexpr double Dt = 60;  // min; 60 internal steps of 60 s

// A reservoir of volume V under a constant rule outflow q (m³/s).
std::unique_ptr<SP_class> reservoir(double V, double q) {
    std::unique_ptr<SP_class> sp(new SP_class);
    ReservoirSettings s;
    s.tracerNames.assign(1, "");
    s.decay.assign(1, 0.0);
    sp->setParameters(s);
    sp->reservoirState[0] = V;
    sizeRuleTable(sp->rules, 2, 1);
    sp->rules.x = {0, 0, 1e12};
    sp->rules.y[1] = {0, q, q};
    computeRuleSlopes(sp->rules);
    return sp;
}

AbstractionSettings settings(DiagStream* diag) {
    AbstractionSettings s;
    s.diag = diag;
    s.tracerNames.assign(1, "");
    s.area = 8;
    s.dt = Dt;
    s.startYear = 2000, s.startMonth = 1, s.startDay = 1, s.startHour = 1;
    return s;
}

// Mode 8 taking a constant q (m³/s) whatever the volume.
std::unique_ptr<AL_class> fromReservoir(DiagStream* diag, int code, double q) {
    std::unique_ptr<AL_class> al(new AL_class);
    al->setParameters(settings(diag));
    al->readParameters(code, "= intern_with_rule_from_reservoir)");
    sizeRuleTable(al->rules, 2, 1);
    al->rules.x = {0, -1, 1e12};
    al->rules.y[1] = {0, q, q};
    computeRuleSlopes(al->rules);
    return al;
}

// A mode-9 table of hourly rows from 2000-01-01 01:00 with the given
// values in its second value column.
std::unique_ptr<AL_class> fromTable(DiagStream* diag, int code, const std::vector<double>& values,
                                    const std::string& list) {
    const std::string name = "release_" + std::to_string(code) + ".txt";
    {
        std::ofstream out(name);
        out << "YY MM DD HH a b\n";
        for (std::size_t i = 0; i < values.size(); i++)
            out << "2000 1 1 " << i + 1 << " 9 " << values[i] << "\n";
    }
    std::unique_ptr<AL_class> al(new AL_class);
    al->setParameters(settings(diag));
    al->readParameters(code, "= intern_from_file_from_reservoir externalAbstractionFile = " +
                                 name + " 2 replaced_Abstractions = { " + list + " })");
    return al;
}

struct Set {
    std::vector<std::unique_ptr<AL_class>> owned;
    std::vector<AL_class*> list;
    void add(std::unique_ptr<AL_class> al) {
        list.push_back(al.get());
        owned.push_back(std::move(al));
    }
};

double outflow(SP_class& sp, Set& set, int year, int hour, double qIn = 0) {
    return sp.computeOutflow(nullptr, set.list.data(), static_cast<int>(set.list.size()), qIn, Dt,
                             0, year, 1, 1, hour, 0);
}

TEST(ReservoirAbstractions, ModeEightDrawsItsRuleFlowAndTheBalanceCloses) {
    DiagStream diag("reservoir_abstractions.xml", 0);
    auto sp = reservoir(1e6, 1.0);
    Set set;
    set.add(fromReservoir(&diag, 4, 2.0));
    double routedRow[2] = {0, 0};
    double* routed[1] = {routedRow};
    const double inflow[1] = {0.5};
    sp->runStep(Dt, 0, 0, nullptr, routed, inflow, set.list.data(), 1, 2000, 1, 1, 1, 0);
    EXPECT_NEAR(set.list[0]->flow[0], 2.0, 1e-12);
    EXPECT_NEAR(sp->outflow, 1.0, 1e-12);
    EXPECT_NEAR(sp->balance[SP_class::Abstr][0], 7200, 1e-9);
    // 1e6 + 0.5·3600 − 2·3600 − 1·3600.
    EXPECT_NEAR(sp->reservoirState[0], 1e6 - 9000, 1e-6);
    EXPECT_NEAR(sp->balance[SP_class::dV][0], -9000, 1e-6);
    // In the start-up passes the flow is computed but not taken.
    auto idle = reservoir(1e6, 1.0);
    idle->runStep(Dt, 0, 0, nullptr, routed, inflow, set.list.data(), 1, 0, 1, 1, 1, 0);
    EXPECT_NEAR(idle->balance[SP_class::Abstr][0], 0, 1e-12);
}

TEST(ReservoirAbstractions, ModeEightNeverTakesMoreThanTheVolume) {
    DiagStream diag("reservoir_abstractions.xml", 0);
    // Through a channel at equal levels (no flow): 100 m³ and a rule of
    // 2 m³/s; the first internal step takes the 100 m³, later ones nothing.
    ReservoirMap map;
    auto target = reservoir(0, 0);
    target->code = 1;
    target->waterLevel = 401;
    target->registerByCode(map);
    auto sp = reservoir(100, 0);
    sp->code = 2;
    sp->connection = true;
    sp->TargetReservoir = 1;
    sp->ChannelWidth = 20, sp->ChannelBottom = 400, sp->ChannelLength = 150;
    sp->RoughnessCoeff = 30;
    sp->waterLevel = 401;
    sp->registerByCode(map);
    Set set;
    set.add(fromReservoir(&diag, 4, 2.0));
    EXPECT_NEAR(outflow(*sp, set, 2000, 1), 0.0, 1e-12);
    EXPECT_NEAR(set.list[0]->flow[0], 100 / 3600.0, 1e-12);

    // Rule branch with a running mean far above the current volume: the
    // reserve of a tenth of the mean is not there, so nothing is taken;
    // the cut must not turn into water given to the reservoir.
    auto low = reservoir(1000, 0);
    low->UseRunningAvg = 3;
    low->runningAverage = {1e6, 1e6};
    EXPECT_NEAR(outflow(*low, set, 2000, 1), 0.0, 1e-12);
    EXPECT_EQ(set.list[0]->flow[0], 0.0);
    // Without the running mean the reserve is a tenth of the current volume:
    // from 1e5 m³ every step takes its 120 m³.
    auto plain = reservoir(1e5, 0);
    EXPECT_NEAR(outflow(*plain, set, 2000, 1), 0.0, 1e-12);
    EXPECT_NEAR(set.list[0]->flow[0], 2.0, 1e-12);
}

TEST(ReservoirAbstractions, ModeNineTablesReplaceFlows) {
    DiagStream diag("reservoir_abstractions.xml", 0);
    struct Case {
        const char* list;
        std::vector<double> table;
        double outflow, flow5, flow6;  // m³/s of the first dated step
    } cases[] = {
        {"0", {0.5, 0.25}, 0.5, 2, 3},     // the outflow only
        {"5 6", {0.5, 0.25}, 1, 0.5, 0},   // the first named gets the table
        {"6", {0.5, 0.25}, 1, 2, 0.5},
        {"0 5", {-9999, 0.25}, 1, 2, 3},   // a missing value replaces nothing
        {"7", {0.5, 0.25}, 1, 2, 3},       // no abstraction 7: no link
    };
    for (const Case& c : cases) {
        auto sp = reservoir(1e6, 1.0);
        Set set;
        set.add(fromReservoir(&diag, 5, 2.0));
        set.add(fromReservoir(&diag, 6, 3.0));
        set.add(fromTable(&diag, 9, c.table, c.list));
        // Positions the description links; 0 stays 0.
        for (int g : set.list[2]->replacedCodes)
            if (g == 0 || g == 5 || g == 6) set.list[2]->replacedPositions.push_back(g == 0 ? 0 : g - 4);
        // The start-up pass keeps the table at its first row.
        outflow(*sp, set, 0, 1);
        EXPECT_NEAR(outflow(*sp, set, 2000, 1), c.outflow, 1e-12) << c.list;
        EXPECT_NEAR(set.list[0]->flow[0], c.flow5, 1e-12) << c.list;
        EXPECT_NEAR(set.list[1]->flow[0], c.flow6, 1e-12) << c.list;
        // The dated step moved the table on to its second row.
        EXPECT_EQ(set.list[2]->tableValue(), 0.25) << c.list;
    }
}

// A table value below 0 that is no missing value would give water to the
// reservoir: it stops the run when it is reached, the missing value does
// not.
TEST(ReservoirAbstractions, ModeNineStopsAtANegativeTableValue) {
    DiagStream diag("reservoir_abstractions.xml", 0);
    auto sp = reservoir(1e6, 1.0);
    Set set;
    set.add(fromTable(&diag, 9, {0.5, -9999, -0.25}, "0"));
    set.list[0]->replacedPositions.push_back(0);
    EXPECT_NEAR(outflow(*sp, set, 2000, 1), 0.5, 1e-12);
    EXPECT_NEAR(outflow(*sp, set, 2000, 2), 1.0, 1e-12);
    int thrown = 0;
    try {
        outflow(*sp, set, 2000, 3);
    } catch (int code) {
        thrown = code;
    }
    EXPECT_EQ(thrown, 38);
}

TEST(ReservoirAbstractions, DescriptionLinksModeNineAndReadsItsEntry) {
    DiagStream diag("reservoir_abstractions.xml", 0);
    {
        std::ofstream out("release.txt");
        out << "YY MM DD HH a\n2001 1 1 1 0.3\n2001 1 1 2 0.4\n";
    }
    std::vector<int> zoneIndex{0, 1};
    std::vector<ZoneRecord> zones(2);
    zones[1].code = 1;
    std::vector<double> shares{8, 1}, factors{1, 1};
    AreaFactorTable areaFactors{shares.data(), factors.data()};
    RoutingSettings s;
    s.diag = &diag;
    s.subbasinCount = 1;
    s.zoneIndex = zoneIndex.data();
    s.zoneTable = zones.data();
    s.areaFactors = &areaFactors;
    s.start = ModelDate{0, 1, 1, 1, 2001};  // 2001-01-01 01:00
    DescriptionLimits limits;
    limits.zoneIndex = zoneIndex.data();
    limits.maxZoneCode = 1;
    limits.subbasinCount = 1;
    const std::string text =
        "TG 1 (AE=8, AErel=1) AL 5 (mode = intern_with_rule_from_reservoir) "
        "AL 6 (mode = intern_with_rule_from_reservoir) AL 5 (mode = intern_with_rule_from_reservoir) "
        "AL 9 (mode = intern_from_file_from_reservoir externalAbstractionFile = release.txt 1 "
        "replaced_Abstractions = { 6 0 8 5 })";
    routingclass d(parseRoutingDescription(text, 1, limits, &diag), s);
    AL_class& al = *d.getAbstractions()[3];
    EXPECT_EQ(al.mode, AL_class::InternFromFileFromReservoir);
    EXPECT_EQ(al.replacedCodes, (std::vector<int>{6, 0, 8, 5}));
    // 6 at position 2, 0 stays, 8 has no abstraction, 5 the first of two.
    EXPECT_EQ(al.replacedPositions, (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(al.tableValue(), 0.3);
    // Entries that cannot work are refused when they are read.
    struct Bad {
        const char* entry;
        int code;
    } bad[] = {
        {"= intern_from_file_from_reservoir externalAbstractionFile = release.txt 1 "
         "replaced_Abstractions = { 0 })", 0},   // the good entry
        {"= intern_from_file_from_reservoir externalAbstractionFile = release.txt 2 "
         "replaced_Abstractions = { 0 })", 38},  // no second value column
        {"= intern_from_file_from_reservoir externalAbstractionFile = none.txt 1 "
         "replaced_Abstractions = { 0 })", 37},
        {"= intern_from_file_from_reservoir externalAbstractionFile = release.txt 1)", 38},
        {"= intern_from_file_from_reservoir replaced_Abstractions = { 0 })", 38},
    };
    for (const Bad& b : bad) {
        AL_class entry;
        AbstractionSettings st = settings(&diag);
        st.startYear = 2001;  // the first row of release.txt
        entry.setParameters(st);
        int code = 0;
        try {
            entry.readParameters(9, b.entry);
        } catch (int c) {
            code = c;
        }
        EXPECT_EQ(code, b.code) << b.entry;
    }
}

}  // namespace

namespace {

// The start-up passes route the first step's runoff many times to fill the
// channels; a reservoir must not keep any of it (nor pay abstractions or
// irrigation from it), so the first real step starts at V0 and its balance
// closes on V0. Inflow 160 m³/s is what the example's lake sees then.
TEST(ReservoirStartUp, PassesLeaveTheVolumeAtV0AndTheFirstStepClosesOnIt) {
    const double V0 = 1e6, rule = 1.0;
    struct Case {
        double inflow, irrigation, abstraction;  // m³/s, m³, m³
    } cases[] = {{0.5, 0, 0}, {160, 0, 0}, {160, 3000, 5000}};
    for (const Case& c : cases) {
        auto sp = reservoir(V0, rule);
        double routedRow[2] = {0, 0};
        double* routed[1] = {routedRow};
        const double inflow[1] = {c.inflow};
        for (int pass = 0; pass < 63; pass++) {
            sp->runStep(Dt, c.irrigation, c.abstraction, nullptr, routed, inflow, nullptr, 0, 0, 1, 1,
                        1, 0, 1, 0, 1);
            ASSERT_EQ(sp->reservoirState[0], V0) << "pass " << pass << ", inflow " << c.inflow;
            // Downstream channels are filled with the rule's release at V0.
            EXPECT_NEAR(sp->outflow, rule, 1e-12);
        }
        sp->runStep(Dt, c.irrigation, c.abstraction, nullptr, routed, inflow, nullptr, 0, 2000, 1, 1, 1,
                    0, 1, 0, 1);
        const double W = 60 * Dt;
        const double expected = V0 + W * c.inflow - c.irrigation - c.abstraction - W * rule;
        EXPECT_NEAR(sp->reservoirState[0], expected, 1e-6) << "inflow " << c.inflow;
        if (c.irrigation == 0) {
            EXPECT_NEAR(sp->balance[SP_class::dV][0], sp->reservoirState[0] - V0, 1e-6)
                << "inflow " << c.inflow;
        }
    }
}

}  // namespace
