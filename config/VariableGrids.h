// Variable grids: grids that sub-models change during the run, listed in
// [variable_grids] and either read from a file or made from a default value.
#pragma once

#include <vector>

#include "base/modelobject.h"

// What the configuration object keeps of the variable grids.
struct VariableGrids {
    int count = 0;
    int firstPosition = 0;        // first free grid-table position when the section was read
    std::vector<int> readCodes;   // 1..count (element 0 unused)
    double** soilStorage = nullptr;  // data of the grid identified "soil_storage", shared
};

// Reads [variable_grids] from a fresh handle on the preprocessed control file
// mo.controlFileName (mo.controlFile is left as it was) and registers grid j
// at configGridCount + 2 + j: read from its file with read code 1, otherwise
// made from its default value inside the zone grid. Raises configGridCount by
// the number of grids. firstOwnRow..lastOwnRow are this instance's rows.
// Collective; failures are thrown (28, 17, 12, and those of the grid reader).
void readVariableGrids(modelobject& mo, VariableGrids& variables, int& configGridCount, int firstOwnRow,
                       int lastOwnRow);
