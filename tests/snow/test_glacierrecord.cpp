// A dynamic glacier's record: volume-area scaling with its area limits,
// the cells to change, and how a change is spread over elevation bands.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "snow/GlacierRecord.h"

namespace {

using glacier::GlacierRecord;

GlacierRecord record(double c = 28.5, double g = 1.36) {
    GlacierRecord r;
    r.VAscaling = c;
    r.VAexponent = g;
    return r;
}

TEST(GlacierRecord, VolumeAreaScalingKeepsItsLimits) {
    const double c = 28.5, g = 1.36;
    const double vMin = c * std::pow(0.0543, g);
    // Start-up: a tiny glacier counts as 0.01 km2.
    GlacierRecord a = record();
    a.area = 0.004;
    a.initVolumeFromArea();
    EXPECT_DOUBLE_EQ(a.area, 0.01);
    EXPECT_DOUBLE_EQ(a.volume, c * std::pow(0.01, g));
    a.oldVolume = a.volume;
    a.updateOldAreaFromOldVolume();
    EXPECT_DOUBLE_EQ(a.oldArea, 0.0543);
    EXPECT_DOUBLE_EQ(a.oldVolume, vMin);

    GlacierRecord b = record();
    b.area = 2.0;
    b.initVolumeFromArea();
    b.oldVolume = b.volume;
    b.updateOldAreaFromOldVolume();
    EXPECT_NEAR(b.oldArea, 2.0, 1e-12);

    // Update: a volume below the smallest glacier's holds it at 0.0543 km2.
    GlacierRecord s = record();
    s.volume = 0.5 * vMin;
    s.updateAreaFromVolume();
    EXPECT_DOUBLE_EQ(s.area, 0.0543);
    EXPECT_DOUBLE_EQ(s.volume, vMin);

    // A glacier founded in the update without volume takes it from its area.
    GlacierRecord f = record();
    f.area = 0.2;
    f.updateAreaFromVolume();
    EXPECT_DOUBLE_EQ(f.volume, c * std::pow(0.2, g));
    EXPECT_NEAR(f.area, 0.2, 1e-12);
    EXPECT_DOUBLE_EQ(f.oldArea, 0.2);
    EXPECT_DOUBLE_EQ(f.oldVolume, f.volume);

    // 1 m of ice over one 100 m cell is 0.01 * 10^6 m3.
    EXPECT_NEAR(glacier::volumeChange(850.0, 1.0, 100.0), 0.01, 1e-15);
    EXPECT_NEAR(glacier::volumeChange(850.0, 0.5, 100.0), 0.005, 1e-15);
}

TEST(GlacierRecord, CellsSetAreaRangeAndCellsToChange) {
    GlacierRecord r = record();
    r.addCell(1.0, 2500.0, 1e4, false);
    r.addCell(0.5, 2700.0, 1e4, false);  // not widening
    EXPECT_EQ(r.maxElevation, 2500.0);
    r.addCell(0.5, 2700.0, 1e4, true);
    r.addCell(1.0, 2400.0, 1e4, true);
    EXPECT_EQ(r.cellCount, 4);
    EXPECT_DOUBLE_EQ(r.area, 0.03);
    EXPECT_EQ(r.minElevation, 2400.0);
    EXPECT_EQ(r.maxElevation, 2700.0);
    r.oldArea = 0.01;
    r.computeCellsToChange();
    EXPECT_NEAR(r.cellsToChange, 2.0, 1e-12);
}

// Three bands over 1000..1300 m, one cell of share 0.5 in each.
struct Bands {
    GlacierRecord r = record();
    std::vector<double> shares{0.5, 0.5, 0.5}, codes{7, 7, 7};
    explicit Bands(int extraWeight) {
        r.numElevBands = 3;
        r.minElevation = 1000.0;
        r.maxElevation = 1300.0;
        r.extraWeightFactorBand0 = extraWeight;
        r.buildElevationBands();
        const double elevations[3] = {1000.0, 1150.0, 1300.0};
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(r.addCellToBand(&shares[i], &codes[i], elevations[i]));
    }
    // One pass of the update for a change of x cells; returns what is left.
    double place(double x) {
        const double f = r.computeChangeFraction(x);
        bool exhausted = false;
        double rest = 0.0;
        for (int l = 0; l < r.numElevBands; ++l) rest += r.changeCellsInBands(f, l, exhausted);
        EXPECT_FALSE(exhausted);
        return rest;
    }
};

TEST(GlacierRecord, BandsAreFilledByElevation) {
    Bands b(0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(b.r.bands[i].cellCount, 1) << i;
    EXPECT_DOUBLE_EQ(b.r.bands[1].lowerElevation, 1100.0);
    double share = 0.5, code = 7;
    EXPECT_TRUE(b.r.addCellToBand(&share, &code, 1350.0));  // above the range: top band
    EXPECT_TRUE(b.r.addCellToBand(&share, &code, 900.0));   // below: band 0
    EXPECT_EQ(b.r.bands[2].cellCount, 2);
    EXPECT_EQ(b.r.bands[0].cellCount, 2);
    EXPECT_EQ(b.r.cellsInBands, 5);
    b.r.clearBands();
    EXPECT_EQ(b.r.cellsInBands, 0);
    EXPECT_EQ(b.r.countAllChangeableCells(1.0), 0);
    GlacierRecord none = record();
    none.numElevBands = 0;
    none.buildElevationBands();
    EXPECT_FALSE(none.addCellToBand(&share, &code, 1000.0));
}

TEST(GlacierRecord, ChangeIsWeightedTowardsTheLowBands) {
    struct Case {
        int extraWeight;
        double x;
        double shares[3];
    };
    // Band i gets (N - i) parts of the change, band 0 N more per extra weight.
    const Case cases[] = {
        {0, 0.6, {0.8, 0.7, 0.6}},
        {1, 0.45, {0.8, 0.6, 0.55}},
        {0, -0.6, {0.2, 0.3, 0.4}},
    };
    for (const Case& k : cases) {
        Bands b(k.extraWeight);
        EXPECT_NEAR(b.place(k.x), 0.0, 1e-12);
        double total = 0.0;
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(b.shares[i], k.shares[i], 1e-12) << k.x << " band " << i;
            total += b.shares[i] - 0.5;
        }
        EXPECT_NEAR(total, k.x, 1e-12);
    }
}

TEST(GlacierRecord, SaturatedCellsPassTheirRestAndEmptiedCellsLeave) {
    glacier::ElevationBand band;
    double shares[2] = {0.9, 0.5}, codes[2] = {3, 3};
    for (int i = 0; i < 2; ++i) band.addCell(&shares[i], &codes[i]);
    bool exhausted = false;
    EXPECT_EQ(band.countChangeableCells(0.3), 2);
    EXPECT_NEAR(band.changeCellsInBand(0.3, exhausted), 0.0, 1e-12);
    EXPECT_DOUBLE_EQ(shares[0], 1.0);
    EXPECT_NEAR(shares[1], 1.0, 1e-12);

    // Growing: a full cell is blocked.
    EXPECT_EQ(band.countChangeableCells(0.1), 0);

    band.clear();
    shares[0] = 0.1;
    shares[1] = 0.5;
    for (int i = 0; i < 2; ++i) band.addCell(&shares[i], &codes[i]);
    EXPECT_EQ(band.countChangeableCells(-0.2), 2);
    EXPECT_NEAR(band.changeCellsInBand(-0.2, exhausted), 0.0, 1e-12);
    EXPECT_EQ(shares[0], 0.0);
    EXPECT_EQ(codes[0], glacier::LEFT_GLACIER);
    EXPECT_NEAR(shares[1], 0.2, 1e-12);
    EXPECT_EQ(codes[1], 3.0);
    EXPECT_FALSE(exhausted);
}

}  // namespace
