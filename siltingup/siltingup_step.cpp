// One step of the silting-up model: the cells in parallel (each reads and
// writes only its own cell), then on the calling thread the response-unit
// copy, the statistics and the outputs.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "config/HydrologicResponseUnits.h"
#include "config/LanduseTable.h"
#include "config/SoilTable.h"
#include "config/tracer_ini_class.h"
#include "siltingup/siltingup.h"
#include "statistics/zonalstatistic.h"

namespace {

// The variables that method 3 sets per cell, by name as the expressions
// use them, and the ones it reads back.
const std::string CELL_NAMES[18] = {"A", "B", "C", "D", "E", "F", "G", "H", "I",
                                    "J", "K", "L", "M", "N", "O", "P", "Q", "R"};
// Q is used twice. It is also the seventeenth of the cell names, so the first pass sees the energy
// left from the step before; the updated energy then replaces it, and the second pass works with
// that.
const std::string NAME_Q = "Q";
const std::string NAME_Z = "Z";
const std::string NAME_W = "W";
const std::string NAME_V = "V";

// A result variable that was never set counts as 0.
double resultVariable(const VariableList& v, const std::string& upperName, int& slot) {
    double value = 0.0;
    v.getValueAt(v.findUpper(upperName, slot), value);
    return value;
}

}  // namespace

// The order matters: the statistics are emptied before the cells are worked out, filled in
// copyResponseUnitsAndCollect and reduced only after that. A failing cell makes computeCells raise
// its error before anything is collected or written. Tracer records count from 1.
void siltingupclass::runTimeStep(int minute, int hour, int day, int month, int year) {
    setTimeAndReport(minute, hour, day, month, year, nullptr, nullptr);
    if (!flowControl) return;
    // Looked up in the first step that gets this far and then kept. Whether the grid exists
    // decides if the surface store passes from step to step or is emptied at the start of each
    // cell.
    if (!carryOverDetermined) {
        surfaceStoreCarriesOver = findGrid("SurfaceRoutingWeights", true) != 0;
        carryOverDetermined = true;
    }
    dispositionStatistic.statistic->resetZones();
    runoffStatistic.statistic->resetZones();
    for (int t = 1; t <= tracerCount; ++t) tracerRecords[t].statistic->resetZones();

    computeCells(day, month, year);
    copyResponseUnitsAndCollect();

    const ModelDate& d = currentDate;
    dispositionStatistic.statistic->reduceZoneStatistics(d.year, d.month, d.day, d.hour, d.minute, 1);
    runoffStatistic.statistic->reduceZoneStatistics(d.year, d.month, d.day, d.hour, d.minute, 1);
    for (int g = 0; g < OWN_GRIDS; ++g) writeGridOutput(ownGridIndex[g], 1, false);
    for (int t = 1; t <= tracerCount; ++t) {
        tracerRecords[t].statistic->reduceZoneStatistics(d.year, d.month, d.day, d.hour, d.minute, 1);
        writeGridOutput(tracerRecords[t].fluxGridIndex, 1, false);
    }
}

void siltingupclass::computeCells(int day, int month, int year) {
    // The date is the same for every cell: its day of the year (and its
    // failure, 150) is found once, here on the calling thread.
    const int d = LanduseTableEntry::dayOfYear(day, month, year);
    while (static_cast<int>(workspaces.size()) < omp_get_max_threads()) addWorkspace();
    // The workspaces outlive the step, so an old failure mark would block the recording of a new
    // one in cellFailure.
    for (auto& ws : workspaces) ws->failed = false;
    cellError = FirstCellError();

    forEachOwnCell(ownCellsOf(*this, zoneGrid), [&](int r, int c) { siltingUpCellLoop(r, c, d); });
    raiseFirstCellError();
}

// One cell of the step, on the thread's workspace; a failure is kept for
// after the loop.
void siltingupclass::siltingUpCellLoop(int r, int c, int dayOfYear) {
    if (hruMaster && hruMaster[r][c] == geometry.nodata) return;  // copied after the loop
    // The index is the thread number, which is why computeCells first makes at least as many
    // workspaces as there can be threads.
    Workspace& ws = *workspaces[omp_get_thread_num()];
    // An exception must not leave an OpenMP parallel region, so both handlers turn it into a
    // record. The remaining cells are still worked out, and the error is raised on the calling
    // thread.
    try {
        computeCell(r, c, dayOfYear, ws);
    } catch (int code) {
        cellError.record(r, c, code);
    } catch (...) {
        cellError.record(r, c, ErrorCode::ForeignException);
    }
}

// The cell record holds only place and code, while the text lies in the workspace of the thread
// that failed. Several threads may have failed, so the text is matched by row and column. It stays
// empty if the code did not come through cellFailure.
void siltingupclass::raiseFirstCellError() {
    std::string message;
    if (cellError.any()) {
        const int r = cellError.failedRow();
        const int c = cellError.failedColumn();
        for (const auto& ws : workspaces)
            if (ws->failed && ws->failedRow == r && ws->failedColumn == c) message = ws->failedMessage;
    }
    raiseFirstCellErrorOfAll(diag, cellError, message, geometry.ncols);
}

void siltingupclass::cellFailure(int r, int c, Workspace& ws, int code, const std::string& message) {
    // Threads take rows in ascending order, so a thread's first failure is
    // its lowest cell; the lowest over all threads is raised after the loop.
    if (!ws.failed) {
        ws.failed = true;
        ws.failedRow = r;
        ws.failedColumn = c;
        ws.failedMessage = message;
    }
    // The throw ends the cell, so callers carry on after a failed check without a return of their
    // own. The code is caught in siltingUpCellLoop.
    throw code;
}

// Puts the expression text, its value, the cell and the step's date into one message and leaves
// through the throw in cellFailure, so it does not return either.
void siltingupclass::resultFailure(int r, int c, Workspace& ws, int expression, double value, const char* what) {
    char number[64];
    std::snprintf(number, sizeof number, "%g", value);
    char date[48];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d", currentDate.year, currentDate.month,
                  currentDate.day, currentDate.hour, currentDate.minute);
    cellFailure(r, c, ws, ErrorCode::ExpressionFailed,
                std::string("FATAL: ") + moduleName + ": expression " + expressions[expression] + " gives " +
                    number + " at row " + std::to_string(r) + ", column " + std::to_string(c) +
                    " in the step ending " + date + "; " + what);
}

// Runs the expressions from first up to but not including last, in order, on the thread's own
// parser and variables. Each result is checked right after its expression, so that the message
// names the one that caused the failure and not a later one that used its value.
void siltingupclass::runExpressions(int r, int c, int first, int last, Workspace& ws) {
    for (int k = first; k < last; ++k) {
        if (ws.parser.run(ws.expressions[k])) {
            const int target = expressionResult[k];
            // A negative target marks an expression whose answer is not one of the checked
            // results.
            if (target < 0) continue;
            // If several expressions set the same result, the last one stays here. The later test
            // for a negative capacity uses it to name the expression.
            ws.assignedBy[target] = k;
            if (!std::isfinite(ws.parser.answer()))
                resultFailure(r, c, ws, k, ws.parser.answer(),
                              "the disposition, the kinetic energy per millimetre and the infiltration capacity "
                              "must be finite numbers");
            continue;
        }
        const std::string& text = ws.parser.result();
        // A run that did not succeed stops the cell only if the parser's text contains "Error";
        // with other texts the next expression follows.
        if (text.find("Error") == std::string::npos) continue;
        cellFailure(r, c, ws, ErrorCode::ExpressionFailed,
                    std::string("FATAL: \n-----------------error------------\nin instance ") + moduleName +
                        "\nexpression " + expressions[k] + " could not be parsed correctly. " +
                        "Parser message: " + text);
    }
}

// Works on one cell in a fixed order: tracers, cover and soil, rain, disposition and energy,
// infiltration capacity, runoff. The tracers come first because mixing needs the store and the
// water input as separate amounts, and these are added together further down.
void siltingupclass::computeCell(int r, int c, int d, Workspace& ws) {
    const double nodata = geometry.nodata;
    const double dt = timeInterval;
    // These are references into the grids, so each change to w or S below is at once the cell's
    // new value.
    double& w = waterInput[r][c];
    double& S = surfaceStore[r][c];

    if (!surfaceStoreCarriesOver) S = 0.0;

    // Tracers of the surface water take up those of the water input.
    for (int t = 1; t <= tracerCount; ++t) {
        const TracerInfo& info = tracerTable[t];
        double& conc = tracerRecords[t].storageGrid[r][c];
        // Decay applies in dry steps as well, so it stands outside the test for water.
        if (info.radioactive == 1) conc *= tracerInputs[t].decay;
        if (w > 0.0) {
            const double in = tracerInputs[t].input[r][c];
            // For an evaporating tracer the grid holds a concentration, mixed by the two water
            // amounts. For the others the incoming amount w * in is added to what is there.
            conc = info.evaporating ? mixConcentrations(conc, in, S, w) : w * in + conc;
        }
    }

    // Land use of layer 1 (nodata: a cell that is never tilled) and the
    // cover of the highest layer present.
    const double landuse = landuseGrids[1][r][c];
    const LanduseTableEntry* E1 = nullptr;
    if (static_cast<int>(landuse) != static_cast<int>(nodata)) {
        const int position = static_cast<int>(landuse);
        // Positions start at 1; the code of entry 0 gives the largest valid one. The test must
        // come before the table is indexed.
        if (position < 1 || position > landuseTable[0].getCode())
            cellFailure(r, c, ws, ErrorCode::InvalidTablePosition,
                        "FATAL: " + std::string(moduleName) + ": the land use grid of layer 1 holds " +
                            std::to_string(landuse) + " at row " + std::to_string(r) + ", column " +
                            std::to_string(c) + ", which is no position of the land-use table");
        E1 = &landuseTable[position];
    }
    // The search runs from the highest layer down and stops at the first with a land use. Layer 1
    // is the answer if no other layer has one.
    int top = 1;
    for (int j = vegetationLayerCount; j >= 2; --j) {
        if (static_cast<int>(landuseGrids[j][r][c]) != static_cast<int>(nodata)) {
            top = j;
            break;
        }
    }
    const double residue = E1 ? E1->getResidueCoverage(diag, d, elevation[r][c], 1, r, c) : 0.0;
    // Residue and plant cover may overlap, so the sum is capped: 0.3 and 0.9 give 1, not 1.2.
    const double cover = std::min(residue + coverageGrids[top][r][c], 1.0);

    const double soil = soilGrid[r][c];
    const int soilPosition = static_cast<int>(soil);
    if (soil == nodata || soilPosition < 1 || soilPosition > soilTable[0].getCode())
        cellFailure(r, c, ws, ErrorCode::InvalidTablePosition,
                    "FATAL: " + std::string(moduleName) + ": the soil grid holds " + std::to_string(soil) +
                        " at row " + std::to_string(r) + ", column " + std::to_string(c) +
                        ", which is no position of the soil table");
    const SoilTypeEntry& T = soilTable[soilPosition];
    const double K = meanGrainDiameter(T.grainSize);
    const double sand = T.grainSize[0];

    TillageDays tillage;
    // Without a land use the tillage stays as constructed, and the time since tillage is still
    // worked out from it.
    if (E1) E1->getSoilTillage(tillage.count, tillage.days);
    const double tsbb = timeSinceTillage(tillage, d);
    ownGrids[TillageTime][r][c] = tsbb;

    const double I = rainIntensity(w, dt);
    double& pause = ownGrids[RainPause][r][c];
    // The pause is brought up to date before the energy, which takes the new value together with
    // the zone's minimum pause.
    pause = updatedRainPause(pause, I, dt);

    double& energy = ownGrids[KineticEnergy][r][c];
    double& disposition = ownGrids[Disposition][r][c];
    double e;
    double finalCapacity = 0.0;
    if (method == 3) {
        VariableList& v = ws.variables;
        v.clear();
        // Set to -1 so that an assignment from the cell treated before on this thread is not taken
        // for one of this cell.
        for (int& k : ws.assignedBy) k = -1;
        // The list is empty here and the 18 names differ.
        for (int k = 0; k < 10; ++k) v.appendNew(CELL_NAMES[k], CELL_NAMES[k], T.siltingUpParameters[k + 1]);
        // These become K to R in this order, so the user's expressions depend on it. O is the time
        // since tillage, P the rain intensity, Q the energy so far and R the step length; A to J
        // hold the soil's parameters 1 to 10.
        const double values[8] = {K, sand, T.grainSize[2], T.grainSize[1], tsbb, I, energy, dt};
        for (int k = 0; k < 8; ++k) v.appendNew(CELL_NAMES[10 + k], CELL_NAMES[10 + k], values[k]);
        runExpressions(r, c, 0, secondPassFrom, ws);
        disposition = resultVariable(v, NAME_Z, ws.slots[19]);
        e = resultVariable(v, NAME_W, ws.slots[20]);
    } else {
        // The built-in formulas take sand in percent: a fraction of 0.25 becomes 25.
        const double s = 100.0 * sand;
        finalCapacity = finalInfiltrationCapacity(parameters, K, s);
        e = rainEnergyPerMillimetre(I);
        disposition = siltingDisposition(parameters, tsbb, s, K);
    }

    const int zone = zoneIndex[static_cast<int>(zoneGrid[r][c])];
    // The energy needs e from the first pass or the formula above, and the capacity below needs
    // the new energy. This is why method 3 runs its expressions in two parts.
    energy = updatedKineticEnergy(energy, tsbb, e, I, cover, dt, minimumRainPause[zone], pause);

    double V;
    if (method == 3) {
        VariableList& v = ws.variables;
        // Replaces the old energy under the same name; the other variables keep their values from
        // the first pass.
        v.setUpper(NAME_Q, NAME_Q, energy, ws.slots[18]);
        runExpressions(r, c, secondPassFrom, static_cast<int>(compiledExpressions.size()), ws);
        V = resultVariable(v, NAME_V, ws.slots[21]);
        v.clear();
        // A negative capacity would make runoff of more water than there is.
        if (V < 0.0 && ws.assignedBy[2] >= 0)
            resultFailure(r, c, ws, ws.assignedBy[2], V, "the infiltration capacity must not be negative");
    } else {
        V = stepInfiltrationCapacity(parameters.A, finalCapacity, disposition, energy, dt);
    }

    // The surface water of the step; what the soil cannot take runs off.
    w += S;
    // S keeps the undivided sum, as only w is reduced by the runoff. With 10 mm of input and 2 mm
    // in the store both become 12; a runoff of 5 leaves w at 7 and S at 12.
    S = w;
    const double q = directRunoff(w, V, tillage.any());
    w -= q;
    ownGrids[DirectRunoff][r][c] = q;

    if (q > 0.0) {
        for (int t = 1; t <= tracerCount; ++t) {
            const TracerInfo& info = tracerTable[t];
            double& conc = tracerRecords[t].storageGrid[r][c];
            double& out = tracerRecords[t].fluxGrid[r][c];
            if (info.evaporating) {
                // Runoff carries an evaporating tracer at the concentration of the surface water,
                // so the concentration left behind does not change.
                out = conc;
                continue;
            }
            const double x = S + q > 0.0 ? S * conc / (S + q) : 0.0;
            const double removed = std::min(S * info.max_conc, x);
            conc -= removed;
            // The amount removed is spread over the runoff to give its concentration; the
            // enclosing test for q > 0 keeps the division defined.
            out = removed / q;
        }
    }
}

void siltingupclass::copyResponseUnitsAndCollect() {
    const double nodata = geometry.nodata;
    // All three are needed: the mode, the grid that marks the masters and the grid of unit
    // numbers.
    const bool copyUnits = hruMode && hruMaster && hruGrid;
    double** copied[7] = {surfaceStore,          ownGrids[TillageTime], ownGrids[RainPause], ownGrids[KineticEnergy],
                          ownGrids[Disposition], waterInput,            ownGrids[DirectRunoff]};
    if (copyUnits && hruRecords)
        copyFromDistantMasters(*this, *hruRecords, hruGrid, hruMaster, std::vector<double**>(copied, copied + 7));
    // Runs in cell order on one thread, after every master cell has been worked out. Each cell is
    // filled first and then added to the statistics, so a copied cell counts with its master's
    // values.
    forEachOwnCellInOrder(ownCellsOf(*this, zoneGrid), [&](int r, int c) {
        if (copyUnits && hruMaster[r][c] == nodata) {
            const long unit = static_cast<long>(hruGrid[r][c]);
            // A unit number outside the list of masters leaves the cell as it is, and so does a
            // cell already served by copyFromDistantMasters above.
            if (unit >= 0 && unit < static_cast<long>(hruMasterCells.size()) &&
                !(hruRecords && takesFromDistantMaster(*this, *hruRecords, hruGrid, hruMaster, r, c))) {
                const int mr = hruMasterCells[unit].first;
                const int mc = hruMasterCells[unit].second;
                for (double** g : copied) g[r][c] = g[mr][mc];
            }
        }
        const int zone = zoneIndex[static_cast<int>(zoneGrid[r][c])];
        const double q = ownGrids[DirectRunoff][r][c];
        dispositionStatistic.statistic->addZoneValue(r, c, zone, ownGrids[Disposition][r][c], 1.0);
        runoffStatistic.statistic->addZoneValue(r, c, zone, q, 1.0);
        // Through the statistic, so that its sums follow the row order
        // on any number of instances: weight q, value the concentration.
        for (int t = 1; t <= tracerCount; ++t)
            tracerRecords[t].statistic->addZoneValue(r, c, zone, tracerRecords[t].fluxGrid[r][c], q);
    });
}
