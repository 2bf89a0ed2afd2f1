/*
 * Turns places in the routing's input into text or line numbers for messages. An EntryPlace keeps
 * only a description and a line; text() adds the wording and leaves the file and line to
 * controlFilePlace, which falls back on the copy's own line. A line of 0 means no place
 * throughout.
 */
#include "routing/ControlPlace.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "base/keyvalue.h"

std::string controlFilePlace(const std::string& controlFileName, long copyLine) {
    if (controlFileName.empty()) return "line " + std::to_string(copyLine);
    std::string file = controlFileName;
    long line = copyLine;
    std::string userFile;
    long userLine = 0;
    if (controlFileLineOfCopy(controlFileName, copyLine, userFile, userLine)) {
        file = userFile;
        line = userLine;
    }
    return "control file \"" + file + "\", line " + std::to_string(line);
}

std::string EntryPlace::text() const {
    if (line <= 0) return description;
    const std::string where = controlFileName.empty() ? "line " + std::to_string(line)
                                                      : controlFilePlace(controlFileName, line);
    return description.empty() ? where : description + ", " + where;
}

long controlLineAt(std::FILE* file, long offset) {
    // A failed ftell gives -1, which ends here as 0, the line value that EntryPlace::text leaves
    // out.
    return offset >= 0 ? lineOfFilePosition(file, offset + 1) : 0;
}

long tableLineOfDate(const std::string& fileName, int year, int month, int day, int hour,
                     int minute) {
    std::ifstream in(fileName);
    if (!in) return 0;
    // Applied to both dates, so a row with 95 matches a request for 1995 and the reverse.
    auto full = [](int y) { return y < 1000 ? y + 1900 : y; };
    std::string line;
    long number = 0;
    bool rows = false;
    while (std::getline(in, line)) {
        number++;
        // As the table reader: rows begin with the first line that begins
        // with a digit.
        if (!rows && (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0])))) continue;
        rows = true;
        std::istringstream words(line);
        int y = 0, mo = 0, d = 0, h = 0;
        // A row without four leading integers is passed over and the search goes on.
        if (!(words >> y >> mo >> d >> h)) continue;
        if (full(y) != full(year) || mo != month || d != day || h != hour) continue;
        // A minute column, when the date has minutes.
        int mi = 0;
        // For minute 0 the column is not read, as a table without one has a data value there; the
        // first row of that hour is then returned.
        if (minute != 0 && !(words >> mi && mi == minute)) continue;
        return number;
    }
    return 0;
}
