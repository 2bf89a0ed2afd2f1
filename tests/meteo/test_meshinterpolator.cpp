// The station-mesh methods inside the interpolator, on a 6 x 6 grid of 10 m
// cells (coordinates of the lower-left corners): bilinear values reproduce a
// plane, the splines of linear data are linear (taken two cells east, as the
// method does), gradients are carried by the elevation model, cells the mesh
// does not cover are weighted, point values, and the construction failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/GridTable.h"
#include "base/modelobject.h"
#include "meteo/Meteoint.h"
#include "support/small_catchment.h"
#include "support/test_files.h"

namespace {

constexpr int NR = 6, NC = 6;
constexpr double CS = 10.0;
constexpr double PI = 3.14159265358979;

double cellX(int c) { return (c - 1) * CS; }
double cellY(int r) { return (NR - r) * CS; }
double dem(int r) { return 100.0 * (7 - r); }

double plane1(double x, double y) { return 5.0 + 0.02 * x - 0.03 * y; }
double plane2(double x, double y) { return -0.006 + 0.00001 * x + 0.00002 * y; }

struct Station {
    double x, y;
};

// Stations on an axis-parallel mesh: every x of xs with every y of ys.
std::vector<Station> mesh(const std::vector<double>& xs, const std::vector<double>& ys) {
    std::vector<Station> s;
    for (double y : ys)
        for (double x : xs) s.push_back({x, y});
    return s;
}

std::string number(double v) {
    std::ostringstream o;
    o.precision(17);
    o << v;
    return o.str();
}

// A station file; each record gives every station the value of its
// function (NaN: missing). The last record repeats to hour 23, the end of
// the tests' runs: a series that ends before the run stops at the start.
std::string stationFile(const std::vector<Station>& s,
                        const std::vector<std::function<double(double, double)>>& records) {
    std::string z = "YY MM DD HH", x = "X X X X", y = "Y Y Y Y";
    for (const Station& p : s) {
        z += " 100";
        x += " " + number(p.x);
        y += " " + number(p.y);
    }
    std::string text = "t\n" + z + "\n" + x + "\n" + y + "\n-\n";
    for (int hour = 0; hour <= 23; ++hour) {
        const auto& f = records[std::min<size_t>(hour, records.size() - 1)];
        text += "2001 1 1 " + std::to_string(hour);
        for (const Station& p : s) {
            const double v = f(p.x, p.y);
            text += " " + (std::isnan(v) ? std::string("-99999") : number(v));
        }
        text += "\n";
    }
    return text;
}

// Wide limits, so that a missing value (-10000) shows unchanged.
std::string section(int method, const std::string& stationLines) {
    return "[temperature]\n" + std::to_string(method) + "\n" + stationLines +
           "\nr.txt\ntemperature.asc\n0\n1.0\ntemperature.stat 0\n9999\n2\n0.5\n1000\n0\n1\n-1000000\n1000000\n"
           "-1000000\n1000000\n0\n";
}

// Inverse distance weighting with p = 2 (a station on the point counts at
// distance 1), as the interpolator's fallback works with these settings.
double idw(const std::vector<Station>& s, const std::function<double(double, double)>& f, double x, double y) {
    double sw = 0, swv = 0;
    for (const Station& p : s) {
        const double v = f(p.x, p.y);
        if (std::isnan(v)) continue;
        double d2 = (p.x - x) * (p.x - x) + (p.y - y) * (p.y - y);
        if (d2 == 0) d2 = 1;
        sw += 1 / d2;
        swv += v / d2;
    }
    return swv / sw;
}

struct MeshInterpolatorTest : CatchmentTest {
    MeshInterpolatorTest() : CatchmentTest(CatchmentShape{NR, NC, CS, dem, false}) {}

    static constexpr int RESULT = 8;

    Interpolator make(const std::string& control) {
        writeFile("control.txt", control);
        int code = -1;
        Interpolator m(world.newInterpolator(&code, "temperature", RESULT, ModelDate{0, 23, 1, 1, 2001}));
        EXPECT_EQ(code, 0);
        return m;
    }
    int constructionCode(const std::string& control) {
        try {
            Interpolator m = make(control);
        } catch (int thrown) {
            world.freeLeftResultGrid(RESULT);
            return thrown;
        }
        return 0;
    }
    static void step(meteointerpol& m) {
        int minute, hour, day, month, year;
        m.getCurrentDate(minute, hour, day, month, year);
        m.interpolate(minute, hour, day, month, year);
    }
    // Every cell against expected(r, c).
    static void expectGrid(const meteointerpol& m, const std::function<double(int, int)>& expected, double tol) {
        for (int r = 1; r <= NR; ++r)
            for (int c = 1; c <= NC; ++c) {
                SCOPED_TRACE("cell " + std::to_string(r) + ", " + std::to_string(c));
                EXPECT_NEAR(m.resultGrid[r][c], expected(r, c), tol);
            }
    }
};

const auto missingAt = [](double sx, double sy, std::function<double(double, double)> f) {
    return [=](double x, double y) { return x == sx && y == sy ? NAN : f(x, y); };
};

TEST_F(MeshInterpolatorTest, BilinearReproducesAPlaneAndWeightsWhereACornerHasNoValue) {
    // A 3 x 3 mesh around the grid: every cell lies strictly inside it.
    const auto s = mesh({-5, 25, 55}, {-5, 25, 55});
    const auto gap = missingAt(55, 55, plane1);
    writeFile("mesh.txt", stationFile(s, {plane1, gap}));
    Interpolator m = make(section(5, "mesh.txt"));
    EXPECT_EQ(m->description,
              "temperature interpolated with bilinear interpolation from mesh.txt, zones from zones.asc, control "
              "file control.txt, additional columns: 0");
    // An axis-parallel mesh keeps the map frame.
    EXPECT_EQ(m->anisotropySlope, 0.0);
    EXPECT_EQ(m->anisotropyRatio, 1.0);
    EXPECT_EQ(m->rotatedCoordX, m->coordX);
    EXPECT_NE(console.str().find("avg. horizontal distance: 30 m"), std::string::npos) << console.str();
    EXPECT_NE(console.str().find("choosing look-up-stations......"), std::string::npos);

    step(*m);
    expectGrid(*m, [](int r, int c) { return plane1(cellX(c), cellY(r)); }, 1e-12);
    std::vector<double> work(s.size() + 1);
    EXPECT_NEAR(m->interpolateAtPoint(12.5, 33.25, 0, work.data()), plane1(12.5, 33.25), 1e-12);

    // Without the upper-right station the cells of its square are weighted.
    m->readNextRecord();
    step(*m);
    expectGrid(*m,
               [&](int r, int c) {
                   const double x = cellX(c), y = cellY(r);
                   return x > 25 && y > 25 ? idw(s, gap, x, y) : plane1(x, y);
               },
               1e-12);
}

TEST_F(MeshInterpolatorTest, BilinearOnATurnedMesh) {
    // 5 x 5 stations 25 m apart, turned by 30 degrees about the grid's middle.
    std::vector<Station> s;
    const double t = 30 * PI / 180;
    for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i) {
            const double u = 25.0 * i, v = 25.0 * j;
            s.push_back({25 + u * std::cos(t) - v * std::sin(t), 25 + u * std::sin(t) + v * std::cos(t)});
        }
    writeFile("turned.txt", stationFile(s, {plane1}));
    {
        Interpolator m = make(section(5, "turned.txt"));
        EXPECT_NEAR(m->anisotropySlope, t, 1e-9);
        EXPECT_EQ(m->anisotropyRatio, 0.995);
        EXPECT_STREQ(table[RESULT + 1].name, "CoordXRot_temperature");
        step(*m);
        expectGrid(*m, [](int r, int c) { return plane1(cellX(c), cellY(r)); }, 1e-9);
    }
    EXPECT_EQ(table[RESULT].name, nullptr);
    EXPECT_EQ(table[RESULT + 1].name, nullptr);
}

TEST_F(MeshInterpolatorTest, BilinearGradientsTimesElevation) {
    const auto s = mesh({-5, 25, 55}, {-5, 25, 55});
    const auto zero = [](double, double) { return 0.0; };
    const auto none = [](double, double) { return NAN; };
    writeFile("values.txt", stationFile(s, {plane1, zero, none}));
    writeFile("gradients.txt", stationFile(s, {plane2, plane2, plane2}));
    Interpolator m = make(section(6, "values.txt\ngradients.txt"));
    EXPECT_EQ(m->description,
              "temperature interpolated with bilinear interpolation of gradients (values.txt, add. col.: 0) and "
              "residuals (gradients.txt, add. col.: 0), linearly combined, zones from zones.asc, control file "
              "control.txt");
    step(*m);
    expectGrid(*m, [](int r, int c) { return plane1(cellX(c), cellY(r)) + plane2(cellX(c), cellY(r)) * dem(r); },
               1e-12);
    // The elevation model of the point's cell, not the elevation given.
    std::vector<double> work(s.size() + 1);
    EXPECT_NEAR(m->interpolateAtPoint(12.5, 33.25, 0, work.data()),
                plane1(12.5, 33.25) + plane2(12.5, 33.25) * dem(3), 1e-12);

    // Equal values in the first file: the second one still counts.
    m->readNextRecord();
    step(*m);
    expectGrid(*m, [](int r, int c) { return plane2(cellX(c), cellY(r)) * dem(r); }, 1e-12);

    // No value in the first file: nothing to spread, so the grid keeps the
    // step before's values with a warning, not -10000 plus a gradient times
    // the elevation.
    m->readNextRecord();
    step(*m);
    expectGrid(*m, [](int r, int c) { return plane2(cellX(c), cellY(r)) * dem(r); }, 1e-12);
    EXPECT_NE(console.str().find("every station of temperature is missing on"), std::string::npos) << console.str();
    EXPECT_NE(console.str().find("(values.txt): the grid keeps the values of the step before"), std::string::npos);
}

// A 4 x 4 mesh with 20 m spacing from (0, 0) to (60, 60): a cell at (x, y)
// takes the spline at (x + 20, y), which is valid west of the last column
// (x <= 30); the cells further east are weighted.
const std::vector<Station> SPLINE_MESH = mesh({0, 20, 40, 60}, {0, 20, 40, 60});

TEST_F(MeshInterpolatorTest, SplineOfLinearDataIsLinear) {
    const auto s = SPLINE_MESH;
    writeFile("mesh.txt", stationFile(s, {plane1, [](double, double) { return 7.0; }}));
    Interpolator m = make(section(7, "mesh.txt"));
    EXPECT_EQ(m->description,
              "temperature interpolated with bicubic spline interpolation (mesh.txt, add. col.: 0), zones from "
              "zones.asc, control file control.txt");
    EXPECT_EQ(m->meshRows, 4);
    EXPECT_EQ(m->meshCols, 4);
    step(*m);
    expectGrid(*m,
               [&](int r, int c) {
                   const double x = cellX(c), y = cellY(r);
                   return x <= 30 ? plane1(x + 20, y) : idw(s, plane1, x, y);
               },
               1e-9);
    std::vector<double> work(s.size() + 1);
    EXPECT_EQ(m->interpolateAtPoint(12, 27, 0, work.data()), plane1(20, 20));  // nearest station

    // Every station reports 7: every cell gets 7.
    m->readNextRecord();
    step(*m);
    expectGrid(*m, [](int, int) { return 7.0; }, 0);
}

TEST_F(MeshInterpolatorTest, SplineGradientsTimesElevation) {
    const auto s = SPLINE_MESH;
    writeFile("values.txt", stationFile(s, {plane1}));
    writeFile("gradients.txt", stationFile(s, {plane2}));
    Interpolator m = make(section(8, "values.txt\ngradients.txt"));
    EXPECT_EQ(m->description,
              "temperature interpolated with bicubic spline interpolation of gradients (values.txt, add. col.: 0) "
              "and residuals (gradients.txt, add. col.: 0), linearly combined, zones from zones.asc, control file "
              "control.txt");
    step(*m);
    expectGrid(*m,
               [&](int r, int c) {
                   const double x = cellX(c), y = cellY(r);
                   if (x <= 30) return plane1(x + 20, y) + plane2(x + 20, y) * dem(r);
                   return idw(s, plane1, x, y) + idw(s, plane2, x, y) * dem(r);
               },
               1e-9);
    std::vector<double> work(s.size() + 1);
    EXPECT_NEAR(m->interpolateAtPoint(12, 27, 0, work.data()), plane1(20, 20) + plane2(20, 20) * dem(4), 1e-12);
}

TEST_F(MeshInterpolatorTest, ConstructionFailures) {
    const auto nine = mesh({-5, 25, 55}, {-5, 25, 55});
    auto eight = nine;
    eight.pop_back();
    auto moved = nine;
    moved[1].y += 1;
    writeFile("nine.txt", stationFile(nine, {plane1}));
    writeFile("eight.txt", stationFile(eight, {plane1}));
    writeFile("moved.txt", stationFile(moved, {plane1}));
    auto short15 = SPLINE_MESH;
    short15.pop_back();
    writeFile("short.txt", stationFile(short15, {plane1}));
    struct Case {
        const char* what;
        std::string control;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"method 6 with 9 and 8 stations", section(6, "nine.txt\neight.txt"), 73,
         "meteorological station files eight.txt \nand nine.txt contain a different number of stations \n(8 and "
         "9, resp.)\nthese data has to be identical in both files for interpolation method 6\n"},
        {"method 8 with a station moved", section(8, "nine.txt\nmoved.txt"), 73,
         "Altitude and/or coordinates of station 2 are different in\nmeteorological station files moved.txt\nH: "
         "100,\tX: 25\tY: -4\nand\nnine.txt\nH: 100,\tX: 25\tY: -5\n"},
        {"method 7 with a column one station short", section(7, "short.txt"), 70,
         "Error converting the station coordinates into a grid:\nThe actual version of Quorv-ZNU"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        console.str("");
        EXPECT_EQ(constructionCode(c.control), c.code);
        EXPECT_NE(console.str().find(c.message), std::string::npos) << console.str();
    }
}

}  // namespace
