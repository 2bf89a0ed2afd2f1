/*
 * Moves snow downslope between grid cells. buildElevationOrder ranks the zone cells from highest
 * to lowest, and computeSlides visits them in that order, so snow arriving from higher neighbours
 * is in place before a cell passes it on. Each visit releases part of the cell's storages, adds
 * the snow in transit held in mobile, and shares the sum among neighbours of the same zone. The
 * storages receive deposits only in a last pass, so snow that has come to rest is not released
 * again in the same call. The order grids must therefore be filled from the same zone grid
 * beforehand.
 */
#include "snow/SnowSlides.h"

#include <algorithm>
#include <vector>

namespace snowslides {

namespace {

struct CellElevation {
    int row;
    int column;
    double elevation;
};

bool onZone(const SlideGrids& g, int r, int c) {
    return r >= 1 && r <= g.nrows && c >= 1 && c <= g.ncols && g.zone[r][c] != g.nodata;
}

// Glacier part of the cell, clamped to 0..1; without glacier grids it is 0, which keeps the
// glacier pointers from being read further on.
double share(const SlideGrids& g, int r, int c) {
    if (!g.glacierShare || !g.glacierTotal) return 0.0;
    const double q = g.glacierShare[r][c];
    return q < 0.0 ? 0.0 : (q > 1.0 ? 1.0 : q);
}

// Releases the fraction f of one storage set; returns what left it.
double release(double& total, double& liquid, double& solid, double f) {
    // Liquid shrinks in proportion and solid is the remainder, so the two still add up to the
    // total: 100 mm with 20 liquid and f = 0.1 leaves 90, 18 and 72, and returns 10.
    const double t = total;
    const double next = t - t * f;
    liquid = t != 0.0 ? liquid * next / t : 0.0;
    total = next;
    solid = next - liquid;
    return t * f;
}

// Adds a depth to one storage set.
void receive(double& total, double& liquid, double& solid, double depth) {
    const double t = total;
    if (t > 0.0) {
        const double next = t + depth;
        liquid = liquid * next / t;
        total = next;
        solid = next - liquid;
    } else {
        // An empty storage has no liquid ratio to keep, so the depth arrives as solid snow.
        liquid = 0.0;
        solid = total = depth;
    }
}

}  // namespace

double depositionCapacity(double slope, double maxSlope, double factor) {
    // Returning here also avoids dividing by a zero maxSlope when the slope is not negative. Slope
    // 30 with maxSlope 60 and factor 200 gives 100.
    if (slope >= maxSlope) return 0.0;
    return std::max(0.0, (1.0 - slope / maxSlope) * factor);
}

void buildElevationOrder(int nrows, int ncols, double nodata, double** zone, double** elevation,
                         double** orderRow, double** orderCol) {
    std::vector<CellElevation> cells;
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (zone[r][c] != nodata) cells.push_back({r, c, elevation[r][c]});
    std::stable_sort(cells.begin(), cells.end(),
                     [](const CellElevation& a, const CellElevation& b) { return a.elevation < b.elevation; });
    std::size_t p = cells.size();
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (zone[r][c] == nodata) {
                orderRow[r][c] = orderCol[r][c] = nodata;
                continue;
            }
            // Reads the ascending list from its end: elevations 5, 9, 7 are stored as 9, 7, 5 over
            // the zone cells in scan order.
            --p;
            orderRow[r][c] = cells[p].row;
            orderCol[r][c] = cells[p].column;
        }
}

void computeSlides(SlideGrids& g) {
    const double nodata = g.nodata;
    for (int r = 1; r <= g.nrows; ++r) {
        // Later loops read zone cells across full rows, so the ranges must cover every zone cell
        // or old values stay in use.
        const int first = g.ranges ? g.ranges[r].first : 1;
        const int last = g.ranges ? g.ranges[r].last : g.ncols;
        for (int c = first; c <= last; ++c) {
            const double v = g.zone[r][c] != nodata ? 0.0 : nodata;
            g.deposition[r][c] = g.input[r][c] = g.mobile[r][c] = v;
        }
    }
    const int dr[4] = {-1, 0, 0, 1};
    const int dc[4] = {0, -1, 1, 0};
    for (int pr = 1; pr <= g.nrows; ++pr)
        for (int pc = 1; pc <= g.ncols; ++pc) {
            if (g.zone[pr][pc] == nodata) continue;
            const int r = static_cast<int>(g.orderRow[pr][pc]);
            const int c = static_cast<int>(g.orderCol[pr][pc]);
            double w[4];
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) {
                const int nr = r + dr[k], nc = c + dc[k];
                w[k] = onZone(g, nr, nc) && g.zone[nr][nc] == g.zone[r][c] ? g.fraction[k][r][c] : 0.0;
                sum += w[k];
            }
            // Rescaling keeps the mass whole when a neighbour is excluded: 0.5 and 0.3 become
            // 0.625 and 0.375.
            if (sum > 0.0)
                for (double& x : w) x /= sum;

            const double q = share(g, r, c);
            const bool glacierSnow = g.glacierTotal && g.glacierTotal[r][c] > 0.0;
            if ((g.total[r][c] <= 0.0 && !glacierSnow) || g.slope[r][c] < g.minSlideSlope) {
                g.input[r][c] = 0.0;
            } else {
                double released = 0.0;
                // Each part's release is weighted by its area share, making the input a mean depth
                // over the cell.
                if (q < 1.0 && g.total[r][c] > 0.0)
                    released += release(g.total[r][c], g.liquid[r][c], g.solid[r][c], g.slideMassFraction) * (1.0 - q);
                if (g.glacierTotal && g.glacierTotal[r][c] > 0.0 && q > 0.0)
                    released += release(g.glacierTotal[r][c], g.glacierLiquid[r][c], g.glacierSolid[r][c],
                                        g.slideMassFraction) * q;
                g.input[r][c] = released;
            }
            const double moving = g.input[r][c] + g.mobile[r][c];
            if (sum <= 0.0) {
                // Without an outlet the snow stays here, even above the deposition limit, and the
                // last pass stores it.
                g.mobile[r][c] = moving;
                continue;
            }
            g.mobile[r][c] = 0.0;
            for (int k = 0; k < 4; ++k) {
                if (w[k] <= 0.0) continue;
                const int nr = r + dr[k], nc = c + dc[k];
                const double d = g.deposition[nr][nc] + moving * w[k];
                if (d > g.maxDeposition[nr][nc]) {
                    // With a limit of 30, a deposit of 25 and 10 arriving, 5 stays mobile for the
                    // neighbour's own visit.
                    g.mobile[nr][nc] += d - g.maxDeposition[nr][nc];
                    g.deposition[nr][nc] = g.maxDeposition[nr][nc];
                } else {
                    g.deposition[nr][nc] = d;
                }
            }
        }
    for (int r = 1; r <= g.nrows; ++r)
        for (int c = 1; c <= g.ncols; ++c) {
            if (g.zone[r][c] == nodata) continue;
            const double q = share(g, r, c);
            // Both parts get the full depth, since weights 1 - q and q restore the cell mean.
            const double depth = g.deposition[r][c] + g.mobile[r][c];
            if (q < 1.0) receive(g.total[r][c], g.liquid[r][c], g.solid[r][c], depth);
            if (g.glacierTotal && q > 0.0)
                receive(g.glacierTotal[r][c], g.glacierLiquid[r][c], g.glacierSolid[r][c], depth);
        }
}

}  // namespace snowslides
