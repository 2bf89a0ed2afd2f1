// Dump of a misbehaving water step of one soil column: the test that finds
// it, the snapshot of the column taken at the start of the step, the dump
// file's name, its binary layout and its readable companion, and the repair
// that sets the misbehaving values back into range.
//
// The test looks at the column after the Richards iteration:
//   dgw          baseflow b (m/s over the water step): b < -10, b > 10 or NaN
//   theta(l)     first layer l = 1-S..N with -9998.9 < theta < 0, with
//                theta > thetaSat + 0.001, or with theta NaN
//   thetasnow(l) first snow layer l = 2-S..0 with theta <= -9998.9 while
//                the layer above (l-1) holds theta > 0 (a hole in the pack)
//   heat(l)      first layer l = 1-S..N with T > -9998.9 and T outside
//                [-70, 70] degC, or T a strict extreme by more than 0.001 K
//                against all its references: its own old T, the old and new
//                T of the layers above and below; the top layer takes
//                Ts * n-factor in place of the layer above; the bottom layer
//                N takes the lower-boundary temperature as both the old and
//                the new T of the layer below ("old" = the snapshot).
//
// Binary layout (little endian, int = 4 bytes, double = 8 bytes, no
// padding), with N soil layers, S snow layers, V vegetation layers:
//   int deepest transpiration layer; double drainage flow of the flux
//   operation (m/s); double infiltration rate offered (m/s); double baseflow
//   (m/s); V+1 doubles real transpiration (mm); 14 layer vectors of N+S+1
//   doubles (layers -S..N): river inflow, river outflow, new content of the
//   balance, thetaIter, thetaStart, heads, geodetic, flux, interflowOut,
//   thetaSat, thickness, field capacity, thetaRes, theta;
//   [heat: 7 vectors of N+S+1 doubles: unfrozen share, temperature,
//   conductivity, latent-heat term, heat capacity, heat flux, new
//   temperature; double heat-step length (s)];
//   [snow: 4 stacks of S+1 doubles: solid water, liquid water, density,
//   thickness; doubles upperIndexSnow, solid, liquid and total snow storage];
//   int soil type position; V doubles land use of layers 1..V; ints hour,
//   day, month, year; doubles g, delta (s); int t-1;
//   [heat: double f, int heat steps per water step, double air temperature,
//   double Ts].
// Every value but the land use, Ts and the date comes from the snapshot.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/types.h"
#include "soil/SoilColumn.h"

namespace soildump {

constexpr double NODATA_LIMIT = -9998.9;
constexpr int LAYER_VECTORS = 14;
constexpr int HEAT_VECTORS = 7;
constexpr int SNOW_STACKS = 4;

struct Flags {
    bool heat = false, theta = false, dgw = false, thetaSnow = false;
    int heatLayer = 0, thetaLayer = 0, snowLayer = 0;
    bool any() const { return heat || theta || dgw || thetaSnow; }
};

// The extent of a dump: soil layers N, snow layers S, vegetation layers V,
// whether heat transfer and the layered snow pack are on.
struct Extent {
    int N = 0, S = 0, V = 1;
    bool heat = false, snow = false;
    int layers() const { return N + S + 1; }
};

// Bytes of the binary dump file.
std::size_t binarySize(const Extent& e);

// One water step's start, with the values the binary file and the text file
// take from it. Vectors are addressed from -S through `at` (index k+S).
struct Snapshot {
    Extent extent;
    int deepest = 1;
    double drainage = 0.0, infiltration = 0.0, baseflow = 0.0;
    std::vector<double> realTranspiration;       // V+1
    std::vector<double> layers[LAYER_VECTORS];   // N+S+1 each, in file order
    std::vector<double> heatLayers[HEAT_VECTORS];
    double heatStep = 0.0, heatSteps = 0.0, airTemperature = 0.0, surfaceTemperature = 0.0;
    int heatPerWater = 1;
    std::vector<double> snow[SNOW_STACKS];  // S+1 each
    double upperIndexSnow = 0.0, snowSolid = 0.0, snowLiquid = 0.0, snowTotal = 0.0;
    int soilType = 0;
    int hour = 0, day = 0, month = 0, year = 0;
    double waterSteps = 0.0, delta = 0.0;
    int topOffset = 0;  // t - 1

    // Sizes every vector for the extent once; later calls with the same
    // extent do not allocate.
    void shape(const Extent& e);
    double& at(int vector, int k) { return layers[vector][static_cast<std::size_t>(k + extent.S)]; }
    double& heatAt(int vector, int k) { return heatLayers[vector][static_cast<std::size_t>(k + extent.S)]; }
};

// What the cell solver knows of a water step besides the column; the
// first four values are those of the previous water step of the cell.
struct StepValues {
    int deepest = 1;             // deepest layer of the last transpiration extraction
    double drainage = 0.0;       // drainage flow of the last flux operation (m/s)
    double infiltration = 0.0;   // infiltration rate last offered (m/s)
    double baseflow = 0.0;       // the cell's "baseflow" (m/s)
    const double* realTranspiration = nullptr;  // vegetation layers 0..V
    const double* fieldCapacity = nullptr;      // content at 3.45 m suction, soil layers 1..N
    double heatStep = 0.0, heatSteps = 0.0;
    int heatPerWater = 1;
    double airTemperature = 0.0, surfaceTemperature = 0.0, nFactor = 1.0, lowerTemperature = 0.0;
    int soilType = 0;
    int hour = 0, day = 0, month = 0, year = 0;
    double waterSteps = 0.0, delta = 0.0;
    int top = 1;  // t
};

// Copies the column and the step's values into the snapshot (shaped).
void takeSnapshot(Snapshot& s, const SoilColumn& c, const StepValues& v);

// The snow stacks of a cell, levels 0..S.
struct SnowNow {
    const double* solid = nullptr;
    const double* liquid = nullptr;
    const double* thickness = nullptr;
    const double* density = nullptr;
};

// Copies levels 0..S of the pack's stacks and its four values into the
// snapshot; nothing when the snapshot's extent has no snow pack.
void takeSnowSnapshot(Snapshot& s, const SnowNow& pack, double upperIndexSnow, double solid, double liquid,
                      double total);

// Index of a layer vector in the snapshot (file order).
enum LayerVector {
    RIVER_IN, RIVER_OUT, THETA_NEW, THETA_ITER, THETA_START, HEADS, GEODETIC, FLUX, INTERFLOW,
    THETA_SAT, THICKNESS, FIELD_CAPACITY, THETA_RES, THETA
};
enum HeatVector { UNFROZEN, TEMPERATURE, CONDUCTIVITY, LATENT, HEAT_CAPACITY, HEAT_FLUX, TEMP_NEW };

// The current column after the iteration, as the test and the repair see it.
// Arrays are addressed by layer index (from 1-S; temperatures may be null
// without heat transfer).
struct ColumnNow {
    int N = 0, S = 0;
    int top = 1;                 // t, the column's top layer
    const double* theta = nullptr;
    const double* thetaSat = nullptr;
    const double* temperature = nullptr;
    double baseflow = 0.0;       // m/s over the water step
    double surfaceTemperature = 0.0;
    double nFactor = 1.0;
    double lowerTemperature = 0.0;
};

// The four tests; `oldTemperature` is the snapshot's temperature vector
// (addressed from 1-S as the column), null without heat transfer.
Flags testStep(const ColumnNow& now, const double* oldTemperature);

// "MPI_<instance>_" then the set flags as "heat(l)_", "theta(l)_", "dgw_",
// "thetasnow(l)_", then "dump_row_<r>_col_<c>_substep_<j>_<YYYYMMDDHH>.dmp".
std::string fileName(int instance, const Flags& f, int row, int col, int waterStep, int year, int month, int day,
                     int hour);

// The binary file's bytes: the snapshot, the current land use of layers
// 1..V and the current Ts.
std::string binaryImage(const Snapshot& s, const double* landuse, double surfaceTemperature);

// The readable companion (only with heat transfer or the layered snow
// pack). `now` holds the current heat vectors in the order of HeatVector
// (addressed from 1-S) and theta; `snowNow` the current snow stacks.
std::string textImage(const Snapshot& s, const double* theta, const double* const* heatNow, const SnowNow* snowNow,
                      double surfaceTemperature);

// Sets the flagged values back into range. dgw: baseflow below -10 becomes
// -10, anything else (NaN too) 10. theta: soil layers 1..N, negative or NaN
// contents become 0, contents above thetaSat + 0.001 become thetaSat. heat:
// soil layers 1..N, outside [-70, 70] clamped, a strict extreme (by more
// than 0.001) over its references becomes the largest (smallest) reference;
// layer 1 takes airTemperature * n-factor for the layer above, layer N the
// lower-boundary temperature for the layer below. Returns the new baseflow.
double repair(const Flags& f, int N, double* theta, const double* thetaSat, double* temperature,
              const double* oldTemperature, double baseflow, double airTemperature, double nFactor,
              double lowerTemperature);

}  // namespace soildump
