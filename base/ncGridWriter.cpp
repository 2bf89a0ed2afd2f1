/*
 * Writes raster grids as successive records of netCDF-4 variables and derives file and variable
 * names from output paths. writeNetcdfGrid creates a file at the writer's first use of its name
 * and reopens it for later grids, adding a variable when the name is new. Both ways end in
 * writeRecord, after which the pair's record counter advances. The counters and name lists live in
 * ncGridWriter, so one writer object has to serve all the grids of a file. Library exceptions end
 * as a FATAL entry in writeNetcdfGrid.
 */
#include "base/ncGridWriter.h"

#include <netcdf.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <netcdf>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/platform.h"

using namespace netCDF;

namespace {

constexpr int NAME_BUFFER = 2401;
const char* const SOURCE_NAME = "ncGridWriter.cpp";
constexpr int DEFLATE_LEVEL = 3;
// 01:00 at +0100 is 00:00 UTC, so the numbers stored are plain minutes since the Unix epoch.
const char* const TIME_UNITS = "minutes since 1970-01-01 01:00:00.0 +0100";

// The target must hold NAME_BUFFER characters. Longer text is cut to 2400 characters, which leaves
// room for the terminator.
void copyBounded(char* target, const std::string& text) {
    const std::size_t n = text.size() < NAME_BUFFER - 1 ? text.size() : NAME_BUFFER - 1;
    std::memcpy(target, text.data(), n);
    target[n] = '\0';
}

// Accepts both separators: "out/run\dem.nc" gives "dem.nc". A path that ends in a separator gives
// an empty name.
std::string baseName(const char* path) {
    const char* start = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') start = p + 1;
    return std::string(start);
}

// Deflate without the shuffle filter. It has to be set before data are written to the variable.
void compress(const NcVar& var) { var.setCompression(false, true, DEFLATE_LEVEL); }

// netCDF requires _FillValue to have the type of its variable, so the float branch narrows the
// value first. The attribute must also be in place before the first data are written.
void putNodata(const NcVar& var, bool isDouble, double nodata) {
    if (isDouble) {
        var.putAtt("missing_value", ncDouble, nodata);
        var.putAtt("_FillValue", ncDouble, nodata);
    } else {
        const float f = static_cast<float>(nodata);
        var.putAtt("missing_value", ncFloat, f);
        var.putAtt("_FillValue", ncFloat, f);
    }
}

// The dimension order record, x, y makes y vary fastest. That is the column-by-column order of the
// caller's arrays, so a grid is written without transposing it.
NcVar defineGridVariable(NcFile& file, const NcDim& record, const NcDim& x, const NcDim& y,
                         const char* name, bool isDouble, double nodata, double cellsize) {
    const NcType type = isDouble ? NcType(ncDouble) : NcType(ncFloat);
    NcVar var = file.addVar(name, type, std::vector<NcDim>{record, x, y});
    putNodata(var, isDouble, nodata);
    compress(var);
    var.putAtt("default_cellsize", ncDouble, cellsize);
    var.putAtt("long_name", name);
    return var;
}

// The library returns a null object for an unknown name; turning it into an exception lets
// writeNetcdfGrid report it. This is what stops an undated grid from going into a file created
// with the axis "time", since such a file has no dimension "t".
NcDim requireDim(NcFile& file, const char* name) {
    NcDim dim = file.getDim(name);
    if (dim.isNull())
        throw exceptions::NcBadDim(nc_strerror(NC_EBADDIM), SOURCE_NAME, __LINE__);
    return dim;
}

NcVar requireVar(NcFile& file, const char* name) {
    NcVar var = file.getVar(name);
    if (var.isNull())
        throw exceptions::NcNotVar(nc_strerror(NC_ENOTVAR), SOURCE_NAME, __LINE__);
    return var;
}

// One grid with its time stamp. The pointers are borrowed for the duration of the call, and
// isDouble decides which of the two is read; minutes counts only when dated is true.
struct GridRecord {
    bool isDouble;
    const double* doubleValues;
    const float* floatValues;
    int nrows;
    int ncols;
    bool dated;
    double minutes;
};

// Writes grid record `record` of var. The record value is written only when
// the record extends the shared record axis: a record below the axis length
// already has its value from another variable of the file.
void writeRecord(NcFile& file, const NcVar& var, const char* axis, std::size_t record, const GridRecord& g) {
    const NcDim recordDim = requireDim(file, axis);
    const NcVar recordVar = requireVar(file, axis);
    // With two variables A and B, A's record 0 extends the axis to length 1 and stores the time.
    // B's record 0 then finds 0 below 1 and stores none. Variables of one file must therefore be
    // written for the same dates in the same order.
    if (record >= recordDim.getSize()) {
        const double value = g.dated ? g.minutes : static_cast<double>(record);
        recordVar.putVar(std::vector<std::size_t>{record}, std::vector<std::size_t>{1}, &value);
    }
    const std::vector<std::size_t> start{record, 0, 0};
    // For 3 columns and 2 rows the count is {1, 3, 2}: the first two values fill column 0, the
    // next two column 1.
    const std::vector<std::size_t> count{1, static_cast<std::size_t>(g.ncols), static_cast<std::size_t>(g.nrows)};
    if (g.isDouble)
        var.putVar(start, count, g.doubleValues);
    else
        var.putVar(start, count, g.floatValues);
}

void putAxisAttributes(const NcVar& var, const char* standardName, const char* longName, const char* axis,
                       double nodata) {
    var.putAtt("standard_name", standardName);
    var.putAtt("long_name", longName);
    var.putAtt("units", "m");
    var.putAtt("axis", axis);
    var.putAtt("missing_value", ncDouble, nodata);
    var.putAtt("_FillValue", ncDouble, nodata);
    compress(var);
}

// Defines all dimensions, variables and attributes first, then writes the coordinates, the
// optional latitude and longitude and record 0. The writer's latitude and longitude arrays must
// still be valid here and hold ncols*nrows values.
void createFile(ncGridWriter* w, const char* fileName, const char* variableName, const char* axis,
                double nodata, double cellsize, const GridRecord& g) {
    // The new file is made complete under a private name and renamed onto
    // its own: a failure never leaves a half-made file there. Later records
    // are appended in place.
    struct TemporaryFile {
        std::string name;
        bool kept = false;
        ~TemporaryFile() {
            if (!kept) std::remove(name.c_str());
        }
    } temporary{temporaryOutputName(fileName)};
    // Declared after temporary, so an exception closes the file before the destructor of temporary
    // removes it.
    NcFile file(temporary.name, NcFile::replace, NcFile::nc4);
    // The attributes tools read; the layout itself stays as readers of
    // these files know it, so the coordinates remain the cells' edges.
    file.putAtt("Conventions", "CF-1.8");
    const NcDim x = file.addDim("x", static_cast<std::size_t>(g.ncols));
    const NcDim y = file.addDim("y", static_cast<std::size_t>(g.nrows));
    // Without a length the dimension is unlimited, which lets writeRecord append records later.
    const NcDim record = file.addDim(axis);

    const NcVar xVar = file.addVar("x", ncDouble, x);
    putAxisAttributes(xVar, "projection_x_coordinate", "x of the western edge of the column", "X", nodata);
    const NcVar yVar = file.addVar("y", ncDouble, y);
    putAxisAttributes(yVar, "projection_y_coordinate", "y of the southern edge of the row", "Y", nodata);
    const NcVar recordVar = file.addVar(axis, ncDouble, record);
    if (g.dated) {
        recordVar.putAtt("standard_name", "time");
        recordVar.putAtt("long_name", "time");
        recordVar.putAtt("axis", "T");
        recordVar.putAtt("units", TIME_UNITS);
        recordVar.putAtt("calendar", "standard");
    } else {
        recordVar.putAtt("long_name", "record index");
    }
    const std::vector<NcDim> plane{x, y};
    // These stay null objects unless the matching flag is set, so the writes below test the same
    // flags.
    NcVar latVar, lonVar;
    if (w->hasLatitude) {
        latVar = file.addVar("lat", ncDouble, plane);
        latVar.putAtt("units", "degrees north");
        compress(latVar);
    }
    if (w->hasLongitude) {
        lonVar = file.addVar("lon", ncDouble, plane);
        lonVar.putAtt("units", "degrees east");
        compress(lonVar);
    }
    const NcVar var = defineGridVariable(file, record, x, y, variableName, g.isDouble, nodata, cellsize);

    std::vector<double> coords(static_cast<std::size_t>(g.ncols));
    // Western edges: xllcorner 100 and cellsize 10 give 100, 110, 120.
    for (int i = 0; i < g.ncols; ++i) coords[i] = w->xllcorner + i * w->cellsize;
    xVar.putVar(coords.data());
    coords.resize(static_cast<std::size_t>(g.nrows));
    // Descends because the grid's columns run from the top row down: yllcorner 50, cellsize 10 and
    // 3 rows give 70, 60, 50. The last entry is the corner itself.
    for (int i = 0; i < g.nrows; ++i) coords[i] = w->yllcorner + (g.nrows - 1 - i) * w->cellsize;
    yVar.putVar(coords.data());
    const std::vector<std::size_t> start{0, 0};
    const std::vector<std::size_t> count{static_cast<std::size_t>(g.ncols), static_cast<std::size_t>(g.nrows)};
    if (w->hasLatitude) latVar.putVar(start, count, w->latitude);
    if (w->hasLongitude) lonVar.putVar(start, count, w->longitude);

    writeRecord(file, var, axis, 0, g);
    // Closed explicitly so that the data are on disk before the rename and an error while closing
    // raises an exception that stops it.
    file.close();
    if (std::rename(temporary.name.c_str(), fileName) != 0)
        throw exceptions::NcException("the complete file cannot be renamed onto its name", __FILE__, __LINE__);
    // The temporary name is gone after the rename, so the destructor has nothing left to remove.
    temporary.kept = true;
}

}  // namespace

// Names are compared as text: "a.nc" and "./a.nc" count as two files, and the second spelling
// would create the file anew. Callers need to keep to one spelling.
bool ncGridWriter::isFileCreated(const char* fileName) const {
    for (const std::string& f : createdFiles)
        if (f == fileName) return true;
    return false;
}

void ncGridWriter::addCreatedFile(const char* fileName) { createdFiles.emplace_back(fileName); }

int ncGridWriter::variablePosition(const char* fileName, const char* variableName) const {
    for (std::size_t i = 0; i < variableFiles.size(); ++i)
        if (variableFiles[i] == fileName && variableNames[i] == variableName) return static_cast<int>(i);
    return -1;
}

bool ncGridWriter::isVariableDefined(const char* fileName, const char* variableName) const {
    return variablePosition(fileName, variableName) >= 0;
}

// The three lists share one index, so an entry must be added to all of them together. The new pair
// is the last one and starts at record 0.
void ncGridWriter::addVariable(const char* fileName, const char* variableName) {
    variableFiles.emplace_back(fileName);
    variableNames.emplace_back(variableName);
    variableRecords.push_back(0);
}

// Keeps the pointer, not the values. createFile reads it, so a grid set after a file was created
// does not reach that file.
void ncGridWriter::setLatitudeGrid(const double* values) {
    latitude = values;
    hasLatitude = true;
}

void ncGridWriter::setLongitudeGrid(const double* values) {
    longitude = values;
    hasLongitude = true;
}

double netcdfTimeMinutes(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = 0;
    // timegm reads the fields as UTC, and the hour taken off turns the UTC+1 clock into UTC.
    // 1970-01-01 01:00 gives 0; 1970-01-02 00:00 gives 86400 - 3600 = 82800 seconds, that is 1380
    // minutes. The seconds are a multiple of 60, so the division below is exact.
    const long long seconds = static_cast<long long>(timegm(&t)) - 3600;
    return static_cast<double>(seconds / 60);
}

void writeNetcdfGrid(ncGridWriter* writer, bool isDouble, const double* doubleValues,
                     const float* floatValues, const char* fileName, const char* variableName, int nrows,
                     int ncols, double nodata, double cellsize, int year, int month, int day, int hour,
                     int minute) {
    // One field out of range makes the whole date invalid, and the grid goes to the index axis
    // "t".
    const bool dated = !(year < 1 || month < 1 || day < 1 || hour < 0 || minute < 0);
    const char* axis = dated ? "time" : "t";
    GridRecord g{isDouble, doubleValues, floatValues, nrows, ncols, dated,
                 dated ? netcdfTimeMinutes(year, month, day, hour, minute) : 0.0};
    try {
        int position = -1;
        if (!writer->isFileCreated(fileName)) {
            writer->addCreatedFile(fileName);
            writer->addVariable(fileName, variableName);
            position = static_cast<int>(writer->variableNames.size()) - 1;
            createFile(writer, fileName, variableName, axis, nodata, cellsize, g);
        } else {
            const bool isNew = !writer->isVariableDefined(fileName, variableName);
            if (isNew) {
                writer->addVariable(fileName, variableName);
                position = static_cast<int>(writer->variableNames.size()) - 1;
            } else {
                position = writer->variablePosition(fileName, variableName);
            }
            // The file is opened and closed again for each further grid, so no handle stays open
            // between writes.
            NcFile file(fileName, NcFile::write);
            NcVar var;
            if (isNew) {
                var = defineGridVariable(file, requireDim(file, axis), requireDim(file, "x"),
                                         requireDim(file, "y"), variableName, isDouble, nodata, cellsize);
            } else {
                var = requireVar(file, variableName);
            }
            // The variable's own counter, not the axis length: a variable added when the file
            // already has 5 records starts at record 0.
            writeRecord(file, var, axis, static_cast<std::size_t>(writer->variableRecords[position]), g);
            file.close();
        }
        // Reached only when the write succeeded; an exception leaves the counter alone.
        ++writer->variableRecords[position];
    } catch (const exceptions::NcException& e) {
        const std::string message =
            "FATAL: error creating " + std::string(fileName) + " for writing in netCDF: " + e.what();
        fatalError(writer->diagnostics, message.c_str(), ErrorCode::GridFileAccess);
    }
}

void netcdfFileName(char* target, const char* path) {
    std::string name(path);
    if (name.size() < 3 || name.find(".nc") == std::string::npos) name += ".nc";
    copyBounded(target, name);
}

void netcdfVariableName(char* target, const char* path) {
    // Example: "out/dem.intern.sl.nc" has the base name "dem.intern.sl.nc", stem "dem" and kind
    // "sl", which gives "demsl". "soil-temp_2.nc" gives "soiltemp2".
    std::string name = baseName(path);
    const std::size_t dot = name.find('.');
    // The grids derived from one input share its stem ("dem.intern.sl" the
    // slope, "dem.intern.ex" the aspect): their kind follows the stem, so
    // that each file names its variable apart.
    std::string kind;
    const std::size_t intern = name.rfind(".intern.");
    if (intern != std::string::npos) {
        kind = name.substr(intern + 8);
        // Without a further dot find returns npos, which erase would reject with an exception; min
        // turns it into the length, and nothing is erased.
        kind.erase(std::min(kind.find('.'), kind.size()));
    }
    if (dot != std::string::npos) name.erase(dot);
    name += kind;
    // Must come before the underscores are dropped, or "_timeseries" would no longer be found.
    // "temperature_timeseries_1" becomes "temperature".
    if (name.size() > 10) {
        const std::size_t series = name.find("_timeseries");
        if (series != std::string::npos) name.erase(series);
    }
    std::string out;
    for (char c : name)
        if (c != '_' && c != '-') out += c;
    copyBounded(target, out);
}

// Keeps the extension, underscores and hyphens: "dem.intern.sl.nc" gives "deminternslnc".
void netcdfDotlessVariableName(char* target, const char* path) {
    std::string out;
    for (char c : baseName(path))
        if (c != '.') out += c;
    copyBounded(target, out);
}
