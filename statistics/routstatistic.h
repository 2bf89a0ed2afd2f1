// Routed discharge per gauge as a statistics table, with a second registry
// view for the observed discharge and, at the end of the run, a block of
// efficiency criteria of routed against observed discharge for time shifts
// of -10 to +10 steps. Lives on instance 0 only (no MPI).
#pragma once

#include <vector>

#include "statistics/zonalstatistic.h"

// Sums of one gauge and time shift over the run: pairs of simulated (or
// routed) and observed values, and the observed values alone.
struct EfficiencyAccumulator {
    double pairCount = 0;            // 0: number of pairs
    double differenceSum = 0;        // 1: sum of (simulated - observed)
    double differenceSquares = 0;    // 2: sum of (simulated - observed)^2
    double observedCount = 0;        // 3: number of observed values
    double observedSum = 0;          // 4: sum of observed values
    double observedSquares = 0;      // 5: sum of their squares
};
static_assert(sizeof(EfficiencyAccumulator) == 6 * sizeof(double),
              "EfficiencyAccumulator is six packed doubles");

constexpr int EFFICIENCY_SHIFTS = 21;  // shifts -10..+10, row index shift + 10

class routstatistic : public zonalstatistic {
public:
    // areas: the routing's area value per zone position (borrowed), written
    // in the third header line.
    routstatistic(int* errorCode, DiagStream* diag, StatisticRegistryEntry* registry,
                  int registryCapacity, ZoneRecord** zoneHolder, double* areas, int zoneCount,
                  int code, char* fileName, const char* outputDirectory, int listCount,
                  int* outputList, bool minuteColumn);

    // Publishes the routed view at the first free registry entry i and the
    // observed view at i + 1. Returns i + 1, through which the routing
    // writes the observed discharge, or 0 when the observed view could not
    // be published (the routing must then not write into the registry).
    int writeStatisticHeader(const char* title, const char* moduleName,
                             StatisticRegistryEntry* registry, int capacity) override;
    void releaseStatistic() override;
    // Both tables: EFFICIENCY_SHIFTS rows of zoneCount + 1 records (record 0
    // unused); the logarithmic one holds sums of natural logarithms.
    virtual void writeEfficiencyCriteria(EfficiencyAccumulator** linear,
                                         EfficiencyAccumulator** logarithmic);
    virtual void reduceRunoffStatistics(int year, int month, int day, int hour, int minute);

    const StatisticRegistryEntry& getObservedView() const { return observedView; }

protected:
    // Zone columns carry the areas into both views; no total column; the
    // observed view goes right after the routed one.
    void startZoneColumn(int col, int zonePosition) override;
    void writeMoreColumns(int headerLine, int zoneColumns) override;
    int publishViews(StatisticRegistryEntry* registry, int capacity, int position) override;

    double* areas = nullptr;
    StatisticRegistryEntry observedView;
    ViewArrays observedArrays;
};
