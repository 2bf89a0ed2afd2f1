// Tracers carried by the soil model's sub-steps give the same bytes per cell
// whether all cells lie on one instance computed by one thread or are cut
// between instances (a row shared by two) and computed by four threads; a
// conservative tracer entering with the rain reaches the column.
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <cmath>
#include <cstring>

#include "config/tracer_ini_class.h"
#include "soil_fixture.h"
#include "support/regions_fixture.h"

namespace {

// Per cell in row-major order: theta and both tracer stacks, levels 0..6.
// With `console`, a floating-point fault is marked on the model's flag (as
// the signal handler does) before the second step, and what the model wrote
// in its steps comes back there.
std::vector<double> runSteps(const OwnerGrid& owners, int threads, std::string* console = nullptr) {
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
    TestGrid& conc1 = run.grid("concflux_tracer_1_input", 0.0);
    TestGrid& conc2 = run.grid("concflux_tracer_2_input", 0.0);
    double** slope = run.data("slope_angle");
    TestGrid& relArea = run.grid("RelCellArea", 1.0);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) {
            rain.data()[r][c] = 7.0 * c + 3.0 * r;
            slope[r][c] = 4.0 * c + r;
            conc1.data()[r][c] = 1.0 + 0.5 * c;
            conc2.data()[r][c] = 2.0 + r;
        }
    run.registrar.relCellArea = relArea.data();
    TestGrid& owner = run.grid("MPIRegions", 0.0);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) owner.data()[r][c] = owners[r - 1][c - 1];
    run.rowFrom = regions.geometry.rowFrom;
    run.rowTo = regions.geometry.rowTo;
    for (int r = 1; r <= 2; ++r) run.ranges[r] = regions.columnRanges[r];
    SoilSection section;
    section.method = 3;
    section.iniLevel = "4";
    section.rows = {"1 1", "2 2", "5 5", "2 2", "3 3", "0.3 0.3"};
    EXPECT_EQ(run.construct(section.text()), 0) << run.takeConsole();
    unsatzonmodellklasse& m = *run.model;
    m.relCellArea = relArea.data();
    m.setSubStepCount(2);
    m.setSnowInCanopy(false);

    // Tracer 1 conservative and held as concentrations, tracer 2
    // radioactive and held as amounts.
    std::vector<TracerInfo> tracers(3);
    const char* names[3] = {"", "cl_", "tri"};
    for (int t = 1; t <= 2; ++t) {
        tracers[t].name = names[t];
        tracers[t].statext = "sta";
        tracers[t].gridext = "asc";
        tracers[t].soilini = 0.1 * t;
        tracers[t].gwini = 0.2 * t;
    }
    tracers[1].evaporating = 1;
    tracers[2].radioactive = 1;
    tracers[2].half_time = 0.3;
    int error = -1;
    m.initTracers(&error, 2, tracers.data(), nullptr, 0);
    EXPECT_EQ(error, 0) << run.takeConsole();

    const int previousThreads = omp_get_max_threads();
    omp_set_num_threads(threads);
    run.takeConsole();
    for (int step = 1; step <= 4; ++step) {
        if (console && step == 2) m.floatingPointErrorFlag = 1;
        m.beginSubSteps(0, step, 1, 1, 2001, 0);
        for (int j = 1; j <= 2; ++j) m.runSubStep(0, step, 1, 1, 2001, j);
    }
    omp_set_num_threads(previousThreads);
    if (console) {
        *console = run.takeConsole();
        EXPECT_EQ(m.floatingPointErrorFlag.load(), 0) << "the transport's later calls re-arm the flag";
    }

    const int perCell = 6 + 2 * 7;
    std::vector<double> own(8 * perCell, 0.0), all(8 * perCell, 0.0);
    for (int r = run.rowFrom; r <= run.rowTo; ++r)
        for (int c = 1; c <= 4; ++c) {
            if (owners[r - 1][c - 1] != rank) continue;
            double* v = &own[((r - 1) * 4 + (c - 1)) * perCell];
            for (int k = 1; k <= 6; ++k) *v++ = m.theta[r][c][k];
            for (int t = 1; t <= 2; ++t)
                for (int k = 0; k <= 6; ++k) *v++ = m.tracerStacks[t][r][c][k];
        }
    MPI_Allreduce(own.data(), all.data(), static_cast<int>(all.size()), MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    MPI_Barrier(MPI_COMM_WORLD);
    m.releaseTracers();
    run.model.reset();
    releaseRegionsFixture(regions);
    return all;
}

}  // namespace

TEST(SoilTracerInstances, SameBytesOnAnyInstancesAndThreads) {
    int size = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    const OwnerGrid single(2, std::vector<double>(4, 0.0));
    const OwnerGrid cut = cutTwoByFourOwners(size);
    const std::vector<double> reference = runSteps(single, 1);
    for (int threads : {1, 4}) {
        const std::vector<double> other = runSteps(cut, threads);
        ASSERT_EQ(reference.size(), other.size());
        EXPECT_EQ(std::memcmp(reference.data(), other.data(), reference.size() * sizeof(double)), 0)
            << threads << " threads on " << size << " instances";
    }
    // The rain's tracer reached the top layer of every cell.
    for (int cell = 0; cell < 8; ++cell) {
        const double* v = &reference[cell * 20];
        EXPECT_TRUE(std::isfinite(v[6 + 1])) << cell;
        EXPECT_NE(v[6 + 1], 0.1) << "cell " << cell << ": the top layer's concentration never moved";
    }
}

// A floating-point signal caught during a run is reported once, by the
// tracer transport's next layer, and changes no result.
TEST(SoilTracerInstances, CaughtFaultReportedOnceByTheTransport) {
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    const OwnerGrid cut = cutTwoByFourOwners(size);
    const std::vector<double> reference = runSteps(cut, 1);
    for (int threads : {1, 4}) {
        std::string console;
        const std::vector<double> marked = runSteps(cut, threads, &console);
        ASSERT_EQ(reference.size(), marked.size());
        EXPECT_EQ(std::memcmp(reference.data(), marked.data(), reference.size() * sizeof(double)), 0)
            << threads << " threads";
        // Instance 0 writes the entries: its first transported layer of
        // tracer 1 (row and column of its first cell, layer 1) with P, O, K,
        // M and N of that layer.
        if (rank != 0) continue;
        int entries = 0;
        for (std::size_t at = console.find("fpe in i1: "); at != std::string::npos;
             at = console.find("fpe in i1: ", at + 1))
            ++entries;
        EXPECT_EQ(entries, 1) << threads << " threads:\n" << console;
        if (threads == 1) {
            EXPECT_NE(console.find("fpe in i1: 1, i2: 1, i3: 1, i4: 1\na1: "), std::string::npos) << console;
        }
    }
}
