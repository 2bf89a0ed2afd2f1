/*
 * Reads the soil table of the control file and turns each entry into a SoilTypeEntry with
 * parameters per layer and ready look-up tables. readSoilTable decides entry by entry between two
 * notations: a braced block goes through parse and parseBlock, a single line through
 * parseOldMethod. Both size the layer lists first, then fill them, and build the tables after the
 * van Genuchten parameters are known, because the tables are computed from them. Layer lists run
 * from 1 to layerCount, with an extra element 0. A last pass may overwrite psi_FC from a global
 * section before the array is handed to the caller.
 */
#include "config/SoilTable.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sstream>

#include "base/ControlSections.h"
#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/keyvalue.h"
#include "base/StrictNumber.h"
#include "base/modelobject.h"
#include "config/MessageText.h"
#include "config/TableEntries.h"

namespace {

// A value of the block that could not be read; turned into the table's
// "some values could not be read" report, after `detail` when a rule the
// value breaks has one.
struct BlockReadFailure {
    // Stays empty when a value is missing or malformed; the grain size rules fill it.
    std::string detail;
};

// Applies to both notations: a name of 200 characters is refused.
constexpr int MAX_NAME_LENGTH = 199;

// Leading number of the value text, 0 when it holds none; only when the key
// occurs.
bool optionalNumber(const std::string& block, const char* key, double& target) {
    // A missing key leaves target untouched, so a caller can store its default beforehand and
    // ignore the result.
    if (block.find(key) == std::string::npos) return false;
    readKeyValueDouble(block, key, target);
    return true;
}

// An optional number of the block with the value it has when absent.
struct OptionalNumber {
    const char* key;
    double* field;
    double fallback;
};

// Stores each fallback before looking for the key, since optionalNumber does not write when the
// key is absent.
void readOptionalNumbers(const std::string& block, std::initializer_list<OptionalNumber> numbers) {
    for (const OptionalNumber& n : numbers) {
        *n.field = n.fallback;
        optionalNumber(block, n.key, *n.field);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Block form

void SoilTypeEntry::parse(DiagStream* diag, const char* text, const char* /*methodWord*/,
                          const TableEntryPlace& place) {
    // A null text becomes an empty one, which then fails the method test below.
    const std::string whole = text != nullptr ? text : "";
    if (whole.find("MultipleHorizons") == std::string::npos) {
        fatalError(diag, messageText("FATAL: soil table definition method unknown ", whole).c_str(),
                   ErrorCode::TableEntry);
    }
    auto unreadable = [&](const std::string& shown) {
        return messageText("FATAL: Soil table code ", code, ": some values could not be read", place.shown(), "\n",
                           shown);
    };
    {
        std::istringstream in(whole);
        std::string word;
        // The code in the text replaces the running index that readSoilTable stored in the entry.
        if (!(in >> code >> word) || word.size() > static_cast<size_t>(MAX_NAME_LENGTH))
            fatalError(diag, unreadable(whole), ErrorCode::TableEntry);
        name = word;
    }
    const size_t brace = whole.find('{');
    // The substr below cannot work without a brace, so this step relies on fatalError not
    // returning.
    if (brace == std::string::npos) fatalError(diag, unreadable(whole), ErrorCode::TableEntry);
    const std::string fromBrace = whole.substr(brace);
    try {
        // parseBlock throws BlockReadFailure for values it cannot use, and the handler adds the
        // soil code, the place and the block text. A range error from checkPhysicalRanges is
        // reported there directly and does not pass through this handler.
        parseBlock(diag, fromBrace);
    } catch (const BlockReadFailure& failure) {
        fatalError(diag, failure.detail, unreadable(fromBrace), ErrorCode::TableEntry);
    }
}

// Works in two modes, chosen by horizons. While it is below 1, the list gives the layer count of
// each horizon; afterwards each list gives one number per horizon, spread over that horizon's
// layers. Returns the number of layers covered, or 0 when the key is missing. In the second mode
// perLayer must already have layerCount + 1 elements.
int SoilTypeEntry::readHorizonList(const std::string& text, const char* key, std::vector<double>& perLayer,
                                   int& horizons) {
    std::string value;
    if (!findKeyValueText(text, key, value)) return 0;
    // Each word whole: "0.3x" or "nan" must not pass as 0.3 or end the list
    // early with the last number repeated.
    std::vector<std::string> words;
    splitString(value, " \t;,\r\n", words);
    // Element 0 of horizonLayerCounts collects the total. "2 3" gives {5, 2, 3}, so layerCount is
    // 5; perLayer is not touched in this mode.
    if (horizons < 1) {
        horizons = static_cast<int>(words.size());
        horizonLayerCounts.assign(horizons + 1, 0);
        for (int h = 1; h <= horizons; ++h) {
            if (!parseStrictInt(words[h - 1], horizonLayerCounts[h]) || horizonLayerCounts[h] < 0)
                throw BlockReadFailure{};
            horizonLayerCounts[0] += horizonLayerCounts[h];
        }
        layerCount = horizonLayerCounts[0];
        return layerCount;
    }
    // Fewer numbers than horizons: the last one holds for the rest.
    if (words.empty() || static_cast<int>(words.size()) > horizons) throw BlockReadFailure{};
    double last = 0.0;
    int layer = 0;
    for (int h = 1; h <= horizons; ++h) {
        if (h <= static_cast<int>(words.size()) && !parseStrictDouble(words[h - 1], last)) throw BlockReadFailure{};
        // With layer counts 2 and 3, the list "1e-5 1e-6" puts 1e-5 into layers 1 and 2 and 1e-6
        // into layers 3 to 5. A horizon with 0 layers still uses up its number but fills nothing.
        for (int k = 0; k < horizonLayerCounts[h]; ++k) perLayer[++layer] = last;
    }
    // allocateTables also builds look-up tables for element 0, which therefore needs usable
    // parameters; it takes those of the top layer.
    perLayer[0] = perLayer[1];
    return layer;
}

bool SoilTypeEntry::readGrainSizeDistribution(const std::string& text) {
    std::string value;
    if (!findKeyValueText(text, "GrainSizeDist", value)) return false;
    std::istringstream in(value);
    // Once the key is present, every fraction has to be readable. The stream splits at white
    // space, so a comma between numbers fails.
    for (double& f : grainSize) {
        if (!(in >> f)) throw BlockReadFailure{};
    }
    return true;
}

// Stops at the first broken rule of the topmost faulty layer. The conditions are written as
// negated requirements so that NaN, for which every comparison is false, counts as broken; the
// 1e300 bounds keep out infinity.
void SoilTypeEntry::checkPhysicalRanges(DiagStream* diag) const {
    for (int l = 1; l <= layerCount; ++l) {
        const char* broken = nullptr;
        double value = 0.0;
        const char* rule = "";
        if (!(theta_res[l] >= 0.0 && theta_res[l] < theta_sat[l])) {
            broken = "theta_res", value = theta_res[l], rule = "0 <= theta_res < theta_sat";
        } else if (!(theta_sat[l] <= 1.0)) {
            broken = "theta_sat", value = theta_sat[l], rule = "theta_res < theta_sat <= 1";
        } else if (!(ksat[l] >= 0.0 && ksat[l] < 1e300)) {
            broken = "ksat", value = ksat[l], rule = "ksat >= 0 and finite";
        } else if (!(Par_n[l] > 1.0 && Par_n[l] < 1e300)) {
            // With n above 1, the default Par_m = 1 - 1 / n is positive, and the slope formula in
            // buildSaturationTables starts from 0 at 0 degrees.
            broken = "Par_n", value = Par_n[l], rule = "Par_n > 1";
        } else if (!(alpha[l] > 0.0 && alpha[l] < 1e300)) {
            broken = "alpha", value = alpha[l], rule = "alpha > 0";
        } else if (!(thickness[l] > 0.0 && thickness[l] < 1e300)) {
            broken = "thickness", value = thickness[l], rule = "thickness > 0";
        }
        if (!broken) continue;
        fatalError(diag,
                   messageText("FATAL: Soil table code ", code, ", layer ", l, ": ", broken, " = ", value,
                               " is out of range (", rule, ")")
                       .c_str(),
                   ErrorCode::TableEntry);
    }
}

// Needs layerCount to be set. All lists get one element more than there are layers, so that layer
// numbers serve as indices, and any earlier content is replaced by zeros.
void SoilTypeEntry::allocateLayers() {
    const size_t n = static_cast<size_t>(layerCount) + 1;
    for (std::vector<double>* a : {&thickness, &ksat, &theta_sat, &theta_res, &psi_FC, &Par_m, &Par_n, &alpha,
                                   &Par_tau, &k_recession, &DryHeatCapacity, &DryDensity, &DryThermalConduct}) {
        a->assign(n, 0.0);
    }
}

// To be called once alpha, Par_n, Par_m, Par_tau and both water contents are final: later changes
// to them would not reach the tables.
void SoilTypeEntry::allocateTables() {
    conductivityStepCount = SOIL_STEP_COUNT;
    suctionStepCount = SOIL_STEP_COUNT;
    const size_t n = static_cast<size_t>(layerCount) + 1;
    thetaAtConductivityStep.assign(n, StepTable{});
    relConductivityAtStep.assign(n, StepTable{});
    thetaAtSuctionStep.assign(n, StepTable{});
    suctionStep.assign(n, StepTable{});
    suctionStepsFall.assign(n, 0);
    for (int layer = 0; layer <= layerCount; ++layer) buildLookupTables(layer);
    // The freezing tables are just sized and zeroed here. Their content comes from
    // buildSaturationTables, which needs the suction per degree as an argument. The extra element
    // holds the last step, freezingStepCount itself.
    const std::vector<double> empty(static_cast<size_t>(freezingStepCount) + 1, 0.0);
    liquidSaturationTable.assign(n, empty);
    liquidSaturationSlopeTable.assign(n, empty);
    freezingShiftTable.assign(n, empty);
}

void SoilTypeEntry::parseBlock(DiagStream* diag, const std::string& text) {
    std::vector<double> unused;
    horizonCount = 0;
    // The layer counts have to come first: they set horizonCount and layerCount, which size the
    // lists and tell readHorizonList how to spread every later list.
    if (readHorizonList(text, "layers", unused, horizonCount) == 0) throw BlockReadFailure{};
    // A soil without layers has nothing the soil model could compute on.
    if (horizonCount < 1 || layerCount < 1) throw BlockReadFailure{};
    allocateLayers();

    const struct {
        const char* key;
        std::vector<double>* list;
    } required[] = {{"ksat", &ksat},   {"theta_sat", &theta_sat}, {"theta_res", &theta_res},
                    {"alpha", &alpha}, {"Par_n", &Par_n},         {"thickness", &thickness}};
    for (const auto& r : required) {
        if (readHorizonList(text, r.key, *r.list, horizonCount) == 0) throw BlockReadFailure{};
    }
    // Default is the top layer's thickness as written in the block, before ThicknessScaling. A
    // thickness of 0.1 with a factor of 2 leaves 0.1 here while the layer becomes 0.2.
    EvapMaxDepth = thickness[1];

    isArcVegType = 0.0;
    // True when the key occurs and its number is not 0.
    arcVegType = optionalNumber(text, "isArcVegType", isArcVegType) && isArcVegType != 0.0;
    optionalNumber(text, "EvapMaxDepth", EvapMaxDepth);

    ThicknessScaling = 1.0;
    optionalNumber(text, "ThicknessScaling", ThicknessScaling);
    if (ThicknessScaling != 1.0) {
        *diag << "INFO: Soil layers for soil type " << code << " will be scaled by a factor of " << ThicknessScaling
              << "[end-entry]";
        for (double& t : thickness) t *= ThicknessScaling;
    }
    // Runs after the scaling, so a zero or negative factor is caught by the thickness rule, and
    // before totalDepth and the tables use the values.
    checkPhysicalRanges(diag);
    totalDepth = 0.0;
    for (int l = 1; l <= layerCount; ++l) totalDepth += thickness[l];

    if (readGrainSizeDistribution(text)) {
        double sum = 0.0;
        for (double f : grainSize) sum += f;
        bool negative = false;
        for (int k = 1; k < 7; ++k) negative = negative || grainSize[k] < 0.0;
        if (!(grainSize[0] > 0.0)) {
            throw BlockReadFailure{messageText(
                "FATAL: Grainsize distribution: fraction of sand must be > 0 \nsoil type: ", code, "\n", text)};
        }
        if (negative) {
            throw BlockReadFailure{messageText(
                "FATAL: Grainsize distribution: all grain size fractions must be >= 0 (sand must be >0)\n"
                "soil type: ",
                code, "\n", text)};
        }
        // Rounded input passes within 0.0001: three times 0.33333 sums to 0.99999 and is accepted,
        // three times 0.33 sums to 0.99 and is refused.
        if (std::fabs(sum - 1.0) > 0.0001) {
            throw BlockReadFailure{messageText(
                "FATAL: Grainsize distribution: sum of all fractions (sand, silt, clay, stones1..4) must be "
                "1.0\n soil type: ",
                code, "\n", text)};
        }
    } else {
        // The third value is one digit higher so that the defaults add up to 1 as the rule above
        // demands.
        const double defaults[7] = {0.3333, 0.3333, 0.3334, 0.0, 0.0, 0.0, 0.0};
        for (int k = 0; k < 7; ++k) grainSize[k] = defaults[k];
    }

    for (int k = 0; k <= 10; ++k) {
        char key[16];
        // The number has two digits, so the keys run from SU_PAR00 to SU_PAR10.
        std::snprintf(key, sizeof key, "SU_PAR%.02d", k);
        siltingUpParameters[k] = 0.0;
        optionalNumber(text, key, siltingUpParameters[k]);
    }

    if (readHorizonList(text, "psi_FC", psi_FC, horizonCount) > 0) {
        psiFCDefaulted = false;
    } else {
        psi_FC.assign(layerCount + 1, 200.0);
        // Remembers that the 200 is a default; applyGlobalPsiFC with flag 1 replaces psi_FC just
        // for such types.
        psiFCDefaulted = true;
    }
    if (readHorizonList(text, "Par_tau", Par_tau, horizonCount) == 0) Par_tau.assign(layerCount + 1, 0.5);
    if (readHorizonList(text, "k_recession", k_recession, horizonCount) == 0) {
        // A factor of 1 leaves ksat unchanged in the recession loop at the end, since 1 to any
        // power is 1.
        for (int l = 1; l <= layerCount; ++l) k_recession[l] = 1.0;
    }

    readOptionalNumbers(text, {{"PMacroThresh", &PMacroThresh, 1000.0},
                               {"MacroCapacity", &MacroCapacity, 0.0},
                               {"CapacityRedu", &CapacityRedu, 1.0},
                               {"MacroDepth", &MacroDepth, 1.0}});

    if (readHorizonList(text, "DryHeatCapacity", DryHeatCapacity, horizonCount) == 0)
        DryHeatCapacity.assign(layerCount + 1, -1.0);
    if (readHorizonList(text, "DryDensity", DryDensity, horizonCount) == 0) DryDensity.assign(layerCount + 1, -1.0);
    if (readHorizonList(text, "DryThermalConduct", DryThermalConduct, horizonCount) == 0)
        DryThermalConduct.assign(layerCount + 1, -1.0);

    if (optionalNumber(text, "KMinFrozenSoil", KMinFrozenSoil)) {
        // frozenConductivity interpolates with natural logarithms, so the log is stored once here.
        // Zero and negative input has no logarithm and gets -27.631, which corresponds to about
        // 1e-12. Without the key both members keep their values.
        logKMinFrozenSoil = KMinFrozenSoil > 0.0 ? std::log(KMinFrozenSoil) : -27.631;
    }

    // Converted after the fallbacks are in place, so the default is scaled too: 1000 becomes about
    // 2.78e-4.
    PMacroThresh *= 2.7777777777777776e-7;
    MacroCapacity *= 2.7777777777777776e-7;

    readOptionalNumbers(text, {{"maxratio", &maxratio, 1000.0},
                               {"FCap", &FCap, 25.0},
                               {"mSB", &mSB, 35.0},
                               {"ksat_topmodel", &ksat_topmodel, 1e-5},
                               {"suction", &suction, 300.0}});
    // The defaults give (35 - 25) * 0.01 = 0.1.
    storageRange = (mSB - FCap) * 0.01;

    if (readHorizonList(text, "Par_m", Par_m, horizonCount) == 0) {
        // The usual van Genuchten link between the two shape parameters: n = 2 gives m = 0.5.
        for (int l = 0; l <= layerCount; ++l) Par_m[l] = Par_n[l] == 0.0 ? 0.0 : 1.0 - 1.0 / Par_n[l];
    }
    MaxInterflowDepth = 2.0;
    optionalNumber(text, "MaxInterflowDepth", MaxInterflowDepth);

    // The tables hold conductivity relative to ksat, so the recession below can still change ksat
    // without making them stale.
    allocateTables();

    // Recession of ksat with depth: Z is the midpoint depth below the top of
    // the layer's horizon, Y below the soil surface.
    double y = 0.0;
    int layer = 0;
    for (int h = 1; h <= horizonCount; ++h) {
        double z = 0.0;
        for (int k = 0; k < horizonLayerCounts[h]; ++k) {
            ++layer;
            const double half = 0.5 * thickness[layer];
            const double previousHalf = layer > 1 ? 0.5 * thickness[layer - 1] : 0.0;
            // Each step goes from one layer's midpoint to the next. Horizons of two 0.1 layers and
            // one 0.4 layer give y = 0.05, 0.15, 0.4 but z = 0.05, 0.15, 0.2, because z restarts
            // with each horizon.
            z = (k == 0) ? half : z + previousHalf + half;
            y = (layer == 1) ? half : y + previousHalf + half;
            // y grows with every layer, so all deeper layers would exceed the limit too and keep
            // their ksat. This leaves the whole method: a step added after the loops would be
            // skipped for deep profiles.
            if (y > MaxInterflowDepth) return;
            ksat[layer] *= std::pow(k_recession[layer], z);
        }
    }
}

// ---------------------------------------------------------------------------
// Line form

void SoilTypeEntry::parseOldMethod(DiagStream* diag, const char* line, int soilModelVersion,
                                   const TableEntryPlace& place) {
    const std::string text = line != nullptr ? line : "";
    std::istringstream in(text);
    std::string word;
    auto unreadable = [&]() {
        fatalError(diag,
                   messageText("FATAL: soil table code ", code, ": some values could not be read", place.shown(),
                               "\n", text),
                   ErrorCode::TableLine);
    };
    in >> code >> word >> FCap >> mSB >> ksat_topmodel >> suction;
    // One test after the whole chain is enough, because a stream that has failed once stays failed
    // for the reads that follow.
    if (!in || word.size() > static_cast<size_t>(MAX_NAME_LENGTH)) unreadable();
    name = word;
    storageRange = (mSB - FCap) * 0.01;
    // For other soil model versions the entry ends here, without layer lists or look-up tables.
    if (soilModelVersion != 2) return;

    double thetaSat, thetaRes, a, n;
    in >> method >> thetaSat >> thetaRes >> a >> n >> layerCount;
    // A soil without layers has nothing the soil model could compute on.
    if (!in || layerCount < 1) unreadable();
    if (method != 1) {
        *diag << "FATAL: error reading soil parameters for soil type " << code
              << ": only old method 1 (van-Genuchten Parameter) is supported in Quorv newer than 6.4.\n"
              << "Use the new soil type table format instead." << "[end-entry]";
        unreadable();
    }
    double t;
    if (!(in >> t)) {
        fatalError(diag, messageText("FATAL: error reading layer thickness for soiltype ", code).c_str(),
                   ErrorCode::TableLine);
    }
    // Layer 2 is given t - 0.05 below, so t = 0.1 is the smallest value that leaves it as thick as
    // the top layer.
    if (t < 0.1) {
        *diag << "FATAL: \nerror soil type " << code << ":\nthickness of single layers (here " << t
              << " m)\nhas to be at minimum twice as thick as the\nthickness of the top layer (here " << 0.05
              << " m)" << "[end-entry]";
        unreadable();
    }
    if (!(in >> maxratio)) {
        fatalError(diag, messageText("FATAL: error reading maxratio for soil type ", code).c_str(),
                   ErrorCode::TableLine);
    }
    if (!(in >> kReduction)) {
        fatalError(diag, messageText("FATAL: error reading k reduction for soil type ", code).c_str(),
                   ErrorCode::TableLine);
    }

    allocateLayers();
    for (int l = 0; l <= layerCount; ++l) {
        theta_sat[l] = thetaSat;
        theta_res[l] = thetaRes;
        alpha[l] = a;
        Par_n[l] = n;
        Par_m[l] = 1.0 - 1.0 / n;
        Par_tau[l] = 0.5;
    }
    thickness[0] = t;
    // The first two layers share one t, which puts all deeper boundaries at multiples of t: t =
    // 0.25 gives 0.05, 0.20, 0.25, 0.25 and so on.
    thickness[1] = 0.05;
    if (layerCount >= 2) thickness[2] = t - 0.05;
    for (int l = 3; l <= layerCount; ++l) thickness[l] = t;
    allocateTables();

    ksat[1] = ksat_topmodel * std::pow(kReduction, 0.025);
    // With thickness[2] = t - 0.05 the exponent comes to t / 2, which is the (l - 1.5) * t of the
    // deeper layers for l = 2.
    if (layerCount >= 2) ksat[2] = ksat_topmodel * std::pow(kReduction, (thickness[2] - 0.05) * 0.5 + 0.05);
    for (int l = 3; l <= layerCount; ++l) {
        const double exponent = (l - 1.5) * t;
        // The exponent is the depth of the layer's midpoint. Past 2.0 the reduction stops and the
        // value above is carried down: for t = 0.5, layer 5 (1.75) is still computed and layer 6
        // (2.25) copies it.
        ksat[l] = exponent <= 2.0 ? ksat_topmodel * std::pow(kReduction, exponent) : ksat[l - 1];
    }
    ksat[0] = ksat[1];

    // The global psi_FC step and the soil model read these lists for every
    // soil type: line-form types get the block form's defaults.
    psi_FC.assign(layerCount + 1, 200.0);
    psiFCDefaulted = true;
    k_recession.assign(layerCount + 1, 1.0);
    DryHeatCapacity.assign(layerCount + 1, -1.0);
    DryDensity.assign(layerCount + 1, -1.0);
    DryThermalConduct.assign(layerCount + 1, -1.0);
    MaxInterflowDepth = 2.0;
    ThicknessScaling = 1.0;
    totalDepth = 0.0;
    for (int l = 1; l <= layerCount; ++l) totalDepth += thickness[l];
}

void SoilTypeEntry::applyGlobalPsiFC(double value, int unassignedOnlyFlag) {
    // Flag 0 overwrites every type, flag 1 just those holding the default; any other flag changes
    // nothing.
    if (unassignedOnlyFlag == 0 || (unassignedOnlyFlag == 1 && psiFCDefaulted)) {
        psi_FC.assign(static_cast<size_t>(layerCount) + 1, value);
    }
}

// ---------------------------------------------------------------------------
// Table reader

namespace {

bool opensSoilBlock(const std::string& line) {
    // Any one of the three marks is enough, so an entry in line form must contain none of them,
    // not even within its name.
    return line.find("MultipleHorizons") != std::string::npos || line.find("method") != std::string::npos ||
           line.find('{') != std::string::npos;
}

// Every soil type has the layer count of the type before it.
void checkLayerCount(DiagStream* diag, const SoilTypeEntry& entry, const SoilTypeEntry& previous) {
    // Makes no comparison itself; the caller has already found the counts unequal.
    std::ostringstream message;
    message << "FATAL: the numbers of soil layers has to be equal for all soil types\n(here: soil type "
            << entry.code << ": " << entry.layerCount << " layers, but soil type " << previous.code << ": "
            << previous.layerCount << " layers)\n\n";
    fatalError(diag, message.str().c_str(), ErrorCode::TableLine);
}

// The optional [GlobalSoilParameters] section: a psi_FC for every type (flag
// 0) or for the types without their own (flag 1).
void readGlobalSoilParameters(modelobject& owner, std::vector<SoilTypeEntry>& entries) {
    if (!owner.findSection("[GlobalSoilParameters]", false)) return;
    std::string line1, line2, value;
    // The two keys are expected on the first two lines read from the section, in this order.
    const bool have1 = readControlLineDroppingCR(owner.controlFile, line1);
    if (!have1 || !findKeyValueText(line1, "psi_FC_global", value))
        owner.controlFileError("psi_FC_global in [GlobalSoilParameters] ", owner.moduleName);
    const double psiFCGlobal = std::strtod(value.c_str(), nullptr);
    const bool have2 = readControlLineDroppingCR(owner.controlFile, line2);
    if (!have2 || !findKeyValueText(line2, "usePsiFCglobalForUnassignedOnly", value))
        owner.controlFileError("usePsiFCglobalForUnassignedOnly in [GlobalSoilParameters] ", owner.moduleName);
    const int flag = static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
    // Starts at 1 because entry 0 is the header.
    for (std::size_t i = 1; i < entries.size(); ++i) entries[i].applyGlobalPsiFC(psiFCGlobal, flag);
}

}  // namespace

// Element 0 of the returned array is a header whose code holds the number of soil types; the types
// follow from index 1. The caller owns the array and gives it back through releaseSoilTable.
SoilTypeEntry* readSoilTable(modelobject& owner, int soilModelVersion) {
    DiagStream* diag = owner.diag;
    owner.findSection("[soil_table]", true);
    const int n = readTableEntryCount(owner, "number of soil types in [soil_table] ");
    const EntryTextReport report{"soil table code", ErrorCode::TableLine, "Soil table code", ErrorCode::TableEntry};
    SoilTypeEntry header;
    header.code = n;
    std::vector<SoilTypeEntry> entries =
        readTableEntries(n, std::move(header), [&](int i, const SoilTypeEntry& previous) {
            SoilTypeEntry entry;
            // Gives messages a number to show until the entry's own code has been read.
            entry.code = i;
            TableEntryPlace place;
            const std::string line = readEntryLine(owner, report, i, place);
            if (opensSoilBlock(line))
                entry.parse(diag, readEntryBlock(owner, report, i, line, place).c_str(), "MultipleHorizons", place);
            else
                entry.parseOldMethod(diag, line.c_str(), soilModelVersion, place);
            // The first type has just the header before it, so comparing starts with the second.
            // Checking neighbours is enough to make all counts equal.
            if (i > 1 && entry.layerCount != previous.layerCount) checkLayerCount(diag, entry, previous);
            return entry;
        });
    // The end of the table is checked before readGlobalSoilParameters searches the control file
    // for another section.
    requireSectionEnd(owner, owner.controlFile, "[soil_table]");
    readGlobalSoilParameters(owner, entries);
    return newTableArray(std::move(entries));
}

void releaseSoilTable(SoilTypeEntry*& table) {
    delete[] table;
    // Clearing the caller's pointer makes a repeated call harmless, as delete[] on null does
    // nothing.
    table = nullptr;
}
