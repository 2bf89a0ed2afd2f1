// readStack: a stack file (ASCII, binary single or double, netCDF time
// steps as levels) that must match the model raster exactly.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/GridTable.h"
#include "base/MPIDistribution.h"
#include "base/gridformats.h"
#include "base/gridnetcdf.h"
#include "base/interrupt.h"
#include "base/modelobject.h"
#include "base/platform.h"

namespace {

// Levels beyond this are taken as a damaged header rather than allocated.
constexpr double MAX_LEVELS = 1e6;

[[noreturn]] void unreadable(DiagStream* diag, const char* name) {
    fatalError(diag, std::string("FATAL: error reading from ") + name, ErrorCode::GridInputRead);
}

// Instance 0: opens the file, recognises its form and reads its header into
// m.headerBuffer. A netCDF file gets the model raster and the level count -1
// (its time steps are counted when it is read) and is closed; the others
// stay open behind the header. namedAt tells where the control file named
// the file (namedFileNote).
int readStackHeader(modelobject& m, const char* name, InputFile& in, int& levels, const std::string& namedAt) {
    DiagStream* diag = m.diag;
    double* h = m.headerBuffer;
    in.file = openForReading(name, "rb");
    if (!in.file) {
        const std::string reason = systemReason();
        fatalError(diag, std::string("FATAL: error opening ") + name + reason + namedAt, ErrorCode::GridInputOpen);
    }
    if (diag) *diag << "reading " << name << " for " << m.moduleName << "..." << "[end-entry]";
    unsigned char head[GRID_SIGNATURE_BYTES];
    std::size_t got = std::fread(head, 1, 5, in.file);
    if (got >= 4 && isNetcdfSignature(head, 4)) {
        in.close();
        headerFromGeometry(h, m.geometry);
        levels = -1;
        return GRID_FORM_NETCDF;
    }
    int form;
    if (got == 5 && std::memcmp(head, "stack", 5) == 0) {
        in.close();
        in.file = std::fopen(name, "r");
        if (!in.file) fatalError(diag, std::string("FATAL: error opening ") + name, ErrorCode::GridInputOpen);
        form = GRID_FORM_ASCII;
        char word[TEXT_BUFFER];
        for (int j = 0; j < 12; ++j)
            // A header cut short is a read error, not a stale header.
            if (std::fscanf(in.file, "%2400s%lf", word, &h[j]) != 2) unreadable(diag, name);
    } else {
        std::rewind(in.file);
        got = std::fread(head, 1, sizeof head, in.file);
        // A single-precision stack may be shorter than twelve doubles.
        form = recogniseBinaryStackForm(head, got);
        if (form == GRID_FORM_UNKNOWN && got < 12 * sizeof(float)) unreadable(diag, name);
        if (form == GRID_FORM_UNKNOWN)
            fatalError(diag,
                       std::string("FATAL: Error: could not recognize file format (ascii, single float or double "
                                   "float) for stack ") +
                           name,
                       ErrorCode::GridInputRead);
        std::rewind(in.file);
        readBinaryHeader(in.file, h, form == GRID_FORM_DOUBLE);
    }
    if (!(h[11] >= 0 && h[11] < MAX_LEVELS)) unreadable(diag, name);
    levels = static_cast<int>(std::floor(h[11]));
    // The header's cells and levels must fit the file before they are
    // allocated.
    const double values = std::floor(h[0]) * std::floor(h[1]) * (levels + 1.0);
    const long long bytes = bytesLeft(in.file);
    if (!(values >= 0) || !valuesCanFit(values, bytes))
        fatalError(diag,
                   std::string("FATAL: stack ") + name + " announces " + std::to_string(static_cast<long long>(h[0])) +
                       " x " + std::to_string(static_cast<long long>(h[1])) + " cells of " +
                       std::to_string(levels + 1) + " values, more than its " + std::to_string(bytes) +
                       " bytes after the header can hold",
                   ErrorCode::GridInputRead);
    return form;
}

// Stacks are never resampled: a header that does not match the model raster
// stops the run, the file closed first.
void checkStackMeasures(modelobject& m, const char* name, InputFile& in) {
    const GridGeometry& g = m.geometry;
    const double* h = m.headerBuffer;
    if (stackHeaderMatches(h, g)) return;
    std::ostringstream s;
    s << "FATAL: " << name << " has not the specified grid measures (in " << m.moduleName << ")\n"
      << lastCharacters(m.gridTable && m.gridTable[1].fileName ? m.gridTable[1].fileName : "", 35) << " "
      << lastCharacters(name, 35) << "\n"
      << g.ncols << " " << h[0] << "\n"
      << g.nrows << " " << h[1] << "\n"
      << g.xllcorner << " " << h[2] << "\n"
      << g.yllcorner << " " << h[3] << "\n"
      << g.cellsize << " " << h[4] << "\n"
      << g.nodata << " " << h[5];
    if (!in.close())
        fatalError(m.diag, std::string("FATAL: error closing stack (1) ") + name, ErrorCode::GridInputClose);
    fatalError(m.diag, s.str(), ErrorCode::GridMeasures);
}

[[noreturn]] void binaryRowUnreadable(DiagStream* diag, bool isDouble, const char* name, int row) {
    fatalError(diag,
               std::string(isDouble ? "FATAL: error reading double stack " : "FATAL: error reading float stack ") +
                   name + "at row " + std::to_string(row),
               ErrorCode::GridInputRead);
}

// Per-instance mode: every instance reads its rows r1..r2 of a binary stack
// that matches the model raster, in one read at their offset.
void readOwnStackRows(modelobject& m, const char* name, bool isDouble, double*** stack, int r1, int r2,
                      int levels) {
    const int ncols = m.geometry.ncols;
    const int perCell = levels + 1;
    const std::size_t perRow = static_cast<std::size_t>(ncols) * perCell;
    MPI_File fh;
    const bool opened = MPI_File_open(MPI_COMM_WORLD, name, MPI_MODE_RDONLY, MPI_INFO_NULL, &fh) == MPI_SUCCESS;
    int ok = opened;
    if (opened && r2 >= r1) {
        const std::size_t count = perRow * static_cast<std::size_t>(r2 - r1 + 1);
        const MPI_Offset offset =
            static_cast<MPI_Offset>(binaryStackOffset(ncols, levels, r1, 1, 0, isDouble ? 8 : 4));
        std::vector<double> doubles(isDouble ? count : 0);
        std::vector<float> floats(isDouble ? 0 : count);
        MPI_Status status;
        int got = 0;
        if (isDouble) {
            MPI_File_read_at(fh, offset, doubles.data(), static_cast<int>(count), MPI_DOUBLE, &status);
            MPI_Get_count(&status, MPI_DOUBLE, &got);
        } else {
            MPI_File_read_at(fh, offset, floats.data(), static_cast<int>(count), MPI_FLOAT, &status);
            MPI_Get_count(&status, MPI_FLOAT, &got);
        }
        ok = static_cast<std::size_t>(got) == count;
        std::size_t k = 0;
        for (int r = r1; r <= r2; ++r)
            for (int c = 1; c <= ncols; ++c)
                for (int l = 0; l < perCell; ++l, ++k)
                    stack[r][c][l] = isDouble ? doubles[k] : static_cast<double>(floats[k]);
    }
    if (opened) MPI_File_close(&fh);
    // A file shorter than its header says stops every instance alike.
    int allOk = ok;
    MPI_Allreduce(&ok, &allOk, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (!allOk) binaryRowUnreadable(m.diag, isDouble, name, r1);
}

// Whole mode on instance 0: an ASCII or binary stack read row by row behind
// its header.
void readWholeStackFile(modelobject& m, const char* name, int form, FILE* f, double*** stack, int levels) {
    const GridGeometry& g = m.geometry;
    const int perCell = levels + 1;
    if (form == GRID_FORM_ASCII) {
        AsciiValueReader values(f);
        for (int r = 1; r <= g.nrows; ++r)
            for (int c = 1; c <= g.ncols; ++c)
                for (int l = 0; l < perCell; ++l) {
                    if (!values.next(stack[r][c][l]))
                        fatalError(m.diag,
                                   std::string("FATAL: error reading ascii stack ") + name + "at row " +
                                       std::to_string(r) + ", column " + std::to_string(c) + ", level " +
                                       std::to_string(l),
                                   ErrorCode::GridInputRead);
                    if (!std::isfinite(stack[r][c][l]))
                        fatalError(m.diag,
                                   std::string("FATAL: ascii stack ") + name + ": value " +
                                       std::to_string(stack[r][c][l]) + " at row " + std::to_string(r) +
                                       ", column " + std::to_string(c) + ", level " + std::to_string(l) +
                                       " is not a finite number",
                                   ErrorCode::GridInputRead);
                }
        if (!values.atEnd())
            fatalError(m.diag,
                       std::string("FATAL: ascii stack ") + name + " holds more values than its header announces (" +
                           std::to_string(g.ncols) + " x " + std::to_string(g.nrows) + " cells of " +
                           std::to_string(perCell) + " values)",
                       ErrorCode::GridInputRead);
        return;
    }
    const bool isDouble = form == GRID_FORM_DOUBLE;
    const std::size_t perRow = static_cast<std::size_t>(g.ncols) * perCell;
    std::vector<float> floats(isDouble ? 0 : perRow);
    for (int r = 1; r <= g.nrows; ++r) {
        double* row = stack[r][0];  // the block of all cells of the row
        bool ok;
        if (isDouble) {
            ok = std::fread(row + perCell, sizeof(double), perRow, f) == perRow;
        } else {
            ok = std::fread(floats.data(), sizeof(float), perRow, f) == perRow;
            for (std::size_t k = 0; k < perRow; ++k) row[perCell + k] = floats[k];
        }
        if (!ok) binaryRowUnreadable(m.diag, isDouble, name, r);
    }
}

// After the scatter an instance above 0 holds nodata in every level of the
// cells that another instance owns.
void blankForeignCells(modelobject& m, double*** stack, int r1, int r2, int levels) {
    const GridGeometry& g = m.geometry;
    for (int r = r1; r <= r2; ++r) {
        if (!m.mpiRegions[r]) continue;
        for (int c = 1; c <= g.ncols; ++c)
            if (static_cast<int>(m.mpiRegions[r][c]) != m.rank || m.mpiRegions[r][c] == g.nodata)
                for (int l = 1; l <= levels; ++l) stack[r][c][l] = g.nodata;
    }
}

// After a whole read every instance above 0 gets, in the cells of its rows
// that no instance owns (outside the zones), the file's values: one
// instance holds them there, and the writers hand such a cell to whichever
// instance's range it falls in, so a blanked cell would make the output
// depend on where the strip borders fall. Whole rows travel, since instance
// 0 need not know which cells of the other instances' rows are unowned.
void fillUnownedCells(modelobject& m, double*** stack, int r1, int r2, int levels) {
    const GridGeometry& g = m.geometry;
    int range[2] = {r1, r2};
    std::vector<int> ranges(2 * static_cast<std::size_t>(m.size), 0);
    MPI_Gather(range, 2, MPI_INT, ranges.data(), 2, MPI_INT, 0, MPI_COMM_WORLD);
    const std::size_t cellValues = static_cast<std::size_t>(levels) + 1;
    const std::size_t rowValues = (static_cast<std::size_t>(g.ncols) + 1) * cellValues;
    if (m.rank == 0) {
        for (int p = 1; p < m.size; ++p)
            for (int r = std::max(1, ranges[2 * p]); r <= std::min(g.nrows, ranges[2 * p + 1]); ++r)
                MPI_Send(stack[r][0], static_cast<int>(rowValues), MPI_DOUBLE, p, r, MPI_COMM_WORLD);
        return;
    }
    std::vector<double> row(rowValues);
    for (int r = std::max(1, r1); r <= std::min(g.nrows, r2); ++r) {
        MPI_Recv(row.data(), static_cast<int>(rowValues), MPI_DOUBLE, 0, r, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        if (!m.mpiRegions[r]) continue;
        for (int c = 1; c <= g.ncols; ++c)
            if (m.mpiRegions[r][c] == g.nodata)
                std::memcpy(stack[r][c], &row[static_cast<std::size_t>(c) * cellValues], sizeof(double) * cellValues);
    }
}

// Instance 0 read the stack whole; it keeps its own rows.
void keepOwnStackRows(modelobject& m, double**** stackp, int levels) {
    const GridGeometry& g = m.geometry;
    double*** own = m.alloc3DMatrix(g.rowFrom, g.rowTo, 1, g.ncols, levels, g.nrows);
    const std::size_t rowValues = (static_cast<std::size_t>(g.ncols) + 1) * (levels + 1);
    for (int r = g.rowFrom; r <= g.rowTo; ++r) std::memcpy(own[r][0], (*stackp)[r][0], sizeof(double) * rowValues);
    m.free3DMatrix(*stackp, 1, g.nrows);
    *stackp = own;
}

}  // namespace

int modelobject::readStack(const char* fileName, double**** stackp, char keepWhole) {
    ignoreInterrupt();
    const GridGeometry& g = geometry;
    std::vector<char> nameBuffer(TEXT_BUFFER, '\0');
    char* name = nameBuffer.data();
    std::snprintf(name, TEXT_BUFFER, "%s", fileName);
    prependPath(inputDir, name);
    int form = GRID_FORM_UNKNOWN;
    int levels = 0;
    InputFile in;

    if (rank == 0) {
        form = readStackHeader(*this, name, in, levels, namedFileNote(fileName));
        if (form != GRID_FORM_NETCDF) checkStackMeasures(*this, name, in);
    }

    MPI_Bcast(name, TEXT_BUFFER, MPI_CHAR, 0, MPI_COMM_WORLD);
    MPI_Bcast(&form, 1, MPI_INT, 0, MPI_COMM_WORLD);
    MPI_Bcast(headerBuffer, 6, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    MPI_Bcast(&levels, 1, MPI_INT, 0, MPI_COMM_WORLD);
    // Only binary stacks are read per instance; ASCII and netCDF are read
    // whole on instance 0 and scattered.
    const bool whole = keepWhole || form == GRID_FORM_ASCII || form == GRID_FORM_NETCDF;
    int r1 = g.rowFrom, r2 = g.rowTo;
    if (rank == 0 && whole) {
        r1 = 1;
        r2 = g.nrows;
    }
    MPI_Barrier(MPI_COMM_WORLD);

    if (form != GRID_FORM_NETCDF) *stackp = alloc3DMatrix(r1, r2, 1, g.ncols, levels, g.nrows);

    if (!whole) {
        if (rank == 0 && !in.close())
            fatalError(diag, std::string("FATAL: error closing grid ") + name, ErrorCode::GridInputClose);
        readOwnStackRows(*this, name, form == GRID_FORM_DOUBLE, *stackp, r1, r2, levels);
        defaultInterrupt();
        return levels;
    }

    if (rank == 0) {
        if (form == GRID_FORM_NETCDF)
            levels = readNetcdfIntoStack(*this, name, stackp);
        else
            readWholeStackFile(*this, name, form, in.file, *stackp, levels);
    }
    if (form == GRID_FORM_NETCDF) {
        MPI_Bcast(&levels, 1, MPI_INT, 0, MPI_COMM_WORLD);
        if (rank != 0) *stackp = alloc3DMatrix(r1, r2, 1, g.ncols, levels, g.nrows);
    }
    if (rank == 0 && !in.close())
        fatalError(diag, std::string("FATAL: error closing stack (2) ") + name, ErrorCode::GridInputClose);
    MPIScatterStack(this, 0, *stackp, levels);
    if (rank != 0 && mpiRegions) blankForeignCells(*this, *stackp, r1, r2, levels);
    if (size > 1 && mpiRegions && mpiHelper) fillUnownedCells(*this, *stackp, r1, r2, levels);
    if (rank == 0 && !keepWhole) keepOwnStackRows(*this, stackp, levels);
    defaultInterrupt();
    return levels;
}
