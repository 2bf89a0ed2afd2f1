// One step of the silting-up model on 1000 x 1000 cells: cell-steps per
// second and per thread for method 1 (built-in relations) and method 3 (the
// same relations as five user expressions, evaluated per cell), on 1 and on
// 4 threads. Statistics and grid outputs are off, so the time is that of the
// cell loop and the per-cell collection after it.
// Run in a scratch directory, without binding the process to one core
// (Open MPI binds small jobs to a core, which puts all threads on it):
//   mpirun --bind-to none -np 1 build/bench/bench_siltingup [steps [method [threads]]]
// (method and threads 0 or absent: both of each).
#include <mpi.h>
#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/GridTable.h"
#include "config/LanduseTable.h"
#include "config/SoilTable.h"
#include "siltingup/siltingup.h"
#include "statistics/zonalstatistic.h"

namespace {

// N is both the row and the column count. Rows and columns count from 1, which is why the arrays
// below are made with N + 1 elements.
constexpr int N = 1000;
constexpr int ZONES = 10;

// The cells lie in one block and rows holds a pointer to the start of each row, which gives the
// double** form that registerGrid takes. rows[0] stays null, so only rows 1 to N may be read
// through data(). The pointers lead into storage, which must therefore keep its size once the grid
// is built.
struct Grid {
    Grid(double value) : storage(static_cast<size_t>(N + 1) * (N + 1), value), rows(N + 1, nullptr) {
        // Cell [r][c] is element r * 1001 + c of the block, so [2][3] is element 2005.
        for (int r = 1; r <= N; ++r) rows[r] = &storage[static_cast<size_t>(r) * (N + 1)];
    }
    double** data() { return rows.data(); }
    std::vector<double> storage;
    std::vector<double*> rows;
};

// Adding (O <= 0) to O lifts a zero to 1 before the negative power is taken, and the factor (O >
// 0) then turns the product into 0. P is treated alike around 0.05: for P = 0.02 the logarithm
// sees 1.02 and W becomes 0. Both forms rely on a comparison giving 1 or 0.
const char* const EXPRESSIONS =
    "SiltingUpExpressions {\n"
    "  S = 100*L;\n"
    "  Z = (O > 0) * 0.013 * (O + (O <= 0))^-0.19 * S^-1.03 * K^0.7;\n"
    "  W = (P > 0.05) * (11.89 + 8.73*LOG10(P + (P <= 0.05)));\n"
    "  X = 12.2 * K^0.52 * S^-0.64;\n"
    "  V = (X + (65 - X) * EXP(-Z*Q)) * R/60;\n"
    "}\n";

// Replaces the control file in the working directory, with the method number on its fourth line.
// The stream closes when the function returns, so the text is complete before a model is built
// from it.
void writeControlFile(int method) {
    std::ofstream f("bench_siltingup.txt");
    f << "[SiltingUpModel]\n1\n60\n" << method << "\nnone 0\nnone 0\n"
      << "d.asc\n0\np.asc\n0\ne.asc\n0\nt.asc\n0\nq.asc\n0\n";
    f << "1 " << ZONES << "\n2 1\n0\n";
    if (method == 3) f << EXPRESSIONS;
}

}  // namespace

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    const int steps = argc > 1 ? std::atoi(argv[1]) : 10;
    const int onlyMethod = argc > 2 ? std::atoi(argv[2]) : 0;
    const int onlyThreads = argc > 3 ? std::atoi(argv[3]) : 0;
    {
        // The enclosing block ends before MPI_Finalize, so that the stream, the grids and the
        // models are destroyed while MPI is still up.
        DiagStream diag("bench_siltingup.xml", 0);
        Grid zones(0), elevation(400), landuse(1), coverage(0.2), soils(1), store(0), water(0);
        for (int r = 1; r <= N; ++r)
            for (int c = 1; c <= N; ++c) {
                // Integer division cuts the grid into ten strips of 100 columns: column 100 gives
                // 1 + 990 / 1000 = 1, column 101 gives 2 and column 1000 gives 10.
                zones.data()[r][c] = 1 + (c - 1) * ZONES / N;
                // One cell in five gets land use 2, along diagonals, so that neighbouring cells of
                // a row differ.
                landuse.data()[r][c] = (r + c) % 5 == 0 ? 2 : 1;
                soils.data()[r][c] = 1 + (r % 2);
            }
        GridTableEntry* table = newGridTable();
        modelobject registrar;
        registrar.diag = &diag;
        registrar.gridTable = table;
        registrar.geometry.ncols = N;
        registrar.geometry.nrows = N;
        registrar.geometry.rowFrom = 1;
        registrar.geometry.rowTo = N;
        registrar.geometry.nodata = -9999;
        const struct {
            const char* name;
            Grid* grid;
        } grids[] = {{"zones", &zones},          {"[elevation_model]", &elevation},
                     {"landuse1", &landuse},     {"vegetation_coverage_degree1", &coverage},
                     {"soil_types", &soils},     {"SurfStorSiltingUp", &store},
                     {"precipitation", &water}};
        int entry = 1;
        for (const auto& g : grids)
            registrar.registerGrid(entry++, g.name, g.grid->data(), nullptr, 0, g.name, 0, 1, N);

        // Zone codes serve directly as indices, hence the unused element 0 and the identity
        // mapping in zoneIndex.
        std::vector<ZoneRecord> zoneTable(ZONES + 1);
        std::vector<int> zoneIndex(ZONES + 1);
        for (int k = 1; k <= ZONES; ++k) {
            zoneTable[k].code = k;
            // The strips are equally wide, so each zone holds a tenth of the area.
            zoneTable[k].areaFraction = 1.0 / ZONES;
            zoneIndex[k] = k;
        }
        std::vector<ColumnRange> ranges(N + 1, ColumnRange{1, N});
        std::vector<LanduseTableEntry> landuses(3);
        // Element 0 gets the code 2, the number of entries that follow it; soilTypes below is laid
        // out the same way.
        landuses[0].setCode(2);
        const std::string items =
            "method = VariableDayCount; RootDist = 1; TReduWet = 0.95; HReduDry = 3.45; JulDays = 1 60 200 366; "
            "Albedo = 0.2 0.2 0.2 0.2; rsc = 80 60 60 80; LAI = 1 3 5 1; Z0 = 0.03 0.05 0.05 0.03; "
            "VCF = 0 0 0 0; RootDepth = 0.4 0.6 0.6 0.4; AltDep = 0 0 0 0; ";
        // Both land uses share the same items, and only the arable one adds SoilTillage.
        landuses[1].parse(&diag, ("1 arable { " + items + "SoilTillage = 112 250; }").c_str(), "VariableDayCount");
        landuses[2].parse(&diag, ("2 meadow { " + items + "}").c_str(), "VariableDayCount");
        std::vector<SoilTypeEntry> soilTypes(3);
        soilTypes[0].setCode(2);
        const double sand[7] = {1, 0, 0, 0, 0, 0, 0};
        for (int k = 0; k < 7; ++k) soilTypes[1].grainSize[k] = sand[k];
        std::vector<StatisticRegistryEntry> registry(STATISTIC_REGISTRY_CAPACITY + 1);
        char outputDir[4] = "";

        // The context holds plain pointers into the vectors above, which must outlive each model
        // and must not be resized meanwhile.
        SubmodelContext c;
        c.diag = &diag;
        c.controlFileName = "bench_siltingup.txt";
        c.gridTable = table;
        c.zoneIndex = zoneIndex.data();
        c.zoneTable = zoneTable.data();
        c.columnRanges = ranges.data();
        c.zoneCount = ZONES;
        c.maxZoneCode = ZONES;
        c.geometry = registrar.geometry;
        c.endDate = ModelDate{0, 24, 31, 12, 2001};
        c.landuseTable = landuses.data();
        c.soilTable = soilTypes.data();
        c.outputDir = outputDir;
        c.initialStateDir = outputDir;

        for (int method : {1, 3}) {
            for (int threads : {1, 4}) {
                if ((onlyMethod && method != onlyMethod) || (onlyThreads && threads != onlyThreads)) continue;
                // The file name is the same for each combination, so the file has to be rewritten
                // before the constructor below is given the context that names it.
                writeControlFile(method);
                int error = 0;
                siltingupclass model(&error, c, registry.data(), STATISTIC_REGISTRY_CAPACITY);
                model.selectWaterInputGrid(false);
                omp_set_num_threads(threads);
                double seconds = 0.0;
                for (int step = 0; step < steps; ++step) {
                    // Every third step is dry. The first seven steps get 5, 10, 0, 20, 5, 0 and
                    // 15, so wet and dry cases both enter the mean.
                    const double mm = step % 3 == 2 ? 0.0 : 5.0 * (1 + step % 4);
                    // Filling the grid comes before the clock is read, so its cost stays out of
                    // the result.
                    std::fill(water.storage.begin(), water.storage.end(), mm);
                    const double t0 = MPI_Wtime();
                    model.runTimeStep(0, step % 24, 1, 5, 2001);
                    seconds += MPI_Wtime() - t0;
                }
                model.releaseAll();
                // The cast makes the product a double; in int it would overflow from 2148 steps
                // on.
                const double cellSteps = static_cast<double>(N) * N * steps;
                std::printf("method %d, %d thread(s): %.3f s per step, %.3g cell-steps/s, %.3g cell-steps/s per "
                            "thread\n",
                            method, threads, seconds / steps, cellSteps / seconds, cellSteps / seconds / threads);
            }
        }
        // Entries were registered from 1 upwards. Those that still have a name are released before
        // the table itself is deleted.
        for (int i = 1; i < GRID_TABLE_SIZE; ++i)
            if (table[i].name) registrar.releaseGrid(i);
        deleteGridTable(table);
    }
    MPI_Finalize();
    return 0;
}
