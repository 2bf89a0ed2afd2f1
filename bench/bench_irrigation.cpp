// One irrigation step on a grid of the example catchment's size (167 x 116)
// in row strips over the instances: instance 0 gathers the nine grids the
// rules read, computes and scatters precipitation and amounts back.
// Run: mpirun -np 4 build/bench/bench_irrigation [steps]
#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/GridTable.h"
#include "config/IrrigationTableEntry.h"
#include "landsurface/Irrigate.h"

namespace {
constexpr int ROWS = 167, COLS = 116;
}

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    const int steps = argc > 1 ? std::atoi(argv[1]) : 50;
    {
        // The enclosing block ends before MPI_Finalize, so everything built in it is destroyed
        // while MPI is still running.
        int rank = 0, size = 1;
        MPI_Comm_rank(MPI_COMM_WORLD, &rank);
        MPI_Comm_size(MPI_COMM_WORLD, &size);
        // The rank in the file name keeps the instances from writing to the same file; the control
        // file below does the same.
        DiagStream diag(("bench_irrigation_" + std::to_string(rank) + ".xml").c_str(), 0);
        GridTableEntry* table = newGridTable();
        modelobject mo;
        mo.diag = &diag;
        mo.gridTable = table;
        mo.rank = rank;
        mo.size = size;
        // Splits the rows into contiguous strips that differ by at most one row. With 4 instances,
        // row 42 gives 41 * 4 / 167 = 0 and row 43 gives 168 / 167 = 1, so instance 0 owns rows 1
        // to 42.
        auto ownerOf = [&](int r) { return static_cast<int>(static_cast<long long>(r - 1) * size / ROWS); };
        GridGeometry g;
        g.nrows = ROWS;
        g.ncols = COLS;
        g.cellsize = 500;
        g.nodata = NODATA;
        // Starts as an empty range. An instance that owns no row, possible with more instances
        // than rows, keeps rowFrom above rowTo.
        g.rowFrom = ROWS + 1;
        g.rowTo = 0;
        for (int r = 1; r <= ROWS; ++r)
            if (ownerOf(r) == rank) {
                g.rowFrom = std::min(g.rowFrom, r);
                g.rowTo = r;
            }
        mo.geometry = g;
        std::vector<ColumnRange> ranges(ROWS + 1, ColumnRange{1, COLS});
        std::vector<double**> grids;
        // Each instance allocates the full grid, not just its strip. The pointer is also kept in
        // grids, because the memory is freed separately from the table entry at the end.
        auto add = [&](int index, const char* name, double value) {
            double** grid = mo.allocMatrix(1, ROWS, 1, COLS, ROWS);
            for (int r = 1; r <= ROWS; ++r) std::fill(grid[r] + 1, grid[r] + COLS + 1, value);
            mo.registerGrid(index, name, grid, nullptr, 1, name, 0, 1, ROWS);
            grids.push_back(grid);
            return grid;
        };
        add(1, "zones", 1.0);
        double** regions = add(2, "MPIRegions", 0.0);
        double** helper = add(3, "MPIHelper", 0.0);
        for (int r = 1; r <= ROWS; ++r) {
            std::fill(regions[r] + 1, regions[r] + COLS + 1, ownerOf(r));
            std::fill(helper[r] + 1, helper[r] + COLS + 1, 0.0);
            // The helper grid differs by instance. Instance 0 notes for every row its owner and
            // the number of columns; the others fill only their own rows, with the first and last
            // column.
            if (rank == 0) {
                helper[r][1] = ownerOf(r);
                helper[r][2] = COLS;
            } else if (ownerOf(r) == rank) {
                helper[r][1] = 1;
                helper[r][2] = COLS;
            }
        }
        // names and values belong together by position and take the indices 4 to 12, after the
        // three grids above. The release loop at the end counts on 12 being the last.
        const char* names[] = {"precipitation", "irrigation_codes", "irrigation_amounts", "Max_Pumping",
                               "SB_1_grid",     "SBLOW_grid",       "SBHIGH_grid",        "ETR2ETP",
                               "root_depth1"};
        const double values[] = {1.0, 1.0, 0.0, 1000.0, 0.2, 0.25, 0.35, 1.0, 0.5};
        for (int i = 0; i < 9; ++i) add(4 + i, names[i], values[i]);

        std::vector<ZoneRecord> zones(2);
        zones[0].code = 1;
        // Entry 0 carries the area of the whole grid: a cell of 500 m covers 0.25 km2, so 167 *
        // 116 * 0.25 = 4843 km2. Entry 1 is the single subbasin, with all of it.
        zones[0].areaFraction = ROWS * COLS * 0.25;
        zones[1].code = 1;
        zones[1].areaFraction = 1.0;
        std::vector<int> zoneIndex{0, 1};
        std::vector<IrrigationTableEntry> entries(2);
        entries[0].code = 1;
        entries[1].code = 1;
        entries[1].method = 3;
        entries[1].origin = 2;
        const std::string control = "bench_irrigation_" + std::to_string(rank) + ".txt";
        // Written and closed within this statement, before the irrigation module is constructed
        // with the file name.
        std::ofstream(control) << "[irrigation]\n1\n60\ngw.stat 0\nsw.stat 0\n";
        char outputDir[2] = "";
        SubmodelContext c;
        c.diag = &diag;
        c.controlFileName = control.c_str();
        c.reportInterval = 24;
        c.gridTable = table;
        c.zoneIndex = zoneIndex.data();
        c.zoneTable = zones.data();
        c.columnRanges = ranges.data();
        c.zoneCount = 1;
        c.maxZoneCode = 1;
        c.geometry = g;
        c.endDate = ModelDate{0, 24, 31, 12, 2001};
        c.outputDir = outputDir;
        c.initialStateDir = outputDir;
        int code = 0;
        irrigationclass m(&code, c, nullptr, 0, entries.data());
        // Slot 0 is unused; subbasin 1 has 1000 in the river and nothing in the reservoir.
        std::vector<double> river{0, 1000}, reservoir{0, 0};
        double* riverRows[1] = {river.data()};
        double* reservoirRows[1] = {reservoir.data()};
        std::vector<int> downstream{0, 0};
        RoutingTargetTable targets{nullptr, downstream.data(), nullptr};
        std::vector<double> shares{1, 1}, factors{1, 1};
        AreaFactorTable areaTable{shares.data(), factors.data()};
        // These three calls pass pointers to local tables and come before the first time step; the
        // tables have to stay alive while steps run.
        m.setIrrigationLimits(riverRows, reservoirRows);
        m.setRoutingTarget(&targets);
        m.setReleaseArray(&areaTable);

        double best = 1e30, total = 0;
        for (int s = 0; s < steps; ++s) {
            // The first barrier makes all instances start together; the second, before the clock
            // is read again, makes dt include the slowest one.
            MPI_Barrier(MPI_COMM_WORLD);
            const double t = MPI_Wtime();
            // The hour cycles through 1 to 23, so step 23 is back at hour 1 and hour 24 never
            // occurs.
            m.runTimeStep(0, 1 + s % 23, 15, 6, 2001);
            MPI_Barrier(MPI_COMM_WORLD);
            const double dt = MPI_Wtime() - t;
            // The best time is the one least disturbed by other load on the machine; the mean is
            // printed beside it.
            best = std::min(best, dt);
            total += dt;
        }
        if (rank == 0)
            std::printf("irrigation step, grid %d x %d, %d instances, %d steps: best %.3f ms, mean %.3f ms\n", ROWS,
                        COLS, size, steps, best * 1e3, total / steps * 1e3);
        // The module lets go first, then the table entries, then the grid memory they pointed to,
        // and finally the table.
        m.releaseAll();
        for (int i = 1; i <= 12; ++i) mo.releaseGrid(i);
        for (double** grid : grids) mo.freeMatrix(grid, 1, ROWS, 1, COLS, ROWS);
        deleteGridTable(table);
    }
    MPI_Finalize();
    return 0;
}
