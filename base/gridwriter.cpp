// writeGridWithDate, writeGrid and writeStack: one grid or stack to one
// file in the ASCII, binary or netCDF form.
#include <mpi.h>
#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/ZeroedBuffer.h"
#include "base/Errors.h"
#include "base/gridformats.h"
#include "base/gridnetcdf.h"
#include "base/interrupt.h"
#include "base/modelobject.h"
#include "base/platform.h"

namespace {

constexpr std::size_t FILE_BUFFER = 1 << 20;

// The name buffer of a write: the given name with the output directory in
// front unless it is absolute.
struct OutputPath {
    char text[TEXT_BUFFER];
    OutputPath(const char* fileName, const char* outputDir) {
        std::snprintf(text, sizeof text, "%s", fileName);
        prependPath(outputDir, text);
    }
};

// A stdio stream with a large buffer on a private temporary file next to
// the target, so that a failed or interrupted write never leaves a torn
// target behind: only a complete file is renamed onto it. The temporary
// file goes on every path that does not commit it.
bool makeParentFolder(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    if (slash == std::string::npos || slash == 0) return false;
    const std::string folder = target.substr(0, slash);
    return ::mkdir(folder.c_str(), 0777) == 0;
}

class OutputFile {
public:
    OutputFile(const char* name, const char* mode)
        : target(name), temporary(temporaryOutputName(name)) {
        std::remove(temporary.c_str());
        // Exclusive creation: a file of that name that appears meanwhile is
        // not written through.
        file = std::fopen(temporary.c_str(), (std::string(mode) + "x").c_str());
        // A missing last folder of the target (an output folder's "grids/"
        // not made yet) is made; deeper missing folders stay an error.
        if (!file && errno == ENOENT && makeParentFolder(target))
            file = std::fopen(temporary.c_str(), (std::string(mode) + "x").c_str());
        if (file) std::setvbuf(file, nullptr, _IOFBF, FILE_BUFFER);
    }
    ~OutputFile() {
        if (file) std::fclose(file);
        if (!committed) std::remove(temporary.c_str());
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    FILE* get() const { return file; }
    // false when the close fails (buffered data not written).
    bool close() {
        FILE* f = file;
        file = nullptr;
        return std::fclose(f) == 0;
    }
    // The complete file replaces the target; false (temporary file removed)
    // when it cannot.
    bool commit() {
        if (outputsWithheld()) return true;
        committed = std::rename(temporary.c_str(), target.c_str()) == 0;
        return committed;
    }

private:
    std::string target;
    std::string temporary;
    FILE* file = nullptr;
    bool committed = false;
};

ColumnRange rangeOf(const modelobject& m, int row) {
    if (!m.columnRanges) return ColumnRange{1, m.geometry.ncols};
    return m.columnRanges[row];
}

// writeGrid: cells outside the row's valid columns become nodata in the
// caller's grid.
void maskRow(const modelobject& m, double* row, int r) {
    ColumnRange cr = rangeOf(m, r);
    int ncols = m.geometry.ncols;
    if (cr.last <= 0) {
        for (int c = 1; c <= ncols; ++c) row[c] = m.geometry.nodata;
        return;
    }
    for (int c = 1; c < cr.first && c <= ncols; ++c) row[c] = m.geometry.nodata;
    for (int c = cr.last + 1; c <= ncols; ++c) row[c] = m.geometry.nodata;
}

}  // namespace

namespace {

void writeAsciiGridFile(modelobject& m, const char* name, double** grid, bool masked, bool exact) {
    const GridGeometry& g = m.geometry;
    OutputFile out(name, "w");
    if (!out.get())
        fatalError(m.diag, "FATAL: error creating " + std::string(name) + " for writing in text mode." + systemReason(),
                   ErrorCode::GridFileAccess);
    if (!writeAsciiGridHeader(out.get(), g)) m.writeError(name, 18);
    std::vector<char> rowBuffer(static_cast<std::size_t>(g.ncols) * 32 + 2);
    char missing[32];
    if (masked)
        formatGValue(missing, g.nodata);
    else
        std::strcpy(missing, "-9999");
    for (int r = 1; r <= g.nrows; ++r) {
        bool ok;
        if (grid[r]) {
            if (masked) maskRow(m, grid[r], r);
            ok = writeAsciiRow(out.get(), grid[r], g.ncols, rowBuffer.data(), exact);
        } else {
            ok = writeAsciiConstantRow(out.get(), missing, g.ncols, rowBuffer.data());
        }
        if (!ok) m.writeError(name, 18);
    }
    if (!out.close())
        fatalError(m.diag, "FATAL: error closing " + std::string(name) + systemReason(), ErrorCode::GridOutputClose);
    if (!out.commit())
        fatalError(m.diag, "FATAL: error creating " + std::string(name) + " for writing in text mode." + systemReason(),
                   ErrorCode::GridFileAccess);
}

void writeBinaryGridFile(modelobject& m, const char* name, double** grid, bool isDouble, bool masked) {
    const GridGeometry& g = m.geometry;
    OutputFile out(name, "wb");
    if (!out.get())
        fatalError(m.diag, "FATAL: error creating " + std::string(name) + " for writing in binary mode." + systemReason(),
                   ErrorCode::GridFileAccess);
    double* h = m.headerBuffer;
    headerFromGeometry(h, g);
    for (int k = 6; k < 12; ++k) h[k] = 0.0;
    auto writeValues = [&](const double* values, int count) {
        if (isDouble) {
            if (std::fwrite(values, sizeof(double), count, out.get()) != static_cast<std::size_t>(count))
                m.writeError(name, 18);
            return;
        }
        for (int k = 0; k < count; ++k) {
            float v = static_cast<float>(values[k]);
            if (std::fwrite(&v, sizeof v, 1, out.get()) != 1) m.writeError(name, 18);
        }
    };
    writeValues(h, 12);

    m.resetStatistics(g.nodata);
    std::vector<double> doubles(isDouble ? 0 : static_cast<std::size_t>(g.ncols) + 1);
    std::vector<float> floats(static_cast<std::size_t>(g.ncols) + 1);
    for (int r = 1; r <= g.nrows; ++r) {
        double* row = grid[r];
        if (row) {
            if (masked) maskRow(m, row, r);
            ColumnRange cr = rangeOf(m, r);
            // Rows of the weight grid that this instance does not hold
            // count with weight 1.
            const double* weights = m.relCellArea ? m.relCellArea[r] : nullptr;
            if (cr.last > 0) {
                int last = cr.last < g.ncols ? cr.last : g.ncols;
                for (int c = cr.first < 1 ? 1 : cr.first; c <= last; ++c)
                    m.addToStatistics(row[c], weights ? weights[c] : 1.0);
            } else {
                for (int c = 1; c <= g.ncols; ++c) m.addToStatistics(row[c], 1.0);
            }
        }
        std::size_t n = static_cast<std::size_t>(g.ncols);
        if (isDouble && row) {
            if (std::fwrite(row + 1, sizeof(double), n, out.get()) != n) m.writeError(name, 18);
        } else if (isDouble) {
            std::vector<double>& b = doubles;
            b.assign(n + 1, g.nodata);
            if (std::fwrite(b.data() + 1, sizeof(double), n, out.get()) != n) m.writeError(name, 18);
        } else {
            for (int c = 1; c <= g.ncols; ++c) floats[c] = static_cast<float>(row ? row[c] : g.nodata);
            if (std::fwrite(floats.data() + 1, sizeof(float), n, out.get()) != n) m.writeError(name, 18);
        }
    }
    m.getStatistics(h[6], h[7], h[8], h[9], h[10], h[11]);
    if (std::fseek(out.get(), isDouble ? 48 : 24, SEEK_SET) != 0) m.writeError(name, 18);
    writeValues(h + 6, 6);
    if (!out.close())
        fatalError(m.diag, "FATAL: error closing " + std::string(name) + systemReason(), ErrorCode::GridOutputClose);
    if (!out.commit())
        fatalError(m.diag, "FATAL: error creating " + std::string(name) + " for writing in binary mode." + systemReason(),
                   ErrorCode::GridFileAccess);
}

}  // namespace

namespace {

// ---- ASCII grids formatted by every instance

// Tag of the text blocks sent to instance 0; every one is received within
// the write that sends it, so no other message is pending with it.
constexpr int ASCII_BLOCK_TAG = 32000;
// Characters a cell takes at most: the value (formatGValue's 31 and its
// terminator), a tab before it and a line end after it.
constexpr std::size_t CELL_TEXT = 34;
// Messages of at most this many characters, the count being an int.
constexpr std::size_t TEXT_CHUNK = std::size_t(1) << 30;

// Cells in the file's order: cell k lies in row k / ncols + 1, column
// k % ncols + 1. none marks an instance without own cells.
constexpr long long NO_CELL = std::numeric_limits<long long>::max();

// First and last own cell of this instance (NO_CELL and -1 without any),
// from every row of the decomposition it holds: a model object's own row
// range is not relied on here, since a span too short would misplace text.
void ownCellSpan(const modelobject& m, long long& first, long long& last) {
    const GridGeometry& g = m.geometry;
    const int from = 1, to = g.nrows;
    const double own = m.rank;
    first = NO_CELL;
    last = -1;
    for (int r = from; r <= to && first == NO_CELL; ++r) {
        const double* owner = m.mpiRegions[r];
        if (!owner) continue;
        for (int c = 1; c <= g.ncols; ++c)
            if (owner[c] == own) {
                first = static_cast<long long>(r - 1) * g.ncols + (c - 1);
                break;
            }
    }
    for (int r = to; r >= from && last < 0; --r) {
        const double* owner = m.mpiRegions[r];
        if (!owner) continue;
        for (int c = g.ncols; c >= 1; --c)
            if (owner[c] == own) {
                last = static_cast<long long>(r - 1) * g.ncols + (c - 1);
                break;
            }
    }
}

// The text of cells begin..end - 1 as the whole file has it: each value as
// "%g", a tab before every cell but a row's first, a line end after a row's
// last. Cells this instance does not own are nodata, as in the gathered
// grid; masked also makes the cells outside the row's column range nodata.
std::size_t formatCellBlock(const modelobject& m, double** grid, bool masked, long long begin, long long end,
                            ZeroedBuffer<char>& text, std::size_t& capacity) {
    const GridGeometry& g = m.geometry;
    const int ncols = g.ncols;
    const std::size_t need = static_cast<std::size_t>(end - begin) * CELL_TEXT + 1;
    if (capacity < need) {
        text.assign(need);
        capacity = need;
    }
    char missing[32];
    const std::size_t missingLength = static_cast<std::size_t>(formatGValue(missing, g.nodata));
    const double own = m.rank;
    char* const start = &text[0];
    char* p = start;
    for (long long cell = begin; cell < end;) {
        const int r = static_cast<int>(cell / ncols) + 1;
        const long long rowEnd = std::min(end, static_cast<long long>(r) * ncols);
        const int cFrom = static_cast<int>(cell - static_cast<long long>(r - 1) * ncols) + 1;
        const int cTo = static_cast<int>(rowEnd - static_cast<long long>(r - 1) * ncols);
        const double* owner = m.mpiRegions[r];
        const double* values = grid[r];
        int first = 1, last = ncols;
        if (masked && m.columnRanges) {
            first = m.columnRanges[r].first;
            last = m.columnRanges[r].last;
        }
        for (int c = cFrom; c <= cTo; ++c) {
            if (c > 1) *p++ = '\t';
            if (owner && values && owner[c] == own && c >= first && c <= last) {
                p += formatGValue(p, values[c], m.writeDouble != 0);
            } else {
                std::memcpy(p, missing, missingLength);
                p += missingLength;
            }
        }
        if (cTo == ncols) *p++ = '\n';
        cell = rowEnd;
    }
    return static_cast<std::size_t>(p - start);
}

// Kept between writes, so that a write allocates nothing once the sizes are
// reached: this instance's block, on instance 0 the blocks received from the
// others, and the instances' spans, order, lengths and places.
struct TogetherBuffers {
    // Room for the longest text every cell may take, about three times what
    // cells write: only the pages written are taken.
    ZeroedBuffer<char> own;
    std::size_t ownCapacity = 0;
    std::vector<char> others;
    std::vector<long long> spans;
    std::vector<int> order;
    std::vector<long long> lengths;
    std::vector<std::size_t> at;
    std::vector<MPI_Request> requests;
};
TogetherBuffers& keptTogetherBuffers() {
    static TogetherBuffers kept;
    return kept;
}

}  // namespace

bool modelobject::writeAsciiGridTogether(const char* const* fileNames, int count, double** grid, bool masked) {
    if (size < 2 || !mpiRegions || !mpiHelper) return false;
    const GridGeometry& g = geometry;
    const long long cells = static_cast<long long>(g.ncols) * g.nrows;

    // Every instance learns every instance's span of own cells. The blocks
    // need the spans to follow each other without overlap, as the domain
    // decomposition hands out cells in row order; otherwise every instance
    // alike says no and the caller gathers the grid.
    TogetherBuffers& kept = keptTogetherBuffers();
    long long span[2];
    ownCellSpan(*this, span[0], span[1]);
    std::vector<long long>& spans = kept.spans;
    spans.resize(static_cast<std::size_t>(size) * 2);
    MPI_Allgather(span, 2, MPI_LONG_LONG, spans.data(), 2, MPI_LONG_LONG, MPI_COMM_WORLD);
    std::vector<int>& order = kept.order;
    order.clear();
    for (int i = 0; i < size; ++i)
        if (spans[2 * i] != NO_CELL) order.push_back(i);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return spans[2 * a] < spans[2 * b]; });
    for (std::size_t k = 1; k < order.size(); ++k)
        if (spans[2 * order[k - 1] + 1] >= spans[2 * order[k]]) return false;
    if (order.empty()) return false;

    // This instance's block: from its first own cell (the file's first cell
    // for the instance whose cells come first) to just before the next
    // instance's first own cell (the file's end for the last).
    long long begin = 0, end = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (order[k] != rank) continue;
        begin = k == 0 ? 0 : spans[2 * rank];
        end = k + 1 < order.size() ? spans[2 * order[k + 1]] : cells;
    }
    ZeroedBuffer<char>& own = kept.own;
    const long long length =
        static_cast<long long>(formatCellBlock(*this, grid, masked, begin, end, own, kept.ownCapacity));

    std::vector<long long>& lengths = kept.lengths;
    lengths.resize(static_cast<std::size_t>(size));
    MPI_Gather(&length, 1, MPI_LONG_LONG, lengths.data(), 1, MPI_LONG_LONG, 0, MPI_COMM_WORLD);
    if (rank != 0) {
        for (std::size_t done = 0; done < static_cast<std::size_t>(length); done += TEXT_CHUNK) {
            const int n = static_cast<int>(std::min(TEXT_CHUNK, static_cast<std::size_t>(length) - done));
            MPI_Send(&own[0] + done, n, MPI_CHAR, 0, ASCII_BLOCK_TAG, MPI_COMM_WORLD);
        }
        return true;
    }

    // Instance 0 takes every other block whole before it opens a file, so
    // that a failure there never leaves an instance waiting in its send.
    std::vector<std::size_t>& at = kept.at;
    at.assign(static_cast<std::size_t>(size), 0);
    std::size_t received = 0;
    for (int i = 1; i < size; ++i) {
        at[static_cast<std::size_t>(i)] = received;
        received += static_cast<std::size_t>(lengths[static_cast<std::size_t>(i)]);
    }
    std::vector<char>& others = kept.others;
    if (others.size() < received) others.resize(received);
    std::vector<MPI_Request>& requests = kept.requests;
    requests.clear();
    for (int i = 1; i < size; ++i) {
        const std::size_t total = static_cast<std::size_t>(lengths[static_cast<std::size_t>(i)]);
        for (std::size_t done = 0; done < total; done += TEXT_CHUNK) {
            const int n = static_cast<int>(std::min(TEXT_CHUNK, total - done));
            requests.emplace_back();
            MPI_Irecv(others.data() + at[static_cast<std::size_t>(i)] + done, n, MPI_CHAR, i, ASCII_BLOCK_TAG,
                      MPI_COMM_WORLD, &requests.back());
        }
    }
    MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);

    ignoreInterrupt();
    for (int k = 0; k < count; ++k) {
        OutputPath path(fileNames[k], outputDir);
        const char* name = path.text;
        OutputFile out(name, "w");
        if (!out.get())
            fatalError(diag, "FATAL: error creating " + std::string(name) + " for writing in text mode." + systemReason(),
                       ErrorCode::GridFileAccess);
        if (!writeAsciiGridHeader(out.get(), g)) writeError(name, 18);
        for (int i : order) {
            const char* text = i == 0 ? &own[0] : others.data() + at[static_cast<std::size_t>(i)];
            const std::size_t n = static_cast<std::size_t>(lengths[static_cast<std::size_t>(i)]);
            if (std::fwrite(text, 1, n, out.get()) != n) writeError(name, 18);
        }
        if (!out.close())
            fatalError(diag, "FATAL: error closing " + std::string(name) + systemReason(), ErrorCode::GridOutputClose);
        if (!out.commit())
            fatalError(diag, "FATAL: error creating " + std::string(name) + " for writing in text mode." + systemReason(),
                       ErrorCode::GridFileAccess);
    }
    installInterruptHandler();
    return true;
}

void modelobject::writeGridWithDate(const char* fileName, double** grid, bool ascii, bool isDouble,
                                    bool netcdf, int year, int month, int day, int hour, int minute) {
    ignoreInterrupt();
    OutputPath path(fileName, outputDir);
    if (netcdf)
        writeNetcdfGridFile(*this, path.text, grid, isDouble, year, month, day, hour, minute);
    else if (ascii)
        writeAsciiGridFile(*this, path.text, grid, false, isDouble);
    else
        writeBinaryGridFile(*this, path.text, grid, isDouble, false);
    installInterruptHandler();
}

void modelobject::writeGrid(const char* fileName, double** grid, bool ascii, bool isDouble, bool netcdf) {
    ignoreInterrupt();
    OutputPath path(fileName, outputDir);
    if (netcdf)
        writeNetcdfGridFile(*this, path.text, grid, isDouble, -1, -1, -1, -1, -1);
    else if (ascii)
        writeAsciiGridFile(*this, path.text, grid, true, isDouble);
    else
        writeBinaryGridFile(*this, path.text, grid, isDouble, true);
    installInterruptHandler();
}

namespace {

void writeAsciiStackFile(modelobject& m, const char* name, double*** stack, int levels, bool exact) {
    const GridGeometry& g = m.geometry;
    OutputFile out(name, "w");
    if (!out.get())
        fatalError(m.diag, ("FATAL: error opening " + std::string(name)).c_str(), ErrorCode::GridFileAccess);
    if (!writeAsciiStackHeader(out.get(), g, levels)) m.writeError(name, 18);
    const std::size_t perRow = static_cast<std::size_t>(g.ncols) * (levels + 1);
    std::vector<char> buffer(perRow * 32 + 1);
    char missing[32];
    int missingLength = formatGValue(missing, g.nodata);
    for (int r = 1; r <= g.nrows; ++r) {
        char* p = buffer.data();
        if (stack[r]) {
            for (int c = 1; c <= g.ncols; ++c)
                for (int l = 0; l <= levels; ++l) {
                    p += formatGValue(p, stack[r][c][l], exact);
                    *p++ = '\n';
                }
        } else {
            for (std::size_t k = 0; k < perRow; ++k) {
                std::memcpy(p, missing, static_cast<std::size_t>(missingLength));
                p += missingLength;
                *p++ = '\n';
            }
        }
        std::size_t n = static_cast<std::size_t>(p - buffer.data());
        if (std::fwrite(buffer.data(), 1, n, out.get()) != n) m.writeError(name, 18);
    }
    if (!out.close())
        fatalError(m.diag, "FATAL: error closing " + std::string(name) + systemReason(), ErrorCode::GridOutputClose);
    if (!out.commit())
        fatalError(m.diag, ("FATAL: error opening " + std::string(name)).c_str(), ErrorCode::GridFileAccess);
}

// One explicit-offset write of count items; false unless all of them went
// to the file.
int writeAtFully(MPI_File fh, MPI_Offset offset, const void* data, int count, MPI_Datatype type) {
    MPI_Status status;
    if (MPI_File_write_at(fh, offset, data, count, type, &status) != MPI_SUCCESS) return 0;
    int done = 0;
    MPI_Get_count(&status, type, &done);
    return done == count;
}

// Every instance writes one contiguous block of cells: from its first own
// cell (the start of the file for the instance whose cells come first) to
// just before the next instance's first own cell (the end of the file for
// the last one). Cells of rows it does not hold are written as nodata, so
// that every byte of the file is written by exactly one instance whatever
// the decomposition, and the file equals the one written by one instance.
void writeBinaryStackFile(modelobject& m, const char* name, double*** stack, int levels, bool isDouble) {
    const GridGeometry& g = m.geometry;
    const long long cells = static_cast<long long>(g.ncols) * g.nrows;
    const long long none = std::numeric_limits<long long>::max();
    const int w = isDouble ? 8 : 4;

    long long firstOwn = none;
    for (int r = 1; r <= g.nrows && firstOwn == none; ++r) {
        if (!stack[r]) continue;
        const double* owner = m.mpiRegions ? m.mpiRegions[r] : nullptr;
        if (m.mpiRegions && !owner) continue;
        for (int c = 1; c <= g.ncols; ++c) {
            if (!owner || static_cast<int>(owner[c]) == m.rank) {
                firstOwn = static_cast<long long>(r - 1) * g.ncols + (c - 1);
                break;
            }
        }
    }
    std::vector<long long> starts(static_cast<std::size_t>(m.size > 0 ? m.size : 1), none);
    MPI_Allgather(&firstOwn, 1, MPI_LONG_LONG, starts.data(), 1, MPI_LONG_LONG, MPI_COMM_WORLD);
    long long begin = firstOwn, end = cells;
    bool firstOfAll = firstOwn != none;
    for (long long s : starts) {
        if (s != none && s < firstOwn) firstOfAll = false;
        if (s != none && s > firstOwn && s < end) end = s;
    }
    if (firstOfAll) begin = 0;
    if (firstOwn == none) begin = end = 0;

    // Every instance writes into instance 0's private temporary file, which
    // replaces the target only when every write went through.
    MPI_File fh;
    char path[TEXT_BUFFER];
    std::snprintf(path, sizeof path, "%s", temporaryOutputName(name).c_str());
    MPI_Bcast(path, TEXT_BUFFER, MPI_CHAR, 0, MPI_COMM_WORLD);
    int rc = MPI_File_open(MPI_COMM_WORLD, path, MPI_MODE_CREATE | MPI_MODE_WRONLY, MPI_INFO_NULL, &fh);
    if (rc != MPI_SUCCESS) {
        if (m.rank == 0) std::remove(path);
        fatalError(m.diag, "FATAL: error creating " + std::string(name) + " for writing in binary mode." + systemReason(),
                   ErrorCode::GridFileAccess);
    }
    // A file left by an earlier run must not leave its bytes behind.
    int written = MPI_File_set_size(fh, 0) == MPI_SUCCESS;

    double header[12] = {static_cast<double>(g.ncols), static_cast<double>(g.nrows), g.xllcorner,
                         g.yllcorner, g.cellsize, g.nodata, 0, 0, 0, 0, 0, static_cast<double>(levels)};
    if (m.rank == 0) {
        if (isDouble) {
            written &= writeAtFully(fh, 0, header, 12, MPI_DOUBLE);
        } else {
            for (int k = 0; k < 12; ++k) {
                float v = static_cast<float>(header[k]);
                written &= writeAtFully(fh, k * 4, &v, 1, MPI_FLOAT);
            }
        }
    }

    const int perCell = levels + 1;
    const std::size_t count = static_cast<std::size_t>(end - begin) * perCell;
    std::vector<double> doubles(isDouble ? count : 0);
    std::vector<float> floats(isDouble ? 0 : count);
    std::size_t k = 0;
    for (long long cell = begin; cell < end; ++cell) {
        int r = static_cast<int>(cell / g.ncols) + 1;
        int c = static_cast<int>(cell % g.ncols) + 1;
        const double* values = stack[r] ? stack[r][c] : nullptr;
        for (int l = 0; l < perCell; ++l, ++k) {
            double v = values ? values[l] : g.nodata;
            if (isDouble)
                doubles[k] = v;
            else
                floats[k] = static_cast<float>(v);
        }
    }
    MPI_Offset offset = static_cast<MPI_Offset>((12 + begin * perCell) * w);
    // One explicit-offset write; large blocks go in pieces of at most 2^30
    // values, the count being an int.
    const std::size_t chunk = std::size_t(1) << 30;
    for (std::size_t done = 0; done < count; done += chunk) {
        int n = static_cast<int>(count - done < chunk ? count - done : chunk);
        if (isDouble)
            written &= writeAtFully(fh, offset + static_cast<MPI_Offset>(done) * w, doubles.data() + done, n,
                                    MPI_DOUBLE);
        else
            written &= writeAtFully(fh, offset + static_cast<MPI_Offset>(done) * w, floats.data() + done, n,
                                    MPI_FLOAT);
    }
    written &= MPI_File_set_size(fh, static_cast<MPI_Offset>(binaryStackSize(g.ncols, g.nrows, levels, w))) ==
               MPI_SUCCESS;
    written &= MPI_File_close(&fh) == MPI_SUCCESS;
    int allWritten = written;
    MPI_Allreduce(&written, &allWritten, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    int renamed = 0;
    if (m.rank == 0) {
        renamed = allWritten && (outputsWithheld() || std::rename(path, name) == 0);
        if (!renamed || outputsWithheld()) std::remove(path);
    }
    MPI_Bcast(&renamed, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (!allWritten) m.writeError(name, 18);
    if (!renamed)
        fatalError(m.diag, "FATAL: error creating " + std::string(name) + " for writing in binary mode." + systemReason(),
                   ErrorCode::GridFileAccess);
}

}  // namespace

void modelobject::writeStack(const char* fileName, double*** stack, int levels, bool ascii,
                             bool isDouble, bool netcdf) {
    ignoreInterrupt();
    OutputPath path(fileName, outputDir);
    if (netcdf) {
        if (rank == 0) writeNetcdfStackFile(*this, path.text, stack, levels, isDouble);
    } else if (ascii) {
        if (rank == 0) writeAsciiStackFile(*this, path.text, stack, levels, isDouble);
    } else {
        writeBinaryStackFile(*this, path.text, stack, levels, isDouble);
    }
    installInterruptHandler();
}
