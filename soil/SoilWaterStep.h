// Pieces of one water step of a soil column that sit between the surface
// input and the Richards iteration, and the surface runoff after it.
//
// - water-step count of the dynamic method: with dt the sub-step length (s),
//   tau = min(dt, dz_i / K_i) over the layers from the column's top layer
//   (the top snow layer when a pack lies on the soil) down to the level
//   layer (the top one always taken, K <= 0 passed over) and
//   g = ceil(dt / max(minimum step, tau));
// - extraction: transpiration of layer k takes delta * T_k / dz_k of its
//   content (never below 0 for layer 1, thetaRes below); demand of a layer
//   below the level layer n is taken from the layers n, n+1, ... each down to
//   its field capacity (rates in m/s, so no thickness conversion); soil
//   evaporation takes delta * E_k / dz_k from the top layers;
// - surface: the water left on the surface after the step is
//   r = (I + u0 + F) c (I offered rate after macropores, u0 water leaving
//   at the surface from below, F surface flux, negative downwards, c mm per
//   m/s of the step); a pond keeps up to its limit P and spills the rest.
//
// Contents in m3/m3, lengths in m, rates in m/s, delta the water step in s,
// amounts in mm per water step.
#pragma once

namespace waterstep {

// Water steps of the dynamic method. thickness[k] and conductivity[k] (m/s)
// of layers top..levelLayer (top < 1 for snow layers; at least the top layer
// is looked at).
int dynamicWaterSteps(double subStepSeconds, double minimumStep, int top, int levelLayer, const double* thickness,
                      const double* conductivity);

struct Extraction {
    double transpiration = 0.0;  // m/s, taken from the column (moved demand included)
    double evaporation = 0.0;    // m/s
    int deepestEvaporation = 1;  // deepest layer soil evaporation was taken from
};

// Applies transpirationOut[1..rootLayers] and evaporationOut[1..] to theta;
// transpirationOut is reduced where a layer cannot give its demand.
// fieldCap[k] is the content at 3.45 m suction.
Extraction extractFromColumn(int N, int rootLayers, int levelLayer, double delta, const double* thickness,
                             const double* thetaRes, const double* fieldCap, double* theta,
                             double* transpirationOut, const double* evaporationOut);

struct SurfaceResult {
    double infiltrationExcess = 0.0;  // mm
    double totalInfiltration = 0.0;   // mm
    double directRunoff = 0.0;        // mm
    double pond = 0.0;                // mm after the step (cells with a pond limit)
};

// offered: I (m/s); snowRunoff: h (m/s); upwardOut: u0 (m/s); surfaceFlux: F.
// pondLimit <= 0: no pond; pondStored: the pond offered at the step start
// (mm, part of I); macropore: the step's macropore water (mm).
SurfaceResult settleSurface(double offered, double snowRunoff, double upwardOut, double surfaceFlux, double c,
                            double pondLimit, double pondStored, double macropore);

}  // namespace waterstep
