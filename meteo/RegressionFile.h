// Regression file of methods 2 and 3: one dated RegressionRecord per time
// step, in text form (a header row beginning "jr?mo", then fifteen numbers
// per row) or in binary form (104-byte little-endian records). Like station
// files, the file is open only while a block of records is read.
#pragma once

#include <cstdint>
#include <ios>
#include <string>
#include <vector>

#include "base/types.h"
#include "meteo/ElevationRegression.h"

class DiagStream;

constexpr int REGRESSION_BUFFER_RECORDS = 18078;  // 2097152 / 116
constexpr int REGRESSION_BINARY_RECORD_BYTES = 104;

struct RegressionFile {
    std::string fileName;
    int isText = 0;
    ModelDate date;             // of the record last taken; minute always 0
    RegressionRecord current;   // the record last taken

    std::streamoff startRecordPosition = 0;
    std::streamoff startPosition = 0;
    std::streamoff readPosition = 0;

    // Entries 1..bufferCount of the capacity hold records read ahead; the
    // allocation stays when a fill meets the end of the file, so that a
    // rewind reads a full block again.
    int bufferCapacity = REGRESSION_BUFFER_RECORDS;
    int bufferCount = 0;
    int bufferCursor = 1;
    std::vector<int> bufferDates;  // 4 per entry: year, month, day, hour as read
    std::vector<RegressionRecord> bufferRecords;

    // Opens the file, decides its form and takes the record of the start
    // date (hour, day, month, year; the minute is not compared).
    void seekStart(DiagStream* diag, const std::string& interpolator, const ModelDate& start);
    // Allocates the record buffer and saves the start position.
    void makeBuffer();
    // Reads the next block of records; false when none was left.
    bool fill(DiagStream* diag);
    // Takes the next record, or sets endReached: with checkEnd when the
    // record last taken is at or after the end date's hour, and at the end
    // marker (year, month and day 0) or the end of the file.
    void next(DiagStream* diag, bool checkEnd, long long endIndex, int endMinute, int16_t& endReached);
    // After seekStart: reads the records of the whole run once, before the
    // first step, so that a damaged file stops the run before any output is
    // written instead of at its step. Stops when a record is not dated one
    // run step (runStepMinutes; 0: only later than the record before) after
    // the record before or names a day that does not exist (73), when the
    // file or its end marker comes before the record of the end date's hour
    // (51), or when a binary record holds a number that is not finite (49);
    // each message names the file and its row (text) or record (binary).
    void checkToEnd(DiagStream* diag, long long endIndex, int endMinute, long long runStepMinutes) const;
    // Back to the start record: the next call of next takes it again.
    void rewind(const ModelDate& start);
};
