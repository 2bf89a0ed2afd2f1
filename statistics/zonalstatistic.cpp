/*
 * Collects cell values into weighted sums per zone, combines them over the MPI instances and
 * writes one table row per output period. A step runs from resetZones through addZoneValue for
 * each cell to reduceZoneStatistics, which leaves the combined sums and the row on instance 0.
 * Because floating-point addition depends on order, cells are first summed per row and zone, and
 * these partial sums are then added by ascending row, so that the way the grid is split need not
 * change the result. Rows stay in a buffer until the header exists; after that they are appended
 * to the file as they arise.
 */
#include "statistics/zonalstatistic.h"

#include <cerrno>

#include <mpi.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/MPIDistribution.h"
#include "base/interrupt.h"
#include "base/modelobject.h"
#include "base/platform.h"

// The vectors own the memory and the view only points into it. The vectors must therefore not be
// resized while the view, or a registry entry sharing its pointers, is in use.
void ViewArrays::attach(StatisticRegistryEntry& view, int entries, int titleSize) {
    values.assign(entries, 0.0);
    accumulator.assign(entries, 0.0);
    weights.assign(entries, 0.0);
    zoneCodes.assign(entries, 0);
    title.assign(titleSize, '\0');
    view.values = values.data();
    view.accumulator = accumulator.data();
    view.weights = weights.data();
    view.zoneCodes = zoneCodes.data();
    view.title = title.data();
}

// Swapping with an empty temporary gives the memory back, which clear() would not do. The pointers
// are nulled so that the view does not keep addresses of freed arrays.
void ViewArrays::release(StatisticRegistryEntry& view) {
    std::vector<double>().swap(values);
    std::vector<double>().swap(accumulator);
    std::vector<double>().swap(weights);
    std::vector<int>().swap(zoneCodes);
    std::vector<char>().swap(title);
    view.values = view.accumulator = view.weights = nullptr;
    view.zoneCodes = nullptr;
    view.title = nullptr;
}

zonalstatistic::zonalstatistic(int* errorCode, DiagStream* diagStream,
                               StatisticRegistryEntry* /*registry*/, int /*registryCapacity*/,
                               double** weightsGrid, int rowsOfGrid, int columnsOfGrid,
                               ZoneRecord** zoneHolder, int zones_, int code, int precision_,
                               char* fileName_, const char* outputDirectory_, int listCount_,
                               int* outputList_, bool minuteColumn_) {
    *errorCode = 0;
    diag = diagStream;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    // A code holds the kind in its thousands and the period in the rest: 2024 means kind 2 with a
    // row every 24 steps. Codes up to 1000 disable the statistic; kind -1 then makes the public
    // methods return early.
    if (code <= 1000) {
        kind = -1;
        constructed = 1;
        return;
    }
    try {
        cellWeights = weightsGrid;
        gridRows = rowsOfGrid;
        gridColumns = columnsOfGrid;
        kind = code / 1000;
        period = code % 1000;
        zoneCount = zones_;
        zones = *zoneHolder;
        precision = precision_;
        fileName = fileName_;
        outputDirectory = outputDirectory_;
        listCount = listCount_ < zoneCount ? listCount_ : zoneCount;
        if (listCount < 0) listCount = 0;
        outputList = outputList_;
        minuteColumn = minuteColumn_;
        stepCounter = 0;

        if (outputDirectory && outputDirectory[0] != '\0' && !isAbsolutePath(fileName)) {
            // The full path is written back into the caller's name buffer, which must hold
            // TEXT_BUFFER characters; a longer path is cut. Nothing is put between the two parts,
            // so the directory has to end with its separator.
            std::string full = std::string(outputDirectory) + fileName;
            if (full.size() > TEXT_BUFFER - 1) full.resize(TEXT_BUFFER - 1);
            std::memcpy(fileName, full.c_str(), full.size() + 1);
        }

        if (listCount > 0) {
            listToZone.assign(listCount + 1, 0);
            for (int j = 1; j <= listCount; j++) {
                // The search for list entry j starts at zone j, which suffices when the list
                // follows the order of the zones: with zones 3, 5, 9 and the list 5, 9, entry 1
                // finds zone 2 and entry 2 finds zone 3. A list of 9, 3 fails, because the search
                // for 3 starts at zone 2.
                for (int k = j; k <= zoneCount; k++) {
                    if (static_cast<int>(zones[k].code) == outputList[j]) {
                        listToZone[j] = k;
                        break;
                    }
                }
                if (listToZone[j] == 0) {
                    *diag << "\n\n ------ error ------\n\n there is a code in the output list "
                             "which no zone exists for ("
                          << outputList[j] << ")" << "[end-entry]";
                    *errorCode = 1;
                    constructed = 0;
                    return;
                }
            }
        }

        const bool totalOnly = kind == 1 || kind == 3;
        const int c = (kind == 2 || kind == 4) ? zoneCount : listCount;
        if (totalOnly) {
            rowCapacity = 65536;
            valuesPerRow = 2;
            view.columnCount = 1;
        } else {
            // A row is reckoned as 8 bytes for each column and the total plus 16 for the date, so
            // 9 zone columns take 96 bytes. At least one row must fit, however many columns there
            // are.
            rowCapacity = STATISTIC_BUFFER_BYTES / ((c + 1) * 8 + 16);
            if (rowCapacity < 1) rowCapacity = 1;
            // Index 0 is unused, 1 to c are the zones and c + 1 is the total.
            valuesPerRow = c + 2;
            view.columnCount = c + 1;
        }
        rowCount = 0;
        viewArrays.attach(view, valuesPerRow, STATISTIC_TITLE_SIZE);
        clearZoneSums();
        cellSums.assign(3 * (static_cast<size_t>(zoneCount) + 1), 0.0);
        int instances = 1;
        MPI_Comm_size(MPI_COMM_WORLD, &instances);
        // Which rows are shared between instances is known only after the first reduction, so
        // until then every cell is kept. A single instance has no shared rows and keeps none.
        keepAllCells = instances > 1;
        zoneSlot.assign(static_cast<size_t>(zoneCount) + 1, -1);
        // With a period of 1 nothing is carried from step to step, and addPeriodSums and
        // keepPeriodSums return before touching these arrays.
        if (period > 1) {
            try {
                accumulatedWeights.assign(zoneCount + 1, 0.0);
                accumulatedValues.assign(zoneCount + 1, 0.0);
                accumulatedWeightedAreas.assign(zoneCount + 1, 0.0);
            } catch (const std::bad_alloc&) {
                *diag << "FATAL: no free memory in zonalstatistik::zonalstatistik " << "[end-entry]";
                *errorCode = 1;
                constructed = 0;
                return;
            }
        }
        constructed = 1;
    } catch (...) {
        *errorCode = 1;
        constructed = 0;
    }
}

void zonalstatistic::openStatisticFile(const char* mode) {
    file = std::fopen(fileName, mode);
    if (!file)
        fatalError(diag, std::string("FATAL: error opening \n") + fileName + systemReason(),
                   ErrorCode::StatisticFileOpen);
}

void zonalstatistic::closeStatisticFile() {
    FILE* f = file;
    file = nullptr;
    if (!f) return;
    // A row that did not reach the disk (a full disk) shows at the close at
    // the latest; the message gives the system's reason.
    const bool writeFailed = std::ferror(f) != 0;
    // Cleared so that the message cannot show a reason left from an earlier call. The stream's
    // error flag was read beforehand because the stream may not be used after fclose.
    errno = 0;
    if (std::fclose(f) != 0 || writeFailed) {
        const std::string reason = errno != 0 ? systemReason() : std::string(" (an earlier write failed)");
        fatalError(diag, std::string("FATAL: cannot close ") + fileName + reason, ErrorCode::StatisticFileClose);
    }
}

void zonalstatistic::presetSharedRows(std::vector<unsigned char> rows) {
    // Works only while the statistic is still keeping all cells, that is with several instances
    // and before the shared rows are known. Rows beyond the given vector then count as shared,
    // which costs memory but loses no cells.
    if (kind == -1 || !keepAllCells || rows.empty()) return;
    keepRow = std::move(rows);
    keepAllCells = false;
    keepRowsBeyond = true;
}

bool zonalstatistic::keepsCellsOf(int row) const {
    if (keepAllCells || row < 0) return true;
    if (static_cast<size_t>(row) >= keepRow.size()) return keepRowsBeyond;
    return keepRow[row] != 0;
}

// Adds one cell to zone p and remembers it for the ordered summation. Position p is not checked
// and must lie in 0..zoneCount. Consecutive calls for the same row form a run; returning to a row
// later opens a second run, which the reduction joins with the first.
void zonalstatistic::addZoneValue(int row, int column, int p, double value, double weight) {
    if (kind == -1) return;
    // The row counts as added to even for a missing value, so that which
    // rows an instance adds to does not change from step to step.
    if (row != runRow || runs.empty()) {
        // Must come before the new run is pushed: it books the collected cells on the last run,
        // and the new run's start positions are the ends of the lists it has just extended.
        finishRowRun();
        if (!runs.empty() && runs.back().row >= row) rowsOrdered = false;
        runs.push_back(RowRun{row, static_cast<int>(stepPartials.size()), 0,
                              static_cast<int>(keptCells.size()), 0, keepsCellsOf(row)});
        runRow = row;
        runOrdered = true;
    }
    // A missing value must never enter a zone mean or sum.
    if (value <= NODATA + 1.0) return;
    // A grid weight above the threshold scales value and area alike. With value 3, grid weight 2
    // and weight 0.5 the area is 1 and the value 3; without the grid they are 0.5 and 1.5. The
    // quotient is 3 both times, but the cell counts differently against others in its zone.
    double weightedValue, weightedArea;
    if (row >= 1 && row <= gridRows && column >= 1 && column <= gridColumns && cellWeights &&
        cellWeights[row] && cellWeights[row][column] > weightThreshold) {
        const double a = cellWeights[row][column];
        weightedArea = a * weight;
        weightedValue = value * a * weight;
    } else {
        weightedArea = weight;
        weightedValue = value * weight;
    }
    ZoneRecord& z = zones[p];
    z.weightSum += weight;
    z.weighted += weightedArea;
    z.count += weightedValue;
    // A second copy of the same additions in the same order. It stays bitwise equal to the zone
    // record unless something else writes to the record, which is what recordsOnlyFromCells tests.
    double* sums = &cellSums[3 * static_cast<size_t>(p)];
    sums[0] += weight;
    sums[1] += weightedValue;
    sums[2] += weightedArea;
    if (!runCells.empty() && column < runCells.back().column) runOrdered = false;
    // Filled in place: a cell built aside and copied stalls on the copy.
    runCells.emplace_back();
    CellShare& cell = runCells.back();
    cell.row = row;
    cell.column = column;
    cell.zone = p;
    cell.weight = weight;
    cell.weightedValue = weightedValue;
    cell.weightedArea = weightedArea;
}

void zonalstatistic::finishRowRun() {
    // A run in which every value was missing keeps zero counts but stays in the list, so its row
    // is still reported in the reduction.
    if (runs.empty() || runCells.empty()) {
        runCells.clear();
        return;
    }
    // Stable, so that a cell added twice keeps its call order.
    if (!runOrdered)
        std::stable_sort(runCells.begin(), runCells.end(),
                         [](const CellShare& a, const CellShare& b) { return a.column < b.column; });
    RowRun& run = runs.back();
    const size_t before = stepPartials.size();
    appendRowPartials(runCells.data(), runCells.data() + runCells.size(), stepPartials);
    run.partialCount += static_cast<int>(stepPartials.size() - before);
    if (run.cellsKept) {
        keptCells.insert(keptCells.end(), runCells.begin(), runCells.end());
        run.cellCount += static_cast<int>(runCells.size());
    }
    runCells.clear();
}

void zonalstatistic::resetZones() {
    if (kind == -1) return;
    // Counts the steps of the current period, so this must be called exactly once per step, before
    // the first value is added; endRow sets the counter back to 0.
    stepCounter++;
    clearZoneSums();
    runCells.clear();
    runs.clear();
    stepPartials.clear();
    keptCells.clear();
    runRow = -1;
    rowsOrdered = true;
    std::fill(cellSums.begin(), cellSums.end(), 0.0);
}

bool zonalstatistic::recordsOnlyFromCells() const {
    for (int k = 0; k <= zoneCount; k++) {
        const double* sums = &cellSums[3 * static_cast<size_t>(k)];
        // The field order has to match cellSums: weight, weighted value, weighted area. Comparing
        // bytes demands exact equality; any difference means the records were set directly, and
        // rebuilding them from the cells would lose those values.
        const double fields[3] = {zones[k].weightSum, zones[k].count, zones[k].weighted};
        if (std::memcmp(fields, sums, sizeof fields) != 0) return false;
    }
    return true;
}

void zonalstatistic::orderedStepPartials() {
    rowPartials.clear();
    // Stable, so that two runs of the same row keep the order in which they were added.
    if (!rowsOrdered)
        std::stable_sort(runs.begin(), runs.end(),
                         [](const RowRun& a, const RowRun& b) { return a.row < b.row; });
    for (const RowRun& r : runs)
        rowPartials.insert(rowPartials.end(), stepPartials.begin() + r.firstPartial,
                           stepPartials.begin() + r.firstPartial + r.partialCount);
}

// Sums the cells of a single row into one partial per zone, in the order the zones first appear:
// zones 4, 7, 4 give a partial for 4 from two cells and then one for 7. The slot table holds each
// zone's position relative to the start of this row's output.
void zonalstatistic::appendRowPartials(const CellShare* first, const CellShare* last,
                                       std::vector<RowPartial>& out) {
    const size_t begin = out.size();
    for (const CellShare* c = first; c != last; ++c) {
        int& slot = zoneSlot[c->zone];
        if (slot < 0) {
            slot = static_cast<int>(out.size() - begin);
            out.push_back(RowPartial{c->row, c->zone, 0.0, 0.0, 0.0});
        }
        RowPartial& q = out[begin + slot];
        q.weight += c->weight;
        q.weightedValue += c->weightedValue;
        q.weightedArea += c->weightedArea;
    }
    // Only the zones touched are set back to -1, so a row costs no more than its own cells.
    // Without this the next row would add into stale positions.
    for (size_t i = begin; i < out.size(); ++i) zoneSlot[out[i].zone] = -1;
}

void zonalstatistic::clearZoneSums() {
    for (int k = 0; k <= zoneCount; k++) {
        zones[k].weightSum = 0;
        zones[k].count = 0;
        zones[k].weighted = 0;
    }
}

// Replaces the records instead of adding to them, so the partials must cover the whole step. Their
// order fixes the rounding of the sums.
void zonalstatistic::foldRowPartials(const std::vector<RowPartial>& partials) {
    clearZoneSums();
    for (const RowPartial& q : partials) {
        ZoneRecord& z = zones[q.zone];
        z.weightSum += q.weight;
        z.count += q.weightedValue;
        z.weighted += q.weightedArea;
    }
}

namespace {

// Ends of the runs of one row in cells sorted by row.
template <class Cell, class Visit>
void forEachRow(const Cell* cells, size_t n, Visit visit) {
    for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        while (j < n && cells[j].row == cells[i].row) ++j;
        visit(cells + i, cells + j);
        i = j;
    }
}

// Both sizes must match the fields packed into the message and read back on instance 0, since the
// receive counts are computed from them and not exchanged.
constexpr int PARTIAL_DOUBLES = 5;  // row, zone, three sums
constexpr int CELL_DOUBLES = 6;     // row, column, zone, three contributions

}  // namespace

// Contains collective MPI calls, so every instance has to enter it in the same step. Afterwards
// instance 0 holds the sums over all instances.
void zonalstatistic::reduceCellsOverInstances(bool ownRecordsFromCells) {
    int size = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    // The reduction that learns the shared rows moves every own cell (on
    // instance 0 every instance's); the later ones only the shared rows'.
    const bool learning = keepAllCells;

    // Own rows in ascending order: (row, partial count, cell count, cells
    // kept), their partials and kept cells grouped the same way.
    if (!rowsOrdered)
        std::stable_sort(runs.begin(), runs.end(),
                         [](const RowRun& a, const RowRun& b) { return a.row < b.row; });
    ownRows.clear();
    rowPartials.clear();
    sharedCells.clear();
    for (const RowRun& r : runs) {
        // Runs of the same row merge into one entry of four integers: runs of row 5 with 2
        // partials and 4 cells, then 1 and 3, become (5, 3, 7, 1). The last number stays 1 only if
        // every run kept its cells.
        if (ownRows.empty() || ownRows[ownRows.size() - 4] != r.row) {
            ownRows.insert(ownRows.end(), {r.row, 0, 0, 1});
        }
        int* entry = &ownRows[ownRows.size() - 4];
        entry[1] += r.partialCount;
        entry[2] += r.cellCount;
        if (!r.cellsKept) entry[3] = 0;
        rowPartials.insert(rowPartials.end(), stepPartials.begin() + r.firstPartial,
                           stepPartials.begin() + r.firstPartial + r.partialCount);
        sharedCells.insert(sharedCells.end(), keptCells.begin() + r.firstCell,
                           keptCells.begin() + r.firstCell + r.cellCount);
    }

    int header[2] = {ownRecordsFromCells ? 1 : 0, static_cast<int>(ownRows.size())};
    headers.assign(2 * static_cast<size_t>(size), 0);
    MPI_Allgather(header, 2, MPI_INT, headers.data(), 2, MPI_INT, MPI_COMM_WORLD);
    bool allFromCells = true;
    for (int i = 0; i < size; i++) allFromCells = allFromCells && headers[2 * i] == 1;
    // The decision rests on the gathered flags, so all instances take the same branch. If each
    // went by its own flag, their collective calls would no longer match.
    if (!allFromCells) {
        // An owner wrote the records itself: only its records can be summed.
        MPIReduceRecords(zones, zoneCount, true);
        return;
    }

    counts.assign(size, 0);
    offsets.assign(size, 0);
    int total = 0;
    for (int i = 0; i < size; i++) {
        // Counts and offsets are in integers, four per row, which is why the loops over rowsOfAll
        // advance by 4.
        counts[i] = headers[2 * i + 1];
        offsets[i] = total;
        total += counts[i];
    }
    rowsOfAll.resize(static_cast<size_t>(total));
    MPI_Allgatherv(ownRows.data(), header[1], MPI_INT, rowsOfAll.data(), counts.data(),
                   offsets.data(), MPI_INT, MPI_COMM_WORLD);

    // Every instance's rows as 2 * row + (cells kept ? 1 : 0), sorted: a
    // row that several instances add to is summed from its cells in column
    // order when every one of them kept its cells; any other row travels as
    // its partials.
    sortedRows.clear();
    // Row 7 becomes 15 with its cells kept and 14 without. An instance lists a row once, so the
    // number of entries from 14 to 15 is the number of instances holding the row, and finding a 14
    // means that one of them lacks the cells.
    for (int t = 0; t < total; t += 4) sortedRows.push_back(2 * rowsOfAll[t] + rowsOfAll[t + 3]);
    std::sort(sortedRows.begin(), sortedRows.end());
    auto holders = [&](int row) {
        return std::upper_bound(sortedRows.begin(), sortedRows.end(), 2 * row + 1) -
               std::lower_bound(sortedRows.begin(), sortedRows.end(), 2 * row);
    };
    auto allKept = [&](int row) {
        return !std::binary_search(sortedRows.begin(), sortedRows.end(), 2 * row);
    };
    auto fromItsCells = [&](int row) { return holders(row) > 1 && allKept(row); };

    // Each own row is packed either as cells or as partials, by a test that gives the same answer
    // on every instance because it uses only gathered data. Instance 0 relies on this when it
    // unpacks.
    message.clear();
    {
        size_t partial = 0, cell = 0;
        for (size_t t = 0; t < ownRows.size(); t += 4) {
            const int row = ownRows[t], partials = ownRows[t + 1], cells = ownRows[t + 2];
            if (fromItsCells(row)) {
                for (int c = 0; c < cells; c++) {
                    const CellShare& s = sharedCells[cell + c];
                    message.insert(message.end(), {double(s.row), double(s.column), double(s.zone),
                                                   s.weight, s.weightedValue, s.weightedArea});
                }
            } else {
                for (int q = 0; q < partials; q++) {
                    const RowPartial& s = rowPartials[partial + q];
                    message.insert(message.end(), {double(s.row), double(s.zone), s.weight,
                                                   s.weightedValue, s.weightedArea});
                }
            }
            // Both positions advance for every row, whichever form was sent, because the two lists
            // hold the entries of all own rows.
            partial += partials;
            cell += cells;
        }
    }

    sizes.assign(size, 0);
    starts.assign(size, 0);
    long long receivedCount = 0;
    for (int i = 0; i < size; i++) {
        long long n = 0;
        // The lengths follow from the gathered row entries: a shared row with 7 kept cells takes
        // 42 doubles, a row of one instance with 3 partials takes 15.
        for (int t = offsets[i]; t < offsets[i] + counts[i]; t += 4)
            n += fromItsCells(rowsOfAll[t])
                     ? static_cast<long long>(rowsOfAll[t + 2]) * CELL_DOUBLES
                     : static_cast<long long>(rowsOfAll[t + 1]) * PARTIAL_DOUBLES;
        sizes[i] = static_cast<int>(n);
        starts[i] = static_cast<int>(receivedCount);
        receivedCount += n;
    }
    received.resize(rank == 0 ? static_cast<size_t>(receivedCount) : 0);
    MPI_Gatherv(message.data(), static_cast<int>(message.size()), MPI_DOUBLE, received.data(),
                sizes.data(), starts.data(), MPI_DOUBLE, 0, MPI_COMM_WORLD);

    // From now on only the rows that several instances add to keep their
    // cells. Should a row be shared whose cells some instance did not keep
    // (the rows of a caller changed), it was summed from the instances'
    // partials this once, and every row keeps its cells again.
    bool partialsOfSharedRow = false;
    for (int t = 0; t < total; t += 4)
        if (holders(rowsOfAll[t]) > 1 && !allKept(rowsOfAll[t])) partialsOfSharedRow = true;
    keepAllCells = partialsOfSharedRow;
    for (size_t t = 0; t < ownRows.size(); t += 4) {
        const int row = ownRows[t];
        // A negative row cannot index keepRow, and keepsCellsOf always answers true for it.
        if (row < 0) continue;
        if (static_cast<size_t>(row) >= keepRow.size()) keepRow.resize(row + 1, 0);
        keepRow[row] = holders(row) > 1 ? 1 : 0;
    }

    // The other instances' records stay as the cells made them.
    if (rank != 0) {
        if (learning && !keepAllCells) releaseLearningScratch();
        return;
    }

    // The instance's own lists are reused for the received data; this is possible because its own
    // share is already in the message and comes back through the gather.
    rowPartials.clear();
    sharedCells.clear();
    size_t at = 0;
    for (int i = 0; i < size; i++) {
        // Walks the rows in the order in which each instance packed them. The position moves by
        // the same sizes as there, so a change to the packing must be made here too.
        for (int t = offsets[i]; t < offsets[i] + counts[i]; t += 4) {
            const int row = rowsOfAll[t];
            if (fromItsCells(row)) {
                for (int c = 0; c < rowsOfAll[t + 2]; c++, at += CELL_DOUBLES) {
                    const double* d = &received[at];
                    sharedCells.push_back(CellShare{static_cast<int>(d[0]), static_cast<int>(d[1]),
                                                    static_cast<int>(d[2]), d[3], d[4], d[5]});
                }
            } else {
                for (int q = 0; q < rowsOfAll[t + 1]; q++, at += PARTIAL_DOUBLES) {
                    const double* d = &received[at];
                    rowPartials.push_back(
                        RowPartial{static_cast<int>(d[0]), static_cast<int>(d[1]), d[2], d[3], d[4]});
                }
            }
        }
    }
    // Instances in ascending order and each one's cells in column order, so
    // the stable sort only interleaves them.
    std::stable_sort(sharedCells.begin(), sharedCells.end(),
                     [](const CellShare& a, const CellShare& b) {
                         return a.row != b.row ? a.row < b.row : a.column < b.column;
                     });
    // Shared rows are now turned into partials just as a single instance would have formed them.
    // Sorting by row then places them among the rows that arrived as partials.
    forEachRow(sharedCells.data(), sharedCells.size(),
               [&](const CellShare* a, const CellShare* b) { appendRowPartials(a, b, rowPartials); });
    std::stable_sort(rowPartials.begin(), rowPartials.end(),
                     [](const RowPartial& a, const RowPartial& b) { return a.row < b.row; });
    foldRowPartials(rowPartials);
    if (learning && !keepAllCells) releaseLearningScratch();
}

void zonalstatistic::releaseLearningScratch() {
    std::vector<CellShare>().swap(sharedCells);
    std::vector<double>().swap(message);
    std::vector<double>().swap(received);
    // Every own cell was kept until the shared rows were known. Held until
    // the next reset, the first step's cells of every statistic of every
    // module were alive at once (some 20 MB on each of eight instances of
    // the 100 m example); the runs keep only the shared rows' cells from
    // now on, so the rest goes back at once.
    std::vector<CellShare> kept;
    // Start positions are rewritten for the shortened list, so that the runs remain valid for
    // another reduction before the next reset. A dropped row is marked as not kept.
    for (RowRun& r : runs) {
        const bool keep = r.cellsKept && keepsCellsOf(r.row);
        const int first = static_cast<int>(kept.size());
        if (keep)
            kept.insert(kept.end(), keptCells.begin() + r.firstCell,
                        keptCells.begin() + r.firstCell + r.cellCount);
        r.firstCell = first;
        r.cellCount = keep ? r.cellCount : 0;
        r.cellsKept = keep;
    }
    keptCells.swap(kept);
}

void zonalstatistic::reduceZoneStatistics(int year, int month, int day, int hour, int minute,
                                          int reduceOverInstances) {
    if (kind == -1) return;
    // The last row has no following row to close it, so its cells are booked here.
    finishRowRun();
    int size = 1;
    if (reduceOverInstances > 0) MPI_Comm_size(MPI_COMM_WORLD, &size);
    const bool fromCells = recordsOnlyFromCells();
    if (size > 1) {
        reduceCellsOverInstances(fromCells);
    } else if (rank == 0 && fromCells) {
        // Summing in row order here as well gives one instance the same order of additions as the
        // reduction over several. Records that were written directly are left as they are.
        orderedStepPartials();
        foldRowPartials(rowPartials);
    }
    // Period sums, row buffer and file are handled on instance 0 alone.
    if (rank != 0) return;

    addPeriodSums(0);
    const bool rowDue = stepCounter == period;
    Row* row = rowDue ? &startRow(year, month, day, hour, minute) : nullptr;
    double s1 = 0.0;
    double s4 = 0.0;
    for (int k = 1; k <= zoneCount; k++) {
        const ZoneRecord& z = zones[k];
        const double v = z.weightSum > 0 ? z.count / z.weighted : 0.0;
        // The total covers all zones from 1 on, listed or not, and weights them by area: sums 6
        // and 4 over areas 2 and 8 have means 3 and 0.5, but the total is 10 / 10 = 1.
        s1 += z.count;
        s4 += z.weighted;
        if (rowDue) appendZoneColumn(*row, k, v);
    }
    const double total = s4 > 0 ? s1 / s4 : 0.0;
    // Has to come before endRow, which clears the stored sums once a row is complete.
    keepPeriodSums();
    if (rowDue) {
        columnCount++;
        row->values[columnCount] = total;
        view.values[columnCount] = total;
        endRow();
    }
}

void zonalstatistic::addPeriodSums(int firstZone) {
    if (period <= 1) return;
    // Sums keep adding up; weights and areas only where the row is a mean.
    const bool meanKind = kind == 1 || kind == 2 || kind == 5;
    for (int k = firstZone; k <= zoneCount; k++) {
        // Three steps with value sum 10 and area 2 end as 30 / 6 = 5 for a mean kind, but as 30 /
        // 2 = 15 for the others, whose area is that of the last step. The records themselves are
        // changed, so the next step must begin with resetZones.
        zones[k].count += accumulatedValues[k];
        if (meanKind) {
            zones[k].weightSum += accumulatedWeights[k];
            zones[k].weighted += accumulatedWeightedAreas[k];
        }
    }
}

void zonalstatistic::keepPeriodSums() {
    if (period <= 1) return;
    for (int k = 0; k <= zoneCount; k++) {
        // Assigned and not added, because addPeriodSums has already put the earlier steps into the
        // records.
        accumulatedWeights[k] = zones[k].weightSum;
        accumulatedValues[k] = zones[k].count;
        accumulatedWeightedAreas[k] = zones[k].weighted;
    }
}

zonalstatistic::Row& zonalstatistic::startRow(int year, int month, int day, int hour, int minute) {
    ensureRowBuffer();
    rowCount++;
    columnCount = 0;
    Row& row = rows[rowCount];
    // Rows count from 1 while the value block starts at 0: with 5 values per row, row 3 begins at
    // value 10. endRow empties a full buffer, so rowCount stays within the capacity here.
    row.values = &rowValues[static_cast<size_t>(rowCount - 1) * valuesPerRow];
    row.year = view.year = year;
    row.month = view.month = month;
    row.day = view.day = day;
    row.hour = view.hour = hour;
    row.minute = view.minute = minute;
    return row;
}

void zonalstatistic::appendZoneColumn(Row& row, int zonePosition, double value) {
    const bool allZones = kind == 2 || kind == 4;
    const bool listZones = kind == 5 || kind == 6;
    // columnCount doubles as the position in the output list, so zones must be offered in
    // ascending order and the list must follow that order. Kinds 1 and 3 add nothing here and get
    // only the total.
    if (allZones || (listZones && columnCount < listCount &&
                     static_cast<int>(zones[zonePosition].code) == outputList[columnCount + 1])) {
        columnCount++;
        row.values[columnCount] = value;
        view.values[columnCount] = value;
    }
}

void zonalstatistic::endRow() {
    if (period > 1) {
        accumulatedWeights.assign(zoneCount + 1, 0.0);
        accumulatedValues.assign(zoneCount + 1, 0.0);
        accumulatedWeightedAreas.assign(zoneCount + 1, 0.0);
    }
    stepCounter = 0;
    // Before the header exists the rows have to wait, since writing the header empties the file.
    if (headerWritten) writePendingRows();
    if (rowCount >= rowCapacity) writeStatisticBuffer();
}

void zonalstatistic::ensureRowBuffer() {
    // Only the instance that forms rows (instance 0) ever needs the buffer.
    if (rows) return;
    // The rows last: they mark the buffer as made.
    rowValues.assign(static_cast<size_t>(rowCapacity) * valuesPerRow);
    rows.assign(static_cast<size_t>(rowCapacity) + 1);
}

int zonalstatistic::firstFreeRegistryEntry(StatisticRegistryEntry* registry, int capacity) const {
    if (!registry) return -1;
    for (int i = 0; i < capacity; i++)
        if (registry[i].values == nullptr) return i;
    return -1;
}

// The order must be that in which appendZoneColumn fills a row, or headings and values would not
// match. For kinds 1 and 3 the result is empty.
std::vector<int> zonalstatistic::columnZones() const {
    std::vector<int> result;
    if (kind == 2 || kind == 4) {
        for (int k = 1; k <= zoneCount; k++) result.push_back(k);
    } else if (kind == 5 || kind == 6) {
        for (int j = 1; j <= listCount; j++) result.push_back(listToZone[j]);
    }
    return result;
}

int zonalstatistic::writeStatisticHeader(const char* title, const char* moduleName,
                                         StatisticRegistryEntry* registry, int capacity) {
    if (kind == -1 || rank != 0) return -1;
    return writeHeaderFile(title, moduleName, registry, capacity);
}

int zonalstatistic::writeHeaderFile(const char* title, const char* moduleName,
                                    StatisticRegistryEntry* registry, int capacity) {
    ignoreInterrupt();
    openStatisticFile("w");

    const int position = firstFreeRegistryEntry(registry, capacity);
    const std::vector<int> zonesOfColumns = columnZones();
    std::fputs("YY\tMM\tDD\tHH", file);
    if (minuteColumn) std::fputs("\tmm", file);
    int col = 0;
    for (int k : zonesOfColumns) {
        std::fprintf(file, "\t\"%.0lf\"", zones[k].code);
        startZoneColumn(++col, k);
    }
    writeMoreColumns(1, col);
    std::fputs("\n", file);

    std::snprintf(viewArrays.title.data(), viewArrays.title.size(), "%s_submodel:%s", title ? title : "",
                  moduleName ? moduleName : "");
    std::fprintf(file, "%s\n", viewArrays.title.data());

    std::fputs("--\t--\t--\t--", file);
    if (minuteColumn) std::fputs("\t--", file);
    // Reads the weights that startZoneColumn stored while the first header line was written, so
    // the two loops cannot change places.
    for (int c = 1; c <= col; c++) std::fprintf(file, "\t%.7lf", view.weights[c]);
    writeMoreColumns(3, col);
    std::fputs("\n", file);

    // Published after the columns are set, so the coupling sees the codes.
    const int result = publishViews(registry, capacity, position);
    closeStatisticFile();
    installInterruptHandler();
    headerWritten = true;
    // Rows formed before the header follow now. The file must be closed by then, because
    // writePendingRows opens it itself.
    if (rowCount > rowsWritten) writePendingRows();
    return result;
}

void zonalstatistic::startZoneColumn(int col, int zonePosition) {
    view.values[col] = 0.0;
    view.accumulator[col] = 0.0;
    view.zoneCodes[col] = static_cast<int>(zones[zonePosition].code);
    view.weights[col] = zones[zonePosition].areaFraction;
}

void zonalstatistic::writeMoreColumns(int headerLine, int zoneColumns) {
    if (headerLine == 1) {
        std::fputs("\ttot_average", file);
        return;
    }
    std::fputs("\t1.0000", file);
    // The total takes the entry after the last zone, with zone code 0 and weight 1. It is set on
    // the third header line only; the first line just writes the heading.
    const int col = zoneColumns + 1;
    view.values[col] = 0.0;
    view.accumulator[col] = 0.0;
    view.zoneCodes[col] = 0;
    view.weights[col] = 1.0;
}

int zonalstatistic::publishViews(StatisticRegistryEntry* registry, int /*capacity*/, int position) {
    if (position >= 0 && view.values) registry[position] = view;
    return position >= 0 ? position : 0;
}

void zonalstatistic::writeRowDate(const Row& r) {
    std::fprintf(file, "%2ld\t%2ld\t%2ld\t%2ld", static_cast<long>(r.year),
                 static_cast<long>(r.month), static_cast<long>(r.day), static_cast<long>(r.hour));
    if (minuteColumn) std::fprintf(file, "\t%2ld", static_cast<long>(r.minute));
}

void zonalstatistic::writePendingRows() {
    if (rowCount <= rowsWritten) return;
    ignoreInterrupt();
    // Closed after every row, so what is written has left the process.
    openStatisticFile("a+");
    for (int r = rowsWritten + 1; r <= rowCount; r++) {
        writeRowDate(rows[r]);
        // columnCount comes from the latest row and is used for all pending ones, which works
        // because every row of a statistic has the same number of columns.
        for (int v = 1; v <= columnCount; v++) {
            // A precision of 99 or more selects six significant digits instead of a fixed number
            // of decimals.
            if (precision >= 99)
                std::fprintf(file, "\t%.6g", rows[r].values[v]);
            else
                std::fprintf(file, "\t%.*f", precision, rows[r].values[v]);
        }
        std::fputc('\n', file);
    }
    closeStatisticFile();
    installInterruptHandler();
    rowsWritten = rowCount;
}

void zonalstatistic::writeStatisticBuffer() {
    if (kind == -1 || rowCount <= 0) return;
    *diag << "write " << fileName;
    writePendingRows();
    *diag << "(" << static_cast<long long>(columnCount + 2) * rowCount * 8 << " of "
          << STATISTIC_BUFFER_BYTES << " buffer-bytes)" << "[end-entry]";
    // Reset only after the message, which uses the counters. Setting rowsWritten back along with
    // rowCount lets the next row start at the front of the buffer.
    rowCount = 0;
    rowsWritten = 0;
    columnCount = 0;
}

void zonalstatistic::releaseStatistic() {
    if (kind == -1) return;
    // Rows still in the buffer are written while their arrays exist, and only if construction
    // succeeded.
    if (rowCount > 0 && constructed == 1) writeStatisticBuffer();
    rows.reset();
    rowValues.reset();
    viewArrays.release(view);
    std::vector<int>().swap(listToZone);
    std::vector<double>().swap(accumulatedWeights);
    std::vector<double>().swap(accumulatedValues);
    std::vector<double>().swap(accumulatedWeightedAreas);
    std::vector<CellShare>().swap(runCells);
    std::vector<RowRun>().swap(runs);
    std::vector<RowPartial>().swap(stepPartials);
    std::vector<CellShare>().swap(keptCells);
    std::vector<CellShare>().swap(sharedCells);
    std::vector<double>().swap(message);
    std::vector<double>().swap(received);
    std::vector<double>().swap(cellSums);
    std::vector<RowPartial>().swap(rowPartials);
    std::vector<int>().swap(zoneSlot);
    // Marks the statistic as off, so a second release does nothing and later calls return before
    // reaching the freed arrays.
    kind = -1;
}
