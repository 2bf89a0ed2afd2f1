// The interpolator's methods that describe a variable by elevation or read
// it ready-made: 2 (regression file), 3 (distance weighting mixed with a
// regression file), 9 (grids from a grid list), 10 (elevation regression
// fitted from the stations) and 11 (the same mixed with distance
// weighting). Their inputs, record stepping, cell values and point values.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/gridheader.h"
#include "base/interrupt.h"
#include "config/GridDefinitions.h"
#include "config/ZoneTable.h"
#include "meteo/ElevationRegression.h"
#include "meteo/InputRows.h"
#include "meteo/Meteoint.h"

namespace {

bool readsRegressionFile(int m) { return m == methodRegressionFile || m == methodIdwAndRegressionFile; }

bool fitsRegression(int m) { return m == methodElevationRegression || m == methodElevationRegressionAndIdw; }

std::string hourDate(const ModelDate& d) {
    return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year) + " " +
           std::to_string(d.hour) + " h";
}

std::string formatted(const char* format, double a) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, a);
    return buffer;
}

// Distance weighting of station file 1 at the cell's rotated position, as
// for method 1.
inline double cellIdw(const MeteoCellLoop& L, double xr, double yr, double* work) {
    return L.distance.anisotropyRatio >= 1.0 ? idwIsotropic(L.stations, L.distance, xr, yr, work)
                                             : idwAnisotropic(L.stations, L.distance, xr, yr, work);
}

}  // namespace

bool regressionCellValue(const MeteoCellLoop& L, int row, int col, double x, double y, double* work, double& v) {
    // The grid read for the step is already in place.
    if (L.method == methodGridList) return true;
    const double N = L.distance.nodataLimit;
    const RegressionRecord& r = *L.regression;
    switch (L.method) {
        case methodRegressionFile:
        case methodElevationRegression:
            // Without a regression the whole grid keeps the previous step.
            if (r.a1 < -N) return false;
            v = evaluateRegression(r, N, L.gridNodata, x, y, L.elevation[row][col]);
            return true;
        default: {
            const double xr = L.rotatedX[row][col];
            const double yr = L.rotatedY[row][col];
            const double w = cellIdw(L, xr, yr, work);
            if (L.searchRadiusWarning && w < -N && L.diag) {
                DiagStream& diag = *L.diag;
                diagCritical([&] {
                    diag << "WARNING: at x=" << xr << ", y=" << yr << " "
                         << "no station within the specified search radius!" << "[end-entry]";
                });
            }
            if (r.a1 < -N) {
                v = w;
                return true;
            }
            const double fromRegression = evaluateRegression(r, N, L.gridNodata, x, y, L.elevation[row][col]);
            v = w >= -N ? (1.0 - L.idwFraction) * fromRegression + L.idwFraction * w : fromRegression;
            return true;
        }
    }
}

RegressionRecord* meteointerpol::regressionRecord() {
    if (readsRegressionFile(interpolationMethod)) return &regressionFile.current;
    if (fitsRegression(interpolationMethod)) return &fittedRegression;
    return nullptr;
}

void meteointerpol::computeElevationRegression(int k) {
    ElevationFitParameters p;
    p.nodataLimit = nodataLimit;
    p.lowerInversion = lowerInversion;
    p.upperInversion = upperInversion;
    p.tolerance = regressionTolerance;
    p.overlap = regressionOverlap;
    p.clusterRange = clusterRange;
    p.lapseRate = lapseRate;
    ::computeElevationRegression(stationView(k), p, fittedRegression);
}

void meteointerpol::openRegressionAndGridInputs() {
    const int m = interpolationMethod;
    if (fitsRegression(m)) {
        // Missing until the first fit: a step without one keeps its grid.
        fittedRegression = RegressionRecord();
        fittedRegression.a1 = -nodataLimit - 1.0;
    }
    if (readsRegressionFile(m)) {
        // A legacy model time gives no step length (0); such runs step by
        // whole hours or days.
        if (modelTimeStep > 0 && modelTimeStep < 60) {
            fatalError(
                diag,
                std::string(
                    "FATAL: interpolation method 2 or 3 with externally prepared regression files does not work for "
                    "time steps less than one hour - please use interpolation methods 10 or 11 instead"),
                ErrorCode::RegressionTimeStep);
        }
        seekRegressionStart();
        regressionFile.makeBuffer();
        currentDate = regressionFile.date;
    }
    if (m == methodGridList) {
        gridList = GridListFile();
        analyzeStationFile(0);
        const StationSeriesFile& header = stationFiles[0];
        if (header.stationCount < 1) {
            fatalError(diag,
                       "FATAL: \ngrid list file " + stationFileName[0] +
                           " names no cell size, xllcorner and yllcorner in the first value column of rows 2 to 4",
                       ErrorCode::StationFile);
        }
        seekGridListStart();
        setSourceGridGeometry(header.stationX[1], header.stationY[1], header.stationElevations[1], zoneGrid);
        stationFiles[0].allValuesEqual = 0;
        currentDate = gridList.date;
    }
}

void meteointerpol::nextRegressionAndGridRecords() {
    const int m = interpolationMethod;
    if (readsRegressionFile(m)) {
        const ModelDate stationDate = currentDate;
        nextRegressionRecord();
        const ModelDate& d = currentDate;
        if (m == methodIdwAndRegressionFile &&
            (d.year != stationDate.year || d.month != stationDate.month || d.day != stationDate.day ||
             d.hour != stationDate.hour)) {
            const std::string rule =
                "-----------------------------------------------------------------------------\n";
            fatalError(diag,
                       "FATAL: " + rule + "error in date column of " + interpolationName +
                           " for IDW*Regress \n\nDate from station/regress file " + stationFileName[0] + ":\n" +
                           hourDate(stationDate) + "\n\nbut date from regres file " + regressionFileName + ":\n" +
                           hourDate(d) + "\n\n" + rule,
                       ErrorCode::DateColumns);
        }
    }
    if (m == methodGridList) {
        nextGridListRecord();
        currentDate = gridList.date;
    }
}

// The mark -N of a regression or of its trend is missing, as it is in the
// station files: every later test of the record asks for a value below -N.
void meteointerpol::markMissingRegression() {
    RegressionRecord& r = regressionFile.current;
    if (r.a1 <= -nodataLimit) r.a1 = -nodataLimit - 1.0;
    if (r.trendM <= -nodataLimit) r.trendM = -nodataLimit - 1.0;
}

void meteointerpol::seekRegressionStart() {
    regressionFile.fileName = regressionFileName;
    regressionFile.seekStart(diag, interpolationName, startDate);
    markMissingRegression();
}

void meteointerpol::nextRegressionRecord() {
    // With method 3 the station file decides the end.
    regressionFile.next(diag, interpolationMethod != methodIdwAndRegressionFile, endIndex, endDate.minute,
                        endReached);
    currentDate = regressionFile.date;
    markMissingRegression();
}

void meteointerpol::seekGridListStart() {
    gridList.fileName = stationFileName[0];
    gridList.additionalColumns = additionalColumns[0];
    gridList.minuteColumn = stationFiles[0].minuteColumn;
    gridList.seekStart(diag, interpolationName, startDate);
}

void meteointerpol::nextGridListRecord() { gridList.next(diag, endIndex, endReached); }

void meteointerpol::rewindRegressionAndGridInputs() {
    const int m = interpolationMethod;
    if (readsRegressionFile(m)) {
        regressionFile.rewind(startDate);
        currentDate = regressionFile.date;
    }
    if (m == methodGridList) gridList.rewind(startDate);
}

void meteointerpol::readListedGrid() {
    // Every instance reads the same list, so all of them know the name
    // (or stop alike) before the collective read.
    const std::string name = gridList.gridToRead(diag);
    defaultInterrupt();
    readGrid(name.c_str(), &resultGrid, 1, 0, 0, 0.0, 0, 1, 0, 0, 1);
    // A listed grid of another extent is resampled; one that misses zone
    // cells would hand them its clamped edge values.
    runOnInstanceZero(*this, [&] { requireZoneCoverage(*this, name); });
    installInterruptHandler();
}

void meteointerpol::checkListedGridHeaders(const std::vector<ListedGrid>& grids) {
    runOnInstanceZero(*this, [&] {
        // Lists of one raster are the rule: a header seen to cover the zones
        // is not walked over the zone grid again.
        double covered[6] = {0, 0, 0, 0, 0, 0};
        bool anyCovered = false;
        for (const ListedGrid& g : grids) {
            readGridFileHeader(*this, g.path.c_str());
            if (anyCovered && std::equal(covered, covered + 6, headerBuffer)) continue;
            requireZoneCoverage(*this, g.path,
                                " (grid list file " + gridList.fileName + ", row " +
                                    std::to_string(inputrows::rowAtOffset(gridList.fileName, g.rowOffset)) + ")");
            std::copy(headerBuffer, headerBuffer + 6, covered);
            anyCovered = true;
        }
    });
}

bool meteointerpol::takesEqualValuesShortcut() const {
    switch (interpolationMethod) {
        case methodRegressionFile:
        case methodGridList:
        case methodElevationRegression:
            return false;
        case methodIdwAndRegressionFile:
            // The regression file still describes the variable by elevation
            // when every station reports one value.
            return false;
        case methodElevationRegressionAndIdw: {
            // Equal values fit flat lines at that value, so the shortcut
            // gives the same grid, unless a fixed lapse rate above the
            // inversion bends line 3; a record without any value keeps the
            // grid either way.
            if (lapseRate <= -9998.0) return true;
            const StationSeriesFile& f = stationFiles[0];
            for (int i = 1; i <= f.stationCount; ++i)
                if (f.stationValues[i] >= -nodataLimit) return false;
            return true;
        }
        default:
            return true;
    }
}

double meteointerpol::regressionValueAtPoint(double x, double y, double xr, double yr, double elevation,
                                             double* work) {
    const RegressionRecord& r = *regressionRecord();
    const double fromRegression = evaluateRegression(r, nodataLimit, geometry.nodata, x, y, elevation);
    const int m = interpolationMethod;
    if (m == methodRegressionFile || m == methodElevationRegression) return fromRegression;
    const double w = anisotropyRatio >= 1.0 ? idwIsotropic(0, x, y, work) : idwAnisotropic(0, xr, yr, work);
    if (fromRegression < -nodataLimit) return w;
    if (w < -nodataLimit) return fromRegression;
    return (1.0 - idwFraction) * fromRegression + idwFraction * w;
}

std::string meteointerpol::regressionMethodDescription(const std::string& zones, const std::string& control) const {
    const std::string& name = interpolationName;
    const std::string columns = std::to_string(additionalColumns[0]);
    switch (interpolationMethod) {
        case methodRegressionFile:
            return name + " interpolated with regression from " + " " + regressionFileName + "," + " zones from " +
                   zones + ", control file: " + control;
        case methodIdwAndRegressionFile: {
            const double radius = idwWeight == 2.0 ? std::sqrt(maxDistance) : maxDistance;
            return name + " interpolated with idw+regression from " + stationFileName[0] + ", zones from " + zones +
                   ",weighting = " + formatted("%4.1f", idwWeight) +
                   ", fraction distance: = " + formatted("%4.1f", idwFraction) +
                   " max distance = " + formatted("%8.0f", radius) + ", control file " + control +
                   ", additional columns: " + columns;
        }
        case methodGridList:
            return name + " read in from grids containing already interpolated data (" + stationFileName[0] +
                   ", add. col.: " + columns + ") zones from " + zones + ", control file " + control;
        case methodElevationRegression:
            return name + " interpolated with elevation dependent regression for values taken from " +
                   stationFileName[0] + ", control file " + control;
        default:
            return name + " interpolated with elevation dependent regression + idw, all values taken from " +
                   stationFileName[0] + ", control file " + control;
    }
}
