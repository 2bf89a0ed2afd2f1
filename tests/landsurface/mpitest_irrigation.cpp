// Irrigation on 1, 2 and 3 instances, 1 and 4 threads: instance 0 works on
// every cell from what the instances send, so each instance's own cells get
// the amounts and precipitation of one instance, and the demand sums handed
// to the routing are the same. Cells an instance does not own hold garbage
// that must never be read.
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <cstring>

#include "irrigation_fixture.h"
#include "support/mpi_watchdog.h"
#include "support/regions_fixture.h"

namespace {
constexpr int ROWS = 3, COLS = 6;
// Row 1 is subbasin 1 (zone 3), rows 2 and 3 subbasin 2 (zone 7) with one
// cell without data. The run lists of the decomposition need grids wider
// than the fixture's two columns.
bool dataCell(int r, int c) { return !(r == 2 && c == COLS); }
// Differs along rows and columns, so area-weighted sums notice a missing or foreign cell. Row 1
// adds up to 6.3, the data cells of rows 2 and 3 to 14.7.
double areaOf(int r, int c) { return 0.5 + 0.1 * c + 0.2 * r; }

double** widen(irr::IrrigationRun& run, const std::string& name, double value) {
    // The narrow grid must lose its name first, or the lookup would find it before the wide one.
    // For a name not yet registered this does nothing.
    run.remove(name);
    run.grids.emplace_back(ROWS, COLS, value);
    double** g = run.grids.back().data();
    int i = 1;
    while (run.table[i].name && run.table[i].name[0]) ++i;
    run.registrar.registerGrid(i, name.c_str(), g, nullptr, 1, name.c_str(), 0, 1, ROWS);
    // From here on run.grid(name) returns the wide grid.
    run.byName[name] = g;
    return g;
}
}  // namespace

// The expected numbers are fixed and hold for any number of instances and threads. Each instance
// checks its own cells, and instance 0 also checks the sums and the routing arrays.
TEST(IrrigationInstances, AmountsAndDemandDoNotDependOnTheInstances) {
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    // Row 1 is cut between instances 0 and 1; row 3 is the last instance's.
    const int one = std::min(1, size - 1), two = std::min(2, size - 1);
    OwnerGrid owners(ROWS, std::vector<double>(COLS, 0.0));
    for (int c = 1; c <= COLS; ++c) {
        // Splits subbasin 1 in the middle, so with two or more instances its demand can only be
        // right if cells from both sides are added.
        owners[0][c - 1] = c <= 3 ? 0 : one;
        owners[1][c - 1] = dataCell(2, c) ? one : NODATA;
        owners[2][c - 1] = two;
    }
    MpiWatchdog watchdog("IrrigationInstances", 120);
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        modelobject regions;
        buildRegionsFixture(regions, owners);
        irr::IrrigationRun run;
        TestGrid zones(ROWS, COLS, 3.0);
        for (int c = 1; c <= COLS; ++c) {
            zones.data()[2][c] = dataCell(2, c) ? 7.0 : NODATA;
            zones.data()[3][c] = 7.0;
        }
        // Entry 1 holds the fixture's zone grid of two columns; the wide one has to take the same
        // place.
        run.registrar.releaseGrid(1);
        run.registrar.registerGrid(1, "zones.asc", zones.data(), nullptr, 1, "zones", 0, 1, ROWS);
        for (const char* name : {"irrigation_codes", "Max_Pumping", "SB_1_grid", "SBLOW_grid", "SBHIGH_grid",
                                 "ETR2ETP", "root_depth1"})
            widen(run, name, 1.0);
        double** precipitation = widen(run, "precipitation", 2.0);
        double** amounts = widen(run, "irrigation_amounts", 0.0);
        double** cellArea = widen(run, "RelCellArea", 1.0);
        run.entries[1].method = 1;
        run.entries[1].origin = 2;
        // 24 on 15 June, the date of the time step run below.
        run.entries[1].addEvent(6, 15, 24.0);
        // Subbasin 1 has 7 in the river and 10 in the reservoir, together 17 and less than the 24
        // asked for. Subbasin 2 has 30 and can meet the demand in full.
        run.river = {0, 7, 30};
        run.reservoir = {0, 10, 0};
        // Subbasin 1 drains into 2, so river record 2 feels the withdrawals of both.
        run.downstream = {0, 2, 0};
        run.targets.downstream = run.downstream.data();
        int flag = 1;
        run.riverRecords[2].routingDescription = flag;
        run.riverRecords[2].discharge = 1.0;
        run.riverRecords[2].channelArea = 0.003;
        for (int r = 1; r <= ROWS; ++r)
            for (int c = 1; c <= COLS; ++c) {
                // The cell without data has NODATA as owner and matches no rank, so it holds
                // garbage on every instance.
                const bool own = owners[r - 1][c - 1] == rank;
                cellArea[r][c] = own ? areaOf(r, c) : 999.0;
                precipitation[r][c] = own ? 2.0 : 999.0;
                run.grid("irrigation_codes")[r][c] = own ? 1.0 : 999.0;
                amounts[r][c] = own ? 0.0 : 999.0;
            }
        int i = 1;
        while (run.table[i].name && run.table[i].name[0]) ++i;
        run.registrar.registerGrid(i, "MPIRegions", regions.mpiRegions, nullptr, 1, "MPIRegions", 0, 1, ROWS);
        // Follows directly on the entry before it, as a gap would end the lookup.
        run.registrar.registerGrid(i + 1, "MPIHelper", regions.mpiHelper, nullptr, 1, "MPIHelper", 0, 1, ROWS);
        // Rows count from 1, hence one element more than rows. The column ranges of the
        // decomposition replace those of the narrow grid.
        run.ranges.assign(ROWS + 1, ColumnRange());
        for (int r = 1; r <= ROWS; ++r) run.ranges[r] = regions.columnRanges[r];
        // Each instance reads its own copy of the control file.
        const std::string controlName = "control_" + std::to_string(rank) + ".txt";
        SubmodelRun::writeControlFile(irr::IrrigationRun::section(1440, 2001, 2001), controlName.c_str());
        SubmodelContext c = run.landsurfaceContext();
        c.controlFileName = controlName.c_str();
        c.geometry = regions.geometry;
        // Has to follow the line above, which overwrites the whole geometry.
        c.geometry.nodata = NODATA;
        int code = -1;
        irrigationclass* m = nullptr;
        try {
            m = new irrigationclass(&code, c, nullptr, 0, run.entries.data());
        } catch (int) {
        }
        ASSERT_NE(m, nullptr) << run.console.str();
        run.wire(*m);
        // Called on every instance, as instance 0 works from what the others send.
        m->runTimeStep(0, 24, 15, 6, 2001);

        double area1 = 0.0, area2 = 0.0;
        for (int r = 1; r <= ROWS; ++r)
            for (int col = 1; col <= COLS; ++col) {
                if (!dataCell(r, col)) continue;
                (r == 1 ? area1 : area2) += areaOf(r, col);
                // Stands behind the area sum on purpose: the areas cover all data cells, while
                // only own cells have results to compare. The sums use areaOf because cellArea
                // holds 999 in foreign cells.
                if (owners[r - 1][col - 1] != rank) continue;
                const double w = r == 1 ? 17.0 : 24.0;
                EXPECT_NEAR(amounts[r][col], w, 1e-12) << r << "," << col;
                EXPECT_NEAR(precipitation[r][col], 2.0 + w, 1e-12) << r << "," << col;
            }
        if (rank == 0) {
            const ZoneRecord* sw = m->getSurfaceWaterIrrigationRecords();
            // Despite their names, count holds amount times area and weighted the area alone: 17 *
            // 6.3 = 107.1 and 6.3 for subbasin 1.
            EXPECT_NEAR(sw[1].count, 17.0 * area1, 1e-12);
            EXPECT_NEAR(sw[1].weighted, area1, 1e-12);
            EXPECT_NEAR(sw[2].count, 24.0 * area2, 1e-12);
            EXPECT_DOUBLE_EQ(run.river[1], 0.5);
            EXPECT_DOUBLE_EQ(run.reservoir[1], 10.0);
            // 16.67 is 1000 / 60, 1440 the interval in minutes and 0.005 the first of the
            // fixture's area shares, which gives about 5.79e-5.
            const double perMm = 16.666666666666668 / 1440.0 * 0.005;
            // Only the 7 from the river count for subbasin 1, not the 10 from the reservoir: 0.4 *
            // 7 + 0.6 * 24 = 17.2, so the discharge falls from 1 by about 0.001.
            EXPECT_NEAR(run.riverRecords[2].discharge, 1.0 - perMm * (0.4 * 7.0 + 0.6 * 24.0), 1e-14);
        }
        // The module goes first, while the grids and regions it was built on still exist.
        irr::IrrigationRun::finish(m);
        run.registrar.releaseGrid(1);
        releaseRegionsFixture(regions);
    }
}
