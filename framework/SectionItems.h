// The items of a sub-model's control-file section, read in the order the
// section lists them: a file name with its write code (a grid or stack the
// module may write), a file name with its statistic code on one line (a
// zone statistic), a switch or a number. Each item has a label that names
// it in the stop message when it is missing or malformed:
// "FATAL: error in control file, <label>; <module>not found! (control file
// "<file>", line <n>)" (code MissingValue), or, for a number that is not
// whole or not finite, the file, line and word (code MissingValue as well).
#pragma once

#include <cstddef>
#include <string>

#include "base/modelobject.h"

// A grid or stack the module may write, and its write code.
struct GridItem {
    std::string fileName;
    int writeCode = 0;
};

// A zone statistic's file and its code (kind * 1000 + period).
struct StatisticItem {
    std::string fileName;
    int code = 0;
};

// How the words of a module's items stand in its section. The two forms
// differ only on malformed input, and each module's users and tests know
// its own, so a module keeps the one it has:
//  - Scanned: a name is at most TEXT_BUFFER - 1 characters (a longer word
//    goes on as the item's comment); every number, the code after a
//    statistic's name too, must be whole and finite ("2AT3" stops); the
//    comment after an item is read up to TEXT_BUFFER - 2 characters.
//  - Words: a name is the whole word; the code after a statistic's name is
//    its whole word as well ("2AT3" and "1e308" stop, naming file and
//    line); the comment after an item, however long, is skipped.
enum class ItemWords { Scanned, Words };

// One line of a section's item table, in reading order: a grid (its name,
// then its write code), then its statistic; either may be absent (null).
struct SectionItemEntry {
    GridItem* grid;
    const char* nameLabel;
    const char* codeLabel;
    StatisticItem* statistic;
    const char* statisticLabel;
};

class SectionItemReader {
public:
    explicit SectionItemReader(modelobject& module, ItemWords words = ItemWords::Scanned)
        : m(module), words(words) {}

    std::string name(const std::string& label);
    int integer(const std::string& label);
    double number(const std::string& label);
    // A file name and its statistic code, on one line.
    StatisticItem statistic(const std::string& label);
    // A file name, then its write code on the next line.
    GridItem grid(const std::string& nameLabel, const std::string& codeLabel);
    // The items of a table, line by line.
    template <std::size_t N>
    void table(const SectionItemEntry (&entries)[N]) {
        for (const SectionItemEntry& e : entries) {
            if (e.grid) *e.grid = grid(e.nameLabel, e.codeLabel);
            if (e.statistic) *e.statistic = statistic(e.statisticLabel);
        }
    }

private:
    // After a value read as Words: a comment longer than the buffer must
    // not become the next item.
    void skipLongComment();

    modelobject& m;
    ItemWords words;
    char rest[TEXT_BUFFER] = "";
};
