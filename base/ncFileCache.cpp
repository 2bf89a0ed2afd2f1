/*
 * Closes the cached netCDF files and turns one value of the current file's time variable into
 * text. The map owns the files, and current is a plain pointer to one of them. After
 * closeAllNetcdfFiles a time query returns an empty string until current is set again.
 */
#include "base/ncFileCache.h"

#include <cstdio>
#include <ctime>
#include <netcdf>
#include <vector>

#include "base/DiagStream.h"
#include "base/Errors.h"

ncFileCache::ncFileCache(double xll, double yll, double cs, DiagStream* d)
    : xllcorner(xll), yllcorner(yll), cellsize(cs), diagnostics(d) {}

ncFileCache::~ncFileCache() {
    // Destruction must not throw; closeAllNetcdfFiles is where errors show.
    for (auto& f : files) {
        try {
            if (f.second) f.second->close();
        } catch (...) {
        }
    }
}

void ncFileCache::closeAllNetcdfFiles() {
    // Cleared before the map destroys the files, so that it never dangles.
    current = nullptr;
    for (auto& f : files) {
        if (f.second && !f.second->isNull()) f.second->close();
    }
    files.clear();
}

std::string ncFileCache::readNetcdfTime(const char* /*name*/, int timeIndex) {
    if (current == nullptr || !currentHasTime) return std::string();
    double minutes = 0.0;
    current->getVar("time").getVar(std::vector<std::size_t>{static_cast<std::size_t>(timeIndex)},
                                   std::vector<std::size_t>{1}, &minutes);
    // 3001-01-01 00:00 UTC in minutes.
    const double limit = 32535216000.0 / 60.0;
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(minutes >= 0.0 && minutes < limit))
        fatalError(diagnostics,
                   "FATAL: actual time value in netCDF is invalid (either before 1970-01-01 or after 3000-12-31)",
                   ErrorCode::NetcdfTimeValue);
    // The cast drops fractions of a minute: 90.7 becomes 90, then 5400 seconds, printed as
    // 01:30:00.
    const std::time_t seconds = static_cast<std::time_t>(minutes) * 60;
    std::tm t{};
    gmtime_r(&seconds, &t);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:00", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min);
    return text;
}
