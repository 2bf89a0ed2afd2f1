// Lockstep coupling with an external model through files: at each coupling
// time the external model's grids are read into model grids (and their files
// renamed or deleted, the external model's semaphore file deleted); at the
// end of each coupling period the grids and zone statistics the external
// model asks for are written. The semaphore dialogue itself is the driver's.
#pragma once

#include <string>
#include <vector>

#include "base/modelobject.h"

struct StatisticRegistryEntry;

struct ExternalReadGrid {
    std::string fileName;
    std::string internalName;  // grid-table name of the model grid to fill
    int fillCode = 0;          // hole filling of the grid reader
    int renameCode = 0;        // 1 rename after reading, 0 delete, other: keep
    int gridIndex = 0;         // set by linkCouplingGrids
};

struct ExternalWriteGrid {
    std::string fileName;
    std::string internalName;
    std::string writeCode;           // Sum, Mean, SumTotal[_D|_M|_DM|_Y|_MY|_DMY]; other: current value
    int gridIndex = 0;               // set by linkCouplingGrids
    double** accumulator = nullptr;  // rows 1..nrows, for Sum, Mean and SumTotal*
};

struct ExternalStatistic {
    std::string fileName;
    std::string internalName;  // searched in the statistic titles
    std::string writeCode;
    StatisticRegistryEntry* entry = nullptr;  // instance 0 only
};

// The settings of [ExternalCoupling] and the state of the coupling output.
struct CouplingState {
    int couplingMode = 0;  // active only when 1
    std::string semaphoreFileName;
    long couplingWaitInterval = 100;  // milliseconds
    char couplingPeriod = 'I';        // I, H, D, M or Y
    int externalTimeStep = 0;         // minutes
    std::vector<ExternalReadGrid> readGrids;
    std::vector<ExternalWriteGrid> writeGrids;
    std::vector<ExternalStatistic> statistics;
    std::string notifySemaphoreName;
    std::string notifySemaphoreContent;
    StatisticRegistryEntry* registry = nullptr;
    int registryCapacity = 0;
    int couplingStepCount = 0;

    bool isActive() const { return couplingMode == 1; }
    // A grid read into "GWTableExtern": the groundwater model takes the
    // external time step.
    bool hasExternalGroundwaterTable() const;
};

// Reads [ExternalCoupling] (optional) from the preprocessed control file
// mo.controlFileName, opened as mo.controlFile and left open for the closing
// stage. Makes the accumulator grids. Failures are thrown (14, 17, 10).
void readCouplingParameters(modelobject& mo, CouplingState& state);

// Once all sub-models have published their statistics: resolves the grid
// names (1003, 1004) on every instance and, on instance 0, the statistic
// names in the registry (1005).
void linkCouplingGrids(modelobject& mo, CouplingState& state, StatisticRegistryEntry* registry, int capacity);

// Reads every external grid into its model grid, then (instance 0) renames or
// deletes its file, and deletes the semaphore file. Exchange files that are
// symbolic links, not regular or not owned by the running user are refused
// (EXCHANGE_FILE_REFUSED). Collective; every instance throws alike.
void readExternalGrids(modelobject& mo, CouplingState& state, int year, int month, int day, int hour);

// Within a coupling period, after every step. Collective.
void accumulateCouplingOutput(modelobject& mo, CouplingState& state);
// At the end of a coupling period: writes the grids (gathered on instance 0)
// and the statistics files, each replaced as a whole. Collective.
void writeCouplingOutput(modelobject& mo, CouplingState& state, int hour, int day, int month, int year,
                         bool hourChanged, bool dayChanged, bool monthChanged, bool yearChanged);

// Frees the accumulators (with mo's geometry) and clears the lists.
void releaseCoupling(modelobject& mo, CouplingState& state);
