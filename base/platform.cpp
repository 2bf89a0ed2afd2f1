/*
 * Gathers the operating system calls and text helpers the model uses: path tests, line reading,
 * time, temporary output files, memory release and a process-wide switch for withholding outputs.
 * The functions stand largely alone, but temporaryOutputName and removeStaleTemporaryOutputs share
 * one name pattern and must change together. The switch is only stored here; code that puts
 * outputs in place has to ask for it.
 */
#include "base/platform.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include <dirent.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

bool isAbsolutePath(const char* path) {
    if (!path || path[0] == '\0') return false;
    if (path[0] == '/') return true;
    // A single character is ruled out here, so that path[2] below lies at worst on the terminating
    // zero.
    if (path[1] == '\0') return false;
    // A drive letter: ":\" or ":/" right after the first character.
    if (path[1] == ':' && (path[2] == '\\' || path[2] == '/')) return true;
    // A network path.
    return path[0] == '\\' && path[1] == '\\';
}

// Both separators count on any platform: in "a/b\c" the result is 3.
long lastDirSeparator(const char* path) {
    if (!path) return -1;
    long last = -1;
    for (long i = 0; path[i] != '\0'; ++i) {
        if (path[i] == '/' || path[i] == '\\') last = i;
    }
    return last;
}

void stripTrailingCR(char* line) {
    if (!line) return;
    const std::size_t n = std::strlen(line);
    if (n > 0 && line[n - 1] == '\r') line[n - 1] = '\0';
}

void stripTrailingCR(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

bool readWholeLine(FILE* file, std::string& line, TrailingCR cr, bool* endedByNewline) {
    line.clear();
    bool newline = false;
    // Tells an empty line from the end of the file: a lone line feed gives an empty line and true.
    bool any = false;
    int c = 0;
    while ((c = std::fgetc(file)) != EOF) {
        any = true;
        if (c == '\n') {
            newline = true;
            break;
        }
        line.push_back(static_cast<char>(c));
    }
    if (cr == TrailingCR::Drop) stripTrailingCR(line);
    if (endedByNewline) *endedByNewline = newline;
    return any;
}

void sleepMilliseconds(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string localTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[80];  // room for any int the fields may hold
    std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

std::string temporaryOutputName(const std::string& target) {
    return target + "." + std::to_string(static_cast<long>(getpid())) + ".tmp";
}

int removeStaleTemporaryOutputs(const std::string& directory) {
    const std::string dir = directory.empty() ? std::string(".") : directory;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return 0;
    int removed = 0;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // <target>.<pid>.tmp
        const std::string suffix = ".tmp";
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string stem = name.substr(0, name.size() - suffix.size());
        const std::size_t dot = stem.rfind('.');
        // There must be a target name before the last dot and digits after it.
        if (dot == std::string::npos || dot + 1 == stem.size() || dot == 0) continue;
        const std::string digits = stem.substr(dot + 1);
        // At most nine digits keep the number within a 32-bit process id.
        if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
        const long pid = std::strtol(digits.c_str(), nullptr, 10);
        // To kill, 0 and negative numbers mean process groups rather than one process.
        if (pid <= 0 || pid == static_cast<long>(getpid())) continue;
        // Signal 0 only tests whether the process exists. Failure for lack of permission still
        // means that it runs, so only ESRCH lets the file go.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        std::string path = dir;
        if (path.back() != '/') path += '/';
        path += name;
        struct stat st;
        // lstat does not follow a symbolic link, so links are left alone, as are files of other
        // users.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) continue;
        if (::unlink(path.c_str()) == 0) ++removed;
    }
    ::closedir(d);
    return removed;
}

FILE* openForReading(const char* name, const char* mode) {
    FILE* file = std::fopen(name, mode);
    struct stat info;
    if (file && fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        // Set after fclose, which may itself change errno.
        errno = EISDIR;
        return nullptr;
    }
    return file;
}

std::string systemReason() {
    // Copied first, since building the string may change errno.
    const int e = errno;
    if (e == 0) return std::string();
    return std::string(" (") + std::strerror(e) + ")";
}

// malloc_trim belongs to glibc; 0 asks it to keep no spare memory at the top of the heap.
void releaseFreedMemory() { malloc_trim(0); }

namespace {
bool outputsAreWithheld = false;
}

void withholdOutputs(bool withheld) { outputsAreWithheld = withheld; }

bool outputsWithheld() { return outputsAreWithheld; }
