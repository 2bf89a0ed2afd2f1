// End of a run and the temperature pre-spin-up.
#include <cmath>
#include <cstdlib>

#include "app/SpecialOutputClass.h"
#include "app/Zozezadu.h"
#include "statistics/zonalstatistic.h"
#include "assimilation/dataassim.h"
#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/GridTable.h"
#include "base/interrupt.h"
#include "base/periodstate.h"
#include "config/tracer_ini_class.h"
#include "landsurface/Etpetr.h"
#include "landsurface/Interzep.h"
#include "landsurface/Irrigate.h"
#include "meteo/Expokorr.h"
#include "meteo/RegionalSuperposition.h"
#include "meteo/precicorr.h"
#include "routing/Abfluss.h"
#include "routing/surfrout.h"
#include "siltingup/siltingup.h"
#include "snow/Snowmod.h"
#include "soil/Gwflow.h"
#include "soil/Unsatzon.h"

namespace {

template <typename T>
void deleteModule(T*& module) {
    delete module;
    module = nullptr;
}

}  // namespace

void ModellApplication::ClearMemory() {
    try {
        // A run ended early on request (Ctrl-C choice 1, the coupling's
        // "Finish") is no success: it says where it ended instead.
        if (balanceEnded) {
            *diag << "INFO: the work of the rows was measured over the first " << balanceStepsDone
                  << " step(s); the run starts again with strips of equal work" << "[end-entry]";
            // The run is not over: what only its end writes (storage content
            // files, end reports, efficiency criteria) comes from the second
            // start, so no file holds the state of the measured steps.
            for (teilmodellklasse* m : modules) m->setState(0);
        } else if (commandFlag == 99) {
            *diag << "WARNING: the run was ended on request before the end of its model time, after the step of "
                  << currentDate.day << "." << currentDate.month << "." << currentDate.year << " "
                  << currentDate.hour << ":" << currentDate.minute << "; the outputs hold the steps up to it"
                  << "[end-entry]";
        } else {
            *diag << "reached end of simulation sucessfully" << "[end-entry]";
        }

        flushAll(true);

        // The sums, means and extremes of the periodic outputs as the last
        // step left them, for a run that continues this one.
        if (!balanceEnded && stepsFinished > 0 && config)
            writePeriodOutputState(*config, currentDate, context.clock.stepMinutes,
                                   static_cast<int>(std::lround(settings.minutesToIntEnd)));

        interpolatorsRelease();
        for (int i = settings.meteoCount; i >= 1; i--) delete[] settings.meteoNames[i];
        delete[] settings.meteoNames;
        settings.meteoNames = nullptr;

        // The routing, the soil model and the surface routing write their
        // tracers into the storage content file and release them after it.
        for (teilmodellklasse* m : modules)
            if (m != routing && m != soil && m != surfaceRouting) m->releaseTracers();

        // The releases keep this order. It is the order of the sections in
        // the storage content file (routing, soil, surface routing, snow);
        // and a release frees grid-table entries, at which a later look-up
        // by name stops, so it decides which grids the later releases find.
        if (irrigation) irrigation->takeEndState();
        bool writtenBefore = false;
        if (routing) {
            routing->releaseAll();
            writtenBefore = routing->isActive() != 0;
        }
        if (soil) {
            soil->finishRun(writtenBefore);
            writtenBefore = writtenBefore || soil->isActive() != 0;
        }
        if (siltingUp) siltingUp->releaseAll();
        if (surfaceRouting) surfaceRouting->finishRun(writtenBefore);
        modelobject* rest[] = {interception,          irrigation,    snow,
                               evapotranspiration,    radiationCorrection, superposition,
                               precipitationCorrection, groundwater, tracerSetup,
                               specialOutput,         assimilation,  config};
        for (modelobject* m : rest)
            if (m) m->releaseAll();

        if (gridTable) {
            modelobject registrar;
            registrar.diag = diag;
            registrar.gridTable = gridTable;
            for (int i = 1; i < GRID_TABLE_SIZE; i++)
                if (gridTable[i].name) registrar.releaseGrid(i);
        }
        deleteGridTable(gridTable);
        gridTable = nullptr;
        delete[] settings.outputList;
        settings.outputList = nullptr;

        *diag << "o.k.\n" << "[end-entry]";
        *diag << "deleting modules..." << "[end-entry]";

        interpolatorsDelete();
        // Released, the modules hold nothing of each other any more; the
        // later ones go first all the same.
        for (auto m = modules.rbegin(); m != modules.rend(); ++m) delete *m;
        modules.clear();
        // The floating-point handler reaches the modules through these.
        superposition = nullptr, radiationCorrection = nullptr, evapotranspiration = nullptr;
        snow = nullptr, interception = nullptr, siltingUp = nullptr, soil = nullptr;
        surfaceRouting = nullptr, irrigation = nullptr, groundwater = nullptr, routing = nullptr;
        specialOutput = nullptr, assimilation = nullptr;
        deleteModule(tracerSetup);
        deleteModule(precipitationCorrection);
        deleteModule(config);
        // The response units went with the configuration.
        hruRecords = nullptr;
        delete[] statisticRegistry;
        statisticRegistry = nullptr;
        // The cells-per-instance table, the halo lists and the response
        // units belong to the configuration's domain decomposition and
        // spin-up, which free them with the configuration.
    } catch (int) {
        *diag << "FATAL: Exception in Modellapplication::ClearMemory() caught!" << "[end-entry]";
        throw;
    }
}

void ModellApplication::preSpinUp() {
    if (!firstInterpolatorIsTemperature()) {
        fatalError(diag,
                   "FATAL: temperature interpolation not found. This is required for pre-SpinUp! "
                   "(no regions should be used for pre-SpinUp)",
                   ErrorCode::PreSpinUpTemperature);
    }
    while (endOfInput == 0) {
        pollInterrupt();
        handleCommand(true);
        interpolatorsTakeDate(currentDate);
        const ModelDate& d = currentDate;
        if ((d.minute + settings.minutesToIntEnd) / 60.0 + d.hour == 24.0) {
            diag->setw(20) << "temperature pre-SpinUp ";
            *diag << d.day << "." << d.month << "." << d.year << " " << d.hour << ":" << d.minute
                  << " h " << "[end-entry]";
        }
        if (temperatureStep()) endOfInput = 1;
    }
    *diag << "INFO: pre-SpinUp reached end of defined time range. Soil-temperatures are going to "
             "be set now."
          << "[end-entry]";
    soil->setPreSpinUpSoilTemperatures();
    endOfInput = 0;
    temperatureRewind();
}
