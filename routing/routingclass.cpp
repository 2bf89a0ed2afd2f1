/*
 * Routes the water and tracers of a subbasin's upstream channels to its outlet and then through
 * its abstractions and reservoirs. The constructor builds these objects from a parsed description;
 * buildFlowArrays must then attach the shared flow arrays before fillInitialStorages reads them.
 * In a time step readInflows supplies the external inflows, and routeChannels sums own runoff and
 * routed channels in outletSum, stores the result at ownIndex and lets irrigation, abstractions
 * and reservoirs change it in turn. In the shared arrays index 0 is the flow, mostly in mm per
 * routing step, and indices from 1 on are tracer concentrations.
 */
#include "routing/routingclass.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "routing/Abfluss.h"
#include "routing/ControlPlace.h"
#include "routing/IrrigationExchange.h"

namespace {

// Table years below 1000 are years of the 1900s.
int fullYear(int year) { return year < 1000 ? year + 1900 : year; }

// Both years pass through fullYear, so a table row of year 99 matches the model year 1999.
bool sameDate(int y1, int m1, int d1, int h1, int n1, int y2, int m2, int d2, int h2, int n2) {
    return fullYear(y1) == fullYear(y2) && m1 == m2 && d1 == d2 && h1 == h2 && n1 == n2;
}

}  // namespace

// The order of the steps matters: channels first, since their counts size areaWeight, then
// abstractions, then reservoirs. The area used here is still the description's; checkBasinArea may
// replace it later and then adjusts the abstractions.
routingclass::routingclass(const ParsedDescription& parsed, const RoutingSettings& s)
    : settings(s), diag(s.diag) {
    ownCode = parsed.code;
    ownIndex = s.zoneIndex[ownCode];
    area = parsed.area;
    factor = parsed.factor;
    const int D = s.subIntervals;
    for (const ChannelEntry& e : parsed.channels) {
        Channel c;
        c.entry = e;
        if (e.kind == ChannelKind::Tributary) nOL++;
        if (e.kind == ChannelKind::JoinedTributaries) nSUMTRIB++;
        if (e.kind == ChannelKind::Inflow) nZL++;
        // Inflows take the positions behind the subbasins in the flow arrays: with 10 subbasins,
        // inflow 3 stands at 13. runAbstractions computes the same position when an abstraction
        // feeds an inflow.
        c.position = e.kind == ChannelKind::Inflow ? s.subbasinCount + e.code : s.zoneIndex[e.code];
        for (int code : e.joinedCodes) c.joinedPositions.push_back(s.zoneIndex[code]);
        setChannelParameters(c);
        channels.push_back(std::move(c));
    }
    // Channels in the order tributaries, joined tributaries, inflows.
    std::stable_sort(channels.begin(), channels.end(), [](const Channel& a, const Channel& b) {
        // The comparison uses the numeric values of ChannelKind, so reordering that enum would
        // reorder the channels. Being stable, the sort keeps the description's order within a
        // kind; the channel numbers given to the reinfiltration records follow the sorted order.
        return static_cast<int>(a.entry.kind) < static_cast<int>(b.entry.kind);
    });
    // Runs after setChannelParameters, which sized the inflowValue vectors that openInflowFiles
    // fills.
    for (Channel& c : channels)
        if (c.entry.kind == ChannelKind::Inflow) openInflowFiles(c);

    // Entry 0 belongs to the subbasin's own area, the following ones to the channels that are not
    // inflows, in list order. They become usable weights once checkBasinArea has filled and scaled
    // them.
    areaWeight.assign(nOL + nSUMTRIB + 1, 0.0);
    areaWeight[0] = s.areaFactors->areaFraction[ownIndex];
    // Sub-intervals count from 1 to D and tracers from 1 to tracerCount, so the sizes leave room
    // for an index 0, which for the tracer dimension is the flow.
    outletSum.assign(s.tracerCount + 1, std::vector<double>(D + 2, 0.0));
    flowColumn.assign(s.tracerCount + 1, 0.0);
    channelInput.assign(s.tracerCount + 1, std::vector<double>(D + 2, 0.0));
    // These pointers look into the rows of channelInput; resizing a row later would leave them
    // dangling.
    for (auto& row : channelInput) channelInputRows.push_back(row.data());

    ReservoirSettings rs;
    rs.diag = diag;
    rs.tracerCount = s.tracerCount;
    rs.tracerNames.assign(s.tracerCount + 1, std::string());
    rs.decay.assign(s.tracerCount + 1, 0.0);
    for (int t = 1; t <= s.tracerCount; t++) {
        if (s.tracerNames) rs.tracerNames[t] = (*s.tracerNames)[t];
        if (s.decay) rs.decay[t] = s.decay[t];
    }
    rs.subbasinCode = ownCode;
    rs.subbasinPosition = ownIndex;
    rs.outputDir = s.outputDir;
    rs.hourShift = s.hourShift;
    rs.interval = static_cast<int>(s.dt);
    rs.lake = s.lakeGrids != nullptr;
    rs.controlFileName = s.controlFileName;
    AbstractionSettings as;
    as.diag = diag;
    as.tracerCount = s.tracerCount;
    as.tracerNames = rs.tracerNames;
    as.subbasinCode = ownCode;
    // area carries the description's factor; dividing by it gives the catchment over which
    // abstractions and reservoirs convert between mm and m³/s.
    as.area = area / factor;
    as.dt = s.dt;
    as.outputDir = s.outputDir;
    as.hourShift = s.hourShift;
    as.startYear = s.start.year, as.startMonth = s.start.month, as.startDay = s.start.day;
    as.startHour = s.start.hour, as.startMinute = s.start.minute;
    as.controlFileName = s.controlFileName;
    for (const EntryText& entry : parsed.abstractions) SetAblaufModus(as, entry);
    // Needs the complete list, since an abstraction may name one that stands later in the
    // description.
    if (!abstractions.empty()) connectInternalAbstractions();
    // The list borrows the objects; the unique_ptrs in abstractions own them. It exists because
    // runStep of a reservoir takes a plain pointer array.
    for (auto& al : abstractions) abstractionList.push_back(al.get());
    for (const EntryText& entry : parsed.reservoirs) SetSpeicherParams(rs, entry);
}

// The channel's water-level/discharge table and its sub-channels' delay
// lines; returns the storage elements the channel needs.
int routingclass::setChannelParameters(Channel& c) {
    const ChannelEntry& e = c.entry;
    const RoutingSettings& s = settings;
    const int D = s.subIntervals;
    const double sqrtSlope = applyChannelDefaults(c.entry.parameters);
    // Inflows carry m³/s of their own catchment: not scaled by the factor.
    buildWaterLevelDischargeTable(c.entry.parameters, sqrtSlope, s.qmin, s.qmax, s.intervals, D, s.dt,
                                  e.kind == ChannelKind::Inflow ? 1.0 : factor, c.table);
    if (c.table.largestDelay < 0) {
        std::ostringstream m;
        m << "FATAL: routing description of subbasin " << ownCode << ": the travel time of a "
          << "channel (" << e.code << ") is beyond any delay line; check its width, slope, "
          << "roughness and length (" << e.place.text() << ")";
        fatalError(diag, m.str(), ErrorCode::RoutingSubbasinCode);
    }
    // Sub-channels and sub-intervals both count from 1. The old outflows of the sub-channels share
    // one block with D + 2 values apiece: with D = 4, sub-channel 2 starts at offset 12.
    const int S = c.table.numSubChannels;
    c.outflowStore.assign(static_cast<std::size_t>(S + 1) * (D + 2), 0.0);
    c.subChannels.resize(S + 1);
    // The pointers look into outflowStore. Moving a vector keeps its buffer, so they survive the
    // move into the channel list and the sort, but a resize of outflowStore would break them.
    for (int k = 1; k <= S; k++) c.subChannels[k].outflowOld = &c.outflowStore[k * (D + 2)];
    c.inflowValue.assign(s.tracerCount + 1, 0.0);
    return c.table.numElements;
}

// One abstraction entry: its code and the entry's text behind it.
void routingclass::SetAblaufModus(const AbstractionSettings& as, const EntryText& entry) {
    std::unique_ptr<AL_class> al(new AL_class);
    al->setParameters(as);
    al->readParameters(entry.code, entry.text, entry.place);
    abstractions.push_back(std::move(al));
}

// One reservoir entry: its code and the entry's text from its marker on.
void routingclass::SetSpeicherParams(const ReservoirSettings& rs, const EntryText& entry) {
    // The reservoir is built under a unique_ptr and joins the list at the end. The list order is
    // the order of the series in runReservoirsInSeries, and the last one pays for abstractions and
    // irrigation.
    std::unique_ptr<SP_class> sp(new SP_class);
    sp->setParameters(rs);
    if (settings.lakeGrids) sp->bindLakeGrids(*settings.lakeGrids);
    sp->readParameters(entry.code, entry.text, entry.place);
    sp->writeLakeVolumeTable();
    sp->openOutput();
    if (settings.readGrids) sp->sumLakeStorage();
    // Set last, from the stored volume in reservoirState[0], after the parameters are read and,
    // with readGrids, the lake storage is summed.
    sp->setLakeLevel(sp->reservoirState[0]);
    reservoirs.push_back(std::move(sp));
}

// Turns the codes of the abstractions that an abstraction replaces into positions in the list.
// With abstractions of codes 7 and 9, the code 9 becomes position 2. The old positions are cleared
// first, so a second call does not double them.
void routingclass::connectInternalAbstractions() {
    for (auto& al : abstractions) {
        if (al->mode != AL_class::InternFromFileFromReservoir) continue;
        al->replacedPositions.clear();
        for (int g : al->replacedCodes) {
            // A code of 0 names no abstraction and is passed on as position 0, which the positions
            // from 1 on leave free.
            if (g == 0) {
                al->replacedPositions.push_back(0);
                continue;
            }
            for (std::size_t m = 0; m < abstractions.size(); m++)
                if (abstractions[m]->code == g) {
                    al->replacedPositions.push_back(static_cast<int>(m) + 1);
                    break;
                }
        }
    }
}

void routingclass::readReservoirRules(std::FILE* controlFile) {
    for (auto& sp : reservoirs) sp->readRules(controlFile);
}

void routingclass::readAbstractionRules(std::FILE* controlFile) {
    for (auto& al : abstractions) al->readRules(controlFile);
}

void routingclass::registerReservoirs(ReservoirMap& map) {
    for (auto& sp : reservoirs) sp->registerByCode(map);
}

void routingclass::registerReservoirConnections(ReservoirConnectionMap& map) {
    // The map is kept by address for passesDirectly and must outlive this object. Just the last
    // reservoir registers, because its outflow is what leaves the subbasin.
    connections = &map;
    if (!reservoirs.empty()) reservoirs.back()->registerByIndex(map);
}

bool routingclass::passesDirectly(const Channel& c) const {
    // The map holds, by subbasin code, whether the last reservoir of the
    // subbasin's description drains through a hydraulic connection; that
    // connection then carries the water the channel would have.
    if (!connections || c.entry.kind == ChannelKind::Inflow) return false;
    // A lookup with find leaves the map unchanged; a subbasin that is absent from it is routed
    // through its channel as usual.
    const auto found = connections->find(c.entry.code);
    return found != connections->end() && found->second;
}

void routingclass::checkReservoirConnections() const {
    for (const auto& sp : reservoirs) sp->checkConnectionTarget();
}

void routingclass::initReservoirOutflows() {
    const double dt = settings.dt;
    const ModelDate& st = settings.start;
    for (auto& sp : reservoirs) {
        sp->outflow = sp->computeOutflow(0.0, dt, 0.0, 0, st.month, st.day, st.hour, st.minute);
        // The first outflow may not drain more than the reservoir holds. dt is in minutes: 1 m³/s
        // over 60 minutes needs 3600 m³, so a volume of 1800 m³ cuts it to 0.5 m³/s.
        if (sp->reservoirState[0] < dt * sp->outflow * 60) sp->outflow = sp->reservoirState[0] / 60 / dt;
    }
}

void routingclass::collectReservoirs(std::vector<SP_class*>& list) {
    // The list gets borrowed pointers, which are valid until releaseAll clears the reservoirs.
    for (auto& sp : reservoirs) list.push_back(sp.get());
}

void routingclass::flushOutputs() {
    for (auto& al : abstractions) al->flushOutput(1);
    for (auto& sp : reservoirs) sp->flushOutput(1);
}

void routingclass::openInflowFiles(Channel& c) {
    const ChannelEntry& e = c.entry;
    // Constant and internal inflows need no file. An internal one starts at 0 and gets its water
    // from an abstraction that writes to its position.
    if (e.mode != InflowExtern) {
        c.inflowValue[0] = e.mode == InflowConstant ? e.constant : 0.0;
        return;
    }
    const int k = e.code;
    c.inflowTable.reset(new TimeSeriesFile());
    TimeSeriesFile& table = *c.inflowTable;
    int lineCount = 0;
    // open can throw an int; it is turned into a negative line count so that one check below
    // covers the failures to open, to read and to find a row.
    try {
        lineCount = table.open(e.fileName, 100000);
    } catch (int) {
        lineCount = -1;
    }
    if (lineCount < 0 || table.getState() == TimeSeriesFile::StateOpenFailed ||
        table.getState() == TimeSeriesFile::StateReadFailed || table.getRowCount() < 1) {
        std::ostringstream m;
        m << "FATAL: error opening " << e.fileName << " for inflow " << k << "\n(" << e.place.text() << ")";
        fatalError(diag, m.str(), ErrorCode::InflowTableOpen);
    }
    // The cursor stands on the first row, file line lineCount + 1.
    lineCount++;
    while (lineCount < e.startRow) {
        table.nextRow();
        if (table.getState() == TimeSeriesFile::StateEndOfData) {
            std::ostringstream m;
            m << "FATAL: error searching in " << e.fileName << " for row " << e.startRow
              << "\nactual reached row: " << lineCount - 1 << "\n(" << e.place.text() << ")";
            fatalError(diag, m.str(), ErrorCode::RoutingDescription);
        }
        lineCount++;
    }
    const ModelDate& st = settings.start;
    // Walks forward until a row carries the model's starting date and leaves the cursor on it, so
    // readInflows goes on from there. Rows of that date before startRow are not seen.
    for (;;) {
        int y, mo, d, h, mi;
        table.getRowDate(y, mo, d, h, mi);
        if (sameDate(y, mo, d, h, mi, st.year, st.month, st.day, st.hour, st.minute)) break;
        table.nextRow();
        if (table.getState() == TimeSeriesFile::StateEndOfData) {
            std::ostringstream m;
            m << "FATAL: starting date " << st.day << "." << st.month << "." << st.year << ", "
              << st.hour << ":" << st.minute << " h in " << e.fileName << " not found ("
              << "search started at row " << e.startRow << ")\n(" << e.place.text() << ")";
            fatalError(diag, m.str(), ErrorCode::RoutingDescription);
        }
    }
    // The column counts the file's columns with the four date columns
    // YY MM DD HH first; the tracers follow it.
    c.inflowColumn = e.column - 5;
    // With column 5 the discharge has index 0, and two tracers then need 5 + 2 - 4 = 3 data
    // columns.
    if (c.inflowColumn < 0 || table.getColumnCount() < e.column + settings.tracerCount - 4) {
        std::ostringstream m;
        m << "FATAL: there is not the required number of columns in " << e.fileName
          << " for reading ZL[" << k << "] and the follwoing " << settings.tracerCount
          << " tracer values starting from column " << e.column << "\n(" << e.place.text() << ")";
        fatalError(diag, m.str(), ErrorCode::RoutingDescription);
    }
    // The values of the starting row stay in inflowValue; buildFlowArrays fills the initial series
    // with them.
    for (int t = 0; t <= settings.tracerCount; t++)
        c.inflowValue[t] = table.getColumnValue(c.inflowColumn + t);
}

void routingclass::getMaxStorageElements(std::vector<int>& lengths) const {
    for (const Channel& c : channels) {
        // buildFlowArrays writes the series from index 1 to numElements + subIntervals, so the
        // length needs one more: 20 elements and 4 sub-intervals give 25. lengths may already hold
        // another description's need, hence the maximum.
        const int n = c.table.numElements + settings.subIntervals + 1;
        for (int p : c.joinedPositions) lengths[p] = std::max(lengths[p], n);
        lengths[c.position] = std::max(lengths[c.position], n);
    }
}

int routingclass::slowestTravelHours() const {
    double hours = 0;
    // Takes the travel time in the first table row of a channel as its longest. The return value
    // is cut to whole hours, so 7.9 becomes 7, and a description without channels gives 0.
    for (const Channel& c : channels) hours = std::max(hours, c.table.t[1]);
    return static_cast<int>(hours);
}

// Computes the share of the own area and of each channel's upstream area in the total, then stores
// that total as the fraction of this subbasin. A description downstream therefore finds the whole
// upstream area in areaFraction, provided it is checked after the ones above it. A second call
// would count the tributaries twice.
void routingclass::checkBasinArea() {
    double* frac = settings.areaFactors->areaFraction;
    double sum = frac[ownIndex];
    areaWeight[0] = frac[ownIndex];
    int i = 1;
    for (const Channel& c : channels) {
        if (c.entry.kind == ChannelKind::Inflow) continue;
        // A channel standing at the own position adds nothing, as the own fraction is in the sum
        // already.
        double w = c.position == ownIndex ? 0.0 : frac[c.position];
        for (int p : c.joinedPositions) w += frac[p];
        areaWeight[i++] = w;
        sum += w;
    }
    // With fractions 0.2 (own), 0.3 and 0.5 and a factor of 1 the weights stay 0.2, 0.3 and 0.5.
    // In general they add up to factor.
    for (double& w : areaWeight) w = w / sum * factor;
    frac[ownIndex] = sum;
    settings.areaFactors->factor[ownIndex] = factor;
    // Entry 0 of the fractions holds the area of the whole basin, so its product with the sum is
    // an area to compare with the description's; differences up to 0.001 are accepted.
    if (frac[0] > 0) {
        const double computed = frac[0] * sum;
        if (area < computed - 0.001 || area > computed + 0.001) {
            *diag << "INFO: Basin " << ownCode << ": area in contr.file: " << area
                  << " <-> zone-grid " << computed << " (adjusted to the latter)" << "[end-entry]";
            // Their limits are mm over the description's area: the same
            // m³/s over the adjusted area.
            for (auto& al : abstractions) al->adjustArea(area / computed, computed / factor);
            // Must follow the adjustArea calls, which need the old area for their ratio.
            area = computed;
        }
    }
}

// Writes a text file per channel with its parameters and its discharge table. A file that cannot
// be written is reported and the loop goes on with the next channel; the run does not stop here.
void routingclass::writeWQTables() {
    for (const Channel& c : channels) {
        const WaterLevelDischargeTable& w = c.table;
        const ChannelParameters& p = c.entry.parameters;
        char name[101];
        if (c.entry.kind == ChannelKind::Inflow)
            std::snprintf(name, sizeof name, "wq_tabZL.%.3d", c.entry.code);
        else
            std::snprintf(name, sizeof name, "wq_table.%.3d", c.position);
        // Into the output folder with the run's other outputs, written
        // beside and renamed, so no run leaves a torn table.
        const std::string path = SP_class::makeOutputPath(settings.outputDir, name);
        const std::string temporary = path + ".tmp";
        FILE* f = std::fopen(temporary.c_str(), "wt");
        if (!f) {
            *diag << "FATAL: error opening file " << path << " (check user rights or disk space)"
                  << "[end-entry]";
            continue;
        }
        if (c.entry.kind == ChannelKind::Tributary) {
            std::fprintf(f,
                         "waterlevel-discharge-table for the channel of subbasin %d to the outlet "
                         "of subbasin %d\n",
                         c.entry.code, ownCode);
        } else if (c.entry.kind == ChannelKind::Inflow) {
            std::fprintf(f,
                         "waterlevel-discharge-table for the channel of inflow %d to the outlet of "
                         "subbasin %d\n",
                         c.entry.code, ownCode);
        } else {
            std::fprintf(f, "waterlevel-discharge-table for the channel of subbasins %d",
                         c.entry.code);
            const std::vector<int>& list = c.entry.joinedCodes;
            // Commas go before the joined codes except the last, which follows with "and". Writing
            // the bound as j + 1 keeps an empty list from wrapping the unsigned size.
            for (std::size_t j = 0; j + 1 < list.size(); j++) std::fprintf(f, ", %d", list[j]);
            if (!list.empty())
                std::fprintf(f, " and %d to the outlet of subbasin %d\n", list.back(), ownCode);
            else
                std::fprintf(f, " to the outlet of subbasin %d\n", ownCode);
        }
        std::fputs("input parameters from the control file:\n", f);
        std::fputs("------------------------------------------\n", f);
        // Turns an hourly recession factor r = exp(-1 / k) back into k: r = 0.5 gives 1.44 h. For
        // r = 1 the logarithm is 0 and would be the divisor, so 0 is printed; a factor not above 0
        // has no logarithm and prints -9999.
        auto storageConstant = [](double r) {
            if (r == 1.0) return 0.0;
            if (!(r > 0)) return -9999.0;
            return -1.0 / std::log(r);
        };
        std::fprintf(f, "storage constant mean channel [h]: %7.2f\n",
                     storageConstant(w.recessionMain));
        std::fprintf(f, "storage constant flood plain [h]: %7.2f\n",
                     storageConstant(w.recessionFlood));
        std::fprintf(f, "width of the mean channel [m]: %7.2f\n", p.widthMain);
        std::fprintf(f, "width of flood plains  [m]: %7.2f\n", p.widthFlood);
        std::fprintf(f, "depth of mean channel  [m]: %7.2f\n", p.depthMain);
        std::fprintf(f, "Manning-coef. mean chan[m^(1/3)/s]: %7.2f\n", p.kstMain);
        std::fprintf(f, "Manning-ceof. flood pl.[m^(1/3)/s]: %7.2f\n", p.kstFlood);
        // The table keeps the root of the slope, so it is squared for printing.
        std::fprintf(f, "slope angle            [1/1]      : %7.4f\n", w.sqrtSlope * w.sqrtSlope);
        std::fprintf(f, "channel length         [m]        : %7.1f\n", p.length);
        std::fprintf(f, "catchment area         [km^2]     : %7.2f\n", p.area);
        std::fprintf(f, "min. spec. discharge   [l/s/km^2] : %7.1f\n", w.qmin);
        std::fprintf(f, "max. spec. discharge   [l/s/km^2] : %7.1f\n", w.qmax);
        std::fprintf(f, "intervals for w-q-table[-]        : %7.0f\n",
                     static_cast<double>(w.intervals + 1));
        std::fprintf(f, "sub-intervals (time)   [-]        : %7d  \n", settings.subIntervals);
        std::fprintf(f, "number of sub-channels            : %7.0f\n",
                     static_cast<double>(w.numSubChannels));
        std::fprintf(f, "total number of storage elements  : %7d  \n",
                     w.numElements + settings.subIntervals);
        const std::string rule(79, '-');
        std::fprintf(f, "%s\n", rule.c_str());
        std::fputs("  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q \n",
                   f);
        std::fputs("     [mm]  l/s/km2 [m^3/s]  [m]   [m]   [m/s]  [m/s]  [m/s]  [h]  [Int]   [1/1]\n",
                   f);
        std::fprintf(f, "%s\n", rule.c_str());
        for (int i = 1; i <= w.intervals + 1; i++)
            std::fprintf(f,
                         "%3d  %5.3f %6.1f %7.2f  %5.2f %5.2f %5.2f  %5.2f  %5.2f  %5.2f  %3d   "
                         "%5.3f\n",
                         i, w.q_mm[i], w.q[i], w.Q[i], w.dm[i], w.df[i], w.v[i], w.vm[i], w.vf[i],
                         w.t[i], w.delta[i], w.floodShare[i]);
        // Buffered text may fail to reach the disk only when the file is closed, so the result of
        // fclose decides whether the temporary file may replace the table. After a failure the
        // temporary file is removed.
        const bool written = std::fclose(f) == 0;
        if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
            std::remove(temporary.c_str());
            *diag << "FATAL: error opening file " << path << " (check user rights or disk space)"
                  << "[end-entry]";
        }
    }
}

double routingclass::observedValue(int position, bool& usable) const {
    // usable turns true just for a real observation: observations are switched on, the position is
    // a subbasin, it has a column and the value is not missing. Callers must test it, because the
    // returned 0 could also be a measured flow.
    usable = false;
    if (settings.observedMode <= 0 || !flows.observedRing || !flows.columnDescriptors ||
        position < 1 || position > settings.subbasinCount)
        return 0.0;
    const int column = flows.columnDescriptors[position];
    if (column <= 0) return 0.0;
    const double v = flows.observedRing[10][column];
    // The limit lies 1 above the missing-value code, so a -9999 that is slightly off through
    // rounding still counts as missing.
    usable = v > -9999.0 + 1.0;
    return v;
}

void routingclass::buildFlowArrays(const RoutingFlowArrays& arrays) {
    // Copies the set of array pointers; the arrays themselves are shared, so what is written below
    // is seen by the other descriptions.
    flows = arrays;
    const int nTr = settings.tracerCount;
    const double dt = settings.dt;
    const AreaFactorTable& af = *settings.areaFactors;
    for (Channel& c : channels) {
        if (c.entry.kind != ChannelKind::Inflow) continue;
        // The inflows' starting values go into routedFlow first, because the loop below reads them
        // from there to fill the series.
        flows.routedFlow[0][c.position] =
            dischargeToMM(c.inflowValue[0], c.entry.parameters.area, dt);
        for (int t = 1; t <= nTr; t++) flows.routedFlow[t][c.position] = c.inflowValue[t];
    }
    for (Channel& c : channels) {
        const int n = c.table.numElements + settings.subIntervals;
        std::vector<int> positions = c.joinedPositions;
        positions.push_back(c.position);
        for (int p : positions) {
            bool usable = false;
            double observed = c.entry.kind == ChannelKind::Inflow ? 0.0 : observedValue(p, usable);
            // In observed mode 2 the series hold a discharge, converted here over the subbasin's
            // area: its fraction without its factor, times the basin area in entry 0.
            if (usable && settings.observedMode == 2)
                observed = dischargeToMM(observed,
                                         af.areaFraction[p] / af.factor[p] * af.areaFraction[0], dt);
            for (int t = 0; t <= nTr; t++) {
                // Tracer series start with the subbasin's own concentrations.
                const double v = (t == 0 && usable) ? observed : flows.routedFlow[t][p];
                double* line = flows.channelSeries[t][p];
                // The whole delay line gets one value, so the channel starts in a steady state and
                // releases the starting flow until routed water arrives.
                for (int k = 1; k <= n; k++) line[k] = v;
            }
        }
    }
}

void routingclass::fillInitialStorages() {
    const int D = settings.subIntervals;
    for (Channel& c : channels) {
        const double q = flows.routedFlow[0][c.position];
        // The discharge class gives the row of the channel table, and with it the delay, that fits
        // the starting flow.
        const int cls = getDischargeClass(c.table, q, settings.dt);
        for (int k = 1; k <= c.table.numSubChannels; k++) {
            SubChannelState& st = c.subChannels[k];
            for (int s = 1; s <= D; s++) st.outflowOld[s] = q;
            // The reservoirs start with the water of the series behind them.
            const int nTr = settings.tracerCount;
            // One block holds the tracers of the sub-intervals: tracer t in sub-interval s stands
            // at t * (D + 2) + s.
            st.storedConcentration.assign(static_cast<std::size_t>(nTr + 1) * (D + 2), 0.0);
            for (int t = 1; t <= nTr; t++)
                for (int s = 1; s <= D; s++) st.storedConcentration[t * (D + 2) + s] = flows.routedFlow[t][c.position];
            st.floodShareOld = 0.0;
            st.retentionStarted = false;
            // Sub-channel 1 starts at the delay of the present class plus the D sub-intervals of
            // the step; each further sub-channel starts P(c) elements later.
            st.lastPos = (k - 1) * P(c) + c.table.delta[cls] + D;
        }
    }
}

void routingclass::readInflows(int year, int month, int day, int hour, int minute) {
    for (Channel& c : channels) {
        if (c.entry.kind != ChannelKind::Inflow || c.entry.mode != InflowExtern) continue;
        TimeSeriesFile& table = *c.inflowTable;
        // Tested before the row is read. Moving past the last row at the end of a step is
        // harmless; it becomes an error only when another step asks for a row.
        if (table.getState() == TimeSeriesFile::StateEndOfData) {
            std::ostringstream m;
            m << "FATAL: error reading from " << c.entry.fileName
              << " (or from its buffer) for inflow " << c.entry.code << "\nreached end of file!";
            fatalError(diag, m.str(), ErrorCode::InflowTableEnd);
        }
        int y, mo, d, h, mi;
        table.getRowDate(y, mo, d, h, mi);
        // The file must have a row for each routing step, in order: a gap or a doubled row shows
        // up here as a date that does not fit.
        if (!sameDate(y, mo, d, h, mi, year, month, day, hour, minute)) {
            std::ostringstream m;
            m << "FATAL: error comparing dates in " << c.entry.fileName << ":\n     read: "
              << fullYear(y) << "." << mo << "." << d << ", " << h << ":" << mi
              << " h,\nshould be: " << year << "." << month << "." << day << ", " << hour << ":"
              << minute << " h.\n";
            fatalError(diag, m.str(), ErrorCode::InflowDateMismatch);
        }
        lastInflowDate = ModelDate{mi, h, d, mo, fullYear(y)};
        // A discharge below 0 (other than the missing-value code) or beyond
        // any river would pass as a flow.
        {
            const double q = table.getColumnValue(c.inflowColumn);
            // The missing-value code passes this test and becomes 0 in the helper below. Other
            // negative discharges and those from 1e15 on stop the run.
            if (q > -9998.0 && !(q >= 0.0 && q < 1e15)) {
                std::ostringstream m;
                m << "FATAL: inflow " << c.entry.code << " in " << c.entry.fileName << " on " << fullYear(y)
                  << "." << mo << "." << d << ", " << h << ":" << mi << " h: the discharge " << q
                  << " m3/s is negative or too large (missing values are -9999)\n(" << c.entry.fileName
                  << ", line " << tableLineOfDate(c.entry.fileName, y, mo, d, h, mi) << "; "
                  << c.entry.place.text() << ")";
                fatalError(diag, m.str(), ErrorCode::RoutingInflowNumber);
            }
        }
        auto value = [&](int column) {
            const double v = table.getColumnValue(column);
            return v <= -9998.0 ? 0.0 : v;
        };
        const double discharge = value(c.inflowColumn);
        for (int t = 1; t <= settings.tracerCount; t++)
            flows.routedFlow[t][c.position] = value(c.inflowColumn + t);
        // The file gives m³/s; the routing works in mm over the inflow's own catchment area. The
        // tracer values stay concentrations.
        flows.routedFlow[0][c.position] =
            dischargeToMM(discharge, c.entry.parameters.area, settings.dt);
        table.nextRow();
    }
}

void routingclass::routeChannels(int year, int month, int day, int hour, int minute, int subStepIndex,
                                 int subStepCount) {
    const int nTr = settings.tracerCount;
    // A month of 0 marks a pass without a date, as in the start-up. Such passes route water but
    // take no irrigation and no reinfiltration.
    const bool dated = month > 0;
    const bool withdrawing = dated && irrigationRecords && maxIrrigation;

    // This has to come before the channels are routed, since it lowers the tributary flows that
    // fillChannelInput copies.
    withdrawIrrigationFromTributaries(withdrawing, subStepIndex);
    // Starts outletSum afresh with the own runoff; the channels then add to it.
    // storeOwnRoutedOutflow overwrites the own runoff with the sum, so these three calls cannot
    // change places.
    sumOwnRunoff();
    routeEveryChannel(dated, subStepIndex);
    storeOwnRoutedOutflow();
    // Passes with year 0 keep their routed outflow, the last one overwriting those before;
    // offerStartOutflow hands it to irrigation later. It is taken before abstractions and
    // reservoirs change the flow.
    if (year == 0) startOutflow.assign(flows.routedFlow ? nTr + 1 : 0, 0.0);
    for (std::size_t t = 0; year == 0 && t < startOutflow.size(); t++)
        startOutflow[t] = flows.routedFlow[t][ownIndex];
    withdrawIrrigationFromOwnSubbasin(withdrawing, subStepIndex);
    const double irrigationVolume = reservoirIrrigationVolume(withdrawing, subStepIndex);
    std::vector<double> work(nTr + 1, 0.0);
    // The abstractions go first: their sum and the irrigation volume are charged to the last
    // reservoir in the call that follows.
    runAbstractions(irrigationVolume, work, year, month, day, hour, minute);
    runReservoirsInSeries(irrigationVolume, work, year, month, day, hour, minute, subStepIndex, subStepCount);
}

void routingclass::withdrawIrrigationFromTributaries(bool withdrawing, int subStepIndex) {
    const int nTr = settings.tracerCount;
    double*** sub = flows.subIntervalFlow;
    // Irrigation withdrawals from the tributaries, once per subbasin and
    // sub-step; what was there before is what irrigation may count on. A
    // routed tributary gave its water in its own description's step.
    if (!withdrawing) return;
    const double K = settings.stepsPerModelStep;
    forEachChannelSubbasin([&](Channel&, int j) {
        // An offer other than 0 marks a subbasin as served already, for instance as a tributary of
        // another channel, and describedBy above 0 one with a description of its own. Taking water
        // again would withdraw it twice.
        if (maxIrrigation[0][j] != 0.0 || describedBy[j] > 0) return;
        // As from the own subbasin: at most the river of the sub-step, the
        // rest owed (the record's mm and the flow are both over the
        // subbasin).
        const double river = riverOfModelStep(j, sub[0][1][j], subStepIndex);
        // A record of 6 mm over K = 3 sub-steps with 1 mm owed asks for 3 mm. If the river gives 2
        // mm, 1 mm stays owed.
        const double want = irrigationRecords[j].count / K + irrigationOwed[j];
        const double taken = takeFromRiver(j, want);
        irrigationOwed[j] = want - taken;
        flows.routedFlow[0][j] = std::max(0.0, flows.routedFlow[0][j] - taken);
        // The offer for later irrigation is the river of the model step so far, as it was before
        // the withdrawal, less the debt.
        maxIrrigation[0][j] = std::max(0.0, river - irrigationOwed[j]);
        for (int t = 1; t <= nTr; t++) maxIrrigation[t][j] = sub[t][1][j];
    });
}

double routingclass::riverOfModelStep(int position, double subStepRiver, int subStepIndex) {
    // Adds up the river over the sub-steps of a model step and restarts at sub-step 0. Call it
    // once per position and sub-step, as a second call in a later sub-step would count the water
    // twice.
    double& sum = irrigationRiver[position];
    sum = subStepIndex == 0 ? subStepRiver : sum + subStepRiver;
    return sum;
}

// Lowers each sub-interval by up to want and returns the mean taken. The flows are amounts per
// routing step, so they are averaged rather than added: flows of 1, 3, 3, 3 and want = 2 give (1 +
// 2 + 2 + 2) / 4 = 1.75. Negative flows give nothing.
double routingclass::takeFromRiver(int position, double want) {
    const int D = settings.subIntervals;
    double*** sub = flows.subIntervalFlow;
    double taken = 0.0;
    for (int s = 1; s <= D; s++) {
        const double take = std::min(std::max(0.0, sub[0][s][position]), want);
        sub[0][s][position] -= take;
        taken += take;
    }
    return taken / D;
}

void routingclass::sumOwnRunoff() {
    const int D = settings.subIntervals;
    const int nTr = settings.tracerCount;
    double*** sub = flows.subIntervalFlow;
    for (int s = 1; s <= D; s++) {
        // The own runoff is weighted by its share of the total area. The concentrations need no
        // weight here, because the later mixing weights them by the flow.
        outletSum[0][s] = sub[0][s][ownIndex] * areaWeight[0];
        for (int t = 1; t <= nTr; t++) outletSum[t][s] = sub[t][s][ownIndex];
    }
}

void routingclass::routeEveryChannel(bool dated, int subStepIndex) {
    const int nTr = settings.tracerCount;
    std::vector<double*> seriesRows(nTr + 1);
    std::vector<double> tracerSum(nTr + 1);
    int weightIndex = 0;
    for (Channel& c : channels) {
        const ChannelKind kind = c.entry.kind;
        // Counts the channels that are not inflows, exactly as checkBasinArea did when it filled
        // areaWeight.
        if (kind != ChannelKind::Inflow) weightIndex++;
        // Reinfiltration, mixing and conversion change the shared sub-interval flows in place, so
        // they must precede fillChannelInput, which copies them. addChannelToOutlet then uses what
        // translateAndRetain left in channelInput.
        if (dated && reinfiltration && kind != ChannelKind::Inflow) reinfiltrateAlongChannel(c, subStepIndex);
        const double shareSum = kind == ChannelKind::JoinedTributaries ? mixJoinedTributaries(c, tracerSum) : 0.0;
        if (kind == ChannelKind::Inflow && c.entry.mode == InflowIntern) convertInternInflow(c);
        fillChannelInput(c);
        translateAndRetain(c, seriesRows);
        addChannelToOutlet(c, weightIndex, shareSum);
    }
}

void routingclass::reinfiltrateAlongChannel(const Channel& c, int subStepIndex) {
    const int D = settings.subIntervals;
    const double dt = settings.dt;
    double*** sub = flows.subIntervalFlow;
    // River re-infiltration: the soil model's m³/s becomes mm per
    // routing step once per model step and leaves every sub-interval.
    auto reinfiltrate = [&](int j) {
        ReinfiltrationRecord& r = reinfiltration[j];
        // The record is converted in place at the first sub-step, and the later ones reuse the mm.
        // Converting at each sub-step would scale the amount again.
        if (subStepIndex == 0) r.reinfiltration = dischargeToMM(r.reinfiltration, r.channelArea, dt);
        for (int s = 1; s <= D; s++) sub[0][s][j] -= r.reinfiltration;
    };
    for (int j : c.joinedPositions) reinfiltrate(j);
    reinfiltrate(c.position);
}

// Replaces the flow at the channel's position by the area-weighted mean of the joined subbasins
// and returns the sum of their shares, which addChannelToOutlet needs. Flows of 5 and 10 mm with
// shares 0.2 and 0.3 give (1 + 3) / 0.5 = 8 mm.
double routingclass::mixJoinedTributaries(const Channel& c, std::vector<double>& tracerSum) {
    const int D = settings.subIntervals;
    const int nTr = settings.tracerCount;
    const double dt = settings.dt;
    const AreaFactorTable& af = *settings.areaFactors;
    double*** sub = flows.subIntervalFlow;
    const int i = c.position;
    double shareSum = 0;
    std::vector<int> members = c.joinedPositions;
    members.push_back(i);
    for (int s = 1; s <= D; s++) {
        shareSum = 0;
        double wSum = 0;
        std::fill(tracerSum.begin(), tracerSum.end(), 0.0);
        for (int j : members) {
            const double share = af.areaFraction[j] / af.factor[j];
            bool usable = false;
            double flow = observedValue(j, usable);
            if (usable && settings.observedMode == 2)
                flow = dischargeToMM(flow, share * af.areaFraction[0], dt);
            // An observed flow replaces the simulated one where there is one; the concentrations
            // are the simulated ones in both cases.
            if (!usable) flow = sub[0][s][j];
            const double w = flow * share;
            shareSum += share;
            wSum += w;
            for (int t = 1; t <= nTr; t++) tracerSum[t] += sub[t][s][j] * w;
        }
        // Position i is itself a member, so its flow and concentrations may be overwritten only
        // now that the member loop has read them.
        sub[0][s][i] = shareSum != 0 ? wSum / shareSum : 0.0;
        // Dry joined subbasins carry no concentration rather than 0/0.
        for (int t = 1; t <= nTr; t++) sub[t][s][i] = wSum != 0 ? tracerSum[t] / wSum : 0.0;
    }
    return shareSum;
}

// The abstraction that feeds an internal inflow writes m³/s to its position, while routing needs
// mm. The conversion is done in place, so it must run once per routing of the channel.
void routingclass::convertInternInflow(const Channel& c) {
    const int D = settings.subIntervals;
    const int nTr = settings.tracerCount;
    double*** sub = flows.subIntervalFlow;
    const int i = c.position;
    for (int s = 1; s <= D; s++)
        sub[0][s][i] = dischargeToMM(sub[0][s][i], c.entry.parameters.area, settings.dt);
    for (int t = 0; t <= nTr; t++) flows.routedFlow[t][i] = sub[t][1][i];
}

void routingclass::fillChannelInput(const Channel& c) {
    const int D = settings.subIntervals;
    const int nTr = settings.tracerCount;
    double*** sub = flows.subIntervalFlow;
    const int i = c.position;
    // Works on a copy, so the routed water does not replace the flow at the tributary's own outlet
    // in the shared arrays.
    for (int t = 0; t <= nTr; t++)
        for (int s = 1; s <= D; s++) channelInput[t][s] = sub[t][s][i];
    // Joined tributaries already took their observed values in mixJoinedTributaries, and inflows
    // have none. An observation covers the whole step and fills the sub-intervals evenly.
    if (c.entry.kind == ChannelKind::Tributary) {
        bool usable = false;
        double observed = observedValue(i, usable);
        if (usable) {
            if (settings.observedMode == 2)
                observed = dischargeToMM(observed, c.entry.parameters.area, settings.dt);
            for (int s = 1; s <= D; s++) channelInput[0][s] = observed;
        }
    }
}

void routingclass::translateAndRetain(Channel& c, std::vector<double*>& seriesRows) {
    const int D = settings.subIntervals;
    const int nTr = settings.tracerCount;
    double*** sub = flows.subIntervalFlow;
    const int i = c.position;
    for (int t = 0; t <= nTr; t++) seriesRows[t] = flows.channelSeries[t][i];
    if (passesDirectly(c)) {
        // Water carried by a hydraulic connection gets no delay: the series takes the present
        // flow, and channelInput stays as filled, so the outlet receives it in the same step.
        for (int t = 0; t <= nTr; t++)
            for (int s = 1; s <= D; s++) seriesRows[t][s] = sub[t][s][i];
    } else {
        // Each sub-channel brings its own stored state, while the series and channelInput are
        // shared between the calls.
        for (int k = c.table.numSubChannels; k >= 1; k--)
            routeSubChannel(seriesRows.data(), nTr, channelInputRows.data(), D, k, P(c),
                            c.table, settings.dt, c.subChannels[k], settings.halfLives);
    }
}

void routingclass::addChannelToOutlet(const Channel& c, int weightIndex, double shareSum) {
    const int D = settings.subIntervals;
    const int nTr = settings.tracerCount;
    const AreaFactorTable& af = *settings.areaFactors;
    const ChannelKind kind = c.entry.kind;
    const int i = c.position;
    for (int s = 1; s <= D; s++) {
        // w is the channel's water in mm over this subbasin's catchment. An inflow of 4 mm over 50
        // km² becomes 2 mm over 100 km² with a factor of 1. For joined tributaries the sum of
        // shares takes the place of a single weight, and areaFraction at ownIndex is the total
        // that checkBasinArea stored.
        double w;
        if (kind == ChannelKind::Inflow)
            w = channelInput[0][s] * c.entry.parameters.area / area * factor;
        else if (kind == ChannelKind::Tributary)
            w = areaWeight[weightIndex] / af.factor[i] * channelInput[0][s];
        else
            w = channelInput[0][s] * factor / af.areaFraction[ownIndex] * shareSum;
        // The concentrations are mixed before the flow is added below, since the mixing needs the
        // old outlet flow as the weight of the water already there.
        for (int t = 1; t <= nTr; t++)
            outletSum[t][s] = mixConcentrations(outletSum[t][s], channelInput[t][s],
                                                outletSum[0][s], w);
        outletSum[0][s] += w;
    }
}

void routingclass::storeOwnRoutedOutflow() {
    const int D = settings.subIntervals;
    const int nTr = settings.tracerCount;
    double*** sub = flows.subIntervalFlow;
    double total = 0;
    for (int s = 1; s <= D; s++) {
        // From here on the own position holds the outflow at the outlet instead of the own runoff,
        // which sumOwnRunoff has read by now.
        for (int t = 0; t <= nTr; t++) sub[t][s][ownIndex] = outletSum[t][s];
        total += outletSum[0][s];
    }
    flows.routedFlow[0][ownIndex] = total / D;
    for (int t = 1; t <= nTr; t++) {
        double mean = 0;
        // The tracer mean is weighted by the flow: flows of 1 and 3 with concentrations 4 and 8
        // give 0.25 * 4 + 0.75 * 8 = 7. Without flow it is 0.
        if (total > 0)
            for (int s = 1; s <= D; s++) mean += outletSum[0][s] / total * outletSum[t][s];
        flows.routedFlow[t][ownIndex] = mean;
    }
}

void routingclass::withdrawIrrigationFromOwnSubbasin(bool withdrawing, int subStepIndex) {
    if (!withdrawing || maxIrrigation[0][ownIndex] != 0.0) return;
    const int nTr = settings.tracerCount;
    // Irrigation withdrawal from the own subbasin: the record's amount is mm
    // over its share of the basin, the flow mm over the description's area.
    // The amount is the model step's: each routing sub-step takes its share.
    const ZoneRecord& z = irrigationRecords[ownIndex];
    const double own = settings.areaFactors->areaFraction[ownIndex];
    const double K = settings.stepsPerModelStep;
    // With a record share of 0.2 in a total of 0.5, a count of 5 mm, a factor of 1 and K = 2, the
    // withdrawal is 0.2 / 0.5 * 5 / 2 = 1 mm.
    const double withdrawal = own > 0.0 ? z.areaFraction / own * z.count * factor / K : 0.0;
    // The river gives at most what it holds in this sub-step; what the
    // fields already received beyond it stays owed to the following
    // sub-steps and steps.
    double& owed = irrigationOwed[ownIndex];
    const double want = withdrawal + owed;
    const double taken = takeFromRiver(ownIndex, want);
    owed = want - taken;
    // takeFromRiver lowers just the sub-interval flows, so routedFlow still holds the river before
    // the withdrawal. That full value counts towards the offer, and the debt is subtracted there.
    const double before = flows.routedFlow[0][ownIndex];
    flows.routedFlow[0][ownIndex] = std::max(0.0, before - taken);
    // Offered to the next step: this model step's river so far (all its
    // sub-steps by the last) less what is still owed. A subbasin without
    // area in the records neither offers nor takes water (its ratio would
    // be a division by zero).
    const double offered = std::max(0.0, riverOfModelStep(ownIndex, before, subStepIndex) - owed);
    // Reverses the scaling of the withdrawal, so the offer is again in mm over the record's own
    // area.
    maxIrrigation[0][ownIndex] = z.areaFraction > 0.0 ? own / z.areaFraction * offered / factor : 0.0;
    for (int t = 1; t <= nTr; t++) maxIrrigation[t][ownIndex] = flows.routedFlow[t][ownIndex];
}

void routingclass::offerStartOutflow() {
    // The start-up passes ran before irrigation's records were known: the
    // first step's irrigation gets the river they left, as every later step
    // gets the river of the step before. They route one routing step; a
    // model step of K of them carries K times its water.
    if (!irrigationRecords || !maxIrrigation || startOutflow.empty()) return;
    const ZoneRecord& z = irrigationRecords[ownIndex];
    const double own = settings.areaFactors->areaFraction[ownIndex];
    // A start-up outflow of 0.5 mm per routing step and 24 steps per model step offer 12 mm of
    // river.
    const double river = std::max(0.0, startOutflow[0]) * settings.stepsPerModelStep;
    maxIrrigation[0][ownIndex] = z.areaFraction > 0.0 ? own / z.areaFraction * river / factor : 0.0;
    for (std::size_t t = 1; t < startOutflow.size(); t++) maxIrrigation[t][ownIndex] = startOutflow[t];
}

double routingclass::reservoirIrrigationVolume(bool withdrawing, int subStepIndex) {
    // The take is read once per model step and kept, because runReservoirsInSeries writes the next
    // offer into the same array entry during the step.
    if (subStepIndex == 0 && maxIrrigationFromReservoirs)
        reservoirTakeOfStep = maxIrrigationFromReservoirs[0][ownIndex];
    // The reservoir water irrigation takes, m³ per routing step: mm over
    // the fields' subbasin, as irrigation counts them. The take is the model
    // step's: each routing sub-step pays its share.
    const double irrigated = irrigatedArea();
    const double take = reservoirTakeOfStep / settings.stepsPerModelStep;
    // The discharge times dt minutes and 60 s gives a volume: 2 mm over 3 km² are 6000 m³.
    return withdrawing && irrigated > 0.0 ? mmToDischarge(take, irrigated, settings.dt) * settings.dt * 60 : 0.0;
}

double routingclass::irrigatedArea() const {
    // Before the records are set, the catchment of the description stands in. Afterwards the area
    // is the own fraction times entry 0, which holds the area of the basin.
    if (!irrigationRecords) return area / factor;
    return irrigationRecords[0].areaFraction * irrigationRecords[ownIndex].areaFraction;
}

void routingclass::runAbstractions(double irrigationVolume, std::vector<double>& work, int year, int month,
                                   int day, int hour, int minute) {
    const int D = settings.subIntervals;
    const int nTr = settings.tracerCount;
    const double dt = settings.dt;
    const double catchment = area / factor;
    double*** sub = flows.subIntervalFlow;
    // Abstractions: from the outlet flow, or from the last reservoir's
    // volume, which then pays for them.
    abstractionSum = 0;
    if (abstractions.empty()) return;
    const SP_class* last = reservoirs.empty() ? nullptr : reservoirs.back().get();
    // What may be taken, in mm: with a reservoir, its volume less the irrigation's share; without
    // one, the outflow. dt is in minutes, so dividing by dt and 60 turns the volume into m³/s.
    const double available =
        last ? dischargeToMM((last->reservoirState[0] - irrigationVolume) / dt / 60, catchment, dt)
             : flows.routedFlow[0][ownIndex];
    for (auto& al : abstractions) {
        // Mode 8 draws from the reservoir, which sets its flow below.
        if (al->mode == AL_class::InternWithRuleFromReservoir) continue;
        // abstractionSum goes into each call after its reset above, and its final value is what
        // runReservoirsInSeries charges to the last reservoir.
        const double amount =
            al->computeAbstraction(flows.routedFlow, abstractionSum, available, year, month, day, hour);
        work[0] = mmToDischarge(amount, catchment, dt);
        for (int t = 1; t <= nTr; t++)
            work[t] = last ? last->reservoirState[t] : flows.routedFlow[t][ownIndex];
        if (month > 0) al->bufferOutputRow(year, month, day, hour, minute, work.data());
        // Without a reservoir the water leaves the outlet flow at once, evenly from the
        // sub-intervals. With one the flow stays untouched here, as the reservoir's volume pays
        // later; taking it here too would charge it twice.
        if (!last) {
            flows.routedFlow[0][ownIndex] -= amount;
            for (int s = 1; s <= D; s++) sub[0][s][ownIndex] -= amount;
        }
        if (al->isInternal()) {
            // An internal abstraction feeds the inflow with its own code. The value written is
            // m³/s, which convertInternInflow turns into mm when that inflow is routed.
            const int j = settings.subbasinCount + al->code;
            for (int s = 1; s <= D; s++) {
                sub[0][s][j] = work[0];
                for (int t = 1; t <= nTr; t++) sub[t][s][j] = flows.routedFlow[t][ownIndex];
            }
            flows.routedFlow[0][j] = work[0];
        }
    }
}

void routingclass::runReservoirsInSeries(double irrigationVolume, std::vector<double>& work, int year,
                                         int month, int day, int hour, int minute, int subStepIndex,
                                         int subStepCount) {
    const int D = settings.subIntervals;
    const int nTr = settings.tracerCount;
    const double dt = settings.dt;
    const double catchment = area / factor;
    double*** sub = flows.subIntervalFlow;
    // Reservoirs in series: each takes the outflow of the one before.
    for (auto& sp : reservoirs) {
        // In the first pass this is the outlet flow in m³/s; afterwards it is the outflow that the
        // reservoir before stored in routedFlow at the end of its pass.
        work[0] = mmToDischarge(flows.routedFlow[0][ownIndex], catchment, dt);
        // Abstractions in mm become a volume in m³ for the step, charged to the last reservoir
        // alone.
        const double abstracted =
            sp == reservoirs.back() ? mmToDischarge(abstractionSum, catchment, dt) * dt * 60 : 0.0;
        // Only the last reservoir serves the abstractions, as it pays for the
        // others: handed to every reservoir, a mode-8 flow would be taken
        // from each of them but delivered once, and a mode-9 table would
        // move on once per reservoir.
        const bool last = sp == reservoirs.back();
        sp->runStep(dt, last ? irrigationVolume : 0.0, abstracted, flows.channelSeries, flows.routedFlow, work.data(),
                    abstractionList.data(), last ? static_cast<int>(abstractionList.size()) : 0,
                    year, month, day, hour, minute, settings.stepsPerModelStep, subStepIndex,
                    subStepCount);
        // Follows runStep, which receives the abstraction list and sets the flow of the mode-8
        // abstractions that is passed on here.
        if (last) feedReservoirAbstractions(*sp, work, year, month, day, hour, minute);
        flows.routedFlow[0][ownIndex] = dischargeToMM(sp->outflow, catchment, dt);
        for (int t = 1; t <= nTr; t++) flows.routedFlow[t][ownIndex] = sp->reservoirState[t];
        // A reservoir is computed once per routing step, so its outflow fills the sub-intervals
        // with one value.
        for (int t = 0; t <= nTr; t++)
            for (int s = 1; s <= D; s++) sub[t][s][ownIndex] = flows.routedFlow[t][ownIndex];
        if (month > 0) {
            if (last && maxIrrigationFromReservoirs) {
                // Offered over the same area the take is charged over.
                const double irrigated = irrigatedArea();
                // Offers the volume left after the step as mm over the irrigated area: 6000 m³
                // over 3 km² are 2 mm. An area of 0 offers nothing, which avoids a division by it.
                maxIrrigationFromReservoirs[0][ownIndex] =
                    irrigated > 0.0 ? dischargeToMM(sp->reservoirState[0] / 60 / dt, irrigated, dt) : 0.0;
                for (int t = 1; t <= nTr; t++) maxIrrigationFromReservoirs[t][ownIndex] = sp->reservoirState[t];
            }
            // The balance table begins with the first real step: the
            // start-up passes leave the volume alone and are no steps of it.
            if (year > 0) sp->bufferOutputRow(year, month, day, hour, minute);
        }
    }
}

void routingclass::feedReservoirAbstractions(const SP_class& sp, std::vector<double>& work, int year, int month,
                                             int day, int hour, int minute) {
    const int D = settings.subIntervals;
    const int nTr = settings.tracerCount;
    double*** sub = flows.subIntervalFlow;
    // Abstractions from the reservoir feed their inflow as in the
    // abstraction stage, with the reservoir's concentrations.
    for (auto& al : abstractions) {
        if (al->mode != AL_class::InternWithRuleFromReservoir) continue;
        // The flow is already m³/s, the unit the fed inflow expects at its position.
        work[0] = al->flow[0];
        for (int t = 1; t <= nTr; t++) work[t] = sp.reservoirState[t];
        const int j = settings.subbasinCount + al->code;
        for (int s = 1; s <= D; s++)
            for (int t = 0; t <= nTr; t++) sub[t][s][j] = work[t];
        flows.routedFlow[0][j] = work[0];
        if (year > 0) al->bufferOutputRow(year, month, day, hour, minute, work.data());
    }
}

void routingclass::setMaxIrrigationArrays(double** maxirrig, double** maxirrigFromReservoirs, double* owed,
                                          double* riverOfStep, const int* describedByTable) {
    // The arrays are borrowed and shared between the descriptions. This must be called before
    // setSurfaceWaterIrrigationRecords, because offerStartOutflow does nothing while maxIrrigation
    // is not set.
    maxIrrigation = maxirrig;
    maxIrrigationFromReservoirs = maxirrigFromReservoirs;
    irrigationOwed = owed;
    irrigationRiver = riverOfStep;
    describedBy = describedByTable;
}

void routingclass::setSurfaceWaterIrrigationRecords(ZoneRecord* records) {
    irrigationRecords = records;
    // The start-up outflow can be offered only now, since its scaling needs the records' area
    // fractions.
    offerStartOutflow();
}

void routingclass::setReinfiltrationRecords(ReinfiltrationRecord* records, int descriptionNumber) {
    reinfiltration = records;
    // A null pointer switches reinfiltration off, as routeEveryChannel and
    // updateReinfiltrationRecords test the member.
    if (!records) return;
    int number = 0;
    for (Channel& c : channels) {
        // Inflows are counted although they get no record, so the number is the channel's place in
        // the whole list, as in the text of releaseAll.
        number++;
        if (c.entry.kind == ChannelKind::Inflow) continue;
        auto fill = [&](int j) {
            // The velocity is read from the channel table at the class of the flow now at that
            // position; joined tributaries share the table of their channel.
            const double velocity = c.table.v[getDischargeClass(c.table, flows.routedFlow[0][j], settings.dt)];
            fillReinfiltrationRecord(records[j], flowsAt(j), settings.tracerCount, c.entry.parameters.area,
                                     settings.dt, velocity, descriptionNumber, number);
        };
        for (int j : c.joinedPositions) fill(j);
        fill(c.position);
    }
}

void routingclass::updateReinfiltrationRecords() {
    if (!reinfiltration) return;
    forEachChannelSubbasin([&](Channel& c, int j) {
        // The class is looked up again, because the flow and with it the velocity has changed
        // since the record was filled.
        const double velocity = c.table.v[getDischargeClass(c.table, flows.routedFlow[0][j], settings.dt)];
        refreshReinfiltrationRecord(reinfiltration[j], flowsAt(j), settings.tracerCount, settings.dt, velocity,
                                    settings.stepsPerModelStep);
    });
}

// Gathers the flow and concentrations of one position, which lie in separate rows, into a
// contiguous buffer. The next call overwrites that buffer, so the result must be used or copied
// before then.
const double* routingclass::flowsAt(int position) {
    for (int t = 0; t <= settings.tracerCount; t++) flowColumn[t] = flows.routedFlow[t][position];
    return flowColumn.data();
}

void routingclass::releaseAll() {
    std::ostringstream m;
    m << " free memory TG " << ownCode;
    int number = 0;
    for (Channel& c : channels) {
        number++;
        if (c.entry.kind == ChannelKind::Inflow) {
            m << ", (only ZL's)";
            continue;
        }
        m << ", OL " << number << " (Subb. " << c.entry.code;
        for (int code : c.entry.joinedCodes) m << ", " << code;
        m << ")";
    }
    m << ", --> ZLs...";
    for (Channel& c : channels) {
        if (c.entry.kind != ChannelKind::Inflow) continue;
        m << " " << c.entry.code << ",";
        // The row block is released before the table object itself is destroyed. Inflows without a
        // file have no table.
        if (c.inflowTable) c.inflowTable->freeRowBlock();
        c.inflowTable.reset();
    }
    m << ", --> ALs..., --> SPs...";
    // Buffered output rows are written before the objects that hold them are destroyed by the
    // clears below.
    for (auto& al : abstractions) al->flushOutput(1);
    for (auto& sp : reservoirs) sp->flushOutput(1);
    abstractions.clear();
    reservoirs.clear();
    m << " Rest... ok";
    *diag << m.str() << "[end-entry]";
    // Comes last, as the text and the release of the tables above still read the channels. The
    // object cannot route after this.
    channels.clear();
}
