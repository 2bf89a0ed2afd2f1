// The configuration's per-step services over a few steps on row strips:
// standard and variable grids written by their write codes and feeding their
// zone statistics, a dated grid re-read when its date comes, and the
// exchange with an external model. Every instance count gives the same files.
#include <gtest/gtest.h>
#include <mpi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "statistics/zonalstatistic.h"
#include "base/DiagStream.h"
#include "base/GridTable.h"
#include "base/modelobject.h"
#include "config/Coupling.h"
#include "config/GridDefinitions.h"
#include "config/GridStatistics.h"
#include "config/PeriodicGrids.h"
#include "support/mpi_watchdog.h"
#include "support/regions_fixture.h"

namespace {

constexpr int NROWS = 6;
constexpr int NCOLS = 8;  // column 8 holds no data

// Rows and columns count from 1. Each zone has 3 rows of 7 cells, which is why both get an area
// fraction of 0.5 in the fixture.
double zoneAt(int r, int c) { return c == 8 ? NODATA : (r <= 3 ? 1 : 2); }
// The value of a grid in step s.
double valueAt(int s, int r, int c) { return s * 10.0 + r + c / 10.0; }

// A missing file gives an empty string, so a check on its content fails there instead of here.
std::string readText(const std::string& name) {
    std::ifstream in(name);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The cell values of an ASCII grid file, row by row (header skipped).
std::vector<double> asciiValues(const std::string& name) {
    std::istringstream in(readText(name));
    std::string key;
    double v = 0;
    // Skips six pairs of key and number, the same six header lines that writeAsciiGrid puts out. A
    // missing or short file yields an empty or shorter vector.
    for (int k = 0; k < 6; ++k) in >> key >> v;
    std::vector<double> values;
    while (in >> v) values.push_back(v);
    return values;
}

// The whole grid of value(r, c) inside the zones, as the files hold it.
template <typename F>
std::vector<double> expectedGrid(F&& value) {
    std::vector<double> values;
    // Cells without data are kept, so the result has 6 * 8 = 48 values in file order and can be
    // compared with asciiValues as a whole.
    for (int r = 1; r <= NROWS; ++r)
        for (int c = 1; c <= NCOLS; ++c) values.push_back(zoneAt(r, c) == NODATA ? NODATA : value(r, c));
    return values;
}

// Calls f with rows and columns from 1 and replaces an existing file. The stream closes on return,
// so a barrier after the call is enough for the other instances to see the full file.
template <typename F>
void writeAsciiGrid(const std::string& name, F&& f) {
    std::ofstream out(name);
    out << "ncols " << NCOLS << "\nnrows " << NROWS << "\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n";
    for (int r = 1; r <= NROWS; ++r) {
        for (int c = 1; c <= NCOLS; ++c) out << f(r, c) << " ";
        out << "\n";
    }
}

// The services signal failure by throwing an int. The code is returned so that a test can compare
// it, with 0 for no throw; exceptions of other types pass through.
template <typename F>
int thrownCode(F&& f) {
    try {
        f();
    } catch (int code) {
        return code;
    }
    return 0;
}

void barrier() { MPI_Barrier(MPI_COMM_WORLD); }

// Gives each test a fresh model with four registered grids on row strips and two zones. Members
// are built in the order they are declared: diag writes to console and mo takes the address of
// diag, so these three must stay in this order.
struct StepServices : ::testing::Test {
    std::ostringstream console;
    DiagStream diag{"diag.xml", 4, console};
    modelobject mo{&diag, "control.txt", 0, 1, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
    MpiWatchdog watchdog{::testing::UnitTest::GetInstance()->current_test_info()->name(), 300};
    std::vector<StatisticRegistryEntry> registry = std::vector<StatisticRegistryEntry>(STATISTIC_REGISTRY_CAPACITY);
    VariableGrids variables;
    int configGridCount = 2;  // "temp" at 3, "store" at 4
    // Maps a zone code to its record, here code n to record n. The model only borrows this array
    // and zoneRecords, so TearDown clears both pointers before releaseAll().
    int zoneIndexStore[3] = {0, 1, 2};
    ZoneRecord zoneRecords[3];
    // Holds the matrices for TearDown, with position p at index p - 1. A test that frees one
    // itself has to remove it from here.
    std::vector<double**> grids;

    void SetUp() override {
        std::strcpy(mo.moduleName, "defaults");
        mo.gridTable = newGridTable();
        int size = 1;
        MPI_Comm_size(MPI_COMM_WORLD, &size);
        std::vector<int> ownerPerRow;
        // Here the top rows go to instance 0. Three instances get the owners 0, 0, 1, 1, 2, 2, so
        // zone 1 (rows 1 to 3) is split and its mean needs values from two instances.
        for (int r = 0; r < NROWS; ++r) ownerPerRow.push_back(r * size / NROWS);
        buildRegionsFixture(mo, ownersByRow(ownerPerRow, NCOLS, [](int r, int c) { return zoneAt(r, c) != NODATA; }));
        mo.zoneCount = 2;
        mo.maxZoneCode = 2;
        mo.zoneIndex = zoneIndexStore;
        zoneRecords[0].code = 0;
        zoneRecords[1].code = 1;
        zoneRecords[1].areaFraction = 0.5;
        zoneRecords[2].code = 2;
        zoneRecords[2].areaFraction = 0.5;
        mo.zoneTable = zoneRecords;

        const char* names[] = {"[zone_grid]", "dem", "temp", "store"};
        const int writeCodes[] = {0, 0, 1, 1};
        for (int p = 1; p <= 4; ++p) {
            double** g = allocOwnGrid(mo, true);
            grids.push_back(g);
            int from = 0, to = 0;
            // The flag must be the same as in allocOwnGrid, so that the registered row range is
            // the range that was allocated.
            heldRows(mo, true, from, to);
            // Position 1 gets the zone codes; the other grids start at 0 inside the zones, the
            // start value that the re-read tests expect back.
            for (int r = from; r <= to; ++r)
                for (int c = 1; c <= NCOLS; ++c) g[r][c] = p == 1 ? zoneAt(r, c) : (zoneAt(r, c) == NODATA ? NODATA : 0.0);
            mo.registerGrid(p, (std::string(names[p - 1]) + ".asc").c_str(), g, nullptr, 0, names[p - 1],
                            writeCodes[p - 1], from, to);
        }
        // Makes "store" the one variable grid, so writeVariableGrids handles it while "temp" goes
        // through writeStandardGrids.
        variables.count = 1;
        variables.firstPosition = 4;
    }
    void TearDown() override {
        // The statistics go first, while the grid table they hang on still exists. The texts come
        // from calloc in text() and are freed here, with their pointers cleared before releaseGrid
        // sees the entries.
        releaseGridStatistics(mo, configGridCount);
        for (GridTableEntry* e = mo.gridTable + 1; e <= mo.gridTable + 4; ++e) {
            std::free(e->statFile);
            e->statFile = nullptr;
            std::free(e->periodUnit);
            e->periodUnit = nullptr;
            std::free(e->periodFileName);
            e->periodFileName = nullptr;
        }
        for (double** g : grids) freeOwnGrid(mo, g, true);
        for (int i = 0; i < GRID_TABLE_SIZE; ++i) mo.releaseGrid(i);
        deleteGridTable(mo.gridTable);
        releaseRegionsFixture(mo);
        mo.zoneIndex = nullptr;
        mo.zoneTable = nullptr;
        mo.releaseAll();
    }

    // The sub-models' part of a step: fills the held rows of a grid.
    void fill(int position, int step) {
        GridTableEntry& e = mo.gridTable[position];
        for (int r = e.rowFrom; r <= e.rowTo; ++r)
            for (int c = 1; c <= NCOLS; ++c) e.data[r][c] = zoneAt(r, c) == NODATA ? NODATA : valueAt(step, r, c);
    }
    char* text(const char* value) {
        // Takes the full buffer length and not that of the value, because the text may grow later:
        // the period file name starts empty and ends up holding a dated name.
        char* buffer = static_cast<char*>(std::calloc(TEXT_BUFFER, 1));
        std::strcpy(buffer, value);
        return buffer;
    }
};

TEST_F(StepServices, GridsWrittenPerWriteCodeAndFeedingTheirStatistics) {
    GridTableEntry& temp = mo.gridTable[3];
    temp.statFile = text("temp_stat.txt");
    temp.statCode = 2001;  // mean of every zone, a row per step
    mo.gridTable[2].statFile = text("dem_stat.txt");  // code 0: made but inactive
    GridStatisticsSetup setup;
    setup.configGridCount = configGridCount;
    setup.registry = registry.data();
    setup.registryCapacity = STATISTIC_REGISTRY_CAPACITY;
    createGridStatistics(mo, setup);
    ASSERT_NE(temp.statObject, nullptr);
    ASSERT_NE(mo.gridTable[2].statObject, nullptr);
    EXPECT_EQ(mo.gridTable[1].statObject, nullptr);  // the zone grid never takes part

    for (int step = 1; step <= 3; ++step) {
        fill(3, step);
        // The offset of 5 keeps the two grids apart. In step 1 the first cell is 11.1 in "temp"
        // and 61.1 in "store", so a mix-up would show.
        fill(4, step + 5);
        writeStandardGrids(mo, configGridCount, variables, 0, step, 1, 1, 2000);
        writeVariableGrids(mo, variables, 0, step, 1, 1, 2000);
        // Without the reset each row would average over the earlier steps too, while the file is
        // expected to hold the mean of one step.
        resetGridStatistics(mo, configGridCount);
        accumulateGridStatistics(mo, configGridCount);
        writeGridStatistics(mo, configGridCount, 0, step, 1, 1, 2000);
        // Instance 0 may read the files only once all instances are through with writing. The
        // barrier at the end of the loop body keeps the next step from replacing the files, which
        // have the same names, while they are being read.
        barrier();
        if (mo.rank == 0) {
            EXPECT_EQ(mo.currentDate.hour, step);
            // Write code 1: the grid of this step under its own name.
            EXPECT_EQ(asciiValues("temp.asc"), expectedGrid([&](int r, int c) { return valueAt(step, r, c); }))
                << "step " << step;
            EXPECT_EQ(asciiValues("store.asc"), expectedGrid([&](int r, int c) { return valueAt(step + 5, r, c); }))
                << "step " << step;
            EXPECT_NE(access("dem.asc", F_OK), 0);  // write code 0
        }
        barrier();
    }
    // Has to come before the file is read, so that rows still held back are in it.
    flushGridStatistics(mo, configGridCount);
    barrier();
    if (mo.rank == 0) {
        EXPECT_NE(access("dem_stat.txt", F_OK), 0);
        std::istringstream lines(readText("temp_stat.txt"));
        std::string line;
        std::vector<std::string> all;
        while (std::getline(lines, line)) all.push_back(line);
        // Three heading lines and one row per step, which is why step 1 is found at index 3.
        ASSERT_EQ(all.size(), 6u) << readText("temp_stat.txt");
        EXPECT_EQ(all[1], "temp_submodel:(default)");
        // Zone 1: rows 1..3, columns 1..3; zone 2: rows 4..6. Means per step.
        for (int step = 1; step <= 3; ++step) {
            std::istringstream row(all[2 + step]);
            int yy, mm, dd, hh;
            double z1, z2, total;
            row >> yy >> mm >> dd >> hh >> z1 >> z2 >> total;
            EXPECT_EQ(hh, step);
            // Columns 1 to 7 average 4 and add 0.4, rows 1 to 3 average 2. Step 1 therefore gives
            // 12.4 for zone 1 and, with a row mean of 5, 15.4 for zone 2.
            EXPECT_NEAR(z1, step * 10.0 + 2.0 + 0.4, 1e-4);
            EXPECT_NEAR(z2, step * 10.0 + 5.0 + 0.4, 1e-4);
        }
    }
}

// "temp" re-read at the first step of every day, back to its start values
// (0) three steps after each re-read; with ownRowsOnly, instance 0 holds the
// grid for its own rows and their halo only, as the run does after start-up.
void rereadDaily(StepServices& t, bool ownRowsOnly) {
    modelobject& mo = t.mo;
    GridTableEntry& temp = mo.gridTable[3];
    temp.periodicity[PERIOD_COUNT] = 1;
    temp.periodicity[SECOND_PERIOD_COUNT] = 1;
    temp.periodicity[PERIOD_COUNTER] = 0;  // as the grid definitions start it
    temp.periodicity[SECOND_COUNTER] = 0;
    temp.periodicity[LAST_PERIOD_MARKER] = 9999;
    temp.periodUnit = t.text("D");
    temp.periodFileName = t.text("");
    temp.persistent = 0;
    temp.resetStepCount = 3;
    // Must be filled before the first re-read, since that overwrites the start values in place.
    temp.persistentCopy = allocOwnGrid(mo, true);
    for (int r = temp.rowFrom; r <= temp.rowTo; ++r)
        for (int c = 0; c <= NCOLS; ++c) temp.persistentCopy[r][c] = temp.data[r][c];
    // Kept to check at the end that neither the cut to own rows nor a re-read replaces the matrix;
    // other holders of the pointer would be left with the old one.
    double** data = temp.data;
    if (ownRowsOnly) {
        holdOwnRowsOnInstanceZero(mo, {3});
        // A single instance owns all rows, so there is nothing to cut.
        if (mo.rank == 0 && mo.size > 1) {
            EXPECT_LT(temp.rowTo, NROWS);
        }
    }
    if (mo.rank == 0) {
        // The suffix is year, month, day and hour of the date at which the file becomes due. The
        // bases 100 and 200 tell the two days apart.
        writeAsciiGrid("temp.asc_2000010100", [](int r, int c) { return zoneAt(r, c) == NODATA ? NODATA : 100.0 + r + c; });
        writeAsciiGrid("temp.asc_2000010200", [](int r, int c) { return zoneAt(r, c) == NODATA ? NODATA : 200.0 + r + c; });
    }
    barrier();

    struct Step {
        int day, hour;
        double base;  // value of the cells minus (r + c); -1: start values
    } steps[] = {{1, 0, 100}, {1, 6, 100}, {1, 12, 100}, {1, 18, -1}, {2, 0, 200}, {2, 6, 200}, {2, 12, 200}, {2, 18, -1}};
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "day " << s.day << " hour " << s.hour);
        // Steps are 6 hours apart, 360 minutes. Day 1 is read at hour 0 and still stands at 6 and
        // 12; at 18, the third step after the reading, the start values return.
        updatePeriodicGrids(mo, t.configGridCount, PeriodicLanduse(), 0, s.hour, s.day, 1, 2000, 360);
        // Own cells and the halo rows from the neighbours.
        for (int r = temp.rowFrom; r <= temp.rowTo; ++r)
            for (int c = 1; c <= 7; ++c) EXPECT_EQ(temp.data[r][c], s.base < 0 ? 0.0 : s.base + r + c) << r << "," << c;
    }
    EXPECT_STREQ(temp.periodFileName, "temp.asc_2000010200");
    EXPECT_EQ(temp.data, data);
    if (ownRowsOnly) {
        // Freed here over the rows it holds now, not by the fixture.
        for (double** g : {temp.data, temp.persistentCopy})
            mo.freeMatrix(g, temp.rowFrom, temp.rowTo, 1, NCOLS, NROWS);
        // Index 2 is "temp" at position 3. Left in the list, it would be freed a second time in
        // TearDown.
        t.grids.erase(t.grids.begin() + 2);
    } else {
        freeOwnGrid(mo, temp.persistentCopy, true);
    }
    temp.persistentCopy = nullptr;
}

TEST_F(StepServices, DatedGridReReadWhenItsDayComesAndResetAfterwards) { rereadDaily(*this, false); }

TEST_F(StepServices, DatedGridReReadOnInstanceZeroHoldingItsOwnRows) { rereadDaily(*this, true); }

TEST_F(StepServices, ExchangeWithAnExternalModel) {
    // Read into "store", write "temp" four ways and the zone statistic of
    // "temp" averaged over the period.
    if (mo.rank == 0) {
        // Only instance 0 writes the file; the barrier after this block holds the others until it
        // is there. The order of the grids to write fixes their index in state.writeGrids: current
        // 0, Mean 1, Sum 2, SumTotal 3.
        std::ofstream("coupling.intern") << "[ExternalCoupling]\n"
                                            "1 coupling on\n"
                                            "sem.txt semaphore\n"
                                            "50 ms\n"
                                            "D period\n"
                                            "1440 external step\n"
                                            "1 grids to read\n"
                                            "in.asc store 0 0\n"
                                            "4 grids to write\n"
                                            "ext_now.asc temp current ext_mean.asc temp Mean\n"
                                            "ext_sum.asc temp Sum out/ext_total.asc temp SumTotal_DM\n"
                                            "1 statistics\n"
                                            "ext_stat.txt temp Mean\n"
                                            "notify.txt name\n"
                                            "Command=Go; content\n";
        // Needed before the output is written, as the SumTotal grid goes to a path below it.
        mkdir("out", 0700);
    }
    barrier();
    std::strcpy(mo.controlFileName, "coupling.intern");
    CouplingState state;
    ASSERT_EQ(thrownCode([&] { readCouplingParameters(mo, state); }), 0) << console.str();
    // The reading leaves the control file open, so the caller closes it and clears the pointer to
    // prevent a second close.
    std::fclose(mo.controlFile);
    mo.controlFile = nullptr;
    ASSERT_TRUE(state.isActive());
    EXPECT_EQ(state.couplingPeriod, 'D');
    EXPECT_EQ(state.couplingWaitInterval, 50);
    ASSERT_EQ(state.writeGrids.size(), 4u);
    // A grid written with its current values needs no storage between steps, while a mean has to
    // collect them.
    EXPECT_EQ(state.writeGrids[0].accumulator, nullptr);
    EXPECT_NE(state.writeGrids[1].accumulator, nullptr);
    // The content ends with the semicolon; the word after it in the line is not part of it.
    EXPECT_EQ(state.notifySemaphoreContent, "Command=Go;");

    GridTableEntry& temp = mo.gridTable[3];
    temp.statFile = text("temp_stat.txt");
    temp.statCode = 2001;
    GridStatisticsSetup setup;
    setup.configGridCount = configGridCount;
    setup.registry = registry.data();
    setup.registryCapacity = STATISTIC_REGISTRY_CAPACITY;
    // Comes before the linking, which looks to the registry for the statistic of "temp" that the
    // external model asked for.
    createGridStatistics(mo, setup);
    ASSERT_EQ(thrownCode([&] { linkCouplingGrids(mo, state, registry.data(), STATISTIC_REGISTRY_CAPACITY); }), 0)
        << console.str();

    // The external model's grid and semaphore.
    if (mo.rank == 0) {
        writeAsciiGrid("in.asc", [](int r, int c) { return zoneAt(r, c) == NODATA ? NODATA : 7.0 * r + c; });
        // Written after the grid, because its presence with this content tells the reader that the
        // grid is complete.
        std::ofstream("sem.txt") << "Command=Go;";
    }
    barrier();
    ASSERT_EQ(thrownCode([&] { readExternalGrids(mo, state, 2000, 1, 31, 0); }), 0) << console.str();
    const GridTableEntry& store = mo.gridTable[4];
    for (int r = store.rowFrom; r <= store.rowTo; ++r)
        for (int c = 1; c <= 7; ++c) EXPECT_EQ(store.data[r][c], 7.0 * r + c);
    barrier();
    if (mo.rank == 0) {
        EXPECT_NE(access("in.asc", F_OK), 0);  // rename code 0: consumed
        EXPECT_NE(access("sem.txt", F_OK), 0);
    }

    // Three steps of the day; the third ends it.
    for (int step = 1; step <= 3; ++step) {
        fill(3, step);
        // Reset, accumulate and reduce must run in this order before the coupling takes its share,
        // so that it picks up the zone means of this step alone.
        temp.statObject->resetZones();
        accumulateGridStatistics(mo, configGridCount);
        temp.statObject->reduceZoneStatistics(2000, 1, 31, step, 0, 1);
        // Only two steps go through the accumulate call. The writing call adds the third itself,
        // which the expected sum over all three steps confirms. It is dated 1 February, hour 0,
        // the end of 31 January, so day and month end together but the year does not.
        if (step < 3)
            accumulateCouplingOutput(mo, state);
        else
            writeCouplingOutput(mo, state, 0, 1, 2, 2000, true, true, true, false);
    }
    EXPECT_EQ(state.couplingStepCount, 0);
    barrier();
    if (mo.rank == 0) {
        EXPECT_EQ(asciiValues("ext_now.asc"), expectedGrid([](int r, int c) { return valueAt(3, r, c); }));
        const std::vector<double> mean = asciiValues("ext_mean.asc");
        // The step parts 10, 20 and 30 average 20. The first cell is 11.1, 21.1 and 31.1 over the
        // steps, so its mean is 21.1.
        const std::vector<double> wantMean = expectedGrid([](int r, int c) { return 20.0 + r + c / 10.0; });
        ASSERT_EQ(mean.size(), wantMean.size());
        for (size_t k = 0; k < mean.size(); ++k) EXPECT_NEAR(mean[k], wantMean[k], 1e-3) << k;
        const std::vector<double> sum = asciiValues("ext_sum.asc");
        // The same three values add up to 63.3 for the first cell, that is 60 + 3 * 1.1.
        const std::vector<double> wantSum = expectedGrid([](int r, int c) { return 60.0 + 3 * (r + c / 10.0); });
        for (size_t k = 0; k < sum.size(); ++k) EXPECT_NEAR(sum[k], wantSum[k], 1e-3) << k;
        // SumTotal grids add only at the period ends: the last step's values.
        const std::vector<double> total = expectedGrid([](int r, int c) { return valueAt(3, r, c); });
        for (const char* name : {"out/ext_total.asc", "out/SumTotal_EndOf_Day_2000_02_01_ext_total.asc",
                                 "out/SumTotal_EndOf_Month_2000_02_ext_total.asc"}) {
            SCOPED_TRACE(name);
            const std::vector<double> got = asciiValues(name);
            ASSERT_EQ(got.size(), total.size());
            for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], total[k], 1e-3);
        }
        // The year-end flag was false in the writing call, so no yearly file may appear.
        EXPECT_NE(access("out/SumTotal_EndOf_Year_2000_ext_total.asc", F_OK), 0);
        // Zone means of the three steps, averaged.
        std::istringstream stat(readText("ext_stat.txt"));
        std::string line;
        std::getline(stat, line);
        EXPECT_EQ(line, "date: 2000-02-01");
        std::getline(stat, line);
        EXPECT_EQ(line, "hour: 00h");
        std::getline(stat, line);
        EXPECT_EQ(line, "temp_submodel:(default); 2 zones");
        int code = 0;
        double z1 = 0, z2 = 0, average = 0;
        std::string word;
        stat >> code >> z1;
        EXPECT_EQ(code, 1);
        stat >> code >> z2;
        EXPECT_EQ(code, 2);
        stat >> word >> average;
        EXPECT_EQ(word, "average");
        // Step means of 12.4, 22.4 and 32.4 average 22.4 in zone 1. The last line of the file
        // weights the zones by area: half of 22.4 and half of 25.4 give 23.9.
        EXPECT_NEAR(z1, 22.4, 1e-3);
        EXPECT_NEAR(z2, 25.4, 1e-3);
        EXPECT_NEAR(average, 0.5 * 22.4 + 0.5 * 25.4, 1e-3);
        // Nothing left behind of the private files.
        EXPECT_EQ(std::system("ls -a | grep -q quorv_exchange"), 256);
    }
    // Sum and Mean start again from 0.
    const ExternalWriteGrid& sumGrid = state.writeGrids[2];
    for (int r = mo.geometry.rowFrom; r <= mo.geometry.rowTo; ++r) EXPECT_EQ(sumGrid.accumulator[r][1], 0.0);
    // Runs inside the test because state is local to it and the release still needs the model that
    // TearDown takes apart.
    releaseCoupling(mo, state);
    barrier();
}

}  // namespace
