// A diagnostics message put together from its pieces as the stream would
// insert them one by one (numbers in the stream's default form), so that it
// can go to fatalError as one text.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

template <typename... Pieces>
std::string messageText(const Pieces&... pieces) {
    std::ostringstream text;
    (text << ... << pieces);
    return text.str();
}

// A number in its shortest form that reads back to the same value: a code
// of 0.9999999 shows as such, not as the 1 of the default form.
inline std::string fullNumber(double v) {
    char text[40];
    for (int digits = 6; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, v);
        if (std::strtod(text, nullptr) == v) break;
    }
    return text;
}
