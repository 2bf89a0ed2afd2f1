/*
 * Numbers the regions of a region grid and computes weight grids, so that a cell near a border
 * takes part in up to three regions. makeRegionWeightGrids drives the work: it finds or makes the
 * region grid, reads the transition distance, has rankRegions build and broadcast the region
 * table, registers the layer grids, lets instance 0 fill them in generateRegionWeights, and then
 * distributes them. The region count decides the number of layers, so the ranking must come first.
 * The table stays in the model object until releaseRegionTable.
 */
#include "config/Regions.h"

#include <mpi.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "base/ControlSections.h"
#include "base/DiagStream.h"
#include "base/Errors.h"
#include "config/DerivedGrids.h"
#include "config/MessageText.h"

namespace {

const char* fileOf(const modelobject& mo, int position) {
    const char* name = position > 0 ? mo.gridTable[position].fileName : nullptr;
    return name ? name : "";
}

// The control file is open only while the section is read; it is closed
// again on every way out.
struct ControlFileGuard {
    modelobject& mo;
    explicit ControlFileGuard(modelobject& owner) : mo(owner) {}
    ~ControlFileGuard() {
        if (mo.controlFile) std::fclose(mo.controlFile);
        mo.controlFile = nullptr;
    }
    void close() {
        FILE* file = mo.controlFile;
        // Cleared before fclose, so that the destructor does not close the same file a second time
        // when the failure is raised.
        mo.controlFile = nullptr;
        if (std::fclose(file) != 0) {
            fatalError(mo.diag, messageText("FATAL: error closing ", mo.controlFileName).c_str(), ErrorCode::FileClose);
        }
    }
};

// Describes RegionRecord to MPI by its real field offsets, so padding between fields does no harm.
// A field added to the record must be added here as well, or the other instances will not receive
// it. The caller frees the type.
MPI_Datatype newRegionRecordType() {
    int lengths[5] = {1, 1, 1, 1, 1};
    MPI_Aint offsets[5] = {offsetof(RegionRecord, meanRow), offsetof(RegionRecord, meanColumn),
                           offsetof(RegionRecord, meanRowExact), offsetof(RegionRecord, meanColumnExact),
                           offsetof(RegionRecord, cellTotal)};
    MPI_Datatype types[5] = {MPI_INT32_T, MPI_INT32_T, MPI_DOUBLE, MPI_DOUBLE, MPI_DOUBLE};
    MPI_Datatype record;
    MPI_Type_create_struct(5, lengths, offsets, types, &record);
    MPI_Type_commit(&record);
    return record;
}

// The table on instance 0; returns the failure code (0 when none).
int buildRegionTable(modelobject& mo, int position) {
    const GridGeometry& g = mo.geometry;
    const double nodata = g.nodata;
    double** zone = mo.gridTable[1].data;
    double** region = mo.gridTable[position].data;
    const char* file = fileOf(mo, position);
    std::vector<char> seen(MAX_REGION_CODE + 1, 0);
    int count = 0, maxCode = 0;
    for (int r = 1; r <= g.nrows; ++r)
        for (int k = 1; k <= g.ncols; ++k) {
            if (zone[r][k] == nodata) continue;
            const double value = region[r][k];
            // Written as a negation so that NaN fails as well. Fractions are cut off below: 3.7
            // counts as region 3.
            if (!(value >= 1.0 && value < MAX_REGION_CODE + 1.0)) {
                if (mo.diag)
                    *mo.diag << "FATAL: invalid region code in " << file << "!\n (codes has to be between 1 and "
                             << MAX_REGION_CODE << ")!\n" << "[end-entry]";
                return ErrorCode::ZoneCodeRange;
            }
            const int code = static_cast<int>(value);
            if (seen[code]) continue;
            seen[code] = 1;
            if (++count > MAX_REGIONS) {
                if (mo.diag)
                    *mo.diag << "FATAL: too much zones in " << file << ", (max. " << MAX_REGIONS << ")!\n"
                             << "[end-entry]";
                return ErrorCode::TooManyZones;
            }
            if (code > maxCode) maxCode = code;
        }
    mo.regionCount = count;
    mo.maxRegionCode = maxCode;
    // Maps codes to consecutive numbers from 1 in ascending order; absent codes keep 0. Codes 2, 5
    // and 9 give regionIndex[2] = 1, [5] = 2 and [9] = 3, in an array of 10 elements.
    mo.regionIndex = new int[maxCode + 1]();
    int next = 0;
    for (int code = 1; code <= maxCode; ++code)
        if (seen[code]) mo.regionIndex[code] = ++next;

    mo.regionTable = new RegionRecord[count + 1]();
    std::vector<double> rowSum(count + 1, 0.0), columnSum(count + 1, 0.0);
    for (int r = 1; r <= g.nrows; ++r)
        for (int k = 1; k <= g.ncols; ++k) {
            if (zone[r][k] == nodata || region[r][k] == nodata) continue;
            const int p = mo.regionIndex[static_cast<int>(region[r][k])];
            rowSum[p] += r;
            columnSum[p] += k;
            mo.regionTable[p].cellTotal += 1.0;
        }
    for (int p = 1; p <= count; ++p) {
        RegionRecord& rec = mo.regionTable[p];
        // A code gets an index only when a cell holds it, so cellTotal is at least 1. One cell
        // each in rows 2 and 3 gives an exact mean of 2.5 and a meanRow of 2.
        rec.meanRowExact = rowSum[p] / rec.cellTotal;
        rec.meanColumnExact = columnSum[p] / rec.cellTotal;
        rec.meanRow = static_cast<int32_t>(rec.meanRowExact);
        rec.meanColumn = static_cast<int32_t>(rec.meanColumnExact);
    }
    return 0;
}

}  // namespace

// May be called twice in a row: deleting null does nothing, and the cleared pointers keep a later
// call from freeing again.
void releaseRegionTable(modelobject& mo) {
    delete[] mo.regionTable;
    delete[] mo.regionIndex;
    mo.regionTable = nullptr;
    mo.regionIndex = nullptr;
    mo.regionCount = 0;
    mo.maxRegionCode = 0;
}

void rankRegions(modelobject& mo, int position) {
    releaseRegionTable(mo);
    int code = 0;
    if (mo.rank == 0) {
        if (mo.diag)
            *mo.diag << "ranking regions from " << fileOf(mo, position) << " for " << mo.moduleName << "[end-entry]";
        code = buildRegionTable(mo, position);
    }
    // A failure found on instance 0 stops every instance with its code.
    if (mo.size > 1) MPI_Bcast(&code, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (code != 0) {
        releaseRegionTable(mo);
        throw code;
    }
    if (mo.size < 2) return;

    MPI_Barrier(MPI_COMM_WORLD);
    // The sizes go first, because the other instances need them to allocate the arrays they
    // receive next.
    int counts[2] = {mo.regionCount, mo.maxRegionCode};
    MPI_Bcast(counts, 2, MPI_INT, 0, MPI_COMM_WORLD);
    mo.regionCount = counts[0];
    mo.maxRegionCode = counts[1];
    MPI_Barrier(MPI_COMM_WORLD);
    if (mo.rank != 0) mo.regionIndex = new int[mo.maxRegionCode + 1]();
    MPI_Barrier(MPI_COMM_WORLD);
    MPI_Bcast(mo.regionIndex, mo.maxRegionCode + 1, MPI_INT, 0, MPI_COMM_WORLD);
    MPI_Barrier(MPI_COMM_WORLD);
    if (mo.rank != 0) mo.regionTable = new RegionRecord[mo.regionCount + 1]();
    MPI_Datatype record = newRegionRecordType();
    MPI_Bcast(mo.regionTable, mo.regionCount + 1, record, 0, MPI_COMM_WORLD);
    MPI_Type_free(&record);
}

void generateRegionWeights(modelobject& mo, RegionGridState& state) {
    if (mo.rank != 0) return;
    const GridGeometry& g = mo.geometry;
    const double nodata = g.nodata;
    if (mo.diag) *mo.diag << "generating region weight grids" << "[end-entry]";
    // R divides below, so it must be above zero. The substitute 0.01 with cells of 100 makes R
    // 0.0001 and reach 0: no neighbour is found, and each cell belongs fully to its own region.
    if (!(state.transitionDistance > 0.0)) state.transitionDistance = 0.01;
    const double R = state.transitionDistance / g.cellsize;
    const int reach = static_cast<int>(R);
    const int layers = mo.regionCount >= 3 ? 3 : (mo.regionCount >= 2 ? 2 : 1);
    double** zone = mo.gridTable[1].data;
    double** reg1 = state.regions[1];
    double** w1 = state.weights[1];
    double** reg2 = state.regions[2];
    double** w2 = state.weights[2];
    double** reg3 = state.regions[3];
    double** w3 = state.weights[3];

    // Cells outside the zones hold nodata in every layer, also where no
    // column range reaches them: the grids written from several instances
    // hold nodata there, and the files must not depend on the split.
    for (int r = 1; r <= g.nrows; ++r)
        for (int k = 1; k <= g.ncols; ++k) {
            if (zone[r][k] > nodata) continue;
            // Cleared over the whole grid before the search, which also looks at rows further
            // down: a code left outside the zones would count there as a near region.
            reg1[r][k] = nodata;
            for (int layer = 1; layer <= layers; ++layer) {
                state.regions[layer][r][k] = nodata;
                state.weights[layer][r][k] = nodata;
            }
        }

    for (int i = 1; i <= g.nrows; ++i) {
        const ColumnRange range = mo.columnRanges[i];
        for (int k = range.first; k <= range.last && k >= 1; ++k) {
            if (zone[i][k] <= nodata) {
                for (int layer = 1; layer <= layers; ++layer) {
                    state.regions[layer][i][k] = nodata;
                    state.weights[layer][i][k] = nodata;
                }
                continue;
            }
            // R stands for "no other region in reach". These variables hold distances in cells
            // during the search and become weights only after it.
            double weight1 = R, weight2 = R, weight3 = R;
            double region2 = 0.0, region3 = 0.0;
            int row2 = 0, col2 = 0, row3 = 0, col3 = 0;
            if (layers >= 2) {
                const double own = static_cast<int>(reg1[i][k]);
                const int lFrom = i - reach < 1 ? 1 : i - reach;
                const int lTo = i + reach > g.nrows ? g.nrows : i + reach;
                for (int l = lFrom; l <= lTo; ++l) {
                    const int E = i - l;
                    // Half the width of the circle in this row: with R = 3.5 and E = 3, sqrt(12.25
                    // - 9) = 1.8 gives 1 column to each side. The size of E is at most reach, so
                    // the root is defined.
                    const int h = static_cast<int>(std::sqrt(R * R - static_cast<double>(E) * E));
                    const int mFrom = k - h < 1 ? 1 : k - h;
                    const int mTo = k + h > g.ncols ? g.ncols : k + h;
                    for (int m = mFrom; m <= mTo; ++m) {
                        const double v = reg1[l][m];
                        if (v == own || !(v > nodata)) continue;
                        const double d =
                            static_cast<int>(std::sqrt(static_cast<double>((k - m) * (k - m) + E * E)));
                        // The first other region met takes slot 2, the next different one slot 3.
                        // Distances are cut to whole cells, so a diagonal neighbour counts as 1;
                        // on a tie within a slot's region the cell met last is kept.
                        if (region2 == 0.0) region2 = v;
                        if (v == region2) {
                            if (d <= weight1) {
                                weight1 = weight2 = d;
                                row2 = l;
                                col2 = m;
                            }
                            continue;
                        }
                        if (region3 == 0.0) region3 = v;
                        if (v == region3) {
                            if (d <= weight3) {
                                weight3 = d;
                                row3 = l;
                                col3 = m;
                            }
                            continue;
                        }
                        // A fourth region displaces the farther of the two.
                        if (weight2 >= weight3) {
                            if (d < weight2) {
                                region2 = v;
                                weight2 = d;
                                row2 = l;
                                col2 = m;
                            }
                        } else if (d < weight3) {
                            region3 = v;
                            weight3 = d;
                            row3 = l;
                            col3 = m;
                        }
                    }
                }
            }
            if (layers == 1) {
                w1[i][k] = 1.0;
                continue;
            }
            // With R = 4 and the other region 2 cells away, the own weight is 0.5 + 0.5 * 2 / 4 =
            // 0.75, which leaves 0.25 for the other. Without a neighbour weight1 is still R, and
            // the result is 1.
            weight1 = 0.5 + 0.5 * weight1 / R;
            if (weight1 < 0.5) weight1 = 0.5;
            if (weight1 > 1.0) weight1 = 1.0;
            if (layers == 2) {
                w1[i][k] = weight1;
                w2[i][k] = 1.0 - weight1;
                reg2[i][k] = region2;
                continue;
            }
            // With fewer than two other regions in reach the two-region weights apply and slot 3
            // gets 0. A region of 0 marks an empty slot, which works because codes start at 1.
            if (!(region3 > 0.0)) {
                weight3 = 0.0;
                weight2 = region2 > 0.0 ? 1.0 - weight1 : 0.0;
            } else {
                const double d2 = std::sqrt(static_cast<double>((i - row2) * (i - row2) + (k - col2) * (k - col2)));
                const double d3 = std::sqrt(static_cast<double>((i - row3) * (i - row3) + (k - col3) * (k - col3)));
                // d2 and d3 are exact here, not cut to whole cells. a shrinks as the nearest other
                // region moves away, which raises the own weight. When that region lies exactly R
                // away, a would be 0 and 1 / a undefined, so 1 takes its place.
                double a = R - (d2 < d3 ? d2 : d3);
                if (!(a > 0.0)) a = 1.0;
                double b = d2 + R;
                if (!(b > 0.0)) b = 1.0;
                double c = d3 + R;
                if (!(c > 0.0)) c = 1.0;
                double smallest = a < b ? a : b;
                if (c < smallest) smallest = c;
                const double L = 0.45 / R - (0.25 / R) * std::cos(smallest / R * 1.5707963);
                const double x1 = std::fmax(1.0 / a - L, 0.0);
                const double x2 = std::fmax(1.0 / b - L, 0.0);
                const double x3 = std::fmax(1.0 / c - L, 0.0);
                // The sum cannot be zero: a is at most R while L is at most 0.45 / R, so x1 stays
                // positive. With R = 4, d2 = 2 and d3 = 3, the values a, b and c are 2, 6 and 7, L
                // is about 0.068, and the weights come to about 0.714, 0.163 and 0.123.
                const double s = 1.0 / (x1 + x2 + x3);
                weight1 = x1 * s;
                weight2 = x2 * s;
                // The third weight is the remainder, so that the three add up to 1; this cap keeps
                // rounding from making it negative.
                if (weight1 + weight2 > 1.0) weight2 = 1.0 - weight1;
                weight3 = 1.0 - (weight1 + weight2);
            }
            w1[i][k] = weight1;
            w2[i][k] = weight2;
            w3[i][k] = weight3;
            reg2[i][k] = region2;
            reg3[i][k] = region3;
        }
        if (mo.diag) *mo.diag << "." << diagFlush;
    }
    if (mo.diag) *mo.diag << "[end-entry]";
}

void makeRegionWeightGrids(modelobject& mo, RegionGridState& state, int& configGridCount) {
    const GridGeometry& g = mo.geometry;
    const double nodata = g.nodata;
    int from = 0, to = 0;
    derivedGridRows(mo, from, to);
    state = RegionGridState{};
    releaseRegionTable(mo);

    int position = mo.findGrid("regression_regions", false);
    if (position <= 0) {
        position = firstFreeGridPosition(mo);
        if (position >= GRID_TABLE_FULL) {
            gridTableFullError(mo, "FATAL: no free grid found in memory (at position ", position, ")\n");
        }
        double** grid = registerNewGrid(mo, position, derivedFileName(fileOf(mo, 1), ".intern.r1"),
                                        "regression_regions", from, to);
        double** zone = mo.gridTable[1].data;
        // Without a region grid the zones form a single region with code 1, which leads to one
        // weight layer of 1.0.
        for (int r = from; r <= to; ++r)
            for (int k = 1; k <= g.ncols; ++k) grid[r][k] = zone[r][k] != nodata ? 1.0 : nodata;
        ++configGridCount;
    }
    state.regions[1] = mo.gridTable[position].data;
    state.regionPositions[1] = position;

    {
        mo.controlFile = std::fopen(mo.controlFileName, "r");
        if (!mo.controlFile) {
            fatalError(mo.diag, messageText("FATAL: error opening ", mo.controlFileName).c_str(), ErrorCode::FileOpen);
        }
        // From here on an exception during reading also closes the file. The explicit close below
        // reports a failing fclose, which the destructor would ignore.
        ControlFileGuard guard(mo);
        mo.findSection("[region_transition_distance]", true);
        char rest[TEXT_BUFFER];
        mo.readValue(mo.controlFile, "%lf", &state.transitionDistance,
                     "transition distance (if or if not using a region grid) ", rest);
        requireSectionEnd(mo, mo.controlFile, "[region_transition_distance]");
        guard.close();
    }

    rankRegions(mo, position);

    int p = firstFreeGridPosition(mo);
    // Must stay the same rule as in generateRegionWeights, which writes into the grids registered
    // here. regionCount has been broadcast, so the instances agree on the number of layers.
    const int layers = mo.regionCount >= 3 ? 3 : (mo.regionCount >= 2 ? 2 : 1);
    const char* regionFile = fileOf(mo, position);
    auto add = [&](const char* suffix, const char* suffixWithoutDot, const char* name, double**& grid, int& at) {
        p = nextFreeGridPosition(mo, p);
        if (p >= GRID_TABLE_FULL) {
            gridTableFullError(mo, "FATAL: no free grid found in memory (at position ", GRID_TABLE_FULL, ")");
        }
        grid = registerNewGrid(mo, p, derivedFileName(regionFile, suffix, suffixWithoutDot), name, from, to);
        at = p++;
        ++configGridCount;
    };
    add(".intern.w1", ".intern.rw1", "regression_weights1", state.weights[1], state.weightPositions[1]);
    if (layers >= 2) {
        add(".intern.r2", nullptr, "regression_regions2", state.regions[2], state.regionPositions[2]);
        add(".intern.w2", nullptr, "regression_weights2", state.weights[2], state.weightPositions[2]);
    }
    if (layers >= 3) {
        add(".intern.r3", nullptr, "regression_regions3", state.regions[3], state.regionPositions[3]);
        add(".intern.w3", nullptr, "regression_weights3", state.weights[3], state.weightPositions[3]);
    }

    generateRegionWeights(mo, state);

    // The scatter comes before the halo exchange, because until then only instance 0 holds the
    // computed values and the others would exchange unfilled rows.
    auto hand = [&](int at, double** grid) {
        scatterGridFromFirst(mo, at, grid);
        exchangeGridHalo(mo, at, grid);
        writeGridOnce(mo, at);
    };
    hand(state.weightPositions[1], state.weights[1]);
    for (int layer = 2; layer <= layers; ++layer) {
        hand(state.regionPositions[layer], state.regions[layer]);
        hand(state.weightPositions[layer], state.weights[layer]);
    }
}
