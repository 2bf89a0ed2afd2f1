// The year-end turn of snow into firn and glacier on one cell.
//
// A cell of glacierized share g keeps at most M mm of snow on its part
// without glacier; the excess e = t - M (t the snow there) goes to the
// glacier part, where it is (1 - g) / g e deep, so the cell's water is
// kept: (1 - g) t + g t_g = (1 - g) M + g (t_g + (1 - g) / g e). The excess
// counts as mass balance of the glacier. The glacier part's snow becomes
// the top firn level; the levels move down by one and the lowest level
// turns into ice. A cell without glacier whose snow exceeds M becomes a
// new glacier of share s0: its glacier part starts with the cell's snow
// plus the excess and turns it into firn at once.
#pragma once

namespace glacieryear {

struct Cell {
    double share = 0.0, shareOld = 0.0;  // glacierized share
    double code = 0.0, codeOld = 0.0;    // glacier code
    double total = 0.0, solid = 0.0, liquid = 0.0;           // part without glacier
    double gTotal = 0.0, gSolid = 0.0, gLiquid = 0.0;        // glacier part
    double massBalance = 0.0, oldMassBalance = 0.0;
    double* firn = nullptr;  // levels 0..firnLevels, level 0 the sum
    int firnLevels = 0;
    double firnSum = 0.0;
};

// Returns the excess moved off the part without glacier (mm over that part).
double turnSnowIntoGlacier(Cell& cell, double maxSnowPack, double relSizeNewGlacier);

// A change of the glacierized share from gOld to gNew (both 0..1) moves
// the water lying on the area d = |gNew - gOld| that changes sides. The
// cell's water, (1 - g) t + g (t_g + f) with t, t_g and f in mm over their
// parts, stays the same:
//   growing: the snow t on d joins the glacier part's snow
//     (t_g' = (gOld t_g + d t) / gNew; into the top firn level without
//     glacier-part storages); the firn levels spread over the larger part,
//     f' = gOld f / gNew; the part without glacier keeps its depth.
//   shrinking: snow and firn on d join the part without glacier as snow
//     (firn as solid), t' = ((1 - gOld) t + d (t_g + f)) / (1 - gNew); the
//     glacier part keeps its depths.
// cell.firn holds the levels as they were at gOld; glacierPart tells
// whether the glacier-part storages exist. Returns the change of t (mm).
double moveWaterWithShare(Cell& cell, double gOld, double gNew, bool glacierPart);

}  // namespace glacieryear
