/*
 * Reads one raster from a netCDF file into a newly allocated array of columns running from north
 * to south. readNetcdfGrid splits the name, fetches the file from the cache, finds the record by
 * index or date, chooses the variable, then reads, scales and reorders the field. A file is opened
 * once, after a check that a classic-format file is as long as its header demands, and stays open
 * in the cache. The call also sets the cache's current file and time flag, on which
 * ncFileCache::readNetcdfTime relies. Errors derived from std::exception become one FATAL entry
 * that names the input.
 */
#include "base/netcdfInput.h"

#include <netcdf.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <netcdf>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/ncFileCache.h"
#include "base/ncGridWriter.h"

using namespace netCDF;

namespace {

constexpr int NAME_BUFFER = 2401;
const char* const SOURCE_NAME = "netcdfInput.cpp";

// variable is empty when the name has no usable brackets, and index counts only when hasIndex is
// true.
struct SplitName {
    std::string file;
    std::string variable;
    bool hasIndex = false;
    int index = -1;
};

// "file<variable>index": split only when both brackets are present and
// neither stands at the start; up to ten characters after ">" are the index.
SplitName splitName(const char* name) {
    SplitName s;
    s.file = name;
    const char* open = std::strchr(name, '<');
    // The search starts at "<", so a ">" before it is ignored.
    const char* close = open ? std::strchr(open, '>') : nullptr;
    if (open == nullptr || close == nullptr || open == name) return s;
    s.file.assign(name, open);
    s.variable.assign(open + 1, close);
    const std::string digits(close + 1, std::strlen(close + 1) < 10 ? std::strlen(close + 1) : 10);
    char* end = nullptr;
    const long v = std::strtol(digits.c_str(), &end, 10);
    // strtol leaves end at the start when it finds no number. "a.nc<tair>12" gives file "a.nc",
    // variable "tair" and index 12, while "a.nc<tair>" leaves hasIndex false and the caller's time
    // index applies.
    if (end != digits.c_str()) {
        s.hasIndex = true;
        s.index = static_cast<int>(v);
    }
    return s;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The cache may hold 1000 files, near the usual default of 1024 descriptors
// per process: raise the soft limit as far as the hard limit allows, once.
void raiseOpenFileLimit() {
    static bool done = false;
    if (done) return;
    done = true;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    // 1000 cached files plus 256 further descriptors, 1256 in all. With a hard limit of 4096 the
    // soft limit becomes 1256, with one of 1100 it becomes 1100. A failure is ignored here;
    // opening a file then reports the shortage.
    const rlim_t wanted = ncFileCache::maxOpenFiles + 256;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur = (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= wanted) ? wanted : limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The classic formats (CDF-1, CDF-2 and the 64-bit data CDF-5) keep every
// value at an offset their header gives, and the library fills a read past
// the end of a cut file with zeros instead of failing. The header is read
// here to find the least length the data need; a shorter file is refused.
class ClassicHeader {
public:
    // The stream is borrowed, not closed here, and must stand at the start of the file when
    // dataEnd is called. The header is read strictly in sequence, so every field has to be
    // consumed even when its value is not needed.
    explicit ClassicHeader(std::FILE* f) : file(f) {}

    // Least file length the header's variables need; 0 when the file is not
    // of a classic format or its record count is not known (streaming).
    unsigned long long dataEnd() {
        unsigned char magic[4];
        // Other formats, such as netCDF-4 on HDF5, return 0 here, which switches the length check
        // off.
        if (std::fread(magic, 1, 4, file) != 4 || magic[0] != 'C' || magic[1] != 'D' || magic[2] != 'F') return 0;
        version = magic[3];
        if (version != 1 && version != 2 && version != 5) return 0;
        // version must be set before this call, because it decides whether a count takes 4 or 8
        // bytes.
        const unsigned long long records = count();
        // With an unknown record count the record variables are left out below; variables of fixed
        // size still count.
        const bool streaming = version != 5 && records == 0xFFFFFFFFull;

        std::vector<unsigned long long> dimLengths;
        unsigned long long tag = word(4);
        unsigned long long n = count();
        // An absent list is stored as tag 0 with count 0, so 0 is accepted here and for the other
        // lists.
        if (tag != 0 && tag != DIMENSION_TAG) throw bad();
        for (unsigned long long i = 0; i < n; ++i) {
            skipName();
            // A length of 0 marks the record dimension, which the variables refer to by its
            // position in this list.
            dimLengths.push_back(count());
        }
        skipAttributes();

        struct Variable {
            unsigned long long begin, bytes;
            bool record;
        };
        std::vector<Variable> vars;
        tag = word(4);
        n = count();
        if (tag != 0 && tag != VARIABLE_TAG) throw bad();
        for (unsigned long long i = 0; i < n; ++i) {
            skipName();
            const unsigned long long rank = count();
            unsigned long long cells = 1;
            bool record = false;
            for (unsigned long long d = 0; d < rank; ++d) {
                const unsigned long long id = word(version == 5 ? 8 : 4);
                if (id >= dimLengths.size()) throw bad();
                // The record dimension may only come first. It is kept out of cells, so cells *
                // size is the size of one record's slice.
                if (dimLengths[id] == 0 && d == 0)
                    record = true;
                else
                    cells *= dimLengths[id];
            }
            skipAttributes();
            const unsigned long long size = typeSize(word(4));
            count();  // the padded size, not needed for the least length
            // The offset takes 4 bytes in CDF-1 and 8 bytes in the two later formats.
            const unsigned long long begin = word(version == 1 ? 4 : 8);
            vars.push_back(Variable{begin, cells * size, record});
        }
        // Records hold one slice of every record variable each; their sum is
        // the least record size.
        unsigned long long recordSize = 0;
        // Padding between the slices is not counted, so the result is a lower bound and a complete
        // file is not refused. Slices of 40 and 10 bytes give a record size of 50.
        for (const Variable& v : vars)
            if (v.record) recordSize += v.bytes;
        unsigned long long end = 0;
        for (const Variable& v : vars) {
            unsigned long long last = v.begin + v.bytes;
            if (v.record) {
                // Zero records need no data, and records - 1 would wrap around to a huge number.
                if (streaming || records == 0) continue;
                // A variable that begins at byte 200 with a slice of 40 bytes, in a file of 3
                // records of 50 bytes, ends at 200 + 2 * 50 + 40 = 340.
                last = v.begin + (records - 1) * recordSize + v.bytes;
            }
            if (last > end) end = last;
        }
        return end;
    }

private:
    static constexpr unsigned long long DIMENSION_TAG = 10, VARIABLE_TAG = 11, ATTRIBUTE_TAG = 12;
    std::FILE* file;
    int version = 0;

    static std::runtime_error bad() { return std::runtime_error("the header of the classic netCDF file is damaged"); }
    // Reads a big-endian number: the bytes 0, 0, 1, 2 give 258. A header that ends early is
    // reported as damaged.
    unsigned long long word(int bytes) {
        unsigned char b[8];
        if (std::fread(b, 1, static_cast<std::size_t>(bytes), file) != static_cast<std::size_t>(bytes)) throw bad();
        unsigned long long v = 0;
        for (int k = 0; k < bytes; ++k) v = (v << 8) | b[k];
        return v;
    }
    unsigned long long count() { return word(version == 5 ? 8 : 4); }
    void skip(unsigned long long bytes) {
        // Names and attribute values are padded to multiples of 4 bytes: 5 becomes 8, and 8 stays
        // 8.
        bytes = (bytes + 3) / 4 * 4;
        // The bound of 2^40 stops absurd lengths from a damaged header. fseek may go past the end
        // of the file without an error; the next word() then fails.
        if (bytes > (1ull << 40) || std::fseek(file, static_cast<long>(bytes), SEEK_CUR) != 0) throw bad();
    }
    void skipName() { skip(count()); }
    // Bytes per value of a netCDF type code. An unknown code is treated as damage, since the
    // position of whatever follows could not be computed.
    static unsigned long long typeSize(unsigned long long type) {
        switch (type) {
            case 1: case 2: case 7: return 1;
            case 3: case 8: return 2;
            case 4: case 5: case 9: return 4;
            case 6: case 10: case 11: return 8;
            default: throw bad();
        }
    }
    // Used for the global attributes and for those of each variable. Each entry is a name, a type,
    // a count and the padded values.
    void skipAttributes() {
        const unsigned long long tag = word(4);
        const unsigned long long n = count();
        if (tag != 0 && tag != ATTRIBUTE_TAG) throw bad();
        for (unsigned long long i = 0; i < n; ++i) {
            skipName();
            const unsigned long long size = typeSize(word(4));
            skip(count() * size);
        }
    }
};

// A classic file shorter than its header declares stops the read.
void checkClassicLength(const std::string& fileName) {
    std::FILE* f = std::fopen(fileName.c_str(), "rb");
    if (!f) return;  // the library's open reports it
    unsigned long long end = 0;
    long long length = -1;
    try {
        end = ClassicHeader(f).dataEnd();
        // length stays -1 when the seek fails, and the comparison below is then skipped.
        if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
    } catch (...) {
        // The handle is closed on this path too, before the exception goes on to readNetcdfGrid.
        std::fclose(f);
        throw;
    }
    std::fclose(f);
    // end is 0 when there is nothing to check. The sign of length is tested before the cast, which
    // would turn -1 into a huge number.
    if (end > 0 && length >= 0 && static_cast<unsigned long long>(length) < end)
        throw std::runtime_error("the file is truncated: it holds " + std::to_string(length) +
                                 " bytes, its header declares values up to byte " + std::to_string(end));
}

// Returns the open file for this exact name, opening it on first use. The cache keeps ownership,
// so callers must not delete the pointer or use it after closeAllNetcdfFiles.
NcFile* cachedFile(ncFileCache* cache, const std::string& fileName) {
    auto it = cache->files.find(fileName);
    if (it != cache->files.end() && it->second) return it->second.get();
    // The limit applies to new names only; an entry whose pointer is empty is filled again without
    // enlarging the map.
    if (it == cache->files.end() && cache->files.size() >= static_cast<std::size_t>(ncFileCache::maxOpenFiles)) {
        const std::string message = "FATAL: more than " + std::to_string(ncFileCache::maxOpenFiles) +
                                    " different netCDF files can not be hold open at the same time. If you read "
                                    "time series of input grids from netCDF, please put all the single nc files "
                                    "into one large file or into some groups of files";
        fatalError(cache->diagnostics, message.c_str(), ErrorCode::NetcdfFileLimit);
    }
    raiseOpenFileLimit();
    // Checked before opening, since the library would not report the missing data. A file that
    // fails here or on opening leaves no entry in the map.
    checkClassicLength(fileName);
    auto file = std::make_unique<NcFile>(fileName, NcFile::read);
    NcFile* raw = file.get();
    cache->files[fileName] = std::move(file);
    return raw;
}

// The attribute holds only because fatalError throws; chooseVariable relies on that and has no
// return after its last call.
[[noreturn]] void variableMissing(ncFileCache* cache, const std::string& variable, const std::string& file) {
    const std::string message =
        "FATAL: cannot find variable \"" + variable + "\" in file \"" + file + "\" for reading from netCDF.";
    fatalError(cache->diagnostics, message.c_str(), ErrorCode::GridFileAccess);
}

// Goes from the most specific choice to the least: the name in brackets, the name derived from the
// file name, the file name without dots, and at last the first variable that is not a coordinate.
// With a known time index a name in brackets is binding, and a missing variable is an error rather
// than a reason to guess.
NcVar chooseVariable(ncFileCache* cache, NcFile* file, const SplitName& split, int timeIndex) {
    if (timeIndex >= 0 && !split.variable.empty()) {
        NcVar var = file->getVar(split.variable);
        if (var.isNull()) variableMissing(cache, split.variable, split.file);
        return var;
    }
    // A named field without a time dimension has one grid for every date.
    if (!split.variable.empty()) {
        NcVar var = file->getVar(split.variable);
        // Without an index, a named variable of another rank is not taken here, and the search
        // goes on with the file name.
        if (!var.isNull() && var.getDimCount() == 2) return var;
    }
    // Must have this size, because the name functions write up to 2401 characters including the
    // terminator.
    char guess[NAME_BUFFER];
    netcdfVariableName(guess, split.file.c_str());
    NcVar var = file->getVar(guess);
    if (!var.isNull()) return var;
    netcdfDotlessVariableName(guess, split.file.c_str());
    var = file->getVar(guess);
    if (!var.isNull()) return var;
    static const char* const coordinateNames[] = {"x", "y", "t", "lat", "lon", "crs", "time"};
    // getVars is ordered by name, so the first match is the alphabetically first one, not the
    // first defined in the file.
    for (const auto& entry : file->getVars()) {
        bool coordinate = false;
        for (const char* c : coordinateNames) coordinate = coordinate || entry.first == c;
        if (coordinate) continue;
        if (cache->diagnostics)
            *cache->diagnostics << "INFO: netcdf input file names should be provided as "
                                   "filename<varname>timestep (example: \"temperature.nc<tair>12\")."
                                << "[end-entry]";
        return entry.second;
    }
    variableMissing(cache, guess, split.file);
}

double firstAttributeValue(const NcVarAtt& att) {
    // getValues writes every element of the attribute, so the buffer has its full length. It has
    // at least one element, which makes an empty attribute read as 0.
    std::vector<double> v(att.getAttLength() > 0 ? att.getAttLength() : 1, 0.0);
    att.getValues(v.data());
    return v[0];
}

// Rearranges the field as read into columns from north to south.
void orderColumns(const std::vector<double>& in, double* out, int nrows, int ncols, bool thirdIsX,
                  bool secondIsX, bool descending) {
    const std::size_t nr = static_cast<std::size_t>(nrows);
    for (int c = 0; c < ncols; ++c) {
        double* column = out + c * nr;
        for (int r = 0; r < nrows; ++r) {
            if (thirdIsX) {
                // The file holds whole rows. With 3 rows, 4 columns and y ascending, the top cell
                // of column 1 comes from file row 2, at 2 * 4 + 1 = 9.
                const int fileRow = descending ? r : nrows - 1 - r;
                column[r] = in[static_cast<std::size_t>(fileRow) * ncols + c];
            } else if (secondIsX && !descending) {
                // The file holds whole columns from south to north, so each is reversed: with 3
                // rows, the top cell of column 1 is at 3 + 2 = 5.
                column[r] = in[c * nr + (nrows - 1 - r)];
            } else {
                column[r] = in[c * nr + r];
            }
        }
    }
}

}  // namespace

// On success values points to a new array that the caller must release with delete[]; whatever it
// pointed to before is not freed here. On failure values is left as it was, but sizes, origin,
// cellsize and fill may already have changed.
void readNetcdfGrid(ncFileCache* cache, bool /*flag*/, double*& values, const char* name, void* /*reserved*/,
                    int& nrows, int& ncols, double& x0, double& y0, double& cellsize, double& fill,
                    int& timeCount, int timeIndex, int year, int month, int day, int hour, int minute) {
    const bool dated = year > 0 && month > 0 && day > 0 && hour >= 0 && minute >= 0;
    const double wantedTime = dated ? netcdfTimeMinutes(year, month, day, hour, minute) : 0.0;
    const SplitName split = splitName(name);
    // An index in the name wins over timeIndex. -1 means that the record is still to be found by
    // its date.
    int index = split.hasIndex ? split.index : (timeIndex >= 0 ? timeIndex : -1);

    try {
        NcFile* file = cachedFile(cache, split.file);
        cache->current = file;

        // Reset for each call, because the flag describes the current file and the previous one
        // may have had a time dimension.
        cache->currentHasTime = false;
        for (const auto& entry : file->getDims()) {
            const std::string& dim = entry.first;
            const int length = static_cast<int>(entry.second.getSize());
            // Dimensions are recognised by letters they contain, and the order of the tests
            // matters: "time" also contains "t", so it is tested first. When a kind of dimension
            // is missing, the caller's value stays in place.
            if (contains(dim, "x"))
                ncols = length;
            else if (contains(dim, "y"))
                nrows = length;
            else if (dim.size() >= 4 && contains(dim, "time")) {
                timeCount = length;
                cache->currentHasTime = true;
            } else if (contains(dim, "t"))
                timeCount = length;
        }

        if (cache->currentHasTime && index == -1) {
            const NcVar timeVar = file->getVar("time");
            if (timeVar.isNull()) throw exceptions::NcNotVar(nc_strerror(NC_ENOTVAR), SOURCE_NAME, __LINE__);
            const std::vector<NcDim> timeDims = timeVar.getDims();
            std::vector<double> times(timeDims.empty() ? 0 : timeDims.at(0).getSize());
            if (!times.empty()) timeVar.getVar(times.data());
            // Exact comparison works because netcdfTimeMinutes gives whole minutes, which a double
            // holds exactly; the file's times must use the same unit. The first of several equal
            // times is taken. Without a match index stays -1.
            for (std::size_t i = 0; i < times.size(); ++i)
                if (times[i] == wantedTime) {
                    index = static_cast<int>(i);
                    break;
                }
        }

        // Must follow the date search, since a known index changes how the variable is chosen.
        const NcVar var = chooseVariable(cache, file, split, index);

        double scale = 1.0;
        double offset = 0.0;
        // NaN differs from every value, so without a fill attribute all cells are scaled below.
        // The cellsize of -1 marks it as unknown until an attribute or the y coordinates supply
        // it.
        fill = std::numeric_limits<double>::quiet_NaN();
        cellsize = -1.0;
        // The attributes come sorted by name, so when both are present missing_value is handled
        // after _FillValue and decides the fill value.
        for (const auto& entry : var.getAtts()) {
            const std::string& att = entry.first;
            if (contains(att, "scale_factor"))
                scale = firstAttributeValue(entry.second);
            else if (contains(att, "add_offset"))
                offset = firstAttributeValue(entry.second);
            else if (contains(att, "missing_value") || contains(att, "_FillValue"))
                fill = firstAttributeValue(entry.second);
            else if (contains(att, "default_cellsize"))
                cellsize = firstAttributeValue(entry.second);
        }

        // A field of two dimensions (y, x), as GIS tools write one, holds a
        // single record: it is read as record 0 whatever the date. Any other
        // record, and a variable of another rank, is refused by name.
        const std::vector<NcDim> dims = var.getDims();
        const bool single = dims.size() == 2;
        if (dims.size() != 2 && dims.size() != 3)
            throw std::runtime_error("variable \"" + var.getName() + "\" has " + std::to_string(dims.size()) +
                                     " dimensions; a grid needs a third, the time dimension, before its two "
                                     "dimensions y and x (or x and y)");
        if (single) {
            if (index > 0)
                throw std::runtime_error("variable \"" + var.getName() + "\" has no third, time dimension: it holds "
                                         "one grid, so time index " + std::to_string(index) + " cannot be read");
            // Also replaces -1, so a date that was not found does not matter for a single grid.
            index = 0;
        }
        // With three dimensions the first is taken as the record axis; with two, both names move
        // up by one place.
        const NcDim second = dims[single ? 0 : 1];
        const NcDim third = dims[single ? 1 : 2];

        bool descending = false;
        const NcVar yVar = file->getVar("y");
        if (!yVar.isNull() && nrows > 0) {
            std::vector<int> ys(static_cast<std::size_t>(nrows));
            yVar.getVar(std::vector<std::size_t>{0}, std::vector<std::size_t>{ys.size()}, ys.data());
            // y values 70, 60, 50 are descending and give y0 = 50 and cellsize 10; 50, 60, 70 give
            // the same pair with descending false. A default_cellsize attribute has priority over
            // the spacing.
            if (nrows >= 2 && ys[1] < ys[0]) {
                descending = true;
                y0 = ys[nrows - 1];
                if (cellsize < 0) cellsize = ys[0] - ys[1];
            } else {
                y0 = ys[0];
                if (cellsize < 0 && nrows >= 2) cellsize = ys[1] - ys[0];
            }
            // A single row has no spacing to derive a cellsize from.
            if (nrows < 2 && cellsize < 0) cellsize = 10;
        }
        const NcVar xVar = file->getVar("x");
        if (!xVar.isNull()) {
            int first = 0;
            xVar.getVar(std::vector<std::size_t>{0}, std::vector<std::size_t>{1}, &first);
            x0 = first;
        }

        const bool secondIsX = second.getName() == "x";
        const bool thirdIsX = third.getName() == "x";
        // The extents in the file's own order, as start and count need them. For a (y, x) field of
        // 3 rows and 4 columns n1 is 3 and n2 is 4.
        const long long n1 = secondIsX ? ncols : nrows;
        const long long n2 = secondIsX ? nrows : ncols;
        // The sizes may be the caller's own (a file without x/y dimensions):
        // refuse what the variable cannot hold before allocating for it.
        if (n1 <= 0 || n2 <= 0 || static_cast<std::size_t>(n1) > second.getSize() ||
            static_cast<std::size_t>(n2) > third.getSize())
            throw exceptions::NcEdge(nc_strerror(NC_EEDGE), SOURCE_NAME, __LINE__);
        // Still negative when the date was not among the file's times and the variable has a
        // record dimension.
        if (index < 0) throw exceptions::NcInvalidCoords(nc_strerror(NC_EINVALCOORDS), SOURCE_NAME, __LINE__);

        const std::size_t cells = static_cast<std::size_t>(n1) * static_cast<std::size_t>(n2);
        std::vector<double> raw(cells);
        std::vector<std::size_t> start{static_cast<std::size_t>(index), 0, 0};
        std::vector<std::size_t> count{1, static_cast<std::size_t>(n1), static_cast<std::size_t>(n2)};
        if (single) {
            // The vectors need one entry per dimension, so the record entry goes when the variable
            // has none.
            start.erase(start.begin());
            count.erase(count.begin());
        }
        if (var.getType() == ncDouble) {
            var.getVar(start, count, raw.data());
        } else {
            // Types other than double are converted to float by the library and widened
            // afterwards.
            std::vector<float> narrow(cells);
            var.getVar(start, count, narrow.data());
            for (std::size_t i = 0; i < cells; ++i) raw[i] = narrow[i];
        }
        // The fill value is compared before scaling, so empty cells keep exactly the value
        // reported in fill.
        for (double& v : raw)
            if (v != fill) v = v * scale + offset;

        std::unique_ptr<double[]> result(new double[cells]);
        orderColumns(raw, result.get(), nrows, ncols, thirdIsX, secondIsX, descending);
        // Ownership passes to the caller only after the last step that can throw; until then the
        // array is freed automatically.
        values = result.release();
    } catch (const std::exception& e) {
        // Library exceptions, the runtime errors of the length check and failed allocations all
        // derive from std::exception and arrive here.
        const std::string message = "FATAL: exception occured when reading from netCDF file " + std::string(name) +
                                    ". Internal message is: " + e.what();
        fatalError(cache->diagnostics, message.c_str(), ErrorCode::GridFileAccess);
    }
}
