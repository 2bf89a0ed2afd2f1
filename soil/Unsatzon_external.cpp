// The soil model under a groundwater table given by an external model: at
// each coupling step every own cell's table moves to the given level, the
// layers it leaves drain to field capacity, those it reaches fill to
// saturation, and "Balance" records the water this moved (mm).
#include <algorithm>
#include <vector>

#include "base/Errors.h"
#include "config/SoilTable.h"
#include "framework/CellLoop.h"
#include "soil/ExternalGroundwaterTable.h"
#include "soil/Unsatzon.h"

namespace {

constexpr double FIELD_CAPACITY_SUCTION = 3.45;  // m

}  // namespace

void unsatzonmodellklasse::applyExternalGroundwaterTable(int) {
    if (!isActive()) return;
    externalTableInUse = true;
    const int givenIndex = findGrid("GWTableExtern", false);
    const int balanceIndex = findGrid("Balance", false);
    if (givenIndex <= 0 || balanceIndex <= 0) return;
    double** given = gridTable[givenIndex].data;
    double** balance = gridTable[balanceIndex].data;
    const double nodata = geometry.nodata;
    const int maxLayers = layerCount;
    if (externalFieldCapacity.empty()) {
        const int types = soilTable[0].getCode();
        externalFieldCapacity.assign(types + 1, std::vector<double>());
        for (int s = 1; s <= types; ++s) {
            const SoilTypeEntry& e = soilTable[s];
            externalFieldCapacity[s].assign(e.getLayerCount() + 1, 0.0);
            for (int k = 1; k <= e.getLayerCount(); ++k)
                externalFieldCapacity[s][k] =
                    e.thetaFromSuction(k, FIELD_CAPACITY_SUCTION, e.getThetaRes(k), e.getThetaSat(k));
        }
    }

    // Cells without a zone are marked on every cell of the rows; the table
    // moves on own cells only, since a shared row's cells of another
    // instance hold no level or heights here.
    forEachOwnCell(allCellsOfRows(ownCellsOf(*this)), [&](int r, int c) {
        if (zoneGrid[r][c] <= nodata) {
            balance[r][c] = nodata;
            baseflow[r][c] = nodata;
            groundwaterDistance[r][c] = nodata;
        }
    });
    FirstCellError soilError;
    forEachOwnCell(ownCellsOf(*this, zoneGrid), [&](int r, int c) {
        if (zoneGrid[r][c] <= nodata) return;
        if (given[r][c] <= nodata) {
            balance[r][c] = 0.0;
            return;
        }
        const SoilTypeEntry* soil = soilOf(r, c);
        if (!soil) {
            soilError.record(r, c, ErrorCode::BadTableValue);
            return;
        }
        const int L = std::min(maxLayers, soil->getLayerCount());
        if (L < 1) return;
        const double* fc = externalFieldCapacity[soilTypeAt(r, c)].data();
        const double* h = geodeticHeads[r][c];
        const double oldTable = h[0] + groundwaterDistance[r][c];
        const externaltable::ExternalTableResult res =
            externaltable::moveTable(L, h, soil->getLayerThicknesses(), soil->getThetaSatArray(), fc, theta[r][c], oldTable,
                                     static_cast<int>(groundwaterLevel[r][c]), given[r][c]);
        if (res.clamped) given[r][c] = res.table;
        balance[r][c] = 1000.0 * res.water;
        groundwaterLevel[r][c] = res.level;
        baseflow[r][c] = 0.0;
        groundwaterDistance[r][c] = res.table - h[0];
    });
    raiseSoilTypeError(soilError);
}
