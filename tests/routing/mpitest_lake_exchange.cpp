// A lake of eight cells of 10 m (two at 100 m, six at 100.5 m, all topped
// at 101 m) that straddles the strips of the instances: its cells are
// counted per instance, its ponding goes from instance 0 to the owners and
// back, rain that the owners put on their cells reaches the lake's balance
// on instance 0, and every instance ends with the ponding of the level
// worked out by hand: the same on 1, 2 and 3 instances.
#include <gtest/gtest.h>
#include <mpi.h>

#include <vector>

#include "base/DiagStream.h"
#include "base/MPIDistribution.h"
#include "base/modelobject.h"
#include "routing/LakeCoupling.h"
#include "routing/SP_class.h"
#include "support/mpi_watchdog.h"
#include "support/regions_fixture.h"

namespace {

constexpr int NROWS = 6;
constexpr int NCOLS = 4;

bool isLakeCell(int r, int c) { return r >= 2 && r <= 5 && (c == 2 || c == 3); }
bool isDeep(int r, int c) { return (r == 3 && c == 2) || (r == 4 && c == 3); }
int ownerOfRow(int r, int size) { return (r - 1) * size / NROWS; }

class LakeExchange : public ::testing::Test {
protected:
    void SetUp() override {
        MPI_Comm_size(MPI_COMM_WORLD, &size);
        std::vector<int> perRow(NROWS);
        for (int r = 1; r <= NROWS; r++) perRow[r - 1] = ownerOfRow(r, size);
        owners = ownersByRow(perRow, NCOLS, [](int, int) { return true; });
        mo.diag = &diag;
        mo.gridTable = table.data();
        buildRegionsFixture(mo, owners);
        rank = mo.rank;
        for (double**& g : grids) g = allocOwnGrid(mo);
        forHeldCells([&](int r, int c) {
            grids[Codes][r][c] = isLakeCell(r, c) ? 1 : NODATA;
            grids[Zones][r][c] = 7;
            grids[Dem][r][c] = isDeep(r, c) ? 100 : 100.5;
            grids[MaxPond][r][c] = isLakeCell(r, c) ? (isDeep(r, c) ? 1000 : 500) : 0;
        });
        table[10].data = grids[Ponding];
        table[11].data = grids[Codes];
        table[12].data = grids[Prec];
    }
    void TearDown() override {
        for (double** g : grids) freeOwnGrid(mo, g);
        table[10] = table[11] = table[12] = GridTableEntry();
        releaseRegionsFixture(mo);
    }
    template <typename F>
    void forHeldCells(F f) const {
        int from, to;
        heldRows(mo, false, from, to);
        for (int r = from; r <= to; r++)
            for (int c = 1; c <= NCOLS; c++) f(r, c);
    }
    bool mine(int r, int c) const { return owners[r - 1][c - 1] == rank; }

    enum { Codes, Zones, Dem, MaxPond, Ponding, Prec, Tracer, GridCount };
    DiagStream diag{"lake_exchange.xml", 0};
    std::vector<GridTableEntry> table = std::vector<GridTableEntry>(20);
    modelobject mo;
    OwnerGrid owners;
    int rank = 0, size = 1;
    double** grids[GridCount] = {};
};

TEST_F(LakeExchange, StraddlingLakeEndsAlikeOnEveryInstanceCount) {
    MpiWatchdog guard("LakeExchange");
    const std::vector<int> counts = countLakeCellsPerInstance(mo, grids[Codes]);
    ASSERT_EQ(static_cast<int>(counts.size()), size);
    for (int p = 0; p < size; p++) {
        int expected = 0;
        for (int r = 1; r <= NROWS; r++)
            if (ownerOfRow(r, size) == p) expected += isLakeCell(r, 2) + isLakeCell(r, 3);
        EXPECT_EQ(counts[p], expected) << "instance " << p;
    }

    // Instance 0 sets the lake up with 300 m³: 800·L = 300 + 20000 + 60300,
    // L = 100.75 m.
    SP_class sp;
    if (rank == 0) {
        ReservoirSettings s;
        s.diag = &diag;
        s.tracerCount = 1;
        s.tracerNames.assign(2, "T");
        s.decay.assign(2, 0.0);
        s.subbasinCode = 7;
        s.subbasinPosition = 2;
        s.lake = true;
        sp.setParameters(s);
        sp.code = 1;
        static std::vector<int> zoneIndex = {0, 0, 0, 0, 0, 0, 0, 2};
        LakeGrids g;
        g.lakeCodes = grids[Codes];
        g.zones = grids[Zones];
        g.dem = grids[Dem];
        g.maxPonding = grids[MaxPond];
        g.ponding = grids[Ponding];
        g.precOnLakes = grids[Prec];
        g.tracers = {nullptr, grids[Tracer]};
        g.columns = mo.columnRanges;
        g.zoneIndex = zoneIndex.data();
        g.maxZoneCode = 7;
        g.nrows = NROWS;
        g.ncols = NCOLS;
        g.cellsize = 10;
        g.nodata = NODATA;
        sp.bindLakeGrids(g);
        sp.writeLakeVolumeTable();
        sizeRuleTable(sp.rules, 2, 1);
        sp.rules.x = {0, 0, 1e9};
        computeRuleSlopes(sp.rules);
        sp.reservoirState = {300, 0};
        EXPECT_EQ(sp.setLakeLevel(300), 8);
    }
    MPIScatterCellValues(&mo, 10, 11, counts.data());

    // Each owner puts 10 mm of rain on its lake cells, as the soil model
    // does on the ponding, and the cells go to instance 0.
    forHeldCells([&](int r, int c) {
        if (!mine(r, c) || !isLakeCell(r, c)) return;
        EXPECT_NEAR(grids[Ponding][r][c], isDeep(r, c) ? 750 : 250, 1e-6) << r << "," << c;
        grids[Ponding][r][c] += 10;
        grids[Prec][r][c] = 10;
    });
    MPIGatherCellValues(&mo, 10, 11, counts.data());
    MPIGatherCellValues(&mo, 12, 11, counts.data());
    if (rank == 0) {
        double routedRow[3] = {0, 0, 0};
        double* routed[2] = {routedRow, routedRow};
        const double inflow[2] = {0, 0};
        sp.runStep(60, 0, 0, routed, inflow, 2000, 6, 1, 12, 0);
        EXPECT_NEAR(sp.balance[SP_class::PREC][0], 8, 1e-9);
        EXPECT_NEAR(sp.balance[SP_class::Err][0], 0, 1e-9);
        EXPECT_NEAR(sp.reservoirState[0], 308, 1e-9);
    }
    MPIScatterCellValues(&mo, 10, 11, counts.data());
    // 800·L = 308 + 80300: L = 100.76 m on every cell of the lake.
    forHeldCells([&](int r, int c) {
        if (!mine(r, c) || !isLakeCell(r, c)) return;
        EXPECT_NEAR(grids[Ponding][r][c], isDeep(r, c) ? 760 : 260, 1e-6) << r << "," << c;
    });
}

}  // namespace
