// The one way a failure leaves an operation: the message goes to the
// diagnostics stream as one entry, then the code is thrown as a plain int.
// Constructors catch it and hand it back through their error out-parameter;
// the program entry ends the run with it. The codes are named once here,
// so a call site says what kind of failure it is and a reader can find every
// site of one kind.
#pragma once

#include <string>

class DiagStream;

namespace ErrorCode {
// The codes are grouped by the module that stops with them; a code that more
// than one module uses stands under "several modules". The numbers are exit
// statuses a user or a calling script may test, so none is ever renumbered.
// Seven values have two or three meanings (2, 10, 44, 121, 199, 1006, 1400):
// each such constant names the others that share its value, so a reader who
// meets the number in an exit status knows every place it may come from.

// --- several modules: memory, files, tables, the grid table, storage -------------
constexpr int MatrixMemory = 1;               // a matrix or grid cannot be allocated
constexpr int LogFileOpen = 5;                // a log or dump file cannot be opened
constexpr int FlowTimeSubbasinEmpty = 6;      // a subbasin without any cell of known flow time
constexpr int BadTableValue = 10;             // a table value is unusable; shares 10 with FlowPathMethod, NonFiniteSurfaceWater (routing)
constexpr int FileClose = 11;
constexpr int GridTableFull = 12;
constexpr int MissingValue = 17;              // a control-file value is missing or unreadable
constexpr int FileWrite = 18;                 // a file cannot be written
constexpr int FileRead = 19;                  // a file cannot be read
constexpr int FileOpen = 28;                  // a file cannot be opened
constexpr int TableEntry = 29;                // a table entry (keyed block or line) cannot be read
constexpr int TableLine = 30;                 // a soil table line, or soil types with unequal layer counts
constexpr int MissingGrid = 33;               // a required grid is not in the grid table
constexpr int RunoffArrayMissing = 57;        // a module's subbasin runoff arrays were never set up
constexpr int FlowTimeFirstZoneEmpty = 61;    // the first flow-time zone of a subbasin has no cells
constexpr int StorageFileOpen = 64;           // the storage content file cannot be opened for reading
constexpr int SpecialOutputAppend = 65;       // the special output cannot be appended to
constexpr int StorageMismatch = 71;           // the storage content does not match the control file
constexpr int Memory = 81;
constexpr int ForeignException = 103;         // anything thrown that is not a code
constexpr int DumpAbort = 199;                // a dump file was written and -closeAfterDump stops the run; shares 199 with InvalidRiverLink (soil)
constexpr int VegetationGrids = 1400;         // vegetation coupling (tile) grids incomplete; shares 1400 with RoutingInputOpen (routing)

// --- base: grid and stack files, distribution over instances, series, diagnostics --
constexpr int GridInputOpen = 21;       // a grid or stack file (or the zone grid for its header) cannot be opened
constexpr int GridInputRead = 22;       // a grid or stack file is unreadable, short or of no known form
constexpr int GridInputClose = 23;      // a grid or stack file cannot be closed after reading
constexpr int GridMeasures = 24;        // a stack does not match the model raster
constexpr int GridHoleTooBig = 25;      // a nodata hole with no value near enough to fill it
constexpr int GridFileAccess = 26;      // an output grid cannot be written, or a netCDF input file cannot be read
constexpr int GridOutputClose = 27;     // an output grid cannot be closed
constexpr int RunListOverflow = 120;    // a grid row holds more instance strips than its run list
constexpr int HaloRequests = 121;       // the split halo exchange needs more pending requests than are held; shares 121 with NoCellsForInstance (config)
constexpr int CellCountMismatch = 122;  // an instance holds another number of selected cells than announced
constexpr int TimeSeriesRow = 201;      // the first row of a time-series table cannot be read
constexpr int TimeSeriesStart = 202;    // the data start of a time-series table cannot be found
constexpr int DiagnosticsFile = 320;
constexpr int MissingLevelCount = 1010; // a stack is scattered without its level count
constexpr int NetcdfFileLimit = 1100;   // more netCDF input files than the cache holds open
constexpr int NetcdfTimeValue = 1101;   // a netCDF time value before 1970 or after 3000

// --- statistics ------------------------------------------------------------------
constexpr int StatisticFileOpen = 15;   // a statistics table cannot be opened
constexpr int StatisticFileClose = 16;  // a statistics table cannot be closed

// --- config: zones, land-use and soil tables, tracers, coupling, HRUs, model time --
constexpr int ZoneCodeRange = 3;        // a zone or region code outside its range
constexpr int TooManyZones = 4;         // more zones or regions than the tables hold
constexpr int AllCellsNodata = 7;       // every cell of a zone grid is nodata
constexpr int CouplingControlOpen = 14; // the coupling cannot open the control file
constexpr int LanduseCode = 31;         // a land-use or irrigation grid code that is not in its table
constexpr int SoilCode = 32;            // a soil grid code that is not in the soil table
constexpr int TracerDefinition = 56;    // a tracer line cannot be read
constexpr int TracerCount = 58;         // more tracer species than allowed
constexpr int TracerName = 59;          // two tracer names alike in their first three characters
constexpr int CellSize = 66;            // a cell-size grid holds a zero or inconsistent size
constexpr int OutputListOrder = 97;     // the output-list codes do not rise strictly
constexpr int MultilayerEntry = 110;    // a multilayer land-use entry cannot be read
constexpr int MultilayerLists = 111;    // multilayer land-use layer or list counts disagree
constexpr int MultilayerLayers = 112;   // a multilayer land-use entry without "Landuse_Layers"
constexpr int NoCellsForInstance = 121; // the domain decomposition leaves an instance without cells; shares 121 with HaloRequests (base)
constexpr int DayOfYear = 150;          // a day of the year outside 0..366
constexpr int CorrectedDay = 152;       // an altitude-corrected fixpoint day outside -1..366
constexpr int MonthlyDay = 153;         // a day that the monthly form cannot place in a month
constexpr int MonthBelowRange = 154;    // a month below 1 in the monthly form
constexpr int MonthAboveRange = 155;    // a month above 12 in the monthly form
constexpr int LanduseGridCode = 311;    // a land-use cell whose code is no table position
constexpr int LayerCode = 312;          // a multilayer land-use layer code that is no land-use code
constexpr int SemaphoreRemoval = 1001;     // the coupling's semaphore file cannot be deleted
constexpr int ExchangeGridRemoval = 1002;  // an external grid cannot be renamed or deleted after reading
constexpr int CouplingReadGrid = 1003;     // a grid named for the coupling to read is not registered
constexpr int CouplingWriteGrid = 1004;    // a grid named for the coupling to write is not registered
constexpr int CouplingStatistic = 1005;    // a zone statistic named for the coupling does not exist
constexpr int ExchangeFileRefused = 1006;  // an exchange file that is no plain file of the running user; shares 1006 with SpecialOutputCoordinates (driver)
constexpr int HruGridMissing = 1030;    // the HRU grid is not among the standard grids
constexpr int HruClassCount = 1031;     // an HRU class grid gives more than 10000 classes
constexpr int ModelTime = 1301;         // [model_time] cannot be read in its key form

// --- framework: the sub-model base -------------------------------------------------
constexpr int TimeStepBelowDataShift = 63;  // a module's step is shorter than the meteo hour's shift

// --- the driver (app/): command line, special output, interrupts ------------------
constexpr int Usage = 2;                       // no control file on the command line: usage shown; shares 2 with SiltingUpWithGlaciers, SurfaceRoutingWithGlaciers
constexpr int CancelledAtInterrupt = 98;       // Ctrl-C answered with "cancel now"
constexpr int SpecialOutputCoordinates = 1006; // special output: X and Y coordinates differ in count; shares 1006 with ExchangeFileRefused (config)
constexpr int SpecialOutputLevels = 1007;      // special output: levels do not match the points, or its file cannot be created
constexpr int SpecialOutputOutsideGrid = 1008; // special output: a point lies outside the grid
constexpr int PreSpinUpTemperature = 1035;     // the pre-spin-up finds no temperature interpolation
constexpr int DumpArgument = 1061;             // the dump-file count of the arguments is unreadable
constexpr int TerminatedBySignal = 1119;       // the run was ended by SIGTERM (exit status 95)

// --- meteo: interpolation, station files, superposition ---------------------------
constexpr int ScenarioTable = 48;        // an interpolator's scenario table is unreadable
constexpr int StationFile = 49;          // a station file is unreadable or inconsistent
constexpr int DateNotFound = 51;         // an input series ends before the date sought
constexpr int DateColumns = 52;          // an input record is not dated as the step
constexpr int InterpolationMethod = 53;  // an interpolation method outside 1..12
constexpr int Anisotropy = 54;           // anisotropy slope or ratio out of range
constexpr int StationMesh = 70;          // the stations do not form a regular mesh
constexpr int StationFilesDiffer = 73;   // station files disagree on dates or stations, or run backwards
constexpr int RelCellAreaMissing = 74;   // the grid RelCellArea is missing
constexpr int SplineNodes = 82;          // two spline nodes share one coordinate
constexpr int Superposition = 133;       // the superposition section or one of its entities is unusable
constexpr int SuperpositionRegions = 134; // a superposition input's region list is not the region codes in ascending order
constexpr int SuperpositionWeights = 135; // a superposition input has another number of weights than of regions
constexpr int GridListName = 1050;       // a grid-list step without any grid name yet
constexpr int RegressionTimeStep = 1302; // regression files need steps of an hour or more

// --- land surface: evapotranspiration, radiation, interception, irrigation ---------
constexpr int LayeredEmpiricalEtp = 44;      // HAMON, WENDLING or HAUDE with several vegetation layers; shares 44 with AbstractionMode (routing)
constexpr int MonthlyCoefficients = 45;      // fewer than twelve monthly coefficients
constexpr int EtpInputMissing = 46;          // no radiation/sunshine or no humidity/vapour pressure grid
constexpr int IrrigationWithoutRouting = 60; // irrigation on while the routing is off
constexpr int DayNightFraction = 114;        // day fraction and annual variability not both read
constexpr int DiffuseTooSmall = 115;         // fraction of diffuse radiation below 0.05
constexpr int DiffuseTooLarge = 116;         // fraction of diffuse radiation above 0.5
constexpr int RadiationCoefficientSum = 117; // radiation coefficients do not sum to 1
constexpr int SunshineCoefficients = 136;    // sunshine polynomial without a linear term
constexpr int DayFractionRange = 137;        // day fraction of the temperature amplitude outside 0..1
constexpr int LakeInitMethod = 211;          // lake initialisation method other than 1 or 2
constexpr int CanopyEnergyInput = 1160;      // canopy energy balance without albedo, snow storage or surface temperature
constexpr int InterceptionMethod = 1161;     // interception method not supported

// --- soil: the unsaturated zone, its control points, permafrost, vegetation coupling --
constexpr int ControlPointRow = 8;
constexpr int ControlPointColumn = 9;
constexpr int StackLevels = 13;
constexpr int PointFileOpen = 62;            // a control-point file cannot be created
constexpr int SoilMethod = 91;               // soil model solver method not 2 or 3
constexpr int InvalidRiverLink = 199;        // a river cell's link code names no subbasin of the routing; shares 199 with DumpAbort
constexpr int LakeSettings = 215;            // lake settings of the soil model unusable
constexpr int HruRepresentativeRows = 1033;  // a unit's representative cell lies outside the instance's rows
constexpr int PreSpinUpWithoutHeat = 1040;   // the permafrost pre-spin-up needs the soil heat transfer
constexpr int LayeredSnowWithoutHeat = 1041; // layered snow pack without heat transfer
constexpr int LayeredSnowNotBuilt = 1042;    // layered snow pack asked for, not in this program yet
constexpr int PreSpinUpNoStep = 1043;        // the permafrost pre-spin-up counted no step
constexpr int ReinfiltrationTracers = 1150;  // in-order re-infiltration asked for together with tracers
constexpr int ArcVegWithoutHeat = 1501;      // vegetation coupling without heat transfer
constexpr int ArcVegCounts = 1502;           // climate zone or growing period count below 1
constexpr int ArcVegNMin = 1503;             // a mineralisation parameter unreadable
constexpr int ArcVegClimateZone = 1504;      // actual climate zone out of range
constexpr int ArcVegPeriods = 1505;          // a cell's growing periods exceed the configured count
constexpr int ArcVegLanduse = 1506;          // land use for thickness change out of range
constexpr int ArcVegLayerCount = 1507;       // soil layer count for thickness change out of range
constexpr int ArcVegDryDensity = 1508;       // dry density for thickness change out of range

// --- groundwater ---------------------------------------------------------------------
constexpr int GroundwaterLakeSettings = 214;   // lake settings the groundwater model cannot take (pond use, method)
constexpr int GroundwaterAquiferInput = 216;   // an aquifer input of an active cell is unusable (storage <= 0, not finite)
constexpr int GroundwaterHeadsDiverged = 217;  // a layer's heads became non-finite or ran away from every valid state

// --- snow and glaciers --------------------------------------------------------------
constexpr int SnowSettings = 80;           // a snow, glacier or permafrost setting the snow model cannot take
constexpr int GlacierInTwoSubbasins = 84;  // a dynamic glacier's cells lie in more than one subbasin

// --- routing: channels, reservoirs, inflows and abstractions, lakes, surface routing --
constexpr int SurfaceRoutingWithGlaciers = 2;  // surface routing cannot run with glacier grids; shares 2 with Usage (driver), SiltingUpWithGlaciers
constexpr int FlowPathMethod = 10;             // a surface-routing flow-path method outside 1..6; shares 10 with BadTableValue, NonFiniteSurfaceWater
constexpr int NonFiniteSurfaceWater = 10;      // surface routing: a depth or velocity that is not a finite number; shares 10 with BadTableValue, FlowPathMethod
constexpr int ReservoirSection = 34;           // a reservoir's rule section is not in the control file
constexpr int ReservoirEntry = 35;             // a reservoir entry lacks a key or holds an unusable value
constexpr int InflowDateMismatch = 36;         // an inflow table row does not carry the routing date
constexpr int InflowTableOpen = 37;            // an inflow table cannot be opened
constexpr int RoutingDescription = 38;         // a routing description or table position cannot be read
constexpr int InflowTableEnd = 39;             // an inflow table ended before the run
constexpr int RoutingLineTooLong = 40;         // a routing description line or word is too long
constexpr int RoutingSubbasinCode = 41;        // a routing code or channel value is not usable
constexpr int RoutingInflowNumber = 42;        // an inflow number or mode is not usable
constexpr int NoRunoffForRouting = 43;         // the routing has no runoff to route
constexpr int AbstractionMode = 44;            // an abstraction mode word that is not known; shares 44 with LayeredEmpiricalEtp (land surface)
constexpr int StorageValueMismatch = 72;       // a stored value differs from the control file's
constexpr int ObservedTableUnreadable = 203;   // the observed-discharge table cannot be read
constexpr int LakeCellHeights = 213;           // a lake's cells differ in height, or the lake is flat or empty
constexpr int LakeSubbasin = 224;              // a lake reaches beyond its description's subbasin
constexpr int LakeTableFile = 225;             // the level/volume table of a lake cannot be written
constexpr int InflowConnectedTwice = 300;      // an internal inflow fed by two abstractions
constexpr int InflowSameSubbasin = 301;        // an abstraction feeds an inflow of its own subbasin
constexpr int InflowNotConnected = 302;        // an internal inflow without its abstraction
constexpr int AbstractionNotConnected = 303;   // an internal abstraction without its inflow
constexpr int RoutingInputOpen = 1400;         // the routing-only input cannot be read; shares 1400 with VegetationGrids
constexpr int RoutingInputColumns = 1410;      // the routing-only input does not match the subbasins
constexpr int RoutingInputStart = 1420;        // the routing-only input lacks the start date

// --- silting-up ----------------------------------------------------------------------
constexpr int SiltingUpWithGlaciers = 2;     // the silting-up model cannot run with glacier grids; shares 2 with Usage (driver), SurfaceRoutingWithGlaciers
constexpr int ExpressionBlockOpen = 400;     // no "{" after "SiltingUpExpressions"
constexpr int ExpressionBlockClose = 401;    // no "}" after "SiltingUpExpressions"
constexpr int ExpressionBlockMissing = 402;  // no "SiltingUpExpressions" block
constexpr int ExpressionFailed = 403;        // a user expression gave an error
constexpr int InvalidTablePosition = 409;    // a cell's land-use or soil grid holds no table position (404 is the snow model's)

// --- data assimilation ---------------------------------------------------------------
constexpr int AssimilationListOpen = 1200;      // an observation list cannot be opened
constexpr int AssimilationDate = 1205;          // an observation date cannot be converted
constexpr int AssimilationGrid = 1210;          // the target grid of a grid rule is missing
constexpr int AssimilationLiquidGrid = 1211;    // the liquid snow storage for a split is missing
constexpr int AssimilationSolidGrid = 1212;     // the solid snow storage for a split is missing
constexpr int AssimilationGlacierTotal = 1214;  // a glacier grid for weighting is missing
constexpr int AssimilationGlacierSolid = 1215;  // the solid on-glacier storage is missing
constexpr int AssimilationGlacierLiquid = 1216; // the liquid on-glacier storage is missing
constexpr int AssimilationReservoir = 1220;     // a reservoir rule names no usable lake or format
constexpr int AssimilationReservoirRule = 1299; // a reservoir rule or its list cannot be read
}  // namespace ErrorCode

// Writes `message` as one entry of level FATAL to `diag` when there is one
// ("FATAL: " is put in front when the message has no level word; an "INFO: "
// text stays as it is), then throws `code`. The console line keeps the word
// FATAL, so a user can find why a run stopped. Both forms give the same
// console line and the same file element.
[[noreturn]] void fatalError(DiagStream* diag, const std::string& message, int code);
[[noreturn]] void fatalError(DiagStream* diag, const char* message, int code);
// For a stop that a particular finding leads to and a general report closes
// (a table value that breaks a rule, then the table's "could not be read"):
// `detail` is written first as an entry of its own at level FATAL, when it
// is not empty, then `message` as above, then `code` is thrown.
[[noreturn]] void fatalError(DiagStream* diag, const std::string& detail, const std::string& message, int code);
