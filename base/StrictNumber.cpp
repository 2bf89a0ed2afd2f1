/*
 * Checks the spelling of a whole token before the C library converts it, because strtod and
 * strtoll alone would skip leading blanks and stop quietly at the first unfit character. The
 * problem functions give the reason for a refusal, or an empty text. The parse functions convert
 * only when that text is empty, and the require functions pass it to fatalError.
 */
#include "base/StrictNumber.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "base/Errors.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// True when token is [sign] digits [. digits] [e [sign] digits] with at
// least one digit in the mantissa; no blanks, words or hexadecimal forms.
bool decimalForm(const std::string& token) {
    std::size_t i = 0;
    const std::size_t n = token.size();
    if (i < n && (token[i] == '+' || token[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < n && isDigit(token[i])) ++i, ++digits;
    if (i < n && token[i] == '.') {
        ++i;
        while (i < n && isDigit(token[i])) ++i, ++digits;
    }
    // A lone sign or point ends here, while "5." and ".5" pass.
    if (digits == 0) return false;
    if (i < n && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < n && (token[i] == '+' || token[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < n && isDigit(token[i])) ++i, ++expDigits;
        // An exponent mark needs digits after it, so "1e" and "1e+" are refused.
        if (expDigits == 0) return false;
    }
    return i == n;
}

bool integerForm(const std::string& token) {
    std::size_t i = 0;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (i == token.size()) return false;
    for (; i < token.size(); ++i)
        if (!isDigit(token[i])) return false;
    return true;
}

std::string shown(const std::string& token) { return "\"" + readableValue(token) + "\""; }

}  // namespace

std::string readableValue(const std::string& text, std::size_t maxChars) {
    // The limit counts bytes, and the three dots come on top of it.
    if (text.size() <= maxChars) return text;
    // Never cut inside a character of several bytes.
    std::size_t cut = maxChars;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "...";
}

std::string strictDoubleProblem(const std::string& token) {
    if (token.empty()) return "value missing";
    if (!decimalForm(token)) return "value " + shown(token) + " is not a number";
    const double v = std::strtod(token.c_str(), nullptr);
    // "1e309" is well formed but overflows to infinity, so the form test alone would let it
    // through.
    if (!std::isfinite(v)) return "value " + shown(token) + " is not a finite number";
    return std::string();
}

std::string strictIntProblem(const std::string& token) {
    if (token.empty()) return "value missing";
    if (!integerForm(token)) {
        // Tells "1.5", a number of the wrong kind, from "12abc", which is none.
        return decimalForm(token) ? "value " + shown(token) + " is not an integer"
                                  : "value " + shown(token) + " is not a number";
    }
    // strtoll sets errno only on failure, so an ERANGE left by an earlier call would refuse a good
    // value.
    errno = 0;
    const long long v = std::strtoll(token.c_str(), nullptr, 10);
    // ERANGE catches what overflows long long; the bounds catch values such as 3000000000 that fit
    // there but not in an int.
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return "value " + shown(token) + " does not fit an integer";
    return std::string();
}

bool parseStrictDouble(const std::string& token, double& value) {
    // On refusal value keeps what the caller had in it.
    if (!strictDoubleProblem(token).empty()) return false;
    value = std::strtod(token.c_str(), nullptr);
    return true;
}

bool parseStrictInt(const std::string& token, int& value) {
    if (!strictIntProblem(token).empty()) return false;
    // The range was checked above, so the cast loses nothing.
    value = static_cast<int>(std::strtoll(token.c_str(), nullptr, 10));
    return true;
}

double requireStrictDouble(DiagStream* diag, const std::string& token, const std::string& where, int code) {
    double value = 0.0;
    if (parseStrictDouble(token, value)) return value;
    fatalError(diag, "FATAL: " + where + ": " + strictDoubleProblem(token) + "!", code);
}

int requireStrictInt(DiagStream* diag, const std::string& token, const std::string& where, int code) {
    int value = 0;
    if (parseStrictInt(token, value)) return value;
    fatalError(diag, "FATAL: " + where + ": " + strictIntProblem(token) + "!", code);
}
