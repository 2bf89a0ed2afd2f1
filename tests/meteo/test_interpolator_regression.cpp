// The interpolator with regression files (methods 2, 3), grid lists (9) and
// elevation regressions fitted from the stations (10, 11) on a 4 x 4 grid
// with values worked by hand: cells, point values, record stepping with
// its end and rewind, and the failures of these methods.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/GridTable.h"
#include "base/modelobject.h"
#include "meteo/Meteoint.h"
#include "support/small_catchment.h"
#include "support/test_files.h"

namespace {

// Regression records: date, then a1 b1 L a2 b2 U a3 b3 m s t.
struct Record {
    int year, month, day, hour;
    double v[11];
};

// Hour 0: three bands without trend; hour 1: flat bands under a trend
// plane 1 + 0.1 x + 0.2 y; hour 2: missing (a1 below -N).
const std::vector<Record> RECORDS = {
    {2001, 1, 1, 0, {10, -0.01, 150, 5, 0.02, 250, 20, -0.005, -10000, 0, 0}},
    {101, 1, 1, 1, {10, 0, 150, 12, 0, 250, 14, 0, 1, 0.1, 0.2}},
    {2001, 1, 1, 2, {-10000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
};

std::string textRegression(const std::vector<Record>& records) {
    std::string text = "jr\tmo dd hh a1 b1 L a2 b2 U a3 b3 m s t\n";
    for (const Record& r : records) {
        char row[400];
        std::snprintf(row, sizeof row, "%d %d %d %d", r.year, r.month, r.day, r.hour);
        text += row;
        for (double v : r.v) {
            std::snprintf(row, sizeof row, " %.17g", v);
            text += row;
        }
        text += "\r\n";
    }
    return text;
}

std::string binaryRegression(const std::vector<Record>& records) {
    std::string bytes;
    for (const Record& r : records) {
        for (int v : {r.year, r.month, r.day, r.hour}) {
            const uint32_t u = static_cast<uint32_t>(v);
            for (int k = 0; k < 4; ++k) bytes += static_cast<char>((u >> (8 * k)) & 0xff);
        }
        for (double v : r.v) {
            uint64_t u;
            std::memcpy(&u, &v, 8);
            for (int k = 0; k < 8; ++k) bytes += static_cast<char>((u >> (8 * k)) & 0xff);
        }
    }
    return bytes;
}

// A (0, 0) at 100 m, B (30, 0) at 200 m, C (0, 30) at 300 m.
const char* STATIONS =
    "temperature\nYY MM DD HH 100 200 300\nX X X X 0 30 0\nY Y Y Y 0 0 30\n-\n"
    "2001 1 1 0 10 20 40\n2001 1 1 1 5 5 -99999\n2001 1 1 2 1 2 3\n";
// For the fit: A 10 and B 20 (C missing); no value at all; A 12 and C 18.
const char* FIT_STATIONS =
    "temperature\nYY MM DD HH 100 200 300\nX X X X 0 30 0\nY Y Y Y 0 0 30\n-\n"
    "2001 1 1 0 10 20 -99999\n2001 1 1 1 -99999 -99999 -99999\n2001 1 1 2 12 -99999 18\n";

struct Options {
    std::string scaling = "1.0";
    std::string fraction = "0.5";
    std::string radius = "100";
};

std::string section(int method, const std::string& stationLine, const std::string& parameters,
                    const Options& o = Options()) {
    return "[temperature]\n" + std::to_string(method) + "  method\n" + stationLine + "\n" + parameters +
           "\ntemperature.asc   result grid\n0   write code\n" + o.scaling +
           "  scaling\ntemperature.stat 0\n9999  nodata\n2  idw weight\n" + o.fraction + " fraction\n" + o.radius +
           "  max distance\n0\n1\n-1000 lower limit\n1000 upper limit\n-1000\n1000\n0\n";
}

std::string asciiGrid(const std::function<double(int, int)>& value) {
    std::string text = "ncols 4\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 10\nNODATA_value -9999\n";
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c) {
            char cell[32];
            std::snprintf(cell, sizeof cell, "%g%c", value(r, c), c == 4 ? '\n' : ' ');
            text += cell;
        }
    return text;
}

struct RegressionInterpolatorTest : CatchmentTest {
    RegressionInterpolatorTest()
        : CatchmentTest(CatchmentShape{4, 4, 10.0, [](int r) { return 100.0 * (5 - r); }, false}) {}

    static constexpr int RESULT = 8;

    void SetUp() override {
        writeFile("stations.txt", STATIONS);
        writeFile("fit.txt", FIT_STATIONS);
        writeFile("regress.txt", textRegression(RECORDS));
        writeFile("regress.bin", binaryRegression(RECORDS));
    }

    Interpolator make(const std::string& control, ModelDate end = ModelDate{0, 2, 1, 1, 2001}, int stepMinutes = 60) {
        writeFile("control.txt", control);
        int code = -1;
        Interpolator m(world.newInterpolator(&code, "temperature", RESULT, end, stepMinutes));
        EXPECT_EQ(code, 0);
        return m;
    }

    int failure(const std::string& control, int stepMinutes = 60) {
        console.str("");
        try {
            Interpolator m = make(control, ModelDate{0, 2, 1, 1, 2001}, stepMinutes);
            // Some failures show at the first steps.
            for (int i = 0; i < 3; ++i) {
                step(*m);
                m->readNextRecord();
            }
        } catch (int thrown) {
            world.freeLeftResultGrid(RESULT);
            return thrown;
        }
        return 0;
    }

    static void step(meteointerpol& m) {
        int minute, hour, day, month, year;
        m.getCurrentDate(minute, hour, day, month, year);
        if (m.interpolationMethod == methodElevationRegression ||
            m.interpolationMethod == methodElevationRegressionAndIdw)
            m.computeElevationRegression(0);
        m.interpolate(minute, hour, day, month, year);
    }
    static std::vector<double> cells(const meteointerpol& m) {
        std::vector<double> v;
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 4; ++c) v.push_back(m.resultGrid[r][c]);
        return v;
    }
    static double x(int c) { return (c - 1) * 10.0; }
    static double y(int r) { return (4 - r) * 10.0; }
    static double z(int r) { return 100.0 * (5 - r); }
};

// Method 2 from the text and the binary form of one set of records: the
// same grids, the bands and the trend as worked by hand, a missing
// regression that leaves the grid (not scaled again), the end and a rewind.
TEST_F(RegressionInterpolatorTest, RegressionFileInTextAndBinaryForm) {
    Options doubled;
    doubled.scaling = "2";
    std::vector<std::vector<double>> grids[2];
    const char* files[2] = {"regress.txt", "regress.bin"};
    for (int form = 0; form < 2; ++form) {
        SCOPED_TRACE(files[form]);
        Interpolator m = make(section(2, "unused.txt", files[form], doubled));
        EXPECT_EQ(m->regressionFile.isText, form == 0 ? 1 : 0);
        EXPECT_EQ(m->description,
                  std::string("temperature interpolated with regression from  ") + files[form] +
                      ", zones from zones.asc, control file: control.txt");
        for (int hour = 0; hour <= 2; ++hour) {
            EXPECT_EQ(m->currentDate.hour, hour);
            EXPECT_EQ(m->currentDate.year, 2001);
            step(*m);
            grids[form].push_back(cells(*m));
            m->readNextRecord();
        }
        EXPECT_EQ(m->isAtEnd(), 1);

        // Below L 10 - 0.01 z, from L to U 5 + 0.02 z, above U 20 - 0.005 z; all doubled.
        const double hour0[4] = {2 * (20 - 2.0), 2 * (20 - 1.5), 2 * (5 + 4.0), 2 * (10 - 1.0)};
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 4; ++c) {
                SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
                EXPECT_NEAR(grids[form][0][(r - 1) * 4 + c - 1], hour0[r - 1], 1e-12);
                // The plane takes the place of a1 = 10: lines 2 and 3 lie 2 and 4 above it.
                const double plane = 1 + 0.1 * x(c) + 0.2 * y(r);
                const double shift = z(r) < 150 ? 0 : z(r) <= 250 ? 2 : 4;
                EXPECT_NEAR(grids[form][1][(r - 1) * 4 + c - 1], 2 * (plane + shift), 1e-12);
            }
        EXPECT_EQ(grids[form][2], grids[form][1]);

        // Point values of the hour-1 record, scaled: without a position
        // the lines alone, with one the plane as well.
        m->rewindInputs();
        m->readNextRecord();
        EXPECT_EQ(m->currentDate.hour, 0);
        m->readNextRecord();
        std::vector<double> work(1);
        EXPECT_NEAR(m->interpolateAtPoint(NODATA, NODATA, 300, work.data()), 2 * 14.0, 1e-12);
        EXPECT_NEAR(m->interpolateAtPoint(5, 35, 300, work.data()), 2 * (1 + 0.5 + 7 + 4), 1e-12);
    }
    EXPECT_EQ(grids[0], grids[1]);
}

// Method 3: (1 - f) r + f w with f = 0.5 and r = 0.1 z from the file; a
// cell beyond the search radius takes r alone and is reported; a record
// whose stations report one value still mixes in the regression.
TEST_F(RegressionInterpolatorTest, DistanceWeightingMixedWithRegressionFile) {
    // The records cover the run to its end (2 h), as a start-up check asks.
    writeFile("lines.txt", textRegression({{2001, 1, 1, 0, {0, 0.1, 0, 0, 0.1, 1000, 0, 0.1, -10000, 0, 0}},
                                           {2001, 1, 1, 1, {0, 0.1, 0, 0, 0.1, 1000, 0, 0.1, -10000, 0, 0}},
                                           {2001, 1, 1, 2, {0, 0.1, 0, 0, 0.1, 1000, 0, 0.1, -10000, 0, 0}}}));
    Options near;
    near.radius = "5";
    Interpolator m = make(section(3, "stations.txt", "lines.txt", near));
    m->setSearchRadiusWarning(1);
    EXPECT_EQ(m->description,
              "temperature interpolated with idw+regression from stations.txt, zones from zones.asc,weighting =  "
              "2.0, fraction distance: =  0.5 max distance =        5, control file control.txt, additional "
              "columns: 0");
    step(*m);
    // On A (row 4, column 1) and on C (row 1, column 1) only the station itself is in range.
    EXPECT_NEAR(m->resultGrid[4][1], 0.5 * 10 + 0.5 * 10, 1e-12);
    EXPECT_NEAR(m->resultGrid[1][1], 0.5 * 40 + 0.5 * 40, 1e-12);
    EXPECT_NEAR(m->resultGrid[3][2], 20.0, 1e-12);
    // "WARNING: " leaves one blank before "at" (method 1 has two).
    EXPECT_NE(console.str().find(") at x=10, y=10 no station within the specified search radius!"),
              std::string::npos)
        << console.str();

    m->readNextRecord();  // A and B report 5, C nothing
    ASSERT_EQ(m->stationFiles[0].allValuesEqual, 1);
    step(*m);
    EXPECT_NEAR(m->resultGrid[4][1], 0.5 * 10 + 0.5 * 5, 1e-12);
    EXPECT_NEAR(m->resultGrid[2][2], 30.0, 1e-12);
    std::vector<double> work(4);
    EXPECT_NEAR(m->interpolateAtPoint(0, 0, 300, work.data()), 0.5 * 30 + 0.5 * 5, 1e-12);
}

// Method 10 from the stations: two stations on either side of the lower
// inversion join both groups, so every band is the line through them
// (0.1 z); a record without values keeps the grid; a lone lower station
// and a pair above give line 9 + 0.03 z.
TEST_F(RegressionInterpolatorTest, ElevationRegressionFittedFromTheStations) {
    Options doubled;
    doubled.scaling = "2";
    Interpolator m = make(section(10, "fit.txt", "150 250 0 0 10", doubled));
    EXPECT_EQ(m->lapseRate, -9999.0);
    EXPECT_EQ(m->description,
              "temperature interpolated with elevation dependent regression for values taken from fit.txt, "
              "control file control.txt");
    ASSERT_NE(m->regressionRecord(), nullptr);
    EXPECT_LT(m->regressionRecord()->a1, -9999.0);  // nothing fitted yet
    step(*m);
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c) EXPECT_NEAR(m->resultGrid[r][c], 2 * 0.1 * z(r), 1e-9) << r << "," << c;
    EXPECT_EQ(m->regressionRecord()->lowerBreak, 0.0);
    EXPECT_EQ(m->regressionRecord()->upperBreak, 150.0);

    const std::vector<double> first = cells(*m);
    m->readNextRecord();
    step(*m);
    EXPECT_EQ(cells(*m), first);

    m->readNextRecord();
    step(*m);
    for (int r = 1; r <= 4; ++r) EXPECT_NEAR(m->resultGrid[r][3], 2 * (9 + 0.03 * z(r)), 1e-9) << r;
    std::vector<double> work(4);
    EXPECT_NEAR(m->interpolateAtPoint(NODATA, NODATA, 1000, work.data()), 2 * 39.0, 1e-9);
}

// Method 11: the fitted lines with the lapse rate -0.01 above U = 150
// (line 3 keeps its value 15 there), mixed half and half with the
// distance weighting; equal station values still bend above U.
TEST_F(RegressionInterpolatorTest, ElevationRegressionMixedWithDistanceWeighting) {
    Interpolator m = make(section(11, "fit.txt", "150 250 0 0 10 -0.01"));
    EXPECT_EQ(m->description,
              "temperature interpolated with elevation dependent regression + idw, all values taken from fit.txt, "
              "control file control.txt");
    step(*m);
    auto regression = [](double elevation) { return elevation <= 150 ? 0.1 * elevation : 15 - 0.01 * (elevation - 150); };
    // Cell (4, 1) on A: A weighs 1, B at 30 map units 1/900.
    const double idwOnA = (10 + 20 / 900.0) / (1 + 1 / 900.0);
    EXPECT_NEAR(m->resultGrid[4][1], 0.5 * regression(100) + 0.5 * idwOnA, 1e-9);
    // Cell (1, 4) at (30, 30), 400 m: A and B at squared distances 1800 and 900.
    const double idwFar = (10 / 1800.0 + 20 / 900.0) / (1 / 1800.0 + 1 / 900.0);
    EXPECT_NEAR(m->resultGrid[1][4], 0.5 * regression(400) + 0.5 * idwFar, 1e-9);

    m->readNextRecord();  // nothing at all: the grid stays
    const std::vector<double> first = cells(*m);
    step(*m);
    EXPECT_EQ(cells(*m), first);

    m.reset();

    // Equal values: fit flat at 5, bent above U by the lapse rate.
    writeFile("equal.txt",
              "t\nYY MM DD HH 100 200 300\nX X X X 0 30 0\nY Y Y Y 0 0 30\n-\n2001 1 1 0 5 5 -99999\n"
              "2001 1 1 1 5 5 -99999\n");
    Interpolator equal = make(section(11, "equal.txt", "150 250 0 0 10 -0.01"), ModelDate{0, 1, 1, 1, 2001});
    ASSERT_EQ(equal->stationFiles[0].allValuesEqual, 1);  // the start record is marked as the later ones
    equal->rewindInputs();
    equal->readNextRecord();
    ASSERT_EQ(equal->stationFiles[0].allValuesEqual, 1);
    step(*equal);
    EXPECT_NEAR(equal->resultGrid[4][2], 5.0, 1e-9);
    EXPECT_NEAR(equal->resultGrid[1][2], 0.5 * (5 - 0.01 * 250) + 0.5 * 5, 1e-9);
}

// Method 9: the listed grids, "-9999" reading the previous one again,
// scaling applied, cells outside the window nodata, the geometry of the
// listed grids from the header, the end and a rewind.
TEST_F(RegressionInterpolatorTest, GridsFromAGridList) {
    writeFile("a.asc", asciiGrid([](int r, int c) { return 10 * r + c; }));
    writeFile("b.asc", asciiGrid([](int r, int c) { return -(10 * r + c); }));
    writeFile("list.txt",
              "grids\nYY MM DD HH 1000\nX X X X 450000\nY Y Y Y 5200000\n-\n"
              "2001 1 1 0 a.asc\n2001 1 1 1 -9999\n2001 1 1 2 b.asc\n");
    Options doubled;
    doubled.scaling = "2";
    Interpolator m = make(section(9, "list.txt xmax = 25", "1 1 127 1 1", doubled));
    EXPECT_EQ(m->description,
              "temperature read in from grids containing already interpolated data (list.txt, add. col.: 0) zones "
              "from zones.asc, control file control.txt");
    EXPECT_EQ(m->sourceCellsize, 1000.0);
    EXPECT_EQ(m->sourceXll, 450000.0);
    EXPECT_EQ(m->sourceYll, 5200000.0);
    const double sign[3] = {1, 1, -1};
    for (int hour = 0; hour <= 2; ++hour) {
        SCOPED_TRACE(hour);
        ASSERT_EQ(m->currentDate.hour, hour);
        step(*m);
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 4; ++c)
                EXPECT_EQ(m->resultGrid[r][c], c == 4 ? NODATA : 2 * sign[hour] * (10 * r + c)) << r << "," << c;
        m->readNextRecord();
    }
    EXPECT_EQ(m->isAtEnd(), 1);
    m->rewindInputs();
    m->readNextRecord();
    EXPECT_EQ(m->currentDate.hour, 0);
    EXPECT_EQ(m->gridList.currentGridFile, "a.asc");
    EXPECT_EQ(m->gridList.previousGridFile, "b.asc");  // kept over the rewind
}

// The record operations one at a time: construction takes the start
// record, the next one advances the date, a fill past the end of the file
// ends the input, and a new seek takes the start record again.
TEST_F(RegressionInterpolatorTest, RecordOperationsOneAtATime) {
    for (const char* file : {"regress.txt", "regress.bin"}) {
        SCOPED_TRACE(file);
        Interpolator m = make(section(2, "unused.txt", file));
        EXPECT_EQ(m->currentDate.hour, 0);
        m->nextRegressionRecord();
        EXPECT_EQ(m->currentDate.hour, 1);
        EXPECT_EQ(m->regressionRecord()->a2, 12.0);
        EXPECT_EQ(m->isAtEnd(), 0);
        // The first fill took the rest of the file: a further fill finds
        // nothing, and the next record ends the input.
        EXPECT_FALSE(m->regressionFile.fill(&diag));
        m->nextRegressionRecord();
        EXPECT_EQ(m->isAtEnd(), 1);
        m->seekRegressionStart();
        EXPECT_EQ(m->regressionFile.date.hour, 0);
        EXPECT_EQ(m->regressionRecord()->a2, 5.0);
    }

    writeFile("a.asc", asciiGrid([](int, int) { return 1.0; }));
    writeFile("list.txt",
              "grids\nYY MM DD HH 10\nX X X X 0\nY Y Y Y 0\n-\n2001 1 1 0 a.asc\n2001 1 1 1 -9999\n"
              "2001 1 1 2 b.asc\n");
    Interpolator m = make(section(9, "list.txt", "1 1 127 1 1"));
    EXPECT_EQ(m->gridList.date.hour, 0);
    for (int hour : {1, 2}) {
        m->nextGridListRecord();
        EXPECT_EQ(m->gridList.date.hour, hour);
        EXPECT_EQ(m->isAtEnd(), 0);
    }
    m->nextGridListRecord();  // the end date was taken
    EXPECT_EQ(m->isAtEnd(), 1);
    m->seekGridListStart();
    EXPECT_EQ(m->gridList.date.hour, 0);
    EXPECT_EQ(m->gridList.currentGridFile, "a.asc");
}

TEST_F(RegressionInterpolatorTest, Failures) {
    writeFile("gap.txt", textRegression({RECORDS[0], RECORDS[2]}));
    // The list covers the run and its grid exists, so that only its first
    // name is wrong.
    writeFile("a.asc", asciiGrid([](int, int) { return 1.0; }));
    writeFile("repeat.txt",
              "grids\nYY MM DD HH 10\nX X X X 0\nY Y Y Y 0\n-\n2001 1 1 0 -9999\n2001 1 1 1 a.asc\n"
              "2001 1 1 2 a.asc\n");
    writeFile("header.txt", "grids\nYY MM DD HH\nX X X X\nY Y Y Y\n-\n2001 1 1 0 a.asc\n");
    struct Case {
        const char* what;
        std::string control;
        int stepMinutes;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"method 3 with a step of 59 minutes", section(3, "stations.txt", "regress.txt"), 59, 1302,
         "(mpi-rank  0) FATAL: interpolation method 2 or 3 with externally prepared regression files does not work for time "
         "steps less than one hour - please use interpolation methods 10 or 11 instead"},
        {"method 2 with a step of 30 minutes", section(2, "x", "regress.txt"), 30, 1302, "less than one hour"},
        // Found at start-up, before the first step, naming the file's row.
        {"method 3 with a regression file that lacks an hour", section(3, "stations.txt", "gap.txt"), 60, 73,
         "regression file gap.txt, row 3: the date 1.1.2001 2:0 follows the date 1.1.2001 0:0 of the record "
         "before after 120 minutes"},
        {"regression file missing", section(2, "x", "none.txt"), 60, 49, "error opening file none.txt"},
        {"start date not in the regression file", section(2, "x", "stations.txt"), 60, 51,
         "EOF reached: stations.txt, date 1.1.2001, 0. h not found!"},
        {"a list starting with -9999", section(9, "repeat.txt", "1 1 127 1 1"), 60, 1050,
         "no valid grid name was found (-9999 as input)"},
        {"a list without the geometry columns", section(9, "header.txt", "1 1 127 1 1"), 60, 49,
         "names no cell size"},
        {"method 10 with four parameters", section(10, "fit.txt", "150 250 0 0"), 60, 49,
         "[<lapse rate above upper inversion>] for interpolation of temperature (control file \"control.txt\", line 4)"},
        {"method 9 with four GIF parameters", section(9, "list.txt", "1 1 127 1"), 60, 49,
         "required 5 GIF-Mapping parameters f1 (default=8.916787e-5), x1 (0.0767528404), threshold (127), f2 "
         "(default=6.00e-006), x2 (0.098) for interpolation of temperature (control file \"control.txt\", line 4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(failure(c.control, c.stepMinutes), c.code);
        EXPECT_NE(console.str().find(c.message), std::string::npos) << console.str();
    }
    // The step length is checked only when the model time gives one, and
    // an hour is enough.
    EXPECT_EQ(failure(section(3, "stations.txt", "regress.txt"), 0), 0);
    EXPECT_EQ(failure(section(2, "x", "regress.txt"), 60), 0);
}

}  // namespace
