/*
 * Sets up the correction of precipitation: reads the switch, the threshold and the factor
 * coefficients from the control file, then finds out where precipitation, temperature and wind
 * speed come from. The constructor stores the shared tables, readSection fills the coefficients,
 * and construct uses both to choose the level of the correction. If one of the three inputs exists
 * only as a grid or is made from a grid list, correctAfterInterpolation is set and no station
 * arrays are allocated. Otherwise the object keeps pointers into the precipitation interpolator's
 * station data, so that interpolator must outlive their use.
 */
#include "meteo/precicorr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/ControlSections.h"
#include "base/DiagStream.h"
#include "base/Errors.h"
#include "framework/submodelStandIn.h"
#include "meteo/Meteoint.h"

precicorrclass::precicorrclass(int* errorCode, DiagStream* diagStream,
                               std::vector<meteointerpol*>* interpolatorList, char** meteoNames,
                               const char* controlName, int meteoCount, int, GridTableEntry* table,
                               ColumnRange* ranges, const GridGeometry& grid,
                               LanduseTableEntry* landuse, MultilayerLanduseEntry* multilayer,
                               char writeAsciiFlag, char writeDoubleFlag, char writeNetcdfFlag,
                               char* inputDirectory, char* outputDirectory, int* cells,
                               HaloList* haloSend, HaloList* haloReceive, int hru,
                               bool routingOnlyRun, HruList* hrus)
    : modelobject(diagStream, controlName, 0, writeAsciiFlag, writeDoubleFlag, writeNetcdfFlag,
                  inputDirectory, outputDirectory, cells, haloSend, haloReceive, hru, hrus) {
    constructModule(errorCode, [&] {
        gridTable = table;
        columnRanges = ranges;
        geometry = grid;
        landuseTable = landuse;
        multilayerTable = multilayer;
        interpolators = interpolatorList;
        interpolatorCount = meteoCount;
        routingOnly = routingOnlyRun ? 1 : 0;
        std::snprintf(moduleName, MODULE_NAME_SIZE, "%s", "precipitation_correction");
        // Must run before construct, which tests the switch read here. The tables and the
        // interpolator count above are needed by the lookups in construct.
        readSection();
        construct(meteoNames);
    });
}

void precicorrclass::readSection() {
    correctionSwitch = 1;
    controlFile = std::fopen(controlFileName, "rt");
    if (!controlFile) {
        fatalError(diag, (std::string("FATAL: error opening ") + controlFileName).c_str(), ErrorCode::FileOpen);
    }
    char line[TEXT_BUFFER];
    try {
        // The values are read one after the other, so their order in the section is fixed: switch,
        // threshold, then constant and slope for rain, then for snow.
        findSection("[precipitation_correction]", true);
        readValue(controlFile, "%d", &correctionSwitch, "do_it fuer ", line);
        readValue(controlFile, "%lf", &thresholdTemperature, "Grenztemperatur fuer ", line);
        readValue(controlFile, "%lf", &rainConstant, "Konstante Regen fuer ", line);
        readValue(controlFile, "%lf", &rainSlope, "Anstieg Regen fuer ", line);
        readValue(controlFile, "%lf", &snowConstant, "Konstante Schnee fuer ", line);
        readValue(controlFile, "%lf", &snowSlope, "Anstieg Schnee fuer ", line);
        requireSectionEnd(*this, controlFile, "[precipitation_correction]");
    } catch (...) {
        // Close the file here, because the rethrown error skips the regular close below.
        std::fclose(controlFile);
        controlFile = nullptr;
        throw;
    }
    FILE* f = controlFile;
    // The member is cleared before the close, so it never refers to a closed stream when a failure
    // is reported.
    controlFile = nullptr;
    if (std::fclose(f) != 0) {
        fatalError(diag, (std::string("FATAL: error closing") + controlFileName).c_str(), ErrorCode::FileClose);
    }
}

meteointerpol* precicorrclass::interpolatorAt(int i) const {
    // Positions are 1-based. The -1 that findInput returns for an unknown name also ends here as
    // null, so callers can pass an index without testing it first.
    if (!interpolators || i < 1 || i > static_cast<int>(interpolators->size())) return nullptr;
    return (*interpolators)[static_cast<size_t>(i) - 1];
}

int precicorrclass::findInput(char** meteoNames, const char* name, bool& gridOnly) {
    gridOnly = false;
    for (int i = 1; i <= interpolatorCount; ++i)
        if (meteoNames && meteoNames[i] && std::strcmp(meteoNames[i], name) == 0) return i;
    // Reached only when no interpolation has the name. A result of -1 with gridOnly still false
    // means that the input exists nowhere.
    if (findGrid(name, false) > 0) gridOnly = true;
    return -1;
}

double precicorrclass::nodataLimitOf(int index) const {
    if (const meteointerpol* m = interpolatorAt(index)) return m->nodataLimit;
    // No interpolator to ask: the grid nodata value marks a missing value.
    return -geometry.nodata - 1.0;
}

void precicorrclass::construct(char** meteoNames) {
    if (routingOnly) correctionSwitch = 0;
    // A correction that is switched off leaves the indices, grids and station arrays at their
    // initial values; both correction methods test the switch before they touch them.
    if (correctionSwitch == 0) return;

    bool gridOnly = false;
    precipitationIndex = findInput(meteoNames, "precipitation", gridOnly);
    if (precipitationIndex < 0) {
        // Precipitation comes as a grid from elsewhere, for example from a
        // regional superposition entity.
        precipitationIndex = interpolatorCount;
        correctAfterInterpolation = 1;
    }
    precipitationGrid = gridTable[getGridIndex("precipitation")].data;

    // Sorts an input into one of three cases: interpolated (index > 0), present only as a grid
    // (forces the grid level), or absent (missing = 1 and a null grid). An absent input does not
    // force the grid level.
    auto input = [&](const char* name, int& index, int& missing, double**& grid) {
        bool asGrid = false;
        index = findInput(meteoNames, name, asGrid);
        if (index < 0) {
            if (asGrid) {
                correctAfterInterpolation = 1;
            } else {
                missing = 1;
            }
        }
        grid = missing ? nullptr : gridTable[getGridIndex(name)].data;
        const meteointerpol* m = interpolatorAt(index);
        if (m && m->interpolationMethod == methodGridList) correctAfterInterpolation = 1;
    };
    input("temperature", temperatureIndex, noTemperature, temperatureGrid);
    input("wind_speed", windIndex, noWind, windGrid);
    if (correctAfterInterpolation) return;

    meteointerpol* p = interpolatorAt(precipitationIndex);
    interpolationMethod = p->interpolationMethod;
    if (interpolationMethod == methodGridList) {
        correctAfterInterpolation = 1;
        return;
    }
    if (interpolationMethod != methodRegressionFile && interpolationMethod != methodElevationRegression) {
        // The pointers look straight into the interpolator's own arrays and hold only while these
        // are not reallocated. Writing through stationValues therefore changes what the
        // interpolation reads afterwards.
        StationSeriesFile& f = p->stationFiles[0];
        stationCount = f.stationCount;
        stationElevations = f.stationElevations.data();
        stationX = f.stationX.data();
        stationY = f.stationY.data();
        stationValues = f.stationValues.data();
    } else {
        stationCount = 1;
    }
    // One element more than the station count, because the stations are indexed from 1: 12
    // stations need 13 values and element 0 stays unused.
    stationTemperatures = static_cast<double*>(allocBytes((stationCount + 1LL) * sizeof(double), 1));
    stationWinds = static_cast<double*>(allocBytes((stationCount + 1LL) * sizeof(double), 1));
}

// Needed before prepareCorrection: the upper regression band is refitted only where this elevation
// exceeds the upper break. With the initial 0 that band is skipped for any break at or above 0.
void precicorrclass::setMaxElevation(double elevation) { maxElevation = elevation; }

void precicorrclass::releaseAll() {
    // Only the two arrays allocated in construct are freed; the other station pointers belong to
    // the interpolator. Setting them to null makes a repeated call harmless for them.
    std::free(stationTemperatures);
    stationTemperatures = nullptr;
    std::free(stationWinds);
    stationWinds = nullptr;
    modelobject::releaseAll();
}
