/*
 * Forms one table row of runoff per output period from the zone records and, at the end of the
 * run, appends goodness-of-fit numbers to the same file. The base class drives the header: its
 * writeHeaderFile calls back into startZoneColumn, writeMoreColumns and publishViews, which fill
 * the routed and the observed view side by side. The period logic is shared too, so the base's
 * resetZones has to run before each step's values for the step counter to reach the period.
 */
#include "statistics/routstatistic.h"

#include <cstdio>
#include <cstring>

#include "base/interrupt.h"

routstatistic::routstatistic(int* errorCode, DiagStream* diagStream,
                             StatisticRegistryEntry* registry, int registryCapacity,
                             ZoneRecord** zoneHolder, double* areas_, int zones_, int code,
                             char* fileName_, const char* outputDirectory_, int listCount_,
                             int* outputList_, bool minuteColumn_)
    : zonalstatistic(errorCode, diagStream, registry, registryCapacity, nullptr, 1, 1, zoneHolder,
                     zones_, code, 5, fileName_, outputDirectory_, listCount_, outputList_,
                     minuteColumn_) {
    // Codes up to 1000 switch the statistic off and leave the view without arrays, so the second
    // view is built only for an active statistic that the base constructor completed.
    if (code > 1000 && *errorCode == 0) {
        // The routed table has no total column.
        view.columnCount -= 1;
        int observedColumns;
        if (kind == 2 || kind == 4)
            observedColumns = zoneCount;
        else if (kind == 1 || kind == 3)
            observedColumns = 1;
        else
            observedColumns = listCount;
        // Columns count from 1 and index 0 stays unused. With kind 2 and 3 zones this gives 5
        // entries, of which 1 to 3 hold zones.
        const int entries = (kind == 1 || kind == 3) ? 2 : observedColumns + 2;
        observedView.columnCount = observedColumns;
        observedArrays.attach(observedView, entries, 500);
        std::strcpy(observedView.title, "observed Runoff");
    }
    areas = areas_;
}

int routstatistic::writeStatisticHeader(const char* title, const char* moduleName,
                                        StatisticRegistryEntry* registry, int capacity) {
    if (kind == -1) return 0;
    return writeHeaderFile(title, moduleName, registry, capacity);
}

void routstatistic::startZoneColumn(int col, int zonePosition) {
    const int zoneCode = static_cast<int>(zones[zonePosition].code);
    const double area = areas ? areas[zonePosition] : 0.0;
    view.values[col] = 0.0;
    view.zoneCodes[col] = zoneCode;
    view.weights[col] = area;
    observedView.values[col] = 0.0;
    observedView.zoneCodes[col] = zoneCode;
    observedView.weights[col] = area;
}

// Stays empty so that the header gets neither a heading nor a weight for a total column, in line
// with the column count lowered in the constructor.
void routstatistic::writeMoreColumns(int /*headerLine*/, int /*zoneColumns*/) {}

int routstatistic::publishViews(StatisticRegistryEntry* registry, int capacity, int position) {
    if (position < 0) return 0;
    if (view.values) registry[position] = view;
    // The observed view goes only into the directly following entry and never overwrites a used
    // one. A successful return is at least 1, which keeps 0 free as the sign of failure.
    if (position + 1 < capacity && registry[position + 1].values == nullptr && observedView.values) {
        registry[position + 1] = observedView;
        return position + 1;
    }
    return 0;
}

void routstatistic::reduceRunoffStatistics(int year, int month, int day, int hour, int minute) {
    if (kind == -1) return;
    addPeriodSums(1);
    // With a period of 3, steps 1 and 2 only store their running sums; step 3 has them added in
    // and forms the row.
    if (stepCounter != period) {
        keepPeriodSums();
        return;
    }
    Row& row = startRow(year, month, day, hour, minute);
    observedView.year = year;
    observedView.month = month;
    observedView.day = day;
    observedView.hour = hour;
    observedView.minute = minute;
    for (int k = 1; k <= zoneCount; k++) {
        const ZoneRecord& z = zones[k];
        // The weight sum cancels out, leaving count / weighted: with 2, 4 and 10 for weightSum,
        // weighted and count, 0.5 * 5 = 2.5. A zone without weight gives 0.
        const double v = z.weightSum > 0 ? (z.weightSum / z.weighted) * (z.count / z.weightSum) : 0.0;
        appendZoneColumn(row, k, v);
    }
    endRow();
}

namespace {

double observedVariance(const EfficiencyAccumulator& a) {
    // Sample variance from running sums: the values 1, 2, 3 have sum 6 and squares 14, so (14 - 36
    // / 3) / 2 = 1.
    return a.observedCount > 2
               ? (a.observedSquares - a.observedSum * a.observedSum / a.observedCount) /
                     (a.observedCount - 1)
               : 0.0;
}

// 1 - (mean squared error) / (observed variance): the share of the observed
// variance that the simulation explains.
double rSquare(const EfficiencyAccumulator& a) {
    const double vo = observedVariance(a);
    const double ve = a.pairCount > 2 ? a.differenceSquares / (a.pairCount - 1) : 0.0;
    return (vo == 0.0 || ve == 0.0) ? 1.0 : 1.0 - ve / vo;
}

// As rSquare with the variance of the errors, which forgives a constant bias.
double coefficientOfVariation(const EfficiencyAccumulator& a) {
    const double vo = observedVariance(a);
    // Differences of 2, 2, 2 have sum 6 and squares 12, so 12 - 36 / 3 = 0 and the result is 1.0,
    // while rSquare would use 12 / 2 = 6 as the error.
    const double vc = a.pairCount > 2 ? (a.differenceSquares -
                                         a.differenceSum * a.differenceSum / a.pairCount) /
                                            (a.pairCount - 1)
                                      : 0.0;
    return (vo == 0.0 || vc == 0.0) ? 1.0 : 1.0 - vc / vo;
}

}  // namespace

void routstatistic::writeEfficiencyCriteria(EfficiencyAccumulator** linear,
                                            EfficiencyAccumulator** logarithmic) {
    if (kind == -1) return;
    // Buffered rows go out first, so that the criteria follow the last row of the table.
    writeStatisticBuffer();
    ignoreInterrupt();
    openStatisticFile("a+");
    const char* const separator = "----------------------\n";
    std::fputs(separator, file);
    struct Block {
        const char* label;
        const char* labelAtZero;
        EfficiencyAccumulator** sums;
        bool coefficient;
    };
    const Block blocks[4] = {{"lin. R-square\t%d", "LIN. R-SQUARE\t%d", linear, false},
                             {"log. R-square\t%d", "LOG. R-SQUARE\t%d", logarithmic, false},
                             {"coeff.var.lin\t%d", "COEFF.VAR.LIN\t%d", linear, true},
                             {"coeff.var.log\t%d", "COEFF.VAR.LOG\t%d", logarithmic, true}};
    const std::vector<int> zonesOfColumns = columnZones();
    for (int b = 0; b < 4; b++) {
        for (int s = -10; s <= 10; s++) {
            std::fprintf(file, s == 0 ? blocks[b].labelAtZero : blocks[b].label, s);
            const EfficiencyAccumulator* sums = blocks[b].sums[s + 10];
            for (int k : zonesOfColumns) {
                const double criterion =
                    blocks[b].coefficient ? coefficientOfVariation(sums[k]) : rSquare(sums[k]);
                std::fprintf(file, "\t%.*lf", precision - 1, criterion);
            }
            if (b == 2 && s == 0) {
                // The bias-free efficiency of each gauge becomes its zone value.
                for (int k = 1; k <= zoneCount; k++) {
                    // At this point sums is the linear table's row for shift 0. The loop covers
                    // every zone, not just the printed columns, and replaces the runoff sums in
                    // the records, so no row may be formed from them afterwards.
                    zones[k].count = coefficientOfVariation(sums[k]);
                    zones[k].weightSum = 1.0;
                }
            }
            std::fputs("\n", file);
        }
        std::fputs(separator, file);
    }
    closeStatisticFile();
    installInterruptHandler();
}

void routstatistic::releaseStatistic() {
    // Tested before the base release, which sets kind to -1.
    if (kind != -1) {
        observedArrays.release(observedView);
        observedView = StatisticRegistryEntry();
    }
    zonalstatistic::releaseStatistic();
}
