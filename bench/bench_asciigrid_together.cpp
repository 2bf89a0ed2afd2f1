// One ASCII output grid of a distributed run, written the two ways: gathered
// on instance 0 and formatted there alone, and formatted by every instance
// for its own cells (writeAsciiGridTogether). A 2000 x 2000 raster whose
// cells with data form a disc (about 3.1 million), cut in row order into
// strips of equal cell counts, the highest instance first, as the domain
// decomposition cuts them; the strip borders fall inside rows. Times from a
// barrier to a barrier, so they include every instance's share.
// Run in a scratch directory: mpirun -np 4 build/bench/bench_asciigrid_together [repetitions] [size]
#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/DiagStream.h"
#include "base/MPIDistribution.h"
#include "base/modelobject.h"
#include "bench/BenchTiming.h"

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    const int reps = argc > 1 ? std::atoi(argv[1]) : 5;
    const int n = argc > 2 ? std::atoi(argv[2]) : 2000;
    {
        DiagStream diag("bench_asciigrid_together.xml", 0);
        modelobject mo(&diag, "none", 0, 1, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
        std::strcpy(mo.moduleName, "bench");
        MPI_Comm_rank(MPI_COMM_WORLD, &mo.rank);
        MPI_Comm_size(MPI_COMM_WORLD, &mo.size);
        GridGeometry& g = mo.geometry;
        g.nrows = g.ncols = n;
        g.nodata = NODATA;
        g.cellsize = 100;
        g.xllcorner = 3500000;
        g.yllcorner = 5500000;

        // Cell centres lie at whole numbers, so for n = 2000 the middle is 1000.5 and the radius
        // 1000. Row 1 is 999.5 away from the middle and still holds columns 969 to 1032.
        const double mid = (n + 1) / 2.0, radius = n / 2.0;
        auto inside = [&](int r, int c) { return (r - mid) * (r - mid) + (c - mid) * (c - mid) <= radius * radius; };
        // The total must be known before the strips are cut, hence a pass of its own over the
        // raster.
        long long cells = 0;
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c) cells += inside(r, c);

        std::vector<ColumnRange> ranges(static_cast<std::size_t>(n) + 1, ColumnRange{0, -1});
        mo.columnRanges = ranges.data();
        mo.mpiRegions = mo.allocMatrix(1, n, 1, n, n);
        mo.mpiHelper = mo.allocMatrix(1, n, 1, n, n);
        // Starts as an empty range (first row above the last), which the loop widens with each own
        // cell. An instance without cells would keep it empty.
        g.rowFrom = n + 1;
        g.rowTo = 0;
        long long k = 0;
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c) {
                if (!inside(r, c)) {
                    mo.mpiRegions[r][c] = NODATA;
                    continue;
                }
                // k counts the data cells of the whole raster on every instance, so all of them
                // derive the same owners without exchanging anything. Multiplying before dividing
                // keeps the strips even: with 4 instances and 100 cells, k = 24 gives 96 / 100 = 0
                // and owner 3, k = 25 gives owner 2, and k = 99 gives owner 0.
                const int owner = mo.size - 1 - static_cast<int>(k++ * mo.size / cells);
                mo.mpiRegions[r][c] = owner;
                if (ranges[r].first == 0) ranges[r].first = c;
                ranges[r].last = c;
                if (owner == mo.rank) {
                    g.rowFrom = std::min(g.rowFrom, r);
                    g.rowTo = r;
                }
            }
        // Run lists as the decomposition encodes them.
        for (int r = 1; r <= n; ++r) {
            // Pairs start at index 1. Instance 0 stores (owner, length) for every run of the row,
            // the others (first column, length) for their own runs only. If columns 5 to 7 belong
            // to instance 2 and 8 to 10 to instance 1, instance 0 holds 2, 3, 1, 3, instance 2
            // holds 5, 3 and instance 1 holds 8, 3. The lengths are counted up in place, so they
            // must start at zero.
            double* runs = mo.mpiHelper[r];
            const double* owners = mo.mpiRegions[r];
            int pairs = 0;
            for (int c = ranges[r].first; c >= 1 && c <= ranges[r].last; ++c) {
                const bool own = owners[c] == mo.rank;
                // The test for the first column comes first, so owners[c - 1] is read only inside
                // the row's data range.
                const bool startsRun = c == ranges[r].first || owners[c] != owners[c - 1];
                if (mo.rank == 0) {
                    if (startsRun) {
                        ++pairs;
                        runs[2 * pairs - 1] = owners[c];
                    }
                    runs[2 * pairs] += 1;
                } else if (own) {
                    if (startsRun) {
                        ++pairs;
                        runs[2 * pairs - 1] = c;
                    }
                    runs[2 * pairs] += 1;
                }
            }
        }

        // Instance 0 needs all rows because it writes the whole raster; the others hold just the
        // rows their strip touches.
        const int from = mo.rank == 0 ? 1 : g.rowFrom, to = mo.rank == 0 ? n : g.rowTo;
        double** grid = mo.allocMatrix(from, to, 1, n, n);
        // Values depend only on row and column, so instances sharing a border row fill it alike.
        // Row 100, column 200 gives 20 - 17.5 = 2.5.
        for (int r = from; r <= to; ++r)
            for (int c = 1; c <= n; ++c) grid[r][c] = inside(r, c) ? 0.001 * r * c - 17.5 : NODATA;
        // Allocated once, outside the timed loop, and only where the gathered grid is put
        // together.
        double** buffer = mo.rank == 0 ? mo.allocMatrix(1, n, 1, n, n) : nullptr;

        Timing gathered, together;
        const char* name[] = {"together.asc"};
        for (int i = 0; i < reps; ++i) {
            MPI_Barrier(MPI_COMM_WORLD);
            double t = MPI_Wtime();
            // Every instance must take part in the gathering, though only instance 0 goes on to
            // write the result. A single instance already has the whole grid.
            double** whole = mo.size > 1 ? MPIGatherGridInto(&mo, 0, grid, buffer) : grid;
            if (mo.rank == 0) mo.writeGridWithDate("gathered.asc", whole, true, false, false, -1, -1, -1, -1, -1);
            MPI_Barrier(MPI_COMM_WORLD);
            gathered.add(MPI_Wtime() - t);
            // With one instance this way is not run and together keeps its starting values, so the
            // printout below skips it too.
            if (mo.size > 1) {
                t = MPI_Wtime();
                mo.writeAsciiGridTogether(name, 1, grid, false);
                MPI_Barrier(MPI_COMM_WORLD);
                together.add(MPI_Wtime() - t);
            }
        }
        if (mo.rank == 0) {
            std::printf("grid %d x %d, %lld cells with data, %d instances, %d repetitions\n", n, n, cells, mo.size,
                        reps);
            std::printf("%-36s best %8.1f ms  mean %8.1f ms\n", "gathered, formatted on instance 0",
                        gathered.best * 1e3, gathered.total / reps * 1e3);
            if (mo.size > 1) {
                std::printf("%-36s best %8.1f ms  mean %8.1f ms\n", "formatted by every instance",
                            together.best * 1e3, together.total / reps * 1e3);
                FILE* a = std::fopen("gathered.asc", "rb");
                FILE* b = std::fopen("together.asc", "rb");
                bool same = a && b;
                // Ends at the first difference or when both files end together. If one file is
                // shorter, its EOF meets a byte of the other and counts as a difference; a file
                // that did not open is never read.
                for (int ca = 0, cb = 0; same && (ca != EOF || cb != EOF);) {
                    ca = std::fgetc(a);
                    cb = std::fgetc(b);
                    same = ca == cb;
                }
                if (a) std::fclose(a);
                if (b) std::fclose(b);
                std::printf("files %s\n", same ? "identical" : "DIFFER");
            }
        }
        if (buffer) mo.freeMatrix(buffer, 1, n, 1, n, n);
        mo.freeMatrix(grid, from, to, 1, n, n);
        mo.freeMatrix(mo.mpiRegions, 1, n, 1, n, n);
        mo.freeMatrix(mo.mpiHelper, 1, n, 1, n, n);
        // ranges is declared after mo and is therefore destroyed before it, so mo must not keep
        // the pointer.
        mo.mpiRegions = mo.mpiHelper = nullptr;
        mo.columnRanges = nullptr;
    }
    MPI_Finalize();
    return 0;
}
