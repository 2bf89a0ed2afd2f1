// The external groundwater table on the soil model: per cell "Balance"
// equals the change of the column's water, a table below the column is
// clamped and written back, a cell without a given table records 0 and
// keeps its state, and instances cutting the rows give the bytes of one.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstring>

#include "soil_fixture.h"
#include "support/regions_fixture.h"

namespace {

constexpr double ND = -9999.0;
// Table given per cell relative to the surface (m); ND: no table given.
const double GIVEN[2][4] = {{-0.2, -0.5, -0.05, ND}, {-3.0, 0.4, -0.75, -0.3}};

// Per cell: Balance, water change (mm), level, distance, baseflow, the
// given table after the call, theta 1..6.
std::vector<double> apply(const OwnerGrid& owners) {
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
    double** given = run.data("GWTableExtern");
    double** balance = run.data("Balance");
    std::vector<double> before(9 * 8, 0.0);
    for (int r = run.rowFrom; r <= run.rowTo; ++r)
        for (int c = 1; c <= 4; ++c) {
            if (owners[r - 1][c - 1] != rank) continue;
            given[r][c] = GIVEN[r - 1][c - 1] == ND ? ND : m.geodeticHeads[r][c][0] + GIVEN[r - 1][c - 1];
            double w = 0.0;
            for (int k = 1; k <= 6; ++k) w += m.theta[r][c][k] * 0.15 * 1000.0;
            before[(r - 1) * 4 + c - 1] = w;
            m.baseflow[r][c] = 1.5;
        }
    m.applyExternalGroundwaterTable(60);
    const int perCell = 6 + 6;
    std::vector<double> own(8 * perCell, 0.0), all(8 * perCell, 0.0);
    for (int r = run.rowFrom; r <= run.rowTo; ++r)
        for (int c = 1; c <= 4; ++c) {
            if (owners[r - 1][c - 1] != rank) continue;
            double* v = &own[((r - 1) * 4 + (c - 1)) * perCell];
            double w = 0.0;
            for (int k = 1; k <= 6; ++k) w += m.theta[r][c][k] * 0.15 * 1000.0;
            *v++ = balance[r][c];
            *v++ = w - before[(r - 1) * 4 + c - 1];
            *v++ = m.groundwaterLevel[r][c];
            *v++ = m.groundwaterDistance[r][c];
            *v++ = m.baseflow[r][c];
            *v++ = given[r][c] == ND ? ND : given[r][c] - m.geodeticHeads[r][c][0];
            for (int k = 1; k <= 6; ++k) *v++ = m.theta[r][c][k];
        }
    MPI_Allreduce(own.data(), all.data(), static_cast<int>(all.size()), MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    MPI_Barrier(MPI_COMM_WORLD);
    run.model.reset();
    releaseRegionsFixture(regions);
    return all;
}

}  // namespace

TEST(SoilExternalTable, BalanceClampAndInstances) {
    int size = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    const OwnerGrid single(2, std::vector<double>(4, 0.0));
    const OwnerGrid cut = cutTwoByFourOwners(size);
    const std::vector<double> one = apply(single);
    const std::vector<double> other = apply(cut);
    ASSERT_EQ(one.size(), other.size());
    EXPECT_EQ(std::memcmp(one.data(), other.data(), one.size() * sizeof(double)), 0) << size << " instances";
    double moved = 0.0;
    for (int cell = 0; cell < 8; ++cell) moved += std::fabs(one[cell * 12]);
    EXPECT_GT(moved, 1.0) << "no table moved any water";
    for (int cell = 0; cell < 8; ++cell) {
        const double* v = &one[cell * 12];
        const double g = GIVEN[cell / 4][cell % 4];
        if (g == ND) {
            EXPECT_EQ(v[0], 0.0) << cell;
            EXPECT_EQ(v[1], 0.0) << cell;
            EXPECT_EQ(v[4], 1.5) << "cell " << cell << ": baseflow kept";
            continue;
        }
        EXPECT_NEAR(v[0], v[1], 1e-9) << "cell " << cell << ": Balance against the column's water";
        EXPECT_EQ(v[4], 0.0) << cell;
        // Below the column (0.9 m deep): clamped to its bottom and written back.
        const double expectedTable = g < -0.9 ? -0.9 : g;
        EXPECT_NEAR(v[5], expectedTable, 1e-9) << cell;
        EXPECT_NEAR(v[3], expectedTable, 1e-9) << cell;
        for (int k = 1; k <= 6; ++k) EXPECT_LE(v[5 + k], 0.45 + 1e-12) << cell << " layer " << k;
    }
}
