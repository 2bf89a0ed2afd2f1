// Grid lists of method 9: the geometry of the listed grids from the header,
// the start search (minute column, additional columns), repeating the
// previous grid for "-9999", the end, a rewind, and the failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "meteo/GridListFile.h"
#include "meteo/StationSeriesFile.h"
#include "support/test_files.h"

namespace {

ModelDate date(int year, int month, int day, int hour, int minute = 0) {
    ModelDate d;
    d.year = year;
    d.month = month;
    d.day = day;
    d.hour = hour;
    d.minute = minute;
    return d;
}

const char* kList =
    "grids of temperature\n"
    "YYYY MM DD HH 1000\n"
    "0 0 0 0 450000\n"
    "0 0 0 0 5200000\n"
    "YYYY MM DD HH grid\n"
    "99 12 31 23 old.asc\n"
    "2000 1 1 0 a.asc\r\n"
    "2000 1 1 1 -9999\n"
    "2000 1 1 2 -9999\r\n"
    "2000 1 1 3 b.asc extra words\n"
    "2000 1 1 4 c.asc\n";

struct GridListTest : ::testing::Test {
    std::ostringstream console;
    DiagStream diag{"diag.xml", 4, console};

    GridListFile open(const std::string& content, int additional, const ModelDate& start) {
        writeFile("list.txt", content);
        StationSeriesFile header;
        header.fileName = "list.txt";
        header.additionalColumns = additional;
        header.analyze(&diag, "temperature", 9999.0);
        GridListFile f;
        f.fileName = "list.txt";
        f.additionalColumns = additional;
        f.minuteColumn = header.minuteColumn;
        f.seekStart(&diag, "temperature", start);
        return f;
    }

    // Grid read at every step until the end: the start row, then one row per step.
    std::vector<std::string> walk(GridListFile& f, const ModelDate& end) {
        const long long endIndex = modelDateIndex(end.year, end.month, end.day, end.hour, end.minute);
        std::vector<std::string> grids{f.gridToRead(&diag)};
        int16_t reached = 0;
        for (int guard = 0; guard < 100; ++guard) {
            f.next(&diag, endIndex, reached);
            if (reached) break;
            grids.push_back(f.gridToRead(&diag));
        }
        return grids;
    }
};

TEST_F(GridListTest, GeometryOfTheListedGrids) {
    StationSeriesFile header;
    writeFile("list.txt", kList);
    header.fileName = "list.txt";
    header.analyze(&diag, "temperature", 9999.0);
    ASSERT_GE(header.stationCount, 1);
    EXPECT_DOUBLE_EQ(header.stationElevations[1], 1000);  // cell size
    EXPECT_DOUBLE_EQ(header.stationX[1], 450000);         // xllcorner
    EXPECT_DOUBLE_EQ(header.stationY[1], 5200000);        // yllcorner
}

TEST_F(GridListTest, RepeatsThePreviousGridAndRewinds) {
    GridListFile f = open(kList, 0, date(2000, 1, 1, 0));
    EXPECT_EQ(walk(f, date(2000, 1, 1, 3)), (std::vector<std::string>{"a.asc", "a.asc", "a.asc", "b.asc"}));
    EXPECT_EQ(f.date.hour, 3);

    // A rewind starts at the start row again; the previous grid is kept.
    f.rewind(date(2000, 1, 1, 0));
    EXPECT_EQ(f.previousGridFile, "b.asc");
    int16_t reached = 0;
    f.next(&diag, modelDateIndex(2100, 1, 1, 0, 0), reached);
    EXPECT_EQ(reached, 0);
    EXPECT_EQ(f.currentGridFile, "a.asc");
    EXPECT_EQ(f.date.hour, 0);

    // Without an end date within the list, its last row ends the walk.
    GridListFile g = open(kList, 0, date(1999, 12, 31, 23));
    EXPECT_EQ(walk(g, date(2100, 1, 1, 0)),
              (std::vector<std::string>{"old.asc", "a.asc", "a.asc", "a.asc", "b.asc", "c.asc"}));
}

TEST_F(GridListTest, StartRowByMinuteAndAdditionalColumns) {
    const std::string list =
        "grids\n"
        "YYYY MM DD HH mm source 250\n"
        "0 0 0 0 0 x 0\n"
        "0 0 0 0 0 x 0\n"
        "heading\n"
        "2000 1 1 0 0 radar first.asc\n"
        "2000 1 1 0 30 radar second.asc\n"
        "2000 1 1 1 0 radar third.asc\n";
    GridListFile f = open(list, 1, date(2000, 1, 1, 0, 30));
    EXPECT_EQ(f.minuteColumn, 1);
    EXPECT_EQ(f.currentGridFile, "second.asc");
    int16_t reached = 0;
    f.next(&diag, modelDateIndex(2100, 1, 1, 0, 0), reached);
    EXPECT_EQ(f.currentGridFile, "third.asc");
    EXPECT_EQ(f.date.minute, 0);

    // A name of any length is kept whole.
    const std::string longName(5000, 'g');
    GridListFile g = open("t\nYY MM DD HH 1\n0 0 0 0 0\n0 0 0 0 0\nh\n2000 1 1 0 " + longName + "\n", 0,
                          date(2000, 1, 1, 0));
    EXPECT_EQ(g.gridToRead(&diag), longName);
}

TEST_F(GridListTest, Failures) {
    GridListFile f = open("t\nYY MM DD HH 1\n0 0 0 0 0\n0 0 0 0 0\nh\n2000 1 1 0 -9999\n2000 1 1 1 a.asc\n", 0,
                          date(2000, 1, 1, 0));
    int code = 0;
    try {
        f.gridToRead(&diag);
    } catch (int e) {
        code = e;
    }
    EXPECT_EQ(code, 1050);

    code = 0;
    try {
        open(kList, 0, date(2000, 1, 1, 0, 30));  // no minute column: only minute 0 exists
    } catch (int e) {
        code = e;
    }
    EXPECT_EQ(code, 51);
    EXPECT_NE(console.str().find("file list.txt dosnt contain date 1.1.2000, hour 0(feof)!"), std::string::npos);

    GridListFile missing;
    missing.fileName = "absent.txt";
    code = 0;
    try {
        missing.seekStart(&diag, "temperature", date(2000, 1, 1, 0));
    } catch (int e) {
        code = e;
    }
    EXPECT_EQ(code, 49);

    // A date item is wholly an integer; a row that is not stops the run,
    // at the start search and on a later row alike.
    const char* const head = "t\nYY MM DD HH 1\n0 0 0 0 0\n0 0 0 0 0\nh\n";
    for (const char* bad : {"2000x 1 1 0 a.asc\n", "2000 1 1 0.5 a.asc\n", "2000 nan 1 0 a.asc\n",
                            "2000 word 1 0 a.asc\n", "2000 1 1\n"}) {
        SCOPED_TRACE(bad);
        code = 0;
        try {
            open(std::string(head) + bad, 0, date(2000, 1, 1, 0));
        } catch (int e) {
            code = e;
        }
        EXPECT_EQ(code, 49);
        code = 0;
        try {
            GridListFile later = open(std::string(head) + "2000 1 1 0 a.asc\n" + bad, 0, date(2000, 1, 1, 0));
            int16_t end = 0;
            later.next(&diag, 1000000000000LL, end);
        } catch (int e) {
            code = e;
        }
        EXPECT_EQ(code, 49);
    }
    EXPECT_NE(console.str().find("error reading grid list file list.txt, row 6, column 4 (hour): value \"0.5\" is not an "
                                 "integer in the row:\n2000 1 1 0.5 a.asc"),
              std::string::npos);
    // On a later row the message names that row.
    EXPECT_NE(console.str().find("error reading grid list file list.txt, row 7, the row ends before column 4 (hour) in "
                                 "the row:\n2000 1 1\n"),
              std::string::npos);
}

}  // namespace
