// A small raster for the surface routing: the grid table with every grid
// the module looks up, the zone tables, the control-file section, and the
// soil model's part played by the test (it hands the ponded water plus the
// step's rain excess back as "directflow" before each coupling sub-step).
//
// Input grids hold every row on every instance; distributed, the rows are
// cut into strips over the instances of MPI_COMM_WORLD.
#pragma once

#include <mpi.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/GridTable.h"
#include "base/modelobject.h"
#include "config/tracer_ini_class.h"
#include "routing/surfrout.h"
#include "support/regions_fixture.h"

struct SurfaceCase {
    int nrows = 1;
    int ncols = 11;
    double cellsize = 10.0;
    std::function<double(int, int)> dem = [](int, int) { return 0.0; };
    std::function<double(int, int)> zone = [](int, int) { return 1.0; };  // 1, 2 or NODATA
    std::function<bool(int, int)> river = [](int, int) { return false; };
    std::function<bool(int, int)> inert = [](int, int) { return false; };  // river grids present, depth 0
    std::function<double(int, int)> flowTime;  // zone numbers; none when empty
    bool distributed = false;
    int flowControl = 1;
    int interval = 60;   // minutes
    int subSteps = 60;   // coupling sub-steps per model step
    int method = 1;
    std::string maxErrorANL = "0.001";
    std::string maxStepsANL = "10";
    std::string maxErrorVelocity = "1e-12";
    std::string maxStepsVelocity = "200";
    std::string minStep = "1";
    std::string maxStep = "60";
    std::string concentration = "1.0";
    std::string storageLine;            // optional last line
    LanduseTableEntry* landuseTable = nullptr;  // with landuse: table position of every cell
    double landuse = -9999.0;
    std::vector<std::string> extraGrids;  // further grid names (value 0)
    std::vector<std::string> omitGrids;   // required grids left out
    // Tracers 1..tracers, all alike; the soil model's concentration grids
    // "_CONC_QD_%d_" and "_CONC_QI_%d_" are added for them.
    int tracers = 0;
    int evaporating = 1;
    int radioactive = 0;
    double halfLife = -9999.0;  // days
};

class SurfaceFixture {
public:
    SurfaceFixture(DiagStream& d, const SurfaceCase& s)
        : sc(s), diag(d), mo(&d, "control.txt", 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
          table(newGridTable()) {
        MPI_Comm_size(MPI_COMM_WORLD, &size);
        if (sc.distributed) {
            std::vector<int> ownerPerRow;
            for (int r = 1; r <= sc.nrows; ++r) ownerPerRow.push_back((r - 1) * size / sc.nrows);
            buildRegionsFixture(mo, ownersByRow(ownerPerRow, sc.ncols,
                                                [this](int r, int c) { return sc.zone(r, c) != NODATA; }));
            mo.geometry.cellsize = sc.cellsize;
        } else {
            mo.geometry = GridGeometry{sc.ncols, sc.nrows, 1, sc.nrows, 0.0, 0.0, sc.cellsize, NODATA};
            columns.assign(sc.nrows + 1, ColumnRange{1, sc.ncols});
            mo.columnRanges = columns.data();
        }
        mo.gridTable = table;
        int cells[3] = {0, 0, 0};
        for (int r = 1; r <= sc.nrows; ++r)
            for (int c = 1; c <= sc.ncols; ++c)
                if (sc.zone(r, c) != NODATA) ++cells[static_cast<int>(sc.zone(r, c))];
        zones[0].code = 0;
        for (int j = 1; j <= 2; ++j) {
            zones[j].code = j;
            zones[j].areaFraction = double(cells[j]) / (cells[1] + cells[2]);
        }
        zoneCount = cells[2] > 0 ? 2 : 1;
        add("zones", sc.zone);
        add("[elevation_model]", sc.dem);
        add("landuse1", [this](int, int) { return sc.landuse; });
        add("vegetation_coverage_degree1", [](int, int) { return 1.0; });
        add("soil_types", [](int, int) { return 1.0; });
        add("SurfStorSiltingUp", [](int, int) { return 0.0; });
        add("directflow", [](int, int) { return 0.0; });
        add("interflow", [](int, int) { return 0.0; });
        add("river_depth", [this](int r, int c) { return sc.river(r, c) ? 1.0 : (sc.inert(r, c) ? 0.0 : NODATA); });
        add("river_width", [this](int r, int c) { return sc.river(r, c) || sc.inert(r, c) ? 5.0 : NODATA; });
        add("river_links", [](int, int) { return 0.0; });
        if (sc.flowTime) add("flow_times", sc.flowTime);
        tracerTable.resize(sc.tracers + 1);
        for (int t = 1; t <= sc.tracers; ++t) {
            add("_CONC_QD_" + std::to_string(t) + "_", [](int, int) { return 0.0; });
            add("_CONC_QI_" + std::to_string(t) + "_", [](int, int) { return 0.0; });
            TracerInfo& info = tracerTable[t];
            info.name = "tr" + std::to_string(t);
            info.evaporating = sc.evaporating;
            info.radioactive = sc.radioactive;
            info.half_time = sc.halfLife;
            info.statext = "stat";
            info.gridext = "asc";
        }
        for (const auto& n : sc.extraGrids) add(n, [](int, int) { return 0.0; });
        if (sc.distributed) {
            ownIndices.push_back(next);
            mo.registerGrid(next++, "", mo.mpiRegions, nullptr, 1, "MPIRegions", 0, 1, sc.nrows);
            ownIndices.push_back(next);
            mo.registerGrid(next++, "", mo.mpiHelper, nullptr, 1, "MPIHelper", 0, 1, sc.nrows);
        }
        writeControl();
        recession.assign(zoneCount + 1, 0.0);
        // Baseflow and its concentrations, [tracer 0..T][subbasin].
        baseflowRows.assign(sc.tracers + 1, std::vector<double>(zoneCount + 1, 0.0));
        for (auto& row : baseflowRows) baseflowPointers.push_back(row.data());
        baseflowTable = baseflowPointers.data();
    }

    ~SurfaceFixture() {
        module.reset();
        for (int i = 1; i < GRID_TABLE_SIZE; ++i)
            if (table[i].name && owned(i)) mo.releaseGrid(i);
        for (double** g : grids) mo.freeMatrix(g, 1, sc.nrows, 1, sc.ncols, sc.nrows);
        if (sc.distributed) releaseRegionsFixture(mo);
        mo.columnRanges = nullptr;
        mo.releaseAll();
        deleteGridTable(table);
    }

    bool owned(int i) const {
        for (int k : ownIndices)
            if (k == i) return true;
        return false;
    }

    void writeControl() const {
        if (sc.distributed) MPI_Barrier(MPI_COMM_WORLD);
        int rank = 0;
        MPI_Comm_rank(MPI_COMM_WORLD, &rank);
        if (rank == 0) std::ofstream("control.txt") << controlText();
        if (sc.distributed) MPI_Barrier(MPI_COMM_WORLD);
    }

    std::string controlText() const {
        std::ostringstream o;
        o << "[SurfaceRoutingModel]\n"
          << sc.flowControl << " flow control\n"
          << sc.interval << " time interval\n"
          << sc.method << " method for flowpath-calculation\n"
          << "qdsr.stat 0\nqisr.stat 0\nqbsr.stat 0\nqgsr.stat 0\n"
          << "velocity.mpr\n0\nfluxes.mpr\n0\n"
          << sc.maxErrorANL << "\n" << sc.maxStepsANL << "\n" << sc.maxErrorVelocity << "\n"
          << sc.maxStepsVelocity << "\n" << sc.minStep << "\n" << sc.maxStep << "\n"
          << "0.0 minimum flow depth\n" << sc.concentration << "\n" << "0 read storage grids\n"
          << sc.storageLine;
        return o.str();
    }

    SubmodelContext context() {
        SubmodelContext c;
        c.diag = &diag;
        c.controlFileName = "control.txt";
        c.reportInterval = 1;
        c.outputList = outputList;
        c.gridTable = table;
        c.zoneIndex = zoneIndex;
        c.zoneTable = zones;
        c.columnRanges = mo.columnRanges;
        c.zoneCount = zoneCount;
        c.maxZoneCode = zoneCount;
        c.geometry = GridGeometry{sc.ncols, sc.nrows, mo.geometry.rowFrom, mo.geometry.rowTo, 0.0, 0.0,
                                  sc.cellsize, NODATA};
        c.endDate = ModelDate{0, 23, 31, 12, 2001};
        c.outputDir = emptyDir;
        c.initialStateDir = emptyDir;
        c.cellsPerInstance = sc.distributed ? mo.cellsPerInstance : nullptr;
        c.haloSendList = sc.distributed ? mo.haloSendList : nullptr;
        c.haloReceiveList = sc.distributed ? mo.haloReceiveList : nullptr;
        c.subStepCount = sc.subSteps;
        c.landuseTable = sc.landuseTable;
        return c;
    }

    // Constructs the module; the code goes to *code (what it throws too).
    surfaceroutingclass* build(int* code) {
        *code = 0;
        try {
            module.reset(new surfaceroutingclass(code, context(), nullptr, 0));
        } catch (int c) {
            *code = c;
            return nullptr;
        }
        return module.get();
    }

    // Constructs, sets up the zones and wires the partners: the whole start.
    surfaceroutingclass& start(double kelsqd = 0.0, double kelsqi = 0.0) {
        int code = 0;
        build(&code);
        if (code != 0) throw code;
        module->initTracers(&code, sc.tracers, sc.tracers > 0 ? tracerTable.data() : nullptr, nullptr, 0);
        if (code != 0) throw code;
        std::fill(recession.begin(), recession.end(), kelsqd);
        interflowRecession.assign(zoneCount + 1, kelsqi);
        module->setBaseflow(&baseflowTable);
        module->setDirectFlowRecession(recession.data());
        module->setInterflowRecession(interflowRecession.data());
        return *module;
    }

    double** grid(const std::string& name) {
        for (int i = 1; i < GRID_TABLE_SIZE; ++i)
            if (table[i].name && name == table[i].name) return table[i].data;
        return nullptr;
    }

    bool own(int r, int c) const {
        return r >= mo.geometry.rowFrom && r <= mo.geometry.rowTo && sc.zone(r, c) != NODATA && mo.ownsCell(r, c);
    }

    // One model step: for every coupling sub-step the soil model's part
    // (pond kept, plus `rain` mm of excess on every cell), then the
    // sub-step. With tracers the test plays the soil model as it is: it
    // knows nothing of the tracer of the water handed back, and hands on an
    // evaporating tracer at the concentration its new input set
    // (`rainConcentration`) for all the water, another one as the amount
    // of the new input.
    void step(surfaceroutingclass& m, int day, int hour, const std::function<double(int, int)>& rain,
              const std::function<void(int)>& afterSubStep = nullptr) {
        double** direct = grid("directflow");
        double** pond = grid("SurfStorSiltingUp");
        m.beginSubSteps(0, hour, day, 1, 2001, 0);
        for (int j = 1; j <= sc.subSteps; ++j) {
            for (int r = mo.geometry.rowFrom; r <= mo.geometry.rowTo; ++r)
                for (int c = 1; c <= sc.ncols; ++c) {
                    if (!own(r, c)) continue;
                    const double kept = sc.river(r, c) ? 0.0 : pond[r][c];
                    const double add = rain(r, c);
                    direct[r][c] = kept + add;
                    for (int t = 1; t <= sc.tracers; ++t) {
                        const double rainC = rainConcentration ? rainConcentration(t, r, c) : 0.0;
                        double& q = grid("_CONC_QD_" + std::to_string(t) + "_")[r][c];
                        if (sc.evaporating)
                            q = kept + add > 0.0 ? rainC : 0.0;
                        else
                            q = add * rainC;
                    }
                }
            m.runSubStep(0, hour, day, 1, 2001, j);
            if (afterSubStep) afterSubStep(j);
        }
        m.endSubSteps(0, hour, day, 1, 2001, 0);
    }

    SurfaceCase sc;
    DiagStream& diag;
    modelobject mo;
    GridTableEntry* table;
    std::vector<ColumnRange> columns;
    std::unique_ptr<surfaceroutingclass> module;
    ZoneRecord zones[3];
    int zoneIndex[3] = {0, 1, 2};
    int zoneCount = 1;
    int outputList[2] = {0, 0};
    char emptyDir[2] = "";
    int size = 1;
    std::vector<double> recession, interflowRecession;
    std::vector<std::vector<double>> baseflowRows;
    std::vector<double*> baseflowPointers;
    double** baseflowTable = nullptr;
    std::vector<TracerInfo> tracerTable;  // 1..tracers
    std::function<double(int, int, int)> rainConcentration;  // (tracer, row, column)

private:
    void add(const std::string& name, const std::function<double(int, int)>& value) {
        for (const auto& o : sc.omitGrids)
            if (o == name) return;
        double** g = mo.allocMatrix(1, sc.nrows, 1, sc.ncols, sc.nrows);
        for (int r = 1; r <= sc.nrows; ++r)
            for (int c = 1; c <= sc.ncols; ++c) g[r][c] = value(r, c);
        const std::string file = name + ".asc";
        mo.registerGrid(next, file.c_str(), g, nullptr, 1, name.c_str(), 0, 1, sc.nrows);
        ownIndices.push_back(next++);
        grids.push_back(g);
    }
    int next = 1;
    std::vector<int> ownIndices;
    std::vector<double**> grids;
};
