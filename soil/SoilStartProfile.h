// Start profile of a soil column in equilibrium with a groundwater table
// (the table given as a groundwater distance, m, <= 0 below the surface).
//
// With z_j the lower boundary elevation of layer j, k the number of layers
// whose lower boundary lies less deep than the table, and c_j the centre of
// layer j: theta_j = theta(j, c_j - c_{k+1}) for j <= k (suction = height of
// the layer's centre above the centre of layer k+1, m), theta_sat(j) below.
// When the table lies below the column (k = N) the reference is the table
// elevation itself. The level layer is the topmost saturated layer of the
// saturated block reaching down to layer N-1 (scanned from N-1 upwards),
// N when no such layer exists.
#pragma once

#include <functional>

struct StartProfile {
    int levelLayer = 0;
    int layersAbove = 0;  // k
};

// theta[1..N], z[0..N] given (z[0] = surface elevation); thetaSat[1..N];
// thetaAt(j, psi) the content of layer j at suction psi.
StartProfile deriveStartProfile(int N, const double* z, const double* thetaSat, double distance,
                                const std::function<double(int, double)>& thetaAt, double* theta);
