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

// Water of a cell: soil column plus pond (mm).
double cellWater(const unsatzonmodellklasse& m, int r, int c) {
    double w = 0.0;
    for (int k = 1; k <= m.layerCount; ++k)
        w += m.theta[r][c][k] * (m.geodeticHeads[r][c][k - 1] - m.geodeticHeads[r][c][k]) * 1000.0;
    if (m.pondingStorage && m.maxPondingStorage) w += m.pondingStorage[r][c];
    return w;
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
            for (const char* name : {"real_transpiration0", "real_transpiration1", "real_evaporation"}) {
                double** g = run.data(name);
                for (int r = 1; r <= SoilRun::ROWS; ++r)
                    for (int c = 1; c <= SoilRun::COLS; ++c) g[r][c] = 0.0;
            }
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
    run.soilTable[1] = SoilTypeEntry();
    run.soilTable[1].parse(&run.diag, soilEntry(8, 0.1, 1e-4, "k_recession = 0.2;").c_str(), "MultipleHorizons");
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
    unsatzonmodellklasse& m = *run.model;
    m.setSubStepCount(2);
    m.setSnowInCanopy(false);
    Runner runner{run, 2};
    double** direct = run.data("directflow");
    double** inter = run.data("interflow");
    double** et = run.data("real_transpiration0");
    double** subSteps = run.data("number_of_substeps");
    double totals[4] = {0, 0, 0, 0};  // direct, interflow, baseflow, ponded
    int mostWaterSteps = 0;
    for (int step = 0; step < 6; ++step) {
        double before[3][5];
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 4; ++c) before[r][c] = cellWater(m, r, c);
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

