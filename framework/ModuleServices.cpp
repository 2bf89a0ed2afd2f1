// Grid-table claims, owned grids, the storage-file check and the zone-statistic factory
// shared by the sub-models.
#include "framework/ModuleServices.h"

#include <cmath>
#include <sstream>
#include <string>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "statistics/zonalstatistic.h"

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

void requireGridEntries(modelobject& owner, int first, int count, const TableFullText& full) {
    if (first + count - 1 >= GRID_ENTRY_END) tableFull(owner.diag, full);
}

void registerOwnedGrid(teilmodellklasse& m, OwnedGrid& g, int index, const std::string& fileName,
                       const std::string& name, int writeCode, int rowFrom, int rowTo, double start) {
    const GridGeometry& geo = m.geometry;
    g.rowFrom = rowFrom;
    g.rowTo = rowTo;
    g.data = m.allocMatrix(rowFrom, rowTo, 1, geo.ncols, geo.nrows);
    for (int r = rowFrom; r <= rowTo; ++r) {
        const bool ownRow = r >= geo.rowFrom && r <= geo.rowTo;
        for (int c = 1; c <= geo.ncols; ++c)
            g.data[r][c] = ownRow && m.zoneGrid[r][c] != geo.nodata && m.ownsCell(r, c) ? start : geo.nodata;
    }
    g.index = index;
    m.registerGrid(index, fileName.c_str(), g.data, nullptr, 0, name.c_str(), writeCode, rowFrom, rowTo);
}

void releaseOwnedGrid(teilmodellklasse& m, OwnedGrid& g) {
    if (g.data) m.freeMatrix(g.data, g.rowFrom, g.rowTo, 1, m.geometry.ncols, m.geometry.nrows);
    g.data = nullptr;
    if (g.index > 0) m.releaseGrid(g.index);
    g.index = 0;
}

bool storageValueDiffers(double stored, double control) {
    if (stored == 0.0) return control != 0.0;
    return std::fabs((stored - control) / stored) > 1e-5;
}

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
    if (error != 0) {
        delete statistic;
        throw error;
    }
    statistic->writeStatisticHeader(spec.title, spec.moduleName, registry, registryCapacity);
    return statistic;
}

zonalstatistic* makeZoneStatistic(teilmodellklasse& module, StatisticRegistryEntry* registry, int registryCapacity,
                                  ZoneRecord** zones, int zoneCount, int code, int precision, char* fileName,
                                  const char* title) {
    const ZoneStatisticSpec spec{
        zones, zoneCount, code, precision, fileName, title, module.moduleName, module.timeInterval < 60.0, true};
    return makeZoneStatistic(module, registry, registryCapacity, spec);
}
