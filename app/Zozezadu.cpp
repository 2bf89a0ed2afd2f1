// Construction and wiring of one run.
#include "app/Zozezadu.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "app/SpecialOutputClass.h"
#include "assimilation/dataassim.h"
#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/platform.h"
#include "base/GridTable.h"
#include "config/tracer_ini_class.h"
#include "landsurface/Etpetr.h"
#include "landsurface/Interzep.h"
#include "landsurface/Irrigate.h"
#include "meteo/Expokorr.h"
#include "meteo/RegionalSuperposition.h"
#include "meteo/precicorr.h"
#include "routing/Abfluss.h"
#include "routing/SP_class.h"
#include "routing/surfrout.h"
#include "siltingup/siltingup.h"
#include "snow/Snowmod.h"
#include "soil/Gwflow.h"
#include "soil/Unsatzon.h"
#include "statistics/zonalstatistic.h"

// Builds one complete model run: settings are read first, then the sub-models are constructed in a
// fixed sequence, linked to each other and switched to state 1. A shared context, filled once from
// the settings, carries the common arguments; copies of it with other zones, sub-step counts or
// dates go to the modules that need them. Sub-models entered in the module list keep their
// construction order, and they exchange grids and records through pointers handed over by setters,
// so a module must exist before its getters are used. Failures travel as integer codes, either
// thrown directly or returned through an error variable and then thrown.
ModellApplication* volatile currentApplication = nullptr;

namespace {

// A constructor that reports through an error code may also have thrown it;
// either way the code goes on.
void throwIfFailed(int errorCode) {
    // Zero means success. Because any other value leaves the calling method here, one local error
    // variable can serve several constructors in a row: it is still 0 when the next one receives
    // its address.
    if (errorCode != 0) throw errorCode;
}

// Enters a new sub-model into the run's module list and hands it back.
template <typename Module>
Module* listed(std::vector<teilmodellklasse*>& modules, Module* module) {
    // The module is entered before the caller looks at its error code, so a module that reported a
    // failure by code is already in the list, while one whose constructor threw never gets there.
    // The order of these calls is the order of the list.
    modules.push_back(module);
    return module;
}

}  // namespace

// Runs the whole set-up inside the constructor. Only integer codes get the extra FATAL line before
// they are passed on unchanged; an exception of another type leaves without it. After a throw no
// object exists, so the caller has nothing to run or to clear.
ModellApplication::ModellApplication(DiagStream* diagStream, int argc, char** argv,
                                     int controlArgument, const std::vector<double>* stripWork) {
    diag = diagStream;
    try {
        init(argc, argv, controlArgument, stripWork);
    } catch (int) {
        *diag << "FATAL: exceptions in ModellApplication::init() caught!" << "[end-entry]";
        throw;
    }
}

// The steps depend on each other and can't be swapped freely. The configuration fills the context
// that every sub-model receives, the land surface asks the radiation correction for its grid, and
// the routing needs the soil model for its clock. The zone context is held in a local variable
// because the tracers are set up between the soil part, which makes it, and the routing, which
// uses it.
void ModellApplication::init(int argc, char** argv, int controlArgument,
                             const std::vector<double>* stripWork) {
    resetRunState();
    readArguments(argc, argv, controlArgument);
    createTables();
    configure(stripWork);
    createMeteorology();
    createLandSurface();
    const SubmodelContext soilZones = createSoilAndGroundwater(argc, argv);
    initModuleTracers();
    createRouting(soilZones);
    wireModules();
    createOutputsAndAssimilation();
    linkStatistics();
    config->checkSectionNames();
    config->holdOwnRowsOfGrids();
    *diag << "end of initialization reached..." << "[end-entry]";
    // State 1 is set as the very last action, so a failure in any step above leaves the run at the
    // 0 given by resetRunState.
    state = 1;
}

void ModellApplication::resetRunState() {
    state = 0;
    commandFlag = 0;
    couplingMode = 'I';
    // No calendar value is -1, so these four fields can't match the date of a real step before a
    // coupling has taken place.
    lastCoupledHour = lastCoupledDay = lastCoupledMonth = lastCoupledYear = -1;
    currentDate = ModelDate{0, 0, 0, 0, 0};
    endOfInput = 0;
    *diag << "file " << "Zozezadu" << ", compiled at " << __DATE__ << ", " << __TIME__
          << "[end-entry]";
}

void ModellApplication::readArguments(int argc, char** argv, int controlArgument) {
    // The name is copied into a fixed buffer and always terminated; a name of TEXT_BUFFER
    // characters or more is cut to TEXT_BUFFER - 1.
    std::snprintf(controlFileName, TEXT_BUFFER, "%s", argv[controlArgument]);
    // Only the prefix counts: whatever follows "-mode:" switches to routing-only. This has to be
    // known before configure, which then skips the response units and sets the number of
    // meteorological inputs to 0.
    for (int i = 1; i < argc; i++)
        if (std::strncmp(argv[i], "-mode:", 6) == 0) routingOnly = true;
}

void ModellApplication::createTables() {
    try {
        gridTable = newGridTable();
        // The trailing parentheses value-initialise the entries. One entry more than the capacity
        // is allocated, while registryCapacity, which the modules are given, stays at the capacity
        // without the extra one.
        statisticRegistry = new StatisticRegistryEntry[STATISTIC_REGISTRY_CAPACITY + 1]();
    } catch (const std::bad_alloc&) {
        fatalError(diag, "FATAL: no free memory for creating grids ", ErrorCode::MatrixMemory);
    }
    registryCapacity = STATISTIC_REGISTRY_CAPACITY;
}

// The configuration, stage by stage (every instance makes the same calls),
// then what every sub-model is handed.
void ModellApplication::configure(const std::vector<double>* stripWork) {
    int error = 0;
    config = new defaultini(error, diag, controlFileName, statisticRegistry, registryCapacity,
                            &gridTable);
    throwIfFailed(error);
    // The measured row work has to be in the configuration before its first stage runs. It is
    // copied, so the caller's vector is not needed afterwards. The flag records that the strips of
    // this run already come from a measurement.
    if (stripWork) {
        stripsFromWork = true;
        config->stripWork = *stripWork;
    }
    bool done = false;
    // The first stage reads the general settings, the output directory among
    // them, from a fresh copy of the control file; the directory is claimed
    // before that copy replaces the preprocessed file a running run reads.
    config->beforeCopyInstalled = [this](const char* outputDirectory) {
        // The callback runs inside the first stage, at the moment the output directory is known.
        // The clean-up below depends on the lock being held: without it, a temporary file could
        // belong to another run that is still writing.
        outputLock.acquire(diag, outputDirectory);
        // With the directory ours, a temporary output of a run that was
        // killed between writing and renaming is a leftover.
        if (outputLock.held()) {
            const int removed = removeStaleTemporaryOutputs(outputDirectory);
            if (removed > 0)
                *diag << "INFO: removed " << removed
                      << " temporary file(s) left by an earlier run that was killed" << "[end-entry]";
        }
    };
    // The first stage stands apart from the loop so that the callback is attached to it alone and
    // is removed before any further stage. If this call already sets done, the loop below does not
    // run at all.
    config->runInitStage(done);
    config->beforeCopyInstalled = nullptr;
    while (!done) config->runInitStage(done);
    config->createGridStatistics();
    config->getParameters(settings);
    // The context later keeps a bare pointer into this string, so it must not be assigned again
    // once fillContext has run.
    preprocessedControlFile = settings.controlFileName;
    config->setState(1);

    // In routing-only mode this call is left out, so the spin-up switches keep their initial 0 and
    // hruRecords stays null; the later constructors receive these values.
    if (!routingOnly) {
        config->createHydrologicResponseUnits(spinUpSwitch, doTemperaturePreSpinUp, repeatCnt,
                                              hruRecords);
    }
    meteoCount = routingOnly ? 0 : settings.meteoCount;
    // Comes last because the context takes copies: the spin-up switch, the response unit records
    // and the routing-only flag must have their final values by now, as a later change of the
    // members would not reach it.
    fillContext();
}

// The interpolators, the tracer set-up, then the sub-models that correct
// the interpolated fields.
void ModellApplication::createMeteorology() {
    createInterpolators();

    int error = 0;
    tracerSetup = new tracer_ini_class(error, diag, preprocessedControlFile.c_str(), tracerCount,
                                       tracerTable, settings.writeAscii, settings.writeDouble,
                                       settings.writeNetcdf, settings.inputDir, settings.outputDir,
                                       settings.cellsPerInstance, settings.haloSendList,
                                       settings.haloReceiveList, spinUpSwitch, hruRecords);
    throwIfFailed(error);
    tracerSetup->setState(1);

    // This constructor takes no error code, so there is nothing to check after it; a failure can
    // only show as an exception.
    superposition = listed(modules, new RegionalSuperposition(context, statisticRegistry, registryCapacity,
                                                              settings.regionCount, settings.maxRegionCode,
                                                              settings.regionTable, settings.regionIndex));

    // Unlike its neighbours this object is not entered in the module list, so loops over that list
    // do not reach it and it has to be handled by its own pointer. It gets the address of the
    // interpolator vector, which is why the interpolators are created first.
    precipitationCorrection = new precicorrclass(
        &error, diag, &interpolators, settings.meteoNames, preprocessedControlFile.c_str(),
        meteoCount, settings.regionCount, gridTable, settings.columnRanges,
        settings.geometry, settings.landuseTable, settings.multilayerTable, settings.writeAscii,
        settings.writeDouble, settings.writeNetcdf, settings.inputDir, settings.outputDir,
        settings.cellsPerInstance, settings.haloSendList, settings.haloReceiveList, spinUpSwitch,
        routingOnly, hruRecords);
    throwIfFailed(error);
    precipitationCorrection->setMaxElevation(config->getMaxElevation());
    precipitationCorrection->setState(1);

    radiationCorrection =
        listed(modules, new expokorrklasse(&error, context, statisticRegistry, registryCapacity));
    throwIfFailed(error);
    radiationCorrection->setState(1);
}

// Evapotranspiration is built before snow and therefore can't get the snow grids in its
// constructor; they are handed over by setters once snow exists. Only then is evapotranspiration
// set to state 1. Snow itself stays without it here, because its stored state is read later, in
// wireModules.
void ModellApplication::createLandSurface() {
    int error = 0;
    evapotranspiration = listed(
        modules, new verdunstungsmodellklasse(&error, context, statisticRegistry, registryCapacity));
    throwIfFailed(error);
    evapotranspiration->setRadiationCorrectionGrid(radiationCorrection->getCorrectionGrid());

    snow = listed(modules, new schneemodellklasse(&error, context, statisticRegistry, registryCapacity));
    throwIfFailed(error);
    snow->setRadiationCorrectionGrid(radiationCorrection->getCorrectionGrid());
    evapotranspiration->setSolidSnowStorageGrid(snow->getSolidSnowStorage());
    // The lambda captures a copy of the pointer rather than this, so it stays bound to this snow
    // model. That model must still exist whenever evapotranspiration reports evaporated snow
    // through the function.
    schneemodellklasse* snowModel = snow;
    evapotranspiration->setSnowEvaporationTaken(
        [snowModel](int r, int c, double mm) { snowModel->snowEvaporated(r, c, mm); });
    evapotranspiration->setSnowModelMethod(snow->getSnowMethod());
    evapotranspiration->setState(1);

    interception = listed(
        modules, new interzeptionsmodellklasse(&error, context, statisticRegistry, registryCapacity));
    throwIfFailed(error);
    interceptionMethod = interception->getInterceptionMethod();
    // Method numbers above 10 put interception ahead of snow: 10 gives false, 11 gives true. The
    // flag then decides the rain and snow parameters passed below, the input grids of snow, the
    // water input of silting-up, and later the canopy setting of the soil and the lake model's
    // start.
    interceptionFirst = interceptionMethod > 10;
    if (interceptionFirst)
        interception->setRainSnowParameters(snow->transzone, snow->T0R, snow->isActive() != 0);
    snow->linkInputGrids(interceptionFirst);

    siltingUp = listed(modules, new siltingupclass(&error, context, statisticRegistry, registryCapacity));
    throwIfFailed(error);
    siltingUp->selectWaterInputGrid(interceptionFirst);
}

// Reads the sub-step count before anything else, since the soil, surface routing and groundwater
// constructors need it. The soil model comes first because its subbasins, irrigation and snow
// layer settings feed the others.
SubmodelContext ModellApplication::createSoilAndGroundwater(int argc, char** argv) {
    readSubStepCount();
    const SubmodelContext withSubSteps = contextWithSubSteps();

    int error = 0;
    // The lists are not copied: the three pointers lead into the configuration's decomposition,
    // which therefore has to outlive their use by the soil model. The holder is a member, so the
    // address passed on does not dangle when this method returns.
    riverLinkLists.links = &config->decomposition.riverLinks;
    riverLinkLists.sendList = &config->decomposition.stripCellsByOwner;
    riverLinkLists.receiveList = &config->decomposition.ownedCellsByStrip;
    soil = listed(modules, new unsatzonmodellklasse(&error, withSubSteps, statisticRegistry, registryCapacity,
                                                    settings.irrigationTable, &riverLinkLists));
    throwIfFailed(error);
    soil->computeMaxPumping();
    soil->setSnowInCanopy(interceptionFirst);
    soil->setEvaporationInLayerOne(evapotranspiration->evaporationInLayerOne());

    // Parsed here because the setters that follow take the values by argument; soil, snow and
    // surface routing all have to get the same four options.
    readDumpOptions(argc, argv);
    soil->setDumpOptions(dumpMode, closeAfterDump, repairAfterDump, maxDumpFiles);
    evapotranspiration->initLakes("[lake_model]");
    snow->linkLakeModel("[lake_model]");
    snow->setHeatTransferFlag(soil->isHeatTransferActive());
    snow->linkLayeredSnow(soil->isLayeredSnowActive(), soil->getSnowLayerProperties(),
                          soil->getFreshSnowTemperatureOffset());
    snow->setDumpOptions(dumpMode, closeAfterDump, repairAfterDump, maxDumpFiles);

    surfaceRouting = listed(
        modules, new surfaceroutingclass(&error, withSubSteps, statisticRegistry, registryCapacity));
    throwIfFailed(error);
    surfaceRouting->setDumpOptions(dumpMode, closeAfterDump, repairAfterDump, maxDumpFiles);

    // Irrigation and groundwater work on the soil model's subbasins.
    SubmodelContext soilZones = context;
    // Only the zone fields of the copy are replaced. The common context keeps the zones from the
    // settings for the modules that are given it directly.
    soilZones.zoneTable = soil->getZoneTable();
    soilZones.zoneIndex = soil->getZoneIndex();
    soilZones.zoneCount = soil->getZoneCount();
    soilZones.maxZoneCode = soil->getMaxZoneCode();
    irrigation = listed(modules, new irrigationclass(&error, soilZones, statisticRegistry, registryCapacity,
                                                     settings.irrigationTable));
    throwIfFailed(error);

    // Set between the two constructors on purpose: irrigation above sees the count of 1 from
    // fillContext, groundwater sees the real one. With 4 sub-steps in the control file, irrigation
    // gets 1 and groundwater 4. The returned context carries the 4 as well, and createRouting puts
    // it back to 1.
    soilZones.subStepCount = subStepCount;
    groundwater = listed(modules, new gwflowclass(&error, soilZones, statisticRegistry, registryCapacity,
                                                  settings.irrigationTable));
    throwIfFailed(error);
    evapotranspiration->setSubStepCount(subStepCount);
    // The soil model was built before groundwater, so it can learn only now whether a groundwater
    // model is active.
    soil->groundwaterFlag = groundwater->isActive() ? 1 : 0;
    return soilZones;
}

// Not the construction order: every module writes the decay factor of the
// radioactive tracers into the shared tracer table with its own interval,
// so the last one set up gives it to all, and the order also fixes the
// grid-table entries of the tracer grids.
void ModellApplication::initModuleTracers() {
    int error = 0;
    teilmodellklasse* tracerModules[] = {irrigation, snow,     interception,  siltingUp,
                                         groundwater, soil,    surfaceRouting};
    for (teilmodellklasse* module : tracerModules) {
        module->initTracers(&error, tracerCount, tracerTable, statisticRegistry, registryCapacity);
        throwIfFailed(error);
        // These four are ready once their tracers exist. Irrigation, snow and groundwater still
        // wait for links or stored state and are set to state 1 in wireModules.
        if (module == interception || module == siltingUp || module == soil ||
            module == surfaceRouting)
            module->setState(1);
    }
}

// The model step is the soil model's interval. The routing is not built
// yet, so its interval comes from its section, read as a whole number.
void ModellApplication::readClock() {
    ModelClock& clock = context.clock;
    // Needs a finished soil model. The clock is written into the common context, so copies taken
    // from now on include it, but those taken earlier do not.
    clock.stepMinutes = soil->getTimeInterval();
    clock.routingInterval = soil->getModuleTimeInterval("routing_model");
    // Negative intervals are refused together with 0.
    if (clock.routingInterval <= 0) {
        // A routing interval of 0 would give a division by zero for the
        // routing sub-steps of every step.
        const std::string text =
            "FATAL: error in control file, the time interval of [routing_model] must be at least 1 minute, found " +
            std::to_string(clock.routingInterval);
        fatalError(diag, text.c_str(), ErrorCode::MissingValue);
    }
}

// The routing runs in sub-steps of its own interval; its first and last
// dates are those of the first and the last sub-step of the run.
void ModellApplication::createRouting(const SubmodelContext& soilZones) {
    readClock();
    const ModelClock& clock = context.clock;
    const ModelDate& start = settings.startDate;
    const ModelDate& end = settings.endDate;
    // The casts drop any fraction of the two minute shifts, as listRoutingSubSteps works on whole
    // minutes. The same step length and interval are used for the start and the end of the run, so
    // the two lists differ only through the date.
    std::vector<RoutingSubStepTime> first =
        listRoutingSubSteps(clock.stepMinutes, clock.routingInterval, static_cast<int>(settings.minutesToIntEnd),
                            static_cast<int>(settings.minutesToIntEndRouting), start.year,
                            start.month, start.day, start.hour, start.minute);
    std::vector<RoutingSubStepTime> last =
        listRoutingSubSteps(clock.stepMinutes, clock.routingInterval, static_cast<int>(settings.minutesToIntEnd),
                            static_cast<int>(settings.minutesToIntEndRouting), end.year, end.month,
                            end.day, end.hour, end.minute);
    // Without routing sub-steps in a step the routing keeps the run's dates.
    ModelDate firstRouting = start;
    // Takes over minute and hour only; year, month and day stay those of the run's start. The list
    // is empty when the routing interval exceeds the step, for example 1440 minutes against a step
    // of 60, and front() must not be called then.
    if (!first.empty()) firstRouting.minute = first.front().minute, firstRouting.hour = first.front().hour;
    ModelDate lastRouting = end;
    if (!last.empty()) lastRouting.minute = last.back().minute, lastRouting.hour = last.back().hour;

    // The routing works on the soil model's subbasins, except in routing-only mode, where it keeps
    // the zones of the settings.
    SubmodelContext routingContext = routingOnly ? context : soilZones;
    routingContext.subStepCount = 1;
    routingContext.endDate = lastRouting;
    // Required because soilZones was copied before readClock ran and so lacks the step length and
    // the routing interval.
    routingContext.clock = clock;
    int error = 0;
    routing = listed(modules, new abflussmodellklasse(&error, routingContext, statisticRegistry, registryCapacity,
                                                      settings.minutesToIntEndRouting, firstRouting, tracerCount,
                                                      tracerTable, routingOnly ? 0 : soil->getStorageReadCode()));
    throwIfFailed(error);
}

void ModellApplication::createOutputsAndAssimilation() {
    // Taken after the routing was created, so this copy holds the clock as well as the real
    // sub-step count.
    const SubmodelContext withSubSteps = contextWithSubSteps();
    int error = 0;
    specialOutput = listed(modules, new SpecialOutputClass(&error, withSubSteps));
    throwIfFailed(error);
    // An inactive routing leaves the list empty. It is filled before the assimilation receives its
    // address, and the entries remain pointers to the routing's own objects.
    if (routing->isActive()) routing->collectReservoirs(reservoirs);
    // Every instance takes part in the lake exchanges, so every instance
    // needs the counts (the routing keeps its lake switch where inactive).
    lakeCellsPerMPIRank = routing->getLakeSwitch() > 0 ? routing->getLakeCellsPerMPIRank() : nullptr;

    assimilation = listed(modules, new data_assimilation(&error, withSubSteps, settings.startDate, &reservoirs,
                                                         lakeCellsPerMPIRank));
    throwIfFailed(error);
    assimilation->createTables(statisticRegistry, registryCapacity);
    // A reservoir rule imposes an observed level on a lake; a plain
    // reservoir has no level/volume table and is never matched. The level
    // goes onto the lake's cells only: the lake's next step reads its volume
    // from them and shows the change against the volume it had in its
    // balance's error, as it does for a grid rule on the lake's cells.
    LakeAccess access;
    // Gives -1 for anything that is not a lake, so that a rule's code finds no plain reservoir.
    access.code = [](const SP_class* r) { return r->isLake() ? r->code : -1; };
    access.levelToVolume = [](SP_class* r, double level) { return r->levelToVolume(level); };
    // The volume and the level must belong together: the caller supplies both, and this function
    // stores them without converting one into the other.
    access.impose = [](SP_class* r, double volume, double level) {
        r->setLakeLevel(volume);
        r->waterLevel = level;
    };
    // Returns the span of the lake's level table, or false with both outputs untouched when the
    // table has fewer than two levels. The table need not be sorted: levels 410, 408 and 415 give
    // 408 as the lowest and 415 as the highest.
    access.levelRange = [](SP_class* r, double& lowest, double& highest) {
        const std::vector<double>& levels = r->getLakeTable().level;
        if (levels.size() < 2) return false;
        const auto range = std::minmax_element(levels.begin(), levels.end());
        lowest = *range.first;
        highest = *range.second;
        return true;
    };
    assimilation->setLakeAccess(access);
}

// The soil model's re-infiltration across the instances and the coupling
// grids' links to the statistics.
void ModellApplication::linkStatistics() {
    if (soil->isActive()) {
        *diag << "initializing re-infiltration in-order-processing..." << "[end-entry]";
        soil->prepareMPIReinfiltration();
    }
    config->linkCouplingGrids(statisticRegistry, registryCapacity);
}

// Returns a changed copy and leaves the common context at 1 sub-step. A module that runs in
// sub-steps must therefore be given this copy; with the plain context it would be told that the
// step is not divided.
SubmodelContext ModellApplication::contextWithSubSteps() const {
    SubmodelContext c = context;
    c.subStepCount = subStepCount;
    return c;
}

// Pointers are copied as they are, so the tables stay shared by all modules and must live as long
// as the modules use them. Two parts are left for later: the clock, set by readClock, and the
// sub-step count, which stays at 1 here.
void ModellApplication::fillContext() {
    SubmodelContext& c = context;
    c.diag = diag;
    c.latitude = settings.latitude;
    c.longitude = settings.longitude;
    c.referenceMeridian = settings.referenceMeridian;
    // Points into the member string and not into settings, so it stays valid as long as that
    // string is unchanged.
    c.controlFileName = preprocessedControlFile.c_str();
    c.reportInterval = settings.outputControl;
    c.minToIntEnd = settings.minutesToIntEnd;
    c.outputListCount = settings.outputListCount;
    c.outputList = settings.outputList;
    c.gridTable = gridTable;
    c.zoneIndex = settings.zoneIndex;
    c.zoneTable = settings.zoneTable;
    c.columnRanges = settings.columnRanges;
    c.zoneCount = settings.zoneCount;
    c.maxZoneCode = settings.maxZoneCode;
    c.geometry = settings.geometry;
    c.endDate = settings.endDate;
    c.localTimeShift = settings.timeShift;
    c.landuseTable = settings.landuseTable;
    c.soilTable = settings.soilTable;
    c.multilayerTable = settings.multilayerTable;
    c.writeAscii = settings.writeAscii;
    c.writeDouble = settings.writeDouble;
    c.writeNetcdf = settings.writeNetcdf;
    c.initialStateDir = settings.inputDir;
    c.outputDir = settings.outputDir;
    c.cellsPerInstance = settings.cellsPerInstance;
    c.haloSendList = settings.haloSendList;
    c.haloReceiveList = settings.haloReceiveList;
    c.spinUpSwitch = spinUpSwitch;
    c.routingOnly = routingOnly;
    c.hruRecords = hruRecords;
    c.subStepCount = 1;
}

void ModellApplication::readSubStepCount() {
    subStepCount = config->readSubsteps();
    if (subStepCount < 1) {
        // No sub-step would run the soil, surface-routing, evapotranspiration
        // and groundwater models at all, and the sub-step length would be
        // divided by zero.
        const std::string text =
            "FATAL: error in control file, sub step counter from [soil_surface_groundwater_substeps] must be 1 or "
            "more, found " +
            std::to_string(subStepCount);
        fatalError(diag, text.c_str(), ErrorCode::MissingValue);
    }
}

// Options are recognised anywhere within an argument, and one argument sets at most one of the
// three, since the tests form an else-if chain. A bare "-dumpmode" leaves maxDumpFiles at its
// earlier value, "-dumpmode:" sets it to 0 and "-dumpmode:20" sets it to 20.
void ModellApplication::readDumpOptions(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        const char* argument = argv[i];
        const size_t length = std::strlen(argument);
        if (length >= 9 && std::strstr(argument, "-dumpmode")) {
            dumpMode = true;
            const char* colon = std::strchr(argument, ':');
            if (!colon) continue;
            const char* text = colon + 1;
            long value = 0;
            if (*text) {
                // strtol reports a range error only through errno and does not clear it on
                // success, so an old value would look like a failure of this call.
                errno = 0;
                char* rest = nullptr;
                value = std::strtol(text, &rest, 10);
                // The count is a 32-bit value whatever long holds here.
                if (errno == 0 && (value > 2147483647L || value < -2147483647L - 1)) errno = ERANGE;
                // Catches a number out of range, any other error reported with a result of 0, and
                // text without digits, where rest still equals text. For example, 3000000000 fits
                // a 64-bit long but was marked ERANGE just above, and "abc" is caught by the last
                // test even though errno may be 0.
                if (errno == ERANGE || (errno != 0 && value == 0) || rest == text) {
                    // Saved at once, because building the message below allocates memory and may
                    // change errno.
                    const int errorNumber = errno;
                    const std::string message = "FATAL: Error (C-lib errno: " + std::to_string(errorNumber) +
                                                ") in argument list: invalid number of max dumpfiles given in "
                                                "argument " +
                                                argument + ", stopped at " + rest + " LONG_MAX is defined as" +
                                                std::to_string(2147483647);
                    fatalError(diag, message.c_str(), ErrorCode::DumpArgument);
                }
            }
            maxDumpFiles = static_cast<int>(value);
            *diag << "INFO: max dumpfiles given in argument " << argument << " read as "
                  << maxDumpFiles << "(__cplusplus defined as " << 199711 << ")" << "[end-entry]";
        } else if (length >= 15 && std::strstr(argument, "-closeAfterDump")) {
            closeAfterDump = true;
        } else if (length >= 16 && std::strstr(argument, "-repairAfterDump")) {
            repairAfterDump = true;
        }
    }
}

// Links modules that could not know each other at construction and reads their stored states. The
// storage file name, which may be null, and the read code both come from the soil model. Links are
// set before the stored state is read, and routing, irrigation, groundwater and snow reach state 1
// only after their part is done.
void ModellApplication::wireModules() {
    const char* storageFile = soil->getStorageFileName();
    const int readCode = soil->getStorageReadCode();
    // Decides where the routing gets its runoff: straight from the soil model if surface routing
    // is inactive, otherwise from the surface routing's total, which in turn takes the baseflow
    // and recession values of the soil model.
    if (!surfaceRouting->isActive()) {
        if (routing->isActive()) routing->setTotalRunoff(soil->getQg());
    } else {
        surfaceRouting->setBaseflow(soil->getQBb());
        surfaceRouting->setDirectFlowRecession(soil->getDirectFlowRecession());
        surfaceRouting->setInterflowRecession(soil->getInterflowRecession());
        surfaceRouting->readStateFile(storageFile, readCode);
        soil->setSurfaceRoutingActive(1);
        if (routing->isActive()) routing->setTotalRunoff(surfaceRouting->getTotalRunoff());
    }
    // Called even when the routing is inactive, and ahead of initRouting when it is active.
    routing->initLakeModel(interceptionFirst ? 1 : 0);
    if (routing->isActive()) {
        routing->initRouting();
        routing->setSurfaceWaterIrrigationRecords(irrigation->getSurfaceWaterIrrigationRecords());
        groundwater->setReinfiltrationRecords(soil->getReinfiltrationRecords());
        routing->setReinfiltrationRecords(soil->getReinfiltrationRecords());
        // A storage content file it cannot open is traced to the soil
        // model's section, which names it and asks for it.
        routing->readingReason = storageFile ? soil->storageFileNote() : std::string();
        // The reason text is set only around this call and cleared right after it, so that a later
        // message of the routing can't carry the note about the storage file.
        routing->readStateFile(storageFile, readCode);
        routing->readingReason.clear();
        routing->setState(1);
    }
    irrigation->setUnsatzonSubbasinRecords(soil->getReinfiltrationRecords());
    irrigation->setTotalRunoff(soil->getQg());
    irrigation->linkTracerStorages();
    // The routing object exists whether or not it is active, so its limits, targets and factors
    // can be asked for without a test.
    irrigation->setIrrigationLimits(routing->getMaxIrrigation(),
                                    routing->getMaxIrrigationFromReservoirs());
    irrigation->setRoutingTarget(routing->getRoutingTarget());
    irrigation->setReleaseArray(routing->getAreaFactorTable());
    irrigation->setState(1);
    groundwater->setTotalRunoff(soil->getQg());
    groundwater->setState(1);
    // File name and read code belong to the soil model, so these three states are carried only
    // while it is active.
    if (soil->isActive()) evapotranspiration->carrySunshineState(storageFile, readCode);
    if (soil->isActive()) irrigation->carryState(storageFile, readCode);
    if (soil->isActive()) interception->carryTemperatureStack(storageFile, readCode);
    if (snow->isActive()) {
        snow->setTotalRunoff(soil->getQg());
        snow->readStateFile(storageFile, readCode);
        snow->setState(1);
    }
}

// Spins until the process has used the given processor time and returns the last clock reading.
// Multiplying by 1000.0 first keeps the fraction: with 1000000 ticks per second, 250000 ticks are
// 250 ms. Zero or a negative argument returns the starting value at once. Where clock() counts
// processor time, the wait on the wall clock can be longer.
std::clock_t ModellApplication::waitMilliseconds(int milliseconds) {
    const std::clock_t start = std::clock();
    std::clock_t now = start;
    while ((now - start) * 1000.0 / CLOCKS_PER_SEC < milliseconds) now = std::clock();
    return now;
}
