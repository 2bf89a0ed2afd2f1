#include "landsurface/ModuleGrids.h"

#include <cstring>

#include "statistics/zonalstatistic.h"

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

void ZoneStatistic::create(teilmodellklasse& m, StatisticRegistryEntry* registry, int capacity,
                           const std::string& file, int code, int precision, const std::string& title,
                           const char* moduleName) {
    zones.assign(m.zoneCount + 1, ZoneRecord());
    for (int k = 0; k <= m.zoneCount && m.zoneTable; ++k) {
        zones[k].code = m.zoneTable[k].code;
        zones[k].areaFraction = m.zoneTable[k].areaFraction;
        zones[k].weighted = m.zoneTable[k].weighted;
    }
    holder = zones.data();
    fileName.assign(TEXT_BUFFER, '\0');
    std::strncpy(fileName.data(), file.c_str(), TEXT_BUFFER - 1);
    int error = 0;
    statistic = new zonalstatistic(&error, m.diag, registry, capacity, m.relCellArea, m.geometry.nrows,
                                   m.geometry.ncols, &holder, m.zoneCount, code, precision, fileName.data(),
                                   m.outputDir, m.outputListCount, m.outputList, m.timeInterval < 60.0);
    if (error != 0) {
        delete statistic;
        statistic = nullptr;
        throw error;
    }
    statistic->writeStatisticHeader(title.c_str(), moduleName, registry, capacity);
}

bool ZoneStatistic::active() const { return statistic && statistic->isActive(); }

void ZoneStatistic::reset() {
    if (statistic) statistic->resetZones();
}

void ZoneStatistic::add(teilmodellklasse& m, int r, int c, double value, double weight) {
    if (statistic && statistic->isActive())
        statistic->addZoneValue(r, c, m.zoneIndex[static_cast<int>(m.zoneGrid[r][c])], value, weight);
}

void ZoneStatistic::reduce(const ModelDate& d) {
    if (statistic) statistic->reduceZoneStatistics(d.year, d.month, d.day, d.hour, d.minute, 1);
}

void ZoneStatistic::flush() {
    if (statistic) statistic->writeStatisticBuffer();
}

void ZoneStatistic::release() {
    if (!statistic) return;
    statistic->releaseStatistic();
    delete statistic;
    statistic = nullptr;
}

std::string readSectionName(teilmodellklasse& m, const std::string& what, char* name, char* line) {
    m.readValue(m.controlFile, "%2400s", name, what.c_str(), line);
    return std::string(name);
}

int readSectionInt(teilmodellklasse& m, const std::string& what, char* line) {
    int v = 0;
    m.readValue(m.controlFile, "%d", &v, what.c_str(), line);
    return v;
}

std::string readSectionStatistic(teilmodellklasse& m, const std::string& what, int& code, char* name, char* line) {
    code = 0;
    m.readTwoValues(m.controlFile, "%2400s %d", name, &code, what.c_str(), line);
    return std::string(name);
}
