// [variable_grids]: grids made from their default value, registered after the
// configuration's grids, and the failures of the section.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "FrameFixture.h"
#include "config/VariableGrids.h"

namespace {

// Checks the reading of the variable grids: matrices that are created in memory from a default
// value and entered in the grid table behind the grids of the configuration. A test may first
// register grids and set configGridCount, which together decide the position of the first variable
// grid; read() then writes the control file and runs readVariableGrids on it. The outcome is seen
// in the grid table, in vars, in the raised configGridCount and in the console. Everything shares
// the object mo, so matrices made by a test must be freed before the base fixture is torn down.
struct VariableGridsTest : FrameFixture {
    VariableGrids vars;
    int configGridCount = 0;

    void SetUp() override {
        FrameFixture::SetUp();
        // Two rows by three columns, with no data at (1,2) and (2,1). Grids filled with a default
        // value keep these two holes.
        grid({{1, ND, 2}, {ND, 3, 3}}, 1, "zones");
        std::strcpy(mo.controlFileName, "control.txt.intern");
    }
    void TearDown() override {
        // Grids that a test registers without a matrix have null data and are skipped. The pointer
        // is cleared after freeing so that the base TearDown finds no freed matrix, and it must
        // run last because the geometry is needed here.
        for (int p = 3; p < GRID_TABLE_SIZE; ++p) {
            GridTableEntry& e = mo.gridTable[p];
            if (e.data && e.rowTo > 0) mo.freeMatrix(e.data, e.rowFrom, e.rowTo, 1, mo.geometry.ncols, mo.geometry.nrows);
            e.data = nullptr;
        }
        FrameFixture::TearDown();
    }
    // The temporary stream is destroyed at the end of its statement, which closes the file, so the
    // whole text is on disk before the reader opens it. configGridCount carries over from one call
    // to the next.
    int read(const std::string& text) {
        std::ofstream("control.txt.intern") << text;
        console.str("");
        return thrownCode([&] { readVariableGrids(mo, vars, configGridCount, 1, mo.geometry.nrows); });
    }
    // A control-file text, the code it ends with (0: read whole) and a text
    // the console shows.
    struct Case {
        const char* what;
        std::string text;
        int code;
        std::string message;
    };
    void expectCases(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(read(c.text), c.code);
            EXPECT_TRUE(said(c.message)) << console.str();
            // Holds for good and failing texts alike: the reader uses a handle of its own and
            // leaves this one null.
            EXPECT_EQ(mo.controlFile, nullptr);
        }
    }
};

TEST_F(VariableGridsTest, GridsMadeFromTheirDefaultValue) {
    // Two configuration grids before: the variable grids follow them.
    mo.registerGrid(2, "dem.asc", nullptr, nullptr, 0, "[elevation_model]", 0, 1, 2);
    mo.registerGrid(3, "x.asc", nullptr, nullptr, 0, "x", 0, 1, 2);
    // Variable grids begin at configGridCount + 3, here 1 + 3 = 4, right behind the two registered
    // above. Reading two grids raises the count from 1 to 3.
    configGridCount = 1;
    ASSERT_EQ(read("[other]\n1\n[variable_grids]\n2 # count\n"
                   "store.asc soil_storage 0 5 # comment\n11\n0\n"
                   "other.asc ponding 1 0.25\n0\n7\n"),
              0)
        << console.str();
    EXPECT_EQ(configGridCount, 3);
    EXPECT_EQ(vars.count, 2);
    EXPECT_EQ(vars.firstPosition, 4);
    // Read codes are numbered from 1 like the grids; element 0 is only a filler.
    EXPECT_EQ(vars.readCodes, (std::vector<int>{0, 0, 7}));

    const GridTableEntry& store = mo.gridTable[4];
    EXPECT_STREQ(store.fileName, "store.asc");
    EXPECT_STREQ(store.name, "soil_storage");
    // The write code is split into its decimal digits, so 11 gives 1 for the units and 1 for the
    // tens.
    EXPECT_EQ(store.writeUnits, 1);
    EXPECT_EQ(store.writeTens, 1);
    EXPECT_EQ(store.rowFrom, 1);
    EXPECT_EQ(store.rowTo, 2);
    // The identifier soil_storage ties the grid to this field. Both point to the same matrix, so
    // it must be freed only once, which TearDown does through the table.
    EXPECT_EQ(vars.soilStorage, store.data);
    const double expected[2][3] = {{5, ND, 5}, {ND, 5, 5}};
    // The matrix counts rows and columns from 1, the expected array from 0.
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 3; ++j) EXPECT_EQ(store.data[i][j], expected[i - 1][j - 1]);

    EXPECT_STREQ(mo.gridTable[5].name, "ponding");
    EXPECT_EQ(mo.gridTable[5].data[2][2], 0.25);
    // The object's own handle is untouched.
    EXPECT_EQ(mo.controlFile, nullptr);
}

TEST_F(VariableGridsTest, NoVariableGrids) {
    ASSERT_EQ(read("[variable_grids]\n0\n"), 0);
    EXPECT_EQ(configGridCount, 0);
    EXPECT_EQ(vars.count, 0);
    EXPECT_EQ(mo.gridTable[3].fileName, nullptr);
}

TEST_F(VariableGridsTest, Failures) {
    // A grid needs four values on its first line, then a write code and a read code; the texts
    // break off at one place after the other. An identifier of 101 characters is just over the
    // limit.
    expectCases({
        {"no section", "[standard_grids]\n0\n", 17, "[variable_grids]; (EOF)not found!"},
        {"count unreadable", "[variable_grids]\nsome\n", 17, " number of variable grids ; defaultsnot found!"},
        {"no default value", "[variable_grids]\n1\nstore.asc soil_storage 0\n", 17,
         "\nfile for vargrid 1 or the identifier or the fillcode or the defaultvalue (which is new in version 7.7) in "
         "; defaultsnot found!"},
        {"write code missing", "[variable_grids]\n1\nstore.asc soil_storage 0 1\n", 17,
         "Writegrid for a variable grid ; defaultsnot found!"},
        {"read code missing", "[variable_grids]\n1\nstore.asc soil_storage 0 1\n0\n", 17,
         "Readgrid for a variable grid ; defaultsnot found!"},
        {"identifier too long", "[variable_grids]\n1\nstore.asc " + std::string(101, 's') + " 0 1\n0\n0\n", 17,
         "has more than 100 characters"},
    });
}

// Read by position: a line written twice leaves one over before the next
// header, and the values after it stand one line too low.
TEST_F(VariableGridsTest, LinesLeftOverStop) {
    // Only values count as left over: comments and lines that are blank or hold just spaces may
    // stand before the next header.
    expectCases({
        {"no grids, count written twice", "[variable_grids]\n0\n0\n[substance_transport]\n0\n", 17,
         "line 3: [variable_grids] holds more lines than its values (\"0\" is left over)!"},
        {"read code written twice", "[variable_grids]\n1\nstore.asc soil_storage 0 1\n0\n0\n0\n", 17,
         "line 6: [variable_grids] holds more lines than its values (\"0\" is left over)!"},
        {"blank lines before the next header", "[variable_grids]\n0 # count\n\n   \n[substance_transport]\n0\n", 0,
         ""},
    });
}

TEST_F(VariableGridsTest, ControlFileMissing) {
    std::strcpy(mo.controlFileName, "absent.intern");
    EXPECT_EQ(thrownCode([&] { readVariableGrids(mo, vars, configGridCount, 1, 2); }), 28);
    EXPECT_TRUE(said("error opening absent.intern"));
}

TEST_F(VariableGridsTest, GridTablePositionsRunOut) {
    // Every position taken: no free position at all.
    for (int p = 2; p <= 999; ++p) mo.registerGrid(p, "g", nullptr, nullptr, 0, "g", 0, 1, 2);
    EXPECT_EQ(read("[variable_grids]\n1\nv.asc v 0 1\n0\n0\n"), 12);
    EXPECT_TRUE(said("no free grid found in memory (an Position 1000)\n"));
}

TEST_F(VariableGridsTest, ATakenPositionIsNeverOverwritten) {
    // A gap below: the first free position is 3, but configGridCount + 3 = 4
    // already holds a grid.
    mo.registerGrid(2, "dem.asc", nullptr, nullptr, 0, "[elevation_model]", 0, 1, 2);
    mo.registerGrid(4, "kept.asc", nullptr, nullptr, 0, "kept", 0, 1, 2);
    configGridCount = 1;
    EXPECT_EQ(read("[variable_grids]\n1\nv.asc v 0 1\n0\n0\n"), 12);
    EXPECT_STREQ(mo.gridTable[4].name, "kept");
    // The last position the grid table accepts is 999.
    configGridCount = 997;
    // 997 + 3 = 1000 is one past that position, so the read stops even though position 3 is still
    // free.
    EXPECT_EQ(read("[variable_grids]\n1\nv.asc v 0 1\n0\n0\n"), 12);
}

}  // namespace
