// Multilayer land-use table, irrigation table with its schedules, and the
// radiation-correction switch.
#include <cmath>
#include <string>
#include <vector>

#include "config/IrrigationTableEntry.h"
#include "config/MultilayerLanduseEntry.h"
#include "config_fixture.h"

namespace {

// Runs the readers for the multilayer land-use table, the irrigation table and the
// radiation-correction switch on small control-file texts, and compares the code they stop with,
// their messages and the tables they fill. A table test hands its text to a read helper, which
// writes ctl.txt, reopens it and calls the reader; the tests of one entry or one irrigation rule
// skip the file and pass a string directly. The cases of a test share one harness and one ini
// object, so console text and handles must be reset between reads. A result of 0 means the reader
// came through without stopping.
struct Tables : ::testing::Test {
    ConfigHarness h{"ctl.txt"};
    defaultini& ini = *h.ini;

    // Closes the handle of the previous read first, so one test can call this for many texts in a
    // row. The console is emptied last, just before the reader runs; otherwise a message from an
    // earlier case could satisfy says().
    template <typename F>
    int readSection(const std::string& text, F&& reader) {
        writeTextFile("ctl.txt", text);
        if (ini.controlFile) std::fclose(ini.controlFile);
        h.open("ctl.txt");
        h.console.str("");
        return thrownCode(reader);
    }
    int readMultilayer(const std::string& text) {
        return readSection(text, [&] { ini.readMultilayerLanduseTable(2); });
    }
    // The switch is reset before the read, so a 1 seen afterwards was set by this read and not by
    // an earlier one in the same test.
    int readIrrigation(const std::string& text, int version = 2) {
        ini.irrigationActive = 0;
        return readSection(text, [&] { ini.readIrrigationTable(version); });
    }
    bool says(const std::string& message) const { return h.text().find(message) != std::string::npos; }
    // The harness is destroyed only after TearDown, so the pointer is cleared and no closed handle
    // stays behind in the ini object.
    void TearDown() override {
        if (ini.controlFile) std::fclose(ini.controlFile);
        ini.controlFile = nullptr;
    }
};

// --- multilayer land use -------------------------------------------------

TEST_F(Tables, MultilayerEntryText) {
    // Layer codes may be separated by commas or blanks. In "12x,,7" the text after the digits is
    // dropped and the empty place between the commas gives no code, which leaves two layers, 12
    // and 7. The code -9999 is accepted and counted like any other.
    struct Case {
        const char* text;
        int code;
        const char* name;
        // Element 0 holds the number of codes and the codes start at 1, so "5, 12" is stored as
        // {2, 5, 12}.
        std::vector<int> layers;
        std::vector<double> fractions;  // counted, empty when not given
        // A missing key keeps its default, 0.3 for k_extinct and 10 for LAI_scale. A key that is
        // there with an unreadable value does not: "k_extinct = x" gives 0.0, and parse still
        // succeeds.
        double kExtinct, laiScale;
    } cases[] = {
        {"2 forest_meadow { Landuse_Layers = 5, 12; k_extinct = 0.5; LAI_scale = 8; }", 2,
         "forest_meadow", {2, 5, 12}, {}, 0.5, 8.0},
        {"1 a { Landuse_Layers = 5 12; }", 1, "a", {1, 5}, {}, 0.3, 10.0},
        {"1 a { Landuse_Layers = 12x,,7; }", 1, "a", {2, 12, 7}, {}, 0.3, 10.0},
        {"3 b { Landuse_Layers = -9999, 4; ArcVeg_Initial_Fractions = 0.4, 0.6; k_extinct = x; }", 3,
         "b", {2, -9999, 4}, {2, 0.4, 0.6}, 0.0, 10.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The 7 gives way to the code in the text. It matters when that code cannot be read,
        // because the error message then names the entry by this number.
        MultilayerLanduseEntry e(7);
        ASSERT_EQ(thrownCode([&] { e.parse(&h.diag, c.text); }), 0) << h.text();
        EXPECT_EQ(e.getCode(), c.code);
        EXPECT_EQ(e.codeAsRead, c.code);
        EXPECT_EQ(e.name, c.name);
        EXPECT_EQ(e.layerCodes, c.layers);
        EXPECT_EQ(e.layerCodesAsRead, c.layers);
        EXPECT_EQ(e.getLayerCount(), c.layers[0]);
        EXPECT_EQ(e.ArcVeg_Initial_Fractions, c.fractions);
        // The count comes from element 0 of the list, or is 0 when the key was absent and the list
        // is empty.
        EXPECT_EQ(e.getArcVegFractionCount(), c.fractions.empty() ? 0 : static_cast<int>(c.fractions[0]));
        EXPECT_EQ(e.getArcVegBiomass(), nullptr);
        EXPECT_EQ(e.k_extinct, c.kExtinct);
        EXPECT_EQ(e.LAI_scale, c.laiScale);
    }
}

// Layer numbers run from 1 to the layer count. With two layers, 0 and 3 both return -9999,
// although element 0 of the raw list holds the count. As -9999 can also be a layer code in the
// text, the return value alone does not prove that a number was out of range.
TEST_F(Tables, MultilayerLayerAccess) {
    MultilayerLanduseEntry e;
    e.parse(&h.diag, "4 x { Landuse_Layers = 8, 9; }");
    e.layerCodes[2] = 1;  // as the code replacement rewrites it
    EXPECT_EQ(e.getLayerCode(1), 8);
    EXPECT_EQ(e.getLayerCode(2), 1);
    EXPECT_EQ(e.getLayerCode(0), -9999);
    EXPECT_EQ(e.getLayerCode(3), -9999);
    // The list as read is a separate copy, so replacing a code in layerCodes leaves the 9 from the
    // control file available here.
    EXPECT_EQ(e.layerCodesAsRead[2], 9);
    EXPECT_EQ(e.layerCodes[0], 2);
}

TEST_F(Tables, MultilayerEntryTextFailures) {
    // A missing Landuse_Layers key ends with 112, while a key or code that is present but unusable
    // ends with 110. The value 99999999999 does not fit a 32-bit int and is refused instead of
    // being wrapped to some other code.
    struct Case {
        const char* text;
        int code;
        const char* message;
    } cases[] = {
        {"1 a { Layers = 5; }", 112, "multiple landuse table: parameter Landuse_Layers not found 1 a {"},
        {"x a { Landuse_Layers = 5; }", 110, "multilayer_landuse_table code 7: some parameters could not be read\n"},
        {"1 a { Landuse_Layers = ; }", 110, "some parameters could not be read"},
        {"1 a { Landuse_Layers = 99999999999; }", 110, "some parameters could not be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Three of the cases expect the same phrase, so without this reset a message left by one
        // would let the next pass.
        h.console.str("");
        MultilayerLanduseEntry e(7);
        EXPECT_EQ(thrownCode([&] { e.parse(&h.diag, c.text); }), c.code);
        EXPECT_TRUE(says(c.message)) << h.text();
    }
    // A name of 200 characters is refused with the same code as an unreadable value. This does not
    // pin down the longest name that is accepted.
    MultilayerLanduseEntry e(7);
    std::string longName = "1 " + std::string(200, 'n') + " { Landuse_Layers = 5; }";
    EXPECT_EQ(thrownCode([&] { e.parse(&h.diag, longName); }), 110);
}

TEST_F(Tables, MultilayerTable) {
    // The section is optional: without it the read succeeds, the table stays null and nothing
    // fatal is reported. The irrigation and radiation-correction readers stop with 17 in that
    // situation.
    ASSERT_EQ(readMultilayer("[other]\n1\n"), 0);
    EXPECT_EQ(ini.multilayerTable, nullptr);
    EXPECT_EQ(h.text().find("FATAL"), std::string::npos);

    // An entry runs to its closing brace and may cover several lines, as "forest" does. Words
    // after the entry count are ignored, and a layer code may occur twice in one entry, as in "3,
    // 3".
    ASSERT_EQ(readMultilayer("[multilayer_landuse]\n"
                             "2  entries\n"
                             "1 forest { Landuse_Layers = 5, 12;\n"
                             "   ArcVeg_Initial_Biomass = 1, 2;\n"
                             "   LAI_scale = 8; }\n"
                             "2 meadow { Landuse_Layers = 3, 3; ArcVeg_Initial_Biomass = 4, 5; }\n"
                             "[next]\n"),
              0)
        << h.text();
    // The test must end here on a null table, because the lines below index into it.
    ASSERT_NE(ini.multilayerTable, nullptr);
    MultilayerLanduseEntry* t = ini.multilayerTable;
    // Element 0 is no land-use entry: its code field carries the number of entries, and the
    // entries themselves start at 1. Loops over the table therefore run from 1 to t[0].code.
    EXPECT_EQ(t[0].code, 2);
    EXPECT_EQ(t[1].name, "forest");
    EXPECT_EQ(t[1].getLayerCode(2), 12);
    EXPECT_EQ(t[1].LAI_scale, 8.0);
    // The biomass list is numbered like the layers, so index 2 belongs to layer 2 and holds the
    // second value of "1, 2".
    EXPECT_EQ(t[1].getArcVegBiomass()[2], 2.0);
    EXPECT_EQ(t[2].code, 2);
    EXPECT_EQ(t[2].getArcVegBiomassCount(), 2);
    EXPECT_EQ(t[2].k_extinct, 0.3);
}

TEST_F(Tables, MultilayerTableFailures) {
    // The head announces two entries. The case with the short biomass list gives only one and
    // still ends with 111 instead of the 110 for a missing entry, so that list is compared with
    // the layers before the second entry is read. A blank line between entries is taken as the
    // next entry and fails for want of Landuse_Layers.
    const std::string head = "[multilayer_landuse]\n2\n";
    struct Case {
        const char* what;
        std::string text;
        int code;
        const char* message;
    } cases[] = {
        {"layer counts differ", head + "1 a { Landuse_Layers = 1, 2; }\n2 b { Landuse_Layers = 1, 2, 3; }\n", 111,
         "The numbers of landuse layers has to be equal for all multilayer-landuse types\n(here: "
         "multilayer-landuse type 2 (entry number 2): 3 layers, but multilayer-landuse type 1: 2 layers)"},
        {"fractions in one entry only",
         head + "1 a { Landuse_Layers = 1, 2; ArcVeg_Initial_Fractions = 0.5, 0.5; }\n2 b { Landuse_Layers = 1, 2; }\n",
         111, "(here: multilayer-landuse type 2 (entry number 2): 0 fractions, but multilayer-landuse type 1: 2 fractions)"},
        {"biomass list shorter than the layers",
         head + "1 a { Landuse_Layers = 1, 2; ArcVeg_Initial_Biomass = 3; }\n", 111,
         "(here: multilayer-landuse type 1 (entry number 1), number of layers is 2 , but number of biomasses for ArcVeg is 1)"},
        {"retrans counts differ",
         head + "1 a { Landuse_Layers = 1; ArcVeg_Initial_Retrans = 3; }\n2 b { Landuse_Layers = 1; }\n", 111,
         "The numbers of ArcVeg_Retrans has to be equal"},
        {"entry line without layers", head + "1 a { Landuse_Layers = 1; }\n\n2 b { Landuse_Layers = 1; }\n", 112,
         "parameter Landuse_Layers not found"},
        {"fewer entries than counted", head + "1 a { Landuse_Layers = 1; }\n", 110,
         "multilayer_landuse_table code 2: some parameters could not be read"},
        {"block without its closing brace", head + "1 a { Landuse_Layers = 1;\n k_extinct = 1;\n", 110,
         "the control file ends before the closing brace"},
        {"count unreadable", "[multilayer_landuse]\nmany\n", 17, "number of entries in [multilayer_landuse]"},
        {"negative count", "[multilayer_landuse]\n-2\n", 17, "number of entries in [multilayer_landuse]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readMultilayer(c.text), c.code);
        EXPECT_TRUE(says(c.message)) << h.text();
        // After a failure no table is handed over, not even the entries that were read correctly
        // before the stop.
        EXPECT_EQ(ini.multilayerTable, nullptr);
    }
}

// --- irrigation ------------------------------------------------------------

struct Event {
    // Rules name the month before the day: "05 01" is the first of May.
    int month, day;
    double amount;
};

// With "to", the amount changes evenly from event to event and not by date. From 05 01 to 05 10
// every 3 days there are 9 / 3 = 3 steps, so the amounts are 10, 13.33, 16.67 and 20. Up to 05 09
// only 8 / 3 = 2 whole steps fit, and the last event, on 05 07, already gets the full 20. An end
// before the start leaves one event on the start day with the end amount.
TEST_F(Tables, IrrigationSchedulesExpand) {
    // Dates follow a year of 365 days and wrap at its end: 12 28 plus 4 days is 01 01, and 02 10
    // plus 40 days is 03 22. A date outside the calendar is moved to the nearest valid one, so 02
    // 30 becomes 02 28 and 13 40 becomes 12 31. Schemes separated by a semicolon add their events
    // one after the other.
    struct Case {
        const char* rule;
        std::vector<Event> events;
    } cases[] = {
        {"starting from 05 01 with 10 mm to 05 10 with 20 mm every 3 days",
         {{5, 1, 10}, {5, 4, 40.0 / 3}, {5, 7, 50.0 / 3}, {5, 10, 20}}},
        {"starting from 05 01 with 10 mm to 05 09 with 20 mm every 3 days", {{5, 1, 10}, {5, 4, 15}, {5, 7, 20}}},
        {"starting from 05 25 with 10 mm to 06 02 with 10 mm every 10 days", {{5, 25, 10}}},
        {"starting from 05 20 with 10 mm to 05 10 with 20 mm every 3 days", {{5, 20, 20}}},
        {"starting from 12 28 with 5 mm 3 times every 4 days", {{12, 28, 5}, {1, 1, 5}, {1, 5, 5}}},
        {"starting from 02 30 with 1 mm 1 times every 1 days", {{2, 28, 1}}},
        {"starting from 13 40 with 1 mm 1 times every 1 days", {{12, 31, 1}}},
        {"starting from 01 01 with 1 mm to 03 31 with 1 mm every 40 days", {{1, 1, 1}, {2, 10, 1}, {3, 22, 1}}},
        {"starting from 05 01 with 10 mm 2 times every 5 days; starting from 06 01 with 3 mm 2 times every 1 days",
         {{5, 1, 10}, {5, 6, 10}, {6, 1, 3}, {6, 2, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // Rules append to the entry, so each case needs a fresh one for its event count to start
        // at 0.
        IrrigationTableEntry e;
        ASSERT_EQ(appendIrrigationRule(c.rule, e), IrrigationRuleResult::ok);
        // The count has to match before the loop, which would otherwise read past the end of the
        // expected events. The entry's arrays start at 1, the expected vector at 0.
        ASSERT_EQ(e.tabcnt, static_cast<int>(c.events.size()));
        for (int k = 1; k <= e.tabcnt; ++k) {
            EXPECT_EQ(e.month[k], c.events[k - 1].month) << k;
            EXPECT_EQ(e.day[k], c.events[k - 1].day) << k;
            EXPECT_NEAR(e.amount[k], c.events[k - 1].amount, 1e-9) << k;
        }
    }

    // A "times" scheme followed by a "to" scheme on the same line runs to the
    // later scheme's end date.
    IrrigationTableEntry e;
    ASSERT_EQ(appendIrrigationRule("starting from 05 01 with 10 mm 2 times every 5 days; starting from 06 01 "
                                   "with 3 mm to 06 03 with 3 mm every 1 days",
                                   e),
              IrrigationRuleResult::ok);
    // One event a day from 05 01 to 06 03 makes 31 + 3 = 34. The start date and the 10 mm come
    // from the first scheme; the end date, the 3 mm and the interval of 1 day come from the
    // second.
    ASSERT_EQ(e.tabcnt, 34);
    EXPECT_EQ(e.month[34], 6);
    EXPECT_EQ(e.day[34], 3);
    EXPECT_EQ(e.amount[1], 10.0);
    EXPECT_EQ(e.amount[34], 3.0);
}

TEST_F(Tables, IrrigationRulesThatAreWrong) {
    // The second and the last rule both lack "to" and "times", yet only the last, with an extra
    // word before "with", gives noToNorTimes. An interval of 2000000000 days is refused too; two
    // such steps would already exceed a 32-bit int.
    struct Case {
        const char* rule;
        IrrigationRuleResult result;
    } cases[] = {
        {"from 05 01 with 10 mm 2 times every 5 days", IrrigationRuleResult::wrong},
        {"starting from 05 01 with 10 mm every 3 days", IrrigationRuleResult::wrong},
        {"starting from 05 with 10 mm 2 times every 3 days", IrrigationRuleResult::wrong},
        {"starting from 05 01 at 10 mm 2 times every 3 days", IrrigationRuleResult::wrong},
        {"starting from 05 01 with 10 mm to 05 10 with 20 mm every 0 days", IrrigationRuleResult::wrong},
        {"starting from 05 01 with 10 mm to 05 10 with 20 mm every -2 days", IrrigationRuleResult::wrong},
        {"starting from 05 01 with 10 mm to 05 10 with 20 mm", IrrigationRuleResult::wrong},
        {"starting from 05 01 with 10 mm to 05 10 with much mm every 3 days", IrrigationRuleResult::wrong},
        {"starting from 05 01 with 10 mm 0 times every 3 days", IrrigationRuleResult::wrong},
        {"starting from 05 01 with 10 mm 3 times every 0 days", IrrigationRuleResult::wrong},
        {"starting from 05 01 with 10 mm 400 times every 1 days", IrrigationRuleResult::wrong},
        {"starting from 05 01 with 10 mm 3 times every 2000000000 days", IrrigationRuleResult::wrong},
        {"starting from 05 01 tomorrow with 10 mm every 3 days", IrrigationRuleResult::noToNorTimes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        IrrigationTableEntry e;
        EXPECT_EQ(appendIrrigationRule(c.rule, e), c.result);
    }
}

// One entry for each of the methods 1 to 4. After code, name, method and origin come two suctions
// for methods 1 to 3 and a single ratio for method 4. Method 1 adds an event count and that many
// month, day and amount triples, which may spread over lines; method 2 adds a rule in words.
const char* kIrrigationTable =
    "[irrigation]\n"
    "1\n"
    "[irrigation_table]\n"
    "4 types\n"
    "1 fields 1 1 30 50\n"
    "2\n"
    "5 1 10.5 6 15 20\n"
    "2 orchard 2 2 40 60 starting from 05 01 with 10 mm to 05 10 with 20 mm every 3 days\n"
    "3 grass 3 1 25 35\n"
    "4 maize 4 2 0.7   the last entry: its comment ends the table\n";

TEST_F(Tables, IrrigationTable) {
    // With the switch at 0 the text needs no [irrigation_table]; with 1, its absence stops the
    // read with 17.
    ASSERT_EQ(readIrrigation("[irrigation]\n0\n"), 0);
    EXPECT_EQ(ini.irrigationActive, 0);
    EXPECT_EQ(ini.irrigationTable, nullptr);

    // Version 1 leaves irrigation off and builds no table, although this text sets the switch to
    // 1.
    ASSERT_EQ(readIrrigation(kIrrigationTable, 1), 0);
    EXPECT_EQ(ini.irrigationActive, 0);
    EXPECT_EQ(ini.irrigationTable, nullptr);

    ASSERT_EQ(readIrrigation(kIrrigationTable), 0) << h.text();
    EXPECT_EQ(ini.irrigationActive, 1);
    IrrigationTableEntry* t = ini.irrigationTable;
    ASSERT_NE(t, nullptr);
    // As in the multilayer table, element 0 carries the number of entries in its code field.
    EXPECT_EQ(t[0].code, 4);
    EXPECT_EQ(t[1].name, "fields");
    EXPECT_EQ(t[1].method, 1);
    EXPECT_EQ(t[1].psi_dry, 30.0);
    EXPECT_EQ(t[1].psi_wet, 50.0);
    ASSERT_EQ(t[1].tabcnt, 2);
    EXPECT_EQ(t[1].month[2], 6);
    EXPECT_EQ(t[1].day[2], 15);
    EXPECT_EQ(t[1].amount[1], 10.5);
    EXPECT_EQ(t[2].origin, 2);
    // The rule expands to 05 01, 05 04, 05 07 and 05 10, so the fourth event has the end amount of
    // 20 mm.
    EXPECT_EQ(t[2].tabcnt, 4);
    EXPECT_EQ(t[2].amount[4], 20.0);
    EXPECT_EQ(t[3].tabcnt, 0);
    EXPECT_EQ(t[3].psi_wet, 35.0);
    EXPECT_EQ(t[4].code, 4);
    EXPECT_EQ(t[4].minETRtoETP, 0.7);
    // Neither suction stands in the text of this entry. Method 4 reads only the ratio, and these
    // are the values the entry holds by default.
    EXPECT_EQ(t[4].psi_dry, 20.0);
    EXPECT_EQ(t[4].psi_wet, 3.45);
    EXPECT_EQ(t[4].tabcnt, 0);
}

TEST_F(Tables, IrrigationTableFailures) {
    const std::string head = "[irrigation]\n1\n[irrigation_table]\n1\n";
    // Values that cannot be used end with 29; a missing section or a line left over ends with 17.
    // The number after "for irrigation code" is the entry's position, not the code read: in "event
    // count below the events" the second entry is read with code 6, but the message says 2. A rule
    // for method 2 must stand on the entry's own line.
    struct Case {
        const char* what;
        std::string text;
        int code;
        const char* message;
    } cases[] = {
        {"[irrigation] missing", "[radiation_correction]\n1\n", 17, "[irrigation]; (EOF)not found!"},
        {"[irrigation_table] missing", "[irrigation]\n1\n", 17, "[irrigation_table]; (EOF)not found!"},
        {"name longer than 50 characters", head + "1 " + std::string(51, 'n') + " 3 1 25 35\n", 29,
         "for irrigation code 1: code, name, method, or origin could not be read correctly\n"},
        {"method unreadable", head + "1 fields x 1 25 35\n", 29,
         "code, name, method, or origin could not be read correctly"},
        {"ratio unreadable", head + "1 maize 4 2 low\n", 29, "for irrigation code 1: min(ETR/ETP) could not be read correctly\n"},
        {"suction unreadable", head + "1 grass 3 1 25\n", 29, "for irrigation code 1: psi_dry or psi_wet could not be read correctly\n"},
        {"event count unreadable", head + "1 fields 1 1 30 50 some\n", 29, "for irrigation code 1: tabcnt could not be read correctly\n"},
        {"event count negative", head + "1 fields 1 1 30 50 -1\n", 29, "tabcnt could not be read correctly"},
        {"event missing", head + "1 fields 1 1 30 50 2\n5 1 10\n6 15\n", 29,
         "for irrigation code 1 month[2] or day[2] or amount[2] could not be read\n"},
        // Each value is wholly a number of its kind and in its range; the
        // stop names the line of the control file and the key.
        {"code glued to text", head + "1x fields 3 1 25 35\n", 29,
         "for irrigation code 1: code, name, method, or origin could not be read correctly\n(control file "
         "\"ctl.txt\", line 5: value \"1x\" is not a number)"},
        {"method 1.5", head + "1 fields 1.5 1 25 35\n", 29, "line 5: value \"1.5\" is not an integer)"},
        {"suction nan", head + "1 grass 3 1\nnan 35\n", 29,
         "psi_dry or psi_wet could not be read correctly\n(control file \"ctl.txt\", line 6: value \"nan\" is not "
         "a number)"},
        {"suction below 0", head + "1 grass 3 1 25 -3\n", 29, "line 5: psi_wet = -3 is out of range (0 or more))"},
        {"ratio above 1", head + "1 maize 4 2 1.5\n", 29,
         "min(ETR/ETP) could not be read correctly\n(control file \"ctl.txt\", line 5: min(ETR/ETP) = 1.5 is out "
         "of range (0 ... 1))"},
        {"event count 2.5", head + "1 fields 1 1 30 50 2.5\n5 1 10\n6 15 20\n", 29,
         "tabcnt could not be read correctly\n(control file \"ctl.txt\", line 5: value \"2.5\" is not an integer)"},
        {"event amount glued to text", head + "1 fields 1 1 30 50 2\n5 1 10mm\n6 15 20\n", 29,
         "month[1] or day[1] or amount[1] could not be read\n(control file \"ctl.txt\", line 6: value \"10mm\" is "
         "not a number)"},
        {"event amount below 0", head + "1 fields 1 1 30 50 2\n5 1 10\n6 15 -20\n", 29,
         "line 7: amount[2] = -20 is out of range (0 or more mm/day))"},
        {"event amount 1e308 beyond any irrigation", head + "1 fields 1 1 30 50 1\n5 1 1e308\n", 29,
         "amount[1] = 1e308 is out of range"},
        {"event month 13", head + "1 fields 1 1 30 50 1\n13 1 10\n", 29, "month[1] = 13 is out of range (1 ... 12)"},
        {"event day 0", head + "1 fields 1 1 30 50 1\n5 0 10\n", 29, "day[1] = 0 is out of range (1 ... 31)"},
        // A count above the events given reads the next entry's code and
        // name as an event; one below reads the event left over as the
        // next entry's code, name, method and origin, and its name as a
        // suction.
        {"event count beyond the events", "[irrigation]\n1\n[irrigation_table]\n2\n1 fields 1 1 30 50 3\n5 1 10\n"
                                          "6 15 20\n2 grass 3 1 25 35\n", 29,
         "month[3] or day[3] or amount[3] could not be read\n(control file \"ctl.txt\", line 8: value \"grass\" is "
         "not a number)"},
        {"event count below the events", "[irrigation]\n1\n[irrigation_table]\n2\n1 fields 1 1 30 50 1\n5 1 10\n"
                                         "6 15 20\n2 grass 3 1 25 35\n", 29,
         "for irrigation code 2: psi_dry or psi_wet could not be read correctly\n(control file \"ctl.txt\", line 8: "
         "value \"grass\" is not a number)"},
        // The last entry's count below its events: the event left over
        // stands before the next header.
        {"event left over after the last entry",
         head + "1 fields 1 1 30 50 1\n5 1 10\n6 15 20\n[radiation_correction]\n0\n", 17,
         "line 7: [irrigation_table] holds more lines than its values (\"6\" is left over)!"},
        {"rule on the next line", head + "1 orchard 2 2 40 60\nstarting from 05 01 with 10 mm 2 times every 5 days\n",
         29, "irrigation description for irrigation type 1 is wrong there are 4 possible ways"},
        {"rule with an interval of 0", head + "1 orchard 2 2 40 60 starting from 05 01 with 10 mm 2 times every 0 days\n",
         29, " and they have to be seperated by a semicolon (;)\n"},
        {"rule without to or times after with",
         head + "1 orchard 2 2 40 60 starting from 05 01 tomorrow with 10 mm every 3 days\n", 29,
         "none of the keywords \"to\" or \"times\" could be found!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readIrrigation(c.text), c.code);
        EXPECT_TRUE(says(c.message)) << h.text();
        // readIrrigation does not reset this pointer, so the check also shows that no earlier case
        // left a table behind.
        EXPECT_EQ(ini.irrigationTable, nullptr);
    }
}

// The switch is not limited to 0 and 1, and text after the number is ignored. The section is
// required, and a header that merely begins alike, such as [radiation], does not count as a match.
// A missing section and an unreadable value both end with 17.
TEST_F(Tables, RadiationCorrectionSwitch) {
    ASSERT_EQ(readSection("[radiation_correction]\n2  switch\n", [&] { ini.readRadiationCorrection(); }), 0);
    EXPECT_EQ(ini.radiationCorrectionSwitch, 2);
    EXPECT_EQ(readSection("[radiation]\n1\n", [&] { ini.readRadiationCorrection(); }), 17);
    EXPECT_TRUE(says("[radiation_correction]; (EOF)not found!"));
    EXPECT_EQ(readSection("[radiation_correction]\non\n", [&] { ini.readRadiationCorrection(); }), 17);
}

}  // namespace
