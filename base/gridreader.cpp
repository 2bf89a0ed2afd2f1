// readGrid: one grid file (ASCII, binary single or double, GIF, netCDF)
// into a 1-based matrix, checked against the model raster, resampled when
// it has another extent, holes filled on request, distributed.
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/MPIDistribution.h"
#include "base/gifinput.h"
#include "base/gridformats.h"
#include "base/gridnetcdf.h"
#include "base/holefill.h"
#include "base/interrupt.h"
#include "base/modelobject.h"
#include "base/platform.h"

namespace {

[[noreturn]] void fail(DiagStream* diag, const std::string& text, int code) {
    if (diag) *diag << text << "[end-entry]";
    throw code;
}

// Closes the stream on every path out of the reader.
struct InputFile {
    FILE* file = nullptr;
    ~InputFile() {
        if (file) std::fclose(file);
    }
    bool close() {
        FILE* f = file;
        file = nullptr;
        return f == nullptr || std::fclose(f) == 0;
    }
};

// A header the reader cannot turn into a raster (no cells, no cell size)
// would make the resampling divide by zero or allocate from garbage.
int unusableHeaderValue(const double* h) {
    if (!(h[0] >= 1 && h[0] < 1e9)) return 1;
    if (!(h[1] >= 1 && h[1] < 1e9)) return 2;
    if (!std::isfinite(h[2])) return 3;
    if (!std::isfinite(h[3])) return 4;
    if (!(h[4] > 0 && std::isfinite(h[4]))) return 5;
    return 0;
}

// Reads nrows x ncols values of a file in the form into rows 1..nrows.
// Returns 0, or the row (and col for ASCII) of the first value missing.
bool readWholeValues(FILE* f, int form, double** grid, int nrows, int ncols, int& badRow, int& badCol) {
    if (form == GRID_FORM_ASCII) {
        AsciiValueReader values(f);
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c)
                if (!values.next(grid[r][c])) {
                    badRow = r;
                    badCol = c;
                    return false;
                }
        return true;
    }
    std::size_t n = static_cast<std::size_t>(ncols);
    std::vector<float> floats(form == GRID_FORM_SINGLE ? n : 0);
    for (int r = 1; r <= nrows; ++r) {
        if (form == GRID_FORM_DOUBLE) {
            if (std::fread(grid[r] + 1, sizeof(double), n, f) != n) {
                badRow = r;
                return false;
            }
        } else {
            if (std::fread(floats.data(), sizeof(float), n, f) != n) {
                badRow = r;
                return false;
            }
            for (std::size_t c = 0; c < n; ++c) grid[r][c + 1] = floats[c];
        }
    }
    return true;
}

}  // namespace

void modelobject::readGrid(const char* fileName, double*** gridp, int fillMode, char allocate, char verbose,
                           double fillValue, char strictHoles, char keepWhole, char noBroadcast,
                           char withHaloRows, char matchDate) {
    ignoreInterrupt();
    const GridGeometry& g = geometry;
    std::vector<char> nameBuffer(TEXT_BUFFER, '\0');
    char* name = nameBuffer.data();
    std::string fullName;  // netCDF name with its "<var>index" suffix
    int form = GRID_FORM_UNKNOWN;
    InputFile in;

    if (rank == 0) {
        std::snprintf(name, TEXT_BUFFER, "%s", fileName);
        char* lt = std::strchr(name, '<');
        if (lt && lt != name) {
            std::vector<char> full(TEXT_BUFFER, '\0');
            std::snprintf(full.data(), TEXT_BUFFER, "%s", fileName);
            prependPath(inputDir, full.data());
            fullName = full.data();
            *lt = '\0';
        }
        prependPath(inputDir, name);

        for (int retriesLeft = 5;; --retriesLeft) {
            in.file = std::fopen(name, "rb");
            if (in.file) break;
            if (retriesLeft == 0) fail(diag, std::string("FATAL: still error opening ") + name + " - no retry.", 21);
            if (diag)
                *diag << "FATAL: error opening " << name << ". Will try again in " << 200
                      << " ms... (retriesleft = " << retriesLeft << ")" << "[end-entry]";
            sleepMilliseconds(200);
        }
        unsigned char head[GRID_SIGNATURE_BYTES];
        std::size_t got = std::fread(head, 1, sizeof head, in.file);
        form = recogniseGridForm(head, got);
        if (form == GRID_FORM_UNKNOWN)
            fail(diag,
                 std::string("FATAL: could not recognise file format (neither ascii, nor single, double, or GIF) for ") +
                     name,
                 22);
        std::rewind(in.file);
        if (verbose && diag) *diag << "reading " << name << " for " << moduleName << "..." << "[end-entry]";

        double* h = headerBuffer;
        if (form == GRID_FORM_ASCII) {
            int bad = readAsciiGridHeader(in.file, h);
            if (bad == 0) bad = unusableHeaderValue(h);
            if (bad != 0)
                fail(diag, std::string("FATAL: error reading ascii value #") + std::to_string(bad) + " from " + name, 22);
        } else if (form == GRID_FORM_DOUBLE) {
            if (readBinaryHeader(in.file, h, true) != 12 || unusableHeaderValue(h) != 0)
                fail(diag, std::string("FATAL: error reading double value from the header of ") + name, 22);
        } else if (form == GRID_FORM_SINGLE) {
            int read = readBinaryHeader(in.file, h, false);
            int bad = read < 12 ? read + 1 : unusableHeaderValue(h);
            if (bad != 0)
                fail(diag,
                     std::string("FATAL: error reading double value #") + std::to_string(bad) + " from the header of " + name,
                     22);
        } else {
            h[0] = g.ncols;
            h[1] = g.nrows;
            h[2] = g.xllcorner;
            h[3] = g.yllcorner;
            h[4] = g.cellsize;
            h[5] = g.nodata;
        }
        h[2] = std::floor(h[2]);
        h[3] = std::floor(h[3]);
    }

    if (!noBroadcast) {
        MPI_Bcast(name, TEXT_BUFFER, MPI_CHAR, 0, MPI_COMM_WORLD);
        MPI_Bcast(&form, 1, MPI_INT, 0, MPI_COMM_WORLD);
        MPI_Bcast(headerBuffer, 6, MPI_DOUBLE, 0, MPI_COMM_WORLD);
        MPI_Barrier(MPI_COMM_WORLD);
    }
    const bool rasterForm = form == GRID_FORM_ASCII || form == GRID_FORM_SINGLE || form == GRID_FORM_DOUBLE;
    const bool mismatch = rasterForm && !gridHeaderMatches(headerBuffer, g);
    const bool whole = form == GRID_FORM_ASCII || form == GRID_FORM_GIF || form == GRID_FORM_NETCDF ||
                       keepWhole || fillMode != 0 || mismatch;
    const bool halo = withHaloRows == 1;
    int r1 = g.rowFrom, r2 = g.rowTo;
    if (halo) {
        r1 = r1 - 1 < 1 ? 1 : r1 - 1;
        r2 = r2 + 1 > g.nrows ? g.nrows : r2 + 1;
    }
    const int ownFrom = r1, ownTo = r2;
    if (whole && rank == 0) {
        r1 = 1;
        r2 = g.nrows;
    }
    if (!noBroadcast) MPI_Barrier(MPI_COMM_WORLD);

    if (allocate == 1) {
        *gridp = allocMatrix(r1, r2, 1, g.ncols, g.nrows);
        for (int r = r1; r <= r2; ++r)
            for (int c = 1; c <= g.ncols; ++c) (*gridp)[r][c] = g.nodata;
    } else if (!*gridp) {
        fail(diag,
             std::string("FATAL: error reading grid ") + name + " no memory allocated (pointer given to function is NULL)",
             22);
    }
    double** grid = *gridp;

    if (!whole) {
        // Every instance reads its own rows (and halo rows) of the binary file.
        if (rank == 0 && !in.close()) fail(diag, std::string("FATAL: error closing grid ") + name, 23);
        const bool isDouble = form == GRID_FORM_DOUBLE;
        const int w = isDouble ? 8 : 4;
        MPI_File fh;
        int ok = MPI_File_open(MPI_COMM_WORLD, name, MPI_MODE_RDONLY, MPI_INFO_NULL, &fh) == MPI_SUCCESS;
        if (ok) {
            MPI_Offset offset = static_cast<MPI_Offset>(binaryGridOffset(g.ncols, r1, 1, w));
            std::vector<float> floats(isDouble ? 0 : static_cast<std::size_t>(g.ncols));
            for (int r = r1; r <= r2 && ok; ++r) {
                MPI_Status status;
                int count = 0;
                if (isDouble) {
                    MPI_File_read_at(fh, offset, grid[r] + 1, g.ncols, MPI_DOUBLE, &status);
                    MPI_Get_count(&status, MPI_DOUBLE, &count);
                } else {
                    MPI_File_read_at(fh, offset, floats.data(), g.ncols, MPI_FLOAT, &status);
                    MPI_Get_count(&status, MPI_FLOAT, &count);
                    for (int c = 0; c < g.ncols; ++c) grid[r][c + 1] = floats[static_cast<std::size_t>(c)];
                }
                if (count != g.ncols) ok = 0;
                offset += static_cast<MPI_Offset>(g.ncols) * w;
            }
            MPI_File_close(&fh);
        }
        // A file shorter than its header says stops every instance alike.
        int allOk = ok;
        MPI_Allreduce(&ok, &allOk, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
        if (!allOk) fail(diag, std::string("FATAL: error reading double grid ") + name, 22);
    } else if (rank == 0) {
        if (rasterForm && !mismatch) {
            int badRow = 0, badCol = 0;
            if (!readWholeValues(in.file, form, grid, g.nrows, g.ncols, badRow, badCol)) {
                if (form == GRID_FORM_ASCII)
                    fail(diag,
                         std::string("FATAL: error reading ascii grid ") + name + " in ASCII-Format in row " +
                             std::to_string(badRow) + ", col " + std::to_string(badCol),
                         22);
                fail(diag, std::string("FATAL: error reading double grid ") + name, 22);
            }
        } else if (rasterForm) {
            const int fileCols = static_cast<int>(std::floor(headerBuffer[0]));
            const int fileRows = static_cast<int>(std::floor(headerBuffer[1]));
            double** source = allocMatrix(1, fileRows, 1, fileCols, fileRows);
            int badRow = 0, badCol = 0;
            bool ok = readWholeValues(in.file, form, source, fileRows, fileCols, badRow, badCol);
            if (ok)
                resampleGridBilinear(source, fileCols, fileRows, headerBuffer[2], headerBuffer[3],
                                     headerBuffer[4], grid, g.ncols, g.nrows, g.xllcorner, g.yllcorner,
                                     g.cellsize, sourceMaskGrid);
            freeMatrix(source, 1, fileRows, 1, fileCols, fileRows);
            if (!ok) {
                if (form == GRID_FORM_ASCII)
                    fail(diag,
                         std::string("FATAL: error reading ascii grid ") + name + " in ASCII-Format in row " +
                             std::to_string(badRow) + ", col " + std::to_string(badCol),
                         22);
                fail(diag, std::string("FATAL: error reading (irregular) float  grid ") + name, 22);
            }
        } else if (form == GRID_FORM_GIF) {
            in.close();
            GifGridReader reader(name);
            int width = 0, height = 0;
            if (!reader.readHeader(width, height) || width < 1 || height < 1)
                fail(diag, std::string("FATAL: error reading GIF ") + name + " (empty image)", 22);
            double** image = allocMatrix(1, height, 1, width, height);
            try {
                reader.decode(image);
            } catch (const std::string& text) {
                freeMatrix(image, 1, height, 1, width, height);
                fail(diag, std::string("FATAL: error reading GIF ") + name + " (" + text + ")", 22);
            }
            if (sourceXll == 0.0) sourceXll = 255000.0;
            if (sourceYll == 0.0) sourceYll = -160000.0;
            if (sourceCellsize == 0.0) sourceCellsize = 1000.0;
            resampleGridBilinear(image, width, height, sourceXll, sourceYll, sourceCellsize, grid, g.ncols,
                                 g.nrows, g.xllcorner, g.yllcorner, g.cellsize, sourceMaskGrid);
            for (int r = 1; r <= g.nrows; ++r)
                for (int c = 1; c <= g.ncols; ++c) grid[r][c] = mapGifValue(grid[r][c], gifMapping);
            freeMatrix(image, 1, height, 1, width, height);
        } else {
            in.close();
            readNetcdfIntoGrid(*this, fullName.empty() ? name : fullName.c_str(), grid, matchDate != 0);
        }
    }
    if (rank == 0 && whole && !in.close()) fail(diag, std::string("FATAL: error closing grid ") + name, 23);

    if (rank == 0 && whole && (fillMode == 1 || fillMode == 2)) {
        if (verbose && diag) *diag << "... " << name << " checking nodata values and replace" << "[end-entry]";
        char logName[64];
        std::snprintf(logName, sizeof logName, "modell_%d.log", 0);
        FILE* log = std::fopen(logName, "a");
        if (!log) fail(diag, std::string("FATAL: error opening log file ") + logName, 5);
        double** zone = gridTable ? gridTable[1].data : nullptr;
        std::vector<FilledCell> filled;
        HoleFillResult res = fillGridHoles(grid, zone, g.nrows, g.ncols, headerBuffer[5], g.nodata, fillMode,
                                           fillValue, strictHoles != 0, &filled);
        for (const FilledCell& f : filled) {
            if (diag)
                *diag << "DEBUG: " << "y: " << f.row << " x: " << f.col << "in " << name << ": " << f.oldValue
                      << " replaced by " << f.newValue << "[end-entry]";
            std::fprintf(log, "y: %d x: %d  in %s %lf replaced by %lf!\n", f.row, f.col, name, f.oldValue,
                         f.newValue);
        }
        if (res.tooBigHole) {
            std::fprintf(log, "In %s is a too big hole at x/y = %d/%d\n!\n", name, res.holeCol, res.holeRow);
            std::fclose(log);
            fail(diag,
                 std::string("FATAL: In ") + name + " is a too big hole at x/y = " + std::to_string(res.holeCol) +
                     "/" + std::to_string(res.holeRow) + "!",
                 25);
        }
        if (res.holes > 0) {
            if (diag) *diag << "DEBUG: In " << name << ": " << res.holes << " nodata values replaced!" << "[end-entry]";
            std::fprintf(log, "in %s: %ld nodata values replaced!\n\n", name, res.holes);
        }
        std::fclose(log);
    }

    if (whole && !noBroadcast) MPIScatterGrid(this, 0, grid);

    if (rank == 0 && whole && !keepWhole) {
        double** own = allocMatrix(ownFrom, ownTo, 1, g.ncols, g.nrows);
        for (int r = ownFrom; r <= ownTo; ++r)
            for (int c = 1; c <= g.ncols; ++c) own[r][c] = g.nodata;
        for (int r = g.rowFrom; r <= g.rowTo; ++r) std::memcpy(own[r] + 1, grid[r] + 1, sizeof(double) * g.ncols);
        freeMatrix(grid, 1, g.nrows, 1, g.ncols, g.nrows);
        *gridp = own;
    }

    if (!noBroadcast && halo) MPIExchangeGridHalo(this, 0, *gridp);
    installInterruptHandler();
}
