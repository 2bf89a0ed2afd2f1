// Potential and real evapotranspiration and the evaporation from snow.
// Per cell and vegetation layer the potential transpiration, interception
// evaporation and soil evaporation by Penman-Monteith (or HAMON, WENDLING,
// HAUDE for one layer); after the soil model's sub-steps the real totals.
// Construction, section and release here (Etpetr.cpp); the per-step cell
// loops in Etpetr_step.cpp; the equations in EvapotranspirationKernels.h.
#pragma once

#include <functional>

#include <string>
#include <vector>

#include "framework/teilmodellklasse.h"
#include "landsurface/ModuleGrids.h"

class verdunstungsmodellklasse : public teilmodellklasse {
public:
    // Section "evapotranspiration" (required).
    verdunstungsmodellklasse(int* errorCode, const SubmodelContext& context,
                             StatisticRegistryEntry* registry, int registryCapacity);

    void flushOutputs() override;
    virtual int solveQuadratic(double a, double b, double& r1, double& r2);
    virtual double saturationVaporPressure(double T);
    virtual void setSolidSnowStorageGrid(double** grid);
    virtual void setRadiationCorrectionGrid(double** grid);
    virtual void runTimeStep(int minute, int hour, int day, int month, int year);
    virtual void computeSnowEvaporation(int minute, int hour, int day, int month, int year);
    virtual void beginSubSteps(int minute, int hour, int day, int month, int year, int subStep);
    virtual void runSubStep(int minute, int hour, int day, int month, int year, int subStep);
    virtual void endSubSteps(int minute, int hour, int day, int month, int year, int subStep);
    virtual void initLakes(const char* lakeSection);
    virtual void setSnowModelMethod(int method);
    // True when the potential evaporation is the soil's share of layer 1's
    // demand rather than a demand of its own (HAMON, WENDLING, HAUDE): what
    // pays layer 1 then pays that share too, also water standing on the
    // ground in the soil model.
    virtual bool evaporationInLayerOne();
    // The snow model's storages follow the snow taken by evaporation: the
    // driver hands over the snow model's operation (row, column, mm taken
    // off the glacier), called for every cell whose solid storages this
    // module changed or copied, so that the totals (and the layered pack)
    // agree with them before anything reads them.
    virtual void setSnowEvaporationTaken(std::function<void(int, int, double)> taken);
    std::function<void(int, int, double)> snowEvaporationTaken;
    void releaseAll() override;
    // The relative-sunshine accumulator with its daylight state and count
    // travels in a section of instance 0's storage content file (the one
    // the soil model names): written at the end of the run, read with the
    // soil model's read code (1 or 3).
    void carrySunshineState(const char* storageFileName, int readCode);

    // --- settings ---
    int method = 0;  // 1 Penman-Monteith, 2 HAMON, 3 WENDLING, 4 HAUDE
    double hamonCoefficients[14] = {0};
    double haudeCoefficients[14] = {0};
    double coastFactor = 0.0;
    double radiationCoefficients[4] = {0};
    double sunshineCoefficients[4] = {0};
    double sunshineThreshold = 0.0;
    double turbidity[2] = {0};
    double heightScale = 0.0;
    double amplitudes[14] = {0};
    double dayFraction = 0.0;
    double nightFraction = 0.0;
    double annualVariability = 0.0;
    double openWaterHamonFactor = 1.0;
    int lakeSwitch = 0;
    int lakeInitMethod = 0;
    double albedoOpenWater = 0.0;
    double z0OpenWater = 0.0;
    int arcVeg = 0;
    int snowMethod = 0;
    int layers = 1;

    int inputMask = 0;
    bool netRadiation = false;

    // --- input grids (not owned); per-layer vectors hold 1..layers ---
    double** temperature = nullptr;
    double** nightTemperature = nullptr;
    double** elevation = nullptr;
    double** albedo = nullptr;
    double** airPressure = nullptr;
    double** humidity = nullptr;
    double** vapour = nullptr;
    double** radiation = nullptr;
    double** sunshine = nullptr;
    double** wind = nullptr;
    double** soilResistance = nullptr;
    double** glacier = nullptr;
    bool glacierIsCode = false;
    double** lakeCodes = nullptr;
    double** ponding = nullptr;
    double** landuse0 = nullptr;
    std::vector<double**> landuse, lai, rootDepth, coverage, canopyResistance, interceptionResistance, roughness,
        tileFraction;
    double** radiationCorrectionGrid = nullptr;
    double** solidSnowStorage = nullptr;
    double** glacierSnowEvaporation = nullptr;
    double** glacierSolidSnow = nullptr;
    double** interceptionEvaporation = nullptr;
    bool glacierSnowLookedUp = false;

    // --- owned grids; per-layer vectors hold 0..layers ---
    std::vector<OwnedGrid> potentialTranspiration, realTranspiration, potentialInterception;
    OwnedGrid potentialEvaporation, realEvaporation, snowEvaporation, correctedRadiation, cloudiness,
        sunshineSum;
    ZoneStatistics potentialTranspirationStat, realTranspirationStat, potentialInterceptionStat;
    ZoneStatistic potentialEvaporationStat, realEvaporationStat, snowEvaporationStat, radiationStat,
        cloudinessStat;

    // --- per-step state ---
    std::vector<double> cosZenith;  // 1..m
    std::vector<double> clearSkyWeight, clearSkyExponent;
    int subIntervals = 0;
    double subHours = 0.0;
    double transmissivity = 0.0;
    double amplitudeOfDay = 0.0;
    double annualShift = 0.0;
    int daylightState = 0;
    int daylightSteps = 0;


protected:
    void readSection(StatisticRegistryEntry* registry, int capacity);
    void readMonthlyCoefficients(char* line);
    void readNumbers(double* target, int count, const char* what, char* line);
    // The next word of the control file as one finite number in the range
    // of rangeKey (none when null); false when that word is no number at
    // all, a stop when it is a damaged one.
    bool readCoefficient(double& value, const char* what, const char* rangeKey);
    void readArcVegSection();
    void takeInputGrids();
    void registerOutputGrids(StatisticRegistryEntry* registry, int capacity, const std::string names[6],
                             const int writeCodes[6], const std::string statNames[8], const int statCodes[8]);
    void prepareSun(int localHour);
    void prepareSunshineAccumulator();
    std::string sunshineStateFile;
    void readSunshineState();
    void writeSunshineState();
    double monthlyValue(const double* table, int day, int month, double before, double after) const;
    bool isLake(int r, int c) const;
    double glacierShare(int r, int c) const;
    // Methods 2-4: the soil's evaporation demand within what layer 1 left.
    double soilDemandLeft(int r, int c, double layerOneLeft, double ePot) const;
    void computeCell(int r, int c);
    // In response-unit mode: a cell that is not its unit's representative
    // takes the representative's values; false for representatives and
    // outside that mode. (mr, mc) is the representative cell.
    bool representedBy(int r, int c, int& mr, int& mc) const;
    std::vector<std::pair<int, int>> hruMasterCells;
    void addPotentialStatistics();
    std::string stepFileName(const std::string& name, int layer) const;
};
