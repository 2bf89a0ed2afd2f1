// Runoff concentration of the soil model: the flow-time zones of every
// subbasin, the sub-step's cell runoff added into them, the release of zone
// 1 through the two linear storages at the end of each step, baseflow and
// total runoff per subbasin, and the end-of-step statistics and outputs.
//
// Sums over cells reach instance 0 as per-row partials added in row order
// (foldInRowOrder), so the subbasin runoff is the same on any instance or
// thread count.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/GridTable.h"
#include "base/MPIDistribution.h"
#include "config/IrrigationTableEntry.h"
#include "config/SoilTable.h"
#include "config/tracer_ini_class.h"
#include "framework/CellLoop.h"
#include "framework/GridNames.h"
#include "soil/Reinfiltration.h"
#include "soil/Unsatzon.h"
#include "statistics/zonalstatistic.h"

using flowtime::FlowTimeZoneRecord;

namespace {

constexpr int KEY = 4;  // row, column, subbasin, zone

// MPI form of flowtime::sumFlowTimeRecords.
void sumFlowTimeRecordsOp(void* in, void* inout, int* len, MPI_Datatype*) {
    // MPI passes the number of records in len, not the number of doubles, because the datatype
    // created in computeFlowTimeDistribution spans one whole record.
    flowtime::sumFlowTimeRecords(static_cast<const FlowTimeZoneRecord*>(in), static_cast<FlowTimeZoneRecord*>(inout),
                                 static_cast<std::size_t>(*len));
}

// Adds one cell entry to the partials of its row (entries from rowStart on,
// one per subbasin and zone in the order of first appearance).
void addToRowPartials(std::vector<double>& partials, std::size_t rowStart, const double* cell, int stride) {
    // The search is linear and starts at rowStart, so partials of earlier rows are never touched.
    // The argument cell must not point into partials, because the insert below may move that
    // memory.
    std::size_t at = rowStart;
    for (; at < partials.size(); at += stride)
        if (partials[at + 2] == cell[2] && partials[at + 3] == cell[3]) break;
    if (at == partials.size()) {
        partials.insert(partials.end(), stride, 0.0);
        partials[at] = cell[0];
        // Column 0 is the mark of a partial. Real cells have columns from 1 on, and foldInRowOrder
        // relies on this to tell the two kinds apart.
        partials[at + 1] = 0.0;
        partials[at + 2] = cell[2];
        partials[at + 3] = cell[3];
    }
    for (int f = KEY; f < stride; ++f) partials[at + f] += cell[f];
}

// A log file that cannot be opened gives a warning and the run goes on. The flag errorOpening only
// selects the wording of that warning.
void appendToModelLog(DiagStream* diag, int instance, const std::string& text, bool errorOpening) {
    char name[64];
    std::snprintf(name, sizeof name, "modell_%d.log", instance);
    FILE* log = std::fopen(name, "a");
    if (!log) {
        if (errorOpening)
            *diag << "WARNING: error opening log-file " << name << "[end-entry]";
        else
            *diag << "WARNING: log file " << name << " could not be opened" << "[end-entry]";
        return;
    }
    std::fputs(text.c_str(), log);
    std::fclose(log);
}

}  // namespace

// --- row-ordered sums over the instances ---

void unsatzonmodellklasse::foldInRowOrder(std::vector<double>& cells, int fields,
                                         const std::function<void(int, int, const double*)>& add) {
    // The vector cells is a flat list of entries, each with the four key values followed by the
    // fields; with one field an entry takes 5 doubles. Entries of one row must follow each other,
    // as forEachOwnCellInOrder delivers them. The callback add runs on instance 0 only, so
    // whatever it fills stays unchanged on the other instances.
    const int stride = KEY + fields;
    // Found once and kept. A row is shared if a valid cell in its column range belongs to another
    // instance. Its cells must not be summed locally: floating-point sums depend on the grouping,
    // so the result would change with the way the row is split.
    if (rowShared.empty()) {
        rowShared.assign(geometry.nrows + 1, 0);
        if (size > 1 && mpiRegions)
            for (int r = geometry.rowFrom; r <= geometry.rowTo; ++r)
                for (int c = columnRanges[r].first; c <= columnRanges[r].last; ++c)
                    if (zoneGrid[r][c] != geometry.nodata && mpiRegions[r][c] != rank) rowShared[r] = 1;
    }
    // Rows wholly this instance's become partials here; the cells of shared
    // rows go to instance 0 as they are.
    gatherPartials.clear();
    std::size_t rowStart = 0;
    int currentRow = -1;
    for (std::size_t i = 0; i < cells.size(); i += stride) {
        const int r = static_cast<int>(cells[i]);
        if (rowShared[r]) {
            gatherPartials.insert(gatherPartials.end(), cells.begin() + i, cells.begin() + i + stride);
            currentRow = -1;
            continue;
        }
        // A new row opens its own block of partials at the end of the buffer. If a row came in two
        // separate pieces, it would get two partials for the same subbasin and zone.
        if (r != currentRow) {
            rowStart = gatherPartials.size();
            currentRow = r;
        }
        addToRowPartials(gatherPartials, rowStart, &cells[i], stride);
    }
    const std::vector<double>* all = &gatherPartials;
    if (size > 1) {
        const int count = static_cast<int>(gatherPartials.size());
        // Kept between steps, like the other gather buffers.
        std::vector<int>& counts = gatherCounts;
        std::vector<int>& offsets = gatherOffsets;
        // Counts and offsets matter only at the receiving instance, so they are left empty
        // elsewhere.
        counts.resize(rank == 0 ? size : 0);
        offsets.resize(rank == 0 ? size : 0);
        MPI_Gather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
        int total = 0;
        if (rank == 0)
            for (int p = 0; p < size; ++p) {
                // Offsets are running sums of the counts, in doubles. Counts of 10, 0 and 15 give
                // offsets 0, 10 and 10 and a total of 25.
                offsets[p] = total;
                total += counts[p];
            }
        gatherAll.resize(total);
        MPI_Gatherv(gatherPartials.data(), count, MPI_DOUBLE, gatherAll.data(), counts.data(), offsets.data(),
                    MPI_DOUBLE, 0, MPI_COMM_WORLD);
        // From here on only instance 0 works. All instances must still call this method, because
        // the gathers above are collective.
        if (rank != 0) return;
        all = &gatherAll;
    }
    const std::vector<double>& entries = *all;
    const int n = static_cast<int>(entries.size()) / stride;
    // Indices are sorted instead of the entries, which avoids moving whole blocks of stride
    // doubles.
    gatherOrder.resize(n);
    for (int i = 0; i < n; ++i) gatherOrder[i] = i;
    // Row order; in a shared row column order; partials keep their order
    // (the index breaks ties, so the order is that of a stable sort without
    // the buffer a stable sort allocates).
    std::sort(gatherOrder.begin(), gatherOrder.end(), [&](int a, int b) {
        const double ra = entries[a * stride], rb = entries[b * stride];
        if (ra != rb) return ra < rb;
        const double ca = entries[a * stride + 1], cb = entries[b * stride + 1];
        if (ca != cb) return ca < cb;
        return a < b;
    });
    std::vector<double>& rowPartials = gatherRowPartials;
    for (int i = 0; i < n;) {
        const double* first = &entries[gatherOrder[i] * stride];
        // A finished partial is passed on as it is, while the raw cells of a shared row are first
        // summed to partials below.
        if (first[1] == 0.0) {
            add(static_cast<int>(first[2]), static_cast<int>(first[3]), first + KEY);
            ++i;
            continue;
        }
        rowPartials.clear();
        int j = i;
        // Takes all raw cells of one row and sums them before they reach the totals. With a total
        // S and cells a, b and c, both paths compute S + (a + b + c). Adding the cells singly as
        // ((S + a) + b) + c could round differently, and the result would then depend on the
        // number of instances.
        for (; j < n && entries[gatherOrder[j] * stride] == first[0] && entries[gatherOrder[j] * stride + 1] != 0.0;
             ++j)
            addToRowPartials(rowPartials, 0, &entries[gatherOrder[j] * stride], stride);
        for (std::size_t p = 0; p < rowPartials.size(); p += stride)
            add(static_cast<int>(rowPartials[p + 2]), static_cast<int>(rowPartials[p + 3]), &rowPartials[p + KEY]);
        i = j;
    }
}

// --- flow-time zones ---

void unsatzonmodellklasse::computeFlowTimeDistribution() {
    *diag << "looking for longest flow travel time" << "[end-entry]";
    // Works in two passes. The first finds the highest zone of each subbasin, which fixes the
    // table sizes and must be known on all instances. The second counts the cells per zone, turns
    // the counts into shares and prefills the water records.
    const int N = zoneCount;
    const int T = tracerCount;
    maxzeit.assign(N + 1, 0.0);
    const OwnCells cells = ownCellsOf(*this, zoneGrid);
    auto subbasinOf = [&](int r, int c) { return zoneIndex[static_cast<int>(zoneGrid[r][c])]; };
    if (flowTimes) {
        const int i = findGrid("flow_times", false);
        flowTimesFileName = i > 0 && gridTable[i].fileName ? gridTable[i].fileName : "flow_times";
        long remapped = 0;
        forEachOwnCellInOrder(cells, [&](int r, int c) {
            bool moved = false;
            const int z = flowtime::flowTimeZoneOf(flowTimes[r][c], timeInterval, geometry.nodata, moved);
            if (moved) ++remapped;
            // The travel time in the grid is replaced by its zone number, which addSubStepRunoff
            // later uses directly as an index. Running this conversion again on the same grid
            // would treat zone numbers as travel times.
            flowTimes[r][c] = z;
            double& m = maxzeit[subbasinOf(r, c)];
            if (z > m) m = z;
        });
        long allRemapped = remapped;
        if (size > 1) MPI_Allreduce(&remapped, &allRemapped, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
        if (rank == 0 && allRemapped > 0)
            *diag << "WARNING: " << allRemapped << " cells of " << flowTimesFileName
                  << " hold a travel time of 0 or less or nodata; they are counted in flow-time zone 1"
                  << "[end-entry]";
    } else {
        // Without travel times each subbasin has a single zone.
        for (int k = 1; k <= N; ++k) maxzeit[k] = 1.0;
    }
    // A subbasin can lie on several instances, so each needs the overall maximum. Differing values
    // would give tables of different length, and the reduction of the records below requires equal
    // lengths.
    if (size > 1) {
        MPI_Barrier(MPI_COMM_WORLD);
        MPI_Allreduce(MPI_IN_PLACE, maxzeit.data(), N + 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
        MPI_Barrier(MPI_COMM_WORLD);
    }
    *diag << "done and reduced to rank 0" << "[end-entry]";

    // The tables are indexed by tracer, subbasin and zone. Tracer 0 is the water itself, and
    // subbasin 0 stays an empty list.
    zoneFZT_QD.assign(T + 1, std::vector<std::vector<FlowTimeZoneRecord>>(N + 1));
    zoneFZT_QI.assign(T + 1, std::vector<std::vector<FlowTimeZoneRecord>>(N + 1));
    for (int t = 0; t <= T; ++t)
        for (int k = 1; k <= N; ++k) {
            // One record more than the highest zone, because zones are used as direct indices: a
            // maxzeit of 5 gives the records 0 to 5.
            zoneFZT_QD[t][k].assign(static_cast<int>(maxzeit[k]) + 1, FlowTimeZoneRecord());
            zoneFZT_QI[t][k].assign(static_cast<int>(maxzeit[k]) + 1, FlowTimeZoneRecord());
        }

    if (flowTimes) {
        gatherCells.clear();
        forEachOwnCellInOrder(cells, [&](int r, int c) {
            const double w = relCellArea ? relCellArea[r][c] : 1.0;
            // An entry is the key plus one field, the cell's relative area, or 1 without an area
            // grid. The zone is read from flowTimes, which at this point already holds zone
            // numbers.
            const double entry[KEY + 1] = {double(r), double(c), double(subbasinOf(r, c)), flowTimes[r][c], w};
            gatherCells.insert(gatherCells.end(), entry, entry + KEY + 1);
        });
        foldInRowOrder(gatherCells, 1, [&](int k, int z, const double* v) {
            FlowTimeZoneRecord& q = zoneFZT_QD[0][k][z];
            q.n += v[0];
            q.RelCellSum += v[0];
        });
        // Only instance 0 holds counts, so the sums below are exact and the
        // same on every instance.
        if (size > 1) {
            MPI_Barrier(MPI_COMM_WORLD);
            MPI_Datatype type;
            // Describes a FlowTimeZoneRecord as five doubles. If a member is added to the record,
            // this number has to change with it, or the reduction would step through the array at
            // the wrong distance.
            MPI_Type_contiguous(5, MPI_DOUBLE, &type);
            MPI_Type_commit(&type);
            MPI_Op op;
            // The argument 1 declares the operation commutative, so MPI may combine the instances
            // in whatever order it likes. That cannot change the sums, since only one instance
            // contributes counts.
            MPI_Op_create(&sumFlowTimeRecordsOp, 1, &op);
            for (int k = 1; k <= N; ++k)
                MPI_Allreduce(MPI_IN_PLACE, zoneFZT_QD[0][k].data(), static_cast<int>(maxzeit[k]) + 1, type, op,
                              MPI_COMM_WORLD);
            MPI_Op_free(&op);
            MPI_Type_free(&type);
            MPI_Barrier(MPI_COMM_WORLD);
        }
        // Direct runoff and interflow come from the same cells, so the counts are made once and
        // copied.
        for (int k = 1; k <= N; ++k)
            for (std::size_t m = 0; m < zoneFZT_QD[0][k].size(); ++m) {
                zoneFZT_QI[0][k][m].n = zoneFZT_QD[0][k][m].n;
                zoneFZT_QI[0][k][m].RelCellSum = zoneFZT_QD[0][k][m].RelCellSum;
            }
        for (int k = 1; k <= N; ++k) {
            const int M = static_cast<int>(maxzeit[k]);
            const std::string code = std::to_string(static_cast<long>(zoneTable[k].code));
            for (int t = 0; t <= T; ++t)
                for (auto* table : {&zoneFZT_QD, &zoneFZT_QI}) {
                    // The water records of zoneFZT_QD are the source for both tables and all
                    // tracers, so their counts must stay in place until the last tracer has been
                    // handled. A subbasin without cells or without cells in zone 1 ends the run
                    // here.
                    const auto status = flowtime::setZoneShares(zoneFZT_QD[0][k].data(), M, (*table)[t][k].data());
                    if (status == flowtime::ZoneShareStatus::NoCells)
                        fatalError(diag,
                                   "FATAL: all cells in " + flowTimesFileName + ", subbasin " + code + " are NODATA!",
                                   ErrorCode::FlowTimeSubbasinEmpty);
                    if (status == flowtime::ZoneShareStatus::FirstZoneEmpty)
                        fatalError(diag,
                                   "FATAL: in flow-travel-time grid: the first time zone of subbasin " + code +
                                       " has no cells!",
                                   ErrorCode::FlowTimeFirstZoneEmpty);
                }
            for (int m = 1; m <= M; ++m) zoneFZT_QD[0][k][m].n = 0.0;
        }
    } else {
        for (int t = 0; t <= T; ++t)
            for (int k = 1; k <= N; ++k) {
                // With a single zone its share is 1, so zone 1 receives the whole runoff.
                zoneFZT_QD[t][k][1].rel = zoneFZT_QI[t][k][1].rel = 1.0;
                zoneFZT_QD[t][k][1].zonenwert = zoneFZT_QI[t][k][1].zonenwert = 1.0;
            }
        if (rank == 0)
            appendToModelLog(diag, 0, "flow time distribution will not be calculated since no flow time grid was "
                                      "provided\n",
                             false);
    }
    // The prefill lives on instance 0 only: the zone records are summed over
    // the instances at every step end.
    for (int k = 1; k <= N; ++k) {
        const int M = static_cast<int>(maxzeit[k]);
        // Only the water records are prefilled, not those of the tracers.
        flowtime::prefillCumulative(zoneFZT_QD[0][k].data(), M, subStepCount, rank == 0);
        flowtime::prefillCumulative(zoneFZT_QI[0][k].data(), M, subStepCount, rank == 0);
    }
    if (flowTimes && rank == 0) {
        std::string text = "flow time distribution:\n";
        char buf[64];
        for (int k = 1; k <= N; ++k) {
            const int M = static_cast<int>(maxzeit[k]);
            std::snprintf(buf, sizeof buf, "TG\t%4d\t(%3d\tZonen):", static_cast<int>(zoneTable[k].code), M);
            text += buf;
            for (int m = 1; m <= M; ++m) {
                std::snprintf(buf, sizeof buf, "\t%5.3f", zoneFZT_QD[0][k][m].rel);
                text += buf;
            }
            text += "\n";
        }
        appendToModelLog(diag, 0, text, true);
    }
}

// Moves both tables and all tracers together, so that the water and the tracer records of one zone
// stay aligned. The loop starts at 1 because entry 0 of each tracer holds no records.
void unsatzonmodellklasse::shiftFlowTimeTables() {
    for (auto* table : {&zoneFZT_QD, &zoneFZT_QI})
        for (auto& tracer : *table)
            for (std::size_t k = 1; k < tracer.size(); ++k)
                flowtime::shiftFlowTimeZones(tracer[k].data(), static_cast<int>(maxzeit[k]));
}

// For an evaporating tracer the stored value is returned unchanged. Otherwise it is divided by the
// layer's water depth: with theta 0.3 and thickness 0.5 the depth is 0.15, and a stored value of 3
// gives 0.001 / 0.15 * 3 = 0.02. A dry layer or a missing soil type gives 0 and avoids a division
// by zero.
double unsatzonmodellklasse::tracerSoilConcentration(int t, int r, int c, int layer) const {
    const double stored = tracerStacks[t][r][c][layer];
    if (tracerTable[t].evaporating) return stored;
    const SoilTypeEntry* soil = soilOf(r, c);
    if (!soil) return 0.0;
    const double w = theta[r][c][layer] * soil->getLayerThicknesses()[layer];
    return w > 0.0 ? 0.001 / w * stored : 0.0;
}

void unsatzonmodellklasse::addSubStepRunoff() {
    // Before computeFlowTimeDistribution has built the tables there is nothing to add to, so the
    // call has no effect.
    if (!isActive() || zoneFZT_QD.empty()) return;
    const int T = tracerCount;
    const double n = subStepCount;
    double** direct = optionalGrid("directflow");
    double** inter = optionalGrid("interflow");
    double** exfiltration = groundwaterFlag ? optionalGrid("river_exfiltration") : nullptr;
    // With the groundwater model the exfiltration into rivers takes the place of the baseflow grid
    // in all that follows.
    double** base = groundwaterFlag ? exfiltration : baseflow;
    if (!direct || !inter)
        fatalError(diag, "FATAL: the soil model's grids \"directflow\" and \"interflow\" are missing",
                   ErrorCode::MissingGrid);
    // Per cell: QD (n, sx, RelCellSum) and QI (the same) per tracer 0..T,
    // baseflow (value, weight), per tracer its baseflow record (0, 1, 4).
    const int fields = 6 * (T + 1) + 2 + 3 * T;
    // Without tracers an entry has 8 fields and 12 doubles; with two tracers it has 18 + 2 + 6 =
    // 26 fields and 30 doubles.
    const int stride = KEY + fields;
    // The fixed size has room for tracer 0 and up to nine further tracers. It has to grow together
    // with the field layout above.
    double entry[KEY + 6 * 10 + 2 + 3 * 9];
    gatherCells.clear();
    const OwnCells cells = ownCellsOf(*this, zoneGrid);
    forEachOwnCellInOrder(cells, [&](int r, int c) {
        double g = glacierGrid ? glacierGrid[r][c] : 0.0;
        // Written as a negated comparison so that a NaN becomes 0 as well as a negative nodata.
        if (!(g > 0.0)) g = 0.0;
        if (g > 1.0) g = 1.0;
        const double Q = 1.0 - g;
        const double A = relCellArea ? relCellArea[r][c] : 1.0;
        const int k = zoneIndex[static_cast<int>(zoneGrid[r][c])];
        // With surface routing active, or without travel times, all runoff enters zone 1 and is
        // available at the end of the same step.
        const int z = flowTimes && !surfaceRoutingActive ? static_cast<int>(flowTimes[r][c]) : 1;
        std::fill(entry, entry + stride, 0.0);
        entry[0] = r;
        // The column must not be 0, since foldInRowOrder would take the entry for a finished
        // partial.
        entry[1] = c;
        entry[2] = k;
        entry[3] = z;
        double* f = entry + KEY;
        if (g < 1.0) {
            const double q[2] = {direct[r][c], inter[r][c]};
            // Each group of three holds the cell weight, the weighted value and the weight
            // including the cell area. The runoff is multiplied by the number of sub-steps because
            // the weights are added again in each sub-step.
            f[0] = Q;
            f[1] = Q * q[0] * n * A;
            f[2] = Q * A;
            f[3] = Q;
            f[4] = Q * q[1] * n * A;
            f[5] = Q * A;
            for (int t = 1; t <= T; ++t) {
                double** conc[2] = {tracerConcQD[t], tracerConcQI[t]};
                for (int s = 0; s < 2; ++s) {
                    double* u = f + 6 * t + 3 * s;
                    const double cv = conc[s][r][c];
                    // Concentrations are flow-weighted means: the sub-step
                    // count scales the water only.
                    u[1] = tracerTable[t].evaporating ? cv * q[s] * Q * A : cv * Q * A;
                    u[0] = Q * q[s];
                    u[2] = Q * q[s] * A;
                }
            }
            double* b = f + 6 * (T + 1);
            // The subbasin's baseflow is the mean over all of its cells. With
            // the groundwater model only river cells exfiltrate: a mean over
            // them alone would spread their water over the whole subbasin
            // again and multiply it by its share of river cells. The tracer
            // records are concentrations and weigh the exfiltrating cells only.
            const bool counted = !groundwaterFlag || (base && base[r][c] > 0.0);
            if (base) {
                // Groundwater taken for irrigation has left the column's
                // saturated zone (pumpIrrigationWater); the baseflow is not
                // lowered a second time.
                b[0] = n * base[r][c] * Q * A;
                b[1] = Q * A;
            }
            if (counted && T > 0 && groundwaterLevel) {
                // The groundwater level serves as a layer index here. Clamping it to 1 up to
                // layerCount keeps the access inside the stack for a nodata value or a level below
                // the last layer.
                const int layer = std::max(1, std::min(layerCount, static_cast<int>(groundwaterLevel[r][c])));
                const double bv = base ? base[r][c] : 0.0;
                for (int t = 1; t <= T; ++t) {
                    double* u = b + 2 + 3 * (t - 1);
                    const double cv = tracerSoilConcentration(t, r, c, layer);
                    const bool ev = tracerTable[t].evaporating != 0;
                    // An evaporating tracer is weighted by baseflow and area, the others by area
                    // alone. A cell without baseflow therefore has no influence on an evaporating
                    // tracer's mean.
                    u[1] = ev ? cv * bv * Q * A : cv * Q * A;
                    u[0] = ev ? Q * bv : Q;
                    u[2] = ev ? Q * bv * A : Q * A;
                }
            }
        }
        // Ice adds weight but no water, which spreads the runoff of the ice-free part over the
        // whole cell. With an ice share of 0.25 and area 1, the weights add up to 0.75 + 0.25 = 1
        // while the runoff counts 0.75 times. The tracer records get no such weight, since ice
        // must not dilute a concentration.
        if (g > 0.0) {
            f[0] += g;
            f[2] += g * A;
            f[3] += g;
            f[5] += g * A;
            // The glacier share gives no baseflow but counts in the
            // subbasin's mean, as it does for the other runoff components.
            if (base) f[6 * (T + 1) + 1] += g * A;
        }
        gatherCells.insert(gatherCells.end(), entry, entry + stride);
    });
    // These sums grow over the sub-steps on instance 0 alone. The zone z matters only for the two
    // tables; the baseflow sums are kept per subbasin, so the partials of all its zones go to the
    // same place.
    foldInRowOrder(gatherCells, fields, [&](int k, int z, const double* v) {
        for (int t = 0; t <= T; ++t) {
            FlowTimeZoneRecord& d = zoneFZT_QD[t][k][z];
            FlowTimeZoneRecord& i = zoneFZT_QI[t][k][z];
            const double* u = v + 6 * t;
            d.n += u[0];
            d.sx += u[1];
            d.RelCellSum += u[2];
            i.n += u[3];
            i.sx += u[4];
            i.RelCellSum += u[5];
        }
        const double* b = v + 6 * (T + 1);
        // Value and weight of subbasin k lie side by side at 2k and 2k + 1.
        baseflowSums[2 * k] += b[0];
        baseflowSums[2 * k + 1] += b[1];
        // Three values per tracer and subbasin, in rows of zoneCount + 1 subbasins. With three
        // subbasins, tracer 1 and subbasin 2 start at (1 * 4 + 2) * 3 = 18. The same formula
        // stands in reduceTracerRunoff and has to match.
        for (int t = 1; t <= T; ++t)
            for (int j = 0; j < 3; ++j) tracerBaseflowSums[(t * (zoneCount + 1) + k) * 3 + j] += b[2 + 3 * (t - 1) + j];
    });
}

// --- end of the step ---

void unsatzonmodellklasse::endSubSteps(int minute, int hour, int day, int month, int year, int) {
    // The order of the steps matters: the sums of all instances come first, then the release on
    // instance 0, then the statistics that report the released values, and last the tracers, which
    // need the released water.
    if (!isActive()) return;
    if (AVSwitch > 0) runArcVegCore(minute, hour, day, month, year);
    // Checked before the release, which writes into these arrays without a further test.
    if (!Qg || !Qg[0])
        fatalError(diag, "FATAL: Qg[" + std::to_string(1) +
                             "] not initialized (may be, tracer module not linked? -> programmers error!)",
                   ErrorCode::RunoffArrayMissing);
    // The step's mean re-infiltration of every river onto instance 0.
    if (reinfiltrationRecords) ::reduceReinfiltration(reinfiltrationRecords, zoneCount);
    // Reached by all instances because the reduction is collective, whereas the release after it
    // is done by instance 0 alone.
    if (size > 1) reduceOutletZones();
    if (rank == 0) releaseSubbasinRunoff();
    // Cleared only after the release has formed its means from these sums, so that the next step
    // starts from zero.
    std::fill(baseflowSums.begin(), baseflowSums.end(), 0.0);
    reduceStepStatistics(minute, hour, day, month, year);
    writeStepOutputs();
    computeFieldCapacity();
    computeRelativeRootZoneMoisture();
    // Must follow releaseSubbasinRunoff, because the tracer's total concentration is weighted with
    // the water components computed there.
    for (int t = 1; t <= tracerCount; ++t) {
        storeTracerConcentration(t);
        reduceTracerRunoff(t, minute, hour, day, month, year);
    }
    // Cleared after the loop, since each tracer reads its own part of this array in
    // reduceTracerRunoff.
    std::fill(tracerBaseflowSums.begin(), tracerBaseflowSums.end(), 0.0);
}

// Zones 0 and 1 of every table onto instance 0. The other instances hold
// zeros (addSubStepRunoff keeps the sums there), so the sums are exact.
void unsatzonmodellklasse::reduceOutletZones() {
    const int N = zoneCount;
    const int T = tracerCount;
    std::vector<double>& pack = reducePack;
    pack.clear();
    for (int t = 0; t <= T; ++t)
        for (int k = 1; k <= N; ++k)
            for (auto* table : {&zoneFZT_QD, &zoneFZT_QI})
                for (int m = 0; m <= 1 && m < static_cast<int>((*table)[t][k].size()); ++m) {
                    const FlowTimeZoneRecord& q = (*table)[t][k][m];
                    // Only the three accumulated members travel; the shares in the record do not
                    // change during a step.
                    pack.insert(pack.end(), {q.n, q.sx, q.RelCellSum});
                }
    std::vector<double>& sums = reduceSums;
    sums.assign(pack.size(), 0.0);
    MPI_Reduce(pack.data(), sums.data(), static_cast<int>(pack.size()), MPI_DOUBLE, MPI_SUM, 0, MPI_COMM_WORLD);
    if (rank == 0) {
        std::size_t at = 0;
        // The loops must run in exactly the order used for packing, because the buffer carries no
        // indices of its own.
        for (int t = 0; t <= T; ++t)
            for (int k = 1; k <= N; ++k)
                for (auto* table : {&zoneFZT_QD, &zoneFZT_QI})
                    for (int m = 0; m <= 1 && m < static_cast<int>((*table)[t][k].size()); ++m) {
                        FlowTimeZoneRecord& q = (*table)[t][k][m];
                        q.n = sums[at++];
                        q.sx = sums[at++];
                        q.RelCellSum = sums[at++];
                    }
    }
}

// Writes one subbasin value into the records of a statistic. A statistic that is not in
// madeStatistics is left alone without an error.
void unsatzonmodellklasse::setRunoffRecord(zonalstatistic* s, int k, double value) {
    ZoneRecord* z = nullptr;
    for (const auto& p : madeStatistics)
        if (p.first == s) {
            z = p.second;
            break;
        }
    if (!z) return;
    // Value and weights both carry the subbasin's area fraction, so sums over subbasins give an
    // area-weighted mean. Fractions 0.25 and 0.75 with 4 mm and 8 mm add up to 1 + 6 = 7 over a
    // weight of 1, which is 7 mm.
    z[k].weightSum = zoneTable[k].areaFraction;
    z[k].weighted = zoneTable[k].areaFraction;
    z[k].count = value * zoneTable[k].areaFraction;
}

// Runs on instance 0, where the sums are complete. For each subbasin it takes the runoff of zone
// 1, passes direct runoff and interflow through their linear storages, forms the mean baseflow and
// adds up the total.
void unsatzonmodellklasse::releaseSubbasinRunoff() {
    const int T = tracerCount;
    for (int k = 1; k <= zoneCount; ++k) {
        const bool routed = surfaceRoutingActive != 0;
        const double f = flowtime::storageDecay(timeInterval, kelsqd[k], routed);
        const double g = flowtime::storageDecay(timeInterval, kelsqi[k], routed);
        for (int t = 0; t <= T; ++t) {
            QD[t][k] = flowtime::releasedRunoff(zoneFZT_QD[t][k][1]);
            QI[t][k] = flowtime::releasedRunoff(zoneFZT_QI[t][k][1]);
        }
        // The tracers have to be computed before the water: the mixing needs QDd[0][k] and
        // QIi[0][k] from the previous step, and the water updates below overwrite them.
        for (int t = 1; t <= T; ++t) {
            QDd[t][k] = flowtime::linearStorageConcentration(QD[0][k], QD[t][k], QDd[0][k], QDd[t][k], f);
            QIi[t][k] = flowtime::linearStorageConcentration(QI[0][k], QI[t][k], QIi[0][k], QIi[t][k], g);
        }
        QDd[0][k] = flowtime::linearStorageStep(QD[0][k], QDd[0][k], f);
        setRunoffRecord(statistics[ST_QD], k, QDd[0][k]);
        const double w = baseflowSums[2 * k + 1];
        // A subbasin without weight gets no baseflow instead of a division by zero, and a negative
        // mean is set to 0 in the next line.
        const double qb = w > 0.0 ? baseflowSums[2 * k] / w : 0.0;
        QBb[0][k] = qb > 0.0 ? qb : 0.0;
        setRunoffRecord(statistics[ST_QB], k, QBb[0][k]);
        QIi[0][k] = flowtime::linearStorageStep(QI[0][k], QIi[0][k], g);
        setRunoffRecord(statistics[ST_QI], k, QIi[0][k]);
        // A subbasin past the end of glacierShares counts as free of ice. The distinction matters
        // because Qg[0][k] still holds the last step's total where no glacier runoff was stored,
        // and adding that would make the runoff grow from step to step.
        const bool glacier = !glacierShares.empty() && k < static_cast<int>(glacierShares.size()) &&
                             glacierShares[k].hasGlacier;
        // The snow model's end of step left the glacier runoff there.
        Qg[0][k] = QIi[0][k] + QDd[0][k] + QBb[0][k] + (glacier ? Qg[0][k] : 0.0);
        setRunoffRecord(statistics[ST_QG], k, Qg[0][k]);
    }
}

void unsatzonmodellklasse::reduceStepStatistics(int minute, int hour, int day, int month, int year) {
    struct Reduction {
        zonalstatistic* statistic;
        int doMPI;
    };
    // The second value goes to the statistic as doMPI. It is 0 for QD, QI, QB and QG, whose
    // records setRunoffRecord fills on instance 0 alone, and 1 for the others. Where an option is
    // switched off, a null pointer takes the place of the statistic and the loop skips it.
    const Reduction reductions[] = {
        {statistics[ST_GWSTAND], 1}, {statistics[ST_GWN], 1},    {statistics[ST_INFILT], 1},
        {statistics[ST_MACRO], 1},   {subStepStatisticObject, 1}, {statistics[ST_SB_1], 1},
        {statistics[ST_SB_2], 1},    {immobilisedStatistic, 1},  {statistics[ST_ROOT], 1},
        {statistics[ST_INFEX], 1},   {statistics[ST_QD], 0},     {statistics[ST_QI], 0},
        {statistics[ST_QB], 0},      {groundwaterFlag ? statistics[ST_GWIN] : nullptr, 1},
        {groundwaterFlag ? statistics[ST_GWEX] : nullptr, 1},    {statistics[ST_QG], 0},
        {drainageDepth ? statistics[ST_QDRAIN] : nullptr, 1},    {maxPondingStorage ? statistics[ST_POND] : nullptr, 1},
        {heatSwitch > 0 && heatSettings.method > 0 ? thawDepthStatisticObject : nullptr, 1}};
    for (const Reduction& r : reductions)
        if (r.statistic) r.statistic->reduceZoneStatistics(year, month, day, hour, minute, r.doMPI);
}

void unsatzonmodellklasse::writeStepOutputs() {
    auto gridOut = [&](const char* name) {
        // writeStepFluxSum is asked first, and the plain grid output follows only if it returns
        // false, so a grid is not written twice. A name that is not in the table is passed over.
        if (const int i = findGrid(name, false))
            if (!writeStepFluxSum(i)) writeGridOutput(i, 1, false);
    };
    auto stackOut = [&](const char* name) {
        if (const int i = findGrid(name, false)) writeStackOutput(i);
    };
    for (const char* name : {"SB_1_grid", "SB_2_grid", "ROOTgrid"}) gridOut(name);
    for (const char* name : {"theta", "hydraulic_heads", "geodetic_heads", "q_down"}) stackOut(name);
    for (const char* name : {"groundwater_distance", "Theta_in_GWLEVEL", "groundwater_recharge",
                             "macropore_infiltration"})
        gridOut(name);
    if (method > 2) gridOut("number_of_substeps");
    for (const char* name : {"Capillar_Uprise", "Percolation", "groundwater_level", "infiltration_excess",
                             "infiltration_saturation", "directflow", "interflow", "baseflow"})
        gridOut(name);
    if (groundwaterFlag) {
        gridOut("river_infiltration");
        gridOut("river_exfiltration");
    }
    if (maxPondingStorage) gridOut(gridname::PONDING_STORAGE);
    if (drainageDepth) gridOut("drainage_flow");
    if (heatSwitch > 0 && heatSettings.method > 0) {
        stackOut("Soil_Temperature_Stack");
        stackOut("Soil_SE_Stack");
        gridOut("ThawDepthTMod");
    }
    if (layeredSnowSwitch > 0) {
        for (const char* name : {"SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid", "Temperature_Stack_Snow",
                                 "theta_Snow", "hydraulic_heads_Snow", "geodetic_height_Snow", "q_down_Snow",
                                 "SnowLayerThickness", "SnowDensity"})
            stackOut(name);
        gridOut("upperIndexSnow");
    }
    if (AVSwitch > 0) {
        // The season's indices and the ice left carry the vegetation state
        // into the next run.
        for (const char* name : {"ExcessIceFactor", "AVINHLP", "AVINSCAL", "AVNMIN"}) stackOut(name);
        for (const char* name :
             {"AVGDD", "AVINMAX7DAVG", "AVTDAVG", "AVINDAVG", "AVSNOWFREE", "AVSON", "AVPGP", "AVNMINTOT"})
            gridOut(name);
    }
}

// Gives the value shown in the output grid. With theta 0.25, thickness 0.1 and a stored value of 5
// it is 0.001 / 0.025 * 5 = 0.2. A missing soil type or a moisture of 1e-4 or less gives 99999,
// unlike tracerSoilConcentration, which returns 0 in such cases; the two must not be exchanged.
double unsatzonmodellklasse::topLayerConcentration(int t, int r, int c) const {
    if (tracerTable[t].evaporating) return tracerStacks[t][r][c][1];
    const SoilTypeEntry* soil = soilOf(r, c);
    const double th = theta[r][c][1];
    return soil && th > 1e-4 ? 0.001 / (th * soil->getLayerThicknesses()[1]) * tracerStacks[t][r][c][1] : 99999.0;
}

void unsatzonmodellklasse::storeTracerConcentration(int t) {
    const OwnCells cells = ownCellsOf(*this, zoneGrid);
    forEachOwnCell(cells, [&](int r, int c) { tracerConcentration[t][r][c] = topLayerConcentration(t, r, c); });
    writeStackOutput(tracerRecords[t].storageGridIndex);
}

// Combines the tracer concentrations of the three runoff components into that of the total runoff
// and hands it to the statistic.
void unsatzonmodellklasse::reduceTracerRunoff(int t, int minute, int hour, int day, int month, int year) {
    const int N = zoneCount;
    ZoneRecord* z = tracerRecords[t].zoneRecords;
    // The baseflow records were combined on instance 0 in row order.
    for (int k = 0; k <= N; ++k) z[k].weightSum = z[k].count = z[k].weighted = 0.0;
    // Only instance 0 has the sums and the released water. The others keep the zeros set above.
    if (rank == 0)
        for (int k = 1; k <= N; ++k) {
            const double* s = &tracerBaseflowSums[(t * (N + 1) + k) * 3];
            // Weighted value divided by weight, the second and third number of the record; without
            // any weight the concentration is 0.
            QBb[t][k] = s[2] > 0.0 ? s[1] / s[2] : 0.0;
            const double total = QDd[0][k] + QIi[0][k] + QBb[0][k];
            // Each component's concentration counts by its share of the water. Flows of 1, 2 and 1
            // with concentrations 10, 20 and 30 give (10 + 40 + 30) / 4 = 20. Glacier runoff is
            // not part of this total, although it is included in Qg[0][k].
            Qg[t][k] = total > 0.0
                           ? (QDd[0][k] * QDd[t][k] + QIi[0][k] * QIi[t][k] + QBb[0][k] * QBb[t][k]) / total
                           : 0.0;
            // All subbasins get the weight 1 here, not their area fraction as in setRunoffRecord.
            z[k].weightSum = 1.0;
            z[k].count = Qg[t][k];
            z[k].weighted = 1.0;
        }
    tracerRecords[t].statistic->reduceZoneStatistics(year, month, day, hour, minute, 0);
}

// --- the runoff arrays ---

namespace {

// Returns the address of the member itself, not a copy of the pointer, so a caller that keeps it
// also sees arrays allocated later. This is why the parameter is a reference.
double*** checkedRunoff(DiagStream* diag, double**& array, const char* name) {
    if (!array)
        fatalError(diag,
                   std::string("FATAL: ") + name +
                       " not initialized (may be, tracer module not linked? -> programmers error!)",
                   ErrorCode::RunoffArrayMissing);
    if (!array[0])
        fatalError(diag,
                   std::string("FATAL: ") + name +
                       "[0] not initialized (may be, tracer module not linked? -> programmers error!)",
                   ErrorCode::RunoffArrayMissing);
    return &array;
}

}  // namespace

// An inactive model yields null, which the caller has to expect. An active model whose arrays were
// not allocated ends the run inside checkedRunoff.
double*** unsatzonmodellklasse::getQg() { return isActive() ? checkedRunoff(diag, Qg, "Qg") : nullptr; }
double*** unsatzonmodellklasse::getQD() { return isActive() ? checkedRunoff(diag, QD, "QD") : nullptr; }
double*** unsatzonmodellklasse::getQI() { return isActive() ? checkedRunoff(diag, QI, "QI") : nullptr; }
double*** unsatzonmodellklasse::getQBb() { return isActive() ? checkedRunoff(diag, QBb, "QBb") : nullptr; }

// Each array gets one row for the water and one per tracer, with subbasins as direct indices and
// all values starting at 0. Existing arrays are not freed here, so releaseRunoffArrays has to come
// before a second call.
void unsatzonmodellklasse::allocateRunoffArrays() {
    const int T = tracerCount;
    for (double*** a : {&Qg, &QBb, &QD, &QDd, &QI, &QIi}) {
        *a = new double*[T + 1];
        for (int t = 0; t <= T; ++t) (*a)[t] = new double[zoneCount + 1]();
    }
    baseflowSums.assign(2 * (zoneCount + 1), 0.0);
    // Sized for the index formula used in addSubStepRunoff; the part of tracer 0 is allocated but
    // not filled there.
    tracerBaseflowSums.assign(static_cast<std::size_t>(T + 1) * (zoneCount + 1) * 3, 0.0);
}

void unsatzonmodellklasse::releaseRunoffArrays() {
    for (double*** a : {&Qg, &QBb, &QD, &QDd, &QI, &QIi}) {
        if (!*a) continue;
        // The number of rows is taken from tracerCount, which must therefore still have the value
        // it had at allocation. Arrays that are already null are skipped, so a repeated call does
        // nothing.
        for (int t = 0; t <= tracerCount; ++t) delete[] (*a)[t];
        delete[] *a;
        *a = nullptr;
    }
}
