// Reservoirs of a daily routing step with internal steps of 1 s: 86,400
// internal steps per reservoir and step, over 100 reservoirs in a row (each
// taking the outflow of the one before) under a three-row rule table with
// a running average of the volumes. Reports the time of one daily step,
// which instance 0 spends alone.
// Run: build/bench/bench_routing_reservoirs [days]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "routing/SP_class.h"

int main(int argc, char** argv) {
    const int days = argc > 1 ? std::atoi(argv[1]) : 3;
    constexpr int N = 100;
    const double dt = 1440;
    std::vector<SP_class> reservoirs(N);
    ReservoirSettings s;
    s.tracerNames.assign(1, "");
    s.decay.assign(1, 0.0);
    s.interval = 1440;
    for (SP_class& sp : reservoirs) {
        sp.setParameters(s);
        sp.reservoirState[0] = 5e6;
        sp.dTmin = 1;
        sp.UseRunningAvg = 72;
        sizeRuleTable(sp.rules, 3, 1);
        sp.rules.x = {0, 0, 5e6, 1e8};
        sp.rules.y[1] = {0, 0, 20, 500};
        computeRuleSlopes(sp.rules);
    }
    double* flow[1] = {nullptr};
    std::vector<double> routed(2, 0.0);
    flow[0] = routed.data();
    const auto t0 = std::chrono::steady_clock::now();
    double out = 0;
    for (int d = 1; d <= days; d++) {
        double q = 30;
        for (SP_class& sp : reservoirs) {
            sp.runStep(dt, 0, 0, flow, &q, 2001, 1, d, 24, 0);
            q = sp.outflow;
        }
        out = q;
    }
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("reservoirs: %d, internal steps per daily step: 86400, days: %d\n", N, days);
    std::printf("time of one daily routing step over all reservoirs: %.3f s (%.1f ns per internal step)\n",
                secs / days, secs / days / N / 86400 * 1e9);
    std::printf("outflow of the last reservoir: %g m3/s\n", out);
    return 0;
}
