// Dump files of misbehaving water steps and the model-log line of slow
// iterations. Inside the cell solver's parallel region each thread only
// copies what a dump or a log line needs into its own records (the repair
// of the state happens there too, as the state is needed at once); the
// files and lines are made and written after the region, in the order of
// the cells (row, then column, then water step), so their bytes, the dump
// count and which dumps the maximum lets through do not depend on the
// number of threads. Nothing here throws inside the region: a stop that a
// dump or the log asks for is kept and raised by raiseDumpErrors once the
// region is left.
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "soil/SoilColumn.h"
#include "soil/SoilDump.h"
#include "soil/Unsatzon.h"

namespace {

// Most passes of a water step that go unreported in the model log.
constexpr int QUIET_PASSES = 100;

// Writes `bytes` under a temporary name and renames it, so that no run
// leaves a torn dump; false when the file cannot be written.
bool writeWhole(const std::string& name, const std::string& bytes, bool binary) {
    const std::string temporary = name + ".tmp";
    FILE* f = std::fopen(temporary.c_str(), binary ? "wb" : "w");
    if (!f) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), name.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

// One misbehaving water step as found: the snapshot of its start and what
// its files take of the column and the pack as they stood after it.
struct DumpRecord {
    int row = 0, column = 0, waterStep = 0;
    soildump::Flags flags;
    double surfaceTemperature = 0.0;
    soildump::Snapshot snapshot;
    std::vector<double> landuse;  // layers 1..V
    // Layers -S..N of the column after the step (index k + S): theta and
    // the heat vectors in the order of soildump::HeatVector.
    std::vector<double> theta;
    std::vector<double> heatNow[soildump::HEAT_VECTORS];
    // Levels 0..S of the pack after the step: solid, liquid, density,
    // thickness.
    std::vector<double> snowNow[soildump::SNOW_STACKS];
};

struct unsatzonmodellklasse::DumpWork {
    soildump::Snapshot snapshot;
    std::vector<double> thickness;  // levels 0..S of the pack as it stands
    bool shaped = false;
    // The records of the running loop (0..count-1); kept between loops, so
    // a thread allocates only when it meets more dumps than before.
    std::vector<DumpRecord> records;
    int count = 0;
};

namespace {

// The pack of a cell as it stands inside the cell solver. The thickness
// stack is written back only at the end of the cell, while the water steps
// move the layers in the column: levels 1..S come from the column (what the
// write-back will store), level 0 from the stack.
soildump::SnowNow packOf(const SoilColumn& col, int S, const double* solid, const double* liquid,
                         const double* density, const double* thickness, std::vector<double>& thicknessNow) {
    thicknessNow[0] = thickness[0];
    for (int j = 1; j <= S; ++j) thicknessNow[static_cast<std::size_t>(j)] = col.thickness[j - S];
    soildump::SnowNow p;
    p.solid = solid;
    p.liquid = liquid;
    p.density = density;
    p.thickness = thicknessNow.data();
    return p;
}

}  // namespace

void unsatzonmodellklasse::prepareDumpWork(int threads) {
    while (static_cast<int>(dumpWork.size()) < threads) dumpWork.push_back(new DumpWork);
}

void unsatzonmodellklasse::releaseDumpWork() {
    for (DumpWork* w : dumpWork) delete w;
    dumpWork.clear();
}

void unsatzonmodellklasse::takeDumpSnapshot(const SoilColumn& col, int r, int c, int N,
                                            const soildump::StepValues& v) {
    DumpWork& w = *dumpWork[omp_get_thread_num()];
    soildump::Extent e;
    e.N = N;
    e.S = col.S;
    e.V = landuseLayerCount;
    e.heat = heatSwitch > 0 && soilTemperature && soilSE;
    e.snow = layeredSnowSwitch > 0 && snowLayerCount > 0 && snowSolid != nullptr;
    const soildump::Extent& has = w.snapshot.extent;
    if (!w.shaped || has.N != e.N || has.S != e.S || has.V != e.V || has.heat != e.heat || has.snow != e.snow) {
        w.snapshot.shape(e);
        w.thickness.assign(static_cast<std::size_t>(e.S + 1), 0.0);
        w.shaped = true;
    }
    soildump::takeSnapshot(w.snapshot, col, v);
    if (e.snow) {
        const double nodata = geometry.nodata;
        const soildump::SnowNow pack = packOf(col, e.S, snowSolid[r][c], snowLiquid[r][c], snowDensity[r][c],
                                              snowThickness[r][c], w.thickness);
        soildump::takeSnowSnapshot(w.snapshot, pack, upperIndexSnow[r][c],
                                   snowStorageSolid ? snowStorageSolid[r][c] : nodata,
                                   snowStorageLiquid ? snowStorageLiquid[r][c] : nodata,
                                   snowStorageTotal ? snowStorageTotal[r][c] : nodata);
    }
}

void unsatzonmodellklasse::checkWaterStep(SoilColumn& col, int r, int c, int waterStep,
                                          const soildump::StepValues& v) {
    DumpWork& w = *dumpWork[omp_get_thread_num()];
    soildump::Snapshot& snap = w.snapshot;
    const soildump::Extent& e = snap.extent;
    const double* oldT = e.heat ? snap.heatLayers[soildump::TEMPERATURE].data() + e.S : nullptr;
    soildump::ColumnNow now;
    now.N = col.N;
    now.S = col.S;
    now.top = v.top;
    now.theta = col.theta;
    now.thetaSat = col.thetaSat;
    now.temperature = e.heat ? col.temperature : nullptr;
    now.baseflow = baseflow[r][c];
    now.surfaceTemperature = v.surfaceTemperature;
    now.nFactor = v.nFactor;
    now.lowerTemperature = v.lowerTemperature;
    const soildump::Flags flags = soildump::testStep(now, oldT);
    if (!flags.any()) return;

    if (w.count == static_cast<int>(w.records.size())) w.records.emplace_back();
    DumpRecord& d = w.records[static_cast<std::size_t>(w.count++)];
    d.row = r;
    d.column = c;
    d.waterStep = waterStep;
    d.flags = flags;
    d.surfaceTemperature = v.surfaceTemperature;
    d.snapshot = snap;
    d.landuse.assign(static_cast<std::size_t>(e.V + 1), 0.0);
    for (int l = 1; l <= e.V; ++l)
        d.landuse[static_cast<std::size_t>(l)] = landuseGrids[l] ? landuseGrids[l][r][c] : geometry.nodata;
    if (e.heat || e.snow) {
        auto layersOf = [&](const double* from, std::vector<double>& to) { to.assign(from - e.S, from + e.N + 1); };
        layersOf(col.theta, d.theta);
        const double* heatNow[soildump::HEAT_VECTORS] = {col.unfrozen,     col.temperature, col.conductivity,
                                                         col.unfrozenSlope, col.heatCapacity, col.heatFlux,
                                                         col.tempNew};
        for (int i = 0; i < soildump::HEAT_VECTORS; ++i) layersOf(heatNow[i], d.heatNow[i]);
        if (e.snow) {
            const soildump::SnowNow pack = packOf(col, e.S, snowSolid[r][c], snowLiquid[r][c], snowDensity[r][c],
                                                  snowThickness[r][c], w.thickness);
            const double* stacks[soildump::SNOW_STACKS] = {pack.solid, pack.liquid, pack.density, pack.thickness};
            for (int i = 0; i < soildump::SNOW_STACKS; ++i) d.snowNow[i].assign(stacks[i], stacks[i] + e.S + 1);
        }
    }
    // A run that stops after the dump keeps the state as it is.
    if (closeAfterDump || !repairAfterDump) return;
    baseflow[r][c] = soildump::repair(flags, col.N, col.theta, col.thetaSat, e.heat ? col.temperature : nullptr, oldT,
                                      baseflow[r][c], v.airTemperature, v.nFactor, v.lowerTemperature);
}

void unsatzonmodellklasse::writeQueuedDumps() {
    std::vector<std::pair<DumpWork*, int>> order;
    for (DumpWork* w : dumpWork)
        for (int i = 0; i < w->count; ++i) order.emplace_back(w, i);
    auto key = [](const std::pair<DumpWork*, int>& p) {
        const DumpRecord& d = p.first->records[static_cast<std::size_t>(p.second)];
        return std::make_tuple(d.row, d.column, d.waterStep);
    };
    std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
    for (const auto& p : order) {
        const DumpRecord& d = p.first->records[static_cast<std::size_t>(p.second)];
        const soildump::Extent& e = d.snapshot.extent;
        const int before = dumpCounter++;
        // Once a dump has asked the run to stop, no more files are written.
        if ((maxDumpFiles == 0 || before < maxDumpFiles) && !dumpClosePending) {
            const std::string name = soildump::fileName(rank, d.flags, d.row, d.column, d.waterStep, dumpDate[4],
                                                        dumpDate[3], dumpDate[2], dumpDate[1]);
            std::vector<std::string> failed;
            if (!writeWhole(name, soildump::binaryImage(d.snapshot, d.landuse.data(), d.surfaceTemperature), true))
                failed.push_back(name);
            if (e.heat || e.snow) {
                const double* heatNow[soildump::HEAT_VECTORS];
                for (int i = 0; i < soildump::HEAT_VECTORS; ++i) heatNow[i] = d.heatNow[i].data() + e.S;
                soildump::SnowNow pack;
                pack.solid = d.snowNow[0].data();
                pack.liquid = d.snowNow[1].data();
                pack.density = d.snowNow[2].data();
                pack.thickness = d.snowNow[3].data();
                const std::string text = soildump::textImage(d.snapshot, d.theta.data() + e.S, heatNow,
                                                             e.snow ? &pack : nullptr, d.surfaceTemperature);
                if (!writeWhole(name + "_asc", text, false)) failed.push_back(name + "_asc");
            }
            for (const std::string& f : failed)
                *diag << "WARNING: in modul unsatzon_model: error opening dump file " << f
                      << ", the dump of this water step is lost" << "[end-entry]";
        }
        if (closeAfterDump) {
            dumpClosePending = true;
            continue;
        }
        if (!repairAfterDump) continue;
        const int count = before + 1;
        if (maxDumpFiles > 0 && count <= maxDumpFiles) {
            *diag << "DEBUG: \n ---- command line option -repairAfterDump active! --------\n"
                  << "setting the misbehaving parameter back to what is expected of it :-)";
            if (count == maxDumpFiles) *diag << "\n continuing from now on without that message...";
            *diag << "[end-entry]";
        }
    }
    for (DumpWork* w : dumpWork) w->count = 0;
}

void unsatzonmodellklasse::prepareIterationLines(int threads) {
    if (static_cast<int>(iterationLines.size()) >= threads) return;
    iterationLines.resize(static_cast<std::size_t>(threads));
    for (std::vector<IterationLine>& own : iterationLines) own.reserve(64);
}

void unsatzonmodellklasse::logIterations(int r, int c, int passes, double error) {
    if (passes <= QUIET_PASSES || rank != 0) return;
    iterationLines[static_cast<std::size_t>(omp_get_thread_num())].push_back({r, c, passes, error});
}

void unsatzonmodellklasse::writeQueuedLogLines() {
    std::vector<IterationLine> lines;
    for (std::vector<IterationLine>& own : iterationLines) {
        lines.insert(lines.end(), own.begin(), own.end());
        own.clear();
    }
    if (lines.empty()) return;
    // One thread computes a cell, so the lines of a cell keep their order.
    std::stable_sort(lines.begin(), lines.end(), [](const IterationLine& a, const IterationLine& b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
    char name[64];
    std::snprintf(name, sizeof name, "modell_%d.log", rank);
    FILE* log = std::fopen(name, "a");
    if (!log) {
        iterationLogFailed = true;
        return;
    }
    char line[256];
    for (const IterationLine& l : lines) {
        std::snprintf(line, sizeof line, "%2d.%2d., %2d h r=%3d, c=%3d : ziter=%3d, max_err = %lg \n", dumpDate[2],
                      dumpDate[3], dumpDate[1], l.row, l.column, l.passes, l.error);
        std::fputs(line, log);
    }
    std::fclose(log);
}

void unsatzonmodellklasse::writeSolverRecords() {
    if (dumpMode) writeQueuedDumps();
    writeQueuedLogLines();
}

void unsatzonmodellklasse::raiseDumpErrors() {
    if (dumpClosePending) {
        dumpClosePending = false;
        fatalError(diag,
                   std::string("FATAL: \n\n -------- command line option -closeAfterDump active! "
                               "---------------------------------------------\n\n") +
                       " a dumpfile has been written and Quorv aborts now.\n" +
                       "-------------------------------------------------------------\n\n",
                   ErrorCode::DumpAbort);
    }
    if (iterationLogFailed) {
        iterationLogFailed = false;
        char name[64];
        std::snprintf(name, sizeof name, "modell_%d.log", rank);
        fatalError(diag, std::string("FATAL: error opening log-file ") + name, ErrorCode::LogFileOpen);
    }
}
