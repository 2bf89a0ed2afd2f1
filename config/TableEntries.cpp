/*
 * Reads the entry count and the raw text of table entries from the owner's open control file;
 * interpreting the text is left to the caller. The calls share the file position, so they must run
 * in file order: the count, then each entry's first line and, for a keyed block, its remaining
 * lines.
 */
#include "config/TableEntries.h"

#include <cstdio>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/keyvalue.h"
#include "base/modelobject.h"

namespace {

// The readers below rely on this not returning: the block loop would otherwise go on after a
// failed read.
[[noreturn]] void reportUnread(modelobject& owner, const char* label, int j, const std::string& text,
                               const TableEntryPlace& place, int code) {
    std::string message = "FATAL: ";
    message += label;
    message += " " + std::to_string(j) + ": some values could not be read" + place.shown() + "\n" + text;
    fatalError(owner.diag, message, code);
}

}  // namespace

std::string TableEntryPlace::shown() const {
    return owner ? owner->controlFileNote(owner->controlFile, position) : std::string();
}

int readTableEntryCount(modelobject& owner, const char* what) {
    char rest[TEXT_BUFFER];
    int count = 0;
    owner.readValue(owner.controlFile, "%d", &count, what, rest);
    // Zero passes and leaves a table with only its header entry.
    if (count < 0) owner.controlFileError(what, owner.moduleName);
    return count;
}

std::string readEntryLine(modelobject& owner, const EntryTextReport& report, int j, TableEntryPlace& place) {
    const long start = std::ftell(owner.controlFile);
    // A line starting at offset 120 is stored as 121; a failed ftell stays -1.
    place = TableEntryPlace{&owner, start < 0 ? -1 : start + 1};
    std::string line;
    if (!readControlLineDroppingCR(owner.controlFile, line)) {
        // Nothing begins at start: the last line of the file is named.
        place.position = start;
        reportUnread(owner, report.lineLabel, j, "(end of the control file)", place, report.lineCode);
    }
    return line;
}

std::string readEntryBlock(modelobject& owner, const EntryTextReport& report, int j,
                           const std::string& firstLine, const TableEntryPlace& place) {
    std::string block = firstLine;
    std::string line;
    // A first line that already holds the brace reads nothing more.
    while (block.find('}') == std::string::npos) {
        if (!readControlLineDroppingCR(owner.controlFile, line))
            reportUnread(owner, report.blockLabel, j, block, place, report.blockCode);
        block += line;
    }
    return block;
}
