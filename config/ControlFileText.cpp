/*
 * Reads text character by character from a FILE and picks numbers and keyed values out of strings.
 * The readers share nothing but the file position, so each one continues where the last stopped.
 */
#include "config/ControlFileText.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

bool readControlLine(FILE* file, std::string& line, std::size_t maxChars) {
    line.clear();
    int c = 0;
    // The length is tested before fgetc, so no character is lost at the limit: with maxChars 3,
    // "abcd" is returned as "abc" and then "d".
    while (line.size() < maxChars && (c = std::fgetc(file)) != EOF) {
        line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return !line.empty();
}

void skipRestOfLine(FILE* file) {
    int c = 0;
    while ((c = std::fgetc(file)) != EOF && c != '\n') {
    }
}

static bool isWhite(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool readWord(FILE* file, std::string& word) {
    word.clear();
    int c = 0;
    while ((c = std::fgetc(file)) != EOF && isWhite(c)) {
    }
    while (c != EOF && !isWhite(c)) {
        word.push_back(static_cast<char>(c));
        c = std::fgetc(file);
    }
    // The character that ended the word stays in the file, as a scan leaves it.
    if (c != EOF) std::ungetc(c, file);
    return !word.empty();
}

void stripLeadingBlanks(std::string& text) {
    std::size_t p = text.find_first_not_of(" \t");
    text.erase(0, p == std::string::npos ? text.size() : p);
}

bool isBlankLine(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

std::string textAfterEquals(const std::string& text) {
    std::size_t p = text.find('=');
    // Only the first "=" splits: "a=b=c" gives "b=c".
    return p == std::string::npos ? std::string() : text.substr(p + 1);
}

bool leadingInt(const std::string& text, int& value) {
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(start, &end, 10);
    // ERANGE catches what does not fit a long, the limits what does not fit an int. Text after the
    // number is accepted, so "12abc" gives 12; on failure value stays untouched.
    if (end == start || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

bool leadingDouble(const std::string& text, double& value) {
    const char* start = text.c_str();
    char* end = nullptr;
    double v = std::strtod(start, &end);
    if (end == start) return false;
    value = v;
    return true;
}
