// The day whose land-use curves a run starts from: the curves are
// recomputed at the end of each day for that day, so a run whose first step
// ends within a day starts from the day before's (as a run begun earlier
// holds them then), and one whose first step ends at or past its day's end
// from that day's. A warm start at any hour then continues the run in one go.
#include <gtest/gtest.h>

#include "base/modelobject.h"
#include "config/LanduseGrids.h"

namespace {

TEST(LanduseStartDay, FirstStepEndingWithinOrAfterItsDay) {
    struct Case {
        const char* what;
        int hour, minute;
        double hoursToEnd;  // "minutes to the end of the interval" / 60
        int day, month, year;
        int wantDay, wantMonth, wantYear;
    };
    const Case cases[] = {
        {"daily step stamped at its end", 24, 0, 0.0, 15, 6, 2001, 15, 6, 2001},
        {"hourly, stamp at the end of the step, 03:00", 3, 0, 0.0, 15, 6, 2001, 14, 6, 2001},
        {"hourly, first hour of a year", 1, 0, 0.0, 1, 1, 2001, 31, 12, 2000},
        {"first hour of March in a leap year", 1, 0, 0.0, 1, 3, 2004, 29, 2, 2004},
        {"first hour of March, century not leap", 1, 0, 0.0, 1, 3, 2100, 28, 2, 2100},
        {"first hour of March, 400-year leap", 1, 0, 0.0, 1, 3, 2000, 29, 2, 2000},
        {"first hour of May (30-day April)", 1, 0, 0.0, 1, 5, 2002, 30, 4, 2002},
        {"stamp at the start of the step, hour 24: next day's first hour", 24, 0, 1.0, 13, 10, 2001, 13, 10, 2001},
        {"stamp at the start, hour 23: the step ends at midnight", 23, 0, 1.0, 13, 10, 2001, 13, 10, 2001},
        {"stamp at the start, hour 22: ends within the day", 22, 0, 1.0, 13, 10, 2001, 12, 10, 2001},
        {"half-hour step ending at midnight", 23, 30, 0.5, 13, 10, 2001, 13, 10, 2001},
        {"half-hour step ending half an hour before", 23, 0, 0.5, 13, 10, 2001, 12, 10, 2001},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        modelobject mo;
        mo.startDate.hour = k.hour;
        mo.startDate.minute = k.minute;
        mo.startDate.day = k.day;
        mo.startDate.month = k.month;
        mo.startDate.year = k.year;
        mo.hoursToIntEnd = k.hoursToEnd;
        int day = 0, month = 0, year = 0;
        curveDayOfStart(mo, day, month, year);
        EXPECT_EQ(day, k.wantDay);
        EXPECT_EQ(month, k.wantMonth);
        EXPECT_EQ(year, k.wantYear);
    }
}

}  // namespace
