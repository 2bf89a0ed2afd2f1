#include "base/platform.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include <unistd.h>

bool isAbsolutePath(const char* path) {
    if (!path || path[0] == '\0') return false;
    if (path[0] == '/') return true;
    if (path[1] == '\0') return false;
    // A drive letter: ":\" or ":/" right after the first character.
    if (path[1] == ':' && (path[2] == '\\' || path[2] == '/')) return true;
    // A network path.
    return path[0] == '\\' && path[1] == '\\';
}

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
