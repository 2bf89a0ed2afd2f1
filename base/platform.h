// What the model needs of the operating system, in one place: absolute
// paths and directory separators, text line ends, sleeping, local time.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// A path is absolute when it begins with a drive letter followed by ":\" or
// ":/", with "\\", or with "/".
bool isAbsolutePath(const char* path);

// Position of the last "/" or "\" in path, or -1.
long lastDirSeparator(const char* path);

// Removes one trailing "\r" (lines of files written on Windows).
void stripTrailingCR(char* line);
void stripTrailingCR(std::string& line);

// What a whole-line reader does with a CR at the end of a line (files
// written on Windows). Each caller states it: some tables were always read
// with the CR, and their values must not change.
enum class TrailingCR { Drop, Keep };

// Reads the next line of any length into `line`, without its line feed;
// one CR at the end of the line is dropped or kept as `cr` says. False at
// the end of the file when nothing was read, so a last line without a line
// feed is still a line; `endedByNewline`, when given, tells whether a line
// feed ended it.
bool readWholeLine(FILE* file, std::string& line, TrailingCR cr, bool* endedByNewline = nullptr);

void sleepMilliseconds(int ms);

// Local date and time as YYYY-MM-DDTHH:MM:SS.
std::string localTimestamp();

// The private temporary file an output is written to before it is renamed
// onto `target`: in the target's directory (a rename stays on one file
// system) and unique to this process.
std::string temporaryOutputName(const std::string& target);

// Removes the temporary outputs of this program (temporaryOutputName) in
// directory whose process no longer runs: a run killed between writing and
// renaming leaves them behind. Returns how many were removed.
int removeStaleTemporaryOutputs(const std::string& directory);

// std::fopen for reading that refuses a directory (errno EISDIR): the
// system opens one, and its first read fails with a reason that no longer
// says what the file is.
FILE* openForReading(const char* name, const char* mode);

// " (" + the system's text for errno + ")" when errno is set, else empty:
// the reason of a failed write or close (a full disk, a lost mount).
std::string systemReason();

// Gives the memory the process freed back to the system, so that what a
// finished part of a run held does not stay counted in its size.
void releaseFreedMemory();

// While a run is computed only to be measured and started again, its grid
// files are made but never put in place: a run may rewrite every step a
// grid it read as its start state, and the second start must read what the
// first one read.
void withholdOutputs(bool withheld);
bool outputsWithheld();
