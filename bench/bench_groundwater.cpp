// One groundwater sub-step of two layers on 1000 x 1000 cells: cell-layers
// per second for the row solver (method 2) and for one point-iteration sweep
// (method 1) on 1 and 4 threads, and the sweeps method 1 needs to converge
// (maxerror 1e-6) with fixed and adaptive relaxation.
// Run in a scratch directory, without binding the process to one core:
//   mpirun --bind-to none -np 1 build/bench/bench_groundwater [size]
#include <mpi.h>
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/modelobject.h"
#include "soil/GroundwaterAquifer.h"

namespace {

// Not constant, because main may replace it from the command line. Grids take their size from it
// when they are built, so it has to be set before the first one.
int N = 1000;

// Rows 0 to N + 1 and columns 0 to N are allocated, so there is one spare row on either side of
// the cells 1 to N.
struct Grid {
    explicit Grid(double value) : storage(static_cast<size_t>(N + 2) * (N + 1), value), rows(N + 2, nullptr) {
        for (int r = 0; r <= N + 1; ++r) rows[r] = &storage[static_cast<size_t>(r) * (N + 1)];
    }
    std::vector<double> storage;
    std::vector<double*> rows;
};

// Owns the grids whose row pointers go to the aquifer, so it has to outlive it. Main declares the
// Problem before the aquifer in each block, which destroys them in the right order.
struct Problem {
    std::vector<std::unique_ptr<Grid>> grids;
    double** make(double value) {
        grids.push_back(std::make_unique<Grid>(value));
        return grids.back()->rows.data();
    }
};

double seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::unique_ptr<GroundwaterAquifer> build(modelobject& mo, Problem& p, int method, double relaxation) {
    GroundwaterSettings s;
    s.method = method;
    s.layerCount = 2;
    s.maxIterations = 5000;
    s.maxError = 1e-6;
    s.relaxation = relaxation;
    s.timeIntervalMinutes = 60.0;
    GroundwaterCoupling c;
    c.zone = p.make(1.0);
    c.elevation = p.make(120.0);
    c.distance = p.make(-20.0);
    c.baseflow = p.make(0.0);
    // Layers are counted from 1; entry 0 stays empty.
    std::vector<GroundwaterLayerGrids> layers(3);
    for (int l = 1; l <= 2; ++l) {
        GroundwaterLayerGrids& g = layers[l];
        g.head = p.make(100.0);
        g.headOld = p.make(100.0);
        g.headPreviousStep = p.make(100.0);
        g.previousIterate = p.make(100.0);
        g.transX = p.make(0.0);
        g.transY = p.make(0.0);
        g.flowX = p.make(0.0);
        g.flowY = p.make(0.0);
        g.balance = p.make(0.0);
        g.leakage = p.make(0.0);
        g.upperLimit = p.make(l == 1 ? 90.0 : 60.0);
        g.thickness = p.make(10.0);
        g.kx = p.make(1e-4);
        g.ky = p.make(1e-4);
        g.storage = p.make(l == 1 ? 0.05 : 1e-4);
        // -9999 is the nodata value set in main and marks cells without a fixed head or inflow;
        // only the cells written below differ.
        g.fixedHead = p.make(-9999.0);
        g.fixedInflow = p.make(-9999.0);
        // Leakance couples a layer with the one beneath it, so the bottom layer gets none.
        g.leakance = l == 1 ? p.make(1e-7) : nullptr;
        for (int r = 1; r <= N; ++r) {
            g.head[r][1] = g.headOld[r][1] = l == 2 ? 100.0 : g.head[r][1];
            if (l == 2) {
                // Heads start at 100 everywhere, and these borders pull layer 2 to 105 on one side
                // and 95 on the other, so the solver has a real gradient to work out.
                g.fixedHead[r][1] = 105.0;
                g.fixedHead[r][N] = 95.0;
            }
        }
        // Ten cells on the diagonal of layer 2 withdraw water. Integer division places them at 90,
        // 181, 272 and so on up to 909 for N = 1000.
        for (int w = 1; w <= 10; ++w) g.fixedInflow[w * N / 11][w * N / 11] = l == 2 ? -1e-5 : -9999.0;
    }
    // MPI_COMM_SELF keeps the solver to this one process, matching rank 0 and size 1 in main.
    return std::make_unique<GroundwaterAquifer>(mo, s, c, layers, MPI_COMM_SELF);
}

}  // namespace

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    if (argc > 1) N = std::atoi(argv[1]);
    modelobject mo;
    mo.rank = 0;
    mo.size = 1;
    mo.geometry.nrows = mo.geometry.ncols = N;
    mo.geometry.rowFrom = 1;
    mo.geometry.rowTo = N;
    mo.geometry.nodata = -9999.0;
    mo.geometry.cellsize = 100.0;
    std::vector<ColumnRange> ranges(N + 1, ColumnRange{1, N});
    mo.columnRanges = ranges.data();
    // Two layers, so 2,000,000 cell-layers for the default size.
    const double cellLayers = 2.0 * N * N;

    for (int threads : {1, 4}) {
        omp_set_num_threads(threads);
        {
            Problem p;
            auto a = build(mo, p, 2, 1.0);
            a->runSubStep();  // warm-up
            auto t0 = std::chrono::steady_clock::now();
            a->runSubStep();
            const double t = seconds(t0);
            std::printf("method 2, %d thread(s): sub-step %.3f s, %.3g cell-layers/s\n", threads, t, cellLayers / t);
        }
        {
            Problem p;
            auto a = build(mo, p, 1, 1.0);
            // Replaces the 5000 from build before the first sub-step, so that the untimed and the
            // timed call both stop after one sweep per layer.
            a->settings.maxIterations = 1;
            a->runSubStep();
            auto t0 = std::chrono::steady_clock::now();
            a->runSubStep();
            const double t = seconds(t0);
            std::printf("method 1, %d thread(s): sub-step of one sweep per layer %.3f s, %.3g cell-layers/s\n",
                        threads, t, cellLayers / t);
        }
    }
    omp_set_num_threads(4);
    // 0.0 stands for adaptive relaxation, as the printed label shows.
    for (double relaxation : {1.0, 1.5, 0.0}) {
        Problem p;
        auto a = build(mo, p, 1, relaxation);
        auto t0 = std::chrono::steady_clock::now();
        // No warm-up step here: each variant has to start from the same initial heads, or the
        // sweep counts could not be compared.
        a->runSubStep();
        const double t = seconds(t0);
        std::printf("method 1, relaxation %s: sweeps to 1e-6: layer 1 %d, layer 2 %d (%.2f s, 4 threads)\n",
                    relaxation > 0 ? (relaxation == 1.0 ? "1.0" : "1.5") : "adaptive", a->reports[1].iterations,
                    a->reports[2].iterations, t);
    }
    // The vector ranges is destroyed before mo, so the borrowed pointer is cleared while both
    // still exist.
    mo.columnRanges = nullptr;
    MPI_Finalize();
    return 0;
}
