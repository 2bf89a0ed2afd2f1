/*
 * Reads the geometry of the zone grid and builds the tables that lead from a cell's zone code to
 * its zone record. The header is read first, since nrows, ncols and nodata bound every later pass
 * over the cells. Instance 0 then builds the records, the code index and the column range of each
 * row from the whole grid, and rankZones broadcasts them. The tables live in mo and belong
 * together: zoneIndex gives positions in zoneTable, and both are sized by counts that must reach
 * the other instances before the arrays do.
 */
#include "config/ZoneTable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/platform.h"
#include "base/keyvalue.h"
#include "base/interrupt.h"
#include "config/MessageText.h"

namespace {

// Null becomes an empty string, because building a std::string from a null pointer is undefined.
std::string textOf(const char* text) { return text ? std::string(text) : std::string(); }

// SIGINT goes back to its default action however the header reader ends.
struct DefaultInterruptOnExit {
    ~DefaultInterruptOnExit() { defaultInterrupt(); }
};

// Closes the file when an error is thrown midway. A caller that wants to check the result of
// fclose takes the handle out first.
struct FileCloser {
    FILE* file = nullptr;
    ~FileCloser() {
        if (file) std::fclose(file);
    }
};

template <typename T>
using FreedBuffer = std::unique_ptr<T, decltype(&std::free)>;

// buildZoneTable depends on the zeros: an index of 0 means that a code has not been met yet.
template <typename T>
FreedBuffer<T> zeroedBuffer(modelobject& mo, long long count) {
    return FreedBuffer<T>(static_cast<T*>(mo.allocBytes(count * static_cast<long long>(sizeof(T)), 1)),
                          &std::free);
}

}  // namespace

void readGridHeader(modelobject& mo, int& ncols, int& nrows, double& xllcorner, double& yllcorner,
                    double& cellsize, double& nodata) {
    ignoreInterrupt();
    DefaultInterruptOnExit restore;

    // The same file the grid reader opens for this entry later.
    char name[TEXT_BUFFER] = "";
    const char* entryName = mo.gridTable ? mo.gridTable[1].fileName : nullptr;
    // Copied because the directory is put in front within this buffer; entryName keeps the name as
    // the table has it for the error note.
    std::snprintf(name, sizeof name, "%s", entryName ? entryName : "");
    prependPath(mo.inputDir, name);
    const std::string fileName = name;

    FileCloser in;
    in.file = openForReading(name, "rb");
    if (!in.file) {
        const std::string reason = systemReason();
        fatalError(mo.diag,
                   "FATAL: error opening " + fileName + reason + mo.namedFileNote(entryName ? entryName : "") +
                       blankInFileNameHint(mo.controlFileName ? mo.controlFileName : "", fileName),
                   ErrorCode::GridInputOpen);
    }

    // The buffer needs room for 12 doubles. The ASCII branch fills only the first six, the binary
    // branches all of them.
    double* header = mo.headerBuffer;
    char magic[4] = {0, 0, 0, 0};
    const size_t magicRead = std::fread(magic, 1, 4, in.file);
    if (magicRead == 4 && std::memcmp(magic, "ncol", 4) == 0) {
        std::rewind(in.file);
        for (int k = 0; k < 6; ++k) {
            // The keyword before each number is skipped unchecked, so the six values count by
            // their order: columns, rows, the two corner coordinates, cell size, nodata.
            if (std::fscanf(in.file, "%*s%lf", &header[k]) != 1)
                fatalError(mo.diag, "FATAL: error reading " + fileName, ErrorCode::GridInputRead);
        }
    } else {
        std::rewind(in.file);
        // Zeroed so that a short file cannot leave a -9999 from an earlier read in header[5] and
        // pass for a grid of doubles.
        std::fill(header, header + 12, 0.0);
        const size_t doubles = std::fread(header, sizeof(double), 12, in.file);
        (void)doubles;
        if (header[5] == -9999.0) {
            std::rewind(in.file);
            // The first read was only a probe and could come up short; this one insists on all 12
            // values.
            if (std::fread(header, sizeof(double), 12, in.file) != 12)
                fatalError(mo.diag, "FATAL: error reading double value from the header of " + fileName,
                           ErrorCode::GridInputRead);
        } else {
            std::rewind(in.file);
            float floats[6] = {0, 0, 0, 0, 0, 0};
            const size_t got = std::fread(floats, sizeof(float), 6, in.file);
            // The sixth float lies at bytes 20 to 23, the sixth double at bytes 40 to 47, so the
            // two probes look at different places in the file.
            if (got != 6 || floats[5] != -9999.0f)
                fatalError(mo.diag, "FATAL: could not recognise file format (ascii, float or double) for " + fileName,
                           ErrorCode::GridInputRead);
            std::rewind(in.file);
            // Read singly so that the message can tell which value failed; each float is widened
            // to double on storing.
            for (int k = 0; k < 12; ++k) {
                float value = 0.0f;
                if (std::fread(&value, sizeof(float), 1, in.file) != 1) {
                    fatalError(mo.diag,
                               "FATAL: error reading double value #" + std::to_string(k + 1) + " from the header of " +
                                   fileName,
                               ErrorCode::GridInputRead);
                }
                header[k] = value;
            }
        }
    }

    // A size that no int holds (or none at all) cannot be a grid; converting
    // it would be undefined.
    const double columns = std::floor(header[0]);
    const double rows = std::floor(header[1]);
    // Written as a negated condition so that NaN, for which every comparison is false, is refused
    // too. A value of 120.7 passes as 120, while 0.5 becomes 0 and stops.
    if (!(columns >= 1.0 && columns < 2147483647.0 && rows >= 1.0 && rows < 2147483647.0))
        fatalError(mo.diag, "FATAL: error reading " + fileName, ErrorCode::GridInputRead);
    ncols = static_cast<int>(columns);
    nrows = static_cast<int>(rows);
    xllcorner = header[2];
    yllcorner = header[3];
    cellsize = header[4];
    nodata = header[5];

    FILE* file = in.file;
    // The handle is taken from the guard before closing, otherwise the error thrown below would
    // close it a second time.
    in.file = nullptr;
    if (std::fclose(file) != 0)
        fatalError(mo.diag, "FATAL: error closing grid " + fileName, ErrorCode::GridInputClose);
}

// Each pointer is set to null after its free and the counts go to 0, so loops over 1..zoneCount do
// nothing until the tables are built again.
void releaseZoneTable(modelobject& mo) {
    std::free(mo.zoneTable);
    mo.zoneTable = nullptr;
    std::free(mo.zoneIndex);
    mo.zoneIndex = nullptr;
    std::free(mo.columnRanges);
    mo.columnRanges = nullptr;
    mo.zoneCount = 0;
    mo.maxZoneCode = 0;
}

namespace {

// Works in two passes over the grid. The first collects the distinct codes in order of appearance,
// which are then sorted and renumbered; the second adds up the cells of each zone. Cells holding
// 7, 3, 7 first give record 1 to code 7 and record 2 to code 3; after sorting, zoneIndex[3] is 1
// and zoneIndex[7] is 2.
void buildZoneTable(modelobject& mo, double** relCellArea, int ncols, int nrows, double nodata) {
    const GridTableEntry& zoneEntry = mo.gridTable[1];
    const std::string zoneFile = textOf(zoneEntry.fileName);
    double** zones = zoneEntry.data;
    if (mo.diag) *mo.diag << "ranking zones from " << zoneFile << " for " << textOf(mo.moduleName) << "[end-entry]";

    // Work tables of the largest permitted size, as the number of zones is not known yet; copies
    // of the exact size replace them after sorting.
    auto work = zeroedBuffer<ZoneRecord>(mo, MAX_ZONES + 1);
    auto codeIndex = zeroedBuffer<int>(mo, MAX_ZONE_CODE + 1);
    mo.columnRanges = static_cast<ColumnRange*>(mo.allocBytes((nrows + 1LL) * sizeof(ColumnRange), 1));
    // {0, -1} is the empty range: a loop from first to last does not run, and first == 0 also
    // marks a row without a zone cell so far.
    mo.columnRanges[0] = ColumnRange{0, -1};
    mo.zoneCount = 0;
    mo.maxZoneCode = 0;

    int count = 0;
    for (int i = 1; i <= nrows; ++i) {
        ColumnRange& range = mo.columnRanges[i];
        range = ColumnRange{0, -1};
        if (!zones) continue;
        const double* row = zones[i];
        for (int j = 1; j <= ncols; ++j) {
            const double v = row[j];
            if (v == nodata) continue;
            // A row of nodata, nodata, 5, nodata, 5 gets the range 3..5. Holes stay inside the
            // range, so loops over it still have to test for nodata.
            if (range.first == 0) range.first = j;
            range.last = j;
            // Tested on the double: a code outside int would be undefined to convert.
            const double truncated = std::trunc(v);
            // The negated form catches NaN as well. A value of -0.5 truncates to negative zero and
            // passes here, but the whole-number test below stops it.
            if (!(truncated >= 0.0 && truncated <= MAX_ZONE_CODE)) {
                fatalError(mo.diag,
                           "FATAL: invalid zone code in " + zoneFile + "!\n (codes has to be between 0 and " +
                               std::to_string(MAX_ZONE_CODE) + ")! " +
                               messageText("The grid holds ", fullNumber(v), " in row ", i, ", column ", j, "."),
                           ErrorCode::ZoneCodeRange);
            }
            // A code between two codes counted in the whole part's zone here
            // and in the rounded one's elsewhere.
            if (truncated != v)
                fatalError(mo.diag,
                           messageText("FATAL: zone grid ", zoneFile, " holds ", fullNumber(v), " in row ", i,
                                       ", column ", j, ": a zone code must be a whole number"),
                           ErrorCode::ZoneCodeRange);
            const int c = static_cast<int>(truncated);
            if (codeIndex.get()[c] != 0) continue;
            ++count;
            // Refused before the record is written: the work table ends here.
            if (count > MAX_ZONES) {
                fatalError(mo.diag,
                           "FATAL: too much zones in " + zoneFile + ", (max. " + std::to_string(MAX_ZONES) + ")!",
                           ErrorCode::TooManyZones);
            }
            mo.maxZoneCode = std::max(mo.maxZoneCode, c);
            codeIndex.get()[c] = count;
            ZoneRecord& record = work.get()[count];
            record.code = v;
            record.weightSum = record.count = record.weighted = 0.0;
        }
    }
    mo.zoneCount = count;

    // Distinct zones have distinct truncated codes, so sorting by the kept
    // code orders them by zone code; the index then follows the records.
    ZoneRecord* records = work.get();
    std::stable_sort(records + 1, records + 1 + count,
                     [](const ZoneRecord& a, const ZoneRecord& b) { return a.code < b.code; });
    // Sorting moved the records, so the positions noted in the first pass no longer hold. Codes
    // that do not occur keep 0, which is the position of the totals record and not of a zone.
    for (int k = 1; k <= count; ++k) codeIndex.get()[static_cast<int>(std::trunc(records[k].code))] = k;

    mo.zoneTable = static_cast<ZoneRecord*>(mo.allocBytes((count + 1LL) * sizeof(ZoneRecord), 1));
    std::copy(records, records + count + 1, mo.zoneTable);
    // Ends at the largest code found, not at MAX_ZONE_CODE; a code above maxZoneCode must not be
    // used as an index.
    mo.zoneIndex = static_cast<int*>(mo.allocBytes((mo.maxZoneCode + 1LL) * sizeof(int), 1));
    std::copy(codeIndex.get(), codeIndex.get() + mo.maxZoneCode + 1, mo.zoneIndex);
    work.reset();
    codeIndex.reset();

    for (int i = 1; i <= nrows && zones; ++i) {
        const ColumnRange range = mo.columnRanges[i];
        const double* row = zones[i];
        const double* weights = relCellArea ? relCellArea[i] : nullptr;
        for (int j = range.first; j <= range.last; ++j) {
            const double v = row[j];
            if (v == nodata) continue;
            // Needs no range check, since the first pass stopped on every cell whose code was out
            // of range or not whole.
            ZoneRecord& record = mo.zoneTable[mo.zoneIndex[static_cast<int>(std::trunc(v))]];
            // Without weights each cell counts 1, which makes weightSum equal to the number of
            // cells.
            const double weight = weights ? weights[j] : 1.0;
            record.count += 1.0;
            record.weightSum += weight;
            record.weighted += weight;
        }
    }

    double sum = 0.0;
    for (int k = 1; k <= count; ++k) sum += mo.zoneTable[k].weightSum;
    // Also protects the division below: weights that add up to zero end here too.
    if (count == 0 || sum == 0.0)
        fatalError(mo.diag, "FATAL: all cells in the zone grid " + zoneFile + " are NODATA!", ErrorCode::AllCellsNodata);
    // Share of the zone in the total weight: sums of 30 and 10 give 0.75 and 0.25.
    for (int k = 1; k <= count; ++k) mo.zoneTable[k].areaFraction = mo.zoneTable[k].weightSum / sum;
    const double cellsize = mo.geometry.cellsize;
    // Record 0 holds the total area instead of a share. A cell size of 100 and a weight sum of 500
    // give 100 * 500 * 0.0001 = 5, which is square kilometres if the cell size is in metres.
    mo.zoneTable[0].areaFraction = cellsize * sum * (cellsize * 1e-6);
}

}  // namespace

// Returns at the first data cell. It compares with mo.geometry, which must therefore be filled
// from the header before the call; a grid without data in memory counts as empty.
void checkZoneGridHasData(const modelobject& mo) {
    const GridTableEntry& zoneEntry = mo.gridTable[1];
    double** zones = zoneEntry.data;
    const GridGeometry& g = mo.geometry;
    if (zones)
        for (int i = 1; i <= g.nrows; ++i)
            for (int j = 1; j <= g.ncols; ++j)
                if (zones[i][j] != g.nodata) return;
    fatalError(mo.diag, "FATAL: all cells in the zone grid " + textOf(zoneEntry.fileName) + " are NODATA!",
               ErrorCode::AllCellsNodata);
}

void rankZones(modelobject& mo, double** relCellArea, int ncols, int nrows, double nodata, int firstOwnRow,
               int lastOwnRow) {
    // Frees the tables of an earlier call, whose pointers the allocations below would overwrite.
    releaseZoneTable(mo);
    runOnInstanceZero(mo, [&] { buildZoneTable(mo, relCellArea, ncols, nrows, nodata); });
    if (mo.size < 2) return;

    // The counts go first because the other instances size their arrays by them.
    MPI_Bcast(&mo.zoneCount, 1, MPI_INT, 0, MPI_COMM_WORLD);
    MPI_Bcast(&mo.maxZoneCode, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (mo.rank != 0) {
        mo.columnRanges = static_cast<ColumnRange*>(mo.allocBytes((nrows + 1LL) * sizeof(ColumnRange), 1));
        mo.zoneTable = static_cast<ZoneRecord*>(mo.allocBytes((mo.zoneCount + 1LL) * sizeof(ZoneRecord), 1));
        mo.zoneIndex = static_cast<int*>(mo.allocBytes((mo.maxZoneCode + 1LL) * sizeof(int), 1));
    }
    MPI_Bcast(mo.zoneIndex, mo.maxZoneCode + 1, MPI_INT, 0, MPI_COMM_WORLD);

    MPI_Datatype recordType;
    // Describes a record as five doubles in a row. ZoneRecord has to keep exactly that layout; a
    // field added there needs the number changed here.
    MPI_Type_contiguous(5, MPI_DOUBLE, &recordType);
    MPI_Type_commit(&recordType);
    MPI_Bcast(mo.zoneTable, mo.zoneCount + 1, recordType, 0, MPI_COMM_WORLD);
    MPI_Type_free(&recordType);

    MPI_Datatype rangeType;
    // The same holds for ColumnRange, sent as two ints.
    MPI_Type_contiguous(2, MPI_INT, &rangeType);
    MPI_Type_commit(&rangeType);
    MPI_Bcast(mo.columnRanges, nrows + 1, rangeType, 0, MPI_COMM_WORLD);
    MPI_Type_free(&rangeType);

    if (mo.rank != 0) {
        for (int i = 0; i <= nrows; ++i) {
            // With own rows 11 to 20 of 40, rows 0 to 10 and 21 to 40 become empty, so per-row
            // loops there skip them. Instance 0 keeps the ranges of the whole grid.
            if (i < firstOwnRow || i > lastOwnRow) mo.columnRanges[i] = ColumnRange{0, -1};
        }
    }
}

void zoneColumnsOf(const modelobject& mo, int r, int& first, int& last) {
    const int ncols = mo.geometry.ncols;
    first = 1;
    last = ncols;
    if (mo.columnRanges) {
        // The empty range {0, -1} comes out as 1..-1, so a loop over it does not run. r is not
        // checked and must lie within 0..nrows.
        first = std::max(1, mo.columnRanges[r].first);
        last = std::min(ncols, mo.columnRanges[r].last);
    }
}
