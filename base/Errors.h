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
constexpr int PointFileOpen = 62;     // a control-point file cannot be created
constexpr int SoilMethod = 91;        // soil model solver method not 2 or 3
constexpr int LakeSettings = 215;     // lake settings of the soil model unusable
constexpr int VegetationGrids = 1400; // vegetation coupling grids incomplete
constexpr int LayeredSnowWithoutHeat = 1041; // layered snow pack without heat transfer
constexpr int LayeredSnowNotBuilt = 1042;    // layered snow pack asked for, not in this program yet
constexpr int ArcVegWithoutHeat = 1501;      // vegetation coupling without heat transfer
constexpr int ArcVegCounts = 1502;           // climate zone or growing period count below 1
constexpr int ArcVegNMin = 1503;             // a mineralisation parameter unreadable
constexpr int ArcVegClimateZone = 1504;      // actual climate zone out of range
constexpr int ArcVegLanduse = 1506;          // land use for thickness change out of range
constexpr int ArcVegLayerCount = 1507;       // soil layer count for thickness change out of range
constexpr int ArcVegDryDensity = 1508;       // dry density for thickness change out of range
}  // namespace ErrorCode

// Writes `message` (with its level word, e.g. "FATAL: ...") as one entry to
// `diag` when there is one, then throws `code`.
// The two forms go to the stream's two text inserters, which treat the
// level word differently on the console; each call site keeps the form its
// message always had.
[[noreturn]] void fatalError(DiagStream* diag, const std::string& message, int code);
[[noreturn]] void fatalError(DiagStream* diag, const char* message, int code);
