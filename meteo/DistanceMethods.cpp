/*
 * Interpolates station values to the cells of a grid. The cell loop gives each cell it computes to
 * the configured method, then applies scaling, limits and scenario to the value found. The station
 * routines mark "no usable station" by returning -N - 1, just below the limit for missing values.
 * They keep no state of their own, and each thread works in its own slice of one shared work
 * array.
 */
#include "meteo/DistanceMethods.h"

#include <omp.h>

#include <cmath>
#include <vector>

#include "base/DiagStream.h"
#include "framework/CellLoop.h"

// Turns the exponent into an integer to switch on: 2.0 gives 2000 and 1.0 gives 1000, which have
// cheap special forms; 1.5 gives 1500 and takes the general form.
int idwModeOf(double idwWeight) { return static_cast<int>(std::floor(idwWeight * 1000.0)); }

// Goes through polar coordinates about (xll, yll). With theta at a quarter turn, a point one unit
// to the right of the origin ends up one unit below it.
void rotateIntoEllipseFrame(double x, double y, double xll, double yll, double theta, double& xr, double& yr) {
    const double dx = x - xll;
    const double dy = y - yll;
    const double r = std::sqrt(dx * dx + dy * dy);
    double phi;
    // A point on the origin also takes the other branch; its radius is 0, so the angle has no
    // effect.
    if (dx != 0.0)
        phi = std::atan2(dy, dx);
    else
        phi = dy > 0.0 ? HALF_PI : -HALF_PI;
    const double turned = phi - theta;
    xr = r * std::cos(turned) + xll;
    yr = r * std::sin(turned) + yll;
}

namespace {

// Weight of a station at squared distance d2 by the mode of the exponent
// (fixed per call, so that the station loop carries no branch on it). A
// station on the point counts at one map unit, so that its weight stays
// finite.
template <int Mode>
inline double idwStationWeight(const DistanceSettings& d, double d2) {
    // No root is taken here, so maxDistance must come in squared: a radius of 1000 is passed as
    // 1000000. The other modes compare plain distances.
    if (Mode == 2000) {
        if (d2 == 0.0) d2 = 1.0;
        return d2 <= d.maxDistance ? 1.0 / d2 : 0.0;
    }
    if (Mode == 1000) {
        double dist = std::sqrt(d2);
        if (dist == 0.0) dist = 1.0;
        return dist <= d.maxDistance ? 1.0 / dist : 0.0;
    }
    const double dist = d2 > 0.0 ? std::sqrt(d2) : 1.0;
    return dist <= d.maxDistance ? std::pow(dist, -d.idwWeight) : 0.0;
}

// Stations that are missing or too far away get weight 0, so work is written for each station and
// holds no leftovers from the previous cell. Values 10 and 20 at distances 1 and 2 with exponent 2
// weigh 1 and 0.25 and give 15 / 1.25 = 12.
template <int Mode, typename Distance2>
double idwWithMode(const StationView& s, const DistanceSettings& d, double* work, Distance2 distance2) {
    const double N = d.nodataLimit;
    double weightSum = 0.0;
    double valueSum = 0.0;
    for (int i = 1; i <= s.count; ++i) {
        const double v = s.values[i];
        double w = 0.0;
        if (v >= -N) w = idwStationWeight<Mode>(d, distance2(i));
        work[i] = w;
        if (w > 0.0) {
            weightSum += w;
            valueSum += w * v;
        }
    }
    // A weight sum of 0 means that no station counted, and the division has to be avoided.
    return weightSum == 0.0 ? -N - 1.0 : valueSum / weightSum;
}

// Chooses the mode once per point, outside the loop over the stations.
template <typename Distance2>
double idwWith(const StationView& s, const DistanceSettings& d, double* work, Distance2 distance2) {
    switch (d.idwMode) {
        case 2000:
            return idwWithMode<2000>(s, d, work, distance2);
        case 1000:
            return idwWithMode<1000>(s, d, work, distance2);
        default:
            return idwWithMode<0>(s, d, work, distance2);
    }
}

}  // namespace

double idwIsotropic(const StationView& s, const DistanceSettings& d, double x, double y, double* work) {
    return idwWith(s, d, work, [&](int i) {
        const double dy = s.y[i] - y;
        const double dx = s.x[i] - x;
        return dy * dy + dx * dx;
    });
}

// Distances along the main axis are multiplied by the axis ratio: at 0.5 a station 10 units away
// along X' counts as 5. The search radius is compared with this shortened distance.
double idwAnisotropic(const StationView& s, const DistanceSettings& d, double xr, double yr, double* work) {
    const double ratio = d.anisotropyRatio;
    return idwWith(s, d, work, [&](int i) {
        const double dy = s.rotatedY[i] - yr;
        const double dx = (s.rotatedX[i] - xr) * ratio;
        return dy * dy + dx * dx;
    });
}

double thiessenValue(const StationView& s, double nodataLimit, double x, double y, double* work) {
    double best = 1e20;
    int nearest = 0;
    for (int i = 1; i <= s.count; ++i) {
        if (s.values[i] < -nodataLimit) continue;
        const double dy = s.y[i] - y;
        const double dx = s.x[i] - x;
        const double d2 = dy * dy + dx * dx;
        // Receives squared distances, not weights, and missing stations leave their element
        // unwritten.
        work[i] = d2;
        if (d2 <= best) {
            best = d2;
            nearest = i;
        }
    }
    return nearest == 0 ? -nodataLimit - 1.0 : s.values[nearest];
}

double thiessenWithLapseRate(const StationView& s, double nodataLimit, int precipitationType, double x, double y,
                             double z, double g, double h, double gUpper) {
    double best = 1e20;
    int nearest = 0;
    for (int i = 1; i <= s.count; ++i) {
        if (s.values[i] < -nodataLimit) continue;
        const double dy = s.y[i] - y;
        const double dx = s.x[i] - x;
        const double d2 = dy * dy + dx * dx;
        if (d2 < best) {
            best = d2;
            nearest = i;
        }
    }
    if (nearest == 0) return -nodataLimit - 1.0;
    const double m = s.values[nearest];
    // For precipitation type 1 a dry nearest station keeps the cell dry; the lapse rate would
    // otherwise create an amount from elevation alone.
    if (precipitationType == 1 && m == 0.0) return 0.0;
    const double a = s.elevations[nearest];
    // Without an inversion height a single rate covers the whole difference in elevation.
    if (h <= -9998.0) return m + (z - a) * g;
    // The path from station to cell is split at the inversion height: from 100 up to 800 with the
    // height at 500, 400 units use g and 300 use gUpper. The next line does the same for a station
    // above the inversion.
    if (a <= h) return z <= h ? m + (z - a) * g : m + (h - a) * g + (z - h) * gUpper;
    return z <= h ? m + (h - a) * gUpper + (z - h) * g : m + (z - a) * gUpper;
}

double scenarioValueAt(const MeteoCellLoop& loop, int row, int col, double x, double y) {
    // Methods 5 and 6 read the grid cell itself; the others take the nearest row of the table, the
    // last one among equal distances.
    if (loop.scenarioMethod == 5 || loop.scenarioMethod == 6)
        return loop.scenarioGrid ? loop.scenarioGrid[row][col] : 0.0;
    if (loop.scenarioRowCount <= 0) return 0.0;
    double best = 1e15;
    double value = 0.0;
    for (int r = 1; r <= loop.scenarioRowCount; ++r) {
        const double* rowValues = loop.scenarioTable[r];
        const double dx = x - rowValues[1];
        const double dy = y - rowValues[2];
        const double d2 = dx * dx + dy * dy;
        if (d2 <= best) {
            best = d2;
            value = rowValues[15];
        }
    }
    return value;
}

// The order matters: limits are tested on the scaled value, while scenario and scaling grid come
// afterwards and may carry the result past them. An upper limit and replacement of 10 with a
// summand of 2 turn 12 into 10 and then back into 12.
double postProcess(const MeteoCellLoop& loop, double v, int row, int col, double x, double y) {
    v *= loop.scalingFactor;
    if (v < loop.lowerLimit)
        v = loop.lowerReplacement;
    else if (v > loop.upperLimit)
        v = loop.upperReplacement;
    if (loop.scenarioUse == 1) {
        const double s = scenarioValueAt(loop, row, col, x, y);
        // Methods 1 and 5 add the scenario value; the others multiply by it.
        if (loop.scenarioMethod == 1 || loop.scenarioMethod == 5)
            v += s;
        else
            v *= s;
    }
    if (loop.scalingGrid) v *= loop.scalingGrid[row][col];
    return v;
}

namespace {

// The value of one cell by the configured method. Returns false when the
// cell keeps its previous value untouched.
inline bool cellValue(const MeteoCellLoop& L, int row, int col, double x, double y, double* work, double& v) {
    const double N = L.distance.nodataLimit;
    if (L.equalValues == 2) return false;
    // Equal station values make interpolation needless, except for method 12, where cells still
    // differ through their elevation.
    if (L.equalValues == 1 && L.method != 12) {
        v = L.commonValue;
        return true;
    }
    switch (L.method) {
        case 1: {
            const double xr = L.rotatedX[row][col];
            const double yr = L.rotatedY[row][col];
            if (L.distance.anisotropyRatio >= 1.0)
                v = idwIsotropic(L.stations, L.distance, xr, yr, work);
            else
                v = idwAnisotropic(L.stations, L.distance, xr, yr, work);
            // A result below -N means that no station received a weight. Several threads can get
            // here at once, hence the critical section around the message.
            if (L.searchRadiusWarning && v < -N && L.diag) {
                DiagStream& diag = *L.diag;
                diagCritical([&] {
                    diag << "WARNING:  at x=" << xr << ", y=" << yr << " "
                         << "no station within the specified search radius!" << "[end-entry]";
                });
            }
            return true;
        }
        case 4:
            v = thiessenValue(L.stations, N, x, y, work);
            return true;
        case 12: {
            const double z = L.elevation[row][col];
            // Without a fixed upper rate the inversion height is withheld as well, so the single
            // lapse rate applies at all elevations.
            if (L.fixedUpperLapseRate > -9998.0)
                v = thiessenWithLapseRate(L.stations, N, L.precipitationType, x, y, z, L.lapseRate,
                                          L.upperInversion, L.fixedUpperLapseRate);
            else
                v = thiessenWithLapseRate(L.stations, N, L.precipitationType, x, y, z, L.lapseRate, -9999.0,
                                          -9999.0);
            return true;
        }
        case 2:
        case 3:
        case 9:
        case 10:
        case 11:
            return regressionCellValue(L, row, col, x, y, work, v);
        case 5:
        case 6:
        case 7:
        case 8:
            return meshMethodCellValue(L, row, col, work, v);
        default:
            return false;
    }
}

}  // namespace

void meteoInterpolationCellLoop(const MeteoCellLoop& L) {
    const OwnCells own{L.rowFrom, L.rowTo, L.columns, L.mpiRegions, L.rank, L.zones, L.gridNodata};
    // One work array per thread, made before the cells are shared out; the
    // caller's space is only grown, so a run allocates them once.
    const size_t perThread = static_cast<size_t>(L.stations.count) + 1;
    const size_t threads = static_cast<size_t>(omp_get_max_threads());
    std::vector<double> ownSpace;
    std::vector<double>& space = L.workSpace ? *L.workSpace : ownSpace;
    if (space.size() < perThread * threads) space.resize(perThread * threads, 0.0);
    // Taken only after the resize, which may move the storage.
    double* const workBase = space.data();
    // A cell of the rows that is not computed has no value, the ones of
    // other instances included.
    forEachOwnCell(allCellsOfRows(own), [&](int row, int col) {
        double* result = L.result[row];
        const double x = L.coordX[row][col];
        const double y = L.coordY[row][col];
        // Cells of other instances, cells outside the coordinate window and, where a master grid
        // is given, cells without a master cell are set to nodata.
        if (!own.owns(row, col) || x < L.windowXmin || x > L.windowXmax || y < L.windowYmin || y > L.windowYmax ||
            (L.hruMaster && L.hruMaster[row][col] == L.gridNodata)) {
            result[col] = L.gridNodata;
            return;
        }
        double* work = workBase + perThread * static_cast<size_t>(omp_get_thread_num());
        // Starts from the value already in the grid, because methods 7 and 8 expect their spline
        // value there.
        double v = result[col];
        // A cell that keeps its value must skip postProcess too, or scaling and scenario would be
        // applied to an old result again.
        if (!cellValue(L, row, col, x, y, work, v)) return;
        result[col] = postProcess(L, v, row, col, x, y);
    });
}
