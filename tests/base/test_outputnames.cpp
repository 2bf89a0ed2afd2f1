// Names and period ends of the periodic output.
#include <gtest/gtest.h>

#include <string>

#include "base/outputnames.h"
#include "base/types.h"

// Checks with fixed examples how the periodic output names its files and when a day, month, year
// or run counts as finished. Most name tests start from the configured output path, keep its
// directory and stem, and replace the rest with a period, date, layer or statistic. The calls
// share no state, so each table row stands alone.
TEST(OutputNames, StemAndDirectory) {
    struct Case {
        const char* name;
        const char* directory;
        const char* stem;
    } cases[] = {
        {"rain.asc", "", "rain"},
        {"out\\rain.asc", "out\\", "rain"},
        {"../out/rain.v2.asc", "../out/", "rain"},
        {"run.v2/rain", "run.v2/", "rain"},
        {"rain", "", "rain"},
        {".hidden", "", ""},
    };
    for (const Case& c : cases) {
        // The stem ends at the first dot behind the last separator: "rain.v2.asc" gives "rain",
        // while the dot in "run.v2/" belongs to the directory. Both kinds of slash separate.
        OutputStem s = splitOutputStem(c.name);
        EXPECT_EQ(s.directory, c.directory) << c.name;
        EXPECT_EQ(s.stem, c.stem) << c.name;
    }
}

// Codes 1 to 4 name sums and 5 to 8 means, each for the run, year, month and day. Unused date
// parts become 00, and the daily form keeps two digits of the year: 1999-12-31 gives "009912.31s".
TEST(OutputNames, SumsMeansMinMaxAndVegetationPeriod) {
    struct Case {
        int tens;
        const char* expect;
    } cases[] = {
        {1, "out/rain.sum"},           {2, "out/rain_200500.sum"},    {3, "out/rain_200503.sum"},
        {4, "out/rain_000503.07s"},    {5, "out/rain.mit"},           {6, "out/rain_200500.mit"},
        {7, "out/rain_200503.mit"},    {8, "out/rain_000503.07m"},
    };
    for (const Case& c : cases) EXPECT_EQ(periodSumName("out/rain.asc", c.tens, 2005, 3, 7), c.expect);
    EXPECT_EQ(periodSumName("rain.asc", 4, 1999, 12, 31), "rain_009912.31s");
    EXPECT_EQ(minimumName("out\\rain.asc"), "out\\rain.min");
    EXPECT_EQ(maximumName("rain"), "rain.max");
    EXPECT_EQ(vegetationPeriodName("et.asc", 2, 2005), "et_2005_vegper.mit");
    EXPECT_EQ(vegetationPeriodName("et.asc", 1, 2005), "et_2005_vegper.sum");
}

// A last argument of 0 adds no number, others become three digits such as "_001". A time series
// name carries neither date nor number. Stack stems are cut to four letters and the hour is padded
// to three digits.
TEST(OutputNames, DatedGridAndStackNames) {
    EXPECT_EQ(datedGridName("out/rain.asc", false, 2005, 3, 7, 6, 0, 0), "out/rain_20050307.0600");
    EXPECT_EQ(datedGridName("out/rain.asc", false, 2005, 3, 7, 6, 0, 1), "out/rain_20050307.0600_001");
    EXPECT_EQ(datedGridName("out/rain_corr.asc", true, 2005, 3, 7, 6, 0, 3), "out/rain_corr_timeseries");
    EXPECT_EQ(datedStackName("out/soilmoist.stk", 2005, 3, 7, 6, 0), "out/soil_20050307.006");
    EXPECT_EQ(datedStackName("sm", 2005, 3, 7, 18, 2), "sm_20050307.018_002");
}

// The number after "_Layer_" is returned with all its digits; a name without that part gives "1".
TEST(OutputNames, VegetationLayerSuffix) {
    EXPECT_EQ(vegetationLayerSuffix("et.asc"), "1");
    EXPECT_EQ(vegetationLayerSuffix("etr_Layer_2.asc"), "2");
    EXPECT_EQ(vegetationLayerSuffix("etr_Layer_12"), "12");
    EXPECT_EQ(vegetationLayerSuffix("transpiration.asc"), "1");
}

TEST(PeriodEnds, DayMonthYearAndRun) {
    // Entry 0 is unused, so months index from 1. February has 28 days here, which is why the 29th
    // ends no month.
    int monthLength[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    struct Case {
        const char* what;
        int month, day, hour, minute;
        double shift;
        bool day_, month_, year_;
    } cases[] = {
        {"daily data at hour 24", 3, 7, 24, 0, 0.0, true, false, false},
        {"daily data at 00:00 shifted a day", 3, 7, 0, 0, 24.0, true, false, false},
        {"six-hourly at 18:00", 3, 7, 18, 0, 6.0, true, false, false},
        {"six-hourly at 12:00", 3, 7, 12, 0, 6.0, false, false, false},
        {"six-hourly at 00:00", 3, 7, 0, 0, 6.0, false, false, false},
        {"hourly with minutes", 3, 7, 23, 30, 0.5, true, false, false},
        {"28 February ends the month", 2, 28, 24, 0, 0.0, true, true, false},
        {"29 February ends nothing but the day", 2, 29, 24, 0, 0.0, true, false, false},
        {"31 December", 12, 31, 24, 0, 0.0, true, true, true},
        {"31 December mid-day", 12, 31, 12, 0, 0.0, false, false, false},
    };
    for (const Case& c : cases) {
        // The day ends when the time plus the shift reaches 24 hours: 18:00 + 6 does, 12:00 + 6 =
        // 18 does not.
        EXPECT_EQ(isEndOfDay(c.hour, c.minute, c.shift), c.day_) << c.what;
        EXPECT_EQ(isEndOfMonth(c.month, c.day, c.hour, c.minute, c.shift, monthLength), c.month_) << c.what;
        EXPECT_EQ(isEndOfYear(c.month, c.day, c.hour, c.minute, c.shift), c.year_) << c.what;
    }
    // Hour 24 of the last day and 00:00 of the next must both end the run.
    long long end = modelDateIndex(2000, 12, 31, 24, 0);
    EXPECT_TRUE(isEndOfRun(2000, 12, 31, 24, 0, end));
    EXPECT_TRUE(isEndOfRun(2001, 1, 1, 0, 0, end));
    EXPECT_FALSE(isEndOfRun(2000, 12, 31, 23, 0, end));
}

// The elevation model's end grid is named after its input: a netCDF input's
// "<variable>index" must not reach the file name.
TEST(OutputNames, OutputOfAnInputName) {
    const struct {
        const char* input;
        const char* output;
    } cases[] = {
        {"dem.asc", "dem.asc_out"},
        {"grids/dem", "grids/dem_out"},
        {"otherv.nc<elev>0", "otherv_out.nc"},
        {"in/dem.nc<elev>", "in/dem_out.nc"},
        {"dem.nc", "dem_out.nc"},
        {"<odd>.asc", "<odd>.asc_out"},  // no variable: the reader takes it whole
    };
    // For netCDF the suffix goes before ".nc": "otherv.nc<elev>0" gives "otherv_out.nc". Other
    // names get it at the very end.
    for (const auto& k : cases) EXPECT_EQ(outputNameOfInput(k.input, "_out"), k.output) << k.input;
}
