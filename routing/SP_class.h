// One reservoir of a routing description ("SP" entry): a stored volume with
// tracer concentrations, its outflow from an operating rule or a channel to
// another reservoir, and its balance table. Every reservoir is a plain one
// with a fixed surface area here. Lives on instance 0 only.
#pragma once

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/types.h"
#include "routing/ControlPlace.h"
#include "routing/LakeKernels.h"
#include "routing/ReservoirKernels.h"

class DiagStream;
class AL_class;

class SP_class;
// What another reservoir's connection reads of this one.
struct ReservoirRecord {
    const double* waterLevel = nullptr;
    const double* dVRate = nullptr;
    const double* surfaceArea = nullptr;
    const std::vector<double>* state = nullptr;  // [0] the stored volume, m³
};
using ReservoirMap = std::map<int, ReservoirRecord>;
using ReservoirConnectionMap = std::map<int, bool>;

// The grids a lake lives on (rows 1..nrows whole on instance 0); absent
// optional grids are null. Depths in mm, heights in m a.s.l.
struct LakeGrids {
    double** lakeCodes = nullptr;
    double** ponding = nullptr;
    double** maxPonding = nullptr;
    double** zones = nullptr;
    double** dem = nullptr;
    double** precOnLakes = nullptr;              // mm per model step
    double** transpiration = nullptr;            // mm per model step
    double** interceptionEvaporation = nullptr;  // mm per model step
    // What the ponding water paid of the cell's transpiration (mm per model
    // step), from the soil model: the lake's own evaporation where a
    // shallow cell's column pays part of the demand.
    double** pondingEvaporation = nullptr;
    // What the ground gave to (+) or took from (-) the ponding water, m/s
    // over the model step.
    double** downflow = nullptr;
    std::vector<double**> tracers;               // [1..nTr] concentrations
    const ColumnRange* columns = nullptr;        // [1..nrows]
    const int* zoneIndex = nullptr;              // zone code to subbasin position
    int maxZoneCode = 0;
    int nrows = 0, ncols = 0;
    double cellsize = 0, nodata = -9999;
};

struct ReservoirSettings {
    DiagStream* diag = nullptr;
    int tracerCount = 0;
    std::vector<std::string> tracerNames;  // [1..nTr]
    std::vector<double> decay;             // [1..nTr] per routing interval, 0: none
    int subbasinCode = 0;
    int subbasinPosition = 0;
    std::string outputDir;
    double hourShift = 0;  // h
    int interval = 60;     // routing interval, min
    bool lake = false;     // every reservoir is a lake
    std::string controlFileName;  // where the rule sections stand
};

class SP_class {
public:
    enum Term { Qin, Qout, Irrig, QGW, ETR, PREC, dV, Abstr, Err, TermCount };

    void setParameters(const ReservoirSettings& s);
    // Reads the keys of the reservoir's own entry text (from its "SP" up to
    // the next one). place (the description and control-file line of the
    // entry) goes into every message about the entry.
    void readParameters(int code, const std::string& entryText, const EntryPlace& place = EntryPlace());
    void openOutput();
    // Positions the stream behind the line whose first word is the header;
    // returns that line's number. neededBy names the entry that asks for
    // the section, for the message when it is missing.
    long findSection(std::FILE* controlFile, const std::string& header,
                     const std::string& neededBy = "");
    void readRules(std::FILE* controlFile);
    // Reads the table form of a rule section behind its first line (row
    // count and column keys) into t; bad reports a malformed table.
    static void readRuleTableInto(std::FILE* f, const std::string& first, int nRows,
                                  ReservoirRuleTable& t,
                                  const std::function<void(const std::string&)>& bad);
    // The row count of a rule table, the first word of its first line read
    // whole ("1e308" is no count of 1); 0 when that word is no number at
    // all. bad reports a count that is a damaged number.
    static int ruleTableRowCount(const std::string& first,
                                 const std::function<void(const std::string&)>& bad);
    void registerByCode(ReservoirMap& map);
    void registerByIndex(ReservoirConnectionMap& map);
    // Stops the run when the connection names no registered reservoir.
    void checkConnectionTarget() const;
    // Stops the run unless the connection's target is receiver, the
    // reservoir this one's outflow flows into within the same routing
    // sub-step (null: none); description names the entry's description.
    void checkConnectionReceiver(const SP_class* receiver, const std::string& description) const;
    // Mean outflow (m³/s) of one routing step of dt minutes in internal
    // steps of dTmin seconds. The abstractions of the description that draw
    // from the reservoir (mode 8) get their current flow; a mode-9 table
    // replaces the outflow (its list holds 0) or mode-8 flows and moves on
    // one row per call when year > 0. reservoirState is not changed.
    double computeOutflow(double*** channelSeries, AL_class* const* abstractions,
                          int abstractionCount, double qIn, double dt, double hourShift, int year,
                          int month, int day, int hour, int minute);
    // The same without abstractions.
    double computeOutflow(double qIn, double dt, double hourShift, int year, int month, int day,
                          int hour, int minute) {
        return computeOutflow(nullptr, nullptr, 0, qIn, dt, hourShift, year, month, day, hour,
                              minute);
    }
    void runStep(double dt, double irrigationVolume, double abstractionVolume,
                 double*** channelSeries, double** routedFlow, const double* inflow,
                 AL_class* const* abstractions, int abstractionCount, int year, int month,
                 int day, int hour, int minute, int stepsPerModelStep = 1, int subStepIndex = 0,
                 int subStepCount = 1);
    void runStep(double dt, double irrigationVolume, double abstractionVolume,
                 double** routedFlow, const double* inflow, int year, int month, int day,
                 int hour, int minute) {
        runStep(dt, irrigationVolume, abstractionVolume, nullptr, routedFlow, inflow, nullptr, 0,
                year, month, day, hour, minute);
    }
    // Lakes; each does nothing and returns 0 for a plain reservoir.
    void bindLakeGrids(const LakeGrids& grids) { lake = grids; }
    bool isLake() const { return settings.lake; }
    // Checks the lake's cells, fixes its bounding box and writes its
    // level/volume table "W_V_Table_NN.dat" to the working directory.
    int writeLakeVolumeTable();
    double volumeToLevel(double V) const;
    double levelToVolume(double W) const;
    // Volume and volume-weighted concentrations of the wet cells into
    // out[0..nTr]; returns the number of wet cells.
    double meanOverLakeCells(std::vector<double>& out) const;
    void sumLakeStorage();
    // Spreads the volume V over the cells as one level; returns the number
    // of wet cells.
    double setLakeLevel(double V);
    const LakeVolumeTable& getLakeTable() const { return lakeTable; }

    static double weightedMean(double c1, double c2, double q1, double q2);
    static std::string makeOutputPath(const std::string& dir, const std::string& name);
    void bufferOutputRow(int year, int month, int day, int hour, int minute);
    void flushOutput(int flag);

    int code = 0;
    std::vector<double> reservoirState;  // [0] m³, [k] concentrations
    double outflow = 0;                  // m³/s
    double waterLevel = 0, surfaceArea = 0;
    double dTmin = 60;
    int UseRunningAvg = 0;
    std::deque<double> runningAverage;
    double balance[TermCount][3] = {};  // m³, mm, m³/s
    ReservoirRuleTable rules;
    bool connection = false;
    int TargetReservoir = 0;
    double ChannelWidth = 0, ChannelBottom = 0, ChannelLength = 0, RoughnessCoeff = 0;

private:
    [[noreturn]] void fail(const std::string& message, int errorCode) const;
    void readRuleTable(std::FILE* f, const std::string& first, int nRows);
    // Stops (through bad) on a first-column value that does not ascend or
    // any value that is negative or beyond physical sizes.
    static void checkRuleTableRanges(const ReservoirRuleTable& t,
                                     const std::function<void(int row, const std::string&)>& bad);
    void readConnection(std::FILE* f, const std::string& header);
    // ", in <place>" of the entry, empty without one.
    std::string inEntry() const;
    EntryPlace entryPlace;
    long sectionLine = 0;  // the header line of the rule section
    // Stops when the start volume V0 lies outside the volumes of the rule
    // table.
    void checkStartVolume() const;
    // Volumes (m³) of the mode-8 abstractions in one internal step, taken
    // from the working volume V with the volume argument X.
    void abstractFromVolume(double*** channelSeries, AL_class* const* abstractions, int count,
                            double& V, double X, bool ruleBranch, int year, int month, int day,
                            int hour, int minute);
    std::vector<double> accumulated;  // [1..count], m³ of the mode-8 flows this call

    ReservoirSettings settings;
    LakeGrids lake;
    LakeVolumeTable lakeTable;
    int boxRowFirst = 1, boxRowLast = 0, boxColFirst = 1, boxColLast = 0;
    std::vector<double> previousState, lakeVector;
    double verticalCorrection = 0;
    double verticalTerms[3] = {};  // QGW, ETR, PREC of sub-step 0, m³
    template <class F>
    void forEachLakeCell(F f) const {
        for (int r = boxRowFirst; r <= boxRowLast; r++)
            for (int c = boxColFirst; c <= boxColLast; c++)
                if (lake.lakeCodes[r][c] == code) f(r, c);
    }
    int nTr = 0;
    bool minuteFlag = false;
    std::string fileName;
    // V0 and the entry it was read from, once readParameters has run.
    bool startVolumeRead = false;
    double startVolume = 0;
    std::string entryText;
    ReservoirMap* reservoirsByCode = nullptr;
    ReservoirConnectionMap* reservoirConnections = nullptr;
    std::vector<std::vector<double>> rows;
    std::size_t rowCount = 0, capacity = 1;
};
