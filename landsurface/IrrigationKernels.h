// Irrigation arithmetic of one cell and one subbasin. Amounts in mm per model
// step, dt the step in minutes; soil water contents are volumetric fractions,
// root depths in m.
//
// Triggered rules start with the deficit up to the upper content over the
// root depth, D = max(SBHIGH - SB_1, 0) * z_root * 1000 * dt / 1440, and keep the
// rate they started with until the trigger is released; scheduled rules give
// amount[k] * dt / 1440 on the listed days. Surface water comes first from the
// subbasin's reservoirs (take q = min(d, r)), the rest from its river; a
// subbasin short of water gets the share it can be supplied,
// (q + rho * (d - q)) / d.
#pragma once

#include "base/types.h"

namespace irrigation {

constexpr double DAY_MINUTES = 1440.0;
// m^3/s of 1 mm per step over 1 km^2 is 1000 / (60 dt): 16.666.../dt.
constexpr double MM_KM2_TO_M3S_PER_MINUTE = 16.666666666666668;
// m^3/s over a step of dt minutes, as mm over 1 km^2: 0.06 dt.
constexpr double M3S_TO_MM_KM2_PER_MINUTE = 0.06;

// Methods 3 and 4: `triggered` is SB_1 < SBLOW (method 3) or the ratio of
// real to potential evapotranspiration below its minimum (method 4); current
// is the amount the cell carries from the previous step.
double triggeredAmount(bool triggered, double current, double sb1, double sbHigh, double rootDepth,
                       double dt);

// Methods 1 and 2: the first event (1..count) on the step's month and day.
double scheduledAmount(int count, const int* month, const int* day, const double* amount, int stepMonth,
                       int stepDay, double dt);

// Area-weighted mean demand of a subbasin; 0 for a subbasin without area.
double subbasinDemand(double weightedSum, double areaSum);

// What the reservoirs of a subbasin give: min(d, r) when r > 0, else 0.
double reservoirTake(double demand, double reservoirAvailable);

// The share of the river part d - q that the river can supply, at most 1;
// 1 when nothing is asked of the river.
double riverRatio(double weightedSum, double demand, double take, double riverAvailable);

// Factor on the surface-water amounts of a subbasin in a shortage.
double shortageFactor(double demand, double take, double rho);

// Lowers a subbasin's river record by x mm over the area f * A (A in km^2):
// discharge (m^3/s) -= A f (16.666/dt) x, then the channel water (mm per
// step over channelArea km^2) follows; both are clamped at 0 together.
void withdrawFromRiver(double& channelWater, double& discharge, double channelArea, double totalArea,
                       double fraction, double x, double dt);

}  // namespace irrigation
