// Snow slides over the whole grid, and the fixed grids they need.
//
// Cells are visited from the highest to the lowest. A cell steeper than the
// minimum slide slope releases the fraction f of its snow (mm, on the
// non-glacierized part weighted 1 - q and on the glacierized part weighted q,
// q the glacier share). Released snow and the moving snow the cell received
// pass to its up, left, right and down neighbours of the same zone by the
// cell's normalised slide fractions; a neighbour keeps up to its deposition
// capacity (mm) and the excess moves on as its mobile mass. Mass that reaches
// a cell visited before stays there. At the end every cell takes its
// deposition and mobile mass into its storages, so the domain's snow is
// conserved. Depths are in mm water equivalent.
#pragma once

#include "base/types.h"

namespace snowslides {

// Grids addressed [row][column], rows 1..nrows of the whole grid.
struct SlideGrids {
    int nrows = 0;
    int ncols = 0;
    const ColumnRange* ranges = nullptr;  // may be null: every column
    double nodata = -9999.0;
    double** zone = nullptr;
    double** slope = nullptr;       // degrees
    double** fraction[4] = {nullptr, nullptr, nullptr, nullptr};  // up, left, right, down
    double** maxDeposition = nullptr;
    double** orderRow = nullptr;
    double** orderCol = nullptr;
    double** total = nullptr;
    double** liquid = nullptr;
    double** solid = nullptr;
    // Glacierized part (all null without it) and the glacier share.
    double** glacierTotal = nullptr;
    double** glacierLiquid = nullptr;
    double** glacierSolid = nullptr;
    double** glacierShare = nullptr;
    double** input = nullptr;       // out: snow released by the cell
    double** mobile = nullptr;      // out: moving snow that stays in the cell
    double** deposition = nullptr;  // out: snow deposited in the cell
    double minSlideSlope = 30.0;
    double slideMassFraction = 0.01;
};

void computeSlides(SlideGrids& g);

// Deposition capacity (mm): (1 - s / maxSlope) * factor below maxSlope, 0
// from it on; nodata off the zones.
double depositionCapacity(double slope, double maxSlope, double factor);

// The cells from the highest to the lowest: the p-th zone cell in row-major
// order receives the row and column of the p-th highest cell (equal
// elevations: the later cell in row-major order first).
void buildElevationOrder(int nrows, int ncols, double nodata, double** zone, double** elevation,
                         double** orderRow, double** orderCol);

}  // namespace snowslides
