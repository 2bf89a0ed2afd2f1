// Cubic splines over a station mesh: first along every mesh column, then
// across the columns, on a local grid of the model's cell size laid over the
// mesh in the rotated frame. The owner (the interpolator) fills the value
// matrix each step and calls prepareMeshSpline and evaluateMeshSpline.
//
// The model-side grids (target coordinates, mask, result) are held for the
// instance's rows only; every loop over model cells runs over rowFrom..rowTo.
// The local grid is the same on every instance, so a cell gets the same value
// whichever instance holds it.
#pragma once

#include <cstddef>
#include <vector>

#include "base/memory_handling.h"

class TSplines : public memory_handling {
public:
    // meshX/meshY: B x C matrices (1-based, row 1 the top row) of the mesh
    // nodes' rotated coordinates; (bottomLeftX, bottomLeftY) the node of
    // row B, column 1. targetX/targetY/mask: model grids over rowFrom..rowTo.
    TSplines(double** meshX, double** meshY, double** targetX, double** targetY, int meshRows, int meshCols,
             double bottomLeftX, double bottomLeftY, double horizontalSpacing, double verticalSpacing, int nrows,
             int ncols, double xllcorner, double yllcorner, double cellsize, double nodata, double theta,
             double** mask, int rowFrom, int rowTo);

    virtual void rotatePoint(double& x, double& y, double angle);
    // Second derivatives y2[i0..i1] of the cubic spline through (x, y);
    // an end slope above 9.9e29 makes that end natural.
    virtual void splineSecondDerivatives(const double* x, const double* y, int i0, int i1, double slopeFirst,
                                         double slopeLast, double* y2);
    // Spline value at t over elements 1..n; element n + 1 of y must hold a
    // missing value. klo/khi carry the bracket from call to call. Returns
    // the default value where no valid bracket covers t.
    virtual void evaluateSpline(const double* x, const double* y, int& klo, int& khi, const double* y2, int n,
                                double t, double& result, double missingMarker, double defaultValue);
    virtual void prepareMeshSpline(double** values, double** secondDerivatives);
    virtual void evaluateMeshSpline(double** values, double** secondDerivatives, double** target);
    virtual void computeTargetBounds();
    virtual void copyResultToGrid(double** target);
    virtual void markTargetCells();

    // Local grid geometry, for the owner and for tests.
    int localRows() const { return localRows_; }
    int localCols() const { return localCols_; }
    double xmin() const { return xmin_; }
    double ymin() const { return ymin_; }
    int firstLocalRow() const { return firstRow_; }
    int lastLocalRow() const { return lastRow_; }
    int firstLocalCol() const { return firstCol_; }
    int lastLocalCol() const { return lastCol_; }
    // Local cell of a model cell with rotated coordinates (xr, yr); false
    // when it lies outside the local grid.
    bool localCellOf(double xr, double yr, int& r, int& c) const;

private:
    bool validModelCell(int row, int col) const;
    bool withinBounds(int r, int c) const {
        return r >= firstRow_ && r <= lastRow_ && c >= firstCol_ && c <= lastCol_;
    }
    // Index into the result and marks arrays.
    std::size_t boundIndex(int r, int c) const {
        return static_cast<std::size_t>(r - firstRow_ + 1) * boundCols_ + static_cast<std::size_t>(c - firstCol_ + 1);
    }
    std::size_t localIndex(int m, int k) const { return static_cast<std::size_t>(m) * (meshCols_ + 2) + k; }

    double** meshX_;
    double** meshY_;
    double** targetX_;
    double** targetY_;
    double** mask_;
    int meshRows_, meshCols_;
    int nrows_, ncols_;
    double xll_, yll_, cs_, nodata_, theta_;
    double spacingH_, spacingV_;
    int rowFrom_, rowTo_;
    double originX_ = 0.0, originY_ = 0.0;
    double xmin_, xmax_, ymin_, ymax_;
    int localRows_ = 0, localCols_ = 0;
    int firstRow_ = 1, lastRow_ = 0, firstCol_ = 1, lastCol_ = 0;
    std::size_t boundCols_ = 0;

    std::vector<double> result_;
    std::vector<short> marks_;
    std::vector<double> columnValues_, rowPositions_, columnPositions_;  // (R_l + 2) x (C + 2)
    std::vector<double> colX_, colY_, colY2_;                            // B + 2
    std::vector<double> rowY2_;                                          // C + 2
    std::vector<double> runX_, runY_, runY2_, scratch_;                  // longest run + 2
};

// Missing marker of the mesh values: a value counts when it is at least this + 0.01.
constexpr double SPLINE_MISSING = -9999.0;
