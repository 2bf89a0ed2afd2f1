// Hand-over of solid snow to a 3-layer pack, case by case against values
// worked out by hand: layer 3 holds up to 0.2 m at 300 kg/m³ (60 mm),
// layer 2 up to 0.3 m at 200 kg/m³ (60 mm), layer 1 takes any rest at
// 100 kg/m³.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "snow/SnowLayers.h"

namespace {

// Marks thickness, density and temperature of a layer without snow; its solid and liquid water are
// plain 0.
constexpr double E = snowlayers::EMPTY;
constexpr int N = 3;

// Water in mm, thickness in m, temperature in °C. Density is relative to water, so 300 kg/m³ is
// 0.3 here, while the dryDensity limits in runCase are in kg/m³.
struct Layer {
    double solid, liquid, thickness, density, temperature;
};
const Layer EMPTY_LAYER{0.0, 0.0, E, E, E};

// The upper index names the topmost layer with snow and grows downwards. An empty pack starts at N
// + 1 = 4.
struct Case {
    std::string what;
    Layer start[N + 1];  // 1..N used
    double upper;
    double share, amount, airTemperature;
    Layer expect[N + 1];
    double expectUpper;
    double expectLiquid0;  // the step's collector of released liquid water
};

// Copies the start layers into local arrays, lets the pack cell point at them and compares the
// same arrays after the call.
void runCase(const Case& k, bool heat) {
    const double maxThickness[N + 1] = {0.0, 0.5, 0.3, 0.2};
    const double dryDensity[N + 1] = {0.0, 100.0, 200.0, 300.0};
    double solid[N + 1], liquid[N + 1], thickness[N + 1], density[N + 1], temperature[N + 1];
    // Level 0 means different things in the two arrays: for solid it becomes the sum of the layers
    // below, for liquid it starts at 0 and collects only what the step releases.
    solid[0] = liquid[0] = 0.0;
    thickness[0] = density[0] = temperature[0] = 0.0;
    for (int l = 1; l <= N; ++l) {
        solid[l] = k.start[l].solid;
        liquid[l] = k.start[l].liquid;
        thickness[l] = k.start[l].thickness;
        density[l] = k.start[l].density;
        temperature[l] = k.start[l].temperature;
        solid[0] += solid[l];
    }
    double upper = k.upper;
    snowlayers::PackCell cell;
    cell.layers = N;
    cell.solid = solid;
    cell.liquid = liquid;
    cell.thickness = thickness;
    cell.density = density;
    // A null temperature pointer is how a run without heat transfer is told to the function.
    cell.temperature = heat ? temperature : nullptr;
    cell.upper = &upper;
    cell.maxThickness = maxThickness;
    cell.dryDensity = dryDensity;
    snowlayers::addToSnowLayers(cell, k.share, k.amount, k.airTemperature, -3.0);

    SCOPED_TRACE(k.what + (heat ? " (heat transfer)" : ""));
    double sum = 0.0;
    for (int l = 1; l <= N; ++l) {
        SCOPED_TRACE("layer " + std::to_string(l));
        EXPECT_NEAR(solid[l], k.expect[l].solid, 1e-12);
        EXPECT_NEAR(liquid[l], k.expect[l].liquid, 1e-12);
        EXPECT_NEAR(thickness[l], k.expect[l].thickness, 1e-12);
        EXPECT_NEAR(density[l], k.expect[l].density, 1e-12);
        if (heat) {
            EXPECT_NEAR(temperature[l], k.expect[l].temperature, 1e-12);
        }
        sum += solid[l];
    }
    // Checked against the layers as they came out, so an update that changes a layer but forgets
    // level 0 fails.
    EXPECT_NEAR(solid[0], sum, 1e-12) << "level 0 holds the sum of the layers";
    EXPECT_EQ(upper, k.expectUpper);
    EXPECT_NEAR(liquid[0], k.expectLiquid0, 1e-12);
}

}  // namespace

TEST(SnowLayers, AddAndRemoveOnAThreeLayerPack) {
    // Fresh snow at 2 °C air temperature with an offset of -3 K comes in at
    // -1 °C.
    const Layer full3{60.0, 3.0, 0.2, 0.315, -4.0};
    // Half of layer 3's limit: 30 mm at 300 kg/m³ is 0.1 m. It leaves room for 30 mm more before
    // layer 2 opens.
    const Layer half3{30.0, 0.0, 0.1, 0.3, -4.0};
    // Thickness counts the liquid water too: (20 + 2) mm / 0.2 * 0.001 = 0.11 m.
    const Layer some2{20.0, 2.0, 0.11, 0.2, -6.0};
    // Some of the numbers traced: a share of 0.8 of 100 mm is 80 mm, 60 fill layer 3 and 20 open
    // layer 2 at 20 / 200 = 0.1 m. In the mixing case 30 mm at -4 °C take 30 mm at -1 °C, giving
    // -2.5 °C, and 10 mm go on to layer 2. Half of -60 mm takes all 20 mm of layer 2 and 10 mm of
    // layer 3, whose liquid stays at 3 mm, so its thickness follows from 50 + 3 = 53 mm. Emptying
    // the pack releases 2 + 3 = 5 mm of liquid.
    const std::vector<Case> cases = {
        {"new snow opens the lowest layer of an empty pack",
         {{}, EMPTY_LAYER, EMPTY_LAYER, EMPTY_LAYER}, 4, 1.0, 30.0, 2.0,
         {{}, EMPTY_LAYER, EMPTY_LAYER, {30.0, 0.0, 0.1, 0.3, -1.0}}, 3, 0.0},
        {"the share scales the amount; a full layer opens the one above",
         {{}, EMPTY_LAYER, EMPTY_LAYER, EMPTY_LAYER}, 4, 0.8, 100.0, 2.0,
         {{}, EMPTY_LAYER, {20.0, 0.0, 0.1, 0.2, -1.0}, {60.0, 0.0, 0.2, 0.3, -1.0}}, 2, 0.0},
        {"layer 1 takes any rest without limit",
         {{}, EMPTY_LAYER, EMPTY_LAYER, EMPTY_LAYER}, 4, 1.0, 200.0, 2.0,
         {{}, {80.0, 0.0, 0.8, 0.1, -1.0}, {60.0, 0.0, 0.3, 0.2, -1.0}, {60.0, 0.0, 0.2, 0.3, -1.0}}, 1, 0.0},
        {"the current top layer is filled up first, mixing the temperatures",
         {{}, EMPTY_LAYER, EMPTY_LAYER, half3}, 3, 1.0, 40.0, 2.0,
         {{}, EMPTY_LAYER, {10.0, 0.0, 0.05, 0.2, -1.0}, {60.0, 0.0, 0.2, 0.3, -2.5}}, 2, 0.0},
        {"a zero change keeps the layers and sets the index to at most N",
         {{}, EMPTY_LAYER, EMPTY_LAYER, EMPTY_LAYER}, 4, 1.0, 0.0, 2.0,
         {{}, EMPTY_LAYER, EMPTY_LAYER, EMPTY_LAYER}, 3, 0.0},
        {"a partial removal keeps the density and shrinks the layer",
         {{}, EMPTY_LAYER, some2, full3}, 2, 1.0, -5.0, 2.0,
         {{}, EMPTY_LAYER, {15.0, 2.0, 0.085, 0.2, -6.0}, full3}, 2, 0.0},
        {"removing exactly the top layer empties it and releases its water",
         {{}, EMPTY_LAYER, some2, full3}, 2, 1.0, -20.0, 2.0,
         {{}, EMPTY_LAYER, EMPTY_LAYER, full3}, 3, 2.0},
        {"a removal reaches into the next layer",
         {{}, EMPTY_LAYER, some2, full3}, 2, 0.5, -60.0, 2.0,
         {{}, EMPTY_LAYER, EMPTY_LAYER, {50.0, 3.0, 53.0 / 0.315 * 0.001, 0.315, -4.0}}, 3, 2.0},
        {"more than the whole pack empties it; the excess is lost",
         {{}, EMPTY_LAYER, some2, full3}, 2, 1.0, -500.0, 2.0,
         {{}, EMPTY_LAYER, EMPTY_LAYER, EMPTY_LAYER}, 4, 5.0},
    };
    for (const Case& k : cases) {
        runCase(k, true);
        // Without heat transfer the temperatures are neither read nor written.
        runCase(k, false);
    }
}
