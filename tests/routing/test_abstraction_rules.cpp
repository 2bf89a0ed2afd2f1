// Abstraction rules: the season columns and their blending, the top row
// without extrapolation, the inverted table, the capacity of the receiving
// channel, and the week-day and hour windows that only the volume lookup
// honours; values worked out by hand from a three-row table.
#include <gtest/gtest.h>

#include <cmath>

#include "routing/AL_class.h"
#include "routing/ReservoirKernels.h"

namespace {

constexpr double Area = 8, Dt = 60;
// mm per routing step over 8 km² of one m³/s in an hour.
constexpr double MmPerM3s = Dt / Area * 0.06;

// Keys day 1 and day 32; flows 0, 10, 20 m³/s; January takes half the
// flow up to 5 m³/s, February all of it up to 10 m³/s.
void makeRule(AL_class& al, AL_class::Mode mode, int nCols = 2) {
    AbstractionSettings s;
    s.area = Area;
    s.dt = Dt;
    al.setParameters(s);
    al.mode = mode;
    ReservoirRuleTable& t = al.rules;
    sizeRuleTable(t, 3, nCols);
    t.keys[1] = 1;
    t.x = {0, 0, 10, 20};
    t.y[1] = {0, 0, 5, 5};
    if (nCols > 1) {
        t.keys[2] = 32;
        t.y[2] = {0, 0, 10, 10};
    }
    computeRuleSlopes(t);
}

TEST(AbstractionRules, FlowLookupColumnsBlendAndTopRow) {
    AL_class al;
    makeRule(al, AL_class::InternWithRule);
    const double w16 = 15.0 / 31;  // day 16 between the keys 1 and 32
    struct Case {
        int month, day;
        double q, expected;  // m³/s
    } cases[] = {
        {1, 1, 4, 2},                              // first column alone
        {2, 1, 4, 4},                              // day 32: the second column
        {1, 16, 4, (1 - w16) * 2 + w16 * 4},       // blended
        {1, 1, 12, 5},                             // flat segment
        {1, 16, 25, 10},                           // above the top: column 2 alone
        {1, 1, 0, 0},                              // at the first key
        {1, 1, -1, 0},                             // below it
    };
    for (const Case& c : cases)
        EXPECT_NEAR(al.lookupSeasonalTable(nullptr, c.q, 2000, c.month, c.day, 12, 0),
                    c.expected * MmPerM3s, 1e-12)
            << c.month << "/" << c.day << " q " << c.q;
}

TEST(AbstractionRules, RuleModeTakesAtMostTheFlowLeft) {
    // Mode 6 on 8 km²: Q of 4 m³/s gives a rule value of 2 m³/s; with
    // earlier abstractions of 3 m³/s only 1 m³/s is left.
    AL_class al;
    makeRule(al, AL_class::InternWithRule);
    const double Q = 4 * MmPerM3s;
    double sum = 0;
    EXPECT_NEAR(al.computeAbstraction(nullptr, sum, Q, 2000, 1, 1, 0), 2 * MmPerM3s, 1e-8);
    EXPECT_NEAR(sum, 2 * MmPerM3s, 1e-8);
    sum = 3 * MmPerM3s;
    EXPECT_NEAR(al.computeAbstraction(nullptr, sum, Q, 2000, 1, 1, 0), 1 * MmPerM3s, 1e-8);
    EXPECT_NEAR(sum, Q, 1e-12);
}

TEST(AbstractionRules, InvertedTable) {
    // x the abstraction, y the key: key 4 lies a fifth into 0..20 of the
    // first segment, which spans 0..5 m³/s.
    AL_class al;
    makeRule(al, AL_class::InternWithRule, 1);
    al.rules.tableIndex = true;
    al.rules.x = {0, 0, 5, 6};
    al.rules.y[1] = {0, 0, 20, 30};
    computeRuleSlopes(al.rules);
    EXPECT_NEAR(al.lookupSeasonalTable(nullptr, 4, 2000, 1, 1, 0, 0), 1 * MmPerM3s, 1e-12);
    EXPECT_NEAR(al.lookupSeasonalTable(nullptr, 25, 2000, 1, 1, 0, 0), 5.5 * MmPerM3s, 1e-12);
    EXPECT_EQ(al.lookupSeasonalTable(nullptr, 0, 2000, 1, 1, 0, 0), 0);
}

TEST(AbstractionRules, CapacityOfTheReceivingChannel) {
    // The receiving channel (position 3, 4 km²) already carries 1 m³/s.
    double flow0[4] = {0, 0, 0, 1 * Dt / 4 * 0.06};
    double* routed[1] = {flow0};
    struct Case {
        double cap, q, expected;  // m³/s
    } cases[] = {
        {-1, 4, 0},  // no TargetCap: any flow exceeds the default
        {3, 2, 1},   // 1 + 1 fits
        {3, 4, 2},   // 1 + 2 fills it
        {3, 8, 2},   // 1 + 4 is cut to 2
        {0.5, 8, 0}, // already above the cap: nothing, never negative
    };
    for (const Case& c : cases) {
        AL_class al;
    makeRule(al, AL_class::InternWithRule, 1);
        al.setRuleValues(2, 4, 1, 3, 4);
        al.rules.targetCap[1] = c.cap;
        EXPECT_NEAR(al.lookupSeasonalTable(routed, c.q, 2000, 1, 1, 0, 0), c.expected * MmPerM3s,
                    1e-9)
            << "cap " << c.cap << " q " << c.q;
        // Without a receiving description the cap does not apply.
        AL_class free;
    makeRule(free, AL_class::InternWithRule, 1);
        free.rules.targetCap[1] = c.cap;
        EXPECT_NEAR(free.lookupSeasonalTable(routed, c.q, 2000, 1, 1, 0, 0),
                    (c.q > 10 ? 5 : c.q / 2) * MmPerM3s, 1e-12);
    }
}

TEST(AbstractionRules, VolumeLookupHonoursWindowsFlowLookupDoesNot) {
    // Saturdays 6 to 20 h; 2000-01-01 was a Saturday. Key: volume in m³,
    // result in m³/s without conversion.
    AL_class al;
    makeRule(al, AL_class::InternWithRuleFromReservoir, 1);
    al.rules.weekDays[1] = 6;
    al.rules.startHour[1] = 6;
    al.rules.stopHour[1] = 20;
    struct Case {
        int month, day, hour;
        bool active;
    } cases[] = {
        {1, 1, 12, true},  {1, 1, 6, true},  {1, 1, 21, false}, {1, 1, 5, false},
        {1, 2, 12, false},  // Sunday
        {1, 8, 12, true},   // the next Saturday
        {0, 2, 12, true},   // start-up passes: no window
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(al.lookupSeasonalTable2(nullptr, 4, 2000, c.month, c.day, c.hour, 0),
                    c.active ? 2 : 0, 1e-12)
            << c.month << "/" << c.day << " " << c.hour << " h";
        EXPECT_NEAR(al.lookupSeasonalTable(nullptr, 4, 2000, c.month, c.day, c.hour, 0),
                    2 * MmPerM3s, 1e-12);
    }
    EXPECT_NEAR(al.lookupSeasonalTable2(nullptr, 30, 2000, 1, 1, 12, 0), 5, 1e-12);
}

}  // namespace
