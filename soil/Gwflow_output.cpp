// The groundwater model's step: the sub-step driver around the aquifer's
// loops, the progress line of the iteration, the control-point rows and
// the grid outputs at the end of the step.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/interrupt.h"
#include "framework/CellLoop.h"
#include "soil/Gwflow.h"
#include "soil/GroundwaterKernels.h"

void gwflowclass::beginSubSteps(int minute, int hour, int day, int month, int year, int) {
    if (!flowControl) return;
    if (omp_in_parallel()) {
        currentDate = ModelDate{minute, hour, day, month, year};
        return;
    }
    setTimeAndReport(minute, hour, day, month, year, nullptr, nullptr);
}

std::string gwflowclass::progressLine(int l) const {
    const GroundwaterLayerReport& r = aquifer->reports[l];
    // With the adaptive factor and no relaxed cell the shown factor is 0.
    const double shown = settings.relaxation <= 0.0
                             ? (r.relaxationCount > 0.0 ? r.relaxationSum / r.relaxationCount : 0.0)
                             : settings.relaxation;
    const double mean = r.oscillating > 0.0 ? r.oscillationSum / r.oscillating : 0.0;
    std::ostringstream m;
    m << "GWlevel " << l << ", MPI-rank " << rank << ", Steps " << r.iterations << " err " << r.change << ", SOR "
      << shown << ", osc. at " << static_cast<long>(r.oscillating) << " points (av: " << mean << ", max "
      << r.oscillationMax << ")";
    return m.str();
}

void gwflowclass::runSubStep(int minute, int hour, int day, int month, int year, int subStep) {
    if (!flowControl) return;
    if (!envelopeReady_) prepareHeadEnvelope();
    aquifer->runSubStep();
    stopDivergingHeads(ModelDate{minute, hour, day, month, year}, subStep);
    if (settings.method == 1 && !omp_in_parallel() &&
        gwk::progressLineDue(minute, hour, minToIntEnd, reportIntervalHours))
        for (int l = 1; l <= settings.layerCount; ++l) *diag << progressLine(l) << "[end-entry]";
    if (controlCapacity > 0) {
        ControlPointRecord& rec = controlRecords[static_cast<std::size_t>(controlRowsHeld)];
        rec.year = year, rec.month = month, rec.day = day, rec.hour = hour, rec.minute = minute;
        recordControlPoint();
        if (++controlRowsHeld >= controlCapacity)
            writeControlPointFluxes(nullptr, controlPointFile, controlRowsHeld, controlRecords);
    }
}

// The range of the heads the aquifer starts from and is held to, taken
// before the first sub-step: start and fixed heads, and the tops and bases
// of the layers (where every layer above has a thickness).
void gwflowclass::prepareHeadEnvelope() {
    envelopeReady_ = true;
    const double nodata = geometry.nodata;
    const OwnCells cells = ownCellsOf(*this, zoneGrid);
    const int L = settings.layerCount;
    const std::vector<GroundwaterLayerGrids>& layers = aquifer->layers;
    // The cell's own range over its layers.
    auto cellEnvelope = [&](int r, int c) {
        gwk::HeadEnvelope e;
        bool layered = true;
        for (int l = 1; l <= L; ++l) {
            const GroundwaterLayerGrids& g = layers[l];
            if (g.head[r][c] > nodata) e.include(g.head[r][c]);
            if (g.fixedHead[r][c] > nodata) e.include(g.fixedHead[r][c]);
            layered = layered && g.thickness[r][c] > nodata;
            if (layered) {
                e.include(g.upperLimit[r][c]);
                e.include(g.upperLimit[r][c] - g.thickness[r][c]);
            }
        }
        return e;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double low =
        minOwnCellsByRow(cells, envelopeRows_, inf, [&](int r, int c) { return cellEnvelope(r, c).low; });
    const double high =
        maxOwnCellsByRow(cells, envelopeRows_, -inf, [&](int r, int c) { return cellEnvelope(r, c).high; });
    double bounds[2] = {-low, high};
    MPI_Allreduce(MPI_IN_PLACE, bounds, 2, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    headEnvelope = gwk::HeadEnvelope();
    headEnvelope.include(-bounds[0]);
    headEnvelope.include(bounds[1]);
    sourceAllowance = 0.0;
}

// The start heads the soil model gave layer 1 in this sub-step join the
// envelope, and the allowance grows by what the sources could move a head
// in it.
void gwflowclass::widenHeadEnvelope() {
    const double nodata = geometry.nodata, inf = std::numeric_limits<double>::infinity();
    const OwnCells cells = ownCellsOf(*this, zoneGrid);
    const int L = settings.layerCount;
    const std::vector<GroundwaterLayerGrids>& layers = aquifer->layers;
    double** given = layers[1].headOld;
    auto usable = [&](double h) { return h > nodata && std::isfinite(h); };
    // Layer 1's storage coefficient is the soil model's, renewed at every
    // sub-step: the rate is taken with the one this sub-step used.
    auto fastest = [&](int r, int c) {
        double rate = 0.0;
        if (aquifer->glacierShare(r, c) >= 1.0) return rate;  // not solved
        for (int l = 1; l <= L; ++l) {
            const GroundwaterLayerGrids& g = layers[l];
            if (g.fixedHead[r][c] > nodata) continue;  // dictated
            // Unconfined cells of every layer store with layer 1's coefficient.
            const double storage = std::min(g.storage[r][c], layers[1].storage[r][c]);
            const double above = l > 1 ? layers[l - 1].leakance[r][c] : 0.0;
            const double below = l < L ? g.leakance[r][c] : 0.0;
            rate = std::max(rate, gwk::sourceHeadRate(g.fixedInflow[r][c], g.fixedInflow[r][c] > nodata,
                                                      above, below, storage));
        }
        return rate;
    };
    double bounds[3] = {
        -minOwnCellsByRow(cells, envelopeRows_, inf,
                          [&](int r, int c) { return usable(given[r][c]) ? given[r][c] : inf; }),
        maxOwnCellsByRow(cells, envelopeRows_, -inf,
                         [&](int r, int c) { return usable(given[r][c]) ? given[r][c] : -inf; }),
        maxOwnCellsByRow(cells, envelopeRows_, 0.0, fastest)};
    MPI_Allreduce(MPI_IN_PLACE, bounds, 3, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    headEnvelope.include(-bounds[0]);
    headEnvelope.include(bounds[1]);
    sourceAllowance += bounds[2] * aquifer->subStepSeconds();
}

// A solve that has left its stable range gives heads that are not numbers
// or run away from every state the aquifer can hold (method 2 beyond its
// limit multiplies them every sub-step); what follows from them is no
// result. Heads above a layer's top (artesian) or below its base (dry) are
// valid and pass: the test is against gwk::HeadEnvelope, widened by the
// start heads the soil model gives layer 1 in this sub-step and by what the
// sources could add in it. Every instance finds the same first cell
// (layers from the top, cells in row-major order) and stops with the same
// message.
void gwflowclass::stopDivergingHeads(const ModelDate& date, int subStep) {
    widenHeadEnvelope();
    const double nodata = geometry.nodata;
    const OwnCells cells = ownCellsOf(*this, zoneGrid);
    divergedColumns.assign(static_cast<std::size_t>(geometry.nrows) + 2, 0);
    for (int l = 1; l <= settings.layerCount; ++l) {
        const GroundwaterLayerGrids& g = aquifer->layers[l];
        std::fill(divergedColumns.begin(), divergedColumns.end(), 0);
        forEachOwnCell(cells, [&](int r, int c) {
            if (divergedColumns[r] != 0) return;
            if (g.fixedHead && g.fixedHead[r][c] > nodata) return;  // dictated, not solved
            if (gwk::headRunsAway(g.head[r][c], headEnvelope, sourceAllowance)) divergedColumns[r] = c;
        });
        const long ncols = geometry.ncols + 1;
        long mine = std::numeric_limits<long>::max();
        for (int r = cells.rowFrom; r <= cells.rowTo && mine == std::numeric_limits<long>::max(); ++r)
            if (divergedColumns[r] != 0) mine = r * ncols + divergedColumns[r];
        long first = mine;
        MPI_Allreduce(&mine, &first, 1, MPI_LONG, MPI_MIN, MPI_COMM_WORLD);
        if (first == std::numeric_limits<long>::max()) continue;
        const int r = static_cast<int>(first / ncols), c = static_cast<int>(first % ncols);
        // The instance that holds the cell tells the others what it holds.
        double values[3] = {0.0, 0.0, 0.0};
        int holder = mine == first ? rank : -1, owner = 0;
        MPI_Allreduce(&holder, &owner, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
        if (rank == owner) {
            values[0] = g.head[r][c];
            values[1] = g.upperLimit[r][c] - g.thickness[r][c];
            values[2] = g.upperLimit[r][c];
        }
        MPI_Bcast(values, 3, MPI_DOUBLE, owner, MPI_COMM_WORLD);
        char when[64];
        std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d", date.year, date.month, date.day, date.hour,
                      date.minute);
        std::ostringstream m;
        m << "FATAL: in modul " << moduleName << ": the heads of layer " << l << " diverge: cell (row " << r
          << ", column " << c << ") holds the head " << values[0] << " m at the step of " << when << " (sub-step "
          << subStep << "), the aquifer reaches from " << values[1] << " to " << values[2]
          << " m; check the storage coefficients, conductivities and the time step (method 2 is stable only "
             "within its limit)";
        fatalError(diag, m.str(), ErrorCode::GroundwaterHeadsDiverged);
    }
}

void gwflowclass::recordControlPoint() {
    ControlPointRecord& rec = controlRecords[static_cast<std::size_t>(controlRowsHeld)];
    const int r = controlRow, c = controlColumn;
    for (int l = 1; l <= settings.layerCount; ++l) {
        double** h = aquifer->layers[l].head;
        double* v = &rec.values[6 * static_cast<std::size_t>(l - 1)];
        v[1] = h[r][c];
        v[2] = r > 1 ? h[r - 1][c] : -8888.0;
        v[3] = c < geometry.ncols ? h[r][c + 1] : -8888.0;
        v[4] = r < geometry.nrows ? h[r + 1][c] : -8888.0;
        v[5] = c > 1 ? h[r][c - 1] : -8888.0;
        v[6] = coupling.baseflow[r][c];
    }
}

void gwflowclass::writeControlPointFluxes(FILE*, const char* fileName, int& rowsHeld,
                                          std::vector<ControlPointRecord>& records) {
    if (rowsHeld <= 0) return;
    ignoreInterrupt();
    FILE* f = std::fopen(fileName, "a+");
    if (!f) {
        installInterruptHandler();
        *diag << "write " << fileName;
        fatalError(diag, std::string("FATAL: error opening file ") + fileName, ErrorCode::SpecialOutputAppend);
    }
    const int L = settings.layerCount;
    for (int i = 0; i < rowsHeld; ++i) {
        const ControlPointRecord& rec = records[static_cast<std::size_t>(i)];
        std::fprintf(f, "%ld\t%ld\t%ld\t%ld", static_cast<long>(rec.year), static_cast<long>(rec.month),
                     static_cast<long>(rec.day), static_cast<long>(rec.hour));
        for (int l = 1; l <= L; ++l) {
            const double* v = &rec.values[6 * static_cast<std::size_t>(l - 1)];
            std::fprintf(f, "\t%g\t%g\t%g\t%g\t%g\t%g", v[1], v[2], v[3], v[4], v[5], v[6]);
        }
        std::fprintf(f, "\n");
    }
    const bool closed = std::fclose(f) == 0;
    *diag << "write " << fileName << "(" << static_cast<long>(48 * L + 24) * rowsHeld << " of " << 2097152
          << " buffer-bytes)" << "[end-entry]";
    rowsHeld = 0;
    installInterruptHandler();
    if (!closed) fatalError(diag, std::string("FATAL: error writing file ") + fileName, ErrorCode::FileWrite);
}

void gwflowclass::endSubSteps(int minute, int hour, int day, int month, int year, int) {
    if (!flowControl) return;
    // "baseflow" is the soil model's output, written once per step there.
    // Each layer's grids, then its tracers.
    const std::size_t perLayer = outputIndices_.size() / static_cast<std::size_t>(settings.layerCount);
    for (int l = 1; l <= settings.layerCount; ++l) {
        for (std::size_t i = perLayer * (l - 1); i < perLayer * l; ++i) writeGridOutput(outputIndices_[i], 1, false);
        writeTracerOutputs(l, minute, hour, day, month, year);
    }
}

void gwflowclass::flushOutputs() {
    if (!flowControl) return;
    flushTracerOutputs();
    if (controlRow > 0) writeControlPointFluxes(nullptr, controlPointFile, controlRowsHeld, controlRecords);
}
