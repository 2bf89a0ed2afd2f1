// One sub-step of the soil column solver on 1000 x 1000 cells of 6 layers,
// as the cell loop runs it without heat transfer: the column is loaded from
// the state stacks, split of the input, macropores, root uptake and soil
// evaporation, the baseflow law and its withdrawal, the Richards iteration,
// groundwater head and recharge, the surface and the write-back. Rows in
// parallel with a dynamic schedule, one set of work vectors per thread.
// Rain falls on a third of the rows so that wet and dry columns mix.
// Printed: cell-steps per second and per second and core on 1 and 4
// threads, and the bytes of state and per-step grids per cell; once with
// dump mode off (a flag test per water step) and once on (the snapshot at
// the step's start and the misbehaviour test after the iteration; no cell
// misbehaves, so no file is written). The grid
// table, the statistics and the gathering are not part of it.
// Run: build/bench/bench_soilstep [sub-steps] [size]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "config/SoilTable.h"
#include "soil/SoilColumn.h"
#include "soil/SoilDump.h"
#include "soil/SoilExchanges.h"
#include "soil/SoilLowerBoundary.h"
#include "soil/SoilTypeHydraulics.h"
#include "soil/SoilWaterFlow.h"
#include "soil/SoilWaterStep.h"

namespace {

// Layers are numbered 1 to L from the top; level 0 stands for the surface.
constexpr int L = 6;
constexpr int LEVELS = L + 1;

// What a cell keeps between sub-steps. Layer k of cell i is at i * LEVELS + k, so layer 3 of cell
// 2 is element 17. A cell's levels are adjacent, and threads working on different rows never write
// the same element.
struct State {
    long cells;
    std::vector<double> theta, heads, geodetic, flux;        // LEVELS per cell
    std::vector<double> distance, level, thetaLevel, baseflow;  // per cell
    std::vector<double> direct, interflow, recharge, input;    // per cell
    explicit State(long n)
        : cells(n), theta(n * LEVELS), heads(n * LEVELS), geodetic(n * LEVELS), flux(n * LEVELS, 0.0),
          distance(n, -1.2), level(n, 5), thetaLevel(n, 0.4), baseflow(n, 0.0), direct(n, 0.0), interflow(n, 0.0),
          recharge(n, 0.0), input(n, 0.0) {}
    long dumps = 0;  // misbehaving steps found in dump mode
    // Four stacks of 7 levels and 8 single values make 36 doubles, or 288 bytes.
    static double bytesPerCell() { return (4.0 * LEVELS + 8.0) * sizeof(double); }
};

// Builds a fresh state, advances every cell by subSteps and returns the seconds of that loop
// alone; setting up the state and the work vectors is not timed. All cells share one soil type.
double run(const SoilTypeEntry& soil, int size, int subSteps, int threads, bool dumpMode, double& checksum) {
    const long n = static_cast<long>(size) * size;
    State s(n);
    for (long i = 0; i < n; ++i) {
        // The surface rises by 0.001 per column, and the loop below subtracts one thickness per
        // layer, so geodetic[k] is the lower edge of layer k. With layers of 0.3, column 0 goes
        // from 500 down to 498.2.
        double z = 500.0 + 0.001 * (i % size);
        s.geodetic[i * LEVELS] = z;
        for (int k = 1; k <= L; ++k) {
            z -= soil.thickness[k];
            s.geodetic[i * LEVELS + k] = z;
            // Layers 5 and 6 start saturated and the ones above at 0.31 to 0.34. This agrees with
            // the initial level of 5 and distance of -1.2, which is four layers of 0.3 below the
            // surface.
            s.theta[i * LEVELS + k] = k >= 5 ? soil.theta_sat[k] : 0.30 + 0.01 * k;
        }
        s.input[i] = (i / size) % 3 == 0 ? 4.0 : 0.0;  // mm per sub-step
    }
    omp_set_num_threads(threads);
    // One set of work vectors per thread, picked by the thread number. There must be at least as
    // many sets as threads in the parallel loop, which is why both use the same count.
    std::vector<std::unique_ptr<SoilColumn>> columns;
    std::vector<std::vector<double>> fieldCap, uptake;
    std::vector<soildump::Snapshot> snapshots(static_cast<std::size_t>(threads));
    const double realT[2] = {0.0, 0.0};
    for (int t = 0; t < threads; ++t) {
        soildump::Extent e;
        e.N = L;
        snapshots[static_cast<std::size_t>(t)].shape(e);
        columns.emplace_back(new SoilColumn(L, 0));
        fieldCap.emplace_back(L + 2, 0.0);
        uptake.emplace_back(L + 2, 0.0);
    }
    const SoilTypeHydraulics hyd(soil);
    WaterFlowSettings ws;
    const double delta = 3600.0;
    // Converts between mm per sub-step and m/s: 4 mm in 3600 s is 4 / 3.6e6, about 1.1e-6 m/s.
    // Dividing gives the rate, multiplying gives mm again.
    const double cf = delta * 1000.0;
    const auto start = std::chrono::steady_clock::now();
    // Sub-steps run one after the other because each starts from the state the last one wrote.
    // Within a sub-step the cells do not read each other, so the rows can be shared out freely.
    for (int step = 0; step < subSteps; ++step) {
#pragma omp parallel for schedule(dynamic)
        for (int r = 0; r < size; ++r) {
            const int t = omp_get_thread_num();
            SoilColumn& c = *columns[t];
            double* fc = fieldCap[t].data();
            for (int col = 0; col < size; ++col) {
                const long i = static_cast<long>(r) * size + col;
                // The column still holds the last cell this thread worked on, so it is cleared
                // before loading.
                c.clear();
                for (int k = 0; k <= L; ++k) {
                    c.thickness[k] = soil.thickness[k];
                    c.thetaSat[k] = c.tableThetaSat[k] = soil.theta_sat[k];
                    c.thetaRes[k] = soil.theta_res[k];
                    c.theta[k] = s.theta[i * LEVELS + k];
                    c.heads[k] = s.heads[i * LEVELS + k];
                    c.geodetic[k] = s.geodetic[i * LEVELS + k];
                    // Without heat transfer there is no ice, so all water counts as unfrozen.
                    c.unfrozen[k] = 1.0;
                }
                // Water content at a suction of 3.45, used below as field capacity by the
                // extraction, the baseflow withdrawal and the groundwater head.
                for (int k = 1; k <= L; ++k) fc[k] = hyd.thetaFromSuction(k, 3.45, c.thetaRes[k], c.thetaSat[k]);
                double offered = s.input[i] / cf;
                soildump::StepValues dump;
                if (dumpMode) {
                    dump.realTranspiration = realT;
                    dump.fieldCapacity = fc;
                    dump.baseflow = s.baseflow[i] / cf;
                    dump.waterSteps = 1;
                    dump.delta = delta;
                    // Must come before the macropores, the extraction and the iteration work on
                    // the column, or the snapshot would no longer show the state the step began
                    // with.
                    soildump::takeSnapshot(snapshots[static_cast<std::size_t>(t)], c, dump);
                }
                soilexchange::MacroporeSoil ms;
                ms.threshold = soil.getPMacroThresh();
                ms.capacity = soil.getMacroCapacity();
                ms.depth = soil.getMacroDepth();
                ms.reduction = soil.getCapacityRedu();
                const double macro = soilexchange::fillMacropores(offered, ms, L, c.thickness, c.macroporeCapacity,
                                                                  c.thetaSat, c.theta, cf, c.macroporeInflow);
                // The layer number is stored as a double. This old value is kept beside the new
                // level because the recharge needs both.
                const int level0 = static_cast<int>(s.level[i]);
                soilexchange::RootParameters rp;
                rp.potential = 0.1 / cf;
                rp.soilEvaporation = 0.05 / cf;
                rp.evapMaxDepth = soil.getEvapMaxDepth();
                double depth = 0.8;
                // The uptake vector belongs to the thread and not to the cell, so the last cell's
                // values have to go.
                std::fill(uptake[t].begin(), uptake[t].end(), 0.0);
                const int roots = soilexchange::distributeTranspiration(c, hyd, rp, depth, uptake[t].data(), level0, delta);
                const waterstep::Extraction x = waterstep::extractFromColumn(
                    L, roots, level0, delta, c.thickness, c.thetaRes, fc, c.theta, c.transpirationOut, c.evaporationOut);
                // The rate follows from the groundwater distance left by the previous sub-step,
                // not from a head of this one.
                double b = lowerboundary::baseflowLawRate(0.2, 0.5, s.distance[i], 1, cf, 1);
                double thetaLevel = s.thetaLevel[i];
                // The layer is looked up only now, so that it reflects the water contents after
                // root uptake and evaporation.
                int level = lowerboundary::levelLayer(level0, L, c.theta, c.thetaSat);
                thetaLevel = c.theta[level];
                const double withdrawn =
                    lowerboundary::withdrawBaseflow(b, delta, L, c.thickness, fc, c.theta, c.baseflowOut, level, thetaLevel);
                // The distance is negative below the surface, so a surface at 500 and a distance
                // of -1.2 put the table at 498.8.
                const double h0 = s.distance[i] + c.geodetic[0];
                WaterFlowCell cell;
                cell.groundwaterLayer = level;
                cell.tableElevation = h0;
                cell.drainageDensity = 2.0;
                cell.tanBeta = 0.05;
                cell.cellsize = 100.0;
                // The outflows set above enter here together with the offered water. The lower
                // bound of 1 keeps the layer argument valid when no layer had evaporation.
                soilwater::iterateWaterStep(c, hyd, ws, cell, std::max(1, x.deepestEvaporation), offered, delta);
                if (dumpMode) {
                    soildump::ColumnNow now;
                    now.N = L;
                    now.theta = c.theta;
                    now.thetaSat = c.thetaSat;
                    now.baseflow = withdrawn;
                    if (soildump::testStep(now, nullptr).any()) {
#pragma omp atomic
                        // The counter is shared by all threads, unlike the per-cell elements, so
                        // the increment has to be atomic.
                        ++s.dumps;
                    }
                }
                double lat = 0.0;
                for (int k = 1; k <= L; ++k) lat += c.interflowOut[k];
                // The new head comes from the water contents after the iteration, while h0 still
                // holds the head from before it.
                const double H = lowerboundary::groundwaterHead(level, c.theta, c.thetaSat, fc, c.thickness,
                                                                c.geodetic, thetaLevel);
                soilexchange::RechargeInput ri;
                ri.newTable = H;
                ri.oldTable = h0;
                ri.oldLayer = level0;
                ri.newLayer = level;
                ri.baseflow = withdrawn;
                // Needs the old and the new table with their layers, so it must run before
                // distance and level are overwritten below.
                s.recharge[i] = soilexchange::computeRecharge(c, ri, c.upwardExcess, delta);
                const waterstep::SurfaceResult sr =
                    waterstep::settleSurface(offered, 0.0, c.upwardExcess[0], c.flux[0], cf, 0.0, 0.0, macro);
                s.direct[i] = sr.directRunoff;
                s.interflow[i] = lat * cf;
                s.baseflow[i] = withdrawn * cf;
                // Stored relative to the surface, the form from which the next sub-step rebuilds
                // h0.
                s.distance[i] = H - c.geodetic[0];
                s.level[i] = level;
                s.thetaLevel[i] = thetaLevel;
                // Level 0 is not written back, and geodetic is left out because the elevations do
                // not change.
                for (int k = 1; k <= L; ++k) {
                    s.theta[i * LEVELS + k] = c.theta[k];
                    s.heads[i * LEVELS + k] = c.heads[k];
                    s.flux[i * LEVELS + k] = c.flux[k];
                }
            }
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    checksum = static_cast<double>(s.dumps);
    // Samples every 997th cell on top of the dump count. Printing the sum keeps the results in use
    // and lets runs with different thread counts be compared.
    for (long i = 0; i < n; i += 997) checksum += s.theta[i * LEVELS + 1] + s.direct[i] + s.baseflow[i];
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is raised to 1 sub-step here, and to 10 cells a
    // side below.
    const int subSteps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    const int size = argc > 2 ? std::max(10, std::atoi(argv[2])) : 1000;
    SoilTypeEntry soil;
    soil.parse(nullptr,
               "1 loam { method = MultipleHorizons; layers = 6; thickness = 0.3; ksat = 2e-5; k_recession = 0.5; "
               "theta_sat = 0.45; theta_res = 0.05; alpha = 1.5; Par_n = 1.4; }",
               "MultipleHorizons");
    // Computed as a double, since the square of a size such as 50000 does not fit an int.
    const double cells = static_cast<double>(size) * size;
    std::printf("soil column solver, %d x %d cells x %d layers, %d sub-step(s) of 1 water step\n", size, size, L,
                subSteps);
    std::printf("state and per-step grids: %.0f bytes per cell; work vectors: %zu bytes per thread\n",
                State::bytesPerCell(), static_cast<std::size_t>(41 * 2 * (L + 1) * sizeof(double)));
    // Each of the four runs builds its own state, so all of them do the same work from the same
    // start.
    for (bool dumpMode : {false, true})
        for (int threads : {1, 4}) {
            double checksum = 0.0;
            const double seconds = run(soil, size, subSteps, threads, dumpMode, checksum);
            const double rate = cells * subSteps / seconds;
            std::printf("dump mode %s, %d thread(s): %.3f s, %.3g cell-steps/s, %.3g cell-steps/s per core "
                        "(checksum %.9g)\n",
                        dumpMode ? "on " : "off", threads, seconds, rate, rate / threads, checksum);
        }
    return 0;
}
