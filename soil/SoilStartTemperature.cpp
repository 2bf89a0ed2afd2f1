/*
 * Sets start temperatures for soil and snow by weighting two end temperatures with relative depth,
 * and derives a permafrost profile from degree days. closeDay turns a day's sum into the freezing
 * or thawing total. permafrostProfile feeds such totals, with conductivities from
 * layerConductivity, into ttop, whose sign selects a thawed or a frozen column.
 */
#include "soil/SoilStartTemperature.h"

#include <cmath>

namespace starttemp {

void soilStartProfile(int n, const double* z, double Ta, double Tlb, double* T) {
    T[0] = Tlb;
    const double depth = z[0] - z[n];
    for (int k = 1; k <= n; ++k) {
        const double f = depth != 0.0 ? (z[0] - (z[k - 1] + z[k]) / 2.0) / depth : 0.0;
        T[k] = (1.0 - f) * Ta + f * Tlb;
    }
}

int snowStartTemperatures(int S, const double* swe, const double* ds, const double* nominal, double Ta,
                          double soilTop, double nodata, double* Ts) {
    int up = S + 1;
    // The scan runs up from the soil and stops at the first level without water, so snow above
    // such a gap stays nodata.
    for (int k = S; k > 0 && swe[k] > 0.0; --k) up = k;
    auto thickness = [&](int k) { return ds[k] > 0.0 || !nominal ? ds[k] : nominal[k]; };
    double D = 0.0;
    for (int k = up; k <= S; ++k) D += thickness(k);
    for (int k = 0; k <= S; ++k) Ts[k] = nodata;
    double depth = 0.0;
    for (int k = up; k <= S; ++k) {
        const double h = depth + 0.5 * thickness(k);
        depth += thickness(k);
        // With Ta = -10, soilTop = -2 and layers of 0.1 and 0.3 m, f is 0.125 and 0.625, giving -9
        // and -5.
        const double f = D > 0.0 ? h / D : 1.0;
        const double t = (1.0 - f) * Ta + f * soilTop;
        Ts[k] = t > 0.0 ? 0.0 : t;
    }
    return up;
}

bool endsDay(int hour, int minute, double shiftMinutes) {
    const double end = hour * 60.0 + minute + shiftMinutes;
    // Midnight without a shift gives 0 and ends no day; 23:00 with a shift of 60 gives 1440 and
    // does.
    if (!(end > 0.0)) return false;
    const double days = end / 1440.0;
    return std::fabs(days - std::round(days)) < 1e-9;
}

void closeDay(double& dailySum, int stepsOfDay, double& freezing, double& thawing) {
    const double mean = stepsOfDay > 0 ? dailySum / stepsOfDay : 0.0;
    if (mean < 0.0) {
        freezing += -mean;
    } else {
        thawing += mean;
    }
    dailySum = 0.0;
}

double layerConductivity(double theta, double thetaSat, double lamDry, double lamWI) {
    // F is the share of solids plus water, so the two exponents add up to 1 and form a weighted
    // geometric mean.
    const double F = theta + 1.0 - thetaSat;
    return F * std::pow(lamDry, (1.0 - thetaSat) / F) * std::pow(lamWI, theta / F) +
           (thetaSat - theta) * AIR_CONDUCTIVITY;
}

double ttop(double lt, double lf, double nt, double nf, double tdd, double fdd, double years) {
    return (lt * nt * tdd - lf * nf * fdd) / (365.0 * lf * years);
}

void permafrostProfile(const PermafrostLayers& s, double Tann, double fdd, double tdd, double nf, double nt,
                       double years, double qg, double* T) {
    const int n = s.n;
    int l = n;
    double sum = 0.0;
    for (int k = 1; k <= n; ++k) {
        sum += s.thickness[k];
        if (sum >= 1.0) {
            l = k;
            break;
        }
    }
    const int m = l / 3 < 1 ? 1 : l / 3;
    auto lambda = [&](int k, double wi) {
        return layerConductivity(s.theta[k], s.thetaSat[k], s.dryConductivity[k], wi);
    };
    const double lf = lambda(m, s.lamIce);
    const double lt = lambda(m, s.lamWater);
    const double top = ttop(lt, lf, nt, nf, tdd, fdd, years);
    if (top >= 0.0) {
        T[1] = Tann;
        for (int k = 2; k <= n; ++k) T[k] = T[k - 1] + qg * s.thickness[k] / lambda(k, s.lamWater);
        return;
    }
    T[l] = top;
    // The temperature of the layer above decides between water and ice, so this loop must run
    // downwards.
    for (int k = l + 1; k <= n; ++k)
        T[k] = T[k - 1] + qg * s.thickness[k] / lambda(k, T[k - 1] > 0.0 ? s.lamWater : s.lamIce);
    const double z0 = s.z[0], zl = s.z[l];
    // Linear in elevation from top at z[l] to Tann at z[0]; this branch therefore also sets T[0].
    for (int k = l; k >= 1; --k) T[k - 1] = zl != z0 ? top + (Tann - top) * (s.z[k - 1] - zl) / (z0 - zl) : top;
}

}  // namespace starttemp
