// Water flow of one soil column after the Richards equation (mixed form),
// solved per water step by a Picard-type fixed-point iteration:
//
//   theta_k(t+dt) = theta0_k + (q_k - q_{k-1} - lat_k - rivOut_k + rivIn_k) * dt / dz_k
//   q_k = -K_k+1/2 * (h_k - h_k+1) / ((dz_k + dz_k+1) / 2),   h = z_centre - psi(theta)
//
// q in m/s, positive upwards, q_k through the lower boundary of layer k;
// theta in m3/m3; heads, suctions, elevations and thicknesses in m; dt in s.
// Each pass derives heads from the damped iterate, fluxes from the heads
// (limited so that no layer overfills and no two heads swap order), balances
// surpluses and deficits layer by layer, and updates the contents. The
// iteration stops when the largest change of a content is at most max_error
// (5 * max_error from pass 21 on) or after max_iterations passes.
//
// The frozen share of a layer enters through the effective-liquid factor
// G(k) = 1 - (1 - SE_k) * e (e = seEffectSnow for snow layers, seEffectSoil
// for soil layers); without liquid shares (hasUnfrozen false) G = 1.
#pragma once

#include "soil/SoilColumn.h"

// Settings of the soil model that the water kernels read.
struct WaterFlowSettings {
    double seEffectSnow = 0.0;           // "dSEeffectiveness"
    double seEffectSoil = 1.0;           // "dSEeffectivenessSoil"
    double drainageDensitySnow = 0.0;    // "dDrainageDensitiySnow"
    bool groundwaterActive = false;
    int surfaceWaterInteraction = 0;
    int arcVeg = 0;                      // "[ArcVegIntegration]" switch
    bool layeredSnow = false;
    double maxError = 1e-5;              // "max_error"
    double maxIterations = 100;          // "max_iterations"
};

// What the water kernels read of one cell besides its column vectors.
struct WaterFlowCell {
    int top = 0;                      // a: index just above the uppermost layer
    int groundwaterLayer = 1;         // g: value of "groundwater_level"
    double tableElevation = 0.0;      // surface elevation + "groundwater_distance"
    int clayLayer = -1;               // layer holding "clay_depth" (-1: none)
    double clayConductivity = 0.0;    // "k_sat. for clay" (m/s)
    double thawDepth = NODATA;        // "PermafrostThawDepth" (m); NODATA: none
    double reducedConductivity = 1e-9;  // "reduced k_sat (in m/s)"
    int excessIceLayer = -9999;       // x; -9999 without excess ice
    const double* excessIceFactor = nullptr;  // per soil layer (mm), may be null
    double drainageDensity = 0.0;     // D(s) of the subbasin (1/m)
    double tanBeta = 0.0;             // "tangens_beta"
    int drainageLevel = -1;           // "drainage_level" (-1: no drainage)
    double drainageDistance = 0.0;    // "drainage_distance" (m)
    double cellsize = 0.0;            // m
};

// Hook the iteration calls before each flux pass when the groundwater model
// is active: fills riverIn and riverOut (the exchange with a river reads a
// shared record under a critical section, so it stays out of these kernels).
class RiverExchangeHook {
public:
    virtual ~RiverExchangeHook() = default;
    // Returns the totals of the layer inflows and outflows (m/s).
    virtual void exchange(SoilColumn& column, double& riverInTotal, double& riverOutTotal) = 0;
};

namespace soilwater {

// Flux (m/s, positive upwards) between two layer centres.
double darcyFlux(double K, double headUpper, double headLower, double dzUpper, double dzLower);

// Effective-liquid factor G(k).
double liquidFactor(const SoilColumn& c, const WaterFlowSettings& s, int k);

// Limit layer of heads, update (from max(deepest, g)) and balance (from
// max(deepest, g + 3)): down while the next layer exchanges with a river,
// then two more, at most N.
int limitLayer(const SoilColumn& c, int start);

// Accepted flux q(k); may change lat(k).
double limitLayerFlux(const SoilColumn& c, const ColumnHydraulics& hyd, const WaterFlowSettings& s, int k,
                      double step, double* lat);

// Mode 1: water (m) above depth; mode 0: mean relative saturation above
// depth (theta / table theta_sat). NODATA for depth <= 0.
double averageToDepth(const double* tableThetaSat, const double* dz, const double* theta, int layers, double depth,
                      int mode);

// Heads of layers a+1..limit; returns the last layer's mean suction.
double computeHeads(SoilColumn& c, const ColumnHydraulics& hyd, const WaterFlowSettings& s, const WaterFlowCell& cell,
                    int iteration, int deepest, bool endOfStep = false);

// Fluxes q(a..m) and lateral outflows; infiltration (m/s, positive
// downwards) may be limited by frozen ground. The conductivities are taken
// at the mean of start content and iterate, or at the iterate alone with
// endOfStepConductivity (ponded steps). An interface above the level layer g
// (into it included) conducts with the larger of its two layers'
// conductivities, the one out of g with their thickness-weighted harmonic
// mean, those below with Ks (clay and excess-ice layers aside). Returns the
// drainage flow.
double computeFluxes(SoilColumn& c, const ColumnHydraulics& hyd, const WaterFlowSettings& s, const WaterFlowCell& cell,
                     int deepest, double& infiltration, double step, bool endOfStepConductivity = false);

// Pushes surpluses upwards and covers deficits; at most `passes` passes.
// Returns the number of passes made. River totals are changed with rivIn /
// rivOut.
int balanceLayers(SoilColumn& c, const WaterFlowSettings& s, const WaterFlowCell& cell, int passes, int deepest,
                  double& riverInTotal, double& riverOutTotal, double step);
// The same on local copies of the layer range (at most 199 soil layers, no
// snow layers); identical results.
int balanceLayersCopied(SoilColumn& c, const WaterFlowSettings& s, const WaterFlowCell& cell, int passes, int deepest,
                        double& riverInTotal, double& riverOutTotal, double step);

// New contents from the balanced fluxes, clipped to [0, 1]; thetaIter is
// damped. Returns the largest change of a content.
double updateWaterContents(SoilColumn& c, const WaterFlowCell& cell, int iteration, int deepest, int& damping,
                           double step);

struct IterationResult {
    int passes = 0;
    double error = 0.0;
    double drainage = 0.0;
    double riverInTotal = 0.0;
    double riverOutTotal = 0.0;
    bool endOfStepConductivity = false;  // the step ponded and was solved again
};

// One water step: sets thetaStart, thetaIter and thetaFieldCap to theta for
// layers a+1..N, then repeats heads, fluxes, balance and update until
// converged. `infiltration` (m/s, downwards) is the surface input. When the
// converged step takes less than the input through the surface (it ponds),
// the step is solved again from its start contents and fluxes with the
// conductivities at the end-of-step contents; `passes` are then those of
// the second solution. The layers the passes cover follow the river
// exchange (a river hook) but never shrink within the step, so every layer
// a pass changed is changed again by the last with the fluxes it books.
IterationResult iterateWaterStep(SoilColumn& c, const ColumnHydraulics& hyd, const WaterFlowSettings& s,
                                 const WaterFlowCell& cell, int deepest, double infiltration, double step,
                                 RiverExchangeHook* river = nullptr);

}  // namespace soilwater
