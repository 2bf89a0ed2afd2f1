// Construction of the groundwater model: [groundwater_flow],
// [groundwater_tuning] and [lake_model], the input grids, the layer grids it
// registers and their start values, the control-point file; its release.
#include "soil/Gwflow.h"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

#include "base/ControlSections.h"
#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/MPIDistribution.h"
#include "base/interrupt.h"
#include "config/SoilTable.h"
#include "framework/CellLoop.h"
#include "framework/GridNames.h"
#include "framework/ModuleServices.h"
#include "framework/SectionItems.h"
#include "framework/submodelStandIn.h"
#include "soil/GroundwaterKernels.h"

namespace {

const char* const MODULE = "groundwater_flow";

std::string layerName(const char* prefix, int l) { return std::string(prefix) + std::to_string(l); }

}  // namespace

// Nothing is constructed when only routing runs, when HRU mode has no records, or when there is no
// grid table; the members then keep their defaults.
gwflowclass::gwflowclass(int* errorCode, const SubmodelContext& context, StatisticRegistryEntry*, int,
                         IrrigationTableEntry* table)
    : teilmodellklasse(context, MODULE, true) {
    constructModule(errorCode, [&] {
        irrigationTable = table;
        const bool hruWithoutData = hruMode != 0 && (!hruRecords || hruRecords->empty());
        if (!continueSection(!routingOnly && !hruWithoutData && gridTable)) return;
        readSectionOrClose([&] { construct(); }, [] {});
    });
}

// Frees only this array, and delete[] on a null pointer does nothing; the registered grids are
// released in releaseAll.
gwflowclass::~gwflowclass() { delete[] layerRowValues_; }

// The order matters: the layer count from readSection sizes the layer vector, takeGrids rewrites
// the thickness of layer 1 before checkInputs tests it, the input is checked before new grids are
// registered, the aquifer is built on the finished layer grids, and initLakes needs the pond flag
// that readSection set.
void gwflowclass::construct() {
    // A grid index of 0 counts as not found, here and in the other findGrid tests.
    if (!mpiRegions)
        if (const int i = findGrid(gridname::MPI_REGIONS, true)) mpiRegions = gridTable[i].data;
    if (!mpiHelper)
        if (const int i = findGrid(gridname::MPI_HELPER, true)) mpiHelper = gridTable[i].data;
    *diag << "file " << "Gwflow" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";

    readSection();
    readTuning();
    settings.flowControl = flowControl;
    // At least one sub-step, because warnUnstableRowSolve divides the time interval by this count.
    settings.subStepCount = std::max(1, subStepCount);
    settings.timeIntervalMinutes = timeInterval;

    // Layers are counted from 1, so the vector has one extra element and element 0 stays unused.
    std::vector<GroundwaterLayerGrids> layers(static_cast<std::size_t>(settings.layerCount) + 1);
    takeGrids(layers);
    checkInputs(layers);
    registerLayerGrids(layers);
    if (settings.method == 2) warnUnstableRowSolve(layers);
    aquifer = std::make_unique<GroundwaterAquifer>(*this, settings, coupling, layers);
    prepareControlPoint();
    initLakes("[lake_model]");
}

// The solver settings: another method would never solve the heads, a
// relaxation of 2 or more or a time weighting outside 0..1 lets the point
// iteration diverge, and a limit or tolerance that is not above 0 never lets
// the iteration start or stop.
void gwflowclass::checkSettings() {
    auto refuse = [&](const char* label, const std::string& found, const char* rule) {
        fatalError(diag,
                   std::string("FATAL: error in control file, ") + label + "; " + MODULE + ": " + rule + ", found " +
                       found + "!",
                   ErrorCode::MissingValue);
    };
    auto text = [](double v) {
        std::ostringstream o;
        o << v;
        return o.str();
    };
    if (settings.method != 1 && settings.method != 2)
        refuse("method in ", std::to_string(settings.method), "the method must be 1 (point iteration) or 2 (row solve)");
    if (settings.maxIterations < 1)
        refuse("maxiter in ", std::to_string(settings.maxIterations), "the value must be at least 1");
    // The comparison is negated as a whole, so NaN is refused as well; infinity fails isfinite.
    if (!(std::isfinite(settings.maxError) && settings.maxError > 0.0))
        refuse("maxerror_allowed in ", text(settings.maxError), "the value must be a finite number above 0");
    if (!(std::isfinite(settings.alpha) && settings.alpha >= 0.0 && settings.alpha <= 1.0))
        refuse("alpha in ", text(settings.alpha), "the value must lie between 0 and 1");
    if (!(std::isfinite(settings.relaxation) && settings.relaxation < 2.0))
        refuse("sor-parameter in ", text(settings.relaxation),
               "the value must be 0 (adaptive relaxation) or lie between 0 and 2");
}

// The values are read by position, so the calls must keep the order of the lines in the control
// file. The handle is closed at the end, and readTuning and initLakes each open the file again.
void gwflowclass::readSection() {
    char line[TEXT_BUFFER];
    FILE* f = controlFile;
    readValue(f, "%d", &settings.method, "method in ", line);
    readValue(f, "%d", &settings.maxIterations, "maxiter in ", line);
    readValue(f, "%lf", &settings.maxError, "maxerror_allowed in ", line);
    readValue(f, "%lf", &settings.alpha, "alpha in ", line);
    readValue(f, "%lf", &settings.relaxation, "sor-parameter in ", line);
    readValue(f, "%d", &gridReadSwitch, GRID_READ_LABEL, line);
    readValue(f, "%d", &settings.layerCount, "number of layers in ", line);
    checkSettings();
    // Later code uses layers[1] without a test and sizes its vectors from this count, so a count
    // below 1 has to stop here.
    if (settings.layerCount < 1) {
        fatalError(diag,
                   std::string("FATAL: in modul ") + MODULE + ": number of layers in [" + MODULE + "] is " +
                       std::to_string(settings.layerCount) + "; at least one aquifer layer is needed",
                   ErrorCode::MissingValue);
    }
    readTwoValues(f, "%d%d", &controlRow, &controlColumn, "control_row/column for control point fluxes in ", line);
    char name[TEXT_BUFFER] = "";
    readValue(f, "%2400s", name, "name of the control point file  ", line);
    // The initializer zero-fills the whole of name, so the full-length copy reads only defined
    // bytes; controlPointFile must hold at least TEXT_BUFFER bytes.
    std::memcpy(controlPointFile, name, TEXT_BUFFER);
    prependPath(outputDir ? outputDir : "", controlPointFile);

    // Row 0 passes this test and means that no control point is wanted: ownsControlCell then
    // returns false and no file is written.
    if (controlRow < 0 || controlRow > geometry.nrows) {
        std::ostringstream m;
        m << "FATAL: in modul " << MODULE << ":\n" << "row index (" << controlRow << ") for output-cell must be between "
          << 1 << " and " << geometry.nrows << " (Input as row col) or 0 0 ";
        fatalError(diag, m.str(), ErrorCode::ControlPointRow);
    }
    if (controlColumn < 0 || controlColumn > geometry.ncols) {
        std::ostringstream m;
        m << "FATAL: in modul " << MODULE << ":\n" << "column index (" << controlColumn
          << ") for output-cell must be between " << 1 << " and " << geometry.ncols << " (Input as row col) ";
        fatalError(diag, m.str(), ErrorCode::ControlPointColumn);
    }
    // ownsControlCell tests only the row before it indexes mpiRegions with the column, and columns
    // start at 1, so a row without a column is switched off here.
    if (controlRow > 0 && controlColumn == 0) {
        *diag << "WARNING: in modul " << MODULE << ": control point row " << controlRow
              << " without a column; no control-point fluxes are written" << "[end-entry]";
        controlRow = 0;
    }

    // The optional Use-Pond line: its first character, "0" or "1".
    const long lineStart = std::ftell(f);
    // The line is recognised by reading one character ahead. After a 0 or 1 the rest of the line
    // is consumed; after anything else the position goes back to the line start, so that the
    // output table below reads that line whole.
    const int first = std::fgetc(f);
    if (first == '1' || first == '0') {
        if (!std::fgets(line, TEXT_BUFFER - 1, f)) line[0] = '\0';
        usePond = first == '1' ? 1 : 0;
        if (usePond) {
            const int p = findGrid(gridname::PONDING_STORAGE, true);
            // The flag and the pointer are set together, because startHead in registerLayerGrids
            // reads coupling.pond on the strength of the flag alone.
            pondGridFlag = p > 0 ? 1 : 0;
            if (p > 0) coupling.pond = gridTable[p].data;
            *diag << "INFO: in modul " << MODULE << ": Use-Pond-Flag is " << usePond
                  << (p > 0 ? "\n POND-Grid was found --> PONDs will be used in GW-Model"
                            : "\n POND-Grid was not found --> no PONDs will be used in GW-Model")
                  << "[end-entry]";
        } else {
            *diag << "INFO: in modul " << MODULE << ": Use-Pond-Flag is " << usePond
                  << "; --> no PONDs will be used in GW-Model" << "[end-entry]";
        }
    } else {
        usePond = 0;
        std::fseek(f, lineStart, SEEK_SET);
        *diag << "INFO: in modul " << MODULE << ": no POND-Grid will be used because Use-Pond-Flag is not present"
              << "[end-entry]";
    }

    // The item tables below hold addresses of these elements, so the vector gets its final size
    // before the loop and must not grow inside it.
    outputs.assign(static_cast<std::size_t>(settings.layerCount) + 1, LayerOutputs());
    SectionItemReader items(*this);
    for (int l = 1; l <= settings.layerCount; ++l) {
        LayerOutputs& o = outputs[l];
        const SectionItemEntry table[] = {
            {&o.heads, "name of grid with hydraulic heads in ", "Writegrid (hydraulic heads) in ", nullptr, nullptr},
            {&o.flowX, "name of grid with x-transmissivities in ", "Writegrid x-transmissivities in ", nullptr, nullptr},
            {&o.flowY, "name of grid with y-transmissivities in ", "Writegrid y-transmissivities in ", nullptr, nullptr},
            {&o.balance, "name of grid with balances in ", "Writegrid balances in ", nullptr, nullptr},
        };
        items.table(table);
        // Derived after the table has been read, since it is built from the heads file name;
        // heads.grd becomes heads_old.grd.
        o.headsOld = gwk::oldHeadsFileName(o.heads.fileName);
    }
    requireSectionEnd(*this, f, "[groundwater_flow]");
    FILE* closing = controlFile;
    // The member is cleared before the close, so a failing close leaves no stale handle behind for
    // later cleanup to close a second time.
    controlFile = nullptr;
    if (std::fclose(closing) != 0)
        fatalError(diag, std::string("FATAL: error closing ") + controlFileName, ErrorCode::FileClose);
}

// Reads one optional setting. Without the section, or without a usable line in it,
// frozenDepthScaling keeps its present value; when several lines are valid, the last one wins.
void gwflowclass::readTuning() {
    controlFile = std::fopen(controlFileName, "r");
    // The code below uses the handle without another test, so it relies on this call not
    // returning.
    if (!controlFile) fatalError(diag, std::string("FATAL: error opening ") + controlFileName, ErrorCode::FileOpen);
    if (findSection("[groundwater_tuning]", false)) {
        char line[TEXT_BUFFER];
        while (std::fgets(line, TEXT_BUFFER - 1, controlFile)) {
            const std::size_t length = std::strlen(line);
            // A line too long for the buffer also arrives without its newline and ends the section
            // in the same way.
            if (length == 0 || line[length - 1] != '\n') break;  // a last line without end is not taken
            const char* p = line;
            while (*p == ' ' || *p == '\t') ++p;
            // Leading blanks are already skipped, so a line of spaces or tabs counts as empty too.
            if (std::strspn(p, "\r\n") == std::strlen(p)) break;  // an empty line ends the section
            // The name itself is 18 characters long, and it may stand anywhere in the line.
            if (std::strlen(p) < 18 || !std::strstr(p, "frozenDepthScaling")) continue;
            const char* equals = std::strchr(p, '=');
            char* end = nullptr;
            const double value = equals ? std::strtod(equals + 1, &end) : 0.0;
            // strtod leaves end at its starting point when it converts nothing; it does accept
            // words such as inf and nan, which the finite test turns away. Text after the number
            // is ignored, so "= 1.5 m" gives 1.5.
            if (!equals || end == equals + 1 || !std::isfinite(value)) {
                *diag << "WARNING: in modul " << MODULE << ": the line \"frozenDepthScaling\" of [groundwater_tuning]"
                      << " holds no number after \"=\"; frozenDepthScaling stays " << settings.frozenDepthScaling
                      << "[end-entry]";
                continue;
            }
            settings.frozenDepthScaling = value;
        }
    }
    FILE* closing = controlFile;
    controlFile = nullptr;
    if (std::fclose(closing) != 0)
        fatalError(diag, std::string("FATAL: control file \"") + controlFileName + "\" cannot be closed",
                   ErrorCode::FileClose);
}

// For grids the model cannot do without: the index is used untested, whereas optional grids go
// through findGrid first.
double** gwflowclass::input(const std::string& name) { return gridTable[getGridIndex(name.c_str())].data; }

// The pointers taken here are those of the grid table, not copies, so a write through them changes
// the grid for every other user of the table.
void gwflowclass::takeGrids(std::vector<GroundwaterLayerGrids>& layers) {
    coupling.zone = zoneGrid;
    coupling.elevation = input("[elevation_model]");
    input("groundwater_recharge");
    const int distanceIndex = getGridIndex("groundwater_distance");
    coupling.distance = gridTable[distanceIndex].data;
    double** soilTypes = input("soil_types");
    baseflowIndex_ = getGridIndex("baseflow");
    coupling.baseflow = gridTable[baseflowIndex_].data;
    // Without relative cell areas these grids are not requested, and warnUnstableRowSolve falls
    // back to the uniform cell size.
    if (relCellArea) {
        coupling.cellSizeX = input("CellSizeX");
        coupling.cellSizeY = input("CellSizeY");
    }
    // The glacierized-cells grid takes precedence over ice_firn. With neither, coupling.glacier is
    // left unset, which is why checkInputs tests the pointer first.
    if (const int g = findGrid(gridname::GLACIERIZED_CELLS, true))
        coupling.glacier = gridTable[g].data;
    else if (const int i = findGrid("ice_firn", true))
        coupling.glacier = gridTable[i].data;

    const int L = settings.layerCount;
    for (int l = 1; l <= L; ++l) {
        GroundwaterLayerGrids& g = layers[l];
        g.thickness = input(layerName("aquifer_thickness_", l));
        g.kx = input(layerName("gw_k_x_", l));
        g.ky = input(layerName("gw_k_y_", l));
        g.storage = input(layerName("gw_storage_coeff_", l));
        g.fixedHead = input(layerName("gw_boundary_fix_h_", l));
        g.fixedInflow = input(layerName("gw_boundary_fix_q_", l));
    }
    // One leakance grid fewer than there are layers, since the lowest layer has none below it;
    // with a single layer the loop does not run.
    for (int l = 1; l < L; ++l) layers[l].leakance = input(layerName("gw_kolmation_", l));

    // Layer 1 of the aquifer is the soil column of the soil model.
    const double nodata = geometry.nodata;
    double** b1 = layers[1].thickness;
    // Entry 0 of the soil table supplies the number of types, so valid codes run from 1 to that
    // number. Without a table the number is 0 and every own cell of layer 1 becomes nodata.
    const int types = soilTable ? soilTable[0].getCode() : 0;
    forEachOwnCell(ownCellsOf(*this), [&](int r, int c) {
        // Nodata is mapped to 0 before the cast, and 0 fails the s >= 1 test in the next line.
        const int s = soilTypes[r][c] > nodata ? static_cast<int>(soilTypes[r][c]) : 0;
        // The old thickness only decides whether the cell has data; its value is replaced by the
        // total depth of the soil type.
        b1[r][c] = (b1[r][c] > nodata && s >= 1 && s <= types) ? soilTable[s].totalDepth : nodata;
    });
    // Only own cells were rewritten, so the rows shared with neighbouring ranks would otherwise
    // still hold the old thickness.
    MPIExchangeGridHalo(this, 0, b1);

    const bool permafrost = findGrid("PermafrostThawDepth", true) && findGrid("SnowFreeDaysGrid", true) &&
                            findGrid("ThawCoeffPermaFrost", true);
    // The frozen depth is taken only when ThawDepthTMod exists and at least one of the three
    // permafrost grids is absent.
    if (!permafrost && findGrid("ThawDepthTMod", true)) coupling.frozenDepth = input("frozenSoilInGroundwater");
    // Surface storage is likewise taken only while DirectRunoffSiltingUp is absent; startHead uses
    // it when there is no pond grid.
    if (findGrid(gridname::SILTING_UP_SURFACE_STORAGE, true) && !findGrid("DirectRunoffSiltingUp", true))
        coupling.surfaceStorage = input(gridname::SILTING_UP_SURFACE_STORAGE);
    if (!pondGridFlag) coupling.pond = nullptr;
}

// A storage coefficient at or below 0 makes the solvers divide by zero and
// spreads NaN through the layer: such input stops the run where it is read.
void gwflowclass::checkInputs(const std::vector<GroundwaterLayerGrids>& layers) {
    const double nodata = geometry.nodata;
    for (int l = 1; l <= settings.layerCount; ++l) {
        const GroundwaterLayerGrids& g = layers[l];
        FirstCellError error;
        forEachOwnCell(ownCellsOf(*this, zoneGrid), [&](int r, int c) {
            // Cells fully under ice are exempt, so they may hold any input value.
            if (coupling.glacier && coupling.glacier[r][c] >= 1.0) return;
            const double s = g.storage[r][c];
            // Written as !(s > 0.0) because NaN would slip through s <= 0.0.
            if (!(s > 0.0) || !std::isfinite(s) || !std::isfinite(g.kx[r][c]) || !std::isfinite(g.ky[r][c]) ||
                (g.thickness[r][c] > nodata && !std::isfinite(g.thickness[r][c])))
                error.record(r, c, ErrorCode::GroundwaterAquiferInput);
        });
        std::ostringstream m;
        if (error.any()) {
            const int r = error.failedRow(), c = error.failedColumn();
            m << "FATAL: in modul " << MODULE << ": layer " << l << ", row " << r << ", column " << c
              << ": the storage coefficient (" << g.storage[r][c] << ") must be above 0 and the conductivities ("
              << g.kx[r][c] << ", " << g.ky[r][c] << ") and the thickness finite on every cell with data";
        }
        // Called outside the if, so a rank without a bad cell also takes part, with an empty
        // message. It comes once per layer, so the lowest faulty layer is reported first.
        raiseFirstCellErrorOfAll(diag, error, m.str(), geometry.ncols);
    }
}

// Rank 0 holds the whole raster. Another rank holds its own rows, with halo one more on each side,
// clipped to the raster: rows 41 to 80 of 200 become 40 to 81. The bounds go back to the caller,
// who must hand the same pair to keep.
double** gwflowclass::newGrid(bool halo, int& rowFrom, int& rowTo) {
    rowFrom = geometry.rowFrom;
    rowTo = geometry.rowTo;
    if (rank == 0) {
        rowFrom = 1;
        rowTo = geometry.nrows;
    } else if (halo) {
        rowFrom = std::max(1, rowFrom - 1);
        rowTo = std::min(geometry.nrows, rowTo + 1);
    }
    double** g = allocMatrix(rowFrom, rowTo, 1, geometry.ncols, geometry.nrows);
    // Cells that fill does not visit, such as those outside the own zone cells, keep this nodata
    // value.
    for (int r = rowFrom; r <= rowTo; ++r)
        for (int c = 1; c <= geometry.ncols; ++c) g[r][c] = geometry.nodata;
    return g;
}

// Hands the grid to ownedGrids_, which releases it in releaseAll, and returns the table index it
// received. The search for the next entry starts just after that index.
int gwflowclass::keep(const std::string& fileName, double** grid, const char* name, int writeCode, int rowFrom,
                      int rowTo) {
    OwnedGrid g;
    g.data = grid;
    g.rowFrom = rowFrom;
    g.rowTo = rowTo;
    nextIndex_ = ownedGrids_.keep(*this, g, fileName, name, writeCode, 0, nextIndex_) + 1;
    return nextIndex_ - 1;
}

void gwflowclass::registerLayerGrids(std::vector<GroundwaterLayerGrids>& layers) {
    // Each layer's grids take the entries from the first free one on; a
    // table without room for all of them stops before any is registered.
    nextIndex_ = claimGridEntry(*this, 1, TABLE_FULL);
    // Each pass of the layer loop calls keep 11 times, whichever way the heads are obtained;
    // GRIDS_PER_LAYER has to cover that number when a grid is added.
    requireGridEntries(*this, nextIndex_, GRIDS_PER_LAYER * settings.layerCount, TABLE_FULL);
    const OwnCells own = ownCellsOf(*this, zoneGrid);
    // Writes own cells only, so a grid with halo rows needs an exchange afterwards.
    auto fill = [&](double** g, auto&& value) { forEachOwnCell(own, [&](int r, int c) { g[r][c] = value(r, c); }); };
    // The distance is added to the elevation, so a water table 2 m below ground is stored as -2.
    // Where it lies within 1 mm of the surface, ponded water is put on top: elevation 250,
    // distance 0 and a pond of 30 give 250.03. The pond grid takes precedence over surface
    // storage.
    auto startHead = [&](int r, int c) {
        const double d = coupling.distance[r][c];
        double h = coupling.elevation[r][c] + d;
        if (std::fabs(d) < 0.001) {
            if (pondGridFlag)
                h += 0.001 * coupling.pond[r][c];
            else if (coupling.surfaceStorage && coupling.surfaceStorage[r][c] > 0.0)
                h += 0.001 * coupling.surfaceStorage[r][c];
        }
        return h;
    };
    int r1 = 0, r2 = 0;
    for (int l = 1; l <= settings.layerCount; ++l) {
        GroundwaterLayerGrids& g = layers[l];
        const LayerOutputs& o = outputs[l];
        const std::string n = std::to_string(l);
        if (gridReadSwitch == 1) {
            // Stays alive for the whole block, so it spans both reads below.
            const ReadBecause because(*this, GRID_READ_LABEL, gridReadSwitch);
            for (auto* target : {&g.head, &g.headOld}) {
                double** grid = nullptr;
                const std::string& file = target == &g.head ? o.heads.fileName : o.headsOld;
                readGrid(file.c_str(), &grid, 1, 1, 1, 0.0, 1, 1, 0, 1, 0);
                // keep needs the row bounds of the grid just read; they follow the same rule as
                // newGrid with halo.
                r1 = geometry.rowFrom, r2 = geometry.rowTo;
                if (rank == 0) r1 = 1, r2 = geometry.nrows;
                else r1 = std::max(1, r1 - 1), r2 = std::min(geometry.nrows, r2 + 1);
                *target = grid;
                outputIndices_.push_back(
                    keep(file, grid, (target == &g.head ? "gw_head_" + n : "gw_head_old_" + n).c_str(), o.heads.writeCode, r1, r2));
            }
        } else {
            g.head = newGrid(true, r1, r2);
            // startHead does not depend on the layer, so without read-in all layers start from the
            // same head.
            fill(g.head, startHead);
            MPIExchangeGridHalo(this, 0, g.head);
            outputIndices_.push_back(keep(o.heads.fileName, g.head, ("gw_head_" + n).c_str(), o.heads.writeCode, r1, r2));
            g.headOld = newGrid(true, r1, r2);
            // Equal to the present head, so the first step sees no previous change.
            fill(g.headOld, [&](int r, int c) { return g.head[r][c]; });
            MPIExchangeGridHalo(this, 0, g.headOld);
            outputIndices_.push_back(keep(o.headsOld, g.headOld, ("gw_head_old_" + n).c_str(), o.heads.writeCode, r1, r2));
        }
        // Evaluates value at once, so whatever it reads must already be filled: head before the
        // copies made from it, and the upper limit of the layer above before that of this layer.
        auto made = [&](bool halo, const std::string& file, const std::string& name, int code, auto&& value) {
            double** grid = newGrid(halo, r1, r2);
            fill(grid, value);
            if (halo) MPIExchangeGridHalo(this, 0, grid);
            const int index = keep(file, grid, name.c_str(), code, r1, r2);
            // rfind with position 0 tests for a prefix. Only flows and balances join the output
            // list here; the heads were added above, and the transmissivities, leakage and upper
            // limits are left out.
            if (name.rfind("gw_flow_", 0) == 0 || name.rfind("gw_balance", 0) == 0) outputIndices_.push_back(index);
            return grid;
        };
        auto head = [&](int r, int c) { return g.head[r][c]; };
        auto zero = [](int, int) { return 0.0; };
        const std::string oo = "gw_head_old_old_" + n;
        g.headPreviousStep = made(true, oo, oo, 0, head);
        g.previousIterate = made(false, oo, oo, 0, head);
        const std::string tx = "gw_transmissivity_x_" + n, ty = "gw_transmissivity_y_" + n;
        // Saturated thickness times conductivity: thickness 10, distance -2 and 0.0001 m/s give
        // 0.0008 m^2/s.
        g.transX = made(true, tx, tx, 0, [&](int r, int c) { return (g.thickness[r][c] + coupling.distance[r][c]) * g.kx[r][c]; });
        g.transY = made(true, ty, ty, 0, [&](int r, int c) { return (g.thickness[r][c] + coupling.distance[r][c]) * g.ky[r][c]; });
        g.flowX = made(true, o.flowX.fileName, "gw_flow_x_" + n, o.flowX.writeCode, zero);
        g.flowY = made(true, o.flowY.fileName, "gw_flow_y_" + n, o.flowY.writeCode, zero);
        g.balance = made(false, o.balance.fileName, "gw_balance" + n, o.balance.writeCode, zero);
        const std::string lk = "gw_leakage_" + n, top = "aquifer_upper_limit" + n;
        g.leakage = made(false, lk, lk, 0, zero);
        const GroundwaterLayerGrids* above = l > 1 ? &layers[l - 1] : nullptr;
        // The top of a layer is the base of the one above, so layers must be made in ascending
        // order. With elevation 250 and thicknesses 2 and 15, the tops of layers 1 to 3 are 250,
        // 248 and 233.
        g.upperLimit = made(true, top, top, 0, [&](int r, int c) {
            return above ? above->upperLimit[r][c] - above->thickness[r][c] : coupling.elevation[r][c];
        });
    }
}

// The explicit north-south term of the row solver is stable only for
// sub-steps below about S dy^2 / (2 T).
void gwflowclass::warnUnstableRowSolve(const std::vector<GroundwaterLayerGrids>& layers) {
    // Minutes to seconds: an interval of 60 minutes in 4 sub-steps gives 900 s.
    const double dt = 60.0 * settings.timeIntervalMinutes / settings.subStepCount;
    for (int l = 1; l <= settings.layerCount; ++l) {
        const GroundwaterLayerGrids& g = layers[l];
        // A rank without data cells keeps infinity, which cannot lower the minimum over all ranks.
        double limit = std::numeric_limits<double>::infinity();
        forEachOwnCellInOrder(ownCellsOf(*this, zoneGrid), [&](int r, int c) {
            const double dy = coupling.cellSizeY ? coupling.cellSizeY[r][c] : geometry.cellsize;
            // The transmissivity is taken at full thickness, as for a confined cell.
            if (g.thickness[r][c] > geometry.nodata)
                limit = std::min(limit, gwk::largestStableSubStep(g.storage[r][c], dy, g.thickness[r][c] * g.ky[r][c]));
        });
        double global = limit;
        // A collective call, once per layer: every rank must arrive here with the same layer count
        // and method, or the others wait for it.
        MPI_Allreduce(&limit, &global, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
        if (dt > global)
            *diag << "WARNING: in modul " << MODULE << ": layer " << l << ": the sub-step of " << dt
                  << " s exceeds " << global
                  << " s, the largest sub-step for which the row solver (method 2) stays stable" << "[end-entry]";
    }
}

// True on the rank that records the control point. The row range is tested before mpiRegions is
// read, since a rank need not hold other rows; without that grid the row range alone decides.
bool gwflowclass::ownsControlCell() const {
    if (controlRow <= 0) return false;
    if (controlRow < geometry.rowFrom || controlRow > geometry.rowTo) return false;
    return !mpiRegions || mpiRegions[controlRow][controlColumn] == rank;
}

void gwflowclass::prepareControlPoint() {
    if (!ownsControlCell()) return;
    const int L = settings.layerCount;
    controlCapacity = gwk::controlPointCapacity(L);
    controlRecords.assign(static_cast<std::size_t>(controlCapacity), ControlPointRecord());
    // Six values per layer match the six columns per layer in the header line below and the 48
    // bytes per layer that controlPointCapacity counts.
    for (ControlPointRecord& rec : controlRecords) rec.values.assign(6 * static_cast<std::size_t>(L) + 1, 0.0);
    controlRowsHeld = 0;
    // Opening for writing empties an existing file; only the header goes in now, and the rows
    // follow through writeControlPointFluxes.
    FILE* f = std::fopen(controlPointFile, "wt");
    if (!f)
        fatalError(diag, "FATAL: error opening file for gw-fluxes (single point) \n-> check disk space or user rights\n",
                   ErrorCode::PointFileOpen);
    std::fprintf(f, "YY\tMM\tDD\tHH\tcontrol_point_fluxes[%d][%d]", controlRow, controlColumn);
    for (int l = 1; l <= L; ++l)
        std::fprintf(f, "[lr: %d, 1]\t[lr: %d, 2]\t[lr: %d, 3]\t[lr: %d, 4]\t[lr: %d, up]\t[lr: %d, down]\t", l, l, l, l,
                     l, l);
    std::fprintf(f, "\n");
    // The header may still sit in the buffer, so a full disk can show up only at the close.
    if (std::fclose(f) != 0)
        fatalError(diag, "FATAL: error opening file for gw-fluxes (single point) \n-> check disk space or user rights\n",
                   ErrorCode::PointFileOpen);
}

// Lakes are optional: without a lake grid the section is not even looked for. With one, a flow
// control of 0 ends the setup early, and any other value requires the pond flag, the pond grid and
// a valid initialization method.
void gwflowclass::initLakes(const char* sectionName) {
    if (!findGrid(gridname::LAKE_CODES, true)) {
        *diag << "INFO: no LAKE-grid was found in " << moduleName << "\n"
              << "Lake modelling is switched off for " << moduleName << ".\n" << "[end-entry]";
        return;
    }
    controlFile = std::fopen(controlFileName, "r");
    if (!controlFile) fatalError(diag, std::string("FATAL: error opening ") + controlFileName, ErrorCode::FileOpen);
    char line[TEXT_BUFFER];
    try {
        findSection(sectionName, true);
        readValue(controlFile, "%d", &lakeFlowControl, "flow control parameter for ", line);
        // HRU mode overrides the value just read, so lakes are off there whatever the control file
        // says.
        if (hruMode) lakeFlowControl = 0;
        if (lakeFlowControl == 0) {
            closeControlFileQuietly();
            return;
        }
        if (usePond != 1) {
            fatalError(diag,
                       std::string("FATAL: \n=======================================\n") + "!!!! ERROR !!!! \n\n" +
                           "Error in initialization method for " + sectionName + ".\n" + "pond_use must be set in " +
                           moduleName + "\n" + "for using the " + sectionName +
                           "\n\n=======================================\n",
                       ErrorCode::GroundwaterLakeSettings);
        }
        readValue(controlFile, "%d", &lakeInitMethod, "initialization method for ", line);
    } catch (...) {
        closeControlFileQuietly();
        throw;
    }
    FILE* closing = controlFile;
    controlFile = nullptr;
    if (std::fclose(closing) != 0)
        fatalError(diag,
                   std::string("FATAL: error closing ") + controlFileName + "after reading initialization method for " +
                       sectionName,
                   ErrorCode::FileClose);
    getGridIndex(gridname::LAKE_CODES);
    // The pond flag tested above only says what the control file asks for; the grid itself can
    // still be absent.
    if (!findGrid(gridname::PONDING_STORAGE, true)) {
        fatalError(diag,
                   std::string("FATAL: \n=======================================\n") + "!!!! ERROR !!!! \n\n" +
                       "\nLAKE-grid was found, but no POND-Grid. For using lakes," + "\nboth grids must be present." +
                       "\n\n=======================================\n",
                   ErrorCode::FileOpen);
    }
    // Tested after the file has been closed, so a refusal here leaves no handle open.
    if (lakeInitMethod != 1 && lakeInitMethod != 2) {
        fatalError(diag,
                   std::string("FATAL: \n=======================================\n") + "!!!! ERROR !!!! \n\n " +
                       "Error in initialization method for " + sectionName + ".\n" + "Lake initialization method (" +
                       std::to_string(lakeInitMethod) + ") not valid.\n" +
                       "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n" +
                       "In either case, theta_soil will be set to saturation,\n" +
                       "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n" +
                       "will be set to 0." + "\n\n=======================================\n",
                   ErrorCode::GroundwaterLakeSettings);
    }
}

// Without flow control the pointer is ignored; otherwise it is stored as it is, and releaseAll
// does not free what it points to.
void gwflowclass::setReinfiltrationRecords(ReinfiltrationRecord* records) {
    if (flowControl) reinfiltrationRecords = records;
}
void gwflowclass::setTotalRunoff(double*** runoff) {
    if (flowControl) totalRunoff = runoff;
}
// The member keeps the count as given, while the settings of the module and of an existing aquifer
// get at least 1. Before construct there is no aquifer to update.
void gwflowclass::setSubStepCount(int count) {
    subStepCount = count;
    settings.subStepCount = std::max(1, count);
    if (aquifer) aquifer->settings.subStepCount = settings.subStepCount;
}

// Control-point rows still in the buffer are written before the records are cleared, and the
// aquifer goes before the grids it was built on. The base class releases its own part last, with
// or without flow control.
void gwflowclass::releaseAll() {
    releaseTracers();
    if (flowControl > 0) {
        if (controlRowsHeld > 0 && state == 1) writeControlPointFluxes(nullptr, controlPointFile, controlRowsHeld, controlRecords);
        controlRecords.clear();
        aquifer.reset();
        ownedGrids_.releaseAll(*this);
    }
    modelobject::releaseAll();
}
