// The shared table of named grids: one record per grid that more than one
// model object needs, with its periodic output state.
#pragma once

#include "base/types.h"

class zonalstatistic;  // zone statistics of a grid (application framework)

constexpr int GRID_TABLE_SIZE = 1001;  // entries 0..1000; 0 unused, 1000 refused

struct GridTableEntry {
    double** data = nullptr;
    double** sumGrid = nullptr;
    double** minGrid = nullptr;
    double** maxGrid = nullptr;
    double*** stack = nullptr;
    int stackLevels = 0;
    char* fileName = nullptr;     // 2401
    char* sumFileName = nullptr;  // 2401
    char* minFileName = nullptr;  // 2400
    char* maxFileName = nullptr;  // 2400
    char* name = nullptr;         // 101
    int writeUnits = 0;
    int writeTens = 0;
    int wantMin = 0;
    int wantMax = 0;
    int minMaxStarted = 0;
    int fillCode = 0;
    int keepData = 0;
    double stepCount = 0.0;
    // The period now summed began before the run, which carries no sums of
    // its first steps: its sum or mean is not written under its name.
    int periodPartial = 0;
    int vegPeriodMode = 0;
    double** vegPeriodGrid = nullptr;
    char* vegPeriodFileName = nullptr;  // 2400
    int vegOutputRequest = 0;
    int vegResetRequest = 0;
    double** vegPeriodGrids[3] = {nullptr, nullptr, nullptr};  // start, stop, duration
    // Period state of a standard grid: period count n (-1 = not periodic),
    // period counter, second period count m, second period counter, two
    // last-period markers.
    int periodicity[6] = {0, 0, 0, 0, 0, 0};
    char* periodUnit = nullptr;        // up to 99 characters
    char* periodFileName = nullptr;    // 2401: file of the current period
    unsigned char persistent = 0;
    unsigned char reread = 0;          // a non-persistent grid holds re-read values
    double** persistentCopy = nullptr;
    int resetStepCount = 0;
    int resetStepCounter = 0;
    double defaultValue = 0.0;
    char* outputName = nullptr;  // 2401
    int statCode = 0;
    char* statFile = nullptr;
    ZoneRecord* statRecords = nullptr;
    zonalstatistic* statObject = nullptr;
    double** statZoneGrid = nullptr;
    int* statZoneIndex = nullptr;
    int readCode = 0;
    int ownsOutputName = 0;
    int sameDateCounter = 0;
    int lastWriteDate[5] = {0, 0, 0, 0, 0};
    int rowFrom = 0;
    int rowTo = 0;
    // A sub-model works on every row of this grid on instance 0 during the
    // run, so instance 0 keeps it whole.
    unsigned char wholeOnInstanceZero = 0;
    // Entry 1 only: latitude/longitude standard grids and their indexes.
    unsigned char hasLatitude = 0;
    unsigned char hasLongitude = 0;
    int latitudeIndex = 0;
    int longitudeIndex = 0;
};

// The application's table: zeroed, then the non-zero defaults of entries 1
// to 1000. Free with deleteGridTable.
GridTableEntry* newGridTable();
void deleteGridTable(GridTableEntry* table);
