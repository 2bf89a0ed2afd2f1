// The soil model's sub-steps give the same bytes per cell whether all cells
// lie on one instance computed by one thread or are cut between instances
// (a row shared by two) and computed by four threads.
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <cstring>
#include <sstream>

#include "soil_fixture.h"
#include "support/regions_fixture.h"

namespace {

std::string heatSection() {
    std::ostringstream s;
    s << "[heat_transfer]\n1 switch\n1 method\n0\n0\n";
    const double values[19] = {12, -0.007, 800, 1500, 0.58, 1e-10, 0.5562, 2.33, 4187, 1940,
                               2090, 334000, 1000, 1.22, 0.5, 60, 1800, 1, 1};
    for (double v : values) s << v << " value\n";
    s << "temper.txt point file\ntemper.stat 0\ntemper.stack\n0\nthaw.asc\n0\nse.stack\n0\n";
    return s.str();
}

// Per cell in row-major order: theta and temperature of every layer, then
// the sub-step outputs of the last sub-step.
std::vector<double> runSteps(const OwnerGrid& owners, int threads) {
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    modelobject regions;
    buildRegionsFixture(regions, owners);
    SoilRun run;
    run.soilTable[1] = SoilTypeEntry();
    run.soilTable[1].parse(&run.diag,
                           "1 loam { method = MultipleHorizons; layers = 6; thickness = 0.15; ksat = 1e-4; "
                           "k_recession = 0.2; theta_sat = 0.45; theta_res = 0.05; alpha = 1.5; Par_n = 1.4; }",
                           "MultipleHorizons");
    TestGrid& rain = run.grid("precipitation", 0.0);
    TestGrid& limit = run.grid("max_ponding_storage", 0.003);
    double** slope = run.data("slope_angle");
    double** air = run.data("temperature");
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) {
            rain.data()[r][c] = 7.0 * c + 3.0 * r;
            slope[r][c] = 4.0 * c + r;
            air[r][c] = -3.0 + 2.0 * c - r;
        }
    limit.data()[2][2] = 0.0;
    TestGrid& owner = run.grid("MPIRegions", 0.0);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) owner.data()[r][c] = owners[r - 1][c - 1];
    run.rowFrom = regions.geometry.rowFrom;
    run.rowTo = regions.geometry.rowTo;
    for (int r = 1; r <= 2; ++r) run.ranges[r] = regions.columnRanges[r];
    SoilSection section;
    section.method = 3;
    section.pond = 1;
    section.iniLevel = "2";
    section.rows = {"1 1", "2 2", "5 5", "2 2", "3 3", "0.3 0.3"};
    section.extra = heatSection();
    EXPECT_EQ(run.construct(section.text()), 0) << run.takeConsole();
    unsatzonmodellklasse& m = *run.model;
    // Construction turns the limit into mm on instance 0, whose rows the
    // driver's decomposition hands on; this fixture has no such hand-over,
    // so every instance takes the mm values here.
    for (int r = run.rowFrom; r <= run.rowTo; ++r)
        for (int c = 1; c <= 4; ++c) m.maxPondingStorage[r][c] = limit.data()[r][c] == 0.0 ? 0.0 : 3.0;
    m.setSubStepCount(2);
    m.setSnowInCanopy(false);
    const int previousThreads = omp_get_max_threads();
    omp_set_num_threads(threads);
    for (int step = 1; step <= 4; ++step) {
        m.beginSubSteps(0, step, 1, 1, 2001, 0);
        for (int j = 1; j <= 2; ++j) m.runSubStep(0, step, 1, 1, 2001, j);
    }
    omp_set_num_threads(previousThreads);

    const char* grids[] = {"directflow", "interflow", "baseflow", "groundwater_distance", "ponding_storage",
                           "infiltration_excess", "total_infiltration", "groundwater_recharge", "SB_1_grid",
                           "SB_2_grid", "real_transpiration0"};
    const int perCell = 2 * 6 + 11;
    std::vector<double> own(8 * perCell, 0.0), all(8 * perCell, 0.0);
    for (int r = run.rowFrom; r <= run.rowTo; ++r)
        for (int c = 1; c <= 4; ++c) {
            if (owners[r - 1][c - 1] != rank) continue;
            double* v = &own[((r - 1) * 4 + (c - 1)) * perCell];
            for (int k = 1; k <= 6; ++k) {
                *v++ = m.theta[r][c][k];
                *v++ = m.soilTemperature[r][c][k];
            }
            for (const char* g : grids) *v++ = run.data(g)[r][c];
        }
    // Each cell is held by one instance, the others add 0.
    MPI_Allreduce(own.data(), all.data(), static_cast<int>(all.size()), MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    MPI_Barrier(MPI_COMM_WORLD);
    run.model.reset();
    releaseRegionsFixture(regions);
    return all;
}

}  // namespace

TEST(SoilStepInstances, SameBytesOnAnyInstancesAndThreads) {
    int size = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    const OwnerGrid single(2, std::vector<double>(4, 0.0));
    // Row 1 cut between instances 0 and 1, row 2 on the last instance.
    const OwnerGrid cut = cutTwoByFourOwners(size);
    const std::vector<double> reference = runSteps(single, 1);
    for (int threads : {1, 4}) {
        const std::vector<double> other = runSteps(cut, threads);
        ASSERT_EQ(reference.size(), other.size());
        EXPECT_EQ(std::memcmp(reference.data(), other.data(), reference.size() * sizeof(double)), 0)
            << threads << " threads on " << size << " instances";
        for (std::size_t i = 0; i < reference.size(); ++i)
            if (std::memcmp(&reference[i], &other[i], sizeof(double)) != 0)
                ADD_FAILURE() << "cell " << i / 23 << " value " << i % 23 << ": " << reference[i] << " vs " << other[i];
    }
    // Something happened: the soil took water and ran off.
    double sum = 0.0;
    for (double v : reference) sum += std::fabs(v);
    EXPECT_GT(sum, 0.0);
}
