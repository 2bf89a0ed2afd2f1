// The application's dealings with its interpolators, one per meteorological
// variable of [meteo_names].
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "app/Zozezadu.h"
#include "base/DiagStream.h"
#include "base/Errors.h"
#include "framework/ModuleServices.h"
#include "meteo/Meteoint.h"
#include "soil/Unsatzon.h"

// Walks the interpolators through the run in list order: the front one supplies the step's date,
// all of them interpolate for it and write their outputs, and each then reads its next record. The
// list is built from settings.meteoNames, which counts from 1, so interpolators[0] belongs to
// meteoNames[1]. With several inputs, their dates must agree before a step is interpolated;
// previousStepDate, kept from the step before, gives the length of each input's step when they do
// not. The temperature pre-spin-up moves the front interpolator alone, together with the soil
// model. At the end, release comes before deletion, both from last to first.
void ModellApplication::createInterpolators() {
    for (int i = 1; i <= meteoCount; i++) {
        const int entry = claimGridEntry(gridTable, diag, 1, INTERPOLATOR_TABLE_FULL);
        InterpolatorSetup setup;
        setup.name = settings.meteoNames[i];
        setup.resultGridIndex = entry;
        setup.timeStepMinutes = settings.timeStepMinutes;
        setup.startDate = settings.startDate;
        setup.statisticRegistry = statisticRegistry;
        setup.registryCapacity = registryCapacity;
        setup.regionIndex = settings.regionIndex;
        setup.regionCount = settings.regionCount;
        setup.maxRegionCode = settings.maxRegionCode;
        setup.regionTable = settings.regionTable;
        int error = 0;
        meteointerpol* m = new meteointerpol(&error, context, setup);
        // The object enters the list before its error code is looked at, so release and deletion
        // reach it even when the constructor reported an error.
        interpolators.push_back(m);
        if (error != 0) throw error;
        m->setSearchRadiusWarning(
            std::strstr(settings.meteoNames[i], "irrigation_amounts") ? 0 : settings.searchRadiusWarning);
        // Dividing by 60.0 keeps fractions of an hour: 30 minutes give 0.5.
        m->setStepHours(settings.minutesToIntEnd / 60.0);
        m->setState(1);
    }
}

// Needs at least one interpolator, since front() of an empty list is undefined; the callers check
// this first.
void ModellApplication::interpolatorsTakeDate(ModelDate& d) {
    interpolators.front()->getCurrentDate(d.minute, d.hour, d.day, d.month, d.year);
}

void ModellApplication::interpolatorsRegressions() {
    for (meteointerpol* m : interpolators)
        if (m->interpolationMethod == methodElevationRegression ||
            m->interpolationMethod == methodElevationRegressionAndIdw)
            m->computeElevationRegression(0);
}

namespace {

// Minutes since 1970 on the real calendar (hour 24 is the next day's 0:00),
// so that a step across a month's end has its true length.
long long minutesOf(const ModelDate& d) {
    // timegm reads the fields as UTC, so no daylight-saving shift enters a step, and it carries
    // fields beyond their range: 31.1. 24:00 becomes 1.2. 0:00, 60 minutes before 1.2. 1:00.
    std::tm t{};
    t.tm_year = d.year - 1900;
    t.tm_mon = d.month - 1;
    t.tm_mday = d.day;
    t.tm_hour = d.hour;
    t.tm_min = d.minute;
    return static_cast<long long>(timegm(&t)) / 60;
}

std::string dateText(const ModelDate& d) {
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d %d:%02d", d.day, d.month, d.year, d.hour, d.minute);
    return text;
}

// Compares the fields as written, so hour 24 and the next day's hour 0 count as different dates
// here, though minutesOf gives them the same minute.
bool sameDate(const ModelDate& a, const ModelDate& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute;
}

}  // namespace

void ModellApplication::checkInterpolatorsStepTogether() {
    const std::size_t n = interpolators.size();
    std::vector<ModelDate> dates(n);
    bool together = true;
    for (std::size_t i = 0; i < n; ++i) {
        ModelDate& d = dates[i];
        interpolators[i]->getCurrentDate(d.minute, d.hour, d.day, d.month, d.year);
        if (!sameDate(d, dates[0])) together = false;
    }
    if (together) return;
    // The date most inputs agree on is the run's; with a tie, the one that
    // steps by the time step of [output_interval] when it is given.
    std::vector<int> agreeing(n, 0);
    // Each input also agrees with itself, so counts start at 1: dates 1:00, 1:00 and 2:00 give 2,
    // 2 and 1.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            if (sameDate(dates[i], dates[j])) agreeing[i]++;
    // Without a previous step this base is 0 and stepOf has no meaning, so each use of stepOf is
    // guarded by previousStepDateValid.
    const long long before = previousStepDateValid ? minutesOf(previousStepDate) : 0;
    auto stepOf = [&](std::size_t i) { return minutesOf(dates[i]) - before; };
    std::size_t best = 0;
    bool tie = false;
    // A higher count clears an earlier tie: dates A, B, C, C count 1, 1, 2, 2, so B sets the tie,
    // the first C clears it, and the second C has best's own date and leaves it cleared.
    for (std::size_t i = 1; i < n; ++i) {
        if (agreeing[i] > agreeing[best]) {
            best = i;
            tie = false;
        } else if (agreeing[i] == agreeing[best] && !sameDate(dates[i], dates[best])) {
            tie = true;
        }
    }
    if (tie && previousStepDateValid && settings.timeStepMinutes > 0) {
        for (std::size_t i = 0; i < n; ++i)
            if (stepOf(i) == settings.timeStepMinutes) {
                best = i;
                tie = false;
                break;
            }
    }
    // Still a tie (no time step given): a row left out makes a longer step,
    // a row given twice or out of order none, so the shortest step forward
    // is the run's.
    if (tie && previousStepDateValid) {
        // Zero stands for "none found yet", as only steps above 0 are considered. Steps of 60 and
        // 120 minutes make the input with 60 the run's.
        long long shortest = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (stepOf(i) > 0 && (shortest == 0 || stepOf(i) < shortest)) shortest = stepOf(i);
        std::size_t withShortest = n, count = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (shortest > 0 && stepOf(i) == shortest) {
                if (withShortest == n) withShortest = i;
                ++count;
            }
        // If all inputs share the shortest step, their dates differ only in notation and the tie
        // stays.
        if (withShortest < n && count < n) {
            best = withShortest;
            tie = false;
        }
    }
    auto fileOf = [&](std::size_t i) {
        const meteointerpol* m = interpolators[i];
        const std::string& file =
            m->interpolationMethod == methodRegressionFile ? m->regressionFileName : m->stationFileName[0];
        return m->interpolationName + " (" + file + ")";
    };
    auto rowOf = [&](std::size_t i) {
        std::string text = dateText(dates[i]);
        if (previousStepDateValid) text += ", a step of " + std::to_string(stepOf(i)) + " minutes";
        return text;
    };
    std::string text = "FATAL: the meteorological inputs do not step together";
    if (previousStepDateValid) text += ": after the step of " + dateText(previousStepDate) + " the next rows are dated";
    text += "\n";
    for (std::size_t i = 0; i < n; ++i) {
        const bool odd = tie ? true : !sameDate(dates[i], dates[best]);
        text += (odd ? "  -> " : "     ") + fileOf(i) + ": " + rowOf(i) + "\n";
    }
    if (!tie)
        text += "(the inputs marked -> step otherwise than the others: a row missing, or another time step)";
    else
        text += "(every input is marked: none steps as most of the others)";
    // The finding first, then the report of the first input dated otherwise
    // than the run's date: the first input may itself be the one out of
    // step, and then the others' report would blame a sound file.
    const ModelDate& step = dates[best];
    // At least one date differs from the chosen one by now, so the fallback below merely keeps the
    // index in range.
    std::size_t first = 0;
    while (first < n && sameDate(dates[first], step)) ++first;
    if (first == n) first = n - 1;
    fatalError(diag, text,
               interpolators[first]->dateColumnsMessage(step.minute, step.hour, step.day, step.month, step.year),
               ErrorCode::DateColumns);
}

// The date is stored only after interpolating, so the check still measures from the step before.
void ModellApplication::interpolatorsInterpolate() {
    const ModelDate& d = currentDate;
    if (interpolators.size() > 1) checkInterpolatorsStepTogether();
    for (meteointerpol* m : interpolators) m->interpolate(d.minute, d.hour, d.day, d.month, d.year);
    previousStepDate = d;
    previousStepDateValid = true;
}

void ModellApplication::interpolatorsWriteOutputs() {
    for (meteointerpol* m : interpolators) m->writeOutputs();
}

// Every interpolator reads on, even after one has been found not at its end, so that they stay in
// step. The result is true only when all are at their end, and also for an empty list, which ends
// the loop in run() after one step.
bool ModellApplication::interpolatorsAdvance() {
    bool allAtEnd = true;
    for (meteointerpol* m : interpolators) {
        m->readNextRecord();
        if (m->isAtEnd() == 0) allAtEnd = false;
    }
    return allAtEnd;
}

// The read after rewinding is needed because the loop takes the date and interpolates before it
// next advances.
void ModellApplication::interpolatorsRewind() {
    for (meteointerpol* m : interpolators) {
        m->rewindInputs();
        m->readNextRecord();
    }
}

void ModellApplication::interpolatorsSetEndToCurrent() {
    for (meteointerpol* m : interpolators) m->setEndDateToCurrent();
}

void ModellApplication::interpolatorsFlush() {
    for (meteointerpol* m : interpolators) m->flushOutputs();
}

// The objects themselves stay until interpolatorsDelete; ClearMemory releases the modules and the
// grid table in between.
void ModellApplication::interpolatorsRelease() {
    for (auto it = interpolators.rbegin(); it != interpolators.rend(); ++it) (*it)->releaseAll();
}

void ModellApplication::interpolatorsDelete() {
    for (auto it = interpolators.rbegin(); it != interpolators.rend(); ++it) delete *it;
    interpolators.clear();
}

// The emptiness test comes first and guards the look at meteoNames[1]. The name must match
// exactly: "temperature_14" does not pass.
bool ModellApplication::firstInterpolatorIsTemperature() {
    return !interpolators.empty() &&
           std::strcmp(settings.meteoNames[1], "temperature") == 0;
}

// One pre-spin-up step: the soil call follows the interpolation for the same date and precedes the
// next read. The other interpolators do not move, so temperatureRewind has only the front one to
// set back.
bool ModellApplication::temperatureStep() {
    meteointerpol* t = interpolators.front();
    const ModelDate& d = currentDate;
    if (t->interpolationMethod == methodElevationRegression ||
        t->interpolationMethod == methodElevationRegressionAndIdw)
        t->computeElevationRegression(0);
    t->interpolate(d.minute, d.hour, d.day, d.month, d.year);
    t->writeOutputs();
    soil->preSpinUpPermafrost(d.minute, d.hour, d.day, d.month, d.year);
    t->readNextRecord();
    return t->isAtEnd() != 0;
}

void ModellApplication::temperatureRewind() {
    interpolators.front()->rewindInputs();
    interpolators.front()->readNextRecord();
}
