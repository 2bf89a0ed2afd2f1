// Tracer transport through one soil column in one water step (equations and
// units in SoilTracerTransport.h).
#include "soil/SoilTracerTransport.h"

#include <algorithm>
#include <cmath>

namespace tracertransport {

namespace {

// ln 2 / 1440, the decay constant per minute for a half-life of one day,
// as the literal the model has always used (1.5e-10 below the exact value).
constexpr double DECAY_PER_MINUTE_AND_DAY = 0.00048135220864810215;

// Caps a transfer at what the water could carry at cmax (no cap when cmax <= 0).
double capAbove(double value, double rate, double f, double cmax) {
    return cmax > 0.0 ? std::min(value, rate * f * cmax) : value;
}

double capBelow(double value, double rate, double f, double cmax) {
    return cmax > 0.0 ? std::max(value, -rate * f * cmax) : value;
}

}  // namespace

double decayFactorPerWaterStep(double deltaSeconds, double halfLifeDays) {
    if (!(halfLifeDays > 0.0)) return 1.0;
    return std::exp(-DECAY_PER_MINUTE_AND_DAY * (deltaSeconds / 60.0) / halfLifeDays);
}

int transportDepth(const ColumnFlows& w) {
    const int L = w.L;
    int n = std::min(w.g + 1, L);
    while (n < L && w.W[n + 1] > 0.0) ++n;
    while (n < L && (w.rivIn[n + 1] > 0.0 || w.rivOut[n + 1] > 0.0)) ++n;
    return std::max(n, 0);
}

int computeOutflowShares(const ColumnFlows& w, OutflowShares& s) {
    const int n = transportDepth(w);
    for (int k = 1; k <= n; ++k) {
        s.S[k] = w.theta0[k] > 0.0 ? w.theta0[k] * w.dz[k] / w.t : 0.0;
        const double out = w.lat[k] + w.X[k] - w.q[k] + w.rivOut[k];
        s.R[k] = s.S[k] > 0.0 && s.S[k] < out ? s.S[k] / out : 1.0;
        s.latEff[k] = s.R[k] * w.lat[k];
        s.XEff[k] = s.R[k] * w.X[k];
        s.rivOutEff[k] = s.R[k] * w.rivOut[k];
        s.qEff[k] = s.R[k] * w.q[k];
    }
    return n;
}

namespace {

// Evaporating tracer: concentrations, transfers = concentration * mm.
void moveConcentration(const ColumnFlows& w, const OutflowShares& s, int n, double* C, const double* C0,
                       double cRiv, double cGw, TracerOutflow& out, TransferObserver* observer) {
    const double f = 1000.0 * w.t;
    const int L = w.L;
    double O = 0.0;
    for (int k = 1; k <= n; ++k) {
        const double c0 = C0[k];
        const bool covered = s.R[k] > COVERED;
        const double above = C[k - 1];  // already the new value for k >= 2
        double P;
        if (k == 1)
            P = w.q[0] >= 0.0 ? -c0 * w.q[0] * f : -w.q[0] * C0[0] * f;
        else
            P = O;
        if (w.q[k] > 0.0)
            O = k < L ? -w.q[k] * C0[k + 1] * f : 0.0;
        else if (k < L)
            O = covered ? -c0 * w.q[k] * f : -c0 * s.qEff[k] * f - (w.q[k] - s.qEff[k]) * above * f;
        else
            O = 0.0;  // the bottom is closed: q(L) is never downward
        auto split = [&](double flow, double eff) {
            return covered ? f * c0 * flow : f * ((flow - eff) * above + eff * c0);
        };
        const double K = split(w.lat[k], s.latEff[k]);
        double M = split(w.X[k], s.XEff[k]);
        if (w.groundwaterModel) M -= cGw * w.W[k] * f;
        const double N = split(w.rivOut[k], s.rivOutEff[k]);
        const double Rin = w.rivIn[k] > 0.0 ? w.rivIn[k] * cRiv * f : 0.0;
        out.interflow += K / f;
        out.baseflow += M / f;
        out.exfiltration += N / f;
        const double stored = w.dz[k] * 1000.0 * w.theta[k];
        C[k] = w.theta[k] > 0.0 ? (P + c0 * w.dz[k] * w.theta0[k] * 1000.0 - O - K - M - N + Rin) / stored : 0.0;
        const double transfers[5] = {P, O, K, M, N};
        std::copy(transfers, transfers + 5, out.last);
        if (observer) observer->layer(k, transfers);
    }
    out.interflow = w.F > 0.0 ? out.interflow / w.F : 0.0;
    out.baseflow = w.baseflow > 0.0 ? out.baseflow / w.baseflow : 0.0;
    out.exfiltration = w.groundwaterModel && w.G > 0.0 ? out.exfiltration / w.G : 0.0;
}

// Non-evaporating tracer: amounts, transfers = shares of amounts.
void moveAmount(const ColumnFlows& w, const OutflowShares& s, int n, double cmax, double* C, const double* C0,
                double cRiv, double cGw, TracerOutflow& out, TransferObserver* observer) {
    const double t = w.t;
    const double f = 1000.0 * t;
    const int L = w.L;
    const double surfaceRate = w.E - w.q[0];
    // The share of amount a of layer j that flow r carries in the step.
    auto share = [&](double r, double a, int j) {
        return w.theta0[j] > 0.001 ? r * t * a / (w.dz[j] * w.theta0[j]) : 0.0;
    };
    // What the uncovered part u of an outflow of layer k carries from the
    // element above: a share of the surface amount for k = 1, a share of
    // the (new) amount of layer k - 1 otherwise.
    auto uncovered = [&](double u, int k, bool nonZeroSurface) {
        if (k == 1) {
            const bool ok = nonZeroSurface ? surfaceRate != 0.0 : surfaceRate > 0.0;
            return ok ? u * C[0] / surfaceRate : 0.0;
        }
        return w.theta[k - 1] > 0.0 ? u * t * C[k - 1] / (w.theta[k - 1] * w.dz[k - 1]) : 0.0;
    };
    double O = 0.0;
    for (int k = 1; k <= n; ++k) {
        const double c0 = C0[k];
        const bool covered = s.R[k] > COVERED;
        double P;
        if (k == 1) {
            if (w.q[0] >= 0.0) {
                P = -capAbove(share(w.q[0], c0, 1), w.q[0], f, cmax);
            } else {
                const double offered = surfaceRate > 0.0 ? -w.q[0] / surfaceRate * C0[0] : 0.0;
                P = capAbove(offered, -w.q[0], f, cmax);
            }
        } else {
            P = O;
        }
        if (w.q[k] > 0.0) {
            O = k < L ? capBelow(-share(w.q[k], C0[k + 1], k + 1), w.q[k], f, cmax) : 0.0;
        } else if (k < L) {
            const double o = covered ? -share(w.q[k], c0, k)
                                     : -share(s.qEff[k], c0, k) - uncovered(w.q[k] - s.qEff[k], k, false);
            O = capAbove(o, -w.q[k], f, cmax);
        } else {
            O = 0.0;  // the bottom is closed: q(L) is never downward
        }
        const bool aboveHolds = k == 1 || w.theta0[k - 1] > 0.001;
        auto carried = [&](double flow, double eff, bool nonZeroSurface) {
            if (covered) return share(flow, c0, k);
            double v = share(eff, c0, k);
            if (aboveHolds) v += uncovered(flow - eff, k, nonZeroSurface);
            return v;
        };
        const double K = capAbove(carried(w.lat[k], s.latEff[k], false), w.lat[k], f, cmax);
        double M = capAbove(carried(w.X[k], s.XEff[k], false), w.X[k], f, cmax);
        if (w.groundwaterModel) M -= cGw * w.W[k] * f;
        const double N = capAbove(carried(w.rivOut[k], s.rivOutEff[k], true), w.rivOut[k], f, cmax);
        const double Rin = w.rivIn[k] > 0.0 ? w.rivIn[k] * cRiv * f : 0.0;
        out.interflow += K;
        out.baseflow += M;
        out.exfiltration += N;
        C[k] = P + c0 - O - K - M - N + Rin;
        if (k == 1) C[0] -= P;
        const double transfers[5] = {P, O, K, M, N};
        std::copy(transfers, transfers + 5, out.last);
        if (observer) observer->layer(k, transfers);
    }
}

// Mixes the groundwater zone g..L (with the part of the groundwater model's
// first layer below the column) to one concentration.
void mixGroundwaterZone(const ColumnFlows& w, bool evaporating, double* C, double& cGw) {
    const int L = w.L;
    const int g = std::clamp(w.g, 1, L);
    const double d = w.groundwaterModel ? w.aquiferThickness - (w.z[0] - w.z[L]) : 0.0;
    double A = 0.0, Wt = 0.0;
    if (evaporating) {
        for (int k = g; k <= L; ++k) {
            Wt += w.theta[k] * w.dz[k];
            A += w.theta[k] * C[k] * w.dz[k];
        }
        if (w.groundwaterModel) {
            Wt += w.thetaHigh[L] * d;
            A += w.thetaHigh[L] * cGw * d;
        }
        for (int k = g; k <= L; ++k) C[k] = Wt > 0.0 ? A / Wt : 0.0;
        if (w.groundwaterModel) cGw = C[L];
    } else {
        for (int k = g; k <= L; ++k) {
            A += C[k];
            Wt += w.theta[k] * w.dz[k];
        }
        if (w.groundwaterModel) {
            Wt += d * w.thetaHigh[g];
            A += w.thetaHigh[g] * cGw * d * 1000.0;
        }
        for (int k = g; k <= L; ++k) C[k] = Wt > 0.0 ? w.theta[k] * w.dz[k] * A / Wt : 0.0;
        if (w.groundwaterModel) cGw = Wt > 0.0 ? 0.001 * A / Wt : 0.0;
    }
}

}  // namespace

void transportTracer(const ColumnFlows& w, const OutflowShares& s, int n, const TracerProperties& p, double* C,
                     double* C0, double cRiv, double& cGw, TracerOutflow& out, TransferObserver* observer) {
    const int L = w.L;
    for (int k = 0; k <= L; ++k) C0[k] = C[k];
    out = TracerOutflow();
    if (p.evaporating)
        moveConcentration(w, s, n, C, C0, cRiv, cGw, out, observer);
    else
        moveAmount(w, s, n, p.maxConc, C, C0, cRiv, cGw, out, observer);
    if (L >= 1) mixGroundwaterZone(w, p.evaporating, C, cGw);
    // The surface element is decayed where the surface input is split, once
    // per water step; here only the layers.
    if (p.radioactive)
        for (int k = 1; k <= L; ++k) C[k] *= p.decayFactor;
}

}  // namespace tracertransport
