// Splines over a station mesh: the natural cubic spline in one dimension,
// the mesh spline of linear data (linear, taken at the row positions the
// method uses), gaps from missing values, degenerate meshes, and the same
// values when the instance holds only a strip of rows.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "meteo/TSplines.h"

namespace {

constexpr double NODATA_GRID = -9999.0;

struct Matrix {
    std::vector<double> data;
    std::vector<double*> rowPtr;
    Matrix(int rows, int cols, double init = 0.0)
        : data(static_cast<size_t>(rows + 1) * (cols + 1), init), rowPtr(rows + 1) {
        for (int r = 0; r <= rows; ++r) rowPtr[r] = data.data() + static_cast<size_t>(r) * (cols + 1);
    }
    double** ptr() { return rowPtr.data(); }
    double& at(int r, int c) { return rowPtr[r][c]; }
};

// A spline object without a mesh, for the one-dimensional operations.
struct OneDim {
    Matrix mx{1, 1, 0}, my{1, 1, 0}, t{1, 1, 0}, mask{1, 1, NODATA_GRID};
    TSplines sp{mx.ptr(), my.ptr(), t.ptr(), t.ptr(), 1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 1, NODATA_GRID, 0,
                mask.ptr(), 1, 1};
};

double plane(double x, double y) { return 3.0 + 0.004 * x - 0.002 * y; }

// A mesh of B rows x C columns, spacing 1000 x 500, bottom-left node at
// (1000, 1000), over a 30 x 50 grid of 100 m cells (lower-left corners as
// coordinates) in the map frame.
struct MeshSetup {
    static constexpr int nrows = 30, ncols = 50;
    static constexpr double cs = 100;
    int b, c;
    Matrix mx, my, values, y2;
    Matrix tx{nrows, ncols}, ty{nrows, ncols}, mask{nrows, ncols, 1.0}, result{nrows, ncols, 12345.0};

    MeshSetup(int rows, int cols)
        : b(rows), c(cols), mx(rows, cols), my(rows, cols), values(rows, cols), y2(rows, cols) {
        for (int i = 1; i <= b; ++i)
            for (int k = 1; k <= c; ++k) {
                mx.at(i, k) = 1000 + (k - 1) * 1000.0;
                my.at(i, k) = 1000 + (b - i) * 500.0;
                values.at(i, k) = plane(mx.at(i, k), my.at(i, k));
            }
        for (int r = 1; r <= nrows; ++r)
            for (int k = 1; k <= ncols; ++k) {
                tx.at(r, k) = (k - 1) * cs;
                ty.at(r, k) = (nrows - r) * cs;
            }
    }
    // The spline object for the rows rowFrom..rowTo; rows outside have no storage.
    std::unique_ptr<TSplines> make(int rowFrom, int rowTo, std::vector<double*>& xs, std::vector<double*>& ys,
                                   std::vector<double*>& ms) {
        xs.assign(nrows + 1, nullptr);
        ys.assign(nrows + 1, nullptr);
        ms.assign(nrows + 1, nullptr);
        for (int r = rowFrom; r <= rowTo; ++r) {
            xs[r] = tx.rowPtr[r];
            ys[r] = ty.rowPtr[r];
            ms[r] = mask.rowPtr[r];
        }
        return std::make_unique<TSplines>(mx.ptr(), my.ptr(), xs.data(), ys.data(), b, c, mx.at(b, 1), my.at(b, 1),
                                          1000.0, 500.0, nrows, ncols, 0.0, 0.0, cs, NODATA_GRID, 0.0, ms.data(),
                                          rowFrom, rowTo);
    }
    void run(TSplines& sp, double** target) {
        sp.prepareMeshSpline(values.ptr(), y2.ptr());
        sp.evaluateMeshSpline(values.ptr(), y2.ptr(), target);
    }
};

}  // namespace

TEST(Spline1D, NaturalSplineOfLinearAndBentData) {
    OneDim o;
    // Linear data: second derivatives 0, values on the line.
    const double x[] = {0, 0, 1, 3, 4, NODATA_GRID};
    const double yl[] = {0, 2, 4, 8, 10, NODATA_GRID};
    double y2[6] = {};
    o.sp.splineSecondDerivatives(x, yl, 1, 4, 1e30, 1e30, y2);
    for (int i = 1; i <= 4; ++i) EXPECT_NEAR(y2[i], 0.0, 1e-12);
    int klo = 1, khi = 2;
    for (double t : {0.0, 0.5, 2.2, 3.9, 1.0}) {  // also walking back
        double v;
        o.sp.evaluateSpline(x, yl, klo, khi, y2, 4, t, v, -9999, -1);
        EXPECT_NEAR(v, 2 + 2 * t, 1e-12) << t;
    }
    // Three points (0,0), (1,1), (2,0): y2 = 0, -3, 0 and 0.6875 at 0.5.
    const double xb[] = {0, 0, 1, 2, NODATA_GRID};
    const double yb[] = {0, 0, 1, 0, NODATA_GRID};
    double y2b[5] = {};
    o.sp.splineSecondDerivatives(xb, yb, 1, 3, 1e30, 1e30, y2b);
    EXPECT_NEAR(y2b[2], -3.0, 1e-12);
    double v;
    klo = 1;
    o.sp.evaluateSpline(xb, yb, klo, khi, y2b, 3, 0.5, v, -9999, -1);
    EXPECT_NEAR(v, 0.6875, 1e-12);
    // A single point has second derivative 0.
    double single[2] = {0, 5};
    o.sp.splineSecondDerivatives(xb, yb, 1, 1, 1e30, 1e30, single);
    EXPECT_EQ(single[1], 0.0);
}

TEST(Spline1D, PositionsWithoutValidBracketGiveTheDefault) {
    OneDim o;
    const double x[] = {0, 0, 1, 2, NODATA_GRID};
    const double y[] = {0, 1, -10000, 3, NODATA_GRID};  // the middle value is missing
    const double y2[] = {0, 0, 0, 0, NODATA_GRID};
    struct Case {
        double t;
        double expected;
    } cases[] = {{-0.5, -1}, {2.0, -1}, {5.0, -1}, {0.5, -1}, {1.5, -1}};
    for (const Case& c : cases) {
        int klo = 1, khi = 2;
        double v = 0;
        o.sp.evaluateSpline(x, y, klo, khi, y2, 3, c.t, v, -9999, -1);
        EXPECT_EQ(v, c.expected) << c.t;
    }
    const double yok[] = {0, 1, 2, 3, NODATA_GRID};
    int klo = 1, khi = 2;
    double v = 0;
    o.sp.evaluateSpline(x, yok, klo, khi, y2, 3, 1.5, v, -9999, -1);
    EXPECT_NEAR(v, 2.5, 1e-12);
    EXPECT_EQ(klo, 2);
    EXPECT_EQ(khi, 3);
}

TEST(Spline1D, EqualAbscissaeStopWithCode82) {
    // The bracket walk never ends on two equal abscissae for a real
    // position; a position that compares with nothing (NaN) stays on them.
    OneDim o;
    const double x[] = {0, 1, 1, 2, NODATA_GRID};
    const double y[] = {0, 1, 2, 3, NODATA_GRID};
    const double y2[] = {0, 0, 0, 0, NODATA_GRID};
    int klo = 1, khi = 2;
    double v;
    testing::internal::CaptureStdout();
    try {
        o.sp.evaluateSpline(x, y, klo, khi, y2, 3, std::nan(""), v, -9999, -1);
        FAIL() << "no error";
    } catch (int code) {
        EXPECT_EQ(code, 82);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("for the 1-D-Splineevaluation are the same!"), std::string::npos) << out;
}

TEST(MeshSpline, LinearDataGiveTheirPlaneAtTheMethodsPositions) {
    MeshSetup m(3, 4);  // y 1000..2000, x 1000..4000
    std::vector<double*> xs, ys, ms;
    auto sp = m.make(1, MeshSetup::nrows, xs, ys, ms);
    EXPECT_EQ(sp->localRows(), 11);
    EXPECT_EQ(sp->localCols(), 31);
    m.mask.at(2, 2) = NODATA_GRID;
    m.run(*sp, m.result.ptr());
    int valued = 0;
    for (int r = 1; r <= MeshSetup::nrows; ++r) {
        for (int k = 1; k <= MeshSetup::ncols; ++k) {
            int lr, lc;
            const double v = m.result.at(r, k);
            if (r == 2 && k == 2) {
                EXPECT_EQ(v, NODATA_GRID);
                continue;
            }
            if (!sp->localCellOf(m.tx.at(r, k), m.ty.at(r, k), lr, lc)) {
                EXPECT_EQ(v, NODATA_GRID) << "outside the mesh " << r << "," << k;
                continue;
            }
            // Row value at local row lr, taken across the columns at
            // xmin + (lc + 1) * cs: one and a half cells east of the centre.
            const double ym = sp->ymin() + (sp->localRows() - lr) * MeshSetup::cs;
            const double xe = sp->xmin() + (lc + 1) * MeshSetup::cs;
            if (ym < 2000 && xe < 4000) {
                ++valued;
                EXPECT_NEAR(v, plane(xe, ym), 1e-9) << r << "," << k;
            } else {
                EXPECT_EQ(v, NODATA_GRID) << "at or beyond the last mesh node " << r << "," << k;
            }
        }
    }
    EXPECT_GT(valued, 200);
}

TEST(MeshSpline, StripOfRowsGivesTheSameValuesAsTheWholeGrid) {
    MeshSetup m(3, 4);
    // Curved data, so that the spline is not trivially linear.
    for (int i = 1; i <= 3; ++i)
        for (int k = 1; k <= 4; ++k) m.values.at(i, k) = std::sin(0.001 * m.mx.at(i, k)) * m.my.at(i, k) * 0.01;
    std::vector<double*> xs, ys, ms;
    auto whole = m.make(1, MeshSetup::nrows, xs, ys, ms);
    m.run(*whole, m.result.ptr());
    const std::vector<double> expected = m.result.data;
    for (auto [from, to] : {std::pair{1, 12}, std::pair{13, 20}, std::pair{21, 30}}) {
        Matrix strip(MeshSetup::nrows, MeshSetup::ncols, 12345.0);
        std::vector<double*> target(MeshSetup::nrows + 1, nullptr), sx, sy, sm;
        for (int r = from; r <= to; ++r) target[r] = strip.rowPtr[r];
        auto part = m.make(from, to, sx, sy, sm);
        m.run(*part, target.data());
        for (int r = from; r <= to; ++r)
            for (int k = 1; k <= MeshSetup::ncols; ++k)
                EXPECT_EQ(strip.at(r, k), expected[static_cast<size_t>(r) * (MeshSetup::ncols + 1) + k])
                    << "rows " << from << "-" << to << " cell " << r << "," << k;
    }
}

TEST(MeshSpline, MissingValuesLeaveGapsAndDegenerateMeshesGiveNodata) {
    MeshSetup m(4, 4);  // y 1000..2500
    m.values.at(2, 2) = -10000;  // node (x 2000, y 2000) without value
    std::vector<double*> xs, ys, ms;
    auto sp = m.make(1, MeshSetup::nrows, xs, ys, ms);
    m.run(*sp, m.result.ptr());
    int gaps = 0, valued = 0;
    for (int r = 1; r <= MeshSetup::nrows; ++r)
        for (int k = 1; k <= MeshSetup::ncols; ++k) {
            int lr, lc;
            if (!sp->localCellOf(m.tx.at(r, k), m.ty.at(r, k), lr, lc)) continue;
            const double ym = sp->ymin() + (sp->localRows() - lr) * MeshSetup::cs;
            const double xe = sp->xmin() + (lc + 1) * MeshSetup::cs;
            const double v = m.result.at(r, k);
            if (v == NODATA_GRID) {
                ++gaps;
            } else {
                ++valued;
                EXPECT_NEAR(v, plane(xe, ym), 1e-9) << "runs of linear data stay linear " << r << "," << k;
                EXPECT_FALSE(ym > 1500 && ym < 2500 && xe > 1000 && xe < 3000)
                    << "a bracket over the missing node " << r << "," << k;
            }
        }
    EXPECT_GT(gaps, 50);
    EXPECT_GT(valued, 50);

    for (auto [rows, cols] : {std::pair{4, 1}, std::pair{1, 4}}) {
        MeshSetup d(rows, cols);
        std::vector<double*> dx, dy, dm;
        auto s = d.make(1, MeshSetup::nrows, dx, dy, dm);
        d.run(*s, d.result.ptr());
        for (int r = 1; r <= MeshSetup::nrows; ++r)
            for (int k = 1; k <= MeshSetup::ncols; ++k)
                EXPECT_EQ(d.result.at(r, k), NODATA_GRID) << rows << "x" << cols << " cell " << r << "," << k;
    }
}
