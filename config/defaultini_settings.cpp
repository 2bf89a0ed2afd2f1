// The general sections of the control file and the model time.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/ControlFileRules.h"
#include "base/ControlSections.h"
#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/keyvalue.h"
#include "base/StrictNumber.h"
#include "config/MessageText.h"
#include "config/defaultini.h"

namespace {

constexpr std::size_t kMeteoNameChars = 200;

bool isLeapYear(long year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int month, long year) {
    static const int days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month];
}

int clampInt(int v, int low, int high) { return v < low ? low : (v > high ? high : v); }

}  // namespace

void defaultini::readGeneralSettings(const char* fileName, int& outputControlOut,
                                     int& searchRadiusWarningOut, int& thirdSwitchOut,
                                     double& minutesToIntEndOut, double& minutesToIntEndRoutingOut,
                                     int& timeStepOut, int& meteoCountOut, char**& meteoNamesOut,
                                     double& latitudeOut, double& longitudeOut,
                                     double& referenceMeridianOut, double& timeShiftOut,
                                     int& outputListCountOut, int*& outputListOut) {
    controlFile = std::fopen(fileName, "rt");
    if (!controlFile) {
        fatalError(diag, messageText("FATAL: Error opening ", std::string(fileName)).c_str(), ErrorCode::FileOpen);
    }
    searchRadiusWarningOut = 0;

    // A value with a description stops the run when it cannot be read; the
    // rest of its line is free text.
    // A value read must be its whole word ("2AT3" is no 2, "0.5" no 0).
    auto required = [&](const char* format, void* target, const char* what, bool skipLine) {
        stopAtSectionEnd(*this, controlFile, what);
        const long start = std::ftell(controlFile);
        if (std::fscanf(controlFile, format, target) != 1) controlFileError(what, "");
        void* targets[1] = {target};
        checkReadNumbers(controlFile, start, format, targets, 1, what);
        if (skipLine) skipRestOfLine(controlFile);
    };
    auto optional = [&](const char* format, void* target, const char* what) {
        stopAtSectionEnd(*this, controlFile, what);
        const long start = std::ftell(controlFile);
        // A key line where a value stands: a value line is lost, and the key
        // would be skipped as if it were the value's comment.
        std::string line;
        if (readControlLine(controlFile, line) && line.find('=') != std::string::npos) {
            const long end = std::ftell(controlFile);
            fatalError(diag, "FATAL: error in control file" + controlFileLocation(controlFile, end - 1) + ", " +
                                 what + ": the section ends before this value (found a key line)!",
                       ErrorCode::MissingValue);
        }
        std::fseek(controlFile, start, SEEK_SET);
        // A value that cannot be read stops as the first one does: taken
        // for 0 it would shift every value after it (a swap of two lines
        // made the control-point file "60").
        if (std::fscanf(controlFile, format, target) != 1) controlFileError(what, "");
        void* targets[1] = {target};
        checkReadNumbers(controlFile, start, format, targets, 1, what);
        skipRestOfLine(controlFile);
    };

    findSection("[output_interval]", true);
    required("%d", &outputControlOut, "output control", true);
    // The progress line of every sub-model takes the hour modulo this value.
    if (outputControlOut == 0)
        controlFileError("output control (must not be 0) in [output_interval]", "");
    optional("%d", &searchRadiusWarningOut, "search radius warning in [output_interval]");
    if (searchRadiusWarningOut < 0 || searchRadiusWarningOut > 1) searchRadiusWarningOut = 1;
    optional("%d", &thirdSwitchOut, "third switch in [output_interval]");
    if (thirdSwitchOut < 0 || thirdSwitchOut > 1) thirdSwitchOut = 0;
    optional("%lf", &minutesToIntEndOut, "minutes to the end of the interval in [output_interval]");
    if (minutesToIntEndOut < 0) minutesToIntEndOut = 0;
    minutesToIntEndRoutingOut = minutesToIntEndOut;

    // Key lines up to the first empty line.
    std::string line;
    while (readControlLine(controlFile, line)) {
        stripLeadingBlanks(line);
        if (line.find('\n') == std::string::npos || line == "\n") break;
        std::string value = textAfterEquals(line);
        // The line just read holds the key and its value.
        const long lineEnd = std::ftell(controlFile);
        auto where = [&](const char* name) {
            return "error in control file" + controlFileLocation(controlFile, lineEnd) + ", [output_interval] " + name;
        };
        int flag = 0;
        double number = 0.0;
        auto directory = [&](char*& target) {
            char word[TEXT_BUFFER] = {0};
            std::sscanf(value.c_str(), "%2400s", word);
            delete[] target;
            target = new (std::nothrow) char[TEXT_BUFFER]();
            if (!target) raiseMemoryError(1001);
            std::snprintf(target, TEXT_BUFFER, "%s", word);
        };
        // The value's first word whole, as every number of the file.
        auto key = [&](const char* name) {
            std::size_t at = 0;
            const std::string word = nextWord(value, at);
            flag = requireStrictInt(diag, word, where(name), ErrorCode::MissingValue);
        };
        if (line.find("WriteAsciiGrids") != std::string::npos) {
            key("WriteAsciiGrids");
            writeAscii = static_cast<char>(flag);
        } else if (line.find("WriteDoubleGrids") != std::string::npos) {
            key("WriteDoubleGrids");
            writeDouble = static_cast<char>(flag);
        } else if (line.find("WriteNetcdfGrids") != std::string::npos) {
            key("WriteNetcdfGrids");
            writeNetcdf = static_cast<char>(flag);
        } else if (line.find("InitialStateDirectory") != std::string::npos) {
            directory(inputDir);
        } else if (line.find("DefaultOutputDirectory") != std::string::npos) {
            directory(outputDir);
            // The directory is put in front of every output name as it
            // stands: "out" without its slash writes "outqgsr.stat" and the
            // like beside the control file, which nobody means by a folder.
            const std::size_t n = std::strlen(outputDir);
            if (n > 0 && outputDir[n - 1] != '/' && outputDir[n - 1] != '\\' && diag)
                *diag << "WARNING: DefaultOutputDirectory of [output_interval]" +
                             controlFileLocation(controlFile, std::ftell(controlFile) - 1) + " is \"" + outputDir +
                             "\", which does not end with \"/\": every output name is put behind it as it stands (\"" +
                             outputDir + "qgsr.stat\"); write \"" + outputDir + "/\" for a folder"
                      << "[end-entry]";
        } else if (line.find("MinutesToInvEndRouting") != std::string::npos) {
            std::size_t at = 0;
            number = requireStrictDouble(diag, nextWord(value, at), where("MinutesToInvEndRouting"),
                                         ErrorCode::MissingValue);
            minutesToIntEndRoutingOut = number;
        } else if (line.find("timestep") != std::string::npos) {
            key("timestep");
            timeStepOut = flag;
            timeIntervalMinutes = flag;
        }
    }
    // netCDF takes every grid, so an ASCII request beside it cannot act.
    if (writeNetcdf && writeAscii && diag)
        *diag << "WARNING: \"WriteAsciiGrids = 1\" in [output_interval] has no effect beside \"WriteNetcdfGrids = 1\": "
                 "every grid is written as netCDF"
              << "[end-entry]";

    findSection("[output_list]", true);
    required("%d", &outputListCountOut, "number of subbasins in output list", false);
    delete[] outputListOut;
    outputListOut = nullptr;
    if (outputListCountOut > 0) {
        // Codes are collected as they are read, so a count far beyond the
        // codes given fails at the first missing code.
        std::vector<int> codes(1, 0);
        for (int k = 1; k <= outputListCountOut; ++k) {
            int code = 0;
            required("%d", &code, "codes in output-list", true);
            codes.push_back(code);
        }
        for (int k = 1; k < outputListCountOut; ++k) {
            if (codes[k] >= codes[k + 1]) {
                fatalError(diag,
                           "FATAL: \nError in control file: order of subbasin codes in output_list!\n"
                           "if output should be written for a specified set of subbasins,\n"
                           "(specified by a statcode of 5 for averaging in time or 6 for summing in time)\n"
                           "than the codes has to be arranged in ascendend order\n.look in [output_list]\n",
                           ErrorCode::OutputListOrder);
            }
        }
        outputListOut = new int[codes.size()];
        std::copy(codes.begin(), codes.end(), outputListOut);
    } else {
        skipRestOfLine(controlFile);
    }
    requireSectionEnd(*this, controlFile, "[output_list]");

    findSection("[coordinates]", true);
    required("%lf", &latitudeOut, "geographic latitude", true);
    required("%lf", &longitudeOut, "geographic longitude", true);
    required("%lf", &referenceMeridianOut, "reference meridian", true);
    required("%lf", &timeShiftOut, "time shift of data time to lokal time", true);
    requireSectionEnd(*this, controlFile, "[coordinates]");

    findSection("[meteo_data_count]", true);
    required("%d", &meteoCountOut, "number of meteorological variables", false);
    // A negative count would silently mean "no variables".
    if (meteoCountOut < 0)
        controlFileError("number of meteorological variables (must not be negative) in [meteo_data_count]", "");
    skipRestOfLine(controlFile);
    requireSectionEnd(*this, controlFile, "[meteo_data_count]");

    findSection("[meteo_names]", true);
    if (meteoNamesOut) {
        for (int i = 1; meteoNamesOut[i]; ++i) delete[] meteoNamesOut[i];
        delete[] meteoNamesOut;
        meteoNamesOut = nullptr;
    }
    if (meteoCountOut > 0) {
        std::vector<std::string> names;
        std::string word;
        for (int i = 1; i <= meteoCountOut; ++i) {
            // Each name names the section of its interpolator; a list that
            // runs out before the count would leave nameless interpolators.
            // The next section's header is no name: the list is short.
            if (!readWord(controlFile, word) || isSectionHeaderWord(word))
                controlFileError("name of a meteorological variable in [meteo_names]", "");
            if (word.size() > kMeteoNameChars)
                controlFileError(("name of a meteorological variable (at most 200 characters, here " +
                                  word.substr(0, 40) + "...) in [meteo_names]").c_str(), "");
            names.push_back(word);
            skipRestOfLine(controlFile);
        }
        requireSectionEnd(*this, controlFile, "[meteo_names]");
        // The array ends with a null pointer after the last name.
        meteoNamesOut = new char*[names.size() + 2]();
        for (std::size_t i = 0; i < names.size(); ++i) {
            meteoNamesOut[i + 1] = new (std::nothrow) char[kMeteoNameChars + 1]();
            if (!meteoNamesOut[i + 1]) raiseMemoryError(1);
            std::snprintf(meteoNamesOut[i + 1], kMeteoNameChars + 1, "%s", names[i].c_str());
        }
    }

    FILE* file = controlFile;
    controlFile = nullptr;
    if (std::fclose(file) != 0) {
        fatalError(diag, messageText("FATAL: error closing ", std::string(fileName)).c_str(), ErrorCode::FileClose);
    }
}

namespace {

struct ValueRange {
    int low, high;
};

// Ranges of the key-form fields in their order: minute, hour, day, month, year.
ValueRange rangeOfKey(int k) {
    static const ValueRange ranges[5] = {{0, 59}, {0, 24}, {1, 31}, {1, 12}, {INT_MIN, INT_MAX}};
    return ranges[k % 5];
}

// Keeps the first problem of a date value as written: text holds the value
// from its first character on, v the integer read from it.
void noteModelTimeValue(std::string& problem, const std::string& what, const std::string& text, int v,
                        ValueRange range) {
    if (!problem.empty()) return;
    std::size_t at = text.find_first_not_of(" \t");
    if (at != std::string::npos && (text[at] == '-' || text[at] == '+')) ++at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    const bool whole = at >= text.size() || std::strchr(" \t\r\n;#", text[at]) != nullptr;
    const std::size_t first = text.find_first_not_of(" \t");
    const std::string shown =
        first == std::string::npos ? std::string() : text.substr(first, text.find_first_of(" \t\r\n;#", first) - first);
    if (!whole) {
        problem = messageText("the value \"", shown, "\" (", what, ") is not a whole number");
    } else if (v < range.low || v > range.high) {
        problem = messageText("the value ", v, " (", what, ") lies outside ", range.low, "..", range.high);
    }
}

}  // namespace

void defaultini::checkModelTime() {
    std::string problem = modelTimeProblem;
    long at = modelTimeProblemAt;
    if (problem.empty()) {
        const ModelDate& s = startDate;
        const ModelDate& e = endDate;
        const int a[5] = {s.year, s.month, s.day, s.hour, s.minute};
        const int b[5] = {e.year, e.month, e.day, e.hour, e.minute};
        if (std::lexicographical_compare(b, b + 5, a, a + 5)) {
            problem = messageText("the end of the run (", e.year, "-", e.month, "-", e.day, " hour ", e.hour,
                                  ") lies before its start (", s.year, "-", s.month, "-", s.day, " hour ", s.hour,
                                  ")");
            // The first end value that differs from the start's puts the end
            // before it: its line is named (the end year's for a year too
            // early, the end day's when year and month agree).
            at = endDateAt[std::mismatch(b, b + 5, a).first - b];
        }
    }
    if (!problem.empty())
        fatalError(diag,
                   messageText("FATAL: [model_time]: ", problem, controlFile ? controlFileNote(controlFile, at) : "")
                       .c_str(),
                   ErrorCode::MissingValue);
}

void defaultini::readModelTime() {
    findSection("[model_time]", true);
    modelTimeProblem.clear();
    modelTimeProblemAt = 0;
    std::fill(endDateAt, endDateAt + 5, 0L);
    // Keeps where a value stands (the file position after it, on its line)
    // for the stop's message: fields in the order the form reads them,
    // endDateAt from year to minute.
    auto noteValue = [&](const std::string& what, const std::string& text, int v, ValueRange range, long at,
                         int endIndex) {
        const bool before = modelTimeProblem.empty();
        noteModelTimeValue(modelTimeProblem, what, text, v, range);
        if (before && !modelTimeProblem.empty()) modelTimeProblemAt = at;
        if (endIndex >= 0) endDateAt[endIndex] = at;
    };

    if (timeStepMinutes != 0) {
        static const char* const keys[10] = {"startminute", "starthour", "startday",   "startmonth",
                                             "startyear",   "endminute", "endhour",    "endday",
                                             "endmonth",    "endyear"};
        int* fields[10] = {&startDate.minute, &startDate.hour,  &startDate.day, &startDate.month,
                           &startDate.year,   &endDate.minute,  &endDate.hour,  &endDate.day,
                           &endDate.month,    &endDate.year};
        bool given[10] = {false};
        std::string line;
        while (readControlLine(controlFile, line) && !std::feof(controlFile)) {
            const long lineEnd = std::ftell(controlFile);
            stripLeadingBlanks(line);
            if (isBlankLine(line)) break;
            std::string value = textAfterEquals(line);
            for (int k = 0; k < 10; ++k) {
                if (line.find(keys[k]) == std::string::npos) continue;
                // A key without a readable number counts as not given.
                int v = 0;
                if (line.find('=') != std::string::npos && leadingInt(value, v)) {
                    *fields[k] = v;
                    given[k] = true;
                    noteValue(keys[k], value, v, rangeOfKey(k), lineEnd, k < 5 ? -1 : 9 - k);
                }
            }
        }
        for (bool g : given) {
            if (g) continue;
            fatalError(diag,
                       messageText("ERROR: one or more values of start and end time couldn't be read in section ",
                                   "[model_time]", "\n",
                                   "when using the optional parameter timestep in section [output_interval], the "
                                   "start and end date/time must be provided in the new format of key = value "
                                   "pairs like this:\n",
                                   "[model_time]", "\n", "startminute = $startminute\n", "starthour = $starthour\n",
                                   "startday = $startday\n", "startmonth = $startmonth\n", "startyear = $startyear\n",
                                   "endminute = $endminute\n", "endhour = $endhour\n", "endday = $endday\n",
                                   "endmonth = $endmonth\n", "endyear = $endyear\n",
                                   "\n(or, of course, by using the actual values without using variables)")
                           .c_str(),
                       ErrorCode::ModelTime);
        }
    } else {
        static const char* const what[8] = {"starting hour in ", "starting day in ",
                                            "starting month in ", "starting year in ",
                                            "end hour in ",      "and day in ",
                                            "end month in ",     "end year in "};
        int* fields[8] = {&startDate.hour, &startDate.day, &startDate.month, &startDate.year,
                          &endDate.hour,   &endDate.day,   &endDate.month,   &endDate.year};
        char rest[TEXT_BUFFER];
        for (int k = 0; k < 8; ++k) {
            long v = 0;
            readValue(controlFile, "%ld", &v, what[k], rest);
            if (v < INT_MIN || v > INT_MAX) controlFileError(what[k], moduleName);
            *fields[k] = static_cast<int>(v);
            // rest begins right after the number, which thus ends where
            // rest's characters were read from.
            const long valueEnd = std::ftell(controlFile) - static_cast<long>(std::strlen(rest));
            noteValue(what[k], std::to_string(v) + rest, static_cast<int>(v), rangeOfKey(k % 4 + 1), valueEnd,
                      k < 4 ? -1 : 7 - k);
        }
        startDate.minute = 0;
        endDate.minute = 0;
        requireSectionEnd(*this, controlFile, "[model_time]");
    }

    // Years below 1000 are two-digit years of the 1900s. Keep the addition
    // from overflowing for absurdly small years.
    if (startDate.year < 1000 && startDate.year > INT_MIN + 1900) startDate.year += 1900;
    if (endDate.year < 1000 && endDate.year > INT_MIN + 1900) endDate.year += 1900;
    startDate.month = clampInt(startDate.month, 1, 12);
    endDate.month = clampInt(endDate.month, 1, 12);
    monthLength[2] = isLeapYear(endDate.year) ? 29 : 28;
    const ModelDate givenStart = startDate, givenEnd = endDate;
    endDate.day = clampInt(endDate.day, 1, monthLength[endDate.month]);
    startDate.day = clampInt(startDate.day, 1, daysInMonth(startDate.month, startDate.year));
    // A day the month does not have is moved into it; the user sees the date
    // written and the date the run takes, which a file may not hold.
    const ModelDate* given[2] = {&givenStart, &givenEnd};
    const ModelDate* taken[2] = {&startDate, &endDate};
    std::string userFile = controlFileName ? controlFileName : "";
    long userLine = 0;
    {
        std::string name;
        if (controlFileLineOfCopy(userFile, 1, name, userLine)) userFile = name;
    }
    for (int k = 0; k < 2; ++k) {
        if (given[k]->day == taken[k]->day || !diag) continue;
        *diag << "WARNING: [model_time] of " << userFile << ": the " << (k == 0 ? "start" : "end") << " date "
              << given[k]->day << "." << given[k]->month << "." << given[k]->year << " does not exist; the run takes "
              << taken[k]->day << "." << taken[k]->month << "." << taken[k]->year << " instead" << "[end-entry]";
    }
}
