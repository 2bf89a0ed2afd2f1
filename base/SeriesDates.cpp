/*
 * Checks calendar dates and turns them into minute counts by integer arithmetic alone.
 * calendarMinutes tests no ranges, so dateExists has to accept a date first.
 */
#include "base/SeriesDates.h"

namespace seriesdates {

namespace {
bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
}  // namespace

int monthDays(int year, int month) {
    static const int days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : days[month];
}

bool dateExists(const ModelDate& d) {
    // The month test must come before monthDays, whose table has entries only for 0 to 12.
    return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= monthDays(d.year, d.month) && d.hour >= 0 &&
           d.hour <= 24 && d.minute >= 0 && d.minute <= 59;
}

long long calendarMinutes(const ModelDate& d) {
    // Years start in March here, so a leap day falls last: 29 February 2000 gives y 1999, mp 11
    // and doy 365.
    const long long y = d.month <= 2 ? d.year - 1LL : d.year;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long mp = (d.month + 9) % 12;
    const long long doy = (153 * mp + 2) / 5 + d.day - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return (era * 146097 + doe) * 1440 + d.hour * 60LL + d.minute;
}

std::string dateText(const ModelDate& d) {
    return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year) + " " +
           std::to_string(d.hour) + ":" + std::to_string(d.minute);
}

}  // namespace seriesdates
