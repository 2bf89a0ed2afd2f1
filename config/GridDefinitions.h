// The static grids of a run: [zone_grid] (which also fixes the geometry),
// [elevation_model] and [standard_grids], read into the grid table, then
// loaded, registered and handed to the row strips of the instances.
#pragma once

#include <string>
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

// Loading, in the start-up stages. firstOwnRow..lastOwnRow are this
// instance's rows from the domain decomposition; instance 0 always holds
// rows 1..nrows, the others their own rows widened by one halo row.

// InitStage::FrameGrids, after the geometry is known on every instance: instance 0 reads
// the zone grid, the elevation model and, when listed, "river_links" whole
// and registers them (rows 1..nrows). Does nothing on the other instances.
void loadFrameGrids(modelobject& mo, const GridDefinitions& definitions);

// Instance 0, the zone grid whole and the header of the grid just read in
// headerBuffer: a grid of another raster than the zone grid that leaves a
// zone cell's centre beyond its extent stops the run (22), naming the grid
// with both headers; listedIn, when given, says where the grid was named.
void requireZoneCoverage(modelobject& mo, const std::string& fileName, const std::string& listedIn = std::string());

// InitStage::ZoneTable, after rankZones: the other instances make their strips of the
// three grids (nodata, registered with the internal name as file name); then
// every instance takes its cells from instance 0 and exchanges the halo.
// Collective.
void distributeFrameGrids(modelobject& mo, const GridDefinitions& definitions, int firstOwnRow,
                          int lastOwnRow);

// InitStage::StandardAndVariableGrids: every standard grid at positions 3..configGridCount + 2 without
// data (except "river_links") is read (read code above 0) or made from its
// default value, registered with its write code, and, when not persistent,
// given its start-value copy. Collective.
void loadStandardGrids(modelobject& mo, const GridDefinitions& definitions, int configGridCount,
                       int firstOwnRow, int lastOwnRow);

// Rows an instance holds of a distributed grid.
void heldRows(const modelobject& mo, int firstOwnRow, int lastOwnRow, int& rowFrom, int& rowTo);

// Instance 0 of several: the grid-table entries at positions that it holds
// whole (their data, stack, start-value copy and output grids) keep only the
// instance's own rows with their halo rows, as the other instances hold
// them. The configuration reads, checks and derives grids on instance 0
// whole; the time steps work on own cells and gather what they write. Rows
// are kept in place (see memory_handling::narrowMatrixRows), so pointers to
// the grids stay valid.
void holdOwnRowsOnInstanceZero(modelobject& mo, const std::vector<int>& positions);

// While it lives, instance 0 holds entry p whole again if it held only some
// rows: the rows it gave up hold nodata until the caller fills them (a grid
// read whole, checked and scattered as at start-up). At the end the held rows
// go back into the entry's own matrix.
class WholeEntryOnInstanceZero {
public:
    WholeEntryOnInstanceZero(modelobject& mo, int p);
    ~WholeEntryOnInstanceZero();
    WholeEntryOnInstanceZero(const WholeEntryOnInstanceZero&) = delete;
    WholeEntryOnInstanceZero& operator=(const WholeEntryOnInstanceZero&) = delete;

private:
    modelobject& mo_;
    int p_;
    double** held_ = nullptr;
    int from_ = 0, to_ = 0;
};

// Reads a grid file into *grid with the grid reader: fill mode, allocation,
// verbose, fill value, strict holes, whole on instance 0, distributed unless
// noBroadcast, with halo rows, no date matching; a class grid (codes) of
// another raster takes the nearest cell's code. Collective.
void readGridFile(modelobject& mo, const char* fileName, double*** grid, int fillMode, double fillValue,
                  bool strictHoles, bool noBroadcast, bool classGrid = false);

// A new matrix of rows rowFrom..rowTo: value where the zone grid holds data,
// nodata elsewhere (and in rows the zone grid does not cover).
double** makeDefaultGrid(modelobject& mo, int rowFrom, int rowTo, double value);

// The grid at the grid-table position from instance 0 (which holds it whole)
// to the instances that own its cells, then the halo exchange. Collective.
void distributeGrid(modelobject& mo, int index);
// The halo exchange alone. Collective.
void exchangeHalo(modelobject& mo, int index);
