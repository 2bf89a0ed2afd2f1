/*
 * Writes the runoff concentration state as labelled text lines and reads it back in the same
 * order. The reader finds the section heading, checks counts, codes and parameters against the
 * current run, and only then fills the tables per tracer and subbasin. Reading is purely
 * sequential, so a line added, dropped or moved in the writer needs the same change in the reader.
 * With an equal time step the records go straight into the state; otherwise they pass through
 * temporary tables and are remapped.
 */
#include "soil/SoilStateSection.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace soilstate {

using flowtime::FlowTimeZoneRecord;

namespace {

std::string format(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// Starts at entry 1 because entry 0 is unused. The label after the numbers is for people; the
// reader stops once it has the count it wants.
void writeRow(std::ostream& out, const std::vector<double>& values, const char* tail) {
    for (std::size_t k = 1; k < values.size(); ++k) out << format("%.17g", values[k]) << ' ';
    out << tail << '\n';
}

void writeRecord(std::ostream& out, const FlowTimeZoneRecord& r, const char* table) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "%.17g %.17g %.17g %.17g %.17g", r.n, r.sx, r.zonenwert, r.rel, r.RelCellSum);
    out << buf << " (" << table << ".n/.sx/.zonenwert/.rel/.RelCellSum)\n";
}

// Reads the section line by line; each read takes the leading numbers of
// the next line and skips the rest of it.
class LineReader {
public:
    explicit LineReader(std::istream& in) : in_(in) {}
    // Returns false only when no line is left. A line without numbers still returns true with
    // values empty, so callers must check the size. Parsing works on a copy of the line, so a
    // failed number does not put the file stream into an error state.
    bool numbers(std::vector<double>& values, std::size_t wanted) {
        values.clear();
        std::string line;
        if (!std::getline(in_, line)) return false;
        std::istringstream ls(line);
        double v;
        while (values.size() < wanted && ls >> v) values.push_back(v);
        return true;
    }

private:
    std::istream& in_;
};

}  // namespace

void writeSoilStateSection(std::ostream& out, double stepMinutes, const SubbasinParameters& p,
                           const ConcentrationState& s) {
    const int N = static_cast<int>(p.codes.size()) - 1;
    const int T = static_cast<int>(s.qd.size()) - 1;
    out << "[unsatzon_model_v2]\n";
    out << N << " (number of subasins)\n";
    out << format("%.17g", stepMinutes) << " (timestep in minutes)\n";
    for (int k = 1; k <= N; ++k) out << format("%.0f", p.codes[k]) << '\t';
    out << "(code)\n";
    writeRow(out, p.kelsqd, "(kelsqd in min)");
    writeRow(out, p.kelsqi, "(kelsqi in min)");
    writeRow(out, p.drainageDensity, "(drainage density)");
    writeRow(out, p.kelsqlat, "(inverse recession constant for baseflow [needed when using no groundwater model])");
    writeRow(out, p.q0, "(max. baseflow [needed when using no groundwater model])");
    writeRow(out, p.snowRunoff, "(surface runoff fraction of snowmelt)");
    out << T << " (number of tracers)\n";
    for (int t = 0; t <= T; ++t) {
        out << t << " (0=runoff, 1...9 = tracers)\n";
        for (int k = 1; k <= N; ++k) {
            const int M = static_cast<int>(s.maxzeit[k]);
            out << k << ' ' << M << " (zone " << k << " and maxzeit)\n";
            // Record 0 is not written, and reading at an unchanged step leaves that entry of the
            // state as it was.
            for (int m = 1; m <= M; ++m) {
                writeRecord(out, s.qd[t][k][m], "zoneFZT_QD");
                writeRecord(out, s.qi[t][k][m], "zoneFZT_QI");
            }
            out << format("%.17g", s.QDd[t][k]) << " (QDd[" << t << "][" << k << "])\n";
            out << format("%.17g", s.QIi[t][k]) << " (QIi[" << t << "][" << k << "])\n";
        }
    }
    out << '\n';
}

SectionReadResult readSoilStateSection(std::istream& in, double stepMinutes, const SubbasinParameters& p,
                                       ConcentrationState& s) {
    SectionReadResult result;
    // Fills the shared result by reference as well as returning it, which lets readRecord below
    // drop the return value while its caller returns result.
    auto mismatch = [&](const char* label, double control, double stored) {
        result.status = SectionReadResult::Mismatch;
        result.label = label;
        result.control = control;
        result.stored = stored;
        return result;
    };

    std::string line;
    bool found = false;
    while (std::getline(in, line))
        if (line.find("[unsatzon_model_v2]") != std::string::npos) {
            found = true;
            break;
        }
    if (!found) {
        // The first search ran to the end of the stream, so the error state must be cleared before
        // the rewind can work.
        in.clear();
        in.seekg(0);
        while (std::getline(in, line))
            if (line.find("[unsatzon_model]") != std::string::npos) {
                found = true;
                break;
            }
        if (!found) {
            result.status = SectionReadResult::SectionMissing;
            return result;
        }
        result.olderForm = true;
    }

    const int N = static_cast<int>(p.codes.size()) - 1;
    const int T = static_cast<int>(s.qd.size()) - 1;
    LineReader r(in);
    std::vector<double> v;
    // A line without the number counts as a stored value that cannot match.
    const double missing = std::nan("");
    auto first = [&](std::size_t wanted) {
        if (!r.numbers(v, wanted)) v.clear();
        return v.empty() ? missing : v[0];
    };

    double stored = first(1);
    if (!(stored == N)) return mismatch("number of subbasins", N, stored);
    // The older form stores no time step; w stays 1 and its records are treated as having the
    // current step.
    double w = 1.0;
    if (!result.olderForm) {
        const double storedStep = first(1);
        if (!(storedStep > 0.0)) return mismatch("timestep in minutes", stepMinutes, storedStep);
        // Stored step over current step: 60 minutes stored and 30 now give w = 2.
        w = storedStep / stepMinutes;
    }
    const bool sameStep = std::fabs(w - 1.0) <= 1e-9;

    r.numbers(v, N);
    for (int k = 1; k <= N; ++k) {
        // The values read count from 0, the subbasins from 1; a row that is too short yields
        // missing.
        const double code = k - 1 < static_cast<int>(v.size()) ? v[k - 1] : missing;
        if (!(code == p.codes[k])) return mismatch("subbasin code", p.codes[k], code);
    }
    const std::pair<const char*, const std::vector<double>*> rows[] = {
        {"m", &p.kelsqd},           {"kelsqi", &p.kelsqi}, {"flussdichte", &p.drainageDensity},
        {"kelsqlat", &p.kelsqlat}, {"Q0", &p.q0},         {"SR_Anteil", &p.snowRunoff},
    };
    for (const auto& row : rows) {
        r.numbers(v, N);
        for (int k = 1; k <= N; ++k) {
            const double sv = k - 1 < static_cast<int>(v.size()) ? v[k - 1] : missing;
            const double cv = (*row.second)[k];
            if (std::isnan(sv) || flowtime::storedValueDiffers(sv, cv)) return mismatch(row.first, cv, sv);
        }
    }
    stored = first(1);
    if (!(stored == T)) return mismatch("number of tracers", T, stored);

    std::vector<FlowTimeZoneRecord> storedQD, storedQI;
    // On a short record, control reports the 5 fields expected and stored the number found. The
    // field order must agree with writeRecord.
    auto readRecord = [&](FlowTimeZoneRecord& rec, const char* label) {
        r.numbers(v, 5);
        if (v.size() < 5) {
            mismatch(label, 5, static_cast<double>(v.size()));
            return false;
        }
        rec = {v[0], v[1], v[2], v[3], v[4]};
        return true;
    };
    for (int t = 0; t <= T; ++t) {
        stored = first(1);
        if (!(stored == t)) return mismatch("actual tracers(0=runoff)", t, stored);
        for (int k = 1; k <= N; ++k) {
            r.numbers(v, 2);
            const double kStored = v.empty() ? missing : v[0];
            if (!(kStored == k)) return mismatch("actual zone", k, kStored);
            const double Mstored = v.size() > 1 ? v[1] : missing;
            // The zone count of the current run; it sizes the target, while M tells how many
            // record pairs the section holds.
            const int C = static_cast<int>(s.maxzeit[k]);
            if (!(Mstored >= 0.0)) return mismatch("maxzeit of actual subbasin", C, Mstored);
            const int M = static_cast<int>(Mstored);
            auto& qd = s.qd[t][k];
            auto& qi = s.qi[t][k];
            if (sameStep) {
                // With an equal step the counts must agree, since reading C pairs from M stored
                // ones would shift all following lines.
                if (M != C) return mismatch("maxzeit of actual subbasin", C, Mstored);
                for (int m = 1; m <= C; ++m) {
                    if (!readRecord(qd[m], "number of fields for zonal statistics QD")) return result;
                    if (!readRecord(qi[m], "number of fields for zonal statistics QI")) return result;
                }
            } else {
                // Here M may differ from C. Entry 0 is a default record, so that the stored zones
                // keep their numbering from 1.
                storedQD.assign(M + 1, {});
                storedQI.assign(M + 1, {});
                for (int l = 1; l <= M; ++l) {
                    if (!readRecord(storedQD[l], "number of fields for zonal statistics QD")) return result;
                    if (!readRecord(storedQI[l], "number of fields for zonal statistics QI")) return result;
                }
                flowtime::remapFlowTimeZones(storedQD.data(), storedQI.data(), M, w, qd.data(), qi.data(), C);
            }
            // Two separate statements fix the reading order, QDd before QIi, as written.
            const double qdd = first(1);
            const double qii = first(1);
            if (std::isnan(qdd)) return mismatch("QDd", 0.0, qdd);
            if (std::isnan(qii)) return mismatch("QIi", 0.0, qii);
            // Outflows are amounts per step: scale them to the current step.
            s.QDd[t][k] = sameStep ? qdd : qdd / w;
            // With w = 2, a stored outflow of 8 per 60 minutes becomes 4 per 30 minutes.
            s.QIi[t][k] = sameStep ? qii : qii / w;
        }
    }
    // Reached only when everything matched. An earlier return can leave s partly overwritten,
    // because tables are filled while later lines are still unchecked.
    return result;
}

}  // namespace soilstate
