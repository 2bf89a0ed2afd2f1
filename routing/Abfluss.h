// Channel routing through rivers, lakes and reservoirs, the routing-only
// mode and the routing's section of the storage content file. Construction,
// wiring and the per-step operations as the driver calls them.
#pragma once

#include <vector>

#include "framework/teilmodellklasse.h"

struct ReinfiltrationRecord;
class SP_class;

// Subbasins in routing order (ended by 0), the subbasin each drains into,
// and the routing description whose outlet each is.
struct RoutingTargetTable {
    int* order = nullptr;
    int* downstream = nullptr;
    int* description = nullptr;
};

// Area fraction (index 0: total area in km²) and a factor per subbasin.
struct AreaFactorTable {
    double* areaFraction = nullptr;
    double* factor = nullptr;
};

class abflussmodellklasse : public teilmodellklasse {
public:
    // Section "routing_model" (required). The context carries the zone
    // tables the routing works on and, as its end date, the last routing
    // sub-step of the run.
    abflussmodellklasse(int* errorCode, const SubmodelContext& context,
                        StatisticRegistryEntry* registry, int registryCapacity,
                        double minutesToIntEndRouting, int stepMinutes,
                        const ModelDate& firstRoutingSubStep, int tracerCount,
                        TracerInfo* tracerTable, int storageReadCode);

    virtual void setTotalRunoff(double*** runoff);
    virtual void initLakeModel(int unused);
    virtual void initRouting();
    virtual void setSurfaceWaterIrrigationRecords(ZoneRecord* records);
    virtual void setReinfiltrationRecords(ReinfiltrationRecord* records);
    virtual void readStateFile(const char* storageFileName, int readCode);
    // Null while the routing is inactive.
    virtual double** getMaxIrrigation();
    virtual double** getMaxIrrigationFromReservoirs();
    virtual RoutingTargetTable* getRoutingTarget();
    virtual AreaFactorTable* getAreaFactorTable();
    virtual void collectReservoirs(std::vector<SP_class*>& reservoirs);
    // Above 0 when the lake model is on.
    virtual int getLakeSwitch();
    virtual int* getLakeCellsPerMPIRank();
    virtual void runRoutingSubStep(int minute, int hour, int day, int month, int year,
                                   int subStep, int subStepCount);
    // Routing-only input.
    virtual void getRoutingInputDate(int& minute, int& hour, int& day, int& month, int& year);
    virtual bool isRoutingInputFinished();
    virtual void readNextRoutingInputRow();
    virtual void flushOutputs();

    double*** totalRunoff = nullptr;
    ZoneRecord* surfaceWaterIrrigation = nullptr;
    ReinfiltrationRecord* reinfiltrationRecords = nullptr;
};
