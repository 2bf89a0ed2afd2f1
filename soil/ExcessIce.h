// Excess ice of a soil column under the vegetation coupling: ice lenses held
// in soil layers, given per layer as e (mm of water equivalent).
//
// A layer of D m (the distance between its boundaries) holding e mm of ice
// consists of D - e/918 m of soil and e/918 m of ice (density 918 kg/m^3).
// The ice counts as pore water of the layer:
//     thetaRes = thetaRes_soil * (D - e/918) / D
//     thetaSat = (thetaSat_soil * (D - e/918) + 0.001 e) / D
// Ice melts as the layer's lateral outflow: every mm that leaves sideways
// takes 1 mm of e and thins the layer by 0.0011 m (1/918 m of ice per mm,
// rounded), down to the soil type's layer thickness. The layer keeps its
// water over the thinner thickness, so the column loses exactly the outflow.
//
// Arrays are indexed by layer, soil layers 1..N from the top; geodetic[k] is
// the elevation (m) of layer k's lower boundary, geodetic[0] the surface.
// A factor of NODATA (or any value <= 0) means no ice in the layer.
#pragma once

#include "base/types.h"

namespace excessice {

constexpr double ICE_DENSITY = 918.0;       // kg/m^3
constexpr double THINNING_PER_MM = 0.0011;  // m of layer per mm of ice melted

// Hydraulic limits of one layer holding e mm of ice in D m.
struct LayerLimits {
    double thetaSat;
    double thetaRes;
};
LayerLimits layerLimits(double D, double e, double soilThetaSat, double soilThetaRes);

// The column as loaded: for each layer whose factor is not NODATA, or for
// every layer when the soil type holds ice anywhere, the thickness becomes
// the distance between its boundaries; a layer with a factor takes at least
// the soil type's thickness and the limits of layerLimits. thickness,
// thetaSat and thetaRes hold the soil type's values on entry.
void loadColumn(int N, const double* factor, bool soilHoldsIce, const double* geodetic, const double* soilThickness,
                double* thickness, double* thetaSat, double* thetaRes);

// The excess-ice layer x of the flux computation: the first layer 1..N-1
// with a positive factor, -9999 when there is none or N < 2.
int excessIceLayer(int N, const double* factor);

// Melt of one water step. c converts m/s into mm per step. From layer N
// upwards a layer is treated when its factor is positive and it lost water
// sideways, and every layer above a treated one is treated too. In a
// treated layer e loses the outflow; while e stays positive the layer thins
// (not below the soil type's thickness); once e is gone the factor becomes
// NODATA and the layer returns to the soil type's thickness and limits. The
// treated layers' boundaries are rebuilt upwards from the lowest one.
// Returns how far the surface went down (m), or a negative value when no
// layer was treated.
double meltStep(int N, double c, const double* interflowOut, const double* soilThickness,
                const double* soilThetaSat, const double* soilThetaRes, double* factor, double* thickness,
                double* geodetic, double* theta, double* thetaSat, double* thetaRes);

}  // namespace excessice
