// Moving a column's groundwater table to an external level: falling inside
// one layer and across layers, clamped below the column, equal, rising inside
// a layer, into a higher layer and above the surface. In every case the
// recorded water equals the change of the column's water and no content
// exceeds saturation.
#include <gtest/gtest.h>

#include <vector>

#include "soil/ExternalGroundwaterTable.h"

using namespace externaltable;

TEST(ExternalGroundwaterTable, CasesAndColumnBalance) {
    // Four layers of 1 m below a surface at 0; thetaSat 0.4, field
    // capacity 0.3 (0.1 between them).
    const int L = 4;
    const std::vector<double> h = {0.0, -1.0, -2.0, -3.0, -4.0};
    const std::vector<double> dz = {0.0, 1.0, 1.0, 1.0, 1.0};
    const std::vector<double> sat(L + 1, 0.4), fc(L + 1, 0.3);
    struct {
        const char* what;
        double oldTable;
        int oldLevel;
        double given, thetaBelowTable;  // contents of the layers the table lies in or below
        double expectedWater;
        int expectedLevel;
        double expectedTable;
    } cases[] = {
        {"falling 0.5 m inside one layer", -1.2, 2, -1.7, 0.4, -0.05, 2, -1.7},
        {"falling across layers", -1.2, 2, -3.5, 0.4, -(0.08 + 0.1 + 0.05), 4, -3.5},
        {"below the column: clamped to its bottom", -1.2, 2, -5.0, 0.4, -(0.08 + 0.1 + 0.1), 4, -4.0},
        {"already in the bottom layer, given below", -3.5, 4, -6.0, 0.4, -0.05, 4, -4.0},
        {"equal: nothing moves", -1.2, 2, -1.2, 0.35, 0.0, 2, -1.2},
        {"rising inside one layer", -1.7, 2, -1.2, 0.35, 0.5 * 0.05, 2, -1.2},
        {"rising into layer 1", -1.7, 2, -0.4, 0.35, 0.05 + 0.6 * 0.05, 1, -0.4},
        {"rising from the bottom into layer 2", -3.5, 4, -1.5, 0.35, 0.05 + 0.05 + 0.5 * 0.05, 2, -1.5},
        {"above the surface: layer 1 fills to saturation only", -1.7, 2, 0.5, 0.35, 0.05 + 0.05, 1, 0.5},
    };
    for (const auto& c : cases) {
        std::vector<double> theta(L + 1, 0.35);
        for (int k = c.oldLevel; k <= L; ++k) theta[k] = c.thetaBelowTable;
        const std::vector<double> before = theta;
        const ExternalTableResult res =
            moveTable(L, h.data(), dz.data(), sat.data(), fc.data(), theta.data(), c.oldTable, c.oldLevel, c.given);
        EXPECT_NEAR(res.water, c.expectedWater, 1e-12) << c.what;
        EXPECT_EQ(res.level, c.expectedLevel) << c.what;
        EXPECT_DOUBLE_EQ(res.table, c.expectedTable) << c.what;
        EXPECT_EQ(res.clamped, c.given < -4.0) << c.what;
        double change = 0.0;
        for (int k = 1; k <= L; ++k) {
            change += (theta[k] - before[k]) * dz[k];
            EXPECT_LE(theta[k], sat[k] + 1e-15) << c.what << " layer " << k;
        }
        EXPECT_NEAR(res.water, change, 1e-12) << c.what;
        if (c.expectedWater == 0.0) {
            for (int k = 1; k <= L; ++k) EXPECT_EQ(theta[k], before[k]) << c.what;
        }
    }
}
