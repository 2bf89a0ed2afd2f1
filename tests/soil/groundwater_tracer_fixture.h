// Tracers on an AquiferRun of the groundwater fixture: per tracer and layer
// a stored-concentration grid (held rows with halo) and the mixing grid,
// handed to the aquifer as gwflowclass does. No statistics: the aquifer
// then keeps no zone sums.
#pragma once

#include <functional>
#include <vector>

#include "groundwater_fixture.h"

// Attaches tracers to the aquifer of an existing AquiferRun and takes them off again.
// AquiferTracers builds one set per TracerSpec directly in the aquifer's tracer list, with start
// concentrations in the zone cells and NODATA elsewhere. It owns the grids while the aquifer only
// uses them, so it must be destroyed before the AquiferRun it refers to.
struct TracerSpec {
    bool radioactive = false;
    double halfLife = 0.0;  // days
    std::function<double(int, int, int)> start = [](int, int, int) { return 0.0; };  // (row, col, layer)
};

class AquiferTracers {
public:
    AquiferTracers(AquiferRun& r, const std::vector<TracerSpec>& specs) : run(r) {
        modelobject& mo = run.mo;
        const int L = run.problem.layers;
        std::vector<GroundwaterTracerSet>& sets = run.aquifer->tracers;
        // Tracers and layers count from 1 here while specs counts from 0, so entry 0 stays an
        // unused default and tracer t takes specs[t - 1].
        sets.assign(specs.size() + 1, GroundwaterTracerSet());
        int from, to;
        heldRows(mo, true, from, to);
        for (std::size_t t = 1; t <= specs.size(); ++t) {
            const TracerSpec& spec = specs[t - 1];
            GroundwaterTracerSet& s = sets[t];
            s.radioactive = spec.radioactive;
            s.halfLife = spec.halfLife;
            s.stored.assign(static_cast<std::size_t>(L) + 1, nullptr);
            s.mixed.assign(static_cast<std::size_t>(L) + 1, nullptr);
            s.statistics.assign(static_cast<std::size_t>(L) + 1, nullptr);
            for (int l = 1; l <= L; ++l) {
                double** g = allocOwnGrid(mo, true);
                for (int row = from; row <= to; ++row)
                    for (int c = 1; c <= mo.geometry.ncols; ++c)
                        g[row][c] = run.problem.zone(row, c) <= NODATA ? NODATA : spec.start(row, c, l);
                s.stored[static_cast<std::size_t>(l)] = g;
                // The mixing grid has no halo rows, unlike the stored one; the destructor must
                // pass the same flags when it frees them.
                s.mixed[static_cast<std::size_t>(l)] = allocOwnGrid(mo, false);
            }
        }
    }
    ~AquiferTracers() {
        for (std::size_t t = 1; t < run.aquifer->tracers.size(); ++t) {
            GroundwaterTracerSet& s = run.aquifer->tracers[t];
            for (std::size_t l = 1; l < s.stored.size(); ++l) {
                freeOwnGrid(run.mo, s.stored[l], true);
                freeOwnGrid(run.mo, s.mixed[l], false);
            }
        }
        // Removes the sets after their grids are freed, so the aquifer is not left with pointers
        // to released memory.
        run.aquifer->tracers.clear();
    }
    AquiferTracers(const AquiferTracers&) = delete;
    AquiferTracers& operator=(const AquiferTracers&) = delete;

    double** stored(int t, int l) { return run.aquifer->tracers[static_cast<std::size_t>(t)].stored[static_cast<std::size_t>(l)]; }

    AquiferRun& run;
};
