// readGrid: one grid file (ASCII, binary single or double, GIF, netCDF)
// into a 1-based matrix, checked against the model raster, resampled when
// it has another extent, holes filled on request, distributed.
#include <mpi.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/MPIDistribution.h"
#include "base/gifinput.h"
#include "base/gridheader.h"
#include "base/gridformats.h"
#include "base/gridnetcdf.h"
#include "base/holefill.h"
#include "base/interrupt.h"
#include "base/keyvalue.h"
#include "base/modelobject.h"
#include "base/platform.h"

namespace {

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

// How a whole-file read of values ended.
enum class ValuesRead { Complete, Short, NotFinite, TooMany };

// Reads nrows x ncols values of a file in the form into rows 1..nrows. On
// failure badRow (and badCol for ASCII) name the value. A text grid must
// hold exactly the values its header announces, each a finite number.
ValuesRead readWholeValues(FILE* f, int form, double** grid, int nrows, int ncols, int& badRow, int& badCol) {
    if (form == GRID_FORM_ASCII) {
        AsciiValueReader values(f);
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) {
                badRow = r;
                badCol = c;
                if (!values.next(grid[r][c])) return ValuesRead::Short;
                if (!std::isfinite(grid[r][c])) return ValuesRead::NotFinite;
            }
        return values.atEnd() ? ValuesRead::Complete : ValuesRead::TooMany;
    }
    std::size_t n = static_cast<std::size_t>(ncols);
    std::vector<float> floats(form == GRID_FORM_SINGLE ? n : 0);
    for (int r = 1; r <= nrows; ++r) {
        if (form == GRID_FORM_DOUBLE) {
            if (std::fread(grid[r] + 1, sizeof(double), n, f) != n) {
                badRow = r;
                return ValuesRead::Short;
            }
        } else {
            if (std::fread(floats.data(), sizeof(float), n, f) != n) {
                badRow = r;
                return ValuesRead::Short;
            }
            for (std::size_t c = 0; c < n; ++c) grid[r][c + 1] = floats[c];
        }
    }
    // Bytes after the last row: the file is not the grid its header says
    // (another raster, or two files joined).
    if (std::fgetc(f) != EOF) {
        badRow = nrows;
        return ValuesRead::TooMany;
    }
    return ValuesRead::Complete;
}

// Another process may still be writing the file: a few attempts before the
// run stops.
// namedAt tells where the control file named the file (namedFileNote).
void openWithRetries(DiagStream* diag, const char* name, InputFile& in, const char* controlCopy,
                     const std::string& namedAt) {
    for (int retriesLeft = 5;; --retriesLeft) {
        in.file = openForReading(name, "rb");
        if (in.file) return;
        if (retriesLeft == 0) {
            const std::string reason = systemReason();
            fatalError(diag,
                       std::string("FATAL: still error opening ") + name + " - no retry." + reason + namedAt +
                           blankInFileNameHint(controlCopy ? controlCopy : "", name),
                       ErrorCode::GridInputOpen);
        }
        if (diag)
            *diag << "FATAL: error opening " << name << ". Will try again in " << 200
                  << " ms... (retriesleft = " << retriesLeft << ")" << "[end-entry]";
        sleepMilliseconds(200);
    }
}

// Refuses a header whose values cannot be in the rest of the file, before
// anything is allocated for them (instance 0, file behind its header).
void requireRoomForValues(DiagStream* diag, const char* name, FILE* f, const double* h) {
    const double values = std::floor(h[0]) * std::floor(h[1]);
    const long long bytes = bytesLeft(f);
    if (valuesCanFit(values, bytes)) return;
    fatalError(diag,
               std::string("FATAL: grid ") + name + " announces " + std::to_string(static_cast<long long>(h[0])) +
                   " x " + std::to_string(static_cast<long long>(h[1])) + " values, more than its " +
                   std::to_string(bytes) + " bytes after the header can hold",
               ErrorCode::GridInputRead);
}

// Instance 0: the form of the open file from its first bytes and its header
// in m.headerBuffer (GIF and netCDF, which have none, get the model raster),
// the corners rounded down.
int readGridHeader(modelobject& m, const char* name, FILE* f, char verbose) {
    unsigned char head[GRID_SIGNATURE_BYTES];
    const std::size_t got = std::fread(head, 1, sizeof head, f);
    const int form = recogniseGridForm(head, got);
    if (form == GRID_FORM_UNKNOWN)
        fatalError(m.diag,
                   "FATAL: could not recognise file format (neither ascii, nor single, double, or GIF) for " +
                       std::string(name),
                   ErrorCode::GridInputRead);
    std::rewind(f);
    if (verbose && m.diag) *m.diag << "reading " << name << " for " << m.moduleName << "..." << "[end-entry]";

    double* h = m.headerBuffer;
    if (form == GRID_FORM_ASCII) {
        int bad = readAsciiGridHeader(f, h);
        if (bad == 0) bad = unusableHeaderValue(h);
        if (bad == 0 && !std::isfinite(h[5])) bad = 6;
        if (bad != 0)
            fatalError(m.diag,
                       std::string("FATAL: error reading ascii value #") + std::to_string(bad) + " from " + name,
                       ErrorCode::GridInputRead);
    } else if (form == GRID_FORM_DOUBLE) {
        if (readBinaryHeader(f, h, true) != 12 || unusableHeaderValue(h) != 0)
            fatalError(m.diag, std::string("FATAL: error reading double value from the header of ") + name,
                       ErrorCode::GridInputRead);
    } else if (form == GRID_FORM_SINGLE) {
        const int read = readBinaryHeader(f, h, false);
        const int bad = read < 12 ? read + 1 : unusableHeaderValue(h);
        if (bad != 0)
            fatalError(m.diag,
                       std::string("FATAL: error reading double value #") + std::to_string(bad) +
                           " from the header of " + name,
                       ErrorCode::GridInputRead);
    } else {
        headerFromGeometry(h, m.geometry);
    }
    if (form == GRID_FORM_ASCII || form == GRID_FORM_DOUBLE || form == GRID_FORM_SINGLE)
        requireRoomForValues(m.diag, name, f, h);
    h[2] = std::floor(h[2]);
    h[3] = std::floor(h[3]);
    return form;
}

// The values are read as one stream, so a line with a value too many or too
// few shows only at the file's end. On that error path the file is read
// once more by lines: the first data line (after the header's keyword
// lines) whose count of values is not ncols. Empty when every line holds
// ncols values or the file cannot be read again.
std::string firstLineWithOtherCount(const char* name, int ncols) {
    FILE* f = std::fopen(name, "rb");
    if (!f) return std::string();
    std::string line, found;
    int lineNumber = 0, row = 0;
    bool inHeader = true;
    while (found.empty() && readWholeLine(f, line, TrailingCR::Drop)) {
        ++lineNumber;
        std::size_t i = line.find_first_not_of(" \t\r");
        if (i == std::string::npos) continue;
        if (inHeader && std::isalpha(static_cast<unsigned char>(line[i]))) continue;
        inHeader = false;
        ++row;
        int count = 0;
        for (char* p = std::strtok(&line[0], " \t\r,;"); p; p = std::strtok(nullptr, " \t\r,;")) ++count;
        if (count != ncols)
            found = "; line " + std::to_string(lineNumber) + " of the file (grid row " + std::to_string(row) +
                    ") holds " + std::to_string(count) + (count == 1 ? " value" : " values") +
                    ", the header announces " + std::to_string(ncols);
    }
    std::fclose(f);
    return found;
}

// A whole-file read that failed: ASCII names the value, the binary forms
// name the file and the row that ends short, with the text of the kind of
// read (which says "double" of both widths) and the width.
[[noreturn]] void wholeReadFailed(DiagStream* diag, int form, const char* name, ValuesRead how, int badRow,
                                  int badCol, double badValue, int nrows, int ncols, const char* binaryText) {
    if (how == ValuesRead::NotFinite)
        fatalError(diag,
                   std::string("FATAL: ascii grid ") + name + ": value " + std::to_string(badValue) + " in row " +
                       std::to_string(badRow) + ", col " + std::to_string(badCol) + " is not a finite number",
                   ErrorCode::GridInputRead);
    if (how == ValuesRead::TooMany)
        fatalError(diag,
                   std::string(form == GRID_FORM_ASCII ? "FATAL: ascii grid " : "FATAL: binary grid ") + name +
                       " holds more values than its header announces (" + std::to_string(ncols) + " x " +
                       std::to_string(nrows) + ")" +
                       (form == GRID_FORM_ASCII ? firstLineWithOtherCount(name, ncols) : std::string()),
                   ErrorCode::GridInputRead);
    if (form == GRID_FORM_ASCII)
        fatalError(diag,
                   std::string("FATAL: error reading ascii grid ") + name + " in ASCII-Format in row " +
                       std::to_string(badRow) + ", col " + std::to_string(badCol) +
                       firstLineWithOtherCount(name, ncols),
                   ErrorCode::GridInputRead);
    fatalError(diag,
               std::string(binaryText) + name + " (" + (form == GRID_FORM_SINGLE ? "single" : "double") +
                   "-precision values: the file ends in row " + std::to_string(badRow) + " of " +
                   std::to_string(nrows) + ")",
               ErrorCode::GridInputRead);
}

// Per-instance mode: every instance reads its own rows r1..r2 of a binary
// file that matches the model raster, at their offsets.
void readOwnBinaryRows(modelobject& m, const char* name, int form, double** grid, int r1, int r2) {
    const int ncols = m.geometry.ncols;
    const bool isDouble = form == GRID_FORM_DOUBLE;
    const int w = isDouble ? 8 : 4;
    MPI_File fh;
    int ok = MPI_File_open(MPI_COMM_WORLD, name, MPI_MODE_RDONLY, MPI_INFO_NULL, &fh) == MPI_SUCCESS;
    // An instance whose rows are whole counts past every row.
    int shortRow = std::numeric_limits<int>::max();
    if (ok) {
        MPI_Offset offset = static_cast<MPI_Offset>(binaryGridOffset(ncols, r1, 1, w));
        std::vector<float> floats(isDouble ? 0 : static_cast<std::size_t>(ncols));
        for (int r = r1; r <= r2 && ok; ++r) {
            MPI_Status status;
            int count = 0;
            if (isDouble) {
                MPI_File_read_at(fh, offset, grid[r] + 1, ncols, MPI_DOUBLE, &status);
                MPI_Get_count(&status, MPI_DOUBLE, &count);
            } else {
                MPI_File_read_at(fh, offset, floats.data(), ncols, MPI_FLOAT, &status);
                MPI_Get_count(&status, MPI_FLOAT, &count);
                for (int c = 0; c < ncols; ++c) grid[r][c + 1] = floats[static_cast<std::size_t>(c)];
            }
            if (count != ncols) {
                ok = 0;
                shortRow = r;
            }
            offset += static_cast<MPI_Offset>(ncols) * w;
        }
        MPI_File_close(&fh);
    }
    // A file shorter than its header says stops every instance alike, at
    // the first short row over all of them.
    int allOk = ok;
    MPI_Allreduce(&ok, &allOk, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (!allOk) {
        int firstShort = shortRow;
        MPI_Allreduce(&shortRow, &firstShort, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
        const std::string where = firstShort == std::numeric_limits<int>::max()
                                      ? std::string(": the file could not be opened again")
                                      : ": the file ends in row " + std::to_string(firstShort) + " of " +
                                            std::to_string(m.geometry.nrows);
        fatalError(m.diag,
                   std::string("FATAL: error reading double grid ") + name + " (" +
                       (isDouble ? "double" : "single") + "-precision values" + where + ")",
                   ErrorCode::GridInputRead);
    }
}

// A file's raster is held whole before it is resampled: one too large for
// that stops naming the file (a damaged header or a GIF of garbage can
// declare any size), not only the module that asked for the grid.
void refuseTooLargeRaster(modelobject& m, const char* name, int rows, int cols) {
    const MatrixBlockPlan plan = m.planMatrixBlocks(1, rows, cols);
    if (plan.status == MatrixBlockPlan::ok) return;
    fatalError(m.diag,
               std::string("FATAL: too large matrix: the grid ") + name + " declares " + std::to_string(rows) +
                   " rows of " + std::to_string(cols) + " columns, beyond 2147483647 bytes",
               ErrorCode::MatrixMemory);
}

// A raster of another extent: read in its own size, then resampled onto the
// model raster. A class grid takes the code of the nearest cell: a blend of
// two codes would be a code of neither.
void readAndResampleRaster(modelobject& m, const char* name, int form, FILE* f, double** grid, bool classGrid) {
    const GridGeometry& g = m.geometry;
    const double* h = m.headerBuffer;
    const int fileCols = static_cast<int>(std::floor(h[0]));
    const int fileRows = static_cast<int>(std::floor(h[1]));
    refuseTooLargeRaster(m, name, fileRows, fileCols);
    double** source = m.allocMatrix(1, fileRows, 1, fileCols, fileRows);
    int badRow = 0, badCol = 0;
    const ValuesRead how = readWholeValues(f, form, source, fileRows, fileCols, badRow, badCol);
    const double badValue = how == ValuesRead::NotFinite ? source[badRow][badCol] : 0.0;
    // Which header the grid has beside the zone grid's, so that a grid that
    // does not reach every zone cell is found by its header.
    const char* zoneName = m.gridTable && m.gridTable[1].fileName ? m.gridTable[1].fileName : "the model raster";
    if (how == ValuesRead::Complete && m.diag)
        *m.diag << "WARNING: " << (classGrid ? "class grid " : "grid ") << std::string(name)
                << " has another extent or cell size than the model raster: "
                << (classGrid ? "each cell takes the code of the nearest cell" : "its values are interpolated")
                << "; its header beside that of the zone grid:\n"
                << headersSideBySide(name, h, zoneName, g) << "[end-entry]";
    // The header's nodata marks a missing cell whatever its value: the
    // resampling knows only -9999 and below as missing, and a -1 mixed into
    // its neighbours would pass for data.
    if (how == ValuesRead::Complete && h[5] != g.nodata)
        for (int r = 1; r <= fileRows; ++r)
            for (int c = 1; c <= fileCols; ++c)
                if (source[r][c] == h[5]) source[r][c] = g.nodata;
    if (how == ValuesRead::Complete && classGrid) {
        resampleGridNearest(source, fileCols, fileRows, h[2], h[3], h[4], grid, g.ncols, g.nrows, g.xllcorner,
                            g.yllcorner, g.cellsize, m.sourceMaskGrid);
    } else if (how == ValuesRead::Complete) {
        resampleGridBilinear(source, fileCols, fileRows, h[2], h[3], h[4], grid, g.ncols, g.nrows, g.xllcorner,
                             g.yllcorner, g.cellsize, m.sourceMaskGrid);
    }
    m.freeMatrix(source, 1, fileRows, 1, fileCols, fileRows);
    if (how != ValuesRead::Complete)
        wholeReadFailed(m.diag, form, name, how, badRow, badCol, badValue, fileRows, fileCols,
                        "FATAL: error reading (irregular) float  grid ");
}

// A GIF image: decoded, resampled from its own raster (a default one where
// none is set) and its palette values mapped.
void readGifGrid(modelobject& m, const char* name, double** grid) {
    const GridGeometry& g = m.geometry;
    GifGridReader reader(name);
    int width = 0, height = 0;
    if (!reader.readHeader(width, height) || width < 1 || height < 1)
        fatalError(m.diag, std::string("FATAL: error reading GIF ") + name + " (empty image)",
                   ErrorCode::GridInputRead);
    refuseTooLargeRaster(m, name, height, width);
    double** image = m.allocMatrix(1, height, 1, width, height);
    try {
        reader.decode(image);
    } catch (const std::string& text) {
        m.freeMatrix(image, 1, height, 1, width, height);
        fatalError(m.diag, std::string("FATAL: error reading GIF ") + name + " (" + text + ")",
                   ErrorCode::GridInputRead);
    }
    if (m.sourceXll == 0.0) m.sourceXll = 255000.0;
    if (m.sourceYll == 0.0) m.sourceYll = -160000.0;
    if (m.sourceCellsize == 0.0) m.sourceCellsize = 1000.0;
    resampleGridBilinear(image, width, height, m.sourceXll, m.sourceYll, m.sourceCellsize, grid, g.ncols, g.nrows,
                         g.xllcorner, g.yllcorner, g.cellsize, m.sourceMaskGrid);
    for (int r = 1; r <= g.nrows; ++r)
        for (int c = 1; c <= g.ncols; ++c) grid[r][c] = mapGifValue(grid[r][c], m.gifMapping);
    m.freeMatrix(image, 1, height, 1, width, height);
}

// Whole mode on instance 0: the whole file into the grid, whatever its form.
// fullName is the netCDF name with its variable and index, when given.
void readWholeGridFile(modelobject& m, const char* name, const std::string& fullName, int form, bool mismatch,
                       InputFile& in, double** grid, bool matchDate, bool classGrid) {
    const GridGeometry& g = m.geometry;
    const bool rasterForm = form == GRID_FORM_ASCII || form == GRID_FORM_SINGLE || form == GRID_FORM_DOUBLE;
    if (rasterForm && !mismatch) {
        int badRow = 0, badCol = 0;
        const ValuesRead how = readWholeValues(in.file, form, grid, g.nrows, g.ncols, badRow, badCol);
        if (how != ValuesRead::Complete)
            wholeReadFailed(m.diag, form, name, how, badRow, badCol,
                            how == ValuesRead::NotFinite ? grid[badRow][badCol] : 0.0, g.nrows, g.ncols,
                            "FATAL: error reading double grid ");
    } else if (rasterForm) {
        readAndResampleRaster(m, name, form, in.file, grid, classGrid);
    } else if (form == GRID_FORM_GIF) {
        in.close();
        readGifGrid(m, name, grid);
    } else {
        in.close();
        readNetcdfIntoGrid(m, fullName.empty() ? name : fullName.c_str(), grid, matchDate);
    }
}

// Fill modes 1 and 2 on instance 0: nodata holes inside the zone grid
// filled, every replacement written to the diagnostics and to the model log.
void fillHolesAndReport(modelobject& m, const char* name, double** grid, int fillMode, double fillValue,
                        char strictHoles, char verbose) {
    const GridGeometry& g = m.geometry;
    DiagStream* diag = m.diag;
    if (verbose && diag) *diag << "... " << name << " checking nodata values and replace" << "[end-entry]";
    char logName[64];
    std::snprintf(logName, sizeof logName, "modell_%d.log", 0);
    FILE* log = std::fopen(logName, "a");
    if (!log) fatalError(diag, std::string("FATAL: error opening log file ") + logName, ErrorCode::LogFileOpen);
    double** zone = m.gridTable ? m.gridTable[1].data : nullptr;
    std::vector<FilledCell> filled;
    const HoleFillResult res = fillGridHoles(grid, zone, g.nrows, g.ncols, m.headerBuffer[5], g.nodata, fillMode,
                                             fillValue, strictHoles != 0, &filled);
    for (const FilledCell& f : filled) {
        if (diag)
            *diag << "DEBUG: " << "y: " << f.row << " x: " << f.col << "in " << name << ": " << f.oldValue
                  << " replaced by " << f.newValue << "[end-entry]";
        std::fprintf(log, "y: %d x: %d  in %s %lf replaced by %lf!\n", f.row, f.col, name, f.oldValue, f.newValue);
    }
    if (res.tooBigHole) {
        std::fprintf(log, "In %s is a too big hole at x/y = %d/%d\n!\n", name, res.holeCol, res.holeRow);
        std::fclose(log);
        fatalError(diag,
                   std::string("FATAL: In ") + name + " is a too big hole at x/y = " + std::to_string(res.holeCol) +
                       "/" + std::to_string(res.holeRow) + "!",
                   ErrorCode::GridHoleTooBig);
    }
    // A hole far from any value takes the fixed value, which for a grid
    // without data is a plausible 0 degrees or 0 mm in every zone cell: said
    // aloud, with the file.
    if (res.fixedFills > 0 && diag)
        *diag << "WARNING: In " << name << ": " << res.fixedFills << " of " << res.holes
              << " nodata cells inside the zones have no value within 10 cells and take the fill value "
              << fillValue << "[end-entry]";
    if (res.holes > 0) {
        if (diag) *diag << "DEBUG: In " << name << ": " << res.holes << " nodata values replaced!" << "[end-entry]";
        std::fprintf(log, "in %s: %ld nodata values replaced!\n\n", name, res.holes);
    }
    std::fclose(log);
}

// Instance 0 read the grid whole; it keeps its own rows ownFrom..ownTo
// (with halo rows), nodata outside its strip.
void keepOwnRows(modelobject& m, double*** gridp, int ownFrom, int ownTo) {
    const GridGeometry& g = m.geometry;
    double** own = m.allocMatrix(ownFrom, ownTo, 1, g.ncols, g.nrows);
    for (int r = ownFrom; r <= ownTo; ++r)
        for (int c = 1; c <= g.ncols; ++c) own[r][c] = g.nodata;
    for (int r = g.rowFrom; r <= g.rowTo; ++r) std::memcpy(own[r] + 1, (*gridp)[r] + 1, sizeof(double) * g.ncols);
    m.freeMatrix(*gridp, 1, g.nrows, 1, g.ncols, g.nrows);
    *gridp = own;
}

}  // namespace

int readGridFileHeader(modelobject& m, const char* path) {
    InputFile in;
    openWithRetries(m.diag, path, in, m.controlFileName, std::string());
    return readGridHeader(m, path, in.file, 0);
}

void modelobject::readGrid(const char* fileName, double*** gridp, int fillMode, char allocate, char verbose,
                           double fillValue, char strictHoles, char keepWhole, char noBroadcast,
                           char withHaloRows, char matchDate, char classGrid) {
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
        openWithRetries(diag, name, in, controlFileName, namedFileNote(fileName));
        form = readGridHeader(*this, name, in.file, verbose);
    }

    if (!noBroadcast) {
        MPI_Bcast(name, TEXT_BUFFER, MPI_CHAR, 0, MPI_COMM_WORLD);
        MPI_Bcast(&form, 1, MPI_INT, 0, MPI_COMM_WORLD);
        MPI_Bcast(headerBuffer, 6, MPI_DOUBLE, 0, MPI_COMM_WORLD);
        MPI_Barrier(MPI_COMM_WORLD);
    }
    // Only a binary file that matches the raster is read per instance;
    // everything else is read whole on instance 0 and scattered.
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
        fatalError(diag,
                   std::string("FATAL: error reading grid ") + name +
                       " no memory allocated (pointer given to function is NULL)",
                   ErrorCode::GridInputRead);
    }

    if (!whole) {
        if (rank == 0 && !in.close())
            fatalError(diag, std::string("FATAL: error closing grid ") + name, ErrorCode::GridInputClose);
        readOwnBinaryRows(*this, name, form, *gridp, r1, r2);
    } else if (rank == 0) {
        readWholeGridFile(*this, name, fullName, form, mismatch, in, *gridp, matchDate != 0, classGrid != 0);
        if (!in.close()) fatalError(diag, std::string("FATAL: error closing grid ") + name, ErrorCode::GridInputClose);
        if (fillMode == 1 || fillMode == 2)
            fillHolesAndReport(*this, name, *gridp, fillMode, fillValue, strictHoles, verbose);
    }

    if (whole && !noBroadcast) MPIScatterGrid(this, 0, *gridp);
    if (rank == 0 && whole && !keepWhole) keepOwnRows(*this, gridp, ownFrom, ownTo);
    if (!noBroadcast && halo) MPIExchangeGridHalo(this, 0, *gridp);
    installInterruptHandler();
}
