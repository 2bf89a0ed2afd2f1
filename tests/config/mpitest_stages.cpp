// The staged start-up of the configuration on every instance: the same
// number of calls everywhere, the preprocessed copy read by all, the settings
// handed over, and failures that stop every instance alike instead of
// leaving some waiting.
#include <mpi.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/IrrigationTableEntry.h"
#include "config/LanduseTable.h"
#include "config/SoilTable.h"
#include "config/MultilayerLanduseEntry.h"
#include "config_fixture.h"

namespace {

// Checks that every MPI instance walks through the same start-up stages, or throws at the same
// one. Each test has instance 0 write a control file between two barriers, builds a ConfigHarness
// on it and advances the configuration with runInitStage or runTo, then compares settings, tables
// and grid pointers on all instances. The calls are collective, so instances must run the same
// tests and cases in the same order.
int worldRank() {
    int r = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &r);
    return r;
}

// Instance 0 writes the control file; nobody starts before it is complete.
// Equal instance speeds keep the decomposition free of timing.
void writeControlFile(const std::string& name, const std::string& text) {
    // Nobody may still be reading the file of a previous test.
    MPI_Barrier(MPI_COMM_WORLD);
    // Only one instance writes, because all of them share the working directory and would
    // otherwise overwrite each other's files.
    if (worldRank() == 0) {
        writeTextFile(name, text);
        writeTextFile("MpiSpeedFactor.dat", "1\n");
    }
    // Without this second barrier another instance could open the control file before it exists or
    // while it is half written.
    MPI_Barrier(MPI_COMM_WORLD);
}

// Mixes symbols, comments and both key and plain-value sections, so that one run covers the
// preprocessing as well as the parsing.
std::string fullControlFile() {
    std::string general = generalSections("timestep = 60\nWriteAsciiGrids = 1\n");
    // The 13 is the length of "precipitation"; the first meteo name then comes from the symbol and
    // must arrive as "precip_" in the settings.
    general.replace(general.find("precipitation"), 13, "$pre");
    return "# control file of a small run\n"
           "$set $pre = precip_\n"
           "$set $out = results/\n" +
           general +
           "[model_time]\n"
           "startminute = 0\nstarthour = 0\nstartday = 1\nstartmonth = 1\nstartyear = 2000\n"
           "endminute = 0\nendhour = 24\nendday = 31\nendmonth = 12\nendyear = 2000\n"
           "\n"
           "[multilayer_landuse]\n"
           "1\n"
           "1 forest { Landuse_Layers = 5, 12; }\n"
           "[landuse_table]\n"
           "1\n"
           "5 field 0.2 80 81 82 83 84 85 86 87 88 89 90 91 110 140 250 280 1 2 3 4 0.1 0.2 0.3 0.4 "
           "0.5 0.6 0.7 0.8 0.2 0.3 0.4 0.5 1.7 3.45\n"
           "[soil_table]\n"
           "1\n"
           "3 clay 20 30 4e-5 250 1 0.45 0.05 1.5 1.6 4 0.2 900 0.1\n"
           "[irrigation]\n"
           "1\n"
           "[irrigation_table]\n"
           "1\n"
           "1 orchard 2 2 40 60 starting from 05 01 with 10 mm 3 times every 7 days\n"
           "[radiation_correction]\n"
           "1   switch # comment\n"
           "[soil_surface_groundwater_substeps]\n"
           "4\n"
           "[output_path]\n"
           "$out//grids\n" +
           frameSections();
}

TEST(Stages, EveryInstanceRunsTheSameStagesToTheEnd) {
    writeControlFile("run.txt", fullControlFile());
    ConfigHarness h("run.txt");
    ASSERT_EQ(h.error, 0);
    defaultini& ini = *h.ini;

    std::vector<int> counters;
    bool done = false;
    int calls = 0;
    // The limit of 100 turns a start-up that never reports done into a failed assertion instead of
    // an endless loop.
    while (!done && calls < 100) {
        counters.push_back(ini.runInitStage(done));
        ++calls;
    }
    ASSERT_TRUE(done) << h.text();
    EXPECT_EQ(calls, INIT_STAGE_CALLS);
    // The loop leaves out the last call, whose return value is checked separately below: the first
    // call returns 1, the second 2, and so on.
    for (int i = 0; i + 1 < calls; ++i) EXPECT_EQ(counters[i], i + 1);
    EXPECT_EQ(counters.back(), 23);
    // A call after the end changes nothing.
    EXPECT_EQ(ini.runInitStage(done), 23);

    EXPECT_STREQ(ini.controlFileName, "run.txt.intern");
    EXPECT_EQ(ini.controlFile, nullptr);
    // The land-use and soil tables are read on every instance.
    ASSERT_NE(ini.landuseTable, nullptr);
    // The control file lists only code 5, yet it sits at index 1; index 0 holds an entry with code
    // 1 that the file does not name. The soil table is laid out the same way.
    EXPECT_EQ(ini.landuseTable[0].code, 1);
    EXPECT_EQ(ini.landuseTable[1].code, 5);
    ASSERT_NE(ini.soilTable, nullptr);
    EXPECT_EQ(ini.soilTable[0].code, 1);
    EXPECT_EQ(ini.soilTable[1].code, 3);
    EXPECT_EQ(ini.reportIntervalHours, 1);
    EXPECT_EQ(ini.timeStepMinutes, 60);
    EXPECT_EQ(ini.minToIntEnd, 60.0);
    EXPECT_EQ(ini.hoursToIntEnd, 1.0);
    EXPECT_EQ(ini.endIndex, 1071941760LL);
    // 2000 is a leap year, and months are indexed from 1.
    EXPECT_EQ(ini.monthLength[2], 29);
    ASSERT_NE(ini.multilayerTable, nullptr);
    // Layers are numbered from 1, so layer 2 of "Landuse_Layers = 5, 12" is 12.
    EXPECT_EQ(ini.multilayerTable[1].getLayerCode(2), 12);
    ASSERT_NE(ini.irrigationTable, nullptr);
    EXPECT_EQ(ini.irrigationTable[1].tabcnt, 3);
    // Three applications every 7 days from day 1 fall on days 1, 8 and 15; the array is read from
    // index 1.
    EXPECT_EQ(ini.irrigationTable[1].day[3], 15);
    EXPECT_EQ(ini.radiationCorrectionSwitch, 1);
    EXPECT_EQ(ini.layerGrids, nullptr);  // no "landuse" grid

    // Every instance read the copy that instance 0 wrote.
    EXPECT_EQ(readTextFile("run.txt.intern").find("$"), std::string::npos);
    // The "//" only separates a symbol from the text after it and disappears: "$out//grids" with
    // $out = "results/" gives "results/grids".
    EXPECT_NE(readTextFile("run.txt.intern").find("results/grids\n"), std::string::npos);
    EXPECT_EQ(ini.readSubsteps(), 4);
    EXPECT_EQ(ini.subStepCount, 4);

    DefaultiniSettings s;
    ini.getParameters(s);
    EXPECT_EQ(s.controlFileName, "run.txt.intern");
    EXPECT_EQ(ini.preprocessedName, nullptr);
    EXPECT_EQ(s.outputControl, 24);
    EXPECT_EQ(s.timeStepMinutes, 60);
    EXPECT_EQ(s.writeAscii, 1);
    // An assertion rather than an expectation, since the names at 1 and 2 are dereferenced next.
    ASSERT_EQ(s.meteoCount, 2);
    EXPECT_STREQ(s.meteoNames[1], "precip_");
    EXPECT_STREQ(s.meteoNames[2], "temperature");
    EXPECT_EQ(ini.meteoNames, nullptr);  // handed over
    EXPECT_EQ(s.startDate.year, 2000);
    EXPECT_EQ(s.endDate.hour, 24);
    EXPECT_EQ(s.latitude, 47.5);
    // The tables are shared, not handed over: both sides hold the same pointer, so the test must
    // not delete them.
    EXPECT_EQ(s.multilayerTable, ini.multilayerTable);
    EXPECT_EQ(s.irrigationTable, ini.irrigationTable);
    // The names now belong to the caller. They start at index 1, and the array itself is released
    // last.
    for (int i = 1; i <= s.meteoCount; ++i) delete[] s.meteoNames[i];
    delete[] s.meteoNames;
}

TEST(Stages, IrrigationOffDropsNothingAndNeedsNoTable) {
    writeControlFile("off.txt", minimalControlFile());
    ConfigHarness h("off.txt");
    // Runs the stages up to 22; the single call that follows must then report done.
    h.runTo(22);
    bool done = false;
    h.ini->runInitStage(done);
    EXPECT_TRUE(done);
    EXPECT_EQ(h.ini->irrigationActive, 0);
    EXPECT_EQ(h.ini->irrigationTable, nullptr);
    EXPECT_EQ(h.ini->readSubsteps(), 1);  // section absent
    DefaultiniSettings s;
    h.ini->getParameters(s);
    EXPECT_EQ(s.irrigationTable, nullptr);
    EXPECT_EQ(s.timeStepMinutes, 0);
    EXPECT_EQ(s.endDate.day, 31);
    for (int i = 1; i <= s.meteoCount; ++i) delete[] s.meteoNames[i];
    delete[] s.meteoNames;
}

TEST(Stages, FailuresStopEveryInstanceAtTheSameStage) {
    struct Case {
        const char* what;
        std::string text;
        int stage;
        int code;
    } cases[] = {
        {"undefined symbol while preprocessing", "x $nowhere\n" + minimalControlFile(), 0, 17},
        {"self-referencing symbol", "$set $a = $a//b\n" + minimalControlFile(), 0, 17},
        {"output list out of order",
         [] {
             // The 15 characters replaced are the heading, its line break and the "0". The new
             // list announces 2 entries and gives 5 before 4, which breaks the ascending order.
             std::string t = minimalControlFile();
             return t.replace(t.find("[output_list]\n0"), 15, "[output_list]\n2\n5\n4");
         }(),
         0, 97},
        {"model time keys missing",
         generalSections("timestep = 60\n") + legacyModelTime() + tableSections() + frameSections(), 2, 1301},
        {"multilayer layer counts differ",
         minimalControlFile() + "[multilayer_landuse]\n2\n1 a { Landuse_Layers = 1; }\n2 b { Landuse_Layers = 1, 2; }\n",
         3, 111},
        {"radiation correction missing",
         [] {
             std::string t = minimalControlFile();
             // The second argument of erase is a length, here the distance to the next heading,
             // which itself stays. This relies on [zone_grid] following the removed section in the
             // fixture; in the reverse order the unsigned difference would wrap and erase
             // everything to the end.
             return t.erase(t.find("[radiation_correction]"), t.find("[zone_grid]") - t.find("[radiation_correction]"));
         }(),
         5, 17},
        {"land-use table missing",
         [] {
             std::string t = minimalControlFile();
             // Also depends on the fixture's section order: any section placed between these two
             // headings would vanish too and could change the stage that fails.
             return t.erase(t.find("[landuse_table]"), t.find("[soil_table]") - t.find("[landuse_table]"));
         }(),
         3, 17},
        {"soil table missing",
         [] {
             std::string t = minimalControlFile();
             return t.erase(t.find("[soil_table]"), t.find("[irrigation]") - t.find("[soil_table]"));
         }(),
         4, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeControlFile("bad.txt", c.text);
        ConfigHarness h("bad.txt");
        // The target lies beyond every expected failure, so the case itself decides where the
        // start-up stops; a run without an exception yields code 0.
        int code = thrownCode([&] { h.runTo(22); });
        EXPECT_EQ(code, c.code) << h.text();
        // The stage number is not advanced by a failing stage, so it still names the one that
        // threw.
        EXPECT_EQ(h.ini->initStage, c.stage);
        // All instances come back here together.
        MPI_Barrier(MPI_COMM_WORLD);
    }
}

TEST(Stages, AreaWeightAndSingleLanduseLayer) {
    // "landuse" and "RelCellArea" made from their default values.
    std::string text = minimalControlFile();
    // The 19 characters are the heading, the "0" and both line breaks; the count becomes 2 to
    // match the two grid lines added.
    text.replace(text.find("[standard_grids]\n0\n"), 19,
                 "[standard_grids]\n2\n"
                 "made_landuse landuse fillcode = 0 readcode = 0 defaultValue = 5\n"
                 "made_area RelCellArea fillcode = 0 readcode = 0 defaultValue = 1\n");
    writeControlFile("grids.txt", text);
    ConfigHarness h("grids.txt");
    defaultini& ini = *h.ini;
    // Stage 13 is the one that turns land-use codes into table positions, so the run has to
    // include it.
    int code = thrownCode([&] { h.runTo(13); });
    ASSERT_EQ(code, 0) << h.text();

    // The grid was declared as "landuse" but is found as "landuse1", and the old name finds
    // nothing afterwards. Elevation is at position 2, so the two standard grids follow at 3 and 4.
    const int landuse = ini.findGrid("landuse1", false);
    const int area = ini.findGrid("RelCellArea", false);
    ASSERT_EQ(landuse, 3);
    ASSERT_EQ(area, 4);
    EXPECT_EQ(ini.areaWeightGrid, h.table[area].data);
    EXPECT_EQ(ini.elevationGrid, h.table[2].data);
    ASSERT_NE(ini.layerGrids, nullptr);
    EXPECT_EQ(ini.layerGrids[0], h.table[landuse].data);
    // With a single layer, indices 0 and 1 refer to the same data.
    EXPECT_EQ(ini.layerGrids[1], h.table[landuse].data);
    EXPECT_EQ(ini.landuseLayerCount, 1);
    EXPECT_EQ(ini.findGrid("landuse", false), 0);
    // Code 5 is the first entry of the land-use table.
    const int row = ini.geometry.rowFrom;
    // Each instance looks at the first column in range of its own first row, where the default
    // value 5 has become position 1.
    EXPECT_EQ(h.table[landuse].data[row][ini.columnRanges[row].first], 1.0);
}

TEST(Stages, ConstructionAndReleaseWithoutStartUp) {
    // No test writes this file, so construction has to succeed without opening it.
    ConfigHarness h("never_read.txt");
    EXPECT_EQ(h.error, 0);
    EXPECT_EQ(h.ini->initStage, 0);
    EXPECT_EQ(h.ini->soilModelVersion, 2);
    EXPECT_EQ(h.ini->couplingWaitInterval, 100);
    EXPECT_EQ(h.ini->couplingMode, 'I');
    EXPECT_EQ(h.ini->subStepCount, 1);
    EXPECT_STREQ(h.ini->moduleName, "defaults");
    // Set already by construction, whereas a complete start-up without a "landuse" grid leaves it
    // null.
    ASSERT_NE(h.ini->layerGrids, nullptr);
    // The log text is checked on instance 0 only.
    if (worldRank() == 0) {
        EXPECT_NE(h.text().find("file defltuzr, compiled at "), std::string::npos);
    }
    // A missing control file stops every instance at stage 0.
    EXPECT_EQ(thrownCode([&] { h.runTo(0); }), 28);
}

}  // namespace
