#include "config/defaultini.h"

#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "base/ZoneCellsOnlyStack.h"
#include "base/ControlFileRules.h"
#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/MPIDistribution.h"
#include "config/CodeReplacement.h"
#include "config/GridStatistics.h"
#include "config/IrrigationTableEntry.h"
#include "config/LanduseTable.h"
#include "config/MessageText.h"
#include "config/MultilayerLanduseEntry.h"
#include "config/SoilTable.h"
#include "config/ZoneTable.h"

defaultini::defaultini(int& error, DiagStream* diagStream, const char* controlFile,
                       StatisticRegistryEntry* registry, int capacity, GridTableEntry** tableRef)
    : modelobject(diagStream, controlFile, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                  nullptr) {
    error = 0;
    try {
        *diag << "file " << "defltuzr" << ", compiled at " << __DATE__ << ", " << __TIME__
              << "[end-entry]";
        if (moduleName) std::snprintf(moduleName, MODULE_NAME_SIZE, "%s", "defaults");
        soilModelVersion = 2;
        gridTableRef = tableRef;
        if (gridTableRef) gridTable = *gridTableRef;
        statisticRegistry = registry;
        registryCapacity = capacity;
        preprocessedName = new (std::nothrow) char[TEXT_BUFFER]();
        if (!preprocessedName) raiseMemoryError(1);
        initStage = 0;
        subStepCount = 1;
        couplingWaitInterval = 100;
        couplingMode = 'I';
        // The containers of the coupling and of the spin-up units join here
        // once those sections are read.
        layerGrids = new double**[1]();
    } catch (int code) {
        error = code;
    } catch (...) {
        error = 103;
    }
}

double defaultini::getMaxElevation() { return maxElevation; }

namespace {

// Codes of a parameter table whose entry 0 holds the entry count.
template <typename Entry>
TableCodes tableCodes(const Entry* table) {
    TableCodes codes{table ? table[0].code : 0};
    for (int p = 1; p <= codes[0]; ++p) codes.push_back(table[p].code);
    return codes;
}

// Work whose failure may come on one instance only (after its collective
// part): a code thrown on any instance stops every instance, so that none
// goes on to wait in a later collective call.
template <typename Work>
void agreeOnFailure(Work&& work) {
    int code = 0;
    try {
        work();
    } catch (int thrown) {
        code = thrown;
    }
    int worst = 0;
    MPI_Allreduce(&code, &worst, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    if (worst != 0) throw code != 0 ? code : worst;
}

// A stage's work between its announcement and "...ok".
template <typename Work>
void announced(DiagStream* diag, const char* what, Work&& work) {
    *diag << what << "[end-entry]";
    work();
    *diag << "...ok" << "[end-entry]";
}

}  // namespace

void defaultini::closeControlFile() {
    if (!controlFile) return;
    FILE* file = controlFile;
    controlFile = nullptr;
    if (std::fclose(file) != 0) {
        fatalError(diag, messageText("FATAL: error closing ", std::string(controlFileName)).c_str(),
                   ErrorCode::FileClose);
    }
}

void defaultini::preprocessControlFile() {
    // Name of the preprocessed copy; instance 0 writes it.
    const std::string source = controlFileName;
    sourceControlFile = source;
    if (source.size() + std::strlen(".intern") > static_cast<std::size_t>(TEXT_BUFFER - 1)) {
        fatalError(diag, messageText("FATAL: error opening ", source + ".intern").c_str(), ErrorCode::FileOpen);
    }
    int code = 0;
    if (rank == 0) {
        try {
            compileSymbols(source.c_str(), controlFileName);
        } catch (int c) {
            code = c;
        }
    } else {
        std::snprintf(controlFileName, TEXT_BUFFER, "%s.intern", source.c_str());
    }
    // The broadcast is the barrier before anyone reads the copy, and it
    // takes a failure of instance 0 to every instance instead of leaving
    // them waiting for a file that never comes.
    MPI_Bcast(&code, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (code != 0) throw code;
    const bool deferred = static_cast<bool>(beforeCopyInstalled);
    // Every instance reads the fresh copy under the name instance 0 gave it.
    if (deferred) MPI_Bcast(controlFileName, TEXT_BUFFER, MPI_CHAR, 0, MPI_COMM_WORLD);
    std::snprintf(preprocessedName, TEXT_BUFFER, "%s", controlFileName);
    try {
        readGeneralSettings(preprocessedName, outputControl, searchRadiusWarning, thirdSwitch, minutesToIntEnd,
                            minutesToIntEndRouting, timeStepMinutes, meteoCount, meteoNames, latitude, longitude,
                            referenceMeridian, timeShift, outputListSize, outputListCodes);
        for (int i = 1; i <= meteoCount && meteoNames && meteoNames[i]; ++i) meteoSectionNames.push_back(meteoNames[i]);
        if (deferred) beforeCopyInstalled(outputDir ? outputDir : "");
    } catch (...) {
        if (!pendingCopy.empty()) std::remove(pendingCopy.c_str());
        pendingCopy.clear();
        throw;
    }
    minToIntEnd = minutesToIntEnd;
    hoursToIntEnd = minutesToIntEnd / 60.0;
    if (!deferred) return;
    // The rename must wait for the slowest instance: one still reading its
    // general settings would find the temporary name gone.
    MPI_Barrier(MPI_COMM_WORLD);
    int failed = 0;
    if (rank == 0 && !pendingCopy.empty()) {
        failed = std::rename(pendingCopy.c_str(), pendingCopyTarget.c_str()) != 0 ? 1 : 0;
        if (failed) std::remove(pendingCopy.c_str());
        pendingCopy.clear();
    }
    // Nobody opens the copy by its own name before it is there.
    MPI_Bcast(&failed, 1, MPI_INT, 0, MPI_COMM_WORLD);
    const std::string installed = source + ".intern";
    if (failed) fatalError(diag, messageText("FATAL: error closing ", installed).c_str(), ErrorCode::FileClose);
    std::snprintf(controlFileName, TEXT_BUFFER, "%s", installed.c_str());
    std::snprintf(preprocessedName, TEXT_BUFFER, "%s", installed.c_str());
}

void defaultini::readFrameGrids() {
    int counts[2] = {0, 0};
    double values[4] = {0.0, 0.0, 0.0, 0.0};
    runOnInstanceZero(*this, [&] {
        readGridHeader(*this, counts[0], counts[1], values[0], values[1], values[2], values[3]);
    });
    MPI_Bcast(counts, 2, MPI_INT, 0, MPI_COMM_WORLD);
    MPI_Bcast(values, 4, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    geometry.ncols = counts[0];
    geometry.nrows = counts[1];
    geometry.xllcorner = values[0];
    geometry.yllcorner = values[1];
    geometry.cellsize = values[2];
    geometry.nodata = values[3];

    MPIRegionsInput in;
    runOnInstanceZero(*this, [&] {
        loadFrameGrids(*this, gridDefs);
        // The decomposition and every later loop compare zone codes and
        // elevations with nodata and turn them into integers.
        checkFiniteCells(*this, ZONE_GRID_POSITION, false, ErrorCode::ZoneCodeRange);
        checkZoneGridHasData(*this);
        checkFiniteCells(*this, ELEVATION_POSITION, true, ErrorCode::GridInputRead);
        checkElevationCells(*this, ELEVATION_POSITION, ErrorCode::GridInputRead);
        in.zoneGrid = gridTable[ZONE_GRID_POSITION].data;
        in.elevationGrid = gridTable[ELEVATION_POSITION].data;
        // By the position the definitions found: the standard grids
        // before it hold no data yet, so a name search would stop there.
        const int river = gridDefs.riverLinksPosition;
        in.riverLinksGrid = river > 0 ? gridTable[river].data : nullptr;
        in.reinfiltrationParameter = readReinfiltrationParameter(*this);
        if (!stripWork.empty()) in.rowWork = &stripWork;
    });
    createMPIRegions(*this, in, decomposition, configGridCount);
}

void defaultini::rankZonesAndDistributeFrame() {
    const GridGeometry& g = geometry;
    // The cell weights do not exist yet: every cell weighs 1.
    rankZones(*this, nullptr, g.ncols, g.nrows, g.nodata, decomposition.firstRow, decomposition.lastRow);
    checkOutputListZones();
    runOnInstanceZero(*this, [&] {
        char name[32];
        std::snprintf(name, sizeof name, "MPIRegions_%d", rank);
        writeGridWithDate(name, decomposition.regions, writeAscii, writeDouble, writeNetcdf, -1, -1, -1, -1, -1);
    });
    distributeFrameGrids(*this, gridDefs, decomposition.firstRow, decomposition.lastRow);
    zoneGrid = gridTable[ZONE_GRID_POSITION].data;
    elevationGrid = gridTable[ELEVATION_POSITION].data;
}

void defaultini::checkOutputListZones() {
    // Every instance holds the same zone table and list, so every instance
    // stops alike; the statistics would otherwise find the code missing
    // only once they are built, without saying where it came from.
    if (!outputListCodes || outputListSize <= 0) return;
    for (int j = 1; j <= outputListSize; ++j) {
        bool found = false;
        for (int k = 1; k <= zoneCount && !found; ++k) found = static_cast<int>(zoneTable[k].code) == outputListCodes[j];
        if (found) continue;
        const GridTableEntry& zones = gridTable[ZONE_GRID_POSITION];
        // The user's file, not its preprocessed copy.
        std::string file = controlFileName;
        const std::string suffix = ".intern";
        if (file.size() > suffix.size() && file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0)
            file.erase(file.size() - suffix.size());
        fatalError(diag,
                   messageText("FATAL: error in control file ", file,
                               ", [output_list] codes in output-list: there is a code in the output list which no "
                               "zone exists for (",
                               outputListCodes[j], ") in the zone grid ", std::string(zones.fileName ? zones.fileName : ""))
                       .c_str(),
                   ErrorCode::ZoneCodeRange);
    }
}

void defaultini::loadStandardAndVariableGrids() {
    MPI_Barrier(MPI_COMM_WORLD);
    loadStandardGrids(*this, gridDefs, configGridCount, decomposition.firstRow, decomposition.lastRow);
    *diag << "before reading variable grids" << rank << "[end-entry]";
    MPI_Barrier(MPI_COMM_WORLD);
    readVariableGrids(*this, varGrids, configGridCount, decomposition.firstRow, decomposition.lastRow);
    // Grids filled at start-up (write code ending in 8) are written once.
    const int last = std::min(configGridCount + 2, GRID_TABLE_SIZE - 2);
    for (int p = 1; p <= last; ++p) {
        if (gridTable[p].writeUnits != 8) continue;
        agreeOnFailure([&] { writeGridOutput(p, 1, false); });
    }
}

void defaultini::makeLanduseLayers() {
    landusePosition = gridTable ? findGrid("landuse", false) : 0;
    if (landusePosition <= 0) {
        delete[] layerGrids;
        layerGrids = nullptr;
        return;
    }
    std::vector<MultilayerLayerCodes> layers;
    if (multilayerTable) {
        for (int i = 1; i <= multilayerTable[0].code; ++i) {
            MultilayerLanduseEntry& e = multilayerTable[i];
            layers.push_back({e.code, e.layerCount, &e.layerCodes, &e.layerCodesAsRead});
        }
    }
    double** codes =
        checkLanduseCodes(*this, landusePosition, tableCodes(landuseTable), multilayerTable ? &layers : nullptr);
    if (rank == 0 && layerGrids) layerGrids[0] = codes;
    if (multilayerTable) {
        makeMultilayerLanduseGrids(*this, multilayerTable, layerGrids, configGridCount);
        if (multilayerTable[0].code >= 1) landuseLayerCount = multilayerTable[1].layerCount;
    } else {
        // A single layer: layer 1 is the "landuse" grid itself, which from
        // now on goes by "landuse1". layerGrids only borrows it.
        GridTableEntry& entry = gridTable[landusePosition];
        delete[] layerGrids;
        layerGrids = new double**[2]{entry.data, entry.data};
        if (entry.name) std::snprintf(entry.name, MODULE_NAME_SIZE, "%s1", "landuse");
        landuseLayerCount = 1;
    }
}

void defaultini::runStage(InitStage stage) {
    switch (stage) {
    case InitStage::PreprocessControlFile:
        preprocessControlFile();
        break;
    case InitStage::GridDefinitions:
        controlFile = std::fopen(controlFileName, "rt");
        if (!controlFile) {
            fatalError(diag, messageText("FATAL: error opening ", std::string(controlFileName)).c_str(),
                       ErrorCode::FileOpen);
        }
        configGridCount = readGridDefinitions(*this, gridDefs);
        break;
    case InitStage::ModelTime:
        readModelTime();
        checkModelTime();
        endIndex = modelDateIndex(endDate.year, endDate.month, endDate.day, endDate.hour, endDate.minute);
        break;
    case InitStage::LanduseTables:
        readMultilayerLanduseTable(soilModelVersion);
        landuseTable = ::readLanduseTable(*this, soilModelVersion);
        break;
    case InitStage::SoilTable:
        soilTable = ::readSoilTable(*this, soilModelVersion);
        break;
    case InitStage::IrrigationAndRadiation:
        irrigationActive = 0;
        readIrrigationTable(soilModelVersion);
        readRadiationCorrection();
        closeControlFile();
        break;
    case InitStage::FrameGrids:
        readFrameGrids();
        break;
    case InitStage::ZoneTable:
        rankZonesAndDistributeFrame();
        break;
    case InitStage::StandardAndVariableGrids:
        loadStandardAndVariableGrids();
        break;
    case InitStage::AreaWeights: {
        const int position = gridTable ? findGrid("RelCellArea", false) : 0;
        areaWeightGrid = position > 0 ? gridTable[position].data : nullptr;
        break;
    }
    case InitStage::CellSizes:
        // The sub-models get "RelCellArea" from here on; the area weight of
        // the configuration itself stays what the area-weight stage found.
        checkCellSizes(*this, derived, configGridCount, areaWeightGrid);
        break;
    case InitStage::CoordinateGrids:
        makeCoordinateGrids(*this, derived, configGridCount);
        break;
    case InitStage::ElevationMaximum:
        elevationGrid = gridTable ? gridTable[2].data : nullptr;
        maxElevation = computeGridMaximum(*this, 2);
        break;
    case InitStage::LanduseLayers:
        makeLanduseLayers();
        break;
    case InitStage::LanduseParameterGrids:
        // By what the layer stage found: a single land-use grid goes by
        // "landuse1" now.
        if (landusePosition > 0) {
            announced(diag, "generateMultiLayerParameterGrids...", [&] {
                makeLanduseParameterGrids(*this, landuseLayerCount, layerGrids, landuseTable, multilayerTable,
                                          landuseGrids, configGridCount);
            });
        }
        break;
    case InitStage::IrrigationCodes:
        if (irrigationActive != 0) {
            announced(diag, "check_irrig_Codes", [&] {
                irrigationGrid =
                    checkIrrigationCodes(*this, findGrid("irrigation_codes", false), tableCodes(irrigationTable));
            });
        } else {
            releaseIrrigationTable();
        }
        break;
    case InitStage::SoilCodes:
        announced(diag, "check_SOIL_Codes...",
                  [&] { soilGrid = checkSoilCodes(*this, findGrid("soil_types", false), tableCodes(soilTable)); });
        break;
    case InitStage::SoilStorageGrids:
        if (soilModelVersion == 1) {
            announced(diag, "make_nFK_kWert_and_Na...",
                      [&] { makeSoilStorageGrids(*this, configGridCount, soilStorage); });
        }
        break;
    case InitStage::SlopeAndAspect:
        announced(diag, "make_Slope_and_Aspect...", [&] { makeSlopeAndAspect(*this, derived, configGridCount); });
        break;
    case InitStage::IceFirnGrid:
        announced(diag, "check_ice_firn_grid...", [&] { checkIceFirnGrid(*this, derived); });
        break;
    case InitStage::RegionWeightGrids:
        // Opens and closes the control file itself; ours is closed since the
        // irrigation stage.
        announced(diag, "MakeRegionWeightGrids...",
                  [&] { makeRegionWeightGrids(*this, regionGrids, configGridCount); });
        break;
    case InitStage::Reserved:
        break;
    case InitStage::CouplingParameters:
        // Leaves the control file open for the closing call.
        announced(diag, "GetCouplingParameters...", [&] { readCouplingParameters(*this, coupling); });
        break;
    case InitStage::Closing:
        break;
    }
}

int defaultini::runInitStage(bool& done) {
    done = false;
    if (gridTableRef && *gridTableRef) gridTable = *gridTableRef;
    // Every counter past the last stage is the closing call.
    if (initStage < 0 || initStage >= static_cast<int>(InitStage::Closing)) {
        closeControlFile();
        reportIntervalHours = 1;
        done = true;
        return initStage;
    }
    runStage(static_cast<InitStage>(initStage));
    return ++initStage;
}

int defaultini::readSubsteps() {
    FILE* saved = controlFile;
    controlFile = std::fopen(controlFileName, "rt");
    if (!controlFile) {
        controlFile = saved;
        fatalError(diag, messageText("FATAL: Error opening ", std::string(controlFileName)).c_str(),
                   ErrorCode::FileOpen);
    }
    int count = 1;
    try {
        if (findSection("[soil_surface_groundwater_substeps]", false) &&
            std::fscanf(controlFile, "%d", &count) != 1)
            controlFileError("sub step counter from [soil_surface_groundwater_substeps] not found", "");
    } catch (...) {
        std::fclose(controlFile);
        controlFile = saved;
        throw;
    }
    FILE* file = controlFile;
    controlFile = saved;
    if (std::fclose(file) != 0) {
        fatalError(diag, messageText("FATAL: error closing ", std::string(controlFileName)).c_str(),
                   ErrorCode::FileClose);
    }
    subStepCount = count;
    return count;
}

void defaultini::getParameters(DefaultiniSettings& out) {
    if (preprocessedName) out.controlFileName = preprocessedName;
    out.outputControl = outputControl;
    out.searchRadiusWarning = searchRadiusWarning;
    out.thirdSwitch = thirdSwitch;
    out.minutesToIntEnd = minutesToIntEnd;
    out.minutesToIntEndRouting = minutesToIntEndRouting;
    out.timeStepMinutes = timeStepMinutes;
    out.meteoCount = meteoCount;
    out.meteoNames = meteoNames;
    meteoNames = nullptr;
    out.latitude = latitude;
    out.longitude = longitude;
    out.referenceMeridian = referenceMeridian;
    out.timeShift = timeShift;
    out.outputListCount = outputListSize;
    out.outputList = outputListCodes;
    outputListCodes = nullptr;
    out.geometry = geometry;
    out.startDate = startDate;
    out.endDate = endDate;
    out.zoneTable = zoneTable;
    out.zoneIndex = zoneIndex;
    out.zoneCount = zoneCount;
    out.maxZoneCode = maxZoneCode;
    out.columnRanges = columnRanges;
    out.regionTable = regionTable;
    out.regionIndex = regionIndex;
    out.regionCount = regionCount;
    out.maxRegionCode = maxRegionCode;
    out.configGridCount = configGridCount;
    out.multilayerTable = multilayerTable;
    out.landuseTable = landuseTable;
    out.soilTable = soilTable;
    out.irrigationTable = soilModelVersion == 2 ? irrigationTable : nullptr;
    out.writeAscii = writeAscii;
    out.writeDouble = writeDouble;
    out.writeNetcdf = writeNetcdf;
    out.inputDir = inputDir;
    out.outputDir = outputDir;
    out.cellsPerInstance = cellsPerInstance;
    out.haloSendList = haloSendList;
    out.haloReceiveList = haloReceiveList;
    delete[] preprocessedName;
    preprocessedName = nullptr;
}

void defaultini::releaseGeneralSettings() {
    delete[] preprocessedName;
    preprocessedName = nullptr;
    if (meteoNames) {
        for (int i = 1; meteoNames[i]; ++i) delete[] meteoNames[i];
        delete[] meteoNames;
        meteoNames = nullptr;
    }
    delete[] outputListCodes;
    outputListCodes = nullptr;
    delete[] inputDir;
    inputDir = nullptr;
    delete[] outputDir;
    outputDir = nullptr;
}

defaultini::~defaultini() { releaseHydrologicResponseUnits(hruList); }

void defaultini::releaseAll() {
    // A start-up that stopped may have left the control file open.
    if (controlFile) {
        std::fclose(controlFile);
        controlFile = nullptr;
    }
    releaseCoupling(*this, coupling);
    coupling = CouplingState();
    releaseMultilayerTable();
    releaseLanduseTable(landuseTable);
    releaseSoilTable(soilTable);
    releaseIrrigationTable();
    // The layer grids belong to the grid table; only the array is ours.
    delete[] layerGrids;
    layerGrids = nullptr;
    // The stack is freed with the grid table below.
    int writeFailure = 0;
    try {
        writePhenologyState();
    } catch (int code) {
        writeFailure = code;
    }
    // The derived, land-use and region grids are grid-table entries, freed
    // with the table below; the states only point into it.
    derived = DerivedGridState();
    landuseGrids = LanduseGridState();
    soilStorage = SoilStorageGrids();
    regionGrids = RegionGridState();
    hruGrids = HruGridState();
    varGrids = VariableGrids();
    if (gridTable) {
        releaseGridStatistics();
        const int last = std::min(configGridCount + 2, GRID_TABLE_SIZE - 2);
        releaseGridDefinitions(*this, last);
        for (int p = 1; p <= last; ++p) {
            GridTableEntry& e = gridTable[p];
            // Every grid is freed over the rows it was registered with,
            // which are the rows it was allocated with.
            if (e.data) freeMatrix(e.data, e.rowFrom, e.rowTo, 1, geometry.ncols, geometry.nrows);
            if (e.stack) free3DMatrix(e.stack, e.rowFrom, e.rowTo);
            releaseGrid(p);
        }
    }
    zoneGrid = elevationGrid = areaWeightGrid = soilGrid = irrigationGrid = nullptr;
    mpiRegions = mpiHelper = nullptr;
    cellsPerInstance = nullptr;
    haloSendList = haloReceiveList = nullptr;
    decomposition = MPIDecomposition();
    configGridCount = 0;
    releaseZoneTable(*this);
    releaseRegionTable(*this);
    releaseGeneralSettings();
    modelobject::releaseAll();
    // Everything is released before a failed write of the phenology state
    // stops the run.
    if (writeFailure != 0) throw writeFailure;
}

void defaultini::writePhenologyState() {
    // The cell fixpoint days of the first layer as the run leaves them, the
    // phenology state a following run can start from.
    const int position = landuseGrids.multipleStartTimesPosition1;
    if (position <= 0 || !gridTable) return;
    GridTableEntry& entry = gridTable[position];
    if (!entry.stack || !entry.fileName) return;
    char name[TEXT_BUFFER];
    std::snprintf(name, sizeof name, "%s_End", entry.fileName);
    // The text and netCDF forms are written by instance 0 alone, from the
    // cells of every instance.
    double*** copy = nullptr;
    if (size > 1 && (writeAscii || writeNetcdf)) copy = MPIGatherStackCopy(this, position, entry.stack);
    // Without a gathered copy, the zone cells only, as a split gathers them.
    ZoneCellsOnlyStack zoneCells;
    double*** stack = rank == 0 && copy ? copy
                      : copy          ? entry.stack
                                      : zoneCells.of(*this, entry.stack, entry.stackLevels);
    try {
        writeStack(name, stack, entry.stackLevels, writeAscii, writeDouble, writeNetcdf);
    } catch (...) {
        if (copy) free3DMatrix(copy, 1, geometry.nrows);
        throw;
    }
    if (copy) free3DMatrix(copy, 1, geometry.nrows);
}

void defaultini::checkSectionNames() {
    std::vector<std::pair<long, std::string>> headers;
    int count = 0;
    if (rank == 0) {
        FILE* file = std::fopen(sourceControlFile.c_str(), "rt");
        if (file) {
            headers = controlFileHeaders(file);
            std::fclose(file);
        }
        count = static_cast<int>(headers.size());
    }
    MPI_Bcast(&count, 1, MPI_INT, 0, MPI_COMM_WORLD);
    // Instance 0 sends the names; every instance tells whether one of its
    // readers looked for each (the readers of a sub-model may run on some
    // instances only).
    std::string joined;
    for (const auto& h : headers) joined += h.second + "\n";
    int length = static_cast<int>(joined.size());
    MPI_Bcast(&length, 1, MPI_INT, 0, MPI_COMM_WORLD);
    joined.resize(static_cast<std::size_t>(length));
    if (length > 0) MPI_Bcast(&joined[0], length, MPI_CHAR, 0, MPI_COMM_WORLD);
    std::vector<int> asked(static_cast<std::size_t>(count), 0), anyAsked(static_cast<std::size_t>(count), 0);
    std::size_t at = 0;
    for (int k = 0; k < count; ++k) {
        const std::size_t end = joined.find('\n', at);
        const std::string name = joined.substr(at, end - at);
        at = end + 1;
        // The sections of the meteorological variables carry the names
        // [meteo_names] gives them, read or not (a run of the routing alone).
        bool meteo = false;
        for (const std::string& m : meteoSectionNames) meteo = meteo || name == "[" + m + "]";
        asked[static_cast<std::size_t>(k)] = sectionWasAsked(name) || knownSectionName(name) || meteo ? 1 : 0;
    }
    if (count > 0) MPI_Allreduce(asked.data(), anyAsked.data(), count, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    int unknown = -1;
    for (int k = 0; k < count && unknown < 0; ++k)
        if (!anyAsked[static_cast<std::size_t>(k)]) unknown = k;
    MPI_Bcast(&unknown, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (unknown < 0) return;
    std::string where = "\"" + sourceControlFile + "\"";
    std::string name = "that section";
    if (rank == 0) {
        where += ", line " + std::to_string(headers[static_cast<std::size_t>(unknown)].first);
        name = headers[static_cast<std::size_t>(unknown)].second;
    }
    fatalError(diag,
               messageText("FATAL: error in control file ", where, ": ", name,
                           " is no section of this program (a misspelt header leaves its section unread)!"),
               ErrorCode::MissingValue);
}
