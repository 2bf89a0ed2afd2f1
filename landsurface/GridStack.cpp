/*
 * Keeps a sliding window of grids and averages one cell over it; the grid that falls out is handed
 * to the next newGrid, so a full window in steady use needs no further allocation.
 */
#include "landsurface/GridStack.h"

GridStack::GridStack(int capacity, int first, int last, int rows, int columns)
    : limit(capacity < 1 ? 1 : capacity), firstRow(first), lastRow(last), rowCount(rows), columnCount(columns) {}

GridStack::~GridStack() {
    while (!grids.empty()) {
        freeMatrix(grids.back(), firstRow, lastRow, 1, columnCount, rowCount);
        grids.pop_back();
    }
    if (spare) freeMatrix(spare, firstRow, lastRow, 1, columnCount, rowCount);
}

double** GridStack::newGrid() {
    double** g = spare;
    spare = nullptr;
    if (!g) g = allocMatrix(firstRow, lastRow, 1, columnCount, rowCount);
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= columnCount; ++c) g[r][c] = 0.0;
    return g;
}

// With capacity 2 the third push moves the first grid to spare. A spare still waiting there is
// freed first, or its memory would be lost.
void GridStack::pushGrid(double** grid) {
    grids.push_back(grid);
    while (static_cast<int>(grids.size()) > limit) {
        double** oldest = grids.front();
        grids.pop_front();
        if (spare) freeMatrix(spare, firstRow, lastRow, 1, columnCount, rowCount);
        spare = oldest;
    }
}

double GridStack::cellMean(int row, int column) const {
    if (grids.empty()) return 0.0;
    double sum = 0.0;
    for (double** g : grids) sum += g[row][column];
    return sum / static_cast<double>(grids.size());
}
