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
    // Closes every open file (netCDF errors raise the library's exception).
    void closeAll();

    static constexpr int maxOpenFiles = 1000;

    double xllcorner = 0.0;
    double yllcorner = 0.0;
    double cellsize = 1.0;
    std::map<std::string, std::unique_ptr<netCDF::NcFile>> files;
    netCDF::NcFile* current = nullptr;
    bool currentHasTime = false;
    DiagStream* diagnostics = nullptr;
};
