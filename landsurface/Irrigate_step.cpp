/*
 * Carries out one irrigation step: gathers the input grids, lets rank 0 work out what each cell
 * receives, scatters the changed grids back and reports the statistics. On rank 0 the passes run
 * in a fixed order. The cell rules fill the amounts, a kind per cell and surface-water sums per
 * subbasin; the sharing pass turns those sums into demands and may cut the amounts; only then is
 * the water added to the precipitation and given to the output statistics. The demand per cell is
 * kept between steps apart from the amounts, so a cut in one step does not shrink the next.
 */
#include <algorithm>

#include "base/Errors.h"
#include "base/MPIDistribution.h"
#include "config/IrrigationTableEntry.h"
#include "landsurface/Irrigate.h"
#include "landsurface/IrrigationKernels.h"
#include "statistics/zonalstatistic.h"

namespace {
// Stored per cell by applyCellRules so that later passes need not look up the table again. NO_CODE
// cells count with 0 in both output statistics; OTHER_ORIGIN cells never enter the groundwater
// statistic and enter the surface-water one only in a shortage, with 0.
enum CellKind : signed char { OUTSIDE = -1, NO_CODE = 0, GROUNDWATER = 1, SURFACE_WATER = 2, OTHER_ORIGIN = 3 };
}

void irrigationclass::runTimeStep(int minute, int hour, int day, int month, int year) {
    if (!computes()) return;
    setTimeAndReport(minute, hour, day, month, year, nullptr, nullptr);
    const ModelDate d{minute, hour, day, month, year};
    // The resets come before computeIrrigation because feedStatistics adds this step's values
    // during it; a later reset would drop them.
    for (int t = 1; t <= tracerCount; ++t)
        if (tracerRecords[t].statistic) tracerRecords[t].statistic->resetZones();
    groundwaterStatistic.reset();
    surfaceWaterStatistic.reset();

    auto own = [&](const WorkGrid& g) { return gridTable[g.index].data; };
    // Subbasin sums and the walk down the rivers need cells from all instances, so the inputs are
    // brought together first. These calls stand outside the rank test, so the ranks make them in
    // the same order.
    for (WorkGrid* g : {&precipitation, &codes, &amounts, &sb1, &sbLow, &sbHigh, &etRatio, &maxPumping, &rootDepth})
        gather(*g, own(*g));
    for (int t = 1; t <= tracerCount; ++t) {
        gather(tracerFlux[t], own(tracerFlux[t]));
        gather(tracerInput[t], own(tracerInput[t]));
        if (!tracerStorage.empty()) gather(tracerStorage[t], own(tracerStorage[t]));
    }

    if (rank == 0) computeIrrigation(d);

    // Only precipitation, amounts and tracer fluxes are changed by the computation; the other
    // gathered grids are just read and need no way back.
    scatter(precipitation, own(precipitation));
    scatter(amounts, own(amounts));
    for (int t = 1; t <= tracerCount; ++t) scatter(tracerFlux[t], own(tracerFlux[t]));

    writeGridOutput(amounts.index, 1, false);
    groundwaterStatistic.reduce(d);
    surfaceWaterStatistic.reduce(d);
    for (int t = 1; t <= tracerCount; ++t) {
        if (tracerRecords[t].statistic)
            tracerRecords[t].statistic->reduceZoneStatistics(year, month, day, hour, minute, 1);
        writeGridOutput(tracerFlux[t].index, 1, false);
    }
}

// Element 0 of the table is a header whose code is the highest valid code. Null means "not
// irrigated" and covers a missing table, a code outside 1 to that highest one, and an entry
// without a positive method. The cast cuts decimals, so 0.7 becomes 0 and gives null.
const IrrigationTableEntry* irrigationclass::entryOf(double codeValue) const {
    if (!irrigationTable) return nullptr;
    const int code = static_cast<int>(codeValue);
    if (code <= 0 || code > irrigationTable[0].code || irrigationTable[code].method <= 0) return nullptr;
    return &irrigationTable[code];
}

// Weight of a cell in the area sums. Without an area grid, or where it holds nodata, cells weigh
// 1, so the means become plain averages over cells.
double irrigationclass::cellArea(int r, int c) const {
    if (!relCellArea || !relCellArea[r]) return 1.0;
    const double a = relCellArea[r][c];
    return a > geometry.nodata ? a : 1.0;
}

void irrigationclass::computeIrrigation(const ModelDate& d) {
    applyCellRules(d);
    shareSurfaceWater();
    mixTracersAndAddToPrecipitation();
    feedStatistics();
}

// The amount of every cell by its rule and the module's own surface-water
// sums per subbasin (from which the demand is formed, whatever the output
// statistics are set to).
void irrigationclass::applyCellRules(const ModelDate& d) {
    const double dt = timeInterval;
    const double nodata = geometry.nodata;
    double** zone = zoneGrid;
    double** code = work(codes);
    double** amount = work(amounts);
    double** theta = work(sb1);
    double** low = work(sbLow);
    double** high = work(sbHigh);
    double** ratio = work(etRatio);
    double** pump = work(maxPumping);
    double** root = work(rootDepth);
    // Only the three sums are cleared; areaFraction must survive, as shareSurfaceWater reads it.
    for (int k = 1; k <= zoneCount; ++k) {
        ZoneRecord& z = surfaceWaterRecords[k];
        z.weightSum = z.count = z.weighted = 0.0;
    }
    const int ncols = geometry.ncols;
    // count gathers amount times area and weighted the area, so their quotient is a depth over the
    // subbasin. Cells that take no surface water are added with 0 to bring in their area: of two
    // cells of area 1, one asking 4 mm, the demand is 2 mm.
    auto addSurface = [&](int r, int c, int k, double value) {
        const double a = cellArea(r, c);
        ZoneRecord& z = surfaceWaterRecords[k];
        z.weightSum += 1.0;
        z.count += value * a;
        z.weighted += a;
    };
    for (int r = 1; r <= geometry.nrows; ++r) {
        for (int c = columnRanges[r].first; c <= columnRanges[r].last; ++c) {
            // Rows and columns start at 1, hence ncols + 1 entries per row: with 10 columns, row 2
            // and column 3 give 25.
            const size_t cell = static_cast<size_t>(r) * (ncols + 1) + c;
            signed char& kind = cellKind[cell];
            double& asked = cellDemand[cell];
            // Only the first sweep takes the demand from the amount grid, with negative values as
            // 0. Later that grid holds capped or cut amounts, which must not become the new
            // demand.
            if (!cellDemandStarted) asked = amount[r][c] > 0.0 ? amount[r][c] : 0.0;
            kind = OUTSIDE;
            if (zone[r][c] <= nodata) {
                amount[r][c] = nodata;
                asked = 0.0;
                continue;
            }
            const int k = zoneIndex[static_cast<int>(zone[r][c])];
            const IrrigationTableEntry* e = entryOf(code[r][c]);
            if (!e) {
                amount[r][c] = 0.0;
                asked = 0.0;
                kind = NO_CODE;
                addSurface(r, c, k, 0.0);
                continue;
            }
            // Methods 3 and 4 share one rule and differ in the trigger alone; both hand in the
            // carried demand, because a running irrigation keeps its rate. Methods 1 and 2 replace
            // the demand outright, with 0 on days not listed.
            switch (e->method) {
            case 4:
                asked = irrigation::triggeredAmount(ratio[r][c] < e->minETRtoETP, asked, theta[r][c], high[r][c],
                                                    root[r][c], dt);
                break;
            case 3:
                asked = irrigation::triggeredAmount(theta[r][c] < low[r][c], asked, theta[r][c], high[r][c],
                                                    root[r][c], dt);
                break;
            case 1:
            case 2:
                asked = irrigation::scheduledAmount(e->tabcnt, e->month.data(), e->day.data(), e->amount.data(),
                                                    d.month, d.day, dt);
                break;
            // Other positive methods leave the demand as it was carried over.
            default:
                break;
            }
            double& w = amount[r][c];
            w = asked;
            // The pumping limit applies to the amount, not to the demand: asked 5 mm with a limit
            // of 3 mm gives 3 mm now, while the next step still starts from 5.
            if (e->origin == 1) {
                w = std::min(w, pump[r][c]);
                kind = GROUNDWATER;
                addSurface(r, c, k, 0.0);
            } else if (e->origin == 2) {
                kind = SURFACE_WATER;
                addSurface(r, c, k, w);
            } else {
                kind = OTHER_ORIGIN;
            }
        }
    }
    cellDemandStarted = true;
}

// Reservoirs first, then the rivers along the routing topology; a subbasin
// that cannot be supplied in full gets the step's amounts cut to what it
// receives (the cells' demand stays as their rules set it).
void irrigationclass::shareSurfaceWater() {
    // Cleared before the early return, since feedStatistics reads it even when there is no sharing
    // and the amounts stand uncut.
    shortage = false;
    if (!maxIrrigation || !maxIrrigationFromReservoirs) return;
    const int n = zoneCount;
    const double dt = timeInterval;
    // Row 0 holds water depths in mm; rows from 1 up hold the tracer concentrations that the
    // mixing pass reads.
    double* river = maxIrrigation[0];
    double* reservoir = maxIrrigationFromReservoirs[0];
    for (int k = 1; k <= n; ++k) {
        demand[k] = irrigation::subbasinDemand(surfaceWaterRecords[k].count, surfaceWaterRecords[k].weighted);
        take[k] = irrigation::reservoirTake(demand[k], reservoir[k]);
    }
    const double totalArea = surfaceWaterRecords[0].areaFraction;
    const int* downstream = routingTargets ? routingTargets->downstream : nullptr;
    // Lowers the channel of subbasin u for water taken by subbasin from. The depth x refers to the
    // area of the taker, so its area fraction goes into the volume. Subbasins whose routing flag
    // is 0 are skipped.
    auto lowerRecord = [&](int u, int from, double x) {
        if (!subbasinRecords || routingDescriptionFlag(subbasinRecords[u]) == 0) return;
        ReinfiltrationRecord& v = subbasinRecords[u];
        irrigation::withdrawFromRiver(v.channelFlow[0], v.discharge, v.channelArea, totalArea,
                                      surfaceWaterRecords[from].areaFraction, x, dt);
    };
    // Each subbasin's own river part leaves its own channel and every channel
    // downstream of it, once.
    for (int s = 1; s <= n; ++s) {
        // By now river[s] is already reduced by withdrawals of upstream subbasins with lower
        // numbers, so the order of this loop affects the result.
        const double x = std::max(0.0, std::min(demand[s] - take[s], river[s]));
        if (x <= 0.0) continue;
        lowerRecord(s, s, x);
        if (!downstream) continue;
        const double fs = surfaceWaterRecords[s].areaFraction;
        int u = downstream[s];
        // The guard ends the walk after n subbasins, so a circular topology cannot hang it; a
        // target outside 1..n ends it as well.
        for (int guard = 0; u > 0 && u <= n && guard < n; ++guard, u = downstream[u]) {
            const double fu = surfaceWaterRecords[u].areaFraction;
            // Converts the depth from the taker's area to that of u: 2 mm over a fraction of 0.1
            // are 0.5 mm over 0.4.
            if (fu > 0.0) river[u] = std::max(0.0, river[u] - x * fs / fu);
            lowerRecord(u, s, x);
        }
    }
    for (int k = 1; k <= n; ++k) {
        riverShare[k] = irrigation::riverRatio(surfaceWaterRecords[k].count, demand[k], take[k], river[k]);
        // From here on row 0 of maxIrrigation holds the share of the river demand that is met, no
        // longer a depth.
        river[k] = riverShare[k];
        // Also set when the reservoirs fall short but the river covers the rest. The factor is
        // then 1 and the amounts stay, yet the sums are rebuilt and the statistics take their
        // shortage branch.
        if (riverShare[k] < 1.0 || demand[k] > reservoir[k]) shortage = true;
    }
    if (shortage) {
        // The sums still describe the uncut amounts and are rebuilt from the cut ones.
        for (int k = 1; k <= n; ++k) {
            ZoneRecord& z = surfaceWaterRecords[k];
            z.weightSum = z.count = z.weighted = 0.0;
        }
        double** zone = zoneGrid;
        double** amount = work(amounts);
        const int ncols = geometry.ncols;
        for (int r = 1; r <= geometry.nrows; ++r) {
            for (int c = columnRanges[r].first; c <= columnRanges[r].last; ++c) {
                if (zone[r][c] <= 0.0) continue;
                const int k = zoneIndex[static_cast<int>(zone[r][c])];
                const double a = cellArea(r, c);
                double value = 0.0;
                if (cellKind[static_cast<size_t>(r) * (ncols + 1) + c] == SURFACE_WATER) {
                    // With a demand of 10 mm, 4 mm from reservoirs and a river share of 0.5, the
                    // factor is 0.7.
                    amount[r][c] *= irrigation::shortageFactor(demand[k], take[k], riverShare[k]);
                    value = amount[r][c];
                }
                ZoneRecord& z = surfaceWaterRecords[k];
                z.weightSum += 1.0;
                z.count += value * a;
                z.weighted += a;
            }
        }
    }
    // The row turns from water available to water taken. This has to wait until the shortage test
    // above has compared the demand with the old value.
    for (int k = 1; k <= n; ++k) reservoir[k] = take[k];
}

void irrigationclass::mixTracersAndAddToPrecipitation() {
    double** zone = zoneGrid;
    double** code = work(codes);
    double** amount = work(amounts);
    double** p = work(precipitation);
    const int count = irrigationTable ? irrigationTable[0].code : 0;
    for (int r = 1; r <= geometry.nrows; ++r) {
        for (int c = columnRanges[r].first; c <= columnRanges[r].last; ++c) {
            if (zone[r][c] <= 0.0) continue;
            // Any code at or below 0 means no irrigation, also for the tracers.
            const int cellCode = std::max(0, static_cast<int>(code[r][c]));
            // Such a code has no table entry, so its amount is 0 and the precipitation can stay;
            // its tracer flux is left alone too.
            if (cellCode > count) continue;
            const double W = amount[r][c];
            const double P = p[r][c];
            const int origin = cellCode > 0 ? irrigationTable[cellCode].origin : 0;
            const int k = zoneIndex[static_cast<int>(zone[r][c])];
            for (int t = 1; t <= tracerCount; ++t) {
                double& conc = work(tracerFlux[t])[r][c];
                const double input = work(tracerInput[t])[r][c];
                // Without irrigation the flux has the input concentration, or 0 when no water
                // falls at all. With irrigation, a case that fits neither branch below keeps the
                // gathered value.
                if (W <= 0.0) {
                    conc = P > 0.0 ? input : 0.0;
                } else if (origin == 1 && !tracerStorage.empty()) {
                    conc = mixConcentrations(input, work(tracerStorage[t])[r][c], P, W);
                } else if (origin == 2 && maxIrrigation) {
                    conc = mixConcentrations(input, maxIrrigation[t][k], P, W);
                }
                ZoneRecord& z = tracerRecords[t].zoneRecords[k];
                const double a = cellArea(r, c);
                // Weighting by water and area makes count / weighted the mean concentration of the
                // water: at area 1, 3 mm at 2 and 1 mm at 6 give 12 / 4 = 3.
                z.count += conc * a * (W + P);
                z.weightSum += W + P;
                z.weighted += (W + P) * a;
            }
            p[r][c] = P + W;
        }
    }
}

// The output statistics get what the rules and the shortage scaling gave,
// from the final amounts; the physics never reads them.
void irrigationclass::feedStatistics() {
    if (!groundwaterStatistic.active() && !surfaceWaterStatistic.active()) return;
    double** zone = zoneGrid;
    double** amount = work(amounts);
    const int ncols = geometry.ncols;
    for (int r = 1; r <= geometry.nrows; ++r) {
        for (int c = columnRanges[r].first; c <= columnRanges[r].last; ++c) {
            const signed char kind = cellKind[static_cast<size_t>(r) * (ncols + 1) + c];
            if (kind == OUTSIDE) continue;
            const double w = amount[r][c];
            // Cells without groundwater use are added with 0, so that the mean refers to their
            // area as well.
            if (kind != OTHER_ORIGIN) groundwaterStatistic.add(*this, r, c, kind == GROUNDWATER ? w : 0.0, 1.0);
            if (shortage) {
                if (zone[r][c] > 0.0) surfaceWaterStatistic.add(*this, r, c, kind == SURFACE_WATER ? w : 0.0, 1.0);
            } else if (kind != OTHER_ORIGIN) {
                surfaceWaterStatistic.add(*this, r, c, kind == SURFACE_WATER ? w : 0.0, 1.0);
            }
        }
    }
}
