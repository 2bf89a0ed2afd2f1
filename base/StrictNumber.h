// The one strict number reader of every input: a token is a number only when
// the whole of it is one, of the kind the reader expects, and finite.
// "12abc", "0.5" or "1e308" for an integer, "word", "nan", "inf", "1e309"
// and hexadecimal forms are no numbers. Readers that once took the leading
// part of a token (or 0 for a word) go through here, so that a typing error
// stops the run with a message naming where it was instead of becoming a
// plausible value.
#pragma once

#include <string>

class DiagStream;

// Empty when token is wholly a finite decimal number (sign, digits, point,
// exponent); otherwise the reason, for a message.
std::string strictDoubleProblem(const std::string& token);
// The same for an integer: optional sign and digits only, and the value must
// fit an int.
std::string strictIntProblem(const std::string& token);

// text as a message quotes it: a value of a damaged line can be a whole
// file long, so beyond maxChars it is cut and ends with "...".
std::string readableValue(const std::string& text, std::size_t maxChars = 80);

// The value of token when strictDoubleProblem / strictIntProblem is empty.
bool parseStrictDouble(const std::string& token, double& value);
bool parseStrictInt(const std::string& token, int& value);

// The value of token or a stop through fatalError with code:
// "FATAL: <where>: value "<token>" <reason>!". where names the file and
// its line, row or key.
double requireStrictDouble(DiagStream* diag, const std::string& token, const std::string& where, int code);
int requireStrictInt(DiagStream* diag, const std::string& token, const std::string& where, int code);
