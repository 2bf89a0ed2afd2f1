// Model object base: control-file reading with its fatal texts, the
// statistics accumulator, dates, interpolation, paths and the model log.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/modelobject.h"
#include "base/ncFileCache.h"
#include "base/ncGridWriter.h"

namespace {

// Fixture that gives each test its own modelobject. Messages sent through diag end up in console,
// where the tests look for the fatal texts. The member order matters: diag refers to console and
// obj is built with the address of diag, so each must be declared after the one it uses.
struct ModelObject : ::testing::Test {
    std::ostringstream console;
    DiagStream diag{"diag.xml", 4, console};
    modelobject obj{&diag, "control.txt", 0, 1, 0, 1, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
    // Receives what follows a value on its line, which the read methods hand back to the caller.
    char line[TEXT_BUFFER] = "";

    // Copies into the buffer that obj already holds, so the constructor must have set moduleName.
    // The name then shows up in the expected messages as "testmod".
    void SetUp() override { std::strcpy(obj.moduleName, "testmod"); }
    // Runs after failed assertions too. Clearing the pointer after fclose keeps the closed file
    // from being used or closed again.
    void TearDown() override {
        if (obj.controlFile) std::fclose(obj.controlFile);
        obj.controlFile = nullptr;
        obj.releaseAll();
    }

    // Writes the control file and opens it for the object.
    void controlFile(const std::string& text) {
        // A test may call this several times, so the file of the previous call is closed first.
        if (obj.controlFile) std::fclose(obj.controlFile);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before fopen reads it. Binary mode keeps the line ends exactly as the test
        // wrote them.
        std::ofstream("control.txt", std::ios::binary) << text;
        obj.controlFile = std::fopen("control.txt", "r");
        ASSERT_NE(obj.controlFile, nullptr);
    }

    // Turns a fatal stop into a value to compare: the int that was thrown, or 0 when f returns
    // normally. Exceptions of other types pass through and fail the test.
    template <typename F>
    int thrownCode(F&& f) {
        try {
            f();
        } catch (int code) {
            return code;
        }
        return 0;
    }
};

TEST_F(ModelObject, ConstructionAndRelease) {
    EXPECT_STREQ(obj.controlFileName, "control.txt");
    EXPECT_EQ(obj.state, 0);
    EXPECT_EQ(obj.writeAscii, 1);
    EXPECT_EQ(obj.writeNetcdf, 1);
    EXPECT_EQ(obj.sourceXll, 9999.0);
    EXPECT_EQ(obj.sourceCellsize, 9999.0);
    EXPECT_EQ(obj.gifMapping.threshold, 127);
    EXPECT_EQ(obj.monthLength[2], 28);
    // Right after construction the working pointer and the owning pointer name the same buffer;
    // the release has to clear both kinds.
    EXPECT_EQ(obj.workBuffer1, obj.workBuffer1Owner);
    ASSERT_NE(obj.ncWriter, nullptr);
    ASSERT_NE(obj.ncFiles, nullptr);
    EXPECT_EQ(obj.ncWriter->cellsize, 1.0);
    EXPECT_EQ(obj.ncFiles->cellsize, 1.0);

    obj.ncWriter->createdFiles.push_back("a.nc");
    obj.releaseAll();
    // The message contains the module name, so it must be put together before moduleName is
    // released and set to null.
    EXPECT_NE(console.str().find("deleting module testmod\n"), std::string::npos) << console.str();
    EXPECT_EQ(obj.moduleName, nullptr);
    EXPECT_EQ(obj.controlFileName, nullptr);
    EXPECT_EQ(obj.workBuffer1, nullptr);
    EXPECT_EQ(obj.workBuffer2Owner, nullptr);
    EXPECT_EQ(obj.ncWriter, nullptr);
    EXPECT_EQ(obj.ncFiles, nullptr);
    // TearDown releases a second time: nothing is freed twice.
}

TEST_F(ModelObject, LongControlFileNameIsCut) {
    const std::string longName(3000, 'c');
    // Needs an object of its own because the name is cut during construction. TearDown only looks
    // after obj, hence the explicit releaseAll below.
    modelobject other(&diag, longName.c_str(), 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                      nullptr);
    // One place of the buffer is left for the terminating zero, so at most TEXT_BUFFER - 1
    // characters survive.
    EXPECT_EQ(std::string(other.controlFileName), longName.substr(0, TEXT_BUFFER - 1));
    other.releaseAll();
}

TEST_F(ModelObject, FindSection) {
    struct Case {
        const char* what;
        std::string text;
        const char* token;
        bool found;
    };
    // The token follows 2400 characters, "a " and 2398 times y. The first word of the whole line
    // is "a", so [b] can only match as the first word of the piece read after the wrap.
    const std::string longLine = "a " + std::string(2398, 'y') + " [b] tail\n";
    // A token matches only as the complete first word of a line, with the same case, and only if a
    // line end follows somewhere after it. An empty token is found in a file that has a line.
    const std::vector<Case> cases = {
        {"token line", "[a]\nx 1\n[b]\nnext\n", "[b]", true},
        {"token with comment", "[b] comment\nnext\n", "[b]", true},
        {"blank lines and indent", "\n\n   \t[b]\nnext\n", "[b]", true},
        {"second word only", "x [b]\nnext\n", "[b]", false},
        {"case differs", "[B]\nnext\n", "[b]", false},
        {"longer word", "[b]x\nnext\n", "[b]", false},
        {"last line without line end", "[a]\n[b]", "[b]", false},
        {"last word without line end", "[a]\n[b] x", "[b]", false},
        {"last line with line end", "[a]\n[b]\n", "[b]", true},
        {"overlong line wraps", longLine + "next\n", "[b]", true},
        {"empty token", "[a]\n", "", true},
        {"empty file", "", "[b]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        controlFile(c.text);
        // With false as second argument a missing section is reported by the return value instead
        // of a fatal stop.
        EXPECT_EQ(obj.findSection(c.token, false), c.found);
    }
    // A found section leaves the file at the line after the token.
    controlFile("[a]\n1\n[b] rest of line\n2\n");
    ASSERT_TRUE(obj.findSection("[b]", false));
    int value = 0;
    obj.readValue(obj.controlFile, "%d", &value, "value", line);
    // Getting 2 shows that both the value of section [a] and the words behind the token were
    // passed over.
    EXPECT_EQ(value, 2);
    // The search always starts from the top of the file.
    ASSERT_TRUE(obj.findSection("[a]", false));
    obj.readValue(obj.controlFile, "%d", &value, "value", line);
    EXPECT_EQ(value, 1);
}

TEST_F(ModelObject, MissingSectionStops) {
    controlFile("x [b]\n");
    // With true a missing section is fatal. The token stands in the file only as a second word,
    // which does not count as a match.
    EXPECT_EQ(thrownCode([&] { obj.findSection("[b]", true); }), 17);
    // The section is missing as a whole: no line, but the file is named.
    EXPECT_NE(console.str().find("error in control file, [b]; (EOF)not found! (control file \"control.txt\")\n"),
              std::string::npos)
        << console.str();
}

TEST_F(ModelObject, ReadValueKeepsRestOfLine) {
    controlFile("12 the comment\n  \n  7\n3.5 x\nname   other words\n5");
    int a = 0, b = 0;
    double d = 0;
    char word[TEXT_BUFFER] = "";
    // The return value is the number of values read; the rest of the line comes back with its
    // leading blank and its line end.
    EXPECT_EQ(obj.readValue(obj.controlFile, "%d", &a, "a", line), 1);
    EXPECT_EQ(a, 12);
    EXPECT_STREQ(line, " the comment\n");
    obj.readValue(obj.controlFile, "%d", &b, "b", line);  // skips the blank line
    EXPECT_EQ(b, 7);
    EXPECT_STREQ(line, "\n");
    obj.readValue(obj.controlFile, "%lf", &d, "d", line);
    EXPECT_EQ(d, 3.5);
    EXPECT_STREQ(line, " x\n");
    obj.readValue(obj.controlFile, "%s", word, "word", line);
    EXPECT_STREQ(word, "name");
    EXPECT_STREQ(line, "   other words\n");
    // The buffer still holds "   other words\n" from the previous read, so a value that ends the
    // file must leave it empty rather than untouched.
    obj.readValue(obj.controlFile, "%d", &a, "a", line);  // last line without line end
    EXPECT_EQ(a, 5);
    EXPECT_STREQ(line, "");
}

TEST_F(ModelObject, ReadValueFailures) {
    struct Case {
        const char* what;
        std::string text;
        const char* format;
        // The word at which the scan stopped, as echoed on the console; empty when the file has
        // ended.
        std::string nextWord;
    };
    const Case cases[] = {
        {"word for a number", "abc def\n", "%lf", "abc"},
        {"word for an int", "  x1 2\n", "%d", "x1"},
        {"end of file", "   \n", "%d", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        controlFile(c.text);
        // Cleared for each case, otherwise the search below could match the text of an earlier
        // one.
        console.str("");
        // A double is large enough for both formats of the table, %d and %lf.
        double target = 0;
        EXPECT_EQ(thrownCode([&] { obj.readValue(obj.controlFile, c.format, &target, "[sec] value", line); }),
                  17);
        // Three entries: where reading stopped, the next word, the fatal one
        // with the line of the word (the last line at the end of the file).
        const std::string expected = "--> In .\n  Next line in Quorv control file: \n(mpi-rank  0) " + c.nextWord +
                                     "\n(mpi-rank  0) FATAL: error in control file, [sec] value; testmodnot found! "
                                     "(control file \"control.txt\", line 1)\n";
        EXPECT_NE(console.str().find(expected), std::string::npos) << console.str();
    }
}

// A value the scan takes must be a number its target can hold: "nan",
// "inf" and overflows would otherwise pass as ordinary values, and an int
// scan of "1e308" or "99999999999" as 1 or as a truncated number.
TEST_F(ModelObject, ReadValueRefusesNonFiniteAndOverflowingNumbers) {
    struct Case {
        const char* what;
        const char* text;
        const char* format;
        const char* shown;  // the console's reason, naming the value
    };
    // A plain scan would accept the start of several of these: %d takes 1 from "1e308" and 2 from
    // "2AT3". The whole word is therefore judged. 1e39 is finite as a double but lies above the
    // float maximum of about 3.4e38, so it fails for %f.
    const Case refused[] = {
        {"nan as double", "nan radius\n", "%lf", "value \"nan\" is not a number"},
        {"inf as double", "-inf\n", "%lf", "value \"-inf\" is not a number"},
        {"overflow to infinity", "1e309 x\n", "%lf", "value \"1e309\" is not a finite number"},
        {"beyond float", "1e39\n", "%f", "value 1e39 is not a finite number"},
        {"int overflow", "99999999999 steps\n", "%d", "value \"99999999999\" does not fit an integer"},
        {"exponent read as int", "1e308\n", "%d", "value \"1e308\" is not an integer"},
        {"fraction read as int", "0.5\n", "%d", "value \"0.5\" is not an integer"},
        {"number glued to text", "2AT3 write code\n", "%d", "value \"2AT3\" is not a number"},
        {"real glued to text", "12.5mm\n", "%lf", "value \"12.5mm\" is not a number"},
        {"long overflow", "1e30\n", "%ld", "value \"1e30\" is not an integer"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        controlFile(c.text);
        console.str("");
        double target[2] = {0, 0};  // room for every target type
        // A refused value stops with the same code 17 as a missing one, but the message differs:
        // file and line come before the item, and the reason follows the module name.
        EXPECT_EQ(thrownCode([&] { obj.readValue(obj.controlFile, c.format, target, "[sec] radius", line); }), 17);
        // The stop names the file read and the line of the word.
        EXPECT_NE(console.str().find("error in control file \"control.txt\", line 1, [sec] radius; testmod: " +
                                     std::string(c.shown) + "!"),
                  std::string::npos)
            << console.str();
    }

    // Values that fit pass as before, with the rest of the line kept.
    controlFile("2147483647 max\n1e-400 tiny\n12 abc\n");
    int i = 0;
    // Starts at 1 so that the 0.0 expected below proves the value was stored.
    double d = 1;
    EXPECT_EQ(thrownCode([&] { obj.readValue(obj.controlFile, "%d", &i, "i", line); }), 0);
    EXPECT_EQ(i, 2147483647);
    EXPECT_EQ(thrownCode([&] { obj.readValue(obj.controlFile, "%lf", &d, "d", line); }), 0);
    EXPECT_EQ(d, 0.0);  // an underflow is a finite value
    EXPECT_EQ(thrownCode([&] { obj.readValue(obj.controlFile, "%d", &i, "i", line); }), 0);
    EXPECT_EQ(i, 12);
    EXPECT_STREQ(line, " abc\n");

    // Each of two values is judged; the message names the one that fails.
    controlFile("3 nan\n");
    // The 3 is accepted for %d, so the message has to name the second word.
    console.str("");
    EXPECT_EQ(thrownCode([&] { obj.readTwoValues(obj.controlFile, "%d %lf", &i, &d, "pair", line); }), 17);
    EXPECT_NE(console.str().find("pair; testmod: value \"nan\" is not a number!"), std::string::npos)
        << console.str();
    // Here the %d would take just the 1 of "1e12". The width in %2400s bounds the word, which
    // needs room for 2401 characters with its terminating zero.
    controlFile("name 1e12\n");
    char word[TEXT_BUFFER];
    EXPECT_EQ(thrownCode([&] { obj.readTwoValues(obj.controlFile, "%2400s%d", word, &i, "named", line); }), 17);
}

TEST_F(ModelObject, ReadTwoValues) {
    controlFile("3 4.5 rest\n8 nine\n");
    int i = 0;
    double d = 0;
    // Returns 2 when both values were read; the rest of the line is kept as with readValue.
    EXPECT_EQ(obj.readTwoValues(obj.controlFile, "%d %lf", &i, &d, "pair", line), 2);
    EXPECT_EQ(i, 3);
    EXPECT_EQ(d, 4.5);
    EXPECT_STREQ(line, " rest\n");

    console.str("");
    // The second line gives 8 for %d, but "nine" is no number, so only one of two values is found
    // and the read stops.
    EXPECT_EQ(thrownCode([&] { obj.readTwoValues(obj.controlFile, "%d %lf", &i, &d, "pair", line); }), 17);
    // Unlike readValue, a failed pair does not log where reading stopped; the fatal entry alone
    // names file and line.
    EXPECT_EQ(console.str().find("--> In ."), std::string::npos) << console.str();
    EXPECT_NE(console.str().find("error in control file, pair; testmodnot found! (control file \"control.txt\", line 2)\n"), std::string::npos)
        << console.str();
}

TEST_F(ModelObject, ErrorMessages) {
    struct Case {
        std::function<void()> call;
        int code;
        std::string text;
    };
    // No control file is open here, so the first text ends without a file name. The second
    // argument is placed directly before "not found!", which explains the missing blank.
    const Case cases[] = {
        {[&] { obj.controlFileError("[model_time]", "defaultini"); }, 17,
         "error in control file, [model_time]; defaultininot found!\n"},
        {[&] { obj.writeError("out/rain.asc", 5); }, 18, "write error out/rain.asc ! (5)\n"},
        {[&] { obj.readError("in/rain.asc", 3); }, 19, "read error in/rain.asc ! (3)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        console.str("");
        EXPECT_EQ(thrownCode(c.call), c.code);
        EXPECT_NE(console.str().find(c.text), std::string::npos) << console.str();
    }
}

TEST_F(ModelObject, Statistics) {
    struct Value {
        double value, weight;
    };
    struct Case {
        const char* what;
        std::vector<Value> values;
        // The count is the sum of the weights, and the sum is weighted too: 4, 2 and 6 at weight
        // 0.5 give count 1.5, sum 6 and mean 4.
        double count, minimum, maximum, sum, mean, deviation;
    };
    const double nd = -9999.0;
    // The deviation divides by count - 1: for 1, 2, 3, 4 the squares around 2.5 add up to 5,
    // giving the root of 5/3. With a count of 2 or less it stays nodata. Without accepted values
    // the mean is nodata too, but minimum, maximum and sum are 0.
    const std::vector<Case> cases = {
        {"nodata and near nodata ignored", {{-9999, 1}, {-9998.5, 1}, {3, 1}, {5, 1}}, 2, 3, 5, 8, 4, nd},
        {"weights below one", {{4, 0.5}, {2, 0.5}, {6, 0.5}}, 1.5, 2, 6, 6, 4, nd},
        {"deviation above two", {{1, 1}, {2, 1}, {3, 1}, {4, 1}}, 4, 1, 4, 10, 2.5, std::sqrt(5.0 / 3.0)},
        {"no variance", {{2, 1}, {2, 1}, {2, 1}}, 3, 2, 2, 6, 2, 0},
        {"first value sets both bounds whatever its weight", {{5, 0}, {7, 1}}, 1, 5, 7, 7, 7, nd},
        {"minimum then maximum", {{5, 1}, {3, 1}, {8, 1}}, 3, 3, 8, 16, 16.0 / 3.0, std::sqrt(19.0 / 3.0)},
        {"nothing accepted", {{-9999, 1}}, 0, 0, 0, 0, nd, nd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One object serves all cases, so each starts by clearing the totals and setting the
        // nodata value.
        EXPECT_EQ(obj.resetStatistics(nd), 0);
        for (const Value& v : c.values) obj.addToStatistics(v.value, v.weight);
        // Left unset on purpose: getStatistics has to fill all six, even when no value was
        // accepted.
        double count, minimum, maximum, sum, mean, deviation;
        obj.getStatistics(count, minimum, maximum, sum, mean, deviation);
        EXPECT_DOUBLE_EQ(count, c.count);
        EXPECT_DOUBLE_EQ(minimum, c.minimum);
        EXPECT_DOUBLE_EQ(maximum, c.maximum);
        EXPECT_DOUBLE_EQ(sum, c.sum);
        EXPECT_DOUBLE_EQ(mean, c.mean);
        EXPECT_NEAR(deviation, c.deviation, 1e-12);
    }
}

TEST_F(ModelObject, EndDateIndex) {
    obj.setEndDate(2000, 12, 31, 24, 0);
    // The number equals minutes counted in months of 31 days: (2000 * 12 + 12) * 31 + 31 = 744403
    // days, then (744403 * 24 + 24) * 60 = 1071941760. Hour 24 is kept as given and not moved to
    // the next day.
    EXPECT_EQ(obj.endIndex, 1071941760LL);
    EXPECT_EQ(obj.endDate.year, 2000);
    EXPECT_EQ(obj.endDate.month, 12);
    EXPECT_EQ(obj.endDate.day, 31);
    EXPECT_EQ(obj.endDate.hour, 24);
    EXPECT_EQ(obj.endDate.minute, 0);
    obj.setEndDate(2005, 3, 7, 6, 30);
    EXPECT_EQ(obj.endIndex, modelDateIndex(2005, 3, 7, 6, 30));
}

TEST_F(ModelObject, InterpolateLinear) {
    struct Case {
        double x0, y0, x1, y1, x, expected;
    };
    // The line through both points holds on either side of them. Reversed interval: 100 + (0 -
    // 100) * (2.5 - 10) / (0 - 10) = 25. Equal x0 and x1 would divide by zero, hence y0.
    const Case cases[] = {
        {1, 10, 1, 20, 5, 10},     // no interval: y0
        {0, 0, 10, 100, 15, 150},  // beyond x1 extrapolates
        {0, 0, 10, 100, 2.5, 25},
        {0, 0, 10, 100, -5, -50},  // before x0 extrapolates
        {10, 100, 0, 0, 2.5, 25},  // reversed interval
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(obj.interpolateLinear(c.x0, c.y0, c.x1, c.y1, c.x), c.expected) << "x = " << c.x;
}

TEST(PrependPath, Table) {
    struct Case {
        const char* directory;
        const char* path;
        const char* expected;
    };
    // A path stays as it is if it begins with a drive letter, colon and separator, with a slash,
    // or with two backslashes. "C:x.asc" and a single leading backslash count as relative. A null
    // directory changes nothing.
    const Case cases[] = {
        {"in/", "C:\\data\\x.asc", "C:\\data\\x.asc"},
        {"in/", "c:/data/x.asc", "c:/data/x.asc"},
        {"in/", "\\\\server\\x.asc", "\\\\server\\x.asc"},
        {"in/", "/data/x.asc", "/data/x.asc"},
        {"in/", "x.asc", "in/x.asc"},
        {"in/", "sub/x.asc", "in/sub/x.asc"},
        {"in", "x.asc", "inx.asc"},  // no separator is added
        {"in/", "C:x.asc", "in/C:x.asc"},
        {"in/", "\\x.asc", "in/\\x.asc"},
        {"in/", "x", "in/x"},
        {"in/", "", "in/"},
        {nullptr, "x.asc", "x.asc"},
        {nullptr, "C:\\data\\x.asc", "C:\\data\\x.asc"},
    };
    for (const Case& c : cases) {
        // The path is changed in place, so the buffer must have the full TEXT_BUFFER size and not
        // just the length of the input.
        char path[TEXT_BUFFER];
        std::strcpy(path, c.path);
        prependPath(c.directory, path);
        EXPECT_STREQ(path, c.expected) << "directory " << (c.directory ? c.directory : "(none)") << ", path "
                                       << c.path;
    }
    // The result is cut to the buffer.
    char path[TEXT_BUFFER];
    // Fills the buffer completely, so putting the four characters of "dir/" in front pushes the
    // last four out.
    std::string longPath(TEXT_BUFFER - 1, 'p');
    std::strcpy(path, longPath.c_str());
    prependPath("dir/", path);
    EXPECT_EQ(std::string(path), ("dir/" + longPath).substr(0, TEXT_BUFFER - 1));
}

TEST_F(ModelObject, ModelLogOnInstanceZeroOnly) {
    // The log would otherwise keep entries of an earlier run, since writes add to the file, and
    // the line count below would be wrong.
    std::remove("modell_0.log");
    obj.writeModelLog("first");
    obj.writeModelLog(std::string("second"));
    obj.rank = 1;  // another instance writes nothing, not even its own file
    obj.writeModelLog("third");
    obj.rank = 0;
    EXPECT_FALSE(std::ifstream("modell_1.log").good());

    std::ifstream in("modell_0.log");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // Two entries of two lines each; the one written with rank 1 must not show up here either.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].size(), 24u);  // the time stamp, on a line of its own
    EXPECT_EQ(lines[1], ": first");
    EXPECT_EQ(lines[2].size(), 24u);
    EXPECT_EQ(lines[3], ": second");
}

TEST_F(ModelObject, SourceGridGeometry) {
    double row[2] = {0, 0};
    double* rows[1] = {row};
    // The row array is handed back and stored as the same pointer, not copied. It belongs to this
    // test and is gone before TearDown, so the object must not free it.
    EXPECT_EQ(obj.setSourceGridGeometry(3500000, 5200000, 1000, rows), rows);
    EXPECT_EQ(obj.sourceXll, 3500000.0);
    EXPECT_EQ(obj.sourceYll, 5200000.0);
    EXPECT_EQ(obj.sourceCellsize, 1000.0);
    EXPECT_EQ(obj.sourceMaskGrid, rows);
}

}  // namespace
