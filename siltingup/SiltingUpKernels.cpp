// Per-cell relations of the silting-up model; equations and units in
// SiltingUpKernels.h.
#include "siltingup/SiltingUpKernels.h"

#include <algorithm>
#include <cmath>

// Turns rain, tillage age and soil fractions of one cell into direct runoff, with no state kept
// between calls. Grain diameter, sand share and tillage time give the final capacity and the
// disposition. Rain intensity gives the energy that is added to the caller's store or replaces it.
// Disposition times stored energy sets how far the capacity of the step has fallen, and the water
// above it runs off.
double meanGrainDiameter(const double fractions[7]) {
    double sum = 0.0;
    for (int k = 0; k < 7; ++k) sum += fractions[k] * GRAIN_CLASS_CONSTANTS[k];
    return std::pow(10.0, 0.5 * sum);
}

double timeSinceTillage(const TillageDays& tillage, int d) {
    if (!tillage.any()) return 0.0;
    const int* D = tillage.days;
    const int n = tillage.count;
    double t;
    if (d >= D[n]) {
        t = d - D[n];
    } else {
        // With days {100, 280} and days[0] = -86, day 50 stops at k = 1 and gives 50 + 86 = 136.
        int k = 1;
        while (k < n && !(D[k] > d)) ++k;
        t = d - D[k - 1];
    }
    return t <= 0.0 ? 0.3 : t;
}

double rainIntensity(double water, double stepMinutes) { return 60.0 / stepMinutes * water; }

double updatedRainPause(double pause, double intensity, double stepMinutes) {
    return intensity > 0.05 ? 0.0 : pause + stepMinutes / 1440.0;
}

double rainEnergyPerMillimetre(double intensity) {
    if (intensity <= 0.05) return 0.0;
    // Just below 76.2 the formula gives about 28.32, so the cap joins it almost without a jump.
    if (intensity >= 76.2) return 28.33;
    return 11.89 + 8.73 * std::log10(intensity);
}

double finalInfiltrationCapacity(const SiltingUpParameters& p, double grainDiameter, double sandPercent) {
    return p.B * std::pow(grainDiameter, p.C) * std::pow(sandPercent, p.D);
}

double siltingDisposition(const SiltingUpParameters& p, double tillageTime, double sandPercent,
                          double grainDiameter) {
    // With the built-in negative H a time of zero would make the power infinite.
    if (!(tillageTime > 0.0)) return 0.0;
    return p.E * std::pow(tillageTime, p.H) * std::pow(sandPercent, p.F) * std::pow(grainDiameter, p.G);
}

double stepInfiltrationCapacity(double initialCapacity, double finalCapacity, double disposition,
                                double kineticEnergy, double stepMinutes) {
    // Without stored energy the initial capacity remains: 65 mm/h over 10 minutes is 10.83 mm.
    return (finalCapacity + (initialCapacity - finalCapacity) * std::exp(-disposition * kineticEnergy)) *
           stepMinutes / 60.0;
}

double updatedKineticEnergy(double stored, double tillageTime, double energyPerMillimetre,
                            double intensity, double cover, double stepMinutes, double minimumPause,
                            double rainPause) {
    if (tillageTime <= 0.0) return 0.0;
    const double J = energyPerMillimetre * intensity * (1.0 - cover) * stepMinutes / 60.0;
    return minimumPause > rainPause ? stored + J : J;
}

double directRunoff(double water, double capacity, bool tilled) {
    if (!tilled) return 0.0;
    return water - std::min(capacity, water);
}
