/*
 * Reads the land-use table of the control file into an array of entries and answers, for a day and
 * a cell, what value an entry's seasonal curves have. An entry arrives either as a keyed block in
 * braces with a method word or as a single line of numbers; both end in the same lists, with real
 * values from index 1 and element 0 standing for the last fixpoint moved back a year. Unreadable
 * block values travel as a BlockReadFailure up to the parser, which adds the table's own report.
 * Evaluation first turns the date into a day number, finds the segment of fixpoints around it and
 * interpolates there. The dynamic methods take their fixpoints from per-cell grids when these are
 * attached, so the same entry can give different values in neighbouring cells.
 */
#include "config/LanduseTable.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <type_traits>

#include "base/ControlFileRules.h"
#include "base/ControlSections.h"
#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/StrictNumber.h"
#include "base/keyvalue.h"
#include "base/modelobject.h"
#include "config/MessageText.h"
#include "config/TableEntries.h"

namespace {

// A value of the block that could not be read; the parser turns it into the
// table's "some values could not be read" report.
struct BlockReadFailure {
    std::string detail;  // the rule the value breaks, reported first; may be empty
};

// Both forms of an entry refuse a longer name, so a name read from the table has at most 199
// characters.
constexpr int MAX_NAME_LENGTH = 199;

// The method words of the keyed form, methods 2 to 6 in this order.
const char* const METHOD_WORDS[] = {"VariableDayCount", "DynamicPhenology_1", "DynamicPhenology_2",
                                    "DynamicPhenology_3", "DynamicPhenology_4"};

// One word of the value text as a number of type T, whole and finite: "2x",
// "nan" or "0.5" for an integer fail instead of reading as 2, a NaN or 0.
template <typename T> T strictWord(const std::string& word) {
    // The branch is chosen at compile time, so a list of integers never passes through a double
    // and "12.0" is not quietly accepted as a day number.
    if constexpr (std::is_integral<T>::value) {
        int v = 0;
        if (!parseStrictInt(word, v)) throw BlockReadFailure{};
        return static_cast<T>(v);
    } else {
        double v = 0.0;
        if (!parseStrictDouble(word, v)) throw BlockReadFailure{};
        return static_cast<T>(v);
    }
}

// Reads the first word of the value as one number of type T; a value that
// is no number fails.
template <typename T> T streamValue(const std::string& value) {
    std::istringstream in(value);
    std::string word;
    // An empty or blank value has no first word and fails like a wrong number. Words after the
    // first are not looked at.
    if (!(in >> word)) throw BlockReadFailure{};
    return strictWord<T>(word);
}

// A value within its physical range (the control-file range table).
void requireInRange(const char* key, double value) {
    // An empty problem text means that the value is accepted. Otherwise the text travels as the
    // detail of the failure and is printed before the table's general report.
    const std::string problem = controlValueRangeProblem(key, value);
    if (!problem.empty()) throw BlockReadFailure{messageText("FATAL: ", key, " = ", problem)};
}

// Returns false and leaves target untouched when the key is absent. Callers rely on this: they
// either store the default in target beforehand or treat false as a missing required key.
template <typename T> bool optionalStream(const std::string& block, const char* key, T& target) {
    std::string value;
    if (!findKeyValueText(block, key, value)) return false;
    target = streamValue<T>(value);
    requireInRange(key, static_cast<double>(target));
    return true;
}

// Floating-point value of the key; a value that is no finite number fails.
bool optionalStrtod(const std::string& block, const char* key, double& target) {
    std::string value;
    if (!findKeyValueText(block, key, value)) return false;
    target = streamValue<double>(value);
    requireInRange(key, target);
    return true;
}

// A missing key fails without a detail text, so the user sees only the general report with the
// whole block.
void requiredStrtod(const std::string& block, const char* key, double& target) {
    if (!optionalStrtod(block, key, target)) throw BlockReadFailure{};
}

// Integer value of the key; a value that is no whole integer fails.
bool optionalAtoi(const std::string& block, const char* key, int& target) {
    std::string value;
    if (!findKeyValueText(block, key, value)) return false;
    target = streamValue<int>(value);
    return true;
}

// count numbers of the key into elements 1..count, element 0 repeats
// element count. False when the key is absent; too few numbers fail.
template <typename T>
bool readValueList(const std::string& block, const char* key, std::vector<T>& list, int count) {
    std::string value;
    if (!findKeyValueText(block, key, value)) return false;
    std::istringstream in(value);
    // One element more than count, because the curves index from 1 and use element 0 as the left
    // end of the first segment.
    list.assign(count + 1, T{});
    std::string word;
    for (int k = 1; k <= count; ++k) {
        if (!(in >> word)) throw BlockReadFailure{};
        list[k] = strictWord<T>(word);
        requireInRange(key, static_cast<double>(list[k]));
    }
    // Closes the year: the segment before fixpoint 1 starts from the last fixpoint's value. For
    // the values 2 5 3 the list becomes 3 2 5 3. Lists of days replace this element afterwards by
    // the last day minus 366.
    list[0] = list[count];
    return true;
}

// A value list of the day curve: one value for each day of JulDays, no
// more (a fourth value against three days was dropped without a word).
template <typename T>
bool readDayCurve(const std::string& block, const char* key, std::vector<T>& list, int count) {
    // Too few numbers already fail in here. The word count below is therefore needed for surplus
    // values, which the list reader would leave unread.
    if (!readValueList(block, key, list, count)) return false;
    std::string value;
    findKeyValueText(block, key, value);
    const int given = countWords(value, " \t,;");
    if (given != count)
        throw BlockReadFailure{messageText("FATAL: ", key, " holds ", given, " values, JulDays ", count,
                                           " days: a day curve has one value for each day")};
    return true;
}

// Dynamic-phenology keys: a missing one is reported by name before the
// table's own report.
template <typename T>
void requiredPhenologyKey(const std::string& block, const char* key, int code, T& target) {
    if (!optionalStream(block, key, target)) {
        throw BlockReadFailure{messageText("FATAL: parameter \"", key, "\" not found for land use ", code)};
    }
}

// The position in METHOD_WORDS gives the method number: "DynamicPhenology_3" stands at index 3 and
// becomes method 5. The bound 5 must follow the length of that array. 0 means no known word, which
// the parser treats as fatal; method 1 belongs to the one-line form and has no word.
int methodFromWord(const char* word) {
    for (int k = 0; k < 5; ++k) {
        if (word != nullptr && std::strcmp(word, METHOD_WORDS[k]) == 0) return k + 2;
    }
    return 0;
}

// Gregorian rule: 2000 is a leap year, 1900 is not.
bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

LanduseTableEntry::LanduseTableEntry() = default;

LanduseTableEntry::LanduseTableEntry(int entryCode) : code(entryCode) {}

// ---------------------------------------------------------------------------
// Keyed block form

void LanduseTableEntry::parse(DiagStream* diag, const char* text, const char* methodWord,
                              const TableEntryPlace& place) {
    // A null text becomes an empty block, which then fails at its header instead of being
    // dereferenced.
    const std::string block = text != nullptr ? text : "";
    const int m = methodFromWord(methodWord);
    if (m == 0) {
        fatalError(diag, messageText("FATAL: landuse table method unknown ", block).c_str(), ErrorCode::TableEntry);
    }
    // The method must be set before the block is read, since the checks, the phenology keys and
    // the curves all branch on it. A tStart of -1 means that no phenology start is known yet.
    method = m;
    useFStar = 0;
    tStart = -1;
    try {
        parseBlock(diag, block);
    } catch (const BlockReadFailure& failure) {
        // The block's code is read before anything else, so a failure in a later step names the
        // entry by the code the user wrote and not by its position in the table.
        fatalError(diag, failure.detail,
                   messageText("FATAL: landuse table code ", code, ": some values could not be read", place.shown(),
                               "\n", block),
                   ErrorCode::TableEntry);
    }
}

// The keyed block is read in steps: every reader takes its values from the
// block; the checks report what they find wrong before the table's own
// "could not be read" report (BlockReadFailure).
void LanduseTableEntry::parseBlock(DiagStream* diag, const std::string& block) {
    // The order matters: the fixpoint days set fixpointCount, which sizes and checks each day
    // curve, and the phenology step searches the same days for the negative one. A curve read
    // earlier would be measured against a stale count.
    readBlockHeader(block);
    readBlockScalars(block);
    readFixpointDays(block);
    checkFixpointDays();
    readPhenologyParameters(diag, block);
    readCurves(block);
    readSoilTillage(block);
    readSurfaceRoughness(block);
    readFrozenSoilAndResidues(block);
    readArcVegParameters(block);
}

void LanduseTableEntry::readBlockHeader(const std::string& block) {
    std::istringstream in(block);
    std::string word;
    // The block starts with the code and the name, separated by whitespace; the keys are looked up
    // by name afterwards and may stand in a different order than they are read here.
    if (!(in >> code >> word) || word.size() > static_cast<size_t>(MAX_NAME_LENGTH)) throw BlockReadFailure{};
    name = word;
}

void LanduseTableEntry::readBlockScalars(const std::string& block) {
    requiredStrtod(block, "RootDist", RootDist);
    requiredStrtod(block, "TReduWet", TReduWet);

    std::string value;
    if (findKeyValueText(block, "useInternalParameters", value)) {
        // Text in front of the first 0 or 1 is skipped; a value with neither digit fails.
        const size_t first = value.find_first_of("01");
        if (first == std::string::npos) throw BlockReadFailure{};
        parameterMaskText = value.substr(first);
        parameterMask = 0;
        // The leftmost character is the highest bit: "10100000" gives 128 + 32 = 160. A shorter
        // text leaves the remaining bits off, so "11" gives 192, and characters other than 1 count
        // as off. Without the key all eight bits are on.
        for (size_t k = 0; k < 8 && k < parameterMaskText.size(); ++k) {
            if (parameterMaskText[k] == '1') parameterMask |= 128 >> k;
        }
    } else {
        parameterMaskText = "11111111";
        parameterMask = 255;
    }

    // From here on each optional field gets its default first, because the readers leave the field
    // alone when the key is absent.
    LimitReduWet = 0.0;
    optionalStrtod(block, "LimitReduWet", LimitReduWet);
    ETPHamonFactor = 1.0;
    optionalStrtod(block, "ETPHamonFactor", ETPHamonFactor);
    requiredStrtod(block, "HReduDry", HReduDry);
    // 0 switches the vegetation period off: the start and stop queries then return 0.0 at once.
    // Other values are indexes of fixpoints, not days of the year.
    StartVegetationPeriodForBalance = 0;
    optionalAtoi(block, "StartVegetationPeriodForBalance", StartVegetationPeriodForBalance);
    StopVegetationPeriodForBalance = 0;
    optionalAtoi(block, "StopVegetationPeriodForBalance", StopVegetationPeriodForBalance);
    // -1 marks the day as not given. setBalanceDays takes over only days of 1 or more, so an entry
    // without the key does not influence the table record.
    JDVegetationResetForBalance = -1;
    optionalAtoi(block, "JDVegetationResetForBalance", JDVegetationResetForBalance);
    JDVegetationWriteForBalance = -1;
    optionalAtoi(block, "JDVegetationWriteForBalance", JDVegetationWriteForBalance);
    IntercepCap = -1.0;
    optionalStrtod(block, "IntercepCap", IntercepCap);
    StressFactorDynPhen = 0.0;
    optionalStrtod(block, "StressFactorDynPhen", StressFactorDynPhen);
}

void LanduseTableEntry::readFixpointDays(const std::string& block) {
    std::string value;
    // Julian days: the words are counted at blanks, tabs, commas and
    // semicolons but read whitespace-separated, so a list with commas
    // cannot be read and is reported.
    if (!findKeyValueText(block, "JulDays", value)) throw BlockReadFailure{};
    fixpointCount = countWords(value, " \t,;");
    // At least one fixpoint is needed, because the next lines and the curves read the element at
    // fixpointCount.
    if (fixpointCount < 1) throw BlockReadFailure{};
    readValueList(block, "JulDays", JulDays, fixpointCount);
    // Replaces the repeated last value by the last fixpoint's day counted in the previous year: a
    // last day of 330 gives -36. Together with element 0 of the value lists this is the left end
    // of the segment that crosses the new year.
    JulDays[0] = JulDays[fixpointCount] - 366;
    correctedDays = JulDays;
}

// Method 5 spans the whole year: its first fixpoint is day 1, its last 366.
void LanduseTableEntry::checkFixpointDays() const {
    // The curves look a day up between its neighbours: the days of the
    // year must lie in 1 ... 366 and not fall. In the dynamic methods a
    // negative day marks the fixpoint the cell's phenology start takes,
    // and the value after it counts days from that start.
    int previous = 0, previousIndex = 0;
    for (int k = 1; k <= fixpointCount; ++k) {
        // A negative day and the value after it are skipped as a pair, since the second is an
        // offset and not a date. With the days 1 -1 30 250 366 the check compares 250 with 1 and
        // ignores 30.
        if (isDynamicStartMethod() && JulDays[k] < 0) {
            ++k;
            continue;
        }
        if (JulDays[k] < 1 || JulDays[k] > 366)
            throw BlockReadFailure{messageText("FATAL: Error in Landuse Table (Code: ", code, "): JulDays value ", k,
                                               " (", JulDays[k], ") is no day of the year 1 ... 366")};
        // Equal neighbouring days are accepted; only a falling day is an error.
        if (previousIndex > 0 && JulDays[k] < previous)
            throw BlockReadFailure{messageText("FATAL: Error in Landuse Table (Code: ", code, "): JulDays value ", k,
                                               " (", JulDays[k], ") lies before value ", previousIndex, " (",
                                               previous, "): the days must ascend")};
        previous = JulDays[k];
        previousIndex = k;
    }
    if (method == 5) {
        if (JulDays[1] != 1) {
            throw BlockReadFailure{messageText(
                "FATAL: Error in Landuse Table (Code: ", code,
                "): for Method DynamicPhenology_3 the first sample day (JulDay) must be 1 and not ", JulDays[1])};
        }
        if (JulDays[fixpointCount] != 366) {
            throw BlockReadFailure{messageText(
                "FATAL: Error in Landuse Table (Code: ", code,
                "): for Method DynamicPhenology_3 the last sample day (JulDay) must be 366 and not ",
                JulDays[fixpointCount])};
        }
    }
}

void LanduseTableEntry::readPhenologyParameters(DiagStream* diag, const std::string& block) {
    dynamicFixpoint = 0;
    if (isDynamicStartMethod()) {
        tStart = -1;
        // Stays -1 when the list has no negative day. correctedDay then treats the fixpoints as
        // ordinary days, because it asks for an index of at least 1.
        dynamicFixpoint = -1;
        requiredPhenologyKey(block, "F*", code, FStar);
        requiredPhenologyKey(block, "DP1_t1_dorm", code, DP1_t1_dorm);
        requiredPhenologyKey(block, "DP1_T_Bf", code, DP1_T_Bf);
        requiredPhenologyKey(block, "JDReset_TStart", code, JDReset_TStart);
        requiredPhenologyKey(block, "maxStartJDforDP1", code, maxStartJDforDP1);
        // The last fixpoint is left out of the search, since the dynamic one needs a follower that
        // holds the offset from the start. The first negative day wins.
        for (int k = 1; k <= fixpointCount - 1; ++k) {
            if (JulDays[k] < 0) {
                dynamicFixpoint = k;
                break;
            }
        }
    }
    if (method == 4) {
        requiredPhenologyKey(block, "DP2_t0_dorm", code, DP2_t0_dorm);
        requiredPhenologyKey(block, "DP2_t1_dorm", code, DP2_t1_dorm);
        requiredPhenologyKey(block, "DP2_T_Bf", code, DP2_T_Bf);
        requiredPhenologyKey(block, "DP2_T_Bc", code, DP2_T_Bc);
        requiredPhenologyKey(block, "DP2_Par_a", code, DP2_Par_a);
        requiredPhenologyKey(block, "DP2_Par_b", code, DP2_Par_b);
        // Of the keys of this method only the two offsets have a default. Using one is written to
        // the log, whereas each other missing key stops the reading.
        if (!optionalStream(block, "DP2_Offset_1", DP2_Offset_1)) {
            DP2_Offset_1 = -3.4;
            *diag << "INFO: parameter \"DP2_Offset_1\" not found for land use " << code << "; Using default of "
                  << DP2_Offset_1 << "[end-entry]";
        }
        if (!optionalStream(block, "DP2_Offset_2", DP2_Offset_2)) {
            DP2_Offset_2 = 12.0;
            *diag << "INFO: parameter \"DP2_Offset_2\" not found for land use " << code << "; Using default of "
                  << DP2_Offset_2 << "[end-entry]";
        }
    }
    if (method == 5) {
        requiredPhenologyKey(block, "DP1_t1_dorm", code, DP1_t1_dorm);
        requiredPhenologyKey(block, "DP1_T_Bf", code, DP1_T_Bf);
        requiredPhenologyKey(block, "JDReset_TStart", code, JDReset_TStart);
        requiredPhenologyKey(block, "maxStartJDforDP1", code, maxStartJDforDP1);
    }
    if (method == 6) {
        requiredPhenologyKey(block, "DP4_t0_dorm", code, DP4_t0_dorm);
        requiredPhenologyKey(block, "DP4_t1_dorm", code, DP4_t1_dorm);
        requiredPhenologyKey(block, "DP4_T0", code, DP4_T0);
        requiredPhenologyKey(block, "DP4_T1", code, DP4_T1);
        requiredPhenologyKey(block, "DP4_Par_a", code, DP4_Par_a);
        requiredPhenologyKey(block, "DP4_Par_b", code, DP4_Par_b);
        requiredPhenologyKey(block, "DP4_T_xylstop", code, DP4_T_xylstop);
        requiredPhenologyKey(block, "DP4_t_xs1", code, DP4_t_xs1);
        requiredPhenologyKey(block, "DP4_SPSLF", code, DP4_SPSLF);
    }
}

void LanduseTableEntry::readCurves(const std::string& block) {
    const int n = fixpointCount;
    // Cleared so that an entry of another method keeps no thresholds. Only method 5 indexes this
    // list, and for it the key is required with one threshold for each fixpoint.
    ForcingThreshold.clear();
    if (method == 5 && !readDayCurve(block, "ForcingThreshold", ForcingThreshold, n)) throw BlockReadFailure{};
    if (!readDayCurve(block, "Albedo", Albedo, n)) throw BlockReadFailure{};
    if (!readDayCurve(block, "rsc", rsc, n)) throw BlockReadFailure{};
    if (!readDayCurve(block, "LAI", LAI, n)) throw BlockReadFailure{};
    if (!readDayCurve(block, "Z0", Z0, n)) throw BlockReadFailure{};
    if (!readDayCurve(block, "VCF", VCF, n)) throw BlockReadFailure{};
    if (!readDayCurve(block, "RootDepth", RootDepth, n)) throw BlockReadFailure{};
    if (!readDayCurve(block, "AltDep", AltDep, n)) throw BlockReadFailure{};
    // The two resistances are optional. The default fills n + 1 elements, the same shape as a list
    // that was read, so the curve evaluation needs no special case for them.
    if (!readDayCurve(block, "rs_interception", rs_interception, n)) rs_interception.assign(n + 1, 20.0);
    if (!readDayCurve(block, "rs_evaporation", rs_evaporation, n)) rs_evaporation.assign(n + 1, 200.0);
}

void LanduseTableEntry::readSoilTillage(const std::string& block) {
    std::string value;
    if (findKeyValueText(block, "SoilTillage", value)) {
        SoilTillageCount = countWords(value, " \t,;");
        // Without tillage days the count is 0 and the list still has one element, so element 0 can
        // be read in either case. With days, element 0 is the last one a year earlier: 300 gives
        // -66.
        if (SoilTillageCount > 0) {
            readValueList(block, "SoilTillage", SoilTillage, SoilTillageCount);
            SoilTillage[0] = SoilTillage[SoilTillageCount] - 366;
        } else {
            SoilTillage.assign(1, -9999);
        }
    } else {
        SoilTillageCount = 0;
        SoilTillage.assign(1, -9999);
    }
}

void LanduseTableEntry::readSurfaceRoughness(const std::string& block) {
    std::string value;
    if (findKeyValueText(block, "SR_cultivation", value)) {
        // The order of the tests matters: "nonconserving" contains "conserving", so it must be
        // tried first or it would be taken as 1. An absent key counts as "other".
        if (value.find("other") != std::string::npos) {
            SR_cultivation = 3;
        } else if (value.find("nonconserving") != std::string::npos) {
            SR_cultivation = 2;
        } else if (value.find("conserving") != std::string::npos) {
            SR_cultivation = 1;
        } else {
            throw BlockReadFailure{
                messageText("FATAL: no valid value for parameter \"SR_cultivation\" for land use ", code)};
        }
    } else {
        SR_cultivation = 3;
    }

    // Key, target and default stand side by side; the loop stores the default first and lets the
    // key overwrite it.
    const struct {
        const char* key;
        double* field;
        double fallback;
    } roughnessScalars[] = {{"SR_CropDistX", &SR_CropDistX, 0.3},
                            {"SR_CropDistY", &SR_CropDistY, 0.3},
                            {"SR_K_ST", &SR_K_ST, 10.0},
                            {"SR_C_WR", &SR_C_WR, 1.5}};
    for (const auto& s : roughnessScalars) {
        *s.field = s.fallback;
        optionalStream(block, s.key, *s.field);
    }

    double* const coefficientSets[2] = {SR_rough_coeff1, SR_rough_coeff2};
    const char* const coefficientKeys[2] = {"SR_rough_coeff1", "SR_rough_coeff2"};
    for (int s = 0; s < 2; ++s) {
        std::vector<double> three;
        // The list has four elements for three values, so copying 0 to 3 stays within it. The key
        // gives all three coefficients or none: fewer than three numbers fail instead of being
        // mixed with defaults.
        if (readValueList(block, coefficientKeys[s], three, 3)) {
            for (int k = 0; k < 4; ++k) coefficientSets[s][k] = three[k];
        } else {
            const double defaults[4] = {0.0, 0.0198, 0.712, 0.142};
            for (int k = 0; k < 4; ++k) coefficientSets[s][k] = defaults[k];
        }
    }
}

void LanduseTableEntry::readFrozenSoilAndResidues(const std::string& block) {
    const int n = fixpointCount;
    if (!readDayCurve(block, "SR_StemDiameter", SR_StemDiameter, n)) SR_StemDiameter.assign(n + 1, 0.01);
    if (!readDayCurve(block, "SR_ResidCovrg", SR_ResidCovrg, n)) SR_ResidCovrg.assign(n + 1, 0.01);
    // The lists without a key are still filled to n + 1 elements, because their curves are
    // evaluated with the same indexes as the ones that were read.
    if (!readDayCurve(block, "n-factor", nFactor, n)) nFactor.assign(n + 1, -9999.9);
    nf_freezing = -9999.9;
    optionalStream(block, "nf_freezing", nf_freezing);
    nf_thawing = -9999.9;
    optionalStream(block, "nf_thawing", nf_thawing);
}

void LanduseTableEntry::readArcVegParameters(const std::string& block) {
    const struct {
        const char* key;
        double* field;
    } arcVegScalars[] = {
        {"ArcVegInFactFull", &ArcVegInFactFull}, {"ArcVegInFactSome", &ArcVegInFactSome},
        {"ArcVegInUDIceWdg", &ArcVegInUDIceWdg}, {"ArcVegBNratio", &ArcVegBNratio},
        {"ArcVegSenesce", &ArcVegSenesce},       {"ArcVegRetran", &ArcVegRetran},
        {"ArcVegFoliarProp", &ArcVegFoliarProp}, {"ArcVegPropN", &ArcVegPropN},
        {"ArcVegAGProp", &ArcVegAGProp},         {"ArcVegMaxBio", &ArcVegMaxBio},
    };
    // Each of these factors is 1.0 unless its key is given.
    for (const auto& s : arcVegScalars) {
        *s.field = 1.0;
        optionalStream(block, s.key, *s.field);
    }
    std::vector<double> values;
    // A missing key leaves elements 1 to 7 as the entry already holds them. Element 0 is set to
    // 0.0 in both cases, so the repeat of the last value that the list reader makes is not carried
    // over.
    if (readValueList(block, "ArcVegSeedMaxProb", values, 7)) {
        for (int k = 1; k <= 7; ++k) ArcVegSeedMaxProb[k] = values[k];
    }
    ArcVegSeedMaxProb[0] = 0.0;
    if (readValueList(block, "ArcVegUptakeEfficiency", values, 5)) {
        for (int k = 1; k <= 5; ++k) ArcVegUptakeEfficiency[k] = values[k];
    }
    ArcVegUptakeEfficiency[0] = 0.0;
}

// ---------------------------------------------------------------------------
// One-line form

void LanduseTableEntry::parseOneLine(DiagStream* diag, const char* line, int variant, const TableEntryPlace& place) {
    // The order of the line is fixed: code, name, one albedo, twelve monthly resistances, then
    // four each of days, leaf area index, roughness length, coverage and root depth. Variant 2
    // adds two more numbers at the end.
    const std::string text = line != nullptr ? line : "";
    std::istringstream in(text);
    std::string word;
    double albedo = 0.0;
    double monthly[12];
    int days[4];
    double lai[4], z0[4], vcf[4], rootDepth[4];
    in >> code >> word >> albedo;
    // Only the name length needs this early test. A failed extraction leaves the stream failed and
    // the following reads without effect, so the one test of the stream after the last value
    // covers all numbers.
    bool ok = static_cast<bool>(in) && word.size() <= static_cast<size_t>(MAX_NAME_LENGTH);
    for (double& v : monthly) in >> v;
    for (int& v : days) in >> v;
    for (double& v : lai) in >> v;
    for (double& v : z0) in >> v;
    for (double& v : vcf) in >> v;
    for (double& v : rootDepth) in >> v;
    if (variant == 2) in >> RootDist >> HReduDry;
    // Every value of the line is checked, not only the leading ones: a short
    // line would otherwise leave zeros in the curves unnoticed.
    if (!ok || !in) {
        fatalError(diag,
                   messageText("FATAL: landuse table code ", code, ": some values could not be read", place.shown(),
                               "\n", text),
                   ErrorCode::TableEntry);
    }
    name = word;
    // This form is method 1 with four fixpoints. Its resistances are monthly lists, whereas its
    // other curves run over the four days like those of the keyed form.
    method = 1;
    fixpointCount = 4;
    tStart = 0;
    // A single albedo for the whole year, stored as a flat curve so that it is evaluated like the
    // others.
    Albedo.assign(5, albedo);
    // Months 1 to 12 with a neighbour on each side: element 0 is December and element 13 January.
    // The mid-month interpolation reaches for them in early January and late December.
    rsc.assign(14, 0.0);
    for (int k = 0; k < 12; ++k) rsc[k + 1] = monthly[k];
    rsc[0] = rsc[12];
    rsc[13] = rsc[1];
    rs_evaporation = rsc;
    // The form has no interception resistance, yet the curve of the
    // interception resistance reads a monthly list: it holds the keyed
    // form's default.
    rs_interception.assign(14, 20.0);
    JulDays.assign(5, 0);
    LAI.assign(5, 0.0);
    Z0.assign(5, 0.0);
    VCF.assign(5, 0.0);
    RootDepth.assign(5, 0.0);
    for (int k = 0; k < 4; ++k) {
        JulDays[k + 1] = days[k];
        LAI[k + 1] = lai[k];
        Z0[k + 1] = z0[k];
        VCF[k + 1] = vcf[k];
        RootDepth[k + 1] = rootDepth[k];
    }
    // The same closing of the year as in the keyed form: the day moves back by 366 and the values
    // repeat the fourth fixpoint.
    JulDays[0] = JulDays[4] - 366;
    LAI[0] = LAI[4];
    Z0[0] = Z0[4];
    VCF[0] = VCF[4];
    RootDepth[0] = RootDepth[4];
    correctedDays = JulDays;
    TReduWet = 0.95;
    LimitReduWet = 0.0;
    // Days of shift per metre above 400 m. At 800 m the first two fixpoints come 10 days later and
    // the last two 10 days earlier, which shortens the season with height. Element 0 repeats the
    // last value.
    AltDep = {-0.025, 0.025, 0.025, -0.025, -0.025};
    // The curves of the surface routing, the silting-up and the soil model
    // read these lists for every entry; they hold the keyed form's defaults.
    SR_StemDiameter.assign(5, 0.01);
    SR_ResidCovrg.assign(5, 0.01);
    nFactor.assign(5, -9999.9);
}

// ---------------------------------------------------------------------------
// Table reader

namespace {

// A line opens a keyed block when it names a method word, "method" and "{";
// the first method word of the list that it holds is the entry's.
const char* blockMethodWord(const std::string& line) {
    // A line that holds a method word but lacks "method" or the brace gives null and is then read
    // as the one-line form.
    for (const char* w : METHOD_WORDS) {
        if (line.find(w) == std::string::npos) continue;
        if (line.find("method") != std::string::npos && line.find('{') != std::string::npos) return w;
        return nullptr;
    }
    return nullptr;
}

// The table record's balance days: those of the first entry that sets one
// (1 or more), else the first and the last day of the year.
void setBalanceDays(std::vector<LanduseTableEntry>& entries) {
    // Entry 0 is the table record and no land use, so the searches start at 1. The reset and the
    // write day are looked up separately and may come from different entries: with reset days -1,
    // 60 and 90 the record gets 60.
    LanduseTableEntry& record = entries[0];
    record.JDVegetationResetForBalance = 1;
    record.JDVegetationWriteForBalance = 365;
    for (std::size_t j = 1; j < entries.size(); ++j) {
        if (entries[j].JDVegetationResetForBalance >= 1) {
            record.JDVegetationResetForBalance = entries[j].JDVegetationResetForBalance;
            break;
        }
    }
    for (std::size_t j = 1; j < entries.size(); ++j) {
        if (entries[j].JDVegetationWriteForBalance >= 1) {
            record.JDVegetationWriteForBalance = entries[j].JDVegetationWriteForBalance;
            break;
        }
    }
}

}  // namespace

// Returns a new array whose entry 0 is the table record and whose land uses follow from index 1.
// Each entry's opening line decides between the two forms. The caller owns the array and gives it
// back through releaseLanduseTable.
LanduseTableEntry* readLanduseTable(modelobject& owner, int variant) {
    DiagStream* diag = owner.diag;
    owner.findSection("[landuse_table]", true);
    const int n = readTableEntryCount(owner, "number of land use types in [landuse_table] ");
    const EntryTextReport report{"landuse table code", ErrorCode::TableEntry, "landuse table code",
                                 ErrorCode::TableEntry};
    std::vector<LanduseTableEntry> entries =
        readTableEntries(n, LanduseTableEntry(n), [&](int j, const LanduseTableEntry&) {
            // The entry starts with its position as code, so that a report made before the code is
            // read can still name it; the parser then stores the code from the text.
            LanduseTableEntry entry(j);
            TableEntryPlace place;
            const std::string line = readEntryLine(owner, report, j, place);
            const char* word = blockMethodWord(line);
            if (word != nullptr)
                entry.parse(diag, readEntryBlock(owner, report, j, line, place).c_str(), word, place);
            else
                entry.parseOneLine(diag, line.c_str(), variant, place);
            return entry;
        });
    requireSectionEnd(owner, owner.controlFile, "[landuse_table]");
    // Must come after all entries are read, since it searches them for the first balance days
    // given.
    setBalanceDays(entries);
    return newTableArray(std::move(entries));
}

// The pointer is set to null through the reference, so calling this again has no effect.
void releaseLanduseTable(LanduseTableEntry*& table) {
    delete[] table;
    table = nullptr;
}

// ---------------------------------------------------------------------------
// Curves

int LanduseTableEntry::dayOfYear(int day, int month, int year) {
    static const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int result = day;
    // Adds the full months before the given one: 1 March is day 60 in 1901 and day 61 in 2000,
    // where February adds one more. December's own length is never added.
    for (int m = 1; m < month && m <= 11; ++m) {
        result += lengths[m - 1];
        if (m == 2 && isLeapYear(year)) ++result;
    }
    if (result > 366 || result < 0) throw ErrorCode::DayOfYear;
    return result;
}

// The day on which fixpoint i falls for one cell. Fixpoint 0 is the last one a year earlier,
// without altitude shift. The dynamic fixpoint is the cell's start day itself, and its follower
// counts from there: start 100 and offset 30 give day 130. Neither of these two is shifted by
// altitude; the remaining ones are.
int LanduseTableEntry::correctedDay(int i, double altitude, int startDay) const {
    if (i == 0) return JulDays[fixpointCount] - 366;
    if (isDynamicStartMethod() && dynamicFixpoint >= 1) {
        if (i == dynamicFixpoint) return startDay;
        if (i == dynamicFixpoint + 1) return JulDays[i] + startDay;
    }
    // Truncation toward zero makes whole days: with 0.025 days per metre, 830 m gives 10.75 and
    // thus 10 days, and 430 m gives 0.75 and thus none.
    const double shift = std::trunc((altitude - 400.0) * AltDep[i]);
    // Out-of-range shifts are caught by the range check of the callers;
    // clamping here keeps the conversion defined.
    if (shift > 100000.0) return 100000;
    if (shift < -100000.0) return -100000;
    return JulDays[i] + static_cast<int>(shift);
}

namespace {
[[noreturn]] void altitudeCorrectionError(DiagStream* diag, int day, int fixpoint) {
    fatalError(diag,
               messageText("FATAL: \n---ERROR--\naltitude correction resulted in a Julian day of ", day,
                           " for fix point ", fixpoint, " (JD should be between 1 and 366)")
                   .c_str(),
               ErrorCode::CorrectedDay);
}
}  // namespace

// Returns the first fixpoint that lies on or after the day, so the day belongs to the segment from
// the one before it. With 100, 150, 250 and 300, day 200 gives 3 and day 320 gives 5, one past the
// end, which callers must wrap into the next year.
int LanduseTableEntry::findFixpointSegment(DiagStream* diag, int day, double altitude, int startDay) const {
    int found = fixpointCount + 1;
    for (int i = 1; i <= fixpointCount; ++i) {
        const int c = correctedDay(i, altitude, startDay);
        // The loop runs on after the segment is found, so that a bad altitude shift at a later
        // fixpoint is reported on whichever day is asked. -1 is allowed because it marks a
        // phenology start not yet reached.
        if (c < -1 || c > 366) altitudeCorrectionError(diag, c, i);
        // A negative corrected day ends the search as well: while the start is unknown, every day
        // after the preceding fixpoint belongs to the segment that waits for it.
        if (found > fixpointCount && (day <= c || c < 0)) found = i;
    }
    return found;
}

// Segment of a day in a cell's own fixpoint days, where a day equal to a fixpoint already belongs
// to the next segment. With q = 100, 150, 250, 300 from index 1, day 160 gives 3 and day 150 also
// gives 3. A day before the first gives 1, and from the last on the result stays at fixpointCount.
int LanduseTableEntry::cellSegment(const double* q, double x) const {
    int n = 1;
    if (x >= q[1]) {
        for (;;) {
            // A fixpoint day of 0 or less ends the walk, so the result is the segment whose end
            // the cell has not been given yet.
            if (n >= fixpointCount || q[n] <= 0) break;
            ++n;
            if (x < q[n]) break;
        }
    }
    return n;
}

double LanduseTableEntry::curveValue(DiagStream* diag, const std::vector<double>& v, int d, double altitude,
                                     int layer, int i, int j) const {
    if ((method == 5 || method == 6) && cellFixpointDays != nullptr) {
        const double* q = cellFixpointDays[layer][i][j];
        const double x = d;
        const int n = cellSegment(q, x);
        // In this case the day only selects the segment. The position within it is the cell's
        // forcing sum, running from q[0] to the segment's threshold, so the curve moves with
        // accumulated warmth instead of with the calendar. A threshold of 0 or less falls back to
        // days.
        if (method == 5 && forcingSumGrids != nullptr && ForcingThreshold[n] > 0) {
            return interpolateFixpoints(q[0], v[n - 1], ForcingThreshold[n], v[n], forcingSumGrids[layer][i][j]);
        }
        return interpolateFixpoints(q[n - 1], v[n - 1], q[n], v[n], x);
    }
    // The start day of this cell, or -1 when the method has no dynamic start or the grids are not
    // attached.
    const int s = (isDynamicStartMethod() && phenologyStartGrids != nullptr)
                      ? static_cast<int>(phenologyStartGrids[layer][i][j])
                      : -1;
    int n = findFixpointSegment(diag, d, altitude, s);
    int used = d;
    // Past the last fixpoint the day is counted in the coming year: with a last fixpoint at 300
    // and a first at 100, day 350 becomes -16 and lies between -66 and 100.
    if (n > fixpointCount) {
        n = 1;
        used = d - 366;
    }
    // Before the phenology start the previous value is held. The start day may still be -1 here,
    // so it is no usable end point for an interpolation.
    if (isDynamicStartMethod() && n == dynamicFixpoint) return v[n - 1];
    return interpolateFixpoints(correctedDay(n - 1, altitude, s), v[n - 1], correctedDay(n, altitude, s), v[n],
                                used);
}

double LanduseTableEntry::monthlyValueForDate(const std::vector<double>& v, int day, int month, int year) const {
    if (month > 12) throw ErrorCode::MonthAboveRange;
    if (month < 1) throw ErrorCode::MonthBelowRange;
    int lengths[13];
    // A local copy, so that the February of the given year does not change the entry's own month
    // lengths.
    for (int k = 0; k < 13; ++k) lengths[k] = monthLengths[k];
    lengths[2] = isLeapYear(year) ? 29 : 28;
    double position;
    double first;
    double second;
    if (day < 15) {
        position = day - 1 + lengths[month - 1];
        first = v[month - 1];
        second = v[month];
    } else {
        // Each monthly value is taken to hold on the 15th. On 30 April the position is 30 between
        // 15 for April and 45 for May, thus halfway.
        position = day;
        first = v[month];
        second = v[month + 1];
    }
    return interpolateFixpoints(15.0, first, lengths[month] + 15.0, second, position);
}

// Without a year the split into month and day uses the entry's month
// lengths (February 28 days); the by-date form takes February of its year.
double LanduseTableEntry::monthlyValue(const std::vector<double>& v, int julianDay) const {
    // Longer day numbers wrap at 365: 366 becomes 1. An exact multiple such as 730 leaves 0, which
    // is raised to day 1 below.
    int d = julianDay > 365 ? julianDay % 365 : julianDay;
    int m = 1;
    // The test of m comes first, so the month lengths are not read beyond December. Day 60 leaves
    // 29 after January and 1 after February, thus 1 March.
    while (m <= 12 && d > monthLengths[m]) {
        d -= monthLengths[m];
        ++m;
    }
    if (d == 0) d = 1;
    if (m < 1 || m > 12 || d < 1 || d > monthLengths[m]) throw ErrorCode::MonthlyDay;
    // 1901 stands for any common year, so February keeps the 28 days with which the day was split.
    return monthlyValueForDate(v, d, m, 1901);
}

// The three resistances branch on method 1, because that form stores them by month in 14 elements;
// the fixpoint search would index them by the wrong scale. The getters without the branch hold
// fixpoint lists in both forms.
double LanduseTableEntry::getCanopyResistance(DiagStream* diag, int d, double h, int layer, int i, int j) const {
    if (method == 1) return monthlyValue(rsc, d);
    return curveValue(diag, rsc, d, h, layer, i, j);
}
double LanduseTableEntry::getInterceptionResistance(DiagStream* diag, int d, double h, int layer, int i, int j) const {
    if (method == 1) return monthlyValue(rs_interception, d);
    return curveValue(diag, rs_interception, d, h, layer, i, j);
}
double LanduseTableEntry::getEvaporationResistance(DiagStream* diag, int d, double h, int layer, int i, int j) const {
    if (method == 1) return monthlyValue(rs_evaporation, d);
    return curveValue(diag, rs_evaporation, d, h, layer, i, j);
}
double LanduseTableEntry::getRoughnessLength(DiagStream* diag, int d, double h, int layer, int i, int j) const {
    return curveValue(diag, Z0, d, h, layer, i, j);
}
double LanduseTableEntry::getLeafAreaIndex(DiagStream* diag, int d, double h, int layer, int i, int j) const {
    return curveValue(diag, LAI, d, h, layer, i, j);
}
double LanduseTableEntry::getVegetationCoverage(DiagStream* diag, int d, double h, int layer, int i, int j) const {
    return curveValue(diag, VCF, d, h, layer, i, j);
}
double LanduseTableEntry::getRootDepth(DiagStream* diag, int d, double h, int layer, int i, int j) const {
    try {
        return curveValue(diag, RootDepth, d, h, layer, i, j);
    } catch (int failure) {
        // Adds the cell, altitude and day to the report of a failed evaluation and passes the same
        // failure number on.
        fatalError(diag,
                   messageText("FATAL: Coordinates: i=", i, ", j=", j, "\nLayer=", layer, "\nAltitude=", h,
                               "m\nJulday=", d, "\nLanduse Code=", code, "\nTStart=", tStart),
                   failure);
    }
}
double LanduseTableEntry::getAlbedo(DiagStream* diag, int d, double h, int layer, int i, int j) const {
    return curveValue(diag, Albedo, d, h, layer, i, j);
}
double LanduseTableEntry::getResidueCoverage(DiagStream* diag, int d, double h, int layer, int i, int j) const {
    return curveValue(diag, SR_ResidCovrg, d, h, layer, i, j);
}
double LanduseTableEntry::getStemDiameter(DiagStream* diag, int d, double h, int i, int j) const {
    // This curve has no layer argument; in the dynamic methods it follows the phenology of layer
    // 1.
    return curveValue(diag, SR_StemDiameter, d, h, 1, i, j);
}

double LanduseTableEntry::getCanopyResistanceForDate(DiagStream* diag, int day, int month, int year, double h, int layer, int i, int j) const {
    // Method 1 works from the date and not from the day number, so that leap years come out right:
    // 29 February 2000 is day 60, which the day form would read as 1 March.
    if (method == 1) return monthlyValueForDate(rsc, day, month, year);
    return getCanopyResistance(diag, dayOfYear(day, month, year), h, layer, i, j);
}
double LanduseTableEntry::getInterceptionResistanceForDate(DiagStream* diag, int day, int month, int year, double h, int layer, int i, int j) const {
    if (method == 1) return monthlyValueForDate(rs_interception, day, month, year);
    return getInterceptionResistance(diag, dayOfYear(day, month, year), h, layer, i, j);
}
double LanduseTableEntry::getEvaporationResistanceForDate(DiagStream* diag, int day, int month, int year, double h, int layer, int i, int j) const {
    if (method == 1) return monthlyValueForDate(rs_evaporation, day, month, year);
    return getEvaporationResistance(diag, dayOfYear(day, month, year), h, layer, i, j);
}
double LanduseTableEntry::getRoughnessLengthForDate(DiagStream* diag, int day, int month, int year, double h, int layer, int i, int j) const {
    return getRoughnessLength(diag, dayOfYear(day, month, year), h, layer, i, j);
}
double LanduseTableEntry::getLeafAreaIndexForDate(DiagStream* diag, int day, int month, int year, double h, int layer, int i, int j) const {
    return getLeafAreaIndex(diag, dayOfYear(day, month, year), h, layer, i, j);
}
double LanduseTableEntry::getVegetationCoverageForDate(DiagStream* diag, int day, int month, int year, double h, int layer, int i, int j) const {
    return getVegetationCoverage(diag, dayOfYear(day, month, year), h, layer, i, j);
}
double LanduseTableEntry::getRootDepthForDate(DiagStream* diag, int day, int month, int year, double h, int layer, int i, int j) const {
    return getRootDepth(diag, dayOfYear(day, month, year), h, layer, i, j);
}
double LanduseTableEntry::getAlbedoForDate(DiagStream* diag, int day, int month, int year, double h, int layer, int i, int j) const {
    return getAlbedo(diag, dayOfYear(day, month, year), h, layer, i, j);
}
double LanduseTableEntry::getResidueCoverageForDate(DiagStream* diag, int day, int month, int year, double h, int layer, int i, int j) const {
    return getResidueCoverage(diag, dayOfYear(day, month, year), h, layer, i, j);
}
double LanduseTableEntry::getStemDiameterForDate(DiagStream* diag, int day, int month, int year, double h, int i, int j) const {
    return getStemDiameter(diag, dayOfYear(day, month, year), h, i, j);
}

// Returns a day when the vegetation period counts as started, -1.0 when not, and 0.0 when the
// entry sets no start fixpoint. A stop fixpoint smaller than the start one, including 0, puts no
// upper end on the period.
double LanduseTableEntry::getVegetationStartDay(DiagStream* diag, int d, double h, int layer, int i, int j) const {
    const int S = StartVegetationPeriodForBalance;
    const int T = StopVegetationPeriodForBalance;
    if (S == 0) return 0.0;
    if ((method == 5 || method == 6) && cellFixpointDays != nullptr) {
        const double* q = cellFixpointDays[layer][i][j];
        // The last fixpoint the cell has passed. With start 2, stop 3 and q = 100, 150, 250, 300,
        // day 160 lies in segment 3, so e is 2 and the day is returned; day 120 gives e = 1 and
        // -1.0.
        const int e = cellSegment(q, d) - 1;
        return (S <= e && (e < T || T < S) && d >= q[e]) ? static_cast<double>(d) : -1.0;
    }
    const int s = (isDynamicStartMethod() && phenologyStartGrids != nullptr)
                      ? static_cast<int>(phenologyStartGrids[layer][i][j])
                      : -1;
    int n = findFixpointSegment(diag, d, h, s);
    int used = d;
    if (n > fixpointCount) {
        n = 1;
        used = d - 366;
    }
    const int c = correctedDay(n, h, s);
    // Here n is the fixpoint on or after the day, so used >= c holds only on the fixpoint's own
    // day. After the wrap used is zero or negative, and c > 0 makes the result -1.0.
    return (S <= n && (n < T || T < S) && used >= c && c > 0) ? static_cast<double>(used) : -1.0;
}

// Returns the day only on the very day of the stop fixpoint, -1.0 on other days and 0.0 when no
// stop fixpoint is set.
double LanduseTableEntry::getVegetationStopDay(DiagStream* diag, int d, double h, int layer, int i, int j) const {
    const int T = StopVegetationPeriodForBalance;
    if (T == 0) return 0.0;
    if ((method == 5 || method == 6) && cellFixpointDays != nullptr) {
        const double* q = cellFixpointDays[layer][i][j];
        const double x = d;
        if (x >= q[1]) {
            const int n = cellSegment(q, x);
            // A day equal to a fixpoint belongs to the next segment, hence n - 1: with stop 3 at
            // day 250, day 250 gives segment 4 and matches, day 251 does not.
            if (n - 1 == T && x == q[n - 1]) return x;
        }
        return -1.0;
    }
    const int s = (isDynamicStartMethod() && phenologyStartGrids != nullptr)
                      ? static_cast<int>(phenologyStartGrids[layer][i][j])
                      : -1;
    int n = findFixpointSegment(diag, d, h, s);
    int used = d;
    if (n > fixpointCount) {
        n = 1;
        used = d - 366;
    }
    return (n == T && used == correctedDay(n, h, s)) ? static_cast<double>(used) : -1.0;
}

double LanduseTableEntry::getVegetationStartDayForDate(DiagStream* diag, int day, int month, int year, double h, int layer, int i, int j) const {
    return getVegetationStartDay(diag, dayOfYear(day, month, year), h, layer, i, j);
}
double LanduseTableEntry::getVegetationStopDayForDate(DiagStream* diag, int day, int month, int year, double h, int layer, int i, int j) const {
    return getVegetationStopDay(diag, dayOfYear(day, month, year), h, layer, i, j);
}

// Works on the days as read, without altitude shift or cell phenology, which is why it needs no
// cell. Past the last fixpoint it wraps into the next year like the other curves.
double LanduseTableEntry::getNFactor(DiagStream* /*diag*/, int d) const {
    int n = fixpointCount + 1;
    for (int i = 1; i <= fixpointCount; ++i) {
        if (d <= JulDays[i] || JulDays[i] < 0) {
            n = i;
            break;
        }
    }
    int used = d;
    if (n > fixpointCount) {
        n = 1;
        used = d - 366;
    }
    return interpolateFixpoints(JulDays[n - 1], nFactor[n - 1], JulDays[n], nFactor[n], used);
}

double LanduseTableEntry::getNFactorForDate(DiagStream* diag, int day, int month, int year) const {
    return getNFactor(diag, dayOfYear(day, month, year));
}

// Prepares the dynamic start for a run that may begin in mid-year; other methods are left
// unchanged. Needs the parsed fixpoints, because it reads the offset behind the dynamic one.
void LanduseTableEntry::beginFirstSeason(int day, int month, int year) {
    if (!isDynamicStartMethod()) return;
    useFStar = 1;
    // When the run begins after the latest start day, the start is set back so that the following
    // fixpoint falls on that latest day: with 120 and an offset of 30 the start becomes 90, and 90
    // + 30 is 120 again. An earlier beginning leaves tStart as it is.
    if (dayOfYear(day, month, year) > maxStartJDforDP1) tStart = maxStartJDforDP1 - JulDays[dynamicFixpoint + 1];
}
