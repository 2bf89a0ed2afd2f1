// Split of the water input at the start of a water step: snow runoff, the
// silting-up store covering transpiration, the pond; every case closes its
// water balance.
#include <gtest/gtest.h>

#include <algorithm>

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

// Water standing on the ground pays layer 1 first. When the soil's
// evaporation demand is a share (1 - c) of layer 1's demand, the water pays
// that share of what it covered as well: the soil is left at most (1 - c)
// times what layer 1 has left. Layer 1's demand 2 mm, layer 2's 4 mm,
// c = 0.4, the soil's demand 1.2 mm unless a case says otherwise.
TEST(SoilSurfaceInput, StandingWaterLeavesTheSoilItsShareOfLayerOnesRest) {
    const double c = 1000.0 * 600.0;
    struct {
        const char* what;
        bool inLayerOne;
        double siltingUp;
        bool storeMode, storeKept;
        double pondLimit, pond;
        bool landuse1;
        double coverage, demand;
        double demandLeft;  // expected
    } cases[] = {
        {"no standing water: the demand stays", true, 0, true, false, 0, 0, true, 0.4, 1.2, 1.2},
        {"store pays 0.5 of 2: 0.6 x 1.5 left", true, 0.5, true, false, 0, 0, true, 0.4, 1.2, 0.9},
        {"store pays all of layer 1: nothing left", true, 3, true, false, 0, 0, true, 0.4, 1.2, 0.0},
        {"store kept on the ground pays the same", true, 0.5, true, true, 0, 0, true, 0.4, 1.2, 0.9},
        {"pond of 1 mm pays half of layer 1", true, 0, false, false, 50, 1, true, 0.4, 1.2, 0.6},
        {"silting-up water as direct runoff pays nothing", true, 0.5, false, false, 0, 0, true, 0.4, 1.2, 1.2},
        {"a smaller demand stays below the share", true, 0.5, true, false, 0, 0, true, 0.4, 0.3, 0.3},
        {"coverage above 1 counts as 1", true, 0.5, true, false, 0, 0, true, 1.5, 1.2, 0.0},
        {"negative coverage counts as 0", true, 1.0, true, false, 0, 0, true, -0.5, 1.2, 1.0},
        {"layer 1 without land use: the store pays layer 2 only", true, 3, true, false, 0, 0, false, 0.4, 1.2, 1.2},
        {"a demand of its own: the store leaves it", false, 3, true, false, 0, 0, true, 0.4, 1.2, 1.2},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        bool landuse[] = {false, k.landuse1, true};
        SurfaceInputCell cell;
        cell.input = 1.0;
        cell.siltingUp = k.siltingUp;
        cell.storeMode = k.storeMode;
        cell.storeKept = k.storeKept;
        cell.pondLimit = k.pondLimit;
        cell.vegetationLayers = 2;
        cell.hasLanduse = landuse;
        cell.evaporationDemand = k.demand;
        cell.evaporationInLayerOne = k.inLayerOne;
        cell.coverageLayerOne = k.coverage;
        double potential[] = {6.0, 2.0, 4.0};
        double real[] = {0.0, 0.0, 0.0};
        double pond = k.pond;
        const SurfaceInputResult r = splitSurfaceInput(cell, c, pond, potential, real);
        EXPECT_NEAR(r.evaporationDemand, k.demandLeft, 1e-12);
        if (k.inLayerOne && k.landuse1) {
            // Layer 1 costs at most what the water paid, c of its rest as
            // transpiration and the soil's demand left: its demand, once.
            const double cover = std::min(1.0, std::max(0.0, k.coverage));
            EXPECT_LE(real[1] + cover * potential[1] + r.evaporationDemand, 2.0 + 1e-12);
        }
    }
}
