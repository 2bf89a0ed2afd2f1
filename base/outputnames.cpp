/*
 * Builds the file names of periodic output and decides whether a step closes a day, month, year or
 * the run. Most name builders cut the given name into directory and stem, format the stem with
 * date fields and put the directory back in front. The grid and stack writers test the period ends
 * first and then ask for the name. No state is kept here: the same-date counter comes from the
 * caller.
 */
#include "base/outputnames.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/types.h"

OutputStem splitOutputStem(const char* name) {
    OutputStem s;
    const char* slash = std::strrchr(name, '/');
    const char* back = std::strrchr(name, '\\');
    const char* sep = slash > back ? slash : back;
    std::string base;
    if (sep) {
        // The separator stays with the directory, so callers join directory and file name without
        // adding one.
        s.directory.assign(name, static_cast<std::size_t>(sep - name) + 1);
        base = sep + 1;
    } else {
        base = name;
    }
    // The added dot makes the search below succeed: "dem" becomes "dem." with stem "dem". A base
    // beginning with a dot, or an empty one, gives an empty stem.
    if (base.find('.') == std::string::npos || base[0] == '.') base += '.';
    s.stem = base.substr(0, base.find('.'));
    return s;
}

namespace {
template <typename... Args>
std::string format(const char* fmt, Args... args) {
    // Longer text is cut at 2400 characters; the directory is joined outside and does not count.
    char buffer[2401];
    std::snprintf(buffer, sizeof buffer, fmt, args...);
    return buffer;
}

// Each format must begin with "%.*s", which takes the stem's length and text, and read its numbers
// as long. Formats with fewer than three numbers are fine, since printf ignores surplus arguments.
std::string withStem(const char* name, const char* fmt, long a = 0, long b = 0, long c = 0) {
    OutputStem s = splitOutputStem(name);
    return s.directory + format(fmt, static_cast<int>(s.stem.size()), s.stem.c_str(), a, b, c);
}
}  // namespace

std::string periodSumName(const char* name, int tens, int year, int month, int day) {
    switch (tens) {
        case 1: return withStem(name, "%.*s.sum");
        case 2: return withStem(name, "%.*s_%04ld00.sum", year);
        case 3: return withStem(name, "%.*s_%04ld%02ld.sum", year, month);
        // The day forms take the year modulo 100 but still pad to four digits: "temp.grd" on
        // 2024-03-07 gives "temp_002403.07s".
        case 4: return withStem(name, "%.*s_%04ld%02ld.%02lds", year % 100, month, day);
        case 5: return withStem(name, "%.*s.mit");
        case 6: return withStem(name, "%.*s_%04ld00.mit", year);
        case 7: return withStem(name, "%.*s_%04ld%02ld.mit", year, month);
        case 8: return withStem(name, "%.*s_%04ld%02ld.%02ldm", year % 100, month, day);
        default: return std::string();
    }
}

std::string minimumName(const char* name) { return withStem(name, "%.*s.min"); }
std::string maximumName(const char* name) { return withStem(name, "%.*s.max"); }

std::string vegetationPeriodName(const char* name, int thousands, int year) {
    return withStem(name, thousands == 2 ? "%.*s_%04ld_vegper.mit" : "%.*s_%04ld_vegper.sum", year);
}

std::string datedGridName(const char* name, bool netcdf, int year, int month, int day, int hour,
                          int minute, int counter) {
    OutputStem s = splitOutputStem(name);
    int len = static_cast<int>(s.stem.size());
    if (netcdf) return s.directory + format("%.*s_%s", len, s.stem.c_str(), "timeseries");
    // The writer's counter is 0 for the first write of a date, which keeps the plain name; the
    // second gets "_001".
    if (counter > 0)
        return s.directory + format("%.*s_%04ld%02ld%02ld.%02ld%02ld_%.03ld", len, s.stem.c_str(),
                                    static_cast<long>(year), static_cast<long>(month),
                                    static_cast<long>(day), static_cast<long>(hour),
                                    static_cast<long>(minute), static_cast<long>(counter));
    return s.directory + format("%.*s_%04ld%02ld%02ld.%02ld%02ld", len, s.stem.c_str(),
                                static_cast<long>(year), static_cast<long>(month),
                                static_cast<long>(day), static_cast<long>(hour),
                                static_cast<long>(minute));
}

std::string datedStackName(const char* name, int year, int month, int day, int hour, int counter) {
    OutputStem s = splitOutputStem(name);
    int len = s.stem.size() > 4 ? 4 : static_cast<int>(s.stem.size());
    if (counter > 0)
        return s.directory + format("%.*s_%04ld%02ld%02ld.%03ld_%.03ld", len, s.stem.c_str(),
                                    static_cast<long>(year), static_cast<long>(month),
                                    static_cast<long>(day), static_cast<long>(hour),
                                    static_cast<long>(counter));
    return s.directory + format("%.*s_%04ld%02ld%02ld.%03ld", len, s.stem.c_str(),
                                static_cast<long>(year), static_cast<long>(month),
                                static_cast<long>(day), static_cast<long>(hour));
}

std::string vegetationLayerSuffix(const char* outputName) {
    // The marker itself has seven characters, hence both sevens: "soil_Layer_2.grd" gives "2",
    // which the grid writer appends to "VegetationStart".
    const char* layer = std::strlen(outputName) < 7 ? nullptr : std::strstr(outputName, "_Layer_");
    if (!layer) return "1";
    std::string rest(layer + 7);
    return rest.substr(0, rest.find('.'));
}

bool isEndOfRun(int year, int month, int day, int hour, int minute, long long endIndex) {
    return modelDateIndex(year, month, day, hour, minute) >= endIndex;
}

bool isEndOfDay(int hour, int minute, double hoursToIntEnd) {
    // Equality is required: 23:00 plus 1 hour gives 1380 + 60 = 1440, while 23:30 plus 1 hour
    // gives 1470 and is no day end.
    return hour * 60 + static_cast<int>(std::trunc(minute + hoursToIntEnd * 60.0)) == 1440;
}

bool isEndOfMonth(int month, int day, int hour, int minute, double hoursToIntEnd,
                  const int* monthLength) {
    // The month check must come first, as it guards the index into monthLength, which is read from
    // 1 to 12.
    return month >= 1 && month <= 12 && isEndOfDay(hour, minute, hoursToIntEnd) &&
           day == monthLength[month];
}

bool isEndOfYear(int month, int day, int hour, int minute, double hoursToIntEnd) {
    return isEndOfDay(hour, minute, hoursToIntEnd) && day == 31 && month == 12;
}

std::string outputNameOfInput(const char* inputName, const char* addition) {
    std::string name = inputName ? inputName : "";
    // The suffix as the netCDF reader splits it: both brackets, neither first.
    const std::size_t open = name.find('<');
    if (open != std::string::npos && open > 0 && name.find('>', open) != std::string::npos) name.erase(open);
    // The suffix must be gone by now, or the ".nc" before it would not be at the end. A bare ".nc"
    // counts as a plain name.
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".nc") == 0)
        return name.substr(0, name.size() - 3) + addition + ".nc";
    return name + addition;
}
