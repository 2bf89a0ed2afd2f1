// Vegetation coupling of the soil model: every step of the season gathers
// the daily indices of the own cells; the step that ends the season runs
// the yearly core on every own cell of an ArcVeg soil type, in row and
// column order (the random draws follow that order), and moves the surface
// of the cell by the biomass change.
#include <algorithm>
#include <string>
#include <vector>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "config/LanduseTable.h"
#include "config/MultilayerLanduseEntry.h"
#include "config/SoilTable.h"
#include "framework/CellLoop.h"
#include "soil/ArcVeg.h"
#include "soil/Unsatzon.h"

// Grid pointers and scratch arrays kept between calls. The struct has no destructor and frees none
// of the grids, it only points at them. The per-layer vectors run 1..P with slot 0 unused, so
// index k means the same layer in each of them.
struct unsatzonmodellklasse::ArcVegWork {
    double** snowFreeDay = nullptr;
    double** dailyTemperature = nullptr;
    double** degreeDays = nullptr;
    double** dailyInundation = nullptr;
    double** maxSevenDay = nullptr;
    double** periods = nullptr;
    double** nMinTotal = nullptr;
    double** soilNitrogen = nullptr;
    double** sevenDayGrid = nullptr;
    double*** sevenDay = nullptr;  // levels 0..8
    double*** scaling = nullptr;   // levels 0..P
    double*** nMin = nullptr;      // levels 0..5
    double** snowStorage = nullptr;  // null: no snow model, snow-free
    double*** snowHeights = nullptr;
    int snowLevels = 0;
    // Vegetation layers 1..P: those with a land-use grid and the biomass and
    // retranslocation grids.
    int P = 0;
    std::vector<double**> biomass, retrans;
    // Work of the core, sized once.
    std::vector<arcveg::LayerParameters> layers;
    std::vector<double*> biomassCells, retransCells;
    std::vector<double> oldBiomass, demand, nMinParam;
};

namespace {

double*** stackOf(modelobject& mo, const char* name) {
    const int i = mo.getGridIndex(name);
    return mo.gridTable[i].stack;
}

}  // namespace

void unsatzonmodellklasse::lookUpArcVegGrids() {
    // The lookup is done once; later calls keep the stored pointers, which must therefore stay
    // valid between steps.
    if (arcVegWork) return;
    auto w = std::make_shared<ArcVegWork>();
    w->snowFreeDay = requiredGrid("AVSNOWFREE");
    w->dailyTemperature = requiredGrid("AVTDAVG");
    w->degreeDays = requiredGrid("AVGDD");
    w->dailyInundation = requiredGrid("AVINDAVG");
    w->maxSevenDay = requiredGrid("AVINMAX7DAVG");
    w->periods = requiredGrid("AVPGP");
    w->nMinTotal = requiredGrid("AVNMINTOT");
    w->soilNitrogen = requiredGrid("AVSON");
    const int helper = getGridIndex("AVINHLP");
    w->sevenDayGrid = gridTable[helper].data;
    w->sevenDay = gridTable[helper].stack;
    w->scaling = stackOf(*this, "AVINSCAL");
    w->nMin = stackOf(*this, "AVNMIN");
    w->snowStorage = optionalGrid("snow_storage_total");
    // Without the layered pack, or without its stack, snowHeights stays null and the core loop
    // leaves the snow geometry alone.
    if (layeredSnowSwitch > 0) {
        const int i = findGrid("geodetic_height_Snow", false);
        if (i > 0 && gridTable[i].stack) {
            w->snowHeights = gridTable[i].stack;
            w->snowLevels = gridTable[i].stackLevels;
        }
    }
    // The number of vegetation fractions comes from entry 1 alone, and only if entry 0 carries a
    // code of at least 1; otherwise it is 0 and P stays 0.
    const MultilayerLanduseEntry* first =
        multilayerTable && multilayerTable[0].code >= 1 ? &multilayerTable[1] : nullptr;
    const int fractions = first ? first->getArcVegFractionCount() : 0;
    w->biomass.assign(1, nullptr);
    w->retrans.assign(1, nullptr);
    for (int k = 1; k <= fractions && k < static_cast<int>(landuseGrids.size()); ++k) {
        double** b = optionalGrid(("ArcVeg_Biomass_" + std::to_string(k)).c_str());
        double** t = optionalGrid(("ArcVeg_Retrans_" + std::to_string(k)).c_str());
        // The first gap ends the search, so the layers found are always contiguous. With four
        // fractions and no ArcVeg_Retrans_3, P becomes 2 even if layer 4 is complete.
        if (!b || !t || !landuseGrids[k]) break;
        w->biomass.push_back(b);
        w->retrans.push_back(t);
        w->P = k;
    }
    const int P = w->P;
    w->layers.assign(P + 1, arcveg::LayerParameters());
    w->biomassCells.assign(P + 1, nullptr);
    w->retransCells.assign(P + 1, nullptr);
    w->oldBiomass.assign(P + 1, 0.0);
    w->demand.assign(P + 1, 0.0);
    w->nMinParam.assign(AVNumPGPs + 1, 0.0);
    // A climate zone outside the table leaves all the period values at 0.
    if (AVActClim >= 1 && AVActClim < static_cast<int>(AVNMinParam.size()))
        for (int p = 1; p <= AVNumPGPs && p < static_cast<int>(AVNMinParam[AVActClim].size()); ++p)
            w->nMinParam[p] = AVNMinParam[AVActClim][p];
    // Stored last, so that the check at the top finds either nothing or a completely filled
    // object.
    arcVegWork = w;
}

// Drives one model step: arcVegSeason carries the running state to the next call, and
// advanceSeason picks the action from it and the day of the year. Idle steps return before the
// grids are looked up. A reset comes before the accumulation, so the step that asks for it already
// adds to cleared indices.
void unsatzonmodellklasse::runArcVegCore(int minute, int hour, int day, int month, int) {
    const int D = arcveg::dayOfYear(month, day, monthLength);
    bool running = arcVegSeason != 0;
    const arcveg::SeasonStep step = arcveg::advanceSeason(running, D, AVStartDay, AVEndDay);
    arcVegSeason = running ? 1 : 0;
    if (step.action == arcveg::SeasonAction::Idle) return;
    lookUpArcVegGrids();
    if (step.resetIndices) resetArcVegIndices();
    if (step.action == arcveg::SeasonAction::Accumulate)
        arcVegAccumulationLoop(D, hour, minute);
    else if (step.action == arcveg::SeasonAction::RunCore)
        arcVegCoreLoop();
}

// Clears the season's indices in the own cells. Soil nitrogen, biomass and retranslocation are
// left as they are and so carry over from season to season.
void unsatzonmodellklasse::resetArcVegIndices() {
    ArcVegWork& w = *arcVegWork;
    // This is the top level of the scaling stack itself, not the work struct's P, so every level
    // is cleared even where fewer vegetation layers were found.
    const int P = static_cast<int>(gridTable[findGrid("AVINSCAL", false)].stackLevels);
    forEachOwnCell(ownCellsOf(*this, zoneGrid), [&](int r, int c) {
        w.sevenDayGrid[r][c] = 0.0;
        for (int k = 0; k <= 8; ++k) w.sevenDay[r][c][k] = 0.0;
        for (double** g : {w.degreeDays, w.maxSevenDay, w.dailyTemperature, w.dailyInundation, w.snowFreeDay,
                           w.periods, w.nMinTotal})
            g[r][c] = 0.0;
        for (int k = 0; k <= 5; ++k) w.nMin[r][c][k] = 0.0;
        for (int k = 0; k <= P; ++k) w.scaling[r][c][k] = 0.0;
    });
}

void unsatzonmodellklasse::arcVegAccumulationLoop(int D, int hour, int minute) {
    ArcVegWork& w = *arcVegWork;
    // The time values are the same for all cells, so they are worked out once before the loop.
    const arcveg::StepTime t =
        arcveg::stepTime(static_cast<int>(getHoursToIntEnd()), hour, minute, timeInterval);
    const int W = AVWaitingPeriod;
    const double dt = timeInterval;
    double** inundation = siltingUpRunoff;
    forEachOwnCell(ownCellsOf(*this, zoneGrid), [&](int r, int c) {
        arcveg::SeasonCell cell;
        // Without a snow model there is no snow; without the silting-up
        // model no inundation.
        cell.snowStorage = w.snowStorage ? w.snowStorage[r][c] : 0.0;
        cell.airTemperature = airTemperature[r][c];
        cell.inundation = inundation ? inundation[r][c] : 0.0;
        // From here on the cell holds addresses inside the grids, so accumulateSeasonCell updates
        // the stored indices directly and nothing is copied back. Snow, air temperature and
        // inundation above are passed as plain values.
        cell.snowFreeDay = &w.snowFreeDay[r][c];
        cell.dailyTemperature = &w.dailyTemperature[r][c];
        cell.dailyInundation = &w.dailyInundation[r][c];
        cell.degreeDays = &w.degreeDays[r][c];
        cell.maxSevenDayInundation = &w.maxSevenDay[r][c];
        cell.sevenDay = w.sevenDay[r][c];
        arcveg::accumulateSeasonCell(cell, D, W, t, dt);
    });
}

void unsatzonmodellklasse::arcVegCoreLoop() {
    ArcVegWork& w = *arcVegWork;
    *diag << "INFO: ArcVeg Core runs now" << "[end-entry]";
    // Created afresh with the same argument on each call, so a run of the core does not depend on
    // draws made in earlier seasons.
    arcveg::Random15 random(1);
    arcveg::CoreSettings settings;
    settings.numPGPs = AVNumPGPs;
    settings.nMinParam = w.nMinParam.data();
    settings.thicknessLayer = AVLUSEType;
    settings.layerCount = AVLayerCnt;
    settings.soilDryDensity = AVSoilDryDensity;
    const int P = w.P;
    const int L = layerCount;
    // Entry 0 of the land-use table gives the highest usable code. Without a table it is 0, which
    // makes every layer invalid.
    const int landuseEntries = landuseTable ? landuseTable[0].getCode() : 0;
    double** dem = gridTable[2].data;
    int failedPeriod = 0;
    // The cells share the generator and the scratch arrays in w, so they must be handled one after
    // the other.
    forEachOwnCellInOrder(ownCellsOf(*this, zoneGrid), [&](int r, int c) {
        // A return leaves only the current cell, so after a failure the remaining cells are passed
        // over here and the error is raised once the loop has ended.
        if (failedPeriod) return;
        const SoilTypeEntry* soil = soilOf(r, c);
        // Cells skipped here never reach runCore and so take no random draws.
        if (!soil || !soil->isArcVeg()) return;
        for (int i = 1; i <= P; ++i) {
            arcveg::LayerParameters& p = w.layers[i];
            const int u = static_cast<int>(landuseGrids[i][r][c]);
            // The layer records are reused from cell to cell. An invalid layer keeps the numbers
            // of an earlier cell, so this flag alone tells whether they apply.
            p.valid = u >= 1 && u <= landuseEntries;
            if (p.valid) {
                const LanduseTableEntry& e = landuseTable[u];
                p.inFactFull = e.getArcVegInFactFull();
                p.inFactSome = e.getArcVegInFactSome();
                p.inUDIceWdg = e.getArcVegInUDIceWdg();
                p.BNratio = e.getArcVegBNratio();
                p.senesce = e.getArcVegSenesce();
                p.retran = e.getArcVegRetran();
                p.foliarProp = e.getArcVegFoliarProp();
                p.propN = e.getArcVegPropN();
                p.maxBio = e.getArcVegMaxBio();
                // The table holds climate zones 1..7 only; a zone beyond
                // them has no seed probability.
                p.seedMaxProb = AVActClim >= 1 && AVActClim <= 7 ? e.getArcVegSeedMaxProb()[AVActClim] : 0.0;
                for (int g = 1; g <= 5; ++g) p.uptakeEfficiency[g] = e.getArcVegUptakeEfficiency()[g];
            }
            // Set for invalid layers too, so no pointer to the previous cell is left behind.
            w.biomassCells[i] = &w.biomass[i][r][c];
            w.retransCells[i] = &w.retrans[i][r][c];
        }
        arcveg::CoreCell cell;
        cell.P = P;
        cell.layers = w.layers.data();
        cell.biomass = w.biomassCells.data();
        cell.retrans = w.retransCells.data();
        cell.oldBiomass = w.oldBiomass.data();
        cell.demand = w.demand.data();
        cell.scaling = w.scaling[r][c];
        cell.nMin = w.nMin[r][c];
        cell.nMinTotal = &w.nMinTotal[r][c];
        cell.soilNitrogen = &w.soilNitrogen[r][c];
        cell.periods = &w.periods[r][c];
        cell.degreeDays = w.degreeDays[r][c];
        cell.maxSevenDayInundation = w.maxSevenDay[r][c];
        cell.iceWedges = false;
        // One layer with excess ice is enough to mark the cell; without that grid the flag stays
        // false.
        if (excessIce)
            for (int k = 1; k <= L; ++k)
                if (excessIce[r][c][k] > 0.0) cell.iceWedges = true;
        double delta = 0.0;
        // A non-zero result is the number of the period that exceeded AVNumPGPs. The cell is left
        // before its surface is moved.
        if (const int p = arcveg::runCore(cell, settings, random, delta)) {
            failedPeriod = p;
            return;
        }
        double* h = geodeticHeads[r][c];
        // Layers of no thickness have nothing to share the change out.
        if (!arcveg::changeTopThickness(h, std::min(AVLayerCnt, L), delta)) return;
        // Level 0 of the geodetic heights is the soil surface, so the elevation grid is brought
        // back in line with it.
        dem[r][c] = h[0];
        if (w.snowHeights)
            for (int k = 0; k <= w.snowLevels; ++k) w.snowHeights[r][c][k] += delta;
    });
    if (failedPeriod)
        fatalError(diag,
                   "FATAL: ArcVeg actual PGP " + std::to_string(failedPeriod) +
                       "count is larger than allowed in the control file (AVNumPGPs = " + std::to_string(AVNumPGPs) +
                       ")",
                   ErrorCode::ArcVegPeriods);
}
