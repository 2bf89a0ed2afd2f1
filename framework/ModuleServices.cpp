// Grid-table claims, owned grids, the storage-file check and the zone-statistic factory
// shared by the sub-models.
#include "framework/ModuleServices.h"

#include <cmath>
#include <sstream>
#include <string>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/MPIDistribution.h"
#include "statistics/zonalstatistic.h"

// The scan only reads the table and reserves nothing, so two calls with no registration between
// them return the same entry. A `from` at or past GRID_ENTRY_END skips the loop and yields
// GRID_ENTRY_END, which callers must test before using the result as an index.
int firstFreeEntry(const GridTableEntry* table, int from) {
    for (int i = from < 1 ? 1 : from; i < GRID_ENTRY_END; ++i)
        if (!table[i].name || table[i].name[0] == '\0') return i;
    return GRID_ENTRY_END;
}

namespace {

[[noreturn]] void tableFull(DiagStream* diag, const TableFullText& full) {
    fatalError(diag, std::string(full.before) + std::to_string(GRID_ENTRY_END) + full.after, ErrorCode::GridTableFull);
}

}  // namespace

int claimGridEntry(const GridTableEntry* table, DiagStream* diag, int from, const TableFullText& full) {
    const int index = firstFreeEntry(table, from);
    if (index >= GRID_ENTRY_END) tableFull(diag, full);
    return index;
}

int claimGridEntry(modelobject& owner, int from, const TableFullText& full) {
    return claimGridEntry(owner.gridTable, owner.diag, from, full);
}

// Checks room only, not whether the entries are free. With `first` at GRID_ENTRY_END - 2, a count
// of 2 ends on the last claimable entry and passes, while a count of 3 stops.
void requireGridEntries(modelobject& owner, int first, int count, const TableFullText& full) {
    if (first + count - 1 >= GRID_ENTRY_END) tableFull(owner.diag, full);
}

int claimGridBlock(modelobject& owner, int from, int count, const TableFullText& full) {
    const GridTableEntry* table = owner.gridTable;
    int first = firstFreeEntry(table, from);
    // When no free entry is left, `first` is GRID_ENTRY_END, so for a count of 1 or more the
    // condition fails and control reaches the stop below.
    while (first + count - 1 < GRID_ENTRY_END) {
        int next = first + 1;
        while (next < first + count && firstFreeEntry(table, next) == next) ++next;
        if (next == first + count) return first;
        // Every block starting between `first` and `next` would also contain the taken entry, so
        // the search can jump past it. For a count of 3 with 5 and 6 free and 7 taken, it resumes
        // at 8.
        first = firstFreeEntry(table, next + 1);  // entry `next` is taken
    }
    tableFull(owner.diag, full);
}

void registerOwnedGrid(teilmodellklasse& m, OwnedGrid& g, int index, const std::string& fileName,
                       const std::string& name, int writeCode, int rowFrom, int rowTo, double start) {
    registerOwnedGrid(m, g, index, fileName, name, writeCode, rowFrom, rowTo, start, m.geometry.nodata);
}

void registerOwnedGrid(teilmodellklasse& m, OwnedGrid& g, int index, const std::string& fileName,
                       const std::string& name, int writeCode, int rowFrom, int rowTo, double start,
                       double elsewhere) {
    // Allocation comes first because it sets the data pointer and row bounds that the fill and the
    // registration both read from `g`.
    allocateOwnedGrid(m, g, rowFrom, rowTo);
    fillOwnedGrid(m, g, start, elsewhere);
    registerAllocatedGrid(m, g, index, fileName, name, writeCode);
}

void fillOwnedGrid(const teilmodellklasse& m, OwnedGrid& g, double start, double elsewhere) {
    const GridGeometry& geo = m.geometry;
    for (int r = g.rowFrom; r <= g.rowTo; ++r) {
        // Tested first in the condition below, so the zone grid and ownsCell are consulted only
        // for the instance's own rows, even when `g` spans more rows.
        const bool ownRow = r >= geo.rowFrom && r <= geo.rowTo;
        for (int c = 1; c <= geo.ncols; ++c)
            g.data[r][c] = ownRow && m.zoneGrid[r][c] != geo.nodata && m.ownsCell(r, c) ? start : elsewhere;
    }
}

// Overwrites `g.data` without freeing it, so a grid already held must be released first. The stack
// and index stay as they were.
void allocateOwnedGrid(modelobject& m, OwnedGrid& g, int rowFrom, int rowTo) {
    const GridGeometry& geo = m.geometry;
    g.rowFrom = rowFrom;
    g.rowTo = rowTo;
    g.data = m.allocMatrix(rowFrom, rowTo, 1, geo.ncols, geo.nrows);
    g.borrowed = false;
}

void registerAllocatedGrid(modelobject& m, OwnedGrid& g, int index, const std::string& fileName,
                           const std::string& name, int writeCode, int levels) {
    g.index = index;
    m.registerGrid(index, fileName.c_str(), g.data, g.stack, levels, name.c_str(), writeCode, g.rowFrom, g.rowTo);
}

void keepWholeOnInstanceZero(modelobject& m, int index) {
    // An index outside 1..GRID_TABLE_SIZE - 1 is ignored silently, so 0 can stand for a grid that
    // was not registered.
    if (index > 0 && index < GRID_TABLE_SIZE) m.gridTable[index].wholeOnInstanceZero = 1;
}

void borrowGrid(const modelobject& m, OwnedGrid& g, int index) {
    // The reset drops whatever `g` held without freeing it. It also leaves the row range empty
    // (1..0), so loops over g.rowFrom..g.rowTo do nothing on a borrowed grid.
    g = OwnedGrid();
    g.index = index;
    g.data = m.gridTable[index].data;
    g.borrowed = true;
}

void releaseOwnedGrid(modelobject& m, OwnedGrid& g) {
    if (!g.borrowed) {
        if (g.stack) m.free3DMatrix(g.stack, g.rowFrom, g.rowTo);
        if (g.data) m.freeMatrix(g.data, g.rowFrom, g.rowTo, 1, m.geometry.ncols, m.geometry.nrows);
        // A grid that was allocated but not yet registered still has index 0; its memory is freed
        // and no table entry is touched.
        if (g.index > 0) m.releaseGrid(g.index);
    }
    // Null pointers and index 0 are what turn a second call into a no-op.
    g = OwnedGrid();
}

int OwnedGridList::keep(teilmodellklasse& m, OwnedGrid g, const std::string& fileName, const std::string& name,
                        int writeCode, int levels, int from) {
    // The grid is the list's from the call on: a full table must not leave
    // the module's allocation to nobody.
    int index = 0;
    try {
        index = claimGridEntry(m, from, full_);
        registerAllocatedGrid(m, g, index, fileName, name, writeCode, levels);
    } catch (...) {
        // `g` is this function's own copy, so the caller's copy still points to the freed memory
        // and must not be released again.
        releaseOwnedGrid(m, g);
        throw;
    }
    grids_.push_back(g);
    return index;
}

double** OwnedGridList::keepNew(teilmodellklasse& m, const std::string& fileName, const std::string& name,
                                int writeCode, int rowFrom, int rowTo, double start, double elsewhere, int* index) {
    OwnedGrid g;
    // The claim is evaluated as an argument, before anything is allocated, so a full table stops
    // here with no grid to clean up.
    registerOwnedGrid(m, g, claimGridEntry(m, 1, full_), fileName, name, writeCode, rowFrom, rowTo, start, elsewhere);
    grids_.push_back(g);
    if (index) *index = g.index;
    return g.data;
}

void OwnedGridList::releaseAll(teilmodellklasse& m) {
    for (auto it = grids_.rbegin(); it != grids_.rend(); ++it) releaseOwnedGrid(m, *it);
    grids_.clear();
}

// The difference is taken relative to the stored value, hence the separate branch for a stored 0,
// which would otherwise divide by zero. Stored 1000 against 1000.005 gives 5e-6 and matches;
// against 1000.02 it gives 2e-5 and differs.
bool storageValueDiffers(double stored, double control) {
    if (stored == 0.0) return control != 0.0;
    return std::fabs((stored - control) / stored) > 1e-5;
}

// Takes the run's value before the stored one, the reverse of storageValueDiffers; swapped
// arguments would compile and mislabel both values in the message.
void storageMismatch(DiagStream* diag, const char* who, const char* what, double control, double stored, int code) {
    std::ostringstream m;
    m << "FATAL: " << who << "error in storage file content reading " << what
      << ":\nvalue in actual control is:   " << control << "\nbut value in storage file is: " << stored
      << "\nQuorv throws...";
    fatalError(diag, m.str(), code);
}

zonalstatistic* makeZoneStatistic(modelobject& owner, StatisticRegistryEntry* registry, int registryCapacity,
                                  const ZoneStatisticSpec& spec) {
    int error = 0;
    const bool cells = spec.cellWeights;
    zonalstatistic* statistic =
        new zonalstatistic(&error, owner.diag, registry, registryCapacity, cells ? owner.relCellArea : nullptr,
                           cells ? owner.geometry.nrows : 1, cells ? owner.geometry.ncols : 1, spec.zones,
                           spec.zoneCount, spec.code, spec.precision, spec.fileName, owner.outputDir,
                           owner.outputListCount, owner.outputList, spec.minuteColumn);
    // The constructor reports failure through `error`, and the code is thrown as a plain int, so a
    // caller has to catch an int to handle it.
    if (error != 0) {
        delete statistic;
        throw error;
    }
    if (cells) statistic->presetSharedRows(rowsSharedWithOthers(owner));
    statistic->writeStatisticHeader(spec.title, spec.moduleName, registry, registryCapacity);
    return statistic;
}

zonalstatistic* makeZoneStatistic(teilmodellklasse& module, StatisticRegistryEntry* registry, int registryCapacity,
                                  ZoneRecord** zones, int zoneCount, int code, int precision, char* fileName,
                                  const char* title) {
    // Filled by position, so reordering the fields of ZoneStatisticSpec would shift these values.
    // An interval of 15 sets the minute column, 60 does not.
    const ZoneStatisticSpec spec{
        zones, zoneCount, code, precision, fileName, title, module.moduleName, module.timeInterval < 60.0, true};
    return makeZoneStatistic(module, registry, registryCapacity, spec);
}
