// Scatter and gather of a 2000 x 2000 grid over the instances (row strips of
// full rows, as the decomposition makes them for a rectangular catchment).
// Run: mpirun -np 4 build/bench/bench_mpidistribution [repetitions]
#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/DiagStream.h"
#include "base/MPIDistribution.h"
#include "base/modelobject.h"
#include "bench/BenchTiming.h"

namespace {

constexpr int N = 2000;

}  // namespace

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    const int reps = argc > 1 ? std::atoi(argv[1]) : 20;
    {
        DiagStream diag("bench_mpidistribution.xml", 0);
        modelobject mo;
        mo.diag = &diag;
        MPI_Comm_rank(MPI_COMM_WORLD, &mo.rank);
        MPI_Comm_size(MPI_COMM_WORLD, &mo.size);
        mo.geometry.nrows = mo.geometry.ncols = N;
        mo.geometry.nodata = NODATA;
        // With 4 instances each strip has 500 rows: row 500 gives 1996 / 2000 = 0, row 501 gives
        // 1.
        auto ownerOf = [&](int r) { return static_cast<int>(static_cast<long long>(r - 1) * mo.size / N); };
        mo.geometry.rowFrom = N + 1;
        mo.geometry.rowTo = 0;
        for (int r = 1; r <= N; ++r)
            if (ownerOf(r) == mo.rank) {
                mo.geometry.rowFrom = std::min(mo.geometry.rowFrom, r);
                mo.geometry.rowTo = r;
            }
        std::vector<ColumnRange> ranges(N + 1, ColumnRange{1, N});
        mo.columnRanges = ranges.data();
        mo.mpiRegions = mo.allocMatrix(1, N, 1, N, N);
        mo.mpiHelper = mo.allocMatrix(1, N, 1, N, N);
        // The helper's column 1 differs by rank: instance 0 stores the owner of every row, the
        // others store 1 and do so for their own rows only. Column 2 holds N in both cases.
        for (int r = 1; r <= N; ++r) {
            std::fill(mo.mpiRegions[r] + 1, mo.mpiRegions[r] + N + 1, ownerOf(r));
            if (mo.rank == 0) {
                mo.mpiHelper[r][1] = ownerOf(r);
                mo.mpiHelper[r][2] = N;
            } else if (ownerOf(r) == mo.rank) {
                mo.mpiHelper[r][1] = 1;
                mo.mpiHelper[r][2] = N;
            }
        }
        // Instance 0 holds the whole grid, the others just their strip, such as rows 501 to 1000
        // on rank 1 of 4.
        const int from = mo.rank == 0 ? 1 : mo.geometry.rowFrom;
        const int to = mo.rank == 0 ? N : mo.geometry.rowTo;
        double** grid = mo.allocMatrix(from, to, 1, N, N);
        // The value depends on the cell alone, so owner and instance 0 start with equal numbers
        // for the same cell.
        for (int r = from; r <= to; ++r)
            for (int c = 1; c <= N; ++c) grid[r][c] = r + 0.001 * c;

        Timing scatter, gather, copy;
        for (int i = 0; i < reps; ++i) {
            MPI_Barrier(MPI_COMM_WORLD);
            double t = MPI_Wtime();
            MPIScatterGrid(&mo, 0, grid);
            // This barrier lies inside the timed span, so the slowest instance counts; it also
            // lines the instances up for the gather.
            MPI_Barrier(MPI_COMM_WORLD);
            scatter.add(MPI_Wtime() - t);
            t = MPI_Wtime();
            MPIGatherGrid(&mo, 0, grid);
            MPI_Barrier(MPI_COMM_WORLD);
            gather.add(MPI_Wtime() - t);
            t = MPI_Wtime();
            double** whole = MPIGatherGridCopy(&mo, 0, grid);
            MPI_Barrier(MPI_COMM_WORLD);
            copy.add(MPI_Wtime() - t);
            // The copy may be null on an instance. It is freed after its time is taken, so the
            // release does not count.
            if (whole) mo.freeMatrix(whole, 1, N, 1, N, N);
        }
        if (mo.rank == 0) {
            // The leading 8.0 keeps the whole product in floating point; (size - 1) / size in
            // integers would be 0. With 4 instances, 32 MB * 3 / 4 gives 24 MB.
            const double moved = 8.0 * N * N * (mo.size - 1) / mo.size / 1e6;  // MB leaving instance 0
            std::printf("grid %d x %d, %d instances, %d repetitions, %.1f MB per operation\n", N, N, mo.size,
                        reps, moved);
            const struct {
                const char* name;
                Timing* t;
            } rows[] = {{"MPIScatterGrid", &scatter}, {"MPIGatherGrid", &gather}, {"MPIGatherGridCopy", &copy}};
            for (const auto& row : rows)
                std::printf("%-18s best %8.2f ms  mean %8.2f ms  %8.0f MB/s\n", row.name, row.t->best * 1e3,
                            row.t->total / reps * 1e3, moved / row.t->best);
        }
        // Matrices are freed with the bounds they were allocated with, while the model object
        // still exists.
        mo.freeMatrix(grid, from, to, 1, N, N);
        mo.freeMatrix(mo.mpiRegions, 1, N, 1, N, N);
        mo.freeMatrix(mo.mpiHelper, 1, N, 1, N, N);
        // Clears the pointers so that the model object, which is destroyed after the ranges
        // vector, keeps none to released memory.
        mo.mpiRegions = mo.mpiHelper = nullptr;
        mo.columnRanges = nullptr;
    }
    MPI_Finalize();
    return 0;
}
