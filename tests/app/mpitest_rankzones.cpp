// Zone ranking gives every instance the table that instance 0 builds.
#include <gtest/gtest.h>
#include <mpi.h>

#include <vector>

#include "submodel_fixture.h"

namespace {

TEST(ZoneRankingOnInstances, EveryInstanceGetsTheSameTable) {
    SubmodelRun run;
    // 2 rows: codes 9 5 / 5 nodata 12
    TestGrid grid(2, 3);
    const double codes[2][3] = {{9, 5, 5}, {-9999, 12, 9}};
    for (int r = 1; r <= 2; r++)
        for (int c = 1; c <= 3; c++) grid.data()[r][c] = codes[r - 1][c - 1];
    SubmodelContext ctx = run.context();
    ctx.geometry.nrows = 2;
    ctx.geometry.ncols = 3;
    ctx.geometry.rowTo = 2;
    std::vector<ColumnRange> ranges(3, ColumnRange{1, 3});
    ctx.columnRanges = ranges.data();
    run.registrar.geometry = ctx.geometry;
    run.registrar.registerGrid(2, "soil_zones.asc", grid.data(), nullptr, 1, "zonegrid_soilmodel", 0, 1, 2);
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    if (rank == 0) SubmodelRun::writeControlFile("[snow_model]\n1\n60\n");
    MPI_Barrier(MPI_COMM_WORLD);  // every instance reads the same control file
    TestModule module(ctx, "snow_model", true);

    double** zoneGrid = nullptr;
    ZoneRecord* table = nullptr;
    int* index = nullptr;
    int count = 0, highest = 0;
    module.rankZones(zoneGrid, table, index, count, highest);
    ASSERT_EQ(count, 3);
    ASSERT_EQ(highest, 12);
    const double expectedCodes[] = {1, 5, 9, 12};
    const double expectedCells[] = {0, 2, 2, 1};
    for (int k = 0; k <= 3; k++) {
        EXPECT_EQ(table[k].code, expectedCodes[k]);
        EXPECT_EQ(table[k].count, expectedCells[k]);
    }
    EXPECT_DOUBLE_EQ(table[2].areaFraction, 0.4);
    EXPECT_DOUBLE_EQ(table[0].areaFraction, 5.0);
    for (int c = 0; c <= 12; c++) EXPECT_EQ(index[c], c == 5 ? 1 : c == 9 ? 2 : c == 12 ? 3 : 0) << c;
    teilmodellklasse::releaseRankedZones(table, index);
    module.releaseAll();
}

}  // namespace
