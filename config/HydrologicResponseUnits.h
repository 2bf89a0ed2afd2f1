// Hydrologic response units of the spin-up: cells whose values in a set of
// class grids fall into the same classes form one unit, represented by its
// master cell. The units and their masters are those of the whole grid, the
// same on any number of instances: a unit's master is its first cell in row
// order, and the units are numbered from 1 in the order of their masters.
#pragma once

#include <string>
#include <vector>

#include "base/modelobject.h"

struct HydrologicResponseUnit {
    int number = 0;
    int reserved1 = 0;
    std::string key;  // the class key, e.g. "0012'0003'"
    int masterRow = 0;
    int masterColumn = 0;
    int reserved2 = 0;
    int masterInstance = 0;  // the instance that computes the master
    // Some cell of the unit lies on another instance than its master, so
    // the master's values travel to it every step.
    bool spansInstances = false;
};

// The first cell of a class key met by one instance (rows top down, columns
// left to right), and the instance.
struct HruCandidate {
    std::string key;
    int row = 0;
    int column = 0;
    int instance = 0;
};

// The units of the whole grid from every instance's candidates: each key's
// master is its first cell in row order, and the units are ordered by their
// masters, as one instance meets them.
std::vector<HruCandidate> unitsInGridOrder(std::vector<HruCandidate> candidates);

// Levels first..last of a stack that a unit's cells take from its master.
struct HruStackLevels {
    double*** stack = nullptr;
    int first = 0;
    int last = 0;
};

// Gives the instance's own cells that are not masters, of units whose
// master another instance computes, the master's values of the grids and
// stack levels; cells with their master on this instance are left to the
// caller's copy. Collective: every instance passes the same grids and stacks
// in the same order; nothing moves when no unit spans instances.
void copyFromDistantMasters(const modelobject& mo, const HruList& units, double** unitGrid, double** masterGrid,
                            const std::vector<double**>& grids, const std::vector<HruStackLevels>& stacks = {});

// Whether the cell takes its values from a master on another instance.
bool takesFromDistantMaster(const modelobject& mo, const HruList& units, double** unitGrid, double** masterGrid, int r,
                            int c);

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
