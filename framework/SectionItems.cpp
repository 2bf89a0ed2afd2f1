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
    if (!readWord(m.controlFile, word)) {
        // The same lines the scanned form shows before it stops at the end
        // of the file (no next word to show).
        if (m.diag) {
            *m.diag << "--> In .\n  Next line in Quorv control file: " << "[end-entry]";
            *m.diag << std::string() << "[end-entry]";
        }
        m.controlFileError(label.c_str(), m.moduleName);
    }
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
    if (!readWord(m.controlFile, item.fileName) || !readWord(m.controlFile, number))
        m.controlFileError(label.c_str(), m.moduleName);
    char* end = nullptr;
    errno = 0;
    const long code = std::strtol(number.c_str(), &end, 10);
    if (end == number.c_str() || errno != 0 || code < INT_MIN || code > INT_MAX)
        m.controlFileError(label.c_str(), m.moduleName);
    item.code = static_cast<int>(code);
    // Whatever follows the number (also glued to it) is a comment.
    skipRestOfLine(m.controlFile);
    return item;
}

GridItem SectionItemReader::grid(const std::string& nameLabel, const std::string& codeLabel) {
    GridItem item;
    item.fileName = name(nameLabel);
    item.writeCode = integer(codeLabel);
    return item;
}
