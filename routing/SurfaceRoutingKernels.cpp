/*
 * Turns the levels, slopes and roughness of a grid cell into step lengths, flow directions,
 * velocities and tracer concentrations. The functions keep no state between calls and hand their
 * results back through return values or output arrays. The aspect from steepestDescent is what
 * sectorWeights expects; when that leaves a sum of 0, levelDifferenceWeights can spread the water
 * instead. directionVelocity repeats computeFlowResistance until the velocity settles, and
 * cellTracerConcentration builds on mixedTracerConcentration.
 */
#include "routing/SurfaceRoutingKernels.h"

#include <algorithm>
#include <cmath>

namespace surfkernel {

// Cutting L / x down to a whole number makes the result at least x: with L = 60 and x = 25 the
// ratio 2.4 becomes 2 and the step 30.
double forceToIntegerFraction(double L, double x) {
    if (x > 0.0 && L / x >= 1.0) {
        const int k = static_cast<int>(L / x);
        return L / k;
    }
    return L;
}

// Adding 1 to the truncated ratio keeps the unclamped step below c even when c divides L: L = 60
// with c = 30 gives 60 / 3 = 20. After clamping, the step need not divide L any more.
double subTimeStepFromCourant(double L, double c, double minStep, double maxStep) {
    const double ratio = L / c;
    // Truncation as the integer part; a ratio beyond the int range cannot
    // give a step at or above minStep anyway.
    double s = ratio < 2.0e9 ? L / (1.0 + static_cast<double>(static_cast<long long>(ratio))) : 0.0;
    if (s < minStep)
        s = minStep;
    else if (s > maxStep)
        s = maxStep;
    return s;
}

double subTimeStepForRemainder(double remaining, double c, double current, double minStep) {
    // Both tests are negated so that a value that is not a number also ends here and leaves the
    // step as it was.
    if (!(current > c) || !(remaining > 0.0)) return current;
    const double ratio = remaining / c;
    double s = ratio < 2.0e9 ? remaining / (1.0 + std::floor(ratio)) : 0.0;
    if (s < minStep) {
        // Whole steps of at least minStep; the slack keeps a remainder of
        // k minStep less a rounding error at k steps.
        const double k = std::max(1.0, std::floor(remaining / minStep + 1e-9));
        // With remaining = 50 and minStep = 20, k is 2 and the step 25. A remainder shorter than
        // minStep gives k = 1, one step of just that remainder.
        s = remaining / k;
    }
    return std::min(s, current);
}

double outflowShare(double storageMm, double area, double outflowRate, double dt) {
    const double out = outflowRate * dt;
    const double held = storageMm > 0.0 ? storageMm * area / 1000.0 : 0.0;
    // Past this test out is above held and so above 0, which makes the division valid. For
    // example, 1 mm over 100 m^2 is 0.1 m^3; fluxes that would carry off 0.2 m^3 are halved.
    if (!(out > held)) return 1.0;
    return held / out;
}

double planCurvature(const double z[3][3], double d, double nodata) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (z[i][j] == nodata) return nodata;
    const double fy = (z[0][1] - z[2][1]) / (2.0 * d);
    const double fx = (z[1][2] - z[1][0]) / (2.0 * d);
    // Opposite neighbours of equal height cancel here too, so a symmetric peak or pit returns 0
    // like a plane; without this the quotient would be 0 / 0.
    if (fx == 0.0 && fy == 0.0) return 0.0;
    const double d2 = d * d;
    // The sign is negative on a ridge: rows 1 2 1, 0 1 0, -1 0 -1 with d = 1 give fy = 1, fx = 0
    // and a result of -2. sectorWeights spreads the water for values up to 0.
    return 2.0 *
           (((z[1][2] + z[1][0]) / 2.0 - z[1][1]) / d2 * fy * fy +
            ((z[2][1] + z[0][1]) / 2.0 - z[1][1]) / d2 * fx * fx -
            (z[2][0] - z[0][0] + z[0][2] - z[2][2]) / (4.0 * d2) * fx * fy) /
           (fx * fx + fy * fy);
}

namespace {
double levelAt(const double level[3][3], int k) { return level[1 + DIR_ROW[k]][1 + DIR_COL[k]]; }
bool diagonal(int k) { return (k % 2) == 0; }
}  // namespace

Descent steepestDescent(const double level[3][3], double dx) {
    Descent out;
    double slopes[9] = {0};
    int bestK = 0;
    double best = 0.0;
    for (int k = 1; k <= 8; ++k) {
        double s = (level[1][1] - levelAt(level, k)) / dx;
        if (diagonal(k)) s = (level[1][1] - levelAt(level, k)) * DIAGONAL_SLOPE_FACTOR / dx;
        slopes[k] = s;
        // The strict comparison keeps the first of equal slopes and leaves bestK at 0 when no
        // neighbour lies lower.
        if (s > best) {
            best = s;
            bestK = k;
        }
    }
    out.slope = best;
    out.aspect = bestK > 0 ? (bestK - 1) * 45.0 : 0.0;
    int ties = 0;
    for (int k = 2; k <= 8; ++k)
        if (slopes[k] == best) ++ties;
    if (ties >= 2) {
        const double P = (level[0][1] - level[2][1]) / (2.0 * dx);
        const double Q = (level[1][2] - level[1][0]) / (2.0 * dx);
        // A negative Q means the east side is lower: with P = 0 the aspect is 180 - 0 - 90 = 90,
        // with P = Q it is 45. Q = 0 is handled apart because it is the divisor.
        if (Q != 0.0)
            out.aspect = 180.0 - std::atan(P / Q) * 57.29577951307855 + 90.0 * (Q > 0.0 ? 1.0 : -1.0);
        else
            out.aspect = P > 0.0 ? 180.0 : 0.0;
    }
    return out;
}

int sectorWeights(double aspect, int method, double curvature, const double level[3][3], double w[9],
                  double* sum) {
    for (int k = 0; k <= 8; ++k) w[k] = 0.0;
    double A = aspect;
    // North spans 337.5 to 22.5 degrees. An aspect of 350 becomes -10, so it rounds to sector 0
    // and its offset d stays small.
    if (A >= 337.5) A -= 360.0;
    int S = static_cast<int>(std::floor(A / 45.0 + 0.5));
    if (S < 0) S = 0;
    if (S > 7) S = 7;
    w[S + 1] = 1.0;
    const int code = S + 1;
    if (method == 1 || method == 3) {
        const double d = A - 45.0 * S;
        const double u = d >= 0.0 ? 45.0 - d : d + 45.0;
        const double dr = d * 0.017453;
        const double ur = u * 0.017453;
        double c = std::cos(dr);
        double t, v;
        if (d > 0.0) {
            t = std::fabs(std::cos(ur) * c);
            v = std::fabs(std::sin(ur) * c);
        } else {
            t = std::fabs(std::sin(ur) * c);
            v = std::fabs(std::cos(ur) * c);
        }
        if (t < 1e-4) t = 0.0;
        if (c < 1e-4) c = 0.0;
        if (v < 1e-4) v = 0.0;
        const double total = t + c + v;
        // On a sector centre (d = 0) the terms are about 0.707, 1 and 0.707, which scale to 0.293,
        // 0.414 and 0.293.
        if (total > 0.0) {
            t /= total;
            c /= total;
            v /= total;
        }
        w[S + 1] = c;
        // The neighbours wrap around at north and north-west. With a positive curvature they stay
        // 0, and the scaling at the end lifts the middle weight back to 1.
        if (curvature <= 0.0) {
            w[S == 0 ? 8 : S] = t;
            w[S == 7 ? 1 : S + 2] = v;
        }
    }
    double total = 0.0;
    for (int k = 1; k <= 8; ++k) {
        if (w[k] > 0.0 && levelAt(level, k) > level[1][1]) w[k] = 0.0;
        total += w[k];
    }
    // The caller gets the total from before this scaling, so 0 still tells that no direction was
    // left. The returned code stays that of the aspect's sector even if its weight was removed.
    if (total != 0.0)
        for (int k = 1; k <= 8; ++k) w[k] /= total;
    *sum = total;
    return code;
}

int levelDifferenceWeights(int method, const double level[3][3], const bool inside[9], double w[9]) {
    for (int k = 0; k <= 8; ++k) w[k] = 0.0;
    int code = 0;
    double best = 0.0;
    double total = 0.0;
    for (int k = 1; k <= 8; ++k) {
        if (!inside[k]) continue;
        const double delta = level[1][1] - levelAt(level, k);
        // Drops up to 1e-5 m count as level. Equal drops of 0.1 to the east and south-east weigh
        // 0.1 and 0.0707, shared out as 0.586 and 0.414.
        if (delta > 1e-5) w[k] = diagonal(k) ? delta * DIAGONAL_WEIGHT_FACTOR : delta;
        if (w[k] > best) {
            best = w[k];
            code = k;
        }
        total += w[k];
    }
    if (method == 2 || method == 4 || method == 5) {
        for (int k = 1; k <= 8; ++k) w[k] = 0.0;
        if (code > 0) w[code] = 1.0;
    } else if (total > 0.0) {
        for (int k = 1; k <= 8; ++k) w[k] /= total;
    }
    return code;
}

double stemDragCoefficient(double reD, double cWr) {
    if (reD < 800.0) return 3.07 * std::pow(reD, -0.168);
    if (reD < 8000.0) return 1.0;
    if (reD < 10000.0) return 1.2;
    return cWr;
}

double computeFlowResistance(const ResistanceParameters& p, double v, double h, double rc, double r) {
    if (p.cultivation == 1) {
        const double re = 4000000.0 * v * h;
        const double* a = re >= 20000.0 ? p.rough2 : p.rough1;
        return 1.0 / (a[0] * std::pow(100.0 * rc, a[1]) * std::pow(re, -a[2]));
    }
    if (p.cultivation != 2) return p.kSt;
    const double d = p.stemDiameter;
    double lambda = 0.0;
    // A velocity of 0 has no stem Reynolds number: no vegetation drag.
    if (d >= 0.001 && h >= p.minCropDepth && v > 0.0) {
        const double cD = stemDragCoefficient(d * v * 1000000.0, p.cWr);
        double J = r;
        // Caps J so that cD J / v^2 stays at or below 0.04; with v = 0.1 and cD = 1 that is
        // 0.0004.
        if (cD * J / (v * v) > 0.04) J = 0.04 * v * v / cD;
        double aNL = 50.0 * d;
        if (aNL > p.maxErrorANL) {
            double previous = 0.0;
            for (int n = 0; n < p.maxStepsANL; ++n) {
                aNL = std::pow(19.6318 / (v * v) * aNL * J + 1.0, -2.14) * cD * 128.9 * d;
                if (std::fabs(aNL - previous) <= p.maxErrorANL) break;
                previous = aNL;
            }
        }
        // b is at least 5 d, so b - d cannot reach 0 and A stays at or below 1.25.
        const double b = std::fmax(5.0 * d, p.cropDistY);
        const double A = b / (b - d);
        double Fr = v / std::sqrt(9.8159 * h);
        if (A * A * A * Fr > 0.666) Fr = 0.6666666666666666 / (A * A * A);
        Fr = std::fmax(Fr, 0.05);
        double B = 0.6;
        for (int n = 0; n < p.maxStepsANL; ++n) {
            const double next = 2.0 * Fr * (B - A) / (B * B - 1.0);
            const bool done = std::fabs(B - next) <= 1e-4;
            B = next;
            if (done) break;
        }
        lambda = (1.5065 * cD * std::pow(aNL / p.cropDistX, -0.48) +
                  0.655 * cD * std::pow(0.24 * std::pow(cD * d, 0.41) * std::pow(aNL, 0.59) / p.cropDistY, 1.1) +
                  2.0 * (1.0 - B) / (Fr * Fr)) *
                 4.0 * h * d / (b * p.cropDistX);
    }
    const double y = std::pow(h, 0.3333);
    // Without vegetation drag y cancels and the result is kSt itself. At a depth of 0 X is not a
    // number, fails the test and gives 0.001.
    const double X = 78.5272 / ((78.5272 / (y * p.kSt * p.kSt) + lambda) * y);
    return X > 0.0 ? std::sqrt(X) : 0.001;
}

DirectionFlow directionVelocity(const ResistanceParameters& p, double v0, double Q, double W, double D,
                                double S, double rc, double criticalShear, double concentrationFactor,
                                double maxError, int maxSteps) {
    const double r = S > 0.0 ? std::sqrt(S) : 0.0;
    double v = v0 > 0.0 ? v0 : 0.1;
    double vp = v;
    double h = 0.0;
    double f = p.kSt;
    double F = 1.0;
    bool finite = true;
    auto iterate = [&](double factor) {
        int n = 0;
        do {
            // Averaging the last two velocities damps the swings between depth and velocity. The
            // callers start with vp equal to v, so the first mean is the start value.
            const double vm = (vp + v) / 2.0;
            vp = v;
            // A mean velocity of 0 carries nothing; the depth stays 0 rather
            // than dividing by it.
            h = vm > 0.0 ? Q / (vm * W) * factor : 0.0;
            if (h < 0.0) h = 0.0;
            f = computeFlowResistance(p, vm, h, rc, r);
            if (!std::isfinite(f)) finite = false;
            v = std::pow(h, MANNING_EXPONENT) * f * r;
            ++n;
        } while (!(n >= maxSteps || std::fabs(vp - v) <= maxError));
    };
    iterate(1.0);
    const double kr = p.kSt > 0.0 ? f / p.kSt : 0.0;
    const double Sp = S > 0.0 ? S : 0.0;
    if (std::sqrt(kr) * kr * h * 9815.0 * Sp >= criticalShear && concentrationFactor > 1.0) {
        F = concentrationFactor;
        vp = v;
        iterate(F);
    }
    // The depth is now fixed at the water there is (D = 0.01 with F = 2 allows 0.02), so the loop
    // below adjusts the velocity alone.
    if (h / F > D) {
        h = D * F;
        f = computeFlowResistance(p, v, h, rc, r);
        v = std::pow(h, MANNING_EXPONENT) * f * r;
        int n = 0;
        do {
            vp = v;
            f = computeFlowResistance(p, v, h, rc, r);
            if (!std::isfinite(f)) finite = false;
            v = std::pow(h, MANNING_EXPONENT) * f * r;
            ++n;
        } while (n < maxSteps && std::fabs(vp - v) > maxError);
    }
    if (h < 1e-4) {
        v = 0.0;
        h = 0.0;
    }
    DirectionFlow out;
    out.v = v;
    out.h = h;
    out.F = F;
    out.finite = finite && std::isfinite(v) && std::isfinite(h);
    return out;
}

double linearStorageOutflow(double inflow, double previousOutflow, double dtMinutes, double kMinutes) {
    const double e = kMinutes > 0.0 ? std::exp(-dtMinutes / kMinutes) : 0.0;
    return e * previousOutflow + (1.0 - e) * inflow;
}

double mixedTracerConcentration(double C, double kept, double load, double in) {
    if (!(kept > 0.0)) kept = 0.0;
    // An inflow that is not positive drops its load as well, or mass would enter without water.
    // Otherwise 3 mm at 2 mixed with 1 mm carrying a load of 6 gives 12 / 4 = 3.
    if (!(in > 0.0)) in = load = 0.0;
    const double water = kept + in;
    return water > 0.0 ? (C * kept + load) / water : C;
}

double boundedTracerConcentration(double mass, double S1, double lo, double hi) {
    if (!(S1 > 0.0)) return 0.0;
    const double C = mass / S1;
    if (!(C >= lo)) return lo;  // a mass that is not a number included
    return C > hi ? hi : C;
}

double cellTracerConcentration(double load, double in, double C, double S0, double qOut, double S1) {
    return S1 > 0.0 ? mixedTracerConcentration(C, S0 - qOut, load, in) : 0.0;
}

}  // namespace surfkernel
