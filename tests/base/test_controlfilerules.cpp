#include "base/ControlFileRules.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// The range table by the labels the readers pass: the key is found behind
// a reader's " for ", " in [...]" and "[index]", and a value outside its
// range, or not finite, is refused with the range and the reason.
struct RangeCase {
    const char* label;
    const char* module;
    double value;
    const char* problem;  // empty: accepted
};

const RangeCase rangeCases[] = {
    {"geographic latitude", "", 49.8, ""},
    {"geographic latitude", "", 99999999999.0, "1e+11 is out of range (-90 ... 90: degrees north)"},
    {"geographic latitude", "", -90.0, ""},
    {"T0R for ", "", 1e11, "1e+11 is out of range (-50 ... 50: degrees Celsius)"},
    {"c0 for ", "", -1.0, "-1 is out of range (0 ... 1000: mm per degree and day)"},
    {"kelsqi[", "", 1e11, "1e+11 is out of range (0 ... 1e+06: hours)"},
    {"channel network density[", "", 1e300 * 1e300, "value inf is not a finite number"},
    {"irrigation switch in [irrigation]", "", -1.0, "-1 is out of range (0 ... 1: a switch, 0 or 1)"},
    {"irrigation switch in [irrigation]", "", 1.0, ""},
    {"re-infiltration", "", 2.0, ""},
    {"HReduDry", "", 1e308, "1e+308 is out of range (0 ... 149: metres of suction, below the wilting point of 150 m)"},
    // The humidity's replacement is a percentage; a temperature's is not.
    {"lower replacement for limit-exceeding results in ", "air_humidity", -1.0,
     "-1 is out of range (0 ... 100: a relative humidity (fraction or percent))"},
    {"lower replacement for limit-exceeding results in ", "temperature", -60.0, ""},
    // A class of labels: every write code has four digits, whatever grid
    // or stack it is for and however the reader spells it.
    {"Writegrid ETP for ", "", 9999.0, ""},
    {"Writecode Theta in ", "", 10000.0, "10000 is out of range (0 ... 9999: a write code of four digits)"},
    {"write code for firn grid for ", "", -1.0, "-1 is out of range (0 ... 9999: a write code of four digits)"},
    {"grid write code for result grid in ", "temperature", 100000.0,
     "100000 is out of range (0 ... 9999: a write code of four digits)"},
    {"writecode", "", 0.0, ""},
    // A fill code names one of three ways to fill holes.
    {"fillcode", "", 2.0, ""},
    {"fillcode", "", -1.0, "-1 is out of range (0 ... 2: 0 no filling, 1 from a near cell, 2 the default value)"},
    // A bound left out: a search radius of 0 reaches no station.
    {"maximum distance in ", "precipitation", 0.001, ""},
    {"maximum distance in ", "precipitation", 0.0,
     "0 is out of range (above 0 ... 1e+08: a search radius in the units of the grid)"},
    {"maximum distance in ", "precipitation", -1.0,
     "-1 is out of range (above 0 ... 1e+08: a search radius in the units of the grid)"},
    // Counts, physical parameters; a key followed by two blanks before its
    // " for " is the key still.
    {" number of variable grids ", "", -1.0, "-1 is out of range (0 ... 1000: a count of grids)"},
    {"DDFice  for ", "", -1.0, "-1 is out of range (0 ... 1000: mm per degree and day)"},
    {"CWH for ", "", 1.0, ""},
    {"CWH for ", "", 1.5, "1.5 is out of range (0 ... 1: a fraction of the snow water equivalent)"},
    {" dTModRhoWater ", "", 0.0, "0 is out of range (above 0 ... 1e+09: a density)"},
    {" dTModLowBoundBase ", "", 12.0, ""},
    {" dTModLowBoundBase ", "", 1e308, "1e+308 is out of range (-50 ... 50: degrees Celsius at the lower boundary)"},
    {"LAI", "", 1e11, "1e+11 is out of range (0 ... 100: a leaf area index)"},
    {"Albedo", "", 7.0, "7 is out of range (0 ... 1: an albedo, a fraction)"},
    // Without a row nothing is refused but a value that is not finite.
    {"name of the result grid in ", "", -1e308, ""},
    {"RootDepthX", "", -1.0, ""},
};

TEST(ControlFileRules, RangeTable) {
    for (const RangeCase& c : rangeCases) {
        EXPECT_EQ(controlValueRangeProblem(c.label, c.value, c.module), c.problem) << c.label << " = " << c.value;
    }
}

// The layout as a whole: header forms and braces, with the line of the
// fault.
struct LayoutCase {
    const char* name;
    const char* text;
    long line;
    const char* problem;  // a part of the message
};

const LayoutCase layoutCases[] = {
    {"whole file", "[a]\n1 value\n[b] # comment\nx { k = 1; }\n", 0, ""},
    {"nested blocks", "[special_output]\n{ f = 1;\n  e { ID = 1; }\n}\n[c]\n", 0, ""},
    {"bracket in a comment", "[a]\n1 # see [b\n", 0, ""},
    {"header lost its closing bracket", "[a]\n1\n[permafrost\n2\n", 3, "\"[permafrost\" looks like a section header"},
    {"header lost its opening bracket", "[a]\n1\nheat_transfer]\n", 3, "lost its \"[\""},
    {"header with text glued", "[a]x\n", 1, "looks like a section header"},
    {"doubled opening brace", "[t]\n1 a { k = 1; }\n2 b {{ k = 2; }\n[u]\n", 3, "not closed before section [u]"},
    {"dropped closing brace", "[t]\n1 a { k = 1;\n2 b { k = 2; }\n", 2, "not closed before the end of the file"},
    {"closing brace without opening", "[t]\n1 a k = 1; }\n", 2, "a \"}\" without its \"{\""},
};

TEST(ControlFileRules, Layout) {
    for (const LayoutCase& c : layoutCases) {
        FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        std::fputs(c.text, f);
        std::rewind(f);
        const ControlLayoutProblem p = controlFileLayoutProblem(f);
        std::fclose(f);
        EXPECT_EQ(p.line, c.line) << c.name;
        EXPECT_NE(p.text.find(c.problem), std::string::npos) << c.name << ": " << p.text;
    }
}

TEST(ControlFileRules, SectionNames) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs("# [comment]\n[a]\n1\n  [b]   text\n[c\n", f);
    std::rewind(f);
    const auto headers = controlFileHeaders(f);
    std::fclose(f);
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[0], std::make_pair(2L, std::string("[a]")));
    EXPECT_EQ(headers[1], std::make_pair(4L, std::string("[b]")));

    EXPECT_TRUE(knownSectionName("[permafrost]"));
    EXPECT_FALSE(knownSectionName("[permafrsot]"));
    EXPECT_TRUE(knownSectionName("[abstraction_rule_reservoir_12]"));
    EXPECT_FALSE(knownSectionName("[abstraction_rule_reservoir_1x]"));
    EXPECT_FALSE(sectionWasAsked("[temperature_x]"));
    noteSectionAsked("[temperature_x]");
    EXPECT_TRUE(sectionWasAsked("[temperature_x]"));
}

}  // namespace
