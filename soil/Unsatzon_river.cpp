// The soil model's side of the exchange with rivers while the groundwater
// model runs: the river grids, the infiltration and exfiltration grids and
// statistics, the per-subbasin re-infiltration records and their booking
// from the cell solver.
#include <algorithm>
#include <omp.h>
#include <string>
#include <tuple>

#include "base/Errors.h"
#include "framework/CellLoop.h"
#include "soil/BoundaryExchange.h"
#include "soil/Reinfiltration.h"
#include "soil/RiverCoupling.h"
#include "soil/Unsatzon.h"

// The array stays owned by this class and has zoneCount + 1 entries. The pointer must be fetched
// again after setUpRiverCoupling or releaseRiverCoupling, which both delete the old array. An
// inactive model gives null.
ReinfiltrationRecord* unsatzonmodellklasse::getReinfiltrationRecords() {
    return isActive() ? reinfiltrationRecords : nullptr;
}

void unsatzonmodellklasse::setUpRiverCoupling() {
    // Without surface water interaction the four river grids are not requested, so code that reads
    // them first has to test riverLinkCodes, as isRiverCell does.
    if (surfaceWaterInteraction != 0) {
        riverLinkCodes = requiredGrid("river_links");
        riverDepth = requiredGrid("river_depth");
        riverWidth = requiredGrid("river_width");
        riverColmation = requiredGrid("kolmation");
    }
    statistics[ST_GWIN] = makeStatistic(statisticFiles[ST_GWIN].fileName, statisticFiles[ST_GWIN].code, 7,
                                        "re-infiltration from rivers [mm per Zone]");
    statistics[ST_GWEX] =
        makeStatistic(statisticFiles[ST_GWEX].fileName, statisticFiles[ST_GWEX].code, 7,
                      "base flow (exfiltration into rivers, only with gw-module active) [mm per Zone]");
    riverInfiltration = keepNewGrid(outputs[OUT_GWIN].fileName, "river_infiltration", outputs[OUT_GWIN].writeCode,
                                    HELD, 0.0, geometry.nodata);
    riverExfiltration = keepNewGrid(outputs[OUT_GWEX].fileName, "river_exfiltration", outputs[OUT_GWEX].writeCode,
                                    HELD, 0.0, geometry.nodata);
    // Freeing the old array first lets the set-up run again without a leak. The new records are
    // value-initialised and indexed directly by subbasin, so entry 0 exists too.
    delete[] reinfiltrationRecords;
    reinfiltrationRecords = new ReinfiltrationRecord[zoneCount + 1]();
}

// Deletes just the records, which were allocated here. The grids are merely forgotten, because
// they were obtained through requiredGrid and keepNewGrid.
void unsatzonmodellklasse::releaseRiverCoupling() {
    delete[] reinfiltrationRecords;
    reinfiltrationRecords = nullptr;
    riverLinkCodes = riverDepth = riverWidth = riverColmation = nullptr;
    riverInfiltration = riverExfiltration = nullptr;
}

// The pointer test has to stand before the grid access. Interaction mode 1 is enough here, whereas
// riversInOrder asks for mode 2 or higher.
bool unsatzonmodellklasse::isRiverCell(int r, int c) const {
    return groundwaterFlag && surfaceWaterInteraction >= 1 && riverLinkCodes &&
           riverLinkCodes[r][c] != geometry.nodata;
}

void unsatzonmodellklasse::bookReinfiltration(int r, int c, double rate, double waterStepSeconds,
                                              double subStepSeconds, FirstCellError& error) {
    // A link code of 0 or less, which includes a negative nodata, books nothing and is no error.
    if (!reinfiltrationRecords || !riverLinkCodes || riverLinkCodes[r][c] <= 0.0) return;
    const double add = reinfiltrationBooking(rate, geometry.cellsize, waterStepSeconds, subStepSeconds);
    bool invalid = false;
#pragma omp critical
    {
        // Cells on different threads can feed the same record, so the addition has to be
        // exclusive. A negative index means that the link code matches no subbasin; it is noted in
        // a flag and recorded after the critical section has ended.
        const int k = reinfiltrationRecordOf(riverLinkCodes[r][c], zoneIndex, maxZoneCode);
        if (k < 0)
            invalid = true;
        else
            reinfiltrationRecords[k].reinfiltration += add;
    }
    if (invalid) error.record(r, c, ErrorCode::InvalidRiverLink);
}

void unsatzonmodellklasse::raiseInvalidRiverLink(const FirstCellError& error) {
    std::string message;
    // The message is built only where a cell failed, but the call below is made in either case,
    // with an empty text if this instance has no error.
    if (error.any()) {
        const std::string k =
            std::to_string(static_cast<int>(riverLinkCodes[error.failedRow()][error.failedColumn()]));
        message = "FATAL: \n\n -------- error! ---------------------------------------------\n\nThere is a river link \"" +
                  k + "\" from the river link grid\nwhich is not valid for the current routing structure -> there "
                      "is no routing \ndescription for a river with code " +
                  k + "\nPlease check your River link grid if there are cells defined as routing link " + k +
                  " and replace those values by nodata (-9999).\n"
                  "-------------------------------------------------------------\n\n";
    }
    raiseFirstCellErrorOfAll(diag, error, message, geometry.ncols);
}

bool unsatzonmodellklasse::riversInOrder() const {
    return groundwaterFlag && surfaceWaterInteraction >= 2 && riverLinkCodes && reinfiltrationRecords;
}

void unsatzonmodellklasse::solveRiverCellsInOrder(const OwnCells& cells, FirstCellError& soilError) {
    // The order is built at the first call and then kept, so later changes of the links or of
    // geodeticHeads do not alter it.
    if (!riverCellOrderBuilt) {
        forEachOwnCellInOrder(cells, [&](int r, int c) {
            if (riverLinkCodes[r][c] != geometry.nodata) riverCellOrder.emplace_back(r, c);
        });
        // By link, then downhill; ties by grid position.
        std::stable_sort(riverCellOrder.begin(), riverCellOrder.end(),
                         [&](const std::pair<int, int>& a, const std::pair<int, int>& b) {
                             // Codes are compared as whole numbers, so cells of one link form one
                             // block, sorted within it by the level 0 head from high to low.
                             const int la = static_cast<int>(riverLinkCodes[a.first][a.second]);
                             const int lb = static_cast<int>(riverLinkCodes[b.first][b.second]);
                             if (la != lb) return la < lb;
                             return geodeticHeads[a.first][a.second][0] > geodeticHeads[b.first][b.second][0];
                         });
        riverCellOrderBuilt = true;
    }
    // The cells run one after another on purpose: ColumnRiverHook::exchange reads what has already
    // been booked on the link, so the result depends on the order. They also share the single work
    // space solverWork[0].
    for (const std::pair<int, int>& cell : riverCellOrder) solveRiverCell(cell.first, cell.second, soilError);
}

bool unsatzonmodellklasse::solveRiverCell(int r, int c, FirstCellError& soilError) {
    // Only full ice cover skips the soil. A share of 0.6 is still solved, and a negative nodata is
    // clamped to 0 and counts as ice-free.
    if (glacierGrid && std::clamp(glacierGrid[r][c], 0.0, 1.0) >= 1.0) {
        zeroGlacierCell(r, c);
        return false;
    }
    if (copiedFromRepresentative(r, c)) return false;
    // A cell without a soil type is recorded and skipped instead of ending the run here; the
    // caller has to raise soilError after the loop.
    if (!soilOf(r, c)) {
        soilError.record(r, c, ErrorCode::BadTableValue);
        return false;
    }
    solveCell(*solverWork[0], r, c);
    return true;
}

void unsatzonmodellklasse::prepareMPIReinfiltration() {
    if (!isActive() || surfaceWaterInteraction < 2) return;
    // Tracers cannot travel with the received river cells yet; an instance
    // that receives none computes its cells where they lie and runs on.
    std::size_t received = 0;
    if (exchangesBoundaryCells())
        for (const RiverCellList& cells : *riverLinks->receiveList) received += cells.size();
    if (tracerCount > 0 && received > 0)
        fatalError(diag, "FATAL: prepareMPIReinfiltration() doesn't allow tracers yet", ErrorCode::ReinfiltrationTracers);
}

// --- the solver's hook ---

void ColumnRiverHook::exchange(SoilColumn& column, double& riverInTotal, double& riverOutTotal) {
    // Unnamed critical sections share one lock, so this copy cannot overlap the addition in
    // bookReinfiltration. Without a record, river keeps the values it already had.
    if (record) {
#pragma omp critical
        {
            river.discharge = record->discharge;
            river.velocity = record->flowVelocity;
            river.taken = record->reinfiltration;
        }
    }
    const soilexchange::RiverExchange x =
        soilexchange::exchangeWithRiver(column, *hydraulics, river, *groundwaterLayer, step);
    // The results replace the caller's totals; they are not added to them.
    riverInTotal = x.reinfiltration;
    riverOutTotal = x.exfiltration;
}
