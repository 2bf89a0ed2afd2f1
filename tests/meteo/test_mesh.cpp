// Station meshes: orientation and spacing, the four look-up stations of a
// cell, the bilinear value (exact on a plane, weighting where a corner is
// missing) and the sorting of stations into mesh columns.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "meteo/StationMesh.h"

namespace {

constexpr double N = 9999.0;
constexpr double PI = 3.14159265358979;

// Stations with 1-based arrays; rotated coordinates in the frame turned by theta.
struct Stations {
    std::vector<double> values{0}, x{0}, y{0}, z{0}, xr{0}, yr{0};
    void add(double xs, double ys, double v) {
        x.push_back(xs);
        y.push_back(ys);
        values.push_back(v);
        z.push_back(0.0);
        xr.push_back(xs);
        yr.push_back(ys);
    }
    // An unturned mesh keeps the map frame, as no rotated coordinates are made for it.
    void rotate(double theta) {
        if (theta == 0.0) return;
        for (size_t k = 1; k < x.size(); ++k) rotateIntoEllipseFrame(x[k], y[k], 0.0, 0.0, theta, xr[k], yr[k]);
    }
    StationView view() const {
        StationView s;
        s.count = static_cast<int>(values.size()) - 1;
        s.values = values.data();
        s.x = x.data();
        s.y = y.data();
        s.elevations = z.data();
        s.rotatedX = xr.data();
        s.rotatedY = yr.data();
        return s;
    }
};

// rows x cols stations, spacing dx along the mesh's own x axis and dy along
// its y axis, the mesh turned by turnDegrees about (x0, y0), listed in the
// order given by shuffle (a permutation step, coprime to the count).
Stations mesh(int rows, int cols, double dx, double dy, double turnDegrees, double x0 = 1000, double y0 = 1000,
              int shuffle = 1) {
    Stations s;
    const double t = turnDegrees * PI / 180.0;
    const int n = rows * cols;
    for (int i = 0; i < n; ++i) {
        const int k = (i * shuffle) % n;
        const double u = (k % cols) * dx, v = (k / cols) * dy;
        s.add(x0 + u * std::cos(t) - v * std::sin(t), y0 + u * std::sin(t) + v * std::cos(t), 0.0);
    }
    return s;
}

double plane(double x, double y) { return 5.0 + 0.002 * x - 0.003 * y; }

// 1-based matrix over rows 1..rows.
template <typename T>
struct Matrix {
    std::vector<T> data;
    std::vector<T*> rowPtr;
    Matrix(int rows, int cols, T init) : data(static_cast<size_t>(rows + 1) * (cols + 1), init), rowPtr(rows + 1) {
        for (int r = 0; r <= rows; ++r) rowPtr[r] = data.data() + static_cast<size_t>(r) * (cols + 1);
    }
    T** ptr() { return rowPtr.data(); }
};

}  // namespace

TEST(MeshOrientation, TurnedMeshesAlignWithTheRotatedAxes) {
    struct Case {
        const char* what;
        double turn, dx, dy;
        double theta, ratio;
    };
    const Case cases[] = {
        {"axis-parallel mesh: map frame", 0, 1000, 1500, 0, 1},
        {"axis-parallel, closer rows than columns", 0, 1500, 1000, 0, 1},
        {"turned by 30 degrees, neighbours along the rows", 30, 1000, 1500, 30, 0.995},
        {"turned by 30 degrees, neighbours along the columns (mean 120)", 30, 1500, 1000, 30, 0.995},
        {"turned by 60 degrees, neighbours at 60 degrees", 60, 1000, 1500, -30, 0.995},
        {"turned by 60 degrees, neighbours at -30 degrees", 60, 1500, 1000, 60, 0.995},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Stations s = mesh(4, 5, c.dx, c.dy, c.turn);
        const MeshOrientation o = detectMeshOrientation(s.view());
        EXPECT_NEAR(o.thetaDegrees, c.theta, 1e-6);
        EXPECT_EQ(o.ratio, c.ratio);
    }
}

TEST(MeshOrientation, StationsWithoutNeighbourGiveNoDirection) {
    // With two stations the second is left without a neighbour; with one
    // station there is no direction at all.
    Stations two;
    two.add(0, 0, 1);
    two.add(1000, 500, 1);
    EXPECT_NEAR(detectMeshOrientation(two.view()).thetaDegrees, std::atan(0.5) * 180 / PI, 1e-6);
    Stations one;
    one.add(0, 0, 1);
    const MeshOrientation o = detectMeshOrientation(one.view());
    EXPECT_EQ(o.thetaDegrees, 0.0);
    EXPECT_EQ(o.ratio, 1.0);
}

TEST(MeshSpacing, MeanDistancesToRightAndUpperNeighbours) {
    std::ostringstream console;
    DiagStream diag("diag.xml", 4, console);
    Stations s = mesh(3, 4, 1000, 500, 30);
    s.rotate(30 * PI / 180);
    const MeshSpacing sp = computeStationDistances(s.view(), &diag);
    EXPECT_NEAR(sp.horizontal, 1000.0, 1e-6);
    EXPECT_NEAR(sp.vertical, 500.0, 1e-6);
    EXPECT_NE(console.str().find("avg. vertical   distance: 500 m"), std::string::npos) << console.str();

    Stations lone;
    lone.add(0, 0, 1);
    const MeshSpacing none = computeStationDistances(lone.view(), nullptr);
    EXPECT_EQ(none.horizontal, -9999.0);
    EXPECT_EQ(none.vertical, -9999.0);
}

// A 3 x 3 mesh of 1000 m (turned or not) over a grid of 100 m cells whose
// coordinates are the cells' lower-left corners.
struct MeshGrid {
    static constexpr int rows = 40, cols = 40;
    Stations s;
    Matrix<double> xr{rows, cols, 0}, yr{rows, cols, 0}, zones{rows, cols, 1}, regions{rows, cols, 0};
    Matrix<int> ur{rows, cols, -1}, ul{rows, cols, -1}, ll{rows, cols, -1}, lr{rows, cols, -1};
    std::vector<ColumnRange> ranges = std::vector<ColumnRange>(rows + 1, ColumnRange{1, cols});
    double theta;
    MeshLookup lookup{ur.ptr(), ul.ptr(), ll.ptr(), lr.ptr()};
    DistanceSettings d;

    explicit MeshGrid(double turnDegrees) : s(mesh(3, 3, 1000, 1000, turnDegrees)) {
        theta = turnDegrees * PI / 180;
        s.rotate(theta);
        for (size_t k = 1; k < s.x.size(); ++k) s.values[k] = plane(s.x[k], s.y[k]);
        for (int r = 1; r <= rows; ++r) {
            for (int c = 1; c <= cols; ++c) {
                xr.ptr()[r][c] = x(c);
                yr.ptr()[r][c] = y(r);
                if (theta != 0.0) rotateIntoEllipseFrame(x(c), y(r), 0.0, 0.0, theta, xr.ptr()[r][c], yr.ptr()[r][c]);
            }
        }
        zones.ptr()[1][1] = NODATA;   // not worked on
        regions.ptr()[1][2] = 1;      // another instance's cell
        MeshCells cells;
        cells.rotatedX = xr.ptr();
        cells.rotatedY = yr.ptr();
        cells.zones = zones.ptr();
        cells.mpiRegions = regions.ptr();
        cells.columns = ranges.data();
        cells.rowFrom = 1;
        cells.rowTo = rows;
        d.nodataLimit = N;
        d.idwMode = 2000;
        d.idwWeight = 2;
        d.maxDistance = 1e12;
        d.anisotropyRatio = 0.995;
        chooseLookupStations(s.view(), computeStationDistances(s.view(), nullptr), cells, lookup, nullptr);
    }
    static double x(int c) { return (c - 1) * 100.0; }
    static double y(int r) { return (rows - r) * 100.0; }
    // Inside the mesh (with a margin against cells on its outer lines).
    bool inside(int r, int c) const {
        const double u = xr.rowPtr[r][c] - s.xr[1], v = yr.rowPtr[r][c] - s.yr[1];
        double umin = 1e9, vmin = 1e9, umax = -1e9, vmax = -1e9;
        for (size_t k = 1; k < s.x.size(); ++k) {
            umin = std::min(umin, s.xr[k] - s.xr[1]);
            umax = std::max(umax, s.xr[k] - s.xr[1]);
            vmin = std::min(vmin, s.yr[k] - s.yr[1]);
            vmax = std::max(vmax, s.yr[k] - s.yr[1]);
        }
        return u > umin + 1 && u < umax - 1 && v > vmin + 1 && v < vmax - 1;
    }
    double value(int r, int c, std::vector<double>& work) {
        return bilinearFromMesh(s.view(), d, lookup, r, c, xr.ptr()[r][c], yr.ptr()[r][c], work.data());
    }
};

TEST(MeshBilinear, ReproducesAPlaneInsideTheMeshAndWeightsOutside) {
    for (double turn : {0.0, 30.0}) {
        SCOPED_TRACE(turn);
        MeshGrid g(turn);
        std::vector<double> work(g.s.values.size());
        int insideCells = 0, outsideCells = 0;
        for (int r = 1; r <= MeshGrid::rows; ++r) {
            for (int c = 1; c <= MeshGrid::cols; ++c) {
                if (r == 1 && c <= 2) {
                    EXPECT_EQ(g.ur.ptr()[r][c], -1) << "cells without data or of another instance keep their look-up";
                    continue;
                }
                const double v = g.value(r, c, work);
                if (g.inside(r, c)) {
                    ++insideCells;
                    EXPECT_NEAR(v, plane(MeshGrid::x(c), MeshGrid::y(r)), 1e-9) << r << "," << c;
                } else if (g.ur.ptr()[r][c] == 0 || g.ul.ptr()[r][c] == 0 || g.ll.ptr()[r][c] == 0 ||
                           g.lr.ptr()[r][c] == 0) {
                    ++outsideCells;
                    EXPECT_DOUBLE_EQ(v, idwAnisotropic(g.s.view(), g.d, g.xr.ptr()[r][c], g.yr.ptr()[r][c],
                                                       work.data()));
                }
            }
        }
        EXPECT_GT(insideCells, 200);
        EXPECT_GT(outsideCells, 100);
    }
}

TEST(MeshBilinear, CornersWithoutValueOrOnAMeshLine) {
    MeshGrid g(0);
    std::vector<double> work(g.s.values.size());
    // The mesh spans x, y = 1000 .. 3000; cell (r, c) has its corner at
    // ((c - 1) * 100, (40 - r) * 100).
    const int r = 40 - 15, c = 16;  // (1500, 1500), inside the lower-left square
    ASSERT_TRUE(g.inside(r, c));
    const int corner = g.ll.ptr()[r][c];
    ASSERT_GT(corner, 0);
    EXPECT_NEAR(g.value(r, c, work), plane(1500, 1500), 1e-9);

    // A cell on the line between two stations takes their weighted values.
    const int rl = 40 - 10, cl = 16;  // (1500, 1000) on the bottom mesh line
    EXPECT_NEAR(g.value(rl, cl, work), plane(1500, 1000), 1e-9);

    // One corner without a value: the weighting, although three corners hold values.
    g.s.values[corner] = -N - 1;
    EXPECT_DOUBLE_EQ(g.value(r, c, work), idwAnisotropic(g.s.view(), g.d, g.xr.ptr()[r][c], g.yr.ptr()[r][c],
                                                         work.data()));
    // All four corners the same station: its value; the same missing one: the weighting.
    Stations one;
    one.add(0, 0, 7.5);
    Matrix<int> same(1, 1, 1);
    MeshLookup lk{same.ptr(), same.ptr(), same.ptr(), same.ptr()};
    EXPECT_EQ(bilinearFromMesh(one.view(), g.d, lk, 1, 1, 50, 50, work.data()), 7.5);
    one.values[1] = -N - 1;
    EXPECT_EQ(bilinearFromMesh(one.view(), g.d, lk, 1, 1, 50, 50, work.data()), -N - 1);
}

TEST(MeshColumnsSort, ColumnsTopDownInTheOrderStarted) {
    // 4 rows x 3 columns listed in a scrambled order.
    Stations s = mesh(4, 3, 1000, 800, 0, 0, 0, 5);
    const MeshSpacing sp = computeStationDistances(s.view(), nullptr);
    const MeshColumns m = sortStationsIntoMesh(s.view(), sp, nullptr);
    ASSERT_EQ(m.rows, 4);
    ASSERT_EQ(m.columns.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        ASSERT_EQ(m.columns[k].size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(s.x[m.columns[k][i]], 1000.0 * k) << "column " << k << " row " << i;
            EXPECT_EQ(s.y[m.columns[k][i]], 800.0 * (3 - i)) << "column " << k << " row " << i;
        }
    }
}

TEST(MeshColumnsSort, UnequalColumnsStopWithCode70) {
    Stations s = mesh(4, 3, 1000, 800, 0);
    s.x.pop_back();  // drop the top station of the last column
    s.y.pop_back();
    s.values.pop_back();
    s.xr.pop_back();
    s.yr.pop_back();
    s.z.pop_back();
    std::ostringstream console;
    DiagStream diag("diag.xml", 4, console);
    const MeshSpacing sp = computeStationDistances(s.view(), nullptr);
    try {
        sortStationsIntoMesh(s.view(), sp, &diag);
        FAIL() << "no error";
    } catch (int code) {
        EXPECT_EQ(code, 70);
    }
    EXPECT_NE(console.str().find("Error converting the station coordinates into a grid:"), std::string::npos);
}
