// Channel hydraulics and the routing of one reach: pure functions on plain
// values and arrays, no model object.
//
// Units. Flows inside the routing are water depths in mm per routing step
// over the area they refer to; specific discharges q in l/s/km²; discharges Q
// in m³/s; areas in km²; the routing step dt in minutes; depths and widths in
// m; velocities in m/s; travel times in h.
//
//   Q [m³/s] = 16.6666667 / dt · q_mm · A        (mmToDischarge)
//   q_mm     = dt / A · Q · 0.06                 (dischargeToMM)
//
// Normal flow (Manning-Strickler) in a rectangular channel of width w:
//   v = kst · R^0.66667 · √S,   A = Q / v,   d = A / w,   R = A / (2d + w)
// solved by fixed-point iteration on v (at most maxSteps, until |Δv| ≤ tol).
// The exponent is 0.66667, not 2/3: the tables keep the values they always
// had.
//
// Water-level/discharge table: n + 1 classes of logarithmically spaced
// specific discharge q_i = qmin · exp((i − 1) · ln(qmax/qmin)/n), each giving
// the discharge Q_i = q_i · area · 0.001, the flow split between main channel
// and flood plain (both at normal depth, water surfaces equal within 1 cm)
// and the travel time t_i = length / v_i / 3600 with v the discharge-weighted
// mean velocity. A channel is cut into S sub-channels, S the smallest count
// for which the travel times of one sub-channel differ by at most one
// routing step; the delay of class i in sub-intervals of the routing step
// (D per step) is δ_i = ⌊t_i / (S · dt) · 60 · D⌋.
//
// One routing step of a sub-channel (routeSubChannel): the D sub-interval
// inputs enter a delay line δ positions behind its head (δ of the class of
// the largest input), the line moves on by D, and the D values leaving it
// pass two linear reservoirs in parallel (main channel and flood plain, the
// flood plain taking the share fs of the class). A change of δ moves no
// water in or out of the line: when δ shrinks the water the new input
// passes over leaves with it (tracers mixed by water), when δ grows the
// gap behind the stored water holds none.
//
// Tracers travel with their water: every slot of the delay line holds a
// concentration beside its water, and the reservoirs of each sub-interval
// hold one well-mixed concentration, so the water leaving carries the mass
// that entered with it (load in = load out + load held). A radioactive
// tracer decays over the time it spends in the channel: exp(−λ·δ·dt/D) over
// the delay it enters with, exp(−λ·dt) per step in the reservoirs; a tracer
// without a half-life does not decay.
//   out_s = (1 − km)·(1 − fs)·x_s + km·(1 − fs_old)·out_old_s
//         + (1 − kf)·fs·x_s       + kf·fs_old·out_old_s
// with the recession factors km = exp(−1/Km), kf = exp(−1/Kf) (K in steps of
// one sub-interval). A unit pulse thus leaves after δ sub-intervals with the
// impulse response (1 − k)·k^j, j = 0, 1, ... of a linear reservoir.
// Together the two act as one reservoir of recession b = kf·fs + km·(1 − fs)
// holding b/(1 − b)·out_old; when fs differs from fs_old the two stored
// terms are scaled by (1 − b)/(1 − b_old), so that store leaves whole.
#pragma once

#include <vector>

#include "base/types.h"

// The ten values of a channel in the order of its description entry.
struct ChannelParameters {
    double storageMain = 0;    // h
    double storageFlood = 0;   // h
    double widthMain = 0;      // m
    double widthFlood = 0;     // m
    double depthMain = 0;      // m, bank-full depth
    double kstMain = 0;        // m^(1/3)/s
    double kstFlood = 0;       // m^(1/3)/s
    double slope = 0;          // 1/1 as given; the table keeps its square root
    double length = 0;         // m
    double area = 0;           // km², catchment of the channel
};

// Values not above 0 take their defaults (0.01 h, 0.01 h, 0.1 m, 0.1 m,
// 0.1 m, 1, 1, root of the slope 0.0316, 1 m, 1e-6 km²). Returns the square
// root of the slope to use.
double applyChannelDefaults(ChannelParameters& p);

struct WaterLevelDischargeTable {
    int intervals = 0;                  // n; classes 1..n + 1
    double qmin = 0, qmax = 0, dlnq = 0;
    double sqrtSlope = 0;
    // Per class 1..n + 1 (element 0 unused).
    std::vector<double> q, q_mm, Q, v, vm, vf, t, dm, df, floodShare;
    std::vector<int> delta;
    int numSubChannels = 1;
    int largestDelay = 0;   // over every class
    int numElements = 0;    // (D + largestDelay) · numSubChannels
    double recessionMain = 0;   // exp(−1/K) of the main channel
    double recessionFlood = 0;  // exp(−1/K) of the flood plain
};

// Velocity of normal flow; depth and radius receive the values of the last
// iterate. velocity is the start value on entry.
double solveManning(double Q, double width, double& depth, double& radius, double& velocity,
                    double kst, double sqrtSlope, int maxSteps, double tolerance);

// Builds the table of a channel (parameters with defaults applied). The
// discharges are divided by divisor (the description's factor for
// tributary channels, 1 for inflows). D sub-intervals per step of dt
// minutes.
void buildWaterLevelDischargeTable(const ChannelParameters& p, double sqrtSlope, double qmin,
                                   double qmax, int intervals, int D, double dt, double divisor,
                                   WaterLevelDischargeTable& table);

// Class 1..n + 1 of a flow in mm per step.
int getDischargeClass(const WaterLevelDischargeTable& table, double flowMM, double dt);

inline double dischargeToMM(double Q, double area, double dt) { return (dt / area) * (Q * 0.06); }
inline double mmToDischarge(double q, double area, double dt) {
    return 16.6666667 / dt * (q * area);
}
// Flow-weighted mean of two concentrations; 0 when neither carries water.
double mixConcentrations(double c1, double c2, double w1, double w2);

// The state of one sub-channel between routing steps.
struct SubChannelState {
    int lastPos = 0;          // last filled position of its block
    double floodShareOld = 0; // fs of the previous step
    double* outflowOld = nullptr;  // [1..D] outflow of the previous step
    // Whether floodShareOld and outflowOld come from a routing step (or a
    // stored state) rather than from the set-up.
    bool retentionStarted = false;
    // [t · (D + 2) + s], t ≥ 1: the concentration of the water the
    // reservoirs of sub-interval s hold (sized by the first step when
    // empty).
    std::vector<double> storedConcentration;
};

// One routing step of sub-channel k (1-based) of a channel: series[t] are
// the channel's delay lines per tracer (positions 1..numElements + D), P the
// block length D + largestDelay, input[t][1..D] the inflow per tracer, which
// receives the outflow and its concentrations. halfLife[t] (t ≥ 1, days)
// decays a tracer; a half-life not above 0 (or null) keeps it.
void routeSubChannel(double** series, int tracerCount, double** input, int D, int k, int P,
                     const WaterLevelDischargeTable& table, double dt, SubChannelState& state,
                     const double* halfLife);
