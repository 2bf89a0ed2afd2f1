// The running sums, means, extremes and vegetation-period sums of the
// periodic grid output, carried from the end of one run to the start of the
// run that continues it (a warm start), and the periods a run covers only
// in part. docs/PERIOD_STATE.md describes the file.
#pragma once

#include <string>

#include "base/types.h"

class modelobject;

// The file each run writes into its output directory and a run reads from
// its initial state directory.
constexpr const char* PERIOD_STATE_FILE = "period_sums.state";

// Minutes since 1 January 1 of the proleptic Gregorian calendar to the date
// (hour 24 is the next day's 0:00).
long long periodMinuteIndex(const ModelDate& d);

// Which periods begin with the step dated d, whose interval ends shiftMinutes
// after its date and lasts stepMinutes.
struct PeriodBegin {
    bool day = false;
    bool month = false;
    bool year = false;
};
PeriodBegin periodBeginsAt(const ModelDate& d, int stepMinutes, int shiftMinutes);

// Before the first step of a run, the step dated first, on every instance:
// each registered grid whose day, month or year begins before that step
// has its period marked as covered in part; then the accumulators of a
// state file in m's initial state directory whose last step is the step
// before first are taken over (on each instance its own cells), with their
// marks. A file that does not continue this run is left with an INFO line;
// a damaged one stops the run naming it.
void beginPeriodOutputs(modelobject& m, const ModelDate& first, int stepMinutes, int shiftMinutes);

// At the end of a run whose last step is dated last, collective: the
// accumulators of every registered grid gathered on instance 0, which
// writes them into m's output directory.
void writePeriodOutputState(modelobject& m, const ModelDate& last, int stepMinutes, int shiftMinutes);
