// Per-cell relations of the silting-up model: tilled soil silts up under the
// impact of rain, which lowers its infiltration capacity; the water of a
// step above that capacity runs off directly.
//
//   mean grain diameter   K = 10^(0.5 · Σ_k f_k · c_k)            [µm]
//       f_k fractions of sand, silt, clay, stones 1..4; c_k the decimal
//       logarithm of the product of the class's smallest and largest
//       diameter in µm (constants below)
//   rain intensity        I = 60 / Δt · w                          [mm/h]
//       w water input of the step [mm], Δt step [min]
//   rain energy per mm    e = 11.89 + 8.73 · log10 I   for 0.05 < I < 76.2
//                         e = 28.33 for I >= 76.2, 0 for I <= 0.05 [J/(m²·mm)]
//   final capacity        I_inf = B · K^C · s^D                    [mm/h]
//   disposition           C_v = E · TSBB^H · s^F · K^G  (0 without tillage time)
//       s = 100 · sand fraction [%], TSBB days since tillage
//   capacity of the step  V = (I_inf + (A - I_inf) · exp(-C_v · E_kin)) · Δt/60 [mm]
//       A the initial capacity I_0 [mm/h], E_kin stored rain energy [J/m²]
//   rain energy of step   J = e · I · (1 - cover) · Δt / 60        [J/m²]
//   direct runoff         q = w - min(V, w)                        [mm]
#pragma once

// Decimal logarithms of the product of the smallest and largest diameter
// (µm) of each grain class, in the order of the fractions: sand, silt,
// clay, stones 1..4. These digits are the model's own and are kept as they
// are (they differ from the products of the class limits in the fifth
// decimal).
constexpr double GRAIN_CLASS_CONSTANTS[7] = {
    5.100385157531412,  2.1003620619491743, -1.0969100130080562, 7.100370545117563,
    8.100370545117563,  9.100370545117563,  10.100370545117563};

// Built-in parameters (method 1); method 2 reads its own.
struct SiltingUpParameters {
    double A = 65.0;    // initial infiltration capacity I_0, mm/h
    double B = 12.2;    // final infiltration capacity I_inf
    double C = 0.52;
    double D = -0.64;
    double E = 0.013;   // silting-up disposition C_v
    double F = -1.03;
    double G = 0.7;
    double H = -0.19;
};

// The tillage days of a land use: days[1..count] in the order given and
// days[0] = days[count] - 366; without tillage count = 0 and days[0] = -9999.
struct TillageDays {
    int count = 0;
    const int* days = nullptr;

    bool any() const { return days && days[0] > -9998; }
};

double meanGrainDiameter(const double fractions[7]);

// Days since the last tillage on day of the year d: 0 without tillage days,
// else the days since the latest tillage day at or before d (the last one of
// the previous year before the first), 0.3 on a tillage day itself.
double timeSinceTillage(const TillageDays& tillage, int d);

double rainIntensity(double water, double stepMinutes);
// Days since the last rain: reset by an intensity above 0.05 mm/h, else
// grows by one step.
double updatedRainPause(double pause, double intensity, double stepMinutes);
double rainEnergyPerMillimetre(double intensity);

double finalInfiltrationCapacity(const SiltingUpParameters& p, double grainDiameter, double sandPercent);
double siltingDisposition(const SiltingUpParameters& p, double tillageTime, double sandPercent,
                          double grainDiameter);
double stepInfiltrationCapacity(double initialCapacity, double finalCapacity, double disposition,
                                double kineticEnergy, double stepMinutes);

// The stored rain energy after the step: 0 without tillage time; else the
// step's energy J is added while the rain pause is shorter than the minimum
// pause of the zone, and replaces the store after a long pause.
double updatedKineticEnergy(double stored, double tillageTime, double energyPerMillimetre,
                            double intensity, double cover, double stepMinutes, double minimumPause,
                            double rainPause);

// Water above the capacity of the step; none where the land use is never
// tilled.
double directRunoff(double water, double capacity, bool tilled);
