/*
 * Checks the path, line-end and time helpers and the whole-line file reader. Most tests loop over
 * a local table of inputs with expected results and name the input on failure, so a new case is
 * one more row. The reader test writes exact bytes to a temporary file and reads them back line by
 * line until the reader reports the end.
 */
#include "base/platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

TEST(Platform, AbsolutePaths) {
    struct Case {
        const char* path;
        bool absolute;
    };
    // A drive letter counts only with a separator after it: "C:\x" is absolute, "C:x" is not. One
    // leading backslash is not enough, two are, and "ab:\x" fails because more than one letter
    // precedes the colon.
    const Case cases[] = {
        {"/data/x.asc", true}, {"/", true},        {"C:\\x", true},     {"c:/x", true},
        {"\\\\host\\x", true}, {"data/x", false},  {"./x", false},      {"../x", false},
        {"C:x", false},        {"\\x", false},     {"x", false},        {"", false},
        {"ab:\\x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isAbsolutePath(c.path), c.absolute) << c.path;
    EXPECT_FALSE(isAbsolutePath(nullptr));
}

TEST(Platform, LastDirSeparatorTakesBothKinds) {
    struct Case {
        const char* path;
        long pos;
    };
    // Positions count from 0 and the later separator wins whatever its kind: in "a\b/c" the slash
    // at 3 beats the backslash at 1. Without a separator the result is -1, which differs from the
    // 0 of "/x".
    const Case cases[] = {{"../out/rain.asc", 6}, {"a\\b/c", 3}, {"a/b\\c", 3}, {"run.v2\\rain.asc", 6},
                          {"rain.asc", -1},       {"", -1},      {"/x", 0},     {"dir/", 3}};
    for (const Case& c : cases) EXPECT_EQ(lastDirSeparator(c.path), c.pos) << c.path;
    EXPECT_EQ(lastDirSeparator(nullptr), -1);
}

TEST(Platform, StripTrailingCR) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {{"abc\r", "abc"}, {"abc\r\r", "abc\r"}, {"abc", "abc"},
                          {"\r", ""},       {"", ""},             {"a\rb", "a\rb"}};
    for (const Case& c : cases) {
        std::string s = c.in;
        stripTrailingCR(s);
        EXPECT_EQ(s, c.out) << "string " << c.in;
        // The buffer form edits in place, so it gets a writable copy of the literal. The longest
        // case is five characters plus the terminator.
        char buf[16];
        std::strcpy(buf, c.in);
        stripTrailingCR(buf);
        EXPECT_STREQ(buf, c.out) << "buffer " << c.in;
    }
}

TEST(Platform, SleepAndTimestamp) {
    const auto start = std::chrono::steady_clock::now();
    sleepMilliseconds(30);
    // Only a lower bound is checked, since a sleep may last longer than asked.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    sleepMilliseconds(-5);  // returns at once
    // regex_match must cover the whole string, so a fraction of a second or a zone suffix would
    // fail.
    EXPECT_TRUE(std::regex_match(localTimestamp(), std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d")));
}

// The one whole-line reader behind every sub-model's section reader: the
// line feed never belongs to the line, a CR before it goes only when the
// caller says so, a last line without a line feed still counts, and a line
// longer than the control-line buffers comes whole.
TEST(WholeLineReader, LineEndsAsTheCallerChooses) {
    struct Line {
        std::string text;
        bool newline;
    };
    struct Case {
        const char* what;
        std::string bytes;
        TrailingCR cr;
        std::vector<Line> lines;
    };
    const std::string longLine(5000, 'w');  // the control-line readers stop at 2400
    const Case cases[] = {
        {"LF", "a b\nc\n", TrailingCR::Drop, {{"a b", true}, {"c", true}}},
        {"CRLF dropped", "a b\r\nc\r\n", TrailingCR::Drop, {{"a b", true}, {"c", true}}},
        {"CRLF kept", "a b\r\nc\r\n", TrailingCR::Keep, {{"a b\r", true}, {"c\r", true}}},
        {"only one CR dropped", "a\r\r\n", TrailingCR::Drop, {{"a\r", true}}},
        {"CR inside the line stays", "a\rb\n", TrailingCR::Drop, {{"a\rb", true}}},
        {"last line without end", "a\nlast", TrailingCR::Drop, {{"a", true}, {"last", false}}},
        {"last line with CR only, dropped", "last\r", TrailingCR::Drop, {{"last", false}}},
        {"last line with CR only, kept", "last\r", TrailingCR::Keep, {{"last\r", false}}},
        {"empty lines", "\n\r\nx", TrailingCR::Drop, {{"", true}, {"", true}, {"x", false}}},
        {"empty file", "", TrailingCR::Drop, {}},
        {"longer than the control-line buffer", longLine + "\nz\n", TrailingCR::Drop,
         {{longLine, true}, {"z", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // tmpfile opens in binary mode, so CR and LF reach the reader exactly as the table gives
        // them.
        FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        std::fwrite(c.bytes.data(), 1, c.bytes.size(), file);
        // A stream that was just written must be repositioned before it is read.
        std::rewind(file);
        // The stale text shows that a failed read clears the line: for the empty file the first
        // read is already the failing one.
        std::string line = "stale";
        bool newline = false;
        for (const Line& expected : c.lines) {
            ASSERT_TRUE(readWholeLine(file, line, c.cr, &newline));
            EXPECT_EQ(line, expected.text);
            EXPECT_EQ(newline, expected.newline);
        }
        EXPECT_FALSE(readWholeLine(file, line, c.cr, &newline)) << "nothing after the last line";
        EXPECT_EQ(line, "");
        // After a file ending in a line feed the flag was true from the last good read, so the
        // failing read has to reset it.
        EXPECT_FALSE(newline);
        std::fclose(file);
    }
}

