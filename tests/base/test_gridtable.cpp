// Grid table: registration with its write-code digits, the two lookup stop
// rules, release safety and the fatal texts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/GridTable.h"
#include "base/modelobject.h"

namespace {

// Gives each test a modelobject with a fresh grid table. Tests register entries through add, look
// them up or release them, then read the entries directly; refusals arrive as thrown integers and
// as text in console.
struct GridTable : ::testing::Test {
    std::ostringstream console;
    DiagStream diag{"diag.xml", 4, console};
    // Members are built in declaration order, so console must stand before diag and diag before
    // obj, which takes its address.
    modelobject obj{&diag, "control.txt", 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
    // rows has just two pointers although add registers rows 2 to 5. That works because the table
    // stores the address without following it; a test that read cells through data would run past
    // the array.
    double cells[8] = {};
    double* rows[2] = {cells, cells};  // stands in for a grid; the table never reads it

    void SetUp() override {
        std::strcpy(obj.moduleName, "testmod");
        obj.geometry.ncols = 4;
        obj.geometry.nrows = 6;
        obj.gridTable = newGridTable();
    }
    void TearDown() override {
        // Entries are released before the table that holds them is deleted. Entries a test has
        // already released, or never registered, pass through the same call, which accepts them.
        for (int i = 0; i < GRID_TABLE_SIZE; ++i) obj.releaseGrid(i);
        deleteGridTable(obj.gridTable);
        obj.releaseAll();
    }

    // The file name passed here is a temporary that dies when the call ends, so registration has
    // to keep its own copy; the tests read the stored names afterwards. With withData false the
    // entry gets a name but a null matrix.
    void add(int index, const std::string& name, bool withData = true, int writeCode = 0) {
        obj.registerGrid(index, (name + ".asc").c_str(), withData ? rows : nullptr, nullptr, 1, name.c_str(),
                         writeCode, 2, 5);
    }

    // Returns the integer that f throws, or 0 when it ends normally. Exceptions of another type
    // pass through to the test framework, which reports a failure.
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

TEST_F(GridTable, NewTableDefaults) {
    const GridTableEntry& unused = obj.gridTable[0];
    EXPECT_EQ(unused.stackLevels, 0);
    EXPECT_EQ(unused.readCode, 0);
    // Samples the first usable entry, one in the middle and the last of the table. Entry 1000 gets
    // the defaults too, though registering it is refused.
    for (int i : {1, 500, 1000}) {
        const GridTableEntry& e = obj.gridTable[i];
        EXPECT_EQ(e.stackLevels, 1);
        EXPECT_EQ(e.stepCount, 1.0);
        EXPECT_EQ(e.periodicity[0], -1);
        EXPECT_EQ(e.periodicity[1], -1);
        EXPECT_EQ(e.periodicity[2], 0);
        EXPECT_EQ(e.persistent, 1);
        EXPECT_EQ(e.readCode, 1);
        EXPECT_EQ(e.fileName, nullptr);
        EXPECT_EQ(e.data, nullptr);
    }
}

TEST_F(GridTable, RegistrationStoresTheEntry) {
    obj.registerGrid(1, "in/zones.asc", rows, nullptr, 3, "zones", 1, 2, 5);
    const GridTableEntry& e = obj.gridTable[1];
    EXPECT_STREQ(e.fileName, "in/zones.asc");
    // With no output name set beforehand, the entry gets one equal to the file name and marks it
    // as its own, so that release clears it.
    EXPECT_STREQ(e.outputName, "in/zones.asc");
    EXPECT_EQ(e.ownsOutputName, 1);
    EXPECT_STREQ(e.name, "zones");
    EXPECT_EQ(e.data, rows);
    EXPECT_EQ(e.stackLevels, 3);
    EXPECT_EQ(e.rowFrom, 2);
    EXPECT_EQ(e.rowTo, 5);
    EXPECT_EQ(e.stepCount, 0.0);

    // A standard grid brings its own output name; the table neither replaces nor frees it.
    char outname[TEXT_BUFFER] = "out/elevation";
    // Set before add, because registration keeps an output name that is already there. The array
    // lives on the stack, so releaseGrid must not free it; ownsOutputName 0 marks that.
    obj.gridTable[2].outputName = outname;
    add(2, "elevation");
    EXPECT_EQ(obj.gridTable[2].outputName, outname);
    EXPECT_EQ(obj.gridTable[2].ownsOutputName, 0);
    obj.releaseGrid(2);
    EXPECT_EQ(obj.gridTable[2].outputName, outname);
    EXPECT_STREQ(outname, "out/elevation");
    // outname ends with this test body, but TearDown still visits entry 2; clearing the pointer
    // keeps the table from holding a dangling address.
    obj.gridTable[2].outputName = nullptr;
}

TEST_F(GridTable, WriteCodeDigits) {
    struct Case {
        int code, units, tens, wantMin, wantMax, vegMode;
    };
    // Each decimal digit of the code is a setting of its own. For 1321 the units are 1 and the
    // tens 2, the hundreds digit 3 asks for minimum and maximum together (1 is minimum alone, 2
    // maximum alone), and the thousands digit 1 becomes vegPeriodMode.
    const Case cases[] = {
        {1321, 1, 2, 1, 1, 1}, {200, 0, 0, 0, 1, 0}, {100, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 0, 0},
        {2035, 5, 3, 0, 0, 2}, {411, 1, 1, 0, 0, 0},  // hundreds digit 4: neither minimum nor maximum
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        add(3, "grid", true, c.code);
        const GridTableEntry& e = obj.gridTable[3];
        EXPECT_EQ(e.writeUnits, c.units);
        EXPECT_EQ(e.writeTens, c.tens);
        EXPECT_EQ(e.wantMin, c.wantMin);
        EXPECT_EQ(e.wantMax, c.wantMax);
        EXPECT_EQ(e.vegPeriodMode, c.vegMode);
        // Each wanted accumulator: zeroed rows 2..5 over 4 columns, and its own file-name copy.
        const struct {
            bool wanted;
            double** grid;
            const char* fileName;
        } accumulators[] = {{c.tens != 0, e.sumGrid, e.sumFileName},
                            {c.wantMin != 0, e.minGrid, e.minFileName},
                            {c.wantMax != 0, e.maxGrid, e.maxFileName},
                            {c.vegMode != 0, e.vegPeriodGrid, e.vegPeriodFileName}};
        for (const auto& a : accumulators) {
            if (!a.wanted) {
                EXPECT_EQ(a.grid, nullptr);
                EXPECT_EQ(a.fileName, nullptr);
                continue;
            }
            ASSERT_NE(a.grid, nullptr);
            // Row pointers outside the registered range 2 to 5 stay null, so a loop over the whole
            // grid must not dereference row 1 or 6.
            EXPECT_EQ(a.grid[1], nullptr);
            EXPECT_EQ(a.grid[6], nullptr);
            for (int r = 2; r <= 5; ++r)
                for (int col = 0; col <= 4; ++col) EXPECT_EQ(a.grid[r][col], 0.0);
            ASSERT_NE(a.fileName, nullptr);
            EXPECT_STREQ(a.fileName, "grid.asc");
            EXPECT_NE(a.fileName, e.fileName);
        }
        obj.releaseGrid(3);
    }
}

TEST_F(GridTable, FindGridStopRules) {
    add(1, "zones");
    add(2, "elevation");
    add(3, "pending", false);  // registered, matrix not stored yet
    add(4, "rain");
    add(5, "temp");

    struct Case {
        const char* name;
        bool scanPastEmptyData;
        int index;
    };
    // Entry 3 has a name and no matrix. Without scanPastEmptyData the search stops there, so rain
    // at 4 gives 0; with it the search goes on and gives 4. Names must match in full and in case,
    // hence 0 for rai and Rain.
    const Case cases[] = {
        {"zones", false, 1},  {"elevation", false, 2}, {"pending", false, 0}, {"pending", true, 3},
        {"rain", false, 0},   {"rain", true, 4},       {"temp", true, 5},     {"snow", true, 0},
        {"Rain", true, 0},    {"rai", true, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(obj.findGrid(c.name, c.scanPastEmptyData), c.index)
            << c.name << (c.scanPastEmptyData ? " past empty data" : "");
    // getGridIndex ignores missing data and stops only at an entry without a name.
    EXPECT_EQ(obj.getGridIndex("temp"), 5);

    // A released entry in the middle hides everything behind it.
    obj.releaseGrid(3);
    // Release cleared the name of entry 3, and a missing name ends the search even with
    // scanPastEmptyData. Entries 4 and 5 are still registered but cannot be reached by name.
    EXPECT_EQ(obj.findGrid("elevation", true), 2);
    EXPECT_EQ(obj.findGrid("rain", true), 0);
    EXPECT_EQ(obj.findGrid("temp", true), 0);
    // Where findGrid reports 0, getGridIndex throws 33 instead.
    EXPECT_EQ(thrownCode([&] { obj.getGridIndex("temp"); }), 33);
}

TEST_F(GridTable, FirstOfSeveralNames) {
    add(1, "zones");
    add(2, "b");
    add(3, "c");
    add(4, "d");
    EXPECT_EQ(obj.getGridIndexOf3("a", "b", "c"), 2);
    EXPECT_EQ(obj.getGridIndexOf3("a", "c", "b"), 3);  // the order of the names decides, not the table
    EXPECT_EQ(obj.getGridIndexOf3("zones", "b", "c"), 1);
    EXPECT_EQ(obj.getGridIndexOf4("a", "x", "y", "d"), 4);
    EXPECT_EQ(obj.getGridIndexOf4("a", "c", "y", "b"), 3);
}

TEST_F(GridTable, NotFoundMessages) {
    add(1, "zones");
    struct Case {
        std::function<void()> call;
        std::string text;
    };
    const Case cases[] = {
        {[&] { obj.getGridIndex("rain"); },
         "\n---------------- !!! ERROR !!!  --------------------------\n"
         "rain not found in memory,\nThese data are needed within testmod \n"
         "if they are interpolated data, please specify an interpolator for\n"
         "rain in the control file or read it in as a standardfile,\n"
         "-----------------------------------------------------------\n\n(mpi-rank  0) "},
        {[&] { obj.getGridIndexOf3("a", "b", "c"); },
         "\n---------------- !!! ERROR !!!  ------------------------------------\n"
         "Wether a, b or c \nwhere found in memory,\n"
         "One of these data sets has to be present within testmod \n"
         "If the data are to be interpolated, please specify an interpolatior for\n"
         "a, b or c in the control file,\nor read it as a standard grid \n"
         "-----------------------------------------------------------------------\n\n(mpi-rank  0) "},
        {[&] { obj.getGridIndexOf4("a", "b", "c", "d"); },
         "\n---------------- !!! ERROR !!!  ------------------------------------\n"
         "Wether a, b, c or d \nwhere found in memory,\n"
         "One of these data sets has to be present within testmod \n"
         "If the data are to be interpolated, please specify an interpolatior for\n"
         "a, b, c or d in the control file,\nor read it as a standard grid \n"
         "-----------------------------------------------------------------------\n\n(mpi-rank  0) "},
    };
    for (const Case& c : cases) {
        // Clears the output of the case before, so the text found must come from this call.
        console.str("");
        EXPECT_EQ(thrownCode(c.call), 33);
        EXPECT_NE(console.str().find(c.text), std::string::npos) << console.str();
    }
}

TEST_F(GridTable, IndexOutsideTheTableIsRefused) {
    add(999, "last");  // the highest usable entry
    EXPECT_STREQ(obj.gridTable[999].name, "last");

    console.str("");
    // Index 1000 exists in the table yet is refused with the table-full text, while indices
    // further out or below 1 get the range text. Both throw 12.
    EXPECT_EQ(thrownCode([&] { add(1000, "full"); }), 12);
    EXPECT_NE(console.str().find("no free grid in memory,(max. 1000)!\n"), std::string::npos) << console.str();
    EXPECT_EQ(obj.gridTable[1000].name, nullptr);

    for (int index : {0, -1, 1001, 5000}) {
        SCOPED_TRACE(index);
        console.str("");
        EXPECT_EQ(thrownCode([&] { add(index, "outside"); }), 12);
        EXPECT_NE(console.str().find("grid table index " + std::to_string(index) + " outside 1 to 999"),
                  std::string::npos)
            << console.str();
    }
    EXPECT_EQ(obj.gridTable[0].name, nullptr);
    // Releasing outside the table does nothing.
    obj.releaseGrid(1001);
    obj.releaseGrid(-1);
}

TEST_F(GridTable, ReleaseTwiceAndRegisterAgain) {
    add(1, "zones");
    // Code 1321 creates the sum, minimum, maximum and vegPeriod accumulators, so the release has
    // each kind to clear.
    add(2, "rain", true, 1321);
    obj.releaseGrid(2);
    const GridTableEntry& e = obj.gridTable[2];
    EXPECT_EQ(e.fileName, nullptr);
    EXPECT_EQ(e.name, nullptr);
    EXPECT_EQ(e.outputName, nullptr);
    EXPECT_EQ(e.ownsOutputName, 0);
    EXPECT_EQ(e.sumGrid, nullptr);
    EXPECT_EQ(e.minFileName, nullptr);
    EXPECT_EQ(e.maxGrid, nullptr);
    EXPECT_EQ(e.vegPeriodGrid, nullptr);
    EXPECT_EQ(e.data, nullptr);
    EXPECT_EQ(e.stackLevels, 0);
    // The digits stay.
    EXPECT_EQ(e.writeTens, 2);
    EXPECT_EQ(e.wantMin, 1);
    EXPECT_EQ(e.vegPeriodMode, 1);

    obj.releaseGrid(2);  // nothing is freed twice

    // A new registration gets its own output name, not the one freed above.
    obj.registerGrid(2, "snow.asc", rows, nullptr, 1, "snow", 10, 2, 5);
    EXPECT_STREQ(e.outputName, "snow.asc");
    EXPECT_EQ(e.ownsOutputName, 1);
    // Code 10 has tens digit 1 and zeros elsewhere: a sum grid without minimum or maximum.
    EXPECT_NE(e.sumGrid, nullptr);
    EXPECT_EQ(e.minGrid, nullptr);
    EXPECT_EQ(obj.getGridIndex("snow"), 2);

    // Registering an entry again without release replaces its accumulators.
    obj.registerGrid(2, "snow.asc", rows, nullptr, 1, "snow", 200, 1, 3);
    EXPECT_EQ(e.sumGrid, nullptr);
    ASSERT_NE(e.maxGrid, nullptr);
    // Code 200 gives a maximum grid and no sum, and the new range 1 to 3 applies: row 1 is now
    // allocated and row 4 is null, the reverse of a grid for rows 2 to 5.
    EXPECT_NE(e.maxGrid[1], nullptr);
    EXPECT_EQ(e.maxGrid[4], nullptr);
}

}  // namespace
