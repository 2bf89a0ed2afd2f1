// Module services: a claim never takes an entry another module holds, a
// full table stops with the module's own text, an owned grid starts on the
// zone cells only and gives its entry back, and the zone-statistic factory
// writes the header and turns a failed statistic into its code; a storage
// file's value is checked against the run's as every module did.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/Errors.h"
#include "framework/ModuleServices.h"
#include "statistics/zonalstatistic.h"
#include "support/submodel_fixture.h"

namespace {

void take(SubmodelRun& run, int index, const char* name) {
    run.registrar.registerGrid(index, "f.asc", nullptr, nullptr, 0, name, 0, 1, 3);
}

int codeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (int code) {
        return code;
    }
    return 0;
}

TEST(ModuleServices, ClaimSkipsTakenEntries) {
    SubmodelRun run;  // entry 1 holds the zones
    take(run, 2, "a");
    take(run, 3, "");  // registered without a name: free to claim
    take(run, 4, "b");
    struct Case {
        int from;
        int expected;
    };
    const Case cases[] = {{-3, 3}, {0, 3}, {1, 3}, {4, 5}, {998, 998}, {999, 999}, {1000, GRID_ENTRY_END}};
    for (const Case& c : cases)
        EXPECT_EQ(firstFreeEntry(run.table, c.from), c.expected) << "from " << c.from;
}

TEST(ModuleServices, FullTableStopsWithTheModulesText) {
    SubmodelRun run;
    for (int i = 2; i < GRID_ENTRY_END; ++i) take(run, i, "x");
    const TableFullText full{"FATAL: no free grid left", "!\n"};
    EXPECT_EQ(codeOf([&] { claimGridEntry(run.registrar, 1, full); }), ErrorCode::GridTableFull);
    EXPECT_NE(run.takeConsole().find("FATAL: no free grid left1000!\n"), std::string::npos);
    // The last claimable entry is found once it is given back.
    run.registrar.releaseGrid(GRID_ENTRY_END - 1);
    EXPECT_EQ(claimGridEntry(run.registrar, 1, full), GRID_ENTRY_END - 1);
}

TEST(ModuleServices, RoomForABlockOfGrids) {
    SubmodelRun run;
    const TableFullText full{"FATAL: no free grid left", ""};
    struct Case {
        int first;
        int count;
        bool fits;
    };
    const Case cases[] = {{1, 15, true}, {985, 15, true}, {986, 15, false}, {999, 1, true}, {1000, 1, false}};
    for (const Case& c : cases) {
        const int code = codeOf([&] { requireGridEntries(run.registrar, c.first, c.count, full); });
        EXPECT_EQ(code, c.fits ? 0 : ErrorCode::GridTableFull) << c.first << " + " << c.count;
    }
}

// Two grids found by position after each other need two free entries side
// by side: the first free entry alone would put the second grid over
// another holder's one. Entries up to 999 can be claimed; 1000 never.
TEST(ModuleServices, PairClaimFindsTwoAdjacentFreeEntries) {
    const TableFullText full{"FATAL: no more free grids in memeory, (max. ", ")!"};
    struct Case {
        const char* what;
        int takenFrom;           // entries from here to 999 taken (0: none) ...
        std::vector<int> freed;  // ... except these
        std::vector<int> taken;  // further taken entries (entry 1 holds the zones)
        int from;
        int expected;  // 0: the table counts as full
    };
    const Case cases[] = {
        {"pair right after the zones", 0, {}, {}, 1, 2},
        {"first free entry followed by a taken one", 0, {}, {3}, 1, 4},
        {"single free entries between taken ones", 0, {}, {3, 5, 7}, 1, 8},
        {"a search from a later entry", 0, {}, {}, 10, 10},
        {"the last pair before the refused entry", 2, {998, 999}, {}, 1, 998},
        {"one free entry before the refused one", 2, {999}, {}, 1, 0},
        {"only single free entries left", 2, {10, 12, 500}, {}, 1, 0},
        {"table full", 2, {}, {}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SubmodelRun run;
        if (c.takenFrom > 0)
            for (int i = c.takenFrom; i < GRID_ENTRY_END; ++i) take(run, i, "x");
        for (int i : c.freed) run.registrar.releaseGrid(i);
        for (int i : c.taken) take(run, i, "taken");
        int first = 0;
        const int code = codeOf([&] { first = claimGridBlock(run.registrar, c.from, 2, full); });
        if (c.expected > 0) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(first, c.expected);
        } else {
            EXPECT_EQ(code, ErrorCode::GridTableFull);
            EXPECT_NE(run.takeConsole().find("FATAL: no more free grids in memeory, (max. 1000)!"), std::string::npos);
        }
    }
}

TEST(ModuleServices, OwnedGridHoldsStartOnOwnCellsAndGivesItsEntryBack) {
    SubmodelRun run;
    SubmodelRun::writeControlFile("[snow_model]\n1\n60\n");
    TestModule m(run.context(), "snow_model", true);
    OwnedGrid g;
    // Rows 1..3 of a module whose own rows are 1..3: nodata only where no zone is.
    registerOwnedGrid(m, g, 2, "own.asc", "owned", 0, 1, 3, 0.25);
    EXPECT_EQ(g.index, 2);
    EXPECT_STREQ(run.table[2].name, "owned");
    EXPECT_EQ(run.table[2].data, g.data);
    const double expected[3][2] = {{0.25, 0.25}, {0.25, -9999.0}, {0.25, 0.25}};
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 2; ++c) EXPECT_EQ(g.data[r][c], expected[r - 1][c - 1]) << r << "," << c;
    releaseOwnedGrid(m, g);
    EXPECT_EQ(g.data, nullptr);
    EXPECT_EQ(g.index, 0);
    EXPECT_EQ(run.table[2].name, nullptr);
    EXPECT_EQ(firstFreeEntry(run.table, 1), 2);
    releaseOwnedGrid(m, g);  // twice is harmless
}

// A module that keeps its grids as a list (read, filled its own way, or
// with a stack beside them) gets the entries claimed around the taken ones,
// its own value outside its zone cells where it asks for one, and every
// entry back at the close; a grid it only borrowed stays with its holder.
TEST(ModuleServices, OwnedGridListKeepsAndReleasesTogether) {
    SubmodelRun run;
    SubmodelRun::writeControlFile("[soil_model]\n1\n60\n");
    TestModule m(run.context(), "soil_model", true);
    take(run, 3, "taken");
    OwnedGridList list(TableFullText{"FATAL: no free grid left", ""});

    OwnedGrid read;
    allocateOwnedGrid(m, read, 1, 3);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 2; ++c) read.data[r][c] = 10.0 * r + c;
    read.stack = m.alloc3DMatrix(1, 3, 1, 2, 4, 3);
    EXPECT_EQ(list.keep(m, read, "read.asc", "read_grid", 7, 4), 2);
    EXPECT_STREQ(run.table[2].name, "read_grid");
    EXPECT_EQ(run.table[2].data, read.data);
    EXPECT_EQ(run.table[2].stack, read.stack);
    EXPECT_EQ(run.table[2].stackLevels, 4);
    EXPECT_EQ(run.table[2].writeUnits, 7);
    EXPECT_EQ(run.table[2].data[3][2], 32.0);  // kept as the module filled it

    int index = 0;
    double** made = list.keepNew(m, "new.asc", "new_grid", 0, 1, 3, 1.5, 0.0, &index);
    EXPECT_EQ(index, 4);  // entry 3 is another module's
    EXPECT_EQ(list.back().index, 4);
    const double expected[3][2] = {{1.5, 1.5}, {1.5, 0.0}, {1.5, 1.5}};
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 2; ++c) EXPECT_EQ(made[r][c], expected[r - 1][c - 1]) << r << "," << c;

    // A start from a later entry skips the taken ones as well.
    OwnedGrid later;
    allocateOwnedGrid(m, later, 1, 3);
    EXPECT_EQ(list.keep(m, later, "later.asc", "later_grid", 0, 0, 3), 5);

    OwnedGrid borrowed;
    borrowGrid(m, borrowed, 3);
    EXPECT_EQ(borrowed.data, run.table[3].data);
    releaseOwnedGrid(m, borrowed);
    EXPECT_STREQ(run.table[3].name, "taken");

    list.releaseAll(m);
    EXPECT_TRUE(list.empty());
    for (int i : {2, 4, 5}) EXPECT_EQ(run.table[i].name, nullptr) << i;
    EXPECT_EQ(firstFreeEntry(run.table, 1), 2);
    list.releaseAll(m);  // twice is harmless
}

// Counts the matrices a module holds, so that a test sees one left to nobody.
class CountingModule : public TestModule {
public:
    using TestModule::TestModule;
    int live = 0;
    double** allocMatrix(int rowFrom, int rowTo, int colFrom, int cols, int rowCap) override {
        ++live;
        return TestModule::allocMatrix(rowFrom, rowTo, colFrom, cols, rowCap);
    }
    void freeMatrix(double** matrix, int rowFrom, int rowTo, int colFrom, int cols, int rowCap) override {
        --live;
        TestModule::freeMatrix(matrix, rowFrom, rowTo, colFrom, cols, rowCap);
    }
    double*** alloc3DMatrix(int rowFrom, int rowTo, int colFrom, int colTo, int levels, int rowCap) override {
        ++live;
        return TestModule::alloc3DMatrix(rowFrom, rowTo, colFrom, colTo, levels, rowCap);
    }
    void free3DMatrix(double*** matrix, int rowFrom, int rowTo) override {
        --live;
        TestModule::free3DMatrix(matrix, rowFrom, rowTo);
    }
};

TEST(ModuleServices, GridKeptIntoAFullTableIsFreed) {
    SubmodelRun run;
    SubmodelRun::writeControlFile("[soil_model]\n1\n60\n");
    CountingModule m(run.context(), "soil_model", true);
    for (int i = 2; i < GRID_ENTRY_END; ++i) take(run, i, "taken");
    OwnedGridList list(TableFullText{"FATAL: no free grid left", ""});
    OwnedGrid g;
    allocateOwnedGrid(m, g, 1, 3);
    g.stack = m.alloc3DMatrix(1, 3, 1, 2, 4, 3);
    ASSERT_EQ(m.live, 2);
    EXPECT_EQ(codeOf([&] { list.keep(m, g, "g.asc", "g", 0, 4); }), ErrorCode::GridTableFull);
    EXPECT_EQ(m.live, 0);
    EXPECT_TRUE(list.empty());
}

TEST(ModuleServices, StorageFileValueAgainstTheRun) {
    struct Case {
        double stored;
        double control;
        bool differs;
    };
    const Case cases[] = {
        {0.0, 0.0, false},      {0.0, 1e-300, true},      {100.0, 100.0009, false},
        {100.0, 100.0011, true}, {-50.0, -50.0, false},   {1.0, 0.0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(storageValueDiffers(c.stored, c.control), c.differs) << c.stored << " vs " << c.control;

    SubmodelRun run;
    const int code = codeOf([&] { storageMismatch(&run.diag, "(snow model) ", "number of subbasins", 3, 4.5, 71); });
    EXPECT_EQ(code, 71);
    EXPECT_NE(run.takeConsole().find("FATAL: (snow model) error in storage file content reading number of subbasins:\n"
                                     "value in actual control is:   3\nbut value in storage file is: 4.5\n"
                                     "Quorv throws..."),
              std::string::npos);
}

TEST(ModuleServices, ZoneStatisticFactory) {
    SubmodelRun run;
    run.registrar.geometry = SubmodelRun::geometry();
    std::vector<ZoneRecord> records(run.zones);
    ZoneRecord* holder = records.data();
    char name[TEXT_BUFFER] = "services_stat.txt";
    int list[2] = {0, 3};
    struct Case {
        const char* what;
        int code;
        int listCount;
        int expectedCode;  // 0: made
        bool header;
    };
    const Case cases[] = {
        {"inactive code", 1000, 0, 0, false},
        {"daily zone statistic", 2001, 0, 0, true},
        {"output list naming a zone that does not exist", 1001, 1, 1, false},
    };
    for (const Case& c : cases) {
        std::remove(name);
        list[1] = c.expectedCode ? 5 : 3;
        run.registrar.outputListCount = c.listCount;
        run.registrar.outputList = list;
        ZoneStatisticSpec spec;
        spec.zones = &holder;
        spec.zoneCount = 2;
        spec.code = c.code;
        spec.precision = 3;
        spec.fileName = name;
        spec.title = "snow depth";
        spec.moduleName = "snow_model";
        spec.minuteColumn = true;
        zonalstatistic* s = nullptr;
        const int code = codeOf([&] { s = makeZoneStatistic(run.registrar, nullptr, 0, spec); });
        EXPECT_EQ(code, c.expectedCode) << c.what;
        EXPECT_EQ(s != nullptr, c.expectedCode == 0) << c.what;
        std::ifstream file(name);
        std::stringstream text;
        text << file.rdbuf();
        if (c.header) {
            // Minute column, the zones with their area shares, the title
            // with the module's name.
            EXPECT_EQ(text.str().rfind("YY\tMM\tDD\tHH\tmm\t\"3\"\t\"7\"\ttot_average\n"
                                       "snow depth_submodel:snow_model\n"
                                       "--\t--\t--\t--\t--\t0.4000000\t0.6000000\t1.0000",
                                       0),
                      0u)
                << text.str();
        } else {
            EXPECT_FALSE(file.is_open()) << c.what;
        }
        if (s) s->releaseStatistic();
        delete s;
    }
    std::remove(name);
}

}  // namespace
