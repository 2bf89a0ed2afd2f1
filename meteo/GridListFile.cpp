/*
 * Steps through a text list of dated grid names in time with the model. seekStart has to run
 * first: it finds the row of the start date and leaves the byte offsets from which next,
 * checkToEnd and rewind work. next takes one data row per call through the member stream, while
 * seekStart and checkToEnd read through streams of their own. Rows of all three go through
 * parseRow, and gridToRead turns the name last taken into the file to read.
 */
#include "meteo/GridListFile.h"

#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/SeriesDates.h"
#include "base/modelobject.h"
#include "base/StrictNumber.h"
#include "base/platform.h"
#include "meteo/InputRows.h"

namespace {

using inputrows::isBlank;
using inputrows::readRow;
using inputrows::blankLine;
using inputrows::reportStartSearch;
using inputrows::openInputFile;

// Next blank- or tab-separated token of a row, advancing p.
bool nextToken(const char*& p, std::string& token) {
    while (*p && isBlank(*p)) ++p;
    // A row that ends in blanks arrives here too, so it counts as ended and yields no empty token.
    if (!*p) return false;
    const char* begin = p;
    while (*p && !isBlank(*p)) ++p;
    // p now stands on the separator or the end of the row; the next call skips on from there.
    token.assign(begin, p);
    return true;
}

// Date (year rule applied, minute 0 without a minute column) and grid
// name of a data row; otherwise what is wrong with the row.
std::string parseRow(const std::string& line, int minuteColumn, int additionalColumns, int* d, std::string& name) {
    static const char* const items[5] = {"year", "month", "day", "hour", "minute"};
    const char* p = line.c_str();
    std::string token;
    // Set before the loop: without a minute column the loop stops at the hour, and the callers
    // pass d uninitialised.
    d[4] = 0;
    // minuteColumn is part of the bound and must be 0 or 1; with 1 the last k is 4, the last
    // element of both items and d.
    for (int k = 0; k < 4 + minuteColumn; ++k) {
        const std::string column = "column " + std::to_string(k + 1) + " (" + items[k] + ")";
        if (!nextToken(p, token)) return "the row ends before " + column;
        // The whole token is the date item: "2000x" or "1.5" is no date.
        const std::string problem = strictIntProblem(token);
        if (!problem.empty()) return column + ": " + problem;
        parseStrictInt(token, d[k]);
    }
    // 99 becomes 1999 and 5 becomes 1905, so a short year always lands in the 1900s or earlier;
    // 100 and above stay as written.
    if (d[0] < 100) d[0] += 1900;
    for (int k = 0; k < additionalColumns; ++k)
        if (!nextToken(p, token)) return "the row ends before its additional column " + std::to_string(k + 1);
    // The name ends at the first blank or tab, and whatever follows it in the row is ignored.
    if (!nextToken(p, name)) return "the row ends before the grid file name";
    return std::string();
}

// Reading keeps only byte offsets; the row number is counted by reading the file again, a cost
// paid only when the run stops anyway.
[[noreturn]] void rowError(DiagStream* diag, const std::string& fileName, std::streamoff rowStart,
                           const std::string& problem, const std::string& line) {
    fatalError(diag,
               "FATAL: error reading grid list file " + fileName + ", row " +
                   std::to_string(inputrows::rowAtOffset(fileName, rowStart)) + ", " + problem + " in the row:\n" +
                   line,
               ErrorCode::StationFile);
}

}  // namespace

void GridListFile::seekStart(DiagStream* diag, const std::string& interpolator, const ModelDate& start) {
    reportStartSearch(diag, start, interpolator, fileName);
    std::ifstream in;
    openInputFile(in, diag, fileName);
    std::streamoff pos = 0;
    std::string line;
    // Skips the five header rows while pos counts their bytes. In a shorter file the read below
    // fails as well, which ends in the message about the missing date.
    for (int r = 1; r <= 5 && readRow(in, pos, line); ++r) {
    }
    bool found = false;
    while (true) {
        // Kept before the read, because readRow moves pos past the row.
        const std::streamoff rowStart = pos;
        if (!readRow(in, pos, line)) break;
        if (blankLine(line)) continue;
        int d[5];
        std::string name;
        const std::string problem = parseRow(line, minuteColumn, additionalColumns, d, name);
        if (!problem.empty()) {
            if (diag) *diag << "[end-entry]";
            rowError(diag, fileName, rowStart, problem, line);
        }
        startRecordPosition = rowStart;
        // One progress dot for a row on the first of a month at 0:00, or at an hour above 23.
        if (d[2] == 1 && ((d[3] == 0 && d[4] == 0) || d[3] > 23) && diag) *diag << "." << diagFlush;
        // Only an exact match counts: a start at 2:30 is not found between rows for 2:00 and 3:00.
        // Without a minute column d[4] is 0, so the start minute has to be 0. Of two rows with the
        // same date the first wins.
        if (d[0] == start.year && d[1] == start.month && d[2] == start.day && d[3] == start.hour &&
            d[4] == start.minute) {
            date = start;
            currentGridFile = name;
            found = true;
            break;
        }
    }
    // Ends the progress entry begun by reportStartSearch, so that a message below starts an entry
    // of its own.
    if (diag) *diag << "[end-entry]";
    if (!found) {
        fatalError(diag,
                   "FATAL: \nfile " + fileName + " dosnt contain date " + std::to_string(start.day) + "." +
                       std::to_string(start.month) + "." + std::to_string(start.year) + ", hour " +
                       std::to_string(start.hour) + "(feof)!",
                   ErrorCode::DateNotFound);
    }
    // Points behind the start row, whose name is already taken, so the next call of next gives the
    // second row. startPosition points at the start row itself, for rewind.
    readPosition = pos;
    startPosition = startRecordPosition;
}

void GridListFile::next(DiagStream* diag, long long endIndex, int16_t& endReached) {
    // Tests the date of the row last taken, not of the row to come. Date and name stay as they are
    // when the end is reached.
    if (modelDateIndex(date.year, date.month, date.day, date.hour, date.minute) >= endIndex) {
        endReached = 1;
        if (list.is_open()) list.close();
        return;
    }
    // After the end of the list the file is closed; without this return it would be opened again.
    if (endReached) return;
    if (!list.is_open()) {
        // Closing a stream leaves its end-of-file and failure flags set, so they are dropped
        // before it is used again.
        list.clear();
        list.open(fileName, std::ios::binary);
        if (!list) fatalError(diag, "FATAL: \nerror opening file " + fileName, ErrorCode::StationFile);
        // While the list stays open, stream and readPosition advance together; after reopening,
        // the stream has to be brought to the stored offset.
        list.seekg(readPosition);
    }
    std::string line;
    std::streamoff rowStart = readPosition;
    do {
        // Taken anew in each pass, so that an error names the data row and not a blank row before
        // it.
        rowStart = readPosition;
        if (!readRow(list, readPosition, line)) {
            endReached = 1;
            list.close();
            return;
        }
    } while (blankLine(line));
    int d[5];
    std::string name;
    const std::string problem = parseRow(line, minuteColumn, additionalColumns, d, name);
    if (!problem.empty()) rowError(diag, fileName, rowStart, problem, line);
    // The date changes only after the whole row has been parsed.
    date.year = d[0];
    date.month = d[1];
    date.day = d[2];
    date.hour = d[3];
    date.minute = d[4];
    currentGridFile = name;
}

// Begins with the row seekStart took and changes no member, so stepping afterwards starts from the
// same place.
void GridListFile::checkToEnd(DiagStream* diag, long long endIndex, long long runStepMinutes,
                              const std::string& inputDir, std::vector<ListedGrid>& grids) const {
    grids.clear();
    std::unordered_set<std::string> seen;
    std::ifstream in;
    openInputFile(in, diag, fileName);
    auto rowOf = [&](std::streamoff rowStart) { return std::to_string(inputrows::rowAtOffset(fileName, rowStart)); };
    // The grid as the grid reader opens it: a netCDF variable suffix cut,
    // the input directory before a relative name.
    auto checkGrid = [&](const std::string& name, std::streamoff rowStart) {
        // Accepted even in the start row; whether there is an earlier name to repeat is decided in
        // gridToRead.
        if (name == REPEAT_PREVIOUS_GRID) return;
        std::string file = name;
        const std::size_t suffix = file.find('<');
        // "t.nc<temp" is opened as "t.nc"; a name that begins with '<' is left whole.
        if (suffix != std::string::npos && suffix > 0) file.resize(suffix);
        char path[TEXT_BUFFER];
        std::snprintf(path, sizeof path, "%s", file.c_str());
        prependPath(inputDir.c_str(), path);
        std::ifstream grid(path, std::ios::binary);
        if (!grid)
            fatalError(diag,
                       "FATAL: grid list file " + fileName + ", row " + rowOf(rowStart) + ": the grid file " +
                           path + " cannot be opened",
                       ErrorCode::GridInputOpen);
        // Only the first insertion of a path succeeds, so rowStart is the first row naming it.
        // Names that differ only in their variable suffix share one entry.
        if (seen.insert(path).second) grids.push_back({path, rowStart});
    };
    checkGrid(currentGridFile, startRecordPosition);
    ModelDate previous = date;
    std::streamoff pos = readPosition, previousRow = startRecordPosition;
    in.seekg(pos);
    std::string line;
    // Ends with the first row at or after endIndex; rows behind it are not checked.
    while (modelDateIndex(previous.year, previous.month, previous.day, previous.hour, previous.minute) < endIndex) {
        std::streamoff rowStart = pos;
        bool more = false;
        // The comma keeps the row's offset before each read; blank rows are passed over, and more
        // turns false at the end of the list.
        while ((rowStart = pos, more = readRow(in, pos, line)) && blankLine(line)) {
        }
        if (!more) {
            fatalError(diag,
                       "FATAL: grid list file " + fileName +
                           " ends before the end of the model time: its last date is " +
                           seriesdates::dateText(previous) + " (row " + rowOf(previousRow) + ")",
                       ErrorCode::DateNotFound);
        }
        int d[5];
        std::string name;
        const std::string problem = parseRow(line, minuteColumn, additionalColumns, d, name);
        if (!problem.empty()) rowError(diag, fileName, rowStart, problem, line);
        ModelDate current;
        current.year = d[0];
        current.month = d[1];
        current.day = d[2];
        current.hour = d[3];
        current.minute = d[4];
        // parseRow only makes sure the items are integers; a 30 February is stopped here, before
        // the minutes are computed from it.
        if (!seriesdates::dateExists(current))
            fatalError(diag,
                       "FATAL: grid list file " + fileName + ", row " + rowOf(rowStart) + ": the date " +
                           seriesdates::dateText(current) + " does not exist",
                       ErrorCode::StationFile);
        // Each row is one step: a row left out, given twice or out of order
        // would put every later grid on another date.
        const long long advance = seriesdates::calendarMinutes(current) - seriesdates::calendarMinutes(previous);
        // With a step of 60, rows at 5:00 and 7:00 give 120 and stop the run; a repeated row gives
        // 0 and stops it even when the step is 0.
        if (advance <= 0 || (runStepMinutes > 0 && advance != runStepMinutes))
            fatalError(diag,
                       "FATAL: grid list file " + fileName + ", row " + rowOf(rowStart) + ": the date " +
                           seriesdates::dateText(current) + " follows the date " + seriesdates::dateText(previous) +
                           " of the row before after " + std::to_string(advance) +
                           " minutes, but each row is one step of the run (" + std::to_string(runStepMinutes) +
                           " minutes): a row missing, repeated or out of order",
                       ErrorCode::StationFilesDiffer);
        checkGrid(name, rowStart);
        previous = current;
        previousRow = rowStart;
    }
}

// readPosition goes to the start row itself, so the next call of next takes that row again. The
// date has to go back too, or next would still see the end date and stop at once.
void GridListFile::rewind(const ModelDate& start) {
    if (list.is_open()) list.close();
    readPosition = startPosition;
    date = start;
}

const std::string& GridListFile::gridToRead(DiagStream* diag) {
    // The name is remembered here and not in next, so a row passed without this call is not what a
    // later "-9999" repeats. Rows a, -9999, b give a, a, b.
    if (currentGridFile != REPEAT_PREVIOUS_GRID) {
        previousGridFile = currentGridFile;
        return previousGridFile;
    }
    if (previousGridFile.empty()) {
        fatalError(
            diag,
            std::string(
                "FATAL: interpolation method 9 (read from grid) no valid grid name was found (-9999 as input) and "
                "no last valid grid name present (i.e., simulation starts, when input list file contains -9999 "
                "only)"),
            ErrorCode::GridListName);
    }
    return previousGridFile;
}
