// Land-use, soil and irrigation grids are read as grids of user codes; the
// parameter tables list their entries with these codes in any order. The
// checks here make sure every code used inside the catchment has an entry,
// then write the 1-based table position in place of each code, so that every
// later consumer finds a cell's parameters by direct indexing.
#pragma once

#include <vector>

#include "base/modelobject.h"

// The codes of a parameter table: element 0 holds the entry count n,
// elements 1..n the entry codes in table order.
using TableCodes = std::vector<int>;

// The layer codes of one multilayer land-use entry, as held by the entry:
// both lists are counted (element 0 the count, layers 1..layerCount).
// layerCodes is rewritten into land-use positions; layerCodesAsRead stays
// as read and is what the codes are compared with.
struct MultilayerLayerCodes {
    int code = 0;
    int layerCount = 0;
    std::vector<int>* layerCodes = nullptr;
    const std::vector<int>* layerCodesAsRead = nullptr;
};

// All three: gridIndex is the grid-table position of the grid (0: the grid
// does not exist, nothing happens). Checks and replacement run on instance 0
// over the whole grid; cells are checked where the zone grid (entry 1) holds
// a value above nodata. The rewritten grid is then handed to the instances
// (scatter and halo exchange). Collective: every instance calls them in the
// same order (land use, irrigation, soil). They return the grid's data.

// multilayer: the multilayer entries in table order, or null when the
// control file has no multilayer table. With it, the grid holds multilayer
// codes (code 311) and every layer code is checked against the land-use table
// (code 312) and replaced by its land-use position; without it the grid holds
// land-use codes (code 31).
double** checkLanduseCodes(modelobject& mo, int gridIndex, const TableCodes& landuseCodes,
                           std::vector<MultilayerLayerCodes>* multilayer);
// Code 32.
double** checkSoilCodes(modelobject& mo, int gridIndex, const TableCodes& soilCodes);
// Cells whose irrigation value is 0 or below are not irrigated and not
// checked. Code 31.
double** checkIrrigationCodes(modelobject& mo, int gridIndex, const TableCodes& irrigationCodes);

// Instance 0, over the whole grid: every cell (inZonesOnly: every cell where
// the zone grid, entry 1, holds a value above nodata) must hold a finite
// number. A NaN or infinity would pass every comparison with nodata and
// reach an index or a conversion to an integer; it stops the run with a
// FATAL naming the grid, its file, the row and the column (1-based, from the
// top row), with `code`.
void checkFiniteCells(modelobject& mo, int gridIndex, bool inZonesOnly, int code);

// Instance 0, over the whole grid: every cell of the elevation model that
// is not the nodata value must lie in [minimumElevation, maximumElevation]
// metres, also outside the zones, since the slope of a zone cell is taken
// from its neighbours. Otherwise a FATAL naming the grid, its file, the row
// and the column, with `code`.
constexpr double minimumElevation = -500.0;
constexpr double maximumElevation = 9000.0;
void checkElevationCells(modelobject& mo, int gridIndex, int code);
