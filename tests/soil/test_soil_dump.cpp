// Dump files of misbehaving water steps of the soil column solver: the four
// tests, the file name, the binary layout read back field by field, the
// readable companion, close or repair after a dump with the counter and its
// maximum, a dump file that cannot be written, the layered snow pack in both
// files, and the model-log line of a water step of more than 100 passes.
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "config/SnowLayerProperties.h"
#include "layered_snow_fixture.h"
#include "snow/SnowLayers.h"
#include "soil/SoilDump.h"
#include "soil_fixture.h"

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

// Reads a dump file's fields in order.
struct Reader {
    std::string bytes;
    std::size_t at = 0;
    explicit Reader(const std::string& fileName) {
        std::ifstream in(fileName, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        bytes = s.str();
    }
    int i32() {
        std::int32_t v = 0;
        EXPECT_LE(at + 4, bytes.size());
        if (at + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 4);
        at += 4;
        return v;
    }
    double f64() {
        double v = 0.0;
        EXPECT_LE(at + 8, bytes.size());
        if (at + 8 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 8);
        at += 8;
        return v;
    }
};

std::vector<std::string> filesEndingWith(const std::string& suffix) {
    std::vector<std::string> names;
    if (DIR* d = opendir(".")) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
                names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

void removeDumps() {
    for (const char* suffix : {".dmp", ".dmp_asc"})
        for (const std::string& n : filesEndingWith(suffix)) std::remove(n.c_str());
}

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

// --- the kernel ---

// Bytes of the file by hand from the counts: 4 + 3*8 + 8(V+1) + 14*8(N+S+1)
// [+ heat 7*8(N+S+1) + 8] [+ snow 4*8(S+1) + 4*8] + 4 + 8V + 4*4 + 2*8 + 4
// [+ heat 8 + 4 + 8 + 8].
TEST(SoilDumpKernel, BinarySizeFollowsTheLayerCountsAndSwitches) {
    struct Case {
        int N, S, V;
        bool heat, snow;
        std::size_t bytes;
    } cases[] = {
        {4, 0, 1, false, false, 4 + 24 + 16 + 14 * 8 * 5 + 4 + 8 + 16 + 16 + 4},
        {20, 0, 1, true, false, 3656},
        {6, 3, 2, true, true, 4 + 24 + 24 + 14 * 8 * 10 + 7 * 8 * 10 + 8 + 4 * 8 * 4 + 32 + 4 + 16 + 16 + 16 + 4 + 28},
        {1, 2, 3, false, true, 4 + 24 + 32 + 14 * 8 * 4 + 4 * 8 * 3 + 32 + 4 + 24 + 16 + 16 + 4},
    };
    for (const Case& k : cases) {
        soildump::Extent e;
        e.N = k.N;
        e.S = k.S;
        e.V = k.V;
        e.heat = k.heat;
        e.snow = k.snow;
        EXPECT_EQ(soildump::binarySize(e), k.bytes) << k.N << " " << k.S << " " << k.V;
        soildump::Snapshot s;
        s.shape(e);
        std::vector<double> landuse(k.V + 1, 3.0);
        EXPECT_EQ(soildump::binaryImage(s, landuse.data(), 0.0).size(), k.bytes);
    }
}

TEST(SoilDumpKernel, FileNameListsTheFlagsInTheirOrderWithSignedLayers) {
    soildump::Flags none;
    EXPECT_EQ(soildump::fileName(0, none, 3, 12, 1, 2001, 1, 5, 7), "MPI_0_dump_row_3_col_12_substep_1_2001010507.dmp");
    soildump::Flags all;
    all.heat = all.theta = all.dgw = all.thetaSnow = true;
    all.heatLayer = 0;
    all.thetaLayer = 4;
    all.snowLayer = -1;
    EXPECT_EQ(soildump::fileName(2, all, 10, 1, 3, 1999, 12, 31, 23),
              "MPI_2_heat(0)_theta(4)_dgw_thetasnow(-1)_dump_row_10_col_1_substep_3_1999123123.dmp");
}

// The four tests on a column of 2 snow layers (-1, 0) and 3 soil layers.
TEST(SoilDumpKernel, MisbehaviourTests) {
    struct Case {
        const char* what;
        double baseflow;
        std::vector<double> theta;  // layers -1..3
        std::vector<double> temperature, oldTemperature;
        bool dgw, thetaFlag;
        int thetaLayer;
        bool snowFlag;
        int snowLayer;
        bool heatFlag;
        int heatLayer;
    };
    const std::vector<double> calm = {-2.0, -1.0, 1.0, 2.0, 3.0};
    const std::vector<double> fine = {0.1, 0.1, 0.3, 0.3, 0.3};
    const Case cases[] = {
        {"all well", 0.5, fine, calm, calm, false, false, 0, false, 0, false, 0},
        {"baseflow above 10", 10.5, fine, calm, calm, true, false, 0, false, 0, false, 0},
        {"baseflow below -10", -10.5, fine, calm, calm, true, false, 0, false, 0, false, 0},
        {"baseflow NaN", NaN, fine, calm, calm, true, false, 0, false, 0, false, 0},
        {"negative theta", 0.0, {0.1, 0.1, 0.3, -0.01, 0.3}, calm, calm, false, true, 2, false, 0, false, 0},
        {"nodata theta is no negative theta", 0.0, {-9999, -9999, 0.3, 0.3, 0.3}, calm, calm, false, false, 0, false,
         0, false, 0},
        {"theta above saturation", 0.0, {0.1, 0.1, 0.3, 0.3, 0.4511}, calm, calm, false, true, 3, false, 0, false, 0},
        {"theta NaN", 0.0, {0.1, 0.1, NaN, 0.3, 0.3}, calm, calm, false, true, 1, false, 0, false, 0},
        {"hole in the pack", 0.0, {0.2, -9999, 0.3, 0.3, 0.3}, calm, calm, false, false, 0, true, 0, false, 0},
        {"snow layer -1 above a hole", 0.0, {0.2, 0.2, 0.3, 0.3, 0.3}, calm, calm, false, false, 0, false, 0, false, 0},
        {"temperature above 70", 0.0, fine, {-2, -1, 1, 70.5, 3}, {-2, -1, 1, 70.5, 3}, false, false, 0, false, 0,
         true, 2},
        {"a strict maximum", 0.0, fine, {-2, -1, 5, 2, 3}, calm, false, false, 0, false, 0, true, 1},
        {"a maximum by no more than 0.001", 0.0, fine, {-2, -1, 2.0009, 2, 3}, {-2, -1, 1, 2, 3}, false, false, 0,
         false, 0, false, 0},
        // The bottom layer's reference below is the lower boundary (4 degC).
        {"bottom minimum against the lower boundary", 0.0, fine, {-2, -1, 1, 2, 1.5}, {-2, -1, 1, 2, 3}, false,
         false, 0, false, 0, true, 3},
        {"bottom between its neighbour and the boundary", 0.0, fine, {-2, -1, 1, 2, 3}, {-2, -1, 1, 2, 3}, false,
         false, 0, false, 0, false, 0},
        // The top layer (-1) compares with Ts * n-factor = 0.5 * 2 = 1.
        {"top under Ts times n-factor is no maximum", 0.0, fine, {0.5, -1, 1, 2, 3}, calm, false, false, 0, false, 0,
         false, 0},
        {"top above Ts times n-factor", 0.0, fine, {1.5, -1, 1, 2, 3}, calm, false, false, 0, false, 0, true, -1},
    };
    const double thetaSat[5] = {0.5, 0.5, 0.45, 0.45, 0.45};
    for (const Case& k : cases) {
        soildump::ColumnNow now;
        now.N = 3;
        now.S = 2;
        now.top = -1;
        // Layers -1..3 from index 0.
        now.theta = k.theta.data() + 1;
        now.thetaSat = thetaSat + 1;
        now.temperature = k.temperature.data() + 1;
        now.baseflow = k.baseflow;
        now.surfaceTemperature = 0.5;
        now.nFactor = 2.0;
        now.lowerTemperature = 4.0;
        const soildump::Flags f = soildump::testStep(now, k.oldTemperature.data() + 1);
        EXPECT_EQ(f.dgw, k.dgw) << k.what;
        EXPECT_EQ(f.theta, k.thetaFlag) << k.what;
        if (k.thetaFlag) {
            EXPECT_EQ(f.thetaLayer, k.thetaLayer) << k.what;
        }
        EXPECT_EQ(f.thetaSnow, k.snowFlag) << k.what;
        if (k.snowFlag) {
            EXPECT_EQ(f.snowLayer, k.snowLayer) << k.what;
        }
        EXPECT_EQ(f.heat, k.heatFlag) << k.what;
        if (k.heatFlag) {
            EXPECT_EQ(f.heatLayer, k.heatLayer) << k.what;
        }
    }
}

// Repairs of soil layers 1..3; layer 1 refers to the air temperature times
// the n-factor (2 * 1.5 = 3), layer 3 to the lower boundary (4 degC).
TEST(SoilDumpKernel, RepairSetsTheFlaggedValuesBackIntoRange) {
    soildump::Flags f;
    f.dgw = true;
    EXPECT_EQ(soildump::repair(f, 0, nullptr, nullptr, nullptr, nullptr, -12.0, 0, 1, 0), -10.0);
    EXPECT_EQ(soildump::repair(f, 0, nullptr, nullptr, nullptr, nullptr, 12.0, 0, 1, 0), 10.0);
    EXPECT_EQ(soildump::repair(f, 0, nullptr, nullptr, nullptr, nullptr, NaN, 0, 1, 0), 10.0);

    soildump::Flags t;
    t.theta = true;
    double theta[4] = {0.9, -0.2, 0.46, NaN};
    const double sat[4] = {0.45, 0.45, 0.45, 0.45};
    EXPECT_EQ(soildump::repair(t, 3, theta, sat, nullptr, nullptr, 0.5, 0, 1, 0), 0.5) << "baseflow kept";
    EXPECT_EQ(theta[0], 0.9) << "level 0 is no soil layer";
    EXPECT_EQ(theta[1], 0.0);
    EXPECT_EQ(theta[2], 0.45);
    EXPECT_EQ(theta[3], 0.0);
    double within[4] = {0, 0.2, 0.4505, 0.3};
    soildump::repair(t, 3, within, sat, nullptr, nullptr, 0, 0, 1, 0);
    EXPECT_EQ(within[2], 0.4505) << "within 0.001 of saturation";

    soildump::Flags h;
    h.heat = true;
    struct Case {
        const char* what;
        double now[4], old[4], expected[4];
    } cases[] = {
        {"clamped to 70 and -70", {0, 80, 5, -75}, {0, 2, 3, 4}, {0, 70, 5, -70}},
        // Layer 1 largest reference: max(old 1, 3, old 2 = 2, new 2 = 2.5) = 3.
        {"a strict maximum of layer 1", {0, 9, 2.5, 3.5}, {0, 1, 2, 3.5}, {0, 3, 2.5, 3.5}},
        // Layer 2: min(old 2.5, old 1 3, new 1 3, old 3 3.5, new 3 3.6) = 2.5.
        {"a strict minimum of layer 2", {0, 3, -1, 3.6}, {0, 3, 2.5, 3.5}, {0, 3, 2.5, 3.6}},
        // Layer 3: max(old 3.5, old 2 2.5, new 2 2.6, lower 4, lower 4) = 4.
        {"a strict maximum of the bottom layer", {0, 3, 2.6, 9}, {0, 3, 2.5, 3.5}, {0, 3, 2.6, 4}},
    };
    for (Case& k : cases) {
        soildump::repair(h, 3, nullptr, nullptr, k.now, k.old, 0, 1.5, 2.0, 4.0);
        for (int l = 0; l < 4; ++l) EXPECT_DOUBLE_EQ(k.now[l], k.expected[l]) << k.what << " layer " << l;
    }
}

// The readable companion: labels with five blanks hold the current values,
// "dump." the snapshot; every value is followed by a tab.
TEST(SoilDumpKernel, TextFileHoldsCurrentAndSnapshotLines) {
    soildump::Extent e;
    e.N = 2;
    e.S = 1;
    e.V = 1;
    e.heat = true;
    e.snow = true;
    soildump::Snapshot s;
    s.shape(e);
    for (int k = -1; k <= 2; ++k) {
        s.at(soildump::THETA, k) = 0.1 * (k + 2);
        s.heatAt(soildump::TEMPERATURE, k) = k;
    }
    s.snow[0] = {0, 11};  // solid
    s.snow[1] = {0, 12};  // liquid
    s.snow[2] = {0, 13};  // density
    s.snow[3] = {0, 14};  // thickness
    s.surfaceTemperature = -3;
    const double nowTheta[4] = {0.5, 0.6, 0.7, 0.8};
    const double nowT[4] = {5, 6, 7, 8};
    const double zeros[4] = {0, 0, 0, 0};
    const double* heat[7] = {zeros + 1, nowT + 1, zeros + 1, zeros + 1, zeros + 1, zeros + 1, zeros + 1};
    const double solid[2] = {0, 21}, liquid[2] = {0, 22}, thick[2] = {0, 24}, dens[2] = {0, 23};
    soildump::SnowNow snow{solid, liquid, thick, dens};
    const std::string text = soildump::textImage(s, nowTheta + 1, heat, &snow, 2.5);
    const std::string expected =
        "this file contains some values in human readabel format for layered snow model and heat transfer model\n"
        "     swes 21\t\ndump.swes 11\t\n"
        "     swel 22\t\ndump.swel 12\t\n"
        "     thickSnow 24\t\ndump.thickSnow 14\t\n"
        "     densSnow 23\t\ndump.densSnow 13\t\n"
        "     theta_sl 0.6\t0.7\t0.8\t\ndump.theta_sl 0.2\t0.3\t0.4\t\n"
        "     SE_sl 0\t0\t0\t\ndump.SE_sl 0\t0\t0\t\n"
        "     temper_sl 6\t7\t8\t\ndump.temper_sl 0\t1\t2\t\n"
        "     lambda_sl 0\t0\t0\t\ndump.lambda_sl 0\t0\t0\t\n"
        "     dEOverdT_sl 0\t0\t0\t\ndump.dEOverdT_sl 0\t0\t0\t\n"
        "     heatcap_sl 0\t0\t0\t\ndump.heatcap_sl 0\t0\t0\t\n"
        "    Tsurf 2.5\t\ndump.Tsurf -3\t\n";
    EXPECT_EQ(text, expected);
}

// --- through the soil model on the fixture catchment ---

namespace {

std::string heatSection() {
    std::ostringstream s;
    s << "[heat_transfer]\n1 switch\n1 method\n0\n0\n";
    const double values[19] = {12, -0.007, 800, 1500, 0.58, 1e-10, 0.5562, 2.33, 4187, 1940,
                               2090, 334000, 1000, 1.22, 0.5, 60, 1800, 1, 1};
    for (double v : values) s << v << " value\n";
    s << "temper.txt point file\ntemper.stat 0\ntemper.stack\n0\nthaw.asc\n0\nse.stack\n0\n";
    return s.str();
}

void setGrid(SoilRun& run, const char* name, double value) {
    double** g = run.data(name);
    for (int r = 1; r <= SoilRun::ROWS; ++r)
        for (int c = 1; c <= SoilRun::COLS; ++c) g[r][c] = value;
}

// A soil model with heat transfer under -3 degC air after its first
// beginSubSteps (start temperatures set), one thread.
struct HeatRun {
    SoilRun run;
    unsatzonmodellklasse* m = nullptr;
    int threads = omp_get_max_threads();
    explicit HeatRun(const std::string& extra = "") {
        omp_set_num_threads(1);
        removeDumps();
        run.grid("precipitation", 0.0);
        setGrid(run, "temperature", -3.0);
        SoilSection section;
        section.extra = heatSection() + extra;
        EXPECT_EQ(run.construct(section.text()), 0) << run.takeConsole();
        m = run.model.get();
        m->setSnowInCanopy(false);
        m->beginSubSteps(0, 7, 5, 1, 2001, 0);
        run.takeConsole();
    }
    ~HeatRun() {
        omp_set_num_threads(threads);
        removeDumps();
    }
    // Runs one sub-step; the code thrown or 0.
    int subStep() {
        try {
            m->runSubStep(0, 7, 5, 1, 2001, 1);
        } catch (int code) {
            return code;
        }
        return 0;
    }
};

}  // namespace

// A layer at 100 degC stops the run with -closeAfterDump after writing the
// binary and the text file of its water step; the binary file is read back
// field by field against the state before the step.
TEST(SoilDump, CloseAfterDumpWritesTheFilesAndStopsWith199) {
    HeatRun h;
    unsatzonmodellklasse& m = *h.m;
    m.setDumpOptions(true, true, false, 0);
    m.soilTemperature[1][2][2] = 100.0;
    const int N = m.layerCount;
    std::vector<double> theta(m.theta[1][2], m.theta[1][2] + N + 1), heads(m.hydraulicHeads[1][2], m.hydraulicHeads[1][2] + N + 1),
        geodetic(m.geodeticHeads[1][2], m.geodeticHeads[1][2] + N + 1), flux(m.qDown[1][2], m.qDown[1][2] + N + 1),
        temperature(m.soilTemperature[1][2], m.soilTemperature[1][2] + N + 1);
    const double baseflow = m.baseflow[1][2];

    EXPECT_EQ(h.subStep(), 199);
    const std::string console = h.run.takeConsole();
    const std::string message = std::string(" -------- command line option -closeAfterDump active! ") +
                                "---------------------------------------------\n\n" +
                                " a dumpfile has been written and Quorv aborts now.\n" +
                                "-------------------------------------------------------------\n\n";
    EXPECT_NE(console.find(message), std::string::npos)
        << console;
    // The layer stays hot through the cell's later water steps: they count,
    // but once the stop is asked for no file is written.
    EXPECT_GE(m.dumpCounter, 1);
    const std::vector<std::string> dumps = filesEndingWith(".dmp");
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0], "MPI_0_heat(2)_dump_row_1_col_2_substep_1_2001010507.dmp");

    soildump::Extent e;
    e.N = N;
    e.S = 0;
    e.V = 1;
    e.heat = true;
    const std::size_t bytes = 4 + 3 * 8 + 8 * 2 + 14 * 8 * (N + 1) + 7 * 8 * (N + 1) + 8 + 4 + 8 + 16 + 16 + 4 + 28;
    Reader in(dumps[0]);
    ASSERT_EQ(in.bytes.size(), bytes);
    EXPECT_EQ(in.i32(), 1) << "deepest layer";
    EXPECT_EQ(in.f64(), 0.0) << "drainage";
    EXPECT_EQ(in.f64(), 0.0) << "infiltration";
    EXPECT_EQ(in.f64(), baseflow);
    EXPECT_EQ(in.f64(), 0.0) << "real transpiration 0";
    EXPECT_EQ(in.f64(), 0.0) << "real transpiration 1";
    const SoilTypeEntry& soil = h.run.soilTable[1];
    const double fieldCapacity = referenceTheta(SoilParameters(), 3.45);
    for (int v = 0; v < 14; ++v)
        for (int k = 0; k <= N; ++k) {
            const double x = in.f64();
            double expected = 0.0;
            switch (v) {
                case soildump::HEADS: expected = heads[k]; break;
                case soildump::GEODETIC: expected = geodetic[k]; break;
                case soildump::FLUX: expected = flux[k]; break;
                case soildump::THETA_SAT: expected = soil.theta_sat[k]; break;
                case soildump::THICKNESS: expected = soil.thickness[k]; break;
                case soildump::THETA_RES: expected = soil.theta_res[k]; break;
                case soildump::THETA: expected = theta[k]; break;
                case soildump::FIELD_CAPACITY: expected = k == 0 ? 0.0 : fieldCapacity; break;
                default: break;  // nothing computed yet in the cell's first water step
            }
            if (v == soildump::FIELD_CAPACITY) {
                EXPECT_NEAR(x, expected, 1e-9) << "vector " << v << " layer " << k;
            } else {
                EXPECT_EQ(x, expected) << "vector " << v << " layer " << k;
            }
        }
    std::vector<double> heat[7];
    for (auto& v : heat)
        for (int k = 0; k <= N; ++k) v.push_back(in.f64());
    for (int k = 1; k <= N; ++k) {
        EXPECT_GE(heat[soildump::UNFROZEN][k], 0.0) << k;
        EXPECT_LE(heat[soildump::UNFROZEN][k], 1.0) << k;
        EXPECT_EQ(heat[soildump::TEMPERATURE][k], temperature[k]) << k;
        EXPECT_EQ(heat[soildump::TEMP_NEW][k], temperature[k]) << "the trial steps leave T " << k;
    }
    const double heatStep = in.f64();
    EXPECT_EQ(in.i32(), 1) << "soil type position";
    EXPECT_EQ(in.f64(), 1.0) << "land use of layer 1";
    EXPECT_EQ(in.i32(), 7);
    EXPECT_EQ(in.i32(), 5);
    EXPECT_EQ(in.i32(), 1);
    EXPECT_EQ(in.i32(), 2001);
    const double g = in.f64(), delta = in.f64();
    EXPECT_GE(g, 1.0);
    EXPECT_DOUBLE_EQ(g * delta, 3600.0);
    EXPECT_EQ(in.i32(), 0) << "t - 1";
    const double f = in.f64();
    const int perWater = in.i32();
    EXPECT_DOUBLE_EQ(f * heatStep, 3600.0);
    EXPECT_DOUBLE_EQ(perWater * g, f);
    EXPECT_EQ(in.f64(), -3.0) << "air temperature";
    EXPECT_EQ(in.f64(), -3.0) << "Ts";
    EXPECT_EQ(in.at, bytes);

    std::ifstream text(dumps[0] + "_asc");
    std::string line;
    ASSERT_TRUE(std::getline(text, line));
    EXPECT_EQ(line, "this file contains some values in human readabel format for layered snow model and heat transfer "
                    "model");
    int lines = 0;
    bool sawOldTemperature = false;
    while (std::getline(text, line)) {
        ++lines;
        if (line.rfind("dump.temper_sl ", 0) == 0) {
            std::istringstream values(line.substr(15));
            double v[4];
            for (double& x : v) values >> x;
            EXPECT_EQ(v[1], 100.0);
            sawOldTemperature = true;
        }
        if (line.rfind("     ", 0) == 0 && line.find("Tsurf") == std::string::npos) {
            EXPECT_EQ(countOf(line, "\t"), N) << line;
        }
    }
    EXPECT_EQ(lines, 14);
    EXPECT_TRUE(sawOldTemperature);
}

// Three hot cells with a maximum of 2 dump files and -repairAfterDump: two
// files, three counts, the message twice (the second telling it stops),
// every hot layer repaired to 70 degC and the run goes on; without maximum
// every step is dumped and repaired without a message.
// The heat steps are counted over the whole model step and each sub-step
// runs that many of its own length. A column at a uniform 75 degC under air
// and a lower boundary of 75 degC moves no heat, so only the longest step
// sets the count; 75 degC is out of range, so every water step leaves a dump
// whose tail holds the counts. By hand, over 3600 s with method 2 (one water
// step before the alignment: f > 2g gives (f div g + 1) g heat steps in one
// water step, otherwise f = g = max(f, g)).
TEST(SoilDump, HeatStepsCountedOverTheModelStep) {
    struct Case {
        int subSteps;
        double longest;
        int f, g, perWater;
        double waterStep;
    };
    const Case cases[] = {
        {1, 1800.0, 2, 2, 1, 1800.0},
        {2, 1800.0, 2, 2, 1, 900.0},  // two heat steps of 900 s in each sub-step
        {2, 600.0, 7, 1, 7, 1800.0},
        {4, 1800.0, 2, 2, 1, 450.0},
    };
    for (const Case& k : cases) {
        HeatRun h;
        unsatzonmodellklasse& m = *h.m;
        m.setDumpOptions(true, false, false, 0);
        m.setSubStepCount(k.subSteps);
        m.heatSettings.longestStep = k.longest;
        const int N = m.layerCount;
        ASSERT_NE(m.lowerBoundaryTemperature, nullptr);
        setGrid(h.run, "temperature", 75.0);
        for (int r = 1; r <= SoilRun::ROWS; ++r)
            for (int c = 1; c <= SoilRun::COLS; ++c) {
                m.lowerBoundaryTemperature[r][c] = 75.0;
                for (int l = 0; l <= N; ++l) m.soilTemperature[r][c][l] = 75.0;
            }
        const std::string what = std::to_string(k.subSteps) + " sub-steps, longest " + std::to_string(k.longest);
        EXPECT_EQ(h.subStep(), 0) << what;
        for (int j = 1; j <= k.g; ++j) {
            const std::string name =
                "MPI_0_heat(1)_dump_row_1_col_2_substep_" + std::to_string(j) + "_2001010507.dmp";
            Reader in(name);
            ASSERT_GT(in.bytes.size(), 48u) << what << ": " << name;
            in.at = in.bytes.size() - 48;
            EXPECT_EQ(in.f64(), k.g) << what;
            EXPECT_EQ(in.f64(), k.waterStep) << what;
            in.at += 4;
            EXPECT_EQ(in.f64(), k.f) << what;
            EXPECT_EQ(in.i32(), k.perWater) << what;
            EXPECT_EQ(in.f64(), 75.0) << what << ": air temperature";
        }
        EXPECT_EQ(filesEndingWith(".dmp").size(), static_cast<std::size_t>(k.g * SoilRun::ROWS * SoilRun::COLS)) << what;
        for (int l = 1; l <= N; ++l) EXPECT_EQ(m.soilTemperature[1][2][l], 75.0) << what << " layer " << l;
    }
}

TEST(SoilDump, RepairWithAndWithoutMaximum) {
    struct Case {
        int maximum;
        std::size_t files;
        int plainMessages, lastMessages;
    } cases[] = {{2, 2, 1, 1}, {0, 3, 0, 0}, {5, 3, 3, 0}};
    for (const Case& k : cases) {
        HeatRun h;
        unsatzonmodellklasse& m = *h.m;
        m.setDumpOptions(true, false, true, k.maximum);
        m.soilTemperature[1][1][2] = m.soilTemperature[1][3][2] = m.soilTemperature[2][4][3] = 100.0;
        ASSERT_EQ(h.subStep(), 0) << k.maximum;
        const std::string console = h.run.takeConsole();
        EXPECT_EQ(m.dumpCounter, 3) << k.maximum;
        EXPECT_EQ(filesEndingWith(".dmp").size(), k.files) << k.maximum;
        const int messages = countOf(console, "setting the misbehaving parameter back to what is expected of it :-)");
        const int last = countOf(console, "\n continuing from now on without that message...");
        EXPECT_EQ(messages, k.plainMessages + k.lastMessages) << k.maximum << console;
        EXPECT_EQ(last, k.lastMessages) << k.maximum;
        EXPECT_EQ(countOf(console, "command line option -repairAfterDump active!"), messages);
        // Set back to 70 degC in the first water step, cooling in the later
        // ones (unrepaired it would stay near 100).
        for (double t : {m.soilTemperature[1][1][2], m.soilTemperature[1][3][2], m.soilTemperature[2][4][3]}) {
            EXPECT_LE(t, 70.0);
            EXPECT_GT(t, 69.0);
        }
        // The repaired layers cool from there on: nothing more to dump.
        ASSERT_EQ(h.subStep(), 0);
        EXPECT_EQ(m.dumpCounter, 3) << k.maximum;
    }
}

// Without dump mode the same hot layer is left alone and nothing is written.
TEST(SoilDump, NothingWithoutDumpMode) {
    HeatRun h;
    h.m->soilTemperature[1][2][2] = 100.0;
    ASSERT_EQ(h.subStep(), 0);
    EXPECT_EQ(h.m->dumpCounter, 0);
    EXPECT_TRUE(filesEndingWith(".dmp").empty());
    EXPECT_GT(h.m->soilTemperature[1][2][2], 70.0);
}

// A dump file that cannot be written is reported as a WARNING and counted;
// the run goes on (and repairs).
TEST(SoilDump, DumpFileThatCannotBeOpenedWarnsAndTheRunGoesOn) {
    HeatRun h;
    unsatzonmodellklasse& m = *h.m;
    m.setDumpOptions(true, false, true, 0);
    m.soilTemperature[1][2][2] = 100.0;
    const std::string name = "MPI_0_heat(2)_dump_row_1_col_2_substep_1_2001010507.dmp";
    ASSERT_EQ(mkdir((name + ".tmp").c_str(), 0755), 0);  // a directory in the way
    EXPECT_EQ(h.subStep(), 0);
    rmdir((name + ".tmp").c_str());
    const std::string console = h.run.takeConsole();
    EXPECT_NE(console.find("in modul unsatzon_model: error opening dump file " + name + ","),
              std::string::npos)
        << console;
    EXPECT_EQ(m.dumpCounter, 1);
    EXPECT_LE(m.soilTemperature[1][2][2], 70.0) << "repaired";
    std::ifstream missing(name);
    EXPECT_FALSE(missing.good());
}

// --- the model-log line of slow iterations ---

namespace {

std::string readFile(const std::string& name) {
    std::ifstream in(name);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Rain on a dry column with a tolerance no pass can meet: every water step
// takes exactly max_iterations passes.
int slowRun(SoilRun& run, const std::string& maxIterations) {
    run.grid("precipitation", 10.0);
    SoilSection section;
    section.extra = "[unsatzon_tuning]\nmax_iterations = " + maxIterations + "\n";
    EXPECT_EQ(run.construct(section.text()), 0) << run.takeConsole();
    unsatzonmodellklasse& m = *run.model;
    // No pass meets a negative tolerance (the section refuses one, so it
    // is set here): every water step takes max_iterations passes.
    m.waterSettings.maxError = -1.0;
    m.setSnowInCanopy(false);
    m.beginSubSteps(0, 9, 3, 2, 2001, 0);
    std::remove("modell_0.log");
    try {
        m.runSubStep(0, 9, 3, 2, 2001, 1);
    } catch (int code) {
        return code;
    }
    return 0;
}

}  // namespace

TEST(SoilDump, IterationLogLineForMoreThan100Passes) {
    struct Case {
        const char* maxIterations;
        int lines;
    } cases[] = {{"100", 0}, {"101", 8}, {"250", 8}};
    for (const Case& k : cases) {
        SoilRun run;
        ASSERT_EQ(slowRun(run, k.maxIterations), 0);
        EXPECT_EQ(run.model->waterSettings.maxIterations, std::stod(k.maxIterations));
        const std::string log = readFile("modell_0.log");
        EXPECT_EQ(countOf(log, "\n"), k.lines) << k.maxIterations << "\n" << log;
        if (k.lines == 0) continue;
        char expected[128];
        std::snprintf(expected, sizeof expected, " 3. 2.,  9 h r=  2, c=  4 : ziter=%3d, max_err = ",
                      std::atoi(k.maxIterations));
        const std::size_t at = log.find(expected);
        ASSERT_NE(at, std::string::npos) << log;
        // The last error is printed with %lg and the line ends in " \n".
        const std::size_t end = log.find('\n', at);
        const std::string error = log.substr(at + std::strlen(expected), end - at - std::strlen(expected));
        ASSERT_GE(error.size(), 2u);
        EXPECT_EQ(error.back(), ' ');
        EXPECT_GE(std::stod(error), 0.0);
    }
    std::remove("modell_0.log");
}

// Dumps and log lines are made after the solver's loop in cell order, so
// neither which files a maximum lets through, nor their bytes, nor the
// messages, nor the log depend on the number of threads: with a maximum of 2
// the files are those of the first two hot cells by row and column.
TEST(SoilDump, SameDumpsAndLogOnAnyThreadCount) {
    const int threadsBefore = omp_get_max_threads();
    std::vector<std::string> firstFiles;  // name, then bytes
    std::string firstConsole, firstLog;
    for (int threads : {1, 3}) {
        {
            HeatRun h;
            omp_set_num_threads(threads);
            unsatzonmodellklasse& m = *h.m;
            m.setDumpOptions(true, false, true, 2);
            m.soilTemperature[1][1][2] = m.soilTemperature[1][3][2] = m.soilTemperature[2][4][3] = 100.0;
            ASSERT_EQ(h.subStep(), 0) << threads;
            std::vector<std::string> names = filesEndingWith(".dmp");
            std::sort(names.begin(), names.end());
            ASSERT_EQ(names.size(), 2u) << threads;
            EXPECT_NE(names[0].find("_dump_row_1_col_1_"), std::string::npos) << names[0];
            EXPECT_NE(names[1].find("_dump_row_1_col_3_"), std::string::npos) << names[1];
            std::vector<std::string> files;
            for (const std::string& n : names) {
                files.push_back(n);
                files.push_back(readFile(n));
                files.push_back(readFile(n + "_asc"));
            }
            const std::string console = h.run.takeConsole();
            if (threads == 1) {
                firstFiles = files;
                firstConsole = console;
            } else {
                EXPECT_TRUE(files == firstFiles) << "dump files differ on " << threads << " threads";
                EXPECT_EQ(console, firstConsole);
            }
        }
        omp_set_num_threads(threads);
        SoilRun run;
        ASSERT_EQ(slowRun(run, "101"), 0);
        const std::string log = readFile("modell_0.log");
        EXPECT_EQ(countOf(log, "\n"), 8) << log;
        if (threads == 1)
            firstLog = log;
        else
            EXPECT_EQ(log, firstLog);
    }
    omp_set_num_threads(threadsBefore);
    std::remove("modell_0.log");
}

TEST(SoilDump, LogThatCannotBeOpenedStopsWith5) {
    SoilRun run;
    run.grid("precipitation", 10.0);
    SoilSection section;
    section.extra = "[unsatzon_tuning]\nmax_iterations = 120\n";
    ASSERT_EQ(run.construct(section.text()), 0) << run.takeConsole();
    unsatzonmodellklasse& m = *run.model;
    // No pass meets a negative tolerance (the section refuses one, so it
    // is set here): every water step takes max_iterations passes.
    m.waterSettings.maxError = -1.0;
    m.setSnowInCanopy(false);
    m.beginSubSteps(0, 9, 3, 2, 2001, 0);
    std::remove("modell_0.log");
    ASSERT_EQ(mkdir("modell_0.log", 0755), 0);
    int code = 0;
    try {
        m.runSubStep(0, 9, 3, 2, 2001, 1);
    } catch (int c) {
        code = c;
    }
    rmdir("modell_0.log");
    EXPECT_EQ(code, 5);
    EXPECT_NE(run.takeConsole().find("error opening log-file modell_0.log"), std::string::npos);
}


namespace {

// The lines of a dump's text file by label (the label's leading blanks
// kept), each with its values and the count of tabs.
struct TextLines {
    std::vector<std::string> labels;
    std::vector<std::vector<double>> values;
    std::vector<int> tabs;
    std::string first;
    explicit TextLines(const std::string& fileName) {
        std::ifstream text(fileName);
        std::string line;
        std::getline(text, first);
        while (std::getline(text, line)) {
            std::size_t at = line.find_first_not_of(' ');
            at = line.find(' ', at);
            labels.push_back(line.substr(0, at + 1));
            tabs.push_back(countOf(line, "\t"));
            std::istringstream in(line.substr(at + 1));
            std::vector<double> v;
            double x = 0.0;
            while (in >> x) v.push_back(x);
            values.push_back(v);
        }
    }
};

// The name of the one dump file of water step j, empty when there is none.
std::string dumpOfWaterStep(int j) {
    const std::string tag = "_substep_" + std::to_string(j) + "_";
    std::string found;
    for (const std::string& n : filesEndingWith(".dmp"))
        if (n.find(tag) != std::string::npos) {
            EXPECT_TRUE(found.empty()) << n;
            found = n;
        }
    return found;
}

}  // namespace

// A cell under a layered pack of two filled levels out of three, its soil
// layer 2 at 100 degC, the level on the soil nearly empty, in dump mode without close or repair, so that every
// water step of the cell is dumped: the binary file has the size that the
// layer counts give with the snow part; the snow stacks, the pack's values
// and the top offset read back equal the pack as the first water step
// starts; the text file holds the four snow line pairs over levels 1..S
// before the heat lines, the snapshot's lines equal to the binary file, and
// the current lines of a step equal to the next step's snapshot and, for
// the last step, to the pack the cell leaves behind.
TEST(SoilDump, LayeredSnowPackInBothFiles) {
    constexpr int S = 3;
    struct OneThread {
        int threads = omp_get_max_threads();
        OneThread() {
            omp_set_num_threads(1);
            removeDumps();
        }
        ~OneThread() {
            omp_set_num_threads(threads);
            removeDumps();
        }
    } oneThread;
    SoilRun run;
    run.grid("precipitation", 0.0);
    setGrid(run, "temperature", -3.0);
    run.grid("snowstorage_solid", 41.0);
    run.grid("snowstorage_liquid", 2.0);
    run.grid("snow_storage_total", 43.0);
    SoilSection section;
    section.extra = snowHeatSection(1, 900) + SnowModelSection().text() + snowProperties({S});
    ASSERT_EQ(run.construct(section.text()), 0) << run.takeConsole();
    unsatzonmodellklasse& m = *run.model;
    m.setSnowInCanopy(false);
    ASSERT_EQ(m.snowLayerCount, S);
    const SoilTypeEntry& type = m.snowProperties->first();
    snowlayers::PackCell p;
    p.layers = S;
    p.solid = m.snowSolid[1][2];
    p.liquid = m.snowLiquid[1][2];
    p.thickness = m.snowThickness[1][2];
    p.density = m.snowDensity[1][2];
    p.temperature = m.snowTemperature[1][2];
    p.upper = &m.upperIndexSnow[1][2];
    p.maxThickness = type.thickness.data();
    p.dryDensity = type.DryDensity.data();
    // 0.1 m levels at 250 kg/m3 hold 25 mm each: levels 3 and 2 fill.
    snowlayers::addToSnowLayers(p, 1.0, 40.0, -4.0, m.dTOffsetFreshSnow);
    m.snowLiquid[1][2][2] = 1.5;
    // Level 3 keeps too little solid water to stay a layer: the first
    // water step drops it and moves level 2 down, so the layers' thickness
    // in the column parts from the thickness stack until the write-back.
    m.snowSolid[1][2][3] = 0.03;
    m.snowLiquid[1][2][0] = 0.4;  // the snow model's release of the step
    m.beginSubSteps(0, 7, 5, 1, 2001, 0);
    m.soilTemperature[1][2][2] = 100.0;
    m.setDumpOptions(true, false, false, 0);
    run.takeConsole();

    // The pack as the solver loads it: filled levels as they are, empty
    // levels without density and thickness.
    int filled = 0;
    for (int l = S; l >= 1 && m.snowSolid[1][2][l] > 0.0; --l) ++filled;
    ASSERT_EQ(filled, 2);
    ASSERT_EQ(m.snowSolid[1][2][1], 0.0);
    std::vector<double> expected[4];  // solid, liquid, density, thickness
    double* const* stacks[4] = {m.snowSolid[1], m.snowLiquid[1], m.snowDensity[1], m.snowThickness[1]};
    for (int i = 0; i < 4; ++i)
        for (int l = 0; l <= S; ++l) {
            const bool empty = l >= 1 && !(m.snowSolid[1][2][l] > 0.0);
            expected[i].push_back(empty && i >= 2 ? -9999.0 : stacks[i][2][l]);
        }
    for (int l = S - filled + 1; l <= S; ++l) {
        EXPECT_GT(expected[2][l], 0.0) << "density of level " << l;
        EXPECT_GT(expected[3][l], 0.0) << "thickness of level " << l;
    }

    m.runSubStep(0, 7, 5, 1, 2001, 1);
    run.takeConsole();
    const std::string name = dumpOfWaterStep(1);
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(name.rfind("MPI_0_", 0), 0u) << name;
    EXPECT_NE(name.find("_dump_row_1_col_2_substep_1_2001010507.dmp"), std::string::npos) << name;

    const int N = m.layerCount, V = 1, layers = N + S + 1;
    const std::size_t bytes = 4 + 3 * 8 + 8 * (V + 1) + 14 * 8 * layers + 7 * 8 * layers + 8 + 4 * 8 * (S + 1) +
                              4 * 8 + 4 + 8 * V + 4 * 4 + 2 * 8 + 4 + 8 + 4 + 8 + 8;
    soildump::Extent e;
    e.N = N;
    e.S = S;
    e.V = V;
    e.heat = e.snow = true;
    EXPECT_EQ(soildump::binarySize(e), bytes);
    Reader in(name);
    ASSERT_EQ(in.bytes.size(), bytes);
    // The snow layers of the theta vector: water over thickness, nodata
    // where a level is empty.
    in.at = 4 + 3 * 8 + 8 * (V + 1) + soildump::THETA * 8 * layers + 8;  // from layer 1-S (level 1)
    for (int l = 1; l <= S; ++l) {
        const double theta = in.f64();
        if (l <= S - filled) {
            EXPECT_EQ(theta, -9999.0) << "level " << l;
        } else {
            EXPECT_NEAR(theta, (expected[0][l] + expected[1][l]) * 0.001 / expected[3][l], 1e-12) << "level " << l;
        }
    }
    in.at = 4 + 3 * 8 + 8 * (V + 1) + 14 * 8 * layers + 7 * 8 * layers + 8;
    const char* stackNames[4] = {"solid", "liquid", "density", "thickness"};
    for (int i = 0; i < 4; ++i)
        for (int l = 0; l <= S; ++l) EXPECT_EQ(in.f64(), expected[i][l]) << stackNames[i] << " level " << l;
    EXPECT_EQ(in.f64(), S + 1 - filled) << "upperIndexSnow";
    EXPECT_EQ(in.f64(), 41.0) << "snowstorage_solid";
    EXPECT_EQ(in.f64(), 2.0) << "snowstorage_liquid";
    EXPECT_EQ(in.f64(), 43.0) << "snow_storage_total";
    EXPECT_EQ(in.i32(), 1) << "soil type position";
    EXPECT_EQ(in.f64(), 1.0) << "land use of layer 1";
    EXPECT_EQ(in.i32(), 7);
    EXPECT_EQ(in.i32(), 5);
    EXPECT_EQ(in.i32(), 1);
    EXPECT_EQ(in.i32(), 2001);
    const int g = static_cast<int>(in.f64());
    in.f64();
    EXPECT_EQ(in.i32(), -filled) << "t - 1 with the pack's top layer";

    // The text files of the steps. Snow lines are "swes", "swel",
    // "thickSnow", "densSnow", each current then "dump."; the binary
    // stacks are solid, liquid, density, thickness.
    const char* labels[4] = {"swes ", "swel ", "thickSnow ", "densSnow "};
    double* const* after[4] = {m.snowSolid[1], m.snowLiquid[1], m.snowThickness[1], m.snowDensity[1]};
    std::vector<double> before[4];  // the current lines of the previous step
    for (int j = 1; j <= g; ++j) {
        const std::string dump = dumpOfWaterStep(j);
        ASSERT_FALSE(dump.empty()) << "water step " << j;
        const TextLines t(dump + "_asc");
        EXPECT_EQ(t.first, "this file contains some values in human readabel format for layered snow model and heat "
                           "transfer model");
        ASSERT_EQ(t.labels.size(), 8u + 14u) << dump;
        Reader stacksOf(dump);
        stacksOf.at = 4 + 3 * 8 + 8 * (V + 1) + 14 * 8 * layers + 7 * 8 * layers + 8;
        std::vector<double> binary[4];
        for (auto& v : binary)
            for (int l = 0; l <= S; ++l) v.push_back(stacksOf.f64());
        const int textOrder[4] = {0, 1, 3, 2};
        for (int i = 0; i < 4; ++i) {
            const std::size_t now = 2 * static_cast<std::size_t>(i), old = now + 1;
            EXPECT_EQ(t.labels[now], std::string("     ") + labels[i]);
            EXPECT_EQ(t.labels[old], std::string("dump.") + labels[i]);
            EXPECT_EQ(t.tabs[now], S);
            EXPECT_EQ(t.tabs[old], S);
            ASSERT_EQ(t.values[now].size(), static_cast<std::size_t>(S));
            ASSERT_EQ(t.values[old].size(), static_cast<std::size_t>(S));
            for (int l = 1; l <= S; ++l) {
                const double snapshot = binary[textOrder[i]][static_cast<std::size_t>(l)];
                const double x = t.values[old][static_cast<std::size_t>(l - 1)];
                EXPECT_NEAR(x, snapshot, 1e-5 * std::fabs(snapshot)) << labels[i] << "step " << j << " level " << l;
                if (j > 1) {
                    EXPECT_EQ(x, before[i][static_cast<std::size_t>(l - 1)])
                        << "the previous step's pack, " << labels[i] << "step " << j << " level " << l;
                }
            }
            before[i] = t.values[now];
        }
        for (std::size_t k = 8; k < t.labels.size(); ++k)
            if (t.labels[k].find("Tsurf") == std::string::npos) {
                EXPECT_EQ(t.tabs[k], N + S) << t.labels[k];
            }
    }
    // The last step's current lines: the pack the cell leaves behind.
    for (int i = 0; i < 4; ++i)
        for (int l = 1; l <= S; ++l) {
            const double x = after[i][2][l];
            EXPECT_NEAR(before[i][static_cast<std::size_t>(l - 1)], x, 1e-5 * std::fabs(x)) << labels[i] << l;
        }
    EXPECT_EQ(dumpOfWaterStep(g + 1), "");
}
