// Runoff concentration through the soil model object, with the run grids
// "directflow", "interflow" and "baseflow" filled by the test as the cell
// solver would: flow-time zones and the linear storages against hand values
// (a 4-cell subbasin with zones 1, 2, 3, 3), glacier runoff kept in Qg, the
// storage section (a warm start continues bit for bit, every changed
// per-subbasin value stops with its label) and the bad-input stops.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "config/tracer_ini_class.h"
#include "soil_fixture.h"

namespace {

std::string readFile(const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Row 1 is subbasin 1, row 2 subbasin 2. Travel times of row 1 give zones
// 1, 2, 3, 3 with 60-minute steps; row 2 holds nodata, 0 and a negative
// time (all three go to zone 1) and one hour.
struct RunoffRun {
    SoilRun run;
    SoilSection section;
    bool withFlowTimes = true;

    explicit RunoffRun(bool flowTimes = true) : withFlowTimes(flowTimes) {
        double** zone = run.data("zonegrid_soilmodel");
        for (int c = 1; c <= 4; ++c) {
            zone[1][c] = 1;
            zone[2][c] = 2;
        }
        if (flowTimes) {
            TestGrid& t = run.grid("flow_times", 0.0);
            const double times[2][4] = {{3600, 7200, 7201, 10800}, {-9999, 0, -5, 3600}};
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 4; ++c) t.data()[r][c] = times[r - 1][c - 1];
        }
        section.codes = "1 2";
        section.rows = {"2 3", "1 1", "0.5 0.7", "2 2", "0.1 0.2", "0.3 0.3"};
    }
    unsatzonmodellklasse& build(int subSteps = 1) {
        const int code = run.construct(section.text());
        EXPECT_EQ(code, 0) << run.takeConsole();
        unsatzonmodellklasse& m = *run.model;
        m.setSubStepCount(subSteps);
        int error = -1;
        m.initTracers(&error, 0, nullptr, nullptr, 0);
        EXPECT_EQ(error, 0) << run.takeConsole();
        return m;
    }
    // One model step: every sub-step puts `direct`, `inter` (mm per
    // sub-step) and `base` into the run grids of row r of subbasin r.
    void step(unsatzonmodellklasse& m, const double direct[2], const double inter[2], const double base[2],
              int hour) {
        m.shiftFlowTimeTables();
        for (int s = 1; s <= m.subStepCount; ++s) {
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 4; ++c) {
                    run.data("directflow")[r][c] = direct[r - 1];
                    run.data("interflow")[r][c] = inter[r - 1];
                    run.data("baseflow")[r][c] = base[r - 1];
                }
            m.addSubStepRunoff();
        }
        m.endSubSteps(0, hour, 1, 1, 2001, m.subStepCount);
    }
};

}  // namespace

TEST(SoilRunoffConcentration, ZonesSharesAndTheLogReport) {
    RunoffRun r;
    unsatzonmodellklasse& m = r.build();
    double** t = r.run.data("flow_times");
    const double zones[2][4] = {{1, 2, 3, 3}, {1, 1, 1, 1}};
    for (int row = 1; row <= 2; ++row)
        for (int c = 1; c <= 4; ++c) EXPECT_EQ(t[row][c], zones[row - 1][c - 1]) << row << " " << c;
    EXPECT_EQ(m.maxzeit[1], 3.0);
    EXPECT_EQ(m.maxzeit[2], 1.0);
    const double shares[] = {0.25, 0.25, 0.5};
    for (int z = 1; z <= 3; ++z) {
        EXPECT_DOUBLE_EQ(m.zoneFZT_QD[0][1][z].rel, shares[z - 1]);
        EXPECT_DOUBLE_EQ(m.zoneFZT_QI[0][1][z].rel, shares[z - 1]);
        EXPECT_EQ(m.zoneFZT_QD[0][1][z].zonenwert, z);
    }
    // Zone m starts with the area of zones m..3, so that the first steps
    // divide by the whole subbasin.
    EXPECT_EQ(m.zoneFZT_QD[0][1][1].RelCellSum, 4.0);
    EXPECT_EQ(m.zoneFZT_QD[0][1][2].RelCellSum, 3.0);
    EXPECT_EQ(m.zoneFZT_QD[0][1][3].RelCellSum, 2.0);
    // The start of Qg is the area-weighted mean of the start baseflow
    // Q0 exp(kelsqlat d) over every cell of the subbasin.
    for (int k = 1; k <= 2; ++k) {
        double sum = 0.0;
        for (int c = 1; c <= 4; ++c) {
            const double expected = m.QBRedFaktor[k] * std::exp(m.kelsqlat[k] * m.groundwaterDistance[k][c]);
            EXPECT_DOUBLE_EQ(m.baseflow[k][c], expected);
            sum += expected;
        }
        EXPECT_NEAR(m.Qg[0][k], sum / 4.0, 1e-15);
    }
    const std::string console = r.run.takeConsole();
    EXPECT_NE(console.find("3 cells of flow_times.asc"), std::string::npos) << console;
    EXPECT_NE(readFile("modell_0.log").find("flow time distribution:\nTG\t   1\t(  3\tZonen):\t0.250\t0.250\t0.500\n"
                                            "TG\t   2\t(  1\tZonen):\t1.000\n"),
              std::string::npos)
        << readFile("modell_0.log");
}

TEST(SoilRunoffConcentration, ReleasedRunoffAndLinearStoragesByHand) {
    // 10 mm on the 4 cells of subbasin 1 in step 1 leave zone 1 as 2.5, 2.5
    // and 5 mm; a linear storage of k = 2 h over hourly steps then gives the
    // exact end-of-step response to piecewise-constant inflow.
    const double released[5] = {2.5, 2.5, 5.0, 0.0, 0.0};
    const double storage[5] = {0.983673, 1.580301, 2.925848, 1.774616, 1.076359};
    for (int subSteps : {1, 2}) {
        SCOPED_TRACE("sub-steps " + std::to_string(subSteps));
        RunoffRun r;
        unsatzonmodellklasse& m = r.build(subSteps);
        m.kelsqd[1] = 120.0;
        m.kelsqi[1] = 120.0;
        m.kelsqd[2] = 60.0;
        m.kelsqi[2] = 240.0;
        // The snow model's glacier runoff of subbasin 2 stays in Qg; that of
        // subbasin 1, which has no glacier, does not.
        m.glacierShares.assign(3, GlacierSubbasinShare());
        m.glacierShares[2].hasGlacier = 1;
        double qdd2 = 0.0, qii2 = 0.0, qii1 = 0.0;
        for (int s = 0; s < 5; ++s) {
            // Per step 10 mm direct runoff on subbasin 1 in step 1 only,
            // 1 mm interflow and 0.5 mm baseflow on both every step.
            const double direct[2] = {s == 0 ? 10.0 / subSteps : 0.0, 8.0 / subSteps};
            const double inter[2] = {1.0 / subSteps, 1.0 / subSteps};
            const double base[2] = {0.5 / subSteps, 0.25 / subSteps};
            (*m.getQg())[0][1] = 100.0;
            (*m.getQg())[0][2] = 7.0;
            r.step(m, direct, inter, base, s + 1);
            EXPECT_NEAR((*m.getQD())[0][1], released[s], 1e-12) << s;
            EXPECT_NEAR(m.QDd[0][1], storage[s], 1e-6) << s;
            // Subbasin 2 has one zone: all of a step leaves at once.
            EXPECT_NEAR((*m.getQD())[0][2], 8.0, 1e-12);
            EXPECT_NEAR((*m.getQI())[0][2], 1.0, 1e-12);
            const double f = std::exp(-60.0 / 60.0), g = std::exp(-60.0 / 240.0);
            qdd2 = f * qdd2 + (1.0 - f) * 8.0;
            qii2 = g * qii2 + (1.0 - g) * 1.0;
            EXPECT_NEAR(m.QDd[0][2], qdd2, 1e-12);
            EXPECT_NEAR(m.QIi[0][2], qii2, 1e-12);
            // Interflow enters every zone; zone 1 releases it once the
            // queue has filled.
            const double g1 = std::exp(-0.5);
            const double qi1 = s == 0 ? 0.25 : (s == 1 ? 0.5 : 1.0);
            EXPECT_NEAR((*m.getQI())[0][1], qi1, 1e-12) << s;
            qii1 = g1 * qii1 + (1.0 - g1) * qi1;
            EXPECT_NEAR(m.QIi[0][1], qii1, 1e-12);
            EXPECT_NEAR((*m.getQBb())[0][1], 0.5, 1e-12);
            EXPECT_NEAR((*m.getQBb())[0][2], 0.25, 1e-12);
            EXPECT_NEAR((*m.getQg())[0][1], m.QDd[0][1] + m.QIi[0][1] + 0.5, 1e-12);
            EXPECT_NEAR((*m.getQg())[0][2], m.QDd[0][2] + m.QIi[0][2] + 0.25 + 7.0, 1e-12);
        }
        m.finishRun(false);
    }
}

// A glacierized share of a cell yields no soil runoff but counts in the
// subbasin's mean: baseflow is spread over the whole subbasin like direct
// runoff and interflow (half a glacier cell and a whole one among four).
TEST(SoilRunoffConcentration, GlacierSharesCountInEverySubbasinMean) {
    RunoffRun r(false);
    TestGrid& ice = r.run.grid("ice_firn", 0.0);
    ice.data()[2][1] = 0.5;
    ice.data()[2][2] = 1.0;
    unsatzonmodellklasse& m = r.build();
    const double direct[2] = {4.0, 8.0}, inter[2] = {1.0, 2.0}, base[2] = {0.5, 0.25};
    r.step(m, direct, inter, base, 1);
    const double share = (0.5 + 0.0 + 1.0 + 1.0) / 4.0;
    EXPECT_NEAR((*m.getQD())[0][1], 4.0, 1e-12);
    EXPECT_NEAR((*m.getQBb())[0][1], 0.5, 1e-12);
    EXPECT_NEAR((*m.getQD())[0][2], 8.0 * share, 1e-12);
    EXPECT_NEAR((*m.getQI())[0][2], 2.0 * share, 1e-12);
    EXPECT_NEAR((*m.getQBb())[0][2], 0.25 * share, 1e-12);
    m.finishRun(false);
}

TEST(SoilRunoffConcentration, WithoutFlowTimesEverythingLeavesInItsStep) {
    RunoffRun r(false);
    unsatzonmodellklasse& m = r.build();
    EXPECT_EQ(m.maxzeit[1], 1.0);
    EXPECT_EQ(m.zoneFZT_QD[0][1][1].rel, 1.0);
    EXPECT_NE(readFile("modell_0.log").find("flow time distribution will not be calculated since no flow time grid "
                                            "was provided\n"),
              std::string::npos);
    // With the surface routing the storages pass everything at once.
    m.setSurfaceRoutingActive(1);
    const double direct[2] = {1.0, 0.5}, inter[2] = {0.2, 0.0}, base[2] = {0.0, 0.0};
    r.step(m, direct, inter, base, 1);
    EXPECT_NEAR(m.QDd[0][1], 1.0, 1e-12);
    EXPECT_NEAR(m.QIi[0][1], 0.2, 1e-12);
    EXPECT_NEAR(m.QDd[0][2], 0.5, 1e-12);
}

TEST(SoilRunoffConcentration, WarmStartContinuesBitForBit) {
    // Four steps straight against two steps, the state written, and two
    // steps of a new model that read it: the same Qg bits and the same state
    // file at the end.
    const double direct[4][2] = {{1.3, 0.7}, {0.11, 2.9}, {0.0, 0.37}, {0.59, 0.0}};
    const double inter[4][2] = {{0.31, 0.17}, {0.23, 0.0}, {0.71, 0.13}, {0.0, 0.29}};
    const double base[4][2] = {{0.05, 0.07}, {0.03, 0.09}, {0.11, 0.02}, {0.0, 0.01}};
    std::vector<double> straight;
    {
        RunoffRun r;
        unsatzonmodellklasse& m = r.build(2);
        for (int s = 0; s < 4; ++s) {
            r.step(m, direct[s], inter[s], base[s], s + 1);
            if (s == 1) {
                m.writeStateFile(false);
                std::rename("storage.txt_0", "storage_mid.txt_0");
            }
            if (s >= 2) straight.insert(straight.end(), {m.Qg[0][1], m.Qg[0][2]});
        }
        m.setState(1);
        m.finishRun(false);
        std::rename("storage.txt_0", "storage_straight.txt_0");
    }
    EXPECT_NE(readFile("modell_0.log").find("mean soil water content for all cells at model-end: "),
              std::string::npos);
    EXPECT_FALSE(readFile("[elevation_model].asc_out").empty());
    std::vector<double> warm;
    {
        RunoffRun r;
        unsatzonmodellklasse& m = r.build(2);
        std::ofstream("storage.txt_0", std::ios::binary) << readFile("storage_mid.txt_0");
        m.readStateFile();
        for (int s = 2; s < 4; ++s) {
            r.step(m, direct[s], inter[s], base[s], s + 1);
            warm.insert(warm.end(), {m.Qg[0][1], m.Qg[0][2]});
        }
        m.setState(1);
        m.finishRun(false);
    }
    ASSERT_EQ(warm.size(), straight.size());
    for (std::size_t i = 0; i < warm.size(); ++i) EXPECT_EQ(warm[i], straight[i]) << i;
    EXPECT_EQ(readFile("storage.txt_0"), readFile("storage_straight.txt_0"));
    EXPECT_NE(readFile("storage.txt_0").find("[unsatzon_model_v2]\n2 (number of subasins)\n60 (timestep in "
                                             "minutes)\n1\t2\t(code)\n"),
              std::string::npos);
}

TEST(SoilRunoffConcentration, StorageSectionMismatchesAndMissingFiles) {
    {
        RunoffRun r;
        unsatzonmodellklasse& m = r.build();
        m.writeStateFile(false);
        m.finishRun(false);
    }
    const std::string written = readFile("storage.txt_0");
    struct Case {
        const char* label;
        std::vector<double> unsatzonmodellklasse::*values;
    };
    const Case cases[] = {{"m", &unsatzonmodellklasse::kelsqd},
                          {"kelsqi", &unsatzonmodellklasse::kelsqi},
                          {"flussdichte", &unsatzonmodellklasse::channelNetworkDensity},
                          {"kelsqlat", &unsatzonmodellklasse::kelsqlat},
                          {"Q0", &unsatzonmodellklasse::QBRedFaktor},
                          {"SR_Anteil", &unsatzonmodellklasse::SnowRunoff_fraction}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RunoffRun r;
        unsatzonmodellklasse& m = r.build();
        std::ofstream("storage.txt_0", std::ios::binary) << written;
        (m.*c.values)[2] = (m.*c.values)[2] * 1.00002 + 1e-3;
        r.run.takeConsole();
        int code = 0;
        try {
            m.readStateFile();
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, 71);
        const std::string console = r.run.takeConsole();
        EXPECT_NE(console.find(std::string("error in storage file content reading ") + c.label + ":\n"),
                  std::string::npos)
            << console;
        m.finishRun(false);
    }
    struct FileCase {
        const char* what;
        const char* content;  // null: no file
        int code;
        const char* message;
    };
    const FileCase files[] = {
        {"no file", nullptr, 64, "error opening storage content file storage.txt_0"},
        {"no section", "[routing_model]\n1 2 3\n", 71,
         "error locking for the section [unsatzon_model_v2] or [unsatzon_model] in storage.txt_0"}};
    for (const FileCase& f : files) {
        SCOPED_TRACE(f.what);
        RunoffRun r;
        unsatzonmodellklasse& m = r.build();
        std::remove("storage.txt_0");
        if (f.content) std::ofstream("storage.txt_0") << f.content;
        r.run.takeConsole();
        int code = 0;
        try {
            m.readStateFile();
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, f.code);
        EXPECT_NE(r.run.takeConsole().find(f.message), std::string::npos);
        m.finishRun(false);
    }
}

TEST(SoilRunoffConcentration, BadFlowTimeGridsAndMissingArraysStop) {
    struct Case {
        const char* what;
        double times[4];  // row 1
        double area2;     // relative area of the row-2 cells
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"zone 1 of subbasin 1 without cells", {7200, 7200, 10800, 10800}, 1.0, 61,
         "in flow-travel-time grid: the first time zone of subbasin 1 has no cells!"},
        {"no counted cell in subbasin 2", {3600, 3600, 3600, 3600}, 0.0, 6,
         "all cells in flow_times.asc, subbasin 2 are NODATA!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunoffRun r;
        for (int col = 1; col <= 4; ++col) r.run.data("flow_times")[1][col] = c.times[col - 1];
        TestGrid& area = r.run.grid("RelCellArea", 1.0);
        for (int col = 1; col <= 4; ++col) area.data()[2][col] = c.area2;
        r.run.registrar.relCellArea = area.data();
        ASSERT_EQ(r.run.construct(r.section.text()), 0) << r.run.takeConsole();
        r.run.model->relCellArea = area.data();
        int error = 0;
        r.run.model->initTracers(&error, 0, nullptr, nullptr, 0);
        EXPECT_EQ(error, c.code);
        EXPECT_NE(r.run.takeConsole().find(c.message), std::string::npos);
        r.run.model->finishRun(false);
    }
    // Before the tracer set-up the runoff arrays do not exist.
    RunoffRun r;
    ASSERT_EQ(r.run.construct(r.section.text()), 0);
    int code = 0;
    try {
        r.run.model->getQg();
    } catch (int thrown) {
        code = thrown;
    }
    EXPECT_EQ(code, 57);
    EXPECT_NE(r.run.takeConsole().find("Qg not initialized (may be, tracer module not linked? -> programmers "
                                       "error!)"),
              std::string::npos);
    r.run.model->finishRun(false);
}

TEST(SoilRunoffConcentration, TracersOfUniformConcentrationLeaveWithIt) {
    // Two sub-steps and an evaporating tracer (held as a concentration) of
    // 3.5 everywhere: direct runoff, interflow, baseflow and total runoff
    // carry 3.5, whatever the sub-step count. A radioactive tracer with a
    // half-life of one day halves over the 48 sub-steps of a day.
    RunoffRun r;
    ASSERT_EQ(r.run.construct(r.section.text()), 0) << r.run.takeConsole();
    unsatzonmodellklasse& m = *r.run.model;
    m.setSubStepCount(2);
    TracerInfo tracers[3];
    tracers[1].name = "cl_";
    tracers[1].evaporating = 1;
    tracers[1].soilini = 3.5;
    tracers[1].gwini = 3.5;
    tracers[1].statext = "stat";
    tracers[1].gridext = "asc";
    tracers[2].name = "tri";
    tracers[2].radioactive = 1;
    tracers[2].half_time = 1.0;
    tracers[2].soilini = 2.0;
    tracers[2].gwini = 1.0;
    tracers[2].statext = "stat";
    tracers[2].gridext = "asc";
    int error = -1;
    m.initTracers(&error, 2, tracers, nullptr, 0);
    ASSERT_EQ(error, 0) << r.run.takeConsole();
    // The rounded constant of ln 2 / 1440 is the one kept, good to 1e-10.
    EXPECT_NEAR(std::pow(tracers[2].decayFactor, 48.0), 0.5, 1e-10);
    EXPECT_EQ(tracers[1].decayFactor, 0.0);
    // Layers above the groundwater layer take the soil value, the others
    // the groundwater value (amounts: thickness x theta x c x 1000).
    const int g = static_cast<int>(m.groundwaterLevel[1][1]);
    for (int j = 1; j <= m.layerCount; ++j) {
        EXPECT_EQ(m.tracerStacks[1][1][1][j], 3.5) << j;
        EXPECT_NEAR(m.tracerStacks[2][1][1][j], 0.5 * m.theta[1][1][j] * (j < g ? 2.0 : 1.0) * 1000.0, 1e-9) << j;
    }
    for (int rr = 1; rr <= 2; ++rr)
        for (int c = 1; c <= 4; ++c) {
            m.tracerConcQD[1][rr][c] = 3.5;
            m.tracerConcQI[1][rr][c] = 3.5;
        }
    const double direct[2] = {1.0, 0.5}, inter[2] = {0.3, 0.2}, base[2] = {0.1, 0.4};
    for (int s = 1; s <= 4; ++s) {
        r.step(m, direct, inter, base, s);
        for (int k = 1; k <= 2; ++k) {
            SCOPED_TRACE("step " + std::to_string(s) + " subbasin " + std::to_string(k));
            EXPECT_NEAR(m.QD[1][k], 3.5, 1e-12);
            EXPECT_NEAR(m.QI[1][k], 3.5, 1e-12);
            EXPECT_NEAR(m.QDd[1][k], 3.5, 1e-12);
            EXPECT_NEAR(m.QIi[1][k], 3.5, 1e-12);
            EXPECT_NEAR(m.QBb[1][k], 3.5, 1e-12);
            EXPECT_NEAR(m.Qg[1][k], 3.5, 1e-12);
        }
    }
    // The state section carries both tracers.
    m.writeStateFile(false);
    const std::string state = readFile("storage.txt_0");
    EXPECT_NE(state.find("2 (number of tracers)\n"), std::string::npos);
    EXPECT_NE(state.find("2 (0=runoff, 1...9 = tracers)\n1 3 (zone 1 and maxzeit)\n"), std::string::npos);
    m.finishRun(false);
}

TEST(SoilRunoffConcentration, ControlPointRowsAreAppendedAndTheBufferEmptied) {
    RunoffRun r;
    unsatzonmodellklasse& m = r.build();
    ControlPointBuffer b;
    b.rows.resize(3);
    b.rows[1] = {2001, 2, 3, 4, 30, {9.0, 0.5, 1.5, 2.25}};
    b.rows[2] = {2001, 2, 3, 5, 30, {9.0, -1.0, 1e-7, 3.0}};
    b.rowCount = 2;
    std::ofstream("point.txt") << "header\n";
    m.writeControlPointRows("point.txt", b, 1, 3);
    EXPECT_EQ(b.rowCount, 0);
    const std::string expected = "header\n2001\t2\t3\t4\t0.5\t1.5\t2.25\n2001\t2\t3\t5\t-1\t1e-07\t3\n";
    EXPECT_EQ(readFile("point.txt"), expected);
    // Nothing buffered: the file stays as it is.
    m.writeControlPointRows("point.txt", b, 1, 3);
    EXPECT_EQ(readFile("point.txt"), expected);
    m.finishRun(false);
}
