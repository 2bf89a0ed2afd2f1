// Snow layer restructuring (equations and units in the header).
#include "soil/SnowLayerRestructure.h"

#include <algorithm>
#include <cmath>

#include "base/types.h"

namespace snowlayers {

namespace {

struct Places {
    int S;
    double* solid;
    double* liquid;
    double* theta;
    double* dz;
    double* se;
    double* density;
    double* T;
    int k(int j) const { return j - S; }

    void empty(int j) {
        solid[j] = 0.0;
        liquid[j] = 0.0;
        density[j] = NODATA;
        dz[k(j)] = NODATA;
        theta[k(j)] = NODATA;
        T[k(j)] = NODATA;
    }
    void copy(int from, int to) {
        solid[to] = solid[from];
        liquid[to] = liquid[from];
        density[to] = density[from];
        dz[k(to)] = dz[k(from)];
        theta[k(to)] = theta[k(from)];
        se[k(to)] = se[k(from)];
        T[k(to)] = T[k(from)];
    }
    // Places 1..last move down by one; place 1 keeps its copy for the split.
    void moveDown(int last) {
        for (int j = last; j >= 1; --j) copy(j, j + 1);
    }
    // Places 1 and 2 hold the same layer: divide it or empty place 1.
    void topSplit(const SnowPlaceTable& table) {
        if (S < 2) return;
        const double d = dz[k(2)];
        const double dn = table.nominalThickness[1];
        if (dn >= d) {
            empty(1);
            return;
        }
        // Place 1 takes what exceeds the nominal thickness of the top place,
        // place 2 keeps that nominal thickness: together the layer's own
        // thickness.
        const double dz1 = d - dn;
        const double dz2 = dn;
        const double r = dz1 / (dz1 + dz2);
        solid[1] = r * solid[2];
        solid[2] -= solid[1];
        liquid[1] = r * liquid[2];
        liquid[2] -= liquid[1];
        dz[k(1)] = dz1;
        dz[k(2)] = dz2;
        se[k(1)] = se[k(2)];
        T[k(1)] = T[k(2)];
        for (int j = 1; j <= 2; ++j) {
            theta[k(j)] = 0.001 * (liquid[j] + solid[j]) / dz[k(j)];
            density[j] = theta[k(j)];
        }
    }
};

}  // namespace

double restructureSnowLayers(int S, double* solid, double* liquid, double* theta, const double* thetaHigh, double* dz,
                             double* se, double* density, double* T, const SnowPlaceTable& table,
                             const SnowRestructureSettings& s) {
    Places p{S, solid, liquid, theta, dz, se, density, T};
    double released = 0.0;

    for (int j = 1; j <= S; ++j) {
        const int k = j - S;
        const bool holds = theta[k] >= 0.0;
        const bool under = j > 1 && theta[k - 1] >= 0.0;
        if (!holds && !under) {
            p.empty(j);
            continue;
        }
        // An empty place under snow holds no water (its -9999 marks are no
        // amounts): it vanishes and the places above fall into it.
        const double W = holds ? theta[k] * 1000.0 * dz[k] : 0.0;
        const double s0 = solid[j];
        liquid[j] = W * se[k];
        solid[j] = (1.0 - se[k]) * W;
        if (solid[j] <= 0.05) {
            // The vanishing place's solid rest is released with its liquid
            // water, so that no water is lost.
            released += liquid[j] + solid[j];
            p.empty(j);
            if (j > 1) {
                p.moveDown(j - 1);
                p.topSplit(table);
            }
            continue;
        }
        if (solid[j] < s0 && thetaHigh[k] <= theta[k]) dz[k] *= solid[j] / s0;
        const double H = solid[j] * s.holdingCapacity;
        if (liquid[j] > H) {
            released += liquid[j] - H;
            const double sum = H + solid[j];
            se[k] = sum > 0.0 ? H / sum : 1.0;
            dz[k] *= (H + solid[j]) / (liquid[j] + solid[j]);
            liquid[j] = H;
            if (se[k] > 0.0 && se[k] < 1.0) {
                T[k] = -std::pow((1.0 - se[k]) / se[k], 1.0 / (table.parN[j] * table.parM[j])) /
                       (table.alpha[j] * s.tModFactor);
            } else {
                T[k] -= 2.0;
            }
        }
        const double P = std::max(0.0, thetaHigh[k] * dz[k] * 1000.0 - solid[j]);
        if (liquid[j] > P) {
            released += liquid[j] - P;
            liquid[j] = P;
        }
        // The liquid share follows the water kept, so that the next split
        // gives the same solid and liquid water.
        se[k] = liquid[j] / (liquid[j] + solid[j]);
        // Melting shrinks a full place with its snow and then with the water
        // it releases, which can leave more water than the place holds at a
        // content of 1: it widens to hold it, since a content cut at 1
        // loses the rest.
        dz[k] = std::max(dz[k], 0.001 * (liquid[j] + solid[j]));
        theta[k] = std::min(1.0, 0.001 * (liquid[j] + solid[j]) / dz[k]);
        density[j] = theta[k];
    }

    for (int l = S; l >= 2; --l) {
        const int k = l - S;
        if (!(theta[k] >= 0.0)) break;
        if (!(density[l] < 0.8 * table.nominalDensity[l] && theta[k - 1] > 0.0)) continue;
        density[l] = table.nominalDensity[l];
        dz[k] = 0.001 * (liquid[l] + solid[l]) / table.nominalDensity[l];
        theta[k] = density[l];
        if (dz[k] < 0.25 * table.nominalThickness[l]) {
            const double cw = s.cWater;
            const double ci = s.cIce0;
            const double above = cw * liquid[l - 1] + ci * solid[l - 1];
            const double own = cw * liquid[l] + ci * solid[l];
            T[k] = (above * T[k - 1] + own * T[k]) /
                   (cw * (liquid[l] + liquid[l - 1]) + ci * (solid[l] + solid[l - 1]));
            dz[k] += dz[k - 1];
            liquid[l] += liquid[l - 1];
            solid[l] += solid[l - 1];
            se[k] = liquid[l] / (liquid[l] + solid[l]);
            theta[k] = 0.001 * (liquid[l] + solid[l]) / dz[k];
            density[l] = theta[k];
            p.empty(l - 1);
            if (l - 2 >= 1) {
                p.moveDown(l - 2);
                p.topSplit(table);
            }
        }
    }
    return released;
}

}  // namespace snowlayers
