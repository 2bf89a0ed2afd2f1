// Per-object state of the netCDF grid writer: geometry of the raster, the
// optional latitude/longitude arrays, and the files and variables this
// object has created during the run.
#pragma once

#include <string>
#include <vector>

class DiagStream;

class ncGridWriter {
public:
    ncGridWriter(double xll, double yll, double cs, DiagStream* d)
        : xllcorner(xll), yllcorner(yll), cellsize(cs), diagnostics(d) {}

    // Exact comparison with every file this writer created.
    bool isFileCreated(const char* fileName) const;
    void addCreatedFile(const char* fileName);
    bool isVariableDefined(const char* fileName, const char* variableName) const;
    void addVariable(const char* fileName, const char* variableName);
    // Position of the pair in the variable lists, or -1.
    int variablePosition(const char* fileName, const char* variableName) const;
    // Attach a caller-owned array (ncols*nrows, column-major).
    void setLatitudeGrid(const double* values);
    void setLongitudeGrid(const double* values);

    double xllcorner = 0.0;
    double yllcorner = 0.0;
    double cellsize = 1.0;
    DiagStream* diagnostics = nullptr;
    bool hasLatitude = false;
    bool hasLongitude = false;
    const double* latitude = nullptr;   // ncols*nrows, column-major; owned by the caller
    const double* longitude = nullptr;
    std::vector<std::string> createdFiles;
    std::vector<std::string> variableFiles;
    std::vector<std::string> variableNames;
    // Records written so far per (file, variable) pair, parallel to the two
    // lists above: several variables of one file share the record axis, and
    // each variable continues at its own record.
    std::vector<long> variableRecords;
};

// Writes one grid as the next record of a variable (created with the file at
// the first write of this writer). values hold ncols*nrows values column by
// column, each column from the top row down; isDouble picks doubleValues and
// a double variable, else floatValues and a float variable. A date with
// year, month or day below 1 or hour or minute below 0 writes to the record
// axis "t" (record index), otherwise to "time" (minutes, see
// netcdfTimeMinutes). Failures: FATAL entry, throw 26.
void writeNetcdfGrid(ncGridWriter* writer, bool isDouble, const double* doubleValues,
                     const float* floatValues, const char* fileName, const char* variableName, int nrows,
                     int ncols, double nodata, double cellsize, int year, int month, int day, int hour,
                     int minute);

// target (2401 characters) = path, with ".nc" appended unless path holds ".nc".
void netcdfFileName(char* target, const char* path);
// Variable name of an output path: base name before its first ".", cut before
// "_timeseries" when longer than ten characters, without "_" and "-".
void netcdfVariableName(char* target, const char* path);
// Base name of path with every "." removed.
void netcdfDotlessVariableName(char* target, const char* path);

// Time value of a date in the files' time unit "minutes since 1970-01-01
// 01:00:00.0 +0100": the date read as a UTC+1 clock, whatever the machine's
// time zone.
double netcdfTimeMinutes(int year, int month, int day, int hour, int minute);
