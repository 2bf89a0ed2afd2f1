// Frozen ground below the water table, as the soil model hands it to the
// aquifer after every sub-step: the frozen thickness below the groundwater
// head and the colmation of the aquifer's top layer by the state of the
// bottom soil layer.
#include <gtest/gtest.h>

#include <sstream>

#include "soil/SoilHeat.h"
#include "soil_fixture.h"

namespace {

std::string heatSection() {
    std::ostringstream s;
    s << "[heat_transfer]\n1 switch\n1 method\n0\n0\n";
    const double values[19] = {12, -0.007, 800, 1500, 0.58, 1e-10, 0.5562, 2.33, 4187, 1940,
                               2090, 334000, 1000, 1.22, 0.5, 60, 1800, 1, 1};
    for (double v : values) s << v << " value\n";
    s << "temper.txt point file\ntemper.stat 0\ntemper.stack\n0\nthaw.asc\n0\nse.stack\n0\n";
    return s.str();
}

}  // namespace

TEST(FrozenGroundwater, FrozenThicknessBelowTheHeadAndTheColmationOfTheTopLayer) {
    SoilRun run;
    // Column by column: frozen through (cold air, frozen below), thawed
    // through, frozen on top only, frozen at the bottom only.
    const double air[4] = {-15.0, 10.0, -15.0, 10.0};
    const double below[4] = {-5.0, 5.0, 5.0, -5.0};
    double** t = run.data("temperature");
    TestGrid& lower = run.grid("T_Lower_Boundary_Condition", 0.0);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) {
            t[r][c] = air[c - 1];
            lower.data()[r][c] = below[c - 1];
        }
    run.grid("precipitation", 0.0);
    run.grid("gw_k_x_1", 1e-4);
    run.grid("gw_k_y_1", 1e-4);
    run.grid("gw_1_colmation_frozen", 1e-9);
    run.grid("gw_1_colmation_unfrozen", 1e-6);
    TestGrid& colmation = run.grid("gw_kolmation_1", 0.0);
    SoilSection section;
    section.iniLevel = "2";
    section.extra = heatSection();
    ASSERT_EQ(run.construct(section.text()), 0) << run.takeConsole();
    unsatzonmodellklasse& m = *run.model;
    m.setSubStepCount(1);
    m.setSnowInCanopy(false);
    m.groundwaterFlag = 1;
    m.beginSubSteps(0, 1, 1, 1, 2001, 0);
    m.runSubStep(0, 1, 1, 1, 2001, 1);

    double** frozen = run.data("frozenSoilInGroundwater");
    ASSERT_NE(frozen, nullptr);
    const SoilTypeEntry& soil = run.soilTable[1];
    const int N = 4;
    double tf[N + 1];
    for (int k = 1; k <= N; ++k)
        tf[k] = soilheat::freezingTemperature(soil.liquidSaturationTable[k].data(), soil.freezingStepCount, 0.5,
                                              soil.freezingRangeLow);
    tf[0] = tf[1];
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) {
            const double* z = m.geodeticHeads[r][c];
            const double* T = m.soilTemperature[r][c];
            const double head = z[0] + run.data("groundwater_distance")[r][c];
            ASSERT_LT(head, z[0]);
            ASSERT_GT(head, z[N]);
            SCOPED_TRACE("cell " + std::to_string(r) + "," + std::to_string(c));
            switch (c) {
            case 1:  // all of the saturated part
                for (int k = 1; k <= N; ++k) ASSERT_LT(T[k], tf[k]);
                EXPECT_NEAR(frozen[r][c], head - z[N], 1e-12);
                break;
            case 2:  // none
                for (int k = 1; k <= N; ++k) ASSERT_GT(T[k], tf[k]);
                EXPECT_EQ(frozen[r][c], 0.0);
                break;
            default:  // part: the profile's own crossings
                if (c == 4) {
                    EXPECT_GT(frozen[r][c], 0.0);
                }
                EXPECT_LT(frozen[r][c], head - z[N]);
                EXPECT_NEAR(frozen[r][c],
                            soilheat::frozenSoilBelowHead(N, z, T, tf, air[c - 1], below[c - 1], head), 1e-12);
            }
            // The bottom layer decides the colmation.
            EXPECT_EQ(colmation.data()[r][c], T[N] <= tf[N] ? 1e-9 : 1e-6);
            EXPECT_EQ(colmation.data()[r][c], c == 1 || c == 4 ? 1e-9 : 1e-6);
        }
}
