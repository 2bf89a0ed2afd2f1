/*
 * Refreshes grids from dated files while the model runs, and derives three storage grids from the
 * soil table. updatePeriodicGrids walks the grid table once per step and keeps its state in the
 * periodicity counters of the entries; when they match the configured numbers it re-reads the
 * grid, and in later steps it counts towards restoring the start values. A re-read land-use grid
 * also gets its codes replaced and its layer grids rebuilt, in that order. makeSoilStorageGrids
 * works apart from this, but registers its grids in the same table.
 */
#include "config/PeriodicGrids.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/MPIDistribution.h"
#include "base/gifinput.h"
#include "config/DerivedGrids.h"
#include "config/GridDefinitions.h"
#include "config/MessageText.h"
#include "config/MultilayerLanduseEntry.h"
#include "config/SoilTable.h"
#include "config/ZoneTable.h"

namespace {

constexpr int LAST_GRID_POSITION = GRID_TABLE_SIZE - 2;  // 999
constexpr int NO_COMPONENT = -1;

// The date component a period unit watches: the first of H, D, M, Y in the
// unit decides; H and D watch the hour (a new day is the hour falling back),
// M the day, Y the month.
int watchedComponent(const char* unit, int hour, int day, int month) {
    if (!unit) return NO_COMPONENT;
    const char* letter = std::strpbrk(unit, "HDMY");
    if (!letter) return NO_COMPONENT;
    switch (*letter) {
    case 'H':
    case 'D':
        return hour;
    case 'M':
        return day;
    default:
        return month;
    }
}

// The layer grids follow the re-read land-use grid (table positions of the
// multilayer table). A position outside the table would read past it.
void recomputeLayerGrids(modelobject& mo, const GridTableEntry& landuse, double*** layerGrids) {
    const MultilayerLanduseEntry* table = mo.multilayerTable;
    // Entry 0 of the table holds the number of entries in its code; the layer count of entry 1
    // sets how many layer grids are filled.
    const int entries = table[0].code;
    const int layers = table[1].layerCount;
    const double nodata = mo.geometry.nodata;
    double** zones = mo.gridTable[ZONE_GRID_POSITION].data;
    int badRow = 0, badCol = 0;
    double badValue = 0.0;
    for (int r = mo.geometry.rowFrom; r <= mo.geometry.rowTo; ++r) {
        int first = 0, last = -1;
        zoneColumnsOf(mo, r, first, last);
        const double* zoneRow = zones[r];
        const double* values = landuse.data[r];
        for (int c = first; c <= last; ++c) {
            const bool own = zoneRow[c] > nodata && mo.ownsCell(r, c);
            // Only own cells are converted; the others get nodata in the layer grids, whatever the
            // land-use grid holds there.
            const int position = own ? static_cast<int>(values[c]) : 0;
            if (own && (position < 1 || position > entries)) {
                if (badRow == 0) {
                    badRow = r;
                    badCol = c;
                    badValue = values[c];
                }
                continue;
            }
            for (int j = 1; j <= layers; ++j) {
                double v = nodata;
                // With 3 layer grids and a land use of 2 layers, layers 1 and 2 get its codes and
                // layer 3 gets -9999.
                if (own) v = j > table[position].layerCount ? -9999.0 : table[position].getLayerCode(j);
                layerGrids[j][r][c] = v;
            }
        }
    }
    // Every instance stops alike, with the reason of the first bad cell of all.
    std::string message;
    long long place = noFailurePlace;
    if (badRow != 0) {
        // Orders the cells by row, then column: with 10 columns, row 1 column 10 is 21 and row 2
        // column 1 is 23, so the smallest place is the first bad cell. The wide type keeps large
        // grids from overflowing int.
        place = badRow * (static_cast<long long>(mo.geometry.ncols) + 1) + badCol;
        message = messageText("FATAL: re-read land-use grid ",
                              std::string(landuse.periodFileName ? landuse.periodFileName : ""), " holds ", badValue,
                              " at row ", badRow, ", column ", badCol,
                              ", which is no position of the multilayer land-use table (1 to ", entries, ")");
    }
    // Called without a local failure too, then with noFailurePlace, because instances with good
    // cells must take part as well.
    raiseFirstFailureOfAll(mo.diag, place, ErrorCode::LanduseGridCode, message);
}

void rereadGrid(modelobject& mo, int p, const PeriodicLanduse& landuse, int hour, int day, int month, int year) {
    GridTableEntry& e = mo.gridTable[p];
    char dated[TEXT_BUFFER];
    // A file lai.grd on 7 May 2020 at hour 6 gives lai.grd_2020050706.
    std::snprintf(dated, sizeof dated, "%s_%04ld%02ld%02ld%02ld", e.fileName ? e.fileName : "",
                  static_cast<long>(year), static_cast<long>(month), static_cast<long>(day),
                  static_cast<long>(hour));
    if (e.periodFileName) std::snprintf(e.periodFileName, TEXT_BUFFER, "%s", dated);
    const bool isLanduse = landuse.position > 0 ? p == landuse.position
                                                : (e.fileName && std::strcmp(e.fileName, "landuse") == 0) ||
                                                      (e.name && std::strcmp(e.name, "landuse") == 0);
    {
        // Read, checked and scattered whole on instance 0, as at start-up.
        WholeEntryOnInstanceZero whole(mo, p);
        mo.readGrid(dated, &e.data, e.fillCode, 0, 1, e.defaultValue, 1, 1, 0, 1, 0, isClassGridIdentifier(e.name));
        // The file holds user codes, as the grid read at start-up did; every
        // reader indexes the tables by position. A single layer is the grid
        // itself, so replacing its codes is all it needs.
        if (isLanduse && landuse.replaceCodes) landuse.replaceCodes(p);
    }
    // Needs the positions that replaceCodes has just put in: raw user codes would pick wrong table
    // entries or stop the run.
    if (isLanduse && mo.multilayerTable && landuse.layerGrids && landuse.layerGrids[0])
        recomputeLayerGrids(mo, e, landuse.layerGrids);
    MPIExchangeGridHalo(&mo, p, nullptr);

    // Back to zero, so that further steps with the same date component do not read the file again.
    e.periodicity[PERIOD_COUNTER] = 0;
    e.periodicity[SECOND_COUNTER] = 0;
    // A non-persistent grid starts its count towards restoreStartValues here; another re-read
    // before the end starts it anew.
    if (e.persistent == 0) {
        e.resetStepCounter = 0;
        e.reread = 1;
    }
}

void restoreStartValues(modelobject& mo, int p) {
    GridTableEntry& e = mo.gridTable[p];
    if (e.persistentCopy) {
        // Every held row: the halo rows must not keep the re-read values
        // either.
        for (int r = e.rowFrom; r <= e.rowTo; ++r) {
            int first = 0, last = -1;
            zoneColumnsOf(mo, r, first, last);
            for (int c = first; c <= last; ++c) e.data[r][c] = e.persistentCopy[r][c];
        }
    }
    MPIExchangeGridHalo(&mo, p, nullptr);
    // Cleared even without a copy to restore from, which ends the counting in updatePeriodicGrids.
    e.reread = 0;
}

}  // namespace

void updatePeriodicGrids(modelobject& mo, int configGridCount, const PeriodicLanduse& landuse, int /*minute*/,
                         int hour, int day, int month, int year, int /*stepMinutes*/) {
    if (!mo.gridTable) return;
    const int last = std::min(configGridCount + 2, LAST_GRID_POSITION);
    for (int p = 3; p <= last; ++p) {
        GridTableEntry& e = mo.gridTable[p];
        const int n = e.periodicity[PERIOD_COUNT];
        if (n <= 0 || !e.data) continue;
        const int component = watchedComponent(e.periodUnit, hour, day, month);
        if (component != NO_COMPONENT) {
            int& marker = e.periodicity[LAST_PERIOD_MARKER];
            // A rising component is one more step within the period. A falling one means the
            // larger unit has turned over, so a period is complete and the step count starts at 1.
            // An unchanged one counts nothing. Unit D with 1 period and a second count of 7,
            // stepped hourly: hour 0 gives the counters 1 and 1, hour 6 gives 1 and 7, and the
            // file is read then.
            if (component > marker) {
                e.periodicity[SECOND_COUNTER] += 1;
            } else if (component < marker) {
                e.periodicity[PERIOD_COUNTER] += 1;
                e.periodicity[SECOND_COUNTER] = 1;
            }
            marker = component;
        }
        if (e.periodicity[PERIOD_COUNTER] == n && e.periodicity[SECOND_COUNTER] == e.periodicity[SECOND_PERIOD_COUNT]) {
            rereadGrid(mo, p, landuse, hour, day, month, year);
        } else if (e.reread) {
            // The step of the re-read itself is not counted: with resetStepCount 3 the start
            // values return on the third step after it.
            e.resetStepCounter += 1;
            if (e.resetStepCounter == e.resetStepCount) restoreStartValues(mo, p);
        }
    }
}

namespace {

struct StorageGrid {
    const char* name;
    const char* suffix;
    const char* fullMessage;
};

// An entry without a file name counts as free. With a full table the result is LAST_GRID_POSITION
// + 1, which the caller tests for.
int firstFreePosition(const modelobject& mo) {
    int p = 1;
    while (p <= LAST_GRID_POSITION && mo.gridTable[p].fileName) ++p;
    return p;
}

}  // namespace

void makeSoilStorageGrids(modelobject& mo, int& configGridCount, SoilStorageGrids& out) {
    if (!mo.gridTable) return;
    const int soilPosition = mo.findGrid("soil_types", false);
    if (soilPosition <= 0) return;
    const GridTableEntry& soil = mo.gridTable[soilPosition];
    std::string stem = soil.fileName ? soil.fileName : "";
    const size_t dot = stem.rfind('.');
    if (dot != std::string::npos) stem.erase(dot);

    // The index k ties these rows to targets, positions and the formulas below, so their order
    // must change together.
    const StorageGrid grids[3] = {
        {"available_soil_moisture", ".intern.fk", "FATAL: no free grid found in memory (at position "},
        {"hydraulic_conductivity", ".intern.k", "FATAL: no free grid found in memeory (at position "},
        {"fillable_porosity", ".intern.na", "FATAL: no free grid found in memeory (at position "},
    };
    double*** targets[3] = {&out.availableSoilMoisture, &out.hydraulicConductivity, &out.fillablePorosity};
    int* positions[3] = {&out.availableSoilMoisturePosition, &out.hydraulicConductivityPosition,
                         &out.fillablePorosityPosition};

    const int nrows = mo.geometry.nrows;
    const int ncols = mo.geometry.ncols;
    const double nodata = mo.geometry.nodata;
    // Held like the standard grids: the cells are set for the own rows only.
    int heldFrom = 0, heldTo = 0;
    heldRows(mo, mo.geometry.rowFrom, mo.geometry.rowTo, heldFrom, heldTo);
    for (int k = 0; k < 3; ++k) {
        // A grid that exists already is handed out as it is, neither recomputed nor counted; for
        // the first one root_depth1 is then not needed.
        const int existing = mo.findGrid(grids[k].name, false);
        if (existing > 0) {
            *targets[k] = mo.gridTable[existing].data;
            *positions[k] = existing;
            continue;
        }
        const int position = firstFreePosition(mo);
        if (position > LAST_GRID_POSITION) {
            gridTableFullError(mo, grids[k].fullMessage, position, k == 0 ? "" : ")");
        }
        double** rootDepth = nullptr;
        if (k == 0) {
            const int rootPosition = mo.findGrid("root_depth1", false);
            if (rootPosition <= 0) {
                fatalError(mo.diag,
                           "FATAL: available_soil_moisture needs the layer-1 root depth grid root_depth1, "
                           "which does not exist",
                           ErrorCode::MissingValue);
            }
            rootDepth = mo.gridTable[rootPosition].data;
        }
        const std::string fileName = stem + grids[k].suffix;
        double** grid = mo.allocMatrix(heldFrom, heldTo, 1, ncols, nrows);
        mo.registerGrid(position, fileName.c_str(), grid, nullptr, 0, grids[k].name, 0, heldFrom, heldTo);
        double** zones = mo.gridTable[ZONE_GRID_POSITION].data;
        for (int r = mo.geometry.rowFrom; r <= mo.geometry.rowTo; ++r) {
            int first = 0, last = -1;
            zoneColumnsOf(mo, r, first, last);
            for (int c = first; c <= last; ++c) {
                if (zones[r][c] == nodata) {
                    grid[r][c] = nodata;
                    continue;
                }
                // The soil value serves directly as an index, so user codes must have been
                // replaced by table positions before this call. Cells without a zone have been
                // skipped above. In the first formula a field capacity of 0.3 and a root depth of
                // 2 give 0.3 * 2 * 10 = 6.
                const SoilTypeEntry& type = mo.soilTable[static_cast<int>(soil.data[r][c])];
                if (k == 0)
                    grid[r][c] = type.getFCap() * rootDepth[r][c] * 10.0;
                else if (k == 1)
                    grid[r][c] = type.getKsatTopmodel();
                else
                    grid[r][c] = type.getMSB() * 0.01;
            }
        }
        ++configGridCount;
        GridTableEntry& e = mo.gridTable[position];
        e.writeUnits = 1;
        mo.writeGridOutput(position, 1, false);
        e.writeUnits = 0;
        *targets[k] = grid;
        *positions[k] = position;
    }
}
