// The land-use parameter grids during the run: the day's mean temperature,
// the seven-day mean, the parameters of the new day and the dynamic
// phenology, on one instance.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "config/LanduseGrids.h"
#include "config/LanduseStepParameters.h"
#include "config/LanduseTable.h"
#include "config/MultilayerLanduseEntry.h"
#include "startup_grid_fixture.h"

namespace {

// Table text shared by the tests below, each of which adds its own JulDays and LAI. The lists here
// hold four values, one per fixpoint, so JulDays must have four days too. Within each list the
// values are equal, which leaves the leaf area as the one parameter that can change from day to
// day.
const std::string FIXED_LISTS =
    "RootDist = 1; TReduWet = 1; HReduDry = 1; Albedo = 0.2 0.2 0.2 0.2; rsc = 80 80 80 80; "
    "Z0 = 0.5 0.5 0.5 0.5; VCF = 0.5 0.5 0.5 0.5; RootDepth = 0.5 0.5 0.5 0.5; AltDep = 0 0 0 0; ";

// Runs the daily update on a small instance. A test calls landuseTable and oneLayer (or builds its
// own grids), then startUp, then stepAt or days. The order matters: startUp reads the table, the
// layers and the start date and fills st, which the steps go on using.
struct LanduseStep : StartupGridFixture {
    LanduseTableEntry* landuse = nullptr;
    MultilayerLanduseEntry* multilayer = nullptr;
    double*** layers = nullptr;
    LanduseGridState st;
    LanduseStepState step;
    double** temperature = nullptr;

    void TearDown() override {
        // Stacks go before the base class tears down, because freeing them needs the row range
        // kept in the table entry. Clearing the pointer afterwards keeps a second pass from
        // freeing the same stack again.
        for (int i = 1; i < GRID_TABLE_SIZE; ++i)
            if (table && table[i].stack) {
                mo.free3DMatrix(table[i].stack, table[i].rowFrom, table[i].rowTo);
                table[i].stack = nullptr;
            }
        delete[] landuse;
        delete[] multilayer;
        delete[] layers;
        landuse = nullptr;
        multilayer = nullptr;
        layers = nullptr;
        StartupGridFixture::TearDown();
    }
    void landuseTable(const std::vector<std::pair<std::string, std::string>>& entries) {
        landuse = new LanduseTableEntry[entries.size() + 1];
        // Element 0 is no land use: its code holds the number of entries and its JDVegetation days
        // apply to the whole table. Real entries start at 1, hence the extra element in the
        // allocation.
        landuse[0].code = static_cast<int>(entries.size());
        landuse[0].JDVegetationWriteForBalance = 365;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // Entry 1 with the word VariableDayCount reads "1 use1 { method = VariableDayCount;
            // ...}". The code equals the index in the array, so a 1 in a land-use grid means
            // landuse[1].
            const std::string text = std::to_string(i + 1) + " use" + std::to_string(i + 1) + " { method = " +
                                     entries[i].first + "; " + entries[i].second + "}";
            landuse[i + 1].parse(&diag, text.c_str(), entries[i].first.c_str());
        }
    }
    // A 2 x 2 grid (cell (1,1) outside the zones) with one layer of land use
    // 1, elevation 500, albedo and temperature grids; the run starts on date.
    void oneLayer(const ModelDate& start) {
        setZones(parseRows({"x 1", "1 1"}));
        addGrid(2, "[elevation_model]", "dem.asc", filledRows(2, 2, 500));
        addGrid("albedo", "albedo.asc", filledRows(2, 2, 0.5));
        temperature = addGrid("temperature", "t.asc", filledRows(2, 2, 0));
        double** lu = addGrid("landuse1", "landuse.asc", parseRows({"x 1", "1 1"}));
        // Layers count from 1, so a single layer needs two slots. Slot 0 is the place of the
        // undivided land-use grid; here both point at the same grid.
        layers = new double**[2]{lu, lu};
        mo.startDate = start;
    }
    void startUp(int layerCount) {
        makeLanduseParameterGrids(mo, layerCount, layers, landuse, multilayer, st, configGridCount);
    }
    void stepAt(int minute, int hour, int day, int month, int year, int interval, double t) {
        // Without oneLayer the temperature pointer stays null, and t is then ignored. Otherwise t
        // is written to all four cells, also the one outside the zones, so nodata found there in a
        // result does not come from the input.
        for (int r = 1; temperature && r <= 2; ++r)
            for (int k = 1; k <= 2; ++k) temperature[r][k] = t;
        // step is kept by the fixture between calls, since the count of days in the moving average
        // has to carry over from one step to the next.
        updateMultilayerParameters(mo, LanduseStepInput{st, layers, landuse}, step, minute, hour, day, month, year,
                                   interval);
    }
    // Daily steps (ending at hour 24) from day/month to day/month of one
    // year, at temperature t.
    void days(int fromDay, int fromMonth, int toDay, int toMonth, int year, double t) {
        int d = fromDay, m = fromMonth;
        while (true) {
            stepAt(0, 24, d, m, year, 1440, t);
            // Meeting the end date is the one way out of the loop, so it must not lie before the
            // start. The year is not advanced either: a run across New Year takes two calls, as in
            // the Method5 test.
            if (d == toDay && m == toMonth) return;
            if (++d > mo.monthLength[m]) {
                d = 1;
                ++m;
            }
        }
    }
    double at(const char* name, int r = 2, int k = 2) { return grid(name)[r][k]; }
};

TEST_F(LanduseStep, DailyMeanOfTheStepsAndSevenDayMean) {
    landuseTable({{"DynamicPhenology_1", FIXED_LISTS + "JulDays = 110 140 250 280; LAI = 1 1 1 1; F* = 1000; "
                                                       "DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300; "
                                                       "maxStartJDforDP1 = 100; "}});
    oneLayer(ModelDate{0, 0, 1, 1, 2001});
    startUp(1);
    mo.reportIntervalHours = 1;  // as the configuration sets it after its start-up
    // Hourly steps of 1 January: 0:00 belongs to the day before and does
    // not end it; 24:00 does.
    stepAt(0, 0, 1, 1, 2001, 60, 100.0);
    // A step counts by its share of the day: 60 of 1440 minutes, so 100 degrees add 100 / 24 =
    // 4.17 to the mean.
    EXPECT_NEAR(at("TemperatureAVG"), 100.0 / 24, 1e-12);
    for (int h = 1; h <= 23; ++h) stepAt(0, h, 1, 1, 2001, 60, h);
    // 1 + 2 + ... + 23 = 276. The grid holds a partial sum already divided by 24, not the mean of
    // the hours so far.
    EXPECT_NEAR(at("TemperatureAVG"), (100.0 + 276.0) / 24, 1e-12);
    EXPECT_EQ(step.movingAverageDays, 0);
    stepAt(0, 24, 1, 1, 2001, 60, 24.0);
    // (100 + 1 + ... + 24) / 24, moved into the seven-day mean, then reset.
    const double first = 400.0 / 24;
    EXPECT_EQ(step.movingAverageDays, 1);
    EXPECT_DOUBLE_EQ(at("TemperatureAVG"), 0.0);
    EXPECT_NEAR(st.temperatureMovAvg7Stack[2][2][1], first, 1e-12);
    EXPECT_NEAR(at("TemperatureMOVAVG7"), first, 1e-12);
    EXPECT_TRUE(said("\n(mpi-rank  0)    actual parameters 1.1.2001 24. h (time of meteo data)"));

    // Daily steps: the day's mean is the day's temperature; the third mean
    // is the sum of three over 3; after seven days the oldest drops out.
    stepAt(0, 24, 2, 1, 2001, 1440, 20.0);
    EXPECT_NEAR(at("TemperatureMOVAVG7"), (first + 20.0) / 2, 1e-12);
    stepAt(0, 24, 3, 1, 2001, 1440, 5.0);
    EXPECT_NEAR(at("TemperatureMOVAVG7"), (first + 25.0) / 3, 1e-12);
    for (int d = 4; d <= 8; ++d) stepAt(0, 24, d, 1, 2001, 1440, 1.0);
    // Eight days have ended, but the count stops at 7, the length of the window; it is also the
    // divisor while the window fills.
    EXPECT_EQ(step.movingAverageDays, 7);
    // The first day's 16.67 has dropped out, leaving 30 / 7 = 4.29.
    EXPECT_NEAR(at("TemperatureMOVAVG7"), (20.0 + 5.0 + 5 * 1.0) / 7, 1e-12);
    // Level 1 takes the newest day and older ones move up, so level 7 holds the oldest day still
    // counted, 2 January.
    EXPECT_DOUBLE_EQ(st.temperatureMovAvg7Stack[2][2][7], 20.0);
}

// Follows the curve over the end of April, where a slip between day of month and day of year would
// show. 29 April is day 119, nine days after the fixpoint at day 110: 1 + 4 * 9 / 30 = 2.2.
TEST_F(LanduseStep, ParametersOfTheNewDayAcrossAMonthBoundary) {
    // Leaf area index 1 on day 110 rising to 5 on day 140.
    landuseTable({{"VariableDayCount", FIXED_LISTS + "JulDays = 110 140 250 280; LAI = 1 5 5 1; "
                                                     "JDVegetationResetForBalance = 121; "}});
    oneLayer(ModelDate{0, 0, 29, 4, 2001});
    startUp(1);
    struct {
        int day, month;
        double lai;
    } cases[] = {{29, 4, 1.0 + 4.0 * 9 / 30}, {30, 4, 1.0 + 4.0 * 10 / 30}, {1, 5, 1.0 + 4.0 * 11 / 30},
                 {2, 5, 1.0 + 4.0 * 12 / 30}};
    // The pointers are fetched once and read after each step, so this also relies on the update
    // writing into the existing grids instead of replacing them.
    double** lai = grid("leaf_area_index1");
    double** duration = grid("VegetationDuration1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.day);
        // Steps within the day leave the parameters as they were.
        const double before = lai[2][2];
        stepAt(0, 12, c.day, c.month, 2001, 720, 10.0);
        EXPECT_DOUBLE_EQ(lai[2][2], before);
        stepAt(0, 24, c.day, c.month, 2001, 720, 10.0);
        EXPECT_NEAR(lai[2][2], c.lai, 1e-12);
        EXPECT_EQ(lai[1][1], -9999.0);
    }
    // The duration counted steps while the period was open; day 121 (1 May)
    // reset it before its own end-of-day step counted.
    EXPECT_DOUBLE_EQ(at("VegetationStart1"), 0.0);
    // The unit is steps, not days: the step ending 1 May counts 1 after the reset, and the two
    // half-day steps of 2 May bring it to 3.
    EXPECT_DOUBLE_EQ(duration[2][2], 3.0);
    EXPECT_EQ(duration[1][1], -9999.0);
    EXPECT_EQ(mo.currentDate.day, 2);
    EXPECT_EQ(mo.currentDate.month, 5);
}

TEST_F(LanduseStep, LayerWithoutLandUseGetsNodataEveryDay) {
    setZones(parseRows({"1 1"}));
    addGrid(2, "[elevation_model]", "dem.asc", filledRows(1, 2, 500));
    addGrid("albedo", "albedo.asc", filledRows(1, 2, 0.5));
    // Cell (1,1): land use 1 over land use 2; cell (1,2): land use 1 alone.
    addGrid("landuse", "landuse.asc", parseRows({"1 2"}));
    landuseTable({{"VariableDayCount", FIXED_LISTS + "JulDays = 110 140 250 280; LAI = 1 5 5 1; "},
                  {"VariableDayCount", FIXED_LISTS + "JulDays = 110 140 250 280; LAI = 2 2 2 2; "}});
    multilayer = new MultilayerLanduseEntry[3];
    multilayer[0].code = 2;
    // The first number of layerCodes is the layer count, followed by the land-use code of each
    // layer from layer 1 on. The values in the "landuse" grid select these entries, not landuse[]
    // directly.
    multilayer[1].layerCount = 2;
    multilayer[1].layerCodes = {2, 1, 2};
    multilayer[2].layerCount = 1;  // no second layer
    multilayer[2].layerCodes = {1, 1};
    mo.startDate = ModelDate{0, 0, 1, 5, 2001};
    // Has to come before startUp: layers is still null here and is set by this call.
    makeMultilayerLanduseGrids(mo, multilayer, layers, configGridCount);
    startUp(2);
    for (int d = 2; d <= 3; ++d) {
        stepAt(0, 24, d, 5, 2001, 1440, 10.0);
        // 120 + d is the day of the year for day d of May 2001: 2 May is day 122, giving 1 + 4 *
        // 12 / 30 = 2.6.
        EXPECT_NEAR(at("leaf_area_index1", 1, 1), 1.0 + 4.0 * (120 + d - 110) / 30, 1e-12);
        EXPECT_DOUBLE_EQ(at("leaf_area_index2", 1, 1), 2.0);
        EXPECT_DOUBLE_EQ(at("leaf_area_index1", 1, 2), at("leaf_area_index1", 1, 1));
        for (const char* name : {"leaf_area_index2", "root_depth2", "RoughnessLength2", "VegetationStart2"})
            EXPECT_EQ(at(name, 1, 2), -9999.0) << name;
    }
}

TEST_F(LanduseStep, Method3StartsWhenTheSigmoidSumExceedsFStar) {
    landuseTable({{"DynamicPhenology_1", FIXED_LISTS + "JulDays = 110 140 250 280; LAI = 1 1 1 1; F* = 100; "
                                                       "DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300; "
                                                       "maxStartJDforDP1 = 100; "}});
    oneLayer(ModelDate{0, 0, 1, 1, 2001});
    startUp(1);
    // -1 stands for a season that has not begun; once it begins, the cell holds the day of the
    // year.
    EXPECT_DOUBLE_EQ(at("Pheno_start1"), -1.0);
    // 20 degrees: 28.4 / (1 + e^0.629) = 9.8758 a day from day 30 on, so
    // the sum passes 100 on the eleventh day, day 40.
    const double rate = 28.4 / (1.0 + std::exp(0.629));
    EXPECT_NEAR(sigmoidForcingRate(20.0, 5.0), rate, 1e-12);
    days(1, 1, 8, 2, 2001, 20.0);  // day 39
    EXPECT_DOUBLE_EQ(at("Pheno_start1"), -1.0);
    // Days 30 to 39 make ten days, 98.76 in all and still below F* = 100. Day 40 brings 108.6.
    EXPECT_NEAR(at("SumOfForcingUnits1"), 10 * rate, 1e-9);
    days(9, 2, 9, 2, 2001, 20.0);
    EXPECT_DOUBLE_EQ(at("Pheno_start1"), 40.0);
    days(10, 2, 26, 10, 2001, 20.0);  // day 299
    // Warm days go on long after the threshold is passed, yet the recorded start must stay the
    // first day it was exceeded.
    EXPECT_DOUBLE_EQ(at("Pheno_start1"), 40.0);
    days(27, 10, 27, 10, 2001, 20.0);  // JDReset_TStart
    EXPECT_DOUBLE_EQ(at("Pheno_start1"), -1.0);
    EXPECT_DOUBLE_EQ(at("SumOfForcingUnits1"), 0.0);
    EXPECT_EQ(at("Pheno_start1", 1, 1), -9999.0);
}

TEST_F(LanduseStep, Method4ThresholdFromTheChillingOnTheDayBeforeT1) {
    // DP1_t1_dorm = 400 lies beyond the end of any year, so no day of this run reaches it. The
    // chilling period runs from DP2_t0_dorm = 5, and the day before DP2_t1_dorm = 20 is day 19.
    landuseTable({{"DynamicPhenology_2",
                   FIXED_LISTS + "JulDays = 110 140 250 280; LAI = 1 1 1 1; F* = 50; DP1_t1_dorm = 400; "
                                 "DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 100; DP2_t0_dorm = 5; "
                                 "DP2_t1_dorm = 20; DP2_T_Bf = 5; DP2_T_Bc = 5; DP2_Par_a = 100; DP2_Par_b = -0.1; "
                                 "DP2_Offset_1 = -5; DP2_Offset_2 = 15; "}});
    oneLayer(ModelDate{0, 0, 1, 1, 2001});
    startUp(1);
    EXPECT_EQ(landuse[1].useFStar, 1);
    days(1, 1, 4, 1, 2001, 0.0);
    EXPECT_EQ(landuse[1].useFStar, 1);
    EXPECT_DOUBLE_EQ(at("SumOfChillingUnits1"), 0.0);
    // From day 5 on: 0 degrees chill (0 + 5) / (5 + 5) = 0.5 a day.
    days(5, 1, 18, 1, 2001, 0.0);
    // useFStar drops to 0 once chilling is being summed: the threshold is then due to come from
    // the chilling sum instead of the fixed F*.
    EXPECT_EQ(landuse[1].useFStar, 0);
    EXPECT_DOUBLE_EQ(at("SumOfChillingUnits1"), 7.0);
    // Fourteen days of 0.5 give 7.0, but the threshold still shows F* = 50 because it is worked
    // out on day 19 alone.
    EXPECT_DOUBLE_EQ(at("FStar_ForcingThreshold1"), 50.0);
    days(19, 1, 19, 1, 2001, 0.0);
    // Day 19's own chilling is included: 7.5 units give 100 * exp(-0.1 * 7.5) = 47.24. The cold
    // days after it must not lower the value further.
    EXPECT_NEAR(at("FStar_ForcingThreshold1"), 100.0 * std::exp(-0.75), 1e-12);
    days(20, 1, 25, 1, 2001, 0.0);
    EXPECT_NEAR(at("FStar_ForcingThreshold1"), 100.0 * std::exp(-0.75), 1e-12);

    // The chilling unit by range of the temperature.
    struct {
        double t, unit;
    } cases[] = {{-6, 0}, {-5, 0}, {0, 0.5}, {5, 1}, {10, 0.5}, {15, 0}, {20, 0}};
    // The unit rises from 0 at -5 to 1 at the optimum of 5 and falls back to 0 at 15; for 10
    // degrees it is (15 - 10) / (15 - 5) = 0.5. Both ends and the values beyond them give 0.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(chillingUnit(c.t, -5, 5, 15), c.unit) << c.t;
}

TEST_F(LanduseStep, Method5FixpointsReachedByForcingAndResetOnDayOne) {
    landuseTable({{"DynamicPhenology_3", FIXED_LISTS + "JulDays = 1 120 200 366; LAI = 1 1 1 1; "
                                                       "ForcingThreshold = -1 50 0 -1; DP1_t1_dorm = 30; "
                                                       "DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 100; "}});
    oneLayer(ModelDate{0, 0, 25, 12, 2001});
    startUp(1);
    // Points at the levels of cell (2,2) in layer 1 and sees later updates in place. Levels 1 to 4
    // hold the days of the four fixpoints, with -1 for one not yet reached.
    double* q = st.multipleStartTimes[1][2][2];
    // By 25 December fixpoints 2 and 3 have passed, so the start fills in their days from JulDays.
    // AltDep is 0, so the elevation does not shift them.
    const std::vector<double> december = {50, 1, 120, 200, 366};
    EXPECT_EQ(std::vector<double>(q, q + 5), december);
    days(25, 12, 31, 12, 2001, 10.0);
    EXPECT_EQ(std::vector<double>(q, q + 5), december);
    // Day 1: the forcing-driven fixpoints (threshold 0 or more, day after 1)
    // are to be reached again.
    days(1, 1, 1, 1, 2002, 10.0);
    // Fixpoints 1 and 4 have a threshold of -1, which ties them to the calendar: their days 1 and
    // 366 survive the reset.
    EXPECT_EQ(std::vector<double>(q, q + 5), (std::vector<double>{0, 1, -1, -1, 366}));
    EXPECT_DOUBLE_EQ(at("SumOfForcingUnits1"), 0.0);
    // 5 units a day: 45 after day 10, 50 on day 11 reaches fixpoint 2; the
    // threshold 0 of fixpoint 3 is reached the day after.
    days(2, 1, 10, 1, 2002, 10.0);
    // Day 1 adds nothing to the sum, so days 2 to 10 give 9 * (10 - 5) = 45, short of 50.
    EXPECT_DOUBLE_EQ(q[2], -1.0);
    days(11, 1, 11, 1, 2002, 10.0);
    EXPECT_DOUBLE_EQ(q[2], 11.0);
    // Level 0 matches the threshold of the fixpoint just reached: 50 now, and 0 after fixpoint 3
    // on the next day.
    EXPECT_DOUBLE_EQ(q[0], 50.0);
    EXPECT_DOUBLE_EQ(q[3], -1.0);
    days(12, 1, 12, 1, 2002, 10.0);
    EXPECT_DOUBLE_EQ(q[3], 12.0);
    EXPECT_DOUBLE_EQ(q[0], 0.0);
    EXPECT_DOUBLE_EQ(q[4], 366.0);
}

TEST_F(LanduseStep, VegetationRequestsOnTheDaysOfTheTable) {
    landuseTable({{"VariableDayCount", FIXED_LISTS + "JulDays = 110 140 250 280; LAI = 1 1 1 1; "}});
    oneLayer(ModelDate{0, 0, 30, 1, 2001});
    startUp(1);
    // Set after startUp, so the days must be read from element 0 during the steps. Day 31 is 31
    // January and day 32 is 1 February.
    landuse[0].JDVegetationResetForBalance = 31;
    landuse[0].JDVegetationWriteForBalance = 32;
    int last = 1;
    while (table[last + 1].name && table[last + 1].name[0]) ++last;
    mo.registerGrid(last + 2, "beyond.asc", nullptr, nullptr, 0, "beyond", 0, 1, 2);  // after a gap
    // Adds up one flag over the whole table, gaps included, so a request set past the gap would
    // raise the sum above last.
    auto requests = [&](int GridTableEntry::*field) {
        int count = 0;
        for (int p = 1; p < GRID_TABLE_SIZE; ++p) count += table[p].*field;
        return count;
    };
    stepAt(0, 24, 30, 1, 2001, 1440, 1.0);
    EXPECT_EQ(requests(&GridTableEntry::vegResetRequest), 0);
    stepAt(0, 12, 31, 1, 2001, 720, 1.0);
    // The noon step of the right day asks for nothing; the request comes with the step that ends
    // the day.
    EXPECT_EQ(requests(&GridTableEntry::vegResetRequest), 0);
    stepAt(0, 24, 31, 1, 2001, 720, 1.0);
    EXPECT_EQ(requests(&GridTableEntry::vegResetRequest), last);
    EXPECT_EQ(requests(&GridTableEntry::vegOutputRequest), 0);
    stepAt(0, 24, 1, 2, 2001, 1440, 1.0);
    EXPECT_EQ(requests(&GridTableEntry::vegOutputRequest), last);
    EXPECT_EQ(table[last + 2].vegOutputRequest, 0);
    mo.releaseGrid(last + 2);
}

TEST_F(LanduseStep, DynamicPhenologyWithoutTemperatureStops) {
    landuseTable({{"DynamicPhenology_1", FIXED_LISTS + "JulDays = 110 140 250 280; LAI = 1 1 1 1; F* = 100; "
                                                       "DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300; "
                                                       "maxStartJDforDP1 = 100; "}});
    oneLayer(ModelDate{0, 0, 1, 1, 2001});
    startUp(1);
    // Renamed after the start-up, so that the grid is missing for the lookup by name during a
    // step. The fixture's own pointer still works and stepAt can fill the values.
    std::snprintf(table[mo.findGrid("temperature", true)].name, 101, "%s", "air_temperature");
    // The step ends at noon: the missing grid has to stop the run in an ordinary step, not just at
    // the end of a day.
    EXPECT_EQ(codeOf([&] { stepAt(0, 12, 1, 1, 2001, 720, 1.0); }), 33);
    EXPECT_TRUE(said("could not find grid with label \"temperature\". \nThis grid must be present (either by "
                     "interpolating or by reading or as standard grid) for using dynamic phenology"));
}

}  // namespace
