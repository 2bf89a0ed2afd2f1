// Reader of time-series tables: free header lines, a column line naming the
// date columns YY MM DD HH (and optionally mm), then one row per time step
// with the date and any number of values.
//
// Tables may be far larger than memory should hold, so only a block of rows,
// sized by a byte budget, is kept; a cursor walks through it and the next
// block is read when the cursor passes the last row. The file is closed
// between block reads and only the position of the next row is kept, so that
// many tables can be open at once without holding file handles.
//
// The reader writes no messages. It reports through its state and throws the
// plain integers 201 (the first row cannot be buffered) and 202 (no file
// position after the header); its users write the messages.
#pragma once

#include <fstream>
#include <ios>
#include <memory>
#include <string>
#include <vector>

struct TimeSeriesRow {
    int year = 0;  // as written in the file; two-digit years stay two-digit
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;  // 0 when the table has no minute column
    int line = 0;    // line of the file (from 1, header lines included)
    double* values = nullptr;  // columnCount values
};

class TimeSeriesFile : public std::fstream {
public:
    // States (getState).
    static constexpr int StateNotOpened = 0;
    static constexpr int StateMoreRows = 1;   // a block is held, more rows follow
    static constexpr int StateLastBlock = 2;  // the block held is the last one
    static constexpr int StateOpenFailed = 3;
    static constexpr int StateEndOfData = 4;  // the cursor has passed the last row
    static constexpr int StateReadFailed = 5;

    static constexpr int DefaultBlockBudget = 1000000;

    TimeSeriesFile();
    // Opens fileName with the default budget of 1000000 bytes.
    explicit TimeSeriesFile(const std::string& fileName);
    ~TimeSeriesFile() override;

    TimeSeriesFile(const TimeSeriesFile&) = delete;
    TimeSeriesFile& operator=(const TimeSeriesFile&) = delete;

    // Reads the header, sizes the block to blockBudget bytes and reads the
    // first block; the cursor then stands on the first row. Returns the
    // number of header lines, 3 when the file cannot be opened (state 3) or
    // 5 when the header scan fails (state 5). Does nothing and returns -1
    // when the reader was opened before (state not 0).
    int open(const std::string& fileName, int blockBudget);

    // Reads the next block from the position after the last row read
    // (state 1 only); the cursor then stands on its first row.
    void readRowBlock();
    // Moves the cursor one row on; reads the next block when the block is
    // exhausted and more rows exist; otherwise sets state 4 and leaves the
    // cursor where it is.
    void nextRow();
    // Cursor before the first row of the block (-1).
    void rewindRowCursor();
    // Moves the cursor one row back when that stays between -1 and the row
    // count; returns the row index asked for either way.
    int stepRowCursorBack();

    // Date and values of the current row. Outside a valid row of the block
    // the date reads as zeros and every value as -9999.
    void getRowDate(int& year, int& month, int& day, int& hour, int& minute) const;
    // Value column 0 is the first column after the date; -9999 for a column
    // below 0 or not below the column count.
    double getColumnValue(int column) const;

    // Line of the file (from 1, header lines included) of the current row;
    // 0 outside a valid row.
    int getCurrentLine() const;
    // Where a row could not be read (state 5 after a block read): its line,
    // the column (from 1, date columns included) and why; line 0 when no
    // row failed.
    int getFailedLine() const { return failedLine; }
    int getFailedColumn() const { return failedColumn; }
    const std::string& getFailedReason() const { return failedReason; }

    int getCurrentRowIndex() const { return currentRow; }
    int getRowCount() const { return rowCount; }
    int getColumnCount() const { return columnCount; }
    int getDateColumnCount() const { return hasMinuteColumn ? 5 : 4; }
    int getState() const { return state; }
    std::string getFileName() const { return fileName; }

    // Frees the line buffers and the row block (before the table is dropped).
    void freeRowBlock();

private:
    static constexpr int LineBufferSize = 4096;

    bool openForReading();
    void examineHeaderLine(const char* line);
    bool dataEnded(std::streamoff position);
    bool readRow(TimeSeriesRow& row);
    bool rowIsValid() const;

    std::string fileName;
    std::vector<TimeSeriesRow> rows;  // rowsPerBlock + 1 records
    std::vector<double> rowValues;    // the values of the first rowsPerBlock records
    int blockBudget = 0;
    int rowsPerBlock = 0;
    int currentRow = 0;
    int rowCount = 0;
    int columnCount = 0;
    bool hasMinuteColumn = false;
    std::streamoff fileEnd = 0;
    std::streamoff dataStart = 0;
    int dataStartLine = 0;  // line of the row at dataStart
    int nextLine = 0;       // line of the next row while a block is read
    int failedLine = 0;
    int failedColumn = 0;
    std::string failedReason;
    int state = StateNotOpened;
    std::unique_ptr<char[]> lineBuffers[2];
};
