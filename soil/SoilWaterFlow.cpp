// Water flow kernels of one soil column (equations and units in the header).
#include "soil/SoilWaterFlow.h"

#include "soil/SoilTypeHydraulics.h"

#include <algorithm>
#include <cmath>

namespace soilwater {

namespace {

// Suction at which lateral outflow stops (and the drainable content starts).
constexpr double FIELD_SUCTION = 3.45;
// Heads may swap order by at most this much (m) within one water step.
constexpr double HEAD_TOLERANCE = 0.001;
constexpr int BISECTION_STEPS = 51;
constexpr int COPIED_CAPACITY = 200;

inline double centre(const SoilColumn& c, int k) { return 0.5 * (c.geodetic[k - 1] + c.geodetic[k]); }

inline double seEffect(const WaterFlowSettings& s, int k) { return k < 1 ? s.seEffectSnow : s.seEffectSoil; }

// Suction by the soil table's segment-guided look-up; other look-ups (the
// tests') ignore the guess.
inline double suctionNear(const SoilTypeHydraulics& h, int k, double theta, double low, double high, int& segment) {
    return h.suction(k, theta, low, high, segment);
}
inline double suctionNear(const ColumnHydraulics& h, int k, double theta, double low, double high, int&) {
    return h.suction(k, theta, low, high);
}

// Layer arrays the balance works on; the copying variant points them at
// local buffers.
struct BalanceArrays {
    const double* theta0;
    double* thetaNew;
    const double* thetaHigh;
    const double* thetaLow;
    double* q;
    double* lat;
    const double* dz;
    double* rivIn;
    double* rivOut;
    const double* se;  // may be null
};

int balanceCore(const BalanceArrays& b, const WaterFlowSettings& s, int top, int m, int passes, double& rivInTotal,
                double& rivOutTotal, double t) {
    const bool riverOutUsable = s.groundwaterActive && s.surfaceWaterInteraction >= 1;
    const bool riverInUsable = s.groundwaterActive && s.surfaceWaterInteraction == 2;
    int pass = 0;
    while (pass < passes) {
        ++pass;
        bool changed = false;
        for (int k = m; k >= top + 1; --k) {
            double Q1 = b.q[k - 1];
            double Q2 = b.q[k];
            const double dz = b.dz[k];
            b.thetaNew[k] = b.theta0[k] + (Q2 - Q1 - b.lat[k] - b.rivOut[k] + b.rivIn[k]) * t / dz;
            const bool riverInOpen = riverInUsable && b.rivIn[k] > 0.0;
            // Moves a negative Q2 into the river inflow.
            auto intoRiverIn = [&](double& q2) {
                if (q2 < 0.0 && riverInOpen) {
                    b.rivIn[k] += q2;
                    rivInTotal += q2;
                    q2 = 0.0;
                }
            };
            // Removes x from the layer's outflows; returns what it cannot.
            auto take = [&](double x) {
                if (b.lat[k] > 0.0) {
                    const double got = std::min(x, b.lat[k]);
                    b.lat[k] -= got;
                    return x - got;
                }
                if (riverOutUsable && b.rivOut[k] > 0.0) {
                    const double got = std::min(x, b.rivOut[k]);
                    b.rivOut[k] -= got;
                    rivOutTotal -= got;
                    return x - got;
                }
                return x;
            };
            if (b.thetaNew[k] > b.thetaHigh[k]) {
                changed = true;
                const double E = (b.thetaNew[k] - b.thetaHigh[k]) * dz / t;
                if (Q1 > 0.0 && Q2 >= 0.0) {
                    Q2 -= E;
                    intoRiverIn(Q2);
                } else if (Q1 > 0.0) {
                    if (riverInOpen) {
                        const double got = std::min(E, b.rivIn[k]);
                        b.rivIn[k] -= got;
                        rivInTotal -= got;
                    }
                } else {
                    Q1 += E;
                    if (Q2 > 0.0 && Q1 > 0.0) {
                        Q2 -= Q1;
                        Q1 = 0.0;
                        intoRiverIn(Q2);
                    } else if (Q2 <= 0.0 && Q1 > 0.0 && riverInOpen) {
                        const double got = std::min(Q1, b.rivIn[k]);
                        b.rivIn[k] -= got;
                        rivInTotal -= got;
                        Q1 -= got;
                    }
                }
            } else {
                const double se = b.se != nullptr ? b.se[k] : 1.0;
                const double thetaMin = b.thetaLow[k] + (b.theta0[k] - b.thetaLow[k]) * (1.0 - se) * seEffect(s, k);
                if (b.thetaNew[k] < thetaMin) {
                    changed = true;
                    double M = (thetaMin - b.thetaNew[k]) * dz / t;
                    if (b.theta0[k] <= thetaMin) {
                        const double own = (b.theta0[k] - b.thetaNew[k]) * dz / t;
                        M = own > 0.0 ? own : -Q2;
                    }
                    if (Q1 > 0.0 && Q2 > 0.0) {
                        Q1 -= M;
                        if (Q1 < 0.0) Q1 = -take(-Q1);
                    } else if (Q1 > 0.0) {
                        Q1 -= M;
                        if (Q1 < 0.0) {
                            Q2 -= Q1;
                            Q1 = 0.0;
                            if (Q2 > 0.0) Q2 = take(Q2);
                        }
                    } else if (Q2 > 0.0) {
                        take(M);
                    } else {
                        Q2 += M;
                        if (Q2 > 0.0) {
                            const bool available = b.lat[k] > 0.0 || (riverOutUsable && b.rivOut[k] > 0.0);
                            Q2 = take(Q2);
                            if (!available) Q2 = 0.0;
                        }
                    }
                }
            }
            if (b.lat[k] < 0.0) b.lat[k] = 0.0;
            b.q[k - 1] = Q1;
            b.q[k] = Q2;
        }
        if (!changed) break;
    }
    return pass;
}

}  // namespace

double darcyFlux(double K, double headUpper, double headLower, double dzUpper, double dzLower) {
    return K * (headUpper - headLower) / (-(0.5 * dzUpper + 0.5 * dzLower));
}

double liquidFactor(const SoilColumn& c, const WaterFlowSettings& s, int k) {
    if (!c.hasUnfrozen) return 1.0;
    return 1.0 - (1.0 - c.unfrozen[k]) * seEffect(s, k);
}

int limitLayer(const SoilColumn& c, int start) {
    int k = start;
    while (k + 1 <= c.N && (c.riverIn[k + 1] > 0.0 || c.riverOut[k + 1] > 0.0)) ++k;
    return std::min(k + 2, c.N);
}

// The column operations are written once for any hydraulics. Called with the
// soil table they resolve to these templates and its look-ups are inlined;
// the forms declared in the header (any ColumnHydraulics, through the
// interface) are the same templates, and the solver calls them for any other
// hydraulics.
template <class Hydraulics>
double limitLayerFlux(const SoilColumn& c, const Hydraulics& hyd, const WaterFlowSettings& s, int k, double t,
                      double* lat) {
    const double* z = c.geodetic;
    const double* theta0 = c.thetaStart;
    const double dzk = z[k - 1] - z[k];
    const double dzk1 = z[k] - z[k + 1];
    const double qUp = c.flux[k - 1];
    const double qDown = c.flux[k + 1];
    const double Gk = liquidFactor(c, s, k);
    const double Gk1 = liquidFactor(c, s, k + 1);
    const double ck = centre(c, k);
    const double ck1 = centre(c, k + 1);
    double q = c.flux[k];
    auto contentAbove = [&](double flux, double latk) { return theta0[k] + (flux - latk - qUp) * t / dzk; };
    auto contentBelow = [&](double flux) { return theta0[k + 1] + (qDown - lat[k + 1] - flux) * t / dzk1; };

    const double w = c.thetaSat[k];
    double A = contentAbove(q, lat[k]);
    if (A > w && q > 0.0) {
        const double f = std::fabs((w - theta0[k]) * dzk / t) / q;
        q = f < 1.0 ? q * f : 0.0;
        A = contentAbove(q, lat[k]);
    }
    double C = contentBelow(q);
    const double headK = c.heads[k];
    const double headK1 = c.heads[k + 1];
    // The trials of one layer pair move its contents a little at a time:
    // each look-up starts from the segment of the one before.
    int segmentK = 0;
    int segmentK1 = 0;
    auto predicted = [&](double a, double cc, double& hk, double& hk1) {
        hk = ck - suctionNear(hyd, k, Gk * a, c.thetaRes[k], c.thetaSat[k], segmentK);
        hk1 = ck1 - suctionNear(hyd, k + 1, Gk1 * cc, c.thetaRes[k + 1], c.thetaSat[k + 1], segmentK1);
    };
    auto keepsOrder = [&](double hk, double hk1) {
        return (headK <= headK1 || hk1 <= hk + HEAD_TOLERANCE) && (headK >= headK1 || hk1 >= hk - HEAD_TOLERANCE);
    };
    double hk, hk1;
    predicted(A, C, hk, hk1);
    if (keepsOrder(hk, hk1)) return q;

    const double q1 = q;
    const double lat0 = lat[k];
    // Predicted heads with the flux and lat(k) scaled by f; lat(k) is
    // written back, the caller keeps the scaled outflow.
    auto scaled = [&](double f) {
        lat[k] = f * lat0;
        predicted(contentAbove(f * q1, lat[k]), contentBelow(f * q1), hk, hk1);
    };
    // Plain bisection on f: the first midpoint whose heads keep their order
    // and lie within HEAD_TOLERANCE of each other, else the last midpoint.
    auto bisect = [&]() {
        double f = 1.0;
        double d = -1.0;
        double scale = 1.0;
        for (int j = 1; j <= BISECTION_STEPS; ++j) {
            scale *= 0.5;
            f += d * scale;
            scaled(f);
            const bool pass = keepsOrder(hk, hk1);
            if (pass && std::fabs(hk1 - hk) <= HEAD_TOLERANCE) break;
            d = pass ? 1.0 : -1.0;
        }
        return f * q1;
    };
    // Equal heads accept only a gap within the tolerance on either side:
    // there is no sign to bracket.
    if (headK == headK1) return bisect();

    // r(f), the gap of the predicted heads signed so that r > tolerance
    // reverses the order (as f = 1 does) and r < -tolerance keeps it with
    // room to spare. Accepted, as when bisecting: |r| <= tolerance.
    const double sigma = headK > headK1 ? 1.0 : -1.0;
    const double rOne = sigma * (hk1 - hk);
    auto gap = [&](double f) {
        scaled(f);
        return sigma * (hk1 - hk);
    };
    const double rZero = gap(0.0);
    if (rZero > HEAD_TOLERANCE) {
        // Reversed even without the flux. Contents move linearly with f and
        // heads rise with contents, so when the flux lowers the head on the
        // reversing side and raises the other (lat(k) included) r cannot
        // fall with f: every bisection step fails and f ends at 2^-51.
        // Otherwise a passing f may exist: bisect.
        const bool rising = sigma > 0.0 ? (q1 <= 0.0 && q1 <= lat0) : (q1 >= 0.0 && q1 >= lat0);
        if (!rising) return bisect();
        const double f = std::ldexp(1.0, -BISECTION_STEPS);
        lat[k] = f * lat0;
        return f * q1;
    }
    // Root of h = r - target on the bracket [a, b] (h(a) < 0 < h(b), a
    // passing, b reversing) by regula falsi with the Illinois weighting
    // (the value of an end kept twice is halved); a bisection step after two steps
    // that did not halve the bracket, so it never falls far behind bisecting.
    // The target is the middle of the accepted band, or halfway from r(0)
    // to its upper edge when r(0) lies in it.
    const double target = rZero < 0.0 ? 0.0 : 0.5 * (rZero + HEAD_TOLERANCE);
    double a = 0.0;
    double ha = rZero - target;
    if (!(ha < 0.0)) return 0.0;  // r(0) on the band's edge: lat(k) already 0
    double b = 1.0;
    double hb = rOne - target;
    int kept = 0;  // +1: b kept by the last step, -1: a kept
    int slow = 0;  // steps in a row that did not halve the bracket
    for (int step = 0; step < 4 * BISECTION_STEPS; ++step) {
        double x = slow >= 2 ? 0.5 * (a + b) : (a * hb - b * ha) / (hb - ha);
        if (!(x > a && x < b)) x = 0.5 * (a + b);
        if (!(x > a && x < b)) break;
        const double width = b - a;
        const double r = gap(x);
        if (std::fabs(r) <= HEAD_TOLERANCE) return x * q1;
        const double h = r - target;
        if (h < 0.0) {
            if (kept > 0) hb *= 0.5;
            a = x;
            ha = h;
            kept = 1;
        } else {
            if (kept < 0) ha *= 0.5;
            b = x;
            hb = h;
            kept = -1;
        }
        slow = b - a > 0.5 * width ? slow + 1 : 0;
    }
    // No f within the band (the heads jump across it): the passing end.
    scaled(a);
    return a * q1;
}

double limitLayerFlux(const SoilColumn& c, const ColumnHydraulics& hyd, const WaterFlowSettings& s, int k, double t,
                      double* lat) {
    return limitLayerFlux<ColumnHydraulics>(c, hyd, s, k, t, lat);
}

double averageToDepth(const double* tableThetaSat, const double* dz, const double* theta, int layers, double depth,
                      int mode) {
    if (depth <= 0.0) return NODATA;
    double total = 0.0;
    for (int k = 1; k <= layers; ++k) total += dz[k];
    total -= 1e-8;
    if (depth > total || depth == 9999.0) depth = total;
    if (depth <= 1e-8) return 1.0;
    double sum = 0.0;
    double top = 0.0;
    for (int k = 1; k <= layers && top < depth; ++k) {
        const double part = std::min(dz[k], depth - top);
        sum += mode == 1 ? part * theta[k] : (part / depth) * theta[k] / tableThetaSat[k];
        top += dz[k];
    }
    return sum;
}

template <class Hydraulics>
double computeHeads(SoilColumn& c, const Hydraulics& hyd, const WaterFlowSettings& s, const WaterFlowCell& cell,
                    int iteration, int deepest, bool endOfStep) {
    const int g = cell.groundwaterLayer;
    const int m = limitLayer(c, std::max(deepest, g));
    double psiMean = 0.0;
    for (int k = cell.top + 1; k <= m; ++k) {
        const double G = liquidFactor(c, s, k);
        if (iteration == 0) c.psi0[k] = hyd.suction(k, G * c.thetaStart[k], c.thetaRes[k], c.thetaSat[k]);
        const double psiIter = hyd.suction(k, G * c.thetaIter[k], c.thetaRes[k], c.thetaSat[k]);
        psiMean = endOfStep ? psiIter : 0.5 * (psiIter + c.psi0[k]);
        c.headGeo[k] = centre(c, k);
        double head = c.headGeo[k] - psiMean;
        if (k == g) {
            if (c.geodetic[k] <= cell.tableElevation && cell.tableElevation < c.geodetic[k - 1])
                head = cell.tableElevation;
        } else if (k > g && g >= cell.top + 1 && c.heads[g] > c.headGeo[k]) {
            head = c.heads[g];
        }
        c.heads[k] = head;
    }
    return psiMean;
}

double computeHeads(SoilColumn& c, const ColumnHydraulics& hyd, const WaterFlowSettings& s, const WaterFlowCell& cell,
                    int iteration, int deepest, bool endOfStep) {
    return computeHeads<ColumnHydraulics>(c, hyd, s, cell, iteration, deepest, endOfStep);
}

template <class Hydraulics>
double computeFluxes(SoilColumn& c, const Hydraulics& hyd, const WaterFlowSettings& s, const WaterFlowCell& cell,
                     int deepest, double& infiltration, double t, bool endOfStepConductivity) {
    const int N = c.N;
    // Content at which the conductivity of a layer is taken: the mean of the
    // start and the iterate, or the iterate alone while the surface is
    // ponded (see iterateWaterStep).
    auto conductingContent = [&](int k) {
        return endOfStepConductivity ? c.thetaIter[k] : 0.5 * (c.thetaStart[k] + c.thetaIter[k]);
    };
    const int a = cell.top;
    const int g = cell.groundwaterLayer;
    const int x = cell.excessIceLayer;
    double* Ks = c.saturatedK;
    double* q = c.flux;
    double* lat = c.interflowOut;
    for (int k = a + 1; k <= N; ++k) Ks[k] = hyd.saturatedConductivity(k);
    if (cell.thawDepth > NODATA) {
        double depth = 0.0;
        for (int k = 1; k <= N; ++k) {
            depth += c.thickness[k];
            if (depth > cell.thawDepth) {
                Ks[k] = cell.reducedConductivity;
                if (k == 1 && cell.reducedConductivity < std::fabs(infiltration))
                    infiltration = std::copysign(cell.reducedConductivity, infiltration);
            }
        }
    }
    q[a] = -infiltration;

    int m = std::max(g + 1, deepest);
    while (m < N - 1 && (c.riverIn[m + 1] > 0.0 || c.riverOut[m + 1] > 0.0 || m + 1 < x)) ++m;
    m = std::min(m, N - 1);

    double drainage = 0.0;
    for (int k = a + 1; k <= m; ++k) {
        const double Gk = liquidFactor(c, s, k);
        const double Gk1 = liquidFactor(c, s, k + 1);
        double K;
        if (k == cell.clayLayer || k + 1 == cell.clayLayer) {
            const int cl = cell.clayLayer;
            K = hyd.relativeConductivity(k, conductingContent(cl), Gk, c.thetaRes[k], c.thetaSat[k]) *
                cell.clayConductivity;
        } else {
            double r1 = hyd.relativeConductivity(k, conductingContent(k), Gk, c.thetaRes[k], c.thetaSat[k]);
            if (k > g && k > x) {
                K = Ks[k];
            } else {
                double r2 = hyd.relativeConductivity(k + 1, conductingContent(k + 1), Gk1, c.thetaRes[k + 1],
                                                     c.thetaSat[k + 1]);
                const double R = k == 0 ? std::max(hyd.maxRatio(0), hyd.maxRatio(1)) : hyd.maxRatio(k);
                if (r1 > r2 * R) {
                    r2 = r1 / R;
                } else if (r2 > r1 * R) {
                    r1 = r2 / R;
                }
                if (r1 == 0.0) r1 = r2;
                if (r2 == 0.0) r2 = r1;
                const double K1 = r1 * Ks[k];
                const double K2 = r2 * Ks[k + 1];
                // Down to the level layer the larger conductivity: the
                // baseflow drains the level layer towards field capacity
                // before each iteration, and a mean with that dry layer
                // would hold back the water above it, which then saturates
                // the column up to the surface while the baseflow dries up.
                if (k < g) {
                    K = std::max(K1, K2);
                } else if (K1 != 0.0 || K2 != 0.0) {
                    K = (c.thickness[k] + c.thickness[k + 1]) * K1 * K2 /
                        (c.thickness[k + 1] * K1 + c.thickness[k] * K2);
                } else {
                    K = 0.0;
                }
            }
        }
        q[k] = darcyFlux(K, c.heads[k], c.heads[k + 1], c.thickness[k], c.thickness[k + 1]);
        if (k == 0 && q[k] > 0.0) q[k] = 0.0;

        const double drainable = std::max(
            0.0, (c.thetaIter[k] - hyd.thetaFromSuction(k, FIELD_SUCTION, c.thetaRes[k], c.thetaSat[k])) *
                     c.thickness[k] / t);
        double out = 0.0;
        const bool noLateral = (k >= g && k > x) || c.geodetic[k] - c.heads[k] >= FIELD_SUCTION;
        if (!noLateral && (Ks[k] > Ks[k + 1] || (s.arcVeg == 1 && k >= x))) {
            const double r = hyd.relativeConductivity(k, c.thetaIter[k], Gk, c.thetaRes[k], c.thetaSat[k]);
            if (k < 1) {
                out = r * Ks[k] * c.thickness[k] * s.drainageDensitySnow;
            } else if (s.arcVeg == 1 && cell.excessIceFactor != nullptr && cell.excessIceFactor[k] > 0.0) {
                out = r * Ks[k] * c.thickness[k];
            } else {
                out = r * Ks[k] * cell.drainageDensity * c.thickness[k] * std::min(1.0, cell.tanBeta);
            }
        }
        if (k == cell.drainageLevel && cell.drainageDistance > 0.0) {
            const double r = hyd.relativeConductivity(k, c.thetaIter[k], Gk, c.thetaRes[k], c.thetaSat[k]);
            const double drain = std::min(drainable, 2.0 * r * Ks[k] * c.thickness[k] * cell.cellsize /
                                                         (cell.drainageDistance * cell.drainageDistance));
            drainage = drain;
            out += drain;
        }
        lat[k] = std::min(out, drainable);
    }
    for (int k = a + 1; k <= m; ++k) {
        if (k == 0) continue;
        q[k] = limitLayerFlux(c, hyd, s, k, t, lat);
    }
    return drainage;
}

double computeFluxes(SoilColumn& c, const ColumnHydraulics& hyd, const WaterFlowSettings& s, const WaterFlowCell& cell,
                     int deepest, double& infiltration, double t, bool endOfStepConductivity) {
    return computeFluxes<ColumnHydraulics>(c, hyd, s, cell, deepest, infiltration, t, endOfStepConductivity);
}

int balanceLayers(SoilColumn& c, const WaterFlowSettings& s, const WaterFlowCell& cell, int passes, int deepest,
                  double& riverInTotal, double& riverOutTotal, double t) {
    const int m = limitLayer(c, std::max(deepest, cell.groundwaterLayer + 3));
    const BalanceArrays b{c.thetaStart, c.thetaNew, c.thetaSat, c.thetaRes,    c.flux,
                          c.interflowOut, c.thickness, c.riverIn, c.riverOut, c.hasUnfrozen ? c.unfrozen : nullptr};
    return balanceCore(b, s, cell.top, m, passes, riverInTotal, riverOutTotal, t);
}

int balanceLayersCopied(SoilColumn& c, const WaterFlowSettings& s, const WaterFlowCell& cell, int passes,
                        int deepest, double& riverInTotal, double& riverOutTotal, double t) {
    const int m = limitLayer(c, std::max(deepest, cell.groundwaterLayer + 3));
    const int a = cell.top;
    // Only columns without snow layers come here (a = 0), so index k of the
    // column is index k of the buffers.
    if (a != 0 || m >= COPIED_CAPACITY) return balanceLayers(c, s, cell, passes, deepest, riverInTotal, riverOutTotal, t);
    double theta0[COPIED_CAPACITY], thetaNew[COPIED_CAPACITY], high[COPIED_CAPACITY], low[COPIED_CAPACITY],
        q[COPIED_CAPACITY], lat[COPIED_CAPACITY], dz[COPIED_CAPACITY], rin[COPIED_CAPACITY], rout[COPIED_CAPACITY],
        se[COPIED_CAPACITY];
    for (int k = 0; k <= m; ++k) {
        theta0[k] = c.thetaStart[k];
        thetaNew[k] = c.thetaNew[k];
        high[k] = c.thetaSat[k];
        low[k] = c.thetaRes[k];
        q[k] = c.flux[k];
        lat[k] = c.interflowOut[k];
        dz[k] = c.thickness[k];
        rin[k] = c.riverIn[k];
        rout[k] = c.riverOut[k];
        se[k] = c.hasUnfrozen ? c.unfrozen[k] : 1.0;
    }
    const BalanceArrays b{theta0, thetaNew, high, low, q, lat, dz, rin, rout, c.hasUnfrozen ? se : nullptr};
    const int made = balanceCore(b, s, a, m, passes, riverInTotal, riverOutTotal, t);
    for (int k = 0; k <= m; ++k) {
        c.thetaNew[k] = thetaNew[k];
        c.flux[k] = q[k];
        c.interflowOut[k] = lat[k];
        c.riverIn[k] = rin[k];
        c.riverOut[k] = rout[k];
    }
    return made;
}

double updateWaterContents(SoilColumn& c, const WaterFlowCell& cell, int iteration, int deepest, int& damping,
                           double t) {
    if (iteration > 3) damping = iteration - 3;
    // The same active range as the heads.
    const int last = limitLayer(c, std::max(deepest, cell.groundwaterLayer));
    double largest = 0.0;
    for (int k = cell.top + 1; k <= last; ++k) {
        const double before = c.theta[k];
        double F = c.thetaStart[k] + (c.flux[k] - c.flux[k - 1] - c.interflowOut[k] - c.riverOut[k] + c.riverIn[k]) *
                                         t / c.thickness[k];
        F = std::min(1.0, std::max(0.0, F));
        c.theta[k] = F;
        // The heads and conductivities of a pass are taken at the damped
        // iterate. In passes 1-3 it is the mean of two contents and can stay
        // half a swing behind contents that came back unchanged: the step
        // would end with fluxes no content of the step conducts (a drained
        // iterate under a column the balance has just filled holds the rain
        // back to the surface), so its move counts as change there. The
        // running mean of later passes moves by ever smaller shares and is
        // left to the contents' change.
        const double iterBefore = c.thetaIter[k];
        c.thetaIter[k] = iteration <= 3 ? 0.5 * (F + before) : (damping * c.thetaIter[k] + F) / (damping + 1);
        const double moved = iteration <= 3 ? std::fabs(c.thetaIter[k] - iterBefore) : 0.0;
        largest = std::max(largest, std::max(std::fabs(before - F), moved));
    }
    return largest;
}

namespace {

// Whether the surface took clearly less than it was offered: the balance
// sent part of a downward input back up through the surface (it ponds).
bool surfaceRejects(const SoilColumn& c, int top, double offered) {
    constexpr double REJECTED_SHARE = 1e-6;
    return offered > 0.0 && c.flux[top] + offered > REJECTED_SHARE * offered;
}

// A ponded step that does not converge within the iteration limit is solved
// again in 2, 4, ... equal parts, at most 2^MAX_HALVINGS of them and none
// shorter than SHORTEST_PART seconds.
constexpr int MAX_HALVINGS = 4;
constexpr double SHORTEST_PART = 60.0;

struct Solution {
    IterationResult result;
    double rate = 0.0;  // the surface input after the frozen-ground limit
    bool converged = false;
};

// The deepest layer exchanging with the river, or `reach` when none lies
// deeper.
int deepestRiverLayer(const SoilColumn& c, int reach) {
    for (int k = c.N; k > reach; --k)
        if (c.riverIn[k] > 0.0 || c.riverOut[k] > 0.0) return k;
    return reach;
}

// One solution of a step of length t from the current contents. `reach`
// enters as the deepest layer the step's operations cover and leaves as the
// deepest they reached: the layers each pass covers follow the river
// exchange of that pass, and a pass that reached less deep than one before
// would leave the contents and fluxes of the layers in between as that pass
// set them (water the river exchange gave or took that is booked nowhere).
// The range therefore never shrinks within the step.
template <class Hydraulics>
Solution solveStep(SoilColumn& c, const Hydraulics& hyd, const WaterFlowSettings& s, const WaterFlowCell& cell,
                   int& reach, double infiltration, double t, RiverExchangeHook* river, bool endOfStep) {
    for (int k = cell.top + 1; k <= c.N; ++k) {
        c.thetaStart[k] = c.theta[k];
        c.thetaIter[k] = c.theta[k];
    }
    const bool copied = c.N <= 199 && !s.layeredSnow;
    Solution out;
    IterationResult& r = out.result;
    double tolerance = s.maxError;
    int damping = 0;
    int i = 0;
    for (;;) {
        computeHeads(c, hyd, s, cell, i, reach, endOfStep);
        if (river != nullptr && s.groundwaterActive) {
            r.riverInTotal = 0.0;
            r.riverOutTotal = 0.0;
            river->exchange(c, r.riverInTotal, r.riverOutTotal);
            reach = deepestRiverLayer(c, reach);
        }
        out.rate = infiltration;
        r.drainage = computeFluxes(c, hyd, s, cell, reach, out.rate, t, endOfStep);
        if (copied) {
            balanceLayersCopied(c, s, cell, 10, reach, r.riverInTotal, r.riverOutTotal, t);
        } else {
            balanceLayers(c, s, cell, 10, reach, r.riverInTotal, r.riverOutTotal, t);
        }
        ++i;
        if (i == 21) tolerance = 5.0 * s.maxError;
        r.error = updateWaterContents(c, cell, i, reach, damping, t);
        if (r.error <= tolerance || i >= s.maxIterations) break;
    }
    r.passes = i;
    r.endOfStepConductivity = endOfStep;
    out.converged = r.error <= tolerance;
    return out;
}

template <class Hydraulics>
IterationResult iterateWaterStepWith(SoilColumn& c, const Hydraulics& hyd, const WaterFlowSettings& s,
                                     const WaterFlowCell& cell, int deepest, double infiltration, double t,
                                     RiverExchangeHook* river) {
    const int a = cell.top;
    const int N = c.N;
    for (int k = a + 1; k <= N; ++k) {
        c.thetaFieldCap[k] = c.theta[k];
        c.thetaStep[k] = c.theta[k];
    }
    for (int k = a; k <= N; ++k) c.fluxStart[k] = c.flux[k];
    // The solutions of a ponded step start from the fluxes the ones before
    // left, so they keep the range those reached.
    int reach = deepest;
    Solution first = solveStep(c, hyd, s, cell, reach, infiltration, t, river, false);
    if (!surfaceRejects(c, a, first.rate)) return first.result;

    // Conductivities and suctions at the mean of start and end content leave
    // a dry top layer that saturates within the step with far too little
    // conductivity and gradient below it, so the water a ponded step lets in
    // would shrink with the step's length (to less than half at the steps of
    // the dynamic rule). A step whose solution rejects part of the input at
    // the surface is therefore solved again from its start as an implicit
    // step (conductivities and suctions at the end-of-step contents); where
    // that does not converge within the iteration limit, in shorter parts.
    // Every other step keeps its solution.
    IterationResult r;
    for (int parts = 1;; parts *= 2) {
        for (int k = a + 1; k <= N; ++k) c.theta[k] = c.thetaStep[k];
        for (int k = a; k <= N; ++k) {
            c.flux[k] = c.fluxStart[k];
            c.fluxSum[k] = c.lateralSum[k] = c.riverInSum[k] = c.riverOutSum[k] = 0.0;
        }
        r = IterationResult();
        r.endOfStepConductivity = true;
        const double part = t / parts;
        const double share = 1.0 / parts;
        bool converged = true;
        for (int p = 0; p < parts; ++p) {
            const Solution sol = solveStep(c, hyd, s, cell, reach, infiltration, part, river, true);
            converged = converged && sol.converged;
            r.passes = std::max(r.passes, sol.result.passes);
            r.error = sol.result.error;
            r.drainage += share * sol.result.drainage;
            r.riverInTotal += share * sol.result.riverInTotal;
            r.riverOutTotal += share * sol.result.riverOutTotal;
            if (parts == 1) break;
            for (int k = a; k <= N; ++k) {
                c.fluxSum[k] += share * c.flux[k];
                c.lateralSum[k] += share * c.interflowOut[k];
                c.riverInSum[k] += share * c.riverIn[k];
                c.riverOutSum[k] += share * c.riverOut[k];
                // Each part starts without the lateral and river flows of the
                // one before (as every step does).
                c.interflowOut[k] = c.riverIn[k] = c.riverOut[k] = 0.0;
            }
        }
        if (parts > 1) {
            // The step's rates: the means over its parts, which move the
            // start contents to the end contents over the whole step.
            for (int k = a; k <= N; ++k) {
                c.flux[k] = c.fluxSum[k];
                c.interflowOut[k] = c.lateralSum[k];
                c.riverIn[k] = c.riverInSum[k];
                c.riverOut[k] = c.riverOutSum[k];
            }
            for (int k = a + 1; k <= N; ++k) c.thetaStart[k] = c.thetaStep[k];
        }
        if (converged || parts >= (1 << MAX_HALVINGS) || part / 2.0 < SHORTEST_PART) break;
    }
    return r;
}

}  // namespace

IterationResult iterateWaterStep(SoilColumn& c, const ColumnHydraulics& hyd, const WaterFlowSettings& s,
                                 const WaterFlowCell& cell, int deepest, double infiltration, double t,
                                 RiverExchangeHook* river) {
    // The model's own table look-ups, called directly and inline: together
    // they are most of a water step, and a call through the interface for
    // each cost a quarter of the soil model's time.
    if (const auto* table = dynamic_cast<const SoilTypeHydraulics*>(&hyd))
        return iterateWaterStepWith(c, *table, s, cell, deepest, infiltration, t, river);
    return iterateWaterStepWith(c, hyd, s, cell, deepest, infiltration, t, river);
}

}  // namespace soilwater
