// Grid and stack readers and writers on 1, 2 and 3 instances: every
// instance ends with the same cells as one instance would hold, binary
// stacks written together and ASCII grids formatted by every instance are
// byte for byte the file one instance writes, and the periodic output
// gathers every instance's cells.
#include <gtest/gtest.h>
#include <mpi.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/GridTable.h"
#include "base/modelobject.h"
#include "support/mpi_watchdog.h"
#include "support/regions_fixture.h"

namespace {

constexpr int NROWS = 7;
constexpr int NCOLS = 6;
constexpr double ND = NODATA;

// Row 4 holds no data; rows 2 and 6 begin and end with cells outside.
bool hasData(int r, int c) {
    if (r == 4) return false;
    if (r == 2 && c == 1) return false;
    if (r == 6 && c >= 5) return false;
    return true;
}

double code(int r, int c) { return r * 100.0 + c + 0.25; }
double level(int r, int c, int l) { return r * 100.0 + c + l / 10.0; }

// Data cells in row-major order cut into size contiguous blocks of similar
// length; firstHighest gives the first block to the highest instance (the
// order of the domain decomposition), else to instance 0. The cuts fall in
// the middle of rows and on row boundaries.
OwnerGrid owners(int size, bool firstHighest) {
    std::vector<std::pair<int, int>> cells;
    for (int r = 1; r <= NROWS; ++r)
        for (int c = 1; c <= NCOLS; ++c)
            if (hasData(r, c)) cells.emplace_back(r, c);
    OwnerGrid g(NROWS, std::vector<double>(NCOLS, ND));
    const std::size_t n = cells.size();
    for (std::size_t k = 0; k < n; ++k) {
        int block = static_cast<int>(k * size / n);
        int owner = firstHighest ? size - 1 - block : block;
        g[cells[k].first - 1][cells[k].second - 1] = owner;
    }
    return g;
}

std::string slurp(const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Temporary files a writer left behind in the given folders (a torn or
// abandoned write).
int leftoverTemporaries(std::initializer_list<const char*> folders) {
    int n = 0;
    for (const char* folder : folders)
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == ".tmp") ++n;
    return n;
}

class GridIO : public ::testing::Test {
protected:
    std::ostringstream console;
    DiagStream diag{"diag.xml", 4, console};
    modelobject mo{&diag, "control.txt", 0, 0, 1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
    GridTableEntry* table = newGridTable();
    double** zone = nullptr;
    OwnerGrid own;

    void build(bool firstHighest) {
        int size = 1;
        MPI_Comm_size(MPI_COMM_WORLD, &size);
        buildWith(owners(size, firstHighest));
    }
    void buildWith(const OwnerGrid& owners) {
        own = owners;
        buildRegionsFixture(mo, own);
        mo.gridTable = table;
        zone = mo.allocMatrix(1, NROWS, 1, NCOLS, NROWS);
        for (int r = 1; r <= NROWS; ++r)
            for (int c = 1; c <= NCOLS; ++c) zone[r][c] = hasData(r, c) ? 1 : ND;
        mo.registerGrid(1, "zone.asc", zone, nullptr, 0, "zone", 0, 1, NROWS);
    }
    void SetUp() override { std::strcpy(mo.moduleName, "gridio"); }
    void unbuild() {
        mo.releaseGrid(1);
        mo.freeMatrix(zone, 1, NROWS, 1, NCOLS, NROWS);
        zone = nullptr;
        releaseRegionsFixture(mo);
    }
    void TearDown() override {
        if (zone) unbuild();
        deleteGridTable(table);
        mo.releaseAll();
    }
    bool owns(int r, int c) const { return own[r - 1][c - 1] == mo.rank; }
    // Instance 0 writes the whole grid as a file every instance then reads.
    void writeWhole(const char* name, bool ascii, bool isDouble) {
        if (mo.rank == 0) {
            double** g = mo.allocMatrix(1, NROWS, 1, NCOLS, NROWS);
            for (int r = 1; r <= NROWS; ++r)
                for (int c = 1; c <= NCOLS; ++c) g[r][c] = hasData(r, c) ? code(r, c) : ND;
            mo.writeGridWithDate(name, g, ascii, isDouble, false, -1, -1, -1, -1, -1);
            mo.freeMatrix(g, 1, NROWS, 1, NCOLS, NROWS);
        }
        MPI_Barrier(MPI_COMM_WORLD);
    }
};

}  // namespace

TEST_F(GridIO, ReadGridEveryModeGivesTheOwnCells) {
    MpiWatchdog guard("ReadGridEveryModeGivesTheOwnCells");
    build(true);
    writeWhole("g.dbl", false, true);
    writeWhole("g.asc", true, false);
    struct Mode {
        const char* what;
        const char* file;
        int fillMode;
        char keepWhole, halo;
    } modes[] = {
        {"binary, each instance its rows", "g.dbl", 0, 0, 0},
        {"binary with hole filling, whole", "g.dbl", 1, 0, 0},
        {"ascii, whole and scattered", "g.asc", 0, 0, 0},
        {"ascii with halo rows", "g.asc", 0, 0, 1},
        {"binary with halo rows", "g.dbl", 0, 0, 1},
        {"kept whole on instance 0", "g.asc", 0, 1, 0},
    };
    for (const Mode& m : modes) {
        double** g = nullptr;
        mo.readGrid(m.file, &g, m.fillMode, 1, 0, 0, 0, m.keepWhole, 0, m.halo, 0);
        int from = mo.geometry.rowFrom, to = mo.geometry.rowTo;
        if (m.keepWhole && mo.rank == 0) {
            from = 1;
            to = NROWS;
        }
        for (int r = from; r <= to; ++r)
            for (int c = 1; c <= NCOLS; ++c)
                if (owns(r, c) || (m.keepWhole && mo.rank == 0 && hasData(r, c))) {
                    EXPECT_DOUBLE_EQ(g[r][c], code(r, c)) << m.what << " " << r << "," << c;
                }
        if (m.halo) {
            for (const HaloRun& run : *mo.haloReceiveList)
                for (int c = run.firstCol; c < run.firstCol + run.count; ++c) {
                    EXPECT_DOUBLE_EQ(g[run.row][c], code(run.row, c)) << m.what << " halo " << run.row << "," << c;
                }
        }
        int hf = from, ht = to;
        if (m.halo && !(m.keepWhole && mo.rank == 0)) {
            hf = from > 1 ? from - 1 : 1;
            ht = to < NROWS ? to + 1 : NROWS;
        }
        if (to >= from) mo.freeMatrix(g, hf, ht, 1, NCOLS, NROWS);
    }
}

TEST_F(GridIO, ShortBinaryGridStopsEveryInstanceAlike) {
    MpiWatchdog guard("ShortBinaryGridStopsEveryInstanceAlike");
    build(true);
    if (mo.rank == 0) {
        std::vector<double> v = {NCOLS, NROWS, 0, 0, 1, ND, 0, 0, 0, 0, 0, 0};
        v.resize(12 + NCOLS * 2, 1.0);
        std::ofstream("short.dbl", std::ios::binary)
            .write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * 8));
    }
    MPI_Barrier(MPI_COMM_WORLD);
    double** g = nullptr;
    int code = 0;
    try {
        mo.readGrid("short.dbl", &g, 0, 1, 0, 0, 0, 0, 0, 0, 0);
    } catch (int c) {
        code = c;
    }
    EXPECT_EQ(code, 22);
    if (g) mo.freeMatrix(g, mo.geometry.rowFrom, mo.geometry.rowTo, 1, NCOLS, NROWS);
}

TEST_F(GridIO, BinaryStackWrittenTogetherEqualsTheSingleInstanceFile) {
    MpiWatchdog guard("BinaryStackWrittenTogetherEqualsTheSingleInstanceFile");
    const int L = 2;
    // What one instance holding every row writes.
    std::vector<double> expect = {NCOLS, NROWS, 0, 0, 1, ND, 0, 0, 0, 0, 0, L};
    for (int r = 1; r <= NROWS; ++r)
        for (int c = 1; c <= NCOLS; ++c)
            for (int l = 0; l <= L; ++l) expect.push_back(hasData(r, c) ? level(r, c, l) : ND);
    std::string expectBytes(reinterpret_cast<const char*>(expect.data()), expect.size() * 8);

    for (bool firstHighest : {true, false}) {
        SCOPED_TRACE(firstHighest ? "first cells on the highest instance" : "first cells on instance 0");
        if (zone) unbuild();
        build(firstHighest);
        // A longer file of an earlier run must not leave bytes behind.
        if (mo.rank == 0) std::ofstream("st.dbl", std::ios::binary) << std::string(5000, 'x');
        MPI_Barrier(MPI_COMM_WORLD);
        const int from = mo.geometry.rowFrom, to = mo.geometry.rowTo;
        double*** s = nullptr;
        if (to >= from) {
            s = mo.alloc3DMatrix(from, to, 1, NCOLS, L, NROWS);
            // Cells of other instances hold values that must not be written.
            for (int r = from; r <= to; ++r)
                for (int c = 1; c <= NCOLS; ++c)
                    for (int l = 0; l <= L; ++l)
                        s[r][c][l] = owns(r, c) ? level(r, c, l) : (hasData(r, c) ? 777.0 : ND);
        } else {
            s = mo.alloc3DMatrix(1, 0, 1, NCOLS, L, NROWS);
        }
        mo.writeStack("st.dbl", s, L, false, true, false);
        MPI_Barrier(MPI_COMM_WORLD);
        if (mo.rank == 0) {
            EXPECT_EQ(slurp("st.dbl"), expectBytes);
        }

        // Read back: by rows, and whole with the scatter.
        for (char keepWhole : {0, 1}) {
            double*** back = nullptr;
            EXPECT_EQ(mo.readStack("st.dbl", &back, keepWhole), L);
            int rf = keepWhole && mo.rank == 0 ? 1 : from, rt = keepWhole && mo.rank == 0 ? NROWS : to;
            for (int r = from; r <= to; ++r)
                for (int c = 1; c <= NCOLS; ++c)
                    if (owns(r, c)) {
                        for (int l = 0; l <= L; ++l)
                            EXPECT_DOUBLE_EQ(back[r][c][l], level(r, c, l)) << int(keepWhole) << " " << r << c << l;
                    }
            mo.free3DMatrix(back, rf, rt);
        }
        mo.free3DMatrix(s, from, to);
        MPI_Barrier(MPI_COMM_WORLD);
    }
}

// A stack read whole (ASCII) and written back by every instance must give
// the one-instance file, also where the file holds values in cells outside
// the zones: the writers hand such a cell to the instance whose range it
// falls in, so every instance must hold the file's values there. Cells that
// another instance owns stay 0 in level 0 and nodata below.
TEST_F(GridIO, StackReadWholeKeepsTheFileValuesOutsideTheZonesOnEveryInstance) {
    MpiWatchdog guard("StackReadWholeKeepsTheFileValuesOutsideTheZonesOnEveryInstance");
    const int L = 2;
    // Row 4, without data, lies between strips and no instance holds it; the
    // writers give such a row nodata, so the file holds nodata there.
    auto fileValue = [](int r, int c, int l) {
        return hasData(r, c) ? level(r, c, l) : r == 4 ? ND : -level(r, c, l);
    };
    std::vector<double> expect = {NCOLS, NROWS, 0, 0, 1, ND, 0, 0, 0, 0, 0, L};
    for (int r = 1; r <= NROWS; ++r)
        for (int c = 1; c <= NCOLS; ++c)
            for (int l = 0; l <= L; ++l) expect.push_back(fileValue(r, c, l));
    const std::string expectBytes(reinterpret_cast<const char*>(expect.data()), expect.size() * 8);

    for (bool firstHighest : {true, false}) {
        SCOPED_TRACE(firstHighest ? "first cells on the highest instance" : "first cells on instance 0");
        if (zone) unbuild();
        build(firstHighest);
        if (mo.rank == 0) {
            double*** s = mo.alloc3DMatrix(1, NROWS, 1, NCOLS, L, NROWS);
            for (int r = 1; r <= NROWS; ++r)
                for (int c = 1; c <= NCOLS; ++c)
                    for (int l = 0; l <= L; ++l) s[r][c][l] = fileValue(r, c, l);
            mo.writeStack("outside.stk", s, L, true, false, false);  // instance 0 alone
            mo.free3DMatrix(s, 1, NROWS);
        }
        MPI_Barrier(MPI_COMM_WORLD);
        double*** back = nullptr;
        ASSERT_EQ(mo.readStack("outside.stk", &back, 0), L);
        const int from = mo.geometry.rowFrom, to = mo.geometry.rowTo;
        for (int r = from; r <= to; ++r)
            for (int c = 1; c <= NCOLS; ++c)
                for (int l = 0; l <= L; ++l) {
                    const bool foreign = mo.rank != 0 && hasData(r, c) && !owns(r, c);
                    const double want = foreign ? (l == 0 ? 0.0 : ND) : fileValue(r, c, l);
                    EXPECT_EQ(back[r][c][l], want) << "row " << r << ", column " << c << ", level " << l;
                }
        mo.writeStack("outside.dbl", back, L, false, true, false);
        MPI_Barrier(MPI_COMM_WORLD);
        if (mo.rank == 0) {
            EXPECT_EQ(slurp("outside.dbl"), expectBytes);
        }
        mo.free3DMatrix(back, from, to);
        MPI_Barrier(MPI_COMM_WORLD);
    }
}

TEST_F(GridIO, OneLevelStackReadWholeOnEveryInstance) {
    MpiWatchdog guard("OneLevelStackReadWholeOnEveryInstance");
    build(true);
    if (mo.rank == 0) {
        double*** s = mo.alloc3DMatrix(1, NROWS, 1, NCOLS, 0, NROWS);
        for (int r = 1; r <= NROWS; ++r)
            for (int c = 1; c <= NCOLS; ++c) s[r][c][0] = hasData(r, c) ? code(r, c) : ND;
        mo.writeStack("one.stk", s, 0, true, false, false);  // instance 0 alone
        mo.free3DMatrix(s, 1, NROWS);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    double*** back = nullptr;
    EXPECT_EQ(mo.readStack("one.stk", &back, 0), 0);
    for (int r = mo.geometry.rowFrom; r <= mo.geometry.rowTo; ++r)
        for (int c = 1; c <= NCOLS; ++c)
            if (owns(r, c)) {
                EXPECT_DOUBLE_EQ(back[r][c][0], code(r, c)) << r << "," << c;
            }
    mo.free3DMatrix(back, mo.geometry.rowFrom, mo.geometry.rowTo);
}

TEST_F(GridIO, PeriodicOutputGathersEveryInstance) {
    MpiWatchdog guard("PeriodicOutputGathersEveryInstance");
    build(true);
    mo.writeAscii = 1;
    const int from = mo.geometry.rowFrom, to = mo.geometry.rowTo;
    double** data = mo.allocMatrix(from, to < from ? from : to, 1, NCOLS, NROWS);
    mo.registerGrid(2, "rain.asc", data, nullptr, 0, "rain", 11, from, to < from ? from : to);
    mo.setEndDate(2005, 3, 8, 24, 0);
    for (int d = 7; d <= 8; ++d) {
        mo.currentDate = ModelDate{0, 24, d, 3, 2005};
        for (int r = from; r <= to; ++r)
            for (int c = 1; c <= NCOLS; ++c) data[r][c] = owns(r, c) ? code(r, c) * d : (hasData(r, c) ? -1.0 : ND);
        mo.writeGridOutput(2, 1, false);
    }
    if (mo.rank == 0) {
        std::istringstream in(slurp("rain.asc"));
        std::istringstream sum(slurp("rain.sum"));
        std::string word;
        double v = 0, s = 0;
        for (int k = 0; k < 6; ++k) {
            in >> word >> v;
            sum >> word >> s;
        }
        for (int r = 1; r <= NROWS; ++r)
            for (int c = 1; c <= NCOLS; ++c) {
                in >> v;
                sum >> s;
                // six significant digits in the ASCII form
                double ev = hasData(r, c) ? code(r, c) * 8 : ND, es = hasData(r, c) ? code(r, c) * 15 : ND;
                EXPECT_NEAR(v, ev, std::fabs(ev) * 1e-5) << r << "," << c;
                EXPECT_NEAR(s, es, std::fabs(es) * 1e-5) << r << "," << c;
            }
    }
    mo.releaseGrid(2);
    mo.freeMatrix(data, from, to < from ? from : to, 1, NCOLS, NROWS);
}

// A stack that cannot take the place of its target stops every instance
// with the same code, and no instance leaves the shared temporary file.
TEST_F(GridIO, BinaryStackThatCannotReplaceItsTargetStopsEveryInstance) {
    MpiWatchdog guard("BinaryStackThatCannotReplaceItsTargetStopsEveryInstance");
    build(true);
    if (mo.rank == 0) mkdir("stackdir.dbl", 0755);
    MPI_Barrier(MPI_COMM_WORLD);
    const int from = mo.geometry.rowFrom, to = mo.geometry.rowTo;
    double*** s = to >= from ? mo.alloc3DMatrix(from, to, 1, NCOLS, 1, NROWS) : mo.alloc3DMatrix(1, 0, 1, NCOLS, 1, NROWS);
    for (int r = from; r <= to; ++r)
        for (int c = 1; c <= NCOLS; ++c)
            for (int l = 0; l <= 1; ++l) s[r][c][l] = level(r, c, l);
    int code = 0;
    try {
        mo.writeStack("stackdir.dbl", s, 1, false, true, false);
    } catch (int c) {
        code = c;
    }
    EXPECT_EQ(code, 26);
    MPI_Barrier(MPI_COMM_WORLD);
    if (mo.rank == 0) {
        struct stat st;
        ASSERT_EQ(stat("stackdir.dbl", &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(leftoverTemporaries({".", "stackdir.dbl"}), 0);
        rmdir("stackdir.dbl");
    }
    if (to >= from)
        mo.free3DMatrix(s, from, to);
    else
        mo.free3DMatrix(s, 1, 0);
}

// Every instance formats its own cells of an ASCII output grid; the file must
// be byte for byte the one instance 0 writes from the gathered grid, for
// strips cut in the middle of rows, a row without data between strips that no
// instance holds, instance 0's cells first or last, and values in every
// printed form. Cells owned elsewhere or outside the zones must come out
// nodata whatever the own grid holds there. Where the instances' cells interleave, the periodic
// output falls back to gathering and still writes the same bytes.
TEST_F(GridIO, AsciiGridFormattedByEveryInstanceEqualsTheSingleInstanceFile) {
    MpiWatchdog guard("AsciiGridFormattedByEveryInstanceEqualsTheSingleInstanceFile");
    int size = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    const int upper = std::min(1, size - 1);
    std::vector<int> stripPerRow = {upper, upper, upper, 0, 0, 0, 0};
    std::vector<int> alternating;
    for (int r = 1; r <= NROWS; ++r) alternating.push_back(r % size);
    struct Case {
        const char* what;
        OwnerGrid owners;
        bool together;  // formatted by every instance (with several)
    } cases[] = {
        {"first cells on the highest instance", owners(size, true), true},
        {"first cells on instance 0", owners(size, false), true},
        // Row 4 lies between two strips and is held by neither; with three
        // instances one of them has no cells.
        {"strips apart", ownersByRow(stripPerRow, NCOLS, hasData), true},
        {"rows alternating", ownersByRow(alternating, NCOLS, hasData), false},
    };
    // Fixed, exponential, negative, integral and tiny values.
    auto value = [](int r, int c, int step) {
        const double v[] = {r * 100.0 + c + 0.25, -1234.5678 * c, 3.0e12 * r, 1.0e-7 * c, 42.0 + step};
        return v[(r + c) % 5] * step;
    };
    mo.writeAscii = 1;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        if (zone) unbuild();
        buildWith(k.owners);
        const int from = mo.geometry.rowFrom, to = mo.geometry.rowTo;
        // Like the decomposition, an instance holds the run lists of its own
        // rows only; other rows (the empty row 4 among them) are absent.
        double** allRows = mo.mpiRegions;
        std::vector<double*> heldOnly(NROWS + 1, nullptr);
        for (int r = from; r <= to; ++r) heldOnly[r] = allRows[r];
        mo.mpiRegions = heldOnly.data();

        const int last = to < from ? from : to;
        double** data = mo.allocMatrix(from, last, 1, NCOLS, NROWS);
        mo.registerGrid(2, "rain.asc", data, nullptr, 0, "rain", 11, from, last);
        mo.setEndDate(2005, 3, 8, 24, 0);
        // A longer file of an earlier run must not leave bytes behind.
        if (mo.rank == 0) std::ofstream("rain.asc") << std::string(50000, 'x');
        // One instance writes its grid as held, so there the cells outside
        // the zones hold nodata; several write nodata there whatever the
        // grids hold.
        const double outside = size > 1 ? 555.0 : ND;
        for (int step = 1; step <= 2; ++step) {
            mo.currentDate = ModelDate{0, 24, 6 + step, 3, 2005};
            for (int r = from; r <= to; ++r)
                for (int c = 1; c <= NCOLS; ++c)
                    data[r][c] = owns(r, c) ? value(r, c, step) : (hasData(r, c) ? 777.0 : outside);
            mo.writeGridOutput(2, 1, false);
        }
        // The direct call says whether it formatted together.
        const char* names[] = {"direct1.asc", "direct2.asc"};
        EXPECT_EQ(mo.writeAsciiGridTogether(names, 2, data, false), size > 1 && k.together);
        MPI_Barrier(MPI_COMM_WORLD);

        if (mo.rank == 0) {
            // What one instance writes from the whole grid.
            double** whole = mo.allocMatrix(1, NROWS, 1, NCOLS, NROWS);
            double** sum = mo.allocMatrix(1, NROWS, 1, NCOLS, NROWS);
            for (int r = 1; r <= NROWS; ++r)
                for (int c = 1; c <= NCOLS; ++c) {
                    whole[r][c] = hasData(r, c) ? value(r, c, 2) : ND;
                    sum[r][c] = hasData(r, c) ? (0.0 + value(r, c, 1)) + value(r, c, 2) : ND;
                }
            // With "WriteDoubleGrids = 1" (the fixture's) every value in the
            // digits it needs to read back exactly, on any split.
            const bool exact = mo.writeDouble != 0;
            mo.writeGridWithDate("expect.asc", whole, true, exact, false, -1, -1, -1, -1, -1);
            mo.writeGrid("expect.sum", sum, true, exact, false);
            const std::string expect = slurp("expect.asc");
            EXPECT_NE(expect.find("e+12"), std::string::npos);
            EXPECT_NE(expect.find("e-07"), std::string::npos);
            EXPECT_EQ(expect.find("-12345.678\t") != std::string::npos, exact);
            EXPECT_EQ(slurp("rain.asc"), expect);
            EXPECT_EQ(slurp("rain.sum"), slurp("expect.sum"));
            if (size > 1 && k.together) {
                EXPECT_EQ(slurp("direct1.asc"), expect);
                EXPECT_EQ(slurp("direct2.asc"), expect);
            }
            EXPECT_EQ(leftoverTemporaries({"."}), 0);
            mo.freeMatrix(whole, 1, NROWS, 1, NCOLS, NROWS);
            mo.freeMatrix(sum, 1, NROWS, 1, NCOLS, NROWS);
            std::remove("direct1.asc");
            std::remove("direct2.asc");
        }
        MPI_Barrier(MPI_COMM_WORLD);
        mo.mpiRegions = allRows;
        mo.releaseGrid(2);
        mo.freeMatrix(data, from, last, 1, NCOLS, NROWS);
    }
}
