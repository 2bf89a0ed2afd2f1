// The soil model's tracers and groundwater layer 1: the start concentration
// is handed to the aquifer's layer-1 grid, and over the sub-steps the
// groundwater zone of each column and layer 1 mix both ways through that
// grid (the aquifer model stands in as its registered grids).
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <string>
#include <vector>

#include "config/tracer_ini_class.h"
#include "soil_fixture.h"

TEST(SoilGroundwaterTracers, LayerOneTakesTheStartAndMixesWithTheGroundwaterZone) {
    SoilRun run;
    run.soilTable[1] = SoilTypeEntry();
    run.soilTable[1].parse(&run.diag,
                           "1 loam { method = MultipleHorizons; layers = 6; thickness = 0.15; ksat = 1e-4; "
                           "k_recession = 0.2; theta_sat = 0.45; theta_res = 0.05; alpha = 1.5; Par_n = 1.4; }",
                           "MultipleHorizons");
    run.grid("precipitation", 0.0);
    run.grid("concflux_tracer_1_input", 0.0);
    run.grid("concflux_tracer_2_input", 0.0);
    // What the groundwater model registers before the soil model's tracers.
    TestGrid& gw1 = run.grid("concstor_tracer_1_layer_1_groundwater_flow", -1.0);
    TestGrid& gw2 = run.grid("concstor_tracer_2_layer_1_groundwater_flow", -1.0);
    run.grid("aquifer_thickness_1", 3.0);
    SoilSection section;
    section.method = 3;
    section.iniLevel = "4";
    section.rows = {"1 1", "2 2", "5 5", "2 2", "3 3", "0.3 0.3"};
    ASSERT_EQ(run.construct(section.text()), 0) << run.takeConsole();
    unsatzonmodellklasse& m = *run.model;
    m.groundwaterFlag = 1;
    m.setSubStepCount(2);
    m.setSnowInCanopy(false);

    // Tracer 1 evaporating (concentrations), tracer 2 held as amounts.
    std::vector<TracerInfo> tracers(3);
    const char* names[3] = {"", "cl_", "tri"};
    for (int t = 1; t <= 2; ++t) {
        tracers[t].name = names[t];
        tracers[t].statext = "sta";
        tracers[t].gridext = "asc";
        tracers[t].soilini = 0.5;
        tracers[t].gwini = 2.0 * t;
    }
    tracers[1].evaporating = 1;
    int error = -1;
    m.initTracers(&error, 2, tracers.data(), nullptr, 0);
    ASSERT_EQ(error, 0) << run.takeConsole();
    // Both forms hand the groundwater zone's concentration, "gwini".
    for (int r = 1; r <= SoilRun::ROWS; ++r)
        for (int c = 1; c <= SoilRun::COLS; ++c) {
            EXPECT_DOUBLE_EQ(gw1.data()[r][c], 2.0) << r << "," << c;
            EXPECT_NEAR(gw2.data()[r][c], 4.0, 1e-12) << r << "," << c;
        }

    // The aquifer brings richer water under cell (1, 2): the column's
    // groundwater zone takes part of it and layer 1 gives part of it up.
    gw1.data()[1][2] = 20.0;
    gw2.data()[1][2] = 40.0;
    const int L = 6;
    const int g = std::max(1, std::min(L, static_cast<int>(m.groundwaterLevel[1][2])));
    const double before = m.tracerStacks[1][1][2][L];
    m.beginSubSteps(0, 1, 1, 1, 2001, 0);
    m.runSubStep(0, 1, 1, 1, 2001, 1);
    EXPECT_GT(m.tracerStacks[1][1][2][L], before) << "the groundwater zone gained tracer";
    EXPECT_LT(gw1.data()[1][2], 20.0) << "layer 1 mixed with the zone";
    EXPECT_GT(gw1.data()[1][2], 2.0);
    // After the mixing of an evaporating tracer, layer 1 holds the zone's
    // (bottom layer's) concentration.
    EXPECT_DOUBLE_EQ(gw1.data()[1][2], m.tracerStacks[1][1][2][L]);
    for (int k = g; k <= L; ++k) EXPECT_DOUBLE_EQ(m.tracerStacks[1][1][2][k], m.tracerStacks[1][1][2][L]) << k;
    EXPECT_LT(gw2.data()[1][2], 40.0);
    EXPECT_GT(gw2.data()[1][2], 4.0);
    // Elsewhere layer 1 follows its zone, which the soil water above (0.5)
    // dilutes: between the two start values.
    EXPECT_LE(gw1.data()[2][3], 2.0);
    EXPECT_GE(gw1.data()[2][3], 0.5);
    m.releaseTracers();
}
