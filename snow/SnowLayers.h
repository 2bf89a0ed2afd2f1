// Hand-over of solid snow to the layered snow pack of the soil column.
//
// The pack is a column of layers 1..N (1 the highest possible layer, N the
// lowest) per cell; `upper` is the index of the topmost layer holding snow
// (N + 1 for an empty pack). New snow of d = a * m mm fills the current top
// layer up to its largest thickness (m) at its dry density (kg/m³), so a
// layer takes (thickness limit - thickness) * dry density mm, and then opens
// the layers above; layer 1 takes any rest. Removed snow is taken from the
// top down; an emptied layer releases its liquid water to level 0 of the
// liquid stack (the step's collector). Level 0 of the solid stack is kept as
// the sum of the layers. Density is (solid + liquid) * 0.001 / thickness
// (relative to water); empty layers hold -9999 in thickness, density and
// temperature (°C).
#pragma once

namespace snowlayers {

constexpr double EMPTY = -9999.0;

// One cell's pack: pointers to levels 0..N of each stack.
struct PackCell {
    int layers = 0;                 // N
    double* solid = nullptr;        // mm
    double* liquid = nullptr;       // mm
    double* thickness = nullptr;    // m
    double* density = nullptr;      // relative to water
    double* temperature = nullptr;  // °C; null without soil heat transfer
    double* upper = nullptr;        // the cell's upper index
    const double* maxThickness = nullptr;  // m, per layer 1..N
    const double* dryDensity = nullptr;    // kg/m³, per layer 1..N
};

// Adds (m >= 0) or removes (m < 0) a * m mm of solid snow; new snow takes
// the temperature min(airTemperature + freshSnowOffset, 0) °C.
void addToSnowLayers(PackCell& cell, double share, double amount, double airTemperature,
                     double freshSnowOffset);

}  // namespace snowlayers
