// Names and period ends of the periodic grid and stack output.
#pragma once

#include <string>

// A name split for the output names: directory part (up to and including the
// last "/" or "\", empty when none) and stem (the base name before its first
// "."; a base name without "." or beginning with "." counts as ending in ".").
struct OutputStem {
    std::string directory;
    std::string stem;
};
OutputStem splitOutputStem(const char* name);

// Output of the accumulated sum or mean: tens digit 1..8 and the date.
std::string periodSumName(const char* name, int tens, int year, int month, int day);
std::string minimumName(const char* name);
std::string maximumName(const char* name);
// Vegetation period: mean (thousands digit 2) or sum.
std::string vegetationPeriodName(const char* name, int thousands, int year);

// Dated name of a grid written every step (or at period ends); counter > 0
// appends the same-date counter. With netcdf the name is the stem followed
// by "_timeseries" whatever the date.
std::string datedGridName(const char* name, bool netcdf, int year, int month, int day, int hour,
                          int minute, int counter);
// Dated name of a stack: the stem cut to four characters, the hour with
// three digits.
std::string datedStackName(const char* name, int year, int month, int day, int hour, int counter);

// Suffix of the vegetation grids of an output name: "1", or the text after
// the first "_Layer_" up to the next "." for names of seven characters or
// more.
std::string vegetationLayerSuffix(const char* outputName);

// Period ends of a step dated (year, month, day, hour, minute) whose
// interval ends hoursToIntEnd hours after that date.
bool isEndOfRun(int year, int month, int day, int hour, int minute, long long endIndex);
bool isEndOfDay(int hour, int minute, double hoursToIntEnd);
bool isEndOfMonth(int month, int day, int hour, int minute, double hoursToIntEnd,
                  const int* monthLength);
bool isEndOfYear(int month, int day, int hour, int minute, double hoursToIntEnd);

// Name of an output made from an input's name: the input's netCDF suffix
// "<variable>index" dropped and the addition put before a closing ".nc"
// ("dem.nc<elev>0" with "_out" gives "dem_out.nc"), else after the name
// ("dem.asc" gives "dem.asc_out").
std::string outputNameOfInput(const char* inputName, const char* addition);
