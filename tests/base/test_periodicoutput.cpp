// Periodic output of registered grids and stacks by their write codes, on
// one instance.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>

#include "base/periodstate.h"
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

// A cell without a value in one step of a period has none in the period's
// sum or mean (a sum once held nodata times the steps); the next period
// counts it again.
TEST_F(PeriodicOutput, NodataInAStepMakesThePeriodNodata) {
    struct Case {
        int code;
        const char* first;   // the period with the nodata step
        const char* second;  // the next one (null: none)
        double value;        // of the other cells in the first, and of every cell in the second
    } cases[] = {
        {40, "out/rain_000503.07s", "out/rain_000503.08s", 4},
        {80, "out/rain_000503.07m", "out/rain_000503.08m", 1},
        {10, "out/rain.sum", nullptr, 8},
        {50, "out/rain.mit", nullptr, 1},
    };
    std::vector<Step> steps = sixHourly(2);
    for (const Case& c : cases) {
        std::system("rm -rf out/*");
        registerRain(c.code);
        obj.setEndDate(2005, 3, 8, 18, 0);
        obj.hoursToIntEnd = 6.0;
        for (std::size_t k = 0; k < steps.size(); ++k) {
            obj.currentDate = ModelDate{0, steps[k].hour, steps[k].day, 3, 2005};
            for (int r = 1; r <= 3; ++r)
                for (int col = 1; col <= 4; ++col) data[r][col] = 1.0;
            if (k == 1) data[2][2] = ND;
            obj.writeGridOutput(2, 1, false);
        }
        std::vector<double> v = values(c.first);
        ASSERT_EQ(v.size(), 12u) << c.code;
        EXPECT_EQ(v[5], ND) << c.code;  // row 2, column 2
        EXPECT_EQ(v[0], c.value) << c.code;
        if (c.second) {
            std::vector<double> next = values(c.second);
            ASSERT_EQ(next.size(), 12u) << c.code;
            EXPECT_EQ(next[5], c.value) << c.code;
        }
        obj.releaseGrid(2);
    }
}

// The periods the first step of a run begins: its interval ends shift
// minutes after its date and lasts the step.
TEST(PeriodBegin, FollowsTheEndOfTheInterval) {
    struct Case {
        ModelDate date;  // minute, hour, day, month, year
        int step, shift;
        bool day, month, year;
    } cases[] = {
        {{0, 24, 1, 1, 2002}, 1440, 0, true, true, true},      // daily, stamped at the end
        {{0, 24, 16, 1, 2002}, 1440, 0, true, false, false},   // inside the month
        {{0, 0, 1, 3, 2005}, 1440, 1440, true, true, false},   // stamped at the start
        {{0, 1, 1, 7, 2000}, 60, 0, true, true, false},        // hourly, hours 1-24
        {{0, 1, 1, 7, 2000}, 60, 60, false, false, false},     // the same read as 1:00-2:00
        {{0, 0, 1, 7, 2000}, 60, 60, true, true, false},       // hours 0-23, shift 60
        {{0, 0, 7, 3, 2005}, 360, 360, true, false, false},    // six-hourly 0:00-6:00
        {{0, 18, 7, 3, 2005}, 360, 360, false, false, false},  // 18:00-24:00
        {{0, 24, 31, 12, 2001}, 1440, 0, true, false, false},
        {{0, 24, 29, 2, 2004}, 1440, 0, true, false, false},   // leap day
        {{0, 24, 1, 3, 2004}, 1440, 0, true, true, false},
    };
    for (const Case& c : cases) {
        PeriodBegin b = periodBeginsAt(c.date, c.step, c.shift);
        EXPECT_EQ(b.day, c.day) << c.date.day << "." << c.date.month << " " << c.date.hour << " step " << c.step;
        EXPECT_EQ(b.month, c.month) << c.date.day << "." << c.date.month << " " << c.date.hour;
        EXPECT_EQ(b.year, c.year) << c.date.day << "." << c.date.month << " " << c.date.hour;
    }
}

namespace {

// Daily steps at hour 24 from (day, month, year) on, n of them, the value
// of each the day of the month.
std::vector<Step> days(int day, int month, int year, int n) {
    std::vector<Step> steps;
    const int length[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int k = 0; k < n; ++k) {
        steps.push_back({year, month, day, 24, 0, static_cast<double>(day)});
        if (++day > length[month]) {
            day = 1;
            if (++month > 12) month = 1, ++year;
        }
    }
    return steps;
}

}  // namespace

// A run that begins inside a period writes no file under the period's name
// for it (the whole period is not in it); the periods after it are written.
TEST_F(PeriodicOutput, PeriodBegunBeforeTheRunIsNotWritten) {
    struct Case {
        int code;
        int day, month, year, steps;
        std::vector<const char*> written, notWritten;
    } cases[] = {
        {30, 20, 12, 2001, 43, {"out/rain_200201.sum"}, {"out/rain_200112.sum"}},
        {70, 20, 12, 2001, 43, {"out/rain_200201.mit"}, {"out/rain_200112.mit"}},
        {20, 20, 12, 2001, 12, {}, {"out/rain_200100.sum"}},
        {60, 1, 1, 2001, 365, {"out/rain_200100.mit"}, {}},
        {30, 1, 12, 2001, 31, {"out/rain_200112.sum"}, {}},
        {10, 20, 12, 2001, 12, {"out/rain.sum"}, {}},
    };
    for (const Case& c : cases) {
        std::system("rm -rf out/*");
        registerRain(c.code);
        std::vector<Step> steps = days(c.day, c.month, c.year, c.steps);
        const Step& first = steps.front();
        beginPeriodOutputs(obj, ModelDate{0, 24, first.day, first.month, first.year}, 1440, 0);
        run(steps);
        for (const char* name : c.written) EXPECT_TRUE(exists(name)) << c.code << " " << name;
        for (const char* name : c.notWritten) EXPECT_FALSE(exists(name)) << c.code << " " << name;
        obj.releaseGrid(2);
    }
    EXPECT_TRUE(said("rain_200112.sum not written: the run started inside its period"));
}

// A run in two parts, the second taking over the state the first wrote at
// its end, writes the files of the run in one go, byte for byte: sums,
// means, extremes over the run, of periods that straddle the split.
TEST_F(PeriodicOutput, SumsGoOnAcrossAWarmStart) {
    namespace fs = std::filesystem;
    char in[16] = "out/";
    obj.inputDir = in;
    // The files named rain* in a directory, sorted; removed with remove.
    auto rainFiles = [](const std::string& dir, bool remove) {
        std::set<std::string> names;
        for (const auto& f : fs::directory_iterator(dir))
            if (f.path().filename().string().rfind("rain", 0) == 0) names.insert(f.path().filename().string());
        if (remove)
            for (const std::string& n : names) fs::remove(dir + "/" + n);
        return names;
    };
    const int codes[] = {40, 80, 30, 70, 20, 60, 10, 50, 310, 320, 393};
    // 1 December 2001 to 5 January 2002, split 20/21 December.
    std::vector<Step> all = days(1, 12, 2001, 36);
    for (std::size_t k = 0; k < all.size(); ++k) all[k].value = 0.1 * (k + 1) * (k % 3 == 0 ? -1 : 1);
    const std::vector<Step> a(all.begin(), all.begin() + 20), b(all.begin() + 20, all.end());
    for (int code : codes) {
        fs::remove_all("whole");
        fs::create_directory("whole");
        rainFiles("out", true);
        registerRain(code);
        beginPeriodOutputs(obj, ModelDate{0, 24, 1, 12, 2001}, 1440, 0);
        run(all);
        obj.releaseGrid(2);
        std::set<std::string> expected = rainFiles("out", false);
        for (const std::string& n : expected) fs::rename("out/" + n, "whole/" + n);

        registerRain(code);
        beginPeriodOutputs(obj, ModelDate{0, 24, 1, 12, 2001}, 1440, 0);
        run(a);
        writePeriodOutputState(obj, ModelDate{0, 24, 20, 12, 2001}, 1440, 0);
        obj.releaseGrid(2);
        // The first part's days are its own; every other file of the run
        // in one go is the second part's.
        for (const std::string& n : rainFiles("out", true))
            if (n.rfind("rain_00", 0) == 0) expected.erase(n);
        registerRain(code);
        beginPeriodOutputs(obj, ModelDate{0, 24, 21, 12, 2001}, 1440, 0);
        run(b);
        obj.releaseGrid(2);
        const std::set<std::string> written = rainFiles("out", false);
        EXPECT_EQ(written, expected) << code;
        // A yearly sum has no whole year here: neither run writes one.
        if (code % 100 / 10 != 2 && code % 100 / 10 != 6) {
            EXPECT_FALSE(written.empty()) << code;
        }
        for (const std::string& name : written)
            EXPECT_EQ(slurp("out/" + name), slurp("whole/" + name)) << code << " " << name;
    }
    EXPECT_TRUE(said("taken over from"));
}

// A state that does not end with the step before the run's first is left
// (the run's partial periods are then not written); a damaged one stops the
// run naming the file and its line.
TEST_F(PeriodicOutput, StateOfAnotherRunIsLeftADamagedOneStops) {
    char in[16] = "out/";
    obj.inputDir = in;
    registerRain(30);
    beginPeriodOutputs(obj, ModelDate{0, 24, 1, 1, 2002}, 1440, 0);
    run(days(1, 1, 2002, 10));
    writePeriodOutputState(obj, ModelDate{0, 24, 10, 1, 2002}, 1440, 0);
    obj.releaseGrid(2);
    const std::string state = slurp("out/period_sums.state");

    registerRain(30);
    beginPeriodOutputs(obj, ModelDate{0, 24, 20, 1, 2002}, 1440, 0);
    EXPECT_TRUE(said("this run does not continue it"));
    run(days(20, 1, 2002, 12));
    EXPECT_FALSE(exists("out/rain_200201.sum"));
    obj.releaseGrid(2);

    struct Damage {
        std::string from, to, line;
    } damages[] = {
        {"periodic output state 1", "periodic output state 9", "line 1"},
        {"grid 3 4", "grid 3 5", "line 2"},
        {"last 2002 1 10", "last 2002 1 x", "line 3"},
        {"entries 1", "entries 1 2", "line 5"},
        {"entry 2 rain 3", "entry 2 rain nan", "line 6"},
    };
    for (const Damage& d : damages) {
        std::string bytes = state;
        const std::size_t at = bytes.find(d.from);
        ASSERT_NE(at, std::string::npos) << d.from;
        bytes.replace(at, d.from.size(), d.to);
        gridio::spit("out/period_sums.state", bytes);
        registerRain(30);
        EXPECT_EQ(thrownCode([&] { beginPeriodOutputs(obj, ModelDate{0, 24, 11, 1, 2002}, 1440, 0); }), 71) << d.to;
        EXPECT_TRUE(said("out/period_sums.state, " + d.line)) << d.to;
        obj.releaseGrid(2);
    }
    // Cut within the values.
    gridio::spit("out/period_sums.state", state.substr(0, state.size() - 8));
    registerRain(30);
    EXPECT_EQ(thrownCode([&] { beginPeriodOutputs(obj, ModelDate{0, 24, 11, 1, 2002}, 1440, 0); }), 71);
    EXPECT_TRUE(said("the file ends within its values"));
    obj.releaseGrid(2);
}
