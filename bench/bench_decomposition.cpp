// Domain decomposition and halo set-up of a 2000 x 2000 grid with river
// links. Run under mpirun, e.g.: mpirun -np 4 build/bench/bench_decomposition
// Equal instance times stand in for the speed benchmark, which is timed
// apart (fixed work per instance, the same for every grid).
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

#include "base/DiagStream.h"
#include "base/GridTable.h"
#include "base/modelobject.h"
#include "config/MPIRegions.h"

namespace {

constexpr int SIZE = 2000;
constexpr int REPEATS = 5;

// A square grid in one block, with row pointers so that rows[r][c] works with indexes from 1; row
// 0 and column 0 are spare. A copy's row pointers would still lead into the source's cells, so
// pass it by reference.
struct WholeGrid {
    std::vector<double> cells;
    std::vector<double*> rows;
    explicit WholeGrid(double fill)
        : cells(static_cast<size_t>(SIZE + 1) * (SIZE + 1), fill), rows(SIZE + 1) {
        for (int r = 0; r <= SIZE; ++r) rows[static_cast<size_t>(r)] = &cells[static_cast<size_t>(r) * (SIZE + 1)];
    }
};

// A round catchment with ragged edges; 40 river links, each a vertical
// stretch of 200 cells.
void makeGrids(WholeGrid& zone, WholeGrid& river, WholeGrid& elevation) {
    const double centre = SIZE / 2.0;
    for (int r = 1; r <= SIZE; ++r)
        for (int c = 1; c <= SIZE; ++c) {
            // The limit swings between 975 and 1015 cells from the centre as the column changes.
            // Cells beyond it keep the NODATA the grids were filled with.
            const double d = std::hypot(r - centre, c - centre);
            if (d > centre - 5 - 20 * std::sin(0.05 * c)) continue;
            zone.rows[static_cast<size_t>(r)][c] = 1.0;
            elevation.rows[static_cast<size_t>(r)][c] = 3000.0 - r - 0.001 * c;
        }
    // Link 1 lies in column 430, rows 325 to 524, and link 40 in column 1600, rows 1300 to 1499.
    // The columns are 30 apart, so no two links share a cell.
    for (int link = 1; link <= 40; ++link) {
        const int c = 400 + 30 * link;
        const int r0 = 300 + 25 * link;
        for (int r = r0; r < r0 + 200; ++r)
            if (zone.rows[static_cast<size_t>(r)][c] > NODATA) river.rows[static_cast<size_t>(r)][c] = link;
    }
}

}  // namespace

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    std::ostringstream quiet;
    DiagStream diag("bench_decomposition.xml", 0, quiet);

    // All instances allocate the grids, but only instance 0 fills them; the others pass grids full
    // of NODATA.
    WholeGrid zone(NODATA), river(NODATA), elevation(NODATA);
    if (rank == 0) makeGrids(zone, river, elevation);

    double best = 1e30;
    size_t sendRuns = 0, receiveRuns = 0;
    int code = 0;
    // Each repetition gets a new object and grid table, so none starts with the grids of the one
    // before. A code other than 0 ends the loop.
    for (int k = 0; k < REPEATS && code == 0; ++k) {
        modelobject config(&diag, "none", 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
        config.gridTable = newGridTable();
        config.geometry.ncols = SIZE;
        config.geometry.nrows = SIZE;
        config.geometry.nodata = NODATA;
        MPIDecomposition out;
        int configGridCount = 0;
        MPIRegionsInput in{zone.rows.data(), elevation.rows.data(), river.rows.data(), 2, 1.0};

        MPI_Barrier(MPI_COMM_WORLD);
        const double start = MPI_Wtime();
        try {
            createMPIRegions(config, in, out, configGridCount);
        } catch (int thrown) {
            code = thrown;
        }
        double elapsed = MPI_Wtime() - start;
        // The slowest instance decides the time of a repetition, and best is the smallest of these
        // maxima.
        MPI_Allreduce(MPI_IN_PLACE, &elapsed, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
        best = std::min(best, elapsed);
        // out ends with this pass of the loop, so the sizes are taken now. They are local, and
        // only those of instance 0 are printed.
        sendRuns = out.haloSendList.size();
        receiveRuns = out.haloReceiveList.size();

        // Entry 0 is left out. The data go first, because freeing them needs the row bounds stored
        // in the entry that releaseGrid then gives up.
        for (int p = 1; p < GRID_TABLE_SIZE; ++p) {
            GridTableEntry& e = config.gridTable[p];
            if (e.data) config.freeMatrix(e.data, e.rowFrom, e.rowTo, 1, SIZE, SIZE);
            config.releaseGrid(p);
        }
        deleteGridTable(config.gridTable);
        config.releaseAll();
    }

    // Timed after the loop on an object of its own, so it does not enter the decomposition times.
    modelobject memory;
    double speed = runSpeedBenchmark(memory);
    MPI_Allreduce(MPI_IN_PLACE, &speed, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);

    if (rank == 0) {
        if (code != 0) std::printf("decomposition stopped with code %d\n", code);
        std::printf("decomposition + halo set-up, %dx%d grid, %d instances: %.1f ms (best of %d)\n", SIZE, SIZE,
                    size, best * 1000.0, REPEATS);
        std::printf("instance 0 halo runs: send %zu, receive %zu\n", sendRuns, receiveRuns);
        std::printf("speed benchmark (fixed work, slowest instance): %.1f ms\n", speed * 1000.0);
    }
    MPI_Finalize();
    // A stopped decomposition also shows in the exit status, on top of the line printed by
    // instance 0.
    return code == 0 ? 0 : 1;
}
