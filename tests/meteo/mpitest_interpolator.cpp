// The interpolator on 1, 2 and 3 instances (row strips of a 6 x 4 grid):
// zone tables and dated grids equal the ones a single instance writes, and
// point values that need a grid cell of another instance's rows are the
// same on every instance.
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <cstdio>
#include <fstream>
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
// The output slot passed to newInterpolator; both tests use the same one, which is why make() and
// release() come in pairs.
constexpr int RESULT = 10;

// Rows and columns count from 1, with row 1 at the top. The reference grid below puts NODATA at
// this cell, so the function has to agree with the mask of the catchment fixture.
bool hasData(int r, int c) { return !(r == 1 && c == 1); }

// A (0, 0) reports 1 and B (0, 50) 4, then both 2.
const char* STATIONS =
    "temperature\nYY MM DD HH 100 100\nX X X X 0 0\nY Y Y Y 0 50\n-\n2001 1 1 0 1 4\n2001 1 1 1 2 2\n";

// Builds the control section for method 4. The scenario text ends the section: "0" for no
// scenario, or "1", "5" and twelve grid names, one for each month.
std::string section(const std::string& scenario) {
    return "[temperature]\n4\nstations.txt\nr.txt\ntemperature.asc\n2\n1.0\ntemperature.stat 2001\n9999\n2\n0\n"
           "100\n0\n1\n-1000\n1000\n-1000\n1000\n" + scenario + "\n";
}

// A flat catchment at 100 m, so that elevation plays no part in the expected values. A test calls
// make() on every instance, then step() for a record, readNextRecord() before a further step, and
// release() at the end.
class MpiInterpolator : public CatchmentTest {
protected:
    MpiInterpolator() : CatchmentTest(CatchmentShape{NROWS, NCOLS, CELL, [](int) { return 100.0; }, true}) {}

    void SetUp() override {
        if (mo.rank == 0) writeFile("stations.txt", STATIONS);
        // Holds every instance back until rank 0 has written the station file; make() does the
        // same for the control file.
        MPI_Barrier(MPI_COMM_WORLD);
    }

    meteointerpol* make(const std::string& control) {
        if (mo.rank == 0) writeFile("control.txt", control);
        MPI_Barrier(MPI_COMM_WORLD);
        // Starts at -1 so that the check for 0 passes only if the call has set the code.
        int code = -1;
        auto* m = world.newInterpolator(&code, "temperature", RESULT, ModelDate{0, 1, 1, 1, 2001});
        EXPECT_EQ(code, 0);
        return m;
    }
    static void release(meteointerpol* m) {
        m->releaseAll();
        delete m;
    }
    // Takes the date from the interpolator itself, so after readNextRecord() the same call writes
    // hour 1 instead of hour 0.
    static void step(meteointerpol& m) {
        int minute, hour, day, month, year;
        m.getCurrentDate(minute, hour, day, month, year);
        m.interpolate(minute, hour, day, month, year);
        m.writeOutputs();
    }
};

TEST_F(MpiInterpolator, ZoneTableAndDatedGridsAsOneInstanceWrites) {
    MpiWatchdog watchdog("ZoneTableAndDatedGridsAsOneInstanceWrites");
    // The thread count is a setting of the whole process, so it is put back at the end for the
    // tests that follow.
    const int threadsBefore = omp_get_max_threads();
    for (int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        omp_set_num_threads(threads);
        meteointerpol* m = make(section("0"));
        step(*m);
        m->readNextRecord();
        step(*m);
        release(m);

        // Rows 1 to 3 are nearer to B, rows 4 to 6 to A. Zone 1: eleven
        // cells of 4 and four of 1; zone 2: eight of 1; cell (1, 1) has no
        // data.
        if (mo.rank == 0) {
            const std::string table = fileText("temperature.stat");
            const std::size_t rows = table.find("2001\t");
            ASSERT_NE(rows, std::string::npos) << table;
            // Zone 1 in hour 0 is (11 * 4 + 4 * 1) / 15 = 3.200. The last column is the mean over
            // all 23 cells, 56 / 23 = 2.435, not the mean of the two zone means.
            EXPECT_EQ(table.substr(rows),
                      "2001\t 1\t 1\t 0\t3.200\t1.000\t2.435\n2001\t 1\t 1\t 1\t2.000\t2.000\t2.000\n");

            // The same grids written by one writer holding every row.
            double** whole = mo.allocMatrix(1, NROWS, 1, NCOLS, NROWS);
            for (int hour = 0; hour <= 1; ++hour) {
                for (int r = 1; r <= NROWS; ++r)
                    for (int c = 1; c <= NCOLS; ++c)
                        whole[r][c] = !hasData(r, c) ? NODATA : hour == 1 ? 2.0 : r <= 3 ? 4.0 : 1.0;
                const std::string name = datedGridName("temperature.asc", false, 2001, 1, 1, hour, 0, 0);
                mo.writeGridWithDate("expected.asc", whole, true, false, false, 2001, 1, 1, hour, 0);
                SCOPED_TRACE(name);
                EXPECT_EQ(fileText(name), fileText("expected.asc"));
                // Two missing or empty files would compare equal above, so the text must also hold
                // something.
                EXPECT_FALSE(fileText(name).empty());
                // Removed so that the next thread count has to write this grid itself.
                std::remove(name.c_str());
            }
            mo.freeMatrix(whole, 1, NROWS, 1, NCOLS, NROWS);
        }
        // Keeps the other instances from going on while rank 0 is still comparing and removing
        // files.
        MPI_Barrier(MPI_COMM_WORLD);
    }
    omp_set_num_threads(threadsBefore);
}

TEST_F(MpiInterpolator, PointValuesUseScenarioCellsOfOtherInstances) {
    MpiWatchdog watchdog("PointValuesUseScenarioCellsOfOtherInstances");
    std::string names;
    if (mo.rank == 0) {
        // Cell (r, c) of month m holds 100 m + 10 r + c, so a wrong month, row or column shows up
        // in the value: 142 is January, row 4, column 2.
        for (int month = 1; month <= 12; ++month) {
            std::string text = "ncols 4\nnrows 6\nxllcorner 0\nyllcorner 0\ncellsize 10\nNODATA_value -9999\n";
            for (int r = 1; r <= NROWS; ++r)
                for (int c = 1; c <= NCOLS; ++c)
                    text += std::to_string(100 * month + 10 * r + c) + (c == NCOLS ? "\n" : " ");
            writeFile("scen" + std::to_string(month) + ".asc", text);
        }
    }
    for (int month = 1; month <= 12; ++month) names += "scen" + std::to_string(month) + ".asc\n";
    meteointerpol* m = make(section("1\n5\n" + names));
    step(*m);
    std::vector<double> work(3);
    // expected is the hour 0 value of the nearest station plus the January cell under the point.
    // For (15, 22) the column is 2 and the row is 6 - 2 = 4; A is about 27 away and B about 32,
    // which gives 1 + 142.
    struct Case {
        double x, y, expected;
    };
    // Top right (row 1, column 4) is nearest to B, bottom left to A.
    const Case cases[] = {{35, 55, 4 + 114}, {5, 5, 1 + 161}, {15, 22, 1 + 142}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
        EXPECT_EQ(m->interpolateAtPoint(c.x, c.y, 100, work.data()), c.expected);
    }
    release(m);
}

}  // namespace
