/*
 * Recognises the form of a grid file from its first bytes, compares its header with the model's
 * geometry, and reads and writes headers and rows of text. Headers travel as arrays of doubles in
 * a fixed order: ncols, nrows, xllcorner, yllcorner, cellsize, nodata, with six more places in
 * binary and stack headers. A text grid is read by readAsciiGridHeader first and then by an
 * AsciiValueReader on the same FILE, which takes over at the first cell. Results are reported
 * through return values, whose meaning differs between the readers.
 */
#include "base/gridformats.h"

#include <algorithm>
#include <cstdio>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

bool isNetcdfSignature(const unsigned char* head, std::size_t count) {
    // The fifth zero terminates the copy. Shorter input, or a zero byte among the first four,
    // shortens the text, and the length tests then refuse it.
    char text[5] = {0, 0, 0, 0, 0};
    std::memcpy(text, head, count < 4 ? count : 4);
    std::size_t len = std::strlen(text);
    if (len > 2 && std::strncmp(text + 1, "HDF", 3) == 0) return true;
    return len >= 3 && std::strncmp(text, "CDF", 3) == 0;
}

namespace {
double doubleAt(const unsigned char* p) {
    double v;
    // Copied bytewise because the bytes need not be aligned for a double.
    std::memcpy(&v, p, sizeof v);
    return v;
}
float floatAt(const unsigned char* p) {
    float v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
}  // namespace

// The first test that fits decides, so the order matters. Each one checks count before it looks at
// its bytes.
int recogniseGridForm(const unsigned char* head, std::size_t count) {
    if (count >= 4 && isNetcdfSignature(head, count)) return GRID_FORM_NETCDF;
    if (count >= 4 && (std::memcmp(head, "ncol", 4) == 0 || std::memcmp(head, "NCOL", 4) == 0))
        return GRID_FORM_ASCII;
    // Nodata is the sixth header value, at byte 40 in doubles and byte 20 in floats. A binary grid
    // with a nodata value other than -9999 is therefore not recognised.
    if (count >= 12 * sizeof(double) && doubleAt(head + 5 * sizeof(double)) == -9999.0)
        return GRID_FORM_DOUBLE;
    if (count >= 6 * sizeof(float) && floatAt(head + 5 * sizeof(float)) == -9999.0f)
        return GRID_FORM_SINGLE;
    if (count >= 4 && std::memcmp(head, "GIF8", 4) == 0) return GRID_FORM_GIF;
    return GRID_FORM_UNKNOWN;
}

int recogniseBinaryStackForm(const unsigned char* head, std::size_t count) {
    if (count >= 12 * sizeof(double) && doubleAt(head + 5 * sizeof(double)) == -9999.0)
        return GRID_FORM_DOUBLE;
    // Unlike a single grid, a stack must show all 12 floats of its header, 48 bytes instead of 24.
    if (count >= 12 * sizeof(float) && floatAt(head + 5 * sizeof(float)) == -9999.0f)
        return GRID_FORM_SINGLE;
    return GRID_FORM_UNKNOWN;
}

namespace {
bool geometryMatches(const double* h, const GridGeometry& m) {
    // Corners are compared by their whole units, so 3500.2 matches 3500.9 but 3499.9 does not
    // match 3500.1. The cell size must be equal exactly.
    return std::floor(h[0]) == m.ncols && std::floor(h[1]) == m.nrows &&
           static_cast<int32_t>(std::floor(h[2])) == static_cast<int32_t>(std::floor(m.xllcorner)) &&
           static_cast<int32_t>(std::floor(h[3])) == static_cast<int32_t>(std::floor(m.yllcorner)) &&
           h[4] == m.cellsize;
}
}  // namespace

bool gridHeaderMatches(const double* header, const GridGeometry& model) {
    // A lower nodata value than the model's is accepted: -99999 passes against -9999, -999 does
    // not. stackHeaderMatches demands equality.
    return geometryMatches(header, model) && header[5] <= model.nodata;
}

std::string headersSideBySide(const std::string& fileName, const double* header, const std::string& zoneName,
                              const GridGeometry& model) {
    const char* const keys[6] = {"ncols", "nrows", "xllcorner", "yllcorner", "cellsize", "nodata_value"};
    const double modelValues[6] = {static_cast<double>(model.ncols), static_cast<double>(model.nrows),
                                   model.xllcorner, model.yllcorner, model.cellsize, model.nodata};
    const std::size_t width = std::max<std::size_t>(fileName.size(), 14) + 2;
    auto padded = [width](const std::string& text) {
        // A text too long for the column still gets two blanks, so that the next one stays apart.
        return text + std::string(text.size() < width ? width - text.size() : 2, ' ');
    };
    auto number = [](double v) {
        char text[64];
        std::snprintf(text, sizeof text, "%.10g", v);
        return std::string(text);
    };
    std::string table = std::string(14, ' ') + padded(fileName) + zoneName + " (zone grid)\n";
    for (int k = 0; k < 6; ++k) {
        std::string key = keys[k];
        key.resize(14, ' ');
        table += key + padded(number(header[k])) + number(modelValues[k]);
        // The mark goes by the printed ten digits, not by the matching rules: corners 3500.2 and
        // 3500.9 are marked although gridHeaderMatches accepts them.
        if (number(header[k]) != number(modelValues[k])) table += "   <- differs";
        table += "\n";
    }
    return table;
}

bool stackHeaderMatches(const double* header, const GridGeometry& model) {
    return geometryMatches(header, model) && header[5] == model.nodata;
}

bool writeAsciiGridHeader(FILE* f, const GridGeometry& g) {
    return std::fprintf(f,
                        "ncols\t%d\nnrows\t%d\nxllcorner\t%lf\nyllcorner\t%lf\ncellsize\t%lf\n"
                        "nodata_value\t%lf\n",
                        g.ncols, g.nrows, g.xllcorner, g.yllcorner, g.cellsize, g.nodata) > 0;
}

// All twelve values are written as floating point, counts included, and the five statistics as 0.
// The first key starts with "stack_", so recogniseGridForm does not take such a file for a plain
// text grid.
bool writeAsciiStackHeader(FILE* f, const GridGeometry& g, int levels) {
    return std::fprintf(f,
                        "stack_ncols\t%lf\nnrows\t%lf\nxll\t%lf\nyll\t%lf\ncs\t%lf\nnodata\t%lf\n"
                        "cnt\t%lf\nmin\t%lf\nmax\t%lf\nsum\t%lf\naverage\t%lf\nnumlevels\t%lf\n",
                        static_cast<double>(g.ncols), static_cast<double>(g.nrows), g.xllcorner,
                        g.yllcorner, g.cellsize, g.nodata, 0.0, 0.0, 0.0, 0.0, 0.0,
                        static_cast<double>(levels)) > 0;
}

// out must hold 32 characters; the length returned excludes the terminator. With exact the
// shortest digits that read back as the same double are written: 1.0 / 3 gives 0.3333333333333333,
// otherwise 0.333333.
int formatGValue(char* out, double v, bool exact) {
    // The shortest-path conversion prints exactly what "%g" prints (six
    // significant digits, fixed or exponential) several times faster.
    std::to_chars_result res = exact ? std::to_chars(out, out + 31, v)
                                     : std::to_chars(out, out + 31, v, std::chars_format::general, 6);
    if (res.ec != std::errc() && exact) return std::snprintf(out, 32, "%.17g", v);
    if (res.ec != std::errc()) return std::snprintf(out, 32, "%g", v);
    *res.ptr = '\0';
    return static_cast<int>(res.ptr - out);
}

// Values are taken from index 1. A rowBuffer of 32 characters per column is enough, as the
// separator or line end overwrites the terminator left by formatGValue.
bool writeAsciiRow(FILE* f, const double* values, int ncols, char* rowBuffer, bool exact) {
    char* p = rowBuffer;
    for (int c = 1; c <= ncols; ++c) {
        if (c > 1) *p++ = '\t';
        p += formatGValue(p, values[c], exact);
    }
    *p++ = '\n';
    std::size_t n = static_cast<std::size_t>(p - rowBuffer);
    return std::fwrite(rowBuffer, 1, n, f) == n;
}

// Repeats a finished text, so no number is converted per cell; rowBuffer needs the text's length
// plus one for each column.
bool writeAsciiConstantRow(FILE* f, const char* text, int ncols, char* rowBuffer) {
    std::size_t len = std::strlen(text);
    char* p = rowBuffer;
    for (int c = 1; c <= ncols; ++c) {
        if (c > 1) *p++ = '\t';
        std::memcpy(p, text, len);
        p += len;
    }
    *p++ = '\n';
    std::size_t n = static_cast<std::size_t>(p - rowBuffer);
    return std::fwrite(rowBuffer, 1, n, f) == n;
}

AsciiValueReader::AsciiValueReader(FILE* f) : file(f), capacity(1 << 20) {
    // The extra byte is for the terminator that strtod relies on. If the allocation fails, next
    // returns false and atEnd true.
    buffer = static_cast<char*>(std::malloc(capacity + 1));
    if (buffer) buffer[0] = '\0';
}

AsciiValueReader::~AsciiValueReader() { std::free(buffer); }

bool AsciiValueReader::refill() {
    if (eof || !buffer) return false;
    // The unread bytes move to the front, which changes pos and end; a caller must keep its place
    // as an offset from pos, not as an index.
    std::size_t keep = end - pos;
    if (keep == capacity) return false;  // a single token fills the buffer
    std::memmove(buffer, buffer + pos, keep);
    pos = 0;
    end = keep;
    std::size_t got = std::fread(buffer + end, 1, capacity - end, file);
    end += got;
    buffer[end] = '\0';
    if (got == 0) eof = true;
    return got > 0;
}

namespace {
inline bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
}  // namespace

// False means either the end of the data or a malformed token. The two can be told apart by atEnd,
// because pos stays on a token that was refused.
bool AsciiValueReader::next(double& value) {
    if (!buffer) return false;
    for (;;) {
        while (pos < end && isSpace(buffer[pos])) ++pos;
        if (pos < end) break;
        if (!refill()) return false;
    }
    // The whole token must be in the buffer before it is converted.
    std::size_t tokenEnd = pos;
    for (;;) {
        while (tokenEnd < end && !isSpace(buffer[tokenEnd])) ++tokenEnd;
        if (tokenEnd < end || eof) break;
        // A token touching the end of the buffer may go on in the file: "12" here and "34" in the
        // next read are the one value 1234.
        std::size_t offset = tokenEnd - pos;
        if (!refill()) break;
        tokenEnd = pos + offset;
    }
    const char* start = buffer + pos;
    const char* stop = buffer + tokenEnd;
    std::from_chars_result res = std::from_chars(start, stop, value);
    // Forms the fast conversion does not take ("+1", hexadecimal, values
    // out of range) go the way of "%lf".
    if (res.ec != std::errc() || (res.ptr < stop && (*res.ptr == 'x' || *res.ptr == 'X'))) {
        // This end hides the member of the same name within the block. strtod is needed for
        // "0x1F", where the fast conversion stops after the 0.
        char* end = nullptr;
        value = std::strtod(start, &end);
        if (end == start) return false;
        res.ptr = end;
    }
    // The token must be the number as a whole: "1.5.3" or "12abc" would
    // otherwise give a second value from its rest and shift every cell after
    // it.
    if (res.ptr != stop) return false;
    pos = static_cast<std::size_t>(res.ptr - buffer);
    return true;
}

// Skips white space but consumes nothing else, so it can show surplus values after the last cell
// without losing them.
bool AsciiValueReader::atEnd() {
    if (!buffer) return true;
    for (;;) {
        while (pos < end && isSpace(buffer[pos])) ++pos;
        if (pos < end) return false;
        if (!refill()) return true;
    }
}

// Restores the position it found. It has to be asked before an AsciiValueReader starts on the
// file, since the reader fetches up to 1 MiB ahead.
long long bytesLeft(FILE* f) {
    const long here = std::ftell(f);
    if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return -1;
    const long size = std::ftell(f);
    if (std::fseek(f, here, SEEK_SET) != 0 || size < 0) return -1;
    return static_cast<long long>(size) - here;
}

bool valuesCanFit(double values, long long bytes) {
    if (bytes < 0) return true;  // size unknown: the read finds out
    // A value takes at least one byte in any form, so 2.5e9 values cannot come from 1000 bytes.
    // Counts up to 1048576 pass regardless and are left to the read. The count is a double so that
    // a product of large dimensions does not overflow.
    return values <= static_cast<double>(bytes) || values <= static_cast<double>(1 << 20);
}

// Returns 0 on success, otherwise the number of the failing entry from 1. The keys are not
// compared, so the order of the lines alone gives the values their meaning.
int readAsciiGridHeader(FILE* f, double* header) {
    char word[2401];
    for (int j = 0; j < 6; ++j) {
        if (std::fscanf(f, "%2400s%lf", word, &header[j]) != 2) return j + 1;
    }
    return 0;
}

// Returns how many values were read, so 12 is success. Floats are widened one by one, giving
// callers doubles for both forms.
int readBinaryHeader(FILE* f, double* header, bool isDouble) {
    if (isDouble) return static_cast<int>(std::fread(header, sizeof(double), 12, f));
    for (int j = 0; j < 12; ++j) {
        float v;
        if (std::fread(&v, sizeof v, 1, f) != 1) return j;
        header[j] = v;
    }
    return 12;
}

// Fills the first six places; any others keep what the caller put there.
void headerFromGeometry(double* header, const GridGeometry& g) {
    header[0] = g.ncols;
    header[1] = g.nrows;
    header[2] = g.xllcorner;
    header[3] = g.yllcorner;
    header[4] = g.cellsize;
    header[5] = g.nodata;
}

// A null text counts as empty, and a text of up to n characters comes back whole.
std::string lastCharacters(const char* text, std::size_t n) {
    const std::string s = text ? text : "";
    return s.size() > n ? s.substr(s.size() - n) : s;
}
