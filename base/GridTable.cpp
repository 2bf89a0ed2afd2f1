/*
 * Builds, fills, empties and searches the table of named grids. registerGrid writes the entry at
 * an index chosen by the caller, copies the texts and makes accumulators as the digits of the
 * write code ask; releaseGrid undoes this for one index. The lookups compare names from entry 1
 * upwards and, from entry 2 on, stop at the first unused entry, so the table has to be filled
 * without gaps. findGrid answers 0 for a missing name, while the getGridIndex methods end in a
 * fatal error.
 */
#include "base/GridTable.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/modelobject.h"

namespace {

constexpr int GRID_NAME_SIZE = 101;
constexpr int LAST_GRID_INDEX = GRID_TABLE_SIZE - 2;  // 999: index 1000 is refused

// A null on either side is no match, so an entry without a name is not found even by a null search
// name.
bool sameName(const char* entryName, const char* name) {
    return entryName && name && std::strcmp(entryName, name) == 0;
}

// Building a std::string from a null pointer is undefined, so null becomes an empty text in the
// messages.
std::string textOf(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace

GridTableEntry* newGridTable() {
    GridTableEntry* table = new GridTableEntry[GRID_TABLE_SIZE]();
    // Entry 0 keeps its zeros: index 0 is the "not found" answer of the lookups and holds no grid.
    for (int i = 1; i < GRID_TABLE_SIZE; ++i) {
        GridTableEntry& e = table[i];
        e.stackLevels = 1;
        e.stepCount = 1.0;
        e.periodicity[0] = -1;
        e.periodicity[1] = -1;
        e.persistent = 1;
        e.readCode = 1;
    }
    return table;
}

// Frees the array alone. The entries have no destructor, so buffers and accumulators they still
// hold must be released through releaseGrid first.
void deleteGridTable(GridTableEntry* table) { delete[] table; }

namespace {

// Accumulator grids and their file-name buffers belong to the entry. What is
// freed is decided by the pointers, not by the write-code digits, and every
// pointer is cleared: releasing twice or registering again stays safe.
void freeAccumulators(modelobject& owner, GridTableEntry& e) {
    const int ncols = owner.geometry.ncols;
    const int nrows = owner.geometry.nrows;
    double*** grids[] = {&e.sumGrid, &e.minGrid, &e.maxGrid, &e.vegPeriodGrid};
    char** names[] = {&e.sumFileName, &e.minFileName, &e.maxFileName, &e.vegPeriodFileName};
    for (int i = 0; i < 4; ++i) {
        // The row bounds must still be those the grids were allocated with, so registerGrid calls
        // this before it stores the new ones.
        if (*grids[i]) owner.freeMatrix(*grids[i], e.rowFrom, e.rowTo, 1, ncols, nrows);
        *grids[i] = nullptr;
        std::free(*names[i]);
        *names[i] = nullptr;
    }
}

}  // namespace

// Stores the data and stack pointers as they are, without copying the values, but copies the texts
// into buffers of the entry. Both range checks come before the entry is touched.
void modelobject::registerGrid(int index, const char* fileName, double** data, double*** stack, int stackLevels,
                               const char* name, int writeCode, int rowFrom, int rowTo) {
    if (index == LAST_GRID_INDEX + 1) {
        const std::string message = "FATAL: no free grid in memory,(max. " + std::to_string(LAST_GRID_INDEX + 1) + ")!";
        fatalError(diag, message.c_str(), ErrorCode::GridTableFull);
    }
    if (index < 1 || index > LAST_GRID_INDEX) {
        const std::string message = "FATAL: grid table index " + std::to_string(index) + " outside 1 to " +
                                    std::to_string(LAST_GRID_INDEX) + " for grid " + textOf(name) + "!";
        fatalError(diag, message.c_str(), ErrorCode::GridTableFull);
    }
    GridTableEntry& e = gridTable[index];
    // An entry registered again without release gets fresh accumulators.
    freeAccumulators(*this, e);

    if (!e.fileName) e.fileName = static_cast<char*>(allocBytes(TEXT_BUFFER, 1));
    std::strncpy(e.fileName, fileName ? fileName : "", TEXT_BUFFER - 1);
    e.fileName[TEXT_BUFFER - 1] = '\0';
    // An output name that is already there survives a new registration. The flag records that the
    // buffer was made here, which is what lets releaseGrid free it.
    if (!e.outputName) {
        e.outputName = static_cast<char*>(allocBytes(TEXT_BUFFER, 1));
        std::strcpy(e.outputName, e.fileName);
        e.ownsOutputName = 1;
    }
    if (!e.name) e.name = static_cast<char*>(allocBytes(GRID_NAME_SIZE, 1));
    std::strncpy(e.name, name ? name : "", GRID_NAME_SIZE - 1);
    e.name[GRID_NAME_SIZE - 1] = '\0';

    e.data = data;
    e.stack = stack;
    e.stackLevels = stackLevels;
    // Each decimal digit of the write code steers one output. Code 2315 gives units 5, tens 1,
    // hundreds 3 (minimum and maximum) and thousands 2.
    e.writeUnits = writeCode % 10;
    e.writeTens = (writeCode % 100) / 10;
    const int hundreds = (writeCode % 1000) / 100;
    e.wantMin = (hundreds == 1 || hundreds == 3) ? 1 : 0;
    e.wantMax = (hundreds == 2 || hundreds == 3) ? 1 : 0;
    e.vegPeriodMode = (writeCode % 10000) / 1000;
    e.rowFrom = rowFrom;
    e.rowTo = rowTo;
    e.stepCount = 0.0;
    e.periodPartial = 0;
    e.minMaxStarted = 0;

    // Allocates with the same row bounds that were stored in the entry above, as freeAccumulators
    // will read them from there.
    auto accumulator = [&](double**& grid, char*& copy, long long copySize) {
        grid = allocMatrix(rowFrom, rowTo, 1, geometry.ncols, geometry.nrows);
        copy = static_cast<char*>(allocBytes(copySize, 1));
        std::strncpy(copy, e.fileName, copySize - 1);
    };
    // Code 2315 makes all four accumulators, code 5 makes none and leaves the pointers null.
    if (e.writeTens != 0) accumulator(e.sumGrid, e.sumFileName, TEXT_BUFFER);
    if (e.wantMin) accumulator(e.minGrid, e.minFileName, TEXT_BUFFER - 1);
    if (e.wantMax) accumulator(e.maxGrid, e.maxFileName, TEXT_BUFFER - 1);
    if (e.vegPeriodMode != 0) accumulator(e.vegPeriodGrid, e.vegPeriodFileName, TEXT_BUFFER - 1);
}

// Ignores an index outside the table, unlike registerGrid. The data and stack are dropped but not
// freed, as they belong to whoever registered them. An entry released at index 2 or above ends the
// searches there, hiding the entries behind it until it is registered again.
void modelobject::releaseGrid(int index) {
    if (index < 0 || index >= GRID_TABLE_SIZE) return;
    GridTableEntry& e = gridTable[index];
    std::free(e.fileName);
    e.fileName = nullptr;
    std::free(e.name);
    e.name = nullptr;
    e.writeUnits = 0;
    e.stackLevels = 0;
    e.data = nullptr;
    e.stack = nullptr;
    e.stepCount = 0.0;
    freeAccumulators(*this, e);
    // The digits writeTens, wantMin, wantMax and vegPeriodMode keep their values.
    if (e.ownsOutputName) {
        std::free(e.outputName);
        e.outputName = nullptr;
        e.ownsOutputName = 0;
    }
}

// Entry 1 is compared by name alone and does not end the scan when unused. Of duplicate names the
// lowest index wins.
int modelobject::findGrid(const char* name, bool scanPastEmptyData) {
    if (sameName(gridTable[1].name, name)) return 1;
    for (int i = 2; i <= LAST_GRID_INDEX; ++i) {
        const GridTableEntry& e = gridTable[i];
        if (!e.fileName) return 0;
        // If entry 2 has a stack but no data, a grid at entry 3 is found with scanPastEmptyData
        // and reported as 0 without it.
        if (!e.data && !scanPastEmptyData) return 0;
        if (sameName(e.name, name)) return i;
    }
    return 0;
}

namespace {

// The lookup of the fatal searches: stops at the first entry without a name.
int searchByName(const GridTableEntry* table, const char* name) {
    if (sameName(table[1].name, name)) return 1;
    for (int i = 2; i <= LAST_GRID_INDEX; ++i) {
        if (!table[i].name) return 0;
        if (sameName(table[i].name, name)) return i;
    }
    return 0;
}

// The fatal entry of a lookup of several names of which none is registered.
[[noreturn]] void noneOfTheGridsFound(DiagStream* diag, const std::string& names, const char* moduleName) {
    const std::string message =
        "FATAL: \n---------------- !!! ERROR !!!  ------------------------------------\n"
        "Wether " + names + " \nwhere found in memory,\n"
        "One of these data sets has to be present within " + textOf(moduleName) + " \n"
        "If the data are to be interpolated, please specify an interpolatior for\n" + names + " in the control file,\n"
        "or read it as a standard grid \n"
        "-----------------------------------------------------------------------\n";
    fatalError(diag, message.c_str(), ErrorCode::MissingGrid);
}

}  // namespace

// Returns an index of at least 1 or does not return, so callers need no check for 0. Entries
// without data are found too.
int modelobject::getGridIndex(const char* name) {
    const int index = searchByName(gridTable, name);
    if (index != 0) return index;
    const std::string message = "FATAL: \n---------------- !!! ERROR !!!  --------------------------\n" + textOf(name) +
                                " not found in memory,\nThese data are needed within " + textOf(moduleName) +
                                " \nif they are interpolated data, please specify an interpolator for\n" +
                                textOf(name) +
                                " in the control file or read it in as a standardfile,\n"
                                "-----------------------------------------------------------\n";
    fatalError(diag, message.c_str(), ErrorCode::MissingGrid);
}

// The order of the arguments is the priority: name1 wins even if name2 sits at a lower index. The
// error is raised after all three have failed.
int modelobject::getGridIndexOf3(const char* name1, const char* name2, const char* name3) {
    for (const char* name : {name1, name2, name3}) {
        const int index = searchByName(gridTable, name);
        if (index != 0) return index;
    }
    noneOfTheGridsFound(diag, textOf(name1) + ", " + textOf(name2) + " or " + textOf(name3), moduleName);
}

int modelobject::getGridIndexOf4(const char* name1, const char* name2, const char* name3, const char* name4) {
    for (const char* name : {name1, name2, name3, name4}) {
        const int index = searchByName(gridTable, name);
        if (index != 0) return index;
    }
    noneOfTheGridsFound(diag, textOf(name1) + ", " + textOf(name2) + ", " + textOf(name3) + " or " + textOf(name4),
                        moduleName);
}
