/*
 * Moves water through the bucket of one vegetation layer: fill adds the covered input, then one of
 * the evaporate functions lowers the storage and the remaining potential transpiration together.
 */
#include "landsurface/InterceptionKernels.h"

#include <algorithm>

namespace icpt {

// Input 10, coverage 0.8, capacity 5 and storage 1: 2 pass uncovered, the storage reaches 9 and 4
// overflow, so 6 are returned.
double fill(double input, double coverage, double cap, double& storage) {
    double t = (1.0 - coverage) * input;
    storage += input * coverage;
    if (storage > cap) {
        t += storage - cap;
        storage = cap;
    }
    return t;
}

double evaporateSingle(int kind, double& storage, double& W, double Q) {
    double e;
    if (kind == 1) {
        if (storage <= W) {
            e = storage;
            W -= e;
            storage = 0.0;
        } else {
            e = W;
            W = 0.0;
            storage -= e;
        }
    } else {
        if (storage > Q) {
            e = Q;
            storage -= e;
        } else {
            e = storage;
            storage = 0.0;
        }
        W -= std::min(W, e);
    }
    return e;
}

double evaporateLayer(int kind, double f, double& storage, double& W, double& W0, double Q) {
    const double available = f * storage;
    const double demand = kind == 1 ? W : Q;
    double e;
    if (available > demand) {
        e = demand;
        // e is a depth over the cell, storage one over the tile: f = 0.5, storage 4 and demand 1
        // leave 2.
        storage -= f > 0.0 ? e / f : 0.0;
    } else {
        e = available;
        storage = 0.0;
    }
    const double x = kind == 1 ? (available > demand ? W : e) : std::min(W, e);
    W -= x;
    W0 -= x;
    return e;
}

}  // namespace icpt
