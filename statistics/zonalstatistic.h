// Statistics of one grid per zone, written as a tab-separated table: per
// step the owner resets the zone sums, adds its cells and reduces; instance
// 0 forms the zone values and, once per output period, appends a row to the
// file at once (once the header is written), so that a run stopped from
// outside keeps every completed row.
//
// The zone sums of a step do not depend on how the cells are split over
// instances: at the reduction each row's cells are summed in ascending
// column order into per-row, per-zone partials, and the partials are added
// into the zone records in ascending row order. A row whose cells lie on
// several instances is summed on instance 0 from the cells themselves.
#pragma once

#include <cstdio>
#include <vector>

#include "base/ZeroedBuffer.h"
#include "base/types.h"

class DiagStream;

constexpr int STATISTIC_REGISTRY_CAPACITY = 200;
constexpr int STATISTIC_BUFFER_BYTES = 2097152;
constexpr int STATISTIC_TITLE_SIZE = 2400;

// The latest row of a statistic as the external coupling sees it. The
// statistic owns the arrays; a registry entry is a copy of its view taken
// when the file is created. An entry is free while values is null.
struct StatisticRegistryEntry {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int columnCount = 0;            // zone columns + 1 for the total (1: total only)
    double* values = nullptr;       // 1-based
    double* accumulator = nullptr;  // 1-based, for the coupling
    double* weights = nullptr;      // 1-based area fractions, 1.0 for the total
    char* title = nullptr;          // title + "_submodel:" + module name
    int* zoneCodes = nullptr;       // 1-based, 0 for the total
};

// The arrays behind a registry view, owned by its statistic.
struct ViewArrays {
    std::vector<double> values, accumulator, weights;
    std::vector<int> zoneCodes;
    std::vector<char> title;

    // entries zeroed values (1-based, so one more than the columns) and a
    // title of titleSize characters; view points at them.
    void attach(StatisticRegistryEntry& view, int entries, int titleSize);
    // Frees the arrays; view no longer points at them.
    void release(StatisticRegistryEntry& view);
};

class zonalstatistic {
public:
    // code = kind * 1000 + period; 1000 or less: inactive, every operation
    // does nothing. *zoneHolder is the caller's ZoneRecord array (records
    // 0..zoneCount, code and area fraction filled). fileName is the
    // caller's TEXT_BUFFER buffer; a relative name gets outputDirectory in
    // front of it in place. Never throws: *errorCode 1 on failure.
    zonalstatistic(int* errorCode, DiagStream* diag, StatisticRegistryEntry* registry,
                   int registryCapacity, double** cellWeights, int gridRows, int gridColumns,
                   ZoneRecord** zoneHolder, int zoneCount, int code, int precision, char* fileName,
                   const char* outputDirectory, int listCount, int* outputList, bool minuteColumn);
    // Owners call releaseStatistic and then delete.
    virtual ~zonalstatistic() = default;

    virtual void openStatisticFile(const char* mode);
    virtual void closeStatisticFile();
    // Writes the rows not yet in the file and reports the rows formed since
    // the last report to the diagnostics.
    virtual void writeStatisticBuffer();
    // The records follow every added cell at once, so an owner may read them
    // during the step; the reduction then rebuilds the sums in row and column
    // order. Callers add row after row (the usual row-then-column loop); the
    // cells of one row may come in any column order. A row whose cells come
    // in several separate runs is summed run by run in call order.
    virtual void addZoneValue(int row, int column, int zonePosition, double value, double weight);
    virtual void resetZones();
    // Collective over the instances when reduceOverInstances > 0. An owner
    // that changed the records itself during the step (added to them or
    // cleared them) on any instance gets its records summed as they are,
    // in no fixed order, instead of the rebuilt sums.
    virtual void reduceZoneStatistics(int year, int month, int day, int hour, int minute,
                                      int reduceOverInstances);
    // Instance 0 only: creates the file, writes the three header lines and
    // publishes the view. Returns the registry position (0 when none was
    // free) or -1 when it did nothing.
    virtual int writeStatisticHeader(const char* title, const char* moduleName,
                                     StatisticRegistryEntry* registry, int capacity);
    virtual void releaseStatistic();

    // Which rows this instance's cells may share with another instance's,
    // from the decomposition (by row, nonzero: may share; rows beyond the
    // vector: may share). Without it the first step keeps every cell added,
    // to learn the shared rows at its reduction; with it only the cells of
    // these rows. The reduction learns the rows all the same. Before the
    // first addition; an empty vector changes nothing.
    void presetSharedRows(std::vector<unsigned char> rows);

    bool isActive() const { return kind != -1; }
    const StatisticRegistryEntry& getView() const { return view; }
    int getRowCount() const { return rowCount; }

protected:
    // Plain data: the buffer holds zeroed rows without constructing them.
    struct Row {
        int year, month, day, hour, minute;
        double* values;  // 1-based, into rowValues
    };


    void ensureRowBuffer();
    int firstFreeRegistryEntry(StatisticRegistryEntry* registry, int capacity) const;
    // The zone positions of the row's columns: every zone for kinds 2 and 4,
    // the output-list zones for 5 and 6, none otherwise.
    std::vector<int> columnZones() const;
    void writeRowDate(const Row& row);
    // Fields 1, 2 and 5 of records 0..zoneCount := 0.
    void clearZoneSums();

    // A period of several steps: adds the sums kept from its earlier steps
    // to records firstZone..zoneCount, keeps the records' sums for the next
    // step.
    void addPeriodSums(int firstZone);
    void keepPeriodSums();
    // A row of the table: the next buffer row with its date (also the
    // view's); the zone's value as the next column when the zone has one;
    // the end of the period (and the buffer written when full).
    Row& startRow(int year, int month, int day, int hour, int minute);
    void appendZoneColumn(Row& row, int zonePosition, double value);
    void endRow();

    // The header file (instance 0, active statistic): the three lines, the
    // views' columns, the publication. Returns publishViews' result.
    int writeHeaderFile(const char* title, const char* moduleName,
                        StatisticRegistryEntry* registry, int capacity);
    // What a derived table changes in the header: how zone column col
    // (1-based) of zone position k sets up the views (its weight is the one
    // the third line shows), the columns after the zone columns on header
    // line 1 and 3 (here the total), and which views go into the registry
    // at the first free entry `position` (-1: none is free).
    virtual void startZoneColumn(int col, int zonePosition);
    virtual void writeMoreColumns(int headerLine, int zoneColumns);
    virtual int publishViews(StatisticRegistryEntry* registry, int capacity, int position);

    // One added cell of the current step: its three contributions to the
    // record fields 1, 2 and 5.
    struct CellShare {
        int row, column, zone;
        double weight, weightedValue, weightedArea;
    };
    // The sums of one zone over the cells of one row.
    struct RowPartial {
        int row, zone;
        double weight, weightedValue, weightedArea;
    };
    // One uninterrupted run of additions to one row: its partials and, where
    // the row's cells are kept, its cells.
    struct RowRun {
        int row;
        int firstPartial, partialCount;
        int firstCell, cellCount;
        bool cellsKept;
    };
    // True when the records hold exactly what addZoneValue put there.
    bool recordsOnlyFromCells() const;
    // Closes the run of the row being added: its cells in column order
    // become per-zone partials; the cells themselves are kept only where
    // another instance may hold cells of the same row.
    void finishRowRun();
    // Appends the partials of the cells [first, last) of one row, which are
    // in ascending column order, to out.
    void appendRowPartials(const CellShare* first, const CellShare* last,
                           std::vector<RowPartial>& out);
    // Fields 1, 2 and 5 of the records := the partials added in the order
    // given (ascending row order).
    void foldRowPartials(const std::vector<RowPartial>& partials);
    // The step's partials in ascending row order (runs of one row in call
    // order) into rowPartials.
    void orderedStepPartials();
    // Replaces the records' sums by the row-ordered sums of every
    // instance's cells (instance 0 only; collective).
    void reduceCellsOverInstances(bool ownRecordsFromCells);
    bool keepsCellsOf(int row) const;
    // After the reduction that learned the shared rows: the room its
    // every-cell scratch took goes back, and the runs keep only the cells of
    // the shared rows.
    void releaseLearningScratch();
    // Appends the rows formed but not yet in the file to it (instance 0).
    void writePendingRows();

    int constructed = 0;
    bool minuteColumn = false;
    DiagStream* diag = nullptr;
    ZoneRecord* zones = nullptr;
    // Rows never formed take no memory: most of the buffer, since rows go
    // to the file after every completed row once the header is there.
    ZeroedBuffer<Row> rows;          // 1..rowCapacity
    ZeroedBuffer<double> rowValues;  // rowCapacity blocks of valuesPerRow
    int valuesPerRow = 0;
    StatisticRegistryEntry view;
    ViewArrays viewArrays;
    int rowCapacity = 0;
    int rowCount = 0;
    int columnCount = 0;
    double** cellWeights = nullptr;
    int gridRows = 0;
    int gridColumns = 0;
    double weightThreshold = -9999.0;
    int zoneCount = 0;
    int precision = 0;
    int kind = -1;
    int period = 0;
    int listCount = 0;
    int* outputList = nullptr;
    std::vector<int> listToZone;
    char* fileName = nullptr;
    const char* outputDirectory = nullptr;
    FILE* file = nullptr;
    int stepCounter = 0;
    int rank = 0;
    std::vector<double> accumulatedWeights, accumulatedValues, accumulatedWeightedAreas;
    // The additions of a step never grow a record per cell: each run of one
    // row is folded into per-zone partials when the row changes. Only rows
    // that another instance also adds to keep their cells until the
    // reduction, which must sum such a row in column order across the
    // instances; which rows those are is learned at the first reduction
    // (until then every cell is kept, or those of the rows the owner
    // preset from the decomposition) and stays fixed, since callers add
    // every own cell of the zone grid, missing values included.
    std::vector<CellShare> runCells;       // the current row run, call order
    int runRow = -1;
    bool runOrdered = true;
    std::vector<RowRun> runs;              // the step's row runs in call order
    std::vector<RowPartial> stepPartials;  // the runs' partials
    std::vector<CellShare> keptCells;      // the cells of the runs that keep them
    std::vector<unsigned char> keepRow;    // by row: cells kept (rows beyond: keepRowsBeyond)
    bool keepRowsBeyond = false;
    bool keepAllCells = false;             // every row keeps its cells
    bool rowsOrdered = true;               // runs in ascending, distinct rows
    std::vector<double> cellSums;          // 3 per record: fields 1, 2, 5 from the cells alone
    std::vector<RowPartial> rowPartials;   // scratch of the reduction
    std::vector<int> zoneSlot;             // scratch: zone -> partial of the current row
    // Scratch of the reduction over instances, kept between steps.
    std::vector<int> ownRows, headers, counts, offsets, rowsOfAll, sortedRows, sizes, starts;
    std::vector<double> message, received;
    std::vector<CellShare> sharedCells;
    int rowsWritten = 0;                   // rows 1..rowsWritten of the buffer are in the file
    bool headerWritten = false;
};
