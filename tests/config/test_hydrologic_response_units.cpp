// "[SpinUp]" and the hydrologic response units on one instance.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "config/HydrologicResponseUnits.h"
#include "startup_grid_fixture.h"

namespace {

// Runs createHydrologicResponseUnits on grids of a few cells and checks the settings, unit list,
// unit and master grids, table entries and error codes it leaves behind. A fixture test sets the
// zones, adds its input grids, writes control.txt and then calls run, which fills the members of
// this struct. Tests that run several cases release the list between them. The last test needs no
// fixture: it passes first-cell candidates of several instances to unitsInGridOrder and compares
// the merged order.
struct Hrus : StartupGridFixture {
    SpinUpSettings settings;
    HruList* list = nullptr;
    HruGridState grids;
    // The release also runs after tests whose loops have already released the list, and after runs
    // that stopped early, so it has to accept both states.
    void TearDown() override {
        releaseHydrologicResponseUnits(list);
        StartupGridFixture::TearDown();
    }
    // The leading [other] section makes the reader search for [SpinUp], and an empty argument
    // gives a file without that section. The temporary stream closes at the end of the statement,
    // so the file is complete before run opens it.
    void control(const std::string& spinUp) { std::ofstream("control.txt") << "[other]\n1\n" << spinUp; }
    void run() { createHydrologicResponseUnits(mo, settings, list, grids, configGridCount); }
    // The unit grid stores indexes into the list as doubles, with rows and columns counted from 1.
    // Use it only for cells that have a unit, since any other value is no valid index.
    std::string keyOf(int r, int k) { return (*list)[static_cast<int>(grids.units[r][k])]->key; }
};

TEST_F(Hrus, NoSpinUp) {
    setZones(filledRows(2, 2, 1));
    // A missing section and a switch of 0 have to give the same result; the values after the 0
    // must not reach the settings.
    for (const char* text : {"", "[SpinUp]\n0  switch\n1 2\n1\n"}) {
        SCOPED_TRACE(text);
        control(text);
        // Preset to a value other than 0, so that the 0 expected below shows that the run resets
        // it.
        settings.repeatCnt = 7;
        run();
        EXPECT_EQ(settings.spinUpSwitch, 0);
        EXPECT_EQ(settings.doTemperaturePreSpinUp, 0);
        EXPECT_EQ(settings.repeatCnt, 0);
        // Without spin-up one unit with number 0 and an empty key remains, and no unit grid is
        // created.
        ASSERT_EQ(list->size(), 1u);
        EXPECT_EQ((*list)[0]->number, 0);
        EXPECT_EQ((*list)[0]->key, "");
        EXPECT_EQ(grids.units, nullptr);
        EXPECT_EQ(table[2].fileName, nullptr);
        EXPECT_EQ(mo.controlFile, nullptr);
        releaseHydrologicResponseUnits(list);
    }
}

TEST_F(Hrus, ElevationClassesOfWidth100) {
    setZones(parseRows({"1 1 1 x", "1 1 1 1"}));
    // With a width of 100 the values 0, 99.99, 5 and 50 fall into class 0, and 1250 and 1299 into
    // class 12: 1299 / 100 = 12.99 is cut, not rounded.
    addGrid(2, "[elevation_model]", "dem.asc", parseRows({"0 99.99 1250 5", "1250 50 x 1299"}));
    control("[SpinUp]\n1   switch\n1 3   pre-spin-up and repetitions\n1   one class grid\n"
            "elevation_model 100 linear   classes of 100 m\n");
    run();
    EXPECT_EQ(settings.spinUpSwitch, 1);
    EXPECT_EQ(settings.doTemperaturePreSpinUp, 1);
    EXPECT_EQ(settings.repeatCnt, 3);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[1]->key, "0000'");
    EXPECT_EQ((*list)[2]->key, "0012'");
    // Class 12 also occurs at (2,1) and (2,4), but (1,3) comes first in row order and so becomes
    // the master.
    EXPECT_EQ((*list)[2]->masterRow, 1);
    EXPECT_EQ((*list)[2]->masterColumn, 3);
    const Rows units = parseRows({"1 1 2 x", "2 1 x 2"});
    // The master grid carries a unit's number at its first cell only; the unit's other cells hold
    // nodata.
    const Rows masters = parseRows({"1 x 2 x", "x x x x"});
    for (int r = 1; r <= 2; ++r)
        for (int k = 1; k <= 4; ++k) {
            // Row 1 has zones in columns 1 to 3 only, so this cell keeps 0 instead of the nodata
            // value that (2,3) gets.
            if (r == 1 && k == 4) {
                EXPECT_EQ(grids.units[r][k], 0.0);  // outside the column range
                continue;
            }
            EXPECT_EQ(grids.units[r][k], units[r - 1][k - 1]) << r << "," << k;
            EXPECT_EQ(grids.masters[r][k], masters[r - 1][k - 1]) << r << "," << k;
        }
    EXPECT_STREQ(table[grids.unitsPosition].fileName, "All_HydrologicResponseUnits");
    EXPECT_STREQ(table[grids.mastersPosition].fileName, "Master_HydrologicResponseUnits");
    EXPECT_STREQ(table[grids.mastersPosition].name, "MasterHydrologicResponseUnits");
    EXPECT_EQ(mo.hruGrid, grids.units);
    EXPECT_EQ(configGridCount, 2);
    // Written by the instance under its number, and gathered under the plain name.
    for (const char* file : {"All_HydrologicResponseUnits_000", "Master_HydrologicResponseUnits_000",
                             "All_HydrologicResponseUnits", "Master_HydrologicResponseUnits"}) {
        AsciiGrid written;
        EXPECT_TRUE(written.read(file)) << file;
    }
}

TEST_F(Hrus, KeysOfSeveralClassGrids) {
    struct {
        const char* title;
        const char* lines;  // numGrids and class lines
        double a, b;        // values of grid a and grid b at the cell
        // Each class adds four characters and an apostrophe, in the order of the class lines.
        // Linear classes round down: -25 / 10 = -2.5 becomes -3, written as -003. The square root
        // form gives sqrt(|-16|) / 1 = 4 and sqrt(100) / 2 = 5, and is also chosen by words that
        // merely contain sqrt.
        const char* key;
    } cases[] = {
        {"two grids", "2\na 100 linear\n[b] 1 linear\n", 1250, 3.5, "0012'0003'"},
        {"second grid without data ends the key", "2\na 100 linear\nb 1 linear\n", 1250, -9999, "0012'"},
        {"square root of the absolute value", "1\nb 1 sqrt_spacing\n", 0, -16, "0004'"},
        {"square root of a positive value", "1\na 2 mysqrt\n", 100, 0, "0005'"},
        {"negative linear class", "1\nb 10 lin\n", 0, -25, "-003'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        reset();
        setZones(filledRows(1, 1, 1));
        addGrid(2, "[elevation_model]", "dem.asc", filledRows(1, 1, 0));
        addGrid("a", "a.asc", filledRows(1, 1, c.a));
        addGrid("[b]", "b.asc", filledRows(1, 1, c.b));
        // Here the pre-spin-up value 0 and the repetition count 2 stand on separate lines.
        control(std::string("[SpinUp]\n1\n0\n2\n") + c.lines);
        run();
        EXPECT_EQ(settings.repeatCnt, 2);
        ASSERT_EQ(list->size(), 2u);
        EXPECT_EQ(keyOf(1, 1), c.key);
        releaseHydrologicResponseUnits(list);
    }
}

TEST_F(Hrus, ControlFileAndGridFailures) {
    struct {
        const char* title;
        const char* spinUp;
        int code;
        const char* message;
    } cases[] = {
        {"switch missing", "[SpinUp]\nyes\n", 17, "SpinUp-switch not found; not found!"},
        {"pre-spin-up missing", "[SpinUp]\n1\n", 17, "doTemperaturePreSpinUp not found"},
        {"repetitions missing", "[SpinUp]\n1\n1 no\n", 17, "repeatCnt not found"},
        {"grid count missing", "[SpinUp]\n1\n1 2\n", 17, "numGrids not found"},
        {"class line short", "[SpinUp]\n1\n1 2\n1\nelevation wide\n", 17, " error reading HRU defintions "},
        {"class grid unknown", "[SpinUp]\n1\n1 2\n1\nsnow 10 linear\n", 33, "snow, [snow] or snow"},
        {"class above 9999", "[SpinUp]\n1\n1 2\n1\nelevation 0.01 linear\n", 1031,
         "Creating HRUs resulted in a re-classify result of 10000 for grid elevation at row=1 and col=2. Only "
         "10'000 Classes are allowed for each grid."},
        {"no unit grid given", "[SpinUp]\n1\n1 2\n0\n", 1030,
         "standard grid with identifier HydrologicResponseUnits not found (Hydrologic Respond Units, HRU; used for "
         "SpinUp mode)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        reset();
        setZones(filledRows(1, 2, 1));
        // Column 2 triggers the class limit: 5 / 0.01 = 500 still fits, but 100 / 0.01 = 10000
        // needs a fifth digit, so the message names col=2.
        addGrid(2, "elevation", "dem.asc", parseRows({"5 100"}));
        control(c.spinUp);
        EXPECT_EQ(codeOf([&] { run(); }), c.code);
        EXPECT_TRUE(said(c.message)) << console.str();
        // The control file pointer has to be cleared on the failing paths too.
        EXPECT_EQ(mo.controlFile, nullptr);
        releaseHydrologicResponseUnits(list);
    }
    reset();
    setZones(filledRows(1, 2, 1));
    // The cases above leave control.txt behind, so it has to go before the open can fail.
    std::remove("control.txt");
    EXPECT_EQ(codeOf([&] { run(); }), 28);
    EXPECT_TRUE(said("Error opening control.txt"));
}

TEST_F(Hrus, GivenUnitGridIsRenumbered) {
    setZones(parseRows({"1 1 1 1", "1 1 x 1"}));
    addGrid(2, "[elevation_model]", "dem.asc", filledRows(2, 4, 0));
    // Numbers follow the first occurrence in row order: 7, 3, nodata, 12 and 5 become units 1 to
    // 5. The 5 stands only at (2,3), outside the zones, and still gets a list entry.
    addGrid("HydrologicResponseUnits", "hru.asc", parseRows({"7 3 7 x", "3 12 5 12"}));
    // The repetition count may stand alone on the line after the pre-spin-up value.
    control("[SpinUp]\n1\n0\n4\n0  unit grid given\n");
    run();
    EXPECT_EQ(settings.repeatCnt, 4);
    const Rows units = parseRows({"1 2 1 3", "2 4 x 4"});
    const Rows masters = parseRows({"1 2 x 3", "x 4 x x"});
    for (int r = 1; r <= 2; ++r)
        for (int k = 1; k <= 4; ++k) {
            if (r == 2 && k == 3) continue;  // outside the zones, inside the range: the nodata class
            EXPECT_EQ(grids.units[r][k], units[r - 1][k - 1]) << r << "," << k;
            EXPECT_EQ(grids.masters[r][k], masters[r - 1][k - 1]) << r << "," << k;
        }
    // Every value met forms a class, the nodata value included.
    ASSERT_EQ(list->size(), 6u);
    EXPECT_EQ((*list)[3]->key, "-9999");
    EXPECT_EQ((*list)[5]->key, "5");
    // With a given unit grid this file name has no underscore, unlike the name used when classes
    // are built.
    EXPECT_STREQ(table[grids.mastersPosition].fileName, "MasterHydrologicResponseUnits");
    EXPECT_EQ(configGridCount, 2);
}

}  // namespace

// The units of the whole grid from the first cells each instance met: the
// order the instances' lists arrive in, and which instance met a key first,
// must not change the numbers or masters.
TEST(UnitsInGridOrder, FirstCellInRowOrderIsTheMaster) {
    struct {
        const char* title;
        std::vector<HruCandidate> candidates;
        // One entry per key, sorted by row and then by column. In the second case key a is met at
        // (4,1) and (3,9); the row decides before the column, so (3,9) is kept, and b at (2,7)
        // goes ahead of it.
        std::vector<HruCandidate> expected;
    } cases[] = {
        {"one instance keeps its order", {{"a", 1, 2, 0}, {"b", 1, 5, 0}, {"c", 3, 1, 0}},
         {{"a", 1, 2, 0}, {"b", 1, 5, 0}, {"c", 3, 1, 0}}},
        {"a key on two instances: the earlier row wins, lists in any order",
         {{"a", 4, 1, 1}, {"c", 5, 3, 1}, {"b", 2, 7, 0}, {"a", 3, 9, 0}},
         {{"b", 2, 7, 0}, {"a", 3, 9, 0}, {"c", 5, 3, 1}}},
        {"a row shared by two instances: the earlier column wins",
         {{"a", 2, 6, 0}, {"b", 1, 1, 0}, {"a", 2, 2, 1}, {"b", 2, 1, 1}},
         {{"b", 1, 1, 0}, {"a", 2, 2, 1}}},
        {"three instances, numbering follows the masters, not the keys",
         {{"z", 1, 3, 2}, {"y", 1, 2, 1}, {"x", 1, 1, 0}, {"z", 2, 1, 0}},
         {{"x", 1, 1, 0}, {"y", 1, 2, 1}, {"z", 1, 3, 2}}},
        {"nothing met", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const std::vector<HruCandidate> got = unitsInGridOrder(c.candidates);
        // The loop below indexes both vectors by the same i, so a difference in size has to end
        // the test first.
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].key, c.expected[i].key) << i;
            EXPECT_EQ(got[i].row, c.expected[i].row) << i;
            EXPECT_EQ(got[i].column, c.expected[i].column) << i;
            EXPECT_EQ(got[i].instance, c.expected[i].instance) << i;
        }
    }
}
