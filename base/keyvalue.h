// The control-file text readers, in one place: key values of entries of the
// form  name { key = value; key = value; ... }  held in memory as one text,
// brace blocks, words and word counts, and the lines of an open control file.
// Where two readers differ in what they take (up to ";" or to the end, a CR
// kept or dropped), their names say so.
//
// A key is found as the first plain substring match anywhere in the text (it
// may thus match inside a longer word). Its value text runs from the first
// "=" after it up to, not including, the next ";" (to the end of the text
// without ";"). An entry without "=" before its ";" has no value of its own:
// its value text starts at the key itself, so it reads as 0.
//
// The scalar readers and readBraceBlock throw KeyNotFoundError; callers turn
// it into their own code. The number readers write the one message they
// have: a number word that is not finite or does not fit its integer
// ("nan", "inf", "1e309", "99999999999" as int) stops with code 17 through
// the program's diagnostics stream. The text alone does not know where it
// stood: a caller that read it from the control file hands in a ValuePlace,
// and the message names the file and line after "error in control file".
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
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

// The value text of key as described above; false when key does not occur.
bool findKeyValueText(const std::string& text, const std::string& key, std::string& value);

// The text between the first "=" of text and the next ";" after it (to the
// end without ";"); false when text holds no "=". No key: callers cut text
// at the key they look for.
bool valueAfterEquals(const std::string& text, std::string& value);

// The rest of text after the first "=" that follows key (no ";" ends it);
// false when key does not occur or no "=" follows it.
bool restAfterKeyEquals(const std::string& text, const std::string& key, std::string& value);

// The text after the first "=" of text to its end (empty when there is none).
std::string textAfterEquals(const std::string& text);

// For a message about a value of text: the place of the character at offset
// of text in the control file, in the form that follows "error in control
// file" (" \"<file>\", line <n>"); empty when it cannot be told. Asked
// only when a value stops the run.
using ValuePlace = std::function<std::string(std::size_t offset)>;

// The value text read with a string stream as one number: leading white
// space is skipped and the leading number taken ("12.5" as int is 12); a
// value text that does not begin with a number gives 0 (a non-finite or
// overflowing number stops, see above).
void readKeyValueInt(const std::string& text, const std::string& key, int& value,
                     const ValuePlace& place = nullptr);
void readKeyValueDouble(const std::string& text, const std::string& key, double& value,
                        const ValuePlace& place = nullptr);
// The value text unchanged, blanks included ("n = abc;" gives " abc").
void readKeyValueString(const std::string& text, const std::string& key, std::string& value);
// The first white-space delimited word of the value text ("n = abc;" gives
// "abc"), for values such as file names; empty when the value is blank.
void readKeyValueWord(const std::string& text, const std::string& key, std::string& value);

// The numbers of the value text, split at tab, blank, ";" and ",", appended
// to list (a piece that does not begin with a number gives 0). Returns the
// list's length, or 0 with the list unchanged when key does not occur.
int readKeyValueDoubles(const std::string& text, const std::string& key, std::vector<double>& list,
                        const ValuePlace& place = nullptr);
int readKeyValueInts(const std::string& text, const std::string& key, std::vector<int>& list,
                     const ValuePlace& place = nullptr);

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

// Number of words of text separated by runs of the delimiter characters
// (quotes group nothing, unlike splitString).
int countWords(const std::string& text, const char* delimiters);

// The first token of text split at blanks, tabs and line ends as splitString
// splits (a quoted token stays whole); empty when there is none.
std::string firstToken(const std::string& text);

// The word at pos after white space; pos moves behind it. Empty (pos at the
// end) when only white space follows.
std::string nextWord(const std::string& text, std::size_t& pos);

// s after its leading white space.
const char* skipWhiteSpace(const char* s);

// True when s begins with a number as a stream extraction reads one: an
// optional sign, an optional point, then a digit (no "inf" or "nan" words).
bool beginsWithNumber(const char* s);

// Removes blanks and tabs at the start of text.
void stripLeadingBlanks(std::string& text);

// True when text holds nothing but blanks, tabs, carriage returns and line
// ends.
bool isBlankLine(const std::string& text);

// Reads a whole int from the start of text (white space first allowed);
// false when text does not start with a number or the number does not fit.
bool leadingInt(const std::string& text, int& value);
// The same for a double; false for a number that is not finite.
bool leadingDouble(const std::string& text, double& value);

// What one conversion of a scanf format stores.
enum class ScanTarget { Other, Short, Int, Long, LongLong, Float, Double, LongDouble };

// The targets of the conversions of format in their order ("%*d" and "%%"
// store nothing and are left out).
std::vector<ScanTarget> scanTargets(const char* format);

// Empty when the value a scan stored at target is usable; otherwise the
// reason, naming word (the text the scan took it from): a floating value
// that is not finite, or an integer whose word holds a number the integer
// cannot hold (an overflow, "1e308").
std::string scannedValueProblem(ScanTarget kind, const void* target, const std::string& word);

// --- lines and words of an open control file ---

// Line length of the control-file line readers (2400 and the terminator).
constexpr std::size_t CONTROL_LINE_CHARS = 2399;

// Reads the next line, its line end included, but at most maxChars
// characters (a longer line continues as the next line). False when the file
// is at its end before any character was read. The line is taken as it is.
bool readControlLine(FILE* file, std::string& line, std::size_t maxChars = CONTROL_LINE_CHARS);

// The table entries' line reader: the next line of at most 2400 characters
// with its line end, where a CR before the line end is dropped. False at the
// end of the file.
bool readControlLineDroppingCR(FILE* file, std::string& line);

// The next line that holds more than white space, without its line end and
// of any length; false at the end of the file.
bool readNonBlankLine(FILE* file, std::string& line);

// Skips everything up to and including the next line end.
void skipRestOfLine(FILE* file);

// Reads the next word (a run of characters that are no white space) after
// skipping white space and line ends. False when the file ends first.
bool readWord(FILE* file, std::string& word);

// The line (from 1) that holds the character just before position, for a
// message about the word that ends there; 0 when the file cannot be reread.
// The file is left where it was.
long lineOfFilePosition(FILE* file, long position);

// True for a line (as readControlLine returns it) that the preprocessed
// copy of a control file leaves out: a line that begins with "#", and a
// symbol definition that begins the line.
bool leftOutOfControlCopy(const std::string& line);

// The user's control file and its line for line copyLine of the
// preprocessed copy copyName ("<file>.intern", or a fresh copy
// "<file>.intern.<process>.tmp" not yet installed): a message then points
// at the line the user wrote. False when copyName is no such copy or the
// user's file cannot be read up to that line.
bool controlFileLineOfCopy(const std::string& copyName, long copyLine, std::string& fileName, long& line);

// For a file that cannot be opened under openedName: when the control-file
// copy controlCopy holds a line whose first word ends openedName and whose
// next word continues it into a path that exists (the user wrote a name with
// a blank, which the control file cuts at the blank), the explanation for
// the message, naming the user's file and line; else empty.
std::string blankInFileNameHint(const std::string& controlCopy, const std::string& openedName);

// Offset of the first occurrence of pattern in text; 0 also when pattern
// does not occur.
uint32_t findSubstringOffset(const char* text, const char* pattern);

// Keeps the characters first .. first + lastOffset of text (clipped at its
// end, at most 2399 characters) and moves them to the start of the buffer.
// Negative arguments leave text unchanged. Returns text.
char* cutSubstringInPlace(char* text, int first, int lastOffset);
