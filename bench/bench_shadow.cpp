// Terrain shadow over 1000 x 1000 cells for sun positions across a summer
// day: milliseconds per sweep. The elevation model is examples/grids/dem.asc
// mirrored into tiles (path as argument, or from QUORV_SOURCE_DIR), or a
// synthetic ridge-and-valley surface when that file cannot be read.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "meteo/TerrainShadow.h"

namespace {

// Every line walked from the sun's edge: what a sweep costs without the
// look-back bound.
void unboundedSweep(double** dem, const unsigned char* cells, int nrows, int ncols, double cellsize, double a,
                    double e, double** shadow, int rowFrom, int rowTo) {
    ShadowRelief unknown;
    unknown.highest = std::numeric_limits<double>::infinity();
    terrainShadowSweep(dem, cells, nrows, ncols, cellsize, a, e, shadow, rowFrom, rowTo, unknown);
}

constexpr double PI = 3.14159265358979323846;
constexpr int SIZE = 1000;
constexpr double NODATA_VALUE = -9999.0;

struct Source {
    int ncols = 0, nrows = 0;
    double cellsize = 0;
    std::vector<double> z;
};

bool readAscii(const std::string& path, Source& s) {
    std::ifstream in(path);
    if (!in) return false;
    std::string key;
    double xll, yll, nodata;
    in >> key >> s.ncols >> key >> s.nrows >> key >> xll >> key >> yll >> key >> s.cellsize >> key >> nodata;
    if (!in || s.ncols <= 0 || s.nrows <= 0 || s.ncols > 100000 || s.nrows > 100000) return false;
    s.z.resize(static_cast<size_t>(s.ncols) * s.nrows);
    for (double& v : s.z)
        if (!(in >> v)) return false;
    for (double& v : s.z)
        if (v == nodata) v = NODATA_VALUE;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path;
    if (argc > 1) path = argv[1];
    else if (const char* src = std::getenv("QUORV_SOURCE_DIR")) path = std::string(src) + "/examples/grids/dem.asc";
    else path = "examples/grids/dem.asc";

    std::vector<double> dem(static_cast<size_t>(SIZE + 1) * (SIZE + 1), 0.0), zones(dem.size(), 1.0),
        shadow(dem.size(), 0.0);
    std::vector<double*> pd(SIZE + 1), pz(SIZE + 1), ps(SIZE + 1);
    for (int r = 0; r <= SIZE; ++r) {
        pd[r] = dem.data() + static_cast<size_t>(r) * (SIZE + 1);
        pz[r] = zones.data() + static_cast<size_t>(r) * (SIZE + 1);
        ps[r] = shadow.data() + static_cast<size_t>(r) * (SIZE + 1);
    }
    Source s;
    double cellsize = 100.0;
    const bool tiled = readAscii(path, s);
    for (int r = 1; r <= SIZE; ++r) {
        for (int c = 1; c <= SIZE; ++c) {
            if (tiled) {
                // Mirrored tiles keep the surface continuous across tile edges.
                const int tr = (r - 1) / s.nrows, tc = (c - 1) / s.ncols;
                int sr = (r - 1) % s.nrows, sc = (c - 1) % s.ncols;
                if (tr % 2) sr = s.nrows - 1 - sr;
                if (tc % 2) sc = s.ncols - 1 - sc;
                const double v = s.z[static_cast<size_t>(sr) * s.ncols + sc];
                pd[r][c] = v;
                pz[r][c] = v == NODATA_VALUE ? NODATA_VALUE : 1.0;
            } else {
                pd[r][c] = 800 + 600 * std::sin(c * 0.013) * std::cos(r * 0.007) + 150 * std::sin((r + c) * 0.05);
            }
        }
    }
    if (tiled) cellsize = s.cellsize;
    const std::vector<unsigned char> cells = dataCellFlags(pz.data(), SIZE, SIZE, NODATA_VALUE);
    // The tiles also at a tenth of their cell size, where the relief casts
    // real shadows.
    for (const double cs : {cellsize, cellsize / 10}) {
        std::printf("elevation model: %s, cell size %.0f m\n",
                    tiled ? ("tiles of " + path).c_str() : "synthetic ridges and valleys", cs);

        // Sun positions of a day at 47 degrees north near the solstice (solar time).
        const double decl = 23.4 * PI / 180, lat = 47 * PI / 180;
        double total = 0, stripWhole = 0, stripBounded = 0;
        int sweeps = 0;
        for (double hour = 5.0; hour <= 19.0; hour += 1.0) {
            const double ha = (hour - 12) * 15 * PI / 180;
            const double cosz = std::sin(lat) * std::sin(decl) + std::cos(lat) * std::cos(decl) * std::cos(ha);
            const double e = PI / 2 - std::acos(cosz);
            if (e <= 0.017) continue;
            const double a =
                std::atan2(std::sin(ha), std::cos(ha) * std::sin(lat) - std::tan(decl) * std::cos(lat)) + PI;
            std::fill(shadow.begin(), shadow.end(), 0.0);
            const auto t0 = std::chrono::steady_clock::now();
            unboundedSweep(pd.data(), cells.data(), SIZE, SIZE, cs, a, e, ps.data(), 1, SIZE);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            long shaded = 0;
            for (int r = 1; r <= SIZE; ++r)
                for (int c = 1; c <= SIZE; ++c) shaded += ps[r][c] >= 0.5;
            std::printf("hour %4.1f azimuth %6.1f elevation %5.1f: %7.2f ms, %6.2f %% shaded\n", hour, a * 180 / PI,
                        e * 180 / PI, ms, 100.0 * shaded / (SIZE * SIZE));
            total += ms;
            ++sweeps;
            // Four strips of rows as four instances sweep them: the slowest
            // strip walking every line from the sun's edge, and with the
            // look-back bounded by the relief.
            double slowestWhole = 0, slowestBounded = 0;
            for (int strip = 0; strip < 4; ++strip) {
                const int from = strip * SIZE / 4 + 1, to = (strip + 1) * SIZE / 4;
                const ShadowRelief relief = shadowRelief(pd.data(), cells.data(), SIZE, SIZE, from, to);
                auto t1 = std::chrono::steady_clock::now();
                unboundedSweep(pd.data(), cells.data(), SIZE, SIZE, cs, a, e, ps.data(), from, to);
                auto t2 = std::chrono::steady_clock::now();
                terrainShadowSweep(pd.data(), cells.data(), SIZE, SIZE, cs, a, e, ps.data(), from, to, relief);
                auto t3 = std::chrono::steady_clock::now();
                slowestWhole = std::max(slowestWhole, std::chrono::duration<double, std::milli>(t2 - t1).count());
                slowestBounded = std::max(slowestBounded, std::chrono::duration<double, std::milli>(t3 - t2).count());
            }
            stripWhole += slowestWhole;
            stripBounded += slowestBounded;
        }
        std::printf("mean %.2f ms per sweep of %d x %d cells (%d sweeps)\n", total / sweeps, SIZE, SIZE, sweeps);
        std::printf("slowest of 4 strips: mean %.2f ms walking from the sun's edge, %.2f ms with the look-back bounded\n",
                    stripWhole / sweeps, stripBounded / sweeps);
    }
    return 0;
}
