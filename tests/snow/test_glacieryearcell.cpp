// The year-end turn of snow into firn and new glacier on one cell, checked
// against hand values and the cell's water kept.
#include <gtest/gtest.h>

#include "snow/GlacierYearCell.h"

namespace {

using glacieryear::Cell;

Cell snowCell(double share, double* firn) {
    Cell c;
    c.share = c.shareOld = share;
    c.code = c.codeOld = 5.0;
    c.total = 1500.0;
    c.solid = 1200.0;
    c.liquid = 300.0;
    c.firn = firn;
    c.firnLevels = 2;
    return c;
}

TEST(GlacierYearCell, ExcessSnowGoesToTheGlacierAndItsSnowTurnsIntoFirn) {
    double firn[3] = {300.0, 100.0, 200.0};
    Cell c = snowCell(0.5, firn);
    c.gTotal = c.gSolid = 200.0;
    c.massBalance = -50.0;
    c.codeOld = 0.0;
    const double waterBefore = 0.5 * c.total + 0.5 * (c.gTotal + firn[0]);
    EXPECT_DOUBLE_EQ(glacieryear::turnSnowIntoGlacier(c, 1000.0, 0.25), 500.0);
    EXPECT_DOUBLE_EQ(c.total, 1000.0);
    EXPECT_DOUBLE_EQ(c.solid, 800.0);
    EXPECT_DOUBLE_EQ(c.liquid, 200.0);
    EXPECT_DOUBLE_EQ(c.massBalance, 450.0);
    EXPECT_EQ(c.codeOld, 5.0);
    // Level 2 (200) turned into ice; level 1 takes the glacier's 700.
    EXPECT_DOUBLE_EQ(firn[1], 700.0);
    EXPECT_DOUBLE_EQ(firn[2], 100.0);
    EXPECT_DOUBLE_EQ(firn[0], 800.0);
    EXPECT_DOUBLE_EQ(c.firnSum, 800.0);
    EXPECT_EQ(c.gTotal, 0.0);
    EXPECT_EQ(c.gSolid, 0.0);
    EXPECT_EQ(c.gLiquid, 0.0);
    EXPECT_DOUBLE_EQ(0.5 * c.total + 0.5 * (firn[0] + 200.0), waterBefore);

    // A snow pack below the limit stays; a fully glacierized cell has no
    // part without glacier.
    double firn2[3] = {0.0, 0.0, 0.0};
    Cell low = snowCell(0.5, firn2);
    low.total = low.solid = 800.0;
    low.liquid = 0.0;
    EXPECT_EQ(glacieryear::turnSnowIntoGlacier(low, 1000.0, 0.25), 0.0);
    EXPECT_EQ(low.total, 800.0);
    double firn3[3] = {0.0, 0.0, 0.0};
    Cell full = snowCell(1.0, firn3);
    full.gTotal = 40.0;
    glacieryear::turnSnowIntoGlacier(full, 1000.0, 0.25);
    EXPECT_EQ(full.total, 0.0);
    EXPECT_EQ(firn3[1], 40.0);
}

TEST(GlacierYearCell, DeepSnowWithoutGlacierFoundsOne) {
    struct Case {
        double code, newCode, codeOld;
    };
    const Case cases[] = {{-9999.0, -1.0, 0.0}, {0.0, -1.0, 0.0}, {7.0, 7.0, 7.0}};
    for (const Case& k : cases) {
        double firn[3] = {-9999.0, -9999.0, 12.0};
        Cell c = snowCell(0.0, firn);
        c.code = k.code;
        c.codeOld = 0.0;
        EXPECT_DOUBLE_EQ(glacieryear::turnSnowIntoGlacier(c, 1000.0, 0.25), 500.0);
        EXPECT_EQ(c.code, k.newCode);
        EXPECT_EQ(c.codeOld, k.codeOld);
        EXPECT_EQ(c.share, 0.25);
        EXPECT_EQ(c.shareOld, 0.25);
        // The glacier part holds 1500 + 0.75 / 0.25 * 500, all of it firn.
        EXPECT_DOUBLE_EQ(firn[1], 3000.0);
        EXPECT_EQ(firn[2], 0.0);
        EXPECT_DOUBLE_EQ(firn[0], 3000.0);
        EXPECT_DOUBLE_EQ(c.massBalance, 3000.0);
        EXPECT_DOUBLE_EQ(c.oldMassBalance, 3000.0);
        EXPECT_DOUBLE_EQ(c.total, 1000.0);
        EXPECT_DOUBLE_EQ(0.75 * c.total + 0.25 * firn[0], 1500.0);
    }
    double firn[3] = {0.0, 0.0, 0.0};
    Cell shallow = snowCell(0.0, firn);
    shallow.total = 900.0;
    EXPECT_EQ(glacieryear::turnSnowIntoGlacier(shallow, 1000.0, 0.25), 0.0);
    EXPECT_EQ(shallow.share, 0.0);
}

}  // namespace
