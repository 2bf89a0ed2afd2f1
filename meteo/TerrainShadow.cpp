#include "meteo/TerrainShadow.h"

#include <cmath>
#include <limits>

namespace {

constexpr double SHADOW_HALF_PI = 1.570796326795;
constexpr double SHADOW_PI = 3.14159265359;
constexpr double SHADOW_THREE_HALF_PI = 4.7123889803850005;
constexpr double SHADOW_PI_DEGREES = 3.14159265359 / 180.0;

}  // namespace

SubStepLight subStepLight(double sunrise, double sunset, double t, double hs) {
    const double s = t - hs / 2.0, e = t + hs / 2.0;
    const double r = sunrise, ss = sunset;
    SubStepLight l;
    l.beforeSunrise = (s <= r && r < e) ? r - s : 0.0;
    double after;
    if (ss > r) {
        if (r < e && e < ss)
            after = 0.0;
        else if (s < ss && ss < e)
            after = e - ss;
        else
            after = hs;
    } else {
        if (e < ss)
            after = 0.0;
        else if (s < ss)
            after = e - ss;
        else if (r <= e)
            after = 0.0;
        else
            after = hs;
    }
    double d = (l.beforeSunrise + after) / hs;
    if (d > 1.0) d -= 1.0;
    if (d > 0.95) d = 1.0;
    l.darkFraction = d;
    l.lightFraction = 1.0 - d;
    l.night = l.lightFraction < 0.05;
    return l;
}

double clearSkyBeam(double sunElevation, double hs, double lightFraction) {
    if (sunElevation <= 0.017) return 0.0;
    const double cosz = std::cos(SHADOW_HALF_PI - sunElevation);
    return 1367.0 * std::pow(0.86, 0.9 / cosz) * hs * lightFraction;
}

CellOrientation cellOrientation(double slopeDegrees, double aspectDegrees) {
    const double slope = slopeDegrees * SHADOW_PI_DEGREES;
    return CellOrientation{std::cos(slope), std::sin(slope), aspectDegrees * SHADOW_PI_DEGREES};
}

SubStepSun subStepSun(double beam, double sunAzimuth, double zenith, bool night) {
    return SubStepSun{beam, sunAzimuth, std::cos(zenith), std::sin(zenith), night};
}

double slopeRadiation(const SubStepSun& sun, const CellOrientation& cell, double shadow, double sunshine) {
    const double cosz = sun.cosZenith;
    double c = 0.0;
    if (!sun.night && shadow < 0.5) {
        c = cell.cosSlope * cosz + cell.sinSlope * sun.sinZenith * std::cos(sun.azimuth - cell.aspect);
        if (c > 0.0 && sunshine >= 0.0 && sunshine < 0.1) c = cosz;
    }
    if (c <= 0.0) return 0.0;
    if (c > 5.0 * cosz) return sun.beam * 5.0 * cosz;
    return sun.beam * c;
}

double exposureFactor(double slopeSum, double horizontalSum) {
    return horizontalSum > 0.0 ? slopeSum / horizontalSum : 0.0;
}

std::vector<unsigned char> dataCellFlags(double** zones, int nrows, int ncols, double nodata) {
    std::vector<unsigned char> flags(static_cast<size_t>(nrows > 0 ? nrows : 0) * (ncols > 0 ? ncols : 0), 0);
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            flags[static_cast<size_t>(r - 1) * ncols + (c - 1)] = zones[r][c] != nodata ? 1 : 0;
    return flags;
}

ShadowRelief shadowRelief(double** elevation, const unsigned char* dataCells, int nrows, int ncols, int rowFrom,
                          int rowTo) {
    const double inf = std::numeric_limits<double>::infinity();
    ShadowRelief relief;
    relief.highest = -inf;
    relief.lowestInWindow = inf;
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) {
            const double h = elevation[r][c];
            if (!std::isfinite(h)) return ShadowRelief{inf, -inf};
            if (h > relief.highest) relief.highest = h;
            if (r >= rowFrom && r <= rowTo && dataCells[static_cast<size_t>(r - 1) * ncols + (c - 1)] &&
                h < relief.lowestInWindow)
                relief.lowestInWindow = h;
        }
    // No data cell in the rows: nothing there can be shaded.
    if (relief.lowestInWindow == inf) relief.lowestInWindow = relief.highest;
    return relief;
}

void terrainShadowSweep(double** elevation, const unsigned char* dataCells, int nrows, int ncols, double cellsize,
                        double a, double e, double** shadow, int rowFrom, int rowTo, const ShadowRelief& relief) {
    if (nrows < 1 || ncols < 1) return;
    if (rowFrom < 1) rowFrom = 1;
    if (rowTo > nrows) rowTo = nrows;
    if (rowFrom > rowTo) return;
    int dr, dc;  // direction of the walk, away from the sun
    if (a <= SHADOW_HALF_PI) {
        dr = 1; dc = -1;
    } else if (a <= SHADOW_PI) {
        dr = -1; dc = -1;
    } else if (a <= SHADOW_THREE_HALF_PI) {
        dr = -1; dc = 1;
    } else {
        dr = 1; dc = 1;
    }
    const int edgeRow = dr > 0 ? 1 : nrows;
    const int edgeCol = dc < 0 ? ncols : 1;
    const int farRow = dr > 0 ? nrows : 1;
    const int farCol = dc < 0 ? 1 : ncols;

    const double sinA = std::sin(a), cosA = std::cos(a), tanE = std::tan(e);
    const bool rowsMajor = std::fabs(cosA) > 0.707106781;
    const long long major = rowsMajor ? nrows : ncols;
    const long long minor = rowsMajor ? static_cast<long long>(std::fabs(major * sinA / cosA))
                                      : static_cast<long long>(std::fabs(major * cosA / sinA));
    const double drop = rowsMajor ? std::fabs(cellsize / cosA) * tanE : std::fabs(cellsize / sinA) * tanE;

    // Rows of look-back: the line sinks by drop per step and crosses at
    // most one row per step, so a cell more than (highest - lowest) / drop
    // rows before the window cannot lift the line above a cell of it. Two
    // rows more cover the rounding of the repeated subtraction, which the
    // drop must clearly exceed for the bound to hold.
    int lookRows = nrows + 1;
    const double span = relief.highest - relief.lowestInWindow;
    const double scale = std::fmax(std::fabs(relief.highest), std::fabs(relief.lowestInWindow));
    if (std::isfinite(span) && drop > 1e-9 * scale && drop > 0.0) {
        const double steps = std::ceil(std::fmax(span, 0.0) / drop);
        if (steps < nrows) lookRows = static_cast<int>(steps) + 2;
    }
    // A line starting before lookFrom jumps to its first cell in row
    // lookFrom with an empty line of sight; that cell is only passed over,
    // so the skipped rows end one row before the look-back begins.
    const int lookFrom = dr > 0 ? rowFrom - lookRows - 1 : rowTo + lookRows + 1;

    auto walk = [&](int row, int col) {
        double h = elevation[row][col];
        long long err = -(major / 2);
        const long long ahead = dr > 0 ? lookFrom - row : row - lookFrom;
        if (ahead > 0) {
            // The Bresenham state after n steps in closed form: the minor
            // axis has moved m times and err is back in [-major, 0).
            long long n = ahead;
            if (!rowsMajor) {
                if (minor == 0) return;  // the line never reaches the window's rows
                n = ((ahead - 1) * major + major / 2 + minor - 1) / minor;
            }
            const long long moved = err + n * minor;
            const long long m = (moved + major) / major;
            err = moved - m * major;
            if (rowsMajor) {
                row += static_cast<int>(dr * n);
                col += static_cast<int>(dc * m);
            } else {
                col += static_cast<int>(dc * n);
                row += static_cast<int>(dr * m);
            }
            if (row < 1 || row > nrows || col < 1 || col > ncols) return;
            h = std::numeric_limits<double>::lowest();
        }
        for (;;) {
            h -= drop;
            if (rowsMajor) row += dr; else col += dc;
            err += minor;
            if (err >= 0) {
                err -= major;
                if (rowsMajor) col += dc; else row += dr;
            }
            if (row < 1 || row > nrows || col < 1 || col > ncols) return;
            // Rows only move away from the sun: past the window, done.
            if (dr > 0 ? row > rowTo : row < rowFrom) return;
            if (!dataCells[static_cast<size_t>(row - 1) * ncols + (col - 1)]) continue;
            // Rows before the window still raise the line of sight.
            if (dr > 0 ? row < rowFrom : row > rowTo) {
                if (h <= elevation[row][col]) h = elevation[row][col];
                continue;
            }
            if (h > elevation[row][col]) {
                shadow[row][col] = 1.0;
            } else {
                shadow[row][col] = 0.0;
                h = elevation[row][col];
            }
        }
    };

    for (int row = farRow; row != edgeRow; row -= dr)
        if (dr > 0 ? row <= rowTo : row >= rowFrom) walk(row, edgeCol);
    for (int col = farCol;; col -= dc) {
        walk(edgeRow, col);
        if (col == edgeCol) break;
    }
}
