// The skeleton every table section of the control file shares: a count of
// entries, then one entry after the other, each read by the table's own
// hook. Entry 0 of a table is its header record; entries 1..n follow.
//
// The entries are gathered as they are read and only then moved into the
// table, so a count larger than the entries the file holds ends at the
// first missing entry with the table's own report instead of reserving
// memory for the count first.
#pragma once

#include <string>
#include <utility>
#include <vector>

class modelobject;

// Reads the entry count of the open section with "%d"; what describes it
// in the control-file error that a missing or negative count gives.
int readTableEntryCount(modelobject& owner, const char* what);

// Reads entries 1..count with readEntry(j, previous), which returns entry j
// (previous is entry j - 1, the header for j = 1), after header as entry 0.
template <typename Entry, typename ReadEntry>
std::vector<Entry> readTableEntries(int count, Entry header, ReadEntry&& readEntry) {
    std::vector<Entry> entries;
    entries.push_back(std::move(header));
    for (int j = 1; j <= count; ++j) {
        Entry entry = readEntry(j, entries.back());
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The table array the callers own (released with delete[]).
template <typename Entry> Entry* newTableArray(std::vector<Entry>&& entries) {
    Entry* table = new Entry[entries.size()];
    for (std::size_t i = 0; i < entries.size(); ++i) table[i] = std::move(entries[i]);
    return table;
}

// Where an entry begins in the control file, told only when a message
// needs it: finding the user's line rereads the files.
struct TableEntryPlace {
    const modelobject* owner = nullptr;
    long position = -1;  // just after the first character of the entry
    // " (control file \"<file>\", line <n>)", empty when unknown.
    std::string shown() const;
};

// How a table whose entries are a line or a keyed block reports the text it
// cannot get: "FATAL: " + label + " " + j + ": some values could not be
// read" + the entry's place + "\n" and then the text read so far.
struct EntryTextReport {
    const char* lineLabel;   // the file ends before entry j
    int lineCode;
    const char* blockLabel;  // the file ends inside entry j's block
    int blockCode;
};

// The first line of entry j (CR before the line end dropped), its place in
// place; reports "(end of the control file)" at the file's last line when
// the file ends first.
std::string readEntryLine(modelobject& owner, const EntryTextReport& report, int j, TableEntryPlace& place);

// The keyed block that begins with firstLine (at place): firstLine and the
// lines that follow, up to the first line with "}".
std::string readEntryBlock(modelobject& owner, const EntryTextReport& report, int j,
                           const std::string& firstLine, const TableEntryPlace& place);
