// Methods 2, 3, 9, 10 and 11 on 1, 2 and 3 instances (row strips of a
// 6 x 4 grid) and 1 and 4 threads: the dated grids and zone tables equal
// the ones a single writer produces from values worked by hand, and point
// values of the grid-list method read from rows of another instance are
// the same on every instance.
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/GridTable.h"
#include "base/modelobject.h"
#include "base/outputnames.h"
#include "meteo/Meteoint.h"
#include "support/mpi_watchdog.h"
#include "support/small_catchment.h"
#include "support/test_files.h"
#include "support/regions_fixture.h"

namespace {

constexpr int NROWS = 6;
constexpr int NCOLS = 4;
constexpr double CELL = 10.0;
constexpr int RESULT = 10;

// The cell left out of the reference grids and of the zone sums in tableRow(). It has to agree
// with the mask of the catchment fixture.
bool hasData(int r, int c) { return !(r == 1 && c == 1); }
// Falls from 600 m in row 1 to 100 m in row 6, the elevations of stations B and A, so each station
// stands at the height of its own cell.
double elevation(int r) { return 100.0 * (7 - r); }
double xOf(int c) { return (c - 1) * CELL; }
// Row 1 is the top row: y runs from 50 in row 1 down to 0 in row 6, which puts B (30, 50) on cell
// (1, 4).
double yOf(int r) { return (NROWS - r) * CELL; }

// A (0, 0) at 100 m on cell (6, 1), B (30, 50) at 600 m on cell (1, 4);
// then both report 20.
const char* STATIONS =
    "temperature\nYY MM DD HH 100 600\nX X X X 0 30\nY Y Y Y 0 50\n-\n2001 1 1 0 10 60\n2001 1 1 1 20 20\n";
// Hour 0: 5 + 0.01 z below 250, 2 + 0.02 z up to 450, 20 - 0.01 z above;
// hour 1: flat 3 under the plane 1 + 0.1 x + 0.2 y.
const char* REGRESSION =
    "jr mo\n2001 1 1 0 5 0.01 250 2 0.02 450 20 -0.01 -10000 0 0\n2001 1 1 1 3 0 250 3 0 450 3 0 1 0.1 0.2\n";

// Builds the control section for any of the five methods. stationLine and parameters are the two
// lines whose meaning changes with the method. The search radius of 5 in the fixed part is half a
// cell, and station() in cases() depends on it: with a radius of 10 the neighbouring cells would
// get station shares too.
std::string section(int method, const std::string& stationLine, const std::string& parameters) {
    return "[temperature]\n" + std::to_string(method) + "\n" + stationLine + "\n" + parameters +
           "\ntemperature.asc\n2\n1.0\ntemperature.stat 2001\n9999\n2\n0.5\n5\n0\n1\n-1000\n1000\n-1000\n1000\n0\n";
}

// One method under test: its control text and the value it should give at each cell. expected is
// asked only for cells with data and for hours 0 and 1.
struct Case {
    const char* what;
    std::string control;
    std::function<double(int hour, int r, int c)> expected;
};

// The helper lambdas capture each other by value because the returned std::function objects
// outlive this call; captures by reference would dangle.
std::vector<Case> cases() {
    // The limits are tested as the regression file means them, with 450 still on the middle line.
    // From row 6 up to row 1 the values are 6, 7, 8, 10, 15 and 14.
    auto hour0Lines = [](double z) { return z < 250 ? 5 + 0.01 * z : z <= 450 ? 2 + 0.02 * z : 20 - 0.01 * z; };
    auto regressionFile = [hour0Lines](int hour, int r, int c) {
        // In hour 1 the plane alone counts and the flat 3 of the three lines never shows. Cell (1,
        // 4) gives 1 + 0.1 * 30 + 0.2 * 50 = 14.
        return hour == 0 ? hour0Lines(elevation(r)) : 1 + 0.1 * xOf(c) + 0.2 * yOf(r);
    };
    // Only a station's own cell lies within the search radius of 5.
    auto station = [](int hour, int r, int c) {
        if (r == 6 && c == 1) return hour == 0 ? 10.0 : 20.0;
        if (r == 1 && c == 4) return hour == 0 ? 60.0 : 20.0;
        // Marks a cell without a station in reach. mix() tests for a negative value, so the
        // station values in this file have to stay positive.
        return -1.0;
    };
    // Halves regression and station value where a station is in reach and takes the regression
    // alone elsewhere. Method 3 at cell (6, 1) in hour 0: 0.5 * 6 + 0.5 * 10 = 8.
    auto mix = [station](double regression, int hour, int r, int c) {
        const double w = station(hour, r, c);
        return w < 0 ? regression : 0.5 * regression + 0.5 * w;
    };
    // The line through A and B (0.1 z), or flat at 20 for equal values;
    // with the lapse rate -0.01 above the upper break 300.
    auto fitted = [](int hour, double z, bool lapse) {
        // A reports 10 at 100 m and B 60 at 600 m, hence slope 0.1 and no offset in hour 0.
        const double line = hour == 0 ? 0.1 * z : 20.0;
        if (!lapse || z <= 300) return line;
        // Starts from the value the line has at 300 m, so there is no jump at the break. At 600 m
        // in hour 0 this is 30 - 0.01 * 300 = 27, and method 11 then mixes it with B's 60 to 43.5.
        return (hour == 0 ? 30.0 : 20.0) - 0.01 * (z - 300);
    };
    // Method 2 is given a station file name that SetUp() never writes, so it has to work from the
    // regression file alone. Method 9 reads a.asc in hour 0 and b.asc in hour 1, which differ only
    // in sign; a grid kept from the earlier record would show at once.
    return {
        {"method 2", section(2, "unused.txt", "regress.txt"), regressionFile},
        {"method 3", section(3, "stations.txt", "regress.txt"),
         [=](int hour, int r, int c) { return mix(regressionFile(hour, r, c), hour, r, c); }},
        {"method 9", section(9, "list.txt", "1 1 127 1 1"),
         [](int hour, int r, int c) { return (hour == 0 ? 1.0 : -1.0) * (100 * r + c); }},
        {"method 10", section(10, "stations.txt", "300 500 0 0 10"),
         [=](int hour, int r, int) { return fitted(hour, elevation(r), false); }},
        {"method 11", section(11, "stations.txt", "300 500 0 0 10 -0.01"),
         [=](int hour, int r, int c) { return mix(fitted(hour, elevation(r), true), hour, r, c); }},
    };
}

// Cell (r, c) holds 100 r + c times the sign, so each value names its own row and column. Rows are
// written from the top, and no value comes near the -9999 marker.
std::string asciiGrid(double sign) {
    std::string text = "ncols 4\nnrows 6\nxllcorner 0\nyllcorner 0\ncellsize 10\nNODATA_value -9999\n";
    for (int r = 1; r <= NROWS; ++r)
        for (int c = 1; c <= NCOLS; ++c) text += std::to_string(sign * (100 * r + c)) + (c == NCOLS ? "\n" : " ");
    return text;
}

// The catchment rises by 100 m from row to row, unlike a flat one, because four of the five
// methods depend on elevation. All input files are written once by rank 0; make() adds the control
// file of the case.
class MpiRegressionInterpolator : public CatchmentTest {
protected:
    MpiRegressionInterpolator() : CatchmentTest(CatchmentShape{NROWS, NCOLS, CELL, elevation, true}) {}

    void SetUp() override {
        if (mo.rank == 0) {
            writeFile("stations.txt", STATIONS);
            writeFile("regress.txt", REGRESSION);
            writeFile("a.asc", asciiGrid(1));
            writeFile("b.asc", asciiGrid(-1));
            // Laid out like a station file, but with the name of a grid in place of the station
            // value, one grid for each hour.
            writeFile("list.txt", "grids\nYY MM DD HH 10\nX X X X 0\nY Y Y Y 0\n-\n2001 1 1 0 a.asc\n2001 1 1 1 b.asc\n");
        }
        MPI_Barrier(MPI_COMM_WORLD);
    }

    meteointerpol* make(const std::string& control) {
        if (mo.rank == 0) writeFile("control.txt", control);
        MPI_Barrier(MPI_COMM_WORLD);
        int code = -1;
        auto* m = world.newInterpolator(&code, "temperature", RESULT, ModelDate{0, 1, 1, 1, 2001});
        EXPECT_EQ(code, 0);
        return m;
    }
    static void step(meteointerpol& m) {
        int minute, hour, day, month, year;
        m.getCurrentDate(minute, hour, day, month, year);
        // The fit belongs to the station values of the current record, 0.1 z in hour 0 and flat 20
        // in hour 1, so methods 10 and 11 need it again before each interpolate(). The other
        // methods have no fit to make.
        if (m.interpolationMethod == methodElevationRegression ||
            m.interpolationMethod == methodElevationRegressionAndIdw)
            m.computeElevationRegression(0);
        m.interpolate(minute, hour, day, month, year);
        m.writeOutputs();
    }
};

// The zone means of the hand values, summed row by row as one writer does.
std::string tableRow(int hour, const std::function<double(int, int, int)>& expected) {
    // Indexed by zone code; element 0 stays unused.
    double sum[3] = {0, 0, 0};
    int count[3] = {0, 0, 0};
    for (int r = 1; r <= NROWS; ++r)
        for (int c = 1; c <= NCOLS; ++c) {
            if (!hasData(r, c)) continue;
            // Zone 1 has 15 cells with data, zone 2 has 8.
            const int zone = r <= 4 ? 1 : 2;
            sum[zone] += expected(hour, r, c);
            ++count[zone];
        }
    char row[200];
    // The last column weights the zones by their cells. Method 9 in hour 0 gives 3939 / 15 =
    // 262.600, 4420 / 8 = 552.500 and 8359 / 23 = 363.435.
    std::snprintf(row, sizeof row, "2001\t 1\t 1\t %d\t%.3f\t%.3f\t%.3f\n", hour, sum[1] / count[1],
                  sum[2] / count[2], (sum[1] + sum[2]) / (count[1] + count[2]));
    return row;
}

TEST_F(MpiRegressionInterpolator, GridsAndTablesAsOneWriterWithHandValues) {
    MpiWatchdog watchdog("GridsAndTablesAsOneWriterWithHandValues");
    const int threadsBefore = omp_get_max_threads();
    // The loop keeps the returned vector alive, so k stays valid through both thread counts.
    for (const Case& k : cases()) {
        for (int threads : {1, 4}) {
            SCOPED_TRACE(std::string(k.what) + ", " + std::to_string(threads) + " threads");
            omp_set_num_threads(threads);
            meteointerpol* m = make(k.control);
            step(*m);
            m->readNextRecord();
            step(*m);
            m->releaseAll();
            delete m;

            if (mo.rank == 0) {
                const std::string table = fileText("temperature.stat");
                const std::size_t rows = table.find("2001\t");
                ASSERT_NE(rows, std::string::npos) << table;
                // Compares everything from the first data row to the end of the file, so a
                // missing, additional or swapped row fails as well as a wrong number.
                EXPECT_EQ(table.substr(rows), tableRow(0, k.expected) + tableRow(1, k.expected));

                double** whole = mo.allocMatrix(1, NROWS, 1, NCOLS, NROWS);
                for (int hour = 0; hour <= 1; ++hour) {
                    for (int r = 1; r <= NROWS; ++r)
                        for (int c = 1; c <= NCOLS; ++c)
                            whole[r][c] = hasData(r, c) ? k.expected(hour, r, c) : NODATA;
                    const std::string name = datedGridName("temperature.asc", false, 2001, 1, 1, hour, 0, 0);
                    mo.writeGridWithDate("expected.asc", whole, true, false, false, 2001, 1, 1, hour, 0);
                    SCOPED_TRACE(name);
                    // Guards the comparison below, which two missing files would also pass.
                    EXPECT_FALSE(fileText(name).empty());
                    EXPECT_EQ(fileText(name), fileText("expected.asc"));
                    std::remove(name.c_str());
                }
                mo.freeMatrix(whole, 1, NROWS, 1, NCOLS, NROWS);
                // Without this, rows of an earlier method or thread count could be mistaken for
                // those of the next pass.
                std::remove("temperature.stat");
            }
            // The next pass writes files under the same names, so no instance may go on before
            // rank 0 has finished with these.
            MPI_Barrier(MPI_COMM_WORLD);
        }
    }
    omp_set_num_threads(threadsBefore);
}

// Point values of the listed grid come from whichever instance holds the
// point's row; every instance asks for the same points and gets the same
// values. The regression methods need no grid at all.
TEST_F(MpiRegressionInterpolator, PointValuesOnEveryInstance) {
    MpiWatchdog watchdog("PointValuesOnEveryInstance");
    std::vector<double> work(3);
    // z goes to interpolateAtPoint() with the point. Method 9 reads its grid and needs no
    // elevation, hence the zeros below.
    struct Point {
        double x, y, z, expected;
    };
    {
        meteointerpol* m = make(section(9, "list.txt", "1 1 127 1 1"));
        step(*m);
        // The values are row and column of the cell under the point: (15, 22) lies in column 2 and
        // row 6 - 2 = 4, so 402. Rows 1 and 6 belong to different instances as soon as there is
        // more than one.
        const Point points[] = {{35, 55, 0, 104}, {5, 5, 0, 601}, {15, 22, 0, 402}};
        for (const Point& p : points) EXPECT_EQ(m->interpolateAtPoint(p.x, p.y, p.z, work.data()), p.expected);
        m->releaseAll();
        delete m;
    }
    {
        meteointerpol* m = make(section(10, "stations.txt", "300 500 0 0 10"));
        // No interpolate() comes first: the point value needs only the fitted line, not the grid.
        m->computeElevationRegression(0);
        // Passing NODATA as coordinates shows that only the elevation counts: 0.1 * 250 = 25. The
        // tolerance is for rounding in the fit.
        EXPECT_NEAR(m->interpolateAtPoint(NODATA, NODATA, 250, work.data()), 25.0, 1e-9);
        m->releaseAll();
        delete m;
    }
}

}  // namespace
