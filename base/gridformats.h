// On-disk layouts of grids and stacks (ASCII, binary single and double) and
// the small pieces of logic the readers and writers share: recognising a
// file's form from its first bytes, comparing a header with the model
// raster, fast text formatting and parsing of values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/types.h"

// Codes of the recognised grid and stack forms.
constexpr int GRID_FORM_UNKNOWN = -1;
constexpr int GRID_FORM_SINGLE = 0;
constexpr int GRID_FORM_ASCII = 1;
constexpr int GRID_FORM_DOUBLE = 2;
constexpr int GRID_FORM_GIF = 3;
constexpr int GRID_FORM_NETCDF = 10;

// Bytes a reader needs to recognise any form (twelve doubles).
constexpr std::size_t GRID_SIGNATURE_BYTES = 96;

// netCDF by its first four bytes (taken as a text ending at the first zero):
// longer than two characters with "HDF" at its second byte, or "CDF" first.
bool isNetcdfSignature(const unsigned char* head, std::size_t count);

// Form of a grid file from the bytes at its start (count may be short; a
// short file is never taken as binary): netCDF, ASCII ("ncol"/"NCOL"),
// double (sixth double -9999), single (sixth float -9999), GIF ("GIF8").
int recogniseGridForm(const unsigned char* head, std::size_t count);

// Binary stack files: double or single by the sixth header value, or
// unknown. count bytes from the file start.
int recogniseBinaryStackForm(const unsigned char* head, std::size_t count);

// A grid header (ncols, nrows, xll, yll, cellsize, nodata) matches the model
// when the counts and the rounded-down corners agree, the cell size is equal
// and the file's nodata is not above the model's.
bool gridHeaderMatches(const double* header, const GridGeometry& model);
// The six header values of a grid file beside those of the model raster
// (the zone grid's), one line per value and a mark where they differ, for
// a message.
std::string headersSideBySide(const std::string& fileName, const double* header, const std::string& zoneName,
                              const GridGeometry& model);
// Stacks are never resampled: the nodata value must be equal as well.
bool stackHeaderMatches(const double* header, const GridGeometry& model);

// The first six header values (ncols, nrows, xll, yll, cellsize, nodata) of
// the model raster: the header of a written binary file, and what a reader
// takes for a file that has no header of its own.
void headerFromGeometry(double* header, const GridGeometry& g);

// The last n characters of a text (all of a shorter one, none of a null
// one): file names shortened in the raster mismatch messages.
std::string lastCharacters(const char* text, std::size_t n);

// Byte offsets of the binary layouts (w = 4 or 8).
inline long long binaryGridOffset(int ncols, int row, int col, int w) {
    return (12LL + static_cast<long long>(row - 1) * ncols + (col - 1)) * w;
}
inline long long binaryStackOffset(int ncols, int levels, int row, int col, int level, int w) {
    return (12LL + (static_cast<long long>(row - 1) * ncols + (col - 1)) * (levels + 1) + level) * w;
}
inline long long binaryGridSize(int ncols, int nrows, int w) {
    return (12LL + static_cast<long long>(ncols) * nrows) * w;
}
inline long long binaryStackSize(int ncols, int nrows, int levels, int w) {
    return (12LL + static_cast<long long>(ncols) * nrows * (levels + 1)) * w;
}

// The six-line header of ASCII grids; false when the print fails.
bool writeAsciiGridHeader(FILE* f, const GridGeometry& g);
// The twelve-line header of ASCII stacks.
bool writeAsciiStackHeader(FILE* f, const GridGeometry& g, int levels);

// Appends v printed as "%g" at out (room for 32 characters) and returns the
// number of characters written. exact prints the shortest text that reads
// back as the same double instead (a state grid restarts a run exactly).
int formatGValue(char* out, double v, bool exact = false);

// Prints values[1..ncols] as one tab-separated line with "%g" (exact: see
// formatGValue) into a row
// buffer and writes it with one call. rowBuffer must hold ncols * 32 + 2
// characters. False when the write fails.
bool writeAsciiRow(FILE* f, const double* values, int ncols, char* rowBuffer, bool exact = false);
// The same line with every value equal to text (a row not held).
bool writeAsciiConstantRow(FILE* f, const char* text, int ncols, char* rowBuffer);

// Reads whitespace-separated numbers from a stream in large chunks, with the
// rules of "%lf" (leading white space skipped), but a token that is not
// wholly a number fails. Starts at the stream's current position.
class AsciiValueReader {
public:
    explicit AsciiValueReader(FILE* f);
    ~AsciiValueReader();
    AsciiValueReader(const AsciiValueReader&) = delete;
    AsciiValueReader& operator=(const AsciiValueReader&) = delete;
    // false at the end of the data or at a token that is not a number.
    bool next(double& value);
    // true when nothing but white space follows the values read so far.
    bool atEnd();

private:
    bool refill();
    FILE* file;
    char* buffer;
    std::size_t capacity;
    std::size_t pos = 0;
    std::size_t end = 0;
    bool eof = false;
};

// A file being read, closed on every path out of the reader.
struct InputFile {
    FILE* file = nullptr;
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() {
        if (file) std::fclose(file);
    }
    // Closes the file now; true when there was none or it closed cleanly.
    bool close() {
        FILE* f = file;
        file = nullptr;
        return f == nullptr || std::fclose(f) == 0;
    }
};

// Header of an ASCII grid: six word/number pairs, the words not checked.
// Returns 0 on success, else the number (1..6) of the pair that failed.
int readAsciiGridHeader(FILE* f, double* header);

// Bytes from the current position of f to its end (-1 when unknown); the
// position is kept.
long long bytesLeft(FILE* f);

// Whether a header announcing `values` values may be allocated for a file
// holding `bytes` bytes behind that header: every value of every form takes
// at least one byte. A large header that fails this is refused before
// anything is allocated for it; below a million values the allocation is
// harmless and the read itself names where a short file ends.
bool valuesCanFit(double values, long long bytes);

// Little-endian reading of the binary header: 12 values of width w widened
// to double. Returns the number of values read.
int readBinaryHeader(FILE* f, double* header, bool isDouble);
