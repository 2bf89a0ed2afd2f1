// Soil types: block form with horizons, line form, global psi_FC.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "config/SoilTable.h"

namespace {

// The parsers report a fatal table error by throwing an int, so the two helpers below turn that
// into a return value that tests can compare. All diagnostics end up in console, which is declared
// before diag because diag is constructed with it.
class SoilParse : public ::testing::Test {
protected:
    std::ostringstream console;
    DiagStream diag{"diag.xml", 4, console};

    // Returns 0 when nothing was thrown. Only int is caught, so an exception of another type
    // leaves the helper and fails the test.
    int parseCode(SoilTypeEntry& e, const std::string& text) {
        try {
            e.parse(&diag, text.c_str(), "MultipleHorizons");
        } catch (int code) {
            return code;
        }
        return 0;
    }
    // Passes format version 2, which reads the whole line; version 1 stops after the sixth value.
    int lineCode(SoilTypeEntry& e, const std::string& line) {
        try {
            e.parseOldMethod(&diag, line.c_str(), 2);
        } catch (int code) {
            return code;
        }
        return 0;
    }
    // Searches everything written since console was last emptied. Tests that loop over cases
    // therefore call console.str("") first, or a message from an earlier case could satisfy a
    // later one.
    bool said(const std::string& text) const { return console.str().find(text) != std::string::npos; }
};

// One number per horizon for two horizons. The text ends in "; " so that further items can be
// appended directly.
const std::string REQUIRED =
    "ksat = 2e-5 1e-5; theta_sat = 0.42 0.40; theta_res = 0.05 0.06; alpha = 1.5 1.2; Par_n = 1.6 1.5; "
    "thickness = 0.05 0.1; ";

// The default layers, "2 3", give horizon 1 two layers and horizon 2 three, five in all. The type
// code is fixed at 3, which the expected messages repeat.
std::string block(const std::string& items, const std::string& layers = "2 3") {
    return "3 loamy_sand { method = MultipleHorizons; layers = " + layers + "; " + items + "}\n";
}

}  // namespace

TEST_F(SoilParse, HorizonsFillTheirLayersAndDefaults) {
    SoilTypeEntry e;
    ASSERT_EQ(parseCode(e, block(REQUIRED)), 0) << console.str();
    EXPECT_EQ(e.code, 3);
    EXPECT_STREQ(e.getName(), "loamy_sand");
    EXPECT_EQ(e.horizonCount, 2);
    EXPECT_EQ(e.layerCount, 5);
    // Index 0 holds the total, 5 = 2 + 3; the horizons start at index 1.
    EXPECT_EQ(e.horizonLayerCounts, (std::vector<int>{5, 2, 3}));
    // Per-layer lists have layerCount + 1 entries. Layers count from 1, and index 0 repeats the
    // top horizon's value, hence three times 0.42 here for a horizon of two layers.
    EXPECT_EQ(e.theta_sat, (std::vector<double>{0.42, 0.42, 0.42, 0.40, 0.40, 0.40}));
    EXPECT_EQ(e.thickness, (std::vector<double>{0.05, 0.05, 0.05, 0.1, 0.1, 0.1}));
    // 2 * 0.05 + 3 * 0.1 = 0.4; the entry at index 0 is not part of the sum.
    EXPECT_DOUBLE_EQ(e.totalDepth, 0.4);
    EXPECT_DOUBLE_EQ(e.EvapMaxDepth, 0.05);
    EXPECT_EQ(e.psi_FC, std::vector<double>(6, 200.0));
    EXPECT_TRUE(e.psiFCDefaulted);
    EXPECT_EQ(e.Par_tau, std::vector<double>(6, 0.5));
    EXPECT_DOUBLE_EQ(e.Par_m[4], 1.0 - 1.0 / 1.5);
    EXPECT_EQ(e.DryDensity, std::vector<double>(6, -1.0));
    // The factor is 1 / 3.6e6, which turns mm/h into m/s; the default is 1000 before conversion.
    EXPECT_DOUBLE_EQ(e.PMacroThresh, 1000.0 * 2.7777777777777776e-7);
    EXPECT_DOUBLE_EQ(e.MacroCapacity, 0.0);
    EXPECT_DOUBLE_EQ(e.MacroDepth, 1.0);
    EXPECT_DOUBLE_EQ(e.CapacityRedu, 1.0);
    EXPECT_DOUBLE_EQ(e.maxratio, 1000.0);
    EXPECT_DOUBLE_EQ(e.FCap, 25.0);
    EXPECT_DOUBLE_EQ(e.mSB, 35.0);
    // The difference of mSB and FCap in percent, as a fraction: (35 - 25) / 100 = 0.1.
    EXPECT_DOUBLE_EQ(e.storageRange, 0.1);
    EXPECT_DOUBLE_EQ(e.ksat_topmodel, 1e-5);
    EXPECT_DOUBLE_EQ(e.suction, 300.0);
    EXPECT_DOUBLE_EQ(e.MaxInterflowDepth, 2.0);
    EXPECT_DOUBLE_EQ(e.KMinFrozenSoil, -1.0);
    // With KMinFrozenSoil at its default of -1 there is no logarithm to take, so a fixed number
    // stands in its place.
    EXPECT_DOUBLE_EQ(e.logKMinFrozenSoil, -20.0);
    EXPECT_FALSE(e.isArcVeg());
    EXPECT_DOUBLE_EQ(e.grainSize[2], 0.3334);
    EXPECT_DOUBLE_EQ(e.siltingUpParameters[10], 0.0);
    // k_recession 1 leaves ksat as given.
    EXPECT_EQ(e.ksat, (std::vector<double>{2e-5, 2e-5, 2e-5, 1e-5, 1e-5, 1e-5}));
    EXPECT_EQ(e.conductivityStepCount, 30);
    ASSERT_EQ(e.freezingShiftTable.size(), 6u);
    // Steps 0 to 1000 inclusive, so 1001 entries for each layer.
    EXPECT_EQ(e.freezingShiftTable[5].size(), 1001u);
    EXPECT_FALSE(said("scaled")) << "a scaling of 1 says nothing";
}

TEST_F(SoilParse, OptionalItemsWhenGiven) {
    const std::string items = REQUIRED +
                              "psi_FC = 300 400; Par_tau = 0.3; PMacroThresh = 3600000; MacroCapacity = 36; "
                              "KMinFrozenSoil = 1e-8; isArcVegType = 2; EvapMaxDepth = 0.3; FCap = 20; mSB = 40; "
                              "GrainSizeDist = 0.5 0.2 0.2 0.1 0 0 0; SU_PAR07 = 4.5; Par_m = 0.4 0.5;";
    SoilTypeEntry e;
    ASSERT_EQ(parseCode(e, block(items)), 0) << console.str();
    EXPECT_EQ(e.psi_FC, (std::vector<double>{300, 300, 300, 400, 400, 400}));
    EXPECT_FALSE(e.psiFCDefaulted);
    EXPECT_EQ(e.Par_tau, std::vector<double>(6, 0.3)) << "the last number repeats for later horizons";
    // Given values are converted just as the defaults are: 3600000 / 3.6e6 = 1, and 36 / 3.6e6 =
    // 1e-5 for MacroCapacity.
    EXPECT_DOUBLE_EQ(e.PMacroThresh, 1.0);
    EXPECT_DOUBLE_EQ(e.MacroCapacity, 1e-5);
    EXPECT_DOUBLE_EQ(e.logKMinFrozenSoil, std::log(1e-8));
    EXPECT_TRUE(e.isArcVeg());
    EXPECT_DOUBLE_EQ(e.EvapMaxDepth, 0.3);
    EXPECT_DOUBLE_EQ(e.storageRange, 0.2);
    EXPECT_DOUBLE_EQ(e.grainSize[3], 0.1);
    EXPECT_DOUBLE_EQ(e.siltingUpParameters[7], 4.5);
    // A given Par_m wins over the derived one, which would be 1 - 1 / 1.5 = 0.333 for this layer.
    EXPECT_DOUBLE_EQ(e.Par_m[5], 0.5);
}

TEST_F(SoilParse, SubstringKeysAndRepeatedValues) {
    // "ksat" is first found inside "ksat_topmodel".
    SoilTypeEntry e;
    // The order matters: ksat_topmodel stands in front of REQUIRED, so its 3e-5 is met before the
    // real ksat list. That single number then serves both horizons and fills all six entries.
    ASSERT_EQ(parseCode(e, block("ksat_topmodel = 3e-5; " + REQUIRED)), 0);
    EXPECT_EQ(e.ksat, std::vector<double>(6, 3e-5));
    // One number for three horizons fills them all.
    SoilTypeEntry three;
    std::string items = REQUIRED;
    // 16 is the length of the text being replaced, so the semicolon after it survives.
    items.replace(items.find("ksat = 2e-5 1e-5"), 16, "ksat = 1e-5");
    ASSERT_EQ(parseCode(three, block(items, "1 1 2")), 0);
    EXPECT_EQ(three.ksat, std::vector<double>(5, 1e-5));
    // A block on one line needs nothing more; KMinFrozenSoil 0 has no logarithm.
    SoilTypeEntry zero;
    ASSERT_EQ(parseCode(zero, block(REQUIRED + "KMinFrozenSoil = 0;")), 0);
    // This is the logarithm of about 1e-12, a finite floor in place of minus infinity.
    EXPECT_DOUBLE_EQ(zero.logKMinFrozenSoil, -27.631);
}

TEST_F(SoilParse, ThicknessScaling) {
    SoilTypeEntry e;
    ASSERT_EQ(parseCode(e, block(REQUIRED + "ThicknessScaling = 2;")), 0);
    EXPECT_EQ(e.thickness, (std::vector<double>{0.1, 0.1, 0.1, 0.2, 0.2, 0.2}));
    EXPECT_DOUBLE_EQ(e.totalDepth, 0.8);
    // The default is taken before the scaling is applied, so it stays 0.05 although layer 1 is now
    // 0.1 thick.
    EXPECT_DOUBLE_EQ(e.EvapMaxDepth, 0.05) << "the unscaled top layer";
    EXPECT_TRUE(said("Soil layers for soil type 3 will be scaled by a factor of 2"));
}

TEST_F(SoilParse, KsatRecessionWithDepth) {
    // Horizon 1: two layers of 0.1 m with k 0.5; horizon 2: one of 0.2 m with
    // k 0.8. Midpoints below the surface: 0.05, 0.15, 0.3.
    const std::string base =
        "ksat = 1 1; theta_sat = 0.4; theta_res = 0.05; alpha = 1.5; Par_n = 1.6; thickness = 0.1 0.2; "
        "k_recession = 0.5 0.8; ";
    // ksat is 1 throughout, so each result is the bare factor k^depth. The depth counts from the
    // top of the layer's own horizon: layer 3 has its midpoint at 0.3 and its horizon starts at
    // 0.2, giving 0.8^0.1. A layer whose midpoint lies below maxDepth keeps its ksat, as layer 3
    // does at 0.25 and all three do at 0.
    const struct {
        double maxDepth;
        std::vector<double> expected;  // layers 1..3
    } cases[] = {
        {0.25, {std::pow(0.5, 0.05), std::pow(0.5, 0.15), 1.0}},
        {0.4, {std::pow(0.5, 0.05), std::pow(0.5, 0.15), std::pow(0.8, 0.1)}},
        {0.0, {1.0, 1.0, 1.0}},
    };
    for (const auto& c : cases) {
        SoilTypeEntry e;
        std::ostringstream item;
        item << "MaxInterflowDepth = " << c.maxDepth << ";";
        ASSERT_EQ(parseCode(e, block(base + item.str(), "2 1")), 0);
        for (int l = 1; l <= 3; ++l) EXPECT_NEAR(e.ksat[l], c.expected[l - 1], 1e-15) << c.maxDepth << " layer " << l;
    }
}

TEST_F(SoilParse, GrainSizeDistribution) {
    // Each refused set of seven breaks one rule only; the zero and negative sand and silt cases
    // still add up to 1. The first two rows bracket the tolerance on the sum: 1.00005 passes and
    // 1.0002 does not.
    const struct {
        const char* fractions;
        const char* message;  // nullptr: accepted
    } cases[] = {
        {"0.5 0.2 0.30005 0 0 0 0", nullptr},
        {"0.5 0.2 0.3002 0 0 0 0", "sum of all fractions (sand, silt, clay, stones1..4) must be 1.0\n soil type: 3\n{"},
        {"0 0.5 0.5 0 0 0 0", "Grainsize distribution: fraction of sand must be > 0 \nsoil type: 3\n{"},
        {"0.6 0.5 -0.1 0 0 0 0", "all grain size fractions must be >= 0 (sand must be >0)\nsoil type: 3\n{"},
        {"0.6 0.4", nullptr},  // too few numbers: reported as unreadable
    };
    for (const auto& c : cases) {
        console.str("");
        SoilTypeEntry e;
        const int code = parseCode(e, block(REQUIRED + "GrainSizeDist = " + c.fractions + ";"));
        // A null message alone does not mean success: the row with too few numbers has no specific
        // message either, so it is singled out by its text.
        const bool accepted = c.message == nullptr && std::string(c.fractions) != "0.6 0.4";
        EXPECT_EQ(code, accepted ? 0 : 29) << c.fractions;
        if (c.message != nullptr) {
            EXPECT_TRUE(said(c.message)) << c.fractions << "\n" << console.str();
        }
        // A refused distribution also brings the general message, after which the block is echoed
        // from its brace on.
        if (!accepted) {
            EXPECT_TRUE(said("Soil table code 3: some values could not be read\n{")) << c.fractions;
        }
    }
}

TEST_F(SoilParse, BlockFailuresStopWith29) {
    std::string noThetaRes = REQUIRED;
    // The misspelt key has the same length, so only the look-up of theta_res changes and the rest
    // of the block stays valid.
    noThetaRes.replace(noThetaRes.find("theta_res"), 9, "theta_rex");
    std::string wordKsat = REQUIRED;
    wordKsat.replace(wordKsat.find("2e-5 1e-5"), 9, "fast slow");
    // Blocks with a brace are echoed from the brace on; the one without is echoed from its start,
    // which is why the expected endings differ.
    const struct {
        const char* what;
        std::string text;
        const char* message;
    } cases[] = {
        {"no method word", "3 loamy { layers = 2; }", "soil table definition method unknown 3 loamy {"},
        {"no brace", "3 loamy MultipleHorizons layers = 2;", "Soil table code 3: some values could not be read\n3 loamy"},
        {"missing required list", block(noThetaRes), "Soil table code 3: some values could not be read\n{ method"},
        {"missing layers", "3 loamy { method = MultipleHorizons; " + REQUIRED + "}",
         "Soil table code 3: some values could not be read\n{"},
        {"no number in a list", block(wordKsat), "Soil table code 3: some values could not be read\n{"},
        {"no layer at all", block(REQUIRED, "0"), "Soil table code 3: some values could not be read\n{"},
    };
    for (const auto& c : cases) {
        console.str("");
        SoilTypeEntry e;
        EXPECT_EQ(parseCode(e, c.text), 29) << c.what;
        EXPECT_TRUE(said(c.message)) << c.what << "\n" << console.str();
    }
}

TEST_F(SoilParse, LineForm) {
    SoilTypeEntry e;
    ASSERT_EQ(lineCode(e, "2 loam 20 30 4e-5 250 1 0.45 0.05 1.5 1.6 4 0.2 900 0.1\n"), 0) << console.str();
    EXPECT_EQ(e.code, 2);
    EXPECT_STREQ(e.getName(), "loam");
    EXPECT_EQ(e.layerCount, 4);
    EXPECT_DOUBLE_EQ(e.storageRange, 0.1);
    EXPECT_DOUBLE_EQ(e.maxratio, 900);
    // The first 0.2 m is split into a top layer of 0.05 and a remainder of 0.15, while index 0
    // keeps the undivided 0.2. Layers 1 to 4 thus add up to 0.6, not 0.8.
    EXPECT_EQ(e.thickness, (std::vector<double>{0.2, 0.05, 0.2 - 0.05, 0.2, 0.2}));
    // Depths of the layer midpoints, except for layer 2: it uses 0.1, the middle of the undivided
    // first 0.2 m, and not 0.125, the middle of its own span.
    const double exponents[] = {0.025, 0.1, 0.3, 0.5};
    for (int l = 1; l <= 4; ++l) EXPECT_NEAR(e.ksat[l], 4e-5 * std::pow(0.1, exponents[l - 1]), 1e-18) << l;
    EXPECT_DOUBLE_EQ(e.Par_m[3], 1.0 - 1.0 / 1.6);
    EXPECT_DOUBLE_EQ(e.Par_tau[0], 0.5);
    EXPECT_DOUBLE_EQ(e.theta_res[4], 0.05);
    // The lists the global psi_FC step and the soil model read exist.
    EXPECT_EQ(e.psi_FC, std::vector<double>(5, 200.0));
    EXPECT_EQ(e.DryHeatCapacity, std::vector<double>(5, -1.0));
    EXPECT_NEAR(e.totalDepth, 0.6, 1e-12);

    // Below 2 m the exponent stops growing: layer i keeps layer i-1's value.
    SoilTypeEntry deep;
    // With layers of 1 m, the midpoint of layer 3 is at 1.5 and that of layer 4 at 2.5, past the
    // limit.
    ASSERT_EQ(lineCode(deep, "2 loam 20 30 4e-5 250 1 0.45 0.05 1.5 1.6 4 1.0 900 0.1"), 0);
    EXPECT_NEAR(deep.ksat[3], 4e-5 * std::pow(0.1, 1.5), 1e-18);
    EXPECT_DOUBLE_EQ(deep.ksat[4], deep.ksat[3]);

    // Version 1 reads only the first six values.
    SoilTypeEntry v1;
    // Called without the helper, so an int thrown here would fail the test.
    v1.parseOldMethod(&diag, "5 sand 20 30 4e-5 250", 1);
    EXPECT_EQ(v1.layerCount, 0);
    EXPECT_DOUBLE_EQ(v1.suction, 250);
}

TEST_F(SoilParse, LineFormFailuresStopWith30) {
    // The last three lines each end one value later than the one before and bring only their own
    // message; the first three also bring the general one.
    const struct {
        const char* line;
        const char* first;
        bool second;  // followed by "soil table code 2: some values could not be read"
    } cases[] = {
        {"2 loam 20 30 4e-5 250 2 0.45 0.05 1.5 1.6 4 0.2 900 0.1",
         "error reading soil parameters for soil type 2: only old method 1 (van-Genuchten Parameter) is "
         "supported in Quorv newer than 6.4.\nUse the new soil type table format instead.",
         true},
        {"2 loam 20 30 4e-5 250 1 0.45 0.05 1.5 1.6 4 0.05 900 0.1",
         "\nerror soil type 2:\nthickness of single layers (here 0.05 m)\nhas to be at minimum twice as thick as "
         "the\nthickness of the top layer (here 0.05 m)",
         true},
        {"2 loam 20 30 4e-5 250 1 0.45 0.05 1.5 x", nullptr, true},
        {"2 loam 20 30 4e-5 250 1 0.45 0.05 1.5 1.6 4", "error reading layer thickness for soiltype 2", false},
        {"2 loam 20 30 4e-5 250 1 0.45 0.05 1.5 1.6 4 0.2", "error reading maxratio for soil type 2", false},
        {"2 loam 20 30 4e-5 250 1 0.45 0.05 1.5 1.6 4 0.2 900", "error reading k reduction for soil type 2", false},
    };
    for (const auto& c : cases) {
        console.str("");
        SoilTypeEntry e;
        EXPECT_EQ(lineCode(e, c.line), 30) << c.line;
        if (c.first != nullptr) {
            EXPECT_TRUE(said(c.first)) << c.line << "\n" << console.str();
        }
        // Compared with the flag instead of merely expected, so an unwanted general message fails
        // as well.
        EXPECT_EQ(said(std::string("soil table code 2: some values could not be read\n") + c.line), c.second)
            << c.line << "\n" << console.str();
    }
}

TEST_F(SoilParse, GlobalPsiFC) {
    SoilTypeEntry own, defaulted;
    ASSERT_EQ(parseCode(own, block(REQUIRED + "psi_FC = 300;")), 0);
    ASSERT_EQ(parseCode(defaulted, block(REQUIRED)), 0);
    // Flag 1 replaces only a defaulted psi_FC, 0 replaces a given one too, and 2 leaves both
    // alone.
    const struct {
        int flag;
        double own, defaulted;
    } cases[] = {{1, 300, 150}, {0, 150, 150}, {2, 300, 200}};
    for (const auto& c : cases) {
        // Fresh copies for each flag, since applyGlobalPsiFC overwrites the list and would spoil
        // the next case.
        SoilTypeEntry a = own, b = defaulted;
        a.applyGlobalPsiFC(150, c.flag);
        b.applyGlobalPsiFC(150, c.flag);
        EXPECT_EQ(a.psi_FC, std::vector<double>(6, c.own)) << c.flag;
        EXPECT_EQ(b.psi_FC, std::vector<double>(6, c.defaulted)) << c.flag;
    }
}
