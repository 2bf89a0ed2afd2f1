// A small run for the exposure correction: a grid split over the MPI
// instances by an owner rule, the input grids the module looks up (zones,
// elevation model, slope, aspect, temperature, sunshine, the domain
// decomposition grids), a control file, and the sun position computed here
// independently of the model (Spencer's declination and equation of time,
// hour angle in true solar time).
#pragma once

#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "framework/teilmodellklasse.h"
#include "base/DiagStream.h"
#include "base/GridTable.h"
#include "meteo/Expokorr.h"
#include "support/regions_fixture.h"

namespace expo {

constexpr double PI = 3.14159265358979323846;
constexpr double DEG = PI / 180.0;
constexpr int DEC21 = 355;  // 21 December as day of the year

// Sun azimuth (clockwise from north) and elevation in radians at local clock
// hour `clock` of day-of-year `doy`, latitude latDeg, on the meridian of the
// time zone.
inline void sunAt(int doy, double clock, double latDeg, double& azimuth, double& elevation) {
    const double g = 2 * PI / 365 * (doy - 1 + (clock - 12) / 24);
    const double decl = 0.006918 - 0.399912 * std::cos(g) + 0.070257 * std::sin(g) - 0.006758 * std::cos(2 * g) +
                        0.000907 * std::sin(2 * g) - 0.002697 * std::cos(3 * g) + 0.00148 * std::sin(3 * g);
    const double eqMinutes = 229.18 * (0.000075 + 0.001868 * std::cos(g) - 0.032077 * std::sin(g) -
                                       0.014615 * std::cos(2 * g) - 0.040849 * std::sin(2 * g));
    const double solar = clock + eqMinutes / 60.0;
    const double lat = latDeg * DEG, ha = (solar - 12) * 15 * DEG;
    const double cosz = std::sin(lat) * std::sin(decl) + std::cos(lat) * std::cos(decl) * std::cos(ha);
    elevation = PI / 2 - std::acos(cosz);
    azimuth = std::atan2(std::sin(ha), std::cos(ha) * std::sin(lat) - std::tan(decl) * std::cos(lat)) + PI;
}

// Elevation of the sun at true solar noon.
inline double noonElevation(int doy, double latDeg) {
    double a, e, best = -10;
    // The clock hour of solar noon is within a quarter of an hour of 12.
    for (double h = 11.7; h <= 12.3; h += 0.0005) {
        sunAt(doy, h, latDeg, a, e);
        if (e > best) best = e;
    }
    return best;
}

// Radiation on a slope (degrees, aspect clockwise from north) relative to a
// flat surface, for a sun at azimuth a and elevation e: plain vector
// geometry in (east, north, up).
inline double slopeRatio(double slopeDeg, double aspectDeg, double a, double e) {
    const double s = slopeDeg * DEG, asp = aspectDeg * DEG;
    const double nE = std::sin(s) * std::sin(asp), nN = std::sin(s) * std::cos(asp), nU = std::cos(s);
    const double sE = std::cos(e) * std::sin(a), sN = std::cos(e) * std::cos(a), sU = std::sin(e);
    const double c = nE * sE + nN * sN + nU * sU;
    if (c <= 0) return 0.0;
    return std::fmin(c / sU, 5.0);
}

using CellRule = std::function<double(int, int)>;

struct Section {
    int flowControl = 1;
    int interval = 60;
    int method = 2;
    double scaling = 3.0;
    int factorWriteCode = 0;
    int stepInterval = 1;
    int splittings = 1;
    int valueCount = 10;  // fewer leave the section short
};

inline void writeControlFile(const Section& s, const char* name = "control.txt") {
    std::ostringstream o;
    o << "[coordinates]\n1 x\n\n[radiation_correction]\n"
      << s.flowControl << "  flow control parameter\n"
      << s.interval << "  time interval\n";
    const std::string values[10] = {std::to_string(s.method) + "  methode of correction",
                                    "tkorr.asc  name of the TKORR-Grid",
                                    "0  Writegrid",
                                    std::to_string(s.scaling) + "  scaling factor",
                                    "exkorr.asc  name of the EXKORR-Grids",
                                    std::to_string(s.factorWriteCode) + "  Writegrid EXKORR",
                                    "shape.asc  name of the SHAPE-Grid",
                                    "0  Writegrid SHAPE",
                                    std::to_string(s.stepInterval) + "  number of timesteps",
                                    std::to_string(s.splittings) + "  number of splittings"};
    for (int k = 0; k < s.valueCount; ++k) o << values[k] << "\n";
    o << "\n[evapotranspiration]\n0\n60\n";
    // One instance writes, all read it afterwards.
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    if (rank == 0) std::ofstream(name) << o.str();
    MPI_Barrier(MPI_COMM_WORLD);
}

// Owner rules: rows dealt out in strips, or columns in bands.
inline OwnerGrid rowStrips(int nrows, int ncols, int size, const std::function<bool(int, int)>& hasData) {
    std::vector<int> perRow(static_cast<size_t>(nrows));
    for (int r = 1; r <= nrows; ++r) perRow[static_cast<size_t>(r - 1)] = (r - 1) * size / nrows;
    return ownersByRow(perRow, ncols, hasData);
}
inline OwnerGrid columnBands(int nrows, int ncols, int size, const std::function<bool(int, int)>& hasData) {
    OwnerGrid g(static_cast<size_t>(nrows), std::vector<double>(static_cast<size_t>(ncols), NODATA));
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (hasData(r, c)) g[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)] = (c - 1) * size / ncols;
    return g;
}

class ExpoRun {
public:
    static constexpr double CELLSIZE = 100.0;

    // Every cell with data is owned by owners; grids hold the rows the
    // instance holds (all rows on instance 0).
    explicit ExpoRun(const OwnerGrid& owners) : diag("diag.xml", 4, console) {
        buildRegionsFixture(registrar, owners);
        registrar.geometry.cellsize = CELLSIZE;
        registrar.geometry.xllcorner = 0;
        registrar.geometry.yllcorner = 0;
        registrar.diag = &diag;
        table = newGridTable();
        registrar.gridTable = table;
        nrows = registrar.geometry.nrows;
        ncols = registrar.geometry.ncols;
        heldRows(registrar, false, from, to);

        zones = add(1, "zones.asc", "zones");
        for (int r = from; r <= to; ++r)
            for (int c = 1; c <= ncols; ++c)
                zones[r][c] = owners[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)] == NODATA ? NODATA : 1.0;
        dem = add(2, "dem.asc", "[elevation_model]");
        slope = add(3, "slope.asc", "slope_angle");
        aspect = add(4, "aspect.asc", "slope_aspect");
        registrar.registerGrid(5, "", registrar.mpiRegions, nullptr, 0, "MPIRegions", 0, 1, nrows);
        registrar.registerGrid(6, "", registrar.mpiHelper, nullptr, 0, "MPIHelper", 0, 1, nrows);
        next = 7;
        zoneIndex.assign(2, 1);
        zoneTable.assign(2, ZoneRecord());
        zoneTable[1].code = 1;
    }

    ~ExpoRun() {
        for (int i = 1; i < GRID_TABLE_SIZE; i++)
            if (table[i].name) registrar.releaseGrid(i);
        deleteGridTable(table);
        for (double** g : owned) freeOwnGrid(registrar, g);
        releaseRegionsFixture(registrar);
    }

    // A further input grid in the next free entry.
    double** addInput(const char* name) { return add(next++, name, name); }

    void fill(double** grid, const CellRule& rule) {
        for (int r = from; r <= to; ++r)
            for (int c = 1; c <= ncols; ++c) grid[r][c] = rule(r, c);
    }

    SubmodelContext context(const char* controlFile = "control.txt") {
        SubmodelContext c;
        c.diag = &diag;
        c.latitude = 47.5;
        c.longitude = 15.0;
        c.referenceMeridian = 15.0;
        c.controlFileName = controlFile;
        c.reportInterval = 24;
        c.minToIntEnd = 0;
        c.gridTable = table;
        c.zoneIndex = zoneIndex.data();
        c.zoneTable = zoneTable.data();
        c.columnRanges = registrar.columnRanges;
        c.zoneCount = 1;
        c.maxZoneCode = 1;
        c.geometry = registrar.geometry;
        c.endDate = ModelDate{0, 0, 31, 12, 2030};
        c.writeAscii = 1;
        c.outputDir = outputDir;
        c.initialStateDir = outputDir;
        c.cellsPerInstance = registrar.cellsPerInstance;
        c.haloSendList = registrar.haloSendList;
        c.haloReceiveList = registrar.haloReceiveList;
        c.subStepCount = 1;
        return c;
    }

    // The module's grid over the whole grid on every instance: each cell from
    // the instance that owns it, NODATA where no instance holds data.
    std::vector<double> gather(double** grid) {
        const double lowest = -std::numeric_limits<double>::infinity();
        std::vector<double> mine(static_cast<size_t>(nrows * ncols), lowest), all(mine.size());
        const int rank = registrar.rank;
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c)
                if (registrar.mpiRegions[r][c] == rank) mine[index(r, c)] = grid[r][c];
        MPI_Allreduce(mine.data(), all.data(), static_cast<int>(all.size()), MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
        for (double& v : all)
            if (v == lowest) v = NODATA;
        return all;
    }
    size_t index(int r, int c) const { return static_cast<size_t>((r - 1) * ncols + (c - 1)); }

    std::ostringstream console;
    DiagStream diag;
    modelobject registrar;
    GridTableEntry* table = nullptr;
    int nrows = 0, ncols = 0, from = 1, to = 0, next = 1;
    double** zones = nullptr;
    double** dem = nullptr;
    double** slope = nullptr;
    double** aspect = nullptr;
    std::vector<int> zoneIndex;
    std::vector<ZoneRecord> zoneTable;
    char outputDir[8] = "";

private:
    double** add(int entry, const char* fileName, const char* name) {
        double** g = allocOwnGrid(registrar);
        owned.push_back(g);
        for (int r = from; r <= to; ++r)
            for (int c = 1; c <= ncols; ++c) g[r][c] = 0.0;
        registrar.registerGrid(entry, fileName, g, nullptr, 0, name, 0, from, to);
        return g;
    }
    std::vector<double**> owned;
};

// Builds the module; the code it throws (0 when none) goes to *code.
inline expokorrklasse* build(int* code, const SubmodelContext& context) {
    *code = 0;
    try {
        return new expokorrklasse(code, context, nullptr, 0);
    } catch (int thrown) {
        EXPECT_EQ(*code, thrown);
        return nullptr;
    }
}

inline void destroy(expokorrklasse*& m) {
    if (!m) return;
    m->releaseAll();
    delete m;
    m = nullptr;
}

}  // namespace expo
