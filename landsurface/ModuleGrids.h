// What the evapotranspiration and the interception module both keep: zone
// statistics each with its own copy of the zone records.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/ModuleServices.h"
#include "framework/teilmodellklasse.h"

class zonalstatistic;

class ZoneStatistic {
public:
    // Creates the statistic (inactive for codes up to 1000) and writes its
    // header; throws the statistic's failure code.
    void create(teilmodellklasse& m, StatisticRegistryEntry* registry, int capacity, const std::string& fileName,
                int code, int precision, const std::string& title, const char* moduleName);
    void reset();
    void add(teilmodellklasse& m, int r, int c, double value, double weight);
    void reduce(const ModelDate& d);
    void flush();
    void release();
    bool active() const;
    ~ZoneStatistic() { release(); }

private:
    std::vector<ZoneRecord> zones;
    ZoneRecord* holder = nullptr;
    std::vector<char> fileName;
    zonalstatistic* statistic = nullptr;
};

using ZoneStatistics = std::vector<std::unique_ptr<ZoneStatistic>>;
