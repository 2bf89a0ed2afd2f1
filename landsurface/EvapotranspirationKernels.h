// Pure kernels of the potential evapotranspiration: the combination
// equation of one vegetation layer for one part of a step (night or
// daylight), the three empirical methods, the clear-sky radiation sum and
// the small helpers the module's set-up needs.
//
// Units: temperatures in °C, vapour pressures and air pressure in hPa,
// radiation in Wh/m² per step (or per part of it), resistances in s/m,
// wind in m/s, step lengths in minutes, evapotranspiration in mm for the
// step or for the part of the step.
//
// Penman-Monteith with resistances, per layer and part (share s of the step
// of Δt minutes):
//   λ = 694.67 − 0.6589·T                         Wh/(m²·mm)
//   N = 0.9·(R_s − R_l)/λ (day), −R_l/λ (night), R_l = (0.48 − 0.065√e)
//       ·(c0 + (1 − c0)·f)·(T + 273.15)⁴·s·Δt·9.45e-10; a given net
//       radiation RN enters each part with its share: N = RN·s/λ
//   A = c_v·N·(1 − e^(−kL)) taken up by the layer, the rest passes below
//   G = Δ/γ = 25029·e^(17.26T/(T+237.3))/(T+237.3)² · (2500.8 − 2.372T)/(1.6158p)
//   r_a = 4.72·ln²(20/z0)/(1 + 0.54u) (z0 ≤ 2 m), 25/(1 + 0.54u) above
//   W = D·0.216876·60·s·Δt/((T + 273.15)·r_a)    aerodynamic term, mm
//   E = (C·G + W)/(G + 1 + r/r_a)                 r = r_s, r_i or r_soil
#pragma once

#include <string>

#include "base/types.h"

namespace etp {

// Number of real roots of x² + a·x + b; r1 ≤ r2.
int solveQuadratic(double a, double b, double& r1, double& r2);

// 6.1078·exp(17.269·T/(T + 237.3)) hPa.
double saturationVaporPressure(double T);

// Relative sunshine below which the radiation ratio gives no sunshine: the
// root (quadratic, linear) or turning point (cubic) of the sunshine
// polynomial CS0 + CS1·w + CS2·w² + CS3·w³ that lies in 0..1. Returns 0 on
// success, 136 when the polynomial is constant, 10 when no value lies in
// 0..1.
int sunshineThreshold(const double cs[4], double& threshold);

// The file name of layer `layer`: "_Layer_" and the number before the last
// '.', or at the end when the name has none.
std::string layerFileName(const std::string& name, int layer);

// Linear interpolation through (x0, y0) and (x1, y1).
inline double interpolate(double x0, double y0, double x1, double y1, double x) {
    return x1 == x0 ? y0 : y0 + (y1 - y0) * (x - x0) / (x1 - x0);
}

// Σ 1367·Δs·cos z_i·τ^(p/(1013·cos z_i)) over the m daylight sub-intervals
// (cos z at index 1..m), Wh/m². The step prepares once per sub-interval the
// weight 1367·Δs·cos z_i and the exponent ln τ/(1013·cos z_i); each cell then
// needs one exp per sub-interval.
void clearSkyTerms(const double* cosZenith, int m, double subHours, double tau, double* weight, double* exponent);
double clearSkyRadiation(const double* weight, const double* exponent, int m, double pressure);

// Cloud cover from the ratio w of global to clear-sky radiation (0..1).
double cloudinessFromRatio(double w);

// Cap of the global radiation of a step: 21 Wh/m² per minute of daylight.
inline double capRadiation(double q, double stepMinutes, double dayShare) {
    const double cap = stepMinutes * 21.0 * dayShare;
    return q > cap ? cap : q;
}

// Daily canopy resistance (day rule) and its night form.
double canopyResistanceDay(double rc, double lai, double coverage);
double canopyResistanceNight(double rc, double lai, double coverage);
// Aerodynamic resistance above the top layer.
double aerodynamicResistance(double z0, double wind);

// What one call of the layer kernel needs besides the per-cell state.
struct LayerPart {
    bool day = false;          // false: night part
    double T = 0.0;            // temperature of the part
    double share = 0.0;        // s_n or s_d
    double stepMinutes = 0.0;  // Δt
    double elevation = 0.0;
    bool hasPressure = false;
    double pressure = 0.0;     // "air_pressure"
    bool hasVapour = false;
    double vapour = 0.0;       // "vapor_pressure"
    double humidity = 0.0;     // "air_humidity" (1/1)
    bool hasNetRadiation = false;
    double netRadiation = 0.0; // RN of the step
    double shortwave = 0.0;    // R_s, net shortwave of the step
    double sunshine = 0.0;     // f
    double diffuse = 0.0;      // c0
    double wind = 0.0;
    // layer
    double coverage = 0.0, lai = 0.0, rc = 0.0, z0 = 0.0, ri = 0.0, rsoil = 0.0;
    double extinction = 0.3, laiScale = 10.0;
    bool top = false;          // layer 1, or every layer with vegetation tiles
    bool tiles = false;        // vegetation tiles active (value > 0)
    bool noExtinction = false; // tile value < 0: A = c_v·N at the top
    bool lowest = false;
    bool lake = false;
    double z0Water = 0.0;
};

// State of one cell carried from layer to layer (all 0 at the cell start).
struct LayerState {
    double raTop = 0.0;
    double nightRemainder = 0.0;
    double dayRemainder = 0.0;
    double laiAbove = 0.0;
};

struct LayerResult {
    double transpiration = 0.0;
    double interception = 0.0;
    double soil = 0.0;
};

LayerResult penmanMonteith(const LayerPart& in, LayerState& state);

// HAMON: e_s(T)·s_d·PEC·71.55434/(T + 273.3)·Δt/1440.
double hamon(double T, double dayShare, double pec, double stepMinutes);
// WENDLING: (Q·0.36·(1.1 − α) + 93·fk)·(T + 22)/(150·T + 18450)·Δt/1440.
double wendling(double q, double albedo, double fk, double T, double stepMinutes);
// HAUDE saturation vapour pressure at 14 h (hPa) and the evaporation
// min(e_s·fh·(1 − r), 7)·Δt/1440.
double haudeSaturation(double T);
double haude(double T, double humidity, double fh, double stepMinutes);

}  // namespace etp
