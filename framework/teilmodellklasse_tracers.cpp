// Tracer set-up shared by the sub-models: decay factor, zone statistic of
// the concentration and the two grids through which modules hand
// concentrations to each other.
#include <cmath>
#include <cstdio>
#include <new>
#include <string>

#include "framework/ModuleServices.h"
#include "framework/teilmodellklasse.h"
#include "statistics/zonalstatistic.h"
#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/GridTable.h"
#include "config/GridDefinitions.h"
#include "config/tracer_ini_class.h"

double teilmodellklasse::multiplyValues(double a, double b) { return a * b; }

// Flow-weighted mean of two concentrations: c1 = 2 with q1 = 1 and c2 = 6 with q2 = 3 give (2 +
// 18) / 4 = 5. A flow sum of exactly 0 returns 0 instead of dividing.
double teilmodellklasse::mixConcentrations(double c1, double c2, double q1, double q2) {
    return q1 + q2 != 0.0 ? (c1 * q1 + c2 * q2) / (q1 + q2) : 0.0;
}

// The mass c·v stays behind while the volume e leaves: c = 10, v = 5, e = 1 gives 50 / 4 = 12.5.
// With v equal to e there is no volume left to divide by and the result is 0.
double teilmodellklasse::enrichConcentration(double c, double v, double e) {
    return v != e ? c * v / (v - e) : 0.0;
}


// Exceptions end here: a thrown int becomes the error code, anything else becomes 103. A count of
// 0 or less returns before the tables are touched and counts as success.
void teilmodellklasse::initTracers(int* errorCode, int count, TracerInfo* tracers,
                                   StatisticRegistryEntry* registry, int registryCapacity) {
    *errorCode = 0;
    try {
        tracerCount = count;
        if (count <= 0) return;
        tracerTable = tracers;
        // Tracers are numbered from 1, so one entry more than count is needed; tracers is indexed
        // the same way.
        tracerRecords = new (std::nothrow) TracerRecord[count + 1];
        if (!tracerRecords) {
            // Reset before the error leaves, so that no loop over tracerCount runs on a null
            // table.
            tracerCount = 0;
            raiseMemoryError(1);
        }
        for (int t = 1; t <= count; t++) setUpTracer(t, registry, registryCapacity);
    } catch (int code) {
        *errorCode = code;
    } catch (...) {
        *errorCode = 103;
    }
}

// Fills one record in an order that matters: the zone records exist before the statistic takes
// their address, and the storage grid's entry is known before the one for the flux grid is
// searched behind it.
void teilmodellklasse::setUpTracer(int t, StatisticRegistryEntry* registry, int registryCapacity) {
    TracerInfo& info = tracerTable[t];
    TracerRecord& rec = tracerRecords[t];
    // With half_time 1 and timeInterval 1440 the exponent is about -0.693 and the factor 0.5.
    // Tracers that do not decay keep the factor they came with.
    if (info.radioactive == 1)
        info.decayFactor = std::exp(-0.00048135220864810215 / info.half_time * timeInterval);

    rec.zoneRecords = new (std::nothrow) ZoneRecord[zoneCount + 1];
    if (!rec.zoneRecords) raiseMemoryError(2);
    for (int k = 0; k <= zoneCount; k++) {
        rec.zoneRecords[k] = ZoneRecord();
        if (zoneTable) {
            rec.zoneRecords[k].code = zoneTable[k].code;
            rec.zoneRecords[k].areaFraction = zoneTable[k].areaFraction;
        }
    }

    const char* tracerName = info.name.c_str();
    auto buildName = [&](const std::string& extension) {
        // The buffer passes to the record, and releaseTracers frees it with delete[].
        char* buffer = new char[TEXT_BUFFER];
        // The precisions cut the parts: path "out/", tracer "chloride", module
        // "evapotranspiration" and extension "stat" give "out/chlevapo.sta".
        std::snprintf(buffer, TEXT_BUFFER, "%s%.3s%.5s.%.3s", info.path.c_str(), tracerName,
                      moduleName, extension.c_str());
        return buffer;
    };
    rec.statisticFileName = buildName(info.statext);

    const std::string title =
        "tracer concentration for tracer " + std::to_string(t) + " (" + tracerName + ") ";
    rec.statistic = makeZoneStatistic(*this, registry, registryCapacity, &rec.zoneRecords, zoneCount,
                                      info.statcode, 99, rec.statisticFileName, title.c_str());

    const int storageEntry =
        claimGridEntry(*this, 1,
                       TableFullText{"FATAL: no free grid left. Please contact the author to set the number of "
                                     "available grids to a larger value ",
                                     ""});
    rec.gridFileName = buildName(info.gridext);
    const std::string storageName =
        "concstor_tracer_" + std::to_string(t) + "_" + moduleName;
    // Both grids held as a storage grid read from a file is: all rows on
    // instance 0, the own rows with their halo elsewhere.
    int heldFrom = 0, heldTo = 0;
    heldRows(*this, geometry.rowFrom, geometry.rowTo, heldFrom, heldTo);
    if (initialStateMode == 1) {
        readGrid(rec.gridFileName, &rec.storageGrid, 1, 1, 1, 0.0, 1, 1, 0, 1, 0);
    } else {
        rec.storageGrid = allocMatrix(heldFrom, heldTo, 1, geometry.ncols, geometry.nrows);
        // Own rows start at 0, or at nodata where the zone grid has nodata; without a zone grid
        // they are 0 throughout.
        for (int r = geometry.rowFrom; r <= geometry.rowTo; r++)
            for (int c = 1; c <= geometry.ncols; c++)
                rec.storageGrid[r][c] =
                    (zoneGrid && zoneGrid[r] && zoneGrid[r][c] == geometry.nodata) ? geometry.nodata
                                                                                    : 0.0;
    }
    registerGrid(storageEntry, rec.gridFileName, rec.storageGrid, nullptr, 0, storageName.c_str(),
                 info.gridcode, heldFrom, heldTo);
    rec.storageGridIndex = storageEntry;

    rec.fluxGrid = allocMatrix(heldFrom, heldTo, 1, geometry.ncols, geometry.nrows);
    // A full table here stops in the registration.
    const int fluxEntry = firstFreeEntry(gridTable, storageEntry + 1);
    const std::string fluxName = "concflux_tracer_" + std::to_string(t) + "_" + moduleName;
    // The flux grid is registered under the storage grid's file name buffer, so that buffer has
    // two users and one owner.
    registerGrid(fluxEntry, rec.gridFileName, rec.fluxGrid, nullptr, 0, fluxName.c_str(), 0, heldFrom,
                 heldTo);
    rec.fluxGridIndex = fluxEntry;
}

// Recovers the held range from the row pointers, which must be null outside it: with rows 4 to 7
// set, freeMatrix gets 4 and 7. The caller's pointer is null afterwards, so a second call does
// nothing.
void teilmodellklasse::freeTracerGrid(double**& grid) {
    if (!grid) return;
    // A storage grid read from a file holds all rows on instance 0 but only
    // the own rows (with halo) elsewhere.
    int first = 0;
    int last = -1;
    for (int r = 1; r <= geometry.nrows; r++) {
        if (!grid[r]) continue;
        if (first == 0) first = r;
        last = r;
    }
    if (first > 0) freeMatrix(grid, first, last, 1, geometry.ncols, geometry.nrows);
    grid = nullptr;
}

void teilmodellklasse::releaseTracers() {
    if (!tracerRecords) {
        tracerCount = 0;
        return;
    }
    for (int t = 1; t <= tracerCount; t++) {
        TracerRecord& rec = tracerRecords[t];
        freeTracerGrid(rec.storageGrid);
        // An index of 0 means the grid never reached the table, as when set-up stopped early.
        if (rec.storageGridIndex > 0) releaseGrid(rec.storageGridIndex);
        freeTracerGrid(rec.fluxGrid);
        if (rec.fluxGridIndex > 0) releaseGrid(rec.fluxGridIndex);
        // Freed once, after both grid entries that were registered with it are released.
        delete[] rec.gridFileName;
        if (rec.statistic) {
            rec.statistic->releaseStatistic();
            delete rec.statistic;
        }
        delete[] rec.statisticFileName;
        delete[] rec.zoneRecords;
        rec = TracerRecord();
    }
    delete[] tracerRecords;
    tracerRecords = nullptr;
    tracerCount = 0;
}
