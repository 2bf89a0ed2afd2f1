// Rows of the meteorological input files (station files, regression files
// in text form, grid lists): blank- or tab-separated tokens, rows read by
// byte offset so that a file can be closed between blocks and reopened
// where it was left, and the opening of a file for the start-date search.
#pragma once

#include <fstream>
#include <string>

#include "base/types.h"

class DiagStream;

namespace inputrows {

bool isBlank(char c);
// Only blanks, tabs and line ends.
bool blankLine(const std::string& line);
// Reads one row at offset pos and moves pos past it (line feed included);
// a trailing carriage return is dropped. False at the end of the file.
bool readRow(std::istream& in, std::streamoff& pos, std::string& line);

// The row (from 1) that begins at byte offset, for a message about it; 0
// when the file cannot be read again.
long rowAtOffset(const std::string& fileName, std::streamoff offset);

// The start of the progress entry of a start-date search:
// "looking for starting date D.M.YYYY for <interpolator> in <file>".
void reportStartSearch(DiagStream* diag, const ModelDate& start, const std::string& interpolator,
                       const std::string& fileName);
// Opens the file in binary mode; when it cannot be opened, ends the open
// progress entry and stops the run (code 49).
void openInputFile(std::ifstream& in, DiagStream* diag, const std::string& fileName);

}  // namespace inputrows
