// A small soil column with a linear retention curve for the kernel tests:
// suction psi = 10 * (0.4 - theta) m (theta_sat 0.4, theta_res 0.05),
// relative conductivity = effective saturation, Ks = 1e-5 m/s, so that
// expected values can be worked out by hand.
#pragma once

#include <algorithm>

#include "soil/SoilColumn.h"

struct LinearHydraulics : ColumnHydraulics {
    double ts = 0.4, tr = 0.05, ks = 1e-5, ratio = 1000.0;
    double suction(int, double theta, double, double) const override { return std::max(0.0, 10.0 * (ts - theta)); }
    double relativeConductivity(int, double theta, double w, double, double) const override {
        const double t = tr + w * (theta - tr);
        return std::clamp((t - tr) / (ts - tr), 0.0, 1.0);
    }
    double thetaFromSuction(int, double psi, double, double) const override {
        return std::max(tr, ts - psi / 10.0);
    }
    double saturatedConductivity(int) const override { return ks; }
    double maxRatio(int) const override { return ratio; }
};

// N layers of thickness dz below a surface at elevation 0, contents theta.
inline void fillColumn(SoilColumn& c, double dz, double theta) {
    c.clear();
    c.geodetic[0] = 0.0;
    for (int k = 1; k <= c.N; ++k) {
        c.thickness[k] = dz;
        c.geodetic[k] = c.geodetic[k - 1] - dz;
        c.thetaSat[k] = 0.4;
        c.thetaRes[k] = 0.05;
        c.tableThetaSat[k] = 0.4;
        c.theta[k] = c.thetaStart[k] = c.thetaIter[k] = theta;
        c.unfrozen[k] = 1.0;
    }
}
