#include "config/defaultini.h"

#include <mpi.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "base/DiagStream.h"
#include "config/IrrigationTableEntry.h"
#include "config/LanduseTable.h"
#include "config/MultilayerLanduseEntry.h"
#include "config/SoilTable.h"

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

void defaultini::closeControlFile() {
    if (!controlFile) return;
    FILE* file = controlFile;
    controlFile = nullptr;
    if (std::fclose(file) != 0) {
        *diag << "FATAL: error closing " << std::string(controlFileName) << "[end-entry]";
        throw 11;
    }
}

int defaultini::runInitStage(bool& done) {
    done = false;
    if (gridTableRef && *gridTableRef) gridTable = *gridTableRef;

    switch (initStage) {
    case 0: {
        // Name of the preprocessed copy; instance 0 writes it.
        const std::string source = controlFileName;
        if (source.size() + std::strlen(".intern") > static_cast<std::size_t>(TEXT_BUFFER - 1)) {
            *diag << "FATAL: error opening " << source + ".intern" << "[end-entry]";
            throw 28;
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
        std::snprintf(preprocessedName, TEXT_BUFFER, "%s", controlFileName);
        readGeneralSettings(preprocessedName, outputControl, searchRadiusWarning, thirdSwitch,
                            minutesToIntEnd, minutesToIntEndRouting, timeStepMinutes, meteoCount,
                            meteoNames, latitude, longitude, referenceMeridian, timeShift,
                            outputListSize, outputListCodes);
        minToIntEnd = minutesToIntEnd;
        hoursToIntEnd = minutesToIntEnd / 60.0;
        break;
    }
    case 1:
        controlFile = std::fopen(controlFileName, "rt");
        if (!controlFile) {
            *diag << "FATAL: error opening " << std::string(controlFileName) << "[end-entry]";
            throw 28;
        }
        // Not yet built: readGridDefinitions ([zone_grid], [elevation_model],
        // [standard_grids]) from this handle.
        break;
    case 2:
        readModelTime();
        endIndex = modelDateIndex(endDate.year, endDate.month, endDate.day, endDate.hour,
                                  endDate.minute);
        break;
    case 3:
        readMultilayerLanduseTable(soilModelVersion);
        landuseTable = ::readLanduseTable(*this, soilModelVersion);
        break;
    case 4:
        soilTable = ::readSoilTable(*this, soilModelVersion);
        break;
    case 5:
        irrigationActive = 0;
        readIrrigationTable(soilModelVersion);
        readRadiationCorrection();
        closeControlFile();
        break;
    case 6:
        // Not yet built: grid header on instance 0 and its broadcast, the zone
        // grid, the elevation model and "river_links" loaded on instance 0,
        // createMPIRegions (first and last own row, MPIRegions and MPIHelper).
        break;
    case 7:
        // Not yet built: rankZones, "MPIRegions_0" written by instance 0, the
        // zone grid, elevation model and "river_links" scattered to the strips.
        break;
    case 8:
        MPI_Barrier(MPI_COMM_WORLD);
        // Not yet built: loading of the standard grids.
        *diag << "before reading variable grids" << rank << "[end-entry]";
        MPI_Barrier(MPI_COMM_WORLD);
        // Not yet built: readVariableGrids, then the one-time output of every
        // grid at positions 1..configGridCount + 2 whose write code ends in 8.
        break;
    case 9: {
        int position = gridTable ? findGrid("RelCellArea", false) : 0;
        areaWeightGrid = position > 0 ? gridTable[position].data : nullptr;
        break;
    }
    case 10:
        // Not yet built: checkCellSizes.
        break;
    case 11:
        // Not yet built: makeCoordinateGrids.
        break;
    case 12:
        elevationGrid = gridTable ? gridTable[2].data : nullptr;
        // Not yet built: maxElevation = computeGridMaximum(2), over all instances.
        break;
    case 13: {
        landusePosition = gridTable ? findGrid("landuse", false) : 0;
        // Not yet built: checkLanduseCodes(landusePosition).
        if (landusePosition > 0) {
            if (multilayerTable) {
                // Not yet built: makeMultilayerLanduseGrids.
                if (multilayerTable[0].code >= 1) landuseLayerCount = multilayerTable[1].layerCount;
            } else {
                // A single layer: layer 1 is the "landuse" grid itself, which
                // from now on goes by "landuse1". layerGrids only borrows it.
                GridTableEntry& entry = gridTable[landusePosition];
                delete[] layerGrids;
                layerGrids = new double**[2]{entry.data, entry.data};
                if (entry.name) std::snprintf(entry.name, MODULE_NAME_SIZE, "%s1", "landuse");
                landuseLayerCount = 1;
            }
        } else {
            delete[] layerGrids;
            layerGrids = nullptr;
        }
        break;
    }
    case 14:
        if (landusePosition > 0) {
            // Not yet built: "generateMultiLayerParameterGrids...",
            // makeLanduseParameterGrids(landuseLayerCount), "...ok".
        }
        break;
    case 15:
        if (irrigationActive != 0) {
            // Not yet built: "check_irrig_Codes",
            // checkIrrigationCodes(position of "irrigation_codes"), "...ok".
        } else {
            releaseIrrigationTable();
        }
        break;
    case 16:
        // Not yet built: "check_SOIL_Codes...", checkSoilCodes(position of
        // "soil_types"), "...ok".
        break;
    case 17:
        if (soilModelVersion == 1) {
            // Not yet built: "make_nFK_kWert_and_Na...", makeSoilStorageGrids, "...ok".
        }
        break;
    case 18:
        // Not yet built: "make_Slope_and_Aspect...", makeSlopeAndAspect, "...ok".
        break;
    case 19:
        // Not yet built: "check_ice_firn_grid...", checkIceFirnGrid, "...ok".
        break;
    case 20:
        // Not yet built: "MakeRegionWeightGrids...", makeRegionWeightGrids, "...ok".
        break;
    case 21:
        break;
    case 22:
        // Not yet built: "GetCouplingParameters...", readCouplingParameters,
        // "...ok"; it leaves the control file open for the closing call.
        break;
    default:
        closeControlFile();
        reportIntervalHours = 1;
        done = true;
        return initStage;
    }
    return ++initStage;
}

int defaultini::readSubsteps() {
    FILE* saved = controlFile;
    controlFile = std::fopen(controlFileName, "rt");
    if (!controlFile) {
        controlFile = saved;
        *diag << "FATAL: Error opening " << std::string(controlFileName) << "[end-entry]";
        throw 28;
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
        *diag << "FATAL: error closing " << std::string(controlFileName) << "[end-entry]";
        throw 11;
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

void defaultini::releaseAll() {
    // A start-up that stopped may have left the control file open.
    if (controlFile) {
        std::fclose(controlFile);
        controlFile = nullptr;
    }
    // Not yet built: the coupling lists and buffers, the spin-up containers.
    releaseMultilayerTable();
    releaseLanduseTable(landuseTable);
    releaseSoilTable(soilTable);
    releaseIrrigationTable();
    // The layer grids belong to the grid table; only the array is ours.
    delete[] layerGrids;
    layerGrids = nullptr;
    // Not yet built: the per-layer and per-region work arrays, the phenology
    // stack ("%s_End"), the variable-grid read codes, the standard-grid
    // statistics, the grids at positions 1..configGridCount + 2 with their
    // entries' texts, the column ranges and the zone and region tables.
    releaseGeneralSettings();
    modelobject::releaseAll();
}
