// Spin-up with response units: the cells of a unit end a run with exactly
// the grids and stacks of a full run on units of identical cells, whatever
// their own inputs were; representatives are left as the solver computed
// them; a representative outside the instance's rows stops the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/Errors.h"
#include "config/HydrologicResponseUnits.h"
#include "soil_fixture.h"

namespace {

const char* const COMPARED[] = {"directflow", "interflow", "baseflow", "groundwater_distance", "groundwater_level",
                                "infiltration_excess", "total_infiltration", "groundwater_recharge", "SB_1_grid",
                                "real_transpiration0"};

struct Result {
    std::vector<double> values;  // per cell: theta 1..6, q_down 1..6, the compared grids
    int code = 0;
};

// Row 1 forms unit 1 (representative at column 2), row 2 unit 2
// (representative at column 1). `units` off: every cell holds its
// representative's inputs and is computed. `units` on: the other cells get
// different rain and slope, which the copy must wipe out; with
// `unknownSoil` they also name a soil type the table does not hold, which
// stops the solver of any cell it computes.
Result run(bool units, int representativeRow2 = 2, bool unknownSoil = false) {
    SoilRun run;
    run.soilTable[1] = SoilTypeEntry();
    run.soilTable[1].parse(&run.diag,
                           "1 loam { method = MultipleHorizons; layers = 6; thickness = 0.15; ksat = 1e-4; "
                           "k_recession = 0.2; theta_sat = 0.45; theta_res = 0.05; alpha = 1.5; Par_n = 1.4; }",
                           "MultipleHorizons");
    TestGrid& rain = run.grid("precipitation", 0.0);
    double** slope = run.data("slope_angle");
    double** soilTypes = run.data("soil_types");
    TestGrid& hru = run.grid("HydrologicResponseUnits", -9999.0);
    TestGrid& master = run.grid("MasterHydrologicResponseUnits", -9999.0);
    const int repColumn[3] = {0, 2, 1};
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) {
            const bool rep = c == repColumn[r];
            rain.data()[r][c] = units && !rep ? 1.0 + c : 9.0 * r;
            slope[r][c] = units && !rep ? 20.0 + c : 3.0 * r;
            hru.data()[r][c] = r;
            if (rep) master.data()[r][c] = r;
        }
    SoilSection section;
    section.method = 3;
    section.iniLevel = "3";
    section.rows = {"1 1", "2 2", "5 5", "2 2", "3 3", "0.3 0.3"};
    Result out;
    EXPECT_EQ(run.construct(section.text()), 0) << run.takeConsole();
    unsatzonmodellklasse& m = *run.model;
    // After the start state, which needs every cell's soil.
    if (units && unknownSoil)
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 4; ++c)
                if (c != repColumn[r]) soilTypes[r][c] = 7.0;
    HydrologicResponseUnit u1, u2;
    u1.number = 1;
    u1.masterRow = 1;
    u1.masterColumn = 2;
    u2.number = 2;
    u2.masterRow = representativeRow2;
    u2.masterColumn = 1;
    HruList list = {nullptr, &u1, &u2};
    if (units) {
        m.hruMode = 1;
        m.hruGrid = hru.data();
        m.hruMasterGrid = master.data();
        m.hruRecords = &list;
    }
    m.setSubStepCount(2);
    m.setSnowInCanopy(false);
    try {
        for (int step = 1; step <= 3; ++step) {
            m.beginSubSteps(0, step, 1, 1, 2001, 0);
            for (int j = 1; j <= 2; ++j) m.runSubStep(0, step, 1, 1, 2001, j);
        }
    } catch (int code) {
        out.code = code;
        return out;
    }
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) {
            for (int k = 1; k <= 6; ++k) out.values.push_back(m.theta[r][c][k]);
            for (int k = 1; k <= 6; ++k) out.values.push_back(m.qDown[r][c][k]);
            for (const char* g : COMPARED) out.values.push_back(run.data(g)[r][c]);
        }
    return out;
}

}  // namespace

TEST(SoilResponseUnits, UnitsGiveTheGridsOfTheFullRun) {
    const Result full = run(false);
    const Result units = run(true);
    ASSERT_EQ(full.values.size(), units.values.size());
    const std::size_t perCell = full.values.size() / 8;
    for (std::size_t i = 0; i < full.values.size(); ++i)
        EXPECT_EQ(std::memcmp(&full.values[i], &units.values[i], sizeof(double)), 0)
            << "cell " << i / perCell << " value " << i % perCell << ": " << full.values[i] << " vs "
            << units.values[i];
    // The units differ from each other, so the copy had something to do
    // (both may fill layer 1).
    EXPECT_FALSE(std::equal(full.values.begin(), full.values.begin() + perCell, full.values.begin() + 4 * perCell));
}

// Only the representatives are computed: the other cells' own soil never
// reaches the solver, and the copy still gives them the full run's state.
TEST(SoilResponseUnits, OnlyRepresentativesAreComputed) {
    const Result full = run(false);
    const Result units = run(true, 2, true);
    ASSERT_EQ(units.code, 0);
    ASSERT_EQ(full.values.size(), units.values.size());
    EXPECT_EQ(std::memcmp(full.values.data(), units.values.data(), full.values.size() * sizeof(double)), 0);
}

TEST(SoilResponseUnits, RepresentativeOutsideTheRowsStops) {
    EXPECT_EQ(run(true, 7).code, ErrorCode::HruRepresentativeRows);
}
