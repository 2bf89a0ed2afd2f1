// A small irrigated run: the 3 x 2 grid of support/submodel_fixture.h (zone
// 3 = subbasin 1 in row 1, zone 7 = subbasin 2 in rows 2 and 3, one cell
// without data) with the soil model's irrigation grids, an irrigation table
// of one entry, and the routing arrays irrigation reads and lowers.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "config/IrrigationTableEntry.h"
#include "landsurface/Irrigate.h"
#include "landsurface/landsurface_fixture.h"

namespace irr {

// Use it in this order: change grids and vectors, build, wire, run the module, finish. The module
// reads and lowers these arrays in place, so the run must outlive it.
struct IrrigationRun : ls::LandsurfaceRun {
    std::vector<IrrigationTableEntry> entries;
    // [tracer 0][subbasin 0..2]
    std::vector<double> river{0, 1000, 1000}, reservoir{0, 0, 0};
    // One row per tracer; wire fills it in, once the vectors have their final storage.
    double* riverRows[1] = {nullptr};
    double* reservoirRows[1] = {nullptr};
    std::vector<int> downstream{0, 0, 0};
    RoutingTargetTable targets;
    std::vector<double> areaShares{0.005, 0.4, 0.6}, factors{0, 0, 0};
    AreaFactorTable areaTable;
    std::vector<ReinfiltrationRecord> riverRecords = std::vector<ReinfiltrationRecord>(3);

    IrrigationRun() {
        add("precipitation", 0.0);
        add("irrigation_codes", 1.0);
        add("irrigation_amounts", 0.0);
        add("Max_Pumping", 1000.0);
        add("SB_1_grid", 0.2);
        add("SBLOW_grid", 0.25);
        add("SBHIGH_grid", 0.35);
        add("ETR2ETP", 1.0);
        add("root_depth1", 0.5);
        // The single table entry sits at index 1, and that is the element tests change.
        entries.assign(2, IrrigationTableEntry());
        entries[0].code = 1;
        entries[1].code = 1;
        entries[1].method = 1;
        entries[1].origin = 1;
        // A raw pointer into the vector: a test that assigns a new downstream list should set it
        // again.
        targets.downstream = downstream.data();
        areaTable.areaFraction = areaShares.data();
        areaTable.factor = factors.data();
    }
    static std::string section(int interval, int gwCode = 0, int swCode = 0) {
        std::ostringstream s;
        s << "[irrigation]\n1 switch\n" << interval << " interval\ngw.stat " << gwCode << " groundwater\nsw.stat "
          << swCode << " surface water\n";
        return s.str();
    }
    // Returns null when the constructor throws; code is then whatever the constructor left there.
    // The caller owns the module and gives it back through finish.
    irrigationclass* build(int* code, int spinUpSwitch = 0) {
        SubmodelContext c = landsurfaceContext();
        c.spinUpSwitch = spinUpSwitch;
        try {
            return new irrigationclass(code, c, nullptr, 0, entries.data());
        } catch (int) {
            return nullptr;
        }
    }
    // Call it after the last assignment to river, reservoir or riverRecords, because it passes on
    // their current addresses.
    void wire(irrigationclass& m) {
        riverRows[0] = river.data();
        reservoirRows[0] = reservoir.data();
        m.setUnsatzonSubbasinRecords(riverRecords.data());
        m.setIrrigationLimits(riverRows, reservoirRows);
        m.setRoutingTarget(&targets);
        m.setReleaseArray(&areaTable);
    }
    // Accepts null, so the result of a failed build can be passed without a check.
    static void finish(irrigationclass* m) {
        if (!m) return;
        m->releaseAll();
        delete m;
    }
};

}  // namespace irr
