// Zone statistics tables: the same bytes on any number of instances, each
// instance adding the cells of its own rows.
#include <gtest/gtest.h>
#include <mpi.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "statistics/zonalstatistic.h"
#include "base/DiagStream.h"
#include "base/MPIDistribution.h"
#include "base/modelobject.h"

namespace {

int rankOf() {
    int r = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &r);
    return r;
}
int sizeOf() {
    int s = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &s);
    return s;
}

std::string readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0;
}

// Rows of the grid are dealt out to the instances in turn.
bool ownsRow(int row) { return (row - 1) % sizeOf() == rankOf(); }

struct Cell {
    int row, column, zone;  // zone position
    double step1, step2;
};

// Zones 3, 5, 9 (positions 1..3). Zone 3 has a missing cell that must not
// count. Step 1: means 1, 4, 4 and total 13/4; step 2: 3, 4, 8 and 19/4.
const std::vector<Cell> cells = {
    {1, 1, 1, 1.0, 3.0}, {1, 2, 2, 2.0, 2.0},       {2, 1, 3, 4.0, 8.0},
    {2, 2, 1, -9999.0, -9999.0}, {3, 1, 2, 6.0, 6.0},
};

class ZoneStatistics : public ::testing::Test {
protected:
    void SetUp() override {
        diag = new DiagStream("diag.xml", 4, console);
        zones.assign(4, ZoneRecord());
        const double codes[] = {1, 3, 5, 9};
        const double fractions[] = {0, 0.2, 0.3, 0.5};
        for (int k = 0; k <= 3; k++) {
            zones[k].code = codes[k];
            zones[k].areaFraction = fractions[k];
        }
        records = zones.data();
        // Every test gets its own file names; results are compared on
        // instance 0 after all instances are done.
        std::memset(fileName, 0, sizeof fileName);
    }
    void TearDown() override { delete diag; }

    zonalstatistic* make(int code, int precision, const char* name, bool minuteColumn = false,
                         int listCount = 0, int* list = nullptr, int* errorCode = nullptr) {
        std::strcpy(fileName, name);
        int err = 0;
        auto* s = new zonalstatistic(&err, diag, registry, STATISTIC_REGISTRY_CAPACITY, nullptr, 3,
                                     2, &records, 3, code, precision, fileName, "", listCount,
                                     list, minuteColumn);
        if (errorCode) *errorCode = err;
        return s;
    }

    void runStep(zonalstatistic* s, int step, int day, int hour, int minute) {
        s->resetZones();
        for (const Cell& c : cells)
            if (ownsRow(c.row))
                s->addZoneValue(c.row, c.column, c.zone, step == 1 ? c.step1 : c.step2, 1.0);
        s->reduceZoneStatistics(2001, 3, day, hour, minute, 1);
    }

    std::ostringstream console;
    DiagStream* diag = nullptr;
    std::vector<ZoneRecord> zones;
    ZoneRecord* records = nullptr;
    StatisticRegistryEntry registry[STATISTIC_REGISTRY_CAPACITY + 1];
    char fileName[TEXT_BUFFER];
};

const std::string allZonesHeader =
    "YY\tMM\tDD\tHH\t\"3\"\t\"5\"\t\"9\"\ttot_average\n"
    "grid values_submodel:test\n"
    "--\t--\t--\t--\t0.2000000\t0.3000000\t0.5000000\t1.0000\n";
const std::string listHeader =
    "YY\tMM\tDD\tHH\t\"5\"\t\"9\"\ttot_average\n"
    "grid values_submodel:test\n"
    "--\t--\t--\t--\t0.3000000\t0.5000000\t1.0000\n";
const std::string totalHeader =
    "YY\tMM\tDD\tHH\ttot_average\n"
    "grid values_submodel:test\n"
    "--\t--\t--\t--\t1.0000\n";

TEST_F(ZoneStatistics, KindsAndPeriodsGiveTheTableOfTheirCode) {
    int list[] = {2, 5, 9};
    struct Case {
        int code;
        int precision;
        bool useList;
        std::string expected;  // empty: no file at all
    };
    const Case cases[] = {
        {2001, 2, false,
         allZonesHeader + "2001\t 3\t 1\t24\t1.00\t4.00\t4.00\t3.25\n"
                          "2001\t 3\t 2\t24\t3.00\t4.00\t8.00\t4.75\n"},
        {2001, 99, false,
         allZonesHeader + "2001\t 3\t 1\t24\t1\t4\t4\t3.25\n"
                          "2001\t 3\t 2\t24\t3\t4\t8\t4.75\n"},
        // Means over all cells and steps of the period.
        {2002, 2, false, allZonesHeader + "2001\t 3\t 2\t24\t2.00\t4.00\t6.00\t4.00\n"},
        // Sums over the period's steps of the step means.
        {4002, 2, false, allZonesHeader + "2001\t 3\t 2\t24\t4.00\t8.00\t12.00\t8.00\n"},
        {4001, 1, false,
         allZonesHeader + "2001\t 3\t 1\t24\t1.0\t4.0\t4.0\t3.2\n"
                          "2001\t 3\t 2\t24\t3.0\t4.0\t8.0\t4.8\n"},
        {1002, 3, false, totalHeader + "2001\t 3\t 2\t24\t4.000\n"},
        {3002, 3, false, totalHeader + "2001\t 3\t 2\t24\t8.000\n"},
        {5002, 2, true, listHeader + "2001\t 3\t 2\t24\t4.00\t6.00\t4.00\n"},
        {6001, 2, true,
         listHeader + "2001\t 3\t 1\t24\t4.00\t4.00\t3.25\n"
                      "2001\t 3\t 2\t24\t4.00\t8.00\t4.75\n"},
        // Any other kind: the total only, combined like the sums.
        {7002, 2, true, totalHeader + "2001\t 3\t 2\t24\t8.00\n"},
        // Period 0 never writes a row.
        {2000, 2, false, allZonesHeader},
        {1000, 2, false, ""},
        {0, 2, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string name = "stat_" + std::to_string(c.code) + "_" + std::to_string(c.precision);
        for (auto& e : registry) e = StatisticRegistryEntry();
        zonalstatistic* s = make(c.code, c.precision, name.c_str(), false, c.useList ? 2 : 0,
                                 c.useList ? list : nullptr);
        s->writeStatisticHeader("grid values", "test", registry, STATISTIC_REGISTRY_CAPACITY);
        runStep(s, 1, 1, 24, 0);
        runStep(s, 2, 2, 24, 0);
        s->releaseStatistic();
        delete s;
        MPI_Barrier(MPI_COMM_WORLD);
        if (rankOf() == 0) {
            if (c.expected.empty())
                EXPECT_FALSE(exists(name));
            else
                EXPECT_EQ(readFile(name), c.expected);
        }
    }
}

TEST_F(ZoneStatistics, MinuteColumnAndBufferedRowsWrittenOnFlush) {
    zonalstatistic* s = make(2001, 2, "minutes", true);
    s->writeStatisticHeader("grid values", "test", registry, STATISTIC_REGISTRY_CAPACITY);
    runStep(s, 1, 1, 12, 30);
    s->writeStatisticBuffer();
    MPI_Barrier(MPI_COMM_WORLD);
    const std::string header =
        "YY\tMM\tDD\tHH\tmm\t\"3\"\t\"5\"\t\"9\"\ttot_average\n"
        "grid values_submodel:test\n"
        "--\t--\t--\t--\t--\t0.2000000\t0.3000000\t0.5000000\t1.0000\n";
    const std::string row1 = "2001\t 3\t 1\t12\t30\t1.00\t4.00\t4.00\t3.25\n";
    if (rankOf() == 0) {
        EXPECT_EQ(readFile("minutes"), header + row1);
    }
    runStep(s, 2, 1, 13, 0);
    s->releaseStatistic();
    delete s;
    MPI_Barrier(MPI_COMM_WORLD);
    if (rankOf() == 0) {
        EXPECT_EQ(readFile("minutes"), header + row1 + "2001\t 3\t 1\t13\t 0\t3.00\t4.00\t8.00\t4.75\n");
        EXPECT_NE(console.str().find("write minutes(48 of 2097152 buffer-bytes)"), std::string::npos)
            << console.str();
    }
}

TEST_F(ZoneStatistics, EachCompletedRowIsInTheFileBeforeTheNextStep) {
    // A run stopped from outside between steps keeps every completed row:
    // nothing waits for a flush. Rows formed before the header stay until
    // the header is there.
    const std::string row1 = "2001\t 3\t 1\t24\t1.00\t4.00\t4.00\t3.25\n";
    const std::string row2 = "2001\t 3\t 2\t24\t3.00\t4.00\t8.00\t4.75\n";
    if (rankOf() == 0) std::remove("at_once");
    MPI_Barrier(MPI_COMM_WORLD);
    zonalstatistic* s = make(2001, 2, "at_once");
    runStep(s, 1, 1, 24, 0);
    MPI_Barrier(MPI_COMM_WORLD);
    if (rankOf() == 0) {
        EXPECT_FALSE(exists("at_once"));
    }
    s->writeStatisticHeader("grid values", "test", registry, STATISTIC_REGISTRY_CAPACITY);
    MPI_Barrier(MPI_COMM_WORLD);
    if (rankOf() == 0) {
        EXPECT_EQ(readFile("at_once"), allZonesHeader + row1);
    }
    runStep(s, 2, 2, 24, 0);
    MPI_Barrier(MPI_COMM_WORLD);
    if (rankOf() == 0) {
        EXPECT_EQ(readFile("at_once"), allZonesHeader + row1 + row2);
    }
    // The flush at the end adds nothing a second time.
    s->releaseStatistic();
    delete s;
    MPI_Barrier(MPI_COMM_WORLD);
    if (rankOf() == 0) {
        EXPECT_EQ(readFile("at_once"), allZonesHeader + row1 + row2);
    }
}

TEST_F(ZoneStatistics, CellWeightsAndZonesWithoutCells) {
    // Weight grid of 2 x 2 cells: 0.5, missing (counts 1) / 2, 0.
    std::vector<double> row1 = {0, 0.5, -9999.0}, row2 = {0, 2.0, 0.0};
    double* rowsOfWeights[] = {nullptr, row1.data(), row2.data()};
    std::strcpy(fileName, "weighted");
    int err = 0;
    zonalstatistic s(&err, diag, registry, STATISTIC_REGISTRY_CAPACITY, rowsOfWeights, 2, 2,
                     &records, 3, 2001, 99, fileName, "", 0, nullptr, false);
    ASSERT_EQ(err, 0);
    s.writeStatisticHeader("weights", "test", registry, STATISTIC_REGISTRY_CAPACITY);
    s.resetZones();
    struct Add {
        int row, column;
        double value;
    };
    // Zone 3: 2*0.5 + 4*1 + 1*2 + 10*1 (outside the weight grid) over 4.5.
    const Add adds[] = {{1, 1, 2.0}, {1, 2, 4.0}, {2, 1, 1.0}, {7, 7, 10.0}};
    for (const Add& a : adds)
        if (ownsRow(a.row)) s.addZoneValue(a.row, a.column, 1, a.value, 1.0);
    s.reduceZoneStatistics(2001, 3, 1, 24, 0, 1);
    s.releaseStatistic();
    MPI_Barrier(MPI_COMM_WORLD);
    if (rankOf() == 0) {
        const std::string text = readFile("weighted");
        // Zones 5 and 9 got no cell: 0; a step's total over zone 3 only.
        EXPECT_NE(text.find("2001\t 3\t 1\t24\t3.77778\t0\t0\t3.77778\n"), std::string::npos) << text;
    }
}

TEST_F(ZoneStatistics, HeaderPublishesTheLatestRowInTheRegistry) {
    zonalstatistic* first = make(2001, 2, "reg1");
    zonalstatistic* second = make(1003, 2, "reg2");
    const int p1 = first->writeStatisticHeader("grid values", "test", registry, STATISTIC_REGISTRY_CAPACITY);
    const int p2 = second->writeStatisticHeader("other", "mod", registry, STATISTIC_REGISTRY_CAPACITY);
    runStep(first, 1, 1, 24, 0);
    if (rankOf() == 0) {
        EXPECT_EQ(p1, 0);
        EXPECT_EQ(p2, 1);
        const StatisticRegistryEntry& e = registry[0];
        EXPECT_EQ(e.columnCount, 4);
        EXPECT_STREQ(e.title, "grid values_submodel:test");
        // The entry shares the arrays; the date lives in the statistic's view.
        EXPECT_EQ(first->getView().day, 1);
        EXPECT_EQ(first->getView().hour, 24);
        const int codes[] = {0, 3, 5, 9, 0};
        const double weights[] = {0, 0.2, 0.3, 0.5, 1.0};
        const double values[] = {0, 1, 4, 4, 3.25};
        for (int c = 1; c <= 4; c++) {
            EXPECT_EQ(e.zoneCodes[c], codes[c]);
            EXPECT_DOUBLE_EQ(e.weights[c], weights[c]);
            EXPECT_DOUBLE_EQ(e.values[c], values[c]);
            EXPECT_EQ(e.accumulator[c], 0.0);
        }
        EXPECT_EQ(registry[1].columnCount, 1);
        EXPECT_STREQ(registry[1].title, "other_submodel:mod");
    } else {
        EXPECT_EQ(p1, -1);
        EXPECT_EQ(registry[0].values, nullptr);
    }
    first->releaseStatistic();
    second->releaseStatistic();
    delete first;
    delete second;
}

TEST_F(ZoneStatistics, FullRegistryStillWritesTheFile) {
    std::vector<double> dummy(2);
    for (int i = 0; i < STATISTIC_REGISTRY_CAPACITY; i++) registry[i].values = dummy.data();
    zonalstatistic* s = make(2001, 2, "unpublished");
    const int position = s->writeStatisticHeader("grid values", "test", registry, STATISTIC_REGISTRY_CAPACITY);
    runStep(s, 1, 1, 24, 0);
    s->releaseStatistic();
    delete s;
    MPI_Barrier(MPI_COMM_WORLD);
    if (rankOf() == 0) {
        EXPECT_EQ(position, 0);
        EXPECT_EQ(readFile("unpublished"), allZonesHeader + "2001\t 3\t 1\t24\t1.00\t4.00\t4.00\t3.25\n");
        for (int i = 0; i < STATISTIC_REGISTRY_CAPACITY; i++) ASSERT_EQ(registry[i].values, dummy.data());
    }
}

TEST_F(ZoneStatistics, OutputListCodeWithoutZoneFailsConstruction) {
    int list[] = {2, 4, 9};
    int err = 0;
    zonalstatistic* s = make(5001, 2, "badlist", false, 2, list, &err);
    EXPECT_EQ(err, 1);
    if (rankOf() == 0) {
        EXPECT_NE(console.str().find("there is a code in the output list which no zone exists for (4)"),
                  std::string::npos);
    }
    delete s;
}

// A table that cannot be created stops the run with the file's name; the
// other instances write no header and go on.
TEST_F(ZoneStatistics, UncreatableTableStopsWithItsName) {
    zonalstatistic* s = make(2001, 2, "no_such_directory/table");
    int code = 0;
    int position = 0;
    try {
        position = s->writeStatisticHeader("grid values", "test", registry, STATISTIC_REGISTRY_CAPACITY);
    } catch (int thrown) {
        code = thrown;
    }
    if (rankOf() == 0) {
        EXPECT_EQ(code, 15);
        EXPECT_NE(console.str().find("error opening \nno_such_directory/table"), std::string::npos)
            << console.str();
    } else {
        EXPECT_EQ(code, 0);
        EXPECT_EQ(position, -1);
    }
    s->releaseStatistic();
    delete s;
}

TEST_F(ZoneStatistics, FileNameGetsTheOutputDirectoryUnlessAbsolute) {
    struct Case {
        const char* name;
        const char* directory;
        const char* result;
    };
    const Case cases[] = {
        {"stat.txt", "out/", "out/stat.txt"},
        {"/abs/stat.txt", "out/", "/abs/stat.txt"},
        {"C:\\data\\stat.txt", "out/", "C:\\data\\stat.txt"},
        {"C:/data/stat.txt", "out/", "C:/data/stat.txt"},
        {"\\\\server\\stat.txt", "out/", "\\\\server\\stat.txt"},
        {"s", "out/", "out/s"},
        {"stat.txt", "", "stat.txt"},
    };
    for (const Case& c : cases) {
        std::strcpy(fileName, c.name);
        int err = 0;
        zonalstatistic s(&err, diag, registry, STATISTIC_REGISTRY_CAPACITY, nullptr, 1, 1, &records,
                         3, 2001, 2, fileName, c.directory, 0, nullptr, false);
        EXPECT_STREQ(fileName, c.result);
        s.releaseStatistic();
    }
}


TEST_F(ZoneStatistics, OwnersMayReadAndAddToTheRecordsDuringTheStep) {
    zonalstatistic* s = make(2001, 2, "direct");
    s->writeStatisticHeader("grid values", "test", registry, STATISTIC_REGISTRY_CAPACITY);
    s->resetZones();
    s->addZoneValue(rankOf() + 1, 1, 1, 2.0, 1.0);
    s->addZoneValue(rankOf() + 1, 2, 1, 4.0, 1.0);
    // The records follow the cells at once.
    EXPECT_EQ(records[1].count, 6.0);
    EXPECT_EQ(records[1].weightSum, 2.0);
    EXPECT_EQ(records[1].weighted, 2.0);
    // An owner adding its own sums, as modules do for their tracers: these
    // reach instance 0 as well.
    records[2].weightSum += 1.0;
    records[2].count += 5.0;
    records[2].weighted += 1.0;
    s->reduceZoneStatistics(2001, 3, 1, 24, 0, 1);
    const double n = sizeOf();
    if (rankOf() == 0) {
        EXPECT_EQ(records[1].count, 6.0 * n);
        EXPECT_EQ(records[1].weighted, 2.0 * n);
        EXPECT_EQ(records[2].count, 5.0 * n);
        EXPECT_EQ(records[2].weightSum, n);
    } else {
        EXPECT_EQ(records[1].count, 6.0);
        EXPECT_EQ(records[2].count, 5.0);
    }
    s->releaseStatistic();
    delete s;
    MPI_Barrier(MPI_COMM_WORLD);
    if (rankOf() == 0) {
        EXPECT_EQ(readFile("direct"), allZonesHeader + "2001\t 3\t 1\t24\t3.00\t5.00\t0.00\t3.67\n");
    }
}

// Sums whose value depends on the order of the additions: half of 2^53
// (cell weight 0.5) swallows a single 0.5 but not a 1.5, so its zone means
// show a different grouping in their integer digits, and the 0.1s summed in
// other groupings differ in the last bits, which 17 decimals show. Zone
// positions 1..3 (a negative value far below zero would count as missing).
constexpr double BIG = 9007199254740992.0;
constexpr int GRID_ROWS = 4, GRID_COLUMNS = 6;
const double splitValues[GRID_ROWS][GRID_COLUMNS] = {
    {BIG, 1.0, 1.0, 1.0, 0.1, 0.1},
    {0.1, 0.1, 0.1, 0.1, 0.1, 0.1},
    {-5000.0, 0.1, 0.2, BIG, 0.3, -9999.0},
    {0.7, BIG, 0.1, 0.1, 3.0, 0.1},
};
const int splitZones[GRID_ROWS][GRID_COLUMNS] = {
    {1, 1, 1, 1, 2, 2},
    {1, 2, 1, 2, 1, 3},
    {1, 1, 2, 1, 3, 1},
    {3, 2, 3, 3, 2, 1},
};

// How the cells are dealt out to the instances.
enum class Split { RowsInTurn, Strips, MidRowStrips, ColumnsInTurn, StripsWithForeignCells, ReversedStrips };

int ownerOf(Split split, int row, int column, int size) {
    const int strip = (row - 1) * size / GRID_ROWS;
    switch (split) {
        case Split::RowsInTurn: return (row - 1) % size;
        case Split::Strips: return strip;
        case Split::MidRowStrips:
            return ((row - 1) * GRID_COLUMNS + column - 1) * size / (GRID_ROWS * GRID_COLUMNS);
        case Split::ColumnsInTurn: return (column - 1) % size;
        case Split::StripsWithForeignCells:
            // Cells of a river link owned by the next instance, inside a strip.
            return (row == 1 && column == 2) || (row == 3 && column == 4) ? (strip + 1) % size : strip;
        case Split::ReversedStrips: return size - 1 - strip;
    }
    return 0;
}

// A table that shows how many cells it keeps for the reduction.
class KeptCellsTable : public zonalstatistic {
public:
    using zonalstatistic::zonalstatistic;
    // The kept cells with those of the row still being added.
    size_t keptCellCount() const {
        return keptCells.size() + (!runs.empty() && runs.back().cellsKept ? runCells.size() : 0);
    }
};

class SplitZoneStatistics : public ZoneStatistics {
protected:
    void SetUp() override {
        ZoneStatistics::SetUp();
        // Halves keep the large values cancelling; a missing weight counts 1.
        for (int r = 0; r <= GRID_ROWS; r++) {
            weightRows[r].assign(GRID_COLUMNS + 1, 0.5);
            weightGrid[r] = weightRows[r].data();
        }
        weightRows[2][3] = 0.1;
        weightRows[3][2] = 0.3;
        weightRows[4][6] = 0.1;
        weightRows[1][5] = -9999.0;
    }

    // Two steps (the second with every positive value tripled plus 0.1) of the cells
    // the instance owns; allCellsHere: instance 0 takes every cell and
    // nothing is reduced over the instances, as with one instance.
    // With presetRows the table is told beforehand which rows the split may
    // share (as the program tells it from the decomposition); the cells kept
    // for the first reduction are then only those of these rows.
    void writeTable(const std::string& name, int code, Split split, bool allCellsHere,
                    bool descendingColumns, bool presetRows = false) {
        std::strcpy(fileName, name.c_str());
        int err = 0;
        KeptCellsTable s(&err, diag, registry, STATISTIC_REGISTRY_CAPACITY, weightGrid, GRID_ROWS,
                         GRID_COLUMNS, &records, 3, code, 17, fileName, "", 0, nullptr, false);
        ASSERT_EQ(err, 0);
        auto mine = [&](int r, int c) {
            return allCellsHere ? rankOf() == 0 : ownerOf(split, r, c, sizeOf()) == rankOf();
        };
        std::vector<unsigned char> shared;
        if (presetRows) {
            std::vector<double> regionCells(static_cast<size_t>(GRID_ROWS + 1) * (GRID_COLUMNS + 1), -9999.0);
            std::vector<double*> regions(GRID_ROWS + 1, nullptr);
            GridGeometry g;
            g.nrows = GRID_ROWS;
            g.ncols = GRID_COLUMNS;
            g.nodata = -9999.0;
            g.rowFrom = GRID_ROWS + 1;
            g.rowTo = 0;
            for (int r = 1; r <= GRID_ROWS; r++) {
                regions[r] = regionCells.data() + static_cast<size_t>(r) * (GRID_COLUMNS + 1);
                for (int c = 1; c <= GRID_COLUMNS; c++) {
                    regions[r][c] = ownerOf(split, r, c, sizeOf());
                    if (!mine(r, c)) continue;
                    g.rowFrom = std::min(g.rowFrom, r);
                    g.rowTo = std::max(g.rowTo, r);
                }
            }
            shared = rowsSharedWithOthers(regions.data(), g, rankOf());
            s.presetSharedRows(shared);
        }
        s.writeStatisticHeader("split", "test", registry, STATISTIC_REGISTRY_CAPACITY);
        for (int step = 1; step <= 2; step++) {
            s.resetZones();
            size_t cellsOfSharedRows = 0;
            for (int r = 1; r <= GRID_ROWS; r++) {
                for (int i = 1; i <= GRID_COLUMNS; i++) {
                    const int c = descendingColumns ? GRID_COLUMNS + 1 - i : i;
                    if (!mine(r, c)) continue;
                    double v = splitValues[r - 1][c - 1];
                    if (step == 2 && v > 0.0) v = 3.0 * v + 0.1;
                    s.addZoneValue(r, c, splitZones[r - 1][c - 1], v, r == 2 ? 0.5 : 1.0);
                    // A missing value adds its row but no cell.
                    if (presetRows && shared[static_cast<size_t>(r)] != 0 && v > -9998.0) ++cellsOfSharedRows;
                }
            }
            if (presetRows && step == 1) {
                EXPECT_EQ(s.keptCellCount(), cellsOfSharedRows) << "cells kept for the first reduction";
            }
            s.reduceZoneStatistics(2001, 3, step, 24, 0, allCellsHere ? 0 : 1);
        }
        s.releaseStatistic();
    }

    std::vector<double> weightRows[GRID_ROWS + 1];
    double* weightGrid[GRID_ROWS + 1] = {};
};

TEST_F(SplitZoneStatistics, TablesDoNotDependOnHowCellsAreSplit) {
    const struct {
        Split split;
        const char* name;
    } splits[] = {
        {Split::RowsInTurn, "rows_in_turn"},     {Split::Strips, "strips"},
        {Split::MidRowStrips, "mid_row"},        {Split::ColumnsInTurn, "columns_in_turn"},
        {Split::StripsWithForeignCells, "foreign_cells"}, {Split::ReversedStrips, "reversed"},
    };
    for (int code : {2001, 4001, 2002}) {
        SCOPED_TRACE(code);
        const std::string reference = "single_" + std::to_string(code);
        writeTable(reference, code, Split::Strips, true, false);
        for (bool descending : {false, true}) {
            for (bool preset : {false, true}) {
                for (const auto& sp : splits) {
                    SCOPED_TRACE(sp.name);
                    SCOPED_TRACE(descending);
                    SCOPED_TRACE(preset ? "shared rows preset" : "shared rows learned");
                    const std::string name = std::string(sp.name) + "_" + std::to_string(code) +
                                             (descending ? "_desc" : "") + (preset ? "_preset" : "");
                    writeTable(name, code, sp.split, false, descending, preset);
                    MPI_Barrier(MPI_COMM_WORLD);
                    if (rankOf() == 0) {
                        EXPECT_EQ(readFile(name), readFile(reference));
                    }
                }
            }
        }
    }
    // The one-instance table itself: per zone, each row's cells summed in
    // column order, the row sums added in row order (next to 2^52 the halves
    // of row 1 vanish one by one, the 1.5 of row 4 rounds up to 2).
    MPI_Barrier(MPI_COMM_WORLD);
    if (rankOf() == 0) {
        EXPECT_EQ(readFile("single_2001"),
                  "YY\tMM\tDD\tHH\t\"3\"\t\"5\"\t\"9\"\ttot_average\n"
                  "split_submodel:test\n"
                  "--\t--\t--\t--\t0.2000000\t0.3000000\t0.5000000\t1.0000\n"
                  "2001\t 3\t 1\t24\t2280303608794555.00000000000000000\t"
                  "1286742750677285.25000000000000000\t0.27777777777777779\t"
                  "1392865864134947.50000000000000000\n"
                  "2001\t 3\t 2\t24\t6840910826384932.00000000000000000\t"
                  "3860228252031855.50000000000000000\t0.93333333333333313\t"
                  "4178597592405358.50000000000000000\n");
    }
}

}  // namespace
