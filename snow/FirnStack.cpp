/*
 * Gives a glacier cell's firn levels their starting content and later takes melt out of them from
 * level 1 downward; both ways end by writing level 0 anew from the other levels.
 */
#include "snow/FirnStack.h"

namespace firnstack {

double initialLevel(double elevation, double firnBase, double deltaPer100m) {
    const double v = (elevation - firnBase) * deltaPer100m;
    return v > 0.0 ? v : 0.0;
}

void fillInitial(double* levels, int count, double elevation, double firnBase, double deltaPer100m) {
    const double v = initialLevel(elevation, firnBase, deltaPer100m);
    double sum = 0.0;
    for (int l = 1; l <= count; ++l) {
        levels[l] = v;
        sum += v;
    }
    levels[0] = sum;
}

FirnMelt takeMelt(double* levels, int count, double nodata, double melt) {
    FirnMelt m;
    double rest = melt > 0.0 ? melt : 0.0;
    for (int l = 1; l <= count && rest > 0.0; ++l) {
        double level = levels[l] == nodata ? 0.0 : levels[l];
        level -= rest;
        if (level >= 0.0) {
            rest = 0.0;
        } else {
            // With levels of 5 and 10 and a melt of 8, level 1 ends at 0 and passes on 3, level 2
            // keeps 7 and the deficit is 0.
            rest = -level;
            level = 0.0;
        }
        levels[l] = level;
    }
    m.deficit = rest;
    m.fromFirn = (melt > 0.0 ? melt : 0.0) - rest;
    double sum = 0.0;
    for (int l = 1; l <= count; ++l) sum += levels[l] == nodata ? 0.0 : levels[l];
    levels[0] = sum;
    return m;
}

}  // namespace firnstack
