// The configuration's services during a run. Most of them are not built
// yet; each keeps its final signature so that the driver calls them now.
#include <cstdio>

#include "base/DiagStream.h"
#include "config/defaultini.h"

// Not yet built: a zone statistic for every standard grid with a statistics file.
void defaultini::createGridStatistics() {}

// Not yet built: writeStatisticBuffer of every standard-grid statistic.
void defaultini::flushGridStatistics() {}

// Not yet built: reading [SpinUp] and classifying the response units.
void defaultini::createHydrologicResponseUnits(int& spinUpSwitch, int& doTemperaturePreSpinUp,
                                               int& repeatCount, HruList*& units) {
    spinUpSwitch = 0;
    doTemperaturePreSpinUp = 0;
    repeatCount = 0;
    units = nullptr;
}

// Not yet built: periodic re-reading of the variable grids, then the land-use
// parameter outputs.
void defaultini::updatePeriodicGrids(int, int, int, int, int, int) {}

// Not yet built: the land-use parameter grids of the day.
void defaultini::updateMultilayerParameters(int, int, int, int, int, int) {}

void defaultini::writeStandardGrids(int minute, int hour, int day, int month, int year) {
    currentDate = ModelDate{minute, hour, day, month, year};
    // Not yet built: writeGridOutput of every standard grid.
}

void defaultini::writeVariableGrids(int minute, int hour, int day, int month, int year) {
    currentDate = ModelDate{minute, hour, day, month, year};
    // Not yet built: writeGridOutput of every variable grid.
}

bool defaultini::isCouplingActive() { return couplingActive != 0; }
char defaultini::getCouplingMode() { return couplingMode; }
const char* defaultini::getSemaphoreFileName() { return semaphoreFileName.c_str(); }
int defaultini::getCouplingWaitInterval() { return couplingWaitInterval; }

void defaultini::readExternalGrids(int, int, int, int) {
    // Not yet built: reading, renaming or deleting the external grids.
    // The semaphore file is taken away so that the next coupled step waits
    // for a new one.
    if (rank == 0 && !semaphoreFileName.empty()) std::remove(semaphoreFileName.c_str());
}

bool defaultini::hasExternalGroundwaterTable() { return externalGroundwaterTable != 0; }
int defaultini::getExternalTimeStep() { return externalTimeStep; }

// Not yet built: sums of the coupled outputs.
void defaultini::accumulateCouplingOutput() {}

// Not yet built: the coupled outputs of the period that ends.
void defaultini::writeCouplingOutput(int, int, int, int, int, int, int, int) {}

const char* defaultini::getNotifySemaphoreName() { return notifySemaphoreName.c_str(); }
const char* defaultini::getNotifySemaphoreContent() { return notifySemaphoreContent.c_str(); }

// Not yet built: resolving the coupled grids and statistics by name and title.
void defaultini::linkCouplingGrids(StatisticRegistryEntry*, int) {}
