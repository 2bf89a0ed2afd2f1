// The static grids of a run: [zone_grid] (which also fixes the geometry),
// [elevation_model] and [standard_grids], read into the grid table, then
// loaded, registered and handed to the row strips of the instances.
#pragma once

#include <vector>

#include "base/modelobject.h"

// Grid-table positions of the zone grid and the elevation model; the n
// standard grids follow at 3..n + 2.
constexpr int ZONE_GRID_POSITION = 1;
constexpr int ELEVATION_POSITION = 2;
// The grid table refuses position 1000, so at most 997 standard grids fit.
constexpr int MAX_STANDARD_GRIDS = GRID_TABLE_SIZE - 4;

// Meaning of GridTableEntry::periodicity.
enum PeriodField {
    PERIOD_COUNT = 0,         // periods between two re-reads; 0 or less: not periodic
    PERIOD_COUNTER = 1,       // periods passed since the last re-read
    SECOND_PERIOD_COUNT = 2,  // step within the period at which the grid is re-read
    SECOND_COUNTER = 3,       // steps counted within the current period
    LAST_PERIOD_MARKER = 4,   // watched date component at the previous step
    LAST_PERIOD_MARKER2 = 5,
};

// What the definitions hold beyond the grid-table entries themselves; the
// configuration object owns one.
struct GridDefinitions {
    int standardGridCount = 0;
    // Write code of each position as given in the control file (index =
    // grid-table position; 0..standardGridCount + 2).
    std::vector<int> writeCodes;
    // Position of the standard grid "river_links" (0: none).
    int riverLinksPosition = 0;
};

// Reads [zone_grid], [elevation_model] and [standard_grids] from mo's open
// control file (mo.controlFile) into grid-table entries 1, 2 and 3..n + 2
// and returns n, the configuration's first grid count. Failures are thrown
// (17, 12 for more standard grids than the table holds).
int readGridDefinitions(modelobject& mo, GridDefinitions& definitions);

// Frees the texts the definitions gave the entries of positions 1..lastPosition
// that the grid table does not free itself (statistics-file name, period unit,
// dated file name) and the start-value copies of non-persistent grids.
void releaseGridDefinitions(modelobject& mo, int lastPosition);

// A new matrix of rows rowFrom..rowTo: value where the zone grid holds data,
// nodata elsewhere (and in rows the zone grid does not cover).
double** makeDefaultGrid(modelobject& mo, int rowFrom, int rowTo, double value);

// The grid at the grid-table position from instance 0 (which holds it whole)
// to the instances that own its cells, then the halo exchange. Collective.
void distributeGrid(modelobject& mo, int index);
