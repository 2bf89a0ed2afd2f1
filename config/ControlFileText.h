// Small readers for the preprocessed control file that the configuration
// sections share: whole lines, the rest of a line, single words, and values
// found after a key inside a line.
#pragma once

#include <cstdio>
#include <string>

// Line length of the control-file readers (2400 and the terminator).
constexpr std::size_t CONTROL_LINE_CHARS = 2399;

// Reads the next line, its line end included, but at most maxChars
// characters (a longer line continues as the next line). False when the file
// is at its end before any character was read.
bool readControlLine(FILE* file, std::string& line, std::size_t maxChars = CONTROL_LINE_CHARS);

// Skips everything up to and including the next line end.
void skipRestOfLine(FILE* file);

// Reads the next word (a run of characters that are no white space) after
// skipping white space and line ends. False when the file ends first.
bool readWord(FILE* file, std::string& word);

// Removes blanks and tabs at the start of text.
void stripLeadingBlanks(std::string& text);

// True when text holds nothing but blanks, tabs, carriage returns and line
// ends.
bool isBlankLine(const std::string& text);

// The text after the first "=" of text (empty when there is none).
std::string textAfterEquals(const std::string& text);

// Reads a whole int from the start of text (white space first allowed);
// false when text does not start with a number or the number does not fit.
bool leadingInt(const std::string& text, int& value);
// The same for a double.
bool leadingDouble(const std::string& text, double& value);
