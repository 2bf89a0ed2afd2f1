#include "routing/ChannelKernels.h"

#include <algorithm>
#include <cmath>

double applyChannelDefaults(ChannelParameters& p) {
    if (!(p.storageMain > 0)) p.storageMain = 0.01;
    if (!(p.storageFlood > 0)) p.storageFlood = 0.01;
    if (!(p.widthMain > 0)) p.widthMain = 0.1;
    if (!(p.widthFlood > 0)) p.widthFlood = 0.1;
    if (!(p.depthMain > 0)) p.depthMain = 0.1;
    if (!(p.kstMain > 0)) p.kstMain = 1.0;
    if (!(p.kstFlood > 0)) p.kstFlood = 1.0;
    if (!(p.length > 0)) p.length = 1.0;
    if (!(p.area > 0)) p.area = 1e-6;
    return p.slope > 0 ? std::sqrt(p.slope) : 0.0316;
}

double solveManning(double Q, double width, double& depth, double& radius, double& velocity,
                    double kst, double sqrtSlope, int maxSteps, double tolerance) {
    double v = velocity;
    for (int step = 0; step < maxSteps; step++) {
        const double A = v > 0 ? Q / v : 0.0;
        depth = A / width;
        double vNew;
        if (2.0 * depth + width > 0) {
            radius = A / (2.0 * depth + width);
            vNew = radius > 0 ? std::pow(radius, 0.66667) * kst * sqrtSlope : 0.0;
        } else {
            radius = 0.0;
            vNew = 0.0;
        }
        const double change = std::fabs(vNew - v);
        v = vNew;
        if (change <= tolerance) break;
    }
    velocity = v;
    return v;
}

void buildWaterLevelDischargeTable(const ChannelParameters& p, double sqrtSlope, double qmin,
                                   double qmax, int n, int D, double dt, double divisor,
                                   WaterLevelDischargeTable& table) {
    WaterLevelDischargeTable& w = table;
    w.intervals = n;
    w.qmin = qmin;
    w.qmax = qmax;
    w.sqrtSlope = sqrtSlope;
    w.dlnq = std::log(qmax / qmin) / n;
    const int size = n + 2;
    for (std::vector<double>* a : {&w.q, &w.q_mm, &w.Q, &w.v, &w.vm, &w.vf, &w.t, &w.dm, &w.df,
                                   &w.floodShare})
        a->assign(size, 0.0);
    w.delta.assign(size, 0);

    double vm = 1.0;  // carried from class to class
    for (int i = n + 1; i >= 1; i--) {
        w.q[i] = std::exp(std::log(qmax) - (n + 1 - i) * w.dlnq);
        w.q_mm[i] = w.q[i] * 0.00006 * dt;
        const double Qtot = p.area * w.q[i] * 0.001 / divisor;
        w.Q[i] = Qtot;
        double Qm = Qtot, Qf = 0.0, dm = 0.0, df = 0.0, vf = 0.0, radius = 0.0;
        solveManning(Qm, p.widthMain, dm, radius, vm, p.kstMain, sqrtSlope, 50, 0.005);
        if (dm > p.depthMain) {
            vf = vm;
            for (int round = 0; round < 50; round++) {
                const double level = (dm + df + p.depthMain) / 2.0;
                df = level - p.depthMain;
                if (level < dm) {
                    const double move = std::min((dm - level) * p.widthMain * vm,
                                                 (dm - level) * p.widthFlood * vf);
                    Qm -= move;
                    Qf += move;
                } else {
                    const double move = std::min((level - dm) * p.widthMain * vm,
                                                 (level - dm) * p.widthFlood * vf);
                    Qf -= move;
                    Qm += move;
                }
                dm = level;
                solveManning(Qm, p.widthMain, dm, radius, vm, p.kstMain, sqrtSlope, 50, 0.005);
                solveManning(Qf, p.widthFlood, df, radius, vf, p.kstFlood, sqrtSlope, 50, 0.005);
                if (std::fabs(dm - df - p.depthMain) <= 0.01) break;
            }
        }
        w.vm[i] = vm;
        w.vf[i] = vf;
        w.v[i] = (Qf + Qm) != 0 ? (Qf * vf + Qm * vm) / (Qf + Qm) : 0.0;
        w.dm[i] = dm;
        w.df[i] = df;
        w.floodShare[i] = (Qf + Qm) != 0 ? Qf / (Qf + Qm) : 0.0;
        w.t[i] = p.length / w.v[i] / 3600.0;
    }

    // The smallest S with t[n+1]/S + dt/60 >= t[1]/S, found from its
    // closed form and checked against the condition itself.
    const double spread = (w.t[1] - w.t[n + 1]) * 60.0 / dt;
    if (!(spread < 1e6)) {
        w.largestDelay = -1;
        return;
    }
    int S = spread > 1 ? static_cast<int>(std::ceil(spread)) : 1;
    while (S > 1 && w.t[n + 1] / (S - 1) + dt / 60.0 >= w.t[1] / (S - 1)) S--;
    while (w.t[n + 1] / S + dt / 60.0 < w.t[1] / S) S++;
    w.numSubChannels = S;
    w.recessionMain = std::exp(-1.0 / p.storageMain);
    w.recessionFlood = std::exp(-1.0 / p.storageFlood);
    w.largestDelay = 0;
    for (int i = 1; i <= n + 1; i++) {
        const double delay = w.t[i] / (S * dt) * 60.0 * D;
        // A travel time beyond any sensible delay line is left to the caller
        // to refuse (largestDelay < 0).
        if (!(delay < 1e7)) {
            w.largestDelay = -1;
            return;
        }
        w.delta[i] = static_cast<int>(delay);
        w.largestDelay = std::max(w.largestDelay, w.delta[i]);
    }
    // A delay line beyond 50 million values is a channel no one meant.
    if (static_cast<double>(D + w.largestDelay) * S > 5e7) {
        w.largestDelay = -1;
        return;
    }
    w.numElements = (D + w.largestDelay) * S;
}

int getDischargeClass(const WaterLevelDischargeTable& table, double flowMM, double dt) {
    if (!(table.dlnq > 0)) return 1;
    double x = 16666.668 / dt * flowMM;
    if (!(x > 1e-7)) x = 1e-7;
    const double c = std::ceil(std::log(x / table.qmin) / table.dlnq);
    if (!(c > 1)) return 1;
    if (c >= table.intervals + 1) return table.intervals + 1;
    return static_cast<int>(c);
}

double mixConcentrations(double c1, double c2, double w1, double w2) {
    const double total = std::fabs(w1) + std::fabs(w2);
    return total == 0 ? 0.0 : (c1 * std::fabs(w1) + c2 * std::fabs(w2)) / total;
}

void routeSubChannel(double** series, int nTr, double** input, int D, int k, int P,
                     const WaterLevelDischargeTable& table, double dt, SubChannelState& state,
                     const double* halfLife) {
    // Translation: the class of the largest input sets the delay of the step.
    double largest = input[0][1];
    for (int s = 2; s <= D; s++) largest = std::max(largest, input[0][s]);
    const int dk = table.delta[getDischargeClass(table, largest, dt)];
    // Decay over the delay the input enters with, and over one step in the
    // reservoirs.
    double decay[2 * 64];
    std::vector<double> manyDecays;
    double* lineDecay = decay;
    if (nTr + 1 > 64) {
        manyDecays.assign(2 * (nTr + 1), 0.0);
        lineDecay = manyDecays.data();
    }
    double* storeDecay = lineDecay + (nTr + 1);
    for (int t = 1; t <= nTr; t++) {
        const bool decays = halfLife && halfLife[t] > 0;
        const double rate = decays ? -0.00048135220864810215 / halfLife[t] : 0.0;  // per minute
        lineDecay[t] = decays ? std::exp(dk * dt / D * rate) : 1.0;
        storeDecay[t] = decays ? std::exp(dt * rate) : 1.0;
        for (int s = 1; s <= D; s++) input[t][s] *= lineDecay[t];
    }

    const int base = (k - 1) * P;
    const int newEnd = base + dk + D + 1;
    const int last = state.lastPos;
    if (last >= newEnd) {
        // The delay shrank: the new input overtakes water still in transit
        // at newEnd..last. That water leaves all the same: at its own
        // position where the new input lands on it, and beyond the new
        // input with its last value, so it never leaves after water that
        // entered after it.
        const int insertEnd = newEnd + D - 1;
        for (int s = 1; s <= D; s++) {
            const int p = newEnd + s - 1;
            if (p <= last) {
                for (int t = 1; t <= nTr; t++)
                    series[t][p] = mixConcentrations(series[t][p], input[t][s], series[0][p], input[0][s]);
                series[0][p] += input[0][s];
            } else {
                for (int t = 0; t <= nTr; t++) series[t][p] = input[t][s];
            }
        }
        for (int p = insertEnd + 1; p <= last; p++) {
            for (int t = 1; t <= nTr; t++)
                series[t][insertEnd] =
                    mixConcentrations(series[t][insertEnd], series[t][p], series[0][insertEnd], series[0][p]);
            series[0][insertEnd] += series[0][p];
            series[0][p] = 0.0;
        }
    } else {
        if (last + 1 < newEnd) {
            // The delay grew: nothing entered the channel while the gap
            // behind the last stored value passes, so it carries no water
            // (and the concentrations of the water behind it).
            for (int t = 0; t <= nTr; t++) {
                const double fill = t == 0 ? 0.0 : input[t][1];
                for (int p = last + 1; p < newEnd; p++) series[t][p] = fill;
            }
        }
        for (int t = 0; t <= nTr; t++)
            for (int s = 1; s <= D; s++) series[t][newEnd + s - 1] = input[t][s];
    }
    for (int t = 0; t <= nTr; t++) {
        double* line = series[t];
        for (int p = base + 1; p <= base + P; p++) line[p] = line[p + D];
    }
    state.lastPos = newEnd - 1;

    // Retention: two linear reservoirs, the flood plain taking the share of
    // the class of what leaves the delay line.
    double leaving = series[0][base + 2];
    for (int p = base + 3; p <= base + D + 1; p++) leaving = std::max(leaving, series[0][p]);
    const double fs = table.floodShare[getDischargeClass(table, leaving, dt)];
    const double km = table.recessionMain, kf = table.recessionFlood;
    const double fsOld = state.floodShareOld;
    // The two reservoirs act as one of recession b = kf·fs + km·(1 − fs),
    // which holds b / (1 − b) times its last outflow. When the share moves,
    // b moves with it: that store then drains at the new 1 − b, or the
    // difference of the two stores would be water lost or made. (The
    // share set up before the first step belongs to no step.)
    double carry = 1.0;
    const bool shareMoved = state.retentionStarted && fs != fsOld;
    if (shareMoved)
        carry = (1.0 - (kf * fs + km * (1.0 - fs))) / (1.0 - (kf * fsOld + km * (1.0 - fsOld)));
    // The reservoirs mix what they hold with what enters and release
    // 1 − b of the mix: out = (1 − b)·(x + held), so the water leaving
    // carries the mix's concentration.
    const std::size_t row = static_cast<std::size_t>(D) + 2;
    if (nTr > 0 && state.storedConcentration.size() < (nTr + 1) * row)
        state.storedConcentration.assign((nTr + 1) * row, 0.0);
    const double release = 1.0 - (kf * fs + km * (1.0 - fs));
    for (int s = 1; s <= D; s++) {
        const double x = series[0][base + s];
        const double Qm = (1.0 - fs) * x;
        const double Qf = x * fs;
        double Sm = (1.0 - fsOld) * state.outflowOld[s];
        double Sf = state.outflowOld[s] * fsOld;
        if (shareMoved) {
            Sm *= carry;
            Sf *= carry;
        }
        const double out = (1.0 - kf) * Qf + Sf * kf + (1.0 - km) * Qm + Sm * km;
        const double kept = Sf * kf + Sm * km;
        input[0][s] = out;
        state.outflowOld[s] = out;
        const double held = release > 0 ? kept / release : 0.0;
        for (int t = 1; t <= nTr; t++) {
            double& c = state.storedConcentration[t * row + s];
            c *= storeDecay[t];
            // A reservoir that never releases keeps its own concentration.
            if (release > 0) c = mixConcentrations(c, series[t][base + s], held, x);
            input[t][s] = c;
        }
    }
    state.floodShareOld = fs;
    state.retentionStarted = true;
}
