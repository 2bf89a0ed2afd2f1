// Observed states that overwrite model states at listed dates. Construction
// and the per-step operations as the driver calls them.
//
// Rules come from the section as brace blocks: a grid rule reads observed
// grids into a grid of the model (optionally splitting snow into its liquid
// and solid storages, on and off glaciers); a reservoir rule imposes an
// observed water level on a lake of the routing.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/keyvalue.h"
#include "framework/teilmodellklasse.h"

class SP_class;
class data_assimilation;
class zonalstatistic;
struct ZoneRecord;
struct StatisticRegistryEntry;

// What a reservoir rule does with a lake of the routing: its code, the volume
// of a level, and setting volume and level. The routing's lake classes lie
// in a layer the assimilation cannot see, so whoever owns both hands these
// in (setLakeAccess).
struct LakeAccess {
    std::function<int(const SP_class*)> code;
    std::function<double(SP_class*, double level)> levelToVolume;
    std::function<void(SP_class*, double volume, double level)> impose;
    // The lowest and highest level of the lake's level/volume table (m);
    // false when it has none.
    std::function<bool(SP_class*, double& lowest, double& highest)> levelRange;
};

class data_assimilation_entity {
public:
    // blockStart: where text begins in the owner's control file (-1: not
    // known), so that a value of the block that stops the run is named by
    // its line.
    data_assimilation_entity(data_assimilation& owner, const std::string& type, const std::string& text,
                             long blockStart);
    virtual ~data_assimilation_entity() = default;
    virtual void apply(int minute, int hour, int day, int month, int year) = 0;

    std::string type;  // "grid" or "reservoir"
    std::string text;  // the rule's block
    std::string listFileName;
    int64_t startInstant = 0, currentInstant = 0, nextInstant = 0;
    bool hasRecord = false;
    int recordYear = 0, recordMonth = 0, recordDay = 0, recordHour = 0;

protected:
    int64_t instant(int year, int month, int day, int hour) const;
    [[noreturn]] void fail(const std::string& message, int code) const;
    // The places of the key texts that begin at from in the block.
    ValuePlace placeIn(std::size_t from) const;
    data_assimilation& owner;
    long blockStart = -1;
    int stepMinutes = 0;
    double minutesToStepEnd = 0.0;
    std::ifstream list;
};

class data_assimilation_grid_entity : public data_assimilation_entity {
public:
    data_assimilation_grid_entity(data_assimilation& owner, const std::string& text, long blockStart);
    void apply(int minute, int hour, int day, int month, int year) override;

    std::string gridId;
    int targetIndex = 0;
    bool split = false, weighting = false;
    double liquidPercentage = 0.0;
    std::string recordFile;

private:
    int requiredGrid(const char* name, int code, bool glacierText);
    bool readRecord();
    void splitCells();
    // Per cell (row * (ncols + 1) + column) of the last record applied:
    // whether the observation held a value there, and what it changed the
    // grid by (new - old; 0 where the cell kept its state).
    std::vector<unsigned char> observed;
    std::vector<double> moved;
public:
    bool movedThisStep = false;
    // What the rule moves, as the mean change of its grid per subbasin in
    // every step (0 in steps without a record): "assimilated_" + grid-ID +
    // ".stat". The cells of a lake kept as the ponding on them are left
    // out: the lake reads its volume from them and books the change in its
    // own table.
    zonalstatistic* table = nullptr;
    ZoneRecord* tableZones = nullptr;
    std::vector<char> tableFile;
    double** lakeCodes = nullptr;
    double movedAt(int r, int c) const;
private:
    int liquidIndex = 0, solidIndex = 0, glacierTotalIndex = 0, glacierSolidIndex = 0, glacierLiquidIndex = 0,
        glacierShareIndex = 0;
};

class data_assimilation_reservoir_entity : public data_assimilation_entity {
public:
    data_assimilation_reservoir_entity(data_assimilation& owner, const std::string& text, long blockStart);
    void apply(int minute, int hour, int day, int month, int year) override;
    // Finds the lake of lakeId among the routing's reservoirs; 1220 when none.
    void resolve(const std::vector<SP_class*>& reservoirs, const LakeAccess& access);

    int lakeId = 0;
    SP_class* lake = nullptr;
    double averageWaterTable = 0.0;
    std::string format = "quorv";
    int skiprows = 0;
    double level = NODATA;
    std::string lastLine;
    std::string firstHeaderLine;

private:
    bool readRecord();
    bool fixedColumns() const { return format.find("bafu") != std::string::npos; }
    int64_t recordInstantOrFail();
};

class data_assimilation : public teilmodellklasse {
public:
    // Section "data_assimilation" (optional).
    data_assimilation(int* errorCode, const SubmodelContext& context, const ModelDate& startDate,
                      std::vector<SP_class*>* reservoirs, int* lakeCellsPerMPIRank);
    ~data_assimilation() override;

    virtual void runTimeStep(int minute, int hour, int day, int month, int year);
    void flushOutputs() override;
    void initTracers(int* errorCode, int count, TracerInfo* tracers, StatisticRegistryEntry* registry,
                     int registryCapacity) override;
    void releaseTracers() override;
    void releaseAll() override;
    // Lets the reservoir rules reach the lakes; finds every rule's lake
    // (1220 when one has none).
    void setLakeAccess(const LakeAccess& access);
    // The tables of what the grid rules move (the driver hands in the
    // statistics registry after construction).
    void createTables(StatisticRegistryEntry* registry, int registryCapacity);

    std::vector<SP_class*>* reservoirs = nullptr;
    int* lakeCellsPerMPIRank = nullptr;
    std::vector<std::unique_ptr<data_assimilation_entity>> rules;
    int pondingIndex = 0, lakeCodesIndex = 0;
    ModelDate firstStep;
    LakeAccess lakeAccess;

private:
    void readSection();
    // The next rule block of the control file; stops with 17 at its end.
    std::string readBlock(int rule);
};

// The message frame of every failure of the module.
std::string assimilationMessage(const std::string& text);
