// Point snow model: the physics of one cell and one part of a time step.
//
// Precipitation P (mm per step) is split into snow and rain by the air
// temperature T (°C): all snow at or below T0R - transzone, all rain above
// T0R + transzone, linear in between (transzone is a half width). The share
// a of the step (1, or the night or day share of a long step) of both is
// added to the solid storage S and the liquid storage L (mm). Above the melt
// threshold T0 the snow melts by one of
//   temperature index        M = (T - T0) DDF / n
//   temperature-wind index   M = (c0 + c1 u)(T - T0) / n
//   combination              dry step (P <= 2.4/n): M = (T - T0) Mf k / n,
//                            rain on snow: M = 0.006 P T + (c0 + c1 u + 0.6) T / n
//                                           + (e - 6.11)(c0 + c1 u) / (0.662 n)
//   energy balance           the heat above 0 °C of the pack turned into melt,
//                            after the surface balance Q (W/m²) of short-wave,
//                            long-wave (Brunt), sensible, latent and advected heat
// with n = 1440/dt steps per day (dt in minutes), u the wind speed (m/s) and
// Mf the seasonal melt factor. At or below T0 the combination methods refreeze
// liquid water and the energy-balance methods search the surface temperature
// Ts (K) at which the surface balance is within 0.25 W/m² (at most 151
// evaluations), let the pack temperature relax towards it, sublimate and
// refreeze. Snow and surface temperatures are in K with 0 °C = 273.16 K.
//
// The kernel changes only the storages and temperatures it is handed and
// returns the melt of the call (mm); the caller applies the melt with its
// retention rule and hands the mass changes in `packChanges` to the layered
// snow pack when one is active.
#pragma once

namespace snowpoint {

constexpr double ZERO_CELSIUS = 273.16;  // K

// Method groups of the fourteen snow methods.
bool isEnergyBalanceMethod(int method);
bool isDepositionMethod(int method);
bool isSlideMethod(int method);
// Methods that read the wind speed (all but the plain temperature index).
bool usesWind(int method);

struct Parameters {
    int method = 1;
    double transzone = 0.0;  // K, half width of the rain/snow transition
    double T0R = 0.0;        // °C, rain/snow threshold
    double T0 = 0.0;         // °C, melt threshold
    double CRFR = 0.0;       // refreezing coefficient (combination methods)
    double DDF = 0.0;        // mm/(°C day), the day value
    double c0 = 0.0;         // mm/(°C day), the day value
    double c1 = 0.0;         // mm/(°C day) per m/s, the day value
    double meltFactor = 1.0; // seasonal melt factor Mf of the day
    double LWINcorr = 1.0;
    double LWOUTcorr = 1.0;
    double EnBalScaling = 1.0;
    double intervalMinutes = 1440.0;  // dt
    bool layeredPack = false;   // the soil model carries a layered snow pack
    bool heatTransfer = false;  // the soil model computes heat transfer
    double nodata = -9999.0;
};

// The cell's values of the grids the point model reads.
struct CellInput {
    double precipitation = 0.0;  // P, mm per step (the whole step)
    double temperature = 0.0;    // T, °C (the night temperature in a night call)
    double share = 1.0;          // a
    double canopyUnload = 0.0;   // b, snow unloaded from the canopy in the step, mm
    double depositionIndex = 0.0;  // d (deposition methods)
    // A step split into a night and a day call deposits once: the first
    // call raises the snow by d times its snow and hands the extra on, the
    // second adds the same extra instead of depositing again.
    bool applyDeposition = true;
    double carriedDeposition = 0.0;  // mm, the first call's extra
    double wind = 0.0;           // m/s
    double humidity = 0.0;       // relative humidity, fraction (energy balance)
    double radiation = 0.0;      // global radiation, Wh/m² per step (energy balance)
    double cloudiness = 0.0;     // fraction
    double albedo = 0.0;         // fraction
    double elevation = 0.0;      // m
    double vaporPressure = 0.0;  // hPa (method 4)
    bool hasRadiationCorrection = false;
    double radiationCorrection = 1.0;
    bool hasSurfaceTemperature = false;  // a prescribed snow surface temperature
    double surfaceTemperature = 0.0;     // K
    bool hasCanopyLongwave = false;
    double canopyLongwave = 0.0;  // W/m²
    bool openWater = false;       // lake cell with ponded water: all rain
    bool onGlacier = false;       // the storages of the glacierized part
    double glacierSnow = 0.0;     // with onGlacier: the split the grids already hold
    double glacierRain = 0.0;
};

// In/out storages and temperatures of the cell.
struct CellState {
    double solid = 0.0;        // S, mm
    double liquid = 0.0;       // L, mm
    double total = 0.0;        // W = S + L, mm (out)
    double snowTemp = 0.0;     // Tsn, K (or nodata)
    double surfaceTemp = 0.0;  // Tsf, K (or nodata)
};

// A change of the solid snow handed to the layered pack: share * amount.
struct PackChange {
    double share = 0.0;
    double amount = 0.0;
};

struct Result {
    double melt = 0.0;         // mm in this call
    double snowShare = 0.0;    // F
    bool splitDone = false;    // false on the glacier part: the grids keep their split
    double snow = 0.0;         // snow part of P for "snow_fraction", mm
    double rain = 0.0;         // rain part of P for "rain_fraction", mm
    double precipitation = 0.0;  // P after the deposition raise (deposition methods)
    double depositionExtra = 0.0;  // snow * d added by this call's deposition
    double sublimation = 0.0;  // E, mm, positive = mass lost
    double energyBalance = 0.0;  // Q, W/m²
    int evaluations = 0;       // surface-balance evaluations of a cold step
    int packChangeCount = 0;
    PackChange packChanges[4];
};

Result computeSnowPoint(const Parameters& p, const CellInput& in, CellState& state);

// Saturation vapour pressure over ice of the combination method, hPa (T in °C).
double satVapourPressureIce(double T);
// Saturation vapour pressure of the energy balance, hPa: over ice at or
// below 0 °C, over water above.
double satVapourPressureEnergyBalance(double T);
// Wet-bulb temperature (°C) of the warm energy balance at air temperature T
// (°C), vapour pressure e (hPa) and elevation z (m).
double wetBulbTemperature(double T, double e, double z);
// The surface balance of a cold snow pack at surface temperature Ts (K), W/m².
struct ColdBalance {
    double shortwave;  // (1 - albedo) G 60/dt
    double longwaveIn;
    double LWOUTcorr;
    double sensibleFactor;  // 1.8473 u + 3.393
    double latentFactor;    // 3.21636 u + 5.9076
    double Ta;              // K
    double e;               // hPa
    double advected;        // Tc snow 35/dt + Tc rain 69.67/dt
    double operator()(double Ts) const;
};

// Seasonal factor mean + amplitude sin((doy - 80) 2pi/365) with the day of
// year day + (month - 1) * length of the month (fixed lengths, February 28).
double seasonalFactor(double mean, double amplitude, int day, int month);
// Day value of a monthly table t[0..13] (0 = December, 13 = January):
// linear between the 16th of two months.
double monthlyDayValue(const double table[14], int day, int month);

}  // namespace snowpoint
