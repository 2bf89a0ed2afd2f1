// Look-ups per second of the soil tables: water content -> suction,
// water content -> relative conductivity, suction -> water content, and the
// unfrozen fraction of a column, as the soil model calls them per cell,
// layer and sub-step.
#include <mpi.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <vector>

#include "base/DiagStream.h"
#include "config/SoilTable.h"

namespace {

// Runs body once and divides count by the elapsed seconds, so count must equal the look-ups that
// body makes. Taking the callable as a template parameter lets the compiler inline it, without an
// indirect call.
template <typename F>
double perSecond(long count, F&& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return count / took.count();
}

}  // namespace

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    std::ostringstream console;
    {
        DiagStream diag("bench_diag.xml", 0, console);
        SoilTypeEntry soil;
        soil.parse(&diag,
                   "1 bench { method = MultipleHorizons; layers = 2 2 2; ksat = 1e-5; theta_sat = 0.45 0.42 0.40; "
                   "theta_res = 0.05 0.06 0.08; alpha = 1.5 1.0 0.8; Par_n = 1.6 1.4 1.3; thickness = 0.1 0.2 0.4; "
                   "DryHeatCapacity = 800; DryDensity = 1500; }",
                   "MultipleHorizons");
        // The tables are built for layer 0 as well as for the numbered layers, before any look-up
        // is timed.
        for (int layer = 0; layer <= soil.layerCount; ++layer) soil.buildSaturationTables(layer, 1.22);

        const long n = 20000000;
        const int layers = soil.layerCount;
        // The arguments are made before the clock starts, so that the loops
        // time the look-ups and not a division or remainder per argument.
        const int count = 10007;
        std::vector<double> thetas(count), suctions(count);
        std::vector<int> layerOf(count);
        for (long k = 0; k < count; ++k) {
            // 7919 and 10007 have no common factor, so the remainder takes each value from 0 to
            // 10006 once, in scattered order. For k = 1 it is 7919, which gives a theta of about
            // 0.369 and a suction of about 126.6.
            thetas[k] = 0.06 + 0.39 * ((k * 7919) % count) / static_cast<double>(count);
            suctions[k] = 160.0 * ((k * 7919) % count) / static_cast<double>(count);
            layerOf[k] = 1 + static_cast<int>(k % layers);
        }
        // Each loop adds its results here and the sum is printed at the end, which keeps the
        // compiler from dropping the look-ups as unused.
        double sink = 0.0;
        const double suction = perSecond(n, [&] {
            // j walks through the prepared arguments and returns to 0 by a comparison, which is
            // cheaper than a remainder per look-up.
            for (long k = 0, j = 0; k < n; ++k, j = j + 1 == count ? 0 : j + 1) {
                sink += soil.suctionFromTheta(layerOf[j], thetas[j], -1, -1);
            }
        });
        const double conductivity = perSecond(n, [&] {
            for (long k = 0, j = 0; k < n; ++k, j = j + 1 == count ? 0 : j + 1) {
                sink += soil.relativeConductivity(layerOf[j], thetas[j], 1.0, -1, -1);
            }
        });
        const double theta = perSecond(n, [&] {
            for (long k = 0, j = 0; k < n; ++k, j = j + 1 == count ? 0 : j + 1) {
                sink += soil.thetaFromSuction(layerOf[j], suctions[j], -1, -1);
            }
        });
        // Layers are indexed from 1, so these arrays have room for 6 layers.
        double temperature[7], water[7], fraction[7], slope[7];
        const long columns = n / layers;
        // The count is columns * layers and not n, because the division above rounds down: 6
        // layers give 3333333 columns and 19999998 layer look-ups.
        const double freezing = perSecond(columns * layers, [&] {
            for (long k = 0; k < columns; ++k) {
                for (int i = 1; i <= layers; ++i) {
                    // Temperatures run from -5 to 0.994, so columns meet both frozen and thawed
                    // conditions.
                    temperature[i] = -5.0 + 6.0 * ((k * 31 + i) % 1000) / 1000.0;
                    water[i] = 0.1 + 0.3 * ((k * 17 + i) % 1000) / 1000.0;
                }
                soil.computeUnfrozenFraction(0, fraction, slope, temperature, water, soil.getThetaResArray(),
                                             soil.getThetaSatArray());
                sink += fraction[1] + slope[layers];
            }
        });
        std::printf("suctionFromTheta        %12.3e look-ups/s\n", suction);
        std::printf("relativeConductivity    %12.3e look-ups/s\n", conductivity);
        std::printf("thetaFromSuction        %12.3e look-ups/s\n", theta);
        std::printf("computeUnfrozenFraction %12.3e layer look-ups/s\n", freezing);
        std::printf("(checksum %g)\n", sink);
    }
    MPI_Finalize();
    return 0;
}
