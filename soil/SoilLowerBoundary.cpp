/*
 * Moves water between a soil column and its lower boundary and derives the groundwater head from
 * the result. Layers count from 1 at the top to N at the bottom, and the layer holding the water
 * table is found from the deepest one that is not saturated. A negative boundary rate is filled in
 * from below and a positive one is withdrawn; both change theta in place and record rates per
 * layer. The content of the table's layer is handed on through thetaInLevel to the head
 * calculation.
 */
#include "soil/SoilLowerBoundary.h"

#include <algorithm>
#include <cmath>

namespace lowerboundary {

double baseflowRecession(double kelsqlat) {
    if (kelsqlat < 0.0) return 0.0;
    // Zero makes the exponential in baseflowLawRate 1, so the rate no longer depends on the
    // distance.
    return kelsqlat > 0.0 ? 1.0 / kelsqlat : 0.0;
}

double baseflowLawRate(double qbAtSurface, double recession, double distance, int subSteps, double c,
                       int waterSteps) {
    return qbAtSurface * std::exp(distance * recession) / (subSteps * c * waterSteps);
}

int lowestUnsaturatedLayer(int N, const double* theta, const double* thetaSat) {
    for (int k = N; k >= 1; --k)
        if (theta[k] <= kSaturatedShare * thetaSat[k]) return k;
    return 0;
}

int levelLayer(int storedLevel, int N, const double* theta, const double* thetaSat) {
    const int lowest = lowestUnsaturatedLayer(N, theta, thetaSat);
    const int level = std::min(storedLevel, lowest);
    // A fully saturated column yields 0 and is lifted to layer 1; the inner max keeps the clamp
    // bounds valid for N = 0.
    return std::clamp(level, 1, std::max(N, 1));
}

double fillFromBelow(double b, double delta, int N, const double* thickness, const double* thetaSat,
                     double* theta, double* upwardExcess, double& thetaInLevel) {
    if (b >= 0.0) return b;
    const int m = lowestUnsaturatedLayer(N, theta, thetaSat);
    if (m > 0) thetaInLevel = theta[m];
    for (int k = m; k >= 1 && b < 0.0; --k) {
        // Free pore space as a rate: 0.1 free in 0.2 m with delta = 0.1 gives 0.2, so b = -0.5
        // leaves -0.3 for the layer above. Entries of upwardExcess that are not reached keep their
        // old values.
        const double room = (thetaSat[k] - theta[k]) * thickness[k] / delta;
        if (-b >= room) {
            theta[k] = thetaSat[k];
            upwardExcess[k] = room;
            b += room;
            thetaInLevel = k == 1 ? thetaSat[1] : theta[k - 1];
        } else {
            theta[k] += delta * (-b) / thickness[k];
            upwardExcess[k] = -b;
            thetaInLevel = theta[k];
            b = 0.0;
        }
    }
    if (b < 0.0) upwardExcess[0] = -b;
    return 0.0;
}

double withdrawBaseflow(double b, double delta, int N, const double* thickness, const double* fieldCap,
                        double* theta, double* baseflowOut, int& level, double& thetaInLevel) {
    const double requested = b;
    level = std::clamp(level, 1, N);
    for (int k = level; k <= N && b > 0.0; ++k) {
        const double fc = fieldCap[k];
        // The layer can give everything and stay at or above field capacity; otherwise it gives
        // only its excess.
        if (theta[k] > fc && theta[k] - delta * b / thickness[k] >= fc) {
            baseflowOut[k] = b;
            theta[k] -= delta * b / thickness[k];
            b = 0.0;
            break;
        }
        if (theta[k] > fc) {
            const double out = (theta[k] - fc) * thickness[k] / delta;
            baseflowOut[k] = out;
            theta[k] = fc;
            b -= out;
        }
        // The table sinks below a layer that could not give all; the
        // deepest layer keeps it, there is nothing below.
        if (k < N) {
            level = k + 1;
            thetaInLevel = theta[k + 1];
        } else {
            thetaInLevel = theta[k];
        }
    }
    return requested - std::max(b, 0.0);
}

double levelContentAfterOutflow(double thetaInLevel, double e, double delta, double thickness, double fc) {
    if (!(e > 0.0)) return thetaInLevel;
    const double lowered = thetaInLevel - delta * e / thickness;
    // Outflow stops at field capacity, and a content already below it is not raised.
    return lowered >= fc ? lowered : std::min(thetaInLevel, fc);
}

double groundwaterHead(int n, const double* theta, const double* thetaSat, const double* fieldCap,
                       const double* thickness, const double* geodetic, double thetaInLevel) {
    double H;
    const double fc = fieldCap[n];
    if (n == 1 && theta[1] > kSaturatedShare * thetaSat[1]) {
        H = geodetic[0];
    } else if (thetaSat[n] - thetaInLevel <= 1e-4) {
        H = geodetic[n - 1];
    } else if (thetaInLevel <= fc) {
        H = geodetic[n];
    } else {
        // Field capacity puts the head at the layer's bottom, saturation at its top; 0.3 between
        // 0.2 and 0.4 gives the middle. The earlier branches keep the divisor positive.
        H = geodetic[n] + thickness[n] * (thetaInLevel - fc) / (thetaSat[n] - fc);
    }
    H = std::max(H, geodetic[n]);
    if (n > 1) H = std::min(H, geodetic[n - 1]);
    return H;
}

}  // namespace lowerboundary
