// The evapotranspiration kernels against references computed here from
// their own sources: the reference grass of FAO-56 (Allen et al. 1998,
// Examples 18 and 19) by its Eq. 6 and Eq. 53, the daily extraterrestrial
// radiation, and hand values of HAMON, WENDLING and HAUDE.
#include <gtest/gtest.h>

#include <cmath>

#include "landsurface/EvapotranspirationKernels.h"

namespace {

constexpr double PI = 3.14159265358979323846;

// FAO-56 saturation vapour pressure (kPa) and slope (kPa/K).
double faoSaturation(double T) { return 0.6108 * std::exp(17.27 * T / (T + 237.3)); }
double faoSlope(double T) { return 4098.0 * faoSaturation(T) / ((T + 237.3) * (T + 237.3)); }

// Roughness length that makes the module's aerodynamic resistance the
// reference grass's 208/u.
double grassRoughness(double u) { return 20.0 * std::exp(-std::sqrt(208.0 * (1.0 + 0.54 * u) / (4.72 * u))); }

// One layer of reference grass: full cover, a leaf area index for which the
// night rule gives exactly 70 s/m and the day rule 70 s/m to 1e-8.
etp::LayerPart referenceGrass(double T, double wind, double stepMinutes) {
    etp::LayerPart p;
    p.T = T;
    p.stepMinutes = stepMinutes;
    p.hasPressure = true;
    p.coverage = 1.0;
    p.lai = 1.0 / (0.0004 * 70.0);
    p.rc = 70.0;
    p.z0 = grassRoughness(wind);
    p.ri = 70.0;
    p.rsoil = 100.0;
    p.wind = wind;
    p.top = true;
    p.lowest = true;
    p.hasNetRadiation = true;
    return p;
}

// Layer-1 transpiration of a step as the step forms it: night part, then
// day part, each with its share.
double stepTranspiration(etp::LayerPart p, double nightShare, double dayShare) {
    etp::LayerState state;
    double sum = 0.0;
    if (nightShare >= 0.01) {
        p.day = false;
        p.share = nightShare;
        sum += etp::penmanMonteith(p, state).transpiration;
    }
    if (dayShare >= 0.01) {
        p.day = true;
        p.share = dayShare;
        sum += etp::penmanMonteith(p, state).transpiration;
    }
    return sum;
}

}  // namespace

// Example 18: Uccle, 6 July; daily. FAO gives 3.9 mm/day. A net radiation
// of the step counts once, however the step divides into night and day.
TEST(PenmanMonteith, DailyReferenceGrassOfFao56Example18) {
    const double T = 16.9, u2 = 2.078, rn = 13.28, pKPa = 100.1, deficitKPa = 0.589;
    const double delta = faoSlope(T), gamma = 0.665e-3 * pKPa;
    const double fao = (0.408 * delta * rn + gamma * 900.0 / (T + 273.0) * u2 * deficitKPa) /
                       (delta + gamma * (1.0 + 0.34 * u2));
    EXPECT_NEAR(fao, 3.88, 0.01);

    etp::LayerPart p = referenceGrass(T, u2, 1440.0);
    p.pressure = pKPa * 10.0;
    p.hasVapour = true;
    p.vapour = etp::saturationVaporPressure(T) - deficitKPa * 10.0;
    p.netRadiation = rn * 1e6 / 3600.0;
    const struct {
        const char* where;
        double night, day;
    } shares[] = {{"polar day", 0.0, 1.0}, {"50.8 N", 0.3288, 0.6712}, {"equinox", 0.5, 0.5}};
    for (const auto& s : shares) {
        const double got = stepTranspiration(p, s.night, s.day);
        EXPECT_NEAR(got / fao, 1.0, 0.01) << s.where << ": " << got << " vs FAO " << fao;
    }
}

// Example 19: N'Diaye, 1 October, 14-15 h; hourly. FAO gives 0.63 mm/h.
// The fixture passes Rn - G as net radiation (no soil heat flux here).
TEST(PenmanMonteith, HourlyReferenceGrassOfFao56Example19) {
    const double T = 38.0, rh = 0.52, u2 = 3.3, rn = 1.749, g = 0.175, pKPa = 101.2;
    const double delta = faoSlope(T), gamma = 0.665e-3 * pKPa;
    const double es = faoSaturation(T), ea = es * rh;
    const double fao = (0.408 * delta * (rn - g) + gamma * 37.0 / (T + 273.0) * u2 * (es - ea)) /
                       (delta + gamma * (1.0 + 0.34 * u2));
    EXPECT_NEAR(fao, 0.63, 0.005);

    etp::LayerPart p = referenceGrass(T, u2, 60.0);
    p.pressure = pKPa * 10.0;
    p.humidity = rh;
    p.netRadiation = (rn - g) * 1e6 / 3600.0;
    const double got = stepTranspiration(p, 0.0, 1.0);
    EXPECT_NEAR(got / fao, 1.0, 0.02) << got << " vs FAO " << fao;
}

// Resistances and the passing of radiation through the layers.
TEST(PenmanMonteith, ResistancesAndExtinction) {
    EXPECT_NEAR(etp::aerodynamicResistance(3.0, 2.0), 25.0 / 2.08, 1e-9);
    EXPECT_NEAR(etp::aerodynamicResistance(0.1, 0.0), 4.72 * std::pow(std::log(200.0), 2), 1e-9);
    EXPECT_NEAR(etp::aerodynamicResistance(0.1, 0.0), 132.5, 0.05);
    EXPECT_NEAR(etp::canopyResistanceDay(50.0, 2.0, 0.5), 50.0 / 0.4, 1e-9);
    EXPECT_NEAR(etp::canopyResistanceNight(50.0, 4.0, 0.5), 1250.0, 1e-9);
    EXPECT_EQ(etp::canopyResistanceDay(50.0, 2.0, 0.0), 2500.0);
    EXPECT_EQ(etp::canopyResistanceNight(0.0, 2.0, 0.0), 0.0);

    // Top layer of leaf area index 4 takes 1 - e^(-0.3*4) of the net
    // radiation (Beer); the second layer works below the first with
    // r_a = 10 * 4 + r_a,top.
    etp::LayerPart p = referenceGrass(15.0, 2.0, 1440.0);
    p.lai = 4.0;
    p.hasPressure = false;  // from the elevation 0: 1013 hPa
    p.humidity = 0.7;
    p.netRadiation = 3000.0;
    p.day = true;
    p.share = 1.0;
    p.lowest = false;
    etp::LayerState state;
    etp::penmanMonteith(p, state);
    const double n = 3000.0 / (694.67 - 0.6589 * 15.0);
    EXPECT_NEAR(state.dayRemainder / n, 1.0 - 0.698806, 1e-6);
    const double raTop = state.raTop;

    etp::LayerPart below = p;
    below.top = false;
    below.lowest = true;
    below.coverage = 0.0;  // takes no radiation: all passes to the soil
    state.laiAbove = 4.0;
    const etp::LayerResult r = etp::penmanMonteith(below, state);
    EXPECT_NEAR(state.dayRemainder / n, 1.0 - 0.698806, 1e-6);
    // With c_v = 0 and r_c > 0 the layer transpires W/(G + 1 + 2500/r_a).
    const double ra = 40.0 + raTop;
    const double T = 15.0, es = etp::saturationVaporPressure(T), d = es * 0.3;
    const double t2 = T + 237.3;
    const double G = 25029.0 * std::exp(17.26 * T / t2) / (t2 * t2) * (2500.8 - 2.372 * T) /
                     (1.6158 * 1013.0);
    const double w = d * 0.216876 * 60.0 * 1440.0 / ((T + 273.15) * ra);
    EXPECT_NEAR(r.transpiration, w / (G + 1.0 + 2500.0 / ra), 1e-9);
    EXPECT_GT(r.soil, 0.0);
}

// A lake cell at night: no radiation is left (N < 0 leaves M = 0), so the
// open water evaporates W/(G + 1); no interception or soil evaporation.
TEST(PenmanMonteith, OpenWaterAtNight) {
    etp::LayerPart p = referenceGrass(10.0, 3.0, 1440.0);
    p.hasNetRadiation = false;
    p.hasPressure = false;
    p.humidity = 0.6;
    p.lake = true;
    p.z0Water = 0.001;
    p.diffuse = 0.2;
    p.sunshine = 0.5;
    p.share = 0.5;
    etp::LayerState state;
    const etp::LayerResult r = etp::penmanMonteith(p, state);
    const double T = 10.0, es = etp::saturationVaporPressure(T);
    const double t2 = T + 237.3;
    const double G = 25029.0 * std::exp(17.26 * T / t2) / (t2 * t2) * (2500.8 - 2.372 * T) / (1.6158 * 1013.0);
    const double ra = etp::aerodynamicResistance(0.001, 3.0);
    const double w = es * 0.4 * 0.216876 * 60.0 * 0.5 * 1440.0 / ((T + 273.15) * ra);
    EXPECT_NEAR(r.transpiration, w / (G + 1.0), 1e-9);
    EXPECT_EQ(r.interception, 0.0);
    EXPECT_EQ(r.soil, 0.0);
}

// Hand values of the empirical methods (mm per step).
TEST(EmpiricalEvapotranspiration, CaseTable) {
    const struct {
        const char* what;
        double got, expected;
    } cases[] = {
        // HAMON at the equator on a daily step: s_d = 0.5, PEC 1, T 20 °C
        {"HAMON", etp::hamon(20.0, 0.5, 1.0, 1440.0), 2.85196},
        {"HAMON with ETPHamonFactor 0.9", 0.9 * etp::hamon(20.0, 0.5, 1.0, 1440.0), 2.56676},
        {"HAMON potential evaporation, coverage 0.4", 0.6 * etp::hamon(20.0, 0.5, 1.0, 1440.0), 1.71117},
        // WENDLING: 5000 Wh/m² = 1800 J/cm², albedo 0.2, fk 1, 15 °C
        {"WENDLING", etp::wendling(5000.0, 0.2, 1.0, 15.0, 1440.0), 3.06188},
        {"WENDLING radiation capped at 21 Wh/m² per daylight minute",
         etp::wendling(etp::capRadiation(20000.0, 1440.0, 0.5), 0.2, 1.0, 15.0, 1440.0), 8.92268},
        // HAUDE at 14 h: 20 °C, relative humidity 0.5, fh 0.25
        {"HAUDE e_s", etp::haudeSaturation(20.0), 23.31833},
        {"HAUDE", etp::haude(20.0, 0.5, 0.25, 1440.0), 2.91479},
        {"HAUDE cap of 7 mm/day", etp::haude(20.0, 0.2, 1.0, 1440.0), 7.0},
        {"HAUDE hourly: cap before scaling", etp::haude(20.0, 0.5, 0.25, 60.0), 2.91479 / 24.0},
        {"HAUDE below 0 °C uses the ice constants", etp::haudeSaturation(-10.0),
         6.11 * std::exp(22.46 * -10.0 / (-10.0 + 272.46))},
    };
    for (const auto& c : cases) EXPECT_NEAR(c.got, c.expected, 2e-5 * std::fabs(c.expected) + 1e-9) << c.what;
    // Against the formula of Lu et al. (2005) with its own vapour pressure:
    // PET = 0.1651 Ld rho_sat K, Ld = daylight hours / 12.
    const double es = 6.108 * std::exp(17.27 * 20.0 / (20.0 + 237.3));
    EXPECT_NEAR(etp::hamon(20.0, 0.5, 1.0, 1440.0), 0.1651 * 1.0 * 216.7 * es / (20.0 + 273.3), 1e-3);
}

// The step's terms once, then a cell's sum, as the program computes it.
static double clearSkyOfCell(const double* cosZenith, int m, double subHours, double tau, double pressure) {
    double weight[26] = {0}, exponent[26] = {0};
    etp::clearSkyTerms(cosZenith, m, subHours, tau, weight, exponent);
    return etp::clearSkyRadiation(weight, exponent, m, pressure);
}

// Clear-sky radiation of a day summed over hourly daylight midpoints, at
// the equator on 22 March, against the daily extraterrestrial radiation;
// the midpoint rule overestimates it by about 0.3 %.
TEST(ClearSkyRadiation, DailySumAgainstExtraterrestrial) {
    const double lat = 0.0, decl = -0.1007 * PI / 180.0;
    const double ws = std::acos(-std::tan(lat) * std::tan(decl));
    const double h0 = 24.0 / PI * 1367.0 *
                      (std::cos(lat) * std::cos(decl) * std::sin(ws) + ws * std::sin(lat) * std::sin(decl));
    const double dayHours = 2.0 * ws * 12.0 / PI;
    const int m = static_cast<int>(std::ceil(dayHours - 0.001));
    const double dh = dayHours / m;
    double cosz[26] = {0};
    for (int i = 1; i <= m; ++i) {
        const double hourAngle = (-dayHours / 2.0 + (i - 0.5) * dh) * PI / 12.0;
        cosz[i] = std::sin(lat) * std::sin(decl) + std::cos(lat) * std::cos(decl) * std::cos(hourAngle);
    }
    const double r0 = clearSkyOfCell(cosz, m, dh, 1.0, 1013.0);
    EXPECT_GT(r0, h0);
    EXPECT_LT((r0 - h0) / h0, 0.005) << r0 << " vs " << h0;
    // Bouguer-Lambert with the air mass p/(1013 cos z).
    double expected = 0.0;
    for (int i = 1; i <= m; ++i) expected += 1367.0 * dh * cosz[i] * std::pow(0.7, 1.0 / cosz[i]);
    EXPECT_NEAR(clearSkyOfCell(cosz, m, dh, 0.7, 1013.0), expected, 1e-9);
    EXPECT_NEAR(expected, 6353.68, 3.0);
}

TEST(EtpSetUpHelpers, QuadraticThresholdAndLayerNames) {
    double r1, r2;
    EXPECT_EQ(etp::solveQuadratic(-3.0, 2.0, r1, r2), 2);
    EXPECT_DOUBLE_EQ(r1, 1.0);
    EXPECT_DOUBLE_EQ(r2, 2.0);
    EXPECT_EQ(etp::solveQuadratic(-2.0, 1.0, r1, r2), 1);
    EXPECT_EQ(etp::solveQuadratic(0.0, 1.0, r1, r2), 0);

    const struct {
        double cs[4];
        int status;
        double threshold;
    } cases[] = {
        {{0.072, -0.808, 1.749, -0.239}, 0, 0.24310291687},  // turning point in 0..1; 4.636 rejected
        {{-0.1, 0.5, 0.0, 0.0}, 0, 0.2},
        {{0.3, 0.0, 0.0, 0.0}, 136, 0.0},
        {{0.5, 0.5, 0.0, 0.0}, 10, 0.0},
        {{1.0, 0.0, 1.0, 0.0}, 10, 0.0},  // no real root
    };
    for (const auto& c : cases) {
        double t = -1.0;
        EXPECT_EQ(etp::sunshineThreshold(c.cs, t), c.status) << c.cs[0];
        if (c.status == 0) {
            EXPECT_NEAR(t, c.threshold, 1e-8);
        }
    }
    EXPECT_EQ(etp::layerFileName("etp.asc", 1), "etp_Layer_1.asc");
    EXPECT_EQ(etp::layerFileName("etp", 2), "etp_Layer_2");
    EXPECT_EQ(etp::layerFileName("../out.d/etp", 3), "../out_Layer_3.d/etp");
    EXPECT_NEAR(etp::cloudinessFromRatio(0.0), 0.997, 1e-12);
    EXPECT_EQ(etp::cloudinessFromRatio(1.2), 0.0);
}
