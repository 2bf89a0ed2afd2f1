// The snow model's daily step on 1000 x 1000 cells of 100 m, with and
// without dynamic glaciers (Glacier-Method 11) on a tenth of the cells:
// 100 subbasins of 100 x 100 cells, each with one square glacier of 32 x 32
// cells, firn on its upper half. Summer days (melt of snow, firn and ice,
// the glacier mass balance, the per-subbasin sums and linear storages),
// then the evaluation day with the yearly update (snow into firn, new
// glaciers from deep packs on every seventh column, the extents by the
// volume-area relation, the mass-balance spread, the subbasin shares). One
// instance; the grid table, the statistics (switched off) and the cell
// loops as in a run, no grid output. Printed: seconds per step on 1 and 4
// threads and the time of the evaluation-day step.
// Run: build/bench/bench_glacierdynamic [steps]
#include <mpi.h>
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/GridTable.h"
#include "base/modelobject.h"
#include "config/LanduseTable.h"
#include "snow/Snowmod.h"

namespace {

// Loops over cells run from 1 to N in both directions, so arrays indexed by row or column are
// sized N + 1 and slot 0 stays unused.
constexpr int N = 1000;
constexpr double ND = -9999.0;

// One contiguous block of values plus a table of row pointers into it, which gives the double**
// form the model works on. The pointers refer to this object's own block, so a copied Grid would
// still point into the source's cells.
struct Grid {
    std::vector<double> cells;
    std::vector<double*> rows;
    explicit Grid(double v) : cells(static_cast<size_t>(N + 1) * (N + 1), v), rows(N + 1) {
        for (int r = 0; r <= N; ++r) rows[r] = &cells[static_cast<size_t>(r) * (N + 1)];
    }
    double** data() { return rows.data(); }
};

double seconds(std::chrono::steady_clock::time_point a) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

const char* const SNOW =
    "[snow_model]\n1\n1440\n1\n1 transzone\n1 T0R\n0 T0\n0.1 CWH\n0.25 CRFR\n3 DDF\n2 c0\n0.5 c1\n0.01 z0\n"
    "1 RMFMIN\n1 RMFMAX\n0.4 ALBsnow_min\n0.9 ALBsnow_max\n"
    "rain.asc\n0\nrain.stat 0\nsnow.asc\n0\nsnow.stat 0\ndays.asc\n0\ndays.stat 0\nage.asc\n0\nage.stat 0\n"
    "albedo.stat 0\noutflow.asc\n0\noutflow.stat 0\nmelt.asc\n0\nmelt.stat 0\nsolid.asc\n0\nliquid.asc\n0\n"
    "storage.stat 0\ntotal.asc\n0\n0 readgrid\n";

// The "30 9" line names the same day and month as step(30, 9) in main, which is timed as the
// evaluation-day step, so the two have to change together. The loop adds g0.asc to g6.asc, each
// followed by a 0 line.
std::string glacierSection() {
    std::string s =
        "[ice_firn]\n11 Glacier-Method\n8 DDFice\n6 DDFfirn\n4 DDFsnow\n2 MF\n0.002 Aice_min\n0.004 Aice_max\n"
        "0.001 Asnow_min\n0.002 Asnow_max\n240 kice\n120 kfirn\n48 ksnow\n0 Qice\n0 Qfirn\n0 Qsnow\n"
        "firn.asc\n0\nqfirn.stat 0\nice.asc\n0\nqice.stat 0\nqglac.stat 0\nqsgl.stat 0\n0 read\n3 2900 1.8\n"
        "30 9\n28.5 1.36 5 1\nfirn.mpi\n0\nfirn.stat 0\ngmb.asc\n0\ngmbold.asc\n0\ngmb1.stat 0\ngmb2.stat 0\n"
        "1.0 debris\nnoglac.stat 0\n";
    for (int k = 0; k < 7; ++k) s += "g" + std::to_string(k) + ".asc\n0\n";
    return s + "1000 0.25\n";
}

// Holds one model instance with everything it reads. The grid table and the context keep raw
// pointers into these members, so a Run must stay where it was built and must not be copied. The
// destructor body runs before the members are destroyed, so the model is torn down while its grids
// still exist.
struct Run {
    std::ostringstream console;
    // Declared after console because it is constructed with that stream; diagnostics collect there
    // instead of going to the terminal.
    DiagStream diag{"bench_diag.xml", 4, console};
    GridTableEntry* table = newGridTable();
    modelobject registrar;
    Grid zones{0.0}, elevation{0.0}, albedo{0.2}, landuse{1.0}, precipitation{0.0}, temperature{0.0}, share{0.0},
        codes{ND};
    // 101 entries let the subbasin codes 1 to 100 serve directly as indices.
    std::vector<ZoneRecord> zoneTable = std::vector<ZoneRecord>(101);
    std::vector<int> zoneIndex = std::vector<int>(101, 0);
    std::vector<ColumnRange> ranges = std::vector<ColumnRange>(N + 1, ColumnRange{1, N});
    std::vector<LanduseTableEntry> landuseTable = std::vector<LanduseTableEntry>(2);
    schneemodellklasse* snow = nullptr;
    char outputDir[8] = "";
    std::string control;

    Run(bool glaciers, const std::string& dir) : control(dir + "/control.txt") {
        GridGeometry g;
        g.ncols = g.nrows = N;
        g.rowFrom = 1;
        g.rowTo = N;
        g.cellsize = 100;
        g.nodata = ND;
        registrar.diag = &diag;
        registrar.gridTable = table;
        registrar.geometry = g;
        for (int k = 1; k <= 100; ++k) {
            zoneTable[k].code = k;
            // Each subbasin has 100 x 100 of the 1000 x 1000 cells, a hundredth of the area.
            zoneTable[k].areaFraction = 0.01;
            zoneIndex[k] = k;
        }
        for (int r = 1; r <= N; ++r)
            for (int c = 1; c <= N; ++c) {
                // br and bc pick the subbasin, ir and ic the position inside it, all from 0. Row
                // 250, column 120 gives br 2, bc 1, ir 49, ic 19, and so subbasin code 2 * 10 + 1
                // + 1 = 22.
                const int br = (r - 1) / 100, bc = (c - 1) / 100, ir = (r - 1) % 100, ic = (c - 1) % 100;
                zones.rows[r][c] = br * 10 + bc + 1;
                // The same slope repeats in every subbasin, from 3200 m in its first row down to
                // 3200 - 8 * 99 = 2408 m in its last.
                elevation.rows[r][c] = 3200.0 - 8.0 * ir;
                // Rows 10 to 41 and columns 34 to 65 give 32 x 32 = 1024 cells, lying between 3120
                // m and 2872 m.
                if (ir >= 10 && ir < 42 && ic >= 34 && ic < 66) {
                    // The lowest row and the two side columns are only partly ice-covered, so the
                    // model also meets cells that mix glacier and open ground.
                    share.rows[r][c] = ir == 41 || ic == 34 || ic == 65 ? 0.6 : 1.0;
                    codes.rows[r][c] = br * 10 + bc + 1;
                }
            }
        registrar.registerGrid(1, "zones.asc", zones.data(), nullptr, 1, "zones", 0, 1, N);
        landuseTable[1].parse(&diag,
                              "1 meadow { method = VariableDayCount; RootDist = 1; TReduWet = 1; HReduDry = 1; "
                              "JulDays = 1 100 200 366; Albedo = 0.2 0.2 0.2 0.2; rsc = 1 1 1 1; LAI = 1 1 1 1; "
                              "Z0 = 1 1 1 1; VCF = 1 1 1 1; RootDepth = 1 1 1 1; AltDep = 0 0 0 0; }",
                              "VariableDayCount");
        // Index 1 is taken by the zone grid above; add numbers the other grids upwards from 2.
        int index = 2;
        auto add = [&](const char* name, double** data) {
            registrar.registerGrid(index++, "", data, nullptr, 0, name, 0, 1, N);
        };
        add("elevation", elevation.data());
        // The same array as index 1 under a second name, just as day and night temperature share
        // one array below.
        add("zonegrid_soilmodel", zones.data());
        add("albedo", albedo.data());
        add("landuse1", landuse.data());
        add("precipitation", precipitation.data());
        add("temperature", temperature.data());
        add("temperature_night", temperature.data());
        // Registered only when the control file also gets the glacier section, so the run without
        // glaciers has neither.
        if (glaciers) {
            add("GlacierizedCells", share.data());
            add("GlacierCodes", codes.data());
        }
        // The temporary stream is closed at the end of this statement, so the file is complete on
        // disk before the model is constructed with its name.
        std::ofstream(control) << SNOW << (glaciers ? glacierSection() : std::string());
        SubmodelContext c;
        c.diag = &diag;
        c.latitude = 46.5;
        c.longitude = 8.0;
        c.referenceMeridian = 15.0;
        c.controlFileName = control.c_str();
        c.reportInterval = 24;
        c.gridTable = table;
        c.zoneIndex = zoneIndex.data();
        c.zoneTable = zoneTable.data();
        c.columnRanges = ranges.data();
        c.zoneCount = 100;
        c.maxZoneCode = 100;
        c.geometry = g;
        c.endDate = ModelDate{0, 24, 31, 12, 2001};
        c.outputDir = outputDir;
        c.initialStateDir = outputDir;
        c.landuseTable = landuseTable.data();
        int error = 0;
        snow = new schneemodellklasse(&error, c, nullptr, 0);
        if (error != 0) {
            std::fprintf(stderr, "construction failed (%d)\n%s\n", error, console.str().c_str());
            std::exit(1);
        }
        // Comes after all add calls, when the input grids are already in the table.
        snow->linkInputGrids(false);
    }
    // The model goes first, then the table entries, and the table itself last, because the loop
    // still reads it.
    ~Run() {
        snow->releaseTracers();
        snow->releaseAll();
        delete snow;
        for (int i = 1; i < GRID_TABLE_SIZE; i++)
            if (table[i].name) registrar.releaseGrid(i);
        deleteGridTable(table);
    }
    // Temperature falls by 0.0065 degrees per metre from its value T at 2500 m. With T = 8, a cell
    // at 3200 m gets 8 - 4.55 = 3.45, and in every seventh column 20 degrees less, -16.55.
    // Precipitation is zero on days divisible by 3.
    void weather(int day, double T, double P) {
        for (int r = 1; r <= N; ++r)
            for (int c = 1; c <= N; ++c) {
                temperature.rows[r][c] = T - 0.0065 * (elevation.rows[r][c] - 2500.0) - (c % 7 == 0 ? 20.0 : 0.0);
                precipitation.rows[r][c] = day % 3 ? P : 0.0;
            }
    }
    // Times both halves of a model step. Callers fill the grids with weather beforehand, so that
    // cost stays out of the result.
    double step(int day, int month) {
        const auto t = std::chrono::steady_clock::now();
        snow->runTimeStep(0, 24, day, month, 2001);
        snow->finishTimeStep(0, 24, day, month, 2001);
        return seconds(t);
    }
};

}  // namespace

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    const int steps = argc > 1 ? std::atoi(argv[1]) : 10;
    const std::string dir = (std::filesystem::temp_directory_path() / "quorv_bench_glacierdynamic").string();
    std::filesystem::create_directories(dir);
    for (int threads : {1, 4}) {
        omp_set_num_threads(threads);
        for (bool glaciers : {false, true}) {
            // A new Run for each combination starts from the same initial state, so no snow or
            // glacier change carries over; its constructor rewrites the control file.
            Run run(glaciers, dir);
            // Winter snow on every cell first (deep on every seventh
            // column, which stays cold), then summer days.
            run.weather(1, -15.0, 50.0);
            // Day 1 is not divisible by 3, so all 20 untimed steps bring precipitation, 20 * 50 =
            // 1000 in total. With T = -15 even the lowest cells stay near -14.4 degrees.
            for (int k = 0; k < 20; ++k) run.step(1, 3);
            double summer = 0.0;
            for (int k = 0; k < steps; ++k) {
                run.weather(k + 1, 8.0, 6.0);
                summer += run.step(k + 1, 8);
            }
            // Cold and dry, about -9.4 degrees at the lowest cells, so the yearly update dominates
            // this step rather than melt.
            run.weather(30, -10.0, 0.0);
            const double evaluation = run.step(30, 9);
            long glacierCells = 0, newGlacierCells = 0;
            for (int r = 1; r <= N; ++r)
                for (int c = 1; c <= N; ++c) {
                    glacierCells += run.share.rows[r][c] > 0.0;
                    // The set-up uses codes 1 to 100 and nodata is negative, so a code above 100
                    // can only come from a glacier the model has added.
                    newGlacierCells += run.codes.rows[r][c] > 100.0;
                }
            std::printf("%-16s %d thread(s): %.4f s per summer step, evaluation-day step %.4f s",
                        glaciers ? "dynamic glaciers" : "no glaciers", threads, summer / steps, evaluation);
            if (glaciers)
                std::printf(" (%ld glacier cells after it, %ld of new glaciers)", glacierCells, newGlacierCells);
            std::printf("\n");
        }
    }
    // Each Run ended with its loop pass, so no model is left that could still use the directory.
    std::filesystem::remove_all(dir);
    MPI_Finalize();
    return 0;
}
