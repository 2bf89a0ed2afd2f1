// The per-cell work of the snow step on 1000 x 1000 cells, as the cell loop
// does it: the point model (split, accumulation, melt or the cold balance),
// the retention of liquid water, snow days, snow age and the snow albedo,
// rows in parallel with a dynamic schedule. Hourly steps of a winter day and
// night (air temperature -8..+4 °C varying over the grid and the steps,
// snowfall on some steps) for the degree-day method (1) and the energy
// balance (5). Printed: cell-steps per second and per second and core, on 1
// and 4 threads. The grid table, the statistics and the outputs are not
// part of it.
// Run: build/bench/bench_snow [steps]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "snow/SnowPoint.h"

namespace {

constexpr int N = 1000;

struct Grids {
    std::vector<double> solid, liquid, snowTemp, surfTemp, age, albedo, outflow, days, elevation;
    explicit Grids(double nodata)
        : solid(N * N, 0.0), liquid(N * N, 0.0), snowTemp(N * N, nodata), surfTemp(N * N, nodata),
          age(N * N, 0.0), albedo(N * N, 0.2), outflow(N * N, 0.0), days(N * N, 0.0), elevation(N * N) {
        for (int r = 0; r < N; ++r)
            for (int c = 0; c < N; ++c) elevation[r * N + c] = 200.0 + 0.8 * r + 0.3 * c;
    }
};

double runSteps(int method, int steps, int threads, double& checksum) {
    snowpoint::Parameters p;
    p.method = method;
    p.transzone = 1.0;
    p.T0R = 1.0;
    p.T0 = 0.0;
    p.DDF = 3.0;
    p.intervalMinutes = 60.0;
    Grids g(p.nodata);
    const double n = 1440.0 / p.intervalMinutes;
    omp_set_num_threads(threads);
    const auto start = std::chrono::steady_clock::now();
    for (int step = 0; step < steps; ++step) {
        const double hour = step % 24;
        const double daily = 6.0 * std::sin((hour - 9.0) * 3.141592653 / 12.0);
        const double snowfall = step % 5 < 2 ? 1.5 : 0.0;
#pragma omp parallel for schedule(dynamic)
        for (int r = 0; r < N; ++r) {
            for (int c = 0; c < N; ++c) {
                const int i = r * N + c;
                snowpoint::CellInput in;
                in.temperature = -2.0 + daily - 0.004 * g.elevation[i] + 0.5 * std::sin(0.01 * c);
                in.precipitation = snowfall;
                in.wind = 2.0;
                in.humidity = 0.8;
                in.radiation = hour > 7 && hour < 17 ? 200.0 : 0.0;
                in.cloudiness = 0.5;
                in.albedo = g.albedo[i];
                in.elevation = g.elevation[i];
                snowpoint::CellState st{g.solid[i], g.liquid[i], g.solid[i] + g.liquid[i], g.snowTemp[i],
                                        g.surfTemp[i]};
                const snowpoint::Result res = snowpoint::computeSnowPoint(p, in, st);
                // Retention of liquid water (10 % of the solid storage).
                const double x = std::min(st.solid, res.melt);
                st.liquid += x;
                st.solid -= x;
                g.outflow[i] = 0.0;
                if (st.liquid > st.solid * 0.1) {
                    g.outflow[i] = st.liquid - st.solid * 0.1;
                    st.liquid = st.solid * 0.1;
                }
                g.solid[i] = st.solid;
                g.liquid[i] = st.liquid;
                g.snowTemp[i] = st.snowTemp;
                g.surfTemp[i] = st.surfaceTemp;
                const double swe = st.solid + st.liquid;
                g.days[i] = swe > 5.0 ? 1.0 / n : 0.0;
                if (in.temperature <= p.T0R + p.transzone && snowfall > 1.0 && swe > 5.0)
                    g.age[i] = 0.0;
                else
                    g.age[i] += 1.0 / n;
                g.albedo[i] = swe > 5.0 ? 0.4 + 0.5 * std::exp(-(in.temperature <= 0.0 ? 0.12 : 0.05) * g.age[i])
                                        : 0.2;
            }
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    checksum = 0.0;
    for (int i = 0; i < N * N; i += 997) checksum += g.solid[i] + g.outflow[i];
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int steps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 24;
    for (int method : {1, 5}) {
        for (int threads : {1, 4}) {
            double checksum = 0.0;
            const double seconds = runSteps(method, steps, threads, checksum);
            const double cellSteps = static_cast<double>(N) * N * steps;
            std::printf("method %2d (%s), %d thread(s), %d hourly steps of %d x %d cells: %.3f s, "
                        "%.3g cell-steps/s, %.3g cell-steps/s per core (checksum %.6g)\n",
                        method, method == 1 ? "degree-day" : "energy balance", threads, steps, N, N, seconds,
                        cellSteps / seconds, cellSteps / seconds / threads, checksum);
        }
    }
    return 0;
}
