// Overland flow on a tilted plane of n x n cells of 10 m draining into a
// river column: cell-steps (cell x sub time step) per second per core for
// one flow-path method, and the share of the halo exchanges.
//   mpirun -np P bench_surfrout <method 1..6> [vegetated 0/1] [n]
// with OMP_NUM_THREADS threads per instance.
#include <mpi.h>
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "base/MPIDistribution.h"
#include "config/LanduseTable.h"
#include "routing/surfrout_fixture.h"

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    const int method = argc > 1 ? std::atoi(argv[1]) : 1;
    const bool vegetated = argc > 2 && std::atoi(argv[2]) != 0;
    const int n = argc > 3 ? std::atoi(argv[3]) : 1000;
    {
        std::ostringstream console;
        DiagStream diag("bench_diag.xml", 2, console);
        LanduseTableEntry crop;
        crop.parse(&diag,
                   "7 maize { method = VariableDayCount; RootDist = 1.5; TReduWet = 0.9; HReduDry = 3.45; "
                   "JulDays = 110 140 250 280; Albedo = 0.25 0.2 0.2 0.25; rsc = 80 60 60 80; LAI = 1 2 3 4; "
                   "Z0 = 0.1 0.2 0.3 0.4; VCF = 0.5 0.6 0.7 0.8; RootDepth = 0.2 0.3 0.4 0.5; "
                   "AltDep = 0.025 0.025 -0.025 -0.025; SR_cultivation = nonconserving; "
                   "SR_StemDiameter = 0.005 0.005 0.005 0.005; SR_K_ST = 12; }\n",
                   "VariableDayCount");
        SurfaceCase sc;
        sc.nrows = n;
        sc.ncols = n;
        sc.method = method;
        sc.subSteps = 6;  // coupling sub-steps of 600 s
        sc.minStep = "10";
        sc.maxStep = "600";
        sc.maxErrorVelocity = "1e-6";
        sc.maxStepsVelocity = "20";
        sc.distributed = size > 1;
        sc.dem = [n](int r, int c) { return 0.1 * (n - c) + 0.02 * (r % 7); };
        sc.river = [n](int, int c) { return c == n; };
        if (vegetated) {
            sc.landuseTable = &crop;
            sc.landuse = 0.0;
        }
        SurfaceFixture f(diag, sc);
        surfaceroutingclass& m = f.start();
        const double L = 600.0;
        long long passes = 0;
        long long ownCells = 0;
        for (int r = f.mo.geometry.rowFrom; r <= f.mo.geometry.rowTo; ++r)
            for (int c = 1; c <= n; ++c)
                if (f.own(r, c)) ++ownCells;
        MPI_Barrier(MPI_COMM_WORLD);
        const auto t0 = std::chrono::steady_clock::now();
        f.step(m, 1, 0, [n](int, int c) { return c < n ? 2.0 : 0.0; },
               [&](int) { passes += std::lround(L / m.subTimeStep); });
        MPI_Barrier(MPI_COMM_WORLD);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // The halo exchanges of one pass, timed apart.
        const int trials = 20;
        const auto h0 = std::chrono::steady_clock::now();
        for (int k = 0; k < trials; ++k) {
            MPIExchangeGridHalo(&m, m.headIndex, m.head);
            MPIExchangeGridHalo(&m, m.headOldIndex, m.headOld);
            MPIExchangeStackHalo(&m, m.fluxIndex, m.fluxStack);
        }
        MPI_Barrier(MPI_COMM_WORLD);
        const double perSet = std::chrono::duration<double>(std::chrono::steady_clock::now() - h0).count() / trials;
        // Exchanges per pass: methods 1-5 three sets; method 6 about four
        // per sweep of at least three sweeps (counted as three sets per pass).
        const double halo = perSet * passes * (method == 6 ? 6.0 : 3.0);
        long long totalCells = 0;
        MPI_Reduce(&ownCells, &totalCells, 1, MPI_LONG_LONG, MPI_SUM, 0, MPI_COMM_WORLD);
        if (rank == 0) {
            const int threads = omp_get_max_threads();
            const double cellSteps = double(totalCells) * passes;
            std::printf("method %d%s n %d instances %d threads %d: %lld passes, %.2f s, %.3g cell-steps/s per core, "
                        "halo share %.1f %%\n",
                        method, vegetated ? " (vegetated)" : "", n, size, threads, passes, seconds,
                        cellSteps / seconds / (size * threads), 100.0 * halo / seconds);
        }
        m.finishRun(false);
    }
    MPI_Finalize();
    return 0;
}
