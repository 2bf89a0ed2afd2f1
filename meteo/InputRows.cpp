/*
 * Splits input files into rows while counting bytes, so that a reader can close a file and later
 * continue at a stored offset. The offsets fit only streams opened in binary mode, as
 * openInputFile does.
 */
#include "meteo/InputRows.h"

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/platform.h"

namespace inputrows {
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool blankLine(const std::string& line) {
    for (char c : line)
        if (!isBlank(c)) return false;
    return true;
}

bool readRow(std::istream& in, std::streamoff& pos, std::string& line) {
    if (!std::getline(in, line)) return false;
    // Counted before the carriage return is stripped: "ab\r\n" moves pos by 4. A last row without
    // a line feed adds only its own length.
    pos += static_cast<std::streamoff>(line.size()) + (in.eof() ? 0 : 1);
    stripTrailingCR(line);
    return true;
}

long rowAtOffset(const std::string& fileName, std::streamoff offset) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return 0;
    long row = 1;
    char c = 0;
    // Counts the line feeds before offset, so offset 0 is row 1.
    for (std::streamoff k = 0; k < offset && in.get(c); ++k)
        if (c == '\n') ++row;
    return row;
}

void reportStartSearch(DiagStream* diag, const ModelDate& start, const std::string& interpolator,
                       const std::string& fileName) {
    if (!diag) return;
    *diag << "looking for starting date " << start.day << "." << start.month << "." << start.year << " for "
          << interpolator << " in " << fileName;
}

void openInputFile(std::ifstream& in, DiagStream* diag, const std::string& fileName) {
    in.open(fileName, std::ios::binary);
    if (in) return;
    if (diag) *diag << "[end-entry]";
    fatalError(diag, "FATAL: \nerror opening file " + fileName, ErrorCode::StationFile);
}

}  // namespace inputrows
