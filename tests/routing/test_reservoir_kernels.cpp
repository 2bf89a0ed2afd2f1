// Reservoir outflow: the UTC calendar of the rule clock, the week-day and
// hour windows, the season columns, the rule table read from a control
// file, the reservoir a connection may name, and the outflow of one
// routing step against volumes and flows worked out by hand (an emptied
// reservoir releases exactly what it held).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "routing/ReservoirKernels.h"
#include "routing/SP_class.h"

namespace {

TEST(ReservoirCalendar, WeekDaysOnTheUtcCalendar) {
    // 2000-01-01 was a Saturday; 400 Gregorian years are whole weeks, so
    // 0000-01-01 was one too.
    struct Case {
        int y, m, d, h, expected;
    } cases[] = {
        {2000, 1, 1, 12, 6},  {2000, 1, 2, 0, 7},  {2000, 1, 3, 23, 1},
        {2000, 1, 2, 24, 1},   // hour 24 belongs to the next day
        {2000, 1, 3, -1, 7},   // hour -1 to the day before
        {2000, 3, 1, 5, 3},    // after the leap day
        {2026, 12, 14, 10, 1}, {0, 1, 1, 0, 6},     {1999, 12, 31, 12, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(weekDayOf(c.y, c.m, c.d, c.h), c.expected) << c.y << "-" << c.m << "-" << c.d
                                                               << " " << c.h << " h";
}

TEST(ReservoirRules, WindowsAndSeasonColumns) {
    ReservoirRuleTable t;
    sizeRuleTable(t, 2, 3);
    t.weekDays = {0, -1, 12345, 67};
    t.startHour = {0, -1, 6, 22};
    t.stopHour = {0, -1, 20, 4};
    struct Case {
        int c, weekDay, hour;
        bool active;
    } cases[] = {
        {1, 3, 0, true},    {2, 1, 6, true},   {2, 5, 20, true},  {2, 5, 21, false},
        {2, 6, 12, false},  {3, 6, 23, true},  {3, 7, 3, true},   {3, 7, 12, false},
        {3, 1, 23, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ruleActive(t, c.c, c.weekDay, c.hour), c.active)
            << "column " << c.c << " day " << c.weekDay << " hour " << c.hour;
    // A week-day list without hours never acts.
    t.weekDays[1] = 1234567;
    EXPECT_FALSE(ruleActive(t, 1, 3, 10));

    t.keys = {0, 1, 91, 182};
    int c;
    double w;
    ruleColumn(t, 1, c, w);
    EXPECT_EQ(c, 1);
    EXPECT_DOUBLE_EQ(w, 1.0);
    ruleColumn(t, ruleDayOfYear(3, 1), c, w);  // day 60: between the first two keys
    EXPECT_EQ(c, 2);
    EXPECT_DOUBLE_EQ(w, 59.0 / 90.0);
    ruleColumn(t, 300, c, w);  // beyond the last key: extrapolated
    EXPECT_EQ(c, 3);
    EXPECT_DOUBLE_EQ(w, 209.0 / 91.0);
}

TEST(ReservoirRules, ConnectionFlowCases) {
    const double B = 20, L = 150, k = 30, bottom = 400;
    auto manning = [&](double h, double S) {
        const double F = B * h, R = F / (2 * h + B);
        return k * std::cbrt(R * R) * F * std::sqrt(std::fabs(S));
    };
    EXPECT_NEAR(connectionFlow(401, 400.5, bottom, L, B, k), manning(1, 0.5 / L), 1e-9);
    EXPECT_NEAR(connectionFlow(400.5, 401, bottom, L, B, k), -manning(1, 0.5 / L), 1e-9);
    EXPECT_NEAR(connectionFlow(401, 399, bottom, L, B, k), manning(1, 1 / L), 1e-9);
    EXPECT_NEAR(connectionFlow(399, 402, bottom, L, B, k), -manning(2, 2 / L), 1e-9);
    EXPECT_EQ(connectionFlow(401, 401, bottom, L, B, k), 0.0);
    EXPECT_EQ(connectionFlow(399, 398, bottom, L, B, k), 0.0);
}

// A reservoir with a two-row table of constant outflow q, or rising from 0
// at volume 0 to top · slope.
SP_class reservoir(double V, double q0, double q1, double top = 1e9) {
    SP_class sp;
    ReservoirSettings s;
    s.tracerNames.assign(1, "");
    s.decay.assign(1, 0.0);
    sp.setParameters(s);
    sp.reservoirState[0] = V;
    sizeRuleTable(sp.rules, 2, 1);
    sp.rules.x = {0, 0, top};
    sp.rules.y[1] = {0, q0, q1};
    computeRuleSlopes(sp.rules);
    return sp;
}

// Registers the reservoir in the map as `code` with its level (m); with a
// target, connected to it by a channel 20 m wide and 150 m long, its
// bottom at 400 m, Strickler coefficient 30.
void place(SP_class& sp, ReservoirMap& map, int code, double level, int target = 0) {
    sp.code = code;
    sp.waterLevel = level;
    if (target) {
        sp.connection = true;
        sp.TargetReservoir = target;
        sp.ChannelWidth = 20;
        sp.ChannelBottom = 400;
        sp.ChannelLength = 150;
        sp.RoughnessCoeff = 30;
    }
    sp.registerByCode(map);
}

TEST(ReservoirOutflow, RuleTable) {
    // Linear: Q = V / 1e5 at the start-up (year 0 keeps the volume).
    SP_class lin = reservoir(4e5, 0, 1e4);
    EXPECT_NEAR(lin.computeOutflow(0, 60, 0, 0, 1, 1, 1, 0), 4.0, 1e-12);
    // Above the top volume the inflow passes.
    SP_class full = reservoir(2e9, 0, 1e4);
    EXPECT_DOUBLE_EQ(full.computeOutflow(7.5, 60, 0, 0, 1, 1, 1, 0), 7.5);
    // Internal steps longer than the routing step release nothing.
    lin.dTmin = 7200;
    EXPECT_EQ(lin.computeOutflow(0, 60, 0, 2000, 1, 1, 1, 0), 0.0);
    // The capacity limit.
    lin.dTmin = 60;
    lin.rules.targetCap[1] = 1.5;
    EXPECT_NEAR(lin.computeOutflow(0, 60, 0, 0, 1, 1, 1, 0), 1.5, 1e-12);
    // Table of volumes by flow: 0 m³/s at 0 m³, 10 m³/s at 1000 m³.
    SP_class inv = reservoir(500, 0, 1000, 10);
    inv.rules.tableIndex = true;
    computeRuleSlopes(inv.rules);
    EXPECT_NEAR(inv.computeOutflow(0, 60, 0, 0, 1, 1, 1, 0), 5.0, 1e-12);
}

TEST(ReservoirOutflow, RunningAverageOfTheVolumes) {
    // A window of 3 hours at hourly steps: the mean of the last three
    // volumes decides from 2 hours upwards; 1 hour keeps the current one.
    for (int hours : {1, 3}) {
        SP_class sp = reservoir(0, 0, 1e4);
        sp.UseRunningAvg = hours;
        double q = 0;
        for (double V : {1e5, 2e5, 3e5, 4e5}) {
            sp.reservoirState[0] = V;
            q = sp.computeOutflow(0, 60, 0, 0, 1, 1, 1, 0);
        }
        EXPECT_NEAR(q, hours == 1 ? 4.0 : 3.0, 1e-12) << hours << " h";
        EXPECT_EQ(sp.runningAverage.size(), hours == 1 ? 1u : 3u);
    }
}

TEST(ReservoirOutflow, AnEmptiedReservoirReleasesWhatItHeldOnce) {
    // 100 m³ and 10 m³/s inflow for an hour under a rule asking 1000 m³/s:
    // the first internal step empties the reservoir, every later one
    // passes the minute's inflow; the deficit of the first is not charged
    // again.
    SP_class rule = reservoir(100, 1000, 1000);
    EXPECT_NEAR(rule.computeOutflow(10, 60, 0, 2000, 6, 1, 12, 0), (100 + 36000) / 3600.0, 1e-9);

    // The same through a channel to a lower reservoir: 100 m³, no inflow;
    // the outflow never turns negative.
    ReservoirMap map;
    SP_class low = reservoir(0, 0, 0);
    place(low, map, 1, 400.5);
    SP_class high = reservoir(100, 0, 0);
    high.surfaceArea = 1e9;
    place(high, map, 2, 401, 1);
    EXPECT_NEAR(high.computeOutflow(0, 60, 0, 2000, 6, 1, 12, 0), 100 / 3600.0, 1e-9);
}

// Reservoir 2 (1e6 m³ at 400.5 m) is connected to reservoir 1 (1000 m³ at
// 401 m): the levels send water back from 1 into 2. Reservoir 1 can give
// no more than it holds; with ample water the flow is the channel's. A
// negative inflow a reservoir cannot pay empties it and shows as its
// balance error instead of leaving a negative volume to be set to 0.
TEST(ReservoirOutflow, AFlowBackThroughAConnectionIsBoundedByWhatTheTargetHolds) {
    const double channel = connectionFlow(400.5, 401, 400, 150, 20, 30);
    ASSERT_LT(channel * 3600, -1000.0);
    for (double held : {1000.0, 1e9}) {
        ReservoirMap map;
        SP_class target = reservoir(held, 0, 0);
        place(target, map, 1, 401);
        SP_class sp = reservoir(1e6, 0, 0);
        place(sp, map, 2, 400.5, 1);
        const double expected = held < 1e6 ? -held / 3600.0 : channel;
        EXPECT_NEAR(sp.computeOutflow(0, 60, 0, 2000, 6, 1, 12, 0), expected, 1e-9) << held << " m3 held";
    }
    SP_class sp = reservoir(500, 0, 0);
    const double inflow[1] = {-1.0};
    double* routed[1] = {nullptr};
    sp.runStep(60, 0, 0, routed, inflow, 2000, 6, 1, 12, 0);
    EXPECT_EQ(sp.reservoirState[0], 0.0);
    EXPECT_EQ(sp.outflow, 0.0);
    EXPECT_NEAR(sp.balance[SP_class::Err][0], 3100.0, 1e-9);
}

// A connection's flow goes to one reservoir only (the next of its
// description, or the first of the description downstream): the target
// it names must be that reservoir, found by the object it registered, not
// a reservoir that merely shares the code or lies elsewhere.
TEST(ReservoirRules, AConnectionTargetsTheReservoirItsFlowReaches) {
    ReservoirMap map;
    SP_class target = reservoir(1e6, 0, 0);
    place(target, map, 1, 401);
    SP_class other = reservoir(1000, 0, 0);
    place(other, map, 3, 401);
    SP_class twin = reservoir(1000, 0, 0);
    place(twin, map, 1, 401);  // registered second: the code stays with target
    SP_class sp = reservoir(1000, 0, 0);
    place(sp, map, 2, 400.5, 1);
    struct Case {
        const SP_class* receiver;
        int code;
        const char* what;
    } cases[] = {{&target, 0, "the target receives the flow"},
                 {&other, 29, "another reservoir receives it"},
                 {&twin, 29, "a reservoir of the target's code not registered under it"},
                 {nullptr, 29, "no reservoir receives it"}};
    for (const Case& c : cases) {
        int code = 0;
        try {
            sp.checkConnectionReceiver(c.receiver, "routing description 1 (TG 1)");
        } catch (int e) {
            code = e;
        }
        EXPECT_EQ(code, c.code) << c.what;
    }
    // A reservoir without a connection has no target to check.
    SP_class plain = reservoir(1000, 0, 0);
    place(plain, map, 4, 400);
    EXPECT_NO_THROW(plain.checkConnectionReceiver(nullptr, "routing description 1 (TG 1)"));
}

TEST(ReservoirRules, ReadFromTheControlFile) {
    const std::string text =
        "[other]\n1\n"
        "[abstraction_rule_reservoir_3]\r\n"
        "3 1 182\n"
        "0.0      0.0   0.0\n"
        "5.0e6    2.0   1.0\n"
        "9.0e6   40.0  30.0\n"
        "TargetCap = 50 50\n"
        "WeekDays = 1234567 12345\n"
        "start_hour = 0 6\n"
        "stop_hour = 23 20\n"
        "\n"
        "[abstraction_rule_reservoir_4]\n"
        "2 99\n0 0\n1 1\n"
        "[abstraction_rule_reservoir_5]\n"
        "2 1 99\n0 0 0\n1 1 1\n"
        "WeekDays = -1 12345\n";
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    SP_class a = reservoir(0, 0, 0);
    a.code = 3;
    a.readRules(f);
    EXPECT_EQ(a.rules.nRows, 3);
    EXPECT_EQ(a.rules.nCols, 2);
    EXPECT_EQ(a.rules.keys[2], 182);
    EXPECT_DOUBLE_EQ(a.rules.y[2][3], 30.0);
    EXPECT_DOUBLE_EQ(a.rules.s[1][2], 38.0 / 4e6);
    EXPECT_EQ(a.rules.targetCap[2], 50.0);
    EXPECT_EQ(a.rules.weekDays[2], 12345);
    EXPECT_EQ(a.rules.startHour[2], 6);
    EXPECT_EQ(a.rules.stopHour[1], 23);
    // One column applies all year whatever its key; every column keeps its
    // own week days, a "-1" is not repeated into the next.
    SP_class b = reservoir(0, 0, 0);
    b.code = 4;
    b.readRules(f);
    EXPECT_EQ(b.rules.nCols, 1);
    EXPECT_EQ(b.rules.keys[1], 1);
    SP_class c = reservoir(0, 0, 0);
    c.code = 5;
    c.readRules(f);
    EXPECT_EQ(c.rules.weekDays[1], -1);
    EXPECT_EQ(c.rules.weekDays[2], 12345);
    std::fclose(f);
}

// The start volume of the entry against the volumes of the rule table read
// behind it (the first column, or the others for a table by outflow): not
// below them, and above them only up to volumes no reservoir holds; a
// hydraulic connection has no table to hold it to.
TEST(ReservoirRules, StartVolumeWithinTheTable) {
    struct Case {
        const char* v0;
        const char* section;
        int code;
        const char* why;
    };
    const char* byVolume = "2\n0 0\n1e6 10\n";
    const char* fromHalf = "2\n5e5 0\n1e6 10\n";
    const char* byFlow = "2 1 182\n0 0 0\n10 1e6 8e5\nTableIndex = Flow\n";
    const char* connection =
        "0\nHydraulicConnection { TargetReservoir = 2; ChannelWidth = 2; ChannelBottom = 1; "
        "ChannelLength = 5; RoughnessCoeff = 30; }\n";
    const std::vector<Case> cases = {
        {"0", byVolume, 0, "the lowest volume"},
        {"1e6", byVolume, 0, "the highest volume"},
        {"1000001", byVolume, 0, "above the highest volume: it passes its inflow"},
        {"1e14", byVolume, 0, "far above the highest volume"},
        {"1e15", byVolume, 35, "beyond any reservoir"},
        {"1e300", byVolume, 35, "finite but beyond any reservoir"},
        {"4e5", fromHalf, 35, "below the lowest volume"},
        {"5e5", byFlow, 0, "inside the volumes of a table by outflow"},
        {"1e6", byFlow, 0, "the largest volume of any column"},
        {"2e6", byFlow, 0, "above the volumes of a table by outflow"},
        {"1e12", connection, 0, "a connection has no table"},
    };
    for (const Case& c : cases) {
        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        std::fputs((std::string("[abstraction_rule_reservoir_1]\n") + c.section).c_str(), f);
        SP_class sp = reservoir(0, 0, 0);
        int thrown = 0;
        try {
            sp.readParameters(1, std::string("SP 1 (file = r.txt , V0 = ") + c.v0 +
                                     ", C0 = 0 0 0 0 0 0 0 0 0)");
            sp.readRules(f);
        } catch (int code) {
            thrown = code;
        }
        EXPECT_EQ(thrown, c.code) << c.why;
        std::fclose(f);
    }
}

// A reservoir whose entry starts it above its table's top volume (1e6 m³)
// passes exactly its inflow in every routing step and keeps its volume,
// whatever the rule would release at the top (10 m³/s).
TEST(ReservoirOutflow, StartedAboveTheTableItPassesItsInflow) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs("[abstraction_rule_reservoir_1]\n2\n0 0\n1e6 10\n", f);
    SP_class sp = reservoir(0, 0, 0);
    sp.readParameters(1, "SP 1 (file = r.txt , V0 = 1.5e6, C0 = 0 0 0 0 0 0 0 0 0)");
    sp.readRules(f);
    std::fclose(f);
    double routedRow[3] = {0, 0, 0};
    double* routed[2] = {routedRow, routedRow};
    int hour = 0;
    for (double q : {0.0, 3.0, 25.0, 0.5, 0.0}) {
        const double inflow[2] = {q, 0};
        sp.runStep(60, 0, 0, routed, inflow, 2000, 6, 1, ++hour, 0);
        // The mean of the 60 internal steps' flows: to round-off.
        EXPECT_NEAR(sp.outflow, q, 1e-13 * (1 + q)) << "hour " << hour;
        EXPECT_NEAR(sp.reservoirState[0], 1.5e6, 1e-15 * 1.5e6 + 1e-9 * q * 3600) << "hour " << hour;
        EXPECT_NEAR(sp.balance[SP_class::Qout][0], q * 3600, 1e-9 * (1 + q * 3600)) << "hour " << hour;
    }
}

}  // namespace

// The row count of a rule table is its first word read whole: "1e308" read
// by its prefix was one row, and the rows after it were dropped.
TEST(ReservoirRules, RowCountReadWhole) {
    const struct {
        const char* first;
        int rows;  // -1: refused
    } cases[] = {
        {"7", 7},
        {"  3 1 182 366   days of the year", 3},
        {"HydraulicConnection {", 0},
        {"", 0},
        {"1e308", -1},
        {"2.5", -1},
        {"7x", -1},
        {"99999999999", -1},
    };
    for (const auto& c : cases) {
        std::string said;
        int rows = -2;
        try {
            rows = SP_class::ruleTableRowCount(c.first, [&](const std::string& what) {
                said = what;
                throw 29;
            });
        } catch (int) {
            rows = -1;
        }
        EXPECT_EQ(rows, c.rows) << c.first;
        if (c.rows < 0) EXPECT_NE(said.find("the row count: value"), std::string::npos) << said;
    }
}
