/*
 * Replaces cells without a value in a grid with 1-based rows and columns by a near value or a
 * fixed one, and blanks cells outside the zone. Filling first turns the nodata value of the file
 * into the working one, then decides each cell in a copy while the ring search reads the grid
 * itself. The copy goes back only at the end, so a strict stop returns before any fill reaches the
 * grid.
 */
#include "base/holefill.h"

#include <cstring>

bool findRingValue(double** grid, int nrows, int ncols, double nodata, int row, int col,
                   double& value) {
    // For k = 1 this scans row-1 at col, then row from col-1 to col+1, then row+1 from col-2 to
    // col+2. The first value met wins, so upper rows and left columns go first within a ring.
    for (int k = 1; k <= 10; ++k) {
        for (int i = 0; i <= 2 * k; ++i) {
            int r = row - k + i;
            if (r < 1 || r > nrows) continue;
            // Columns are clipped to the grid, while rows outside it are skipped above.
            int from = col - i < 1 ? 1 : col - i;
            int to = col + i > ncols ? ncols : col + i;
            for (int c = from; c <= to; ++c) {
                if (grid[r][c] != nodata) {
                    value = grid[r][c];
                    return true;
                }
            }
        }
    }
    return false;
}

HoleFillResult fillGridHoles(double** grid, double** zone, int nrows, int ncols, double fileNodata,
                             double nodata, int fillMode, double fillValue, bool strict,
                             std::vector<FilledCell>* filled) {
    HoleFillResult result;
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (grid[r][c] == fileNodata) grid[r][c] = nodata;

    // Values come from the grid as read, never from the copy, so a filled
    // value does not spread into the next hole.
    std::vector<double> copy(static_cast<std::size_t>(nrows) * ncols);
    // Column 0 is left out of the copy: with ncols 5, cell (2,3) lies at index 7.
    for (int r = 1; r <= nrows; ++r)
        std::memcpy(&copy[static_cast<std::size_t>(r - 1) * ncols], grid[r] + 1, sizeof(double) * ncols);

    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            double& out = copy[static_cast<std::size_t>(r - 1) * ncols + (c - 1)];
            bool zoneHasData = !zone || !zone[r] || zone[r][c] != nodata;
            if (grid[r][c] != nodata) {
                if (!zoneHasData) out = nodata;
                continue;
            }
            // A hole outside the zone stays nodata and is not counted.
            if (!zoneHasData) continue;
            ++result.holes;
            if (fillMode == 2) {
                out = fillValue;
                continue;
            }
            double value;
            if (findRingValue(grid, nrows, ncols, nodata, r, c, value)) {
                out = value;
                if (strict && filled) filled->push_back({r, c, grid[r][c], value});
            } else if (strict) {
                result.tooBigHole = true;
                result.holeRow = r;
                result.holeCol = c;
                return result;
            } else {
                out = fillValue;
                ++result.fixedFills;
            }
        }
    }
    // Cells outside the zone grid lose their values even when there was no
    // hole to fill.
    for (int r = 1; r <= nrows; ++r)
            std::memcpy(grid[r] + 1, &copy[static_cast<std::size_t>(r - 1) * ncols], sizeof(double) * ncols);
    return result;
}
