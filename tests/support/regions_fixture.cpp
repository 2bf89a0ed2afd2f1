/*
 * Derives the decomposition data of a model object from one owner grid, which each instance must
 * be given in full and alike, so nothing is exchanged and MPI is asked only for rank and size. The
 * helpers find an instance's own rows and the foreign cells touching it; the receive list turns
 * those cells into runs. The build step runs the same list code for the other instances and
 * mirrors their runs into its own send list. Allocating and freeing a grid both compute the held
 * rows anew, so the geometry must not change in between.
 */
#include "regions_fixture.h"

#include <mpi.h>

namespace {

int rowCount(const OwnerGrid& g) { return static_cast<int>(g.size()); }
int colCount(const OwnerGrid& g) { return g.empty() ? 0 : static_cast<int>(g[0].size()); }
double owner(const OwnerGrid& g, int r, int c) { return g[r - 1][c - 1]; }

// An instance without cells gets the empty range 1 to 0, which callers recognise by to < from.
// Rows between its first and last cell count as own even if none of their cells is.
void ownRows(const OwnerGrid& g, int instance, int& from, int& to) {
    from = 1;
    to = 0;
    bool found = false;
    for (int r = 1; r <= rowCount(g); ++r)
        for (int c = 1; c <= colCount(g); ++c)
            if (owner(g, r, c) == instance) {
                if (!found) from = r;
                found = true;
                to = r;
            }
}

// Cells of other instances that touch a cell of `instance` hold their owner;
// all others NODATA.
OwnerGrid haloGrid(const OwnerGrid& g, int instance) {
    const int nrows = rowCount(g), ncols = colCount(g);
    OwnerGrid halo(g.size(), std::vector<double>(static_cast<std::size_t>(ncols), NODATA));
    static const int dr[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
    static const int dc[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (owner(g, r, c) != instance) continue;
            for (int k = 0; k < 8; ++k) {
                const int nr = r + dr[k], nc = c + dc[k];
                if (nr < 1 || nr > nrows || nc < 1 || nc > ncols) continue;
                const double v = owner(g, nr, nc);
                if (v != instance && v != NODATA) halo[nr - 1][nc - 1] = v;
            }
        }
    return halo;
}

}  // namespace

HaloList haloReceiveListOf(const OwnerGrid& g, int instance) {
    HaloList list;
    int from, to;
    ownRows(g, instance, from, to);
    if (to < from) return list;
    const OwnerGrid halo = haloGrid(g, instance);
    // Touching cells lie at most one row outside the own rows, so one more row on each side,
    // clipped to the grid, is enough.
    const int first = from > 1 ? from - 1 : 1;
    const int last = to < rowCount(g) ? to + 1 : rowCount(g);
    for (int r = first; r <= last; ++r) {
        double prevRegion = -1, prevHalo = -1;
        for (int c = 1; c <= colCount(g); ++c) {
            const double h = halo[r - 1][c - 1];
            if (h < 0) {
                prevRegion = prevHalo = -1;
                continue;
            }
            const double region = owner(g, r, c);
            if (prevRegion == region && prevHalo == h) {
                list.back().count += 1;
            } else if (!list.empty() && list.back().row == r && list.back().partner == static_cast<int>(h)) {
                // The same partner again after a gap: the last run is stretched over the gap. With
                // partner 1 in columns 1, 2 and 5 the count goes from 2 to 5 - 1 + 1 = 5. A run of
                // another partner in between prevents this and a new run starts.
                list.back().count = c - list.back().firstCol + 1;
            } else {
                list.push_back(HaloRun{r, c, 1, static_cast<int>(h)});
            }
            prevRegion = region;
            prevHalo = h;
        }
    }
    return list;
}

void buildRegionsFixture(modelobject& mo, const OwnerGrid& g) {
    MPI_Comm_rank(MPI_COMM_WORLD, &mo.rank);
    MPI_Comm_size(MPI_COMM_WORLD, &mo.size);
    const int nrows = rowCount(g), ncols = colCount(g);
    mo.geometry.nrows = nrows;
    mo.geometry.ncols = ncols;
    mo.geometry.nodata = NODATA;
    mo.geometry.cellsize = 1.0;
    ownRows(g, mo.rank, mo.geometry.rowFrom, mo.geometry.rowTo);

    mo.columnRanges = new ColumnRange[nrows + 1];
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (owner(g, r, c) != NODATA) {
                // A first of 0 means that no data cell was met yet in this row.
                if (mo.columnRanges[r].first == 0) mo.columnRanges[r].first = c;
                mo.columnRanges[r].last = c;
            }

    mo.mpiRegions = mo.allocMatrix(1, nrows, 1, ncols, nrows);
    mo.mpiHelper = mo.allocMatrix(1, nrows, 1, ncols, nrows);
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) mo.mpiRegions[r][c] = owner(g, r, c);

    // Run lists; a row that needs more pairs than fit is cut at element ncols.
    if (mo.rank == 0) {
        // Instance 0 describes whole rows by pairs of owner and length: owners 0 0 1 1 give 0, 2,
        // 1, 2. Lengths are counted up in place, so the matrix has to start out zeroed.
        for (int r = 1; r <= nrows; ++r) {
            double* h = mo.mpiHelper[r];
            double prev = NODATA;
            int k = 0;
            for (int c = 1; c <= ncols; ++c) {
                const double v = owner(g, r, c);
                if (v != prev) {
                    if (2 * k + 2 > ncols) break;
                    h[2 * k + 1] = v;
                    ++k;
                }
                h[2 * k] += 1;
                prev = v;
            }
        }
    } else {
        // The other instances fill only their own rows, with pairs of first column and length of
        // their own runs: for owners 0 0 1 1 instance 1 gets 3, 2.
        for (int r = mo.geometry.rowFrom; r <= mo.geometry.rowTo; ++r) {
            double* h = mo.mpiHelper[r];
            double prev = NODATA;
            int k = 0;
            for (int c = 1; c <= ncols; ++c) {
                const double v = owner(g, r, c);
                if (v == mo.rank) {
                    if (prev == v) {
                        h[2 * k] += 1;
                    } else {
                        if (2 * k + 2 > ncols) break;
                        ++k;
                        h[2 * k - 1] = c;
                        h[2 * k] = 1;
                    }
                }
                prev = v;
            }
        }
    }

    mo.cellsPerInstance = new int[mo.size + 1]();
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) {
            const double v = owner(g, r, c);
            // The check keeps NODATA from being used as an index.
            if (v > NODATA && v >= 0 && v <= mo.size) ++mo.cellsPerInstance[static_cast<int>(v)];
        }

    mo.haloReceiveList = new HaloList(haloReceiveListOf(g, mo.rank));
    mo.haloSendList = new HaloList();
    // What q receives from this instance is what has to be sent to q, so rows, lengths and order
    // agree on both sides. For owners 0 0 1 1 above 2 2 2 2, instance 0 sends column 2 of row 1 to
    // instance 1 and columns 1 to 2 of row 1 to instance 2.
    for (int q = 0; q < mo.size; ++q) {
        if (q == mo.rank) continue;
        for (const HaloRun& run : haloReceiveListOf(g, q))
            if (run.partner == mo.rank) mo.haloSendList->push_back(HaloRun{run.row, run.firstCol, run.count, q});
    }
}

void releaseRegionsFixture(modelobject& mo) {
    const int nrows = mo.geometry.nrows, ncols = mo.geometry.ncols;
    mo.freeMatrix(mo.mpiRegions, 1, nrows, 1, ncols, nrows);
    mo.freeMatrix(mo.mpiHelper, 1, nrows, 1, ncols, nrows);
    mo.mpiRegions = mo.mpiHelper = nullptr;
    delete[] mo.columnRanges;
    delete[] mo.cellsPerInstance;
    delete mo.haloReceiveList;
    delete mo.haloSendList;
    mo.columnRanges = nullptr;
    mo.cellsPerInstance = nullptr;
    mo.haloReceiveList = mo.haloSendList = nullptr;
}

void heldRows(const modelobject& mo, bool haloRows, int& from, int& to) {
    const int nrows = mo.geometry.nrows;
    from = mo.rank == 0 ? 1 : mo.geometry.rowFrom;
    to = mo.rank == 0 ? nrows : mo.geometry.rowTo;
    // An empty range stays empty. Own rows 3 to 4 of 6 become 2 to 5.
    if (haloRows && to >= from) {
        if (from > 1) --from;
        if (to < nrows) ++to;
    }
}

double** allocOwnGrid(modelobject& mo, bool haloRows) {
    int from, to;
    heldRows(mo, haloRows, from, to);
    return mo.allocMatrix(from, to, 1, mo.geometry.ncols, mo.geometry.nrows);
}

// haloRows must be the value given to allocOwnGrid, or the freed rows differ from the allocated
// ones.
void freeOwnGrid(modelobject& mo, double** grid, bool haloRows) {
    int from, to;
    heldRows(mo, haloRows, from, to);
    mo.freeMatrix(grid, from, to, 1, mo.geometry.ncols, mo.geometry.nrows);
}
