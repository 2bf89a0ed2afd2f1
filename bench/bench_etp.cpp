// The potential evapotranspiration step (Penman-Monteith, two vegetation
// layers, daily step with the day/night split) on 1000 x 1000 cells of one
// zone on one instance: cell-steps per second on 1 and 4 threads.
// Run: mpirun --bind-to none -np 1 build/bench/bench_etp [steps]
// (without --bind-to none Open MPI pins the instance to one core).
#include <mpi.h>
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/GridTable.h"
#include "base/modelobject.h"
#include "config/MultilayerLanduseEntry.h"
#include "framework/teilmodellklasse.h"
#include "landsurface/Etpetr.h"

namespace {

constexpr int N = 1000;

// Cell values in one block plus row pointers, indexed from 1 in both directions; row 0 and column
// 0 are spare.
struct Grid {
    explicit Grid(double v) : storage(static_cast<size_t>(N + 1) * (N + 1), v), rows(N + 1) {
        for (int r = 0; r <= N; ++r) rows[r] = &storage[static_cast<size_t>(r) * (N + 1)];
    }
    std::vector<double> storage;
    std::vector<double*> rows;
};

}  // namespace

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    const int steps = argc > 1 ? std::atoi(argv[1]) : 5;
    {
        DiagStream diag("bench_etp.xml", 0);
        GridTableEntry* table = newGridTable();
        modelobject registrar;
        registrar.diag = &diag;
        registrar.gridTable = table;
        registrar.geometry.ncols = registrar.geometry.nrows = N;
        registrar.geometry.rowFrom = 1;
        registrar.geometry.rowTo = N;
        registrar.geometry.nodata = -9999;
        // A deque leaves its elements in place when it grows at the end, so the row pointers
        // already handed to registerGrid stay valid while further grids are added.
        std::deque<Grid> grids;
        int next = 1;
        // Table positions follow the order of the calls, starting at 1. The returned row pointers
        // let the caller change a grid later, as the time loop does with the two temperature
        // grids.
        auto add = [&](const std::string& name, double value) {
            grids.emplace_back(value);
            registrar.registerGrid(next++, name.c_str(), grids.back().rows.data(), nullptr, 1, name.c_str(), 0, 1, N);
            return grids.back().rows.data();
        };
        add("zones", 1.0);
        add("[elevation_model]", 300.0);
        double** temperature = add("temperature", 15.0);
        double** night = add("temperature_night", 15.0);
        add("wind_speed", 2.5);
        add("air_humidity", 0.7);
        add("global_radiation", 4000.0);
        add("sunshine_duration", 0.5);
        add("albedo", 0.2);
        add("SurfaceEvaporationResistance", 150.0);
        add("landuse", 1.0);
        // Grids of a layer carry its number at the end of the name, such as leaf_area_index1.
        // Layer 1 gets the higher leaf area index and roughness (5.0 and 1.5 against 2.0 and 0.1),
        // so the two layers do not work on equal inputs.
        for (int l = 1; l <= 2; ++l) {
            const std::string n = std::to_string(l);
            add("landuse" + n, 1.0);
            add("leaf_area_index" + n, l == 1 ? 5.0 : 2.0);
            add("root_depth" + n, 1.0);
            add("vegetation_coverage_degree" + n, 0.8);
            add("SurfaceCanopyResistance" + n, 70.0);
            add("SurfaceIntercepResistance" + n, 10.0);
            add("RoughnessLength" + n, l == 1 ? 1.5 : 0.1);
        }
        std::vector<MultilayerLanduseEntry> multilayer(2);
        multilayer[0].code = 1;
        multilayer[1].layerCount = 2;
        // Record 1 is the only zone and covers the whole area, hence its fraction of 1.0. It
        // matches the value 1.0 in the zones grid and the 1 held in zoneIndex.
        std::vector<ZoneRecord> zones(2);
        zones[0].code = 1;
        zones[1].code = 1;
        zones[1].areaFraction = 1.0;
        std::vector<int> zoneIndex(2, 1);
        // Every row has data from column 1 to N, so the full 1,000,000 cells take part and the
        // rate below can use N * N.
        std::vector<ColumnRange> ranges(N + 1, ColumnRange{1, N});
        // The unnamed stream is destroyed at the end of this statement, which writes out and
        // closes the file before the constructor below is given its name.
        std::ofstream("bench_etp.txt")
            << "[evapotranspiration]\n1\n1440\n1\n1 1 1 1 1 1 1 1 1 1 1 1\n1 1 1 1 1 1 1 1 1 1 1 1\n1.0 fk\n"
               "etp.asc\n0\netp.stat 0\netr.asc\n0\netr.stat 0\nep.asc\n0\nep.stat 0\ner.asc\n0\ner.stat 0\n"
               "es.asc\n0\nes.stat 0\neip.asc\n0\neip.stat 0\nrg.stat 0\n0.23 0.52 0.25 0\n"
               "0.072 -0.808 1.749 -0.239\n0.88 0\n1500\n5 5 5 5 5 5 5 5 5 5 5 5\n0.6 0.1\ncloud.stat 0\n";
        SubmodelContext c;
        c.diag = &diag;
        c.latitude = 49.8;
        c.longitude = 6.1;
        c.referenceMeridian = 15.0;
        c.controlFileName = "bench_etp.txt";
        c.reportInterval = 24;
        c.gridTable = table;
        // These are plain pointers into the vectors above. The vectors are declared before etp and
        // so outlive it, but they must not be resized while it is in use.
        c.zoneIndex = zoneIndex.data();
        c.zoneTable = zones.data();
        c.columnRanges = ranges.data();
        c.zoneCount = 1;
        c.maxZoneCode = 1;
        // Taken from the object that registered the grids, so the step and the grid table agree on
        // rows and columns.
        c.geometry = registrar.geometry;
        c.endDate = ModelDate{0, 24, 31, 12, 2001};
        c.multilayerTable = multilayer.data();
        char outputDir[2] = "";
        c.outputDir = outputDir;
        c.initialStateDir = outputDir;
        int error = 0;
        verdunstungsmodellklasse etp(&error, c, nullptr, 0);
        // The same object serves both thread counts and is not set up again in between.
        for (int threads : {1, 4}) {
            omp_set_num_threads(threads);
            // The step for 1 July runs before the clock starts, so one-off costs of a first step
            // stay out of the figures. Both thread counts begin at this date and then time the
            // same days.
            etp.runTimeStep(0, 24, 1, 7, 2001);  // warm-up
            // The clock also covers refilling the temperature grids, so the printed rates are for
            // the step and the refill together.
            const auto start = std::chrono::steady_clock::now();
            for (int s = 0; s < steps; ++s) {
                // Fresh input temperatures each step, as the interpolation
                // gives them.
                for (int r = 1; r <= N; ++r)
                    for (int k = 1; k <= N; ++k) temperature[r][k] = night[r][k] = 15.0;
                // With the default of 5 steps these are 2 to 6 July.
                etp.runTimeStep(0, 24, 2 + s, 7, 2001);
            }
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // The cast comes first so that the product is formed in double; as int it would
            // overflow from 2148 steps on. At 0.5 s per step the rate is 2e6 cell-steps per
            // second, or 5e5 per thread on 4 threads.
            const double rate = static_cast<double>(N) * N * steps / seconds;
            std::printf("Penman-Monteith, 2 layers, %d x %d cells, %d thread(s): %.3f s per step, "
                        "%.3g cell-steps/s, %.3g cell-steps/s per thread\n",
                        N, N, threads, seconds / steps, rate, rate / threads);
        }
        // Taken down from user to owner: first the step that works on the table, then the named
        // entries, then the table. The cell values belong to grids and go when the block ends.
        etp.releaseAll();
        for (int i = 1; i < GRID_TABLE_SIZE; ++i)
            if (table[i].name) registrar.releaseGrid(i);
        deleteGridTable(table);
    }
    MPI_Finalize();
    return 0;
}
