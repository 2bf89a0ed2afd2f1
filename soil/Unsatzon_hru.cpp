// Spin-up with hydrologic response units: the cell solver computes the
// representative cell of each unit, and this copy gives every other cell of
// the unit the representative's soil state and sub-step outputs, so every
// grid reads as if each cell had been computed.
#include <string>
#include <vector>

#include "base/Errors.h"
#include "config/HydrologicResponseUnits.h"
#include "framework/CellLoop.h"
#include "framework/GridNames.h"
#include "soil/Unsatzon.h"

// With response units only the representative cells are computed; the
// others take their state afterwards, so computing them would only cost time
// and book their rivers' re-infiltration twice.
bool unsatzonmodellklasse::copiedFromRepresentative(int r, int c) const {
    // hruMasterGrid holds nodata at cells that are not a representative, so nodata here means
    // "copy, do not compute". With hruMode off or the grid absent the answer is false and the cell
    // is computed like any other.
    return hruMode && hruMasterGrid && hruMasterGrid[r][c] == geometry.nodata;
}

// Builds the lists that unsatCopyRepresentativeLoop works through. They hold bare pointers to the
// cell data, not grid names, so they stay valid only while those grids stay allocated. Anything
// the solver writes per cell and later code reads must be entered here, or copied cells keep an
// old value for it.
void unsatzonmodellklasse::collectRepresentativeCopies() {
    hruCopyGrids.clear();
    hruCopyStacks.clear();
    // A grid that is not in the table or has no data is skipped silently, because many of these
    // names exist only with certain options.
    auto grid = [&](const std::string& name) {
        const int i = findGrid(name.c_str(), false);
        if (i > 0 && gridTable[i].data) hruCopyGrids.push_back(gridTable[i].data);
    };
    // The levels first to last are both included in the copy, so 0 to N moves N + 1 values per
    // cell.
    auto stack = [&](const std::string& name, int first, int last) {
        const int i = findGrid(name.c_str(), false);
        if (i > 0 && gridTable[i].stack) hruCopyStacks.push_back({gridTable[i].stack, first, last});
    };
    const int N = layerCount;
    for (const char* n : {gridname::PONDING_STORAGE, "drainage_level", "irrigation_amounts", "PermafrostThawDepth",
                          "Max_Pumping", "ThawDepthTMod", "frozenSoilInGroundwater", "ETR2ETP"})
        grid(n);
    if (waterInput) hruCopyGrids.push_back(waterInput);
    grid("real_evaporation");
    if (siltingUpStore) hruCopyGrids.push_back(siltingUpStore);
    for (double** g : realTranspiration)
        if (g) hruCopyGrids.push_back(g);
    for (const char* n : {"groundwater_distance", "groundwater_level", "baseflow", "drainage_flow"}) grid(n);
    if (groundwaterFlag)
        for (const char* n : {"river_exfiltration", "river_infiltration"}) grid(n);
    for (const char* n : {"directflow", "interflow", "macropore_infiltration", "groundwater_recharge", "Percolation",
                          "Capillar_Uprise", "infiltration_excess", "total_infiltration", "Theta_in_GWLEVEL",
                          "SB_1_grid", "SB_2_grid", "ROOTgrid", "number_of_substeps"})
        grid(n);
    if (heatSwitch > 0)
        for (const char* n : {"Soil_Temperature_Stack", "Soil_SE_Stack"}) stack(n, 0, N);
    for (const char* n : {"theta", "geodetic_heads", "hydraulic_heads", "q_down"}) stack(n, 0, N);
    if (AVSwitch != 0) {
        stack("ExcessIceFactor", 0, N);
        for (const char* n : {"IceWedgeUpperDepth", "IceWedgeLowerDepth", "AVGDD", "AVINMAX7DAVG", "AVTDAVG",
                              "AVINDAVG", "AVSNOWFREE", "AVPGP", "AVSON", "AVNMINTOT"})
            grid(n);
        const int scaling = findGrid("AVINSCAL", false);
        if (scaling > 0)
            for (int i = 1; i <= AVLayerCnt; ++i) {
                // The stack holds one level per vegetation fraction, which
                // may be fewer than the layers; a level past it is the next
                // cell's.
                if (i <= gridTable[scaling].stackLevels) stack("AVINSCAL", i, i);
                const std::string k = std::to_string(i);
                for (const char* n : {"ArcVeg_Fraction_", "ArcVeg_Biomass_", "ArcVeg_Retrans_"}) grid(n + k);
            }
        stack("AVINHLP", 0, 7);
        stack("AVNMIN", 1, 5);
    }
    if (layeredSnowSwitch > 0) {
        for (const char* n : {"SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid", "theta_Snow",
                              "geodetic_height_Snow", "hydraulic_heads_Snow", "q_down_Snow", "SnowLayerThickness",
                              "SnowDensity", "Temperature_Stack_Snow"}) {
            const int i = findGrid(n, false);
            // The upper level is the stack's own, since snow layers are counted separately from
            // the soil's layerCount.
            if (i > 0 && gridTable[i].stack) stack(n, 0, gridTable[i].stackLevels);
        }
        grid("upperIndexSnow");
    }
}

void unsatzonmodellklasse::checkRepresentatives() {
    if (!hruRecords) return;
    const HruList& units = *hruRecords;
    // Units are numbered from 1 and the list may have gaps, hence the start at 1 and the test for
    // a null entry.
    for (std::size_t u = 1; u < units.size(); ++u) {
        const HydrologicResponseUnit* unit = units[u];
        // A representative another instance computes arrives from there.
        if (!unit || unit->masterInstance != rank) continue;
        // The copy reads the grids directly at masterRow and masterColumn, so a position outside
        // this instance's rows or outside columns 1 to ncols has to stop the run before the first
        // copy.
        if (unit->masterRow < geometry.rowFrom || unit->masterRow > geometry.rowTo || unit->masterColumn < 1 ||
            unit->masterColumn > geometry.ncols)
            fatalError(diag,
                       "FATAL: the representative cell (row " + std::to_string(unit->masterRow) + ", column " +
                           std::to_string(unit->masterColumn) + ") of hydrologic response unit " +
                           std::to_string(u) + " lies outside the rows " + std::to_string(geometry.rowFrom) + ".." +
                           std::to_string(geometry.rowTo) + " of mpi-rank " + std::to_string(rank),
                       ErrorCode::HruRepresentativeRows);
    }
}

// Must run after the representatives have been solved, as it reads their new state. Units with a
// representative on this instance are copied directly; those of other instances are left to the
// call at the end.
void unsatzonmodellklasse::unsatCopyRepresentativeLoop() {
    if (!hruMode || !hruGrid || !hruMasterGrid || !hruRecords) return;
    // Check and collection happen once, at the first call, and the lists are reused afterwards.
    // The check comes first so that no copy is made from an invalid position.
    if (!representativesChecked) {
        checkRepresentatives();
        collectRepresentativeCopies();
        representativesChecked = true;
    }
    const HruList& units = *hruRecords;
    const int unitCount = static_cast<int>(units.size());
    const double nodata = geometry.nodata;
    forEachOwnCell(ownCellsOf(*this, zoneGrid), [&](int r, int c) {
        if (hruMasterGrid[r][c] != nodata) return;
        const int u = static_cast<int>(hruGrid[r][c]);
        // A unit number below 1 or past the list, for example a negative nodata, leaves the cell
        // untouched, and so does a unit whose representative belongs to another instance.
        if (u < 1 || u >= unitCount || !units[u] || units[u]->masterInstance != rank) return;
        const int rr = units[u]->masterRow, cr = units[u]->masterColumn;
        // A representative that is not marked in hruMasterGrid still keeps its own values.
        if (rr == r && cr == c) return;
        for (double** g : hruCopyGrids) g[r][c] = g[rr][cr];
        for (const HruStackLevels& s : hruCopyStacks)
            for (int k = s.first; k <= s.last; ++k) s.stack[r][c][k] = s.stack[rr][cr][k];
    });
    // Fills the cells skipped above because their masterInstance is another rank. It gets the same
    // two lists, so local and distant copies cover the same grids and levels.
    copyFromDistantMasters(*this, units, hruGrid, hruMasterGrid, hruCopyGrids, hruCopyStacks);
}
