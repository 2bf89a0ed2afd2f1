// The river cells of every link go to the instance that owns the link, are
// computed there in river order in the row above its strip and come back.
#include "soil/BoundaryExchange.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/Errors.h"
#include "base/GridTable.h"
#include "framework/CellLoop.h"
#include "framework/GridNames.h"
#include "soil/Unsatzon.h"

namespace {

// Returns null for a name without a positive table index, which addGrid then passes over.
double** namedGrid(modelobject& m, const std::string& name) {
    const int i = m.findGrid(name.c_str(), false);
    return i > 0 ? m.gridTable[i].data : nullptr;
}

}  // namespace

// Both directions of the exchange test this first, so an instance without ordered rivers or
// without complete link lists leaves its rows untouched.
bool unsatzonmodellklasse::exchangesBoundaryCells() const {
    return riversInOrder() && riverLinks && riverLinks->links && riverLinks->sendList && riverLinks->receiveList;
}

// Every grid and stack the cell solver reads or writes for a cell, in the
// message order. The first 81 grids, the vegetation layers' grids and the
// stacks are the fixed layout; the grids after them are read by the solver
// as well ("PermafrostThawDepth" by the flux limit of frozen ground, the
// silting-up storage under either name), so they travel too. A grid that
// appears twice (one grid under two references) is kept once: the row
// substitution must swap each row pointer exactly once.
void unsatzonmodellklasse::buildBoundaryLayout() {
    // Messages carry bare values without names, so the entry order is their only description.
    // Every instance has to build the same sequence: a grid present on one side only would shift
    // all the values after it.
    BoundaryExchangeState& x = *boundaryExchange;
    x.layout.clear();
    auto addGrid = [&](double** g) {
        if (!g) return;
        for (const BoundaryExchangeState::Entry& e : x.layout)
            if (e.grid == g) return;
        // An entry holds either a grid or a stack; packing, unpacking and swapping tell them apart
        // by whether `grid` is set.
        BoundaryExchangeState::Entry e;
        e.grid = g;
        x.layout.push_back(e);
    };
    auto addNamed = [&](const std::string& name) { addGrid(namedGrid(*this, name)); };
    auto addStack = [&](const char* name) {
        const int i = findGrid(name, false);
        if (i <= 0 || !gridTable[i].stack) return;
        for (const BoundaryExchangeState::Entry& e : x.layout)
            if (e.stack == gridTable[i].stack) return;
        BoundaryExchangeState::Entry e;
        e.stack = gridTable[i].stack;
        // `levels` is the highest level index, so levels + 1 values travel per cell; a negative
        // count is raised to 0 and still sends one value.
        e.levels = std::max(gridTable[i].stackLevels, 0);
        x.layout.push_back(e);
    };

    addGrid(elevation);
    for (const char* name : {"albedo", "clay_depth", "baseflow", "drainage_distance", "drainage_level",
                             "EnergyBalance", "ETR2ETP", "potential_evaporation", "real_evaporation",
                             "FreezingDegreeDays", "frozenSoilInGroundwater", "flow_times", "gw_kolmation_1",
                             "gw_1_colmation_frozen", "gw_1_colmation_unfrozen", "river_exfiltration",
                             "river_infiltration", "groundwater_level", "groundwater_recharge",
                             "groundwater_distance", "Theta_in_GWLEVEL", gridname::HRU,
                             gridname::MASTER_HRU})
        addNamed(name);
    addGrid(glacierGrid);
    for (const char* name : {"GlacierizedCellsOld", "infiltration_excess", "total_infiltration",
                             "irrigation_amounts", "irrigation_codes", "kolmation", gridname::LAKE_CODES,
                             "macropore_infiltration", "max_ponding_storage", "Max_Pumping", gridname::MPI_REGIONS})
        addNamed(name);
    addGrid(waterInput);
    for (const char* name : {"Percolation", gridname::PONDING_STORAGE, "rain_fraction", "drainage_flow"})
        addNamed(name);
    // The first name wins when both exist; when neither does, the null is skipped.
    addGrid(namedGrid(*this, "DirectRunoffSiltingUp") ? namedGrid(*this, "DirectRunoffSiltingUp")
                                                       : namedGrid(*this, gridname::SILTING_UP_SURFACE_STORAGE));
    for (const char* name : {"directflow", "interflow", "HeatFlux_Lower_Boundary_Condition", "melt_from_snowcover",
                             "river_depth", "river_links", "river_width", "ROOTgrid",
                             "SurfaceEvaporationResistance", "RelCellArea", "gw_storage_coeff_1",
                             "infiltration_saturation", "SBHIGH_grid", "SB_1_grid", "SB_2_grid",
                             "snowstorage_liquid", "slope_angle"})
        addNamed(name);
    addGrid(solidSnowStorage);
    addNamed("soil_types");
    addNamed("snowstorage_solid");
    for (const char* name : {"snow_storage_total", "number_of_substeps", "surftemp", "temperature", "tangens_beta",
                             "DailyTemperature", "thawingDegreeDays", "ThawDepthTMod", "MeanThetaInRootZone",
                             "T_Lower_Boundary_Condition", "AnnualTemperature", "Capillar_Uprise",
                             "aquifer_thickness_1", "q_down", "q_downext", "upperIndexSnow"})
        addNamed(name);
    addGrid(zoneGrid);
    addNamed("pot_transpiration0");
    addNamed("real_transpiration0");
    // Layer grids carry their number as a suffix, counted from 1, for example "landuse1".
    for (int k = 1; k <= landuseLayerCount; ++k) {
        const std::string n = std::to_string(k);
        for (const char* name : {"landuse", "pot_transpiration", "real_transpiration", "vegetation_coverage_degree",
                                 "root_depth", "leaf_area_index", "SurfaceCanopyResistance",
                                 "SurfaceIntercepResistance", "RoughnessLength"})
            addNamed(name + n);
    }
    // Read by the solver, missing from the fixed list.
    addNamed("PermafrostThawDepth");
    // These members may point to grids already added by name above; addGrid drops such repeats, so
    // listing them costs nothing.
    addGrid(siltingUpStore);
    addGrid(lowerBoundaryTemperature);
    addGrid(airTemperature);
    addGrid(permafrostThawDepth);
    // The layered snow pack's input of the model step and its water at the
    // step's start, kept over its sub-steps.
    addGrid(snowStepInput);
    addGrid(snowPackAtStart);

    // "q_down" is also in the grid list: the table's data pointer and its stack pointer are
    // separate entries.
    for (const char* name : {"theta", "hydraulic_heads", "geodetic_heads", "q_down", "Soil_Temperature_Stack",
                             "Soil_SE_Stack", "theta_Snow", "hydraulic_heads_Snow", "geodetic_height_Snow",
                             "q_down_Snow", "Temperature_Stack_Snow", "SnowWaterEquivalentSolid", "SnowDensity",
                             "SnowLayerThickness", "SnowWaterEquivalentLiquid", "ExcessIceFactor"})
        addStack(name);

    // Sizes all the buffers, so it must equal what packBoundaryCell writes: three grids and one
    // stack with levels = 4 take 3 + 5 = 8 values.
    x.valuesPerCell = 0;
    for (const BoundaryExchangeState::Entry& e : x.layout) x.valuesPerCell += e.values();
}

// Gives the grid a row 0 of n cells whose memory belongs to rowValues. Needs rowValues already
// sized to the layout; a grid outside the layout stays as it is, though 1 is still returned.
int unsatzonmodellklasse::allocateGridElementsInRow0(double** grid, int n) {
    if (!grid) return 0;
    BoundaryExchangeState& x = *boundaryExchange;
    for (std::size_t e = 0; e < x.layout.size(); ++e)
        if (x.layout[e].grid == grid) {
            x.rowValues[e].assign(static_cast<std::size_t>(n), 0.0);
            // The pointer is taken after assign, which may move the storage; resizing this vector
            // later would leave row 0 dangling.
            grid[0] = x.rowValues[e].data();
        }
    return 1;
}

// As for the grids, but with two levels of storage: one flat block of values in rowValues and a
// pointer per cell in stackCells, which becomes row 0 of the stack.
int unsatzonmodellklasse::allocateStackElementsInRow0(double*** stack, int n, int valuesPerCell) {
    if (!stack) return 0;
    BoundaryExchangeState& x = *boundaryExchange;
    for (std::size_t e = 0; e < x.layout.size(); ++e)
        if (x.layout[e].stack == stack) {
            // sizeExchange passes levels + 1, so a stack with levels = 4 gets 6 slots per cell, of
            // which packing copies 5.
            const std::size_t w = static_cast<std::size_t>(valuesPerCell) + 1;
            x.rowValues[e].assign(static_cast<std::size_t>(n) * w, 0.0);
            x.stackCells[e].assign(static_cast<std::size_t>(n), nullptr);
            for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i)
                x.stackCells[e][i] = &x.rowValues[e][i * w];
            stack[0] = x.stackCells[e].data();
        }
    return valuesPerCell;
}

// Writes one cell in layout order from `position` and returns the next free position, so calls can
// be chained over a list of cells.
int unsatzonmodellklasse::packBoundaryCell(int row, int column, double* buffer, int position) {
    for (const BoundaryExchangeState::Entry& e : boundaryExchange->layout) {
        if (e.grid) {
            buffer[position++] = e.grid[row][column];
        } else {
            // Copies the levels in one piece, which requires each cell's levels to lie
            // contiguously behind its pointer.
            std::memcpy(&buffer[position], e.stack[row][column], sizeof(double) * (e.levels + 1));
            position += e.levels + 1;
        }
    }
    return position;
}

// Mirror of packBoundaryCell; the two must walk the layout with identical widths, or later values
// land in the wrong grid.
int unsatzonmodellklasse::unpackBoundaryCell(int row, int column, const double* buffer, int position) {
    for (const BoundaryExchangeState::Entry& e : boundaryExchange->layout) {
        if (e.grid) {
            e.grid[row][column] = buffer[position++];
        } else {
            std::memcpy(e.stack[row][column], &buffer[position], sizeof(double) * (e.levels + 1));
            position += e.levels + 1;
        }
    }
    return position;
}

int unsatzonmodellklasse::packCellList(const RiverCellList& cells, double* buffer, int position) {
    for (const RiverCell& cell : cells) position = packBoundaryCell(cell.row, cell.column, buffer, position);
    return position;
}

// Sized on the first exchange rather than at set-up: the water-input grid
// the layout names is looked up with the first sub-step.
namespace {

// Send buffers follow the entries of sendList, receive buffers are indexed by instance number. The
// same buffers serve the way back with their roles exchanged, so nothing is allocated again there.
void sizeExchange(unsatzonmodellklasse& m, BoundaryExchangeState& x, const RiverLinkLists& lists, int size) {
    const std::size_t v = static_cast<std::size_t>(x.valuesPerCell);
    x.sendBuffers.assign(lists.sendList->size(), std::vector<double>());
    for (std::size_t k = 0; k < lists.sendList->size(); ++k)
        x.sendBuffers[k].assign((*lists.sendList)[k].size() * v, 0.0);
    x.receiveBuffers.assign(static_cast<std::size_t>(size), std::vector<double>());
    x.receivedCells = 0;
    for (std::size_t k = 0; k < lists.receiveList->size() && k < x.receiveBuffers.size(); ++k) {
        x.receiveBuffers[k].assign((*lists.receiveList)[k].size() * v, 0.0);
        // The total is the width of the received row; it has to match the number of cells in the
        // links this instance owns, since unpacking gives each of those cells one column.
        x.receivedCells += static_cast<int>((*lists.receiveList)[k].size());
    }
    x.unpackPositions.assign(static_cast<std::size_t>(size), 0);
    // The outer vectors get their final size before the row 0 allocation below, which indexes them
    // by layout entry and hands out pointers into them.
    x.rowValues.assign(x.layout.size(), std::vector<double>());
    x.stackCells.assign(x.layout.size(), std::vector<double*>());
    x.keptGridRows.assign(x.layout.size(), nullptr);
    x.keptStackRows.assign(x.layout.size(), nullptr);
    x.statuses.assign(lists.sendList->size() + x.receiveBuffers.size(), MPI_Status());
    const int n = x.receivedCells;
    // An instance that receives nothing needs no row 0; swapInReceivedRow and solveReceivedRow
    // test the same count.
    if (n == 0) return;
    for (const BoundaryExchangeState::Entry& e : x.layout) {
        if (e.grid)
            m.allocateGridElementsInRow0(e.grid, n);
        else
            m.allocateStackElementsInRow0(e.stack, n, e.levels + 1);
    }
    // Received cells lie side by side in columns 0 to n - 1, unrelated to their real columns in
    // the model area.
    m.columnRanges[0] = ColumnRange{0, n - 1};
}

}  // namespace

// First of three steps: this call fills and swaps in the received row, solveReceivedRow computes
// it, and exchangeBoundaryCellsBack returns the results and restores the row. Instances that share
// links must all take part, because the wait below needs the matching messages.
void unsatzonmodellklasse::exchangeBoundaryCells() {
    if (!exchangesBoundaryCells()) return;
    if (!boundaryExchange) boundaryExchange = new BoundaryExchangeState();
    BoundaryExchangeState& x = *boundaryExchange;
    const RiverLinkLists& lists = *riverLinks;
    // Done once; the layout keeps the grid and stack pointers found at this moment.
    if (!x.built) {
        buildBoundaryLayout();
        sizeExchange(*this, x, lists, size);
        x.built = true;
    }
    const std::vector<RiverCellList>& sendList = *lists.sendList;
    const std::vector<RiverCellList>& receiveList = *lists.receiveList;

    // Everything is packed before the first send, since a buffer must not change while its
    // nonblocking send is pending.
    for (std::size_t k = 0; k < sendList.size(); ++k) packCellList(sendList[k], x.sendBuffers[k].data(), 0);
    std::vector<MPI_Request> requests(sendList.size() + x.receiveBuffers.size(), MPI_REQUEST_NULL);
    int posted = 0;
    // Empty lists send no message, which also protects front(). The first cell's owner is the
    // destination for the whole list, so a list may hold cells of one owner only.
    for (std::size_t k = 0; k < sendList.size(); ++k)
        if (!x.sendBuffers[k].empty())
            MPI_Isend(x.sendBuffers[k].data(), static_cast<int>(x.sendBuffers[k].size()), MPI_DOUBLE,
                      sendList[k].front().owner, 0, MPI_COMM_WORLD, &requests[static_cast<std::size_t>(posted++)]);
    // Buffers beyond the end of receiveList were left empty by sizeExchange, so receiveList[k] is
    // read only where it exists.
    for (std::size_t k = 0; k < x.receiveBuffers.size(); ++k)
        if (!x.receiveBuffers[k].empty())
            MPI_Irecv(x.receiveBuffers[k].data(), static_cast<int>(x.receiveBuffers[k].size()), MPI_DOUBLE,
                      receiveList[k].front().stripInstance, 0, MPI_COMM_WORLD,
                      &requests[static_cast<std::size_t>(posted++)]);
    // Received values are valid only after this wait, and the send buffers are free again for the
    // way back.
    if (posted > 0) MPI_Waitall(posted, requests.data(), x.statuses.data());

    // One read position per instance, because a link may cross strips. Cells from strips 0, 1, 0
    // with 8 values each read strip 0 at 0, strip 1 at 0 and strip 0 at 8, filling columns 0, 1,
    // 2. Each sender's list must therefore follow the same link order.
    std::fill(x.unpackPositions.begin(), x.unpackPositions.end(), 0);
    int c = 0;
    for (const auto& link : *lists.links) {
        if (link->owner != rank) continue;
        for (const RiverCell& cell : *link->getCells()) {
            const std::size_t k = static_cast<std::size_t>(cell.stripInstance);
            x.unpackPositions[k] = unpackBoundaryCell(0, c++, x.receiveBuffers[k].data(), x.unpackPositions[k]);
        }
    }
    // Comes after unpacking, so the row is complete when it takes its place above the strip.
    swapInReceivedRow();
}

// Returns the computed cells by the same lists in the opposite direction. Does nothing before a
// first exchange has built the buffers.
void unsatzonmodellklasse::exchangeBoundaryCellsBack() {
    if (!exchangesBoundaryCells() || !boundaryExchange || !boundaryExchange->built) return;
    BoundaryExchangeState& x = *boundaryExchange;
    const RiverLinkLists& lists = *riverLinks;
    const std::vector<RiverCellList>& sendList = *lists.sendList;
    const std::vector<RiverCellList>& receiveList = *lists.receiveList;

    std::fill(x.unpackPositions.begin(), x.unpackPositions.end(), 0);
    // Walks links and cells exactly as the unpacking did, so column c is again the same river cell
    // and each buffer keeps its order.
    int c = 0;
    for (const auto& link : *lists.links) {
        if (link->owner != rank) continue;
        for (const RiverCell& cell : *link->getCells()) {
            const std::size_t k = static_cast<std::size_t>(cell.stripInstance);
            // Reads row 0, which shares its memory with the substituted row, so the solver's
            // results are found here without copying.
            x.unpackPositions[k] = packBoundaryCell(0, c++, x.receiveBuffers[k].data(), x.unpackPositions[k]);
        }
    }
    std::vector<MPI_Request> requests(sendList.size() + x.receiveBuffers.size(), MPI_REQUEST_NULL);
    int posted = 0;
    // What arrived from a strip goes back to that strip in the same buffer, now overwritten with
    // results.
    for (std::size_t k = 0; k < x.receiveBuffers.size(); ++k)
        if (!x.receiveBuffers[k].empty())
            MPI_Isend(x.receiveBuffers[k].data(), static_cast<int>(x.receiveBuffers[k].size()), MPI_DOUBLE,
                      receiveList[k].front().stripInstance, 0, MPI_COMM_WORLD,
                      &requests[static_cast<std::size_t>(posted++)]);
    for (std::size_t k = 0; k < sendList.size(); ++k)
        if (!x.sendBuffers[k].empty())
            MPI_Irecv(x.sendBuffers[k].data(), static_cast<int>(x.sendBuffers[k].size()), MPI_DOUBLE,
                      sendList[k].front().owner, 0, MPI_COMM_WORLD, &requests[static_cast<std::size_t>(posted++)]);
    if (posted > 0) MPI_Waitall(posted, requests.data(), x.statuses.data());

    // sendList is read in the order it was packed, so each cell's results return to its own row
    // and column.
    for (std::size_t k = 0; k < sendList.size(); ++k) {
        int position = 0;
        for (const RiverCell& cell : sendList[k])
            position = unpackBoundaryCell(cell.row, cell.column, x.sendBuffers[k].data(), position);
    }
    swapOutReceivedRow();
}

// Exchanges row pointers instead of copying values, so code that addresses the row above the strip
// works on the received cells.
void unsatzonmodellklasse::swapInReceivedRow() {
    BoundaryExchangeState& x = *boundaryExchange;
    const int r = geometry.rowFrom - 1;
    // With rowFrom = 1 the row above the strip is row 0 itself, which already holds the received
    // cells, so no swap is needed.
    if (x.receivedCells == 0 || r <= 0) return;
    for (std::size_t e = 0; e < x.layout.size(); ++e) {
        const BoundaryExchangeState::Entry& entry = x.layout[e];
        if (entry.grid) {
            // The original pointer is kept only here. A second swap without swapOutReceivedRow in
            // between would overwrite it with row 0 and lose the row.
            x.keptGridRows[e] = entry.grid[r];
            entry.grid[r] = entry.grid[0];
        } else {
            x.keptStackRows[e] = entry.stack[r];
            entry.stack[r] = entry.stack[0];
        }
    }
    // The column range goes along with the pointers, since the received row has its own width.
    x.keptRange = columnRanges[r];
    columnRanges[r] = columnRanges[0];
    // A positive value marks the swap as active and tells swapOutReceivedRow which row to restore.
    x.substitutedRow = r;
}

// Does nothing when no swap is active, so it can be called after an exchange that received no
// cells.
void unsatzonmodellklasse::swapOutReceivedRow() {
    BoundaryExchangeState& x = *boundaryExchange;
    const int r = x.substitutedRow;
    if (r <= 0) return;
    for (std::size_t e = 0; e < x.layout.size(); ++e) {
        const BoundaryExchangeState::Entry& entry = x.layout[e];
        if (entry.grid)
            entry.grid[r] = x.keptGridRows[e];
        else
            entry.stack[r] = x.keptStackRows[e];
    }
    columnRanges[r] = x.keptRange;
    x.substitutedRow = 0;
}

// Runs between the two exchanges, on the row above the strip. Columns follow the river order set
// by the unpacking, so the loop must stay sequential and ascending.
void unsatzonmodellklasse::solveReceivedRow(FirstCellError& soilError) {
    if (!boundaryExchange || boundaryExchange->receivedCells == 0) return;
    const int r = geometry.rowFrom - 1;
    const int qIndex = findGrid("q_down", false);
    double** qGrid = qIndex > 0 ? gridTable[qIndex].data : nullptr;
    // Upstream first: each cell takes only what the cells above it left.
    for (int c = 0; c < boundaryExchange->receivedCells; ++c) {
        // A nodata cell is skipped but keeps its column, so the count on the way back still fits.
        if (zoneGrid[r][c] == geometry.nodata) continue;
        // The grid takes level 0 of the cell's flux only when solveRiverCell returns true;
        // otherwise it keeps the received value, which then travels back.
        if (solveRiverCell(r, c, soilError) && qGrid) qGrid[r][c] = qDown[r][c][0];
    }
}

void unsatzonmodellklasse::releaseBoundaryExchange() {
    // An active swap is undone before the delete: the row would otherwise point into freed memory,
    // and the kept original pointers would be gone with the state.
    if (boundaryExchange && boundaryExchange->substitutedRow > 0) swapOutReceivedRow();
    delete boundaryExchange;
    // The null pointer makes a repeated release harmless and lets a later exchange build its state
    // anew.
    boundaryExchange = nullptr;
}
