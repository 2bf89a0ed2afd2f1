// Soil water of every cell after the Richards equation, runoff formation per
// subbasin and the storage content file. Construction, wiring and the
// per-step operations as the driver calls them.
#pragma once

#include "framework/teilmodellklasse.h"

struct IrrigationTableEntry;
struct SnowLayerProperties;
// The river links of the domain decomposition, for the re-infiltration
// exchange between instances.
struct RiverLinkLists;

// River water that re-infiltrates, per subbasin (values counted from 0).
struct ReinfiltrationRecord {
    double values[16] = {0};
};

class unsatzonmodellklasse : public teilmodellklasse {
public:
    // Section "unsatzon_model" (required). The sub-step count comes with the
    // context.
    unsatzonmodellklasse(int* errorCode, const SubmodelContext& context,
                         StatisticRegistryEntry* registry, int registryCapacity,
                         IrrigationTableEntry* irrigationTable, RiverLinkLists* riverLinks);

    virtual void computeMaxPumping();
    virtual void setSnowInCanopy(bool interceptionFirst);
    virtual void setDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump,
                                int maxDumpFiles);
    virtual bool isHeatTransferActive();
    virtual bool isLayeredSnowActive();
    virtual SnowLayerProperties* getSnowLayerProperties();
    virtual double getFreshSnowTemperatureOffset();
    virtual void setSurfaceRoutingActive(int on);
    virtual void prepareMPIReinfiltration();

    // Per tracer (0 = water) and subbasin; null while inactive.
    virtual double*** getQg();
    virtual double*** getQBb();
    virtual double* getDirectFlowRecession();
    virtual double* getInterflowRecession();
    virtual ReinfiltrationRecord* getReinfiltrationRecords();
    // Null while inactive.
    virtual const char* getStorageFileName();
    // "read control parameter for storage grids" (0 to 3).
    virtual int getStorageReadCode();
    // The soil model's own subbasin zones (the configuration's while it is
    // not built).
    virtual ZoneRecord* getZoneTable();
    virtual int* getZoneIndex();
    virtual int getZoneCount();
    virtual int getMaxZoneCode();

    virtual void beginSubSteps(int minute, int hour, int day, int month, int year, int subStep);
    virtual void runSubStep(int minute, int hour, int day, int month, int year, int subStep);
    virtual void endSubSteps(int minute, int hour, int day, int month, int year, int subStep);
    virtual void applyExternalGroundwaterTable(int externalStepMinutes);
    virtual void preSpinUpPermafrost(int minute, int hour, int day, int month, int year);
    virtual void setPreSpinUpSoilTemperatures();
    virtual void flushOutputs();
    // End-of-run report and, with state 1, its section of the storage
    // content file (appended when writtenBefore); then frees everything.
    virtual void finishRun(bool writtenBefore);
    void initTracers(int* errorCode, int count, TracerInfo* tracers,
                     StatisticRegistryEntry* registry, int registryCapacity) override;

    int groundwaterFlag = 0;  // 1 when the groundwater model is active
    int surfaceRoutingActive = 0;
    int storageReadCode = 0;
    IrrigationTableEntry* irrigationTable = nullptr;
    RiverLinkLists* riverLinks = nullptr;
};
