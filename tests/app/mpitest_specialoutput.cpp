// Point time series on every instance count: the rows combined on instance 0
// are the same whether one or several instances own the cells.
#include <gtest/gtest.h>
#include <mpi.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/SpecialOutputClass.h"
#include "base/DiagStream.h"
#include "base/GridTable.h"

namespace {

int worldRank() {
    int r = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &r);
    return r;
}
int worldSize() {
    int s = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &s);
    return s;
}

// A file that cannot be opened gives an empty string, so a missing output shows up as a failed
// text comparison.
std::string readFile(const std::string& name) {
    std::ifstream in(name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

constexpr int ROWS = 3;
constexpr int COLS = 4;

// One block of cells with a pointer per row gives [r][c] access counted from 1; row 0 and column 0
// are spare, so cell (2, 3) lies at 2 * 5 + 3 = 13. The row pointers lead into the object's own
// vector, and a copied Matrix would still point at the cells of its source.
struct Matrix {
    explicit Matrix(double v = 0.0) : cells((ROWS + 1) * (COLS + 1), v), rows(ROWS + 1) {
        for (int r = 1; r <= ROWS; r++) rows[r] = &cells[r * (COLS + 1)];
    }
    double** data() { return rows.data(); }
    std::vector<double> cells;
    std::vector<double*> rows;
};

// A 3 x 4 grid of 1 km cells; row r belongs to instance (r-1)*size/3 (the
// last instance when there are fewer rows than instances).
class PointRun {
public:
    PointRun() : diag("diag.xml", 4, console) {
        const int size = worldSize();
        rank = worldRank();
        geometry.ncols = COLS;
        geometry.nrows = ROWS;
        geometry.cellsize = 1000;
        geometry.nodata = -9999;
        // Rows 1 to 0 are an empty range. An instance that owns no row keeps it, and the loops
        // from rowFrom to rowTo then do nothing.
        geometry.rowFrom = 1;
        geometry.rowTo = 0;
        for (int r = 1; r <= ROWS; r++) {
            // Integer division spreads the rows: with two instances rows 1 to 3 give 0, 2/3 = 0
            // and 4/3 = 1, with three instances each gets one row.
            const int owner = (r - 1) * size / ROWS;
            for (int c = 1; c <= COLS; c++) regions.data()[r][c] = owner;
            if (owner == rank) {
                // rowTo is still 0 at the first owned row, which therefore sets the start of the
                // range; later owned rows move just the end.
                if (geometry.rowTo == 0) geometry.rowFrom = r;
                geometry.rowTo = r;
            }
            // Cells another instance owns hold a value that would show up
            // in the maximum if it were taken.
            for (int c = 1; c <= COLS; c++) {
                // The value spells out its place, so that the output shows which cell was read:
                // row 3, column 1 holds 31.
                state.data()[r][c] = owner == rank ? r * 10 + c : 1e9;
                flux.data()[r][c] = owner == rank ? 0.0 : 1e9;
            }
        }
        // The layered grid goes from row to cell to three layer values. Layer 2 of row 2, column 3
        // holds 200 + 23 = 223, at offset 13 * 3 + 2 of the value block. Unlike state and flux, it
        // is filled alike on every instance.
        stackRows.resize(ROWS + 1);
        stackCells.resize((ROWS + 1) * (COLS + 1));
        stackValues.assign((ROWS + 1) * (COLS + 1) * 3, 0.0);
        for (int r = 1; r <= ROWS; r++) {
            stackRows[r] = &stackCells[r * (COLS + 1)];
            for (int c = 1; c <= COLS; c++) {
                stackRows[r][c] = &stackValues[(r * (COLS + 1) + c) * 3];
                for (int l = 0; l < 3; l++) stackRows[r][c][l] = 100 * l + r * 10 + c;
            }
        }
        table = newGridTable();
        registrar.diag = &diag;
        registrar.gridTable = table;
        registrar.geometry = geometry;
        registrar.registerGrid(1, "zones.asc", zones.data(), nullptr, 1, "zones", 0, 1, ROWS);
        registrar.registerGrid(2, "regions.asc", regions.data(), nullptr, 1, "MPIRegions", 0, 1, ROWS);
        registrar.registerGrid(3, "state.asc", state.data(), nullptr, 1, "soil_moisture", 0, 1, ROWS);
        registrar.registerGrid(4, "flux.asc", flux.data(), nullptr, 1, "Percolation_1", 0, 1, ROWS);
        registrar.registerGrid(5, "stack.asc", zones.data(), stackRows.data(), 2, "layers", 0, 1, ROWS);
        // Zone 1 is the one zone, held in entry 1 of the table; entry 0 is a filler, and the index
        // leads to entry 1.
        zoneTable.assign(2, ZoneRecord());
        zoneIndex.assign(2, 1);
        ranges.assign(ROWS + 1, ColumnRange{1, COLS});
    }
    // The grids are released while the table still exists, because the registrar works on that
    // same table.
    ~PointRun() {
        for (int i = 1; i < GRID_TABLE_SIZE; i++)
            if (table[i].name) registrar.releaseGrid(i);
        deleteGridTable(table);
    }

    // The context holds pointers into this object's vectors and strings, so the PointRun must
    // outlive whatever is built from it. The tests declare it before the SpecialOutputClass, which
    // is then destroyed first.
    SubmodelContext context(int subSteps) {
        SubmodelContext c;
        c.diag = &diag;
        c.controlFileName = "points.txt";
        c.reportInterval = 24;
        c.gridTable = table;
        c.zoneIndex = zoneIndex.data();
        c.zoneTable = zoneTable.data();
        c.columnRanges = ranges.data();
        c.zoneCount = 1;
        c.maxZoneCode = 1;
        c.geometry = geometry;
        c.endDate = ModelDate{0, 24, 31, 12, 2001};
        c.outputDir = outputDir;
        c.initialStateDir = outputDir;
        c.subStepCount = subSteps;
        return c;
    }

    // Instance 0 writes the control file once nobody reads the last one any
    // more; nobody reads it before it is complete.
    static void writeControlFile(const std::string& text) {
        MPI_Barrier(MPI_COMM_WORLD);
        // The temporary stream is closed at the end of this statement, so the text is complete
        // before the second barrier lets the others read. Both barriers are collective: every
        // instance has to call this function.
        if (worldRank() == 0) std::ofstream("points.txt") << text;
        MPI_Barrier(MPI_COMM_WORLD);
    }

    // Declared ahead of diag, whose constructor receives it: members are built in the order of
    // their declaration.
    std::ostringstream console;
    DiagStream diag;
    GridGeometry geometry;
    int rank = 0;
    Matrix zones{1.0}, regions, state, flux;
    std::vector<double**> stackRows;
    std::vector<double*> stackCells;
    std::vector<double> stackValues;
    GridTableEntry* table = nullptr;
    modelobject registrar;
    std::vector<ZoneRecord> zoneTable;
    std::vector<int> zoneIndex;
    std::vector<ColumnRange> ranges;
    char outputDir[8] = "";
};

// Columns count from the west and rows from the north, while y grows northwards: x = 500, y = 2999
// is column 1, row 1. A point on the edge between two columns belongs to the western one, so x =
// 1000 is still column 1. The last entity names a grid that PointRun does not register.
const char* const twoEntities =
    "[special_output]\n"
    "1  flow control\n"
    "60 time interval\n"
    "numfiles = 1;\n"
    "{ filename = points.tab; header = two_entities;\n"
    "  entity { ID = soil_moisture; Symbol = SM; Xcoords = 500 1500; Ycoords = 500 2500; }\n"
    "  entity { ID = Percolation_1; Symbol = P;\n"
    "           Xcoords = 3999 500 1000; Ycoords = 1 2999 1500; }\n"
    "  entity { ID = layers; Symbol = L; Xcoords = 2500 2500; Ycoords = 1500 1500; Level = 0 2; }\n"
    "  entity { ID = no_such_grid; Symbol = N; Xcoords = 500; Ycoords = 500; }\n"
    "}\n";

}  // namespace

// Each step makes three sub-step calls with the flag true and then one with false that ends the
// step. Flux columns add up over the sub-steps, 1 + 2 + 3 = 6 and 10 + 20 + 30 = 60, while state
// columns show the value at the closing call.
TEST(SpecialOutput, HeaderAndRowsAlikeOnEveryInstanceCount) {
    PointRun run;
    PointRun::writeControlFile(twoEntities);
    int error = -1;
    SpecialOutputClass out(&error, run.context(3));
    ASSERT_EQ(error, 0) << run.console.str();
    ASSERT_EQ(out.files.size(), 1u);
    // The points of all entities count, 2 + 3 + 2 + 1, including the one whose grid does not
    // exist: it keeps its column and is filled with -9999.
    EXPECT_EQ(out.files[0]->pointCount, 8);
    EXPECT_FALSE(out.files[0]->entities[0]->isFlux);
    EXPECT_TRUE(out.files[0]->entities[1]->isFlux);

    // Two steps of three sub-steps each: the flux grid takes 1, 2, 3 (then
    // 10, 20, 30) in the cells this instance owns.
    const int dates[2][5] = {{30, 5, 1, 3, 2001}, {0, 6, 1, 3, 2001}};
    for (int step = 0; step < 2; step++) {
        const int* d = dates[step];
        for (int j = 1; j <= 3; j++) {
            for (int r = run.geometry.rowFrom; r <= run.geometry.rowTo; r++)
                for (int c = 1; c <= COLS; c++) run.flux.data()[r][c] = j * (step ? 10 : 1);
            out.writeStep(d[0], d[1], d[2], d[3], d[4], true, j);
        }
        // The state changes after the sub-step calls and before the closing one, so 1031 in the
        // second row shows that it is read at the end of the step.
        for (int r = run.geometry.rowFrom; r <= run.geometry.rowTo; r++)
            for (int c = 1; c <= COLS; c++) run.state.data()[r][c] += 1000 * step;
        out.writeStep(d[0], d[1], d[2], d[3], d[4], false, 0);
    }
    out.releaseAll();

    if (run.rank == 0) {
        EXPECT_EQ(readFile("points.tab"),
                  "YY\tMM\tDD\tHH\tSM/1/3\tSM/2/1\tP/4/3\tP/1/1\tP/1/2\tL/3/2/0\tL/3/2/2\tN/1/3\n"
                  "two_entities\n"
                  "YY\tMM\tDD\tHH\tSM/500/500\tSM/1500/2500\tP/3999/1\tP/500/2999\tP/1000/1500"
                  "\tL/2500/1500/0\tL/2500/1500/2\tN/500/500\n"
                  // no minute column; state at the end of the step, flux summed
                  "2001\t3\t1\t5\t31\t12\t6\t6\t6\t23\t223\t-9999\n"
                  "2001\t3\t1\t6\t1031\t1012\t60\t60\t60\t23\t223\t-9999\n");
    }
}

// With a single sub-step there is nothing to add up, and Percolation_1 is no longer treated as a
// flux. The value 7 is present at both calls and must appear once, not as 14.
TEST(SpecialOutput, OneSubStepTakesTheEndOfStepValue) {
    PointRun run;
    PointRun::writeControlFile(twoEntities);
    int error = -1;
    SpecialOutputClass out(&error, run.context(1));
    ASSERT_EQ(error, 0);
    EXPECT_FALSE(out.files[0]->entities[1]->isFlux);
    for (int r = run.geometry.rowFrom; r <= run.geometry.rowTo; r++)
        for (int c = 1; c <= COLS; c++) run.flux.data()[r][c] = 7;
    out.writeStep(0, 24, 2, 3, 2001, true, 1);
    out.writeStep(0, 24, 2, 3, 2001, false, 0);
    out.releaseAll();
    if (run.rank == 0) {
        const std::string text = readFile("points.tab");
        EXPECT_NE(text.find("\n2001\t3\t2\t24\t31\t12\t7\t7\t7\t23\t223\t-9999\n"), std::string::npos)
            << text;
    }
}

// A missing section and a switch of 0 both count as success with an empty file list, and the later
// calls must still work on such an object.
TEST(SpecialOutput, WithoutSectionOrSwitchedOffNothingHappens) {
    const char* const cases[] = {"[other]\n1\n60\n",
                                 "[special_output]\n0\n60\nnumfiles = 1;\n{ filename = off.tab; }\n"};
    for (const char* text : cases) {
        PointRun run;
        PointRun::writeControlFile(text);
        int error = -1;
        SpecialOutputClass out(&error, run.context(1));
        EXPECT_EQ(error, 0);
        EXPECT_TRUE(out.files.empty());
        out.writeStep(0, 1, 1, 1, 2001, false, 0);
        out.flushAll();
        out.releaseAll();
        EXPECT_FALSE(std::ifstream("off.tab").good());
    }
}

// The constructor reports these errors through its first argument and does not throw, so the
// object exists and is released in each case. The code is checked on every instance, the message
// on instance 0 alone.
TEST(SpecialOutput, SectionErrors) {
    struct Case {
        const char* entity;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"entity { ID = a; Symbol = A; Xcoords = 500 600; Ycoords = 500; }", 1006,
         "count of X coordinates dos not match the number of Y coordinates for entity a"},
        {"entity { ID = a; Symbol = A; Xcoords = 500 600; Ycoords = 500 600; Level = 1; }", 1007,
         "EIther each point has a level or none has."},
        // the western edge is outside, the eastern inside
        {"entity { ID = a; Symbol = A; Xcoords = 4000 0; Ycoords = 500 500; }", 1008,
         "x-coordinate 0, defined as point 1 for entity a, is located outside the actual grid."},
        // the northern edge is outside, the southern inside
        {"entity { ID = a; Symbol = A; Xcoords = 500 500; Ycoords = 0 3000; }", 1008,
         "y-coordinate 3000, defined as point 1 for entity a"},
        {"entity { ID = a; Xcoords = 500; Ycoords = 500; }", 104, nullptr},
    };
    // A new PointRun per case starts with an empty console, so a message cannot come from the case
    // before.
    for (const Case& c : cases) {
        PointRun run;
        PointRun::writeControlFile(std::string("[special_output]\n1\n60\nnumfiles = 1;\n"
                                               "{ filename = e.tab; header = h;\n") +
                                   c.entity + "\n}\n");
        int error = -1;
        SpecialOutputClass out(&error, run.context(1));
        EXPECT_EQ(error, c.code) << c.entity;
        if (c.message && run.rank == 0) {
            EXPECT_NE(run.console.str().find(c.message), std::string::npos) << run.console.str();
        }
        out.releaseAll();
    }
    // A file block that never closes stops the run instead of reading on.
    PointRun run;
    PointRun::writeControlFile("[special_output]\n1\n60\nnumfiles = 2;\n{ filename = e.tab;\n");
    int error = -1;
    SpecialOutputClass out(&error, run.context(1));
    EXPECT_EQ(error, 17);
    out.releaseAll();
}
