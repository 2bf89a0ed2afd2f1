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
};
