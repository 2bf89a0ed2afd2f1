// Periodic re-reading by period unit and count, and the soil storage grids
// derived from the soil table.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "FrameFixture.h"
#include "config/CodeReplacement.h"
#include "config/GridDefinitions.h"
#include "config/PeriodicGrids.h"
#include "config/SoilTable.h"

namespace {

struct Date {
    int month, day, hour;
};

// Positions 1 to 3 of the grid table are taken here, so the tests put their own grids from
// position 4 on. The shape is 2 x 2 with nodata in cell (1,2), and rows and columns count from 1.
struct PeriodicGridsTest : FrameFixture {
    void SetUp() override {
        FrameFixture::SetUp();
        grid({{1, ND}, {2, 2}}, 1, "zones");
        grid({{100, ND}, {100, 100}}, 2, "dem");
        grid({{0, ND}, {0, 0}}, 3, "rain");
        mo.geometry.rowFrom = 1;
        mo.geometry.rowTo = 2;
    }
    // A dated file of rain per date; its cells hold month*10000 + day*100 + hour.
    void writeDated(const Date& d) {
        char name[64];
        std::snprintf(name, sizeof name, "rain.asc_2001%02d%02d%02d", d.month, d.day, d.hour);
        // The 2nd of January at 12 h gives 10212. Different dates give different values, so the
        // cell tells which file was read last. The largest values have six digits, which a stream
        // still prints whole at its default precision.
        const double v = d.month * 10000 + d.day * 100 + d.hour;
        std::ofstream(name) << "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n"
                            << v << " -9999\n" << v << " " << v << "\n";
    }
};

// The expected steps fit one rule: a period begins when the next smaller part of the date falls
// below the one seen last, the hour for a day, the day for a month, the month for a year. Hours 0,
// 12, 0, 12 thus give a new day at step 2, while daily steps at hour 0 show no fall after the
// first.
TEST_F(PeriodicGridsTest, ReReadByUnitAndCount) {
    struct Case {
        const char* what;
        const char* unit;
        // n counts periods and m the steps within one. With n = 2 new days begin at steps 0, 2, 4
        // and 6, and the second of each pair re-reads, steps 2 and 6. With m = 3 the third step of
        // the day does, steps 2 and 5.
        int n, m;
        std::vector<Date> steps;
        std::vector<int> rereads;  // step numbers (from 0) that re-read
    } cases[] = {
        {"daily unit, hourly steps", "D", 1, 1, {{1, 1, 0}, {1, 1, 12}, {1, 2, 0}, {1, 2, 12}}, {0, 2}},
        {"hourly unit watches the hour as well", "H", 1, 1, {{1, 1, 0}, {1, 1, 12}, {1, 2, 0}}, {0, 2}},
        {"daily steps never change the hour", "D", 1, 1, {{1, 1, 0}, {1, 2, 0}, {1, 3, 0}}, {0}},
        {"monthly unit", "M", 1, 1, {{1, 30, 0}, {1, 31, 0}, {2, 1, 0}, {2, 2, 0}}, {0, 2}},
        {"yearly unit", "Y", 1, 1, {{11, 1, 0}, {12, 1, 0}, {1, 1, 0}}, {0, 2}},
        {"every second day", "D", 2, 1, {{1, 1, 0}, {1, 1, 12}, {1, 2, 0}, {1, 2, 12}, {1, 3, 0}, {1, 3, 12}, {1, 4, 0}},
         {2, 6}},
        {"third step of the day", "Day", 1, 3, {{1, 1, 0}, {1, 1, 6}, {1, 1, 12}, {1, 2, 0}, {1, 2, 6}, {1, 2, 12}},
         {2, 5}},
        {"unit without a known letter", "x", 1, 1, {{1, 1, 0}, {1, 2, 0}}, {}},
    };
    GridTableEntry& e = mo.gridTable[3];
    e.fileName[0] = '\0';
    std::strcpy(e.fileName, "rain.asc");
    e.periodUnit = static_cast<char*>(std::calloc(100, 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::strcpy(e.periodUnit, c.unit);
        e.periodicity[PERIOD_COUNT] = c.n;
        e.periodicity[SECOND_PERIOD_COUNT] = c.m;
        e.periodicity[PERIOD_COUNTER] = e.periodicity[SECOND_COUNTER] = 0;
        // 9999 lies above every hour, day and month, so the first step already counts as the start
        // of a period.
        e.periodicity[LAST_PERIOD_MARKER] = 9999;
        // Without this a value left by the previous case could pass for a fresh read; the case of
        // the unknown unit expects the 0 to stay.
        e.data[1][1] = 0;
        for (int k : c.rereads) writeDated(c.steps[k]);
        double expected = 0;
        for (size_t k = 0; k < c.steps.size(); ++k) {
            const Date& d = c.steps[k];
            updatePeriodicGrids(mo, 1, PeriodicLanduse(), 0, d.hour, d.day, d.month, 2001, 60);
            // Between two re-reads the cell must keep the last file's value: the first case
            // expects 10100, 10100, 10200, 10200.
            for (int r : c.rereads)
                if (static_cast<size_t>(r) == k) expected = d.month * 10000 + d.day * 100 + d.hour;
            EXPECT_EQ(e.data[1][1], expected) << "step " << k;
        }
    }
    std::free(e.periodUnit);
    e.periodUnit = nullptr;
}

// A single land-use layer goes by "landuse1" after start-up; re-read from its
// dated file it holds user codes again, which must become table positions
// (the daily land-use update indexes the table with them), and a code
// without a table entry stops the run.
TEST_F(PeriodicGridsTest, ReReadSingleLanduseLayerGetsTablePositions) {
    struct Case {
        const char* what;
        double code;  // of cell (2,2) in the dated file
        int thrown;
        double position;
    } cases[] = {{"codes of the table", 15, 0, 2}, {"a code without an entry", 99, 31, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        grid({{1, ND}, {1, 1}}, 4, "landuse1");
        GridTableEntry& e = mo.gridTable[4];
        std::strcpy(e.fileName, "lu.asc");
        e.periodUnit = static_cast<char*>(std::calloc(100, 1));
        std::strcpy(e.periodUnit, "M");
        // With a count of 2 the 31st of January starts the first month and the 1st of February the
        // second, so only the second call below reads the dated file.
        e.periodicity[PERIOD_COUNT] = 2;
        e.periodicity[SECOND_PERIOD_COUNT] = 1;
        e.periodicity[PERIOD_COUNTER] = e.periodicity[SECOND_COUNTER] = 0;
        e.periodicity[LAST_PERIOD_MARKER] = 9999;
        std::ofstream("lu.asc_2001020100") << "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\n"
                                              "NODATA_value -9999\n11 -9999\n11 "
                                           << c.code << "\n";
        PeriodicLanduse landuse;
        landuse.position = 4;
        // The leading 2 is the number of codes; 11 and 15 then stand at positions 1 and 2, which
        // are the values expected in the grid.
        landuse.replaceCodes = [&](int p) { checkLanduseCodes(mo, p, TableCodes{2, 11, 15}, nullptr); };
        updatePeriodicGrids(mo, 2, landuse, 0, 0, 31, 1, 2001, 1440);  // first month counted
        // The cell still holds the start-up value, so counting a month alone has not touched the
        // layer.
        EXPECT_EQ(e.data[2][2], 1.0);
        const int code = thrownCode([&] { updatePeriodicGrids(mo, 2, landuse, 0, 0, 1, 2, 2001, 1440); });
        EXPECT_EQ(code, c.thrown) << console.str();
        // After a stop the layer's contents are left unchecked, so the position in that case is
        // only a filler.
        if (c.thrown == 0) {
            EXPECT_EQ(e.data[2][2], c.position);
            EXPECT_EQ(e.data[1][1], 1.0);
        }
        std::free(e.periodUnit);
        e.periodUnit = nullptr;
    }
}

TEST_F(PeriodicGridsTest, SoilStorageGrids) {
    // Soil positions 1 and 2; root depth of layer 1 given as a grid.
    grid({{1, ND}, {2, 1}}, 4, "soil_types");
    std::strcpy(mo.gridTable[4].fileName, "maps/soil.v2.asc");
    grid({{0.5, ND}, {2, 1}}, 5, "root_depth1");
    // Soils stand at positions 1 and 2; entry 0 is no soil and carries their number in its code.
    std::vector<SoilTypeEntry> table(3);
    table[0].code = 2;
    table[1].FCap = 0.3;
    table[1].ksat_topmodel = 1e-5;
    table[1].mSB = 40;
    table[2].FCap = 0.1;
    table[2].ksat_topmodel = 2e-5;
    table[2].mSB = 20;
    mo.soilTable = table.data();
    // The new grids are written beside the soil grid, so its directory has to exist first.
    mkdir("maps", 0700);
    int configGridCount = 3;
    SoilStorageGrids out;
    ASSERT_EQ(thrownCode([&] { makeSoilStorageGrids(mo, configGridCount, out); }), 0) << console.str();
    EXPECT_EQ(configGridCount, 6);
    EXPECT_EQ(out.availableSoilMoisturePosition, 6);
    // Only the last extension gives way to the new ending: soil.v2.asc keeps its ".v2".
    EXPECT_STREQ(mo.gridTable[6].fileName, "maps/soil.v2.intern.fk");
    EXPECT_STREQ(mo.gridTable[8].name, "fillable_porosity");
    EXPECT_EQ(mo.gridTable[7].writeUnits, 0);
    // Cell (1,1) has soil 1 and root depth 0.5, giving 0.3 * 0.5 * 10 = 1.5; cell (2,1) has soil 2
    // and depth 2, giving 0.1 * 2 * 10 = 2.
    EXPECT_DOUBLE_EQ(out.availableSoilMoisture[1][1], 0.3 * 0.5 * 10);
    EXPECT_DOUBLE_EQ(out.availableSoilMoisture[2][1], 0.1 * 2 * 10);
    EXPECT_EQ(out.availableSoilMoisture[1][2], ND);
    EXPECT_DOUBLE_EQ(out.hydraulicConductivity[2][2], 1e-5);
    // Soil 2 has an mSB of 20, and a hundredth of it is the porosity.
    EXPECT_DOUBLE_EQ(out.fillablePorosity[2][1], 0.2);
    for (const char* name : {"maps/soil.v2.intern.fk", "maps/soil.v2.intern.k", "maps/soil.v2.intern.na"})
        EXPECT_EQ(access(name, F_OK), 0) << name;  // written once

    // Existing grids are taken as they are.
    SoilStorageGrids again;
    ASSERT_EQ(thrownCode([&] { makeSoilStorageGrids(mo, configGridCount, again); }), 0);
    EXPECT_EQ(configGridCount, 6);
    // The same pointer shows that the second call took the matrix already in the table and did not
    // allocate another; the unchanged count shows that no entry was added.
    EXPECT_EQ(again.fillablePorosity, out.fillablePorosity);
    for (int p = 6; p <= 8; ++p) {
        mo.freeMatrix(mo.gridTable[p].data, 1, 2, 1, 2, 2);
        mo.gridTable[p].data = nullptr;
    }
    // The table is a local vector that ends with this test body, so the pointer must not outlive
    // it.
    mo.soilTable = nullptr;
}

}  // namespace
