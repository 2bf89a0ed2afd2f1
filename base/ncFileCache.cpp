#include "base/ncFileCache.h"

#include <netcdf>

ncFileCache::ncFileCache(double xll, double yll, double cs, DiagStream* d)
    : xllcorner(xll), yllcorner(yll), cellsize(cs), diagnostics(d) {}

ncFileCache::~ncFileCache() {
    // Destruction must not throw; closeAll is the place where errors show.
    for (auto& f : files) {
        try {
            if (f.second) f.second->close();
        } catch (...) {
        }
    }
}

void ncFileCache::closeAll() {
    current = nullptr;
    for (auto& f : files) {
        if (f.second) f.second->close();
    }
    files.clear();
}
