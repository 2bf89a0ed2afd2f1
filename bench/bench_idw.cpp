// Inverse distance weighting of 50 stations onto a 1000 x 1000 grid for 100
// steps, on 1 and on 4 threads: cell-steps per second of the cell loop.
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "meteo/DistanceMethods.h"

// Lays out a regular grid and pseudo-random stations, hands both to the cell loop through one
// MeteoCellLoop, and times repeated calls. The structure holds only pointers to local arrays, so
// they must stay in place until the last call. Between calls just the station values change,
// written into the array the structure already points to.
int main() {
    const int nrows = 1000, ncols = 1000, stations = 50, steps = 100;
    const double cellsize = 100.0;

    std::vector<std::vector<double>> x(nrows + 1, std::vector<double>(ncols + 1)),
        y(nrows + 1, std::vector<double>(ncols + 1)), zero(nrows + 1, std::vector<double>(ncols + 1, 0.0)),
        zones(nrows + 1, std::vector<double>(ncols + 1, 1.0)),
        result(nrows + 1, std::vector<double>(ncols + 1, NODATA));
    std::vector<double*> px, py, pzero, pzones, presult;
    // Starts at row 0 so that entry r of each pointer table belongs to row r, although cells begin
    // at 1.
    for (int r = 0; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            x[r][c] = (c - 1) * cellsize;
            // Rows run from north to south: row 1 lies at 99900 m and row 1000 at 0.
            y[r][c] = (nrows - r) * cellsize;
        }
        px.push_back(x[r].data());
        py.push_back(y[r].data());
        pzero.push_back(zero[r].data());
        pzones.push_back(zones[r].data());
        presult.push_back(result[r].data());
    }
    std::vector<ColumnRange> columns(nrows + 1, ColumnRange{1, ncols});

    // A fixed seed gives the same stations in every run. The unsigned product wraps around, and
    // the upper 24 bits divided by 2^24 give a number from 0 up to but not including 1.
    unsigned seed = 4711;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) / static_cast<double>(1u << 24);
    };
    // The leading 0 fills index 0, as stations are counted from 1.
    std::vector<double> sx{0}, sy{0}, sz{0}, values(stations + 1, 0.0);
    for (int i = 1; i <= stations; ++i) {
        sx.push_back(next() * ncols * cellsize);
        sy.push_back(next() * nrows * cellsize);
        sz.push_back(next() * 1000);
    }

    MeteoCellLoop L;
    L.method = 1;
    L.stations.count = stations;
    L.stations.values = values.data();
    L.stations.x = L.stations.rotatedX = sx.data();
    L.stations.y = L.stations.rotatedY = sy.data();
    L.stations.elevations = sz.data();
    L.distance.idwWeight = 2.0;
    L.distance.idwMode = idwModeOf(2.0);
    // The limit of 50 km is given as a square.
    L.distance.maxDistance = 50000.0 * 50000.0;
    L.coordX = L.rotatedX = px.data();
    L.coordY = L.rotatedY = py.data();
    L.elevation = pzero.data();
    L.zones = pzones.data();
    L.mpiRegions = pzero.data();
    L.result = presult.data();
    L.columns = columns.data();
    L.rowFrom = 1;
    L.rowTo = nrows;

    for (int threads : {1, 4}) {
        omp_set_num_threads(threads);
        const auto t0 = std::chrono::steady_clock::now();
        for (int s = 0; s < steps; ++s) {
            // Values lie from -10 to below 20. The second pass goes on with the random sequence,
            // so its check value belongs to other station data than that of the first.
            for (int i = 1; i <= stations; ++i) values[i] = next() * 30.0 - 10.0;
            meteoInterpolationCellLoop(L);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cellSteps = static_cast<double>(nrows) * ncols * steps;
        std::printf("idw 50 stations, %dx%d grid, %d steps, %d thread(s): %.2f s, %.3g cell-steps/s (check %.6f)\n",
                    nrows, ncols, steps, threads, seconds, cellSteps / seconds, result[500][500]);
    }
    return 0;
}
