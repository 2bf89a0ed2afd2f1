/*
 * Sets up the irrigation module, links it to grids and arrays of other modules, and takes it down
 * again. The constructor reads the control section, looks up grid indices and sizes the zone and
 * cell vectors. With several instances, gather brings every instance's cells into whole copies on
 * instance 0, scatter sends results back, and work picks the grid to compute on. The setters hand
 * in the routing and soil model arrays afterwards, and flowControl, which they share with the
 * release code, decides whether they take effect.
 */
#include "landsurface/Irrigate.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/ControlSections.h"
#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/MPIDistribution.h"
#include "config/IrrigationTableEntry.h"
#include "config/tracer_ini_class.h"
#include "framework/GridNames.h"
#include "framework/submodelStandIn.h"
#include "statistics/zonalstatistic.h"

irrigationclass::irrigationclass(int* errorCode, const SubmodelContext& context,
                                 StatisticRegistryEntry* registry, int registryCapacity,
                                 IrrigationTableEntry* table)
    : teilmodellklasse(context, "irrigation", true) {
    // The set-up runs as a lambda inside constructModule, which also gets errorCode; whatever
    // readSection throws is passed on to it after the control file is closed.
    constructModule(errorCode, [&] {
        irrigationTable = table;
        // Zero here makes the next test leave early and turns the later setters into no-ops, as
        // they all ask for flowControl above 0.
        if (routingOnly) flowControl = 0;
        // With the spin-up switch 1 the module reads nothing beyond its header.
        if (!flowControl || hruMode == 1 || !gridTable) {
            closeControlFileQuietly();
            return;
        }
        try {
            readSection(registry, registryCapacity);
        } catch (...) {
            closeControlFileQuietly();
            throw;
        }
    });
}

// releaseAll clears wholeAllocated once it has freed the copies, so this loop works only for an
// object destroyed without that call.
irrigationclass::~irrigationclass() {
    if (wholeAllocated) {
        for (WorkGrid* g : {&precipitation, &codes, &amounts, &sb1, &sbLow, &sbHigh, &etRatio, &maxPumping,
                            &rootDepth, &zoneWhole, &areaWhole})
            freeWhole(*g);
    }
}

void irrigationclass::readSection(StatisticRegistryEntry* registry, int capacity) {
    *diag << "file " << "Irrigate" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    // An index of 0 counts as not found. Both MPI grids must be present for distributes() to be
    // true; otherwise each instance works on the grids as they are.
    if (!mpiRegions)
        if (const int i = findGrid(gridname::MPI_REGIONS, true)) mpiRegions = gridTable[i].data;
    if (!mpiHelper)
        if (const int i = findGrid(gridname::MPI_HELPER, true)) mpiHelper = gridTable[i].data;

    char line[TEXT_BUFFER];
    char name[TEXT_BUFFER];
    const char* item = "Name des GWSTANDstatfiles fuer ";
    // The two entries are told apart by order alone: the groundwater file name and code come
    // first, the surface water pair second.
    readTwoValues(controlFile, "%2400s %d", name, &groundwaterCode, item, line);
    groundwaterFileName = name;
    readTwoValues(controlFile, "%2400s %d", name, &surfaceWaterCode, item, line);
    surfaceWaterFileName = name;
    requireSectionEnd(*this, controlFile, "[irrigation]");
    // The member is cleared before fclose, because the handle is unusable afterwards even if
    // closing fails, and later cleanup must not close it a second time.
    FILE* f = controlFile;
    controlFile = nullptr;
    if (std::fclose(f) != 0)
        fatalError(diag, std::string("FATAL: error closing ") + controlFileName, ErrorCode::FileClose);

    // Indices are kept instead of data pointers; work() looks the data up at each call and treats
    // an index of 0 or below as no grid.
    precipitation.index = getGridIndex("precipitation");
    codes.index = getGridIndex("irrigation_codes");
    maxPumping.index = getGridIndex("Max_Pumping");
    amounts.index = getGridIndex("irrigation_amounts");
    sb1.index = getGridIndex("SB_1_grid");
    sbLow.index = getGridIndex("SBLOW_grid");
    sbHigh.index = getGridIndex("SBHIGH_grid");
    etRatio.index = getGridIndex("ETR2ETP");
    char rootName[TEXT_BUFFER];
    // The name built here is root_depth1.
    std::snprintf(rootName, sizeof rootName, "%s%d", "root_depth", 1);
    rootDepth.index = getGridIndex(rootName);
    zoneWhole.index = 1;

    // One entry more than zoneCount lets zone k sit at index k. Without a zone table the loop does
    // not run and the records keep their default values.
    surfaceWaterRecords.assign(zoneCount + 1, ZoneRecord());
    for (int k = 0; k <= zoneCount && zoneTable; ++k) {
        surfaceWaterRecords[k].code = zoneTable[k].code;
        surfaceWaterRecords[k].areaFraction = zoneTable[k].areaFraction;
    }
    demand.assign(zoneCount + 1, 0.0);
    take.assign(zoneCount + 1, 0.0);
    riverShare.assign(zoneCount + 1, 1.0);

    // Instance 0 works on whole copies of the grids; the zones and the cell
    // areas never change, so their copies are made once here, and the zone
    // statistics weigh instance 0's cells by the whole area grid.
    ownZoneGrid = zoneGrid;
    // Instance 0 redirects zoneGrid and relCellArea to whole copies below; the saved pointers
    // still reach its own cells and are put back in releaseAll.
    ownCellArea = relCellArea;
    if (distributes()) {
        if (rank == 0) {
            for (WorkGrid* g : {&precipitation, &codes, &amounts, &sb1, &sbLow, &sbHigh, &etRatio, &maxPumping,
                                &rootDepth, &zoneWhole})
                allocateWhole(*g);
            if (relCellArea) allocateWhole(areaWhole);
            wholeAllocated = true;
        }
        // Both gathers stand outside the rank test because they are collective: every instance has
        // to call them, in the same order, while only instance 0 holds the copies.
        gather(zoneWhole, ownZoneGrid);
        if (relCellArea) gather(areaWhole, ownCellArea);
        if (rank == 0) {
            zoneGrid = zoneWhole.whole;
            if (relCellArea) relCellArea = areaWhole.whole;
        }
    }
    if (rank == 0) {
        // Cells are one-based and found at r * (ncols + 1) + c. With 3 rows and 4 columns there
        // are 20 entries, and cell (3, 4) lands on 19, the last one.
        cellKind.assign(static_cast<size_t>(geometry.nrows + 1) * (geometry.ncols + 1), -1);
        cellDemand.assign(cellKind.size(), 0.0);
    }

    // Six decimals: a balance of the subbasins sums these hourly tables over
    // months, and at two the rounding alone left the irrigation example
    // about 0.08 mm open.
    groundwaterStatistic.create(*this, registry, capacity, groundwaterFileName, groundwaterCode, 6,
                                "irrigation water amount from groundwater [mm]", moduleName);
    surfaceWaterStatistic.create(*this, registry, capacity, surfaceWaterFileName, surfaceWaterCode, 6,
                                 "irrigation water amount from  surface water [mm]", moduleName);
}

void irrigationclass::allocateWhole(WorkGrid& g) {
    g.whole = allocMatrix(1, geometry.nrows, 1, geometry.ncols, geometry.nrows);
    // Cells that no instance fills later read as nodata instead of uninitialised memory.
    for (int r = 1; r <= geometry.nrows; ++r)
        for (int c = 1; c <= geometry.ncols; ++c) g.whole[r][c] = geometry.nodata;
}

void irrigationclass::freeWhole(WorkGrid& g) {
    // The null test and the reset after it make a repeated call for the same grid harmless.
    if (g.whole) freeMatrix(g.whole, 1, geometry.nrows, 1, geometry.ncols, geometry.nrows);
    g.whole = nullptr;
}

// Instance 0 copies its own cells and receives the others'; nothing is
// allocated per step.
void irrigationclass::gather(WorkGrid& g, double** own) {
    if (!distributes()) return;
    if (rank != 0) {
        MPIGatherGrid(this, 0, own);
        return;
    }
    // Region value 0 marks the cells of instance 0. They are copied locally, and rows without own
    // storage are skipped.
    for (int r = geometry.rowFrom; r <= geometry.rowTo; ++r) {
        if (!own || !own[r]) continue;
        for (int c = columnRanges[r].first; c <= columnRanges[r].last; ++c)
            if (mpiRegions[r][c] == 0.0) g.whole[r][c] = own[r][c];
    }
    MPIGatherGrid(this, 0, g.whole);
}

// The reverse of gather: the other instances receive into their own grid, while instance 0 copies
// back only cells of region 0 and leaves the rest of its own grid untouched.
void irrigationclass::scatter(WorkGrid& g, double** own) {
    if (!distributes()) return;
    if (rank != 0) {
        MPIScatterGrid(this, 0, own);
        return;
    }
    MPIScatterGrid(this, 0, g.whole);
    for (int r = geometry.rowFrom; r <= geometry.rowTo; ++r) {
        if (!own || !own[r]) continue;
        for (int c = columnRanges[r].first; c <= columnRanges[r].last; ++c)
            if (mpiRegions[r][c] == 0.0) own[r][c] = g.whole[r][c];
    }
}

// The result can be null: for a grid that was not found when running undistributed, and on
// instances other than 0 when distributed, since only instance 0 allocates whole copies.
double** irrigationclass::work(const WorkGrid& g) const {
    if (distributes()) return g.whole;
    return g.index > 0 ? gridTable[g.index].data : nullptr;
}

void irrigationclass::setUnsatzonSubbasinRecords(ReinfiltrationRecord* records) {
    if (flowControl > 0) subbasinRecords = records;
}
void irrigationclass::setTotalRunoff(double*** runoff) {
    if (flowControl > 0) totalRunoff = runoff;
}

void irrigationclass::setIrrigationLimits(double** fromRivers, double** fromReservoirs) {
    if (flowControl <= 0) return;
    // The pointers are stored before the rank test, so the other instances keep what they were
    // given, null included; only instance 0 insists on both arrays.
    maxIrrigation = fromRivers;
    maxIrrigationFromReservoirs = fromReservoirs;
    // The routing lives on instance 0, which alone computes the irrigation;
    // the other instances only take part in its gathers and scatters.
    if (rank != 0) return;
    const char* head = "FATAL: if irrigation is modelled, also routing has to be modelled!";
    if (!maxIrrigation)
        fatalError(diag, std::string(head) + "\n(Adress of array maxirrig[] is NULL\n",
                   ErrorCode::IrrigationWithoutRouting);
    if (!maxIrrigationFromReservoirs)
        fatalError(diag, std::string(head) + "\n(Adress of array maxirrigFromReservoirs[] is NULL\n",
                   ErrorCode::IrrigationWithoutRouting);
}

void irrigationclass::setRoutingTarget(RoutingTargetTable* targets) {
    if (flowControl <= 0) return;
    routingTargets = targets;
    if (rank != 0) return;
    if (!routingTargets)
        fatalError(diag,
                   "FATAL: if irrigation is modelled, also routing has to be modelled! "
                   "\n(Adress of array routing-target is NULL)\n",
                   ErrorCode::IrrigationWithoutRouting);
}

void irrigationclass::setReleaseArray(AreaFactorTable* factors) {
    if (flowControl <= 0) return;
    areaFactors = factors;
    if (rank != 0) return;
    if (!areaFactors)
        fatalError(diag,
                   "FATAL: if irrigation is modelled, also routing has to be modelled!"
                   " \n(Adress of array abfrel is NULL)\n",
                   ErrorCode::IrrigationWithoutRouting);
}

// Null also covers a module that skipped readSection and one already released, as the vector is
// empty in both cases. The pointer leads into the module's own vector and ends with releaseAll.
ZoneRecord* irrigationclass::getSurfaceWaterIrrigationRecords() {
    return flowControl > 0 && !surfaceWaterRecords.empty() ? surfaceWaterRecords.data() : nullptr;
}

void irrigationclass::linkTracerStorages() {
    if (!computes() || tracerCount <= 0) return;
    tracerStorage.assign(tracerCount + 1, WorkGrid());
    for (int t = 1; t <= tracerCount; ++t) {
        // Tracer 2, for example, looks for concstor_tracer_2_unsatzon_model.
        const std::string name = "concstor_tracer_" + std::to_string(t) + "_unsatzon_model";
        tracerStorage[t].index = getGridIndex(name.c_str());
        if (distributes() && rank == 0) allocateWhole(tracerStorage[t]);
    }
}

void irrigationclass::initTracers(int* errorCode, int count, TracerInfo* tracers,
                                  StatisticRegistryEntry* registry, int registryCapacity) {
    *errorCode = 0;
    if (!computes()) return;
    // The base class has to go first: the loop below takes each flux grid index from
    // tracerRecords. If it reports an error, no lists are built here.
    teilmodellklasse::initTracers(errorCode, count, tracers, registry, registryCapacity);
    if (*errorCode != 0) return;
    // Exceptions stop here and become error codes: a thrown int is passed on unchanged, anything
    // else becomes ForeignException.
    try {
        tracerFlux.assign(tracerCount + 1, WorkGrid());
        tracerInput.assign(tracerCount + 1, WorkGrid());
        for (int t = 1; t <= tracerCount; ++t) {
            char name[TEXT_BUFFER];
            std::snprintf(name, sizeof name, "concflux_tracer_%1d_%s", t, "input");
            tracerInput[t].index = getGridIndex(name);
            tracerFlux[t].index = tracerRecords[t].fluxGridIndex;
            if (distributes() && rank == 0) {
                allocateWhole(tracerInput[t]);
                allocateWhole(tracerFlux[t]);
            }
        }
    } catch (int code) {
        *errorCode = code;
    } catch (...) {
        *errorCode = ErrorCode::ForeignException;
    }
}

void irrigationclass::releaseTracers() {
    if (!computes()) return;
    teilmodellklasse::releaseTracers();
    // The loop follows the lists themselves, not tracerCount, so it does not depend on what the
    // base class release leaves in that count. Entries without a whole copy pass through freeWhole
    // unharmed.
    for (auto* list : {&tracerFlux, &tracerInput, &tracerStorage}) {
        for (WorkGrid& g : *list) freeWhole(g);
        list->clear();
    }
}

void irrigationclass::flushOutputs() {
    if (!computes()) return;
    groundwaterStatistic.flush();
    surfaceWaterStatistic.flush();
    for (int t = 1; t <= tracerCount; ++t)
        if (tracerRecords && tracerRecords[t].statistic) tracerRecords[t].statistic->writeStatisticBuffer();
}

void irrigationclass::releaseAll() {
    if (flowControl > 0) {
        writeState();
        groundwaterStatistic.release();
        surfaceWaterStatistic.release();
        surfaceWaterRecords.clear();
        // On instance 0 these pointers still lead into the whole copies, so they must be set back
        // before the copies are freed, or they would dangle in the base class release. A null
        // saved pointer, as when readSection never ran, leaves the current one in place.
        zoneGrid = ownZoneGrid ? ownZoneGrid : zoneGrid;
        relCellArea = ownCellArea ? ownCellArea : relCellArea;
        if (wholeAllocated) {
            for (WorkGrid* g : {&precipitation, &codes, &amounts, &sb1, &sbLow, &sbHigh, &etRatio, &maxPumping,
                                &rootDepth, &zoneWhole, &areaWhole})
                freeWhole(*g);
            wholeAllocated = false;
        }
    }
    teilmodellklasse::releaseAll();
}
