// The soil section of the storage content file: a written state reads back
// bit for bit, every parameter mismatch names its label, the older section
// reads with the same step, and a state of another time step is mapped onto
// the current zones with its storage outflows scaled.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "soil/SoilStateSection.h"

using namespace soilstate;
using flowtime::FlowTimeZoneRecord;

namespace {

// Slot 0 of each vector is a placeholder so that subbasins count from 1; the two real ones carry
// codes 10 and 20. The header text expected in RoundTripIsExact shows that slot 0 is not written.
SubbasinParameters parameters() {
    SubbasinParameters p;
    p.codes = {0, 10, 20};
    p.kelsqd = {0, 120, 90};
    p.kelsqi = {0, 600, 700};
    p.drainageDensity = {0, 1.5, 2.5};
    p.kelsqlat = {0, 0.5, 0.25};
    p.q0 = {0, 3, 4};
    p.snowRunoff = {0, 0.1, 0.2};
    return p;
}

// Two subbasins with 2 and 4 zones, water and one tracer; values that no
// short decimal form holds.
ConcentrationState state(bool filled, double zonesOf2 = 4) {
    // The first index t is 0 for water and 1 for the tracer, the second is the subbasin k from 1.
    // zonesOf2 sets the zone count of subbasin 2 alone, so a test can build a state whose shape
    // differs from the written one.
    ConcentrationState s;
    s.maxzeit = {0, 2, zonesOf2};
    s.qd.resize(2);
    s.qi.resize(2);
    s.QDd.assign(2, std::vector<double>(3, 0.0));
    s.QIi.assign(2, std::vector<double>(3, 0.0));
    for (int t = 0; t <= 1; ++t) {
        s.qd[t].resize(3);
        s.qi[t].resize(3);
        for (int k = 1; k <= 2; ++k) {
            const int M = static_cast<int>(s.maxzeit[k]);
            // One entry more than M, because zones are addressed 1..M; entry 0 keeps its default
            // values.
            s.qd[t][k].assign(M + 1, {});
            s.qi[t][k].assign(M + 1, {});
            for (int m = 1; m <= M; ++m) {
                // For the tracer (t = 1), subbasin 2, zone 4 this gives 2 * 2 * 4 / 3 = 5.33. An
                // unfilled state has x = 0 but still holds the zone number, 1/M and the offsets
                // 0.7 and 0.3.
                const double x = filled ? (t + 1) * k * m / 3.0 : 0.0;
                s.qd[t][k][m] = {x, x * 0.1, double(m), 1.0 / M, x + 0.7};
                s.qi[t][k][m] = {x, x / 7.0, double(m), 1.0 / M, x + 0.3};
            }
            if (filled) {
                s.QDd[t][k] = std::sqrt(2.0) * (k + t);
                // k starts at 1, so the divisor is never 0; the tracer in subbasin 2 gets pi / 3.
                s.QIi[t][k] = M_PI / (k + t);
            }
        }
    }
    return s;
}

std::string written(double step, const SubbasinParameters& p, const ConcentrationState& s) {
    std::ostringstream out;
    out << "[routing_model]\n1 2 3\n";  // another model's section before ours
    writeSoilStateSection(out, step, p, s);
    return out.str();
}

// Compares with == and no tolerance, since a value that lost even its last digit in the text must
// fail the round trip.
bool sameRecord(const FlowTimeZoneRecord& a, const FlowTimeZoneRecord& b) {
    return a.n == b.n && a.sx == b.sx && a.zonenwert == b.zonenwert && a.rel == b.rel &&
           a.RelCellSum == b.RelCellSum;
}

}  // namespace

TEST(SoilStateSection, RoundTripIsExact) {
    const SubbasinParameters p = parameters();
    const ConcentrationState s = state(true);
    const std::string text = written(60.0, p, s);
    EXPECT_NE(text.find("[unsatzon_model_v2]\n2 (number of subasins)\n60 (timestep in minutes)\n10\t20\t(code)\n"
                        "120 90 (kelsqd in min)\n"),
              std::string::npos);

    // The receiving state needs the shape of the written one beforehand: the reader checks tracer
    // and zone counts against it and reports a mismatch when they differ.
    ConcentrationState back = state(false);
    std::istringstream in(text);
    const SectionReadResult r = readSoilStateSection(in, 60.0, p, back);
    ASSERT_EQ(r.status, SectionReadResult::Ok) << r.label;
    EXPECT_FALSE(r.olderForm);
    for (int t = 0; t <= 1; ++t)
        for (int k = 1; k <= 2; ++k) {
            for (int m = 1; m <= s.maxzeit[k]; ++m) {
                EXPECT_TRUE(sameRecord(back.qd[t][k][m], s.qd[t][k][m])) << t << " " << k << " " << m;
                EXPECT_TRUE(sameRecord(back.qi[t][k][m], s.qi[t][k][m])) << t << " " << k << " " << m;
            }
            EXPECT_EQ(back.QDd[t][k], s.QDd[t][k]);
            EXPECT_EQ(back.QIi[t][k], s.QIi[t][k]);
        }
    // Writing the state again must give the same text, which also covers the section's layout.
    EXPECT_EQ(written(60.0, p, back), text);
}

TEST(SoilStateSection, MismatchesNameTheirLabel) {
    const std::string text = written(60.0, parameters(), state(true));
    // Each case changes one thing against the stored text. The tolerance is relative: kelsqi 700 *
    // 1.00002 = 700.014 is refused, 700 * 1.000005 = 700.0035 passes.
    struct {
        // The label the reader must report; an empty one means that the read succeeds.
        const char* label;
        void (*change)(SubbasinParameters&);
        int tracers;
        double zonesOf2;
    } cases[] = {
        {"subbasin code", [](SubbasinParameters& p) { p.codes[2] = 30; }, 1, 4},
        {"m", [](SubbasinParameters& p) { p.kelsqd[1] = 121; }, 1, 4},
        {"kelsqi", [](SubbasinParameters& p) { p.kelsqi[2] *= 1.00002; }, 1, 4},
        {"flussdichte", [](SubbasinParameters& p) { p.drainageDensity[1] = 0; }, 1, 4},
        {"kelsqlat", [](SubbasinParameters& p) { p.kelsqlat[2] = 0.3; }, 1, 4},
        {"Q0", [](SubbasinParameters& p) { p.q0[1] = 3.1; }, 1, 4},
        {"SR_Anteil", [](SubbasinParameters& p) { p.snowRunoff[2] = 0.0; }, 1, 4},
        {"number of tracers", [](SubbasinParameters&) {}, 0, 4},
        {"maxzeit of actual subbasin", [](SubbasinParameters&) {}, 1, 5},
        {"", [](SubbasinParameters& p) { p.kelsqi[2] *= 1.000005; }, 1, 4},  // within 1e-5: passes
    };
    for (const auto& c : cases) {
        SubbasinParameters p = parameters();
        c.change(p);
        ConcentrationState s = state(false, c.zonesOf2);
        // Index 0 is water, so 0 tracers leaves one entry and 1 tracer leaves the two that state()
        // made.
        s.qd.resize(c.tracers + 1);
        s.qi.resize(c.tracers + 1);
        std::istringstream in(text);
        const SectionReadResult r = readSoilStateSection(in, 60.0, p, s);
        EXPECT_EQ(r.status, *c.label ? SectionReadResult::Mismatch : SectionReadResult::Ok) << c.label;
        EXPECT_EQ(r.label, c.label);
    }

    SubbasinParameters fewer = parameters();
    // Only the codes lose an entry, the other vectors keep theirs; the expected control value 1 is
    // the number of codes left without slot 0.
    fewer.codes.pop_back();
    ConcentrationState s = state(false);
    std::istringstream in(text);
    const SectionReadResult r = readSoilStateSection(in, 60.0, fewer, s);
    EXPECT_EQ(r.label, "number of subbasins");
    EXPECT_EQ(r.control, 1.0);
    EXPECT_EQ(r.stored, 2.0);
}

TEST(SoilStateSection, MissingSectionTruncatedRecordAndOlderForm) {
    const SubbasinParameters p = parameters();
    ConcentrationState s = state(false);
    std::istringstream none("[routing_model]\n1 2 3\n");
    EXPECT_EQ(readSoilStateSection(none, 60.0, p, s).status, SectionReadResult::SectionMissing);

    std::string text = written(60.0, p, state(true));
    // A record line cut after two fields.
    std::string cut = text;
    // Finds the first QI record by its trailing label, steps back to the start of that line and
    // replaces just the numbers. The label stays, so the reader meets a line with 2 fields and
    // reports that count as stored.
    const std::size_t at = cut.find(" (zoneFZT_QI");
    const std::size_t lineStart = cut.rfind('\n', at) + 1;
    cut.replace(lineStart, at - lineStart, "1 2");
    std::istringstream shortLine(cut);
    const SectionReadResult r = readSoilStateSection(shortLine, 60.0, p, s);
    EXPECT_EQ(r.label, "number of fields for zonal statistics QI");
    EXPECT_EQ(r.stored, 2.0);

    // The older section has no time step line and reads with the same step.
    std::string older = text;
    // 19 is the length of "[unsatzon_model_v2]", brackets included.
    older.replace(older.find("[unsatzon_model_v2]"), 19, "[unsatzon_model]");
    const std::size_t step = older.find("60 (timestep in minutes)\n");
    older.erase(step, std::string("60 (timestep in minutes)\n").size());
    ConcentrationState back = state(false);
    std::istringstream oin(older);
    const SectionReadResult o = readSoilStateSection(oin, 60.0, p, back);
    ASSERT_EQ(o.status, SectionReadResult::Ok) << o.label;
    EXPECT_TRUE(o.olderForm);
    EXPECT_EQ(back.QIi[1][2], state(true).QIi[1][2]);
}

TEST(SoilStateSection, AnotherTimeStepIsMappedOntoTheCurrentZones) {
    // Written with 30-minute steps (4 zones in subbasin 2), read with
    // 60-minute steps (2 zones): pairs of zones merge, the per-step storage
    // outflows double.
    const SubbasinParameters p = parameters();
    const ConcentrationState s30 = state(true, 4);
    // Subbasin 2 has 2 zones here against 4 in the text. With equal time steps that would be a
    // mismatch; with different ones the zones are mapped.
    ConcentrationState s60 = state(false, 2);
    std::istringstream in(written(30.0, p, s30));
    const SectionReadResult r = readSoilStateSection(in, 60.0, p, s60);
    ASSERT_EQ(r.status, SectionReadResult::Ok) << r.label;
    for (int t = 0; t <= 1; ++t) {
        const auto& from = s30.qd[t][2];
        // A 60-minute zone spans two 30-minute ones: zone 1 collects zones 1 and 2, zone 2
        // collects 3 and 4.
        EXPECT_DOUBLE_EQ(s60.qd[t][2][1].sx, from[1].sx + from[2].sx);
        EXPECT_DOUBLE_EQ(s60.qd[t][2][2].sx, from[3].sx + from[4].sx);
        EXPECT_DOUBLE_EQ(s60.QDd[t][2], 2.0 * s30.QDd[t][2]);
        // Subbasin 1 has 2 zones in both states, yet its outflow still doubles: the factor is the
        // step ratio 60 / 30, not the ratio of zone counts. For water, pi becomes 2 pi.
        EXPECT_DOUBLE_EQ(s60.QIi[t][1], 2.0 * s30.QIi[t][1]);
    }
}
