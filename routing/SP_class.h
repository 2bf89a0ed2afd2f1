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

#include "routing/ReservoirKernels.h"

class DiagStream;

class SP_class;
// What another reservoir's connection reads of this one.
struct ReservoirRecord {
    const double* waterLevel = nullptr;
    const double* dVRate = nullptr;
    const double* surfaceArea = nullptr;
};
using ReservoirMap = std::map<int, ReservoirRecord>;
using ReservoirConnectionMap = std::map<int, bool>;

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
};

class SP_class {
public:
    enum Term { Qin, Qout, Irrig, QGW, ETR, PREC, dV, Abstr, Err, TermCount };

    void setParameters(const ReservoirSettings& s);
    // Reads the keys of the reservoir's own entry text (from its "SP" up to
    // the next one).
    void readParameters(int code, const std::string& entryText);
    void openOutput();
    // Positions the stream behind the line whose first word is the header.
    void findSection(std::FILE* controlFile, const std::string& header);
    void readRules(std::FILE* controlFile);
    // Reads the table form of a rule section behind its first line (row
    // count and column keys) into t; bad reports a malformed table.
    static void readRuleTableInto(std::FILE* f, const std::string& first, int nRows,
                                  ReservoirRuleTable& t,
                                  const std::function<void(const std::string&)>& bad);
    void registerByCode(ReservoirMap& map);
    void registerByIndex(ReservoirConnectionMap& map);
    // Stops the run when the connection names no registered reservoir.
    void checkConnectionTarget() const;
    double computeOutflow(double qIn, double dt, double hourShift, int year, int month, int day,
                          int hour, int minute);
    void runStep(double dt, double irrigationVolume, double abstractionVolume,
                 double** routedFlow, const double* inflow, int year, int month, int day,
                 int hour, int minute);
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
    void readConnection(std::FILE* f, const std::string& header);

    ReservoirSettings settings;
    int nTr = 0;
    bool minuteFlag = false;
    std::string fileName;
    ReservoirMap* reservoirsByCode = nullptr;
    ReservoirConnectionMap* reservoirConnections = nullptr;
    std::vector<std::vector<double>> rows;
    std::size_t rowCount = 0, capacity = 1;
};
