// The land-use table: one entry per land-use type with its vegetation
// parameters at the Julian-day fixpoints, and the per-day curves built on
// them. Entry 0 of the table is the table record (its code holds the count).
//
// The curves are called from the threaded cell loops of the sub-models on
// shared entries: they only read the entry, and every per-call value
// (altitude-corrected days, month lengths of a year) lives on the stack.
#pragma once

#include <string>
#include <vector>

#include "config/TableEntries.h"

class DiagStream;
class modelobject;

// Bits of LanduseTableEntry::parameterMask: a set bit means the parameter is
// computed from the table, a clear bit that it comes from the grid of the
// same name.
constexpr int LANDUSE_MASK_ROUGHNESS = 128;      // "RoughnessLength"
constexpr int LANDUSE_MASK_ROOT_DEPTH = 64;      // "root_depth"
constexpr int LANDUSE_MASK_COVERAGE = 32;        // "vegetation_coverage_degree"
constexpr int LANDUSE_MASK_LAI = 16;             // "leaf_area_index"
constexpr int LANDUSE_MASK_INTERCEPTION = 8;     // "SurfaceIntercepResistance"
constexpr int LANDUSE_MASK_CANOPY = 4;           // "SurfaceCanopyResistance"
constexpr int LANDUSE_MASK_EVAPORATION = 2;      // "SurfaceEvaporationResistance"
constexpr int LANDUSE_MASK_ALBEDO = 1;           // "albedo"

// Linear interpolation through (x0, y0) and (x1, y1) at x; extrapolates
// outside x0..x1; equal abscissae give y0.
inline double interpolateFixpoints(double x0, double y0, double x1, double y1, double x) {
    if (x1 == x0) return y0;
    const double w = 1.0 / (x1 - x0);
    return (x - x0) * w * y1 + (x1 - x) * w * y0;
}

struct LanduseTableEntry {
    LanduseTableEntry();
    explicit LanduseTableEntry(int code);

    // Fills the entry from one keyed block; methodWord is one of
    // "VariableDayCount", "DynamicPhenology_1" .. "DynamicPhenology_4".
    // Failures write their message and throw 29.
    // The report of values that cannot be read names place.
    void parse(DiagStream* diag, const char* text, const char* methodWord,
               const TableEntryPlace& place = TableEntryPlace());
    // Fills the entry from one line of the older one-line form; with
    // variant 2 the line also holds RootDist and HReduDry. Throws 29.
    void parseOneLine(DiagStream* diag, const char* line, int variant,
                      const TableEntryPlace& place = TableEntryPlace());

    // --- day of the year and curves (thread-safe, entry only read) ---
    // Gregorian day of the year; throws 150 outside 0..366.
    static int dayOfYear(int day, int month, int year);

    // Day of fixpoint i after the altitude shift for altitude h and the
    // dynamic-phenology start day s (-1: none); i in 0..fixpointCount.
    // Unchecked: findFixpointSegment checks them.
    int correctedDay(int i, double altitude, int startDay) const;
    // First fixpoint i (1..fixpointCount) with day <= corrected[i] or
    // corrected[i] < 0, fixpointCount+1 when none; throws 152 (with message)
    // when any corrected day 1..fixpointCount leaves -1..366.
    int findFixpointSegment(DiagStream* diag, int day, double altitude, int startDay) const;

    double getCanopyResistance(DiagStream* diag, int julianDay, double altitude, int layer, int i, int j) const;
    double getInterceptionResistance(DiagStream* diag, int julianDay, double altitude, int layer, int i, int j) const;
    double getEvaporationResistance(DiagStream* diag, int julianDay, double altitude, int layer, int i, int j) const;
    double getRoughnessLength(DiagStream* diag, int julianDay, double altitude, int layer, int i, int j) const;
    double getLeafAreaIndex(DiagStream* diag, int julianDay, double altitude, int layer, int i, int j) const;
    double getVegetationCoverage(DiagStream* diag, int julianDay, double altitude, int layer, int i, int j) const;
    double getRootDepth(DiagStream* diag, int julianDay, double altitude, int layer, int i, int j) const;
    double getAlbedo(DiagStream* diag, int julianDay, double altitude, int layer, int i, int j) const;
    double getResidueCoverage(DiagStream* diag, int julianDay, double altitude, int layer, int i, int j) const;
    // No layer argument: the cell data of the first land-use layer are used.
    double getStemDiameter(DiagStream* diag, int julianDay, double altitude, int i, int j) const;

    double getCanopyResistanceForDate(DiagStream* diag, int day, int month, int year, double altitude, int layer, int i, int j) const;
    double getInterceptionResistanceForDate(DiagStream* diag, int day, int month, int year, double altitude, int layer, int i, int j) const;
    double getEvaporationResistanceForDate(DiagStream* diag, int day, int month, int year, double altitude, int layer, int i, int j) const;
    double getRoughnessLengthForDate(DiagStream* diag, int day, int month, int year, double altitude, int layer, int i, int j) const;
    double getLeafAreaIndexForDate(DiagStream* diag, int day, int month, int year, double altitude, int layer, int i, int j) const;
    double getVegetationCoverageForDate(DiagStream* diag, int day, int month, int year, double altitude, int layer, int i, int j) const;
    double getRootDepthForDate(DiagStream* diag, int day, int month, int year, double altitude, int layer, int i, int j) const;
    double getAlbedoForDate(DiagStream* diag, int day, int month, int year, double altitude, int layer, int i, int j) const;
    double getResidueCoverageForDate(DiagStream* diag, int day, int month, int year, double altitude, int layer, int i, int j) const;
    double getStemDiameterForDate(DiagStream* diag, int day, int month, int year, double altitude, int i, int j) const;

    // The day when it opens (or lies in) the balance vegetation period,
    // -1.0 when not, 0.0 when no start fixpoint is set.
    double getVegetationStartDay(DiagStream* diag, int julianDay, double altitude, int layer, int i, int j) const;
    double getVegetationStopDay(DiagStream* diag, int julianDay, double altitude, int layer, int i, int j) const;
    double getVegetationStartDayForDate(DiagStream* diag, int day, int month, int year, double altitude, int layer, int i, int j) const;
    double getVegetationStopDayForDate(DiagStream* diag, int day, int month, int year, double altitude, int layer, int i, int j) const;

    double getNFactor(DiagStream* diag, int julianDay) const;
    double getNFactorForDate(DiagStream* diag, int day, int month, int year) const;

    // Start of the first season for a run starting at the given date.
    void beginFirstSeason(int day, int month, int year);

    // --- accessors ---
    const char* getName() const { return name.c_str(); }
    int getCode() const { return code; }
    int getMethod() const { return method; }
    int getFixpointCount() const { return fixpointCount; }
    int getCellFixpointSlots() const { return cellFixpointSlots; }
    int getStartVegetationPeriodForBalance() const { return StartVegetationPeriodForBalance; }
    int getStopVegetationPeriodForBalance() const { return StopVegetationPeriodForBalance; }
    int getJDVegetationResetForBalance() const { return JDVegetationResetForBalance; }
    int getJDVegetationWriteForBalance() const { return JDVegetationWriteForBalance; }
    int getParameterMask() const { return parameterMask; }
    std::string getParameterMaskText() const { return parameterMaskText; }
    int getTStart() const { return tStart; }
    int getDynamicFixpoint() const { return dynamicFixpoint; }
    double getRootDist() const { return RootDist; }
    double getHReduDry() const { return HReduDry; }
    double getTReduWet() const { return TReduWet; }
    double getLimitReduWet() const { return LimitReduWet; }
    double getETPHamonFactor() const { return ETPHamonFactor; }
    double getFStar() const { return FStar; }
    int getJDReset_TStart() const { return JDReset_TStart; }
    int getDP1_t1_dorm() const { return DP1_t1_dorm; }
    double getDP1_T_Bf() const { return DP1_T_Bf; }
    int getDP2_t0_dorm() const { return DP2_t0_dorm; }
    int getDP2_t1_dorm() const { return DP2_t1_dorm; }
    double getDP2_T_Bc() const { return DP2_T_Bc; }
    double getDP2_T_Bf() const { return DP2_T_Bf; }
    double getDP2_Par_a() const { return DP2_Par_a; }
    double getDP2_Par_b() const { return DP2_Par_b; }
    double getDP2_Offset_1() const { return DP2_Offset_1; }
    double getDP2_Offset_2() const { return DP2_Offset_2; }
    int getDP4_t0_dorm() const { return DP4_t0_dorm; }
    int getDP4_t1_dorm() const { return DP4_t1_dorm; }
    double getDP4_T0() const { return DP4_T0; }
    double getDP4_T1() const { return DP4_T1; }
    double getDP4_Par_a() const { return DP4_Par_a; }
    double getDP4_Par_b() const { return DP4_Par_b; }
    double getDP4_T_xylstop() const { return DP4_T_xylstop; }
    int getDP4_t_xs1() const { return DP4_t_xs1; }
    int getDP4_SPSLF() const { return DP4_SPSLF; }
    int getMaxStartJDforDP1() const { return maxStartJDforDP1; }
    unsigned char getUseFStar() const { return useFStar; }
    double getStressFactorDynPhen() const { return StressFactorDynPhen; }
    double getIntercepCap() const { return IntercepCap; }
    int getSR_cultivation() const { return SR_cultivation; }
    double getSR_CropDistX() const { return SR_CropDistX; }
    double getSR_CropDistY() const { return SR_CropDistY; }
    double getSR_K_ST() const { return SR_K_ST; }
    double getSR_C_WR() const { return SR_C_WR; }
    double getNf_freezing() const { return nf_freezing; }
    double getNf_thawing() const { return nf_thawing; }
    double getArcVegInFactFull() const { return ArcVegInFactFull; }
    double getArcVegInFactSome() const { return ArcVegInFactSome; }
    double getArcVegInUDIceWdg() const { return ArcVegInUDIceWdg; }
    double getArcVegBNratio() const { return ArcVegBNratio; }
    double getArcVegSenesce() const { return ArcVegSenesce; }
    double getArcVegRetran() const { return ArcVegRetran; }
    double getArcVegFoliarProp() const { return ArcVegFoliarProp; }
    double getArcVegPropN() const { return ArcVegPropN; }
    double getArcVegAGProp() const { return ArcVegAGProp; }
    double getArcVegMaxBio() const { return ArcVegMaxBio; }

    int getJulDay(int i) const { return (i < 0 || i > fixpointCount) ? -1 : JulDays[i]; }
    double getAltDep(int i) const { return (i < 0 || i > fixpointCount) ? 0.0 : AltDep[i]; }
    double getForcingThreshold(int i) const {
        return (i < 0 || i > fixpointCount || method != 5) ? -1.0 : ForcingThreshold[i];
    }
    const int* getJulDays() const { return JulDays.data(); }
    const double* getAltDepList() const { return AltDep.data(); }
    const double* getForcingThresholdList() const {
        return ForcingThreshold.empty() ? nullptr : ForcingThreshold.data();
    }
    void getSoilTillage(int& count, const int*& days) const {
        count = SoilTillageCount;
        days = SoilTillage.data();
    }
    void getRoughCoefficients1(double& a, double& b, double& c) const {
        a = SR_rough_coeff1[1]; b = SR_rough_coeff1[2]; c = SR_rough_coeff1[3];
    }
    void getRoughCoefficients2(double& a, double& b, double& c) const {
        a = SR_rough_coeff2[1]; b = SR_rough_coeff2[2]; c = SR_rough_coeff2[3];
    }
    const double* getArcVegSeedMaxProb() const { return ArcVegSeedMaxProb; }
    const double* getArcVegUptakeEfficiency() const { return ArcVegUptakeEfficiency; }
    int usesInternalParameter(int bits) const { return bits & parameterMask; }

    void setCode(int v) { code = v; }
    void setParameterMask(int v) { parameterMask = v; }
    void setTStart(int v) { tStart = v; }
    void setUseFStar(unsigned char v) { useFStar = v; }
    void setJDVegetationResetForBalance(int v) { JDVegetationResetForBalance = v; }
    void setJDVegetationWriteForBalance(int v) { JDVegetationWriteForBalance = v; }
    void setCellFixpointDays(double**** days, int slotCount) {
        cellFixpointDays = days;
        cellFixpointSlots = slotCount;
    }
    void setPhenologyStartGrids(double*** grids) { phenologyStartGrids = grids; }
    void setForcingThresholdGrids(double*** grids) { forcingThresholdGrids = grids; }
    void setForcingSumGrids(double*** grids) { forcingSumGrids = grids; }

    // --- fields (sub-models read several of them directly) ---
    std::string name;  // one word, at most 199 characters
    int code = 0;
    int method = 0;
    int fixpointCount = 0;
    int cellFixpointSlots = 0;
    int StartVegetationPeriodForBalance = 0;
    int StopVegetationPeriodForBalance = 1000;
    int JDVegetationResetForBalance = 1;
    int JDVegetationWriteForBalance = 0;
    int parameterMask = 255;
    std::string parameterMaskText = "11111111";
    // Borrowed from the configuration: per layer (1-based) a stack whose
    // cell [i][j] holds cellFixpointSlots+1 fixpoint days; per layer a grid.
    double**** cellFixpointDays = nullptr;
    double*** phenologyStartGrids = nullptr;
    double*** forcingThresholdGrids = nullptr;
    double*** forcingSumGrids = nullptr;
    int tStart = 0;
    int dynamicFixpoint = 0;
    // Lists over the fixpoints: element 0 repeats the last fixpoint (for the
    // days: the last day minus 366). The monthly resistances of the one-line
    // form hold 14 elements (December at 0 and January at 13 again).
    std::vector<int> JulDays;
    std::vector<int> correctedDays;
    std::vector<double> rsc;
    std::vector<double> rs_interception;
    std::vector<double> rs_evaporation;
    std::vector<double> Albedo;
    std::vector<double> LAI;
    std::vector<double> Z0;
    std::vector<double> VCF;
    std::vector<double> RootDepth;
    std::vector<double> AltDep;
    std::vector<double> ForcingThreshold;  // method 5 only
    double RootDist = 0.0;
    double HReduDry = 0.0;
    double TReduWet = 0.0;
    double LimitReduWet = 0.0;
    double ETPHamonFactor = 1.0;
    double FStar = 0.0;
    int JDReset_TStart = 0;
    int DP1_t1_dorm = 0;
    double DP1_T_Bf = 0.0;
    int DP2_t0_dorm = 0;
    int DP2_t1_dorm = 0;
    double DP2_T_Bc = 0.0;
    double DP2_T_Bf = 0.0;
    double DP2_Par_a = 0.0;
    double DP2_Par_b = 0.0;
    double DP2_Offset_1 = 0.0;
    double DP2_Offset_2 = 0.0;
    int DP4_t0_dorm = 0;
    int DP4_t1_dorm = 0;
    double DP4_T0 = 0.0;
    double DP4_T1 = 0.0;
    double DP4_Par_a = 0.0;
    double DP4_Par_b = 0.0;
    double DP4_T_xylstop = 0.0;
    int DP4_t_xs1 = 0;
    int DP4_SPSLF = 0;
    int maxStartJDforDP1 = 0;
    unsigned char useFStar = 0;
    double StressFactorDynPhen = 0.0;
    double IntercepCap = -1.0;
    std::vector<int> SoilTillage{-9999};
    int SoilTillageCount = 0;
    int SR_cultivation = 0;
    std::vector<double> SR_StemDiameter;
    std::vector<double> SR_ResidCovrg;
    double SR_CropDistX = 0.0;
    double SR_CropDistY = 0.0;
    double SR_K_ST = 0.0;
    double SR_C_WR = 0.0;
    double SR_rough_coeff1[4] = {0, 0, 0, 0};
    double SR_rough_coeff2[4] = {0, 0, 0, 0};
    std::vector<double> nFactor;
    double nf_freezing = 0.0;
    double nf_thawing = 0.0;
    double ArcVegInFactFull = 0.0;
    double ArcVegInFactSome = 0.0;
    double ArcVegInUDIceWdg = 0.0;
    double ArcVegBNratio = 0.0;
    double ArcVegSenesce = 0.0;
    double ArcVegRetran = 0.0;
    double ArcVegFoliarProp = 0.0;
    double ArcVegPropN = 0.0;
    double ArcVegAGProp = 0.0;
    double ArcVegMaxBio = 0.0;
    double ArcVegSeedMaxProb[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    double ArcVegUptakeEfficiency[6] = {0, 0, 0, 0, 0, 0};
    int monthLengths[13] = {31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

private:
    bool isDynamicStartMethod() const { return method == 3 || method == 4 || method == 6; }
    // Shared body of every curve by Julian day.
    double curveValue(DiagStream* diag, const std::vector<double>& v, int d, double altitude,
                      int layer, int i, int j) const;
    // Fixpoint segment of the cell's own fixpoint days (methods 5 and 6).
    int cellSegment(const double* q, double x) const;
    // Monthly form of the one-line entries (three resistances).
    double monthlyValueForDate(const std::vector<double>& v, int day, int month, int year) const;
    double monthlyValue(const std::vector<double>& v, int julianDay) const;
    // The keyed block, read, checked and reported in steps (parseBlock calls
    // them in this order).
    void parseBlock(DiagStream* diag, const std::string& text);
    void readBlockHeader(const std::string& block);
    void readBlockScalars(const std::string& block);
    void readFixpointDays(const std::string& block);
    void checkFixpointDays() const;
    void readPhenologyParameters(DiagStream* diag, const std::string& block);
    void readCurves(const std::string& block);
    void readSoilTillage(const std::string& block);
    void readSurfaceRoughness(const std::string& block);
    void readFrozenSoilAndResidues(const std::string& block);
    void readArcVegParameters(const std::string& block);
};

// Reads "[landuse_table]" from the owner's open control file and returns the
// table (entries 0..n, entry 0 the table record); variant is the model
// variant (2). Failures write their message and throw (17, 29).
LanduseTableEntry* readLanduseTable(modelobject& owner, int variant);
// Frees a table made by readLanduseTable and clears the pointer.
void releaseLanduseTable(LanduseTableEntry*& table);
