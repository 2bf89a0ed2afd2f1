// Look-up tables of a soil layer: water content, suction and relative
// conductivity on 30 fixed suction steps (van Genuchten-Mualem), and the
// freezing tables (liquid saturation and its slope below 0 degrees C, the
// freezing-point shift by relative saturation).
#include <algorithm>
#include <cmath>

#include "config/SoilTable.h"

// Fills one layer's tables from its van Genuchten parameters, which must be set before the call.
// The two end steps are fixed by hand: step 0 is saturated, and the last step gets theta_res and
// conductivity 0 whatever the formula would give at that suction.
void SoilTypeEntry::buildLookupTables(int layer) {
    const double a = alpha[layer];
    const double n = Par_n[layer];
    const double m = Par_m[layer];
    const double tau = Par_tau[layer];
    const double ts = theta_sat[layer];
    const double tr = theta_res[layer];
    StepTable& psi = suctionStep[layer];
    StepTable& thetaS = thetaAtSuctionStep[layer];
    StepTable& thetaK = thetaAtConductivityStep[layer];
    StepTable& kr = relConductivityAtStep[layer];
    for (int i = 0; i <= SOIL_STEP_COUNT; ++i) psi[i] = SOIL_SUCTION_STEPS[i];
    thetaS[0] = ts;
    thetaK[0] = ts;
    thetaK[1] = ts;
    thetaS[SOIL_STEP_COUNT] = tr;
    thetaK[SOIL_STEP_COUNT] = tr;
    kr[0] = 1.0;
    for (int i = 1; i < SOIL_STEP_COUNT; ++i) {
        // se is the effective saturation, 1 at theta_sat and 0 at theta_res. For alpha 5, n 2, m
        // 0.5 at step 14 (suction 0.2), psi * a is 1, so se = 0.5^0.5 = 0.707, inner = 1 - 0.5^0.5
        // = 0.293, and with tau 0.5 kr is about 0.072.
        const double se = std::pow(1.0 / (1.0 + std::pow(psi[i] * a, n)), m);
        const double theta = tr + (ts - tr) * se;
        thetaS[i] = theta;
        thetaK[i] = theta;
        const double inner = 1.0 - std::pow(1.0 - std::pow(se, 1.0 / m), m);
        kr[i] = std::pow(se, tau) * inner * inner;
    }
    kr[SOIL_STEP_COUNT] = 0.0;
    bool falls = true;
    // Equal neighbours still count as falling, which matters because steps 0 and 1 both have
    // suction 0 and dry steps can lie very close together. A NaN in the table makes the comparison
    // false and so clears the flag.
    for (int i = 1; i < SOIL_STEP_COUNT; ++i) falls = falls && thetaS[i] >= thetaS[i + 1];
    suctionStepsFall[layer] = falls ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Freezing

void SoilTypeEntry::buildSaturationTables(int layer, double suctionPerDegree) {
    const int N = freezingStepCount;
    // dT is negative because freezingRangeLow lies below 0: a range down to -10 in 1000 steps
    // gives -0.01 per step, so index j rises as the temperature falls.
    const double dT = freezingRangeLow / N;
    const double a = alpha[layer];
    const double n = Par_n[layer];
    const double m = Par_m[layer];
    const double s = suctionPerDegree;
    std::vector<double>& sat = liquidSaturationTable[layer];
    std::vector<double>& slope = liquidSaturationSlopeTable[layer];
    std::vector<double>& shift = freezingShiftTable[layer];

    sat[0] = 1.0;
    slope[0] = 0.0;
    shift[0] = std::fabs(freezingRangeLow);
    double largest = 0.0;
    double tPeak = 0.0;
    for (int j = 1; j <= N; ++j) {
        const double t = j * dT;
        const double psi = std::fabs(t * s);
        const double x = a * psi;
        const double xn = std::pow(x, n);
        sat[j] = std::pow(1.0 / (1.0 + xn), m);
        // Derivative of sat with respect to temperature. It comes out positive for a positive
        // suctionPerDegree because warming towards 0 lowers the suction and raises the liquid
        // share.
        slope[j] = m * n * a * s * std::pow(x, n - 1.0) * std::pow(1.0 + xn, -m - 1.0);
        if (slope[j] > largest) {
            largest = slope[j];
            tPeak = t;
        }
    }

    // For each relative saturation k / N, takes that share of the peak slope and searches from the
    // cold end for the temperature th where the slope curve reaches it. At k = N this is the peak
    // itself and the shift is 0; smaller k lead to colder th and a larger shift.
    for (int k = 0; k <= N; ++k) {
        const double g = (static_cast<double>(k) / N) * largest;
        double h = N;
        if (g >= slope[N]) {
            int l = N;
            while (l > 0 && g > slope[l]) --l;
            if (l < N) {
                // The search stopped with slope[l] >= g > slope[l + 1], so the divisor is
                // positive. h is a fractional step: f = 0.25 at l = 40 gives 40.75.
                const double f = (g - slope[l + 1]) / (slope[l] - slope[l + 1]);
                h = (1.0 - f) * (l + 1) + f * l;
            }
        }
        const double th = h * dT;
        if (th >= tPeak) {
            shift[k] = 0.0;
        } else if (th >= 1.2999999999999998 * tPeak) {
            // Reduces to half of th - tPeak. With tPeak = -1 and th = -1.2 the shift is -0.1. At
            // 1.3 * tPeak this branch and the next both give 0.15 * tPeak, so the curve has no
            // jump there. The stored values are negative; freezingPointShift returns their size.
            shift[k] = th - ((th - tPeak) * (0.5 / tPeak) + 1.0) * tPeak;
        } else {
            shift[k] = th - 1.15 * tPeak;
        }
    }
}

double SoilTypeEntry::freezingPointShift(int layer, double relativeSaturation) const {
    const int N = freezingStepCount;
    const std::vector<double>& table = freezingShiftTable[layer];
    const double q = N * relativeSaturation;
    // Decided on q itself so that the conversion below is always defined
    // (truncation toward zero: q in (-1, 0) still interpolates at step 0).
    if (!(q > -1.0)) return std::fabs(table[0]);
    // At full saturation or above there is no step e + 1 to interpolate with, so the last entry is
    // used directly.
    if (q >= N) return std::fabs(table[N]);
    const int e = static_cast<int>(q);
    const double f = q - e;
    return std::fabs((1.0 - f) * table[e] + f * table[e + 1]);
}

void SoilTypeEntry::liquidAt(int layer, double temperature, double relativeSaturation, double& fraction,
                             double& slope) const {
    // The shift is added, so a drier layer has to get colder before it starts to freeze: with a
    // shift of 0.5, a layer at -0.3 has tEff = 0.2 and counts as fully liquid. The slope is then 0
    // as well.
    const double tEff = temperature + freezingPointShift(layer, relativeSaturation);
    if (tEff >= 0.0) {
        fraction = 1.0;
        slope = 0.0;
        return;
    }
    const int N = freezingStepCount;
    const double q = N * tEff / freezingRangeLow;
    int e = static_cast<int>(q);
    const double f = q - e;
    if (e < 0) e = 0;
    // Keeps e + 1 within the table when q reaches N, as it does at freezingRangeLow with no shift.
    if (e > N - 1) e = N - 1;
    const std::vector<double>& sat = liquidSaturationTable[layer];
    const std::vector<double>& sl = liquidSaturationSlopeTable[layer];
    fraction = (1.0 - f) * sat[e] + f * sat[e + 1];
    slope = (1.0 - f) * sl[e] + f * sl[e + 1];
}

void SoilTypeEntry::computeUnfrozenFraction(int offset, double* fraction, double* slope, const double* temperature,
                                            const double* theta, const double* thetaRes,
                                            const double* thetaSat) const {
    // The cell arrays are addressed by offset + i, but thetaRes and thetaSat by the layer i alone.
    // Temperatures outside the table range skip the look-up; exactly 0 still goes through
    // liquidAt, which returns 1 because the shift is not negative.
    for (int i = 1; i <= layerCount; ++i) {
        const int k = offset + i;
        const double t = temperature[k];
        if (t > 0.0 || t <= freezingRangeLow) {
            fraction[k] = t > 0.0 ? 1.0 : 0.0;
            slope[k] = 0.0;
            continue;
        }
        const double s = (theta[k] - thetaRes[i]) / (thetaSat[i] - thetaRes[i]);
        liquidAt(i, t, s, fraction[k], slope[k]);
    }
}

double SoilTypeEntry::computeLiquidFraction(int layer, double temperature, double theta, double thetaRes,
                                            double thetaSat) const {
    if (temperature > 0.0) return 1.0;
    if (temperature <= freezingRangeLow) return 0.0;
    double fraction, slope;
    liquidAt(layer, temperature, (theta - thetaRes) / (thetaSat - thetaRes), fraction, slope);
    return fraction;
}

double SoilTypeEntry::computeLiquidFractionSlope(int layer, double temperature, double theta, double thetaRes,
                                                 double thetaSat) const {
    if (temperature > 0.0 || temperature < freezingRangeLow) return 0.0;
    double fraction, slope;
    liquidAt(layer, temperature, (theta - thetaRes) / (thetaSat - thetaRes), fraction, slope);
    return slope;
}

void SoilTypeEntry::computeHeatParameters(int offset, const double* temperature, double* heatCapacity,
                                          const double* liquidFraction, const double* addend, const double* theta,
                                          double rhoWater, double cWater, double cIce0, double cIce20) const {
    for (int i = 1; i <= layerCount; ++i) {
        const int k = offset + i;
        const double t = temperature[k];
        double cIce;
        if (t >= 0.0) {
            cIce = cIce0;
        } else if (t < -20.0) {
            cIce = cIce20;
        } else {
            // Linear between cIce0 at 0 degrees and cIce20 at -20; at -10 both have weight 0.5.
            // The branches around it hold the end values constant outside that range.
            cIce = cIce0 * (1.0 + 0.05 * t) - 0.05 * t * cIce20;
        }
        const double fl = liquidFraction[k];
        // Heat capacity per volume: the ice and liquid mix times the water mass, plus the dry
        // matter, plus the caller's addend.
        heatCapacity[k] = ((1.0 - fl) * cIce + fl * cWater) * (rhoWater * theta[k]) +
                          DryHeatCapacity[i] * DryDensity[i] + addend[k];
    }
}

void SoilTypeEntry::frozenConductivity(double* conductivity, const double* liquidFraction, const double* theta,
                                       const double* thetaRef) const {
    for (int i = 1; i <= layerCount; ++i) {
        if (liquidFraction == nullptr) {
            conductivity[i] = ksat[i];
            continue;
        }
        // Filling of the layer relative to thetaRef, kept between 0 and 1. The negated test also
        // turns a NaN ratio into 0.001.
        double r = theta[i] / thetaRef[i];
        if (r > 1.0) r = 1.0;
        if (!(r > 0.0)) r = 0.001;
        double k = relativeConductivity(i, theta[i], 1.0, -1.0, -1.0) * ksat[i];
        // The logarithm below needs a positive value, and a dry layer can have conductivity 0.
        if (!(k > 0.0)) k = 1e-23;
        // Interpolates in log space between the unfrozen conductivity k and the frozen minimum,
        // with the ice share times the filling as weight. For liquid fraction 0.25 and r = 0.8, w
        // is 0.6; k = 1e-5 and a minimum of 1e-10 then give 1e-8.
        const double w = (1.0 - liquidFraction[i]) * r;
        conductivity[i] = std::exp((1.0 - w) * std::log(k) + w * logKMinFrozenSoil);
    }
}

double SoilTypeEntry::getDryConductivityFactor(int layer) {
    if (dryConductivityFactor > 0.0) return dryConductivityFactor;
    // The solid share 1 - theta_sat is the exponent: conductivity 4 with theta_sat 0.5 gives 2. A
    // positive result stays in the member, so later calls skip the power function.
    dryConductivityFactor = std::pow(DryThermalConduct[layer], 1.0 - theta_sat[layer]);
    return dryConductivityFactor;
}

double SoilTypeEntry::getWaterConductivityFactor(int layer, double conductivity) {
    if (waterConductivityFactor > 0.0) return waterConductivityFactor;
    // Counterpart of getDryConductivityFactor with the pore share as exponent: conductivity 0.64
    // and theta_sat 0.5 give 0.8.
    waterConductivityFactor = std::pow(conductivity, theta_sat[layer]);
    return waterConductivityFactor;
}
