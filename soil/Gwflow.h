// Multi-layer groundwater heads, coupled to the soil model at every
// sub-step. Construction, wiring and the per-step operations as the driver
// calls them; the cell loops are GroundwaterAquifer's (Gwflow_step.cpp).
//
// Coupling with the soil model: at the start of every sub-step layer 1
// takes its head from the soil model's "groundwater_distance" (elevation
// plus distance); after the sub-step "baseflow" holds what layer 1 released
// (m/s, negative when it took water up), for the soil model's next
// sub-step. The soil model owns and writes the "baseflow" output.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/ModuleServices.h"
#include "framework/SectionItems.h"
#include "framework/teilmodellklasse.h"
#include "soil/GroundwaterAquifer.h"

// The start-grid switch of the section: a warm start that misses a grid
// names it.
inline constexpr char GRID_READ_LABEL[] = "grid read parameter in ";

struct IrrigationTableEntry;
struct ReinfiltrationRecord;

// One buffered row of the control point: six values per layer at
// 6 (l - 1) + 1 .. 6 (l - 1) + 6 (element 0 unused).
struct ControlPointRecord {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    std::vector<double> values;
};

class gwflowclass : public teilmodellklasse {
public:
    // Section "groundwater_flow" (required). The context carries the soil
    // model's zone tables and the sub-step count.
    gwflowclass(int* errorCode, const SubmodelContext& context, StatisticRegistryEntry* registry,
                int registryCapacity, IrrigationTableEntry* irrigationTable);
    ~gwflowclass() override;

    virtual void initLakes(const char* sectionName);
    virtual void writeControlPointFluxes(FILE* unused, const char* fileName, int& rowsHeld,
                                         std::vector<ControlPointRecord>& records);
    virtual void beginSubSteps(int minute, int hour, int day, int month, int year, int subStep);
    virtual void runSubStep(int minute, int hour, int day, int month, int year, int subStep);
    virtual void endSubSteps(int minute, int hour, int day, int month, int year, int subStep);
    virtual void setTotalRunoff(double*** runoff);
    virtual void setReinfiltrationRecords(ReinfiltrationRecord* records);
    void flushOutputs() override;
    void setSubStepCount(int count) override;
    void initTracers(int* errorCode, int count, TracerInfo* tracers,
                     StatisticRegistryEntry* registry, int registryCapacity) override;
    void releaseTracers() override;
    void releaseAll() override;

    // The progress line of a layer's iteration (method 1), as every
    // instance writes it when due.
    std::string progressLine(int layer) const;

    IrrigationTableEntry* irrigationTable = nullptr;
    ReinfiltrationRecord* reinfiltrationRecords = nullptr;
    double*** totalRunoff = nullptr;

    GroundwaterSettings settings;
    GroundwaterCoupling coupling;
    std::unique_ptr<GroundwaterAquifer> aquifer;
    int gridReadSwitch = 0;
    int controlRow = 0;
    int controlColumn = 0;
    char controlPointFile[TEXT_BUFFER] = "";
    int usePond = 0;
    int pondGridFlag = 0;
    int lakeFlowControl = 0;
    int lakeInitMethod = 0;

    // Per layer 1..L (element 0 unused). The old heads are written with
    // the heads' code, to a name made from theirs.
    struct LayerOutputs {
        GridItem heads, flowX, flowY, balance;
        std::string headsOld;
    };
    std::vector<LayerOutputs> outputs;

    // Control point (only on the instance owning the control cell).
    std::vector<ControlPointRecord> controlRecords;
    // First diverging column of each row, 0 for none (stopDivergingHeads).
    std::vector<int> divergedColumns;
    void stopDivergingHeads(const ModelDate& date, int subStep);
    // What a valid state can reach (gwk::HeadEnvelope), the same on every
    // instance: the range of the heads the aquifer starts from and is held
    // to, and how far its sources may have moved a head since the start (m).
    gwk::HeadEnvelope headEnvelope;
    double sourceAllowance = 0.0;
    int controlCapacity = 0;
    int controlRowsHeld = 0;

private:
    void construct();
    void readSection();
    void checkSettings();
    void readTuning();
    void takeGrids(std::vector<GroundwaterLayerGrids>& layers);
    void checkInputs(const std::vector<GroundwaterLayerGrids>& layers);
    void registerLayerGrids(std::vector<GroundwaterLayerGrids>& layers);
    void warnUnstableRowSolve(const std::vector<GroundwaterLayerGrids>& layers);
    void prepareControlPoint();
    void prepareHeadEnvelope();
    void widenHeadEnvelope();
    void recordControlPoint();
    double** newGrid(bool halo, int& rowFrom, int& rowTo);
    int keep(const std::string& fileName, double** grid, const char* name, int writeCode, int rowFrom, int rowTo);
    double** input(const std::string& name);
    bool ownsControlCell() const;
    // Tracers (Gwflow_tracers.cpp).
    void setUpAquiferTracer(int t, StatisticRegistryEntry* registry, int registryCapacity);
    void checkStoredConcentrations(int t, int l, const char* file);
    void writeTracerOutputs(int layer, int minute, int hour, int day, int month, int year);
    void flushTracerOutputs();

    static constexpr TableFullText TABLE_FULL{"FATAL: no free grid (gridmaxanzahl must be larger than ", ")!\n"};
    // Heads and start heads, the previous step and iterate, transmissivities,
    // fluxes, balance, leakage and upper limit.
    static constexpr int GRIDS_PER_LAYER = 11;
    OwnedGridList ownedGrids_{TABLE_FULL};
    static constexpr TableFullText TRACER_TABLE_FULL{"FATAL: no free grid left ", ""};
    OwnedGridList tracerGrids_{TRACER_TABLE_FULL};
    int nextIndex_ = 0;
    bool envelopeReady_ = false;
    std::vector<double> envelopeRows_;  // per-row extremes of the envelope's reductions
    int baseflowIndex_ = 0;
    std::vector<int> outputIndices_;  // heads, start heads, fluxes and balances, in writing order
    double* layerRowValues_ = nullptr;
};
