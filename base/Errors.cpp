#include "base/Errors.h"

#include "base/DiagStream.h"

void fatalError(DiagStream* diag, const std::string& message, int code) {
    if (diag) *diag << message << "[end-entry]";
    throw code;
}

void fatalError(DiagStream* diag, const char* message, int code) {
    if (diag) *diag << message << "[end-entry]";
    throw code;
}
