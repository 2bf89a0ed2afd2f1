// Exposure correction over instances and threads: flat terrain, the shadow
// of a wall and sloped cells against the sun computed here independently,
// with the grid split in row strips and in column bands, on 1 and 4 threads;
// every split and thread count must give the same bits.
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>
#include <sys/stat.h>

#include <cmath>
#include <vector>

#include "meteo/expokorr_fixture.h"

using namespace expo;

namespace {

constexpr int NROWS = 12, NCOLS = 10;

int instanceCount() {
    int s = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &s);
    return s;
}
int instance() {
    int r = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &r);
    return r;
}

// Two opposite corners hold no data. No instance owns them, so gather returns NODATA there, and
// the rest of the grid has an owner under either split.
bool hasData(int r, int c) { return !(r == 1 && c == 1) && !(r == NROWS && c == NCOLS); }

struct Split {
    const char* what;
    // Holds rowStrips or columnBands. Both take rows, columns, instance count and the data rule,
    // so a new split must keep that signature.
    OwnerGrid (*owners)(int, int, int, const std::function<bool(int, int)>&);
    int threads;
};
// The first entry is the reference that later ones are compared with. On 4 instances, columnBands
// gives columns 1 to 3 to instance 0, since (3 - 1) * 4 / 10 is 0 in integers, and column 4 to
// instance 1.
const Split splits[] = {
    {"row strips, 1 thread", rowStrips, 1},
    {"row strips, 4 threads", rowStrips, 4},
    {"column bands, 4 threads", columnBands, 4},
};

// Whole grids as gather returns them, identical on every instance, so each instance can run the
// same checks.
struct Result {
    std::vector<double> factor, slopeRadiation, shadow, temperature, night;
};

// Vector equality compares doubles without a tolerance, so a result that depends on the split or
// on the order of a threaded sum fails here.
void expectSameBits(const Result& a, const Result& b) {
    EXPECT_EQ(a.factor, b.factor);
    EXPECT_EQ(a.slopeRadiation, b.slopeRadiation);
    EXPECT_EQ(a.shadow, b.shadow);
    EXPECT_EQ(a.temperature, b.temperature);
    EXPECT_EQ(a.night, b.night);
}

}  // namespace

TEST(ExposureCorrection, FlatTerrainGivesFactorOneThroughADay) {
    Section s;
    s.interval = 1440;
    s.splittings = 24;
    // Needed for the exkorr.asc check at the end; the default code is 0.
    s.factorWriteCode = 1;
    writeControlFile(s);
    std::vector<Result> results;
    for (const Split& split : splits) {
        SCOPED_TRACE(split.what);
        ExpoRun run(split.owners(NROWS, NCOLS, instanceCount(), hasData));
        run.fill(run.dem, [](int, int) { return 500.0; });
        double** t = run.addInput("temperature");
        run.fill(t, [](int r, int c) { return 0.5 * r - 0.3 * c; });
        int code = 0;
        expokorrklasse* m = build(&code, run.context());
        ASSERT_EQ(code, 0) << run.console.str();
        omp_set_num_threads(split.threads);
        m->runTimeStep(0, 24, 16, 4, 2005);  // daily data dated at hour 24
        // gather is a collective MPI call, so all instances must make these calls in the same
        // order. The braces guarantee evaluation from left to right, which an ordinary argument
        // list would not.
        Result res{run.gather(m->factorGrid), run.gather(m->slopeRadiationGrid), run.gather(m->shadowGrid),
                   run.gather(m->correctedTemperature), run.gather(m->nightTemperature)};
        // Without this, a run with no radiation at all would pass the slopeRadiation comparison
        // below as 0 against 0.
        EXPECT_GT(m->horizontalSum, 0.0);
        for (int r = 1; r <= NROWS; ++r)
            for (int c = 1; c <= NCOLS; ++c) {
                const size_t i = run.index(r, c);
                if (!hasData(r, c)) {
                    EXPECT_EQ(res.factor[i], NODATA);
                    continue;
                }
                EXPECT_EQ(res.factor[i], 1.0) << r << "," << c;
                EXPECT_DOUBLE_EQ(res.slopeRadiation[i], m->horizontalSum);
                EXPECT_EQ(res.shadow[i], 0.0);
                EXPECT_EQ(res.temperature[i], 0.5 * r - 0.3 * c);
                EXPECT_EQ(res.night[i], 0.5 * r - 0.3 * c);
            }
        results.push_back(res);
        // The module was given pointers into run's tables, so it has to go before run leaves
        // scope.
        destroy(m);
        omp_set_num_threads(1);
    }
    for (size_t k = 1; k < results.size(); ++k) expectSameBits(results[0], results[k]);
    struct stat st;
    if (instance() == 0) {
        EXPECT_EQ(stat("exkorr.asc", &st), 0) << "factor grid written";
    }
}

// One-hour steps centred on a clock time of 21 December at 47.5 degrees
// north: at noon an east-west wall shades the cells north of it; in the
// morning the sun is so low that a steep cell facing it is capped.
TEST(ExposureCorrection, WallAndSlopesFollowTheSun) {
    struct Case {
        const char* what;
        int hour, minute;  // step end; the step's one sub-step is centred half an hour before
        bool wall;
    };
    const Case cases[] = {{"noon, wall along row 10", 12, 30, true}, {"9 o'clock, no wall", 9, 30, false}};
    constexpr int WALL_ROW = 10;
    const double ePlane = noonElevation(DEC21, 47.5);

    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        double A, E;
        sunAt(DEC21, k.hour + k.minute / 60.0 - 0.5, 47.5, A, E);
        // Height in metres that shades one more 100 m row: the shadow's north-south reach is
        // height * |cos A| / tan E. At noon E is about 19 degrees, which gives roughly 35 m per
        // row.
        const double rowsPerMetre = std::tan(E) / std::fabs(std::cos(A)) * ExpoRun::CELLSIZE;
        // Cells 1 to 4 rows north of the wall lie within 4.5 rows and are shaded, the one 5 rows
        // away is lit. The half row on either side absorbs small differences in sun position.
        const double wallHeight = 4.5 * rowsPerMetre;  // the shadow ends in the middle of its fifth row
        const double sunDeg = A / DEG;
        struct Slope {
            int r, c;
            double slope, aspect, sunshine;
        };
        // All lie outside the shadow rows. The north-facing cell gets factor 0 in both cases. The
        // 80 degree cells face the sun: the plain ratio sin(80 + E) / sin E is about 3 at noon,
        // but about 6.7 at 9 o'clock, where slopeRatio cuts it to 5. The last cell differs only in
        // its sunshine of 0.05, below the 0.1 limit used further down.
        const Slope slopes[] = {
            {2, 2, 30, 180, 0.6},   {2, 4, 30, 0, 0.6},     {2, 6, 45, 90, 0.6},
            {2, 8, 80, sunDeg, 0.6}, {3, 8, 80, sunDeg, 0.05},
        };
        auto slopeAt = [&](int r, int c) -> const Slope* {
            for (const Slope& s : slopes)
                if (s.r == r && s.c == c) return &s;
            return nullptr;
        };
        auto temperatureAt = [](int r, int c) { return 1.0 + 0.25 * r + 0.1 * c; };

        Section s;
        writeControlFile(s);
        std::vector<Result> results;
        for (const Split& split : splits) {
            SCOPED_TRACE(split.what);
            ExpoRun run(split.owners(NROWS, NCOLS, instanceCount(), hasData));
            run.fill(run.dem, [&](int r, int) { return k.wall && r == WALL_ROW ? 200.0 + wallHeight : 200.0; });
            run.fill(run.slope, [&](int r, int c) { return slopeAt(r, c) ? slopeAt(r, c)->slope : 0.0; });
            run.fill(run.aspect, [&](int r, int c) { return slopeAt(r, c) ? slopeAt(r, c)->aspect : 0.0; });
            double** t = run.addInput("temperature");
            run.fill(t, temperatureAt);
            double** sun = run.addInput("sunshine_duration");
            run.fill(sun, [&](int r, int c) { return slopeAt(r, c) ? slopeAt(r, c)->sunshine : 0.6; });
            int code = 0;
            expokorrklasse* m = build(&code, run.context());
            ASSERT_EQ(code, 0) << run.console.str();
            omp_set_num_threads(split.threads);
            m->runTimeStep(k.minute, k.hour, 21, 12, 2004);
            EXPECT_NEAR(m->sunElevation, E, 0.1 * DEG);
            EXPECT_NEAR(m->sunAzimuth, A, 0.3 * DEG);
            Result res{run.gather(m->factorGrid), run.gather(m->slopeRadiationGrid), run.gather(m->shadowGrid),
                       run.gather(m->correctedTemperature), run.gather(m->nightTemperature)};
            // Scales the temperature correction by sun height: 1 at noon, about 0.67 at 9 o'clock,
            // when the sun stands near 8.6 degrees.
            const double weight = std::sqrt(E / ePlane);
            for (int r = 1; r <= NROWS; ++r)
                for (int c = 1; c <= NCOLS; ++c) {
                    if (!hasData(r, c)) continue;
                    SCOPED_TRACE(testing::Message() << "cell " << r << "," << c);
                    const size_t i = run.index(r, c);
                    const bool shaded = k.wall && r >= WALL_ROW - 4 && r < WALL_ROW;
                    EXPECT_EQ(res.shadow[i], shaded ? 1.0 : 0.0);
                    const Slope* sl = slopeAt(r, c);
                    double f = shaded ? 0.0 : 1.0;
                    // With sunshine below 0.1 the slope is ignored and the factor stays 1, as on
                    // flat ground.
                    if (sl && sl->sunshine >= 0.1) f = slopeRatio(sl->slope, sl->aspect, A, E);
                    // The relative tolerance vanishes for shaded cells, so the small constant
                    // leaves room for rounding around 0.
                    EXPECT_NEAR(res.factor[i], f, 0.01 * f + 1e-12);
                    const double w = sl ? sl->sunshine : 0.6;
                    const double kT = 3.0 * w * weight;
                    const double T = temperatureAt(r, c);
                    // -1.6094 is ln 0.2, so the correction stops falling at factor 0.2 and log(0)
                    // is never taken. A shaded noon cell has kT = 3.0 * 0.6 * 1 = 1.8 and ends
                    // about 2.9 below T; a lit flat cell keeps T because ln 1 is 0.
                    EXPECT_NEAR(res.temperature[i], f > 0.2 ? T + std::log(f) * kT : T - 1.6094 * kT, 0.03);
                    EXPECT_EQ(res.night[i], T) << "a one-hour step keeps the temperature grid itself";
                }
            results.push_back(res);
            destroy(m);
            omp_set_num_threads(1);
        }
        for (size_t j = 1; j < results.size(); ++j) expectSameBits(results[0], results[j]);
    }
}
