// One routing description: the runoff of its own subbasin and the flows that
// reach it through its channels (tributaries, joined tributaries, inflows),
// each channel routed by translation and retention through the
// sub-channels of its water-level/discharge table, summed at the outlet.
// Lives on instance 0 only; the routing sub-model drives it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/TimeSeriesFile.h"
#include "framework/ExchangeRecords.h"
#include "routing/ChannelKernels.h"
#include "routing/RoutingDescription.h"
#include "routing/AL_class.h"
#include "routing/SP_class.h"

class DiagStream;
struct AreaFactorTable;

// The arrays the routing sub-model shares with every description; tracer 0
// is water (mm per routing step), 1..nTr concentrations. Positions are
// subbasin indices 1..nSub and inflow indices nSub + 1 ..
struct RoutingFlowArrays {
    double** routedFlow = nullptr;         // [t][position]
    double*** subIntervalFlow = nullptr;   // [t][s 1..D][position]
    double*** channelSeries = nullptr;     // [t][position][1..]
    double** observedRing = nullptr;       // ring rows 0..20; null: no observations
    const int* columnDescriptors = nullptr;  // observed column per subbasin index
};

struct RoutingSettings {
    DiagStream* diag = nullptr;
    int subbasinCount = 0;
    int tracerCount = 0;
    const double* halfLives = nullptr;  // [1..nTr] days; null without tracers
    double dt = 60;                     // routing step, minutes
    int subIntervals = 1;               // D
    double qmin = 0, qmax = 0;          // l/s/km²
    int intervals = 1;                  // n
    int observedMode = 0;               // 0 none, 1 mm, 2 m³/s
    const int* zoneIndex = nullptr;
    const ZoneRecord* zoneTable = nullptr;
    AreaFactorTable* areaFactors = nullptr;
    ModelDate start;                    // first routing sub-step
    // Reservoirs.
    std::string outputDir;
    double hourShift = 0;                          // h, whole hours move the rule clock
    const std::vector<std::string>* tracerNames = nullptr;  // [1..nTr]
    const double* decay = nullptr;                 // [1..nTr] per routing interval, 0: none
    // Lakes: every reservoir lives on these grids; null without lakes.
    const LakeGrids* lakeGrids = nullptr;
    bool readGrids = false;  // lakes take their volume from the cells
    int stepsPerModelStep = 1;
    std::string controlFileName;  // where the rule sections stand
};

class routingclass {
public:
    struct Channel {
        ChannelEntry entry;
        int position = 0;                  // subbasin index, or nSub + inflow number
        std::vector<int> joinedPositions;  // subbasin indices of the joined codes
        WaterLevelDischargeTable table;
        std::vector<SubChannelState> subChannels;  // 1..S
        std::vector<double> outflowStore;          // (S + 1) · (D + 2)
        // Inflows: the current value per tracer (m³/s for water) and the table.
        std::vector<double> inflowValue;
        std::unique_ptr<TimeSeriesFile> inflowTable;
        int inflowColumn = 0;  // value column of the discharge
    };

    // Builds every channel table of the parsed description.
    routingclass(const ParsedDescription& parsed, const RoutingSettings& settings);

    int getOwnCode() const { return ownCode; }
    int getOwnIndex() const { return ownIndex; }
    double getArea() const { return area; }
    double getFactor() const { return factor; }
    const std::vector<Channel>& getChannels() const { return channels; }
    // Raises lengthByPosition[p] to the positions 1..numElements + D that
    // every channel through position p needs in its series.
    void getMaxStorageElements(std::vector<int>& lengthByPosition) const;
    // Largest travel time in whole hours at the smallest class over every
    // channel (0 without channels).
    int slowestTravelHours() const;

    // Registers an extern inflow table and positions it at the start date.
    void openInflowFiles(Channel& c);
    void checkBasinArea();
    void writeWQTables();
    void buildFlowArrays(const RoutingFlowArrays& arrays);
    void fillInitialStorages();
    void readInflows(int year, int month, int day, int hour, int minute);
    void routeChannels(int year, int month, int day, int hour, int minute, int subStepIndex,
                       int subStepCount);

private:
    // The stages of routeChannels, in their order.
    void withdrawIrrigationFromTributaries(bool withdrawing, int subStepIndex);
    // The river of a position before irrigation, summed over the routing
    // sub-steps of the model step so far (the sum starts anew at sub-step 0).
    double riverOfModelStep(int position, double subStepRiver, int subStepIndex);
    // Takes up to want from every sub-interval of the position's river, not
    // below 0; returns the mean taken per sub-interval.
    double takeFromRiver(int position, double want);
    void sumOwnRunoff();
    void routeEveryChannel(bool dated, int subStepIndex);
    void reinfiltrateAlongChannel(const Channel& c, int subStepIndex);
    // Returns the share sum of the last sub-interval.
    double mixJoinedTributaries(const Channel& c, std::vector<double>& tracerSum);
    void convertInternInflow(const Channel& c);
    void fillChannelInput(const Channel& c);
    void translateAndRetain(Channel& c, std::vector<double*>& seriesRows);
    void addChannelToOutlet(const Channel& c, int weightIndex, double shareSum);
    void storeOwnRoutedOutflow();
    void withdrawIrrigationFromOwnSubbasin(bool withdrawing, int subStepIndex);
    void offerStartOutflow();
    // The reservoir water irrigation takes, m³ per routing step: the share
    // of one sub-step of the take asked for at the first sub-step of the
    // model step.
    double reservoirIrrigationVolume(bool withdrawing, int subStepIndex);
    // Area (km²) over which irrigation counts the subbasin's reservoir water
    // in mm: the subbasin's own, as the irrigation records give it (the
    // description's whole area without them).
    double irrigatedArea() const;
    void runAbstractions(double irrigationVolume, std::vector<double>& work, int year, int month, int day,
                         int hour, int minute);
    void runReservoirsInSeries(double irrigationVolume, std::vector<double>& work, int year, int month,
                               int day, int hour, int minute, int subStepIndex, int subStepCount);
    // The mode-8 abstractions of the last reservoir.
    void feedReservoirAbstractions(const SP_class& sp, std::vector<double>& work, int year, int month,
                                   int day, int hour, int minute);

public:
    void releaseAll();

    // Links every mode-9 abstraction to the abstractions its list names
    // (0 stays 0, the reservoir's outflow; codes without one are dropped).
    void connectInternalAbstractions();
    // Reservoir set-up after every description is read, in this order.
    void readReservoirRules(std::FILE* controlFile);
    void readAbstractionRules(std::FILE* controlFile);
    void registerReservoirs(ReservoirMap& map);
    void registerReservoirConnections(ReservoirConnectionMap& map);
    // A channel whose subbasin's last reservoir has a hydraulic connection
    // passes its sub-interval flows on without translation or retention.
    bool passesDirectly(const Channel& c) const;
    void checkReservoirConnections() const;
    void initReservoirOutflows();
    void collectReservoirs(std::vector<SP_class*>& list);
    void flushOutputs();
    std::vector<std::unique_ptr<SP_class>>& getReservoirs() { return reservoirs; }
    std::vector<std::unique_ptr<AL_class>>& getAbstractions() { return abstractions; }

    // The description's block of the warm-start section. mode 2 blocks carry
    // the stored layout of every channel, mode 1 blocks (the older section)
    // do not; storedStep is the stored routing interval in minutes.
    void writeStateBlock(std::FILE* f) const;
    void readStateBlock(std::FILE* f, const std::string& name, double storedStep, int mode);
    // The last filled position of every sub-channel's delay line, which the
    // block does not hold: one line of a section of their own. A line of
    // another description or layout is left alone (false); the positions
    // then stay those of a steady flow of the first step.
    void writeDelayPositions(std::FILE* f) const;
    bool readDelayPositions(const std::string& line);
    double getAbstractionSum() const { return abstractionSum; }

    // Exchanges with irrigation and the soil model's river re-infiltration;
    // a null array switches its exchange off. owed, riverOfStep and
    // describedBy run over the subbasin indices, as maxirrig does: the river
    // water irrigation is still owed, the river of the model step so far,
    // and the description (1-based, 0 none) that routes each subbasin.
    void setMaxIrrigationArrays(double** maxirrig, double** maxirrigFromReservoirs, double* owed,
                                double* riverOfStep, const int* describedBy);
    void setSurfaceWaterIrrigationRecords(ZoneRecord* records);
    void setReinfiltrationRecords(ReinfiltrationRecord* records, int descriptionNumber);
    // After the last routing sub-step of a model step.
    void updateReinfiltrationRecords();

private:
    // The set-up of one entry of the description, in the constructor.
    int setChannelParameters(Channel& c);
    void SetAblaufModus(const AbstractionSettings& settings, const EntryText& entry);
    void SetSpeicherParams(const ReservoirSettings& settings, const EntryText& entry);
    double observedValue(int position, bool& usable) const;
    // Spreads a stored series (kind 1) or the stored retention states (kind
    // 2) of storedSubChannels sub-channels over the current layout.
    void readSubChannelState(std::FILE* f, Channel& c, int tracer, int index,
                             int storedSubChannels, double storedStep, int kind);
    int P(const Channel& c) const { return c.table.largestDelay + settings.subIntervals; }
    // f(channel, subbasin index) over the joined subbasins of every
    // tributary channel, then its own subbasin.
    template <class F>
    void forEachChannelSubbasin(F f) {
        for (Channel& c : channels) {
            if (c.entry.kind == ChannelKind::Inflow) continue;
            for (int j : c.joinedPositions) f(c, j);
            f(c, c.position);
        }
    }

    RoutingSettings settings;
    DiagStream* diag = nullptr;
    int ownCode = 0, ownIndex = 0;
    double area = 0, factor = 1;
    int nOL = 0, nSUMTRIB = 0, nZL = 0;
    std::vector<Channel> channels;
    std::vector<double> areaWeight;      // 0..nOL + nSUMTRIB
    RoutingFlowArrays flows;
    std::vector<std::vector<double>> outletSum, channelInput;  // [t][1..D]
    std::vector<double*> channelInputRows;
    ModelDate lastInflowDate;
    std::vector<std::unique_ptr<SP_class>> reservoirs;  // in the order of their entries
    const ReservoirConnectionMap* connections = nullptr;  // shared by all descriptions
    std::vector<std::unique_ptr<AL_class>> abstractions;
    std::vector<AL_class*> abstractionList;  // the same, for the reservoirs
    double abstractionSum = 0;  // mm per routing step, this step
    double** maxIrrigation = nullptr;              // [t][subbasin index]
    double** maxIrrigationFromReservoirs = nullptr;
    // River water the fields received before the river could give it, per
    // subbasin index (mm over the description's area for a routed
    // subbasin, over the subbasin for a tributary no description routes):
    // the step's amount is fixed before the routing runs, so a falling river
    // may hold less than it. The next steps' river pays it first; until then
    // it is not offered again. Shared by the descriptions, which may name the
    // same tributary, and kept in the routing's warm-start state.
    double* irrigationOwed = nullptr;
    // The model step's river before irrigation, per subbasin index, summed
    // over its routing sub-steps: the fields of the next step may count on
    // the whole step's river, not on its last sub-step's. Shared as owed.
    double* irrigationRiver = nullptr;
    const int* describedBy = nullptr;
    ZoneRecord* irrigationRecords = nullptr;
    ReinfiltrationRecord* reinfiltration = nullptr;
    // The reservoir take irrigation asked for in this model step: the last
    // reservoir overwrites the array with its availability after the first
    // sub-step, which must not be taken again as the demand.
    double reservoirTakeOfStep = 0;
    // The routed outflow of the start-up passes per tracer: what the river
    // offers the first step's irrigation.
    std::vector<double> startOutflow;
    // routedFlow of one position per tracer, for the record helpers.
    std::vector<double> flowColumn;
    const double* flowsAt(int position);
};
