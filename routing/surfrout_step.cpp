// The coupling sub-step of the surface routing: start loop, adaptive sub
// time steps (methods 1-5 per cell and direction, method 6 as implicit
// water levels), end loop, and the hand-over of the runoff to the flow-time
// zones. Every cell loop writes only its own cell; sums over cells are
// formed in the order of the whole grid so that no result depends on the
// instance or thread count.
#include <mpi.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/MPIDistribution.h"
#include "config/LanduseTable.h"
#include "config/tracer_ini_class.h"
#include "framework/CellLoop.h"
#include "routing/SurfaceRoutingKernels.h"
#include "routing/surfrout.h"
#include "statistics/zonalstatistic.h"

using namespace surfkernel;

namespace {
int opposite(int k) { return ((k + 3) % 8) + 1; }
bool diagonalDirection(int k) { return k % 2 == 0; }
// The neighbours across the north, east, south and west faces.
constexpr int FACE_ROW[4] = {-1, 0, 1, 0};
constexpr int FACE_COL[4] = {0, 1, 0, -1};
}  // namespace

double surfaceroutingclass::depthOf(int r, int c) const {
    if (flowPathMethod <= 2) return 0.0;
    if (r < 1 || r > geometry.nrows || c < 1 || c > geometry.ncols || !(zoneGrid[r][c] > 0.0)) return 0.0;
    return head[r][c];
}

double surfaceroutingclass::levelOf(int r, int c) const { return dem[r][c] + depthOf(r, c); }

void surfaceroutingclass::exchangeHeads() {
    MPIExchangeGridHalo(this, headIndex, head);
    MPIExchangeGridHalo(this, headOldIndex, headOld);
}

void surfaceroutingclass::sumOverCells(int keyKind, const std::function<double(int, int)>& value,
                                       std::vector<double>& out) {
    std::fill(out.begin(), out.end(), 0.0);
    const OwnCells own = ownCellsOf(*this, zoneGrid);
    const bool distributed = size > 1 && mpiRegions && mpiHelper;
    if (!distributed) {
        forEachOwnCellInOrder(own, [&](int r, int c) {
            const int k = keyKind == 0 ? cellZone(r, c) : recordOf(r, c);
            out[k] += value(r, c);
        });
        return;
    }
    for (int r = geometry.rowFrom; r <= geometry.rowTo; ++r)
        for (int c = 1; c <= geometry.ncols; ++c) gatherBuffer[r][c] = own.owns(r, c) ? value(r, c) : geometry.nodata;
    double** whole = MPIGatherGridCopy(this, 0, gatherBuffer);
    if (rank == 0) {
        double** keys = keyKind == 0 ? zoneKeyWhole : recordKeyWhole;
        for (int r = 1; r <= geometry.nrows; ++r)
            for (int c = 1; c <= geometry.ncols; ++c)
                if (keys[r][c] >= 0.0 && whole[r][c] != geometry.nodata) out[static_cast<int>(keys[r][c])] += whole[r][c];
        freeMatrix(whole, 1, geometry.nrows, 1, geometry.ncols, geometry.nrows);
    }
    MPI_Bcast(out.data(), static_cast<int>(out.size()), MPI_DOUBLE, 0, MPI_COMM_WORLD);
}

void surfaceroutingclass::runSubStep(int, int, int, int, int, int) {
    if (!isActive()) return;
    const double L = timeInterval / (subStepCount > 0 ? subStepCount : 1) * 60.0;
    for (auto* t : {&storageStartTable, &storageEndTable})
        for (auto& z : *t) z.weightSum = z.count = 0.0;
    surfaceRoutingStartLoop();
    // The levels of the neighbouring strips must be this sub-step's before the
    // first conductances or directions use them.
    exchangeHeads();
    MPIExchangeGridHalo(this, 0, surfStor);
    subTimeStep = minSubTimeStep;
    int i = 0, nextFluxRefresh = 0, w = 0;
    double s = 0.0;
    // Kept between sub-steps: no allocation per step.
    std::vector<double>& storageStart = storageStartWork;
    std::vector<double>& storageEnd = storageEndWork;
    storageStart.assign(zoneCount + 1, 0.0);
    storageEnd.assign(zoneCount + 1, 0.0);
    if (flowPathMethod == 6) {
        sumOverCells(0, [&](int r, int c) { return head[r][c] - dem[r][c]; }, storageStart);
        for (int j = 0; j <= zoneCount; ++j) storageStartTable[j].count = storageStart[j];
        // The tracer mass each subbasin holds on its surface: what it has
        // lost at the end has reached its river cells, as for the water.
        tracerStartMass.assign(static_cast<size_t>(tracerCount + 1) * (zoneCount + 1), 0.0);
        for (int t = 1; t <= tracerCount; ++t) {
            double** C = tracerRecords[t].storageGrid;
            sumOverCells(0, [&](int r, int c) { return C[r][c] * surfStor[r][c]; }, tracerWork);
            std::copy(tracerWork.begin(), tracerWork.end(), tracerStartMass.begin() + t * (zoneCount + 1));
        }
    }
    while (s < L - 0.5 * minSubTimeStep) {
        // The levels move over the step they were solved with; the first
        // pass then sets a longer one from the Courant rule, which the
        // level scheme's water never saw, so its tracer must not see it
        // either (it moved the first pass's fluxes over the longest step
        // instead of the shortest: tracer made where the water was not).
        const double levelStep = subTimeStep;
        if (flowPathMethod <= 5) {
            exchangeHeads();
            MPIExchangeStackHalo(this, fluxIndex, fluxStack);
            surfaceRoutingStepLoop(i, nextFluxRefresh);
        } else {
            computeConductances();
            MPIExchangeGridHalo(this, roughXIndex, roughnessX);
            MPIExchangeGridHalo(this, roughYIndex, roughnessY);
            int m = 0;
            double global[2] = {0.0, 0.0};
            do {
                ++m;
                exchangeHeads();
                double local[2] = {iterateWaterLevels(subTimeStep, m), dumpStopRequested ? 1.0 : 0.0};
                MPI_Allreduce(local, global, 2, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
                if (global[1] > 0.0) raiseDumpStop();
            } while ((m < maxStepsVelocity && global[0] > maxErrorVelocity) || m < 3);
        }
        if (flowPathMethod == 6) {
            exchangeHeads();
            MPIExchangeStackHalo(this, fluxIndex, fluxStack);
            computeLevelFluxes();
        }
        if (i == 0) {
            double c = getCourantTimeStep();
            MPI_Allreduce(MPI_IN_PLACE, &c, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
            subTimeStep = subTimeStepFromCourant(L, c, minSubTimeStep, maxSubTimeStep);
            w = 1 + static_cast<int>(L / subTimeStep);
        } else if (flowPathMethod <= 5) {
            // The per-cell methods are explicit: water that speeds up during
            // the coupling sub-step (rain gathering in a flow path, a
            // velocity that grows with the depth) would outrun a step fixed
            // in its first pass. The implicit level scheme needs no check.
            double c = getCourantTimeStep();
            MPI_Allreduce(MPI_IN_PLACE, &c, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
            const double shorter = subTimeStepForRemainder(L - s, c, subTimeStep, minSubTimeStep);
            if (shorter < subTimeStep) {
                subTimeStep = shorter;
                w = 1 + static_cast<int>(L / subTimeStep);
            }
        }
        if (i == nextFluxRefresh) nextFluxRefresh = static_cast<int>(w * maxSubTimeStep / L + nextFluxRefresh);
        if (flowPathMethod <= 5) {
            limitCellOutflows(subTimeStep);
            exchangeHeads();
            MPIExchangeStackHalo(this, fluxIndex, fluxStack);
        }
        copyStorageConcentrations();
        surfaceRoutingEndLoop(subTimeStep);
        if (flowPathMethod == 6 && tracerCount > 0) moveTracersOnLevels(levelStep);
        exchangeHeads();
        MPIExchangeStackHalo(this, fluxIndex, fluxStack);
        s += subTimeStep;
        ++i;
    }
    collectZoneContributions(storageStart, storageEnd);
    if (tracerCount > 0) collectTracerContributions();
}

void surfaceroutingclass::moveTracersOnLevels(double dt) {
    // The levels are implicit: within one step a cell passes on water that
    // came in during it, more than it held at its start when it was nearly
    // dry. Its outflow therefore leaves at its new concentration, the
    // mixture of what it held and what came in at the senders' new
    // concentrations (backward Euler, upwind). Moved explicitly, at the
    // concentration before, a dry cell passed water on without tracer and
    // kept the mass that came in over a storage of 1e-10 mm: concentrations
    // beyond any source, then NaN, and the mass fell out of the sums. The
    // faces run from the higher level to the lower, so the sweeps below
    // settle from the sources down the flow paths; each of them is a
    // mixture and stays within the concentrations there are, and each
    // depends only on the one before, so the result is the same on any
    // instance or thread count.
    const OwnCells own = ownCellsOf(*this, zoneGrid);
    auto fixed = [&](int r, int c) {
        return riverDepth[r][c] != geometry.nodata && riverWidth[r][c] != geometry.nodata;
    };
    // A cell's faces in mm over dt: the inflow through the north, east,
    // south and west faces (the face fluxes count southward and eastward),
    // negative for an outflow; 0 toward a neighbour without data.
    auto faces = [&](int r, int c, double mm[4]) {
        const double dx = cellSizeX ? cellSizeX[r][c] : geometry.cellsize;
        const double dy = cellSizeY ? cellSizeY[r][c] : geometry.cellsize;
        const double toMm = dt * 1000.0 / (dx * dy);
        const double* q = fluxStack[r][c];
        const double inflow[4] = {q[1], -q[3], -q[5], q[7]};
        for (int f = 0; f < 4; ++f)
            mm[f] = inGridWithData(r + FACE_ROW[f], c + FACE_COL[f]) || inflow[f] < 0.0 ? inflow[f] * toMm : 0.0;
    };
    // Every flow path is shorter than the cell count: by then the sweeps
    // have reached the exact solution. The tolerance ends them long before
    // wherever the cells hold water that the inflow only dilutes.
    const int most = std::max(1, geometry.nrows * geometry.ncols);
    const double tolerance = 1e-13;
    for (int t = 1; t <= tracerCount; ++t) {
        double** C = tracerRecords[t].storageGrid;
        double** X = concCopy[t].data;  // the sweep before, neighbours' rows included
        double** Y = tracerNext.data;
        for (int m = 1;; ++m) {
            double change = maxOwnCellsByRow(own, rowExtremes, 0.0, [&](int r, int c) {
                if (fixed(r, c)) {
                    Y[r][c] = X[r][c];
                    return 0.0;
                }
                double mm[4];
                faces(r, c, mm);
                double in = 0.0, load = 0.0;
                for (int f = 0; f < 4; ++f)
                    if (mm[f] > 0.0) {
                        in += mm[f];
                        load += mm[f] * X[r + FACE_ROW[f]][c + FACE_COL[f]];
                    }
                const double y = mixedTracerConcentration(C[r][c], levelStart.data[r][c], load, in);
                const double x = X[r][c];
                Y[r][c] = y;
                return y == x ? 0.0 : std::fabs(y - x) / std::max(std::fabs(y), std::fabs(x));
            });
            forEachOwnCell(own, [&](int r, int c) { X[r][c] = Y[r][c]; });
            MPIExchangeGridHalo(this, 0, X);
            MPI_Allreduce(MPI_IN_PLACE, &change, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
            if (!(change > tolerance) || m >= most) break;
        }
        // The mass moves over each face at the sender's concentration, the
        // same on both sides, so the cells pass on exactly what they
        // receive; over the new storage it matches the mixture up to the
        // level iteration's residual, which it may not carry beyond the
        // concentrations there are where a cell keeps next to no water.
        // Fixed river cells hold none (what reached them is counted by the
        // subbasins' loss) and inert cells keep theirs.
        forEachOwnCell(own, [&](int r, int c) {
            if (fixed(r, c)) {
                if (isRiver(r, c)) C[r][c] = 0.0;
                return;
            }
            const double S0 = levelStart.data[r][c];
            double mm[4];
            faces(r, c, mm);
            double mass = S0 > 0.0 ? C[r][c] * S0 : 0.0;
            double lo = X[r][c], hi = X[r][c];
            if (S0 > 0.0) {
                lo = std::min(lo, C[r][c]);
                hi = std::max(hi, C[r][c]);
            }
            for (int f = 0; f < 4; ++f) {
                if (mm[f] > 0.0) {
                    const double from = X[r + FACE_ROW[f]][c + FACE_COL[f]];
                    mass += mm[f] * from;
                    lo = std::min(lo, from);
                    hi = std::max(hi, from);
                } else if (mm[f] < 0.0) {
                    mass += mm[f] * X[r][c];
                }
            }
            C[r][c] = boundedTracerConcentration(mass, surfStor[r][c], lo, hi);
        });
    }
}

void surfaceroutingclass::collectTracerContributions() {
    const OwnCells own = ownCellsOf(*this, zoneGrid);
    const int T = tracerCount;
    if (flowPathMethod == 6) {
        // The mass a subbasin's surface lost reached its river cells, shared
        // as its water is: the concentration of the subbasin's outflow.
        for (int t = 1; t <= T; ++t) {
            double** C = tracerRecords[t].storageGrid;
            sumOverCells(0, [&](int r, int c) { return C[r][c] * surfStor[r][c]; }, tracerWork);
            const double* start = &tracerStartMass[static_cast<size_t>(t) * (zoneCount + 1)];
            forEachOwnCellInOrder(own, [&](int r, int c) {
                if (!isRiver(r, c)) return;
                const int z = cellZone(r, c);
                const double lost = std::max(0.0, start[z] - tracerWork[z]);
                concQD[t][r][c] = zoneOutflow[z] > 0.0 ? lost / zoneOutflow[z] : 0.0;
            });
        }
    } else {
        forEachOwnCellInOrder(own, [&](int r, int c) {
            if (!isRiver(r, c)) return;
            for (int t = 1; t <= T; ++t)
                concQD[t][r][c] = directflow[r][c] > 0.0 ? concQD[t][r][c] / directflow[r][c] : 0.0;
        });
    }
    forEachOwnCellInOrder(own, [&](int r, int c) {
        const int z = cellZone(r, c);
        const double S = surfStor[r][c], a = cellArea(r, c);
        groundWater.data[r][c] = S;
        for (int t = 1; t <= T; ++t) {
            double& C = tracerRecords[t].storageGrid[r][c];
            siltingUpConc[t][r][c] = C;
            groundMass[t].data[r][c] = C * S;
            if (ZoneRecord* rec = tracerRecords[t].zoneRecords) {
                rec[z].count += a * C * S;
                rec[z].weightSum += S;
                rec[z].weighted += S * a;
            }
            C = 0.0;
        }
    });
    for (int t = 1; t <= T; ++t) {
        const bool evaporating = tracerTable[t].evaporating != 0;
        double** CD = concQD[t];
        double** CI = concQI[t];
        // Direct runoff: only river cells deliver; interflow: every cell.
        auto D = [&](int r, int c) { return directflow[r][c]; };
        auto I = [&](int r, int c) { return interflow[r][c]; };
        const std::function<double(int, int)> sums[6] = {
            // The water's sums carry the sub-step count n so that their
            // quotient is the step's total; a concentration is a mean
            // weighted by the flows, and n would multiply it (as the soil
            // model does, the tracer sums leave it out). Direct runoff
            // moves here at a concentration of every tracer, so its load is
            // the water times it (the soil model's interflow of a tracer
            // that does not evaporate comes as an amount).
            [&](int r, int c) {
                if (!isRiver(r, c)) return 0.0;
                return D(r, c) * cellArea(r, c) * CD[r][c];
            },
            D,
            [&](int r, int c) { return cellArea(r, c) * D(r, c); },
            [&](int r, int c) {
                return evaporating ? CI[r][c] * cellArea(r, c) * I(r, c) : CI[r][c] * cellArea(r, c);
            },
            I,
            [&](int r, int c) { return cellArea(r, c) * I(r, c); }};
        for (int k = 0; k < 6; ++k) {
            tracerRecordSums[k].resize(recordCells.size());
            sumOverCells(1, sums[k], tracerRecordSums[k]);
        }
        // Kept on instance 0, as the water's sums are.
        if (rank != 0) continue;
        for (int j = 1; j <= zoneCount; ++j)
            for (int g = 0; g <= static_cast<int>(maxzeit[j]); ++g) {
                const int k = recordOffset[j] + g;
                FlowTimeZoneRecord& d = zoneFZT_QD[t][j][g];
                FlowTimeZoneRecord& i = zoneFZT_QI[t][j][g];
                d.sx += tracerRecordSums[0][k];
                d.n += tracerRecordSums[1][k];
                d.RelCellSum += tracerRecordSums[2][k];
                i.sx += tracerRecordSums[3][k];
                i.n += tracerRecordSums[4][k];
                i.RelCellSum += tracerRecordSums[5][k];
            }
    }
}

void surfaceroutingclass::copyStorageConcentrations() {
    if (tracerCount == 0) return;
    const OwnCells own = ownCellsOf(*this, zoneGrid);
    for (int t = 1; t <= tracerCount; ++t) {
        double** C = tracerRecords[t].storageGrid;
        double** copy = concCopy[t].data;
        forEachOwnCell(own, [&](int r, int c) { copy[r][c] = C[r][c]; });
        MPIExchangeGridHalo(this, 0, copy);
    }
}

void surfaceroutingclass::surfaceRoutingStartLoop() {
    // Water that is not a number would stay on its cell unseen (methods 1-5
    // give it no direction) and reach the statistics; method 6 with the dump
    // switched on reports it through its dump file instead.
    const bool dumpReports = flowPathMethod == 6 && dumpMode;
    FirstCellError failure;
    forEachOwnCell(ownCellsOf(*this, zoneGrid), [&](int r, int c) {
        if (!dumpReports && !std::isfinite(directflow[r][c])) failure.record(r, c, ErrorCode::NonFiniteSurfaceWater);
        head[r][c] = directflow[r][c] * 0.001;
        if (flowPathMethod == 6) {
            head[r][c] += dem[r][c];
            headOld[r][c] = head[r][c];
        }
        const double handedIn = directflow[r][c];
        surfStor[r][c] = handedIn;
        directflow[r][c] = 0.0;
        if (tracerCount == 0) return;
        // The water handed in brings its tracer; the soil model's grid then
        // collects the mass reaching the river cells. The soil model counts
        // the water this module left on the ground without its tracer: an
        // evaporating tracer at the concentration of the soil's surface,
        // which its new input set, another one as the amount its new input
        // brought. What came back of that water (all of it unless the soil
        // took some) brings the tracer it held here.
        const double left = groundWater.data[r][c];
        const double back = std::min(left, std::max(handedIn, 0.0));
        for (int t = 1; t <= tracerCount; ++t) {
            const double q = concQD[t][r][c];
            double mass = tracerTable[t].evaporating ? q * (std::max(handedIn, 0.0) - back) : q;
            if (left > 0.0) mass += groundMass[t].data[r][c] * (back / left);
            double C = handedIn > 0.0 ? mass / handedIn : 0.0;
            if (!siltingUpStorageLinked && tracerTable[t].radioactive == 1) C *= tracerDecay[t];
            tracerRecords[t].storageGrid[r][c] = C;
            siltingUpConc[t][r][c] = 0.0;
            concQD[t][r][c] = 0.0;
        }
    });
    raiseCellFailure(failure, "the water handed in (\"directflow\") is not a number");
}

void surfaceroutingclass::raiseCellFailure(const FirstCellError& failure, const char* what) {
    // Every instance learns of the first failed cell of all, so that all of
    // them leave the collective sequence at the same point.
    const long long none = LLONG_MAX;
    const long long width = geometry.ncols + 1;
    const long long mine = failure.any() ? failure.failedRow() * width + failure.failedColumn() : none;
    long long first = mine;
    int code = failure.any() ? failure.code() : 0;
    if (size > 1) {
        MPI_Allreduce(&mine, &first, 1, MPI_LONG_LONG, MPI_MIN, MPI_COMM_WORLD);
        const int owner = mine == first && first != none ? code : 0;
        MPI_Allreduce(&owner, &code, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    }
    if (first == none) return;
    if (code != ErrorCode::NonFiniteSurfaceWater) throw code;
    fatalError(diag,
               "FATAL: surface routing at row " + std::to_string(first / width) + ", column " +
                   std::to_string(first % width) + ": " + what,
               code);
}

void surfaceroutingclass::surfaceRoutingStepLoop(int i, int nextFluxRefresh) {
    FirstCellError failure;
    forEachOwnCell(ownCellsOf(*this, zoneGrid), [&](int r, int c) {
        try {
            double window[3][3];
            bool inside[9];
            for (int k = 1; k <= 8; ++k) inside[k] = inGridWithData(r + DIR_ROW[k], c + DIR_COL[k]);
            for (int a = -1; a <= 1; ++a)
                for (int b = -1; b <= 1; ++b) {
                    const int rr = r + a, cc = c + b;
                    window[a + 1][b + 1] =
                        (rr >= 1 && rr <= geometry.nrows && cc >= 1 && cc <= geometry.ncols) ? levelOf(rr, cc) : 0.0;
                }
            int type;
            const Descent descent = computeFlowDirection(r, c, window, type);
            if (type != 1) computeFlowWeights(r, c, descent, type, i, window, inside);
            computeCellFluxes(r, c, i, nextFluxRefresh, type);
        } catch (int code) {
            failure.record(r, c, code);
        } catch (...) {
            failure.record(r, c, ErrorCode::ForeignException);
        }
    });
    raiseCellFailure(failure,
                     "no finite flow velocity (check the water depth handed in and the land use's "
                     "surface-roughness parameters)");
}

// The cell's type (1 river, 2 interior, 3 border) and, for an interior
// cell, its direction of steepest descent over the levels around it.
Descent surfaceroutingclass::computeFlowDirection(int r, int c, const double window[3][3], int& type) const {
    Descent descent;
    if (isRiver(r, c)) {
        type = 1;
        return descent;
    }
    bool interior = r >= 2 && r <= geometry.nrows - 1 && c >= 2 && c <= geometry.ncols - 1;
    for (int k = 1; k <= 8 && interior; ++k)
        if (!(zoneGrid[r + DIR_ROW[k]][c + DIR_COL[k]] > 0.0)) interior = false;
    type = interior ? 2 : 3;
    if (type == 2) descent = steepestDescent(window, geometry.cellsize);
    return descent;
}

// The weights of the eight directions and the direction code; an interior
// cell whose sector weights all vanish becomes a border cell (type 3).
void surfaceroutingclass::computeFlowWeights(int r, int c, const Descent& descent, int& type, int i,
                                             const double window[3][3], const bool inside[9]) {
    double* wts = weightStack[r][c];
    double previous[9];
    for (int k = 1; k <= 8; ++k) previous[k] = wts[k];
    double w[9];
    bool done = false;
    if (descent.slope != 0.0 && type == 2) {
        double sum = 0.0;
        const int code = sectorWeights(descent.aspect, flowPathMethod, planCurv[r][c], window, w, &sum);
        if (sum != 0.0) {
            velocityStack[r][c][0] = velocityGrid[r][c] = code;
            done = true;
        } else {
            type = 3;
        }
    }
    if (!done) {
        const int code = levelDifferenceWeights(flowPathMethod, window, inside, w);
        velocityStack[r][c][0] = velocityGrid[r][c] = code;
    }
    for (int k = 1; k <= 8; ++k) wts[k] = w[k];
    velocityStack[r][c][9] = surfStor[r][c] * 0.001 + dem[r][c];
    int unchanged = 0;
    if (i >= 1)
        for (int k = 1; k <= 8; ++k)
            if (std::fabs(previous[k] - w[k]) <= 0.01) ++unchanged;
    wts[0] = unchanged;
}

void surfaceroutingclass::computeCellFluxes(int r, int c, int i, int nextFluxRefresh, int type) {
    double* w = weightStack[r][c];
    double* v = velocityStack[r][c];
    double* q = fluxStack[r][c];
    const double dx = geometry.cellsize;
    const double D = head[r][c];
    // The bounds below keep a cell from sending more than it holds, or more
    // than levels its neighbour, within the sub time step the pass takes
    // (in the first pass the shortest allowed, until the Courant rule has
    // set it). Divided by the longest step allowed instead, they throttled
    // the flow whenever that setting exceeded the Courant time, and the
    // hydrograph changed with a numerical setting.
    const double dt = subTimeStep;
    if (!(w[0] >= 8.0 && i != 0 && i != nextFluxRefresh && flowPathMethod != 5)) {
        ResistanceParameters p;
        p.kSt = manning[r][c];
        p.minCropDepth = minCropRoughnessDepth;
        p.maxErrorANL = maxErrorANL;
        p.maxStepsANL = maxStepsANL;
        double rc = 0.5;
        const int lu = landuseOf(r, c);
        if (lu >= 0 && landuseTable) {
            const LanduseTableEntry& e = landuseTable[lu];
            p.cultivation = e.getSR_cultivation();
            p.kSt = e.getSR_K_ST();
            p.cWr = e.getSR_C_WR();
            p.cropDistX = e.getSR_CropDistX();
            p.cropDistY = e.getSR_CropDistY();
            e.getRoughCoefficients1(p.rough1[0], p.rough1[1], p.rough1[2]);
            e.getRoughCoefficients2(p.rough2[0], p.rough2[1], p.rough2[2]);
            if (p.cultivation == 1 || p.cultivation == 2)
                rc = e.getResidueCoverage(diag, dayOfYearNow, dem[r][c], vegetationLayerCount, r, c);
            if (p.cultivation == 2) p.stemDiameter = e.getStemDiameter(diag, dayOfYearNow, dem[r][c], r, c);
        }
        q[0] = 0.0;
        fluxGrid[r][c] = 0.0;
        // What the directions may send before the cell's level falls to their
        // neighbours' (each direction its own share, summed).
        double levelBound = 0.0;
        const double level = levelOf(r, c);
        for (int k = 1; k <= 8; ++k) {
            if (w[k] <= 0.0 || D <= 0.0) {
                v[k] = 0.0;
                q[k] = 0.0;
                continue;
            }
            if (v[k] <= 0.0) {
                v[k] = 0.1;
                q[k] = 0.1;
            }
            const int rr = r + DIR_ROW[k], cc = c + DIR_COL[k];
            const double neighbour = levelOf(rr, cc);
            const double delta = level - neighbour;
            const bool diag_ = diagonalDirection(k);
            const double W = diag_ ? DIAGONAL_WIDTH * dx : dx;
            double S;
            if (type == 2) {
                if (neighbour < dem[r][c]) {
                    S = diag_ ? delta * DIAGONAL_WEIGHT_FACTOR / dx : delta / dx;
                } else {
                    const int o = opposite(k);
                    const double across = levelOf(r + DIR_ROW[o], c + DIR_COL[o]) - neighbour;
                    S = diag_ ? across * 0.35355340618654824 / dx : across * 0.5 / dx;
                }
            } else {
                S = delta / W;
            }
            const double r2 = S > 0.0 ? std::sqrt(S) : 0.0;
            const double bound = 2.0 * w[k] * delta * dx * dx / dt;
            levelBound += std::max(bound, 0.0);
            const double Q = std::min(bound, w[k] * D * dx * dx / dt);
            if (flowPathMethod == 5) {
                const double cap = (diag_ ? 0.070710675 : 0.05) * dx / minSubTimeStep;
                v[k] = std::min(std::pow(D, MANNING_EXPONENT) * 10.0 * r2, cap);
                q[k] = v[k] * W * D;
            } else {
                const DirectionFlow f = directionVelocity(p, v[k], Q, W, D, S, rc, criticalShear[r][c],
                                                         concentrationFactor, maxErrorVelocity, maxStepsVelocity);
                v[k] = f.v;
                q[k] = f.v * W * f.h / f.F;
                if (!f.finite) throw ErrorCode::NonFiniteSurfaceWater;
            }
            // A resistance or a depth that is not finite (land-use
            // coefficients that cannot give one, a depth handed in as NaN)
            // would spread over the grid: stop instead.
            if (!std::isfinite(v[k]) || !std::isfinite(q[k])) throw ErrorCode::NonFiniteSurfaceWater;
            q[0] += q[k];
        }
        fluxGrid[r][c] = q[0];
        if (flowPathMethod <= 4 && q[0] > 0.0) {
            // The bound of all directions together: the last direction's
            // alone (a sliver of weight toward a neighbour at nearly the same
            // level) held water on sloping border cells.
            const double ratio = std::min(dx * dx * D / dt, levelBound) / q[0];
            if (ratio < 1.0) {
                double sum = 0.0;
                for (int k = 1; k <= 8; ++k)
                    if (q[k] > 0.0) {
                        q[k] *= ratio;
                        sum += q[k];
                    }
                q[0] = fluxGrid[r][c] = sum;
            }
        }
    }
    const int code = static_cast<int>(v[0]);
    if (code >= 1 && code <= 8) q[0] = fluxGrid[r][c] = q[code];
}

// A cell sends no more than it holds at the start of the sub time step,
// and its neighbours receive what it sends: its outgoing fluxes are cut
// here, before the end loop hands them on. (Cutting only the sender's
// storage at 0 afterwards, with the receivers credited in full, makes
// water; method 5 has no bound of its own.)
void surfaceroutingclass::limitCellOutflows(double dt) {
    const double area = geometry.cellsize * geometry.cellsize;
    forEachOwnCell(ownCellsOf(*this, zoneGrid), [&](int r, int c) {
        double* q = fluxStack[r][c];
        double rate = 0.0;
        for (int k = 1; k <= 8; ++k)
            if (q[k] > 0.0) rate += q[k];
        const double share = outflowShare(surfStor[r][c], area, rate, dt);
        if (share >= 1.0) return;
        for (int k = 1; k <= 8; ++k)
            if (q[k] > 0.0) q[k] *= share;
        const int code = static_cast<int>(velocityStack[r][c][0]);
        q[0] = fluxGrid[r][c] = code >= 1 && code <= 8 ? q[code] : q[0] * share;
    });
}

void surfaceroutingclass::accumulateInflows(int r, int c, double dt) {
    double in = 0.0;
    for (int t = 1; t <= tracerCount; ++t) tracerRecords[t].fluxGrid[r][c] = 0.0;
    for (int k = 1; k <= 8; ++k) {
        const int rr = r + DIR_ROW[k], cc = c + DIR_COL[k];
        if (!inGridWithData(rr, cc)) continue;
        const double q = fluxStack[rr][cc][opposite(k)];
        in += q;
        for (int t = 1; t <= tracerCount; ++t) tracerRecords[t].fluxGrid[r][c] += q * concCopy[t].data[rr][cc];
    }
    for (int t = 1; t <= tracerCount; ++t) tracerRecords[t].fluxGrid[r][c] *= dt * 1000.0;
    double out = 0.0;
    for (int k = 1; k <= 8; ++k)
        if (fluxStack[r][c][k] > 0.0) out += fluxStack[r][c][k];
    qIn[r][c] = in * dt;
    qOut[r][c] = out * dt;
}

void surfaceroutingclass::surfaceRoutingEndLoop(double dt) {
    const double area = geometry.cellsize * geometry.cellsize;
    forEachOwnCell(ownCellsOf(*this, zoneGrid), [&](int r, int c) {
        if (flowPathMethod == 6) {
            const double before = surfStor[r][c];
            head[r][c] = std::max(head[r][c], dem[r][c]);
            double s = (head[r][c] - dem[r][c]) * 1000.0;
            surfStor[r][c] = s < 0.0 ? 0.0 : s;
            headOld[r][c] = head[r][c];
            if (tracerCount > 0) levelStart.data[r][c] = before;
            return;
        }
        accumulateInflows(r, c, dt);
        qIn[r][c] = qIn[r][c] * 1000.0 / area;
        qOut[r][c] = qOut[r][c] * 1000.0 / area;
        const double before = surfStor[r][c];
        const double out = qOut[r][c];  // the tracer leaves with the full outflow
        double S = before + qIn[r][c] - qOut[r][c];
        if (S < 0.0) {
            qOut[r][c] += S;
            S = 0.0;
        }
        const bool river = isRiver(r, c);
        for (int t = 1; t <= tracerCount; ++t) {
            double& C = tracerRecords[t].storageGrid[r][c];
            C = cellTracerConcentration(tracerRecords[t].fluxGrid[r][c] / area, qIn[r][c], C, before, out, S);
            if (river) {
                concQD[t][r][c] += C * S;
                C = 0.0;
            } else {
                concQD[t][r][c] = 0.0;
            }
        }
        if (river) {
            directflow[r][c] += S;
            S = 0.0;
        } else {
            directflow[r][c] = 0.0;
        }
        surfStor[r][c] = S;
        head[r][c] = S * 0.001;
    });
}

double surfaceroutingclass::getCourantTimeStep() {
    const double none = 1e36;
    const double dx = geometry.cellsize;
    return minOwnCellsByRow(ownCellsOf(*this, zoneGrid), rowExtremes, none, [&](int r, int c) {
        double best = none;
        for (int k = 1; k <= 8; ++k) {
            const double v = velocityStack[r][c][k];
            if (flowPathMethod <= 5) {
                if (weightStack[r][c][k] > 1e-4 && v > 1e-4) best = std::min(best, dx / v);
            } else if (std::fabs(v) > 1e-6) {
                best = std::min(best, std::fabs(dx / v));
            }
        }
        return best;
    });
}

void surfaceroutingclass::collectZoneContributions(std::vector<double>& storageStart, std::vector<double>& storageEnd) {
    const OwnCells own = ownCellsOf(*this, zoneGrid);
    if (flowPathMethod == 6) {
        sumOverCells(0, [&](int r, int c) { return std::max(0.0, head[r][c] - dem[r][c]); }, storageEnd);
        for (int j = 0; j <= zoneCount; ++j) {
            storageEndTable[j].count = storageEnd[j];
            zoneOutflow[j] = std::max(0.0, (storageStart[j] - storageEnd[j]) * 1000.0);
        }
    }
    forEachOwnCellInOrder(own, [&](int r, int c) {
        const int z = cellZone(r, c);
        statistic[STORAGE]->addZoneValue(r, c, z, surfStor[r][c], 1.0);
        double D = 0.0;
        if (isRiver(r, c)) {
            if (flowPathMethod <= 5)
                D = directflow[r][c];
            else if (zoneRiverCells[z] > 0.0)
                D = zoneOutflow[z] / zoneRiverCells[z];
        }
        directflow[r][c] = D;
    });
    const double n = subStepCount > 0 ? subStepCount : 1;
    sumOverCells(1, [&](int r, int c) { return directflow[r][c] * cellArea(r, c) * n; }, recordSumsQD);
    sumOverCells(1, [&](int r, int c) { return interflow[r][c] * cellArea(r, c) * n; }, recordSumsQI);
    // The sums of all instances are kept on instance 0 only: the zone records
    // are summed over the instances when they are released.
    if (rank != 0) return;
    for (int j = 1; j <= zoneCount; ++j)
        for (int g = 0; g <= static_cast<int>(maxzeit[j]); ++g) {
            const int k = recordOffset[j] + g;
            FlowTimeZoneRecord& d = zoneFZT_QD[0][j][g];
            FlowTimeZoneRecord& q = zoneFZT_QI[0][j][g];
            d.sx += recordSumsQD[k];
            q.sx += recordSumsQI[k];
            d.n += recordCells[k];
            q.n += recordCells[k];
            d.RelCellSum += recordArea[k];
            q.RelCellSum += recordArea[k];
        }
}

// --- method 6 ---

void surfaceroutingclass::computeConductances() {
    const OwnCells own = ownCellsOf(*this, zoneGrid);
    const OwnCells rows = allCellsOfRows(own);
    auto term = [&](int r, int c) {
        return conductanceTerm(manning[r][c], head[r][c] - dem[r][c], isRiver(r, c));
    };
    auto blocked = [&](int r, int c, int rr, int cc) {
        if (!inGridWithData(rr, cc)) return true;
        return flowControl == 3 && zoneGrid[rr][cc] != zoneGrid[r][c];
    };
    forEachOwnCell(rows, [&](int r, int c) {
        if (!own.owns(r, c)) {
            roughnessX[r][c] = roughnessY[r][c] = 0.0;
            return;
        }
        const double f = term(r, c);
        const double g = blocked(r, c, r, c + 1) ? 0.0 : term(r, c + 1);
        const double l = blocked(r, c, r + 1, c) ? 0.0 : term(r + 1, c);
        roughnessX[r][c] = harmonicConductance(f, g);
        roughnessY[r][c] = harmonicConductance(f, l);
    });
}

double surfaceroutingclass::iterateWaterLevels(double dt, int m) {
    const double first = sweepColour(dt, m, 0);
    MPIExchangeGridHalo(this, headIndex, head);
    const double second = sweepColour(dt, m, 1);
    return std::max(first, second);
}

double surfaceroutingclass::sweepColour(double dt, int m, int colour) {
    const OwnCells cells = cellsOfColour(ownCellsOf(*this, zoneGrid), colour);
    return maxOwnCellsByRow(cells, rowExtremes, 0.0, [&](int r, int c) { return updateWaterLevel(r, c, dt, m); });
}

// One cell's new water level in the sweep; returns the size of its change.
double surfaceroutingclass::updateWaterLevel(int r, int c, double dt, int m) {
    const double depth = riverDepth[r][c], width = riverWidth[r][c];
    if (depth != geometry.nodata && width != geometry.nodata) {
        if (depth > 0.0 && width > 0.0) headOld[r][c] = head[r][c] = dem[r][c];
        return 0.0;
    }
    const double* kx = roughnessX[r];
    const double* ky = roughnessY[r];
    const double kxW = c > 1 ? kx[c - 1] : 0.0;
    const double kyN = r > 1 ? roughnessY[r - 1][c] : 0.0;
    if (!(kxW > 0.0 || kx[c] > 0.0 || kyN > 0.0 || ky[c] > 0.0)) return 0.0;
    const double dx = cellSizeX ? cellSizeX[r][c] : geometry.cellsize;
    const double dy = cellSizeY ? cellSizeY[r][c] : geometry.cellsize;
    const double H0 = head[r][c], G0 = dem[r][c];
    const int nr[4] = {r - 1, r, r + 1, r};
    const int nc[4] = {c, c + 1, c, c - 1};
    double seen[4], K[4];
    K[0] = (dx / dy) * (r > 1 ? kyN : ky[c]);
    K[1] = (dy / dx) * kx[c];
    K[2] = (dx / dy) * ky[c];
    K[3] = (dy / dx) * (c > 1 ? kxW : kx[c]);
    double sumK = 0.0, sumKH = 0.0;
    for (int f = 0; f < 4; ++f) {
        const int rr = nr[f], cc = nc[f];
        const bool exists = inGridWithData(rr, cc);
        const SeenLevel s = exists ? seenNeighbourLevel(true, isRiver(rr, cc), H0, G0, head[rr][cc], dem[rr][cc])
                                   : seenNeighbourLevel(false, false, H0, G0, 0.0, 0.0);
        seen[f] = s.H;
        sumK += K[f];
        sumKH += K[f] * s.H;
    }
    // The neighbour levels enter weighted by their face conductances:
    // then every face passes to one cell what it takes from the other,
    // and the sweep converges to the backward-Euler step of
    // dx dy dH/dt = sum K (H' - H). (Their plain mean would create or
    // lose water wherever the conductances differ.)
    const double a = dx * dy / (sumK * dt);
    const double H = (a * headOld[r][c] + sumKH / sumK) / (a + 1.0);
    head[r][c] = H;
    if (dumpMode && !std::isfinite(H)) {
        const int event = dumpCount.fetch_add(1);
#pragma omp critical(surfrout_dump)
        {
            if (maxDumpFiles == 0 || event < maxDumpFiles) {
                std::printf("NaN or Inf found for HEAD[%d][%d] (value: %g) in rank %d\n", r, c, H, rank);
                std::printf("writing dump file...\n");
                writeDumpFile(r, c, m, dt, H0, seen, K, sumK, sumKH, a);
            }
        }
        if (closeAfterDump) dumpStopRequested = true;
    }
    return std::fabs(H - H0);
}

void surfaceroutingclass::writeDumpFile(int r, int c, int m, double dt, double H0, const double* seen,
                                        const double* K, double sumK, double sumKH, double a) {
    char name[256];
    const ModelDate& d = currentDate;
    std::snprintf(name, sizeof name, "surfrout_dump_row_%d_col_%d_iteration_%d_%d%02d%02d%02d.dmp", r, c, m, d.year,
                  d.month, d.day, d.hour);
    const int nr[5] = {r, r - 1, r, r + 1, r};
    const int nc[5] = {c, c, c + 1, c, c - 1};
    auto at = [&](double** g, int i) {
        return (nr[i] >= 1 && nr[i] <= geometry.nrows && nc[i] >= 1 && nc[i] <= geometry.ncols) ? g[nr[i]][nc[i]]
                                                                                             : -9999.0;
    };
    double rec[59];
    int p = 0;
    rec[p++] = dt;
    for (int i = 0; i < 4; ++i) rec[p++] = at(dem, i);
    for (double** g : {dem, roughnessX, roughnessY, riverDepth, riverWidth, head})
        for (int i = 0; i < 5; ++i) rec[p++] = at(g, i);
    rec[p++] = head[r][c];
    rec[p++] = 0.0;
    for (int f = 0; f < 4; ++f) rec[p++] = seen[f];
    rec[p++] = 0.0;
    for (int f = 0; f < 4; ++f) rec[p++] = K[f];
    rec[p++] = 0.0;
    for (int f = 0; f < 4; ++f) rec[p++] = K[f] * seen[f];
    rec[p++] = cellSizeX ? cellSizeX[r][c] : geometry.cellsize;
    rec[p++] = cellSizeY ? cellSizeY[r][c] : geometry.cellsize;
    rec[p++] = H0;
    rec[p++] = sumK;
    rec[p++] = sumKH;
    rec[p++] = a;
    rec[p++] = 0.0;
    rec[p++] = 0.0;
    FILE* f = std::fopen(name, "wb");
    if (!f) return;
    std::fwrite(rec, sizeof(double), 59, f);
    std::fclose(f);
}

void surfaceroutingclass::raiseDumpStop() {
    fatalError(diag,
               "FATAL: \n\n -------- command line option -closeAfterDump active! "
               "---------------------------------------------\n\n a dumpfile has been written and Quorv aborts now.\n"
               "-------------------------------------------------------------\n\n",
               ErrorCode::DumpAbort);
}

void surfaceroutingclass::computeLevelFluxes() {
    const OwnCells own = ownCellsOf(*this, zoneGrid);
    auto faceOpen = [&](int r, int c) {
        const double kxW = c > 1 ? roughnessX[r][c - 1] : 0.0;
        const double kyN = r > 1 ? roughnessY[r - 1][c] : 0.0;
        return kxW > 0.0 || roughnessX[r][c] > 0.0 || kyN > 0.0 || roughnessY[r][c] > 0.0;
    };
    auto landCell = [&](int r, int c) {
        return riverDepth[r][c] == geometry.nodata || riverWidth[r][c] == geometry.nodata;
    };
    forEachOwnCell(own, [&](int r, int c) {
        if (!landCell(r, c)) return;
        double* q = fluxStack[r][c];
        double* v = velocityStack[r][c];
        if (!faceOpen(r, c)) {
            for (int l = 0; l <= 8; ++l) q[l] = v[l] = 0.0;
            fluxGrid[r][c] = velocityGrid[r][c] = 0.0;
            return;
        }
        const double dx = cellSizeX ? cellSizeX[r][c] : geometry.cellsize;
        const double dy = cellSizeY ? cellSizeY[r][c] : geometry.cellsize;
        const double H0 = head[r][c], G0 = dem[r][c], h0 = H0 - G0;
        const int nr[4] = {r - 1, r, r + 1, r};
        const int nc[4] = {c, c + 1, c, c - 1};
        double K[4];
        K[0] = (dx / dy) * (r > 1 ? roughnessY[r - 1][c] : roughnessY[r][c]);
        K[1] = (dy / dx) * roughnessX[r][c];
        K[2] = (dx / dy) * roughnessY[r][c];
        K[3] = (dy / dx) * (c > 1 ? roughnessX[r][c - 1] : roughnessX[r][c]);
        SeenLevel s[4];
        bool exists[4];
        for (int f = 0; f < 4; ++f) {
            exists[f] = nr[f] >= 1 && nr[f] <= geometry.nrows && nc[f] >= 1 && nc[f] <= geometry.ncols;
            const bool river = exists[f] && isRiver(nr[f], nc[f]);
            s[f] = seenNeighbourLevel(exists[f], river, H0, G0, exists[f] ? head[nr[f]][nc[f]] : 0.0,
                                      exists[f] ? dem[nr[f]][nc[f]] : 0.0);
        }
        for (int l = 0; l <= 8; ++l) q[l] = v[l] = 0.0;
        q[1] = (s[0].H - H0) * K[0] * dx / dy;
        q[3] = (H0 - s[1].H) * K[1] * dy / dx;
        q[5] = (H0 - s[2].H) * K[2] * dx / dy;
        q[7] = (s[3].H - H0) * K[3] * dy / dx;
        const double width[4] = {dx, dy, dx, dy};
        const int level[4] = {1, 3, 5, 7};
        for (int f = 0; f < 4; ++f) {
            const double mean = (h0 + s[f].h) / 2.0;
            if (K[f] != 0.0 && exists[f] && std::fabs(mean) > 1e-6) v[level[f]] = q[level[f]] / (mean * width[f]);
        }
        auto magnitude = [](const double* x) {
            const double ns = std::fabs(x[5]) + std::fabs(x[1]);
            const double ew = std::fabs(x[7]) + std::fabs(x[3]);
            return std::sqrt(0.25 * (ns * ns + ew * ew));
        };
        q[0] = fluxGrid[r][c] = magnitude(q);
        v[0] = velocityGrid[r][c] = magnitude(v);
    });
    MPIExchangeStackHalo(this, fluxIndex, fluxStack);
    MPIExchangeStackHalo(this, velocityIndex, velocityStack);
    forEachOwnCell(own, [&](int r, int c) {
        if (landCell(r, c)) return;
        double* q = fluxStack[r][c];
        double* v = velocityStack[r][c];
        for (int l = 0; l <= 8; ++l) q[l] = v[l] = 0.0;
        const int nr[4] = {r - 1, r, r + 1, r};
        const int nc[4] = {c, c + 1, c, c - 1};
        const int mine[4] = {1, 3, 5, 7};
        const int theirs[4] = {5, 7, 1, 3};
        for (int f = 0; f < 4; ++f) {
            if (!inGridWithData(nr[f], nc[f])) continue;
            if (flowControl == 3 && zoneGrid[nr[f]][nc[f]] != zoneGrid[r][c]) continue;
            // Fixed and inert neighbours are rewritten by this same loop; their
            // faces carry no computed flow, so nothing is copied from them
            // (reading them would race).
            if (!landCell(nr[f], nc[f])) continue;
            const double x = fluxStack[nr[f]][nc[f]][theirs[f]];
            q[mine[f]] = x == geometry.nodata ? 0.0 : x;
            v[mine[f]] = velocityStack[nr[f]][nc[f]][theirs[f]];
        }
        auto magnitude = [](const double* x) {
            const double ns = std::fabs(x[5]) + std::fabs(x[1]);
            const double ew = std::fabs(x[7]) + std::fabs(x[3]);
            return std::sqrt(ns * ns + ew * ew);
        };
        q[0] = fluxGrid[r][c] = magnitude(q);
        v[0] = velocityGrid[r][c] = magnitude(v);
    });
}
