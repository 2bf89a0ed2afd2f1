// Routed-discharge table and its efficiency criteria. The expected criteria
// are computed here from the series with the textbook definitions
// (Nash-Sutcliffe efficiency 1 - sum (s - o)^2 / sum (o - mean o)^2 and its
// bias-free form with the variance of the errors), not from the sums.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "statistics/routstatistic.h"
#include "base/DiagStream.h"
#include "base/modelobject.h"

namespace {

// Binary mode keeps the bytes as written, so tabs, padding and line ends are compared exactly. A
// file that cannot be opened gives an empty string, which fails the comparison instead of
// throwing.
std::string readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

using Series = std::vector<double>;

// Takes two passes, since the mean of the observations must be known before their spread can be
// summed. Both series must be equally long and not empty; observations that are all equal make var
// 0, so the quotient is no longer finite.
double nashSutcliffe(const Series& sim, const Series& obs) {
    double mean = 0;
    for (double o : obs) mean += o;
    mean /= obs.size();
    double err = 0, var = 0;
    for (size_t i = 0; i < obs.size(); i++) {
        err += (sim[i] - obs[i]) * (sim[i] - obs[i]);
        var += (obs[i] - mean) * (obs[i] - mean);
    }
    return 1.0 - err / var;
}

// The same with the errors taken about their mean (a constant bias costs
// nothing).
double biasFreeEfficiency(const Series& sim, const Series& obs) {
    double mean = 0, meanErr = 0;
    for (size_t i = 0; i < obs.size(); i++) {
        mean += obs[i];
        meanErr += sim[i] - obs[i];
    }
    mean /= obs.size();
    meanErr /= obs.size();
    double err = 0, var = 0;
    for (size_t i = 0; i < obs.size(); i++) {
        // Subtracting the mean error removes a constant offset. With errors of 1 at every step,
        // meanErr is 1, each e is 0 and the result is 1.
        const double e = sim[i] - obs[i] - meanErr;
        err += e * e;
        var += (obs[i] - mean) * (obs[i] - mean);
    }
    return 1.0 - err / var;
}

// Natural logarithm of each value; the series must be strictly positive, as zero would give minus
// infinity and spoil every sum built on it.
Series logOf(const Series& s) {
    Series r;
    for (double v : s) r.push_back(std::log(v));
    return r;
}

// Pairs simulated step i with observed step i + shift, as a routing would
// collect them, into the six sums.
void accumulate(EfficiencyAccumulator& a, const Series& sim, const Series& obs, int shift) {
    // Adds to what the accumulator already holds. With five steps and shift 2 the pairs are (0,2),
    // (1,3) and (2,4); a shift of 5 or more in either direction leaves none.
    for (int i = 0; i < static_cast<int>(sim.size()); i++) {
        const int j = i + shift;
        if (j < 0 || j >= static_cast<int>(obs.size())) continue;
        a.pairCount += 1;
        a.differenceSum += sim[i] - obs[j];
        a.differenceSquares += (sim[i] - obs[j]) * (sim[i] - obs[j]);
        // Observations are counted only when they have a partner, so the observed mean and
        // variance refer to the same pairs as the differences.
        a.observedCount += 1;
        a.observedSum += obs[j];
        a.observedSquares += obs[j] * obs[j];
    }
}

// Uses the pairing rule of accumulate but keeps the values themselves, so the criteria can be
// computed directly from exactly the pairs that went into the sums.
std::pair<Series, Series> shifted(const Series& sim, const Series& obs, int shift) {
    Series s, o;
    for (int i = 0; i < static_cast<int>(sim.size()); i++) {
        const int j = i + shift;
        if (j < 0 || j >= static_cast<int>(obs.size())) continue;
        s.push_back(sim[i]);
        o.push_back(obs[j]);
    }
    return {s, o};
}

std::string fixed4(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.4f", v);
    return b;
}

// Fixture with two gauges at positions 1 and 2; index 0 of the zones, areas and accumulator rows
// belongs to no gauge. The table works on the fixture's zone records through a pointer, so tests
// can write inputs and read results there.
class RunoffStatistics : public ::testing::Test {
protected:
    void SetUp() override {
        diag = new DiagStream("diag.xml", 4, console);
        zones.assign(3, ZoneRecord());
        zones[0].code = 1;
        zones[1].code = 11;
        zones[2].code = 12;
        records = zones.data();
        // The criteria are handed over as an array of row pointers, one row per shift, each
        // indexed by gauge position.
        for (int s = 0; s < EFFICIENCY_SHIFTS; s++) {
            linear[s] = linearRows[s];
            logarithmic[s] = logRows[s];
        }
    }
    // The tests delete their table in their own body, so the diagnostic stream it was built with
    // outlives it.
    void TearDown() override { delete diag; }

    // The name goes into the fixture's one buffer, which the next call overwrites. The caller owns
    // the returned table and must release and delete it.
    routstatistic* make(int code, const char* name, int* errorCode = nullptr) {
        std::strcpy(fileName, name);
        int err = 0;
        auto* s = new routstatistic(&err, diag, registry, STATISTIC_REGISTRY_CAPACITY, &records,
                                    areas, 2, code, fileName, "", 0, nullptr, false);
        if (errorCode) *errorCode = err;
        return s;
    }

    // Plays one routing step: clear the records, add each gauge's discharge straight to them, then
    // reduce. Without the reset the values of earlier steps would pile up. A weight sum of 1 makes
    // the step mean the discharge itself, for example 1.5 / 1.
    void routeStep(routstatistic* s, int day, double q1, double q2) {
        s->resetZones();
        const double q[] = {0, q1, q2};
        for (int k = 1; k <= 2; k++) {
            zones[k].weightSum += 1;
            zones[k].weighted += 1;
            zones[k].count += q[k];
        }
        s->reduceRunoffStatistics(2001, 4, day, 24, 0);
    }

    std::ostringstream console;
    DiagStream* diag = nullptr;
    std::vector<ZoneRecord> zones;
    ZoneRecord* records = nullptr;
    double areas[3] = {0, 12.5, 40.25};
    StatisticRegistryEntry registry[STATISTIC_REGISTRY_CAPACITY + 1];
    char fileName[TEXT_BUFFER];
    EfficiencyAccumulator linearRows[EFFICIENCY_SHIFTS][3];
    EfficiencyAccumulator logRows[EFFICIENCY_SHIFTS][3];
    EfficiencyAccumulator* linear[EFFICIENCY_SHIFTS];
    EfficiencyAccumulator* logarithmic[EFFICIENCY_SHIFTS];
};

TEST_F(RunoffStatistics, TableWithoutTotalAndBothViewsPublished) {
    routstatistic* s = make(2001, "routed");
    // The return value is the registry position of the observed view; the table's own view takes
    // entry 0 and the observed one entry 1.
    const int observed = s->writeStatisticHeader("routed discharge", "routing_model", registry,
                                                 STATISTIC_REGISTRY_CAPACITY);
    routeStep(s, 1, 1.5, 20.0);
    routeStep(s, 2, 2.25, 30.0);
    EXPECT_EQ(observed, 1);
    EXPECT_EQ(registry[0].columnCount, 2);
    EXPECT_STREQ(registry[0].title, "routed discharge_submodel:routing_model");
    // The registry shows the latest row, here day 2, not the first one or a sum.
    EXPECT_DOUBLE_EQ(registry[0].values[2], 30.0);
    EXPECT_EQ(registry[1].columnCount, 2);
    EXPECT_STREQ(registry[1].title, "observed Runoff");
    EXPECT_EQ(registry[1].zoneCodes[1], 11);
    EXPECT_DOUBLE_EQ(registry[1].weights[2], 40.25);
    EXPECT_EQ(s->getObservedView().day, 2);
    s->releaseStatistic();
    delete s;
    EXPECT_EQ(readFile("routed"),
              "YY\tMM\tDD\tHH\t\"11\"\t\"12\"\n"
              "routed discharge_submodel:routing_model\n"
              "--\t--\t--\t--\t12.5000000\t40.2500000\n"
              "2001\t 4\t 1\t24\t1.50000\t20.00000\n"
              "2001\t 4\t 2\t24\t2.25000\t30.00000\n");
}

// Period 2 joins both steps in one row dated with the second: (1 + 3) / 2 = 2 and (10 + 20) / 2 =
// 15.
TEST_F(RunoffStatistics, PeriodMeansOfTheRoutedValues) {
    routstatistic* s = make(2002, "routed2");
    s->writeStatisticHeader("q", "routing_model", registry, STATISTIC_REGISTRY_CAPACITY);
    routeStep(s, 1, 1.0, 10.0);
    routeStep(s, 2, 3.0, 20.0);
    s->releaseStatistic();
    delete s;
    const std::string text = readFile("routed2");
    EXPECT_NE(text.find("\n2001\t 4\t 2\t24\t2.00000\t15.00000\n"), std::string::npos) << text;
}

TEST_F(RunoffStatistics, ObservedViewWithoutRoomIsNotReported) {
    std::vector<double> dummy(2);
    // Leaves a single free entry, the last one, which the table's own view needs. The observed
    // view then finds none, and the result is 0 instead of a position.
    for (int i = 0; i < STATISTIC_REGISTRY_CAPACITY - 1; i++) registry[i].values = dummy.data();
    routstatistic* s = make(2001, "noroom");
    EXPECT_EQ(s->writeStatisticHeader("q", "routing_model", registry, STATISTIC_REGISTRY_CAPACITY), 0);
    // The array has one element more than the capacity passed in; it must stay untouched even when
    // the registry is full.
    EXPECT_EQ(registry[STATISTIC_REGISTRY_CAPACITY].values, nullptr);
    s->releaseStatistic();
    delete s;
}

TEST_F(RunoffStatistics, EfficiencyCriteriaOfAShortSeries) {
    // Gauge 11: errors of +-0.5; gauge 12: a constant bias of 1.
    const Series obs1 = {1, 2, 3, 4, 6}, sim1 = {1.5, 2.5, 2.5, 4.5, 5.5};
    const Series obs2 = {2, 4, 3, 5, 7}, sim2 = {3, 5, 4, 6, 8};
    // Shifts -10 to 10 are stored at indices 0 to 20, so shift 0 is row 10.
    for (int s = -10; s <= 10; s++) {
        accumulate(linear[s + 10][1], sim1, obs1, s);
        accumulate(linear[s + 10][2], sim2, obs2, s);
        accumulate(logarithmic[s + 10][1], logOf(sim1), logOf(obs1), s);
        accumulate(logarithmic[s + 10][2], logOf(sim2), logOf(obs2), s);
    }
    routstatistic* st = make(2001, "criteria");
    st->writeStatisticHeader("q", "routing_model", registry, STATISTIC_REGISTRY_CAPACITY);
    for (size_t i = 0; i < obs1.size(); i++) routeStep(st, static_cast<int>(i) + 1, sim1[i], sim2[i]);
    // Comes after the last routed step because it replaces the gauges' zone values, and another
    // step would begin by resetting them.
    st->writeEfficiencyCriteria(linear, logarithmic);

    // Hand-computed anchors for shift 0: NSE of gauge 11 is 1 - 1.25/14.8.
    EXPECT_NEAR(nashSutcliffe(sim1, obs1), 1 - 1.25 / 14.8, 1e-12);
    EXPECT_NEAR(biasFreeEfficiency(sim2, obs2), 1.0, 1e-12);

    std::string expected;
    // Four blocks in file order; the second spelling, in capitals, marks the line of shift 0.
    const char* labels[4][2] = {{"lin. R-square", "LIN. R-SQUARE"},
                                {"log. R-square", "LOG. R-SQUARE"},
                                {"coeff.var.lin", "COEFF.VAR.LIN"},
                                {"coeff.var.log", "COEFF.VAR.LOG"}};
    const std::string dashes = "----------------------\n";
    expected += dashes;
    for (int b = 0; b < 4; b++) {
        const bool logs = b == 1 || b == 3;
        const bool biasFree = b >= 2;
        for (int s = -10; s <= 10; s++) {
            expected += std::string(labels[b][s == 0]) + "\t" + std::to_string(s);
            for (int g = 0; g < 2; g++) {
                const Series& sim = g == 0 ? sim1 : sim2;
                const Series& obs = g == 0 ? obs1 : obs2;
                // Logarithms are taken before pairing, matching the logarithmic sums filled above.
                auto [ps, po] = shifted(logs ? logOf(sim) : sim, logs ? logOf(obs) : obs, s);
                double criterion = 1.0;  // fewer than three pairs
                // Five steps leave 5 - |s| pairs: shift 2 still has three and is computed, while
                // from shift 3 on the table must read 1.0000.
                if (ps.size() >= 3) {
                    const double c = biasFree ? biasFreeEfficiency(ps, po) : nashSutcliffe(ps, po);
                    // A perfect fit (no error at all) reads 1 as well.
                    criterion = std::isfinite(c) ? c : 1.0;
                }
                expected += "\t" + fixed4(criterion);
            }
            expected += "\n";
        }
        expected += dashes;
    }
    const std::string text = readFile("criteria");
    // The header's dashes are only two long, so the first full dash line is where the criteria
    // begin. Comparing from there to the end also proves that nothing follows the last block.
    const size_t start = text.find(dashes);
    ASSERT_NE(start, std::string::npos) << text;
    EXPECT_EQ(text.substr(start), expected);
    // Constant bias: R-square 1 - n b^2 / ((n - 1) Vo), coefficient 1.
    EXPECT_NE(expected.find("LIN. R-SQUARE\t0\t" + fixed4(1 - 1.25 / 14.8) + "\t" +
                            fixed4(1 - 5 * 1.0 * 1.0 / ((5 - 1) * (14.8 / 4))) + "\n"),
              std::string::npos);
    // Gauge 11 has a mean error of 0.1, which lowers its squared errors from 1.25 to 1.2 and lifts
    // the criterion from 0.9155 to 0.9189. Gauge 12 has only its bias and reaches 1.
    EXPECT_NE(expected.find("COEFF.VAR.LIN\t0\t" + fixed4(biasFreeEfficiency(sim1, obs1)) + "\t1.0000\n"),
              std::string::npos);

    // The bias-free efficiency at shift 0 becomes each gauge's zone value.
    EXPECT_NEAR(zones[1].count, biasFreeEfficiency(sim1, obs1), 1e-12);
    // With a weight sum of 1 the count is the zone's mean, so the efficiency can be read like any
    // other zone value.
    EXPECT_EQ(zones[1].weightSum, 1.0);
    EXPECT_EQ(zones[2].count, 1.0);
    st->releaseStatistic();
    delete st;
}

// Code 1001 has no gauge columns, and this table has no total column either, so rows end after the
// hour and criteria lines after the shift.
TEST_F(RunoffStatistics, TotalKindsWriteDatesAndLabelsOnly) {
    routstatistic* s = make(1001, "dates");
    s->writeStatisticHeader("q", "routing_model", registry, STATISTIC_REGISTRY_CAPACITY);
    routeStep(s, 1, 1.0, 2.0);
    s->writeEfficiencyCriteria(linear, logarithmic);
    s->releaseStatistic();
    delete s;
    const std::string text = readFile("dates");
    EXPECT_EQ(text.substr(0, text.find("--\t")), "YY\tMM\tDD\tHH\n" "q_submodel:routing_model\n");
    EXPECT_NE(text.find("--\t--\t--\t--\n2001\t 4\t 1\t24\n------"), std::string::npos) << text;
    EXPECT_NE(text.find("\nLIN. R-SQUARE\t0\n"), std::string::npos);
    EXPECT_NE(text.find("\ncoeff.var.log\t10\n----------------------\n"), std::string::npos);
    int labelled = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find("R-square") != std::string::npos || line.find("R-SQUARE") != std::string::npos ||
            line.find("coeff.var") != std::string::npos || line.find("COEFF.VAR") != std::string::npos)
            labelled++;
    // Four blocks of 21 shifts; each block has 20 lines in the ordinary spelling and one in
    // capitals, hence the search for both.
    EXPECT_EQ(labelled, 84);
}

// Period 0 of this kind creates no file, yet the whole sequence of calls must still run through.
TEST_F(RunoffStatistics, InactiveCodeWritesNothing) {
    routstatistic* s = make(1000, "inactive");
    // The same 0 as for an observed view without room; the empty registry entry checked at the end
    // shows that nothing was published.
    EXPECT_EQ(s->writeStatisticHeader("q", "routing_model", registry, STATISTIC_REGISTRY_CAPACITY), 0);
    routeStep(s, 1, 1.0, 2.0);
    s->writeEfficiencyCriteria(linear, logarithmic);
    s->releaseStatistic();
    delete s;
    std::ifstream in("inactive");
    EXPECT_FALSE(in.good());
    EXPECT_EQ(registry[0].values, nullptr);
}

}  // namespace
