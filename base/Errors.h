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
constexpr int MatrixMemory = 1;         // a matrix or grid cannot be allocated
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
constexpr int Usage = 2;                      // no control file on the command line: usage shown
constexpr int ZoneCodeRange = 3;              // a zone grid holds a code outside the zone range
constexpr int TooManyZones = 4;               // a zone grid holds more zones than a table takes
constexpr int AllCellsNodata = 7;             // every cell of a zone grid is nodata
constexpr int StatisticFileOpen = 15;         // a statistics table cannot be opened
constexpr int StatisticFileClose = 16;        // a statistics table cannot be closed
constexpr int TimeStepBelowDataShift = 63;    // a module's step is shorter than the meteo hour's shift
constexpr int SpecialOutputAppend = 65;       // the special output cannot be appended to
constexpr int CancelledAtInterrupt = 98;      // Ctrl-C answered with "cancel now"
constexpr int SpecialOutputCoordinates = 1006; // special output: X and Y coordinates differ in count
constexpr int SpecialOutputLevels = 1007;     // special output: levels do not match the points, or its file cannot be created
constexpr int SpecialOutputOutsideGrid = 1008; // special output: a point lies outside the grid
constexpr int PreSpinUpTemperature = 1035;    // the pre-spin-up finds no temperature interpolation
constexpr int ScenarioTable = 48;       // an interpolator's scenario table is unreadable
constexpr int DateNotFound = 51;        // an input series ends before the date sought
constexpr int DateColumns = 52;         // an input record is not dated as the step
constexpr int InterpolationMethod = 53; // an interpolation method outside 1..12
constexpr int Anisotropy = 54;          // anisotropy slope or ratio out of range
constexpr int StationMesh = 70;         // the stations do not form a regular mesh
constexpr int StationFilesDiffer = 73;  // station files disagree on dates or stations, or run backwards
constexpr int RelCellAreaMissing = 74;  // the grid RelCellArea is missing
constexpr int SplineNodes = 82;         // two spline nodes share one coordinate
constexpr int Superposition = 133;      // the superposition section or one of its entities is unusable
constexpr int GridListName = 1050;      // a grid-list step without any grid name yet
constexpr int DumpArgument = 1061;      // the dump-file count of the arguments is unreadable
constexpr int RegressionTimeStep = 1302; // regression files need steps of an hour or more
constexpr int FileWrite = 18;           // a file cannot be written
constexpr int FileRead = 19;            // a file cannot be read
constexpr int GridInputOpen = 21;       // a grid or stack file cannot be opened for reading
constexpr int GridInputRead = 22;       // a grid or stack file is unreadable, short or of no known form
constexpr int GridInputClose = 23;      // a grid or stack file cannot be closed after reading
constexpr int GridMeasures = 24;        // a stack does not match the model raster
constexpr int GridHoleTooBig = 25;      // a nodata hole with no value near enough to fill it
constexpr int GridFileAccess = 26;      // an output grid cannot be written, or a netCDF input file cannot be read
constexpr int GridOutputClose = 27;     // an output grid cannot be closed
constexpr int RunListOverflow = 120;    // a grid row holds more instance strips than its run list
constexpr int HaloRequests = 121;       // the split halo exchange needs more pending requests than are held
constexpr int CellCountMismatch = 122;  // an instance holds another number of selected cells than announced
constexpr int TimeSeriesRow = 201;      // the first row of a time-series table cannot be read
constexpr int TimeSeriesStart = 202;    // the data start of a time-series table cannot be found
constexpr int MissingLevelCount = 1010; // a stack is scattered without its level count
constexpr int NetcdfFileLimit = 1100;   // more netCDF input files than the cache holds open
constexpr int NetcdfTimeValue = 1101;   // a netCDF time value before 1970 or after 3000
}  // namespace ErrorCode

// Writes `message` (with its level word, e.g. "FATAL: ...") as one entry to
// `diag` when there is one, then throws `code`.
// The two forms go to the stream's two text inserters, which treat the
// level word differently on the console; each call site keeps the form its
// message always had.
[[noreturn]] void fatalError(DiagStream* diag, const std::string& message, int code);
[[noreturn]] void fatalError(DiagStream* diag, const char* message, int code);
