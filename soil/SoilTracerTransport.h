// Tracer transport through one soil column in one water step.
//
// A tracer is held per layer k = 1..L either as a concentration c
// (evaporating tracer) or as an amount a = c * theta * dz * 1000 (the
// concentration times the stored water in mm). Element k = 0 is the soil
// surface: the tracer arriving there in the step, in the same form.
//
// Balance of layer k (amounts; for an evaporating tracer the stored amount is
// c * theta * dz * 1000):
//   a_new(k) = P(k) + a_old(k) - O(k) - K(k) - M(k) - N(k) + Rin(k)
// with P the transfer through the upper boundary (P(k) = O(k-1)), O through
// the lower boundary, K with interflow, M with baseflow, N with exfiltration
// into a river and Rin with river inflow. Where the stored water does not
// cover all outflows of a layer (ratio R < 0.99999), the uncovered part of
// each outflow carries the tracer of the element above.
//
// Afterwards the groundwater zone (layers g..L, optionally with the first
// layer of the groundwater model below the column) is mixed to one
// concentration, and radioactive tracers decay by exp(-ln2 * t / T_half).
//
// Units: fluxes in m/s (positive upwards, q[k] through the lower boundary of
// layer k, q[0] the surface), contents in m3/m3, thicknesses and elevations
// in m, t the water step in s, f = 1000 * t (m/s -> mm per step).
#pragma once

#include "base/types.h"

namespace tracertransport {

constexpr double COVERED = 0.99999;  // R above this: the layer's water covers its outflows

// The flows and contents of one column in one water step; arrays indexed 0..L.
struct ColumnFlows {
    int L = 0;                          // soil layers
    int g = 1;                          // groundwater layer after the step
    const double* q = nullptr;          // flux through the lower boundary (m/s)
    const double* theta0 = nullptr;     // content at the start of the step
    const double* theta = nullptr;      // content at the end of the step
    const double* thetaHigh = nullptr;  // effective saturated content
    const double* dz = nullptr;         // thickness (m)
    const double* z = nullptr;          // lower-boundary elevation; z[0] the surface (m)
    const double* W = nullptr;          // water from below with negative baseflow (m/s)
    const double* X = nullptr;          // baseflow drawn from the layer (m/s)
    const double* lat = nullptr;        // lateral outflow (m/s)
    const double* rivIn = nullptr;      // river inflow (m/s)
    const double* rivOut = nullptr;     // outflow into a river (m/s)
    double E = 0.0;                     // water staying at the surface (m/s, >= 0)
    double F = 0.0;                     // interflow rate of the cell (m/s)
    double G = 0.0;                     // exfiltration of the cell (m/s)
    double baseflow = 0.0;              // the cell's "baseflow" value
    double t = 0.0;                     // water step (s)
    bool groundwaterModel = false;      // mixing with the groundwater model's first layer
    double aquiferThickness = 0.0;      // "aquifer_thickness_1" of the cell (m)
};

// Outflow shares per layer 1..n (written here; arrays sized L + 1).
struct OutflowShares {
    double* S = nullptr;  // rate at which the stored water could leave (m/s)
    double* R = nullptr;  // covered share of the outflows
    double* latEff = nullptr;
    double* XEff = nullptr;
    double* rivOutEff = nullptr;
    double* qEff = nullptr;
};

struct TracerProperties {
    bool evaporating = false;
    bool radioactive = false;
    double maxConc = 0.0;      // cmax; 0 or less: transfers are not capped
    double decayFactor = 1.0;  // per water step
};

// What left the column with the tracer in the step: for an evaporating
// tracer concentrations of the flows, otherwise summed amounts.
struct TracerOutflow {
    double interflow = 0.0;
    double baseflow = 0.0;
    double exfiltration = 0.0;
    // The transfers of the deepest transported layer (P, O, K, M, N).
    double last[5] = {0, 0, 0, 0, 0};
};

// Told the transfers (P, O, K, M, N) of each transported layer k as soon as
// they are computed, in the order of the layers.
class TransferObserver {
public:
    virtual void layer(int k, const double (&transfers)[5]) = 0;

protected:
    ~TransferObserver() = default;
};

// The soil model's decay factor for one water step of `deltaSeconds` and a
// half-life in days: exp(-ln2/1440 * minutes / T_half).
double decayFactorPerWaterStep(double deltaSeconds, double halfLifeDays);

// The deepest transported layer n (step 2).
int transportDepth(const ColumnFlows& w);

// S, R and the covered flows of layers 1..n; returns n.
int computeOutflowShares(const ColumnFlows& w, OutflowShares& s);

// Moves one tracer: C[0..L] in/out, C0[0..L] receives the start values;
// cRiv is the river water's concentration; cGw the groundwater model's
// first-layer concentration of the cell (read and rewritten; ignored
// without the groundwater model). `n` and `s` from computeOutflowShares.
// `observer` (may be null) is told each layer's transfers.
void transportTracer(const ColumnFlows& w, const OutflowShares& s, int n, const TracerProperties& p, double* C,
                     double* C0, double cRiv, double& cGw, TracerOutflow& out, TransferObserver* observer = nullptr);

}  // namespace tracertransport
