// A model object with a grid table and small grids in memory, for the
// start-up grid builders: the zone grid at position 1, the elevation model
// at position 2, further grids added by name. Grids are given as text rows
// (top row first), "x" or "-9999" for nodata.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/GridTable.h"
#include "base/modelobject.h"

using Rows = std::vector<std::vector<double>>;

inline Rows parseRows(const std::vector<std::string>& text) {
    Rows rows;
    for (const std::string& line : text) {
        std::istringstream in(line);
        std::vector<double> row;
        std::string word;
        while (in >> word) row.push_back(word == "x" ? -9999.0 : std::stod(word));
        rows.push_back(row);
    }
    return rows;
}

// A grid of nrows x ncols filled with value.
inline Rows filledRows(int nrows, int ncols, double value) {
    return Rows(static_cast<std::size_t>(nrows), std::vector<double>(static_cast<std::size_t>(ncols), value));
}

template <typename F>
int codeOf(F&& f) {
    try {
        f();
    } catch (int code) {
        return code;
    }
    return 0;
}

struct StartupGridFixture : ::testing::Test {
    std::ostringstream console;
    DiagStream diag{"diag.xml", 4, console};
    modelobject mo{&diag, "control.txt", 0, 1, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
    GridTableEntry* table = newGridTable();
    ColumnRange* ranges = nullptr;
    std::vector<std::pair<double**, int>> owned;  // matrices and their first row
    int configGridCount = 0;

    void SetUp() override {
        std::strcpy(mo.moduleName, "defaults");
        mo.gridTable = table;
        // One instance holding every row, as the single-instance run does.
        mo.rank = 0;
        mo.size = 1;
    }
    void TearDown() override {
        for (int i = 1; i < GRID_TABLE_SIZE; ++i) {
            GridTableEntry& e = table[i];
            if (e.fileName && e.data) mo.freeMatrix(e.data, e.rowFrom, e.rowTo, 1, mo.geometry.ncols, mo.geometry.nrows);
            if (e.fileName) mo.releaseGrid(i);
        }
        delete[] ranges;
        ranges = nullptr;
        mo.columnRanges = nullptr;
        if (mo.controlFile) std::fclose(mo.controlFile);
        mo.controlFile = nullptr;
        mo.releaseAll();
        deleteGridTable(table);
        table = nullptr;
    }
    // A fresh object and grid table, for tables of cases in one test.
    void reset() {
        TearDown();
        table = newGridTable();
        mo = modelobject{&diag, "control.txt", 0, 1, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
        console.str("");
        configGridCount = 0;
        SetUp();
    }

    // Geometry and zone grid; column ranges from the zone grid's data cells.
    void setZones(const Rows& zone, double cellsize = 1.0, double xll = 0.0, double yll = 0.0) {
        GridGeometry& g = mo.geometry;
        g.nrows = static_cast<int>(zone.size());
        g.ncols = static_cast<int>(zone[0].size());
        g.rowFrom = 1;
        g.rowTo = g.nrows;
        g.xllcorner = xll;
        g.yllcorner = yll;
        g.cellsize = cellsize;
        g.nodata = -9999.0;
        addGrid(1, "[zone_grid]", "zones.asc", zone);
        ranges = new ColumnRange[g.nrows + 1];
        for (int r = 1; r <= g.nrows; ++r)
            for (int k = 1; k <= g.ncols; ++k)
                if (zone[r - 1][k - 1] != -9999.0) {
                    if (ranges[r].first == 0) ranges[r].first = k;
                    ranges[r].last = k;
                }
        mo.columnRanges = ranges;
    }

    double** addGrid(int position, const char* name, const char* file, const Rows& values) {
        const GridGeometry& g = mo.geometry;
        double** grid = mo.allocMatrix(1, g.nrows, 1, g.ncols, g.nrows);
        for (int r = 1; r <= g.nrows; ++r)
            for (int k = 1; k <= g.ncols; ++k) grid[r][k] = values[r - 1][k - 1];
        mo.registerGrid(position, file, grid, nullptr, 0, name, 0, 1, g.nrows);
        if (position > 2) ++configGridCount;
        return grid;
    }
    // Adds a grid at the first free position.
    double** addGrid(const char* name, const char* file, const Rows& values) {
        int p = 1;
        while (table[p].fileName) ++p;
        return addGrid(p, name, file, values);
    }

    double** grid(const char* name) {
        const int p = mo.findGrid(name, true);
        return p > 0 ? table[p].data : nullptr;
    }
    bool said(const std::string& text) const { return console.str().find(text) != std::string::npos; }
    // Occupies every free position up to 999.
    void fillTable() {
        for (int p = 1; p < 1000; ++p)
            if (!table[p].fileName) mo.registerGrid(p, "taken", nullptr, nullptr, 0, "taken", 0, 1, 1);
    }
};

// Reads an ASCII grid with its six-line header into rows (test data only).
struct AsciiGrid {
    int ncols = 0, nrows = 0;
    double xll = 0, yll = 0, cellsize = 0, nodata = -9999.0;
    Rows rows;
    bool read(const std::string& file) {
        std::ifstream in(file);
        if (!in) return false;
        // Header lines: a key and a value each, the nodata line optional.
        std::string key;
        double value = 0;
        while (in >> key && std::isalpha(static_cast<unsigned char>(key[0]))) {
            in >> value;
            for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (key == "ncols") ncols = static_cast<int>(value);
            if (key == "nrows") nrows = static_cast<int>(value);
            if (key == "xllcorner") xll = value;
            if (key == "yllcorner") yll = value;
            if (key == "cellsize") cellsize = value;
            if (key == "nodata_value") nodata = value;
        }
        rows = filledRows(nrows, ncols, nodata);
        bool first = true;
        for (auto& row : rows)
            for (double& v : row) {
                if (first) {
                    v = std::stod(key);
                    first = false;
                } else {
                    in >> v;
                }
            }
        return static_cast<bool>(in);
    }
};
