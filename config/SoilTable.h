// The soil table: one entry per soil type with its layers (grouped in
// horizons in the block form), the van Genuchten-Mualem parameters per
// layer, macropore, interflow, thermal and grain-size parameters, and the
// per-layer look-up tables of the soil model (hydraulic and freezing).
// Entry 0 of the table is a header whose code holds the number of types.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "config/SoilHydraulics.h"
#include "config/TableEntries.h"

class DiagStream;
class modelobject;

struct SoilTypeEntry {
    SoilTypeEntry() = default;

    // Block form (the caller passes "MultipleHorizons"). Throws 29. The
    // report of values that cannot be read names place.
    void parse(DiagStream* diag, const char* text, const char* methodWord,
               const TableEntryPlace& place = TableEntryPlace());
    // Line form (van Genuchten method 1, equal layers). Throws 30.
    void parseOldMethod(DiagStream* diag, const char* line, int soilModelVersion,
                        const TableEntryPlace& place = TableEntryPlace());
    // Per-horizon list of key into the per-layer array (layers of each
    // horizon get the horizon's number; element 0 copies element 1); returns
    // the number of layers filled, 0 when the key is absent. With
    // horizonCount < 1 the key is the "layers" item, which sets the horizon
    // structure and returns layerCount.
    int readHorizonList(const std::string& text, const char* key, std::vector<double>& perLayer, int& horizons);
    // Seven fractions of "GrainSizeDist"; false when the item is absent.
    bool readGrainSizeDistribution(const std::string& text);
    // The [GlobalSoilParameters] step: flag 1 changes only entries without
    // their own psi_FC, flag 0 every entry, any other flag none.
    void applyGlobalPsiFC(double value, int unassignedOnlyFlag);

    // --- hydraulic look-ups (thread-safe; a range applies when both bounds > 0) ---
    void buildLookupTables(int layer);
    double suctionFromTheta(int layer, double theta, double lower, double upper) const;
    // The same; `segment` is the table segment of a content near this one
    // (0 when none is known) and becomes this content's. The segment of a
    // content is one, so a good guess saves the search and the result is
    // the same bit for bit.
    double suctionFromTheta(int layer, double theta, double lower, double upper, int& segment) const;
    double relativeConductivity(int layer, double theta, double weight, double lower, double upper) const;
    double thetaFromSuction(int layer, double suction, double lower, double upper) const;

    // --- freezing ---
    void buildSaturationTables(int layer, double suctionPerDegree);
    double freezingPointShift(int layer, double relativeSaturation) const;
    // Per layer i = 1..layerCount: temperature and water content at
    // offset+i of the caller's arrays, theta_res and theta_sat at i; writes
    // fraction and slope at offset+i.
    void computeUnfrozenFraction(int offset, double* fraction, double* slope, const double* temperature,
                                 const double* theta, const double* thetaRes, const double* thetaSat) const;
    double computeLiquidFraction(int layer, double temperature, double theta, double thetaRes, double thetaSat) const;
    double computeLiquidFractionSlope(int layer, double temperature, double theta, double thetaRes,
                                      double thetaSat) const;
    // Volumetric heat capacity per layer i = 1..layerCount at offset+i.
    void computeHeatParameters(int offset, const double* temperature, double* heatCapacity,
                               const double* liquidFraction, const double* addend, const double* theta,
                               double rhoWater, double cWater, double cIce0, double cIce20) const;
    // Conductivity of partly frozen layers i = 1..layerCount into
    // conductivity[i]; without liquid fractions ksat.
    void frozenConductivity(double* conductivity, const double* liquidFraction, const double* theta,
                            const double* thetaRef) const;
    // Cached on the first call (not safe concurrently before that call).
    double getDryConductivityFactor(int layer);
    double getWaterConductivityFactor(int layer, double conductivity);

    // --- accessors ---
    int getCode() const { return code; }
    void setCode(int v) { code = v; }
    int getLayerCount() const { return layerCount; }
    void setLayerCount(int v) { layerCount = v; }
    const char* getName() const { return name.c_str(); }
    double getFCap() const { return FCap; }
    double getMSB() const { return mSB; }
    double getKsatTopmodel() const { return ksat_topmodel; }
    double getSuction() const { return suction; }
    double getParN(int layer) const { return Par_n[layer]; }
    double getParM(int layer) const { return Par_m[layer]; }
    double getAlpha(int layer) const { return alpha[layer]; }
    double getThetaSat(int layer) const { return theta_sat[layer]; }
    double getThetaRes(int layer) const { return theta_res[layer]; }
    const double* getThetaSatArray() const { return theta_sat.data(); }
    const double* getThetaResArray() const { return theta_res.data(); }
    const double* getLayerThicknesses() const { return thickness.data(); }
    const double* getKsatArray() const { return ksat.data(); }
    const double* getPsiFCArray() const { return psi_FC.data(); }
    bool isArcVeg() const { return arcVegType; }
    double getMaxRatio() const { return maxratio; }
    double getEvapMaxDepth() const { return EvapMaxDepth; }
    double getPMacroThresh() const { return PMacroThresh; }
    double getMacroCapacity() const { return MacroCapacity; }
    double getMacroDepth() const { return MacroDepth; }
    double getCapacityRedu() const { return CapacityRedu; }
    double getDryHeatCapacity(int layer) const { return DryHeatCapacity[layer]; }
    double getDryDensity(int layer) const { return DryDensity[layer]; }
    double getDryThermalConductivity(int layer) const { return DryThermalConduct[layer]; }
    void setDryHeatCapacity(int layer, double v) { DryHeatCapacity[layer] = v; }
    void setDryDensity(int layer, double v) { DryDensity[layer] = v; }
    void setDryThermalConductivity(int layer, double v) { DryThermalConduct[layer] = v; }
    const double* getDryHeatCapacityArray() const { return DryHeatCapacity.data(); }
    const double* getDryDensityArray() const { return DryDensity.data(); }
    double getKMinFrozenSoil() const { return KMinFrozenSoil; }
    void setKMinFrozenSoil(double v) { KMinFrozenSoil = v; }
    double getLogKMinFrozenSoil() const { return logKMinFrozenSoil; }
    double getFreezingStepCount() const { return freezingStepCount; }

    // --- fields ---
    using StepTable = std::array<double, SOIL_STEP_COUNT + 1>;

    std::string name;  // one word, at most 199 characters
    int code = 0;
    int method = 0;
    double isArcVegType = 0.0;
    bool arcVegType = false;
    double FCap = 0.0;
    double mSB = 0.0;
    double storageRange = 0.0;
    double ksat_topmodel = 0.0;
    double suction = 0.0;
    int conductivityStepCount = 0;
    int suctionStepCount = 0;
    int layerCount = 0;
    int horizonCount = 0;
    std::vector<int> horizonLayerCounts;  // [0] = sum
    std::vector<StepTable> thetaAtConductivityStep;
    std::vector<StepTable> relConductivityAtStep;
    std::vector<StepTable> thetaAtSuctionStep;
    std::vector<StepTable> suctionStep;
    // Per layer: the water contents at the suction steps never rise, so that
    // a segment found by its two ends is the one the search finds.
    std::vector<char> suctionStepsFall;
    std::vector<double> ksat;
    std::vector<double> thickness;
    std::vector<double> theta_sat;
    std::vector<double> theta_res;
    std::vector<double> psi_FC;
    bool psiFCDefaulted = false;
    std::vector<double> Par_n;
    std::vector<double> Par_m;
    std::vector<double> alpha;
    std::vector<double> Par_tau;
    std::vector<double> k_recession;
    double kReduction = 0.0;
    double maxratio = 0.0;
    double EvapMaxDepth = 0.1;
    double MaxInterflowDepth = 0.0;
    double ThicknessScaling = 0.0;
    double totalDepth = 0.0;
    double PMacroThresh = 1.0;
    double MacroCapacity = 0.0;
    double MacroDepth = 0.0;
    double CapacityRedu = 1.0;
    double grainSize[7] = {0.3333, 0.3333, 0.3334, 0.0, 0.0, 0.0, 0.0};  // sand, silt, clay, stones 1..4
    double siltingUpParameters[11] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // SU_PAR00..SU_PAR10
    std::vector<double> DryHeatCapacity;
    std::vector<double> DryDensity;
    std::vector<double> DryThermalConduct;
    double KMinFrozenSoil = -1.0;
    double logKMinFrozenSoil = -20.0;
    double freezingRangeLow = SOIL_FREEZING_RANGE_LOW;
    double dryConductivityFactor = -1.0;
    double waterConductivityFactor = -1.0;
    int freezingStepCount = SOIL_FREEZING_STEP_COUNT;
    std::vector<std::vector<double>> liquidSaturationTable;
    std::vector<std::vector<double>> liquidSaturationSlopeTable;
    std::vector<std::vector<double>> freezingShiftTable;

private:
    void parseBlock(DiagStream* diag, const std::string& fromBrace);
    void allocateLayers();
    // Stops on a layer value outside its physical range (naming the soil
    // code, the layer and the key): a negative or infinite conductivity, a
    // residual water content not below saturation, a saturation above 1, a
    // van Genuchten n not above 1 or alpha not above 0, a layer not thicker
    // than 0.
    void checkPhysicalRanges(DiagStream* diag) const;
    void allocateTables();
    // Liquid fraction and slope at T (freezingRangeLow < T <= 0) for a
    // relative saturation S.
    void liquidAt(int layer, double temperature, double relativeSaturation, double& fraction, double& slope) const;
};

// Reads "[soil_table]" and the optional "[GlobalSoilParameters]" from the
// owner's open control file and returns the table (entries 0..n). Failures
// write their message and throw (17, 29, 30).
SoilTypeEntry* readSoilTable(modelobject& owner, int soilModelVersion);
// Frees a table made by readSoilTable and clears the pointer.
void releaseSoilTable(SoilTypeEntry*& table);

// ---------------------------------------------------------------------------
// The hydraulic look-ups, inline: the soil model calls them several times per
// layer and iteration of every water step, most of its time.

namespace soiltable {

// Index hi with table[hi] > x >= table[hi + 1] in a table that falls with
// the index, for table[30] < x < table[1] (binary search over 1..30).
inline int fallingSegment(const double* table, double x) {
    int lo = 1;
    int hi = SOIL_STEP_COUNT;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        if (x >= table[mid]) {
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    return hi;
}

// Index hi with table[hi] < x <= table[hi + 1] in a table that rises with
// the index (binary search over 1..30).
inline int risingSegment(const double* table, double x) {
    int lo = 1;
    int hi = SOIL_STEP_COUNT;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        if (x > table[mid]) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    return hi;
}

}  // namespace soiltable

inline double SoilTypeEntry::suctionFromTheta(int layer, double theta, double lower, double upper) const {
    int segment = 0;
    return suctionFromTheta(layer, theta, lower, upper, segment);
}

inline double SoilTypeEntry::suctionFromTheta(int layer, double theta, double lower, double upper,
                                              int& segment) const {
    const double ts = theta_sat[layer];
    const double tr = theta_res[layer];
    const double t = (lower > 0.0 && upper > 0.0) ? (theta - lower) / (upper - lower) * (ts - tr) + tr : theta;
    const double* th = thetaAtSuctionStep[layer].data();
    const double* psi = suctionStep[layer].data();
    if (!(t > th[SOIL_STEP_COUNT])) return psi[SOIL_STEP_COUNT];
    if (t >= th[1]) return 0.0;
    int hi = segment;
    if (!(hi >= 1 && hi < SOIL_STEP_COUNT && th[hi] > t && t >= th[hi + 1] && suctionStepsFall[layer]))
        hi = segment = soiltable::fallingSegment(th, t);
    const double f = (t - th[hi + 1]) / (th[hi] - th[hi + 1]);
    return (1.0 - f) * psi[hi + 1] + f * psi[hi];
}

inline double SoilTypeEntry::relativeConductivity(int layer, double theta, double weight, double lower,
                                                  double upper) const {
    const double ts = theta_sat[layer];
    const double tr = theta_res[layer];
    double t = (lower > 0.0 && upper > 0.0) ? tr + weight * (ts - tr) * (theta - lower) / (upper - lower)
                                            : tr + weight * (theta - tr);
    if (t < tr) t = tr;
    const double* th = thetaAtConductivityStep[layer].data();
    const double* kr = relConductivityAtStep[layer].data();
    if (t < th[SOIL_STEP_COUNT]) return kr[SOIL_STEP_COUNT];
    if (t >= th[1]) return 1.0;
    // A water content that is not a number passes both tests above and runs
    // the search to step 30; held at 29 it reads inside the table and the
    // result stays not a number.
    const int hi = std::min(soiltable::fallingSegment(th, t), SOIL_STEP_COUNT - 1);
    const double f = (t - th[hi + 1]) / (th[hi] - th[hi + 1]);
    return (1.0 - f) * kr[hi + 1] + f * kr[hi];
}

inline double SoilTypeEntry::thetaFromSuction(int layer, double suctionValue, double lower, double upper) const {
    const double* th = thetaAtSuctionStep[layer].data();
    const double* psi = suctionStep[layer].data();
    double result;
    if (suctionValue >= psi[SOIL_STEP_COUNT]) {
        result = th[SOIL_STEP_COUNT];
    } else if (suctionValue <= 0.0) {
        result = theta_sat[layer];
    } else {
        const int hi = soiltable::risingSegment(psi, suctionValue);
        const double d = psi[hi + 1] - psi[hi];
        const double f = d >= 0.001 ? (suctionValue - psi[hi]) / d : 0.0;
        result = (1.0 - f) * th[hi] + f * th[hi + 1];
    }
    if (lower > 0.0 && upper > 0.0) {
        const double ts = theta_sat[layer];
        const double tr = theta_res[layer];
        result = (result - tr) / (ts - tr) * (upper - lower) + lower;
    }
    return result;
}
