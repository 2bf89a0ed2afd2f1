/*
 * Checks what a control file says against fixed tables and simple layout rules, and hands each
 * finding back as text or a line number, leaving it to the caller to stop the run. Number checks
 * reduce the reader's label to a bare key and look it up in the range or order table; a label
 * without a row is accepted unless its value is not finite. Layout checks and header listing each
 * read an open file once, from where it stands, and count lines the same way, so their numbers
 * agree. The one state kept between calls is the set of section headers readers have asked for, so
 * a question about unasked sections makes sense once the readers have run.
 */
#include "base/ControlFileRules.h"

#include <cmath>
#include <cstring>
#include <fnmatch.h>
#include <set>
#include <sstream>

#include "base/keyvalue.h"

namespace {

// The physical range of every control-file number that has one. The bounds
// are generous on purpose: they refuse what no catchment can hold (a
// latitude of 99999999999, a recession constant of 1e11 hours, a negative
// degree-day factor), never an unusual but possible value.
const ControlValueRange RANGES[] = {
    // [coordinates]
    {"geographic latitude", "", -90.0, 90.0, "degrees north"},
    {"geographic longitude", "", -360.0, 360.0, "degrees east"},
    {"reference meridian", "", -360.0, 360.0, "degrees east"},
    {"time shift of data time to lokal time", "", -48.0, 48.0, "hours"},
    // [output_interval], [output_list], [meteo_data_count]
    {"minutes to the end of the interval", "", -1440.0 * 31, 1440.0 * 31, "minutes, at most a month"},
    {"MinutesToInvEndRouting", "", -1440.0 * 31, 1440.0 * 31, "minutes, at most a month"},
    {"timestep", "", 1.0, 1440.0 * 31, "minutes, at most a month"},
    {"number of meteorological variables", "", 0.0, 1000.0, "a count"},
    {"codes in output-list", "", 0.0, 32767.0, "a zone code"},
    // switches: 0 is off, 1 on
    {"irrigation switch", "", 0.0, 1.0, "a switch, 0 or 1"},
    {"WriteAsciiGrids", "", 0.0, 1.0, "a switch, 0 or 1"},
    {"WriteDoubleGrids", "", 0.0, 1.0, "a switch, 0 or 1"},
    {"WriteNetcdfGrids", "", 0.0, 1.0, "a switch, 0 or 1"},
    {"re-infiltration", "", 0.0, 2.0, "the surface-water interaction, 0 to 2"},
    // standard grids
    {"statcode", "", 0.0, 99999.0, "a statistic kind times 1000 plus its period"},
    // the statistic code behind the file name of a statistics line
    {"name*statisti*", "", 0.0, 99999.0, "a statistic kind times 1000 plus its period"},
    {"name*-stat.file*", "", 0.0, 99999.0, "a statistic kind times 1000 plus its period"},
    {"name*statfile*", "", 0.0, 99999.0, "a statistic kind times 1000 plus its period"},
    {"defaultValue", "", -1e9, 1e9, "no quantity of a grid reaches 1e9"},
    // land-use table
    {"RootDepth", "", 0.0, 100.0, "metres"},
    {"RootDist", "", 0.0, 100.0, "a shape exponent of the root distribution"},
    {"TReduWet", "", 0.0, 1.0, "a fraction of the pore volume"},
    {"LimitReduWet", "", 0.0, 1.0, "the share of the transpiration left in a saturated soil"},
    {"HReduDry", "", 0.0, 149.0, "metres of suction, below the wilting point of 150 m"},
    {"rsc", "", 0.0, 1e5, "s/m"},
    {"Albedo", "", 0.0, 1.0, "an albedo, a fraction"},
    {"VCF", "", 0.0, 1.0, "a fraction of the cell the vegetation covers"},
    {"LAI", "", 0.0, 100.0, "a leaf area index"},
    {"Z0", "", 0.0, 100.0, "metres"},
    // snow model
    {"T0R", "", -50.0, 50.0, "degrees Celsius"},
    {"T0", "", -50.0, 50.0, "degrees Celsius"},
    {"c0", "", 0.0, 1000.0, "mm per degree and day"},
    {"c1", "", 0.0, 1000.0, "mm per degree and day per W/m2"},
    {"DDF", "", 0.0, 1000.0, "mm per degree and day"},
    {"RMFMIN", "", 0.0, 1000.0, "a melt factor"},
    {"RMFMAX", "", 0.0, 1000.0, "a melt factor"},
    // soil model subbasin table
    {"kelsqd", "", 0.0, 1e6, "hours"},
    {"kelsqi", "", 0.0, 1e6, "hours"},
    {"channel network density", "", 0.0, 1e4, "a density of the channel network"},
    {"max_error", "", 0.0, 1e6, "metres"},
    {"max_iterations", "", 1.0, 1e9, "a count"},
    // routing model: the first lines of its section
    {"smallest specific discharge", "routing_model", 0.0, 1e7, "l/s/km2"},
    {"largest specific discharge", "routing_model", 0.0, 1e7, "l/s/km2"},
    {"intervals of the water-level/discharge tables", "routing_model", 1.0, 1e5, "a count of table rows"},
    {"sub-intervals of a routing step", "routing_model", 1.0, 1e4, "a count of sub-intervals"},
    {"number column descriptors", "routing_model", 0.0, 1e6, "a count"},
    {"steps before the efficiency sums", "routing_model", 0.0, 1e9, "a count of routing steps"},
    // meteorological interpolation: humidity is a percentage
    {"lower replacement for limit-exceeding results", "air_humidity", 0.0, 100.0, "a relative humidity (fraction or percent)"},
    {"upper replacement for limit-exceeding results", "air_humidity", 0.0, 100.0, "a relative humidity (fraction or percent)"},
    {"idw-weight", "", 0.0, 100.0, "the exponent of the inverse distance"},
    {"fraction of idw on weighted interpolation (method 3)", "", 0.0, 1.0,
     "the share of the inverse distance weighting in the mix"},
    // Station values beyond +-limit are missing, and a cell without any
    // station gets -limit - 1: both must be whole numbers of the int range.
    {"nodata value", "", 0.0, 2147483646.0, "station values beyond +-limit are missing; an integer", true},
    {"maximum distance", "", 0.0, 1e8, "a search radius in the units of the grid", true},
    {"scaling factor", "", 0.0, 1e6, "a factor on the values read"},
    {"scaling factor for Tkorr", "", 0.0, 1e6, "a factor on the correction"},
    {"number if timesteps", "", 0.0, 1e6, "a count of steps"},
    {"SzenNum", "", 0.0, 1e6, "a count of rows"},
    {"Grenztemperatur fuer", "", -50.0, 50.0, "degrees Celsius"},
    // grids and stacks: a write code has four digits (units: the grid
    // itself, tens: sums and means, hundreds: minimum and maximum,
    // thousands: the vegetation period); a fill code is how holes are
    // filled (0 none, 1 from a near cell, 2 the default value)
    {"writecode", "", 0.0, 9999.0, "a write code of four digits"},
    {"writegrid*", "", 0.0, 9999.0, "a write code of four digits"},
    {"writecode *", "", 0.0, 9999.0, "a write code of four digits"},
    {"write code*", "", 0.0, 9999.0, "a write code of four digits"},
    {"grid write code*", "", 0.0, 9999.0, "a write code of four digits"},
    {"fillcode", "", 0.0, 2.0, "0 no filling, 1 from a near cell, 2 the default value"},
    // counts
    {"counter/number of grids", "", 0.0, 1e9, "a count of grids"},
    {"number of variable grids", "", 0.0, 1000.0, "a count of grids"},
    {"number external grids (to read)", "", 0.0, 1000.0, "a count of grids"},
    {"number external grids (to write)", "", 0.0, 1000.0, "a count of grids"},
    {"number external Stats (to write)", "", 0.0, 1000.0, "a count"},
    {"number of data-assimilation rules", "", 0.0, 1e6, "a count"},
    {"number of snow types", "", 0.0, 1e6, "a count"},
    // time
    {"wait interval for scanning for external grids", "", 0.0, 86400.0 * 1000, "milliseconds, at most a day"},
    {"the external model's timestep in minutes", "", 0.0, 1440.0 * 366, "minutes", true},
    {"minimum dynamic time step in secounds", "", 0.0, 86400.0 * 31, "seconds", true},
    {"dTmin", "", 0.0, 86400.0, "seconds of the internal step of a reservoir, at most a day", true},
    // evapotranspiration: monthly factors of the empirical methods and the
    // open-water factor
    {"PEC-parameter", "", 0.0, 100.0, "a monthly factor of the HAMON evaporation"},
    {"fh-parameter", "", 0.0, 100.0, "a monthly factor of the HAUDE evaporation"},
    {"HamonCorrectionOpenWater", "", 0.0, 100.0, "a factor on the open-water evaporation"},
    // land surface
    {"parameter interception storage maximum water layer thickness", "", 0.0, 1000.0, "mm"},
    {"minimum LAI value above which the snow canopy model will be started", "", 0.0, 100.0, "a leaf area index"},
    {"minimum z0 value above which the snow canopy model will be started", "", 0.0, 100.0, "metres"},
    {"LAI scaling factor for the snow canopy model", "", 0.0, 1000.0, "a factor on the leaf area index"},
    {"fk - Coastfactor (WENDLING)", "", 0.0, 100.0, "a factor"},
    {"Albedo_OpenWater", "", 0.0, 1.0, "an albedo"},
    {"z0_OpenWater", "", 0.0, 100.0, "metres"},
    // snow model
    {"transzone", "", 0.0, 100.0, "degrees of the rain-snow transition"},
    {"CWH", "", 0.0, 1.0, "a fraction of the snow water equivalent"},
    {"CRFR", "", 0.0, 1000.0, "a refreezing coefficient"},
    {"z0", "", 0.0, 100.0, "metres"},
    {"Min_Snow_Age_Refreeze", "", 0.0, 1e6, "an age"},
    {"Max_SWE_SnowFree", "", 0.0, 1e6, "mm"},
    {"DDFice", "", 0.0, 1000.0, "mm per degree and day"},
    {"DDFfirn", "", 0.0, 1000.0, "mm per degree and day"},
    {"DDFsnow", "", 0.0, 1000.0, "mm per degree and day"},
    {"MF", "", 0.0, 1000.0, "a melt factor"},
    {"Aice_min", "", 0.0, 1000.0, "a melt factor"},
    {"Aice_max", "", 0.0, 1000.0, "a melt factor"},
    {"Asnow_min", "", 0.0, 1000.0, "a melt factor"},
    {"Asnow_max", "", 0.0, 1000.0, "a melt factor"},
    {"kice_els", "", 0.0, 1e6, "hours"},
    {"kfirn_els", "", 0.0, 1e6, "hours"},
    {"ksnow_els", "", 0.0, 1e6, "hours"},
    // layered snow, soil heat transfer: capacities, densities and
    // conductivities are not negative
    {"dLayeredSnowMaxDensity", "", 0.0, 1e4, "kg/m3"},
    {"dWaterHoldingCapacity", "", 0.0, 1.0, "a fraction"},
    {"dTModLowBoundBase", "", -50.0, 50.0, "degrees Celsius at the lower boundary"},
    {"dTModCDrySoil", "", 0.0, 1e9, "a heat capacity"},
    {"dTModKmin", "", 0.0, 1.0, "m/s, the conductivity of a frozen soil"},
    {"dTModRhoDrySoil", "", 0.0, 1e9, "a density"},
    {"dTModLamDrySoil", "", 0.0, 1e9, "a heat conductivity"},
    {"dTModLamWat", "", 0.0, 1e9, "a heat conductivity"},
    {"dTModLamIce", "", 0.0, 1e9, "a heat conductivity"},
    {"dTModCWater", "", 0.0, 1e9, "a heat capacity"},
    {"dTModCIce20", "", 0.0, 1e9, "a heat capacity"},
    {"dTModCIce0", "", 0.0, 1e9, "a heat capacity"},
    {"dTModLatHeat", "", 0.0, 1e12, "a latent heat"},
    {"dTModRhoWater", "", 0.0, 1e9, "a density", true},
    // soil and groundwater
    {"k_sat. for clay", "", 0.0, 1.0, "m/s"},
    {"reduced k_sat (in m/s)", "", 0.0, 1.0, "m/s"},
};

// A replacement lies within the limits it stands in for: a lower
// replacement below the lower limit would turn every low result into a
// value the limits refuse.
const ControlValueOrder ORDERS[] = {
    {"lower limit of results", "upper limit of results", "the limits of the results are the wrong way round"},
    {"lower limit of results", "lower replacement for limit-exceeding results",
     "a replacement must lie within the limits of the results"},
    {"lower replacement for limit-exceeding results", "upper limit of results",
     "a replacement must lie within the limits of the results"},
    {"lower limit of results", "upper replacement for limit-exceeding results",
     "a replacement must lie within the limits of the results"},
    {"upper replacement for limit-exceeding results", "upper limit of results",
     "a replacement must lie within the limits of the results"},
};

// The key of a reader's label: "T0R for " is T0R, "kelsqi[2]" kelsqi,
// "irrigation switch in [irrigation]" irrigation switch.
std::string keyOf(const std::string& label) {
    // The cuts run from the back of the label to its front, and their order matters: brackets go
    // first so that the words before them become the end, then blanks, then the closing words.
    std::string key = label;
    // This cut comes before the plain bracket cut because it also takes the word "in": "irrigation
    // switch in [irrigation]" becomes "irrigation switch" in one step.
    const std::size_t in = key.find(" in [");
    if (in != std::string::npos) key.erase(in);
    const std::size_t bracket = key.find('[');
    // A bracket at position 0 is kept, since cutting there would leave an empty key and the lookup
    // would find no row. In "kelsqi[2]" the bracket is at 6, so six characters remain.
    if (bracket != std::string::npos && bracket > 0) key.erase(bracket);
    // The tails below are compared with the very end of the key, so "T0R for " must lose its last
    // blank before " for" can match. A label of blanks only becomes empty here.
    const std::size_t last = key.find_last_not_of(" \t");
    key.erase(last == std::string::npos ? 0 : last + 1);
    for (const char* tail : {" for", " in", ":"}) {
        // Each tail is tried once, in the order of the list, and must be shorter than the key, so
        // a label that consists of a tail alone is kept. The tails " for" and " in" include their
        // blank, which protects a key that merely ends in those letters.
        const std::size_t n = std::strlen(tail);
        if (key.size() > n && key.compare(key.size() - n, n, tail) == 0) key.erase(key.size() - n);
    }
    // "DDFice  for " is DDFice.
    const std::size_t lastKept = key.find_last_not_of(" \t");
    // Removing a tail can bare further blanks: "T0R :" is "T0R " after the colon is gone and "T0R"
    // after this line.
    key.erase(lastKept == std::string::npos ? 0 : lastKept + 1);
    const std::size_t first = key.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : key.substr(first);
}

// Formats a number for messages only; comparisons use the full double. The default stream
// precision of six significant digits applies, so 44640 stays "44640" while 2147483646 shows as
// "2.14748e+09".
std::string shortNumber(double v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

// Sections that are read only while the sub-model that owns them is on; a
// file may keep them while it is off.
const char* const KNOWN_SECTIONS[] = {
    "ArcVegIntegration", "ExternalCoupling", "GlobalSoilParameters", "LayeredSnowModel", "LayeredSnowProperties",
    "RegionalSuperposition", "SiltingUpModel", "SpinUp", "SurfaceRoutingModel", "coordinates", "data_assimilation",
    "elevation_model", "end_of_descriptions", "evapotranspiration", "groundwater_flow", "groundwater_tuning",
    "heat_transfer", "ice_firn", "interception_model", "irrigation", "irrigation_table", "lake_model",
    "landuse_table", "meteo_data_count", "meteo_names", "model_time", "multilayer_landuse", "output_interval",
    "output_list", "permafrost", "precipitation_correction", "radiation_correction", "region_transition_distance",
    "routing_delay_lines", "routing_model", "routing_model_v2", "snow_model", "snow_model_v2",
    "soil_surface_groundwater_substeps", "soil_table", "special_output", "standard_grids", "substance_transport",
    "unsatzon_model", "unsatzon_model_v2", "unsatzon_tuning", "variable_grids", "zone_grid"};

// The set is created at the first call and lives until the program ends. It is handed out by
// reference so that an insert by one caller is seen by the later lookups, and nothing here empties
// it between control files.
std::set<std::string>& askedSections() {
    static std::set<std::string> asked;
    return asked;
}

// The line as the preprocessing keeps it: up to the first "#".
std::string withoutComment(const std::string& line) {
    // The cut also drops the line feed behind the "#", so whether a line was complete has to be
    // tested on the uncut line. A line that starts with "#" becomes empty and then has no first
    // word.
    const std::size_t hash = line.find('#');
    return hash == std::string::npos ? line : line.substr(0, hash);
}

// Starts at position 0 and throws the advanced position away, as the callers need only the first
// word. They take an empty result as a line without one.
std::string firstWordOf(const std::string& line) {
    std::size_t pos = 0;
    return nextWord(line, pos);
}

}  // namespace

// Returns a pointer into the constant table, valid for the whole run and not to be freed. Within
// one pass a row for the caller's module beats a general row wherever the two stand in the table.
// A key whose only rows belong to other modules gets null: "largest specific discharge" has a
// range in "routing_model" and none elsewhere.
const ControlValueRange* controlValueRange(const std::string& label, const std::string& module) {
    const std::string key = keyOf(label);
    if (key.empty()) return nullptr;
    // Holds the first general row of the pass while the search goes on for a row of the module. Of
    // two general rows with the same key, the earlier one counts.
    const ControlValueRange* any = nullptr;
    // The key's own rows first, then the classes it falls in.
    for (const bool pattern : {false, true}) {
        // The whole table is walked in both passes, so exact rows and patterns may stand in any
        // order in it.
        for (const ControlValueRange& r : RANGES) {
            const bool isPattern = std::strchr(r.key, '*') != nullptr;
            if (isPattern != pattern) continue;
            // Exact keys are compared with their letter case, which keeps "Z0" of the land-use
            // table and "z0" of the snow model apart. Patterns ignore it: "WriteGrid abc" matches
            // "writegrid*". A pattern must cover the whole key, so one without a leading "*" fixes
            // how the key begins.
            if (pattern ? fnmatch(r.key, key.c_str(), FNM_CASEFOLD) != 0 : key != r.key) continue;
            if (r.module[0] == '\0') {
                // No return yet, because a later row may name the module and would have to win.
                if (!any) any = &r;
            } else if (module == r.module) {
                return &r;
            }
        }
        // Leaving at the end of the first pass is what puts an exact row before a pattern: the
        // patterns are tried only when no exact row applied.
        if (any) return any;
    }
    // Null means that the table sets no limit, not that the label is wrong.
    return nullptr;
}

std::string controlValueRangeProblem(const std::string& label, double value, const std::string& module) {
    // This test comes before the lookup because a value without a row would otherwise pass as
    // infinity or as not-a-number. Such values are refused for every label.
    if (!std::isfinite(value)) return "value " + shortNumber(value) + " is not a finite number";
    const ControlValueRange* r = controlValueRange(label, module);
    // The upper bound always belongs to the range; the lower one does unless the row excludes it.
    // A "timestep" of 1 passes with its range from 1 to 44640, while a "nodata value" of 0 fails
    // because its low bound 0 is excluded.
    if (!r || ((r->lowExcluded ? value > r->low : value >= r->low) && value <= r->high)) return std::string();
    // A "timestep" of 0 gives "0 is out of range (1 ... 44640: minutes, at most a month)". With an
    // excluded low bound the word "above" stands before it.
    return shortNumber(value) + " is out of range (" + (r->lowExcluded ? "above " : "") + shortNumber(r->low) +
           " ... " + shortNumber(r->high) + ": " + r->reason + ")";
}

// The length test runs first, so an empty word never reaches front() or back(), and "[]" fails for
// want of a name. The search from position 1 must meet its first bracket at the last character,
// which refuses "[[a]" and "[a]b]".
bool isSectionHeaderWord(const std::string& word) {
    return word.size() >= 3 && word.front() == '[' && word.back() == ']' &&
           word.find_first_of("[]", 1) == word.size() - 1;
}

// Reading starts at the current position and is not undone afterwards, so the caller has to place
// the file at its start for the line numbers to be right, and to reposition it before further
// reading. The function returns at the first fault it meets.
ControlLayoutProblem controlFileLayoutProblem(FILE* file) {
    ControlLayoutProblem problem;
    std::string line;
    long number = 0;
    int depth = 0;
    // Has a meaning only while depth is above 0; it is set anew whenever a block opens at depth 0.
    long opened = 0;  // line of the outermost open "{"
    bool lineEnded = true;
    while (readControlLine(file, line)) {
        // The number goes up only when the previous read ended in a line feed. A line that arrives
        // in two pieces therefore counts once: the first piece has no line feed, and the second
        // keeps the number.
        if (lineEnded) ++number;
        lineEnded = !line.empty() && line.back() == '\n';
        // Headers and braces are both judged on the text before the "#", so a brace or bracket in
        // a comment changes nothing.
        const std::string text = withoutComment(line);
        const std::string word = firstWordOf(text);
        const bool startsHeader = !word.empty() && word.front() == '[';
        // Any first word with a leading "[" has to be a full header, so "[snow_model" stops here.
        // From this point on, startsHeader means a well-formed header.
        if (startsHeader && !isSectionHeaderWord(word)) {
            problem.line = number;
            problem.text = "\"" + word + "\" looks like a section header but is none (a header is \"[name]\")";
            return problem;
        }
        // Catches "snow_model]". A word with a "[" further in, such as "kelsqi[2]", is an indexed
        // name and passes, and so does a lone "]".
        if (!startsHeader && word.size() > 1 && word.back() == ']' && word.find('[') == std::string::npos) {
            problem.line = number;
            problem.text = "\"" + word + "\" looks like a section header that lost its \"[\"";
            return problem;
        }
        // Blocks may not reach across sections. The test comes before the braces of the header
        // line itself are counted, so only blocks opened on earlier lines matter. The line
        // reported is where the block began, as that is where a missing "}" has to be looked for.
        if (startsHeader && depth > 0) {
            problem.line = opened;
            problem.text = "the \"{\" of this line is not closed before section " + word;
            return problem;
        }
        // Braces count anywhere in the line, not just as its first word, so a block may open and
        // close on one line.
        for (const char c : text) {
            if (c == '{') {
                if (depth++ == 0) opened = number;
            } else if (c == '}') {
                // Tested before the decrement, so depth cannot go below 0 and a surplus "}" cannot
                // cancel out a later "{".
                if (depth == 0) {
                    problem.line = number;
                    problem.text = "a \"}\" without its \"{\"";
                    return problem;
                }
                --depth;
            }
        }
    }
    if (depth > 0) {
        problem.line = opened;
        problem.text = "the \"{\" of this line is not closed before the end of the file";
    }
    return problem;
}

// Like the layout check, this reads on from the current position and leaves the file at its end. A
// header that occurs twice is listed twice, and a malformed one is passed over without a message.
std::vector<std::pair<long, std::string>> controlFileHeaders(FILE* file) {
    std::vector<std::pair<long, std::string>> headers;
    std::string line;
    long number = 0;
    bool lineEnded = true;
    while (readControlLine(file, line)) {
        // Same counting rule as in the layout check: a piece that continues an unfinished line
        // keeps its number.
        if (lineEnded) ++number;
        lineEnded = !line.empty() && line.back() == '\n';
        const std::string word = firstWordOf(withoutComment(line));
        // The word is stored with its brackets, the form knownSectionName requires.
        if (isSectionHeaderWord(word)) headers.emplace_back(number, word);
    }
    return headers;
}

// Asking again for the same header changes nothing. The text is kept exactly as given, so it has
// to be noted in the spelling later used for the lookup, brackets and letter case included.
void noteSectionAsked(const std::string& header) { askedSections().insert(header); }

// False can also mean that the reader of that section has not run yet, so the answer is final only
// after all readers have had their turn.
bool sectionWasAsked(const std::string& header) { return askedSections().count(header) > 0; }

bool knownSectionName(const std::string& header) {
    // A bare name such as "snow_model" is refused. The test also guarantees at least three
    // characters, which the subtraction below relies on.
    if (!isSectionHeaderWord(header)) return false;
    // Drops the two brackets: "[snow_model]" has 12 characters, and the 10 from position 1 are the
    // name.
    const std::string name = header.substr(1, header.size() - 2);
    // The comparison is exact, letter case included. A new section with a fixed name has to be
    // added to this list to be known while no reader asks for it.
    for (const char* known : KNOWN_SECTIONS)
        if (name == known) return true;
    // The rule sections of reservoirs and abstractions carry their number.
    for (const char* prefix : {"abstraction_rule_reservoir_", "abstraction_rule_abstraction_"}) {
        const std::size_t n = std::strlen(prefix);
        // The name must be longer than the prefix and hold nothing but digits after it.
        // "abstraction_rule_reservoir_3" is known; the prefix alone and
        // "abstraction_rule_reservoir_3a" are not.
        if (name.size() > n && name.compare(0, n, prefix) == 0 &&
            name.find_first_not_of("0123456789", n) == std::string::npos)
            return true;
    }
    return false;
}

std::string controlValueOrderProblem(const std::string& lowLabel, double low, const std::string& highLabel,
                                     double high) {
    // Both labels go through the same reduction as in the range lookup, so a reader can pass the
    // labels it uses there.
    const std::string lowKey = keyOf(lowLabel), highKey = keyOf(highLabel);
    for (const ControlValueOrder& row : ORDERS) {
        // The two keys must match in their roles: the same pair handed over the other way round
        // finds no row and raises no complaint. One call tests one pair, so a replacement needs
        // one call against the lower limit and one against the upper.
        if (lowKey != row.lowKey || highKey != row.highKey) continue;
        // Equal values keep the order, so a replacement may be the limit itself.
        if (low <= high) return std::string();
        // A lower limit of 5 with an upper limit of 2 gives "upper limit of results 2 lies below
        // lower limit of results 5: the limits of the results are the wrong way round".
        return highKey + " " + shortNumber(high) + " lies below " + lowKey + " " + shortNumber(low) + ": " + row.reason;
    }
    return std::string();
}
