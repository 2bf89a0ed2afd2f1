// One abstraction of a routing description ("AL" entry): water taken from
// the description's outlet flow in every routing step. "intern" feeds an
// internal inflow of another description, "extern" leaves the routing and
// is written to a table. Lives on instance 0 only.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

class DiagStream;

struct AbstractionSettings {
    DiagStream* diag = nullptr;
    int tracerCount = 0;
    std::vector<std::string> tracerNames;  // [1..nTr]
    int subbasinCode = 0;
    double area = 1;  // km², the description's area over its factor
    double dt = 60;   // min
    std::string outputDir;
};

class AL_class {
public:
    enum Mode { Intern = 3, Extern = 4 };

    void setParameters(const AbstractionSettings& s);
    // Reads the entry text behind the code; creates the table of mode 4.
    void readParameters(int code, const std::string& entryText);
    // The abstraction of this step (mm per routing step over the area) from
    // the outlet flow Q; the share applies to Q, the minimum to the flow left
    // after the earlier abstractions (sum), which grows by the result.
    double computeAbstraction(double& sum, double Q, int year, int month, int day, int hour);
    void bufferOutputRow(int year, int month, int day, int hour, int minute, const double* values);
    void flushOutput(int flag);

    int code = 0;
    int mode = 0;
    double Qmin = 0, f = 0, Amax = 0;
    bool connected = false;  // an internal inflow takes its water

private:
    [[noreturn]] void fail(const std::string& message, int errorCode) const;
    AbstractionSettings settings;
    int nTr = 0;
    bool minuteFlag = false;
    std::string fileName;
    std::vector<std::vector<double>> rows;
    std::size_t rowCount = 0, capacity = 1;
};
