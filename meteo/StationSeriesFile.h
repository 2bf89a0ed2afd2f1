// One meteorological station file: the header with the altitude and map
// coordinates of every station, then one dated row of station values per
// record. The file is open only while a block of rows is read; between
// reads only its offsets are kept, so an interpolator may hold any number
// of such files without holding file handles.
#pragma once

#include <cstdint>
#include <ios>
#include <string>
#include <vector>

#include "base/ZeroedBuffer.h"
#include "base/types.h"

class DiagStream;

struct StationSeriesFile {
    std::string fileName;
    int additionalColumns = 0;  // extra text columns after the date columns
    int minuteColumn = 0;       // 1 when row 2 has the minute heading "mm"
    int stationCount = 0;
    // 1-based, element 0 unused.
    std::vector<double> stationElevations, stationX, stationY, stationValues;

    ModelDate date;  // date of the row last taken
    std::streamoff startRecordPosition = 0;  // offset of the start-date row
    std::streamoff startPosition = 0;        // saved for rewinding
    std::streamoff readPosition = 0;         // where the next block starts

    // Record buffer: entries 1..bufferCapacity are allocated once; a fill
    // that meets the end of the file leaves fewer valid entries
    // (bufferCount) but keeps the allocation, so that a rewind can read a
    // full block again.
    int bufferCapacity = 0;
    int bufferCount = 0;
    int bufferCursor = 1;
    // Zeroed on demand: a short series takes only the room of its records.
    ZeroedBuffer<int> bufferDates;      // 5 per entry: year, month, day, hour, minute
    ZeroedBuffer<double> bufferValues;  // stationCount + 1 per entry

    ZeroedBuffer<int> bufferRows;       // row of the file of every entry (1-based)
    int startRow = 0;                   // row of the start date
    int nextRow = 0;                    // row at readPosition

    // Minutes between two rows of the series: taken from the first advance,
    // then every row must advance by it (0: not known yet).
    long long stepMinutes = 0;
    // The dates of the two rows that gave stepMinutes, for the message
    // when a later row steps otherwise (the gap may lie in that first step).
    ModelDate stepFrom{}, stepTo{};
    // Set by rewind: the next row taken is the start row again.
    bool restarted = false;

    int16_t allValuesEqual = 0;

    // Reads rows 1 to 4: station count, altitudes and coordinates; the
    // values start as missing (-N-1). interpolator names the owner in the
    // messages. An altitude or coordinate that is not a finite number of a
    // usable size stops the run (code 49).
    void analyze(DiagStream* diag, const std::string& interpolator, double nodataLimit);
    // Finds the row of the start date, takes its values and leaves the read
    // position after it.
    void seekStart(DiagStream* diag, const std::string& interpolator, double nodataLimit,
                   const ModelDate& start);
    // Sizes the record buffer (about 2 MB) and saves the start position.
    void makeBuffer();
    // Reads the next block of rows; false when not a single row was left.
    bool fill(DiagStream* diag, double nodataLimit);
    // Takes the next row into date and values, or sets endReached (row last
    // taken at or after the end date, end-marker row, end of the file).
    // A row whose date is impossible (code 49), goes back (73), repeats the
    // date before (73) or does not advance by the series' step (73) stops
    // the run naming the file and the row.
    void next(DiagStream* diag, double nodataLimit, long long endIndex, int16_t& endReached);
    // allValuesEqual for the values taken: 1 when every value within the
    // nodata limit is the same.
    void markEqualValues(double nodataLimit);
    // Back to the start-date row: the next call of next takes it again.
    void rewind(const ModelDate& start);
    // After makeBuffer: reads the rows of the whole run once, on a copy of
    // the read state, with the checks of next; a series that ends before
    // endIndex (code 51), has a gap or a row out of order (73), steps by
    // another time than runStepMinutes (52; 0: not checked) or holds no
    // valid value at all (49) stops before the first step, naming the file,
    // the row and the dates, instead of hours into the run.
    void checkToEnd(DiagStream* diag, double nodataLimit, long long endIndex, long long runStepMinutes,
                    const std::string& variable) const;
};

constexpr int STATION_BUFFER_BYTES = 2097152;
