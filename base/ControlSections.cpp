#include "base/ControlSections.h"

#include <string>

#include "base/ControlFileRules.h"
#include "base/Errors.h"
#include "base/keyvalue.h"

namespace {

std::string textOf(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace

void stopAtSectionEnd(modelobject& mo, FILE* file, const char* what) {
    const long start = std::ftell(file);
    std::string word;
    if (start < 0 || !readWord(file, word)) {
        if (start >= 0) std::fseek(file, start, SEEK_SET);
        return;
    }
    const long end = std::ftell(file);
    std::fseek(file, start, SEEK_SET);
    if (!isSectionHeaderWord(word)) return;
    // A line lost in a section read by position: the next section's header
    // would otherwise become this value (a file name), or the values after
    // the lost one would all move up by one.
    fatalError(mo.diag, "FATAL: error in control file" + mo.controlFileLocation(file, end) + ", " + textOf(what) + "; " +
                         textOf(mo.moduleName) + ": the section ends before this value (found " + word + ")!",
               ErrorCode::MissingValue);
}

namespace {
// The first word of the first line that is not blank before the next header
// or the end of the file (empty: none) and the file position behind that
// line; the file is left where it was.
std::string wordLeftInSection(FILE* file, long& at) {
    const long start = std::ftell(file);
    if (start < 0) return std::string();
    std::string line, left;
    // A reader that took its last value word by word stands behind it on
    // its line: what follows there is that value's comment.
    if (start > 0 && std::fseek(file, start - 1, SEEK_SET) == 0 && std::fgetc(file) != '\n')
        readControlLine(file, line);
    while (readControlLine(file, line)) {
        std::size_t pos = 0;
        const std::string word = nextWord(line, pos);
        if (word.empty()) continue;
        if (!isSectionHeaderWord(word)) {
            left = word;
            at = std::ftell(file);
        }
        break;
    }
    std::clearerr(file);
    std::fseek(file, start, SEEK_SET);
    return left;
}
}  // namespace

bool sectionEndsHere(FILE* file) {
    long at = 0;
    return wordLeftInSection(file, at).empty();
}

void requireSectionEnd(modelobject& mo, FILE* file, const char* section) {
    long at = 0;
    const std::string word = wordLeftInSection(file, at);
    if (word.empty()) return;
    // A line written twice in a section read by position: every value after
    // it has moved down by one, and one is left over here.
    fatalError(mo.diag, "FATAL: error in control file" + mo.controlFileLocation(file, at) + ": " + textOf(section) +
                         " holds more lines than its values (\"" + word + "\" is left over)!",
               ErrorCode::MissingValue);
}

