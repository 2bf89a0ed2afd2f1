/*
 * Sets up an interpolator, moves its input files forward step by step and releases what it holds.
 * The constructor copies the context and calls construct, which reads the control section,
 * registers the result grid, brings each input to the start date and checks the inputs to the end
 * of the run. After that readNextRecord advances the inputs by one record, and rewindInputs takes
 * them back to the start. Grids found in gridTable are borrowed; result, scenario and the rotated
 * coordinates are owned and go through releaseGrids.
 */
#include "meteo/Meteoint.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/keyvalue.h"
#include "config/HydrologicResponseUnits.h"
#include "framework/GridNames.h"
#include "framework/ModuleServices.h"
#include "statistics/zonalstatistic.h"

// False for 2, which reads a regression file, and for 9, which reads a grid list; 3 reads a
// station file and a regression file. Numbers outside 1 to 12 are false as well.
bool methodReadsStationFiles(int m) { return m == 1 || (m >= 3 && m <= 8) || (m >= 10 && m <= 12); }

namespace {

// The format must take exactly one double; text beyond 63 characters is cut.
std::string formatted(const char* format, double a) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, a);
    return buffer;
}

}  // namespace

// A failure reaches the caller twice: as the code in errorCode and as an exception.
meteointerpol::meteointerpol(int* errorCode, const SubmodelContext& context, const InterpolatorSetup& setup)
    : modelobject(context.diag, context.controlFileName, 0, context.writeAscii, context.writeDouble,
                  context.writeNetcdf, context.initialStateDir, context.outputDir, context.cellsPerInstance,
                  context.haloSendList, context.haloReceiveList, context.spinUpSwitch, context.hruRecords) {
    *errorCode = 0;
    try {
        const GridGeometry& g = context.geometry;
        interpolationName = setup.name ? setup.name : "";
        geometry = g;
        windowXmin = g.xllcorner;
        // One cell width is added on the far side: with xllcorner 0, 10 columns and cellsize 100
        // the window ends at 1100. The same holds for y.
        windowXmax = g.xllcorner + (g.ncols + 1) * g.cellsize;
        windowYmin = g.yllcorner;
        windowYmax = g.yllcorner + (g.nrows + 1) * g.cellsize;

        if (diag) {
            *diag << "file Meteoint.cpp, compiled at " << __DATE__ << " " << __TIME__ << "[end-entry]";
        }
        std::strncpy(moduleName, interpolationName.c_str(), MODULE_NAME_SIZE - 1);
        if (diag) *diag << "DEBUG: initializing interpolator for " << interpolationName << "[end-entry]";

        statisticRegistry = setup.statisticRegistry;
        registryCapacity = setup.registryCapacity;
        outputControl = context.reportInterval;
        minToIntEnd = context.minToIntEnd;
        // The divisor 60.0 keeps fractions: 90 minutes are 1.5 hours.
        hoursToIntEnd = context.minToIntEnd / 60.0;
        modelTimeStep = setup.timeStepMinutes;
        outputListCount = context.outputListCount;
        outputList = context.outputList;
        // Element 0 of the list carries the number of its entries.
        if (outputList) outputList[0] = outputListCount;
        gridTable = context.gridTable;
        zoneIndex = context.zoneIndex;
        zoneTable = context.zoneTable;
        columnRanges = context.columnRanges;
        zoneCount = context.zoneCount;
        maxZoneCode = context.maxZoneCode;
        regionIndex = setup.regionIndex;
        regionCount = setup.regionCount;
        maxRegionCode = setup.maxRegionCode;
        regionTable = setup.regionTable;
        landuseTable = context.landuseTable;
        multilayerTable = context.multilayerTable;
        // Start and end date have to be set before construct, which seeks the one and checks the
        // inputs up to the other.
        startDate = setup.startDate;
        const ModelDate& end = context.endDate;
        setEndDate(end.year, end.month, end.day, end.hour, end.minute);
        construct(setup.resultGridIndex);
    } catch (int code) {
        // The driver never releases an interpolator that did not start.
        releaseGrids();
        *errorCode = code;
        // An object whose constructor throws never runs its own destructor, which is why the grids
        // are released before this.
        throw;
    } catch (...) {
        // Reached by exceptions that are not an int, such as a failed allocation in a vector or
        // string.
        releaseGrids();
        // Nothing to report but the kind: the caller sees a code like any other.
        *errorCode = ErrorCode::ForeignException;
        throw ErrorCode::ForeignException;
    }
}

// The order of the steps matters: the control section decides which inputs exist, station files
// are analysed before anything is computed from their stations, and the checks to the end need the
// start rows already found.
void meteointerpol::construct(int resultIndex) {
    // Entries 1 and 2 of the table have fixed meanings; the other grids are looked up by name.
    elevationModel = gridTable[2].data;
    zoneGrid = gridTable[1].data;
    // findGrid gives 0 for a name that is not in the table, so the pointer is set only for a grid
    // that exists.
    if (const int i = findGrid(gridname::MPI_REGIONS, true)) mpiRegions = gridTable[i].data;
    if (const int i = findGrid(gridname::MPI_HELPER, true)) mpiHelper = gridTable[i].data;
    if (hruMode) {
        hruGrid = gridTable[getGridIndex(gridname::HRU)].data;
        hruMasterGrid = gridTable[getGridIndex(gridname::MASTER_HRU)].data;
        // A cell's unit number is its position in the unit list.
        hruMasterCells.assign(hruRecords ? hruRecords->size() : 0, {0, 0});
        for (std::size_t u = 0; u < hruMasterCells.size(); ++u) {
            // An empty entry keeps {0, 0}, so that the positions still match the unit numbers.
            if (const HydrologicResponseUnit* unit = (*hruRecords)[u])
                hruMasterCells[u] = {unit->masterRow, unit->masterColumn};
        }
    }

    const int relIndex = findGrid("RelCellArea", true);
    if (relIndex == 0) {
        fatalError(diag,
                   std::string("FATAL: \n-----------------------------------------------------------\n"
                               "Quorv-ZNU no longer works without a RelCellArea-Grid.\n"
                               "If this message appears, then something is wrong with the code,\n"
                               "so please contact the author.\n"
                               "-----------------------------------------------------------\n\n"),
                   ErrorCode::RelCellAreaMissing);
    }
    relCellArea = gridTable[relIndex].data;
    coordX = gridTable[getGridIndex("CoordX")].data;
    coordY = gridTable[getGridIndex("CoordY")].data;
    // Without anisotropy the rotated coordinates are simply the plain ones, so code that uses them
    // needs no case of its own. makeRotatedCoordinates replaces the pointers when it builds real
    // grids.
    rotatedCoordX = coordX;
    rotatedCoordY = coordY;

    // Has to come before the steps below, which depend on the method, the file names and the
    // anisotropy.
    readControlSection();

    // Result grid over this instance's rows, registered under the name of
    // the variable so that other modules find it.
    int from = geometry.rowFrom, to = geometry.rowTo;
    // For a grid list, rank 0 holds the rows of the whole grid; the other ranks, and all ranks
    // under other methods, hold only their own rows.
    if (interpolationMethod == methodGridList && rank == 0) {
        from = 1;
        to = geometry.nrows;
    }
    allocateOwnedGrid(*this, result, from, to);
    registerAllocatedGrid(*this, result, resultIndex, resultGridName, interpolationName, resultWriteCode, 1);
    resultGrid = result.data;
    for (int r = geometry.rowFrom; r <= geometry.rowTo; ++r)
        for (int c = 1; c <= geometry.ncols; ++c) resultGrid[r][c] = geometry.nodata;

    // Needs the registered result grid, because the scenario grid takes the table entry right
    // after it.
    if (scenarioUse == 1 && (scenarioMethod == 5 || scenarioMethod == 6)) {
        loadScenarioGrid(startDate.month);
        // A collective call: each rank has to get here, so the condition above must come out the
        // same on all of them.
        MPI_Barrier(MPI_COMM_WORLD);
    }

    const int n = nodataLimitInt;
    // No record has been read yet: with a limit of 9999 the date fields become -10000, which no
    // real date has. Seeking the start date replaces them.
    for (StationSeriesFile& f : stationFiles) {
        f.date.hour = f.date.day = f.date.month = f.date.year = -n - 1;
    }
    currentDate.hour = currentDate.day = currentDate.month = currentDate.year = -n - 1;

    if (methodReadsStationFiles(interpolationMethod)) {
        for (int i = 0; i < stationFileCount; ++i) {
            analyzeStationFile(i);
            // Without a station every cell would take the lower replacement
            // on every step, as if all stations were missing.
            if (stationFiles[i].stationCount < 1)
                fatalError(diag,
                           "FATAL: station file " + stationFileName[i] + " of " + interpolationName +
                               " has no station: its second row holds the date headings and no station altitude after "
                               "them (one column per station is expected in rows 2 to 4 and in every data row)",
                           ErrorCode::StationFile);
            // Waits for i = 1, when the first two files have both been analysed.
            if (i == 1) compareStationFiles();
            seekStartDate(i);
            stationFiles[i].makeBuffer();
        }
        detectMeshOrientation();
        // prepareAnisotropy compares the slope with HALF_PI, so the conversion comes first. It
        // must happen once only: 45 degrees become 0.785, and a second pass would shrink that
        // again.
        anisotropySlope = anisotropySlope * DEGREES_TO_RADIANS;
        makeRotatedCoordinates();
        prepareAnisotropy();
        computeStationDistances();
        setUpStationMesh();
        currentDate = stationFiles[0].date;
    }
    openRegressionAndGridInputs();
    // After the method's own checks of the time step, which say more.
    if (methodReadsStationFiles(interpolationMethod))
        for (int i = 0; i < stationFileCount; ++i)
            stationFiles[i].checkToEnd(diag, nodataLimit, endIndex, modelTimeStep, interpolationName);
    // These two methods have a regression file to check; the second of them has passed the station
    // file check above as well.
    if (interpolationMethod == methodRegressionFile || interpolationMethod == methodIdwAndRegressionFile)
        regressionFile.checkToEnd(diag, endIndex, endDate.minute, modelTimeStep);
    if (interpolationMethod == methodGridList) {
        std::vector<ListedGrid> listed;
        // A null inputDir is passed as an empty string, since a std::string must not be built from
        // a null pointer. listed receives each grid file once, so each header is checked once.
        gridList.checkToEnd(diag, endIndex, modelTimeStep, inputDir ? std::string(inputDir) : std::string(), listed);
        checkListedGridHeaders(listed);
    }
    endReached = 0;

    if (interpolationMethod < 1 || interpolationMethod > 12) {
        fatalError(diag,
                   "FATAL: error! interpolation method has to range from 1..12 (here: " +
                       std::to_string(interpolationMethod) + ")" + interpolationMethodPlace + "\n",
                   ErrorCode::InterpolationMethod);
    }
    // Comes before the spec, which takes a pointer into description.
    buildDescription();

    // The minute column follows the station files, not a module step.
    const ZoneStatisticSpec spec{&zoneTable,          zoneCount, statisticCode, 3, statisticFileName,
                                 description.c_str(), "",        stationFiles[0].minuteColumn != 0, true};
    zoneStatistics = makeZoneStatistic(*this, statisticRegistry, registryCapacity, spec);

    const std::string scalingName = "ScalingGrid_" + interpolationName;
    // The scaling grid is optional and is found by a name made from the variable, so each
    // interpolator can have its own.
    if (const int i = findGrid(scalingName.c_str(), true)) scalingGrid = gridTable[i].data;
}

void meteointerpol::loadScenarioGrid(int month) {
    // Months above 12 wrap around: 13 becomes 1, 24 becomes 12 and 25 becomes 1. Values below 1
    // are not changed, so the caller has to pass 1 or more.
    if (month > 12) month = (month - 1) % 12 + 1;
    scenarioMonth = month;
    // The grid of the previous month goes first, because the new one is registered at the same
    // table entry. If the read below fails, scenario is left empty.
    releaseOwnedGrid(*this, scenario);
    // Taken over only once read: a read that stops half-way has its own
    // rows, not necessarily the ones kept afterwards.
    double** read = nullptr;
    readGrid(scenarioGridFile[month].c_str(), &read, 1, 1, 1, 0.0, 1, 0, 0, 0, 0);
    scenario.data = read;
    scenario.rowFrom = geometry.rowFrom;
    scenario.rowTo = geometry.rowTo;
    // The entry after the result grid belongs to the scenario grid.
    registerAllocatedGrid(*this, scenario, result.index + 1, scenarioGridFile[month],
                          "scenariogrid_" + interpolationName, 0, 1);
}

void meteointerpol::buildDescription() {
    const std::string& name = interpolationName;
    // The file names are C strings that may be null, which must not reach a std::string.
    const std::string zones = gridTable[1].fileName ? gridTable[1].fileName : "";
    const std::string control = controlFileName ? controlFileName : "";
    const std::string columns = std::to_string(additionalColumns[0]);
    // With weight 2 maxDistance holds the squared radius, so 250000 is reported as 500; with other
    // weights it is the radius itself.
    const double radius = idwWeight == 2.0 ? std::sqrt(maxDistance) : maxDistance;
    switch (interpolationMethod) {
        case methodIdw:
            description = name + " interpolated with idw from " + stationFileName[0] + ", zones from " + zones +
                          ", weighting = " + formatted("%4.1f", idwWeight) +
                          ",  maxentf = " + formatted("%8.0f", radius) + ", control file " + control +
                          ", additional columns: " + columns;
            break;
        case methodThiessen:
            description = name + " interpolated with Thiessen from " + stationFileName[0] + ", zones from " + zones +
                          ", control file " + control + ", additional columns: " + columns;
            break;
        case methodThiessenLapseRate:
            description = name + " interpolated with Thiessen plus elevation lapserate, all values taken from " +
                          stationFileName[0] + ", control file " + control;
            break;
        // These methods share one text builder, as do the mesh and spline methods below.
        case methodRegressionFile:
        case methodIdwAndRegressionFile:
        case methodGridList:
        case methodElevationRegression:
        case methodElevationRegressionAndIdw:
            description = regressionMethodDescription(zones, control);
            break;
        case methodBilinearMesh:
        case methodBilinearGradients:
        case methodSpline:
        case methodSplineGradients:
            description = meshDescription(zones, control);
            break;
        default:
            description = name;
    }
}

void meteointerpol::analyzeStationFile(int file) {
    StationSeriesFile& f = stationFiles[file];
    f.fileName = stationFileName[file];
    // The file is opened once just to test it, so that a failure can be reported with its place in
    // the control file.
    if (FILE* probe = std::fopen(f.fileName.c_str(), "rb")) {
        std::fclose(probe);
    } else {
        // The text the series reader gives, with where the control file
        // named the file.
        const std::string hint = blankInFileNameHint(controlFileName ? controlFileName : "", f.fileName);
        fatalError(diag, "FATAL: \nerror opening " + f.fileName + namedFileNote(f.fileName) + hint,
                   ErrorCode::StationFile);
    }
    // Has to be set before analyze, which is not given the column count as an argument.
    f.additionalColumns = additionalColumns[file];
    f.analyze(diag, interpolationName, nodataLimit);
}

void meteointerpol::seekStartDate(int file) {
    stationFiles[file].seekStart(diag, interpolationName, nodataLimit, startDate);
    // Waits for the last file, when each has been brought to the start date; the first file then
    // gives the date.
    if (file == stationFileCount - 1) currentDate = stationFiles[0].date;
}

// One valid station is enough to return false; a file with no stations returns true.
bool meteointerpol::stationFileWithoutValue(int file) const {
    const StationSeriesFile& f = stationFiles[file];
    // Stations are numbered from 1. With a limit of 9999 a missing value is stored as -10000 and
    // falls below -9999, while a reading of -50 ends the search.
    for (int i = 1; i <= f.stationCount; ++i)
        // The reader stores every mark at or beyond the limit as -N-1.
        if (f.stationValues[i] >= -nodataLimit) return false;
    return true;
}

// Of the regression file that methods 2 and 3 read.
bool meteointerpol::regressionMissing() const { return regressionFile.current.a1 < -nodataLimit; }

// One rule for every method: a step whose inputs leave the method nothing
// to spread would write its fallback, the lower replacement of the limits,
// into every cell (-100 degrees from a missing gradient file of method 8).
bool meteointerpol::nothingToSpread() const {
    // Each case asks whether the inputs that are left can still give the cells a value, not
    // whether some input is missing.
    switch (interpolationMethod) {
        case methodRegressionFile:
            return regressionMissing();
        case methodIdwAndRegressionFile:
            // Either input alone still gives every cell a value.
            return regressionMissing() && stationFileWithoutValue(0);
        case methodGridList:
            // A row of the list either names a grid or repeats the previous one, so there is no
            // missing value to look for here.
            return false;
        case methodBilinearGradients:
        case methodSplineGradients:
            // The gradients of file 2 are half of every cell's value.
            for (int file = 0; file < stationFileCount; ++file)
                if (stationFileWithoutValue(file)) return true;
            return false;
        default:
            // For the remaining methods only the first file decides.
            return stationFileWithoutValue(0);
    }
}

// Gives the date and the inputs without values, for example "5.3.2001 7:05 (a.dat, r.dat)".
std::string meteointerpol::missingStationsText() const {
    char date[64];
    std::snprintf(date, sizeof date, "%d.%d.%d %d:%02d", currentDate.day, currentDate.month, currentDate.year,
                  currentDate.hour, currentDate.minute);
    std::string inputs;
    // The comma goes before each name except the first, so the list needs no trimming at the end.
    if (methodReadsStationFiles(interpolationMethod))
        for (int file = 0; file < stationFileCount; ++file)
            if (stationFileWithoutValue(file)) inputs += (inputs.empty() ? "" : ", ") + stationFiles[file].fileName;
    const bool regressionFileMethod =
        interpolationMethod == methodRegressionFile || interpolationMethod == methodIdwAndRegressionFile;
    // Appended to the same list, because a method with both kinds of input can lack both in one
    // step.
    if (regressionFileMethod && regressionMissing())
        inputs += (inputs.empty() ? "" : ", ") + regressionFileName;
    return std::string(date) + " (" + inputs + ")";
}

void meteointerpol::nextStationRecord(int file) {
    stationFiles[file].next(diag, nodataLimit, endIndex, endReached);
}

void meteointerpol::makeRotatedCoordinates() {
    // Returns for a ratio of 1 and leaves the plain coordinates in use. Written as a negation it
    // also returns for NaN, which the range check in prepareAnisotropy then refuses.
    if (!(anisotropyRatio < 1.0)) return;
    // Two neighbouring free entries: the first free entry alone may be
    // followed by a taken one, whose grid would be overwritten.
    const int first = claimGridBlock(*this, 1, 2, INTERPOLATOR_TABLE_FULL);
    const int from = geometry.rowFrom, to = geometry.rowTo, ncols = geometry.ncols;
    // The variable name is part of the grid names, so that the grids of several interpolators do
    // not share a name.
    const std::string xName = "CoordXRot_" + interpolationName;
    const std::string yName = "CoordYRot_" + interpolationName;
    allocateOwnedGrid(*this, rotatedX, from, to);
    registerAllocatedGrid(*this, rotatedX, first, xName, xName, 0, 1);
    allocateOwnedGrid(*this, rotatedY, from, to);
    registerAllocatedGrid(*this, rotatedY, first + 1, yName, yName, 0, 1);
    // From here on the rotated coordinates no longer refer to the plain grids.
    rotatedCoordX = rotatedX.data;
    rotatedCoordY = rotatedY.data;
    for (int r = from; r <= to; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            // A rotated nodata value would turn into an ordinary number and no longer be
            // recognised, so it is carried over as it is.
            if (coordX[r][c] == geometry.nodata) {
                rotatedCoordX[r][c] = rotatedCoordY[r][c] = geometry.nodata;
                continue;
            }
            // Cells turn about the same corner and by the same slope as the stations in
            // prepareAnisotropy; otherwise distances between the two would mean nothing.
            rotateIntoEllipseFrame(coordX[r][c], coordY[r][c], geometry.xllcorner, geometry.yllcorner,
                                   anisotropySlope, rotatedCoordX[r][c], rotatedCoordY[r][c]);
        }
    }
}

// Runs after the slope has been converted to radians and before the station distances are
// computed.
void meteointerpol::prepareAnisotropy() {
    idwMode = idwModeOf(idwWeight);
    for (int file = 0; file < stationFileCount; ++file) {
        if (anisotropySlope < -HALF_PI || anisotropySlope > HALF_PI)
            fatalError(diag, std::string("FATAL: anisotropy slope has to range from -90 to +90 degree \n"),
                       ErrorCode::Anisotropy);
        // 0 is refused and 1 is allowed. The negated form refuses NaN too, which a direct
        // comparison with the two limits would let pass.
        if (!(anisotropyRatio > 0.0 && anisotropyRatio <= 1.0))
            fatalError(diag, std::string("FATAL: ratio of anisotropy has to range from +1 to >0 liegen"),
                       ErrorCode::Anisotropy);
        const StationSeriesFile& f = stationFiles[file];
        // A ratio of 1 needs no rotation. The vectors are emptied, so the stations' own
        // coordinates apply, matching the cells that makeRotatedCoordinates left unrotated.
        if (anisotropyRatio == 1.0) {
            rotatedStationX[file].clear();
            rotatedStationY[file].clear();
            continue;
        }
        // One element more than there are stations, since they are numbered from 1 and element 0
        // stays unused.
        rotatedStationX[file].assign(f.stationCount + 1, 0.0);
        rotatedStationY[file].assign(f.stationCount + 1, 0.0);
        for (int i = 1; i <= f.stationCount; ++i)
            rotateIntoEllipseFrame(f.stationX[i], f.stationY[i], geometry.xllcorner, geometry.yllcorner,
                                   anisotropySlope, rotatedStationX[file][i], rotatedStationY[file][i]);
    }
}

void meteointerpol::setSearchRadiusWarning(int on) { searchRadiusWarning = on; }

void meteointerpol::setStepHours(double hours) { stepHours = hours; }

// The smallest unit comes first. All five are int references, so the compiler does not notice a
// swapped order.
void meteointerpol::getCurrentDate(int& minute, int& hour, int& day, int& month, int& year) {
    minute = currentDate.minute;
    hour = currentDate.hour;
    day = currentDate.day;
    month = currentDate.month;
    year = currentDate.year;
}

// Moves each input one record on. With station files, their dates are compared first, and only if
// they agree do the regression and grid inputs follow.
void meteointerpol::readNextRecord() {
    if (!methodReadsStationFiles(interpolationMethod)) {
        nextRegressionAndGridRecords();
        return;
    }
    for (int file = 0; file < stationFileCount; ++file) {
        nextStationRecord(file);
        // The first file sets the date against which the others are compared.
        if (file == 0) currentDate = stationFiles[0].date;
    }
    // With a single station file this stays true, as that file is compared with its own date.
    bool agree = true;
    for (int file = 0; file < stationFileCount; ++file) {
        const ModelDate& d = stationFiles[file].date;
        agree = agree && d.year == currentDate.year && d.month == currentDate.month && d.day == currentDate.day &&
                d.hour == currentDate.hour && d.minute == currentDate.minute;
    }
    if (agree) {
        nextRegressionAndGridRecords();
        return;
    }
    // One entry per file; the last one ends the run.
    auto dateEntry = [&](int file) {
        const ModelDate& d = stationFiles[file].date;
        return "file " + stationFiles[file].fileName + ": YYYY=" + std::to_string(d.year) +
               ", MM=" + std::to_string(d.month) + ", DD=" + std::to_string(d.day) + ", HH=" + std::to_string(d.hour) +
               " mm=" + std::to_string(d.minute);
    };
    if (diag) {
        *diag << "FATAL: error reading date from stationfiles:" << "[end-entry]";
        for (int file = 0; file + 1 < stationFileCount; ++file) *diag << dateEntry(file).c_str() << "[end-entry]";
    }
    fatalError(diag, dateEntry(stationFileCount - 1).c_str(), ErrorCode::StationFilesDiffer);
}

int meteointerpol::isAtEnd() { return endReached ? 1 : 0; }

void meteointerpol::setEndDateToCurrent() {
    setEndDate(currentDate.year, currentDate.month, currentDate.day, currentDate.hour, currentDate.minute);
}

void meteointerpol::rewindInputs() {
    // Has to be cleared, because GridListFile::next takes no row while the flag is set.
    endReached = 0;
    rewindRegressionAndGridInputs();
    // Methods without station files are done once the regression and grid inputs are back at the
    // start.
    if (!methodReadsStationFiles(interpolationMethod)) return;
    for (int file = 0; file < stationFileCount; ++file) stationFiles[file].rewind(startDate);
}

void meteointerpol::flushOutputs() {
    if (zoneStatistics) zoneStatistics->writeStatisticBuffer();
}

void meteointerpol::writeOutputs() { writeGridOutput(result.index, 1, 0); }

// Called by the failing constructor as well as by releaseAll, so it can meet grids that were never
// allocated or are already released.
void meteointerpol::releaseGrids() {
    releaseOwnedGrid(*this, scenario);
    releaseOwnedGrid(*this, result);
    // resultGrid points into the memory of result and would dangle after the release.
    resultGrid = nullptr;
    releaseOwnedGrid(*this, rotatedX);
    releaseOwnedGrid(*this, rotatedY);
    // Back to the borrowed grids, so that these pointers do not refer to the released rotated
    // ones.
    rotatedCoordX = coordX;
    rotatedCoordY = coordY;
}

void meteointerpol::releaseAll() {
    if (diag) *diag << "DEBUG: deleting interpolator for " << interpolationName << "[end-entry]";
    if (scenarioTable) {
        // The bounds, rows from 1 and columns 1 to 15, have to match those the table was allocated
        // with.
        freeMatrix(scenarioTable, 1, scenarioRowCount, 1, 15, scenarioRowCount);
        scenarioTable = nullptr;
    }
    releaseGrids();
    releaseStationMesh();
    if (zoneStatistics) {
        // The statistic releases its own data before the object is deleted; the null pointer then
        // keeps flushOutputs from using it.
        zoneStatistics->releaseStatistic();
        delete zoneStatistics;
        zoneStatistics = nullptr;
    }
    // Assigning fresh objects drops the buffers and positions of the readers.
    for (StationSeriesFile& f : stationFiles) f = StationSeriesFile();
    regressionFile = RegressionFile();
    // This also closes a list that is still open and forgets the name kept for "-9999".
    gridList = GridListFile();
    // The base class comes last, since the releases above still work on this object.
    modelobject::releaseAll();
}
