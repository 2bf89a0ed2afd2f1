// The layered snow pack inside a soil column: loading the pack's levels into
// the column, counting the layers that hold snow, handing released water to
// the top soil layers and restacking the snow layers' boundaries.
//
// Level j = 1..S of the snow stacks is column layer k = j - S (level S lies
// on the soil). Water in mm, thicknesses and elevations in m, densities
// relative to water (kg/m3 * 0.001), water contents in m3/m3, temperatures
// in degrees C. An empty level holds -9999 in thickness, density, water
// content and temperature.
//   theta(k) = 0.001 * (solid + liquid) / dz(k)
//   dz = 0.001 * (solid + liquid) / density      (a level without thickness)
#pragma once

namespace snowpack {

constexpr double EMPTY = -9999.0;

// One cell's pack as loaded: stacks by level 1..S, column vectors by layer
// k = 1-S..0.
struct PackLoad {
    int S = 0;
    double* solid = nullptr;       // stack levels
    double* liquid = nullptr;
    double* density = nullptr;     // stored back where it was missing
    double* thickness = nullptr;   // stored back where it was missing
    double* temperature = nullptr; // stack levels; null without heat transfer
    const double* dryDensity = nullptr;  // kg/m3 per level of the snow type
    double* dz = nullptr;          // column vectors by layer
    double* theta = nullptr;
    double* T = nullptr;           // null without heat transfer
};

// Loads levels S down to 1 (thickness, water content and temperature of the
// column; missing density, thickness and temperature filled) and returns
// the upper index: the uppermost level holding solid water, S + 1 when none
// does.
int loadPack(const PackLoad& p);

// Number n of levels holding solid water counted from level S upward,
// stopping at the first empty level; the column's top layer is 1 - n.
int countSnowLayers(int S, const double* solid);

// Released water W (mm) fills soil layer 1 up to its saturated content, then
// layer 2; returns what finds no room (the snow excess). Arrays by soil
// layer; `layers` the soil layer count (1 leaves layer 2 out).
double infiltrateReleasedWater(double W, int layers, double* theta, const double* thetaSat, const double* dz);

// Lower boundaries of the snow layers from the soil surface z[0] upwards:
// z[k-1] = z[k] + dz(k) for k = 0 down to 1-S; an empty layer adds nothing.
void restackSnowBoundaries(int S, const double* dz, double* z);

}  // namespace snowpack
