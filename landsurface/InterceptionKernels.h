// The interception bucket of one vegetation layer in one step.
//
// Water in mm per step, storage and capacity in mm, coverage 0..1.
//   throughfall T = (1 − v)·I + max(S + v·I − C, 0),  S := min(S + v·I, C)
//   evaporation E from the storage against the demand of the method: the
//   potential transpiration W (kind 1) or the potential interception
//   evaporation Q (kind 2); what evaporates is taken from W as well, so the
//   soil model sees the potential transpiration that is left.
//   balance I = T + E + ΔS (one layer); with tiles of fraction f the cell
//   storage is Σ f·S and the cell throughfall Σ f·T.
#pragma once

#include "base/types.h"

namespace icpt {

// Capacity: IntercepCap·LAI, or LAI·the section's thickness where the
// land use gives none (a negative cap).
inline double capacity(double intercepCap, double lai, double maximumThickness) {
    return intercepCap >= 0.0 ? intercepCap * lai : lai * maximumThickness;
}

// Fills the storage with the covered share of the input; returns the
// throughfall (uncovered share and overflow).
double fill(double input, double coverage, double capacity, double& storage);

// One layer of a single-layer cell: returns E; lowers storage and W.
double evaporateSingle(int kind, double& storage, double& W, double Q);

// One layer of a multi-layer cell whose storage counts with fraction f:
// returns E; lowers storage, W and the cell total W0.
double evaporateLayer(int kind, double f, double& storage, double& W, double& W0, double Q);

}  // namespace icpt
