/*
 * Carries a snow pack from its stack levels into column layers and passes its water and heights
 * on. Snow is walked from the soil upward, released water from soil layer 1 downward. The
 * functions keep no state of their own; the EMPTY thickness written while loading later counts as
 * zero height when boundaries are restacked.
 */
#include "soil/LayeredSnowKernels.h"

#include <algorithm>

namespace snowpack {

int loadPack(const PackLoad& p) {
    // Gaps do not end the loop: with S = 3 and solid water at levels 3 and 1 the result is 1,
    // whereas countSnowLayers stops at level 2.
    int upper = p.S + 1;
    for (int j = p.S; j >= 1; --j) {
        const int k = j - p.S;
        if (!(p.solid[j] > 0.0)) {
            p.density[j] = EMPTY;
            p.thickness[j] = EMPTY;
            p.dz[k] = EMPTY;
            p.theta[k] = EMPTY;
            if (p.T) p.T[k] = EMPTY;
            if (p.temperature) p.temperature[j] = EMPTY;
            continue;
        }
        upper = j;
        const double water = p.solid[j] + p.liquid[j];
        if (!(p.density[j] > EMPTY)) p.density[j] = p.dryDensity[j] * 0.001;
        if (!(p.thickness[j] > EMPTY)) p.thickness[j] = water / p.density[j] * 0.001;
        p.dz[k] = p.thickness[j];
        p.theta[k] = water * 0.001 / p.dz[k];
        if (p.T && p.temperature) {
            if (!(p.temperature[j] > EMPTY)) {
                // The layer below has been loaded already (the soil's top
                // layer for level S).
                const double below = p.T[k + 1];
                p.temperature[j] = std::min(below, 0.0);
            }
            p.T[k] = p.temperature[j];
        }
    }
    return upper;
}

int countSnowLayers(int S, const double* solid) {
    int n = 0;
    for (int j = S; j >= 1 && solid[j] > 0.0; --j) ++n;
    return n;
}

double infiltrateReleasedWater(double W, int layers, double* theta, const double* thetaSat, const double* dz) {
    if (!(W > 0.0)) return 0.0;
    for (int k = 1; k <= std::min(layers, 2); ++k) {
        // Content 0.3, saturation 0.4 and dz 0.1 m leave 10 mm of room, so W = 30 mm passes 20 mm
        // on.
        const double room = std::max(0.0, (thetaSat[k] - theta[k]) * dz[k] * 1000.0);
        if (W <= room) {
            theta[k] += W * 0.001 / dz[k];
            return 0.0;
        }
        // A layer already at or above saturation keeps its water.
        if (room > 0.0) theta[k] = thetaSat[k];
        W -= room;
    }
    return W;
}

void restackSnowBoundaries(int S, const double* dz, double* z) {
    for (int k = 0; k >= 1 - S; --k) z[k - 1] = z[k] + (dz[k] > 0.0 ? dz[k] : 0.0);
}

}  // namespace snowpack
