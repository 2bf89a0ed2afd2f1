// Domain decomposition on one instance: speed weights, quotas and link
// owners, the river-link order, the run lists with their row capacity, the
// halo receive runs, the soil-model section and the grid-table entries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mpiregions_fixture.h"

namespace {

// Checks the steps that divide a grid among instances on small hand-written maps and finally runs
// them together through DecompositionFixture for one instance. Times become weights, weights
// become cell quotas and link owners, quotas become strips of rows, and the strips are then
// written as run lists and halo runs. MapGrids turns text into grids: '.' is nodata, 'x' or '0' a
// regular cell, another digit a cell of that river link. Rows and columns count from 1. Some tests
// write control.txt or MpiSpeedFactor.dat into the working directory and remove old ones first, so
// they must not run there side by side.
const double N = NODATA;

// ------------------------------------------------------------ speed weights

TEST(SpeedWeights, FromInstanceTimes) {
    // A weight is the inverse of the time divided by the sum of all inverses. For times 1 and 3
    // the inverses are 1 and 1/3 with sum 4/3, which gives 0.75 and 0.25. The weights of a case
    // add up to 1.
    struct Case {
        std::vector<double> times;
        std::vector<double> weights;
    };
    const Case cases[] = {
        {{2.0}, {1.0}},
        {{1.0, 1.0}, {0.5, 0.5}},
        {{1.0, 3.0}, {0.75, 0.25}},               // a slower instance gets fewer cells
        {{0.0, -2.0}, {0.5, 0.5}},                // no usable time counts as raw weight 1
        {{1.0, 2.0, 4.0}, {4 / 7.0, 2 / 7.0, 1 / 7.0}},
    };
    for (const Case& c : cases) {
        const std::vector<double> w = speedWeights(c.times);
        ASSERT_EQ(w.size(), c.weights.size());
        for (size_t i = 0; i < w.size(); ++i) EXPECT_NEAR(w[i], c.weights[i], 1e-12) << c.times.size() << " " << i;
    }
}

// Each measured time is divided by the fastest measured one, and the ratio is rounded to the
// nearest half. With 0.018 as the fastest, 0.022 has the ratio 1.22 and becomes 0.018 again; with
// 0.01, a time of 0.031 has 3.1 and becomes 0.03. A time of 0 stays 0 and does not serve as the
// fastest.
TEST(SpeedWeights, MeasuredTimesRoundedToHalvesOfTheFastest) {
    struct Case {
        std::vector<double> times;
        std::vector<bool> measured;
        std::vector<double> rounded;
    };
    const Case cases[] = {
        // Noise of a loaded machine: equal shares.
        {{0.020, 0.022, 0.018}, {true, true, true}, {0.018, 0.018, 0.018}},
        // Twice and three times as slow stay so; 1.3 x rounds to 1.5 x.
        {{0.01, 0.02, 0.031, 0.013}, {true, true, true, true}, {0.01, 0.02, 0.03, 0.015}},
        // Times from a speed file are taken as written and set no scale.
        {{2.5, 0.02, 0.023}, {false, true, true}, {2.5, 0.02, 0.02}},
        {{0.0, 0.02}, {true, true}, {0.0, 0.02}},
        {{1.0, 2.0}, {false, false}, {1.0, 2.0}},
    };
    for (const Case& c : cases) {
        const std::vector<double> r = roundMeasuredTimes(c.times, c.measured);
        ASSERT_EQ(r.size(), c.rounded.size());
        for (size_t i = 0; i < r.size(); ++i) EXPECT_NEAR(r[i], c.rounded[i], 1e-12) << c.times[0] << " " << i;
    }
}

// ------------------------------------------------------------ quotas

RiverLinkList linksOfSizes(const std::vector<int>& sizes) {
    // Link ids count from 1 in list order, and each link lies in a column of its own, so no two
    // cells share a place. The owners are left for assignQuotas to set.
    RiverLinkList links;
    for (size_t l = 0; l < sizes.size(); ++l) {
        links.push_back(std::make_unique<RiverLink>(static_cast<int>(l) + 1, 0, 0, nullptr));
        for (int i = 0; i < sizes[l]; ++i) {
            RiverCell cell;
            cell.row = i + 1;
            cell.column = static_cast<int>(l) + 1;
            cell.linkId = static_cast<int>(l) + 1;
            links.back()->addCell(cell);
        }
    }
    return links;
}

TEST(AssignQuotas, QuotasAndLinkOwners) {
    // The quota counts regular cells only: of 30 cells, 8 belong to links, so one instance gets
    // 22. An instance's target is its weighted share rounded with 0.4999, and the last instance
    // takes what is left, hence 500 and 501 for 1001 cells.
    struct Case {
        const char* what;
        int total;
        std::vector<double> weights;
        std::vector<int> linkSizes;  // in list order
        std::vector<int> quotas;
        std::vector<int> owners;
    };
    // With 21 cells the first target is 10, which the link of 10 uses up; the quota is raised to
    // 1, so instance 0 holds 11 cells and instance 1 the other 10, made of 9 link cells and 1
    // regular one. With 40 cells instance 0 takes 8 + 6 + 4 = 18 of its 20, and the link of 2 goes
    // on to instance 1 because it would leave no regular cell.
    const Case cases[] = {
        {"one instance takes everything", 30, {1.0}, {5, 3}, {22}, {0, 0}},
        {"0.4999 rounds 500.5 down", 1001, {0.5, 0.5}, {}, {500, 501}, {}},
        {"unequal weights", 100, {0.75, 0.25}, {}, {75, 25}, {}},
        {"quota below 1 raised, next link refused", 21, {0.5, 0.5}, {10, 9}, {1, 1}, {0, 1}},
        {"a link too many for every quota keeps owner 0", 10, {0.5, 0.5}, {3, 3, 3}, {2, 2}, {0, 1, 0}},
        {"an instance takes links while one cell stays", 40, {0.5, 0.5}, {8, 6, 4, 2}, {2, 18}, {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        RiverLinkList links = linksOfSizes(c.linkSizes);
        EXPECT_EQ(assignQuotas(c.total, c.weights, links), c.quotas) << c.what;
        for (size_t l = 0; l < links.size(); ++l) {
            EXPECT_EQ(links[l]->owner, c.owners[l]) << c.what << " link " << l;
            // The owner is kept both on the link and on each of its cells, and the two must agree.
            for (const RiverCell& cell : *links[l]->getCells()) EXPECT_EQ(cell.owner, c.owners[l]) << c.what;
        }
    }
}

TEST(AssignQuotas, Messages) {
    std::ostringstream console;
    DiagStream diag("diag.xml", 4, console);
    RiverLinkList links = linksOfSizes({10, 9});
    assignQuotas(21, {0.5, 0.5}, links, &diag);
    const std::string text = console.str();
    const char* lines[] = {"MPI num cells: 1 for instance: 0\n", " + link cells: 10 for river link 1\n",
                           "        total: 11 for instance 0\n", "MPI num cells: 1 for instance: 1\n",
                           " + link cells: 9 for river link 2\n", "        total: 10 for instance 1\n"};
    // Each search starts at the previous match, so the lines must appear in this order, though
    // other text may stand between them.
    size_t at = 0;
    for (const char* line : lines) {
        at = text.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << " in\n" << text;
    }
}

// ------------------------------------------------------------ strips by work

struct StripCut {
    // Indexed by instance. The highest instance gets the top rows and instance 0 the bottom ones,
    // so firstRows falls as the instance number rises.
    std::vector<int32_t> firstRows, lastRows;
    std::vector<int> cells;  // per instance
    TestGrid regions;
};

// The cut of the map by work (rowWork given) or by cells.
StripCut cutMap(const std::vector<std::string>& map, const std::vector<int>& quotas,
                const std::vector<double>* rowWork, bool* byWork) {
    MapGrids g(map);
    GridGeometry geometry;
    geometry.nrows = g.zone.nrows;
    geometry.ncols = g.zone.ncols;
    geometry.nodata = NODATA;
    // The regions start as nodata everywhere, and the counts start at 0 for as many instances as
    // there are quotas.
    StripCut cut{{}, {}, std::vector<int>(quotas.size(), 0), TestGrid(g.zone.nrows, g.zone.ncols, NODATA)};
    if (rowWork) {
        const bool cutByWork = cutStripsByWork(geometry, g.zone.data(), g.river.data(), quotas, *rowWork,
                                               cut.regions.data(), cut.firstRows, cut.lastRows);
        // False means that the cut by work was given up and the regions hold the cut by cells.
        if (byWork) *byWork = cutByWork;
    } else {
        cutStrips(geometry, g.zone.data(), g.river.data(), quotas, cut.regions.data(), cut.firstRows, cut.lastRows);
    }
    // The cell value is used as an index, so nodata cells have to be skipped. River cells are
    // counted too, which is why a count can exceed the quota.
    for (double v : cut.regions.cells)
        if (v > NODATA) ++cut.cells[static_cast<size_t>(v)];
    return cut;
}

StripCut cutByWork(const std::vector<std::string>& map, const std::vector<int>& quotas,
                   const std::vector<double>& rowWork, bool* byWork = nullptr) {
    return cutMap(map, quotas, &rowWork, byWork);
}

StripCut cutByCells(const std::vector<std::string>& map, const std::vector<int>& quotas) {
    return cutMap(map, quotas, nullptr, nullptr);
}

TEST(StripsByWork, SharesOfWorkNotOfCells) {
    // Eight columns, so that a row's run list holds two borders.
    const std::vector<std::string> block(6, "xxxx....");
    // First case traced: the work is 200 + 24 x 3.33 = 280, so each share is 140. A heavy cell
    // costs 28.33, and five of them reach 141.7, which leaves 19 cells for instance 0.
    struct Case {
        const char* what;
        std::vector<std::string> map;
        std::vector<int> quotas;
        std::vector<double> rowWork;  // rows 0..nrows
        std::vector<int> cells;       // per instance, from instance 0
        std::vector<int32_t> firstRows, lastRows;
    };
    // In the second case a share is 93.3. The 16 light cells cost 53.3 and two heavy ones add
    // 56.7, so the top instance stops at 18 cells in row 5. In the river case the top instance has
    // 4 regular cells and the link cell, which makes 5.
    const Case cases[] = {
        // The top rows cost 25 per cell besides the 3.33 every cell costs:
        // the top instance stops after 5 of them, in row 2.
        {"heavy rows at the top", block, {12, 12}, {0, 100, 100, 0, 0, 0, 0}, {19, 5}, {2, 1}, {6, 2}},
        {"heavy rows at the bottom", block, {8, 8, 8}, {0, 0, 0, 0, 0, 100, 100}, {3, 3, 18}, {6, 5, 1}, {6, 6, 5}},
        // The speed weights stay: twice the quota, twice the work.
        {"nothing measured: cells, by the quotas", block, {8, 16}, {0, 0, 0, 0, 0, 0, 0}, {8, 16}, {5, 1}, {6, 4}},
        // One cell holds more than two shares: every instance still gets one.
        {"one cell above several shares", {"xx......", "xx......", "xx......"}, {2, 2, 2}, {0, 1e6, 0, 0}, {4, 1, 1}, {2, 1, 1},
         {3, 1, 1}},
        // Work gathered in the last cell would leave it all to the top
        // instance: the instances below keep one cell each.
        {"one cell at the bottom above several shares", {"xxxx....", "xxxx....", "x......."}, {3, 3, 3},
         {0, 0, 0, 1000}, {1, 1, 7}, {3, 2, 1}, {3, 2, 2}},
        // A river cell of a link goes where it lies and uses up no share.
        {"river cells do not count", {"x1xx....", "xxxx...."}, {3, 4}, {0, 0, 0}, {3, 5}, {2, 1}, {2, 2}},
    };
    for (const Case& c : cases) {
        bool byWork = false;
        const StripCut cut = cutByWork(c.map, c.quotas, c.rowWork, &byWork);
        // None of these maps may fall back to the cut by cells, or the figures below would test
        // the wrong function.
        EXPECT_TRUE(byWork) << c.what;
        EXPECT_EQ(cut.cells, c.cells) << c.what;
        EXPECT_EQ(cut.firstRows, c.firstRows) << c.what;
        EXPECT_EQ(cut.lastRows, c.lastRows) << c.what;
    }
}

TEST(StripsByWork, WithoutWorkTheSameCutAsByCells) {
    const std::vector<std::string> map = {"..xxx.", ".xxxxx", "xx1xx.", "..x2xx", "...xx."};
    // The quotas must add up to the regular cells of the map; the two river cells are left out of
    // the sum.
    const std::vector<int> quotas = {6, 5, 6};  // the 17 regular cells
    const StripCut byCells = cutByCells(map, quotas);
    // The work is indexed by row number from 1, so five rows need six entries.
    const StripCut byWork = cutByWork(map, quotas, std::vector<double>(6, 0.0));
    EXPECT_EQ(byWork.regions.cells, byCells.regions.cells);
    EXPECT_EQ(byWork.firstRows, byCells.firstRows);
    EXPECT_EQ(byWork.lastRows, byCells.lastRows);
}

// A row's run list on instance 0 holds ncols / 2 pairs, the last one the
// terminator. Work gathered in the bottom row of the 4 x 8 soil catchment
// puts both borders into that row, behind its gap: four runs where three
// fit. The cut falls back to the cells' cut, which the run lists hold.
TEST(StripsByWork, RowsWithMoreRunsThanTheirListTakeTheCellsCut) {
    const std::vector<std::string> map = {"xxxxxxxx", "xxxxxxxx", "xxxxxxxx", "x.xxxxxx"};
    // The map has 31 cells, one less than 4 x 8 because of the gap in the bottom row.
    const std::vector<int> quotas = {11, 10, 10};
    const StripCut byCells = cutByCells(map, quotas);
    const int nrows = static_cast<int>(map.size()), ncols = static_cast<int>(map[0].size());
    struct Case {
        const char* what;
        std::vector<double> rowWork;
        bool byWork;
    };
    const Case cases[] = {
        {"both borders in the bottom row", {0, 0, 0, 0, 1000}, false},
        // The top row holds both borders and the bottom instance, three runs.
        {"both borders in the top row", {0, 1000, 0, 0, 0}, true},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so a flag that is never written fails the
        // check.
        bool byWork = !c.byWork;
        StripCut cut = cutByWork(map, quotas, c.rowWork, &byWork);
        EXPECT_EQ(byWork, c.byWork) << c.what;
        if (!c.byWork) {
            // After the fallback the whole result must equal the cut by cells, the row ranges
            // included and not just the regions.
            EXPECT_EQ(cut.regions.cells, byCells.regions.cells) << c.what;
            EXPECT_EQ(cut.firstRows, byCells.firstRows) << c.what;
            EXPECT_EQ(cut.lastRows, byCells.lastRows) << c.what;
        }
        // What the distribution reads: no row of either cut overflows.
        for (int r = 1; r <= nrows; ++r) {
            std::vector<double> runs(static_cast<size_t>(ncols) + 1, 0.0);
            encodeInstanceZeroRow(cut.regions[r], runs.data(), ncols, NODATA);
            // With eight columns, elements 7 and 8 are the fourth pair and element 8 is its count.
            // A 0 there means the pair is the terminator; a fourth run would leave its count in
            // it.
            EXPECT_EQ(runs[static_cast<size_t>(ncols)], 0.0) << c.what << " row " << r;
        }
    }
}

// ------------------------------------------------------------ river links

TEST(RiverLinks, OrderOfCellsAndLinks) {
    // Link 7 has 3 cells, links 2 and 5 two each; '0' is a regular cell.
    MapGrids g({
        "x7x5",
        "27.0",
        "x7x5",
        "2xxx",
    });
    // Within a link the cells go from high to low, and cells of equal height keep their row order.
    // The heights of links 7 and 2 are set against the row order, so a plain scan of the grid
    // would fail.
    g.elevation[1][2] = 50.0;  // link 7: (3,2) is highest, then (1,2) and (2,2) level, in row order
    g.elevation[2][2] = 50.0;
    g.elevation[3][2] = 60.0;
    g.elevation[2][1] = 10.0;  // link 2: the lower row lies higher
    g.elevation[4][1] = 20.0;
    g.zone[2][3] = NODATA;
    g.river[2][3] = 9.0;  // a river value outside the zone is no cell
    const GridGeometry geometry{4, 4, 1, 4, 0, 0, 1, NODATA};

    int regular = 0, riverCells = 0;
    RiverLinkList links =
        collectRiverLinks(geometry, g.zone.data(), g.river.data(), g.elevation.data(), regular, riverCells);
    EXPECT_EQ(regular, 8);
    EXPECT_EQ(riverCells, 7);
    ASSERT_EQ(links.size(), 3u);
    // Links are sorted by falling cell count because larger links are harder to fit into a quota.
    const int expectedIds[] = {7, 2, 5};  // by cell count, equal counts by link number
    const std::vector<std::vector<std::pair<int, int>>> expectedCells = {
        {{3, 2}, {1, 2}, {2, 2}}, {{4, 1}, {2, 1}}, {{1, 4}, {3, 4}}};
    for (size_t l = 0; l < 3; ++l) {
        EXPECT_EQ(links[l]->linkId, expectedIds[l]);
        EXPECT_EQ(links[l]->cellCount, static_cast<int>(expectedCells[l].size()));
        const RiverCellList& cells = *links[l]->getCells();
        ASSERT_EQ(cells.size(), expectedCells[l].size());
        for (size_t i = 0; i < cells.size(); ++i) {
            EXPECT_EQ(std::make_pair(cells[i].row, cells[i].column), expectedCells[l][i]) << l << " " << i;
            EXPECT_EQ(cells[i].linkId, expectedIds[l]);
        }
    }

    // Without river links every cell with data is regular.
    RiverLinkList none = collectRiverLinks(geometry, g.zone.data(), nullptr, g.elevation.data(), regular, riverCells);
    EXPECT_TRUE(none.empty());
    // The counters still hold 8 and 7 from the first call, so 15 and 0 show that the function sets
    // them and does not add to them.
    EXPECT_EQ(regular, 15);
    EXPECT_EQ(riverCells, 0);
}

// The first part checks that a link always offers a cell list, even when it is empty; the second
// fixes the byte layout in which a river cell is packed.
TEST(RiverLinks, LinkOperationsAndWireRecord) {
    RiverLink empty;
    EXPECT_EQ(empty.cellCount, 0);
    // An empty link has no last cell, and the getter answers null, so callers have to test for it.
    EXPECT_EQ(empty.getLastCell(), nullptr);
    ASSERT_NE(empty.getCells(), nullptr);

    RiverLink link(4, 2, 0, nullptr);
    RiverCell a;
    a.row = 3;
    a.elevation = 9.5;
    RiverCell b = a;
    b.row = 4;
    link.addCell(a);
    link.addCell(b);
    EXPECT_EQ(link.cellCount, 2);
    EXPECT_EQ(link.getLastCell()->row, 4);
    // The list is handed over as a raw pointer, and nothing here deletes it: the link takes
    // ownership.
    link.setCells(new RiverCellList{a});
    EXPECT_EQ(link.getCells()->size(), 1u);
    // Null stands for "no cells": the next line dereferences getCells, so the link must still hold
    // a list afterwards.
    link.setCells(nullptr);
    EXPECT_TRUE(link.getCells()->empty());

    RiverCell cell;
    cell.row = 11;
    cell.column = 22;
    cell.linkId = 33;
    cell.stripInstance = 2;
    cell.owner = 1;
    cell.position = 5;
    cell.elevation = 123.25;
    // Every field has a value of its own, so two swapped fields cannot go unnoticed.
    unsigned char bytes[RIVER_CELL_WIRE_SIZE];
    packRiverCell(cell, bytes);
    int32_t ints[6];
    double elevation;
    // The bytes are read without unpackRiverCell: six 32-bit integers first, then the elevation at
    // byte 24. A round trip alone would miss an error made the same way in both functions. memcpy
    // is used because the byte array need not be aligned for a double.
    std::memcpy(ints, bytes, sizeof ints);
    std::memcpy(&elevation, bytes + 24, sizeof elevation);
    EXPECT_EQ(std::vector<int32_t>(ints, ints + 6), (std::vector<int32_t>{11, 22, 33, 2, 1, 5}));
    EXPECT_EQ(elevation, 123.25);
    const RiverCell back = unpackRiverCell(bytes);
    EXPECT_EQ(back.row, 11);
    EXPECT_EQ(back.column, 22);
    EXPECT_EQ(back.linkId, 33);
    EXPECT_EQ(back.stripInstance, 2);
    EXPECT_EQ(back.owner, 1);
    EXPECT_EQ(back.position, 5);
    EXPECT_EQ(back.elevation, 123.25);
}

// ------------------------------------------------------------ run lists

// Each row buffer holds exactly elements 0..ncols: a write past the row is
// a sanitizer error.
TEST(RunLists, InstanceZeroRows) {
    // Element 0 is the number of nodata columns before the first data, followed by pairs of
    // instance and length. N N 2 2 1 1 1 N gives 2, then (2, 2), (1, 3), (N, 1), and a pair with
    // length 0 ends the list.
    struct Case {
        const char* what;
        std::vector<double> regions;  // columns 1..ncols
        std::vector<double> runs;     // elements 0..ncols
        int runCount;                 // -1: no room for the terminating pair
    };
    // When the pairs run out, the last one takes all remaining columns: with alternating data in
    // eight columns three runs of 1 are followed by one of 5, so the lengths still add up to 8. An
    // odd width leaves its last element at 0, as it cannot hold a whole pair.
    const Case cases[] = {
        {"row without data", {N, N, N, N, N, N}, {6, 0, 0, 0, 0, 0, 0}, 0},
        {"instances 2 then 1, nodata runs listed", {N, N, 2, 2, 1, 1, 1, N}, {2, 2, 2, 1, 3, N, 1, 0, 0}, 3},
        {"three runs fill 8 columns", {0, 0, N, N, 1, 1, 1, 1}, {0, 0, 2, N, 2, 1, 4, 0, 0}, 3},
        {"four runs leave no terminating pair", {0, 0, N, N, 1, 1, N, N}, {0, 0, 2, N, 2, 1, 2, N, 2}, -1},
        {"alternating data, even width", {0, N, 0, N, 0, N, 0, N}, {0, 0, 1, N, 1, 0, 1, N, 5}, -1},
        {"alternating data, odd width", {0, N, 0, N, 0, N, 0}, {0, 0, 1, N, 1, 0, 5, 0}, -1},
        {"too narrow for any run", {0}, {1, 0}, -1},
    };
    for (const Case& c : cases) {
        const int ncols = static_cast<int>(c.regions.size());
        // Element 0 of the regions is padding, because columns count from 1.
        std::vector<double> regions(1, 0.0);
        regions.insert(regions.end(), c.regions.begin(), c.regions.end());
        std::vector<double> runs(static_cast<size_t>(ncols) + 1, 0.0);
        encodeInstanceZeroRow(regions.data(), runs.data(), ncols, NODATA);
        EXPECT_EQ(runs, c.runs) << c.what;
        // The last argument selects the layout: true for the pairs of instance and length, false
        // for the pairs of first column and length in the next test.
        EXPECT_EQ(runsBeforeTerminator(runs.data(), ncols, true), c.runCount) << c.what;
    }
}

TEST(RunLists, OwnRowsOfOtherInstances) {
    // Here element 0 stays 0, and each pair gives the first column and the length of a run of the
    // instance's own cells. For instance 1 the row 1 1 2 1 N 1 1 0 gives (1, 2), (4, 1), (6, 2)
    // and then the terminating pair.
    struct Case {
        const char* what;
        std::vector<double> regions;
        std::vector<double> runs;
        int runCount;
    };
    // Eight columns have room for four pairs and seven columns for three. When own runs fill them
    // all, no terminating pair is left and the count is -1, so a reader has to stop at the row's
    // end as well.
    const Case cases[] = {
        {"no own cell", {2, 2, N, 0}, {0, 0, 0, 0, 0}, 0},
        {"own runs split by other cells and nodata", {1, 1, 2, 1, N, 1, 1, 0}, {0, 1, 2, 4, 1, 6, 2, 0, 0}, 3},
        {"alternating own cells", {1, N, 1, N, 1, N, 1, N}, {0, 1, 1, 3, 1, 5, 1, 7, 1}, -1},
        {"alternating own cells, odd width", {1, 0, 1, 0, 1, 0, 1}, {0, 1, 1, 3, 1, 5, 1, 0}, -1},
    };
    for (const Case& c : cases) {
        const int ncols = static_cast<int>(c.regions.size());
        std::vector<double> regions(1, 0.0);
        regions.insert(regions.end(), c.regions.begin(), c.regions.end());
        std::vector<double> runs(static_cast<size_t>(ncols) + 1, 0.0);
        encodeOwnRunsRow(regions.data(), runs.data(), ncols, NODATA, 1);
        EXPECT_EQ(runs, c.runs) << c.what;
        EXPECT_EQ(runsBeforeTerminator(runs.data(), ncols, false), c.runCount) << c.what;
    }
}

// ------------------------------------------------------------ halo receive runs

TEST(HaloRuns, ReceiveRunsMergeAndStretch) {
    // Per row: '.' no halo cell, a digit a halo cell of that partner.
    struct Case {
        // A run lists row, first column, length and partner. The last member counts runs per
        // partner and not cells: "22..0..22" gives partner 2 two runs although it has four cells.
        const char* what;
        std::vector<std::string> rows;
        std::vector<HaloRun> runs;
        std::vector<int> perPartner;
    };
    // In the stretched case the run covers columns 3 to 10, so its length is 8 although only five
    // of them are halo cells. One longer run replaces two short ones, which is possible only while
    // no halo cell of another partner lies between.
    const Case cases[] = {
        {"adjacent cells form one run", {"..222......."}, {{1, 3, 3, 2}}, {0, 0, 1}},
        {"a gap without other halo cells is stretched over", {"..222...22.."}, {{1, 3, 8, 2}}, {0, 0, 1}},
        {"another partner between ends the run", {"22..0..22"}, {{1, 1, 2, 2}, {1, 5, 1, 0}, {1, 8, 2, 2}}, {1, 0, 2}},
        {"partners side by side", {"0022"}, {{1, 1, 2, 0}, {1, 3, 2, 2}}, {1, 0, 1}},
        {"a new row starts a new run", {"..22", "22.."}, {{1, 3, 2, 2}, {2, 1, 2, 2}}, {0, 0, 2}},
    };
    for (const Case& c : cases) {
        const int nrows = static_cast<int>(c.rows.size());
        const int ncols = static_cast<int>(c.rows[0].size());
        TestGrid regions(nrows, ncols, NODATA), halo(nrows, ncols, NODATA);
        for (int r = 1; r <= nrows; ++r)
            for (int col = 1; col <= ncols; ++col) {
                const char ch = c.rows[static_cast<size_t>(r - 1)][static_cast<size_t>(col - 1)];
                // A digit marks the cell in both grids, as owned by that partner and as a halo
                // cell; a '.' leaves both at nodata.
                if (ch != '.') regions[r][col] = halo[r][col] = ch - '0';
            }
        HaloList list;
        // One counter for each of the instances 0 to 2, set to 0 beforehand.
        std::vector<int> perPartner(3, 0);
        appendHaloReceiveRuns(regions.data(), halo.data(), 1, nrows, ncols, list, perPartner);
        ASSERT_EQ(list.size(), c.runs.size()) << c.what;
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].row, c.runs[i].row) << c.what << " " << i;
            EXPECT_EQ(list[i].firstCol, c.runs[i].firstCol) << c.what << " " << i;
            EXPECT_EQ(list[i].count, c.runs[i].count) << c.what << " " << i;
            EXPECT_EQ(list[i].partner, c.runs[i].partner) << c.what << " " << i;
        }
        EXPECT_EQ(perPartner, c.perPartner) << c.what;
    }
}

// ------------------------------------------------------------ soil-model section

TEST(ReinfiltrationParameter, FromTheSoilModelSection) {
    // The value is the fourth integer of the section, and text behind an integer on its line is
    // ignored. A missing section is no error and gives 0, while a section that ends or meets a
    // word too early throws 17.
    struct Case {
        const char* what;
        const char* text;  // null: no control file
        int value;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"no section", "[model_time]\n1 2 3\n", 0, 0, ""},
        {"fourth integer", "[x]\n7\n[unsatzon_model]\n1 # a\n3 # b\n0\n2 # re-infiltration\n", 2, 0, ""},
        {"text after the integers", "[unsatzon_model]\n6 aaaa\n1 bbbb\n0 cccc\n1 dddd\n", 1, 0, ""},
        // The place is the line of the word the reading met.
        {"a missing integer", "[unsatzon_model]\n1\n2\n3\nnone\n", 0, 17,
         "error in control file, looking for re-infiltration parameter in [unsatzon_model]; not found! "
         "(control file \"control.txt\", line 5)\n"},
        {"the section ends early", "[x]\n[unsatzon_model]\n1\n\n  2\n[y]\n4\n", 0, 17,
         "error in control file, looking for re-infiltration parameter in [unsatzon_model]; not found! "
         "(control file \"control.txt\", line 6)\n"},
        {"no control file", nullptr, 0, 28, "Error opening control.txt"},
    };
    for (const Case& c : cases) {
        // Removing the file first keeps a case without a control file from reading the one of the
        // case before.
        std::remove("control.txt");
        // The stream is a temporary, so the file is written and closed at the end of this
        // statement, before the reader opens it.
        if (c.text) std::ofstream("control.txt") << c.text;
        DecompositionFixture f(1, 1);
        int code = 0, value = -1;
        try {
            value = readReinfiltrationParameter(f.config);
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, c.code) << c.what;
        if (c.code == 0) {
            EXPECT_EQ(value, c.value) << c.what;
        }
        // An empty message is found in any text, so this line checks nothing in the cases that
        // succeed.
        EXPECT_NE(f.console.str().find(c.message), std::string::npos) << c.what << ": " << f.console.str();
        // Holds after a throw as well: the reader must not leave the control file set in the
        // configuration.
        EXPECT_EQ(f.config.controlFile, nullptr) << c.what;
    }
}

// ------------------------------------------------------------ one instance

TEST(MPIRegionsSingle, GridsTakeTheFirstFreeEntries) {
    MapGrids g({"xx..", "x1xx"});
    DecompositionFixture f(2, 4);
    double placeholder = 0;
    double* rows[1] = {&placeholder};
    // Positions 1, 2, 3 and 5 are taken, so the three new grids have to go to 4, 6 and 7, passing
    // over 5 in the middle.
    for (int p : {1, 2, 3, 5}) f.config.registerGrid(p, "taken.asc", nullptr, nullptr, 0, "taken", 0, 1, 2);
    f.config.gridTable[5].data = rows;  // must survive
    f.configGridCount = 2;
    // The time of 1.0 is given here, so the run does not look for a speed file.
    MPIRegionsInput in{g.zone.data(), g.elevation.data(), g.river.data(), 2, 1.0};
    ASSERT_EQ(f.run(in), 0) << f.console.str();
    // rows is declared after f and so ends first. The entry is cleared so that f is not destroyed
    // while it still points to the dead array.
    f.config.gridTable[5].data = nullptr;

    EXPECT_EQ(f.out.regionsIndex, 4);
    EXPECT_EQ(f.out.helperIndex, 6);
    EXPECT_EQ(f.out.haloIndex, 7);
    // Set to 2 above by hand; the run adds one for each of its three grids.
    EXPECT_EQ(f.configGridCount, 5);
    EXPECT_STREQ(f.config.gridTable[5].name, "taken");
    const char* names[] = {"MPIRegions", "MPIHelper", "MPIHalo"};
    const int positions[] = {4, 6, 7};
    for (int k = 0; k < 3; ++k) {
        const GridTableEntry& e = f.config.gridTable[positions[k]];
        EXPECT_STREQ(e.name, names[k]);
        EXPECT_STREQ(e.fileName, "");
        EXPECT_EQ(e.writeUnits, 0);
        EXPECT_EQ(e.rowFrom, 1);
        EXPECT_EQ(e.rowTo, 2);
    }
    EXPECT_EQ(f.config.gridTable[4].data, f.out.regions);
    EXPECT_EQ(f.config.mpiRegions, f.out.regions);
    EXPECT_EQ(f.config.mpiHelper, f.out.helper);
    // The configuration points into f.out and holds no copies, so f.out has to live as long as the
    // configuration is used.
    EXPECT_EQ(f.config.haloSendList, &f.out.haloSendList);
    EXPECT_EQ(f.config.haloReceiveList, &f.out.haloReceiveList);
    EXPECT_EQ(f.config.cellsPerInstance, f.out.cellsPerInstance.data());
    EXPECT_EQ(f.config.geometry.rowFrom, 1);
    EXPECT_EQ(f.config.geometry.rowTo, 2);

    // One instance: it owns every cell and link; MPIHalo stays nodata.
    const double regions[2][4] = {{0, 0, N, N}, {0, 0, 0, 0}};
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) {
            EXPECT_EQ(f.out.regions[r][c], regions[r - 1][c - 1]) << r << " " << c;
            EXPECT_EQ(f.out.halo[r][c], N);
        }
    // Six cells, 2 in the first row and 4 in the second, the river cell included. The list has one
    // element more than there are instances.
    EXPECT_EQ(f.out.cellsPerInstance, (std::vector<int>{6, 0}));
    EXPECT_TRUE(f.out.haloReceiveList.empty());
    EXPECT_TRUE(f.out.haloSendList.empty());
    ASSERT_EQ(f.out.riverLinks.size(), 1u);
    EXPECT_EQ(f.out.riverLinks[0]->owner, 0);
    // With one instance there is one strip and one owner, so the single river cell appears in both
    // lists.
    ASSERT_EQ(f.out.stripCellsByOwner.size(), 1u);
    EXPECT_EQ(f.out.stripCellsByOwner[0].size(), 1u);
    ASSERT_EQ(f.out.ownedCellsByStrip.size(), 1u);
    EXPECT_EQ(f.out.ownedCellsByStrip[0].size(), 1u);
    // Row 1 runs: instance 0 for two cells, then nodata; row 2: one run.
    EXPECT_EQ(std::vector<double>(f.out.helper[1], f.out.helper[1] + 5), (std::vector<double>{0, 0, 2, N, 2}));
    EXPECT_EQ(std::vector<double>(f.out.helper[2], f.out.helper[2] + 5), (std::vector<double>{0, 0, 4, 0, 0}));
}

TEST(MPIRegionsSingle, FullGridTable) {
    MapGrids g({"xx"});
    DecompositionFixture f(1, 2);
    // Entries 1 to 997 are taken, which leaves too few places for the three grids of a run; it
    // stops with code 12.
    for (int p = 1; p <= 997; ++p) f.config.registerGrid(p, "taken.asc", nullptr, nullptr, 0, "taken", 0, 1, 1);
    MPIRegionsInput in{g.zone.data(), g.elevation.data(), nullptr, 0, 1.0};
    EXPECT_EQ(f.run(in), 12);
    EXPECT_NE(f.console.str().find(
                  "when trying to create MPI-Regions: no free grid found in memory (at position 1000)"),
              std::string::npos)
        << f.console.str();
}

TEST(MPIRegionsSingle, SpeedFromFileOrBenchmark) {
    struct Case {
        const char* what;
        const char* file;  // null: no file, the benchmark runs
        const char* message;
        const char* warning;  // null: none
    };
    // The common end of the warnings, joined to the start given in each case below.
    const char* const expected = " where the time of instance 0 (a number above 0) is expected; the instance is "
                                 "weighted as with a time of 1";
    // Whatever is not a number above 0 is passed on as a time of 0, which speedWeights treats as a
    // raw weight of 1. The number has to be the whole word, so "2.5x" does not read as 2.5.
    const Case cases[] = {
        {"a number", "2.5\n", "received MPI wtime: 2.5 for instance: 0", nullptr},
        {"no number", "fast\n", "received MPI wtime: 0 for instance: 0", "MpiSpeedFactor.dat holds \"fast\""},
        {"zero", "0\n", "received MPI wtime: 0 for instance: 0", "MpiSpeedFactor.dat holds \"0\""},
        {"negative", "-2\n", "received MPI wtime: 0 for instance: 0", "MpiSpeedFactor.dat holds \"-2\""},
        {"number glued to text", "2.5x\n", "received MPI wtime: 0 for instance: 0",
         "MpiSpeedFactor.dat holds \"2.5x\""},
        {"empty", "", "received MPI wtime: 0 for instance: 0", "MpiSpeedFactor.dat holds no value"},
        // One instance takes every row: no benchmark runs, so its own
        // message never comes.
        {"no file", nullptr, "received MPI wtime: 0 for instance: 0", nullptr},
    };
    for (const Case& c : cases) {
        std::remove("MpiSpeedFactor.dat");
        if (c.file) std::ofstream("MpiSpeedFactor.dat") << c.file;
        MapGrids g({"xx"});
        DecompositionFixture f(1, 2);
        // The empty time makes the run look for the speed file.
        MPIRegionsInput in{g.zone.data(), g.elevation.data(), nullptr, 0, std::nullopt};
        ASSERT_EQ(f.run(in), 0) << c.what;
        const size_t at = f.console.str().find(c.message);
        EXPECT_NE(at, std::string::npos) << c.what << ": " << f.console.str();
        // rfind with position 0 can match only at the very start of the text, so this checks that
        // the output does not begin with the benchmark's line.
        if (!c.file) { EXPECT_NE(f.console.str().rfind("MPI wtime: ", 0), 0u) << f.console.str(); }
        if (c.warning)
            EXPECT_NE(f.console.str().find(std::string(c.warning) + expected), std::string::npos)
                << c.what << ": " << f.console.str();
        else
            EXPECT_EQ(f.console.str().find("MpiSpeedFactor.dat holds"), std::string::npos) << c.what;
        // A single instance's weight is divided by itself, so it is 1 for each of these times.
        EXPECT_NE(f.console.str().find("MPI performance weight: 1 for instance: 0"), std::string::npos) << c.what;
    }
    // The last case leaves no file, but the removal keeps the directory free of one for later
    // tests even if the order of the cases changes.
    std::remove("MpiSpeedFactor.dat");
}

}  // namespace
