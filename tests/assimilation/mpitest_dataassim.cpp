// A grid rule with the snow split on 1, 2 and 3 instances: the observed grid
// is read once and every instance's own cells get the observation and its
// split, the same as on one instance; cells an instance does not own keep
// what they held.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "assimilation/dataassim.h"
#include "support/mpi_watchdog.h"
#include "support/regions_fixture.h"
#include "support/submodel_fixture.h"
#include "support/test_files.h"

namespace {
constexpr int ROWS = 3, COLS = 6;
// Cell (2, 6) has no data: it gets no owner, no zone and no observation, and the checks pass over
// it.
bool dataCell(int r, int c) { return !(r == 2 && c == COLS); }
// Each cell has a value of its own, such as 34 at (3, 4), so an observation that lands in the
// wrong cell is noticed.
double observed(int r, int c) { return 10.0 * r + c; }
}  // namespace

TEST(AssimilationInstances, GridRuleGivesEveryInstanceItsCells) {
    MpiWatchdog watchdog("AssimilationInstances", 120);
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    // The owners are capped at the last instance: one instance gives 0 and 0, two give 1 and 1,
    // three give 1 and 2. Row 1 is cut in the middle, so ownership also changes within a row.
    const int one = std::min(1, size - 1), two = std::min(2, size - 1);
    OwnerGrid owners(ROWS, std::vector<double>(COLS, 0.0));
    for (int c = 1; c <= COLS; ++c) {
        owners[0][c - 1] = c <= 3 ? 0 : one;
        owners[1][c - 1] = dataCell(2, c) ? one : NODATA;
        owners[2][c - 1] = two;
    }
    modelobject regions;
    buildRegionsFixture(regions, owners);

    // Instance 0 alone writes the shared files, and the barrier after this block keeps the others
    // from opening them half written.
    if (rank == 0) {
        std::string grid = "ncols 6\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n";
        for (int r = 1; r <= ROWS; ++r) {
            for (int c = 1; c <= COLS; ++c) grid += (dataCell(r, c) ? std::to_string(observed(r, c)) : "-9999") + " ";
            grid += "\n";
        }
        writeFile("obs.asc", grid);
        writeFile("list.txt", "snow\nw w w w 1\nw w w w 2\nw w w w 3\nw w w w w\n2001 1 3 24 obs.asc\n");
    }
    MPI_Barrier(MPI_COMM_WORLD);

    SubmodelRun run;
    std::vector<TestGrid> grids;
    // Room for all grids is reserved up front, because growing the vector could move a TestGrid
    // whose pointer is already registered.
    grids.reserve(8);
    auto add = [&](int index, const char* name, double value) {
        grids.emplace_back(ROWS, COLS, value);
        double** g = grids.back().data();
        run.registrar.registerGrid(index, name, g, nullptr, 1, name, 0, 1, ROWS);
        return g;
    };
    run.registrar.releaseGrid(1);
    double** zones = add(1, "zones", 3.0);
    for (int c = 1; c <= COLS; ++c) {
        zones[2][c] = dataCell(2, c) ? 7.0 : NODATA;
        zones[3][c] = 7.0;
    }
    double** total = add(2, "snow_storage_total", 0.0);
    double** liquid = add(3, "snowstorage_liquid", 0.0);
    double** solid = add(4, "snowstorage_solid", 0.0);
    run.registrar.registerGrid(5, "MPIRegions", regions.mpiRegions, nullptr, 1, "MPIRegions", 0, 1, ROWS);
    run.registrar.registerGrid(6, "MPIHelper", regions.mpiHelper, nullptr, 1, "MPIHelper", 0, 1, ROWS);
    // Old storages: 1 liquid and 3 solid on the own cells; garbage elsewhere.
    for (int r = 1; r <= ROWS; ++r)
        for (int c = 1; c <= COLS; ++c) {
            const bool own = owners[r - 1][c - 1] == rank;
            // The old liquid share is 1 / (1 + 3) = 0.25. It differs from the default of 10
            // percent in the rule, so the results tell which of the two was used. The 999 marks
            // cells that must stay untouched.
            liquid[r][c] = own ? 1.0 : 999.0;
            solid[r][c] = own ? 3.0 : 999.0;
            total[r][c] = own ? 4.0 : 999.0;
        }
    run.ranges.assign(ROWS + 1, ColumnRange());
    for (int r = 1; r <= ROWS; ++r) run.ranges[r] = regions.columnRanges[r];
    // Each instance writes and reads a control file of its own name, so this step needs no
    // barrier.
    const std::string controlName = "control_" + std::to_string(rank) + ".txt";
    SubmodelRun::writeControlFile(
        "[data_assimilation]\n1\n1440\n1 rules\ngrid {\n grid-ID = snow_storage_total; listfilename = list.txt;\n"
        " options { split-into-liquid-and-solid = true; weighing-by-glacierized-fraction = false; "
        "default-liquid-percentage = 10; };\n}\n",
        controlName.c_str());
    SubmodelContext c = run.context(controlName.c_str());
    c.geometry = regions.geometry;
    c.geometry.cellsize = 1;
    int code = -1;
    data_assimilation* m = nullptr;
    // A failed construction throws an int and leaves m null; the check below then prints the
    // console text.
    try {
        m = new data_assimilation(&code, c, ModelDate{0, 24, 2, 1, 2001}, nullptr, nullptr);
    } catch (int) {
    }
    ASSERT_NE(m, nullptr) << run.takeConsole();
    // January 2 has no record in the list and changes nothing; the record of January 3 applies in
    // the second call.
    m->runTimeStep(0, 24, 2, 1, 2001);
    m->runTimeStep(0, 24, 3, 1, 2001);
    for (int r = 1; r <= ROWS; ++r)
        for (int col = 1; col <= COLS; ++col) {
            if (!dataCell(r, col)) continue;
            if (owners[r - 1][col - 1] != rank) {
                EXPECT_EQ(liquid[r][col], 999.0) << r << "," << col;
                continue;
            }
            // At (3, 4) the observed 34 splits into 8.5 liquid and 25.5 solid.
            const double T = observed(r, col);
            EXPECT_DOUBLE_EQ(total[r][col], T) << r << "," << col;
            EXPECT_DOUBLE_EQ(liquid[r][col], 0.25 * T) << r << "," << col;
            EXPECT_DOUBLE_EQ(solid[r][col], 0.75 * T) << r << "," << col;
        }
    m->releaseAll();
    delete m;
    // The two region grids belong to the fixture, so they leave the registrar before the fixture
    // frees them.
    run.registrar.releaseGrid(5);
    run.registrar.releaseGrid(6);
    releaseRegionsFixture(regions);
}
