// One interpolation step: date check, progress line, scenario day values,
// the parallel cell loop, the copy to the cells of response units and the
// point values that other modules ask for.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "config/HydrologicResponseUnits.h"
#include "framework/CellLoop.h"
#include "framework/GridNames.h"
#include "meteo/Meteoint.h"
#include "statistics/zonalstatistic.h"

namespace {

// Numbers are written without leading zeros: five past seven appears as 7:5.
std::string stepDate(int day, int month, int year, int hour, int minute) {
    return std::to_string(day) + "." + std::to_string(month) + "." + std::to_string(year) + " " +
           std::to_string(hour) + ":" + std::to_string(minute);
}

}  // namespace

// The view borrows the arrays of the station file and copies nothing, so it must not outlive a
// change in their size. Stations count from 1 to count; element 0 is no station.
StationView meteointerpol::stationView(int file) const {
    const StationSeriesFile& f = stationFiles[file];
    StationView s;
    s.count = f.stationCount;
    s.values = f.stationValues.data();
    s.x = f.stationX.data();
    s.y = f.stationY.data();
    s.elevations = f.stationElevations.data();
    // Without rotated positions of its own a file offers its plain ones, so code working in the
    // rotated frame can read these pointers without a test.
    const bool own = !rotatedStationX[file].empty();
    s.rotatedX = own ? rotatedStationX[file].data() : s.x;
    s.rotatedY = own ? rotatedStationY[file].data() : s.y;
    return s;
}

// maxDistance is passed on as it stands, which is the squared radius when the weight is 2. Weight
// and distance therefore have to travel together.
DistanceSettings meteointerpol::distanceSettings() const {
    DistanceSettings d;
    d.nodataLimit = nodataLimit;
    d.idwMode = idwMode;
    d.idwWeight = idwWeight;
    d.maxDistance = maxDistance;
    d.anisotropyRatio = anisotropyRatio;
    return d;
}

// Takes plain coordinates. The leading :: reaches the free function, which the member of the same
// name would otherwise hide. The view and the settings are made anew for each call, so the current
// station values are used.
double meteointerpol::idwIsotropic(int file, double x, double y, double* work) {
    return ::idwIsotropic(stationView(file), distanceSettings(), x, y, work);
}

// The position has to be in the rotated frame already, as rotateIntoEllipseFrame gives it.
double meteointerpol::idwAnisotropic(int file, double xr, double yr, double* work) {
    return ::idwAnisotropic(stationView(file), distanceSettings(), xr, yr, work);
}

// Distance weight, radius and anisotropy play no part here: only the station view and the missing
// mark are handed on.
double meteointerpol::thiessenValue(int file, double x, double y, double* work) {
    return ::thiessenValue(stationView(file), nodataLimit, x, y, work);
}

// Works on station file 0 only. interpolateAtPoint passes the lapse rate as g, the upper inversion
// as h and the rate fixed above it as gUpper, with -9999 for the last two when none is fixed.
double meteointerpol::thiessenWithLapseRate(double x, double y, double z, double g, double h, double gUpper) {
    return ::thiessenWithLapseRate(stationView(0), nodataLimit, precipitationType, x, y, z, g, h, gUpper);
}

// Gathers all that the parallel loop needs, so its threads work from one description. Numbers are
// copied and grids are passed as pointers, both as they are at this moment. interpolate therefore
// calls this after the scenario, the listed grid and the spline fields are ready; anything
// replaced later would not reach the loop.
MeteoCellLoop meteointerpol::cellLoopOfStep() {
    MeteoCellLoop L;
    L.method = interpolationMethod;
    L.stations = stationView(0);
    L.stations2 = stationView(1);
    L.meshLookup = &meshLookup;
    L.secondSpline = secondSplineGrid;
    L.distance = distanceSettings();
    L.precipitationType = precipitationType;
    L.lapseRate = lapseRate;
    L.upperInversion = upperInversion;
    L.fixedUpperLapseRate = fixedUpperLapseRate;
    // Null for methods without a regression, so only code for methods 2, 3, 10 and 11 may follow
    // this pointer.
    L.regression = regressionRecord();
    L.idwFraction = idwFraction;
    L.coordX = coordX;
    L.coordY = coordY;
    L.rotatedX = rotatedCoordX;
    L.rotatedY = rotatedCoordY;
    L.elevation = elevationModel;
    L.zones = zoneGrid;
    L.mpiRegions = mpiRegions;
    // Null when response units are off, even if a master grid exists.
    L.hruMaster = hruMode ? hruMasterGrid : nullptr;
    L.result = resultGrid;
    L.scalingGrid = scalingGrid;
    L.columns = columnRanges;
    L.rowFrom = geometry.rowFrom;
    L.rowTo = geometry.rowTo;
    L.rank = rank;
    L.gridNodata = geometry.nodata;
    L.windowXmin = windowXmin;
    L.windowXmax = windowXmax;
    L.windowYmin = windowYmin;
    L.windowYmax = windowYmax;
    L.scalingFactor = scalingFactor;
    L.lowerLimit = lowerLimit;
    L.upperLimit = upperLimit;
    L.lowerReplacement = lowerReplacement;
    L.upperReplacement = upperReplacement;
    L.scenarioUse = scenarioUse;
    L.scenarioMethod = scenarioMethod;
    L.scenarioRowCount = scenarioRowCount;
    L.scenarioTable = scenarioTable;
    L.scenarioGrid = scenario.data;
    L.searchRadiusWarning = searchRadiusWarning;
    L.diag = diag;
    L.workSpace = &cellLoopWork;
    return L;
}

// Blends the monthly values into one for the day, with weights that add up to 1. Up to the 15th
// the month before takes part: on 5 February, with 31 days in January, the weights are 20/31 for
// February and 11/31 for January. Later the month after does: on 25 April they are 20/30 for April
// and 10/30 for May.
void meteointerpol::computeScenarioDayValues(int day, int month) {
    // Scenarios given as monthly grids have no table, and then there is nothing to blend.
    if (!scenarioTable) return;
    // The year closes on itself: January looks back to December of the same table, and December
    // ahead to January.
    const int previous = month == 1 ? 12 : month - 1;
    const int next = month == 12 ? 1 : month + 1;
    for (int r = 1; r <= scenarioRowCount; ++r) {
        double* row = scenarioTable[r];
        const double current = row[month + 2];
        double value;
        if (day <= 15) {
            const double L = monthLength[previous];
            value = (day + L - 16.0) / L * current + (16.0 - day) / L * row[previous + 2];
        } else {
            const double L = monthLength[month];
            value = (L - day + 15.0) / L * current + (day - 15.0) / L * row[next + 2];
        }
        // Column 15 is overwritten on every call, so it holds the day asked for last, while the
        // monthly columns keep what was read.
        row[15] = value;
    }
}

// Builds the whole loop description for a single cell so that points and cells share one rule.
// With a scenario table, computeScenarioDayValues has to have run for the day first.
double meteointerpol::scenarioValueAt(int row, int col, double x, double y) {
    return ::scenarioValueAt(cellLoopOfStep(), row, col, x, y);
}

// The arguments run from minute to year, but stepDate wants day, month, year, hour, minute. All
// are plain int, so the compiler would not notice a swap.
std::string meteointerpol::dateColumnsMessage(int minute, int hour, int day, int month, int year) const {
    const ModelDate& d = currentDate;
    return "FATAL: -----------------------------------------------------------------------------\n"
           "error in date columns of " +
           interpolationName + "\n\nfirst Meteo data set (this is the set from which data is get:\n" +
           stepDate(day, month, year, hour, minute) + " h\n\nbut in " + interpolationName + ":\n" +
           stepDate(d.day, d.month, d.year, d.hour, d.minute) +
           " h\n\n-----------------------------------------------------------------------------\n";
}

// The inputs must already stand at the record for this date, since nothing here steps them
// forward. The order matters: scenario values, listed grid and spline fields first, then the loop
// over the cells, then the copies within response units, and last the zone means, which read the
// finished grid.
int meteointerpol::interpolate(int minute, int hour, int day, int month, int year) {
    const ModelDate& d = currentDate;
    // All five parts have to agree. A single differing part means that the input files are out of
    // step, and the run stops instead of mixing dates.
    if (year != d.year || month != d.month || day != d.day || hour != d.hour || minute != d.minute)
        fatalError(diag, dateColumnsMessage(minute, hour, day, month, year), ErrorCode::DateColumns);
    // Looked up in the first step only; the pointer is kept for all later ones.
    if (!mpiRegions) {
        int index = findGrid(gridname::MPI_REGIONS, true);
        if (index == 0) index = getGridIndex(gridname::MPI_REGIONS);
        mpiRegions = gridTable[index].data;
    }

    if (!omp_in_parallel() && diag && outputControl > 0) {
        const int interval = outputControl;
        // Minutes since midnight at the end of the step. With an interval of 6 and hourly steps,
        // hour 5 gives 300 + 60 = 360, a multiple of 6 * 60, and the line is written. Interval 1
        // writes at every step; with other intervals hour 0 stays silent.
        const long long shifted = hour * 60 + static_cast<long long>(std::trunc(stepHours * 60.0 + minute));
        if (interval == 1 || (shifted % (interval * 60LL) == 0 && hour != 0)) {
            diag->setw(20);
            *diag << interpolationName << " " << day << "." << month << "." << year << " " << hour;
            if (modelTimeStep < 60)
                *diag << ":" << minute << " h ";
            else
                *diag << ". h ";
            if (scenarioUse == 1) *diag << "using scenarios!";
            *diag << "[end-entry]";
        }
    }

    if (scenarioUse == 1) {
        if (scenarioMethod == 5 || scenarioMethod == 6) {
            // A monthly grid serves the whole month, so it is loaded only when the month differs
            // from the one held.
            if (month != scenarioMonth) loadScenarioGrid(month);
        } else {
            computeScenarioDayValues(day, month);
        }
    }

    // This has to come before the loop over the cells: for this method regressionCellValue leaves
    // the cell as it finds it.
    if (interpolationMethod == methodGridList) readListedGrid();
    // A step whose inputs give nothing to spread keeps the previous step's
    // grid (the methods would write their fallback, and the splines their
    // nodata, into every cell). The first step has no previous values.
    const bool noStation = nothingToSpread();
    if (noStation) {
        const std::string what = (interpolationMethod == methodRegressionFile ? "the regression of "
                                  : interpolationMethod == methodIdwAndRegressionFile
                                      ? "every station and the regression of "
                                      : "every station of ") +
                                 interpolationName + " is missing on " + missingStationsText();
        // gridInterpolated is still false in the first step, when keeping the grid would mean
        // using one that was never filled.
        if (!gridInterpolated)
            fatalError(diag,
                       "FATAL: " + what + ", the first step of the run: there is no grid to keep until a station "
                                          "reports",
                       ErrorCode::StationFile);
        if (diag && !omp_in_parallel())
            *diag << ("WARNING: " + what + ": the grid keeps the values of the step before").c_str() << "[end-entry]";
    }
    const bool spline = interpolationMethod == methodSpline || interpolationMethod == methodSplineGradients;
    if (spline && !noStation) computeSplineFields();

    // Done for a kept grid as well, because its zone means are built again below and must not add
    // to those of the step before.
    zoneStatistics->resetZones();

    MeteoCellLoop loop = cellLoopOfStep();
    // Every station of file 1 with a value reports the same value: one
    // value for the whole grid, found here once so that no thread writes a
    // station while others read the stations. Methods with a second
    // station file depend on it as well, so they never take this way.
    StationSeriesFile& first = stationFiles[0];
    if (first.allValuesEqual && stationFileCount == 1 && takesEqualValuesShortcut()) {
        // 2 stands until a station with a value is found, and then becomes 1.
        loop.equalValues = 2;
        for (int i = 1; i <= first.stationCount; ++i) {
            if (first.stationValues[i] < -nodataLimit) continue;
            loop.commonValue = first.stationValues[i];
            // Station 1 may itself be missing. With a limit of 900, the values -9999, 4.2, 4.2
            // leave 4.2 at station 1.
            first.stationValues[1] = loop.commonValue;
            loop.equalValues = 1;
            break;
        }
    }
    // Skipping the loop is what keeps the previous values, as nothing else has written to the grid
    // in this step.
    if (!noStation) meteoInterpolationCellLoop(loop);
    gridInterpolated = true;

    // Cells of a response unit take the value of its master cell, from
    // another instance first. In row order: the zone sums must not depend
    // on the thread count.
    if (hruMode && hruRecords) copyFromDistantMasters(*this, *hruRecords, hruGrid, hruMasterGrid, {resultGrid});
    forEachOwnCellInOrder(ownCellsOf(*this, zoneGrid), [&](int r, int c) {
        // Nodata in the master grid marks a cell that is not the master of its unit.
        if (hruMode && hruMasterGrid && hruMasterGrid[r][c] == geometry.nodata) {
            const long unit = static_cast<long>(hruGrid[r][c]);
            // The unit number is used as an index into hruMasterCells, counted from 0. A negative
            // or too large number leaves the cell as it is.
            if (unit >= 0 && unit < static_cast<long>(hruMasterCells.size())) {
                const int mr = hruMasterCells[unit].first;
                const int mc = hruMasterCells[unit].second;
                // Only a master that this instance owns is copied here. For one held elsewhere the
                // value has already come through copyFromDistantMasters. The row and column are
                // tested first, so ownsCell and the grid see only valid indices.
                if (mr >= geometry.rowFrom && mr <= geometry.rowTo && mc >= 1 && mc <= geometry.ncols &&
                    ownsCell(mr, mc))
                    resultGrid[r][c] = resultGrid[mr][mc];
            }
        }
        // Cells outside the window (grid nodata) and cells without a
        // value (below -N) would drag the zone means towards -9999.
        const double v = resultGrid[r][c];
        if (v == geometry.nodata || v < -nodataLimit) return;
        zoneStatistics->addZoneValue(r, c, zoneIndex[static_cast<int>(zoneGrid[r][c])], v, 1.0);
    });
    zoneStatistics->reduceZoneStatistics(d.year, d.month, d.day, d.hour, d.minute, 1);
    return 0;
}

// With more than one instance this is a collective call: every instance has to make it, in the
// same order, or the others wait in MPI_Allreduce. If one of three holds the row with 7.5, the
// maximum of 7.5 and two negative infinities gives 7.5 to all. The column is not tested, so
// callers have to keep it in range.
double meteointerpol::heldGridValue(double** grid, int from, int to, int row, int col) {
    const bool held = grid && row >= from && row <= to;
    // One below the negative limit, so that the usual test for a value below -N sees it as
    // missing.
    if (size <= 1) return held ? grid[row][col] : -nodataLimit - 1.0;
    // Instances that hold the row hold the same value there; the others
    // offer the lowest number.
    double value = held ? grid[row][col] : -std::numeric_limits<double>::infinity();
    MPI_Allreduce(MPI_IN_PLACE, &value, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    return value;
}

// Gives the value at a free position, which need not be a cell centre. It follows a fixed order:
// method, scaling, limits, scenario. Where the value or the scenario comes from a grid,
// heldGridValue is used, so all instances have to ask for the same point together.
double meteointerpol::interpolateAtPoint(double x, double y, double elevation, double* work) {
    // Taken from the date of the current record, so the day values are right even if interpolate
    // has not run for it yet.
    if (scenarioUse == 1 && !(scenarioMethod == 5 || scenarioMethod == 6))
        computeScenarioDayValues(currentDate.day, currentDate.month);
    double xr = x, yr = y;
    if (anisotropyRatio < 1.0 && x != geometry.nodata && y != geometry.nodata)
        rotateIntoEllipseFrame(x, y, geometry.xllcorner, geometry.yllcorner, anisotropySlope, xr, yr);
    // Rows count from the top while y grows upwards. With 100 rows, a corner at 0 and cells of 50,
    // the point (120, 120) lies in row 100 - 2 = 98 and column 2 + 1 = 3.
    int row = geometry.nrows - static_cast<int>((y - geometry.yllcorner) / geometry.cellsize);
    int col = static_cast<int>((x - geometry.xllcorner) / geometry.cellsize) + 1;
    // A point outside the grid gets the nearest edge cell. The upper edge itself needs this too,
    // as it computes to row 0.
    row = std::max(1, std::min(geometry.nrows, row));
    col = std::max(1, std::min(geometry.ncols, col));

    double v;
    switch (interpolationMethod) {
        case methodIdw:
            v = anisotropyRatio >= 1.0 ? idwIsotropic(0, x, y, work) : idwAnisotropic(0, xr, yr, work);
            break;
        case methodThiessen:
            v = thiessenValue(0, x, y, work);
            break;
        case methodThiessenLapseRate:
            // Without a fixed upper rate the inversion height is withheld as well, so both count
            // as not given.
            v = fixedUpperLapseRate > -9998.0
                    ? thiessenWithLapseRate(x, y, elevation, lapseRate, upperInversion, fixedUpperLapseRate)
                    : thiessenWithLapseRate(x, y, elevation, lapseRate, -9999.0, -9999.0);
            break;
        case methodRegressionFile:
        case methodIdwAndRegressionFile:
        case methodElevationRegression:
        case methodElevationRegressionAndIdw:
            v = regressionValueAtPoint(x, y, xr, yr, elevation, work);
            break;
        case methodBilinearMesh:
        case methodBilinearGradients:
        case methodSpline:
        case methodSplineGradients:
            v = meshPointValue(row, col, x, y, xr, yr, work);
            break;
        default: {
            // Methods without a formula for a point, such as the grid list, take the value of the
            // cell, so the result grid must already be filled for this step.
            v = heldGridValue(resultGrid, result.rowFrom, result.rowTo, row, col);
        }
    }
    // Missing values leave before the limits, which would otherwise turn them into the lower
    // replacement, a seemingly real value.
    if (v < -nodataLimit) return v;
    v *= scalingFactor;
    if (v < lowerLimit)
        v = lowerReplacement;
    else if (v > upperLimit)
        v = upperReplacement;
    // The scenario comes after the limits, so its result is not limited again: with an upper limit
    // of 100, a value of 95 and an addition of 10 give 105.
    if (scenarioUse == 1) {
        const double s = scenarioMethod == 5 || scenarioMethod == 6
                             ? heldGridValue(scenario.data, geometry.rowFrom, geometry.rowTo, row, col)
                             : scenarioValueAt(row, col, x, y);
        // Methods 1 and 5 add, all others multiply. For method 3 the factor was made from a
        // percentage when the table was read.
        if (scenarioMethod == 1 || scenarioMethod == 5)
            v += s;
        else
            v *= s;
    }
    return v;
}
