// Snow accumulation and melt, glaciers, firn and permafrost. Construction,
// wiring and the per-step operations as the driver calls them.
#pragma once

#include "framework/teilmodellklasse.h"

struct SnowLayerProperties;

class schneemodellklasse : public teilmodellklasse {
public:
    // Section "snow_model" (required).
    schneemodellklasse(int* errorCode, const SubmodelContext& context,
                       StatisticRegistryEntry* registry, int registryCapacity);

    virtual void setRadiationCorrectionGrid(double** grid);
    // Null while the snow model is inactive.
    virtual double** getSolidSnowStorage();
    // 1 to 14 when active, else 0.
    virtual int getSnowMethod();
    virtual void linkInputGrids(bool interceptionFirst);
    virtual void linkLakeModel(const char* lakeSection);
    virtual void setHeatTransferFlag(bool on);
    virtual void linkLayeredSnow(bool layered, SnowLayerProperties* properties,
                                 double freshSnowTemperatureOffset);
    virtual void setDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump,
                                int maxDumpFiles);
    virtual void setTotalRunoff(double*** runoff);
    virtual void readStateFile(const char* storageFileName, int readCode);
    virtual void runTimeStep(int minute, int hour, int day, int month, int year);
    virtual void finishTimeStep(int minute, int hour, int day, int month, int year);
    virtual void flushOutputs();
    void initTracers(int* errorCode, int count, TracerInfo* tracers,
                     StatisticRegistryEntry* registry, int registryCapacity) override;

    double T0R = 0.0;        // rain/snow threshold temperature, °C
    double transzone = 0.0;  // half-width of the rain/snow transition, K
    double** radiationCorrectionGrid = nullptr;
    double*** totalRunoff = nullptr;
};
