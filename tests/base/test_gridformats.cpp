// File layouts shared by the grid and stack readers and writers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/gridformats.h"

namespace {
// Twelve values in host byte order, 96 bytes: columns, rows, corner x and y, cell size, nodata,
// then six statistics left at 0.
std::vector<unsigned char> doubleHeader(double nodata) {
    double h[12] = {4, 3, 0, 0, 1, nodata, 0, 0, 0, 0, 0, 0};
    std::vector<unsigned char> b(sizeof h);
    std::memcpy(b.data(), h, sizeof h);
    return b;
}
std::vector<unsigned char> singleHeader(float nodata) {
    float h[12] = {4, 3, 0, 0, 1, nodata, 0, 0, 0, 0, 0, 0};
    std::vector<unsigned char> b(sizeof h);
    std::memcpy(b.data(), h, sizeof h);
    return b;
}
// strlen stops at the first zero byte, so the GIF case below hands over 7 bytes (the six of the
// signature and 0x05), which must suffice for recognition.
std::vector<unsigned char> text(const char* t) {
    return std::vector<unsigned char>(t, t + std::strlen(t));
}
std::string slurp(const char* name) {
    std::ifstream f(name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}
}  // namespace

TEST(GridForm, RecognisedFromTheFirstBytes) {
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        int form;
    } cases[] = {
        {"ascii lower case", text("ncols 4\nnrows 3\n"), GRID_FORM_ASCII},
        {"ascii capitals", text("NCOLS 4\nNROWS 3\n"), GRID_FORM_ASCII},
        {"ascii mixed case", text("NcOlS 4\nnrows 3\n"), GRID_FORM_UNKNOWN},
        {"binary double", doubleHeader(-9999), GRID_FORM_DOUBLE},
        {"binary single", singleHeader(-9999), GRID_FORM_SINGLE},
        {"binary with other nodata", doubleHeader(-1), GRID_FORM_UNKNOWN},
        {"gif", text("GIF89a\x05\x00\x03\x00"), GRID_FORM_GIF},
        {"netcdf classic", text("CDF\x01"), GRID_FORM_NETCDF},
        {"netcdf 4", text("\x89HDF\r\n"), GRID_FORM_NETCDF},
        {"short file", text("ab"), GRID_FORM_UNKNOWN},
        {"empty", {}, GRID_FORM_UNKNOWN},
    };
    // For the empty case data() may be null while the size is 0, so the length has to be tested
    // before a byte is read.
    for (const Case& c : cases) EXPECT_EQ(recogniseGridForm(c.bytes.data(), c.bytes.size()), c.form) << c.what;

    // A short double header (fewer than twelve values) is never read as
    // double; its floats decide.
    std::vector<unsigned char> shortDouble = doubleHeader(-9999);
    // 60 bytes hold 7 whole doubles but 15 floats. The sixth float, bytes 20 to 23, lies within
    // the third double, which is 0 and not -9999, so the single form is ruled out as well.
    shortDouble.resize(60);
    EXPECT_EQ(recogniseGridForm(shortDouble.data(), shortDouble.size()), GRID_FORM_UNKNOWN);
    EXPECT_EQ(recogniseBinaryStackForm(singleHeader(-9999).data(), 48), GRID_FORM_SINGLE);
    EXPECT_EQ(recogniseBinaryStackForm(doubleHeader(-9999).data(), 96), GRID_FORM_DOUBLE);
    EXPECT_EQ(recogniseBinaryStackForm(singleHeader(-9999).data(), 40), GRID_FORM_UNKNOWN);
}

// The header order is columns, rows, corner x, corner y, cell size, nodata. Counts lose their
// fraction (4.7 counts as 4), corners compare after rounding down (350.6 and 350.2 are both 350,
// 351.0 is not), and the cell size must be equal to the last digit. A lower nodata value is
// accepted for a grid but not for a stack.
TEST(GridForm, HeaderAgainstModel) {
    GridGeometry m;
    m.ncols = 4;
    m.nrows = 3;
    m.xllcorner = 350.2;
    m.yllcorner = 1000;
    m.cellsize = 100;
    m.nodata = -9999;
    struct Case {
        const char* what;
        double h[6];
        bool grid, stack;
    } cases[] = {
        {"identical", {4, 3, 350.2, 1000, 100, -9999}, true, true},
        {"corner rounds down alike", {4, 3, 350.6, 1000.9, 100, -9999}, true, true},
        {"fractional counts", {4.7, 3.2, 350.2, 1000, 100, -9999}, true, true},
        {"corner in another metre", {4, 3, 351.0, 1000, 100, -9999}, false, false},
        {"cell size in the last digit", {4, 3, 350.2, 1000, 100.00000000001, -9999}, false, false},
        {"other column count", {5, 3, 350.2, 1000, 100, -9999}, false, false},
        {"nodata above the model's", {4, 3, 350.2, 1000, 100, -1}, false, false},
        {"nodata below the model's", {4, 3, 350.2, 1000, 100, -10000}, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gridHeaderMatches(c.h, m), c.grid) << c.what;
        EXPECT_EQ(stackHeaderMatches(c.h, m), c.stack) << c.what;
    }
}

TEST(GridForm, HeadersSideBySideMarkWhatDiffers) {
    GridGeometry m;
    m.ncols = 6;
    m.nrows = 4;
    m.xllcorner = 0;
    m.yllcorner = 0;
    m.cellsize = 1000;
    m.nodata = -9999;
    const double shifted[6] = {6, 4, 1000, 0, 1000, -9999};
    const std::string table = headersSideBySide("landuse.asc", shifted, "zones.asc", m);
    // One line per value, the file's beside the zone grid's, columns aligned
    // to the longer of the file name and the widest key.
    const std::string expected =
        "              landuse.asc     zones.asc (zone grid)\n"
        "ncols         6               6\n"
        "nrows         4               4\n"
        "xllcorner     1000            0   <- differs\n"
        "yllcorner     0               0\n"
        "cellsize      1000            1000\n"
        "nodata_value  -9999           -9999\n";
    EXPECT_EQ(table, expected);
    const double finer[6] = {6, 4, 0, 0, 250, -9999};
    const std::string second = headersSideBySide("a_much_longer_file_name.asc", finer, "zones.asc", m);
    // The longer file name widens the second column, and the mark now stands at the cell size. The
    // check after this one makes sure that the equal corner line has no mark.
    EXPECT_NE(second.find("cellsize      250                          1000   <- differs\n"), std::string::npos) << second;
    EXPECT_EQ(second.find("xllcorner     0                            0   <-"), std::string::npos) << second;
}

TEST(GridLayout, BinaryOffsetsAndSizes) {
    // Twelve header values come before the cells: (12 + 4 * 3) * 4 = 96 bytes.
    EXPECT_EQ(binaryGridSize(4, 3, 4), 96);
    // The level argument is the top level, so 2 means three values per cell: (12 + 4 * 3 * 3) * 8
    // = 384.
    EXPECT_EQ(binaryStackSize(4, 3, 2, 8), 384);
    // Offsets count from the start of the file, with rows and columns from 1: row 2, column 1
    // follows the header and the four cells of row 1.
    EXPECT_EQ(binaryGridOffset(4, 2, 1, 8), (12 + 4) * 8);
    // instance owning rows 2 and 3 of a 4-column stack with levels 0..2
    EXPECT_EQ(binaryStackOffset(4, 2, 2, 1, 0, 8), 192);
    // Row 3, column 4, level 2 is the last value of a three-row stack: two full rows and three
    // cells precede it, which gives index 47 of 48, times 4 bytes. The example above is (12 + 4 *
    // 3) * 8 = 192.
    EXPECT_EQ(binaryStackOffset(4, 2, 3, 4, 2, 4), (12 + (2 * 4 + 3) * 3 + 2) * 4);
}

TEST(AsciiLayout, GridOfThreeByTwoIsEightLines) {
    GridGeometry g;
    g.ncols = 3;
    g.nrows = 2;
    g.xllcorner = 3500000;
    g.yllcorner = 5500000.5;
    g.cellsize = 1000;
    g.nodata = -9999;
    double row1[4] = {0, 1, 1234567, -9999};
    double row2[4] = {0, 0.5, 1e-5, -0.25};
    // The row writer gets its work space from the caller: 32 characters per column plus 2.
    char buffer[3 * 32 + 2];
    FILE* f = std::fopen("g.asc", "w");
    ASSERT_TRUE(f);
    EXPECT_TRUE(writeAsciiGridHeader(f, g));
    EXPECT_TRUE(writeAsciiRow(f, row1, 3, buffer));
    EXPECT_TRUE(writeAsciiRow(f, row2, 3, buffer));
    std::fclose(f);
    // Counts print as integers, the other header values with six decimals, and cells with six
    // significant digits: 1234567 becomes 1.23457e+06.
    EXPECT_EQ(slurp("g.asc"),
              "ncols\t3\nnrows\t2\nxllcorner\t3500000.000000\nyllcorner\t5500000.500000\n"
              "cellsize\t1000.000000\nnodata_value\t-9999.000000\n"
              "1\t1.23457e+06\t-9999\n0.5\t1e-05\t-0.25\n");
}

TEST(AsciiLayout, StackHeaderPrintsCountsInFixedNotation) {
    GridGeometry g;
    g.ncols = 250;
    g.nrows = 2;
    g.cellsize = 1;
    g.nodata = -9999;
    FILE* f = std::fopen("s.asc", "w");
    ASSERT_TRUE(f);
    // The stack header prints its twelve values with six decimals, counts included, and writes the
    // statistics as 0. The argument 0 is the top level, which means one value per cell.
    EXPECT_TRUE(writeAsciiStackHeader(f, g, 0));
    std::fclose(f);
    EXPECT_EQ(slurp("s.asc"),
              "stack_ncols\t250.000000\nnrows\t2.000000\nxll\t0.000000\nyll\t0.000000\ncs\t1.000000\n"
              "nodata\t-9999.000000\ncnt\t0.000000\nmin\t0.000000\nmax\t0.000000\nsum\t0.000000\n"
              "average\t0.000000\nnumlevels\t0.000000\n");
}

TEST(AsciiLayout, ValueFormattingEqualsPercentG) {
    // Several of these lie where "%g" changes its look: 999999 prints in full, while 1000000 and
    // 999999.5 both print as 1e+06, and negative zero keeps its sign.
    std::vector<double> values = {0, -0.0, 1, -1, 7, 999999, -999999, 1000000, 999999.5, 123456.7,
                                  -9999, 1e-5, 0.1, 1234567, 1e300, -1e-300, 3.14159265, 2.5e-7,
                                  65535, 1e6 - 1e-9};
    uint64_t seed = 99;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        // After the shift 44 bits are left, so the cast to int64_t cannot turn negative. The
        // result is a whole number from -1000000 to 1000000; for even i it is divided by 7 to get
        // a fraction.
        double v = static_cast<double>(static_cast<int64_t>(seed >> 20) % 2000001 - 1000000);
        values.push_back(i % 2 ? v : v / 7.0);
    }
    for (double v : values) {
        char fast[32], ref[32];
        formatGValue(fast, v);
        std::snprintf(ref, sizeof ref, "%g", v);
        ASSERT_STREQ(fast, ref) << v;
    }
}

// "WriteDoubleGrids = 1" with ASCII grids: each value in the fewest digits
// that read back as the very same double, so that a state grid restarts a
// run exactly; the six digits of "%g" lose what the cases below hold.
TEST(AsciiLayout, ExactValuesReadBackAsTheSameDouble) {
    struct Case {
        const char* what;
        double value;
        const char* text;  // the exact form ("" when only the read-back is checked)
        bool sixDigitsKeepIt;
    } cases[] = {
        {"nodata stays short", -9999.0, "-9999", true},
        {"zero", 0.0, "0", true},
        {"a tenth", 0.1, "0.1", true},
        {"an accumulated tenth", 0.1 + 0.2, "0.30000000000000004", false},
        {"a mean an ulp below 0.15", 0.14999999999999997, "0.14999999999999997", false},
        {"a resistance an ulp below 200", 199.99999999999997, "199.99999999999997", false},
        {"a geodetic head in metres", 412.34567891234, "412.34567891234", false},
        {"a third", 1.0 / 3.0, "0.3333333333333333", false},
        {"the least normal", 2.2250738585072014e-308, "2.2250738585072014e-308", false},
        {"the least subnormal", 4.9406564584124654e-324, "5e-324", true},
        {"the largest", 1.7976931348623157e308, "1.7976931348623157e+308", false},
        {"a negative water content change", -1.2345678901234567e-13, "", false},
    };
    std::string line;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char exact[32], six[32];
        const int n = formatGValue(exact, c.value, true);
        ASSERT_LT(n, 32);
        EXPECT_EQ(static_cast<int>(std::strlen(exact)), n);
        if (*c.text) EXPECT_STREQ(exact, c.text);
        formatGValue(six, c.value);
        // Records which values survive six digits. The least subnormal does: 4.94066e-324 reads
        // back as the same double, because no other double lies closer.
        EXPECT_EQ(std::strtod(six, nullptr) == c.value, c.sixDigitsKeepIt) << six;
        line += std::string(line.empty() ? "" : "\t") + exact;
    }
    // A row of them as the grid writer prints it reads back bit for bit.
    std::vector<double> row(1, 0.0);
    // Element 0 is a placeholder, since the row writer starts at index 1; row[c] therefore belongs
    // to cases[c - 1].
    for (const Case& c : cases) row.push_back(c.value);
    const int ncols = static_cast<int>(row.size()) - 1;
    std::vector<char> buffer(static_cast<std::size_t>(ncols) * 32 + 2);
    FILE* f = std::fopen("exact.txt", "wb");
    ASSERT_TRUE(writeAsciiRow(f, row.data(), ncols, buffer.data(), true));
    std::fclose(f);
    std::ifstream in("exact.txt");
    std::string written;
    std::getline(in, written);
    EXPECT_EQ(written, line);
    f = std::fopen("exact.txt", "rb");
    AsciiValueReader reader(f);
    for (int c = 1; c <= ncols; ++c) {
        double v = 0.0;
        ASSERT_TRUE(reader.next(v)) << c;
        // Compared as bytes, because == would accept a zero of the other sign.
        EXPECT_EQ(std::memcmp(&v, &row[static_cast<std::size_t>(c)], sizeof v), 0) << cases[c - 1].what << ": " << v;
    }
    std::fclose(f);
}

TEST(AsciiReading, ValuesAcrossChunkBoundariesAndBadTokens) {
    // More than one read chunk (1 MiB) so that tokens are split between
    // chunks; CR line ends are white space.
    const int n = 300000;
    {
        FILE* f = std::fopen("v.txt", "w");
        // About 3.2 million characters, such as 1234.234 for i = 1234, so a 1 MiB chunk ends
        // several times within the data.
        for (int i = 0; i < n; ++i) std::fprintf(f, "%d.%03d%s", i, i % 1000, i % 7 == 6 ? "\r\n" : "\t");
        std::fputs("  1.5abc", f);
        std::fclose(f);
    }
    FILE* f = std::fopen("v.txt", "rb");
    AsciiValueReader reader(f);
    double v = 0;
    for (int i = 0; i < n; ++i) {
        ASSERT_TRUE(reader.next(v)) << i;
        ASSERT_EQ(v, i + (i % 1000) / 1000.0) << i;
    }
    EXPECT_FALSE(reader.next(v));  // "1.5abc" is not wholly a number
    std::fclose(f);

    // Nor are "1.5.3" (which would give 1.5 and 0.3) and "nan1".
    for (const char* token : {"1.5.3", "2e3e1", "7-1"}) {
        f = std::fopen("v.txt", "w");
        std::fprintf(f, "4 %s 5", token);
        std::fclose(f);
        f = std::fopen("v.txt", "rb");
        AsciiValueReader glued(f);
        // The 4 must come through first, so the refusal that follows belongs to the glued token.
        EXPECT_TRUE(glued.next(v));
        EXPECT_EQ(v, 4.0);
        EXPECT_FALSE(glued.next(v)) << token;
        std::fclose(f);
    }

    // Opening for writing and closing leaves an empty file, on which the first next() already
    // returns false.
    f = std::fopen("v.txt", "w");
    std::fclose(f);
    f = std::fopen("v.txt", "rb");
    AsciiValueReader empty(f);
    EXPECT_FALSE(empty.next(v));
    std::fclose(f);
}

// The reader returns 0, or the number, counted from 1, of the first pair whose value is missing or
// not a number: a file that ends after the word xllcorner gives 3. The words themselves may be
// anything, as the second case shows.
TEST(AsciiReading, HeaderWordsAreNotChecked) {
    struct Case {
        const char* text;
        int failedPair;
    } cases[] = {
        {"ncols 4\nnrows 3\nxllcorner 1.5\nyllcorner 2\ncellsize 10\nnodata_value -9999\n1", 0},
        {"NCOLS 4\nanything 3\nx 1.5\ny 2\nz 10\nw -9999\n", 0},
        {"ncols 4\nnrows 3\nxllcorner\n", 3},
        {"ncols 4\nnrows x\n", 2},
    };
    for (const Case& c : cases) {
        FILE* f = std::fopen("h.asc", "w");
        std::fputs(c.text, f);
        std::fclose(f);
        f = std::fopen("h.asc", "rb");
        double h[6] = {0, 0, 0, 0, 0, 0};
        EXPECT_EQ(readAsciiGridHeader(f, h), c.failedPair) << c.text;
        if (c.failedPair == 0) {
            EXPECT_EQ(h[0], 4);
            EXPECT_EQ(h[2], 1.5);
            EXPECT_EQ(h[5], -9999);
        }
        std::fclose(f);
    }
}
