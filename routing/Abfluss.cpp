/*
 * Sets up the discharge routing through a river network from the control file, checks it, and
 * keeps its shared arrays, its state file and its final reports. The constructor works in a fixed
 * order: it reads the section's values, counts the description lines, reads them a second time
 * into routingclass objects, and checks the network and the reservoir connections before it sizes
 * the flow arrays. Descriptions and callers get raw pointers into vectors held here, so those
 * vectors must keep their size afterwards. readStateFile and writeStateFile share one layout, and
 * releaseAll writes the state before it lets the descriptions go.
 */
#include "routing/Abfluss.h"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "base/DiagStream.h"
#include "base/ControlFileRules.h"
#include "base/Errors.h"
#include "base/StrictNumber.h"
#include "base/platform.h"
#include "config/tracer_ini_class.h"
#include "framework/ModuleServices.h"
#include "framework/submodelStandIn.h"
#include "routing/ControlPlace.h"
#include "routing/ReservoirKernels.h"
#include "routing/RoutingDescription.h"
#include "routing/routingclass.h"

namespace {

constexpr std::size_t MaxLine = 2400;
// Ten rows on either side of the current one. The observed ring and the efficiency accumulators
// are both sized by it, and the fixed row 10 in openObservedTable is its middle, so the two must
// change together.
constexpr int RingRows = 21;

bool containsAny(const std::string& line, std::initializer_list<const char*> markers) {
    for (const char* m : markers)
        if (line.find(m) != std::string::npos) return true;
    return false;
}

// countDescriptions and readDescriptions must both decide by this one test, because the second
// compares its number of lines with that of the first.
bool isDescriptionLine(const std::string& line) {
    return containsAny(line, {"TG", "OL", "SUMTRIB", "ZL", "AL", "SP"});
}

// Observed tables may give years without the century: 95 becomes 1995, 2003 stays.
int fullYear(int year) { return year < 1000 ? year + 1900 : year; }

}  // namespace

// Builds the whole module, and the order of the calls matters: each one uses values that an
// earlier one stored. The steps that read the control file must all lie before it is closed at the
// end.
abflussmodellklasse::abflussmodellklasse(int* errorCode, const SubmodelContext& context,
                                         StatisticRegistryEntry* registry_, int registryCapacity_,
                                         double minutesToIntEndRouting,
                                         const ModelDate& firstRoutingSubStep_, int tracerCount_,
                                         TracerInfo* tracerTable_, int storageReadCode_)
    : teilmodellklasse(context, "routing_model", true) {
    constructModule(errorCode, [&] {
        // The rank has to be known first, since continueSection is asked with it on the next
        // lines.
        MPI_Comm_rank(MPI_COMM_WORLD, &rank);
        routingConfigured = flowControl;
        if (!continueSection(rank == 0)) return;
        readSectionOrClose([&] {
            registry = registry_;
            registryCapacity = registryCapacity_;
            stepMinutes = context.clock.stepMinutes;
            routingShiftMinutes = minutesToIntEndRouting;
            firstRoutingSubStep = firstRoutingSubStep_;
            tracerCount = tracerCount_ > 0 ? tracerCount_ : 0;
            tracerTable = tracerTable_;
            storageReadCode = storageReadCode_;
            readGrids = storageReadCode_;
            subbasinCount = zoneCount;
            *diag << "file " << "Abfluss" << ", compiled at " << __DATE__ << ", " << __TIME__
                  << "[end-entry]";
            // A flowControl of 1 gives 0, the same value openObservedTable sets when there is no
            // observed file.
            observedMode = flowControl - 1;
            // Each routing sub-step routes 1/K of the step's runoff and the
            // driver runs the whole number of sub-steps per step: K must be
            // whole, or runoff is lost (or nothing is routed at all).
            const int interval = static_cast<int>(timeInterval);
            // A step of 1440 minutes with an interval of 60 gives 24 routing steps and passes. An
            // interval of 50 leaves a remainder of 40 and stops the run. The test for interval < 1
            // comes first and keeps the remainder from dividing by 0.
            if (interval < 1 || stepMinutes < interval || stepMinutes % interval != 0) {
                std::ostringstream m;
                m << "FATAL: the routing time interval of " << timeInterval
                  << " minutes does not divide the model time step of " << stepMinutes
                  << " minutes into whole routing steps";
                fatalError(diag, m.str(), ErrorCode::MissingValue);
            }
            routingStepsPerModelStep = static_cast<double>(stepMinutes) / timeInterval;
            // Indexed by tracer from 1. A tracer that is not radioactive gets 0, whatever
            // half-life its record holds.
            halfLives.assign(tracerCount + 1, 0.0);
            for (int t = 1; t <= tracerCount; t++)
                halfLives[t] = tracerTable[t].radioactive ? tracerTable[t].half_time : 0.0;

            // Filled from index 1 by readDescriptions, which stops the run before it would write
            // beyond twice the number of subbasins.
            targetOrder.assign(2 * subbasinCount + 1, 0);
            targetDownstream.assign(subbasinCount + 1, 0);
            targetDescription.assign(subbasinCount + 1, 0);
            // The tables handed out to other modules are pointers into these vectors; resizing one
            // of them later would leave the callers with dangling pointers.
            routingTarget = {targetOrder.data(), targetDownstream.data(), targetDescription.data()};
            areaShares.assign(subbasinCount + 1, 0.0);
            areaFactors.assign(subbasinCount + 1, 1.0);
            for (int i = 1; i <= subbasinCount; i++) areaShares[i] = zoneTable[i].areaFraction;
            // Element 0 is the area of the whole zone grid in km², as reportOutlets prints it; the
            // other elements are shares of it.
            areaShares[0] = zoneTable[0].areaFraction;
            areaFactorTable = {areaShares.data(), areaFactors.data()};
            columnDescriptors.assign(subbasinCount + 1, 0);

            readSection();
            // Must precede readDescriptions and allocateFlowArrays, which need the numbers of
            // inflows and abstractions it counts.
            countDescriptions();
            // Has to come after readSection, whose subIntervals enters the decay factors, and
            // before readDescriptions, which hands those factors on.
            if (tracerCount > 0) {
                int error = 0;
                const int count = tracerCount;
                initTracers(&error, count, tracerTable, registry, registryCapacity);
                // initTracers reports by error code and does not throw, so its code is thrown here
                // to end the construction.
                if (error != 0) throw error;
            }
            // One row for index 0 and one per tracer, each with a place for position 0 and for
            // each subbasin. With 2 tracers and 5 subbasins that is 3 * 6 = 18 values, and row 1
            // starts at value 6.
            const std::size_t cells = static_cast<std::size_t>(tracerCount + 1) * (subbasinCount + 1);
            maxIrrigationStore.assign(cells, 0.0);
            maxIrrigationReservoirStore.assign(cells, 0.0);
            irrigationOwedStore.assign(subbasinCount + 1, 0.0);
            irrigationRiverStore.assign(subbasinCount + 1, 0.0);
            for (int t = 0; t <= tracerCount; t++) {
                maxIrrigationRows.push_back(&maxIrrigationStore[t * (subbasinCount + 1)]);
                maxIrrigationReservoirRows.push_back(
                    &maxIrrigationReservoirStore[t * (subbasinCount + 1)]);
            }
            // One block for two sets: the first half holds the accumulators of the linear
            // criteria, the second those of the logarithmic ones. With 5 subbasins the block has
            // 252 entries and the second half starts at 21 * 6 = 126.
            efficiencyStore.assign(2 * RingRows * (subbasinCount + 1), EfficiencyAccumulator());
            for (int k = 0; k < RingRows; k++) {
                linearAccumulators.push_back(&efficiencyStore[k * (subbasinCount + 1)]);
                logAccumulators.push_back(
                    &efficiencyStore[(RingRows + k) * (subbasinCount + 1)]);
            }
            readLakeModelSection("[lake_model]");
            const int precOnLakesIndex =
                claimGridEntry(*this, 1, TableFullText{"FATAL: no more free grids in memory, (max. ", ")!"});
            allocateOwnedGrid(*this, precOnLakes, 1, geometry.nrows);
            registerAllocatedGrid(*this, precOnLakes, precOnLakesIndex, "PrecOnLakes", "PrecOnLakes", 0);
            // The lake grids must be bound before the descriptions are read, because these receive
            // a pointer to them.
            if (lakeModelOn != 0) bindLakeGrids();
            readDescriptions();
            checkNetwork();
            // All descriptions register their reservoirs before any connection is checked below,
            // since a connection may lead to a reservoir of another description.
            for (auto& d : descriptions) {
                d->readReservoirRules(controlFile);
                d->registerReservoirs(reservoirsByCode);
                d->registerReservoirConnections(reservoirConnections);
            }
            for (auto& d : descriptions) d->checkReservoirConnections();
            checkConnectionReceivers();
            // These steps wait until the connections of all descriptions have passed their checks.
            for (auto& d : descriptions) {
                d->initReservoirOutflows();
                d->readAbstractionRules(controlFile);
            }
            for (auto& d : descriptions) {
                d->checkBasinArea();
                d->writeWQTables();
                // Hands out the arrays that carry the water available to irrigation and the water
                // still owed, so the descriptions and this object work on the same values.
                d->setMaxIrrigationArrays(maxIrrigationRows.data(), maxIrrigationReservoirRows.data(),
                                          irrigationOwedStore.data(), irrigationRiverStore.data(),
                                          targetDescription.data());
            }
            reportOutlets();
            createStatistic();
            // Needs the finished descriptions, as the length of each series depends on the
            // channels they hold.
            allocateFlowArrays();
            openObservedTable();
            routedStepCount = 0;
            if (std::fclose(controlFile) != 0) {
                // After fclose the stream is gone even if closing failed; the pointer is cleared
                // before the error is reported so that no cleanup closes it a second time.
                controlFile = nullptr;
                fatalError(diag, std::string("FATAL: error closing ") + controlFileName,
                           ErrorCode::FileClose);
            }
            controlFile = nullptr;
        }, [this] { releaseOwnedGrid(*this, precOnLakes); });
    });
}

// releaseAll sets the pointer to null after its own delete, so the statistic is not deleted twice
// when both run.
abflussmodellklasse::~abflussmodellklasse() { delete routedStatistic; }

bool abflussmodellklasse::readSectionLine(std::string& line) {
    // Remembers where the line starts, so that lastLinePlace can name it in a message after the
    // line has been read.
    lastLineOffset = std::ftell(controlFile);
    return readWholeLine(controlFile, line, TrailingCR::Drop);
}

std::string abflussmodellklasse::descriptionPlace(std::size_t number) const {
    // Element 0 is a filler, as descriptions count from 1. A number without a stored line gets a
    // general wording instead of a wrong line.
    if (number >= descriptionLines.size()) return "control file";
    return controlFilePlace(controlFileName ? controlFileName : "", descriptionLines[number]);
}

std::string abflussmodellklasse::lastLinePlace() const {
    return controlFilePlace(controlFileName ? controlFileName : "",
                            controlLineAt(controlFile, lastLineOffset));
}

// Reads the section's value lines in their fixed order: discharge limits, statistic file, observed
// file, column descriptors and the delay of the efficiency sums. It leaves the offset of the first
// description behind for the two passes that follow.
void abflussmodellklasse::readSection() {
    std::string line;
    const std::string missingSplit =
        "FATAL: values for min/max specific discharge and/or discharge and time interval "
        "splitting   \nnot found in control file";
    // Every message names the line it is about.
    auto at = [&] { return "\n(" + lastLinePlace() + ")"; };
    auto missing = [&](const char* what) {
        const std::string where = std::string(moduleName) + " (" + lastLinePlace() + ") ";
        controlFileError(what, where.c_str());
    };
    // A number is its whole word and lies in its range: "1e308" read as an
    // integer would otherwise be 1 with "e308" taken for the comment after it.
    auto strict = [&](std::istream& in, const char* label, bool integer, double& value) {
        // Returns false just when the line has no further word; the caller then knows which entry
        // is missing and says so. A word that is there but wrong stops the run right here, with
        // its own problem named.
        std::string token;
        if (!(in >> token)) return false;
        std::string problem = integer ? strictIntProblem(token) : strictDoubleProblem(token);
        if (problem.empty()) {
            int whole = 0;
            if (integer) {
                parseStrictInt(token, whole);
                value = whole;
            } else {
                parseStrictDouble(token, value);
            }
            // The range is tested only for a word that could be read, so the message does not
            // speak of the range of a value that was never set.
            problem = controlValueRangeProblem(label, value, moduleName);
        }
        if (!problem.empty())
            fatalError(diag, std::string("FATAL: error in control file, ") + label + "; " + moduleName + ": " +
                                 problem + "!" + at(),
                       ErrorCode::MissingValue);
        return true;
    };
    auto strictInt = [&](std::istream& in, const char* label, int& target) {
        double value = 0.0;
        if (!strict(in, label, true, value)) return false;
        // The cast loses nothing, because the value went through parseStrictInt and is whole.
        target = static_cast<int>(value);
        return true;
    };
    if (!readSectionLine(line)) fatalError(diag, missingSplit + at(), ErrorCode::MissingValue);
    {
        std::istringstream in(line);
        // The conditions run from left to right, so the four values are read in the order they
        // have on the line, and the first missing one ends the reading.
        if (!strict(in, "smallest specific discharge", false, qMin) ||
            !strict(in, "largest specific discharge", false, qMax) ||
            !strict(in, "intervals of the water-level/discharge tables", false, wqIntervals) ||
            !strictInt(in, "sub-intervals of a routing step", subIntervals))
            fatalError(diag, missingSplit + at(), ErrorCode::MissingValue);
    }
    // Logarithms of qMin and qMax, the class step and the sub-interval
    // arrays need positive values; qMin = qMax gives one class.
    if (!(qMin > 0) || !(qMax >= qMin) || !(wqIntervals >= 1) || subIntervals < 1 ||
        qMax > 1e300) {
        // The condition is written with negated comparisons so that NaN fails as well. For
        // example, qMin = 0.5 with qMax = 0.5 passes, while qMin = 0 or wqIntervals = 0.5 ends
        // here.
        std::ostringstream m;
        m << "FATAL: [routing_model]: the smallest specific discharge (" << qMin
          << ") must be above 0 and not above the largest (" << qMax
          << "), the intervals of the water-level/discharge tables (" << wqIntervals
          << ") and the sub-intervals of a routing step (" << subIntervals << ") at least 1" << at();
        fatalError(diag, m.str(), ErrorCode::MissingValue);
    }
    auto word = [&](const std::string& text, std::string& out, const char* what) {
        std::istringstream in(text);
        if (!(in >> out)) missing(what);
        if (out.size() > MaxLine) {
            std::ostringstream m;
            m << "FATAL: " << what << moduleName << " is longer than " << MaxLine << " characters" << at();
            fatalError(diag, m.str(), ErrorCode::RoutingLineTooLong);
        }
        // The stream goes back to the caller, who can read what follows the word on the same line,
        // such as the statistic code behind the file name.
        return in;
    };
    auto eofAfterDelay = [&]() {
        fatalError(diag,
                   "FATAL: error reading a routing description from control file! (eof reached)." + at(),
                   ErrorCode::RoutingDescription);
    };
    if (!readSectionLine(line)) missing("name of the Qstatfiles for ");
    {
        std::istringstream in = word(line, statFileName, "name of the Qstatfiles for ");
        if (!strictInt(in, "statcode", statCode)) missing("name of the Qstatfiles for ");
    }
    if (!readSectionLine(line)) missing("name of spec.discharge files for ");
    word(line, observedFileName, "name of spec.discharge files for ");
    if (!readSectionLine(line)) missing("number column descriptors for");
    {
        std::istringstream in(line);
        if (!strictInt(in, "number column descriptors", columnDescriptorCount))
            missing("number column descriptors for");
    }
    // With a count of 0 the loop does not run and all columns stay 0, which means that no column
    // is assigned.
    for (int k = 1; k <= columnDescriptorCount; k++) {
        // A subbasin can have one column, so more descriptors than subbasins cannot all be meant;
        // the run stops before it takes description lines for descriptors.
        if (k > subbasinCount) {
            std::ostringstream m;
            m << "FATAL: too much column descriptors (" << columnDescriptorCount
              << ") in routing model (more than sub basins: " << subbasinCount << ")" << at();
            fatalError(diag, m.str(), ErrorCode::MissingValue);
        }
        readSectionLine(line);
        std::istringstream in(line);
        int code = 0, column = 0;
        if (!strictInt(in, "subbasin code of a column descriptor", code))
            fatalError(diag,
                       "FATAL: error reading a subbasin index for column indexing in routing model" + at(),
                       ErrorCode::MissingValue);
        if (!strictInt(in, "column of a column descriptor", column))
            fatalError(diag,
                       "FATAL: error reading a column number for column indexing in routing model" + at(),
                       ErrorCode::MissingValue);
        // The range of the code is tested first, because the code is the index into zoneIndex. An
        // entry below 1 there is a code without a subbasin.
        if (code < 0 || code > maxZoneCode || zoneIndex[code] < 1 || zoneIndex[code] > subbasinCount) {
            std::ostringstream m;
            m << "FATAL: column descriptor " << k << " names subbasin code " << code
              << ", which is not in the zone table" << at();
            fatalError(diag, m.str(), ErrorCode::MissingValue);
        }
        // Stored by position in the zone table, not by code. A second descriptor for the same
        // subbasin replaces the first.
        columnDescriptors[zoneIndex[code]] = column;
    }
    if (!readSectionLine(line)) eofAfterDelay();
    {
        std::istringstream in(line);
        if (!strictInt(in, "steps before the efficiency sums", statisticsDelay))
            missing("Zeitoffset fuer Beginn der R-square-Berechnung fuer ");
    }
    // Start of the first description line. countDescriptions goes on reading from here, and
    // readDescriptions returns to it.
    descriptionOffset = std::ftell(controlFile);
    if (std::feof(controlFile)) eofAfterDelay();
}

// First pass over the descriptions: it only counts, because the numbers of inflows and
// abstractions are needed as limits and array sizes before the entries are parsed. The file
// position is left behind the descriptions.
void abflussmodellklasse::countDescriptions() {
    std::string line;
    // A control file may end on its last description (a lake section
    // deleted after it, say): the end of the file ends the descriptions.
    bool atEnd = false;
    for (;;) {
        if (!readSectionLine(line)) {
            atEnd = true;
            break;
        }
        if (!isDescriptionLine(line)) break;
        // Counts lines with a TG entry, so a description is expected to start on a line of its
        // own; the markers below are counted by countMarker instead.
        if (line.find("TG") != std::string::npos) descriptionCount++;
        descriptionLineCount++;
        olCount += countMarker(line, "OL");
        ampersandCount += countMarker(line, "&");
        sumtribCount += countMarker(line, "SUMTRIB");
        zlCount += countMarker(line, "ZL");
        alCount += countMarker(line, "AL");
        spCount += countMarker(line, "SP");
    }
    // The descriptions end at the first line without an entry; entries
    // further on in the section (after a blank line, say) would be lost.
    for (int after = 0; !atEnd; after++) {
        // On a blank line first is npos. The access line[first] further down is still valid,
        // because a description line holds a marker and so has a character that is not blank.
        const std::size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] == '[') break;
        // The line with after = 0 is the one that ended the descriptions and needs no test. Lines
        // that begin with # are passed over here as comments.
        if (after > 0 && isDescriptionLine(line) && line[first] != '#') {
            std::ostringstream m;
            m << "FATAL: a routing entry stands after the end of the routing descriptions, "
              << "which end at the first line without entry (a blank one, say), " << after
              << " line(s) before it. The line (" << lastLinePlace() << "):\n" << line;
            fatalError(diag, m.str(), ErrorCode::RoutingDescription);
        }
        if (!readSectionLine(line)) break;
    }
    *diag << "number inbetween areas (routings)    : " << descriptionCount << "[end-entry]";
    *diag << "number tributaries  total      (OL)  : " << sumtribCount + olCount + ampersandCount
          << "[end-entry]";
    *diag << " - flowing into another at the end   : " << olCount << "[end-entry]";
    *diag << " - flowing into another at the start : " << ampersandCount + sumtribCount
          << "[end-entry]";
    *diag << "so the total of routingchannels is   : " << sumtribCount + olCount << "[end-entry]";
    *diag << "number of inflows              (ZL)  : " << zlCount << "[end-entry]";
    *diag << "number of abstractions         (AL)  : " << alCount << "[end-entry]";
    *diag << "number reservoirs              (SP)  : " << spCount << "[end-entry]";
    // Without a description the "routed" discharge would be each
    // subbasin's own runoff.
    if (descriptionCount == 0)
        fatalError(diag,
                   "FATAL: the routing is switched on, but [routing_model] holds no routing "
                   "description (a line \"TG code (AE=..., AErel=...)\" after the line of the "
                   "delay before the efficiency sums)\n(" +
                       controlFilePlace(controlFileName ? controlFileName : "",
                                        controlLineAt(controlFile, descriptionOffset)) +
                       ")",
                   ErrorCode::RoutingDescription);
}

// Second pass: joins the lines of each description, has them parsed, builds a routingclass object
// and enters its tributaries in the target tables. It needs the counts of the first pass as
// limits.
void abflussmodellklasse::readDescriptions() {
    // The second pass starts where the first one did: the value lines
    // before it are not counted again, so a value line holding two values
    // cannot shift the descriptions.
    if (std::fseek(controlFile, descriptionOffset, SEEK_SET) != 0)
        fatalError(diag,
                   "FATAL: error searching the second time for routing descriptions\nthe first "
                   "run was ok., but not the second",
                   ErrorCode::RoutingDescription);
    // Looked up once and then counted up with each line read, so that each description can keep
    // the numbers of its lines for messages.
    long lineNumber = controlLineAt(controlFile, descriptionOffset);  // of the control file
    std::string line;
    if (!readSectionLine(line))
        fatalError(diag, "FATAL: rerror reading routing description \n2nd run, (1st run: o.k.)",
                   ErrorCode::RoutingDescription);
    // The loop below is driven by TG lines; with another entry in front it would not run at all
    // and the entries would be lost without a message.
    if (line.find("TG") == std::string::npos) {
        std::ostringstream m;
        m << "FATAL: a routing entry stands before the first TG entry; every routing "
          << "description begins with its TG entry. The line (" << lastLinePlace() << "):\n" << line;
        fatalError(diag, m.str(), ErrorCode::RoutingDescription);
    }
    DescriptionLimits limits;
    limits.zoneIndex = zoneIndex;
    limits.maxZoneCode = maxZoneCode;
    limits.subbasinCount = subbasinCount;
    limits.inflowCount = zlCount;
    limits.moduleName = moduleName;
    limits.controlFileName = controlFileName;
    RoutingSettings settings;
    settings.diag = diag;
    settings.subbasinCount = subbasinCount;
    settings.tracerCount = tracerCount;
    // Without tracers the pointer is null rather than pointing at the unused element 0.
    settings.halfLives = tracerCount > 0 ? halfLives.data() : nullptr;
    settings.dt = timeInterval;
    settings.subIntervals = subIntervals;
    settings.qmin = qMin;
    settings.qmax = qMax;
    settings.intervals = static_cast<int>(wqIntervals);
    settings.observedMode = observedMode;
    settings.zoneIndex = zoneIndex;
    settings.zoneTable = zoneTable;
    settings.areaFactors = &areaFactorTable;
    settings.start = firstRoutingSubStep;
    settings.outputDir = outputDir ? outputDir : "";
    // The shift is kept in minutes here and in hours in the descriptions: 90 minutes become 1.5 h.
    settings.hourShift = routingShiftMinutes / 60.0;
    tracerNames.assign(tracerCount + 1, std::string());
    for (int t = 1; t <= tracerCount; t++) tracerNames[t] = tracerTable[t].name;
    settings.tracerNames = &tracerNames;
    // The size test makes sure that initTracers has filled a factor for each tracer before the
    // pointer is handed on.
    settings.decay = tracerCount > 0 && routingDecay.size() > static_cast<std::size_t>(tracerCount)
                         ? routingDecay.data()
                         : nullptr;
    // A null pointer tells the descriptions that the lake model is off.
    settings.lakeGrids = lakeModelOn != 0 ? &lakeGrids : nullptr;
    settings.readGrids = readGrids != 0;
    settings.stepsPerModelStep = static_cast<int>(routingStepsPerModelStep);
    settings.controlFileName = controlFileName ? controlFileName : "";

    auto checkLength = [&](const std::string& l) {
        if (l.size() > MaxLine) {
            std::ostringstream m;
            m << "FATAL: string is too long (max. " << MaxLine << " chars):\n" << l << "\n("
              << lastLinePlace() << ")";
            fatalError(diag, m.str(), ErrorCode::RoutingLineTooLong);
        }
    };
    // Position 0 of targetOrder stays unused, so the first tributary goes to 1.
    int orderFill = 1;
    // Each pass starts with a TG line already in line. The inner loop reads ahead until the next
    // TG line or a line without entry, and leaves that line for this test.
    while (line.find("TG") != std::string::npos) {
        const int number = static_cast<int>(descriptions.size()) + 1;
        *diag << "reading routing description " << number << "[end-entry]";
        checkLength(line);
        std::string text = line;
        // Pairs the offset in the joined text with the line of the control file. If the first line
        // has 40 characters, the second entry is {40, next line number}; the parser gets the pairs
        // with the text, which itself has no line breaks left.
        std::vector<DescriptionLine> lines{DescriptionLine{0, lineNumber}};
        // The filler for index 0, so that a description's number is its index in this list.
        if (descriptionLines.empty()) descriptionLines.push_back(0);
        descriptionLines.push_back(lineNumber);
        for (;;) {
            if (!readSectionLine(line)) {
                // At the end of the file the last line must not remain, or the outer loop could
                // take it for another description.
                line.clear();
                break;
            }
            lineNumber++;
            checkLength(line);
            if (line.find("TG") != std::string::npos || !isDescriptionLine(line)) break;
            // The offset has to be taken before the text grows by the line, since it is the place
            // where the line begins.
            lines.push_back(DescriptionLine{text.size(), lineNumber});
            text += line;
        }
        const ParsedDescription parsed =
            parseRoutingDescription(text, number, limits, diag, lines);
        // Only lines that became part of a description count, which makes the number comparable
        // with descriptionLineCount.
        readLineCount += static_cast<int>(lines.size());
        descriptions.emplace_back(new routingclass(parsed, settings));
        const int tg = zoneIndex[parsed.code];
        // Callers read from this table which description routes a subbasin; 0 means that none
        // does.
        targetDescription[tg] = number;
        for (const ChannelEntry& e : parsed.channels) {
            if (e.kind == ChannelKind::Inflow) continue;
            // One channel can carry several subbasins: the one it is named after and those joined
            // to it. All of them flow to the same target and each takes a place in the order.
            std::vector<int> codes{e.code};
            codes.insert(codes.end(), e.joinedCodes.begin(), e.joinedCodes.end());
            for (int code : codes) {
                // The last valid index of targetOrder is 2 * subbasinCount; with 5 subbasins the
                // eleventh tributary stops the run.
                if (orderFill > 2 * subbasinCount) {
                    std::ostringstream m;
                    m << "FATAL: routing description " << number << " (TG " << parsed.code
                      << "): the descriptions name more than " << 2 * subbasinCount
                      << " tributaries in all (twice the number of subbasins)\n("
                      << descriptionPlace(number) << ")";
                    fatalError(diag, m.str(), ErrorCode::RoutingSubbasinCode);
                }
                // The order follows the descriptions as written.
                targetOrder[orderFill++] = zoneIndex[code];
                targetDownstream[zoneIndex[code]] = tg;
            }
        }
    }
    // A difference means that the two passes did not split the text alike, so the counts that size
    // the arrays would not fit the descriptions.
    if (readLineCount != descriptionLineCount) {
        std::ostringstream m;
        m << "FATAL: the first reading of the routing descriptions found " << descriptionLineCount
          << " lines, the second " << readLineCount;
        fatalError(diag, m.str(), ErrorCode::RoutingDescription);
    }
}

void abflussmodellklasse::reportOutlets() const {
    // A subbasin left out of the descriptions routes nothing and says
    // nothing: the outlets' areas beside the zone grid's show it.
    std::ostringstream m;
    double outletArea = 0;
    int outlets = 0;
    for (const auto& d : descriptions) {
        // An outlet is a routed subbasin that no description takes as a tributary; its downstream
        // entry is then still 0.
        if (targetDownstream[d->getOwnIndex()] != 0) continue;
        m << (outlets++ ? ", " : "") << "subbasin " << d->getOwnCode() << " (" << d->getArea() << " km2)";
        outletArea += d->getArea();
    }
    if (!diag || outlets == 0) return;
    *diag << "INFO: the routing descriptions lead to " << outlets << (outlets == 1 ? " outlet: " : " outlets: ")
          << m.str() << "; they drain " << outletArea << " km2 of the zone grid's " << zoneTable[0].areaFraction
          << " km2" << "[end-entry]";
}

// Needs all descriptions read. It finds subbasins routed twice, inflows given twice, tributaries
// that are routed too late and subbasins with two channels, and stops at the first such case.
void abflussmodellklasse::checkNetwork() {
    // Upstream first: a tributary routed by a later description would enter
    // with its own area share and last sub-step's flow.
    std::vector<int> routedAt(subbasinCount + 1, 0), channelOf(subbasinCount + 1, 0);
    // Indexed by the inflow's number, so that number must not exceed the count of inflows; the
    // parser gets the count as its limit.
    std::vector<int> inflowSeen(zlCount + 1, 0);
    const int n = static_cast<int>(descriptions.size());
    // A loop of its own, because the order test below needs to know for each subbasin whether a
    // later description routes it.
    for (int d = 1; d <= n; d++) {
        const int tg = descriptions[d - 1]->getOwnIndex();
        if (routedAt[tg] != 0) {
            std::ostringstream m;
            m << "FATAL: subbasin " << descriptions[d - 1]->getOwnCode()
              << " is routed by routing descriptions " << routedAt[tg] << " and " << d << "\n("
              << descriptionPlace(routedAt[tg]) << "; " << descriptionPlace(d) << ")";
            fatalError(diag, m.str(), ErrorCode::RoutingSubbasinCode);
        }
        routedAt[tg] = d;
    }
    for (int d = 1; d <= n; d++) {
        for (const routingclass::Channel& c : descriptions[d - 1]->getChannels()) {
            if (c.entry.kind == ChannelKind::Inflow) {
                if (inflowSeen[c.entry.code] != 0) {
                    std::ostringstream m;
                    m << "FATAL: inflow " << c.entry.code << " is given twice (routing descriptions "
                      << inflowSeen[c.entry.code] << " and " << d << ")\n("
                      << descriptionPlace(inflowSeen[c.entry.code]) << "; " << descriptionPlace(d) << ")";
                    fatalError(diag, m.str(), ErrorCode::RoutingInflowNumber);
                }
                inflowSeen[c.entry.code] = d;
                continue;
            }
            // Joined subbasins must obey the upstream-first order as well, so they are tested
            // together with the one the channel is named after.
            std::vector<int> positions = c.joinedPositions;
            positions.push_back(c.position);
            for (int p : positions) {
                // An entry of 0 is a subbasin without a description, which can enter anywhere. In
                // description 2 a tributary routed by description 1 passes, one routed by
                // description 3 stops the run.
                if (routedAt[p] > d) {
                    std::ostringstream m;
                    m << "FATAL: routing description " << d << " (TG "
                      << descriptions[d - 1]->getOwnCode() << ") takes subbasin "
                      << static_cast<int>(zoneTable[p].code) << " as a tributary, which description "
                      << routedAt[p] << " routes later; list the descriptions upstream first\n("
                      << descriptionPlace(d) << "; " << descriptionPlace(routedAt[p]) << ")";
                    fatalError(diag, m.str(), ErrorCode::RoutingSubbasinCode);
                }
            }
            // One delay line per subbasin: it can carry one channel only.
            if (channelOf[c.position] != 0) {
                std::ostringstream m;
                m << "FATAL: subbasin " << c.entry.code
                  << " flows through two channels (routing descriptions " << channelOf[c.position]
                  << " and " << d << ")\n(" << descriptionPlace(channelOf[c.position]) << "; "
                  << descriptionPlace(d) << ")";
                fatalError(diag, m.str(), ErrorCode::RoutingSubbasinCode);
            }
            channelOf[c.position] = d;
        }
    }
}

void abflussmodellklasse::checkConnectionReceivers() const {
    // A connection's flow, either way, travels as its reservoir's outflow:
    // into the next reservoir of the description, or from the last one
    // through the channel the connection lets pass directly into the first
    // reservoir of the description downstream. That reservoir alone takes
    // the flow or gives the flow back; a target elsewhere would lend its
    // level and keep its water while the flow back came from nowhere.
    const std::size_t n = descriptions.size();
    for (std::size_t d = 0; d < n; d++) {
        std::vector<SP_class*> own;
        // The reservoirs come in the order of the description, on which the choice of the next one
        // below depends.
        descriptions[d]->collectReservoirs(own);
        for (std::size_t k = 0; k < own.size(); k++) {
            if (!own[k]->connection) continue;
            // Inside a description the receiver is the next reservoir. For the last one it starts
            // as null and is looked for in the other descriptions.
            const SP_class* receiver = k + 1 < own.size() ? own[k + 1] : nullptr;
            const int code = descriptions[d]->getOwnCode();
            // The condition on k lets this loop run for the last reservoir only; the others
            // already have their receiver.
            for (std::size_t e = 0; k + 1 == own.size() && e < n; e++) {
                if (e == d) continue;
                for (const routingclass::Channel& c : descriptions[e]->getChannels()) {
                    if (c.entry.kind == ChannelKind::Inflow || c.entry.code != code) continue;
                    std::vector<SP_class*> down;
                    descriptions[e]->collectReservoirs(down);
                    // If the description downstream has no reservoir, the receiver stays null, and
                    // checkConnectionReceiver is called with that.
                    if (!down.empty()) receiver = down.front();
                }
            }
            std::ostringstream description;
            description << "routing description " << d + 1 << " (TG " << code << ", "
                        << descriptionPlace(d + 1) << ")";
            own[k]->checkConnectionReceiver(receiver, description.str());
        }
    }
}

// Sets up the statistic of the routed discharge on its own copy of the zone records, then reads
// the discharge unit, which decides the title of the header.
void abflussmodellklasse::createStatistic() {
    routedZones.assign(zoneTable, zoneTable + subbasinCount + 1);
    // The copy brings the codes and areas along; the sums must start at 0, or whatever the zone
    // table has gathered would enter the routed means.
    for (ZoneRecord& z : routedZones) z.weightSum = z.count = z.weighted = 0;
    // The statistic gets the address of this pointer, so both the holder and the vector behind it
    // have to outlive it.
    routedZoneHolder = routedZones.data();
    statFileBuffer.assign(TEXT_BUFFER, '\0');
    // The statistic takes the name as a writable buffer of fixed size; snprintf cuts a longer name
    // and still ends it with a zero.
    std::snprintf(statFileBuffer.data(), TEXT_BUFFER, "%s", statFileName.c_str());
    int error = 0;
    routedStatistic = new routstatistic(&error, diag, registry, registryCapacity, &routedZoneHolder,
                                        areaShares.data(), subbasinCount, statCode,
                                        statFileBuffer.data(), outputDir, outputListCount,
                                        outputList, timeInterval < 60);
    // The unit is the third value line of [output_interval].
    findSection("[output_interval]", true);
    char rest[TEXT_BUFFER];
    // Passes over the two value lines before the unit; a section that ends too early is reported
    // as a control file error.
    for (int k = 0; k < 2; k++)
        if (!std::fgets(rest, sizeof rest, controlFile)) controlFileError("[output_interval]", "");
    readValue(controlFile, "%d", &dischargeUnit, "unit of the routed discharge in ", rest);
    // Set by the constructor of routstatistic; it must be looked at before the header is written
    // through that object.
    if (error != 0) throw error;
    const char* title = dischargeUnit == 0   ? "routed discharge [mm per subbasin] "
                        : dischargeUnit == 1 ? "routed discharge [ m3 per sec ] "
                                             : "routed discharge (unknown measure)";
    registryIndex =
        routedStatistic->writeStatisticHeader(title, moduleName, registry, registryCapacity);
}

// Lays out the flow arrays as single blocks with row pointers into them. The blocks are assigned
// at full size before the pointers are taken, and must not grow afterwards.
void abflussmodellklasse::allocateFlowArrays() {
    const int T = tracerCount + 1;
    // External inflows get positions of their own behind the subbasins.
    positionCount = subbasinCount + zlCount;
    // Positions start at 0 and the abstractions follow behind them. With 5 subbasins, 1 inflow and
    // 2 abstractions there are 6 positions and a row is 11 values wide.
    const int width = positionCount + alCount + 3;
    routedFlowStore.assign(static_cast<std::size_t>(T) * width, 0.0);
    routedFlowRows.resize(T);
    for (int t = 0; t < T; t++) routedFlowRows[t] = &routedFlowStore[t * width];
    const int D = subIntervals;
    // Ordered by tracer, then sub-interval, then position. With one tracer row, 4 sub-intervals
    // and 6 positions the block has 5 * 7 = 35 values, and sub-interval 2 starts at value 14.
    subIntervalStore.assign(static_cast<std::size_t>(T) * (D + 1) * (positionCount + 1), 0.0);
    subIntervalRows.resize(static_cast<std::size_t>(T) * (D + 1));
    subIntervalTracers.resize(T);
    for (int t = 0; t < T; t++) {
        for (int s = 0; s <= D; s++)
            subIntervalRows[t * (D + 1) + s] =
                &subIntervalStore[(static_cast<std::size_t>(t) * (D + 1) + s) * (positionCount + 1)];
        // Skips the D + 1 row pointers of each tracer before this one, so that the array can be
        // read as [tracer][sub-interval][position].
        subIntervalTracers[t] = &subIntervalRows[t * (D + 1)];
    }
    // Each series as long as the longest channel through its position needs.
    std::vector<int> lengths(positionCount + 1, 0);
    for (auto& d : descriptions) d->getMaxStorageElements(lengths);
    seriesStore.assign(static_cast<std::size_t>(T) * (positionCount + 1), std::vector<double>());
    seriesRows.assign(static_cast<std::size_t>(T) * (positionCount + 1), nullptr);
    seriesTracers.resize(T);
    for (int t = 0; t < T; t++) {
        for (int p = 0; p <= positionCount; p++) {
            std::vector<double>& v = seriesStore[t * (positionCount + 1) + p];
            // A position through which no channel leads has length 0 and gets a null pointer, so
            // users of the series must test for null.
            if (lengths[p] > 0) v.assign(lengths[p] + 1, 0.0);
            seriesRows[t * (positionCount + 1) + p] = v.empty() ? nullptr : v.data();
        }
        seriesTracers[t] = &seriesRows[t * (positionCount + 1)];
    }
}

// Copies the table's current row into one ring row. Ring columns count from 1 like the column
// descriptors, while the table counts from 0.
void abflussmodellklasse::takeObservedRow(double* ringRow) {
    for (int c = 1; c <= observedColumnCount; c++) {
        const double v = observedTable.getColumnValue(c - 1);
        // Values of 0 or below count as missing; one beyond any river (a
        // 300-digit number) would enter the efficiency sums.
        if (v >= 1e15) {
            int y, mo, d, h, mi;
            observedTable.getRowDate(y, mo, d, h, mi);
            std::ostringstream m;
            // The message needs the row's date, which is read from the table again and given its
            // full year.
            m << "FATAL: " << observedFileName << ", row dated " << fullYear(y) << "." << mo << "." << d << ", "
              << h << ":" << mi << " h, column " << c << ": the observed discharge " << v << " is too large";
            fatalError(diag, m.str(), ErrorCode::ObservedTableUnreadable);
        }
        ringRow[c] = v;
    }
}

namespace {

long long observedMinutes(const ModelDate& d) {
    // Plain calendar minutes without any change for summer time, so a table that leaves out or
    // repeats an hour shows up as a wrong step.
    return daysFromCivil(d.year, d.month, d.day) * 1440 + d.hour * 60LL + d.minute;
}

}  // namespace

// Compares the current row with the one checked before it, so it must be called once for each row
// and in the order of the rows.
void abflussmodellklasse::checkObservedRowDate() {
    int y, mo, d, h, mi;
    observedTable.getRowDate(y, mo, d, h, mi);
    const ModelDate previous = observedRowDate;
    // The members of ModelDate run from the minute up to the year, the reverse of the order in
    // which the date is read.
    observedRowDate = ModelDate{mi, h, d, mo, fullYear(y)};
    const long long step = observedMinutes(observedRowDate) - observedMinutes(previous);
    // The first positive difference sets the table's step. Rows at 10:00 and 11:00 give 60
    // minutes; a following row at 13:00 then differs by 120 and stops the run.
    if (observedStepMinutes == 0 && step > 0) observedStepMinutes = step;
    if (step == observedStepMinutes) return;
    std::ostringstream m;
    m << "FATAL: " << observedFileName << ": the row dated " << observedRowDate.year << "." << mo << "." << d << ", "
      << h << ":" << mi << " h follows the row dated " << previous.year << "." << previous.month << "."
      << previous.day << ", " << previous.hour << ":" << previous.minute << " h, but the table steps by "
      << observedStepMinutes << " minutes (a row missing or out of order)";
    fatalError(diag, m.str(), ErrorCode::ObservedTableUnreadable);
}

// A file that cannot be opened only switches the comparison off, while one that opens but cannot
// be read stops the run. Afterwards the ring is filled around the starting date.
void abflussmodellklasse::openObservedTable() {
    // The value for a table that is not in use; it is set to 0 as soon as the table has been
    // opened and read.
    observedEndCount = 10;
    observedOpened = false;
    int state;
    try {
        observedTable.open(observedFileName, TimeSeriesFile::DefaultBlockBudget);
        state = observedTable.getState();
    } catch (int) {
        state = TimeSeriesFile::StateReadFailed;
    }
    if (state == TimeSeriesFile::StateOpenFailed) {
        *diag << "INFO: error opening " << observedFileName
              << "\nRouting will be done without comparison to observed discharge data!"
              << "[end-entry]";
        // Switches the comparison off for the rest of the run; observedOpened stays false, so
        // releaseAll writes no efficiency criteria.
        observedMode = 0;
        return;
    }
    if (state == TimeSeriesFile::StateReadFailed || observedTable.getRowCount() < 1) {
        std::ostringstream m;
        m << "FATAL: error analysing or reading " << observedFileName << " at row "
          << observedTable.getCurrentRowIndex() + 1
          << " or before \n(e.g. due to wrong formatting or wrong number of columns or start "
             "date not found)";
        fatalError(diag, m.str(), ErrorCode::ObservedTableUnreadable);
    }
    observedOpened = true;
    observedEndCount = 0;
    observedColumnCount = observedTable.getColumnCount();
    // A column the table does not have would leave the subbasin without
    // its comparison and without a word.
    for (std::size_t i = 0; i < columnDescriptors.size(); i++) {
        // Subbasins without a descriptor hold 0 and pass.
        if (columnDescriptors[i] <= observedColumnCount) continue;
        std::ostringstream m;
        m << "FATAL: observed discharge: column " << columnDescriptors[i] << " named for subbasin index " << i
          << " is beyond the " << observedColumnCount << " value columns of " << observedFileName;
        fatalError(diag, m.str(), ErrorCode::ObservedTableUnreadable);
    }
    ringStore.assign(static_cast<std::size_t>(RingRows) * (observedColumnCount + 1), 0.0);
    observedRing.resize(RingRows);
    for (int r = 0; r < RingRows; r++) observedRing[r] = &ringStore[r * (observedColumnCount + 1)];

    std::ostringstream message;
    message << "INFO: looking for starting date in " << observedFileName;
    const ModelDate& st = firstRoutingSubStep;
    bool ended = false;
    int previousDay = -1;
    for (;;) {
        int y, mo, d, h, mi;
        observedTable.getRowDate(y, mo, d, h, mi);
        // A day smaller than the one before marks a new month, so the message grows by one dot for
        // each month searched.
        if (previousDay >= 0 && d < previousDay) message << ".";
        previousDay = d;
        // The minute is not compared: the first row within the starting hour is taken.
        if (fullYear(y) == st.year && mo == st.month && d == st.day && h == st.hour) {
            observedRowDate = ModelDate{mi, h, d, mo, fullYear(y)};
            // Clears the step so that checkObservedRowDate measures it afresh from the rows after
            // the starting date.
            observedStepMinutes = 0;
            break;
        }
        observedTable.nextRow();
        if (observedTable.getState() == TimeSeriesFile::StateEndOfData) {
            ended = true;
            // Without the starting date the end counts once here and once for each of the 11 rows
            // filled below, 12 in all.
            observedEndCount++;
            break;
        }
    }
    *diag << message.str() << "[end-entry]";
    // Ring row 10 is the current sub-step, 10 + d the one d rows later.
    for (int r = 10; r < RingRows; r++) {
        // Ring row 10 takes the starting row on which the search stopped, so the table moves on
        // only from row 11.
        if (r > 10 && !ended) {
            observedTable.nextRow();
            if (observedTable.getState() == TimeSeriesFile::StateEndOfData)
                ended = true;
            else
                checkObservedRowDate();
        }
        if (ended) observedEndCount++;
        takeObservedRow(observedRing[r]);
    }
    // There are no values from before the start in the ring yet, so the ten earlier rows repeat
    // the starting row.
    for (int r = 0; r < 10; r++)
        std::copy(observedRing[10], observedRing[10] + observedColumnCount + 1, observedRing[r]);
    // The table then stands on the row after ring row 20, which the first
    // sub-step moves into the ring.
    if (!ended) {
        observedTable.nextRow();
        if (observedTable.getState() != TimeSeriesFile::StateEndOfData) checkObservedRowDate();
    }
}

// A null runoff is allowed only when the routing runs alone; initRoutingOnlyMode then has to
// supply the values, and the test below covers both ways.
void abflussmodellklasse::setTotalRunoff(double*** runoff) {
    if (!isActive()) return;
    if (routingOnly && !runoff)
        initRoutingOnlyMode();
    else
        totalRunoff = runoff;
    if (!totalRunoff || !*totalRunoff)
        fatalError(diag,
                   "FATAL: No valid discharges for discharge routing!\nYou have to run the model "
                   "including at least precipitation interpolation and soil model\nif discharges "
                   "are wished.",
                   ErrorCode::NoRunoffForRouting);
}


void abflussmodellklasse::setSurfaceWaterIrrigationRecords(ZoneRecord* records) {
    if (!isActive()) return;
    surfaceWaterIrrigation = records;
    // One flag per position including 0, true where a description routes the subbasin. It is built
    // from targetDescription, so the descriptions must have been read.
    routedIsTarget.reset(new bool[subbasinCount + 1]);
    for (int j = 0; j <= subbasinCount; j++) routedIsTarget[j] = targetDescription[j] > 0;
    for (auto& d : descriptions) d->setSurfaceWaterIrrigationRecords(records);
}
void abflussmodellklasse::setReinfiltrationRecords(ReinfiltrationRecord* records) {
    if (!isActive()) return;
    reinfiltrationRecords = records;
    // Descriptions are numbered from 1, the list counts from 0.
    for (std::size_t k = 0; k < descriptions.size(); k++)
        descriptions[k]->setReinfiltrationRecords(records, static_cast<int>(k) + 1);
}
namespace {
// The section after the routing's that holds the delay lines' fill positions.
const char* const DELAY_SECTION = "[routing_delay_lines]";
// And the one after it with the river and reservoir water available to
// irrigation, which a routing step leaves for the next step's irrigation.
const char* const IRRIGATION_SECTION = "[routing_irrigation_water]";
// Its last row: the river water irrigation received and the river still
// owes, per subbasin position.
const char* const OWED_HEADING = "owed";

std::string prefixed(const char* dir, const std::string& name) {
    // Names that start with "/" are absolute and keep their place. Otherwise the two texts are
    // joined without a separator, so the directory has to end with its own: "out/" and "a" give
    // "out/a".
    if (!dir || !*dir || (!name.empty() && name[0] == '/')) return name;
    return std::string(dir) + name;
}
}  // namespace

// Takes the blocks and sections in the order in which writeStateFile writes them, with one cursor
// through the file. Sections that may be lacking, the delay positions and the irrigation water,
// have a fallback.
void abflussmodellklasse::readStateFile(const char* fileName, int readCode) {
    if (!isActive()) return;
    // The name is kept even when nothing is read, because writeStateFile uses it at the end of the
    // run.
    storageFileName = fileName ? fileName : "";
    hasStorageFileName = fileName != nullptr;
    if (!fileName || readCode == 0 || readCode == 2 || readCode == 4) return;
    const std::string path = prefixed(inputDir, storageFileName);
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        fatalError(diag, "FATAL: error opening storage content file " + path + readingReason,
                   ErrorCode::StorageFileOpen);
    // Used for the older section, which does not state its time step; the newer one replaces it
    // below.
    double storedStep = static_cast<int>(timeInterval);
    int mode = 0;
    std::string line;
    auto nextLine = [&]() {
        line.clear();
        int c;
        bool any = false;
        while ((c = std::fgetc(f)) != EOF) {
            any = true;
            if (c == '\n') break;
            line.push_back(static_cast<char>(c));
        }
        // False means that the end was reached without a single character. An empty line gives
        // true, and so does a last line without a line break.
        return any;
    };
    // The newer heading is searched through the whole file first, and the older one only if that
    // fails. The brackets belong to the search text, so "[routing_model]" does not match
    // "[routing_model_v2]".
    while (nextLine())
        if (line.find("[routing_model_v2]") != std::string::npos) {
            mode = 2;
            break;
        }
    if (mode == 0) {
        // The first search has used up the file, so the second one has to start again at the top.
        std::rewind(f);
        while (nextLine())
            if (line.find("[routing_model]") != std::string::npos) {
                mode = 1;
                break;
            }
    }
    if (mode == 0) {
        std::fclose(f);
        fatalError(diag,
                   "FATAL: error locking for the section [routing_model_v2] or [routing_model] in " +
                       path,
                   ErrorCode::StorageMismatch);
    }
    try {
        if (mode == 2) {
            if (std::fscanf(f, "%lf", &storedStep) != 1 || !(storedStep > 0))
                fatalError(diag, "FATAL: error reading the routing time step in " + path,
                           ErrorCode::StorageMismatch);
            // fscanf stops behind the number; this drops the remark on the rest of the line, so
            // that the first block starts on a fresh line.
            nextLine();
        }
        // Each description reads on where the one before it stopped, so their order in the control
        // file has to be that of the run that wrote the state.
        for (auto& d : descriptions) d->readStateBlock(f, path, storedStep, mode);
        // The delay lines' fill positions follow in a section of their own;
        // files written before it have none.
        bool delays = false;
        while (!delays && nextLine()) delays = line.find(DELAY_SECTION) != std::string::npos;
        // atoi takes the leading number and ignores the remark behind it. If the count differs
        // from this run's, the lines are not used, since they could not be matched to the
        // descriptions.
        if (delays && nextLine() && std::atoi(line.c_str()) == static_cast<int>(descriptions.size()))
            for (auto& d : descriptions) {
                if (!nextLine()) break;
                // Positions that do not fit are no reason to stop: the channels keep a usable
                // start and the user is told.
                if (!d->readDelayPositions(line))
                    *diag << "WARNING: the delay line positions of routing subbasin " << d->getOwnCode() << " in "
                          << path << " do not fit its channels; they start as for a steady flow" << "[end-entry]";
            }
        // Searches on from the current place, so lines of the delay section that were not used are
        // passed over.
        bool irrigation = false;
        while (!irrigation && nextLine()) irrigation = line.find(IRRIGATION_SECTION) != std::string::npos;
        if (irrigation)
            readIrrigationWater(path, nextLine, line);
        else if (!maxIrrigationStore.empty())
            *diag << "INFO: no section " << IRRIGATION_SECTION << " in " << path
                  << " (written before it was kept): the river water available to irrigation starts at 0"
                  << "[end-entry]";
    } catch (...) {
        // The file must be closed before an exception leaves the method, as a plain FILE pointer
        // is not closed by itself.
        std::fclose(f);
        throw;
    }
    std::fclose(f);
}

// The section's rows (river water, then reservoir water; one row per
// tracer, one value per subbasin position) into the two stores.
void abflussmodellklasse::readIrrigationWater(const std::string& path, const std::function<bool()>& nextLine,
                                              const std::string& line) {
    // The parameter line refers to the string that nextLine fills, so its content changes with
    // each call of nextLine although it is declared const here.
    auto unreadable = [&](const std::string& what) {
        fatalError(diag, "FATAL: " + path + ", section " + IRRIGATION_SECTION + ": " + what, ErrorCode::StorageMismatch);
    };
    // positions becomes the row length for all reads below; the comparison with this run's numbers
    // must come before any row is stored, or rows would run past their place in the stores.
    int tracers = 0, positions = 0;
    if (!nextLine() || std::sscanf(line.c_str(), "%d %d", &tracers, &positions) != 2)
        unreadable("the numbers of tracers and subbasins are not readable");
    if (tracers != tracerCount + 1 || positions != subbasinCount + 1)
        unreadable("written for " + std::to_string(tracers) + " tracer rows and " + std::to_string(positions) +
                   " subbasin positions, this run has " + std::to_string(tracerCount + 1) + " and " +
                   std::to_string(subbasinCount + 1));
    auto readRow = [&](double* into, const std::string& row) {
        if (!nextLine()) unreadable("a row is missing");
        std::istringstream values(line);
        for (int i = 0; i < positions; i++) {
            // Declared anew for each value, so a row that is too short leaves it empty and is
            // reported. With 6 positions and 5 values, value 5 is the one named.
            std::string word;
            values >> word;
            char* end = nullptr;
            const double v = std::strtod(word.c_str(), &end);
            // strtod must have used the whole word: "1.5x" stops at the "x" and is refused, and so
            // are "inf" and "nan".
            if (word.empty() || *end != '\0' || !std::isfinite(v))
                unreadable("value " + std::to_string(i) + " of row " + row + " is not a number");
            into[i] = v;
        }
    };
    // The rows are counted from the size of the store, which is one per tracer and one for index
    // 0, in the order in which they were written.
    for (std::vector<double>* store : {&maxIrrigationStore, &maxIrrigationReservoirStore})
        for (std::size_t row = 0; row * positions < store->size(); row++)
            readRow(&(*store)[row * positions], std::to_string(row));
    // The water still owed follows under its own heading; files written
    // before it was kept end the section here.
    if (nextLine() && line.rfind(OWED_HEADING, 0) == 0)
        readRow(irrigationOwedStore.data(), OWED_HEADING);
    else
        *diag << "INFO: no row \"" << OWED_HEADING << "\" in section " << IRRIGATION_SECTION << " of " << path
              << " (written before it was kept): the river water owed to irrigation starts at 0" << "[end-entry]";
}

void abflussmodellklasse::reportIrrigationOwed() const {
    // A step's river irrigation is fixed before the routing knows the step's
    // river; what a falling river could not give is paid from the next steps.
    // Water still owed when the run ends was given to the fields without
    // leaving any river: the user must see it, not only the balance. A run
    // that only measured the rows' work (state 0) starts again and ends later.
    if (!diag || !surfaceWaterIrrigation || state == 0) return;
    std::ostringstream m;
    double total = 0;
    // Starts at 1, as position 0 is no subbasin.
    for (std::size_t i = 1; i < irrigationOwedStore.size(); i++) {
        const double owed = irrigationOwedStore[i];
        // Leaves out remainders of rounding; the negated comparison also skips NaN.
        if (!(owed > 1e-12)) continue;
        // mm over the area the subbasin index's flow is counted on (the
        // description's for a routed subbasin).
        const double km2 = areaFactors[i] > 0.0 ? areaShares[i] / areaFactors[i] * areaShares[0] : 0.0;
        // A share of 0.2 with a factor of 0.5 on a grid of 100 km² gives 40 km². 3 mm owed on it
        // are 3 * 40 * 1000 = 120000 m³, since 1 mm on 1 km² is 1000 m³. total is still 0 for the
        // first entry, which therefore gets no comma.
        m << (total > 0 ? ", " : "") << "subbasin " << static_cast<long>(zoneTable[i].code) << ": " << owed
          << " mm over " << km2 << " km2 (" << owed * km2 * 1000.0 << " m3)";
        total += owed * km2 * 1000.0;
    }
    if (total <= 0) return;
    std::ostringstream w;
    w << "WARNING: the run ends with river water owed to irrigation, which the fields received in steps "
         "whose river held less (" << m.str() << "; " << total << " m3 in all). The routing's storage content file "
      << prefixed(outputDir, hasStorageFileName ? storageFileName : std::string("storage.ftz"))
      << " keeps it: a warm start from it pays it first from the river";
    diag->writeKeepingLevel(w.str()) << "[end-entry]";
}

// Writes the layout that readStateFile expects, so a change here needs the same change there. A
// file that cannot be written gives a warning and the run still ends normally.
void abflussmodellklasse::writeStateFile() {
    const std::string path =
        prefixed(outputDir, hasStorageFileName ? storageFileName : std::string("storage.ftz"));
    // Written beside and renamed, so that no run leaves half a section.
    const std::string temporary = path + ".tmp";
    // The temporary file lies in the same directory as the final one, so that the rename does not
    // have to cross file systems.
    std::FILE* f = std::fopen(temporary.c_str(), "w");
    if (!f) {
        // The two messages differ because without a given name the default storage.ftz was tried,
        // which the user may not know of.
        if (hasStorageFileName)
            *diag << "WARNING: couldn't open file \"" << path
                  << "\" \n(model version doesn't support this feature or write access error)"
                  << "[end-entry]";
        else
            *diag << "WARNING: couldn't open file " << path
                  << " \n(no filename was given or model version \ndoesn't support this feature "
                     "or the current user has no write access)"
                  << "[end-entry]";
        return;
    }
    // 17 significant digits bring a double back exactly, so a warm start goes on with the same
    // values.
    std::fprintf(f, "[routing_model_v2]\n%.17g (timestep in minutes)\n", timeInterval);
    for (auto& d : descriptions) d->writeStateBlock(f);
    std::fprintf(f, "\n");
    std::fprintf(f, "%s\n%d (number of routing descriptions)\n", DELAY_SECTION, static_cast<int>(descriptions.size()));
    // One line per description, which is how the reader takes them in, after the line with their
    // number.
    for (auto& d : descriptions) d->writeDelayPositions(f);
    std::fprintf(f, "\n");
    std::fprintf(f, "%s\n%d %d (tracers and subbasins)\n", IRRIGATION_SECTION, tracerCount + 1, subbasinCount + 1);
    // A line break follows each full row: with 5 subbasins after the values 5, 11 and so on,
    // counted from 0.
    for (const std::vector<double>* store : {&maxIrrigationStore, &maxIrrigationReservoirStore})
        for (std::size_t i = 0; i < store->size(); i++)
            std::fprintf(f, "%.17g%c", (*store)[i], (i + 1) % (subbasinCount + 1) == 0 ? '\n' : ' ');
    // The heading has to stand at the very start of the line, because readIrrigationWater compares
    // it there.
    std::fprintf(f, "%s (river water irrigation received before the river held it)\n", OWED_HEADING);
    for (std::size_t i = 0; i < irrigationOwedStore.size(); i++)
        std::fprintf(f, "%.17g%c", irrigationOwedStore[i], i + 1 == irrigationOwedStore.size() ? '\n' : ' ');
    std::fprintf(f, "\n");
    // Must be asked before fclose, after which the stream can no longer be used.
    const bool ok = std::ferror(f) == 0;
    // Only a file that was written and closed without error takes the place of the old one.
    // Otherwise the temporary file is removed and an earlier state file stays as it was.
    if (std::fclose(f) != 0 || !ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        *diag << "WARNING: couldn't write file " << path << "[end-entry]";
    }
}

// These getters return null while the module is inactive, so callers must test for it. Otherwise
// the pointer leads into storage owned by this object and ends with it.
double** abflussmodellklasse::getMaxIrrigation() {
    return isActive() ? maxIrrigationRows.data() : nullptr;
}
double** abflussmodellklasse::getMaxIrrigationFromReservoirs() {
    return isActive() ? maxIrrigationReservoirRows.data() : nullptr;
}
RoutingTargetTable* abflussmodellklasse::getRoutingTarget() {
    return isActive() ? &routingTarget : nullptr;
}
AreaFactorTable* abflussmodellklasse::getAreaFactorTable() {
    return isActive() ? &areaFactorTable : nullptr;
}
// Appends to the caller's list without clearing it; the reservoirs stay the property of the
// descriptions.
void abflussmodellklasse::collectReservoirs(std::vector<SP_class*>& reservoirs) {
    for (auto& d : descriptions) d->collectReservoirs(reservoirs);
}

void abflussmodellklasse::setDischargeUnit(int unit) {
    if (isActive()) dischargeUnit = unit;
}

// Brings the buffered rows of the statistics and the descriptions' tables to disk without closing
// anything, so the run can go on afterwards.
void abflussmodellklasse::flushOutputs() {
    if (!isActive()) return;
    if (routedStatistic) routedStatistic->writeStatisticBuffer();
    for (auto& d : descriptions) d->flushOutputs();
    // tracerRecords stands in the loop condition because it is null in a run without tracers.
    for (int t = 1; tracerRecords && t <= tracerCount; t++)
        if (tracerRecords[t].statistic) tracerRecords[t].statistic->writeStatisticBuffer();
}

// Works out the decay factors and sets up a statistic for each tracer. Exceptions do not leave the
// method but come back as an error code, which the constructor throws again.
void abflussmodellklasse::initTracers(int* errorCode, int count, TracerInfo* tracers,
                                      StatisticRegistryEntry* reg, int capacity) {
    *errorCode = 0;
    try {
        tracerCount = count;
        if (count <= 0) return;
        tracerTable = tracers;
        // Both lists have an unused element 0. Tracers that do not decay keep the 0 set here.
        routingDecay.assign(count + 1, 0.0);
        subIntervalDecay.assign(count + 1, 0.0);
        tracerRecords = new TracerRecord[count + 1];
        for (int t = 1; t <= count; t++) {
            TracerInfo& info = tracers[t];
            const double h = info.half_time;
            if (info.radioactive && h > 0) {
                routingDecay[t] = std::exp(-0.00048135220864810215 / h * timeInterval);
                // Dividing the exponent by subIntervals takes the root of the factor for the whole
                // step, so all sub-intervals together decay as much as one routing step: a factor
                // of 0.8 with 4 sub-intervals gives about 0.946 each.
                subIntervalDecay[t] =
                    std::exp(-0.00048135220864810215 / h * timeInterval / subIntervals);
            }
            TracerRecord& rec = tracerRecords[t];
            // Owned by the record and freed in releaseTracers. Codes and areas come from the zone
            // table; the remaining members start at their defaults.
            rec.zoneRecords = new ZoneRecord[zoneCount + 1];
            for (int k = 0; k <= zoneCount; k++) {
                rec.zoneRecords[k] = ZoneRecord();
                rec.zoneRecords[k].code = zoneTable[k].code;
                rec.zoneRecords[k].areaFraction = zoneTable[k].areaFraction;
                rec.zoneRecords[k].weighted = zoneTable[k].weighted;
            }
            rec.statisticFileName = new char[TEXT_BUFFER];
            // The name is cut to three letters of the tracer, five of the module and three of the
            // extension: "tritium", "routing_model" and "stat" give "trirouti.sta" behind the
            // path.
            std::snprintf(rec.statisticFileName, TEXT_BUFFER, "%s%.3s%.5s.%.3s", info.path.c_str(),
                          info.name.c_str(), moduleName, info.statext.c_str());
            const std::string title = "tracer concentration for tracer " + std::to_string(t) + " (" +
                                      info.name + ") ";
            // Subbasin records filled by the routing itself: no cell weights.
            const ZoneStatisticSpec spec{&rec.zoneRecords, zoneCount,   info.statcode,     99, rec.statisticFileName,
                                         title.c_str(),    moduleName,  timeInterval < 60, false};
            // The statistic receives the address of the record's zoneRecords member, so the array
            // of records must not be moved while the statistic exists.
            rec.statistic = makeZoneStatistic(*this, reg, capacity, spec);
        }
    } catch (int code) {
        *errorCode = code;
    } catch (...) {
        *errorCode = ErrorCode::ForeignException;
    }
}

// The statistic goes first, as it works on the zone records that are freed after it. tracerCount
// must still be the number the array was created with.
void abflussmodellklasse::releaseTracers() {
    if (tracerRecords) {
        for (int t = 1; t <= tracerCount; t++) {
            TracerRecord& rec = tracerRecords[t];
            if (rec.statistic) {
                rec.statistic->releaseStatistic();
                delete rec.statistic;
            }
            delete[] rec.statisticFileName;
            delete[] rec.zoneRecords;
            rec = TracerRecord();
        }
        delete[] tracerRecords;
        // Null again, so that a second call finds nothing to do and flushOutputs skips its loop.
        tracerRecords = nullptr;
    }
}

// The order matters: the efficiency criteria need the routed statistic, and the state file needs
// the descriptions, so both are written before their sources are released.
void abflussmodellklasse::releaseAll() {
    if (flowControl > 0) {
        releaseTracers();
        // Criteria are written only on rank 0, after a real run and with an observed table that
        // was opened.
        if (state != 0 && observedOpened && rank == 0 && routedStatistic)
            routedStatistic->writeEfficiencyCriteria(linearAccumulators.data(),
                                                     logAccumulators.data());
        if (observedOpened) observedTable.freeRowBlock();
        if (routedStatistic) {
            routedStatistic->releaseStatistic();
            delete routedStatistic;
            routedStatistic = nullptr;
        }
        // Comes before the state file is written and before the stores go, because it reads the
        // owed water from them.
        if (rank == 0) reportIrrigationOwed();
        if (state != 0 && rank == 0) writeStateFile();
        for (auto& d : descriptions) d->releaseAll();
        // Destroys the descriptions, and with them the users of the pointers into this object's
        // vectors.
        descriptions.clear();
        freeRoutingInputBuffer();
        routingInputTable.reset();
    }
    // Outside the condition, so that the grid is given back even if the routing is switched off.
    releaseOwnedGrid(*this, precOnLakes);
    // The base class comes last, as the steps above still use its members, such as diag and the
    // zone table.
    teilmodellklasse::releaseAll();
}
