// Moving a soil column's groundwater table to a given level (equations in
// ExternalGroundwaterTable.h).
#include "soil/ExternalGroundwaterTable.h"

#include <algorithm>

namespace externaltable {

// The sign of c - d selects draining or filling, and the boundaries of layer r decide whether one
// layer or several change. W is summed from the same amounts that alter theta.
ExternalTableResult moveTable(int L, const double* h, const double* dz, const double* thetaSat,
                              const double* fieldCap, double* theta, double oldTable, int oldLevel, double table) {
    ExternalTableResult res;
    const int r = std::clamp(oldLevel, 1, L);
    const double d = oldTable;
    double c = table;
    double W = 0.0;
    int e = r;
    if (c < d) {
        // Falling table.
        if (c >= h[r]) {
            // With saturation 0.4, field capacity 0.3, a 0.2 m fall and dz = 0.5, W is 0.02 m and
            // theta drops by 0.04.
            W = (thetaSat[r] - fieldCap[r]) * (d - c);
            theta[r] -= W / dz[r];
        } else {
            e = 0;
            for (int k = r + 1; k <= L; ++k)
                if (h[k] <= c) {
                    // A falling table exactly on a boundary belongs to the layer above it.
                    e = k;
                    break;
                }
            if (e == 0) {
                c = h[L];
                res.clamped = true;
                e = L;
            }
            // The search starts below r, so this holds only when r is L and the table was clamped.
            if (e == r) {
                W = (thetaSat[r] - fieldCap[r]) * (d - c);
                theta[r] -= W / dz[r];
            } else {
                // Only the part of layer r below the old table still has to drain; the layers
                // between r and e drain over their full thickness.
                W = (d - h[r]) * (thetaSat[r] - fieldCap[r]);
                theta[r] -= W / dz[r];
                for (int k = r + 1; k < e; ++k) {
                    const double w = (thetaSat[k] - fieldCap[k]) * dz[k];
                    theta[k] -= w / dz[k];
                    W += w;
                }
                const double w = (thetaSat[e] - fieldCap[e]) * (h[e - 1] - c);
                theta[e] -= w / dz[e];
                W += w;
            }
        }
        res.water = -W;
    } else {
        // Rising or equal table.
        if (r > 1 && c > h[r - 1]) {
            // Layer 1 remains the result if no layer top reaches c, which means the table lies
            // above the surface.
            e = 1;
            for (int k = r - 1; k >= 1; --k)
                if (h[k - 1] >= c) {
                    e = k;
                    break;
                }
            // The old table's layer ends saturated; what that adds counts.
            W += (thetaSat[r] - theta[r]) * dz[r];
            theta[r] = thetaSat[r];
            for (int k = e + 1; k < r; ++k) {
                W += (thetaSat[k] - theta[k]) * dz[k];
                theta[k] = thetaSat[k];
            }
            // Kept because the cap below must recompute w from the content before filling;
            // otherwise W would count water that did not fit.
            const double old = theta[e];
            double w = (c - h[e]) * (thetaSat[e] - old);
            theta[e] += w / dz[e];
            if (theta[e] > thetaSat[e]) {
                theta[e] = thetaSat[e];
                w = (thetaSat[e] - old) * dz[e];
            }
            W += w;
        } else {
            // The deficit is filled in proportion to the rise: 0.1 m in a 0.5 m layer closes a
            // fifth of it.
            W = (c - d) * (thetaSat[r] - theta[r]);
            theta[r] += W / dz[r];
        }
        res.water = W;
    }
    res.level = e;
    res.table = c;
    return res;
}

}  // namespace externaltable
