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
