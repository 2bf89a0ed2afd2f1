// readStack: a stack file (ASCII, binary single or double, netCDF time
// steps as levels) that must match the model raster exactly.
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/GridTable.h"
#include "base/MPIDistribution.h"
#include "base/gridformats.h"
#include "base/gridnetcdf.h"
#include "base/interrupt.h"
#include "base/modelobject.h"

namespace {

[[noreturn]] void fail(DiagStream* diag, const std::string& text, int code) {
    if (diag) *diag << text << "[end-entry]";
    throw code;
}

std::string lastChars(const char* text, std::size_t n) {
    std::string s = text ? text : "";
    return s.size() > n ? s.substr(s.size() - n) : s;
}

// Levels beyond this are taken as a damaged header rather than allocated.
constexpr double MAX_LEVELS = 1e6;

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
    FILE* f = nullptr;
    struct Closer {
        FILE*& f;
        ~Closer() {
            if (f) std::fclose(f);
        }
    } closer{f};
    double* h = headerBuffer;

    if (rank == 0) {
        f = std::fopen(name, "rb");
        if (!f) fail(diag, std::string("FATAL: error opening ") + name, 21);
        if (diag) *diag << "reading " << name << " for " << moduleName << "..." << "[end-entry]";
        unsigned char head[GRID_SIGNATURE_BYTES];
        std::size_t got = std::fread(head, 1, 5, f);
        if (got >= 4 && isNetcdfSignature(head, 4)) {
            std::fclose(f);
            f = nullptr;
            form = GRID_FORM_NETCDF;
            h[0] = g.ncols;
            h[1] = g.nrows;
            h[2] = g.xllcorner;
            h[3] = g.yllcorner;
            h[4] = g.cellsize;
            h[5] = g.nodata;
            levels = -1;
        } else if (got == 5 && std::memcmp(head, "stack", 5) == 0) {
            std::fclose(f);
            f = std::fopen(name, "r");
            if (!f) fail(diag, std::string("FATAL: error opening ") + name, 21);
            form = GRID_FORM_ASCII;
            char word[TEXT_BUFFER];
            for (int j = 0; j < 12; ++j)
                // A header cut short is a read error, not a stale header.
                if (std::fscanf(f, "%2400s%lf", word, &h[j]) != 2)
                    fail(diag, std::string("FATAL: error reading from ") + name, 22);
        } else {
            std::rewind(f);
            got = std::fread(head, 1, sizeof head, f);
            // A single-precision stack may be shorter than twelve doubles.
            form = recogniseBinaryStackForm(head, got);
            if (form == GRID_FORM_UNKNOWN && got < 12 * sizeof(float))
                fail(diag, std::string("FATAL: error reading from ") + name, 22);
            if (form == GRID_FORM_UNKNOWN)
                fail(diag,
                     std::string("FATAL: Error: could not recognize file format (ascii, single float or double float) for stack ") +
                         name,
                     22);
            std::rewind(f);
            readBinaryHeader(f, h, form == GRID_FORM_DOUBLE);
        }
        if (form != GRID_FORM_NETCDF) {
            if (!(h[11] >= 0 && h[11] < MAX_LEVELS)) fail(diag, std::string("FATAL: error reading from ") + name, 22);
            levels = static_cast<int>(std::floor(h[11]));
            if (!stackHeaderMatches(h, g)) {
                std::ostringstream s;
                s << "FATAL: " << name << " has not the specified grid measures (in " << moduleName << ")\n"
                  << lastChars(gridTable && gridTable[1].fileName ? gridTable[1].fileName : "", 35) << " "
                  << lastChars(name, 35) << "\n"
                  << g.ncols << " " << h[0] << "\n"
                  << g.nrows << " " << h[1] << "\n"
                  << g.xllcorner << " " << h[2] << "\n"
                  << g.yllcorner << " " << h[3] << "\n"
                  << g.cellsize << " " << h[4] << "\n"
                  << g.nodata << " " << h[5];
                FILE* open = f;
                f = nullptr;
                if (std::fclose(open) != 0) fail(diag, std::string("FATAL: error closing stack (1) ") + name, 23);
                fail(diag, s.str(), 24);
            }
        }
    }

    MPI_Bcast(name, TEXT_BUFFER, MPI_CHAR, 0, MPI_COMM_WORLD);
    MPI_Bcast(&form, 1, MPI_INT, 0, MPI_COMM_WORLD);
    MPI_Bcast(h, 6, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    MPI_Bcast(&levels, 1, MPI_INT, 0, MPI_COMM_WORLD);
    const bool whole = keepWhole || form == GRID_FORM_ASCII || form == GRID_FORM_NETCDF;
    int r1 = g.rowFrom, r2 = g.rowTo;
    if (rank == 0 && whole) {
        r1 = 1;
        r2 = g.nrows;
    }
    MPI_Barrier(MPI_COMM_WORLD);

    const bool isDouble = form == GRID_FORM_DOUBLE;
    const int w = isDouble ? 8 : 4;
    if (form != GRID_FORM_NETCDF) *stackp = alloc3DMatrix(r1, r2, 1, g.ncols, levels, g.nrows);
    const int perCell = levels + 1;
    const std::size_t perRow = static_cast<std::size_t>(g.ncols) * perCell;

    if (!whole) {
        if (rank == 0) {
            FILE* open = f;
            f = nullptr;
            if (std::fclose(open) != 0) fail(diag, std::string("FATAL: error closing grid ") + name, 23);
        }
        MPI_File fh;
        const bool opened = MPI_File_open(MPI_COMM_WORLD, name, MPI_MODE_RDONLY, MPI_INFO_NULL, &fh) == MPI_SUCCESS;
        int ok = opened;
        if (opened && r2 >= r1) {
            const std::size_t count = perRow * static_cast<std::size_t>(r2 - r1 + 1);
            MPI_Offset offset = static_cast<MPI_Offset>(binaryStackOffset(g.ncols, levels, r1, 1, 0, w));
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
                for (int c = 1; c <= g.ncols; ++c)
                    for (int l = 0; l < perCell; ++l, ++k)
                        (*stackp)[r][c][l] = isDouble ? doubles[k] : static_cast<double>(floats[k]);
        }
        if (opened) MPI_File_close(&fh);
        int allOk = ok;
        MPI_Allreduce(&ok, &allOk, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
        if (!allOk)
            fail(diag,
                 std::string(isDouble ? "FATAL: error reading double stack " : "FATAL: error reading float stack ") +
                     name + "at row " + std::to_string(r1),
                 22);
        defaultInterrupt();
        return levels;
    }

    if (rank == 0) {
        double*** stack = *stackp;
        if (form == GRID_FORM_ASCII) {
            AsciiValueReader values(f);
            for (int r = 1; r <= g.nrows; ++r)
                for (int c = 1; c <= g.ncols; ++c)
                    for (int l = 0; l < perCell; ++l)
                        if (!values.next(stack[r][c][l]))
                            fail(diag,
                                 std::string("FATAL: error reading ascii stack ") + name + "at row " + std::to_string(r) +
                                     ", column " + std::to_string(c) + ", level " + std::to_string(l),
                                 22);
        } else if (form == GRID_FORM_NETCDF) {
            levels = readNetcdfIntoStack(*this, name, stackp);
        } else {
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
                if (!ok)
                    fail(diag,
                         std::string(isDouble ? "FATAL: error reading double stack " : "FATAL: error reading float stack ") +
                             name + "at row " + std::to_string(r),
                         22);
            }
        }
    }
    if (form == GRID_FORM_NETCDF) {
        MPI_Bcast(&levels, 1, MPI_INT, 0, MPI_COMM_WORLD);
        if (rank != 0) *stackp = alloc3DMatrix(r1, r2, 1, g.ncols, levels, g.nrows);
    }
    if (rank == 0 && f) {
        FILE* open = f;
        f = nullptr;
        if (std::fclose(open) != 0) fail(diag, std::string("FATAL: error closing stack (2) ") + name, 23);
    }
    MPIScatterStack(this, 0, *stackp, levels);
    if (rank != 0 && mpiRegions) {
        for (int r = r1; r <= r2; ++r) {
            if (!mpiRegions[r]) continue;
            for (int c = 1; c <= g.ncols; ++c)
                if (static_cast<int>(mpiRegions[r][c]) != rank || mpiRegions[r][c] == g.nodata)
                    for (int l = 1; l <= levels; ++l) (*stackp)[r][c][l] = g.nodata;
        }
    }
    if (rank == 0 && !keepWhole) {
        double*** own = alloc3DMatrix(g.rowFrom, g.rowTo, 1, g.ncols, levels, g.nrows);
        for (int r = g.rowFrom; r <= g.rowTo; ++r)
            std::memcpy(own[r][0], (*stackp)[r][0],
                        sizeof(double) * (static_cast<std::size_t>(g.ncols) + 1) * (levels + 1));
        free3DMatrix(*stackp, 1, g.nrows);
        *stackp = own;
    }
    defaultInterrupt();
    return levels;
}
