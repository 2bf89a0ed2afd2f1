// The layered snow pack on any number of instances and threads: cells
// without snow keep "upperIndexSnow" at S + 1 (no layer), and the pack, the
// soil and the outflows come out with the same bytes whether all cells lie
// on one instance computed by one thread or are cut between instances and
// computed by four threads.
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <cstring>

#include "config/SnowLayerProperties.h"
#include "layered_snow_fixture.h"
#include "snow/SnowLayers.h"
#include "soil_fixture.h"
#include "support/regions_fixture.h"

namespace {

// Runs a soil model with a four-layer snow pack on a grid of 2 by 4 cells and compares the
// complete state between instance layouts and thread counts. runSteps() builds the model for one
// layout, puts snow on the first two columns, advances six steps of two sub-steps and gathers the
// cells into vectors that are the same on every instance. The test takes one instance with one
// thread as the reference and repeats the run with four threads, uncut and cut.
constexpr int S = 4;

struct Result {
    std::vector<double> values;  // per cell: pack levels, soil layers, outputs
    std::vector<double> upper;   // per cell: upperIndexSnow
};

Result runSteps(const OwnerGrid& owners, int threads) {
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    modelobject regions;
    buildRegionsFixture(regions, owners);
    SoilRun run;
    run.grid("precipitation", 0.0);
    TestGrid& rain = run.grid("rain_fraction", 0.0);
    double** air = run.data("temperature");
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) {
            rain.data()[r][c] = 0.5 * c;
            // Columns 1 and 2 get -7 in row 1 and -8 in row 2; columns 3 and 4 range from 3 to 5.
            air[r][c] = c <= 2 ? -6.0 - r : 2.0 + c - r;  // the snow cells stay cold
        }
    TestGrid& owner = run.grid("MPIRegions", 0.0);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) owner.data()[r][c] = owners[r - 1][c - 1];
    run.rowFrom = regions.geometry.rowFrom;
    run.rowTo = regions.geometry.rowTo;
    for (int r = 1; r <= 2; ++r) run.ranges[r] = regions.columnRanges[r];
    SoilSection section;
    section.extra = snowHeatSection(1, 900) + SnowModelSection().text() + snowProperties({S});
    EXPECT_EQ(run.construct(section.text()), 0) << run.takeConsole();
    unsatzonmodellklasse& m = *run.model;
    m.setSubStepCount(2);
    m.setSnowInCanopy(false);
    // Snow on the first two cells of each row, through the snow model's
    // hand-over; the other cells stay without snow.
    const SoilTypeEntry& type = m.snowProperties->first();
    for (int r = run.rowFrom; r <= run.rowTo; ++r)
        for (int c = 1; c <= 2; ++c) {
            // A cell is filled by its owner alone, since a row can be shared and the row range
            // also covers cells of other instances.
            if (owners[r - 1][c - 1] != rank) continue;
            snowlayers::PackCell p;
            p.layers = S;
            // The pack cell points into the model's own arrays, so the call below changes the
            // model directly. This needs the constructed model and has to come before the first
            // sub-step.
            p.solid = m.snowSolid[r][c];
            p.liquid = m.snowLiquid[r][c];
            p.thickness = m.snowThickness[r][c];
            p.density = m.snowDensity[r][c];
            p.temperature = m.snowTemperature[r][c];
            p.upper = &m.upperIndexSnow[r][c];
            p.maxThickness = type.thickness.data();
            p.dryDensity = type.DryDensity.data();
            // The amount differs from cell to cell, 25 and 45 in row 1 and 30 and 50 in row 2, so
            // values that end up in the wrong cell show in the comparison.
            snowlayers::addToSnowLayers(p, 1.0, 20.0 * c + 5.0 * r, -4.0, m.dTOffsetFreshSnow);
        }
    const int previousThreads = omp_get_max_threads();
    omp_set_num_threads(threads);
    for (int step = 1; step <= 6; ++step) {
        // Level 0 is set anew before each step, from 0.2 up to 1.2, and also in the cells without
        // snow, which must still not gain a layer.
        for (int r = run.rowFrom; r <= run.rowTo; ++r)
            for (int c = 1; c <= 4; ++c)
                if (owners[r - 1][c - 1] == rank) m.snowLiquid[r][c][0] = 0.2 * step;
        m.beginSubSteps(0, step, 1, 1, 2001, 0);
        for (int j = 1; j <= 2; ++j) m.runSubStep(0, step, 1, 1, 2001, j);
    }
    omp_set_num_threads(previousThreads);

    const char* grids[] = {"directflow", "interflow", "baseflow", "infiltration_excess", "total_infiltration",
                           "groundwater_recharge", "precipitation"};
    // Four pack arrays with levels 0 to S, four soil layers and seven output grids: 20 + 4 + 7 =
    // 31 values. The loop below must write exactly this many, or a cell runs into the next one's
    // block.
    const int perCell = 4 * (S + 1) + 4 + 7;
    std::vector<double> own(8 * perCell, 0.0), all(8 * perCell, 0.0), ownUpper(8, 0.0), upper(8, 0.0);
    for (int r = run.rowFrom; r <= run.rowTo; ++r)
        for (int c = 1; c <= 4; ++c) {
            if (owners[r - 1][c - 1] != rank) continue;
            // Each cell has a fixed place whatever instance holds it: (2,3) starts at (4 + 2) * 31
            // = 186.
            double* v = &own[((r - 1) * 4 + (c - 1)) * perCell];
            for (int l = 0; l <= S; ++l) {
                *v++ = m.snowSolid[r][c][l];
                *v++ = m.snowLiquid[r][c][l];
                *v++ = m.snowTemperature[r][c][l];
                *v++ = m.snowTheta[r][c][l];
            }
            for (int k = 1; k <= 4; ++k) *v++ = m.theta[r][c][k];
            for (const char* g : grids) *v++ = run.data(g)[r][c];
            ownUpper[(r - 1) * 4 + (c - 1)] = m.upperIndexSnow[r][c];
        }
    // Places of cells held elsewhere stay 0, so the sum merely collects the values. Every instance
    // must get here, even one that owns no cell.
    MPI_Allreduce(own.data(), all.data(), static_cast<int>(all.size()), MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    MPI_Allreduce(ownUpper.data(), upper.data(), 8, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    MPI_Barrier(MPI_COMM_WORLD);
    // The model is destroyed by hand because run lives until the return, which is after the
    // regions are released.
    run.model.reset();
    releaseRegionsFixture(regions);
    return {all, upper};
}

}  // namespace

TEST(LayeredSnowInstances, EmptyPacksKeepNoLayerAndTheBytesMatch) {
    int size = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    const OwnerGrid single(2, std::vector<double>(4, 0.0));
    const OwnerGrid cut = cutTwoByFourOwners(size);
    const Result reference = runSteps(single, 1);
    for (const OwnerGrid* owners : {&single, &cut}) {
        const Result other = runSteps(*owners, 4);
        for (int cell = 0; cell < 8; ++cell) {
            // Cells are numbered row by row from 0, so a remainder of 2 or 3 means columns 3 and
            // 4, which got no snow.
            if (cell % 4 >= 2) {
                EXPECT_EQ(other.upper[cell], S + 1.0) << "cell " << cell << " holds no snow";
            } else {
                EXPECT_LE(other.upper[cell], S) << "cell " << cell << " holds snow";
            }
        }
        // The sizes must agree first, because memcmp reads the reference's length from both
        // vectors.
        ASSERT_EQ(reference.values.size(), other.values.size());
        EXPECT_EQ(std::memcmp(reference.values.data(), other.values.data(), reference.values.size() * sizeof(double)),
                  0)
            << "4 threads on " << size << " instances";
        EXPECT_EQ(reference.upper, other.upper);
    }
}
