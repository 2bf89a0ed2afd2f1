// Data assimilation: calendar instants and the snow split by hand, a grid
// rule applied at its listed instants only, reservoir rules imposing
// observed lake levels from both list layouts, and the failures of the
// section with their codes and texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assimilation/AssimilationKernels.h"
#include "assimilation/dataassim.h"
#include "routing/SP_class.h"
#include "support/submodel_fixture.h"
#include "support/test_files.h"

using namespace assimilation;

// Day numbers count from January 1, 1970, and instants are seconds on the same scale. March 1,
// 2000 is 30 * 365 + 7 leap days + 60 = 11017.
TEST(AssimilationKernels, InstantsOnTheUtcCalendar) {
    EXPECT_EQ(civilDayNumber(1970, 1, 1), 0);
    EXPECT_EQ(civilDayNumber(2000, 3, 1), 11017);
    EXPECT_EQ(civilDayNumber(1969, 12, 31), -1);
    struct Case {
        const char* what;
        int y1, m1, d1, h1, y2, m2, d2, h2;
    };
    // Each row names one instant in two ways. Hours outside the day carry over into the
    // neighbouring day, month or year.
    const Case same[] = {
        {"hour 24 is the next day's hour 0", 2021, 4, 20, 24, 2021, 4, 21, 0},
        {"into the next year", 2001, 12, 31, 24, 2002, 1, 1, 0},
        {"leap day", 2020, 2, 29, 24, 2020, 3, 1, 0},
        {"negative hours roll back", 2021, 3, 1, -1, 2021, 2, 28, 23},
    };
    for (const Case& k : same) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(instantOf(k.y1, k.m1, k.d1, k.h1, 1440, 0), instantOf(k.y2, k.m2, k.d2, k.h2, 1440, 0));
    }
    // Daily steps ending at the data hour: the step of day 20 starts the day.
    EXPECT_EQ(instantOf(2021, 4, 20, 24, 1440, 0), civilDayNumber(2021, 4, 20) * 86400);
    // With a 60-minute interval the hour counts as it stands, and the 30 in the last argument
    // leaves the result on the full hour.
    EXPECT_EQ(instantOf(2021, 4, 20, 12, 60, 30), (civilDayNumber(2021, 4, 20) * 24 + 12) * 3600);
    // Months and days do not carry over as hours do: month 13 and day 0 give the invalid instant.
    EXPECT_EQ(instantOf(2021, 13, 1, 0, 60, 0), INVALID_INSTANT);
    EXPECT_EQ(instantOf(2021, 1, 0, 0, 60, 0), INVALID_INSTANT);
}

// The two storages go in with their old values and come out with the new split. Without old solid
// snow the default percentage decides, 10 percent of 20 = 2 liquid; otherwise the old share is
// kept, 10 / 40 of 20 = 5 liquid.
TEST(AssimilationKernels, SnowSplitKeepsTheObservedTotal) {
    double liquid = 5, solid = 0;
    splitSnow(20, liquid, solid, 10);
    EXPECT_DOUBLE_EQ(liquid, 2);
    EXPECT_DOUBLE_EQ(solid, 18);
    liquid = 10;
    solid = 30;
    splitSnow(20, liquid, solid, 10);
    EXPECT_DOUBLE_EQ(liquid, 5);
    EXPECT_DOUBLE_EQ(solid, 15);
}

namespace {
// The fields sit at fixed columns, and the level fills the last nine, 39 to 47. Each argument must
// have exactly the width of its field, since a shorter or longer one would shift all that follows.
std::string fixedColumnLine(const char* y, const char* m, const char* d, const char* h, const char* level) {
    std::string line(48, ' ');
    line.replace(0, 8, "2135Aare");
    line.replace(22, 4, y);
    line.replace(27, 2, m);
    line.replace(30, 2, d);
    line.replace(33, 2, h);
    line.replace(39, 9, level);
    return line;
}
}  // namespace

// A record is refused just for its length here. Dashes in place of a level give NODATA, and an
// unreadable month gives 0 with the record still accepted, so the caller has to check the date;
// the list with month "xx" further down stops with 1205.
TEST(AssimilationKernels, FixedColumnRecords) {
    int y, m, d, h;
    double level;
    ASSERT_TRUE(parseFixedColumnRecord(fixedColumnLine("2021", "04", "20", "13", "  432.125"), y, m, d, h, level));
    EXPECT_EQ(y, 2021);
    EXPECT_EQ(m, 4);
    EXPECT_EQ(d, 20);
    EXPECT_EQ(h, 13);
    EXPECT_DOUBLE_EQ(level, 432.125);
    ASSERT_TRUE(parseFixedColumnRecord(fixedColumnLine("2021", "04", "20", "13", "    -----"), y, m, d, h, level));
    EXPECT_EQ(level, NODATA);
    ASSERT_TRUE(parseFixedColumnRecord(fixedColumnLine("2021", "xx", "20", "13", "      1.0"), y, m, d, h, level));
    EXPECT_EQ(m, 0);
    // One character short of the full 48 is enough to refuse the line.
    EXPECT_FALSE(parseFixedColumnRecord(fixedColumnLine("2021", "04", "20", "13", "  432.125").substr(0, 47), y, m,
                                        d, h, level));
}

namespace {

// Adds named grids and two lakes with the codes 4 and 5 to the submodel fixture, and builds the
// module from rule text. The module gets pointers to the lakes and grids, so it has to be finished
// before this object goes out of scope.
struct AssimilationRun : SubmodelRun {
    std::vector<TestGrid> grids;
    std::vector<int> lakeCells{0};
    std::vector<SP_class> lakes = std::vector<SP_class>(2);
    std::vector<SP_class*> lakeList;
    AssimilationRun() {
        // Reserved so that adding a grid does not move the earlier ones, whose pointers are
        // registered and held by the tests.
        grids.reserve(16);
        lakes[0].code = 4;
        lakes[1].code = 5;
        for (SP_class& l : lakes) {
            l.reservoirState.assign(1, 0.0);
            lakeList.push_back(&l);
        }
    }
    // Takes the first slot from 1 on that has no name, so a test can add grids without knowing
    // which slots the base fixture has filled. The name serves as file name and as grid name.
    double** add(const std::string& name, double value) {
        grids.emplace_back(3, 2, value);
        double** g = grids.back().data();
        int i = 1;
        while (table[i].name && table[i].name[0]) ++i;
        registrar.registerGrid(i, name.c_str(), g, nullptr, 1, name.c_str(), 0, 1, 3);
        return g;
    }
    // Writes the section with its switch, interval and rule count ahead of the rules, then
    // constructs the module. A failure is thrown as an int and becomes a null result here, while
    // the error code stays in *code for the test to compare.
    data_assimilation* build(int* code, const std::string& rules, int count, bool lakeModel, int interval = 1440) {
        writeControlFile("[data_assimilation]\n1 flow control\n" + std::to_string(interval) + " interval\n" +
                         std::to_string(count) + " number of rules\n" + rules);
        try {
            // Passing the lake cells or null is what tells the module whether the lake model is
            // on.
            return new data_assimilation(code, context(), ModelDate{0, 24, 2, 1, 2001}, &lakeList,
                                         lakeModel ? lakeCells.data() : nullptr);
        } catch (int) {
            return nullptr;
        }
    }
    // Accepts null, so a test can hand over the result of build whether or not it succeeded.
    static void finish(data_assimilation* m) {
        if (!m) return;
        m->releaseAll();
        delete m;
    }
};

// Three rows of two cells with the same value, except for (2, 2), which has no data.
std::string asciiGrid(double value) {
    const std::string v = std::to_string(value);
    return "ncols 2\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1000\nNODATA_value -9999\n" + v + " " + v + "\n" +
           v + " -9999\n" + v + " " + v + "\n";
}

// Five lines stand before the first record: a title and four lines of column heads.
const char* const LIST_HEADER =
    "observed snow\nw w w w 1\nw w w w 2\nw w w w 3\nw w w w w\n";

}  // namespace

// Daily steps from January 2 (hour 24). The list holds a record before the
// start, one on January 3, one dated January 5 hour 0 (the step of January
// 4), a second with that instant and a last one that is never reached.
TEST(AssimilationGridRule, AppliedAtItsInstantsOnlyWithTheSnowSplit) {
    // The rule block is read with each line's CR (the key scans take it for a blank), so a
    // control file written on Windows gives the same values.
    for (const bool crlf : {false, true}) {
        SCOPED_TRACE(crlf ? "CRLF" : "LF");
        AssimilationRun run;
        // Without solid snow at the start, the first split uses the default percentage. The second
        // one finds 2 and 18 and keeps that share.
        double** total = run.add("snow_storage_total", 5.0);
        double** liquid = run.add("snowstorage_liquid", 5.0);
        double** solid = run.add("snowstorage_solid", 0.0);
        writeFile("early.asc", asciiGrid(99));
        writeFile("obs1.asc", asciiGrid(20));
        writeFile("obs2.asc", asciiGrid(40));
        writeFile("dup.asc", asciiGrid(77));
        writeFile("snow_obs.txt", std::string(LIST_HEADER) +
                                      "2001 1 1 24 early.asc\n2001 1 3 24 obs1.asc\n2001 1 5 0 obs2.asc\n"
                                      "2001 1 5 0 dup.asc\n2001 1 6 24 dup.asc\n");
        int code = -1;
        std::string rule =
            "grid {\n  grid-ID = snow_storage_total; listfilename = snow_obs.txt;\n"
            "  options { split-into-liquid-and-solid = true; "
            "weighing-by-glacierized-fraction = false; default-liquid-percentage = 10; };\n"
            "}\n";
        // The search goes on two characters further because the inserted CR pushes the line feed
        // to at + 1; starting there would find the same line end again and never finish.
        if (crlf)
            for (std::size_t at = rule.find('\n'); at != std::string::npos; at = rule.find('\n', at + 2))
                rule.insert(at, "\r");
        data_assimilation* m = run.build(&code, rule, 1, false);
        ASSERT_NE(m, nullptr) << run.takeConsole();
        struct Expected {
            int day;
            double total, liquid, solid;
        };
        // Day 2 keeps the starting values. Day 3 turns 20 into 2 and 18, day 4 turns 40 into 4 and
        // 36. On days 5 and 6 nothing changes: no step is left that matches the repeated instant,
        // and the record behind it is not reached.
        const Expected steps[] = {{2, 5, 5, 0}, {3, 20, 2, 18}, {4, 40, 4, 36}, {5, 40, 4, 36}, {6, 40, 4, 36}};
        for (const Expected& e : steps) {
            SCOPED_TRACE(e.day);
            m->runTimeStep(0, 24, e.day, 1, 2001);
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 2; ++c) {
                    if (r == 2 && c == 2) continue;
                    EXPECT_DOUBLE_EQ(total[r][c], e.total);
                    EXPECT_DOUBLE_EQ(liquid[r][c], e.liquid);
                    EXPECT_DOUBLE_EQ(solid[r][c], e.solid);
                    EXPECT_DOUBLE_EQ(liquid[r][c] + solid[r][c], total[r][c]);
                }
        }
        AssimilationRun::finish(m);
    }
}

// A cell the observation leaves without a value keeps its state, split
// storages included (the gap (2,2) lies outside the fixture's zones, so
// no catchment cell is counted and no WARNING given).
TEST(AssimilationGridRule, ACellWithoutObservationKeepsItsState) {
    AssimilationRun run;
    double** total = run.add("snow_storage_total", 5.0);
    double** liquid = run.add("snowstorage_liquid", 5.0);
    double** solid = run.add("snowstorage_solid", 0.0);
    writeFile("obs1.asc", asciiGrid(20));
    writeFile("snow_obs.txt", std::string(LIST_HEADER) + "2001 1 3 24 obs1.asc\n");
    int code = -1;
    data_assimilation* m = run.build(
        &code,
        "grid {\n  grid-ID = snow_storage_total; listfilename = snow_obs.txt;\n"
        "  options { split-into-liquid-and-solid = true; weighing-by-glacierized-fraction = false; "
        "default-liquid-percentage = 10; };\n}\n",
        1, false);
    ASSERT_NE(m, nullptr) << run.takeConsole();
    m->runTimeStep(0, 24, 3, 1, 2001);
    // The gap keeps all three old values, while cell (1, 1) of the same grid gets 20, split by the
    // default of 10 percent.
    EXPECT_DOUBLE_EQ(total[2][2], 5.0);
    EXPECT_DOUBLE_EQ(liquid[2][2], 5.0);
    EXPECT_DOUBLE_EQ(solid[2][2], 0.0);
    EXPECT_DOUBLE_EQ(total[1][1], 20.0);
    EXPECT_DOUBLE_EQ(liquid[1][1], 2.0);
    EXPECT_DOUBLE_EQ(solid[1][1], 18.0);
    EXPECT_EQ(run.takeConsole().find("holds no value"), std::string::npos);
    AssimilationRun::finish(m);
}

// On-glacier storages split from their own old values; the glacier share
// decides which set is kept.
TEST(AssimilationGridRule, WeightingByGlacierShare) {
    AssimilationRun run;
    run.add("snow_storage_total", 0.0);
    double** liquid = run.add("snowstorage_liquid", 10.0);
    double** solid = run.add("snowstorage_solid", 30.0);
    double** gTotal = run.add("TotalSnowStorage_onGlacier", 0.0);
    double** gSolid = run.add("SolidSnowStorage_onGlacier", 0.0);
    double** gLiquid = run.add("LiquidSnowStorage_onGlacier", 0.0);
    double** share = run.add("GlacierizedCells", 0.5);
    // The three shares cover the three outcomes: 1 keeps just the storages on the glacier, 0 just
    // those off it, and 0.5 in the remaining cells keeps both.
    share[1][1] = 1.0;
    share[1][2] = 0.0;
    writeFile("obs.asc", asciiGrid(20));
    // The record has the instant of the start date, so the first step already applies it.
    writeFile("list.txt", std::string(LIST_HEADER) + "2001 1 2 24 obs.asc\n");
    int code = -1;
    data_assimilation* m = run.build(&code,
                                     "grid {\n grid-ID = snow_storage_total; listfilename = list.txt;\n"
                                     " options { split-into-liquid-and-solid = true; weighing-by-glacierized-fraction "
                                     "= true; default-liquid-percentage = 10; };\n}\n",
                                     1, false);
    ASSERT_NE(m, nullptr) << run.takeConsole();
    m->runTimeStep(0, 24, 2, 1, 2001);
    // Off glacier: old 10/30 gives 5/15; on glacier (no solid before): 2/18.
    EXPECT_DOUBLE_EQ(liquid[1][1], 0.0);
    EXPECT_DOUBLE_EQ(solid[1][1], 0.0);
    EXPECT_DOUBLE_EQ(gLiquid[1][1], 2.0);
    EXPECT_DOUBLE_EQ(gSolid[1][1], 18.0);
    EXPECT_DOUBLE_EQ(gTotal[1][1], 20.0);
    EXPECT_DOUBLE_EQ(liquid[1][2], 5.0);
    EXPECT_DOUBLE_EQ(solid[1][2], 15.0);
    EXPECT_DOUBLE_EQ(gTotal[1][2], 0.0);
    EXPECT_DOUBLE_EQ(gSolid[1][2], 0.0);
    // At a share of 0.5 both sets hold the split of the full 20, 5 and 15 off the glacier and 2
    // and 18 on it; neither is scaled by the share.
    EXPECT_DOUBLE_EQ(liquid[3][1], 5.0);
    EXPECT_DOUBLE_EQ(gLiquid[3][1], 2.0);
    EXPECT_DOUBLE_EQ(gTotal[3][1], 20.0);
    AssimilationRun::finish(m);
}

// A fake lake whose volume is 1000 m³ per m of level.
TEST(AssimilationReservoirRule, ObservedLevelsFromBothLayouts) {
    // These functions stand in for the real lake's level and volume relation. They have to be set
    // before the first runTimeStep, and impose writes the two fields that the checks read.
    LakeAccess access;
    access.code = [](const SP_class* l) { return l->code; };
    access.levelToVolume = [](SP_class*, double level) { return 1000.0 * level; };
    access.impose = [](SP_class* l, double volume, double level) {
        l->reservoirState[0] = volume;
        l->waterLevel = level;
    };
    // Hourly steps from January 2, hour 24 (= January 3, hour 0).
    {
        SCOPED_TRACE("quorv");
        AssimilationRun run;
        run.add("ponding_storage", 0.0);
        run.add("lake_codes", 5.0);
        // The two records of the year 2000 lie before the start and are skipped, one dot each. The
        // level of -9999 at hour 1 means no observation.
        writeFile("lake5.txt", std::string(LIST_HEADER) +
                                   "2000 11 1 0 1.0\n2000 12 1 0 1.5\n2001 1 3 0 2.5\n2001 1 3 1 -9999\n"
                                   "2001 1 3 2 3.0\n");
        int code = -1;
        data_assimilation* m = run.build(
            &code, "reservoir {\n lake-ID = 5; AverageWaterTable = 0; listfilename = lake5.txt;\n}\n", 1, true, 60);
        ASSERT_NE(m, nullptr) << run.takeConsole();
        EXPECT_NE(run.console.str().find(".."), std::string::npos);  // one dot per skipped month
        m->setLakeAccess(access);
        // Hour 1 has no observation and keeps 2.5, with the volume still matching at 2500.
        const double levels[] = {2.5, 2.5, 3.0};
        for (int h = 0; h < 3; ++h) {
            m->runTimeStep(0, h, 3, 1, 2001);
            EXPECT_DOUBLE_EQ(run.lakes[1].waterLevel, levels[h]) << h;
            EXPECT_DOUBLE_EQ(run.lakes[1].reservoirState[0], 1000.0 * levels[h]) << h;
        }
        // The rule names lake 5, so lake 4 must stay as it was.
        EXPECT_EQ(run.lakes[0].waterLevel, 0.0);
        AssimilationRun::finish(m);
    }
    {
        SCOPED_TRACE("bafu, every second line");
        AssimilationRun run;
        run.add("ponding_storage", 0.0);
        run.add("lake_codes", 4.0);
        // This layout has three header lines before the records.
        std::string list = "h1\nh2\nh3\n";
        const char* values[] = {"      1.0", "    -9999", "      2.0", "      7.0", "      4.0", "      8.0"};
        // The first record line runs far past the agency's 2048 characters.
        for (int h = 0; h < 6; ++h)
            list += fixedColumnLine("2001", "01", "03", ("0" + std::to_string(h)).c_str(), values[h]) +
                    (h == 0 ? std::string(5000, 'x') : std::string()) + "\n";
        writeFile("lake4.txt", list);
        int code = -1;
        data_assimilation* m =
            run.build(&code,
                      "reservoir {\n lake-ID = 4; AverageWaterTable = 0; listfilename = lake4.txt;\n"
                      " options { format = bafu; skiprows = 1; };\n}\n",
                      1, true, 60);
        ASSERT_NE(m, nullptr) << run.takeConsole();
        m->setLakeAccess(access);
        // With skiprows = 1 the lines of hours 0, 2 and 4 count, giving 1, 2 and 4. The skipped
        // lines hold -9999, 7 and 8, and the odd hours keep the level of the hour before.
        const double levels[] = {1.0, 1.0, 2.0, 2.0, 4.0, 4.0};
        for (int h = 0; h < 6; ++h) {
            m->runTimeStep(0, h, 3, 1, 2001);
            EXPECT_DOUBLE_EQ(run.lakes[0].waterLevel, levels[h]) << h;
        }
        AssimilationRun::finish(m);
    }
}

// Each case spoils one thing in an otherwise usable set-up and must fail during construction, with
// a null module, its own code and its own text on the console.
TEST(AssimilationSection, FailuresStopWithTheirCodesAndTexts) {
    struct Case {
        const char* what;
        std::string rules;
        bool lakeModel;
        int code;
        const char* text;
    };
    // The block is left open on purpose, so that each case can add its options and the closing
    // brace.
    const std::string gridRule = "grid {\n grid-ID = snow_storage_total; listfilename = list.txt;\n";
    const Case cases[] = {
        {"list missing", "grid {\n grid-ID = snow_storage_total; listfilename = none.txt;\n}\n", false, 1200,
         "error opening input list file none.txt for grid-type data assimilation in entity snow_storage_total\n---"},
        {"target grid missing", "grid {\n grid-ID = snowpack; listfilename = list.txt;\n}\n", false, 1210,
         "entity snowpack not available as grid in the actual model configuration\n---"},
        {"split without the liquid storage",
         gridRule + " options { split-into-liquid-and-solid = true; weighing-by-glacierized-fraction = false; "
                    "default-liquid-percentage = 10; };\n}\n",
         false, 1211, "entity snowstorage_liquid not available"},
        {"weighting without glacier grids",
         gridRule + " options { split-into-liquid-and-solid = false; weighing-by-glacierized-fraction = true; };\n}\n",
         false, 1214,
         "entity TotalSnowStorage_onGlacier not available as grid in the actual model configuration\nset "
         "\"weighing-by-glacierized-fraction\" to false when glacier model is inactive \n---"},
        {"grid rule without its list", "grid {\n grid-ID = snow_storage_total;\n}\n", false, 103, "listfilename"},
        {"block left open", "grid {\n grid-ID = snow_storage_total; listfilename = list.txt;\n", false, 17,
         "block not closed"},
        {"reservoir rule with the lake model off",
         "reservoir {\n lake-ID = 5; AverageWaterTable = 0; listfilename = lake.txt;\n}\n", false, 1220,
         "reservoir 5 as defined for data assimilation is not a lake (lake model off)"},
        {"unknown format",
         "reservoir {\n lake-ID = 5; AverageWaterTable = 0; listfilename = lake.txt;\n options { format = csv; "
         "skiprows = 0; };\n}\n",
         true, 1220, "for reservoir 5: format csvnot defined \n---"},
        {"reservoir rule without lake-ID", "reservoir {\n AverageWaterTable = 0; listfilename = lake.txt;\n}\n",
         true, 1299, "lake-ID"},
        {"reservoir list missing",
         "reservoir {\n lake-ID = 5; AverageWaterTable = 0; listfilename = none.txt;\n}\n", true, 1200,
         "error opening input list file none.txt for reservoir-type data assimilation for reservoir 5\n---"},
        {"unreadable first date",
         "reservoir {\n lake-ID = 5; AverageWaterTable = 0; listfilename = badlake.txt;\n options { format = "
         "bafu; skiprows = 0; };\n}\n",
         true, 1205, "error reading datetime format in badlake.txt for reservoir-type data assimilation for reservoir 5"},
        {"record line too short",
         "reservoir {\n lake-ID = 5; AverageWaterTable = 0; listfilename = shortlake.txt;\n options { format = "
         "bafu; skiprows = 0; };\n}\n",
         true, 1299, "record line too short in shortlake.txt"},
    };
    writeFile("list.txt", std::string(LIST_HEADER) + "2001 1 3 24 obs.asc\n");
    writeFile("lake.txt", std::string(LIST_HEADER) + "2001 1 3 0 1.0\n");
    // The line has its full length, and the month alone is unreadable, so it gets past the length
    // check and fails on the date.
    writeFile("badlake.txt", "h1\nh2\nh3\n" + fixedColumnLine("2001", "xx", "03", "00", "      1.0") + "\n");
    // A record in the other layout is far shorter than the 48 characters this format needs.
    writeFile("shortlake.txt", "h1\nh2\nh3\n2001 01 03 00 1.0\n");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        AssimilationRun run;
        run.add("snow_storage_total", 0.0);
        run.add("ponding_storage", 0.0);
        run.add("lake_codes", 5.0);
        // The code starts at -1, so a match below proves that the constructor set it before it
        // threw.
        int code = -1;
        data_assimilation* m = run.build(&code, k.rules, 1, k.lakeModel);
        EXPECT_EQ(m, nullptr);
        EXPECT_EQ(code, k.code);
        const std::string console = run.takeConsole();
        // The text is searched for within the console output, since other messages may stand
        // around it.
        EXPECT_NE(console.find(k.text), std::string::npos) << console;
        // The heading line is expected for each failure but the open block, which has the code 17.
        if (k.code != 17) {
            EXPECT_NE(console.find("error in data assimilation model ------------------- \n"), std::string::npos);
        }
        AssimilationRun::finish(m);
    }
}
