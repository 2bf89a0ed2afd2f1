// The message channel of the whole program: every message (an entry) is a
// chain of items closed by the text "[end-entry]". Instance 0 copies each
// entry to the console and, filtered by level, to an XML diagnostics file.
#pragma once

#include <cstddef>
#include <fstream>
#include <iosfwd>
#include <string>

class DiagStream {
public:
    // Default file name and maximum level 4; throws 320 when the file cannot
    // be opened (no fallback name).
    DiagStream();
    // Throws the integer 320 when no diagnostics file can be opened on
    // instance 0 (after trying the fallback name).
    DiagStream(const std::string& fileName, int maxLevel);
    // As above, with a console stream in place of the standard output.
    DiagStream(const std::string& fileName, int maxLevel, std::ostream& console);
    ~DiagStream();

    DiagStream(const DiagStream&) = delete;
    DiagStream& operator=(const DiagStream&) = delete;

    DiagStream& operator<<(const char* text);
    DiagStream& operator<<(std::string text);
    DiagStream& operator<<(int v);
    DiagStream& operator<<(long v);
    DiagStream& operator<<(long long v);
    DiagStream& operator<<(unsigned int v);
    DiagStream& operator<<(unsigned long v);
    DiagStream& operator<<(unsigned long long v);
    DiagStream& operator<<(float v);
    DiagStream& operator<<(double v);
    DiagStream& operator<<(char c);
    DiagStream& operator<<(const void* p);
    DiagStream& operator<<(void* p);
    DiagStream& operator<<(DiagStream& (*fn)(DiagStream&));
    DiagStream& operator<<(std::ostream& (*fn)(std::ostream&));
    DiagStream& operator<<(std::ios_base& (*fn)(std::ios_base&));

    // Field width of both streams for their next item.
    DiagStream& setw(int width);
    // Fill character of both streams.
    DiagStream& setfill(char fill);
    // Flushes the console without ending the entry (progress output).
    DiagStream& flush();

    // Writes text (which begins with "FATAL: ") as the start of an entry of
    // level FATAL whose console copy keeps the word, so that the line giving
    // the reason of a stop can be found on the console. The caller ends the
    // entry.
    DiagStream& writeStop(const std::string& text);
    // The same for a warning the user must not miss among the lines of the
    // run's end: its console copy keeps "WARNING: ".
    DiagStream& writeKeepingLevel(const std::string& text);

    // For a signal handler (async-signal-safe, no allocation): closes the
    // diagnostics file of the latest stream on instance 0 with a FATAL entry
    // holding reason, an element left open by the interrupted entry closed
    // first, so the file stays well-formed when the process ends at once.
    static void closeFileFromSignal(const char* reason);

    // The stream constructed last and still alive: where readers that are
    // handed no stream report a stop (nullptr when there is none).
    static DiagStream* current();

    int getRank() const { return rank; }
    int getSize() const { return size; }
    int getMaxLevel() const { return maxLevel; }
    const std::string& getFileName() const { return fileName; }

    // Maps a "-diaglevel:" value to the maximum level: FATAL 0, ERROR 1,
    // WARNING 2, INFO 3, anything else 4.
    static int levelFromName(const std::string& name);

private:
    void construct(int maxLevel, bool allowFallback);
    // Takes the lock of the file name before the file is emptied; false
    // when another process holds it.
    bool lockFile(const std::string& name);
    void unlockFile();
    void prepareXmlLine(const std::string* text);
    // Ends the element of an entry that is still open (written to the file
    // unless it is suppressed) so that the next item starts a new one.
    void closeOpenElement();
    void endEntry();
    bool fileOpen() const;
    bool fileSide() const;
    template <typename T> DiagStream& insertValue(const T& v);

    int rank = 0;
    int size = 1;
    std::ofstream xmlFile;
    // Descriptor holding the exclusive lock on the file (instance 0), or -1.
    int fileLock = -1;
    std::string lockedName;
    std::ostream* console = nullptr;
    bool newEntry = true;
    bool suppressed = false;
    bool keepLevelOnConsole = false;
    int curLevel = 0;
    std::string pendingXml;
    std::string fileName;
    int maxLevel = 4;
    DiagStream* previous = nullptr;
};

// Flush manipulator: `*diag << "." << diagFlush;` shows progress dots
// inside an open entry.
DiagStream& diagFlush(DiagStream& s);

// The stream holds no lock. Inside an OpenMP parallel region write each
// entry through this function: `write` runs inside the program's one unnamed
// critical section, so the entries of different threads never interleave.
// `write` must issue the whole entry, from its first item to "[end-entry]",
// and must not throw (throw after the parallel region instead):
//
//     diagCritical([&] { *diag << "WARNING: cell " << i << " dry[end-entry]"; });
template <typename Write>
void diagCritical(Write&& write) {
#pragma omp critical
    { write(); }
}
