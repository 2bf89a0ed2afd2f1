// The aquifer's tracer concentrations are the same bytes on 1, 2 and 3
// instances and on 1 and 4 threads, for both methods, with strips cut
// inside rows: every instance compares its own cells with a run of the
// whole grid on one instance and one thread.
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <cstring>

#include "groundwater_tracer_fixture.h"

namespace {

// Builds a small two-layer aquifer with two tracers and checks that cutting it between instances
// leaves the stored concentrations the same bit for bit. For each method every instance first
// computes the whole grid alone, then all of them solve the same problem together on their strips,
// and each compares the cells it owns. Properties and start values are functions of row, column
// and layer alone, so both runs begin from identical input.
AquiferProblem problem(int method) {
    AquiferProblem p;
    p.nrows = 6;
    p.ncols = 7;
    p.layers = 2;
    p.settings.method = method;
    p.settings.maxIterations = 400;
    p.settings.maxError = 1e-9;
    p.settings.relaxation = method == 1 ? 0.0 : 1.0;
    p.settings.alpha = 0.8;
    p.settings.timeIntervalMinutes = 720.0;
    p.settings.subStepCount = 2;
    // Cells (3,1) and (6,7) lie outside the aquifer, so owners() and the comparison skip them.
    p.zone = [](int r, int c) { return (r == 3 && c == 1) || (r == 6 && c == 7) ? NODATA : (c <= 4 ? 1.0 : 2.0); };
    p.glacier = [](int r, int c) { return (r == 2 && c == 5) ? 1.0 : (r == 5 && c == 3) ? 0.4 : 0.0; };
    p.elevation = [](int r, int c) { return 120.0 - r - 0.5 * c; };
    p.head = [](int r, int c, int l) { return 100.0 + 0.5 * r - 0.4 * c + 0.3 * l + 0.05 * ((r * c) % 3); };
    // In layer 1 the starting head is above the top in some cells and below it in others: (6,1)
    // starts at 102.9 against 101.2, (1,7) at 98.05 against 102.4.
    p.top = [](int, int c, int l) { return l == 1 ? 101.0 + 0.2 * c : 95.0; };
    p.thickness = [](int, int c, int) { return 8.0 + c; };
    p.kx = [](int r, int c, int) { return 1e-4 * (1.0 + 0.25 * ((r + 2 * c) % 5)); };
    p.ky = [](int r, int c, int) { return 2e-4 * (1.0 + 0.2 * ((3 * r + c) % 4)); };
    p.storage = [](int, int c, int l) { return l == 1 ? 0.08 : 5e-4 * c; };
    p.fixedHead = [](int r, int c, int l) { return (l == 2 && c == 7 && r < 6) ? 98.0 + 0.1 * r : NODATA; };
    p.fixedInflow = [](int r, int c, int l) {
        return (l == 1 && r == 4 && c == 4) ? 3e-6 : (l == 2 && r == 3 && c == 5) ? -2e-6 : NODATA;
    };
    p.leakance = [](int r, int, int) { return 1e-6 * r; };
    return p;
}

std::vector<TracerSpec> tracerSpecs() {
    TracerSpec pulse;
    // With two instances (3,4) is the first cell of instance 1, so the jump from about 0.3 to 10
    // sits right on the cut.
    pulse.start = [](int r, int c, int l) { return (r == 3 && c == 4 && l == 1) ? 10.0 : 0.1 * c + 0.01 * r * l; };
    TracerSpec decaying;
    decaying.radioactive = true;
    decaying.halfLife = 0.7;
    decaying.start = [](int r, int c, int l) { return 1.0 + ((r + c + l) % 4); };
    // The order matters: the test reads tracer 1 as the pulse and compares it with entry 0 of this
    // list.
    return {pulse, decaying};
}

// Cuts inside rows 3 (P = 2) or 2 and 5 (P = 3).
OwnerGrid owners(int size, const AquiferProblem& p) {
    OwnerGrid g(p.nrows, std::vector<double>(p.ncols, NODATA));
    for (int r = 1; r <= p.nrows; ++r)
        for (int c = 1; c <= p.ncols; ++c) {
            if (p.zone(r, c) <= NODATA) continue;
            // Cells count from 1 in row-major order. Two instances are cut after index 17, between
            // (3,3) and (3,4); three are cut after 11 and 33, behind (2,4) and (5,5). The literal
            // 7 below is the column count set in problem(), so a change there must be made here
            // too.
            const int index = (r - 1) * p.ncols + c;
            int owner = 0;
            if (size == 2) owner = index > 2 * 7 + 3 ? 1 : 0;
            if (size >= 3) owner = index > 4 * 7 + 5 ? 2 : index > 1 * 7 + 4 ? 1 : 0;
            g[r - 1][c - 1] = owner;
        }
    return g;
}

}  // namespace

TEST(GroundwaterTracerInstances, SameBytesOnAnyInstanceAndThreadCount) {
    int size = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    for (int method : {1, 2}) {
        const AquiferProblem p = problem(method);
        const int threadsBefore = omp_get_max_threads();

        modelobject whole;
        singleInstance(whole, p.nrows, p.ncols);
        omp_set_num_threads(1);
        AquiferRun reference(whole, p, MPI_COMM_SELF);
        AquiferTracers referenceTracers(reference, tracerSpecs());
        reference.run(4);

        modelobject regions;
        buildRegionsFixture(regions, owners(size, p));
        omp_set_num_threads(4);
        {
            // The inner block ends the split run and its tracers before the regions they were
            // built on are released.
            AquiferRun split(regions, p);
            AquiferTracers splitTracers(split, tracerSpecs());
            split.run(4);
            omp_set_num_threads(threadsBefore);

            long mismatches = 0, moved = 0;
            for (int r = 1; r <= p.nrows; ++r)
                for (int c = 1; c <= p.ncols; ++c) {
                    if (!regions.ownsCell(r, c) || p.zone(r, c) <= NODATA) continue;
                    for (int t = 1; t <= 2; ++t)
                        for (int l = 1; l <= 2; ++l) {
                            const double a = splitTracers.stored(t, l)[r][c];
                            const double b = referenceTracers.stored(t, l)[r][c];
                            if (std::memcmp(&a, &b, sizeof(double)) != 0) ++mismatches;
                            // Counts pulse values that differ from their start; without it, two
                            // runs that both left the tracer untouched would pass.
                            if (t == 1 && a != tracerSpecs()[0].start(r, c, l)) ++moved;
                        }
                }
            long total[2] = {0, 0}, local[2] = {mismatches, moved};
            // The sums give every instance the same verdict, and a strip whose own pulse values
            // did not change does not fail the test.
            MPI_Allreduce(local, total, 2, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
            EXPECT_EQ(total[0], 0) << "method " << method;
            EXPECT_GT(total[1], 0) << "the tracer moves";
        }
        releaseRegionsFixture(regions);
        delete[] whole.columnRanges;
    }
}
