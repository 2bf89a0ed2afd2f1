// Overland flow across the grid, gathered per subbasin. Construction, wiring
// and the per-step operations as the driver calls them.
#pragma once

#include "framework/teilmodellklasse.h"

class surfaceroutingclass : public teilmodellklasse {
public:
    // Section "SurfaceRoutingModel" (required); the sub-step count comes with
    // the context.
    surfaceroutingclass(int* errorCode, const SubmodelContext& context,
                        StatisticRegistryEntry* registry, int registryCapacity);

    virtual void setDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump,
                                int maxDumpFiles);
    virtual void setBaseflow(double*** baseflow);
    virtual void setDirectFlowRecession(double* recession);
    virtual void setInterflowRecession(double* recession);
    virtual void readStateFile(const char* storageFileName, int readCode);
    // Per tracer (0 = water) and subbasin; null while inactive.
    virtual double*** getTotalRunoff();
    virtual void beginSubSteps(int minute, int hour, int day, int month, int year, int subStep);
    virtual void runSubStep(int minute, int hour, int day, int month, int year, int subStep);
    virtual void endSubSteps(int minute, int hour, int day, int month, int year, int subStep);
    virtual void flushOutputs();
    // With state 1 its section of the storage content file (appended when
    // writtenBefore); then frees everything.
    virtual void finishRun(bool writtenBefore);
    void initTracers(int* errorCode, int count, TracerInfo* tracers,
                     StatisticRegistryEntry* registry, int registryCapacity) override;

    double*** baseflow = nullptr;
    double* directFlowRecession = nullptr;
    double* interflowRecession = nullptr;
};
