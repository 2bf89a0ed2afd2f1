// River cells of a link computed by the one instance that owns the link,
// in river order, wherever the link's cells lie.
//
// Before the cell solver each instance sends the state of its river cells
// to the owners of their links; an owner places the cells it receives, link
// after link and within a link from upstream to downstream, into a row 0
// of every exchanged grid and stack, lends that row to the row above its
// strip for the solver run and sends the computed states back. Every
// instance then writes them into its own river cells.
//
// One list (the layout) drives the message layout, the packing, the
// unpacking and the row substitution, so the four cannot drift apart: a
// grid the solver reads but the list missed would be read in the row above
// the strip at a list position, which is an unrelated cell.
#pragma once

#include <mpi.h>

#include <vector>

#include "base/types.h"
#include "config/MPIRegions.h"

// The decomposition's lists, as the soil model's constructor takes them.
struct RiverLinkLists {
    const RiverLinkList* links = nullptr;  // every link, the same order on every instance
    // Send list, indexed by owner: this strip's river cells of the links
    // that instance owns.
    const std::vector<RiverCellList>* sendList = nullptr;
    // Receive list, indexed by strip instance: the cells of this
    // instance's links in that instance's strip.
    const std::vector<RiverCellList>* receiveList = nullptr;
};

// The exchange's storage, sized once on first use and kept for the run.
struct BoundaryExchangeState {
    // One layout entry: a grid (one value per cell) or a stack (levels
    // 0..levels as one block).
    struct Entry {
        double** grid = nullptr;
        double*** stack = nullptr;
        int levels = 0;
        int values() const { return stack ? levels + 1 : 1; }
    };
    bool built = false;
    std::vector<Entry> layout;
    int valuesPerCell = 0;
    int receivedCells = 0;  // n: cells of this instance's links, all strips
    std::vector<std::vector<double>> sendBuffers;     // per send-list entry
    std::vector<std::vector<double>> receiveBuffers;  // per instance
    std::vector<int> unpackPositions;                 // per instance
    // Row-0 stores, per layout entry (grids: n values; stacks: n cells).
    std::vector<std::vector<double>> rowValues;
    std::vector<std::vector<double*>> stackCells;
    // What the substitution replaced in the row above the strip.
    std::vector<double*> keptGridRows;
    std::vector<double**> keptStackRows;
    ColumnRange keptRange;
    int substitutedRow = 0;  // 0: nothing substituted
    std::vector<MPI_Status> statuses;
};
