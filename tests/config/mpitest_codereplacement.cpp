// Codes replaced by table positions on instance 0 reach every instance's
// cells and halo; layer codes are the same everywhere afterwards.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "base/DiagStream.h"
#include "base/GridTable.h"
#include "base/modelobject.h"
#include "config/CodeReplacement.h"
#include "support/regions_fixture.h"

namespace {

constexpr double ND = NODATA;

// Zone data everywhere except column 8; soil codes 30 and 10 in table
// order 30, 10 (positions 1, 2).
double zoneAt(int, int c) { return c == 8 ? ND : 1; }
// Codes alternate like a chessboard: cell (1,1) has an even sum and holds 30, which becomes
// position 1, and cell (1,2) holds 10, which becomes position 2. Direct neighbours thus differ, so
// a value shifted by one row or column fails the comparison.
double codeAt(int r, int c) { return (r + c) % 2 == 0 ? 30 : 10; }

struct CodeReplacementMpi : ::testing::Test {
    std::ostringstream console;
    DiagStream diag{"diag.xml", 4, console};
    modelobject mo{&diag, "control.txt", 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
    double** zones = nullptr;
    double** codes = nullptr;

    void SetUp() override {
        std::strcpy(mo.moduleName, "defaults");
        mo.gridTable = newGridTable();
        int size = 1;
        MPI_Comm_size(MPI_COMM_WORLD, &size);
        const int nrows = 6, ncols = 8;
        // Rows are dealt out in blocks with instance 0 on top: for 3 instances r * size / nrows
        // gives 0, 0, 1, 1, 2, 2.
        std::vector<int> ownerPerRow;
        for (int r = 0; r < nrows; ++r) ownerPerRow.push_back(r * size / nrows);
        buildRegionsFixture(mo, ownersByRow(ownerPerRow, ncols, [](int, int c) { return c != 8; }));
        int from = 0, to = 0;
        heldRows(mo, true, from, to);
        zones = allocOwnGrid(mo, true);
        codes = allocOwnGrid(mo, true);
        for (int i = from; i <= to; ++i)
            for (int j = 1; j <= ncols; ++j) {
                // The other instances start with NODATA, so a position found there later cannot be
                // left over from their own setup.
                zones[i][j] = mo.rank == 0 ? zoneAt(i, j) : ND;
                codes[i][j] = mo.rank == 0 ? codeAt(i, j) : ND;
            }
        mo.registerGrid(1, "zones.asc", zones, nullptr, 0, "[zone_grid]", 0, from, to);
        mo.registerGrid(3, "soil.asc", codes, nullptr, 0, "soil_types", 0, from, to);
    }
    void TearDown() override {
        freeOwnGrid(mo, zones, true);
        freeOwnGrid(mo, codes, true);
        for (int i = 0; i < GRID_TABLE_SIZE; ++i) mo.releaseGrid(i);
        deleteGridTable(mo.gridTable);
        releaseRegionsFixture(mo);
        mo.releaseAll();
    }
};

TEST_F(CodeReplacementMpi, OwnCellsAndHaloHoldPositions) {
    int thrown = 0;
    try {
        checkSoilCodes(mo, 3, TableCodes{2, 30, 10});
    } catch (int code) {
        thrown = code;
    }
    ASSERT_EQ(thrown, 0) << console.str();
    for (int i = mo.geometry.rowFrom; i <= mo.geometry.rowTo; ++i) {
        for (int j = 1; j <= 7; ++j) {
            if (mo.mpiRegions[i][j] != mo.rank) continue;
            SCOPED_TRACE(testing::Message() << "row " << i << " column " << j);
            EXPECT_EQ(codes[i][j], codeAt(i, j) == 30 ? 1 : 2);
            // The neighbouring rows of other instances arrive with the halo.
            for (int n : {i - 1, i + 1}) {
                // Rows beyond the grid have no owner, and a neighbouring row of this instance is
                // checked when the loop over i reaches it.
                if (n < 1 || n > mo.geometry.nrows || mo.mpiRegions[n][j] == mo.rank) continue;
                EXPECT_EQ(codes[n][j], codeAt(n, j) == 30 ? 1 : 2) << "halo row " << n;
            }
        }
    }
}

TEST_F(CodeReplacementMpi, LayerCodesAndFailuresAreShared) {
    // asRead is a separate copy of the codes before replacement, while both entries below point to
    // the same two vectors. The list can therefore be reached twice but must be translated once:
    // 10 becomes 2, 30 becomes 1 and the leading 2 stays.
    std::vector<int> layers{2, 10, 30}, asRead = layers;
    std::vector<MultilayerLayerCodes> multilayer{{30, 2, &layers, &asRead}, {10, 2, &layers, &asRead}};
    // Land-use codes 30, 10 at positions 1, 2 (both grids hold codes 30 and 10).
    ASSERT_EQ(checkLanduseCodes(mo, 3, TableCodes{2, 30, 10}, &multilayer), codes);
    EXPECT_EQ(layers, (std::vector<int>{2, 2, 1}));

    // An unknown code on instance 0 stops every instance with the same code.
    int thrown = 0;
    try {
        // The table has the single code 1, which does not cover the codes on the grid. Since
        // thrown starts at 0, an instance that returned normally fails the comparison with 31.
        checkIrrigationCodes(mo, 3, TableCodes{1, 1});
    } catch (int code) {
        thrown = code;
    }
    EXPECT_EQ(thrown, 31);
}

}  // namespace
