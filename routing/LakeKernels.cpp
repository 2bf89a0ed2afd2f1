/*
 * Tabulates the volume of a lake against its water level and converts between the two. Both
 * conversions share one interpolation with the columns swapped. It needs a table that
 * isUsableLakeTable accepts, because equal neighbours would make it divide by zero.
 */
#include "routing/LakeKernels.h"

#include <algorithm>
#include <cmath>

LakeVolumeTable buildLakeVolumeTable(const std::vector<double>& z, double hmax, double hmin,
                                     double cellArea) {
    const double D = hmax - hmin;
    const double d1 = std::min(D, 4.0);
    const double rest = D - d1;
    const double d2 = std::min(rest, 10.0);
    // A depth of 20 m gives 400, 500 and 120 steps, with Hmin as entry 1021. At least one step is
    // kept, so a flat lake still gets two entries, which isUsableLakeTable then rejects as equal.
    const int m1 = std::max(1, static_cast<int>(d1 * 100));
    const int m2 = static_cast<int>(d2 * 50);
    const int m3 = static_cast<int>(std::ceil((rest - d2) * 20));
    LakeVolumeTable t;
    for (int i = 0; i < m1; i++) t.level.push_back(hmax - 0.01 * i);
    for (int i = 0; i < m2; i++) t.level.push_back(hmax - d1 - 0.02 * i);
    for (int i = 0; i < m3; i++) t.level.push_back(hmax - d1 - d2 - 0.05 * i);
    t.level.push_back(hmin);
    t.volume.assign(t.level.size(), 0.0);
    for (std::size_t e = 0; e + 1 < t.level.size(); e++) {
        const double L = t.level[e];
        double v = 0;
        // Cells at 1 m and 2 m with 100 m² each hold 300 m³ at level 3 m and 100 m³ at 2 m.
        for (double h : z)
            if (h < L) v += cellArea * (L - h);
        t.volume[e] = v;
    }
    return t;
}

bool isUsableLakeTable(const LakeVolumeTable& t) {
    if (t.level.size() < 2) return false;
    // Written as a negated comparison so that a NaN also makes the table unusable.
    for (std::size_t e = 0; e + 1 < t.level.size(); e++)
        if (!(t.level[e] > t.level[e + 1]) || !(t.volume[e] > t.volume[e + 1])) return false;
    return true;
}

namespace {

// Interpolates in `to` at the position of x in the falling column `from`:
// the first segment i whose lower end x reaches, the top one above the
// table and the bottom one below it.
double interpolate(const std::vector<double>& from, const std::vector<double>& to, double x) {
    const std::size_t E = from.size();
    std::size_t i = 0;
    if (!(x >= from[1])) {
        i = E - 2;
        for (std::size_t k = 1; k + 1 < E; k++)
            if (x >= from[k + 1]) {
                i = k;
                break;
            }
    }
    // With levels 3 and 2 m holding 300 and 100 m³, level 2.5 m gives 200 m³.
    return ((from[i] - x) * to[i + 1] + (x - from[i + 1]) * to[i]) / (from[i] - from[i + 1]);
}

}  // namespace

double lakeVolumeToLevel(const LakeVolumeTable& t, double V) {
    return interpolate(t.volume, t.level, V);
}

double lakeLevelToVolume(const LakeVolumeTable& t, double W) {
    return interpolate(t.level, t.volume, W);
}
