/*
 * Recovers a regular mesh from loose station coordinates and interpolates within it. The
 * orientation comes from the map coordinates x and y; the spacing, box search, look-up grids and
 * column sorting all read the rotated coordinates, so the caller must have those in the view
 * first. The mean spacing sizes the search boxes that find one station from another, both for the
 * corners around a cell and for the mesh columns. The look-up grids must be filled before
 * bilinearFromMesh reads them. No state is kept between calls: everything passes through the
 * arguments and results.
 */
#include "meteo/StationMesh.h"

#include <cmath>
#include <deque>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "framework/CellLoop.h"

namespace {

constexpr double MESH_PI = 3.14159265359;
constexpr double MESH_HALF_PI = 1.570796326795;
constexpr double DEGREES_PER_RADIAN = 57.29577951307855;
// Marks a missing neighbour in detectMeshOrientation; the box search reports none as 0 instead.
constexpr int NO_NEIGHBOUR = -9999;

enum class Side { right, left, above, below };

// The neighbour of station k on the given side, or 0 (also when k is 0).
int neighbourOf(const StationView& s, const MeshSpacing& sp, int k, Side side) {
    // Passing 0 through lets callers chain searches: a missing corner makes the corner derived
    // from it missing too, without reading station 0.
    if (k <= 0) return 0;
    const double f = MESH_BOX_FRACTION, h = sp.horizontal, v = sp.vertical;
    const double x = s.rotatedX[k], y = s.rotatedY[k];
    switch (side) {
        // With both spacings 1000 and the fraction 0.25, the right-hand box spans 750 to 1250 in x
        // and -250 to 250 in y, so a slightly displaced station is still found and the station
        // itself is not.
        case Side::right: return findStationInBox(s, x, y, (1 - f) * h, (1 + f) * h, -f * v, f * v);
        case Side::left: return findStationInBox(s, x, y, -(1 + f) * h, -(1 - f) * h, -f * v, f * v);
        case Side::above: return findStationInBox(s, x, y, -f * h, f * h, (1 - f) * v, (1 + f) * v);
        case Side::below: return findStationInBox(s, x, y, -f * h, f * h, -(1 + f) * v, -(1 - f) * v);
    }
    return 0;
}

}  // namespace

// Takes each station's direction to a near neighbour, sorts the directions into 10-degree classes
// and averages those of the fullest class, so that stray directions do not pull the angle.
MeshOrientation detectMeshOrientation(const StationView& s) {
    const int n = s.count;
    std::vector<int> neighbour(n + 1, NO_NEIGHBOUR);
    for (int i = 1; i <= n; ++i) {
        double accepted = -9999.0;
        int acceptedIndex = NO_NEIGHBOUR;
        double candidate = -9999.0;
        int candidateIndex = NO_NEIGHBOUR;
        for (int j = 1; j <= n; ++j) {
            if (j == i) continue;
            const double dx = s.x[j] - s.x[i], dy = s.y[j] - s.y[i];
            const double d2 = dx * dx + dy * dy;
            if (acceptedIndex == NO_NEIGHBOUR || d2 < accepted) {
                // The candidate is the last station nearer than the accepted one at its turn, even
                // if the pair is already counted.
                candidate = d2;
                candidateIndex = j;
                // A pair is counted once: j, seen before, already chose i.
                if (!(j < i && neighbour[j] == i)) {
                    accepted = d2;
                    acceptedIndex = j;
                }
            }
        }
        // Falls back to a counted pair when the accepted station is clearly farther away. For
        // stations 1, 2, 3 at x = 0, 1, 2, station 3 accepts station 1 (squared distance 4), but 4
        // > 1.01 * 1, so it takes station 2. At nearly equal distances the uncounted pair stays.
        if (accepted > 0.0 && accepted > 1.01 * candidate) {
            accepted = candidate;
            acceptedIndex = candidateIndex;
        }
        neighbour[i] = acceptedIndex;
    }

    int histogram[18] = {};
    std::vector<double> delta(n + 1, 0.0);
    std::vector<int> cls(n + 1, -1);
    for (int i = 1; i <= n; ++i) {
        const int k = neighbour[i];
        if (k == NO_NEIGHBOUR) continue;
        double a = std::atan2(s.y[k] - s.y[i], s.x[k] - s.x[i]);
        // Opposite directions lie on the same mesh line, so angles fold into -90 to 90 degrees:
        // 170 becomes -10.
        if (a > MESH_HALF_PI) a -= MESH_PI;
        if (a < -MESH_HALF_PI) a += MESH_PI;
        delta[i] = a * DEGREES_PER_RADIAN;
        // Class c is centred on c * 10 degrees, modulo 180. An angle of 12 gives 17 and class 1;
        // -10 gives 355, then 35, then class 17; 90 and -90 both give class 9.
        cls[i] = static_cast<int>(
            std::fmod(static_cast<int>(std::fmod(delta[i] + 365.0, 360.0) * 0.1), 18));
        ++histogram[cls[i]];
    }
    int main = 0;
    for (int c = 1; c < 18; ++c)
        if (histogram[c] > histogram[main]) main = c;

    double sum = 0.0;
    int count = 0;
    for (int i = 1; i <= n; ++i) {
        if (cls[i] != main) continue;
        // Brings the angle to the range of its class before averaging. Class 0 straddles zero: -3
        // becomes 177 here and must return to -3, or it would be averaged with small positive
        // angles as if far from them.
        double a = std::fmod(delta[i] + 360.0, 180.0);
        if (main == 0 && a > 5.0) a -= 180.0;
        if (a >= main * 10.0 - 5.0 && a <= main * 10.0 + 5.0) {
            sum += a;
            ++count;
        }
    }
    MeshOrientation o;
    if (count > 0) {
        o.thetaDegrees = sum / count;
        // The two mesh axes are perpendicular, so a mean of 92 degrees describes the same mesh as
        // 2.
        if (o.thetaDegrees > 45.0) o.thetaDegrees -= 90.0;
    }
    if (std::fabs(o.thetaDegrees) > 0.001) {
        o.ratio = 0.995;
    } else {
        o.thetaDegrees = 0.0;
        o.ratio = 1.0;
    }
    return o;
}

// A station adds its nearest neighbour in the right-hand sector (dx > 0, |dx| >= |dy|) and in the
// upper sector; border stations without one add nothing to that mean. Without any pair the spacing
// stays at -9999.
MeshSpacing computeStationDistances(const StationView& s, DiagStream* diag) {
    if (diag) *diag << "calculating average horizontal and vertical distance to the next station..." << "[end-entry]";
    double sumH = 0.0, sumV = 0.0;
    int countH = 0, countV = 0;
    for (int i = 1; i <= s.count; ++i) {
        double right = -9999.0, upper = -9999.0;
        for (int j = 1; j <= s.count; ++j) {
            if (j == i) continue;
            const double dx = s.rotatedX[j] - s.rotatedX[i], dy = s.rotatedY[j] - s.rotatedY[i];
            const double d = std::sqrt(dx * dx + dy * dy);
            if (std::fabs(dx) >= std::fabs(dy) && dx > 0.0) {
                if (d < right || right < -1000.0) right = d;
            } else if (std::fabs(dx) < std::fabs(dy) && dy > 0.0) {
                if (d < upper || upper < -1000.0) upper = d;
            }
        }
        if (right > -1000.0) { sumH += right; ++countH; }
        if (upper > -1000.0) { sumV += upper; ++countV; }
    }
    MeshSpacing sp;
    if (countH > 0) sp.horizontal = sumH / countH;
    if (countV > 0) sp.vertical = sumV / countV;
    if (diag) {
        *diag << "avg. horizontal distance: " << sp.horizontal << " m" << "[end-entry]";
        *diag << "avg. vertical   distance: " << sp.vertical << " m" << "[end-entry]";
    }
    return sp;
}

int findStationInBox(const StationView& s, double x0, double y0, double dxMin, double dxMax, double dyMin,
                     double dyMax) {
    for (int k = 1; k <= s.count; ++k) {
        const double x = s.rotatedX[k], y = s.rotatedY[k];
        // The lowest index wins when several stations fit. A spacing of -9999 turns the bounds
        // round, so the box is empty and the result is 0.
        if (x0 + dxMin < x && x < x0 + dxMax && y0 + dyMin < y && y < y0 + dyMax) return k;
    }
    return 0;
}

// Finds the station nearest to each cell, decides which corner it forms, and reaches the other
// three through neighbour searches.
void chooseLookupStations(const StationView& s, const MeshSpacing& sp, const MeshCells& cells,
                          const MeshLookup& lookup, DiagStream* diag) {
    if (diag) *diag << "choosing look-up-stations...";
    const OwnCells own{cells.rowFrom, cells.rowTo, cells.columns, cells.mpiRegions, cells.rank, cells.zones,
                       cells.gridNodata};
    forEachOwnCell(own, [&](int row, int col) {
        const double xr = cells.rotatedX[row][col], yr = cells.rotatedY[row][col];
        int nearest = 0;
        double best = 1e30;
        for (int k = 1; k <= s.count; ++k) {
            const double dx = s.rotatedX[k] - xr, dy = s.rotatedY[k] - yr;
            const double d = std::sqrt(dx * dx + dy * dy);
            // At equal distance the station with the lower index stays.
            if (d < best) {
                best = d;
                nearest = k;
            }
        }
        int ur = 0, ul = 0, ll = 0, lr = 0;
        if (nearest > 0) {
            // A station exactly level with the cell counts as left or lower, because only positive
            // differences are right or upper.
            const bool right = s.rotatedX[nearest] - xr > 0.0;
            const bool upper = s.rotatedY[nearest] - yr > 0.0;
            // The walk order matters at the mesh border: here the lower-left corner is sought from
            // the upper-left one, so it stays 0 when that is missing, even if a lower-right
            // station exists.
            if (right && upper) {
                ur = nearest;
                ul = neighbourOf(s, sp, ur, Side::left);
                ll = neighbourOf(s, sp, ul, Side::below);
                lr = neighbourOf(s, sp, ur, Side::below);
            } else if (right) {
                lr = nearest;
                ll = neighbourOf(s, sp, lr, Side::left);
                ul = neighbourOf(s, sp, ll, Side::above);
                ur = neighbourOf(s, sp, lr, Side::above);
            } else if (upper) {
                ul = nearest;
                ll = neighbourOf(s, sp, ul, Side::below);
                lr = neighbourOf(s, sp, ll, Side::right);
                ur = neighbourOf(s, sp, ul, Side::right);
            } else {
                ll = nearest;
                ul = neighbourOf(s, sp, ll, Side::above);
                ur = neighbourOf(s, sp, ul, Side::right);
                lr = neighbourOf(s, sp, ll, Side::right);
            }
        }
        lookup.upperRight[row][col] = ur;
        lookup.upperLeft[row][col] = ul;
        lookup.lowerLeft[row][col] = ll;
        lookup.lowerRight[row][col] = lr;
    });
    // One progress dot a row.
    for (int row = cells.rowFrom; diag && row <= cells.rowTo; ++row) *diag << ".";
    if (diag) *diag << "[end-entry]";
}

double bilinearFromMesh(const StationView& s, const DistanceSettings& d, const MeshLookup& lookup, int row,
                        int col, double xr, double yr, double* work) {
    int idx[4] = {lookup.upperRight[row][col], lookup.upperLeft[row][col], lookup.lowerLeft[row][col],
                  lookup.lowerRight[row][col]};
    // Works on copies of the indices: a corner without a value drops out for this call while the
    // look-up grid keeps it for other values.
    for (int& k : idx)
        if (k > 0 && s.values[k] < -d.nodataLimit) k = 0;
    const int ur = idx[0], ul = idx[1], ll = idx[2], lr = idx[3];
    // Four equal indices mean either one station, whose value is taken unchanged, or no corner at
    // all.
    if (ur == ul && ul == ll && ll == lr) {
        if (ur != 0) return s.values[ur];
        return idwAnisotropic(s, d, xr, yr, work);
    }
    if (ur == 0 || ul == 0 || ll == 0 || lr == 0) return idwAnisotropic(s, d, xr, yr, work);
    const double dx = s.rotatedX[ur] - s.rotatedX[ul];
    // Negative for a mesh with y upwards, so u runs from 0 at the upper row to 1 at the lower.
    // With rows at 1000 and 0, yr = 250 gives u = -750 / -1000 = 0.75.
    const double dy = s.rotatedY[ll] - s.rotatedY[ul];
    if (dx == 0.0 || dy == 0.0) return idwAnisotropic(s, d, xr, yr, work);
    const double w = (xr - s.rotatedX[ul]) / dx;
    const double u = (yr - s.rotatedY[ul]) / dy;
    // The weights sum to 1: w = 0.4 and u = 0.75 give 0.15, 0.1, 0.45 and 0.3 in this order. The
    // lower-right position is not used, which presumes a rectangle.
    return (1 - u) * (1 - w) * s.values[ul] + (1 - u) * w * s.values[ur] + u * (1 - w) * s.values[ll] +
           u * w * s.values[lr];
}

// Entry 0 is not read, and a count of 0 gives 0.
int anyFlagSet(const int* flags, int count) {
    for (int i = 1; i <= count; ++i)
        if (flags[i] != 0) return 1;
    return 0;
}

// Starts each column at the leftmost station still available, follows it down and then up, and
// finally requires equal column lengths.
MeshColumns sortStationsIntoMesh(const StationView& s, const MeshSpacing& sp, DiagStream* diag) {
    std::vector<int> available(s.count + 1, 1);
    available[0] = 0;
    MeshColumns mesh;
    const double f = MESH_BOX_FRACTION, h = sp.horizontal, v = sp.vertical;
    while (anyFlagSet(available.data(), s.count)) {
        int first = 0;
        double smallest = 1e40;
        for (int k = 1; k <= s.count; ++k) {
            if (available[k] && s.rotatedX[k] < smallest) {
                smallest = s.rotatedX[k];
                first = k;
            }
        }
        std::deque<int> column;
        for (int k = first; k > 0 && available[k];) {
            column.push_back(k);
            // Clearing the flag keeps a station out of later columns and brings the outer loop to
            // its end.
            available[k] = 0;
            k = findStationInBox(s, s.rotatedX[k], s.rotatedY[k], -f * h, f * h, -(1 + f) * v, -(1 - f) * v);
        }
        // Restarts from the first station, which is already in the column, and prepends what lies
        // above: a start at 5 with 6 below and 4 above gives 4, 5, 6.
        for (int k = first;;) {
            k = findStationInBox(s, s.rotatedX[k], s.rotatedY[k], -f * h, f * h, (1 - f) * v, (1 + f) * v);
            if (k == 0 || !available[k]) break;
            column.push_front(k);
            available[k] = 0;
        }
        mesh.columns.emplace_back(column.begin(), column.end());
    }
    // The first column sets the row count that the others must match; without stations it is 0.
    mesh.rows = mesh.columns.empty() ? 0 : static_cast<int>(mesh.columns.front().size());
    for (const auto& c : mesh.columns) {
        if (static_cast<int>(c.size()) != mesh.rows) {
            fatalError(diag,
                       "FATAL: Error converting the station coordinates into a grid:\n"
                       "The actual version of Quorv-ZNU accepts only station meshs\n"
                       "with an equal number of more or less equally spaced stations\n"
                       "in each column, whereas the total number of both, rows \n"
                       "and columns, are each virtually unlimited\n",
                       ErrorCode::StationMesh);
        }
    }
    return mesh;
}
