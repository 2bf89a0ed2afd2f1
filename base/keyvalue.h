// Readers for entries of the form  name { key = value; key = value; ... }
// held in memory as one text, and three small text utilities.
//
// A key is found as the first plain substring match anywhere in the text (it
// may thus match inside a longer word). Its value text runs from the first
// "=" after it up to, not including, the next ";" (to the end of the text
// without ";"). An entry without "=" before its ";" has no value of its own:
// its value text starts at the key itself, so it reads as 0.
//
// None of these functions writes a message. The scalar readers and
// readBraceBlock throw KeyNotFoundError; callers turn it into their own code.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// A key (or the "{" of a block) that does not occur in the text. It is an
// out-of-range failure, never one of the integer codes.
class KeyNotFoundError : public std::out_of_range {
public:
    explicit KeyNotFoundError(const std::string& key);
    const std::string& key() const { return missingKey; }

private:
    std::string missingKey;
};

// The value text read with a string stream as one number: leading white
// space is skipped and the leading number taken ("12.5" as int is 12); a
// value text that does not begin with a number gives 0.
void readKeyValueInt(const std::string& text, const std::string& key, int& value);
void readKeyValueDouble(const std::string& text, const std::string& key, double& value);
// The value text unchanged, blanks included ("n = abc;" gives " abc").
void readKeyValueString(const std::string& text, const std::string& key, std::string& value);
// The first white-space delimited word of the value text ("n = abc;" gives
// "abc"), for values such as file names; empty when the value is blank.
void readKeyValueWord(const std::string& text, const std::string& key, std::string& value);

// The numbers of the value text, split at tab, blank, ";" and ",", appended
// to list (a piece that does not begin with a number gives 0). Returns the
// list's length, or 0 with the list unchanged when key does not occur.
int readKeyValueDoubles(const std::string& text, const std::string& key, std::vector<double>& list);
int readKeyValueInts(const std::string& text, const std::string& key, std::vector<int>& list);

// The text after the first "{" up to and including the first "}" after it
// (braces do not nest; without "}" up to the end). text then becomes what
// follows its first "}" (empty without one), so repeated calls walk through
// successive blocks. Throws KeyNotFoundError when text holds no "{".
std::string readBraceBlock(std::string& text);

// Appends the tokens of text, cut at any of the delimiter characters, to
// list and returns the list's length. Runs of delimiters give no empty
// tokens. A token that begins with a double quote (when the quote is no
// delimiter) runs to the next unescaped double quote, quotes included;
// nothing is unescaped.
int splitString(const std::string& text, const std::string& delimiters,
                std::vector<std::string>& list);

// Offset of the first occurrence of pattern in text; 0 also when pattern
// does not occur.
uint32_t findSubstringOffset(const char* text, const char* pattern);

// Keeps the characters first .. first + lastOffset of text (clipped at its
// end, at most 2399 characters) and moves them to the start of the buffer.
// Negative arguments leave text unchanged. Returns text.
char* cutSubstringInPlace(char* text, int first, int lastOffset);
