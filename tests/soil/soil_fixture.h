// A small catchment for the soil model: 2 x 4 cells, subbasins 1..8 (one
// per cell), a flat surface at 1000 m, one soil type of equal layers, every
// grid the soil model requires, and the control file with "[unsatzon_model]"
// written from settings a test can change.
#pragma once

#include <mpi.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/GridTable.h"
#include "config/SoilTable.h"
#include "soil/Unsatzon.h"
#include "support/submodel_fixture.h"

// The items of "[unsatzon_model]" after the header, as the test sets them.
struct SoilSection {
    int method = 2;
    int interaction = 0;
    int pond = 0;
    int drainage = 0;
    int clay = 0;
    std::string iniLevel = "3";
    int controlRow = 0, controlColumn = 0;
    // Codes and rows belong together: every row has as many values as there are codes here, so a
    // test that changes one has to look at the other.
    std::string codes = "1 8";
    std::vector<std::string> rows = {"1 1", "2 2", "0.5 0.5", "2 2", "0.1 0.1", "0.3 0.3"};
    int readgrid = 0;
    std::string gwFile = "gw.asc";
    std::string thetaFile = "theta.stack";
    std::string extra;  // sections after "[unsatzon_model]"
    // Code written after gwstand.stat; the other 15 statistics files get 0.
    int gwstandCode = 0;

    // Writes the items in one fixed order. Settings go in as they stand, without any check, so a
    // test can also write values that do not fit together.
    std::string text() const {
        std::ostringstream s;
        s << "[unsatzon_model]\n1 flow control\n60 time interval\n"
          << method << " method\n" << interaction << " interaction\n" << pond << " pond\n" << drainage
          << " drainage\n" << clay << " clay\n1e-8 clay ksat\n" << iniLevel << " ini_gw_level\n";
        const char* stats[16] = {"qdrain", "gwstand", "gwn", "sb1", "sb2", "root", "infex", "pond",
                                 "qd",     "qi",      "qb",  "qg",  "gwin", "gwex", "macro", "infilt"};
        for (int i = 0; i < 16; ++i)
            s << stats[i] << ".stat " << (i == 1 ? gwstandCode : 0) << " statistics\n";
        // Entries 3 and 7 take the names a test can set; the others are called out0.asc, out1.asc
        // and so on. Only entry 3, the theta file, has write code 1.
        for (int i = 0; i < 24; ++i) {
            std::string name = "out" + std::to_string(i) + ".asc";
            if (i == 3) name = thetaFile;
            if (i == 7) name = gwFile;
            s << name << " file\n" << (i == 3 ? 1 : 0) << " write code\n";
        }
        s << controlRow << " " << controlColumn << " control point\n";
        const char* points[6] = {"qbottom.txt", "theta.txt", "hhyd.txt", "other.txt", "etr.txt", "interflow.txt"};
        for (const char* p : points) s << p << " point file\n";
        s << codes << " codes\n";
        for (const std::string& r : rows) s << r << " row\n";
        s << readgrid << " readgrid\nstorage.txt storage\n";
        // These lines belong to method 3 only and must come before the extra sections, which start
        // after the last item of this one.
        if (method == 3) s << "30 min step\nsubsteps.stat 0\nsubsteps.asc grid\n0 write code\n";
        s << extra;
        return s.str();
    }
};

// One soil type: `layers` layers of `thickness` m, van Genuchten-Mualem
// parameters below.
struct SoilParameters {
    // The constructor prints these values into the soil text with the stream's default six
    // significant digits, while referenceTheta uses them in full. A value with more digits would
    // make the two disagree slightly.
    int layers = 4;
    double thickness = 0.5;
    double thetaSat = 0.45;
    double thetaRes = 0.05;
    double alpha = 1.5;  // 1/m
    double n = 1.4;
};

// Holds everything the soil model is given by pointer. A test first adjusts grids, tables and row
// ranges, then calls construct(), which collects the pointers through context(). The vectors must
// not be resized after that, since growth could move their storage.
class SoilRun {
public:
    static constexpr int ROWS = 2;
    static constexpr int COLS = 4;

    explicit SoilRun(const SoilParameters& p = SoilParameters()) : soilParameters(p), diag("diag.xml", 4, console) {
        table = newGridTable();
        registrar.diag = &diag;
        registrar.gridTable = table;
        registrar.geometry = geometry();
        zones.assign(9, ZoneRecord());
        zones[0].code = 1;
        zoneIndex.assign(9, 0);
        // Entry p stands for code p, so the index maps each code to itself; eight equal cells give
        // each subbasin 1/8 = 0.125 of the area.
        for (int p = 1; p <= 8; ++p) {
            zones[p].code = p;
            zones[p].areaFraction = 0.125;
            zoneIndex[p] = p;
        }
        // Indexed by row number, so entry 0 is unused. Tests on several instances replace these
        // full-width ranges with their own.
        ranges.assign(ROWS + 1, ColumnRange());
        for (int r = 1; r <= ROWS; ++r) ranges[r] = ColumnRange{1, COLS};
        TestGrid& zone = grid("zonegrid_soilmodel", 0.0);
        // Numbers the cells row by row from 1: cell (2, 3) gets (2 - 1) * 4 + 3 = 7.
        for (int r = 1; r <= ROWS; ++r)
            for (int c = 1; c <= COLS; ++c) zone.data()[r][c] = (r - 1) * COLS + c;
        grid("[elevation_model]", 1000.0);
        for (const char* name : {"landuse1", "root_depth1", "vegetation_coverage_degree1", "leaf_area_index1",
                                 "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "RoughnessLength1",
                                 "pot_transpiration0", "pot_transpiration1", "real_transpiration0",
                                 "real_transpiration1", "SurfaceEvaporationResistance", "albedo",
                                 "potential_evaporation", "real_evaporation", "slope_angle", "temperature"})
            grid(name, 1.0);
        grid("soil_types", 1.0);

        soilTable.resize(2);
        // Entry 0 is not a soil. Its code is 1 with one soil, and a test that adds soil 2 sets it
        // to 2.
        soilTable[0].code = 1;
        std::ostringstream s;
        s << "1 loam { method = MultipleHorizons; layers = " << p.layers << "; thickness = " << p.thickness
          << "; ksat = 1e-6; theta_sat = " << p.thetaSat << "; theta_res = " << p.thetaRes << "; alpha = " << p.alpha
          << "; Par_n = " << p.n << "; }";
        soilTable[1].parse(&diag, s.str().c_str(), "MultipleHorizons");
    }
    // The model goes first, while the table and grids it was given still exist. Left to member
    // destruction, it would be destroyed after this body had deleted the table. The cell storage
    // in grids outlives the releases because members are destroyed last.
    ~SoilRun() {
        model.reset();
        for (int i = 1; i < GRID_TABLE_SIZE; i++)
            if (table[i].name) registrar.releaseGrid(i);
        deleteGridTable(table);
    }

    static GridGeometry geometry() {
        GridGeometry g;
        g.ncols = COLS;
        g.nrows = ROWS;
        g.rowFrom = 1;
        g.rowTo = ROWS;
        g.cellsize = 1000;
        g.nodata = -9999;
        return g;
    }

    // A grid of the table, registered at the next free entry.
    TestGrid& grid(const std::string& name, double value) {
        // The returned reference stays valid when more grids are added, because the vector moves
        // only the pointers and not the grids.
        grids.emplace_back(new TestGrid(ROWS, COLS, value));
        int i = 1;
        while (table[i].name) ++i;
        registrar.registerGrid(i, (name + ".asc").c_str(), grids.back()->data(), nullptr, 0, name.c_str(), 0, 1, ROWS);
        return *grids.back();
    }
    // Returns the first entry with this name, or nullptr when there is none, which callers index
    // without a check. After construct() it also finds grids the fixture did not register, such as
    // "directflow".
    double** data(const std::string& name) {
        for (int i = 1; i < GRID_TABLE_SIZE; ++i)
            if (table[i].name && name == table[i].name) return table[i].data;
        return nullptr;
    }
    // The same search as data(), for callers that need more than the plain grid, such as the layer
    // stack.
    const GridTableEntry* entry(const std::string& name) {
        for (int i = 1; i < GRID_TABLE_SIZE; ++i)
            if (table[i].name && name == table[i].name) return &table[i];
        return nullptr;
    }

    SubmodelContext context() {
        SubmodelContext c;
        c.diag = &diag;
        c.controlFileName = "control.txt";
        c.reportInterval = 24;
        c.gridTable = table;
        c.zoneIndex = zoneIndex.data();
        c.zoneTable = zones.data();
        c.columnRanges = ranges.data();
        // The zone table keeps its eight entries even if a test writes fewer codes into the zone
        // grid.
        c.zoneCount = 8;
        c.maxZoneCode = 8;
        c.geometry = geometry();
        // Narrows the full catchment to this instance's rows, so rowFrom and rowTo have to be set
        // before construct().
        c.geometry.rowFrom = rowFrom;
        c.geometry.rowTo = rowTo;
        c.endDate = ModelDate{0, 24, 31, 12, 2001};
        c.soilTable = soilTable.data();
        c.landuseTable = landuseTable;
        c.multilayerTable = multilayerTable;
        c.outputDir = outputDir;
        c.initialStateDir = outputDir;
        c.subStepCount = 1;
        return c;
    }

    // Writes the control file and builds the model; returns the code thrown
    // (0 when construction succeeded).
    // Collective: instance 0 writes the control file, every instance
    // starts without its model log.
    int construct(const std::string& controlText, IrrigationTableEntry* irrigation = nullptr) {
        int rank = 0, up = 0;
        // Without MPI the rank stays 0 and the barrier is skipped, so the fixture also serves
        // tests that never start MPI.
        MPI_Initialized(&up);
        if (up) MPI_Comm_rank(MPI_COMM_WORLD, &rank);
        // The temporary stream closes the file at the end of this statement, so the text is
        // complete before the barrier lets the other instances read it.
        if (rank == 0) std::ofstream("control.txt") << controlText;
        std::remove(("modell_" + std::to_string(rank) + ".log").c_str());
        if (up) MPI_Barrier(MPI_COMM_WORLD);
        console.str("");
        int error = 0;
        try {
            // Failure can arrive as a thrown int or through error, and both end up as the return
            // value. After a throw, model keeps what it held before.
            model.reset(new unsatzonmodellklasse(&error, context(), nullptr, 0, irrigation, nullptr));
        } catch (int code) {
            return code;
        }
        return error;
    }

    // Empties the buffer as it reads, so each call returns only what was written since the last
    // one.
    std::string takeConsole() {
        std::string s = console.str();
        console.str("");
        return s;
    }

    SoilParameters soilParameters;
    // Must stay declared before diag, whose constructor receives this stream; members are built in
    // order of declaration.
    std::ostringstream console;
    DiagStream diag;
    // Owned by the fixture and deleted in the destructor, after its entries are released.
    GridTableEntry* table = nullptr;
    modelobject registrar;
    std::vector<ZoneRecord> zones;
    std::vector<int> zoneIndex;
    std::vector<ColumnRange> ranges;
    std::vector<std::unique_ptr<TestGrid>> grids;
    std::vector<SoilTypeEntry> soilTable;
    std::unique_ptr<unsatzonmodellklasse> model;
    char outputDir[8] = "";
    int rowFrom = 1, rowTo = ROWS;  // the instance's rows
    LanduseTableEntry* landuseTable = nullptr;
    MultilayerLanduseEntry* multilayerTable = nullptr;
};

// Water content of the van Genuchten-Mualem retention curve at the 30
// suction steps of the soil look-up, linearly interpolated in suction in
// between (m of water).
inline double referenceTheta(const SoilParameters& p, double suction) {
    // Entry 0 only pads the array, so that the 30 steps have the indices 1 to 30.
    static const double steps[31] = {0.0,  0.0,  0.0005, 0.001, 0.002, 0.005, 0.007, 0.01, 0.02, 0.03, 0.05,
                                     0.07, 0.1,  0.15,   0.2,   0.3,   0.4,   0.6,   0.8,  1.2,  1.6,  2.6,
                                     3.45, 6.9,  20.0,   35.0,  50.0,  75.0,  100.0, 125.0, 150.0};
    const double m = 1.0 - 1.0 / p.n;
    auto vg = [&](int i) {
        // The last step is set to the residual content instead of the curve's value, so between
        // 125 and 150 m the result runs linearly down to thetaRes.
        if (i >= 30) return p.thetaRes;
        return p.thetaRes + (p.thetaSat - p.thetaRes) * std::pow(1.0 + std::pow(p.alpha * steps[i], p.n), -m);
    };
    if (suction <= 0.0) return p.thetaSat;
    if (suction >= steps[30]) return p.thetaRes;
    int i = 1;
    while (steps[i + 1] < suction) ++i;
    const double f = (suction - steps[i]) / (steps[i + 1] - steps[i]);
    return (1.0 - f) * vg(i) + f * vg(i + 1);
}
