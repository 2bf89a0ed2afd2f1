/*
 * Wraps a zone statistic together with the records and file name it works on. create must come
 * first; until then, and after release, the other calls do nothing.
 */
#include "landsurface/ModuleGrids.h"

#include <cstring>

#include "framework/ModuleServices.h"
#include "statistics/zonalstatistic.h"

void ZoneStatistic::create(teilmodellklasse& m, StatisticRegistryEntry* registry, int capacity,
                           const std::string& file, int code, int precision, const std::string& title,
                           const char* moduleName) {
    // Own records, index 0 included, keep this statistic's sums apart from the module's zone
    // table.
    zones.assign(m.zoneCount + 1, ZoneRecord());
    for (int k = 0; k <= m.zoneCount && m.zoneTable; ++k) {
        zones[k].code = m.zoneTable[k].code;
        zones[k].areaFraction = m.zoneTable[k].areaFraction;
        zones[k].weighted = m.zoneTable[k].weighted;
    }
    // Points into the vector, so zones must not be resized while the statistic exists.
    holder = zones.data();
    fileName.assign(TEXT_BUFFER, '\0');
    // Copies at most TEXT_BUFFER - 1 characters into the zeroed buffer, so a longer name is cut
    // but still terminated.
    std::strncpy(fileName.data(), file.c_str(), TEXT_BUFFER - 1);
    const ZoneStatisticSpec spec{&holder,       m.zoneCount, code, precision, fileName.data(),
                                 title.c_str(), moduleName,  m.timeInterval < 60.0, true};
    statistic = makeZoneStatistic(m, registry, capacity, spec);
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
    // Clearing the pointer at the end lets the destructor call this again after an explicit
    // release.
    if (!statistic) return;
    statistic->releaseStatistic();
    delete statistic;
    statistic = nullptr;
}
