// The start-up grids on 1, 2 and 3 instances against one instance holding
// everything: on the example elevation model cut into row strips, every
// instance's own cells and halo cells hold the values of the
// single-instance run (slope and aspect gaps at strip borders included),
// and the maximum elevation is the same everywhere.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/GridTable.h"
#include "config/DerivedGrids.h"
#include "config/HydrologicResponseUnits.h"
#include "config/Regions.h"
#include "startup_grid_fixture.h"
#include "support/mpi_watchdog.h"
#include "support/regions_fixture.h"

namespace {

// One model object with its own grid table and the input grids whole.
struct Instance {
    DiagStream* diag;
    modelobject mo;
    // The table belongs to this struct and mo only borrows it. There is no destructor, so
    // release() has to be called by hand, and before mo.releaseAll().
    GridTableEntry* table = newGridTable();
    int configGridCount = 0;
    DerivedGridState derived;
    RegionGridState regions;

    explicit Instance(DiagStream* d)
        : diag(d), mo(d, "control.txt", 0, 1, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr) {
        std::strcpy(mo.moduleName, "defaults");
        mo.gridTable = table;
    }
    // Needs mo.geometry set beforehand, since the matrix is sized from it. The input rows count
    // from 0 and the model's matrix from 1, hence the shift by one. The whole grid is registered,
    // rows 1 to nrows, also on an instance that owns just a strip.
    void add(int position, const char* name, const char* file, const Rows& rows) {
        const GridGeometry& g = mo.geometry;
        double** grid = mo.allocMatrix(1, g.nrows, 1, g.ncols, g.nrows);
        for (int r = 1; r <= g.nrows; ++r)
            for (int k = 1; k <= g.ncols; ++k) grid[r][k] = rows[r - 1][k - 1];
        mo.registerGrid(position, file, grid, nullptr, 0, name, 0, 1, g.nrows);
    }
    // Works from the inside out: the region table, then the matrices and slots, then the table
    // itself. It still reads mo.geometry, so the geometry has to be intact at this point.
    void release() {
        releaseRegionTable(mo);
        for (int i = 1; i < GRID_TABLE_SIZE; ++i) {
            GridTableEntry& e = table[i];
            // The matrix goes before the slot, because its pointer and row range are read from the
            // entry. Slots without a file name are unused and skipped.
            if (e.fileName && e.data) mo.freeMatrix(e.data, e.rowFrom, e.rowTo, 1, mo.geometry.ncols, mo.geometry.nrows);
            if (e.fileName) mo.releaseGrid(i);
        }
        deleteGridTable(table);
    }
    // Runs the start-up chain in order on the three inputs. The steps share derived and the grid
    // table, so a new step belongs after the ones whose grids it reads. The zone grid sits at
    // position 1 and the elevation at 2, the position the tests pass to computeGridMaximum.
    void build(const Rows& zone, const Rows& dem, const Rows& regionCodes) {
        add(1, "[zone_grid]", "zones.asc", zone);
        add(2, "[elevation_model]", "dem.asc", dem);
        add(3, "regression_regions", "regions.asc", regionCodes);
        configGridCount = 1;
        checkCellSizes(mo, derived, configGridCount, nullptr);
        makeCoordinateGrids(mo, derived, configGridCount);
        makeSlopeAndAspect(mo, derived, configGridCount);
        makeRegionWeightGrids(mo, regions, configGridCount);
    }
};

TEST(StartupGridsOnInstances, SameGridsAsOneInstance) {
    MpiWatchdog watchdog("StartupGridsOnInstances.SameGridsAsOneInstance", 300);
    std::ostringstream console;
    DiagStream diag("diag.xml", 4, console);
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);

    AsciiGrid dem;
    ASSERT_TRUE(dem.read(std::string(std::getenv("QUORV_SOURCE_DIR")) + "/examples/grids/dem.asc"));
    const int nrows = dem.nrows, ncols = dem.ncols;
    // Copied only to get the shape; the loop below overwrites each cell.
    Rows zone = dem.rows, codes = dem.rows;
    for (int r = 0; r < nrows; ++r)
        for (int k = 0; k < ncols; ++k) {
            zone[r][k] = dem.rows[r][k] == -9999 ? -9999 : 1;
            // Three column bands times two row halves give the codes 1 to 6. With 10 columns, k =
            // 0..3 gives 1, k = 4..6 gives 2 and k = 7..9 gives 3; rows beyond nrows / 2 add 3.
            // The row halves make regions meet across the strips.
            codes[r][k] = dem.rows[r][k] == -9999 ? -9999 : 1 + (k * 3) / ncols + (r > nrows / 2 ? 3 : 0);
        }
    MPI_Barrier(MPI_COMM_WORLD);
    // Only one instance writes the shared file. The temporary stream closes at the end of the
    // statement, so the file is complete before the second barrier lets the others read it.
    if (rank == 0) std::ofstream("control.txt") << "[region_transition_distance]\n2000\n";
    MPI_Barrier(MPI_COMM_WORLD);

    // Reference: one instance with every row.
    Instance ref(&diag);
    // Each process computes the reference for itself as a run of size 1, so no reference values
    // have to be sent between instances.
    ref.mo.rank = 0;
    ref.mo.size = 1;
    ref.mo.geometry = GridGeometry{ncols, nrows, 1, nrows, dem.xll, dem.yll, dem.cellsize, -9999.0};
    std::vector<ColumnRange> refRanges(nrows + 1);
    for (int r = 1; r <= nrows; ++r)
        for (int k = 1; k <= ncols; ++k)
            if (zone[r - 1][k - 1] != -9999) {
                // Columns count from 1, so a first of 0 means that no cell was found in this row
                // yet. With data in columns 3, 4 and 7 the range becomes 3 to 7, inner gaps
                // included.
                if (refRanges[r].first == 0) refRanges[r].first = k;
                refRanges[r].last = k;
            }
    // Borrowed from the local vector, which must outlive the build. The pointer is cleared again
    // before the model object is released.
    ref.mo.columnRanges = refRanges.data();
    ref.build(zone, dem.rows, codes);
    const double refMaximum = computeGridMaximum(ref.mo, 2);

    // The instances: row strips, the top rows on the highest instance.
    std::vector<int> ownerPerRow(nrows);
    for (int r = 0; r < nrows; ++r) ownerPerRow[r] = size - 1 - (r * size) / nrows;
    // The callback receives rows and columns counted from 1, while the zone rows count from 0.
    const OwnerGrid owners = ownersByRow(ownerPerRow, ncols, [&](int r, int c) { return zone[r - 1][c - 1] != -9999; });
    Instance inst(&diag);
    buildRegionsFixture(inst.mo, owners);
    // Corner and cell size have to equal the reference's before build() runs, or the coordinates
    // and everything derived from the cell size would differ for reasons unrelated to the split.
    inst.mo.geometry.xllcorner = dem.xll;
    inst.mo.geometry.yllcorner = dem.yll;
    inst.mo.geometry.cellsize = dem.cellsize;
    inst.build(zone, dem.rows, codes);
    EXPECT_DOUBLE_EQ(computeGridMaximum(inst.mo, 2), refMaximum);
    EXPECT_EQ(inst.mo.regionCount, 6);
    // The count must cover the region's cells in the whole grid and not just those in this
    // instance's strip, so it can be compared directly with the reference.
    EXPECT_EQ(inst.mo.regionTable[4].cellTotal, ref.mo.regionTable[4].cellTotal);
    EXPECT_EQ(inst.mo.regionIndex[6], ref.mo.regionIndex[6]);

    // Both matrices of a pair are indexed by the row and column of the whole grid, so no offset is
    // needed for a strip. The table is filled after both builds, when the pointers are set.
    struct Pair {
        const char* name;
        double** got;
        double** want;
    } grids[] = {
        {"RelCellArea", inst.derived.relCellArea, ref.derived.relCellArea},
        {"CellSizeX", inst.derived.cellSizeX, ref.derived.cellSizeX},
        {"slope_angle", inst.derived.slope, ref.derived.slope},
        {"slope_aspect", inst.derived.aspect, ref.derived.aspect},
        {"regression_weights1", inst.regions.weights[1], ref.regions.weights[1]},
        {"regression_regions2", inst.regions.regions[2], ref.regions.regions[2]},
        {"regression_weights2", inst.regions.weights[2], ref.regions.weights[2]},
        {"regression_regions3", inst.regions.regions[3], ref.regions.regions[3]},
        {"regression_weights3", inst.regions.weights[3], ref.regions.weights[3]},
    };
    // Compares without a tolerance, as the split may not change a value at all. A failed ASSERT
    // leaves only the lambda, so the loops carry on with the next cell.
    auto compare = [&](int r, int k, const char* what) {
        for (const Pair& p : grids) {
            ASSERT_NE(p.got, nullptr) << p.name;
            EXPECT_EQ(p.got[r][k], p.want[r][k]) << p.name << " " << what << " cell " << r << "," << k;
        }
    };
    int ownCells = 0;
    for (int r = inst.mo.geometry.rowFrom; r <= inst.mo.geometry.rowTo; ++r)
        for (int k = 1; k <= ncols; ++k)
            if (inst.mo.mpiRegions[r][k] == rank) {
                compare(r, k, "own");
                EXPECT_EQ(inst.derived.coordX[r][k], ref.derived.coordX[r][k]);
                EXPECT_EQ(inst.derived.coordY[r][k], ref.derived.coordY[r][k]);
                ++ownCells;
            }
    // A run is a stretch of neighbouring columns in one row: firstCol 3 with count 4 covers
    // columns 3 to 6.
    for (const HaloRun& run : *inst.mo.haloReceiveList)
        for (int k = run.firstCol; k < run.firstCol + run.count; ++k) compare(run.row, k, "halo");
    // Guards against a comparison loop that passes because it visited too few cells.
    EXPECT_EQ(ownCells, inst.mo.cellsPerInstance[rank]);

    inst.release();
    releaseRegionsFixture(inst.mo);
    ref.mo.columnRanges = nullptr;
    ref.release();
    inst.mo.releaseAll();
    ref.mo.releaseAll();
}

// The units are those of the whole grid on any split: every own cell carries
// the number the single-instance run gives it, the list is that run's (keys
// and masters), and a unit's master is computed by the instance that owns it.
// Values at the masters reach the cells of their units on other instances.
TEST(StartupGridsOnInstances, UnitsOverTheWholeGridOnAnySplit) {
    MpiWatchdog watchdog("StartupGridsOnInstances.UnitsOverTheWholeGridOnAnySplit", 300);
    std::ostringstream console;
    DiagStream diag("diag.xml", 4, console);
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    const int nrows = 6, ncols = 10;
    // Zone data in whole rows (nodata only at row ends); the elevation has
    // a gap inside the zones, where a cell gets no unit.
    Rows zone = filledRows(nrows, ncols, 1), dem = filledRows(nrows, ncols, 0);
    zone[0][9] = zone[4][0] = -9999;
    for (int r = 0; r < nrows; ++r)
        for (int k = 0; k < ncols; ++k) dem[r][k] = zone[r][k] == -9999 ? -9999 : (r * 7 + k * 13) % 11 * 97.5;
    dem[2][4] = -9999;
    if (rank == 0)
        std::ofstream("control.txt") << "[SpinUp]\n1\n0 2\n1\nelevation_model 100 linear\n";
    MPI_Barrier(MPI_COMM_WORLD);

    auto setUp = [&](Instance& in) {
        in.add(1, "[zone_grid]", "zones.asc", zone);
        in.add(2, "[elevation_model]", "dem.asc", dem);
    };
    Instance ref(&diag);
    ref.mo.geometry = GridGeometry{ncols, nrows, 1, nrows, 0, 0, 100, -9999.0};
    std::vector<ColumnRange> ranges(nrows + 1);
    // Matches the gaps set in the zone data: row 1 ends at column 9 and row 5 starts at column 2.
    // Entry 0 is unused.
    for (int r = 1; r <= nrows; ++r) ranges[r] = ColumnRange{r == 5 ? 2 : 1, r == 1 ? 9 : 10};
    ref.mo.columnRanges = ranges.data();
    setUp(ref);
    SpinUpSettings settings;
    HruList* refList = nullptr;
    HruGridState refGrids;
    // Without a decomposition the reference classifies every cell, as one
    // instance does.
    createHydrologicResponseUnits(ref.mo, settings, refList, refGrids, ref.configGridCount);

    std::vector<int> ownerPerRow(nrows);
    // Top rows go to the highest instance. Six rows on three instances give the owners 2, 2, 1, 1,
    // 0, 0.
    for (int r = 0; r < nrows; ++r) ownerPerRow[r] = size - 1 - (r * size) / nrows;
    const OwnerGrid owners = ownersByRow(ownerPerRow, ncols, [&](int r, int c) { return zone[r - 1][c - 1] != -9999; });
    Instance inst(&diag);
    buildRegionsFixture(inst.mo, owners);
    inst.mo.geometry.cellsize = 100;
    setUp(inst);
    HruList* list = nullptr;
    HruGridState grids;
    createHydrologicResponseUnits(inst.mo, settings, list, grids, inst.configGridCount);
    EXPECT_EQ(settings.repeatCnt, 2);

    // Has to stop the test on a mismatch, because the loops below index both lists with the same
    // n. Units start at index 1.
    ASSERT_EQ(list->size(), refList->size());
    for (std::size_t n = 1; n < list->size(); ++n) {
        const HydrologicResponseUnit& u = *(*list)[n];
        const HydrologicResponseUnit& v = *(*refList)[n];
        EXPECT_EQ(u.number, v.number);
        EXPECT_EQ(u.key, v.key) << n;
        EXPECT_EQ(u.masterRow, v.masterRow) << n;
        EXPECT_EQ(u.masterColumn, v.masterColumn) << n;
        // Checked against the owner grid and not the reference, which knows a single instance
        // only.
        EXPECT_EQ(u.masterInstance, owners[u.masterRow - 1][u.masterColumn - 1]) << n;
    }
    // Each unit's cells in the reference, to see which span instances.
    std::vector<bool> spans(list->size(), false);
    for (int r = 1; r <= nrows; ++r)
        for (int k = ranges[r].first; k <= ranges[r].last; ++k) {
            const double number = refGrids.units[r][k];
            // One cell owned by another instance than the master's is enough to make the unit
            // span. Numbers below 1 mark cells without a unit and must not be used as an index.
            if (number >= 1.0 && (*list)[static_cast<int>(number)]->masterInstance != owners[r - 1][k - 1])
                spans[static_cast<int>(number)] = true;
        }
    for (std::size_t n = 1; n < list->size(); ++n)
        EXPECT_EQ((*list)[n]->spansInstances, spans[n] && size > 1) << n;
    for (int r = inst.mo.geometry.rowFrom; r <= inst.mo.geometry.rowTo; ++r)
        for (int k = 1; k <= ncols; ++k) {
            if (inst.mo.mpiRegions[r][k] != rank || dem[r - 1][k - 1] == -9999) continue;
            EXPECT_EQ(grids.units[r][k], refGrids.units[r][k]) << r << "," << k;
            EXPECT_EQ(grids.masters[r][k], refGrids.masters[r][k]) << r << "," << k;
        }

    // A grid holding row * 100 + column at the instance's masters and 0
    // elsewhere: after the copy every own cell of a unit whose master lies on
    // another instance holds the master's number; the others keep theirs.
    double** value = inst.mo.allocMatrix(inst.mo.geometry.rowFrom, inst.mo.geometry.rowTo, 1, ncols, nrows);
    double*** stack = inst.mo.alloc3DMatrix(inst.mo.geometry.rowFrom, inst.mo.geometry.rowTo, 1, ncols, 2, nrows);
    for (int r = inst.mo.geometry.rowFrom; r <= inst.mo.geometry.rowTo; ++r)
        for (int k = 1; k <= ncols; ++k) {
            // Only the instance owning a master cell fills it, so a correct number elsewhere can
            // only have come through the copy. Row 4, column 7 holds 407, and its stack levels
            // hold 407, 407.25 and 407.5.
            const bool master = inst.mo.mpiRegions[r][k] == rank && grids.masters[r][k] >= 1.0;
            value[r][k] = master ? r * 100 + k : 0.0;
            for (int l = 0; l <= 2; ++l) stack[r][k][l] = master ? r * 100 + k + l * 0.25 : 0.0;
        }
    // Levels 1 to 2 of the stack are named for the copy; level 0 is left out on purpose so the
    // checks can see that it stays untouched.
    copyFromDistantMasters(inst.mo, *list, grids.units, grids.masters, {value}, {{stack, 1, 2}});
    for (int r = inst.mo.geometry.rowFrom; r <= inst.mo.geometry.rowTo; ++r)
        for (int k = 1; k <= ncols; ++k) {
            if (inst.mo.mpiRegions[r][k] != rank || dem[r - 1][k - 1] == -9999) continue;
            const HydrologicResponseUnit& u = *(*list)[static_cast<int>(grids.units[r][k])];
            const bool distant = u.masterInstance != rank;
            const double expected = u.masterRow * 100 + u.masterColumn;
            // Three cases: a cell with a distant master takes that master's number, a master cell
            // keeps its own, and another cell of a local unit stays 0.
            EXPECT_EQ(value[r][k], distant || grids.masters[r][k] >= 1.0 ? expected : 0.0) << r << "," << k;
            EXPECT_EQ(stack[r][k][0], distant ? 0.0 : grids.masters[r][k] >= 1.0 ? expected : 0.0);
            // Level 2 was filled with 2 * 0.25 on top of the number, hence the 0.5.
            EXPECT_EQ(stack[r][k][2], distant || grids.masters[r][k] >= 1.0 ? expected + 0.5 : 0.0);
            EXPECT_EQ(takesFromDistantMaster(inst.mo, *list, grids.units, grids.masters, r, k), distant);
        }
    inst.mo.freeMatrix(value, inst.mo.geometry.rowFrom, inst.mo.geometry.rowTo, 1, ncols, nrows);
    inst.mo.free3DMatrix(stack, inst.mo.geometry.rowFrom, inst.mo.geometry.rowTo);
    releaseHydrologicResponseUnits(list);
    releaseHydrologicResponseUnits(refList);
    inst.release();
    releaseRegionsFixture(inst.mo);
    // The ranges live in the local vector, so the model object must let go of them before it is
    // released.
    ref.mo.columnRanges = nullptr;
    ref.release();
    inst.mo.releaseAll();
    ref.mo.releaseAll();
}

}  // namespace
