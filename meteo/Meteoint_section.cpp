// The control section of an interpolator: one value per line in a fixed
// order, with the station-file lines and the parameter line of some
// methods read whole.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/ControlSections.h"
#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/StrictNumber.h"
#include "base/platform.h"
#include "meteo/Meteoint.h"

namespace {

// Cuts out the text between the first character that is not blank and the next space or tab, so "
// t.dat AdditionalColumns=2" gives "t.dat". An empty or blank line gives an empty string, which
// the caller takes as a missing file name.
std::string firstToken(const std::string& line) {
    const size_t begin = line.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    const size_t end = line.find_first_of(" \t", begin);
    return line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// A window bound given on a station-file line as key, then "=" and a
// number; a key without a number after its "=" leaves the bound as it is.
void readWindowKey(const std::string& line, const char* key, double& bound) {
    const size_t at = line.find(key);
    if (at == std::string::npos) return;
    // The search for the equals sign starts at the key, so blanks between the two do no harm:
    // "xmin = 600" and "xmin=600" set the same bound.
    const size_t eq = line.find('=', at);
    if (eq == std::string::npos) return;
    const char* text = line.c_str() + eq + 1;
    while (*text == ' ' || *text == '\t') ++text;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // strtod leaves end at text when it finds no number. This tells "xmin=" (bound untouched) from
    // "xmin=0" (bound set to 0), which the returned value alone could not.
    if (end != text) bound = v;
}

// Skips the rest of the current line.
void skipLine(FILE* file) {
    // An int, because EOF has to stay distinct from every byte a char can hold.
    int c;
    // The newline itself is consumed, so the next read starts on the following line. A last line
    // without a newline ends at EOF.
    while ((c = std::fgetc(file)) != EOF && c != '\n') {
    }
}

}  // namespace

// Values are known by their place alone, so the order of the reads below is the format of the
// section: a read added, dropped or moved shifts every value after it. Whatever is thrown on the
// way closes the file and is passed on. Once the file has been opened, controlFile is null again
// however the method is left.
void meteointerpol::readControlSection() {
    controlFile = std::fopen(controlFileName, "r");
    if (!controlFile) fatalError(diag, std::string("FATAL: error opening ") + controlFileName, ErrorCode::FileOpen);
    try {
        const std::string& name = interpolationName;
        char* rest = workBuffer1;
        const std::string section = "[" + name + "]";
        findSection(section.c_str(), true);

        // The method comes first because it decides what follows: one or two station file lines,
        // then either a parameter line or the name of a regression file.
        readValue(controlFile,  "%d", &interpolationMethod,
                  "1 [idw], 2 [regress], [3] [idw+regr], 4 [thiessen] 5 [bilinear] 6 [BIGRES] 7 [bicubic spline] "
                  "8 [SPLINERES] 9 [ReadGrid] 10 [EDR from station data] 11 [IDW + EDR from station data] 12 "
                  "[Thiessen combines with elevation gradient] for ",
                  rest);
        // The reading has taken the method's line to its end.
        interpolationMethodPlace = controlFileNote(controlFile, std::ftell(controlFile));

        // Only methods 6 and 8 have a second station file line. For the others the next line
        // already belongs to the parameters or the regression file name.
        stationFileCount = (interpolationMethod == 6 || interpolationMethod == 8) ? 2 : 1;
        for (int i = 0; i < stationFileCount; ++i) {
            std::string line;
            // The line is taken whole because options may follow the file name. The carriage
            // return has to go: firstToken parts only at spaces and tabs and would keep it as the
            // end of the name.
            const bool read = readWholeLine(controlFile, line, TrailingCR::Drop);
            const std::string token = firstToken(line);
            if (!read || token.empty()) {
                fatalError(diag,
                           "FATAL: error reading station data file name nr. " + std::to_string(i) +
                               " for interpolation of " + name,
                           ErrorCode::StationFile);
            }
            stationFileName[i] = token;
            // A station file that cannot be opened is traced to this line.
            noteNamedFile(token, std::ftell(controlFile),
                          "[" + name + "] station data file name nr. " + std::to_string(i));
            stationFileLine[i] = line;
            // Cleared first, so that a line without the option means no additional columns.
            additionalColumns[i] = 0;
            const size_t at = line.find("AdditionalColumns=");
            // 18 is the length of "AdditionalColumns=", so atoi starts right behind the equals
            // sign and stops at the first character that is no digit. Text that is no number gives
            // 0.
            if (at != std::string::npos) additionalColumns[i] = std::atoi(line.c_str() + at + 18);
            // The four bounds belong to the interpolator, not to one station file: with two files,
            // a key on the second line replaces the value from the first.
            readWindowKey(line, "xmin", windowXmin);
            readWindowKey(line, "xmax", windowXmax);
            readWindowKey(line, "ymin", windowYmin);
            readWindowKey(line, "ymax", windowYmax);
        }

        const int m = interpolationMethod;
        // Methods 9 to 12 have a parameter line where the others have the name of a regression
        // file, so exactly one of the two is read. The name is read even for methods that open no
        // such file, as its place in the section is fixed.
        if (m == 9 || m == 10 || m == 11 || m == 12) {
            std::string line;
            readWholeLine(controlFile, line, TrailingCR::Drop);
            // The line read as the parameters: where their line is missing,
            // the one the reading met in its place.
            const long lineEnd = std::ftell(controlFile);
            // The note is built only when a message needs it, from the offset saved right after
            // the line was read.
            auto place = [&] { return controlFileNote(controlFile, lineEnd); };
            if (m == 9) {
                double f1 = 0, x1 = 0, f2 = 0, x2 = 0;
                int threshold = 0;
                // The values go into locals first, so gifMapping changes only when all five are
                // there. An empty line makes sscanf return EOF, a negative number, which the test
                // for fewer than 5 catches too.
                if (std::sscanf(line.c_str(), "%lf%lf%d%lf%lf", &f1, &x1, &threshold, &f2, &x2) < 5) {
                    fatalError(
                        diag,
                        "FATAL: error reading the required 5 GIF-Mapping parameters f1 (default=8.916787e-5), x1 "
                        "(0.0767528404), threshold (127), f2 (default=6.00e-006), x2 (0.098) for interpolation "
                        "of " +
                            name + place(),
                        ErrorCode::StationFile);
                }
                gifMapping.factor1 = f1;
                gifMapping.exponent1 = x1;
                gifMapping.threshold = threshold;
                gifMapping.factor2 = f2;
                gifMapping.exponent2 = x2;
            } else if (m == 10 || m == 11) {
                // These are read straight into the members, and a value that is not on the line
                // leaves its member untouched. That is why the optional sixth one needs its own
                // default below.
                const int count = std::sscanf(line.c_str(), "%lf%lf%lf%d%lf%lf", &lowerInversion, &upperInversion,
                                              &regressionTolerance, &regressionOverlap, &clusterRange, &lapseRate);
                if (count < 5) {
                    fatalError(
                        diag,
                        "FATAL: error reading the required 5 or 6 regression parameters <lower inversion> <upper "
                        "inversion> <tolerance> <overlap> <clusterrange> [<lapse rate above upper inversion>] "
                        "for interpolation of " +
                            name + place(),
                        ErrorCode::StationFile);
                }
                // -9999 marks that no lapse rate is fixed above the inversion.
                // takesEqualValuesShortcut recognises it by testing for values up to -9998.
                if (count == 5) lapseRate = -9999.0;
            } else {
                // As long as the line plus one character, so the %s below, which has no width,
                // cannot write past the end whatever the line holds.
                std::string word(line.size() + 1, '\0');
                const int count = std::sscanf(line.c_str(), "%lf%lf%lf%s", &lapseRate, &upperInversion,
                                              &fixedUpperLapseRate, &word[0]);
                // One, three or four values are accepted. Two would give an inversion height
                // without the lapse rate that applies above it.
                if (count < 1 || count == 2) {
                    fatalError(diag,
                               "FATAL: error reading the required parameter \"lapse rate\" and/or optional parameters "
                               "inversion_hight and fix upper lapse rate for interpolation of " +
                                   name + place(),
                               ErrorCode::StationFile);
                }
                // With the lapse rate alone both upper values are marked as not given.
                // interpolateAtPoint tests fixedUpperLapseRate against -9998 before it uses either
                // of them.
                if (count == 1) upperInversion = fixedUpperLapseRate = -9999.0;
                // The fourth word counts only when all three numbers came before it, and "P-type"
                // may stand anywhere within it. Any other word, or none, gives type 0.
                precipitationType = (count == 4 && std::strstr(word.c_str(), "P-type")) ? 1 : 0;
            }
        } else {
            // The width of 2400 does not count the closing zero, so TEXT_BUFFER has to be at least
            // 2401.
            char buffer[TEXT_BUFFER] = "";
            readValue(controlFile, "%2400s", buffer, "name of the regression file in ", rest);
            regressionFileName = buffer;
        }
        regressionFileCount = 1;

        readValue(controlFile, "%2400s", resultGridName, "name of the result grid in ", rest);
        readValue(controlFile, "%d", &resultWriteCode, "grid write code for result grid in ", rest);
        readValue(controlFile, "%lf", &scalingFactor, "scaling factor for ", rest);
        readTwoValues(controlFile, "%2400s%d", statisticFileName, &statisticCode,
                      "name of the statistic result file in ", rest);
        // The limit is given as a positive number and used with its sign turned: with 900, a value
        // below -900 is missing, while -900 itself still counts as a value.
        readValue(controlFile, "%lf", &nodataLimit, "nodata value in ", rest);
        // The cast drops the fraction, so 9998.9 becomes 9998.
        nodataLimitInt = static_cast<int>(nodataLimit);
        readValue(controlFile, "%lf", &idwWeight, "idw-weight in ", rest);
        readValue(controlFile, "%lf", &idwFraction, "fraction of idw on weighted interpolation (method 3)", rest);
        readValue(controlFile, "%lf", &maxDistance, "maximum distance in ", rest);
        readValue(controlFile, "%lf", &anisotropySlope, "slope of the main axis of the anisotropy ellipse in ",
                  rest);
        // Each offset is taken right after its value is read, so that a message about the slope
        // can still point to its line although the ratio has been read since.
        const long afterSlope = std::ftell(controlFile);
        readValue(controlFile, "%lf", &anisotropyRatio, "anisotropy b/a in ", rest);
        const long afterRatio = std::ftell(controlFile);
        // The interpolation's own texts, with the place they are about.
        if (anisotropySlope < -90.0 || anisotropySlope > 90.0)
            fatalError(diag,
                       "FATAL: anisotropy slope has to range from -90 to +90 degree \n(error in control file" +
                           controlFileLocation(controlFile, afterSlope) + ", [" +
                           interpolationName + "], slope of the main axis of the anisotropy ellipse)",
                       ErrorCode::Anisotropy);
        // Written as a negated range so that NaN, for which every comparison is false, is refused
        // as well. A ratio of 1 means no anisotropy and is allowed; 0 is not.
        if (!(anisotropyRatio > 0.0 && anisotropyRatio <= 1.0))
            fatalError(diag,
                       "FATAL: ratio of anisotropy has to range from +1 to >0 liegen\n(error in control file" +
                           controlFileLocation(controlFile, afterRatio) + ", [" +
                           interpolationName + "], anisotropy b/a)",
                       ErrorCode::Anisotropy);
        // The labels have names because each serves twice: when its value is read and when the
        // order of the values is checked.
        const char* const lowerLabel = "lower limit of results in ";
        const char* const upperLabel = "upper limit of results in ";
        const char* const lowerReplacementLabel = "lower replacement for limit-exceeding results in ";
        const char* const upperReplacementLabel = "upper replacement for limit-exceeding results in ";
        // The four offsets are taken before their reads, so each one marks where the reading of
        // its value begins.
        const long lowerAt = std::ftell(controlFile);
        readValue(controlFile, "%lf", &lowerLimit, lowerLabel, rest);
        const long upperAt = std::ftell(controlFile);
        readValue(controlFile, "%lf", &upperLimit, upperLabel, rest);
        const long lowerReplacementAt = std::ftell(controlFile);
        readValue(controlFile, "%lf", &lowerReplacement, lowerReplacementLabel, rest);
        const long upperReplacementAt = std::ftell(controlFile);
        readValue(controlFile, "%lf", &upperReplacement, upperReplacementLabel, rest);
        // A replacement outside the limits would turn every result it
        // stands in for into one the limits refuse.
        const long afterLimits = std::ftell(controlFile);
        // Five pairs are checked once all four values are known: the lower limit against the upper
        // one, then each replacement against both limits. With limits 0 and 100, a replacement of
        // -5 or 120 is out of order.
        checkValueOrder(controlFile, lowerAt, lowerLabel, lowerLimit, upperAt, upperLabel, upperLimit);
        checkValueOrder(controlFile, lowerAt, lowerLabel, lowerLimit, lowerReplacementAt, lowerReplacementLabel,
                        lowerReplacement);
        checkValueOrder(controlFile, lowerReplacementAt, lowerReplacementLabel, lowerReplacement, upperAt,
                        upperLabel, upperLimit);
        checkValueOrder(controlFile, lowerAt, lowerLabel, lowerLimit, upperReplacementAt, upperReplacementLabel,
                        upperReplacement);
        checkValueOrder(controlFile, upperReplacementAt, upperReplacementLabel, upperReplacement, upperAt,
                        upperLabel, upperLimit);
        // The checks work on the same file and may leave it at another place. Without this step
        // back the scenario switch could be read from one of the limit lines.
        std::fseek(controlFile, afterLimits, SEEK_SET);
        readValue(controlFile, "%d", &scenarioUse, "SzenUse in ", rest);
        // The lines below are read only when the switch is 1. With any other value the section has
        // to end here.
        if (scenarioUse == 1) {
            readValue(controlFile, "%d", &scenarioMethod, "SzenMeth in ", rest);
            if (scenarioMethod == 5 || scenarioMethod == 6) {
                for (int month = 1; month <= 12; ++month) {
                    char buffer[TEXT_BUFFER] = "";
                    if (std::fscanf(controlFile, "%2400s", buffer) != 1) {
                        fatalError(diag,
                                   "FATAL: error in control file: scenario grid for month " + std::to_string(month) +
                                       " in " + name +
                                       " not found!\nThere have to be exactly 12 filenames after the sceario "
                                       "application mode\nreferring to each of the 12 months if using scenario method "
                                       "5 or 6.\nHowever, if methods 0..4 are used, NO FILENAMES are allowed there\n "
                                       "(for backwards compatibility reasons)",
                                   ErrorCode::MissingValue);
                    }
                    // Stored under the number of the month, 1 to 12, by which the grids are asked
                    // for later.
                    scenarioGridFile[month] = buffer;
                    // The next %s would otherwise take a remark behind the file name as the name
                    // for the following month.
                    skipLine(controlFile);
                }
            } else {
                readValue(controlFile, "%d", &scenarioRowCount, "SzenNum in ", rest);
                if (scenarioRowCount > 0) {
                    // The rows are read before the table is made: a count far
                    // beyond the rows given stops at the first missing value
                    // instead of allocating for rows that never come. Every
                    // value is a whole finite number.
                    std::vector<double> rows;
                    char word[TEXT_BUFFER];
                    for (int r = 1; r <= scenarioRowCount; ++r) {
                        // Columns 3 to 14 hold January to December, which computeScenarioDayValues
                        // finds at month + 2.
                        for (int c = 1; c <= 14; ++c) {
                            double value = 0.0;
                            if (std::fscanf(controlFile, "%2400s", word) != 1 || !parseStrictDouble(word, value)) {
                                fatalError(diag,
                                           "FATAL: error! scenario-data row " + std::to_string(r) + ", column " +
                                               std::to_string(c) + " in " + name + ": read error!",
                                           ErrorCode::ScenarioTable);
                            }
                            // Method 3 gives its monthly values in percent, and they become
                            // factors here: 10 turns into 1.1 and -20 into 0.8. Columns 1 and 2
                            // hold no monthly values and stay as read.
                            if (scenarioMethod == 3 && c >= 3) value = value * 0.01 + 1.0;
                            rows.push_back(value);
                        }
                        skipLine(controlFile);
                    }
                    // Rows and columns count from 1. Column 15 is not in the file: it is room for
                    // the value of the day. The flat list holds 14 values per row, so row 2,
                    // column 3 comes from index 1 * 14 + 2 = 16.
                    scenarioTable = allocMatrix(1, scenarioRowCount, 1, 15, scenarioRowCount);
                    for (int r = 1; r <= scenarioRowCount; ++r)
                        for (int c = 1; c <= 14; ++c) scenarioTable[r][c] = rows[(r - 1) * 14 + (c - 1)];
                }
            }
        }
        // A value line written twice would shift the limits and replacements
        // into each other's places; the one left over shows it.
        requireSectionEnd(*this, controlFile, section.c_str());
        // With a weight of exactly 2 the member holds the squared radius from here on: 200 becomes
        // 40000. regressionMethodDescription takes the root again before printing. Code that reads
        // maxDistance has to look at idwWeight to know which of the two it has.
        if (idwWeight == 2.0) maxDistance = maxDistance * maxDistance;
    } catch (...) {
        std::fclose(controlFile);
        // Cleared before the exception goes on, so that nobody finds a pointer to a closed file.
        controlFile = nullptr;
        throw;
    }
    // This stands outside the try block, and the pointer is cleared before the result is tested.
    // An error in closing therefore cannot lead to a second fclose.
    const int closed = std::fclose(controlFile);
    controlFile = nullptr;
    if (closed != 0) fatalError(diag, std::string("FATAL: error closing ") + controlFileName, ErrorCode::FileClose);
}
