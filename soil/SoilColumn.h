// The work vectors of one soil column and the per-layer look-ups the column
// kernels need.
//
// Layer index k of every vector: snow layers 1-S..0 (S = the largest snow
// layer count, 0 without the layered snow pack), soil layers 1..N (N = the
// largest soil layer count); entry 0 of a soil quantity is the soil surface
// (the surface elevation among the geodetic heights, the surface flux among
// the fluxes). The column's top index a is the index just above its
// uppermost existing layer (a = 0 without snow layers); every per-layer
// computation runs over k = a+1..N.
//
// Units: contents in m3/m3, heads, elevations and thicknesses in m, water
// fluxes in m/s (positive upwards; flux[k] passes the lower boundary of
// layer k), temperatures in degrees C, conductivities in W/(m K), heat
// capacities in J/(m3 K), heat fluxes in W/m2 (positive upwards).
//
// One SoilColumn is allocated per row and thread and reused for every cell
// of the row: the kernels never allocate.
#pragma once

#include <algorithm>
#include <vector>

#include "base/types.h"

class SoilColumn {
public:
    SoilColumn() = default;
    SoilColumn(int soilLayers, int snowLayers) { resize(soilLayers, snowLayers); }
    SoilColumn(const SoilColumn&) = delete;
    SoilColumn& operator=(const SoilColumn&) = delete;

    // Allocates every vector with 2*(N+S+1) values, zero-filled.
    void resize(int soilLayers, int snowLayers);
    // Zeroes every vector (a new cell).
    void clear();

    int soilLayers() const { return N; }
    int snowLayers() const { return S; }

    int N = 0;
    int S = 0;
    // Whether `unfrozen` holds liquid shares (heat transfer on); without
    // them every layer counts as fully liquid.
    bool hasUnfrozen = false;

    // --- water ---
    double* thickness = nullptr;      // dz
    double* thetaSat = nullptr;       // thetaHigh of the cell (after excess ice)
    double* thetaRes = nullptr;       // thetaLow of the cell
    double* theta = nullptr;          // current iterate
    double* heads = nullptr;          // hydraulic head
    double* geodetic = nullptr;       // z: elevation of the lower boundary; [0] surface
    double* flux = nullptr;           // q: through the lower boundary; [a] the surface
    // A ponded water step is solved again from its start, possibly in parts
    // (soilwater::iterateWaterStep): contents and fluxes at the step start,
    // and the sums of the parts' rates (m/s times the share of the step).
    double* thetaStep = nullptr;
    double* fluxStart = nullptr;
    double* fluxSum = nullptr;
    double* lateralSum = nullptr;
    double* riverInSum = nullptr;
    double* riverOutSum = nullptr;
    double* upwardExcess = nullptr;   // water pushed upwards out of a layer
    double* interflowOut = nullptr;   // lat: lateral outflow (interflow plus drainage)
    double* transpirationOut = nullptr;
    double* evaporationOut = nullptr;
    double* baseflowOut = nullptr;
    double* thetaStart = nullptr;     // theta0: content at the start of the iteration
    double* thetaIter = nullptr;      // thetaBar: damped iterate used for heads
    double* thetaFieldCap = nullptr;  // scratch
    double* thetaNew = nullptr;       // content produced by the balance
    double* psi0 = nullptr;           // suction of the start contents
    double* headGeo = nullptr;        // centre elevation
    double* riverIn = nullptr;        // inflow from a river per layer
    double* riverOut = nullptr;       // outflow to a river per layer
    double* saturatedK = nullptr;     // Ks per layer, refilled by every flux pass
    double* rootShare = nullptr;
    double* macroporeCapacity = nullptr;  // mm per layer
    double* macroporeInflow = nullptr;    // m/s per layer

    // --- heat ---
    double* temperature = nullptr;
    double* unfrozen = nullptr;       // SE: liquid share of the water
    double* unfrozenSlope = nullptr;  // dSE/dT on entry of the latent term, the latent term after it
    double* conductivity = nullptr;   // lambda
    double* heatCapacity = nullptr;   // C
    double* heatFlux = nullptr;       // G
    double* tempChange = nullptr;     // dT
    double* tempNew = nullptr;
    double* tempStart = nullptr;
    double* freezingTemp = nullptr;   // Tf of the soil layers
    double* source = nullptr;         // water added from outside the column, m/s
    double* dryConductivity = nullptr;  // DryThermalConduct of the layer's table row
    double* tableThetaSat = nullptr;    // theta_sat of the layer's table row
    double* triSub = nullptr;
    double* triDiag = nullptr;
    double* triSuper = nullptr;
    double* triRhs = nullptr;

private:
    std::vector<double> storage_;
};

// Per-layer look-ups of one cell's column. Soil layers use the cell's soil
// type with the layer's thetaRes/thetaSat mapping; snow layers (k < 1) use
// row k+S of the snow-layer table without the mapping. Implementations are
// read-only and safe to share between threads.
class ColumnHydraulics {
public:
    virtual ~ColumnHydraulics() = default;
    // Suction (m) at content theta of layer k.
    virtual double suction(int k, double theta, double low, double high) const = 0;
    // Relative conductivity (0..1) at content theta, frozen-share weight w.
    virtual double relativeConductivity(int k, double theta, double weight, double low, double high) const = 0;
    // Content at suction psi (m).
    virtual double thetaFromSuction(int k, double psi, double low, double high) const = 0;
    // Saturated conductivity (m/s) of layer k.
    virtual double saturatedConductivity(int k) const = 0;
    // Largest ratio of two neighbouring relative conductivities.
    virtual double maxRatio(int k) const = 0;
};

// Freezing and heat-capacity look-ups of one cell's column (same layer
// mapping as ColumnHydraulics).
class ColumnThermal {
public:
    virtual ~ColumnThermal() = default;
    // Liquid share SE and its slope dSE/dT of layers a+1..N from temperature
    // and content.
    virtual void unfrozenFraction(SoilColumn& c, int a) const = 0;
    // Volumetric heat capacity of layers a+1..N (the latent term of
    // unfrozenSlope added).
    virtual void heatCapacity(SoilColumn& c, int a, double rhoWater, double cWater, double cIce0,
                              double cIce20) const = 0;
};

inline void SoilColumn::resize(int soilLayers, int snowLayers) {
    N = soilLayers;
    S = snowLayers;
    const std::size_t len = static_cast<std::size_t>(2 * (N + S + 1));
    double** vectors[] = {&thickness,     &thetaSat,        &thetaRes,     &theta,         &heads,
                          &geodetic,      &flux,            &thetaStep,    &fluxStart,    &fluxSum,
                          &lateralSum,    &riverInSum,      &riverOutSum,  &upwardExcess, &interflowOut,  &transpirationOut,
                          &evaporationOut, &baseflowOut,    &thetaStart,   &thetaIter,     &thetaFieldCap,
                          &thetaNew,      &psi0,            &headGeo,      &riverIn,       &riverOut,
                          &saturatedK,    &rootShare,       &macroporeCapacity, &macroporeInflow,
                          &temperature,   &unfrozen,        &unfrozenSlope, &conductivity, &heatCapacity,
                          &heatFlux,      &tempChange,      &tempNew,      &tempStart,     &freezingTemp,
                          &source,        &dryConductivity, &tableThetaSat, &triSub,          &triDiag,      &triSuper,      &triRhs};
    const std::size_t count = sizeof vectors / sizeof vectors[0];
    storage_.assign(count * len, 0.0);
    for (std::size_t i = 0; i < count; ++i) *vectors[i] = storage_.data() + i * len + S;
}

inline void SoilColumn::clear() { std::fill(storage_.begin(), storage_.end(), 0.0); }
