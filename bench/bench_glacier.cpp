// The glacier path of the snow step on 1000 x 1000 cells, with static
// glaciers (ice and firn, degree-day) on a tenth of the cells, against the
// same step without glaciers: per cell the snow split and melt of the cell
// (and, on glacier cells, of the glacierized part), ice or firn melt, then
// the per-subbasin melt sums (rows in parallel, each row in column order,
// rows added in order) and the three linear storages of each of 100
// subbasins. Hourly steps of a spring day (-4..+8 °C). Printed: time per
// step on 1 and 4 threads. The grid table, the statistics and the outputs
// are not part of it.
// Run: build/bench/bench_glacier [steps]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "snow/GlacierMelt.h"
#include "snow/LinearStorage.h"
#include "snow/SnowPoint.h"

namespace {

constexpr int N = 1000;
constexpr int SUBBASINS = 100;  // 100 x 100 cells each

// State of all cells as flat arrays, with cell (r, c) at r * N + c and both indexes from 0. The
// arrays starting with g hold the snow of the glacierized part, kept apart from the cell's own
// snow.
struct Grids {
    std::vector<double> solid, liquid, gSolid, gLiquid, outflow, gOut, ice, firn, glacier, elevation;
    Grids()
        : solid(N * N, 50.0), liquid(N * N, 0.0), gSolid(N * N, 50.0), gLiquid(N * N, 0.0), outflow(N * N, 0.0),
          gOut(N * N, 0.0), ice(N * N, 0.0), firn(N * N, 0.0), glacier(N * N, 0.0), elevation(N * N) {
        for (int r = 0; r < N; ++r)
            for (int c = 0; c < N; ++c) {
                // Rises from 200 in the first cell to 1298.9 in the last, so temperature differs
                // from cell to cell.
                elevation[r * N + c] = 200.0 + 0.8 * r + 0.3 * c;
                // Rows 3, 13, 23 and so on are glacier rows, which makes 100 rows of 1000 cells.
                // Every third column gets the value 2, the others 1.
                if (r % 10 == 3) glacier[r * N + c] = c % 3 == 0 ? 2.0 : 1.0;
            }
    }
};

// Numbers run from 1 to 100 along each band of 100 rows: row 234, column 567 gives 2 * 10 + 5 + 1
// = 26. Slot 0 of the sums therefore stays unused.
int subbasinOf(int r, int c) { return (r / 100) * 10 + c / 100 + 1; }

// Builds its whole state anew on each call, so runs with other settings start from the same snow.
// The set-up is not timed.
double runSteps(bool glaciers, int steps, int threads, double& checksum) {
    snowpoint::Parameters p;
    p.method = 1;
    p.transzone = 1.0;
    p.T0R = 1.0;
    p.DDF = 3.0;
    p.intervalMinutes = 60.0;
    // Steps per day; it has to agree with the interval of 60 minutes set above.
    const double n = 24.0;
    Grids g;
    // Each row has its own block of 101 * 3 sums, so threads add up their melt without locks.
    std::vector<double> partial(static_cast<size_t>(N) * (SUBBASINS + 1) * 3, 0.0);
    std::vector<double> Q(static_cast<size_t>(SUBBASINS + 1) * 3, 0.0);
    omp_set_num_threads(threads);
    const auto start = std::chrono::steady_clock::now();
    for (int step = 0; step < steps; ++step) {
        const double hour = step % 24;
        // Zero at hour 9, +6 at hour 15 and -6 at hour 3. At hour 15 the lowest cell, at 200, gets
        // 2 + 6 - 0.4 = 7.6.
        const double daily = 6.0 * std::sin((hour - 9.0) * 3.141592653 / 12.0);
        const double rain = step % 7 == 0 ? 1.0 : 0.0;
#pragma omp parallel for schedule(dynamic)
        // Glacier rows take the other branch and cost a different time, which is why rows are
        // handed out dynamically. A row writes only its own cells and its own block, so it does
        // not matter which thread gets it.
        for (int r = 0; r < N; ++r) {
            double* row = &partial[static_cast<size_t>(r) * (SUBBASINS + 1) * 3];
            // The sums are those of one step; without clearing, the melt of earlier steps would be
            // added again.
            std::fill(row, row + (SUBBASINS + 1) * 3, 0.0);
            for (int c = 0; c < N; ++c) {
                const int i = r * N + c;
                const double T = 2.0 + daily - 0.002 * g.elevation[i];
                const double R = glaciers ? g.glacier[i] : 0.0;
                double melt;
                if (R > 0.0) {
                    const double F = glaciermelt::snowShare(T, p.T0R, p.transzone);
                    // Both storages are noted before the precipitation is added, so the melt
                    // potentials are computed from the snow left by the previous step.
                    const double previous = g.solid[i] + g.liquid[i];
                    const double previousGlacier = g.gSolid[i] + g.gLiquid[i];
                    g.solid[i] += F * rain;
                    g.liquid[i] += (1.0 - F) * rain;
                    g.gSolid[i] += F * rain;
                    g.gLiquid[i] += (1.0 - F) * rain;
                    melt = glaciermelt::snowMeltPotential(1, T, 0.0, n, 4.0, 0.0, 0.0, 0.0, previous);
                    const double Mg = glaciermelt::snowMeltPotential(1, T, 0.0, n, 4.0, 0.0, 0.0, 0.0, previousGlacier);
                    g.gOut[i] = glaciermelt::meltGlacierSnow(g.gSolid[i], g.gLiquid[i], Mg, 0.1);
                    glaciermelt::IceFirnInput in;
                    in.T = T;
                    in.stepsPerDay = n;
                    in.ddfIce = 8.0;
                    in.ddfFirn = 6.0;
                    in.glacierValue = R;
                    // Read after meltGlacierSnow has been called, so this order has to stay.
                    in.glacierSnowSolid = g.gSolid[i];
                    in.snowMelt = Mg;
                    const glaciermelt::IceFirnMelt m = glaciermelt::meltIceAndFirn(in);
                    g.ice[i] = m.ice;
                    g.firn[i] = m.firn;
                } else {
                    snowpoint::CellInput in;
                    in.temperature = T;
                    in.precipitation = rain;
                    snowpoint::CellState st{g.solid[i], g.liquid[i], g.solid[i] + g.liquid[i], p.nodata, p.nodata};
                    melt = snowpoint::computeSnowPoint(p, in, st).melt;
                    g.solid[i] = st.solid;
                    g.liquid[i] = st.liquid;
                }
                // Shared by both branches. Melt is capped by the solid snow, and liquid beyond a
                // tenth of what remains solid runs off. With 50 solid, 0 liquid and a melt of 6,
                // this leaves 44 solid and 4.4 liquid, and 1.6 flows out.
                const double x = std::min(g.solid[i], melt);
                g.liquid[i] += x;
                g.solid[i] -= x;
                g.outflow[i] = 0.0;
                if (g.liquid[i] > g.solid[i] * 0.1) {
                    g.outflow[i] = g.liquid[i] - g.solid[i] * 0.1;
                    g.liquid[i] = g.solid[i] * 0.1;
                }
                if (R > 0.0) {
                    // The order ice, firn, snow outflow must match that of ks below.
                    double* s = &row[static_cast<size_t>(subbasinOf(r, c)) * 3];
                    s[0] += g.ice[i];
                    s[1] += g.firn[i];
                    s[2] += g.gOut[i];
                }
            }
        }
        if (glaciers) {
            // Adding the rows in a fixed order keeps rounding the same for any number of threads,
            // so the checksums of 1 and 4 threads can be compared.
            std::vector<double> sums((SUBBASINS + 1) * 3, 0.0);
            for (int r = 0; r < N; ++r)
                for (int k = 0; k < (SUBBASINS + 1) * 3; ++k)
                    sums[static_cast<size_t>(k)] += partial[static_cast<size_t>(r) * (SUBBASINS + 1) * 3 + k];
            const double ks[3] = {240.0, 120.0, 48.0};
            for (int s = 1; s <= SUBBASINS; ++s)
                for (int k = 0; k < 3; ++k) {
                    const size_t j = static_cast<size_t>(s) * 3 + k;
                    // A subbasin has 100 x 100 cells, so dividing by 10000 gives the mean over its
                    // whole area, not just over its 1000 glacier cells. Q carries each storage's
                    // outflow into the next step.
                    Q[j] = linearstorage::outflow(Q[j], sums[j] / 10000.0, 0.1, ks[k], 1.0);
                }
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    checksum = 0.0;
    // Steps of 997 also shift the column, as in (0, 0), (0, 997), (1, 994), so the sample does not
    // stay in a few columns. Without glaciers Q stays zero and adds nothing.
    for (int i = 0; i < N * N; i += 997) checksum += g.solid[i] + g.outflow[i] + g.ice[i];
    for (double q : Q) checksum += q;
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number; at least one step keeps the division by steps below
    // valid.
    const int steps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 24;
    for (bool glaciers : {false, true}) {
        for (int threads : {1, 4}) {
            double checksum = 0.0;
            const double seconds = runSteps(glaciers, steps, threads, checksum);
            // The percent sign of the glacier label is in an argument, not in the format, so it is
            // not doubled.
            std::printf("%s, %d thread(s), %d hourly steps of %d x %d cells: %.3f s, %.2f ms per step "
                        "(checksum %.6g)\n",
                        glaciers ? "glaciers on 10 % of the cells" : "no glaciers", threads, steps, N, N, seconds,
                        1000.0 * seconds / steps, checksum);
        }
    }
    return 0;
}
