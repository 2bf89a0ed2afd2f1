// Split of the water input at the start of a water step: snow runoff, the
// silting-up store covering transpiration, the pond; every case closes its
// water balance.
#include <gtest/gtest.h>

#include "soil/SoilSurfaceInput.h"

using namespace surfaceinput;

TEST(SoilSurfaceInput, SplitsAndConservesTheInput) {
    const double c = 1000.0 * 600.0;  // a 10-minute water step
    struct {
        const char* what;
        double input, solidSnow;
        bool layeredSnow;
        double siltingUp;
        bool storeMode, storeKept;
        double pondLimit, pond;
        bool landuse1;
        // expected
        double offered, h, siltingLeft, real1, real2, pondAfter;
    } cases[] = {
        {"plain input", 10, -1, false, 0, false, false, 0, 0, true, 10, 0, 0, 0, 0, 0},
        {"snow above 10 mm: a share runs off", 10, 20, false, 0, false, false, 0, 0, true, 7, 3, 0, 0, 0, 0},
        {"snow of exactly 10 mm: none", 10, 10, false, 0, false, false, 0, 0, true, 10, 0, 0, 0, 0, 0},
        {"layered snow pack: none", 10, 20, true, 0, false, false, 0, 0, true, 10, 0, 0, 0, 0, 0},
        {"store covers part of the transpiration", 10, -1, false, 5, true, false, 0, 0, true, 10, 0, 0, 2, 3, 0},
        {"store covers all, the rest infiltrates", 10, -1, false, 8, true, false, 0, 0, true, 12, 0, 0, 2, 4, 0},
        {"store kept with layered snow and heat", 10, -1, false, 8, true, true, 0, 0, true, 10, 0, 2, 2, 4, 0},
        {"a layer without land use takes nothing", 10, -1, false, 5, true, false, 0, 0, false, 11, 0, 0, 0, 4, 0},
        {"silting-up as direct runoff stays", 10, -1, false, 5, false, false, 0, 0, true, 10, 0, 5, 0, 0, 0},
        {"pond: snow runoff and silting join it, all offered", 10, 20, false, 2, false, false, 50, 4, true, 10, 0, 0,
         2, 4, 10},
        {"empty pond on a dry day", 0, -1, false, 0, false, false, 50, 0, true, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& k : cases) {
        bool landuse[] = {false, k.landuse1, true};
        SurfaceInputCell cell;
        cell.input = k.input;
        cell.solidSnow = k.solidSnow;
        cell.layeredSnow = k.layeredSnow;
        cell.snowRunoffFraction = 0.3;
        cell.siltingUp = k.siltingUp;
        cell.storeMode = k.storeMode;
        cell.storeKept = k.storeKept;
        cell.pondLimit = k.pondLimit;
        cell.vegetationLayers = 2;
        cell.hasLanduse = landuse;
        double potential[] = {1.0, 2.0, 4.0};
        double real[] = {0.0, 0.0, 0.0};
        double pond = k.pond;
        const SurfaceInputResult r = splitSurfaceInput(cell, c, pond, potential, real);
        EXPECT_NEAR(r.inputRate * c, k.offered, 1e-9) << k.what;
        EXPECT_NEAR(r.snowRunoffRate * c, k.h, 1e-9) << k.what;
        EXPECT_NEAR(r.siltingUp, k.siltingLeft, 1e-12) << k.what;
        EXPECT_NEAR(real[1], k.real1, 1e-12) << k.what;
        EXPECT_NEAR(real[2], k.real2, 1e-12) << k.what;
        EXPECT_EQ(real[0], 0.0) << k.what;  // layer 0 is not covered by a store
        EXPECT_NEAR(potential[1] + real[1], 2.0, 1e-12) << k.what;
        EXPECT_NEAR(potential[2] + real[2], 4.0, 1e-12) << k.what;
        if (k.pondLimit > 0.0) {
            EXPECT_NEAR(pond, k.pondAfter, 1e-12) << k.what;
        }
        const double in = k.input + k.siltingUp + (k.pondLimit > 0.0 ? k.pond : 0.0);
        const double out = (r.inputRate + r.snowRunoffRate) * c + r.siltingUp + real[1] + real[2];
        EXPECT_NEAR(in, out, 1e-9) << k.what;
    }
}
