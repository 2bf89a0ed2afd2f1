// One groundwater sub-step: the cell loops of GroundwaterAquifer, calling
// the kernels of GroundwaterKernels.h, and the halo exchanges between them.
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <cmath>

#include "base/MPIDistribution.h"
#include "framework/CellLoop.h"
#include "soil/GroundwaterAquifer.h"
#include "soil/GroundwaterKernels.h"

namespace {

// Fields of one cell in a row record of the row solver.
enum RowField { Kind = 0, West, East, DiagonalBase, RightBase, ZoneCode, Value, FieldCount };
// NotFree is 0 on purpose: records start zero-filled, so a cell that fillRowCoefficients skips (no
// data, or owned by another instance) already reads as a cell the solver passes over. The kinds
// are added across instances for shared rows, which works because one owner contributes the kind
// and the others contribute 0.
enum RowKind { NotFree = 0, Free = 1, Fixed = 2, Isolated = 3 };

}  // namespace

GroundwaterAquifer::GroundwaterAquifer(modelobject& model, const GroundwaterSettings& s,
                                       const GroundwaterCoupling& c,
                                       std::vector<GroundwaterLayerGrids> grids, MPI_Comm communicator)
    : mo(model), settings(s), coupling(c), layers(std::move(grids)), comm(communicator) {
    // One slot more than the layer count, because layers are numbered from 1 and index this vector
    // directly. The per-row vectors below are likewise indexed by the row number itself.
    reports.assign(static_cast<std::size_t>(settings.layerCount) + 1, GroundwaterLayerReport());
    rowPartials_.assign(static_cast<std::size_t>(mo.geometry.nrows) + 2, 0.0);
    rowPartials2_.assign(static_cast<std::size_t>(mo.geometry.nrows) + 2, 0.0);
    rowMaxima_ = rowCounts_ = rowRelaxationSum_ = rowRelaxationCount_ = rowPartials_;
    solvedHeads_.assign(static_cast<std::size_t>(settings.layerCount) + 1,
                        std::vector<double>((mo.geometry.nrows + 2) * static_cast<std::size_t>(mo.geometry.ncols + 2)));
    // With several instances this ends in a collective MPI call, so all instances of the
    // communicator have to construct the aquifer together.
    prepareRowSolver();
}

// Length of one sub-step in seconds. An interval of 60 minutes in 4 sub-steps gives 60.0 * 60 / 4
// = 900. The sub-step count must not be 0.
double GroundwaterAquifer::subStepSeconds() const {
    return 60.0 * settings.timeIntervalMinutes / settings.subStepCount;
}

// Without a glacier grid the share is 0. Values outside the range are clamped, so a negative entry
// counts as ice-free and 1.2 as fully covered; callers can therefore test with >= 1.0 for a cell
// that takes no part in the flow.
double GroundwaterAquifer::glacierShare(int r, int c) const {
    if (!coupling.glacier) return 0.0;
    return std::clamp(coupling.glacier[r][c], 0.0, 1.0);
}

// A null grid is skipped, so an optional coupling grid such as the frozen depth can be passed
// without a test at the call.
void GroundwaterAquifer::exchangeHalo(double** grid) {
    if (grid) MPIExchangeGridHalo(&mo, 0, grid);
}

// ---------------------------------------------------------------- leakage

void GroundwaterAquifer::computeLeakage(int l) {
    // The lowest layer has nothing beneath it; returning here keeps gwLeakageLoop from indexing
    // layers[l + 1] past the last layer.
    if (l >= settings.layerCount) return;
    forEachOwnCell(ownCellsOf(mo, coupling.zone), [&](int r, int c) { gwLeakageLoop(l, r, c); });
}

// Stores the exchange between layer l and layer l + 1 in the upper layer's grid. The solver and
// the balance add it to layer l and subtract it from layer l + 1, so a positive value is water
// moving up. It is computed once per sub-step and stays constant while the heads are solved.
void GroundwaterAquifer::gwLeakageLoop(int l, int r, int c) {
    GroundwaterLayerGrids& up = layers[l];
    const GroundwaterLayerGrids& low = layers[l + 1];
    up.leakage[r][c] = glacierShare(r, c) >= 1.0
                           ? 0.0
                           : gwk::leakage(up.head[r][c], low.head[r][c], low.upperLimit[r][c], up.leakance[r][c]);
}

// ------------------------------------------------------------- step start

void GroundwaterAquifer::startSubStep(int l) {
    // The factors must be set before the cell loop, since decayTracers multiplies by them there.
    // Setting them again for each layer gives the same values.
    setDecayFactors();
    forEachOwnCell(ownCellsOf(mo, coupling.zone), [&](int r, int c) { gwStepStartLoop(l, r, c); });
}

void GroundwaterAquifer::gwStepStartLoop(int l, int r, int c) {
    GroundwaterLayerGrids& g = layers[l];
    if (glacierShare(r, c) < 1.0) {
        // The older head is saved before headOld is overwritten below. countOscillations needs
        // both to compare the change of the last sub-step with the change of this one.
        g.headPreviousStep[r][c] = g.headOld[r][c];
        // Layer 1 does not go on from its own solved head: it restarts from the surface elevation
        // plus the signed distance to the water table. With elevation 100 and distance -2 the
        // start head is 98.
        if (l == 1) {
            const double dist = coupling.distance[r][c];
            double start = coupling.elevation[r][c] + dist;
            // A water table within 0.001 of the surface also carries the water standing on it,
            // scaled by 0.001. With elevation 100, distance 0 and a pond of 50 the start head is
            // 100.05. Where a pond grid exists it decides alone, even if its value is 0;
            // surfaceStorage is read only without one.
            if (std::fabs(dist) < 0.001) {
                if (coupling.pond)
                    start += coupling.pond[r][c] * 0.001;
                else if (coupling.surfaceStorage && coupling.surfaceStorage[r][c] > 0.0)
                    start += coupling.surfaceStorage[r][c] * 0.001;
            }
            // All three heads start equal, so the storage change of the sub-step is counted from
            // this start head and the first relaxed iteration sees no earlier movement.
            g.head[r][c] = g.previousIterate[r][c] = g.headOld[r][c] = start;
        } else {
            g.previousIterate[r][c] = g.head[r][c];
            g.headOld[r][c] = g.head[r][c];
        }
    }
    // The stored tracer decays in glacierized cells as well.
    decayTracers(l, r, c);
}

// Fixed heads hold before any solver reads a neighbour, so that no update
// (on any instance or thread) sees a fixed cell's old start head.
void GroundwaterAquifer::applyFixedHeads(int l) {
    GroundwaterLayerGrids& g = layers[l];
    const double nodata = mo.geometry.nodata;
    forEachOwnCell(ownCellsOf(mo, coupling.zone), [&](int r, int c) {
        if (glacierShare(r, c) >= 1.0 || g.fixedHead[r][c] <= nodata) return;
        // All three heads get the fixed value, so a fixed cell shows no change over this sub-step
        // or the last: it stores nothing in the balance, and both differences in countOscillations
        // are 0.
        g.head[r][c] = g.headOld[r][c] = g.headPreviousStep[r][c] = g.fixedHead[r][c];
    });
}

// ------------------------------------------------------- transmissivities

void GroundwaterAquifer::computeTransmissivities() {
    // Runs once per sub-step, from the start heads. The transmissivities then stay as they are
    // through all iterations of solveLayer, and the balance uses the same ones.
    for (int l = 1; l <= settings.layerCount; ++l) computeLayerTransmissivities(l);
}

void GroundwaterAquifer::computeLayerTransmissivities(int l) {
    const OwnCells own = ownCellsOf(mo);
    // Visits whole rows rather than just the owned cells, so that cells without data get a
    // transmissivity of 0 too. gwTransmissivityLoop itself leaves other instances' data cells
    // alone.
    forEachOwnCell(allCellsOfRows(own), [&](int r, int c) { gwTransmissivityLoop(l, own, r, c); });
}

// Layer 1's thickness less the frozen depth, where that grid is used.
double GroundwaterAquifer::unfrozenThickness(int l, int r, int c, double b) const {
    // A thickness of 10 with a frozen depth of 2 and a scaling of 1.5 leaves 10 - 3 = 7. A frozen
    // depth of 8 would give -2 and is held at 0. A nodata entry in the grid counts as not frozen.
    if (l == 1 && coupling.frozenDepth && coupling.frozenDepth[r][c] > mo.geometry.nodata)
        return std::max(0.0, b - coupling.frozenDepth[r][c] * settings.frozenDepthScaling);
    return b;
}

// The neighbour (nr, nc) of cell (r, c) as one side of their interface; dir
// 0 east, 1 south.
gwk::InterfaceSide GroundwaterAquifer::transmissivitySide(int l, int r, int c, int nr, int nc, bool inGrid,
                                                          int dir) const {
    const GroundwaterLayerGrids& g = layers[l];
    double** zone = coupling.zone;
    const double nodata = mo.geometry.nodata;
    gwk::InterfaceSide s;
    // This must come before any grid is read, because the neighbour's indices may lie beyond the
    // last row or column.
    if (!inGrid) {
        s.usable = false;
        return s;
    }
    const double gn = glacierShare(nr, nc);
    const bool hasData = zone[nr][nc] > nodata;
    // With flowControl 3 the zones are closed against each other: a neighbour in a different zone
    // is unusable even when it has data. fillRowCoefficients applies the same rule when it builds
    // the row equations.
    const bool sameZone = settings.flowControl != 3 || zone[nr][nc] == zone[r][c];
    s.usable = hasData && sameZone;
    s.head = g.head[nr][nc];
    s.conductivity = dir == 0 ? g.kx[nr][nc] : g.ky[nr][nc];
    s.glacier = gn;
    // An unusable or fully glacierized neighbour returns without a computed value; the usable flag
    // and the glacier share tell interfaceTransmissivity why. A partly glacierized neighbour goes
    // on, but with a value of 0.
    if (!s.usable || gn >= 1.0) return s;
    const double b = unfrozenThickness(l, nr, nc, g.thickness[nr][nc]);
    s.value = gn > 0.0 ? 0.0
                       : gwk::cellTransmissivity(s.head, g.upperLimit[nr][nc], b, g.thickness[nr][nc],
                                                 s.conductivity, false);
    return s;
}

// Each cell stores the interface to its east in transX and the one to its south in transY. Its
// west and north interfaces are therefore found at transX[r][c - 1] and transY[r - 1][c], which is
// how the solvers and the balance read them.
void GroundwaterAquifer::gwTransmissivityLoop(int l, const OwnCells& own, int r, int c) {
    GroundwaterLayerGrids& g = layers[l];
    const int nrows = mo.geometry.nrows, ncols = mo.geometry.ncols;
    if (coupling.zone[r][c] <= mo.geometry.nodata) {
        g.transX[r][c] = g.transY[r][c] = 0.0;
        return;
    }
    if (!own.owns(r, c)) return;
    const double gc = glacierShare(r, c);
    if (gc >= 1.0) {
        g.transX[r][c] = g.transY[r][c] = 0.0;
        return;
    }
    const double b = g.thickness[r][c];
    const double b0 = unfrozenThickness(l, r, c, b);
    gwk::InterfaceSide self;
    self.head = g.head[r][c];
    self.glacier = gc;
    self.value = gc > 0.0 ? 0.0 : gwk::cellTransmissivity(self.head, g.upperLimit[r][c], b0, b, g.kx[r][c], true);
    self.conductivity = g.kx[r][c];
    g.transX[r][c] = gwk::interfaceTransmissivity(self, transmissivitySide(l, r, c, r, c + 1, c < ncols, 0));
    // The side is reused for the south interface, so value and conductivity must both be replaced
    // with those from ky; head and glacier share stay valid.
    self.value = gc > 0.0 ? 0.0 : gwk::cellTransmissivity(self.head, g.upperLimit[r][c], b0, b, g.ky[r][c], false);
    self.conductivity = g.ky[r][c];
    g.transY[r][c] = gwk::interfaceTransmissivity(self, transmissivitySide(l, r, c, r + 1, c, r < nrows, 1));
}

// ---------------------------------------------------- method 1: iteration

double GroundwaterAquifer::sweepColour(int l, int colour, double& relaxationSum, double& relaxationCount) {
    // Updates the cells of one colour and returns their largest change. The row partials are not
    // cleared here but in iterateHeads, so they add up over both colours: the sums returned by the
    // second sweep cover the whole iteration. Adding the partials in row order makes the result
    // independent of how threads shared the rows.
    const OwnCells cells = cellsOfColour(ownCellsOf(mo, coupling.zone), colour);
    for (int r = cells.rowFrom; r <= cells.rowTo; ++r) rowRelaxationSum_[r] = rowRelaxationCount_[r] = 0.0;
    const double maxChange =
        maxOwnCellsByRow(cells, rowMaxima_, 0.0, [&](int r, int c) { return gwHeadIterationLoop(l, r, c); });
    // A row's relaxation factors are added in column order, colour by colour.
    for (int r = cells.rowFrom; r <= cells.rowTo; ++r) {
        rowPartials_[r] += rowRelaxationSum_[r];
        rowPartials2_[r] += rowRelaxationCount_[r];
    }
    relaxationSum = relaxationCount = 0.0;
    for (int r = cells.rowFrom; r <= cells.rowTo; ++r) {
        relaxationSum += rowPartials_[r];
        relaxationCount += rowPartials2_[r];
    }
    return maxChange;
}

// One cell's new head; returns its change as the convergence test counts it.
// Writes the layer's head only (with adaptive relaxation also its previous
// iterate and the row's relaxation sums); the neighbours' heads it reads
// are of the other colour.
double GroundwaterAquifer::gwHeadIterationLoop(int l, int r, int c) {
    GroundwaterLayerGrids& g = layers[l];
    // Glacierized and fixed cells keep their head and report no change, so they cannot hold up
    // convergence.
    if (glacierShare(r, c) >= 1.0 || g.fixedHead[r][c] > mo.geometry.nodata) return 0.0;
    const double h0 = g.head[r][c];
    const double dxc = dx(r, c), dyc = dy(r, c);
    // Time weighting between the start head and the current iterate. With alpha 0.5, a start head
    // of 10 and an iterate of 12 give 11; alpha 1 uses the iterate alone. bookedHead weights the
    // same way, so that the balance counts the flow that was solved.
    auto weighted = [&](int nr, int nc) {
        return (1.0 - settings.alpha) * g.headOld[nr][nc] + settings.alpha * g.head[nr][nc];
    };
    gwk::PointStencil s;
    const bool north = r > 1 && inAquifer(r - 1, c);
    const bool south = r < mo.geometry.nrows && inAquifer(r + 1, c);
    const bool west = c > 1 && inAquifer(r, c - 1);
    const bool east = c < mo.geometry.ncols && inAquifer(r, c + 1);
    // A closed side gets the cell's own head and, below, a conductance of 0, so it contributes no
    // flow and its grids are never indexed outside the range.
    s.hN = north ? weighted(r - 1, c) : h0;
    s.hS = south ? weighted(r + 1, c) : h0;
    s.hW = west ? weighted(r, c - 1) : h0;
    s.hE = east ? weighted(r, c + 1) : h0;
    // An interface takes the cell sizes of its north (west) cell, so that
    // both cells exchange the same water across it.
    s.cN = north ? dx(r - 1, c) / dy(r - 1, c) * g.transY[r - 1][c] : 0.0;
    s.cS = south ? dxc / dyc * g.transY[r][c] : 0.0;
    s.cW = west ? dy(r, c - 1) / dx(r, c - 1) * g.transX[r][c - 1] : 0.0;
    s.cE = east ? dyc / dxc * g.transX[r][c] : 0.0;
    const double hold = g.headOld[r][c];
    // Judged by the start head, not the iterate, so a cell keeps the same convergence weight
    // through all iterations of the sub-step.
    const bool confined = hold >= g.upperLimit[r][c];
    double leakageIn = 0.0;
    // Each leakage grid belongs to the upper layer of a pair and counts upward flow: layer l gains
    // its own grid's value and loses that of layer l - 1. The first layer has no such loss and the
    // last no such gain.
    if (l < settings.layerCount) leakageIn += g.leakage[r][c];
    if (l > 1) leakageIn -= layers[l - 1].leakage[r][c];
    const double q = g.fixedInflow[r][c] > mo.geometry.nodata ? g.fixedInflow[r][c] : 0.0;
    s.source = leakageIn + q;
    s.startHead = hold;
    s.area = dxc * dyc;
    s.dt = subStepSeconds();
    s.alpha = settings.alpha;
    // Unconfined (below the layer top): layer 1's storage coefficient.
    const double h1 = gwk::pointHeadAcrossTop(s, layerStorage(l, r, c));
    // A setting of 0 or less selects a factor computed for each cell from its last two iterates.
    // previousIterate must be updated only after omega is formed, or the kernel would compare h0
    // with itself.
    if (settings.relaxation <= 0.0) {
        const double omega = gwk::adaptiveRelaxation(h1, h0, g.previousIterate[r][c]);
        g.head[r][c] = h0 + omega * (h1 - h0);
        g.previousIterate[r][c] = h0;
        // The row belongs to this thread for the whole sweep.
        rowRelaxationSum_[r] += omega;
        rowRelaxationCount_[r] += 1.0;
    } else {
        const double omega = settings.relaxation;
        // With a factor of 1 the new head is stored directly, since h0 + (h1 - h0) can differ from
        // h1 by rounding.
        g.head[r][c] = omega != 1.0 ? h0 + omega * (h1 - h0) : h1;
    }
    // The change is taken before relaxation, so strong damping cannot pass for convergence: with
    // omega 0.1 a step of 0.2 moves the head by 0.02 but still counts 0.2. Confined cells count a
    // fifth, so a change of 0.05 enters as 0.01.
    return std::fabs(h1 - h0) * (confined ? 0.2 : 1.0);
}

double GroundwaterAquifer::iterateHeads(int l) {
    std::fill(rowPartials_.begin(), rowPartials_.end(), 0.0);
    std::fill(rowPartials2_.begin(), rowPartials2_.end(), 0.0);
    double sum = 0.0, count = 0.0;
    const double first = sweepColour(l, 0, sum, count);
    // The second colour reads neighbours of the first, also across instance borders, so their new
    // heads must arrive before it starts. The second colour's heads travel with the exchange at
    // the top of the next iteration in solveLayer.
    exchangeHalo(layers[l].head);
    const double second = sweepColour(l, 1, sum, count);
    reports[l].relaxationSum = sum;
    reports[l].relaxationCount = count;
    return std::max({first, second, 0.0});
}

// -------------------------------------------------- method 2: row solver

void GroundwaterAquifer::prepareRowSolver() {
    // Lists the rows whose cells belong to more than one instance. Each instance tests its first
    // and last row and reports the row number, or 0 for none. If one covers rows 1 to 5 and the
    // next 5 to 9, both report row 5 and it is kept once. All instances get the same sorted list,
    // which the reduction in solveHeadsByRows relies on.
    sharedRows_.clear();
    if (mo.size <= 1 || !mo.mpiRegions) return;
    int mine[2] = {0, 0};
    const double nodata = mo.geometry.nodata;
    auto shared = [&](int r) {
        const ColumnRange range = mo.columnRanges[r];
        for (int c = range.first; c <= range.last; ++c) {
            const double owner = mo.mpiRegions[r][c];
            if (owner != nodata && owner != mo.rank) return true;
        }
        return false;
    };
    if (mo.geometry.rowFrom <= mo.geometry.rowTo) {
        if (shared(mo.geometry.rowFrom)) mine[0] = mo.geometry.rowFrom;
        if (shared(mo.geometry.rowTo)) mine[1] = mo.geometry.rowTo;
    }
    std::vector<int> all(2 * static_cast<std::size_t>(mo.size), 0);
    MPI_Allgather(mine, 2, MPI_INT, all.data(), 2, MPI_INT, comm);
    for (int r : all)
        if (r > 0) sharedRows_.push_back(r);
    std::sort(sharedRows_.begin(), sharedRows_.end());
    sharedRows_.erase(std::unique(sharedRows_.begin(), sharedRows_.end()), sharedRows_.end());
    sharedRecords_.assign(sharedRows_.size() * (mo.geometry.ncols + 2) * FieldCount, 0.0);
}

// The row's records for the cells this instance owns (others stay 0).
void GroundwaterAquifer::fillRowCoefficients(int l, int r, double* record) const {
    const GroundwaterLayerGrids& g = layers[l];
    const int nrows = mo.geometry.nrows, ncols = mo.geometry.ncols;
    const double nodata = mo.geometry.nodata;
    double** zone = coupling.zone;
    const double dt = subStepSeconds();
    const bool zoneBorders = settings.flowControl == 3;
    const ColumnRange range = mo.columnRanges[r];
    // Tells whether water may cross to a neighbour. A closed side gets a coefficient of 0, so
    // whatever head solveRow reads there has no effect.
    auto open = [&](int nr, int nc, int r0, int c0) {
        return zone[nr][nc] > nodata && glacierShare(nr, nc) < 1.0 &&
               (!zoneBorders || zone[nr][nc] == zone[r0][c0]);
    };
    for (int m = range.first; m <= range.last; ++m) {
        double* rec = record + m * FieldCount;
        if (!mo.ownsCell(r, m) || zone[r][m] <= nodata) continue;
        rec[ZoneCode] = zone[r][m];
        rec[Value] = g.head[r][m];
        if (glacierShare(r, m) >= 1.0) {
            rec[Kind] = NotFree;
            continue;
        }
        if (g.fixedHead[r][m] > nodata) {
            rec[Kind] = Fixed;
            rec[Value] = g.fixedHead[r][m];
            continue;
        }
        // With no transmissivity on any of the four sides nothing ties the cell to its row;
        // solveRow then changes its head by the prescribed inflow alone.
        const bool isolated = g.transX[r][m] <= 0.0 && g.transY[r][m] <= 0.0 &&
                              (m == 1 || g.transX[r][m - 1] <= 0.0) && (r == 1 || g.transY[r - 1][m] <= 0.0);
        if (isolated) {
            rec[Kind] = Isolated;
            continue;
        }
        rec[Kind] = Free;
        const double dyc = dy(r, m);
        const double e = (m > 1 && open(r, m - 1, r, m)) ? g.transX[r][m - 1] / dx(r, m - 1) : 0.0;
        const double f = (m < ncols && open(r, m + 1, r, m)) ? g.transX[r][m] / dx(r, m + 1) : 0.0;
        // Flow to the north and south uses the start heads, so it is a known term and each row can
        // be solved without waiting for the others. This term is positive when water leaves
        // northward: a head of 10 against 12 in the north makes it negative, which lowers the
        // right side and, with the negative diagonal, raises the solved head.
        const double north = (r > 1 && open(r - 1, m, r, m))
                                 ? g.transY[r - 1][m] / dyc * (g.headOld[r][m] - g.headOld[r - 1][m]) / dy(r - 1, m)
                                 : 0.0;
        const double south = (r < nrows && open(r + 1, m, r, m))
                                 ? g.transY[r][m] / dyc * (g.headOld[r + 1][m] - g.headOld[r][m]) / dy(r + 1, m)
                                 : 0.0;
        const double q = g.fixedInflow[r][m] > nodata ? g.fixedInflow[r][m] : 0.0;
        // The storage on the start head's side of the layer top; a head
        // that crosses it is set right by conserveWater.
        const double s = layerStorage(l, r, m).at(g.headOld[r][m]);
        rec[West] = e;
        rec[East] = f;
        rec[DiagonalBase] = -dx(r, m) * s / dt;
        rec[RightBase] = dx(r, m) * (north - g.head[r][m] * s / dt - south - q);
    }
}

void GroundwaterAquifer::solveRow(int l, int r, const double* record, int thread, double& maxChange) {
    GroundwaterLayerGrids& g = layers[l];
    const int ncols = mo.geometry.ncols;
    const double nodata = mo.geometry.nodata;
    const double dt = subStepSeconds();
    const ColumnRange range = mo.columnRanges[r];
    const std::size_t width = static_cast<std::size_t>(ncols) + 1;
    // Five arrays of ncols + 1 values, taken from this thread's own block so that rows solved at
    // the same time do not overwrite each other.
    double* a = &threadWork_[static_cast<std::size_t>(thread) * 5 * width];
    double* d = a + width;
    double* cc = d + width;
    double* rhs = cc + width;
    double* x = rhs + width;
    auto rec = [&](int m) { return record + m * FieldCount; };
    int m = range.first;
    while (m <= range.last) {
        const double* cell = rec(m);
        if (cell[Kind] != Free) {
            // In a shared row the record also describes cells of other instances, so ownership is
            // checked before a head is written.
            if (cell[Kind] == Isolated && mo.ownsCell(r, m) && g.fixedInflow[r][m] > nodata)
                g.head[r][m] = gwk::headAfterStorageChange(layerStorage(l, r, m), g.head[r][m],
                                                           g.fixedInflow[r][m] * dt);
            ++m;
            continue;
        }
        const int first = m;
        int last = m;
        // Collects the longest run of neighbouring free cells as one system. With columns 3 to 6
        // free and 7 fixed, first is 3, last is 6 and n is 4. With flowControl 3 a change of zone
        // also ends the run.
        while (last + 1 <= range.last && rec(last + 1)[Kind] == Free &&
               (settings.flowControl != 3 || rec(last + 1)[ZoneCode] == cell[ZoneCode]))
            ++last;
        const int n = last - first + 1;
        for (int p = 0; p < n; ++p) {
            const double* c = rec(first + p);
            a[p] = c[West];
            cc[p] = c[East];
            // The side coefficients are subtracted from a base that is itself negative, so the
            // diagonal outweighs them: with 2 and 3 at the sides and a base of -1 it becomes -6.
            // With positive storage this dominance holds in every row of the system, and
            // elimination needs no pivoting.
            d[p] = c[DiagonalBase] - c[West] - c[East];
            rhs[p] = c[RightBase];
        }
        // Neighbours outside the run (fixed heads) are known values.
        if (first > 1) {
            rhs[0] -= a[0] * rec(first - 1)[Value];
            a[0] = 0.0;
        }
        if (last < ncols) {
            rhs[n - 1] -= cc[n - 1] * rec(last + 1)[Value];
            cc[n - 1] = 0.0;
        }
        gwk::solveTridiagonal(a, d, cc, rhs, x, n);
        for (int p = 0; p < n; ++p) {
            const int col = first + p;
            // A shared row is solved whole by each instance that has it, but each writes only its
            // own cells. The change is measured before the old head is overwritten.
            if (!mo.ownsCell(r, col)) continue;
            maxChange = std::max(maxChange, std::fabs(x[p] - g.head[r][col]));
            g.head[r][col] = x[p];
        }
        m = last + 1;
    }
}

double GroundwaterAquifer::solveHeadsByRows(int l) {
    const int ncols = mo.geometry.ncols;
    const std::size_t stride = (static_cast<std::size_t>(ncols) + 2) * FieldCount;
    const int threads = omp_get_max_threads();
    // The buffers are sized before the parallel loop starts, for the largest number of threads it
    // may use; growing them inside would invalidate pointers other threads hold.
    if (threadRecords_.size() < stride * threads) threadRecords_.assign(stride * threads, 0.0);
    const std::size_t work = 5 * (static_cast<std::size_t>(ncols) + 1);
    if (threadWork_.size() < work * threads) threadWork_.assign(work * threads, 0.0);

    // Rows shared by instances: every owner adds its cells' records, so each
    // instance solves the same whole row.
    std::fill(sharedRecords_.begin(), sharedRecords_.end(), 0.0);
    // The buffer must be zero before filling, because the reduction sums it and the last call's
    // totals would otherwise be added again. Each cell may have one contributor only: two records
    // of kind Free would add up to 2, which means Isolated.
    for (std::size_t s = 0; s < sharedRows_.size(); ++s) {
        const int r = sharedRows_[s];
        if (r >= mo.geometry.rowFrom && r <= mo.geometry.rowTo) fillRowCoefficients(l, r, &sharedRecords_[s * stride]);
    }
    if (!sharedRows_.empty())
        MPI_Allreduce(MPI_IN_PLACE, sharedRecords_.data(), static_cast<int>(sharedRecords_.size()), MPI_DOUBLE,
                      MPI_SUM, comm);

    const double maxChange =
        maxOverRows(ownCellsOf(mo), rowMaxima_, 0.0, [&](int r) { return gwRowLineSolveLoop(l, r); });
    reports[l].relaxationSum = reports[l].relaxationCount = 0.0;
    return maxChange;
}

// Row r's new heads; returns its largest change.
double GroundwaterAquifer::gwRowLineSolveLoop(int l, int r) {
    const std::size_t stride = (static_cast<std::size_t>(mo.geometry.ncols) + 2) * FieldCount;
    const int thread = omp_get_thread_num();
    // The search needs sharedRows_ sorted, as prepareRowSolver leaves it. The position found there
    // is also the position of the row's record in sharedRecords_.
    const auto hit = std::lower_bound(sharedRows_.begin(), sharedRows_.end(), r);
    const double* record;
    if (hit != sharedRows_.end() && *hit == r) {
        record = &sharedRecords_[static_cast<std::size_t>(hit - sharedRows_.begin()) * stride];
    } else {
        double* own = &threadRecords_[static_cast<std::size_t>(thread) * stride];
        // The thread's buffer still holds the row it solved before. fillRowCoefficients skips
        // cells without data, so without this clearing their old kinds and coefficients would
        // enter this row.
        std::fill(own, own + stride, 0.0);
        fillRowCoefficients(l, r, own);
        record = own;
    }
    double rowMax = 0.0;
    solveRow(l, r, record, thread, rowMax);
    return rowMax;
}

// ------------------------------------------------------ layer iteration

void GroundwaterAquifer::solveLayer(int l) {
    GroundwaterLayerGrids& g = layers[l];
    GroundwaterLayerReport& report = reports[l];
    // The solvers read transY of the row to the north, which may belong to another instance, so
    // the transmissivities must be exchanged before the first iteration.
    for (double** grid : {g.flowX, g.flowY, g.transX, g.transY}) exchangeHalo(grid);
    report.iterations = 0;
    report.relaxationSum = report.relaxationCount = 0.0;
    double change = report.change;
    // Runs at least once. Method 1 repeats until the largest change is no more than maxError or
    // maxIterations is reached; method 2 solves its rows directly and makes a single pass. With
    // any other method the heads stay and the earlier change is reported again.
    do {
        ++report.iterations;
        for (double** grid : {g.head, g.headOld, g.headPreviousStep}) exchangeHalo(grid);
        double mine = change;
        if (settings.method == 1)
            mine = iterateHeads(l);
        else if (settings.method == 2)
            mine = solveHeadsByRows(l);
        // All instances get the same largest change, so they leave the loop after the same number
        // of iterations. Deciding by the local value would let one stop while another still waits
        // in an exchange.
        MPI_Allreduce(&mine, &change, 1, MPI_DOUBLE, MPI_MAX, comm);
    } while (report.iterations < settings.maxIterations && change > settings.maxError && settings.method == 1);
    report.change = change;

    // Elements in braces are evaluated from left to right, so countOscillations has set
    // oscillationSum and oscillationMax before they are read here. Its position as the first
    // element matters.
    double local[3] = {countOscillations(l), oscillationSum, oscillationMax};
    // The sum goes over per-row partials (rows in order), like every sum over cells.
    std::vector<double>& partials = rowPartials2_;
    MPI_Allreduce(MPI_IN_PLACE, partials.data(), static_cast<int>(partials.size()), MPI_DOUBLE, MPI_SUM,
                  comm);
    // Rows this instance does not compute were cleared to 0 by countOscillations, so the reduction
    // leaves the other instances' values for them unchanged.
    double sum = 0.0;
    for (double p : partials) sum += p;
    double count = 0.0, maximum = 0.0;
    MPI_Allreduce(&local[0], &count, 1, MPI_DOUBLE, MPI_SUM, comm);
    MPI_Allreduce(&local[2], &maximum, 1, MPI_DOUBLE, MPI_MAX, comm);
    report.oscillating = count;
    report.oscillationSum = sum;
    report.oscillationMax = maximum;
}

double GroundwaterAquifer::countOscillations(int l) {
    const GroundwaterLayerGrids& g = layers[l];
    const double e = settings.maxError;
    const OwnCells cells = ownCellsOf(mo, coupling.zone);
    // The size of an oscillating cell's change, 0 elsewhere (adding 0 leaves
    // a row's sum as it was).
    auto oscillation = [&](int r, int c) {
        const double d2 = g.head[r][c] - g.headOld[r][c];
        return gwk::oscillates(g.headOld[r][c] - g.headPreviousStep[r][c], d2, e) ? std::fabs(d2) : 0.0;
    };
    // The row partials are left filled for solveLayer, which reduces them over the instances.
    // Nothing may reuse rowPartials2_ between the two; the relaxation counts it held during the
    // iterations are already in the report.
    std::fill(rowPartials2_.begin(), rowPartials2_.end(), 0.0);
    oscillationSum = sumOwnCellsByRow(cells, rowPartials2_, oscillation);
    oscillationMax = maxOwnCellsByRow(cells, rowMaxima_, 0.0, oscillation);
    // Whole counts: their sum is exact in any order.
    return sumOwnCellsByRow(cells, rowCounts_, [&](int r, int c) {
        const double d2 = g.head[r][c] - g.headOld[r][c];
        return gwk::oscillates(g.headOld[r][c] - g.headPreviousStep[r][c], d2, e) ? 1.0 : 0.0;
    });
}

// ------------------------------------------------- fluxes and balances

void GroundwaterAquifer::computeLateralFluxes() {
    for (int l = 1; l <= settings.layerCount; ++l) {
        forEachOwnCell(ownCellsOf(mo, coupling.zone), [&](int r, int c) { gwLateralFluxLoop(l, r, c); });
        // The balance reads the fluxes of the neighbours across strip borders.
        exchangeHalo(layers[l].flowX);
        exchangeHalo(layers[l].flowY);
    }
}

void GroundwaterAquifer::gwLateralFluxLoop(int l, int r, int c) {
    GroundwaterLayerGrids& g = layers[l];
    const int nrows = mo.geometry.nrows, ncols = mo.geometry.ncols;
    const double nodata = mo.geometry.nodata;
    double** zone = coupling.zone;
    if (glacierShare(r, c) >= 1.0) {
        g.flowX[r][c] = g.flowY[r][c] = 0.0;
        return;
    }
    if (c == ncols)
        g.flowX[r][c] = 0.0;
    else if (zone[r][c + 1] <= nodata)
        g.flowX[r][c] = nodata;
    else if (glacierShare(r, c + 1) >= 1.0)
        g.flowX[r][c] = 0.0;
    else
        g.flowX[r][c] = (g.head[r][c] - g.head[r][c + 1]) * g.kx[r][c] / dx(r, c);
    if (r == nrows)
        g.flowY[r][c] = 0.0;
    else if (zone[r + 1][c] <= nodata)
        g.flowY[r][c] = nodata;
    else if (glacierShare(r + 1, c) >= 1.0)
        g.flowY[r][c] = 0.0;
    else
        g.flowY[r][c] = (g.head[r][c] - g.head[r + 1][c]) * g.ky[r][c] / dy(r, c);
}

double GroundwaterAquifer::bookedHead(int l, int r, int c, bool northSouth) const {
    const GroundwaterLayerGrids& g = layers[l];
    // The row solver took north and south flow from the start heads, so the balance must count it
    // with the same heads.
    if (northSouth && settings.method == 2) return g.headOld[r][c];
    // Reads the copy made by bookSolvedHeads, so that call has to precede any balance or tracer
    // mixing of the sub-step.
    const double solved = solvedHeads_[l][static_cast<std::size_t>(r) * (mo.geometry.ncols + 2) + c];
    return (1.0 - settings.alpha) * g.headOld[r][c] + settings.alpha * solved;
}

double GroundwaterAquifer::lateralInflow(int l, int r, int c, int side) const {
    const GroundwaterLayerGrids& g = layers[l];
    // The neighbour, and the interface's north (west) cell that gives its
    // transmissivity and sizes.
    const int nr = r + (side == SouthSide) - (side == NorthSide), nc = c + (side == EastSide) - (side == WestSide);
    if (nr < 1 || nr > mo.geometry.nrows || nc < 1 || nc > mo.geometry.ncols || !inAquifer(nr, nc)) return 0.0;
    // The smaller indices name the cell that stores the interface: for the north side of row 5
    // that is row 4 with transY[4][c]. Both cells so use the same conductance with the head
    // difference reversed, and what one gains the other loses.
    const int fr = std::min(r, nr), fc = std::min(c, nc);
    const bool northSouth = side == NorthSide || side == SouthSide;
    const double conductance = northSouth ? dx(fr, fc) / dy(fr, fc) * g.transY[fr][fc]
                                          : dy(fr, fc) / dx(fr, fc) * g.transX[fr][fc];
    return (bookedHead(l, nr, nc, northSouth) - bookedHead(l, r, c, northSouth)) * conductance * subStepSeconds();
}

double GroundwaterAquifer::receivedVolume(int l, int r, int c) const {
    const GroundwaterLayerGrids& g = layers[l];
    const double nodata = mo.geometry.nodata;
    const double dt = subStepSeconds();
    const double area = dx(r, c) * dy(r, c);
    double inflow = 0.0;
    for (int side : {NorthSide, EastSide, SouthSide, WestSide}) inflow += lateralInflow(l, r, c, side);
    // The same leakage enters the two layers with opposite signs. With area 10000, leakage
    // 0.00000001 and 900 seconds the upper layer gains 0.09 and the lower loses 0.09.
    if (l >= 2) inflow += -area * layers[l - 1].leakage[r][c] * dt;
    if (l < settings.layerCount) inflow += area * g.leakage[r][c] * dt;
    // The prescribed inflow is water the cell receives like any other.
    if (g.fixedInflow[r][c] > nodata) inflow += area * g.fixedInflow[r][c] * dt;
    return inflow;
}

void GroundwaterAquifer::bookSolvedHeads(int l) {
    const GroundwaterLayerGrids& g = layers[l];
    const int ncols = mo.geometry.ncols;
    std::vector<double>& solved = solvedHeads_[l];
    // One row beyond each end of the strip is copied as well, because lateralInflow reads the
    // neighbours' booked heads there. The head halos must therefore be current before this call.
    const int from = std::max(mo.geometry.rowFrom - 1, 1), to = std::min(mo.geometry.rowTo + 1, mo.geometry.nrows);
    for (int r = from; r <= to; ++r)
        std::copy(g.head[r] + 1, g.head[r] + ncols + 1, &solved[static_cast<std::size_t>(r) * (ncols + 2) + 1]);
}

void GroundwaterAquifer::computeBaseflow() {
    if (!coupling.baseflow) return;
    const GroundwaterLayerGrids& g = layers[1];
    const double dt = subStepSeconds();
    forEachOwnCell(ownCellsOf(mo, coupling.zone), [&](int r, int c) {
        // Taken from layer 1 alone, from its start head to its solved head, so it must run after
        // the solver and before the next sub-step resets headOld.
        coupling.baseflow[r][c] = glacierShare(r, c) >= 1.0
                                      ? 0.0
                                      : gwk::releasedWater(g.headOld[r][c], g.head[r][c], g.storage[r][c], dt);
    });
}

void GroundwaterAquifer::computeBalance(int l) {
    forEachOwnCell(ownCellsOf(mo, coupling.zone), [&](int r, int c) { gwBalanceTracerLoop(l, r, c); });
}

// The cell's balance residual and, with tracers, its new concentrations.
// Writes the layer's balance (and the tracers' mixed concentrations) only.
void GroundwaterAquifer::gwBalanceTracerLoop(int l, int r, int c) {
    GroundwaterLayerGrids& g = layers[l];
    // A fully glacierized cell returns before the mixing, so its mixed concentration is not
    // updated; storeMixedTracers leaves out the same cells and their stored value stays.
    if (glacierShare(r, c) >= 1.0) {
        g.balance[r][c] = 0.0;
        return;
    }
    const double area = dx(r, c) * dy(r, c);
    const double stored = gwk::storageChange(layerStorage(l, r, c), g.headOld[r][c], g.head[r][c]);
    g.balance[r][c] = gwk::balanceResidualMm(stored, receivedVolume(l, r, c), area);
    // Tracers are numbered from 1 and slot 0 is a placeholder, so more than one entry means there
    // is at least one tracer.
    if (tracers.size() > 1) mixTracerCell(l, r, c);
}

// --------------------------------------------------------------- sub-step

void GroundwaterAquifer::runSubStep() {
    const int L = settings.layerCount;
    // Leakage comes first, for all layers, while the heads are still those the last sub-step left;
    // startSubStep would replace layer 1's head and the layers would no longer be compared at the
    // same state.
    for (int l = 1; l < L; ++l) computeLeakage(l);
    for (int l = 1; l <= L; ++l) {
        startSubStep(l);
        applyFixedHeads(l);
        for (double** grid : {layers[l].head, layers[l].headOld, layers[l].headPreviousStep}) exchangeHalo(grid);
    }
    // Transmissivities look at the east and south neighbours, so the frozen depth, like the heads
    // above, must be current in the halo before they are computed.
    exchangeHalo(coupling.frozenDepth);
    computeTransmissivities();
    for (int l = 1; l <= L; ++l) solveLayer(l);
    // The last iteration changed heads after its final exchange. The lateral fluxes and the booked
    // heads both read neighbouring rows, so the halos are refreshed once more.
    for (int l = 1; l <= L; ++l) exchangeHalo(layers[l].head);
    computeLateralFluxes();
    for (int l = 1; l <= L; ++l) bookSolvedHeads(l);
    computeBaseflow();
    // Must follow the decay in startSubStep and precede computeBalance, which mixes in the
    // neighbours' stored concentrations; otherwise cells at strip borders would take in water with
    // undecayed values.
    exchangeTracerHalos();
    for (int l = 1; l <= L; ++l) computeBalance(l);
    storeMixedTracers();
}
