// What a control file must be beyond each value being a number: the
// physical range of its numbers (one table for every reader), the form of
// its section headers and braces, and the names of the sections this
// program knows. A damaged file must stop with its file and line instead of
// running with a value shifted into the wrong key or a sub-model silently
// switched off.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// --- ranges of control-file numbers ---

// One row of the range table: the value of key (as the reader names it;
// module, when not empty, limits the row to that section's reader) must lie
// in [low, high], or in (low, high] when lowExcluded; reason says why, for
// the message. A key with a "*" is a pattern for a class of labels (every
// "Writegrid ..." is a write code); the letter case of a pattern does not
// count, and a row with the key itself goes before a pattern.
struct ControlValueRange {
    const char* key;
    const char* module;
    double low;
    double high;
    const char* reason;
    bool lowExcluded = false;
};

// The row for a value the readers call label (its description or its key;
// a trailing " for ", " in [...]" or "[index]" is not part of the key) in
// the section of module; null when the table has no row for it.
const ControlValueRange* controlValueRange(const std::string& label, const std::string& module = "");

// Empty when value is in its range (or has none); otherwise the reason:
// "<value> is out of range (<low> ... <high>: <reason>)", with "above <low>"
// when the low bound is excluded.
std::string controlValueRangeProblem(const std::string& label, double value, const std::string& module = "");

// Two values of one section that must keep their order: the value of
// lowKey may not lie above that of highKey (keys as in the range table).
struct ControlValueOrder {
    const char* lowKey;
    const char* highKey;
    const char* reason;
};

// Empty when the values of lowLabel and highLabel keep their order (or the
// table has no row for the pair); otherwise the reason: "<high label>
// <high> lies below <low label> <low>: <reason>".
std::string controlValueOrderProblem(const std::string& lowLabel, double low, const std::string& highLabel,
                                     double high);

// --- layout of the file as a whole ---

// True for a word that is a section header: "[" name "]", the name without
// brackets.
bool isSectionHeaderWord(const std::string& word);

// The first fault of the layout of a control file (line 0: none), reading
// it from its start as the preprocessing does (a "#" cuts the rest of a
// line): a first word that looks like a header and is not one ("[name" or
// "name]"), and braces that do not balance (a "}" without its "{", a block
// still open at the next header or at the end of the file).
struct ControlLayoutProblem {
    long line = 0;
    std::string text;
};
ControlLayoutProblem controlFileLayoutProblem(FILE* file);

// The section headers of a control file and their lines, in file order.
std::vector<std::pair<long, std::string>> controlFileHeaders(FILE* file);

// Section names: readers note every header they look for; a header of the
// file that no reader looked for and that is not one of the sections this
// program knows (knownSectionName) is a damaged or misspelt one.
void noteSectionAsked(const std::string& header);
bool sectionWasAsked(const std::string& header);
bool knownSectionName(const std::string& header);
