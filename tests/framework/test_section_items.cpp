// Section items: every module reads its file names, write codes and
// statistics through one reader, so an item that is missing, cut off by the
// end of the section or not a whole finite number stops with the label in
// the message, and a good item leaves the file at the next item's line.
// The two word forms differ only where a module's users rely on it: a
// comment glued to a statistic's code, and a comment longer than a line
// buffer.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/Errors.h"
#include "framework/SectionItems.h"
#include "support/submodel_fixture.h"

namespace {

enum class Kind { Name, Integer, Number, Statistic, Grid };

// The item as text: "name", "code", "number", "name code".
std::string readItem(SectionItemReader& items, Kind kind) {
    switch (kind) {
        case Kind::Name: return items.name("name of the item for ");
        case Kind::Integer: return std::to_string(items.integer("code of the item for "));
        case Kind::Number: {
            char text[64];
            std::snprintf(text, sizeof text, "%g", items.number("number of the item for "));
            return text;
        }
        case Kind::Statistic: {
            const StatisticItem s = items.statistic("name of the statistic for ");
            return s.fileName + " " + std::to_string(s.code);
        }
        case Kind::Grid: {
            const GridItem g = items.grid("name of the grid for ", "Writegrid of the grid for ");
            return g.fileName + " " + std::to_string(g.writeCode);
        }
    }
    return "";
}

TEST(SectionItems, ItemCases) {
    using W = ItemWords;
    const std::string longComment(3000, 'x');
    struct Case {
        const char* what;
        W words;
        std::string body;  // the section after its flow control and interval
        Kind kind;
        int code;              // 0: read
        const char* expected;  // read: the item, ";", the word on the next line; else in the message
    };
    const Case cases[] = {
        // good items, the rest of their line a comment
        {"name", W::Scanned, "rain.asc the rain\nnext\n", Kind::Name, 0, "rain.asc;next"},
        {"name as a word", W::Words, "rain.asc the rain\nnext\n", Kind::Name, 0, "rain.asc;next"},
        {"write code", W::Scanned, "2 write\nnext\n", Kind::Integer, 0, "2;next"},
        {"number", W::Scanned, "0.25 k\nnext\n", Kind::Number, 0, "0.25;next"},
        {"statistic", W::Scanned, "rain.stat 2001 daily\nnext\n", Kind::Statistic, 0, "rain.stat 2001;next"},
        {"statistic as words", W::Words, "rain.stat\t2001 daily\nnext\n", Kind::Statistic, 0,
         "rain.stat 2001;next"},
        {"grid: name, then its write code", W::Scanned, "snow.asc name\n1 code\nnext\n", Kind::Grid, 0,
         "snow.asc 1;next"},
        {"grid as words", W::Words, "snow.asc\n18\nnext\n", Kind::Grid, 0, "snow.asc 18;next"},
        // a word glued to a statistic's code: the code is the whole word in
        // both forms ("1e308" was read as the code 1)
        {"glued comment after a code as words", W::Words, "rain.stat 2001AT3\nnext\n", Kind::Statistic, 17,
         "line 4, name of the statistic for ; snow_model: value \"2001AT3\" is not a number!"},
        {"code 1e308 as words", W::Words, "rain.stat 1e308\nnext\n", Kind::Statistic, 17,
         "line 4, name of the statistic for ; snow_model: value \"1e308\" is not an integer!"},
        {"glued comment after a scanned code", W::Scanned, "rain.stat 2001AT3\nnext\n", Kind::Statistic, 17,
         "line 4, name of the statistic for ; snow_model: value \"2001AT3\" is not a number!"},
        // a comment longer than the line buffer does not become the next item
        {"long comment as words", W::Words, "2 " + longComment + "\nnext\n", Kind::Integer, 0, "2;next"},
        // bad write codes and numbers
        {"negative write code", W::Words, "snow.asc\n-1\n", Kind::Grid, 17,
         "line 5, Writegrid of the grid for ; snow_model: -1 is out of range (0 ... 9999: a write code of four digits)!"},
        {"write code not whole", W::Scanned, "snow.asc\n0.5\n", Kind::Grid, 17,
         "line 5, Writegrid of the grid for ; snow_model: value \"0.5\" is not an integer!"},
        {"write code not whole as words", W::Words, "snow.asc\n0.5\n", Kind::Grid, 17,
         "line 5, Writegrid of the grid for ; snow_model: value \"0.5\" is not an integer!"},
        {"write code beyond the integers", W::Scanned, "99999999999\n", Kind::Integer, 17,
         "value \"99999999999\" does not fit an integer!"},
        {"write code a word", W::Scanned, "abc\n", Kind::Integer, 17,
         "code of the item for ; snow_modelnot found! (control file \"control.txt\", line 4)"},
        {"number not finite", W::Scanned, "nan\n", Kind::Number, 17,
         "line 4, number of the item for ; snow_model: value \"nan\" is not a number!"},
        {"number out of range", W::Words, "1e999\n", Kind::Number, 17, "value \"1e999\" is not a finite number!"},
        {"statistic code a word", W::Words, "rain.stat abc\n", Kind::Statistic, 17,
         "line 4, name of the statistic for ; snow_model: value \"abc\" is not a number!"},
        // the item missing: end of the file, or the next section where a code stands
        // (the line named is the last one of the file: the item's own is missing)
        {"name at the end", W::Scanned, "", Kind::Name, 17,
         "name of the item for ; snow_modelnot found! (control file \"control.txt\", line 3)"},
        {"name at the end as words", W::Words, "  \n", Kind::Name, 17,
         "name of the item for ; snow_modelnot found! (control file \"control.txt\", line 4)"},
        {"statistic without its code", W::Scanned, "rain.stat\n", Kind::Statistic, 17,
         "name of the statistic for ; snow_modelnot found! (control file \"control.txt\", line 4)"},
        {"statistic without its code as words", W::Words, "rain.stat\n", Kind::Statistic, 17,
         "name of the statistic for ; snow_modelnot found! (control file \"control.txt\", line 4)"},
        {"grid without its write code", W::Words, "snow.asc\n", Kind::Grid, 17,
         "Writegrid of the grid for ; snow_modelnot found! (control file \"control.txt\", line 4)"},
        {"next section where a code stands", W::Scanned, "[next_model]\n1\n", Kind::Integer, 17,
         "line 4, code of the item for ; snow_model: the section ends before this value (found [next_model])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SubmodelRun run;
        SubmodelRun::writeControlFile("[snow_model]\n1\n60\n" + c.body);
        TestModule m(run.context("control.txt"), "snow_model", true, false);
        SectionItemReader items(m, c.words);
        std::string got;
        int code = 0;
        try {
            got = readItem(items, c.kind);
            got += ";" + items.name("next item for ");
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, c.code);
        if (c.code == 0) {
            EXPECT_EQ(got, c.expected);
        } else {
            const std::string console = run.takeConsole();
            EXPECT_NE(console.find(c.expected), std::string::npos) << console;
        }
    }
}

// A module's item table reads in its line order: a grid with its
// statistic, a statistic alone, a grid alone.
TEST(SectionItems, TableReadsInItsOrder) {
    SubmodelRun run;
    SubmodelRun::writeControlFile("[snow_model]\n1\n60\nrain.asc\n1\nrain.stat 2001\nalbedo.stat 0\n"
                                  "solid.asc\n-1\nnext\n");
    TestModule m(run.context("control.txt"), "snow_model", true, false);
    SectionItemReader items(m, ItemWords::Words);
    GridItem rain, solid;
    StatisticItem rainStat, albedo;
    const SectionItemEntry table[] = {{&rain, "rain grid ", "rain code ", &rainStat, "rain statistic "},
                                      {nullptr, "", "", &albedo, "albedo statistic "},
                                      {&solid, "solid grid ", "solid code ", nullptr, ""}};
    items.table(table);
    EXPECT_EQ(rain.fileName + " " + std::to_string(rain.writeCode), "rain.asc 1");
    EXPECT_EQ(rainStat.fileName + " " + std::to_string(rainStat.code), "rain.stat 2001");
    EXPECT_EQ(albedo.fileName + " " + std::to_string(albedo.code), "albedo.stat 0");
    EXPECT_EQ(solid.fileName + " " + std::to_string(solid.writeCode), "solid.asc -1");
    EXPECT_EQ(items.name("next item "), "next");
}

}  // namespace
