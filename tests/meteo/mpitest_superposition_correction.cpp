// Regional superposition and the grid-level precipitation correction of its
// output on a grid dealt out row by row to the instances: every own cell and
// the statistics table are the same on any number of instances.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/GridTable.h"
#include "meteo/RegionalSuperposition.h"
#include "meteo/precicorr.h"
#include "statistics/zonalstatistic.h"
#include "support/regions_fixture.h"
#include "support/test_files.h"

namespace {

constexpr int ROWS = 4, COLS = 3;

// Zone 1 in rows 1-2, zone 2 in rows 3-4; cell (2, 3) has no data.
bool hasData(int r, int c) { return !(r == 2 && c == 3); }
// Zone 1 has 5 cells with data, zone 2 has 6; the area fractions set further down come from this.
double zoneOf(int r, int c) { return hasData(r, c) ? (r <= 2 ? 1.0 : 2.0) : NODATA; }
// Layer 1: region 1 in column 1, region 2 elsewhere, share 0.75; layer 2:
// region 1 in column 2, none (code 0) in column 3, share 0.25.
double region1(int, int c) { return c == 1 ? 1.0 : 2.0; }
// Column 3 belongs to no region in this layer. Its share of 0.25 then adds nothing and is not
// passed on to the first layer.
double region2(int, int c) { return c == 1 ? 2.0 : (c == 2 ? 1.0 : 0.0); }
// A varies with row and column and B with the row only, so values taken from the wrong row show
// up.
double inputA(int r, int c) { return r + c; }
double inputB(int r, int) { return 10.0 * r; }
double temperature(int r, int) { return r <= 2 ? -1.0 : 4.0; }  // snow above, rain below

// Weights: A 0.3 (region 1), 0.5 (region 2); B 0.7, 0.5.
double weighted(double region, int r, int c) {
    // Region r takes the r-th number of each weights list in CONTROL; any other code gives 0.
    if (region == 1.0) return 0.3 * inputA(r, c) + 0.7 * inputB(r, c);
    if (region == 2.0) return 0.5 * inputA(r, c) + 0.5 * inputB(r, c);
    return 0.0;
}
// Cell (1, 1): 0.75 * 7.6 + 0.25 * 6 = 7.2, and 7.2 * 1.5 = 10.8 as snow. Cell (1, 3): 0.75 * 7 =
// 5.25 alone, corrected to 7.875.
double superposed(int r, int c) { return 0.75 * weighted(region1(r, c), r, c) + 0.25 * weighted(region2(r, c), r, c); }
// Snow 1.3 + 0.1 * 2, rain 1.1 + 0.05 * 2.
double corrected(int r, int c) { return superposed(r, c) * (temperature(r, c) <= 0.0 ? 1.5 : 1.2); }

// One file with a section for each of the two classes. The entity names A and B are the names
// under which the input grids are registered, and the correction factors are the ones corrected()
// uses, for a wind speed of 2.
const char* CONTROL =
    "[RegionalSuperposition]\n1 on\n1440 minutes\nNumberOfEntities = 1;\n"
    "precipitation {\n  entityinputgrid = A; regions = 1, 2; weights = 0.3, 0.5;\n"
    "  entityinputgrid = B; regions = 1, 2; weights = 0.7 0.5;\n"
    "  outputgrid = p.asc; writecode = 0; outputtable = p.stat; statcode = 2001;\n}\n"
    "[precipitation_correction]\n1\n0\n1.1\n0.05\n1.3\n0.1\n";

// Builds by hand what both classes need, runs one step, checks the own cells on every instance and
// then the table on rank 0.
TEST(SuperpositionAndCorrection, SameCellsAndTableOnEveryInstanceCount) {
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the barrier lets anyone read it.
    if (rank == 0) std::ofstream("control.txt") << CONTROL;
    MPI_Barrier(MPI_COMM_WORLD);

    std::ostringstream console;
    DiagStream diag("diag.xml", 4, console);
    modelobject mo;
    mo.diag = &diag;
    std::vector<int> ownerPerRow;
    // Rows are dealt out in turn: with 3 instances the owners are 0, 1, 2, 0. Instance 0 then has
    // rows 1 and 4 with foreign rows between them, which contiguous strips would never test.
    for (int r = 1; r <= ROWS; ++r) ownerPerRow.push_back((r - 1) % size);
    buildRegionsFixture(mo, ownersByRow(ownerPerRow, COLS, hasData));
    GridTableEntry* table = newGridTable();
    mo.gridTable = table;

    std::vector<double**> grids;
    // Fills the rows this instance holds, registers the grid under its name and remembers it in
    // grids, so that it can be freed at the end.
    auto add = [&](int index, const char* name, double (*value)(int, int)) {
        double** g = allocOwnGrid(mo);
        int from, to;
        heldRows(mo, false, from, to);
        for (int r = from; r <= to; ++r)
            for (int c = 1; c <= COLS; ++c) g[r][c] = value(r, c);
        mo.registerGrid(index, name, g, nullptr, 0, name, 0, from, to);
        grids.push_back(g);
    };
    add(1, "zones", zoneOf);
    // Belongs to the fixture, so it is registered without add() and is not freed with the other
    // grids.
    mo.registerGrid(2, "MPIRegions", mo.mpiRegions, nullptr, 0, "MPIRegions", 0, 1, ROWS);
    add(3, "regression_regions", region1);
    add(4, "regression_weights1", [](int, int) { return 0.75; });
    add(5, "regression_regions2", region2);
    add(6, "regression_weights2", [](int, int) { return 0.25; });
    add(7, "A", inputA);
    add(8, "B", inputB);
    add(9, "temperature", temperature);
    add(10, "wind_speed", [](int, int) { return 2.0; });

    // Element 0 is unused, so code, index and table position agree; zoneIndex and regionIndex
    // below are therefore plain 0, 1, 2.
    std::vector<ZoneRecord> zones(3);
    zones[1].code = 1;
    zones[1].areaFraction = 5.0 / 11;
    zones[2].code = 2;
    zones[2].areaFraction = 6.0 / 11;
    std::vector<int> zoneIndex = {0, 1, 2};
    int regionIndex[3] = {0, 1, 2};
    RegionRecord regions[3];
    int outputList[2] = {0, 0};
    char outputDir[1] = "";
    StatisticRegistryEntry registry[STATISTIC_REGISTRY_CAPACITY + 1];

    // Holds pointers to the local arrays above, which stay in place until both classes are
    // deleted.
    SubmodelContext context;
    context.diag = &diag;
    context.controlFileName = "control.txt";
    context.outputList = outputList;
    context.gridTable = table;
    context.zoneIndex = zoneIndex.data();
    context.zoneTable = zones.data();
    context.columnRanges = mo.columnRanges;
    context.zoneCount = 2;
    context.maxZoneCode = 2;
    context.geometry = mo.geometry;
    context.outputDir = outputDir;
    context.initialStateDir = outputDir;

    auto* superposition = new RegionalSuperposition(context, registry, STATISTIC_REGISTRY_CAPACITY, 2, 2,
                                                    regions, regionIndex);
    // The test goes on to read entities[0], so a wrong count has to end it here.
    ASSERT_EQ(superposition->entities.size(), 1u);
    // No interpolator is handed to the correction, which leaves the finished grid as the thing to
    // correct.
    std::vector<meteointerpol*> none;
    char* names[1] = {nullptr};
    int error = -1;
    auto* correction = new precicorrclass(&error, &diag, &none, names, "control.txt", 0, 2, table,
                                          mo.columnRanges, mo.geometry, nullptr, nullptr, 0, 0, 0, nullptr,
                                          outputDir, nullptr, nullptr, nullptr, 0, false, nullptr);
    ASSERT_EQ(error, 0);
    ASSERT_EQ(correction->correctAfterInterpolation, 1);

    // The step as the driver runs it.
    correction->prepareCorrection();
    // Hour 24 on 1 March 2001, the date looked for in the table row below.
    superposition->runTimeStep(0, 24, 1, 3, 2001);
    // Has to come between the superposition and its output, because the table is expected to hold
    // corrected means.
    correction->correctPrecipitation();
    superposition->writeOutputs();
    superposition->flushOutputs();

    double** out = superposition->entities[0]->outputGrid;
    // No add() call above registers a precipitation grid. The correction must find the output of
    // the superposition itself and change it in place, not a copy.
    EXPECT_EQ(out, table[correction->findGrid("precipitation", true)].data);
    const GridGeometry& g = mo.geometry;
    for (int r = g.rowFrom; r <= g.rowTo; ++r)
        for (int c = 1; c <= COLS; ++c) {
            if (!hasData(r, c)) {
                EXPECT_EQ(out[r][c], NODATA);
            } else if (mo.mpiRegions[r][c] == rank) {
                EXPECT_NEAR(out[r][c], corrected(r, c), 1e-12) << r << "," << c;
            }
        }

    superposition->releaseAll();
    correction->releaseAll();
    delete superposition;
    delete correction;
    // Rank 0 reads the table only after every instance has released its objects.
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank == 0) {
        // Recomputed from the formulas over all rows, not gathered from the instances. Zone 1 is
        // 69.225 / 5 = 13.8450, and the last column is the mean over all 11 cells.
        double sum[3] = {0, 0, 0}, count[3] = {0, 0, 0};
        for (int r = 1; r <= ROWS; ++r)
            for (int c = 1; c <= COLS; ++c)
                if (hasData(r, c)) {
                    const int z = static_cast<int>(zoneOf(r, c));
                    sum[z] += corrected(r, c);
                    count[z] += 1;
                }
        char row[200];
        std::snprintf(row, sizeof row, "2001\t 3\t 1\t24\t%.4f\t%.4f\t%.4f\n", sum[1] / count[1], sum[2] / count[2],
                      (sum[1] + sum[2]) / (count[1] + count[2]));
        const std::string text = fileText("p.stat");
        EXPECT_NE(text.find("precipitation_submodel:RegionalSuperposition"), std::string::npos) << text;
        EXPECT_NE(text.find(row), std::string::npos) << text << "\nexpected row: " << row;
    }
    for (double** grid : grids) freeOwnGrid(mo, grid);
    // mo works through this table, so the entries are released before the table is deleted, and
    // the fixture goes last. Indices start at 1, as in registerGrid().
    for (int i = 1; i < GRID_TABLE_SIZE; ++i)
        if (table[i].name) mo.releaseGrid(i);
    deleteGridTable(table);
    releaseRegionsFixture(mo);
}

}  // namespace
