// Channel routing through rivers, lakes and reservoirs, the routing-only
// mode and the routing's section of the storage content file. Construction,
// wiring and the per-step operations as the driver calls them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/TimeSeriesFile.h"
#include "framework/ExchangeRecords.h"
#include "framework/ModuleServices.h"
#include "framework/teilmodellklasse.h"
#include "routing/SP_class.h"
#include "statistics/routstatistic.h"

struct ReinfiltrationRecord;
class SP_class;
class routingclass;


class abflussmodellklasse : public teilmodellklasse {
public:
    // Section "routing_model" (required). The context carries the zone
    // tables the routing works on, the run's clock with the model step and,
    // as its end date, the last routing sub-step of the run.
    abflussmodellklasse(int* errorCode, const SubmodelContext& context,
                        StatisticRegistryEntry* registry, int registryCapacity,
                        double minutesToIntEndRouting,
                        const ModelDate& firstRoutingSubStep, int tracerCount,
                        TracerInfo* tracerTable, int storageReadCode);
    ~abflussmodellklasse();

    // runoff points at the [tracer][subbasin] array of the step's total
    // runoff ((*runoff)[0][i]: mm per model step of subbasin index i). In
    // routing-only mode without one, the routing reads its own input.
    virtual void setTotalRunoff(double*** runoff);
    // Every instance, during the wiring: counts the lake cells of every
    // instance and hands instance 0's ponding of them to their owners.
    // snowInCanopy picks the grid of the water falling on the lakes.
    virtual void initLakeModel(int snowInCanopy);
    // "[lake_model]": the lake switch and, with lakes, "readgrids".
    virtual void readLakeModelSection(const char* section);
    virtual void initRouting();
    virtual void setSurfaceWaterIrrigationRecords(ZoneRecord* records);
    virtual void setReinfiltrationRecords(ReinfiltrationRecord* records);
    virtual void readStateFile(const char* storageFileName, int readCode);
    // The section "[routing_model_v2]" of the storage content file, written
    // when the run ends with its state to be kept.
    void writeStateFile();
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
    void flushOutputs() override;
    virtual void setDischargeUnit(int unit);
    virtual void initRoutingOnlyMode();
    virtual void freeRoutingInputBuffer();
    void releaseAll() override;
    // The routing's own tracer tables (no grids): one row of routed
    // concentrations per routing sub-step.
    void initTracers(int* errorCode, int count, TracerInfo* tracers,
                     StatisticRegistryEntry* registry, int registryCapacity) override;
    void releaseTracers() override;

    // Number of routing descriptions (0 when inactive).
    int getDescriptionCount() const { return static_cast<int>(descriptions.size()); }

    double*** totalRunoff = nullptr;
    ZoneRecord* surfaceWaterIrrigation = nullptr;
    ReinfiltrationRecord* reinfiltrationRecords = nullptr;

private:
    void readSection();
    bool readSectionLine(std::string& line);
    // Where the line read last stands in the control file, for a message.
    std::string lastLinePlace() const;
    long lastLineOffset = -1;
    // The control-file line of each description's TG line, 1-based, and
    // its place in words for a message.
    std::vector<long> descriptionLines;
    std::string descriptionPlace(std::size_t number) const;
    void countDescriptions();
    void readDescriptions();
    void checkNetwork();
    // Stops the run when a hydraulic connection names a reservoir that its
    // flow never reaches.
    void checkConnectionReceivers() const;
    // Lists each outlet of the network with its area beside the zone grid's.
    void reportOutlets() const;
    void reportIrrigationOwed() const;
    void createStatistic();
    void openObservedTable();
    void allocateFlowArrays();
    void takeObservedRow(double* ringRow);
    // The table's row just reached must follow the previous one by the
    // table's step (the step of its first two rows): observations are paired
    // with the routing steps by their order, so a row out of order or left
    // out would pair every later one with another step.
    void checkObservedRowDate();
    void accumulateEfficiency();
    void moveObservedRing(int year, int month, int day, int hour);
    void writeRoutedRow(int year, int month, int day, int hour, int minute);
    void writeTracerRows(int year, int month, int day, int hour, int minute);
    // The (hour, minute) of the first and the last routing sub-step of the
    // model step with this date, as the driver lists them.
    void routingSubStepsOf(int year, int month, int day, int hour, int minute, int& firstHour,
                           int& firstMinute, int& lastHour, int& lastMinute) const;
    bool routingInputAtLastRow() const;
    // Reads the runoff table once from the start row to the end of the run
    // before the first step, so that a damaged row stops the run with its
    // line instead of being routed or ending the run early.
    void checkRoutingInputRows();
    [[noreturn]] void routingInputRowError(int line, int column, const std::string& problem);
    // The grids of the lakes on instance 0, for the reservoirs.
    void bindLakeGrids();
    // The lake cells' values to instance 0 before the routing, and their
    // ponding back to their owners after it.
    void gatherLakeCells();
    void scatterLakeCells();

    int routingConfigured = 0;
    int lakeModelOn = 0;
    std::vector<int> lakeCellsPerMPIRank;  // per instance
    LakeGrids lakeGrids;
    int lakeCodesIndex = 0, pondingIndex = 0, waterInputIndex = 0;
    std::vector<int> exchangedIndices, tracerStorageIndices;
    // Precipitation on lake cells for the lake model (instance 0).
    OwnedGrid precOnLakes;
    int observedMode = 0;
    int subbasinCount = 0;
    double qMin = 0, qMax = 0, wqIntervals = 0;
    int subIntervals = 0;
    double routingStepsPerModelStep = 1;
    int stepMinutes = 0;
    double routingShiftMinutes = 0;
    ModelDate firstRoutingSubStep;
    int storageReadCode = 0;
    int readGrids = 0;
    std::string statFileName;
    int statCode = 0;
    std::string observedFileName;
    int columnDescriptorCount = 0;
    std::vector<int> columnDescriptors;  // per subbasin index
    int statisticsDelay = 0;
    long descriptionOffset = 0;          // control-file offset of the first description line
    int descriptionCount = 0;
    int descriptionLineCount = 0;  // description lines of the first pass
    int readLineCount = 0;         // and of the second
    int olCount = 0, ampersandCount = 0, sumtribCount = 0, zlCount = 0, alCount = 0, spCount = 0;
    std::vector<std::unique_ptr<routingclass>> descriptions;
    std::vector<std::string> tracerNames;  // [1..nTr]
    std::string storageFileName;
    bool hasStorageFileName = false;
    ReservoirMap reservoirsByCode;
    ReservoirConnectionMap reservoirConnections;

    std::vector<int> targetOrder, targetDownstream, targetDescription;
    RoutingTargetTable routingTarget;
    std::vector<double> areaShares, areaFactors;
    AreaFactorTable areaFactorTable;
    std::vector<double> maxIrrigationStore, maxIrrigationReservoirStore;
    // River water irrigation is still owed, per subbasin index (see
    // routingclass); kept with the availability in the warm-start state.
    std::vector<double> irrigationOwedStore;
    // The river of the model step so far, per subbasin index (see
    // routingclass); formed anew in every step.
    std::vector<double> irrigationRiverStore;
    void readIrrigationWater(const std::string& path, const std::function<bool()>& nextLine, const std::string& line);
    std::vector<double*> maxIrrigationRows, maxIrrigationReservoirRows;
    // Per subbasin index: routed by a description (its "TG").
    std::unique_ptr<bool[]> routedIsTarget;
    std::vector<double> halfLives;
    // Decay per routing interval and per sub-interval of each radioactive
    // tracer; the routing's own, never written into the shared tracer table.
    std::vector<double> routingDecay, subIntervalDecay;

    // Flow arrays shared with the descriptions.
    int positionCount = 0;  // nSub + inflows
    std::vector<double> routedFlowStore;
    std::vector<double*> routedFlowRows;
    std::vector<double> subIntervalStore;
    std::vector<double*> subIntervalRows;
    std::vector<double**> subIntervalTracers;
    std::vector<std::vector<double>> seriesStore;  // [t · positions + position]
    std::vector<double*> seriesRows;
    std::vector<double**> seriesTracers;

    // Routed-discharge table and efficiency criteria.
    StatisticRegistryEntry* registry = nullptr;
    int registryCapacity = 0;
    int registryIndex = 0;
    std::vector<ZoneRecord> routedZones;
    ZoneRecord* routedZoneHolder = nullptr;
    std::vector<char> statFileBuffer;
    routstatistic* routedStatistic = nullptr;
    int dischargeUnit = 0;
    std::vector<EfficiencyAccumulator> efficiencyStore;
    std::vector<EfficiencyAccumulator*> linearAccumulators, logAccumulators;

    // Observed discharge.
    TimeSeriesFile observedTable;
    bool observedOpened = false;
    int observedColumnCount = 0;
    std::vector<double> ringStore;
    std::vector<double*> observedRing;  // rows 0..20
    int observedEndCount = 10;
    ModelDate observedRowDate;
    long long observedStepMinutes = 0;  // 0 until the second row is read
    int routedStepCount = 0;

    // Routing-only input.
    std::string routingInputName;
    std::unique_ptr<TimeSeriesFile> routingInputTable;
    std::vector<double> ownedRunoffStore;
    std::vector<double*> ownedRunoffRows;
    double** ownedRunoffTracers[1] = {nullptr};
    bool routingInputEnded = false;
    int progressDay = -1;
    char progressText[256] = {0};
};
