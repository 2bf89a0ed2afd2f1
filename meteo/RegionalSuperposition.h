// Superposition of input grids by weighted regions: every entity of the
// section builds one output grid as the sum over the region layers of a
// cell and over its inputs of weight(region) * input value * layer share,
// registers it under its own name, writes it and keeps its own zone
// statistics.
#pragma once

#include <string>
#include <vector>

#include "framework/ModuleServices.h"
#include "framework/teilmodellklasse.h"

class RegionalSuperposition;

struct SuperpositionInput {
    std::string gridName;
    std::vector<int> regionCodes;       // as read
    std::vector<double> regionWeights;  // one per region, ascending code order
    double** inputGrid = nullptr;
    int inputGridIndex = 0;
};

class cSuperposition {
public:
    // Parses one block "name { ... }" and sets up the output grid and the
    // statistics. Failures are thrown as integer codes.
    cSuperposition(RegionalSuperposition* owner, const std::string& block);
    virtual ~cSuperposition() = default;

    virtual void writeOutputs();
    virtual void flushOutputs();
    virtual void superpose(int minute, int hour, int day, int month, int year);
    virtual void release();

    ModelDate date;
    GridGeometry geometry;
    int* zoneIndexTable = nullptr;
    int* regionPositions = nullptr;
    ColumnRange* columnRanges = nullptr;
    int regionCount = 0;
    int largestRegionCode = 0;
    int regionGridIndices[3] = {0, 0, 0};
    int shareGridIndices[3] = {0, 0, 0};
    double** regionGrids[3] = {nullptr, nullptr, nullptr};
    double** shareGrids[3] = {nullptr, nullptr, nullptr};
    double** zoneGrid = nullptr;
    std::string name;
    std::vector<SuperpositionInput*> inputs;
    RegionalSuperposition* owner = nullptr;
    OwnedGrid output;
    double** outputGrid = nullptr;  // output's data
    int writeCode = 0;
    std::string outputGridFile;
    ZoneRecord* zoneRecords = nullptr;
    zonalstatistic* statistic = nullptr;
    int statCode = 0;
    std::string statisticFile;
    char statisticFileName[TEXT_BUFFER] = "";
    double** mpiRegions = nullptr;
    int instance = 0;

private:
    void parse(const std::string& block);
    void readInput(std::string& rest);
    void setUp();
    [[noreturn]] void missingKey(const char* key) const;
};

class RegionalSuperposition : public teilmodellklasse {
public:
    // Section "RegionalSuperposition" (required). Failures are thrown.
    RegionalSuperposition(const SubmodelContext& context, StatisticRegistryEntry* registry,
                          int registryCapacity, int regionCount, int maxRegionCode,
                          RegionRecord* regionTable, int* regionIndex);

    virtual void writeOutputs();
    void flushOutputs() override;
    virtual void runTimeStep(int minute, int hour, int day, int month, int year);
    void releaseAll() override;

    int entityCount = 0;
    StatisticRegistryEntry* statisticRegistry = nullptr;
    int registryCapacity = 0;
    // regionCount of the base: number of distinct region codes.
    int largestRegionCode = 0;
    int* regionPositions = nullptr;  // code -> 1-based position, 0 for no region
    std::vector<cSuperposition*> entities;

private:
    void readEntities();
};
