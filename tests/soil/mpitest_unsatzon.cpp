// The soil model's start state and start-up report on 1, 2 and 3
// instances, with a row shared by two instances: every instance derives its
// own cells only (the cells of others hold nodata), and the report gives the
// same means as one instance would.
#include <gtest/gtest.h>
#include <mpi.h>

#include <fstream>
#include <iterator>

#include "soil_fixture.h"
#include "support/regions_fixture.h"

namespace {

std::string readFile(const std::string& name) {
    std::ifstream f(name);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(SoilModelInstances, StartStateAndReportDoNotDependOnTheInstances) {
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    // Row 1 is cut between instances 0 and 1; row 2 is the last instance's.
    OwnerGrid owners(2, std::vector<double>(4, 0.0));
    for (int c = 1; c <= 4; ++c) {
        owners[0][c - 1] = c <= 2 ? 0 : std::min(1, size - 1);
        owners[1][c - 1] = std::min(2, size - 1);
    }
    modelobject regions;
    buildRegionsFixture(regions, owners);

    SoilRun run;
    // A second, drier soil on the even columns.
    SoilParameters sand;
    sand.thetaSat = 0.38;
    sand.thetaRes = 0.03;
    sand.alpha = 3.0;
    sand.n = 2.0;
    run.soilTable.resize(3);
    run.soilTable[0].code = 2;
    run.soilTable[2].parse(&run.diag,
                           "2 sand { method = MultipleHorizons; layers = 4; thickness = 0.5; ksat = 1e-5; "
                           "theta_sat = 0.38; theta_res = 0.03; alpha = 3.0; Par_n = 2.0; }",
                           "MultipleHorizons");
    double** soil = run.data("soil_types");
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) soil[r][c] = c % 2 ? 1 : 2;
    TestGrid& owner = run.grid("MPIRegions", 0.0);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) owner.data()[r][c] = owners[r - 1][c - 1];
    run.rowFrom = regions.geometry.rowFrom;
    run.rowTo = regions.geometry.rowTo;
    for (int r = 1; r <= 2; ++r) run.ranges[r] = regions.columnRanges[r];

    SoilSection section;
    section.controlRow = 1;
    section.controlColumn = 4;
    ASSERT_EQ(run.construct(section.text()), 0) << run.takeConsole();
    const unsatzonmodellklasse& m = *run.model;

    // k = floor(3 / 3) + 1 = 2 layers above the middle of layer 3.
    const SoilParameters loam;
    double total = 0.0;
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) {
            const SoilParameters& p = c % 2 ? loam : sand;
            double column = 0.0;
            for (int j = 1; j <= 4; ++j) {
                const double expected = j <= 2 ? referenceTheta(p, (3 - j) * 0.5) : p.thetaSat;
                column += expected * 0.5;
                if (r < run.rowFrom || r > run.rowTo) continue;
                if (owners[r - 1][c - 1] == rank) {
                    EXPECT_NEAR(m.theta[r][c][j], expected, 1e-12) << r << " " << c << " " << j;
                } else {
                    EXPECT_EQ(m.theta[r][c][j], NODATA) << r << " " << c;
                    EXPECT_EQ(m.hydraulicHeads[r][c][j], NODATA) << r << " " << c;
                }
            }
            total += column;
            if (r >= run.rowFrom && r <= run.rowTo && owners[r - 1][c - 1] != rank) {
                EXPECT_EQ(m.groundwaterLevel[r][c], NODATA);
                EXPECT_EQ(m.thetaInGroundwaterLevel[r][c], NODATA);
            }
        }
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank == 0) {
        char line[200];
        std::snprintf(line, sizeof line, "mean soil water content for all cells at model-start: %lf m^3/m^2\n",
                      total / 8.0);
        const std::string log = readFile("modell_0.log");
        EXPECT_NE(log.find(line), std::string::npos) << log;
    }
    // The control cell (1, 4) belongs to instance 1 when there is one.
    const int controlOwner = std::min(1, size - 1);
    const std::string own = readFile("modell_" + std::to_string(rank) + ".log");
    EXPECT_EQ(own.find("soil water content (for control point r=1 c=4)") != std::string::npos, rank == controlOwner)
        << own;
    EXPECT_EQ(m.controlPointActive, rank == controlOwner);
    MPI_Barrier(MPI_COMM_WORLD);
    run.model.reset();
    releaseRegionsFixture(regions);
}
