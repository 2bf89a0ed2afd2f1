// Cell kernels of the multi-layer groundwater model: finite differences of
//
//     S dh/dt = d/dx(T dh/dx) + d/dy(T dh/dy) + leakage + q
//
// on a raster of cells dx x dy (m), heads h (m), transmissivity T = b K
// (m^2/s) for a confined cell and (h - base) K for an unconfined one,
// storage coefficient S (-), leakage and prescribed inflow q in m/s per unit
// area (positive into the aquifer), sub-step dt in s.
//
// Pure functions: no model object, no MPI, no diagnostics. The loops of
// Gwflow_step.cpp call them per cell.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/types.h"

namespace gwk {

// Transmissivity of one cell in one direction (m^2/s). Unconfined when the
// head lies below top + 0.01 m (inclusiveLimit: at or below), then the wetted
// thickness h - top + reducedThickness times k; else gridThickness times k.
// Below its base an unconfined cell gives a negative value: it is dry.
double cellTransmissivity(double head, double top, double reducedThickness, double gridThickness,
                          double conductivity, bool inclusiveLimit);

// One side of a cell interface as the interface rule needs it.
struct InterfaceSide {
    double value = 0.0;         // cellTransmissivity of the side (<= 0: dry)
    double head = 0.0;          // m
    double conductivity = 0.0;  // m/s, in the interface direction
    double glacier = 0.0;       // glacier share clipped to [0, 1]
    bool usable = true;         // has data (and, with impermeable zone borders, the same zone)
};

// Transmissivity of the interface between cell and neighbour (m^2/s): the
// harmonic mean of two wet sides; into a dry side only from a higher wet
// one, with the wet side's value; never between two dry sides.
double interfaceTransmissivity(const InterfaceSide& cell, const InterfaceSide& neighbour);

// Leakage from the lower layer up into the upper one (m/s): head difference
// clipped to [-1, 1] m times the leakance (1/s). Downwards it is driven only
// by the head above the lower layer's top.
double leakage(double upperHead, double lowerHead, double lowerTop, double leakance);

// Time-weighted five-point update of one cell (method 1). Neighbour heads
// are already weighted by alpha; conductances C = T dy/dx (or T dx/dy).
struct PointStencil {
    double hN = 0, hE = 0, hS = 0, hW = 0;
    double cN = 0, cE = 0, cS = 0, cW = 0;
    double startHead = 0.0;    // head at the start of the sub-step, m
    double area = 0.0;         // dx dy, m^2
    double storage = 0.0;      // storage coefficient used for the cell
    double dt = 0.0;           // s
    double alpha = 1.0;        // 0 explicit, 1 implicit
    double source = 0.0;       // leakage balance plus prescribed inflow, m/s
};
// The head h1 solving A S (h1 - h0)/dt = sum C (hn - ha) + A source with
// ha = (1 - alpha) h0 + alpha h1.
double pointHead(const PointStencil& s);

// Storage of a layer below its top and at or above it: below, the
// drainable pores of layer 1; above, the layer's own (elastic) coefficient.
// The water a cell stores between two heads is a function of the heads
// alone, so the solve, the released water and the balance agree whichever
// side of the top a head lies on.
struct LayerStorage {
    double top = 0.0;         // m
    double unconfined = 0.0;  // below the top
    double confined = 0.0;    // at or above the top
    double at(double head) const { return head >= top ? confined : unconfined; }
};
// Water stored between startHead and head per unit area (m), negative when
// the head falls.
double storageChange(const LayerStorage& s, double startHead, double head);
// The head that stores the water dW (m per unit area) from startHead.
double headAfterStorageChange(const LayerStorage& s, double startHead, double dW);
// pointHead with the storage of the side of the top the new head lies on:
// a head that crosses the top fills (or drains) the pores up to it with the
// start side's coefficient and the rest with the other's. s.storage is
// ignored.
double pointHeadAcrossTop(PointStencil s, const LayerStorage& storage);

// Adaptive over-relaxation factor from the present change h1 - h0 and the
// previous change h0 - hp: ratio plus one, in (0, 2]; 1 after an oscillation
// or without a previous change.
double adaptiveRelaxation(double h1, double h0, double hp);

// Thomas algorithm for a[p] x[p-1] + d[p] x[p] + c[p] x[p+1] = r[p],
// p = 0..n-1 (a[0] and c[n-1] unused). d and r are overwritten. The systems
// built by the row solver are diagonally dominant (S > 0), so no pivoting.
void solveTridiagonal(const double* a, double* d, const double* c, double* r, double* x, int n);

// A cell oscillates when the head rose by more than e over the previous
// sub-step and falls by more than e over this one, or the reverse.
bool oscillates(double previousChange, double change, double e);

// Radioactive decay over one sub-step of dtMinutes for a half-life in days.
double decayFactor(double halfLifeDays, double dtMinutes);

// Rows of the control-point buffer for L layers: 2097152 bytes at
// 48 L + 24 bytes per row, at least one.
int controlPointCapacity(int layers);

// Name of the companion file of a heads file: "_old" before the last dot,
// or appended when there is none.
std::string oldHeadsFileName(const std::string& name);

// Largest sub-step (s) for which the explicit north-south term of the row
// solver stays stable: S dy^2 / (2 T); infinite for T <= 0.
double largestStableSubStep(double storage, double dy, double transmissivity);

// The heads a valid state can reach. The implicit solve (and the row
// solve within its stability limit) makes each new head a weighted mean of
// its start head and its neighbours' heads plus its sources over its
// storage (a discrete maximum principle): without sources the heads keep
// within the range of what the aquifer starts from and is held to (start
// heads, fixed heads and every start head the soil model gives layer 1; the
// tops and bases of the layers widen it to take in any wetting or drying),
// and sources move a head by at most their rate over its storage
// coefficient per second. A time weighting below 1 or an iteration stopped
// before it converged overshoots by changes within that range; one more
// width of the range on either side leaves room for them. A solve out of
// its stable range multiplies its heads from sub-step to sub-step and
// leaves that band within a few of them. Artesian heads above a layer's
// top and dry cells below its base lie within it.
struct HeadEnvelope {
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    void include(double value) {
        if (!std::isfinite(value)) return;
        low = std::min(low, value);
        high = std::max(high, value);
    }
};

// Whether a head has left every valid state: not finite, or beyond the
// envelope by more than its width plus the sources' allowance (m).
bool headRunsAway(double head, const HeadEnvelope& envelope, double allowance);

// Fastest a cell's sources can move its head (m/s): the prescribed inflow
// (hasInflow false: none) and the leakage to the layers above and below, at
// most 1 m of head difference times their leakance (1/s), over the smallest
// storage coefficient the solvers use for the cell.
double sourceHeadRate(double inflow, bool hasInflow, double leakanceAbove, double leakanceBelow,
                      double smallestStorage);

// Water released by a layer over a sub-step per unit area and second (m/s).
double releasedWater(double startHead, double head, double storage, double dt);

// Balance residual of a cell in mm: the water stored (m per unit area,
// storageChange) minus the net inflow volume (m^3) over the cell area (m^2).
double balanceResidualMm(double storedWater, double netInflowVolume, double area);

// Whether the iteration's progress line is due at the step ending at
// hour:minute, with minToIntEnd minutes from the data hour to the step end
// and the output control value in hours: always with 1, else at whole
// multiples of the control value (never at minute 0 or hour 0).
bool progressLineDue(int minute, int hour, double minToIntEnd, int outputControl);

}  // namespace gwk
