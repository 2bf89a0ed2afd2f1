// Heads, fluxes, leakages, balances and baseflow of the groundwater model
// are the same bytes on 1, 2 and 3 instances and on 1 and 4 threads, for
// both methods, with strips cut inside rows: every instance compares its
// own cells with a run of the whole grid on one instance and one thread,
// and makes the same number of sweeps per layer.
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <cmath>
#include <cstring>

#include "groundwater_fixture.h"

namespace {

// Checks that splitting the rows over instances and threads leaves the groundwater results
// unchanged to the last bit. mixedProblem builds an uneven two-layer aquifer and owners assigns
// its cells to instances. For each method and relaxation the test runs the whole grid on every
// instance as a reference, runs the divided grid beside it, and compares the owned cells and the
// iteration reports.
AquiferProblem mixedProblem(int method, double relaxation) {
    AquiferProblem p;
    p.nrows = 7;
    p.ncols = 9;
    p.layers = 2;
    p.settings.method = method;
    p.settings.maxIterations = 500;
    p.settings.maxError = 1e-9;
    p.settings.relaxation = relaxation;
    p.settings.alpha = 0.7;
    p.settings.timeIntervalMinutes = 360.0;
    p.settings.subStepCount = 2;
    // Cells (4,1) and (7,9) lie outside the aquifer; the rest falls into two zones, with the
    // border between columns 5 and 6.
    p.zone = [](int r, int c) { return (r == 4 && c == 1) || (r == 7 && c == 9) ? NODATA : (c <= 5 ? 1.0 : 2.0); };
    p.glacier = [](int r, int c) { return (r == 2 && c == 6) ? 1.0 : (r == 6 && c == 3) ? 0.3 : 0.0; };
    p.elevation = [](int r, int c) { return 120.0 - r - 0.5 * c; };
    // The remainder term makes the start heads uneven between neighbours, so the solver has
    // differences to level out in both directions.
    p.head = [](int r, int c, int l) { return 100.0 + 0.4 * r - 0.3 * c + 0.2 * l + 0.05 * ((r * c) % 3); };
    p.top = [](int, int c, int l) { return l == 1 ? 101.0 + 0.1 * c : 95.0; };
    p.thickness = [](int, int c, int) { return 8.0 + c; };
    p.kx = [](int r, int c, int) { return 1e-4 * (1.0 + 0.25 * ((r + 2 * c) % 5)); };
    p.ky = [](int r, int c, int) { return 2e-4 * (1.0 + 0.2 * ((3 * r + c) % 4)); };
    p.storage = [](int, int c, int l) { return l == 1 ? 0.08 : 5e-4 * c; };
    // Heads are fixed along the last column of layer 2, without row 7 because that cell has no
    // zone.
    p.fixedHead = [](int r, int c, int l) { return (l == 2 && c == 9 && r < 7) ? 98.0 + 0.1 * r : NODATA; };
    // One inflow of each sign, in different layers: positive at (4,4) in layer 1 and negative at
    // (3,5) in layer 2.
    p.fixedInflow = [](int r, int c, int l) {
        return (l == 1 && r == 4 && c == 4) ? 3e-6 : (l == 2 && r == 3 && c == 5) ? -2e-6 : NODATA;
    };
    p.leakance = [](int r, int, int) { return 1e-6 * r; };
    return p;
}

// Strips cut inside rows 4 (P = 2) or 3 and 5 (P = 3).
OwnerGrid owners(int size, const AquiferProblem& p) {
    OwnerGrid g(p.nrows, std::vector<double>(p.ncols, NODATA));
    for (int r = 1; r <= p.nrows; ++r)
        for (int c = 1; c <= p.ncols; ++c) {
            if (p.zone(r, c) <= NODATA) continue;
            const int index = (r - 1) * p.ncols + c;  // cell number in row-major order
            int owner = 0;
            // The cut follows the running cell number, so a row can be shared. With two instances
            // the limit is 32: cell (4,5) has number 32 and stays with instance 0, cell (4,6) goes
            // to instance 1.
            if (size == 2) owner = index > 3 * 9 + 5 ? 1 : 0;
            // With three instances the limits are 22 and 43, so instance 1 owns (3,5) to (5,7).
            // Further instances would own nothing.
            if (size >= 3) owner = index > 4 * 9 + 7 ? 2 : index > 2 * 9 + 4 ? 1 : 0;
            g[r - 1][c - 1] = owner;
        }
    return g;
}

}  // namespace

TEST(GroundwaterInstances, SameBytesOnAnyInstanceAndThreadCount) {
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    struct Case {
        int method;
        double relaxation;
    } cases[] = {{1, 0.0}, {1, 1.3}, {2, 1.0}};
    for (const Case& k : cases) {
        const AquiferProblem p = mixedProblem(k.method, k.relaxation);
        const int threadsBefore = omp_get_max_threads();

        modelobject whole;
        singleInstance(whole, p.nrows, p.ncols);
        omp_set_num_threads(1);
        // MPI_COMM_SELF lets every instance compute the full reference alone, so no values have to
        // be gathered for the comparison.
        AquiferRun reference(whole, p, MPI_COMM_SELF);
        reference.run(3);

        modelobject regions;
        buildRegionsFixture(regions, owners(size, p));
        omp_set_num_threads(4);
        AquiferRun split(regions, p);
        split.run(3);
        // The thread count is global to the process, so it is put back for the next case and for
        // other tests.
        omp_set_num_threads(threadsBefore);

        long mismatches = 0;
        auto same = [&](double** a, double** b, int r, int c) {
            // Compares bytes instead of values, so even a difference in the last digit or between
            // 0.0 and -0.0 counts as a mismatch.
            if (std::memcmp(&a[r][c], &b[r][c], sizeof(double)) != 0) ++mismatches;
        };
        for (int r = 1; r <= p.nrows; ++r)
            for (int c = 1; c <= p.ncols; ++c) {
                // Only owned cells count, since halo copies belong to another instance. Both runs
                // use the row and column numbers of the whole grid, so the same indices serve for
                // each.
                if (!regions.ownsCell(r, c) || p.zone(r, c) <= NODATA) continue;
                for (int l = 1; l <= 2; ++l) {
                    const GroundwaterLayerGrids& a = split.layer(l);
                    const GroundwaterLayerGrids& b = reference.layer(l);
                    for (auto member : {&GroundwaterLayerGrids::head, &GroundwaterLayerGrids::flowX,
                                        &GroundwaterLayerGrids::flowY, &GroundwaterLayerGrids::balance,
                                        &GroundwaterLayerGrids::leakage, &GroundwaterLayerGrids::transX,
                                        &GroundwaterLayerGrids::transY})
                        same(a.*member, b.*member, r, c);
                }
                same(split.aquifer->coupling.baseflow, reference.aquifer->coupling.baseflow, r, c);
            }
        long total = 0;
        // Adds the mismatches of all instances, so a difference on one of them makes the test fail
        // on each.
        MPI_Allreduce(&mismatches, &total, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
        EXPECT_EQ(total, 0) << "method " << k.method << " relaxation " << k.relaxation;
        for (int l = 1; l <= 2; ++l) {
            // The reference saw the whole grid, so equal counts show that the divided run stopped
            // after the same number of sweeps.
            EXPECT_EQ(split.aquifer->reports[l].iterations, reference.aquifer->reports[l].iterations)
                << "method " << k.method << " layer " << l;
            EXPECT_EQ(split.aquifer->reports[l].change, reference.aquifer->reports[l].change);
            EXPECT_EQ(split.aquifer->reports[l].oscillating, reference.aquifer->reports[l].oscillating);
        }
        // Guards against an empty success: if the solver stopped almost at once, equal bytes would
        // say little about the exchange between instances.
        if (k.method == 1) { EXPECT_GT(reference.aquifer->reports[2].iterations, 3) << "the iteration does iterate"; }
        releaseRegionsFixture(regions);
        delete[] whole.columnRanges;
    }
}
