// The whole start-up of the configuration on the example catchment (167 x 116
// cells of 500 m, seven subbasins used as zones and as regions, five land uses
// of two storeys, one of them with a dynamic phenology) to its done stage on
// 1, 2 and 3 instances. Every grid the start-up derives is gathered to
// instance 0 and its bytes hashed: the hashes are those of the single-instance
// run, so 2 and 3 instances give byte-identical grids. The halo cells each
// instance holds carry the gathered values, and the phenology state written
// at release holds the gathered stack.
#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "base/MPIDistribution.h"
#include "config_fixture.h"
#include "support/mpi_watchdog.h"

namespace {

constexpr double ND = -9999.0;

int worldRank() {
    int r = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &r);
    return r;
}

std::string exampleDir() {
    const char* source = std::getenv("QUORV_SOURCE_DIR");
    return std::string(source ? source : ".") + "/examples/grids/";
}

const char* LANDUSE_LINE =
    " 0.2 80 81 82 83 84 85 86 87 88 89 90 91 110 140 250 280 1 2 3 4 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.2 0.3 0.4 "
    "0.5 1.7 3.45\n";
const char* SOIL_LINE = " 20 30 4e-5 250 1 0.45 0.05 1.5 1.6 4 0.2 900 0.1\n";

// Start on 1 June, so that the moving fixpoints of the phenology entry lie on
// both sides of the start day; land use 13 moves its second fixpoint with the
// elevation. The first step ends at 1:00 (60 minutes to the end of the
// interval), inside the day: the start values are those of 31 May, as a run
// begun earlier holds them until the end of the day.
std::string controlFile() {
    return generalSections("WriteAsciiGrids = 1\nInitialStateDirectory = " + exampleDir() +
                           "\nDefaultOutputDirectory = out/\n") +
           "[model_time]\n0\n1\n6\n2000\n24\n31\n12\n2000\n"
           "[multilayer_landuse]\n5\n"
           "1 fields { Landuse_Layers = 11, 13; }\n"
           "2 pasture { Landuse_Layers = 12, 11; }\n"
           "3 woods { Landuse_Layers = 13, 12; }\n"
           "4 mixed { Landuse_Layers = 11, 12; }\n"
           "5 orchard { Landuse_Layers = 13, 13; }\n"
           "[landuse_table]\n3\n"
           "11 field" + std::string(LANDUSE_LINE) + "12 meadow" + LANDUSE_LINE +
           "13 trees { method = DynamicPhenology_3; RootDist = 1; TReduWet = 1; HReduDry = 1; "
           "JulDays = 1 120 200 366; Albedo = 0.15 0.2 0.25 0.15; rsc = 80 60 70 80; LAI = 1 4 5 1; "
           "Z0 = 0.5 1 1 0.5; VCF = 0.5 1 1 0.5; RootDepth = 0.5 1 1 0.5; AltDep = 0 0.1 0 0; "
           "ForcingThreshold = -1 50 0 -1; DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300; "
           "maxStartJDforDP1 = 100; }\n"
           "[soil_table]\n4\n"
           "1 clay" + SOIL_LINE + "2 loam" + SOIL_LINE + "3 sand" + SOIL_LINE + "4 silt" + SOIL_LINE +
           "[irrigation]\n0\n"
           "[radiation_correction]\n1\n"
           "[zone_grid]\nzones.asc\n"
           "[elevation_model]\ndem.asc\n"
           "[standard_grids]\n4\n"
           "landuse.asc landuse 0\n"
           "soil.asc soil_types 0\n"
           "zones.asc regression_regions 0\n"
           "made_albedo albedo fillcode = 0 readcode = 0 defaultValue = 0.2\n"
           "[variable_grids]\n0\n"
           "[region_transition_distance]\n2000\n";
}

std::uint64_t fnv1a(const std::vector<double>& values) {
    std::uint64_t h = 1469598103934665603ULL;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(values.data());
    for (std::size_t i = 0; i < values.size() * sizeof(double); ++i) {
        h ^= bytes[i];
        h *= 1099511628211ULL;
    }
    return h;
}

// The grid's own cells of every instance, row by row (nodata outside the
// domain), on every instance.
std::vector<double> gathered(defaultini& ini, int position) {
    const GridGeometry& g = ini.geometry;
    const std::size_t cells = static_cast<std::size_t>(g.nrows) * g.ncols;
    std::vector<double> whole(cells, ND);
    double** copy = ini.size > 1 ? MPIGatherGridCopy(&ini, position, nullptr) : nullptr;
    if (ini.rank == 0) {
        double** grid = ini.gridTable[position].data;
        for (int r = 1; r <= g.nrows; ++r)
            for (int c = 1; c <= g.ncols; ++c) {
                double& v = whole[static_cast<std::size_t>(r - 1) * g.ncols + (c - 1)];
                if (copy)
                    v = copy[r][c];
                else if (ini.mpiRegions[r] && ini.mpiRegions[r][c] == 0.0)
                    v = grid[r][c];
            }
    }
    if (copy) ini.freeMatrix(copy, 1, g.nrows, 1, g.ncols, g.nrows);
    MPI_Bcast(whole.data(), static_cast<int>(cells), MPI_DOUBLE, 0, MPI_COMM_WORLD);
    return whole;
}

std::vector<double> gatheredStack(defaultini& ini, int position) {
    const GridGeometry& g = ini.geometry;
    const GridTableEntry& e = ini.gridTable[position];
    const int levels = e.stackLevels + 1;
    std::vector<double> whole(static_cast<std::size_t>(g.nrows) * g.ncols * levels, ND);
    double*** copy = ini.size > 1 ? MPIGatherStackCopy(&ini, position, nullptr) : nullptr;
    if (ini.rank == 0) {
        double*** stack = copy ? copy : e.stack;
        std::size_t i = 0;
        for (int r = 1; r <= g.nrows; ++r)
            for (int c = 1; c <= g.ncols; ++c)
                for (int l = 0; l < levels; ++l, ++i)
                    if (copy || (ini.mpiRegions[r] && ini.mpiRegions[r][c] == 0.0)) whole[i] = stack[r][c][l];
    }
    if (copy) ini.free3DMatrix(copy, 1, g.nrows);
    return whole;
}

struct Expected {
    const char* name;
    std::uint64_t hash;  // of the single-instance run
    bool halo;           // its halo cells are exchanged at start-up
};

// Hashes of the single-instance run.
const Expected GRIDS[] = {
    {"CellSizeX", 4682636606857784910ULL, true},
    {"CellSizeY", 4682636606857784910ULL, true},
    {"RelCellArea", 8092271356093376996ULL, true},
    {"CoordX", 1523230088657736680ULL, false},
    {"CoordY", 202012790321792163ULL, false},
    {"slope_angle", 13660711227436003597ULL, true},
    {"slope_aspect", 5694653242270155947ULL, true},
    {"regression_regions2", 2531578492576991272ULL, true},
    {"regression_regions3", 15433218770833438181ULL, true},
    {"regression_weights1", 11167386813935503358ULL, true},
    {"regression_weights2", 2837172658189973709ULL, true},
    {"regression_weights3", 8065778283058453941ULL, true},
    {"landuse1", 7848357767966222065ULL, true},
    {"landuse2", 7662054131814221633ULL, true},
    {"albedo", 6592086544956228206ULL, false},
    {"SurfaceEvaporationResistance", 15672005724992172862ULL, true},
    {"TemperatureAVG", 6952080350919519645ULL, false},
    {"StartDayOfLeaveFall", 6952080350919519645ULL, false},
    {"TemperatureMOVAVG7", 6952080350919519645ULL, false},
    {"root_depth1", 11663774872508647323ULL, true},
    {"vegetation_coverage_degree1", 7481895033211066997ULL, true},
    {"leaf_area_index1", 7337145336228656362ULL, true},
    {"SurfaceCanopyResistance1", 10993180116597217058ULL, true},
    {"SurfaceIntercepResistance1", 8587072939927152569ULL, true},
    {"RoughnessLength1", 7412952177427165461ULL, true},
    {"VegetationStart1", 6952080350919519645ULL, false},
    {"VegetationStop1", 693301356118313572ULL, false},
    {"VegetationDuration1", 6952080350919519645ULL, false},
    // The degree-day sum of the trees (multiple start times) starts at 0.
    {"SumOfForcingUnits1", 15056970924657106065ULL, false},
    {"Pheno_start1", 3460262551495264171ULL, false},
    {"SumOfChillingUnits1", 3460262551495264171ULL, false},
    {"FStar_ForcingThreshold1", 3460262551495264171ULL, false},
    {"root_depth2", 15211623233895971904ULL, true},
    {"vegetation_coverage_degree2", 14271051367742359021ULL, true},
    {"leaf_area_index2", 17092790177453804504ULL, true},
    {"SurfaceCanopyResistance2", 2532409109534760898ULL, true},
    {"SurfaceIntercepResistance2", 10995887508275110940ULL, true},
    {"RoughnessLength2", 3302219026636135678ULL, true},
    {"VegetationStart2", 6952080350919519645ULL, false},
    {"Pheno_start2", 3460262551495264171ULL, false},
};
const Expected STACKS[] = {
    {"MultipleStartTimes1", 3121054140148069145ULL, false},
    {"MultipleStartTimes2", 4677388580010941380ULL, false},
};

// Files the start-up writes once, with the hash of their bytes (the same on
// every instance count) and the grid they hold.
struct WrittenFile {
    const char* file;
    std::uint64_t hash;
    const char* grid;
};
const WrittenFile WRITTEN[] = {
    {"out/dem.intern.sl", 10757564523811967640ULL, "slope_angle"},
    {"out/dem.intern.ex", 11107360752032382197ULL, "slope_aspect"},
    {"out/zones.intern.w1", 6214301089691407751ULL, "regression_weights1"},
    {"out/zones.intern.r2", 13530501448292848602ULL, "regression_regions2"},
    {"out/zones.intern.w2", 4864538997388284248ULL, "regression_weights2"},
    {"out/zones.intern.r3", 8579846304205505940ULL, "regression_regions3"},
    {"out/zones.intern.w3", 13609332492545528414ULL, "regression_weights3"},
};

std::uint64_t fnv1aText(const std::string& text) {
    std::uint64_t h = 1469598103934665603ULL;
    for (const unsigned char b : text) {
        h ^= b;
        h *= 1099511628211ULL;
    }
    return h;
}

// The values of an ASCII grid file after its six header lines, row by row.
std::vector<double> readGridValues(const std::string& name) {
    std::ifstream in(name);
    std::vector<double> values;
    std::string key, value;
    for (int i = 0; i < 6; ++i) in >> key >> value;
    double v = 0;
    while (in >> v) values.push_back(v);
    return values;
}

// The values of an ASCII stack file after its twelve header lines.
std::vector<double> readStackValues(const std::string& name, int& levelCount) {
    std::ifstream in(name);
    std::vector<double> values;
    std::string key;
    double header[12] = {};
    for (double& h : header) in >> key >> h;
    if (!in) return values;
    levelCount = static_cast<int>(header[11]);
    double v = 0;
    while (in >> v) values.push_back(v);
    return values;
}

TEST(FullStartUp, SameDerivedGridsOnEveryInstanceCount) {
    MpiWatchdog watchdog("FullStartUp.SameDerivedGridsOnEveryInstanceCount", 300);
    MPI_Barrier(MPI_COMM_WORLD);
    if (worldRank() == 0) {
        writeTextFile("full.txt", controlFile());
        writeTextFile("MpiSpeedFactor.dat", "1\n");
        std::filesystem::remove_all("out");
        std::filesystem::create_directory("out");
    }
    MPI_Barrier(MPI_COMM_WORLD);

    std::vector<double> fixpointDays;
    int fixpointLevels = 0;
    std::vector<std::vector<double>> writtenGrids;
    {
        ConfigHarness h("full.txt");
        ASSERT_EQ(h.error, 0);
        defaultini& ini = *h.ini;
        bool done = false;
        int calls = 0;
        int code = thrownCode([&] {
            while (!done) {
                ini.runInitStage(done);
                ++calls;
            }
        });
        ASSERT_EQ(code, 0) << h.text();
        EXPECT_EQ(calls, INIT_STAGE_CALLS);
        EXPECT_EQ(ini.landuseLayerCount, 2);
        EXPECT_EQ(ini.regionCount, 7);
        ASSERT_TRUE(ini.landuseGrids.multipleStartTimesUsed);
        const GridGeometry& g = ini.geometry;
        const int rank = ini.rank;

        for (const Expected& e : GRIDS) {
            SCOPED_TRACE(e.name);
            const int position = ini.findGrid(e.name, false);
            ASSERT_GT(position, 0);
            const std::vector<double> whole = gathered(ini, position);
            if (rank == 0) {
                EXPECT_EQ(fnv1a(whole), e.hash) << "hash of " << e.name << ": " << fnv1a(whole) << "ULL";
            }
            if (!e.halo) continue;
            double** grid = ini.gridTable[position].data;
            for (const HaloRun& run : *ini.haloReceiveList)
                for (int c = run.firstCol; c < run.firstCol + run.count; ++c)
                    ASSERT_EQ(grid[run.row][c], whole[static_cast<std::size_t>(run.row - 1) * g.ncols + (c - 1)])
                        << "halo cell " << run.row << "," << c;
        }
        for (const Expected& e : STACKS) {
            SCOPED_TRACE(e.name);
            const int position = ini.findGrid(e.name, false);
            ASSERT_GT(position, 0);
            const std::vector<double> whole = gatheredStack(ini, position);
            if (rank == 0) {
                EXPECT_EQ(fnv1a(whole), e.hash) << "hash of " << e.name << ": " << fnv1a(whole) << "ULL";
            }
            if (e.name == std::string("MultipleStartTimes1")) {
                fixpointDays = whole;
                fixpointLevels = ini.gridTable[position].stackLevels;
            }
        }

        for (const WrittenFile& w : WRITTEN) writtenGrids.push_back(gathered(ini, ini.findGrid(w.grid, false)));

        // What the values mean, independently of the hashes: nominal cells,
        // lower-left corners, weights adding up to 1, and bounded parameters.
        const std::vector<double> area = gathered(ini, ini.findGrid("RelCellArea", false));
        const std::vector<double> x = gathered(ini, ini.findGrid("CoordX", false));
        const std::vector<double> y = gathered(ini, ini.findGrid("CoordY", false));
        std::vector<double> weightSum(area.size(), 0.0);
        for (int layer = 1; layer <= 3; ++layer) {
            const std::vector<double> w =
                gathered(ini, ini.findGrid(("regression_weights" + std::to_string(layer)).c_str(), false));
            for (std::size_t i = 0; i < w.size(); ++i) weightSum[i] += w[i];
        }
        const std::vector<double> rootDepth2 = gathered(ini, ini.findGrid("root_depth2", false));
        int inside = 0;
        for (int r = 1; r <= g.nrows; ++r)
            for (int c = 1; c <= g.ncols; ++c) {
                const std::size_t i = static_cast<std::size_t>(r - 1) * g.ncols + (c - 1);
                if (area[i] == ND) continue;
                ++inside;
                ASSERT_EQ(area[i], 1.0);
                ASSERT_EQ(x[i], g.xllcorner + (c - 1) * g.cellsize);
                ASSERT_EQ(y[i], g.yllcorner + (g.nrows - r) * g.cellsize);
                ASSERT_NEAR(weightSum[i], 1.0, 1e-12) << r << "," << c;
                ASSERT_GE(rootDepth2[i], 0.01);
            }
        EXPECT_EQ(inside, 4929);
        MPI_Barrier(MPI_COMM_WORLD);
    }

    // Released: the first layer's fixpoint days, written by instance 0 from
    // the cells of every instance.
    MPI_Barrier(MPI_COMM_WORLD);
    if (worldRank() == 0) {
        int levelCount = -1;
        const std::vector<double> written = readStackValues("out/MultipleStartTimes1_End", levelCount);
        EXPECT_EQ(levelCount, fixpointLevels);
        EXPECT_EQ(written, fixpointDays);
    }

    // The written slope and aspect hold data exactly where the gathered grids
    // do (the cells of the zones), and their bytes do not depend on the
    // instance count.
    if (worldRank() == 0) {
        for (std::size_t i = 0; i < std::size(WRITTEN); ++i) {
            const WrittenFile& w = WRITTEN[i];
            SCOPED_TRACE(w.file);
            const std::vector<double> values = readGridValues(w.file);
            const std::vector<double>& whole = writtenGrids[i];
            ASSERT_EQ(values.size(), whole.size());
            for (std::size_t k = 0; k < values.size(); ++k)
                ASSERT_EQ(values[k] == ND, whole[k] == ND) << "value " << k;
            EXPECT_EQ(fnv1aText(readTextFile(w.file)), w.hash)
                << "hash of " << w.file << ": " << fnv1aText(readTextFile(w.file)) << "ULL";
        }
    }
}

}  // namespace
