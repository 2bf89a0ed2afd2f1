// Heat conduction with freezing in one soil column:
//
//   C_k * dT_k/dt = (G_k - G_{k-1}) / dz_k,
//   G_k = -lambda_k * (T_k - T_k+1) / ((dz_k + dz_k+1) / 2)   (W/m2, positive upwards)
//
// with the surface temperature above the top layer (half a layer away) and
// the lower-boundary temperature (or heat flux) below layer N. T in degrees
// C, lambda in W/(m K), C in J/(m3 K) including the latent term
// rhoWater * Lf * (theta - thetaRes) * dSE/dT, dz in m, steps in s.
// Explicit scheme (methods below 11): forward Euler over whole seconds with a
// limiter that keeps every new temperature between the temperatures driving
// it. Implicit scheme (11 and above): backward Euler, tridiagonal (Thomas);
// from method 12 on the water fluxes carry heat upwind (4187000 J/(m3 K)).
// Conductivity: geometric-mean model of solid, water, ice and air
// (0.0262 W/(m K)).
#pragma once

#include "soil/SoilColumn.h"

// Settings of "[heat_transfer]" the heat kernels read (defaults as there).
struct HeatSettings {
    int method = 1;
    double lamWater = 0.5562;
    double lamIce = 2.33;
    double cWater = 4187.0;
    double cIce20 = 1940.0;
    double cIce0 = 2090.0;
    double latHeat = 334000.0;
    double rhoWater = 1000.0;
    double factor = 1.22;
    double seForStat = 0.5;
    double shortestStep = 60.0;
    double longestStep = 1800.0;
    double nFactorFreezing = 1.0;
    double nFactorThawing = 1.0;
};

namespace soilheat {

// Volumetric heat capacity of water carried by the water fluxes.
constexpr double WATER_HEAT_CAPACITY = 4187000.0;

// lambda of layers a+1..N; -9999 for k = a down to lowest (= 1 - S).
void computeThermalConductivity(int a, int lowest, int N, double* lambda, const double* dryLambda,
                                const double* tableThetaSat, const double* se, const double* theta,
                                const double* thetaHigh, double lamWater, double lamIce);

// latent(k) = rhoWater * latHeat * (theta - thetaLow) * latent(k) (0 when
// theta <= thetaLow); latent holds dSE/dT on entry.
void computeLatentHeatTerm(int a, int N, const double* theta, const double* thetaLow, double* latent, double rhoWater,
                           double latHeat);

// Surface temperature of the explicit scheme.
inline double explicitSurfaceTemperature(double tAir, double nFactor, double tSurface) {
    return tSurface > NODATA ? tSurface : nFactor * tAir;
}

// Heat fluxes G(a..N); returns T(N) - T_lower.
double computeHeatFluxes(int a, int N, double* G, const double* lambda, const double* dz, const double* T,
                         double tLower, double tAir, double nFactor, double tSurface);

// dT(k) = step / (dz(k) * C(k)) * (G(k) - G(k-1)); the step is whole seconds.
void computeTemperatureChange(int a, int N, double* dT, const double* G, const double* dz, const double* C, int step);

// tNew(k) += dT(k) from N up to a+1, optionally limited.
void applyTemperatureChange(int a, int N, double* tNew, const double* T, const double* dT, const double* G,
                            double tLower, double tAir, double nFactor, bool limit, double tSurface);

struct ImplicitBoundary {
    double lowerTemperature = 0.0;
    bool lowerIsFlux = false;      // "HeatFlux_Lower_Boundary_Condition" exists
    double lowerFlux = 0.0;        // W/m2
    bool carryHeat = false;        // method 12 and above
    double waterTemperature = 0.0; // temperature of source water (air, 0 under snow)
};

// Backward-Euler step of s seconds; the surface temperature is nFactor *
// tSurface. src and q (m/s) are read only with carryHeat.
void solveHeatImplicit(int a, int N, const double* lambda, const double* C, const double* dz, const double* T, double s,
                       double* sub, double* diag, double* super, double* rhs, double* tNew, double nFactor,
                       double tSurface, const double* src, const double* q, const ImplicitBoundary& b);

// Number of heat steps of an interval of `interval` s from the trial
// changes dT over the whole interval.
int heatStepCount(int a, int N, const double* dT, const double* T, double tAir, double interval, double shortest,
                  double longest);

// Heat steps of a whole interval (s) from a trial: heat parameters, fluxes,
// changes over the whole interval in whole seconds, trial temperatures
// without the limiter; the new-temperature vector is reset to T (a..N)
// afterwards.
int trialHeatSteps(SoilColumn& c, const ColumnThermal& th, const HeatSettings& h, int a, double tAir, double tSurface,
                   double nFactor, double tLower, double interval);

// Aligns heat steps f and water steps g; returns the heat steps per water
// step.
int alignSteps(int& heatSteps, int& waterSteps);

// n-factor of a step: the land use's curve value, else its freezing/thawing
// value, else the settings' value (each "none" below -9999).
double chooseNFactor(double curveValue, double nfFreezing, double nfThawing, double tAir, const HeatSettings& h);

// Surface boundary under a layered snow pack.
struct SnowSurfaceInput {
    double tAir = 0.0;
    double energyBalance = 0.0;     // W/m2 ("EnergyBalance")
    double surfaceTempK = 0.0;      // K ("surftemp")
    int snowLayers = 0;             // layers present
    double dz1 = 0.0, theta1 = 0.0, se1 = 1.0, t1 = 0.0, lambda1 = 0.0;  // top layer
    double dz2 = 0.0, theta2 = 0.0, se2 = 1.0, t2 = 0.0;                 // the one below
    double intervalMinutes = 60.0;
};
struct SurfaceBoundary {
    double temperature = 0.0;
    double nFactor = 1.0;
    double energyBalance = 0.0;  // possibly limited; the caller writes it back
};
SurfaceBoundary snowSurfaceTemperature(const SnowSurfaceInput& in, double nFactor, const HeatSettings& h);

// One heat step of `stepSeconds` on layers a+1..N: liquid shares,
// conductivity, latent term, heat capacity, then the explicit or implicit
// scheme. T := new temperatures.
void runHeatStep(SoilColumn& c, const ColumnThermal& th, const HeatSettings& h, int a, double tSurface, double tAir,
                 double nFactor, const ImplicitBoundary& lower, double stepSeconds);

// Heat parameters of the column (liquid shares, conductivity, latent term,
// heat capacity) for layers a+1..N.
void computeHeatParameters(SoilColumn& c, const ColumnThermal& th, const HeatSettings& h, int a);

// Freezing temperature of a layer from its liquid-saturation table
// table[1..n] at -10 * j / n degrees C: the first temperature whose value is
// at or below seForStat (the last when none is).
double freezingTemperature(const double* table, int n, double seForStat, double low = -10.0);

// Thaw depth (front elevation - surface elevation, <= 0): the deepest
// crossing of T through Tf between layer centres, or the bottom of layer N
// when T(N) > Tf(N) >= T_lower; 0 when there is none.
double thawDepth(int N, const double* z, const double* T, const double* tf, double tLower);

// Thickness (m) of soil below the groundwater head (elevation) in which
// the temperature lies at or below the freezing temperature, both taken as
// straight lines between the layer centres, from the surface (tTop, Tf(1))
// to the centre of layer 1 and from the centre of layer N to its bottom
// (tLower, Tf(N)); partly frozen intervals count up to the crossing.
double frozenSoilBelowHead(int N, const double* z, const double* T, const double* tf, double tTop, double tLower,
                           double head);

// Colmation of groundwater layer 1: the frozen value when the bottom layer
// is frozen (Tf(N) >= T(N)).
inline double chooseColmation(double tfBottom, double tBottom, double frozen, double unfrozen) {
    return tfBottom >= tBottom ? frozen : unfrozen;
}

}  // namespace soilheat
