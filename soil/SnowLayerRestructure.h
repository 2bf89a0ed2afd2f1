// Restructuring of the layered snow pack above a soil column after the water
// and heat computation: per place j = 1..S (1 the top place, S the place on
// the soil; column layer k = j - S) the water W = 1000 * theta * dz (mm) is
// split into liquid = W * SE and solid = (1 - SE) * W; liquid beyond the
// holding capacity (dWaterHoldingCapacity * solid) and beyond the pore
// capacity (1000 * thetaHigh * dz - solid) is released; places with at most
// 0.05 mm of solid water vanish; light places (below 80 % of the nominal
// relative density) are compacted and, when then thinner than a quarter of
// their nominal thickness, absorb the place above with a heat-capacity
// weighted temperature. Thicknesses in m, water in mm, densities relative
// (water per thickness), temperatures in degrees C.
//
// Solid plus liquid water is conserved: water before = water after +
// released water.
#pragma once

namespace snowlayers {

// Per place j = 1..S of the snow-layer table.
struct SnowPlaceTable {
    const double* nominalThickness;  // Dn(j), m
    const double* nominalDensity;    // rho(j) = DryDensity / 1000
    const double* parN;
    const double* parM;
    const double* alpha;
};

struct SnowRestructureSettings {
    double holdingCapacity = 0.1;  // "dWaterHoldingCapacity"
    double tModFactor = 1.22;      // "dTModFactor"
    double cWater = 4187.0;        // "dTModCWater"
    double cIce0 = 2090.0;         // "dTModCIce0"
};

// solid, liquid, density: places 1..S; theta, thetaHigh, dz, se, T: column
// layers 1-S..0 (pointers addressed by k). Returns the released water (mm).
double restructureSnowLayers(int S, double* solid, double* liquid, double* theta, const double* thetaHigh, double* dz,
                             double* se, double* density, double* T, const SnowPlaceTable& table,
                             const SnowRestructureSettings& s);

}  // namespace snowlayers
