// Cell kernels of the overland flow: no model object, no MPI, no messages.
//
// Directions k = 1..8 are N, NE, E, SE, S, SW, W, NW (north = row - 1);
// 3 x 3 windows are indexed [row offset + 1][column offset + 1], so w[0][1]
// is the north neighbour. Units: lengths in m, times in s, velocities in
// m/s, levels in m above the datum, fluxes in m^3/s.
//
// Flow law of methods 1-5 (Manning-Strickler, per unit flow width):
//   v = h^(2/3) * k * sqrt(S),  q = v * W * h
// with the exponent kept as 0.66667. Method 6 diffuses the water level:
//   dx dy dH/dt = sum over faces K (H' - H),
// solved implicitly (backward Euler) by repeated relaxation sweeps.
#pragma once

namespace surfkernel {

constexpr double MANNING_EXPONENT = 0.66667;
constexpr double DIAGONAL_SLOPE_FACTOR = 0.7072135785007072;   // 1 / 1.414 (direction scan)
constexpr double DIAGONAL_WEIGHT_FACTOR = 0.7071068123730965;  // 1 / 1.41421 (weights, slopes)
constexpr double DIAGONAL_WIDTH = 1.4142135;

// Row and column offsets of direction k (1..8); index 0 is unused.
constexpr int DIR_ROW[9] = {0, -1, -1, 0, 1, 1, 1, 0, -1};
constexpr int DIR_COL[9] = {0, 0, 1, 1, 1, 0, -1, -1, -1};

// A sub-time-step limit x (s) moved to an integer fraction L / k of the
// coupling sub-step L (s): up to the nearest fraction at or above x, or L
// when x is not positive or exceeds L.
double forceToIntegerFraction(double L, double x);

// Sub time step of a coupling sub-step from the smallest Courant time c:
// the largest L / k below c, clamped to [minStep, maxStep].
double subTimeStepFromCourant(double L, double c, double minStep, double maxStep);

// The sub time step for the rest of a coupling sub-step once the flow has
// sped up: the current step while it stays below the Courant time c (s);
// else the remaining time (s) cut into equal steps below c, but not into
// steps shorter than minStep (the outflow bound then keeps the water).
// Never longer than the current step.
double subTimeStepForRemainder(double remaining, double c, double current, double minStep);

// Share of its outgoing fluxes that a cell can send in a sub time step dt
// (s): what it holds (storage in mm over area m^2) over what the fluxes
// (their sum, m^3/s) would carry away; 1 when it holds enough, 0 when it
// holds nothing.
double outflowShare(double storageMm, double area, double outflowRate, double dt);

// Plan curvature of the centre of a 3 x 3 elevation window (cell size d);
// `nodata` when any of the nine is nodata, 0 on a flat window.
double planCurvature(const double z[3][3], double d, double nodata);

// Steepest descent of a cell from the levels of its 3 x 3 window: the
// largest slope (first of equal ones in direction order) and its aspect in
// degrees clockwise from north; with two or more ties among NE..NW the
// aspect comes from central differences.
struct Descent {
    double slope = 0.0;
    double aspect = 0.0;
};
Descent steepestDescent(const double level[3][3], double dx);

// Sector weights of an interior cell with a slope (methods 1-5): w[1..8],
// the direction code returned (1..8). Methods 1 and 3 split the water over
// the steepest sector and its two neighbours unless the cell is convex.
// Uphill directions are removed and the rest normalised; returns 0 in
// *sum when nothing is left (the caller then falls back to level
// differences).
int sectorWeights(double aspect, int method, double curvature, const double level[3][3], double w[9],
                  double* sum);

// Level-difference weights (flat, border or blocked cells). inside[k]
// tells whether neighbour k lies in the grid with data. Returns the
// direction code (0: none).
int levelDifferenceWeights(int method, const double level[3][3], const bool inside[9], double w[9]);

// Land-use parameters of the flow resistance.
struct ResistanceParameters {
    int cultivation = 3;   // 1 conserving, 2 nonconserving, other: plain Strickler
    double kSt = 10.0;     // Strickler coefficient (m^(1/3)/s)
    double cWr = 1.5;      // drag coefficient at high stem Reynolds numbers
    double cropDistX = 0.3, cropDistY = 0.3;  // crop row distances (m)
    double rough1[3] = {0, 0, 0};
    double rough2[3] = {0, 0, 0};
    double stemDiameter = 0.01;  // m
    double minCropDepth = 0.0;   // m
    double maxErrorANL = 0.001;  // m
    int maxStepsANL = 10;
};

// Coefficient k of v = h^0.66667 k r (r the root slope) for velocity v,
// depth h and residue coverage rc (0..1).
double computeFlowResistance(const ResistanceParameters& p, double v, double h, double rc, double r);

// Stem drag coefficient at stem Reynolds number reD.
double stemDragCoefficient(double reD, double cWr);

// Velocity of one direction (methods 1-4): iterates v = h^0.66667 k(v) r
// with h = Q / (v W) from the start value v0; bounded by the water depth D
// (times the concentration factor F when the flow runs in rills).
struct DirectionFlow {
    double v = 0.0;     // m/s
    double h = 0.0;     // m
    double F = 1.0;     // concentration factor applied
    bool finite = true; // false when a resistance on the way was not finite
};
DirectionFlow directionVelocity(const ResistanceParameters& p, double v0, double Q, double W, double D,
                                double S, double rc, double criticalShear, double concentrationFactor,
                                double maxError, int maxSteps);

// The three small kernels below run for every cell and face of each sweep
// of method 6, so they are defined here where the loops can inline them.

// Harmonic mean face conductance of two cell terms (0 when a term is not
// positive).
inline double harmonicConductance(double f, double g) {
    if (!(f > 0.0)) f = 0.0;
    if (!(g > 0.0)) g = 0.0;
    return f + g > 0.0 ? 2.0 * f * g / (f + g) : 0.0;
}

// Own conductance term of method 6: k for a river cell, else k times the
// depth (at least 0.02 m).
inline double conductanceTerm(double k, double depth, bool river) {
    if (river) return k;
    return depth > 0.02 ? k * depth : k * 0.02;
}

// Level and depth of a neighbour as a land cell (level H0, ground G0) sees
// it: a river or a neighbour below the own ground drains to G0, water on
// higher ground acts with its depth only.
struct SeenLevel {
    double H = 0.0;
    double h = 0.0;
};
inline SeenLevel seenNeighbourLevel(bool exists, bool river, double H0, double G0, double Hn, double Gn) {
    if (!exists) return {H0, H0 - G0};
    if (river) return {G0, 0.0};
    if (Gn > H0) return {H0 + (Hn - Gn), Hn - Gn};
    if (Hn < G0) return {G0, 0.0};
    return {Hn, Hn - Gn};
}

// Tracer concentration of water mixed from `kept` mm at concentration C
// and `in` mm that brought `load` [mm * concentration]. Formed as a
// mixture, it lies between C and the concentrations flowing in however
// little water there is (a mass over a storage near 0, each computed apart,
// is rounding over rounding); C when there is no water at all.
double mixedTracerConcentration(double C, double kept, double load, double in);

// Tracer concentration of `mass` [mm * concentration] in a storage S1
// [mm], within [lo, hi], the concentrations it came from: a mass and a
// storage that are each right to a small residual give any quotient where
// the storage is next to nothing. 0 when nothing is left.
double boundedTracerConcentration(double mass, double S1, double lo, double hi);

// Tracer concentration of a cell's surface water after a sub time step
// (methods 1-5, whose cells send no more than they held): what stayed of
// the storage before (S0 - qOut at the concentration before, C) mixed with
// the inflow `in` [mm] and its mass `load` [mm * concentration]; 0 when
// nothing is left (S1, the new storage [mm], not above 0).
double cellTracerConcentration(double load, double in, double C, double S0, double qOut, double S1);

// One step of a linear storage with recession constant k (min) over dt
// (min): e = exp(-dt / k), O = e O_prev + (1 - e) I.
double linearStorageOutflow(double inflow, double previousOutflow, double dtMinutes, double kMinutes);

}  // namespace surfkernel
