// Open netCDF input files of one model object, kept open between steps so
// that a series of grids in one file is read without reopening it.
#pragma once

#include <map>
#include <memory>
#include <string>

class DiagStream;
namespace netCDF { class NcFile; }

class ncFileCache {
public:
    ncFileCache(double xll, double yll, double cs, DiagStream* d);
    ~ncFileCache();
    // Closes every file of the map that is not closed yet and empties the
    // map; the owner calls it at the end of its life. A second call finds
    // nothing to do. An error while closing raises the library's exception.
    void closeAllNetcdfFiles();
    // Date of time step timeIndex of the current file's "time" variable
    // (minutes since 1970-01-01 00:00 UTC) as "YYYY-MM-DD HH:MM:00"; empty
    // when the current file has no time dimension. A value before 1970 or
    // after 3000-12-31: FATAL entry, throw 1101.
    std::string readNetcdfTime(const char* name, int timeIndex);

    static constexpr int maxOpenFiles = 1000;

    double xllcorner = 0.0;
    double yllcorner = 0.0;
    double cellsize = 1.0;
    std::map<std::string, std::unique_ptr<netCDF::NcFile>> files;
    netCDF::NcFile* current = nullptr;
    bool currentHasTime = false;
    DiagStream* diagnostics = nullptr;
};
