// Grid header recognition and the zone table with its column ranges on one
// instance.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "FrameFixture.h"
#include "config/ZoneTable.h"

namespace {

// Small grid files on disk and small grids in memory are fed to the header reader and to the zone
// ranking, and the results, thrown codes and console text are compared with fixed expectations.
// The helpers share the fixture's mo: zoneFile puts a file name into grid entry 1, readHeader
// reads that file's header, and rank builds the zone table from the grid last set up. A test that
// ranks several grids releases the table between them, and TearDown releases it once more before
// the base fixture is torn down.
struct ZoneTable : FrameFixture {
    void TearDown() override {
        // Also runs after tests that built no table or already released theirs, so the release has
        // to tolerate both.
        releaseZoneTable(mo);
        FrameFixture::TearDown();
    }
    void zoneFile(const std::string& name) {
        mo.registerGrid(1, name.c_str(), nullptr, nullptr, 1, "[zone_grid]", 0, 1, 1);
    }
    int readHeader(int& ncols, int& nrows, double (&values)[4]) {
        return thrownCode([&] { readGridHeader(mo, ncols, nrows, values[0], values[1], values[2], values[3]); });
    }
    void rank(double** area = nullptr) {
        // Without an area grid a cell weighs 1, so a zone's weight sum equals its cell count.
        rankZones(mo, area, mo.geometry.ncols, mo.geometry.nrows, ND, 1, mo.geometry.nrows);
    }
};

void writeBytes(const std::string& name, const void* data, size_t bytes) {
    // Binary mode keeps the bytes as they are in memory; the stream closes on return, so the file
    // is complete before a header is read from it.
    std::ofstream out(name, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
}

TEST_F(ZoneTable, HeaderFormsAreRecognised) {
    {
        // The inner block closes the stream, which flushes the text before the reader opens the
        // file.
        std::ofstream out("ascii.asc");
        out << "ncols 7\nnrows 5\nxllcorner 3500.5\nyllcorner 5200\ncellsize 25\nNODATA_value -1\n1 2 3\n";
    }
    // Six header values followed by six statistics values. The float file has the same layout in
    // half the bytes, 48 instead of 96.
    const double doubles[12] = {6, 4, 10, 20, 50, -9999, 1, 2, 3, 4, 5, 6};
    writeBytes("double.bin", doubles, sizeof doubles);
    const float floats[12] = {9.7f, 3, 11, 21, 30, -9999, 1, 2, 3, 4, 5, 6};
    writeBytes("float.bin", floats, sizeof floats);

    struct Case {
        const char* file;
        int ncols, nrows;
        double xll, yll, cellsize, nodata;
    } cases[] = {
        {"ascii.asc", 7, 5, 3500.5, 5200, 25, -1},
        {"double.bin", 6, 4, 10, 20, 50, -9999},
        {"float.bin", 9, 3, 11, 21, 30, -9999},  // 9.7 columns rounded down
    };
    // float.bin has to stay last: the header buffer check after the loop looks at what the final
    // read left behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        zoneFile(c.file);
        int ncols = 0, nrows = 0;
        double v[4] = {};
        ASSERT_EQ(readHeader(ncols, nrows, v), 0);
        EXPECT_EQ(ncols, c.ncols);
        EXPECT_EQ(nrows, c.nrows);
        EXPECT_EQ(v[0], c.xll);
        EXPECT_EQ(v[1], c.yll);
        EXPECT_EQ(v[2], c.cellsize);
        EXPECT_EQ(v[3], c.nodata);
    }
    // The binary header stays in the header buffer with its statistics part.
    EXPECT_EQ(mo.headerBuffer[11], 6.0);
}

TEST_F(ZoneTable, HeaderFailuresStopWithTheirCode) {
    {
        std::ofstream out("upper.asc");
        out << "NCOLS 7\nNROWS 5\nXLLCORNER 0\nYLLCORNER 0\nCELLSIZE 25\nNODATA_VALUE -9999\n";
    }
    {
        std::ofstream out("word.asc");
        // The first keyword is enough to recognise the ascii form, so the failure comes later, at
        // the value, with a different message but the same code.
        out << "ncols 7\nnrows five\n";
    }
    // A nodata value of -1 is accepted in an ascii header, but a binary file is recognised only
    // with -9999.
    const double otherNodata[12] = {6, 4, 10, 20, 50, -1, 0, 0, 0, 0, 0, 0};
    writeBytes("nodata.bin", otherNodata, sizeof otherNodata);
    // The six header values are there, but the statistics part breaks off after two of its six
    // values.
    const double shortDouble[8] = {6, 4, 10, 20, 50, -9999, 0, 0};
    writeBytes("short.bin", shortDouble, sizeof shortDouble);
    // Eight floats are present, so the message names #9, the first value that cannot be read.
    const float shortFloat[8] = {6, 4, 10, 20, 50, -9999, 0, 0};
    writeBytes("shortfloat.bin", shortFloat, sizeof shortFloat);
    const double noColumns[12] = {0, 4, 10, 20, 50, -9999, 0, 0, 0, 0, 0, 0};
    writeBytes("nocolumns.bin", noColumns, sizeof noColumns);

    struct Case {
        const char* file;
        int code;
        const char* message;
    } cases[] = {
        {"missing.asc", 21, "error opening missing.asc"},
        {"upper.asc", 22, "could not recognise file format (ascii, float or double) for upper.asc"},
        {"word.asc", 22, "error reading word.asc"},
        {"nodata.bin", 22, "could not recognise file format (ascii, float or double) for nodata.bin"},
        {"short.bin", 22, "error reading double value from the header of short.bin"},
        {"shortfloat.bin", 22, "error reading double value #9 from the header of shortfloat.bin"},
        {"nocolumns.bin", 22, "error reading nocolumns.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        zoneFile(c.file);
        int ncols = 0, nrows = 0;
        double v[4] = {};
        EXPECT_EQ(readHeader(ncols, nrows, v), c.code);
        // The console is not cleared between cases; the file name in the message keeps an earlier
        // case's text from matching.
        EXPECT_TRUE(said(c.message)) << console.str();
    }
}

TEST_F(ZoneTable, HeaderIsReadFromTheInputDirectory) {
    {
        std::ofstream out("in_zones.asc");
        out << "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n";
    }
    // The directory is put before the name without a separator: "in_" and "zones.asc" give
    // "in_zones.asc".
    char dir[] = "in_";
    mo.inputDir = dir;
    zoneFile("zones.asc");
    int ncols = 0, nrows = 0;
    double v[4] = {};
    EXPECT_EQ(readHeader(ncols, nrows, v), 0);
    EXPECT_EQ(ncols, 3);
    // dir ends with this test body while mo lives on into TearDown, so the pointer must not stay
    // behind.
    mo.inputDir = nullptr;
}

TEST_F(ZoneTable, ZonesInAscendingCodeOrderWithAreasAndRanges) {
    grid({{ND, ND, ND, ND, ND},
          {ND, 7, 7, 3, ND},
          {ND, ND, ND, ND, 12},
          {3, 3, ND, 12, ND}},
         1, "zones");
    rank();
    ASSERT_EQ(mo.zoneCount, 3);
    EXPECT_EQ(mo.maxZoneCode, 12);
    const double codes[] = {3, 7, 12};
    const double cells[] = {3, 2, 2};
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(mo.zoneTable[k].code, codes[k - 1]);
        EXPECT_EQ(mo.zoneTable[k].count, cells[k - 1]);
        EXPECT_EQ(mo.zoneTable[k].weightSum, cells[k - 1]);
        EXPECT_EQ(mo.zoneTable[k].weighted, cells[k - 1]);
        EXPECT_DOUBLE_EQ(mo.zoneTable[k].areaFraction, cells[k - 1] / 7.0);
        EXPECT_EQ(mo.zoneIndex[static_cast<int>(codes[k - 1])], k);
    }
    // Index 0 means that no zone has this code, which is why zone records start at 1.
    EXPECT_EQ(mo.zoneIndex[0], 0);
    EXPECT_EQ(mo.zoneIndex[8], 0);
    // Record 0: totals only in its area field, in km^2.
    EXPECT_EQ(mo.zoneTable[0].weightSum, 0.0);
    EXPECT_EQ(mo.zoneTable[0].code, 0.0);
    EXPECT_DOUBLE_EQ(mo.zoneTable[0].areaFraction, 7 * 100.0 * 100.0 * 1e-6);

    // Columns count from 1. {0, -1} marks a row without zone cells, so a loop from first to last
    // does nothing. A range may enclose nodata: row 4 has zones in columns 1, 2 and 4 and gets {1,
    // 4}.
    const int ranges[5][2] = {{0, -1}, {0, -1}, {2, 4}, {5, 5}, {1, 4}};
    for (int i = 0; i <= 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(mo.columnRanges[i].first, ranges[i][0]);
        EXPECT_EQ(mo.columnRanges[i].last, ranges[i][1]);
    }
}

TEST_F(ZoneTable, CellWeights) {
    grid({{1, 1, 2}}, 1, "zones");
    // Zone 1 sums 0.5 + 1.5 = 2 over two cells, zone 2 gets 2 from a single cell; the shares are
    // therefore 2 / 4 = 0.5, not the 2 / 3 a cell count would give.
    double** area = grid({{0.5, 1.5, 2.0}});
    rank(area);
    ASSERT_EQ(mo.zoneCount, 2);
    EXPECT_EQ(mo.zoneTable[1].code, 1.0);
    EXPECT_EQ(mo.zoneTable[1].count, 2.0);
    EXPECT_EQ(mo.zoneTable[1].weightSum, 2.0);
    EXPECT_EQ(mo.zoneTable[2].weightSum, 2.0);
    EXPECT_DOUBLE_EQ(mo.zoneTable[1].areaFraction, 0.5);
    EXPECT_DOUBLE_EQ(mo.zoneTable[0].areaFraction, 4 * 1e4 * 1e-6);
}

// A code between two codes counted in the truncated zone here and in the
// rounded one in the soil tables: it stops, shown as written.
TEST_F(ZoneTable, ZoneCodeLimits) {
    const char* range = "invalid zone code in zones.asc!\n (codes has to be between 0 and 32767)!";
    struct Case {
        double code;
        int thrown;
        const char* message;
    } cases[] = {{0, 0, ""},
                 {32767, 0, ""},
                 {32768, 3, "(codes has to be between 0 and 32767)! The grid holds 32768 in row 1, column 2."},
                 {-1, 3, "(codes has to be between 0 and 32767)! The grid holds -1 in row 1, column 2."},
                 {1e300, 3, range},
                 {-0.5, 3, "zone grid zones.asc holds -0.5 in row 1, column 2: a zone code must be a whole number"},
                 {1.9999999, 3,
                  "zone grid zones.asc holds 1.9999999 in row 1, column 2: a zone code must be a whole number"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The fixed 5 in column 1 shows the ordering: code 0 ranks before it as zone 1, 32767
        // after it as zone 2. The tested code sits in column 2, as the messages say.
        grid({{5, c.code}}, 1, "zones");
        // Several cases share message text, so output of an earlier case would satisfy a later
        // check.
        console.str("");
        EXPECT_EQ(thrownCode([&] { rank(); }), c.thrown);
        if (c.thrown == 3)
            EXPECT_TRUE(said(c.message)) << console.str();
        else
            EXPECT_EQ(mo.zoneIndex[static_cast<int>(c.code)], c.code > 5 ? 2 : 1);
        releaseZoneTable(mo);
    }
}

TEST_F(ZoneTable, AtMost16000Zones) {
    for (int zones : {16000, 16001}) {
        SCOPED_TRACE(zones);
        std::vector<std::vector<double>> rows(161, std::vector<double>(100, ND));
        // 16000 zones fill 160 rows of 100, and zone 16001 opens row 161. The highest code is 2 *
        // 16000 = 32000, below 32767, so only the zone count can stop the run.
        for (int z = 0; z < zones; ++z) rows[z / 100][z % 100] = 2 * z;
        grid(rows, 1, "zones");
        console.str("");
        const int thrown = thrownCode([&] { rank(); });
        if (zones == 16000) {
            EXPECT_EQ(thrown, 0);
            EXPECT_EQ(mo.zoneCount, 16000);
            EXPECT_EQ(mo.zoneTable[16000].code, 31998.0);
        } else {
            EXPECT_EQ(thrown, 4);
            EXPECT_TRUE(said("too much zones in zones.asc, (max. 16000)!"));
        }
        releaseZoneTable(mo);
    }
}

TEST_F(ZoneTable, NodataOnlyOrZeroWeightsStop) {
    grid({{ND, ND}, {ND, ND}}, 1, "zones");
    EXPECT_EQ(thrownCode([&] { rank(); }), 7);
    EXPECT_TRUE(said("all cells in the zone grid zones.asc are NODATA!"));
    releaseZoneTable(mo);

    // Zone cells exist here, but their weights add up to 0, which stops with the same code as a
    // grid of nodata.
    grid({{1, 2}}, 1, "zones");
    double** area = grid({{0, 0}});
    EXPECT_EQ(thrownCode([&] { rank(area); }), 7);
}

}  // namespace
