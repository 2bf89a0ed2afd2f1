// The configuration's services during a run: the driver calls them every
// step, after the start-up is done.
#include <algorithm>
#include <iterator>
#include <vector>

#include "base/DiagStream.h"
#include "config/CodeReplacement.h"
#include "config/GridStatistics.h"
#include "config/LanduseTable.h"
#include "config/MultilayerLanduseEntry.h"
#include "config/defaultini.h"

// Gives the model driver thin entry points for grid statistics, response units, periodic land-use
// grids, grid output and coupling. Nearly every method passes this object and the members it needs
// to a free function that does the work, so the state between steps stays in members such as
// spinUp, landuseStep and coupling. Where a free function shares the method's name, the leading ::
// is required, because the plain name would find the member instead.
void defaultini::holdOwnRowsOfGrids() {
    const int whole[] = {ZONE_GRID_POSITION,          ELEVATION_POSITION,        gridDefs.riverLinksPosition,
                         decomposition.regionsIndex, decomposition.helperIndex, decomposition.haloIndex};
    // The configuration's own entries: those its release frees.
    std::vector<int> positions;
    // Positions run two past configGridCount but stop at GRID_TABLE_SIZE - 2: a count of 40 gives
    // 1 to 42 if the table is large enough.
    const int last = std::min(configGridCount + 2, GRID_TABLE_SIZE - 2);
    for (int p = 1; p <= last; ++p)
        if (std::find(std::begin(whole), std::end(whole), p) == std::end(whole)) positions.push_back(p);
    holdOwnRowsOnInstanceZero(*this, positions);
}

void defaultini::createGridStatistics() {
    GridStatisticsSetup setup;
    setup.configGridCount = configGridCount;
    setup.areaWeightGrid = areaWeightGrid;
    setup.registry = statisticRegistry;
    setup.registryCapacity = registryCapacity;
    setup.outputListCount = outputListSize;
    setup.outputList = outputListCodes;
    setup.timeStepMinutes = timeStepMinutes;
    ::createGridStatistics(*this, setup);
}

void defaultini::flushGridStatistics() { ::flushGridStatistics(*this, configGridCount); }

void defaultini::releaseGridStatistics() { ::releaseGridStatistics(*this, configGridCount); }

// The list stays owned by this object and units is only a second pointer to it. The next call
// releases that list, so callers must fetch the pointer again and not keep an old one.
void defaultini::createHydrologicResponseUnits(int& spinUpSwitch, int& doTemperaturePreSpinUp,
                                               int& repeatCount, HruList*& units) {
    releaseHydrologicResponseUnits(hruList);
    ::createHydrologicResponseUnits(*this, spinUp, hruList, hruGrids, configGridCount);
    units = hruList;
    // Copied out only after the creation call, which is handed spinUp and may change it.
    spinUpSwitch = spinUp.spinUpSwitch;
    doTemperaturePreSpinUp = spinUp.doTemperaturePreSpinUp;
    repeatCount = spinUp.repeatCnt;
}

void defaultini::updatePeriodicGrids(int minute, int hour, int day, int month, int year,
                                     int intervalMinutes) {
    PeriodicLanduse pl;
    pl.layerGrids = layerGrids;
    pl.position = landusePosition;
    // A re-read land-use grid gets the same code check as at start-up.
    pl.replaceCodes = [this](int position) {
        std::vector<MultilayerLayerCodes> layers;
        if (multilayerTable) {
            // Entry 0 holds the number of entries in its code field; the real entries start at 1.
            for (int i = 1; i <= multilayerTable[0].code; ++i) {
                MultilayerLanduseEntry& e = multilayerTable[i];
                // Takes the addresses of the entry's two code fields, so the check reaches the
                // table's own data and not a copy.
                layers.push_back({e.code, e.layerCount, &e.layerCodes, &e.layerCodesAsRead});
            }
        }
        // Builds the same count-first layout: table codes 4, 7 and 9 become {3, 4, 7, 9}, and a
        // null table becomes {0}.
        TableCodes codes{landuseTable ? landuseTable[0].code : 0};
        for (int p = 1; p <= codes[0]; ++p) codes.push_back(landuseTable[p].code);
        // A null pointer tells the check that there is no multilayer table, as distinct from one
        // without entries.
        checkLanduseCodes(*this, position, codes, multilayerTable ? &layers : nullptr);
    };
    ::updatePeriodicGrids(*this, configGridCount, pl, minute, hour, day, month, year, intervalMinutes);
}

// The input bundle is rebuilt on each call, while landuseStep is a member and carries its state
// from step to step.
void defaultini::updateMultilayerParameters(int minute, int hour, int day, int month, int year,
                                            int intervalMinutes) {
    ::updateMultilayerParameters(*this, LanduseStepInput{landuseGrids, layerGrids, landuseTable}, landuseStep,
                                 minute, hour, day, month, year, intervalMinutes);
}

void defaultini::writeStandardGrids(int minute, int hour, int day, int month, int year) {
    ::writeStandardGrids(*this, configGridCount, varGrids, minute, hour, day, month, year);
}

void defaultini::writeVariableGrids(int minute, int hour, int day, int month, int year) {
    ::writeVariableGrids(*this, varGrids, minute, hour, day, month, year);
}

bool defaultini::isCouplingActive() { return coupling.isActive(); }
char defaultini::getCouplingMode() { return coupling.couplingPeriod; }
// The pointer belongs to the string member and is valid only until that string changes.
const char* defaultini::getSemaphoreFileName() { return coupling.semaphoreFileName.c_str(); }
int defaultini::getCouplingWaitInterval() { return static_cast<int>(coupling.couplingWaitInterval); }

// Takes the date from year down to hour, the reverse of writeCouplingOutput. All are int, so the
// compiler won't notice swapped arguments.
void defaultini::readExternalGrids(int year, int month, int day, int hour) {
    ::readExternalGrids(*this, coupling, year, month, day, hour);
}

bool defaultini::hasExternalGroundwaterTable() { return coupling.hasExternalGroundwaterTable(); }
int defaultini::getExternalTimeStep() { return coupling.externalTimeStep; }

void defaultini::accumulateCouplingOutput() { ::accumulateCouplingOutput(*this, coupling); }

// Any nonzero change flag counts as true, so 2 or -1 acts like 1.
void defaultini::writeCouplingOutput(int hour, int day, int month, int year, int hourChanged,
                                     int dayChanged, int monthChanged, int yearChanged) {
    ::writeCouplingOutput(*this, coupling, hour, day, month, year, hourChanged != 0, dayChanged != 0,
                          monthChanged != 0, yearChanged != 0);
}

const char* defaultini::getNotifySemaphoreName() { return coupling.notifySemaphoreName.c_str(); }
const char* defaultini::getNotifySemaphoreContent() { return coupling.notifySemaphoreContent.c_str(); }

// Works on the registry the caller passes, not on the statisticRegistry member that
// createGridStatistics uses.
void defaultini::linkCouplingGrids(StatisticRegistryEntry* registry, int capacity) {
    ::linkCouplingGrids(*this, coupling, registry, capacity);
}
