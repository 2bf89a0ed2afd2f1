// The numerical core of the groundwater model: the per-layer grids, the
// settings of [groundwater_flow] that the sub-step uses, and the cell loops
// of one sub-step (Gwflow_step.cpp). gwflowclass builds it from the control
// file and the grid table; tests build it from their own grids.
//
// Heads, fluxes and balances do not depend on the instance or thread count:
// method 1 sweeps a layer in two colours (row + column even, then odd) with
// a halo exchange of the heads after each colour, so every update reads
// neighbours of the other colour only; method 2 solves a run that crosses an
// instance border whole on every instance that holds part of it, from the
// coefficients each owner computes for its cells; flux halos are exchanged
// before the balance reads them.
#pragma once

#include <string>
#include <vector>

#include <mpi.h>

#include "base/modelobject.h"
#include "framework/CellLoop.h"
#include "soil/GroundwaterKernels.h"

class zonalstatistic;

// Grids of one layer, each [row][column] over the instance's rows; those
// marked "halo" also hold the row above and below.
struct GroundwaterLayerGrids {
    // State and outputs.
    double** head = nullptr;             // halo; m
    double** headOld = nullptr;          // halo; head at the start of the sub-step
    double** headPreviousStep = nullptr; // halo; head at the start of the previous sub-step
    double** previousIterate = nullptr;  // own rows; adaptive relaxation
    double** transX = nullptr;           // halo; interface to the east, m^2/s
    double** transY = nullptr;           // halo; interface to the south
    double** flowX = nullptr;            // halo; Darcy flux to the east, m/s
    double** flowY = nullptr;            // halo; Darcy flux to the south
    double** balance = nullptr;          // own rows; residual of the sub-step, mm
    double** leakage = nullptr;          // own rows; from layer l+1 up into l, m/s
    double** upperLimit = nullptr;       // halo; top elevation of the layer, m
    // Inputs.
    double** thickness = nullptr;        // m
    double** kx = nullptr;               // m/s
    double** ky = nullptr;
    double** storage = nullptr;          // storage coefficient
    double** fixedHead = nullptr;        // m; nodata: free
    double** fixedInflow = nullptr;      // m/s into the aquifer; nodata or below: none
    double** leakance = nullptr;         // 1/s between l and l+1; null for the bottom layer
};

struct GroundwaterSettings {
    int method = 1;            // 1 point iteration, 2 row solve, other: heads stay
    int maxIterations = 100;
    double maxError = 1e-6;    // m
    double alpha = 1.0;
    double relaxation = 1.0;   // <= 0: adaptive
    int layerCount = 1;
    int flowControl = 1;       // 3: zone borders impermeable
    double frozenDepthScaling = 1.0;
    int subStepCount = 1;
    double timeIntervalMinutes = 60.0;
};

// Grids of other modules the sub-step reads or writes. Null: not used.
struct GroundwaterCoupling {
    double** zone = nullptr;           // required
    double** elevation = nullptr;      // required for layer 1's start head
    double** distance = nullptr;       // "groundwater_distance", m, negative below ground
    double** baseflow = nullptr;       // written: m/s released by layer 1
    double** cellSizeX = nullptr;      // null: the grid's cell size
    double** cellSizeY = nullptr;
    double** glacier = nullptr;        // share, clipped to [0, 1]
    double** frozenDepth = nullptr;    // m, layer 1 only
    double** pond = nullptr;           // mm
    double** surfaceStorage = nullptr; // mm
};

// One tracer of the aquifer. The stored grids hold a concentration per
// layer cell; the sub-step decays them (radioactive tracers) and mixes them
// with the water the cell exchanges (Gwflow_tracers.cpp). gwflowclass owns
// the grids, records and statistics (initTracers, releaseTracers).
struct GroundwaterTracerSet {
    bool radioactive = false;
    double halfLife = 0.0;     // days
    double decayFactor = 1.0;  // per sub-step, the groundwater model's own
    // Per layer 1..L (element 0 unused).
    std::vector<double**> stored;              // halo rows; concentration
    std::vector<double**> mixed;               // own rows; the sub-step's new concentration
    std::vector<ZoneRecord*> zoneRecords;      // records 0..zones
    std::vector<zonalstatistic*> statistics;   // null: none kept
    std::vector<char*> statisticFileNames;
    std::vector<std::string> storedFileNames;
    std::vector<int> storedIndex;              // grid-table positions
    double** flux = nullptr;  // the last layer's mixed concentration, for other modules
};

// What one layer's solve reported, for the progress line.
struct GroundwaterLayerReport {
    int iterations = 0;
    double change = 0.0;           // largest change of all instances in the last sweep
    double relaxationSum = 0.0;    // this instance, last sweep
    double relaxationCount = 0.0;
    double oscillating = 0.0;      // all instances
    double oscillationSum = 0.0;
    double oscillationMax = 0.0;
};

class GroundwaterAquifer {
public:
    // layers[1..L] (element 0 unused). mo gives the geometry, the column
    // ranges, the decomposition and the halo lists; it must outlive this.
    GroundwaterAquifer(modelobject& mo, const GroundwaterSettings& settings,
                       const GroundwaterCoupling& coupling, std::vector<GroundwaterLayerGrids> layers,
                       MPI_Comm communicator = MPI_COMM_WORLD);

    double subStepSeconds() const;
    // One whole sub-step (leakage, start heads, transmissivities, heads,
    // fluxes, baseflow, balances). Collective over the instances.
    void runSubStep();

    // The phases, in the order runSubStep calls them.
    void computeLeakage(int layer);
    void startSubStep(int layer);        // start heads; radioactive tracers decay
    void applyFixedHeads(int layer);
    void computeTransmissivities();
    void computeLayerTransmissivities(int layer);
    double iterateHeads(int layer);      // one sweep, both colours; this instance's largest change
    double solveHeadsByRows(int layer);  // this instance's largest change
    void solveLayer(int layer);          // iterates until converged; fills reports[layer]
    void computeLateralFluxes();
    // Keeps the solved heads (halo rows included) the balance books the
    // exchanges with.
    void bookSolvedHeads(int layer);
    void computeBaseflow();
    void computeBalance(int layer);
    double countOscillations(int layer); // this instance; sets the sum and maximum
    // Tracers (Gwflow_tracers.cpp): the stored concentrations of a layer
    // decay at the start of the sub-step; every layer is mixed (with its
    // balance) from the concentrations at the start of the mixing, then
    // stored; at the end of the step the zone sums of a layer's statistics.
    void exchangeTracerHalos();
    void storeMixedTracers();
    void addTracerZoneSums(int layer);

    double glacierShare(int r, int c) const;
    // A cell of the aquifer: the zone grid holds data there.
    bool inAquifer(int r, int c) const { return coupling.zone[r][c] > mo.geometry.nodata; }
    double dx(int r, int c) const { return coupling.cellSizeX ? coupling.cellSizeX[r][c] : mo.geometry.cellsize; }
    double dy(int r, int c) const { return coupling.cellSizeY ? coupling.cellSizeY[r][c] : mo.geometry.cellsize; }
    gwk::LayerStorage layerStorage(int l, int r, int c) const {
        return gwk::LayerStorage{layers[l].upperLimit[r][c], layers[1].storage[r][c], layers[l].storage[r][c]};
    }
    void exchangeHalo(double** grid);

    modelobject& mo;
    GroundwaterSettings settings;
    GroundwaterCoupling coupling;
    std::vector<GroundwaterLayerGrids> layers;
    std::vector<GroundwaterLayerReport> reports;  // 1..L
    std::vector<GroundwaterTracerSet> tracers;    // 1..T (element 0 unused)
    const int* zonePositions = nullptr;            // zone code -> record position, for the tracer statistics
    MPI_Comm comm = MPI_COMM_WORLD;  // the instances that share the grid
    double oscillationSum = 0.0;
    double oscillationMax = 0.0;

private:
    void prepareRowSolver();
    void fillRowCoefficients(int layer, int r, double* record) const;
    void solveRow(int layer, int r, const double* record, int thread, double& maxChange);
    double sweepColour(int layer, int colour, double& relaxationSum, double& relaxationCount);
    void setDecayFactors();
    void decayTracers(int layer, int r, int c);
    void mixTracerCell(int layer, int r, int c);
    // The heads the solve's exchanges are booked with: the time-weighted
    // solved heads, and for the row solver's explicit north-south exchange
    // the start heads.
    double bookedHead(int layer, int r, int c, bool northSouth) const;
    enum Side { NorthSide, EastSide, SouthSide, WestSide };
    // Water from the neighbour on that side over the sub-step (m^3), 0
    // where there is none.
    double lateralInflow(int layer, int r, int c, int side) const;
    // Water the cell received over the sub-step (m^3): from its neighbours
    // at the booked heads, by leakage and by the prescribed inflow.
    double receivedVolume(int layer, int r, int c) const;
    double unfrozenThickness(int layer, int r, int c, double thickness) const;
    gwk::InterfaceSide transmissivitySide(int layer, int r, int c, int nr, int nc, bool inGrid, int dir) const;

    // The bodies the own-cell loop runs, one cell (or for the row solver,
    // one row) at a time.
    void gwLeakageLoop(int layer, int r, int c);
    void gwStepStartLoop(int layer, int r, int c);
    void gwTransmissivityLoop(int layer, const OwnCells& own, int r, int c);
    double gwHeadIterationLoop(int layer, int r, int c);
    double gwRowLineSolveLoop(int layer, int r);
    void gwLateralFluxLoop(int layer, int r, int c);
    void gwBalanceTracerLoop(int layer, int r, int c);

    std::vector<int> sharedRows_;          // rows holding cells of several instances (all instances alike)
    std::vector<double> sharedRecords_;    // sharedRows_ x (ncols + 2) x fields
    std::vector<double> threadRecords_;    // per thread one row of records
    std::vector<double> threadWork_;       // per thread five vectors of ncols
    std::vector<double> rowPartials_;
    std::vector<double> rowPartials2_;
    std::vector<double> rowMaxima_, rowCounts_;                  // per row, for the reductions
    std::vector<double> rowRelaxationSum_, rowRelaxationCount_;  // per row, one colour's sweep
    std::vector<std::vector<double>> solvedHeads_;  // per layer, (nrows + 2) x (ncols + 2), halo rows included
};
