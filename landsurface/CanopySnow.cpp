/*
 * Carries the snow held in a canopy through one time step and solves for the canopy temperature.
 * updateCanopySnow overwrites the weather values in the state with those below the canopy and
 * first saves the temperature, humidity and wind from above it. canopySnowEnergyResidual works on
 * these saved values, so the update has to run before solveCanopySnowTemperature, and the weather
 * inputs must be set anew for each step. The load at the start of the step is read but not carried
 * forward here; that is left to the caller.
 */
#include "landsurface/CanopySnow.h"

#include <cmath>

namespace {
double clampTo(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }
}  // namespace

// For T0R = 0 and width = 1, T = 0.5 gives (1 - 0.5) * 0.5 = 0.25. With a width of 0 the two tests
// settle any T, so the division is not reached.
double snowFraction(double T, double T0R, double width) {
    if (T > T0R + width) return 0.0;
    if (T <= T0R - width) return 1.0;
    return (T0R + width - T) * 0.5 / width;
}

double longwaveIncoming(double T, double H, double P, double N) {
    const double tc = T - 273.15;
    const bool warm = T >= 273.15;
    const double a = warm ? 17.62 : 22.46, b = warm ? 243.12 : 272.62;
    const double e = 0.06112 * H * std::exp(a * tc / (tc + b));
    const double sigmaEff = 3.4587e-8 + 2.835e-9 * std::sqrt(e);
    double k;
    if (P != 0.0)
        k = 0.24;
    else if (N <= 0.2)
        k = 0.08;
    else if (N < 0.6)
        k = 0.17;
    else
        k = 0.2;
    return (1.0 + k * N * N) * sigmaEff * T * T * T * T;
}

void updateCanopySnow(CanopySnowState& s) {
    const double T = s.airTemperature, S = s.shortwaveRadiation, Ps = s.snowfall;
    const double dt = s.timeStep, L = s.leafAreaIndex, h = s.canopyHeight;
    // The threshold is a rate per second: for a step of 3600 s it is passed above about 0.5 mm of
    // snow.
    if (Ps / dt > 1.389e-4) {
        s.albedo = s.minimumAlbedo + s.freshSnowAlbedoGain;
        s.snowAge = 0.0;
    }
    // An age of 0 skips the decay, so snow that has just reset the albedo keeps it for this step.
    if (s.albedo > s.minimumAlbedo && s.snowAge > 0.0) {
        const double k = T >= 273.16 ? s.albedoDecayWarm : s.albedoDecayCold;
        s.albedo = s.minimumAlbedo + (s.albedo - s.minimumAlbedo) * std::exp(-k * dt / 86400.0);
    }
    s.snowAge += dt / 86400.0;
    const double alpha = s.albedo;
    s.shortwaveRadiation = S * std::exp(-0.41 * L);
    const double C = clampTo(0.29 * std::log(L) + 0.55, 0.0, 1.0);
    const double sky = longwaveIncoming(T, s.relativeHumidity, s.precipitation, s.cloudiness);
    s.aboveCanopyWind = s.windSpeed;
    s.longwaveRadiation = sky * (1.0 - C) + 5.67e-8 * T * T * T * T * C;
    s.aboveCanopyHumidity = s.relativeHumidity;
    // A nonzero height cancels, which leaves an exponent of -0.36·L: L = 4 reduces the wind to
    // about 24 %.
    s.windSpeed = s.windSpeed * std::exp(0.9 * L * (0.6 * h / h - 1.0));
    const double u = s.windSpeed;
    const double re = clampTo(u * 76.92307692307692, 0.7, 10.0);
    double H = (0.1 * C + 1.0) * s.relativeHumidity;
    if (H > 100.0) H = 100.0;
    s.relativeHumidity = H;
    const double iMax = 4.4 * L;
    s.aboveCanopyTemperature = T;
    const double tRef = 0.8 * (T - s.dailyMeanTemperature) + s.dailyMeanTemperature - s.temperatureOffset;
    const double tc = T - C * (T - tRef);
    s.airTemperature = tc;
    const double omega = (6143.071694935643 / tc - 1.0) / (tc * (0.014544 * std::sqrt(re) + 0.024 * 1.79));
    // With L = 4, an empty canopy and snowfall equal to iMax = 17.6, about 7.8 is caught. A start
    // load above iMax makes dI negative, and the surplus is added to the snowfall below.
    const double dI = (1.0 - std::exp(-Ps / iMax)) * (iMax - s.snowLoadStart) * 0.7;
    double I = s.snowLoadStart + dI;
    s.snowLoad = I;
    // An empty canopy is skipped, as the negative power of I / iMax has no finite value at 0.
    if (I > 0.0) {
        const double q = std::exp(22.452 * (tc - 273.16) / (tc - 0.61)) * (2.129442508710801 / tc) *
                         std::pow(tc * 0.003663003663003663, 1.75);
        const double r = (H * 3.14159e-5 - 0.00314159 - omega * (1.0 - alpha) * 7.853975000000001e-7 * S) /
                         (1.0 / (q * (7.7647992e-6 * std::sqrt(re) + 2.2935628e-5)) + omega * 2835500.0);
        double e = std::pow(I / iMax, -0.4) * 0.01 * I * r * dt * (-2082727.2958487014);
        // Loss is limited to the load; a negative e adds to it as deposition.
        if (e > I) e = I;
        s.sublimation = e;
        I -= e;
        s.snowLoad = I;
    }
    double M = 0.0;
    if (tc > 273.16) {
        M = ((1.0 - alpha) * s.radiationMeltFactor * s.shortwaveRadiation * 0.0009166666666666666 +
             s.temperatureMeltFactor * 0.0009166666666666666 * (tc - 273.16)) *
            std::trunc(dt);
        // Melt can take only what sublimation left. The two shares below add up to 1, so no water
        // is lost in the split.
        if (M > I) M = I;
        if (M > 0.0) s.relativeHumidity = 100.0;
        I -= M;
        s.snowLoad = I;
    }
    s.liquidRelease = M * 0.30303030303030304;
    s.solidUnload = M * 0.6969696969696969;
    s.rainfall += s.liquidRelease;
    s.snowfall = Ps - dI + s.solidUnload;
    if (I == 0.0) {
        s.albedo = s.minimumAlbedo;
        s.snowAge = 0.0;
    }
}

// Also resets longwaveRadiation to the sky value, which the solver relies on after its last call.
double canopySnowEnergyResidual(CanopySnowState& s) {
    const double L = s.leafAreaIndex, h = s.canopyHeight, tk = s.canopyTemperature;
    const double tau = std::exp(-0.41 * L);
    const double sky = longwaveIncoming(s.aboveCanopyTemperature, s.aboveCanopyHumidity, s.precipitation, s.cloudiness);
    s.longwaveRadiation = sky;
    double ts = s.snowSurfaceTemperature;
    // The negated test catches NaN as well as the -9999 marker.
    if (!(ts > -9999.0)) ts = s.airTemperature == -9999.0 ? 273.16 : s.airTemperature - 0.5;
    const double u = s.aboveCanopyWind == 0.0 ? 0.01 : s.aboveCanopyWind;
    const double l = std::log(121.95121951219514 / h - 5.447154471544716);
    const double ra = 6.249999999999999 * l * l / u;
    const double open = 1.0 - tau;
    return open * (5.67e-8 * ts * ts * ts * ts + sky - 1.134e-7 * tk * tk * tk * tk) +
           open * (1.0 - s.canopyAlbedo) * s.globalRadiation *
               (1.0 + tau * s.groundSnowAlbedo / (1.0 - open * s.canopyAlbedo * s.groundSnowAlbedo)) -
           s.airDensity * s.heatCapacityAir * (tk - s.aboveCanopyTemperature) / ra -
           (3780.0000000000005 * h + 2520.0 * L) * (tk - s.canopyTemperatureOld) / s.timeStep;
}

void solveCanopySnowTemperature(CanopySnowState& s) {
    s.canopyTemperature = 240.0;
    const double rLo = canopySnowEnergyResidual(s);
    s.canopyTemperature = 350.0;
    const double rHi = canopySnowEnergyResidual(s);
    // Equal signs at 240 K and 350 K mean no bracketed root: the canopy takes the air temperature,
    // and 666 marks the case in energyBalance.
    if (rLo * rHi >= 0.0) {
        s.canopyTemperature = s.airTemperature;
        canopySnowEnergyResidual(s);
        s.energyBalance = 666.0;
    } else {
        double lo = 240.0, hi = 350.0;
        for (int i = 0; i < 300; ++i) {
            const double mid = (lo + hi) / 2.0;
            s.canopyTemperature = mid;
            const double r = canopySnowEnergyResidual(s);
            s.energyBalance = r;
            if (std::fabs(r) < 1.0) break;
            // The same sign as at the lower end puts the root above mid. Halving 110 K reaches
            // 1e-8 K after 34 steps, well before the loop limit.
            if (r * rLo >= 0.0)
                lo = mid;
            else
                hi = mid;
            if (hi - lo <= 1e-8) break;
        }
    }
    s.canopyAirTemperatureDifference = s.canopyTemperature - s.aboveCanopyTemperature;
    const double c2 = clampTo(0.29 * std::log(s.leafAreaIndex) + 0.35, 0.0, 1.0);
    const double tc = s.canopyTemperature;
    // Blends the canopy's emission with the sky radiation left by the last residual call, so it
    // must follow the search.
    s.longwaveRadiation = c2 * 0.98 * 5.67e-8 * tc * tc * tc * tc + (1.0 - c2) * s.longwaveRadiation;
}
