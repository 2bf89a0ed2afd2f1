/*
 * Checks a reader of date-and-value tables by writing tables into the working directory, opening
 * them and stepping through their rows. open loads the first block of rows, nextRow moves the
 * cursor and loads the next block when one is used up, and the state tells whether more blocks
 * follow, the data has ended or a read failed. The walking helpers turn what the reader shows into
 * plain rows or block sizes, which the tests compare with expected ones. They move the cursor to
 * the end, so checks on the freshly opened reader come before them.
 */
#include "base/TimeSeriesFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_files.h"

namespace {

// One table row, either expected or read back. Values are compared exactly, without a tolerance,
// which suits test numbers such as 1.5 or 7.25 that a double holds exactly.
struct Row {
    int year, month, day, hour, minute;
    std::vector<double> values;
    bool operator==(const Row& o) const {
        return year == o.year && month == o.month && day == o.day && hour == o.hour &&
               minute == o.minute && values == o.values;
    }
};

// GoogleTest finds this operator through the argument type and prints rows with it when a
// comparison fails, also for rows inside a vector.
std::ostream& operator<<(std::ostream& out, const Row& r) {
    out << r.year << '-' << r.month << '-' << r.day << ' ' << r.hour << ':' << r.minute;
    for (double v : r.values) out << ' ' << v;
    return out;
}

// Copies the row under the cursor without moving it, so a test can call it repeatedly or after the
// data has ended.
Row currentRow(const TimeSeriesFile& ts) {
    Row r{};
    ts.getRowDate(r.year, r.month, r.day, r.hour, r.minute);
    for (int c = 0; c < ts.getColumnCount(); ++c) r.values.push_back(ts.getColumnValue(c));
    return r;
}

// Walks the cursor the way the routing does: a row is there while the
// state is at most 1 or the cursor is below the row count.
std::vector<Row> walkRows(TimeSeriesFile& ts) {
    std::vector<Row> rows;
    // The end state has to be tested by itself: nextRow on the last row leaves the cursor on that
    // row, so the index stays below the row count and the second condition alone would loop
    // forever. The second condition covers a failed read, where the row count tells how many rows
    // are usable, possibly none.
    while (ts.getState() != TimeSeriesFile::StateEndOfData &&
           !(ts.getState() > 1 && ts.getCurrentRowIndex() >= ts.getRowCount())) {
        rows.push_back(currentRow(ts));
        ts.nextRow();
    }
    return rows;
}

// headerLines is also the value open is expected to return, and columnCount counts the value
// columns without the date columns.
struct TableCase {
    const char* what;
    std::string content;
    int headerLines;
    int columnCount;
    std::vector<Row> rows;
};

// Shared by the cases that differ just in header, line ends or trailing blanks. The -9999 in the
// last row must come back as an ordinary value, although the reader returns the same number where
// there is no value.
const std::vector<Row> threeRows = {
    {2005, 1, 1, 0, 0, {1.5}}, {2005, 1, 1, 1, 0, {2.0}}, {2005, 1, 1, 2, 0, {-9999.0}}};

TEST(TimeSeriesFile, ReadsTables) {
    // Whether a fifth date column exists is decided by the header line. With a leading blank
    // before YY the mm is not recognised, so in "2005 1 1 0 45 7" the minute stays 0 and 45
    // becomes the first of two values. Two-digit years are kept as written: 05 gives year 5, not
    // 2005.
    const TableCase cases[] = {
        {"two header lines, no minute column",
         "discharge at the gauge\nYY MM DD HH Q\n2005 1 1 0 1.5\n2005 1 1 1 2\n2005 1 1 2 -9999\n", 2,
         1, threeRows},
        {"no header", "2005 1 1 0 1.5\n2005 1 1 1 2\n2005 1 1 2 -9999\n", 0, 1, threeRows},
        {"minute column",
         "YY MM DD HH mm Q1 Q2\n05 3 7 6 15 1 2\n05 3 7 6 30 3 4\n", 1, 2,
         {{5, 3, 7, 6, 15, {1, 2}}, {5, 3, 7, 6, 30, {3, 4}}}},
        {"minute column, tab separated",
         "YY\tMM\tDD\tHH\tmm\tQ\n2005\t1\t1\t0\t45\t7.25\n", 1, 1, {{2005, 1, 1, 0, 45, {7.25}}}},
        {"column line starting with a blank has no minute column",
         " YY MM DD HH mm Q\n2005 1 1 0 45 7\n", 1, 2, {{2005, 1, 1, 0, 0, {45, 7}}}},
        {"CRLF line ends keep the minute column",
         "title\r\nYY MM DD HH mm Q1 Q2\r\n2005 1 1 0 15 1 2\r\n2005 1 1 0 30 3 4\r\n", 2, 2,
         {{2005, 1, 1, 0, 15, {1, 2}}, {2005, 1, 1, 0, 30, {3, 4}}}},
        {"no line end after the last row",
         "YY MM DD HH Q\n2005 1 1 0 1.5\n2005 1 1 1 2\n2005 1 1 2 -9999", 1, 1, threeRows},
        {"CRLF and no line end after the last row",
         "YY MM DD HH Q\r\n2005 1 1 0 1.5\r\n2005 1 1 1 2\r\n2005 1 1 2 -9999", 1, 1, threeRows},
        {"blank lines after the last row",
         "YY MM DD HH Q\n2005 1 1 0 1.5\n2005 1 1 1 2\n2005 1 1 2 -9999\n\n  \n\t\n\n\n\n\n\n\n\n\n", 1,
         1, threeRows},
        {"CRLF blank lines after the last row",
         "YY MM DD HH Q\r\n2005 1 1 0 1.5\r\n2005 1 1 1 2\r\n2005 1 1 2 -9999\r\n\r\n\r\n\r\n\r\n\r\n",
         1, 1, threeRows},
        {"date columns only", "YY MM DD HH\n2005 1 1 0\n2005 1 1 1\n", 1, 0,
         {{2005, 1, 1, 0, 0, {}}, {2005, 1, 1, 1, 0, {}}}},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile("table.txt", c.content);
        TimeSeriesFile ts;
        EXPECT_EQ(ts.open("table.txt", 1000000), c.headerLines);
        EXPECT_EQ(ts.getFileName(), "table.txt");
        EXPECT_EQ(ts.getColumnCount(), c.columnCount);
        // The budget of 1000000 bytes holds each of these tables in one block, so the first block
        // is already the last.
        EXPECT_EQ(ts.getState(), TimeSeriesFile::StateLastBlock);
        EXPECT_EQ(ts.getRowCount(), static_cast<int>(c.rows.size()));
        EXPECT_EQ(ts.getCurrentRowIndex(), 0);  // on the first row after open
        EXPECT_EQ(walkRows(ts), c.rows);
    }
}

// Every row holds its date and as many values as the first row, each a
// whole finite number: a word, a number glued to text or an extra column
// would otherwise be read into the next row or the next column.
TEST(TimeSeriesFile, RowsThatAreNotWholeNumbersAreRefused) {
    // In the cases after the first, row one is good and fixes the column count at one, so it is
    // the later row that has to be refused. 1e999 is well formed but too large for a double, and
    // 1.5 stands where a whole hour belongs.
    const char* cases[] = {
        "YY MM DD HH A B\n2005 1 1 0 1 2 end\n",              // first row: values up to the word, then the word
        "YY MM DD HH Q\n2005 1 1 0 1\n2005 1 1 1 2 3\n",       // an extra column
        "YY MM DD HH Q\n2005 1 1 0 1\n2005 1 1 1\n2005 1 1 2 3\n",  // a value missing
        "YY MM DD HH Q\n2005 1 1 0 1\n2005 1 1 1 nan\n",
        "YY MM DD HH Q\n2005 1 1 0 1\n2005 1 1 1 1e999\n",
        "YY MM DD HH Q\n2005 1 1 0 1\n2005 1 1 1 2.5x\n",
        "YY MM DD HH Q\n2005 1 1 0 1\n2005 1 1 1.5 2\n",
    };
    for (const char* content : cases) {
        SCOPED_TRACE(content);
        writeFile("table.txt", content);
        TimeSeriesFile ts;
        // The failure is reported through the state and not as an exception, unlike a first row
        // whose date cannot be read, which throws 201.
        ts.open("table.txt", 1000000);
        EXPECT_EQ(ts.getState(), TimeSeriesFile::StateReadFailed);
    }
}

TEST(TimeSeriesFile, FilesWithoutRows) {
    struct Case {
        const char* what;
        std::string content;
    } cases[] = {
        {"header only", "title\nYY MM DD HH Q\n"},
        {"header only, no final line end", "YY MM DD HH Q"},
        {"header only, CRLF", "YY MM DD HH Q\r\n"},
        {"empty file", ""},
        {"header line longer than the line buffer",
         "YY MM DD HH Q " + std::string(4100, 'x') + "\n2005 1 1 0 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile("norows.txt", c.content);
        TimeSeriesFile ts;
        // On success open returns the number of header lines, so the returned 5 is checked
        // together with the state.
        EXPECT_EQ(ts.open("norows.txt", 1000000), 5);
        EXPECT_EQ(ts.getState(), TimeSeriesFile::StateReadFailed);
        EXPECT_EQ(ts.getRowCount(), 0);
        // With no row loaded, a column query gives the no-value number instead of reading memory.
        EXPECT_EQ(ts.getColumnValue(0), -9999.0);
        EXPECT_TRUE(walkRows(ts).empty());
    }

    // A header line of 4095 characters still fits.
    writeFile("longheader.txt", std::string(4095, 'x') + "\n2005 1 1 0 1\n");
    TimeSeriesFile fits;
    // One header line is reported, so the long line was taken whole and not counted in pieces.
    EXPECT_EQ(fits.open("longheader.txt", 1000000), 1);
    EXPECT_EQ(fits.getRowCount(), 1);
}

TEST(TimeSeriesFile, OpenFailuresAndReopening) {
    TimeSeriesFile missing;
    EXPECT_EQ(missing.getState(), TimeSeriesFile::StateNotOpened);
    EXPECT_EQ(missing.open("does_not_exist.txt", 1000000), 3);
    EXPECT_EQ(missing.getState(), TimeSeriesFile::StateOpenFailed);
    // The constructor that takes a name opens the file at once, and a missing file shows in the
    // state, not as an exception.
    EXPECT_EQ(TimeSeriesFile("does_not_exist.txt").getState(), TimeSeriesFile::StateOpenFailed);

    // A reader that was opened once ignores further opens.
    writeFile("one.txt", "YY MM DD HH Q\n2005 1 1 0 1\n");
    writeFile("two.txt", "2006 1 1 0 5 6\n");
    TimeSeriesFile ts("one.txt");
    // The second file differs in name, column count (two) and first value (5), so taking over any
    // part of it would show in the checks below.
    EXPECT_EQ(ts.open("two.txt", 1000000), -1);
    EXPECT_EQ(ts.getFileName(), "one.txt");
    EXPECT_EQ(ts.getColumnCount(), 1);
    EXPECT_EQ(ts.getColumnValue(0), 1.0);
}

TEST(TimeSeriesFile, FirstRowThatCannotBeBufferedThrows201) {
    // Both first rows break off inside the date: the first has a letter for the day, the second
    // gives four date fields where the mm in the header calls for five.
    for (const char* content : {"YY MM DD HH Q\n2005 1 x 0 1\n", "YY MM DD HH mm Q\n2005 1 1 0\n"}) {
        SCOPED_TRACE(content);
        writeFile("bad.txt", content);
        TimeSeriesFile ts;
        try {
            ts.open("bad.txt", 1000000);
            // Reached when open returns normally. It records a failure without throwing, so the
            // remaining content is still tried.
            ADD_FAILURE() << "no exception";
        } catch (int code) {
            EXPECT_EQ(code, 201);
        }
        EXPECT_THROW(TimeSeriesFile named("bad.txt"), int);
    }
}

TEST(TimeSeriesFile, NoPositionAfterTheHeaderThrows202) {
    // A pipe has no file position.
    const std::string fifo = "table.fifo";
    ::unlink(fifo.c_str());
    // mkfifo fails if the name exists, which is why a pipe left by an aborted run is removed
    // first.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a pipe blocks until its other end is opened too, so writing and reading from one
    // thread would hang.
    std::thread writer([&] {
        std::ofstream out(fifo, std::ios::binary);
        out << "YY MM DD HH Q\n2005 1 1 0 1\n";
    });
    TimeSeriesFile ts;
    int code = 0;
    try {
        ts.open(fifo, 1000000);
    } catch (int c) {
        code = c;
    }
    // The exception is caught into code before this point because destroying a thread that was not
    // joined ends the program.
    writer.join();
    EXPECT_EQ(code, 202);
    ::unlink(fifo.c_str());
}

// Writes rows whose date and values tell their index.
std::string numberedRows(int count, int columns, bool finalLineEnd) {
    std::string text = "YY MM DD HH mm";
    for (int c = 0; c < columns; ++c) text += " Q" + std::to_string(c + 1);
    text += "\n";
    // Three columns at 60000 rows need under 50 characters. snprintf returns the length it wanted
    // to write, so with many more columns n could pass the end of the buffer and the size must
    // grow too.
    char line[128];
    for (int i = 0; i < count; ++i) {
        // Row 123 with two columns becomes "2000 2 12 3 3 123.5 246.5". Days stop at 28 to be
        // valid in any month. The dates do not ascend: row 28 falls back to day 1, so it is the
        // values that identify a row.
        int n = std::snprintf(line, sizeof line, "%d %d %d %d %d", 2000 + i / 10000,
                              1 + (i / 100) % 12, 1 + i % 28, i % 24, i % 60);
        for (int c = 0; c < columns; ++c)
            n += std::snprintf(line + n, sizeof line - n, " %d.5", i * (c + 1));
        text += line;
        if (i + 1 < count || finalLineEnd) text += "\n";
    }
    return text;
}

// Builds the row that numberedRows writes for index i. The two sets of formulas must change
// together.
Row numberedRow(int i, int columns) {
    Row r{2000 + i / 10000, 1 + (i / 100) % 12, 1 + i % 28, i % 24, i % 60, {}};
    for (int c = 0; c < columns; ++c) r.values.push_back(i * (c + 1) + 0.5);
    return r;
}

struct BlockWalk {
    std::vector<int> blockSizes;  // rows of each block, in the order read
    int rowsSeen = 0;
    // One flag for the whole walk, so a shifted read of 60000 rows gives one failure and not
    // thousands.
    bool rowsMatch = true;
};

BlockWalk walkBlocks(TimeSeriesFile& ts, int columns) {
    BlockWalk walk;
    // open has already loaded the first block, so its size is noted before any step.
    walk.blockSizes.push_back(ts.getRowCount());
    int lastIndex = ts.getCurrentRowIndex();
    while (true) {
        if (ts.getState() > 1 && ts.getCurrentRowIndex() >= ts.getRowCount()) break;
        // rowsSeen runs on across blocks, so a row lost or repeated at a block border makes the
        // rows after it mismatch.
        if (!(currentRow(ts) == numberedRow(walk.rowsSeen, columns))) walk.rowsMatch = false;
        ++walk.rowsSeen;
        ts.nextRow();
        // Must come before the index test below: the cursor stays on the last row at the end, and
        // for a last block of one row that is index 0, which would be counted as another block.
        if (ts.getState() == TimeSeriesFile::StateEndOfData) break;
        // Index 0 after a step means a new block, also with one row per block, where the index
        // goes from 0 to 0. A step from -1 to 0 merely enters the same block.
        if (ts.getCurrentRowIndex() == 0 && lastIndex != -1)
            walk.blockSizes.push_back(ts.getRowCount());
        lastIndex = ts.getCurrentRowIndex();
    }
    return walk;
}

TEST(TimeSeriesFile, ReadsBlockByBlock) {
    struct Case {
        const char* what;
        int rows;
        int columns;
        // Bytes for one block. A row takes 8 per value plus 16, so 64 bytes hold two rows of two
        // values, and a budget of 10 still gives one row per block.
        int budget;
        bool finalLineEnd;
        std::vector<int> blockSizes;
    } cases[] = {
        // 48 bytes hold two rows of one value (8 + 16 bytes each).
        {"last block partly filled", 5, 1, 48, true, {2, 2, 1}},
        {"rows fill the last block exactly", 4, 1, 48, true, {2, 2}},
        {"budget below one row", 3, 1, 10, true, {1, 1, 1}},
        {"no line end after the last row of the last block", 5, 2, 64, false, {2, 2, 1}},
        {"no line end, last block full", 4, 2, 64, false, {2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile("blocks.txt", numberedRows(c.rows, c.columns, c.finalLineEnd));
        TimeSeriesFile ts;
        EXPECT_EQ(ts.open("blocks.txt", c.budget), 1);
        EXPECT_EQ(ts.getState(), c.blockSizes.size() > 1 ? TimeSeriesFile::StateMoreRows
                                                         : TimeSeriesFile::StateLastBlock);
        const BlockWalk walk = walkBlocks(ts, c.columns);
        EXPECT_EQ(walk.rowsSeen, c.rows);
        EXPECT_TRUE(walk.rowsMatch);
        EXPECT_EQ(walk.blockSizes, c.blockSizes);
        // nextRow on the last row of the last block ends the data and
        // leaves the cursor on that row.
        EXPECT_EQ(ts.getState(), TimeSeriesFile::StateEndOfData);
        EXPECT_EQ(ts.getCurrentRowIndex(), c.blockSizes.back() - 1);
        EXPECT_EQ(currentRow(ts), numberedRow(c.rows - 1, c.columns));
        ts.nextRow();
        EXPECT_EQ(ts.getState(), TimeSeriesFile::StateEndOfData);
        EXPECT_EQ(ts.getCurrentRowIndex(), c.blockSizes.back() - 1);
    }
}

TEST(TimeSeriesFile, WalksSixtyThousandRowsInThreeBlocks) {
    // Three values: 1000000 / (3 * 8 + 16) = 25000 rows per block.
    writeFile("long.txt", numberedRows(60000, 3, true));
    // No budget is passed here; the block sizes expected below hold for the constructor's own
    // budget of 1000000 bytes.
    TimeSeriesFile ts("long.txt");
    EXPECT_EQ(ts.getState(), TimeSeriesFile::StateMoreRows);
    const BlockWalk walk = walkBlocks(ts, 3);
    EXPECT_EQ(walk.rowsSeen, 60000);
    EXPECT_TRUE(walk.rowsMatch);
    EXPECT_EQ(walk.blockSizes, (std::vector<int>{25000, 25000, 10000}));
    EXPECT_EQ(ts.getState(), TimeSeriesFile::StateEndOfData);
}

TEST(TimeSeriesFile, FailedRowLeavesOnlyFullyReadRowsVisible) {
    // Two rows per block; the fourth row holds text where a value belongs.
    writeFile("broken.txt",
              "YY MM DD HH Q\n2005 1 1 0 1\n2005 1 1 1 2\n2005 1 1 2 3\n2005 1 1 3 bad\n"
              "2005 1 1 4 5\n");
    TimeSeriesFile ts;
    ASSERT_EQ(ts.open("broken.txt", 48), 1);
    ASSERT_EQ(ts.getState(), TimeSeriesFile::StateMoreRows);
    // Moves to the second row of the first block; the step after it loads the next block.
    ts.nextRow();
    ts.nextRow();  // the second block fails on its second row
    EXPECT_EQ(ts.getState(), TimeSeriesFile::StateReadFailed);
    EXPECT_EQ(ts.getRowCount(), 1);
    EXPECT_EQ(currentRow(ts), (Row{2005, 1, 1, 2, 0, {3}}));
    // The first block's second row must not come back as a row of this one.
    ts.nextRow();
    // The end of data replaces the failed state, so a caller that needs to know about the failure
    // must look before stepping on.
    EXPECT_EQ(ts.getState(), TimeSeriesFile::StateEndOfData);
    EXPECT_EQ(ts.getCurrentRowIndex(), 0);

    // A last row cut short by the end of the file: only the complete rows
    // count, not the rows the block could hold.
    writeFile("short.txt", "YY MM DD HH Q1 Q2\n2005 1 1 0 1 2\n2005 1 1 1 3 4\n2005 1 1 2 5");
    TimeSeriesFile cut;
    ASSERT_EQ(cut.open("short.txt", 1000000), 1);
    EXPECT_EQ(cut.getState(), TimeSeriesFile::StateReadFailed);
    EXPECT_EQ(cut.getRowCount(), 2);
    // Walks a reader in the failed state: the two complete rows are still delivered, bounded by
    // the row count.
    EXPECT_EQ(walkRows(cut),
              (std::vector<Row>{{2005, 1, 1, 0, 0, {1, 2}}, {2005, 1, 1, 1, 0, {3, 4}}}));
}

TEST(TimeSeriesFile, CursorAndColumnBounds) {
    writeFile("cursor.txt", "YY MM DD HH A B\n2005 1 1 0 1 2\n2005 1 1 1 3 4\n");
    TimeSeriesFile ts;
    ASSERT_EQ(ts.open("cursor.txt", 1000000), 1);
    EXPECT_EQ(ts.getColumnValue(-1), -9999.0);
    EXPECT_EQ(ts.getColumnValue(2), -9999.0);
    EXPECT_EQ(ts.getColumnValue(1), 2.0);

    ts.nextRow();
    EXPECT_EQ(ts.getColumnValue(0), 3.0);
    EXPECT_EQ(ts.stepRowCursorBack(), 0);
    EXPECT_EQ(ts.getColumnValue(0), 1.0);
    EXPECT_EQ(ts.stepRowCursorBack(), -1);
    EXPECT_EQ(ts.getCurrentRowIndex(), -1);
    // The -2 reports a refused step and is not an index, as the cursor stays at -1.
    EXPECT_EQ(ts.stepRowCursorBack(), -2);  // never before the first row
    EXPECT_EQ(ts.getCurrentRowIndex(), -1);
    // Before the first row nothing is read from outside the block.
    EXPECT_EQ(ts.getColumnValue(0), -9999.0);
    // Starting from ones proves that getRowDate writes zeros and does not just leave its arguments
    // alone.
    int y = 1, m = 1, d = 1, h = 1, mi = 1;
    ts.getRowDate(y, m, d, h, mi);
    EXPECT_EQ(y + m + d + h + mi, 0);

    // The search of the routing: step back, then advance to a date.
    ts.nextRow();
    EXPECT_EQ(currentRow(ts), (Row{2005, 1, 1, 0, 0, {1, 2}}));
    // Rewinding puts the cursor before the first row, not on it, so two steps are needed to reach
    // the second row.
    ts.rewindRowCursor();
    EXPECT_EQ(ts.getCurrentRowIndex(), -1);
    ts.nextRow();
    ts.nextRow();
    EXPECT_EQ(currentRow(ts), (Row{2005, 1, 1, 1, 0, {3, 4}}));

    ts.freeRowBlock();
    EXPECT_EQ(ts.getColumnValue(0), -9999.0);
}

TEST(TimeSeriesFile, FreedBlockIsNotRefilled) {
    writeFile("freed.txt", numberedRows(5, 1, true));
    TimeSeriesFile ts;
    ASSERT_EQ(ts.open("freed.txt", 48), 1);
    // With 48 bytes the block held two of the five rows, so the second step below passes its end,
    // where the next block would otherwise be loaded. After freeing, that step has to fail.
    ts.freeRowBlock();
    ts.nextRow();
    ts.nextRow();
    EXPECT_EQ(ts.getState(), TimeSeriesFile::StateReadFailed);
    EXPECT_EQ(ts.getColumnValue(0), -9999.0);
}

}  // namespace
