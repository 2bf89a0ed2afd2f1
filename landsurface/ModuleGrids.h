// What the evapotranspiration and the interception module both keep: zone
// statistics each with its own copy of the zone records, and the item forms
// of their sections.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/ModuleServices.h"
#include "framework/teilmodellklasse.h"

class zonalstatistic;

// The item forms of both modules' sections, read at the control file's
// position into the caller's buffers (TEXT_BUFFER characters each; `line`
// keeps the rest of the item's line): a file name, an integer, a
// statistics file name with its statistic code.
std::string readSectionName(teilmodellklasse& m, const std::string& what, char* name, char* line);
int readSectionInt(teilmodellklasse& m, const std::string& what, char* line);
std::string readSectionStatistic(teilmodellklasse& m, const std::string& what, int& code, char* name, char* line);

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
