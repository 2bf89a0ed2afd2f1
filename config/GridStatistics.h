// Per-step output of the configuration's grids: the standard grids, the
// grids the configuration derives and the variable grids are written by the
// periodic output rules of their write codes, and every one of them that
// names a statistics file gets a table of its values per zone.
#pragma once

#include "base/modelobject.h"
#include "config/VariableGrids.h"

struct StatisticRegistryEntry;

// What the statistics need of the configuration beyond the model object
// (zone table, zone index, zone count, geometry, output directory, rank).
struct GridStatisticsSetup {
    int configGridCount = 0;
    double** areaWeightGrid = nullptr;  // null: every cell weighs 1
    StatisticRegistryEntry* registry = nullptr;
    int registryCapacity = 0;
    int outputListCount = 0;
    int* outputList = nullptr;  // 1-based codes of [output_list]
    int timeStepMinutes = 0;    // 1..59 gives the tables a minute column
};

// Positions 2..configGridCount + 2 (the zone grid never takes part). Each
// position whose entry names a statistics file receives the zone grid, the
// zone index, its own copy of the zone records and a statistic whose header
// instance 0 writes at once, titled by the grid's identifier. Failures are
// thrown (1 when a statistic cannot be made).
void createGridStatistics(modelobject& mo, const GridStatisticsSetup& setup);

// The zone statistics step of the configuration's grids alone. The driver
// runs this step itself for every grid-table entry with a statistic, so it
// must not call these as well (nothing may be counted twice in a step).
void resetGridStatistics(modelobject& mo, int configGridCount);
// Adds every own cell inside the zone grid, weight 1.
void accumulateGridStatistics(modelobject& mo, int configGridCount);
// Collective.
void writeGridStatistics(modelobject& mo, int configGridCount, int minute, int hour, int day, int month,
                         int year);

// Writes the buffered rows of every statistic.
void flushGridStatistics(modelobject& mo, int configGridCount);
// Releases and deletes every statistic and the entries' zone records.
void releaseGridStatistics(modelobject& mo, int configGridCount);

// Both store the date as the object's current date first; the periodic
// output names and period ends follow it. writeStandardGrids covers
// positions 2..configGridCount + 2 except the variable grids, which
// writeVariableGrids writes, so every grid is written once per step.
// Collective.
void writeStandardGrids(modelobject& mo, int configGridCount, const VariableGrids& variables, int minute,
                        int hour, int day, int month, int year);
void writeVariableGrids(modelobject& mo, const VariableGrids& variables, int minute, int hour, int day,
                        int month, int year);
