/*
 * Tests the reading of "key = value;" text: scalar and list readers, brace blocks, token splitting
 * and small text helpers. The readers locate the key, cut out the value text up to the semicolon
 * and, for numbers, demand that a whole word converts. Failures take two routes: a missing key
 * throws an exception from the scalar readers but yields 0 from the list readers, while a bad
 * number throws the integer 17 after a message on the live DiagStream. List readers append to the
 * caller's list and return its full length, so a list that is used again has to be cleared first.
 */
#include "base/keyvalue.h"

#include "base/DiagStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Marks a value that is no whole number of the kind: the number readers
// stop (see KeyValueNumbers), the text readers still take it.
constexpr int Stops = -77777;

// One text and key with the expected result of each of the four readers. A row can have a number
// for one kind and Stops for the other: 12.5 stops the int reader and passes as a double.
struct ScalarCase {
    const char* what;
    const char* text;
    const char* key;
    int asInt;  // Stops: readKeyValueInt stops
    double asDouble;  // Stops: readKeyValueDouble stops
    const char* asString;
    const char* asWord;
};

// One table for the shared value extraction: which occurrence of the key
// wins, where the value text begins and ends, and how it reads as a number.
const ScalarCase scalarCases[] = {
    {"second key", "a = 1; b = 2;", "b", 2, 2.0, " 2", "2"},
    {"first key", "a = 1; b = 2;", "a", 1, 1.0, " 1", "1"},
    {"first substring match wins", "ab = 7; b = 3;", "b", 7, 7.0, " 7", "7"},
    {"no semicolon runs to the end", "x = 5", "x", 5, 5.0, " 5", "5"},
    {"no equals sign starts at the key", "x 5;", "x", Stops, Stops, "x 5", "x"},
    {"semicolon before the next key's equals", "x 5; y = 3;", "x", Stops, Stops, "x 5", "x"},
    {"fraction is no int", "v = 12.5;", "v", Stops, 12.5, " 12.5", "12.5"},
    {"leading white space skipped", "v =\t\n -3.25 ;", "v", Stops, -3.25, "\t\n -3.25 ", "-3.25"},
    {"negative int", "v = -3 ;", "v", -3, -3.0, " -3 ", "-3"},
    {"text is no number", "n = abc;", "n", Stops, Stops, " abc", "abc"},
    {"empty value", "n = ; m = 4;", "n", Stops, Stops, " ", ""},
    {"exponent is no int", "q = 1.5e2;", "q", Stops, 150.0, " 1.5e2", "1.5e2"},
    {"empty key matches at the start", "k = 9;", "", 9, 9.0, " 9", "9"},
    {"word stops at a blank", "file = out dir/x.txt;", "file", Stops, Stops, " out dir/x.txt", "out"},
};

TEST(KeyValueScalars, ValueTextAndNumbers) {
    // The key is found as the first substring match: b in "ab = 7; b = 3;" matches inside ab, so
    // the value is 7. An equals sign counts only before the next semicolon; in "x 5; y = 3;" it
    // belongs to y, so the value text starts at the key itself and is "x 5".
    for (const ScalarCase& c : scalarCases) {
        SCOPED_TRACE(c.what);
        int i = -1;
        double d = -1.0;
        std::string s = "old", w = "old";
        auto code = [](const std::function<void()>& read) {
            try {
                read();
            } catch (int thrown) {
                return thrown;
            }
            return 0;
        };
        EXPECT_EQ(code([&] { readKeyValueInt(c.text, c.key, i); }), c.asInt == Stops ? 17 : 0);
        EXPECT_EQ(code([&] { readKeyValueDouble(c.text, c.key, d); }), c.asDouble == Stops ? 17 : 0);
        // The text readers replace the old content, where the list readers append. The string
        // reader keeps the blanks around the value; the word reader skips leading ones and ends at
        // the next.
        readKeyValueString(c.text, c.key, s);
        readKeyValueWord(c.text, c.key, w);
        if (c.asInt != Stops) { EXPECT_EQ(i, c.asInt); }
        if (c.asDouble != Stops) { EXPECT_DOUBLE_EQ(d, c.asDouble); }
        EXPECT_EQ(s, c.asString);
        EXPECT_EQ(w, c.asWord);
    }
}

TEST(KeyValueScalars, MissingKeyThrowsOutOfRangeNamingTheKey) {
    const std::string text = "alpha = 1; beta = 2;";
    int i = 5;
    double d = 5.0;
    std::string s = "kept";
    EXPECT_THROW(readKeyValueInt(text, "gamma", i), std::out_of_range);
    EXPECT_THROW(readKeyValueDouble(text, "gamma", d), std::out_of_range);
    EXPECT_THROW(readKeyValueString(text, "gamma", s), std::out_of_range);
    EXPECT_THROW(readKeyValueWord(text, "gamma", s), std::out_of_range);
    // A failed lookup leaves the targets as they were, so a value set before the call survives the
    // exception.
    EXPECT_EQ(i, 5);
    EXPECT_EQ(d, 5.0);
    EXPECT_EQ(s, "kept");
    // Case matters.
    EXPECT_THROW(readKeyValueInt(text, "Alpha", i), KeyNotFoundError);
    try {
        readKeyValueInt(text, "gamma", i);
        FAIL() << "no exception";
    } catch (const KeyNotFoundError& e) {
        EXPECT_EQ(e.key(), "gamma");
        EXPECT_NE(std::string(e.what()).find("gamma"), std::string::npos);
    } catch (int) {
        FAIL() << "an integer code was thrown";
    }
}

TEST(KeyValueLists, NumbersUpToTheFirstSemicolon) {
    std::vector<double> doubles;
    // The first semicolon ends the value, so 4 is not read; commas and blanks both separate.
    EXPECT_EQ(readKeyValueDoubles("v = 1.5, 2 3;4;", "v", doubles), 3);
    EXPECT_EQ(doubles, (std::vector<double>{1.5, 2.0, 3.0}));

    // Appends to what the list holds and counts it all; tabs and runs of
    // separators give no empty pieces; a piece that is no whole number of
    // the kind stops.
    std::vector<int> ints{9};
    // The result 4 is the length of the list, the 9 already there plus three numbers, and not the
    // count just read.
    EXPECT_EQ(readKeyValueInts("Level =\t4,,5 , -7 ;8", "Level", ints), 4);
    EXPECT_EQ(ints, (std::vector<int>{9, 4, 5, -7}));
    for (const char* text : {"Level = 4, x;", "Level = 4 7.9;"}) {
        std::vector<int> some;
        int code = 0;
        try {
            readKeyValueInts(text, "Level", some);
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, 17) << text;
    }

    // A value text without any piece adds nothing.
    std::vector<int> empty;
    EXPECT_EQ(readKeyValueInts("Level = ;", "Level", empty), 0);
    EXPECT_TRUE(empty.empty());
}

TEST(KeyValueLists, MissingKeyReturnsZeroAndKeepsTheList) {
    std::vector<double> doubles{1.0, 2.0};
    // 0 here means that the key was not found, not the list length: the list keeps its two
    // numbers. A caller cannot tell this from an empty value read into an empty list, which gives
    // 0 too.
    EXPECT_EQ(readKeyValueDoubles("v = 1;", "w", doubles), 0);
    EXPECT_EQ(doubles, (std::vector<double>{1.0, 2.0}));
    std::vector<int> ints{3};
    EXPECT_EQ(readKeyValueInts("v = 1;", "w", ints), 0);
    EXPECT_EQ(ints, (std::vector<int>{3}));
}

TEST(BraceBlock, WalksSuccessiveBlocks) {
    std::string text = "e1 { a = 1; } e2 { b = 2; }";
    // The call returns what follows the opening brace, closing brace included, and shortens text
    // to what follows the closing one. Calling it again therefore gives the next block, and it
    // throws once no block is left.
    EXPECT_EQ(readBraceBlock(text), " a = 1; }");
    EXPECT_EQ(text, " e2 { b = 2; }");
    EXPECT_EQ(readBraceBlock(text), " b = 2; }");
    EXPECT_EQ(text, "");
    EXPECT_THROW(readBraceBlock(text), std::out_of_range);
}

TEST(BraceBlock, NoNestingAndUnclosedBlocks) {
    // An inner "}" ends the block.
    std::string nested = "o { i { x = 1; } y = 2; } z";
    EXPECT_EQ(readBraceBlock(nested), " i { x = 1; }");
    EXPECT_EQ(nested, " y = 2; } z");

    // Without "}" the block runs to the end and nothing is left.
    std::string open = "e { a = 1;";
    EXPECT_EQ(readBraceBlock(open), " a = 1;");
    EXPECT_EQ(open, "");

    // The text is cut after the first "}" of the whole text, even one that
    // stands before the "{".
    std::string stray = "} e { b = 2; } rest";
    EXPECT_EQ(readBraceBlock(stray), " b = 2; }");
    EXPECT_EQ(stray, " e { b = 2; } rest");

    std::string none = "no block here";
    EXPECT_THROW(readBraceBlock(none), KeyNotFoundError);
    EXPECT_EQ(none, "no block here");
}

// Each character of delimiters separates by itself, and a run of them gives no empty tokens. A
// quote groups text only as the first character of a token, and only when it is no delimiter
// itself.
struct SplitCase {
    const char* what;
    std::string text;
    const char* delimiters;
    std::vector<std::string> tokens;
};

TEST(SplitString, Tokens) {
    const SplitCase cases[] = {
        {"runs of delimiters", "a,, b", ", ", {"a", "b"}},
        {"leading and trailing delimiters", ",,a b,, ", ", ", {"a", "b"}},
        {"only delimiters", " ,, ", ", ", {}},
        {"empty text", "", " ", {}},
        {"no delimiters", "a b", "", {"a b"}},
        {"quoted token keeps quotes", "say \"x y\" z", " ", {"say", "\"x y\"", "z"}},
        {"escaped quote does not close", "\"a\\\" b\" c", " ", {"\"a\\\" b\"", "c"}},
        {"double backslash closes", "\"a\\\\\" b", " ", {"\"a\\\\\"", "b"}},
        {"unclosed quote runs to the end", "x \"a b, c", " ,", {"x", "\"a b, c"}},
        {"text after the closing quote", "\"a b\"c d", " ", {"\"a b\"", "c", "d"}},
        {"quote inside a token is plain", "a\"b c\"", " ", {"a\"b", "c\""}},
        {"quote as delimiter", "a\"b c\"d", "\"", {"a", "b c", "d"}},
        {"newlines and tabs", "1\n2\t3", "\n\t", {"1", "2", "3"}},
    };
    // The C++ escapes hide what the text holds. In the escaped-quote case a single backslash
    // stands before the inner quote, so the token runs on to the next quote; in the case after it
    // there are two backslashes, the first escapes the second, and the quote closes the token.
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> tokens;
        EXPECT_EQ(splitString(c.text, c.delimiters, tokens), static_cast<int>(c.tokens.size()));
        EXPECT_EQ(tokens, c.tokens);
    }
}

TEST(SplitString, AppendsAndCountsTheWholeList) {
    std::vector<std::string> tokens{"earlier"};
    EXPECT_EQ(splitString("a b", " ", tokens), 3);
    EXPECT_EQ(tokens, (std::vector<std::string>{"earlier", "a", "b"}));
}

TEST(TextUtilities, FindSubstringOffset) {
    EXPECT_EQ(findSubstringOffset("xxabc", "abc"), 2u);
    // 0 stands both for no match and for a match at the start, so the result alone cannot tell
    // whether the substring is there.
    EXPECT_EQ(findSubstringOffset("xxabc", "q"), 0u);
    EXPECT_EQ(findSubstringOffset("abcabc", "abc"), 0u);
    EXPECT_EQ(findSubstringOffset("xabcabc", "bc"), 2u);
}

// lastOffset counts from first and is included: 1 and 6 in "[section]" keep indices 1 to 7, the
// seven letters of section. A negative argument leaves the text as it is, and a start at or past
// the end gives an empty text.
TEST(TextUtilities, CutSubstringInPlace) {
    struct Case {
        const char* what;
        const char* text;
        int first;
        int lastOffset;
        const char* result;
    } cases[] = {
        {"section name", "[section]", 1, 6, "section"},
        {"first n characters", "abcdef", 0, 2, "abc"},
        {"range past the end", "abcdef", 3, 100, "def"},
        {"huge offset", "abcdef", 4, 2147483647, "ef"},
        {"first at the end", "abc", 3, 0, ""},
        {"first beyond the end", "abc", 10, 1, ""},
        {"negative first", "abc", -1, 1, "abc"},
        {"negative offset", "abc", 0, -1, "abc"},
    };
    // With first 4 and offset 2147483647 the last index exceeds what a 32-bit int holds, so the
    // range has to be limited without adding the two as int.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char buffer[32];
        std::strcpy(buffer, c.text);
        EXPECT_EQ(cutSubstringInPlace(buffer, c.first, c.lastOffset), buffer);
        EXPECT_STREQ(buffer, c.result);
    }
}

// Start 1 and offset 2800 ask for 2801 characters, of which 2399 are kept: indices 1 to 2399. The
// marker letters b, z and y show both ends of the kept range and the first character lost.
TEST(TextUtilities, CutSubstringKeepsAtMost2399Characters) {
    std::string longText(3000, 'a');
    longText[1] = 'b';
    longText[2399] = 'z';  // the last character kept
    longText[2400] = 'y';  // the first one dropped
    std::vector<char> buffer(longText.begin(), longText.end());
    buffer.push_back('\0');
    cutSubstringInPlace(buffer.data(), 1, 2800);
    const std::string kept(buffer.data());
    ASSERT_EQ(kept.size(), 2399u);
    EXPECT_EQ(kept.front(), 'b');
    EXPECT_EQ(kept.back(), 'z');
    EXPECT_EQ(kept.find('y'), std::string::npos);
}

}  // namespace

// "nan", "inf", an overflow to infinity or an integer out of range would
// read as 0 or as the type's limit and pass as an ordinary value: the
// readers stop with code 17 and a message naming the key and the value, on
// the program's stream.
TEST(KeyValueNumbers, NonFiniteOrOverflowingValuesStop) {
    std::ostringstream console;
    // The readers are not given diag, yet their message lands in console, so this object has to
    // exist while they run.
    DiagStream diag("keyvalue.xml", 4, console);
    struct Case {
        const char* what;
        std::function<void()> read;
        const char* shown;
    };
    int i = 0;
    double d = 0;
    std::vector<double> ds;
    std::vector<int> is;
    const Case cases[] = {
        {"nan", [&] { readKeyValueDouble("r = nan;", "r", d); }, "r: value \"nan\" is not a number!"},
        {"infinity word", [&] { readKeyValueDouble("r = -Infinity;", "r", d); }, "value \"-Infinity\" is not a number"},
        {"overflow", [&] { readKeyValueDouble("r = 1e309;", "r", d); }, "r: value \"1e309\" is not a finite number!"},
        {"int overflow", [&] { readKeyValueInt("n = 99999999999;", "n", i); }, "n: value \"99999999999\" does not fit"},
        {"inf as int", [&] { readKeyValueInt("n = inf;", "n", i); }, "n: value \"inf\" is not a number!"},
        {"one list member", [&] { readKeyValueDoubles("X = 1, nan, 3;", "X", ds); }, "X: value \"nan\" is not"},
        {"int list member", [&] { readKeyValueInts("L = 1 1e10;", "L", is); }, "L: value \"1e10\" is not an integer"},
        {"number glued to text", [&] { readKeyValueInt("w = 2AT3;", "w", i); }, "w: value \"2AT3\" is not a number!"},
        {"fraction as int", [&] { readKeyValueInt("c = 0.5;", "c", i); }, "c: value \"0.5\" is not an integer!"},
        {"word", [&] { readKeyValueDouble("r = word;", "r", d); }, "r: value \"word\" is not a number!"},
        {"hexadecimal", [&] { readKeyValueDouble("r = 0x10;", "r", d); }, "r: value \"0x10\" is not a number!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        console.str("");
        int code = 0;
        try {
            c.read();
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, 17);
        EXPECT_NE(console.str().find(std::string("error in control file, ") + ""), std::string::npos);
        EXPECT_NE(console.str().find(c.shown), std::string::npos) << console.str();
    }
    // Finite values and an underflow pass.
    readKeyValueDouble("r = 1e-400;", "r", d);
    // 1e-400 lies below the smallest double and becomes 0. Unlike an overflow, this is accepted as
    // a value.
    EXPECT_EQ(d, 0.0);
    readKeyValueInt("n = -12;", "n", i);
    EXPECT_EQ(i, -12);
    // The list readers append, and the stopped read of "1, nan, 3" may have left a number behind;
    // without the clear the count of 2 could fail.
    ds.clear();
    EXPECT_EQ(readKeyValueDoubles("X = 1.5, -2e300;", "X", ds), 2);
    EXPECT_EQ(ds[1], -2e300);
}

// The caller's place is asked for the offset of the stopping value's own
// word (of the list member, on the line after "=" when it stands there), and
// only when a value stops; without a place the message keeps its old form.
TEST(KeyValueNumbers, StopNamesThePlaceOfTheValuesWord) {
    std::ostringstream console;
    DiagStream diag("keyvalue_place.xml", 4, console);
    int i = 0;
    double d = 0;
    std::vector<double> ds;
    std::vector<int> is;
    std::vector<std::size_t> asked;
    // Plays the caller's mapping from an offset to a place. It records each request, and using the
    // offset as line number makes it visible in the message, between "control file" and the key.
    const ValuePlace place = [&](std::size_t offset) {
        asked.push_back(offset);
        return " \"run.txt\", line " + std::to_string(offset);
    };
    struct Case {
        const char* what;
        std::string text;
        std::function<void(const std::string&)> read;
        std::size_t offset;  // of the stopping word in text
        const char* shown;
    } cases[] = {
        {"double", "a = 1; r = nan;", [&](const std::string& t) { readKeyValueDouble(t, "r", d, place); }, 11,
         "error in control file \"run.txt\", line 11, r: value \"nan\" is not a number!"},
        {"int on the next line", "n =\n  inf;", [&](const std::string& t) { readKeyValueInt(t, "n", i, place); }, 6,
         "error in control file \"run.txt\", line 6, n: value \"inf\" is not a number!"},
        {"third list member", "X = 1, 2.5,\tnan, 4;",
         [&](const std::string& t) { readKeyValueDoubles(t, "X", ds, place); }, 12, "line 12, X: value \"nan\""},
        {"repeated list member", "L = 7 7 7.5;", [&](const std::string& t) { readKeyValueInts(t, "L", is, place); },
         8, "line 8, L: value \"7.5\" is not an integer!"},
    };
    // Offsets count from the start of the whole text, not of the value: in "a = 1; r = nan;" the
    // word nan begins at 11. In the second case the line break and two blanks after the equals
    // sign put inf at 6.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        console.str("");
        asked.clear();
        int code = 0;
        try {
            c.read(c.text);
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, 17);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0], c.offset);
        EXPECT_NE(console.str().find(c.shown), std::string::npos) << console.str();
    }
    asked.clear();
    readKeyValueDouble("r = 2.5;", "r", d, place);
    EXPECT_EQ(d, 2.5);
    EXPECT_TRUE(asked.empty());
}

TEST(TextUtilities, LeadingDoubleRefusesNonFiniteNumbers) {
    double v = 7.0;
    // -1e400 overflows, and leading blanks or trailing text do not alter the refusal. A false
    // result leaves v alone, so the caller's earlier value survives.
    for (const char* text : {"nan", " inf", "-1e400", "1e309 x"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(leadingDouble(text, v));
        EXPECT_EQ(v, 7.0);
    }
    EXPECT_TRUE(leadingDouble(" 2.5e3 rest", v));
    EXPECT_EQ(v, 2500.0);
}

TEST(TextUtilities, BlankInFileNameHintNamesTheUsersLine) {
    // The user's file with a comment line the copy leaves out, and the
    // paths the user meant: a folder and a file with a blank in the name.
    std::remove("hint dir/zones.asc");
    // A folder can be removed once it is empty, so its file goes first, here and at the end.
    std::remove("hint dir");
    ASSERT_EQ(std::system("mkdir -p 'hint dir' && touch 'hint dir/zones.asc' 'hint stations.txt'"), 0);
    const std::string user =
        "# comment\n[zone_grid]\nhint dir/zones.asc\n[stations]\nhint stations.txt\nplain.txt  free text after it\n";
    const std::string copy = "[zone_grid]\nhint dir/zones.asc\n[stations]\nhint stations.txt\nplain.txt  free text after it\n";
    // The unnamed streams close at the end of each statement, so both files are complete before
    // they are read.
    std::ofstream("hint_ctl.txt") << user;
    std::ofstream("hint_ctl.txt.intern") << copy;
    struct Case {
        const char* what;
        const char* opened;
        const char* expected;  // in the hint; empty: no hint
    };
    const Case cases[] = {
        {"folder with a blank", "hint", "line 3 of the control file hint_ctl.txt names \"hint dir/zones.asc\""},
        {"file with a blank, after an input folder", "input/hint",
         ""},  // "input/hint stations.txt" does not exist
        {"free text after a whole name", "plain.txt", ""},
        {"a name the control file does not hold", "other", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The opened name is what is left of a path cut at its first blank, such as "hint" from
        // "hint dir/zones.asc".
        const std::string hint = blankInFileNameHint("hint_ctl.txt.intern", c.opened);
        if (c.expected[0] == '\0') {
            EXPECT_EQ(hint, "");
        } else {
            EXPECT_NE(hint.find(c.expected), std::string::npos) << hint;
            EXPECT_NE(hint.find("a file name in the control file ends at the first blank"), std::string::npos);
        }
    }
    // Not a copy of a control file: the line of the copy itself.
    EXPECT_NE(blankInFileNameHint("hint_ctl.txt", "hint").find("line 3 of the control file hint_ctl.txt"),
              std::string::npos);
    EXPECT_EQ(blankInFileNameHint("", "hint"), "");
    std::remove("hint_ctl.txt");
    std::remove("hint_ctl.txt.intern");
    std::remove("hint stations.txt");
    std::remove("hint dir/zones.asc");
    std::remove("hint dir");
}
