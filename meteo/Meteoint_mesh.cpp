// Stations on a regular mesh (methods 5 to 8): the set-up at construction
// (orientation, spacing, look-up stations or the spline mesh), the spline
// fields of every step, the cell and point values and the release.
#include <mpi.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "meteo/Meteoint.h"
#include "meteo/StationMesh.h"
#include "meteo/TSplines.h"

namespace {

// Works as a range test because the four mesh methods carry the consecutive numbers 5 to 8; a mesh
// method numbered outside that range would have to be added here.
bool isMeshMethod(int m) { return m >= methodBilinearMesh && m <= methodSplineGradients; }

// value + gradient * z; missing when either part is, as a missing value
// taken as a number would put -N - 1 times the elevation into the grid.
double withGradient(double value, double gradient, double z, double nodataLimit) {
    // The comparison is strict, and the value returned for a missing part fails it again: with a
    // limit of 9999 the result is -10000, which lies below -9999, so a later test of the same kind
    // still sees it as missing.
    if (value < -nodataLimit || gradient < -nodataLimit) return -nodataLimit - 1.0;
    return value + gradient * z;
}

// The weighting of method 1 at a point of the rotated frame.
double idwAsMethod1(const StationView& s, const DistanceSettings& d, double xr, double yr, double* work) {
    return d.anisotropyRatio >= 1.0 ? idwIsotropic(s, d, xr, yr, work) : idwAnisotropic(s, d, xr, yr, work);
}

}  // namespace

// Gives the cell value v for methods 5 to 8. For the two bilinear methods v is output only; for
// the two spline methods it is input as well and must arrive holding the spline value of file 1,
// because it is compared with the grid's nodata value and kept if it differs.
bool meshMethodCellValue(const MeteoCellLoop& L, int row, int col, double* work, double& v) {
    const double N = L.distance.nodataLimit;
    const double xr = L.rotatedX[row][col];
    const double yr = L.rotatedY[row][col];
    switch (L.method) {
        case methodBilinearMesh:
            v = bilinearFromMesh(L.stations, L.distance, *L.meshLookup, row, col, xr, yr, work);
            return true;
        case methodBilinearGradients: {
            const double a = bilinearFromMesh(L.stations, L.distance, *L.meshLookup, row, col, xr, yr, work);
            // The second file is read through the same look-up stations as the first, which works
            // only if a station number means the same place in both files.
            const double b = bilinearFromMesh(L.stations2, L.distance, *L.meshLookup, row, col, xr, yr, work);
            v = withGradient(a, b, L.elevation[row][col], N);
            return true;
        }
        case methodSpline:
            // Cells the spline does not cover (outside the mesh, at its last
            // node, next to missing stations).
            if (v == L.gridNodata) v = idwAsMethod1(L.stations, L.distance, xr, yr, work);
            // A covered cell keeps the v it came with, so the spline value passes through
            // unchanged.
            return true;
        case methodSplineGradients: {
            const double gradient = L.secondSpline[row][col];
            const double z = L.elevation[row][col];
            // One missing spline value discards both: value and gradient are then weighted anew
            // from their files, so that the sum never mixes a spline part with a weighted part.
            if (v == L.gridNodata || gradient == L.gridNodata) {
                const double a = idwAsMethod1(L.stations, L.distance, xr, yr, work);
                const double b = idwAsMethod1(L.stations2, L.distance, xr, yr, work);
                v = withGradient(a, b, z, N);
            } else {
                // A spline value of 5 with a gradient of -0.006 at elevation 500 gives 5 - 3 = 2.
                // No missing test is needed, as both parts have just been compared with nodata.
                v = gradient * z + v;
            }
            return true;
        }
        default:
            // Tells the caller that the method is not a mesh method; v is left untouched.
            return false;
    }
}

// Checks that station i of one file is station i of the other, in number, elevation and
// coordinates. The mesh and its look-up stations are built from file 1 alone and hold station
// numbers, so a different order would pair a value with a foreign gradient.
void meteointerpol::compareStationFiles() {
    const StationSeriesFile& first = stationFiles[0];
    const StationSeriesFile& second = stationFiles[1];
    // The counts come first because the loop below runs to the count of file 1 and indexes the
    // arrays of both files with it.
    if (second.stationCount != first.stationCount) {
        std::ostringstream text;
        text << "FATAL: \n------- Error 73 in Interpolation input data ---------\n"
             << "meteorological station files " << second.fileName << " \nand " << first.fileName
             << " contain a different number of stations \n(" << second.stationCount << " and " << first.stationCount
             << ", resp.)\n"
             << "these data has to be identical in both files for interpolation method 6\n"
             << "------- Program terminated due to input data error ---------\n\n";
        fatalError(diag, text.str().c_str(), ErrorCode::StationFilesDiffer);
    }
    for (int i = 1; i <= first.stationCount; ++i) {
        // Compared exactly, without tolerance: coordinates that differ only in a last digit count
        // as different stations.
        if (second.stationElevations[i] == first.stationElevations[i] && second.stationX[i] == first.stationX[i] &&
            second.stationY[i] == first.stationY[i])
            continue;
        std::ostringstream text;
        text << "FATAL: \n------- Error 73 in Interpolation input data ---------\n"
             << "Altitude and/or coordinates of station " << i << " are different in\nmeteorological station files "
             << second.fileName << "\nH: " << second.stationElevations[i] << ",\tX: " << second.stationX[i]
             << "\tY: " << second.stationY[i] << "\nand\n"
             << first.fileName << "\nH: " << first.stationElevations[i] << ",\tX: " << first.stationX[i]
             << "\tY: " << first.stationY[i] << "\n"
             << "These data has to be identical in both files for interpolation method 6\n"
             << "------- Program terminated due to input data error ---------\n\n";
        fatalError(diag, text.str().c_str(), ErrorCode::StationFilesDiffer);
    }
}

// For the mesh methods the orientation found from the stations of file 1 replaces the anisotropy
// slope and ratio held so far; other methods keep theirs.
void meteointerpol::detectMeshOrientation() {
    if (!isMeshMethod(interpolationMethod)) return;
    // The leading :: selects the free function, which the member of the same name would otherwise
    // hide.
    const MeshOrientation o = ::detectMeshOrientation(stationView(0));
    anisotropySlope = o.thetaDegrees;
    anisotropyRatio = o.ratio;
}

// Stores the spacing that both the look-up stations and the spline mesh are built from, so it has
// to run before setUpStationMesh.
void meteointerpol::computeStationDistances() { meshSpacing = ::computeStationDistances(stationView(0), diag); }

// Prepares what stays fixed over the steps, and needs meshSpacing and the rotated cell coordinates
// to be set. Only file 1 is used, as its station numbers serve the second file too.
void meteointerpol::setUpStationMesh() {
    const int m = interpolationMethod;
    if (m == methodBilinearMesh || m == methodBilinearGradients) chooseLookupStations(stationFileCount);
    if (m == methodSpline || m == methodSplineGradients) stationMeshToGrid(0);
}

void meteointerpol::chooseLookupStations(int /*fileCount: the stations of file 1 serve both files*/) {
    const int from = geometry.rowFrom, to = geometry.rowTo, ncols = geometry.ncols;
    // An instance without rows has to below from; the count then becomes 0 instead of negative,
    // which would turn into a huge size in the next line.
    const int rows = to >= from ? to - from + 1 : 0;
    // Columns count from 1, so each row has one unused element at column 0.
    const size_t perGrid = static_cast<size_t>(rows) * (ncols + 1);
    // All four grids share one block. With rows 11 to 20 and 100 columns a grid takes 10 * 101 =
    // 1010 elements, and row 13 of the third grid starts at 2 * 1010 + 2 * 101 = 2222. The zeros
    // mean that no station is chosen.
    meshLookupCells.assign(4 * perGrid, 0);
    // The row pointers cover the whole model so that cells are addressed by their global row
    // number; rows of other instances stay null and must not be read.
    meshLookupRows.assign(4 * static_cast<size_t>(geometry.nrows + 1), nullptr);
    int** grids[4];
    for (int g = 0; g < 4; ++g) {
        grids[g] = meshLookupRows.data() + static_cast<size_t>(g) * (geometry.nrows + 1);
        for (int r = from; r <= to; ++r)
            grids[g][r] = meshLookupCells.data() + g * perGrid + static_cast<size_t>(r - from) * (ncols + 1);
    }
    // meshLookup only points into the two vectors. Resizing either of them would leave it
    // dangling, so they change together with it, here and in releaseStationMesh.
    meshLookup.upperRight = grids[0];
    meshLookup.upperLeft = grids[1];
    meshLookup.lowerLeft = grids[2];
    meshLookup.lowerRight = grids[3];

    MeshCells cells;
    cells.rotatedX = rotatedCoordX;
    cells.rotatedY = rotatedCoordY;
    cells.zones = zoneGrid;
    cells.mpiRegions = mpiRegions;
    cells.columns = columnRanges;
    cells.rowFrom = from;
    cells.rowTo = to;
    cells.rank = rank;
    cells.gridNodata = geometry.nodata;
    ::chooseLookupStations(stationView(0), meshSpacing, cells, meshLookup, diag);
}

double meteointerpol::bilinearFromMesh(int file, int row, int col, double xr, double yr, double* work) {
    return ::bilinearFromMesh(stationView(file), distanceSettings(), meshLookup, row, col, xr, yr, work);
}

// Sorts the stations into a mesh of meshRows by meshCols nodes, stores number and rotated
// coordinates of each node and creates the spline object on them. Without stations it returns
// early and splines stays null, which computeSplineFields tests.
void meteointerpol::stationMeshToGrid(int file) {
    const StationView s = stationView(file);
    const MeshColumns mesh = sortStationsIntoMesh(s, meshSpacing, diag);
    meshRows = mesh.rows;
    meshCols = static_cast<int>(mesh.columns.size());
    // No station at all: every cell falls back on the weighting.
    if (meshRows < 1 || meshCols < 1) return;
    const int b = meshRows, c = meshCols;
    meshStationIndex = allocMatrix(1, b, 1, c, b);
    meshX = allocMatrix(1, b, 1, c, b);
    meshY = allocMatrix(1, b, 1, c, b);
    meshValues = allocMatrix(1, b, 1, c, b);
    meshSecondDerivatives = allocMatrix(1, b, 1, c, b);
    for (int k = 1; k <= c; ++k) {
        for (int i = 1; i <= b; ++i) {
            // The sorted mesh is held by columns and counts from 0, the matrices by rows and from
            // 1: node row 3, column 2 comes from columns[1][2].
            const int station = mesh.columns[static_cast<size_t>(k - 1)][static_cast<size_t>(i - 1)];
            // The station number is kept in a matrix of doubles and cast back to an index when the
            // values are filled in.
            meshStationIndex[i][k] = station;
            meshX[i][k] = s.rotatedX[station];
            meshY[i][k] = s.rotatedY[station];
        }
    }
    // Method 7 has a single field, which goes into the result grid; method 8 needs this second
    // one, allocated for the instance's own rows only.
    if (interpolationMethod == methodSplineGradients)
        secondSplineGrid = allocMatrix(geometry.rowFrom, geometry.rowTo, 1, geometry.ncols, geometry.nrows);
    // The matrices are handed over as pointers and stay owned by the interpolator;
    // releaseStationMesh deletes the object before it frees them.
    splines = new TSplines(meshX, meshY, rotatedCoordX, rotatedCoordY, b, c, meshX[b][1], meshY[b][1],
                           meshSpacing.horizontal, meshSpacing.vertical, geometry.nrows, geometry.ncols,
                           geometry.xllcorner, geometry.yllcorner, geometry.cellsize, geometry.nodata,
                           anisotropySlope, zoneGrid, geometry.rowFrom, geometry.rowTo);
}

// Has to run in every step after the station values are read and before the cell loop, which takes
// these fields as its input.
void meteointerpol::computeSplineFields() {
    if (!splines) {
        // No mesh: the cell loop weights every cell.
        for (double** grid : {resultGrid, secondSplineGrid}) {
            if (!grid) continue;
            for (int r = geometry.rowFrom; r <= geometry.rowTo; ++r)
                for (int c = 1; c <= geometry.ncols; ++c) grid[r][c] = geometry.nodata;
        }
        return;
    }
    const int files = interpolationMethod == methodSplineGradients ? 2 : 1;
    for (int file = 0; file < files; ++file) {
        // The node numbers come from file 1 and index the values of file 2 as well, so both files
        // must list their stations in the same order.
        const std::vector<double>& values = stationFiles[file].stationValues;
        for (int i = 1; i <= meshRows; ++i)
            for (int k = 1; k <= meshCols; ++k)
                meshValues[i][k] = values[static_cast<size_t>(meshStationIndex[i][k])];
        // meshValues and meshSecondDerivatives are reused for each file, so a file must be
        // prepared and evaluated before the next one is loaded.
        splines->prepareMeshSpline(meshValues, meshSecondDerivatives);
        splines->evaluateMeshSpline(meshValues, meshSecondDerivatives, file == 0 ? resultGrid : secondSplineGrid);
    }
}

// Value at a single point, the same on every instance. It contains collective calls, so with
// several instances all must call it for the same point at the same time, including those that do
// not hold the cell.
double meteointerpol::meshPointValue(int row, int col, double x, double y, double xr, double yr, double* work) {
    const int m = interpolationMethod;
    // The elevation model of the point's cell, from an instance holding it.
    const double z = m == methodBilinearGradients || m == methodSplineGradients
                         ? heldGridValue(elevationModel, geometry.rowFrom, geometry.rowTo, row, col)
                         : 0.0;
    // At a point the spline methods take the Thiessen value of the stations, not the spline field.
    if (m == methodSpline) return thiessenValue(0, x, y, work);
    if (m == methodSplineGradients)
        return withGradient(thiessenValue(0, x, y, work), thiessenValue(1, x, y, work), z, nodataLimit);

    // The look-up stations of a cell are known only to the instance that
    // computes the cell; it offers the value, the others the lowest number.
    const bool held = row >= geometry.rowFrom && row <= geometry.rowTo && !meshLookupRows.empty();
    // Holding the row is not enough: where mpiRegions exists, the cell must also be assigned to
    // this rank, as its look-up stations are known only there.
    const bool own = held && (!mpiRegions || static_cast<int>(mpiRegions[row][col]) == rank);
    const double none = -std::numeric_limits<double>::infinity();
    double v = none;
    // Only one side enters this branch, which is why z, a collective look-up, was fetched before
    // it.
    if (own) {
        v = bilinearFromMesh(0, row, col, xr, yr, work);
        if (m == methodBilinearGradients)
            v = withGradient(v, bilinearFromMesh(1, row, col, xr, yr, work), z, nodataLimit);
    }
    // The maximum hands the owner's value to everyone. Even a missing value wins: offers of
    // -infinity, -10000 and -infinity give -10000, which stays distinct from a cell that nobody
    // computes.
    if (size > 1) MPI_Allreduce(MPI_IN_PLACE, &v, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    if (v != none) return v;
    // No instance computes the cell (it lies outside the model): the cell
    // has no look-up stations, which leaves the weighting.
    v = idwAnisotropic(0, xr, yr, work);
    if (m == methodBilinearGradients) v = withGradient(v, idwAnisotropic(1, xr, yr, work), z, nodataLimit);
    return v;
}

std::string meteointerpol::meshDescription(const std::string& zones, const std::string& control) const {
    const std::string& name = interpolationName;
    const std::string first = stationFileName[0], second = stationFileName[1];
    const std::string columns1 = std::to_string(additionalColumns[0]);
    const std::string columns2 = std::to_string(additionalColumns[1]);
    switch (interpolationMethod) {
        case methodBilinearMesh:
            return name + " interpolated with bilinear interpolation from " + first + ", zones from " + zones +
                   ", control file " + control + ", additional columns: " + columns1;
        case methodBilinearGradients:
            return name + " interpolated with bilinear interpolation of gradients (" + first + ", add. col.: " +
                   columns1 + ") and residuals (" + second + ", add. col.: " + columns2 +
                   "), linearly combined, zones from " + zones + ", control file " + control;
        case methodSpline:
            return name + " interpolated with bicubic spline interpolation (" + first + ", add. col.: " + columns1 +
                   "), zones from " + zones + ", control file " + control;
        // Stands for method 8, but any other number would get this text too, so only mesh methods
        // should ask for it.
        default:
            return name + " interpolated with bicubic spline interpolation of gradients (" + first +
                   ", add. col.: " + columns1 + ") and residuals (" + second + ", add. col.: " + columns2 +
                   "), linearly combined, zones from " + zones + ", control file " + control;
    }
}

// Can be called repeatedly or before any set-up: every pointer is null after its release and the
// sizes return to 0.
void meteointerpol::releaseStationMesh() {
    delete splines;
    splines = nullptr;
    const int b = meshRows;
    for (double*** m : {&meshStationIndex, &meshX, &meshY, &meshValues, &meshSecondDerivatives}) {
        // freeMatrix gets the same bounds as allocMatrix did, so meshRows and meshCols may be
        // reset only after this loop.
        if (*m) freeMatrix(*m, 1, b, 1, meshCols, b);
        *m = nullptr;
    }
    if (secondSplineGrid)
        freeMatrix(secondSplineGrid, geometry.rowFrom, geometry.rowTo, 1, geometry.ncols, geometry.nrows);
    secondSplineGrid = nullptr;
    meshRows = meshCols = 0;
    meshLookup = MeshLookup();
    meshLookupCells.clear();
    // The empty vector is also what meshPointValue tests before it reads any look-up station.
    meshLookupRows.clear();
}
