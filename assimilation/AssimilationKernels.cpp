/*
 * Turns calendar dates into seconds that can be compared, divides an observed snow total into
 * liquid and solid parts, and reads date and level from fixed-column lines, all in functions
 * without shared state.
 */
#include "assimilation/AssimilationKernels.h"

#include <cmath>
#include <cstdlib>

namespace assimilation {

int64_t civilDayNumber(int64_t year, int month, int day) {
    // Days of the months before `month` in a year starting in March.
    year -= month <= 2 ? 1 : 0;
    // Integer division truncates towards zero, so a negative year first loses 399 to round the era
    // down: year -1 gives -400 / 400 = -1.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yoe = year - era * 400;
    const int64_t mp = (month + 9) % 12;
    const int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 the year is 1969, era 4, yoe 369, doy 306 and doe 135080, so 584388 + 135080
    // - 719468 = 0.
    return era * 146097 + doe - 719468;
}

int64_t instantOf(int year, int month, int day, int hour, int stepMinutes, double minutesToStepEnd) {
    if (month < 1 || month > 12 || day < 1 || day > 31) return INVALID_INSTANT;
    // A step of 1440 minutes with 0 minutes to its end shifts by 24 hours, so hour 24 becomes hour
    // 0 of the same day.
    const int64_t shift = static_cast<int64_t>(std::trunc((stepMinutes - minutesToStepEnd) / 60.0));
    return (civilDayNumber(year, month, day) * 24 + hour - shift) * 3600;
}

void splitSnow(double total, double& liquid, double& solid, double liquidPercentage) {
    if (solid <= 0.0) {
        liquid = total * liquidPercentage / 100.0;
        solid = total * (100.0 - liquidPercentage) / 100.0;
        return;
    }
    // solid is above 0 here, so the divisor is too, provided liquid is not negative.
    const double r = liquid / (liquid + solid);
    liquid = r * total;
    solid = (1.0 - r) * total;
}

namespace {
bool field(const std::string& line, std::size_t first, std::size_t count, double& value) {
    const std::string text = line.substr(first, count);
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !std::isfinite(value)) return false;
    return true;
}
}  // namespace

bool parseFixedColumnRecord(const std::string& line, int& year, int& month, int& day, int& hour, double& level) {
    if (line.size() < 48) return false;
    double y = 0, m = 0, d = 0, h = 0;
    const bool date = field(line, 22, 4, y) && field(line, 27, 2, m) && field(line, 30, 2, d) && field(line, 33, 2, h);
    year = static_cast<int>(y);
    month = date ? static_cast<int>(m) : 0;
    day = static_cast<int>(d);
    hour = static_cast<int>(h);
    if (!field(line, 39, 9, level)) level = NODATA;
    return true;
}

}  // namespace assimilation
