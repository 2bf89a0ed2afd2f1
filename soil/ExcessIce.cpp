/*
 * Models how ice lenses thicken a soil column and how lateral outflow melts them away. loadColumn
 * turns the soil type's values into the column's thicknesses and limits; meltStep later updates
 * such arrays from the bottom layer upwards. Both take the limits of icy layers from layerLimits,
 * so loading and melting follow one formula. All state lives in the caller's arrays.
 */
#include "soil/ExcessIce.h"

#include <algorithm>

namespace excessice {

LayerLimits layerLimits(double D, double e, double soilThetaSat, double soilThetaRes) {
    // D must not be 0. With D = 1 and e = 91.8, soilPart is 0.9, so a soil saturation of 0.4
    // becomes 0.36 + 0.0918 = 0.4518.
    const double soilPart = D - e / ICE_DENSITY;
    return {(soilThetaSat * soilPart + 0.001 * e) / D, soilThetaRes * soilPart / D};
}

void loadColumn(int N, const double* factor, bool soilHoldsIce, const double* geodetic, const double* soilThickness,
                double* thickness, double* thetaSat, double* thetaRes) {
    for (int l = 1; l <= N; ++l) {
        const bool given = factor[l] != NODATA;
        if (!given && !soilHoldsIce) continue;
        double D = geodetic[l - 1] - geodetic[l];
        if (!given) {
            thickness[l] = D;
            continue;
        }
        // geodetic stays as it is, so the thickness can exceed the distance between the
        // boundaries.
        D = std::max(D, soilThickness[l]);
        thickness[l] = D;
        if (factor[l] > 0.0) {
            const LayerLimits limits = layerLimits(D, factor[l], thetaSat[l], thetaRes[l]);
            thetaSat[l] = limits.thetaSat;
            thetaRes[l] = limits.thetaRes;
        }
    }
}

int excessIceLayer(int N, const double* factor) {
    if (N < 2) return -9999;
    for (int l = 1; l <= N - 1; ++l)
        if (factor[l] > 0.0) return l;
    return -9999;
}

double meltStep(int N, double c, const double* interflowOut, const double* soilThickness,
                const double* soilThetaSat, const double* soilThetaRes, double* factor, double* thickness,
                double* geodetic, double* theta, double* thetaSat, double* thetaRes) {
    const double surfaceBefore = geodetic[0];
    bool treating = false;
    for (int l = N; l >= 1; --l) {
        // Once a lower layer is treated, the boundaries above it may have moved, so ice-free
        // layers must be visited too.
        if (!treating && !(factor[l] > 0.0 && interflowOut[l] > 0.0)) continue;
        treating = true;
        if (factor[l] > 0.0) {
            const double melted = c * std::max(interflowOut[l], 0.0);
            // Taken before the thickness changes: 0.4 over 1 m, thinned to 0.8 m, becomes 0.5.
            const double water = theta[l] * thickness[l];
            const double left = factor[l] - melted;
            if (left > 0.0) {
                factor[l] = left;
                thickness[l] = std::max(thickness[l] - THINNING_PER_MM * melted, soilThickness[l]);
                // Starts from the soil type's limits, because thetaSat[l] already includes the ice
                // and would compound it.
                const LayerLimits limits = layerLimits(thickness[l], left, soilThetaSat[l], soilThetaRes[l]);
                thetaSat[l] = limits.thetaSat;
                thetaRes[l] = limits.thetaRes;
            } else {
                // The last of the ice is gone: what is left is the soil.
                factor[l] = NODATA;
                thickness[l] = soilThickness[l];
                thetaSat[l] = soilThetaSat[l];
                thetaRes[l] = soilThetaRes[l];
            }
            theta[l] = water / thickness[l];
        } else {
            factor[l] = NODATA;
        }
        // geodetic[l] is already final here, since the loop runs upwards from layer N.
        geodetic[l - 1] = geodetic[l] + thickness[l];
    }
    return treating ? surfaceBefore - geodetic[0] : -1.0;
}

}  // namespace excessice
