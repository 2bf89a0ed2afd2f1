// Start state of one soil column and the derived root-zone quantities.
//
// A column has layers j = 1..L from the surface down; t[j] is the
// thickness (m), h[j] the elevation of the lower boundary of layer j (m,
// h[0] the surface), theta[j] the water content (m^3/m^3), thetaSat[j] its
// saturated value.
//
// Start profile in equilibrium with a groundwater table: the k layers above
// the table hold the water content of the van Genuchten-Mualem retention
// curve at a suction equal to the height of their middle above a reference
// point (the middle of layer k+1, i.e. the hydrostatic equilibrium with the
// saturated zone below):
//     psi_j = (h[j] + t[j]/2) - z_ref        (m of water)
//     theta_j = theta_r + (theta_s - theta_r) (1 + (alpha psi_j)^n)^-m
// The retention curve itself is the soil table's look-up (thetaAt below);
// layers k+1..L are saturated. When the table lies at or below the bottom
// of the column (k = L) there is no layer k+1: the reference is then the
// table itself (a read groundwater distance) or the column bottom h[L].
//
// Depth integral of a per-layer quantity q over 0..R (R in m below the
// surface, limited to the column depth):
//     I(q, R) = sum_j q_j * (part of layer j above R)
// which gives metres of water for a water content. Field capacity (mm):
//     min = 1000 I(theta_r, R), usable = 1000 I(theta, R) - min,
//     max = 1000 I(theta_fc, R) - min, percent = usable / max * 100 <= 100.
// Maximum pumping (mm) below a groundwater table in layer G of a column of
// K layers: sum_{k=G}^{K-1} (min(theta, theta_s) - theta(3.45 m)) t_k 1000,
// each term at least 0. Irrigation from groundwater takes its water from
// these layers, the uppermost first.
#pragma once

#include <algorithm>
#include <cmath>

#include "base/types.h"

namespace soilstart {

// Saturated when above this share of the saturated water content.
constexpr double SATURATED_SHARE = 0.9995;

// Layers whose lower boundary lies less deep than the table at
// `distance` m (negative below the surface); 0 when the table is at or
// above the surface, at most L.
inline int layersAboveTable(const double* h, int L, double distance) {
    const double depth = -distance;
    int k = 0;
    while (k < L && h[0] - h[k + 1] < depth) ++k;
    return k;
}

// Layers above the table from the initial groundwater level (> 0):
// floor((L - 1) / level) + 1, at most L.
inline int layersAboveInitialLevel(int L, double iniLevel) {
    const double k = std::floor((L - 1) / iniLevel) + 1.0;
    return k >= L ? L : static_cast<int>(k);
}

// Water contents of the k layers above the table and saturation below.
// referenceBelowColumn is the reference elevation used when k = L.
// thetaAt(j, suction) is the retention curve of layer j.
template <typename ThetaAt>
void equilibriumProfile(int L, int k, const double* h, const double* t, const double* thetaSat,
                        double referenceBelowColumn, ThetaAt&& thetaAt, double* theta) {
    theta[0] = thetaSat[1];
    const double reference = k < L ? h[k + 1] + t[k + 1] / 2.0 : referenceBelowColumn;
    for (int j = 1; j <= k; ++j) theta[j] = thetaAt(j, (h[j] + t[j] / 2.0) - reference);
    for (int j = k + 1; j <= L; ++j) theta[j] = thetaSat[j];
}

struct GroundwaterStart {
    double distance = 0.0;  // m, negative below the surface
    int level = 0;          // layer of the table, 1..L
    double thetaInLevel = 0.0;
};

// The table from the profile: the topmost saturated layer of the saturated
// run that reaches down to layer L - 1 (scanning up from there). The
// distance is the top of that layer; without a saturated layer above L the
// table is the column bottom and its layer L.
inline GroundwaterStart groundwaterFromProfile(int L, const double* h, const double* theta,
                                               const double* thetaSat) {
    GroundwaterStart g;
    g.thetaInLevel = theta[1];
    g.distance = h[L] - h[0];
    int s = 0;
    for (int k = L - 1; k >= 1; --k) {
        if (theta[k] > SATURATED_SHARE * thetaSat[k] && s != 2) {
            g.distance = h[k - 1] - h[0];
            g.level = k;
            g.thetaInLevel = theta[k - 1];
            s = 1;
        } else if (s == 1) {
            s = 2;
        } else if (s == 0) {
            if (thetaSat[k] != theta[L]) s = 2;
        }
    }
    // A table in the bottom layer is in layer L: a level of 0 would name
    // the surface entry of the stacks.
    if (g.level == 0) g.level = L;
    return g;
}

// Lower-boundary temperature (deg C) at an elevation (m).
inline double lowerBoundaryTemperature(double elevation, double lapseRate, double base) {
    return elevation * lapseRate + base;
}

// Ice lenses of an ice wedge between the depths upper and lower (m): every
// layer whose lower boundary depth lies between them becomes a lens of its
// own thickness of excess ice (stored in mm of water, 918 kg/m^3); the
// layers below move down by the lenses above them. excessIce[j] is NODATA
// for layers without a lens.
inline void iceWedgeColumn(int L, double upper, double lower, const double* t,
                           const double* thetaSat, double* h, double* theta, double* excessIce) {
    double s = 0.0;
    for (int j = 1; j <= L; ++j) {
        s += t[j];
        if (!(s > upper)) {
            excessIce[j] = NODATA;
        } else if (s >= lower) {
            excessIce[j] = NODATA;
            h[j] = h[j - 1] - t[j];
        } else {
            const double x = t[j];
            excessIce[j] = x * 0.918 * 1000.0;
            h[j] = h[j - 1] - x - t[j];
            s += x;
            theta[j] = (t[j] * thetaSat[j] + 0.001 * excessIce[j]) / (x + t[j]);
        }
    }
}

// I(q, R); R > 0.
inline double depthIntegral(int L, const double* t, const double* q, double R) {
    double top = 0.0, sum = 0.0;
    for (int j = 1; j <= L && top < R; ++j) {
        const double part = std::min(t[j], R - top);
        sum += q[j] * part;
        top += t[j];
    }
    return sum;
}

struct FieldCapacity {
    double minimum = NODATA, maximum = NODATA, usable = NODATA, percent = NODATA;
};

// All four NODATA when the root depth is not positive.
inline FieldCapacity fieldCapacity(int L, const double* t, const double* thetaRes,
                                   const double* theta, const double* thetaFieldCapacity,
                                   double rootDepth) {
    FieldCapacity f;
    if (!(rootDepth > 0.0)) return f;
    f.minimum = 1000.0 * depthIntegral(L, t, thetaRes, rootDepth);
    f.usable = std::max(0.0, 1000.0 * depthIntegral(L, t, theta, rootDepth) - f.minimum);
    f.maximum = std::max(0.0, 1000.0 * depthIntegral(L, t, thetaFieldCapacity, rootDepth) - f.minimum);
    f.percent = f.maximum > 0.0 ? std::min(100.0, f.usable / f.maximum * 100.0) : 0.0;
    return f;
}

// Mean root-zone water content over the root-zone mean of saturation; 1
// without roots or without pore space.
inline double relativeRootZoneMoisture(int L, const double* t, const double* thetaSat,
                                       double meanTheta, double rootDepth) {
    if (!(rootDepth > 0.0)) return 1.0;
    const double m = depthIntegral(L, t, thetaSat, rootDepth) / rootDepth;
    return m > 0.0 ? meanTheta / m : 1.0;
}

// Water of layer k that a pump can take: its content (at most saturation)
// down to the content at 3.45 m suction, in mm.
inline double pumpableInLayer(int k, const double* t, const double* theta, const double* thetaSat,
                              const double* thetaAt345) {
    return std::max(0.0, std::min(theta[k], thetaSat[k]) - thetaAt345[k]) * t[k] * 1000.0;
}

// mm that can be pumped below a table in layer level (taken as 1..L). A
// layer that holds less than saturation offers what it holds: the limit is
// water that is there to be taken.
inline double maxPumping(int L, int level, const double* t, const double* theta, const double* thetaSat,
                         const double* thetaAt345) {
    const int g = std::min(std::max(level, 1), L);
    double sum = 0.0;
    for (int k = g; k <= L - 1; ++k) sum += pumpableInLayer(k, t, theta, thetaSat, thetaAt345);
    return sum;
}

// Takes up to `amount` mm from the layers maxPumping counts, the uppermost
// first: the table falls and the saturated zone below it stays whole, as the
// column's groundwater level takes it. None below the content at 3.45 m;
// returns what was taken.
inline double pumpFromSaturatedZone(int L, int level, const double* t, double* theta, const double* thetaSat,
                                    const double* thetaAt345, double amount) {
    const int g = std::min(std::max(level, 1), L);
    double taken = 0.0;
    for (int k = g; k <= L - 1 && taken < amount; ++k) {
        const double part = std::min(amount - taken, pumpableInLayer(k, t, theta, thetaSat, thetaAt345));
        if (part <= 0.0) continue;
        theta[k] = std::min(theta[k], thetaSat[k]) - part / (t[k] * 1000.0);
        taken += part;
    }
    return taken;
}

}  // namespace soilstart
