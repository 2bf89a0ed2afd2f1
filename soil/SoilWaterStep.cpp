#include "soil/SoilWaterStep.h"

#include <algorithm>
#include <cmath>

namespace waterstep {

int dynamicWaterSteps(double dt, double minimumStep, int top, int levelLayer, const double* thickness,
                      const double* conductivity) {
    double tau = dt;
    for (int i = top; i == top || i < levelLayer; ++i) {
        const double K = conductivity[i];
        if (!(K > 0.0)) continue;
        tau = std::min(tau, thickness[i] / K);
    }
    const double g = std::ceil(dt / std::max(minimumStep, tau));
    return g < 1.0 ? 1 : static_cast<int>(g);
}

Extraction extractFromColumn(int N, int rootLayers, int n, double delta, const double* dz, const double* thetaRes,
                             const double* fc, double* theta, double* T, const double* E) {
    Extraction x;
    for (int k = 1; k <= std::min(rootLayers, N); ++k) {
        if (!(T[k] > 0.0)) continue;
        if (k <= n) {
            const double floor = k == 1 ? 0.0 : thetaRes[k];
            const double after = theta[k] - delta * T[k] / dz[k];
            if (after < 0.0) {
                // The layer gives what it holds above its floor; the rest of
                // the demand goes back.
                const double given = std::max(0.0, theta[k] - floor);
                T[k] = given * dz[k] / delta;
                theta[k] -= given;
            } else {
                theta[k] = after;
            }
            x.transpiration += T[k];
            continue;
        }
        // Roots below the water table draw on the layers from the level
        // layer down, none below its field capacity.
        double demand = T[k];
        for (int j = n; j <= N && demand > 0.0; ++j) {
            const double available = std::max(0.0, (theta[j] - fc[j]) * dz[j] / delta);
            const double take = std::min(demand, available);
            theta[j] -= delta * take / dz[j];
            demand -= take;
            x.transpiration += take;
        }
    }
    for (int k = 1; k <= N && E[k] > 0.0; ++k) {
        const double take = std::min(E[k], std::max(0.0, theta[k]) * dz[k] / delta);
        theta[k] -= delta * take / dz[k];
        x.evaporation += take;
        x.deepestEvaporation = std::max(x.deepestEvaporation, k);
    }
    return x;
}

SurfaceResult settleSurface(double I, double h, double u0, double F, double c, double P, double pondStored,
                            double macropore) {
    SurfaceResult s;
    double excess;
    if (F >= 0.0) {
        excess = (I + h) * c;
    } else {
        excess = (I + F + h) * c;
        s.totalInfiltration = -c * F;
    }
    if (P > 0.0) excess -= pondStored - macropore;
    s.infiltrationExcess = std::max(excess, 0.0);
    s.directRunoff = s.infiltrationExcess + u0 * c;
    if (P > 0.0) {
        // What the soil did not take stays on the surface up to the limit;
        // the pond of the step start is part of I, so nothing is counted
        // twice.
        const double left = (I + u0 + std::min(F, 0.0)) * c;
        if (left > P) {
            s.directRunoff = left - P;
            s.pond = P;
            s.infiltrationExcess = 0.0;
        } else {
            s.pond = std::max(left, 0.0);
            s.directRunoff = 0.0;
        }
    }
    return s;
}

}  // namespace waterstep
