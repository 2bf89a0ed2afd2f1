// A description's block of the routing's warm-start section: its channel
// series, the retention states of every sub-channel, the soil model's river
// records of its subbasins (when the run has them) and its reservoirs,
// written as text and read back, spread over another layout of
// sub-intervals and sub-channels when the control file changed it.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "routing/routingclass.h"

namespace {

// The rest of the current line (its end consumed).
std::string restOfLine(std::FILE* f) {
    // Returns the text without its newline, and an empty string for an empty line or at the end of
    // the file. The reading methods use it to step over the bracketed label behind the numbers;
    // where a label matters, they search the returned text for its marker.
    std::string s;
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\n') s.push_back(static_cast<char>(c));
    return s;
}

// Puts the first D values on one line and each further block of P values on a line of its own.
// With D = 2, P = 5 and n = 12 the lines hold the positions 1..2, 3..7 and 8..12.
// readSubChannelState depends on these breaks, because it takes one line as one sub-channel. The
// format must bring its own separator.
void writeSeries(std::FILE* f, const double* line, int n, int D, int P, const char* format) {
    for (int m = 1; m <= n; m++) {
        std::fprintf(f, format, line[m]);
        if (m == D || (m > D && (m - D) % P == 0)) std::fputc('\n', f);
    }
}

// The number of flow slots in a river record. It bounds the tracer loops on writing and on reading
// alike, so a run with more tracers neither overruns the array nor shifts the numbers that follow.
// The division holds as long as channelFlow is an array of double, not a pointer.
constexpr int kRecordFlows = static_cast<int>(sizeof(ReinfiltrationRecord::channelFlow) / sizeof(double));

// The routed flow a subbasin's river record carries into the next step:
// its flow per tracer (mm), discharge and velocity.
void writeRiverflowRecord(std::FILE* f, const ReinfiltrationRecord& r, int i, int nTr) {
    // Seventeen significant digits bring a double back to the same value when it is read. The
    // labels on both lines must keep their opening, which readStateBlock searches for.
    for (int t = 0; t <= nTr && t < kRecordFlows; t++) std::fprintf(f, "%.17g ", r.channelFlow[t]);
    std::fprintf(f, "(riverflow_table[%d].flow_mm[%d])\n", i, nTr + 1);
    std::fprintf(f, "%.17g %.17g (riverflow_table[%d].flowm3s/speed\n", r.discharge, r.flowVelocity, i);
}

// Whether the next non-blank line of f holds marker; f stays put.
bool nextLineHolds(std::FILE* f, const char* marker) {
    const long mark = std::ftell(f);
    int c;
    while ((c = std::fgetc(f)) != EOF && std::isspace(c)) {
    }
    std::string line;
    while (c != EOF && c != '\n') {
        line.push_back(static_cast<char>(c));
        c = std::fgetc(f);
    }
    // Going back also clears the end-of-file state the scan may have reached, so the caller can
    // read on from the same place even after the last line.
    std::fseek(f, mark, SEEK_SET);
    return line.find(marker) != std::string::npos;
}

bool riverflowRecordFollows(std::FILE* f) { return nextLineHolds(f, "(riverflow_table["); }

// The tracer line of a sub-channel's retention: the concentration of the
// water its reservoirs hold per tracer and sub-interval. Files written before
// it lack the line; their reservoirs keep the set-up's concentrations.
constexpr const char* kRetentionConcentration = "].conc[subchannel ";

}  // namespace

// The order of the items is the file format: own code, series and retention per channel, then the
// reservoirs. readStateBlock takes the numbers by position, so an item added, dropped or moved
// here needs the same change there. The labels in brackets are for people, apart from the markers
// of the river records, the concentrations and the running average.
void routingclass::writeStateBlock(std::FILE* f) const {
    const int D = settings.subIntervals, nTr = settings.tracerCount;
    std::fprintf(f, "%d (routing subbasin with tributaries", ownCode);
    for (const Channel& c : channels)
        if (c.entry.kind == ChannelKind::Tributary) std::fprintf(f, " %d", c.entry.code);
    std::fprintf(f, ")\n");
    int local = 0, inflowNumber = 0;
    for (const Channel& c : channels) {
        const int S = c.table.numSubChannels, n = c.table.numElements + D;
        const int maxDelta = c.table.largestDelay;
        // Writes two lines per sub-channel, the old outflow per sub-interval and the old flood
        // share, and with tracers a third one. number and what go into the labels alone.
        auto retention = [&](int number, const char* what) {
            for (int k = 1; k <= S; k++) {
                for (int s = 1; s <= D; s++) std::fprintf(f, "%.17g ", c.subChannels[k].outflowOld[s]);
                std::fprintf(f, " (wqtab[%s %d].Qaus[subchannel %d][1..%d])\n", what, number, k, D);
                std::fprintf(f, "%.17g (wqtab[%s %d].qvzuq[subchannel %d])\n",
                             c.subChannels[k].floodShareOld, what, number, k);
                if (nTr > 0) {
                    const std::vector<double>& held = c.subChannels[k].storedConcentration;
                    // storedConcentration is one flat array with D + 2 slots per tracer: for D = 4
                    // a row has 6 slots, so tracer 2 at sub-interval 3 lies at 2 * 6 + 3 = 15. A
                    // shorter array yields 0, which keeps the count of numbers on the line fixed.
                    const std::size_t row = static_cast<std::size_t>(D) + 2;
                    for (int t = 1; t <= nTr; t++)
                        for (int s = 1; s <= D; s++) {
                            const std::size_t at = t * row + s;
                            std::fprintf(f, "%.17g ", at < held.size() ? held[at] : 0.0);
                        }
                    std::fprintf(f, " (wqtab[%s %d].conc[subchannel %d][1..%d][1..%d])\n", what, number, k,
                                 nTr, D);
                }
            }
        };
        if (c.entry.kind != ChannelKind::Inflow) {
            local++;
            std::vector<int> positions = c.joinedPositions;
            positions.push_back(c.position);
            for (std::size_t j = 0; j < positions.size(); j++) {
                const int i = positions[j];
                const bool own = j + 1 == positions.size();
                for (int t = 0; t <= nTr; t++) {
                    std::fprintf(f,
                                 "\n%d %d %d %d %.0lf (tracer/flow index and tributary subbasin, "
                                 "subint, maxdelta, num-subchannels)\n",
                                 t, i, D, maxDelta, static_cast<double>(S));
                    writeSeries(f, flows.channelSeries[t][i], n, D, P(c), own ? "%.17g\t" : "%.17g ");
                    std::fputc('\n', f);
                }
                // The retention belongs to the channel, yet it is repeated behind each of its
                // subbasins. The reader runs its retention step just as often, so leaving the
                // repeats out would shift everything after them.
                retention(local, "local tributary");
                if (reinfiltration) writeRiverflowRecord(f, reinfiltration[i], i, nTr);
            }
        } else {
            inflowNumber++;
            for (int t = 0; t <= nTr; t++) {
                std::fprintf(f,
                             "\n%d %d %d %d %.0lf (tracer/flow index and external inflow, subint, "
                             "maxdelta, num-subchannels)\n",
                             t, c.position, D, maxDelta, static_cast<double>(S));
                writeSeries(f, flows.channelSeries[t][c.position], n, D, P(c), "%.17g ");
            }
            std::fputc('\n', f);
            retention(inflowNumber, "inflow");
        }
    }
    std::fprintf(f, "%d (number of reservoirs)\n", static_cast<int>(reservoirs.size()));
    for (std::size_t k = 0; k < reservoirs.size(); k++) {
        const SP_class& sp = *reservoirs[k];
        for (int t = 0; t <= nTr; t++) std::fprintf(f, "%.17g ", sp.reservoirState[t]);
        std::fprintf(f, " (reservoir %d)\n", static_cast<int>(k + 1));
        std::fprintf(f, "%d (useRunningAvg reservoir %d)\n", sp.UseRunningAvg,
                     static_cast<int>(k + 1));
        if (sp.UseRunningAvg > 0) {
            for (double v : sp.runningAverage) std::fprintf(f, "%.17g ", v);
            std::fputc('\n', f);
        }
    }
    std::fprintf(f, "\n\n");
}

void routingclass::writeDelayPositions(std::FILE* f) const {
    std::fprintf(f, "%d", ownCode);
    for (const Channel& c : channels)
        for (int k = 1; k <= c.table.numSubChannels; k++) std::fprintf(f, " %d", c.subChannels[k].lastPos);
    std::fprintf(f, " (routing subbasin and the last filled positions of its delay lines)\n");
}

// Checks the whole line before it changes a channel: the positions are collected first and stored
// in a second pass, so a refused line leaves the state as it was.
bool routingclass::readDelayPositions(const std::string& line) {
    std::istringstream in(line);
    int code = 0;
    if (!(in >> code) || code != ownCode) return false;
    std::vector<int> positions;
    for (const Channel& c : channels)
        for (int k = 1; k <= c.table.numSubChannels; k++) {
            // Within the sub-channel's block: behind its sub-interval
            // values, at most its largest delay beyond them.
            const int base = (k - 1) * P(c), D = settings.subIntervals;
            int p = 0;
            // Sub-channel k owns the P(c) positions behind base. With D = 2, a largest delay of 3
            // and k = 2, base is 5 and the allowed range is 7..10.
            if (!(in >> p) || p < base + D || p > base + P(c)) return false;
            positions.push_back(p);
        }
    std::string rest;
    if (in >> rest && rest[0] != '(') return false;
    std::size_t i = 0;
    for (Channel& c : channels)
        for (int k = 1; k <= c.table.numSubChannels; k++) c.subChannels[k].lastPos = positions[i++];
    return true;
}

void routingclass::readSubChannelState(std::FILE* f, Channel& c, int tracer, int index,
                                       int storedSubChannels, double storedStep, int kind) {
    const int D = settings.subIntervals;
    const int S = c.table.numSubChannels, Pc = P(c);
    // The values are scaled with the length of the routing step: a stored step of 30 minutes and a
    // current one of 60 give q = 2.
    const double q = static_cast<int>(settings.dt) / storedStep;
    if (kind == 1) restOfLine(f);  // the stored positions 1..D
    double sum = 0;
    int count = 0, lo = 0;
    for (int i = 1; i <= storedSubChannels; i++) {
        double v = 0;
        if (std::fscanf(f, "%lf", &v) == 1) {
            sum += v;
            count++;
        }
        restOfLine(f);
        if (kind == 2) {
            double ignored;
            if (std::fscanf(f, "%lf", &ignored) != 1) ignored = 0;
            restOfLine(f);
            // Spread over another layout, the reservoirs keep the set-up's
            // concentrations.
            if (nextLineHolds(f, kRetentionConcentration)) restOfLine(f);
        }
        // Integer division maps stored sub-channel i to the current ones lo + 1..hi. From 4 to 2,
        // i = 1 gives lo = hi = 0 and its value waits in the sum; i = 2 gives hi = 1, and
        // sub-channel 1 gets the mean of both. From 2 to 4, i = 1 fills 1..2. The wide type keeps
        // the product from overflowing.
        const int hi = static_cast<int>(static_cast<long long>(i) * S / storedSubChannels);
        lo = static_cast<int>(static_cast<long long>(i - 1) * S / storedSubChannels);
        if (hi <= lo) continue;
        const double value = count > 0 ? q * sum / count : 0.0;
        if (kind == 1) {
            double* line = flows.channelSeries[tracer][index];
            // With D = 2 and Pc = 5, lo = 1 and hi = 2 fill the positions 8..12, the whole block
            // of sub-channel 2.
            for (int p = D + Pc * lo + 1; p <= D + Pc * hi; p++) line[p] = value;
        } else {
            for (int k = lo + 1; k <= hi; k++)
                for (int s = 1; s <= D; s++) c.subChannels[k].outflowOld[s] = value;
        }
        sum = 0;
        count = 0;
    }
}

void routingclass::readStateBlock(std::FILE* f, const std::string& name, double storedStep,
                                  int mode) {
    const int D = settings.subIntervals, nTr = settings.tracerCount;
    int counter = 1;
    auto refuse = [&](const std::string& text) {
        std::ostringstream m;
        m << text << " in file " << name << " (position " << counter << ")";
        fatalError(diag, m.str(), ErrorCode::StorageMismatch);
    };
    int code = 0;
    if (std::fscanf(f, "%d", &code) != 1 || code != ownCode) refuse("FATAL: error reading subbasin code");
    restOfLine(f);
    bool spreading = false;
    int storedS = 0;
    auto series = [&](Channel& c, int t, int i) {
        int rt = -1, ri = -1;
        if (std::fscanf(f, "%d%d", &rt, &ri) != 2 || rt != t) {
            std::ostringstream m;
            m << "FATAL: error reading tracer code (expected " << t << ", read " << rt << ")";
            refuse(m.str());
        }
        if (ri != i) {
            std::ostringstream m;
            m << "FATAL: error reading tributary index (expected " << i << ", read " << ri << ")";
            refuse(m.str());
        }
        if (mode == 2) {
            int sD = 0, sDelta = 0;
            if (std::fscanf(f, "%d%d%d", &sD, &sDelta, &storedS) != 3) {
                std::ostringstream m;
                m << "FATAL: error reading routing_model_v2 extensions src_subint, src_maxdelta "
                     "and src_numchannels for routing channel "
                  << i;
                refuse(m.str());
            }
            // The flag is not reset between channels, so from the first difference on the rest of
            // the block is spread as well. storedS is set anew by each series and handed on to the
            // retention that follows it.
            if (sD != D || sDelta != c.table.largestDelay || storedS != c.table.numSubChannels)
                spreading = true;
        } else {
            storedS = c.table.numSubChannels;
        }
        restOfLine(f);
        if (spreading) {
            readSubChannelState(f, c, t, i, storedS, storedStep, 1);
        } else {
            // With the same layout the numbers are taken one to one, whatever the line breaks. The
            // scan stops at the first text that is not a number and leaves the remaining positions
            // as they were.
            double* line = flows.channelSeries[t][i];
            for (int m = 1; m <= c.table.numElements + D; m++)
                if (std::fscanf(f, "%lf", &line[m]) != 1) break;
        }
        counter++;
    };
    auto retention = [&](Channel& c) {
        if (spreading) {
            readSubChannelState(f, c, 0, c.position, storedS, storedStep, 2);
        } else {
            for (int k = 1; k <= c.table.numSubChannels; k++) {
                for (int s = 1; s <= D; s++)
                    if (std::fscanf(f, "%lf", &c.subChannels[k].outflowOld[s]) != 1) break;
                restOfLine(f);
                // A stored share is that of a routing step.
                if (std::fscanf(f, "%lf", &c.subChannels[k].floodShareOld) == 1)
                    c.subChannels[k].retentionStarted = true;
                restOfLine(f);
                if (nTr > 0 && nextLineHolds(f, kRetentionConcentration)) {
                    std::vector<double>& held = c.subChannels[k].storedConcentration;
                    const std::size_t row = static_cast<std::size_t>(D) + 2;
                    // An array that is too small is laid out anew with zeros, so the slots the
                    // file does not fill, tracer 0 and both ends of each row, are 0.
                    if (held.size() < (nTr + 1) * row) held.assign((nTr + 1) * row, 0.0);
                    for (int t = 1; t <= nTr; t++)
                        for (int s = 1; s <= D; s++)
                            if (std::fscanf(f, "%lf", &held[t * row + s]) != 1)
                                refuse("FATAL: error reading the concentrations of a channel's retention");
                    if (restOfLine(f).find(kRetentionConcentration) == std::string::npos)
                        refuse("FATAL: error reading the concentrations of a channel's retention");
                    counter++;
                }
            }
        }
        counter += 2 * c.table.numSubChannels;
    };
    // A block written with the soil model's river records carries them after
    // every subbasin, one written without them does not: a mismatch would
    // read numbers into the wrong places.
    auto riverflowRecord = [&](int i) {
        const bool follows = riverflowRecordFollows(f);
        if (follows != (reinfiltration != nullptr)) {
            std::ostringstream m;
            m << "FATAL: error reading riverflow_table[" << i << "]: the block was written "
              << (follows ? "with" : "without") << " the river records of the soil model, the run has "
              << (reinfiltration ? "them" : "none");
            refuse(m.str());
        }
        if (!reinfiltration) return;
        ReinfiltrationRecord& r = reinfiltration[i];
        // Each read runs only while the ones before it succeeded, and the label is checked on both
        // lines, so a slip in the numbers is reported at the record where it shows.
        bool ok = true;
        for (int t = 0; t <= nTr && t < kRecordFlows; t++)
            ok = ok && std::fscanf(f, "%lf", &r.channelFlow[t]) == 1;
        ok = ok && restOfLine(f).find("(riverflow_table[") != std::string::npos;
        ok = ok && std::fscanf(f, "%lf%lf", &r.discharge, &r.flowVelocity) == 2;
        ok = ok && restOfLine(f).find("(riverflow_table[") != std::string::npos;
        if (!ok) {
            std::ostringstream m;
            m << "FATAL: error reading riverflow_table[" << i << "]";
            refuse(m.str());
        }
        counter += 2;
    };
    // Tributary channels are read in a first pass over the list and inflow channels in a second.
    // Within a channel the joined subbasins come first and its own subbasin last, as they were
    // written.
    for (Channel& c : channels) {
        if (c.entry.kind == ChannelKind::Inflow) continue;
        std::vector<int> positions = c.joinedPositions;
        positions.push_back(c.position);
        for (int i : positions) {
            for (int t = 0; t <= nTr; t++) series(c, t, i);
            retention(c);
            riverflowRecord(i);
        }
    }
    for (Channel& c : channels) {
        if (c.entry.kind != ChannelKind::Inflow) continue;
        for (int t = 0; t <= nTr; t++) series(c, t, c.position);
        retention(c);
    }
    int nSP = -1;
    if (std::fscanf(f, "%d", &nSP) != 1 || nSP != static_cast<int>(reservoirs.size())) {
        counter++;
        refuse("FATAL: error reading reservoir code");
    }
    restOfLine(f);
    for (auto& sp : reservoirs) {
        for (int t = 0; t <= nTr; t++)
            if (std::fscanf(f, "%lf ", &sp->reservoirState[t]) != 1) break;
        restOfLine(f);
        // A block may have no running-average line here. The place is kept so that the line can be
        // given back when its label does not match.
        const long mark = std::ftell(f);
        int count = 0;
        const bool number = std::fscanf(f, "%d", &count) == 1;
        const std::string rest = restOfLine(f);
        if (!number || rest.find("useRunningAvg") == std::string::npos) {
            std::fseek(f, mark, SEEK_SET);
            continue;
        }
        sp->UseRunningAvg = count;
        if (count <= 0) continue;
        // The whole line, however long the window.
        std::istringstream values(restOfLine(f));
        sp->runningAverage.clear();
        double v;
        while (values >> v) sp->runningAverage.push_back(v);
    }
}
