// The soil model's section of the storage content file: the per-subbasin
// parameters of the runoff concentration (compared with the current control
// values when read) and the runoff concentration state, the flow-time zone
// tables of every tracer and subbasin and the outflows of the two linear
// storages. The zone records and the storage outflows are written with 17
// significant digits so that a warm start continues exactly. A state of a
// run with another time step is mapped onto the current zones and its
// storage outflows are scaled to the current step.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "soil/FlowTimeZones.h"

namespace soilstate {

// Per-subbasin values, index k = 1..N (entry 0 unused).
struct SubbasinParameters {
    std::vector<double> codes;
    std::vector<double> kelsqd;           // minutes
    std::vector<double> kelsqi;           // minutes
    std::vector<double> drainageDensity;
    std::vector<double> kelsqlat;         // inverse baseflow recession
    std::vector<double> q0;               // maximum baseflow
    std::vector<double> snowRunoff;       // surface runoff fraction of snowmelt
};

// Runoff concentration state: tables [t][k][m], t = 0..T, k = 1..N (entry 0
// unused), m = 0..maxzeit[k]; outflows [t][k].
struct ConcentrationState {
    std::vector<double> maxzeit;
    std::vector<std::vector<std::vector<flowtime::FlowTimeZoneRecord>>> qd, qi;
    std::vector<std::vector<double>> QDd, QIi;
};

// Writes the section (N = codes.size() - 1, T = qd.size() - 1).
void writeSoilStateSection(std::ostream& out, double stepMinutes, const SubbasinParameters& p,
                           const ConcentrationState& s);

struct SectionReadResult {
    enum Status { Ok, SectionMissing, Mismatch } status = Ok;
    std::string label;       // the value that did not match
    double control = 0.0;
    double stored = 0.0;
    bool olderForm = false;  // the section without the time step
};

// Reads the section into `s` (its tables sized for the current run) and
// compares the parameters with `p`. Stops at the first mismatch.
SectionReadResult readSoilStateSection(std::istream& in, double stepMinutes, const SubbasinParameters& p,
                                       ConcentrationState& s);

}  // namespace soilstate
