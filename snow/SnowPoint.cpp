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

Result computeSnowPoint(const Parameters& p, const CellInput& in, CellState& st) {
    Result r;
    const double T = in.temperature;
    const double Ta = T + ZERO_CELSIUS;
    const double a = in.share;
    const double dt = p.intervalMinutes;
    const double n = 1440.0 / dt;
    const double P = in.precipitation;
    const bool layeredWithHeat = p.layeredPack && p.heatTransfer && !in.onGlacier;
    const double nodata = p.nodata;
    r.precipitation = P;

    // 1. Rain/snow split.
    double F;
    if (in.openWater)
        F = 0.0;
    else if (T > p.T0R + p.transzone)
        F = 0.0;
    else if (T <= p.T0R - p.transzone)
        F = 1.0;
    else
        F = (p.T0R + p.transzone - T) * 0.5 / p.transzone;
    r.snowShare = F;
    double snow, rain;
    if (!in.onGlacier) {
        snow = F * P;
        rain = (1.0 - F) * P;
        r.splitDone = true;
        r.snow = snow;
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
        snow += in.canopyUnload;
    } else {
        snow = in.glacierSnow;
        rain = in.glacierRain;
    }

    // 2. Accumulation.
    st.solid += a * snow;
    st.liquid += a * rain;
    st.total = st.solid + st.liquid;
    if (p.layeredPack && snow > 0.0) addPackChange(r, a, snow);

    // 3. Start temperatures of the energy balance (every method from 5 on
    // keeps them; the index methods among those hand in temporaries).
    double Ts0 = 0.0, Tp = 0.0;
    if (p.method >= 5) {
        if (st.surfaceTemp == nodata || st.surfaceTemp == 0.0) st.surfaceTemp = Ta - 3.0;
        Ts0 = st.surfaceTemp;
        if (in.hasSurfaceTemperature) Ts0 = in.surfaceTemperature;
        Ts0 = std::min(Ts0, ZERO_CELSIUS);
        Tp = (st.snowTemp == nodata || st.snowTemp == 0.0) ? std::min(Ta, ZERO_CELSIUS) : st.snowTemp;
    }
    const bool energyBalance = isEnergyBalanceMethod(p.method);

    if (T > p.T0) {
        // 4. Nothing to melt.
        if (st.solid <= 0.0) {
            st.surfaceTemp = nodata;
            st.snowTemp = nodata;
            return r;
        }
        // 5. Melt.
        double M = 0.0;
        switch (p.method) {
        case 1: case 8: case 9: case 10:
            M = (T - p.T0) * p.DDF / n;
            break;
        case 2: case 12: case 13: case 14:
            M = (p.c0 + p.c1 * in.wind) * (T - p.T0) / n;
            break;
        case 3: case 4:
            if (P <= 2.4 / n) {
                const double k = in.hasRadiationCorrection ? (in.radiationCorrection + 1.0) / 2.0 : 1.0;
                M = (T - p.T0) * p.meltFactor * k / n;
            } else {
                const double e = p.method == 3 ? satVapourPressureIce(T) : in.vaporPressure;
                const double windFactor = p.c0 + p.c1 * in.wind;
                M = 0.006 * P * T + (windFactor + 0.6) * T / n + (e - 6.11) * windFactor * 1.510574018126888 / n;
                // Dry air can make the condensation term win; a negative melt
                // would draw the liquid storage below zero in the retention.
                M = std::max(M, 0.0);
            }
            break;
        default:
            break;
        }
        if (!energyBalance) {
            r.melt = M * a;
            return r;
        }

        // 6. Warm energy balance.
        const double e = satVapourPressureEnergyBalance(T) * in.humidity;
        const double LWin = incomingLongwave(p, in, Ta, e);
        const double Ts = in.hasSurfaceTemperature ? Ts0 : ZERO_CELSIUS;
        const double Hlat = (3.21636 * in.wind + 5.9076) * (e - 6.1071);
        double Q = ((T * snow * HEAT_CAPACITY_ICE + T * rain * HEAT_CAPACITY_WATER) / (60.0 * dt) +
                    (1.0 - in.albedo) * in.radiation * 60.0 / dt + LWin -
                    p.LWOUTcorr * STEFAN_BOLTZMANN * std::pow(Ts, 4) + (1.8473 * in.wind + 3.393) * (Ta - Ts) +
                    Hlat + HEAT_INPUT) *
                   p.EnBalScaling;
        if (!layeredWithHeat && Q > 0.0 && (st.liquid > 0.0 || st.solid > 0.0))
            Tp += a * dt * 60.0 * Q / (HEAT_CAPACITY_WATER * st.liquid + HEAT_CAPACITY_ICE * st.solid);
        double Ls = a * dt * 60.0 * Hlat / LATENT_SUBLIMATION;
        const double Tw = wetBulbTemperature(T, e, in.elevation);
        M = 0.0;
        if (Tw <= 0.0) {
            Ls = a * dt * 60.0 * (Hlat - Q) / LATENT_SUBLIMATION;
            Q = 0.0;
        } else if (!layeredWithHeat) {
            M = std::max(0.0, (Tp - ZERO_CELSIUS) * ICE_OVER_FUSION * st.solid);
        }
        if (!layeredWithHeat) Tp = ZERO_CELSIUS;
        if (Ls < 0.0) {
            const double before = st.solid;
            st.solid += Ls;
            if (st.solid < 0.0) {
                st.solid = 0.0;
                Ls = -before;
            }
            st.total = st.solid + st.liquid;
            r.sublimation = -Ls;
            if (p.layeredPack) addPackChange(r, 1.0, Ls);
        }
        st.surfaceTemp = Ts;
        if (!layeredWithHeat) st.snowTemp = Tp;
        if (st.total <= 0.0) st.surfaceTemp = st.snowTemp = nodata;
        r.energyBalance = Q;
        // Tp already holds the share of the step: the melt is not scaled by
        // it a second time.
        r.melt = M;
        return r;
    }

    // 7. Refreezing of the combination methods.
    if (p.method == 3 || p.method == 4) {
        const double R = std::fabs(p.meltFactor * p.CRFR * (T - p.T0) / n) * a;
        double refrozen;
        if (st.liquid < R) {
            refrozen = st.liquid;
            st.solid += st.liquid;
            st.liquid = 0.0;
        } else {
            refrozen = R;
            st.liquid -= R;
            st.solid += R;
        }
        st.total = st.solid + st.liquid;
        if (p.layeredPack && !p.heatTransfer && !in.onGlacier && refrozen > 0.0) addPackChange(r, 1.0, refrozen);
        return r;
    }
    if (!energyBalance) return r;

    // 8. No snow to balance.
    if (st.solid <= 0.0) {
        st.surfaceTemp = nodata;
        st.snowTemp = nodata;
        return r;
    }

    // 9. Cold energy balance.
    const double e = satVapourPressureEnergyBalance(T) * in.humidity;
    ColdBalance f;
    f.shortwave = (1.0 - in.albedo) * in.radiation * 60.0 / dt;
    f.longwaveIn = incomingLongwave(p, in, Ta, e);
    f.LWOUTcorr = p.LWOUTcorr;
    f.sensibleFactor = 1.8473 * in.wind + 3.393;
    f.latentFactor = 3.21636 * in.wind + 5.9076;
    f.Ta = Ta;
    f.e = e;
    f.advected = T * snow * 35.0 / dt + T * rain * (HEAT_CAPACITY_WATER / 60.0) / dt;

    double Ts;
    if (st.liquid > 0.0 || Ta > ZERO_CELSIUS + 2.0)
        Ts = ZERO_CELSIUS;
    else
        Ts = in.hasSurfaceTemperature ? Ts0 : Ta - 2.0;
    const bool mayAdjust =
        !in.hasSurfaceTemperature && (st.liquid <= 0.0 || (p.layeredPack && p.heatTransfer));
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
    r.evaluations = i;

    double Hlat = latentFlux(f.latentFactor, e, Ts);
    if (!in.hasSurfaceTemperature) {
        if (Ts < Ta - 13.0) {
            Ts = Ta - 13.0;
            Hlat = latentFlux(f.latentFactor, e, Ts);
        }
        if (Ts > ZERO_CELSIUS) {
            Ts = ZERO_CELSIUS;
            Hlat = f.latentFactor * (e - 6.1071);
        }
    }

    double Tn = Tp + 5.142857142857142 / (st.total * st.total) * (Ts - Tp) * dt * a;
    Tn = Tp < Ts ? std::min(Tn, Ts) : std::max(Tn, Ts);
    Tn = std::min(Tn, ZERO_CELSIUS);

    double U = a * dt * 60.0 * Hlat / LATENT_SUBLIMATION;
    const double before = st.solid;
    st.solid += U;
    if (st.solid < 0.0) {
        U = -before;
        st.solid = 0.0;
        st.total = st.liquid;
    }
    if (p.layeredPack && U != 0.0) addPackChange(r, 1.0, U);

    if (!layeredWithHeat) {
        double X = -SECONDS_OVER_FUSION * a * dt * balance;
        if (X > 0.0 && st.liquid > 0.0) {
            if (X > st.liquid) {
                st.solid += st.liquid;
                X = st.liquid;
                st.liquid = 0.0;
                const double raised = Tn + FUSION_OVER_ICE * X / st.solid;
                Tn = raised >= Ts - 3.0 ? std::min(raised, ZERO_CELSIUS) : Ts - 3.0;
            } else {
                st.liquid -= X;
                st.solid += X;
            }
            if (p.layeredPack) addPackChange(r, 1.0, X);
        }
    }

    st.total = st.solid + st.liquid;
    r.sublimation = -U;
    st.surfaceTemp = Ts;
    if (!layeredWithHeat) st.snowTemp = Tn;
    if (st.total <= 0.0) st.surfaceTemp = st.snowTemp = nodata;
    r.energyBalance = 0.0;
    return r;
}

}  // namespace snowpoint
