// Terrain shadow of walls and towers for suns from every quarter, and the
// radiation a sloped cell receives compared with a flat one, with the sun
// position computed here independently of the model (Spencer's declination,
// hour angle in solar time).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "meteo/TerrainShadow.h"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double ZONE_NODATA = -9999.0;

struct Matrix {
    std::vector<double> data;
    std::vector<double*> rowPtr;
    Matrix(int rows, int cols, double init) : data(static_cast<size_t>(rows + 1) * (cols + 1), init), rowPtr(rows + 1) {
        for (int r = 0; r <= rows; ++r) rowPtr[r] = data.data() + static_cast<size_t>(r) * (cols + 1);
    }
    double** ptr() { return rowPtr.data(); }
    double& at(int r, int c) { return rowPtr[r][c]; }
};

// Sun azimuth (clockwise from north) and elevation, radians, at solar time
// `hour` of day `doy` at latitude latDeg.
void sunAt(int doy, double hour, double latDeg, double& azimuth, double& elevation) {
    const double g = 2 * PI / 365 * (doy - 1 + (hour - 12) / 24);
    const double decl = 0.006918 - 0.399912 * std::cos(g) + 0.070257 * std::sin(g) - 0.006758 * std::cos(2 * g) +
                        0.000907 * std::sin(2 * g) - 0.002697 * std::cos(3 * g) + 0.00148 * std::sin(3 * g);
    const double lat = latDeg * PI / 180, ha = (hour - 12) * 15 * PI / 180;
    const double cosz = std::sin(lat) * std::sin(decl) + std::cos(lat) * std::cos(decl) * std::cos(ha);
    elevation = PI / 2 - std::acos(cosz);
    azimuth = std::atan2(std::sin(ha), std::cos(ha) * std::sin(lat) - std::tan(decl) * std::cos(lat)) + PI;
}

constexpr int SIZE = 25;
constexpr double CS = 10.0;

// The sweep as the program runs it: the look-back bounded by the relief of
// the rows.
void programSweep(Matrix& dem, Matrix& zones, int nrows, int ncols, double cellsize, double azimuth,
                  double elevation, Matrix& shadow, int rowFrom, int rowTo) {
    const std::vector<unsigned char> cells = dataCellFlags(zones.ptr(), nrows, ncols, ZONE_NODATA);
    const ShadowRelief relief = shadowRelief(dem.ptr(), cells.data(), nrows, ncols, rowFrom, rowTo);
    terrainShadowSweep(dem.ptr(), cells.data(), nrows, ncols, cellsize, azimuth, elevation, shadow.ptr(), rowFrom,
                       rowTo, relief);
}

// Every line walked from the sun's edge (an unknown relief skips nothing):
// the reference the bounded windows must match.
void unboundedSweep(Matrix& dem, Matrix& zones, int nrows, int ncols, double cellsize, double azimuth,
                    double elevation, Matrix& shadow, int rowFrom, int rowTo) {
    ShadowRelief unknown;
    unknown.highest = std::numeric_limits<double>::infinity();
    const std::vector<unsigned char> cells = dataCellFlags(zones.ptr(), nrows, ncols, ZONE_NODATA);
    terrainShadowSweep(dem.ptr(), cells.data(), nrows, ncols, cellsize, azimuth, elevation, shadow.ptr(), rowFrom,
                       rowTo, unknown);
}

// The radiation of one cell and sub-step as the program computes it.
double cellSlopeRadiation(double beam, double azimuth, double zenith, bool night, double slope, double aspect,
                          double shadow, double sunshine) {
    return slopeRadiation(subStepSun(beam, azimuth, zenith, night), cellOrientation(slope, aspect), shadow, sunshine);
}

struct ShadowCase {
    const char* what;
    double azimuth, elevation;
    std::function<double(int, int)> height;      // elevation model
    std::function<bool(int, int)> shaded;        // expected
};

}  // namespace

TEST(TerrainShadow, WallsAndTowersShadeWhatTheSunImplies) {
    const double h = 35.0;  // with tan E = 1: 3.5 cells behind a wall
    double decAz, decEl;
    sunAt(355, 12.0, 47.0, decAz, decEl);  // December noon: E about 19.6 degrees
    const double decLength = h / (CS * std::tan(decEl));
    ASSERT_GT(decLength, 9.0);
    ASSERT_LT(decLength, 10.0);
    const ShadowCase cases[] = {
        {"sun in the south, wall along row 20", PI, PI / 4, [&](int r, int) { return r == 20 ? h : 0.0; },
         [](int r, int) { return r >= 17 && r <= 19; }},
        {"sun in the north, wall along row 5", 0.0, PI / 4, [&](int r, int) { return r == 5 ? h : 0.0; },
         [](int r, int) { return r >= 6 && r <= 8; }},
        {"sun in the east, wall along column 20", PI / 2, PI / 4, [&](int, int c) { return c == 20 ? h : 0.0; },
         [](int, int c) { return c >= 17 && c <= 19; }},
        {"sun in the west, wall along column 5", 3 * PI / 2, PI / 4, [&](int, int c) { return c == 5 ? h : 0.0; },
         [](int, int c) { return c >= 6 && c <= 8; }},
        {"sun in the south-east, tower at (20, 20): two diagonal cells", 3 * PI / 4, PI / 4,
         [&](int r, int c) { return r == 20 && c == 20 ? h : 0.0; },
         [](int r, int c) { return (r == 19 && c == 19) || (r == 18 && c == 18); }},
        {"December noon sun at 47 degrees north, wall along row 20", decAz, decEl,
         [&](int r, int) { return r == 20 ? h : 0.0; }, [](int r, int) { return r >= 11 && r <= 19; }},
    };
    for (const ShadowCase& k : cases) {
        SCOPED_TRACE(k.what);
        Matrix dem(SIZE, SIZE, 0.0), zones(SIZE, SIZE, 1.0), shadow(SIZE, SIZE, 0.0);
        for (int r = 1; r <= SIZE; ++r)
            for (int c = 1; c <= SIZE; ++c) dem.at(r, c) = k.height(r, c);
        programSweep(dem, zones, SIZE, SIZE, CS, k.azimuth, k.elevation, shadow, 1, SIZE);
        for (int r = 1; r <= SIZE; ++r)
            for (int c = 1; c <= SIZE; ++c)
                EXPECT_EQ(shadow.at(r, c), k.shaded(r, c) ? 1.0 : 0.0) << "cell " << r << "," << c;
    }
}

TEST(TerrainShadow, CellsWithoutDataArePassedOverAndAHigherCellEndsTheShadow) {
    Matrix dem(SIZE, SIZE, 0.0), zones(SIZE, SIZE, 1.0), shadow(SIZE, SIZE, -1.0);
    for (int c = 1; c <= SIZE; ++c) dem.at(20, c) = 35.0;
    zones.at(19, 5) = ZONE_NODATA;  // passed over, the line still drops
    dem.at(18, 9) = 32.0;           // a lit ridge cell; its own shadow follows
    programSweep(dem, zones, SIZE, SIZE, CS, PI, PI / 4, shadow, 1, SIZE);
    EXPECT_EQ(shadow.at(19, 5), -1.0);
    EXPECT_EQ(shadow.at(18, 5), 1.0);
    EXPECT_EQ(shadow.at(17, 5), 1.0);
    EXPECT_EQ(shadow.at(16, 5), 0.0);
    EXPECT_EQ(shadow.at(18, 9), 0.0);
    EXPECT_EQ(shadow.at(15, 9), 1.0) << "32 m at row 18 shades three rows";
    EXPECT_EQ(shadow.at(14, 9), 0.0);
    EXPECT_EQ(shadow.at(SIZE, 5), -1.0) << "the start cells keep what they hold";
}

TEST(TerrainShadow, RowWindowsGiveTheRowsOfTheWholeSweep) {
    // Rough terrain with holes in the zones; each instance sweeps only its
    // own rows, and the split must not change a single cell.
    Matrix dem(SIZE, SIZE, 0.0), zones(SIZE, SIZE, 1.0);
    unsigned state = 12345u;
    for (int r = 1; r <= SIZE; ++r)
        for (int c = 1; c <= SIZE; ++c) {
            state = state * 1103515245u + 12345u;
            dem.at(r, c) = static_cast<double>((state >> 8) % 4000) / 100.0;
            if ((state >> 20) % 7 == 0) zones.at(r, c) = ZONE_NODATA;
        }
    const double azimuths[] = {0.3, PI / 4, 2.0, PI, 3.5, 4.9, 5.9, 2 * PI - 0.01};
    const int windows[][2] = {{1, 25}, {1, 1}, {1, 9}, {10, 10}, {11, 24}, {25, 25}, {7, 19}, {-3, 4}, {20, 40}};
    for (double a : azimuths) {
        Matrix whole(SIZE, SIZE, -1.0);
        unboundedSweep(dem, zones, SIZE, SIZE, CS, a, 0.25, whole, 1, SIZE);
        for (const auto& w : windows) {
            Matrix part(SIZE, SIZE, -1.0);
            unboundedSweep(dem, zones, SIZE, SIZE, CS, a, 0.25, part, w[0], w[1]);
            for (int r = 1; r <= SIZE; ++r)
                for (int c = 1; c <= SIZE; ++c) {
                    const bool inside = r >= w[0] && r <= w[1];
                    ASSERT_EQ(part.at(r, c), inside ? whole.at(r, c) : -1.0)
                        << "azimuth " << a << " rows " << w[0] << ".." << w[1] << " cell " << r << "," << c;
                }
        }
    }
}

TEST(TerrainShadow, LookBackBoundedWindowsGiveTheRowsOfTheWholeSweep) {
    // A window sweep that starts its lines only as far before the rows as
    // the relief can reach must still match the whole sweep cell for cell:
    // random terrain with zone holes, a tower far up the grid that shades
    // dozens of rows at a low sun, and suns low and high from every quarter
    // (lines along rows, along columns and on the diagonal).
    const int ROWS = 90, COLS = 31;
    Matrix dem(ROWS, COLS, 0.0), zones(ROWS, COLS, 1.0);
    unsigned state = 777u;
    for (int r = 1; r <= ROWS; ++r)
        for (int c = 1; c <= COLS; ++c) {
            state = state * 1103515245u + 12345u;
            dem.at(r, c) = 200.0 + static_cast<double>((state >> 8) % 3000) / 100.0;
            if ((state >> 20) % 6 == 0) zones.at(r, c) = ZONE_NODATA;
        }
    dem.at(3, 15) = dem.at(88, 16) = 420.0;  // towers near both edges
    dem.at(1, 1) = ZONE_NODATA;              // an edge cell without elevation starts some lines
    const double azimuths[] = {0.2, PI / 4, 1.2, 2.0, PI - 0.1, 3.5, 4.4, 5.2, 7 * PI / 4, 2 * PI - 0.05};
    const double elevations[] = {0.03, 0.2, 0.7, 1.4};
    const int windows[][2] = {{1, 90}, {1, 1}, {1, 12}, {40, 40}, {41, 63}, {64, 90}, {90, 90}, {-3, 4}, {80, 120}};
    for (double a : azimuths)
        for (double e : elevations) {
            Matrix whole(ROWS, COLS, -1.0);
            unboundedSweep(dem, zones, ROWS, COLS, 25.0, a, e, whole, 1, ROWS);
            for (const auto& w : windows) {
                Matrix part(ROWS, COLS, -1.0);
                programSweep(dem, zones, ROWS, COLS, 25.0, a, e, part, w[0], w[1]);
                for (int r = 1; r <= ROWS; ++r)
                    for (int c = 1; c <= COLS; ++c) {
                        const bool inside = r >= w[0] && r <= w[1];
                        ASSERT_EQ(part.at(r, c), inside ? whole.at(r, c) : -1.0)
                            << "azimuth " << a << " elevation " << e << " rows " << w[0] << ".." << w[1] << " cell "
                            << r << "," << c;
                    }
            }
        }
}

TEST(TerrainShadow, ReliefOfAWindow) {
    // The bound comes from every cell's elevation but only the window's data
    // cells' lowest; a non-finite elevation anywhere leaves nothing skipped.
    Matrix dem(4, 3, 10.0), zones(4, 3, 1.0);
    dem.at(1, 2) = 90.0;   // highest, outside the window
    dem.at(3, 1) = 2.0;    // lowest of the window, but not a data cell
    zones.at(3, 1) = ZONE_NODATA;
    dem.at(3, 3) = 5.0;    // lowest data cell of the window
    dem.at(4, 3) = 1.0;    // lower, below the window
    ShadowRelief r = shadowRelief(dem.ptr(), dataCellFlags(zones.ptr(), 4, 3, ZONE_NODATA).data(), 4, 3, 2, 3);
    EXPECT_EQ(r.highest, 90.0);
    EXPECT_EQ(r.lowestInWindow, 5.0);
    dem.at(4, 1) = std::nan("");
    r = shadowRelief(dem.ptr(), dataCellFlags(zones.ptr(), 4, 3, ZONE_NODATA).data(), 4, 3, 2, 3);
    EXPECT_TRUE(std::isinf(r.highest) && r.highest > 0);
}

TEST(ExposureLight, SubStepLightFractions) {
    struct Case {
        const char* what;
        double sunrise, sunset, t, hs;
        double light;
        bool night;
    } cases[] = {
        {"midday", 6, 18, 12, 2, 1.0, false},
        {"across sunrise", 6, 18, 6, 2, 0.5, false},
        {"across sunset", 6, 18, 18, 2, 0.5, false},
        {"before sunrise", 6, 18, 2, 2, 0.0, true},
        {"dark fraction above 0.95 counts as night", 6.96, 18, 6, 2, 0.0, true},
        {"whole day in one sub-step", 6, 18, 12, 24, 0.5, false},
        {"sunset before sunrise on the clock: lit after midnight", 22, 4, 1, 2, 1.0, false},
        {"sunset before sunrise on the clock: dark between", 22, 4, 12, 2, 0.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SubStepLight l = subStepLight(c.sunrise, c.sunset, c.t, c.hs);
        EXPECT_NEAR(l.lightFraction, c.light, 1e-12);
        EXPECT_EQ(l.night, c.night);
    }
    EXPECT_EQ(clearSkyBeam(0.017, 1, 1), 0.0);
    EXPECT_NEAR(clearSkyBeam(PI / 2, 2, 0.5), 1367 * std::pow(0.86, 0.9), 1e-9);
}

TEST(ExposureLight, SlopeRadiationOfOneSubStep) {
    const double beam = 100;
    struct Case {
        const char* what;
        double azimuth, elevationDeg;
        bool night;
        double slope, aspect, shadow, sunshine;
        double expected;
    } cases[] = {
        {"south slope of 30 degrees, sun in the south at 40", PI, 40, false, 30, 180, 0, -1,
         100 * std::cos(20 * PI / 180)},
        {"shaded", PI, 40, false, 30, 180, 1, -1, 0},
        {"night", PI, 40, true, 30, 180, 0, -1, 0},
        {"facing away from the sun", PI, 20, false, 60, 0, 0, -1, 0},
        {"overcast cell counts as horizontal", PI, 40, false, 30, 180, 0, 0.05, 100 * std::sin(40 * PI / 180)},
        {"sunny enough: sloped", PI, 40, false, 30, 180, 0, 0.1, 100 * std::cos(20 * PI / 180)},
        {"steep slope to a low sun: at most 5 times horizontal", PI, 5, false, 89, 180, 0, -1,
         100 * 5 * std::sin(5 * PI / 180)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double zenith = PI / 2 - c.elevationDeg * PI / 180;
        EXPECT_NEAR(cellSlopeRadiation(beam, c.azimuth, zenith, c.night, c.slope, c.aspect, c.shadow, c.sunshine),
                    c.expected, 1e-6);
    }
}

TEST(ExposureLight, FactorOverADayIsOneOnFlatTerrain) {
    struct Case {
        const char* what;
        int doy;
        double slope, aspect, sunshine;
        int sign;  // 0: factor 1, +1 above, -1 below
    } cases[] = {
        {"flat, summer", 172, 0, 0, -1, 0},
        {"flat, winter, aspect irrelevant", 355, 0, 90, -1, 0},
        {"flat, overcast", 355, 0, 270, 0.05, 0},
        {"south slope in winter", 355, 30, 180, -1, +1},
        {"north slope in winter", 355, 30, 0, -1, -1},
        {"south slope in winter, overcast: as flat", 355, 30, 180, 0.05, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double horizontal = 0, sloped = 0;
        const int n = 48;
        const double hs = 24.0 / n;
        for (int i = 0; i < n; ++i) {
            const double t = (i + 0.5) * hs;
            double a, e;
            sunAt(c.doy, t, 47.0, a, e);
            const bool night = e <= 0.017;
            const double beam = night ? 0.0 : clearSkyBeam(e, hs, 1.0);
            const double zenith = night ? 0.0 : PI / 2 - e;
            horizontal += beam * std::cos(zenith);
            sloped += cellSlopeRadiation(beam, night ? 0.0 : a, zenith, night, c.slope, c.aspect, 0.0, c.sunshine);
        }
        const double f = exposureFactor(sloped, horizontal);
        if (c.sign == 0) {
            EXPECT_NEAR(f, 1.0, 1e-12);
        } else if (c.sign > 0) {
            EXPECT_GT(f, 1.5);
        } else {
            EXPECT_LT(f, 0.5);
        }
    }
    EXPECT_EQ(exposureFactor(10, 0), 0.0);
}
