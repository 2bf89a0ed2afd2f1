// Interception storage, throughfall and interception evaporation, with snow
// held in the canopy. Construction, section and release here
// (Interzep.cpp), the step in Interzep_step.cpp, the bucket in
// InterceptionKernels.h and the canopy snow in CanopySnow.h.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/teilmodellklasse.h"
#include "landsurface/ModuleGrids.h"

class GridStack;

class interzeptionsmodellklasse : public teilmodellklasse {
public:
    // Section "interception_model" (required).
    interzeptionsmodellklasse(int* errorCode, const SubmodelContext& context,
                              StatisticRegistryEntry* registry, int registryCapacity);
    ~interzeptionsmodellklasse() override;

    void flushOutputs() override;
    virtual void runTimeStep(int minute, int hour, int day, int month, int year);
    // The interception method; 11 and above run before the snow model.
    virtual int getInterceptionMethod();
    // The snow model's rain/snow transition half-width (K) and threshold (°C),
    // and whether a snow model runs to take the snow the leaves let fall.
    virtual void setRainSnowParameters(double transitionWidth, double thresholdTemperature,
                                       bool snowModelRuns = true);
    void initTracers(int* errorCode, int count, TracerInfo* tracers,
                     StatisticRegistryEntry* registry, int registryCapacity) override;
    void releaseTracers() override;
    void releaseAll() override;

    int interceptionMethod = 0;
    int startFromGrids = 0;
    double maximumThickness = 0.0;
    int layers = 1;
    int arcVeg = 0;
    bool canopySnow = false;    // methods 21 and above
    bool canopyEnergy = false;  // methods 31 and above
    double minimumLai = 0.0, minimumRoughness = 0.0, laiScaling = 1.0;
    double transzone = 0.0;
    double T0R = 0.0;
    bool snowModelRuns = true;

    // per layer 1..n
    std::vector<double**> landuse, lai, coverage, roughness, canopyResistance, interceptionResistance, tileFraction;
    // per index 0..n
    std::vector<double**> potentialTranspiration, potentialInterception, realTranspiration;
    std::vector<OwnedGrid> storage, evaporation, throughfall;
    ZoneStatistics storageStat, evaporationStat, throughfallStat;
    double** waterInput = nullptr;
    double** elevation = nullptr;
    double** glacier = nullptr;
    std::vector<double**> tracerInput;  // 1..tracerCount
    std::vector<double> tracerDecay;    // 1..tracerCount: this module's decay factor per step

    // canopy snow
    enum CanopyGrid {
        LOAD, ALBEDO, AGE, SUBLIMATION, UNLOAD_SOLID, UNLOAD_LIQUID, TEMPERATURE, HUMIDITY, RADIATION, WIND,
        LONGWAVE, ENERGY_BALANCE, CANOPY_TEMPERATURE, CANOPY_TEMPERATURE_OLD, DUMMY, CANOPY_GRID_COUNT
    };
    OwnedGrid canopy[CANOPY_GRID_COUNT];
    ZoneStatistic canopyStat[CANOPY_GRID_COUNT];
    double** airTemperature = nullptr;
    double** globalRadiation = nullptr;
    double** windSpeed = nullptr;
    double** humidity = nullptr;
    double** cloudiness = nullptr;
    double** groundAlbedo = nullptr;
    double** snowStorageTotal = nullptr;
    double** snowSurfaceTemperature = nullptr;
    GridStack* temperatureStack = nullptr;
    // The stack's grids in the storage content file (canopy snow): read with
    // the soil model's read codes 1 and 3; written, collectively, when the
    // module is released after the soil model wrote the file.
    void carryTemperatureStack(const char* storageFileName, int readCode);
    void writeTemperatureStack();
    std::string stackStateFile;
    ModelDate lastStep{-1, -1, -1, -1, -1};

protected:
    void readSection(StatisticRegistryEntry* registry, int capacity);
    void readArcVegSection();
    void takeInputGrids();
    void registerLayerGrids(StatisticRegistryEntry* registry, int capacity, const std::string names[3],
                            const int writeCodes[3], const std::string statNames[3], const int statCodes[3]);
    void registerCanopyGrids(StatisticRegistryEntry* registry, int capacity, const std::string names[15],
                             const int writeCodes[15], const std::string statNames[15], const int statCodes[15]);
    double capacityOf(int layer, int r, int c) const;
    double canopyStep(int r, int c, double precipitation, double weight);
    void pushTemperature();
    void singleLayer(int r, int c, double input, double weight);
    void multiLayer(int r, int c, double input, double weight);
    void glacierPart(int r, int c, double g);
    // Tracers of a single-layer cell around the filling of its storage:
    // storageBefore is the storage before, input the water offered.
    void tracersFill(int r, int c, double input, double coverage, double capacity, double storageBefore);
    void tracersStatistics(int r, int c, double storageNow);
};
