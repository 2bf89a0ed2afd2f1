// A model object on a small raster (4 columns, 3 rows, cell size 100 at
// (1000, 2000)) with a zone grid in entry 1 of its grid table, for the grid
// and stack reader and writer tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/GridTable.h"
#include "base/modelobject.h"

namespace gridio {

// Gives each test a model object with a registered zone grid, plus helpers to build grids and
// stacks, read and write raw files, and check error codes and console text. SetUp builds the
// default raster, and a test may call setGeometry again for another raster or row range. The
// helpers size their arrays from the current geometry, so arrays must be freed before it changes.
constexpr double ND = -9999.0;

// A file that cannot be opened gives an empty string, just like an empty file.
inline std::string slurp(const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void spit(const std::string& name, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes can be read back on
    // return.
    std::ofstream(name, std::ios::binary) << bytes;
}

template <typename T>
std::string binaryOf(const std::vector<T>& values) {
    // Copies the values in the machine's own byte order; T must be trivially copyable.
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

struct Fixture : ::testing::Test {
    std::ostringstream console;
    DiagStream diag{"diag.xml", 4, console};
    modelobject obj{&diag, "control.txt", 0, 1, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
    GridTableEntry* table = nullptr;
    std::vector<ColumnRange> ranges;
    double** zone = nullptr;

    void SetUp() override {
        std::strcpy(obj.moduleName, "gridio");
        setGeometry(4, 3, 1, 3);
    }
    // A raster of ncols x nrows, this instance holding rows from..to, every
    // cell inside the zone.
    void setGeometry(int ncols, int nrows, int from, int to) {
        // Must come first: the old zone is freed with the dimensions still in obj.geometry.
        releaseTable();
        GridGeometry& g = obj.geometry;
        g.ncols = ncols;
        g.nrows = nrows;
        g.rowFrom = from;
        g.rowTo = to;
        g.xllcorner = 1000;
        g.yllcorner = 2000;
        g.cellsize = 100;
        g.nodata = ND;
        ranges.assign(static_cast<std::size_t>(nrows) + 1, ColumnRange{1, ncols});
        // Rows count from 1, so slot 0 is an empty range.
        ranges[0] = ColumnRange{0, -1};
        // obj points into the vector, so ranges must not be resized without setting this again.
        obj.columnRanges = ranges.data();
        table = newGridTable();
        obj.gridTable = table;
        // The zone covers all rows, even when from..to is only a part of them.
        zone = obj.allocMatrix(1, nrows, 1, ncols, nrows);
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) zone[r][c] = 1;
        obj.registerGrid(1, "zone.asc", zone, nullptr, 0, "zone", 0, 1, nrows);
    }
    void releaseTable() {
        if (!table) return;
        // The entry is released before the matrix it was registered with is freed.
        obj.releaseGrid(1);
        obj.freeMatrix(zone, 1, obj.geometry.nrows, 1, obj.geometry.ncols, obj.geometry.nrows);
        deleteGridTable(table);
        table = nullptr;
        obj.gridTable = nullptr;
    }
    void TearDown() override {
        releaseTable();
        obj.releaseAll();
    }

    // The caller frees the result through freeGrid with the same from and to; a negative to means
    // the last row.
    double** grid(const std::function<double(int, int)>& value, int from = 1, int to = -1) {
        const GridGeometry& g = obj.geometry;
        if (to < 0) to = g.nrows;
        double** m = obj.allocMatrix(from, to, 1, g.ncols, g.nrows);
        for (int r = from; r <= to; ++r)
            for (int c = 1; c <= g.ncols; ++c) m[r][c] = value(r, c);
        return m;
    }
    void freeGrid(double** m, int from = 1, int to = -1) {
        const GridGeometry& g = obj.geometry;
        obj.freeMatrix(m, from, to < 0 ? g.nrows : to, 1, g.ncols, g.nrows);
    }
    double*** stack(int levels, const std::function<double(int, int, int)>& value, int from = 1, int to = -1) {
        const GridGeometry& g = obj.geometry;
        if (to < 0) to = g.nrows;
        double*** s = obj.alloc3DMatrix(from, to, 1, g.ncols, levels, g.nrows);
        // levels is the highest index, not a count: levels = 2 fills three values per cell.
        for (int r = from; r <= to; ++r)
            for (int c = 1; c <= g.ncols; ++c)
                for (int l = 0; l <= levels; ++l) s[r][c][l] = value(r, c, l);
        return s;
    }

    // Runs f; the integer it throws, or 0.
    template <typename F>
    int thrownCode(F&& f) {
        try {
            f();
        } catch (int code) {
            // Only int exceptions are caught; other types pass on to the test. A thrown 0 looks
            // like no throw.
            return code;
        }
        return 0;
    }
    // Searches everything printed since the fixture was constructed, not just the last call's
    // output.
    bool said(const std::string& text) const { return console.str().find(text) != std::string::npos; }
};

}  // namespace gridio
