// Correction of radiation and temperature for slope, aspect and terrain
// shadow. At the steps it computes, the module follows the sun through the
// step in sub-steps and gives every cell the ratio of the clear-sky
// radiation on its slope (with terrain shadow) to that on a flat, unshaded
// surface; methods 2 and 4 also shift the temperature by the logarithm of
// that ratio. In steps above 720 minutes it keeps the uncorrected
// temperature as the night temperature, also when switched off.
#pragma once

#include <string>
#include <vector>

#include "framework/ModuleServices.h"
#include "framework/teilmodellklasse.h"
#include "meteo/TerrainShadow.h"

class expokorrklasse : public teilmodellklasse {
public:
    // Section "radiation_correction" (required). Codes are thrown and also
    // handed back through *errorCode (anything but an integer code: 103).
    expokorrklasse(int* errorCode, const SubmodelContext& context, StatisticRegistryEntry* registry,
                   int registryCapacity);

    virtual void runTimeStep(int minute, int hour, int day, int month, int year);
    // The factor grid while the flow control value is exactly 1; else null.
    virtual double** getCorrectionGrid();
    void releaseAll() override;

    // --- section values ---
    int method = 2;
    double temperatureScaling = 0.0;
    int stepInterval = 1;  // N: every N-th step is computed
    int splittings = 1;    // n: sub-steps per computed step
    int stepCounter = 1;

    // --- grids (1-based rows of the held range) ---
    // The first five are the data of the owned grids below, or null.
    double** factorGrid = nullptr;           // "radiation_correction"
    double** shadowGrid = nullptr;           // "Shadow"
    double** slopeRadiationGrid = nullptr;   // "Ieff_max"
    double** correctedTemperature = nullptr; // "corr_temperature" or null
    double** nightTemperature = nullptr;     // "temperature_night" or the temperature grid
    double** elevationGrid = nullptr;
    double** aspectGrid = nullptr;  // degrees clockwise from north
    double** slopeGrid = nullptr;   // degrees
    double** sunshineGrid = nullptr;
    double** temperatureGrid = nullptr;
    double** masterHruGrid = nullptr;
    OwnedGrid factorOwned, shadowOwned, slopeRadiationOwned, correctedOwned, nightOwned;
    // The whole elevation model and the data cells of the zone grid on
    // every instance (instance 0's own elevation there, a copy elsewhere):
    // the shadow of a row depends on the terrain between it and the sun, so
    // each instance sweeps its own rows over the whole terrain instead of
    // waiting for instance 0.
    double** wholeElevation = nullptr;
    std::vector<unsigned char> wholeDataCells;
    bool terrainCopied = false;
    // Bounds the look-back of the sweep of the held rows; the terrain is
    // static, so it is found once with the terrain.
    ShadowRelief heldRowsRelief;
    // Slope and aspect terms of the held rows (row-major from the shadow
    // grid's first row, columns 1..ncols), computed at the first step: they
    // never change.
    std::vector<CellOrientation> orientation;

    // --- sun of the computed step and the current sub-step ---
    double noonAzimuth = 0.0, noonElevation = 0.0;
    double sunAzimuth = 0.0, sunElevation = 0.0, sunZenith = 0.0;
    double lightFraction = 0.0;
    int nightFlag = 0;
    double subStepRadiation = 0.0;
    double horizontalSum = 0.0;
    double elevationWeight = 0.0;

protected:
    bool sweepsShadow() const { return method == 1 || method == 2; }
    // Collective: wholeElevation and wholeDataCells from instance 0.
    void shareTerrain();
    bool correctsTemperature() const { return correctedTemperature != nullptr; }
    // In the spin-up with response units only the master cells are
    // computed; every other cell of a unit takes its master's value.
    bool leftToMaster(int row, int col) const { return masterHruGrid && masterHruGrid[row][col] == geometry.nodata; }
    // The ten section values, then the factor, shadow, slope radiation and
    // corrected temperature grids; closes the control file.
    void readSectionAndRegisterGrids();
    void registerNightTemperature();
    // Rows rowFrom..rowTo, 0 on the zone cells and nodata elsewhere,
    // registered at `index`; returns the data.
    double** registerZeroGrid(OwnedGrid& g, int index, const std::string& fileName, const std::string& name,
                              int writeCode, int rowFrom, int rowTo);
    // Gives back every owned grid and the terrain copies; safe at any point
    // of the start-up and twice.
    void releaseGrids();

    void copyNightTemperature();
    void computeSubStepSun(int day, int month, double t, double hs);
    void resetShadow();
    void sweepShadow();
    void addSlopeRadiation();
    void finishFactorAndTemperature();
};
