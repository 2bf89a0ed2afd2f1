// Regions of the model domain (at most 30) and, per cell, up to three regions
// with weights, so that values computed per region blend smoothly across a
// transition distance at region borders. The region table lives in the
// owner's modelobject members (regionTable, regionIndex, regionCount,
// maxRegionCode).
#pragma once

#include "base/modelobject.h"

constexpr int MAX_REGIONS = 30;
constexpr int MAX_REGION_CODE = 32767;

// Region and weight grids of layers 1 to 3 (element 0 unused) with their
// grid-table positions; layers above the region count stay null / 0.
struct RegionGridState {
    double** regions[4] = {nullptr, nullptr, nullptr, nullptr};
    double** weights[4] = {nullptr, nullptr, nullptr, nullptr};
    int regionPositions[4] = {0, 0, 0, 0};
    int weightPositions[4] = {0, 0, 0, 0};
    double transitionDistance = 0.0;
};

// The whole procedure: region grid (one region of code 1 when none is
// given), "[region_transition_distance]" from the control file named by
// mo.controlFileName, region table, weight grids distributed and written
// once. Collective. Throws 3, 4, 11, 12, 17, 28.
void makeRegionWeightGrids(modelobject& mo, RegionGridState& state, int& configGridCount);
// Region table from the region grid at position, computed on instance 0 and
// broadcast; failures stop every instance with the same code. Collective.
void rankRegions(modelobject& mo, int position);
// Instance 0: the foreign regions and the weights of every cell with data.
void generateRegionWeights(modelobject& mo, RegionGridState& state);
// Frees the region table and clears its members.
void releaseRegionTable(modelobject& mo);
