// Exchanges of one soil column with its surroundings within a water step:
//
// - macropores: input above PMacroThresh (m/s), at most MacroCapacity, fills
//   the layers down to MacroDepth from the deepest up; the capacity of layer
//   i is MacroCapacity * CapacityRedu^(depth of its centre, m);
// - roots: the share of layer k of the root zone (depth R, m) is
//   (1 - d/R) (1 + RootDist d/R) r/R for its rooted part r centred at depth d,
//   normalised; dry and wet stress shift or lose shares; the lost share and
//   the soil-evaporation demand are taken from the top layers;
// - recharge: storage change when the groundwater table moves plus the flows
//   through the table (mm per water step);
// - river: exfiltration into and re-infiltration from a river (m/s).
//
// Rates in m/s (fluxes positive upwards as in the water kernels), amounts in
// mm with a = 1000 * t (t the water step in s), contents in m3/m3, lengths
// and elevations in m.
#pragma once

#include "soil/SoilColumn.h"

namespace soilexchange {

struct MacroporeSoil {
    double threshold = 0.0;   // PMacroThresh (m/s)
    double capacity = 0.0;    // MacroCapacity (m/s)
    double depth = 0.0;       // MacroDepth (m)
    double reduction = 1.0;   // CapacityRedu
};

// Water (mm) the macropores take; `input` (m/s, downwards) is reduced by it.
// Fills capacity (m/s) and inflow (m/s) of the macropore layers.
double fillMacropores(double& input, const MacroporeSoil& soil, int N, const double* dz, double* capacity,
                      const double* thetaHigh, double* theta, double a, double* inflow);

struct RootParameters {
    double rootDist = 0.0;      // RootDist
    double hReduDry = 0.0;      // HReduDry (suction, m)
    double tReduWet = 0.95;     // TReduWet
    double limitReduWet = 0.0;  // LimitReduWet
    double coverage = 1.0;      // vegetation coverage
    double potential = 0.0;     // potential transpiration rate (m/s)
    double soilEvaporation = 0.0;  // soil-evaporation demand (m/s)
    double evapMaxDepth = 0.1;  // EvapMaxDepth (m)
};

// Root shares, transpiration (transpirationOut) and soil evaporation
// (evaporationOut) per layer; uptake[k] += transpiration of layer k and
// uptake[0] += evaporation. rootDepth is raised to the first layer's
// thickness. Returns the number of root layers.
int distributeTranspiration(SoilColumn& c, const ColumnHydraulics& hyd, const RootParameters& p, double& rootDepth,
                            double* uptake, int groundwaterLayer, double t);

struct RechargeInput {
    double newTable = 0.0;   // T1 (elevation, m)
    double oldTable = 0.0;   // T0
    int oldLayer = 1;        // h
    int newLayer = 1;        // e
    double baseflow = 0.0;   // m/s of the water step
    bool groundwaterActive = false;
    double riverInTotal = 0.0;
    double riverOutTotal = 0.0;
    bool externalTable = false;
    // The table moves from a start state the model derived, not from its own
    // last step: that move is the start state settling, no flow.
    bool settlingStart = false;
};

// Groundwater recharge (mm, >= 0) or capillary rise (< 0) of the water step.
// W[k] (m/s) is the water put into layer k from below, W[0] the part
// reaching the surface.
double computeRecharge(const SoilColumn& c, const RechargeInput& in, const double* W, double t);

struct RiverCell {
    int interaction = 0;        // surface-water interaction parameter
    double depth = 0.0;         // u: "river_depth" (m)
    double width = 0.0;         // v: "river_width" (m)
    double colmation = 0.0;     // w: "kolmation"
    double cellsize = 0.0;      // m
    double distance = 0.0;      // "groundwater_distance" (m, <= 0)
    int link = 0;               // "river_links" code
    int subSteps = 1;           // n
    // Values 10 (discharge), 11 (velocity) and 13 (re-infiltration of the
    // sub-step) of the link's record; read inside the one critical section
    // by the caller.
    double discharge = 0.0;
    double velocity = 0.0;
    double taken = 0.0;
    // A lake cell under the lake rules of the macropores exchanges nothing
    // with the river: the lake holds the water.
    bool lakeCell = false;
};

struct RiverExchange {
    double reinfiltration = 0.0;  // m/s
    double exfiltration = 0.0;    // m/s
};

// Fills riverIn and riverOut of the layers (zeroed first).
RiverExchange exchangeWithRiver(SoilColumn& c, const ColumnHydraulics& hyd, const RiverCell& r, int groundwaterLayer,
                                double t);

}  // namespace soilexchange
