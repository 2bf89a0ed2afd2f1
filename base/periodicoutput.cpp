// writeGridOutput and writeStackOutput: the write codes of registered grids
// and stacks carried out once per step (the grid itself, sums and means per
// run, year, month and day, minimum and maximum, vegetation period).
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/GridTable.h"
#include "base/MPIDistribution.h"
#include "base/modelobject.h"
#include "base/outputnames.h"
#include "base/ZoneCellsOnlyStack.h"

namespace {

// Cells of the entry's rows within each row's column range, and whether each
// counts for this instance.
class CellWalk {
public:
    CellWalk(modelobject& m, const GridTableEntry& e, bool distributed)
        : m(m), e(e), zone(m.gridTable[1].data), distributed(distributed) {}

    template <typename F>
    void forEach(F&& f) const {
        const int ncols = m.geometry.ncols;
        const double nodata = m.geometry.nodata;
        for (int r = e.rowFrom; r <= e.rowTo; ++r) {
            int first = 1, last = ncols;
            if (m.columnRanges) {
                first = m.columnRanges[r].first < 1 ? 1 : m.columnRanges[r].first;
                last = m.columnRanges[r].last > ncols ? ncols : m.columnRanges[r].last;
            }
            const double* zoneRow = zone ? zone[r] : nullptr;
            const double* owner = distributed && m.mpiRegions ? m.mpiRegions[r] : nullptr;
            bool ownerKnown = !(distributed && m.mpiRegions) || owner;
            for (int c = first; c <= last; ++c) {
                bool counted = zoneRow && zoneRow[c] > nodata && ownerKnown &&
                               (!owner || static_cast<int>(owner[c]) == m.rank);
                f(r, c, counted);
            }
        }
    }

private:
    modelobject& m;
    const GridTableEntry& e;
    double** zone;
    bool distributed;
};

bool sameDate(const int* last, const ModelDate& d) {
    return last[0] == d.year && last[1] == d.month && last[2] == d.day && last[3] == d.hour && last[4] == d.minute;
}

// The same-date counter of the entry for a dated name of this step.
int nextDateCounter(GridTableEntry& e, const ModelDate& d) {
    if (sameDate(e.lastWriteDate, d))
        ++e.sameDateCounter;
    else
        e.sameDateCounter = 0;
    e.lastWriteDate[0] = d.year;
    e.lastWriteDate[1] = d.month;
    e.lastWriteDate[2] = d.day;
    e.lastWriteDate[3] = d.hour;
    e.lastWriteDate[4] = d.minute;
    return e.sameDateCounter;
}

// Instance 0 gathers each written grid into one whole grid kept for the
// process, instead of a grid made and freed per write and step (page faults
// and clearing on every write). Every model object of a run has the same
// geometry, and writes are one at a time, outside the cell loops.
template <int Use>
double** keptBuffer(int nrows, int ncols) {
    static std::vector<double> store;
    static std::vector<double*> rows;
    static int heldRows = -1, heldCols = -1;
    if (nrows != heldRows || ncols != heldCols) {
        store.assign(static_cast<std::size_t>(nrows) * (ncols + 1), 0.0);
        rows.assign(static_cast<std::size_t>(nrows) + 1, nullptr);
        for (int r = 1; r <= nrows; ++r) rows[r] = store.data() + static_cast<std::size_t>(r - 1) * (ncols + 1);
        heldRows = nrows;
        heldCols = ncols;
    }
    return rows.data();
}

double** keptGatherBuffer(int nrows, int ncols) { return keptBuffer<0>(nrows, ncols); }

// The mean over the run is written from a copy: the sums themselves stay as
// they are for a run that continues this one (they go into its state).
// Rows the entry does not hold stay null rows, as in the sum grid.
double** meanOverRun(const modelobject& m, const GridTableEntry& e, const CellWalk& walk) {
    const GridGeometry& g = m.geometry;
    double** copy = keptBuffer<1>(g.nrows, g.ncols);
    static std::vector<double*> rows;
    rows.assign(static_cast<std::size_t>(g.nrows) + 1, nullptr);
    for (int r = 1; r <= g.nrows; ++r)
        if (e.sumGrid[r]) {
            rows[r] = copy[r];
            std::memcpy(&copy[r][1], &e.sumGrid[r][1], static_cast<std::size_t>(g.ncols) * sizeof(double));
        }
    double** mean = rows.data();
    walk.forEach([&](int r, int c, bool counted) {
        if (counted && mean[r][c] != g.nodata) mean[r][c] /= e.stepCount;
    });
    return mean;
}

// One instance writes what a split writes: the gather of several instances
// holds the cells of the zone grid only (a grid read from a file keeps the
// file's values beyond them), so the written copy has nodata there too and
// the file is the same on any split. The grid itself is left as it is.
double** zoneCellsOnly(const modelobject& m, double** grid) {
    double** zone = m.gridTable ? m.gridTable[1].data : nullptr;
    if (!zone || !grid) return nullptr;
    const GridGeometry& g = m.geometry;
    double** copy = keptGatherBuffer(g.nrows, g.ncols);
    for (int r = 1; r <= g.nrows; ++r) {
        const double* zoneRow = zone[r];
        const double* row = grid[r];
        double* out = copy[r];
        for (int c = 1; c <= g.ncols; ++c)
            out[c] = (zoneRow && row && zoneRow[c] > g.nodata) ? row[c] : g.nodata;
    }
    return copy;
}

}  // namespace

void modelobject::writeGridOutput(int index, int distributed, bool suppressPeriodOutputs) {
    if (index < 1 || index > 1000 || !gridTable) return;
    GridTableEntry& e = gridTable[index];
    if (e.writeUnits == 0 && e.writeTens == 0 && !e.wantMin && !e.wantMax && e.vegPeriodMode == 0) return;
    if (!e.data) return;
    if (!mpiRegions) {
        int i = findGrid("MPIRegions", false);
        if (i > 0) mpiRegions = gridTable[i].data;
    }
    if (!mpiHelper) {
        int i = findGrid("MPIHelper", false);
        if (i > 0) mpiHelper = gridTable[i].data;
    }
    e.stepCount += 1.0;

    const GridGeometry& g = geometry;
    const double nodata = g.nodata;
    const ModelDate& d = currentDate;
    CellWalk walk(*this, e, distributed > 0);
    double** data = e.data;

    if (e.stack && !e.keepData && e.stackLevels >= 1 && (e.writeTens > 0 || e.wantMin || e.wantMax))
        walk.forEach([&](int r, int c, bool counted) {
            if (counted) data[r][c] = e.stack[r][c][1];
        });

    // A cell without a value in one step of the period has none for the
    // period: its sum stays nodata up to the period's end, as its mean.
    if (e.writeTens != 0)
        walk.forEach([&](int r, int c, bool counted) {
            double& sum = e.sumGrid[r][c];
            if (counted && sum != nodata && data[r][c] != nodata)
                sum += data[r][c];
            else
                sum = nodata;
        });

    if (e.wantMin || e.wantMax) {
        if (!e.minMaxStarted) {
            walk.forEach([&](int r, int c, bool counted) {
                double v = counted ? data[r][c] : nodata;
                if (e.wantMin) e.minGrid[r][c] = v;
                if (e.wantMax) e.maxGrid[r][c] = v;
            });
            e.minMaxStarted = 1;
        } else {
            walk.forEach([&](int r, int c, bool counted) {
                if (!counted) return;
                double v = data[r][c];
                if (e.wantMin && v < e.minGrid[r][c]) e.minGrid[r][c] = v;
                if (e.wantMax && v > e.maxGrid[r][c]) e.maxGrid[r][c] = v;
            });
        }
    }

    // Writes a grid of all instances (collective): ASCII grids are formatted
    // by every instance for its own cells, other forms gathered on instance
    // 0 and written there. masked tells which of write's forms it is
    // (writeGrid or writeGridWithDate), for the text formed apart; the text
    // goes to every name of names.
    auto gatheredWrite = [&](double** grid, bool masked, std::initializer_list<const char*> names, auto&& write) {
        writeGathered(index, distributed, grid, masked, names, write);
    };

    if (e.vegPeriodMode != 0) {
        if (!e.vegPeriodGrids[0]) {
            std::string s = vegetationLayerSuffix(e.outputName ? e.outputName : "");
            e.vegPeriodGrids[0] = gridTable[getGridIndex(("VegetationStart" + s).c_str())].data;
            e.vegPeriodGrids[1] = gridTable[getGridIndex(("VegetationStop" + s).c_str())].data;
            e.vegPeriodGrids[2] = gridTable[getGridIndex(("VegetationDuration" + s).c_str())].data;
        }
        double** start = e.vegPeriodGrids[0];
        double** stop = e.vegPeriodGrids[1];
        double** duration = e.vegPeriodGrids[2];
        walk.forEach([&](int r, int c, bool counted) {
            if (counted && start[r][c] >= 0 && stop[r][c] <= 0 && data[r][c] != nodata)
                e.vegPeriodGrid[r][c] += data[r][c];
        });
        if (e.vegOutputRequest) {
            e.vegOutputRequest = 0;
            if (e.vegPeriodMode == 2)
                walk.forEach([&](int r, int c, bool counted) {
                    if (counted) e.vegPeriodGrid[r][c] /= duration[r][c];
                });
            std::string name = vegetationPeriodName(e.vegPeriodFileName, e.vegPeriodMode, d.year);
            gatheredWrite(e.vegPeriodGrid, true, {name.c_str()}, [&](double** grid) {
                writeGrid(name.c_str(), grid, writeAscii, writeDouble, writeNetcdf);
            });
        }
        if (e.vegResetRequest) {
            walk.forEach([&](int r, int c, bool counted) { e.vegPeriodGrid[r][c] = counted ? 0.0 : nodata; });
            e.vegResetRequest = 0;
        }
    }

    const bool endOfRun = isEndOfRun(d.year, d.month, d.day, d.hour, d.minute, endIndex);
    const bool endOfDay = isEndOfDay(d.hour, d.minute, hoursToIntEnd);
    const bool endOfMonth = isEndOfMonth(d.month, d.day, d.hour, d.minute, hoursToIntEnd, monthLength);
    const bool endOfYear = isEndOfYear(d.month, d.day, d.hour, d.minute, hoursToIntEnd);

    const int units = e.writeUnits;
    bool writes = false, dated = false;
    switch (units) {
        case 1: writes = true; break;
        case 2: writes = dated = true; break;
        case 3: writes = endOfRun; break;
        case 4: writes = endOfDay; break;
        case 5: writes = dated = endOfDay; break;
        case 6: writes = dated = endOfMonth; break;
        case 7: writes = dated = endOfYear; break;
        case 8: writes = true; break;
        default: break;
    }
    if (writes) {
        const char* outputName = e.outputName ? e.outputName : e.fileName;
        std::string name = outputName;
        if (units == 8) {
            name += ".filled";
            e.writeUnits = 0;
        } else if (dated) {
            int counter = nextDateCounter(e, d);
            name = datedGridName(outputName, writeNetcdf, d.year, d.month, d.day, d.hour, d.minute, counter);
        }
        const bool again = endOfRun && (units == 2 || units >= 5);
        std::initializer_list<const char*> names = {name.c_str()};
        std::initializer_list<const char*> namesAgain = {name.c_str(), outputName};
        gatheredWrite(data, false, again ? namesAgain : names, [&](double** grid) {
            writeGridWithDate(name.c_str(), grid, writeAscii, writeDouble, writeNetcdf, d.year, d.month, d.day,
                              d.hour, d.minute);
            if (again) writeGridWithDate(outputName, grid, writeAscii, writeDouble, writeNetcdf, -1, -1, -1, -1, -1);
        });
    }

    if (!suppressPeriodOutputs && endOfRun) {
        if (e.wantMin) {
            std::string name = minimumName(e.minFileName);
            gatheredWrite(e.minGrid, true, {name.c_str()}, [&](double** grid) {
                writeGrid(name.c_str(), grid, writeAscii, writeDouble, writeNetcdf);
            });
        }
        if (e.wantMax) {
            std::string name = maximumName(e.maxFileName);
            gatheredWrite(e.maxGrid, true, {name.c_str()}, [&](double** grid) {
                writeGrid(name.c_str(), grid, writeAscii, writeDouble, writeNetcdf);
            });
        }
    }

    const int tens = e.writeTens;
    if (!suppressPeriodOutputs && tens >= 1 && tens <= 8) {
        int period = (tens - 1) % 4;  // 0 run, 1 year, 2 month, 3 day
        bool ends = period == 0 ? endOfRun : period == 1 ? endOfYear : period == 2 ? endOfMonth : endOfDay;
        if (ends && e.periodPartial) {
            // The run began inside this period and holds none of its
            // earlier steps: a file under the period's name would say more
            // than it holds.
            if (rank == 0 && diag)
                *diag << "INFO: " << periodSumName(e.sumFileName, tens, d.year, d.month, d.day)
                      << " not written: the run started inside its period and no state of the period's earlier "
                         "steps was read"
                      << "[end-entry]";
        } else if (ends) {
            double** written = e.sumGrid;
            if (tens >= 5 && period == 0)
                written = meanOverRun(*this, e, walk);
            else if (tens >= 5)
                walk.forEach([&](int r, int c, bool counted) {
                    if (counted && e.sumGrid[r][c] != nodata) e.sumGrid[r][c] /= e.stepCount;
                });
            std::string name = periodSumName(e.sumFileName, tens, d.year, d.month, d.day);
            gatheredWrite(written, true, {name.c_str()}, [&](double** grid) {
                writeGrid(name.c_str(), grid, writeAscii, writeDouble, writeNetcdf);
            });
        }
        // The sums over the run go on in a run that continues this one.
        if (ends && period != 0) {
            e.periodPartial = 0;
            e.stepCount = 0.0;
            walk.forEach([&](int r, int c, bool counted) {
                if (counted) e.sumGrid[r][c] = 0.0;
            });
        }
    }
}

void modelobject::writeGathered(int index, int distributed, double** grid, bool masked,
                                std::initializer_list<const char*> names, const std::function<void(double**)>& write) {
    const bool together = distributed > 0 && size > 1 && writeAscii && !writeNetcdf;
    if (together && writeAsciiGridTogether(names.begin(), static_cast<int>(names.size()), grid, masked)) return;
    double** copy = nullptr;
    if (distributed > 0 && size > 1)
        copy = MPIGatherGridInto(this, index, grid,
                                 rank == 0 ? keptGatherBuffer(geometry.nrows, geometry.ncols) : nullptr);
    else if (distributed > 0)
        copy = zoneCellsOnly(*this, grid);
    if (rank == 0) write(copy ? copy : grid);
}

// A grid that another module changes after its owner wrote it in the last
// step (the lakes' ponding, which the routing sets after the soil step) is
// written once more at the end of the run under the undated name the step
// wrote, so that the file a warm start reads holds the state the run ends
// with. Sums, extremes and dated files stay as the step wrote them.
void modelobject::writeEndStateGrid(int index) {
    if (index < 1 || index > 1000 || !gridTable) return;
    GridTableEntry& e = gridTable[index];
    const ModelDate& d = currentDate;
    if (!e.data || !isEndOfRun(d.year, d.month, d.day, d.hour, d.minute, endIndex)) return;
    const int units = e.writeUnits;
    const bool dateless = units == 2 || (units >= 5 && units <= 7);
    if (!(units == 1 || units == 3 || dateless || (units == 4 && isEndOfDay(d.hour, d.minute, hoursToIntEnd))))
        return;
    const char* name = e.outputName ? e.outputName : e.fileName;
    writeGathered(index, 1, e.data, false, {name}, [&](double** grid) {
        if (dateless)
            writeGridWithDate(name, grid, writeAscii, writeDouble, writeNetcdf, -1, -1, -1, -1, -1);
        else
            writeGridWithDate(name, grid, writeAscii, writeDouble, writeNetcdf, d.year, d.month, d.day, d.hour,
                              d.minute);
    });
}

void modelobject::writeStackOutput(int index) {
    if (index < 1 || index > 1000 || !gridTable) return;
    GridTableEntry& e = gridTable[index];
    const int units = e.writeUnits;
    if (units == 0 && e.writeTens == 0) return;
    const ModelDate& d = currentDate;
    const bool endOfRun = isEndOfRun(d.year, d.month, d.day, d.hour, d.minute, endIndex);
    const bool endOfDay = isEndOfDay(d.hour, d.minute, hoursToIntEnd);
    bool writes = false;
    switch (units) {
        case 1:
        case 2: writes = true; break;
        case 3: writes = endOfRun; break;
        case 4:
        case 5: writes = endOfDay; break;
        default: return;
    }
    if (!writes || !e.stack) return;
    std::string name = e.fileName;
    if (units == 2 || units == 5) {
        int counter = nextDateCounter(e, d);
        name = datedStackName(e.fileName, d.year, d.month, d.day, d.hour, counter);
    }
    double*** copy = nullptr;
    const bool gathered = size > 1 && (writeAscii || writeNetcdf);
    if (gathered) copy = MPIGatherStackCopy(this, index, e.stack);
    ZoneCellsOnlyStack masked;
    double*** stack = rank == 0 && copy ? copy : gathered ? e.stack : masked.of(*this, e.stack, e.stackLevels);
    writeStack(name.c_str(), stack, e.stackLevels, writeAscii, writeDouble, writeNetcdf);
    if ((units == 2 || units == 5) && endOfRun)
        writeStack(e.fileName, stack, e.stackLevels, writeAscii, writeDouble, writeNetcdf);
    if (copy) free3DMatrix(copy, 1, geometry.nrows);
}
