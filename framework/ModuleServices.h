// What every sub-model needs around its physics and used to write itself:
// claiming entries of the shared grid table, allocating, registering and
// releasing the grids it owns there, and making a zone statistic with its
// header, and checking what a storage file holds against the run. The verbs
// follow a module's life: claim, allocate and register, release.
#pragma once

#include <string>
#include <vector>

#include "base/GridTable.h"
#include "base/modelobject.h"
#include "base/types.h"
#include "framework/teilmodellklasse.h"

class DiagStream;
class zonalstatistic;
struct StatisticRegistryEntry;

// First position a module may not claim: the table's last entry stays free
// so that a full table is seen as such by every reader of it.
constexpr int GRID_ENTRY_END = GRID_TABLE_SIZE - 1;

// How a module words a full table. Each module's text is known to its users
// and tests, so it stays its own: the message is `before`, the first
// position that cannot be claimed, then `after`.
struct TableFullText {
    const char* before;
    const char* after;
};

// First entry at or after `from` (never before 1) without a name;
// GRID_ENTRY_END when every one up to it is taken.
int firstFreeEntry(const GridTableEntry* table, int from);

// The same entry, or a stop with the module's text (code GridTableFull).
int claimGridEntry(modelobject& owner, int from, const TableFullText& full);
// The same for a holder of the table that is no model object (the driver).
int claimGridEntry(const GridTableEntry* table, DiagStream* diag, int from, const TableFullText& full);

// Stops with the module's text unless `count` entries from `first` on lie
// before GRID_ENTRY_END (a module that must place a block of grids checks
// the room once before it starts).
void requireGridEntries(modelobject& owner, int first, int count, const TableFullText& full);

// First entry at or after `from` (never before 1) that begins `count` free
// entries side by side, all before GRID_ENTRY_END, or a stop with the
// module's text (code GridTableFull). For grids a module places next to
// each other: after the first free entry alone may come another holder's
// grid, which the second would overwrite.
int claimGridBlock(modelobject& owner, int from, int count, const TableFullText& full);

// A grid a module allocates, registers and releases itself, with the stack
// registered beside it where the module keeps levels.
struct OwnedGrid {
    double** data = nullptr;
    double*** stack = nullptr;
    int index = 0;
    int rowFrom = 1;
    int rowTo = 0;
    // Another holder's grid the module only uses (found in the table):
    // released by that holder, never here.
    bool borrowed = false;
};

// Allocates rows rowFrom..rowTo, `start` on the instance's own zone cells
// and nodata elsewhere, and registers it at `index`.
void registerOwnedGrid(teilmodellklasse& m, OwnedGrid& g, int index, const std::string& fileName,
                       const std::string& name, int writeCode, int rowFrom, int rowTo, double start);
// The same with `elsewhere` on the cells that are not the instance's own
// zone cells (a grid whose halo or outside cells hold a value of their own).
void registerOwnedGrid(teilmodellklasse& m, OwnedGrid& g, int index, const std::string& fileName,
                       const std::string& name, int writeCode, int rowFrom, int rowTo, double start,
                       double elsewhere);
// Rows rowFrom..rowTo allocated (not filled) into `g`, for a module that
// fills them its own way before it registers them.
void allocateOwnedGrid(modelobject& m, OwnedGrid& g, int rowFrom, int rowTo);
// Rows g.rowFrom..g.rowTo, columns 1..ncols: `start` on the instance's own
// zone cells, `elsewhere` on the others.
void fillOwnedGrid(const teilmodellklasse& m, OwnedGrid& g, double start, double elsewhere);
// Registers what `g` holds (read from a file or filled by the module: its
// grid, its stack of `levels`, rows g.rowFrom..g.rowTo) at `index`.
void registerAllocatedGrid(modelobject& m, OwnedGrid& g, int index, const std::string& fileName,
                           const std::string& name, int writeCode, int levels = 0);
// The sub-model works on every row of the grid at table entry `index` on
// instance 0 during the run: instance 0 keeps the configuration's grid whole.
void keepWholeOnInstanceZero(modelobject& m, int index);
// Uses the grid at table entry `index` without owning it.
void borrowGrid(const modelobject& m, OwnedGrid& g, int index);
// Frees the grid and its stack and gives its entry back (a borrowed grid is
// only forgotten); safe to call twice.
void releaseOwnedGrid(modelobject& m, OwnedGrid& g);

// The grids of a module that keeps them as a list: each takes the first
// free entry, and all go together when the module closes, the last kept
// first.
class OwnedGridList {
public:
    explicit OwnedGridList(const TableFullText& full) : full_(full) {}
    // Claims an entry from `from` on and registers `g` (allocated or read by
    // the module) there; returns the entry.
    int keep(teilmodellklasse& m, OwnedGrid g, const std::string& fileName, const std::string& name, int writeCode,
             int levels = 0, int from = 1);
    // Claims an entry, allocates and registers a new grid as
    // registerOwnedGrid does; returns its data.
    double** keepNew(teilmodellklasse& m, const std::string& fileName, const std::string& name, int writeCode,
                     int rowFrom, int rowTo, double start, double elsewhere, int* index = nullptr);
    void releaseAll(teilmodellklasse& m);
    const OwnedGrid& back() const { return grids_.back(); }
    bool empty() const { return grids_.empty(); }

private:
    TableFullText full_;
    std::vector<OwnedGrid> grids_;
};

// Storage content file: a value stored there must be the one the run has,
// to 1e-5 relative (a stored 0 only matches a 0).
bool storageValueDiffers(double stored, double control);
// Stops with the module's mismatch text: "FATAL: " `who` "error in storage
// file content reading " `what`, then both values.
[[noreturn]] void storageMismatch(DiagStream* diag, const char* who, const char* what, double control, double stored,
                                  int code);

// One zone statistic: made, its failure code thrown (the half-made object
// deleted), its header written. `zones` is the caller's holder of the
// statistic's own zone records; `fileName` a TEXT_BUFFER buffer that gets
// the output folder in front of a relative name. Written in field order:
// {zones, zoneCount, code, precision, fileName, title, moduleName,
// minuteColumn, cellWeights}.
struct ZoneStatisticSpec {
    ZoneRecord** zones = nullptr;
    int zoneCount = 0;
    int code = 0;       // kind * 1000 + period; 1000 or less: inactive
    int precision = 0;  // decimals
    char* fileName = nullptr;
    const char* title = "";
    const char* moduleName = "";
    bool minuteColumn = false;  // the module steps in less than an hour
    bool cellWeights = true;    // false: records filled by the owner, no grid behind them
};
zonalstatistic* makeZoneStatistic(modelobject& owner, StatisticRegistryEntry* registry, int registryCapacity,
                                  const ZoneStatisticSpec& spec);
// The usual form: the module's cell weights and name, the minute column
// when it steps in less than an hour.
zonalstatistic* makeZoneStatistic(teilmodellklasse& module, StatisticRegistryEntry* registry, int registryCapacity,
                                  ZoneRecord** zones, int zoneCount, int code, int precision, char* fileName,
                                  const char* title);
