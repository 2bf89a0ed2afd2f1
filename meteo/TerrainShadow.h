// Terrain shadow and the slope/aspect incidence of the sun's beam over an
// elevation model held in memory. Grids are 1-based; row 1 is the northern
// edge, columns grow eastwards. Azimuths are radians clockwise from north,
// elevations and zenith angles radians.
#pragma once

#include <vector>

// Light of one sub-step [t - hs/2, t + hs/2] with sunrise R and sunset S in
// hours of [0, 24).
struct SubStepLight {
    double beforeSunrise = 0.0;  // b, hours
    double darkFraction = 0.0;   // d
    double lightFraction = 1.0;  // L
    bool night = false;
};
SubStepLight subStepLight(double sunrise, double sunset, double t, double hs);

// Clear-sky radiation of a sub-step of hs hours with light fraction L on a
// surface normal to the beam; 0 when the sun stands at 0.017 rad or lower.
double clearSkyBeam(double sunElevation, double hs, double lightFraction);

// The terms of a cell that never change: the slope's cosine and sine and
// the aspect in radians, from degrees.
struct CellOrientation {
    double cosSlope = 1.0, sinSlope = 0.0, aspect = 0.0;
};
CellOrientation cellOrientation(double slopeDegrees, double aspectDegrees);
// The sun of a sub-step: beam I, azimuth and the zenith's cosine and sine.
struct SubStepSun {
    double beam = 0.0, azimuth = 0.0, cosZenith = 1.0, sinZenith = 0.0;
    bool night = true;
};
SubStepSun subStepSun(double beam, double sunAzimuth, double zenith, bool night);
// The sloped radiation a cell gains in one sub-step: beam I times the cosine
// of incidence, cos s cos z + sin s sin z cos(A - aspect), 0 when shaded
// (shadow >= 0.5) or at night, as a horizontal surface when the relative
// sunshine is below 0.1 (sunshine < 0: no sunshine grid), and at most 5
// times the horizontal value.
double slopeRadiation(const SubStepSun& sun, const CellOrientation& cell, double shadow, double sunshine);

// Ratio of the sloped to the horizontal sum over a step; 0 without sun.
double exposureFactor(double slopeSum, double horizontalSum);

// The data cells of a grid (nrows x ncols, 1-based) as flags, row-major from
// row 1, column 1: 1 where the zone value is other than nodata, else 0. A
// byte per cell, an eighth of a copy of the zone grid, for every instance's
// sweep over the whole terrain.
std::vector<unsigned char> dataCellFlags(double** zones, int nrows, int ncols, double nodata);

// What bounds the terrain that can shade rows rowFrom..rowTo: the highest
// elevation of the grid (every cell, start cells included) and the lowest
// elevation of a data cell of those rows (m). A line of sight that leaves
// terrain more than (highest - lowestInWindow) / drop steps before the rows
// has sunk below every cell of them, so the walk may start there. Unknown
// (a non-finite value in the grid): highest is +inf and nothing is skipped.
struct ShadowRelief {
    double highest = 0.0;
    double lowestInWindow = 0.0;
};
ShadowRelief shadowRelief(double** elevation, const unsigned char* dataCells, int nrows, int ncols, int rowFrom,
                          int rowTo);
// Terrain shadow for a sun at azimuth A and elevation E over the rows
// rowFrom..rowTo of the grid (nrows x ncols; elevation and the data cells'
// flags are read whole, only these rows of shadow are written): lines are
// walked away from the sun, and a data cell (flag 1) below the line of
// sight gets 1 in shadow, a lit one 0. Start cells of the lines and cells
// that no line reaches keep what shadow holds; reset it beforehand. Along
// each line the terrain too far before the rows to shade them (relief) is
// skipped: the same shadow, bit for bit, as walking every line from the
// sun's edge, which an unknown relief (highest +inf) does.
void terrainShadowSweep(double** elevation, const unsigned char* dataCells, int nrows, int ncols, double cellsize,
                        double sunAzimuth, double sunElevation, double** shadow, int rowFrom, int rowTo,
                        const ShadowRelief& relief);
