// The zone cells of a stack, for the writes that take no gathered copy.
#pragma once

#include <cstring>
#include <vector>

#include "base/GridTable.h"
#include "base/modelobject.h"

// A stack written by the instance itself (one instance in any
// form, every instance of a split in the binary form, which each writes
// its own block of): a gathered stack holds the zone cells only, so this
// copy has nodata at every level beyond them. Rows the instance does not
// hold stay null rows, which the writers fill with nodata as before.
class ZoneCellsOnlyStack {
public:
    double*** of(const modelobject& m, double*** stack, int levels) {
        double** zone = m.gridTable ? m.gridTable[1].data : nullptr;
        if (!zone || !stack) return stack;
        const GridGeometry& g = m.geometry;
        const std::size_t perCell = static_cast<std::size_t>(levels) + 1;
        const std::size_t perRow = static_cast<std::size_t>(g.ncols + 1) * perCell;
        int held = 0;
        for (int r = 1; r <= g.nrows; ++r)
            if (stack[r]) ++held;
        values.assign(static_cast<std::size_t>(held) * perRow, g.nodata);
        cells.assign(static_cast<std::size_t>(held) * (g.ncols + 1), nullptr);
        rows.assign(static_cast<std::size_t>(g.nrows) + 1, nullptr);
        std::size_t k = 0;
        for (int r = 1; r <= g.nrows; ++r) {
            if (!stack[r]) continue;
            double** row = cells.data() + k * (g.ncols + 1);
            double* block = values.data() + k * perRow;
            const double* zoneRow = zone[r];
            for (int c = 1; c <= g.ncols; ++c) {
                row[c] = block + c * perCell;
                if (zoneRow && zoneRow[c] > g.nodata) std::memcpy(row[c], stack[r][c], perCell * sizeof(double));
            }
            rows[r] = row;
            ++k;
        }
        return rows.data();
    }

private:
    std::vector<double> values;
    std::vector<double*> cells;
    std::vector<double**> rows;
};
