// The soil model's sub-step through the model object on the small fixture
// catchment: the water balance of every cell, the steady state the
// baseflow law holds, water kept while a column freezes, the start
// temperature profile and the permafrost pre-spin-up with its bad input.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <functional>
#include <sstream>

#include "soil/SoilStartTemperature.h"
#include "soil_fixture.h"

namespace {

std::string heatSection(int method, double factor = 1.22) {
    std::ostringstream s;
    s << "[heat_transfer]\n1 switch\n" << method << " method\n0\n0\n";
    const double values[19] = {12, -0.007, 800, 1500, 0.58, 1e-10, 0.5562, 2.33, 4187, 1940,
                               2090, 334000, 1000, factor, 0.5, 60, 1800, 1, 1};
    for (double v : values) s << v << " value\n";
    s << "temper.txt point file\ntemper.stat 0\ntemper.stack\n0\nthaw.asc\n0\nse.stack\n0\n";
    return s.str();
}

// A soil entry in block form: `layers` layers of `dz` m.
std::string soilEntry(int layers, double dz, double ksat, const std::string& more = "") {
    std::ostringstream s;
    s << "1 loam { method = MultipleHorizons; layers = " << layers << "; thickness = " << dz << "; ksat = " << ksat
      << "; theta_sat = 0.45; theta_res = 0.05; alpha = 1.5; Par_n = 1.4; " << more << " }";
    return s.str();
}

// The soil type of every cell, from its entry in block form.
void setSoil(SoilRun& run, const std::string& entry) {
    run.soilTable[1] = SoilTypeEntry();
    run.soilTable[1].parse(&run.diag, entry.c_str(), "MultipleHorizons");
}

void setGrid(SoilRun& run, const char* name, double value) {
    double** g = run.data(name);
    for (int r = 1; r <= SoilRun::ROWS; ++r)
        for (int c = 1; c <= SoilRun::COLS; ++c) g[r][c] = value;
}

// Rows of the section's subbasin parameters without baseflow.
const std::vector<std::string> noBaseflowRows = {"1 1", "2 2", "0.5 0.5", "2 2", "0 0", "0.3 0.3"};

// The constructed model with `subSteps` sub-steps per step, its water
// input the fixture's "precipitation" (neither throughfall nor snow outflow
// is registered).
unsatzonmodellklasse& prepared(SoilRun& run, int subSteps) {
    unsatzonmodellklasse& m = *run.model;
    m.setSubStepCount(subSteps);
    m.setSnowInCanopy(false);
    return m;
}

// Water of a cell: soil column plus pond (mm).
double cellWater(const unsatzonmodellklasse& m, int r, int c) {
    double w = 0.0;
    for (int k = 1; k <= m.layerCount; ++k)
        w += m.theta[r][c][k] * (m.geodeticHeads[r][c][k - 1] - m.geodeticHeads[r][c][k]) * 1000.0;
    if (m.pondingStorage && m.maxPondingStorage) w += m.pondingStorage[r][c];
    return w;
}

// cellWater of every cell, indexed [row][column] from 1.
void allCellWater(const unsatzonmodellklasse& m, double (&water)[SoilRun::ROWS + 1][SoilRun::COLS + 1]) {
    for (int r = 1; r <= SoilRun::ROWS; ++r)
        for (int c = 1; c <= SoilRun::COLS; ++c) water[r][c] = cellWater(m, r, c);
}

// A column without rain, evapotranspiration, interflow or baseflow under
// air at `air` deg C, with the heat transfer of method 11; the section
// still to be constructed.
SoilSection stillColumn(SoilRun& run, double air) {
    run.grid("precipitation", 0.0);
    for (const char* name : {"pot_transpiration0", "pot_transpiration1", "potential_evaporation", "slope_angle"})
        setGrid(run, name, 0.0);
    setGrid(run, "temperature", air);
    SoilSection section;
    section.rows = noBaseflowRows;
    section.extra = heatSection(11);
    return section;
}

struct Runner {
    SoilRun& run;
    int subSteps;
    // One model step of `subSteps` sub-steps; `each` runs after every
    // sub-step (the evapotranspiration module clears its real values
    // before, as in the run).
    void step(int hour, int day, const std::function<void(int)>& each = nullptr) {
        unsatzonmodellklasse& m = *run.model;
        m.beginSubSteps(0, hour, day, 1, 2001, 0);
        for (int j = 1; j <= subSteps; ++j) {
            for (const char* name : {"real_transpiration0", "real_transpiration1", "real_evaporation"})
                setGrid(run, name, 0.0);
            m.runSubStep(0, hour, day, 1, 2001, j);
            if (each) each(j);
        }
    }
};

}  // namespace

// Ponds, interflow (ksat falling with depth on a slope), baseflow and the
// dynamic water step (thin layers) over several steps of 2 sub-steps: what
// comes in is what goes out plus what is stored, cell by cell.
TEST(SoilStep, EveryCellsWaterBalanceCloses) {
    SoilRun run;
    setSoil(run, soilEntry(8, 0.1, 1e-4, "k_recession = 0.2;"));
    TestGrid& rain = run.grid("precipitation", 0.0);
    TestGrid& limit = run.grid("max_ponding_storage", 0.004);  // m
    double** slope = run.data("slope_angle");
    for (int c = 1; c <= SoilRun::COLS; ++c) {
        rain.data()[1][c] = 20.0 * c;  // mm per step
        rain.data()[2][c] = 5.0 * c;
        slope[1][c] = slope[2][c] = 10.0 * c;
    }
    limit.data()[2][4] = 0.0;  // one cell without a pond limit
    SoilSection section;
    section.method = 3;
    section.pond = 1;
    section.iniLevel = "2";
    section.rows = {"1 1", "2 2", "5 5", "2 2", "3 3", "0.3 0.3"};
    ASSERT_EQ(run.construct(section.text()), 0) << run.takeConsole();
    unsatzonmodellklasse& m = prepared(run, 2);
    Runner runner{run, 2};
    double** direct = run.data("directflow");
    double** inter = run.data("interflow");
    double** et = run.data("real_transpiration0");
    double** subSteps = run.data("number_of_substeps");
    double totals[4] = {0, 0, 0, 0};  // direct, interflow, baseflow, ponded
    int mostWaterSteps = 0;
    for (int step = 0; step < 6; ++step) {
        double before[3][5];
        allCellWater(m, before);
        runner.step(step + 1, 1, [&](int) {
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 4; ++c) {
                    const double in = rain.data()[r][c] / 2.0;
                    const double out = direct[r][c] + inter[r][c] + m.baseflow[r][c] + et[r][c];
                    const double after = cellWater(m, r, c);
                    const double residual = in - out - (after - before[r][c]);
                    EXPECT_LE(std::fabs(residual), 1e-9 * (in + std::fabs(out) + 1.0))
                        << "step " << step << " cell " << r << "," << c << " in " << in << " out " << out;
                    before[r][c] = after;
                    totals[0] += direct[r][c];
                    totals[1] += inter[r][c];
                    totals[2] += m.baseflow[r][c];
                    totals[3] = std::max(totals[3], m.pondingStorage[r][c]);
                    mostWaterSteps = std::max(mostWaterSteps, static_cast<int>(subSteps[r][c]));
                }
        });
    }
    EXPECT_GT(totals[0], 0.0) << "direct runoff";
    EXPECT_GT(totals[1], 0.0) << "interflow";
    EXPECT_GT(totals[2], 0.0) << "baseflow";
    EXPECT_GT(totals[3], 0.0) << "a pond";
    EXPECT_GE(mostWaterSteps, 2) << "several water steps";
}

// With the groundwater model the aquifer hands each column a rate over the
// whole sub-step ("baseflow", m/s, negative where the aquifer gave water);
// a sub-step of several water steps must take or give all of it: into
// columns with room, out at the surface of a column that fills up, out of
// columns above their field capacity. Cell by cell the soil's "baseflow"
// after the sub-step is the aquifer's amount and the balance closes.
TEST(SoilStep, ColumnsTakeTheAquifersWholeSubStepAmount) {
    SoilRun run;
    setSoil(run, soilEntry(8, 0.1, 1e-4));
    TestGrid& rain = run.grid("precipitation", 2.0);  // mm per step: the full conductivity sets the water step
    SoilSection section;
    section.method = 3;
    section.iniLevel = "0.5";
    ASSERT_EQ(run.construct(section.text()), 0) << run.takeConsole();
    unsatzonmodellklasse& m = prepared(run, 2);
    m.groundwaterFlag = 1;
    Runner runner{run, 2};
    // m/s: row 1 gains from the aquifer (the last cell far more than its
    // free pores hold), row 2 gives to it.
    const double rate[3][5] = {{}, {0, -2e-7, -1e-6, -4e-6, -4e-5}, {0, 5e-8, 1e-7, 2e-7, 4e-7}};
    const double subStepSeconds = 1800.0;
    double** direct = run.data("directflow");
    double** inter = run.data("interflow");
    double** et = run.data("real_transpiration0");
    double** subSteps = run.data("number_of_substeps");
    int mostWaterSteps = 0;
    for (int step = 0; step < 3; ++step) {
        double before[3][5];
        allCellWater(m, before);
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 4; ++c) m.baseflow[r][c] = rate[r][c];
        runner.step(step + 1, 1, [&](int j) {
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 4; ++c) {
                    SCOPED_TRACE("step " + std::to_string(step) + " sub-step " + std::to_string(j) + " cell " +
                                 std::to_string(r) + "," + std::to_string(c));
                    const double aquifer = rate[r][c] * subStepSeconds * 1000.0;  // mm, + leaves the column
                    EXPECT_NEAR(m.baseflow[r][c], aquifer, 1e-9 * std::fabs(aquifer));
                    const double in = rain.data()[r][c] / 2.0;
                    const double out = direct[r][c] + inter[r][c] + m.baseflow[r][c] + et[r][c];
                    const double after = cellWater(m, r, c);
                    EXPECT_NEAR(in - out - (after - before[r][c]), 0.0, 1e-9 * (in + std::fabs(out) + 1.0));
                    before[r][c] = after;
                    mostWaterSteps = std::max(mostWaterSteps, static_cast<int>(subSteps[r][c]));
                    // The aquifer's next sub-step.
                    m.baseflow[r][c] = rate[r][c];
                }
            EXPECT_GT(direct[1][4], -rate[1][4] * subStepSeconds * 500.0) << "the full column sends it on";
        });
    }
    EXPECT_GE(mostWaterSteps, 2) << "several water steps";
}


namespace {

double lambdaByHand(double theta, double ts, double dry, double wi) {
    const double F = theta + 1 - ts;
    return F * std::pow(dry, (1 - ts) / F) * std::pow(wi, theta / F) + (ts - theta) * 0.0262;
}

}  // namespace

// Water standing on the ground ("SurfStorSiltingUp") pays the demand of
// layer 1 before the soil does. When the potential evaporation is the
// soil's share of layer 1's demand (HAMON, WENDLING, HAUDE: layer 1 holds
// the one demand E = 2 mm, the soil's share is (1 - c) E = 1.2 mm with
// coverage c = 0.4), what the water pays of layer 1 pays that share too:
// the soil is left (1 - c) times what layer 1 has left, and the real total
// stays within E. When the potential evaporation is a demand of its own
// (Penman-Monteith) the standing water leaves it alone. The soil takes at
// most c of layer 1's rest as transpiration; what its dry layers refuse
// joins the evaporation demand, of which the top layer gives the same
// fraction in every cell (same water content). One step without rain,
// baseflow or interflow; cell by cell the column and the store lose what is
// reported as evapotranspiration.
TEST(SoilStep, StandingWaterPaysLayerOnesDemandOnce) {
    struct Case {
        double store;       // mm on the ground
        double soilDemand;  // the soil's evaporation demand after the store
    };
    // Columns 1..4 of both rows; row 2 repeats row 1.
    const Case inLayerOne[4] = {{0.0, 1.2}, {0.5, 0.9}, {2.0, 0.0}, {5.0, 0.0}};
    const Case ownDemand[4] = {{0.0, 1.2}, {0.5, 1.2}, {2.0, 1.2}, {5.0, 1.2}};
    for (bool shareOfLayerOne : {true, false}) {
        SCOPED_TRACE(shareOfLayerOne ? "evaporation a share of layer 1" : "evaporation a demand of its own");
        const Case* cases = shareOfLayerOne ? inLayerOne : ownDemand;
        SoilRun run;
        run.grid("precipitation", 0.0);
        TestGrid& store = run.grid("SurfStorSiltingUp", 0.0);
        setGrid(run, "slope_angle", 0.0);
        setGrid(run, "pot_transpiration0", 2.0);
        setGrid(run, "pot_transpiration1", 2.0);
        setGrid(run, "potential_evaporation", 1.2);
        setGrid(run, "vegetation_coverage_degree1", 0.4);
        SoilSection section;
        section.rows = noBaseflowRows;
        ASSERT_EQ(run.construct(section.text()), 0) << run.takeConsole();
        unsatzonmodellklasse& m = prepared(run, 1);
        m.setEvaporationInLayerOne(shareOfLayerOne);
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 4; ++c) store.data()[r][c] = cases[c - 1].store;
        double before[3][5];
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 4; ++c) before[r][c] = cellWater(m, r, c) + store.data()[r][c];
        Runner{run, 1}.step(1, 1);
        double** t1 = run.data("real_transpiration1");
        double** total = run.data("real_transpiration0");
        double** evaporation = run.data("real_evaporation");
        double** direct = run.data("directflow");
        double** inter = run.data("interflow");
        double fraction = -1.0;  // of the evaporation demand the top layer gives
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 4; ++c) {
                const Case& k = cases[c - 1];
                SCOPED_TRACE("store " + std::to_string(k.store) + " mm, cell " + std::to_string(r) + "," +
                             std::to_string(c));
                const double paid = std::min(k.store, 2.0);
                const double soilTranspiration = t1[r][c] - paid;
                EXPECT_GE(soilTranspiration, -1e-12);
                EXPECT_LE(soilTranspiration, 0.4 * (2.0 - paid) + 1e-12);
                const double demand = k.soilDemand + 0.4 * (2.0 - paid) - soilTranspiration;
                if (demand > 0.0) {
                    if (fraction < 0.0) fraction = evaporation[r][c] / demand;
                    EXPECT_GT(fraction, 0.5);
                    EXPECT_NEAR(evaporation[r][c], fraction * demand, 1e-12);
                } else {
                    EXPECT_EQ(evaporation[r][c], 0.0);
                }
                EXPECT_NEAR(total[r][c], t1[r][c] + evaporation[r][c], 1e-12);
                EXPECT_LE(total[r][c], (shareOfLayerOne ? 2.0 : 3.2) + 1e-12) << "each demand paid once";
                // Store and column lose what is reported.
                const double after = cellWater(m, r, c) + store.data()[r][c];
                EXPECT_NEAR(before[r][c] - after, total[r][c] + direct[r][c] + inter[r][c] + m.baseflow[r][c],
                            1e-9);
            }
        if (shareOfLayerOne) {
            // The store pays the whole demand: 2 mm, nothing of the soil.
            EXPECT_DOUBLE_EQ(total[1][3], 2.0);
            EXPECT_DOUBLE_EQ(t1[1][4], 2.0);
            EXPECT_EQ(evaporation[1][4], 0.0);
        }
    }
}

// The first step of a run with heat transfer interpolates the soil
// temperatures between the air and the lower boundary (5 deg C at 1000 m).
TEST(SoilStep, FirstStepSetsTheLinearStartProfile) {
    SoilRun run;
    run.grid("precipitation", 0.0);
    setGrid(run, "temperature", -7.0);
    SoilSection section;
    section.extra = heatSection(1);
    ASSERT_EQ(run.construct(section.text()), 0) << run.takeConsole();
    unsatzonmodellklasse& m = *run.model;
    ASSERT_TRUE(m.soilTemperatureToInitialise);
    m.setSnowInCanopy(false);
    m.beginSubSteps(0, 1, 1, 1, 2001, 0);
    EXPECT_FALSE(m.soilTemperatureToInitialise);
    for (int k = 1; k <= 4; ++k) {
        const double f = (k - 0.5) * 0.5 / 2.0;
        EXPECT_NEAR(m.soilTemperature[1][1][k], (1 - f) * -7.0 + f * 5.0, 1e-12) << k;
    }
}

// A column without input, evapotranspiration, interflow and baseflow under
// -15 deg C air: its layers freeze and its water stays.
TEST(SoilStep, WaterIsKeptWhileAColumnFreezes) {
    SoilRun run;
    ASSERT_EQ(run.construct(stillColumn(run, -15.0).text()), 0) << run.takeConsole();
    unsatzonmodellklasse& m = prepared(run, 2);
    double before[3][5];
    allCellWater(m, before);
    Runner runner{run, 2};
    for (int step = 0; step < 72; ++step) runner.step(step % 24 + 1, 1 + step / 24);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) {
            EXPECT_NEAR(cellWater(m, r, c), before[r][c], 1e-9 * before[r][c]) << r << "," << c;
            EXPECT_LT(m.soilTemperature[r][c][1], 0.0);
            EXPECT_LT(m.soilSE[r][c][1], 0.5) << "the top layer froze";
        }
}

// Two days at -10 and +4 deg C, once in hourly and once in daily steps:
// 10 freezing and 4 thawing degree days, a mean of -3 deg C, and the TTOP
// profile by hand at the reference layer (1 m reached in layer 2; the
// conductivity layer is 1).
TEST(SoilStep, PreSpinUpGivesTheTtopProfileWithHourlyAndDailySteps) {
    struct Case {
        const char* what;
        int interval;      // minutes
        double shift;      // minutes from the stamp to the step end
        int stepsPerDay;
        int firstHour;
    } cases[] = {{"hourly", 60, 60, 24, 0}, {"daily", 1440, 1440, 1, 0}};
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        SoilRun run;
        run.grid("precipitation", 0.0);
        SoilSection section;
        section.extra = heatSection(1);
        ASSERT_EQ(run.construct(section.text()), 0) << run.takeConsole();
        unsatzonmodellklasse& m = *run.model;
        m.timeInterval = cs.interval;
        m.minToIntEnd = cs.shift;
        double** air = run.data("temperature");
        for (int day = 1; day <= 2; ++day)
            for (int s = 0; s < cs.stepsPerDay; ++s) {
                for (int r = 1; r <= 2; ++r)
                    for (int c = 1; c <= 4; ++c) air[r][c] = day == 1 ? -10.0 : 4.0;
                m.preSpinUpPermafrost(0, cs.firstHour + s * cs.interval / 60, day, 1, 2001);
            }
        ASSERT_NE(m.freezingDegreeDays, nullptr);
        EXPECT_NEAR(m.freezingDegreeDays[1][1], 10.0, 1e-12);
        EXPECT_NEAR(m.thawingDegreeDays[1][1], 4.0, 1e-12);
        const double theta1 = m.theta[1][1][1];
        m.setPreSpinUpSoilTemperatures();
        EXPECT_FALSE(m.soilTemperatureToInitialise);
        EXPECT_EQ(run.entry("FreezingDegreeDays"), nullptr) << "released after the pre-spin-up";
        const double years = 2.0 * 1440.0 / 525960.0;
        const double lf = lambdaByHand(theta1, 0.45, 0.58, 2.33);
        const double lt = lambdaByHand(theta1, 0.45, 0.58, 0.5562);
        const double ttop = (lt * 4.0 - lf * 10.0) / (365.0 * lf * years);
        ASSERT_LT(ttop, 0.0);
        EXPECT_NEAR(m.soilTemperature[1][1][2], ttop, 1e-9);
        // Layer 1 lies on the line from the mean air temperature at the
        // surface to TTOP at the bottom of layer 2.
        EXPECT_NEAR(m.soilTemperature[1][1][1], ttop + (-3.0 - ttop) * 0.5, 1e-9);
    }
}

TEST(SoilStep, PreSpinUpBadInput) {
    {
        SCOPED_TRACE("without heat transfer");
        SoilRun run;
        run.grid("precipitation", 0.0);
        ASSERT_EQ(run.construct(SoilSection().text()), 0) << run.takeConsole();
        try {
            run.model->preSpinUpPermafrost(0, 1, 1, 1, 2001);
            ADD_FAILURE() << "no error";
        } catch (int code) {
            EXPECT_EQ(code, 1040);
        }
        EXPECT_NE(run.takeConsole().find("heat transfer model not active in unsatzon_model. This is required for "
                                         "pre-SpinUp!"),
                  std::string::npos);
    }
    {
        SCOPED_TRACE("a pre-spin-up without a step");
        SoilRun run;
        run.grid("precipitation", 0.0);
        SoilSection section;
        section.extra = heatSection(1);
        ASSERT_EQ(run.construct(section.text()), 0) << run.takeConsole();
        try {
            run.model->setPreSpinUpSoilTemperatures();
            ADD_FAILURE() << "no error";
        } catch (int code) {
            EXPECT_EQ(code, 1043);
        }
        EXPECT_NE(run.takeConsole().find("pre-spin-up counted no step"), std::string::npos);
    }
}

// A deep column of uniform water content at 5 deg C whose surface is held
// at 15 deg C: the temperatures follow the semi-infinite solid,
// T = T0 + (Ts - T0) erfc(z / (2 sqrt(kappa t))), kappa = lambda / C with the
// conductivity of solid, water and air and the heat capacity of dry soil and
// water worked out here.
TEST(SoilStep, SurfaceTemperatureStepFollowsTheSemiInfiniteSolid) {
    SoilRun run;
    setSoil(run, soilEntry(40, 0.05, 1e-13));
    // The lower boundary is 12 - 0.007 * 1000 = 5 deg C as well.
    ASSERT_EQ(run.construct(stillColumn(run, 5.0).text()), 0) << run.takeConsole();
    unsatzonmodellklasse& m = prepared(run, 1);
    const double theta = 0.3;
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c)
            for (int k = 1; k <= 40; ++k) m.theta[r][c][k] = theta;
    m.beginSubSteps(0, 1, 1, 1, 2001, 0);  // uniform 5 deg C
    setGrid(run, "temperature", 15.0);
    const int hours = 48;
    for (int h = 0; h < hours; ++h) {
        if (h > 0) m.beginSubSteps(0, h % 24 + 1, 1 + h / 24, 1, 2001, 0);
        m.runSubStep(0, h % 24 + 1, 1 + h / 24, 1, 2001, 1);
    }
    const double phi = 0.45, solid = 1 - phi, mix = solid + theta;
    const double lambda =
        (phi - theta) * 0.0262 + mix * std::pow(0.58, solid / mix) * std::pow(0.5562, theta / mix);
    const double C = 800.0 * 1500.0 + 4187.0 * 1000.0 * theta;
    const double spread = 2.0 * std::sqrt(lambda / C * hours * 3600.0);
    for (int k = 1; k <= 12; ++k) {
        const double z = (k - 0.5) * 0.05;
        const double expected = 5.0 + 10.0 * std::erfc(z / spread);
        EXPECT_NEAR(m.soilTemperature[1][1][k], expected, 0.15) << "layer " << k << " at " << z << " m";
    }
    EXPECT_NEAR(m.soilTemperature[1][1][40], 5.0, 1e-3);
}

// A fully glacierized cell is not computed: its sub-step outputs are 0 and
// it takes the profile of its nearest computed neighbour, 0.007 K warmer
// per metre it lies lower.
TEST(SoilStep, GlacierCellTakesItsNeighboursProfile) {
    SoilRun run;
    run.grid("precipitation", 10.0);
    TestGrid& ice = run.grid("ice_firn", 0.0);
    ice.data()[1][1] = 1.0;
    run.data("[elevation_model]")[1][1] = 1100.0;
    SoilSection section;
    section.extra = heatSection(1);
    ASSERT_EQ(run.construct(section.text()), 0) << run.takeConsole();
    unsatzonmodellklasse& m = *run.model;
    m.setSnowInCanopy(false);
    Runner runner{run, 1};
    runner.step(1, 1);
    const double shift = (m.geodeticHeads[1][2][1] - m.geodeticHeads[1][1][1]) * 0.007;
    ASSERT_NEAR(shift, -0.7, 1e-9);
    for (int k = 0; k <= 4; ++k) EXPECT_NEAR(m.soilTemperature[1][1][k], m.soilTemperature[1][2][k] + shift, 1e-12);
    for (const char* name : {"directflow", "interflow", "baseflow", "total_infiltration", "real_transpiration0"})
        EXPECT_EQ(run.data(name)[1][1], 0.0) << name;
    EXPECT_GT(run.data("total_infiltration")[1][2], 0.0);
}

// Unit-gradient flux above a table held by the baseflow law: rain P on a
// column whose only outlet is the baseflow Q exp(d / kelsqlat). Far above
// the table the content settles at theta* with K(theta*) = P, and the law
// balances P at d* = kelsqlat ln(P / Q): the table comes to rest there and
// the baseflow carries P out. The withdrawal drains the level layer towards
// field capacity before every iteration; were the water above held back by
// that dry layer, it would pile up and saturate the column. On the deep
// column that lifted the level in a slow cycle around d*; on the shallow
// one, whose start profile is dry, the table first falls to the column's
// bottom, and the column then sealed itself: saturated to the surface, all
// rain ran off directly and the baseflow stayed near 0.
TEST(SoilStep, TableHeldByTheBaseflowLawRestsAtItsSteadyDepth) {
    struct Case {
        const char* what;
        int layers;
        double dz, ksat, thetaSat, thetaRes, alpha, nvg;
        const char* more;    // further soil keys
        int method;
        const char* iniLevel;  // start table of the derived profile
        double P, Q0, kelsqlat;  // mm/h, mm/h, m
        int spinUp, window;    // h
        bool reachesBottom;    // the table falls to the bottom on the way
    } cases[] = {
        {"deep column", 24, 0.25, 2.55e-6, 0.45, 0.05, 1.5, 1.4, "", 2, "3", 1.0, 500.0, 0.5, 2000, 34000, false},
        // d* = -2.900 m; the start table lies at -2.8 m.
        {"shallow column, dry start", 20, 0.2, 1e-5, 0.40, 0.05, 4.0, 2.0, "maxratio = 1e9;", 3, "1.4", 3.6, 65.43,
         1.0, 1200, 240, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const double dStar = k.kelsqlat * std::log(k.P / k.Q0);
        const double bottom = -k.layers * k.dz;

        SoilRun run;
        std::ostringstream entry;
        entry << "1 loam { method = MultipleHorizons; layers = " << k.layers << "; thickness = " << k.dz
              << "; ksat = " << k.ksat << "; theta_sat = " << k.thetaSat << "; theta_res = " << k.thetaRes
              << "; alpha = " << k.alpha << "; Par_n = " << k.nvg << "; " << k.more << " }";
        setSoil(run, entry.str());
        const SoilTypeEntry& soil = run.soilTable[1];
        // theta* on the soil's own conductivity curve (its 30-step table
        // lies up to 0.004 below the closed form on the shallow soil), by
        // bisection.
        double lo = k.thetaRes, hi = k.thetaSat;
        for (int i = 0; i < 100; ++i) {
            const double mid = 0.5 * (lo + hi);
            (soil.relativeConductivity(1, mid, 1.0, -1.0, -1.0) * k.ksat * 3.6e6 < k.P ? lo : hi) = mid;
        }
        const double thetaStar = 0.5 * (lo + hi);
        run.grid("precipitation", k.P);
        for (const char* name : {"pot_transpiration0", "pot_transpiration1", "potential_evaporation"})
            setGrid(run, name, 0.0);
        SoilSection section;
        section.method = k.method;
        section.iniLevel = k.iniLevel;
        std::ostringstream kelsqlat, q0;
        kelsqlat << k.kelsqlat << " " << k.kelsqlat;
        q0 << k.Q0 << " " << k.Q0;
        section.rows = {"1 1", "2 2", "0.5 0.5", kelsqlat.str(), q0.str(), "0.3 0.3"};  // per subbasin
        ASSERT_EQ(run.construct(section.text()), 0) << run.takeConsole();
        unsatzonmodellklasse& m = prepared(run, 1);
        Runner runner{run, 1};
        double** distance = run.data("groundwater_distance");
        double** direct = run.data("directflow");
        double** inter = run.data("interflow");

        double baseflowSum = 0.0, otherSum = 0.0, lowest = 0.0, farthest = 0.0, start = 0.0;
        for (int h = 0; h < k.spinUp + k.window; ++h) {
            if (h == k.spinUp) start = cellWater(m, 1, 1);
            runner.step(h % 24, 1 + (h / 24) % 28);
            otherSum += direct[1][1] + inter[1][1];
            lowest = std::min(lowest, distance[1][1]);
            if (h < k.spinUp) continue;
            baseflowSum += m.baseflow[1][1];
            farthest = std::max(farthest, std::fabs(distance[1][1] - dStar));
        }
        SCOPED_TRACE("theta* " + std::to_string(thetaStar) + " d* " + std::to_string(dStar));
        for (int l = 1; l <= 4; ++l) EXPECT_NEAR(m.theta[1][1][l], thetaStar, 2e-3) << "layer " << l;
        EXPECT_EQ(otherSum, 0.0) << "no runoff but baseflow, from the start";
        // The baseflow carries the rain less what the column still stores.
        const double stored = cellWater(m, 1, 1) - start;
        EXPECT_NEAR(baseflowSum + stored, k.P * k.window, 1e-9 * k.P * k.window);
        EXPECT_NEAR(baseflowSum / k.window, k.P, 1e-3 * k.P);
        EXPECT_LT(farthest, 0.01) << "the table rests at d*";
        if (k.reachesBottom) {
            EXPECT_NEAR(lowest, bottom, 1e-9) << "the table fell to the bottom on the way";
        }
    }
}
