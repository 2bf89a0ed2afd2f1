// A meteorological variable as a function of elevation: three straight
// lines over three elevation bands (below an inversion, inside it, above
// it), plus an optional linear trend in the map coordinates. The
// coefficients either come ready-made from a regression file or are fitted
// here from the station values of the current record.
#pragma once

#include "meteo/DistanceMethods.h"

// Coefficients of one step, in the order of the regression file.
struct RegressionRecord {
    double a1 = 0, b1 = 0;   // line 1, below the lower break
    double lowerBreak = 0;   // L
    double a2 = 0, b2 = 0;   // line 2, from L to U
    double upperBreak = 0;   // U
    double a3 = 0, b3 = 0;   // line 3, above U
    double trendM = 0, trendS = 0, trendT = 0;  // m + s * x + t * y; m below -N: no trend
};

// Parameters of the fit, from the method's parameter line.
struct ElevationFitParameters {
    double nodataLimit = 9999.0;   // N: a station counts when its value is above -N
    double lowerInversion = 0.0;   // z_l: splits the stations into a lower and an upper group
    double upperInversion = 0.0;   // z_u: top of the inversion layer
    double tolerance = 0.0;        // how far outside [z_l, z_u] the lines may meet
    int overlap = 0;               // above 0: the nearest station across z_l joins both groups
    double clusterRange = 0.0;     // a group spanning less elevation than this is one point
    double lapseRate = -9999.0;    // fixed gradient above U; -9999 when absent
};

// The value of the regression at elevation z and map position (x, y);
// -N - 1 when the regression is missing (a1 below -N). The trend is left
// out when x or y equals the grid nodata value. Called from the cell loop:
// reads only.
inline double evaluateRegression(const RegressionRecord& r, double nodataLimit, double gridNodata, double x,
                                 double y, double z) {
    if (r.a1 < -nodataLimit) return -nodataLimit - 1.0;
    if (r.trendM >= -nodataLimit && x != gridNodata && y != gridNodata) {
        // The plane takes the place of a1 and shifts the other lines alike.
        const double t = r.trendM + r.trendS * x + r.trendT * y;
        if (z < r.lowerBreak) return t + r.b1 * z;
        if (z <= r.upperBreak) return t - r.a1 + r.a2 + r.b2 * z;
        return t - r.a1 + r.a3 + r.b3 * z;
    }
    if (z < r.lowerBreak) return r.a1 + r.b1 * z;
    if (z <= r.upperBreak) return r.a2 + r.b2 * z;
    return r.a3 + r.b3 * z;
}

// Determinant of the 3 x 3 matrix whose columns are p, q and w (1-based).
double determinant3(const double* p, const double* q, const double* w);

// Fits the regression of one step from the stations (values, elevations,
// x and y are read). With no valid station the result is missing (a1 and
// both breaks -N - 1); the trend needs more than three valid stations.
void computeElevationRegression(const StationView& stations, const ElevationFitParameters& p,
                                RegressionRecord& result);
