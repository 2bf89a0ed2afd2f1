// Zone ranking gives every instance the table that instance 0 builds.
#include <gtest/gtest.h>
#include <mpi.h>

#include <vector>

#include "support/regions_fixture.h"
#include "support/submodel_fixture.h"

namespace {

// The full zone grid stands on each instance, so one set of numbers holds for all of them: row 1
// is 9 5 5 and row 2 is no data, 12, 9, which makes zones 5, 9 and 12 with 2, 2 and 1 cells.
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
    // Ranges are indexed by row from 1, so two rows need three entries and entry 0 is a filler.
    std::vector<ColumnRange> ranges(3, ColumnRange{1, 3});
    ctx.columnRanges = ranges.data();
    run.registrar.geometry = ctx.geometry;
    run.registrar.registerGrid(2, "soil_zones.asc", grid.data(), nullptr, 1, "zonegrid_soilmodel", 0, 1, 2);
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    if (rank == 0) SubmodelRun::writeControlFile("[snow_model]\n1\n60\n");
    MPI_Barrier(MPI_COMM_WORLD);  // every instance reads the same control file
    TestModule module(ctx, "snow_model", true);
    // Instance 0 rewrites the control file for the next test: nobody may
    // still be reading this one then.
    MPI_Barrier(MPI_COMM_WORLD);

    double** zoneGrid = nullptr;
    ZoneRecord* table = nullptr;
    int* index = nullptr;
    int count = 0, highest = 0;
    module.rankZones(zoneGrid, table, index, count, highest);
    ASSERT_EQ(count, 3);
    ASSERT_EQ(highest, 12);
    // The ranked zones start at entry 1 in ascending order of their codes; entry 0 stands apart
    // with code 1 and no cells.
    const double expectedCodes[] = {1, 5, 9, 12};
    const double expectedCells[] = {0, 2, 2, 1};
    for (int k = 0; k <= 3; k++) {
        EXPECT_EQ(table[k].code, expectedCodes[k]);
        EXPECT_EQ(table[k].count, expectedCells[k]);
    }
    // Zone 9 has 2 of the 5 cells with data, hence 0.4, while entry 0 carries the total of 5 in
    // the same field.
    EXPECT_DOUBLE_EQ(table[2].areaFraction, 0.4);
    EXPECT_DOUBLE_EQ(table[0].areaFraction, 5.0);
    // The index leads from a zone code to its table entry; a code that does not occur in the grid
    // gives 0.
    for (int c = 0; c <= 12; c++) EXPECT_EQ(index[c], c == 5 ? 1 : c == 9 ? 2 : c == 12 ? 3 : 0) << c;
    teilmodellklasse::releaseRankedZones(table, index);
    module.releaseAll();
}

TEST(ZoneRankingOnInstances, RelativeCellAreasOfEveryInstanceCount) {
    // 4 rows x 8 columns, zone 10 in columns 1-4 and zone 20 in columns
    // 5-8, no data at (4, 8). Weights 0.5 in rows 1-2 and 2.0 in rows 3-4,
    // each instance holding only its own rows of them: zone 10 weighs 20,
    // zone 20 weighs 18.
    int size = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    // One owner per row: two instances take two rows each, and from three on instance 2 takes rows
    // 3 and 4, so that any further instance owns nothing.
    std::vector<int> perRow = {0, 0, 0, 0};
    if (size == 2) perRow = {0, 0, 1, 1};
    if (size >= 3) perRow = {0, 1, 2, 2};
    const auto hasData = [](int r, int c) { return !(r == 4 && c == 8); };
    const OwnerGrid owners = ownersByRow(perRow, 8, hasData);

    SubmodelRun run;
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    if (rank == 0) SubmodelRun::writeControlFile("[unsatzon_model]\n1\n60\n");
    MPI_Barrier(MPI_COMM_WORLD);
    TestModule module(run.context(), "unsatzon_model", true);
    MPI_Barrier(MPI_COMM_WORLD);
    buildRegionsFixture(module, owners);
    run.registrar.geometry = module.geometry;

    TestGrid zones(4, 8);
    for (int r = 1; r <= 4; r++)
        for (int c = 1; c <= 8; c++) zones.data()[r][c] = !hasData(r, c) ? NODATA : c <= 4 ? 10 : 20;
    double** weights = allocOwnGrid(module);
    // Rows without storage are skipped. In a stored row, a cell of another instance gets -7, which
    // would spoil the sums below if it were counted.
    for (int r = 1; r <= 4; r++)
        if (weights[r])
            for (int c = 1; c <= 8; c++)
                weights[r][c] = owners[r - 1][c - 1] == rank ? (r <= 2 ? 0.5 : 2.0) : -7.0;
    run.registrar.registerGrid(2, "rca.asc", weights, nullptr, 1, "RelCellArea", 0, 1, 4);
    run.registrar.registerGrid(3, "soil_zones.asc", zones.data(), nullptr, 1, "zonegrid_soilmodel", 0, 1, 4);
    module.relCellArea = weights;

    double** zoneGrid = nullptr;
    ZoneRecord* table = nullptr;
    int* index = nullptr;
    int count = 0, highest = 0;
    module.rankZones(zoneGrid, table, index, count, highest);
    ASSERT_EQ(count, 2);
    // Zone 10 adds 8 cells of 0.5 and 8 of 2.0 to 20; zone 20 lacks one cell of 2.0 and reaches
    // 18. With several instances these sums need the parts of all owners.
    EXPECT_EQ(table[1].weightSum, 20.0);
    EXPECT_EQ(table[1].count, 16.0);
    EXPECT_EQ(table[2].weightSum, 18.0);
    EXPECT_EQ(table[2].weighted, 18.0);
    EXPECT_EQ(table[2].count, 15.0);
    // The fractions follow the weights, 20/38 or about 0.526, and not the cell counts, which would
    // give 16/31 or about 0.516.
    EXPECT_DOUBLE_EQ(table[1].areaFraction, 20.0 / 38);
    EXPECT_DOUBLE_EQ(table[2].areaFraction, 18.0 / 38);

    teilmodellklasse::releaseRankedZones(table, index);
    freeOwnGrid(module, weights);
    releaseRegionsFixture(module);
    module.releaseAll();
}

}  // namespace
