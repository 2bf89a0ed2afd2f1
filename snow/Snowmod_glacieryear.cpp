// Dynamic glaciers through the year: the glacier list at start-up, the
// glacier mass balance of every step, and the yearly turn of snow into firn
// and glacier with the change of the glacier extents on the evaluation day.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/MPIDistribution.h"
#include "framework/CellLoop.h"
#include "snow/GlacierExtents.h"
#include "snow/GlacierYearCell.h"
#include "snow/Snowmod.h"
#include "statistics/zonalstatistic.h"

namespace {

// The firn stack of a whole grid as one grid per level, the form the
// extent update takes; the levels are copied back after the update.
class FirnLevels {
public:
    FirnLevels(double*** stack, int levels, int nrows, int ncols)
        : stack_(stack), levels_(levels), nrows_(nrows), ncols_(ncols) {
        const size_t cells = static_cast<size_t>(nrows + 1) * static_cast<size_t>(ncols + 1);
        values_.assign(static_cast<size_t>(levels + 1) * cells, 0.0);
        rows_.assign(static_cast<size_t>(levels + 1) * static_cast<size_t>(nrows + 1), nullptr);
        pointers_.assign(static_cast<size_t>(levels + 1), nullptr);
        for (int l = 0; l <= levels; ++l) {
            for (int r = 0; r <= nrows; ++r)
                rows_[static_cast<size_t>(l) * (nrows + 1) + r] =
                    &values_[static_cast<size_t>(l) * cells + static_cast<size_t>(r) * (ncols + 1)];
            pointers_[static_cast<size_t>(l)] = &rows_[static_cast<size_t>(l) * (nrows + 1)];
        }
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c)
                for (int l = 0; l <= levels; ++l) pointers_[static_cast<size_t>(l)][r][c] = stack[r][c][l];
    }
    void copyBack() {
        for (int r = 1; r <= nrows_; ++r)
            for (int c = 1; c <= ncols_; ++c)
                for (int l = 0; l <= levels_; ++l) stack_[r][c][l] = pointers_[static_cast<size_t>(l)][r][c];
    }
    double*** levels() { return pointers_.data(); }

private:
    double*** stack_;
    int levels_, nrows_, ncols_;
    std::vector<double> values_;
    std::vector<double*> rows_;
    std::vector<double**> pointers_;
};

}  // namespace

// The whole grids the glacier list works on (instance 0 holds all rows).
glacier::GlacierGrids schneemodellklasse::glacierGridsView() const {
    glacier::GlacierGrids g;
    g.nrows = geometry.nrows;
    g.ncols = geometry.ncols;
    g.nodata = geometry.nodata;
    g.cellSize = geometry.cellsize;
    g.share = glacierGrid;
    g.code = glacierCodes;
    g.shareOld = glacierizedOld.data;
    g.codeOld = glacierCodesOld.data;
    g.massBalance = massBalance.data;
    g.oldMassBalance = oldMassBalance.data;
    g.subbasin = subbasinGrid;
    g.elevation = elevation;
    g.firnSum = firnSum.data;
    g.firnLevels = firn_levels;
    return g;
}

void schneemodellklasse::buildStartGlacierList() {
    glacierList = new glacier::GlacierList();
    glacierList->settings.VAscaling = VAscaling;
    glacierList->settings.VAexponent = VAexponent;
    glacierList->settings.numElevBands = numElevBands;
    glacierList->settings.extraWeightFactorBand0 = extraWeightFactorBand0;
    glacierList->settings.relSizeNewGlacier = relSizeNewGlacier;
    const glacier::GlacierGrids g = glacierGridsView();
    std::string failure;
    if (!glacierList->buildGlacierList(g, failure)) fatalError(diag, failure, ErrorCode::GlacierInTwoSubbasins);
}

// The glacier part's water balance of the step: what fell on it, less what
// left it as melt of snow, firn and ice and as evaporation, plus what slid
// onto it.
void schneemodellklasse::updateGlacierMassBalance() {
    const OwnCells cells = ownCellsOf(*this, gridTable[1].data);
    const bool slides = snowpoint::isSlideMethod(method);
    forEachOwnCell(cells, [&](int r, int c) {
        if (!(std::min(1.0, std::max(0.0, glacierGrid[r][c])) > 0.0)) return;
        double b = snowFraction.data[r][c] + rainFraction.data[r][c] - snowMeltOnGlacier.data[r][c] -
                   firnMelt.data[r][c] - iceMelt.data[r][c];
        if (slides) b += mobileMass.data[r][c] + deposition.data[r][c] - inputMass.data[r][c];
        if (snowEvaporationOnGlacier.data) b -= snowEvaporationOnGlacier.data[r][c];
        massBalance.data[r][c] += b;
    });
}

void schneemodellklasse::accumulateDynamicStatistics() {
    const OwnCells cells = ownCellsOf(*this, gridTable[1].data);
    forEachOwnCellInOrder(cells, [&](int r, int c) {
        const int code = static_cast<int>(subbasinGrid[r][c]);
        const int s = subbasinGrid[r][c] > geometry.nodata && code >= 0 && code <= largestSubbasinCode
                          ? subbasinIndex[code]
                          : 0;
        if (s <= 0) return;
        const double g = std::min(1.0, std::max(0.0, glacierGrid[r][c]));
        const double values[2] = {firnSumAt(r, c), massBalance.data[r][c]};
        StatisticItem* bySubbasin[2] = {&firnStat, &massBalanceStat};
        for (int k = 0; k < 2; ++k) {
            zonalstatistic* st = bySubbasin[k]->statistic;
            if (!st) continue;
            if (g > 0.0) {
                st->addZoneValue(r, c, s, values[k], g);
                st->addZoneValue(r, c, s, 0.0, 1.0 - g);
            } else {
                st->addZoneValue(r, c, s, 0.0, 1.0);
            }
        }
        if (g > 0.0 && massBalanceGlacierStat.statistic)
            massBalanceGlacierStat.statistic->addZoneValue(r, c, s, massBalance.data[r][c], g);
    });
}

// After the yearly turn (or in a step without it) the water the snow model
// holds, the snow of both parts and the firn, each over its part of the
// cell, and the firn the turn made ice: with these the subbasins' water
// balance closes across the turn.
void schneemodellklasse::accumulateGlacierStores(int year, int month, int day, int hour, int minute) {
    if (!glacierStoresStat.statistic && !iceGainStat.statistic) return;
    const OwnCells cells = ownCellsOf(*this, gridTable[1].data);
    const size_t width = static_cast<size_t>(geometry.ncols + 1);
    const bool turned = glacierYearTurned;
    forEachOwnCellInOrder(cells, [&](int r, int c) {
        const int code = static_cast<int>(subbasinGrid[r][c]);
        const int s = subbasinGrid[r][c] > geometry.nodata && code >= 0 && code <= largestSubbasinCode
                          ? subbasinIndex[code]
                          : 0;
        if (s <= 0) return;
        const double g = std::min(1.0, std::max(0.0, glacierGrid[r][c]));
        double held = (1.0 - g) * (solid.data[r][c] + liquid.data[r][c]);
        if (g > 0.0) {
            const double onGlacier = glacierSolid.data && glacierLiquid.data
                                         ? glacierSolid.data[r][c] + glacierLiquid.data[r][c]
                                         : 0.0;
            held += g * (onGlacier + firnSumAt(r, c));
        }
        if (glacierStoresStat.statistic) glacierStoresStat.statistic->addZoneValue(r, c, s, held, 1.0);
        const double ice = turned ? firnTurnedIntoIce[static_cast<size_t>(r) * width + static_cast<size_t>(c)] : 0.0;
        if (iceGainStat.statistic) iceGainStat.statistic->addZoneValue(r, c, s, ice, 1.0);
    });
    for (StatisticItem* item : {&glacierStoresStat, &iceGainStat})
        if (item->statistic) item->statistic->reduceZoneStatistics(year, month, day, hour, minute, 1);
    glacierYearTurned = false;
}

bool schneemodellklasse::isEvaluationStep(int minute, int hour, int day, int month) const {
    if (day != GMBEvalDay || month != GMBEvalMonth) return false;
    return static_cast<long>(std::trunc(hour * 60.0 + minute + minToIntEnd)) == 1440;
}

// The cell part of the yearly update on this instance's cells: snow of a
// fully glacierized cell and the excess above the largest snow pack go to
// the glacier, the glacier's snow becomes the top firn level, and a deep
// pack on a cell without glacier starts a new one.
void schneemodellklasse::turnSnowIntoGlacierCells() {
    const OwnCells cells = ownCellsOf(*this, gridTable[1].data);
    std::fill(firnTurnedIntoIce.begin(), firnTurnedIntoIce.end(), 0.0);
    const size_t width = static_cast<size_t>(geometry.ncols + 1);
    const double nodata = geometry.nodata;
    forEachOwnCell(cells, [&](int r, int c) {
        glacieryear::Cell cell;
        cell.share = glacierGrid[r][c];
        cell.shareOld = glacierizedOld.data[r][c];
        cell.code = glacierCodes[r][c];
        cell.codeOld = glacierCodesOld.data[r][c];
        cell.total = total.data[r][c];
        cell.solid = solid.data[r][c];
        cell.liquid = liquid.data[r][c];
        cell.gTotal = glacierTotal.data[r][c];
        cell.gSolid = glacierSolid.data[r][c];
        cell.gLiquid = glacierLiquid.data[r][c];
        cell.massBalance = massBalance.data[r][c];
        cell.oldMassBalance = oldMassBalance.data[r][c];
        cell.firn = firnStack[r][c];
        cell.firnLevels = firn_levels;
        cell.firnSum = firnSum.data[r][c];
        const bool wasGlacier = cell.share > 0.0;
        if (!wasGlacier && !(cell.total > maxSnowPackToCreateGlacier)) return;
        // The lowest firn level leaves the firn for the ice, over the
        // glacier's share of the cell.
        if (wasGlacier && firn_levels >= 1 && cell.firn[firn_levels] > nodata + 1.0)
            firnTurnedIntoIce[static_cast<size_t>(r) * width + static_cast<size_t>(c)] =
                std::min(1.0, cell.share) * cell.firn[firn_levels];
        const double excess = glacieryear::turnSnowIntoGlacier(cell, maxSnowPackToCreateGlacier, relSizeNewGlacier);
        glacierGrid[r][c] = cell.share;
        glacierizedOld.data[r][c] = cell.shareOld;
        glacierCodes[r][c] = cell.code;
        glacierCodesOld.data[r][c] = cell.codeOld;
        total.data[r][c] = cell.total;
        solid.data[r][c] = cell.solid;
        liquid.data[r][c] = cell.liquid;
        glacierTotal.data[r][c] = cell.gTotal;
        glacierSolid.data[r][c] = cell.gSolid;
        glacierLiquid.data[r][c] = cell.gLiquid;
        massBalance.data[r][c] = cell.massBalance;
        oldMassBalance.data[r][c] = cell.oldMassBalance;
        firnSum.data[r][c] = cell.firnSum;
        if (layeredPack && excess > 0.0) {
            double t = 0.0;
            const int upper = static_cast<int>(packUpper[r][c]);
            if (!wasGlacier && heatTransfer && packTemperature && upper <= snowLayerCount)
                t = packTemperature[r][c][(snowLayerCount + upper) / 2];
            addToSnowLayers(r, c, 1.0, -excess, 0.0, false, false, t);
        }
    });
}

void schneemodellklasse::updateGlacierExtentsOnInstance0() {
    FirnLevels levels(firnStack, firn_levels, geometry.nrows, geometry.ncols);
    glacier::GlacierGrids g = glacierGridsView();
    g.firn = levels.levels();
    glacierList->messages.clear();
    glacierList->errorLines.clear();
    glacierList->updateGlacierExtents(g);
    glacierList->redistributeGlacierMassBalance(g, -1);
    levels.copyBack();
    for (const std::string& m : glacierList->messages) *diag << m << "[end-entry]";
    for (const std::string& line : glacierList->errorLines) std::cerr << line << std::endl;
}

// Shares and firn levels of this instance's cells before the extent update
// changes them: the update decides where the glacier lies, the cells'
// water follows it from these (moveWaterWithGlacierShares).
void schneemodellklasse::keepSharesBeforeExtentUpdate(std::vector<double>& shares,
                                                      std::vector<double>& firn) const {
    const size_t levels = static_cast<size_t>(firn_levels) + 1, slots = levels + 1;
    const size_t cells = static_cast<size_t>(geometry.nrows + 1) * static_cast<size_t>(geometry.ncols + 1);
    shares.assign(cells, 0.0);
    firn.assign(cells * slots, 0.0);
    const OwnCells own = ownCellsOf(*this, gridTable[1].data);
    const size_t width = static_cast<size_t>(geometry.ncols + 1);
    forEachOwnCell(own, [&](int r, int c) {
        const size_t i = static_cast<size_t>(r) * width + static_cast<size_t>(c);
        shares[i] = glacierGrid[r][c];
        for (size_t l = 0; l < levels; ++l) firn[i * slots + l] = firnStack[r][c][l];
        firn[i * slots + levels] = firnSum.data[r][c];
    });
}

// The extent update adds and removes glacier share and gives new glacier
// cells the firn of a neighbour; a cell's water must not grow or shrink by
// it. From the share and firn kept before the update, the water on the
// area that changed sides moves between the glacier part and the part
// without glacier.
void schneemodellklasse::moveWaterWithGlacierShares(const std::vector<double>& shares,
                                                    const std::vector<double>& firn) {
    const size_t levels = static_cast<size_t>(firn_levels) + 1, slots = levels + 1;
    const size_t width = static_cast<size_t>(geometry.ncols + 1);
    const bool glacierPart = glacierTotal.data && glacierSolid.data && glacierLiquid.data;
    const double nodata = geometry.nodata;
    const OwnCells own = ownCellsOf(*this, gridTable[1].data);
    forEachOwnCell(own, [&](int r, int c) {
        const size_t i = static_cast<size_t>(r) * width + static_cast<size_t>(c);
        double* levelsNow = firnStack[r][c];
        for (size_t l = 0; l < levels; ++l) levelsNow[l] = firn[i * slots + l];
        firnSum.data[r][c] = firn[i * slots + levels];
        auto clamp = [nodata](double g) { return g == nodata ? 0.0 : std::min(1.0, std::max(0.0, g)); };
        const double gOld = clamp(shares[i]), gNew = clamp(glacierGrid[r][c]);
        if (gOld == gNew) return;
        glacieryear::Cell cell;
        cell.total = total.data[r][c];
        cell.solid = solid.data[r][c];
        cell.liquid = liquid.data[r][c];
        if (glacierPart) {
            cell.gTotal = glacierTotal.data[r][c];
            cell.gSolid = glacierSolid.data[r][c];
            cell.gLiquid = glacierLiquid.data[r][c];
        }
        cell.firn = levelsNow;
        cell.firnLevels = firn_levels;
        const double moved = glacieryear::moveWaterWithShare(cell, gOld, gNew, glacierPart);
        total.data[r][c] = cell.total;
        solid.data[r][c] = cell.solid;
        liquid.data[r][c] = cell.liquid;
        if (glacierPart) {
            glacierTotal.data[r][c] = cell.gTotal;
            glacierSolid.data[r][c] = cell.gSolid;
            glacierLiquid.data[r][c] = cell.gLiquid;
        }
        firnSum.data[r][c] = cell.firnSum;
        if (layeredPack && moved != 0.0) addToSnowLayers(r, c, 1.0, moved, 0.0, false, false, 0.0);
    });
}

void schneemodellklasse::runYearlyGlacierUpdate() {
    turnSnowIntoGlacierCells();
    glacierYearTurned = true;
    std::vector<double> sharesBefore, firnBefore;
    keepSharesBeforeExtentUpdate(sharesBefore, firnBefore);
    const int gathered[5] = {glacierizedOld.index, glacierCodesOld.index, massBalance.index, oldMassBalance.index,
                             firnSum.index};
    for (int index : gathered) MPIGatherGrid(this, index, nullptr);
    MPIGatherStack(this, firnSum.index, nullptr);
    MPIGatherGrid(this, glacierSharesIndex, nullptr);
    MPIGatherGrid(this, glacierCodesIndex, nullptr);
    if (rank == 0) updateGlacierExtentsOnInstance0();
    // Every instance continues with the grids instance 0 changed: the firn
    // sums and the old codes too, and the glacier shares and codes also in
    // the rows the neighbours read.
    const int scattered[6] = {glacierSharesIndex, glacierCodesIndex, massBalance.index, oldMassBalance.index,
                              firnSum.index, glacierCodesOld.index};
    for (int index : scattered) MPIScatterGrid(this, index, nullptr);
    MPIScatterStack(this, firnSum.index, nullptr);
    MPIExchangeGridHalo(this, glacierSharesIndex, nullptr);
    MPIExchangeGridHalo(this, glacierCodesIndex, nullptr);
    moveWaterWithGlacierShares(sharesBefore, firnBefore);
    *diag << "DEBUG: glaciers changed, updating glaicerlist now..." << "[end-entry]";
    // Every subbasin's shares and glacier flag anew, so that a glacier
    // formed in a subbasin without one is routed too.
    computeGlacierShares();
    const OwnCells rows = allCellsOfRows(ownCellsOf(*this));
    forEachOwnCell(rows, [&](int r, int c) {
        if (subbasinGrid[r][c] == geometry.nodata || !(glacierGrid[r][c] > 0.0)) {
            massBalance.data[r][c] = 0.0;
            oldMassBalance.data[r][c] = 0.0;
        } else {
            oldMassBalance.data[r][c] = massBalance.data[r][c];
        }
    });
}
