// The lake exchange of one routing sub-step on a grid of the example
// catchment's size (167 x 116) in row strips over the instances: instance 0
// gathers the lake cells of ponding, transpiration, interception
// evaporation, the soil's exchange flux, baseflow, the water input and one
// storage grid per tracer from their owners, and scatters the ponding back,
// as the routing does around every sub-step. Lakes of 20 x 20 cells across
// the border of the middle strips and of the whole grid (the worst case).
// Run: mpirun -np 4 build/bench/bench_lake_exchange [sub-steps] [tracers]
#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/GridTable.h"
#include "base/MPIDistribution.h"
#include "base/modelobject.h"
#include "routing/LakeCoupling.h"

namespace {
constexpr int ROWS = 167, COLS = 116;
}

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    const int steps = argc > 1 ? std::atoi(argv[1]) : 200;
    const int tracers = argc > 2 ? std::atoi(argv[2]) : 2;
    {
        // The inner block ends before MPI_Finalize, so the stream and the model object are
        // destroyed while MPI is still running.
        int rank = 0, size = 1;
        MPI_Comm_rank(MPI_COMM_WORLD, &rank);
        MPI_Comm_size(MPI_COMM_WORLD, &size);
        DiagStream diag(("bench_lake_exchange_" + std::to_string(rank) + ".xml").c_str(), 0);
        GridTableEntry* table = newGridTable();
        modelobject mo;
        mo.diag = &diag;
        mo.gridTable = table;
        mo.rank = rank;
        mo.size = size;
        // Rows count from 1 and go to the ranks in contiguous strips. With 4 instances, row 42
        // gives 41 * 4 / 167 = 0 and row 43 gives 168 / 167 = 1, so instance 0 owns rows 1 to 42.
        auto ownerOf = [&](int r) { return static_cast<int>(static_cast<long long>(r - 1) * size / ROWS); };
        GridGeometry g;
        g.nrows = ROWS;
        g.ncols = COLS;
        g.cellsize = 500;
        g.nodata = NODATA;
        // Starts as an empty range, from above to, and stays so on an instance without rows, which
        // happens with more than 167 instances.
        g.rowFrom = ROWS + 1;
        g.rowTo = 0;
        for (int r = 1; r <= ROWS; ++r)
            if (ownerOf(r) == rank) {
                g.rowFrom = std::min(g.rowFrom, r);
                g.rowTo = r;
            }
        mo.geometry = g;
        // Index 0 stays unused because rows count from 1. The model object gets a plain pointer,
        // so the vector must outlive the exchanges.
        std::vector<ColumnRange> ranges(ROWS + 1, ColumnRange{1, COLS});
        mo.columnRanges = ranges.data();
        std::vector<double**> grids;
        int next = 1;
        // Registers a full-size grid under the next free index and returns that index. All
        // instances make the same calls in the same order, so an index means the same grid
        // everywhere.
        auto add = [&](const std::string& name, double value) {
            double** grid = mo.allocMatrix(1, ROWS, 1, COLS, ROWS);
            for (int r = 1; r <= ROWS; ++r) std::fill(grid[r] + 1, grid[r] + COLS + 1, value);
            mo.registerGrid(next, name.c_str(), grid, nullptr, 1, name.c_str(), 0, 1, ROWS);
            grids.push_back(grid);
            return next++;
        };
        const int regionsIndex = add("MPIRegions", 0.0);
        double** regions = table[regionsIndex].data;
        for (int r = 1; r <= ROWS; ++r) std::fill(regions[r] + 1, regions[r] + COLS + 1, ownerOf(r));
        mo.mpiRegions = regions;
        const int mask = add("lake_codes", NODATA);
        const int ponding = add("ponding_storage", 100.0);
        std::vector<int> gathered;
        for (const char* name : {"real_transpiration0", "interception_evaporation0", "q_downext", "baseflow"})
            gathered.push_back(add(name, 0.1));
        const int input = add("throughfall0", 0.5);
        const int precOnLakes = add("PrecOnLakes", 0.0);
        for (int t = 1; t <= tracers; ++t) gathered.push_back(add("concstor_tracer_" + std::to_string(t), 1.0));

        struct Lake {
            const char* what;
            int r1, r2, c1, c2;
        };
        const int mid = ROWS / 2;
        // With 4 instances, mid = 83 puts the small lake in rows 74 to 93. Instance 1 ends at row
        // 84 and holds 11 of these rows, instance 2 holds 9 and instance 0 none.
        const Lake lakes[] = {{"lake of 20 x 20 cells", mid - 9, mid + 10, 48, 67},
                              {"lake of the whole grid", 1, ROWS, 1, COLS}};
        for (const Lake& lake : lakes) {
            double** codes = table[mask].data;
            // Rewrites the whole mask so that no cell of the previous lake remains; the counts
            // below depend on it and are taken anew, outside the timing.
            for (int r = 1; r <= ROWS; ++r)
                for (int c = 1; c <= COLS; ++c)
                    codes[r][c] = r >= lake.r1 && r <= lake.r2 && c >= lake.c1 && c <= lake.c2 ? 1.0 : NODATA;
            const std::vector<int> counts = countLakeCellsPerInstance(mo, codes);
            double best = 1e30, total = 0;
            for (int s = 0; s < steps; ++s) {
                // The first barrier gives the instances a common start, the second makes the time
                // include the slowest one, so the figures of rank 0 stand for all.
                MPI_Barrier(MPI_COMM_WORLD);
                const double t = MPI_Wtime();
                MPIGatherCellValues(&mo, ponding, mask, counts.data());
                for (int i : gathered) MPIGatherCellValues(&mo, i, mask, counts.data());
                MPIGatherCellValues(&mo, input, mask, counts.data(), table[precOnLakes].data);
                MPIScatterCellValues(&mo, ponding, mask, counts.data());
                MPI_Barrier(MPI_COMM_WORLD);
                const double dt = MPI_Wtime() - t;
                best = std::min(best, dt);
                total += dt;
            }
            int cells = 0;
            for (int p = 0; p < size; ++p) cells += counts[p];
            // The gathers are ponding, the water input, four fluxes and one per tracer, hence 6 +
            // tracers: 8 with the default of 2.
            if (rank == 0)
                std::printf("lake exchange per routing sub-step, %s (%d cells, %d on other instances), grid %d x %d, "
                            "%d gathers and 1 scatter, %d instances, %d sub-steps: best %.4f ms, mean %.4f ms\n",
                            lake.what, cells, cells - counts[0], ROWS, COLS, 6 + tracers, size, steps,
                            best * 1e3, total / steps * 1e3);
        }
        // The table entries are released before the matrices they point to are freed, and the
        // table itself goes last.
        for (int i = 1; i < next; ++i) mo.releaseGrid(i);
        for (double** grid : grids) mo.freeMatrix(grid, 1, ROWS, 1, COLS, ROWS);
        deleteGridTable(table);
    }
    MPI_Finalize();
    return 0;
}
