// Cell kernels of the groundwater model; equations and units in the header.
#include "soil/GroundwaterKernels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace gwk {

// With top 10 and both thicknesses 5, a head of 8 gives 3 m times the conductivity, a head of 12
// the full 5 m, and a head of 4 gives -1 m, a negative value that interfaceTransmissivity treats
// as dry.
double cellTransmissivity(double head, double top, double reducedThickness, double gridThickness,
                          double conductivity, bool inclusiveLimit) {
    const double limit = top + 0.01;
    const bool unconfined = inclusiveLimit ? head <= limit : head < limit;
    return unconfined ? (head - top + reducedThickness) * conductivity : gridThickness * conductivity;
}

double interfaceTransmissivity(const InterfaceSide& cell, const InterfaceSide& neighbour) {
    const double t = cell.value, n = neighbour.value;
    if (t > 0.0 && n > 0.0) return 2.0 * t * n / (t + n);
    // In both one-sided cases the dry side receives the water, so its conductivity must be above 0
    // and its glacier share exactly 0.
    if (t <= 0.0 && n > 0.0)
        return (neighbour.head > cell.head && cell.conductivity > 0.0 && cell.glacier == 0.0) ? n : 0.0;
    if (n <= 0.0 && t > 0.0)
        return (cell.head > neighbour.head && neighbour.usable && neighbour.conductivity > 0.0 &&
                neighbour.glacier == 0.0)
                   ? t
                   : 0.0;
    return 0.0;
}

double leakage(double upperHead, double lowerHead, double lowerTop, double leakance) {
    double dh;
    // With upper head 10.4, lower head 7 and lower top 10, the second branch gives -0.4 instead of
    // -3.4; an upper head below the lower top gives 0.
    if (lowerHead > upperHead || lowerHead >= lowerTop)
        dh = lowerHead - upperHead;
    else
        dh = std::min(lowerTop - upperHead, 0.0);
    return std::clamp(dh, -1.0, 1.0) * leakance;
}

double pointHead(const PointStencil& s) {
    const double w = s.cN + s.cE + s.cS + s.cW;
    // The start head's share of the exchange goes to the known side, so only alpha times w stays
    // with the unknown head in the divisor.
    const double numerator = s.cN * s.hN + s.cE * s.hE + s.cS * s.hS + s.cW * s.hW -
                             (1.0 - s.alpha) * w * s.startHead +
                             s.area * (s.storage / s.dt * s.startHead + s.source);
    return numerator / (s.area * s.storage / s.dt + s.alpha * w);
}

double storageChange(const LayerStorage& s, double startHead, double head) {
    const double s0 = s.at(startHead), s1 = s.at(head);
    if (s0 == s1) return (head - startHead) * s0;
    // From 9 to 12 across a top of 10, with 0.2 below and 0.001 above: 1 * 0.2 + 2 * 0.001 = 0.202
    // m.
    return (s.top - startHead) * s0 + (head - s.top) * s1;
}

double headAfterStorageChange(const LayerStorage& s, double startHead, double dW) {
    const double s0 = s.at(startHead);
    // A trial with the start side's coefficient: 0.202 m from 9 gives 10.01, past a top of 10, so
    // the last line puts the rest above it, 10 + 0.002 / 0.001 = 12, which inverts storageChange.
    const double head = startHead + dW / s0;
    const double s1 = s.at(head);
    if (s0 == s1) return head;
    return s.top + (dW - (s.top - startHead) * s0) / s1;
}

double pointHeadAcrossTop(PointStencil s, const LayerStorage& storage) {
    const double s0 = storage.at(s.startHead);
    s.storage = s0;
    // The first solve only finds the side of the top; s is a copy, so the caller's stencil stays
    // as it was.
    const double head = pointHead(s);
    const double s1 = storage.at(head);
    if (s1 == s0) return head;
    // S0 (top - h0) + S1 (h1 - top) = S1 (h1 - h0) + (S0 - S1)(top - h0):
    // the part up to the top enters as a sink of the other side's solve.
    s.storage = s1;
    s.source -= (s0 - s1) * (storage.top - s.startHead) / s.dt;
    return pointHead(s);
}

double adaptiveRelaxation(double h1, double h0, double hp) {
    if (hp == h0) return 1.0;
    // Changes of 1 then 0.5 give 1.5; 1 then -0.5 give 0.5; 1 then -1.5 give -0.5, which is
    // replaced by 1.
    const double omega = (h1 - h0) / (h0 - hp) + 1.0;
    return omega > 0.0 ? std::min(omega, 2.0) : 1.0;
}

void solveTridiagonal(const double* a, double* d, const double* c, double* r, double* x, int n) {
    if (n <= 0) return;
    // Elimination runs downwards and rewrites d and r; x is then filled from the last row up,
    // because each value needs the one after it. Every divisor d must be non-zero.
    for (int p = 1; p < n; ++p) {
        const double w = a[p] / d[p - 1];
        d[p] -= w * c[p - 1];
        r[p] -= w * r[p - 1];
    }
    x[n - 1] = r[n - 1] / d[n - 1];
    for (int p = n - 2; p >= 0; --p) x[p] = (r[p] - c[p] * x[p + 1]) / d[p];
}

bool oscillates(double previousChange, double change, double e) {
    return (previousChange > e && change < -e) || (previousChange < -e && change > e);
}

double decayFactor(double halfLifeDays, double dtMinutes) {
    // ln 2 / 1440: the half-life in days against a step in minutes.
    return std::exp(-0.00048135220864810215 / halfLifeDays * dtMinutes);
}

int controlPointCapacity(int layers) {
    const long long rowBytes = 48LL * layers + 24;
    const long long n = 2097152LL / rowBytes;
    return n < 1 ? 1 : static_cast<int>(n);
}

std::string oldHeadsFileName(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return name + "_old";
    return name.substr(0, dot) + "_old" + name.substr(dot);
}

double largestStableSubStep(double storage, double dy, double transmissivity) {
    if (transmissivity <= 0.0) return std::numeric_limits<double>::infinity();
    return storage * dy * dy / (2.0 * transmissivity);
}

bool headRunsAway(double head, const HeadEnvelope& envelope, double allowance) {
    if (!std::isfinite(head)) return true;
    if (!(envelope.low <= envelope.high)) return false;  // nothing to compare with
    const double margin = (envelope.high - envelope.low) + allowance;
    return head > envelope.high + margin || head < envelope.low - margin;
}

double sourceHeadRate(double inflow, bool hasInflow, double leakanceAbove, double leakanceBelow,
                      double smallestStorage) {
    // Magnitudes are added so that inflow and leakage of opposite sign cannot cancel, which makes
    // the rate an upper bound.
    const double rate = (hasInflow ? std::fabs(inflow) : 0.0) + std::fabs(leakanceAbove) + std::fabs(leakanceBelow);
    if (rate == 0.0) return 0.0;
    if (!(smallestStorage > 0.0)) return std::numeric_limits<double>::infinity();
    return rate / smallestStorage;
}

double releasedWater(double startHead, double head, double storage, double dt) {
    return (startHead - head) * storage / dt;
}

double balanceResidualMm(double storedWater, double netInflowVolume, double area) {
    return (storedWater - netInflowVolume / area) * 1000.0;
}

bool progressLineDue(int minute, int hour, double minToIntEnd, int outputControl) {
    if (outputControl == 1) return true;
    if (outputControl < 1) return false;
    // With a control value of 2, hour 3, minute 30 and 30 minutes to the step end, 240 minutes is
    // a multiple of 120, so the line is due.
    const long minutes = static_cast<long>(minute + minToIntEnd) + 60L * hour;
    return hour != 0 && minute != 0 && minutes % (60L * outputControl) == 0;
}

}  // namespace gwk
