// Land-use entries: keyed blocks and the one-line form.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "base/DiagStream.h"
#include "config/LanduseTable.h"

namespace {

// Feeds land-use entry text built in memory to LanduseTableEntry and checks the filled fields, the
// thrown integer code and the messages. block wraps a list of items into one keyed entry,
// parseCode turns a thrown int into a return value, and said searches what the DiagStream wrote to
// the string stream. Each test gets a fresh fixture, but the console text grows within a test, so
// loops that look for messages clear it before each case.
class LanduseParse : public ::testing::Test {
protected:
    // Must stay declared before diag: members are constructed in declaration order, and diag is
    // given this stream in its initializer.
    std::ostringstream console;
    DiagStream diag{"diag.xml", 4, console};

    // Parses text and returns the thrown code (0 when none).
    int parseCode(LanduseTableEntry& e, const std::string& text, const char* word = "VariableDayCount") {
        // Only an int is caught. Any other exception type leaves the helper and fails the test, so
        // a change of the thrown type shows up at once.
        try {
            e.parse(&diag, text.c_str(), word);
        } catch (int code) {
            return code;
        }
        return 0;
    }
    bool said(const std::string& text) const { return console.str().find(text) != std::string::npos; }
};

// The parts every block needs; tests add or replace items.
const std::string REQUIRED =
    "RootDist = 1.5; TReduWet = 0.9; HReduDry = 3.45; JulDays = 110 140 250 280; "
    "Albedo = 0.25 0.2 0.2 0.25; rsc = 80 60 60 80; LAI = 1 2 3 4; Z0 = 0.1 0.2 0.3 0.4; "
    "VCF = 0.5 0.6 0.7 0.8; RootDepth = 0.2 0.3 0.4 0.5; AltDep = 0.025 0.025 -0.025 -0.025; ";

// The items must end with their own semicolon, because the closing brace follows directly. The
// default head supplies the code 7 and the name that the expected messages repeat.
std::string block(const std::string& method, const std::string& items, const std::string& head = "7 grassland") {
    return head + " { method = " + method + "; " + items + "}\n";
}

}  // namespace

TEST_F(LanduseParse, KeyedBlockValuesAndDefaults) {
    LanduseTableEntry e;
    // A forcing threshold list is passed on purpose although this method does not take one; the
    // check further down expects it to be left out of the entry.
    ASSERT_EQ(parseCode(e, block("VariableDayCount", REQUIRED + "ForcingThreshold = 9 9 9 9;")), 0);
    EXPECT_EQ(e.code, 7);
    EXPECT_STREQ(e.getName(), "grassland");
    EXPECT_EQ(e.method, 2);
    // The count is that of the days in the text, four, while the lists below hold five elements
    // because of the extra element 0. Loops over fixpoints therefore run from 1 to fixpointCount.
    EXPECT_EQ(e.fixpointCount, 4);
    EXPECT_EQ(e.dynamicFixpoint, 0);
    EXPECT_EQ(e.tStart, -1);
    EXPECT_DOUBLE_EQ(e.RootDist, 1.5);
    EXPECT_DOUBLE_EQ(e.TReduWet, 0.9);
    EXPECT_DOUBLE_EQ(e.HReduDry, 3.45);
    // Element 0 repeats the last fixpoint; the day list's is the last day - 366.
    EXPECT_EQ(e.JulDays, (std::vector<int>{280 - 366, 110, 140, 250, 280}));
    EXPECT_EQ(e.correctedDays, e.JulDays);
    EXPECT_EQ(e.LAI, (std::vector<double>{4, 1, 2, 3, 4}));
    EXPECT_EQ(e.AltDep, (std::vector<double>{-0.025, 0.025, 0.025, -0.025, -0.025}));
    EXPECT_TRUE(e.ForcingThreshold.empty()) << "only method 5 has forcing thresholds";
    // With the list empty, the getter has to answer -1 instead of indexing into it.
    EXPECT_DOUBLE_EQ(e.getForcingThreshold(1), -1.0);

    // Without useInternalParameters all eight bits are set: 11111111 in binary is 255.
    EXPECT_EQ(e.parameterMask, 255);
    EXPECT_EQ(e.getParameterMaskText(), "11111111");
    EXPECT_DOUBLE_EQ(e.LimitReduWet, 0.0);
    EXPECT_DOUBLE_EQ(e.ETPHamonFactor, 1.0);
    EXPECT_EQ(e.StartVegetationPeriodForBalance, 0);
    EXPECT_EQ(e.StopVegetationPeriodForBalance, 0);
    EXPECT_EQ(e.JDVegetationResetForBalance, -1);
    EXPECT_EQ(e.JDVegetationWriteForBalance, -1);
    EXPECT_DOUBLE_EQ(e.IntercepCap, -1.0);
    // Defaults for list items are as long as the given lists, fixpointCount + 1 = 5, so the same
    // indices are valid whether or not the item was in the text.
    EXPECT_EQ(e.rs_interception, std::vector<double>(5, 20.0));
    EXPECT_EQ(e.rs_evaporation, std::vector<double>(5, 200.0));
    EXPECT_EQ(e.nFactor, std::vector<double>(5, -9999.9));
    EXPECT_DOUBLE_EQ(e.nf_freezing, -9999.9);
    EXPECT_DOUBLE_EQ(e.nf_thawing, -9999.9);
    EXPECT_EQ(e.SR_StemDiameter, std::vector<double>(5, 0.01));
    EXPECT_EQ(e.SR_ResidCovrg, std::vector<double>(5, 0.01));
    EXPECT_EQ(e.SR_cultivation, 3);
    EXPECT_DOUBLE_EQ(e.SR_CropDistX, 0.3);
    EXPECT_DOUBLE_EQ(e.SR_K_ST, 10.0);
    EXPECT_DOUBLE_EQ(e.SR_C_WR, 1.5);
    double a, b, c;
    e.getRoughCoefficients2(a, b, c);
    EXPECT_DOUBLE_EQ(a, 0.0198);
    EXPECT_DOUBLE_EQ(c, 0.142);
    EXPECT_DOUBLE_EQ(e.SR_rough_coeff1[0], 0.0);
    int count;
    const int* days;
    // Even with a count of 0 the pointer must lead to a readable element 0, which holds -9999.
    e.getSoilTillage(count, days);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(days[0], -9999);
    EXPECT_DOUBLE_EQ(e.ArcVegMaxBio, 1.0);
    EXPECT_DOUBLE_EQ(e.ArcVegSeedMaxProb[7], 0.0);
}

TEST_F(LanduseParse, OptionalItemsWhenGiven) {
    LanduseTableEntry e;
    // These items replace the defaults checked in the previous test. SoilTillage has two values
    // rather than four: its length is its own and does not follow the day list.
    const std::string items = REQUIRED +
                              "ETPHamonFactor = 1.3; IntercepCap = 0.4; StopVegetationPeriodForBalance = 3; "
                              "JDVegetationWriteForBalance = 250; rs_interception = 1 2 3 4; "
                              "SoilTillage = 100 200; SR_rough_coeff1 = 0.1 0.2 0.3; n-factor = 0.5 0.6 0.7 0.8; "
                              "ArcVegSeedMaxProb = 1 2 3 4 5 6 7; ArcVegUptakeEfficiency = 1 2 3 4 5; "
                              "ArcVegPropN = 0.3; SR_K_ST = 12;";
    ASSERT_EQ(parseCode(e, block("VariableDayCount", items)), 0);
    EXPECT_DOUBLE_EQ(e.ETPHamonFactor, 1.3);
    EXPECT_DOUBLE_EQ(e.IntercepCap, 0.4);
    EXPECT_EQ(e.StopVegetationPeriodForBalance, 3);
    EXPECT_EQ(e.JDVegetationWriteForBalance, 250);
    EXPECT_EQ(e.rs_interception, (std::vector<double>{4, 1, 2, 3, 4}));
    // Element 0 wraps round the year as in JulDays: 200 - 366 = -166. The count below leaves this
    // extra element out.
    EXPECT_EQ(e.SoilTillage, (std::vector<int>{200 - 366, 100, 200}));
    EXPECT_EQ(e.SoilTillageCount, 2);
    EXPECT_DOUBLE_EQ(e.SR_rough_coeff1[0], 0.3) << "element 0 repeats element 3 when given";
    EXPECT_DOUBLE_EQ(e.SR_rough_coeff1[1], 0.1);
    EXPECT_EQ(e.nFactor, (std::vector<double>{0.8, 0.5, 0.6, 0.7, 0.8}));
    // Element 0 stays 0.0 here although all seven values are given, unlike SR_rough_coeff1, whose
    // element 0 repeats the last value.
    EXPECT_DOUBLE_EQ(e.ArcVegSeedMaxProb[0], 0.0);
    EXPECT_DOUBLE_EQ(e.ArcVegSeedMaxProb[7], 7.0);
    EXPECT_DOUBLE_EQ(e.ArcVegUptakeEfficiency[5], 5.0);
    EXPECT_DOUBLE_EQ(e.ArcVegPropN, 0.3);
    // This item is not in the text, so it keeps its default beside the given ArcVegPropN.
    EXPECT_DOUBLE_EQ(e.ArcVegAGProp, 1.0);
    EXPECT_DOUBLE_EQ(e.SR_K_ST, 12.0);
}

TEST_F(LanduseParse, ParameterMask) {
    // The leftmost character is the highest bit: "10000001" gives 128 + 1 = 129 and "01100000"
    // gives 64 + 32 = 96. The stored text starts at the first mask digit, so " x " is dropped,
    // while the blank after the digits stays.
    const struct {
        const char* text;
        int mask;
        const char* stored;
    } cases[] = {
        {"10000001", 129, "10000001"},  // roughness length and albedo from the table
        {"1", 128, "1"},                // a short text leaves the low bits clear
        {" x 01100000 ", 96, "01100000 "},
        {"12121212", 0xAA, "12121212"},  // only "1" sets a bit
    };
    for (const auto& c : cases) {
        LanduseTableEntry e;
        ASSERT_EQ(parseCode(e, block("VariableDayCount", REQUIRED + "useInternalParameters = " + c.text + ";")), 0)
            << c.text;
        EXPECT_EQ(e.parameterMask, c.mask) << c.text;
        EXPECT_EQ(e.getParameterMaskText(), c.stored) << c.text;
        EXPECT_EQ(e.usesInternalParameter(LANDUSE_MASK_ALBEDO), c.mask & 1) << c.text;
    }
    LanduseTableEntry e;
    // "yes" holds no mask digit at all, which is a failure and not a mask of 0.
    EXPECT_EQ(parseCode(e, block("VariableDayCount", REQUIRED + "useInternalParameters = yes;")), 29);
}

TEST_F(LanduseParse, DynamicFixpointByMethod) {
    const std::string phenology = "F* = 300; DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 100; ";
    // A negative day marks the fixpoint whose date is found at run time. The result is its 1-based
    // place, so "1 100 -1 30" gives 3. A dynamic method without such a day gives -1, whereas the
    // static method in the first test gives 0.
    const struct {
        const char* method;
        const char* days;
        int dynamicFixpoint;
    } cases[] = {
        {"DynamicPhenology_1", "1 100 -1 30", 3},
        {"DynamicPhenology_1", "1 100 200 -1", -1},  // the last fixpoint is never the dynamic one
        {"DynamicPhenology_1", "1 -1 -1 30", 2},     // the first negative day
    };
    for (const auto& c : cases) {
        std::string items = REQUIRED + phenology;
        // 15 is the length of the day list being replaced; the new list may be shorter, since
        // replace adjusts the string.
        items.replace(items.find("110 140 250 280"), 15, c.days);
        LanduseTableEntry e;
        ASSERT_EQ(parseCode(e, block(c.method, items), c.method), 0) << c.method << " " << c.days;
        EXPECT_EQ(e.fixpointCount, 4);
        EXPECT_EQ(e.dynamicFixpoint, c.dynamicFixpoint) << c.method << " " << c.days;
    }
}

TEST_F(LanduseParse, PhenologyConstantsAndInfoDefaults) {
    // DP2_Offset_1 is the one item left out, so that its default and the notice about it can be
    // checked against DP2_Offset_2, which is given.
    const std::string items = REQUIRED +
                              "F* = 300; DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300; "
                              "maxStartJDforDP1 = 100; DP2_t0_dorm = 280; DP2_t1_dorm = 20; DP2_T_Bf = 4; "
                              "DP2_T_Bc = 3; DP2_Par_a = 700; DP2_Par_b = -0.01; DP2_Offset_2 = 10;";
    LanduseTableEntry e;
    ASSERT_EQ(parseCode(e, block("DynamicPhenology_2", items), "DynamicPhenology_2"), 0);
    EXPECT_EQ(e.method, 4);
    EXPECT_DOUBLE_EQ(e.FStar, 300);
    EXPECT_EQ(e.DP2_t0_dorm, 280);
    EXPECT_DOUBLE_EQ(e.DP2_Par_b, -0.01);
    EXPECT_DOUBLE_EQ(e.DP2_Offset_1, -3.4);
    EXPECT_DOUBLE_EQ(e.DP2_Offset_2, 10);
    EXPECT_TRUE(said("parameter \"DP2_Offset_1\" not found for land use 7; Using default of -3.4"));
    EXPECT_FALSE(said("DP2_Offset_2\" not found"));
}

TEST_F(LanduseParse, KeyTextInsideTheNameIsFoundFirst) {
    // The first occurrence of "AltDep" is the name, so the value is the one
    // after the next "=", the day list.
    LanduseTableEntry e;
    // REQUIRED is cut from "Albedo" on, so the items before it are written out by hand. JulDays
    // has to come first in the block, as its "=" is the next one after the name. The result ends
    // in a list of doubles, so element 0 is 280 itself and not 280 - 366.
    ASSERT_EQ(parseCode(e, "3 AltDepField { JulDays = 110 140 250 280; method = VariableDayCount; " +
                               REQUIRED.substr(REQUIRED.find("Albedo")) + "RootDist = 1; TReduWet = 1; HReduDry = 1; }"),
              0);
    EXPECT_EQ(e.AltDep, (std::vector<double>{280, 110, 140, 250, 280}));
}

TEST_F(LanduseParse, SrCultivationWords) {
    // "nonconserving" contains "conserving" and must still give 2, so a plain search for the
    // shorter word is not enough. The value 3 is also what an entry without this item gets.
    const struct {
        const char* value;
        int expected;
    } cases[] = {{"nonconserving", 2}, {"conserving", 1}, {"conserving other", 3}, {"other", 3}};
    for (const auto& c : cases) {
        LanduseTableEntry e;
        ASSERT_EQ(parseCode(e, block("VariableDayCount", REQUIRED + "SR_cultivation = " + c.value + ";")), 0);
        EXPECT_EQ(e.SR_cultivation, c.expected) << c.value;
    }
}

TEST_F(LanduseParse, FailuresStopWith29AndTheirMessages) {
    // F* is left out here, so the DynamicPhenology_1 case lacks just that item; cases that need it
    // add it themselves.
    const std::string phenology = "DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 100; ";
    std::string method5 = REQUIRED + phenology + "ForcingThreshold = -1 10 20 -1;";
    // Each of the two texts breaks one end of the rule: 2 ... 366 has a wrong first day, 1 ... 365
    // a wrong last day.
    method5.replace(method5.find("110 140 250 280"), 15, "2 140 250 366");
    std::string method5Last = method5;
    method5Last.replace(method5Last.find("2 140 250 366"), 13, "1 140 250 365");
    std::string noRootDist = REQUIRED;
    // The misspelt key has the same length, and the value stays in the text, so the failure comes
    // from the key alone.
    noRootDist.replace(noRootDist.find("RootDist"), 8, "RootDsit");
    std::string commaDays = REQUIRED;
    commaDays.replace(commaDays.find("110 140 250 280"), 15, "110,140,250,280");
    std::string shortList = REQUIRED;
    // Three values against four days: the day list sets how many values this list must have.
    shortList.replace(shortList.find("LAI = 1 2 3 4"), 13, "LAI = 1 2 3");
    std::string noVcf = REQUIRED;
    noVcf.replace(noVcf.find("VCF"), 3, "VCX");
    std::string nanReduction = REQUIRED;
    // The usual C conversions read "nan" and "inf" as numbers, so these two words need a refusal
    // of their own.
    nanReduction.replace(nanReduction.find("TReduWet = 0.9"), 14, "TReduWet = nan");
    std::string infRootDist = REQUIRED;
    infRootDist.replace(infRootDist.find("RootDist = 1.5"), 14, "RootDist = inf");
    std::string gluedRootDist = REQUIRED;
    gluedRootDist.replace(gluedRootDist.find("RootDist = 1.5"), 14, "RootDist = 1.5x");
    std::string halfDay = REQUIRED;
    halfDay.replace(halfDay.find("110 140 250 280"), 15, "110 140 250 280.5");
    std::string gluedLai = REQUIRED;
    gluedLai.replace(gluedLai.find("LAI = 1 2 3 4"), 13, "LAI = 1 2 3 4x");
    std::string dynamicFalling = REQUIRED + "F* = 1;" + phenology;
    // Fixpoint 2 is the dynamic one. Day 30 after it is not compared with 200, but 100 is, which
    // gives the message about values 4 and 1.
    dynamicFalling.replace(dynamicFalling.find("110 140 250 280"), 15, "200 -1 30 100");
    // Days of the year that the curves cannot look a day up between.
    auto days = [&](const char* list) {
        // items is a copy, so REQUIRED keeps its days. replace returns a reference to this local,
        // but the lambda's deduced return type is a plain string, so the caller gets a copy.
        std::string items = REQUIRED;
        return items.replace(items.find("110 140 250 280"), 15, list);
    };

    const struct {
        const char* what;
        std::string method;
        std::string items;
        const char* message;  // besides the common report
    } cases[] = {
        {"missing RootDist", "VariableDayCount", noRootDist, nullptr},
        {"missing VCF list", "VariableDayCount", noVcf, nullptr},
        {"commas between days", "VariableDayCount", commaDays, nullptr},
        {"short LAI list", "VariableDayCount", shortList, nullptr},
        {"missing F*", "DynamicPhenology_1", REQUIRED + phenology, "parameter \"F*\" not found for land use 7"},
        {"missing DP4 key", "DynamicPhenology_4", REQUIRED + "F* = 1;" + phenology,
         "parameter \"DP4_t0_dorm\" not found for land use 7"},
        {"bad SR_cultivation", "VariableDayCount", REQUIRED + "SR_cultivation = plough;",
         "no valid value for parameter \"SR_cultivation\" for land use 7"},
        {"method 5 first day", "DynamicPhenology_3", method5,
         "Error in Landuse Table (Code: 7): for Method DynamicPhenology_3 the first sample day (JulDay) must be 1 and not 2"},
        {"method 5 last day", "DynamicPhenology_3", method5Last,
         "for Method DynamicPhenology_3 the last sample day (JulDay) must be 366 and not 365"},
        {"word for a stream value", "VariableDayCount", REQUIRED + "SR_C_WR = high;", nullptr},
        {"nan for a number", "VariableDayCount", nanReduction, nullptr},
        {"inf for a number", "VariableDayCount", infRootDist, nullptr},
        // A typing error never reads as the number it begins with, or as 0.
        {"number glued to text", "VariableDayCount", gluedRootDist, nullptr},
        {"word for a vegetation-period day", "VariableDayCount", REQUIRED + "JDVegetationWriteForBalance = abc;",
         nullptr},
        {"fraction for a day of a list", "VariableDayCount", halfDay, nullptr},
        {"list value glued to text", "VariableDayCount", gluedLai, nullptr},
        // Without a dynamic start in its place a negative day is none.
        {"negative day of a static method", "VariableDayCount", days("1 100 -1 30"),
         "Error in Landuse Table (Code: 7): JulDays value 3 (-1) is no day of the year 1 ... 366"},
        {"last day negative", "VariableDayCount", days("110 140 250 -1"),
         "JulDays value 4 (-1) is no day of the year 1 ... 366"},
        {"day beyond the year", "VariableDayCount", days("110 140 250 367"),
         "JulDays value 4 (367) is no day of the year 1 ... 366"},
        {"days falling", "VariableDayCount", days("110 250 140 280"),
         "JulDays value 3 (140) lies before value 2 (250): the days must ascend"},
        // The day after the dynamic one counts from the start.
        {"days falling around a dynamic start", "DynamicPhenology_1", dynamicFalling,
         "JulDays value 4 (100) lies before value 1 (200): the days must ascend"},
    };
    for (const auto& c : cases) {
        // Without this, a message from an earlier case could satisfy said for the current one.
        console.str("");
        LanduseTableEntry e;
        EXPECT_EQ(parseCode(e, block(c.method, c.items), c.method.c_str()), 29) << c.what;
        // The report repeats the entry's own text after the line break, so both the code and the
        // head from block appear in it.
        EXPECT_TRUE(said("landuse table code 7: some values could not be read\n7 grassland {")) << c.what;
        if (c.message != nullptr) {
            EXPECT_TRUE(said(c.message)) << c.what << "\n" << console.str();
        }
    }

    console.str("");
    LanduseTableEntry e;
    // An unknown method word stops with the same code but with a report of its own, without the
    // "could not be read" text.
    EXPECT_EQ(parseCode(e, block("Static", REQUIRED), "Static"), 29);
    EXPECT_TRUE(said("landuse table method unknown 7 grassland {"));
}

TEST_F(LanduseParse, OneLineForm) {
    // The order is code, name, one albedo, twelve monthly rsc values, four days, four groups of
    // four values with the root depths last, then RootDist and HReduDry.
    const std::string line =
        "4 field 0.2 80 81 82 83 84 85 86 87 88 89 90 91 110 140 250 280 1 2 3 4 0.1 0.2 0.3 0.4 "
        "0.5 0.6 0.7 0.8 0.2 0.3 0.4 0.5 1.7 3.45\n";
    LanduseTableEntry e(2);
    e.parseOneLine(&diag, line.c_str(), 2);
    EXPECT_EQ(e.code, 4);
    EXPECT_STREQ(e.getName(), "field");
    EXPECT_EQ(e.method, 1);
    EXPECT_EQ(e.fixpointCount, 4);
    EXPECT_EQ(e.tStart, 0);
    // The single albedo of the line is spread over all five elements.
    EXPECT_EQ(e.Albedo, std::vector<double>(5, 0.2));
    // Twelve months plus one at each end, so the neighbours of January and December can be read
    // without wrapping the index.
    ASSERT_EQ(e.rsc.size(), 14u);
    EXPECT_DOUBLE_EQ(e.rsc[0], 91);   // December again
    EXPECT_DOUBLE_EQ(e.rsc[1], 80);
    EXPECT_DOUBLE_EQ(e.rsc[12], 91);
    EXPECT_DOUBLE_EQ(e.rsc[13], 80);  // January again
    EXPECT_EQ(e.rs_evaporation, e.rsc);
    EXPECT_EQ(e.rs_interception, std::vector<double>(14, 20.0)) << "monthly list the curves can read";
    EXPECT_EQ(e.JulDays, (std::vector<int>{-86, 110, 140, 250, 280}));
    EXPECT_EQ(e.RootDepth, (std::vector<double>{0.5, 0.2, 0.3, 0.4, 0.5}));
    // Neither AltDep nor TReduWet stands in the line; both are filled with fixed values.
    EXPECT_EQ(e.AltDep, (std::vector<double>{-0.025, 0.025, 0.025, -0.025, -0.025}));
    EXPECT_DOUBLE_EQ(e.TReduWet, 0.95);
    EXPECT_DOUBLE_EQ(e.RootDist, 1.7);
    EXPECT_DOUBLE_EQ(e.HReduDry, 3.45);
    EXPECT_DOUBLE_EQ(e.ETPHamonFactor, 1.0);
    EXPECT_DOUBLE_EQ(e.IntercepCap, -1.0);

    // Without the variant's two values the line ends after the root depths.
    LanduseTableEntry v1;
    // The same shortened text is valid for variant 1 and, in the failures below, too short for
    // variant 2.
    const std::string shortLine = line.substr(0, line.find(" 1.7"));
    v1.parseOneLine(&diag, shortLine.c_str(), 1);
    EXPECT_DOUBLE_EQ(v1.RootDepth[4], 0.5);

    const struct {
        const char* what;
        std::string text;
        int variant;
    } failures[] = {
        {"albedo is a word", "4 field high 80", 2},
        {"line ends early", shortLine, 2},
    };
    for (const auto& f : failures) {
        console.str("");
        LanduseTableEntry bad;
        try {
            bad.parseOneLine(&diag, f.text.c_str(), f.variant);
            // Reached only if nothing was thrown; without it a text that is wrongly accepted would
            // pass unnoticed.
            ADD_FAILURE() << f.what;
        } catch (int code) {
            EXPECT_EQ(code, 29) << f.what;
        }
        EXPECT_TRUE(said("landuse table code 4: some values could not be read\n4 field")) << f.what;
    }
}
