// What every sub-model's constructor shares: the error code it hands back.
#pragma once

#include <exception>

#include "base/Errors.h"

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
