// One abstraction of a routing description ("AL" entry): water taken from
// the description's outlet flow in every routing step. "intern" feeds an
// internal inflow of another description, "extern" leaves the routing and
// is written to a table. Lives on instance 0 only.
#pragma once

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "routing/ControlPlace.h"
#include "routing/ReservoirKernels.h"

class DiagStream;
class TimeSeriesFile;

struct AbstractionSettings {
    DiagStream* diag = nullptr;
    int tracerCount = 0;
    std::vector<std::string> tracerNames;  // [1..nTr]
    int subbasinCode = 0;
    double area = 1;  // km², the description's area over its factor
    double dt = 60;   // min
    std::string outputDir;
    double hourShift = 0;  // h
    int startYear = 0, startMonth = 0, startDay = 0, startHour = 0, startMinute = 0;
    std::string controlFileName;  // where the rule sections stand
};

class AL_class {
public:
    enum Mode {
        Intern = 3,
        Extern = 4,
        FromFile = 5,
        InternWithRule = 6,
        ExternWithRule = 7,
        InternWithRuleFromReservoir = 8,
        InternFromFileFromReservoir = 9
    };

    AL_class();
    ~AL_class();

    void setParameters(const AbstractionSettings& s);
    // Reads the entry text behind the code; creates the table of mode 4.
    // place (the description and control-file line of the entry) goes into
    // every message about the entry.
    void readParameters(int code, const std::string& entryText, const EntryPlace& place = EntryPlace());
    // The abstraction of this step (mm per routing step over the area) from
    // the outlet flow Q; the share applies to Q, the minimum to the flow left
    // after the earlier abstractions (sum), which grows by the result.
    double computeAbstraction(double** routedFlow, double& sum, double Q, int year, int month,
                              int day, int hour);
    // Whether the abstraction feeds an internal inflow of another description.
    bool isInternal() const {
        return mode == Intern || mode == InternWithRule || mode == InternWithRuleFromReservoir;
    }
    // The rule section of modes 6, 7 and 8; other modes return at once.
    void readRules(std::FILE* controlFile);
    // The description's area was adjusted to the zone grid: Qmin and Amax
    // times ratio (old area over new), the area over the factor newArea.
    void adjustArea(double ratio, double newArea);
    void setRuleValues(int receiving, double areaNumerator, double areaDivisor, int flowPosition,
                       double flowArea);
    // Abstraction (mm per routing step over the description's area) by the
    // river flow q (m³/s); no week-day or hour window.
    double lookupSeasonalTable(double** routedFlow, double q, int year, int month, int day,
                               int hour, int minute);
    // Abstraction (m³/s) by the reservoir volume V (m³), honouring the
    // windows; channelSeries[0][flowPosition] may be null.
    double lookupSeasonalTable2(double*** channelSeries, double V, int year, int month, int day,
                                int hour, int minute);
    // Value of the input table's column at the current row (modes 5 and 9),
    // −9999 when the column lies outside the table. A value below 0 that is
    // no missing value stops the run: it would add water.
    double tableValue() const;
    // The input table moves on one row (modes 5 and 9).
    void advanceTable();
    // Whether a mode-9 table value is missing and leaves its flow alone.
    static bool isMissing(double v) { return !(v > -9998.0) || !std::isfinite(v); }

    void bufferOutputRow(int year, int month, int day, int hour, int minute, const double* values);
    void flushOutput(int flag);

    int code = 0;
    int mode = 0;
    double Qmin = 0, f = 0, Amax = 0;
    bool connected = false;  // an internal inflow takes its water
    ReservoirRuleTable rules;
    int receivingPosition = -1, flowPosition = 0;
    double receivingAreaNumerator = -1, receivingAreaDivisor = 1, flowArea = 0;
    std::vector<int> replacedCodes;      // mode 9 as written, 0 the reservoir's outflow
    std::vector<int> replacedPositions;  // mode 9, positions in the description's list
    std::vector<double> flow;            // [0] current flow of mode 8, m³/s

private:
    [[noreturn]] void fail(const std::string& message, int errorCode) const;
    // ", in <place>" of the entry, empty without one.
    std::string inEntry() const;
    // Stops on a missing or negative value of the input table at its
    // current row, naming the table's line.
    [[noreturn]] void failTableValue(double v) const;
    AbstractionSettings settings;
    EntryPlace entryPlace;
    int nTr = 0;
    bool minuteFlag = false;
    std::string fileName;
    std::string inputFileName;
    int inputColumn = 0;
    std::unique_ptr<TimeSeriesFile> inputTable;
    int lastYear = 0, lastMonth = 0, lastDay = 0, lastHour = 0, lastMinute = 0;
    void openInputTable();
    bool writesTable() const { return mode == Extern || mode == FromFile || mode == ExternWithRule; }
    std::vector<std::vector<double>> rows;
    std::size_t rowCount = 0, capacity = 1;
};
