// Stations that stand on a regular mesh (methods 5 to 8): the orientation
// and spacing of the mesh, the four stations around each cell, the bilinear
// value between them and the sorting of the stations into mesh columns.
// Station arrays are 1-based as in StationView.
#pragma once

#include <vector>

#include "base/types.h"
#include "meteo/DistanceMethods.h"

class DiagStream;

// Half width of the search box, as a fraction of the mesh spacing.
constexpr double MESH_BOX_FRACTION = 0.25;

struct MeshOrientation {
    double thetaDegrees = 0.0;  // angle of the rotated frame
    double ratio = 1.0;         // b/a: 0.995 when the mesh is turned, else 1
};

// From the directions between neighbouring stations (map coordinates x, y
// of the view). A station left without a neighbour gives no direction.
MeshOrientation detectMeshOrientation(const StationView& s);

struct MeshSpacing {
    double horizontal = -9999.0;  // H
    double vertical = -9999.0;    // V
};

// Mean distance to the right and upper neighbours in the rotated frame;
// writes the progress entries when diag is given.
MeshSpacing computeStationDistances(const StationView& s, DiagStream* diag);

// 1-based index of the first station whose rotated coordinates lie in the
// open box X0 + dxMin < X' < X0 + dxMax, Y0 + dyMin < Y' < Y0 + dyMax; 0 when none.
int findStationInBox(const StationView& s, double x0, double y0, double dxMin, double dxMax, double dyMin,
                     double dyMax);

// Look-up grids over the instance's rows: 1-based station indices of the
// upper-right, upper-left, lower-left and lower-right station; 0 = none.
struct MeshLookup {
    int** upperRight = nullptr;
    int** upperLeft = nullptr;
    int** lowerLeft = nullptr;
    int** lowerRight = nullptr;
};

// The cells chooseLookupStations works on.
struct MeshCells {
    double** rotatedX = nullptr;  // cell coordinates in the mesh frame
    double** rotatedY = nullptr;
    double** zones = nullptr;
    double** mpiRegions = nullptr;  // may be null: every cell is the instance's
    const ColumnRange* columns = nullptr;  // indexed by row
    int rowFrom = 1, rowTo = 0;
    int rank = 0;
    double gridNodata = NODATA;
};

// Fills the look-up grids for the cells of the instance; cells not worked
// on keep what they hold.
void chooseLookupStations(const StationView& s, const MeshSpacing& spacing, const MeshCells& cells,
                          const MeshLookup& lookup, DiagStream* diag);

// Bilinear value between the four look-up stations of the cell (row, col)
// at the rotated position (xr, yr); inverse distance weighting when a
// corner is missing, has no value or the corners coincide.
double bilinearFromMesh(const StationView& s, const DistanceSettings& d, const MeshLookup& lookup, int row,
                        int col, double xr, double yr, double* work);

// 1 when any of flags[1..count] is non-zero.
int anyFlagSet(const int* flags, int count);

// Columns of the mesh, in the order they were started, each holding its
// 1-based station indices from the top row down.
struct MeshColumns {
    int rows = 0;  // B
    std::vector<std::vector<int>> columns;
};

// Sorts the stations into mesh columns by the box search; columns of
// unequal length stop with code 70.
MeshColumns sortStationsIntoMesh(const StationView& s, const MeshSpacing& spacing, DiagStream* diag);
