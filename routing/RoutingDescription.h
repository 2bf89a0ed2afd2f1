// The text of one routing description: which subbasin it routes ("TG" with
// its area and factor), the tributary channels ("OL"), the joined
// tributaries ("SUMTRIB" a & b & c) and the inflows ("ZL"), each with its
// ten channel values. Markers are plain, case-sensitive substrings found
// anywhere in the text; a value is the number behind an "=", and the
// values of an entry count by their position, whatever name stands before
// each "=".
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "routing/ChannelKernels.h"
#include "routing/ControlPlace.h"

class DiagStream;

// Occurrences of marker in text, each search starting one character after
// the previous match ("&&" holds "&" twice).
int countMarker(const std::string& text, const char* marker);

enum class ChannelKind { Tributary = 1, JoinedTributaries = 2, Inflow = 3 };
enum InflowMode { InflowConstant = 1, InflowIntern = 3, InflowExtern = 4 };

struct ChannelEntry {
    ChannelKind kind = ChannelKind::Tributary;
    int code = 0;                 // subbasin code, or the inflow number
    std::vector<int> joinedCodes; // further codes of a joined channel
    ChannelParameters parameters;
    // Inflows.
    int mode = 0;
    double constant = 0;
    std::string fileName;
    int startRow = 0;
    int column = 0;
    EntryPlace place;  // the description and control-file line, for messages
};

// An abstraction or reservoir entry, read by its own object.
struct EntryText {
    int code = 0;
    std::string text;
    EntryPlace place;  // the description and control-file line, for messages
};

struct ParsedDescription {
    int code = 0;        // the routed subbasin
    double area = 0;     // km²
    double factor = 0;
    int olCount = 0, sumtribCount = 0, ampersandCount = 0, zlCount = 0, alCount = 0, spCount = 0;
    std::vector<ChannelEntry> channels;  // tributaries, joined tributaries, inflows
    // Reservoirs in text order: the code behind "SP" and the entry's own
    // text, from its "SP" up to its closing parenthesis (not included) or,
    // bare, to the next entry.
    std::vector<EntryText> reservoirs;
    // Abstractions in text order: the code behind "AL" and the entry's text
    // behind it, up to its closing parenthesis (not included) or, bare, to
    // the next entry.
    std::vector<EntryText> abstractions;
};

// What the codes of a description are checked against.
struct DescriptionLimits {
    const int* zoneIndex = nullptr;  // code -> subbasin index (1..subbasinCount)
    int maxZoneCode = 0;
    int subbasinCount = 0;
    int inflowCount = 0;             // inflows of the whole routing
    const char* moduleName = "";
    // The control file the lines are counted in (its preprocessed copy);
    // null: messages give the line number alone.
    const char* controlFileName = nullptr;
};

// Where a control-file line begins in the joined text of a description.
struct DescriptionLine {
    std::size_t offset = 0;
    long number = 0;  // line of the control file
};

// Parses one description (its lines joined). Every entry is a marker, its
// code and its values, inside parentheses or bare up to the next marker:
// two for a TG (area and factor), ten for a channel, each the number
// behind an "=". Free text behind an entry's values is passed over. A
// channel value not above 0 takes its default, with a warning. Failures
// are reported through fatalError: 38 a missing or unreadable value,
// another count of values than the entry takes, a "=" or an unbalanced
// parenthesis in the free text, a name of the usual keys standing at
// another key's position, or an entry count that differs from its
// markers; 40 an over-long word; 41 a subbasin code outside the zone table,
// a tributary equal to the routed subbasin, an area or factor not above 0,
// a value above its physical range, or more than nine joined codes; 42 an
// inflow number or mode, or a constant inflow below 0. Messages show the
// control-file line of the failure when lines are given.
ParsedDescription parseRoutingDescription(const std::string& text, int number,
                                          const DescriptionLimits& limits, DiagStream* diag,
                                          const std::vector<DescriptionLine>& lines = {});
