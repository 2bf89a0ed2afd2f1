// One model step of the exposure correction: the sun through the step in
// sub-steps, the terrain shadow of each lit sub-step, the radiation sums per
// cell, then the factor and the corrected temperatures.
#include <mpi.h>

#include <cmath>

#include "base/MPIDistribution.h"
#include "framework/CellLoop.h"
#include "meteo/Expokorr.h"
#include "meteo/TerrainShadow.h"

namespace {

constexpr double HALF_PI = 1.570796326795;
// Below this sun elevation (radians) a sub-step brings no radiation.
constexpr double LOWEST_SUN = 0.017;

}  // namespace

void expokorrklasse::runTimeStep(int minute, int hour, int day, int month, int year) {
    if (!gridTable) return;
    if (nightOwned.index > 0) copyNightTemperature();
    if (!flowControl) return;
    if (stepCounter < stepInterval) {
        ++stepCounter;
        return;
    }
    stepCounter = 1;
    setTimeAndReport(minute, hour, day, month, year, nullptr, nullptr);

    horizontalSum = 0.0;
    double rise = 0.0, set = 0.0;
    getSunriseSunset(day, month, latitude, longitude, rise, set);
    sunrise = std::fmod(rise + 24.0, 24.0);
    sunset = std::fmod(set + 24.0, 24.0);
    getSunPosition(day, month, latitude, longitude, (sunrise + sunset) / 2.0, noonAzimuth, noonElevation);

    const double nodata = geometry.nodata;
    const OwnCells computed = ownCellsOf(*this, zoneGrid);
    if (correctedTemperature) {
        // Every cell of the rows starts without a value; the computed ones
        // take the temperature.
        forEachOwnCell(allCellsOfRows(computed), [&](int r, int c) { correctedTemperature[r][c] = nodata; });
    }
    forEachOwnCell(computed, [&](int r, int c) {
        if (leftToMaster(r, c)) return;
        if (correctedTemperature) correctedTemperature[r][c] = temperatureGrid[r][c];
        factorGrid[r][c] = slopeRadiationGrid[r][c] = 0.0;
    });

    const double stepEnd = hour + minute / 60.0 + minToIntEnd / 60.0 + localTimeShift;
    const double stepHours = timeInterval / 60.0;
    const double hs = stepHours / splittings;
    for (double t = stepEnd - (1.0 - 0.5 / splittings) * stepHours; t < stepEnd + 0.01; t += hs) {
        const bool lastSubStep = !(t + hs < stepEnd + 0.01);
        computeSubStepSun(day, month, t, hs);
        resetShadow();
        if (sweepsShadow() && !nightFlag && hruMode == 0) sweepShadow();
        addSlopeRadiation();
        writeGridOutput(shadowOwned.index, 1, !lastSubStep);
    }

    finishFactorAndTemperature();
    writeGridOutput(factorOwned.index, 1, false);
    if (correctedOwned.index > 0) writeGridOutput(correctedOwned.index, 1, false);
}

void expokorrklasse::copyNightTemperature() {
    forEachOwnCell(ownCellsOf(*this, zoneGrid), [&](int r, int c) {
        if (!leftToMaster(r, c)) nightTemperature[r][c] = temperatureGrid[r][c];
    });
}

void expokorrklasse::computeSubStepSun(int day, int month, double t, double hs) {
    const SubStepLight light = subStepLight(sunrise, sunset, t, hs);
    lightFraction = light.lightFraction;
    nightFlag = light.night ? 1 : 0;
    double azimuth = 0.0, elevation = 0.0;
    if (!light.night) {
        // The sun in the middle of the lit part of the sub-step.
        getSunPosition(day, month, latitude, longitude, t + light.beforeSunrise - light.darkFraction * hs / 2.0,
                       azimuth, elevation);
        const double ratio = noonElevation != 0.0 ? elevation / noonElevation : -1.0;
        elevationWeight = ratio >= 0.0 ? std::sqrt(ratio) : 0.0;
    }
    sunElevation = elevation;
    if (!light.night && elevation > LOWEST_SUN) {
        sunAzimuth = azimuth;
        sunZenith = HALF_PI - elevation;
        subStepRadiation = clearSkyBeam(elevation, hs, lightFraction);
        horizontalSum += subStepRadiation * std::cos(sunZenith);
    } else {
        sunAzimuth = 0.0;
        sunZenith = 0.0;  // cos z = 1
        subStepRadiation = 0.0;
        elevationWeight = 0.0;
    }
}

void expokorrklasse::resetShadow() {
    // A sweeping instance holds the shadow of every data cell of its rows,
    // those of a row shared with a neighbour included, so that both hold
    // the same values there.
    OwnCells cells = ownCellsOf(*this, zoneGrid);
    cells.rowFrom = shadowOwned.rowFrom;
    cells.rowTo = shadowOwned.rowTo;
    if (sweepsShadow()) cells.owners = nullptr;
    forEachOwnCell(cells, [&](int r, int c) {
        // In the spin-up no shadow is swept: only master cells are ever
        // touched, and cells of other rows keep their initial 0.
        if (masterHruGrid) {
            const bool own = r >= geometry.rowFrom && r <= geometry.rowTo && ownsCell(r, c);
            if (!own || leftToMaster(r, c)) return;
        }
        shadowGrid[r][c] = 0.0;
    });
}

void expokorrklasse::shareTerrain() {
    const int nrows = geometry.nrows, ncols = geometry.ncols;
    int mpiUp = 0;
    MPI_Initialized(&mpiUp);
    const bool shared = size > 1 && mpiUp;
    if (rank == 0 || !shared) {
        wholeElevation = elevationGrid;
        wholeDataCells = dataCellFlags(zoneGrid, nrows, ncols, geometry.nodata);
    } else {
        wholeElevation = allocMatrix(1, nrows, 1, ncols, nrows);
        wholeDataCells.assign(static_cast<size_t>(nrows) * ncols, 0);
        terrainCopied = true;
    }
    if (shared) {
        for (int r = 1; r <= nrows; ++r)
            MPI_Bcast(wholeElevation[r] + 1, ncols, MPI_DOUBLE, 0, MPI_COMM_WORLD);
        for (int r = 0; r < nrows; ++r)
            MPI_Bcast(wholeDataCells.data() + static_cast<size_t>(r) * ncols, ncols, MPI_UNSIGNED_CHAR, 0,
                      MPI_COMM_WORLD);
    }
}

void expokorrklasse::sweepShadow() {
    // The terrain is static: shared once, at the first sweep.
    if (!wholeElevation) {
        shareTerrain();
        heldRowsRelief = shadowRelief(wholeElevation, wholeDataCells.data(), geometry.nrows, geometry.ncols,
                                      shadowOwned.rowFrom, shadowOwned.rowTo);
    }
    terrainShadowSweep(wholeElevation, wholeDataCells.data(), geometry.nrows, geometry.ncols, geometry.cellsize,
                       sunAzimuth, sunElevation, shadowGrid, shadowOwned.rowFrom, shadowOwned.rowTo,
                       heldRowsRelief);
}

void expokorrklasse::addSlopeRadiation() {
    const int ncols = geometry.ncols;
    const OwnCells cells = ownCellsOf(*this, zoneGrid);
    const int heldRows = geometry.rowTo >= geometry.rowFrom ? geometry.rowTo - geometry.rowFrom + 1 : 0;
    const size_t held = static_cast<size_t>(heldRows) * ncols;
    if (orientation.size() != held) {
        orientation.assign(held, CellOrientation());
        forEachOwnCell(cells, [&](int r, int c) {
            orientation[static_cast<size_t>(r - geometry.rowFrom) * ncols + (c - 1)] =
                cellOrientation(slopeGrid[r][c], aspectGrid[r][c]);
        });
    }
    const SubStepSun sun = subStepSun(subStepRadiation, sunAzimuth, sunZenith, nightFlag != 0);
    forEachOwnCell(cells, [&](int r, int c) {
        if (leftToMaster(r, c)) return;
        // Any value of the grid below 0.1 means an overcast cell, a
        // missing value included; -1 tells the kernel there is no grid.
        const double sunshine = sunshineGrid ? std::fmax(sunshineGrid[r][c], 0.0) : -1.0;
        factorGrid[r][c] += slopeRadiation(sun, orientation[static_cast<size_t>(r - geometry.rowFrom) * ncols + (c - 1)],
                                           shadowGrid[r][c], sunshine);
    });
}

void expokorrklasse::finishFactorAndTemperature() {
    const bool temperature = correctedTemperature && temperatureGrid && (method == 2 || method == 4);
    const double weight = splittings == 1 ? elevationWeight : 1.0;
    const double horizontal = horizontalSum;
    forEachOwnCell(ownCellsOf(*this, zoneGrid), [&](int r, int c) {
        if (leftToMaster(r, c)) return;
        const double sum = factorGrid[r][c];
        slopeRadiationGrid[r][c] = sum;
        const double f = exposureFactor(sum, horizontal);
        factorGrid[r][c] = f;
        if (!temperature) return;
        const double w = sunshineGrid ? sunshineGrid[r][c] : 0.5;
        const double k = temperatureScaling * w * weight;
        const double T = temperatureGrid[r][c];
        // At a factor of 0.2 or less the lowering is fixed: 1.6094 is
        // ln 5 rounded, and the rounded value is the one to keep.
        if (f > 0.2)
            correctedTemperature[r][c] = T + std::log(f) * k;
        else
            correctedTemperature[r][c] = horizontal > 0.0 ? T - 1.6094 * k : T;
    });
}
