// A small run for sub-model tests: a 3 x 2 grid with zones 3 and 7 (one
// cell without data), its grid table and zone tables, and a control file
// written by the test.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/teilmodellklasse.h"
#include "base/DiagStream.h"
#include "base/GridTable.h"

// A module as the derived classes build it: the base reads the header, the
// derived part would read the rest of the section and closes the file.
class TestModule : public teilmodellklasse {
public:
    // With closeFile false the control file stays open in controlFile, at the place where the base
    // class stopped reading.
    TestModule(const SubmodelContext& c, const char* section, bool required, bool closeFile = true)
        : teilmodellklasse(c, section, required) {
        if (closeFile && controlFile) {
            std::fclose(controlFile);
            controlFile = nullptr;
        }
    }
};

// 1-based matrix with its own storage.
struct TestGrid {
    // Row 0 and column 0 are allocated but unused, so that indices start at 1. A 3 x 2 grid has 4
    // * 3 = 12 values; row 2 starts at storage[6] and cell (2, 1) is storage[7]. The row pointers
    // point into storage, which must therefore not be resized.
    TestGrid(int rows, int cols, double value = 0.0)
        : storage((rows + 1) * (cols + 1), value), rowPointers(rows + 1, nullptr) {
        for (int r = 1; r <= rows; r++) rowPointers[r] = &storage[r * (cols + 1)];
    }
    double** data() { return rowPointers.data(); }
    std::vector<double> storage;
    std::vector<double*> rowPointers;
};

// Owns everything a context points to, so it must outlive the modules built on it. Tests write the
// control file, construct a module from context() and read its messages with takeConsole().
class SubmodelRun {
public:
    SubmodelRun() : zoneGrid(3, 2), diag("diag.xml", 4, console) {
        // Rows: (3, 3) / (7, nodata) / (7, 7)
        const double codes[3][2] = {{3, 3}, {7, -9999}, {7, 7}};
        for (int r = 1; r <= 3; r++)
            for (int c = 1; c <= 2; c++) zoneGrid.data()[r][c] = codes[r - 1][c - 1];
        table = newGridTable();
        registrar.diag = &diag;
        registrar.gridTable = table;
        registrar.geometry = geometry();
        registrar.registerGrid(1, "zones.asc", zoneGrid.data(), nullptr, 1, "zones", 0, 1, 3);
        zones.assign(3, ZoneRecord());
        zones[0].code = 1;
        zones[0].areaFraction = 0.005;
        zones[1].code = 3;
        // Zone 3 covers 2 of the 5 data cells, zone 7 the other 3, hence 0.4 and 0.6.
        zones[1].areaFraction = 0.4;
        zones[2].code = 7;
        zones[2].areaFraction = 0.6;
        // Indexed by zone code up to 7, giving the position in zones: code 7 leads to zones[2].
        // Codes without an entry of their own lead to zones[0].
        zoneIndex.assign(8, 0);
        zoneIndex[3] = 1;
        zoneIndex[7] = 2;
        ranges.assign(4, ColumnRange());
        // Row 2 also runs to column 2, so a loop over the range meets the cell without data.
        for (int r = 1; r <= 3; r++) ranges[r] = ColumnRange{1, 2};
    }
    ~SubmodelRun() {
        // Goes over the whole table, so grids registered during the test are released too, before
        // the table is deleted.
        for (int i = 1; i < GRID_TABLE_SIZE; i++)
            if (table[i].name) registrar.releaseGrid(i);
        deleteGridTable(table);
    }

    static GridGeometry geometry() {
        GridGeometry g;
        g.ncols = 2;
        g.nrows = 3;
        g.rowFrom = 1;
        g.rowTo = 3;
        g.xllcorner = 0;
        g.yllcorner = 0;
        g.cellsize = 1000;
        g.nodata = -9999;
        return g;
    }

    SubmodelContext context(const char* controlFile = "control.txt") {
        SubmodelContext c;
        c.diag = &diag;
        c.latitude = 47.5;
        c.longitude = 8.0;
        c.referenceMeridian = 15.0;
        c.controlFileName = controlFile;
        c.reportInterval = 24;
        c.minToIntEnd = 0;
        c.gridTable = table;
        c.zoneIndex = zoneIndex.data();
        c.zoneTable = zones.data();
        c.columnRanges = ranges.data();
        c.zoneCount = 2;
        c.maxZoneCode = 7;
        c.geometry = geometry();
        c.endDate = ModelDate{0, 24, 31, 12, 2001};
        c.outputDir = outputDir;
        c.initialStateDir = outputDir;
        c.subStepCount = 1;
        return c;
    }

    static void writeControlFile(const std::string& text, const char* name = "control.txt") {
        // The temporary stream closes the file at the end of the statement, so a module can read
        // the full text right after.
        std::ofstream(name) << text;
    }

    std::string takeConsole() {
        std::string s = console.str();
        // Emptied so that the next call returns only what was written since.
        console.str("");
        return s;
    }

    TestGrid zoneGrid;
    // Must stay declared before diag, which is constructed with it.
    std::ostringstream console;
    DiagStream diag;
    GridTableEntry* table = nullptr;
    modelobject registrar;
    std::vector<ZoneRecord> zones;
    std::vector<int> zoneIndex;
    std::vector<ColumnRange> ranges;
    char outputDir[8] = "";
};
