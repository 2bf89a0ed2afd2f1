// Dates of the rows of input series (station files, runoff tables): whether
// a written date exists and the minutes between two of them on the civil
// calendar, so that every reader checks its rows' steps by one rule.
#pragma once

#include <string>

#include "base/types.h"

namespace seriesdates {

int monthDays(int year, int month);
// Month 1..12, day within the month, hour 0..24 (24 is the end of the day),
// minute 0..59.
bool dateExists(const ModelDate& d);
// Minutes since 1 March of year 0 on the civil calendar (hour 24 is the
// next day's hour 0), so that steps across month ends compare.
long long calendarMinutes(const ModelDate& d);
// "D.M.YYYY H:M", the form of the station readers' messages.
std::string dateText(const ModelDate& d);

}  // namespace seriesdates
