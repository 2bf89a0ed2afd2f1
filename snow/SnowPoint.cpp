// Point snow model of one cell and one part of a step (equations in
// SnowPoint.h). `computeSnowPoint` runs the stages in order: rain/snow
// split, accumulation, start temperatures, then above the melt threshold
// the index melt or the warm energy balance, at or below it the
// refreezing of the combination methods or the cold energy balance.
// The formulas keep their order of operations: a reordered sum or product
// changes the last bits of the stored reference outputs.
#include "snow/SnowPoint.h"

#include <algorithm>
#include <cmath>

namespace snowpoint {

namespace {

constexpr int MONTH_LENGTH[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr double HEAT_CAPACITY_ICE = 2100.0;    // J/(kg K)
constexpr double HEAT_CAPACITY_WATER = 4180.0;  // J/(kg K)
constexpr double LATENT_SUBLIMATION = 2835500.0;  // J/kg
constexpr double STEFAN_BOLTZMANN = 5.67e-8;    // W/(m² K⁴)
constexpr double ICE_OVER_FUSION = 0.006222222222222222;     // 2100 / 337500
constexpr double FUSION_OVER_ICE = 160.71428571428572;       // 337500 / 2100
constexpr double SECONDS_OVER_FUSION = 0.00017777777777777779;  // 60 / 337500
constexpr double HEAT_INPUT = 1.0;  // W/m², constant ground heat under the pack
constexpr double BALANCE_TOLERANCE = 0.25;  // W/m²
constexpr int MAX_ADJUSTED_EVALUATIONS = 150;

double cloudCoefficient(double precipitation, double cloudiness) {
    if (precipitation != 0.0) return 0.24;
    if (cloudiness <= 0.2) return 0.08;
    if (cloudiness < 0.6) return 0.17;
    return 0.2;
}

double incomingLongwave(const Parameters& p, const CellInput& in, double Ta, double e) {
    const double k = cloudCoefficient(in.precipitation, in.cloudiness);
    double lw = p.LWINcorr * std::pow(Ta, 4) * (3.4587e-8 + 2.835e-9 * std::sqrt(e)) *
                (1.0 + k * in.cloudiness * in.cloudiness);
    if (in.hasCanopyLongwave && p.LWINcorr * in.canopyLongwave > 0.0) lw = p.LWINcorr * in.canopyLongwave;
    return lw;
}

// The latent flux over a snow surface at Ts (K), W/m².
double latentFlux(double latentFactor, double e, double Ts) {
    return latentFactor * (e - 6.1071 * std::exp(22.4429 * (Ts - ZERO_CELSIUS) / (Ts - 100.72)));
}

void addPackChange(Result& r, double share, double amount) {
    if (r.packChangeCount < 4) r.packChanges[r.packChangeCount++] = {share, amount};
}

}  // namespace

bool isEnergyBalanceMethod(int m) { return m == 5 || m == 6 || m == 7 || m == 11; }
bool isDepositionMethod(int m) { return m == 7 || m == 9 || m == 10 || m == 11 || m == 13 || m == 14; }
bool isSlideMethod(int m) { return m == 6 || m == 7 || m == 8 || m == 9 || m == 12 || m == 14; }
bool usesWind(int m) { return !(m == 1 || m == 8 || m == 9 || m == 10); }

double satVapourPressureIce(double T) { return 6.1078 * std::exp(21.874 * T / (T + 265.5)); }

double satVapourPressureEnergyBalance(double T) {
    if (T + ZERO_CELSIUS <= ZERO_CELSIUS) return 6.1071 * std::exp(22.4429 * T / (T + 172.44));
    return 6.1078 * std::exp(17.08085 * T / (T + 234.175));
}

double wetBulbTemperature(double T, double e, double z) {
    const double p = 1013.25 * std::pow(1.0 - 2.2557695644629534e-5 * z, 5.255);
    double Tw;
    if (e > 0.0) {
        const double x = 0.622 * e / (p - e);
        const double y = std::log(x * p / (6.112 * x + 3.801664));
        Tw = (272.62 * y / (22.46 - y)) / 3.0 + 2.0 * T / 3.0;
    } else {
        // Dry air: the dew-point term tends to -272.62 as the logarithm
        // falls without bound; its limit keeps the start finite.
        Tw = -272.62 / 3.0 + 2.0 * T / 3.0;
    }
    double h = (Tw + T) / 2.0;
    for (int i = 0; i < 15; ++i) {
        const double ew = 6.1115 * std::exp(22.46 * Tw / (Tw + 272.62)) -
                          (0.00066 * (T - Tw) + 7.59e-7 * (T - Tw) * Tw) * p;
        if (ew > e)
            h = -h;
        else
            h = std::fabs(h) / 2.0;
        Tw += h;
        if (std::fabs(h) <= 0.025) break;
    }
    return Tw;
}

double ColdBalance::operator()(double Ts) const {
    return shortwave + longwaveIn - LWOUTcorr * STEFAN_BOLTZMANN * std::pow(Ts, 4) + sensibleFactor * (Ta - Ts) +
           latentFlux(latentFactor, e, Ts) + advected + HEAT_INPUT;
}

double seasonalFactor(double mean, double amplitude, int day, int month) {
    const int doy = day + (month - 1) * MONTH_LENGTH[month];
    return mean + amplitude * std::sin((doy - 80) * 0.017214206);
}

double monthlyDayValue(const double table[14], int day, int month) {
    double x0, y0, x1, y1;
    if (day >= 16) {
        x0 = 16.0;
        y0 = table[month];
        x1 = MONTH_LENGTH[month] + 16.0;
        y1 = table[month + 1];
    } else {
        x0 = -15.0;
        y0 = table[month - 1];
        x1 = 15.0;
        y1 = table[month];
    }
    return y0 + (y1 - y0) * (day - x0) / (x1 - x0);
}

namespace {

// The values of this call that every stage reads: the abbreviations of the
// point model (T in °C, Ta in K, share a, dt in minutes, n steps per day, P
// the whole step's precipitation in mm).
struct StepPart {
    double T;
    double Ta;
    double a;
    double dt;
    double n;
    double P;
    double nodata;
    bool energyBalance;
    // The soil model's layered pack owns the snow temperature and the melting.
    bool layeredWithHeat;
};

StepPart stepPartOf(const Parameters& p, const CellInput& in) {
    StepPart s;
    s.T = in.temperature;
    s.Ta = s.T + ZERO_CELSIUS;
    s.a = in.share;
    s.dt = p.intervalMinutes;
    s.n = 1440.0 / s.dt;
    s.P = in.precipitation;
    s.nodata = p.nodata;
    s.energyBalance = isEnergyBalanceMethod(p.method);
    s.layeredWithHeat = p.layeredPack && p.heatTransfer && !in.onGlacier;
    return s;
}

// What the storages receive from the step's precipitation, mm.
struct SnowAndRain {
    double snow;
    double rain;
};

// F: the snow share of the precipitation at air temperature T (°C).
double snowShareOf(const Parameters& p, const CellInput& in) {
    const double T = in.temperature;
    if (in.openWater) return 0.0;
    if (T > p.T0R + p.transzone) return 0.0;
    if (T <= p.T0R - p.transzone) return 1.0;
    return (p.T0R + p.transzone - T) * 0.5 / p.transzone;
}

// The rain/snow split, the deposition raise and the canopy's unloaded snow.
// The glacierized part keeps the split its grids already hold.
SnowAndRain splitRainSnow(const Parameters& p, const CellInput& in, Result& r) {
    const double P = in.precipitation;
    const double F = snowShareOf(p, in);
    r.snowShare = F;
    if (in.onGlacier) return {in.glacierSnow, in.glacierRain};
    double snow = F * P;
    const double rain = (1.0 - F) * P;
    r.splitDone = true;
    r.rain = rain;
    if (isDepositionMethod(p.method)) {
        if (in.applyDeposition) {
            r.depositionExtra = snow * in.depositionIndex;
            r.precipitation = P + r.depositionExtra;
            snow += r.depositionExtra;
        } else {
            snow += in.carriedDeposition;
        }
    }
    // The snowfall as redistributed: what the storage receives is what the
    // snow table shows.
    r.snow = snow;
    snow += in.canopyUnload;
    return {snow, rain};
}

void accumulate(const Parameters& p, const StepPart& s, const SnowAndRain& w, CellState& st, Result& r) {
    st.solid += s.a * w.snow;
    st.liquid += s.a * w.rain;
    st.total = st.solid + st.liquid;
    if (p.layeredPack && w.snow > 0.0) addPackChange(r, s.a, w.snow);
}

// Working temperatures of the energy balance, K.
struct StartTemperatures {
    double surface = 0.0;  // Ts0
    double snow = 0.0;     // Tp
};

// Every method from 5 on keeps the temperatures; the index methods among
// those hand in temporaries. A missing surface temperature is stored at once.
StartTemperatures startTemperatures(const Parameters& p, const CellInput& in, const StepPart& s, CellState& st) {
    StartTemperatures t;
    if (p.method < 5) return t;
    if (st.surfaceTemp == s.nodata || st.surfaceTemp == 0.0) st.surfaceTemp = s.Ta - 3.0;
    t.surface = st.surfaceTemp;
    if (in.hasSurfaceTemperature) t.surface = in.surfaceTemperature;
    t.surface = std::min(t.surface, ZERO_CELSIUS);
    t.snow = (st.snowTemp == s.nodata || st.snowTemp == 0.0) ? std::min(s.Ta, ZERO_CELSIUS) : st.snowTemp;
    return t;
}

// No snow left to carry a temperature.
void clearTemperatures(const StepPart& s, CellState& st) {
    st.surfaceTemp = s.nodata;
    st.snowTemp = s.nodata;
}

// The temperatures an energy balance leaves; an empty pack has none.
void storeTemperatures(const StepPart& s, double surface, double snow, CellState& st) {
    st.surfaceTemp = surface;
    if (!s.layeredWithHeat) st.snowTemp = snow;
    if (st.total <= 0.0) st.surfaceTemp = st.snowTemp = s.nodata;
}

// Melt of the index and combination methods, mm per step before the share
// (0 for every other method).
double indexMelt(const Parameters& p, const CellInput& in, const StepPart& s) {
    const double T = s.T;
    const double n = s.n;
    switch (p.method) {
    case 1: case 8: case 9: case 10:
        return (T - p.T0) * p.DDF / n;
    case 2: case 12: case 13: case 14:
        return (p.c0 + p.c1 * in.wind) * (T - p.T0) / n;
    case 3: case 4: {
        if (s.P <= 2.4 / n) {
            const double k = in.hasRadiationCorrection ? (in.radiationCorrection + 1.0) / 2.0 : 1.0;
            return (T - p.T0) * p.meltFactor * k / n;
        }
        const double e = p.method == 3 ? satVapourPressureIce(T) : in.vaporPressure;
        const double windFactor = p.c0 + p.c1 * in.wind;
        const double M =
            0.006 * s.P * T + (windFactor + 0.6) * T / n + (e - 6.11) * windFactor * 1.510574018126888 / n;
        // Dry air can make the condensation term win; a negative melt
        // would draw the liquid storage below zero in the retention.
        return std::max(M, 0.0);
    }
    default:
        return 0.0;
    }
}

// Vapour pressure of the air in the energy balance, hPa.
double airVapourPressure(const CellInput& in) {
    return satVapourPressureEnergyBalance(in.temperature) * in.humidity;
}

// Moves up to `amount` mm of liquid water into the solid storage; returns
// the mass moved.
double refreezeLiquid(double amount, CellState& st) {
    if (st.liquid < amount) {
        const double moved = st.liquid;
        st.solid += st.liquid;
        st.liquid = 0.0;
        return moved;
    }
    st.liquid -= amount;
    st.solid += amount;
    return amount;
}

// Adds the latent mass U (mm, negative = sublimation) to the solid storage,
// never more than it holds; returns the mass applied.
double applyLatentMass(const Parameters& p, double U, CellState& st, Result& r) {
    const double before = st.solid;
    st.solid += U;
    if (st.solid < 0.0) {
        U = -before;
        st.solid = 0.0;
    }
    st.total = st.solid + st.liquid;
    if (p.layeredPack && U != 0.0) addPackChange(r, 1.0, U);
    return U;
}

// Q (W/m²) of a pack at the melting point or at the prescribed surface
// temperature Ts (K), scaled by EnBalScaling.
double warmSurfaceBalance(const Parameters& p, const CellInput& in, const StepPart& s, const SnowAndRain& w,
                          double e, double Ts, double Hlat) {
    const double LWin = incomingLongwave(p, in, s.Ta, e);
    return ((s.T * w.snow * HEAT_CAPACITY_ICE + s.T * w.rain * HEAT_CAPACITY_WATER) / (60.0 * s.dt) +
            (1.0 - in.albedo) * in.radiation * 60.0 / s.dt + LWin -
            p.LWOUTcorr * STEFAN_BOLTZMANN * std::pow(Ts, 4) + (1.8473 * in.wind + 3.393) * (s.Ta - Ts) + Hlat +
            HEAT_INPUT) *
           p.EnBalScaling;
}

// Warm energy balance: the heat above the melting point melts the pack,
// unless the wet-bulb temperature is at or below 0 °C, where the balance
// sublimates instead. Only sublimation changes the storages here.
void warmEnergyBalance(const Parameters& p, const CellInput& in, const StepPart& s, const SnowAndRain& w,
                       const StartTemperatures& t, CellState& st, Result& r) {
    const double e = airVapourPressure(in);
    const double Ts = in.hasSurfaceTemperature ? t.surface : ZERO_CELSIUS;
    const double Hlat = (3.21636 * in.wind + 5.9076) * (e - 6.1071);
    double Q = warmSurfaceBalance(p, in, s, w, e, Ts, Hlat);
    double Tp = t.snow;
    if (!s.layeredWithHeat && Q > 0.0 && (st.liquid > 0.0 || st.solid > 0.0))
        Tp += s.a * s.dt * 60.0 * Q / (HEAT_CAPACITY_WATER * st.liquid + HEAT_CAPACITY_ICE * st.solid);
    double Ls = s.a * s.dt * 60.0 * Hlat / LATENT_SUBLIMATION;
    const double Tw = wetBulbTemperature(s.T, e, in.elevation);
    double M = 0.0;
    if (Tw <= 0.0) {
        Ls = s.a * s.dt * 60.0 * (Hlat - Q) / LATENT_SUBLIMATION;
        Q = 0.0;
    } else if (!s.layeredWithHeat) {
        M = std::max(0.0, (Tp - ZERO_CELSIUS) * ICE_OVER_FUSION * st.solid);
    }
    if (!s.layeredWithHeat) Tp = ZERO_CELSIUS;
    // Condensation is not added to the pack in a melt step.
    if (Ls < 0.0) r.sublimation = -applyLatentMass(p, Ls, st, r);
    storeTemperatures(s, Ts, Tp, st);
    r.energyBalance = Q;
    // Tp already holds the share of the step: the melt is not scaled by it
    // a second time.
    r.melt = M;
}

// Refreezing of the combination methods by the seasonal melt factor.
void refreezeCombination(const Parameters& p, const CellInput& in, const StepPart& s, CellState& st, Result& r) {
    const double R = std::fabs(p.meltFactor * p.CRFR * (s.T - p.T0) / s.n) * s.a;
    const double refrozen = refreezeLiquid(R, st);
    st.total = st.solid + st.liquid;
    if (p.layeredPack && !p.heatTransfer && !in.onGlacier && refrozen > 0.0) addPackChange(r, 1.0, refrozen);
}

ColdBalance coldSurfaceBalance(const Parameters& p, const CellInput& in, const StepPart& s, const SnowAndRain& w) {
    const double e = airVapourPressure(in);
    ColdBalance f;
    f.shortwave = (1.0 - in.albedo) * in.radiation * 60.0 / s.dt;
    f.longwaveIn = incomingLongwave(p, in, s.Ta, e);
    f.LWOUTcorr = p.LWOUTcorr;
    f.sensibleFactor = 1.8473 * in.wind + 3.393;
    f.latentFactor = 3.21636 * in.wind + 5.9076;
    f.Ta = s.Ta;
    f.e = e;
    f.advected = s.T * w.snow * 35.0 / s.dt + s.T * w.rain * (HEAT_CAPACITY_WATER / 60.0) / s.dt;
    return f;
}

// Where the surface-temperature search starts, K: the melting point under
// liquid water or in air above 2 °C.
double startSurfaceTemperature(const CellInput& in, const StepPart& s, const StartTemperatures& t,
                               const CellState& st) {
    if (st.liquid > 0.0 || s.Ta > ZERO_CELSIUS + 2.0) return ZERO_CELSIUS;
    return in.hasSurfaceTemperature ? t.surface : s.Ta - 2.0;
}

struct SurfaceSearch {
    double Ts;       // K
    double balance;  // the last evaluation, W/m²
    int evaluations;
};

// Steps of 10 K towards the sign change of the balance, then secant-like
// steps that never leave the bracket; a fixed Ts is evaluated once.
SurfaceSearch searchSurfaceTemperature(const ColdBalance& f, double Ts, bool mayAdjust) {
    double s = -10.0;
    double previous = 0.0;
    bool bisecting = false;
    double balance = 0.0;
    int i = 0;
    for (;;) {
        balance = f(Ts);
        ++i;
        if (std::fabs(balance) <= BALANCE_TOLERANCE) break;
        if (i > MAX_ADJUSTED_EVALUATIONS || !mayAdjust) break;
        if (i == 1) {
            if (balance < 0.0) {
                Ts -= 10.0;
            } else {
                s = 10.0;
                Ts += 10.0;
            }
        } else if ((balance >= 0.0 && previous > 0.0) || (balance < 0.0 && previous <= 0.0)) {
            if (bisecting) s /= 2.0;
            Ts += s;
        } else {
            bisecting = true;
            const double ratio = std::fabs(balance / (balance - previous));
            s = ratio >= 1.0 ? -s / 2.0 : -ratio * s;
            Ts += s;
        }
        previous = balance;
    }
    return {Ts, balance, i};
}

// A searched surface temperature stays within [Ta - 13 K, 0 °C]; returns
// the latent flux (W/m²) at the final Ts.
double limitSurfaceTemperature(const CellInput& in, const ColdBalance& f, double& Ts) {
    double Hlat = latentFlux(f.latentFactor, f.e, Ts);
    if (in.hasSurfaceTemperature) return Hlat;
    if (Ts < f.Ta - 13.0) {
        Ts = f.Ta - 13.0;
        Hlat = latentFlux(f.latentFactor, f.e, Ts);
    }
    if (Ts > ZERO_CELSIUS) {
        Ts = ZERO_CELSIUS;
        Hlat = f.latentFactor * (f.e - 6.1071);
    }
    return Hlat;
}

// The snow temperature Tp relaxes towards the surface Ts, faster in a thin
// pack of W mm, never past Ts nor above 0 °C.
double relaxSnowTemperature(const StepPart& s, double Tp, double Ts, double W) {
    double Tn = Tp + 5.142857142857142 / (W * W) * (Ts - Tp) * s.dt * s.a;
    Tn = Tp < Ts ? std::min(Tn, Ts) : std::max(Tn, Ts);
    return std::min(Tn, ZERO_CELSIUS);
}

// The heat deficit of the last balance refreezes liquid water; refreezing
// all of it warms the pack by the released heat. Returns the snow
// temperature Tn after it.
double refreezeByBalance(const Parameters& p, const StepPart& s, double balance, double Ts, double Tn,
                         CellState& st, Result& r) {
    double X = -SECONDS_OVER_FUSION * s.a * s.dt * balance;
    if (X > 0.0 && st.liquid > 0.0) {
        const bool all = st.liquid < X;
        X = refreezeLiquid(X, st);
        if (all) {
            const double raised = Tn + FUSION_OVER_ICE * X / st.solid;
            Tn = raised >= Ts - 3.0 ? std::min(raised, ZERO_CELSIUS) : Ts - 3.0;
        }
        if (p.layeredPack) addPackChange(r, 1.0, X);
    }
    return Tn;
}

// Cold energy balance: search the surface temperature that closes the
// balance, relax the snow temperature, sublimate (or condense) and refreeze.
void coldEnergyBalance(const Parameters& p, const CellInput& in, const StepPart& s, const SnowAndRain& w,
                       const StartTemperatures& t, CellState& st, Result& r) {
    const ColdBalance f = coldSurfaceBalance(p, in, s, w);
    const bool mayAdjust = !in.hasSurfaceTemperature && (st.liquid <= 0.0 || (p.layeredPack && p.heatTransfer));
    const SurfaceSearch found = searchSurfaceTemperature(f, startSurfaceTemperature(in, s, t, st), mayAdjust);
    r.evaluations = found.evaluations;
    double Ts = found.Ts;
    const double Hlat = limitSurfaceTemperature(in, f, Ts);
    double Tn = relaxSnowTemperature(s, t.snow, Ts, st.total);
    const double U = applyLatentMass(p, s.a * s.dt * 60.0 * Hlat / LATENT_SUBLIMATION, st, r);
    if (!s.layeredWithHeat) Tn = refreezeByBalance(p, s, found.balance, Ts, Tn, st, r);
    st.total = st.solid + st.liquid;
    r.sublimation = -U;
    storeTemperatures(s, Ts, Tn, st);
    r.energyBalance = 0.0;
}

}  // namespace

Result computeSnowPoint(const Parameters& p, const CellInput& in, CellState& st) {
    Result r;
    r.precipitation = in.precipitation;
    const StepPart s = stepPartOf(p, in);
    const SnowAndRain w = splitRainSnow(p, in, r);
    accumulate(p, s, w, st, r);
    const StartTemperatures t = startTemperatures(p, in, s, st);

    if (s.T > p.T0) {
        // With no snow the liquid water is left to the caller's retention.
        if (st.solid <= 0.0) {
            clearTemperatures(s, st);
        } else if (s.energyBalance) {
            warmEnergyBalance(p, in, s, w, t, st, r);
        } else {
            r.melt = indexMelt(p, in, s) * s.a;
        }
        return r;
    }
    if (p.method == 3 || p.method == 4) {
        refreezeCombination(p, in, s, st, r);
    } else if (s.energyBalance) {
        if (st.solid <= 0.0)
            clearTemperatures(s, st);
        else
            coldEnergyBalance(p, in, s, w, t, st, r);
    }
    return r;
}

}  // namespace snowpoint
