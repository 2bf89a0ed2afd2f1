#include "meteo/StationSeriesFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/DiagStream.h"
#include "base/SeriesDates.h"
#include "base/Errors.h"
#include "base/StrictNumber.h"
#include "base/platform.h"
#include "meteo/InputRows.h"

namespace {

using inputrows::isBlank;
using inputrows::readRow;
using inputrows::blankLine;
using inputrows::openInputFile;

// Walks the blank- or tab-separated tokens of one row.
struct Tokens {
    const char* p;
    explicit Tokens(const std::string& line) : p(line.c_str()) {}
    // Start of the next token, or null at the end of the row.
    const char* next() {
        while (*p && isBlank(*p)) ++p;
        if (!*p) return nullptr;
        const char* begin = p;
        while (*p && !isBlank(*p)) ++p;
        return begin;
    }
};

// The leading characters of a token as a decimal number; 0 when it does
// not begin with one.
double leadingNumber(const char* token) { return std::strtod(token, nullptr); }

// A value of a data row: missing (-N-1) when it lies outside [-N, N] (the
// documented missing-value code) or on -N itself, the mark files write for
// a missing value with the limit they were read with: the methods, the
// regression fit and the check for a step without stations then all see
// the same stations; false when the token is not wholly a finite number,
// which the caller reports.
bool stationValue(const char* token, double nodataLimit, double& value) {
    const char* end = token;
    while (*end && !isBlank(*end)) ++end;
    double v = 0.0;
    if (!parseStrictDouble(std::string(token, end), v)) return false;
    value = (v > -nodataLimit && v <= nodataLimit) ? v : -nodataLimit - 1.0;
    return true;
}

bool leadingInt(const char* token, int& value) {
    if (!token) return false;
    char* end = nullptr;
    const long v = std::strtol(token, &end, 10);
    if (end == token) return false;
    value = static_cast<int>(v);
    return true;
}

// Skips only blank rows; true when nothing but blank rows follows.
bool onlyBlankRowsFollow(std::istream& in) {
    std::string line;
    while (std::getline(in, line))
        if (!blankLine(line)) return false;
    return true;
}

void openAt(std::ifstream& in, DiagStream* diag, const std::string& fileName, std::streamoff pos,
            const char* failureText) {
    in.open(fileName, std::ios::binary);
    if (!in) fatalError(diag, failureText + fileName, ErrorCode::StationFile);
    in.seekg(pos);
    if (!in) fatalError(diag, failureText + fileName, ErrorCode::StationFile);
}

// A data row parsed: date as written and the values. Returns the number
// of station values found (the row is complete when it equals n); -1 when
// the date columns cannot be read.
// problem receives why a row that holds its date and n values is still
// unusable: a value that is not a number, or more values than stations.
int parseDataRow(const std::string& line, int minuteColumn, int additionalColumns, int n,
                 double nodataLimit, int* date, double* values, std::string& problem) {
    problem.clear();
    Tokens t(line);
    for (int k = 0; k < 4; ++k)
        if (!leadingInt(t.next(), date[k])) return -1;
    date[4] = 0;
    if (minuteColumn && !leadingInt(t.next(), date[4])) return -1;
    for (int k = 0; k < additionalColumns; ++k)
        if (!t.next()) return 0;
    int found = 0;
    for (int i = 1; i <= n; ++i) {
        const char* token = t.next();
        if (!token) break;
        double v = 0.0;
        if (!stationValue(token, nodataLimit, v)) {
            const char* end = token;
            while (*end && !isBlank(*end)) ++end;
            problem = "the value \"" + std::string(token, end) + "\" of station " + std::to_string(i) +
                      " is not a number (a missing value is written as a number outside the valid range)";
            return found;
        }
        if (values) values[i] = v;
        ++found;
    }
    if (found == n && t.next())
        problem = "the row holds more values than the file has stations (" + std::to_string(n) + ")";
    return found;
}

std::string dateText(int year, int month, int day, int hour, int minute) {
    ModelDate d;
    d.year = year;
    d.month = month;
    d.day = day;
    d.hour = hour;
    d.minute = minute;
    return seriesdates::dateText(d);
}

std::string rowText(const std::string& fileName, int row) {
    return "file " + fileName + ", row " + std::to_string(row);
}

// The column (from 1) a malformed row lacks: its first date column that
// holds no number, else the one after its last column.
int missingColumn(const std::string& line, int minuteColumn) {
    Tokens t(line);
    int column = 0, date = 0;
    for (; column < 4 + (minuteColumn ? 1 : 0); ++column)
        if (!leadingInt(t.next(), date)) return column + 1;
    while (t.next()) ++column;
    return column + 1;
}

// The row counts the file's lines from 1, header rows included, so that a
// user finds it in an editor.
[[noreturn]] void malformedRow(DiagStream* diag, const std::string& fileName, int row, int minuteColumn,
                               const std::string& line, int found, int n) {
    const std::string place = " (" + rowText(fileName, row) + ", column " +
                              std::to_string(missingColumn(line, minuteColumn)) + ")";
    if (found < 0)
        fatalError(diag,
                   "FATAL: \nerror reading the date columns of file " + fileName + " in the row" + place + ":\n" +
                       line,
                   ErrorCode::StationFile);
    fatalError(diag,
               "FATAL: \nerror reading file " + fileName + ": a row holds " + std::to_string(found) + " of " +
                   std::to_string(n) + " station values" + place + ":\n" + line,
               ErrorCode::StationFile);
}

[[noreturn]] void unusableRow(DiagStream* diag, const std::string& fileName, int row, const std::string& problem,
                              const std::string& line) {
    fatalError(diag,
               "FATAL: error reading file " + fileName + ", row " + std::to_string(row) + ": " + problem + ":\n" +
                   line,
               ErrorCode::StationFile);
}

int yearRule(int year) { return year < 100 ? year + 1900 : year; }

using seriesdates::calendarMinutes;

// Largest magnitude taken for a station altitude or coordinate: distances
// between such values must stay finite when squared.
constexpr double largestStationCoordinate = 1e15;

}  // namespace

void StationSeriesFile::analyze(DiagStream* diag, const std::string& interpolator, double nodataLimit) {
    if (diag) {
        *diag << "analyzing station data for interpolator " << interpolator << " from " << fileName << " ..."
              << "[end-entry]";
    }
    std::string row2;
    {
        std::ifstream in(fileName, std::ios::binary);
        if (!in) fatalError(diag, "FATAL: \nerror opening " + fileName, ErrorCode::StationFile);
        std::string row1;
        std::getline(in, row1);
        std::getline(in, row2);
        stripTrailingCR(row2);
    }

    // Row 2: the four date headings made of Y, M, D, H, the optional
    // minute heading, the additional headings; every token after them is
    // one station.
    const char* p = row2.c_str();
    auto skipBlanks = [&] {
        while (*p == ' ' || *p == '\t') ++p;
    };
    for (int k = 0; k < 4; ++k) {
        while (*p == 'Y' || *p == 'M' || *p == 'D' || *p == 'H') ++p;
        skipBlanks();
    }
    minuteColumn = 0;
    if (p[0] == 'm' && p[1] == 'm' && (p[2] == ' ' || p[2] == '\t')) {
        minuteColumn = 1;
        while (*p == 'm') ++p;
        skipBlanks();
    }
    for (int k = 0; k < additionalColumns; ++k) {
        while (*p && *p != ' ' && *p != '\t') ++p;
        skipBlanks();
    }
    std::string rest = std::string(p) + "\t";
    Tokens stations(rest);
    int n = 0;
    while (stations.next()) ++n;
    stationCount = n;
    if (diag) *diag << " (" << n << ") Stationen " << "[end-entry]";

    stationElevations.assign(n + 1, 0.0);
    stationX.assign(n + 1, 0.0);
    stationY.assign(n + 1, 0.0);
    stationValues.assign(n + 1, -nodataLimit - 1.0);

    std::ifstream in(fileName, std::ios::binary);
    if (!in) fatalError(diag, "FATAL: error opening file " + fileName, ErrorCode::StationFile);
    std::string line;
    std::getline(in, line);
    const int leading = 4 + minuteColumn + additionalColumns;
    std::vector<double>* targets[] = {&stationElevations, &stationX, &stationY};
    for (int r = 0; r < 3; ++r) {
        if (!std::getline(in, line)) line.clear();
        stripTrailingCR(line);
        Tokens t(line);
        int found = 0;
        for (int k = 0; k < leading && t.next(); ++k) ++found;
        for (int i = 1; i <= n; ++i) {
            const char* token = t.next();
            if (!token) break;
            const double v = leadingNumber(token);
            if (!std::isfinite(v) || std::fabs(v) > largestStationCoordinate) {
                static const char* const what[] = {"altitude", "x coordinate", "y coordinate"};
                fatalError(diag,
                           "FATAL: station file " + fileName + ", row " + std::to_string(r + 2) + ": the " +
                               what[r] + " of station " + std::to_string(i) + " is " + std::string(token).substr(0, std::strcspn(token, " \t")) +
                               ", not a finite number (at most 1e15 in size)",
                           ErrorCode::StationFile);
            }
            (*targets[r])[i] = v;
            ++found;
        }
        // A header row that does not hold a token for every column would
        // shift every station onto the wrong altitude or coordinates.
        if (found < leading + n) {
            fatalError(diag,
                       "FATAL: \nerror reading the header of station file " + fileName + ": row " +
                           std::to_string(r + 2) + " holds " + std::to_string(found) + " of the " +
                           std::to_string(leading + n) + " columns of the header (" + std::to_string(leading) +
                           " date and additional columns, " + std::to_string(n) + " stations)",
                       ErrorCode::StationFile);
        }
    }
}

void StationSeriesFile::seekStart(DiagStream* diag, const std::string& interpolator, double nodataLimit,
                                  const ModelDate& start) {
    if (diag) {
        *diag << "looking for starting date ";
        diag->setw(2);
        *diag << start.day << ".";
        diag->setw(2);
        *diag << start.month << "." << start.year << " ";
        diag->setw(2);
        *diag << start.hour << ":";
        diag->setw(2);
        *diag << start.minute << " for " << interpolator << " in " << fileName;
    }
    std::ifstream in;
    openInputFile(in, diag, fileName);
    std::streamoff pos = 0;
    std::string line;
    int row = 0;
    for (int r = 1; r <= 5 && readRow(in, pos, line); ++r) ++row;
    std::vector<double> values(stationCount + 1, 0.0);
    while (true) {
        const std::streamoff rowStart = pos;
        if (!readRow(in, pos, line)) break;
        ++row;
        if (blankLine(line)) continue;
        int d[5];
        Tokens t(line);
        bool ok = true;
        for (int k = 0; k < 4 && ok; ++k) ok = leadingInt(t.next(), d[k]);
        d[4] = 0;
        if (ok && minuteColumn) ok = leadingInt(t.next(), d[4]);
        if (!ok) {
            if (diag) *diag << "[end-entry]";
            malformedRow(diag, fileName, row, minuteColumn, line, -1, stationCount);
        }
        const int year = yearRule(d[0]);
        if (d[2] == 1 && ((d[3] == 0 && d[4] == 0) || d[3] > 23) && diag) *diag << "." << diagFlush;
        if (d[4] != start.minute || d[3] != start.hour || d[2] != start.day || d[1] != start.month ||
            year != start.year)
            continue;
        startRecordPosition = rowStart;
        int rowDate[5];
        std::string problem;
        const int found = parseDataRow(line, minuteColumn, additionalColumns, stationCount, nodataLimit, rowDate,
                                       values.data(), problem);
        if (!problem.empty()) {
            if (diag) *diag << "[end-entry]";
            unusableRow(diag, fileName, row, problem, line);
        }
        if (found < stationCount) {
            if (diag) *diag << "[end-entry]";
            malformedRow(diag, fileName, row, minuteColumn, line, found, stationCount);
        }
        for (int i = 1; i <= stationCount; ++i) stationValues[i] = values[i];
        if (diag) *diag << "[end-entry]";
        // Marked by the rule of every later row: a warm start's first row is
        // a later row of the run in one go, and the shortcut for equal values
        // gives other last bits than the weighting (-6 against
        // -6.0000000000000009), which a snow pack can grow into percent.
        markEqualValues(nodataLimit);
        readPosition = pos;
        startRow = row;
        nextRow = row + 1;
        stepMinutes = 0;
        restarted = false;
        date = start;
        return;
    }
    char date[64];
    std::snprintf(date, sizeof date, "%2d.%2d.%d, %2d:%2d", start.day, start.month, start.year, start.hour,
                  start.minute);
    fatalError(diag, ("\nfile " + fileName + " dosnt contain date " + date + "(feof)!").c_str(),
               ErrorCode::DateNotFound);
}

void StationSeriesFile::makeBuffer() {
    startPosition = startRecordPosition;
    const int n = stationCount;
    bufferCapacity = std::max(1, STATION_BUFFER_BYTES / (8 * (n + 1) + 20));
    bufferDates.assign(static_cast<size_t>(bufferCapacity + 1) * 5);
    bufferValues.assign(static_cast<size_t>(bufferCapacity + 1) * (n + 1));
    bufferRows.assign(static_cast<size_t>(bufferCapacity + 1));
    bufferCount = bufferCapacity;
    bufferCursor = bufferCapacity + 1;
}

bool StationSeriesFile::fill(DiagStream* diag, double nodataLimit) {
    std::ifstream in;
    openAt(in, diag, fileName, readPosition, "FATAL: \nerror opening file ");
    const int n = stationCount;
    std::streamoff pos = readPosition;
    std::streamoff afterLastRow = readPosition;
    std::string line;
    int count = 0;
    int row = nextRow - 1;
    int rowAfterLast = nextRow;
    while (count < bufferCapacity && readRow(in, pos, line)) {
        ++row;
        if (blankLine(line)) continue;
        const int entry = count + 1;
        int* date = &bufferDates[static_cast<size_t>(entry) * 5];
        double* values = &bufferValues[static_cast<size_t>(entry) * (n + 1)];
        std::string problem;
        const int found = parseDataRow(line, minuteColumn, additionalColumns, n, nodataLimit, date, values, problem);
        if (!problem.empty()) unusableRow(diag, fileName, row, problem, line);
        if (found < n) {
            // A row cut short by the end of the file is dropped; one cut
            // short inside the file would shift every value after it.
            if (onlyBlankRowsFollow(in)) break;
            malformedRow(diag, fileName, row, minuteColumn, line, found, n);
        }
        afterLastRow = pos;
        rowAfterLast = row + 1;
        bufferRows[entry] = row;
        count = entry;
    }
    bufferCount = count;
    bufferCursor = count > 0 ? 1 : 0;
    readPosition = afterLastRow;
    nextRow = rowAfterLast;
    return count > 0;
}

void StationSeriesFile::next(DiagStream* diag, double nodataLimit, long long endIndex, int16_t& endReached) {
    if (modelDateIndex(date.year, date.month, date.day, date.hour, date.minute) >= endIndex) {
        endReached = 1;
        return;
    }
    // The series ends (its last row, or the end marker) before the end of
    // the model time: the steps left would have no forcing, and ending the
    // run there would report a shorter run as a complete one.
    auto endsEarly = [&]() {
        fatalError(diag,
                   "FATAL: station file " + fileName + " ends before the end of the model time: its last date is " +
                       dateText(date.year, date.month, date.day, date.hour, date.minute),
                   ErrorCode::DateNotFound);
    };
    if (bufferCursor > bufferCount) {
        if (!fill(diag, nodataLimit)) endsEarly();
    }
    const int* d = &bufferDates[static_cast<size_t>(bufferCursor) * 5];
    if (d[0] == 0 && d[1] == 0 && d[2] == 0) endsEarly();
    const ModelDate previous = date;
    date.year = d[0];
    date.month = d[1];
    date.day = d[2];
    date.hour = d[3];
    date.minute = d[4];
    date.year = yearRule(d[0]);
    const int row = bufferRows[bufferCursor];
    if (!seriesdates::dateExists(date)) {
        fatalError(diag,
                   "FATAL: station " + rowText(fileName, row) + ": the date " +
                       dateText(date.year, date.month, date.day, date.hour, date.minute) + " does not exist",
                   ErrorCode::StationFile);
    }
    // A row dated before the row taken last would run the model backwards
    // in time; the file is out of order.
    if (modelDateIndex(date.year, date.month, date.day, date.hour, date.minute) <
        modelDateIndex(previous.year, previous.month, previous.day, previous.hour, previous.minute)) {
        if (diag) {
            *diag << "FATAL: error reading date from stationfiles:" << "[end-entry]";
            for (const ModelDate* m : {&previous, static_cast<const ModelDate*>(&date)}) {
                *diag << "file " << fileName << ": YYYY=" << m->year << ", MM=" << m->month << ", DD=" << m->day
                      << ", HH=" << m->hour << " mm=" << m->minute << "[end-entry]";
            }
        }
        const std::string text = "the row dated " + dateText(date.year, date.month, date.day, date.hour, date.minute) +
                                 " follows the row dated " +
                                 dateText(previous.year, previous.month, previous.day, previous.hour, previous.minute);
        fatalError(diag, (text + " (" + rowText(fileName, row) + ")").c_str(), ErrorCode::StationFilesDiffer);
    }
    // Each row is one model step: a row left out or given twice would shift
    // every later value onto another date and end the run early or late.
    if (restarted) {
        restarted = false;
    } else {
        const long long advance = calendarMinutes(date) - calendarMinutes(previous);
        if (advance == 0) {
            fatalError(diag,
                       "FATAL: station " + rowText(fileName, row) + ": the date " +
                           dateText(date.year, date.month, date.day, date.hour, date.minute) +
                           " is the date of the row before",
                       ErrorCode::StationFilesDiffer);
        }
        if (stepMinutes == 0) {
            stepMinutes = advance;
            stepFrom = previous;
            stepTo = date;
        }
        if (advance != stepMinutes) {
            fatalError(diag,
                       "FATAL: station " + rowText(fileName, row) + ": the date " +
                           dateText(date.year, date.month, date.day, date.hour, date.minute) + " lies " +
                           std::to_string(advance) + " minutes after the date " +
                           dateText(previous.year, previous.month, previous.day, previous.hour, previous.minute) +
                           " of the row before, but the series steps by " + std::to_string(stepMinutes) +
                           " minutes from " +
                           dateText(stepFrom.year, stepFrom.month, stepFrom.day, stepFrom.hour, stepFrom.minute) +
                           " to " + dateText(stepTo.year, stepTo.month, stepTo.day, stepTo.hour, stepTo.minute) +
                           " (a row missing or out of order)",
                       ErrorCode::StationFilesDiffer);
        }
    }
    const double* values = &bufferValues[static_cast<size_t>(bufferCursor) * (stationCount + 1)];
    for (int i = 1; i <= stationCount; ++i) stationValues[i] = values[i];
    markEqualValues(nodataLimit);
    ++bufferCursor;
}

void StationSeriesFile::markEqualValues(double nodataLimit) {
    bool equal = true;
    bool haveFirst = false;
    double first = 0.0;
    for (int i = 1; i <= stationCount; ++i) {
        const double v = stationValues[i];
        if (v < -nodataLimit) continue;
        if (!haveFirst) {
            first = v;
            haveFirst = true;
        } else if (v != first) {
            equal = false;
        }
    }
    allValuesEqual = equal ? 1 : 0;
}

void StationSeriesFile::rewind(const ModelDate& start) {
    readPosition = startPosition;
    nextRow = startRow;
    restarted = true;
    bufferCount = bufferCapacity;
    bufferCursor = bufferCapacity + 1;
    date = start;
}

void StationSeriesFile::checkToEnd(DiagStream* diag, double nodataLimit, long long endIndex, long long runStepMinutes,
                                   const std::string& variable) const {
    StationSeriesFile probe;
    probe.fileName = fileName;
    probe.additionalColumns = additionalColumns;
    probe.minuteColumn = minuteColumn;
    probe.stationCount = stationCount;
    probe.stationValues = stationValues;
    probe.date = date;
    probe.startRecordPosition = startRecordPosition;
    probe.readPosition = readPosition;
    probe.startRow = startRow;
    probe.nextRow = nextRow;
    probe.makeBuffer();
    auto anyValid = [&](const std::vector<double>& values) {
        for (int i = 1; i <= stationCount; ++i)
            if (values[i] >= -nodataLimit) return true;
        return false;
    };
    bool valid = anyValid(stationValues);
    int16_t ended = 0;
    int lastRow = startRow;
    while (true) {
        const ModelDate before = probe.date;
        probe.next(diag, nodataLimit, endIndex, ended);
        if (ended) break;
        lastRow = probe.bufferRows[probe.bufferCursor - 1];
        if (runStepMinutes > 0 && probe.stepMinutes != runStepMinutes) {
            const ModelDate& d = probe.date;
            fatalError(diag,
                       "FATAL: station " + rowText(fileName, lastRow) + ": the date " +
                           dateText(d.year, d.month, d.day, d.hour, d.minute) + " lies " +
                           std::to_string(probe.stepMinutes) + " minutes after the date " +
                           dateText(before.year, before.month, before.day, before.hour, before.minute) +
                           " of the row before, but the run steps by " + std::to_string(runStepMinutes) +
                           " minutes: each row is one step of the run",
                       ErrorCode::DateColumns);
        }
        valid = valid || anyValid(probe.stationValues);
    }
    if (!valid) {
        const ModelDate& d = probe.date;
        char limitText[32];
        std::snprintf(limitText, sizeof limitText, "%g", nodataLimit);
        fatalError(diag,
                   "FATAL: station file " + fileName + " holds no valid value of " + variable + " from " +
                       dateText(date.year, date.month, date.day, date.hour, date.minute) + " to " +
                       dateText(d.year, d.month, d.day, d.hour, d.minute) + " (rows " + std::to_string(startRow) +
                       " to " + std::to_string(lastRow) + "): every value lies beyond the nodata limit " +
                       std::string(limitText) + ", and the run would take the replacement of the limits everywhere",
                   ErrorCode::StationFile);
    }
}
