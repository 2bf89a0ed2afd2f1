/*
 * Derives grids the model needs from the grids already loaded: cell sizes and relative cell area,
 * corner coordinates, slope and aspect. It also finds a grid's overall maximum and looks up the
 * glacier grid. A missing grid is allocated, entered at a free position of mo.gridTable, filled
 * and written once, while its pointer and position are kept in the DerivedGridState. The grid at
 * position 1 is the zone grid, and its nodata cells become nodata in the derived grids too.
 * checkCellSizes has to run before makeCoordinateGrids, which otherwise finds no cell sizes and
 * spaces the corners evenly.
 */
#include "config/DerivedGrids.h"

#include <mpi.h>

#include <cmath>
#include <cstring>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/GridTable.h"
#include "base/MPIDistribution.h"
#include "config/MessageText.h"

namespace {

constexpr double DEGREES_PER_RADIAN = 57.29577951307855;

[[noreturn]] void gridTableFull(modelobject& mo, const char* text) {
    gridTableFullError(mo, text, GRID_TABLE_FULL, ")");
}

// GRID_TABLE_FULL is both the end of the search and the answer for "nothing free", so it must be
// tested before the result is used as an index.
int nextFreeOrFail(modelobject& mo) {
    const int p = firstFreeGridPosition(mo);
    if (p >= GRID_TABLE_FULL) gridTableFull(mo, "FATAL: no free grid found in memory (at position ");
    return p;
}

// Turns a position of 0 or less, or an entry without a file name, into an empty text, so that
// callers can put the result into messages and file names unchecked. Otherwise the pointer is the
// table entry's own and must not be freed.
const char* fileOf(const modelobject& mo, int position) {
    const char* name = position > 0 ? mo.gridTable[position].fileName : nullptr;
    return name ? name : "";
}

}  // namespace

// Rows are counted from 1. Instance 0 gets the whole grid; any other instance gets its own strip
// plus one halo row on each side, cut off at the grid's edge. With 40 rows, a strip of 11 to 20
// gives 10 to 21, and a strip of 31 to 40 gives 30 to 40.
void derivedGridRows(const modelobject& mo, int& from, int& to) {
    const int nrows = mo.geometry.nrows;
    if (mo.rank == 0) {
        from = 1;
        to = nrows;
        return;
    }
    from = mo.geometry.rowFrom - 1 < 1 ? 1 : mo.geometry.rowFrom - 1;
    to = mo.geometry.rowTo + 1 > nrows ? nrows : mo.geometry.rowTo + 1;
}

void gridTableFullError(const modelobject& mo, const char* head, int position, const char* tail) {
    fatalError(mo.diag, messageText(head, position, tail).c_str(), ErrorCode::GridTableFull);
}

int firstFreeGridPosition(const modelobject& mo) { return nextFreeGridPosition(mo, 1); }

// A position counts as free when its entry has no file name. Position 0 is never returned, because
// the search starts at 1 at the earliest; callers use positions of 0 or less to mean "not found".
int nextFreeGridPosition(const modelobject& mo, int from) {
    for (int p = from < 1 ? 1 : from; p < GRID_TABLE_FULL; ++p)
        if (!mo.gridTable[p].fileName) return p;
    return GRID_TABLE_FULL;
}

// Replaces everything from the last dot on: "basin.zon" with ".intern.csx" becomes
// "basin.intern.csx". A name without a dot gets suffixWithoutDot appended, or suffix when that is
// null. A null source counts as an empty name, so only the suffix remains.
std::string derivedFileName(const char* source, const char* suffix, const char* suffixWithoutDot) {
    const std::string name = source ? source : "";
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return name + (suffixWithoutDot ? suffixWithoutDot : suffix);
    return name.substr(0, dot) + suffix;
}

// The matrix covers rows from..to and columns 1..ncols, and the same bounds are registered with
// it. No cell is set here, so the caller has to fill the grid before writing or reading it.
double** registerNewGrid(modelobject& mo, int position, const std::string& fileName, const char* name, int from,
                         int to) {
    double** grid = mo.allocMatrix(from, to, 1, mo.geometry.ncols, mo.geometry.nrows);
    mo.registerGrid(position, fileName.c_str(), grid, nullptr, 0, name, 0, from, to);
    return grid;
}

// writeUnits is raised to 1 only for this one call. It goes back to 0 on failure as well, before
// the exception is passed on, so that the entry is not left marked for output. Whatever value it
// had before is lost.
void writeGridOnce(modelobject& mo, int position) {
    GridTableEntry& e = mo.gridTable[position];
    e.writeUnits = 1;
    try {
        mo.writeGridOutput(position, 1, false);
    } catch (...) {
        e.writeUnits = 0;
        throw;
    }
    e.writeUnits = 0;
}

void writeGridFile(modelobject& mo, const std::string& fileName, double** grid) {
    mo.writeGridWithDate(fileName.c_str(), grid, mo.writeAscii != 0, mo.writeDouble != 0, mo.writeNetcdf != 0, -1,
                         -1, -1, -1, -1);
}

void exchangeGridHalo(modelobject& mo, int position, double** grid) { MPIExchangeGridHalo(&mo, position, grid); }

void scatterGridFromFirst(modelobject& mo, int position, double** grid) { MPIScatterGrid(&mo, position, grid); }

void gatherGridToFirst(modelobject& mo, int position, double** grid) { MPIGatherGrid(&mo, position, grid); }

// ---------------------------------------------------------------- cell sizes

void checkCellSizes(modelobject& mo, DerivedGridState& state, int& configGridCount, double** suppliedArea) {
    // Brings the two cell sizes and the relative area into agreement, so that x * y = area * c * c
    // in each zone cell. Whatever was not supplied is worked out from what was; if all three were
    // supplied they are only compared. Supplied grids are changed too: their cells outside the
    // zones are set to nodata.
    const GridGeometry& g = mo.geometry;
    const double nodata = g.nodata;
    const double c = g.cellsize;
    int r1 = 0, r2 = 0;
    derivedGridRows(mo, r1, r2);
    int p = nextFreeOrFail(mo);
    const char* zoneFile = fileOf(mo, 1);

    // Uses the grid found under this name, or makes an empty one and counts it in configGridCount.
    // The supplied flag later decides which grids are computed from which, and which are written.
    // p is shared between the calls and moves past each grid made.
    auto provide = [&](const char* name, const char* suffix, double**& grid, int& position, bool& supplied) {
        position = mo.findGrid(name, false);
        supplied = position > 0;
        if (supplied) {
            grid = mo.gridTable[position].data;
            return;
        }
        p = nextFreeGridPosition(mo, p);
        if (p >= GRID_TABLE_FULL) gridTableFull(mo, "FATAL: no free grid found in memory (at position ");
        grid = registerNewGrid(mo, p, derivedFileName(zoneFile, suffix), name, r1, r2);
        position = p++;
        ++configGridCount;
    };
    provide("CellSizeX", ".intern.csx", state.cellSizeX, state.cellSizeXPosition, state.cellSizeXSupplied);
    provide("CellSizeY", ".intern.csy", state.cellSizeY, state.cellSizeYPosition, state.cellSizeYSupplied);

    double** zone = mo.gridTable[1].data;
    state.relCellAreaSupplied = suppliedArea != nullptr;
    if (state.relCellAreaSupplied) {
        state.relCellArea = suppliedArea;
        // The area arrives as a pointer, so its position is looked up separately. It serves only
        // to name the file in the message below; if the lookup finds nothing, fileOf gives an
        // empty name.
        state.relCellAreaPosition = mo.findGrid("RelCellArea", false);
    } else {
        p = nextFreeGridPosition(mo, p);
        if (p >= GRID_TABLE_FULL) gridTableFull(mo, "FATAL: no free grid found in memory (at position ");
        state.relCellArea = registerNewGrid(mo, p, derivedFileName(zoneFile, ".intern.rca"), "RelCellArea", r1, r2);
        state.relCellAreaPosition = p++;
        ++configGridCount;
        // A created area is the nominal one, also when only one cell size is
        // supplied: the other size then follows from it instead of being 0.
        for (int r = r1; r <= r2; ++r)
            for (int k = 1; k <= g.ncols; ++k) state.relCellArea[r][k] = zone[r][k] == nodata ? nodata : 1.0;
    }
    // makeCoordinateGrids tests this pointer to decide whether to add up the cell sizes.
    mo.relCellArea = state.relCellArea;

    if (mo.diag) *mo.diag << "Checking cell sizes for variable Cells..." << "[end-entry]";
    const bool xSupplied = state.cellSizeXSupplied;
    const bool ySupplied = state.cellSizeYSupplied;
    const bool areaSupplied = state.relCellAreaSupplied;
    double** x = state.cellSizeX;
    double** y = state.cellSizeY;
    double** area = state.relCellArea;
    const double c2 = c * c;
    for (int r = r1; r <= r2; ++r) {
        for (int k = 1; k <= g.ncols; ++k) {
            // This test comes first so that cells outside the zones, where a size may be zero or
            // nodata, reach neither the zero checks nor the divisions.
            if (zone[r][k] == nodata) {
                x[r][k] = nodata;
                y[r][k] = nodata;
                area[r][k] = nodata;
                continue;
            }
            if (xSupplied) {
                if (x[r][k] == 0.0) {
                    fatalError(mo.diag,
                               messageText("FATAL: cell size in x direction is zero at row ", r, ", column ", k,
                                           ",\nread from file ", fileOf(mo, state.cellSizeXPosition), "\n")
                                   .c_str(),
                               ErrorCode::CellSize);
                }
                if (ySupplied) {
                    const double product = x[r][k] * y[r][k] / c2;
                    if (!areaSupplied) {
                        area[r][k] = product;
                    } else if (std::fabs(area[r][k] - product) > 1e-5) {
                        fatalError(
                            mo.diag,
                            messageText("FATAL: Cell size Y (", y[r][k], ", from ", fileOf(mo, state.cellSizeYPosition),
                                        ") times\ncell size X (", x[r][k], ", from ",
                                        fileOf(mo, state.cellSizeXPosition), ") \ndivided by the mean cell area is ",
                                        product, " and differs from \nthe relative grid cell size ", area[r][k],
                                        " (from ", fileOf(mo, state.relCellAreaPosition), ") by more than 0.001%%\n")
                                .c_str(),
                            ErrorCode::CellSize);
                    }
                } else {
                    // Solves x * y = area * c * c for y. With c = 100, area 1 and x = 50, y
                    // becomes 200. The zero check above protects this division.
                    y[r][k] = c * area[r][k] * c / x[r][k];
                }
            } else if (ySupplied) {
                if (y[r][k] == 0.0) {
                    fatalError(mo.diag,
                               messageText("FATAL: cell size in y direction is zero at row ", r, ", column ", k,
                                           ",\nread from file ", fileOf(mo, state.cellSizeYPosition))
                                   .c_str(),
                               ErrorCode::CellSize);
                }
                x[r][k] = c * area[r][k] * c / y[r][k];
            } else {
                // With neither size supplied the cell is taken as a square of the given area: c =
                // 100 and area 0.25 give 50 by 50. A created area of 1 gives back c.
                x[r][k] = std::sqrt(c2 * area[r][k]);
                y[r][k] = x[r][k];
            }
        }
    }
    // Only the grids made here are written, and only after the loop, since it may still change all
    // three.
    if (!areaSupplied) writeGridOnce(mo, state.relCellAreaPosition);
    if (!xSupplied) writeGridOnce(mo, state.cellSizeXPosition);
    if (!ySupplied) writeGridOnce(mo, state.cellSizeYPosition);
}

// --------------------------------------------------------------- coordinates

void makeCoordinateGrids(modelobject& mo, DerivedGridState& state, int& configGridCount) {
    // Each cell gets the coordinates of its lower left corner. Unlike the other derived grids,
    // these cover just the instance's own rows, without halo and on instance 0 too, so rows
    // outside rowFrom..rowTo must not be accessed.
    const GridGeometry& g = mo.geometry;
    const double nodata = g.nodata;
    const double c = g.cellsize;
    const int first = g.rowFrom;
    const int last = g.rowTo;
    const int a = nextFreeOrFail(mo);
    const int b = nextFreeGridPosition(mo, a + 1);
    if (b >= GRID_TABLE_FULL) gridTableFull(mo, "FATAL: no free grid found in memory (at position ");
    const char* zoneFile = fileOf(mo, 1);
    state.coordX = registerNewGrid(mo, a, derivedFileName(zoneFile, ".intern.cx"), "CoordX", first, last);
    state.coordY = registerNewGrid(mo, b, derivedFileName(zoneFile, ".intern.cy"), "CoordY", first, last);
    state.coordXPosition = a;
    state.coordYPosition = b;
    configGridCount += 2;

    double** cx = state.coordX;
    double** cy = state.coordY;
    for (int r = first; r <= last; ++r)
        for (int k = 1; k <= g.ncols; ++k) {
            cx[r][k] = g.xllcorner + (k - 1) * c;
            // Row 1 is the northernmost, so y grows as r falls. With 4 rows, yllcorner 1000 and c
            // = 100, row 4 gets 1000 and row 1 gets 1300.
            cy[r][k] = g.yllcorner + (g.nrows - r) * c;
        }

    // Variable cell sizes: the corners add up the sizes from the left border
    // and from the strip's last row upwards.
    double** sx = state.cellSizeX;
    double** sy = state.cellSizeY;
    if (mo.relCellArea && sx && sy) {
        // Cells outside the zones hold nodata as their size; they count with the nominal size, so
        // that the sums run on across them. The comparison relies on nodata lying below every real
        // size.
        auto size = [&](double v) { return v > nodata ? v : c; };
        const int firstData = mo.columnRanges ? mo.columnRanges[last].first : 1;
        const int lastData = mo.columnRanges ? mo.columnRanges[last].last : g.ncols;
        // A last row without a valid data range keeps its evenly spaced x values. Otherwise the
        // sum starts from the even position of the first data column.
        if (firstData >= 1 && lastData >= firstData)
            for (int k = firstData + 1; k <= g.ncols; ++k) cx[last][k] = cx[last][k - 1] + size(sx[last][k - 1]);
        // Runs from the bottom up because y of a row builds on the row below, whose height is
        // added. In the same way x builds on the cell to the left, so the columns must run
        // upwards.
        for (int r = last - 1; r >= first; --r) {
            cx[r][1] = g.xllcorner;
            for (int k = 2; k <= g.ncols; ++k) {
                cx[r][k] = cx[r][k - 1] + size(sx[r][k - 1]);
                cy[r][k] = cy[r + 1][k] + size(sy[r + 1][k]);
            }
        }
    }

    // Masking has to wait until the sums are complete: a nodata coordinate set earlier would be
    // carried into the cells to its right and above it.
    double** zone = mo.gridTable[1].data;
    for (int r = first; r <= last; ++r)
        for (int k = 1; k <= g.ncols; ++k)
            if (zone[r][k] == nodata) {
                cx[r][k] = nodata;
                cy[r][k] = nodata;
            }
    writeGridOnce(mo, a);
    writeGridOnce(mo, b);
}

// ------------------------------------------------------------------- maximum

double computeGridMaximum(modelobject& mo, int position) {
    // Searches just the instance's own rows, within their data columns. The start value nodata is
    // also the result when no cell lies above it or there is no grid, which relies on nodata being
    // lower than real values.
    const GridGeometry& g = mo.geometry;
    double** grid = mo.gridTable[position].data;
    double maximum = g.nodata;
    if (grid && mo.columnRanges) {
        for (int r = g.rowFrom; r <= g.rowTo; ++r) {
            const ColumnRange range = mo.columnRanges[r];
            for (int k = range.first; k <= range.last; ++k)
                if (grid[r][k] > maximum) maximum = grid[r][k];
        }
    }
    // The reduction and the broadcast are collective: every instance has to call this function,
    // even one without data, or the others wait for ever. Afterwards all hold the same maximum.
    if (mo.size > 1) {
        double overall = maximum;
        MPI_Reduce(&maximum, &overall, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
        MPI_Bcast(&overall, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
        maximum = overall;
    }
    return maximum;
}

// ---------------------------------------------------------- slope and aspect

double computeNeighbourMean(const GridGeometry& g, int r, int k, double** grid) {
    // Overwrites the cell with the mean of those of its eight neighbours that lie inside the grid
    // and are not nodata. The cell's old value does not count: neighbours 4 and 6 and six nodata
    // give 5.
    const bool up = r > 1, down = r < g.nrows, left = k > 1, right = k < g.ncols;
    const double nodata = g.nodata;
    double sum = 0.0;
    int count = 0;
    auto add = [&](bool inside, int row, int column) {
        if (!inside) return;
        const double v = grid[row][column];
        if (v == nodata) return;
        sum += v;
        ++count;
    };
    add(up && right, r - 1, k + 1);
    add(right, r, k + 1);
    add(down && right, r + 1, k + 1);
    add(down, r + 1, k);
    add(down && left, r + 1, k - 1);
    add(left, r, k - 1);
    add(up && left, r - 1, k - 1);
    add(up, r - 1, k);
    // Without a usable neighbour the cell stays as it was. The 0.0 returned then cannot be told
    // from a true mean of 0, so check the cell instead.
    if (count == 0) return 0.0;
    grid[r][k] = sum / count;
    return grid[r][k];
}

// Does nothing without an elevation model, and just takes over the pointers when both grids were
// supplied. If only one was, the other alone is computed and written. With several instances the
// row broadcasts below are collective, so all of them must take the same path to that point.
void makeSlopeAndAspect(modelobject& mo, DerivedGridState& state, int& configGridCount) {
    const GridGeometry& g = mo.geometry;
    const double nodata = g.nodata;
    const double c = g.cellsize;
    const int elevationPosition = mo.findGrid("[elevation_model]", false);
    if (elevationPosition <= 0) return;
    double** z = mo.gridTable[elevationPosition].data;

    state.slopePosition = mo.findGrid("slope_angle", false);
    state.aspectPosition = mo.findGrid("slope_aspect", false);
    const bool computeSlope = state.slopePosition <= 0;
    const bool computeAspect = state.aspectPosition <= 0;
    if (!computeSlope) state.slope = mo.gridTable[state.slopePosition].data;
    if (!computeAspect) state.aspect = mo.gridTable[state.aspectPosition].data;
    if (!computeSlope && !computeAspect) return;

    int r1 = 0, r2 = 0;
    derivedGridRows(mo, r1, r2);
    const char* elevationFile = fileOf(mo, elevationPosition);
    int p = firstFreeGridPosition(mo);
    if (computeSlope) {
        if (p >= GRID_TABLE_FULL) gridTableFull(mo, "FATAL: no free grid found in memeory (at position ");
        state.slope = registerNewGrid(mo, p, derivedFileName(elevationFile, ".intern.sl"), "slope_angle", r1, r2);
        state.slopePosition = p++;
        ++configGridCount;
    }
    if (computeAspect) {
        p = nextFreeGridPosition(mo, p);
        if (p >= GRID_TABLE_FULL)
            gridTableFullError(mo, "FATAL: no free grid left (at position ", GRID_TABLE_FULL, ")\n");
        state.aspect = registerNewGrid(mo, p, derivedFileName(elevationFile, ".intern.ex"), "slope_aspect", r1, r2);
        state.aspectPosition = p++;
        ++configGridCount;
    }

    if (mo.diag) *mo.diag << "calculating the lokal topography (aspect, slope ...).. " << "[end-entry]";
    // Every instance computes the whole grid from the whole elevation model
    // and zone grid (instance 0's, shared once) and keeps its own rows and
    // halo. The gap filling below is one row-major pass in which a gap takes
    // cells filled before it, so a row may depend on any row above it: only
    // the whole pass gives each instance the values of a run on one
    // instance, wherever its strip begins and ends.
    const int nrows = g.nrows, ncols = g.ncols;
    int mpiUp = 0;
    MPI_Initialized(&mpiUp);
    // On instance 0 the registered grids already span all rows, so it computes directly in them.
    // The others need temporary full-size matrices, which are released at the end.
    const bool copies = mo.rank != 0;
    double** zone = mo.gridTable[1].data;
    double** wholeZ = z;
    double** wholeZone = zone;
    double** wholeSlope = computeSlope ? state.slope : nullptr;
    double** wholeAspect = computeAspect ? state.aspect : nullptr;
    auto whole = [&]() { return mo.allocMatrix(1, nrows, 1, ncols, nrows); };
    if (copies) {
        wholeZ = whole();
        wholeZone = whole();
        if (computeSlope) wholeSlope = whole();
        if (computeAspect) wholeAspect = whole();
    }
    if (mpiUp && mo.size > 1) {
        for (int r = 1; r <= nrows; ++r) {
            // Columns start at 1, hence the offset. Elevation and zone rows alternate, and every
            // instance has to make these calls in the same order.
            MPI_Bcast(wholeZ[r] + 1, ncols, MPI_DOUBLE, 0, MPI_COMM_WORLD);
            MPI_Bcast(wholeZone[r] + 1, ncols, MPI_DOUBLE, 0, MPI_COMM_WORLD);
        }
    }

    // Every computed value lands in a scratch row when its grid was supplied.
    double scratch = 0.0;
    // Returning a reference lets the loop assign to either grid without asking which is wanted; a
    // supplied grid is never touched.
    auto slopeAt = [&](int r, int k) -> double& { return computeSlope ? wholeSlope[r][k] : scratch; };
    auto aspectAt = [&](int r, int k) -> double& { return computeAspect ? wholeAspect[r][k] : scratch; };
    auto setBoth = [&](int r, int k, double value) {
        slopeAt(r, k) = value;
        aspectAt(r, k) = value;
    };
    // Border cells lack at least one of the four neighbours the gradient needs. They start as
    // nodata and are filled from inside by fillGaps.
    for (int k = 1; k <= ncols; ++k) {
        setBoth(1, k, nodata);
        setBoth(nrows, k, nodata);
    }
    // The gradient spans two cells, so a difference is divided by 2c, with the nominal cell size.
    // With c = 100, w = 100, e = 120 and equal n and s, gx is 0.1 and the slope about 5.71
    // degrees.
    const double half = 0.5 / c;
    for (int r = 2; r <= nrows - 1; ++r) {
        setBoth(r, 1, nodata);
        setBoth(r, ncols, nodata);
        for (int k = 2; k <= ncols - 1; ++k) {
            const double n = wholeZ[r - 1][k], s = wholeZ[r + 1][k], w = wholeZ[r][k - 1], e = wholeZ[r][k + 1];
            if (n == nodata || s == nodata || w == nodata || e == nodata) {
                setBoth(r, k, nodata);
                continue;
            }
            const double gx = (e - w) * half;
            const double gy = (n - s) * half;
            slopeAt(r, k) = (gx == 0.0 && gy == 0.0) ? 0.0 : std::atan(std::sqrt(gx * gx + gy * gy)) * DEGREES_PER_RADIAN;
            // The aspect is the downhill direction in degrees clockwise from north. Ground rising
            // to the east (gx > 0, gy = 0) gives 180 - 0 + 90 = 270, facing west; gx = gy > 0
            // gives 180 - 45 + 90 = 225. The case gx = 0 is kept apart because it would divide by
            // zero; flat cells get 0.
            if (gx != 0.0)
                aspectAt(r, k) = 180.0 - std::atan(gy / gx) * DEGREES_PER_RADIAN + 90.0 * gx / std::fabs(gx);
            else
                aspectAt(r, k) = gy > 0.0 ? 180.0 : 0.0;
        }
    }

    // Gaps take the mean of their neighbours, in one row-major pass.
    auto fillGaps = [&](double** grid) {
        // Takes only cells with a known elevation. If (2,2) holds 4, (2,3) holds 7 and the border
        // is still empty, (1,1) becomes 4 and then (1,2) becomes (4 + 4 + 7) / 3 = 5, because
        // (1,1) already counts. Changing the loop order would change the results.
        for (int r = 1; r <= nrows; ++r)
            for (int k = 1; k <= ncols; ++k)
                if (wholeZ[r][k] != nodata && grid[r][k] == nodata) computeNeighbourMean(g, r, k, grid);
    };
    if (computeAspect) fillGaps(wholeAspect);
    if (computeSlope) fillGaps(wholeSlope);

    // The cells outside the zones hold nodata, so that the written grids do
    // not depend on the instance count. Gaps were filled before, from the
    // whole elevation model.
    auto keepZoneCells = [&](double** grid) {
        for (int r = 1; r <= nrows; ++r)
            for (int k = 1; k <= ncols; ++k)
                if (wholeZone[r][k] == nodata) grid[r][k] = nodata;
    };
    if (computeAspect) keepZoneCells(wholeAspect);
    if (computeSlope) keepZoneCells(wholeSlope);

    if (copies) {
        // Copies the own rows and halo into the registered grid and also frees the source, so the
        // whole matrix must not be used afterwards.
        auto keepRows = [&](double** from, double** to) {
            for (int r = r1; r <= r2; ++r)
                for (int k = 1; k <= ncols; ++k) to[r][k] = from[r][k];
            mo.freeMatrix(from, 1, nrows, 1, ncols, nrows);
        };
        if (computeSlope) keepRows(wholeSlope, state.slope);
        if (computeAspect) keepRows(wholeAspect, state.aspect);
        mo.freeMatrix(wholeZ, 1, nrows, 1, ncols, nrows);
        mo.freeMatrix(wholeZone, 1, nrows, 1, ncols, nrows);
    }

    if (computeSlope) writeGridOnce(mo, state.slopePosition);
    if (computeAspect) writeGridOnce(mo, state.aspectPosition);
}

// --------------------------------------------------------------- glacier grid

void checkIceFirnGrid(modelobject& mo, DerivedGridState& state) {
    // Walks the table from position 1 and ends at the first entry followed by one without a file
    // name, so a grid behind a gap is not found. When the search fails, state.iceFirn keeps its
    // value and only a message is written.
    for (int i = 1;; ++i) {
        const GridTableEntry& e = mo.gridTable[i];
        if (e.name && std::strcmp(e.name, "ice_firn") == 0) {
            state.iceFirn = e.data;
            return;
        }
        // The bound is tested first, so that the look at entry i + 1 stays below GRID_TABLE_FULL.
        if (i >= GRID_TABLE_FULL - 1 || !mo.gridTable[i + 1].fileName) {
            if (mo.diag) *mo.diag << "INFO: ice-grid not found in memory (at position " << i + 1 << ")" << "[end-entry]";
            return;
        }
    }
}
