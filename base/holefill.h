// Hole filling of a grid read whole: cells without a value inside the zone
// grid take a near value (or a fixed one), cells with a value outside the
// zone grid lose it.
#pragma once

#include <vector>

struct FilledCell {
    int row;
    int col;
    double oldValue;
    double newValue;
};

struct HoleFillResult {
    long holes = 0;          // cells without value inside the zone grid
    long fixedFills = 0;     // fill mode 1: holes with no value within 10 rings, given fillValue
    bool tooBigHole = false; // strict mode: a hole without value within 10 rings
    int holeRow = 0;
    int holeCol = 0;
};

// First value found for the hole (row, col) in rings 1..10 of the grid as
// read; ring k scans row R-k+i (i = 0..2k) from column C-i to C+i, so it is
// a triangle with its apex at row R-k. False when no value is found.
bool findRingValue(double** grid, int nrows, int ncols, double nodata, int row, int col,
                   double& value);

// grid and zone: rows 1..nrows, columns 1..ncols; without a zone grid (or
// a zone row) every cell counts as inside. fillMode 1: a near value
// (fillValue when none within 10 rings, unless strict); fillMode 2:
// fillValue. Cells equal to fileNodata become nodata first. In strict mode
// every filled cell is listed in filled (when given) and a hole without
// value stops the filling with tooBigHole set (the grid is then unchanged
// apart from the nodata translation).
HoleFillResult fillGridHoles(double** grid, double** zone, int nrows, int ncols, double fileNodata,
                             double nodata, int fillMode, double fillValue, bool strict,
                             std::vector<FilledCell>* filled);
