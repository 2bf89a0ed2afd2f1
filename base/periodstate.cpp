// The periodic output's accumulators across warm starts (base/periodstate.h).
#include "base/periodstate.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/GridTable.h"
#include "base/MPIDistribution.h"
#include "base/modelobject.h"

namespace {

// Saves the accumulators of the periodic grid output at the end of a run and takes them back at
// the start of the run that continues it. The writer brings each accumulator together on instance
// 0 and appends it as raw doubles behind a text line describing its entry. The reader walks the
// same layout on every instance, and each copies out just the cells it counts. Both sides rely on
// accumulates and accumulators for what the file holds and in which order, so a change there or in
// a line's words has to reach writer and reader alike.
constexpr const char* FIRST_LINE = "periodic output state 1";

// Counts the year from March, so that a leap day falls at its end and the month lengths follow the
// 153-days-in-5-months formula. Day 0 is therefore 1 March of year 0, and 1 January of year 1
// becomes year 0, doy 306, day 306. An era is 400 years, or 146097 days.
long long daysFromCivil(long long y, int m, int d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe;
}

// The inverse of daysFromCivil, with the same origin. Day 306 gives yoe 0, doy 306 and mp 10
// (March is 0), hence day 1, month 1, and the year goes up by one because January and February
// belong to the March year before.
void civilFromDays(long long z, int& y, int& m, int& d) {
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Rounds towards minus infinity where C++ division truncates towards zero: floorDiv(-10, 1440) is
// -1, not 0. This keeps the minute of the day in 0..1439 for negative indices as well.
long long floorDiv(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The accumulators an entry keeps, in the order the file holds them.
std::vector<double**> accumulators(const GridTableEntry& e) {
    std::vector<double**> grids;
    if (e.writeTens != 0) grids.push_back(e.sumGrid);
    if (e.wantMin) grids.push_back(e.minGrid);
    if (e.wantMax) grids.push_back(e.maxGrid);
    if (e.vegPeriodMode != 0) grids.push_back(e.vegPeriodGrid);
    return grids;
}

bool accumulates(const GridTableEntry& e) {
    return e.name && e.data && (e.writeTens != 0 || e.wantMin || e.wantMax || e.vegPeriodMode != 0);
}

// The tens digit's period: 1 year, 2 month, 3 day; 0 the whole run or none.
int periodOf(int tens) { return tens >= 1 && tens <= 8 ? (tens - 1) % 4 : 0; }

// Fills in the pointers only where they are still null. Index 0 counts as not found, like a
// negative one, and the pointer then stays null, which the code below takes as a run without
// decomposition.
void lookUpDecomposition(modelobject& m) {
    if (!m.mpiRegions) {
        int i = m.findGrid("MPIRegions", false);
        if (i > 0) m.mpiRegions = m.gridTable[i].data;
    }
    if (!m.mpiHelper) {
        int i = m.findGrid("MPIHelper", false);
        if (i > 0) m.mpiHelper = m.gridTable[i].data;
    }
}

// Calls f(r, c) at the cells of the entry's rows within each row's column
// range that this instance counts (zone cell, its own by the decomposition).
template <typename F>
void forCountedCells(const modelobject& m, const GridTableEntry& e, F&& f) {
    // Entry 1 of the table is the zone grid; a cell counts when its zone value lies above nodata.
    double** zone = m.gridTable[1].data;
    if (!zone) return;
    const int ncols = m.geometry.ncols;
    for (int r = e.rowFrom; r <= e.rowTo; ++r) {
        int first = 1, last = ncols;
        if (m.columnRanges) {
            // The column ranges are clipped to 1..ncols, so a range reaching past the raster
            // cannot index outside a row.
            first = m.columnRanges[r].first < 1 ? 1 : m.columnRanges[r].first;
            last = m.columnRanges[r].last > ncols ? ncols : m.columnRanges[r].last;
        }
        const double* zoneRow = zone[r];
        if (!zoneRow) continue;
        const double* owner = m.mpiRegions ? m.mpiRegions[r] : nullptr;
        // With a decomposition, a row that has no owner values here holds no cell known to be this
        // instance's.
        if (m.mpiRegions && !owner) continue;
        for (int c = first; c <= last; ++c)
            if (zoneRow[c] > m.geometry.nodata && (!owner || static_cast<int>(owner[c]) == m.rank)) f(r, c);
    }
}

// The name is copied into a full-size buffer first because prependPath puts the directory in front
// of it in place. Without a directory the name stays relative to the working directory.
std::string inDirectory(const char* directory, const char* name) {
    char path[TEXT_BUFFER];
    std::snprintf(path, sizeof path, "%s", name);
    if (directory) prependPath(directory, path);
    return path;
}

// The words stand in the order in which the "last" line is scanned back.
std::string dateText(const ModelDate& d) {
    char text[64];
    std::snprintf(text, sizeof text, "%d %d %d %d %d", d.year, d.month, d.day, d.hour, d.minute);
    return text;
}

// The text lines of the file, read one at a time with their numbers.
class StateReader {
public:
    // Opened as binary because raw doubles follow the text lines. A file that cannot be opened is
    // no error here; the caller asks open().
    StateReader(modelobject& m, const std::string& path) : m(m), path(path), in(path, std::ios::binary) {}
    bool open() const { return static_cast<bool>(in); }
    // The next text line; stops the run naming what was expected at its end.
    // Messages name the line read last (values: the entry line before them).
    std::string line(const char* what) {
        std::string text;
        // Counted before the read, so that a message about a missing line gives the number that
        // line would have had.
        ++number;
        if (!std::getline(in, text)) damaged(what, "the file ends");
        return text;
    }
    // Reads doubles in the machine's own representation, just as the writer puts them out. They do
    // not advance the line number.
    void grid(double* values, std::size_t count, const char* what) {
        in.read(reinterpret_cast<char*>(values), static_cast<std::streamsize>(count * sizeof(double)));
        if (!in) damaged(what, "the file ends within its values");
    }
    [[noreturn]] void damaged(const std::string& what, const std::string& found) {
        fatalError(m.diag,
                   "FATAL: periodic output state file " + path + ", line " + std::to_string(number) + ", " +
                       what + ": " + found,
                   ErrorCode::StorageMismatch);
    }

private:
    modelobject& m;
    std::string path;
    std::ifstream in;
    int number = 0;
};

// Reads the words of line after its key into the targets, whole and
// finite; stops the run naming the line otherwise.
template <typename... T>
void scanWords(StateReader& reader, const std::string& line, const char* key, T&... targets) {
    std::istringstream words(line);
    std::string word;
    if (!(words >> word) || word != key) reader.damaged(key, "found \"" + line + "\"");
    bool ok = true;
    auto take = [&](auto& target) {
        std::string w;
        if (!(words >> w)) {
            ok = false;
            return;
        }
        // Each word gets a stream of its own and must be used up entirely: "12x" read as a number
        // leaves the x, and "3.5" read into an int leaves ".5", so both are refused.
        std::istringstream one(w);
        one >> target;
        if (!one || !one.eof()) ok = false;
        if constexpr (std::is_floating_point_v<std::remove_reference_t<decltype(target)>>)
            if (ok && !std::isfinite(target)) ok = false;
    };
    (take(targets), ...);
    std::string extra;
    // Too many words are as wrong as too few, since either means that the line has another layout
    // than the one expected.
    if (!ok || (words >> extra)) reader.damaged(key, "found \"" + line + "\"");
}

}  // namespace

long long periodMinuteIndex(const ModelDate& d) {
    return daysFromCivil(d.year, d.month, d.day) * 1440 + d.hour * 60LL + d.minute;
}

// Works from the start of the step's interval. With a step of 1440 minutes, a shift of 0 and the
// date 2 January 0:00, the interval starts on 1 January 0:00, so day, month and year all begin.
PeriodBegin periodBeginsAt(const ModelDate& d, int stepMinutes, int shiftMinutes) {
    PeriodBegin begin;
    const long long start = periodMinuteIndex(d) + shiftMinutes - stepMinutes;
    // An interval that starts within a day begins no period; all three flags stay false.
    if (start - floorDiv(start, 1440) * 1440 != 0) return begin;
    int y = 0, mo = 0, day = 0;
    civilFromDays(floorDiv(start, 1440), y, mo, day);
    begin.day = true;
    begin.month = day == 1;
    begin.year = day == 1 && mo == 1;
    return begin;
}

void beginPeriodOutputs(modelobject& m, const ModelDate& first, int stepMinutes, int shiftMinutes) {
    GridTableEntry* table = m.gridTable;
    if (!table) return;
    lookUpDecomposition(m);
    const PeriodBegin begins = periodBeginsAt(first, stepMinutes, shiftMinutes);
    for (int i = 1; i < GRID_TABLE_SIZE; ++i) {
        GridTableEntry& e = table[i];
        if (!accumulates(e)) continue;
        // The codes repeat after four: 2 and 6 both give 1, the year, while 1 and 5 give 0 and so
        // are never marked as partial.
        const int period = periodOf(e.writeTens);
        // Set before the file is looked for, so the marks also hold when there is no file or it
        // does not continue this run. A first step starting on 15 March at 0:00 marks the yearly
        // and monthly entries, not the daily ones.
        e.periodPartial = (period == 1 && !begins.year) || (period == 2 && !begins.month) ||
                                  (period == 3 && !begins.day)
                              ? 1
                              : 0;
    }

    const std::string path = inDirectory(m.inputDir, PERIOD_STATE_FILE);
    StateReader reader(m, path);
    // No state file means a cold start, which is no error.
    if (!reader.open()) return;
    const bool speaks = m.rank == 0 && m.diag;
    if (reader.line("first line") != FIRST_LINE) reader.damaged("first line", "not \"" + std::string(FIRST_LINE) + "\"");
    int nrows = 0, ncols = 0, step = 0, shift = 0, count = 0;
    double nodata = 0.0;
    ModelDate last;
    scanWords(reader, reader.line("grid"), "grid", nrows, ncols, nodata);
    // The exact comparison of nodata works because the writer prints it with 17 significant
    // digits, which give the same double back.
    if (nrows != m.geometry.nrows || ncols != m.geometry.ncols || nodata != m.geometry.nodata)
        reader.damaged("grid", "its " + std::to_string(nrows) + " rows, " + std::to_string(ncols) +
                                   " columns and nodata are not those of the zone grid");
    scanWords(reader, reader.line("last step"), "last", last.year, last.month, last.day, last.hour, last.minute);
    if (last.month < 1 || last.month > 12 || last.day < 1 || last.day > 31 || last.hour < 0 || last.hour > 24 ||
        last.minute < 0 || last.minute > 59)
        reader.damaged("last step", "not a date");
    scanWords(reader, reader.line("step"), "step", step, shift);
    scanWords(reader, reader.line("entries"), "entries", count);
    // Entry 0 is never used, so a table of GRID_TABLE_SIZE can supply at most GRID_TABLE_SIZE - 1
    // entries.
    if (count < 0 || count >= GRID_TABLE_SIZE) reader.damaged("entries", std::to_string(count) + " entries");
    // The run continues the file only if the steps join without gap or overlap: with steps of 60
    // minutes, a last step at 23:00 needs a first step at 0:00 of the next day.
    if (step != stepMinutes || shift != shiftMinutes ||
        periodMinuteIndex(last) + stepMinutes != periodMinuteIndex(first)) {
        if (speaks)
            *m.diag << "INFO: " << path << " holds the sums up to the step of " << dateText(last)
                    << " (year month day hour minute), of " << step << " minutes; this run does not continue it"
                    << " (its first step " << dateText(first) << ", of " << stepMinutes
                    << " minutes): its sums, means and extremes start anew" << "[end-entry]";
        return;
    }

    const std::size_t cells = static_cast<std::size_t>(nrows) * ncols;
    std::vector<double> values(cells);
    std::vector<bool> taken(GRID_TABLE_SIZE, false);
    for (int k = 0; k < count; ++k) {
        int index = 0, tens = 0, wantMin = 0, wantMax = 0, veg = 0, partial = 0, started = 0;
        double steps = 0.0;
        std::string name;
        const std::string text = reader.line("entry");
        {
            // The name is taken as one word and the remaining codes are checked by scanWords under
            // a made-up key: "entry 12 x 2 0 1 0 24 0 1" becomes "codes 2 0 1 0 24 0 1", giving
            // tens 2, wantMax 1, 24 steps and started 1.
            std::istringstream words(text);
            std::string key;
            words >> key >> index >> name;
            if (key != "entry" || !words || name.empty()) reader.damaged("entry", "found \"" + text + "\"");
            std::string rest;
            std::getline(words, rest);
            scanWords(reader, "codes" + rest, "codes", tens, wantMin, wantMax, veg, steps, partial, started);
        }
        // The index must be checked before it reaches the grid table below.
        if (index < 1 || index >= GRID_TABLE_SIZE || steps < 0 || (partial != 0 && partial != 1))
            reader.damaged("entry", "found \"" + text + "\"");
        GridTableEntry& e = m.gridTable[index];
        const bool same = accumulates(e) && name == e.name && tens == e.writeTens && wantMin == e.wantMin &&
                          wantMax == e.wantMax && veg == e.vegPeriodMode;
        // Counted from the file's codes, not from this run's entry, so that the values of an entry
        // that does not match are still read past and the next entry line is found. Codes 2 0 1 0
        // mean two grids, the sum and the maximum.
        const int stored = (tens != 0) + (wantMin != 0) + (wantMax != 0) + (veg != 0);
        std::vector<double**> grids = same ? accumulators(e) : std::vector<double**>();
        for (int g = 0; g < stored; ++g) {
            reader.grid(values.data(), cells, ("values of entry " + name).c_str());
            if (!same) continue;
            double** grid = grids[g];
            forCountedCells(m, e, [&](int r, int c) {
                // Rows and columns count from 1, the values from 0: with 10 columns, row 2, column
                // 3 is value 12. Cells this instance does not count keep what they held.
                grid[r][c] = values[static_cast<std::size_t>(r - 1) * ncols + (c - 1)];
            });
        }
        if (!same) {
            if (speaks)
                *m.diag << "INFO: " << path << ": the grid " << name << " (entry " << index
                        << ") is not registered so in this run; its sums are not taken over" << "[end-entry]";
            continue;
        }
        e.stepCount = steps;
        // Replaces the mark set above: a month begun in the earlier run is complete if that run
        // covered its start, and stays partial if it did not.
        e.periodPartial = partial;
        e.minMaxStarted = started;
        taken[index] = true;
    }
    for (int i = 1; i < GRID_TABLE_SIZE; ++i)
        if (accumulates(m.gridTable[i]) && !taken[i] && speaks)
            *m.diag << "INFO: " << path << " holds no sums of the grid " << m.gridTable[i].name
                    << "; they start with this run" << "[end-entry]";
    if (speaks)
        *m.diag << "INFO: periodic output sums, means and extremes taken over from " << path << "[end-entry]";
}

void writePeriodOutputState(modelobject& m, const ModelDate& last, int stepMinutes, int shiftMinutes) {
    GridTableEntry* table = m.gridTable;
    if (!table) return;
    lookUpDecomposition(m);
    int count = 0;
    for (int i = 1; i < GRID_TABLE_SIZE; ++i)
        if (accumulates(table[i])) ++count;
    if (count == 0) return;
    const int nrows = m.geometry.nrows, ncols = m.geometry.ncols;
    const double nodata = m.geometry.nodata;
    // Without both grids, or with a single instance, instance 0 writes from its own cells alone.
    const bool gathers = m.size > 1 && m.mpiRegions && m.mpiHelper;
    double** buffer = nullptr;
    if (m.rank == 0) buffer = m.allocMatrix(1, nrows, 1, ncols, nrows);
    std::vector<double> values(static_cast<std::size_t>(nrows) * ncols);
    const std::string path = inDirectory(m.outputDir, PERIOD_STATE_FILE);
    // Written under another name and renamed at the end, so that a run stopped midway leaves no
    // half-written file under the name the reader looks for.
    const std::string temporary = path + ".tmp";
    std::ofstream out;
    if (m.rank == 0) {
        out.open(temporary, std::ios::binary | std::ios::trunc);
        char head[512];
        std::snprintf(head, sizeof head, "%s\ngrid %d %d %.17g\nlast %s\nstep %d %d\nentries %d\n", FIRST_LINE,
                      nrows, ncols, nodata, dateText(last).c_str(), stepMinutes, shiftMinutes, count);
        out << head;
    }
    // Every instance walks the entries in the same order, because each has to take part in the
    // gathers; only the writing is limited to instance 0.
    for (int i = 1; i < GRID_TABLE_SIZE; ++i) {
        GridTableEntry& e = table[i];
        if (!accumulates(e)) continue;
        if (m.rank == 0) {
            char line[TEXT_BUFFER + 200];
            std::snprintf(line, sizeof line, "entry %d %s %d %d %d %d %.17g %d %d\n", i, e.name, e.writeTens,
                          e.wantMin, e.wantMax, e.vegPeriodMode, e.stepCount, e.periodPartial, e.minMaxStarted);
            out << line;
        }
        for (double** grid : accumulators(e)) {
            // The instance's own counted cells, nodata elsewhere: the same
            // values whichever split wrote them.
            if (gathers) {
                MPIGatherGridInto(&m, i, grid, buffer);
            } else if (m.rank == 0) {
                for (int r = 1; r <= nrows; ++r)
                    for (int c = 1; c <= ncols; ++c) buffer[r][c] = nodata;
                forCountedCells(m, e, [&](int r, int c) { buffer[r][c] = grid[r][c]; });
            }
            if (m.rank != 0) continue;
            // Packs the rows without gaps from column 1 on, the layout the reader's index expects.
            for (int r = 1; r <= nrows; ++r)
                std::memcpy(&values[static_cast<std::size_t>(r - 1) * ncols], &buffer[r][1], ncols * sizeof(double));
            out.write(reinterpret_cast<const char*>(values.data()),
                      static_cast<std::streamsize>(values.size() * sizeof(double)));
        }
    }
    if (m.rank != 0) return;
    m.freeMatrix(buffer, 1, nrows, 1, ncols, nrows);
    out.close();
    // Tested after the close, which flushes the last values; the stream keeps an earlier failure
    // to open or write, so this one test covers them all.
    if (!out || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        fatalError(m.diag, "FATAL: periodic output state file " + path + " could not be written",
                   ErrorCode::StorageFileOpen);
    }
}
