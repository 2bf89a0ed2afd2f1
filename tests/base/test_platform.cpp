#include "base/platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <string>

TEST(Platform, AbsolutePaths) {
    struct Case {
        const char* path;
        bool absolute;
    };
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
        char buf[16];
        std::strcpy(buf, c.in);
        stripTrailingCR(buf);
        EXPECT_STREQ(buf, c.out) << "buffer " << c.in;
    }
}

TEST(Platform, SleepAndTimestamp) {
    const auto start = std::chrono::steady_clock::now();
    sleepMilliseconds(30);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    sleepMilliseconds(-5);  // returns at once
    EXPECT_TRUE(std::regex_match(localTimestamp(), std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d")));
}
