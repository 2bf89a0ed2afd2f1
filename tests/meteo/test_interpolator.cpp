// The interpolator as the driver will use it: construction from a control
// section on a 4 x 4 grid, the steps, the record stepping with its end and
// rewind, point values, the section variants and the construction failures
// (a full grid table among them).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/GridTable.h"
#include "base/modelobject.h"
#include "config/HydrologicResponseUnits.h"
#include "meteo/Meteoint.h"
#include "support/small_catchment.h"
#include "support/test_files.h"

namespace {

// A (0, 0) at 100 m, B (30, 0) at 200 m, C (0, 30) at 300 m.
const char* STATIONS =
    "temperature\nYY MM DD HH 100 200 300\nX X X X 0 30 0\nY Y Y Y 0 0 30\n-\n"
    "2001 1 1 0 10 20 40\n2001 1 1 1 5 5 -99999\n2001 1 1 2 1 2 3\n";
const char* STATIONS_TWO_COLUMNS =
    "temperature\nYY MM DD HH name id 100 200 300\nX X X X n i 0 30 0\nY Y Y Y n i 0 0 30\n-\n"
    "2001 1 1 0 a b 10 20 40\n2001 1 1 1 a b 10 20 40\n";
// Daily rows from 1 January to 16 March 2001 (a series steps evenly).
std::string dailyRows(int lastMonth, int lastDay, const std::string& values) {
    static const int days[] = {0, 31, 28, 31};
    std::string rows;
    for (int m = 1; m <= lastMonth; ++m)
        for (int d = 1; d <= (m == lastMonth ? lastDay : days[m]); ++d)
            rows += "2001 " + std::to_string(m) + " " + std::to_string(d) + " 0 " + values + "\n";
    return rows;
}
const std::string FLAT = "t\nYY MM DD HH 100 200 300\nX X X X 0 30 0\nY Y Y Y 0 0 30\n-\n" + dailyRows(3, 16, "0 0 0");

// The section after the method line: station line, parameter line or
// regression file, result grid ... SzenUse.
std::string section(int method, const std::string& stationLine, const std::string& parameters,
                    const std::string& idwWeight = "2", const std::string& radius = "100",
                    const std::string& anisotropy = "0\n1", const std::string& scenario = "0") {
    return "[temperature]\n" + std::to_string(method) + "  method\n" + stationLine + "\n" + parameters +
           "\ntemperature.asc   result grid\n0   write code\n1.0  scaling\ntemperature.stat 0\n9999  nodata\n" +
           idwWeight + "  idw weight\n0.5 fraction\n" + radius + "  max distance\n" + anisotropy +
           "\n-1000 lower limit\n1000 upper limit\n-1000\n1000\n" + scenario + "\n";
}

struct InterpolatorTest : CatchmentTest {
    InterpolatorTest() : CatchmentTest(CatchmentShape{4, 4, 10.0, [](int r) { return 100.0 * (5 - r); }, false}) {}

    ZoneRecord* const zones = world.zones;
    static constexpr int RESULT = 8;

    void SetUp() override {
        writeFile("stations.txt", STATIONS);
        writeFile("twocolumns.txt", STATIONS_TWO_COLUMNS);
        writeFile("flat.txt", FLAT);
    }

    Interpolator make(const std::string& control, ModelDate end = ModelDate{0, 1, 1, 1, 2001}, int hruMode = 0,
                      HruList* units = nullptr, int result = RESULT, int stepMinutes = 60) {
        writeFile("control.txt", control);
        int code = -1;
        Interpolator m(world.newInterpolator(&code, "temperature", result, end, stepMinutes, hruMode, units));
        EXPECT_EQ(code, 0);
        return m;
    }

    int constructionCode(const std::string& control) {
        try {
            Interpolator m = make(control);
        } catch (int thrown) {
            return thrown;
        }
        return 0;
    }

    void step(meteointerpol& m) {
        int minute, hour, day, month, year;
        m.getCurrentDate(minute, hour, day, month, year);
        m.interpolate(minute, hour, day, month, year);
    }
};

TEST_F(InterpolatorTest, StepsThroughTheRecords) {
    Interpolator m = make("[other]\n4\n" + section(1, "stations.txt", "regress.txt"));
    EXPECT_STREQ(table[RESULT].name, "temperature");
    EXPECT_STREQ(table[RESULT].fileName, "temperature.asc");
    EXPECT_EQ(m->maxDistance, 100.0 * 100.0);
    EXPECT_EQ(m->description,
              "temperature interpolated with idw from stations.txt, zones from zones.asc, weighting =  2.0,  "
              "maxentf =      100, control file control.txt, additional columns: 0");
    EXPECT_EQ(m->resultGrid[1][1], NODATA);

    step(*m);
    EXPECT_NEAR(m->resultGrid[4][1], (10 + 20 / 900.0 + 40 / 900.0) / (1 + 2 / 900.0), 1e-12);
    EXPECT_NEAR(m->resultGrid[3][2], (10 / 200.0 + 20 / 500.0 + 40 / 500.0) / (1 / 200.0 + 2 / 500.0), 1e-12);
    m->readNextRecord();
    EXPECT_EQ(m->isAtEnd(), 0);
    EXPECT_EQ(m->currentDate.hour, 1);
    step(*m);  // every station with a value reports 5
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c) EXPECT_EQ(m->resultGrid[r][c], 5.0);

    m->readNextRecord();  // the record of 1:00 reached the end date
    EXPECT_EQ(m->isAtEnd(), 1);
    EXPECT_EQ(m->currentDate.hour, 1);

    m->rewindInputs();
    EXPECT_EQ(m->isAtEnd(), 0);
    m->readNextRecord();
    EXPECT_EQ(m->currentDate.hour, 0);
    EXPECT_EQ(m->stationFiles[0].stationValues[3], 40.0);

    int code = 0;
    try {
        m->interpolate(0, 1, 1, 1, 2001);
    } catch (int c) {
        code = c;
    }
    EXPECT_EQ(code, 52);
    EXPECT_NE(console.str().find("error in date columns of temperature"), std::string::npos);
}

// Cells of this instance's rows that another instance computes, or that
// lie outside the zones, hold no value after a step, whatever they held.
TEST_F(InterpolatorTest, CellsNotComputedHereHoldNoValue) {
    table[6].data[1][1] = 1.0;  // MPIRegions: two cells of instance 1
    table[6].data[3][2] = 1.0;
    table[1].data[2][4] = NODATA;  // a cell outside the zones
    Interpolator m = make(section(4, "stations.txt", "r.txt"));
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c) m->resultGrid[r][c] = 7.0;
    step(*m);
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c) {
            SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
            const bool computed = !(r == 1 && c == 1) && !(r == 3 && c == 2) && !(r == 2 && c == 4);
            if (computed)
                EXPECT_NE(m->resultGrid[r][c], NODATA);
            else
                EXPECT_EQ(m->resultGrid[r][c], NODATA);
        }
    EXPECT_EQ(m->resultGrid[4][1], 10.0);  // on A
}

TEST_F(InterpolatorTest, EndBroughtForward) {
    Interpolator m = make(section(4, "stations.txt", "regress.txt"), ModelDate{0, 2, 1, 1, 2001});
    m->setEndDateToCurrent();
    m->readNextRecord();
    EXPECT_EQ(m->isAtEnd(), 1);
    EXPECT_EQ(m->currentDate.hour, 0);
}

TEST_F(InterpolatorTest, ThiessenWithLapseRateOnGridAndAtPoint) {
    Interpolator m = make(section(12, "stations.txt", "-0.01 250 0.002 P-type"));
    EXPECT_EQ(m->precipitationType, 1);
    step(*m);
    // Cell (row 3, column 1) at (0, 10), 200 m: nearest A at 100 m, both below 250 m.
    EXPECT_NEAR(m->resultGrid[3][1], 10 + 100 * -0.01, 1e-12);
    // Cell (row 1, column 1) at (0, 30), 400 m: C at 300 m, both above 250 m.
    EXPECT_NEAR(m->resultGrid[1][1], 40 + 100 * 0.002, 1e-12);
    std::vector<double> work(4);
    // A point near B at 300 m: B at 200 m below the inversion, the point above.
    EXPECT_NEAR(m->interpolateAtPoint(29, 1, 300, work.data()), 20 + 50 * -0.01 + 50 * 0.002, 1e-12);
}

TEST_F(InterpolatorTest, ScenarioDayValues) {
    const std::string rows = "1\n1\n1\n0 0 1 2 3 4 5 6 7 8 9 10 11 12\n";
    // A daily run that ends with the series (16 March): a later end stops
    // the run at its start.
    Interpolator m = make(section(1, "flat.txt", "regress.txt", "2", "100", "0\n1", rows),
                          ModelDate{0, 0, 16, 3, 2001}, 0, nullptr, RESULT, 1440);
    std::vector<double> cell;
    // 1 January, 15 and 16 March: rows 0, 73 and 74 of the daily series.
    for (int row = 0; row <= 74; ++row) {
        if (row == 0 || row >= 73) {
            step(*m);
            cell.push_back(m->resultGrid[2][3]);
        }
        m->readNextRecord();
    }
    EXPECT_NEAR(cell[0], 16.0 / 31 * 1 + 15.0 / 31 * 12, 1e-12);  // 1 January
    EXPECT_NEAR(cell[1], 27.0 / 28 * 3 + 1.0 / 28 * 2, 1e-12);     // 15 March
    EXPECT_NEAR(cell[2], 30.0 / 31 * 3 + 1.0 / 31 * 4, 1e-12);     // 16 March
}

TEST_F(InterpolatorTest, AnisotropyGridsRegisteredAndReleased) {
    {
        Interpolator m = make(section(1, "stations.txt", "regress.txt", "2", "100", "30\n0.5"));
        EXPECT_STREQ(table[RESULT + 1].name, "CoordXRot_temperature");
        EXPECT_STREQ(table[RESULT + 2].name, "CoordYRot_temperature");
        double xr, yr;
        rotateIntoEllipseFrame(10, 20, 0, 0, 30 * DEGREES_TO_RADIANS, xr, yr);
        EXPECT_EQ(m->rotatedCoordX[2][2], xr);
        EXPECT_EQ(m->rotatedCoordY[2][2], yr);
    }
    EXPECT_EQ(table[RESULT].name, nullptr);
    EXPECT_EQ(table[RESULT + 1].name, nullptr);
    EXPECT_EQ(table[RESULT + 2].name, nullptr);
}

// The rotated coordinates need two free entries side by side. Entry 7 is
// free but followed by the result grid, the rest taken: the construction
// stops with the interpolator's text and gives its result entry back.
TEST_F(InterpolatorTest, NoPairOfEntriesForTheAnisotropyGrids) {
    for (int i = RESULT + 1; i < GRID_TABLE_SIZE - 1; ++i)
        mo.registerGrid(i, "x.asc", nullptr, nullptr, 0, "taken", 0, 1, 4);
    EXPECT_EQ(constructionCode(section(1, "stations.txt", "regress.txt", "2", "100", "30\n0.5")),
              ErrorCode::GridTableFull);
    EXPECT_NE(console.str().find("FATAL: no more free grids in memeory, (max. 1000)!"), std::string::npos)
        << console.str();
    EXPECT_EQ(table[RESULT].name, nullptr);
    EXPECT_EQ(table[RESULT].data, nullptr);
    for (int i = RESULT + 1; i < GRID_TABLE_SIZE - 1; ++i) mo.releaseGrid(i);
}

TEST_F(InterpolatorTest, SectionVariants) {
    struct Case {
        const char* what;
        std::string control;
        std::function<void(const meteointerpol&)> check;
    };
    const Case cases[] = {
        {"p 2.0001 keeps the radius as read", section(1, "stations.txt", "r.txt", "2.0001"),
         [](const meteointerpol& m) { EXPECT_EQ(m.maxDistance, 100.0); }},
        {"additional columns and a window bound on the station line; a key without number",
         section(4, "twocolumns.txt AdditionalColumns=2 xmin = 1000 ymax=", "r.txt"),
         [](const meteointerpol& m) {
             EXPECT_EQ(m.additionalColumns[0], 2);
             EXPECT_EQ(m.stationFiles[0].stationCount, 3);
             EXPECT_EQ(m.windowXmin, 1000.0);
             EXPECT_EQ(m.windowXmax, 50.0);
             EXPECT_EQ(m.windowYmax, 50.0);
         }},
        {"method 12 with the lapse rate only", section(12, "stations.txt", "-0.0065"),
         [](const meteointerpol& m) {
             EXPECT_EQ(m.lapseRate, -0.0065);
             EXPECT_EQ(m.upperInversion, -9999.0);
             EXPECT_EQ(m.fixedUpperLapseRate, -9999.0);
             EXPECT_EQ(m.precipitationType, 0);
         }},
        {"method 12 with three numbers", section(12, "stations.txt", "-0.0065 1000 0.002"),
         [](const meteointerpol& m) {
             EXPECT_EQ(m.upperInversion, 1000.0);
             EXPECT_EQ(m.fixedUpperLapseRate, 0.002);
             EXPECT_EQ(m.precipitationType, 0);
         }},
        {"Windows line ends and blank lines before values",
         "[temperature]\r\n\r\n1\r\nstations.txt\r\nr.txt\r\n\r\n\r\nout.asc\r\n0\r\n1\r\nstat 0\r\n9999\r\n2\r\n0\r\n"
         "100\r\n0\r\n1\r\n-1\r\n1\r\n-1\r\n1\r\n0\r\n",
         [](const meteointerpol& m) {
             EXPECT_EQ(m.stationFileName[0], "stations.txt");
             EXPECT_STREQ(m.resultGridName, "out.asc");
         }},
        {"SzenMeth 3 stores percentages as factors, not the coordinates",
         section(1, "stations.txt", "r.txt", "2", "100", "0\n1", "1\n3\n1\n5 6 10 0 0 0 0 0 0 0 0 0 0 -50\n"),
         [](const meteointerpol& m) {
             EXPECT_EQ(m.scenarioTable[1][1], 5.0);
             EXPECT_EQ(m.scenarioTable[1][2], 6.0);
             EXPECT_DOUBLE_EQ(m.scenarioTable[1][3], 1.1);
             EXPECT_DOUBLE_EQ(m.scenarioTable[1][14], 0.5);
         }},
        {"SzenUse 0 reads nothing after it", section(1, "stations.txt", "r.txt") + "[rain]\ngarbage\n",
         [](const meteointerpol& m) {
             EXPECT_EQ(m.scenarioUse, 0);
             EXPECT_EQ(m.scenarioTable, nullptr);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Interpolator m = make(c.control);
        c.check(*m);
    }
}

TEST_F(InterpolatorTest, ConstructionFailures) {
    struct Case {
        const char* what;
        std::string control;  // empty: no control file
        int code;
        const char* message;
    };
    const std::string ok = section(1, "stations.txt", "r.txt");
    const Case cases[] = {
        {"no control file", "", 28, "error opening control.txt"},
        {"no section", "[rain]\n1\n", 17, "[temperature]"},
        // A value line written twice leaves one over at the section's end.
        {"a line left over", section(1, "stations.txt", "r.txt") + "garbage\n", 17,
         "[temperature] holds more lines than its values (\"garbage\" is left over)!"},
        {"blank line before the station line", "[temperature]\n1\n\nstations.txt\n", 49,
         "error reading station data file name nr. 0 for interpolation of temperature"},
        {"method 12 with two numbers", section(12, "stations.txt", "-0.0065 1000"), 49,
         "inversion_hight and fix upper lapse rate for interpolation of temperature (control file \"control.txt\", "
         "line 4)"},
        {"a value missing", "[temperature]\n1\nstations.txt\nr.txt\nout.asc\n0\n", 17, "scaling factor for "},
        {"a scenario row short of a number",
         section(1, "stations.txt", "r.txt", "2", "100", "0\n1", "1\n1\n1\n0 0 1 2 3\n"), 48,
         "scenario-data row 1, column 6 in temperature: read error!"},
        {"method 13", section(13, "stations.txt", "r.txt"), 53, "has to range from 1..12 (here: 13)"},
        {"anisotropy ratio 0", section(1, "stations.txt", "r.txt", "2", "100", "0\n0"), 54,
         "ratio of anisotropy has to range from +1 to >0 liegen\n(error in control file \"control.txt\", line 14, "
         "[temperature], anisotropy b/a)"},
        {"anisotropy slope beyond 90 degrees", section(1, "stations.txt", "r.txt", "2", "100", "100\n0.5"), 54,
         "anisotropy slope has to range from -90 to +90 degree \n(error in control file \"control.txt\", line 13, "
         "[temperature], slope of the main axis of the anisotropy ellipse)"},
        {"station file missing", section(1, "missing.txt", "r.txt"), 49, "error opening missing.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        console.str("");
        std::remove("control.txt");
        if (c.control.empty()) {
            int code = 0;
            try {
                int out = -1;
                meteointerpol m(&out, world.context(ModelDate{0, 1, 1, 1, 2001}), world.setup("temperature", RESULT));
            } catch (int thrown) {
                code = thrown;
            }
            EXPECT_EQ(code, c.code);
        } else {
            EXPECT_EQ(constructionCode(c.control), c.code);
        }
        EXPECT_NE(console.str().find(c.message), std::string::npos) << console.str();
        // A failed construction leaves its result grid behind; free the entry
        // for the next case.
        world.freeLeftResultGrid(RESULT);
    }
}

std::string asciiGrid(double value, double lowerRight) {
    std::string text = "ncols 4\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 10\nNODATA_value -9999\n";
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c) {
            char cell[32];
            std::snprintf(cell, sizeof cell, "%g%c", r == 4 && c == 4 ? lowerRight : value, c == 4 ? '\n' : ' ');
            text += cell;
        }
    return text;
}

TEST_F(InterpolatorTest, ZoneStatisticsLeaveOutCellsWithoutValue) {
    zones[1].code = 1;
    zones[1].areaFraction = 1.0;
    // Columns 1 and 2 inside the window; within a radius of 5 only the
    // cells on A (10) and on C (40) find a station, the other six keep
    // the missing marker because the lower limit lies below it.
    const std::string control =
        "[temperature]\n1\nstations.txt xmax = 15\nr.txt\ntemperature.asc\n0\n1.0\ntemperature.stat 2001\n"
        "9999\n2\n0.5\n5\n0\n1\n-1000000\n1000\n-1000000\n1000\n0\n";
    {
        Interpolator m = make(control);
        step(*m);
        EXPECT_EQ(m->resultGrid[4][1], 10.0);
        EXPECT_EQ(m->resultGrid[1][1], 40.0);
        EXPECT_EQ(m->resultGrid[2][2], -10000.0);
        EXPECT_EQ(m->resultGrid[2][3], NODATA);
        m->flushOutputs();
        m->readNextRecord();
        step(*m);  // 5 everywhere in the window, C missing
    }  // release writes the pending row
    const std::string title =
        "temperature interpolated with idw from stations.txt, zones from zones.asc, weighting =  2.0,  "
        "maxentf =        5, control file control.txt, additional columns: 0_submodel:\n";
    EXPECT_EQ(fileText("temperature.stat"),
              "YY\tMM\tDD\tHH\t\"1\"\ttot_average\n" + title + "--\t--\t--\t--\t1.0000000\t1.0000\n" +
                  "2001\t 1\t 1\t 0\t25.000\t25.000\n2001\t 1\t 1\t 1\t5.000\t5.000\n");
}

// In the spin-up with response units only the master cells are
// interpolated; every other cell of a unit takes its master's value, also
// in the zone statistics.
TEST_F(InterpolatorTest, ResponseUnitsTakeTheirMasterValue) {
    zones[1].code = 1;
    zones[1].areaFraction = 1.0;
    // Unit 1: columns 1 and 2, master (4, 1) on A; unit 2: columns 3 and
    // 4, master (2, 3). Cell (1, 4) names unit 5, which the list lacks.
    world.addGrid(7, "units", "HydrologicResponseUnits",
            [](int r, int c) { return r == 1 && c == 4 ? 5.0 : c <= 2 ? 1.0 : 2.0; });
    world.addGrid(8, "masters", "MasterHydrologicResponseUnits", [](int r, int c) {
        return r == 4 && c == 1 ? 1.0 : r == 2 && c == 3 ? 2.0 : NODATA;
    });
    HruList units;
    for (int u = 0; u <= 2; ++u) units.push_back(new HydrologicResponseUnit);
    units[1]->masterRow = 4;
    units[1]->masterColumn = 1;
    units[2]->masterRow = 2;
    units[2]->masterColumn = 3;
    const std::string control =
        "[temperature]\n1\nstations.txt\nr.txt\ntemperature.asc\n0\n1.0\ntemperature.stat 2001\n"
        "9999\n2\n0.5\n100\n0\n1\n-1000\n1000\n-1000\n1000\n0\n";
    {
        Interpolator m = make(control, ModelDate{0, 0, 1, 1, 2001}, 1, &units, 9);
        step(*m);
        const double a = (10 + 20 / 900.0 + 40 / 900.0) / (1 + 2 / 900.0);  // on A
        // (2, 3) at (20, 20): A 800, B 500, C 500 squared map units away.
        const double b = (10 / 800.0 + 20 / 500.0 + 40 / 500.0) / (1 / 800.0 + 2 / 500.0);
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 4; ++c) {
                SCOPED_TRACE("cell " + std::to_string(r) + "," + std::to_string(c));
                if (r == 1 && c == 4)
                    EXPECT_EQ(m->resultGrid[r][c], NODATA);
                else
                    EXPECT_NEAR(m->resultGrid[r][c], c <= 2 ? a : b, 1e-12);
            }
    }
    for (HydrologicResponseUnit* u : units) delete u;
    // 8 cells of unit 1 and 7 of unit 2; the cell without a unit is left out.
    char row[64];
    const std::string table = fileText("temperature.stat");
    const double a = (10 + 20 / 900.0 + 40 / 900.0) / (1 + 2 / 900.0);
    const double b = (10 / 800.0 + 20 / 500.0 + 40 / 500.0) / (1 / 800.0 + 2 / 500.0);
    std::snprintf(row, sizeof row, "2001\t 1\t 1\t 0\t%.3f\t%.3f\n", (8 * a + 7 * b) / 15, (8 * a + 7 * b) / 15);
    EXPECT_NE(table.find(row), std::string::npos) << table;
}

TEST_F(InterpolatorTest, MonthlyScenarioGrids) {
    writeFile("two.txt",
              "t\nYY MM DD HH 100 200 300\nX X X X 0 30 0\nY Y Y Y 0 0 30\n-\n" + dailyRows(3, 2, "2 2 2"));
    std::string names;
    for (int month = 1; month <= 12; ++month) {
        const std::string name = "scen" + std::to_string(month) + ".asc";
        writeFile(name, asciiGrid(month, 10 * month));
        names += name + "\n";
    }
    struct Case {
        int method;
        double january, march, marchLowerRight;
    };
    const Case cases[] = {{5, 2 + 1, 2 + 3, 2 + 30}, {6, 2 * 1, 2 * 3, 2 * 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        {
            Interpolator m = make(section(4, "two.txt", "r.txt", "2", "100", "0\n1",
                                          "1\n" + std::to_string(c.method) + "\n" + names),
                                  ModelDate{0, 0, 2, 3, 2001}, 0, nullptr, RESULT, 1440);
            EXPECT_STREQ(table[RESULT + 1].name, "scenariogrid_temperature");
            std::vector<double> work(4);
            step(*m);  // the start month's grid
            EXPECT_EQ(m->resultGrid[2][2], c.january);
            EXPECT_EQ(m->interpolateAtPoint(5, 35, 0, work.data()), c.january);
            for (int day = 1; day <= 59; ++day) m->readNextRecord();  // to 1 March
            step(*m);  // March read when the month changes
            EXPECT_EQ(m->resultGrid[2][2], c.march);
            EXPECT_EQ(m->resultGrid[4][4], c.marchLowerRight);
            EXPECT_EQ(m->interpolateAtPoint(35, 5, 0, work.data()), c.marchLowerRight);
            EXPECT_STREQ(table[RESULT + 1].fileName, "scen3.asc");
            m->readNextRecord();
            step(*m);
            EXPECT_EQ(m->resultGrid[2][2], c.march);
        }
        EXPECT_EQ(table[RESULT + 1].name, nullptr);
    }
}

// A step at which no station has a value (the mark -9999 at the limit 9999
// included) is named and keeps the grid of the step before; steps with one
// value are not named. On the first step there is no grid to keep.
TEST_F(InterpolatorTest, EveryStationMissingIsWarnedWithTheDate) {
    writeFile("gaps.txt",
              "t\nYY MM DD HH 100 200 300\nX X X X 0 30 0\nY Y Y Y 0 0 30\n-\n"
              "2001 1 1 0 5 -9999 -9999\n2001 1 1 1 -9999 -9999 -9999\n2001 1 1 2 -99999 -99999 -99999\n"
              "2001 1 1 3 7 -9999 -9999\n");
    Interpolator m = make(section(1, "gaps.txt", "r.txt"), ModelDate{0, 3, 1, 1, 2001});
    step(*m);
    EXPECT_EQ(m->resultGrid[2][2], 5.0);
    for (int k = 0; k < 3; ++k) {
        m->readNextRecord();
        step(*m);
    }
    EXPECT_EQ(m->resultGrid[2][2], 7.0);
    const std::string text = console.str();
    EXPECT_NE(text.find("every station of temperature is missing on 1.1.2001 1:00 (gaps.txt)"), std::string::npos)
        << text;
    EXPECT_NE(text.find("every station of temperature is missing on 1.1.2001 2:00 (gaps.txt)"), std::string::npos);
    EXPECT_EQ(text.find("missing on 1.1.2001 0:00"), std::string::npos);
    EXPECT_EQ(text.find("missing on 1.1.2001 3:00"), std::string::npos);
}

TEST_F(InterpolatorTest, EveryStationMissingOnTheFirstStepStops) {
    writeFile("gaps.txt",
              "t\nYY MM DD HH 100 200 300\nX X X X 0 30 0\nY Y Y Y 0 0 30\n-\n"
              "2001 1 1 0 -9999 -9999 -9999\n2001 1 1 1 5 5 5\n");
    Interpolator m = make(section(1, "gaps.txt", "r.txt"), ModelDate{0, 1, 1, 1, 2001});
    int code = 0;
    try {
        step(*m);
    } catch (int c) {
        code = c;
    }
    EXPECT_EQ(code, 49);
    EXPECT_NE(console.str().find("every station of temperature is missing on 1.1.2001 0:00 (gaps.txt), the first step"),
              std::string::npos)
        << console.str();
}

TEST_F(InterpolatorTest, RelCellAreaRequired) {
    mo.releaseGrid(3);
    EXPECT_EQ(constructionCode(section(1, "stations.txt", "r.txt")), 74);
    EXPECT_NE(console.str().find("no longer works without a RelCellArea-Grid."), std::string::npos);
}

}  // namespace
