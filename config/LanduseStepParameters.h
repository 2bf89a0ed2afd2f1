// The land-use parameter grids during the run: every step the day's mean
// temperature is accumulated and the vegetation duration counted; at the
// last step of each day the seven-day mean moves on, the dynamic phenology
// of every cell and layer advances, the parameter grids of every layer are
// recomputed for the new day and the vegetation-period requests of the
// periodic output are raised.
#pragma once

#include "base/modelobject.h"
#include "config/LanduseGrids.h"

struct LanduseTableEntry;

// What the daily update keeps between steps. The grids are borrowed from
// the grid table.
struct LanduseStepState {
    int movingAverageDays = 0;         // daily means in the seven-day mean, at most 7
    double** temperature = nullptr;    // "temperature", looked up on first use
    double** meanTheta = nullptr;      // "MeanThetaInRootZone" when present
};

// What the update works on: the grids of the start-up (LanduseGridState),
// the layer grids (table positions, layer n at index n) and the land-use
// table (entry 0 the table record).
struct LanduseStepInput {
    LanduseGridState& grids;
    double*** layerGrids;
    LanduseTableEntry* table;
};

// The update of one step; the date is the step's, intervalMinutes its length.
// Throws 33 when a dynamic phenology is used and there is no "temperature"
// grid, and the failures of the curves. Collective at the end of a day (the
// seven-day mean is written).
void updateMultilayerParameters(modelobject& mo, const LanduseStepInput& in, LanduseStepState& step,
                                int minute, int hour, int day, int month, int year, int intervalMinutes);

// One day of the dynamic phenology of layers 1..layerCount on day of the
// year dayOfYear (counted with the configuration's month lengths).
void updateDynamicPhenology(modelobject& mo, const LanduseStepInput& in, const LanduseStepState& step,
                            int dayOfYear, int layerCount);

// The rate of the sigmoid forcing at temperature t above the base tb.
double sigmoidForcingRate(double t, double tb);
// The chilling unit of a day at mean temperature t (two-offset form).
double chillingUnit(double t, double offset1, double chillBase, double offset2);
