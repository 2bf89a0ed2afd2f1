// The zone table and the column ranges mean the same on every instance,
// whatever the number of instances; a failure on instance 0 stops all.
#include <mpi.h>

#include <algorithm>
#include <vector>

#include "FrameFixture.h"
#include "config/ZoneTable.h"

namespace {

struct ZoneTableMpi : FrameFixture {
    int firstOwn = 0, lastOwn = 0;

    void TearDown() override {
        releaseZoneTable(mo);
        FrameFixture::TearDown();
    }
    // Instance 0 holds the whole zone grid, the others nothing yet; rows are
    // dealt out in strips from the top.
    void zones(const std::vector<std::vector<double>>& values) {
        const int nrows = static_cast<int>(values.size());
        const int per = (nrows + mo.size - 1) / mo.size;
        firstOwn = mo.rank * per + 1;
        lastOwn = std::min(nrows, firstOwn + per - 1);
        if (mo.rank == 0) {
            grid(values, 1, "zones");
        } else {
            mo.geometry.nrows = nrows;
            mo.geometry.ncols = static_cast<int>(values[0].size());
        }
    }
    int rank() {
        return thrownCode([&] {
            rankZones(mo, nullptr, mo.geometry.ncols, mo.geometry.nrows, ND, firstOwn, lastOwn);
        });
    }
};

TEST_F(ZoneTableMpi, SameTableAndOwnRangesOnEveryInstance) {
    zones({{ND, 40, 40, ND},
           {5, 5, ND, ND},
           {ND, ND, ND, ND},
           {ND, ND, ND, 40},
           {ND, 17, 17, 17},
           {5, ND, ND, ND}});
    ASSERT_EQ(rank(), 0);
    ASSERT_EQ(mo.zoneCount, 3);
    ASSERT_EQ(mo.maxZoneCode, 40);
    const double codes[] = {5, 17, 40};
    const double cells[] = {3, 3, 3};
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(mo.zoneTable[k].code, codes[k - 1]);
        EXPECT_EQ(mo.zoneTable[k].count, cells[k - 1]);
        EXPECT_EQ(mo.zoneTable[k].weightSum, cells[k - 1]);
        EXPECT_EQ(mo.zoneTable[k].weighted, cells[k - 1]);
        EXPECT_DOUBLE_EQ(mo.zoneTable[k].areaFraction, 1.0 / 3.0);
        EXPECT_EQ(mo.zoneIndex[static_cast<int>(codes[k - 1])], k);
    }
    EXPECT_EQ(mo.zoneIndex[6], 0);
    EXPECT_DOUBLE_EQ(mo.zoneTable[0].areaFraction, 9 * 1e4 * 1e-6);

    const int ranges[7][2] = {{0, -1}, {2, 3}, {1, 2}, {0, -1}, {4, 4}, {2, 4}, {1, 1}};
    for (int i = 1; i <= 6; ++i) {
        SCOPED_TRACE(i);
        // Instance 0 keeps every row; the others only their own strip.
        const bool held = mo.rank == 0 || (i >= firstOwn && i <= lastOwn);
        EXPECT_EQ(mo.columnRanges[i].first, held ? ranges[i][0] : 0);
        EXPECT_EQ(mo.columnRanges[i].last, held ? ranges[i][1] : -1);
    }
}

TEST_F(ZoneTableMpi, FailureOnInstanceZeroStopsEveryInstance) {
    struct Case {
        double cell;
        int code;
    } cases[] = {{ND, 7}, {40000, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        zones({{c.cell, ND}, {ND, ND}, {ND, ND}});
        EXPECT_EQ(rank(), c.code);
        releaseZoneTable(mo);
    }
}

}  // namespace
