// Moving a soil column's groundwater table to a level given from outside.
//
// Layer k (1..L) lies between the elevations h[k-1] (top) and h[k]
// (bottom); h[0] is the soil surface. A falling table drains the layers it
// leaves down to field capacity:
//   W = sum over the drained depth of (thetaSat_k - thetaFc_k) * depth,
// a rising table fills the layers it reaches up to saturation:
//   W = sum of (thetaSat_k - theta_k) * depth filled;
// the layer that held the old table ends saturated when the table rises out
// of it, and its storage change counts into W, so that W always equals the
// change of the column's water. A table below the column is clamped to its
// bottom; one above the surface fills up to layer 1 only.
//
// Units: elevations, thicknesses and W in m, contents in m3/m3.
#pragma once

#include "base/types.h"

namespace externaltable {

struct ExternalTableResult {
    double water = 0.0;  // W: added (positive) or removed (negative), m
    int level = 1;       // layer holding the new table
    double table = 0.0;  // the table after the clamp (m)
    bool clamped = false;
};

// Moves the table of one column from `oldTable` in layer `oldLevel` (clamped
// to 1..L) to `table`; changes theta[1..L].
ExternalTableResult moveTable(int L, const double* h, const double* dz, const double* thetaSat,
                              const double* fieldCap, double* theta, double oldTable, int oldLevel, double table);

}  // namespace externaltable
