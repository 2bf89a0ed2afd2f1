// The vegetation coupling over one season on instances that cut the rows
// (row 1 shared by two instances) gives the bytes of one instance: the
// daily indices run per cell, and the core's results do not depend on the
// cut when no cell falls into a random growing-period band and no seed can
// take (the draws themselves follow each instance's own cell order).
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstring>

#include "arcveg_fixture.h"
#include "support/regions_fixture.h"

namespace {

// G = 10 T over the ten season days: none in 450..1000.
const double T[2][4] = {{20.0, 30.0, 100.0, 120.0}, {40.0, 10.0, 110.0, 35.0}};
const double INUNDATION[2][4] = {{0.0, 5.0, 50.0, 400.0}, {1.0, 200.0, 20.0, 0.5}};
constexpr int PER_CELL = 21;

std::vector<double> season(const OwnerGrid& owners) {
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    modelobject regions;
    buildRegionsFixture(regions, owners);
    ArcVegRun v;
    SoilRun& run = v.run;
    TestGrid& owner = run.grid("MPIRegions", 0.0);
    TestGrid& inundation = run.grid("DirectRunoffSiltingUp", 0.0);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) {
            owner.data()[r][c] = owners[r - 1][c - 1];
            inundation.data()[r][c] = INUNDATION[r - 1][c - 1];
            run.data("temperature")[r][c] = T[r - 1][c - 1];
        }
    v.snow->data()[2][2] = 3.0;  // under snow all season
    run.rowFrom = regions.geometry.rowFrom;
    run.rowTo = regions.geometry.rowTo;
    for (int r = 1; r <= 2; ++r) run.ranges[r] = regions.columnRanges[r];
    EXPECT_EQ(v.construct(ArcVegSettings()), 0) << run.takeConsole();
    unsatzonmodellklasse& m = *run.model;
    auto own = [&](int r, int c) { return r >= run.rowFrom && r <= run.rowTo && owners[r - 1][c - 1] == rank; };
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c)
            if (own(r, c)) run.data("AVSON")[r][c] = 100.0;
    v.walk(150, 159);
    v.walk(160, 160, 0);
    std::vector<double> mine(8 * PER_CELL, 0.0), all(8 * PER_CELL, 0.0);
    const char* grids[] = {"AVGDD",   "AVSNOWFREE",       "AVTDAVG",         "AVINDAVG",
                           "AVPGP",   "AVSON",            "AVNMINTOT",       "AVINMAX7DAVG",
                           "ArcVeg_Biomass_1", "ArcVeg_Retrans_1"};
    double*** helper = run.entry("AVINHLP")->stack;
    double*** scaling = run.entry("AVINSCAL")->stack;
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) {
            if (!own(r, c)) continue;
            double* v = &mine[((r - 1) * 4 + (c - 1)) * PER_CELL];
            for (const char* g : grids) *v++ = run.data(g)[r][c];
            for (int k = 0; k <= 4; ++k) *v++ = m.geodeticHeads[r][c][k];
            *v++ = run.table[2].data[r][c];
            *v++ = helper[r][c][0];
            *v++ = helper[r][c][1];
            *v++ = helper[r][c][7];
            *v++ = scaling[r][c][1];
        }
    MPI_Allreduce(mine.data(), all.data(), static_cast<int>(all.size()), MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    MPI_Barrier(MPI_COMM_WORLD);
    run.model.reset();
    releaseRegionsFixture(regions);
    return all;
}

}  // namespace

TEST(SoilArcVegInstances, SeasonGivesTheBytesOfOneInstance) {
    int size = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    const OwnerGrid single(2, std::vector<double>(4, 0.0));
    const std::vector<double> one = season(single);
    const std::vector<double> cut = season(cutTwoByFourOwners(size));
    ASSERT_EQ(one.size(), cut.size());
    EXPECT_EQ(std::memcmp(one.data(), cut.data(), one.size() * sizeof(double)), 0) << size << " instances";
    // The season did its work: degree days, a core result and a moved surface.
    for (int cell = 0; cell < 8; ++cell) {
        const double* v = &one[cell * PER_CELL];
        const bool snowy = cell == 5;
        EXPECT_EQ(v[0], snowy ? 0.0 : 10.0 * T[cell / 4][cell % 4]) << cell;
        EXPECT_GE(v[4], 2.0) << cell;
        EXPECT_NE(v[10], 1000.0) << cell << ": surface";
        EXPECT_EQ(v[15], v[10]) << cell << ": elevation model";
        if (!snowy) { EXPECT_NEAR(v[7], INUNDATION[cell / 4][cell % 4], 1e-9) << cell << ": 7-day maximum"; }
    }
}
