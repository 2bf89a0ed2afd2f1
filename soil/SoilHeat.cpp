// Heat kernels of one soil column (equations and units in the header).
#include "soil/SoilHeat.h"

#include <algorithm>
#include <cmath>

namespace soilheat {

namespace {
// Weight of the pore air, which is added to the conductivity linearly and not as a factor of the
// geometric mean.
constexpr double AIR_CONDUCTIVITY = 0.0262;
constexpr double MELT_POINT_K = 273.16;
}  // namespace

void computeThermalConductivity(int a, int lowest, int N, double* lambda, const double* dryLambda,
                                const double* tableThetaSat, const double* se, const double* theta,
                                const double* thetaHigh, double lamWater, double lamIce) {
    for (int k = a; k >= lowest; --k) lambda[k] = NODATA;
    for (int k = a + 1; k <= N; ++k) {
        const double d = theta[k];
        const double ls = dryLambda[k];
        // Indices below 1 take their pore space from the table row, the others from thetaHigh.
        const double phi = k < 1 ? tableThetaSat[k] : thetaHigh[k];
        const double s = 1.0 - phi;
        const double m = std::min(s + d, 1.0);
        // With almost no solid and no water, the exponents s / m and o * d / m would divide by
        // nearly zero, so the dry value stands.
        if (m < 1e-5) {
            lambda[k] = ls;
            continue;
        }
        const double o = se[k];
        const bool liquid = o >= 0.99;
        const double ice = (1.0 - o) * d;
        // From 0.01 of air upwards the air share is split off. With phi = 0.4, d = 0.2 and o = 1,
        // s is 0.6 and m is 0.8: solid and water get exponents 0.75 and 0.25, their product counts
        // 0.8 and the air 0.2.
        if (phi - d >= 0.01) {
            double solidWater = std::pow(ls, s / m) * std::pow(lamWater, o * d / m);
            if (!liquid) solidWater *= std::pow(lamIce, ice / m);
            lambda[k] = (phi - d) * AIR_CONDUCTIVITY + m * solidWater;
        } else {
            // Saturated: the factors of the table row, computed per call so
            // that nothing is cached between threads.
            const double Fs = std::pow(ls, 1.0 - tableThetaSat[k]);
            // A liquid saturated layer uses the whole table pore space as water exponent, so small
            // differences between theta and saturation do not matter here.
            lambda[k] = liquid ? std::pow(lamWater, tableThetaSat[k]) * Fs
                               : std::pow(lamWater, o * d) * Fs * std::pow(lamIce, ice);
        }
    }
}

void computeLatentHeatTerm(int a, int N, const double* theta, const double* thetaLow, double* latent, double rhoWater,
                           double latHeat) {
    for (int k = a + 1; k <= N; ++k) {
        // The slope is overwritten by the finished term, so latent must be refilled before each
        // call; a second call on the same values would multiply the water and heat factors in
        // twice.
        latent[k] = theta[k] > thetaLow[k] ? rhoWater * latHeat * (theta[k] - thetaLow[k]) * latent[k] : 0.0;
    }
}

double computeHeatFluxes(int a, int N, double* G, const double* lambda, const double* dz, const double* T,
                         double tLower, double tAir, double nFactor, double tSurface) {
    const double ts = explicitSurfaceTemperature(tAir, nFactor, tSurface);
    // The surface lies half a layer from the centre, hence the factor 2. With ts = 5, T = 1,
    // lambda = 1 and dz = 0.1 the flux is -80 W/m2, negative because heat goes down. Slot a holds
    // this surface flux, so G must reach down to index a.
    G[a] = -2.0 / dz[a + 1] * lambda[a + 1] * (ts - T[a + 1]);
    // The conductivity of the upper layer k is used for the whole path between the two centres;
    // solveHeatImplicit makes the same choice.
    for (int k = a + 1; k <= N - 1; ++k) G[k] = lambda[k] * (T[k] - T[k + 1]) / (-(dz[k] + dz[k + 1]) / 2.0);
    G[N] = -2.0 / dz[N] * lambda[N] * (T[N] - tLower);
    return T[N] - tLower;
}

void computeTemperatureChange(int a, int N, double* dT, const double* G, const double* dz, const double* C, int step) {
    for (int k = a + 1; k <= N; ++k) dT[k] = step / (dz[k] * C[k]) * (G[k] - G[k - 1]);
}

void applyTemperatureChange(int a, int N, double* tNew, const double* T, const double* dT, const double* G,
                            double tLower, double tAir, double nFactor, bool limit, double tSurface) {
    const double ts = explicitSurfaceTemperature(tAir, nFactor, tSurface);
    // The neighbours are read from the old temperatures T, so tNew must be a separate array that
    // already holds the starting values.
    for (int k = N; k >= a + 1; --k) {
        const double f = tNew[k] + dT[k];
        tNew[k] = f;
        if (!limit) continue;
        const double lo = k == N ? tLower : T[k + 1];
        const double up = k == a + 1 ? ts : T[k - 1];
        // Heat enters from above, so the upper temperature is the cap. If heat also enters from
        // below and the lower side is at least as warm, that side is the cap: up = 2 and lo = 5
        // allow 5.
        if (G[k - 1] < 0.0) {
            const double cap = (G[k] >= 0.0 && up <= lo) ? lo : up;
            tNew[k] = std::min(f, cap);
        } else if (G[k] < 0.0) {
            // The layer loses heat at both faces and may cool no further than the colder
            // neighbour.
            tNew[k] = std::max(f, std::min(up, lo));
        } else {
            // Heat passes upwards through the layer, so the warmer side below limits the rise.
            tNew[k] = std::min(f, lo);
        }
    }
}

void solveHeatImplicit(int a, int N, const double* lambda, const double* C, const double* dz, const double* T, double s,
                       double* sub, double* diag, double* super, double* rhs, double* tNew, double nFactor,
                       double tSurface, const double* src, const double* q, const ImplicitBoundary& b) {
    const int i0 = a + 1;
    const double g = 2.0 * s;
    const double W = WATER_HEAT_CAPACITY;
    // Turns a heat flux into layer k (W/m2) into its temperature change over the step (K).
    auto X = [&](int k) { return s / (dz[k] * C[k]); };

    for (int k = i0; k <= N; ++k) {
        sub[k] = k == i0 ? 0.0 : -g * lambda[k - 1] / ((dz[k - 1] + dz[k]) * dz[k] * C[k]);
        super[k] = k == N ? 0.0 : -g * lambda[k] / ((dz[k] + dz[k + 1]) * dz[k] * C[k]);
        // Each row sums to 1 before the boundaries are added, so a uniform temperature stays
        // unchanged by conduction between the layers. Later terms add to the diagonal what they
        // take from a neighbour or give to rhs, which keeps this property.
        diag[k] = 1.0 - sub[k] - super[k];
        rhs[k] = T[k];
    }
    // Surface: half a layer to the surface temperature; infiltrating water
    // arrives at that temperature.
    double h = g * lambda[i0] / (dz[i0] * dz[i0] * C[i0]);
    if (b.carryHeat && q[a] < 0.0) h += -q[a] * W * X(i0);
    // Unlike explicitSurfaceTemperature there is no fallback to the air temperature, so tSurface
    // must hold a real value here.
    const double surface = nFactor * tSurface;
    diag[i0] += h;
    rhs[i0] += surface * h;
    // Bottom: half a layer to the boundary temperature (or the temperature
    // that gives the boundary heat flux).
    const double B = b.lowerIsFlux ? b.lowerFlux * dz[N] * 0.5 / lambda[N] + T[N] : b.lowerTemperature;
    const double hL = g * lambda[N] / (dz[N] * dz[N] * C[N]);
    diag[N] += hL;
    rhs[N] += hL * B;

    if (b.carryHeat) {
        // Upwind: water entering a layer brings the temperature of where it
        // comes from; water leaving takes the layer's own temperature, which
        // changes nothing.
        for (int k = i0; k <= N; ++k) {
            const double x = X(k);
            // Downward flow into the top layer is left out because the surface term h already
            // contains it.
            if (k > i0 && q[k - 1] < 0.0) {
                const double u = -q[k - 1] * W * x;
                sub[k] -= u;
                diag[k] += u;
            }
            if (q[k] > 0.0) {
                const double u = q[k] * W * x;
                if (k < N) {
                    super[k] -= u;
                    diag[k] += u;
                } else {
                    diag[k] += u;
                    rhs[k] += u * B;
                }
            }
            // Only gains carry a foreign temperature; a negative source removes water at the
            // layer's own temperature and needs no term.
            if (src[k] > 0.0) {
                const double tw = k == N ? B : b.waterTemperature;
                diag[k] += src[k] * W * x;
                rhs[k] += x * src[k] * W * tw;
            }
        }
    }

    // Forward elimination overwrites diag and rhs. It needs no pivoting: with positive
    // conductivities and capacities the off-diagonals are never positive and each diagonal exceeds
    // their sum by at least 1.
    for (int k = i0; k <= N - 1; ++k) {
        const double r = sub[k + 1] / diag[k];
        diag[k + 1] -= r * super[k];
        rhs[k + 1] -= r * rhs[k];
    }
    tNew[N] = rhs[N] / diag[N];
    for (int k = N - 1; k >= i0; --k) tNew[k] = (rhs[k] - super[k] * tNew[k + 1]) / diag[k];
}

int heatStepCount(int a, int N, const double* dT, const double* T, double tAir, double interval, double shortest,
                  double longest) {
    int f = 1;
    const int top = a + 1;
    auto grow = [&](double change, double drive) {
        // Adds steps until the change per step is at most a quarter of the driving difference, or
        // the step has shrunk to the shortest length; the longest length is enforced in either
        // case. A change of 2 K against a drive of 1 K asks for 8 steps. With zero drive only a
        // shortest length above zero ends the loop.
        while ((std::fabs(change) > std::fabs(0.25 * drive * f) && interval / f > shortest) || interval / f > longest)
            ++f;
    };
    grow(dT[top], tAir - T[top]);
    // The count carries over from layer to layer and only grows, so the most demanding layer
    // decides.
    for (int l = top + 1; l <= N; ++l) grow(dT[l], T[l - 1] - T[l]);
    return f;
}

int trialHeatSteps(SoilColumn& c, const ColumnThermal& th, const HeatSettings& h, int a, double tAir, double tSurface,
                   double nFactor, double tLower, double interval) {
    const int N = c.N;
    computeHeatParameters(c, th, h, a);
    computeHeatFluxes(a, N, c.heatFlux, c.conductivity, c.thickness, c.temperature, tLower, tAir, nFactor, tSurface);
    computeTemperatureChange(a, N, c.tempChange, c.heatFlux, c.thickness, c.heatCapacity, static_cast<int>(interval));
    for (int k = a + 1; k <= N; ++k) c.tempNew[k] = c.temperature[k];
    applyTemperatureChange(a, N, c.tempNew, c.temperature, c.tempChange, c.heatFlux, tLower, tAir, nFactor, false,
                           tSurface);
    const int f = heatStepCount(a, N, c.tempChange, c.temperature, tAir, interval, h.shortestStep, h.longestStep);
    // The start is bounded by 1 - S because a can lie one below the first layer, where there is no
    // temperature to copy.
    for (int k = std::max(a, 1 - c.S); k <= N; ++k) c.tempNew[k] = c.temperature[k];
    return f;
}

// Both counts must be at least 1. Heat 10 and water 3 become 12 and 3, four heat steps per water
// step; an exact multiple such as 9 and 3 is also raised, to 12. Heat 5 and water 3 are close
// enough that both become 5.
int alignSteps(int& heatSteps, int& waterSteps) {
    if (heatSteps > 2 * waterSteps) {
        heatSteps = (heatSteps / waterSteps + 1) * waterSteps;
        return heatSteps / waterSteps;
    }
    const int both = std::max(heatSteps, waterSteps);
    heatSteps = both;
    waterSteps = both;
    return 1;
}

double chooseNFactor(double curveValue, double nfFreezing, double nfThawing, double tAir, const HeatSettings& h) {
    if (!(curveValue < NODATA)) return curveValue;
    // An air temperature of exactly 0 counts as thawing, here and in the settings' fallback.
    const double entry = tAir < 0.0 ? nfFreezing : nfThawing;
    if (!(entry < NODATA)) return entry;
    return tAir < 0.0 ? h.nFactorFreezing : h.nFactorThawing;
}

SurfaceBoundary snowSurfaceTemperature(const SnowSurfaceInput& in, double nFactor, const HeatSettings& h) {
    SurfaceBoundary r;
    r.temperature = in.tAir;
    r.nFactor = nFactor;
    r.energyBalance = in.energyBalance;
    if (in.snowLayers < 1) return r;
    double E = in.energyBalance;
    // A surface at the melting point takes this path even when the balance is zero, and then ends
    // with the temperature of the top snow layer.
    if (E != 0.0 || in.surfaceTempK >= MELT_POINT_K) {
        if (E > 0.0) {
            double reference, thickness;
            const double m1 = in.dz1 * 1000.0 * in.theta1;
            if (in.snowLayers >= 2) {
                const double m2 = in.dz2 * 1000.0 * in.theta2;
                const double c1 = h.cWater * in.se1 * m1 + h.cIce0 * (1.0 - in.se1) * m1;
                const double c2 = h.cWater * in.se2 * m2 + h.cIce0 * (1.0 - in.se2) * m2;
                // Mean of the two layers weighted by their heat capacities; without any water in
                // them the top layer's temperature stands in.
                reference = c1 + c2 > 0.0 ? (c1 * in.t1 + c2 * in.t2) / (c1 + c2) : in.t1;
                thickness = in.dz1 + in.dz2;
            } else {
                const double U = in.se1;
                const double limit =
                    (5625.0 * U * m1 - ((4187.0 / 60.0) * (1.0 - U) * m1 + 35.0 * U * m1) * in.t1) / in.intervalMinutes;
                if (E > limit) E = limit;
                // The limited value goes back to the caller. It can be zero or negative, which is
                // why E is tested again below.
                r.energyBalance = E;
                reference = in.t1;
                thickness = in.dz1;
            }
            if (E > 0.0) {
                // Temperature needed to conduct E through half the thickness: 0.1 m, 20 W/m2 and
                // lambda1 = 0.5 give 2 K above the reference.
                double ts = 0.5 / in.lambda1 * (thickness * E) + reference;
                ts = std::min(ts, in.tAir + 13.0);
                // Applied after the cap relative to the air, so zero wins: air at -20 gives a cap
                // of -7, which is then lifted to 0.
                if (ts < 0.0) ts = 0.0;
                r.temperature = ts;
                r.nFactor = h.nFactorThawing;
                return r;
            }
        }
        r.temperature = in.t1;
        r.nFactor = 1.0;
        return r;
    }
    // Cold surface without a balance: 250 K is -23.16 degrees C, but with air at -5 the result is
    // held at -18.
    r.temperature = std::max(in.surfaceTempK - MELT_POINT_K, in.tAir - 13.0);
    r.nFactor = h.nFactorFreezing;
    return r;
}

void computeHeatParameters(SoilColumn& c, const ColumnThermal& th, const HeatSettings& h, int a) {
    // Must come first, since the conductivity reads the liquid shares and the latent term reads
    // the slopes.
    th.unfrozenFraction(c, a);
    computeThermalConductivity(a, 1 - c.S, c.N, c.conductivity, c.dryConductivity, c.tableThetaSat, c.unfrozen,
                               c.theta, c.thetaSat, h.lamWater, h.lamIce);
    computeLatentHeatTerm(a, c.N, c.theta, c.thetaRes, c.unfrozenSlope, h.rhoWater, h.latHeat);
    th.heatCapacity(c, a, h.rhoWater, h.cWater, h.cIce0, h.cIce20);
}

void runHeatStep(SoilColumn& c, const ColumnThermal& th, const HeatSettings& h, int a, double tSurface, double tAir,
                 double nFactor, const ImplicitBoundary& lower, double stepSeconds) {
    computeHeatParameters(c, th, h, a);
    const int N = c.N;
    if (h.method < 11) {
        computeHeatFluxes(a, N, c.heatFlux, c.conductivity, c.thickness, c.temperature, lower.lowerTemperature, tAir,
                          nFactor, tSurface);
        computeTemperatureChange(a, N, c.tempChange, c.heatFlux, c.thickness, c.heatCapacity,
                                 static_cast<int>(stepSeconds));
        // The changes are added to tempNew, so it has to start from the current temperatures.
        for (int k = a + 1; k <= N; ++k) c.tempNew[k] = c.temperature[k];
        applyTemperatureChange(a, N, c.tempNew, c.temperature, c.tempChange, c.heatFlux, lower.lowerTemperature, tAir,
                               nFactor, true, tSurface);
    } else {
        ImplicitBoundary b = lower;
        // The method alone decides this; whatever the caller set in lower is replaced.
        b.carryHeat = h.method >= 12;
        solveHeatImplicit(a, N, c.conductivity, c.heatCapacity, c.thickness, c.temperature, stepSeconds, c.triSub,
                          c.triDiag, c.triSuper, c.triRhs, c.tempNew, nFactor, tSurface, c.source, c.flux, b);
    }
    for (int k = a + 1; k <= N; ++k) c.temperature[k] = c.tempNew[k];
}

double freezingTemperature(const double* table, int n, double seForStat, double low) {
    int j = 1;
    while (j < n && table[j] > seForStat) ++j;
    // The table must fall with j for the first match to be the freezing point. With n = 1000 and
    // low = -10, a match at j = 50 gives -0.5.
    return low * j / n;
}

double thawDepth(int N, const double* z, const double* T, const double* tf, double tLower) {
    bool found = false;
    double front = 0.0;
    for (int k = 1; k <= N - 1; ++k) {
        // The strict test on one side keeps T[k] and T[k + 1] different, so the interpolation
        // cannot divide by zero. Centres at -0.5 and -1.5 with T = 2 and -2 and tf = 0 give a
        // front at -1.
        if (T[k] > tf[k] && tf[k] >= T[k + 1]) {
            const double ck = 0.5 * (z[k - 1] + z[k]);
            const double ck1 = 0.5 * (z[k] + z[k + 1]);
            const double e = ck + (tf[k] - T[k]) / (T[k + 1] - T[k]) * (ck1 - ck);
            if (!found || e < front) front = e;
            found = true;
        }
    }
    // Nothing lies deeper than the bottom of layer N, so this replaces a crossing found above.
    if (T[N] > tf[N] && tLower <= tf[N]) {
        front = z[N];
        found = true;
    }
    return found ? front - z[0] : 0.0;
}

double frozenSoilBelowHead(int N, const double* z, const double* T, const double* tf, double tTop, double tLower,
                           double head) {
    double frozen = 0.0;
    // Segment from elevation e1 (T1, F1) down to e2 (T2, F2).
    auto segment = [&](double e1, double t1, double f1, double e2, double t2, double f2) {
        if (!(e1 > e2) || head <= e2) return;
        // The head cuts the segment: its upper end moves down to the head, with both temperatures
        // interpolated there.
        if (head < e1) {
            const double w = (e1 - head) / (e1 - e2);
            t1 += w * (t2 - t1);
            f1 += w * (f2 - f1);
            e1 = head;
        }
        const double d1 = t1 - f1;
        const double d2 = t2 - f2;
        const double length = e1 - e2;
        if (d1 <= 0.0 && d2 <= 0.0) {
            frozen += length;
        } else if (d1 <= 0.0) {
            // Share above the crossing: d1 = -1 and d2 = 3 leave a quarter of the length frozen.
            frozen += length * d1 / (d1 - d2);
        } else if (d2 <= 0.0) {
            frozen += length * d2 / (d2 - d1);
        }
    };
    auto centre = [&](int k) { return 0.5 * (z[k - 1] + z[k]); };
    segment(z[0], tTop, tf[1], centre(1), T[1], tf[1]);
    for (int k = 1; k < N; ++k) segment(centre(k), T[k], tf[k], centre(k + 1), T[k + 1], tf[k + 1]);
    segment(centre(N), T[N], tf[N], z[N], tLower, tf[N]);
    return frozen;
}

}  // namespace soilheat
