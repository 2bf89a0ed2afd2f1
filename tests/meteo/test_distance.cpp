// Distance weighting and nearest-station values against values worked out
// by hand, the cell loop on a 4 x 4 grid, and the same grid from 1 and 4
// threads.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "meteo/DistanceMethods.h"

namespace {

// Checks distance weighting, nearest-station lookup, scenario lookup and the cell loop against
// numbers small enough to trace by hand. Stations collects input in 1-based vectors and lends it
// out as a StationView; CellGrid owns the cell arrays and lends them to a MeteoCellLoop. Both hand
// out raw pointers, so the owners must outlive the call and keep their size. The point tests call
// the value functions directly, while the grid tests take a prepared loop, override single fields,
// run it and read CellGrid's result.
constexpr double N = 9999.0;
// Equals -10000, just below -N. It serves both as the input of a station without a value and as
// the expected result when no station contributes.
constexpr double MISSING = -N - 1.0;

// Stations with 1-based arrays.
struct Stations {
    // Each vector starts with a dummy at index 0, so the first added station gets index 1. The
    // four vectors must keep the same length, which add() ensures by appending to all of them.
    std::vector<double> values{0}, x{0}, y{0}, z{0};
    void add(double xs, double ys, double v, double zs = 0.0) {
        x.push_back(xs);
        y.push_back(ys);
        values.push_back(v);
        z.push_back(zs);
    }
    // Take the view after the last add(): a further push_back can reallocate the vectors and leave
    // these pointers dangling.
    StationView view() const {
        StationView s;
        // The dummy at index 0 is not a station: threeStations() gives vectors of 5 entries and a
        // count of 4.
        s.count = static_cast<int>(values.size()) - 1;
        s.values = values.data();
        // Rotated coordinates share the plain arrays, which suits isotropic weighting. The
        // anisotropic tests replace the rotated pointers afterwards.
        s.x = s.rotatedX = x.data();
        s.y = s.rotatedY = y.data();
        s.elevations = z.data();
        return s;
    }
};

// A, B, C on the 4 x 4 grid of 10 m cells with its origin at (0, 0); D far
// outside every search radius used here.
Stations threeStations() {
    Stations s;
    s.add(0, 0, 10);     // A
    s.add(30, 0, 20);    // B
    s.add(0, 30, 40);    // C
    s.add(500, 500, 99); // D
    return s;
}

// The unit of the radius follows the weighting mode. For p = 2 it is a squared distance, so a
// reach of 100 is passed as 100 * 100; for p = 1 and p = 3 it is passed as the plain 100.
DistanceSettings idw(double p, double radiusAsStored) {
    DistanceSettings d;
    d.nodataLimit = N;
    d.idwWeight = p;
    d.idwMode = idwModeOf(p);
    d.maxDistance = radiusAsStored;
    return d;
}

TEST(DistanceWeighting, HandComputedValues) {
    struct Case {
        const char* what;
        DistanceSettings d;
        double x, y;
        bool missingA;
        double expected;
    };
    const double w30 = std::pow(30.0, -1.9999);
    // Trace of "p 2 between stations": from (10, 10) the squared distances to A, B and C are 200,
    // 500 and 500, giving (0.05 + 0.04 + 0.08) / 0.009 = 18.89. The stored radii 15 * 15 = 225 and
    // 300 both lie between 200 and 500, so they admit A alone. Read as a plain distance, 300 would
    // admit B and C as well.
    const Case cases[] = {
        {"p 2: a station on the point counts at one map unit", idw(2, 100 * 100), 0, 0, false,
         (10 + 20 / 900.0 + 40 / 900.0) / (1 + 2 / 900.0)},
        {"p 2 between stations", idw(2, 100 * 100), 10, 10, false,
         (10 / 200.0 + 20 / 500.0 + 40 / 500.0) / (1 / 200.0 + 2 / 500.0)},
        {"p 1: plain distances", idw(1, 100), 10, 0, false,
         (10 / 10.0 + 20 / 20.0 + 40 / std::sqrt(1000.0)) / (1 / 10.0 + 1 / 20.0 + 1 / std::sqrt(1000.0))},
        {"p 3: power form", idw(3, 100), 30, 0, false,
         (20 + 10 / 27000.0 + 40 * std::pow(1800.0, -1.5)) / (1 + 1 / 27000.0 + std::pow(1800.0, -1.5))},
        {"p 1.9999 is the power form, not squared distances", idw(1.9999, 100), 0, 0, false,
         (10 + 60 * w30) / (1 + 2 * w30)},
        {"only the station within the radius", idw(2, 15 * 15), 10, 10, false, 10},
        {"every station beyond the radius", idw(2, 1), 10, 10, false, MISSING},
        {"a missing value has no weight", idw(2, 100 * 100), 0, 0, true, 30},
        {"p 2.0005 compares squared distances with the radius as read", idw(2.0005, 300), 10, 10, false, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stations s = threeStations();
        // Index 1 is A. Without it, B and C are both 30 away from (0, 0) and weigh the same, hence
        // (20 + 40) / 2 = 30.
        if (c.missingA) s.values[1] = MISSING;
        std::vector<double> work(s.values.size());
        EXPECT_NEAR(idwIsotropic(s.view(), c.d, c.x, c.y, work.data()), c.expected, 1e-12);
    }
}

// b/a 0.5 with the main axis along map north: differences along north are
// halved, so the station to the north weighs four times as much as the
// one to the east at the same distance.
TEST(DistanceWeighting, AnisotropicAlongRotatedAxis) {
    Stations s;
    s.add(100, 110, 1);  // north of the point
    s.add(110, 100, 2);  // east of the point
    const double theta = 90 * DEGREES_TO_RADIANS;
    std::vector<double> rx{0}, ry{0};
    for (int i = 1; i <= 2; ++i) {
        double a, b;
        // Stations and target point must go through the same origin and angle, because the
        // weighting takes differences between rotated coordinates. With the point itself as
        // origin, both stations become offsets of length 10.
        rotateIntoEllipseFrame(s.x[i], s.y[i], 100, 100, theta, a, b);
        rx.push_back(a);
        ry.push_back(b);
    }
    StationView v = s.view();
    // The pointers are taken only now that rx and ry have their final size.
    v.rotatedX = rx.data();
    v.rotatedY = ry.data();
    DistanceSettings d = idw(2, 1e6);
    d.anisotropyRatio = 0.5;
    double px, py;
    rotateIntoEllipseFrame(100, 100, 100, 100, theta, px, py);
    std::vector<double> work(3);
    // North: 10 * 0.5 = 5, squared 25, weight 0.04. East: 10 squared is 100, weight 0.01. The
    // result is (0.04 + 0.02) / 0.05 = 1.2.
    EXPECT_NEAR(idwAnisotropic(v, d, px, py, work.data()), (1 / 25.0 + 2 / 100.0) / (1 / 25.0 + 1 / 100.0), 1e-9);
    // After the call the work array still holds the weight of each station, before division by
    // their sum, under the station's own index.
    EXPECT_NEAR(work[1], 1 / 25.0, 1e-12);
    EXPECT_NEAR(work[2], 1 / 100.0, 1e-12);
}

TEST(NearestStation, TiesMissingValuesAndNone) {
    struct Case {
        const char* what;
        double x, y;
        bool missingA, allMissing;
        double thiessen, lapse;  // lapse: value with the lapse rate, station altitudes 0, cell at 100
    };
    const double g = -0.01;
    // At (15, 0) A and B are both 15 away. The plain search gives B's 20, the lapse-rate search
    // A's 10 and then 10 - 1 = 9 for the 100 m climb. With A missing at (0, 0), B and C tie at 30
    // and split the same way: 40 against 20 - 1 = 19.
    const Case cases[] = {
        {"nearest", 10, 10, false, false, 10, 10 + 100 * g},
        {"equal distances: Thiessen takes the later, with lapse rate the earlier", 15, 0, false, false, 20,
         10 + 100 * g},
        {"a station without value is passed over", 0, 0, true, false, 40, 20 + 100 * g},
        {"no station with a value", 0, 0, false, true, MISSING, MISSING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stations s = threeStations();
        if (c.missingA) s.values[1] = MISSING;
        if (c.allMissing)
            for (size_t i = 1; i < s.values.size(); ++i) s.values[i] = MISSING;
        std::vector<double> work(s.values.size());
        // Compared exactly, since the nearest value is expected to come through without any
        // arithmetic.
        EXPECT_EQ(thiessenValue(s.view(), N, c.x, c.y, work.data()), c.thiessen);
        EXPECT_NEAR(thiessenWithLapseRate(s.view(), N, 0, c.x, c.y, 100, g, -9999, -9999), c.lapse, 1e-12);
    }
}

TEST(NearestStation, LapseRateWithInversion) {
    struct Case {
        const char* what;
        double altitude, z, h, gUpper;
        int precipitationType;
        double value;
        double expected;
    };
    const double g = -0.0065;
    // The climb is split at h: below it g applies, above it gUpper. From 500 to 1500 with h = 1000
    // that is 500 * -0.0065 = -3.25, then 500 * 0.002 = +1.0, so 5 becomes 2.75. Going down from
    // 1200 to 800 reverses both signs: 5 - 0.4 + 1.3 = 5.9. An h of -9999 means no inversion.
    const Case cases[] = {
        {"no inversion", 500, 1500, -9999, -9999, 0, 5, 5 - 6.5},
        {"station and cell below the inversion", 500, 800, 1000, 0.002, 0, 5, 5 + 300 * g},
        {"station below, cell above", 500, 1500, 1000, 0.002, 0, 5, 5 - 3.25 + 1.0},
        {"station above, cell below", 1200, 800, 1000, 0.002, 0, 5, 5 - 200 * 0.002 - 200 * g},
        {"station and cell above", 1200, 1500, 1000, 0.002, 0, 5, 5 + 300 * 0.002},
        {"no precipitation at the gauge stays none", 500, 1500, -9999, -9999, 1, 0, 0},
        {"precipitation at the gauge takes the lapse rate", 500, 600, -9999, -9999, 1, 2, 2 + 100 * g},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stations s;
        // With a single station the position cannot influence the choice, so only altitudes, rates
        // and precipitation type matter.
        s.add(0, 0, c.value, c.altitude);
        EXPECT_NEAR(thiessenWithLapseRate(s.view(), N, c.precipitationType, 5, 5, c.z, g, c.h, c.gUpper),
                    c.expected, 1e-12);
    }
}

// Grids of rows 1..nrows and columns 0..ncols.
struct Grid {
    std::vector<std::vector<double>> rows;
    // Row pointers for functions that take double**. They point into this object's own rows, so a
    // copied Grid would still refer to the rows of its source; build it in place and do not resize
    // the rows.
    std::vector<double*> pointers;
    Grid(int nrows, int ncols, double fill) : rows(nrows + 1, std::vector<double>(ncols + 1, fill)) {
        for (auto& r : rows) pointers.push_back(r.data());
    }
    double** data() { return pointers.data(); }
    double& at(int r, int c) { return rows[r][c]; }
};

struct CellGrid {
    int nrows, ncols;
    Grid x, y, z, zones, regions, result;
    std::vector<ColumnRange> columns;
    // By default every cell takes part: zone 1, region 0 and the full column range in each row.
    // The result starts as NODATA, so a cell the loop skips can be told from a computed one.
    CellGrid(int nrows, int ncols, double cellsize)
        : nrows(nrows), ncols(ncols), x(nrows, ncols, 0), y(nrows, ncols, 0), z(nrows, ncols, 0),
          zones(nrows, ncols, 1), regions(nrows, ncols, 0), result(nrows, ncols, NODATA),
          columns(nrows + 1, ColumnRange{1, ncols}) {
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) {
                x.at(r, c) = (c - 1) * cellsize;
                // Row 1 is the northern edge. On the 4 x 4 grid A lies on cell (4, 1), B on (4, 4)
                // and C on (1, 1).
                y.at(r, c) = (nrows - r) * cellsize;
            }
    }
    MeteoCellLoop loop(const Stations& s) {
        MeteoCellLoop L;
        L.stations = s.view();
        L.coordX = L.rotatedX = x.data();
        L.coordY = L.rotatedY = y.data();
        L.elevation = z.data();
        L.zones = zones.data();
        L.mpiRegions = regions.data();
        L.result = result.data();
        L.columns = columns.data();
        L.rowFrom = 1;
        L.rowTo = nrows;
        return L;
    }
};

TEST(CellLoop, ExclusionsLimitsAndColumnRanges) {
    CellGrid g(4, 4, 10);
    g.zones.at(1, 1) = NODATA;    // outside the model
    g.regions.at(2, 2) = 1;       // computed by another instance
    g.columns[4] = {2, 4};        // row 4 starts at column 2
    // A marker in the column that the row's range leaves out; it must survive, which shows that
    // the loop does not even write NODATA there.
    g.result.at(4, 1) = 77;
    Stations s = threeStations();
    MeteoCellLoop L = g.loop(s);
    L.method = 4;
    L.distance.nodataLimit = N;
    L.windowXmax = 25;  // column 4 (x = 30) lies outside the window
    L.scalingFactor = 0.5;
    L.lowerLimit = 6;
    L.lowerReplacement = -1;
    L.upperLimit = 15;
    L.upperReplacement = 15;
    meteoInterpolationCellLoop(L);
    // Cell (2, 3) at (20, 20) is equally far from B and C; the later station C wins, and 40 * 0.5
    // = 20 is cut to 15. Cell (3, 1) gets 10 * 0.5 = 5, which is below 6 and becomes -1. Cell (3,
    // 3) gets 20 * 0.5 = 10 and passes both limits.
    const double X = NODATA;
    // Nearest stations: A (10) in the south-west, B (20) in the south-east,
    // C (40) in the north; scaled by 0.5, then limited.
    const double expected[5][5] = {{0},
                                   {0, X, 15, 15, X},
                                   {0, 15, X, 15, X},
                                   {0, -1, -1, 10, X},
                                   {0, 77, -1, 10, X}};
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c) EXPECT_EQ(g.result.at(r, c), expected[r][c]) << "row " << r << " col " << c;
}

TEST(CellLoop, EqualValuesAndUnreachedCells) {
    std::ostringstream console;
    DiagStream diag("diag.xml", 4, console);
    Stations s = threeStations();
    struct Case {
        const char* what;
        int equalValues;
        double common;
        double lowerLimit;
        int warnings;
        double expected;  // every cell
    };
    // In the second case the old value 3 is below the limit 5 and would become 0 if limits were
    // applied, so a result of 3 proves the cells were left alone.
    const Case cases[] = {
        {"one value for every cell, also beyond the search radius", 1, 7, -1e300, 0, 7},
        {"no station with a value: the previous values stay as they were", 2, 0, 5, 0, 3},
        {"no station within the radius: -N-1 limited to 0, one warning per cell", 0, 0, 0, 16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The stream is shared by all cases; without clearing it, the warnings of an earlier case
        // would be counted again.
        console.str("");
        CellGrid g(4, 4, 10);
        for (int r = 1; r <= 4; ++r)
            for (int col = 1; col <= 4; ++col) g.result.at(r, col) = 3;
        MeteoCellLoop L = g.loop(s);
        L.method = 1;
        // The stored radius 0.5 is a squared distance. A station exactly on a cell counts at one
        // map unit, and 1 > 0.5, so even the cells holding A, B and C are unreached and all 16
        // cells warn.
        L.distance = idw(2, 0.5);
        L.equalValues = c.equalValues;
        L.commonValue = c.common;
        L.lowerLimit = c.lowerLimit;
        L.lowerReplacement = 0;
        L.searchRadiusWarning = 1;
        L.diag = &diag;
        meteoInterpolationCellLoop(L);
        for (int r = 1; r <= 4; ++r)
            for (int col = 1; col <= 4; ++col) EXPECT_EQ(g.result.at(r, col), c.expected);
        const std::string text = console.str();
        int warnings = 0;
        for (size_t at = text.find("no station within the specified search radius!"); at != std::string::npos;
             at = text.find("no station within the specified search radius!", at + 1))
            ++warnings;
        EXPECT_EQ(warnings, c.warnings);
        if (c.warnings) {
            // The message gives map coordinates, not indices: x=10, y=20 is the cell in row 2,
            // column 2.
            EXPECT_NE(text.find(" at x=10, y=20 no station"), std::string::npos) << text;
        }
    }
}

TEST(CellLoop, ScenarioTableNearestRowLastOfEqualDistances) {
    Grid table(2, 15, 0);
    table.at(1, 1) = 0;
    table.at(1, 2) = 10;
    table.at(1, 15) = 1.5;
    table.at(2, 1) = 0;
    table.at(2, 2) = -10;
    table.at(2, 15) = 2.5;
    MeteoCellLoop L;
    L.scenarioMethod = 1;
    L.scenarioRowCount = 2;
    L.scenarioTable = table.data();
    // The point (0, 0) is 10 away from both table rows, at (0, 10) and (0, -10), so the later row
    // wins. At (0, 9) the distances are 1 and 19 and the first row is taken.
    EXPECT_EQ(scenarioValueAt(L, 1, 1, 0, 0), 2.5);
    EXPECT_EQ(scenarioValueAt(L, 1, 1, 0, 9), 1.5);
    L.scenarioUse = 1;
    EXPECT_EQ(postProcess(L, 1.0, 1, 1, 0, 9), 2.5);  // method 1 adds
    L.scenarioMethod = 2;
    EXPECT_EQ(postProcess(L, 2.0, 1, 1, 0, 9), 3.0);  // other methods multiply
}

// 50 stations on a 300 x 300 grid: every thread count gives the same grid
// bit for bit, for the isotropic and the anisotropic weighting.
TEST(CellLoop, ThreadCountIndependence) {
    Stations s;
    unsigned seed = 12345;
    auto next = [&] {
        // Unsigned arithmetic wraps by definition, so the sequence is repeatable. Dropping the low
        // 8 bits and dividing by 2^24 gives numbers from 0 up to, but not including, 1.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) / static_cast<double>(1u << 24);
    };
    for (int i = 0; i < 50; ++i) s.add(next() * 3000, next() * 3000, next() * 20 - 5, next() * 1000);
    s.values[7] = MISSING;
    for (double ratio : {1.0, 0.6}) {
        SCOPED_TRACE(ratio);
        std::vector<std::vector<double>> results;
        // One thread, four threads, and four threads with work arrays kept
        // between two steps (the way an interpolator calls the loop).
        for (int variant : {0, 1, 2}) {
            const int threads = variant == 0 ? 1 : 4;
            CellGrid g(300, 300, 10);
            Stations rotated = s;
            MeteoCellLoop L = g.loop(s);
            // Declared outside the branch because L keeps pointers into these grids until the loop
            // has run; the same holds for srx and sry.
            Grid rx(300, 300, 0), ry(300, 300, 0);
            std::vector<double> srx{0}, sry{0};
            if (ratio < 1.0) {
                for (int r = 1; r <= 300; ++r)
                    for (int c = 1; c <= 300; ++c)
                        rotateIntoEllipseFrame(g.x.at(r, c), g.y.at(r, c), 0, 0, 0.5, rx.at(r, c), ry.at(r, c));
                for (int i = 1; i <= 50; ++i) {
                    double a, b;
                    rotateIntoEllipseFrame(s.x[i], s.y[i], 0, 0, 0.5, a, b);
                    srx.push_back(a);
                    sry.push_back(b);
                }
                L.rotatedX = rx.data();
                L.rotatedY = ry.data();
                L.stations.rotatedX = srx.data();
                L.stations.rotatedY = sry.data();
            }
            L.method = 1;
            L.distance = idw(2.5, 1200);
            L.distance.anisotropyRatio = ratio;
            omp_set_num_threads(threads);
            std::vector<double> kept;
            if (variant == 2) {
                L.workSpace = &kept;
                meteoInterpolationCellLoop(L);
                const double* first = kept.data();
                // Each of the 4 threads needs its own 51 entries, 50 stations plus the unused
                // index 0. A shared stretch would let threads overwrite each other's weights.
                EXPECT_GE(kept.size(), static_cast<size_t>(51 * 4));
                meteoInterpolationCellLoop(L);
                EXPECT_EQ(kept.data(), first) << "the kept work arrays were made anew";
            } else {
                meteoInterpolationCellLoop(L);
            }
            std::vector<double> flat;
            for (int r = 1; r <= 300; ++r) flat.insert(flat.end(), g.result.rows[r].begin(), g.result.rows[r].end());
            results.push_back(flat);
        }
        for (size_t k = 1; k < results.size(); ++k) {
            ASSERT_EQ(results[0].size(), results[k].size());
            // Comparing bytes allows no tolerance: a different order of summation that changes
            // only the last bit of one cell already fails. Variant 0, with one thread, is the
            // reference.
            EXPECT_EQ(std::memcmp(results[0].data(), results[k].data(), results[0].size() * sizeof(double)), 0) << k;
        }
    }
}

}  // namespace
