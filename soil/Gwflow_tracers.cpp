// Tracers of the aquifer: set-up, the per-sub-step decay and mixing of the
// stored concentrations with the water each cell exchanges, the zone
// statistics and the release.
//
// The stored grid of a layer holds a concentration for every tracer, also
// for one that does not evaporate: the soil model mixes the groundwater zone
// of its columns with layer 1 as a concentration, and the mixing here
// weighs concentrations by volumes, so every layer starts with "gwini"
// itself.
//
// All layers are mixed from the concentrations at the start of the mixing
// and stored only afterwards: the water that leaks from one layer into the
// next then carries the same tracer out of the one and into the other.
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/GridTable.h"
#include "base/MPIDistribution.h"
#include "config/tracer_ini_class.h"
#include "framework/CellLoop.h"
#include "framework/ModuleServices.h"
#include "soil/GroundwaterKernels.h"
#include "soil/GroundwaterTracerKernels.h"
#include "soil/Gwflow.h"
#include "statistics/zonalstatistic.h"

// ------------------------------------------------------ the aquifer's part

// Decay goes on under a glacier too: every own cell with data.
void GroundwaterAquifer::setDecayFactors() {
    const double subStepMinutes = settings.timeIntervalMinutes / settings.subStepCount;
    for (std::size_t t = 1; t < tracers.size(); ++t)
        if (tracers[t].radioactive) tracers[t].decayFactor = gwk::decayFactor(tracers[t].halfLife, subStepMinutes);
}

void GroundwaterAquifer::decayTracers(int l, int r, int c) {
    for (std::size_t t = 1; t < tracers.size(); ++t) {
        GroundwaterTracerSet& s = tracers[t];
        if (s.radioactive) s.stored[static_cast<std::size_t>(l)][r][c] *= s.decayFactor;
    }
}

void GroundwaterAquifer::exchangeTracerHalos() {
    // The neighbours' concentrations across strip borders, as the soil
    // model's sub-step and the decay left them.
    for (std::size_t t = 1; t < tracers.size(); ++t)
        for (int l = 1; l <= settings.layerCount; ++l) exchangeHalo(tracers[t].stored[static_cast<std::size_t>(l)]);
}

void GroundwaterAquifer::storeMixedTracers() {
    if (tracers.size() <= 1) return;
    const int L = settings.layerCount;
    const double nodata = mo.geometry.nodata;
    double** zone = coupling.zone;
    const OwnCells own = ownCellsOf(mo);
    for (std::size_t t = 1; t < tracers.size(); ++t) {
        GroundwaterTracerSet& s = tracers[t];
        for (int l = 1; l <= L; ++l) {
            double** stored = s.stored[static_cast<std::size_t>(l)];
            double** mixed = s.mixed[static_cast<std::size_t>(l)];
            forEachOwnCell(own, [&](int r, int c) {
                if (zone[r][c] <= nodata)
                    stored[r][c] = nodata;
                else if (glacierShare(r, c) < 1.0)  // a fully glacierized cell exchanges nothing
                    stored[r][c] = mixed[r][c];
            });
        }
        if (double** flux = s.flux) {
            double** last = s.stored[static_cast<std::size_t>(L)];
            forEachOwnCell(own, [&](int r, int c) { flux[r][c] = zone[r][c] <= nodata ? nodata : last[r][c]; });
        }
    }
}

namespace {

// Where the water of an exchange comes from when it flows in.
enum Source { Neighbour, LayerAbove, LayerBelow, Clean };
struct Exchange {
    double volume;
    bool into;
    Source source;
    int r, c;
};

}  // namespace

void GroundwaterAquifer::mixTracerCell(int l, int r, int c) {
    const GroundwaterLayerGrids& g = layers[l];
    const GroundwaterLayerGrids& g1 = layers[1];
    const int nrows = mo.geometry.nrows, ncols = mo.geometry.ncols, L = settings.layerCount;
    const double nodata = mo.geometry.nodata;
    double** zone = coupling.zone;
    const double dt = subStepSeconds();
    const std::size_t T = tracers.size() - 1;
    const std::size_t lu = static_cast<std::size_t>(l);
    double** leakAbove = l >= 2 ? layers[l - 1].leakage : nullptr;  // from l up into l - 1
    double** leakBelow = l < L ? g.leakage : nullptr;               // from l + 1 up into l

    const double dxc = dx(r, c), dyc = dy(r, c), area = dxc * dyc;
    const double stored = gwtk::storedVolume(g.headOld[r][c], g.upperLimit[r][c], g.thickness[r][c],
                                             g1.storage[r][c], area);
    // The volumes the balance counts; the side a lateral one comes from
    // follows the sign of the stored flux of its interface.
    Exchange ex[7];
    int n = 0;
    auto lateral = [&](int side, bool inGrid, int nr, int nc, double flux, bool intoWhenPositive) {
        if (!inGrid || zone[nr][nc] <= nodata || flux == nodata) return;
        ex[n++] = Exchange{lateralInflow(l, r, c, side), intoWhenPositive ? flux > 0.0 : !(flux > 0.0), Neighbour, nr,
                           nc};
    };
    lateral(NorthSide, r > 1, r - 1, c, r > 1 ? g.flowY[r - 1][c] : 0.0, true);
    lateral(EastSide, c < ncols, r, c + 1, g.flowX[r][c], false);
    lateral(SouthSide, r < nrows, r + 1, c, g.flowY[r][c], false);
    lateral(WestSide, c > 1, r, c - 1, c > 1 ? g.flowX[r][c - 1] : 0.0, true);
    if (leakAbove) ex[n++] = Exchange{-area * leakAbove[r][c] * dt, leakAbove[r][c] < 0.0, LayerAbove, r, c};
    if (leakBelow) ex[n++] = Exchange{area * leakBelow[r][c] * dt, !(leakBelow[r][c] < 0.0), LayerBelow, r, c};
    // The prescribed inflow enters the heads and the balance, so it
    // enters the mixing too: clean water in, the cell's water out.
    if (g.fixedInflow[r][c] > nodata) {
        const double v = area * g.fixedInflow[r][c] * dt;
        ex[n++] = Exchange{v, v > 0.0, Clean, r, c};
    }
    gwtk::TracerExchange carried[7];
    for (std::size_t t = 1; t <= T; ++t) {
        GroundwaterTracerSet& s = tracers[t];
        double** conc = s.stored[lu];
        const double own = conc[r][c];
        for (int i = 0; i < n; ++i) {
            const Exchange& e = ex[i];
            double source = 0.0;
            switch (e.source) {
                case Neighbour: source = conc[e.r][e.c]; break;
                case LayerAbove: source = s.stored[lu - 1][r][c]; break;
                case LayerBelow: source = s.stored[lu + 1][r][c]; break;
                case Clean: source = 0.0; break;
            }
            carried[i].volume = e.volume;
            carried[i].concentration = gwtk::upstream(e.into, source, own);
        }
        double total = 0.0;
        s.mixed[lu][r][c] = gwtk::mixConcentration(stored, own, carried, n, total);
    }
}

// The zone sums of a layer's statistics from the stored concentrations
// after the last sub-step of the step, added on this thread in row order:
// the statistic sums them per row and adds the rows in grid order, on any
// instance and thread count. Formed once per step, so that the statistics
// count model steps.
void GroundwaterAquifer::addTracerZoneSums(int l) {
    const std::size_t lu = static_cast<std::size_t>(l);
    bool any = false;
    for (std::size_t t = 1; t < tracers.size(); ++t)
        if (zonalstatistic* st = tracers[t].statistics[lu]) {
            st->resetZones();
            any = true;
        }
    if (!any || !zonePositions) return;
    const double nodata = mo.geometry.nodata;
    double** zone = coupling.zone;
    forEachOwnCellInOrder(ownCellsOf(mo, zone), [&](int r, int c) {
        const int p = zonePositions[static_cast<int>(zone[r][c])];
        const bool glacierized = glacierShare(r, c) >= 1.0;
        for (std::size_t t = 1; t < tracers.size(); ++t)
            if (zonalstatistic* st = tracers[t].statistics[lu])
                st->addZoneValue(r, c, p, glacierized ? nodata : tracers[t].stored[lu][r][c], 1.0);
    });
}

// ------------------------------------------------------- the model's part

void gwflowclass::initTracers(int* errorCode, int count, TracerInfo* table, StatisticRegistryEntry* registry,
                              int registryCapacity) {
    *errorCode = 0;
    if (!flowControl) return;
    try {
        tracerCount = count > 0 ? count : 0;
        tracerTable = table;
        if (tracerCount == 0) return;
        aquifer->tracers.assign(static_cast<std::size_t>(tracerCount) + 1, GroundwaterTracerSet());
        aquifer->zonePositions = zoneIndex;
        for (int t = 1; t <= tracerCount; ++t) setUpAquiferTracer(t, registry, registryCapacity);
    } catch (int code) {
        *errorCode = code;
    } catch (...) {
        *errorCode = ErrorCode::ForeignException;
    }
}

void gwflowclass::setUpAquiferTracer(int t, StatisticRegistryEntry* registry, int registryCapacity) {
    const TracerInfo& info = tracerTable[t];
    GroundwaterTracerSet& s = aquifer->tracers[static_cast<std::size_t>(t)];
    const int L = settings.layerCount;
    const std::size_t slots = static_cast<std::size_t>(L) + 1;
    s.radioactive = info.radioactive == 1;
    s.halfLife = info.half_time;
    if (s.radioactive) s.decayFactor = gwk::decayFactor(info.half_time, timeInterval / settings.subStepCount);
    s.stored.assign(slots, nullptr);
    s.mixed.assign(slots, nullptr);
    s.zoneRecords.assign(slots, nullptr);
    s.statistics.assign(slots, nullptr);
    s.statisticFileNames.assign(slots, nullptr);
    s.storedFileNames.assign(slots, std::string());
    s.storedIndex.assign(slots, 0);
    const OwnCells own = ownCellsOf(*this, zoneGrid);
    int last = 0;
    for (int l = 1; l <= L; ++l) {
        const std::size_t lu = static_cast<std::size_t>(l);
        s.zoneRecords[lu] = new ZoneRecord[static_cast<std::size_t>(zoneCount) + 1]();
        for (int z = 0; z <= zoneCount && zoneTable; ++z) {
            s.zoneRecords[lu][z].code = zoneTable[z].code;
            s.zoneRecords[lu][z].areaFraction = zoneTable[z].areaFraction;
        }
        s.statisticFileNames[lu] = new char[TEXT_BUFFER];
        std::snprintf(s.statisticFileNames[lu], TEXT_BUFFER, "%s%.3s%.4s%.1d.%s", info.path.c_str(),
                      info.name.c_str(), moduleName, l, info.statext.c_str());
        char title[400];
        std::snprintf(title, sizeof title, "tracer concentration for tracer %d in layer %d (%s) ", t, l,
                      info.name.c_str());
        s.statistics[lu] = makeZoneStatistic(*this, registry, registryCapacity, &s.zoneRecords[lu], zoneCount,
                                             info.statcode, 99, s.statisticFileNames[lu], title);

        const int index = claimGridEntry(*this, 1, TRACER_TABLE_FULL);
        char file[TEXT_BUFFER];
        std::snprintf(file, sizeof file, "%s%.3s%.1d%.4s.%s", info.path.c_str(), info.name.c_str(), l, moduleName,
                      info.gridext.c_str());
        s.storedFileNames[lu] = file;
        const std::string name =
            "concstor_tracer_" + std::to_string(t) + "_layer_" + std::to_string(l) + "_" + moduleName;
        double** grid = nullptr;
        int r1 = 0, r2 = 0;
        if (gridReadSwitch == 1) {
            const ReadBecause because(*this, GRID_READ_LABEL, gridReadSwitch);
            readGrid(file, &grid, 1, 1, 1, 0.0, 1, 1, 0, 1, 0);
            r1 = rank == 0 ? 1 : std::max(1, geometry.rowFrom - 1);
            r2 = rank == 0 ? geometry.nrows : std::min(geometry.nrows, geometry.rowTo + 1);
            s.stored[lu] = grid;
            checkStoredConcentrations(t, l, file);
        } else {
            grid = newGrid(true, r1, r2);
            const double start = info.gwini;
            forEachOwnCell(own, [&](int r, int c) { grid[r][c] = start; });
            MPIExchangeGridHalo(this, 0, grid);
            s.stored[lu] = grid;
        }
        // The entry claimed above is still the first free one from there.
        OwnedGrid kept;
        kept.data = grid;
        kept.rowFrom = r1;
        kept.rowTo = r2;
        s.storedIndex[lu] = tracerGrids_.keep(*this, kept, file, name, info.gridcode, 0, index);
        last = s.storedIndex[lu];
        int m1 = 0, m2 = 0;
        s.mixed[lu] = newGrid(false, m1, m2);
    }
    OwnedGrid flux;
    s.flux = flux.data = newGrid(true, flux.rowFrom, flux.rowTo);
    for (int r = flux.rowFrom; r <= flux.rowTo; ++r)
        for (int c = 1; c <= geometry.ncols; ++c) s.flux[r][c] = 0.0;
    const std::string fluxName = "concflux_tracer_" + std::to_string(t) + "_" + moduleName;
    tracerGrids_.keep(*this, flux, fluxName, fluxName, 0, 0, last + 1);
}

// A concentration read from a file must be a finite number of at least 0
// on every cell the instance computes.
void gwflowclass::checkStoredConcentrations(int t, int l, const char* file) {
    double** grid = aquifer->tracers[static_cast<std::size_t>(t)].stored[static_cast<std::size_t>(l)];
    int badRow = 0, badColumn = 0;
    double bad = 0.0;
    forEachOwnCellInOrder(ownCellsOf(*this, zoneGrid), [&](int r, int c) {
        if (badRow > 0 || zoneGrid[r][c] <= geometry.nodata) return;
        const double v = grid[r][c];
        if (!std::isfinite(v) || v < 0.0) badRow = r, badColumn = c, bad = v;
    });
    std::ostringstream m;
    long long place = noFailurePlace;
    if (badRow > 0) {
        place = badRow * (static_cast<long long>(geometry.ncols) + 1) + badColumn;
        m << "FATAL: tracer " << t << " in layer " << l << ": the concentration " << bad << " in row " << badRow
          << ", column " << badColumn << " of " << file << " is not a finite number of at least 0";
    }
    raiseFirstFailureOfAll(diag, place, ErrorCode::GroundwaterAquiferInput, m.str());
}

void gwflowclass::releaseTracers() {
    if (!aquifer || aquifer->tracers.size() <= 1) return;
    for (std::size_t t = 1; t < aquifer->tracers.size(); ++t) {
        GroundwaterTracerSet& s = aquifer->tracers[t];
        for (std::size_t l = 1; l < s.stored.size(); ++l) {
            // A grid read but refused before it was kept is not in the list.
            if (s.stored[l] && s.storedIndex[l] == 0) freeTracerGrid(s.stored[l]);
            if (s.mixed[l]) freeTracerGrid(s.mixed[l]);
            if (s.statistics[l]) {
                s.statistics[l]->releaseStatistic();
                delete s.statistics[l];
            }
            delete[] s.statisticFileNames[l];
            delete[] s.zoneRecords[l];
        }
    }
    // The concentrations kept in the table and the fluxes handed on.
    tracerGrids_.releaseAll(*this);
    aquifer->tracers.clear();
    tracerCount = 0;
}

void gwflowclass::writeTracerOutputs(int l, int minute, int hour, int day, int month, int year) {
    if (!aquifer) return;
    const std::size_t lu = static_cast<std::size_t>(l);
    for (std::size_t t = 1; t < aquifer->tracers.size(); ++t) {
        GroundwaterTracerSet& s = aquifer->tracers[t];
        writeGridOutput(s.storedIndex[lu], 1, false);
    }
    aquifer->addTracerZoneSums(l);
    for (std::size_t t = 1; t < aquifer->tracers.size(); ++t)
        if (zonalstatistic* st = aquifer->tracers[t].statistics[lu])
            st->reduceZoneStatistics(year, month, day, hour, minute, 1);  // the rows cover every instance's cells
}

void gwflowclass::flushTracerOutputs() {
    if (!aquifer) return;
    for (std::size_t t = 1; t < aquifer->tracers.size(); ++t)
        for (zonalstatistic* s : aquifer->tracers[t].statistics)
            if (s) s->writeStatisticBuffer();
}
