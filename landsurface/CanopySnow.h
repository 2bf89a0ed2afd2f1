// Snow held in the canopy of one cell for one step: interception of
// snowfall up to a load set by the leaf area index, albedo ageing,
// sublimation, melt released partly as water and partly as unloaded snow,
// the climate below the canopy, and (for the energy-balance methods) the
// canopy temperature that closes the canopy's energy balance.
//
// Temperatures in K, water in mm per step, humidity in %, wind in m/s,
// radiation fluxes in W/m², time step in s.
//   interception   ΔI = 0.7·(I* − I0)·(1 − e^(−P_s/I*)),  I* = 4.4·L
//   canopy closure C = 0.29·ln L + 0.55 (0..1)
//   sublimation    E = (I/I*)^−0.4 · 0.01·I·r·Δt·(−2082727.2958…) with the
//                  vapour-flux rate r of a sphere of ice in the canopy air
//   melt           M = ((1 − α)·k_r·S + k_T·(T_c − 273.16))·Δt/1090.9, ≤ I
//   balance        P = snow to ground + rain to ground + (I_end − I_start) + E
// The energy residual of the canopy is solved by bisection on 240..350 K
// (|residual| < 1 W/m² or an interval of 1e-8 K, at most 300 halvings).
#pragma once

#include "base/types.h"

struct CanopySnowState {
    double airTemperature = 273.16;
    double airDensity = 1.257;
    double heatCapacityAir = 1005.0;
    double dailyMeanTemperature = 273.16;
    double temperatureOffset = 0.0;
    double relativeHumidity = 90.0;
    double precipitation = 0.0;
    double snowfall = 0.0;
    double rainfall = 0.0;
    double shortwaveRadiation = 0.0;
    double windSpeed = 0.0;
    double longwaveRadiation = 316.0;
    double cloudiness = 0.0;
    double timeStep = 3600.0;
    double minimumAlbedo = 0.1;
    double freshSnowAlbedoGain = 0.7;
    double albedoDecayWarm = 0.3;
    double albedoDecayCold = 0.1;
    double leafAreaIndex = 4.0;
    double canopyHeight = 10.0;
    double temperatureMeltFactor = 0.025;
    double radiationMeltFactor = 0.005;
    double albedo = 0.2;
    double snowLoad = 0.0;
    double snowLoadStart = 0.0;
    double liquidRelease = 0.0;
    double solidUnload = 0.0;
    double sublimation = 0.0;
    double snowAge = 0.0;
    double canopyAlbedo = 0.1;
    double groundSnowAlbedo = 0.75;
    double snowSurfaceTemperature = 273.16;
    double canopyTemperature = 273.16;
    double canopyTemperatureOld = 273.15;
    double globalRadiation = 0.0;
    double aboveCanopyTemperature = 272.16;
    double aboveCanopyHumidity = 0.0;
    double aboveCanopyWind = 0.0;
    double energyBalance = -2000.0;
    double canopyAirTemperatureDifference = 0.0;
};

// Snow share of precipitation at T (°C): 1 at or below T0R − width, 0 above
// T0R + width, linear between; a width of 0 gives a sharp split at T0R.
double snowFraction(double T, double T0R, double width);

double longwaveIncoming(double T, double humidity, double precipitation, double cloudiness);
void updateCanopySnow(CanopySnowState& s);
double canopySnowEnergyResidual(CanopySnowState& s);
void solveCanopySnowTemperature(CanopySnowState& s);
