/*
 * Reads the control file on behalf of the model objects and checks what it reads, gathers
 * statistics, and holds shared settings and buffers. A reader notes the file position, scans, has
 * the words judged whole, and records in controlReads where they ended. When something fails, that
 * position becomes a line number through a chain of location helpers, and the message goes to
 * fatalError. The same record lets a message about a file that cannot be opened name the line that
 * asked for it. The helpers pass one open FILE around and some move its position, so the order of
 * seeks and scans matters.
 */
#include "base/modelobject.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/ControlFileRules.h"
#include "base/ControlSections.h"
#include "base/DiagStream.h"
#include "base/keyvalue.h"
#include "base/Errors.h"
#include "base/ncFileCache.h"
#include "base/ncGridWriter.h"
#include "base/StrictNumber.h"
#include "base/platform.h"

namespace {

// Copies text into a buffer of size characters, always terminated.
void copyText(char* buffer, const char* text, size_t size) {
    // The size test also protects the last line, where size - 1 would wrap around for a size of 0.
    // Text longer than size - 1 characters is cut without notice.
    if (!buffer || size == 0) return;
    std::strncpy(buffer, text ? text : "", size - 1);
    buffer[size - 1] = '\0';
}

// Building a std::string from a null pointer is undefined, so C strings that may be null go
// through here before they are joined into a message.
std::string textOf(const char* text) { return text ? std::string(text) : std::string(); }

// The value a scan stored, as a double for the range table (0 for what is
// no number: it has no range).
double scannedNumber(ScanTarget kind, const void* target) {
    // The cast trusts kind: target must point to exactly the type the scan format stored, or the
    // wrong bytes are read. Integers beyond 2^53 may be rounded by the conversion to double.
    switch (kind) {
        case ScanTarget::Short: return *static_cast<const short*>(target);
        case ScanTarget::Int: return *static_cast<const int*>(target);
        case ScanTarget::Long: return static_cast<double>(*static_cast<const long*>(target));
        case ScanTarget::LongLong: return static_cast<double>(*static_cast<const long long*>(target));
        case ScanTarget::Float: return *static_cast<const float*>(target);
        case ScanTarget::Double: return *static_cast<const double*>(target);
        case ScanTarget::LongDouble: return static_cast<double>(*static_cast<const long double*>(target));
        case ScanTarget::Other: break;
    }
    return 0.0;
}

}  // namespace

void prependPath(const char* directory, char* path) {
    // A null directory leaves path as it was, just as an absolute path does.
    if (!path || isAbsolutePath(path) || !directory) return;
    // No separator is put in between, so directory must end with its own: "in/" and "a.grd" give
    // "in/a.grd", but "in" would give "ina.grd". The join needs a string of its own because path
    // is both a source and the destination.
    std::string joined = std::string(directory) + path;
    copyText(path, joined.c_str(), TEXT_BUFFER);
}

// Allocates nothing: controlFileName, the work buffers, ncWriter and ncFiles keep the null of
// their initialisers, so methods called on such an object must allow for that.
modelobject::modelobject() { state = 0; }

// Copies the control file name but keeps the other pointers as they are given. The directories,
// the halo lists, cellsPerInstance, hruRecords and diag stay with the caller and must outlive this
// object; releaseAll does not free them.
modelobject::modelobject(DiagStream* diag, const char* controlFileName, int /*unused*/, char writeAscii,
                         char writeDouble, char writeNetcdf, char* inputDir, char* outputDir,
                         int* cellsPerInstance, HaloList* haloSendList, HaloList* haloReceiveList,
                         int hruMode, HruList* hruRecords) {
    state = 0;
    // A null request counts as complete in MPI, so waiting on slots that were never used returns
    // instead of reading an undefined handle.
    for (int i = 0; i < HALO_REQUESTS; ++i) haloRequests[i] = MPI_REQUEST_NULL;
    haloRequestCount = 0;

    this->diag = diag;
    moduleName = static_cast<char*>(allocBytes(MODULE_NAME_SIZE, 1));
    this->controlFileName = static_cast<char*>(allocBytes(TEXT_BUFFER, 1));
    // Two pointers share one block. releaseAll frees it through the Owner pointer, so workBuffer1
    // and workBuffer2 can be pointed elsewhere without losing the memory.
    workBuffer1 = workBuffer1Owner = static_cast<char*>(allocBytes(TEXT_BUFFER, 1));
    workBuffer2 = workBuffer2Owner = static_cast<char*>(allocBytes(TEXT_BUFFER, 1));

    this->writeAscii = writeAscii;
    this->writeDouble = writeDouble;
    this->writeNetcdf = writeNetcdf;
    this->inputDir = inputDir;
    this->outputDir = outputDir;
    this->cellsPerInstance = cellsPerInstance;
    this->haloSendList = haloSendList;
    this->haloReceiveList = haloReceiveList;
    this->hruMode = hruMode;
    this->hruRecords = hruRecords;

    // Asking for a rank before MPI is initialised is an error. Without MPI the defaults of the
    // class stay, rank 0 and size 1, which describe a single instance.
    int mpiUp = 0;
    MPI_Initialized(&mpiUp);
    if (mpiUp) {
        MPI_Comm_rank(MPI_COMM_WORLD, &rank);
        MPI_Comm_size(MPI_COMM_WORLD, &size);
    }

    copyText(this->controlFileName, controlFileName, TEXT_BUFFER);

    // A failed new is turned into the memory error of the base class, so std::bad_alloc from these
    // two allocations does not leave the constructor as such.
    try {
        ncWriter = new ncGridWriter(0.0, 0.0, 1.0, diag);
        ncFiles = new ncFileCache(0.0, 0.0, 1.0, diag);
    } catch (const std::bad_alloc&) {
        raiseMemoryError(1);
    }
}

// Opens, appends and closes on each call, so a message is in the file even if the run stops right
// after it. Instances other than 0 return at once, and a log that cannot be opened is skipped
// silently.
void modelobject::writeModelLog(std::string text) {
    if (rank != 0) return;
    char name[64];
    std::snprintf(name, sizeof name, "modell_%d.log", rank);
    FILE* log = std::fopen(name, "a");
    if (!log) return;
    std::time_t now = std::time(nullptr);
    char stamp[64] = "";
    // ctime_r needs room for 26 characters; when it fails the entry is written with an empty
    // stamp.
    if (!ctime_r(&now, stamp)) stamp[0] = '\0';
    std::fprintf(log, "%s: %s\n", stamp, text.c_str());
    std::fclose(log);
}

void modelobject::setEndDate(int year, int month, int day, int hour, int minute) {
    endDate.year = year;
    endDate.month = month;
    endDate.day = day;
    endDate.hour = hour;
    endDate.minute = minute;
    // The weights are minutes with every month taken as 31 days and a year as 12 such months.
    // Indexes therefore sort like dates, but their difference is not always elapsed time: 31
    // January 23:59 and 1 February 00:00 of one year differ by 1, while 28 February 23:59 and 1
    // March 00:00 differ by 4321 in a common year. The casts keep the products out of int range
    // trouble.
    endIndex = static_cast<long long>(year) * dateWeights[0] + static_cast<long long>(month) * dateWeights[1] +
               static_cast<long long>(day) * dateWeights[2] + static_cast<long long>(hour) * dateWeights[3] +
               static_cast<long long>(minute) * dateWeights[4];
}

void modelobject::setReportInterval(int hours) { reportIntervalHours = hours; }

int modelobject::getReportInterval() { return reportIntervalHours; }

double modelobject::getHoursToIntEnd() { return hoursToIntEnd; }

namespace {
long endOfWordFrom(FILE* file, long start);
}  // namespace

// For callers that have no start position of a scan: the place is taken from where controlFile
// stands now, and left out when no control file is open.
void modelobject::controlFileError(const char* what, const char* where) {
    // Where the reading stopped, when it was reading the control file: the
    // line of the word it met there (the last line at the file's end).
    std::string place;
    if (controlFile) place = controlFileNoteFrom(controlFile, std::ftell(controlFile));
    const std::string message =
        "FATAL: error in control file, " + textOf(what) + "; " + textOf(where) + "not found!" + place;
    fatalError(diag, message.c_str(), ErrorCode::MissingValue);
}

namespace {
// The end of the word that follows start in file (the end of the file when
// none does), for naming its line; -1 when the file cannot be positioned.
long endOfWordFrom(FILE* file, long start) {
    std::string word;
    // Moves the position of file and does not put it back; callers that go on reading must restore
    // it. The seek also clears the end-of-file flag, so this works after a scan that ran out of
    // input.
    if (start < 0 || std::fseek(file, start, SEEK_SET) != 0) return -1;
    if (!readWord(file, word)) std::fseek(file, 0, SEEK_END);
    return std::ftell(file);
}

// Whether the first conversion of a scanf format reads a word of text.
bool firstReadsText(const char* format) {
    // Looks at the first conversion only and skips a width: "%2399s" gives true, "%lf" and "%d"
    // give false.
    const char* p = format ? std::strchr(format, '%') : nullptr;
    if (!p) return false;
    ++p;
    while (*p >= '0' && *p <= '9') ++p;
    return *p == 's';
}

// Keeps what a checked scan of the control file read and where its words
// end, so that a switch or a file it named can be traced to its line.
void keepRead(modelobject& m, FILE* file, const char* format, const void* first, const char* what) {
    // Must run while file still stands right behind the scanned words, before the rest of the line
    // is taken, because this position is the key of the entry. Files other than the control file
    // get -1 and are not recorded.
    const long end = file == m.controlFile ? std::ftell(file) : -1;
    if (end <= 0) return;
    // first may be read as characters only when the format stored text there; for a number the
    // word stays empty, which namedFileNote uses to pass the entry over.
    const std::string word = firstReadsText(format) ? static_cast<const char*>(first) : "";
    // The key has the form "what; moduleName". ReadBecause builds the same text to find the entry
    // again, so the two must change together. Reading the same place twice replaces the entry.
    m.controlReads[end] = {textOf(what) + "; " + textOf(m.moduleName), word};
}
}  // namespace

void modelobject::valueNotFound(FILE* file, long start, const char* what) {
    // The text of a missing value as ever, then where it was looked for.
    const std::string message = "FATAL: error in control file, " + textOf(what) + "; " + textOf(moduleName) +
                                "not found!" + controlFileNoteFrom(file, start);
    fatalError(diag, message, ErrorCode::MissingValue);
}

// Returns without touching the file when the order holds. Otherwise the value further down the
// file is blamed, the high one on a tie: with lowStart 300 and highStart 120 the message names the
// line and name of the low value.
void modelobject::checkValueOrder(FILE* file, long lowStart, const char* lowWhat, double low, long highStart,
                                  const char* highWhat, double high) {
    const std::string problem = controlValueOrderProblem(textOf(lowWhat), low, textOf(highWhat), high);
    if (problem.empty()) return;
    const bool highLater = highStart >= lowStart;
    const long end = endOfWordFrom(file, highLater ? highStart : lowStart);
    fatalError(diag,
               "FATAL: error in control file" + controlFileLocation(file, end) + ", " +
                   textOf(highLater ? highWhat : lowWhat) + "; " + textOf(moduleName) + ": " + problem + "!",
               ErrorCode::MissingValue);
}

void modelobject::writeError(const char* fileName, int code) {
    const std::string message =
        "FATAL: write error " + textOf(fileName) + systemReason() + " ! (" + std::to_string(code) + ")";
    fatalError(diag, message.c_str(), ErrorCode::FileWrite);
}

void modelobject::readError(const char* fileName, int code) {
    const std::string message = "FATAL: read error " + textOf(fileName) + " ! (" + std::to_string(code) + ")";
    fatalError(diag, message.c_str(), ErrorCode::FileRead);
}

// Works like readValue for two conversions in one format. Only the first target is recorded by
// keepRead, under the position behind the second word.
int modelobject::readTwoValues(FILE* file, const char* format, void* target1, void* target2, const char* what,
                               char* lineBuffer) {
    stopAtSectionEnd(*this, file, what);
    // The position before the scan is kept because both the error message and the recheck of the
    // words go back to it.
    const long start = std::ftell(file);
    const int count = std::fscanf(file, format, target1, target2);
    if (count != 2) valueNotFound(file, start, what);
    void* targets[2] = {target1, target2};
    checkReadNumbers(file, start, format, targets, 2, what);
    keepRead(*this, file, format, target1, what);
    // Whatever follows the values on their line is a comment.
    lineBuffer[0] = '\0';
    // A failed fgets may leave the buffer unchanged or undefined, hence the second reset. A rest
    // of line longer than the buffer stays in the file and is met by the next read.
    if (!std::fgets(lineBuffer, TEXT_BUFFER - 1, file)) lineBuffer[0] = '\0';
    return count;
}

// Takes one value per line: scan, judge the whole word, record its place, then drop the rest of
// the line into lineBuffer. It returns only after a successful scan, so the result is 1; a missing
// value ends in valueNotFound, which does not return.
int modelobject::readValue(FILE* file, const char* format, void* target, const char* what, char* lineBuffer) {
    stopAtSectionEnd(*this, file, what);
    const long start = std::ftell(file);
    const int count = std::fscanf(file, format, target);
    if (count != 1) {
        // Show the user where reading stopped before the fatal entry.
        char word[1008] = "";
        if (diag) *diag << "--> In .\n  Next line in Quorv control file: " << "[end-entry]";
        // This scan moves past the offending word, which does no harm to the message:
        // valueNotFound seeks back to start to find the line.
        if (std::fscanf(file, "%1007s", word) != 1) word[0] = '\0';
        if (diag) *diag << std::string(word) << "[end-entry]";
        valueNotFound(file, start, what);
    }
    void* targets[1] = {target};
    checkReadNumbers(file, start, format, targets, 1, what);
    keepRead(*this, file, format, target, what);
    // Whatever follows the value on its line is a comment.
    lineBuffer[0] = '\0';
    if (!std::fgets(lineBuffer, TEXT_BUFFER - 1, file)) lineBuffer[0] = '\0';
    return count;
}

void modelobject::checkReadNumbers(FILE* file, long start, const char* format, void* const* targets, int count,
                                   const char* what) {
    const std::vector<ScanTarget> kinds = scanTargets(format);
    // Words and targets are paired by index, so a format that stores another number of values than
    // count cannot be judged and is let through.
    if (static_cast<int>(kinds.size()) != count) return;
    // The words the scan took, as the file holds them: a number glued to
    // more text ("1e308" read as an int) is judged by its whole word.
    std::vector<std::string> words(static_cast<std::size_t>(count));
    std::vector<long> wordEnds(static_cast<std::size_t>(count), -1);
    // Remembers where the scan stopped. For "2AT3" read with "%d" that is behind the 2, while the
    // loop below picks up the whole word.
    const long end = std::ftell(file);
    if (start >= 0 && end >= 0 && std::fseek(file, start, SEEK_SET) == 0) {
        for (int k = 0; k < count; ++k) {
            if (!readWord(file, words[k])) break;
            wordEnds[k] = std::ftell(file);
        }
        // Back to the end of the scan, so that the caller records the right position and reads the
        // rest of the same line.
        std::fseek(file, end, SEEK_SET);
    }
    for (int k = 0; k < count; ++k) {
        // The whole word must be the number: "2AT3" or "0.5" for a code,
        // "word" or "nan" for a value stop instead of reading as 2, 0 or 0.
        std::string problem;
        switch (kinds[k]) {
            case ScanTarget::Short:
            case ScanTarget::Int:
            case ScanTarget::Long:
            case ScanTarget::LongLong: problem = strictIntProblem(words[k]); break;
            case ScanTarget::Float:
            case ScanTarget::Double:
            case ScanTarget::LongDouble: problem = strictDoubleProblem(words[k]); break;
            case ScanTarget::Other: break;
        }
        // The checks run from the form of the word, to the value stored in the target type, to the
        // range table, and the first problem found is the one reported. The range test thus sees a
        // number only after its word has passed the earlier tests.
        if (problem.empty()) problem = scannedValueProblem(kinds[k], targets[k], words[k]);
        if (problem.empty()) problem = controlValueRangeProblem(textOf(what), scannedNumber(kinds[k], targets[k]),
                                                                textOf(moduleName));
        if (problem.empty()) continue;
        // Where the word stands, so that a user finds it among values read
        // by position.
        const std::string where = "error in control file" + controlFileLocation(file, wordEnds[k]);
        fatalError(diag,
                   "FATAL: " + where + ", " + textOf(what) + "; " + textOf(moduleName) + ": " + problem + "!",
                   ErrorCode::MissingValue);
    }
}

bool modelobject::userControlFileLine(long copyLine, std::string& file, long& line) const {
    if (!controlFileName || controlFileName[0] == '\0') return false;
    // When the working copy cannot be traced back, its own name and line are given and the result
    // is still true, so callers cannot tell the two cases apart.
    if (controlFileLineOfCopy(controlFileName, copyLine, file, line)) return true;
    file = controlFileName;
    line = copyLine;
    return true;
}

std::string modelobject::controlFileLocation(FILE* file, long position) const {
    // Positions of 0 or less stand for an unknown place, such as the -1 of endOfWordFrom, and give
    // an empty text.
    const long line = position > 0 ? lineOfFilePosition(file, position) : 0;
    if (line <= 0) return std::string();
    std::string userFile;
    long userLine = 0;
    if (file != controlFile || !userControlFileLine(line, userFile, userLine)) return ", line " + std::to_string(line);
    return " \"" + userFile + "\", line " + std::to_string(userLine);
}

namespace {
// " \"<file>\", line <n>" for the word of the working copy that ends at
// position, looked up in the copy by its name (the object may have closed
// its handle since); empty when it cannot be told.
std::string placeInCopy(const modelobject& m, long position) {
    if (position <= 0 || !m.controlFileName || m.controlFileName[0] == '\0') return std::string();
    // Uses a handle of its own, so the position of an open controlFile is not disturbed. Binary
    // mode makes a position a plain byte offset.
    FILE* copy = std::fopen(m.controlFileName, "rb");
    if (!copy) return std::string();
    const long copyLine = lineOfFilePosition(copy, position);
    std::fclose(copy);
    std::string file;
    long line = 0;
    if (copyLine <= 0 || !m.userControlFileLine(copyLine, file, line)) return std::string();
    return " \"" + file + "\", line " + std::to_string(line);
}

// The position of the read furthest down the file that match takes, 0
// when none.
long lastRead(const std::map<long, modelobject::ControlRead>& reads,
              const std::function<bool(const modelobject::ControlRead&)>& match) {
    // The map is sorted by position, so walking it backwards meets the entry furthest down the
    // file first. 0 is free to mean none because entries are stored only under positive positions.
    for (auto r = reads.rbegin(); r != reads.rend(); ++r)
        if (match(r->second)) return r->first;
    return 0;
}
}  // namespace

void modelobject::noteNamedFile(const std::string& fileName, long position, const std::string& key) {
    // One entry per position: a second noting at the same place replaces the key and name of the
    // first.
    if (!fileName.empty() && position > 0) controlReads[position] = {key, fileName};
}

std::string modelobject::namedFileNote(const std::string& fileName) const {
    std::string note;
    // A netCDF file may be named with its "<var>index" suffix or without.
    const std::string file = fileName.substr(0, fileName.find('<', 1));
    // Both spellings are compared: for "a.nc<t>3" the shortened name is "a.nc". The search for the
    // bracket starts at the second character, so a name is never cut to nothing. Entries with an
    // empty word are numbers and cannot match.
    const long named = lastRead(controlReads, [&](const ControlRead& r) {
        return !r.word.empty() && (r.word == fileName || r.word == file);
    });
    if (named > 0) {
        const std::string place = placeInCopy(*this, named);
        note = " (named in " + (place.empty() ? std::string("the control file") : "control file" + place) + ", " +
               controlReads.at(named).key + ")";
    }
    // The reason is added even when the file name itself was not found in the control file, and it
    // is empty outside a ReadBecause unless something else set it.
    return note + readingReason;
}

// Saves the reason in force and sets a new one, so that nested objects work as long as they end in
// reverse order, as local variables do. m is held by reference and must outlive this object.
ReadBecause::ReadBecause(modelobject& m, const char* what, int value) : m_(m), saved_(m.readingReason) {
    const std::string key = textOf(what) + "; " + textOf(m.moduleName);
    // Finds the entry keepRead stored, which needs the same moduleName as at the time of reading.
    // If there is none, the text leaves out the place and says just " (read because key is
    // value)".
    const long read = lastRead(m.controlReads, [&](const modelobject::ControlRead& r) { return r.key == key; });
    const std::string place = placeInCopy(m, read);
    m.readingReason = " (read because " + (place.empty() ? std::string() : "control file" + place + ", ") + key +
                      " is " + std::to_string(value) + ")";
}

ReadBecause::~ReadBecause() { m_.readingReason = saved_; }

std::string modelobject::controlFileNote(FILE* file, long position) const {
    const std::string place = controlFileLocation(file, position);
    if (place.compare(0, 2, ", ") == 0) return " (" + place.substr(2) + ")";
    if (!place.empty()) return " (control file" + place + ")";
    return place;
}

std::string modelobject::controlFileNoteFrom(FILE* file, long start) const {
    return controlFileNote(file, endOfWordFrom(file, start));
}

// Searches from the top each time, so sections may be asked for in another order than they stand
// in the file. On success the file stands at the line after the token, ready for readValue.
// controlFile must be open; an empty token just rewinds and succeeds.
bool modelobject::findSection(const char* token, bool failAtEof) {
    std::rewind(controlFile);
    if (!token || token[0] == '\0') return true;
    noteSectionAsked(token);
    // Both buffers hold 2400 characters, which fits the width 2399 in the format plus the
    // terminator. A change of TEXT_BUFFER has to be carried into that format by hand.
    char word[TEXT_BUFFER - 1];
    char rest[TEXT_BUFFER - 1];
    while (!std::feof(controlFile)) {
        if (std::fscanf(controlFile, "%2399s", word) != 1) break;
        // Taking the rest of the line means that only the first word of a line is compared, so a
        // token named later in a line or in a comment behind a value does not match.
        if (!std::fgets(rest, sizeof rest, controlFile)) break;
        if (std::strcmp(word, token) == 0) break;
    }
    if (std::feof(controlFile)) {
        if (failAtEof) {
            // No line to name: the section is missing from the file as a
            // whole, so the file the user wrote is named instead of the copy.
            std::string shown;
            long line = 0;
            userControlFileLine(1, shown, line);
            const std::string message = "FATAL: error in control file, " + textOf(token) + "; (EOF)not found!" +
                                        (shown.empty() ? std::string() : " (control file \"" + shown + "\")");
            fatalError(diag, message, ErrorCode::MissingValue);
        }
        return false;
    }
    return true;
}

// Call this before a new round of addToStatistics; getStatistics can then be asked at any point
// without changing the sums.
int modelobject::resetStatistics(double nodata) {
    statistics.nodataThreshold = nodata;
    statistics.count = 0.0;
    statistics.minimum = 0.0;
    statistics.maximum = 0.0;
    statistics.sum = 0.0;
    statistics.sumOfSquares = 0.0;
    statistics.started = false;
    return 0;
}

void modelobject::addToStatistics(double value, double weight) {
    // The margin of 1 keeps nodata values out despite rounding: with nodata -9999, everything up
    // to -9998 is skipped. Real values must lie above that.
    if (value <= statistics.nodataThreshold + 1.0) return;
    statistics.count += weight;
    statistics.sum += value * weight;
    statistics.sumOfSquares += value * value * weight;
    // The first accepted value sets both extremes, since the zeros from the reset would otherwise
    // pass for data. The weight plays no part in the extremes.
    if (!statistics.started) {
        statistics.minimum = value;
        statistics.maximum = value;
        statistics.started = true;
    } else if (value < statistics.minimum) {
        statistics.minimum = value;
    } else if (value > statistics.maximum) {
        statistics.maximum = value;
    }
}

// count is the sum of the weights, not necessarily the number of values. With nothing added the
// extremes and the sum are 0 and the mean is NODATA.
void modelobject::getStatistics(double& count, double& minimum, double& maximum, double& sum, double& mean,
                                double& deviation) {
    count = statistics.count;
    minimum = statistics.minimum;
    maximum = statistics.maximum;
    sum = statistics.sum;
    mean = count > 0.0 ? sum / count : NODATA;
    if (count > 2.0) {
        // Variance from the running sums with count - 1 as divisor: 1, 2 and 3 with weight 1 give
        // (14 - 36 / 3) / 2 = 1. Rounding can push it slightly below zero, so the root is taken
        // only of a positive value.
        const double variance = (statistics.sumOfSquares - sum * sum / count) / (count - 1.0);
        deviation = variance > 0.0 ? std::sqrt(variance) : variance;
    } else {
        deviation = NODATA;
    }
}

double modelobject::interpolateLinear(double x0, double y0, double x1, double y1, double x) {
    // Two equal abscissas would divide by zero; y0 is returned instead.
    if (x1 - x0 == 0.0) return y0;
    const double scale = 1.0 / (x1 - x0);
    // Each y is weighted by the distance of x from the other end: from (0, 10) to (4, 30), x = 1
    // gives 0.25 * 30 + 0.75 * 10 = 15. An x outside the interval is extrapolated.
    return (x - x0) * scale * y1 + (x1 - x) * scale * y0;
}

void modelobject::setState(int value) { state = value; }

// Frees what the long constructor allocated and sets each pointer to null, so a second call finds
// nothing left to free. The log entry comes first because it still needs moduleName.
void modelobject::releaseAll() {
    if (diag) *diag << "DEBUG: deleting module " << textOf(moduleName) << "[end-entry]";
    std::free(moduleName);
    moduleName = nullptr;
    std::free(controlFileName);
    controlFileName = nullptr;
    std::free(workBuffer1Owner);
    workBuffer1Owner = workBuffer1 = nullptr;
    std::free(workBuffer2Owner);
    workBuffer2Owner = workBuffer2 = nullptr;

    if (ncWriter) {
        ncWriter->createdFiles.clear();
        ncWriter->variableFiles.clear();
        ncWriter->variableNames.clear();
        delete ncWriter;
        ncWriter = nullptr;
    }
    if (ncFiles) {
        // The cache goes even when closing a file raises the library's exception.
        std::unique_ptr<ncFileCache> cache(ncFiles);
        // Cleared before the files are closed: if closing throws, the unique_ptr destroys the
        // cache and no pointer to it is left behind here.
        ncFiles = nullptr;
        cache->closeAllNetcdfFiles();
    }
}

// Keeps the mask pointer without copying the grid, so the mask must stay allocated while it is in
// use. The same pointer is handed back for use in an expression.
double** modelobject::setSourceGridGeometry(double xll, double yll, double cellsize, double** maskGrid) {
    sourceXll = xll;
    sourceYll = yll;
    sourceCellsize = cellsize;
    sourceMaskGrid = maskGrid;
    return maskGrid;
}
