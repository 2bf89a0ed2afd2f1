// Start temperatures of the soil column and its snow layers, and the
// permafrost start profile from degree days (temperature at the top of
// permafrost, TTOP):
//
// - linear start profile: T_k = (1 - f) Ta + f Tlb with
//   f = (z0 - (z_{k-1} + z_k) / 2) / (z0 - z_n);
// - snow: T_s = (1 - h / D) Ta + (h / D) T_1 at the depth h of the layer's
//   centre below the snow surface (D the pack depth), never above 0;
// - conductivity of a layer (W/(m K)) with F = theta + 1 - thetaS:
//   lambda = F lambda_d^((1 - thetaS) / F) lambda_w^(theta / F) + (thetaS - theta) 0.0262,
//   lambda_w the conductivity of water (thawed) or ice (frozen);
// - TTOP = (lambda_t nt TDD - lambda_f nf FDD) / (365 lambda_f years) (deg C);
//   below it the geothermal flux qg (W/m2) raises T by qg dz / lambda per
//   layer.
//
// Arrays over levels 0..n (level 0 the surface), z geodetic heights (m),
// temperatures in deg C, degree days in K d.
#pragma once

namespace starttemp {

constexpr double AIR_CONDUCTIVITY = 0.0262;

void soilStartProfile(int n, const double* z, double airTemperature, double lowerTemperature, double* T);

// Snow levels 1..S (level S on the soil): returns the upper index (S + 1
// when no layer holds snow); Ts of levels 0..up-1 becomes nodata. A level
// without a thickness of its own (not above 0) takes its nominal one (when
// `nominal` is given); h is measured from the top of the pack.
int snowStartTemperatures(int S, const double* swe, const double* thickness, const double* nominal,
                          double airTemperature, double soilTop, double nodata, double* Ts);

// Whether a step stamped hour:minute ends a day: its end,
// hour*60 + minute + shift (minutes), falls on a positive multiple of a day.
bool endsDay(int hour, int minute, double shiftMinutes);

// Daily mean of the day's sum into the degree days; the sum restarts.
void closeDay(double& dailySum, int stepsOfDay, double& freezing, double& thawing);

double layerConductivity(double theta, double thetaSat, double dryConductivity, double waterOrIce);

double ttop(double lambdaThawed, double lambdaFrozen, double nThawing, double nFreezing, double thawing,
            double freezing, double years);

struct PermafrostLayers {
    int n = 0;
    const double* thickness = nullptr;   // 1..n
    const double* thetaSat = nullptr;    // 1..n
    const double* theta = nullptr;       // 1..n
    const double* dryConductivity = nullptr;  // 1..n
    const double* z = nullptr;           // 0..n
    double lamWater = 0.5562, lamIce = 2.33;
};

// Start profile T[1..n] (level 0 untouched unless permafrost). meanAir is
// the mean air temperature of the pre-spin-up; geothermal flux qg.
void permafrostProfile(const PermafrostLayers& s, double meanAir, double freezing, double thawing, double nFreezing,
                       double nThawing, double years, double qg, double* T);

}  // namespace starttemp
