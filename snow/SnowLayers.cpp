/*
 * Adds snow to a layered pack or takes it away, starting at the layer in cell.upper. Layers fill
 * from N down towards 1, and layer 1 takes whatever is left; removal runs the other way and
 * empties layers towards N. Both ways end by refreshing the sum in solid[0] and storing the new
 * upper index, which is N + 1 once removal has emptied the pack.
 */
#include "snow/SnowLayers.h"

#include <algorithm>

namespace snowlayers {

void addToSnowLayers(PackCell& cell, double share, double amount, double airTemperature,
                     double freshSnowOffset) {
    const int N = cell.layers;
    const double d = share * amount;
    int k = static_cast<int>(*cell.upper);
    if (amount >= 0.0) {
        double rest = d;
        k = std::min(N, k);
        while (rest > 0.0 && k > 0) {
            const double current = cell.thickness[k] == EMPTY ? 0.0 : cell.thickness[k];
            // A layer with 0.05 of thickness left and dry density 100 takes 5, so of 12 the other
            // 7 go to layer k - 1.
            const double capacity = k == 1 ? rest : (cell.maxThickness[k] - current) * cell.dryDensity[k];
            if (capacity > 0.0) {
                const double x = std::min(capacity, rest);
                if (cell.temperature) {
                    const double fresh = std::min(airTemperature + freshSnowOffset, 0.0);
                    // The mean is weighted by solid mass, so it must be taken before solid[k]
                    // grows; an empty layer's temperature is left out.
                    const double old = cell.solid[k] > 0.0 ? cell.solid[k] * cell.temperature[k] : 0.0;
                    cell.temperature[k] = (fresh * x + old) / (cell.solid[k] + x);
                }
                cell.solid[k] += x;
                cell.thickness[k] = x / cell.dryDensity[k] + current;
                cell.density[k] =
                    cell.thickness[k] != 0.0 ? (cell.liquid[k] + cell.solid[k]) * 0.001 / cell.thickness[k] : 0.0;
                rest -= x;
                if (k > 1 && rest > 0.0) --k;
            } else {
                --k;
            }
        }
        k = std::max(k, 1);
    } else {
        double rest = -d;
        k = std::max(k, 1);  // level 0 holds the sum, never a layer
        while (rest > 0.0 && k <= N) {
            if (cell.solid[k] > rest) {
                cell.solid[k] -= rest;
                // Density is kept, so the thickness shrinks with the mass.
                if (cell.density[k] > 0.0)
                    cell.thickness[k] = (cell.liquid[k] + cell.solid[k]) / cell.density[k] * 0.001;
                rest = 0.0;
                break;
            }
            // A layer holding exactly the rest is emptied too, and its liquid passes to liquid[0].
            rest -= cell.solid[k];
            cell.solid[k] = 0.0;
            cell.liquid[0] += cell.liquid[k];
            cell.liquid[k] = 0.0;
            cell.thickness[k] = EMPTY;
            cell.density[k] = EMPTY;
            if (cell.temperature) cell.temperature[k] = EMPTY;
            ++k;
        }
    }
    double sum = 0.0;
    for (int l = 1; l <= N; ++l) sum += cell.solid[l];
    cell.solid[0] = sum;
    *cell.upper = k;
}

}  // namespace snowlayers
