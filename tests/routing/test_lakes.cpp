// Lakes: the level/volume table of a stepped bathymetry against volumes
// worked out by hand (3 × 3 cells of 10 m, the centre 0.5 m deeper), both
// conversions with extrapolation at both ends and the round trip; the
// set-up checks of a lake's cells; the volume spread over and gathered
// from the cells; a lake's balance closing over a routing step; its exchange
// with the ground taken from the soil flux alone; and the
// level above which a lake passes its inflow on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "routing/LakeKernels.h"
#include "routing/SP_class.h"

namespace {

// V(L) of the bathymetry by hand: the centre at 100 m, eight cells at
// 100.5 m, 100 m² each.
double handVolume(double L) {
    double v = L > 100 ? 100 * (L - 100) : 0;
    if (L > 100.5) v += 800 * (L - 100.5);
    return v;
}

TEST(LakeTable, SteppedBathymetry) {
    std::vector<double> z(9, 100.5);
    z[4] = 100;
    const LakeVolumeTable t = buildLakeVolumeTable(z, 101, 100, 100);
    ASSERT_EQ(t.level.size(), 101u);
    EXPECT_TRUE(isUsableLakeTable(t));
    struct Case {
        double level, volume;
    } cases[] = {{101, 500}, {100.99, 491}, {100.75, 275}, {100.5, 50}, {100.01, 1}, {100, 0}};
    for (const Case& c : cases) {
        EXPECT_NEAR(lakeLevelToVolume(t, c.level), c.volume, 1e-9) << c.level;
        EXPECT_NEAR(lakeVolumeToLevel(t, c.volume), c.level, 1e-9) << c.volume;
    }
    // Every entry is the hand volume of its level.
    for (std::size_t e = 0; e < t.level.size(); e++)
        EXPECT_NEAR(t.volume[e], handVolume(t.level[e]), 1e-8) << t.level[e];
    // Between entries, and beyond both ends along the end segments.
    EXPECT_NEAR(lakeVolumeToLevel(t, 300.2), 90700.2 / 900, 1e-9);
    EXPECT_NEAR(lakeVolumeToLevel(t, 600), 101 + 100 * 0.01 / 9, 1e-9);
    EXPECT_NEAR(lakeLevelToVolume(t, 101.5), 950, 1e-8);
    EXPECT_NEAR(lakeVolumeToLevel(t, -10), 99.9, 1e-9);
    EXPECT_NEAR(lakeLevelToVolume(t, 99.9), -10, 1e-9);
    for (double V : {0.5, 37.0, 123.4, 499.0, 800.0})
        EXPECT_NEAR(lakeLevelToVolume(t, lakeVolumeToLevel(t, V)), V, 1e-9) << V;
}

TEST(LakeTable, EntriesByDepthAndFlatLakes) {
    struct Case {
        double depth;
        std::size_t entries;
    } cases[] = {{2.5, 251}, {20, 1021}, {4, 401}, {9, 651}};
    for (const Case& c : cases) {
        const LakeVolumeTable t = buildLakeVolumeTable({100.0}, 100 + c.depth, 100, 100);
        EXPECT_EQ(t.level.size(), c.entries) << c.depth;
        EXPECT_TRUE(isUsableLakeTable(t)) << c.depth;
    }
    // No depth: two entries of equal volume, no segment to interpolate on.
    EXPECT_FALSE(isUsableLakeTable(buildLakeVolumeTable({100.0, 100.0}, 100, 100, 100)));
}

// A 5 × 5 grid of 10 m cells with lake 1 on the centre 3 × 3 cells, all in
// subbasin 7 (position 2); the lake's centre lies 0.5 m deeper.
struct LakeGrid {
    static constexpr int N = 5;
    static constexpr int Grids = 9;
    std::vector<std::vector<double>> store[Grids];
    std::vector<double*> rows[Grids];
    std::vector<ColumnRange> columns = std::vector<ColumnRange>(N + 1);
    std::vector<int> zoneIndex = std::vector<int>(9, 1);
    enum { Codes, Ponding, MaxPond, Zones, Dem, Prec, Transp, Tracer, Downflow };

    LakeGrid() {
        for (int g = 0; g < Grids; g++) {
            store[g].assign(N + 1, std::vector<double>(N + 1, 0.0));
            for (auto& r : store[g]) rows[g].push_back(r.data());
        }
        zoneIndex[7] = 2;
        for (int r = 1; r <= N; r++) {
            columns[r] = ColumnRange{1, N};
            for (int c = 1; c <= N; c++) {
                const bool in = r >= 2 && r <= 4 && c >= 2 && c <= 4;
                const bool centre = r == 3 && c == 3;
                at(Codes, r, c) = in ? 1 : -9999;
                at(Zones, r, c) = 7;
                at(Dem, r, c) = centre ? 100 : 100.5;
                at(MaxPond, r, c) = in ? (centre ? 1000 : 500) : 0;
            }
        }
    }
    double& at(int g, int r, int c) { return store[g][r][c]; }
    LakeGrids grids() {
        LakeGrids l;
        l.lakeCodes = rows[Codes].data();
        l.ponding = rows[Ponding].data();
        l.maxPonding = rows[MaxPond].data();
        l.zones = rows[Zones].data();
        l.dem = rows[Dem].data();
        l.precOnLakes = rows[Prec].data();
        l.transpiration = rows[Transp].data();
        l.downflow = rows[Downflow].data();
        l.tracers = {nullptr, rows[Tracer].data()};
        l.columns = columns.data();
        l.zoneIndex = zoneIndex.data();
        l.maxZoneCode = 8;
        l.nrows = l.ncols = N;
        l.cellsize = 10;
        return l;
    }
};

SP_class lakeOf(LakeGrid& g, DiagStream* diag, bool isLake = true) {
    SP_class sp;
    ReservoirSettings s;
    s.diag = diag;
    s.tracerCount = 1;
    s.tracerNames.assign(2, "T");
    s.decay.assign(2, 0.0);
    s.subbasinCode = 7;
    s.subbasinPosition = 2;
    s.lake = isLake;
    sp.setParameters(s);
    sp.code = 1;
    sp.bindLakeGrids(g.grids());
    return sp;
}

int setUpCode(LakeGrid& g, DiagStream* diag) {
    SP_class sp = lakeOf(g, diag);
    try {
        sp.writeLakeVolumeTable();
    } catch (int code) {
        return code;
    }
    return 0;
}

TEST(LakeCells, SetUpChecksAndTheTableFile) {
    DiagStream diag("lakes.xml", 0);
    {
        LakeGrid g;
        SP_class sp = lakeOf(g, &diag);
        sp.writeLakeVolumeTable();
        std::ifstream in("W_V_Table_01.dat");
        std::string line;
        std::vector<std::string> lines;
        while (std::getline(in, line)) lines.push_back(line);
        ASSERT_EQ(lines.size(), 103u);
        EXPECT_EQ(lines[0], "waterlevel-volume-table lake 1");
        EXPECT_EQ(lines[1], "Level[m a.s.l.]\tVolume[m^3]");
        EXPECT_EQ(lines[2], "101\t500");
        EXPECT_EQ(lines[3], "100.99\t491");
        EXPECT_EQ(lines[102], "100\t0");
    }
    struct Case {
        const char* what;
        int row, col, grid;
        double value;
        int expected;
    } cases[] = {
        {"5 mm off the common height", 2, 2, LakeGrid::MaxPond, 505, 0},
        {"20 mm off the common height", 2, 2, LakeGrid::MaxPond, 520, 213},
        {"a cell in another subbasin", 4, 4, LakeGrid::Zones, 3, 224},
        {"a cell without zone value", 4, 4, LakeGrid::Zones, -9999, 213},
        {"no cell carries the code", 0, 0, LakeGrid::Codes, 0, 213},
        {"a flat lake", 0, 0, LakeGrid::MaxPond, 0, 213},
    };
    for (const Case& c : cases) {
        LakeGrid g;
        if (c.row > 0) {
            g.at(c.grid, c.row, c.col) = c.value;
        } else {
            for (int r = 2; r <= 4; r++)
                for (int k = 2; k <= 4; k++) {
                    if (c.grid == LakeGrid::Codes) g.at(c.grid, r, k) = 2;
                    if (c.grid == LakeGrid::MaxPond) g.at(LakeGrid::Dem, r, k) = 100.5, g.at(c.grid, r, k) = 0;
                }
        }
        EXPECT_EQ(setUpCode(g, &diag), c.expected) << c.what;
    }
    // A link planted under the table's name is not followed.
    std::remove("W_V_Table_01.dat");
    std::remove("planted.txt");
    ASSERT_EQ(symlink("planted.txt", "W_V_Table_01.dat"), 0);
    LakeGrid g;
    EXPECT_EQ(setUpCode(g, &diag), 225);
    EXPECT_FALSE(std::ifstream("planted.txt").good());
    std::remove("W_V_Table_01.dat");
}

TEST(LakeCells, SpreadAndGatherTheVolume) {
    DiagStream diag("lakes.xml", 0);
    LakeGrid g;
    SP_class sp = lakeOf(g, &diag);
    sp.writeLakeVolumeTable();
    sp.reservoirState = {275, 0.4};
    EXPECT_EQ(sp.setLakeLevel(275), 9);
    EXPECT_NEAR(sp.waterLevel, 100.75, 1e-9);
    EXPECT_NEAR(g.at(LakeGrid::Ponding, 3, 3), 750, 1e-6);
    EXPECT_NEAR(g.at(LakeGrid::Ponding, 2, 4), 250, 1e-6);
    EXPECT_EQ(g.at(LakeGrid::Ponding, 1, 1), 0);
    EXPECT_EQ(g.at(LakeGrid::Tracer, 2, 4), 0.4);
    std::vector<double> v;
    EXPECT_EQ(sp.meanOverLakeCells(v), 9);
    EXPECT_NEAR(v[0], 275, 1e-9);
    EXPECT_NEAR(v[1], 0.4, 1e-12);
    // 40 m³ wet only the centre: 0.4 m deep; the rest dries with its tracer.
    EXPECT_EQ(sp.setLakeLevel(40), 1);
    EXPECT_NEAR(g.at(LakeGrid::Ponding, 3, 3), 400, 1e-6);
    EXPECT_EQ(g.at(LakeGrid::Ponding, 2, 2), 0);
    EXPECT_EQ(g.at(LakeGrid::Tracer, 2, 2), 0);
    // A level below every cell dries the lake.
    EXPECT_EQ(sp.setLakeLevel(-5), 0);
    EXPECT_EQ(g.at(LakeGrid::Ponding, 3, 3), 0);
    // Tracer-weighted gathering: the centre at 0.8, the ring at 0.2.
    for (int r = 2; r <= 4; r++)
        for (int c = 2; c <= 4; c++) {
            g.at(LakeGrid::Ponding, r, c) = r == 3 && c == 3 ? 600 : 100;
            g.at(LakeGrid::Tracer, r, c) = r == 3 && c == 3 ? 0.8 : 0.2;
        }
    sp.sumLakeStorage();
    EXPECT_NEAR(sp.reservoirState[0], 60 + 80, 1e-9);
    EXPECT_NEAR(sp.reservoirState[1], (60 * 0.8 + 80 * 0.2) / 140, 1e-12);
    // A plain reservoir has no cells: every operation gives 0.
    LakeGrid other;
    SP_class plain = lakeOf(other, &diag, false);
    EXPECT_EQ(plain.writeLakeVolumeTable(), 0);
    EXPECT_EQ(plain.volumeToLevel(275), 0);
    EXPECT_EQ(plain.levelToVolume(100.5), 0);
    EXPECT_EQ(plain.setLakeLevel(275), 0);
    EXPECT_EQ(other.at(LakeGrid::Ponding, 3, 3), 0);
    EXPECT_EQ(plain.meanOverLakeCells(v), 0);
}

TEST(LakeCells, BalanceOfARoutingStepCloses) {
    // 275 m³ (level 100.75); over the step the soil model puts 10 mm of
    // rain on the lake and takes 2 mm of evapotranspiration; 0.01 m³/s
    // flow in and the rule lets 0.005 m³/s out for an hour:
    // 275 + 9 − 1.8 + 36 − 18 = 300.2 m³.
    DiagStream diag("lakes.xml", 0);
    LakeGrid g;
    SP_class sp = lakeOf(g, &diag);
    sp.writeLakeVolumeTable();
    sizeRuleTable(sp.rules, 2, 1);
    sp.rules.x = {0, 0, 1e9};
    sp.rules.y[1] = {0, 0.005, 0.005};
    computeRuleSlopes(sp.rules);
    sp.reservoirState = {275, 0};
    sp.setLakeLevel(275);
    for (int r = 2; r <= 4; r++)
        for (int c = 2; c <= 4; c++) {
            g.at(LakeGrid::Prec, r, c) = 10;
            g.at(LakeGrid::Transp, r, c) = 2;
            g.at(LakeGrid::Ponding, r, c) += 10 - 2;
        }
    double routedRow[3] = {0, 0, 0};
    double* routed[2] = {routedRow, routedRow};
    const double inflow[2] = {0.01, 0};
    sp.runStep(60, 0, 0, routed, inflow, 2000, 6, 1, 12, 0);
    EXPECT_NEAR(sp.balance[SP_class::PREC][0], 9, 1e-9);
    EXPECT_NEAR(sp.balance[SP_class::ETR][0], 1.8, 1e-9);
    EXPECT_NEAR(sp.balance[SP_class::Qout][0], 18, 1e-9);
    EXPECT_NEAR(sp.balance[SP_class::dV][0], 9 - 1.8 + 36 - 18, 1e-9);
    EXPECT_NEAR(sp.balance[SP_class::Err][0], 0, 1e-9);
    EXPECT_NEAR(sp.reservoirState[0], 300.2, 1e-9);
    EXPECT_NEAR(sp.waterLevel, 90700.2 / 900, 1e-9);
    EXPECT_NEAR(sp.surfaceArea, 900, 1e-9);
    EXPECT_NEAR(g.at(LakeGrid::Ponding, 3, 3), (90700.2 / 900 - 100) * 1000, 1e-6);
}

TEST(LakeCells, TheGroundExchangeIsTheSoilFluxAlone) {
    // 275 m³ (level 100.75), no flow in or out for an hour. The soil model
    // took (negative flux, m/s) or gave water through the lake's bottom
    // and changed the ponding by it. A flux that all but vanishes (a
    // frozen surface) is no exchange: nothing in its place is booked.
    struct Case {
        const char* what;
        double flux;  // m/s
    } cases[] = {{"infiltration of 0.1 mm/h", -0.1e-3 / 3600},
                 {"exfiltration of 0.5 mm/h", 0.5e-3 / 3600},
                 {"frozen surface", -2.9e-21},
                 {"none", 0.0}};
    DiagStream diag("lakes.xml", 0);
    for (const Case& k : cases) {
        LakeGrid g;
        SP_class sp = lakeOf(g, &diag);
        sp.writeLakeVolumeTable();
        sizeRuleTable(sp.rules, 2, 1);
        sp.rules.x = {0, 0, 1e9};
        sp.rules.y[1] = {0, 0, 0};
        computeRuleSlopes(sp.rules);
        sp.reservoirState = {275, 0};
        sp.setLakeLevel(275);
        for (int r = 2; r <= 4; r++)
            for (int c = 2; c <= 4; c++) {
                g.at(LakeGrid::Downflow, r, c) = k.flux;
                g.at(LakeGrid::Ponding, r, c) += k.flux * 3600 * 1000;
            }
        double routedRow[3] = {0, 0, 0};
        double* routed[2] = {routedRow, routedRow};
        const double inflow[2] = {0, 0};
        sp.runStep(60, 0, 0, routed, inflow, 2000, 6, 1, 12, 0);
        const double exchanged = 900 * k.flux * 3600;  // m³ over the lake's 9 cells of 100 m²
        EXPECT_NEAR(sp.balance[SP_class::QGW][0], exchanged, 1e-12) << k.what;
        EXPECT_NEAR(sp.balance[SP_class::dV][0], exchanged, 1e-12) << k.what;
        EXPECT_NEAR(sp.balance[SP_class::Err][0], 0, 1e-9) << k.what;
        EXPECT_NEAR(sp.reservoirState[0], 275 + exchanged, 1e-9) << k.what;
    }
}

TEST(LakeCells, PassesItsInflowAboveTheThreshold) {
    // Rule up to 100 m³ (level 100.5556); above the top volume a lake
    // extends the last segment until its level passes 101.0556 m, then
    // lets at least its inflow of 1 m³/s go; a plain reservoir passes
    // its inflow at once. The start-up keeps the volume fixed.
    DiagStream diag("lakes.xml", 0);
    LakeGrid g;
    for (bool isLake : {true, false}) {
        SP_class sp = lakeOf(g, &diag, isLake);
        sp.writeLakeVolumeTable();
        sizeRuleTable(sp.rules, 2, 1);
        sp.rules.x = {0, 0, 100};
        sp.rules.y[1] = {0, 0, 0.001};
        computeRuleSlopes(sp.rules);
        struct Case {
            double V, lake;
        } cases[] = {{275, (275 - 100) * 1e-5 + 0.001}, {600, 1}};
        for (const Case& c : cases) {
            sp.reservoirState[0] = c.V;
            EXPECT_NEAR(sp.computeOutflow(1, 60, 0, 0, 6, 1, 12, 0), isLake ? c.lake : 1, 1e-12)
                << c.V << (isLake ? " lake" : " reservoir");
        }
    }
}

}  // namespace
