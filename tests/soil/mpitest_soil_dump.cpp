// Slow water steps are logged by instance 0 only, for its own cells, when
// the cells are cut between instances.
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "soil_fixture.h"
#include "support/regions_fixture.h"

namespace {

// Forces every water step to use up its iterations and checks which instance writes about it. Each
// instance reads the log file named after its own rank: instance 0 must have one line per cell it
// owns, the others none. The model is built on the cut regions, and a single sub-step is run
// between removing and reading the logs.
std::string readFile(const std::string& name) {
    std::ifstream in(name);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(SoilDumpInstances, OnlyInstanceZeroLogsSlowSteps) {
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    const OwnerGrid owners = cutTwoByFourOwners(size);
    modelobject regions;
    buildRegionsFixture(regions, owners);
    SoilRun run;
    run.grid("precipitation", 10.0);
    TestGrid& owner = run.grid("MPIRegions", 0.0);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) owner.data()[r][c] = owners[r - 1][c - 1];
    run.rowFrom = regions.geometry.rowFrom;
    run.rowTo = regions.geometry.rowTo;
    for (int r = 1; r <= 2; ++r) run.ranges[r] = regions.columnRanges[r];
    SoilSection section;
    section.extra = "[unsatzon_tuning]\nmax_iterations = 130\n";
    ASSERT_EQ(run.construct(section.text()), 0) << run.takeConsole();
    unsatzonmodellklasse& m = *run.model;
    // No pass meets a negative tolerance (the section refuses one, so it
    // is set here): every water step takes 130.
    m.waterSettings.maxError = -1.0;
    m.setSnowInCanopy(false);
    m.beginSubSteps(0, 4, 2, 1, 2001, 0);
    const std::string log = "modell_" + std::to_string(rank) + ".log";
    // Removed after beginSubSteps(), so that lines from an earlier run or from the preparation do
    // not enter the count.
    std::remove(log.c_str());
    MPI_Barrier(MPI_COMM_WORLD);
    m.runSubStep(0, 4, 2, 1, 2001, 1);
    MPI_Barrier(MPI_COMM_WORLD);
    // A log that was never written reads as an empty string, which is what instances other than 0
    // should see.
    const std::string text = readFile(log);
    int ownCells = 0;
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c)
            if (owners[r - 1][c - 1] == rank) {
                ++ownCells;
                char line[96];
                // For cell (1,2) this gives " 2. 1.,  4 h r=  1, c=  2 : ziter=130, max_err = ";
                // the error value after it is not compared.
                std::snprintf(line, sizeof line, " 2. 1.,  4 h r=%3d, c=%3d : ziter=130, max_err = ", r, c);
                EXPECT_EQ(text.find(line) != std::string::npos, rank == 0) << rank << ": " << line;
            }
    int lines = 0;
    for (char ch : text) lines += ch == '\n';
    // The exact count also catches lines for cells of other instances, which the search above
    // would not notice.
    EXPECT_EQ(lines, rank == 0 ? ownCells : 0) << text;
    MPI_Barrier(MPI_COMM_WORLD);
    std::remove(log.c_str());
    run.model.reset();
    releaseRegionsFixture(regions);
}
