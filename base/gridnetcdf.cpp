/*
 * Moves rasters between the netCDF field reader and writer, which use flat column-major arrays,
 * and the model's 1-based row matrices. On input a Field receives one time step at a time; its
 * values are then copied cell by cell, resampled onto the model raster, or stored as one level of
 * a new stack. On output a WriterSetup first loads the shared m.ncWriter with corner, cell size
 * and coordinate arrays, and must stay alive until the last write, because the writer holds
 * pointers into it.
 */
#include "base/gridnetcdf.h"

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/GridTable.h"
#include "base/platform.h"
#include "base/gifinput.h"
#include "base/gridformats.h"
#include "base/modelobject.h"
#include "base/ncGridWriter.h"
#include "base/netcdfInput.h"

namespace {

// One time step with the raster it came on. It owns values and releases them with delete[], so a
// second array may be put in only after the first is freed, as readField does.
struct Field {
    double* values = nullptr;
    int nrows = 0, ncols = 0, timeCount = 0;
    double x0 = 0, y0 = 0, cellsize = 0, fill = 0;
    ~Field() { delete[] values; }
    // Rows and columns count from 1 and a column's rows lie together: with nrows = 3, row 1 of
    // column 2 is at index (2-1)*3 + 0 = 3. A cell equal to the file's own fill value comes back
    // as the caller's nodata, so callers never need to know fill.
    double at(int r, int c, double nodata) const {
        double v = values[static_cast<std::size_t>(c - 1) * nrows + (r - 1)];
        return v == fill ? nodata : v;
    }
};

// Frees the array of the previous step first, which lets one Field serve all levels of a stack.
// With a date the step is requested by its year to minute and callers pass timeIndex -1; without
// one the five date parts are -1 and timeIndex counts from 0.
void readField(modelobject& m, const char* name, Field& f, int timeIndex, const ModelDate* date) {
    delete[] f.values;
    f.values = nullptr;
    if (date)
        readNetcdfGrid(m.ncFiles, true, f.values, name, nullptr, f.nrows, f.ncols, f.x0, f.y0, f.cellsize, f.fill,
                       f.timeCount, timeIndex, date->year, date->month, date->day, date->hour, date->minute);
    else
        readNetcdfGrid(m.ncFiles, true, f.values, name, nullptr, f.nrows, f.ncols, f.x0, f.y0, f.cellsize, f.fill,
                       f.timeCount, timeIndex, -1, -1, -1, -1, -1);
}

// Column-major array of a grid (rows not held give missing).
template <typename T>
std::vector<T> columnMajor(const GridGeometry& g, double** grid, T missing) {
    // The cast comes before the product so that it is formed in size_t: 50000 x 50000 cells would
    // already overflow an int.
    std::vector<T> out(static_cast<std::size_t>(g.ncols) * g.nrows);
    std::size_t k = 0;
    // Columns outside and rows inside give the same order that Field::at reads. A null grid, like
    // a null row, yields missing for its cells.
    for (int c = 1; c <= g.ncols; ++c)
        for (int r = 1; r <= g.nrows; ++r) out[k++] = grid && grid[r] ? static_cast<T>(grid[r][c]) : missing;
    return out;
}

// Geometry into the writer, latitude and longitude arrays attached.
struct WriterSetup {
    std::vector<double> latitude, longitude;
    char file[TEXT_BUFFER];
    char variable[TEXT_BUFFER];
    modelobject& m;
    WriterSetup(modelobject& mo, const char* name) : m(mo) {
        const GridGeometry& g = m.geometry;
        m.ncWriter->xllcorner = g.xllcorner;
        m.ncWriter->yllcorner = g.yllcorner;
        m.ncWriter->cellsize = g.cellsize;
        netcdfFileName(file, name);
        netcdfVariableName(variable, name);
        // Entry 1 of the grid table says whether coordinate grids exist and under which index. The
        // vector is filled before data() is taken, since assigning it later would leave the writer
        // with a stale pointer.
        if (m.gridTable && m.gridTable[1].hasLatitude) {
            latitude = columnMajor(g, m.gridTable[m.gridTable[1].latitudeIndex].data, g.nodata);
            m.ncWriter->setLatitudeGrid(latitude.data());
        }
        if (m.gridTable && m.gridTable[1].hasLongitude) {
            longitude = columnMajor(g, m.gridTable[m.gridTable[1].longitudeIndex].data, g.nodata);
            m.ncWriter->setLongitudeGrid(longitude.data());
        }
    }
    // The arrays die with this object: the writer must not keep them.
    ~WriterSetup() {
        m.ncWriter->hasLatitude = m.ncWriter->hasLongitude = false;
        m.ncWriter->latitude = m.ncWriter->longitude = nullptr;
    }
};

}  // namespace

// Takes one of three paths: cell by cell without looking at coordinates, cell by cell because the
// rasters coincide, or bilinear resampling. Without matchDate the first time step is used.
void readNetcdfIntoGrid(modelobject& m, const char* name, double** grid, bool matchDate) {
    const GridGeometry& g = m.geometry;
    Field f;
    if (matchDate)
        readField(m, name, f, -1, &m.currentDate);
    else
        readField(m, name, f, 0, nullptr);
    // All three source values at 9999 select the path that ignores the file's coordinates; only
    // the row and column counts must then agree, as nothing is resampled.
    if (m.sourceXll == 9999.0 && m.sourceYll == 9999.0 && m.sourceCellsize == 9999.0) {
        if (f.nrows != g.nrows || f.ncols != g.ncols) {
            std::ostringstream s;
            s << "FATAL: error assigning cell values from a netCDF file to Quorv grids from file " << name
              << ". number of columns (" << f.ncols << ") and/or rows (" << f.nrows
              << ") in nc-file not matching those in Quorv (" << g.ncols << " and " << g.nrows << " resp.).\n"
              << " If the error occurs in interpolation method 9, please define xllcorner, yllcorner and cellsize in "
                 "the x-, y- and z header rows of the input file for interpolation";
            fatalError(m.diag, s.str(), ErrorCode::GridInputRead);
        }
        // The source mask has priority and the zone grid stands in for it. Cells where the mask is
        // nodata become nodata whatever the file holds; a mask row that is not held masks nothing.
        double** mask = m.sourceMaskGrid ? m.sourceMaskGrid : (m.gridTable ? m.gridTable[1].data : nullptr);
        for (int r = 1; r <= g.nrows; ++r)
            for (int c = 1; c <= g.ncols; ++c)
                grid[r][c] = mask && mask[r] && mask[r][c] == g.nodata ? g.nodata : f.at(r, c, g.nodata);
        return;
    }
    // Written as !(cellsize > 0) so that a NaN is refused too, before the size is used for the
    // corner and the resampling.
    if (f.nrows < 1 || f.ncols < 1 || !(f.cellsize > 0))
        fatalError(m.diag, std::string("FATAL: error reading netCDF grid ") + name + " (no raster)",
                   ErrorCode::GridInputRead);
    // The coordinates are cell centres: the raster's corner lies half a cell
    // below and left of them. A raster that then lies on the model's is
    // taken cell by cell, as a matching grid file is; resampling it would
    // sample at the model cells' corners, between four of its cells, and
    // give each cell the mean of it and its west, south and south-west
    // neighbours.
    const double cornerX = f.x0 - f.cellsize / 2, cornerY = f.y0 - f.cellsize / 2;
    // Corners are compared after rounding down, so a fraction of a unit does not force resampling:
    // a first centre at 500.4 with cell size 1000 gives corner 0.4, which matches a model corner
    // of 0.
    if (f.nrows == g.nrows && f.ncols == g.ncols && f.cellsize == g.cellsize &&
        static_cast<int32_t>(std::floor(cornerX)) == static_cast<int32_t>(std::floor(g.xllcorner)) &&
        static_cast<int32_t>(std::floor(cornerY)) == static_cast<int32_t>(std::floor(g.yllcorner))) {
        // Only the source mask counts here, with no fallback to the zone grid, and a masked cell
        // takes the mask's own value, which may be below -9999.
        double** mask = m.sourceMaskGrid;
        for (int r = 1; r <= g.nrows; ++r)
            for (int c = 1; c <= g.ncols; ++c)
                grid[r][c] = mask && mask[r] && mask[r][c] <= -9999.0 ? mask[r][c] : f.at(r, c, g.nodata);
        return;
    }
    // The resampling needs a row matrix in the file's own size. Filling it through at() turns the
    // file's fill value into the model's nodata, so it is not blended in as data under its own
    // number.
    double** source = m.allocMatrix(1, f.nrows, 1, f.ncols, f.nrows);
    for (int r = 1; r <= f.nrows; ++r)
        for (int c = 1; c <= f.ncols; ++c) source[r][c] = f.at(r, c, g.nodata);
    resampleGridBilinear(source, f.ncols, f.nrows, cornerX, cornerY, f.cellsize, grid,
                         g.ncols, g.nrows, g.xllcorner, g.yllcorner, g.cellsize, m.sourceMaskGrid);
    m.freeMatrix(source, 1, f.nrows, 1, f.ncols, f.nrows);
}

// The first read supplies the raster, the number of time steps and the data of level 0 together.
// The caller receives the new matrix through stackp.
int readNetcdfIntoStack(modelobject& m, const char* name, double**** stackp) {
    const GridGeometry& g = m.geometry;
    Field f;
    readField(m, name, f, 0, nullptr);
    // Highest level, not a count: 4 time steps give levels 0..3, and a file reporting no time
    // steps is treated as having one, level 0.
    const int levels = (f.timeCount < 1 ? 1 : f.timeCount) - 1;
    if (f.ncols != g.ncols || f.nrows != g.nrows ||
        static_cast<int32_t>(std::floor(f.x0)) != static_cast<int32_t>(std::floor(g.xllcorner)) ||
        static_cast<int32_t>(std::floor(f.y0)) != static_cast<int32_t>(std::floor(g.yllcorner)) ||
        f.cellsize != g.cellsize) {
        std::ostringstream s;
        s << "FATAL: \nError: " << name << " has not the specified stack measures (in " << m.moduleName << ")\n"
          << lastCharacters(m.gridTable && m.gridTable[1].fileName ? m.gridTable[1].fileName : "", 125) << " <--vs.--> "
          << lastCharacters(name, 125) << "\n expected ncols: " << g.ncols << " <-> read from stack: " << f.ncols
          << "\n expected nrows: " << g.nrows << " <-> read from stack: " << f.nrows
          << "\n expected xll:   " << g.xllcorner << " <-> read from stack: " << f.x0
          << "\n expected yll:   " << g.yllcorner << " <-> read from stack: " << f.y0 << "\n expected cs:" << g.cellsize
          << " <-> read from stack: " << f.cellsize << "\n expected levels:" << levels
          << " <-> read from stack: " << f.timeCount
          << "\n\n netCDF stacks that are not meteorologic input data must still match the model domain structure as "
             "given by the first grid and the soil table";
        fatalError(m.diag, s.str(), ErrorCode::GridMeasures);
    }
    double*** stack = m.alloc3DMatrix(1, g.nrows, 1, g.ncols, levels, g.nrows);
    *stackp = stack;
    for (int level = 0; level <= levels; ++level) {
        // Level 0 is already in f from the read above; each later level replaces it.
        if (level > 0) readField(m, name, f, level, nullptr);
        for (int r = 1; r <= g.nrows; ++r)
            for (int c = 1; c <= g.ncols; ++c) stack[r][c][level] = f.at(r, c, g.nodata);
    }
    return levels;
}

void writeNetcdfGridFile(modelobject& m, const char* name, double** grid, bool isDouble, int year, int month, int day,
                         int hour, int minute) {
    // Returns before the setup is built, so withheld output leaves the shared writer untouched.
    if (outputsWithheld()) return;
    const GridGeometry& g = m.geometry;
    WriterSetup setup(m, name);
    if (isDouble) {
        std::vector<double> values = columnMajor(g, grid, g.nodata);
        writeNetcdfGrid(m.ncWriter, true, values.data(), nullptr, setup.file, setup.variable, g.nrows, g.ncols, g.nodata,
                        g.cellsize, year, month, day, hour, minute);
    } else {
        // Narrows nodata along with the values, so cells of rows not held carry the same float as
        // held cells that are nodata.
        std::vector<float> values = columnMajor(g, grid, static_cast<float>(g.nodata));
        writeNetcdfGrid(m.ncWriter, false, nullptr, values.data(), setup.file, setup.variable, g.nrows, g.ncols,
                        g.nodata, g.cellsize, year, month, day, hour, minute);
    }
}

void writeNetcdfStackFile(modelobject& m, const char* name, double*** stack, int levels, bool isDouble) {
    if (outputsWithheld()) return;
    const GridGeometry& g = m.geometry;
    WriterSetup setup(m, name);
    // Only the buffer of the requested width gets a size; it is refilled for each level, so memory
    // stays at one level however deep the stack is.
    std::vector<double> doubles(isDouble ? static_cast<std::size_t>(g.ncols) * g.nrows : 0);
    std::vector<float> floats(isDouble ? 0 : static_cast<std::size_t>(g.ncols) * g.nrows);
    for (int level = 0; level <= levels; ++level) {
        std::size_t k = 0;
        for (int c = 1; c <= g.ncols; ++c)
            for (int r = 1; r <= g.nrows; ++r, ++k) {
                // A row not held is nodata in either width: one instance
                // holds no rows outside the zones, a gathered split holds
                // them as nodata, and both must write the same values.
                if (isDouble)
                    doubles[k] = stack[r] ? stack[r][c][level] : g.nodata;
                else
                    floats[k] = static_cast<float>(stack[r] ? stack[r][c][level] : g.nodata);
            }
        // Levels go out in ascending order under the same file and variable name, with -1 for all
        // date parts.
        writeNetcdfGrid(m.ncWriter, isDouble, isDouble ? doubles.data() : nullptr, isDouble ? nullptr : floats.data(),
                        setup.file, setup.variable, g.nrows, g.ncols, g.nodata, g.cellsize, -1, -1, -1, -1, -1);
    }
}
