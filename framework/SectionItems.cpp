// Reads a sub-model's section items through the model object's checked
// scans (or word by word where a module reads them so), so that every
// module stops on a missing or malformed item with the same message.
#include "framework/SectionItems.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/DiagStream.h"
#include "base/StrictNumber.h"
#include "base/keyvalue.h"

void SectionItemReader::skipLongComment() {
    if (words == ItemWords::Words && std::strchr(rest, '\n') == nullptr && !std::feof(m.controlFile))
        skipRestOfLine(m.controlFile);
}

std::string SectionItemReader::name(const std::string& label) {
    if (words == ItemWords::Scanned) {
        char value[TEXT_BUFFER];
        m.readValue(m.controlFile, "%2400s", value, label.c_str(), rest);
        return value;
    }
    std::string word;
    const long start = std::ftell(m.controlFile);
    if (!readWord(m.controlFile, word)) {
        // The same lines the scanned form shows before it stops at the end
        // of the file (no next word to show).
        if (m.diag) {
            *m.diag << "--> In .\n  Next line in Quorv control file: " << "[end-entry]";
            *m.diag << std::string() << "[end-entry]";
        }
        m.valueNotFound(m.controlFile, start, label.c_str());
    }
    m.noteNamedFile(word, std::ftell(m.controlFile), label + "; " + (m.moduleName ? m.moduleName : ""));
    skipRestOfLine(m.controlFile);
    return word;
}

int SectionItemReader::integer(const std::string& label) {
    int v = 0;
    m.readValue(m.controlFile, "%d", &v, label.c_str(), rest);
    skipLongComment();
    return v;
}

double SectionItemReader::number(const std::string& label) {
    double v = 0.0;
    m.readValue(m.controlFile, "%lf", &v, label.c_str(), rest);
    skipLongComment();
    return v;
}

StatisticItem SectionItemReader::statistic(const std::string& label) {
    StatisticItem item;
    if (words == ItemWords::Scanned) {
        char value[TEXT_BUFFER];
        m.readTwoValues(m.controlFile, "%2400s%d", value, &item.code, label.c_str(), rest);
        item.fileName = value;
        return item;
    }
    std::string number;
    long start = std::ftell(m.controlFile);
    if (!readWord(m.controlFile, item.fileName)) m.valueNotFound(m.controlFile, start, label.c_str());
    start = std::ftell(m.controlFile);
    if (!readWord(m.controlFile, number)) m.valueNotFound(m.controlFile, start, label.c_str());
    // The code is its whole word, as the scanned form reads it: "1e308"
    // read by its prefix was the code 1 with "e308" taken for the comment.
    int code = 0;
    parseStrictInt(number, code);
    void* targets[1] = {&code};
    m.checkReadNumbers(m.controlFile, start, "%d", targets, 1, label.c_str());
    item.code = code;
    // Whatever follows the number on its line is a comment.
    skipRestOfLine(m.controlFile);
    return item;
}

GridItem SectionItemReader::grid(const std::string& nameLabel, const std::string& codeLabel) {
    GridItem item;
    item.fileName = name(nameLabel);
    item.writeCode = integer(codeLabel);
    return item;
}
