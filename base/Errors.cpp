#include "base/Errors.h"

#include <cstring>

#include "base/DiagStream.h"
#include "base/keyvalue.h"

namespace {

bool endsFileName(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '(' || c == '<' ||
           c == '>';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A stop names the control file the user wrote, never the working copy the
// program reads ("<file>.intern", or "<file>.intern.<process>.tmp" while it
// is fresh), which the user did not write and which may be gone after the
// run; a line of the copy named right after it (", line <n>") becomes the
// user's line.
std::string withUserControlFile(const std::string& message) {
    static const std::string intern = ".intern";
    static const std::string lineWord = ", line ";
    std::string out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = message.find(intern, from);
        if (at == std::string::npos) break;
        std::size_t end = at + intern.size();
        if (end < message.size() && message[end] == '.') {
            std::size_t d = end + 1;
            while (d < message.size() && isDigit(message[d])) ++d;
            if (d > end + 1 && message.compare(d, 4, ".tmp") == 0) end = d + 4;
        }
        std::size_t start = at;
        while (start > from && !endsFileName(message[start - 1])) --start;
        // Files the program derives from a grid's name ("<grid>.intern.rca")
        // are no copy of the control file.
        const bool nameEnds = end == message.size() || endsFileName(message[end]) || message[end] == ')' ||
                              message[end] == ',' || message[end] == ';' || message[end] == ':' ||
                              (message[end] == '.' && (end + 1 == message.size() || endsFileName(message[end + 1])));
        if (!nameEnds || start == at) {
            out += message.substr(from, end - from);
            from = end;
            continue;
        }
        const std::string copy = message.substr(start, end - start);
        out += message.substr(from, start - from);
        std::string user;
        long userLine = 0;
        std::size_t p = end;
        if (p < message.size() && message[p] == '"') ++p;
        if (message.compare(p, lineWord.size(), lineWord) == 0) {
            const std::size_t q = p + lineWord.size();
            std::size_t r = q;
            while (r < message.size() && isDigit(message[r]) && r - q < 12) ++r;
            if (r > q && controlFileLineOfCopy(copy, std::stol(message.substr(q, r - q)), user, userLine)) {
                out += user + message.substr(end, q - end) + std::to_string(userLine);
                from = r;
                continue;
            }
        }
        out += controlFileLineOfCopy(copy, 1, user, userLine) ? user : copy;
        from = end;
    }
    return from == 0 ? message : out + message.substr(from);
}

// A stop always reads as one: a message handed over without a level word (or
// with a lower one, as in a text built for another use) gets "FATAL: " in
// front, so the diagnostics file has it at level FATAL and the console line
// carries the word.
std::string stopText(const std::string& written) {
    const std::string message = withUserControlFile(written);
    if (message.compare(0, 7, "FATAL: ") == 0) return message;
    // The usage help is an INFO entry that a stop closes; it stays one.
    if (message.compare(0, 6, "INFO: ") == 0) return message;
    return "FATAL: " + message;
}

void writeStopEntry(DiagStream& diag, const std::string& message) {
    const std::string text = stopText(message);
    if (text.compare(0, 7, "FATAL: ") == 0)
        diag.writeStop(text);
    else
        diag << text;
    diag << "[end-entry]";
}

}  // namespace

void fatalError(DiagStream* diag, const std::string& message, int code) {
    if (diag) writeStopEntry(*diag, message);
    throw code;
}

void fatalError(DiagStream* diag, const std::string& detail, const std::string& message, int code) {
    if (diag && !detail.empty()) writeStopEntry(*diag, detail);
    fatalError(diag, message, code);
}

void fatalError(DiagStream* diag, const char* message, int code) {
    fatalError(diag, std::string(message ? message : ""), code);
}
