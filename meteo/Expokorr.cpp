/*
 * Prepares the grids that each time step of the correction works on and gives them back at the
 * end. The constructor first looks up input grids of other modules, because their presence decides
 * which output grids are registered. It then reads the section values, closes the control file,
 * and claims and registers the output grids. The working pointers are views into the owned grids
 * or into the grid table, so releasing a grid also means clearing its pointer. One release routine
 * serves both a failed start and the normal shutdown.
 */
#include "meteo/Expokorr.h"

#include <cstdio>

#include "base/ControlSections.h"
#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/GridTable.h"
#include "framework/GridNames.h"
#include "framework/ModuleServices.h"
#include "framework/submodelStandIn.h"

namespace {

constexpr TableFullText TABLE_FULL{"FATAL: no free grid left", ""};

}  // namespace

expokorrklasse::expokorrklasse(int* errorCode, const SubmodelContext& context,
                               StatisticRegistryEntry*, int)
    : teilmodellklasse(context, "radiation_correction", true) {
    constructModule(errorCode, [&] {
        if (!gridTable) return;  // no configuration handed over: nothing to correct
        const bool reading = continueSection(!routingOnly);
        // Index 0 means the grid was not found; the pointer then stays null, and later code tests
        // for that.
        if (const int i = findGrid(gridname::MPI_REGIONS, true)) mpiRegions = gridTable[i].data;
        if (const int i = findGrid(gridname::MPI_HELPER, true)) mpiHelper = gridTable[i].data;
        if (const int i = findGrid("sunshine_duration", true)) sunshineGrid = gridTable[i].data;
        // The 14 o'clock grid name is tried only when no plain temperature grid exists. With
        // neither, no corrected temperature is registered and the night temperature stays null.
        int t = findGrid("temperature", true);
        if (t == 0) t = findGrid("temperature_14", true);
        if (t > 0) temperatureGrid = gridTable[t].data;
        if (hruMode)
            if (const int i = findGrid(gridname::MASTER_HRU, true)) masterHruGrid = gridTable[i].data;

        // A module whose start-up stops never reaches the driver's release,
        // so a stop between two claims gives back what was registered.
        try {
            // The night temperature is registered even when the section is not read, since the
            // step copies it before testing the flow control.
            if (reading) readSectionOrClose([&] { readSectionAndRegisterGrids(); }, [] {});
            registerNightTemperature();
        } catch (...) {
            releaseGrids();
            throw;
        }
    });
}

void expokorrklasse::readSectionAndRegisterGrids() {
    char rest[TEXT_BUFFER];
    char temperatureName[TEXT_BUFFER] = "";
    char factorName[TEXT_BUFFER] = "";
    char shadowName[TEXT_BUFFER] = "";
    int temperatureWriteCode = 0, factorWriteCode = 0, shadowWriteCode = 0;
    // Values are taken by position, so these calls must keep the order of the entries in the
    // section.
    readValue(controlFile, "%d", &method, "methode of correction for ", rest);
    readValue(controlFile, "%2400s", temperatureName, "name of the TKORR-Grid for", rest);
    readValue(controlFile, "%d", &temperatureWriteCode, "Writegrid EXKORR for ", rest);
    readValue(controlFile, "%lf", &temperatureScaling, "scaling factor for Tkorr for ", rest);
    readValue(controlFile, "%2400s", factorName, "name of the EXKORR-Grids for", rest);
    readValue(controlFile, "%d", &factorWriteCode, "Writegrid EXKORR for ", rest);
    readValue(controlFile, "%2400s", shadowName, "name of the SHAPE-Grid for", rest);
    readValue(controlFile, "%d", &shadowWriteCode, "Writegrid SHAPE for ", rest);
    readValue(controlFile, "%d", &stepInterval, "number if timesteps for ", rest);
    readValue(controlFile, "%d", &splittings, "number of splittings for ", rest);
    requireSectionEnd(*this, controlFile, "[radiation_correction]");

    FILE* f = controlFile;
    // Cleared before closing, because a stream may not be used again after fclose, even when that
    // call fails.
    controlFile = nullptr;
    if (std::fclose(f) != 0) {
        fatalError(diag, (std::string("FATAL: error closing control file ") + controlFileName).c_str(),
                   ErrorCode::FileClose);
    }
    // Without a sub-step the step would have no sun at all, and a negative
    // count would never leave the sub-step loop.
    if (splittings < 1) {
        const std::string text = std::string("FATAL: the number of splittings for ") + moduleName + " is " +
                                 std::to_string(splittings) + ", but each computed time step needs at least 1 sub-step";
        fatalError(diag, text.c_str(), ErrorCode::MissingValue);
    }
    // A code outside 1 to 4, such as 0 or 7, becomes method 2, which sweeps the shadow and
    // corrects the temperature.
    if (method < 1 || method > 4) method = 2;
    // Starting at the full interval makes the first active step a computed one: with an interval
    // of 3, steps 1, 4 and 7 are computed.
    stepCounter = stepInterval;

    elevationGrid = gridTable[getGridIndex("[elevation_model]")].data;
    aspectGrid = gridTable[getGridIndex("slope_aspect")].data;
    slopeGrid = gridTable[getGridIndex("slope_angle")].data;
    if (hruMode && !masterHruGrid) getGridIndex(gridname::MASTER_HRU);  // FATAL 33

    // The names and write codes go straight into the grid table; the three
    // grids of every computed step sit side by side.
    const int first = claimGridEntry(*this, 1, TABLE_FULL);
    const int second = claimGridEntry(*this, first + 1, TABLE_FULL);
    const int third = claimGridEntry(*this, second + 1, TABLE_FULL);
    const int from = geometry.rowFrom, to = geometry.rowTo;
    factorGrid = registerZeroGrid(factorOwned, first, factorName, "radiation_correction", factorWriteCode, from, to);
    shadowGrid = registerZeroGrid(shadowOwned, second, shadowName, "Shadow", shadowWriteCode, from, to);
    slopeRadiationGrid = registerZeroGrid(slopeRadiationOwned, third, "Ieff_max", "Ieff_max", 0, from, to);
    // For methods 1 and 3, or without a temperature grid, the pointer stays null and the step
    // skips this output.
    if ((method == 2 || method == 4) && temperatureGrid) {
        correctedTemperature = registerZeroGrid(correctedOwned, claimGridEntry(*this, 1, TABLE_FULL), temperatureName,
                                                "corr_temperature", temperatureWriteCode, from, to);
    }
}

// Only steps longer than 720 minutes need a copy of their own: 1440 gets one, while 720 or 60 just
// points at the temperature grid. That alias is not owned, so release only clears it.
void expokorrklasse::registerNightTemperature() {
    if (timeInterval > 720.0 && temperatureGrid) {
        nightTemperature = registerZeroGrid(nightOwned, claimGridEntry(*this, 1, TABLE_FULL), "$$temperature_night$$",
                                            "temperature_night", 0, geometry.rowFrom, geometry.rowTo);
    } else {
        nightTemperature = temperatureGrid;
    }
}

// The cells are filled before the grid is entered in the table, so its entry refers to initialised
// data.
double** expokorrklasse::registerZeroGrid(OwnedGrid& g, int index, const std::string& fileName,
                                          const std::string& name, int writeCode, int rowFrom, int rowTo) {
    allocateOwnedGrid(*this, g, rowFrom, rowTo);
    // Every zone cell of the rows starts at 0, whichever instance computes
    // it: the shadow sweep fills cells of shared rows on both instances.
    const double nodata = geometry.nodata;
    for (int r = rowFrom; r <= rowTo; ++r)
        for (int c = 1; c <= geometry.ncols; ++c) g.data[r][c] = zoneGrid[r][c] != nodata ? 0.0 : nodata;
    registerAllocatedGrid(*this, g, index, fileName, name, writeCode);
    return g.data;
}

// Any nonzero flow control runs the step, but with a value such as 2 the caller still gets null
// here.
double** expokorrklasse::getCorrectionGrid() { return flowControl == 1 ? factorGrid : nullptr; }

void expokorrklasse::releaseAll() {
    // Runs before the base class release because it still needs the geometry and this object's
    // grid bookkeeping.
    releaseGrids();
    teilmodellklasse::releaseAll();
}

void expokorrklasse::releaseGrids() {
    releaseOwnedGrid(*this, nightOwned);
    nightTemperature = nullptr;
    releaseOwnedGrid(*this, correctedOwned);
    correctedTemperature = nullptr;
    releaseOwnedGrid(*this, shadowOwned);
    shadowGrid = nullptr;
    // Only a copy made by shareTerrain is freed; otherwise the pointer is the elevation grid
    // itself, which this class does not own. The bounds must match those of the allocation.
    if (terrainCopied) {
        freeMatrix(wholeElevation, 1, geometry.nrows, 1, geometry.ncols, geometry.nrows);
    }
    wholeElevation = nullptr;
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    std::vector<unsigned char>().swap(wholeDataCells);
    terrainCopied = false;
    releaseOwnedGrid(*this, factorOwned);
    factorGrid = nullptr;
    releaseOwnedGrid(*this, slopeRadiationOwned);
    slopeRadiationGrid = nullptr;
}
