// Calendar instants of observation lists and the snow split of an observed
// total.
//
// Instants are seconds on the proleptic UTC calendar (no daylight saving):
// a date (year, month, day, hour) stands for second 0 of hour
// hour - trunc((dt - s) / 60) of that day, dt the step and s the shift from
// the data hour to the step end, both in minutes; hours outside 0..23 roll
// into the neighbouring days.
//
// Snow split: an observed total T (mm) keeps the old liquid share
// r = L / (L + S) of the storages, L' = r T, S' = (1 - r) T; without old
// solid snow the default liquid percentage p gives L' = T p / 100,
// S' = T (100 - p) / 100. Either way L' + S' = T.
#pragma once

#include <cstdint>
#include <string>

#include "base/types.h"

namespace assimilation {

// The instant no date converts to.
constexpr int64_t INVALID_INSTANT = INT64_MIN;

// Days since 1970-01-01 of a civil date (any day number rolls over).
int64_t civilDayNumber(int64_t year, int month, int day);

// INVALID_INSTANT for a month outside 1..12 or a day outside 1..31.
int64_t instantOf(int year, int month, int day, int hour, int stepMinutes, double minutesToStepEnd);

void splitSnow(double total, double& liquid, double& solid, double liquidPercentage);

// One record line of the fixed-column agency layout (0-based positions:
// year 22-25, month 27-28, day 30-31, hour 33-34, level 39-47). False for a
// line shorter than the level's last column; fields that hold no number
// give month 0 (an invalid date) or a level of NODATA.
bool parseFixedColumnRecord(const std::string& line, int& year, int& month, int& day, int& hour, double& level);

}  // namespace assimilation
