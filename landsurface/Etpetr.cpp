/*
 * Sets up the evapotranspiration model from its control file section, ties it to the grids it
 * reads and writes, and takes it down again. The constructor leads to readSection, which reads the
 * entries in file order, checks them, and then looks up the input grids and registers the outputs.
 * The number of layers and the method, read first, decide which grids are needed and how many
 * outputs there are. initLakes is a separate later step that opens the control file again. Most
 * other methods do nothing while flowControl is off.
 */
#include "landsurface/Etpetr.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "base/ControlSections.h"
#include "base/DiagStream.h"
#include "base/ControlFileRules.h"
#include "base/Errors.h"
#include "base/GridTable.h"
#include "base/StrictNumber.h"
#include "base/keyvalue.h"
#include "config/HydrologicResponseUnits.h"
#include "config/MultilayerLanduseEntry.h"
#include "framework/GridNames.h"
#include "framework/ModuleServices.h"
#include "framework/SectionItems.h"
#include "framework/submodelStandIn.h"
#include "landsurface/EvapotranspirationKernels.h"

namespace {

// The three texts differ as they always have.
constexpr TableFullText TABLE_FULL{"FATAL: no free grid left", ""};
constexpr TableFullText TRANSPIRATION_TABLE_FULL{"FATAL: no free grid left of ", "!\n"};
constexpr TableFullText INTERCEPTION_TABLE_FULL{"FATAL: no free ghrid left of ", "!\n"};
const char* const ETP_RULE = "---------------------- error in evapotranspiration model ------------------- \n";
const char* const ETP_END = "\n\n-----------------------------------------------------------------------\n";

// Text for messages, with the stream's default of six significant digits: 0.123456789 becomes
// 0.123457.
std::string numberText(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// Takes off any run of line feeds and carriage returns at the end, so "abc\r\n" becomes "abc"; an
// empty line stays empty.
void stripLineEnd(char* line) {
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
}

// Where a grid list of the control file names a grid: the user's file and
// line of the first line in [standard_grids] or [variable_grids] whose
// second word is the name ("" when no such line is found).
std::string gridListLine(const char* copyName, const std::string& name) {
    // Uses a handle of its own, so the position in controlFile is not disturbed. A null name or a
    // file that cannot be opened gives the empty text, and the message then does without a
    // location.
    FILE* f = copyName ? std::fopen(copyName, "r") : nullptr;
    if (!f) return std::string();
    char buffer[4096];
    long line = 0, found = 0;
    bool inList = false;
    while (!found && std::fgets(buffer, sizeof buffer, f)) {
        ++line;
        std::istringstream words(buffer);
        std::string first, second;
        words >> first >> second;
        // A section header switches the search on or off and is itself skipped, so its second word
        // is never taken for a grid name.
        if (!first.empty() && first[0] == '[') {
            inList = first == "[standard_grids]" || first == "[variable_grids]";
            continue;
        }
        if (inList && second == name) found = line;
    }
    std::fclose(f);
    if (!found) return std::string();
    std::string userFile;
    long userLine = 0;
    // The line number counted here belongs to the copy; it is turned into the user's file and line
    // where that is possible, otherwise the copy is named.
    if (controlFileLineOfCopy(copyName, found, userFile, userLine))
        return "\"" + userFile + "\", line " + std::to_string(userLine);
    return "\"" + std::string(copyName) + "\", line " + std::to_string(found);
}

}  // namespace

// The two members set first hold their defaults even when the section is switched off and nothing
// is read. The section is not asked for when the run only routes or there is no grid table.
verdunstungsmodellklasse::verdunstungsmodellklasse(int* errorCode, const SubmodelContext& context,
                                                   StatisticRegistryEntry* registry, int registryCapacity)
    : teilmodellklasse(context, "evapotranspiration", true) {
    constructModule(errorCode, [&] {
        openWaterHamonFactor = 1.0;
        glacierSnowLookedUp = false;
        if (!continueSection(!routingOnly && gridTable)) return;
        readSectionOrClose([&] { readSection(registry, registryCapacity); }, [] {});
    });
}

// Tells three cases apart: a good number is stored and gives true, a missing one gives false and
// leaves value as it was, and a damaged or out-of-range one ends in fatalError. The caller thus
// words the message for a missing value, while the message for a bad one is made here. Without a
// rangeKey the range is not checked.
bool verdunstungsmodellklasse::readCoefficient(double& value, const char* what, const char* rangeKey) {
    std::string word;
    if (!readWord(controlFile, word)) return false;
    // A word that is no number at all is the next line read in place of a
    // missing value; one that only looks like a number ("nan", "0.2x",
    // "1e999") is a damaged value, even of a method not chosen.
    char* end = nullptr;
    std::strtod(word.c_str(), &end);
    if (end == word.c_str()) return false;
    std::string problem = strictDoubleProblem(word);
    if (problem.empty()) {
        parseStrictDouble(word, value);
        if (rangeKey) problem = controlValueRangeProblem(rangeKey, value);
    }
    if (!problem.empty())
        fatalError(diag,
                   "FATAL: error in control file" + controlFileLocation(controlFile, std::ftell(controlFile)) +
                       ", " + what + "; " + moduleName + ": " + problem + "!",
                   ErrorCode::MissingValue);
    return true;
}

// Reads count numbers that may spread over several lines. A missing number is an error, so no
// entry of target is left unset.
void verdunstungsmodellklasse::readNumbers(double* target, int count, const char* what, char* line) {
    for (int i = 0; i < count; ++i)
        if (!readCoefficient(target[i], what, nullptr)) controlFileError(what, moduleName);
    // Drops the rest of the last line, so that a comment behind the numbers is not read as the
    // next entry.
    if (!std::fgets(line, TEXT_BUFFER - 1, controlFile)) line[0] = '\0';
}

// Fills both monthly tables, which are read whatever method was chosen because they stand in the
// section before the entries that follow.
void verdunstungsmodellklasse::readMonthlyCoefficients(char*) {
    // The 24 values are one run of numbers: line ends separate them like
    // blanks, and a comment after them ends the run.
    struct Run {
        double* table;
        const char* parameter;
        const char* method;
    } runs[2] = {{hamonCoefficients, "PEC-parameter", "HAMON-evaporation"},
                 {haudeCoefficients, "fh-parameter", "HAUDE-evaporation"}};
    for (const Run& run : runs) {
        for (int m = 1; m <= 12; ++m) {
            // Kept from before the read, so that the message can name the line of the word met in
            // place of the value.
            const long start = std::ftell(controlFile);
            const std::string what = std::string(run.parameter) + " of the " + run.method + ", month " +
                                     std::to_string(m);
            if (!readCoefficient(run.table[m], what.c_str(), run.parameter)) {
                // A value missing shows as the word the reading met instead:
                // its line is named.
                fatalError(diag,
                           std::string("FATAL: \n") + ETP_RULE + "there have to be 12 (monthly) values for the " +
                               run.parameter + " for \n" + controlFileNoteFrom(controlFile, start) + "\n" +
                               run.method + " in the control file." + ETP_END,
                           ErrorCode::MonthlyCoefficients);
            }
        }
        // The table is closed into a ring: entry 0 repeats December and entry 13 repeats January.
        // Month m can then use m - 1 and m + 1 for m = 1 to 12 without a special case.
        run.table[0] = run.table[12];
        run.table[13] = run.table[1];
    }
}

// The reads follow the order of the entries in the control file and cannot be rearranged. The
// checks on the coefficients come after the last read, and the grids are taken only when those
// checks have passed.
void verdunstungsmodellklasse::readSection(StatisticRegistryEntry* registry, int capacity) {
    *diag << "file " << "Etpetr" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    // Both grids are optional: a missing one gives index 0 and leaves the pointer null, and a
    // pointer that is already set is kept.
    if (!mpiRegions)
        if (const int i = findGrid(gridname::MPI_REGIONS, true)) mpiRegions = gridTable[i].data;
    if (!mpiHelper)
        if (const int i = findGrid(gridname::MPI_HELPER, true)) mpiHelper = gridTable[i].data;

    // The count comes from entry 1 of the multilayer table. Without the table, or with a code
    // below 1 in its entry 0, there is one layer; a count below 1 is raised to 1, because the
    // layer arrays are indexed from 1.
    layers = (multilayerTable && multilayerTable[0].code >= 1) ? multilayerTable[1].layerCount : 1;
    if (layers < 1) layers = 1;

    char line[TEXT_BUFFER];
    SectionItemReader items(*this);
    // 1 is Penman/Monteith, 2 HAMON, 3 WENDLING and 4 HAUDE, as the suffixes in
    // registerOutputGrids show.
    method = items.integer("Methode fuer ");
    // Several vegetation layers are open to method 1 alone; this stops before any further entry is
    // read.
    if (method > 1 && layers > 1) {
        fatalError(diag,
                   std::string("FATAL: \n") + ETP_RULE +
                       "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE is only possible\nfor "
                       "unlayered Vegetation. Actual parameters: method: " +
                       std::to_string(method) + ", number of layers: " + std::to_string(layers) + ETP_END,
                   ErrorCode::LayeredEmpiricalEtp);
    }
    // Short steps are allowed with the empirical methods but reported: a step of 60 minutes with
    // method 2 gives the warning and the run goes on.
    if (method > 1 && timeInterval < 1440.0) {
        *diag << std::string("WARNING: \n") + ETP_RULE +
                     "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE should only be used\nfor "
                     "daily time steps or larger. The actual time step is less than 1440 min.\nactual "
                     "parameters: method: " +
                     std::to_string(method) + ", timestep: " + numberText(timeInterval) + " minutes" + ETP_END
              << "[end-entry]";
    }
    readMonthlyCoefficients(line);

    char name[TEXT_BUFFER];
    // Returns the file name and hands the code back through the reference, so one entry fills two
    // arrays at the same index.
    auto readStat = [&](const std::string& what, int& code) {
        const StatisticItem item = items.statistic(what);
        code = item.code;
        return item.fileName;
    };
    coastFactor = items.number("fk - Coastfactor (WENDLING) for");
    std::string names[6], statNames[8];
    int writeCodes[6], statCodes[8];
    // The index is fixed by use, not by reading order: 0 is ETP, 1 ETR, 2 EIP, 3 potential, 4 real
    // and 5 snow evaporation, while statistics 6 and 7 are the corrected radiation and the
    // cloudiness. EIP comes late in the file, so index 2 is filled after index 5.
    // registerOutputGrids depends on these places.
    names[0] = items.name("Name of the ETP-Grids for ");
    writeCodes[0] = items.integer("Writegrid ETP for ");
    statNames[0] = readStat("Name of ETP-stat.file for ", statCodes[0]);
    names[1] = items.name("Name of the ETR-Grids for ");
    writeCodes[1] = items.integer("Writegrid ETR for    ");
    statNames[1] = readStat("Name of the ETR-stat.file for ", statCodes[1]);
    names[3] = items.name("Name of the evaporation_potential-grid for ");
    writeCodes[3] = items.integer("Writegrid EVAP for    ");
    statNames[3] = readStat("Name of the evaporation_potential-stat.files for ", statCodes[3]);
    names[4] = items.name("Name of the evaporation_real grid for ");
    writeCodes[4] = items.integer("Writegrid evaporation real for    ");
    statNames[4] = readStat("Name of the evaporation_real-stat.files for ", statCodes[4]);
    names[5] = items.name("Name of the snow evaporation grid for ");
    writeCodes[5] = items.integer("Writegrid snow evaporation for    ");
    statNames[5] = readStat("Name of the evaporation_real-stat.files for ", statCodes[5]);
    names[2] = items.name("Name of the EIP-Grids for ");
    writeCodes[2] = items.integer("Writegrid ETP for ");
    statNames[2] = readStat("Name of EIP-stat.file for ", statCodes[2]);
    statNames[6] = readStat("Name of the RGEX-stat.file for ", statCodes[6]);

    // Plain numbers, each group with free text after it; a short group
    // would leave cleared values that silently remove the clear-sky
    // radiation or turn the temperature split into NaN.
    readNumbers(radiationCoefficients, 4, "radiation coefficients c0 c1 c2 c3 for ", line);
    readNumbers(sunshineCoefficients, 4, "sunshine duration coefficients CS0 CS1 CS2 CS3 for ", line);
    readNumbers(turbidity, 2, "turbidity coefficients a b for ", line);
    readNumbers(&heightScale, 1, "height scale of the temperature amplitude for ", line);
    // Written as a negation so that NaN is refused along with 0 and negative values.
    if (!(heightScale > 0.0)) controlFileError("height scale of the temperature amplitude (above 0 m) for ", moduleName);
    // Starts at entry 1, so that the index is the month; the entries at both ends are then closed
    // into a ring as for the monthly coefficients.
    readNumbers(&amplitudes[1], 12, "monthly temperature amplitudes for ", line);
    amplitudes[0] = amplitudes[12];
    amplitudes[13] = amplitudes[1];
    {
        const long start = std::ftell(controlFile);
        // A result of 1 means the day fraction was read and the annual variability was not; 0 or
        // end of file means that the first number already failed.
        const int got = std::fscanf(controlFile, "%lf %lf", &dayFraction, &annualVariability);
        if (got != 2) {
            // The line named is that of the word the reading could not
            // take: where a line is missing, the one it met in its place.
            long unread = start;
            std::string word;
            // Goes back and steps over the good first number, so that the search for the offending
            // word starts behind it. If this fails, the start of the pair is used.
            if (got == 1 && std::fseek(controlFile, start, SEEK_SET) == 0 && readWord(controlFile, word))
                unread = std::ftell(controlFile);
            fatalError(diag,
                       "FATAL: error reading fraction for temperature amplitude for day/night\n"
                       "or the annual variability" +
                           controlFileNoteFrom(controlFile, unread) + "\n",
                       ErrorCode::DayNightFraction);
        }
        // Finishes the line of the two numbers. Without it the next fgets would return its
        // remainder instead of the cloudiness entry.
        if (!std::fgets(line, TEXT_BUFFER - 1, controlFile)) line[0] = '\0';
    }
    // The two parts add up to 1: 0.7 for the day leaves 0.3 for the night. The range test on
    // dayFraction further down thereby covers both.
    nightFraction = 1.0 - dayFraction;
    // Cloudiness statistic: a (nearly) empty line means none.
    statNames[7] = "cloudiness";
    // Name and code without an entry; they are replaced only when the line holds at least a file
    // name.
    statCodes[7] = 0;
    if (std::fgets(line, TEXT_BUFFER - 1, controlFile)) {
        // Turns a CR LF ending into a plain line feed, so the length test below gives the same
        // answer for both kinds of line end.
        if (const size_t n = std::strlen(line); n > 0 && line[n - 1] == '\n' && n >= 2 && line[n - 2] == '\r') {
            line[n - 2] = '\n';
            line[n - 1] = '\0';
        }
        // The length includes the line feed, so at least two characters of content are needed
        // before the line is parsed.
        if (std::strlen(line) >= 3) {
            int code = 0;
            // A file name alone is enough; the code then stays 0.
            if (std::sscanf(line, "%2400s %d", name, &code) >= 1) {
                statNames[7] = name;
                statCodes[7] = code;
            }
        }
        if (std::fgets(line, TEXT_BUFFER - 1, controlFile)) {
            stripLineEnd(line);
            // This last entry is optional. If the line does not name it or has no equals sign, the
            // factor keeps the 1.0 set in the constructor.
            const char* eq = std::strchr(line, '=');
            // Only past this last line is the reader sure to stand inside the
            // section still.
            if (std::strstr(line, "HamonCorrectionOpenWater") && eq) {
                std::size_t at = 0;
                const std::string word = nextWord(eq + 1, at);
                // Taken right after the line was read, so that an error message points to this
                // entry.
                const long lineEnd = std::ftell(controlFile);
                std::string problem = strictDoubleProblem(word);
                // The text has to be a strict number before the range is looked at; either problem
                // ends in the same message.
                if (problem.empty()) {
                    parseStrictDouble(word, openWaterHamonFactor);
                    problem = controlValueRangeProblem("HamonCorrectionOpenWater", openWaterHamonFactor);
                }
                if (!problem.empty())
                    fatalError(diag,
                               "FATAL: error in control file" + controlFileLocation(controlFile, lineEnd) +
                                   ", HamonCorrectionOpenWater; " + moduleName + ": " + problem + "!",
                               ErrorCode::MissingValue);
                // Checked only when the optional entry was present, since without it the line just
                // read may already lie outside the section.
                requireSectionEnd(*this, controlFile, "[evapotranspiration]");
            }
        }
    }

    const double* c = radiationCoefficients;
    // Both limits are allowed: 0 puts the whole amplitude share on the night and 1 on the day.
    if (dayFraction < 0.0 || dayFraction > 1.0) {
        fatalError(diag,
                   "FATAL: \n---------------------------- error in control file --------------------\n\nThe "
                   "splitting of the temperature amplitude between day and night\nhas to be done in a way that "
                   "the fraction for the bright day is between 0..1\nread: amplitude_fraction_day: " +
                       numberText(dayFraction) + ETP_END,
                   ErrorCode::DayFractionRange);
    }
    // The first coefficient is the diffuse fraction and must lie in 0.05 to 0.5, limits included.
    // Too small and too large have separate error codes.
    if (c[0] < 0.05)
        fatalError(diag, "FATAL: fraction of diffuse radiation is too small: " + numberText(c[0]) +
                             " (should be 0.05 ... 0.5)\n", ErrorCode::DiffuseTooSmall);
    if (c[0] > 0.5)
        fatalError(diag, "FATAL: fraction of diffuse radiation is too large: " + numberText(c[0]) +
                             " (should be 0.05 ... 0.5)\n", ErrorCode::DiffuseTooLarge);
    const double sum = c[0] + c[1] + c[2] + c[3];
    // Rounded input is tolerated: 0.25 + 0.5 + 0.2 + 0.055 = 1.005 passes, while a sum of 0.97
    // stops the run.
    if (std::fabs(sum - 1.0) > 0.01) {
        fatalError(diag,
                   "FATAL: die Koeffizienten fuer die Modellierung der Globalstrahlung muessen in ihrer Summe 1 "
                   "ergeben\n derzeitige Summe: " + numberText(c[0]) + " + " + numberText(c[1]) + " + " +
                       numberText(c[2]) + " + " + numberText(c[3]) + " = " + numberText(sum),
                   ErrorCode::RadiationCoefficientSum);
    }
    const double* cs = sunshineCoefficients;
    const std::string csText = "CS[0]=" + numberText(cs[0]) + ", CS[1]=" + numberText(cs[1]) +
                               ", CS[2]=" + numberText(cs[2]) + ", CS[3]=" + numberText(cs[3]);
    // One call both judges the coefficients and delivers sunshineThreshold, which is of use only
    // with status 0. One status stands for coefficients without the needed relationship, and any
    // other nonzero status is reported as a missing root between 0 and 1.
    const int thresholdStatus = etp::sunshineThreshold(sunshineCoefficients, sunshineThreshold);
    if (thresholdStatus == ErrorCode::SunshineCoefficients) {
        fatalError(diag,
                   "FATAL: The coefficients for sunshine duration modelling are wrong!\nThere must be at minimum "
                   "a linear relationship\nbetween radiation and sunshine duration\n" + csText + "\n\n",
                   ErrorCode::SunshineCoefficients);
    }
    if (thresholdStatus != 0) {
        fatalError(diag,
                   "FATAL: \n----------------------------!! Error !! -----------------------\nThe coefficients "
                   "for sunshine duration modelling are wrong!\nNo null point (root) was found between 0 and "
                   "1!\n" + csText + "\n\nuse e.g.: CS[0]=0.072, CS[1]=-0.808, CS[2]=1.749, CS[3]=-0.239\n"
                   "----------------------------------------------------------------",
                   ErrorCode::BadTableValue);
    }

    // The order is binding: this call closes the control file, so nothing of the section can be
    // read after it. The outputs come after the inputs, so a missing input stops the run before
    // any output grid is registered.
    readArcVegSection();
    takeInputGrids();
    registerOutputGrids(registry, capacity, names, writeCodes, statNames, statCodes);

    // Both grids are optional and the first has precedence. glacierIsCode records that the second
    // was taken, so later code can tell the two kinds of content apart.
    if (const int i = findGrid(gridname::GLACIERIZED_CELLS, true)) {
        glacier = gridTable[i].data;
    } else if (const int j = findGrid("ice_firn", true)) {
        glacier = gridTable[j].data;
        glacierIsCode = true;
    }
    if (hruMode) {
        if (!hruGrid) hruGrid = gridTable[getGridIndex(gridname::HRU)].data;
        if (!hruMasterGrid) hruMasterGrid = gridTable[getGridIndex(gridname::MASTER_HRU)].data;
        // Kept parallel to hruRecords: unit u has its master cell at index u. A null unit keeps
        // the pair 0, 0, so the indexes do not shift.
        hruMasterCells.assign(hruRecords ? hruRecords->size() : 0, {0, 0});
        for (size_t u = 0; u < hruMasterCells.size(); ++u)
            if (const HydrologicResponseUnit* unit = (*hruRecords)[u])
                hruMasterCells[u] = {unit->masterRow, unit->masterColumn};
    }
}

// Reads a section outside the model's own one, so the file is closed and opened afresh for the
// search. On return controlFile is null and closed, whether or not the section was found.
void verdunstungsmodellklasse::readArcVegSection() {
    FILE* f = controlFile;
    // Cleared before fclose, because the handle is gone even if closing fails; a clean-up after
    // the error must not close it again.
    controlFile = nullptr;
    if (std::fclose(f) != 0) fatalError(diag, std::string("FATAL: error closing ") + controlFileName, ErrorCode::FileClose);
    controlFile = std::fopen(controlFileName, "r");
    if (!controlFile) fatalError(diag, std::string("FATAL: error opening ") + controlFileName, ErrorCode::FileOpen);
    char line[TEXT_BUFFER];
    // A missing section is no error and leaves the integration off.
    arcVeg = 0;
    if (findSection("[ArcVegIntegration]", false)) readValue(controlFile, "%d", &arcVeg, "", line);
    f = controlFile;
    controlFile = nullptr;
    if (std::fclose(f) != 0) fatalError(diag, std::string("FATAL: error closing ") + controlFileName, ErrorCode::FileClose);
    // One place for each layer from 1, with place 0 left null; without the integration they all
    // stay null.
    tileFraction.assign(layers + 1, nullptr);
    if (arcVeg > 0) {
        // With the integration on, a fraction grid is needed for every layer: three layers ask for
        // ArcVeg_Fraction_1 to ArcVeg_Fraction_3, and a single missing one stops the run.
        for (int l = 1; l <= layers; ++l) {
            const int i = findGrid(("ArcVeg_Fraction_" + std::to_string(l)).c_str(), true);
            if (i <= 0) {
                fatalError(diag,
                           "FATAL: ERROR in initializing ETPETR: [ArcVegIntegration] is active but there are no "
                           "or not all fraction grids found as standard grids (ArcVeg_Fraction_1..n according to "
                           "the number of land use layers)",
                           ErrorCode::VegetationGrids);
            }
            tileFraction[l] = gridTable[i].data;
        }
    }
}

// Looks up what the chosen method needs. Optional grids leave a bit in inputMask when found: 1 air
// pressure, 4 radiation, 8 sunshine, 32 humidity and 64 vapour pressure. The two tests further
// down use these bits to see whether at least one of each pair of alternatives is there.
void verdunstungsmodellklasse::takeInputGrids() {
    // A missing grid gives a null pointer and sets no bit, so code that uses the grid has to test
    // one or the other.
    auto optional = [&](const char* name, int bit) -> double** {
        const int i = findGrid(name, true);
        if (i <= 0) return nullptr;
        inputMask |= bit;
        return gridTable[i].data;
    };
    auto required = [&](const std::string& name) { return gridTable[getGridIndex(name.c_str())].data; };
    if (method == 1) {
        airPressure = optional("air_pressure", 1);
        humidity = optional("air_humidity", 32);
        vapour = optional("vapor_pressure", 64);
    } else if (method == 4) {
        // HAUDE takes the grids with the ending 14 for humidity and vapour pressure, and below for
        // temperature too, but they share the members and bits of method 1.
        humidity = optional("air_humidity_14", 32);
        vapour = optional("vapor_pressure_14", 64);
    }
    if (method == 1 || method == 3) {
        // Net radiation comes first, and global radiation is looked up only when it is missing.
        // Both go into the same pointer with the same bit, so netRadiation is what tells them
        // apart.
        radiation = optional("net_radiation", 4);
        netRadiation = radiation != nullptr;
        if (!radiation) radiation = optional("global_radiation", 4);
        sunshine = optional("sunshine_duration", 8);
    }
    // Methods 2 and 4 do without radiation. A method number outside 1 to 4 has looked for neither
    // grid above and is held to this demand as well.
    if (method != 2 && method != 4 && !(inputMask & 4) && !(inputMask & 8)) {
        fatalError(diag,
                   "FATAL: --------------------------- ERROR ----------------------------------------\n"
                   "Evapotranspiration requires at least one of the following entities\n"
                   "erlative sunshine duration (SSD, in 1/1)  or global radiation  (RG, in Wh/m^2).\n"
                   "or net radiation (RN, in Wh/m^2) (either RG or RN!)\n"
                   "-------------------------------------------------------------------\n",
                   ErrorCode::EtpInputMissing);
    }
    // One of the two humidity measures is enough for methods 1 and 4; which one it was remains
    // visible in the mask.
    if ((method == 1 || method == 4) && !(inputMask & 32) && !(inputMask & 64)) {
        fatalError(diag,
                   "FATAL: ---------------------------- ERROR ---------------------------------------\n"
                   "Evapotranspiration requires at least one of the following entities\n"
                   "vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1).\n"
                   "-------------------------------------------------------------------\n",
                   ErrorCode::EtpInputMissing);
    }
    if (method == 1) wind = required("wind_speed");
    if (method == 4)
        temperature = required("temperature_14");
    else
        temperature = gridTable[getGridIndexOf3("corr_temperature", "temperature", "$$no_such_grid$$")].data;
    elevation = required("[elevation_model]");
    // The grid without a layer number is needed only when there are several layers.
    if (layers > 1) landuse0 = required("landuse");
    // Sized for layers 1 to n with a null at 0, so the layer number is the index in each of these
    // arrays.
    for (auto* v : {&landuse, &lai, &rootDepth, &coverage, &canopyResistance, &interceptionResistance, &roughness})
        v->assign(layers + 1, nullptr);
    for (int l = 1; l <= layers; ++l) {
        const std::string n = std::to_string(l);
        landuse[l] = required("landuse" + n);
        lai[l] = required("leaf_area_index" + n);
        rootDepth[l] = required("root_depth" + n);
        coverage[l] = required("vegetation_coverage_degree" + n);
        canopyResistance[l] = required("SurfaceCanopyResistance" + n);
        interceptionResistance[l] = required("SurfaceIntercepResistance" + n);
        roughness[l] = required("RoughnessLength" + n);
    }
    if (method == 1) soilResistance = required("SurfaceEvaporationResistance");
    if (method == 1 || method == 3) albedo = required("albedo");
    // A separate night temperature is required only for method 1 with steps above 720 minutes: a
    // daily step of 1440 needs the grid, an hourly one does not. Otherwise the pointer leads to
    // the normal temperature, so it can be read without a test.
    nightTemperature = (method == 1 && timeInterval > 720.0) ? required("temperature_night") : temperature;
}

// Creates the output grids and their statistics: three families with an entry for each layer and
// one for the total at index 0, followed by the single grids. Names and codes arrive in the index
// order set up by readSection.
void verdunstungsmodellklasse::registerOutputGrids(StatisticRegistryEntry* registry, int capacity,
                                                   const std::string names[6], const int writeCodes[6],
                                                   const std::string statNames[8], const int statCodes[8]) {
    // Indexed by method, with an empty text at 0; the caller still guards the index because method
    // comes from the control file.
    static const char* const suffix[5] = {"", "(Penman/Monteith)_", "(HAMON)_", "(WENDLING)_", "(HAUDE)_"};
    int next = 1;
    // Each claim starts behind the entry claimed before, so entries rise in order and the table is
    // not searched from the start again.
    auto take = [&](const TableFullText& full) {
        const int i = claimGridEntry(*this, next, full);
        next = i + 1;
        return i;
    };
    const int ownFrom = geometry.rowFrom, ownTo = geometry.rowTo;
    potentialTranspiration.assign(layers + 1, OwnedGrid());
    realTranspiration.assign(layers + 1, OwnedGrid());
    potentialInterception.assign(layers + 1, OwnedGrid());
    const std::string families[3] = {"pot_transpiration", "real_transpiration", "potential_InterceptionEvap"};
    // The soil model, interception and the lakes take these grids by name,
    // the first of the name in the table: a grid of the control file's
    // lists under one of these names (a stand-in for runs without this
    // model) would be read in place of what this model computes, and the
    // real evapotranspiration would be 0 everywhere without a word.
    std::vector<std::string> computed = {"potential_evaporation", "real_evaporation", "snow_evaporation"};
    // With two layers this adds nine names to the three fixed ones, since layer 0 counts too.
    for (int l = 0; l <= layers; ++l)
        for (const std::string& f : families) computed.push_back(f + std::to_string(l));
    // This search has to run before the first registration below; after that the model would find
    // its own grids and stop on them.
    for (const std::string& name : computed) {
        if (findGrid(name.c_str(), true) == 0) continue;
        const std::string where = gridListLine(controlFileName, name);
        fatalError(diag,
                   "FATAL: error in control file" + (where.empty() ? std::string() : " " + where) + ", grid " +
                       name + ": the evapotranspiration model computes " + name +
                       "; a grid of that name in [standard_grids] or [variable_grids] would stand in its place "
                       "for the soil model, the interception and the lakes. Remove it while [evapotranspiration] "
                       "is switched on.",
                   ErrorCode::MissingValue);
    }
    // Layer 0 keeps the file names as given, and the other layers get names derived from them by
    // layerFileName.
    for (int l = 0; l <= layers; ++l) {
        const std::string n = std::to_string(l);
        auto fileOf = [&](const std::string& s) { return l == 0 ? s : etp::layerFileName(s, l); };
        registerOwnedGrid(*this, potentialTranspiration[l], take(TABLE_FULL), fileOf(names[0]),
                          families[0] + n, writeCodes[0], ownFrom, ownTo, 0.0);
        // The vector holds pointers, so a statistic stays at its address while the vector grows.
        // One is appended in each turn, so its index equals the layer.
        potentialTranspirationStat.emplace_back(new ZoneStatistic);
        potentialTranspirationStat.back()->create(*this, registry, capacity, fileOf(statNames[0]), statCodes[0], 5,
                                                  families[0] + n + (method >= 1 && method <= 4 ? suffix[method] : ""),
                                                  moduleName);
        // The total (layer 0) is whole on instance 0: the lake cells'
        // exchange gathers every lake cell's value into it.
        const bool whole = rank == 0 && l == 0;
        // With 100 rows in the grid and rows 1 to 25 owned by instance 0, that instance holds rows
        // 1 to 100 of the total but only 1 to 25 of the single layers.
        const int realFrom = whole ? 1 : ownFrom, realTo = whole ? geometry.nrows : ownTo;
        registerOwnedGrid(*this, realTranspiration[l], take(TRANSPIRATION_TABLE_FULL), fileOf(names[1]),
                          families[1] + n, writeCodes[1], realFrom, realTo, 0.0);
        realTranspirationStat.emplace_back(new ZoneStatistic);
        realTranspirationStat.back()->create(
            *this, registry, capacity, fileOf(statNames[1]), statCodes[1], 5,
            l == 0 ? std::string("total_Evapotranspiration_as_sum_of_ETR1..n_EI1..n_EVAR_and_EVRS_") : families[1] + n,
            moduleName);
        registerOwnedGrid(*this, potentialInterception[l], take(INTERCEPTION_TABLE_FULL), fileOf(names[2]),
                          families[2] + n, writeCodes[2], ownFrom, ownTo, 0.0);
        potentialInterceptionStat.emplace_back(new ZoneStatistic);
        potentialInterceptionStat.back()->create(*this, registry, capacity, fileOf(statNames[2]), statCodes[2], 5,
                                                 families[2] + n, moduleName);
    }
    registerOwnedGrid(*this, potentialEvaporation, take(TABLE_FULL), names[3], "potential_evaporation",
                      writeCodes[3], ownFrom, ownTo, 0.0);
    registerOwnedGrid(*this, realEvaporation, take(TABLE_FULL), names[4], "real_evaporation",
                      writeCodes[4], ownFrom, ownTo, 0.0);
    registerOwnedGrid(*this, snowEvaporation, take(TABLE_FULL), names[5], "snow_evaporation",
                      writeCodes[5], ownFrom, ownTo, 0.0);
    // This grid and the two after it have fixed file names and a write code of 0, as the control
    // file offers no entry for them.
    registerOwnedGrid(*this, correctedRadiation, take(TABLE_FULL), "correctedradiation",
                      "AspectCorrectedGlobalRadiation", 0, ownFrom, ownTo, 0.0);
    registerOwnedGrid(*this, cloudiness, take(TABLE_FULL), "cloudiness", "cloudiness", 0, ownFrom,
                      ownTo, 0.0);
    // Starts at 0.5, unlike the other outputs, which start at 0.
    registerOwnedGrid(*this, sunshineSum, take(TABLE_FULL), "SSDTemp", "SSDTemp", 0, ownFrom, ownTo,
                      0.5);
    potentialEvaporationStat.create(*this, registry, capacity, statNames[3], statCodes[3], 5, "potential_evaporation", "");
    realEvaporationStat.create(*this, registry, capacity, statNames[4], statCodes[4], 5, "real_evaporation", "");
    snowEvaporationStat.create(*this, registry, capacity, statNames[5], statCodes[5], 5, "snow_evaporation", "");
    radiationStat.create(*this, registry, capacity, statNames[6], statCodes[6], 2,
                         "Global_Radiation_corrected_by_Exposition_", moduleName);
    cloudinessStat.create(*this, registry, capacity, statNames[7], statCodes[7], 2, "cloudiness", moduleName);
}

// Runs after construction, when the constructor's reading has left the control file closed, and
// opens and closes it for itself. Without flowControl nothing is read and the lake members keep
// their values.
void verdunstungsmodellklasse::initLakes(const char* lakeSection) {
    if (!flowControl) return;
    const int lakeIndex = findGrid(gridname::LAKE_CODES, true);
    // A missing lake grid is reported and switches lake modelling off for this model; it is not an
    // error.
    if (lakeIndex <= 0) {
        *diag << "INFO: no LAKE-grid was found in " << moduleName << "\n"
              << "Lake modelling is switched off for " << moduleName << ".\n" << "[end-entry]";
        lakeSwitch = 0;
        return;
    }
    controlFile = std::fopen(controlFileName, "r");
    if (!controlFile) fatalError(diag, std::string("FATAL: error opening ") + controlFileName, ErrorCode::FileOpen);
    // From here on the file is open, so errors are caught below to close it before they travel on.
    try {
        char line[TEXT_BUFFER];
        findSection(lakeSection, true);
        readValue(controlFile, "%d", &lakeSwitch, "flow control parameter for ", line);
        // Runs with hydrologic response units have no lake modelling here, whatever the control
        // file says. The switch is read first and then overruled.
        if (hruMode) lakeSwitch = 0;
        // The remaining entries are read only for active lakes; otherwise method, albedo and
        // roughness keep the values they had.
        if (lakeSwitch) {
            readValue(controlFile, "%d", &lakeInitMethod, "initialization method for ", line);
            readValue(controlFile, "%lf", &albedoOpenWater, "Albedo_OpenWater for ", line);
            readValue(controlFile, "%lf", &z0OpenWater, "z0_OpenWater for ", line);
            lakeCodes = gridTable[lakeIndex].data;
            // Two names are accepted for the ponding grid, the general one first. Lakes cannot run
            // without it, so finding neither stops the run.
            int p = findGrid(gridname::PONDING_STORAGE, true);
            if (p <= 0) p = findGrid("ponding_storage_top", true);
            if (p <= 0) {
                fatalError(diag,
                           "FATAL: \n=======================================\n"
                           "!!!! ERROR !!!! \n\n"
                           "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
                           "\nboth grids as well as the MAXPOND grid must be present."
                           "\n\n=======================================\n",
                           ErrorCode::FileOpen);
            }
            ponding = gridTable[p].data;
            // Checked after the grids, so a missing ponding grid is reported before a wrong method
            // number.
            if (lakeInitMethod != 1 && lakeInitMethod != 2) {
                fatalError(diag,
                           std::string("FATAL: \n=======================================\n"
                                       "!!!! ERROR !!!! \n\n Error in initialization method for ") +
                               lakeSection +
                               ".\nAllowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
                               "In either case, theta_soil will be set to saturated, if the cell is marked as "
                               "lake and POND is > 0.\n\n=======================================\n",
                           ErrorCode::LakeInitMethod);
            }
        }
    } catch (...) {
        closeControlFileQuietly();
        throw;
    }
    FILE* f = controlFile;
    // Cleared first, so a failed fclose does not leave a dead handle in the member.
    controlFile = nullptr;
    if (std::fclose(f) != 0) {
        fatalError(diag,
                   std::string("FATAL: error closing ") + controlFileName +
                       "after reading initialization method for " + lakeSection,
                   ErrorCode::FileClose);
    }
}

int verdunstungsmodellklasse::solveQuadratic(double a, double b, double& r1, double& r2) {
    return etp::solveQuadratic(a, b, r1, r2);
}
double verdunstungsmodellklasse::saturationVaporPressure(double T) { return etp::saturationVaporPressure(T); }

// Ignored while flowControl is off, as is the setter for the solid snow storage, so a model that
// is switched off holds no foreign grid.
void verdunstungsmodellklasse::setRadiationCorrectionGrid(double** grid) {
    if (flowControl) radiationCorrectionGrid = grid;
}
void verdunstungsmodellklasse::setSolidSnowStorageGrid(double** grid) {
    if (flowControl) solidSnowStorage = grid;
}
void verdunstungsmodellklasse::setSnowModelMethod(int m) { snowMethod = m; }
// True for the three empirical methods, which readSection admits only with a single layer.
bool verdunstungsmodellklasse::evaporationInLayerOne() { return flowControl && method >= 2 && method <= 4; }

void verdunstungsmodellklasse::flushOutputs() {
    if (!flowControl) return;
    // The extra bound on the size protects against vectors shorter than the layer count; the three
    // are filled together in registerOutputGrids, so the size of one speaks for the others.
    for (int l = 0; l <= layers && l < (int)potentialTranspirationStat.size(); ++l) {
        potentialTranspirationStat[l]->flush();
        potentialInterceptionStat[l]->flush();
        realTranspirationStat[l]->flush();
    }
    radiationStat.flush();
    cloudinessStat.flush();
    realEvaporationStat.flush();
    potentialEvaporationStat.flush();
    snowEvaporationStat.flush();
}

// Goes from the model's own data to the base class. A switched-off model has created no grids or
// statistics of its own, so it skips straight to the base.
void verdunstungsmodellklasse::releaseAll() {
    if (flowControl) {
        // Comes first, while the grids of the model still exist.
        writeSunshineState();
        // The statistics go before the output grids they were created alongside; clearing the
        // vectors destroys the objects they hold.
        for (auto* s : {&potentialTranspirationStat, &realTranspirationStat, &potentialInterceptionStat}) s->clear();
        for (ZoneStatistic* s : {&potentialEvaporationStat, &realEvaporationStat, &snowEvaporationStat, &radiationStat,
                                 &cloudinessStat})
            s->release();
        for (auto* v : {&potentialTranspiration, &realTranspiration, &potentialInterception})
            for (OwnedGrid& g : *v) releaseOwnedGrid(*this, g);
        for (OwnedGrid* g : {&potentialEvaporation, &realEvaporation, &snowEvaporation, &correctedRadiation,
                             &cloudiness, &sunshineSum})
            releaseOwnedGrid(*this, *g);
    }
    // Last, because releasing the grids above still works through the base object, and outside the
    // test, because the base part exists even when the model is switched off.
    teilmodellklasse::releaseAll();
}
