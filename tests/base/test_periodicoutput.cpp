// Periodic output of registered grids and stacks by their write codes, on
// one instance.
#include <sys/stat.h>

#include <cstdio>
#include <sstream>

#include "tests/base/gridio_fixture.h"

using gridio::ND;
using gridio::slurp;

namespace {

struct Step {
    int year, month, day, hour, minute;
    double value;
};

struct PeriodicOutput : gridio::Fixture {
    double** data = nullptr;
    char dir[16] = "out/";

    void SetUp() override {
        gridio::Fixture::SetUp();
        mkdir("out", 0755);
        obj.outputDir = dir;
        obj.writeAscii = 1;
        data = grid([](int, int) { return 0.0; });
        // The last column is outside the zone.
        for (int r = 1; r <= 3; ++r) zone[r][4] = ND;
    }
    void TearDown() override {
        for (int i = 2; i <= 6; ++i)
            if (table[i].name) obj.releaseGrid(i);
        freeGrid(data);
        gridio::Fixture::TearDown();
    }
    void registerRain(int code) { obj.registerGrid(2, "rain.asc", data, nullptr, 0, "rain", code, 1, 3); }
    // Every step: all cells take the value, then the output of entry 2.
    void run(const std::vector<Step>& steps, double shiftHours = 0.0) {
        const Step& last = steps.back();
        obj.setEndDate(last.year, last.month, last.day, last.hour, last.minute);
        obj.hoursToIntEnd = shiftHours;
        for (const Step& s : steps) {
            obj.currentDate = ModelDate{s.minute, s.hour, s.day, s.month, s.year};
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 4; ++c) data[r][c] = s.value;
            obj.writeGridOutput(2, 1, false);
        }
    }
    static bool exists(const std::string& name) {
        struct stat st;
        return stat(name.c_str(), &st) == 0;
    }
    // The values of an ASCII grid, row by row.
    static std::vector<double> values(const std::string& name) {
        std::istringstream in(slurp(name));
        std::string word;
        double v;
        for (int k = 0; k < 6; ++k) in >> word >> v;
        std::vector<double> out;
        while (in >> v) out.push_back(v);
        return out;
    }
    static double cell(const std::string& name) {
        std::vector<double> v = values(name);
        return v.empty() ? -12345.0 : v[0];
    }
};

std::vector<Step> sixHourly(int days, double value = 1.0) {
    std::vector<Step> steps;
    for (int d = 0; d < days; ++d)
        for (int h = 0; h < 24; h += 6) steps.push_back({2005, 3, 7 + d, h, 0, value});
    return steps;
}

}  // namespace

TEST_F(PeriodicOutput, DatedGridEveryStepWithSameDateCounter) {
    registerRain(2);
    run({{2005, 3, 7, 0, 0, 1}, {2005, 3, 7, 6, 0, 2}, {2005, 3, 7, 6, 0, 3}, {2005, 3, 7, 12, 0, 4}});
    EXPECT_EQ(cell("out/rain_20050307.0000"), 1);
    EXPECT_EQ(cell("out/rain_20050307.0600"), 2);
    EXPECT_EQ(cell("out/rain_20050307.0600_001"), 3);
    EXPECT_EQ(cell("out/rain_20050307.1200"), 4);
    EXPECT_EQ(cell("out/rain.asc"), 4);  // end of run
    std::vector<double> v = values("out/rain.asc");
    ASSERT_EQ(v.size(), 12u);
    // Outside the zone nodata, as a split writes it (the grid in memory
    // keeps its value there).
    EXPECT_EQ(v[3], ND);
    EXPECT_EQ(data[1][4], 4);
}

TEST_F(PeriodicOutput, UnitsDigitDecidesWhenTheGridIsWritten) {
    // Six-hourly data dated at the start of their interval: a day ends with
    // the step dated 18:00. The run: 30 March to 1 April, 18:00.
    std::vector<Step> steps;
    for (int d = 30; d <= 32; ++d)
        for (int h = 0; h <= 18; h += 6) steps.push_back({2005, d <= 31 ? 3 : 4, d <= 31 ? d : 1, h, 0, d * 100.0 + h});
    struct Case {
        int code;
        std::vector<std::string> present, absent;
        double outputValue;  // value of out/rain.asc, or -12345 when absent
    } cases[] = {
        {1, {"out/rain.asc"}, {"out/rain_20050330.1800"}, 3218},
        {3, {"out/rain.asc"}, {"out/rain_20050331.1800"}, 3218},
        {4, {"out/rain.asc"}, {"out/rain_20050331.1800"}, 3218},
        {5, {"out/rain_20050330.1800", "out/rain_20050331.1800", "out/rain_20050401.1800"},
         {"out/rain_20050330.1200"}, 3218},
        {6, {"out/rain_20050331.1800"}, {"out/rain_20050330.1800", "out/rain_20050401.1800", "out/rain.asc"}, -12345},
        {7, {}, {"out/rain_20050331.1800", "out/rain.asc"}, -12345},
        {8, {"out/rain.asc.filled"}, {"out/rain.asc"}, -12345},
        {9, {}, {"out/rain.asc"}, -12345},
    };
    for (const Case& c : cases) {
        std::system("rm -rf out/*");
        registerRain(c.code);
        run(steps, 6.0);
        for (const std::string& p : c.present) EXPECT_TRUE(exists(p)) << c.code << " " << p;
        for (const std::string& a : c.absent) EXPECT_FALSE(exists(a)) << c.code << " " << a;
        EXPECT_EQ(cell("out/rain.asc"), c.outputValue) << c.code;
        obj.releaseGrid(2);
    }
    registerRain(8);
    run(steps, 6.0);
    EXPECT_EQ(cell("out/rain.asc.filled"), 3000);  // the first call only
    EXPECT_EQ(table[2].writeUnits, 0);
}

TEST_F(PeriodicOutput, DailySumsAndMeans) {
    registerRain(40);
    std::vector<Step> steps = sixHourly(2);
    for (std::size_t k = 0; k < steps.size(); ++k) steps[k].value = static_cast<double>(k + 1);
    run(steps, 6.0);
    std::vector<double> day1 = values("out/rain_000503.07s");
    ASSERT_EQ(day1.size(), 12u);
    EXPECT_EQ(day1[0], 1 + 2 + 3 + 4);
    EXPECT_EQ(day1[3], ND);  // outside the zone
    EXPECT_EQ(cell("out/rain_000503.08s"), 5 + 6 + 7 + 8);
    obj.releaseGrid(2);

    registerRain(80);
    run(steps, 6.0);
    EXPECT_EQ(cell("out/rain_000503.07m"), (1 + 2 + 3 + 4) / 4.0);
    EXPECT_EQ(cell("out/rain_000503.08m"), (5 + 6 + 7 + 8) / 4.0);
}

TEST_F(PeriodicOutput, RunYearAndMonthPeriods) {
    // Daily steps at hour 24 over the turn of a year.
    std::vector<Step> steps;
    for (int d = 30; d <= 31; ++d) steps.push_back({2004, 12, d, 24, 0, static_cast<double>(d)});
    for (int d = 1; d <= 2; ++d) steps.push_back({2005, 1, d, 24, 0, static_cast<double>(d)});
    struct Case {
        int code;
        const char* name;
        double value;
    } cases[] = {
        {10, "out/rain.sum", 30 + 31 + 1 + 2},
        {50, "out/rain.mit", (30 + 31 + 1 + 2) / 4.0},
        {20, "out/rain_200400.sum", 30 + 31},
        {60, "out/rain_200400.mit", (30 + 31) / 2.0},
        {30, "out/rain_200412.sum", 30 + 31},
        {70, "out/rain_200412.mit", (30 + 31) / 2.0},
    };
    for (const Case& c : cases) {
        std::system("rm -rf out/*");
        registerRain(c.code);
        run(steps);
        EXPECT_EQ(cell(c.name), c.value) << c.code;
        obj.releaseGrid(2);
    }
    // A tens digit of 9 sums without ever writing.
    std::system("rm -rf out/*");
    registerRain(90);
    run(steps);
    EXPECT_EQ(table[2].sumGrid[1][1], 30 + 31 + 1 + 2);
    EXPECT_EQ(table[2].stepCount, 4);
    EXPECT_FALSE(exists("out/rain.sum"));
}

TEST_F(PeriodicOutput, MinimumAndMaximumAtTheEndOfTheRunOnly) {
    registerRain(300);
    std::vector<Step> steps = {{2005, 3, 7, 24, 0, 5}, {2005, 3, 8, 24, 0, -2}, {2005, 3, 9, 24, 0, 7}};
    obj.setEndDate(2005, 3, 9, 24, 0);
    for (std::size_t k = 0; k < steps.size(); ++k) {
        const Step& s = steps[k];
        obj.currentDate = ModelDate{s.minute, s.hour, s.day, s.month, s.year};
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) data[r][c] = s.value;
        obj.writeGridOutput(2, 1, false);
        if (k == 0) {
            EXPECT_FALSE(exists("out/rain.min"));
        }
    }
    std::vector<double> minimum = values("out/rain.min");
    ASSERT_EQ(minimum.size(), 12u);
    EXPECT_EQ(minimum[0], -2);
    EXPECT_EQ(minimum[3], ND);  // never counted
    EXPECT_EQ(cell("out/rain.max"), 7);

    // Hundreds digits other than 1 to 3 write neither.
    obj.releaseGrid(2);
    std::system("rm -rf out/*");
    registerRain(400);
    run(steps);
    EXPECT_FALSE(exists("out/rain.min"));
    EXPECT_FALSE(exists("out/rain.max"));
}

TEST_F(PeriodicOutput, SuppressedPeriodOutputsStillAccumulate) {
    registerRain(310);
    obj.setEndDate(2005, 3, 8, 24, 0);
    for (int d = 7; d <= 8; ++d) {
        obj.currentDate = ModelDate{0, 24, d, 3, 2005};
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) data[r][c] = d;
        obj.writeGridOutput(2, 1, true);
    }
    EXPECT_FALSE(exists("out/rain.sum"));
    EXPECT_FALSE(exists("out/rain.min"));
    EXPECT_EQ(table[2].sumGrid[2][2], 15);
}

TEST_F(PeriodicOutput, VegetationPeriodGridsMustExist) {
    registerRain(1000);
    obj.currentDate = ModelDate{0, 24, 7, 3, 2005};
    EXPECT_EQ(thrownCode([&] { obj.writeGridOutput(2, 1, false); }), 33);
    EXPECT_TRUE(said("VegetationStart1 not found in memory"));
}

TEST_F(PeriodicOutput, VegetationPeriodMean) {
    double** start = grid([](int, int) { return 0.0; });
    double** stop = grid([](int, int) { return 0.0; });
    double** duration = grid([](int, int) { return 2.0; });
    stop[1][1] = 5;  // the period has not started here
    obj.registerGrid(3, "vs.asc", start, nullptr, 0, "VegetationStart1", 0, 1, 3);
    obj.registerGrid(4, "ve.asc", stop, nullptr, 0, "VegetationStop1", 0, 1, 3);
    obj.registerGrid(5, "vd.asc", duration, nullptr, 0, "VegetationDuration1", 0, 1, 3);
    obj.registerGrid(2, "et.asc", data, nullptr, 0, "et", 2000, 1, 3);
    table[2].vegResetRequest = 1;
    obj.setEndDate(2005, 12, 31, 24, 0);
    for (int d = 1; d <= 2; ++d) {
        obj.currentDate = ModelDate{0, 24, d, 6, 2005};
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) data[r][c] = d * 3;
        if (d == 2) table[2].vegOutputRequest = 1;
        obj.writeGridOutput(2, 1, false);
    }
    std::vector<double> v = values("out/et_2005_vegper.mit");
    ASSERT_EQ(v.size(), 12u);
    // The reset of the first call follows its accumulation: only the
    // second day's 6 remains, divided by the duration.
    EXPECT_EQ(v[1], 6 / 2.0);
    EXPECT_EQ(v[0], 0);  // reset, then never accumulated
    freeGrid(start);
    freeGrid(stop);
    freeGrid(duration);
}

TEST_F(PeriodicOutput, StacksByUnitsDigit) {
    double*** s = stack(2, [](int r, int c, int l) { return r * 100 + c * 10 + l; });
    obj.registerGrid(6, "soilmoist.stk", nullptr, s, 2, "soilmoist", 2, 1, 3);
    obj.setEndDate(2005, 3, 7, 6, 0);
    obj.currentDate = ModelDate{0, 0, 7, 3, 2005};
    obj.writeStackOutput(6);
    obj.writeStackOutput(6);
    obj.currentDate = ModelDate{0, 6, 7, 3, 2005};
    obj.writeStackOutput(6);
    EXPECT_TRUE(exists("out/soil_20050307.000"));
    EXPECT_TRUE(exists("out/soil_20050307.000_001"));
    EXPECT_TRUE(exists("out/soil_20050307.006"));
    EXPECT_TRUE(exists("out/soilmoist.stk"));
    double*** back = nullptr;
    char dir2[] = "out/";
    obj.inputDir = dir2;
    EXPECT_EQ(obj.readStack("soilmoist.stk", &back, 0), 2);
    EXPECT_EQ(back[3][3][2], 332);
    // Outside the zone nodata at every level, as a split writes it (the
    // stack in memory keeps its values there).
    for (int l = 0; l <= 2; ++l) EXPECT_EQ(back[3][4][l], ND);
    EXPECT_EQ(s[3][4][2], 342);
    obj.inputDir = nullptr;
    obj.free3DMatrix(back, 1, 3);
    obj.releaseGrid(6);
    obj.free3DMatrix(s, 1, 3);
}

TEST_F(PeriodicOutput, DatedGridsGoIntoOneNetcdfTimeSeries) {
    if (std::system("command -v ncdump > /dev/null 2>&1") != 0) GTEST_SKIP() << "ncdump absent";
    obj.writeNetcdf = 1;
    obj.writeDouble = 1;
    registerRain(2);
    run({{2005, 3, 7, 0, 0, 1}, {2005, 3, 7, 6, 0, 2}, {2005, 3, 7, 12, 0, 3}});
    ASSERT_EQ(std::system("ncdump -h out/rain_timeseries.nc > ts.txt 2>&1"), 0);
    EXPECT_NE(slurp("ts.txt").find("time = UNLIMITED ; // (3 currently)"), std::string::npos) << slurp("ts.txt");
    ASSERT_EQ(std::system("ncdump -h out/rain.asc.nc > end.txt 2>&1"), 0);
    EXPECT_NE(slurp("end.txt").find("t = UNLIMITED ; // (1 currently)"), std::string::npos) << slurp("end.txt");
}
