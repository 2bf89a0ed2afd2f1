// Plain records shared by every model object.
#pragma once

#include <cstdint>

// The missing-value mark of every grid, table and record.
constexpr double NODATA = -9999.0;

// Date of a time step: minute, hour, day, month, year (the order in which the
// per-step operations receive it).
struct ModelDate {
    int minute = 0;
    int hour = 0;
    int day = 0;
    int month = 0;
    int year = 0;
};

// Minute index on a calendar of 31-day months: dates compare as these.
inline long long modelDateIndex(int year, int month, int day, int hour, int minute) {
    return static_cast<long long>(year) * 535680LL + month * 44640LL + day * 1440LL + hour * 60LL + minute;
}

struct GridGeometry {
    int ncols = 0;
    int nrows = 0;
    int rowFrom = 0;  // first row held by this instance (1-based)
    int rowTo = 0;    // last row held by this instance
    double xllcorner = 0.0;
    double yllcorner = 0.0;
    double cellsize = 0.0;
    double nodata = 0.0;
};

// First and last valid column of a grid row; (0, -1) for a row without data.
struct ColumnRange {
    int first = 0;
    int last = -1;
};

// The twelve header values of binary grids and stacks.
struct GridHeader12 {
    double ncols = 0, nrows = 0, xllcorner = 0, yllcorner = 0, cellsize = 0, nodata = 0;
    double count = 0, minimum = 0, maximum = 0, sum = 0, mean = 0, deviation = 0;
};
static_assert(sizeof(GridHeader12) == 12 * sizeof(double), "GridHeader12 is twelve packed doubles");

// Five doubles per zone (fields 1 to 5 in this order). Record 0 holds totals.
// Reductions over instances add fields 1, 2 and 5.
struct ZoneRecord {
    double weightSum = 0;     // 1: sum of relative cell areas (weights)
    double count = 0;         // 2: cell count or value sum
    double code = 0;          // 3: zone code
    double areaFraction = 0;  // 4: area fraction; record 0: total area in km^2
    double weighted = 0;      // 5: area-weighted accumulator
};
static_assert(sizeof(ZoneRecord) == 5 * sizeof(double), "ZoneRecord is five packed doubles");

// A run of cells exchanged with another instance.
struct HaloRun {
    int row = 0;
    int firstCol = 0;
    int count = 0;
    int partner = 0;
};

// Statistics accumulator of every model object.
struct StatisticsAccumulator {
    double count = 0, minimum = 0, maximum = 0, sum = 0, sumOfSquares = 0, nodataThreshold = 0;
    bool started = false;  // a value was accepted since the last reset
};

// Parameters of the exponential mapping of GIF palette indexes.
struct GifMappingParameters {
    double exponent1 = 0.0767528404;
    double factor1 = 8.916787e-05;
    double exponent2 = 0.0767528404;
    double factor2 = 8.916787e-05;
    int threshold = 127;
};

// One region of the region table (record 0 all zero).
struct RegionRecord {
    int32_t meanRow = 0;
    int32_t meanColumn = 0;
    double meanRowExact = 0;
    double meanColumnExact = 0;
    double cellTotal = 0;
};
