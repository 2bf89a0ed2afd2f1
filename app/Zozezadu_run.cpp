// The time loop, the Ctrl-C dialogue and the external coupling.
#include <mpi.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "app/SpecialOutputClass.h"
#include "app/Zozezadu.h"
#include "statistics/zonalstatistic.h"
#include "assimilation/dataassim.h"
#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/interrupt.h"
#include "base/periodstate.h"
#include "base/platform.h"
#include "config/ExchangeFiles.h"
#include "framework/CellLoop.h"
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

std::vector<RoutingSubStepTime> listRoutingSubSteps(int stepMinutes, int routingInterval,
                                                    int shiftMinutes, int routingShiftMinutes,
                                                    int year, int month, int day, int hour,
                                                    int minute) {
    std::vector<RoutingSubStepTime> list;
    listRoutingSubSteps(stepMinutes, routingInterval, shiftMinutes, routingShiftMinutes, year, month,
                        day, hour, minute, list);
    return list;
}

void listRoutingSubSteps(int stepMinutes, int routingInterval, int shiftMinutes,
                         int routingShiftMinutes, int year, int month, int day, int hour, int minute,
                         std::vector<RoutingSubStepTime>& list) {
    list.clear();
    if (routingInterval <= 0) return;
    const int count = stepMinutes / routingInterval;
    if (count <= 0) return;
    std::tm start{};
    start.tm_year = year - 1900;
    start.tm_mon = month - 1;
    start.tm_mday = day;
    start.tm_hour = static_cast<int>((hour * 60.0 + shiftMinutes - stepMinutes) / 60.0);
    start.tm_min = minute;
    start.tm_sec = 0;
    std::time_t current = timegm(&start);
    // The midnight that ends the step's day is its hour 24, as every table
    // of the program and the model's own date write it, not hour 0 of the
    // same day.
    std::tm end{};
    end.tm_year = year - 1900;
    end.tm_mon = month - 1;
    end.tm_mday = day + 1;
    const std::time_t dayEnd = timegm(&end);
    for (int k = 0; k < count; k++) {
        std::tm now{};
        gmtime_r(&current, &now);
        RoutingSubStepTime entry;
        if (routingInterval >= 60) {
            entry.minute = 0;
            entry.hour = now.tm_hour + (routingInterval - routingShiftMinutes) / 60;
            if (entry.hour == 0 && current == dayEnd) entry.hour = 24;
        } else {
            entry.minute = now.tm_min + routingInterval - routingShiftMinutes;
            entry.hour = now.tm_hour;
        }
        list.push_back(entry);
        current += static_cast<std::time_t>(routingInterval) * 60;
    }
}

int maxOverInstances(int value) {
    int result = value;
    MPI_Reduce(&value, &result, 1, MPI_INT, MPI_MAX, 0, MPI_COMM_WORLD);
    MPI_Bcast(&result, 1, MPI_INT, 0, MPI_COMM_WORLD);
    return result;
}

int ModellApplication::readDialogueChoice() {
    int c;
    do {
        c = std::getchar();
    } while (c != EOF && std::isspace(c));
    return (c != EOF && std::isdigit(c)) ? c - '0' : 0;
}

bool ModellApplication::measuresWork() const {
    return !stripsFromWork && diag->getSize() > 1 && !routingOnly && soil && soil->isActive() &&
           soil->getStorageReadFlag() > 0 && !config->isCouplingActive() &&
           !(spinUpSwitch > 0 && doTemperaturePreSpinUp > 0);
}

void ModellApplication::collectRowWork() {
    const std::vector<double>& own = soil->countedRowWork();
    measuredRowWork.assign(own.size(), 0.0);
    MPI_Reduce(own.data(), measuredRowWork.data(), static_cast<int>(own.size()), MPI_DOUBLE, MPI_SUM, 0,
               MPI_COMM_WORLD);
}

namespace {
// SIGTERM asks this loop for its end while it runs, and ends the process at
// once outside it.
struct TerminationRequestScope {
    explicit TerminationRequestScope(volatile std::sig_atomic_t* flag) { setTerminationRequestFlag(flag); }
    ~TerminationRequestScope() { setTerminationRequestFlag(nullptr); }
};
}  // namespace

int ModellApplication::run() {
    TerminationRequestScope terminationScope(&terminationRequest);
    try {
        trackStepInputs();
        if (measuresWork()) {
            // A day of steps shows the wet, the frozen and the dry columns
            // alike; the soil's work follows them.
            const int stepMinutes = std::max(1, context.clock.stepMinutes);
            balanceSteps = std::max(1, 1440 / stepMinutes);
            soil->startCountingRowWork();
            withholdOutputs(true);
        }
        if (!routingOnly && spinUpSwitch > 0) {
            if (doTemperaturePreSpinUp > 0) preSpinUp();
            if (repeatCnt < 1) endOfInput = 1;
        }
        int repetition = 1;
        while (endOfInput == 0) {
            ModelDate& d = currentDate;
            pollInterrupt();

            if (routingOnly)
                routing->getRoutingInputDate(d.minute, d.hour, d.day, d.month, d.year);
            else if (!interpolators.empty())
                interpolatorsTakeDate(d);
            else
                d = ModelDate{-9999, -9999, -9999, -9999, -9999};

            // The periods the run begins inside of, and the sums of a run
            // it continues, before the first step adds to them.
            if (stepsFinished == 0 && repetition == 1)
                beginPeriodOutputs(*config, d, context.clock.stepMinutes,
                                   static_cast<int>(std::lround(settings.minutesToIntEnd)));

            // Before anything of the step may write the inputs anew (the
            // coupling's external grids among them).
            stepInputs.restore();
            couplingAtStepStart();
            handleCommand(false);

            interpolatorsRegressions();
            if (!superposition->isActive()) precipitationCorrection->prepareCorrection();
            interpolatorsInterpolate();
            superposition->runTimeStep(d.minute, d.hour, d.day, d.month, d.year);
            stepInputs.keep();
            if (superposition->isActive() || precipitationCorrection->correctAfterInterpolation) {
                precipitationCorrection->correctPrecipitation();
                stepInputs.changedInPlace("precipitation");
            }
            if (!routingOnly) {
                const int interval =
                    evapotranspiration->isActive() ? evapotranspiration->getTimeInterval() : 1440;
                config->updatePeriodicGrids(d.minute, d.hour, d.day, d.month, d.year, interval);
                config->updateMultilayerParameters(d.minute, d.hour, d.day, d.month, d.year, interval);
            }
            assimilation->runTimeStep(d.minute, d.hour, d.day, d.month, d.year);
            interpolatorsWriteOutputs();
            superposition->writeOutputs();
            radiationCorrection->runTimeStep(d.minute, d.hour, d.day, d.month, d.year);
            stepInputs.keepRewritten();
            evapotranspiration->runTimeStep(d.minute, d.hour, d.day, d.month, d.year);
            irrigation->runTimeStep(d.minute, d.hour, d.day, d.month, d.year);
            soil->pumpIrrigationWater();
            if (interceptionFirst) {
                interception->runTimeStep(d.minute, d.hour, d.day, d.month, d.year);
                snow->runTimeStep(d.minute, d.hour, d.day, d.month, d.year);
            } else {
                snow->runTimeStep(d.minute, d.hour, d.day, d.month, d.year);
                interception->runTimeStep(d.minute, d.hour, d.day, d.month, d.year);
            }
            evapotranspiration->computeSnowEvaporation(d.minute, d.hour, d.day, d.month, d.year);
            if (siltingUp->isActive()) stepInputs.holdForOutputs(siltingUp->waterInputName);
            siltingUp->runTimeStep(d.minute, d.hour, d.day, d.month, d.year);

            soil->beginSubSteps(d.minute, d.hour, d.day, d.month, d.year, 0);
            surfaceRouting->beginSubSteps(d.minute, d.hour, d.day, d.month, d.year, 0);
            evapotranspiration->beginSubSteps(d.minute, d.hour, d.day, d.month, d.year, 0);
            groundwater->beginSubSteps(d.minute, d.hour, d.day, d.month, d.year, 0);
            const int subSteps = soil->getSubStepCount();
            for (int j = 1; j <= subSteps; j++) {
                soil->runSubStep(d.minute, d.hour, d.day, d.month, d.year, j);
                surfaceRouting->runSubStep(d.minute, d.hour, d.day, d.month, d.year, j);
                evapotranspiration->runSubStep(d.minute, d.hour, d.day, d.month, d.year, j);
                groundwater->runSubStep(d.minute, d.hour, d.day, d.month, d.year, j);
                specialOutput->writeStep(d.minute, d.hour, d.day, d.month, d.year, true, j);
            }
            snow->finishTimeStep(d.minute, d.hour, d.day, d.month, d.year);
            soil->computeMaxPumping();
            soil->endSubSteps(d.minute, d.hour, d.day, d.month, d.year, 0);
            surfaceRouting->endSubSteps(d.minute, d.hour, d.day, d.month, d.year, 0);
            evapotranspiration->endSubSteps(d.minute, d.hour, d.day, d.month, d.year, 0);
            groundwater->endSubSteps(d.minute, d.hour, d.day, d.month, d.year, 0);
            // The lakes and the tables see the water that fell; what ran off
            // on the silting soil is in the soil model's runoff.
            stepInputs.showHeld();

            listRoutingSubSteps(context.clock.stepMinutes, context.clock.routingInterval,
                                static_cast<int>(settings.minutesToIntEnd),
                                static_cast<int>(settings.minutesToIntEndRouting), d.year, d.month,
                                d.day, d.hour, d.minute, routingStepList);
            const std::vector<RoutingSubStepTime>& routingSteps = routingStepList;
            const int routingCount = static_cast<int>(routingSteps.size());
            for (int k = 0; k < routingCount; k++)
                routing->runRoutingSubStep(routingSteps[k].minute, routingSteps[k].hour, d.day,
                                           d.month, d.year, k, routingCount);

            if (!routingOnly) {
                config->writeStandardGrids(d.minute, d.hour, d.day, d.month, d.year);
                config->writeVariableGrids(d.minute, d.hour, d.day, d.month, d.year);
                standardGridStatistics();
            }
            specialOutput->writeStep(d.minute, d.hour, d.day, d.month, d.year, false, 0);

            if (routingOnly) {
                endOfInput = routing->isRoutingInputFinished() ? 1 : 0;
                routing->readNextRoutingInputRow();
            } else {
                endOfInput = interpolatorsAdvance() ? 1 : 0;
            }

            couplingAtStepEnd();
            stepsFinished++;

            // A run that a command ended is not started again: the user asked
            // for its end.
            if (spinUpSwitch == 1 && endOfInput == 1 && !routingOnly && repetition < repeatCnt &&
                commandFlag != 99) {
                *diag << "INFO: SpinUp reached end of defined time range for run #" << repetition
                      << ", resetting inputs and starting again now (repetition " << repetition + 1
                      << " of " << repeatCnt << ")" << "[end-entry]";
                endOfInput = 0;
                interpolatorsRewind();
                repetition++;
            }
            // A run that a command ended is not started again. One that
            // ends within the measured steps is measured whole, and started
            // again all the same: its grids were withheld.
            if (balanceSteps > 0 && commandFlag == 0 && (++balanceStepsDone == balanceSteps || endOfInput != 0)) {
                collectRowWork();
                balanceEnded = true;
                break;
            }
        }
        return commandFlag;
    } catch (int) {
        *diag << "FATAL: Exception in Modellapplication::run() caught!" << "[end-entry]";
        throw;
    }
}

void ModellApplication::trackStepInputs() {
    // Precipitation: the correction, the deposition raise, irrigation and
    // silting-up. The temperature and radiation grids: the daily cycle and
    // the exposure the evapotranspiration model lays onto them.
    std::vector<std::string> names{"precipitation"};
    if (evapotranspiration && evapotranspiration->isActive())
        names.insert(names.end(), {"temperature", "temperature_14", "corr_temperature", "temperature_night",
                                   "global_radiation", "net_radiation"});
    stepInputs.track(config, names);
}

void ModellApplication::pollInterrupt() {
    // One reduction for both requests: a SIGTERM on any instance (2) goes
    // before a Ctrl-C (1).
    const int requests = maxOverInstances((terminationRequest != 0 ? 2 : 0) | (interruptRequest == 1 ? 1 : 0));
    if (requests >= 2) stopAtStepBoundary();
    const int request = requests;
    int choice = 0;
    if (request == 1) {
        interruptRequest = 0;
        if (diag->getRank() == 0) {
            *diag << "SKIP: \n\nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next "
                     "interval (writing all grids and buffers)\n2 = cancel now without saving "
                     "buffers!\n3 = flush buffers and go on\n\nchoose one of the above options: "
                  << "[end-entry]";
            choice = readDialogueChoice();
        }
    }
    commandFlag = maxOverInstances(choice);
    // Every instance, also one whose own Ctrl-C led to this dialogue, takes
    // Ctrl-C again from now on.
    if (request == 1) installInterruptHandler();
}

void ModellApplication::handleCommand(bool preSpinUpPass) {
    const int flag = commandFlag;
    if (flag == 1) {
        setEndDates(!preSpinUpPass);
        commandFlag = 99;
    } else if (flag == 2) {
        // The rows of the steps before are kept: only the step under way is
        // given up.
        flushAll(!preSpinUpPass);
        stopAtOnce();
    } else if (flag == 3) {
        flushAll(!preSpinUpPass);
        commandFlag = 0;
    } else if (flag >= 4 && flag <= 9) {
        commandFlag = 0;
    }
    if (flag > 0) installInterruptHandler();
}

void ModellApplication::setEndDates(bool withAssimilation) {
    const ModelDate& d = currentDate;
    interpolatorsSetEndToCurrent();
    for (teilmodellklasse* m : modules)
        if (withAssimilation || m != assimilation) m->setEndDate(d.year, d.month, d.day, d.hour, d.minute);
    if (config) config->setEndDate(d.year, d.month, d.day, d.hour, d.minute);
}

// Each module writes its own files, so the order changes no file.
void ModellApplication::flushAll(bool withAssimilation) {
    interpolatorsFlush();
    for (teilmodellklasse* m : modules)
        if (withAssimilation || m != assimilation) m->flushOutputs();
    if (config) config->flushGridStatistics();
}

void ModellApplication::stopAtOnce() {
    *diag << "WARNING: program manually killed by pressing Ctrl-C and selecting 2!" << "[end-entry]";
    delete diag;
    diag = nullptr;
    std::exit(98);
}

void ModellApplication::stopAtStepBoundary() {
    std::string text = "FATAL: the run was ended by the signal SIGTERM after " + std::to_string(stepsFinished) +
                       " finished step(s)";
    if (stepsFinished > 0) {
        const ModelDate& d = currentDate;
        text += ", the last of " + std::to_string(d.day) + "." + std::to_string(d.month) + "." +
                std::to_string(d.year) + " " + std::to_string(d.hour) + ":" + std::to_string(d.minute);
    }
    text += "; the tables hold the rows of these steps, the end-of-run outputs and the storage content are not "
            "written";
    // mpirun stops passing on the console of a job it was told to end once
    // the job aborts: the reason goes to the error output at once as well,
    // before the rows are written, and a second signal during that writing
    // (mpirun ending the job when another instance stopped first) closes the
    // diagnostics file with this reason instead of its own.
    if (diag->getRank() == 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "\n%s\n", text.c_str());
        std::fflush(stderr);
    }
    setTerminationStopReason(text.c_str() + std::strlen("FATAL: "));
    flushAll(true);
    fatalError(diag, text, ErrorCode::TerminatedBySignal);
}

void ModellApplication::standardGridStatistics() {
    const int last = settings.configGridCount + 2;
    std::vector<int>& entries = statisticEntries;
    entries.clear();
    for (int p = 2; p <= last && p < GRID_TABLE_SIZE; p++)
        if (gridTable[p].statFile && gridTable[p].statObject) entries.push_back(p);
    if (entries.empty()) return;
    const int regionsIndex = config->findGrid("MPIRegions", false);
    double** regions = regionsIndex > 0 ? gridTable[regionsIndex].data : nullptr;
    double** zones = config->zoneGrid;
    const GridGeometry& g = settings.geometry;
    // The driver's own cells: its rows, the decomposition of the
    // configuration, the zone grid as mask.
    OwnCells cells;
    cells.rowFrom = g.rowFrom;
    cells.rowTo = g.rowTo;
    cells.ranges = settings.columnRanges;
    cells.owners = regions;
    cells.rank = diag->getRank();
    cells.mask = zones;
    cells.nodata = g.nodata;
    for (int p : entries) gridTable[p].statObject->resetZones();
    for (int p : entries) {
        double** grid = gridTable[p].data;
        zonalstatistic* statistic = gridTable[p].statObject;
        if (!grid || !zones) continue;
        // The statistic keeps the cells in the order they come.
        forEachOwnCellInOrder(cells, [&](int r, int c) {
            const double value = grid[r][c];
            // A hole in the grid must not enter the zone means.
            if (value <= g.nodata + 1) return;
            statistic->addZoneValue(r, c, settings.zoneIndex[static_cast<int>(zones[r][c])], value,
                                    1.0);
        });
    }
    const ModelDate& d = currentDate;
    for (int p : entries)
        gridTable[p].statObject->reduceZoneStatistics(d.year, d.month, d.day, d.hour, d.minute, 1);
}

// --- external coupling -----------------------------------------------------

namespace {

bool periodChanged(char mode, int lastHour, int lastDay, int lastMonth, int lastYear,
                   const ModelDate& d) {
    switch (mode) {
    case 'I': return true;
    case 'H': return lastHour != d.hour;
    case 'D': return lastDay != d.day;
    case 'M': return lastMonth != d.month;
    case 'Y': return lastYear != d.year;
    default: return false;
    }
}

}  // namespace

int semaphoreCommand(const char* line) {
    const char* at = std::strstr(line, "Command=");
    if (!at) return -1;
    at += std::strlen("Command=");
    std::string word;
    while (*at && (std::isalnum(static_cast<unsigned char>(*at)) || *at == '_')) word += *at++;
    if (word.find("SaveAndContinue") != std::string::npos) return 3;
    if (word.find("Continue") != std::string::npos) return 0;
    if (word.find("Finish") != std::string::npos) return 1;
    if (word.find("StopWithoutSaving") != std::string::npos) return 2;
    return -1;
}

bool writeSemaphoreFile(const char* target, const char* text) {
    // A fresh private file beside the target, renamed onto it: no file
    // planted in the exchange directory is ever written through.
    return ::writeSemaphoreFile(std::string(target), std::string(text));
}

void ModellApplication::couplingAtStepStart() {
    if (routingOnly || !config->isCouplingActive()) return;
    couplingMode = config->getCouplingMode();
    const ModelDate& d = currentDate;
    if (!periodChanged(couplingMode, lastCoupledHour, lastCoupledDay, lastCoupledMonth,
                       lastCoupledYear, d))
        return;
    if (diag->getRank() == 0)
        WaitForFile(config->getSemaphoreFileName(), config->getCouplingWaitInterval());
    MPI_Barrier(MPI_COMM_WORLD);
    if (maxOverInstances(terminationRequest != 0 ? 1 : 0) != 0) stopAtStepBoundary();
    commandFlag = maxOverInstances(commandFlag);
    lastCoupledHour = d.hour;
    lastCoupledDay = d.day;
    lastCoupledMonth = d.month;
    lastCoupledYear = d.year;
    config->readExternalGrids(d.year, d.month, d.day, d.hour);
    if (config->hasExternalGroundwaterTable())
        soil->applyExternalGroundwaterTable(config->getExternalTimeStep());
}

void ModellApplication::couplingAtStepEnd() {
    if (routingOnly || !config->isCouplingActive()) return;
    if (!interpolators.empty()) interpolatorsTakeDate(currentDate);
    couplingMode = config->getCouplingMode();
    const ModelDate& d = currentDate;
    if (!(endOfInput == 1 || periodChanged(couplingMode, lastCoupledHour, lastCoupledDay,
                                           lastCoupledMonth, lastCoupledYear, d))) {
        config->accumulateCouplingOutput();
        return;
    }
    const int atEnd = endOfInput == 1;
    config->writeCouplingOutput(d.hour, d.day, d.month, d.year, lastCoupledHour != d.hour || atEnd,
                                lastCoupledDay != d.day || atEnd,
                                lastCoupledMonth != d.month || atEnd,
                                lastCoupledYear != d.year || atEnd);
    if (diag->getRank() == 0) {
        const std::string name = config->getNotifySemaphoreName();
        bool ok;
        if (!atEnd) {
            ok = writeSemaphoreFile(name.c_str(), config->getNotifySemaphoreContent());
        } else {
            ok = writeSemaphoreFile(name.c_str(), "Command=Finish;");
            ok = writeSemaphoreFile((name + "_Done").c_str(), "Command=Finish;") && ok;
        }
        // The external model waits for this file; without it both sides
        // would wait for ever without a word.
        if (!ok)
            *diag << "WARNING: could not write notify file " << name << "[end-entry]";
    }
    MPI_Barrier(MPI_COMM_WORLD);
}

bool ModellApplication::WaitForFile(const char* fileName, int milliseconds) {
    try {
        *diag << "waiting for external synchronisation file " << fileName << "...";
        *diag << diagFlush;
        FILE* file = nullptr;
        while (true) {
            // Absent until the external model writes it; a link or a file of
            // another user there is refused, not read.
            file = openExchangeFile(diag, fileName, "semaphore file");
            if (file) break;
            // SIGTERM: the external model may never write the file; the
            // run ends at this step boundary (the caller stops it).
            if (terminationRequest != 0) {
                *diag << "[end-entry]";
                return false;
            }
            if (interruptRequest != 0) {
                interruptRequest = 0;
                *diag << "SKIP: \n\nCtrl-C pressed while waiting for " << fileName
                      << "\nCancel the model? \n0 = no (continue)\n2 = cancel now without saving "
                         "buffers!\n\nchoose one of the above options: "
                      << "[end-entry]";
                int choice = readDialogueChoice();
                if (choice < 0 || choice > 3) choice = 0;
                if (choice == 2) throw ErrorCode::CancelledAtInterrupt;
                commandFlag = choice;
                installInterruptHandler();
            }
            sleepMilliseconds(milliseconds);
            installInterruptHandler();
        }
        *diag << "found it! " << "[end-entry]";
        char line[TEXT_BUFFER] = "";
        if (std::fgets(line, TEXT_BUFFER, file)) {
            const int command = semaphoreCommand(line);
            if (command >= 0) commandFlag = command;
        }
        std::fclose(file);
        return true;
    } catch (int) {
        *diag << "FATAL: Exception in Modellapplication::WaitForFile() caught!" << "[end-entry]";
        throw;
    }
}
