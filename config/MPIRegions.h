// Domain decomposition: which MPI instance computes which cell. The grid is
// cut into horizontal strips of rows in proportion to the speed of the
// instances (the highest instance takes the top strip, instance 0 the
// bottom one); every river link gets one owner instance that handles all of
// its cells, while the cells stay in the strips where they lie. The result
// is registered in the grid table ("MPIRegions", "MPIHelper", "MPIHalo") and
// completed by the run lists, the cell counts and the halo lists that the
// grid distribution walks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/modelobject.h"
#include "base/types.h"

class DiagStream;
class memory_handling;

// One cell of a river link.
struct RiverCell {
    int32_t row = 0;            // 1-based grid position
    int32_t column = 0;
    int32_t linkId = 0;         // link number
    int32_t stripInstance = 0;  // instance whose strip holds the cell
    int32_t owner = 0;          // instance that owns the cell's link
    double elevation = 0.0;
    int32_t position = 0;       // 0-based index within its link, in link order
};

using RiverCellList = std::vector<RiverCell>;

// Bytes of one cell on the wire: row, column, linkId, stripInstance, owner,
// position (int32 each), elevation (double at byte 24).
constexpr int RIVER_CELL_WIRE_SIZE = 32;
void packRiverCell(const RiverCell& cell, unsigned char* bytes);
RiverCell unpackRiverCell(const unsigned char* bytes);

// One river link: its cells in link order (elevation descending).
class RiverLink {
public:
    RiverLink();
    // A null list is replaced by a new empty one; the link takes ownership.
    RiverLink(int linkId, int owner, int cellCount, RiverCellList* cells);
    virtual ~RiverLink() = default;
    RiverLink(const RiverLink&) = delete;
    RiverLink& operator=(const RiverLink&) = delete;

    // Drops the current list and keeps the given one (null: a new empty one).
    virtual void setCells(RiverCellList* cells);
    virtual RiverCellList* getCells();
    // The last (lowest) cell; null for a link without cells.
    virtual RiverCell* getLastCell();
    // Appends a copy of the cell and counts it.
    virtual void addCell(const RiverCell& cell);

    int32_t linkId = 0;
    int32_t owner = 0;
    int32_t cellCount = 0;

private:
    std::unique_ptr<RiverCellList> cells;
};

using RiverLinkList = std::vector<std::unique_ptr<RiverLink>>;

// Sort order of the link list: a before b when a has more cells.
bool compareLinksByCellCount(const RiverLink& a, const RiverLink& b);

// What the decomposition takes besides the configuration object. The grids
// are read on instance 0 only (rows 1..nrows, columns 1..ncols).
struct MPIRegionsInput {
    double** zoneGrid = nullptr;
    double** elevationGrid = nullptr;
    double** riverLinksGrid = nullptr;  // the grid "river_links"; null when there is none
    // Fourth integer of the soil model's section (0 without the section):
    // river links are kept with one owner only when it is 2.
    int reinfiltrationParameter = 0;
    // This instance's time in place of "MpiSpeedFactor.dat" or the speed
    // benchmark, so that tests and benchmarks get reproducible splits.
    std::optional<double> instanceTime;
    // Instance 0: the measured work of each row (index 1..nrows); the
    // strips then hold equal shares of work instead of cells. Null: cells.
    const std::vector<double>* rowWork = nullptr;
};

// What the decomposition produces; owned by the configuration object for
// the whole run. The configuration object's cellsPerInstance, halo list,
// mpiRegions and mpiHelper fields point into it.
struct MPIDecomposition {
    int regionsIndex = 0;  // grid-table positions of the three grids
    int helperIndex = 0;
    int haloIndex = 0;
    double** regions = nullptr;  // "MPIRegions": instance of every cell with data
    double** helper = nullptr;   // "MPIHelper": run lists per row
    double** halo = nullptr;     // "MPIHalo": partner instance of every halo cell
    int firstRow = -1;           // own rows of this instance
    int lastRow = -1;
    int heldFrom = 0;            // rows held: all on instance 0, own rows
    int heldTo = 0;              // and one halo row on each side elsewhere
    std::vector<int> cellsPerInstance;  // instance count + 1 entries
    HaloList haloSendList;
    HaloList haloReceiveList;
    RiverLinkList riverLinks;  // identical on every instance
    // Indexed by owner: the cells of this instance's strip whose link that
    // instance owns.
    std::vector<RiverCellList> stripCellsByOwner;
    // One list per instance, indexed by strip instance: the cells of the
    // links this instance owns that lie in that instance's strip.
    std::vector<RiverCellList> ownedCellsByStrip;
};

// Collective: every instance calls it at the same point. Registers the
// three grids in config's grid table (configGridCount grows by one per
// grid), cuts the strips, distributes the links and builds the run and halo
// lists. Sets config.geometry.rowFrom/rowTo to the own rows and points
// config.mpiRegions, mpiHelper, cellsPerInstance, haloSendList and
// haloReceiveList into out, which must outlive their use. Throws the int
// code after a FATAL entry.
void createMPIRegions(modelobject& config, const MPIRegionsInput& in, MPIDecomposition& out,
                      int& configGridCount);

// Instance 0 before the call: the re-infiltration parameter of the soil
// model's section "[unsatzon_model]" of the file config.controlFileName; 0
// when the section is absent.
int readReinfiltrationParameter(modelobject& config);

// --- the steps, for the configuration's callers and the tests ---

// This instance's time: "MpiSpeedFactor.dat" in the working directory when
// it opens (0 when it holds no number), else, with more than one instance,
// the speed benchmark (*measured set); one instance gets 0 at once.
double measureInstanceTime(modelobject& config, bool* measured = nullptr);
// Wall time of the fixed benchmark work over this instance's OpenMP threads.
double runSpeedBenchmark(memory_handling& memory);
// The benchmark's times (measured[i]) rounded to whole halves of the
// fastest one, so that machine noise does not move rows; other times as
// they are.
std::vector<double> roundMeasuredTimes(const std::vector<double>& times, const std::vector<bool>& measured);
// Weights summing to 1 from the instances' times; a time of 0 or less
// counts as raw weight 1.
std::vector<double> speedWeights(const std::vector<double>& times);

// The strips from the top (instance n - 1) down, cut cell by cell; a river
// cell does not count. By cells: each instance takes quotas[i] regular
// cells. By work: each instance takes the share quotas[i] / sum(quotas) of
// the regular cells' work, where a cell of row r weighs what a cell is
// taken to cost besides the soil (REST_OF_CELL_WORK of the mean soil work of
// a cell) plus its row's soil work (rowWork[r]) shared over the row's cells.
// Every instance gets at least one regular cell where there are enough.
// Fills regions with the instance of every cell with data and the first and
// last rows of each instance (-1 without cells).
void cutStrips(const GridGeometry& g, double** zone, double** river, const std::vector<int>& quotas,
               double** regions, std::vector<int32_t>& firstRows, std::vector<int32_t>& lastRows);
// The cut by work is left for the cells' cut where a row would hold more
// runs than its run list (then false is returned).
bool cutStripsByWork(const GridGeometry& g, double** zone, double** river, const std::vector<int>& quotas,
                     const std::vector<double>& rowWork, double** regions, std::vector<int32_t>& firstRows,
                     std::vector<int32_t>& lastRows);
constexpr double REST_OF_CELL_WORK = 0.4;

// Links in the sort order of the decomposition from the river cells of the
// grid (cells with data whose river_links value is above 0).
RiverLinkList collectRiverLinks(const GridGeometry& g, double** zone, double** riverLinks,
                                double** elevation, int& regularCells, int& riverCells);
// Regular-cell quotas per instance (from instance 0 up, each taking the next
// links in list order); sets the owners of links and cells.
std::vector<int> assignQuotas(int totalCells, const std::vector<double>& weights, RiverLinkList& links,
                              DiagStream* diag = nullptr);

// Run list of one row on instance 0 (pairs of instance and run length,
// element 0 the leading nodata cells) and on another instance (pairs of
// first column and length of its own runs). row and runs hold elements
// 0..ncols. A row needing more runs than fit with a terminating pair is
// left full without one, so the distribution stops with its run-list
// error; nothing is written beyond element ncols.
void encodeInstanceZeroRow(const double* regionsRow, double* runs, int ncols, double nodata);
void encodeOwnRunsRow(const double* regionsRow, double* runs, int ncols, double nodata, int rank);

// Halo runs of rows rowFrom..rowTo; runsPerPartner (one entry per
// instance) counts the runs per partner.
void appendHaloReceiveRuns(double** regions, double** halo, int rowFrom, int rowTo, int ncols,
                           HaloList& receiveList, std::vector<int>& runsPerPartner);
