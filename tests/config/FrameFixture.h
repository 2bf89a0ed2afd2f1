// A configuration-like model object for the spatial-frame tests: a grid
// table, a geometry and a zone grid held whole on instance 0 (own rows plus
// one halo row elsewhere), with the console copy of the diagnostics captured.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/GridTable.h"
#include "base/modelobject.h"

struct FrameFixture : ::testing::Test {
    std::ostringstream console;
    DiagStream diag{"diag.xml", 4, console};
    modelobject mo{&diag, "control.txt", 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
    std::vector<double**> owned;  // matrices to free: grid, first row, last row
    std::vector<std::pair<int, int>> ownedRows;

    void SetUp() override {
        std::strcpy(mo.moduleName, "defaults");
        mo.gridTable = newGridTable();
        mo.geometry.nodata = -9999.0;
        mo.geometry.cellsize = 100.0;
    }
    void TearDown() override {
        for (size_t k = 0; k < owned.size(); ++k)
            mo.freeMatrix(owned[k], ownedRows[k].first, ownedRows[k].second, 1, mo.geometry.ncols, mo.geometry.nrows);
        for (int i = 0; i < GRID_TABLE_SIZE; ++i) mo.releaseGrid(i);
        deleteGridTable(mo.gridTable);
        if (mo.controlFile) std::fclose(mo.controlFile);
        mo.controlFile = nullptr;
        mo.releaseAll();
    }

    // A grid of rows 1..values.size() from text rows ("." is nodata), kept
    // for rows rowFrom..rowTo only; registered at index when index > 0.
    double** grid(const std::vector<std::vector<double>>& values, int index = 0, const char* name = "grid",
                  int rowFrom = 1, int rowTo = -1) {
        mo.geometry.nrows = static_cast<int>(values.size());
        mo.geometry.ncols = values.empty() ? 0 : static_cast<int>(values[0].size());
        if (rowTo < 0) rowTo = mo.geometry.nrows;
        double** g = mo.allocMatrix(rowFrom, rowTo, 1, mo.geometry.ncols, mo.geometry.nrows);
        for (int i = rowFrom; i <= rowTo; ++i)
            for (int j = 1; j <= mo.geometry.ncols; ++j) g[i][j] = values[i - 1][j - 1];
        owned.push_back(g);
        ownedRows.emplace_back(rowFrom, rowTo);
        if (index > 0) mo.registerGrid(index, (std::string(name) + ".asc").c_str(), g, nullptr, 1, name, 0, rowFrom, rowTo);
        return g;
    }

    template <typename F>
    int thrownCode(F&& f) {
        try {
            f();
        } catch (int code) {
            return code;
        }
        return 0;
    }

    bool said(const std::string& text) const { return console.str().find(text) != std::string::npos; }
};

constexpr double ND = -9999.0;
