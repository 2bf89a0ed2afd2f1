// Station files: header variants, record stepping with its end rules, the
// record buffer across refills and rewinds, and the failures of bad files.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "meteo/StationSeriesFile.h"
#include "support/test_files.h"

namespace {

// This limit goes to analyze, seekStart and next alike. In the cases below a reading counts as a
// value when it lies above -N and is at most N, and anything else is stored as -N - 1. So 9999 and
// -9998 stay, while 12000, -9999 and -99999 all become -10000.
constexpr double N = 9999.0;

// A copy of one record. The reader keeps its date and values in members that the next step
// overwrites, so a walk has to copy them out to compare the whole series afterwards.
struct Taken {
    int year, month, day, hour, minute;
    std::vector<double> values;
};

struct StationFileTest : ::testing::Test {
    // Must be declared before diag, because members are constructed in declaration order and diag
    // is given this stream in its initializer.
    std::ostringstream console;
    DiagStream diag{"diag.xml", 4, console};

    // Brings a reader to the state that walk and next expect: analyze reads the header, seekStart
    // places the reader on the row of the start date, and makeBuffer comes last. After the return,
    // date and stationValues already hold the start record, so no call of next is needed to see
    // it. Every call overwrites stations.txt.
    StationSeriesFile open(const std::string& content, int additional, const ModelDate& start) {
        writeFile("stations.txt", content);
        StationSeriesFile f;
        f.fileName = "stations.txt";
        f.additionalColumns = additional;
        f.analyze(&diag, "temperature", N);
        f.seekStart(&diag, "temperature", N, start);
        f.makeBuffer();
        return f;
    }

    // The start record and every record taken after it until the end;
    // stoppedWith is the code of a stop on the way (0 without).
    int stoppedWith = 0;
    // The start record is taken before the first call of next, since seekStart has already loaded
    // it. Each later record is taken only if next leaves end at 0. A series stopped by a thrown
    // code still returns the records gathered up to then, so a test can check both the rows and
    // the code.
    std::vector<Taken> walk(StationSeriesFile& f, long long endIndex) {
        std::vector<Taken> rows;
        int16_t end = 0;
        // Reset here because one test walks the same fixture twice, and a code from an earlier
        // walk must not linger.
        stoppedWith = 0;
        auto take = [&] {
            Taken t{f.date.year, f.date.month, f.date.day, f.date.hour, f.date.minute, {}};
            // Stations are numbered from 1 and element 0 is no station, so the copy skips it. In
            // Taken::values the first station is therefore at index 0.
            t.values.assign(f.stationValues.begin() + 1, f.stationValues.end());
            rows.push_back(t);
        };
        take();
        try {
            // The bound keeps a reader that never reports its end from hanging the test. It has to
            // stay above the longest series walked, which is the example file with 729 steps after
            // its start record.
            for (int guard = 0; guard < 1000; ++guard) {
                f.next(&diag, N, endIndex, end);
                // Leaving before take matters: when end is set, next has delivered no further
                // record, and taking one here would add a row that the expected lists do not have.
                if (end) break;
                take();
            }
        } catch (int code) {
            stoppedWith = code;
        }
        return rows;
    }

    // Turns a stop into a return value, with 0 for a run that throws nothing. Only int codes are
    // caught; an exception of another type passes through and fails the test by itself.
    template <typename F>
    int thrownCode(F&& f) {
        try {
            f();
        } catch (int code) {
            return code;
        }
        return 0;
    }
};

// Takes the largest unit first, year to minute, whereas the ModelDate initializers in these tests
// run the other way: {30, 23, 31, 12, 1998} is 23:30 on 31 December 1998. Swapping the two orders
// still compiles.
long long idx(int y, int mo, int d, int h, int mi = 0) { return modelDateIndex(y, mo, d, h, mi); }

// Each case gives a complete small file and what the reader must hold after open. The heading row
// supplies the elevations, the two rows below it the x and y coordinates, and the fifth row is
// passed over whatever it contains.
TEST_F(StationFileTest, HeaderVariants) {
    struct Case {
        const char* what;
        std::string content;
        int additional;
        // 1 when the fifth heading is exactly mm, otherwise 0. With 0 the fifth column already
        // belongs to the stations or to the additional columns.
        int minuteColumn;
        std::vector<double> elevations, x, y;
        std::vector<double> firstValues;
    };
    // Some rows test more than their label says. In the mmx case the heading becomes a station
    // with elevation 0, so the data row's fifth column is that station's value and four stations
    // result. In the out-of-range case the x row also carries a surplus 99, which must be ignored.
    // The last case shows that a bad heading turns into 0, although the same kind of token among
    // the data values is an error.
    const Case cases[] = {
        {"tabs, two stations",
         "title\nYY\tMM\tDD\tHH\t100\t200\nX\tX\tX\tX\t1\t2\nY\tY\tY\tY\t3\t4\nnames\n2000\t1\t1\t0\t5\t6\n", 0, 0,
         {100, 200}, {1, 2}, {3, 4}, {5, 6}},
        {"Windows line ends",
         "title\r\nYY MM DD HH 100 200\r\nX X X X 1 2\r\nY Y Y Y 3 4\r\nnames\r\n2000 1 1 0 5 6\r\n", 0, 0,
         {100, 200}, {1, 2}, {3, 4}, {5, 6}},
        {"minute heading and three stations",
         "t\nYY MM DD HH mm 1 2 3\nX X X X X 4 5 6\nY Y Y Y Y 7 8 9\n-\n2000 1 1 0 0 1 2 3\n", 0, 1, {1, 2, 3},
         {4, 5, 6}, {7, 8, 9}, {1, 2, 3}},
        {"mmx is a station, no minute column",
         "t\nYY MM DD HH mmx 1 2 3\nX X X X 0 4 5 6\nY Y Y Y 0 7 8 9\n-\n2000 1 1 0 0 1 2 3\n", 0, 0, {0, 1, 2, 3},
         {0, 4, 5, 6}, {0, 7, 8, 9}, {0, 1, 2, 3}},
        {"YYYY and single letters",
         "t\nYYYY M D H 10 20\nX X X X 1 2\nY Y Y Y 3 4\n-\n2000 1 1 0 5 6\n", 0, 0, {10, 20}, {1, 2}, {3, 4},
         {5, 6}},
        {"two additional columns",
         "t\nYY MM DD HH name code 10 20\nX X X X a b 1 2\nY Y Y Y a b 3 4\n-\n2000 1 1 0 foo bar 5 6\n", 2, 0,
         {10, 20}, {1, 2}, {3, 4}, {5, 6}},
        {"a value out of range is missing",
         "t\nYY MM DD HH 10 20\nX X X X 1 2 99\nY Y Y Y 3 4\n-\n2000 1 1 0 12000 6\n", 0, 0, {10, 20},
         {1, 2}, {3, 4}, {-N - 1, 6}},
        {"the mark -N is missing, N is a value",
         "t\nYY MM DD HH 10 20\nX X X X 1 2\nY Y Y Y 3 4\n-\n2000 1 1 0 -9999 9999\n", 0, 0, {10, 20},
         {1, 2}, {3, 4}, {-N - 1, N}},
        {"a token that is no number converts as 0 in the header",
         "t\nYY MM DD HH 10 x20\nX X X X 1 2\nY Y Y Y 3 4\n-\n2000 1 1 0 5 6\n", 0, 0, {10, 0}, {1, 2},
         {3, 4}, {5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StationSeriesFile f = open(c.content, c.additional, ModelDate{0, 0, 1, 1, 2000});
        EXPECT_EQ(f.minuteColumn, c.minuteColumn);
        // An assertion that ends the test, since the loop below indexes the expected lists by
        // stationCount and a larger count would read past their ends.
        ASSERT_EQ(f.stationCount, static_cast<int>(c.elevations.size()));
        for (int i = 1; i <= f.stationCount; ++i) {
            EXPECT_EQ(f.stationElevations[i], c.elevations[i - 1]);
            EXPECT_EQ(f.stationX[i], c.x[i - 1]);
            EXPECT_EQ(f.stationY[i], c.y[i - 1]);
            EXPECT_EQ(f.stationValues[i], c.firstValues[i - 1]);
        }
        // The start row is marked as every later row is: the values within
        // the limit all the same.
        std::vector<double> valid;
        // Drops the stored missing mark -N - 1 from the expected values. For 12000 and 6 only the
        // 6 remains, so the row counts as all equal.
        for (double v : c.firstValues)
            if (v >= -N) valid.push_back(v);
        // With no valid value left, all_of returns true without calling the lambda, so front() is
        // not evaluated on an empty vector.
        const bool equal =
            std::all_of(valid.begin(), valid.end(), [&](double v) { return v == valid.front(); });
        EXPECT_EQ(f.allValuesEqual, equal ? 1 : 0);
    }
}

// Checks which records a run uses and how it ends. Reaching the end date finishes quietly with end
// set, while a series that runs out earlier stops with code 51.
TEST_F(StationFileTest, SteppingEndRules) {
    // Has the mm heading, so every data row in this test carries five date columns before its two
    // values.
    const std::string header = "t\nYY MM DD HH mm 1 2\nX X X X X 0 0\nY Y Y Y Y 0 0\n-\n";
    struct Case {
        const char* what;
        std::string rows;
        ModelDate start;
        long long end;
        std::vector<std::vector<int>> dates;  // year, month, day, hour, minute of every record used
        int stop;  // 51 when the series ends (its last row or the end marker) before the end date
    };
    // In the first case the end date is 6:00 and the rows lie at 0:00 and 12:00: the 12:00 row is
    // still delivered, and only the following call sets end. In the marker cases the row of zeros
    // closes the series, so the 2000 row behind it is never reached. A zero year with a month of 3
    // is no marker. The last case ends in a row with one value of two and no line end, which
    // closes the series instead of counting as a format error as it would inside the file.
    const Case cases[] = {
        {"the first row at or after the end date is still used",
         "2000 1 1 0 0 1 1\n2000 1 1 12 0 2 2\n2000 1 1 18 0 3 3\n", {0, 0, 1, 1, 2000}, idx(2000, 1, 1, 6),
         {{2000, 1, 1, 0, 0}, {2000, 1, 1, 12, 0}}, 0},
        {"end date equal to the start date uses the start row once",
         "2000 1 1 0 0 1 1\n2000 1 1 1 0 2 2\n", {0, 0, 1, 1, 2000}, idx(2000, 1, 1, 0), {{2000, 1, 1, 0, 0}}, 0},
        {"year rule, end marker",
         "98 12 31 23 30 1 1\n99 1 1 0 0 2 2\n0 0 0 0 0 0 0\n2000 1 1 0 0 3 3\n", {30, 23, 31, 12, 1998},
         idx(2100, 1, 1, 0), {{1998, 12, 31, 23, 30}, {1999, 1, 1, 0, 0}}, 51},
        {"end marker at the end date",
         "98 12 31 23 30 1 1\n99 1 1 0 0 2 2\n0 0 0 0 0 0 0\n2000 1 1 0 0 3 3\n", {30, 23, 31, 12, 1998},
         idx(1999, 1, 1, 0), {{1998, 12, 31, 23, 30}, {1999, 1, 1, 0, 0}}, 0},
        {"daily rows across the end of a leap February, stamped hour 24",
         "2000 2 27 24 0 1 1\n2000 2 28 24 0 2 2\n2000 2 29 24 0 3 3\n2000 3 1 24 0 4 4\n", {0, 24, 27, 2, 2000},
         idx(2000, 3, 1, 24), {{2000, 2, 27, 24, 0}, {2000, 2, 28, 24, 0}, {2000, 2, 29, 24, 0}, {2000, 3, 1, 24, 0}},
         0},
        {"year 0 with month 3 is March 1900; blank rows and a row cut short at the end",
         "0 3 1 0 0 1 1\n\n5 1 1 0 0 2 2\n2000 1 1 0 0 3", {0, 0, 1, 3, 1900}, idx(2100, 1, 1, 0),
         {{1900, 3, 1, 0, 0}, {1905, 1, 1, 0, 0}}, 51},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StationSeriesFile f = open(header + c.rows, 0, c.start);
        const std::vector<Taken> rows = walk(f, c.end);
        EXPECT_EQ(stoppedWith, c.stop);
        if (c.stop) {
            EXPECT_NE(console.str().find("ends before the end of the model time"), std::string::npos);
        }
        // Has to hold before the loop, which uses the index of one list to read the other.
        ASSERT_EQ(rows.size(), c.dates.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            const Taken& r = rows[i];
            // The extra parentheses keep the commas of the braced list from being read as separate
            // macro arguments.
            EXPECT_EQ((std::vector<int>{r.year, r.month, r.day, r.hour, r.minute}), c.dates[i]) << "record " << i;
        }
    }
}

// The mark -N itself is missing as well (the files' missing mark with the
// limit they are read with); -N + 1 is a value.
TEST_F(StationFileTest, AllValuesEqualIgnoresMissingStations) {
    // The start row holds three equal values and is not checked here. The four rows after it have,
    // in turn, a middle value below the limit, one exactly at the mark, no valid value at all, and
    // -9998, which is valid and differs from the zeros beside it.
    StationSeriesFile f = open(
        "t\nYY MM DD HH 1 2 3\nX X X X 0 0 0\nY Y Y Y 0 0 0\n-\n"
        "2000 1 1 0 1 1 1\n2000 1 1 1 0 -99999 0\n2000 1 1 2 0 -9999 0\n2000 1 1 3 -99999 -99999 -99999\n"
        "2000 1 1 4 0 -9998 0\n",
        0, ModelDate{0, 0, 1, 1, 2000});
    std::vector<int> flags;
    std::vector<double> middle;
    int16_t end = 0;
    // Four steps use up the rows after the start. A fifth would run out of data before the end
    // date in 2100 and stop with code 51.
    for (int i = 0; i < 4; ++i) {
        f.next(&diag, N, idx(2100, 1, 1, 0), end);
        flags.push_back(f.allValuesEqual);
        middle.push_back(f.stationValues[2]);
    }
    // A row without one valid station counts as all equal, hence the 1 in third place.
    EXPECT_EQ(flags, (std::vector<int>{1, 1, 1, 0}));
    EXPECT_EQ(middle, (std::vector<double>{-N - 1, -N - 1, -N - 1, -9998}));
}

// A buffer of two records over five rows: refills in the middle, a last
// fill that meets the end of the file, and a rewind after the input ended
// that must read the whole series again.
TEST_F(StationFileTest, RefillAndRewindAfterEndOfFile) {
    // The start lies at hour 1, so the row with value 10 is before the start and must not appear,
    // neither in the first walk nor after the rewind.
    StationSeriesFile f = open(
        "t\nYY MM DD HH 1\nX X X X 0\nY Y Y Y 0\n-\n"
        "2000 1 1 0 10\n2000 1 1 1 11\n2000 1 1 2 12\n2000 1 1 3 13\n2000 1 1 4 14\n",
        0, ModelDate{0, 1, 1, 1, 2000});
    // Shrinks the buffer after open has set it up. Count and capacity must agree, and a cursor of
    // 3 lies one past the two records, so the first call of next has to read from the file instead
    // of taking a buffered record.
    f.bufferCapacity = f.bufferCount = 2;
    f.bufferCursor = 3;
    // Equal to the date of the last row, so the walk ends normally and not with the code for a
    // series that is too short.
    const long long endIndex = idx(2000, 1, 1, 4);
    auto values = [](const std::vector<Taken>& rows) {
        std::vector<double> v;
        for (const Taken& t : rows) v.push_back(t.values[0]);
        return v;
    };
    EXPECT_EQ(values(walk(f, endIndex)), (std::vector<double>{11, 12, 13, 14}));
    // Unlike seekStart, a rewind does not load the start record; the next call of next delivers
    // it. That is why one step is made before walk, which begins by taking whatever record is
    // current.
    f.rewind(ModelDate{0, 1, 1, 1, 2000});
    int16_t end = 0;
    f.next(&diag, N, endIndex, end);
    // A leftover end state from the first walk would show here, and the walk below would then
    // start from a stale record.
    ASSERT_EQ(end, 0);
    EXPECT_EQ(f.date.hour, 1);
    EXPECT_EQ(values(walk(f, endIndex)), (std::vector<double>{11, 12, 13, 14}));
}

// Reads a real example file from the source tree, with eight stations and one row a day stamped
// hour 24.
TEST_F(StationFileTest, ExampleStationFiles) {
    const char* source = std::getenv("QUORV_SOURCE_DIR");
    // Stops the test when the variable is not set, because building a std::string from a null
    // pointer is undefined.
    ASSERT_NE(source, nullptr);
    StationSeriesFile f;
    f.fileName = std::string(source) + "/examples/meteo/temperature.txt";
    f.analyze(&diag, "temperature", N);
    // Guards the accesses to station 8 below.
    ASSERT_EQ(f.stationCount, 8);
    EXPECT_EQ(f.stationElevations[1], 490.8);
    EXPECT_EQ(f.stationX[8], 76300.0);
    EXPECT_EQ(f.stationY[8], 70200.0);
    f.seekStart(&diag, "temperature", N, ModelDate{0, 24, 1, 1, 2001});
    f.makeBuffer();
    EXPECT_EQ(f.stationValues[1], -1.9);
    EXPECT_EQ(f.stationValues[6], 0.7);
    // From 1 January 2001 to 31 December 2002 are two years of 365 days, which gives the 730
    // records expected: the start record and 729 steps.
    const std::vector<Taken> rows = walk(f, idx(2002, 12, 31, 24));
    ASSERT_EQ(rows.size(), 730u);
    EXPECT_EQ(rows.back().year, 2002);
    EXPECT_EQ(rows.back().month, 12);
    EXPECT_EQ(rows.back().day, 31);
}

// Every case must stop with its code and leave its message on the console. Code 49 covers files
// that cannot be opened or parsed, 51 a start or end date that the series does not cover, and 73
// dates that do not follow each other in even steps.
TEST_F(StationFileTest, BadFiles) {
    // Five header rows, so the first data row is row 6 in the messages, and the first station
    // value stands in column 5.
    const std::string good = "t\nYY MM DD HH 1 2\nX X X X 0 0\nY Y Y Y 0 0\n-\n";
    struct Case {
        const char* what;
        std::string content;  // empty: no file
        int code;
        // Only a part of the console text has to match, so it should hold the row, column or
        // values that tell this failure from its neighbours.
        const char* message;
    };
    // The first two data rows set the step. With rows at 0:00 and 1:00 it is 60 minutes, so 3:00
    // fails as 120 minutes after. With daily rows it is 1440, and 4 January after 2 January is
    // reported as 2880 before the misplaced 3 January is reached. Lower-case headings are not
    // recognised as date columns: all six count as stations, and with the four date columns the
    // reader expects ten.
    const Case cases[] = {
        {"missing file", "", 49, "error opening nofile.txt"},
        {"coordinate row shorter than its header", "t\nYY MM DD HH 1 2\nX X X X 0\nY Y Y Y 0 0\n-\n", 49,
         "row 3 holds 5 of the 6 columns"},
        {"headings in lower case count as stations",
         "t\nyy mm dd hh 1 2\nX X X X 0 0\nY Y Y Y 0 0\n-\n2000 1 1 0 1 2\n", 49, "row 2 holds 6 of the 10 columns"},
        {"start date not in the file", good + "2000 1 1 1 1 2\n", 51,
         "\nfile nofile.txt dosnt contain date  1. 1.2000,  0: 0(feof)!"},
        {"a row short of values inside the file", good + "2000 1 1 0 1 2\n2000 1 1 1 1\n2000 1 1 2 1 2\n", 49,
         "a row holds 1 of 2 station values (file nofile.txt, row 7, column 6):\n2000 1 1 1 1"},
        {"the start row short of a value", good + "2000 1 1 0 1\n2000 1 1 1 1 2\n", 49,
         "a row holds 1 of 2 station values (file nofile.txt, row 6, column 6)"},
        {"a date going backwards", good + "2000 1 1 0 1 2\n2000 1 1 2 1 2\n2000 1 1 1 1 2\n", 73,
         "error reading date from stationfiles:"},
        {"a step left out", good + "2000 1 1 0 1 2\n2000 1 1 1 1 2\n2000 1 1 3 1 2\n", 73,
         "station file nofile.txt, row 8: the date 1.1.2000 3:0 lies 120 minutes after the date 1.1.2000 1:0 of "
         "the row before, but the series steps by 60 minutes"},
        {"rows out of order within the step", good + "2000 1 1 0 1 2\n2000 1 2 0 1 2\n2000 1 4 0 1 2\n2000 1 3 0 1 2\n",
         73, "row 8: the date 4.1.2000 0:0 lies 2880 minutes after"},
        {"a date given twice", good + "2000 1 1 0 1 2\n2000 1 1 1 1 2\n2000 1 1 1 1 2\n", 73,
         "station file nofile.txt, row 8: the date 1.1.2000 1:0 is the date of the row before"},
        {"month 13", good + "2000 1 1 0 1 2\n2000 13 1 0 1 2\n", 49,
         "station file nofile.txt, row 7: the date 1.13.2000 0:0 does not exist"},
        {"31 April", good + "2000 1 1 0 1 2\n2000 4 31 0 1 2\n", 49, "row 7: the date 31.4.2000 0:0 does not exist"},
        {"a coordinate not a number", "t\nYY MM DD HH 1 2\nX X X X 0 nan\nY Y Y Y 0 0\n-\n", 49,
         "station file nofile.txt, row 3: the x coordinate of station 2 is nan, not a finite number"},
        {"an altitude beyond any map", "t\nYY MM DD HH 1e308 2\nX X X X 0 0\nY Y Y Y 0 0\n-\n", 49,
         "row 2: the altitude of station 1 is 1e308, not a finite number"},
        {"unreadable date columns", good + "2000 1 1 0 1 2\n2000 x 1 1 1 2\n2000 1 1 2 1 2\n", 49,
         "error reading the date columns of file nofile.txt in the row (file nofile.txt, row 7, column 2):\n"
         "2000 x 1 1 1 2"},
        {"a row without its hour", good + "2000 1 1 0 1 2\n2000 1 1\n2000 1 1 2 1 2\n", 49,
         "error reading the date columns of file nofile.txt in the row (file nofile.txt, row 7, column 4)"},
        {"a value that is a word", good + "2000 1 1 0 1 2\n2000 1 1 1 word 2\n", 49,
         "FATAL: error reading file nofile.txt, row 7: the value \"word\" of station 1 is not a number"},
        {"nan", good + "2000 1 1 0 1 nan\n", 49, "row 6: the value \"nan\" of station 2 is not a number"},
        {"inf", good + "2000 1 1 0 1 2\n2000 1 1 1 inf 2\n", 49, "the value \"inf\" of station 1 is not a number"},
        {"a number glued to text", good + "2000 1 1 0 1 2\n2000 1 1 1 1 2x\n", 49,
         "the value \"2x\" of station 2 is not a number"},
        {"more values than stations", good + "2000 1 1 0 1 2\n2000 1 1 1 1 2 3\n", 49,
         "row 7: the row holds more values than the file has stations (2)"},
        {"the series ends before the end date", good + "2000 1 1 0 1 2\n2000 1 1 1 1 2\n", 51,
         "FATAL: station file nofile.txt ends before the end of the model time: its last date is 1.1.2000 1:0"},
        {"an end marker before the end date", good + "2000 1 1 0 1 2\n0 0 0 0 0 0\n2000 1 1 1 1 2\n", 51,
         "station file nofile.txt ends before the end of the model time: its last date is 1.1.2000 0:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case so that a message from an earlier one cannot satisfy the search.
        console.str("");
        // Removes the previous case's file; the missing-file case depends on there being none.
        std::remove("nofile.txt");
        if (!c.content.empty()) writeFile("nofile.txt", c.content);
        // The whole sequence runs inside the lambda because, depending on the case, the stop comes
        // from analyze, seekStart or next. The reader is local to it, so it is destroyed before
        // the next case removes the file.
        const int code = thrownCode([&] {
            StationSeriesFile f;
            f.fileName = "nofile.txt";
            f.analyze(&diag, "temperature", N);
            f.seekStart(&diag, "temperature", N, ModelDate{0, 0, 1, 1, 2000});
            f.makeBuffer();
            int16_t end = 0;
            // The end date in 2100 lies beyond every series here, so a run can only finish by a
            // stop. Five steps are more than any case has rows.
            for (int i = 0; i < 5 && !end; ++i) f.next(&diag, N, idx(2100, 1, 1, 0), end);
        });
        EXPECT_EQ(code, c.code);
        EXPECT_NE(console.str().find(c.message), std::string::npos) << console.str();
    }
}

}  // namespace
