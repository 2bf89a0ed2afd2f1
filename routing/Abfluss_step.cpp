// The routing's start-up and per-step operations: start-up routings, one
// routing sub-step (runoff in, descriptions upstream first, efficiency sums,
// observed ring, routed-discharge row) and the routing-only input.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <sstream>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/SeriesDates.h"
#include "routing/Abfluss.h"
#include "routing/IrrigationExchange.h"
#include "routing/routingclass.h"

namespace {

// Years below 1000 are taken as counted from 1900, larger ones as complete: 85 becomes 1985, 101
// becomes 2001 and 1985 stays as it is. Dates read from the runoff table pass through here before
// they are compared with the run's own dates.
int fullYear(int year) { return year < 1000 ? year + 1900 : year; }

std::string formatDate(int year, int month, int day, int hour, int minute) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", year, month, day, hour, minute);
    return text;
}

}  // namespace

// Needs totalRunoff to be set, as it is dereferenced at once. The order matters: the flow rows are
// seeded, the descriptions get their arrays, internal abstractions and inflows are paired,
// storages are filled, and only then do the start-up passes route water through the finished
// network.
void abflussmodellklasse::initRouting() {
    if (!isActive()) return;
    const int T = tracerCount + 1;
    double** runoff = *totalRunoff;
    // A full run's runoff holds nothing before its first step, so its
    // channels start from their descriptions' initial flows alone. A
    // routing-only run re-routes such a run and starts the same way: the
    // table's first row enters at the first step only, not also as a fill
    // before it (which once made the first two days differ from the run the
    // table came from).
    const bool runoffBeforeFirstStep = !routingOnly;
    for (int t = 0; t < T; t++) {
        // The runoff comes per model step; the channels carry it per routing
        // step, as every routing sub-step takes it.
        const double spread = t == 0 ? routingStepsPerModelStep : 1.0;
        // Index 0 is water and 1 to tracerCount are tracers. Where runoff is used here, 6 mm per
        // model step with 4 routing steps become 1.5 mm, while tracer values are divided by 1
        // because a concentration does not shrink with the length of the step.
        for (int j = 1; j <= subbasinCount; j++)
            routedFlowRows[t][j] = runoffBeforeFirstStep ? runoff[t][j] / spread : 0.0;
        // Positions above subbasinCount belong to inflows, which have no runoff of their own and
        // so start at zero.
        for (int j = subbasinCount + 1; j <= positionCount; j++) routedFlowRows[t][j] = 0.0;
    }
    // The descriptions receive raw pointers into this object's own vectors. Resizing one of those
    // vectors later would move its data and leave such a pointer dangling.
    RoutingFlowArrays arrays;
    arrays.routedFlow = routedFlowRows.data();
    arrays.subIntervalFlow = subIntervalTracers.data();
    arrays.channelSeries = seriesTracers.data();
    // This is the table of row pointers, not a row. When moveObservedRing rotates the pointers
    // inside it, a reader going through the table sees the shifted rows without being told.
    arrays.observedRing = observedOpened ? observedRing.data() : nullptr;
    arrays.columnDescriptors = columnDescriptors.data();
    for (auto& d : descriptions) d->buildFlowArrays(arrays);
    // Spreads the flow of a routing step evenly in time: every sub-interval of a position gets the
    // same value, for water and tracers alike. It has to run again whenever routedFlowRows changes
    // before a routing, since the sub-intervals are copies.
    auto fillSubIntervals = [&]() {
        for (int t = 0; t < T; t++)
            for (int s = 1; s <= subIntervals; s++)
                for (int m = 1; m <= positionCount; m++)
                    subIntervalTracers[t][s][m] = routedFlowRows[t][m];
    };
    fillSubIntervals();

    *diag << "checking connection of internal inflows and abstractions" << "[end-entry]";
    const char* head = "FATAL: \n ---> Error in connecting internal abstractions with internal inflows:\n";
    // The control-file line of description n (1-based), for the messages.
    auto placeOf = [&](std::size_t n) { return descriptionPlace(n); };
    // Pairs each internal inflow with the internal abstraction of the same code. The scan goes on
    // after a match, because a second abstraction with that code is an error that can only be
    // noticed by looking at all of them.
    for (std::size_t j = 0; j < descriptions.size(); j++) {
        for (const routingclass::Channel& c : descriptions[j]->getChannels()) {
            if (c.entry.kind != ChannelKind::Inflow || c.entry.mode != InflowIntern) continue;
            const int z = c.entry.code;
            AL_class* found = nullptr;
            for (std::size_t m = 0; m < descriptions.size(); m++) {
                for (auto& al : descriptions[m]->getAbstractions()) {
                    if (!al->isInternal() || al->code != z) continue;
                    std::ostringstream msg;
                    if (found) {
                        msg << head << "in routing description " << m + 1 << " for TG "
                            << descriptions[m]->getOwnCode() << ":\nInflow " << z
                            << " is already connected to an internal abstraction.\nEach abstaction "
                               "(AL-element) must be conencted to exactly one internal "
                               "inflow(ZL-element)\n"
                            << "(" << placeOf(m + 1) << ")";
                        fatalError(diag, msg.str(), ErrorCode::InflowConnectedTwice);
                    }
                    // Water taken from a subbasin may not re-enter the same subbasin, so the pair
                    // is refused when both descriptions carry the same code.
                    if (descriptions[m]->getOwnCode() == descriptions[j]->getOwnCode()) {
                        msg << head << "Abstraction AL " << al->code << " from routing description "
                            << m + 1 << " and inflow ZL " << z
                            << " are both defined for the same routing-subbasin TG "
                            << descriptions[j]->getOwnCode() << ".\nthis is not allowed\n"
                            << "(" << placeOf(m + 1) << ")";
                        fatalError(diag, msg.str(), ErrorCode::InflowSameSubbasin);
                    }
                    found = al.get();
                    // The mark is read by the loop further down, which looks for internal
                    // abstractions that no inflow has claimed.
                    al->connected = true;
                    const routingclass& to = *descriptions[j];
                    const auto& chans = to.getChannels();
                    // The capacity limits the flow of the receiving
                    // description's first tributary, over that description's
                    // area; an inflow or a joined channel is no tributary.
                    int firstTributary = 0;
                    // The first tributary in channel order is taken, and the position stays 0 if
                    // the description has none.
                    for (const routingclass::Channel& ch : chans)
                        if (ch.entry.kind == ChannelKind::Tributary) {
                            firstTributary = ch.position;
                            break;
                        }
                    al->setRuleValues(to.getOwnIndex(), to.getArea(), to.getFactor(),
                                      firstTributary, to.getArea());
                }
            }
            // Reaching the end of the scan without a match means the inflow would have no source
            // of water, which stops the run.
            if (found) continue;
            std::ostringstream m;
            m << head << "in routing description " << j + 1 << " for TG "
              << descriptions[j]->getOwnCode() << ":\nInternal Inflow ZL " << z
              << " has no conenction to an internal abstraction.\nthis is not allowed\n"
              << "(" << placeOf(j + 1) << ")";
            fatalError(diag, m.str(), ErrorCode::InflowNotConnected);
        }
    }
    // The same check from the other side: the loop above starts from the inflows and cannot notice
    // an abstraction whose code no inflow names.
    for (std::size_t k = 0; k < descriptions.size(); k++) {
        for (auto& al : descriptions[k]->getAbstractions()) {
            if (!al->isInternal() || al->connected) continue;
            std::ostringstream m;
            m << head << "in routing description " << k + 1 << " for TG "
              << descriptions[k]->getOwnCode() << ":\nInternal abstraction AL " << al->code
              << " is not connected to any internal inflow.\n"
              << "(" << placeOf(k + 1) << ")";
            fatalError(diag, m.str(), ErrorCode::AbstractionNotConnected);
        }
    }
    for (auto& d : descriptions) d->fillInitialStorages();

    // The travel times of all descriptions are added up as if they lay in one chain, which is the
    // longest path the network could have. The sum is turned into routing steps and rounded up: 5
    // hours at an interval of 120 minutes give 300 / 120 = 2.5, so 3 passes.
    long long hours = 0;
    for (auto& d : descriptions) hours += d->slowestTravelHours();
    long long passes = static_cast<long long>(std::ceil(hours * 60.0 / timeInterval));
    // A network whose travel times add up to 0 hours is still routed once.
    if (passes < 1) passes = 1;
    // The channels' state read from the storage content file after this
    // replaces what the passes would fill, also where a lake grid's
    // "readgrids" 0 (or a lake model switched off) has set readGrids to 0.
    if (readGrids != 0 || storageReadCode == 1 || storageReadCode == 3) return;

    std::ostringstream message;
    message << "routing the initialization discharges (" << passes << " times)";
    // Routing overwrites the flow rows with routed discharge, so their content is kept here and
    // put back after each pass.
    std::vector<double> copy(routedFlowStore);
    const ModelDate& st = firstRoutingSubStep;
    for (long long n = 0; n < passes; n++) {
        copy = routedFlowStore;
        fillSubIntervals();
        // Every pass uses the same date with year 0 and counts as sub-step 0 of 1, so the passes
        // do not advance the run's clock.
        for (auto& d : descriptions) d->routeChannels(0, st.month, st.day, st.hour, 0, 0, 1);
        message << ".";
        // The copy is one flat block, so the distance between two rows is taken from the row
        // pointers. With a single row only t = 0 occurs and the width drops out of the index.
        const std::size_t width = routedFlowRows.size() > 1
                                      ? static_cast<std::size_t>(routedFlowRows[1] - routedFlowRows[0])
                                      : routedFlowStore.size();
        // Restores the subbasins' own runoff, so that each pass starts from the same input and
        // only the channels' contents develop further. Without it the routed discharge of one pass
        // would enter the next as local runoff. Inflow positions are not restored.
        for (int t = 0; t < T; t++)
            for (int j = 1; j <= subbasinCount; j++)
                routedFlowRows[t][j] = copy[t * width + j];
    }
    *diag << message.str() << "[end-entry]";
}

// Called on every instance for each routing sub-step, but the routing itself runs on instance 0.
// The flow rows serve twice: they are filled with runoff first, and after the descriptions have
// run they hold the routed discharge that the statistics, efficiency sums and tables read.
void abflussmodellklasse::runRoutingSubStep(int minute, int hour, int day, int month, int year,
                                            int subStep, int subStepCount) {
    currentDate = ModelDate{minute, hour, day, month, year};
    // The text is rebuilt only when the day of the month changes. progressDay starts at -1, so the
    // first sub-step always builds it.
    if (routingOnly && day != progressDay) {
        std::snprintf(progressText, sizeof progressText, "routing only for day %.04d-%.02d-%.02d",
                      year, month, day);
        progressDay = day;
    }
    gatherLakeCells();
    // The other instances only deliver their lake cells and take the ponding back. They must pass
    // through both exchanges in the same order as instance 0.
    if (rank != 0) {
        scatterLakeCells();
        return;
    }
    if (!isActive()) return;
    setTimeAndReport(minute, hour, day, month, year, nullptr, progressText);

    // The demand is formed once per model step: forming it again in a later
    // sub-step would divide the already divided records. The descriptions
    // offer the river of the step so far anew in every sub-step, and the
    // last sub-step's offer is the model step's.
    if (surfaceWaterIrrigation) {
        // Later sub-steps clear just the river availability in columns 1 to subbasinCount. The
        // demand records and the reservoir rows keep what sub-step 0 and the routing put there.
        if (subStep == 0)
            prepareIrrigationDemand(surfaceWaterIrrigation, subbasinCount, maxIrrigationRows.data(), tracerCount,
                                    maxIrrigationReservoirRows[0]);
        else
            for (int t = 0; t <= tracerCount; t++)
                std::fill(maxIrrigationRows[t] + 1, maxIrrigationRows[t] + subbasinCount + 1, 0.0);
    }

    const int T = tracerCount + 1;
    double** runoff = *totalRunoff;
    // Replaces the routed discharge of the previous sub-step by fresh local runoff. A model step
    // of 24 mm with 24 routing steps feeds 1 mm into each; tracer concentrations go in undivided.
    for (int t = 0; t < T; t++)
        for (int i = 1; i <= subbasinCount; i++)
            routedFlowRows[t][i] = t == 0 ? runoff[0][i] / routingStepsPerModelStep : runoff[t][i];
    // Has to come after the runoff and before the copy into the sub-intervals, otherwise the
    // inflows of this sub-step would be missing from what the channels route.
    for (auto& d : descriptions) d->readInflows(year, month, day, hour, minute);
    for (int t = 0; t < T; t++)
        for (int s = 1; s <= subIntervals; s++)
            for (int j = 1; j <= positionCount; j++)
                subIntervalTracers[t][s][j] = routedFlowRows[t][j];
    // The descriptions run in their stored order, upstream first, so that a downstream one finds
    // the discharge of its tributaries already routed. The reinfiltration records are updated once
    // per model step, in its last sub-step.
    for (auto& d : descriptions) {
        d->routeChannels(year, month, day, hour, minute, subStep, subStepCount);
        if (reinfiltrationRecords && subStep == subStepCount - 1) d->updateReinfiltrationRecords();
    }
    // Works on the routed discharge of the whole network, so it can only follow the loop over all
    // descriptions.
    if (surfaceWaterIrrigation)
        passRiverWaterDownstream(routingTarget, subbasinCount, surfaceWaterIrrigation, routedFlowRows[0],
                                 areaShares.data(), routedIsTarget.get(), static_cast<int>(routingStepsPerModelStep),
                                 maxIrrigationRows[0]);

    // The sums come before the ring moves: until then row 10 still holds the observation that
    // belongs to this sub-step. After the move it would hold the next one, and each pair would be
    // off by one step.
    if (observedEndCount < 10 && observedOpened) accumulateEfficiency();
    if (observedOpened) moveObservedRing(year, month, day, hour);
    writeRoutedRow(year, month, day, hour, minute);
    writeTracerRows(year, month, day, hour, minute);
    scatterLakeCells();
}

void abflussmodellklasse::writeTracerRows(int year, int month, int day, int hour, int minute) {
    for (int t = 1; tracerRecords && t <= tracerCount; t++) {
        TracerRecord& rec = tracerRecords[t];
        // A tracer without a statistic has no output table and is passed over.
        if (!rec.statistic) continue;
        rec.statistic->resetZones();
        // One value per subbasin enters with weight 1, so no area weighting takes place; the zones
        // were reset just before, so nothing of the last sub-step remains.
        for (int m = 1; m <= subbasinCount; m++) {
            rec.zoneRecords[m].weightSum += 1;
            rec.zoneRecords[m].weighted += 1;
            rec.zoneRecords[m].count += routedFlowRows[t][m];
        }
        // The routing lives on instance 0 alone: no exchange.
        rec.statistic->reduceZoneStatistics(year, month, day, hour, minute, 0);
    }
}

// Compares the routed discharge of this sub-step with all 21 rows of the observed ring, giving one
// set of sums per time shift. Row 10 is the present step, so row k stands for a shift of k - 10
// steps: row 7 is the observation three steps back, row 13 the one three steps ahead.
void abflussmodellklasse::accumulateEfficiency() {
    routedStepCount++;
    const double A = areaShares[0];
    const double dt = timeInterval;
    // c2 is the reciprocal of c1, so the conversion with c2 undoes the one with c1.
    const double c1 = 16.6666667, c2 = 0.05999999988;
    // The thousands digit of the code selects the column layout of the view: 5003 gives 5.
    const int kind = statCode / 1000;
    const StatisticRegistryEntry* view =
        (registryIndex > 0 && registry) ? &registry[registryIndex] : nullptr;
    for (int i = 1; i <= subbasinCount; i++) {
        const int column = columnDescriptors[i];
        // The observation of the next row for the coupling's view, at the
        // view's own column of this subbasin.
        if (view && view->values) {
            int viewColumn = 0;
            // Kinds 2 and 4 have a column for each subbasin index. Kinds 5 and 6 have columns only
            // for the codes in the output list, so the column is the code's place in that list. In
            // other cases it stays 0 and nothing is written.
            if (kind == 2 || kind == 4) {
                viewColumn = i;
            } else if (kind == 5 || kind == 6) {
                for (int p = 1; p <= outputListCount; p++)
                    if (outputList[p] == static_cast<int>(zoneTable[i].code)) viewColumn = p;
            }
            // A subbasin without an observed column shows 0 in the view. This stands before the
            // delay test, so the view is supplied from the first step on.
            if (viewColumn > 0 && viewColumn <= view->columnCount)
                view->values[viewColumn] = column > 0 ? observedRing[11][column] : 0.0;
        }
        // The first statisticsDelay sub-steps leave no trace in the sums: with a delay of 24, step
        // 25 is the first to count.
        if (column <= 0 || routedStepCount <= statisticsDelay) continue;
        const double a = areaShares[i];
        const double f = areaFactors[i];  // the outlet's factor, 1 elsewhere
        for (int k = 0; k < 21; k++) {
            double t = observedRing[k][column];
            // Drops zero and negative observations, which includes the missing value -9999, and
            // also a NaN, for which a plain t <= 0 would be false.
            if (!(t > 0)) continue;
            // Read anew for every row, because the conversion below changes v in place.
            double v = routedFlowRows[0][i];
            // Both values must be in the same unit before they are subtracted. With flowControl 1
            // or 2 they share a unit already and are converted together or not at all; otherwise
            // just one side is converted, the routed value for dischargeUnit 1 and the observed
            // one for the rest. For v = 3, a = 0.5, A = 120, dt = 60 and f = 1 the factor c1 gives
            // 50, and c2 turns 50 back into 3.
            if (flowControl == 1 || flowControl == 2) {
                if (dischargeUnit == 1) {
                    v = v * a * A * c1 / dt / f;
                    t = t * a * A * c1 / dt / f;
                }
            } else {
                if (dischargeUnit == 1)
                    v = v * a * A * c1 / dt / f;
                else
                    t = t * c2 * dt / (a * A) * f;
            }
            EfficiencyAccumulator& lin = linearAccumulators[k][i];
            lin.observedCount += 1;
            lin.observedSum += t;
            lin.observedSquares += t * t;
            lin.pairCount += 1;
            // Routed minus observed, so a positive sum means too much routed water.
            lin.differenceSum += v - t;
            lin.differenceSquares += (v - t) * (v - t);
            // A logarithm needs both values above zero. A routed flow of 0 counts in the linear
            // sums but not here, so the two pair counts can differ.
            if (v > 0 && t > 0) {
                const double lt = std::log(t), lv = std::log(v);
                EfficiencyAccumulator& lg = logAccumulators[k][i];
                lg.observedCount += 1;
                lg.observedSum += lt;
                lg.observedSquares += lt * lt;
                lg.pairCount += 1;
                lg.differenceSum += lv - lt;
                lg.differenceSquares += (lv - lt) * (lv - lt);
            }
        }
    }
}

// Advances the observations by one sub-step: row 11 becomes row 10, and a new row enters at 20,
// ten steps ahead.
void abflussmodellklasse::moveObservedRing(int year, int month, int day, int hour) {
    if (observedEndCount >= 10) {
        *diag << "INFO: observed runoff: actual date " << day << "." << month << "." << year << " "
              << hour << "h not found (end of discharge file at " << observedRowDate.day << "."
              << observedRowDate.month << "." << observedRowDate.year << ", "
              << observedRowDate.hour << "h)" << "[end-entry]";
    }
    // The rows move by exchanging pointers, not values. The oldest row's memory is reused as the
    // new last row; losing its pointer would leave two entries on the same row.
    double* oldest = observedRing[0];
    for (int r = 0; r < 20; r++) observedRing[r] = observedRing[r + 1];
    observedRing[20] = oldest;
    if (observedEndCount < 10) {
        // The table stands one row ahead of the ring: its present row is taken first, then it
        // advances. The date check therefore concerns the row that the next move will take.
        takeObservedRow(observedRing[20]);
        observedTable.nextRow();
        if (observedTable.getState() == TimeSeriesFile::StateEndOfData) {
            *diag << "INFO: end of discharge file reached!" << "[end-entry]";
            // Each move that meets the end raises the count. At 10 no further rows are taken and
            // runRoutingSubStep stops adding to the efficiency sums.
            observedEndCount++;
        } else {
            checkObservedRowDate();
        }
    }
    // The reused row still holds the oldest observations, which would otherwise return as if they
    // were new. Zeros are ignored by accumulateEfficiency.
    if (observedEndCount >= 10)
        for (int c = 0; c <= observedColumnCount; c++) observedRing[20][c] = 0.0;
}

void abflussmodellklasse::writeRoutedRow(int year, int month, int day, int hour, int minute) {
    if (!routedStatistic) return;
    routedStatistic->resetZones();
    const double A = areaShares[0];
    for (int j = 1; j <= subbasinCount; j++) {
        double o = routedFlowRows[0][j];
        // Turns the depth of one routing step into a discharge, using the same factor as
        // accumulateEfficiency so that table and criteria agree. areaFactors divides the result,
        // so a factor of 2 halves it.
        if (dischargeUnit == 1) o = o * areaShares[j] * A * 16.6666667 / timeInterval / areaFactors[j];
        routedZones[j].weightSum += 1;
        routedZones[j].weighted += 1;
        routedZones[j].count += o;
    }
    routedStatistic->reduceRunoffStatistics(year, month, day, hour, minute);
}

// Routing-only input: the total-runoff table of a former run.

void abflussmodellklasse::routingSubStepsOf(int year, int month, int day, int hour, int minute,
                                            int& firstHour, int& firstMinute, int& lastHour,
                                            int& lastMinute) const {
    // As the driver lists the routing sub-steps of a step.
    const int interval = static_cast<int>(timeInterval);
    // Whole sub-steps only: 1440 minutes at an interval of 60 give 24. An interval of 0 yields 0
    // instead of a division by zero.
    const int count = interval > 0 ? stepMinutes / interval : 0;
    std::tm start{};
    start.tm_year = fullYear(year) - 1900;
    start.tm_mon = month - 1;
    start.tm_mday = day;
    // Goes back from the row's time by one model step. The hour may turn negative, which timegm
    // carries into the previous day: hour 1 with a step of 1440 minutes and minToIntEnd 0 gives
    // -23, that is 01:00 of the day before.
    start.tm_hour = static_cast<int>((hour * 60.0 + static_cast<int>(minToIntEnd) - stepMinutes) / 60.0);
    start.tm_min = minute;
    // Calculated in UTC, so no change to or from daylight saving time shifts an hour.
    const std::time_t first = timegm(&start);
    const int shift = static_cast<int>(routingShiftMinutes);
    // Names a sub-step by its end. The interval is added after the calendar fields are formed and
    // is not carried over: a sub-step of 60 minutes from 23:00 without shift reads hour 24, not
    // hour 0 of the next day. Dates compared with the result must use this same form.
    auto entry = [&](std::time_t at, int& h, int& m) {
        std::tm now{};
        gmtime_r(&at, &now);
        if (interval >= 60) {
            m = 0;
            h = now.tm_hour + (interval - shift) / 60;
        } else {
            m = now.tm_min + interval - shift;
            h = now.tm_hour;
        }
    };
    entry(first, firstHour, firstMinute);
    // The last sub-step starts count - 1 intervals after the first: 23 times 60 minutes for 24
    // hourly sub-steps. With a count of 0 or 1 it is the first one itself.
    entry(first + static_cast<std::time_t>(count > 0 ? count - 1 : 0) * interval * 60, lastHour,
          lastMinute);
}

// Prepares a run fed by a stored runoff table: own runoff arrays take the place of a model's, the
// table's name comes from the control file, the reader is placed on the start row, the rows of the
// run are checked, and the first row is loaded.
void abflussmodellklasse::initRoutingOnlyMode() {
    const int T = tracerCount + 1;
    // The table fills row 0 alone, so the tracer rows keep the zeros set here. The store must keep
    // its size from now on, since the row pointers lead into it.
    ownedRunoffStore.assign(static_cast<std::size_t>(T) * (subbasinCount + 1), 0.0);
    ownedRunoffRows.resize(T);
    for (int t = 0; t < T; t++) ownedRunoffRows[t] = &ownedRunoffStore[t * (subbasinCount + 1)];
    ownedRunoffTracers[0] = ownedRunoffRows.data();
    totalRunoff = ownedRunoffTracers;

    controlFile = std::fopen(controlFileName, "r");
    if (!controlFile) {
        fatalError(diag,
                   std::string("FATAL: error opening ") + controlFileName +
                       " (in initialize routingmode)",
                   ErrorCode::FileOpen);
    }
    char line[TEXT_BUFFER];
    findSection("[unsatzon_model]", true);
    // The name is found by counting lines, not by a keyword: twenty are skipped and the next one
    // is read. An extra or absent line in that part of the section would make another line pass
    // for the name.
    for (int k = 0; k < 20; k++)
        if (!std::fgets(line, sizeof line, controlFile))
            controlFileError("name of the Qgstatfiles in ", moduleName);
    if (!std::fgets(line, sizeof line, controlFile))
        controlFileError("name of the Qgstatfiles in ", moduleName);
    std::string name;
    {
        std::istringstream in(line);
        int code = 0;
        // The line must hold a name followed by an integer. The integer is read only as a check of
        // the line's form.
        if (!(in >> name >> code)) controlFileError("name of the Qgstatfiles in ", moduleName);
    }
    if (std::fclose(controlFile) != 0) {
        controlFile = nullptr;
        fatalError(diag,
                   std::string("FATAL: control file \"") + controlFileName +
                       "\" cannot be closed (in initialize routingmode)",
                   ErrorCode::FileClose);
    }
    controlFile = nullptr;
    // Tested before the copy into the fixed buffer, because snprintf would cut a longer name
    // without notice and another file name would be searched for.
    if (name.size() >= TEXT_BUFFER - 1) {
        fatalError(diag, "FATAL: name of the Qgstatfiles is longer than 2400 characters",
                   ErrorCode::RoutingLineTooLong);
    }
    char path[TEXT_BUFFER];
    std::snprintf(path, sizeof path, "%s", name.c_str());
    prependPath(outputDir, path);
    routingInputName = path;

    routingInputTable.reset(new TimeSeriesFile());
    TimeSeriesFile& table = *routingInputTable;
    int state;
    try {
        table.open(routingInputName, TimeSeriesFile::DefaultBlockBudget);
        state = table.getState();
    } catch (int) {
        // An exception from opening is treated like a failed read, so that the checks below report
        // both in the same way.
        state = TimeSeriesFile::StateReadFailed;
    }
    // A damaged row names its line; one beyond the end of the run is left
    // to the check of the run's rows, which never reaches it.
    if (table.getRowCount() < 1 && table.getFailedLine() > 0)
        routingInputRowError(table.getFailedLine(), table.getFailedColumn(), table.getFailedReason());
    // A failed read with a known line is let through as long as at least one row was read, since
    // the damage may lie beyond the end of the run.
    if (state == TimeSeriesFile::StateOpenFailed ||
        (state == TimeSeriesFile::StateReadFailed && table.getFailedLine() == 0) || table.getRowCount() < 1) {
        fatalError(diag,
                   "ERROR: error opening " + routingInputName +
                       "\nseparate routing with -mode:routing can only be done with valid input "
                       "data as result of a former model run (total runoff for each subbasin)",
                   ErrorCode::RoutingInputOpen);
    }
    std::ostringstream message;
    message << "INFO: looking for starting date in " << routingInputName;
    // The table holds one value column more than there are subbasins: 12 subbasins need 13
    // columns, of which the first 12 are read.
    if (table.getColumnCount() != subbasinCount + 1) {
        *diag << message.str() << "[end-entry]";
        fatalError(diag,
                   "ERROR: error: number of expected columns in " + routingInputName +
                       " doesn't match the number of subbasins defined in the control file!",
                   ErrorCode::RoutingInputColumns);
    }
    const ModelDate& st = firstRoutingSubStep;
    bool found = false;
    int previousDay = -1;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    // Walks forward until a row's first routing sub-step is the first one of the run and leaves
    // the reader there. When the table ends first, the date variables still hold the last row
    // looked at, for the message.
    for (;;) {
        table.getRowDate(y, mo, d, h, mi);
        // A falling day of the month means that a new month has begun, which adds one dot to the
        // progress message.
        if (previousDay >= 0 && d < previousDay) {
            message << ".";
            diag->flush();
        }
        previousDay = d;
        int fh, fm, lh, lm;
        routingSubStepsOf(y, mo, d, h, mi, fh, fm, lh, lm);
        // Year, month and day are the row's own, while hour and minute are those of its first
        // sub-step; the row's own hour marks another moment of the model step and would not match.
        if (fullYear(y) == st.year && mo == st.month && d == st.day && fh == st.hour &&
            fm == st.minute) {
            found = true;
            break;
        }
        table.nextRow();
        if (table.getState() == TimeSeriesFile::StateEndOfData) break;
    }
    *diag << message.str() << "[end-entry]";
    // The search may have ended at a damaged row before the start date, and then that row is the
    // cause to report, not the missing date.
    if (!found && table.getFailedLine() > 0)
        routingInputRowError(table.getFailedLine(), table.getFailedColumn(), table.getFailedReason());
    if (!found) {
        fatalError(diag,
                   "ERROR: error looking for start date " +
                       formatDate(st.year, st.month, st.day, st.hour, st.minute) +
                       " (run into error at actual position: " +
                       formatDate(fullYear(y), mo, d, h, mi) + ") in " + routingInputName,
                   ErrorCode::RoutingInputStart);
    }
    // Runs before a value of the table is used. It has its own reader, so the start row found
    // above is still current in the next line.
    checkRoutingInputRows();
    for (int i = 1; i <= subbasinCount; i++) ownedRunoffRows[0][i] = table.getColumnValue(i - 1);
}

void abflussmodellklasse::routingInputRowError(int line, int column, const std::string& problem) {
    fatalError(diag,
               "FATAL: error reading " + routingInputName + ", line " + std::to_string(line) + ", column " +
                   std::to_string(column) + ": " + problem +
                   "\nseparate routing with -mode:routing can only be done with valid input data as result of a "
                   "former model run (total runoff for each subbasin)",
               ErrorCode::RoutingInputOpen);
}

// Each row is one model step of the run: a row left out, given twice or
// out of order would route its runoff under another date, a missing value
// (-9999) or a negative runoff would be routed as water taken out of the
// channels. The table is read on a second reader, so the one of the run
// keeps its place at the start row.
void abflussmodellklasse::checkRoutingInputRows() {
    TimeSeriesFile probe;
    try {
        probe.open(routingInputName, TimeSeriesFile::DefaultBlockBudget);
    } catch (int) {
        return;  // the run's own reader has read the same header
    }
    const ModelDate& st = firstRoutingSubStep;
    // Columns in the messages count from the start of the line, date columns included: with 4 date
    // columns, subbasin 3 is reported as column 7.
    const int dateColumns = probe.getDateColumnCount();
    bool started = false;
    ModelDate previous;
    int previousLine = 0;
    while (probe.getState() != TimeSeriesFile::StateEndOfData && probe.getCurrentLine() > 0) {
        int y, mo, d, h, mi, fh, fm, lh, lm;
        probe.getRowDate(y, mo, d, h, mi);
        const int line = probe.getCurrentLine();
        routingSubStepsOf(y, mo, d, h, mi, fh, fm, lh, lm);
        // Rows before the start row are skipped without a check, as the run does not route them.
        if (!started) {
            started = fullYear(y) == st.year && mo == st.month && d == st.day && fh == st.hour && fm == st.minute;
            if (!started) {
                probe.nextRow();
                continue;
            }
        }
        ModelDate date;
        date.year = fullYear(y);
        date.month = mo;
        date.day = d;
        date.hour = h;
        date.minute = mi;
        // Comes before the difference in minutes, which has a meaning only for dates that exist.
        if (!seriesdates::dateExists(date))
            routingInputRowError(line, 1, "the date " + seriesdates::dateText(date) + " does not exist");
        // The start row has no predecessor to compare with. After it the distance must be exactly
        // one model step: with 1440 minutes, a missing day shows as 2880, a repeated row as 0 and
        // a row out of order often as a negative number.
        if (previousLine > 0) {
            const long long advance = seriesdates::calendarMinutes(date) - seriesdates::calendarMinutes(previous);
            if (advance != stepMinutes)
                routingInputRowError(line, 1,
                                     "the row dated " + seriesdates::dateText(date) + " follows the row dated " +
                                         seriesdates::dateText(previous) + " (line " + std::to_string(previousLine) +
                                         ") after " + std::to_string(advance) +
                                         " minutes, but each row is one model step of " +
                                         std::to_string(stepMinutes) + " minutes (a row missing, repeated or out of order)");
        }
        for (int i = 1; i <= subbasinCount; i++) {
            const double v = probe.getColumnValue(i - 1);
            // Tested before the sign, because -9999 is negative too and would be reported as
            // negative runoff instead of a missing value.
            if (v == NODATA)
                routingInputRowError(line, dateColumns + i,
                                     "the runoff of subbasin " + std::to_string(i) +
                                         " is missing (-9999); the runoff of a former run holds a value for every "
                                         "subbasin and step, and a missing one is never routed as water");
            if (v < 0.0) {
                std::ostringstream text;
                text << "the runoff " << v << " mm of subbasin " << i << " is negative";
                routingInputRowError(line, dateColumns + i, text.str());
            }
        }
        // The row whose last sub-step is the end date closes the check. Later rows are not looked
        // at, so errors in them do not stop the run.
        if (date.year == endDate.year && mo == endDate.month && d == endDate.day && lh == endDate.hour &&
            lm == endDate.minute)
            return;
        previous = date;
        previousLine = line;
        probe.nextRow();
    }
    // Reached when the rows ran out before the end date. A damaged row is an error, whereas a
    // table that simply ends leads to the warning below.
    if (probe.getFailedLine() > 0)
        routingInputRowError(probe.getFailedLine(), probe.getFailedColumn(), probe.getFailedReason());
    // The run ends after the table's last row (its documented end); the
    // warning keeps a shorter run from passing for the whole period.
    *diag << "WARNING: the runoff table " << routingInputName << " ends with the row dated "
          << seriesdates::dateText(previous) << " (line " << previousLine << ") before the end of the run "
          << formatDate(endDate.year, endDate.month, endDate.day, endDate.hour, endDate.minute)
          << ": the run ends after that row's step" << "[end-entry]";
}

// Being on the last row counted so far is not enough: while the state reports more rows, the table
// goes on. Without a table the answer is true, so that nothing waits for input.
bool abflussmodellklasse::routingInputAtLastRow() const {
    if (!routingInputTable) return true;
    const TimeSeriesFile& t = *routingInputTable;
    return t.getState() == TimeSeriesFile::StateEndOfData ||
           (t.getState() != TimeSeriesFile::StateMoreRows &&
            t.getCurrentRowIndex() >= t.getRowCount() - 1);
}

// The input exists on instance 0 only; every instance runs the same steps,
// so instance 0 hands its date and its end decision to all.
void abflussmodellklasse::getRoutingInputDate(int& minute, int& hour, int& day, int& month,
                                              int& year) {
    // Stored from minute to year, the reverse of getRowDate's arguments. If instance 0 has no
    // input, all instances receive -9999 in each field.
    int date[5] = {-9999, -9999, -9999, -9999, -9999};
    if (rank == 0 && isActive() && routingInputTable)
        routingInputTable->getRowDate(date[4], date[3], date[2], date[1], date[0]);
    // A collective call: every instance has to reach it, or the others wait.
    MPI_Bcast(date, 5, MPI_INT, 0, MPI_COMM_WORLD);
    minute = date[0];
    hour = date[1];
    day = date[2];
    month = date[3];
    year = date[4];
}

bool abflussmodellklasse::isRoutingInputFinished() {
    // Without input on instance 0 the run counts as finished. The value on other instances does
    // not matter, as the broadcast replaces it.
    int finished = 1;
    if (rank == 0 && isActive() && routingInputTable) {
        int y, mo, d, h, mi, fh, fm, lh, lm;
        routingInputTable->getRowDate(y, mo, d, h, mi);
        routingSubStepsOf(y, mo, d, h, mi, fh, fm, lh, lm);
        // Uses the last sub-step of the row, in the same form as endDate, so the run ends with the
        // model step that contains its final routing sub-step.
        const bool atEnd = fullYear(y) == endDate.year && mo == endDate.month &&
                           d == endDate.day && lh == endDate.hour && lm == endDate.minute;
        // A table that ends before the end date ends the run after its last
        // row, which is routed once.
        finished = (atEnd || routingInputEnded || routingInputAtLastRow()) ? 1 : 0;
    }
    MPI_Bcast(&finished, 1, MPI_INT, 0, MPI_COMM_WORLD);
    return finished != 0;
}

// Advances the input by one model step without any exchange; other instances learn the new date
// from getRoutingInputDate. At the table's end the flag is set and the runoff of the last row
// stays in place.
void abflussmodellklasse::readNextRoutingInputRow() {
    if (rank != 0 || !isActive() || !routingInputTable) return;
    TimeSeriesFile& table = *routingInputTable;
    table.nextRow();
    if (table.getState() == TimeSeriesFile::StateEndOfData) {
        routingInputEnded = true;
        return;
    }
    // Written into the existing array, because totalRunoff points to it and the next routing
    // sub-step reads from there.
    for (int i = 1; i <= subbasinCount; i++) ownedRunoffRows[0][i] = table.getColumnValue(i - 1);
}

// Clears the name alone; the reader and the runoff rows remain, and the calls for the date, the
// end and the next row go on using them.
void abflussmodellklasse::freeRoutingInputBuffer() { routingInputName.clear(); }
