// The station-mesh methods 5 to 8 on 1, 2 and 3 instances (row strips of a
// 6 x 4 grid) and on 1 and 4 threads: the dated grids equal, byte for byte,
// the grids that the mesh kernels give over the whole grid at once, and
// point values in rows of other instances are the same on every instance.
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/GridTable.h"
#include "base/modelobject.h"
#include "base/outputnames.h"
#include "meteo/Meteoint.h"
#include "meteo/StationMesh.h"
#include "meteo/TSplines.h"
#include "support/mpi_watchdog.h"
#include "support/small_catchment.h"
#include "support/test_files.h"
#include "support/regions_fixture.h"

namespace {

constexpr int NROWS = 6;
constexpr int NCOLS = 4;
constexpr double CELL = 10.0;
constexpr int RESULT = 10;
// Limit for missing station values: anything below -N is missing. The helpers here use -N - 1 for
// it. Cells without a value carry NODATA instead, so the two markers must not be mixed up.
constexpr double N = 9999.0;

bool hasData(int r, int c) { return !(r == 1 && c == 1); }
double cellX(int c) { return (c - 1) * CELL; }
double cellY(int r) { return (NROWS - r) * CELL; }
double dem(int r) { return 100.0 * (7 - r); }

// Stations of one file: map coordinates and the values of two records
// (1-based; -10000 missing).
struct Stations {
    // Element 0 of each vector is a filler, which makes station k element k and the station count
    // x.size() - 1.
    std::vector<double> x{0}, y{0}, z{0}, record[2] = {{0}, {0}};
    // The view only points into these vectors, so it is good until the next push_back. Rotated and
    // map coordinates are the same here because the mesh is not rotated.
    StationView view(int rec) const {
        StationView s;
        s.count = static_cast<int>(x.size()) - 1;
        s.values = record[rec].data();
        s.x = s.rotatedX = x.data();
        s.y = s.rotatedY = y.data();
        s.elevations = z.data();
        return s;
    }
    std::string file() const {
        std::ostringstream o;
        // With 17 digits a double survives the way through the file unchanged. The interpolator
        // then works on the same numbers as the reference, which a comparison byte for byte needs.
        o.precision(17);
        o << "t\nYY MM DD HH";
        for (size_t k = 1; k < x.size(); ++k) o << " 100";
        o << "\nX X X X";
        for (size_t k = 1; k < x.size(); ++k) o << " " << x[k];
        o << "\nY Y Y Y";
        for (size_t k = 1; k < x.size(); ++k) o << " " << y[k];
        o << "\n-\n";
        for (int rec = 0; rec < 2; ++rec) {
            o << "2001 1 1 " << rec;
            // A missing value is -10000 in memory and -99999 in the file; both lie below the
            // limit.
            for (size_t k = 1; k < x.size(); ++k) o << " " << (record[rec][k] < -N ? -99999.0 : record[rec][k]);
            o << "\n";
        }
        return o.str();
    }
};

// xs x ys mesh; file 2 holds gradients; the second record has no value at
// station `gap` of file 1.
void makeMesh(const std::vector<double>& xs, const std::vector<double>& ys, int gap, Stations& one, Stations& two) {
    // x runs fastest, so with 4 x values station 6 is the second x in the second row. Both files
    // get their stations in the same order, which lets one station number serve for values and
    // gradients.
    for (double y : ys)
        for (double x : xs)
            for (Stations* s : {&one, &two}) {
                s->x.push_back(x);
                s->y.push_back(y);
                s->z.push_back(100);
            }
    for (size_t k = 1; k < one.x.size(); ++k) {
        const double x = one.x[k], y = one.y[k];
        // The x * y term gives the field a twist, and the second record below is curved in y, so a
        // plane through the stations would not reproduce them.
        one.record[0].push_back(5 + 0.02 * x - 0.03 * y + 0.001 * x * y);
        // Only the second record has the gap. The mesh is always laid out from the first, where
        // every station has a value.
        one.record[1].push_back(static_cast<int>(k) == gap ? -N - 1 : 3 - 0.01 * x + 0.002 * y * y);
        two.record[0].push_back(-0.006 + 0.00001 * x);
        two.record[1].push_back(-0.004 + 0.00002 * y);
    }
}

// 1-based matrix over all rows.
template <typename T>
struct Whole {
    // Row 0 and column 0 exist but stay unused, so the 1-based loops need no shift.
    std::vector<T> data = std::vector<T>((NROWS + 1) * (NCOLS + 1), T());
    std::vector<T*> rows = std::vector<T*>(NROWS + 1);
    explicit Whole(T init = T()) {
        std::fill(data.begin(), data.end(), init);
        // The row pointers lead into this object's own data. A copy would still point at the cells
        // of the source, so pass a Whole by reference.
        for (int r = 0; r <= NROWS; ++r) rows[r] = data.data() + r * (NCOLS + 1);
    }
    T** ptr() { return rows.data(); }
};

// Value plus gradient times elevation; missing as soon as either part is. Station 2 of the 4 x 3
// mesh in the first record: 5.4 - 0.0058 * 100 = 4.82.
double combined(double a, double b, double z) { return a < -N || b < -N ? -N - 1 : a + b * z; }

// What one instance computing every cell gives, from the mesh kernels.
struct Reference {
    // Runs the mesh kernels over rows 1 to 6 in one go. bilinear() or spline() fills grid[0] and
    // grid[1], one for each record, and runAndCompare() writes them out as the expected files.
    // pointValue() can be used alone only after bilinear(), which fills the lookup grids it reads.
    Whole<double> x, y, zones, grid[2];
    Whole<int> lookup[4];
    DistanceSettings d;
    MeshSpacing spacing;
    Reference() {
        d.nodataLimit = N;
        // These settings have to match the numbers in section(), otherwise the weighted cells
        // differ. The distance limit is held squared: 1000 in the control text is 1000 * 1000
        // here.
        d.idwMode = 2000;
        d.idwWeight = 2;
        d.maxDistance = 1000.0 * 1000.0;
        for (int r = 1; r <= NROWS; ++r)
            for (int c = 1; c <= NCOLS; ++c) {
                x.ptr()[r][c] = cellX(c);
                y.ptr()[r][c] = cellY(r);
                // One code for all cells with data is enough here, since the reference computes no
                // zone means.
                zones.ptr()[r][c] = hasData(r, c) ? 1.0 : NODATA;
            }
    }
    // Hands out the same four grids each time: chooseLookupStations() fills them and
    // bilinearFromMesh() reads them.
    MeshLookup lookupGrids() {
        return MeshLookup{lookup[0].ptr(), lookup[1].ptr(), lookup[2].ptr(), lookup[3].ptr()};
    }
    void bilinear(int method, const Stations& one, const Stations& two) {
        // The order is fixed: the station spacing is needed to choose the lookup stations, and
        // these are needed for any value. Stations do not move between records, so one pass serves
        // both.
        spacing = computeStationDistances(one.view(0), nullptr);
        // Every row offers all its columns; the cell without data is kept out by the zone grid.
        // Element 0 is unused, as rows count from 1.
        std::vector<ColumnRange> ranges(NROWS + 1, ColumnRange{1, NCOLS});
        MeshCells cells;
        cells.rotatedX = x.ptr();
        cells.rotatedY = y.ptr();
        cells.zones = zones.ptr();
        cells.columns = ranges.data();
        // The whole grid in one strip, where an instance has only its own rows.
        cells.rowFrom = 1;
        cells.rowTo = NROWS;
        cells.gridNodata = NODATA;
        chooseLookupStations(one.view(0), spacing, cells, lookupGrids(), nullptr);
        std::vector<double> work(one.x.size());
        for (int rec = 0; rec < 2; ++rec)
            for (int r = 1; r <= NROWS; ++r)
                for (int c = 1; c <= NCOLS; ++c)
                    grid[rec].ptr()[r][c] = hasData(r, c) ? pointValue(method, one, two, rec, r, c, cellX(c),
                                                                       cellY(r), work.data())
                                                          : NODATA;
    }
    // r and c select the lookup stations and the elevation, px and py give the exact place.
    // bilinear() calls it with the cell's own coordinates, the point test with places inside the
    // cell. Method 6 takes the elevation of the cell, as the interpolator is expected to do.
    double pointValue(int method, const Stations& one, const Stations& two, int rec, int r, int c, double px,
                      double py, double* work) {
        const MeshLookup l = lookupGrids();
        const double a = bilinearFromMesh(one.view(rec), d, l, r, c, px, py, work);
        return method == 5 ? a : combined(a, bilinearFromMesh(two.view(rec), d, l, r, c, px, py, work), dem(r));
    }
    void spline(int method, const Stations& one, const Stations& two) {
        spacing = computeStationDistances(one.view(0), nullptr);
        const MeshColumns mesh = sortStationsIntoMesh(one.view(0), spacing, nullptr);
        const int b = mesh.rows, cs = static_cast<int>(mesh.columns.size());
        // Five tables of (b + 1) x (cs + 1) share one block. Table t starts at row pointer t * (b
        // + 1): with b = 3 and cs = 4 there are 20 row pointers to rows of 5 doubles, and second
        // starts at pointer 16.
        std::vector<double> store(5 * (b + 1) * (cs + 1), 0.0);
        std::vector<double*> rowPtr(5 * (b + 1));
        for (size_t i = 0; i < rowPtr.size(); ++i) rowPtr[i] = store.data() + i * (cs + 1);
        double** index = &rowPtr[0];
        double** mx = &rowPtr[b + 1];
        double** my = &rowPtr[2 * (b + 1)];
        double** values = &rowPtr[3 * (b + 1)];
        double** second = &rowPtr[4 * (b + 1)];
        for (int k = 1; k <= cs; ++k)
            for (int i = 1; i <= b; ++i) {
                // mesh.columns counts from 0, the tables from 1. The station number is kept as a
                // double and cast back when the values are picked.
                const int st = mesh.columns[k - 1][i - 1];
                index[i][k] = st;
                mx[i][k] = one.x[st];
                my[i][k] = one.y[st];
            }
        TSplines splines(mx, my, x.ptr(), y.ptr(), b, cs, mx[b][1], my[b][1], spacing.horizontal, spacing.vertical,
                         NROWS, NCOLS, 0.0, 0.0, CELL, NODATA, 0.0, zones.ptr(), 1, NROWS);
        std::vector<double> work(one.x.size());
        for (int rec = 0; rec < 2; ++rec) {
            Whole<double> field[2];
            // Method 8 splines the gradients of the second file as well; method 7 needs only the
            // first field.
            for (int f = 0; f < (method == 8 ? 2 : 1); ++f) {
                const Stations& s = f == 0 ? one : two;
                for (int k = 1; k <= cs; ++k)
                    for (int i = 1; i <= b; ++i) values[i][k] = s.record[rec][static_cast<int>(index[i][k])];
                // Fills second from values, and the evaluation reads both. It has to be repeated
                // for each file and record because the station values change.
                splines.prepareMeshSpline(values, second);
                splines.evaluateMeshSpline(values, second, field[f].ptr());
            }
            for (int r = 1; r <= NROWS; ++r)
                for (int c = 1; c <= NCOLS; ++c) {
                    double v = field[0].ptr()[r][c];
                    // Comes first, so that a cell without data is never filled by the weighting
                    // below.
                    if (!hasData(r, c)) {
                        v = NODATA;
                    } else if (method == 7) {
                        // The spline leaves NODATA where it gives no value; those cells get the
                        // inverse distance weighting of the stations.
                        if (v == NODATA) v = idwIsotropic(one.view(rec), d, cellX(c), cellY(r), work.data());
                    } else {
                        const double g = field[1].ptr()[r][c];
                        // If one of the two splines has no value, both parts are weighted. A
                        // splined value is never combined with a weighted gradient.
                        if (v == NODATA || g == NODATA)
                            v = combined(idwIsotropic(one.view(rec), d, cellX(c), cellY(r), work.data()),
                                         idwIsotropic(two.view(rec), d, cellX(c), cellY(r), work.data()), dem(r));
                        else
                            v = g * dem(r) + v;
                    }
                    grid[rec].ptr()[r][c] = v;
                }
        }
    }
};

// Methods 6 and 8 read a second station file with the gradients, which shifts all later lines of
// the section down by one.
std::string section(int method) {
    const std::string files = method == 6 || method == 8 ? "one.txt\ntwo.txt" : "one.txt";
    return "[temperature]\n" + std::to_string(method) + "\n" + files +
           "\nr.txt\ntemperature.asc\n2\n1.0\ntemperature.stat 2001\n9999\n2\n0\n1000\n0\n1\n-1000000\n1000000\n"
           "-1000000\n1000000\n0\n";
}

// The catchment has the elevations of dem(), which the reference also uses for the gradient
// methods. Each test computes its Reference locally on every instance, while the interpolator
// under test shares the rows out.
class MpiMeshInterpolator : public CatchmentTest {
protected:
    MpiMeshInterpolator() : CatchmentTest(CatchmentShape{NROWS, NCOLS, CELL, dem, true}) {}

    meteointerpol* make(int method, const Stations& one, const Stations& two) {
        if (mo.rank == 0) {
            writeFile("control.txt", section(method));
            writeFile("one.txt", one.file());
            writeFile("two.txt", two.file());
        }
        MPI_Barrier(MPI_COMM_WORLD);
        int code = -1;
        auto* m = world.newInterpolator(&code, "temperature", RESULT, ModelDate{0, 1, 1, 1, 2001});
        EXPECT_EQ(code, 0);
        return m;
    }
    // The grid writer numbers a second grid of the same date, so the runs
    // for point values write none.
    static void step(meteointerpol& m, bool write = true) {
        int minute, hour, day, month, year;
        m.getCurrentDate(minute, hour, day, month, year);
        m.interpolate(minute, hour, day, month, year);
        if (write) m.writeOutputs();
    }
    // Both steps on 1 and 4 threads; the dated grids against the reference,
    // the zone tables of both thread counts against each other.
    void runAndCompare(int method, const Stations& one, const Stations& two, Reference& ref) {
        const int threadsBefore = omp_get_max_threads();
        std::string firstTable;
        for (int threads : {1, 4}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            omp_set_num_threads(threads);
            meteointerpol* m = make(method, one, two);
            step(*m);
            m->readNextRecord();
            step(*m);
            m->releaseAll();
            delete m;
            if (mo.rank == 0) {
                for (int hour = 0; hour <= 1; ++hour) {
                    const std::string name = datedGridName("temperature.asc", false, 2001, 1, 1, hour, 0, 0);
                    mo.writeGridWithDate("expected.asc", ref.grid[hour].ptr(), true, false, false, 2001, 1, 1, hour,
                                         0);
                    SCOPED_TRACE(name);
                    EXPECT_FALSE(fileText(name).empty());
                    EXPECT_EQ(fileText(name), fileText("expected.asc"));
                    std::remove(name.c_str());
                }
                const std::string table = fileText("temperature.stat");
                // Relies on 1 being the first thread count in the list, since that pass supplies
                // the table to compare with.
                if (threads == 1)
                    firstTable = table;
                else
                    EXPECT_EQ(table, firstTable);
                // The pass with 4 threads has to write a table of its own; a leftover would make
                // the comparison empty.
                std::remove("temperature.stat");
            }
            MPI_Barrier(MPI_COMM_WORLD);
        }
        omp_set_num_threads(threadsBefore);
    }
};

TEST_F(MpiMeshInterpolator, BilinearMethodsAsOneInstanceComputes) {
    MpiWatchdog watchdog("BilinearMethodsAsOneInstanceComputes");
    // 3 x 2 mesh: rows 1 and 2 (y 50, 40) lie above it and are weighted.
    Stations one, two;
    // Station 5 is the one at (15, 25), the middle of the upper row; it is missing in the second
    // record.
    makeMesh({-5, 15, 35}, {-5, 25}, 5, one, two);
    for (int method : {5, 6}) {
        SCOPED_TRACE("method " + std::to_string(method));
        Reference ref;
        ref.bilinear(method, one, two);
        runAndCompare(method, one, two, ref);

        // Points in every instance's rows, asked on every instance; the one
        // in the cell without data is weighted.
        meteointerpol* m = make(method, one, two);
        step(*m, false);
        std::vector<double> work(one.x.size());
        struct Point {
            double x, y;
            int r, c;
        };
        // r and c are the cell under the point, worked by hand: (17, 33) lies in column 2 and row
        // 6 - 3 = 3.
        const Point points[] = {{5, 55, 1, 1}, {17, 33, 3, 2}, {31, 2, 6, 4}, {12, 48, 2, 2}};
        for (const Point& p : points) {
            SCOPED_TRACE(std::to_string(p.x) + ", " + std::to_string(p.y));
            // The elevation passed is 0. For method 6 a result that used it would lose the
            // gradient term, while the expected value uses the cell's own, 400 m in row 3. Both
            // sides run the same kernel on the same doubles, so equality is exact.
            EXPECT_EQ(m->interpolateAtPoint(p.x, p.y, 0, work.data()),
                      ref.pointValue(method, one, two, 0, p.r, p.c, p.x, p.y, work.data()));
        }
        m->releaseAll();
        delete m;
        MPI_Barrier(MPI_COMM_WORLD);
    }
}

TEST_F(MpiMeshInterpolator, SplineMethodsAsOneInstanceComputes) {
    MpiWatchdog watchdog("SplineMethodsAsOneInstanceComputes");
    // 4 x 3 mesh: the splines cover x <= 30 and y <= 30; the other cells
    // are weighted.
    Stations one, two;
    // Station 6 is (20, 20), inside the mesh, and missing in the second record.
    makeMesh({0, 20, 40, 60}, {0, 20, 40}, 6, one, two);
    for (int method : {7, 8}) {
        SCOPED_TRACE("method " + std::to_string(method));
        Reference ref;
        ref.spline(method, one, two);
        runAndCompare(method, one, two, ref);
    }
    // Method 8 at a point: the elevation of the point's cell, held by the
    // last instance.
    meteointerpol* m = make(8, one, two);
    step(*m, false);
    std::vector<double> work(one.x.size());
    // Nearest station (20, 0): number 2.
    EXPECT_EQ(m->interpolateAtPoint(22, 3, 0, work.data()), one.record[0][2] + two.record[0][2] * dem(6));
    m->releaseAll();
    delete m;
}

}  // namespace
