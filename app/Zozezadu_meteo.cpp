// The application's dealings with its interpolators, one per meteorological
// variable of [meteo_names].
#include <cstring>

#include "app/Zozezadu.h"
#include "base/DiagStream.h"
#include "framework/ModuleServices.h"
#include "meteo/Meteoint.h"
#include "soil/Unsatzon.h"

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
        interpolators.push_back(m);
        if (error != 0) throw error;
        m->setSearchRadiusWarning(
            std::strstr(settings.meteoNames[i], "irrigation_amounts") ? 0 : settings.searchRadiusWarning);
        m->setStepHours(settings.minutesToIntEnd / 60.0);
        m->setState(1);
    }
}

void ModellApplication::interpolatorsTakeDate(ModelDate& d) {
    interpolators.front()->getCurrentDate(d.minute, d.hour, d.day, d.month, d.year);
}

void ModellApplication::interpolatorsRegressions() {
    for (meteointerpol* m : interpolators)
        if (m->interpolationMethod == methodElevationRegression ||
            m->interpolationMethod == methodElevationRegressionAndIdw)
            m->computeElevationRegression(0);
}

void ModellApplication::interpolatorsInterpolate() {
    const ModelDate& d = currentDate;
    for (meteointerpol* m : interpolators) m->interpolate(d.minute, d.hour, d.day, d.month, d.year);
}

void ModellApplication::interpolatorsWriteOutputs() {
    for (meteointerpol* m : interpolators) m->writeOutputs();
}

bool ModellApplication::interpolatorsAdvance() {
    bool allAtEnd = true;
    for (meteointerpol* m : interpolators) {
        m->readNextRecord();
        if (m->isAtEnd() == 0) allAtEnd = false;
    }
    return allAtEnd;
}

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

void ModellApplication::interpolatorsRelease() {
    for (auto it = interpolators.rbegin(); it != interpolators.rend(); ++it) (*it)->releaseAll();
}

void ModellApplication::interpolatorsDelete() {
    for (auto it = interpolators.rbegin(); it != interpolators.rend(); ++it) delete *it;
    interpolators.clear();
}

bool ModellApplication::firstInterpolatorIsTemperature() {
    return !interpolators.empty() &&
           std::strcmp(settings.meteoNames[1], "temperature") == 0;
}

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
