#include "base/TimeSeriesFile.h"

#include "base/StrictNumber.h"

#include "base/Errors.h"
#include "base/platform.h"
#include "base/types.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

TimeSeriesFile::TimeSeriesFile() = default;

TimeSeriesFile::TimeSeriesFile(const std::string& name) : blockBudget(DefaultBlockBudget) {
    open(name, DefaultBlockBudget);
}

TimeSeriesFile::~TimeSeriesFile() {
    if (is_open()) close();
}

bool TimeSeriesFile::openForReading() {
    clear();
    std::fstream::open(fileName, std::ios::in | std::ios::binary);
    return is_open() && good();
}

// The column line names YY, MM, DD and HH. It has a minute column when,
// after four runs of date letters each followed by blanks or tabs, "mm"
// comes next followed by a blank or a tab.
void TimeSeriesFile::examineHeaderLine(const char* line) {
    if (!std::strstr(line, "YY") || !std::strstr(line, "MM") || !std::strstr(line, "DD") ||
        !std::strstr(line, "HH"))
        return;
    const char* rest = line;
    for (int i = 0; i < 4; ++i) {
        rest += std::strspn(rest, "YMDH");
        rest += std::strspn(rest, " \t");
    }
    if (rest[0] == 'm' && rest[1] == 'm' && (rest[2] == ' ' || rest[2] == '\t'))
        hasMinuteColumn = true;
}

int TimeSeriesFile::open(const std::string& name, int budget) {
    if (state != StateNotOpened) return -1;
    fileName = name;
    blockBudget = budget;
    for (auto& buffer : lineBuffers) buffer.reset(new char[LineBufferSize]());

    if (!openForReading()) {
        state = StateOpenFailed;
        return StateOpenFailed;
    }

    // Header: every line before the first line that begins with a digit.
    // A line longer than the buffer makes the read fail.
    int headerLines = 0;
    char* line = lineBuffers[0].get();
    for (;;) {
        const int next = peek();
        if (!good() || std::isdigit(next)) break;
        getline(line, LineBufferSize);
        if (fail()) break;
        ++headerLines;
        stripTrailingCR(line);  // tables written on Windows
        examineHeaderLine(line);
    }
    if (!good()) {
        close();
        state = StateReadFailed;
        return StateReadFailed;
    }

    // The codes go out without a message: the reader writes none, and each
    // user says which table of its own failed.
    dataStart = tellg();
    dataStartLine = headerLines + 1;
    if (fail() || dataStart < 0) {
        close();
        throw ErrorCode::TimeSeriesStart;
    }

    // The value columns are counted on the first row.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    *this >> year >> month >> day >> hour;
    if (hasMinuteColumn) *this >> minute;
    if (fail()) {
        close();
        throw ErrorCode::TimeSeriesRow;
    }
    std::string firstRow;
    std::getline(*this, firstRow);  // the end of the file also ends the row
    if (fail() && !eof()) {
        close();
        throw ErrorCode::TimeSeriesRow;
    }
    // Words, not numbers, are counted: a first row with a word that is no
    // number is then refused with its line and column when it is read,
    // instead of making the table narrower.
    std::istringstream values(firstRow);
    std::string word;
    columnCount = 0;
    while (values >> word) ++columnCount;

    clear();
    seekg(0, std::ios::end);
    fileEnd = tellg();
    close();

    // A block holds at least one row, so that a tiny budget cannot stall
    // the cursor on an empty block.
    rowsPerBlock = std::max(1, blockBudget / (columnCount * 8 + 16));
    rowCount = rowsPerBlock;
    rows.assign(static_cast<std::size_t>(rowsPerBlock) + 1, TimeSeriesRow());
    rowValues.assign(static_cast<std::size_t>(rowsPerBlock) * columnCount, 0.0);
    for (int r = 0; r < rowsPerBlock; ++r)
        rows[r].values = rowValues.data() + static_cast<std::size_t>(r) * columnCount;

    state = StateMoreRows;
    readRowBlock();
    return headerLines;
}

// Fewer than 10 bytes before the end, or nothing but white space up to it,
// means the rows have ended: trailing line ends and blank lines are no row.
bool TimeSeriesFile::dataEnded(std::streamoff position) {
    if (position < 0 || fileEnd - position < 10) return true;
    // Blank lines are skipped, but counted, so that every row keeps its line.
    for (;;) {
        const int c = peek();
        if (c == traits_type::eof() || !std::isspace(c)) break;
        get();
        if (c == '\n') ++nextLine;
    }
    return eof();
}

bool TimeSeriesFile::readRow(TimeSeriesRow& row) {
    // One line is one row, each of its words wholly a number: a word such
    // as "n/a" or "1e999", or a row with more or fewer values than the
    // first one, would otherwise be read as the start of the next row or
    // shift every later value into another column.
    std::string line;
    row.line = nextLine;
    std::getline(*this, line);
    ++nextLine;
    auto failed = [&](std::size_t column, const std::string& reason) {
        failedLine = row.line;
        failedColumn = static_cast<int>(column);
        failedReason = reason;
        return false;
    };
    if (fail()) return failed(1, "the row cannot be read");
    std::istringstream words(line);
    std::string word;
    std::vector<std::string> tokens;
    while (words >> word) tokens.push_back(word);
    const std::size_t dateColumns = hasMinuteColumn ? 5 : 4;
    const std::size_t expected = dateColumns + static_cast<std::size_t>(columnCount);
    if (tokens.size() != expected)
        return failed(std::min(tokens.size(), expected) + 1,
                      "the row holds " + std::to_string(tokens.size()) + " columns, the first row " +
                          std::to_string(expected));
    int* dateFields[5] = {&row.year, &row.month, &row.day, &row.hour, &row.minute};
    row.minute = 0;
    for (std::size_t k = 0; k < dateColumns; ++k)
        if (!parseStrictInt(tokens[k], *dateFields[k]))
            return failed(k + 1, "the date " + strictIntProblem(tokens[k]));
    for (int c = 0; c < columnCount; ++c) {
        const std::string& token = tokens[dateColumns + static_cast<std::size_t>(c)];
        if (!parseStrictDouble(token, row.values[c]))
            return failed(dateColumns + c + 1, "the " + strictDoubleProblem(token));
    }
    return true;
}

void TimeSeriesFile::readRowBlock() {
    if (state != StateMoreRows) return;
    currentRow = 0;
    if (rows.empty() || !openForReading()) {
        if (is_open()) close();
        state = StateReadFailed;
        rowCount = 0;
        return;
    }
    seekg(dataStart);
    nextLine = dataStartLine;
    if (fail()) {
        close();
        state = StateReadFailed;
        rowCount = 0;
        return;
    }

    int count = 0;
    bool ended = false;
    while (count < rowsPerBlock) {
        if (dataEnded(tellg())) {
            ended = true;
            break;
        }
        if (!readRow(rows[count])) {
            // Only the rows read in full stay visible; a row cut short by
            // the end of the file or by text that is no number is lost.
            close();
            state = StateReadFailed;
            rowCount = count;
            return;
        }
        ++count;
        if (eof()) {  // the last value met the end of a file without a final line end
            ended = true;
            break;
        }
    }
    // A full block followed by no further row is the last one.
    if (!ended && dataEnded(tellg())) ended = true;

    dataStart = ended ? fileEnd : static_cast<std::streamoff>(tellg());
    dataStartLine = nextLine;
    state = ended ? StateLastBlock : StateMoreRows;
    rowCount = count;
    currentRow = 0;
    close();
}

void TimeSeriesFile::nextRow() {
    if (currentRow < rowCount - 1)
        ++currentRow;
    else if (state == StateMoreRows)
        readRowBlock();
    else
        state = StateEndOfData;
}

void TimeSeriesFile::rewindRowCursor() { currentRow = -1; }

int TimeSeriesFile::stepRowCursorBack() {
    const int wanted = currentRow - 1;
    if (wanted >= -1 && wanted <= rowCount) currentRow = wanted;
    return wanted;
}

bool TimeSeriesFile::rowIsValid() const {
    return currentRow >= 0 && currentRow < rowCount && currentRow < rowsPerBlock &&
           static_cast<std::size_t>(currentRow) < rows.size();
}

int TimeSeriesFile::getCurrentLine() const { return rowIsValid() ? rows[currentRow].line : 0; }

void TimeSeriesFile::getRowDate(int& year, int& month, int& day, int& hour, int& minute) const {
    if (!rowIsValid()) {
        year = month = day = hour = minute = 0;
        return;
    }
    const TimeSeriesRow& row = rows[currentRow];
    year = row.year;
    month = row.month;
    day = row.day;
    hour = row.hour;
    minute = row.minute;
}

double TimeSeriesFile::getColumnValue(int column) const {
    if (column < 0 || column >= columnCount || !rowIsValid()) return NODATA;
    return rows[currentRow].values[column];
}

void TimeSeriesFile::freeRowBlock() {
    for (auto& buffer : lineBuffers) buffer.reset();
    std::vector<TimeSeriesRow>().swap(rows);
    std::vector<double>().swap(rowValues);
    rowsPerBlock = 0;
}
