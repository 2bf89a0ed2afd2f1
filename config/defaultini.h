// The configuration object of one run. The application creates it before any
// sub-model, drives its start-up one stage per runInitStage call until it
// reports done, takes the settings over and keeps the object for the run:
// it owns the parameter tables that every sub-model reads.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/modelobject.h"
#include "config/Coupling.h"
#include "config/DerivedGrids.h"
#include "config/GridDefinitions.h"
#include "config/HydrologicResponseUnits.h"
#include "config/LanduseGrids.h"
#include "config/LanduseStepParameters.h"
#include "config/MPIRegions.h"
#include "config/PeriodicGrids.h"
#include "config/Regions.h"
#include "config/VariableGrids.h"

struct StatisticRegistryEntry;

// The start-up stages of the configuration in the order runInitStage takes
// them; the counter defaultini::initStage holds their numbers.
enum class InitStage {
    PreprocessControlFile = 0,  // symbols substituted, general settings read
    GridDefinitions,            // zone grid, elevation model, standard grids named
    ModelTime,
    LanduseTables,              // multilayer and land-use tables
    SoilTable,
    IrrigationAndRadiation,     // irrigation table, radiation switch; control file closed
    FrameGrids,                 // zone grid header, frame grids, domain decomposition
    ZoneTable,                  // zone table ranked, frame grids distributed
    StandardAndVariableGrids,
    AreaWeights,                // "RelCellArea" when there is one
    CellSizes,
    CoordinateGrids,
    ElevationMaximum,
    LanduseLayers,              // land-use codes checked, layer grids
    LanduseParameterGrids,
    IrrigationCodes,
    SoilCodes,
    SoilStorageGrids,           // soil model version 1 only
    SlopeAndAspect,
    IceFirnGrid,
    RegionWeightGrids,
    Reserved,                   // does nothing
    CouplingParameters,
    Closing,                    // closes the control file and ends the start-up
};

// Number of runInitStage calls of a complete start-up: stages 0 to 22 and the
// closing call. Every instance makes exactly this many.
constexpr int INIT_STAGE_CALLS = static_cast<int>(InitStage::Closing) + 1;

// The settings the application copies once the start-up is done.
struct DefaultiniSettings {
    std::string controlFileName;  // the preprocessed copy every module reads
    int outputControl = 0;        // hours between progress lines
    int searchRadiusWarning = 0;
    int thirdSwitch = 0;
    double minutesToIntEnd = 0.0;
    double minutesToIntEndRouting = 0.0;
    int timeStepMinutes = 0;
    int meteoCount = 0;
    char** meteoNames = nullptr;  // 1-based; handed over, see getParameters
    double latitude = 0.0;
    double longitude = 0.0;
    double referenceMeridian = 0.0;
    double timeShift = 0.0;
    int outputListCount = 0;
    int* outputList = nullptr;  // 1-based; handed over, see getParameters
    GridGeometry geometry;
    ModelDate startDate;
    ModelDate endDate;
    ZoneRecord* zoneTable = nullptr;
    int* zoneIndex = nullptr;
    int zoneCount = 0;
    int maxZoneCode = 0;
    ColumnRange* columnRanges = nullptr;
    RegionRecord* regionTable = nullptr;
    int* regionIndex = nullptr;
    int regionCount = 0;
    int maxRegionCode = 0;
    int configGridCount = 0;
    MultilayerLanduseEntry* multilayerTable = nullptr;
    LanduseTableEntry* landuseTable = nullptr;
    SoilTypeEntry* soilTable = nullptr;
    IrrigationTableEntry* irrigationTable = nullptr;  // only with soil model version 2
    char writeAscii = 0;
    char writeDouble = 0;
    char writeNetcdf = 0;
    char* inputDir = nullptr;   // owned by the configuration
    char* outputDir = nullptr;  // owned by the configuration
    int* cellsPerInstance = nullptr;
    HaloList* haloSendList = nullptr;
    HaloList* haloReceiveList = nullptr;
};

class defaultini : public modelobject {
public:
    // error receives 0, or the code of a failure during construction (103
    // for anything that is not an integer code). gridTableRef is the address
    // of the application's pointer to the grid table.
    defaultini(int& error, DiagStream* diag, const char* controlFile,
               StatisticRegistryEntry* statisticRegistry, int registryCapacity,
               GridTableEntry** gridTableRef);
    // Frees the list of the response units (the sub-models only point to it).
    ~defaultini() override;

    // Frees what the configuration owns, then the model-object part.
    void releaseAll() override;

    // Preprocessing of the control file (instance 0): writes "<source>.intern"
    // with symbols substituted, comments cut and "//" joints closed, and
    // leaves that name in target (TEXT_BUFFER characters). While
    // beforeCopyInstalled is set, the copy stays under its temporary name
    // (left in target) until the output directory is known and claimed.
    virtual void compileSymbols(const char* source, char* target);
    // Called on every instance with the output directory once the general
    // settings are read from the fresh copy, before that copy replaces
    // "<source>.intern": a run refused there (the directory in use by
    // another run) leaves the other run's copy as it was.
    std::function<void(const char* outputDirectory)> beforeCopyInstalled;
    // Instance 0, set before the stages: the measured work of each row
    // (1..nrows) by which the strips are cut; empty: by cell counts.
    std::vector<double> stripWork;
    // The five general sections; the default output forms go into
    // writeAscii/writeDouble/writeNetcdf, the directories into
    // inputDir/outputDir.
    virtual void readGeneralSettings(const char* fileName, int& outputControlOut,
                                     int& searchRadiusWarningOut, int& thirdSwitchOut,
                                     double& minutesToIntEndOut, double& minutesToIntEndRoutingOut,
                                     int& timeStepOut, int& meteoCountOut, char**& meteoNamesOut,
                                     double& latitudeOut, double& longitudeOut,
                                     double& referenceMeridianOut, double& timeShiftOut,
                                     int& outputListCountOut, int*& outputListOut);
    // Substitutes the symbols of one line in place (see compileSymbols);
    // a failure names line lineNumber of the control file fileName.
    // definingSymbol is the position of the symbol whose value the line is,
    // 0 for an ordinary line.
    virtual std::string& substituteSymbols(std::string& line, const std::string& fileName, int lineNumber,
                                           const std::vector<std::string>& names,
                                           const std::vector<std::string>& values, int count,
                                           int definingSymbol = 0);
    // Writes the rule-text message for the irrigation entry at position and
    // throws 29.
    [[noreturn]] virtual void reportIrrigationRuleError(int position);
    virtual void readMultilayerLanduseTable(int soilVersion);
    virtual void readRadiationCorrection();
    virtual void readModelTime();
    // The start-up's check of the dates readModelTime read: every value as
    // written is a whole number in its range (day 1..31, month 1..12, hour
    // 0..24, minute 0..59) and the end does not lie before the start, or the
    // run stops (code 17) naming the value. Normalisation alone would turn
    // such a date into another one and end the run early without a word.
    void checkModelTime();
    // What readModelTime found wrong in the values as written (empty: nothing).
    std::string modelTimeProblem;
    // For checkModelTime's message: the control-file positions after the
    // value modelTimeProblem names and after the end date's values (year,
    // month, day, hour, minute); 0 where none was read.
    long modelTimeProblemAt = 0;
    long endDateAt[5] = {0, 0, 0, 0, 0};
    virtual void readIrrigationTable(int soilVersion);
    // One entry of [irrigation_table] at position i; throws 29.
    IrrigationTableEntry readIrrigationEntry(int i);
    virtual double getMaxElevation();

    // Performs the stage the counter names and returns the new counter; done
    // is set by the closing call. A stage that throws does not advance.
    int runInitStage(bool& done);
    // Sub-step count of [soil_surface_groundwater_substeps] (1 when absent).
    int readSubsteps();
    // Copies the settings into out and frees the name buffer. The
    // meteorological names and the output-list codes pass to the caller
    // (delete[] each name, then the arrays); the tables, directories and
    // lists stay with the configuration.
    void getParameters(DefaultiniSettings& out);

    // Every header of the control file must be a section some reader looked
    // for or one this program knows (a sub-model that is off does not look
    // for its sections): a misspelt header ("[permafrsot]") would leave its
    // sub-model off without a word. Collective; stops with code 17 naming
    // the file and line.
    void checkSectionNames();
    std::string sourceControlFile;  // the user's control file, as given
    std::vector<std::string> meteoSectionNames;  // as [meteo_names] lists them

    // Instance 0 of several gives up the rows of the configuration's grids
    // that only other instances work on (holdOwnRowsOnInstanceZero); the
    // zone, elevation, river-link and decomposition grids stay whole. Called
    // once the sub-models are built: they take the configuration's grids at
    // start-up, and some mark those they work on whole during the run.
    void holdOwnRowsOfGrids();

    // --- services of the run (the driver calls them every step) ---
    void createGridStatistics();
    void flushGridStatistics();
    void releaseGridStatistics();
    // Spin-up settings of [SpinUp] and the response units (all 0 and no
    // units while the section is not read).
    void createHydrologicResponseUnits(int& spinUpSwitch, int& doTemperaturePreSpinUp,
                                       int& repeatCount, HruList*& units);
    virtual void updatePeriodicGrids(int minute, int hour, int day, int month, int year,
                                     int intervalMinutes);
    virtual void updateMultilayerParameters(int minute, int hour, int day, int month, int year,
                                            int intervalMinutes);
    virtual void writeStandardGrids(int minute, int hour, int day, int month, int year);
    virtual void writeVariableGrids(int minute, int hour, int day, int month, int year);

    // --- external coupling ---
    virtual bool isCouplingActive();
    virtual char getCouplingMode();
    virtual const char* getSemaphoreFileName();
    virtual int getCouplingWaitInterval();
    // Reads the external grids and deletes the semaphore file (instance 0).
    virtual void readExternalGrids(int year, int month, int day, int hour);
    virtual bool hasExternalGroundwaterTable();
    virtual int getExternalTimeStep();
    virtual void accumulateCouplingOutput();
    virtual void writeCouplingOutput(int hour, int day, int month, int year, int hourChanged,
                                     int dayChanged, int monthChanged, int yearChanged);
    virtual const char* getNotifySemaphoreName();
    virtual const char* getNotifySemaphoreContent();
    virtual void linkCouplingGrids(StatisticRegistryEntry* registry, int capacity);

    // --- stage machine ---
    int initStage = 0;
    char* preprocessedName = nullptr;  // TEXT_BUFFER, from PreprocessControlFile until handed over
    // Instance 0: the fresh copy under its temporary name and the name it
    // gets once installed; empty when no copy is pending.
    std::string pendingCopy;
    std::string pendingCopyTarget;
    int soilModelVersion = 2;

    // --- general settings ---
    int outputControl = 0;
    int searchRadiusWarning = 0;
    int thirdSwitch = 0;
    double minutesToIntEnd = 0.0;
    double minutesToIntEndRouting = 0.0;
    int timeStepMinutes = 0;  // 0: the model time is given in its legacy form
    int meteoCount = 0;
    char** meteoNames = nullptr;  // 1..meteoCount, 201 characters each
    double latitude = 0.0;
    double longitude = 0.0;
    double referenceMeridian = 0.0;
    double timeShift = 0.0;
    int outputListSize = 0;
    int* outputListCodes = nullptr;  // 1..outputListSize, strictly rising

    // --- grids (start date and end date are the inherited fields) ---
    int configGridCount = 0;
    double** zoneGrid = nullptr;       // shortcut into the grid table, not owned
    double** elevationGrid = nullptr;  // shortcut into the grid table, not owned
    double maxElevation = 0.0;
    double** areaWeightGrid = nullptr;  // "RelCellArea" as far as it exists at AreaWeights
    double*** layerGrids = nullptr;     // land-use grid of layer n at index n
    int landuseLayerCount = 0;
    int landusePosition = 0;  // grid-table position of "landuse" seen at LanduseLayers
    GridDefinitions gridDefs;  // from GridDefinitions
    VariableGrids varGrids;    // from StandardAndVariableGrids
    // From FrameGrids for the whole run: the grid table's MPI grids, the cell
    // counts and halo lists handed to every model object point into it.
    MPIDecomposition decomposition;
    double** irrigationGrid = nullptr;  // "irrigation_codes" as table positions, not owned
    double** soilGrid = nullptr;        // "soil_types" as table positions, not owned

    // --- parameter tables (the table pointers are the inherited fields) ---
    int irrigationActive = 0;
    int radiationCorrectionSwitch = 0;

    // --- coupling defaults ---
    int couplingWaitInterval = 100;  // milliseconds
    char couplingMode = 'I';

    // --- grids built at start-up, registered in the grid table ---
    DerivedGridState derived;         // CellSizes, CoordinateGrids, SlopeAndAspect, IceFirnGrid
    LanduseGridState landuseGrids;    // LanduseParameterGrids
    LanduseStepState landuseStep;     // the daily update during the run
    SoilStorageGrids soilStorage;     // SoilStorageGrids, soil model version 1
    RegionGridState regionGrids;      // RegionWeightGrids
    SpinUpSettings spinUp;            // [SpinUp], read with the response units
    HruGridState hruGrids;
    HruList* hruList = nullptr;       // the response units, handed out to the driver

    // --- [ExternalCoupling], from CouplingParameters ---
    CouplingState coupling;

    // --- shared, not owned ---
    GridTableEntry** gridTableRef = nullptr;
    StatisticRegistryEntry* statisticRegistry = nullptr;
    int registryCapacity = 0;

    int subStepCount = 1;

private:
    // The longer start-up stages (see runInitStage).
    void preprocessControlFile();
    void readFrameGrids();
    void rankZonesAndDistributeFrame();
    // Every code of [output_list] must be a zone of the zone grid.
    void checkOutputListZones();
    void loadStandardAndVariableGrids();
    void makeLanduseLayers();
    // Runs the stage's work; runInitStage advances the counter after it.
    void runStage(InitStage stage);
    [[noreturn]] void symbolError(const char* what, const std::string& fileName, int lineNumber,
                                  const std::string& line);
    void closeControlFile();
    // Writes the first layer's fixpoint-day stack under its file name and
    // "_End" (collective in the binary form).
    void writePhenologyState();
    void releaseMultilayerTable();
    void releaseIrrigationTable();
    void releaseGeneralSettings();
};
