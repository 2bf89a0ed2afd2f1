// Station values carried to a cell or point: inverse distance weighting
// (isotropic, or anisotropic in a frame rotated about the grid origin), the
// nearest station, and the nearest station carried to the cell's elevation
// with a lapse rate. Every operation only reads the stations and writes the
// caller's work array, so threads may call them at once.
#pragma once

#include <vector>

#include "base/types.h"

class DiagStream;
struct RegressionRecord;
struct MeshLookup;

// The stations of one file; arrays 1-based (element 0 unused).
struct StationView {
    int count = 0;
    const double* values = nullptr;
    const double* x = nullptr;
    const double* y = nullptr;
    const double* elevations = nullptr;
    const double* rotatedX = nullptr;  // the frame of the anisotropy ellipse
    const double* rotatedY = nullptr;
};

struct DistanceSettings {
    double nodataLimit = 9999.0;   // N: values below -N are missing
    int idwMode = 2000;            // floor(p * 1000)
    double idwWeight = 2.0;        // p
    double maxDistance = 0.0;      // D; squared when p is exactly 2
    double anisotropyRatio = 1.0;  // b/a
};

constexpr double HALF_PI = 1.570796326795;
constexpr double DEGREES_TO_RADIANS = 0.017453292519944444;

int idwModeOf(double idwWeight);

// (x, y) rotated about (xll, yll) by minus theta (radians): the main axis
// of the ellipse becomes the X' axis.
void rotateIntoEllipseFrame(double x, double y, double xll, double yll, double theta, double& xr, double& yr);

// work needs count + 1 elements; element i receives station i's weight.
double idwIsotropic(const StationView& s, const DistanceSettings& d, double x, double y, double* work);
// (xr, yr) already in the rotated frame.
double idwAnisotropic(const StationView& s, const DistanceSettings& d, double xr, double yr, double* work);
// Nearest station with a value; of stations at equal distance the last one.
double thiessenValue(const StationView& s, double nodataLimit, double x, double y, double* work);
// Nearest station with a value (of equal distances the first one) carried
// to elevation z with lapse rate g, inversion height h and the lapse rate
// gUpper above it (h and gUpper -9999: none).
double thiessenWithLapseRate(const StationView& s, double nodataLimit, int precipitationType, double x, double y,
                             double z, double g, double h, double gUpper);

// Everything one step of the cell loop reads, as plain pointers, so that
// the loop can run without the interpolator around it.
struct MeteoCellLoop {
    int method = 1;  // 1 to 12
    StationView stations;
    // Station-mesh methods: the second station file (6, 8), the look-up
    // stations of the cells (5, 6) and the spline of file 2 (8).
    StationView stations2;
    const MeshLookup* meshLookup = nullptr;
    double** secondSpline = nullptr;
    DistanceSettings distance;
    int precipitationType = 0;
    double lapseRate = 0.0, upperInversion = -9999.0, fixedUpperLapseRate = -9999.0;
    // Methods 2, 3, 10 and 11: the regression of the step and the share f
    // of the distance weighting in the mix (1 - f) * regression + f * idw.
    const RegressionRecord* regression = nullptr;
    double idwFraction = 0.0;

    // Equal-values case of the step: 0 not in force, 1 every station with
    // a value reports commonValue, 2 no station has a value.
    int equalValues = 0;
    double commonValue = 0.0;

    // Grids over the instance's rows: map and rotated coordinates,
    // elevation, zones, owning instance (may be null), master cells of the
    // response units (null outside that spin-up), the result and the
    // optional scaling grid.
    double** coordX = nullptr;
    double** coordY = nullptr;
    double** rotatedX = nullptr;
    double** rotatedY = nullptr;
    double** elevation = nullptr;
    double** zones = nullptr;
    double** mpiRegions = nullptr;
    double** hruMaster = nullptr;
    double** result = nullptr;
    double** scalingGrid = nullptr;
    const ColumnRange* columns = nullptr;  // indexed by row
    int rowFrom = 1, rowTo = 0;
    int rank = 0;
    double gridNodata = NODATA;
    // Kept by the caller between steps: the threads' work arrays, grown
    // when needed (null: the loop makes its own).
    std::vector<double>* workSpace = nullptr;

    double windowXmin = -1e300, windowXmax = 1e300, windowYmin = -1e300, windowYmax = 1e300;
    double scalingFactor = 1.0;
    double lowerLimit = -1e300, upperLimit = 1e300, lowerReplacement = 0.0, upperReplacement = 0.0;

    // Scenarios: the table of rows 1..scenarioRowCount with x, y in
    // columns 1 and 2 and the day value in column 15, or the monthly grid.
    int scenarioUse = 0;
    int scenarioMethod = 0;
    int scenarioRowCount = 0;
    double** scenarioTable = nullptr;
    double** scenarioGrid = nullptr;

    // Warning for cells that no station reaches (method 1).
    int searchRadiusWarning = 0;
    DiagStream* diag = nullptr;
};

// Value of a cell by a station-mesh method (5 to 8); v holds the spline
// value of the step for 7 and 8. Defined with the interpolator's mesh set-up.
bool meshMethodCellValue(const MeteoCellLoop& loop, int row, int col, double* work, double& v);

// Scenario summand or factor of a cell.
double scenarioValueAt(const MeteoCellLoop& loop, int row, int col, double x, double y);

// Scaling, limits, scenario and scaling grid applied to a cell's value.
double postProcess(const MeteoCellLoop& loop, double v, int row, int col, double x, double y);

// The value of a cell by methods 2, 3, 9, 10 and 11; false when the cell
// keeps its previous value untouched.
bool regressionCellValue(const MeteoCellLoop& loop, int row, int col, double x, double y, double* work,
                         double& v);

// Fills the result grid over the rows rowFrom..rowTo and their column
// ranges; rows are shared out among the OpenMP threads dynamically.
void meteoInterpolationCellLoop(const MeteoCellLoop& loop);
