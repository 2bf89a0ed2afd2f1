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

// A change of share by the extent update: the water on the area that
// changes sides moves with it, (1 - g) t + g (t_g + f) is kept, the part
// that does not change keeps its depths. Cell: t 1500 (1200 solid, 300
// liquid), glacier snow t_g 100 (80 solid, 20 liquid), firn 100 + 200.
TEST(GlacierYearCell, AShareChangeMovesTheWaterOfTheAreaThatChangesSides) {
    struct Case {
        const char* what;
        double gOld, gNew;
        bool glacierPart;
        double total, solid, liquid, gTotal, gSolid, gLiquid, firn1, firn2;
    };
    const Case cases[] = {
        // growing 0.5 -> 1: all of t joins the glacier snow, the firn spreads
        {"grows to the whole cell", 0.5, 1.0, true, 0, 0, 0, 800, 640, 160, 50, 100},
        // 0 -> 0.25, firn of a share 0 carries no water
        {"new glacier area", 0.0, 0.25, true, 1500, 1200, 300, 1500, 1200, 300, 0, 0},
        // without glacier-part storages t joins the top firn level:
        // f1 = (0.5 * 100 + 0.5 * 1500) / 1
        {"grows without glacier storages", 0.5, 1.0, false, 0, 0, 0, 0, 0, 0, 800, 100},
        // shrinking 0.5 -> 0.25: t = (0.5 * 1500 + 0.25 * (100 + 300)) / 0.75
        {"shrinks", 0.5, 0.25, true, 1133.3333333333333, 926.66666666666663, 206.66666666666666, 100, 80,
         20, 100, 200},
        // leaving the glacier: everything on the cell becomes snow beside it
        {"leaves the glacier", 0.5, 0.0, true, 950, 790, 160, 0, 0, 0, 0, 0},
    };
    for (const Case& k : cases) {
        double firn[3] = {300.0, 100.0, 200.0};
        Cell c = snowCell(k.gOld, firn);
        c.gTotal = 100.0;
        c.gSolid = 80.0;
        c.gLiquid = 20.0;
        const double gBefore = k.glacierPart ? 100.0 : 0.0;
        const double water = (1 - k.gOld) * 1500.0 + k.gOld * (gBefore + 300.0);
        const double moved = glacieryear::moveWaterWithShare(c, k.gOld, k.gNew, k.glacierPart);
        EXPECT_NEAR(c.total, k.total, 1e-9) << k.what;
        EXPECT_NEAR(c.solid, k.solid, 1e-9) << k.what;
        EXPECT_NEAR(c.liquid, k.liquid, 1e-9) << k.what;
        EXPECT_NEAR(moved, k.total - 1500.0, 1e-9) << k.what;
        EXPECT_NEAR(firn[1], k.firn1, 1e-9) << k.what;
        EXPECT_NEAR(firn[2], k.firn2, 1e-9) << k.what;
        EXPECT_NEAR(firn[0], k.firn1 + k.firn2, 1e-9) << k.what;
        EXPECT_NEAR(c.firnSum, firn[0], 1e-12) << k.what;
        if (k.glacierPart) {
            EXPECT_NEAR(c.gTotal, k.gTotal, 1e-9) << k.what;
            EXPECT_NEAR(c.gSolid, k.gSolid, 1e-9) << k.what;
            EXPECT_NEAR(c.gLiquid, k.gLiquid, 1e-9) << k.what;
            EXPECT_NEAR((1 - k.gNew) * c.total + k.gNew * (c.gTotal + firn[0]), water, 1e-9) << k.what;
        } else {
            EXPECT_NEAR((1 - k.gNew) * c.total + k.gNew * firn[0], water, 1e-9) << k.what;
        }
    }
}
