/*
 * Reads a dated series of regression coefficients from a text or binary file, one record per time
 * step. seekStart detects the format and finds the start record, makeBuffer must come next to size
 * the buffer, and next then hands out record after record, calling fill when the buffer is used
 * up. Positions are kept as byte offsets, so fill can reopen the file and go on where it stopped.
 * checkToEnd reads ahead on a stream of its own without changing this state, and rewind returns to
 * the start record.
 */
#include "meteo/RegressionFile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/SeriesDates.h"
#include "base/StrictNumber.h"
#include "meteo/InputRows.h"
#include "base/platform.h"

namespace {

using inputrows::readRow;
using inputrows::blankLine;
using inputrows::reportStartSearch;
using inputrows::openInputFile;

// Years below 1000 count from 1900: 95 becomes 1995 and 101 becomes 2001, while 1995 stays.
int yearRule(int year) { return year < 1000 ? year + 1900 : year; }

// Tests for "jr", any one character, then "mo". The caller must supply at least five characters.
bool textHeader(const char* b) { return b[0] == 'j' && b[1] == 'r' && b[3] == 'm' && b[4] == 'o'; }

// Little-endian decoding, independent of the host's byte order.
int32_t int32At(const unsigned char* p) {
    const uint32_t u = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    int32_t v;
    std::memcpy(&v, &u, 4);
    return v;
}

double doubleAt(const unsigned char* p) {
    uint64_t u = 0;
    // Starts with the highest byte and shifts it up, so p[0] ends in the lowest place.
    for (int k = 7; k >= 0; --k) u = u << 8 | p[k];
    double v;
    std::memcpy(&v, &u, 8);
    return v;
}

void setField(RegressionRecord& r, int k, double v) {
    // The order is that of the file's columns 5 to 15. The list of values in checkToEnd has the
    // same order, so its message names the right number.
    double* fields[11] = {&r.a1, &r.b1, &r.lowerBreak, &r.a2, &r.b2, &r.upperBreak,
                          &r.a3, &r.b3, &r.trendM,     &r.trendS, &r.trendT};
    *fields[k] = v;
}

// Reads the next record at pos (moved past it): date as written and the
// eleven numbers. False at the end of the file (or before a partial
// binary record). A text row with fewer than fifteen numbers stops the run;
// progressOpen: the start search's progress entry is still open.
bool readRecord(std::istream& in, bool text, std::streamoff& pos, int* date, RegressionRecord& r,
                DiagStream* diag, const std::string& fileName, bool progressOpen = false) {
    if (!text) {
        unsigned char b[REGRESSION_BINARY_RECORD_BYTES];
        if (!in.read(reinterpret_cast<char*>(b), sizeof b)) return false;
        pos += REGRESSION_BINARY_RECORD_BYTES;
        // The four date integers fill bytes 0 to 15 and the eleven doubles follow from byte 16, so
        // the last one starts at byte 96.
        for (int k = 0; k < 4; ++k) date[k] = int32At(b + 4 * k);
        for (int k = 0; k < 11; ++k) setField(r, k, doubleAt(b + 16 + 8 * k));
        return true;
    }
    std::string line;
    // Kept apart from pos, which readRow moves on, so that an error names the row itself and not
    // the one after it.
    std::streamoff rowStart = pos;
    do {
        rowStart = pos;
        if (!readRow(in, pos, line)) return false;
    } while (blankLine(line));
    // The message names the file's row, counted only when one is wrong.
    auto rowError = [&](const std::string& problem) {
        // The start search's progress entry ends before the stop.
        if (progressOpen && diag) *diag << "[end-entry]";
        fatalError(diag,
                   "FATAL: error reading regression file " + fileName + ", row " +
                       std::to_string(inputrows::rowAtOffset(fileName, rowStart)) + ", " + problem + ":\n" + line,
                   ErrorCode::StationFile);
    };
    // Each of the fifteen columns must be wholly a number: "12abc", "nan" or
    // a word would otherwise pass as a plausible date or coefficient.
    static const char* const columns[15] = {"year", "month", "day", "hour", "a1", "b1", "lower break", "a2",
                                            "b2", "upper break", "a3", "b3", "trend m", "trend s", "trend t"};
    // Cuts the row at blanks, tabs and carriage returns. Text after the fifteenth column is
    // ignored.
    std::size_t p = 0;
    int found = 0;
    for (; found < 15; ++found) {
        p = line.find_first_not_of(" \t\r", p);
        if (p == std::string::npos) break;
        // Without a further separator find_first_of gives npos, and min turns that into the end of
        // the row.
        const std::size_t end = std::min(line.find_first_of(" \t\r", p), line.size());
        const std::string token = line.substr(p, end - p);
        p = end;
        std::string problem;
        if (found < 4) {
            problem = strictIntProblem(token);
            if (problem.empty()) parseStrictInt(token, date[found]);
        } else {
            double v = 0.0;
            problem = strictDoubleProblem(token);
            // Columns 1 to 4 are the date, so column 5 (found = 4) goes to field 0, which is a1.
            if (problem.empty() && parseStrictDouble(token, v)) setField(r, found - 4, v);
        }
        if (!problem.empty())
            rowError("column " + std::to_string(found + 1) + " (" + columns[found] + "): " + problem +
                     " in the row");
    }
    if (found < 15) rowError("the row holds " + std::to_string(found) + " of 15 numbers");
    return true;
}

}  // namespace

void RegressionFile::seekStart(DiagStream* diag, const std::string& interpolator, const ModelDate& start) {
    reportStartSearch(diag, start, interpolator, fileName);
    std::ifstream in;
    openInputFile(in, diag, fileName);
    char head[5] = {0, 0, 0, 0, 0};
    in.read(head, 5);
    // A file shorter than five bytes cannot hold the header and is taken as binary.
    isText = in.gcount() == 5 && textHeader(head);
    std::streamoff pos = 0;
    // A short read leaves the stream in a failed state, in which the seek would not work.
    in.clear();
    in.seekg(0);
    if (isText) {
        std::string row;
        std::getline(in, row);
        // getline drops the line end, so one byte is added for it unless the file ended there: a
        // header of 40 characters puts the first record at offset 41.
        pos = static_cast<std::streamoff>(row.size()) + (in.eof() ? 0 : 1);
    }
    date = ModelDate();
    bool found = false;
    int d[4];
    RegressionRecord r;
    while (true) {
        // Taken before the read, because readRecord moves pos to the following record.
        const std::streamoff recordStart = pos;
        if (!readRecord(in, isText, pos, d, r, diag, fileName, true)) break;
        startRecordPosition = recordStart;
        date.year = yearRule(d[0]);
        date.month = d[1];
        date.day = d[2];
        date.hour = d[3];
        date.minute = 0;
        current = r;
        // Shows progress with one dot per month, at the first day's record for hour 0 or for an
        // hour written as 24.
        if (d[2] == 1 && (d[3] == 0 || d[3] > 23) && diag) *diag << "." << diagFlush;
        // The fields are compared one by one, with no conversion between calendar forms; the
        // minute plays no part.
        if (date.hour == start.hour && date.day == start.day && date.month == start.month &&
            date.year == start.year) {
            found = true;
            break;
        }
    }
    if (diag) *diag << "[end-entry]";
    if (!found) {
        fatalError(diag,
                   "FATAL: \nEOF reached: " + fileName + ", date " + std::to_string(start.day) + "." +
                       std::to_string(start.month) + "." + std::to_string(start.year) + ", " +
                       std::to_string(start.hour) + ". h not found!",
                   ErrorCode::DateNotFound);
    }
    // The start record is already in current, so buffered reading goes on with the record after
    // it.
    readPosition = pos;
}

void RegressionFile::makeBuffer() {
    // Saved for rewind, so seekStart must have run before.
    startPosition = startRecordPosition;
    // Slots count from 1 and slot 0 stays zero. Slot k has its date at 4k to 4k + 3, so a capacity
    // of 2 needs 12 integers.
    bufferDates.assign(4 * (bufferCapacity + 1), 0);
    bufferRecords.assign(bufferCapacity + 1, RegressionRecord());
    bufferCount = 0;
    // A cursor beyond bufferCount marks the buffer as used up, so the first call of next fills it.
    bufferCursor = bufferCapacity + 1;
}

bool RegressionFile::fill(DiagStream* diag) {
    // Both formats are opened in binary mode, so that readPosition counts plain bytes.
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        fatalError(diag,
                   isText ? "FATAL: \nerror opening file " + fileName
                          : "FATAL: error opening regression file " + fileName + " in binary mode",
                   ErrorCode::StationFile);
    }
    in.seekg(readPosition);
    std::streamoff pos = readPosition;
    int count = 0;
    while (count < bufferCapacity) {
        if (!readRecord(in, isText, pos, &bufferDates[4 * (count + 1)], bufferRecords[count + 1], diag, fileName))
            break;
        ++count;
    }
    bufferCount = count;
    // With nothing read, cursor and count are both 0. A further call of next then looks at slot 0,
    // whose zero date is taken as the end mark.
    bufferCursor = count > 0 ? 1 : 0;
    readPosition = pos;
    return count > 0;
}

void RegressionFile::next(DiagStream* diag, bool checkEnd, long long endIndex, int endMinute,
                          int16_t& endReached) {
    // Tests the date of the record now in use, before moving on: once it reaches the end index, no
    // further record is fetched.
    if (checkEnd && modelDateIndex(date.year, date.month, date.day, date.hour, endMinute) >= endIndex)
        endReached = 1;
    if (endReached) return;
    if (bufferCursor > bufferCount) {
        if (!fill(diag)) {
            endReached = 1;
            return;
        }
    }
    const int* d = &bufferDates[4 * bufferCursor];
    // The year is copied as written at first. yearRule would turn the 0 of an end mark into 1900,
    // so it is applied after the test below.
    date.year = d[0];
    date.month = d[1];
    date.day = d[2];
    date.hour = d[3];
    date.minute = 0;
    if (d[0] == 0 && d[1] == 0 && d[2] == 0) {
        // The cursor is not advanced and current keeps the last real coefficients, so a repeated
        // call meets the end mark again.
        endReached = 1;
        return;
    }
    current = bufferRecords[bufferCursor];
    date.year = yearRule(d[0]);
    ++bufferCursor;
}

void RegressionFile::checkToEnd(DiagStream* diag, long long endIndex, int endMinute, long long runStepMinutes) const {
    std::ifstream in;
    openInputFile(in, diag, fileName);
    // A text file's row (blank rows and the header counted), a binary
    // file's record number.
    auto place = [&](std::streamoff recordStart) {
        if (isText) return "row " + std::to_string(inputrows::rowAtOffset(fileName, recordStart));
        // Offset 0 is record 1, and an offset of one record length is record 2.
        return "record " + std::to_string(recordStart / REGRESSION_BINARY_RECORD_BYTES + 1);
    };
    // A text row is read whole and finite already; a binary record's
    // doubles can hold anything.
    auto requireFinite = [&](const RegressionRecord& r, std::streamoff recordStart) {
        if (isText) return;
        const double values[11] = {r.a1, r.b1, r.lowerBreak, r.a2, r.b2, r.upperBreak,
                                   r.a3, r.b3, r.trendM,     r.trendS, r.trendT};
        // The message adds 5 because the four date numbers come first: k = 0 is number 5.
        for (int k = 0; k < 11; ++k)
            if (!std::isfinite(values[k]))
                fatalError(diag,
                           "FATAL: error reading regression file " + fileName + ", " + place(recordStart) +
                               ": number " + std::to_string(k + 5) + " of 15 is not finite",
                           ErrorCode::StationFile);
    };
    // The start record was read by seekStart and is not read again in the loop, so it is checked
    // separately.
    requireFinite(current, startRecordPosition);
    ModelDate previous = date;
    std::streamoff pos = readPosition, previousStart = startRecordPosition;
    in.seekg(pos);
    int d[4];
    RegressionRecord r;
    // Uses the same end test as next, so the records checked are those the run will need; later
    // ones are not looked at.
    while (modelDateIndex(previous.year, previous.month, previous.day, previous.hour, endMinute) < endIndex) {
        const std::streamoff recordStart = pos;
        const bool more = readRecord(in, isText, pos, d, r, diag, fileName);
        if (!more || (d[0] == 0 && d[1] == 0 && d[2] == 0))
            fatalError(diag,
                       "FATAL: regression file " + fileName + (more ? " holds its end mark" : " ends") +
                           " before the end of the model time: its last date is " +
                           seriesdates::dateText(previous) + " (" + place(previousStart) + ")",
                       ErrorCode::DateNotFound);
        requireFinite(r, recordStart);
        ModelDate current;
        current.year = yearRule(d[0]);
        current.month = d[1];
        current.day = d[2];
        current.hour = d[3];
        current.minute = 0;
        // Must come before the step is computed, since a difference from a date that does not
        // exist would mean nothing.
        if (!seriesdates::dateExists(current))
            fatalError(diag,
                       "FATAL: regression file " + fileName + ", " + place(recordStart) + ": the date " +
                           seriesdates::dateText(current) + " does not exist",
                       ErrorCode::StationFilesDiffer);
        // Each record is one step: one left out, given twice or out of
        // order would put every later regression on another date.
        const long long advance = seriesdates::calendarMinutes(current) - seriesdates::calendarMinutes(previous);
        // With a step of 60 minutes, 23:00 followed by 01:00 the next day gives 120 and stops the
        // run. A runStepMinutes of 0 or less leaves just the demand that dates increase.
        if (advance <= 0 || (runStepMinutes > 0 && advance != runStepMinutes))
            fatalError(diag,
                       "FATAL: regression file " + fileName + ", " + place(recordStart) + ": the date " +
                           seriesdates::dateText(current) + " follows the date " + seriesdates::dateText(previous) +
                           " of the record before after " + std::to_string(advance) +
                           " minutes, but each record is one step of the run (" + std::to_string(runStepMinutes) +
                           " minutes): a record missing, repeated or out of order",
                       ErrorCode::StationFilesDiffer);
        previous = current;
        previousStart = recordStart;
    }
}

void RegressionFile::rewind(const ModelDate& start) {
    // Points at the start record itself, not behind it as after seekStart, so the first call of
    // next delivers the start record again.
    readPosition = startPosition;
    bufferCount = 0;
    // Marks the buffer as used up, so old records are not handed out and next reads the file anew.
    bufferCursor = bufferCapacity + 1;
    date = start;
    date.minute = 0;
}
