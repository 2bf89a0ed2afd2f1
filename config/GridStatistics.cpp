/*
 * Gives the grid-table entries that name a statistics file a table of their values per zone, and
 * writes the grids themselves by their output rules. createGridStatistics attaches a statistic to
 * such an entry; the reset, accumulate, write, flush and release functions then reach it through
 * forEachStatistic, which finds entries by their statObject. Within a step the order is reset,
 * accumulate, write, and release comes last. The two grid writers need no statistic and use only
 * the grid table and the current date in the model object.
 */
#include "config/GridStatistics.h"

#include <cstdlib>

#include "statistics/zonalstatistic.h"
#include "base/DiagStream.h"
#include "base/MPIDistribution.h"
#include "config/ZoneTable.h"

namespace {

constexpr int FIRST_POSITION = 2;  // the zone grid at 1 never takes part
constexpr int STATISTIC_PRECISION = 5;

// Highest position to visit, kept inside the table: 5 grids give 7, while a count of
// GRID_TABLE_SIZE would reach beyond the table and is cut to GRID_TABLE_SIZE - 2.
int lastPosition(int configGridCount) {
    const int last = configGridCount + 2;
    return last < GRID_TABLE_SIZE - 1 ? last : GRID_TABLE_SIZE - 2;
}

// The range is half-open: with firstPosition 6 and count 2, positions 6 and 7 are variable grids
// and 8 is not.
bool isVariablePosition(const VariableGrids& variables, int p) {
    return variables.count > 0 && p >= variables.firstPosition && p < variables.firstPosition + variables.count;
}

void storeDate(modelobject& mo, int minute, int hour, int day, int month, int year) {
    mo.currentDate.minute = minute;
    mo.currentDate.hour = hour;
    mo.currentDate.day = day;
    mo.currentDate.month = month;
    mo.currentDate.year = year;
}

// Entries without a statistic are passed over, so a caller does nothing when none was created or
// all have been released.
template <typename F>
void forEachStatistic(modelobject& mo, int configGridCount, F&& f) {
    if (!mo.gridTable) return;
    for (int p = FIRST_POSITION; p <= lastPosition(configGridCount); ++p) {
        GridTableEntry& e = mo.gridTable[p];
        if (e.statObject) f(e);
    }
}

}  // namespace

void createGridStatistics(modelobject& mo, const GridStatisticsSetup& setup) {
    if (!mo.gridTable) return;
    double** zoneGrid = mo.gridTable[1].data;
    const bool minuteColumn = setup.timeStepMinutes >= 1 && setup.timeStepMinutes <= 59;
    for (int p = FIRST_POSITION; p <= lastPosition(setup.configGridCount); ++p) {
        GridTableEntry& e = mo.gridTable[p];
        // An entry that already has a statistic keeps it when this function is called again.
        if (!e.statFile || e.statFile[0] == '\0' || e.statObject) continue;
        // Zone grid and zone index are shared by the entries and not owned by them; release only
        // clears these pointers.
        e.statZoneGrid = zoneGrid;
        e.statZoneIndex = mo.zoneIndex;
        // Index 0 has a record of its own, so 12 zones need 13 records.
        const long long records = static_cast<long long>(mo.zoneCount) + 1;
        e.statRecords = static_cast<ZoneRecord*>(mo.allocBytes(records * static_cast<long long>(sizeof(ZoneRecord)), 1));
        for (int z = 0; z <= mo.zoneCount; ++z) {
            e.statRecords[z].weightSum = 0.0;
            e.statRecords[z].count = 0.0;
            e.statRecords[z].code = mo.zoneTable[z].code;
            e.statRecords[z].areaFraction = mo.zoneTable[z].areaFraction;
            e.statRecords[z].weighted = mo.zoneTable[z].weighted;
        }
        int error = 0;
        e.statObject = new zonalstatistic(&error, mo.diag, setup.registry, setup.registryCapacity,
                                          setup.areaWeightGrid, mo.geometry.nrows, mo.geometry.ncols,
                                          &e.statRecords, mo.zoneCount, e.statCode, STATISTIC_PRECISION, e.statFile,
                                          mo.outputDir, setup.outputListCount, setup.outputList, minuteColumn);
        // The entry goes back to having no statistic before the throw, so later loops pass it
        // over; statistics made at earlier positions stay.
        if (error != 0) {
            delete e.statObject;
            e.statObject = nullptr;
            std::free(e.statRecords);
            e.statRecords = nullptr;
            throw error;
        }
        e.statObject->presetSharedRows(rowsSharedWithOthers(mo));
        e.statObject->writeStatisticHeader(e.name ? e.name : "", "(default)", setup.registry,
                                           setup.registryCapacity);
    }
}

void resetGridStatistics(modelobject& mo, int configGridCount) {
    forEachStatistic(mo, configGridCount, [](GridTableEntry& e) { e.statObject->resetZones(); });
}

void accumulateGridStatistics(modelobject& mo, int configGridCount) {
    const double nodata = mo.geometry.nodata;
    forEachStatistic(mo, configGridCount, [&](GridTableEntry& e) {
        double** zones = e.statZoneGrid;
        // Leaves only the current entry; the walk goes on with the next one.
        if (!zones || !e.data || !e.statZoneIndex) return;
        zonalstatistic& s = *e.statObject;
        for (int r = mo.geometry.rowFrom; r <= mo.geometry.rowTo; ++r) {
            // The entry may hold fewer rows than the geometry's range, and its matrix must not be
            // read outside them.
            if (r < e.rowFrom || r > e.rowTo) continue;
            const double* zoneRow = zones[r];
            const double* values = e.data[r];
            // Starts as an empty range, so no column is visited unless zoneColumnsOf sets one.
            int first = 0, last = -1;
            zoneColumnsOf(mo, r, first, last);
            for (int c = first; c <= last; ++c) {
                // Must come before the lookup below, which uses the zone grid's value as an array
                // index; nodata is no zone code.
                if (zoneRow[c] == nodata) continue;
                // Rows can be shared between instances; taking own cells alone keeps a cell from
                // being counted by two of them.
                if (!mo.ownsCell(r, c)) continue;
                s.addZoneValue(r, c, e.statZoneIndex[static_cast<int>(zoneRow[c])], values[c], 1.0);
            }
        }
    });
}

void writeGridStatistics(modelobject& mo, int configGridCount, int minute, int hour, int day, int month,
                         int year) {
    forEachStatistic(mo, configGridCount, [&](GridTableEntry& e) {
        // The statistic takes the date from year down to minute, the reverse of the parameter
        // order here.
        e.statObject->reduceZoneStatistics(year, month, day, hour, minute, 1);
    });
}

void flushGridStatistics(modelobject& mo, int configGridCount) {
    forEachStatistic(mo, configGridCount, [](GridTableEntry& e) { e.statObject->writeStatisticBuffer(); });
}

void releaseGridStatistics(modelobject& mo, int configGridCount) {
    forEachStatistic(mo, configGridCount, [](GridTableEntry& e) {
        // The statistic was given the address of statRecords, so it is released and deleted before
        // the records are freed. Clearing statObject makes a second release do nothing.
        e.statObject->releaseStatistic();
        delete e.statObject;
        e.statObject = nullptr;
        std::free(e.statRecords);
        e.statRecords = nullptr;
        e.statZoneGrid = nullptr;
        e.statZoneIndex = nullptr;
    });
}

void writeStandardGrids(modelobject& mo, int configGridCount, const VariableGrids& variables, int minute,
                        int hour, int day, int month, int year) {
    // Stored before the table test, so the date moves on even when there is no grid to write.
    storeDate(mo, minute, hour, day, month, year);
    if (!mo.gridTable) return;
    for (int p = FIRST_POSITION; p <= lastPosition(configGridCount); ++p)
        if (!isVariablePosition(variables, p)) mo.writeGridOutput(p, 1, false);
}

void writeVariableGrids(modelobject& mo, const VariableGrids& variables, int minute, int hour, int day,
                        int month, int year) {
    storeDate(mo, minute, hour, day, month, year);
    if (!mo.gridTable) return;
    for (int k = 0; k < variables.count; ++k) mo.writeGridOutput(variables.firstPosition + k, 1, false);
}
