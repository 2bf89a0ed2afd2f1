// Split of a cell's water input at the start of a water step into the rate
// offered to infiltration, snow runoff, the silting-up store and a pond.
//
// All amounts in mm per water step until the end, where the offered input
// and the snow runoff are turned into rates (m/s) with c (mm per water step
// = m/s x c):
// - snow runoff h = input x SnowRunoff_fraction on a cell with more than
//   10 mm of solid snow (no layered snow pack), taken from the input;
// - without a pond limit the silting-up store (store mode) first covers the
//   potential transpiration of the vegetation layers 1..L with land use,
//   the rest joins the input (unless layered snow and heat transfer both
//   keep it);
// - with a pond limit, h and the silting-up water go into the pond, the pond
//   covers the transpiration, and the whole pond joins the input; the pond
//   then holds what is offered and is settled after the step.
// Water balance: input + h + siltingUp + pond before = offered + h' +
// siltingUp' + sum of the transpiration covered (pond after is the offered
// water itself, not more water).
//
// When the soil's evaporation demand is a share of layer 1's demand (the
// potential evapotranspiration gives one demand E to layer 1 and the soil
// its share (1 - c) E of that same demand, c the coverage of layer 1),
// standing water that pays part of layer 1's demand pays the soil's share
// of that part as well: the soil is left at most (1 - c) times what layer 1
// has left, as interception and snow already leave it. Layer 1 then costs
// at most what the water paid + c x its rest (transpiration) + (1 - c) x
// its rest (soil evaporation), which is its demand: paid once.
#pragma once

namespace surfaceinput {

struct SurfaceInputCell {
    double input = 0.0;             // water reaching the soil (mm per water step)
    double solidSnow = -1.0;        // solid snow (mm); negative when the grid does not exist
    bool layeredSnow = false;       // layered snow pack on
    double snowRunoffFraction = 0.0;
    double siltingUp = 0.0;         // silting-up water (mm per water step)
    bool storeMode = false;         // the silting-up water is a surface store
    bool storeKept = false;         // layered snow and heat transfer both on: the store stays
    double pondLimit = 0.0;         // max_ponding_storage (mm); <= 0: no pond
    int vegetationLayers = 0;       // L
    const bool* hasLanduse = nullptr;  // [1..L]
    double evaporationDemand = 0.0;    // soil evaporation demand (mm per water step)
    bool evaporationInLayerOne = false;  // that demand is a share of layer 1's demand
    double coverageLayerOne = 1.0;     // c of layer 1 (limited to 0..1 here)
};

struct SurfaceInputResult {
    double inputRate = 0.0;       // offered to the column (m/s)
    double snowRunoffRate = 0.0;  // h (m/s)
    double siltingUp = 0.0;       // silting-up water left (mm)
    double evaporationDemand = 0.0;  // soil evaporation demand left (mm per water step)
};

// `pond` (mm) is updated for a cell with a pond limit; potentialT and
// realT ([0..L], mm per water step) take the covered transpiration.
SurfaceInputResult splitSurfaceInput(const SurfaceInputCell& cell, double c, double& pond, double* potentialT,
                                     double* realT);

}  // namespace surfaceinput
