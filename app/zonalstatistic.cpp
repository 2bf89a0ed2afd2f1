/*
 * Forms weighted means or sums for zones and for the whole area over an interval of steps, and
 * writes them as tab-separated rows to a text file. In each step resetZones comes first,
 * addZoneValue then gathers values, and reduceZoneStatistics merges the MPI ranks and, on rank 0,
 * forms a row once the interval is complete. Rows wait in memory until the buffer is full or
 * releaseStatistic flushes them. writeStatisticHeader has to run before the first flush, because
 * it recreates the file that flushes append to. Zones, list entries, rows and columns count from
 * 1.
 */
#include "app/zonalstatistic.h"

#include <mpi.h>

#include <cstring>
#include <new>
#include <string>

#include "base/DiagStream.h"
#include "base/MPIDistribution.h"
#include "base/interrupt.h"
#include "base/modelobject.h"
#include "base/platform.h"

// Reports failure through errorCode and constructed instead of letting exceptions out. The zone
// records, the weights grid, the output list and the file name stay in the caller's memory, so
// they must outlive this object.
zonalstatistic::zonalstatistic(int* errorCode, DiagStream* diagStream,
                               StatisticRegistryEntry* /*registry*/, int /*registryCapacity*/,
                               double** weightsGrid, int rowsOfGrid, int columnsOfGrid,
                               ZoneRecord** zoneHolder, int zones_, int code, int precision_,
                               char* fileName_, const char* outputDirectory_, int listCount_,
                               int* outputList_, bool minuteColumn_) {
    *errorCode = 0;
    diag = diagStream;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    // A kind of -1 switches the object off: the accumulating and writing methods then return at
    // once, and the remaining members are not set up here.
    if (code <= 1000) {
        kind = -1;
        constructed = 1;
        return;
    }
    try {
        cellWeights = weightsGrid;
        gridRows = rowsOfGrid;
        gridColumns = columnsOfGrid;
        // The code packs two numbers: 2024 gives kind 2 and period 24, so one row covers 24 steps.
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

        // No separator is inserted, so the directory must end with one: "out/" and "q.txt" give
        // "out/q.txt". The result overwrites the caller's buffer, which therefore needs room for
        // TEXT_BUFFER bytes; the cut leaves space for the terminator.
        if (outputDirectory && outputDirectory[0] != '\0' && !isAbsolutePath(fileName)) {
            std::string full = std::string(outputDirectory) + fileName;
            if (full.size() > TEXT_BUFFER - 1) full.resize(TEXT_BUFFER - 1);
            std::memcpy(fileName, full.c_str(), full.size() + 1);
        }

        if (listCount > 0) {
            listToZone.assign(listCount + 1, 0);
            for (int j = 1; j <= listCount; j++) {
                // The search can start at j because in a list that follows zone order without
                // duplicates, entry j cannot lie before zone j. reduceZoneStatistics relies on the
                // same order when it fills the columns.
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
            // A row is budgeted as c zone values plus the total at 8 bytes each, and 16 bytes for
            // the date. With c = 3 that is 48 bytes, while valuesPerRow is 5: slot 0 stays unused,
            // 1 to 3 hold zones and 4 the total.
            rowCapacity = STATISTIC_BUFFER_BYTES / ((c + 1) * 8 + 16);
            if (rowCapacity < 1) rowCapacity = 1;
            valuesPerRow = c + 2;
            view.columnCount = c + 1;
        }
        rowCount = 0;
        viewValues.assign(valuesPerRow, 0.0);
        viewAccumulator.assign(valuesPerRow, 0.0);
        viewWeights.assign(valuesPerRow, 0.0);
        viewZoneCodes.assign(valuesPerRow, 0);
        titleBuffer.assign(STATISTIC_TITLE_SIZE, '\0');
        // These pointers refer to the vectors above, so the vectors must not be resized while the
        // view is in use.
        view.values = viewValues.data();
        view.accumulator = viewAccumulator.data();
        view.weights = viewWeights.data();
        view.zoneCodes = viewZoneCodes.data();
        view.title = titleBuffer.data();

        for (int k = 0; k <= zoneCount; k++) {
            zones[k].weightSum = 0;
            zones[k].count = 0;
            zones[k].weighted = 0;
        }
        // Sized only for intervals of several steps; reduceZoneStatistics touches these arrays
        // under the same condition.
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
    if (!file) {
        *diag << "FATAL: error opening \n" << fileName << "[end-entry]";
        throw 15;
    }
}

// The member is cleared before closing, so a throw leaves no stale handle behind. The result is
// checked because buffered output may fail only at this point.
void zonalstatistic::closeStatisticFile() {
    FILE* f = file;
    file = nullptr;
    if (f && std::fclose(f) != 0) {
        *diag << "FATAL: cannot close " << fileName << "[end-entry]";
        throw 16;
    }
}

// Despite its name, count holds the sum of weighted values, and weighted holds the divisor. With
// value 10, weight 2 and cell weight 0.5, count grows by 10 and weighted by 1, which keeps the
// mean at 10. Cells outside the grid or not above the threshold use weight alone. The index p is
// not checked and must lie within 0 to zoneCount.
void zonalstatistic::addZoneValue(int row, int column, int p, double value, double weight) {
    if (kind == -1) return;
    // A missing value must never enter a zone mean or sum.
    if (value <= NODATA + 1.0) return;
    ZoneRecord& z = zones[p];
    z.weightSum += weight;
    if (row >= 1 && row <= gridRows && column >= 1 && column <= gridColumns && cellWeights &&
        cellWeights[row] && cellWeights[row][column] > weightThreshold) {
        const double a = cellWeights[row][column];
        z.weighted += a * weight;
        z.count += value * a * weight;
    } else {
        z.weighted += weight;
        z.count += value * weight;
    }
}

// Must run exactly once per step, before any value is added, since it also advances the counter
// that decides when a row is due. Clearing matters on rank 0 in particular, where the records
// still hold the interval's running sums after a reduction.
void zonalstatistic::resetZones() {
    if (kind == -1) return;
    stepCounter++;
    for (int k = 0; k <= zoneCount; k++) {
        zones[k].weightSum = 0;
        zones[k].count = 0;
        zones[k].weighted = 0;
    }
}

void zonalstatistic::reduceZoneStatistics(int year, int month, int day, int hour, int minute,
                                          int reduceOverInstances) {
    if (kind == -1) return;
    // Stands before the rank test so that the other ranks also reach the reduction; only rank 0
    // goes on to form results.
    if (reduceOverInstances > 0) MPIReduceRecords(zones, zoneCount, true);
    if (rank != 0) return;

    const bool meanKind = kind == 1 || kind == 2 || kind == 5;
    if (period > 1) {
        // Adds the earlier steps of the interval to the current one. Mean kinds also add up the
        // divisors; other kinds keep the divisor of the latest step and so yield a sum. Two steps
        // with values 4 and 6 at weight 1 give 10 / 2 = 5 for a mean kind and 10 / 1 = 10
        // otherwise.
        for (int k = 0; k <= zoneCount; k++) {
            zones[k].count += accumulatedValues[k];
            if (meanKind) {
                zones[k].weightSum += accumulatedWeights[k];
                zones[k].weighted += accumulatedWeightedAreas[k];
            }
        }
    }
    const bool rowDue = stepCounter == period;
    Row* row = nullptr;
    if (rowDue) {
        ensureRowBuffer();
        rowCount++;
        row = &rows[rowCount];
        row->year = view.year = year;
        row->month = view.month = month;
        row->day = view.day = day;
        row->hour = view.hour = hour;
        row->minute = view.minute = minute;
        columnCount = 0;
    }
    const bool allZones = kind == 2 || kind == 4;
    const bool listZones = kind == 5 || kind == 6;
    double s1 = 0.0;
    double s4 = 0.0;
    for (int k = 1; k <= zoneCount; k++) {
        const ZoneRecord& z = zones[k];
        // A zone that received no weight yields 0 instead of a division by zero.
        const double v = z.weightSum > 0 ? z.count / z.weighted : 0.0;
        s1 += z.count;
        s4 += z.weighted;
        if (!rowDue) continue;
        // columnCount + 1 points at the next list entry expected, so a single pass over the zones
        // fills the columns. The test against listCount comes first to keep the index within the
        // list.
        if (allZones ||
            (listZones && columnCount < listCount &&
             static_cast<int>(z.code) == outputList[columnCount + 1])) {
            columnCount++;
            row->values[columnCount] = v;
            view.values[columnCount] = v;
        }
    }
    // Weighted over zones rather than averaged from their means: sums 30 and 20 with divisors 3
    // and 1 give 50 / 4 = 12.5, not 15. Zone 0 is left out.
    const double total = s4 > 0 ? s1 / s4 : 0.0;
    if (period > 1) {
        for (int k = 0; k <= zoneCount; k++) {
            // Plain assignment is right here, because the records already include the earlier
            // steps.
            accumulatedWeights[k] = zones[k].weightSum;
            accumulatedValues[k] = zones[k].count;
            accumulatedWeightedAreas[k] = zones[k].weighted;
        }
    }
    if (rowDue) {
        columnCount++;
        row->values[columnCount] = total;
        view.values[columnCount] = total;
        if (period > 1) {
            accumulatedWeights.assign(zoneCount + 1, 0.0);
            accumulatedValues.assign(zoneCount + 1, 0.0);
            accumulatedWeightedAreas.assign(zoneCount + 1, 0.0);
        }
        stepCounter = 0;
        // Flushing as soon as the last row is used keeps the next rowCount++ within the buffer.
        if (rowCount >= rowCapacity) writeStatisticBuffer();
    }
}

void zonalstatistic::ensureRowBuffer() {
    // Only the instance that forms rows (instance 0) ever needs the buffer.
    if (!rows.empty()) return;
    // One extra element, because row 0 is unused. Each row points into the shared rowValues block,
    // which must therefore keep its size; with 5 values per row, row 2 starts at index 5.
    rows.resize(rowCapacity + 1);
    rowValues.assign(static_cast<size_t>(rowCapacity) * valuesPerRow, 0.0);
    for (int r = 1; r <= rowCapacity; r++)
        rows[r].values = &rowValues[static_cast<size_t>(r - 1) * valuesPerRow];
}

int zonalstatistic::firstFreeRegistryEntry(StatisticRegistryEntry* registry, int capacity) const {
    if (!registry) return -1;
    for (int i = 0; i < capacity; i++)
        if (registry[i].values == nullptr) return i;
    return -1;
}

std::vector<int> zonalstatistic::columnZones() const {
    std::vector<int> result;
    if (kind == 2 || kind == 4) {
        for (int k = 1; k <= zoneCount; k++) result.push_back(k);
    } else if (kind == 5 || kind == 6) {
        for (int j = 1; j <= listCount; j++) result.push_back(listToZone[j]);
    }
    return result;
}

// Returns -1 when switched off or not on rank 0, otherwise the registry position, or 0 if no entry
// was free. Mode "w" discards existing content, so a later call would erase rows already written.
int zonalstatistic::writeStatisticHeader(const char* title, const char* moduleName,
                                         StatisticRegistryEntry* registry, int capacity) {
    if (kind == -1 || rank != 0) return -1;
    ignoreInterrupt();
    openStatisticFile("w");

    const int position = firstFreeRegistryEntry(registry, capacity);
    const std::vector<int> zonesOfColumns = columnZones();
    std::fputs("YY\tMM\tDD\tHH", file);
    if (minuteColumn) std::fputs("\tmm", file);
    int col = 0;
    for (int k : zonesOfColumns) {
        std::fprintf(file, "\t\"%.0lf\"", zones[k].code);
        col++;
        view.values[col] = 0.0;
        view.accumulator[col] = 0.0;
        view.zoneCodes[col] = static_cast<int>(zones[k].code);
    }
    std::fputs("\ttot_average\n", file);

    std::snprintf(titleBuffer.data(), titleBuffer.size(), "%s_submodel:%s", title ? title : "",
                  moduleName ? moduleName : "");
    std::fprintf(file, "%s\n", titleBuffer.data());

    std::fputs("--\t--\t--\t--", file);
    if (minuteColumn) std::fputs("\t--", file);
    col = 0;
    for (int k : zonesOfColumns) {
        std::fprintf(file, "\t%.7lf", zones[k].areaFraction);
        view.weights[++col] = zones[k].areaFraction;
    }
    std::fputs("\t1.0000\n", file);
    col++;
    view.values[col] = 0.0;
    view.accumulator[col] = 0.0;
    view.zoneCodes[col] = 0;
    view.weights[col] = 1.0;

    // Published after the columns are set, so the coupling sees the codes.
    if (position >= 0 && view.values) registry[position] = view;
    closeStatisticFile();
    installInterruptHandler();
    return position >= 0 ? position : 0;
}

void zonalstatistic::writeRowDate(const Row& r) {
    std::fprintf(file, "%2ld\t%2ld\t%2ld\t%2ld", static_cast<long>(r.year),
                 static_cast<long>(r.month), static_cast<long>(r.day), static_cast<long>(r.hour));
    if (minuteColumn) std::fprintf(file, "\t%2ld", static_cast<long>(r.minute));
}

void zonalstatistic::writeStatisticBuffer() {
    // Ranks other than 0 never form rows, so they leave here without opening the file.
    if (kind == -1 || rowCount <= 0) return;
    ignoreInterrupt();
    *diag << "write " << fileName;
    openStatisticFile("a+");
    for (int r = 1; r <= rowCount; r++) {
        writeRowDate(rows[r]);
        for (int v = 1; v <= columnCount; v++) {
            // From 99 upwards, precision selects six significant digits instead of fixed decimals:
            // 0.00001234 prints as 1.234e-05, whereas precision 2 gives 0.00.
            if (precision >= 99)
                std::fprintf(file, "\t%.6g", rows[r].values[v]);
            else
                std::fprintf(file, "\t%.*f", precision, rows[r].values[v]);
        }
        std::fputc('\n', file);
    }
    closeStatisticFile();
    *diag << "(" << static_cast<long long>(columnCount + 2) * rowCount * 8 << " of "
          << STATISTIC_BUFFER_BYTES << " buffer-bytes)" << "[end-entry]";
    installInterruptHandler();
    rowCount = 0;
    columnCount = 0;
}

void zonalstatistic::releaseStatistic() {
    if (kind == -1) return;
    // Pending rows must be written before the vectors they live in are released. Steps of an
    // interval that is still incomplete have no row yet and are not written.
    if (rowCount > 0 && constructed == 1) writeStatisticBuffer();
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<Row>().swap(rows);
    std::vector<double>().swap(rowValues);
    std::vector<double>().swap(viewValues);
    std::vector<double>().swap(viewAccumulator);
    std::vector<double>().swap(viewWeights);
    std::vector<int>().swap(viewZoneCodes);
    std::vector<char>().swap(titleBuffer);
    std::vector<int>().swap(listToZone);
    std::vector<double>().swap(accumulatedWeights);
    std::vector<double>().swap(accumulatedValues);
    std::vector<double>().swap(accumulatedWeightedAreas);
    view.values = view.accumulator = view.weights = nullptr;
    view.zoneCodes = nullptr;
    view.title = nullptr;
    // Makes a second release, and later calls to the accumulating and writing methods, return
    // without effect.
    kind = -1;
}
