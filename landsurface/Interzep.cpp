/*
 * Sets up the interception module for a run and takes it down again. The constructor reads the
 * control section, looks up the input grids in the shared grid table and registers the module's
 * own grids with their statistics; initTracers then ties each tracer to the concentration of the
 * incoming water. Arrays over the layers have layers + 1 places, and place 0, where it is used, is
 * the cell total. The method number and startFromGrids decide which grids exist and whether they
 * start from files. flushOutputs and releaseAll walk the same sets again, so a new grid has to be
 * added there too.
 */
#include "landsurface/Interzep.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/ControlSections.h"
#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/GridTable.h"
#include "config/MultilayerLanduseEntry.h"
#include "config/tracer_ini_class.h"
#include "framework/GridNames.h"
#include "framework/ModuleServices.h"
#include "framework/SectionItems.h"
#include "framework/submodelStandIn.h"
#include "landsurface/EvapotranspirationKernels.h"
#include "landsurface/GridStack.h"
#include "statistics/zonalstatistic.h"

namespace {

// The start-grid switch of the section: a warm start that misses a grid
// names it.
constexpr char START_GRIDS_LABEL[] = "readgrid parameter for ";

constexpr TableFullText TABLE_FULL{"FATAL: no free grid left", ""};

// Indexed by the class's grid constants (LOAD, ALBEDO and so on) in registerCanopyGrids, so the
// order here has to follow theirs.
const char* const CANOPY_NAMES[interzeptionsmodellklasse::CANOPY_GRID_COUNT] = {
    "Snow_canopy_load",        "Snow_canopy_albedo",      "Snow_canopy_age",         "Snow_canopy_sublim",
    "Snow_canopy_unload_solid", "Snow_canopy_unload_liquid", "Snow_canopy_temperature", "Snow_canopy_rh",
    "Snow_canopy_rad",         "Snow_canopy_wind",        "Snow_canopy_IR_radiation", "Canopy_Energy_balance",
    "CEB_Canopy_Temperature",  "CEB_Canopy_Temperature_Old", "CEB_DUMMY"};
const char* const CANOPY_TITLES[interzeptionsmodellklasse::CANOPY_GRID_COUNT] = {
    "SCN_LOAD_in_mm",
    "SCN_ALBEDO_Dimensionless",
    "SCN_AGE_Number_of_time_steps_per_day",
    "SCN_SUBLIMATION_mm_per_time_step",
    "SCN_SNOW_Throughfall_mm_per_time_step",
    "SCN_Output_rain_mm_per_time_step",
    "SCN_sub-canopy_temperature",
    "SCN_sub-canopy_relative_humidity",
    "SCN_sub-canopy_shortwave_radiation",
    "SCN_sub-canopy_windspeed",
    "",
    "CEB_canopy_energy_balance",
    "CEB_canopy_temperature",
    "CEB_canopy_temperature_old",
    "CEB_dummy"};

// The ranges carry meaning: from 11 on precipitation is the input, from 21 on the snow canopy is
// added, from 31 on also the canopy energy balance. A new number has to fit these >= tests.
bool supportedMethod(int m) {
    return m == 1 || m == 2 || m == 11 || m == 12 || m == 21 || m == 22 || m == 31 || m == 32;
}

}  // namespace

interzeptionsmodellklasse::interzeptionsmodellklasse(int* errorCode, const SubmodelContext& context,
                                                     StatisticRegistryEntry* registry, int registryCapacity)
    : teilmodellklasse(context, "interception_model", true) {
    constructModule(errorCode, [&] {
        // The condition handed over is that the run is not routing only and a grid table exists.
        // When continueSection returns false, the section is not read and no grid is registered.
        if (!continueSection(!routingOnly && gridTable)) return;
        readSectionOrClose([&] { readSection(registry, registryCapacity); }, [] {});
    });
}

// releaseAll sets the pointer to null after its own delete, so the stack is not deleted a second
// time here.
interzeptionsmodellklasse::~interzeptionsmodellklasse() { delete temperatureStack; }

// The item calls consume the section value by value, so their order is the file format: moving or
// inserting one shifts what the later ones read. The layer count is fixed first because the later
// arrays are sized with it.
void interzeptionsmodellklasse::readSection(StatisticRegistryEntry* registry, int capacity) {
    *diag << "file " << "Interzep" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    if (!mpiRegions)
        if (const int i = findGrid(gridname::MPI_REGIONS, true)) mpiRegions = gridTable[i].data;
    if (!mpiHelper)
        if (const int i = findGrid(gridname::MPI_HELPER, true)) mpiHelper = gridTable[i].data;
    // Entry 1 is looked at only after entry 0 shows a code of at least 1; otherwise the module
    // works with one layer. The count of entry 1 holds for the whole module.
    layers = (multilayerTable && multilayerTable[0].code >= 1) ? multilayerTable[1].layerCount : 1;

    SectionItemReader items(*this);
    interceptionMethod = items.integer(" method for ");
    if (!supportedMethod(interceptionMethod)) {
        // The reading has taken the method's line to its end.
        fatalError(diag,
                   "FATAL: method " + std::to_string(interceptionMethod) +
                       " is not supported in interception model (use one of 1, 2, 11, 12, 21, 22, 31, 32)" +
                       controlFileNote(controlFile, std::ftell(controlFile)),
                   ErrorCode::InterceptionMethod);
    }
    canopySnow = interceptionMethod >= 21;
    canopyEnergy = interceptionMethod >= 31;
    auto readStat = [&](const std::string& what, int& code) {
        const StatisticItem item = items.statistic(what);
        code = item.code;
        return item.fileName;
    };
    // 0 storage, 1 evaporation, 2 throughfall
    std::string names[3], statNames[3];
    int writeCodes[3], statCodes[3];
    // The section gives throughfall first and storage last, the reverse of the array index.
    names[2] = items.name("name outflow grid for ");
    writeCodes[2] = items.integer("write code outflow grid for ");
    statNames[2] = readStat("name outflow statistics file for ", statCodes[2]);
    names[1] = items.name("name potential interception evaporation grid for ");
    writeCodes[1] = items.integer("write code potential interception evaporation grid for ");
    statNames[1] = readStat("name potential interception statistics file for ", statCodes[1]);
    names[0] = items.name("name interception storage grid for ");
    writeCodes[0] = items.integer("write code interception storage grid for ");
    statNames[0] = readStat("name interception storage statistics file for ", statCodes[0]);
    maximumThickness = items.number("parameter interception storage maximum water layer thickness for ");
    // For the grids registered here only the value 1 means reading from files; other values start
    // them from constants.
    startFromGrids = items.integer(START_GRIDS_LABEL);
    // A warm start takes the tracer held on the leaves with the water: the
    // storages read without their tracer would hold clean water.
    initialStateMode = startFromGrids;

    std::string canopyNames[CANOPY_GRID_COUNT], canopyStatNames[CANOPY_GRID_COUNT];
    int canopyWrite[CANOPY_GRID_COUNT] = {0}, canopyStatCodes[CANOPY_GRID_COUNT] = {0};
    // Takes three items in fixed order: grid name, write code, statistic with its code. g picks
    // the place they are stored under, so the reading order need not follow the index.
    auto readTriple = [&](int g, const std::string& what, const std::string& statWhat) {
        canopyNames[g] = items.name("name " + what + " grid for ");
        canopyWrite[g] = items.integer("write code " + what + " grid for ");
        canopyStatNames[g] = readStat(statWhat, canopyStatCodes[g]);
    };
    if (canopySnow) {
        readTriple(TEMPERATURE, "sub-canopy temperature", "name sub-canopy stemperature statistics file for ");
        readTriple(HUMIDITY, "sub-canopy relative humidity", "name sub-canopy relative humidity statistics file for ");
        readTriple(RADIATION, "sub-canopy shortwave radiation",
                   "name sub-canopy shortwave radiation statistics file for ");
        readTriple(WIND, "sub-canopy windspeed", "name sub-canopy windspeed statistics file for ");
        for (int g : {LOAD, AGE, ALBEDO, SUBLIMATION})
            readTriple(g, "snow canopy load", "name snow canopy load statistics file for ");
        readTriple(UNLOAD_SOLID, "snow canopy unload (snow)", "name snow canopy unload (snow) statistics file for ");
        readTriple(UNLOAD_LIQUID, "snow canopy liquid water output",
                   "name snow canopy liquid water output statistics file for ");
        minimumLai = items.number("minimum LAI value above which the snow canopy model will be started for");
        minimumRoughness = items.number("minimum z0 value above which the snow canopy model will be started for");
        laiScaling = items.number("LAI scaling factor for the snow canopy model for");
        // LONGWAVE has no items in the section; it gets a fixed name here and a write code of 0 at
        // registration.
        canopyNames[LONGWAVE] = "SCN_IR";
    }
    if (canopyEnergy) {
        for (int g : {ENERGY_BALANCE, CANOPY_TEMPERATURE, CANOPY_TEMPERATURE_OLD, DUMMY})
            readTriple(g, "canopy energy balance", "name canopy energy balance output statistics file for ");
    }

    // The longest form; the other methods may keep its lines behind their
    // values.
    if (canopyEnergy) requireSectionEnd(*this, controlFile, "[interception_model]");
    // This call closes the control file, so the section's last value has to be read before it. The
    // inputs are then looked up before the module registers grids of its own.
    readArcVegSection();
    takeInputGrids();
    registerLayerGrids(registry, capacity, names, writeCodes, statNames, statCodes);
    if (canopySnow) registerCanopyGrids(registry, capacity, canopyNames, canopyWrite, canopyStatNames, canopyStatCodes);
    // The glacier grid is optional: the first name found wins, and without either the pointer
    // stays as it was.
    if (const int i = findGrid(gridname::GLACIERIZED_CELLS, true))
        glacier = gridTable[i].data;
    else if (const int j = findGrid("ice_firn", true))
        glacier = gridTable[j].data;
    if (hruMode) {
        if (!hruGrid) hruGrid = gridTable[getGridIndex(gridname::HRU)].data;
        if (!hruMasterGrid) hruMasterGrid = gridTable[getGridIndex(gridname::MASTER_HRU)].data;
    }
}

// The value sits in another section, so the file is closed and reopened to search from its start.
// Afterwards controlFile is null and no further item can be read through it.
void interzeptionsmodellklasse::readArcVegSection() {
    FILE* f = controlFile;
    // The member is cleared before the close, so that a failing fclose does not leave it pointing
    // at a closed file.
    controlFile = nullptr;
    if (std::fclose(f) != 0) fatalError(diag, std::string("FATAL: error closing ") + controlFileName, ErrorCode::FileClose);
    controlFile = std::fopen(controlFileName, "r");
    if (!controlFile) fatalError(diag, std::string("FATAL: error opening ") + controlFileName, ErrorCode::FileOpen);
    char line[TEXT_BUFFER];
    arcVeg = 0;
    if (findSection("[ArcVegIntegration]", false)) readValue(controlFile, "%d", &arcVeg, "", line);
    f = controlFile;
    controlFile = nullptr;
    if (std::fclose(f) != 0) fatalError(diag, std::string("FATAL: error closing ") + controlFileName, ErrorCode::FileClose);
    tileFraction.assign(layers + 1, nullptr);
    // Only a positive value asks for the fractions; otherwise all entries stay null. With three
    // layers ArcVeg_Fraction_1 to ArcVeg_Fraction_3 must all exist, and a single gap is fatal.
    if (arcVeg > 0) {
        bool complete = layers >= 1;
        for (int l = 1; l <= layers; ++l) {
            const int i = findGrid(("ArcVeg_Fraction_" + std::to_string(l)).c_str(), true);
            if (i <= 0)
                complete = false;
            else
                tileFraction[l] = gridTable[i].data;
        }
        if (!complete) {
            fatalError(diag,
                       "FATAL: ERROR in initializing interception: [ArcVegIntegration] is active but there are no "
                       "or not all fraction grids found as standard grids (ArcVeg_Fraction_1..n according to the "
                       "number of land use layers)",
                       ErrorCode::VegetationGrids);
        }
    }
}

void interzeptionsmodellklasse::takeInputGrids() {
    // The index is used unchecked, because getGridIndex itself ends with a fatal error when the
    // name is unknown.
    auto required = [&](const std::string& n) { return gridTable[getGridIndex(n.c_str())].data; };
    // Vegetation values exist per layer only, so place 0 stays null; the transpiration grids
    // further down also have a total at 0.
    for (auto* v : {&landuse, &lai, &coverage, &roughness, &canopyResistance, &interceptionResistance})
        v->assign(layers + 1, nullptr);
    for (int l = 1; l <= layers; ++l) {
        const std::string n = std::to_string(l);
        landuse[l] = required("landuse" + n);
        lai[l] = required("leaf_area_index" + n);
        coverage[l] = required("vegetation_coverage_degree" + n);
        roughness[l] = required("RoughnessLength" + n);
        canopyResistance[l] = required("SurfaceCanopyResistance" + n);
        interceptionResistance[l] = required("SurfaceIntercepResistance" + n);
    }
    for (auto* v : {&potentialTranspiration, &potentialInterception, &realTranspiration}) v->assign(layers + 1, nullptr);
    for (int k = 0; k <= layers; ++k) {
        const std::string n = std::to_string(k);
        potentialTranspiration[k] = required("pot_transpiration" + n);
        potentialInterception[k] = required("potential_InterceptionEvap" + n);
        realTranspiration[k] = required("real_transpiration" + n);
    }
    // Methods 1 and 2 work on the water leaving the snow cover, with precipitation as the
    // alternative; from 11 on the canopy comes before the snow model and takes the precipitation
    // itself.
    if (interceptionMethod <= 2)
        waterInput = gridTable[getGridIndexOf3("snowcover_outflow", "precipitation", "ungueltiger_Name")].data;
    else
        waterInput = required("precipitation");
    if (canopySnow) {
        airTemperature = gridTable[getGridIndexOf3("corr_temperature", "temperature", "temperature_14")].data;
        globalRadiation = required("AspectCorrectedGlobalRadiation");
        windSpeed = required("wind_speed");
        humidity = required("air_humidity");
        cloudiness = required("cloudiness");
        const int interval = static_cast<int>(timeInterval);
        // The stack spans one day of steps: 60 minutes give 24 grids. The integer division rounds
        // down, and an interval above 1440 gives 0, which GridStack raises to 1.
        temperatureStack = new GridStack(interval > 0 ? 1440 / interval : 1, geometry.rowFrom, geometry.rowTo,
                                         geometry.nrows, geometry.ncols);
    }
    if (canopyEnergy) {
        struct Need {
            const char* grid;
            const char* message;
            double** target;
        };
        const Need needs[3] = {
            {"albedo",
             "FATAL: Albedo not available in advanced snow interception model with canopy energy balance (should be "
             "available when an extended snow model is used)",
             nullptr},
            {"snow_storage_total",
             "FATAL: total snow storage not available in advanced snow interception model with canopy energy "
             "balance (use any snow model to have this grid been created for you)",
             nullptr},
            {"surftemp",
             "FATAL: snow surface temperatur not available in advanced snow interception model with canopy energy "
             "balance (in snow model, an energy balance approach should be used)",
             nullptr}};
        double** found[3] = {nullptr, nullptr, nullptr};
        // findGrid is used here instead of required, so that a missing grid is reported together
        // with the kind of snow model that provides it.
        for (int i = 0; i < 3; ++i) {
            const int index = findGrid(needs[i].grid, true);
            if (index <= 0) fatalError(diag, needs[i].message, ErrorCode::CanopyEnergyInput);
            found[i] = gridTable[index].data;
        }
        groundAlbedo = found[0];
        snowStorageTotal = found[1];
        snowSurfaceTemperature = found[2];
    }
    elevation = required("[elevation_model]");
}

// For each k from the total 0 to the last layer this registers storage, evaporation and
// throughfall, in that order, with one statistic each: two layers take 9 table entries.
void interzeptionsmodellklasse::registerLayerGrids(StatisticRegistryEntry* registry, int capacity,
                                                   const std::string names[3], const int writeCodes[3],
                                                   const std::string statNames[3], const int statCodes[3]) {
    // Consecutive entries from the first free one, as long as they are free:
    // an entry some other module holds is never overwritten.
    int next = 1;
    auto take = [&]() {
        const int e = claimGridEntry(*this, next, TABLE_FULL);
        next = e + 1;
        return e;
    };
    storage.assign(layers + 1, OwnedGrid());
    evaporation.assign(layers + 1, OwnedGrid());
    throughfall.assign(layers + 1, OwnedGrid());
    const int ownFrom = geometry.rowFrom, ownTo = geometry.rowTo;
    for (int k = 0; k <= layers; ++k) {
        // Layer 2 of storage.grd becomes storage_Layer_2.grd, while the total keeps the name from
        // the section.
        auto fileOf = [&](const std::string& s) { return k == 0 ? s : etp::layerFileName(s, k); };
        const std::string n = std::to_string(k);
        const int i = take();
        if (startFromGrids == 1) {
            OwnedGrid& g = storage[k];
            // Has to stay in scope during readGrid, so that a failed reading can name the switch
            // that asked for it.
            const ReadBecause because(*this, START_GRIDS_LABEL, startFromGrids);
            readGrid(fileOf(names[0]).c_str(), &g.data, 1, 1, 1, 0.0, 1, 0, 0, 0, 0);
            g.rowFrom = ownFrom;
            g.rowTo = ownTo;
            registerAllocatedGrid(*this, g, i, fileOf(names[0]), "interception_storage" + n, writeCodes[0]);
        } else {
            registerOwnedGrid(*this, storage[k], i, fileOf(names[0]), "interception_storage" + n, writeCodes[0],
                              ownFrom, ownTo, 0.0);
        }
        // The total (layer 0) is whole on instance 0: the lake cells'
        // exchange gathers every lake cell's value into it.
        const bool whole = rank == 0 && k == 0;
        registerOwnedGrid(*this, evaporation[k], take(), fileOf(names[1]), "interception_evaporation" + n,
                          writeCodes[1], whole ? 1 : ownFrom, whole ? geometry.nrows : ownTo, 0.0);
        registerOwnedGrid(*this, throughfall[k], take(), fileOf(names[2]), "throughfall" + n, writeCodes[2], ownFrom,
                          ownTo, 0.0);
        // The three vectors grow by one in every pass, so place k means the same layer in each;
        // flushOutputs relies on this when it loops over one size.
        evaporationStat.emplace_back(new ZoneStatistic);
        evaporationStat.back()->create(*this, registry, capacity, fileOf(statNames[1]), statCodes[1], 5,
                                       "interception_evaporation_in_mm_layer_" + n + "_", moduleName);
        storageStat.emplace_back(new ZoneStatistic);
        storageStat.back()->create(*this, registry, capacity, fileOf(statNames[0]), statCodes[0], 5,
                                   "interception_storage_in_mm_layer_" + n + "_", moduleName);
        throughfallStat.emplace_back(new ZoneStatistic);
        throughfallStat.back()->create(*this, registry, capacity, fileOf(statNames[2]), statCodes[2], 5,
                                       "throughfall_in_mm_layer_" + n + "_", moduleName);
    }
}

// Called only for methods from 21 on. The grid constants are walked as one unbroken range: up to
// LONGWAVE for the snow canopy, up to DUMMY with the energy balance.
void interzeptionsmodellklasse::registerCanopyGrids(StatisticRegistryEntry* registry, int capacity,
                                                    const std::string names[15], const int writeCodes[15],
                                                    const std::string statNames[15], const int statCodes[15]) {
    int next = firstFreeEntry(gridTable, 1);
    // Asks for 15 entries in every case, also when the loop stops at LONGWAVE, and does so before
    // the first canopy grid is registered.
    requireGridEntries(*this, next, 15, TABLE_FULL);
    const int last = canopyEnergy ? DUMMY : LONGWAVE;
    const int ownFrom = geometry.rowFrom, ownTo = geometry.rowTo;
    for (int g = LOAD; g <= last; ++g) {
        const int j = claimGridEntry(*this, next, TABLE_FULL);
        next = j + 1;
        // On a warm start just load, albedo, age and the old canopy temperature come from files;
        // the others begin at constants as on a cold start.
        const bool fromFile = startFromGrids == 1 && (g == LOAD || g == ALBEDO || g == AGE || g == CANOPY_TEMPERATURE_OLD);
        if (fromFile) {
            OwnedGrid& o = canopy[g];
            const ReadBecause because(*this, START_GRIDS_LABEL, startFromGrids);
            readGrid(names[g].c_str(), &o.data, 1, 1, 1, 0.0, 1, 0, 0, 0, 0);
            o.rowFrom = ownFrom;
            o.rowTo = ownTo;
            registerAllocatedGrid(*this, o, j, names[g], CANOPY_NAMES[g], writeCodes[g]);
        } else {
            registerOwnedGrid(*this, canopy[g], j, names[g], CANOPY_NAMES[g], g == LONGWAVE ? 0 : writeCodes[g],
                              ownFrom, ownTo, g == ALBEDO ? 0.2 : 0.0);
        }
    }
    for (int g = LOAD; g <= last; ++g)
        if (g != LONGWAVE)
            canopyStat[g].create(*this, registry, capacity, statNames[g], statCodes[g], 5, CANOPY_TITLES[g], moduleName);
}

// Callers get 0 for an inactive module, which is not a supported method number.
int interzeptionsmodellklasse::getInterceptionMethod() { return flowControl > 0 ? interceptionMethod : 0; }

void interzeptionsmodellklasse::setRainSnowParameters(double transitionWidth, double thresholdTemperature,
                                                      bool snowRuns) {
    transzone = transitionWidth;
    T0R = thresholdTemperature;
    snowModelRuns = snowRuns;
}

// Relies on the method number read by the constructor to choose the water sources. An error code
// of the base class is stored and also thrown; errors raised inside the try block come back only
// through errorCode.
void interzeptionsmodellklasse::initTracers(int* errorCode, int count, TracerInfo* tracers,
                                            StatisticRegistryEntry* registry, int registryCapacity) {
    *errorCode = 0;
    if (!flowControl) return;
    teilmodellklasse::initTracers(errorCode, count, tracers, registry, registryCapacity);
    if (*errorCode != 0) throw *errorCode;
    try {
        tracerInput.assign(count + 1, nullptr);
        // The decay over one interception step, kept here: the shared table's
        // factor is the last module's.
        tracerDecay.assign(count + 1, 1.0);
        // Tracers not marked radioactive keep the factor 1 from the assign above, which leaves a
        // concentration unchanged when multiplied.
        for (int t = 1; t <= count; ++t)
            if (tracers[t].radioactive == 1)
                tracerDecay[t] = std::exp(-0.00048135220864810215 / tracers[t].half_time * timeInterval);
        // Running before the snow model, the canopy sees the precipitation's
        // concentration, not the snow model's outflow of the last step.
        const std::vector<const char*> sources = interceptionMethod >= 11
                                                     ? std::vector<const char*>{"irrigation", "input"}
                                                     : std::vector<const char*>{"snow_model", "irrigation", "input"};
        // The first name that exists wins. For tracer 2 under method 1 the order is
        // concflux_tracer_2_snow_model, concflux_tracer_2_irrigation, concflux_tracer_2_input;
        // from method 11 on the first of them is not tried.
        for (int t = 1; t <= count; ++t) {
            int index = 0;
            for (const char* s : sources) {
                char n[TEXT_BUFFER];
                std::snprintf(n, sizeof n, "concflux_tracer_%1d_%s", t, s);
                index = findGrid(n, true);
                if (index > 0) break;
            }
            // getGridIndex is called for its error alone: it reports the plain input grid as
            // missing, so that an index of 0 does not reach the table access below.
            if (index <= 0) {
                char n[TEXT_BUFFER];
                std::snprintf(n, sizeof n, "concflux_tracer_%1d_%s", t, "input");
                getGridIndex(n);  // FATAL 33
            }
            tracerInput[t] = gridTable[index].data;
        }
    } catch (int code) {
        *errorCode = code;
    } catch (...) {
        *errorCode = ErrorCode::ForeignException;
    }
}

void interzeptionsmodellklasse::releaseTracers() {
    if (flowControl) teilmodellklasse::releaseTracers();
}

// Follows the same two flags as the registration, so canopy statistics that were not created are
// not flushed; LONGWAVE is left out because it has none.
void interzeptionsmodellklasse::flushOutputs() {
    if (!flowControl) return;
    for (int k = 0; k < static_cast<int>(evaporationStat.size()); ++k) {
        evaporationStat[k]->flush();
        storageStat[k]->flush();
        throughfallStat[k]->flush();
    }
    for (int t = 1; t <= tracerCount; ++t)
        if (tracerRecords && tracerRecords[t].statistic) tracerRecords[t].statistic->writeStatisticBuffer();
    if (canopySnow)
        for (int g : {TEMPERATURE, HUMIDITY, RADIATION, WIND, LOAD, AGE, ALBEDO, SUBLIMATION, UNLOAD_SOLID, UNLOAD_LIQUID})
            canopyStat[g].flush();
    if (canopyEnergy)
        for (int g : {ENERGY_BALANCE, CANOPY_TEMPERATURE, CANOPY_TEMPERATURE_OLD, DUMMY}) canopyStat[g].flush();
}

// The stack is written before it is deleted, and the pointer is cleared for the destructor. The
// base class is released last, and also when the module is inactive.
void interzeptionsmodellklasse::releaseAll() {
    if (flowControl > 0) {
        writeTemperatureStack();
        delete temperatureStack;
        temperatureStack = nullptr;
        for (int g = 0; g < CANOPY_GRID_COUNT; ++g) {
            canopyStat[g].release();
            releaseOwnedGrid(*this, canopy[g]);
        }
        evaporationStat.clear();
        storageStat.clear();
        throughfallStat.clear();
        for (auto* v : {&storage, &evaporation, &throughfall})
            for (OwnedGrid& g : *v) releaseOwnedGrid(*this, g);
    }
    teilmodellklasse::releaseAll();
}
