// The own-cell loop: every per-cell computation of a sub-model runs through
// it, so that which cells an instance computes is decided in one place.
//
// An instance computes the cells of its rows rowFrom..rowTo that lie in the
// row's column range, that the domain decomposition gives to it (the row
// strips are cut cell by cell, so a row may be shared by two instances), and,
// when a mask grid is given, whose mask value is not nodata.
//
// forEachOwnCell runs the rows in parallel with OpenMP (dynamic schedule
// over rows: rows differ in length). The body gets (row, column), must not
// throw, allocate or do I/O, and may write only to its own cell or to
// per-thread storage. Errors found inside are recorded and raised after the
// loop (see FirstCellError).
//
// Sums over cells must not depend on how rows are split over threads or
// instances: sumOwnCellsByRow adds each row in column order into a per-row
// partial and the partials in row order. The largest and smallest value
// (maxOwnCellsByRow, minOwnCellsByRow, maxOverRows) are combined the same
// way, so no reduction over cells is left to the OpenMP runtime.
//
// Point sweeps that read their neighbours' new values run in red-black
// order: cellsOfColour keeps the cells whose (row + column) is even (colour
// 0) or odd (colour 1), so no cell of a sweep is a 4-neighbour of another.
#pragma once

#include <omp.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/MPIDistribution.h"
#include "base/modelobject.h"
#include "base/types.h"

struct OwnCells {
    int rowFrom = 1;
    int rowTo = 0;
    const ColumnRange* ranges = nullptr;  // indexed by row
    double** owners = nullptr;            // instance of each cell; null: every cell is ours
    int rank = 0;
    double** mask = nullptr;              // cells holding `nodata` here are skipped; null: none
    double nodata = -9999.0;
    int colour = -1;                      // 0 or 1: only cells with (r + c) % 2 == colour; -1: all

    // Whether cell (r, c) of the rows is one of these cells; for work
    // outside the loops below, which reach only cells of the right colour.
    bool owns(int r, int c) const {
        if (colour >= 0 && (r + c) % 2 != colour) return false;
        return ownsVisited(r, c);
    }
    // The test of a cell the loops reach by firstColumn and columnStep: its
    // colour is right by the stepping, so only owner and mask are left.
    bool ownsVisited(int r, int c) const {
        if (owners && owners[r][c] != rank) return false;
        return !mask || mask[r][c] != nodata;
    }
    // The first column of row r's range a loop visits, and the column step.
    int firstColumn(int r) const {
        const int first = ranges[r].first;
        return colour >= 0 && (r + first) % 2 != colour ? first + 1 : first;
    }
    int columnStep() const { return colour >= 0 ? 2 : 1; }
};

// The cells `mo` computes; `mask` (usually the zone grid) excludes its
// nodata cells.
inline OwnCells ownCellsOf(const modelobject& mo, double** mask = nullptr) {
    OwnCells cells;
    cells.rowFrom = mo.geometry.rowFrom;
    cells.rowTo = mo.geometry.rowTo;
    cells.ranges = mo.columnRanges;
    cells.owners = mo.mpiRegions;
    cells.rank = mo.rank;
    cells.mask = mask;
    cells.nodata = mo.geometry.nodata;
    return cells;
}

// Every cell of the same rows and column ranges, whoever owns it and
// whatever the mask holds: for clearing, in a row strip that is shared, the
// cells the instance does not compute.
inline OwnCells allCellsOfRows(OwnCells cells) {
    cells.owners = nullptr;
    cells.mask = nullptr;
    return cells;
}

// The cells of one colour of the red-black order (0 or 1).
inline OwnCells cellsOfColour(OwnCells cells, int colour) {
    cells.colour = colour;
    return cells;
}

// Runs column(c) on the cells of row r, in column order: every loop below
// walks a row this one way.
template <typename Column>
inline void forOwnColumnsOfRow(const OwnCells& cells, int r, Column&& column) {
    const int last = cells.ranges[r].last;
    const int step = cells.columnStep();
    for (int c = cells.firstColumn(r); c <= last; c += step)
        if (cells.ownsVisited(r, c)) column(c);
}

template <typename Body>
void forEachOwnCell(const OwnCells& cells, Body&& body) {
#pragma omp parallel for schedule(dynamic)
    for (int r = cells.rowFrom; r <= cells.rowTo; ++r) forOwnColumnsOfRow(cells, r, [&](int c) { body(r, c); });
}

// The same cells in row-major order on the calling thread, for work whose
// result depends on the order (appending to lists, reporting).
template <typename Body>
void forEachOwnCellInOrder(const OwnCells& cells, Body&& body) {
    for (int r = cells.rowFrom; r <= cells.rowTo; ++r) forOwnColumnsOfRow(cells, r, [&](int c) { body(r, c); });
}

// Sum of value(r, c) over the own cells: rows in parallel, each row summed in
// column order into rowPartials[r], the partials added in row order. The
// result is the same on any thread count. rowPartials is the caller's buffer
// (kept between steps, so nothing is allocated per step once it is sized);
// its entries for rows the instance holds are overwritten, so the caller can
// combine the partials of several instances row by row.
template <typename Value>
double sumOwnCellsByRow(const OwnCells& cells, std::vector<double>& rowPartials, Value&& value) {
    if (static_cast<int>(rowPartials.size()) <= cells.rowTo) rowPartials.resize(cells.rowTo + 1, 0.0);
#pragma omp parallel for schedule(dynamic)
    for (int r = cells.rowFrom; r <= cells.rowTo; ++r) {
        double partial = 0.0;
        forOwnColumnsOfRow(cells, r, [&](int c) { partial += value(r, c); });
        rowPartials[r] = partial;
    }
    double sum = 0.0;
    for (int r = cells.rowFrom; r <= cells.rowTo; ++r) sum += rowPartials[r];
    return sum;
}

// The two ways rows and cells are combined into an extreme. std::max(x, v)
// and std::min(x, v) keep x when v is NaN, so a NaN is passed over in the
// same way on any thread count.
struct TakeLarger {
    double operator()(double kept, double value) const { return std::max(kept, value); }
};
struct TakeSmaller {
    double operator()(double kept, double value) const { return std::min(kept, value); }
};

// combine(...combine(combine(start, rowValue(rowFrom)), rowValue(rowFrom + 1))...)
// for a row-at-a-time extreme: rows run in parallel, rowPartials[r] keeps
// combine(start, rowValue(r)) (as in sumOwnCellsByRow), and the rows are
// combined in row order.
template <typename Combine, typename RowValue>
double combineOverRows(const OwnCells& cells, std::vector<double>& rowPartials, double start, Combine combine,
                       RowValue&& rowValue) {
    if (static_cast<int>(rowPartials.size()) <= cells.rowTo) rowPartials.resize(cells.rowTo + 1, 0.0);
#pragma omp parallel for schedule(dynamic)
    for (int r = cells.rowFrom; r <= cells.rowTo; ++r) rowPartials[r] = combine(start, rowValue(r));
    double result = start;
    for (int r = cells.rowFrom; r <= cells.rowTo; ++r) result = combine(result, rowPartials[r]);
    return result;
}

// The extreme of value(r, c) over the own cells and `start`, each row taken
// in column order.
template <typename Combine, typename Value>
double combineOwnCellsByRow(const OwnCells& cells, std::vector<double>& rowPartials, double start, Combine combine,
                            Value&& value) {
    return combineOverRows(cells, rowPartials, start, combine, [&](int r) {
        double partial = start;
        forOwnColumnsOfRow(cells, r, [&](int c) { partial = combine(partial, value(r, c)); });
        return partial;
    });
}

// The largest of rowValue(r) over the rows rowFrom..rowTo, and of `floor`:
// for work that goes a whole row at a time (a row's own cells are its
// business).
template <typename RowValue>
double maxOverRows(const OwnCells& cells, std::vector<double>& rowPartials, double floor, RowValue&& rowValue) {
    return combineOverRows(cells, rowPartials, floor, TakeLarger{}, rowValue);
}

// The largest of value(r, c) over the own cells, and of `floor` (the
// result when no cell gives more, e.g. for an instance without cells).
template <typename Value>
double maxOwnCellsByRow(const OwnCells& cells, std::vector<double>& rowPartials, double floor, Value&& value) {
    return combineOwnCellsByRow(cells, rowPartials, floor, TakeLarger{}, value);
}

// The smallest of value(r, c) over the own cells, and of `ceiling`.
template <typename Value>
double minOwnCellsByRow(const OwnCells& cells, std::vector<double>& rowPartials, double ceiling, Value&& value) {
    return combineOwnCellsByRow(cells, rowPartials, ceiling, TakeSmaller{}, value);
}

// An error met inside a parallel cell loop: each thread records the first
// cell (in row-major order) that failed; after the loop the caller raises
// the one of the lowest cell, so the message is the same on any thread count.
class FirstCellError {
public:
    void record(int r, int c, int code) {
#pragma omp critical(quorv_first_cell_error)
        {
            if (!failed || r < row || (r == row && c < col)) {
                failed = true;
                row = r;
                col = c;
                errorCode = code;
            }
        }
    }
    bool any() const { return failed; }
    int failedRow() const { return row; }
    int failedColumn() const { return col; }
    int code() const { return errorCode; }

private:
    bool failed = false;
    int row = 0;
    int col = 0;
    int errorCode = 0;
};

// Raises the error of the first failing cell over all instances (row-major
// order) through raiseFirstFailureOfAll: every instance calls it after its
// loop, failed or not; `message` is the text for this instance's own first
// failed cell. Without it a cell failing only on another instance stopped
// that instance alone, and its reason never reached instance 0.
inline void raiseFirstCellErrorOfAll(DiagStream* diag, const FirstCellError& error, const std::string& message,
                                     int ncols) {
    const long long place =
        error.any() ? error.failedRow() * (static_cast<long long>(ncols) + 1) + error.failedColumn() : noFailurePlace;
    raiseFirstFailureOfAll(diag, place, error.code(), message);
}
