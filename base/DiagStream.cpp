#include "base/DiagStream.h"

#include "base/Errors.h"
#include "base/platform.h"

#include <fcntl.h>
#include <mpi.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <iomanip>
#include <iostream>

namespace {

const char* const endMarker = "[end-entry]";
const std::size_t endMarkerLength = 11;
const char* const defaultFileName = "Quorv_Diag.xml";

struct LevelPrefix {
    const char* text;
    int level;
};

// Order of the level step: FATAL first, DEBUG last; SKIP is tested apart.
const LevelPrefix levelPrefixes[] = {
    {"FATAL: ", 0}, {"ERROR: ", 1}, {"WARNING: ", 2}, {"INFO: ", 3}, {"DEBUG: ", 4}};
const char* const skipPrefix = "SKIP: ";

// Order in which the console copy loses (at most) one prefix.
const char* const consolePrefixes[] = {"SKIP: ", "DEBUG: ", "INFO: ", "WARNING: ", "ERROR: ", "FATAL: "};

bool startsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// The console copy of a text, whether it came as a C text or as a string:
// without one leading prefix of the list. The level lives in the file; a
// message reads the same on the console whichever form built it (several
// entries of level FATAL are reports the run survives, so the word alone
// would mislead there).
std::string consoleCopy(std::string text) {
    for (const char* p : consolePrefixes) {
        if (startsWith(text, p)) {
            text.erase(0, std::strlen(p));
            break;
        }
    }
    return text;
}

bool endsEntry(const std::string& s) {
    return s.size() > 10 && s.find(endMarker) != std::string::npos;
}

// The file form of one character inside a description attribute. Control
// characters other than the line feed would make the file ill-formed XML, so
// they become a blank.
void appendEscaped(std::string& out, char c) {
    switch (c) {
        case '&': out += "&amp;"; break;
        case '\n': out += ';'; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\'': out += "&apos;"; break;
        case '"': out += "&quot;"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                out += ' ';
            else
                out += c;
    }
}

// Escapes a text for the file: entities, line feeds to ";", and every run of
// three or more dashes shrunk to two. No replacement produces or removes a
// dash and no entity is escaped again, so one pass gives the same result as
// applying the rules one after the other.
std::string escapeForFile(const std::string& t) {
    std::string out;
    out.reserve(t.size() + 16);
    for (char c : t) {
        if (c == '-') {
            const std::size_t n = out.size();
            if (n >= 2 && out[n - 1] == '-' && out[n - 2] == '-') continue;
            out += c;
        } else {
            appendEscaped(out, c);
        }
    }
    return out;
}

void writeRankPrefix(std::ostream& os, int rank) {
    const std::ios_base::fmtflags flags = os.flags();
    os << "(mpi-rank " << std::right << std::setw(2) << rank << ") ";
    os.flags(flags);
}

// Streams are made and deleted by the main thread; the last one alive is
// the program's.
DiagStream* latestStream = nullptr;

}  // namespace

DiagStream* DiagStream::current() { return latestStream; }

namespace {

void writeAll(int fd, const char* text) {
    std::size_t n = std::strlen(text);
    while (n > 0) {
        const ssize_t w = ::write(fd, text, n);
        if (w <= 0) return;
        text += w;
        n -= static_cast<std::size_t>(w);
    }
}

}  // namespace

void DiagStream::closeFileFromSignal(const char* reason) {
    const DiagStream* s = latestStream;
    if (!s || s->rank != 0 || s->fileLock < 0) return;
    const int fd = s->fileLock;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) return;
    // What the stream wrote is on disk up to its last flush: an entry ends
    // with a line end there, so any other last byte is inside an element.
    char last = '\n';
    if (end > 0 && ::pread(fd, &last, 1, end - 1) != 1) last = '\n';
    if (last != '\n') writeAll(fd, "\"/>\n");
    writeAll(fd, "\t<line level=\"0\" description= \"");
    writeAll(fd, reason);
    writeAll(fd, "\"/>\n</Diag>\n");
}

DiagStream::DiagStream() : console(&std::cout), fileName(defaultFileName) {
    construct(4, false);
    previous = latestStream;
    latestStream = this;
}

DiagStream::DiagStream(const std::string& name, int level) : console(&std::cout), fileName(name) {
    construct(level, true);
    previous = latestStream;
    latestStream = this;
}

DiagStream::DiagStream(const std::string& name, int level, std::ostream& consoleStream)
    : console(&consoleStream), fileName(name) {
    construct(level, true);
    previous = latestStream;
    latestStream = this;
}

void DiagStream::construct(int level, bool allowFallback) {
    rank = 0;
    size = 1;
    newEntry = true;
    suppressed = false;
    curLevel = 0;
    pendingXml.clear();
    maxLevel = level;
    if (fileName.empty()) fileName = defaultFileName;

    int initialised = 0;
    int finalised = 0;
    MPI_Initialized(&initialised);
    MPI_Finalized(&finalised);
    if (initialised && !finalised) {
        MPI_Comm_rank(MPI_COMM_WORLD, &rank);
        MPI_Comm_size(MPI_COMM_WORLD, &size);
    }

    const std::size_t dot = fileName.rfind('.');
    fileName = (dot == std::string::npos ? fileName : fileName.substr(0, dot)) + "_" +
               std::to_string(rank) + ".xml";

    if (rank != 0) return;

    // A second run started in the same place must not empty the file of the
    // run in progress before anything tells it to stop.
    auto refuseBusy = [&]() {
        writeRankPrefix(*console, rank);
        *console << "FATAL: the diagnostics file " << fileName
                 << " is in use by another run; one run per diagnostics file" << std::endl;
        throw ErrorCode::DiagnosticsFile;
    };
    if (!lockFile(fileName)) refuseBusy();
    xmlFile.open(fileName, std::ios::out | std::ios::trunc);
    if (!xmlFile.good()) {
        xmlFile.clear();
        xmlFile.close();
        xmlFile.clear();
        if (allowFallback) {
            writeRankPrefix(*console, rank);
            *console << "\n ----- Warning -----\n error opening diagnostics output file " << fileName
                     << std::endl;
            writeRankPrefix(*console, rank);
            *console << "\nusing default name Quorv_Diag.xml in actual working directory\n"
                        " -------------------\n\n"
                     << std::endl;
            fileName = defaultFileName;
            unlockFile();
            if (!lockFile(fileName)) refuseBusy();
            xmlFile.open(fileName, std::ios::out | std::ios::trunc);
        }
        if (!xmlFile.is_open() || !xmlFile.good()) {
            writeRankPrefix(*console, rank);
            *console << "Error opening diagnostics output file " << fileName << std::endl;
            // The stream that would carry the entry is the one that failed:
            // the console line above is the message.
            throw ErrorCode::DiagnosticsFile;
        }
    }

    xmlFile << "<?xml version='1.0' encoding='UTF-8'?>\n"
            << "<Diag version=\"1.2\" xmlns=\"http://www.wldelft.nl/fews/PI\" \n"
            << "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" \n"
            << "xsi:schemaLocation=\"http://www.wldelft.nl/fews/PI "
               "http://fews.wldelft.nl/schemas/version1.0/pi-schemas/pi_diag.xsd\">\n"
            << "\t<line level=\"3\" description= \"Quorv start at " << localTimestamp() << "\"/>\n";
    xmlFile.flush();
}

namespace {

// The files this process holds the lock of, with the number of its streams
// on each: several streams of one process on one file (as tests make) share
// the lock.
std::map<std::string, std::pair<int, int>>& heldLocks() {
    static std::map<std::string, std::pair<int, int>> held;
    return held;
}

}  // namespace

bool DiagStream::lockFile(const std::string& name) {
    auto& held = heldLocks();
    auto it = held.find(name);
    if (it != held.end()) {
        ++it->second.second;
        fileLock = it->second.first;
        lockedName = name;
        return true;
    }
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // A file that cannot be opened is reported by the open that follows.
    if (fd < 0) return true;
    int r;
    do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        return !busy;
    }
    held[name] = {fd, 1};
    fileLock = fd;
    lockedName = name;
    return true;
}

void DiagStream::unlockFile() {
    if (fileLock < 0) return;
    auto& held = heldLocks();
    auto it = held.find(lockedName);
    if (it != held.end() && --it->second.second == 0) {
        ::flock(it->second.first, LOCK_UN);
        ::close(it->second.first);
        held.erase(it);
    }
    fileLock = -1;
    lockedName.clear();
}

DiagStream::~DiagStream() {
    if (latestStream == this) latestStream = previous;
    if (fileOpen()) {
        if (!newEntry && !suppressed) xmlFile << "\"/>\n";
        xmlFile << "\t<line level=\"3\" description= \"Quorv finished at " << localTimestamp() << "\"/>\n";
        xmlFile << "</Diag>\n";
        xmlFile.close();
    }
    unlockFile();
}

bool DiagStream::fileOpen() const {
    return rank == 0 && xmlFile.is_open() && xmlFile.good();
}

bool DiagStream::fileSide() const {
    return fileOpen() && !suppressed;
}

void DiagStream::closeOpenElement() {
    if (newEntry) return;
    newEntry = true;
    if (fileSide()) {
        xmlFile << "\"/>\n";
        xmlFile.flush();
    }
}

void DiagStream::prepareXmlLine(const std::string* text) {
    std::string t;
    if (text) {
        t = *text;
        bool matched = false;
        for (const LevelPrefix& p : levelPrefixes) {
            if (startsWith(t, p.text)) {
                matched = true;
                curLevel = p.level;
                t.erase(0, std::strlen(p.text));
                // A level prefix inside an entry starts a new element with its
                // own level.
                closeOpenElement();
                break;
            }
        }
        if (!matched) {
            if (startsWith(t, skipPrefix)) {
                curLevel = 5;
                t.erase(0, std::strlen(skipPrefix));
                // A console-only entry may interrupt one that is still open
                // (a dialogue during a wait): without this the next element
                // would be written inside the open one's description.
                closeOpenElement();
            } else if (newEntry) {
                curLevel = 4;
            }
        }
    } else if (newEntry) {
        curLevel = 4;
    }

    suppressed = maxLevel < curLevel;
    if (newEntry) {
        if (fileSide()) xmlFile << "\t<line level=\"" << curLevel << "\" description= \"";
        newEntry = false;
    }

    t = escapeForFile(t);
    if (endsEntry(t)) t.replace(t.size() - endMarkerLength, endMarkerLength, "\"/>");
    pendingXml = std::move(t);
}

void DiagStream::endEntry() {
    if (rank == 0) {
        *console << '\n';
        console->flush();
        writeRankPrefix(*console, rank);
    }
    if (fileSide()) {
        xmlFile << '\n';
        xmlFile.flush();
    }
    newEntry = true;
    suppressed = false;
}

DiagStream& DiagStream::operator<<(const char* text) {
    const std::string full(text);
    std::string shown = full;
    const bool ends = endsEntry(full);
    if (ends) shown.erase(shown.size() - endMarkerLength);
    shown = consoleCopy(shown);
    if (rank == 0 && !shown.empty()) *console << shown;
    prepareXmlLine(&full);
    if (fileSide()) xmlFile << pendingXml;
    if (ends) endEntry();
    return *this;
}

DiagStream& DiagStream::writeStop(const std::string& text) { return writeKeepingLevel(text); }

DiagStream& DiagStream::writeKeepingLevel(const std::string& text) {
    keepLevelOnConsole = true;
    *this << text;
    keepLevelOnConsole = false;
    return *this;
}

DiagStream& DiagStream::operator<<(std::string text) {
    if (rank == 0) *console << (keepLevelOnConsole ? text : consoleCopy(text));
    prepareXmlLine(&text);
    if (fileSide()) xmlFile << pendingXml;
    return *this;
}

template <typename T>
DiagStream& DiagStream::insertValue(const T& v) {
    if (rank == 0) *console << v;
    prepareXmlLine(nullptr);
    if (fileSide()) xmlFile << v;
    return *this;
}

DiagStream& DiagStream::operator<<(int v) { return insertValue(v); }
DiagStream& DiagStream::operator<<(long v) { return insertValue(v); }
DiagStream& DiagStream::operator<<(long long v) { return insertValue(v); }
DiagStream& DiagStream::operator<<(unsigned int v) { return insertValue(v); }
DiagStream& DiagStream::operator<<(unsigned long v) { return insertValue(v); }
DiagStream& DiagStream::operator<<(unsigned long long v) { return insertValue(v); }
DiagStream& DiagStream::operator<<(float v) { return insertValue(v); }
DiagStream& DiagStream::operator<<(double v) { return insertValue(v); }
DiagStream& DiagStream::operator<<(const void* p) { return insertValue(p); }
DiagStream& DiagStream::operator<<(void* p) { return insertValue(static_cast<const void*>(p)); }

DiagStream& DiagStream::operator<<(char c) {
    if (rank == 0) *console << c;
    prepareXmlLine(nullptr);
    if (fileSide()) {
        // A lone character gets the same escapes as text, so that "<" or "&"
        // cannot break the file.
        std::string escaped;
        appendEscaped(escaped, c);
        xmlFile << escaped;
    }
    return *this;
}

DiagStream& DiagStream::operator<<(DiagStream& (*fn)(DiagStream&)) {
    return fn(*this);
}

DiagStream& DiagStream::operator<<(std::ostream& (*fn)(std::ostream&)) {
    if (rank == 0) fn(*console);
    prepareXmlLine(nullptr);
    if (fileSide()) fn(xmlFile);
    return *this;
}

DiagStream& DiagStream::operator<<(std::ios_base& (*fn)(std::ios_base&)) {
    if (rank == 0) fn(*console);
    prepareXmlLine(nullptr);
    if (fileSide()) fn(xmlFile);
    return *this;
}

DiagStream& DiagStream::setw(int width) {
    if (rank == 0) console->width(width);
    prepareXmlLine(nullptr);
    if (fileSide()) xmlFile.width(width);
    return *this;
}

DiagStream& DiagStream::setfill(char fill) {
    if (rank == 0) console->fill(fill);
    prepareXmlLine(nullptr);
    if (fileSide()) xmlFile.fill(fill);
    return *this;
}

DiagStream& DiagStream::flush() {
    if (rank == 0) console->flush();
    return *this;
}

DiagStream& diagFlush(DiagStream& s) {
    return s.flush();
}

int DiagStream::levelFromName(const std::string& name) {
    if (name == "FATAL") return 0;
    if (name == "ERROR") return 1;
    if (name == "WARNING") return 2;
    if (name == "INFO") return 3;
    return 4;
}
