// Small grids drawn as text and a configuration object to decompose them.
// Map characters: '.' no data, 'x' a cell with data, '0'..'9' a cell with
// data whose river_links value is that digit.
#pragma once

#include <gtest/gtest.h>
#include <mpi.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/GridTable.h"
#include "base/modelobject.h"
#include "config/MPIRegions.h"
#include "support/mpi_watchdog.h"

// A whole grid, rows 1..nrows and columns 1..ncols (row and column 0
// unused), in one vector so that a stray access shows under the sanitizer.
struct TestGrid {
    int nrows = 0;
    int ncols = 0;
    std::vector<double> cells;
    std::vector<double*> rows;

    TestGrid(int nr, int nc, double fill) : nrows(nr), ncols(nc), cells(static_cast<size_t>((nr + 1) * (nc + 1)), fill) {
        rows.assign(static_cast<size_t>(nr + 1), nullptr);
        for (int r = 0; r <= nr; ++r) rows[static_cast<size_t>(r)] = &cells[static_cast<size_t>(r * (nc + 1))];
    }
    double** data() { return rows.data(); }
    double* operator[](int r) { return rows[static_cast<size_t>(r)]; }
};

struct MapGrids {
    TestGrid zone;
    TestGrid river;
    TestGrid elevation;

    explicit MapGrids(const std::vector<std::string>& map)
        : zone(static_cast<int>(map.size()), static_cast<int>(map[0].size()), NODATA),
          river(static_cast<int>(map.size()), static_cast<int>(map[0].size()), NODATA),
          elevation(static_cast<int>(map.size()), static_cast<int>(map[0].size()), NODATA) {
        for (int r = 1; r <= zone.nrows; ++r)
            for (int c = 1; c <= zone.ncols; ++c) {
                const char ch = map[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)];
                if (ch == '.') continue;
                zone[r][c] = 1.0;
                elevation[r][c] = 1000.0 - 10.0 * r - c;  // falls towards the bottom
                river[r][c] = (ch >= '0' && ch <= '9') ? ch - '0' : NODATA;
            }
    }
    int dataCells() const {
        int n = 0;
        for (double v : zone.cells) n += v > NODATA ? 1 : 0;
        return n;
    }
};

struct DecompositionFixture {
    std::ostringstream console;
    DiagStream diag{"diag.xml", 4, console};
    modelobject config{&diag, "control.txt", 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
    MPIDecomposition out;
    int configGridCount = 0;
    // A mismatched exchange would hang: end the test run instead.
    MpiWatchdog watchdog{::testing::UnitTest::GetInstance()->current_test_info()->name(), 300};

    DecompositionFixture(int nrows, int ncols) {
        config.gridTable = newGridTable();
        config.geometry.nrows = nrows;
        config.geometry.ncols = ncols;
        config.geometry.nodata = NODATA;
        config.geometry.cellsize = 1.0;
    }
    ~DecompositionFixture() {
        GridTableEntry* table = config.gridTable;
        for (int p = 0; p < GRID_TABLE_SIZE; ++p) {
            if (table[p].data)
                config.freeMatrix(table[p].data, table[p].rowFrom, table[p].rowTo, 1, config.geometry.ncols,
                                  config.geometry.nrows);
            config.releaseGrid(p);
        }
        deleteGridTable(table);
        config.releaseAll();
    }

    // Runs the decomposition; the thrown code, or 0.
    int run(const MPIRegionsInput& in) {
        try {
            createMPIRegions(config, in, out, configGridCount);
        } catch (int code) {
            return code;
        }
        return 0;
    }
};

inline int mpiRank() {
    int r = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &r);
    return r;
}

inline int mpiSize() {
    int s = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &s);
    return s;
}

// Number of runs of a run-list row before its terminating pair, following
// the distribution's rule that the terminating pair must fit in the row;
// -1 when it does not. instanceZero: pairs (instance, length) end at a
// length of 0, otherwise pairs (first column, length) end at a column of 0.
inline int runsBeforeTerminator(const double* runs, int ncols, bool instanceZero) {
    for (int k = 1;; ++k) {
        if (2 * k > ncols) return -1;
        const double key = instanceZero ? runs[2 * k] : runs[2 * k - 1];
        if (key <= 0) return k - 1;
        if (2 * k + 2 > ncols) return -1;
    }
}
