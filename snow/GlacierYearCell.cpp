/*
 * Moves water between the two parts of a cell while keeping the cell's total. turnSnowIntoGlacier
 * ages the firn and turns the year's snow into its top level; moveWaterWithShare rebalances the
 * storages when the glacierized share changes, but leaves the share itself to the caller. Both
 * rewrite firn level 0 and firnSum from the levels, and firn must have room for levels 0 to
 * firnLevels.
 */
#include "snow/GlacierYearCell.h"

namespace glacieryear {

namespace {

// Moves the excess above M of the part without glacier to the glacier
// part of share g, solid and liquid in their proportions.
double moveExcess(Cell& c, double g, double M) {
    const double t = c.total;
    if (!(t > M)) return 0.0;
    const double e = t - M;
    const double solidShare = c.solid / t, liquidShare = c.liquid / t;
    // The excess changes depth with the area it lies on: g 0.25, t 1200 and M 1000 move 200 mm,
    // which become 600 mm on the glacier part. g must be above 0.
    const double k = (1.0 - g) / g * e;
    c.gTotal += k;
    c.gSolid += k * solidShare;
    c.gLiquid += k * liquidShare;
    c.total -= e;
    c.solid -= e * solidShare;
    c.liquid -= e * liquidShare;
    return e;
}

void clearGlacierSnow(Cell& c) {
    c.gTotal = 0.0;
    c.gSolid = 0.0;
    c.gLiquid = 0.0;
}

}  // namespace

double turnSnowIntoGlacier(Cell& c, double M, double s0) {
    const int n = c.firnLevels;
    double e = 0.0;
    if (c.share > 0.0) {
        if (c.share >= 1.0) {
            c.total = 0.0;
            c.liquid = 0.0;
            c.solid = 0.0;
        } else {
            e = moveExcess(c, c.share, M);
            c.massBalance += e;
        }
        c.codeOld = c.code;
        // Runs from the lowest level up so that each level is read before it is overwritten.
        for (int k = n; k >= 2; --k) c.firn[k] = c.firn[k - 1];
        if (n >= 1) c.firn[1] = c.gTotal;
        double sum = 0.0;
        for (int k = 1; k <= n; ++k) sum += c.firn[k];
        c.firn[0] = sum;
        c.firnSum = sum;
        clearGlacierSnow(c);
        return e;
    }
    if (!(c.total > M)) return 0.0;
    // Code 0 marks ground without a glacier as a negative code does: the
    // new ice still has to join or found a glacier.
    if (c.code <= 0.0)
        c.code = -1.0;
    else
        c.codeOld = c.code;
    c.share = s0;
    c.shareOld = s0;
    c.gTotal = c.total;
    c.gSolid = c.solid;
    c.gLiquid = c.liquid;
    // The glacier part already holds the cell's snow: with s0 0.25, M 1000 and 1200 mm it ends at
    // 1800 mm, and 0.75 * 1000 + 0.25 * 1800 is again 1200.
    e = moveExcess(c, s0, M);
    for (int k = 2; k <= n; ++k) c.firn[k] = 0.0;
    if (n >= 1) c.firn[1] = c.gTotal;
    c.firn[0] = c.gTotal;
    c.firnSum = c.gTotal;
    clearGlacierSnow(c);
    c.massBalance = c.firnSum;
    // Equal balances make the new glacier's yearly difference start at 0.
    c.oldMassBalance = c.massBalance;
    return e;
}

double moveWaterWithShare(Cell& c, double gOld, double gNew, bool glacierPart) {
    const int n = c.firnLevels;
    const double before = c.total;
    double firn = 0.0;
    for (int k = 1; k <= n; ++k) firn += c.firn[k];
    if (gNew > gOld) {
        const double d = gNew - gOld;
        // Thin the old firn before new snow is added to level 1, or that snow would be thinned
        // too. From share 0.25 to 0.5, 800 mm becomes 400 mm.
        for (int k = 1; k <= n; ++k) c.firn[k] *= gOld / gNew;
        if (glacierPart) {
            c.gTotal = (gOld * c.gTotal + d * c.total) / gNew;
            c.gSolid = (gOld * c.gSolid + d * c.solid) / gNew;
            c.gLiquid = (gOld * c.gLiquid + d * c.liquid) / gNew;
        } else if (n >= 1) {
            c.firn[1] += d * c.total / gNew;
        }
        if (gNew >= 1.0) {
            c.total = 0.0;
            c.solid = 0.0;
            c.liquid = 0.0;
        }
    } else if (gNew < gOld) {
        const double d = gOld - gNew, rest = 1.0 - gOld, part = 1.0 - gNew;
        const double gTotal = glacierPart ? c.gTotal : 0.0;
        const double gSolid = glacierPart ? c.gSolid : 0.0;
        const double gLiquid = glacierPart ? c.gLiquid : 0.0;
        // Uses the firn sum taken before any level changed. From share 0.5 to 0.25 with 150 mm
        // here, 200 mm glacier snow and 400 mm firn, this gives (75 + 150) / 0.75 = 300 mm.
        c.total = (rest * c.total + d * (gTotal + firn)) / part;
        c.solid = (rest * c.solid + d * (gSolid + firn)) / part;
        c.liquid = (rest * c.liquid + d * gLiquid) / part;
        if (gNew <= 0.0) {
            for (int k = 1; k <= n; ++k) c.firn[k] = 0.0;
            clearGlacierSnow(c);
        }
    }
    double sum = 0.0;
    for (int k = 1; k <= n; ++k) sum += c.firn[k];
    c.firn[0] = sum;
    c.firnSum = sum;
    return c.total - before;
}

}  // namespace glacieryear
