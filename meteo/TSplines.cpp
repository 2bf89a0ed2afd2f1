/*
 * Interpolates values given on a coarse mesh onto the model grid by two passes of one-dimensional
 * cubic splines, first along the mesh columns and then across them. The constructor lays a local
 * grid of model cell size over the mesh and marks the local cells that the instance's model rows
 * need. prepareMeshSpline derives the second derivatives down the mesh columns. evaluateMeshSpline
 * takes them with the same values, evaluates both passes and copies the marked cells to the
 * target, so changed values need a new prepare first. The work arrays are members shared by these
 * calls, so one object serves one call at a time.
 */
#include "meteo/TSplines.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "base/Errors.h"
#include "meteo/DistanceMethods.h"

namespace {

// The margin of 0.01 makes the marker itself count as missing despite rounding. Everything below
// the marker is missing too.
bool validValue(double v, double missingMarker) { return v >= missingMarker + 0.01; }

}  // namespace

// Keeps pointers to the mesh, target and mask arrays without copying them, so they must outlive
// the object. All are indexed from 1. The row range is clipped to the grid, and work and output
// are limited to it.
TSplines::TSplines(double** meshX, double** meshY, double** targetX, double** targetY, int meshRows, int meshCols,
                   double bottomLeftX, double bottomLeftY, double horizontalSpacing, double verticalSpacing,
                   int nrows, int ncols, double xllcorner, double yllcorner, double cellsize, double nodata,
                   double theta, double** mask, int rowFrom, int rowTo)
    : meshX_(meshX),
      meshY_(meshY),
      targetX_(targetX),
      targetY_(targetY),
      mask_(mask),
      meshRows_(meshRows),
      meshCols_(meshCols),
      nrows_(nrows),
      ncols_(ncols),
      xll_(xllcorner),
      yll_(yllcorner),
      cs_(cellsize),
      nodata_(nodata),
      theta_(theta),
      spacingH_(horizontalSpacing),
      spacingV_(verticalSpacing),
      rowFrom_(std::max(rowFrom, 1)),
      rowTo_(std::min(rowTo, nrows)) {
    xmin_ = xmax_ = bottomLeftX;
    ymin_ = ymax_ = bottomLeftY;
    // Only the first and last columns are searched for x and only the last and first rows for y,
    // so row 1 must be the northern edge and column 1 the western edge.
    for (int i = 1; i <= meshRows_; ++i) {
        xmin_ = std::min(xmin_, meshX_[i][1]);
        xmax_ = std::max(xmax_, meshX_[i][meshCols_]);
    }
    for (int k = 1; k <= meshCols_; ++k) {
        ymin_ = std::min(ymin_, meshY_[meshRows_][k]);
        ymax_ = std::max(ymax_, meshY_[1][k]);
    }
    // Rounds the extent to whole cells and adds one because both edges are nodes. With an extent
    // of 96 and a cell size of 10, 9.6 + 0.49999 truncates to 10, which gives 11 rows.
    localRows_ = static_cast<int>((ymax_ - ymin_) / cs_ + 0.49999) + 1;
    localCols_ = static_cast<int>((xmax_ - xmin_) / cs_ + 0.49999) + 1;

    // Needs the extent and local size set above. The result and mark arrays are sized from the
    // bounds found here, so the marking has to wait until they are allocated.
    computeTargetBounds();
    boundCols_ = static_cast<size_t>(std::max(lastCol_ - firstCol_ + 3, 1));
    const size_t boundRows = static_cast<size_t>(std::max(lastRow_ - firstRow_ + 3, 1));
    result_.assign(boundRows * boundCols_, nodata_);
    marks_.assign(boundRows * boundCols_, 0);
    markTargetCells();

    // Two extra columns leave room for the unused index 0 and for the missing entry behind the
    // last mesh column.
    const size_t local = static_cast<size_t>(localRows_ + 2) * (meshCols_ + 2);
    columnValues_.assign(local, nodata_);
    rowPositions_.assign(local, 0.0);
    columnPositions_.assign(local, 0.0);
    colX_.assign(meshRows_ + 2, nodata_);
    colY_.assign(meshRows_ + 2, nodata_);
    colY2_.assign(meshRows_ + 2, nodata_);
    rowY2_.assign(meshCols_ + 2, nodata_);
    const size_t run = static_cast<size_t>(std::max(meshRows_, meshCols_)) + 2;
    runX_.assign(run, 0.0);
    runY_.assign(run, 0.0);
    runY2_.assign(run, 0.0);
    scratch_.assign(run, 0.0);

    originX_ = bottomLeftX;
    originY_ = bottomLeftY;
    rotatePoint(originX_, originY_, theta_);
}

void TSplines::rotatePoint(double& x, double& y, double angle) {
    double xr, yr;
    rotateIntoEllipseFrame(x, y, xll_, yll_, angle, xr, yr);
    x = xr;
    y = yr;
}

// Solves the tridiagonal system for the second derivatives of nodes i0 to i1: a forward sweep
// stores the factors in y2 and u, then back substitution overwrites y2. For x 0, 1, 2 and y 0, 1,
// 0 with natural ends, the middle node has sig 0.5, p 2 and u -3, so y2 becomes 0, -3, 0. A run of
// two nodes gets zeros, which makes the spline a straight line.
void TSplines::splineSecondDerivatives(const double* x, const double* y, int i0, int i1, double slopeFirst,
                                       double slopeLast, double* y2) {
    if (i1 <= i0) {
        if (i1 == i0) y2[i0] = 0.0;
        return;
    }
    if (scratch_.size() < static_cast<size_t>(i1 - i0 + 1)) scratch_.assign(i1 - i0 + 2, 0.0);
    // u[i] lives at scratch_[i - i0].
    auto u = [this, i0](int i) -> double& { return scratch_[static_cast<size_t>(i - i0)]; };
    // A slope above 9.9e29 asks for a natural end with zero second derivative. Callers here pass
    // 1e30 for both ends.
    if (slopeFirst > 9.9e29) {
        y2[i0] = 0.0;
        u(i0) = 0.0;
    } else {
        y2[i0] = -0.5;
        u(i0) = (3.0 / (x[i0 + 1] - x[i0])) * ((y[i0 + 1] - y[i0]) / (x[i0 + 1] - x[i0]) - slopeFirst);
    }
    for (int i = i0 + 1; i < i1; ++i) {
        const double sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
        const double p = sig * y2[i - 1] + 2.0;
        y2[i] = (sig - 1.0) / p;
        u(i) = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
        u(i) = (6.0 * u(i) / (x[i + 1] - x[i - 1]) - sig * u(i - 1)) / p;
    }
    double qn = 0.0, un = 0.0;
    if (slopeLast <= 9.9e29) {
        qn = 0.5;
        un = (3.0 / (x[i1] - x[i1 - 1])) * (slopeLast - (y[i1] - y[i1 - 1]) / (x[i1] - x[i1 - 1]));
    }
    y2[i1] = (un - qn * u(i1 - 1)) / (qn * y2[i1 - 1] + 1.0);
    for (int i = i1 - 1; i >= i0; --i) y2[i] = y2[i] * y2[i + 1] + u(i);
}

// Finds the interval around t by walking from the klo of the previous call, so a series of
// neighbouring positions costs few steps. x must ascend over 1 to n. A position outside the nodes,
// or next to a missing node, gives defaultValue.
void TSplines::evaluateSpline(const double* x, const double* y, int& klo, int& khi, const double* y2, int n,
                              double t, double& result, double missingMarker, double defaultValue) {
    while (klo > 0 && t < x[klo]) --klo;
    while (klo < n && t >= x[klo + 1]) ++klo;
    khi = klo + 1;
    while (khi <= n && t > x[khi]) ++khi;

    // When t reaches the last node, klo is n and khi is n + 1, so y and y2 are read one entry past
    // the nodes. Callers must provide that entry and fill it with a missing value.
    const bool valid = klo >= 1 && khi >= 2 && khi <= n + 1 && klo <= n && validValue(y[klo], missingMarker) &&
                       validValue(y[khi], missingMarker) && validValue(y2[klo], missingMarker) &&
                       validValue(y2[khi], missingMarker);
    if (!valid) {
        result = defaultValue;
        return;
    }
    if (x[khi] == x[klo]) {
        std::cout << "The two input coordinates " << x[klo] << " (index " << klo << ") \n"
                  << "and " << x[khi] << " (index " << khi << ") for the 1-D-Splineevaluation are the same!"
                  << std::endl;
        // No diagnostics stream here: the message above is all the run shows.
        fatalError(nullptr, std::string(), ErrorCode::SplineNodes);
    }
    const double h = x[khi] - x[klo];
    const double a = (x[khi] - t) / h;
    const double b = (t - x[klo]) / h;
    result = a * y[klo] + b * y[khi] + ((a * a * a - a) * y2[klo] + (b * b * b - b) * y2[khi]) * (h * h) / 6.0;
}

// Treats each mesh column as separate runs of valid values, so a missing value splits the spline
// and does not bend its neighbours. The nodes run from north to south here. The descending order
// does no harm, because the formulas use only ratios and products of differences. With a single
// mesh row nothing is written.
void TSplines::prepareMeshSpline(double** values, double** secondDerivatives) {
    if (meshRows_ <= 1) return;
    for (int k = 1; k <= meshCols_; ++k) {
        for (int i = 1; i <= meshRows_; ++i) {
            colX_[i] = meshY_[i][k];
            colY_[i] = values[i][k];
        }
        int i = 1;
        while (i <= meshRows_) {
            if (!validValue(colY_[i], SPLINE_MISSING)) {
                secondDerivatives[i][k] = nodata_;
                ++i;
                continue;
            }
            int end = i;
            while (end < meshRows_ && validValue(colY_[end + 1], SPLINE_MISSING)) ++end;
            splineSecondDerivatives(colX_.data(), colY_.data(), i, end, 1e30, 1e30, colY2_.data());
            for (int j = i; j <= end; ++j) secondDerivatives[j][k] = colY2_[j];
            i = end + 1;
        }
    }
}

void TSplines::evaluateMeshSpline(double** values, double** secondDerivatives, double** target) {
    const int b = meshRows_, c = meshCols_;
    // Columns: every column's spline at every local row.
    for (int k = 1; k <= c; ++k) {
        for (int i = 1; i <= b; ++i) {
            // Reverses the column to run from south to north, because evaluateSpline needs
            // ascending positions. The second derivatives are reversed along with the values and
            // stay valid.
            const int row = b + 1 - i;
            colX_[i] = meshY_[row][k];
            // Replaces a missing coordinate by a regular position counted from the rotated
            // bottom-left corner. With 4 mesh rows, i = 3 is row 2 and lies two vertical spacings
            // above the corner.
            if (colX_[i] <= -9999.0) colX_[i] = originY_ + (b - row) * spacingV_;
            colY_[i] = values[row][k];
            colY2_[i] = secondDerivatives[row][k];
        }
        colX_[b + 1] = colY_[b + 1] = colY2_[b + 1] = nodata_;
        int klo = 1, khi = 2;
        int i = 2;
        for (int m = 1; m <= localRows_; ++m) {
            // Local row 1 is the northern one, so ym falls as m grows. Both klo and the mesh row i
            // below rely on this and move in one direction only.
            const double ym = ymin_ + (localRows_ - m) * cs_;
            rowPositions_[localIndex(m, k)] = ym;
            double xpos = meshX_[1][k];
            if (b >= 2) {
                while (i < b && meshY_[i][k] > ym) ++i;
                const double y0 = meshY_[i - 1][k], y1 = meshY_[i][k];
                const double x0 = meshX_[i - 1][k], x1 = meshX_[i][k];
                // A mesh column may lean, so its x at this height is interpolated linearly between
                // the two mesh rows around ym. Equal heights would divide by zero and take the
                // upper row's x.
                xpos = y1 != y0 ? x0 + (ym - y0) * (x1 - x0) / (y1 - y0) : x0;
            }
            columnPositions_[localIndex(m, k)] = xpos;
            double v;
            evaluateSpline(colX_.data(), colY_.data(), klo, khi, colY2_.data(), b, ym, v, SPLINE_MISSING, nodata_);
            columnValues_[localIndex(m, k)] = v;
        }
    }
    // Rows: across the columns, only at the marked local cells.
    for (int r = firstRow_; r <= lastRow_; ++r) {
        // The pointers start at index 0 of the local row, so xs[k] and ys[k] address mesh column
        // k. This needs the entries of one row to lie next to each other.
        const double* xs = &columnPositions_[localIndex(r, 0)];
        double* ys = &columnValues_[localIndex(r, 0)];
        // Clears what the previous row left, including entry c + 1, which evaluateSpline may read.
        std::fill(rowY2_.begin(), rowY2_.end(), nodata_);
        if (c > 1) {
            int k = 1;
            while (k <= c) {
                if (!validValue(ys[k], SPLINE_MISSING)) {
                    rowY2_[k] = nodata_;
                    ++k;
                    continue;
                }
                int end = k;
                while (end < c && validValue(ys[end + 1], SPLINE_MISSING)) ++end;
                splineSecondDerivatives(xs, ys, k, end, 1e30, 1e30, rowY2_.data());
                k = end + 1;
            }
        }
        ys[c + 1] = nodata_;
        int klo = 1, khi = 2;
        for (int e = firstCol_; e <= lastCol_; ++e) {
            if (!marks_[boundIndex(r, e)]) continue;
            // Taken at e + 1 cells from the mesh's west edge, as the method has always done.
            const double xe = xmin_ + (e + 1) * cs_;
            double v;
            // Here missing nodes are tested against nodata_, and a cell without a spline gets
            // SPLINE_MISSING, the reverse of the column pass.
            evaluateSpline(xs, ys, klo, khi, rowY2_.data(), c, xe, v, nodata_, SPLINE_MISSING);
            result_[boundIndex(r, e)] = v;
        }
    }
    copyResultToGrid(target);
}

// Rows are rounded to the nearest and counted from the north, columns are truncated. With ymin_
// and xmin_ 0, cell size 10 and 5 local rows, the point (22, 22) gives fr = 2 and so row 3, and
// column 3.
bool TSplines::localCellOf(double xr, double yr, int& r, int& c) const {
    const double fr = std::trunc((yr - ymin_) / cs_ + 0.4999);
    const double fc = std::trunc((xr - xmin_) / cs_) + 1.0;
    const double rr = localRows_ - fr;
    // The range is tested on doubles before the casts, since converting an out-of-range value to
    // int is undefined. The negated form also rejects NaN.
    if (!(rr >= 1.0 && rr <= localRows_ && fc >= 1.0 && fc <= localCols_)) return false;
    r = static_cast<int>(rr);
    c = static_cast<int>(fc);
    return true;
}

bool TSplines::validModelCell(int row, int col) const {
    const double limit = nodata_ + 0.01;
    return mask_[row][col] > limit && targetX_[row][col] > limit && targetY_[row][col] > limit;
}

void TSplines::computeTargetBounds() {
    // The bounds start inverted so that the first cell found sets all four.
    firstRow_ = localRows_;
    lastRow_ = 1;
    firstCol_ = localCols_;
    lastCol_ = 1;
    bool any = false;
    for (int row = rowFrom_; row <= rowTo_; ++row) {
        for (int col = 1; col <= ncols_; ++col) {
            if (!validModelCell(row, col)) continue;
            int r, c;
            if (!localCellOf(targetX_[row][col], targetY_[row][col], r, c)) continue;
            any = true;
            firstRow_ = std::min(firstRow_, r);
            lastRow_ = std::max(lastRow_, r);
            firstCol_ = std::min(firstCol_, c);
            lastCol_ = std::max(lastCol_, c);
        }
    }
    if (!any) {
        // No cell of this instance lies over the mesh: empty bounds.
        firstRow_ = firstCol_ = 1;
        lastRow_ = lastCol_ = 0;
        return;
    }
    // Widens the box by one cell on each side, as far as the local grid reaches. These border
    // cells are evaluated only if marked.
    if (firstRow_ > 1) --firstRow_;
    if (lastRow_ < localRows_) ++lastRow_;
    if (firstCol_ > 1) --firstCol_;
    if (lastCol_ < localCols_) ++lastCol_;
}

void TSplines::markTargetCells() {
    for (int row = rowFrom_; row <= rowTo_; ++row) {
        for (int col = 1; col <= ncols_; ++col) {
            if (!validModelCell(row, col)) continue;
            int r, c;
            if (localCellOf(targetX_[row][col], targetY_[row][col], r, c) && withinBounds(r, c))
                marks_[boundIndex(r, c)] = 1;
        }
    }
}

// Model cells that fall into the same local cell receive the same value. Masked cells and cells
// off the mesh are set to nodata_, while rows outside the instance's range stay untouched.
void TSplines::copyResultToGrid(double** target) {
    for (int row = rowFrom_; row <= rowTo_; ++row) {
        for (int col = 1; col <= ncols_; ++col) {
            int r, c;
            if (mask_[row][col] <= nodata_ + 0.01 || !localCellOf(targetX_[row][col], targetY_[row][col], r, c) ||
                !withinBounds(r, c)) {
                target[row][col] = nodata_;
            } else {
                target[row][col] = result_[boundIndex(r, c)];
            }
        }
    }
}
