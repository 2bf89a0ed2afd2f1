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
constexpr int InflowDateMismatch = 36;     // an inflow table row does not carry the routing date
constexpr int InflowTableOpen = 37;        // an inflow table cannot be opened
constexpr int RoutingDescription = 38;     // a routing description or table position cannot be read
constexpr int InflowTableEnd = 39;         // an inflow table ended before the run
constexpr int RoutingLineTooLong = 40;     // a routing description line or word is too long
constexpr int RoutingSubbasinCode = 41;    // a routing code or channel value is not usable
constexpr int RoutingInflowNumber = 42;    // an inflow number or mode is not usable
constexpr int NoRunoffForRouting = 43;     // the routing has no runoff to route
constexpr int ObservedTableUnreadable = 203;  // the observed-discharge table cannot be read
constexpr int InflowConnectedTwice = 300;  // an internal inflow fed by two abstractions
constexpr int InflowSameSubbasin = 301;    // an abstraction feeds an inflow of its own subbasin
constexpr int InflowNotConnected = 302;    // an internal inflow without its abstraction
constexpr int AbstractionNotConnected = 303;  // an internal abstraction without its inflow
constexpr int RoutingInputOpen = 1400;     // the routing-only input cannot be read
constexpr int RoutingInputColumns = 1410;  // the routing-only input does not match the subbasins
constexpr int RoutingInputStart = 1420;    // the routing-only input lacks the start date
}  // namespace ErrorCode

// Writes `message` (with its level word, e.g. "FATAL: ...") as one entry to
// `diag` when there is one, then throws `code`.
// The two forms go to the stream's two text inserters, which treat the
// level word differently on the console; each call site keeps the form its
// message always had.
[[noreturn]] void fatalError(DiagStream* diag, const std::string& message, int code);
[[noreturn]] void fatalError(DiagStream* diag, const char* message, int code);
