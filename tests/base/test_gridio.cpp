// Grid and stack readers and writers on one instance: the file forms, the
// header statistics, masking, resampling and hole filling on reading, and
// the refusal of bad files.
#include <cmath>
#include <cstdlib>
#include <functional>
#include <thread>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/gifinput.h"
#include "base/platform.h"
#include "tests/base/gifbytes.h"
#include "tests/base/gridio_fixture.h"

using gridio::binaryOf;
using gridio::ND;
using gridio::slurp;
using gridio::spit;

namespace {

// Wraps the long readGrid call and the writing of a text input file, so that a test states just
// what it varies. The model raster is 4 x 3 cells of 100 with its lower-left corner at (1000,
// 2000) unless a test sets another geometry. A grid read here belongs to the test, which has to
// free it.
struct GridIO : gridio::Fixture {
    // Reads name with allocation and no other option.
    double** read(const char* name, int fillMode = 0, double fillValue = 0, bool strict = false,
                  bool keepWhole = false) {
        // The null pointer together with the 1 after fillMode makes readGrid allocate the grid;
        // the caller releases it with freeGrid.
        double** g = nullptr;
        obj.readGrid(name, &g, fillMode, 1, 0, fillValue, strict, keepWhole, 0, 0, 0);
        return g;
    }
    // Each call overwrites in.asc, so a later read("in.asc") gets the text of the last call.
    const char* asciiGrid(const char* header, const char* rows) {
        static std::string text;
        text = std::string(header) + rows;
        spit("in.asc", text);
        return "in.asc";
    }
};

const char* kHeader =
    "ncols 4\nnrows 3\nxllcorner 1000\nyllcorner 2000\ncellsize 100\nnodata_value -9999\n";

// Needs more than six digits and is inexact as a float, so the rounding of the text and single
// forms shows. value(1, 1) is 1244.6928 and prints as 1244.69, a relative error of about 2e-6.
double value(int r, int c) { return r * 10.125 + c * 1234.5678; }

}  // namespace

TEST_F(GridIO, RoundTripsOverTheForms) {
    struct Form {
        const char* name;
        bool ascii, isDouble;
        double tolerance;
    } forms[] = {
        {"grid.asc", true, false, 1e-5},  // six significant digits
        {"grid.bin", false, false, 1e-6},  // single precision
        {"grid.dbl", false, true, 0.0},
    };
    double** g = grid(value);
    for (const Form& f : forms) {
        obj.writeGridWithDate(f.name, g, f.ascii, f.isDouble, false, -1, -1, -1, -1, -1);
        double** back = read(f.name);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c)
                EXPECT_NEAR(back[r][c], value(r, c), std::fabs(value(r, c)) * f.tolerance) << f.name << r << c;
        freeGrid(back);
        // headerBuffer keeps the header of the file just read: columns in slot 0, corner x in slot
        // 2.
        EXPECT_EQ(obj.headerBuffer[0], 4);
        EXPECT_EQ(obj.headerBuffer[2], 1000);
    }
    EXPECT_EQ(slurp("grid.bin").size(), 96u);
    EXPECT_EQ(slurp("grid.dbl").size(), (12u + 12u) * 8u);
    freeGrid(g);
}

// Slots 6 to 11 of the header hold count, minimum, maximum, sum, mean and standard deviation. The
// deviation divides by count - 1: for 1, 2, 3 it is sqrt(2 / 2) = 1. With one value it is
// undefined and nodata is written; with none the mean is nodata too, while the first four are 0. A
// cell of -9998.5, within 1 of nodata, counts as missing.
TEST_F(GridIO, BinaryHeaderStatistics) {
    struct Case {
        const char* what;
        std::function<double(int, int)> cells;
        double count, minimum, maximum, sum, mean, deviation;
    } cases[] = {
        {"values 1, 2, 3", [](int r, int c) { return r == 2 && c <= 3 ? c : ND; }, 3, 1, 3, 6, 2, 1},
        {"all nodata", [](int, int) { return ND; }, 0, 0, 0, 0, -9999, -9999},
        {"nodata + 1 does not count", [](int r, int c) { return r == 1 && c == 1 ? 5 : -9998.5; }, 1, 5, 5, 5, 5, -9999},
    };
    for (const Case& c : cases) {
        double** g = grid(c.cells);
        obj.writeGridWithDate("s.dbl", g, false, true, false, -1, -1, -1, -1, -1);
        std::string bytes = slurp("s.dbl");
        ASSERT_EQ(bytes.size(), 24u * 8u);
        const double* h = reinterpret_cast<const double*>(bytes.data());
        EXPECT_EQ(h[5], ND);
        double expect[6] = {c.count, c.minimum, c.maximum, c.sum, c.mean, c.deviation};
        for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(h[6 + k], expect[k]) << c.what << " #" << 6 + k;
        freeGrid(g);
    }
}

TEST_F(GridIO, WeightsColumnRangesAndRowsNotHeld) {
    // Row 1 not held; row 2 valid in columns 2..3 only; row 3 has an empty
    // range and counts every column with weight 1. Weights 0.5 in row 2.
    ranges[2] = ColumnRange{2, 3};
    // A last column below the first means an empty range. In the statistics such a row counts in
    // full with weight 1, ignoring the 2.0 in the weight grid, but writeGrid masks it completely.
    ranges[3] = ColumnRange{0, -1};
    double** weights = grid([](int r, int) { return r == 2 ? 0.5 : 2.0; });
    obj.relCellArea = weights;
    double** g = grid([](int r, int c) { return r * 10 + c; }, 2, 3);
    obj.writeGridWithDate("w.bin", g, false, false, false, -1, -1, -1, -1, -1);
    std::string bytes = slurp("w.bin");
    ASSERT_EQ(bytes.size(), 96u);
    const float* f = reinterpret_cast<const float*>(bytes.data());
    // Row 2 gives two cells of weight 0.5 and row 3 four of weight 1, so the count is 5 and the
    // sum 22.5 + 130 = 152.5. Minimum and maximum are taken without weights; 21 and 24 lie outside
    // row 2's range and do not enter.
    EXPECT_EQ(f[6], 0.5f * 2 + 4);                       // count
    EXPECT_EQ(f[7], 22.f);                               // minimum
    EXPECT_EQ(f[8], 34.f);                               // maximum
    EXPECT_EQ(f[9], 0.5f * (22 + 23) + (31 + 32 + 33 + 34));  // sum
    for (int c = 0; c < 4; ++c) EXPECT_EQ(f[12 + c], static_cast<float>(ND));  // row not held
    // Row 2, column 1 is the fifth cell after the header; it is outside the range and still
    // written.
    EXPECT_EQ(f[12 + 4], 21.f);  // writeGridWithDate does not mask
    // Detached before weights is freed below, so that obj holds no dangling pointer.
    obj.relCellArea = nullptr;

    // writeGrid masks outside the ranges, in the file and in the grid.
    obj.writeGrid("m.asc", g, true, false, false);
    // Masking changes the caller's grid as well as the file, so code that needs the full field
    // afterwards has to keep a copy.
    EXPECT_EQ(g[2][1], ND);
    EXPECT_EQ(g[2][4], ND);
    EXPECT_EQ(g[2][2], 22);
    EXPECT_EQ(g[3][1], ND);
    EXPECT_EQ(slurp("m.asc"),
              "ncols\t4\nnrows\t3\nxllcorner\t1000.000000\nyllcorner\t2000.000000\ncellsize\t100.000000\n"
              "nodata_value\t-9999.000000\n-9999\t-9999\t-9999\t-9999\n-9999\t22\t23\t-9999\n"
              "-9999\t-9999\t-9999\t-9999\n");
    // Freed with the row bounds it was allocated with, since row 1 was not held.
    freeGrid(g, 2, 3);
    freeGrid(weights);
}

TEST_F(GridIO, FormChosenByFlagsAndNameByOutputDirectory) {
    // The directory is put in front of the name as it stands, with no separator added: "out_" and
    // "a.asc" give "out_a.asc". An absolute path is used without it.
    char dir[] = "out_";
    obj.outputDir = dir;
    double** g = grid(value);
    // Both the text and the double flag are set; text wins.
    obj.writeGridWithDate("a.asc", g, true, true, false, -1, -1, -1, -1, -1);
    EXPECT_EQ(slurp("out_a.asc").rfind("ncols\t4\n", 0), 0u);
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    std::string absolute = std::string(cwd) + "/abs.dbl";
    obj.writeGridWithDate(absolute.c_str(), g, false, true, false, -1, -1, -1, -1, -1);
    EXPECT_EQ(slurp("abs.dbl").size(), 24u * 8u);
    // dir is a local array, so the pointer is cleared before it goes out of scope.
    obj.outputDir = nullptr;
    freeGrid(g);
}

TEST_F(GridIO, StacksInAllForms) {
    // L is the top level, so a cell has the three values 0 to 2 and the stack 4 * 3 * 3 = 36.
    const int L = 2;
    double*** s = stack(L, [](int r, int c, int l) { return 100 * r + c + l / 10.0; });
    struct Form {
        const char* name;
        bool ascii, isDouble;
        std::size_t size;
    } forms[] = {
        {"st.asc", true, false, 0},
        {"st.bin", false, false, (12 + 36) * 4},
        {"st.dbl", false, true, (12 + 36) * 8},
    };
    for (const Form& f : forms) {
        obj.writeStack(f.name, s, L, f.ascii, f.isDouble, false);
        if (f.size) {
            EXPECT_EQ(slurp(f.name).size(), f.size) << f.name;
        }
        double*** back = nullptr;
        // readStack allocates the stack and returns the top level, not the number of values per
        // cell.
        EXPECT_EQ(obj.readStack(f.name, &back, 0), L);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c)
                for (int l = 0; l <= L; ++l)
                    EXPECT_NEAR(back[r][c][l], s[r][c][l], 1e-4) << f.name << r << c << l;
        obj.free3DMatrix(back, 1, 3);
    }
    std::string text = slurp("st.asc");
    // One value per line, with the level running fastest and then the column.
    EXPECT_NE(text.find("numlevels\t2.000000\n101\n101.1\n101.2\n102\n"), std::string::npos);
    std::string bytes = slurp("st.dbl");
    const double* h = reinterpret_cast<const double*>(bytes.data());
    EXPECT_EQ(h[11], 2);
    // Unlike a grid header, a stack header carries no computed statistics: the count stays 0.
    EXPECT_EQ(h[6], 0);
    obj.free3DMatrix(s, 1, 3);

    // One value per cell: level count 0.
    double*** one = stack(0, [](int r, int c, int) { return r * c; });
    obj.writeStack("one.asc", one, 0, true, false, false);
    EXPECT_NE(slurp("one.asc").find("numlevels\t0.000000\n1\n2\n"), std::string::npos);
    double*** back = nullptr;
    EXPECT_EQ(obj.readStack("one.asc", &back, 0), 0);
    EXPECT_EQ(back[3][4][0], 12);
    obj.free3DMatrix(back, 1, 3);
    obj.free3DMatrix(one, 1, 3);
}

TEST_F(GridIO, StackRowsNotHeldAreNodataAndAnOlderFileIsReplaced) {
    // 4000 bytes, more than the 288 of the new stack, so an old file written over without being
    // cut would show in the size.
    spit("old.dbl", std::string(4000, 'x'));
    double*** s = stack(1, [](int r, int c, int l) { return r + c + l; }, 2, 3);
    obj.writeStack("old.dbl", s, 1, false, true, false);
    std::string bytes = slurp("old.dbl");
    ASSERT_EQ(bytes.size(), (12u + 24u) * 8u);
    const double* v = reinterpret_cast<const double*>(bytes.data()) + 12;
    for (int k = 0; k < 8; ++k) EXPECT_EQ(v[k], ND);
    EXPECT_EQ(v[8], 2 + 1);
    EXPECT_EQ(v[9], 2 + 1 + 1);
    obj.free3DMatrix(s, 2, 3);
}

// One instance holds no rows outside the zones, a gathered split holds them
// as nodata: every form must write nodata there, or the file depends on the
// instance count (a single-precision netCDF stack wrote 0).
TEST_F(GridIO, RowsNotHeldAreNodataInEveryForm) {
    double*** s = stack(1, [](int r, int c, int l) { return r + c + l; }, 2, 3);
    double** g = grid([](int r, int c) { return r * c; }, 2, 3);
    struct Form {
        const char* name;
        bool ascii, isDouble, netcdf;
        // The writer adds ".nc" to the two netCDF names, so the name to read differs from the name
        // given.
        const char* readName;
    } forms[] = {
        {"held.asc", true, false, false, "held.asc"},     {"held.bin", false, false, false, "held.bin"},
        {"held.dbl", false, true, false, "held.dbl"},     {"held_f", false, false, true, "held_f.nc"},
        {"held_d", false, true, true, "held_d.nc"},
    };
    for (const Form& f : forms) {
        obj.writeStack(f.name, s, 1, f.ascii, f.isDouble, f.netcdf);
        double*** back = nullptr;
        ASSERT_EQ(obj.readStack(f.readName, &back, 0), 1) << f.name;
        for (int c = 1; c <= 4; ++c)
            for (int l = 0; l <= 1; ++l) EXPECT_EQ(back[1][c][l], ND) << f.name << " column " << c << " level " << l;
        // A held cell is checked too, so a file of nothing but nodata would not pass.
        EXPECT_NEAR(back[2][3][1], 2 + 3 + 1, 1e-6) << f.name;
        obj.free3DMatrix(back, 1, 3);

        const std::string gridName = std::string("grid_") + f.name;
        obj.writeGridWithDate(gridName.c_str(), g, f.ascii, f.isDouble, f.netcdf, -1, -1, -1, -1, -1);
        double** gb = read((f.netcdf ? gridName + ".nc" : gridName).c_str());
        for (int c = 1; c <= 4; ++c) EXPECT_EQ(gb[1][c], ND) << gridName << " column " << c;
        EXPECT_NEAR(gb[3][4], 12, 1e-6) << gridName;
        freeGrid(gb);
    }
    freeGrid(g, 2, 3);
    obj.free3DMatrix(s, 2, 3);
}

TEST_F(GridIO, HeaderMismatchIsResampledNotRefused) {
    // Corners that round down to the model's match.
    double** g = read(asciiGrid("ncols 4\nnrows 3\nxllcorner 1000.6\nyllcorner 2000.2\ncellsize 100\nnodata_value -9999\n",
                                "1 2 3 4\n5 6 7 8\n9 10 11 12\n"));
    // 1000.6 and 2000.2 round down to the model's corner, so the cells are taken over one by one;
    // a resampled cell would be a mean of neighbours.
    EXPECT_EQ(g[2][3], 7);
    freeGrid(g);
    // A nodata value above -9999 mismatches: the grid is resampled, and its
    // -1 cells are missing there, never values: the corner between 5, -1, 9
    // and 10 takes the three others at equal distance. Sampling at the
    // lower left corner of each cell.
    g = read(asciiGrid("ncols 4\nnrows 3\nxllcorner 1000\nyllcorner 2000\ncellsize 100\nnodata_value -1\n",
                       "1 2 3 4\n5 -1 7 8\n9 10 11 12\n"));
    EXPECT_DOUBLE_EQ(g[2][2], (5 + 9 + 10) / 3.0);
    // The corner (1000, 2000) touches just the south-west cell, so its value 9 comes through
    // unblended.
    EXPECT_DOUBLE_EQ(g[3][1], 9);
    EXPECT_EQ(obj.headerBuffer[5], -1);
    freeGrid(g);
    // Half the cell size (source value 10 r + c): a model corner inside
    // the source lies between four source centres; on the southern edge
    // the lowest source row is used alone.
    std::string fine;
    for (int r = 1; r <= 6; ++r)
        for (int c = 1; c <= 8; ++c) fine += std::to_string(10 * r + c) + (c < 8 ? " " : "\n");
    g = read(asciiGrid("ncols 8\nnrows 6\nxllcorner 1000\nyllcorner 2000\ncellsize 50\nnodata_value -9999\n",
                       fine.c_str()));
    // The source centres next to x = 1100 are 1075 and 1125, columns 2 and 3; next to y = 2100
    // they are 2125 and 2075, rows 4 and 5 counted from the north. That selects 42, 43, 52 and 53,
    // with the mean 47.5.
    EXPECT_DOUBLE_EQ(g[2][2], (42 + 43 + 52 + 53) / 4.0);  // corner (1100, 2100)
    EXPECT_DOUBLE_EQ(g[3][2], (62 + 63) / 2.0);            // corner (1100, 2000)
    freeGrid(g);
}

TEST_F(GridIO, HoleFillingOnReading) {
    // Takes cell (1, 4) out of the zone grid: with a fill mode its value 4 becomes nodata, without
    // one it is kept.
    zone[1][4] = ND;
    const char* rows = "1 2 3 4\n5 -9999 7 8\n9 10 11 12\n";
    double** g = read(asciiGrid(kHeader, rows), 1, 0, true);
    EXPECT_EQ(g[2][2], 2);
    EXPECT_EQ(g[1][4], ND);  // data outside the zone
    freeGrid(g);
    EXPECT_TRUE(said("y: 2 x: 2in in.asc: -9999 replaced by 2"));
    EXPECT_TRUE(said("In in.asc: 1 nodata values replaced!"));
    std::string log = slurp("modell_0.log");
    EXPECT_NE(log.find("y: 2 x: 2  in in.asc -9999.000000 replaced by 2.000000!\n"), std::string::npos) << log;
    EXPECT_NE(log.find("in in.asc: 1 nodata values replaced!\n\n"), std::string::npos);

    // Without a fill mode nothing changes.
    g = read(asciiGrid(kHeader, rows));
    EXPECT_EQ(g[2][2], ND);
    EXPECT_EQ(g[1][4], 4);
    freeGrid(g);

    // A hole with no value within ten rings.
    setGeometry(13, 1, 1, 1);
    asciiGrid("ncols 13\nnrows 1\nxllcorner 1000\nyllcorner 2000\ncellsize 100\nnodata_value -9999\n",
              "5 -9999 -9999 -9999 -9999 -9999 -9999 -9999 -9999 -9999 -9999 -9999 -9999\n");
    g = read("in.asc", 1, -3);
    // Column 11 is ten cells from the 5 in column 1 and gets it; column 12 is eleven away and gets
    // the fill value -3. Filled cells do not serve as sources, or column 12 would take the 5 from
    // column 11.
    EXPECT_EQ(g[1][11], 5);
    EXPECT_EQ(g[1][12], -3);
    freeGrid(g);
    // With strict set, the same hole stops the read with code 25 instead of taking the fill value.
    EXPECT_EQ(thrownCode([&] { read("in.asc", 1, -3, true); }), 25);
    EXPECT_TRUE(said("In in.asc is a too big hole at x/y = 12/1!"));
    EXPECT_NE(slurp("modell_0.log").find("In in.asc is a too big hole at x/y = 12/1\n!\n"), std::string::npos);
}

TEST_F(GridIO, KeepWholeAndOwnRows) {
    // This instance owns rows 2 and 3 of the three; row 1 gets no memory and its pointer stays
    // null.
    setGeometry(4, 3, 2, 3);
    double** g = read(asciiGrid(kHeader, "1 2 3 4\n5 6 7 8\n9 10 11 12\n"));
    EXPECT_EQ(g[1], nullptr);
    EXPECT_EQ(g[2][1], 5);
    freeGrid(g, 2, 3);
    // keepWhole holds the rows outside the instance's own range as well, so freeGrid runs over the
    // full grid.
    g = read("in.asc", 0, 0, false, true);
    EXPECT_EQ(g[1][1], 1);
    freeGrid(g);
    // Halo rows are held and, on one instance, stay nodata where no one
    // sends them.
    double** h = nullptr;
    // The second last argument asks for halo rows. Row 1 is the halo above row 2; the values 1 to
    // 4 that the file has for it are not put there.
    obj.readGrid("in.asc", &h, 0, 1, 0, 0, 0, 0, 0, 1, 0);
    EXPECT_EQ(h[1][1], ND);
    EXPECT_EQ(h[3][4], 12);
    freeGrid(h, 1, 3);
}

TEST_F(GridIO, GifInputWithMapping) {
    const int v = 100;
    // One value in the whole image, so that blending between pixels cannot change the result; 100
    // falls in the mapping's first exponential branch.
    gifbytes::writeFile("r.gif", gifbytes::simpleGif(4, 3, std::vector<uint8_t>(12, v)));
    // A GIF carries no corner or cell size; they come from this call and here equal the model's.
    obj.setSourceGridGeometry(1000, 2000, 100, nullptr);
    double** g = read("r.gif");
    double expect = 8.916787e-05 * std::exp(0.0767528404 * v);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) EXPECT_DOUBLE_EQ(g[r][c], expect);
    freeGrid(g);

    // Zero source corner: the composite's default geometry is stored.
    obj.setSourceGridGeometry(0, 0, 0, nullptr);
    g = read("r.gif");
    EXPECT_EQ(obj.sourceXll, 255000);
    EXPECT_EQ(obj.sourceYll, -160000);
    EXPECT_EQ(obj.sourceCellsize, 1000);
    freeGrid(g);

    // An extension label the decoder does not know. Its thrown text appears in brackets within
    // readGrid's own message, and the read stops with code 22.
    std::vector<uint8_t> bad = gifbytes::header(4, 3);
    bad.insert(bad.end(), {0x21, 0x02, 0});
    gifbytes::writeFile("bad.gif", bad);
    EXPECT_EQ(thrownCode([&] { read("bad.gif"); }), 22);
    EXPECT_TRUE(said("error reading GIF bad.gif (invalid extension type ID \"0x2\" found)"));
}

TEST_F(GridIO, OpenRetriedUntilTheFileAppears) {
    // Without this a file from an earlier run would be found at once and no retry would happen.
    std::remove("late.asc");
    std::thread later([] {
        // 300 ms lies beyond the first wait of 200 ms and within the five retries left.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        spit("late.asc", std::string(kHeader) + "1 2 3 4\n5 6 7 8\n9 10 11 12\n");
    });
    double** g = read("late.asc");
    later.join();
    EXPECT_EQ(g[3][4], 12);
    freeGrid(g);
    EXPECT_TRUE(said("error opening late.asc. Will try again in 200 ms... (retriesleft = 5)"));
}

TEST_F(GridIO, BadGridFilesAreRefusedWithTheirCode) {
    std::vector<double> dbl = {4, 3, 1000, 2000, 100, -9999, 0, 0, 0, 0, 0, 0};
    std::vector<double> shortDouble = dbl;
    // Seven cells, so row 1 is complete and row 2 ends after three; the single file below has just
    // two cells of row 1. The messages that give a row name these.
    shortDouble.resize(12 + 7);
    std::vector<float> shortSingle = {4, 3, 1000, 2000, 100, -9999, 0, 0, 0, 0, 0, 0, 1, 2};
    struct Case {
        const char* what;
        std::string bytes;  // empty: no file
        // With 0 the double file is read row by row, with 2 as a whole, which leads to a more
        // detailed message for the same short file.
        int fillMode;
        int code;
        const char* message;
    } cases[] = {
        {"missing file", "", 0, 21, "still error opening bad - no retry."},
        {"unknown form", "hello world, this is not a grid", 0, 22,
         "could not recognise file format (neither ascii, nor single, double, or GIF) for bad"},
        {"mixed-case ascii", "NcOls 4\n", 0, 22, "could not recognise file format"},
        {"ascii header cut short", "ncols 4\nnrows 3\nxllcorner", 0, 22, "error reading ascii value #3 from bad"},
        {"ascii without cells", "ncols 0\nnrows 3\nxllcorner 1\nyllcorner 1\ncellsize 1\nnodata_value -9999\n", 0, 22,
         "error reading ascii value #1 from bad"},
        {"ascii values missing", std::string(kHeader) + "1 2 3 4\n5 6\n", 0, 22,
         "error reading ascii grid bad in ASCII-Format in row 2, col 3; line 8 of the file (grid row 2) holds 2 values, "
         "the header announces 4"},
        {"ascii value not a number", std::string(kHeader) + "1 2 3 4\n5 x 7 8\n", 0, 22,
         "error reading ascii grid bad in ASCII-Format in row 2, col 2"},
        {"double file too short, read by rows", binaryOf(shortDouble), 0, 22, "error reading double grid bad"},
        {"double file too short, read whole", binaryOf(shortDouble), 2, 22,
         "error reading double grid bad (double-precision values: the file ends in row 2 of 3)"},
        {"single file too short", binaryOf(shortSingle), 0, 22,
         "error reading double grid bad (single-precision values: the file ends in row 1 of 3)"},
    };
    for (const Case& c : cases) {
        std::remove("bad");
        // Empty bytes stand for no file: the one left by the previous case is removed and not
        // written again.
        if (!c.bytes.empty()) spit("bad", c.bytes);
        // Cleared per case, so said() cannot find a message of the case before.
        console.str("");
        double** g = nullptr;
        int code = thrownCode([&] { obj.readGrid("bad", &g, c.fillMode, 1, 0, 0, 0, 0, 0, 0, 0); });
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_TRUE(said(c.message)) << c.what << "\n" << console.str();
    }
    // No grid given and none to allocate.
    spit("ok.asc", std::string(kHeader) + "1 2 3 4\n5 6 7 8\n9 10 11 12\n");
    double** none = nullptr;
    // The fourth argument forbids allocation while the pointer is null, so there is nowhere to put
    // the cells.
    EXPECT_EQ(thrownCode([&] { obj.readGrid("ok.asc", &none, 0, 0, 0, 0, 0, 1, 0, 0, 0); }), 22);
    EXPECT_TRUE(said("error reading grid ok.asc no memory allocated (pointer given to function is NULL)"));
}

TEST_F(GridIO, BadStackFilesAreRefusedWithTheirCode) {
    // Builds twelve header values and then the given number of values of 1.0. levels is the top
    // level: 1 on 4 x 3 cells needs 24 values, so 20 leave the last row short. The file with 5
    // columns gets its full 30, so what is refused is the mismatch with the model and not a lack
    // of data.
    auto doubleStack = [](double nodata, double ncols, double levels, int values) {
        std::vector<double> v = {ncols, 3, 1000, 2000, 100, nodata, 0, 0, 0, 0, 0, levels};
        v.resize(12 + static_cast<std::size_t>(values), 1.0);
        return binaryOf(v);
    };
    // Top level 1 means two values per cell. The three values of the short case therefore end with
    // column 2, level 0, and the message names level 1 as the one missing.
    const std::string asciiHeader =
        "stack_ncols\t4\nnrows\t3\nxll\t1000\nyll\t2000\ncs\t100\nnodata\t-9999\ncnt\t0\nmin\t0\nmax\t0\nsum\t0\n"
        "average\t0\nnumlevels\t1\n";
    struct Case {
        const char* what;
        std::string bytes;
        bool keepWhole;
        int code;
        const char* message;
    } cases[] = {
        {"missing file", "", false, 21, "error opening bad"},
        {"unknown form", std::string(200, 'z'), false, 22,
         "Error: could not recognize file format (ascii, single float or double float) for stack bad"},
        {"tiny file", "abc", false, 22, "error reading from bad"},
        {"other column count", doubleStack(-9999, 5, 1, 30), false, 24,
         "bad has not the specified grid measures (in gridio)\nzone.asc bad\n4 5\n3 3\n"},
        {"ascii header cut short", "stack_ncols\t4\nnrows\t3\n", false, 22, "error reading from bad"},
        {"ascii value missing", asciiHeader + "1\n2\n3\n", false, 22, "error reading ascii stack badat row 1, column 2, level 1"},
        {"double stack short, by rows", doubleStack(-9999, 4, 1, 20), false, 22, "error reading double stack badat row 1"},
        {"double stack short, whole", doubleStack(-9999, 4, 1, 20), true, 22, "error reading double stack badat row 3"},
        {"negative level count", doubleStack(-9999, 4, -3, 24), false, 22, "error reading from bad"},
    };
    for (const Case& c : cases) {
        std::remove("bad");
        if (!c.bytes.empty()) spit("bad", c.bytes);
        console.str("");
        double*** s = nullptr;
        int code = thrownCode([&] { obj.readStack("bad", &s, c.keepWhole); });
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_TRUE(said(c.message)) << c.what << "\n" << console.str();
    }
}

TEST_F(GridIO, AsciiStackWithAnotherNodataIsRefused) {
    // The twelve values are complete; the nodata value -1 alone differs from the model's. A grid
    // with it would be resampled, a stack is refused with code 24.
    spit("s.asc",
         "stack_ncols\t4\nnrows\t3\nxll\t1000\nyll\t2000\ncs\t100\nnodata\t-1\ncnt\t0\nmin\t0\nmax\t0\nsum\t0\n"
         "average\t0\nnumlevels\t0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n");
    double*** s = nullptr;
    EXPECT_EQ(thrownCode([&] { obj.readStack("s.asc", &s, 0); }), 24);
    EXPECT_TRUE(said("-9999 -1"));
}

TEST_F(GridIO, AsciiGridsAgreeWithGdal) {
    if (std::system("command -v gdalinfo > /dev/null 2>&1") != 0) GTEST_SKIP() << "gdal absent";
    setGeometry(5, 4, 1, 4);
    obj.geometry.xllcorner = 3500000;
    obj.geometry.yllcorner = 5600000;
    obj.geometry.cellsize = 250;
    // Multiples of 0.25 up to 7.25 print exactly in six digits, so the text forms can be compared
    // without a wider tolerance. The one nodata cell shows that both sides leave it out of the
    // statistics.
    double** g = grid([](int r, int c) { return r == 2 && c == 3 ? ND : r * 1.5 + c * 0.25; });
    obj.writeGridWithDate("ours.asc", g, true, false, false, -1, -1, -1, -1, -1);
    ASSERT_EQ(std::system("gdalinfo -stats ours.asc > info.txt 2>/dev/null"), 0);
    std::string info = slurp("info.txt");
    double sum = 0, minimum = 1e9, maximum = -1e9;
    int n = 0;
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 5; ++c)
            if (g[r][c] != ND) {
                sum += g[r][c];
                minimum = std::min(minimum, g[r][c]);
                maximum = std::max(maximum, g[r][c]);
                ++n;
            }
    EXPECT_NE(info.find("Size is 5, 4"), std::string::npos) << info;
    // gdalinfo reports the upper-left corner: 5600000 + 4 rows of 250 = 5601000.
    EXPECT_NE(info.find("Origin = (3500000.000000000000000,5601000.000000000000000)"), std::string::npos) << info;
    EXPECT_NE(info.find("Pixel Size = (250.000000000000000,-250.000000000000000)"), std::string::npos) << info;
    EXPECT_NE(info.find("NoData Value=-9999"), std::string::npos) << info;
    // gdalinfo divides the squares by n, unlike the grid header, which uses n - 1.
    double squares = 0;
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 5; ++c)
            if (g[r][c] != ND) squares += (g[r][c] - sum / n) * (g[r][c] - sum / n);
    char expect[200];
    std::snprintf(expect, sizeof expect, "Minimum=%.3f, Maximum=%.3f, Mean=%.3f, StdDev=%.3f", minimum, maximum,
                  sum / n, std::sqrt(squares / n));
    EXPECT_NE(info.find(expect), std::string::npos) << expect << "\n" << info;

    // A grid made by the outside tool is read as it stands.
    ASSERT_EQ(std::system("gdal_translate -q -of AAIGrid ours.asc theirs.asc > /dev/null 2>&1"), 0);
    double** back = nullptr;
    obj.readGrid("theirs.asc", &back, 0, 1, 0, 0, 0, 0, 0, 0, 0);
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 5; ++c) EXPECT_DOUBLE_EQ(back[r][c], g[r][c]) << r << "," << c;
    freeGrid(back);
    freeGrid(g);
}

TEST_F(GridIO, NetcdfFormWinsAndReadsBack) {
    double** g = grid(value);
    // netCDF wins over ASCII; the name gets its ".nc".
    obj.writeGridWithDate("nc_grid.asc", g, true, true, true, -1, -1, -1, -1, -1);
    EXPECT_EQ(slurp("nc_grid.asc").size(), 0u);
    double** back = read("nc_grid.asc.nc");
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) EXPECT_DOUBLE_EQ(back[r][c], value(r, c)) << r << "," << c;
    freeGrid(back);
    freeGrid(g);

    // A stack: each level one record of the file's record axis.
    double*** s = stack(2, [](int r, int c, int l) { return 100 * r + c + l / 10.0; });
    obj.writeStack("nc_stack", s, 2, false, true, true);
    double*** sb = nullptr;
    // Three records for levels 0 to 2; the return value is again the top level.
    EXPECT_EQ(obj.readStack("nc_stack.nc", &sb, 0), 2);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c)
            for (int l = 0; l <= 2; ++l) EXPECT_DOUBLE_EQ(sb[r][c][l], s[r][c][l]) << r << c << l;
    obj.free3DMatrix(sb, 1, 3);
    obj.free3DMatrix(s, 1, 3);
}

TEST_F(GridIO, NetcdfGridWithAnotherRasterNeedsASourceGeometry) {
    setGeometry(5, 3, 1, 3);
    double** g = grid(value);
    // A name that ends in ".nc" already is used as it is.
    obj.writeGridWithDate("five.nc", g, false, true, true, -1, -1, -1, -1, -1);
    freeGrid(g);
    // Back to the model of 4 columns: the file now has one more, and no source geometry is set
    // that would allow resampling.
    setGeometry(4, 3, 1, 3);
    EXPECT_EQ(thrownCode([&] { read("five.nc"); }), 22);
    EXPECT_TRUE(said("error assigning cell values from a netCDF file to Quorv grids from file five.nc. number of "
                     "columns (5) and/or rows (3) in nc-file not matching those in Quorv (4 and 3 resp.)."));
    double*** s = nullptr;
    // The stack reader refuses the same file with its own code and text, 24 instead of 22.
    EXPECT_EQ(thrownCode([&] { obj.readStack("five.nc", &s, 0); }), 24);
    EXPECT_TRUE(said("expected ncols: 4 <-> read from stack: 5"));
}

// netCDF coordinates are cell centres. With a source geometry set (a list
// of grids) a file on the model's raster is taken cell by cell: resampled, it
// came out as the mean of each cell and its west, south and south-west
// neighbours. A file the program wrote (edge coordinates) reads back into
// its cells; a raster half a cell off is resampled.
TEST_F(GridIO, NetcdfCentreCoordinatesOnTheModelRasterAreReadCellByCell) {
    auto field = [](int r, int c) { return 10.0 * c + r; };
    // Writes a netCDF file in text form from the first x and y coordinates, with y running south,
    // and has ncgen turn it into a .nc file. The return value is the status of that command, so on
    // a system without ncgen the assertions below fail instead of skipping.
    auto cdl = [&](const char* name, double x0, double yTop) {
        std::ostringstream s;
        s << "netcdf " << name << " {\ndimensions: time = 1 ; y = 3 ; x = 4 ;\nvariables:\n"
          << " double time(time) ; double y(y) ; double x(x) ; double v(time, y, x) ;\ndata:\n time = 0 ;\n y = "
          << yTop << ", " << yTop - 100 << ", " << yTop - 200 << " ;\n x = " << x0 << ", " << x0 + 100 << ", "
          << x0 + 200 << ", " << x0 + 300 << " ;\n v = ";
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) s << field(r, c) << (r == 3 && c == 4 ? " ;\n}\n" : ", ");
        spit(std::string(name) + ".cdl", s.str());
        return std::system(("ncgen -k nc4 -o " + std::string(name) + ".nc " + name + ".cdl").c_str());
    };
    // The model's first cell has its centre at x = 1000 + 50 and y = 2000 + 300 - 50. The second
    // file starts at x = 1100, half a cell further east.
    ASSERT_EQ(cdl("centres", 1050, 2250), 0);
    ASSERT_EQ(cdl("halfoff", 1100, 2250), 0);
    double** g = grid(field);
    obj.writeGridWithDate("edges", g, false, true, true, -1, -1, -1, -1, -1);
    freeGrid(g);
    // The source geometry equals the model's; the coordinates in the files decide between copying
    // and resampling.
    obj.setSourceGridGeometry(1000, 2000, 100, nullptr);
    auto same = [&](int r, int c) { return field(r, c); };
    // Sampled at the model cells' lower-left corners: on the centre of the
    // western file cell, midway between two rows.
    auto resampled = [&](int r, int c) {
        // Model cell c has its corner at x = 1000 + 100 (c - 1), the centre of file column c - 1,
        // and its y lies midway between the centres of rows r and r + 1. Cell (2, 3) becomes (22 +
        // 23) / 2 = 22.5 where a copy would give 32. max and min repeat the edge in the first
        // column and the last row.
        return (field(r, std::max(1, c - 1)) + field(std::min(3, r + 1), std::max(1, c - 1))) / 2;
    };
    struct Case {
        const char* name;
        std::function<double(int, int)> expected;
    } cases[] = {{"centres.nc<v>0", same}, {"edges.nc<edges>0", same}, {"halfoff.nc<v>0", resampled}};
    for (const Case& k : cases) {
        double** back = read(k.name);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c)
                EXPECT_DOUBLE_EQ(back[r][c], k.expected(r, c)) << k.name << " " << r << "," << c;
        freeGrid(back);
    }
    obj.setSourceGridGeometry(9999, 9999, 9999, nullptr);
}

// A text grid holds exactly the values its header announces, each a finite
// number (the nodata value is one); anything else would be read as if fine
// or let NaN reach an index. Resampled grids are read by the same rules.
TEST_F(GridIO, TextGridsHoldExactlyTheirFiniteValues) {
    // Corner as in the model but cells of 200, so the file takes the resampling path.
    const std::string other = "ncols 2\nnrows 2\nxllcorner 1000\nyllcorner 2000\ncellsize 200\nnodata_value -9999\n";
    struct Case {
        const char* what;
        std::string text;
        const char* message;  // empty: read as before
    };
    const Case cases[] = {
        {"one value too many", std::string(kHeader) + "1 2 3 4\n5 6 7 8\n9 10 11 12\n13\n",
         "ascii grid bad holds more values than its header announces (4 x 3); line 10 of the file (grid row 4) "
         "holds 1 value, the header announces 4"},
        {"a row with a value too many", std::string(kHeader) + "1 2 3 4\n5 6 7 8 0\n9 10 11 12\n",
         "ascii grid bad holds more values than its header announces (4 x 3); line 8 of the file (grid row 2) "
         "holds 5 values, the header announces 4"},
        {"a word after the values", std::string(kHeader) + "1 2 3 4\n5 6 7 8\n9 10 11 12 end\n",
         "ascii grid bad holds more values than its header announces (4 x 3)"},
        {"nan cell", std::string(kHeader) + "1 2 3 4\n5 6 nan 8\n9 10 11 12\n",
         "ascii grid bad: value nan in row 2, col 3 is not a finite number"},
        {"inf cell", std::string(kHeader) + "inf 2 3 4\n5 6 7 8\n9 10 11 12\n",
         "ascii grid bad: value inf in row 1, col 1 is not a finite number"},
        {"overflow to infinity", std::string(kHeader) + "1 2 3 4\n5 6 7 8\n9 10 11 -1e999\n",
         "ascii grid bad: value -inf in row 3, col 4 is not a finite number"},
        {"nan in a grid to resample", other + "1 nan\n3 4\n",
         "ascii grid bad: value nan in row 1, col 2 is not a finite number"},
        {"too many in a grid to resample", other + "1 2\n3 4\n5\n",
         "ascii grid bad holds more values than its header announces (2 x 2)"},
        {"nan as nodata value", "ncols 4\nnrows 3\nxllcorner 1000\nyllcorner 2000\ncellsize 100\nnodata_value nan\n"
                                "1 2 3 4\n5 6 7 8\n9 10 11 12\n",
         "error reading ascii value #6 from bad"},
        {"nodata cells and trailing blank lines", std::string(kHeader) + "1 -9999 3 4\n5 6 7 8\n9 10 11 -9999\n\n \n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        spit("bad", c.text);
        console.str("");
        double** g = nullptr;
        const int code = thrownCode([&] { obj.readGrid("bad", &g, 0, 1, 0, 0, 0, 0, 0, 0, 0); });
        // The case that must be accepted: -9999 is finite and stays nodata, and blank lines after
        // the last value are no extra values.
        if (c.message[0] == '\0') {
            ASSERT_EQ(code, 0) << console.str();
            EXPECT_EQ(g[1][2], ND);
            EXPECT_EQ(g[3][3], 11);
            freeGrid(g);
            continue;
        }
        EXPECT_EQ(code, 22);
        EXPECT_TRUE(said(c.message)) << console.str();
    }
}

// A header that announces far more cells or levels than its file can hold is
// refused with its file named, before the reader allocates for it (16000 x
// 16000 cells of a grid to resample would take 2 GB).
TEST_F(GridIO, HeaderLargerThanItsFileIsRefusedBeforeAllocation) {
    std::string values;
    // 48 bytes; with the line end that follows the nodata value this makes the 49 in the message
    // for the text grid. The binary files hold 24 values of 8 bytes, 192.
    for (int k = 0; k < 24; ++k) values += "1 ";
    std::vector<double> hugeDouble = {16000, 16000, 1000, 2000, 100, -9999, 0, 0, 0, 0, 0, 0};
    hugeDouble.resize(12 + 24, 1.0);
    // Top level 999999 announces one million values per cell.
    std::vector<double> manyLevels = {4, 3, 1000, 2000, 100, -9999, 0, 0, 0, 0, 0, 999999};
    manyLevels.resize(12 + 24, 1.0);
    struct Case {
        const char* what;
        std::string bytes;
        bool stack;
        const char* message;
    } cases[] = {
        {"text grid", "ncols 16000\nnrows 16000\nxllcorner 1000\nyllcorner 2000\ncellsize 100\nnodata_value -9999\n" +
                          values,
         false, "grid big announces 16000 x 16000 values, more than its 49 bytes after the header can hold"},
        {"double grid", binaryOf(hugeDouble), false, "grid big announces 16000 x 16000 values, more than its 192 bytes"},
        {"double stack of a million levels", binaryOf(manyLevels), true,
         "stack big announces 4 x 3 cells of 1000000 values, more than its 192 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        spit("big", c.bytes);
        console.str("");
        double** g = nullptr;
        double*** s = nullptr;
        const int code = thrownCode([&] {
            if (c.stack)
                obj.readStack("big", &s, 0);
            else
                obj.readGrid("big", &g, 0, 1, 0, 0, 0, 0, 0, 0, 0);
        });
        EXPECT_EQ(code, 22);
        EXPECT_TRUE(said(c.message)) << console.str();
    }
}

TEST_F(GridIO, AsciiStacksHoldExactlyTheirFiniteValues) {
    // Top level 0 is one value per cell, so the file must hold 12. The values may stand on one
    // line, and the sixth, nan, is row 2, column 2.
    const std::string header =
        "stack_ncols\t4\nnrows\t3\nxll\t1000\nyll\t2000\ncs\t100\nnodata\t-9999\ncnt\t0\nmin\t0\nmax\t0\nsum\t0\n"
        "average\t0\nnumlevels\t0\n";
    struct Case {
        const char* what;
        std::string values;
        const char* message;
    } cases[] = {
        {"one value too many", "1 2 3 4 5 6 7 8 9 10 11 12 13\n",
         "ascii stack bad holds more values than its header announces (4 x 3 cells of 1 values)"},
        {"nan value", "1 2 3 4 5 nan 7 8 9 10 11 12\n",
         "ascii stack bad: value nan at row 2, column 2, level 0 is not a finite number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        spit("bad", header + c.values);
        console.str("");
        double*** s = nullptr;
        EXPECT_EQ(thrownCode([&] { obj.readStack("bad", &s, 0); }), 22);
        EXPECT_TRUE(said(c.message)) << console.str();
    }
}

// Codes of another raster: a bilinear blend of codes 1..4 invents codes no
// table has, so a class grid takes the code of the cell that holds each
// model cell's centre, with a warning naming it. Continuous grids keep the
// blend.
TEST_F(GridIO, ClassGridsOfAnotherRasterTakeTheNearestCode) {
    // 2 x 2 cells of 200 over the model's 4 x 3 cells of 100.
    spit("codes.asc",
         "ncols 2\nnrows 2\nxllcorner 1000\nyllcorner 2000\ncellsize 200\nnodata_value -9999\n1 2\n3 4\n");
    double** g = nullptr;
    ASSERT_EQ(thrownCode([&] { obj.readGrid("codes.asc", &g, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1); }), 0);
    // The model's centres in y are 2250, 2150 and 2050. The source rows meet at 2200, so the first
    // model row takes the upper codes and the other two the lower ones; in x the source columns
    // meet at 1200, between model columns 2 and 3. Row and column 0 are padding.
    const double expected[4][5] = {{}, {0, 1, 1, 2, 2}, {0, 3, 3, 4, 4}, {0, 3, 3, 4, 4}};
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) EXPECT_EQ(g[r][c], expected[r][c]) << r << "," << c;
    EXPECT_TRUE(said("class grid codes.asc has another extent or cell size than the model raster")) << console.str();
    freeGrid(g);

    console.str("");
    g = nullptr;
    ASSERT_EQ(thrownCode([&] { obj.readGrid("codes.asc", &g, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0); }), 0);
    int blended = 0;
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c)
            if (g[r][c] != std::floor(g[r][c])) ++blended;
    // At least one cell is no whole number, which shows that the flag 0 leads to the bilinear
    // blend.
    EXPECT_GT(blended, 0);
    EXPECT_FALSE(said("class grid"));
    freeGrid(g);

    // A centre outside the source raster has no code.
    spit("small.asc", "ncols 1\nnrows 1\nxllcorner 1000\nyllcorner 2000\ncellsize 100\nnodata_value -9999\n7\n");
    g = nullptr;
    ASSERT_EQ(thrownCode([&] { obj.readGrid("small.asc", &g, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1); }), 0);
    // The 100 x 100 source cell covers the centre (1050, 2050) of model cell (3, 1) and no other.
    EXPECT_EQ(g[3][1], 7);
    EXPECT_EQ(g[3][2], ND);
    EXPECT_EQ(g[1][1], ND);
    freeGrid(g);
}

TEST(ClassGrids, IdentifiersOfCodeGrids) {
    for (const char* id : {"landuse", "landuse3", "soil_types", "irrigation_codes", "lake_codes", "regression_regions",
                           "HydrologicResponseUnits", "river_links"})
        EXPECT_TRUE(isClassGridIdentifier(id)) << id;
    // landuse_start begins with an accepted name and is still no code grid, so a prefix match
    // would not do. An empty and a null name give false. The vector type is spelled out because
    // nullptr beside string literals leaves the list without a type to deduce.
    for (const char* id : std::vector<const char*>{"ground_elevation", "albedo", "landuse_start", "temperature", "", nullptr})
        EXPECT_FALSE(isClassGridIdentifier(id)) << (id ? id : "null");
}

namespace {

// Names in dir that a write left behind besides the expected ones.
std::vector<std::string> leftovers(const std::string& dir) {
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list, the same as one with no leftovers, so
    // the caller has to make sure it exists.
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.find(".tmp") != std::string::npos) names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

}  // namespace

// A grid or stack path that is a directory cannot be opened (the system
// opens it, and the read failed as a file of no known form, code 22); a
// missing file says so too.
TEST_F(GridIO, ADirectoryIsAFileThatCannotBeOpened) {
    // Clears what an aborted earlier run may have left; a failure is ignored, and the mkdir below
    // checks the outcome.
    rmdir("isdir.asc");
    ASSERT_EQ(mkdir("isdir.asc", 0755), 0);
    std::remove("gone.asc");
    double** g = nullptr;
    double*** s = nullptr;
    const struct {
        const char* name;
        bool stack;
        const char* message;
    } cases[] = {
        {"isdir.asc", false, "still error opening isdir.asc - no retry. (Is a directory)"},
        {"gone.asc", false, "still error opening gone.asc - no retry. (No such file or directory)"},
        {"isdir.asc", true, "error opening isdir.asc (Is a directory)"},
    };
    // Both readers stop with 21 and give the system's reason in brackets after their own wording.
    for (const auto& c : cases) {
        console.str("");
        const int code = thrownCode([&] {
            if (c.stack)
                obj.readStack(c.name, &s, 0);
            else
                obj.readGrid(c.name, &g, 0, 1, 0, 0, 0, 0, 0, 0, 0);
        });
        EXPECT_EQ(code, 21) << c.message;
        EXPECT_TRUE(said(c.message)) << console.str();
    }
    rmdir("isdir.asc");
}

// A write that fails leaves neither a torn target nor its temporary file,
// keeps an older target whole, and stops with its code.
TEST_F(GridIO, FailedWritesLeaveNoPartialFile) {
    // The target is a directory: nothing can be renamed onto it.
    rmdir("isdir.asc");
    ASSERT_EQ(mkdir("isdir.asc", 0755), 0);
    double** g = grid([](int r, int c) { return r * 10 + c; });
    console.str("");
    // 26 is the code for a target that cannot be created; a write that fails part way gives 18, as
    // the full disk test shows.
    EXPECT_EQ(thrownCode([&] { obj.writeGrid("isdir.asc", g, true, false, false); }), 26);
    EXPECT_TRUE(said("error creating isdir.asc for writing in text mode.")) << console.str();
    // The directory itself must survive: the failed write may neither remove nor replace it.
    struct stat st;
    ASSERT_EQ(stat("isdir.asc", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    double*** s = stack(1, [](int r, int c, int l) { return r + c + l; });
    EXPECT_EQ(thrownCode([&] { obj.writeStack("isdir.asc", s, 1, false, true, false); }), 26);
    EXPECT_TRUE(leftovers(".").empty());
    rmdir("isdir.asc");

    // A directory without write permission (root writes anyway).
    if (geteuid() != 0) {
        mkdir("locked", 0755);
        // Read and search rights remain, so the path resolves and just the creation of a new entry
        // fails.
        chmod("locked", 0555);
        EXPECT_EQ(thrownCode([&] { obj.writeGrid("locked/x.asc", g, true, false, false); }), 26);
        EXPECT_TRUE(leftovers("locked").empty());
        chmod("locked", 0755);
        rmdir("locked");
    }
    obj.free3DMatrix(s, 1, obj.geometry.nrows);
    freeGrid(g);
}

// A run computed only to be measured leaves every grid file as it found it:
// the second start reads the state grids the first one read.
TEST_F(GridIO, WithheldOutputsLeaveTheFilesAsTheyWere) {
    const char* names[] = {"w.asc", "w.bin", "w.dbl", "ws.asc", "ws.dbl"};
    // Known content in five files, so that a write which got through is seen.
    for (const char* name : names) spit(name, "older");
    // Gone beforehand, so that its absence after the withheld write proves that nothing was
    // created.
    remove("w_nc.asc.nc");
    double** g = grid([](int r, int c) { return r * 10 + c; });
    double*** s = stack(1, [](int r, int c, int l) { return r + c + l; });
    withholdOutputs(true);
    obj.writeGrid("w.asc", g, true, false, false);
    obj.writeGrid("w.bin", g, false, false, false);
    obj.writeGrid("w.dbl", g, false, true, false);
    obj.writeStack("ws.asc", s, 1, true, false, false);
    obj.writeStack("ws.dbl", s, 1, false, true, false);
    obj.writeGridWithDate("w_nc.asc", g, true, true, true, -1, -1, -1, -1, -1);
    // Left on, the switch would also hold back the write further down, which shows that output
    // works again.
    withholdOutputs(false);
    for (const char* name : names) EXPECT_EQ(slurp(name), "older") << name;
    struct stat st;
    EXPECT_NE(stat("w_nc.asc.nc", &st), 0);
    EXPECT_TRUE(leftovers(".").empty());
    // Put in place again once the measuring is over.
    obj.writeGrid("w.asc", g, true, false, false);
    EXPECT_NE(slurp("w.asc"), "older");
    obj.free3DMatrix(s, 1, obj.geometry.nrows);
    freeGrid(g);
}

// A full disk: a small file system mounted for the test (root only).
TEST_F(GridIO, WritesOnAFullDiskLeaveTheOlderFileWhole) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    mkdir("full", 0755);
    // 64 KiB is less than the outputs need: 40000 text values take at least 80000 bytes with their
    // separators, and the double grid takes 320096.
    if (std::system("mount -t tmpfs -o size=64k tmpfs full 2>/dev/null") != 0)
        GTEST_SKIP() << "no tmpfs mount here";
    setGeometry(200, 200, 1, 200);
    double** g = grid([](int r, int c) { return r * 1000.123 + c; });
    double*** s = stack(1, [](int r, int c, int l) { return r + c + l; });
    struct Case {
        const char* what;
        const char* target;
        // The lambdas refer to g and s, so these may be freed only after the loop.
        std::function<void()> write;
        int code;
    };
    const Case cases[] = {
        {"text grid", "full/g.asc", [&] { obj.writeGrid("full/g.asc", g, true, false, false); }, 18},
        {"double grid", "full/g.dbl", [&] { obj.writeGrid("full/g.dbl", g, false, true, false); }, 18},
        {"text stack", "full/s.asc", [&] { obj.writeStack("full/s.asc", s, 1, true, false, false); }, 18},
        {"double stack", "full/s.dbl", [&] { obj.writeStack("full/s.dbl", s, 1, false, true, false); }, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Small enough to fit; it is the content that must still be there after the failure.
        spit(c.target, "older\n");
        console.str("");
        EXPECT_EQ(thrownCode(c.write), c.code);
        EXPECT_TRUE(said("write error ")) << console.str();
        EXPECT_EQ(slurp(c.target), "older\n");
        // A temporary file left behind would also take the space that the next case's first write
        // needs.
        EXPECT_TRUE(leftovers("full").empty());
    }
    obj.free3DMatrix(s, 1, 200);
    freeGrid(g);
    // Unmounted before rmdir, which cannot remove a mount point in use.
    EXPECT_EQ(std::system("umount full"), 0);
    rmdir("full");
}
