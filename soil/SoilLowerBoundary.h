// Lower boundary of a soil column within one water step: the baseflow law,
// the water that enters from below, the layer of the groundwater surface,
// the withdrawal of baseflow and the groundwater head.
//
// - baseflow law: b = Q exp(d k) / (n c g) (m/s), Q the subbasin's baseflow
//   at a table at the surface (mm per model step), k = 1 / kelsqlat (1/m,
//   0 for negative input), d the groundwater distance (m, <= 0), n the
//   sub-step count, g the water-step count, c = 1000 delta (mm per m/s);
// - a layer holds a free capacity (thetaSat - theta) dz / delta (m/s) and
//   drains to its field capacity fc (content at 3.45 m suction);
// - head in the level layer n: linear between its bottom (content fc) and
//   its top (saturated).
//
// Arrays run over the soil layers 1..N (entry 0 is the surface where it
// exists: geodetic[0] the surface elevation, upwardExcess[0] the water
// leaving at the surface); contents in m3/m3, lengths in m, rates in m/s,
// delta (water step) in s.
#pragma once

namespace lowerboundary {

constexpr double kSaturatedShare = 0.9995;  // a layer counts as saturated above this share of thetaSat

// Reciprocal recession length of the baseflow law (0 for a negative length).
double baseflowRecession(double kelsqlat);

// Baseflow rate of the law (m/s).
double baseflowLawRate(double qbAtSurface, double recession, double distance, int subSteps, double c,
                       int waterSteps);

// Deepest unsaturated layer counted from the bottom (0 when every layer is
// saturated).
int lowestUnsaturatedLayer(int N, const double* theta, const double* thetaSat);

// Layer of the groundwater surface: the shallower of the stored level and
// the deepest unsaturated layer, at least 1 and at most N, so that a table
// rises again when the layers above it fill.
int levelLayer(int storedLevel, int N, const double* theta, const double* thetaSat);

// Water entering from below (b < 0, m/s) fills the layers from the deepest
// unsaturated one upwards; what finds no room leaves at the surface
// (upwardExcess[0]). Returns the remaining baseflow (0 when b < 0, else b).
double fillFromBelow(double b, double delta, int N, const double* thickness, const double* thetaSat,
                     double* theta, double* upwardExcess, double& thetaInLevel);

// Withdraws the baseflow b >= 0 (m/s) layer by layer from the level layer
// downwards, no layer below its field capacity; the level moves down past
// each layer that cannot give all, never below N. Returns the withdrawn
// rate (b minus what the column could not give).
double withdrawBaseflow(double b, double delta, int N, const double* thickness, const double* fieldCap,
                        double* theta, double* baseflowOut, int& level, double& thetaInLevel);

// Content of the level layer after the outflow e (m/s) of the step through
// it: lowered by delta e / dz when e > 0, not below fc (a content already
// below fc is not raised).
double levelContentAfterOutflow(double thetaInLevel, double e, double delta, double thickness, double fc);

// Groundwater head (m) of the level layer n.
double groundwaterHead(int n, const double* theta, const double* thetaSat, const double* fieldCap,
                       const double* thickness, const double* geodetic, double thetaInLevel);

}  // namespace lowerboundary
