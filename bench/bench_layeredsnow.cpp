// One sub-step of the soil column with heat transfer on 300 x 300 cells of
// 6 soil layers, once without snow and once under a layered snow pack of 5
// layers, as the cell loop runs it: the pack loaded from its stacks, the
// heat steps through snow and soil, the restructuring of the pack before
// and after the Richards iteration with the released water handed to the
// soil, and the write-back. Rows in parallel with a dynamic schedule, one
// column per thread. The air is at +2 deg C so that the pack melts.
// Printed: cell-steps per second on 1 and 4 threads for both columns.
// Run: build/bench/bench_layeredsnow [size]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "config/SoilTable.h"
#include "soil/LayeredSnowKernels.h"
#include "soil/SnowLayerRestructure.h"
#include "soil/SoilColumn.h"
#include "soil/SoilHeat.h"
#include "soil/SoilTypeHydraulics.h"
#include "soil/SoilWaterFlow.h"

namespace {

// Must agree with the layer count in the soil text parsed in main and with the loop there that
// builds the saturation tables.
constexpr int L = 6;

// Flat arrays over all cells: layer j of cell i is at i * (S + 1) + j, or i * (L + 1) + j for the
// soil. Layers count from 1, which leaves slot 0 free.
struct Pack {
    std::vector<double> solid, liquid, thickness, density, temperature;  // S + 1 per cell
    std::vector<double> theta, soilTemperature;                         // L + 1 per cell
};

// Returns the wall time of the cell loop alone and hands back a sample of the results through
// checksum. With S = 0 no snow type is passed on and the snow steps are skipped.
double run(const SoilTypeEntry& soil, const SoilTypeEntry& snow, int S, int size, int threads, double& checksum) {
    const long n = static_cast<long>(size) * size;
    const int P = S + 1;
    Pack p;
    p.solid.assign(n * P, 0.0);
    p.liquid.assign(n * P, 0.0);
    p.thickness.assign(n * P, -9999.0);
    p.density.assign(n * P, -9999.0);
    p.temperature.assign(n * P, -2.0);
    p.theta.assign(n * (L + 1), 0.3);
    p.soilTemperature.assign(n * (L + 1), 1.0);
    // Varies the pack between neighbouring cells: 20 per layer in cell 0, 26 in cell 6 and 20
    // again in cell 7.
    for (long i = 0; i < n; ++i)
        for (int j = 1; j <= S; ++j) p.solid[i * P + j] = 20.0 + (i % 7);
    // The density is scaled by 1/1000, so 250 becomes 0.25. The place table below keeps pointers
    // to this vector and to the snow type, so both must live through the loop.
    std::vector<double> nominal(static_cast<std::size_t>(S) + 1, 0.0);
    for (int j = 1; j <= S; ++j) nominal[j] = snow.DryDensity[j] / 1000.0;
    omp_set_num_threads(threads);
    // One scratch column per thread, picked by thread number, so no two threads write to the same
    // column. They are allocated before the clock starts.
    std::vector<std::unique_ptr<SoilColumn>> columns;
    for (int t = 0; t < threads; ++t) columns.emplace_back(new SoilColumn(L, S));
    const SoilTypeHydraulics hyd(soil, S > 0 ? &snow : nullptr, S);
    const SoilTypeThermal thermal(soil, S > 0 ? &snow : nullptr, S);
    HeatSettings hs;
    soilheat::ImplicitBoundary lower;
    lower.lowerTemperature = 2.0;
    WaterFlowSettings ws;
    ws.layeredSnow = S > 0;
    ws.seEffectSnow = 1.0;
    snowlayers::SnowPlaceTable table{snow.thickness.data(), nominal.data(), snow.Par_n.data(), snow.Par_m.data(),
                                     snow.alpha.data()};
    snowlayers::SnowRestructureSettings rs;
    const double delta = 3600.0;
    const int heatSteps = 4;
    const auto start = std::chrono::steady_clock::now();
#pragma omp parallel for schedule(dynamic)
    for (int r = 0; r < size; ++r) {
        SoilColumn& c = *columns[omp_get_thread_num()];
        for (int col = 0; col < size; ++col) {
            const long i = static_cast<long>(r) * size + col;
            // The column still holds the thread's previous cell, so it is cleared before anything
            // is loaded.
            c.clear();
            c.hasUnfrozen = true;
            double z = 500.0;
            c.geodetic[0] = z;
            // Index 0 is filled too, but lowers no boundary. From 500 at the surface, layers of
            // 0.3 put the base of layer 1 at 499.7 and that of layer 6 at 498.2.
            for (int k = 0; k <= L; ++k) {
                c.thickness[k] = soil.thickness[k];
                c.thetaSat[k] = c.tableThetaSat[k] = soil.theta_sat[k];
                c.thetaRes[k] = soil.theta_res[k];
                c.theta[k] = p.theta[i * (L + 1) + k];
                c.temperature[k] = p.soilTemperature[i * (L + 1) + k];
                c.unfrozen[k] = 1.0;
                c.dryConductivity[k] = soil.DryThermalConduct[k];
                if (k >= 1) c.geodetic[k] = (z -= soil.thickness[k]);
            }
            int top = 1;
            double* solid = &p.solid[i * P];
            double* liquid = &p.liquid[i * P];
            double* density = &p.density[i * P];
            if (S > 0) {
                // Snow sits above the soil at k = j - S: with 5 layers, j = 1 goes to -4 and j = 5
                // to 0. This overwrites what the soil loop put at index 0, so it has to come after
                // that loop.
                for (int j = 0; j <= S; ++j) {
                    const int k = j - S;
                    c.thetaSat[k] = c.tableThetaSat[k] = snow.theta_sat[j];
                    c.thetaRes[k] = snow.theta_res[j];
                    c.dryConductivity[k] = snow.DryThermalConduct[j];
                }
                // The load works through pointers into the cell's stacks and the thread's column,
                // so nothing has to be copied back from this struct.
                snowpack::PackLoad load;
                load.S = S;
                load.solid = solid;
                load.liquid = liquid;
                load.density = density;
                load.thickness = &p.thickness[i * P];
                load.temperature = &p.temperature[i * P];
                load.dryDensity = snow.DryDensity.data();
                load.dz = c.thickness;
                load.theta = c.theta;
                load.T = c.temperature;
                snowpack::loadPack(load);
                for (int j = 1; j <= S; ++j) {
                    const int k = j - S;
                    // A layer without water keeps the value left by clear().
                    if (c.theta[k] > 0.0)
                        c.unfrozen[k] = snow.computeLiquidFraction(j, c.temperature[k], c.theta[k],
                                                                   snow.theta_res[j], snow.theta_sat[j]);
                }
                snowpack::restackSnowBoundaries(S, c.thickness, c.geodetic);
                // Index of the uppermost layer in use: 5 snow layers give -4, none gives 1, the
                // first soil layer. The heat and water steps take top - 1, the index just above
                // it.
                top = 1 - snowpack::countSnowLayers(S, solid);
            }
            // Splits the 3600 s into 4 steps of 900 s.
            for (int h = 0; h < heatSteps; ++h)
                soilheat::runHeatStep(c, thermal, hs, top - 1, 2.0, 2.0, 1.0, lower, delta / heatSteps);
            double excess = 0.0;
            if (S > 0) {
                // The restructuring runs first, as the inner call; the water it releases goes into
                // the soil, and what the infiltration returns is kept as excess.
                excess = snowpack::infiltrateReleasedWater(
                    snowlayers::restructureSnowLayers(S, solid, liquid, c.theta, c.thetaSat, c.thickness, c.unfrozen,
                                                      density, c.temperature, table, rs),
                    L, c.theta, c.thetaSat, c.thickness);
                // The restructuring may have changed the number of layers, so top is taken again
                // before the water step uses it.
                top = 1 - snowpack::countSnowLayers(S, solid);
            }
            WaterFlowCell cell;
            cell.top = top - 1;
            cell.groundwaterLayer = L;
            cell.tableElevation = c.geodetic[L];
            // The rate is 1 / (3600 * 1000), about 2.78e-7, which is 1 mm per hour expressed in
            // m/s.
            soilwater::iterateWaterStep(c, hyd, ws, cell, 1, 1.0 / (delta * 1000.0), delta);
            // Water released after the water step is no longer handed to the soil but added to the
            // excess.
            if (S > 0)
                excess += snowlayers::restructureSnowLayers(S, solid, liquid, c.theta, c.thetaSat, c.thickness,
                                                            c.unfrozen, density, c.temperature, table, rs);
            // Thickness and temperature live in the column during the step and must be copied
            // back. Solid, liquid and density were passed as pointers into the pack and need no
            // copy.
            for (int j = 1; j <= S; ++j) {
                p.thickness[i * P + j] = c.thickness[j - S];
                p.temperature[i * P + j] = c.temperature[j - S];
            }
            for (int k = 1; k <= L; ++k) {
                p.theta[i * (L + 1) + k] = c.theta[k];
                p.soilTemperature[i * (L + 1) + k] = c.temperature[k];
            }
            // Slot 0 belongs to no layer, so it can carry the excess into the checksum; without
            // snow it is the cell's single slot.
            p.liquid[i * P] = excess;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    checksum = 0.0;
    // Samples every 997th cell, 91 of 90,000 at the default size. The sum runs serially in index
    // order, so the thread count does not change the order of addition.
    for (long i = 0; i < n; i += 997) checksum += p.theta[i * (L + 1) + 1] + p.liquid[i * P] + p.solid[i * P + S];
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    // Sizes below 10 are raised to 10, which also covers text that atoi turns into 0.
    const int size = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    SoilTypeEntry soil, snow;
    soil.parse(nullptr,
               "1 loam { method = MultipleHorizons; layers = 6; thickness = 0.3; ksat = 2e-5; theta_sat = 0.45; "
               "theta_res = 0.05; alpha = 1.5; Par_n = 1.4; DryDensity = 1500; DryHeatCapacity = 800; "
               "DryThermalConduct = 0.58; }",
               "MultipleHorizons");
    snow.parse(nullptr,
               "1 snow { method = MultipleHorizons; layers = 5; thickness = 0.1; ksat = 1e-4; theta_sat = 0.95; "
               "theta_res = 0.02; alpha = 3.5; Par_n = 2.5; DryDensity = 250; DryHeatCapacity = 2090; "
               "DryThermalConduct = 0.3; KMinFrozenSoil = 1e-10; }",
               "MultipleHorizons");
    // Gives the soil the same minimum that the snow text sets through KMinFrozenSoil.
    soil.setKMinFrozenSoil(1e-10);
    for (int j = 1; j <= 6; ++j) soil.buildSaturationTables(j, 1.22);
    for (int j = 1; j <= 5; ++j) snow.buildSaturationTables(j, 1.22);
    const double cells = static_cast<double>(size) * size;
    std::printf("soil column with heat transfer, %d x %d cells x %d soil layers, 1 sub-step of 1 water step and 4 "
                "heat steps\n",
                size, size, L);
    for (int S : {0, 5})
        for (int threads : {1, 4}) {
            double checksum = 0.0;
            // Each run builds its own pack from the same start values, so checksums for the same S
            // can be compared between 1 and 4 threads.
            const double seconds = run(soil, snow, S, size, threads, checksum);
            std::printf("%d snow layers, %d thread(s): %.3f s, %.3g cell-steps/s (checksum %.9g)\n", S, threads,
                        seconds, cells / seconds, checksum);
        }
    return 0;
}
