// Regression files: the text and the binary form of the same records give
// the same dates and coefficients, through the start search, refills of a
// small buffer, the end rules and a rewind; and the failures of bad files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "meteo/RegressionFile.h"
#include "support/test_files.h"

namespace {

struct Row {
    int year, month, day, hour;
    double f[11];
};

std::string textFile(const std::vector<Row>& rows, const std::string& header = "jr mo regression\n") {
    std::ostringstream s;
    s.precision(17);
    s << header;
    for (const Row& r : rows) {
        s << r.year << " " << r.month << "\t" << r.day << " " << r.hour;
        for (double v : r.f) s << " " << v;
        s << " trailing words\r\n";
    }
    return s.str();
}

void putLE(std::string& out, uint64_t u, int bytes) {
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>((u >> (8 * k)) & 0xff));
}

std::string binaryFile(const std::vector<Row>& rows) {
    std::string s;
    for (const Row& r : rows) {
        for (int v : {r.year, r.month, r.day, r.hour}) putLE(s, static_cast<uint32_t>(v), 4);
        for (double v : r.f) {
            uint64_t u;
            std::memcpy(&u, &v, 8);
            putLE(s, u, 8);
        }
    }
    return s;
}

Row row(int year, int month, int day, int hour, double base) {
    Row r{year, month, day, hour, {}};
    for (int k = 0; k < 11; ++k) r.f[k] = base + k * 0.125 + 1.0 / 3.0;
    return r;
}

// Hourly records of 1.1.2000 from hour 0 on, written with two-digit years.
std::vector<Row> hourly(int count) {
    std::vector<Row> rows;
    for (int h = 0; h < count; ++h) rows.push_back(row(100, 1, 1, h, 10.0 * h));
    return rows;
}

struct Taken {
    int year, month, day, hour, minute;
    double a1, trendT;
    RegressionRecord record;
    bool operator==(const Taken& o) const {
        return year == o.year && month == o.month && day == o.day && hour == o.hour && minute == o.minute &&
               std::memcmp(&record, &o.record, sizeof record) == 0;
    }
};

struct RegressionFileTest : ::testing::Test {
    std::ostringstream console;
    DiagStream diag{"diag.xml", 4, console};

    RegressionFile open(const std::string& name, const ModelDate& start, int capacity = REGRESSION_BUFFER_RECORDS) {
        RegressionFile f;
        f.fileName = name;
        f.bufferCapacity = capacity;
        f.seekStart(&diag, "temperature", start);
        f.makeBuffer();
        return f;
    }

    std::vector<Taken> walk(RegressionFile& f, bool checkEnd, const ModelDate& end) {
        const long long endIndex = modelDateIndex(end.year, end.month, end.day, end.hour, end.minute);
        std::vector<Taken> rows;
        int16_t reached = 0;
        auto take = [&] {
            rows.push_back({f.date.year, f.date.month, f.date.day, f.date.hour, f.date.minute, f.current.a1,
                            f.current.trendT, f.current});
        };
        take();
        for (int guard = 0; guard < 100; ++guard) {
            f.next(&diag, checkEnd, endIndex, end.minute, reached);
            if (reached) break;
            take();
        }
        return rows;
    }
};

ModelDate date(int year, int month, int day, int hour, int minute = 0) {
    ModelDate d;
    d.year = year;
    d.month = month;
    d.day = day;
    d.hour = hour;
    d.minute = minute;
    return d;
}

TEST_F(RegressionFileTest, TextAndBinaryAgree) {
    writeFile("reg.txt", textFile(hourly(12)));
    writeFile("reg.bin", binaryFile(hourly(12)));
    // Start with minute 30: the record of that hour; end at 6:30: the 6:00
    // record is the last; a buffer of 2 records refills across the walk.
    for (int capacity : {REGRESSION_BUFFER_RECORDS, 2}) {
        RegressionFile text = open("reg.txt", date(2000, 1, 1, 2, 30), capacity);
        RegressionFile binary = open("reg.bin", date(2000, 1, 1, 2, 30), capacity);
        EXPECT_EQ(text.isText, 1);
        EXPECT_EQ(binary.isText, 0);
        const std::vector<Taken> t = walk(text, true, date(2000, 1, 1, 6, 30));
        const std::vector<Taken> b = walk(binary, true, date(2000, 1, 1, 6, 30));
        ASSERT_EQ(t.size(), 5u) << capacity;
        EXPECT_TRUE(t == b);
        EXPECT_EQ(t.front().year, 2000);
        EXPECT_EQ(t.front().hour, 2);
        EXPECT_EQ(t.front().minute, 0);
        EXPECT_EQ(t.back().hour, 6);
        EXPECT_DOUBLE_EQ(t.back().a1, 60 + 1.0 / 3.0);
        EXPECT_DOUBLE_EQ(t.back().trendT, 60 + 10 * 0.125 + 1.0 / 3.0);
        // Every field in file order.
        EXPECT_DOUBLE_EQ(binary.current.lowerBreak, 60 + 2 * 0.125 + 1.0 / 3.0);
        EXPECT_DOUBLE_EQ(text.current.b3, binary.current.b3);

        // Rewind: the start record comes again, then the same walk.
        text.rewind(date(2000, 1, 1, 2, 30));
        binary.rewind(date(2000, 1, 1, 2, 30));
        int16_t reached = 0;
        text.next(&diag, false, 0, 0, reached);
        binary.next(&diag, false, 0, 0, reached);
        EXPECT_EQ(text.date.hour, 2);
        EXPECT_DOUBLE_EQ(text.current.a1, binary.current.a1);
        EXPECT_DOUBLE_EQ(text.current.a1, 20 + 1.0 / 3.0);
    }
}

TEST_F(RegressionFileTest, YearsEndMarkerAndEndOfFile) {
    // Years below 1000 have 1900 added; a zero date ends the file; without
    // the end test (method 3) the file's end ends the walk.
    const std::vector<Row> rows = {row(99, 12, 31, 23, 1), row(105, 1, 1, 0, 2), row(2001, 1, 1, 0, 3),
                                   row(0, 0, 0, 0, 4), row(2002, 1, 1, 0, 5)};
    writeFile("reg.bin", binaryFile(rows));
    writeFile("reg.txt", textFile(rows, "jr\tmo\n"));
    for (const char* name : {"reg.bin", "reg.txt"}) {
        RegressionFile f = open(name, date(1999, 12, 31, 23));
        const std::vector<Taken> t = walk(f, false, date(2100, 1, 1, 0));
        ASSERT_EQ(t.size(), 3u) << name;
        EXPECT_EQ(t[0].year, 1999);
        EXPECT_EQ(t[1].year, 2005);
        EXPECT_EQ(t[2].year, 2001);
    }
    std::vector<Row> noMarker = {row(2001, 1, 1, 0, 3), row(2001, 1, 1, 1, 4)};
    writeFile("short.bin", binaryFile(noMarker) + std::string(50, '\0'));  // a partial record is no record
    RegressionFile f = open("short.bin", date(2001, 1, 1, 0), 1);
    const std::vector<Taken> first = walk(f, false, date(2100, 1, 1, 0));
    EXPECT_EQ(first.size(), 2u);
    // Ended by the end of the file: a rewind still reads the records again.
    f.rewind(date(2001, 1, 1, 0));
    int16_t reached = 0;
    f.next(&diag, false, 0, 0, reached);
    ASSERT_EQ(reached, 0);
    EXPECT_TRUE(walk(f, false, date(2100, 1, 1, 0)) == first);
}

TEST_F(RegressionFileTest, Failures) {
    struct Case {
        const char* name;
        std::string content;  // empty: no file
        int code;
    };
    const std::vector<Case> cases = {
        {"missing file", "", 49},
        // A text file without the header is taken as binary: nonsense dates.
        {"no header", textFile(hourly(3), ""), 51},
        {"start date not in the file", textFile(hourly(2)), 51},
        {"row with fewer than fifteen numbers", "jr mo\n2000 1 1 0 1 2 3\n", 49},
        // Each column is wholly a number, else the row stops the run
        // instead of reading as 12, 0 or a cut coefficient.
        {"coefficient glued to text", "jr mo\n2000 1 1 0 1 2 3 4 5 6 7 8 9 10 11abc\n", 49},
        {"coefficient nan", "jr mo\n2000 1 1 0 1 2 nan 4 5 6 7 8 9 10 11\n", 49},
        {"coefficient a word", "jr mo\n2000 1 1 0 1 2 3 4 word 6 7 8 9 10 11\n", 49},
        {"hour 0.5", "jr mo\n2000 1 1 0.5 1 2 3 4 5 6 7 8 9 10 11\n", 49},
        {"coefficient 1e999", "jr mo\n2000 1 1 0 1e999 2 3 4 5 6 7 8 9 10 11\n", 49},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove("case.reg");
        if (!c.content.empty()) writeFile("case.reg", c.content);
        RegressionFile f;
        f.fileName = "case.reg";
        int code = 0;
        try {
            f.seekStart(&diag, "temperature", date(2000, 1, 1, 5));
        } catch (int e) {
            code = e;
        }
        EXPECT_EQ(code, c.code);
    }
    EXPECT_NE(console.str().find("EOF reached: case.reg, date 1.1.2000, 5. h not found!"), std::string::npos);
    EXPECT_NE(console.str().find("error reading regression file case.reg, row 2, column 15 (trend t): value \"11abc\" is "
                                 "not a number in the row:\n2000 1 1 0 1 2 3 4 5 6 7 8 9 10 11abc"),
              std::string::npos);
    EXPECT_NE(console.str().find("error reading regression file case.reg, row 2, the row holds 7 of 15 numbers:\n"
                                 "2000 1 1 0 1 2 3\n"),
              std::string::npos);
    EXPECT_NE(console.str().find("column 4 (hour): value \"0.5\" is not an integer"), std::string::npos);
    EXPECT_NE(console.str().find("column 5 (a1): value \"1e999\" is not a finite number"), std::string::npos);
}

}  // namespace
