/*
 * Computes potential evapotranspiration for one cell and keeps no state of its own: what has to
 * survive a call sits in the caller's LayerState. The main path is penmanMonteith, which shares
 * the energy out among the layers and weighs it with the vapour deficit against the resistances
 * from the helpers. Layers therefore have to be computed from top to bottom with the same
 * LayerState. The empirical methods are closed formulas without layers.
 */
#include "landsurface/EvapotranspirationKernels.h"

#include <cmath>

namespace etp {

// a = -3 and b = 2 give d = 0.25, s = 0.5 and the roots 1 and 2. Without a real root both outputs
// are 0, so the return value has to be checked.
int solveQuadratic(double a, double b, double& r1, double& r2) {
    const double d = a * a / 4.0 - b;
    if (d > 0.0) {
        const double s = std::sqrt(d);
        r1 = -a / 2.0 - s;
        r2 = s - a / 2.0;
        return 2;
    }
    if (d == 0.0) {
        r1 = r2 = -a / 2.0;
        return 1;
    }
    r1 = r2 = 0.0;
    return 0;
}

double saturationVaporPressure(double T) { return 6.1078 * std::exp(17.269 * T / (T + 237.3)); }

// With a cubic term the quadratic is the derivative divided by 3·cs[3], hence the turning points.
// The larger candidate wins when both lie in 0..1. A linear cs of {-0.2, 0.8} gives 0.25.
int sunshineThreshold(const double cs[4], double& threshold) {
    double r1 = 0.0, r2 = 0.0;
    int roots = 0;
    if (cs[3] != 0.0) {
        roots = solveQuadratic(2.0 * cs[2] / (3.0 * cs[3]), cs[1] / (3.0 * cs[3]), r1, r2);
    } else if (cs[2] != 0.0) {
        roots = solveQuadratic(cs[1] / cs[2], cs[0] / cs[2], r1, r2);
    } else {
        if (cs[1] == 0.0) return 136;
        threshold = -cs[0] / cs[1];
        return threshold >= 0.0 && threshold <= 1.0 ? 0 : 10;
    }
    auto inside = [](double x) { return x >= 0.0 && x <= 1.0; };
    if (roots == 2) {
        if (inside(r2)) { threshold = r2; return 0; }
        if (inside(r1)) { threshold = r1; return 0; }
    } else if (roots == 1 && inside(r1)) {
        threshold = r1;
        return 0;
    }
    return 10;
}

std::string layerFileName(const std::string& name, int layer) {
    const std::string tag = "_Layer_" + std::to_string(layer);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return name + tag;
    return name.substr(0, dot) + tag + name.substr(dot);
}

void clearSkyTerms(const double* cosZenith, int m, double subHours, double tau, double* weight, double* exponent) {
    const double lnTau = std::log(tau);
    for (int i = 1; i <= m; ++i) {
        const double c = cosZenith[i];
        // A sun on the horizon adds nothing.
        weight[i] = c > 0.0 ? 1367.0 * subHours * c : 0.0;
        exponent[i] = c > 0.0 ? lnTau / (1013.0 * c) : 0.0;
    }
}

double clearSkyRadiation(const double* weight, const double* exponent, int m, double pressure) {
    double sum = 0.0;
    for (int i = 1; i <= m; ++i)
        if (weight[i] > 0.0) sum += weight[i] * std::exp(pressure * exponent[i]);
    return sum;
}

// The parabola rises slightly above 1 near w = 0.16, which the cap removes; at w = 1 it still
// gives about 0.04, beyond that 0.
double cloudinessFromRatio(double w) {
    const double c = w <= 1.0 ? 0.997 + 0.4473 * w - 1.4059 * w * w : 0.0;
    return c > 1.0 ? 1.0 : c;
}

// Leaf area and coverage are tested first because 0.6^0 = 1 would make the divisor 0. rc = 60 with
// both at 1 gives 60 / 0.4 = 150.
double canopyResistanceDay(double rc, double lai, double coverage) {
    if (lai <= 0.0 || coverage <= 0.0) return rc > 0.0 ? 2500.0 : 0.0;
    if (rc <= 0.0) return 0.0;
    return rc / (1.0 - std::pow(0.6, lai * coverage));
}

double canopyResistanceNight(double rc, double lai, double coverage) {
    if (lai <= 0.0 || coverage <= 0.0) return rc > 0.0 ? 2500.0 : 0.0;
    if (rc <= 0.0) return 0.0;
    return 1.0 / (0.0004 * lai * coverage);
}

double aerodynamicResistance(double z0, double wind) {
    if (z0 > 2.0) return 25.0 / (1.0 + 0.54 * wind);
    const double l = std::log(20.0 / z0);
    return 4.72 * l * l / (1.0 + 0.54 * wind);
}

LayerResult penmanMonteith(const LayerPart& in, LayerState& state) {
    double cv = in.coverage, lai = in.lai, rc = in.rc, z0 = in.z0;
    // With no coverage a lake layer takes up nothing; its whole energy stays in remainder and is
    // added back in c below.
    if (in.lake) {
        cv = 0.0;
        lai = 0.0;
        rc = 0.0;
        z0 = in.z0Water;
    }
    const double T = in.T;
    const double p = in.hasPressure ? in.pressure : 1013.0 * std::exp(-in.elevation / (7991.0 + 29.33 * T));
    const double es = saturationVaporPressure(T);
    const double e = in.hasVapour ? in.vapour : es * in.humidity;
    const double lambda = 694.67 - 0.6589 * T;
    // A reference into the state, so that the next layer of the same part finds the energy this
    // one left.
    double& remainder = in.day ? state.dayRemainder : state.nightRemainder;

    double taken;
    if (in.top) {
        double n;
        if (in.hasNetRadiation) {
            // A net radiation of the whole step: each part gets its share.
            n = in.netRadiation * in.share / lambda;
        } else {
            const double tk = T + 273.15;
            const double longwave = (0.48 - 0.065 * std::sqrt(e)) * (in.diffuse + (1.0 - in.diffuse) * in.sunshine) *
                                    tk * tk * tk * tk * in.share * in.stepMinutes * 9.45e-10;
            n = in.day ? 0.9 * (in.shortwave - longwave) / lambda : -longwave / lambda;
        }
        taken = in.noExtinction ? cv * n : cv * n * (1.0 - std::exp(-in.extinction * lai));
        remainder = n - taken;
        // A negative balance is not handed down: the layers below start from 0, not from a loss.
        if (remainder < 0.0) remainder = 0.0;
    } else {
        taken = remainder * cv * (1.0 - std::exp(-in.extinction * lai));
        remainder -= taken;
        if (remainder < 0.0) remainder = 0.0;
    }

    const double deficit = es - e > 0.0 ? es - e : 0.0;
    const double t2 = T + 237.3;
    const double g = 25029.0 * std::exp(17.26 * T / t2) / (t2 * t2) * (2500.8 - 2.372 * T) / (1.6158 * p);
    double ra;
    // Lower layers build on the raTop stored here, so the top layer has to be computed first.
    if (in.top) {
        ra = aerodynamicResistance(z0, in.wind);
        state.raTop = ra;
    } else {
        ra = in.laiScale * state.laiAbove + state.raTop;
    }
    const double rs = (in.day || in.lake) ? canopyResistanceDay(rc, lai, cv) : canopyResistanceNight(rc, lai, cv);
    const double w = deficit * 0.216876 * 60.0 * in.share * in.stepMinutes / ((T + 273.15) * ra);
    const double c = in.lake ? taken + remainder : taken;

    LayerResult out;
    // Soil and interception stay 0 for a lake; its evaporation is returned as transpiration.
    if ((in.lowest || in.tiles) && !in.lake) out.soil = (remainder * g + w) / (g + 1.0 + in.rsoil / ra);
    if (!in.lake) out.interception = (c * g + w) / (g + 1.0 + in.ri / ra);
    out.transpiration = (c * g + w) / (g + 1.0 + rs / ra);
    return out;
}

double hamon(double T, double dayShare, double pec, double stepMinutes) {
    return saturationVaporPressure(T) * dayShare * pec * 71.55434 / (T + 273.3) * stepMinutes / 1440.0;
}

double wendling(double q, double albedo, double fk, double T, double stepMinutes) {
    return (q * 0.36 * (1.1 - albedo) + 93.0 * fk) * (T + 22.0) / (150.0 * T + 18450.0) * stepMinutes / 1440.0;
}

double haudeSaturation(double T) {
    return T >= 0.0 ? 6.11 * std::exp(17.62 * T / (T + 243.12)) : 6.11 * std::exp(22.46 * T / (T + 272.46));
}

double haude(double T, double humidity, double fh, double stepMinutes) {
    double e = haudeSaturation(T) * fh * (1.0 - humidity);
    // The limit holds for the daily value, before scaling: an hourly step yields at most about
    // 0.29 mm.
    if (e > 7.0) e = 7.0;
    return e * stepMinutes / 1440.0;
}

}  // namespace etp
