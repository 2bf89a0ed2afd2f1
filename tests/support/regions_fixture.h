// Stand-in for the domain decomposition in tests: from a grid of owner
// instances it builds what the decomposition hands to every model object
// (mpiRegions, the mpiHelper run lists, the own row range, the column
// ranges, cellsPerInstance and both halo lists), by the same rules.
#pragma once

#include <algorithm>
#include <vector>

#include "base/modelobject.h"

// owners[r - 1][c - 1]: the instance owning cell (r, c), or NODATA for a
// cell without data.
using OwnerGrid = std::vector<std::vector<double>>;

// A 2 x 4 grid split so that a row is shared: row 1 cut between instances
// 0 and 1 (columns 1-2 and 3-4), row 2 on instance 2 (each clipped to the
// last instance of `size`).
inline OwnerGrid cutTwoByFourOwners(int size) {
    OwnerGrid cut(2, std::vector<double>(4, 0.0));
    for (int c = 1; c <= 4; ++c) {
        cut[0][c - 1] = c <= 2 ? 0 : std::min(1, size - 1);
        cut[1][c - 1] = std::min(2, size - 1);
    }
    return cut;
}

// Every data cell of row r owned by ownerPerRow[r - 1]; hasData(r, c) false
// gives NODATA.
template <typename HasData>
OwnerGrid ownersByRow(const std::vector<int>& ownerPerRow, int ncols, HasData hasData) {
    OwnerGrid g(ownerPerRow.size(), std::vector<double>(static_cast<std::size_t>(ncols), NODATA));
    for (std::size_t r = 0; r < ownerPerRow.size(); ++r)
        for (int c = 0; c < ncols; ++c)
            if (hasData(static_cast<int>(r) + 1, c + 1)) g[r][c] = ownerPerRow[r];
    return g;
}

// Sets rank and size from MPI, the geometry (ncols, nrows, own rows, nodata
// NODATA, cellsize 1), columnRanges, mpiRegions and mpiHelper (all rows
// allocated), cellsPerInstance and the halo lists of mo. Undo with
// releaseRegionsFixture.
void buildRegionsFixture(modelobject& mo, const OwnerGrid& owners);
void releaseRegionsFixture(modelobject& mo);

// The halo receive list instance `instance` builds for the owner grid.
HaloList haloReceiveListOf(const OwnerGrid& owners, int instance);

// Rows an instance holds: every row on instance 0, elsewhere the own rows,
// with one more row on each side (within the grid) for haloRows.
void heldRows(const modelobject& mo, bool haloRows, int& from, int& to);
// A grid of the held rows (other rows null, so a stray access shows).
double** allocOwnGrid(modelobject& mo, bool haloRows = false);
void freeOwnGrid(modelobject& mo, double** grid, bool haloRows = false);
