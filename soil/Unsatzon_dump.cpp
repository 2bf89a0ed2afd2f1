// Dump files of misbehaving water steps and the model-log line of slow
// iterations, as the cell solver calls them from inside its parallel region.
// Nothing here throws inside the region: a stop that a dump or the log asks
// for is kept and raised by raiseDumpErrors once the region is left.
#include <omp.h>

#include <cstdio>
#include <string>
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

struct unsatzonmodellklasse::DumpWork {
    soildump::Snapshot snapshot;
    std::vector<double> landuse;    // layers 1..V of the dumped cell
    std::vector<double> thickness;  // levels 0..S of the pack as it stands
    bool shaped = false;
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
        w.landuse.assign(static_cast<std::size_t>(e.V + 1), 0.0);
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

    int before = 0;
#pragma omp atomic capture
    before = dumpCounter++;
    bool stopping = false;
#pragma omp atomic read
    stopping = dumpClosePending;
    // Once a dump has asked the run to stop, no more files are written.
    if ((maxDumpFiles == 0 || before < maxDumpFiles) && !stopping) {
        for (int l = 1; l <= e.V; ++l)
            w.landuse[static_cast<std::size_t>(l)] = landuseGrids[l] ? landuseGrids[l][r][c] : geometry.nodata;
        const std::string name = soildump::fileName(rank, flags, r, c, waterStep, dumpDate[4], dumpDate[3],
                                                    dumpDate[2], dumpDate[1]);
        std::vector<std::string> failed;
        if (!writeWhole(name, soildump::binaryImage(snap, w.landuse.data(), v.surfaceTemperature), true))
            failed.push_back(name);
        if (e.heat || e.snow) {
            const double* heatNow[soildump::HEAT_VECTORS] = {col.unfrozen,     col.temperature, col.conductivity,
                                                             col.unfrozenSlope, col.heatCapacity, col.heatFlux,
                                                             col.tempNew};
            soildump::SnowNow pack;
            if (e.snow)
                pack = packOf(col, e.S, snowSolid[r][c], snowLiquid[r][c], snowDensity[r][c], snowThickness[r][c],
                              w.thickness);
            const std::string text = soildump::textImage(snap, col.theta, heatNow, e.snow ? &pack : nullptr,
                                                         v.surfaceTemperature);
            if (!writeWhole(name + "_asc", text, false)) failed.push_back(name + "_asc");
        }
        if (!failed.empty()) {
#pragma omp critical(quorv_soil_dump_messages)
            for (const std::string& f : failed)
                *diag << "WARNING: in modul unsatzon_model: error opening dump file " << f
                      << ", the dump of this water step is lost" << "[end-entry]";
        }
    }
    if (closeAfterDump) {
#pragma omp atomic write
        dumpClosePending = true;
        return;
    }
    if (!repairAfterDump) return;
    baseflow[r][c] = soildump::repair(flags, col.N, col.theta, col.thetaSat, e.heat ? col.temperature : nullptr, oldT,
                                      baseflow[r][c], v.airTemperature, v.nFactor, v.lowerTemperature);
    const int count = before + 1;
    if (maxDumpFiles > 0 && count <= maxDumpFiles) {
#pragma omp critical(quorv_soil_dump_messages)
        {
            *diag << "DEBUG: \n ---- command line option -repairAfterDump active! --------\n"
                  << "setting the misbehaving parameter back to what is expected of it :-)";
            if (count == maxDumpFiles) *diag << "\n continuing from now on without that message...";
            *diag << "[end-entry]";
        }
    }
}

void unsatzonmodellklasse::logIterations(int r, int c, int passes, double error) {
    if (passes <= QUIET_PASSES || rank != 0) return;
    char name[64];
    std::snprintf(name, sizeof name, "modell_%d.log", rank);
    char line[256];
    std::snprintf(line, sizeof line, "%2d.%2d., %2d h r=%3d, c=%3d : ziter=%3d, max_err = %lg \n", dumpDate[2],
                  dumpDate[3], dumpDate[1], r, c, passes, error);
#pragma omp critical
    {
        FILE* log = std::fopen(name, "a");
        if (log) {
            std::fputs(line, log);
            std::fclose(log);
        } else {
            iterationLogFailed = true;
        }
    }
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
