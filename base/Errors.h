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
constexpr int InvalidArgument = 1;
constexpr int LogFileOpen = 5;
constexpr int ControlPointRow = 8;
constexpr int ControlPointColumn = 9;
constexpr int BadTableValue = 10;
constexpr int FileClose = 11;
constexpr int GridTableFull = 12;
constexpr int StackLevels = 13;
constexpr int MissingValue = 17;      // a control-file value is missing or unreadable
constexpr int FileOpen = 28;          // a file cannot be opened
constexpr int MissingGrid = 33;       // a required grid is not in the grid table
constexpr int StationFile = 49;       // a station file is unreadable or inconsistent
constexpr int Memory = 81;
constexpr int StorageMismatch = 71;   // the storage content does not match the control file
constexpr int ForeignException = 103; // anything thrown that is not a code
constexpr int DiagnosticsFile = 320;
constexpr int TableEntry = 29;        // a table entry (keyed block or line) cannot be read
constexpr int TableLine = 30;         // a soil table line, or soil types with unequal layer counts
constexpr int CouplingControlOpen = 14; // the coupling cannot open the control file
constexpr int TracerDefinition = 56;  // a tracer line cannot be read
constexpr int TracerCount = 58;       // more tracer species than allowed
constexpr int TracerName = 59;        // two tracer names alike in their first three characters
constexpr int CellSize = 66;          // a cell-size grid holds a zero or inconsistent size
constexpr int OutputListOrder = 97;   // the output-list codes do not rise strictly
constexpr int MultilayerEntry = 110;  // a multilayer land-use entry cannot be read
constexpr int MultilayerLists = 111;  // multilayer land-use layer or list counts disagree
constexpr int MultilayerLayers = 112; // a multilayer land-use entry without "Landuse_Layers"
constexpr int DayOfYear = 150;        // a day of the year outside 0..366
constexpr int CorrectedDay = 152;     // an altitude-corrected fixpoint day outside -1..366
constexpr int MonthlyDay = 153;       // a day that the monthly form cannot place in a month
constexpr int MonthBelowRange = 154;  // a month below 1 in the monthly form
constexpr int MonthAboveRange = 155;  // a month above 12 in the monthly form
constexpr int LanduseGridCode = 311;  // a land-use cell whose code is no table position
constexpr int LayerCode = 312;        // a multilayer land-use layer code that is no land-use code
constexpr int CouplingReadGrid = 1003;  // a grid named for the coupling to read is not registered
constexpr int CouplingWriteGrid = 1004; // a grid named for the coupling to write is not registered
constexpr int CouplingStatistic = 1005; // a zone statistic named for the coupling does not exist
constexpr int HruGridMissing = 1030;  // the HRU grid is not among the standard grids
constexpr int HruClassCount = 1031;   // an HRU class grid gives more than 10000 classes
constexpr int ModelTime = 1301;       // [model_time] cannot be read in its key form
constexpr int InvalidCode = 3;        // a zone or region code outside its range
constexpr int TooManyCodes = 4;       // more zones or regions than the tables hold
constexpr int NoZoneCells = 7;        // every cell of the zone grid is nodata
constexpr int GridHeaderOpen = 21;    // the zone grid file cannot be opened for its header
constexpr int GridHeaderRead = 22;    // the zone grid header cannot be read
constexpr int GridHeaderClose = 23;   // the zone grid file cannot be closed after its header
constexpr int NoCellsForInstance = 121;    // the domain decomposition leaves an instance without cells
constexpr int ExchangeFileRefused = 1006;  // an exchange file that is no plain file of the running user
constexpr int SemaphoreRemoval = 1001;     // the coupling's semaphore file cannot be deleted
constexpr int ExchangeGridRemoval = 1002;  // an external grid cannot be renamed or deleted after reading
constexpr int LanduseCode = 31;            // a land-use or irrigation grid code that is not in its table
constexpr int SoilCode = 32;               // a soil grid code that is not in the soil table
}  // namespace ErrorCode

// Writes `message` (with its level word, e.g. "FATAL: ...") as one entry to
// `diag` when there is one, then throws `code`.
// The two forms go to the stream's two text inserters, which treat the
// level word differently on the console; each call site keeps the form its
// message always had.
[[noreturn]] void fatalError(DiagStream* diag, const std::string& message, int code);
[[noreturn]] void fatalError(DiagStream* diag, const char* message, int code);
