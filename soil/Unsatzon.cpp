/*
 * Builds the soil water model from its control file sections and the shared grid table, and offers
 * the small services and getters the other parts of the class and the driver rely on. The
 * constructor stores the couplings first, then construct ranks the subbasin zones, reads the
 * settings, looks up the input grids, sets up statistics and start state, and ends with the
 * optional snow layers and the derived moisture grids. Later stages use switches and grids set by
 * earlier ones, so their order matters. New grids and stacks are filled through newGrid and
 * newStack and handed to keep for ownership, and releaseOwned gives them back together with the
 * statistics.
 */
#include "soil/Unsatzon.h"

#include <cstdio>
#include <cstring>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/GridTable.h"
#include "config/MultilayerLanduseEntry.h"
#include "config/SnowLayerProperties.h"
#include "config/SoilTable.h"
#include "framework/GridNames.h"
#include "framework/submodelStandIn.h"
#include "statistics/zonalstatistic.h"

unsatzonmodellklasse::unsatzonmodellklasse(int* errorCode, const SubmodelContext& context,
                                           StatisticRegistryEntry* registry, int capacity,
                                           IrrigationTableEntry* table, RiverLinkLists* links)
    : teilmodellklasse(context, "unsatzon_model", true) {
    constructModule(errorCode, [&] {
        // The couplings are stored before the section is read because construct already tests
        // them: buildFeatureText adds "+ir," when irrigationTable is set.
        irrigationTable = table;
        riverLinks = links;
        statisticRegistry = registry;
        registryCapacity = capacity;
        if (!continueSection(!routingOnly && gridTable)) return;
        readSectionOrClose([&] { construct(); },
                           [&] {
                               // C++ does not run the destructor of an object whose constructor
                               // throws, so this callable has to give back what construct made up
                               // to that point. Pointers and ownsZones are reset so that a second
                               // pass finds nothing left to free.
                               releaseOwned();
                               delete snowProperties;
                               snowProperties = nullptr;
                               if (ownsZones) releaseRankedZones(zoneTable, zoneIndex);
                               ownsZones = false;
                           });
    });
}

unsatzonmodellklasse::~unsatzonmodellklasse() {
    releaseBoundaryExchange();
    releaseSolverWork();
    releaseDumpWork();
    releaseTracerWork();
    delete snowProperties;
    if (ownsZones) releaseRankedZones(zoneTable, zoneIndex);
}

void unsatzonmodellklasse::construct() {
    *diag << "file " << "Unsatzon" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    // A grid set earlier is kept, and index 0 from findGrid means not found, which leaves the
    // pointer null.
    if (!mpiRegions)
        if (const int i = findGrid(gridname::MPI_REGIONS, true)) mpiRegions = gridTable[i].data;
    if (!mpiHelper)
        if (const int i = findGrid(gridname::MPI_HELPER, true)) mpiHelper = gridTable[i].data;
    // One neighbour row is added on each side, but never beyond the grid: rows 5 to 10 of 20 give
    // a halo of 4 to 11, while an instance starting at row 1 keeps 1.
    haloRowFrom = geometry.rowFrom > 1 ? geometry.rowFrom - 1 : geometry.rowFrom;
    haloRowTo = geometry.rowTo < geometry.nrows ? geometry.rowTo + 1 : geometry.rowTo;
    // Entry 1 is asked for its layer count only when the code of entry 0 is at least 1; without a
    // table or entries, one layer is assumed.
    landuseLayerCount =
        multilayerTable && multilayerTable[0].code >= 1 ? multilayerTable[1].getLayerCount() : 1;
    // The ranking goes into locals first, so zoneTable and zoneIndex stay unchanged until
    // rankZones has returned. ownsZones is set last, since releasing the zones is right only for
    // tables made here.
    ZoneRecord* rankedTable = nullptr;
    int* rankedIndex = nullptr;
    rankZones(zoneGrid, rankedTable, rankedIndex, zoneCount, maxZoneCode);
    zoneTable = rankedTable;
    zoneIndex = rankedIndex;
    ownsZones = true;

    readModelSection();
    readHeatTransfer();
    readArcVeg();
    readTuning();
    readPermafrost();
    // The settings readers above need the control file, so a new section reader belongs before
    // this call.
    closeControlFile();

    lookUpInputGrids();
    setUpStatistics();
    registerStartState();
    registerRunGrids();
    initLakes("[lake_model]");
    if (AVSwitch != 0) registerVegetationRunGrids();
    // Ice wedges are set only for read switches 0 and 2; with 1 or 3 this step is passed over.
    if (AVSwitch != 0 && (readgrid == 0 || readgrid == 2)) setIceWedges();
    createControlPointFiles();
    buildFeatureText();
    applyThermalDefaults();
    takeGlacierReferences();
    writeStartReport();
    if (hruMode) {
        if (!hruGrid) hruGrid = gridTable[getGridIndex(gridname::HRU)].data;
        if (!hruMasterGrid) hruMasterGrid = gridTable[getGridIndex(gridname::MASTER_HRU)].data;
    }
    if (readLayeredSnowModel() > 0) {
        readLayeredSnowProperties();
        initLayeredSnow();
    }
    // These are virtual, but during construction the call runs this class's version, not an
    // override in a derived class.
    initFieldCapacityGrids();
    initRelativeRootZoneMoisture();
}

void unsatzonmodellklasse::buildFeatureText() {
    std::string s;
    if (flowTimes) s += "+ft,";
    if (irrigationTable) s += "+ir,";
    if (surfaceWaterInteraction == 1) s += "+srf1";
    if (surfaceWaterInteraction > 1) s += "+srf2,";
    if (drainageSwitch == 1) s += "+dr,";
    if (claySwitch == 1) s += "+cl,";
    if (pondSwitch == 1) s += "+po,";
    // The longest text, with every switch on and interaction 2, is "+ft,+ir,+srf2,+dr,+cl,+po,"
    // with 26 characters, so the limit of 30 leaves room for one more four-character mark.
    featureText = s.substr(0, 30);
    std::snprintf(progressExtra, PROGRESS_TEXT_SIZE, "%s", featureText.c_str());
}

// Fills gaps in the soil table, type by type, while heat transfer is on. A negative value or NaN
// takes the model-wide default, whereas 0 counts as given and stays.
void unsatzonmodellklasse::applyThermalDefaults() {
    if (heatSwitch <= 0 || !soilTable) return;
    // Entry 0 carries the number of soil types as its code; the types themselves start at 1.
    const int types = soilTable[0].getCode();
    for (int s = 1; s <= types; ++s) {
        SoilTypeEntry& e = soilTable[s];
        const int layers = e.getLayerCount();
        for (int j = 1; j <= layers; ++j) {
            // NaN counts as below 0 (the comparison fails either way).
            if (!(e.getDryDensity(j) >= 0.0)) e.setDryDensity(j, dTModRhoDrySoil);
            if (!(e.getDryHeatCapacity(j) >= 0.0)) e.setDryHeatCapacity(j, dTModCDrySoil);
            if (!(e.getDryThermalConductivity(j) >= 0.0)) e.setDryThermalConductivity(j, dTModLamDrySoil);
        }
        if (!(e.getKMinFrozenSoil() >= 0.0)) e.setKMinFrozenSoil(dTModKmin);
        // A separate loop, so that the tables are built only after all layers and the type's
        // minimum conductivity have their defaults.
        for (int j = 1; j <= layers; ++j) e.buildSaturationTables(j, heatSettings.factor);
    }
}

// --- grid-table services ---

bool unsatzonmodellklasse::isOwn(int r, int c) const {
    // The row test comes first so that zoneGrid is indexed only within the instance's rows. The
    // column is not tested; callers pass 1 to ncols.
    if (r < geometry.rowFrom || r > geometry.rowTo) return false;
    return zoneGrid[r][c] != geometry.nodata && ownsCell(r, c);
}

int unsatzonmodellklasse::soilTypeAt(int r, int c) const { return static_cast<int>(soilTypes[r][c]); }

double** unsatzonmodellklasse::newGrid(int rowFrom, int rowTo, double ownValue, double otherValue) {
    OwnedGrid g;
    allocateOwnedGrid(*this, g, rowFrom, rowTo);
    fillOwnedGrid(*this, g, ownValue, otherValue);
    return g.data;
}

double*** unsatzonmodellklasse::newStack(int rowFrom, int rowTo, int levels, double ownValue, double otherValue) {
    double*** s = alloc3DMatrix(rowFrom, rowTo, 1, geometry.ncols, levels, geometry.nrows);
    for (int r = rowFrom; r <= rowTo; ++r)
        for (int c = 1; c <= geometry.ncols; ++c) {
            // Halo rows fail isOwn, so their cells start with otherValue even when they lie in a
            // zone.
            const double v = isOwn(r, c) ? ownValue : otherValue;
            // Values occupy levels 1 to levels; level 0 is written here only for cells outside the
            // zones.
            for (int l = 1; l <= levels; ++l) s[r][c][l] = v;
            // A cell outside the zones is written as nodata on any split,
            // its level 0 included.
            if (zoneGrid && zoneGrid[r] && zoneGrid[r][c] == geometry.nodata) s[r][c][0] = geometry.nodata;
        }
    return s;
}

int unsatzonmodellklasse::keep(const std::string& fileName, double** grid, double*** stack, int levels,
                               const char* name, int writeCode, int rowFrom, int rowTo) {
    OwnedGrid g;
    g.data = grid;
    g.stack = stack;
    g.rowFrom = rowFrom;
    g.rowTo = rowTo;
    return ownedGrids.keep(*this, g, fileName, name, writeCode, levels);
}

double** unsatzonmodellklasse::optionalGrid(const char* name) {
    const int i = findGrid(name, false);
    return i > 0 ? gridTable[i].data : nullptr;
}

double** unsatzonmodellklasse::requiredGrid(const char* name) { return gridTable[getGridIndex(name)].data; }

void unsatzonmodellklasse::releaseOwned() {
    ownedGrids.releaseAll(*this);
    stepFluxSums.clear();
    // Takes the pointer by reference and nulls it, so dropping the same statistic twice does
    // nothing the second time.
    auto dropStatistic = [](zonalstatistic*& s) {
        if (!s) return;
        s->releaseStatistic();
        delete s;
        s = nullptr;
    };
    for (zonalstatistic*& s : statistics) dropStatistic(s);
    dropStatistic(subStepStatisticObject);
    dropStatistic(thawDepthStatisticObject);
    dropStatistic(immobilisedStatistic);
    // The zone records go after the statistics that were set up with them.
    for (ZoneRecord* z : statisticRecords) delete[] z;
    statisticRecords.clear();
    theta = geodeticHeads = hydraulicHeads = qDown = soilTemperature = soilSE = excessIce = nullptr;
    snowSolid = snowLiquid = snowTemperature = snowTheta = snowHeads = snowGeodetic = snowQDown = snowThickness =
        snowDensity = nullptr;
    upperIndexSnow = nullptr;
}

// --- operations the driver calls ---

void unsatzonmodellklasse::setSubStepCount(int count) { subStepCount = count; }

// The pointer leads into the vector's own storage and becomes invalid if the vector is resized.
double* unsatzonmodellklasse::getInterflowRecession() { return isActive() ? kelsqi.data() : nullptr; }
double* unsatzonmodellklasse::getDirectFlowRecession() { return isActive() ? kelsqd.data() : nullptr; }
int unsatzonmodellklasse::getStorageReadFlag() { return readgrid; }
int unsatzonmodellklasse::getStorageReadCode() { return getStorageReadFlag(); }
void unsatzonmodellklasse::setSurfaceRoutingActive(int on) { surfaceRoutingActive = on; }
void unsatzonmodellklasse::setDumpOptions(bool dump, bool close, bool repair, int maximum) {
    dumpMode = dump;
    closeAfterDump = close;
    repairAfterDump = repair;
    maxDumpFiles = maximum;
}
bool unsatzonmodellklasse::isHeatTransferActive() { return heatSwitch > 0; }
bool unsatzonmodellklasse::isLayeredSnowActive() { return layeredSnowSwitch > 0; }
double unsatzonmodellklasse::getFreshSnowTemperatureOffset() { return dTOffsetFreshSnow; }
const char* unsatzonmodellklasse::getStorageFileName() {
    return isActive() ? storageFileName.c_str() : nullptr;
}
ZoneRecord* unsatzonmodellklasse::getZoneTable() { return zoneTable; }
int* unsatzonmodellklasse::getZoneIndex() { return zoneIndex; }
int unsatzonmodellklasse::getZoneCount() { return zoneCount; }
int unsatzonmodellklasse::getMaxZoneCode() { return maxZoneCode; }
