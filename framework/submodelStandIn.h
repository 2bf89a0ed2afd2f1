// Modules whose computation is not part of this program yet keep their
// final class, header and constructor: the section header is read by the
// sub-model base exactly as it will be, so its errors and messages hold
// already. Such a module then stays inactive.
#pragma once

#include <exception>

#include "base/Errors.h"

class teilmodellklasse;

// Closes the control file the base left open for the module's own values
// and, when the section switches the module on, warns and switches it off.
void keepModuleInactive(teilmodellklasse& module);

// Runs body and turns what it throws into *errorCode (an integer code as it
// is, anything else 103) before throwing the code on.
template <typename Body>
void constructModule(int* errorCode, Body&& body) {
    if (errorCode) *errorCode = 0;
    try {
        body();
    } catch (int code) {
        if (errorCode) *errorCode = code;
        throw;
    } catch (...) {
        if (errorCode) *errorCode = ErrorCode::ForeignException;
        throw ErrorCode::ForeignException;
    }
}
