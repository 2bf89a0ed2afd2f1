// Hydrologic response units of the spin-up: cells whose values in a set of
// class grids fall into the same classes form one unit, represented by its
// master cell. Units are numbered per instance from 1 in the order their
// first cell is met.
#pragma once

#include <string>

#include "base/modelobject.h"

struct HydrologicResponseUnit {
    int number = 0;
    int reserved1 = 0;
    std::string key;  // the class key, e.g. "0012'0003'"
    int masterRow = 0;
    int masterColumn = 0;
    int reserved2 = 0;
};

// What "[SpinUp]" tells the driver.
struct SpinUpSettings {
    int spinUpSwitch = 0;
    int doTemperaturePreSpinUp = 0;
    int repeatCnt = 0;
};

// The grids "HydrologicResponseUnits" and "MasterHydrologicResponseUnits"
// with their grid-table positions (0 when not made).
struct HruGridState {
    double** units = nullptr;
    double** masters = nullptr;
    int unitsPosition = 0;
    int mastersPosition = 0;
};

// Reads "[SpinUp]" from the control file named by mo.controlFileName and,
// with the spin-up on, builds the units of the instance's own cells, their
// grids (also set as mo.hruGrid and mo.hruMasterGrid) and writes them.
// list receives a new list (placeholder record first) that the caller
// releases with releaseHydrologicResponseUnits. Collective with the spin-up
// on. Throws 11, 12, 17, 28, 33, 1030, 1031.
void createHydrologicResponseUnits(modelobject& mo, SpinUpSettings& settings, HruList*& list, HruGridState& grids,
                                   int& configGridCount);
void releaseHydrologicResponseUnits(HruList*& list);
