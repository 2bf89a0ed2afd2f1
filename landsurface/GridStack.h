// The most recent grids of one quantity, first in first out up to a fixed
// capacity, and the mean of one cell over those it holds. The interception
// module keeps the temperatures of the last day in one.
#pragma once

#include <deque>

#include "base/modelobject.h"

class GridStack : public modelobject {
public:
    // A capacity below 1 is taken as 1: a stack that dropped every grid
    // right after its push would have no mean to give.
    GridStack(int capacity, int firstRow, int lastRow, int rowCount, int columnCount);
    ~GridStack() override;

    // A grid of rows firstRow..lastRow and columns 1..columnCount from the
    // stack's own allocation (newGrid); the stack owns it from now on.
    void pushGrid(double** grid);
    double** newGrid();
    double cellMean(int row, int column) const;
    int count() const { return static_cast<int>(grids.size()); }
    // The i-th grid held, oldest first (0 <= i < count()).
    double** gridAt(int i) const { return grids[static_cast<std::size_t>(i)]; }
    int capacity() const { return limit; }

private:
    int limit = 1;
    int firstRow = 1, lastRow = 0, rowCount = 0, columnCount = 0;
    std::deque<double**> grids;  // oldest first
    double** spare = nullptr;    // a dropped grid, reused by the next newGrid
};
