// Elevation regression fitted from station values: groups at the lower
// inversion, overlap, clusters, the completion of missing lines, breaks,
// the fixed upper lapse rate and the residual trend, against values worked
// by hand; and the degenerate station sets that must not give NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "meteo/ElevationRegression.h"

namespace {

constexpr double N = 9999.0;
constexpr double MISSING = -N - 1.0;

struct Station {
    double x, y, a, v;
};

// Stations as 1-based arrays behind a StationView.
struct Stations {
    std::vector<double> x{0}, y{0}, a{0}, v{0};
    explicit Stations(const std::vector<Station>& list) {
        for (const Station& s : list) {
            x.push_back(s.x);
            y.push_back(s.y);
            a.push_back(s.a);
            v.push_back(s.v);
        }
    }
    StationView view() const {
        StationView s;
        s.count = static_cast<int>(x.size()) - 1;
        s.values = v.data();
        s.x = x.data();
        s.y = y.data();
        s.elevations = a.data();
        return s;
    }
};

ElevationFitParameters params(double zl = 500, double zu = 1000, double tolerance = 100, int overlap = 0,
                              double cluster = 50, double lapse = -9999) {
    ElevationFitParameters p;
    p.nodataLimit = N;
    p.lowerInversion = zl;
    p.upperInversion = zu;
    p.tolerance = tolerance;
    p.overlap = overlap;
    p.clusterRange = cluster;
    p.lapseRate = lapse;
    return p;
}

RegressionRecord fit(const std::vector<Station>& list, const ElevationFitParameters& p) {
    Stations s(list);
    RegressionRecord r;
    computeElevationRegression(s.view(), p, r);
    return r;
}

// Without map coordinates (grid nodata) the trend plane is left out.
double at(const RegressionRecord& r, double z, double x = -9999, double y = -9999) {
    return evaluateRegression(r, N, -9999.0, x, y, z);
}

// Stations of two straight lines 13 - 0.01 a below and 4 - 0.005 a above
// z_l, whose meeting point (1400) lies above z_u + tolerance.
const std::vector<Station> kTwoBands = {
    {0, 0, 100, 10}, {1000, 0, 200, 9}, {0, 1000, 300, 8}, {3000, 500, 1200, -2}, {2000, 2000, 1400, -3}};

struct FitCase {
    const char* name;
    std::vector<Station> stations;
    ElevationFitParameters p;
    // (elevation, expected value) pairs
    std::vector<std::pair<double, double>> values;
};

TEST(ElevationRegressionFit, ValuesWorkedByHand) {
    const std::vector<FitCase> cases = {
        // Overlap joins each station to the other group: both lines are the
        // line through the two points, U = z_l, L = 0, flat below 0.
        {"two stations far apart", {{0, 0, 300, 10}, {0, 0, 700, 6}}, params(),
         {{-10, 13}, {0, 13}, {300, 10}, {500, 8}, {900, 4}}},
        // Closer than the cluster range: the mean of both values everywhere.
        {"two stations within cluster range", {{0, 0, 480, 10}, {0, 0, 510, 6}}, params(),
         {{-10, 8}, {495, 8}, {2000, 8}}},
        // The station at a_above has no value, so nobody crosses z_l; the
        // lone lower point gets a line through it meeting line 2 at z_l.
        {"one lower point, two upper stations",
         {{0, 0, 300, 12}, {0, 0, 600, MISSING}, {0, 0, 700, 6}, {0, 0, 900, 4}},
         params(),
         {{-50, 18}, {300, 12}, {500, 8}, {900, 4}}},
        // The a_below station has no value: the lone upper point gets a line
        // through it meeting line 1 (11 - 0.01 a) at z_l.
        {"two lower stations, one upper point",
         {{0, 0, 100, 10}, {1000, 0, 200, 9}, {0, 1000, 300, 8}, {0, 0, 400, MISSING}, {500, 500, 1200, -2}},
         params(),
         {{300, 8}, {500, 6}, {850, 2}, {1200, -2}}},
        // Lines meet above z_u + tolerance: breaks at z_l and z_u, line 2
        // joins line 1 at 500 (value 6) to line 3 at 1000 (value -1).
        {"lines meeting above the inversion", kTwoBands, params(),
         {{100, 10}, {499, 6.01}, {500, 6}, {750, 2.5}, {1000, -1}, {1400, -3}}},
        {"fixed lapse rate above the inversion", kTwoBands, params(500, 1000, 100, 0, 50, -0.0065),
         {{1000, -1}, {1200, -2.3}}},
        {"single station", {{0, 0, 300, 7}}, params(), {{-100, 7}, {300, 7}, {3000, 7}}},
        {"single station with overlap", {{0, 0, 300, 7}}, params(500, 1000, 100, 1), {{300, 7}, {3000, 7}}},
        // A value of exactly -N does not count.
        {"value -N ignored", {{0, 0, 300, 7}, {0, 0, 900, -N}}, params(), {{300, 7}, {900, 7}}},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RegressionRecord r = fit(c.stations, c.p);
        for (const auto& [z, expected] : c.values) EXPECT_NEAR(at(r, z), expected, 1e-9) << "z=" << z;
    }
}

TEST(ElevationRegressionFit, BreaksAndLinesOfTwoBands) {
    const RegressionRecord r = fit(kTwoBands, params());
    EXPECT_DOUBLE_EQ(r.lowerBreak, 500);
    EXPECT_DOUBLE_EQ(r.upperBreak, 1000);
    EXPECT_NEAR(r.a1, 11, 1e-9);
    EXPECT_NEAR(r.b1, -0.01, 1e-12);
    EXPECT_NEAR(r.a2, 13, 1e-9);
    EXPECT_NEAR(r.b2, -0.014, 1e-12);
    EXPECT_NEAR(r.a3, 4, 1e-9);
    EXPECT_NEAR(r.b3, -0.005, 1e-12);
    // Every station lies on its line, so the residuals are all a1: a flat
    // plane at 11 that changes no value.
    EXPECT_NEAR(r.trendM, 11, 1e-6);
    EXPECT_NEAR(r.trendS, 0, 1e-9);
    EXPECT_NEAR(r.trendT, 0, 1e-9);
    EXPECT_NEAR(at(r, 750, 1234, 5678), 2.5, 1e-6);

    const RegressionRecord g = fit(kTwoBands, params(500, 1000, 100, 0, 50, -0.0065));
    EXPECT_NEAR(g.a3, 5.5, 1e-9);
    EXPECT_DOUBLE_EQ(g.b3, -0.0065);
}

// Four stations whose values are the line 11 - 0.01 a plus a plane
// 1 - 0.002 x that is orthogonal to the elevation fit: the residuals
// (v - line + a1) are 12 - 0.002 x.
std::vector<Station> trendStations(double fourthValue) {
    return {{0, 0, 100, 11}, {1000, 0, 200, 8}, {1000, 1000, 300, 7}, {0, 1000, 400, fourthValue}};
}

TEST(ElevationRegressionFit, ResidualTrendNeedsFourStations) {
    const RegressionRecord r = fit(trendStations(8), params());
    EXPECT_NEAR(r.a1, 11, 1e-9);
    EXPECT_DOUBLE_EQ(r.b1, 0);  // flat below elevation 0
    EXPECT_NEAR(r.b2, -0.01, 1e-12);
    EXPECT_NEAR(r.trendM, 12, 1e-9);
    EXPECT_NEAR(r.trendS, -0.002, 1e-12);
    EXPECT_NEAR(r.trendT, 0, 1e-12);
    EXPECT_NEAR(at(r, 250, 500, 500), 8.5, 1e-9);
    EXPECT_NEAR(at(r, -100, 0, 0), 12, 1e-9);
    // Off the map (nodata coordinates) the plane is left out.
    EXPECT_NEAR(at(r, 250, -9999, 500), 8.5, 1e-9);
    EXPECT_NEAR(at(r, 250, 0, 500), 9.5, 1e-9);
    EXPECT_NEAR(at(r, 0, -9999, 500), 11, 1e-9);

    for (double fourth : {MISSING, -N}) {
        const RegressionRecord three = fit(trendStations(fourth), params());
        EXPECT_DOUBLE_EQ(three.trendM, MISSING) << fourth;
        EXPECT_FALSE(std::isnan(at(three, 250, 500, 500)));
    }
}

TEST(ElevationRegressionFit, NoValidStationGivesMissing) {
    const RegressionRecord r = fit({{0, 0, 300, MISSING}, {0, 0, 700, -N}}, params(500, 1000, 100, 1, 50, -0.0065));
    EXPECT_DOUBLE_EQ(r.a1, MISSING);
    EXPECT_DOUBLE_EQ(r.upperBreak, MISSING);
    EXPECT_DOUBLE_EQ(at(r, 300), MISSING);
}

// Station sets that would divide by zero when fitted literally: every
// coefficient stays finite and the values are the sound ones.
TEST(ElevationRegressionFit, DegenerateSetsStayFinite) {
    struct Case {
        const char* name;
        std::vector<Station> stations;
        ElevationFitParameters p;
        std::vector<std::pair<double, double>> values;
    };
    const std::vector<Case> cases = {
        // One station joined to itself by the overlap without clustering.
        {"single station, cluster range 0", {{0, 0, 300, 7}}, params(500, 1000, 100, 1, 0), {{300, 7}, {900, 7}}},
        // All members at one elevation and no cluster range: flat at the mean.
        {"equal elevations, cluster range 0", {{0, 0, 300, 6}, {5, 0, 300, 8}, {9, 0, 300, 10}},
         params(500, 1000, 100, 0, 0), {{0, 8}, {300, 8}, {900, 8}}},
        {"equal elevations, cluster range 50", {{0, 0, 300, 6}, {5, 0, 300, 8}, {9, 0, 300, 10}},
         params(), {{0, 8}, {300, 8}, {900, 8}}},
        // A lone lower station exactly at z_l, the a_above station without
        // a value: line 2 carries on below.
        {"lone lower station at z_l", {{0, 0, 500, 12}, {0, 0, 600, MISSING}, {0, 0, 700, 6}, {0, 0, 900, 4}},
         params(), {{300, 10}, {500, 8}, {900, 4}}},
        // z_u = z_l and the lines meet outside: both breaks at 500, no band
        // between them to join.
        {"breaks at one elevation", kTwoBands, params(500, 500, 100), {{100, 10}, {500, 6}, {1400, -3}}},
        // Stations on one straight line in the map: no plane.
        {"collinear stations", {{0, 0, 100, 11}, {1000, 1000, 200, 8}, {2000, 2000, 300, 7}, {3000, 3000, 400, 8}},
         params(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RegressionRecord r = fit(c.stations, c.p);
        for (double f : {r.a1, r.b1, r.lowerBreak, r.a2, r.b2, r.upperBreak, r.a3, r.b3, r.trendM, r.trendS,
                         r.trendT})
            EXPECT_TRUE(std::isfinite(f));
        for (const auto& [z, expected] : c.values) EXPECT_NEAR(at(r, z), expected, 1e-9) << "z=" << z;
        for (double z : {-100.0, 0.0, 500.0, 1000.0, 3000.0}) EXPECT_TRUE(std::isfinite(at(r, z, 10, 20)));
    }
    EXPECT_DOUBLE_EQ(fit({{0, 0, 100, 11}, {1000, 1000, 200, 8}, {2000, 2000, 300, 7}, {3000, 3000, 400, 8}},
                         params())
                         .trendM,
                     MISSING);
}

TEST(ElevationRegressionFit, Determinant) {
    // Columns (2,0,1), (1,3,0), (0,1,4): det = 2*(3*4-1*0) - 1*(0*4-1*1) + 0 = 25.
    const double p[4] = {0, 2, 0, 1}, q[4] = {0, 1, 3, 0}, w[4] = {0, 0, 1, 4};
    EXPECT_DOUBLE_EQ(determinant3(p, q, w), 25);
    EXPECT_DOUBLE_EQ(determinant3(q, p, w), -25);
}

}  // namespace
