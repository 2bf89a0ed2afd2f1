// A groundwater problem for tests: every grid given as a function of the
// cell (and layer), laid out on a model object that is either one instance
// holding the whole grid (singleInstance) or a decomposition built by the
// regions fixture. Inputs hold their values on every row the instance
// holds, as grids read with halo rows do.
#pragma once

#include <mpi.h>

#include <functional>
#include <vector>

#include "base/types.h"
#include "soil/GroundwaterAquifer.h"
#include "support/regions_fixture.h"

// Describes an aquifer by functions of row, column and layer, turns them into grids and steps a
// GroundwaterAquifer on them. AquiferRun evaluates the functions in its constructor, hands the
// grids to the aquifer and keeps them until its destructor. The model object must have its rows
// and column ranges before that, from singleInstance or a regions fixture. Running alternates
// aquifer sub-steps with an update of the table distance from the head of layer 1. Rows, columns
// and layers all count from 1.
struct AquiferProblem {
    int nrows = 1, ncols = 1, layers = 1;
    double cellsize = 100.0;
    GroundwaterSettings settings;
    std::function<double(int, int)> zone = [](int, int) { return 1.0; };
    std::function<double(int, int)> elevation = [](int, int) { return 0.0; };
    std::function<double(int, int)> glacier;  // empty: no glacier grid
    std::function<double(int, int, int)> head = [](int, int, int) { return 100.0; };
    std::function<double(int, int, int)> top = [](int, int, int) { return 50.0; };
    std::function<double(int, int, int)> thickness = [](int, int, int) { return 10.0; };
    std::function<double(int, int, int)> kx = [](int, int, int) { return 1e-4; };
    std::function<double(int, int, int)> ky = [](int, int, int) { return 1e-4; };
    std::function<double(int, int, int)> storage = [](int, int, int) { return 1e-4; };
    std::function<double(int, int, int)> fixedHead = [](int, int, int) { return NODATA; };
    std::function<double(int, int, int)> fixedInflow = [](int, int, int) { return NODATA; };
    std::function<double(int, int, int)> leakance = [](int, int, int) { return 0.0; };
};

// A model object of one instance that holds and owns the whole grid.
inline void singleInstance(modelobject& mo, int nrows, int ncols) {
    mo.rank = 0;
    mo.size = 1;
    mo.geometry.nrows = nrows;
    mo.geometry.ncols = ncols;
    mo.geometry.rowFrom = 1;
    mo.geometry.rowTo = nrows;
    mo.geometry.nodata = NODATA;
    // Indexed by row number from 1, hence one entry more than there are rows. The array is not
    // freed here or by AquiferRun; that is left to the caller.
    mo.columnRanges = new ColumnRange[nrows + 1];
    for (int r = 1; r <= nrows; ++r) mo.columnRanges[r] = ColumnRange{1, ncols};
}

class AquiferRun {
public:
    // Keeps a reference to the model but a copy of the problem, because followLayerOne still needs
    // its zone function later. The lambdas below may capture by reference, since make calls them
    // before it returns and does not store them.
    AquiferRun(modelobject& model, const AquiferProblem& p, MPI_Comm comm = MPI_COMM_WORLD)
        : mo(model), problem(p) {
        mo.geometry.cellsize = p.cellsize;
        GroundwaterCoupling c;
        c.zone = make([&](int r, int k) { return p.zone(r, k); });
        c.elevation = make([&](int r, int k) { return p.elevation(r, k); });
        // Distance is head minus surface elevation and negative below the surface: head 100 under
        // a surface at 120 gives -20.
        c.distance = make([&](int r, int k) { return p.head(r, k, 1) - p.elevation(r, k); });
        c.baseflow = make([](int, int) { return 0.0; });
        // Calling an empty std::function throws, so the grid is made only when a glacier function
        // was set.
        if (p.glacier) c.glacier = make([&](int r, int k) { return p.glacier(r, k); });
        std::vector<GroundwaterLayerGrids> layers(static_cast<std::size_t>(p.layers) + 1);
        for (int l = 1; l <= p.layers; ++l) {
            GroundwaterLayerGrids& g = layers[l];
            // Each call allocates a grid of its own. The four head grids below therefore start
            // with equal values but can change independently.
            auto of = [&](const std::function<double(int, int, int)>& f) {
                return make([&](int r, int k) { return f(r, k, l); });
            };
            g.head = of(p.head);
            g.headOld = of(p.head);
            g.headPreviousStep = of(p.head);
            g.previousIterate = of(p.head);
            g.transX = make([](int, int) { return 0.0; });
            g.transY = make([](int, int) { return 0.0; });
            g.flowX = make([](int, int) { return 0.0; });
            g.flowY = make([](int, int) { return 0.0; });
            g.balance = make([](int, int) { return 0.0; });
            g.leakage = make([](int, int) { return 0.0; });
            g.upperLimit = of(p.top);
            g.thickness = of(p.thickness);
            g.kx = of(p.kx);
            g.ky = of(p.ky);
            g.storage = of(p.storage);
            g.fixedHead = of(p.fixedHead);
            g.fixedInflow = of(p.fixedInflow);
            // Leakance belongs to the contact with the next layer down, so the lowest layer gets a
            // null pointer.
            g.leakance = l < p.layers ? of(p.leakance) : nullptr;
        }
        GroundwaterSettings s = p.settings;
        // The number of layers in the problem decides and replaces whatever its settings hold.
        s.layerCount = p.layers;
        aquifer = new GroundwaterAquifer(mo, s, c, layers, comm);
    }
    ~AquiferRun() {
        // The aquifer works on these grids, so it goes before they are freed. The flag true must
        // match the one used in make.
        delete aquifer;
        for (double** g : grids) freeOwnGrid(mo, g, true);
    }
    AquiferRun(const AquiferRun&) = delete;
    AquiferRun& operator=(const AquiferRun&) = delete;

    // What the soil model does between sub-steps: the table follows layer 1.
    void followLayerOne() {
        const GroundwaterLayerGrids& g = aquifer->layers[1];
        for (int r = mo.geometry.rowFrom; r <= mo.geometry.rowTo; ++r)
            for (int k = 1; k <= mo.geometry.ncols; ++k)
                if (mo.ownsCell(r, k) && problem.zone(r, k) > NODATA)
                    aquifer->coupling.distance[r][k] = g.head[r][k] - aquifer->coupling.elevation[r][k];
    }
    // The distance is also updated after the last sub-step, so it agrees with the head of layer 1
    // when the call returns.
    void run(int subSteps) {
        for (int i = 0; i < subSteps; ++i) {
            aquifer->runSubStep();
            followLayerOne();
        }
    }

    GroundwaterLayerGrids& layer(int l) { return aquifer->layers[l]; }

    modelobject& mo;
    AquiferProblem problem;
    GroundwaterAquifer* aquifer = nullptr;

private:
    // Fills every held row, halo rows included, so neighbour values are present without an
    // exchange, and records the grid for the destructor.
    double** make(const std::function<double(int, int)>& f) {
        double** g = allocOwnGrid(mo, true);
        int from, to;
        heldRows(mo, true, from, to);
        for (int r = from; r <= to; ++r)
            for (int k = 1; k <= mo.geometry.ncols; ++k) g[r][k] = f(r, k);
        grids.push_back(g);
        return g;
    }
    std::vector<double**> grids;
};
