/*
 * Divides the cells of the model grid among the MPI instances in row order and prepares what each
 * needs to trade border cells. createMPIRegions drives the sequence: instance 0 turns run times
 * into weights, weights into cell quotas, and quotas into strips written to the regions grid, with
 * the highest instance at the top. Links, row ranges and grid rows then go out to the other
 * instances, and each instance derives its run lists, halo cells and send and receive lists from
 * the rows it holds. Results stay in MPIDecomposition, and the configuration keeps pointers to
 * them. Many steps are collective MPI calls, so every instance has to reach them in the same
 * order, which is why a failure is passed on before the instances stop.
 */
#include "config/MPIRegions.h"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/GridTable.h"
#include "base/StrictNumber.h"
#include "base/memory_handling.h"
#include "config/DerivedGrids.h"
#include "config/MessageText.h"

namespace {

constexpr int LAST_GRID_POSITION = GRID_TABLE_SIZE - 2;  // 999: position 1000 is refused
constexpr const char* SPEED_FILE = "MpiSpeedFactor.dat";
// A few hundredths of a second in all: the benchmark delays every start-up
// with several instances and no speed file.
constexpr int BENCHMARK_SIZE = 300;
constexpr int BENCHMARK_REPEATS = 5;

// A std::string must not be built from a null pointer, so a missing text becomes an empty string
// and can go straight into a message.
std::string textOf(const char* text) { return text ? std::string(text) : std::string(); }

// ---------------------------------------------------------------- grids

// The three grids take the first free entries from entry 1 upwards. Free
// entries are looked for one by one so that an occupied entry right after
// the first free one is never overwritten.
void findFreeEntries(modelobject& config, int positions[3]) {
    // An entry counts as free while its fileName is null. With entry 2 occupied and 1, 3 and 4
    // free, positions becomes 1, 3, 4, so the three grids need not lie side by side.
    int found = 0;
    int p = 1;
    for (; p <= LAST_GRID_POSITION && found < 3; ++p)
        if (config.gridTable[p].fileName == nullptr) positions[found++] = p;
    if (found < 3) {
        gridTableFullError(config,
                           "FATAL: when trying to create MPI-Regions: no free grid found in memory (at position ",
                           LAST_GRID_POSITION + 1, ")");
    }
}

// Sets up the regions, helper and halo grids for rows rowFrom..rowTo at full width. Instance 0
// calls it with the whole grid before the cut; the others call it once their strip is known, with
// one extra row on each side where the grid has one. configGridCount grows by one for each grid
// registered.
void createGrids(modelobject& config, MPIDecomposition& out, int rowFrom, int rowTo, int& configGridCount) {
    int positions[3];
    findFreeEntries(config, positions);
    const char* names[3] = {"MPIRegions", "MPIHelper", "MPIHalo"};
    const double nodata = config.geometry.nodata;
    const double fill[3] = {nodata, 0.0, nodata};
    double** grids[3] = {nullptr, nullptr, nullptr};
    const int ncols = config.geometry.ncols;
    for (int k = 0; k < 3; ++k) {
        config.registerGrid(positions[k], "", nullptr, nullptr, 0, names[k], 0, rowFrom, rowTo);
        ++configGridCount;
        grids[k] = config.allocMatrix(rowFrom, rowTo, 1, ncols, config.geometry.nrows);
        config.gridTable[positions[k]].data = grids[k];
        // The regions and halo grids start as nodata, so a cell nobody writes reads as belonging
        // to no instance. The helper grid's fill of 0 is skipped here, so its zeros have to come
        // from allocMatrix; encodeInstanceZeroRow adds to them.
        if (fill[k] != 0.0)
            for (int r = rowFrom; r <= rowTo; ++r) std::fill(grids[k][r] + 1, grids[k][r] + ncols + 1, fill[k]);
    }
    out.regionsIndex = positions[0];
    out.helperIndex = positions[1];
    out.haloIndex = positions[2];
    out.regions = grids[0];
    out.helper = grids[1];
    out.halo = grids[2];
    // The held rows can reach beyond the instance's own strip. The row receives in
    // createMPIRegions run over exactly this range, so it has to match the range instance 0 sends.
    out.heldFrom = rowFrom;
    out.heldTo = rowTo;
}

// ---------------------------------------------------------------- speed

void runSpeedBenchmarkRows(double** sines, double** cosines, double** arcs) {
#pragma omp parallel for schedule(dynamic)
    // Each thread writes whole rows of its own, and the arctangent uses values the same iteration
    // has just stored, so the threads need no locking. The measured time covers the instance
    // together with its OpenMP threads, not a single core.
    for (int i = 1; i <= BENCHMARK_SIZE; ++i) {
        for (int j = 1; j <= BENCHMARK_SIZE; ++j) {
            const double x = static_cast<double>(i + j);
            sines[i][j] = std::sin(x);
            cosines[i][j] = std::cos(x);
            arcs[i][j] = std::atan(sines[i][j] * cosines[i][j]);
        }
    }
}

// Instance 0: the weights of all instances; elsewhere empty. After a
// failure instance 0 still takes the times, so that no message is left over.
std::vector<double> gatherWeights(modelobject& config, double time, bool measured, bool failed) {
    const int n = config.size;
    // The two numbers travel as one message tagged with the sender's rank, the tag instance 0
    // waits for. The second number tells a benchmark time (1) from one given by a file or the
    // caller (0), because only benchmark times are rounded later.
    if (config.rank > 0) {
        const double message[2] = {time, measured ? 1.0 : 0.0};
        MPI_Send(message, 2, MPI_DOUBLE, 0, config.rank, MPI_COMM_WORLD);
        return {};
    }
    std::vector<double> times(static_cast<size_t>(n), 0.0);
    std::vector<bool> wasMeasured(static_cast<size_t>(n), false);
    times[0] = time;
    wasMeasured[0] = measured;
    for (int i = 1; i < n; ++i) {
        double message[2] = {0.0, 0.0};
        MPI_Recv(message, 2, MPI_DOUBLE, i, i, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        times[i] = message[0];
        wasMeasured[i] = message[1] != 0.0;
    }
    if (failed) return {};
    DiagStream* diag = config.diag;
    if (diag)
        for (int i = 0; i < n; ++i)
            *diag << "received MPI wtime: " << times[i] << " for instance: " << i << "[end-entry]";
    std::vector<double> weights = speedWeights(roundMeasuredTimes(times, wasMeasured));
    if (diag)
        for (int i = 0; i < n; ++i)
            *diag << "MPI performance weight: " << weights[i] << " for instance: " << i << "[end-entry]";
    return weights;
}

}  // namespace

// ---------------------------------------------------------------- strips

// Instance 0: every cell with data goes to the current instance, from the
// highest down; only regular cells use up its quota.
void cutStrips(const GridGeometry& g, double** zone, double** river, const std::vector<int>& quotas,
               double** regions, std::vector<int32_t>& firstRows, std::vector<int32_t>& lastRows) {
    // Walks the grid row by row and hands out cells from instance n - 1 down to 0. With quotas 3
    // and 2 and five regular cells, the first two go to instance 1 and the next three to instance
    // 0. Instance 0 takes whatever is left, as there is no lower instance to move to. Cells
    // without data are not written and keep the nodata they were filled with.
    const int n = static_cast<int>(quotas.size());
    std::vector<long long> left(quotas.begin(), quotas.end());
    firstRows.assign(static_cast<size_t>(n), -1);
    lastRows.assign(static_cast<size_t>(n), -1);
    int current = n - 1;
    for (int r = 1; r <= g.nrows; ++r) {
        const double* zoneRow = zone[r];
        const double* riverRow = river ? river[r] : nullptr;
        double* regionRow = regions[r];
        for (int c = 1; c <= g.ncols; ++c) {
            if (!(zoneRow[c] > g.nodata)) continue;
            regionRow[c] = current;
            // Rows are visited in ascending order, so the first hit fixes the first row and the
            // latest hit the last. A strip can end in the middle of a row, and then two instances
            // have that row in their ranges.
            if (firstRows[current] == -1) firstRows[current] = r;
            lastRows[current] = r;
            const bool riverCell = riverRow && riverRow[c] > 0.0;
            if (!riverCell && --left[current] == 0 && current > 0) --current;
        }
    }
}

namespace {

// Whether instance 0's run list of every row holds the row's runs and still
// a terminating pair: encoded as the distribution will read it, the last
// pair stays empty.
bool fitsRunLists(const GridGeometry& g, double** regions) {
    // Index of the length element of the last pair. With 6 columns there are three pairs and this
    // is 6. A row holding 1 1 0 0 0 nodata needs all three pairs and is refused, while nodata 1 1
    // 1 0 0 needs two and fits, because leading nodata is counted in element 0.
    const size_t lastLength = 2 * static_cast<size_t>(g.ncols / 2);
    std::vector<double> runs(static_cast<size_t>(g.ncols) + 1);
    for (int r = 1; r <= g.nrows; ++r) {
        std::fill(runs.begin(), runs.end(), 0.0);
        encodeInstanceZeroRow(regions[r], runs.data(), g.ncols, g.nodata);
        if (lastLength > 0 && runs[lastLength] > 0.0) return false;
    }
    return true;
}

}  // namespace

// Cuts strips so that their work, rather than their number of cells, follows the quotas. Every
// regular cell gets a weight, and a border falls where the running sum reaches the share of the
// instances served so far. rowWork is indexed by row from 1 and may be shorter than the grid; rows
// beyond it count as unmeasured. The result is false when the cut did not fit the run lists and
// the cut by cells was used instead.
bool cutStripsByWork(const GridGeometry& g, double** zone, double** river, const std::vector<int>& quotas,
                     const std::vector<double>& rowWork, double** regions, std::vector<int32_t>& firstRows,
                     std::vector<int32_t>& lastRows) {
    const int n = static_cast<int>(quotas.size());
    auto isRiver = [&](int r, int c) { return river && river[r][c] > 0.0; };
    std::vector<long long> rowCells(static_cast<size_t>(g.nrows) + 1, 0);
    long long cells = 0;
    double soilWork = 0.0;
    for (int r = 1; r <= g.nrows; ++r) {
        for (int c = 1; c <= g.ncols; ++c)
            if (zone[r][c] > g.nodata) ++rowCells[static_cast<size_t>(r)];
        cells += rowCells[static_cast<size_t>(r)];
        if (static_cast<size_t>(r) < rowWork.size()) soilWork += rowWork[static_cast<size_t>(r)];
    }
    // Without any measured work every cell weighs the same.
    const double rest = cells > 0 && soilWork > 0.0 ? REST_OF_CELL_WORK * soilWork / static_cast<double>(cells) : 1.0;
    // The base weight stands for work that was not measured. Summed over all cells with data it
    // comes to REST_OF_CELL_WORK times the measured work, so rows with little measured work still
    // count for something.
    std::vector<double> cellWork(static_cast<size_t>(g.nrows) + 1, rest);
    double total = 0.0;
    long long regularLeft = 0;
    for (int r = 1; r <= g.nrows; ++r) {
        // A row's work is spread over all its cells with data, river cells included, but only
        // regular cells enter the total. The cutting loop below adds up the same regular cells, so
        // the running sum ends at the total.
        const long long k = rowCells[static_cast<size_t>(r)];
        if (k == 0) continue;
        if (static_cast<size_t>(r) < rowWork.size())
            cellWork[static_cast<size_t>(r)] += rowWork[static_cast<size_t>(r)] / static_cast<double>(k);
        for (int c = 1; c <= g.ncols; ++c)
            if (zone[r][c] > g.nodata && !isRiver(r, c)) {
                total += cellWork[static_cast<size_t>(r)];
                ++regularLeft;
            }
    }
    // The work done once instances n - 1 down to i have their share.
    long long quotaSum = 0;
    for (int q : quotas) quotaSum += q;
    // Multiplied before divided: without measured work the cut is the
    // cells' cut exactly.
    std::vector<double> doneAfter(static_cast<size_t>(n), total);
    long long quotasAbove = 0;
    // Running from the highest instance down matches the order in which cells are handed out, so
    // each limit includes the shares of the instances already served.
    for (int i = n - 1; i >= 1; --i) {
        quotasAbove += quotas[static_cast<size_t>(i)];
        doneAfter[static_cast<size_t>(i)] =
            quotaSum > 0 ? total * static_cast<double>(quotasAbove) / static_cast<double>(quotaSum) : 0.0;
    }
    firstRows.assign(static_cast<size_t>(n), -1);
    lastRows.assign(static_cast<size_t>(n), -1);
    int current = n - 1;
    double done = 0.0;
    for (int r = 1; r <= g.nrows; ++r) {
        for (int c = 1; c <= g.ncols; ++c) {
            if (!(zone[r][c] > g.nodata)) continue;
            regions[r][c] = current;
            if (firstRows[static_cast<size_t>(current)] == -1) firstRows[static_cast<size_t>(current)] = r;
            lastRows[static_cast<size_t>(current)] = r;
            // A river cell still belongs to the strip it lies in and widens its row range, but it
            // neither adds work nor moves the border, just as in cutStrips.
            if (isRiver(r, c)) continue;
            // At most one step down follows each cell. If the first cell weighs 5 and the limits
            // are 2 for instance 2 and 4 for instance 1, instance 2 keeps that cell and instance 1
            // still gets the next one before its own limit is tested.
            done += cellWork[static_cast<size_t>(r)];
            --regularLeft;
            // Work gathered in the last cells would leave the instances
            // below without any: each keeps one of the cells left.
            if (current > 0 && (done >= doneAfter[static_cast<size_t>(current)] || regularLeft == current)) --current;
        }
    }
    // Work that gathers in a few cells can put several borders into one row,
    // more than its run list holds. The cells' cut is the one the run would
    // have had without measuring.
    if (fitsRunLists(g, regions)) return true;
    // No reset is needed before cutting again: both cuts write the same cells, namely those with
    // data, and cutStrips starts the row ranges afresh.
    cutStrips(g, zone, river, quotas, regions, firstRows, lastRows);
    return false;
}

namespace {

// ---------------------------------------------------------------- links

// A failure of instance 0 travels as a negative link count, so that every
// instance stops with its code instead of waiting for the links.
void broadcastLinks(modelobject& config, RiverLinkList& links, int failure) {
    int32_t linkCount = failure != 0 ? -failure : static_cast<int32_t>(links.size());
    MPI_Bcast(&linkCount, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
    // Instance 0 throws here as well, and only after the broadcast, so no instance is left waiting
    // in a collective call.
    if (linkCount < 0) throw static_cast<int>(-linkCount);
    if (config.diag)
        *config.diag << "After broadcasting numLinks: " << linkCount << " for instance: " << config.rank
                     << "[end-entry]";
    std::vector<unsigned char> bytes;
    for (int32_t l = 0; l < linkCount; ++l) {
        // Receivers need the count before the cells to size their buffer, so each link takes two
        // broadcasts. The count comes from the link itself and must equal the length of its list,
        // which addCell ensures.
        int32_t cellCount = config.rank == 0 ? links[static_cast<size_t>(l)]->cellCount : 0;
        MPI_Bcast(&cellCount, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
        bytes.assign(static_cast<size_t>(cellCount) * RIVER_CELL_WIRE_SIZE, 0);
        if (config.rank == 0) {
            const RiverCellList& cells = *links[static_cast<size_t>(l)]->getCells();
            for (int32_t i = 0; i < cellCount; ++i)
                packRiverCell(cells[static_cast<size_t>(i)], &bytes[static_cast<size_t>(i) * RIVER_CELL_WIRE_SIZE]);
        }
        MPI_Bcast(bytes.data(), static_cast<int>(bytes.size()), MPI_BYTE, 0, MPI_COMM_WORLD);
        // Instance 0 keeps its own links; rebuilding them from the bytes would append every link a
        // second time.
        if (config.rank == 0) continue;
        auto* cells = new RiverCellList();
        cells->reserve(static_cast<size_t>(cellCount));
        for (int32_t i = 0; i < cellCount; ++i)
            cells->push_back(unpackRiverCell(&bytes[static_cast<size_t>(i) * RIVER_CELL_WIRE_SIZE]));
        // Link number and owner are not sent on their own, since each cell carries both:
        // collectRiverLinks groups cells by link number, and assignQuotas writes the owner into
        // every cell of a link it hands out. The last cell therefore speaks for the whole link.
        const int linkId = cells->empty() ? 0 : cells->back().linkId;
        const int owner = cells->empty() ? 0 : cells->back().owner;
        // The new link takes over the list allocated above and frees it later.
        links.push_back(std::make_unique<RiverLink>(linkId, owner, cellCount, cells));
    }
    MPI_Barrier(MPI_COMM_WORLD);
}

// Sorts the river cells that concern this instance into two views: cells lying in its strip, by
// the instance that owns their link, and cells of its own links, by the strip they lie in. A cell
// that is both appears in both. Since every instance walks the same links in the same order, entry
// k of one instance's list for a partner is the same cell as entry k in the partner's opposite
// list.
void buildCellLists(const modelobject& config, MPIDecomposition& out) {
    out.stripCellsByOwner.clear();
    out.ownedCellsByStrip.assign(static_cast<size_t>(config.size), RiverCellList());
    for (const auto& link : out.riverLinks) {
        for (const RiverCell& cell : *link->getCells()) {
            if (cell.stripInstance == config.rank && link->owner >= 0) {
                const size_t owner = static_cast<size_t>(link->owner);
                // This list grows only up to the highest owner met, so it can be shorter than the
                // number of instances; check its size before indexing. The other list has one
                // entry per instance from the start.
                if (out.stripCellsByOwner.size() <= owner) out.stripCellsByOwner.resize(owner + 1);
                out.stripCellsByOwner[owner].push_back(cell);
            }
            if (cell.owner == config.rank && cell.stripInstance >= 0 && cell.stripInstance < config.size)
                out.ownedCellsByStrip[static_cast<size_t>(cell.stripInstance)].push_back(cell);
        }
    }
    MPI_Barrier(MPI_COMM_WORLD);
}

// ---------------------------------------------------------------- halo

void markHaloCells(const modelobject& config, MPIDecomposition& out) {
    // Marks each cell of another instance that touches an own cell, diagonals included, with that
    // instance's number. A cell reached from several own cells is simply written again with the
    // same value. The neighbour rows can lie one row outside the own strip, which is why the grids
    // hold those rows.
    const GridGeometry& g = config.geometry;
    const double own = config.rank;
    // Upper left, up, upper right, right, lower right, down, lower left, left.
    static const int dr[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
    static const int dc[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
    // Own cells lie only in the own rows, so these rows cover every one.
    for (int r = out.firstRow; r <= out.lastRow; ++r) {
        for (int c = 1; c <= g.ncols; ++c) {
            if (out.regions[r][c] != own) continue;
            for (int k = 0; k < 8; ++k) {
                const int nr = r + dr[k];
                const int nc = c + dc[k];
                // Neighbours beyond the grid edge are dropped before the grids are read. The held
                // rows are clipped at the same edge, so the cells that pass are in memory.
                if (nr < 1 || nr > g.nrows || nc < 1 || nc > g.ncols) continue;
                const double v = out.regions[nr][nc];
                if (v != own && v != g.nodata) out.halo[nr][nc] = v;
            }
        }
    }
}

void countCells(const modelobject& config, MPIDecomposition& out) {
    const int n = config.size;
    // One element more than there are instances; the last stays 0. Only instance 0 can count,
    // because the others hold just part of the grid. River cells count for the strip they lie in,
    // not for the owner of their link.
    out.cellsPerInstance.assign(static_cast<size_t>(n) + 1, 0);
    if (config.rank == 0) {
        const GridGeometry& g = config.geometry;
        for (int r = 1; r <= g.nrows; ++r)
            for (int c = 1; c <= g.ncols; ++c) {
                const double v = out.regions[r][c];
                if (v > g.nodata && v >= 0.0 && v < n) ++out.cellsPerInstance[static_cast<size_t>(v)];
            }
    }
    MPI_Bcast(out.cellsPerInstance.data(), n + 1, MPI_INT, 0, MPI_COMM_WORLD);
}

// Counts first, then the run requests, both with tag 0: between two
// instances the messages arrive in the order sent, so every count matches
// the count receive posted before the run receives.
void exchangeHaloRuns(const modelobject& config, MPIDecomposition& out, const std::vector<int>& runsPerPartner) {
    const int n = config.size;
    // Touching is mutual: if this instance needs a cell of p, then p needs one of this instance's
    // cells. Both therefore list each other as partners, and every count receive below finds its
    // send.
    std::vector<int> partners;
    for (int p = 0; p < n; ++p)
        if (runsPerPartner[static_cast<size_t>(p)] > 0) partners.push_back(p);
    const size_t np = partners.size();

    // MPI reads and writes these buffers until the wait returns, so they get their full length
    // before the first message is posted and are not resized in between.
    std::vector<int32_t> countsOut(2 * np), countsIn(2 * np, 0);
    std::vector<MPI_Request> requests;
    requests.reserve(2 * np);
    for (size_t i = 0; i < np; ++i) {
        const int p = partners[i];
        // Each message holds the receiver's number and the count of runs this instance wants from
        // it. Only the count is used on arrival; the sender is already known from the position in
        // partners.
        countsOut[2 * i] = p;
        countsOut[2 * i + 1] = runsPerPartner[static_cast<size_t>(p)];
        requests.emplace_back();
        MPI_Isend(&countsOut[2 * i], 2, MPI_INT32_T, p, 0, MPI_COMM_WORLD, &requests.back());
        requests.emplace_back();
        MPI_Irecv(&countsIn[2 * i], 2, MPI_INT32_T, p, 0, MPI_COMM_WORLD, &requests.back());
    }
    MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);

    const size_t sent = out.haloReceiveList.size();
    size_t announced = 0;
    for (size_t i = 0; i < np; ++i) announced += static_cast<size_t>(std::max(0, countsIn[2 * i + 1]));
    std::vector<int32_t> runsOut(4 * sent), runsIn(4 * announced, 0);
    requests.clear();
    requests.reserve(sent + announced);
    for (size_t k = 0; k < sent; ++k) {
        const HaloRun& run = out.haloReceiveList[k];
        runsOut[4 * k] = run.row;
        runsOut[4 * k + 1] = run.firstCol;
        runsOut[4 * k + 2] = run.count;
        // The own rank goes into the partner element. On the receiving side the run becomes an
        // entry of the send list, where partner has to name the instance the cells go to.
        runsOut[4 * k + 3] = config.rank;
        requests.emplace_back();
        MPI_Isend(&runsOut[4 * k], 4, MPI_INT32_T, run.partner, 0, MPI_COMM_WORLD, &requests.back());
    }
    size_t slot = 0;
    // The receives are posted partner by partner, and runs from one partner arrive in its list
    // order. Send lists are thus grouped by ascending partner, while for any pair of instances the
    // runs follow the same order on both sides.
    for (size_t i = 0; i < np; ++i)
        for (int32_t m = 0; m < countsIn[2 * i + 1]; ++m, ++slot) {
            requests.emplace_back();
            MPI_Irecv(&runsIn[4 * slot], 4, MPI_INT32_T, partners[i], 0, MPI_COMM_WORLD, &requests.back());
        }
    MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);

    out.haloSendList.clear();
    out.haloSendList.reserve(announced);
    for (size_t k = 0; k < announced; ++k)
        out.haloSendList.push_back(HaloRun{runsIn[4 * k], runsIn[4 * k + 1], runsIn[4 * k + 2], runsIn[4 * k + 3]});
}

}  // namespace

// ---------------------------------------------------------------- cells and links

void packRiverCell(const RiverCell& cell, unsigned char* bytes) {
    // Six 32-bit integers take bytes 0 to 23, and the elevation follows at 24. Copying avoids
    // alignment demands on the byte buffer. The bytes are broadcast as MPI_BYTE, which MPI does
    // not convert, so the instances must share byte order and number format.
    const int32_t ints[6] = {cell.row, cell.column, cell.linkId, cell.stripInstance, cell.owner, cell.position};
    std::memcpy(bytes, ints, sizeof ints);
    std::memcpy(bytes + 24, &cell.elevation, sizeof cell.elevation);
}

// Reads the integers in the order packRiverCell writes them; a change to one has to be made in the
// other.
RiverCell unpackRiverCell(const unsigned char* bytes) {
    int32_t ints[6];
    std::memcpy(ints, bytes, sizeof ints);
    RiverCell cell;
    cell.row = ints[0];
    cell.column = ints[1];
    cell.linkId = ints[2];
    cell.stripInstance = ints[3];
    cell.owner = ints[4];
    cell.position = ints[5];
    std::memcpy(&cell.elevation, bytes + 24, sizeof cell.elevation);
    return cell;
}

// The list exists from the start, so callers may dereference getCells without a test.
RiverLink::RiverLink() : cells(new RiverCellList()) {}

// Takes ownership of the list passed in, and null gives an empty one. The cell count is taken as
// given and not compared with the list, so the caller has to pass the matching number.
RiverLink::RiverLink(int linkId, int owner, int cellCount, RiverCellList* cells)
    : linkId(linkId), owner(owner), cellCount(cellCount), cells(cells ? cells : new RiverCellList()) {}

// Takes ownership of the new list and drops the old one. cellCount is left as it was, so it has to
// be brought into line separately.
void RiverLink::setCells(RiverCellList* list) { cells.reset(list ? list : new RiverCellList()); }

RiverCellList* RiverLink::getCells() { return cells.get(); }

// Null for a link without cells. Adding a cell can move the stored cells, so the pointer should
// not be kept across addCell.
RiverCell* RiverLink::getLastCell() { return cells->empty() ? nullptr : &cells->back(); }

// Raises the count together with the list; broadcastLinks sizes its messages by that count.
void RiverLink::addCell(const RiverCell& cell) {
    cells->push_back(cell);
    ++cellCount;
}

// Larger links come first. The comparison must stay strict, since sorting requires that equal
// links compare false both ways.
bool compareLinksByCellCount(const RiverLink& a, const RiverLink& b) { return a.cellCount > b.cellCount; }

RiverLinkList collectRiverLinks(const GridGeometry& g, double** zone, double** riverLinks, double** elevation,
                                int& regularCells, int& riverCells) {
    // Splits the cells with data into regular cells, which are only counted, and river cells,
    // which are gathered into links. Without a river grid every cell is regular and the result is
    // empty.
    regularCells = 0;
    RiverCellList cells;
    for (int r = 1; r <= g.nrows; ++r) {
        for (int c = 1; c <= g.ncols; ++c) {
            if (!(zone[r][c] > g.nodata)) continue;
            if (riverLinks && riverLinks[r][c] > 0.0) {
                RiverCell cell;
                cell.row = r;
                cell.column = c;
                cell.linkId = static_cast<int32_t>(riverLinks[r][c]);
                // Without an elevation grid all cells get the same value, and the stable sort
                // below then keeps them in row order.
                cell.elevation = elevation ? elevation[r][c] : g.nodata;
                cells.push_back(cell);
            } else {
                ++regularCells;
            }
        }
    }
    riverCells = static_cast<int>(cells.size());
    // Brings the cells of one link together and orders them from the highest to the lowest. Cells
    // of equal height stay in row order, so repeated runs give the same links.
    std::stable_sort(cells.begin(), cells.end(), [](const RiverCell& a, const RiverCell& b) {
        if (a.linkId != b.linkId) return a.linkId < b.linkId;
        return a.elevation > b.elevation;
    });
    RiverLinkList links;
    // Comparing with the last link alone is enough because the sort has put equal link numbers
    // next to each other.
    for (const RiverCell& cell : cells) {
        if (links.empty() || links.back()->linkId != cell.linkId)
            links.push_back(std::make_unique<RiverLink>(cell.linkId, 0, 0, nullptr));
        links.back()->addCell(cell);
    }
    // Putting the largest links first lets assignQuotas place them while the shares are still
    // whole. Links 1, 2 and 3 with 2, 5 and 2 cells come out as 2, 1, 3.
    std::stable_sort(links.begin(), links.end(),
                     [](const std::unique_ptr<RiverLink>& a, const std::unique_ptr<RiverLink>& b) {
                         return compareLinksByCellCount(*a, *b);
                     });
    return links;
}

std::vector<int> assignQuotas(int totalCells, const std::vector<double>& weights, RiverLinkList& links,
                              DiagStream* diag) {
    // Splits the cells by weight and deducts the river links each instance takes over, leaving the
    // number of regular cells for its strip. With 10 cells, weights of 0.5 each and links of 3 and
    // 2 cells, instance 0 takes the first link and keeps 2 regular cells; instance 1 takes the
    // second and keeps 3. The weights are expected to add up to 1.
    const int n = static_cast<int>(weights.size());
    std::vector<int> quotas(static_cast<size_t>(n), 0);
    std::vector<long long> linkCells(static_cast<size_t>(n), 0);
    size_t next = 0;
    for (int w = 0; w < n; ++w) {
        long long quota;
        if (w < n - 1) {
            // Adding 0.4999 rounds to the nearest whole cell, with an exact half going down: 2.5
            // gives 2 and 2.6 gives 3.
            quota = static_cast<long long>(std::floor(totalCells * weights[static_cast<size_t>(w)] + 0.4999));
        } else {
            // The last instance takes what the others left, regular and link cells together, so
            // rounding neither loses nor invents a cell.
            quota = totalCells;
            for (int v = 0; v < w; ++v) quota -= quotas[static_cast<size_t>(v)] + linkCells[static_cast<size_t>(v)];
        }
        const size_t firstOwned = next;
        if (next < links.size()) {
            // While links remain, an instance takes at least one, even one larger than its share.
            // Further links are added only if at least one regular cell would still be left to it.
            do {
                RiverLink& link = *links[next++];
                quota -= link.cellCount;
                link.owner = w;
                for (RiverCell& cell : *link.getCells()) cell.owner = w;
                linkCells[static_cast<size_t>(w)] += link.cellCount;
                // A link larger than the share would push the quota to zero or below. It is held
                // at 1 so that the instance still gets a regular cell and with it a strip.
                if (quota < 1) quota = 1;
            } while (next < links.size() && quota - links[next]->cellCount >= 1);
        }
        quotas[static_cast<size_t>(w)] = static_cast<int>(quota);
        if (!diag) continue;
        *diag << "MPI num cells: " << quota << " for instance: " << w << "[end-entry]";
        for (size_t l = firstOwned; l < next; ++l)
            *diag << " + link cells: " << links[l]->cellCount << " for river link " << links[l]->linkId
                  << "[end-entry]";
        if (next > firstOwned)
            *diag << "        total: " << quota + linkCells[static_cast<size_t>(w)] << " for instance " << w
                  << "[end-entry]";
    }
    return quotas;
}

// ---------------------------------------------------------------- speed

double runSpeedBenchmark(memory_handling& memory) {
    double** grids[3] = {nullptr, nullptr, nullptr};
    // The fastest pass: on a shared machine the slower ones measure the
    // neighbours, not this instance.
    double best = 0.0;
    try {
        for (auto& grid : grids) grid = memory.allocMatrix(1, BENCHMARK_SIZE, 1, BENCHMARK_SIZE, BENCHMARK_SIZE);
        for (int k = 0; k < BENCHMARK_REPEATS; ++k) {
            const double start = MPI_Wtime();
            runSpeedBenchmarkRows(grids[0], grids[1], grids[2]);
            const double pass = MPI_Wtime() - start;
            // The first pass is taken without comparison, because best starts at 0 and no pass
            // could be shorter than that.
            if (k == 0 || pass < best) best = pass;
        }
    } catch (...) {
        // The grids are given back on the failure path as well before the exception travels on;
        // they are scratch space and not part of the grid table.
        for (auto& grid : grids) memory.freeMatrix(grid, 1, BENCHMARK_SIZE, 1, BENCHMARK_SIZE, BENCHMARK_SIZE);
        throw;
    }
    for (auto& grid : grids) memory.freeMatrix(grid, 1, BENCHMARK_SIZE, 1, BENCHMARK_SIZE, BENCHMARK_SIZE);
    return best;
}

// A readable speed file takes precedence over the benchmark. measured becomes true only for a
// benchmark time, so that a time from the file is not rounded. A result of 0 means no time is
// known, and speedWeights then treats the instance like one with a time of 1.
double measureInstanceTime(modelobject& config, bool* measured) {
    if (measured) *measured = false;
    if (FILE* file = std::fopen(SPEED_FILE, "r")) {
        char token[64] = "";
        // An empty file leaves the token empty, which fails the number test below and is reported
        // as holding no value. The width of 63 leaves room for the terminating zero.
        if (std::fscanf(file, "%63s", token) != 1) token[0] = '\0';
        std::fclose(file);
        double time = 0.0;
        // A time the user meant to give and that is no time: the instance
        // would be weighted by a value nobody chose, so it is said.
        if (!parseStrictDouble(token, time) || !(time > 0.0)) {
            if (config.diag)
                *config.diag << "WARNING: " << SPEED_FILE << " holds "
                             << (token[0] ? "\"" + std::string(token) + "\"" : std::string("no value"))
                             << " where the time of instance " << config.rank
                             << " (a number above 0) is expected; the instance is weighted as with a time of 1"
                             << "[end-entry]";
            // Rejected text may still have left a number here, such as a negative one; 0 makes
            // sure it does not reach the weights.
            time = 0.0;
        }
        return time;
    }
    // One instance takes every row whatever its speed.
    if (config.size <= 1) return 0.0;
    const double time = runSpeedBenchmark(config);
    if (measured) *measured = true;
    if (config.diag) *config.diag << "MPI wtime: " << time << "for instance: " << config.rank << "[end-entry]";
    return time;
}

// Evens out benchmark times so that small differences between equal machines do not shift the
// strips. Times that were not measured stay as given and do not count when the fastest is sought.
std::vector<double> roundMeasuredTimes(const std::vector<double>& times, const std::vector<bool>& measured) {
    double fastest = 0.0;
    for (size_t i = 0; i < times.size(); ++i)
        if (measured[i] && times[i] > 0.0 && (fastest == 0.0 || times[i] < fastest)) fastest = times[i];
    std::vector<double> rounded = times;
    // Nothing was measured, so there is no unit to round to.
    if (fastest == 0.0) return rounded;
    for (size_t i = 0; i < times.size(); ++i) {
        if (!measured[i] || times[i] <= 0.0) continue;
        // Whole halves of the fastest time: differences below a quarter are
        // noise and give equal shares.
        const double halves = std::max(2.0, std::round(2.0 * times[i] / fastest));
        // With a fastest time of 0.010, a time of 0.012 becomes 0.010, 0.013 becomes 0.015 and
        // 0.024 becomes 0.025.
        rounded[i] = fastest * halves / 2.0;
    }
    return rounded;
}

// The share of an instance is the inverse of its time, scaled so that the weights add up to 1.
// Times of 1, 2 and 0 give inverses of 1, 0.5 and 1, and so weights of 0.4, 0.2 and 0.4.
std::vector<double> speedWeights(const std::vector<double>& times) {
    std::vector<double> weights;
    weights.reserve(times.size());
    double sum = 0.0;
    for (double t : times) {
        weights.push_back(t > 0.0 ? 1.0 / t : 1.0);
        sum += weights.back();
    }
    const double scale = 1.0 / sum;
    for (double& w : weights) w *= scale;
    return weights;
}

// ---------------------------------------------------------------- run lists

void encodeInstanceZeroRow(const double* regionsRow, double* runs, int ncols, double nodata) {
    // Writes a row as pairs of value and run length. The row nodata nodata 1 1 0 gives 2 in
    // element 0, then the pairs (1, 2) and (0, 1). The list must be zero on entry, because lengths
    // are added up in place.
    const int maxPairs = ncols / 2;  // pair k lies at elements 2k-1 and 2k
    int k = 0;
    double previous = nodata;
    for (int c = 1; c <= ncols; ++c) {
        const double v = regionsRow[c];
        if (v != previous && k < maxPairs) {
            ++k;
            runs[2 * k - 1] = v;
        }
        // While no pair is open this adds to element 0, which thus counts the leading nodata
        // cells. Once the pairs are used up, further cells lengthen the last one, the case
        // fitsRunLists guards against.
        runs[2 * k] += 1.0;
        previous = v;
    }
}

// Unlike instance 0's list, a pair here holds the first column and the length of a run of own
// cells, and other cells are left out. For rank 1 the row 0 1 1 nodata 1 gives the pairs (2, 2)
// and (5, 1).
void encodeOwnRunsRow(const double* regionsRow, double* runs, int ncols, double nodata, int rank) {
    const int maxPairs = ncols / 2;
    const double own = rank;
    int k = 0;
    double previous = nodata;
    for (int c = 1; c <= ncols; ++c) {
        const double v = regionsRow[c];
        if (v == own) {
            if (previous == own && k > 0) {
                runs[2 * k] += 1.0;
            } else if (k < maxPairs) {
                ++k;
                runs[2 * k - 1] = c;
                runs[2 * k] = 1.0;
            }
        }
        previous = v;
    }
}

// Collects the marked halo cells of the given rows into runs to be received, and counts the runs
// per partner. runsPerPartner needs one element per instance. Its counts must agree with the list,
// since exchangeHaloRuns announces them to the partners before sending the runs.
void appendHaloReceiveRuns(double** regions, double** halo, int rowFrom, int rowTo, int ncols, HaloList& receiveList,
                           std::vector<int>& runsPerPartner) {
    for (int r = rowFrom; r <= rowTo; ++r) {
        double previousRegion = -1.0;
        double previousHalo = -1.0;
        for (int c = 1; c <= ncols; ++c) {
            const double h = halo[r][c];
            // An unmarked cell holds nodata, and any negative value is taken as unmarked, so
            // nodata has to be below 0. Resetting the previous values ends the current stretch.
            if (h < 0.0) {
                previousRegion = -1.0;
                previousHalo = -1.0;
                continue;
            }
            const int partner = static_cast<int>(h);
            const double region = regions[r][c];
            if (previousRegion == region && previousHalo == h) {
                ++receiveList.back().count;
            } else if (!receiveList.empty() && receiveList.back().row == r && receiveList.back().partner == partner) {
                // A gap in the row does not start a new run if the partner is the same; the run is
                // stretched across it. Marked columns 2, 3 and 5 give one run from column 2 with
                // count 4, which also carries column 4. The partner receives the same run, so both
                // sides agree on its length.
                receiveList.back().count = c - receiveList.back().firstCol + 1;
            } else {
                receiveList.push_back(HaloRun{r, c, 1, partner});
                ++runsPerPartner[static_cast<size_t>(partner)];
            }
            previousRegion = region;
            previousHalo = h;
        }
    }
}

// ---------------------------------------------------------------- control file

int readReinfiltrationParameter(modelobject& config) {
    const char* name = config.controlFileName;
    FILE* file = name ? std::fopen(name, "r") : nullptr;
    if (!file) {
        fatalError(config.diag, messageText("FATAL: Error opening ", textOf(name)).c_str(), ErrorCode::FileOpen);
    }
    // findSection reads through config.controlFile, so the separately opened file takes its place
    // for the search. The owner's file and its reading position are left alone and put back
    // afterwards.
    FILE* saved = config.controlFile;
    config.controlFile = file;
    int values[4] = {0, 0, 0, 0};
    const bool found = config.findSection("[unsatzon_model]", false);
    if (found) {
        char rest[TEXT_BUFFER];
        // Through the checked reader: "-1e308" is no switch of -1, and the
        // switch has its range.
        static const char* const labels[4] = {"flow control parameter for ", "time interval for ",
                                              "third value for ", "re-infiltration"};
        try {
            // The wanted switch is the fourth value, so the three before it have to be read as
            // well. Each value is scanned once to see that it is there, then the position is set
            // back and the checked reader takes it again.
            for (int k = 0; k < 4; ++k) {
                long start = std::ftell(file);
                const bool complete = std::fscanf(file, "%d", &values[k]) == 1;
                std::fseek(file, start, SEEK_SET);
                // Stopped while this file is still the one read, at the word
                // the scan met: its line is the one the message names (for a
                // missing or shifted line, the line the reading was at).
                if (!complete) {
                    config.controlFileError("looking for re-infiltration parameter in [unsatzon_model]", "");
                }
                config.readValue(file, "%d", &values[k], labels[k], rest);
            }
        } catch (...) {
            // The owner's file has to be back in place before the exception leaves, or the
            // configuration would go on with a closed file.
            config.controlFile = saved;
            std::fclose(file);
            throw;
        }
    }
    config.controlFile = saved;
    const bool closed = std::fclose(file) == 0;
    if (!closed) {
        fatalError(config.diag, messageText("FATAL: error closing ", textOf(name)).c_str(), ErrorCode::FileClose);
    }
    // Without the section the switch counts as 0.
    return found ? values[3] : 0;
}

// ---------------------------------------------------------------- the decomposition

void createMPIRegions(modelobject& config, const MPIRegionsInput& in, MPIDecomposition& out, int& configGridCount) {
    // A copy, so the row range written into config.geometry further down does not alter it.
    const GridGeometry g = config.geometry;
    const int rank = config.rank;
    const int n = config.size;
    DiagStream* diag = config.diag;

    // Instance 0 holds every row; it learns of a full grid table before
    // anything is exchanged.
    int failure = 0;
    if (rank == 0) {
        try {
            createGrids(config, out, 1, g.nrows, configGridCount);
        } catch (int code) {
            failure = code;
        }
    }

    bool measured = false;
    // After a failure the benchmark is skipped, but gatherWeights is still called, because the
    // other instances send their times regardless. A time given by the caller replaces the
    // measurement and, like one from the file, is not rounded.
    const double time = failure != 0            ? 0.0
                        : in.instanceTime ? *in.instanceTime
                                          : measureInstanceTime(config, &measured);
    const std::vector<double> weights = gatherWeights(config, time, measured, failure != 0);

    out.riverLinks.clear();
    std::vector<int32_t> firstRows(static_cast<size_t>(n), -1), lastRows(static_cast<size_t>(n), -1);
    bool byWork = false;
    if (rank == 0 && failure == 0) {
        // River links are handled separately only when the re-infiltration parameter is 2.
        // Otherwise river cells count as regular cells and the list of links stays empty.
        double** river = (in.riverLinksGrid && in.reinfiltrationParameter == 2) ? in.riverLinksGrid : nullptr;
        int regular = 0, riverCells = 0;
        out.riverLinks = collectRiverLinks(g, in.zoneGrid, river, in.elevationGrid, regular, riverCells);
        if (diag) *diag << "MPI regular cells: " << regular << "\nMPI river cells: " << riverCells << "[end-entry]";
        const std::vector<int> quotas = assignQuotas(regular + riverCells, weights, out.riverLinks, diag);
        if (in.rowWork) {
            byWork = cutStripsByWork(g, in.zoneGrid, river, quotas, *in.rowWork, out.regions, firstRows, lastRows);
            if (!byWork && diag)
                *diag << "MPI strips of equal work do not fit the run lists of the rows; strips of equal cells"
                      << "[end-entry]";
        } else {
            cutStrips(g, in.zoneGrid, river, quotas, out.regions, firstRows, lastRows);
        }
        // The strip of a river cell is known only after the cut, so it is filled in here, along
        // with the cell's place in its sorted link. This has to happen before the broadcast, which
        // hands both to the other instances.
        for (auto& link : out.riverLinks) {
            RiverCellList& cells = *link->getCells();
            for (size_t i = 0; i < cells.size(); ++i) {
                cells[i].stripInstance = static_cast<int32_t>(out.regions[cells[i].row][cells[i].column]);
                cells[i].position = static_cast<int32_t>(i);
            }
        }
    }

    // A failure of instance 0 ends every instance in this call; the steps below can count on
    // finished strips.
    broadcastLinks(config, out.riverLinks, failure);
    buildCellLists(config, out);

    MPI_Bcast(firstRows.data(), n, MPI_INT32_T, 0, MPI_COMM_WORLD);
    MPI_Bcast(lastRows.data(), n, MPI_INT32_T, 0, MPI_COMM_WORLD);
    // An instance without cells would have no rows at all; every instance
    // learns it from the row ranges and stops alike.
    for (int i = 0; i < n; ++i) {
        if (firstRows[static_cast<size_t>(i)] >= 1) continue;
        fatalError(diag,
                   messageText("FATAL: MPI domain decomposition: instance ", i, " of ", n,
                               " receives no cells; run the model with fewer MPI instances")
                       .c_str(),
                   ErrorCode::NoCellsForInstance);
    }
    if (rank == 0 && diag)
        for (int i = n - 1; i >= 0; --i)
            *diag << (byWork ? "MPI strip of equal work: rows " : "MPI strip: rows ")
                  << firstRows[static_cast<size_t>(i)] << " to " << lastRows[static_cast<size_t>(i)]
                  << " for instance: " << i << "[end-entry]";
    out.firstRow = firstRows[static_cast<size_t>(rank)];
    out.lastRow = lastRows[static_cast<size_t>(rank)];
    // From here on the configuration's row range is the instance's own strip, without the
    // neighbouring rows it also holds.
    config.geometry.rowFrom = out.firstRow;
    config.geometry.rowTo = out.lastRow;

    if (rank > 0) {
        try {
            // One row more on each side, clipped at the grid edge: a strip of rows 40 to 60 in a
            // grid of 100 rows holds rows 39 to 61.
            createGrids(config, out, std::max(1, out.firstRow - 1), std::min(g.nrows, out.lastRow + 1),
                        configGridCount);
        } catch (int code) {
            failure = code;
        }
    }
    // Only instance 0 reaches the console: it reports another instance's
    // failure, and all stop alike before the rows are sent.
    int worst = 0;
    // Every instance takes part, including those without a failure, and the highest code wins, so
    // all see the same value and take the same branch.
    MPI_Allreduce(&failure, &worst, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    if (worst != 0) {
        fatalError(rank == 0 ? diag : nullptr,
                   "FATAL: MPI domain decomposition: another instance stopped with code " + std::to_string(worst),
                   worst);
    }
    // One message per row and instance, in ascending row order; all posted
    // at once so that the rows travel back to back.
    std::vector<MPI_Request> rowRequests;
    if (rank == 0) {
        for (int i = 1; i < n; ++i) {
            // The same clipping as in the receiver's createGrids call, so each row sent has a
            // receive. The row number serves as tag and pairs them up.
            const int from = std::max(1, firstRows[static_cast<size_t>(i)] - 1);
            const int to = std::min(g.nrows, lastRows[static_cast<size_t>(i)] + 1);
            for (int r = from; r <= to; ++r) {
                rowRequests.emplace_back();
                MPI_Isend(out.regions[r] + 1, g.ncols, MPI_DOUBLE, i, r, MPI_COMM_WORLD, &rowRequests.back());
            }
        }
    } else {
        for (int r = out.heldFrom; r <= out.heldTo; ++r) {
            rowRequests.emplace_back();
            MPI_Irecv(out.regions[r] + 1, g.ncols, MPI_DOUBLE, 0, r, MPI_COMM_WORLD, &rowRequests.back());
        }
    }
    // The sends read straight from the regions grid and the receives write into it, so it must not
    // be used before this wait is over.
    MPI_Waitall(static_cast<int>(rowRequests.size()), rowRequests.data(), MPI_STATUSES_IGNORE);

    // Run lists, halo cells, cell counts and halo lists.
    if (rank == 0) {
        for (int r = 1; r <= g.nrows; ++r) encodeInstanceZeroRow(out.regions[r], out.helper[r], g.ncols, g.nodata);
    } else {
        // The neighbouring rows get no run list, since no own cells lie there.
        for (int r = out.firstRow; r <= out.lastRow; ++r)
            encodeOwnRunsRow(out.regions[r], out.helper[r], g.ncols, g.nodata, rank);
    }
    markHaloCells(config, out);
    countCells(config, out);
    out.haloReceiveList.clear();
    std::vector<int> runsPerPartner(static_cast<size_t>(n), 0);
    // Needs the halo marks made above. The range includes the row before and after the strip,
    // because many halo cells lie there.
    appendHaloReceiveRuns(out.regions, out.halo, std::max(1, out.firstRow - 1), std::min(g.nrows, out.lastRow + 1),
                          g.ncols, out.haloReceiveList, runsPerPartner);
    exchangeHaloRuns(config, out, runsPerPartner);

    // The configuration only borrows these: the decomposition has to live as long as they are
    // used, and its cell counts must not be resized meanwhile.
    config.mpiRegions = out.regions;
    config.mpiHelper = out.helper;
    config.cellsPerInstance = out.cellsPerInstance.data();
    config.haloSendList = &out.haloSendList;
    config.haloReceiveList = &out.haloReceiveList;
}
