#include "base/Errors.h"

#include <cstring>

#include "base/DiagStream.h"

namespace {

// A stop always reads as one: a message handed over without a level word (or
// with a lower one, as in a text built for another use) gets "FATAL: " in
// front, so the diagnostics file has it at level FATAL and the console line
// carries the word.
std::string stopText(const std::string& message) {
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
