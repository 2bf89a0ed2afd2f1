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
};

struct SurfaceInputResult {
    double inputRate = 0.0;       // offered to the column (m/s)
    double snowRunoffRate = 0.0;  // h (m/s)
    double siltingUp = 0.0;       // silting-up water left (mm)
};

// `pond` (mm) is updated for a cell with a pond limit; potentialT and
// realT ([0..L], mm per water step) take the covered transpiration.
SurfaceInputResult splitSurfaceInput(const SurfaceInputCell& cell, double c, double& pond, double* potentialT,
                                     double* realT);

}  // namespace surfaceinput
