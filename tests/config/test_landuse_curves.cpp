// Land-use parameter curves by day: day of the year, interpolation with year
// wrap, altitude shift, dynamic-phenology start, monthly form, vegetation
// period and n-factor.
#include <gtest/gtest.h>
#include <omp.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "config/LanduseTable.h"

namespace {

// Parses short land-use entries and compares the values their curves return for a day with values
// worked out by hand. The fixture writes four fixpoint days and values into an entry text, and the
// curve functions interpolate between the two fixpoints around the requested day. Tests of
// cell-dependent behaviour first hand the entry grids with start days, forcing sums or the cell's
// own fixpoint days, then call the same functions. Failures arrive as thrown integers, which
// codeOf turns into return values, while the message text is read from the console stream.
class LanduseCurves : public ::testing::Test {
protected:
    // Has to stay above diag: members are constructed in the order of declaration, and diag is
    // given this stream.
    std::ostringstream console;
    DiagStream diag{"diag.xml", 4, console};

    // The values in hundredths, for the lists that hold fractions.
    static std::string hundredths(const std::string& values) {
        std::istringstream in(values);
        std::ostringstream out;
        double v;
        // For example "1 2 3 4" becomes "0.01 0.02 0.03 0.04"; the flag only suppresses the blank
        // before the first value.
        for (bool first = true; in >> v; first = false) out << (first ? "" : " ") << v / 100.0;
        return out.str();
    }

    // An entry with the given method word, days and LAI values; the other
    // lists repeat the LAI values so every curve can be compared (albedo and
    // the vegetation cover, fractions, in hundredths).
    LanduseTableEntry make(const std::string& method, const std::string& days, const std::string& values,
                           const std::string& altDep = "0 0 0 0", const std::string& extra = "") {
        // The method word is both the value of the method key and the name passed to parse, so the
        // two always agree. The extra text lands directly before the closing brace and must
        // therefore end each of its keys with a semicolon.
        const std::string text = "9 test { method = " + method + "; RootDist = 1; TReduWet = 1; HReduDry = 1; " +
                                 "JulDays = " + days + "; Albedo = " + hundredths(values) + "; rsc = " + values +
                                 "; LAI = " + values + "; Z0 = " + values + "; VCF = " + hundredths(values) +
                                 "; RootDepth = " + values + "; AltDep = " + altDep + "; " + extra + "}";
        LanduseTableEntry e;
        e.parse(&diag, text.c_str(), method.c_str());
        return e;
    }
};

// BeginFirstSeason depends on two of these numbers: maxStartJDforDP1 = 100 and DP1_t1_dorm = 30
// give its expected start day of 70.
const std::string PHENOLOGY = "F* = 300; DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 100; ";

// One grid with a single cell [1][1] for layer 1.
struct CellGrid {
    // Row 0 and column 0 are only padding, because layers, rows and columns are counted from 1.
    double value[2][2] = {{0, 0}, {0, 0}};
    double* rows[2] = {value[0], value[1]};
    // These pointers lead into the object itself: a copy would still point at the original's
    // values, and the result of grids() is valid only while the object lives.
    double** layers[2] = {nullptr, rows};
    double*** grids() { return layers; }
};

// Returns 0 when nothing is thrown, so 0 stands for success in the case tables. Exceptions of
// other types pass through and fail the test.
int codeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (int code) {
        return code;
    }
    return 0;
}

}  // namespace

TEST(LanduseDayOfYear, GregorianCalendar) {
    const struct {
        // 2000 is a leap year because 400 divides it, while 1900 and 2100 are not. So 29 February
        // 2024 is 31 + 29 = 60, and 1 March 2100 is 31 + 28 + 1 = 60 as well.
        int day, month, year, expected;
    } cases[] = {
        {29, 2, 2024, 60}, {31, 12, 2000, 366}, {31, 12, 1900, 365}, {1, 3, 2100, 60},
        {1, 1, 2023, 1},   {5, 13, 2023, 339},  // a month above 12 counts January..November
        {5, 0, 2023, 5},                       // a month of 1 or less counts none
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LanduseTableEntry::dayOfYear(c.day, c.month, c.year), c.expected)
            << c.day << "." << c.month << "." << c.year;
    }
    // 334 + 40 = 374 lies beyond the end of the year, and the next line's -1 before its start;
    // both stop with code 150.
    EXPECT_EQ(codeOf([] { LanduseTableEntry::dayOfYear(40, 12, 2023); }), 150);
    EXPECT_EQ(codeOf([] { LanduseTableEntry::dayOfYear(-1, 1, 2023); }), 150);
}

TEST_F(LanduseCurves, InterpolationWithYearWrap) {
    // The wrap counts 366 days: fixpoint 1 comes again at 110 + 366 = 476, and fixpoint 4 lies at
    // 280 - 366 = -86 for days early in the year. Both views span 196 days, so the curve falls
    // from 4 to 1 along the same slope on either side of the new year.
    const LanduseTableEntry e = make("VariableDayCount", "110 140 250 280", "1 2 3 4");
    const struct {
        int day;
        double expected;
    } cases[] = {
        {110, 1.0},
        {125, 1.5},
        {280, 4.0},
        {300, 4.0 + (300.0 - 280.0) / 196.0 * (1.0 - 4.0)},  // towards (476, 1)
        {50, 4.0 + (50.0 + 86.0) / 196.0 * (1.0 - 4.0)},     // from (-86, 4)
        {366, 4.0 + 86.0 / 196.0 * (1.0 - 4.0)},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(e.getLeafAreaIndex(&diag, c.day, 400.0, 1, 1, 1), c.expected, 1e-12) << c.day;
        // Every curve of the family runs on its own list with the same rules.
        EXPECT_NEAR(e.getAlbedo(&diag, c.day, 400.0, 1, 1, 1), c.expected / 100.0, 1e-12) << c.day;
        EXPECT_NEAR(e.getCanopyResistance(&diag, c.day, 400.0, 1, 1, 1), c.expected, 1e-12) << c.day;
        EXPECT_NEAR(e.getRootDepth(&diag, c.day, 400.0, 1, 1, 1), c.expected, 1e-12) << c.day;
    }
    // Plain numbers as a check on the expressions in the table: 4 - 3 * 20 / 196 is about 3.69,
    // and 4 - 3 * 136 / 196 about 1.92.
    EXPECT_NEAR(e.getLeafAreaIndex(&diag, 300, 400, 1, 1, 1), 3.69, 0.01);
    EXPECT_NEAR(e.getLeafAreaIndex(&diag, 50, 400, 1, 1, 1), 1.92, 0.01);
    // The date form goes through the day of the year.
    EXPECT_NEAR(e.getLeafAreaIndexForDate(&diag, 5, 5, 2023, 400, 1, 1, 1), 1.5, 1e-12);  // day 125
    // Two fixpoints on one day: the earlier one's value on that day.
    const LanduseTableEntry twin = make("VariableDayCount", "110 140 140 280", "1 2 3 4");
    // The interval from 140 to 140 has length zero, so this day must be answered without dividing
    // by it.
    EXPECT_DOUBLE_EQ(twin.getLeafAreaIndex(&diag, 140, 400, 1, 1, 1), 2.0);
}

TEST_F(LanduseCurves, AltitudeShift) {
    const LanduseTableEntry up = make("VariableDayCount", "110 140 250 280", "1 2 3 4", "0.025 0.025 0.025 0.025");
    const LanduseTableEntry down = make("VariableDayCount", "110 140 250 280", "1 2 3 4", "-0.025 -0.025 -0.025 -0.025");
    const auto corrected = [](const LanduseTableEntry& e, double altitude) {
        std::vector<int> days;
        // Index 0 is the last fixpoint seen from the year before, and 1 to 4 are the fixpoints
        // themselves. The -1 stands for an unknown phenology start.
        for (int i = 0; i <= 4; ++i) days.push_back(e.correctedDay(i, altitude, -1));
        return days;
    };
    // The shift is the height above 400 m times the days per metre: 1000 * 0.025 = 25 days, so 110
    // becomes 135. Element 0 stays at 280 - 366 = -86.
    EXPECT_EQ(corrected(up, 1400.0), (std::vector<int>{-86, 135, 165, 275, 305}))
        << "element 0 keeps the uncorrected last day";
    EXPECT_EQ(corrected(down, 1400.0), (std::vector<int>{-86, 85, 115, 225, 255}));
    EXPECT_EQ(corrected(up, 400.0), (std::vector<int>{-86, 110, 140, 250, 280}));
    // Truncation toward zero: 39 m above 400 m and 0.025 d/m is 0.975 days.
    EXPECT_EQ(corrected(up, 439.0)[1], 110);
    // Below 400 m the height difference is negative, so -39 * -0.025 is again 0.975 and is cut to
    // 0 days.
    EXPECT_EQ(corrected(down, 361.0)[1], 110);

    // Day 150 is halfway between the shifted days 135 and 165; on the next line day 100 is halfway
    // between 85 and 115.
    EXPECT_DOUBLE_EQ(up.getLeafAreaIndex(&diag, 150, 1400.0, 1, 1, 1), 1.5);
    EXPECT_DOUBLE_EQ(down.getLeafAreaIndex(&diag, 100, 1400.0, 1, 1, 1), 1.5);
}

TEST_F(LanduseCurves, AltitudeShiftRange) {
    // Day 341 + 25 = 366 and day 1 - 1 = 0 pass; one day more or less stops.
    const struct {
        const char* days;
        const char* altDep;
        // At 1400 m, 0.001 days per metre move a fixpoint by exactly one day.
        double altitude;
        // The expected codes put the limits at 366 above and -1 below: 367 and -2 stop with 152,
        // while 0 and -1 still pass.
        int code;
        const char* message;
    } cases[] = {
        {"1 100 200 341", "0 0 0 0.025", 1400.0, 0, nullptr},  // 366
        {"1 100 200 342", "0 0 0 0.025", 1400.0, 152, "Julian day of 367 for fix point 4 (JD should be between 1 and 366)"},
        {"1 100 200 300", "-0.001 0 0 0", 1400.0, 0, nullptr},  // 0
        {"1 100 200 300", "-0.002 0 0 0", 1400.0, 0, nullptr},  // -1
        {"1 100 200 300", "-0.003 0 0 0", 1400.0, 152, "Julian day of -2 for fix point 1 (JD"},
    };
    for (const auto& c : cases) {
        const LanduseTableEntry e = make("VariableDayCount", c.days, "1 2 3 4", c.altDep);
        // The stream collects the output of all cases, so it is emptied to keep an earlier message
        // from satisfying the search.
        console.str("");
        EXPECT_EQ(codeOf([&] { e.getLeafAreaIndex(&diag, 150, c.altitude, 1, 1, 1); }), c.code)
            << c.days << " / " << c.altDep;
        if (c.message != nullptr) {
            EXPECT_NE(console.str().find("\n---ERROR--\naltitude correction resulted in a "), std::string::npos);
            EXPECT_NE(console.str().find(c.message), std::string::npos) << console.str();
        }
    }
    // The root-depth curve adds where it happened.
    const LanduseTableEntry e = make("VariableDayCount", "1 100 200 342", "1 2 3 4", "0 0 0 0.025");
    console.str("");
    // The last three arguments are layer, i and j, in the order the message confirms.
    EXPECT_EQ(codeOf([&] { e.getRootDepth(&diag, 150, 1400.0, 2, 3, 4); }), 152);
    EXPECT_NE(console.str().find("Coordinates: i=3, j=4\nLayer=2\nAltitude=1400m\nJulday=150\nLanduse Code=9\nTStart=-1"),
              std::string::npos)
        << console.str();
}

TEST_F(LanduseCurves, DynamicStartHoldsTheCurve) {
    // Fixpoint 3 is the phenology start; fixpoint 4 lies 30 days after it.
    for (const char* method : {"DynamicPhenology_1", "DynamicPhenology_4"}) {
        std::string extra = PHENOLOGY;
        if (std::string(method) == "DynamicPhenology_4")
            extra += "DP4_t0_dorm = 1; DP4_t1_dorm = 2; DP4_T0 = 3; DP4_T1 = 4; DP4_Par_a = 5; DP4_Par_b = 6; "
                     "DP4_T_xylstop = 7; DP4_t_xs1 = 8; DP4_SPSLF = 3; ";
        // The -1 among the days marks fixpoint 3 as the dynamic one, and the 30 after it counts
        // from that start, not from the new year.
        LanduseTableEntry e = make(method, "1 100 -1 30", "10 20 30 40", "0 0 0 0", extra);
        ASSERT_EQ(e.dynamicFixpoint, 3);
        // Without a known start the curve stays at fixpoint 2 from day 101 on.
        for (int day : {101, 200, 365}) {
            EXPECT_DOUBLE_EQ(e.getLeafAreaIndex(&diag, day, 400, 1, 1, 1), 20.0) << method << " " << day;
            EXPECT_DOUBLE_EQ(e.getCanopyResistance(&diag, day, 400, 1, 1, 1), 20.0) << method << " " << day;
        }
        CellGrid start;
        // With the start on day 120, fixpoint 4 falls on day 150.
        start.value[1][1] = 120.0;
        e.setPhenologyStartGrids(start.grids());
        // There is no ramp from fixpoint 2 to the start: interpolating would give 25 on day 110,
        // but the curve holds 20 up to and including day 120. After that it runs from 30 to 40, so
        // day 135 gives 30 + 10 * 15 / 30 = 35.
        const struct {
            int day;
            double expected;
        } cases[] = {{100, 20.0}, {110, 20.0}, {120, 20.0}, {135, 35.0}, {150, 40.0}};
        for (const auto& c : cases) {
            EXPECT_DOUBLE_EQ(e.getLeafAreaIndex(&diag, c.day, 400, 1, 1, 1), c.expected) << method << " " << c.day;
            EXPECT_DOUBLE_EQ(e.getCanopyResistance(&diag, c.day, 400, 1, 1, 1), c.expected) << method << " " << c.day;
        }
    }
}

TEST_F(LanduseCurves, CellFixpointDaysAndForcing) {
    std::string extra = PHENOLOGY + "ForcingThreshold = -1 50 -1 -1; ";
    LanduseTableEntry e = make("DynamicPhenology_3", "1 100 200 366", "10 20 30 40", "0 0 0 0", extra);
    // The cell's own days (slot 0: forcing threshold reached last).
    double q[5] = {0.0, 1.0, 90.0, 200.0, 366.0};
    // The days are addressed as layer, row, column, slot; index 0 of the first three levels is
    // null because counting starts at 1.
    double* cell[2] = {nullptr, q};
    double** rows[2] = {nullptr, cell};
    double*** layers[2] = {nullptr, rows};
    CellGrid forcing;
    forcing.value[1][1] = 25.0;
    e.setCellFixpointDays(layers, 4);
    e.setForcingSumGrids(forcing.grids());
    // Day 50 lies in interval 2, whose threshold interpolates by forcing.
    EXPECT_DOUBLE_EQ(e.getLeafAreaIndex(&diag, 50, 400, 1, 1, 1), 15.0);
    // Interval 3 has no threshold: by day between the cell's days.
    EXPECT_DOUBLE_EQ(e.getLeafAreaIndex(&diag, 145, 400, 1, 1, 1), 25.0);
    // The vegetation start answers on every day inside the window.
    e.StartVegetationPeriodForBalance = 2;
    e.StopVegetationPeriodForBalance = 3;
    // The window runs between the cell's days of fixpoints 2 and 3, here 90 to 200. Day 50 lies
    // before it and gives -1.
    EXPECT_DOUBLE_EQ(e.getVegetationStartDay(&diag, 145, 400, 1, 1, 1), 145.0);
    EXPECT_DOUBLE_EQ(e.getVegetationStartDay(&diag, 50, 400, 1, 1, 1), -1.0);
    // The stop answers only on the cell's day of the stop fixpoint.
    EXPECT_DOUBLE_EQ(e.getVegetationStopDay(&diag, 200, 400, 1, 1, 1), 200.0);
    EXPECT_DOUBLE_EQ(e.getVegetationStopDay(&diag, 201, 400, 1, 1, 1), -1.0);
}

TEST_F(LanduseCurves, MonthlyFormOfTheOneLineEntries) {
    LanduseTableEntry e;
    // The twelve values from 10 to 120 are the monthly resistances, January to December, each
    // reached on the 15th of its month.
    e.parseOneLine(&diag,
                   "4 field 0.2 10 20 30 40 50 60 70 80 90 100 110 120 110 140 250 280 1 2 3 4 0.1 0.2 0.3 0.4 "
                   "0.5 0.6 0.7 0.8 0.2 0.3 0.4 0.5 1 1",
                   2);
    EXPECT_DOUBLE_EQ(e.getCanopyResistanceForDate(&diag, 15, 3, 2001, 400, 1, 1, 1), 30.0);
    EXPECT_NEAR(e.getCanopyResistanceForDate(&diag, 14, 3, 2001, 400, 1, 1, 1),
                interpolateFixpoints(15, 20, 46, 30, 41), 1e-12);
    // The start of January continues from December.
    EXPECT_NEAR(e.getEvaporationResistanceForDate(&diag, 1, 1, 2001, 400, 1, 1, 1),
                interpolateFixpoints(15, 120, 46, 10, 31), 1e-12);
    // Day 74 of a common year is 15 March.
    EXPECT_DOUBLE_EQ(e.getCanopyResistance(&diag, 74, 400, 1, 1, 1), 30.0);
    // Interception resistance does not follow the monthly values, which would lie between 70 and
    // 80 on this date.
    EXPECT_DOUBLE_EQ(e.getInterceptionResistanceForDate(&diag, 20, 7, 2001, 400, 1, 1, 1), 20.0);
    // Unlike dayOfYear, the monthly form rejects months outside 1 to 12, with separate codes for
    // too high and too low.
    EXPECT_EQ(codeOf([&] { e.getCanopyResistanceForDate(&diag, 1, 13, 2001, 400, 1, 1, 1); }), 155);
    EXPECT_EQ(codeOf([&] { e.getCanopyResistanceForDate(&diag, 1, 0, 2001, 400, 1, 1, 1); }), 154);
    EXPECT_EQ(codeOf([&] { e.getCanopyResistance(&diag, -3, 400, 1, 1, 1); }), 153);
}

TEST_F(LanduseCurves, VegetationPeriodDays) {
    LanduseTableEntry e = make("VariableDayCount", "110 140 250 280", "1 2 3 4");
    // Both fields hold fixpoint numbers, not days: 2 stands for day 140 and 3 for day 250. With
    // this method start and stop each answer on that single day and give -1 on the others.
    e.StartVegetationPeriodForBalance = 2;
    e.StopVegetationPeriodForBalance = 3;
    for (int day = 1; day <= 366; ++day) {
        const double stop = e.getVegetationStopDay(&diag, day, 400, 1, 1, 1);
        EXPECT_DOUBLE_EQ(stop, day == 250 ? 250.0 : -1.0) << day;
        const double start = e.getVegetationStartDay(&diag, day, 400, 1, 1, 1);
        EXPECT_DOUBLE_EQ(start, day == 140 ? 140.0 : -1.0) << day;
    }
    // A fixpoint number of 0 switches the answer to 0, even on days that matched before: 7
    // September 2001 is day 243 + 7 = 250.
    e.StartVegetationPeriodForBalance = 0;
    e.StopVegetationPeriodForBalance = 0;
    EXPECT_DOUBLE_EQ(e.getVegetationStartDay(&diag, 140, 400, 1, 1, 1), 0.0);
    EXPECT_DOUBLE_EQ(e.getVegetationStopDayForDate(&diag, 7, 9, 2001, 400, 1, 1, 1), 0.0);
}

TEST_F(LanduseCurves, NFactor) {
    // The altitude factors are not 0 here, so a shift applied by mistake would move the results;
    // getNFactor takes no altitude at all.
    const LanduseTableEntry with = make("VariableDayCount", "110 140 250 280", "1 2 3 4", "0.1 0.1 0.1 0.1",
                                        "n-factor = 0.5 0.6 0.7 0.8; ");
    // Table days, no altitude shift.
    EXPECT_NEAR(with.getNFactor(&diag, 125), 0.55, 1e-12);
    EXPECT_NEAR(with.getNFactor(&diag, 300), interpolateFixpoints(280, 0.8, 476, 0.5, 300), 1e-12);
    EXPECT_NEAR(with.getNFactorForDate(&diag, 1, 1, 2001), interpolateFixpoints(-86, 0.8, 110, 0.5, 1), 1e-12);
    const LanduseTableEntry without = make("VariableDayCount", "110 140 250 280", "1 2 3 4");
    // An entry without the n-factor key answers with this marker on any of the days tried, so
    // callers have to test for it before using the value.
    for (int day : {1, 125, 366}) EXPECT_NEAR(without.getNFactor(&diag, day), -9999.9, 1e-9) << day;
}

TEST_F(LanduseCurves, BeginFirstSeason) {
    LanduseTableEntry e = make("DynamicPhenology_1", "1 100 -1 30", "10 20 30 40", "0 0 0 0", PHENOLOGY);
    e.beginFirstSeason(9, 4, 2001);  // day 99, before maxStartJDforDP1 100
    EXPECT_EQ(e.useFStar, 1);
    EXPECT_EQ(e.tStart, -1);
    e.beginFirstSeason(11, 4, 2001);  // day 101
    // Once the run begins after day 100, the start is no longer left open at -1 but set to 70.
    EXPECT_EQ(e.tStart, 100 - 30);
    LanduseTableEntry plain = make("VariableDayCount", "110 140 250 280", "1 2 3 4");
    plain.beginFirstSeason(1, 12, 2001);
    // A method without dynamic phenology leaves the flag at 0, whatever the date.
    EXPECT_EQ(plain.useFStar, 0);
}

TEST_F(LanduseCurves, ConcurrentCallsSeeOnlyTheirOwnAltitude) {
    // The four factors differ and the altitudes run from 400 to 1399 m, so neighbouring calls need
    // different corrected days. Shifts stay below 20 days, which keeps the fixpoints in order and
    // inside the year.
    const LanduseTableEntry e = make("VariableDayCount", "110 140 250 280", "1 2 3 4", "0.02 0.01 -0.01 -0.02");
    const int n = 20000;
    std::vector<double> serial(n), parallel(n);
    for (int k = 0; k < n; ++k) serial[k] = e.getLeafAreaIndex(&diag, 1 + k % 366, 400.0 + (k % 1000), 1, 1, 1);
#pragma omp parallel for num_threads(4)
    // All threads share one entry. If a call kept its corrected days in the entry, another thread
    // could overwrite them halfway. Each iteration writes only its own element, so the loop itself
    // adds no race.
    for (int k = 0; k < n; ++k) parallel[k] = e.getLeafAreaIndex(&diag, 1 + k % 366, 400.0 + (k % 1000), 1, 1, 1);
    // Exact equality is right here, since both loops do the same calculation for each k and
    // nothing is summed across threads.
    EXPECT_EQ(serial, parallel);
}
