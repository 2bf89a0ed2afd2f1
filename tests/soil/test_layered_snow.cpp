// The layered snow pack of the soil model: its two sections with their bad
// input, the stacks at creation and from stored files, the loading and
// released-water kernels, a melt season fed through the snow model's pack
// hand-over with the water of pack, soil and outflows kept every sub-step,
// and the step's input that two sub-steps share as one does.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>

#include "config/SnowLayerProperties.h"
#include "layered_snow_fixture.h"
#include "snow/SnowLayers.h"
#include "soil/LayeredSnowKernels.h"
#include "soil_fixture.h"

namespace {

constexpr int S = 5;

int construct(SoilRun& run, const std::string& extra, int readgrid = 0) {
    SoilSection section;
    section.readgrid = readgrid;
    section.extra = extra;
    return run.construct(section.text());
}

std::string packSections() { return snowHeatSection() + SnowModelSection().text() + snowProperties({S}); }

}  // namespace

// --- sections ---

TEST(LayeredSnowSections, SettingsAndTheirBadInput) {
    struct Case {
        const char* what;
        std::string extra;
        int code;
        const char* message;
        std::function<void(const unsatzonmodellklasse&)> check;
    };
    SnowModelSection offSwitch;
    offSwitch.on = 0;
    SnowModelSection negative;
    negative.on = -1;
    const std::string heat = snowHeatSection();
    const Case cases[] = {
        {"no section: the pack is off with its defaults", heat, 0, "",
         [](const unsatzonmodellklasse& m) {
             EXPECT_EQ(m.layeredSnowSwitch, 0);
             EXPECT_FALSE(const_cast<unsatzonmodellklasse&>(m).isLayeredSnowActive());
             EXPECT_DOUBLE_EQ(m.dWaterHoldingCapacity, 0.1);
             EXPECT_DOUBLE_EQ(m.waterSettings.seEffectSoil, 1.0);
             EXPECT_EQ(m.snowSolid, nullptr);
         }},
        {"switch 0 reads nothing further", heat + "[LayeredSnowModel]\n0 switch\nnot a number\n", 0, "",
         [](const unsatzonmodellklasse& m) {
             EXPECT_EQ(m.snowLayerCount, 0);
             EXPECT_DOUBLE_EQ(m.dTOffsetFreshSnow, 0.0);
         }},
        {"a negative switch creates no stacks", heat + negative.text(), 0, "",
         [](const unsatzonmodellklasse& m) { EXPECT_EQ(m.snowTheta, nullptr); }},
        {"every item", packSections(), 0, "",
         [](const unsatzonmodellklasse& m) {
             EXPECT_EQ(m.layeredSnowMethod, 2);
             EXPECT_DOUBLE_EQ(m.dLayeredSnowMaxDensity, 0.55);
             EXPECT_DOUBLE_EQ(m.layeredSnowItem4, 7.5);
             EXPECT_DOUBLE_EQ(m.dTOffsetFreshSnow, -1.5);
             EXPECT_DOUBLE_EQ(m.dWaterHoldingCapacity, 0.1);
             EXPECT_EQ(m.snowOutputs[unsatzonmodellklasse::SNOW_UPPER].fileName, "upper.asc");
             EXPECT_EQ(m.snowLayerCount, S);
             ASSERT_NE(m.snowProperties, nullptr);
             EXPECT_EQ(m.snowProperties->typeCount(), 1);
             EXPECT_EQ(m.snowProperties->layerCount(), S);
         }},
        {"without heat transfer: 1041 before the second item", "[LayeredSnowModel]\n1 switch\n", 1041,
         "[heat_transfer] must be used as well.\n", nullptr},
        {"a missing item names its label", heat + "[LayeredSnowModel]\n1 switch\n2\n0.5\n", 17,
         "FATAL: error in control file,  dLayeredSnowItem4 ; unsatzon_modelnot found!", nullptr},
        {"no properties section", heat + SnowModelSection().text(), 17, "[LayeredSnowProperties]", nullptr},
        {"an entry in line form", heat + SnowModelSection().text() + "[LayeredSnowProperties]\n1\n1 4 0.1 0.2\n", 30,
         "FATAL: entries in [LayeredSnowProperties] must use the MultipleHorizons syntax, i.e. no very-old-style soil "
         "table entries are allowed here\n\n",
         nullptr},
        {"an empty line instead of an entry", heat + SnowModelSection().text() + "[LayeredSnowProperties]\n1\n\n", 30,
         "must use the MultipleHorizons syntax", nullptr},
        {"snow types of 5 and 6 layers", heat + SnowModelSection().text() + snowProperties({5, 6}), 30,
         "FATAL: the numbers of snow layers has to be equal for all snow types\n(here: snow type 2: 6 layers, but "
         "snow type 1: 5 layers)\n\n",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SoilRun run;
        EXPECT_EQ(construct(run, c.extra), c.code);
        std::string console = run.takeConsole();
        std::string expected = c.message;
        if (expected.rfind("FATAL: ", 0) == 0) expected = expected.substr(7);
        if (!expected.empty()) { EXPECT_NE(console.find(expected), std::string::npos) << console; }
        if (c.check && run.model) c.check(*run.model);
    }
}

// Negative thermal values of a snow type take the soil model's defaults;
// the freezing tables exist afterwards.
TEST(LayeredSnowSections, ThermalDefaultsOfTheSnowTypes) {
    SoilRun run;
    const std::string props = "[LayeredSnowProperties]\n1\n" +
                              std::string("1 snow { method = MultipleHorizons; layers = 3; thickness = 0.1; ksat = "
                                          "1e-4; theta_sat = 0.95; theta_res = 0.02; alpha = 3.5; Par_n = 2.5; "
                                          "DryDensity = -1; DryHeatCapacity = -1; DryThermalConduct = -1; "
                                          "KMinFrozenSoil = -1; }\n");
    ASSERT_EQ(construct(run, snowHeatSection() + SnowModelSection().text() + props), 0) << run.takeConsole();
    const SoilTypeEntry& t = run.model->snowProperties->first();
    for (int j = 1; j <= 3; ++j) {
        EXPECT_DOUBLE_EQ(t.getDryDensity(j), 1500.0);
        EXPECT_DOUBLE_EQ(t.getDryHeatCapacity(j), 800.0);
        EXPECT_DOUBLE_EQ(t.getDryThermalConductivity(j), 0.58);
    }
    EXPECT_DOUBLE_EQ(t.getKMinFrozenSoil(), 1e-10);
    EXPECT_GT(t.getFreezingStepCount(), 0.0);
}

// --- stacks ---

// Geodetic heights stacked on the soil top with the nominal thicknesses,
// residual contents, heads from them, an empty pack with upper index n, a
// temperature stack to be initialised, and nodata on a cell the instance
// does not compute.
TEST(LayeredSnowStacks, CreationValues) {
    SoilRun run;
    run.grid("MPIRegions", 0.0).data()[2][4] = 1.0;
    ASSERT_EQ(construct(run, packSections()), 0) << run.takeConsole();
    unsatzonmodellklasse& m = *run.model;
    const SoilTypeEntry& snow = m.snowProperties->first();
    EXPECT_TRUE(m.snowTemperatureToInitialise);
    for (const char* name : {"SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid", "Temperature_Stack_Snow",
                             "theta_Snow", "hydraulic_heads_Snow", "geodetic_height_Snow", "q_down_Snow",
                             "SnowLayerThickness", "SnowDensity", "upperIndexSnow"})
        EXPECT_NE(run.entry(name), nullptr) << name;
    const double top = m.geodeticHeads[1][1][0];
    for (int l = 0; l <= S; ++l) {
        EXPECT_NEAR(m.snowGeodetic[1][1][l], top + (S - l) * 0.1, 1e-12) << l;
        EXPECT_EQ(m.snowSolid[1][1][l], 0.0);
        EXPECT_EQ(m.snowQDown[1][1][l], 0.0);
        EXPECT_EQ(m.snowThickness[1][1][l], -9999.0);
        EXPECT_EQ(m.snowDensity[1][1][l], -9999.0);
        EXPECT_EQ(m.snowTemperature[1][1][l], -9999.0);
        EXPECT_EQ(m.snowTheta[1][1][l], l == 0 ? 0.0 : 0.02);
        for (double*** s : {m.snowSolid, m.snowTheta, m.snowGeodetic, m.snowHeads, m.snowQDown})
            EXPECT_EQ(s[2][4][l], -9999.0) << "a cell outside";
    }
    for (int l = 1; l <= S; ++l) {
        const double centre = top + (S - l + 0.5) * 0.1;
        EXPECT_NEAR(m.snowHeads[1][1][l], centre - snow.suctionFromTheta(l, 0.02, -1.0, -1.0), 1e-12) << l;
    }
    EXPECT_NEAR(m.snowHeads[1][1][0], m.snowHeads[1][1][1] + 0.05, 1e-12);
    EXPECT_EQ(m.upperIndexSnow[1][1], S);
    EXPECT_EQ(m.upperIndexSnow[2][4], -9999.0);
}

// Stored stacks with another level count stop the start with 13: the
// first with its own wording.
TEST(LayeredSnowStacks, StoredStacksWithAWrongLevelCount) {
    struct Case {
        const char* what;
        int thetaLevels, geodeticLevels;
        const char* message;
    };
    const Case cases[] = {
        {"water content stack", S + 1, S, "wrong number of snow levels in stack thsnow.stack (there are 6 level, it must be 5"},
        {"geodetic stack", S, S - 1, "wrong number of levels in stack hgsnow.stack (there are 4 level, it must be 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SoilRun run;
        auto writeStack = [&](const char* name, int levels) {
            double*** stack = run.registrar.alloc3DMatrix(1, 2, 1, 4, levels, 2);
            run.registrar.writeStack(name, stack, levels, true, false, false);
            run.registrar.free3DMatrix(stack, 1, 2);
        };
        for (const char* name : {"theta.stack", "out4.asc", "out5.asc", "temper.stack", "se.stack"})
            writeStack(name, 4);
        double** gw = run.registrar.allocMatrix(1, 2, 1, 4, 2);
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 4; ++c) gw[r][c] = 1.0;
        run.registrar.writeGrid("gw.asc", gw, true, false, false);
        for (int i = 6; i < 24; ++i) run.registrar.writeGrid(("out" + std::to_string(i) + ".asc").c_str(), gw, true, false, false);
        run.registrar.freeMatrix(gw, 1, 2, 1, 4, 2);
        writeStack("thsnow.stack", c.thetaLevels);
        writeStack("hgsnow.stack", c.geodeticLevels);
        EXPECT_EQ(construct(run, packSections(), 3), 13);
        EXPECT_NE(run.takeConsole().find(c.message), std::string::npos);
    }
}

// --- kernels ---

// Level S empty: no layer counts although higher levels hold snow; a level
// with solid water but no density and thickness takes the snow type's dry
// density and stores both; a missing temperature comes from below, at most
// 0 deg C.
TEST(LayeredSnowKernels, LoadingEdgeCases) {
    EXPECT_EQ(snowpack::countSnowLayers(3, std::vector<double>{0, 5, 5, 0}.data()), 0);
    EXPECT_EQ(snowpack::countSnowLayers(3, std::vector<double>{0, 0, 5, 5}.data()), 2);
    EXPECT_EQ(snowpack::countSnowLayers(3, std::vector<double>{9, 5, 5, 5}.data()), 3);

    double solid[4] = {0, 0, 30, 20};
    double liquid[4] = {0, 0, 0, 5};
    double density[4] = {0, 0.4, -9999, 0.25};
    double thickness[4] = {0, 0.3, -9999, 0.1};
    double temperature[4] = {0, -3, -9999, -9999};
    const double dry[4] = {0, 200, 300, 250};
    double dz[6] = {}, theta[6] = {}, T[6] = {};
    // Column layers -3..1 at offset 3 (layer 1 the soil).
    double* dzk = dz + 3;
    double* thk = theta + 3;
    double* Tk = T + 3;
    Tk[1] = 2.5;  // the soil's top layer is warm: the capped value is 0
    snowpack::PackLoad p;
    p.S = 3;
    p.solid = solid;
    p.liquid = liquid;
    p.density = density;
    p.thickness = thickness;
    p.temperature = temperature;
    p.dryDensity = dry;
    p.dz = dzk;
    p.theta = thk;
    p.T = Tk;
    EXPECT_EQ(snowpack::loadPack(p), 2);
    EXPECT_EQ(density[1], -9999.0);  // no solid water: emptied
    EXPECT_EQ(thickness[1], -9999.0);
    EXPECT_EQ(dzk[-2], -9999.0);
    EXPECT_EQ(temperature[1], -9999.0);
    EXPECT_DOUBLE_EQ(density[2], 0.3);
    EXPECT_DOUBLE_EQ(thickness[2], 30.0 / 0.3 * 0.001);
    EXPECT_DOUBLE_EQ(dzk[-1], 0.1);
    EXPECT_DOUBLE_EQ(thk[-1], 0.03 / 0.1);
    EXPECT_DOUBLE_EQ(thk[0], 0.025 / 0.1);
    EXPECT_EQ(temperature[3], 0.0);  // from the soil, capped
    EXPECT_EQ(temperature[2], 0.0);  // from level 3
    temperature[3] = -4.0;
    temperature[2] = -9999.0;
    snowpack::loadPack(p);
    EXPECT_EQ(temperature[2], -4.0);
}

// Released water of 5 mm on layer 1 with 2 mm of room and layer 2 with 10
// mm: layer 1 saturated, 3 mm in layer 2, no excess; more than both rooms
// leaves the rest as excess; a layer above saturation keeps its water.
TEST(LayeredSnowKernels, ReleasedWaterFillsTheTopSoilLayers) {
    double theta[3] = {0, 0.40, 0.35};
    const double sat[3] = {0, 0.42, 0.45};
    const double dz[3] = {0, 0.1, 0.1};
    EXPECT_DOUBLE_EQ(snowpack::infiltrateReleasedWater(5.0, 4, theta, sat, dz), 0.0);
    EXPECT_DOUBLE_EQ(theta[1], 0.42);
    EXPECT_NEAR(theta[2], 0.35 + 0.003 / 0.1, 1e-15);
    EXPECT_NEAR(snowpack::infiltrateReleasedWater(12.0, 4, theta, sat, dz), 12.0 - 7.0, 1e-12);
    EXPECT_DOUBLE_EQ(theta[2], 0.45);
    double over[3] = {0, 0.5, 0.2};
    EXPECT_NEAR(snowpack::infiltrateReleasedWater(4.0, 1, over, sat, dz), 4.0, 1e-15);
    EXPECT_DOUBLE_EQ(over[1], 0.5);
    double some[3] = {0, 0.3, 0.2};
    EXPECT_DOUBLE_EQ(snowpack::infiltrateReleasedWater(2.0, 4, some, sat, dz), 0.0);
    EXPECT_NEAR(some[1], 0.32, 1e-15);
}

TEST(LayeredSnowKernels, BoundariesStackedFromTheSoilSurface) {
    double dz[5] = {0, -9999, 0.2, 0.1, 0};  // layers -3..0 at offset 4 ... layer -3 unused
    double z[6] = {};
    double* dzk = dz + 3;  // layers -2..0 (dz[1..3])... layer 1 at dz[4]
    double* zk = z + 4;
    zk[0] = 100.0;
    snowpack::restackSnowBoundaries(3, dzk, zk);
    EXPECT_DOUBLE_EQ(zk[-1], 100.1);
    EXPECT_DOUBLE_EQ(zk[-2], 100.3);
    EXPECT_DOUBLE_EQ(zk[-3], 100.3);  // the empty top layer adds nothing
}

// --- the pack in the cell solver ---

namespace {

void setGrid(SoilRun& run, const char* name, double value) {
    double** g = run.data(name);
    for (int r = 1; r <= SoilRun::ROWS; ++r)
        for (int c = 1; c <= SoilRun::COLS; ++c) g[r][c] = value;
}

// Snow into a cell's pack through the snow model's hand-over.
void snowInto(unsatzonmodellklasse& m, int r, int c, double mm, double air) {
    const SoilTypeEntry& type = m.snowProperties->first();
    snowlayers::PackCell p;
    p.layers = m.snowLayerCount;
    p.solid = m.snowSolid[r][c];
    p.liquid = m.snowLiquid[r][c];
    p.thickness = m.snowThickness[r][c];
    p.density = m.snowDensity[r][c];
    p.temperature = m.snowTemperature[r][c];
    p.upper = &m.upperIndexSnow[r][c];
    p.maxThickness = type.thickness.data();
    p.dryDensity = type.DryDensity.data();
    snowlayers::addToSnowLayers(p, 1.0, mm, air, m.dTOffsetFreshSnow);
}

// One sub-step as the driver runs it (the evapotranspiration module clears
// its real values before).
void subStep(SoilRun& run, int hour, int day, int j) {
    for (const char* name : {"real_transpiration0", "real_transpiration1", "real_evaporation"}) setGrid(run, name, 0.0);
    run.model->runSubStep(0, hour, day, 1, 2001, j);
}

double outflow(SoilRun& run, int r, int c) {
    return run.data("directflow")[r][c] + run.data("interflow")[r][c] + run.model->baseflow[r][c] +
           run.data("real_transpiration0")[r][c];
}

}  // namespace

// Snow falls on two cold days and melts over warm days after: in every
// sub-step and cell the pack's solid and liquid water, the soil's water and
// the outflows (direct runoff with the pack's excess, interflow, baseflow,
// evapotranspiration) account for the input of the step (collector and
// rain, half per sub-step) and the snow put in.
TEST(LayeredSnowRun, MeltSeasonKeepsTheWaterOfPackSoilAndOutflows) {
    SoilRun run;
    run.grid("precipitation", 0.0);
    TestGrid& rain = run.grid("rain_fraction", 0.0);
    TestGrid& storedSolid = run.grid("snowstorage_solid", 0.0);
    TestGrid& storedLiquid = run.grid("snowstorage_liquid", 0.0);
    TestGrid& storedTotal = run.grid("snow_storage_total", 0.0);
    TestGrid& melt = run.grid("melt_from_snowcover", 0.0);
    double meltSum = 0.0;
    // Heat steps of at least 15 minutes keep the run short: at most two
    // over the hour (the count's shortest step 1800 s), so each 30-minute
    // sub-step runs two water steps of one heat step each.
    ASSERT_EQ(construct(run, snowHeatSection(1, 1800) + SnowModelSection().text() + snowProperties({S})), 0)
        << run.takeConsole();
    unsatzonmodellklasse& m = *run.model;
    m.setSubStepCount(2);
    m.setSnowInCanopy(false);
    double** air = run.data("temperature");
    double worst = 0.0, snowIn = 0.0, released = 0.0, mostLayers = 0.0;
    double packAtPeak = 0.0;
    const int days = 6;
    for (int step = 0; step < 24 * days; ++step) {
        const int day = 1 + step / 24, hour = step % 24 + 1;
        const bool cold = day <= 1;
        setGrid(run, "temperature", cold ? -8.0 : 6.0);
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 4; ++c) {
                // The snow model's collector and rain of the step.
                m.snowLiquid[r][c][0] = !cold && hour % 6 == 0 ? 0.5 * c : 0.0;
                rain.data()[r][c] = !cold && hour % 4 == 0 ? 0.3 * r : 0.0;
                if (cold && hour % 3 == 0) {
                    snowInto(m, r, c, 5.0 + c, air[r][c]);
                    snowIn += 5.0 + c;
                }
            }
        double input[3][5], before[3][5], soilBefore[3][5], leftSoil[3][5] = {};
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 4; ++c) {
                input[r][c] = m.snowLiquid[r][c][0] + rain.data()[r][c];
                before[r][c] = packWater(m, r, c) + soilWater(m, r, c);
                soilBefore[r][c] = soilWater(m, r, c);
            }
        m.beginSubSteps(0, hour, day, 1, 2001, 0);
        for (int j = 1; j <= 2; ++j) {
            subStep(run, hour, day, j);
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 4; ++c) {
                    const double after = packWater(m, r, c) + soilWater(m, r, c);
                    const double residual = input[r][c] / 2.0 - outflow(run, r, c) - (after - before[r][c]);
                    worst = std::max(worst, std::fabs(residual));
                    EXPECT_LT(std::fabs(residual), 1e-8) << "day " << day << " hour " << hour << " sub-step " << j
                                                         << " cell " << r << "," << c;
                    before[r][c] = after;
                    leftSoil[r][c] += outflow(run, r, c);
                    // After the step the water input grid holds what left
                    // the pack: what the soil kept of it and what ran off.
                    if (j == 2) {
                        EXPECT_NEAR(run.data("precipitation")[r][c],
                                    soilWater(m, r, c) - soilBefore[r][c] + leftSoil[r][c], 1e-8)
                            << "day " << day << " hour " << hour << " cell " << r << "," << c;
                    }
                    released += run.data("infiltration_excess")[r][c];
                    // The snow model's totals follow the pack.
                    EXPECT_EQ(storedSolid.data()[r][c], m.snowSolid[r][c][0]);
                    EXPECT_EQ(storedLiquid.data()[r][c], m.snowLiquid[r][c][0]);
                    EXPECT_EQ(storedTotal.data()[r][c], m.snowSolid[r][c][0] + m.snowLiquid[r][c][0]);
                    if (j == 2) meltSum += melt.data()[r][c];
                    mostLayers = std::max(mostLayers, S + 1 - m.upperIndexSnow[r][c]);
                }
        }
        if (day == 1 && hour == 24)
            for (int c = 1; c <= 4; ++c) packAtPeak += packWater(m, 1, c);
    }
    double packAtEnd = 0.0;
    for (int c = 1; c <= 4; ++c) packAtEnd += packWater(m, 1, c);
    EXPECT_NEAR(packAtPeak, snowIn / 2.0, 1e-9) << "the frozen pack kept its snow (row 1 took half)";
    EXPECT_GT(released, 10.0) << "melt water left as the pack's excess";
    EXPECT_GT(meltSum, 0.0) << "melt from the snow cover";
    EXPECT_GE(mostLayers, 2.0) << "the pack held several layers";
    EXPECT_LT(packAtEnd, packAtPeak - 10.0) << "the warm days melted snow";
    for (int c = 1; c <= 4; ++c) {
        EXPECT_EQ(m.snowSolid[1][c][0], [&] {
            double s = 0.0;
            for (int l = 1; l <= S; ++l) s += m.snowSolid[1][c][l];
            return s;
        }()) << "level 0 holds the solid total";
    }
    RecordProperty("worst residual", std::to_string(worst));
}

// The model step's input (the collector and the rain) is fixed at the
// first sub-step: two sub-steps let the same water into the column as one,
// and the water input grid after the step is the same.
TEST(LayeredSnowRun, TwoSubStepsTakeTheSameInputAsOne) {
    double entered[2] = {0, 0};
    double inputGrid[2] = {0, 0};
    for (int n : {1, 2}) {
        SoilRun run;
        TestGrid& input = run.grid("precipitation", 0.0);
        run.grid("rain_fraction", 2.0);
        ASSERT_EQ(construct(run, packSections()), 0) << run.takeConsole();
        unsatzonmodellklasse& m = *run.model;
        m.setSubStepCount(n);
        m.setSnowInCanopy(false);
        setGrid(run, "temperature", 3.0);
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 4; ++c) m.snowLiquid[r][c][0] = 10.0;
        const double before = soilWater(m, 1, 1);
        double out = 0.0;
        m.beginSubSteps(0, 1, 1, 1, 2001, 0);
        for (int j = 1; j <= n; ++j) {
            // What a sub-step leaves in the input grid must not come back.
            if (j > 1) { EXPECT_EQ(input.data()[1][1], 0.0); }
            subStep(run, 1, 1, j);
            out += outflow(run, 1, 1);
        }
        entered[n - 1] = soilWater(m, 1, 1) - before + out;
        inputGrid[n - 1] = input.data()[1][1];
        // No pack: the collector and the rain both passed.
        EXPECT_NEAR(inputGrid[n - 1], 12.0, 1e-12);
    }
    EXPECT_NEAR(entered[0], 12.0, 1e-8);
    EXPECT_NEAR(entered[1], 12.0, 1e-8);
    EXPECT_NEAR(inputGrid[0], inputGrid[1], 1e-12);
}

// Leaves that take the snow cover's outflow (the soil then reads their
// throughfall) keep part of the water or drip more than came in: the pack
// and the soil get the collector and the rain less what the leaves kept,
// not the leaves' share a second time. Without leaves in between, or with
// the snow cover's outflow as the input, the collector and the rain pass.
TEST(LayeredSnowRun, ThePackTakesWhatPassedTheLeaves) {
    struct Case {
        const char* what;
        bool leaves;
        double outflow, throughfall, entered;
    };
    const Case cases[] = {{"leaves keep 0.4 mm", true, 12.0, 11.6, 11.6},
                          {"leaves drip 0.5 mm", true, 12.0, 12.5, 12.5},
                          {"leaves keep all", true, 12.0, 0.0, 0.0},
                          {"no leaves", false, 12.0, 0.0, 12.0}};
    for (const Case& k : cases) {
        SoilRun run;
        run.grid("precipitation", 0.0);
        run.grid("rain_fraction", 2.0);
        run.grid("snowcover_outflow", k.outflow);
        if (k.leaves) run.grid("throughfall0", k.throughfall);
        ASSERT_EQ(construct(run, packSections()), 0) << run.takeConsole();
        unsatzonmodellklasse& m = *run.model;
        m.setSubStepCount(1);
        m.setSnowInCanopy(false);
        setGrid(run, "temperature", 3.0);
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 4; ++c) m.snowLiquid[r][c][0] = 10.0;
        const double before = soilWater(m, 1, 1);
        m.beginSubSteps(0, 1, 1, 1, 2001, 0);
        subStep(run, 1, 1, 1);
        EXPECT_NEAR(soilWater(m, 1, 1) - before + outflow(run, 1, 1), k.entered, 1e-8) << k.what;
    }
}

// Under a pack holding snow layers the step's input meets the snow, not the
// soil's macropores; a cell without snow lets the same rain into them.
TEST(LayeredSnowRun, NoMacroporesUnderSnowLayers) {
    SoilRun run;
    run.soilTable[1] = SoilTypeEntry();
    run.soilTable[1].parse(&run.diag,
                           "1 loam { method = MultipleHorizons; layers = 6; thickness = 0.15; ksat = 1e-6; "
                           "theta_sat = 0.45; theta_res = 0.05; alpha = 1.5; Par_n = 1.4; PMacroThresh = 1; "
                           "MacroCapacity = 30; CapacityRedu = 0.9; MacroDepth = 0.6; }",
                           "MultipleHorizons");
    run.grid("precipitation", 0.0);
    run.grid("rain_fraction", 20.0);
    ASSERT_EQ(construct(run, packSections()), 0) << run.takeConsole();
    unsatzonmodellklasse& m = *run.model;
    m.setSubStepCount(1);
    m.setSnowInCanopy(false);
    setGrid(run, "temperature", -5.0);
    for (int c = 1; c <= 4; ++c) snowInto(m, 1, c, 30.0, -5.0);
    m.beginSubSteps(0, 1, 1, 1, 2001, 0);
    subStep(run, 1, 1, 1);
    double** macro = run.data("macropore_infiltration");
    for (int c = 1; c <= 4; ++c) {
        EXPECT_LE(m.upperIndexSnow[1][c], S) << "cell 1," << c << " holds snow layers";
        EXPECT_EQ(macro[1][c], 0.0) << "cell 1," << c;
        EXPECT_GT(macro[2][c], 0.0) << "cell 2," << c;
    }
}
