// Solar geometry of the sub-model base, checked against an independent
// published algorithm (the NOAA general solar position formulas with
// Spencer's Fourier series for declination and equation of time) and
// against plain vector geometry fed with the module's own declination and
// equation of time. The module uses a one-term cosine declination and a
// monthly equation-of-time table, so against the published series the
// tolerances below are the largest differences over a year; the module's
// own formula is pinned exactly where the two families differ.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "framework/teilmodellklasse.h"
#include "base/DiagStream.h"

namespace {

const int monthDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

int dayOfYear(int day, int month) {
    int n = day;
    for (int m = 1; m < month; m++) n += monthDays[m];
    return n;
}

// NOAA general solar position: declination (degrees) and equation of time
// (hours) for a day of the year and a clock hour.
struct Published {
    double declination;
    double equationOfTime;
};
Published published(int n, double hour) {
    const double g = 2.0 * kPi / 365.0 * (n - 1 + (hour - 12.0) / 24.0);
    const double eq = 229.18 * (0.000075 + 0.001868 * std::cos(g) - 0.032077 * std::sin(g) -
                                0.014615 * std::cos(2 * g) - 0.040849 * std::sin(2 * g));
    const double d = 0.006918 - 0.399912 * std::cos(g) + 0.070257 * std::sin(g) -
                     0.006758 * std::cos(2 * g) + 0.000907 * std::sin(2 * g) -
                     0.002697 * std::cos(3 * g) + 0.00148 * std::sin(3 * g);
    return {d / kDeg, eq / 60.0};
}

// Unit vector towards the sun in (east, north, up) for an hour angle
// measured from solar noon (radians, positive in the afternoon), by
// rotating the sun's equatorial direction into the local horizon frame.
struct Vec {
    double e, n, u;
};
Vec sunVector(double latitudeRad, double declinationRad, double hourAngleRad) {
    // Equatorial frame: x towards the meridian on the equator, y east, z pole.
    const double x = std::cos(declinationRad) * std::cos(hourAngleRad);
    const double y = -std::cos(declinationRad) * std::sin(hourAngleRad);
    const double z = std::sin(declinationRad);
    // Tilt about the east axis by the co-latitude.
    return {y, -x * std::sin(latitudeRad) + z * std::cos(latitudeRad),
            x * std::cos(latitudeRad) + z * std::sin(latitudeRad)};
}

class Module : public teilmodellklasse {
public:
    explicit Module(const SubmodelContext& c) : teilmodellklasse(c, "solar_test", true) {}
};

class SolarGeometry : public ::testing::Test {
protected:
    void SetUp() override {
        diag = new DiagStream("diag.xml", 4);
        SubmodelContext c;
        c.diag = diag;
        c.controlFileName = "none";
        // Without a zone index the base reads no section.
        module = new Module(c);
        module->referenceMeridian = 15.0;
        module->longitude = 8.0;
        module->latitude = 47.5;
    }
    void TearDown() override {
        module->releaseAll();
        delete module;
        delete diag;
    }
    DiagStream* diag = nullptr;
    Module* module = nullptr;
};

TEST_F(SolarGeometry, DeclinationAndEquationOfTimeFollowTheModuleFormula) {
    struct Case {
        int day, month;
        double declination, equationOfTimeHours;
    };
    const Case cases[] = {
        {1, 1, -23.4 * std::cos(11 * 0.017214206320607855), -3.2 / 60},
        {31, 1, -23.4 * std::cos(41 * 0.017214206320607855), (-3.2 * 1 / 31 - 13.6 * 30 / 31) / 60},
        {21, 6, -23.4 * std::cos(182 * 0.017214206320607855), (2.5 * 10 / 30 - 3.5 * 20 / 30) / 60},
        {31, 12, -23.4 * std::cos(375 * 0.017214206320607855), (11.3 * 1 / 31 - 3.2 * 30 / 31) / 60},
        // February has 28 days whatever the year.
        {1, 3, -23.4 * std::cos(70 * 0.017214206320607855), -12.6 / 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.day) + "." + std::to_string(c.month));
        EXPECT_NEAR(module->getSolarDeclination(c.day, c.month), c.declination, 1e-12);
        EXPECT_NEAR(module->getEquationOfTime(c.day, c.month), c.equationOfTimeHours, 1e-12);
    }
    EXPECT_NEAR(module->getSolarDeclination(1, 1), -22.9817, 1e-4);
    EXPECT_NEAR(module->getSolarDeclination(21, 6), 23.3991, 1e-4);
}

TEST_F(SolarGeometry, DeclinationAndEquationOfTimeAgreeWithPublishedSeriesOverTheYear) {
    // Largest differences over a year: 1.28 degrees and 1.52 minutes.
    for (int m = 1; m <= 12; m++) {
        for (int d = 1; d <= monthDays[m]; d++) {
            const Published p = published(dayOfYear(d, m), 12.0);
            ASSERT_NEAR(module->getSolarDeclination(d, m), p.declination, 1.3) << d << "." << m;
            ASSERT_NEAR(module->getEquationOfTime(d, m) * 60, p.equationOfTime * 60, 1.6)
                << d << "." << m;
        }
    }
}

TEST_F(SolarGeometry, SunElevationAndPositionMatchVectorGeometryAndPublishedValues) {
    const double latitudes[] = {0.0, 30.0, 47.5, 60.0, -35.0};
    const double longitude = 8.0;
    for (int m = 1; m <= 12; m++) {
        for (int d = 1; d <= monthDays[m]; d += 3) {
            for (double lat : latitudes) {
                for (int h = 0; h <= 24; h++) {
                    SCOPED_TRACE("day " + std::to_string(d) + "." + std::to_string(m) + " lat " +
                                 std::to_string(lat) + " hour " + std::to_string(h));
                    const double elevation = module->getSunElevation(d, m, lat, longitude, h);
                    double azimuth = 0, elevationRad = 0;
                    module->getSunPosition(d, m, lat, longitude, h, azimuth, elevationRad);

                    // Same declination and equation of time, independent geometry.
                    const double solarTime =
                        h - (15.0 - longitude) / 15.0 + module->getEquationOfTime(d, m);
                    const Vec s = sunVector(lat * kDeg, module->getSolarDeclination(d, m) * kDeg,
                                            (solarTime - 12.0) * 15.0 * kDeg);
                    const double trueElevation = std::asin(s.u) / kDeg;
                    ASSERT_NEAR(elevation, std::fabs(trueElevation), 1e-5);
                    ASSERT_NEAR(elevationRad / kDeg, trueElevation, 1e-5);
                    const double horizontal = std::hypot(s.e, s.n);
                    if (horizontal > 1e-3) {
                        double trueAzimuth = std::atan2(s.e, s.n);
                        if (trueAzimuth < 0) trueAzimuth += 2 * kPi;
                        // The module mirrors the morning angle for every hour
                        // after solar noon, which is the true azimuth.
                        double diff = std::fabs(azimuth - trueAzimuth);
                        diff = std::fmin(diff, 2 * kPi - diff);
                        ASSERT_LT(diff / kDeg, 1e-4);
                    }

                    // Published algorithm: differences come from the
                    // declination and equation-of-time approximations only.
                    const Published p = published(dayOfYear(d, m), h);
                    const double ha = ((h + (longitude - 15.0) / 15.0 + p.equationOfTime) * 15.0 - 180.0) * kDeg;
                    const double cosZ = std::sin(lat * kDeg) * std::sin(p.declination * kDeg) +
                                        std::cos(lat * kDeg) * std::cos(p.declination * kDeg) * std::cos(ha);
                    ASSERT_NEAR(elevationRad / kDeg, 90.0 - std::acos(cosZ) / kDeg, 1.5);
                }
            }
        }
    }
}

TEST_F(SolarGeometry, ElevationSignAndAzimuthHalves) {
    // Equinox, solar noon on the equator (no longitude or time-zone offset).
    module->referenceMeridian = 0;
    const double noon = 12.0 - module->getEquationOfTime(21, 3);
    EXPECT_NEAR(module->getSunElevation(21, 3, 0.0, 0.0, noon), 90.0, 1.0);
    // At midnight the sun is below the horizon: the angle comes back unsigned.
    EXPECT_GT(module->getSunElevation(21, 6, 47.5, 0.0, 0.0), 0.0);
    double azimuth = 0, elevation = 0;
    module->getSunPosition(21, 6, 47.5, 0.0, 9.0, azimuth, elevation);
    EXPECT_LT(azimuth, kPi);
    EXPECT_GT(elevation, 0.0);
    module->getSunPosition(21, 6, 47.5, 0.0, 15.0, azimuth, elevation);
    EXPECT_GT(azimuth, kPi);
    // Sun in the zenith: no azimuth can be formed, south is taken.
    const double zenithNoon = 12.0 - module->getEquationOfTime(1, 4);
    const double declination = module->getSolarDeclination(1, 4);
    module->getSunPosition(1, 4, declination, 0.0, zenithNoon, azimuth, elevation);
    EXPECT_FALSE(std::isnan(azimuth));
    EXPECT_NEAR(elevation, kPi / 2, 1e-3);
}

TEST_F(SolarGeometry, CosineOfIncidenceIsTheAngleBetweenSunAndSlopeNormal) {
    struct Case {
        double aspectDeg, slopeDeg, azimuthDeg, zenithDeg;
    };
    const Case cases[] = {
        {0, 0, 120, 40},     // flat ground: cos of the zenith angle
        {180, 30, 180, 30},  // slope facing the sun: normal incidence
        {0, 30, 180, 30},    // slope facing away
        {90, 45, 200, 60},
        {270, 20, 90, 85},   // sun behind the slope: negative
    };
    for (const Case& c : cases) {
        const double aspect = c.aspectDeg * kDeg, slope = c.slopeDeg * kDeg;
        const double azimuth = c.azimuthDeg * kDeg, zenith = c.zenithDeg * kDeg;
        const Vec normal{std::sin(slope) * std::sin(aspect), std::sin(slope) * std::cos(aspect),
                         std::cos(slope)};
        const Vec sun{std::sin(zenith) * std::sin(azimuth), std::sin(zenith) * std::cos(azimuth),
                      std::cos(zenith)};
        EXPECT_NEAR(module->getCosineOfIncidence(aspect, slope, azimuth, zenith),
                    normal.e * sun.e + normal.n * sun.n + normal.u * sun.u, 1e-12)
            << c.aspectDeg << " " << c.slopeDeg;
    }
}

TEST_F(SolarGeometry, SunriseAndSunset) {
    // At the returned times the sun is on the horizon (module's own
    // geometry); against the published series the times differ by at most
    // 7.6 minutes up to 48 degrees of latitude.
    const double latitudes[] = {0.0, 30.0, 47.5, -35.0};
    for (int m = 1; m <= 12; m++) {
        for (int d = 1; d <= monthDays[m]; d += 5) {
            for (double lat : latitudes) {
                double rise = 0, set = 0;
                module->getSunriseSunset(d, m, lat, 8.0, rise, set);
                SCOPED_TRACE(std::to_string(d) + "." + std::to_string(m) + " lat " + std::to_string(lat));
                double azimuth = 0, elevation = 0;
                module->getSunPosition(d, m, lat, 8.0, rise, azimuth, elevation);
                ASSERT_NEAR(elevation / kDeg, 0.0, 1e-5);
                module->getSunPosition(d, m, lat, 8.0, set, azimuth, elevation);
                ASSERT_NEAR(elevation / kDeg, 0.0, 1e-5);

                const Published p = published(dayOfYear(d, m), rise);
                const double h0 = std::acos(-std::tan(lat * kDeg) * std::tan(p.declination * kDeg)) / kDeg;
                const double publishedRise = 12.0 - h0 / 15.0 + (15.0 - 8.0) / 15.0 - p.equationOfTime;
                ASSERT_NEAR(rise * 60, publishedRise * 60, 8.0);
            }
        }
    }
    // Equator at the equinox: 6 and 18 o'clock plus the corrections.
    module->referenceMeridian = 15.0;
    double rise = 0, set = 0;
    module->getSunriseSunset(21, 3, 0.0, 15.0, rise, set);
    const double eot = module->getEquationOfTime(21, 3);
    EXPECT_NEAR(rise, 6.0 - eot, 1e-9);
    EXPECT_NEAR(set, 18.0 - eot, 1e-9);
    // Polar day and polar night give the same answer.
    module->getSunriseSunset(25, 6, 70.0, 8.0, rise, set);
    EXPECT_EQ(rise, 24.0);
    EXPECT_EQ(set, 0.0);
    module->getSunriseSunset(20, 12, 70.0, 8.0, rise, set);
    EXPECT_EQ(rise, 24.0);
    EXPECT_EQ(set, 0.0);
}

TEST_F(SolarGeometry, DaylightShareOfAStep) {
    // The module's own clock: with longitude on the reference meridian the
    // equator at the equinox has sunrise 6 - EoT and sunset 18 - EoT; the
    // step ends are placed relative to those.
    module->latitude = 0.0;
    module->longitude = 15.0;
    module->referenceMeridian = 15.0;
    const double eot = module->getEquationOfTime(21, 3);
    const double rise = 6.0 - eot, set = 18.0 - eot;
    struct Case {
        const char* what;
        double interval;  // minutes
        int hour;
        double shiftHours;
        double night, day;
        int noDaylight;
        double before, after;
    };
    const Case cases[] = {
        {"daily step", 1440, 24, 0.0, (rise + 24 - set) / 24, 1 - (rise + 24 - set) / 24, 0, rise, 24 - set},
        {"hourly step after sunset", 60, 22, 0.0, 1.0, 0.0, 1, 0.0, 1.0},
        {"hourly step at noon", 60, 13, 0.0, 0.0, 1.0, 0, 0.0, 0.0},
        {"hourly step with sunrise", 60, 7, 0.0, rise - 6, 7 - rise, 0, rise - 6, 0.0},
        {"hourly step at night before sunrise", 60, 3, 0.0, 1.0, 0.0, 1, 0.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        module->timeInterval = c.interval;
        module->hoursToIntEnd = c.shiftHours;
        module->currentDate = ModelDate{0, c.hour, 21, 3, 2001};
        module->computeDaylightShare();
        EXPECT_NEAR(module->nightShare, c.night, 1e-9);
        EXPECT_NEAR(module->dayShare, c.day, 1e-9);
        EXPECT_EQ(module->noDaylight, c.noDaylight);
        EXPECT_NEAR(module->hoursBeforeSunrise, c.before, 1e-9);
        EXPECT_NEAR(module->hoursAfterSunset, c.after, 1e-9);
        EXPECT_NEAR(module->sunrise, rise, 1e-9);
        EXPECT_NEAR(module->sunset, set, 1e-9);
    }
    // A 30-minute step with sunset in its middle is half night.
    module->timeInterval = 30;
    module->hoursToIntEnd = set + 0.25 - 18.0;
    module->currentDate = ModelDate{0, 18, 21, 3, 2001};
    EXPECT_NEAR(module->computeDaylightShare(), 0.5, 1e-9);
    EXPECT_NEAR(module->dayShare, 0.5, 1e-9);
    // Polar night counts as daylight (sunrise and sunset both at midnight).
    module->latitude = 75.0;
    module->timeInterval = 60;
    module->hoursToIntEnd = 0;
    module->currentDate = ModelDate{0, 12, 20, 12, 2001};
    EXPECT_EQ(module->computeDaylightShare(), 0.0);
    EXPECT_EQ(module->noDaylight, 0);
}

}  // namespace
