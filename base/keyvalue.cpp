/*
 * Takes values out of control text written as "key = value;" and supplies the word, line and
 * scan-format helpers around that. One lookup finds the value text and its offset; the number
 * readers check the first word before converting it and stop with the place of a bad value. A
 * missing key throws in the single-value readers but gives 0 in the list readers. The file helpers
 * lead from a line of the preprocessed copy back to the user's own file by reading that file in
 * the same pieces and applying the same rule for dropped lines.
 */
#include "base/keyvalue.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <type_traits>

#include <sys/stat.h>

#include "base/ControlFileRules.h"
#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/StrictNumber.h"
#include "base/platform.h"

namespace {

// What the list readers split a value text at.
const char* const ListDelimiters = "\t ;,";

// Longest text cutSubstringInPlace keeps (its scratch buffer of 2400
// characters holds the terminator too).
constexpr std::size_t CutLimit = 2399;

// Where key's value text (as findKeyValueText gives it) begins in text;
// npos when key does not occur.
std::size_t keyValueStart(const std::string& text, const std::string& key, std::string& value) {
    // The first occurrence counts, as plain text and not as a whole word, so the key must not also
    // occur earlier inside other text.
    const std::size_t keyPos = text.find(key);
    if (keyPos == std::string::npos) return std::string::npos;
    const std::size_t equals = text.find('=', keyPos);
    const std::size_t semicolon = text.find(';', keyPos);
    // A ";" before the "=" closes an entry without a value; the "=" belongs
    // to a later key, whose value must not be taken.
    std::size_t start = keyPos;
    // In "A=5; B=7" key A has "=" at 1 and ";" at 3, so the value is "5". In "A; B=5;" the ";" at
    // 1 comes before the "=" at 4, so start stays on the key and the value text is "A" itself.
    if (equals != std::string::npos && (semicolon == std::string::npos || equals < semicolon))
        start = equals + 1;
    const std::size_t end = semicolon == std::string::npos ? text.size() : semicolon;
    value = text.substr(start, end - start);
    return start;
}

// The throw tells a missing key from one whose value is empty. start is the offset in the whole
// text, which ValuePlace needs to name the place of a bad value.
std::string requireValueText(const std::string& text, const std::string& key, std::size_t& start) {
    std::string value;
    start = keyValueStart(text, key, value);
    if (start == std::string::npos) throw KeyNotFoundError(key);
    return value;
}

std::string requireValueText(const std::string& text, const std::string& key) {
    std::size_t start = 0;
    return requireValueText(text, key, start);
}

// Stops on the value piece, which begins at offset of the text place knows;
// the place named is that of its first word (a value may stand on the line
// after its "=").
[[noreturn]] void stopOnValue(const std::string& key, const std::string& problem, const ValuePlace& place,
                              const std::string& piece, std::size_t offset) {
    std::string where;
    if (place) {
        // For the piece "\n 12" the first word is at 2, so the place asked for is offset + 2. A
        // piece of blanks alone is reported at its own beginning.
        const std::size_t word = piece.find_first_not_of(" \t\r\n\f\v");
        where = place(offset + (word == std::string::npos ? 0 : word));
    }
    fatalError(DiagStream::current(), "FATAL: error in control file" + where + ", " + key + ": " + problem + "!",
               ErrorCode::MissingValue);
}

// The value's first word must be wholly a finite number of T's kind: a
// word ("abc"), a number glued to text ("2AT3"), "0.5" for an integer, "nan",
// "inf" or an overflow would otherwise pass as 0, as its leading part or as
// the type's limit, an ordinary-looking value.
template <typename T>
void requireFiniteNumber(const std::string& piece, const std::string& key, const ValuePlace& place,
                         std::size_t offset) {
    // Only the first word is judged; for "5 mm" that is "5", and the rest of the piece is not
    // looked at.
    std::size_t pos = 0;
    const std::string word = nextWord(piece, pos);
    const std::string problem = std::is_integral<T>::value ? strictIntProblem(word) : strictDoubleProblem(word);
    if (!problem.empty()) stopOnValue(key, problem, place, piece, offset);
}

template <typename T>
T readNumber(const std::string& piece, const std::string& key, const ValuePlace& place, std::size_t offset) {
    // The check has to come before the stream reads the piece, because the stream would take the
    // leading part of a word such as "2AT3" without complaint.
    requireFiniteNumber<T>(piece, key, place, offset);
    T number = 0;
    std::istringstream in(piece);
    in >> number;  // no number: 0
    // The limits that belong to the key are tested on the converted number, after its form has
    // been accepted. Both conditions end in the same stop, so a caller never receives a number
    // that failed one of them.
    const std::string problem = controlValueRangeProblem(key, static_cast<double>(number));
    if (!problem.empty()) stopOnValue(key, problem, place, piece, offset);
    return number;
}

template <typename T>
int readNumberList(const std::string& text, const std::string& key, std::vector<T>& list, const ValuePlace& place) {
    std::string value;
    const std::size_t start = keyValueStart(text, key, value);
    // A missing key is no error for a list: the result is 0 and the list keeps what it held.
    if (start == std::string::npos) return 0;
    std::vector<std::string> pieces;
    splitString(value, ListDelimiters, pieces);
    // The pieces are cut from the value in their order, unchanged, so each
    // is found after the one before.
    std::size_t at = 0;
    // For "K=3, 3;" the value starts at 2. The first "3" is found at 0 and moves at to 1, so the
    // second is found at 3 and reported at offset 5. Without the advance both would be reported at
    // the first place.
    for (const std::string& piece : pieces) {
        at = value.find(piece, at);
        if (!piece.empty()) list.push_back(readNumber<T>(piece, key, place, start + at));
        at += piece.size();
    }
    // New numbers are appended, so the count includes entries that were in the list before the
    // call.
    return static_cast<int>(list.size());
}

bool isWhite(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

bool findKeyValueText(const std::string& text, const std::string& key, std::string& value) {
    return keyValueStart(text, key, value) != std::string::npos;
}

// No key is involved: the first "=" of the text counts. A ";" is searched only behind it, so one
// standing earlier does not end the value. value is left alone when there is no "=".
bool valueAfterEquals(const std::string& text, std::string& value) {
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) return false;
    const std::size_t end = text.find(';', equals + 1);
    value = text.substr(equals + 1, end == std::string::npos ? std::string::npos : end - equals - 1);
    return true;
}

bool restAfterKeyEquals(const std::string& text, const std::string& key, std::string& value) {
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return false;
    // The search starts behind the key, so an "=" inside the key text is not taken for the
    // separator. The value then runs to the end of the text, with each ";" in it kept.
    const std::size_t equals = text.find('=', at + key.size());
    if (equals == std::string::npos) return false;
    value = text.substr(equals + 1);
    return true;
}

// An empty result means either that there is no "=" or that nothing follows it.
std::string textAfterEquals(const std::string& text) {
    const std::size_t p = text.find('=');
    return p == std::string::npos ? std::string() : text.substr(p + 1);
}

KeyNotFoundError::KeyNotFoundError(const std::string& key)
    : std::out_of_range("\"" + key + "\" not found"), missingKey(key) {}

// value is assigned only after the lookup and the checks, so it keeps its old content when the key
// is missing and KeyNotFoundError leaves the function.
void readKeyValueInt(const std::string& text, const std::string& key, int& value, const ValuePlace& place) {
    std::size_t start = 0;
    const std::string piece = requireValueText(text, key, start);
    value = readNumber<int>(piece, key, place, start);
}

void readKeyValueDouble(const std::string& text, const std::string& key, double& value, const ValuePlace& place) {
    std::size_t start = 0;
    const std::string piece = requireValueText(text, key, start);
    value = readNumber<double>(piece, key, place, start);
}

// The text is returned uncut, blanks included: "K= a b;" gives " a b". readKeyValueWord gives "a"
// for the same text.
void readKeyValueString(const std::string& text, const std::string& key, std::string& value) {
    value = requireValueText(text, key);
}

void readKeyValueWord(const std::string& text, const std::string& key, std::string& value) {
    std::istringstream in(requireValueText(text, key));
    // The extraction leaves its target alone when the value is blank, so the old content must be
    // cleared first. A missing key has thrown before this and leaves value as it was.
    value.clear();
    in >> value;
}

int readKeyValueDoubles(const std::string& text, const std::string& key, std::vector<double>& list,
                        const ValuePlace& place) {
    return readNumberList(text, key, list, place);
}

int readKeyValueInts(const std::string& text, const std::string& key, std::vector<int>& list,
                     const ValuePlace& place) {
    return readNumberList(text, key, list, place);
}

// Takes a block out of text, so that repeated calls walk through successive blocks. "{ab}c"
// returns "ab}", with the closing brace, and leaves "c". Without a closing brace the block runs to
// the end and text becomes empty. A text without "{" throws, with "{" as the missing key.
std::string readBraceBlock(std::string& text) {
    const std::size_t open = text.find('{');
    if (open == std::string::npos) throw KeyNotFoundError("{");
    const std::size_t close = text.find('}', open + 1);
    std::string block =
        close == std::string::npos ? text.substr(open + 1) : text.substr(open + 1, close - open);
    const std::size_t firstClose = text.find('}');
    if (firstClose == std::string::npos)
        text.clear();
    else
        text.erase(0, firstClose + 1);
    return block;
}

// Tokens are appended to list and the result is its whole size, so a caller that wants only the
// new tokens passes an empty list. A run of delimiters separates just once and yields no empty
// token.
int splitString(const std::string& text, const std::string& delimiters,
                std::vector<std::string>& list) {
    // When the caller splits at the quote itself, a quote can no longer hold a token together.
    const bool quotesGroup = delimiters.find('"') == std::string::npos;
    std::size_t pos = text.find_first_not_of(delimiters);
    // npos is larger than every text size, so this test also ends the loop when only delimiters
    // are left.
    while (pos < text.size()) {
        std::size_t tokenEnd;  // the character that ends the token
        if (quotesGroup && text[pos] == '"') {
            // A quote after a backslash is escaped, unless that backslash is
            // itself escaped by another one.
            tokenEnd = std::string::npos;
            for (std::size_t q = pos + 1; q < text.size(); ++q) {
                if (text[q] != '"') continue;
                const bool escaped = text[q - 1] == '\\' && !(q >= 2 && text[q - 2] == '\\');
                if (!escaped) {
                    tokenEnd = q;
                    break;
                }
            }
            // A quote that is never closed takes the rest of the text as one token, delimiters
            // included.
            if (tokenEnd == std::string::npos) {
                list.push_back(text.substr(pos));
                break;
            }
            // The token keeps both of its quotes; a caller that wants the bare text has to remove
            // them.
            list.push_back(text.substr(pos, tokenEnd - pos + 1));
        } else {
            tokenEnd = text.find_first_of(delimiters, pos);
            if (tokenEnd == std::string::npos) {
                list.push_back(text.substr(pos));
                break;
            }
            list.push_back(text.substr(pos, tokenEnd - pos));
        }
        // Steps over the character that ended the token. After a closing quote that need not be a
        // delimiter: "a"b gives the two tokens "a", with its quotes, and b.
        pos = text.find_first_not_of(delimiters, tokenEnd + 1);
    }
    return static_cast<int>(list.size());
}

// Quotes have no meaning here: a quoted "a b" counts as two words at blanks, where splitString
// makes one token of it.
int countWords(const std::string& text, const char* delimiters) {
    int count = 0;
    std::size_t pos = text.find_first_not_of(delimiters);
    while (pos != std::string::npos) {
        ++count;
        pos = text.find_first_of(delimiters, pos);
        if (pos == std::string::npos) break;
        pos = text.find_first_not_of(delimiters, pos);
    }
    return count;
}

// Since splitString does the cutting, a leading quoted text comes back whole, with its blanks and
// quotes.
std::string firstToken(const std::string& text) {
    std::vector<std::string> words;
    splitString(text, " \t\r\n", words);
    return words.empty() ? std::string() : words.front();
}

// pos is left just behind the word, so repeated calls walk through the text. When no word is left,
// pos becomes the text size and the result is empty, which can serve as the end of such a walk.
std::string nextWord(const std::string& text, std::size_t& pos) {
    const char* blanks = " \t\r\n\f\v";
    const std::size_t start = text.find_first_not_of(blanks, pos);
    if (start == std::string::npos) {
        pos = text.size();
        return std::string();
    }
    std::size_t end = text.find_first_of(blanks, start);
    if (end == std::string::npos) end = text.size();
    pos = end;
    return text.substr(start, end - start);
}

// The cast matters: isspace is undefined for negative values, which a plain char above 127 can
// have. The terminator is not white space, so the walk stops there at the latest.
const char* skipWhiteSpace(const char* s) {
    while (*s && std::isspace(static_cast<unsigned char>(*s))) ++s;
    return s;
}

// Looks only at the beginning: "-.5" and "3abc" pass, "-" and ".e" do not.
bool beginsWithNumber(const char* s) {
    if (*s == '+' || *s == '-') ++s;
    if (*s == '.') ++s;
    return std::isdigit(static_cast<unsigned char>(*s)) != 0;
}

void stripLeadingBlanks(std::string& text) {
    const std::size_t p = text.find_first_not_of(" \t");
    // A text of blanks alone is erased completely; a line end is not among the characters
    // stripped.
    text.erase(0, p == std::string::npos ? text.size() : p);
}

bool isBlankLine(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

bool leadingInt(const std::string& text, int& value) {
    const char* start = text.c_str();
    char* end = nullptr;
    // strtol reports an overflow only through errno and does not reset it on success, so an old
    // ERANGE would otherwise reject a good number.
    errno = 0;
    const long v = std::strtol(start, &end, 10);
    // Where long has 64 bits, 3000000000 passes strtol and is caught by the int limits. Text
    // behind the digits is accepted: "12abc" gives 12.
    if (end == start || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

bool leadingDouble(const std::string& text, double& value) {
    const char* start = text.c_str();
    char* end = nullptr;
    const double v = std::strtod(start, &end);
    // strtod accepts "nan" and "inf" and turns an overflow into infinity; the finite test refuses
    // all three and leaves value untouched.
    if (end == start || !std::isfinite(v)) return false;
    value = v;
    return true;
}

// Lists the kinds of the arguments that a scan with this format stores, in their order, so that
// entry i belongs to the stored argument i. "%d %*s %lf" gives Int and Double. A null format gives
// an empty list.
std::vector<ScanTarget> scanTargets(const char* format) {
    std::vector<ScanTarget> kinds;
    for (const char* p = format ? format : ""; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        // "%*d" reads a field but stores nothing; an entry for it would shift the kinds of the
        // arguments behind it.
        const bool stored = *p != '*';
        if (!stored) ++p;
        while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
        int longs = 0;
        bool half = false;
        // "l" counts one, "L" and "q" count two: "%lf" has 1 and is a Double, "%Lf" has 2 and is a
        // LongDouble, "%lld" has 2 and is a LongLong.
        for (; *p == 'l' || *p == 'L' || *p == 'h' || *p == 'q'; ++p) {
            if (*p == 'h') half = true;
            else longs += (*p == 'l') ? 1 : 2;
        }
        // This exit must stay before the strchr tests: strchr also finds the terminator of its
        // list, so a format ending here would be taken for an integer conversion.
        if (!*p) break;
        ScanTarget kind = ScanTarget::Other;
        if (std::strchr("diuoxX", *p)) {
            kind = half ? ScanTarget::Short
                 : longs == 0 ? ScanTarget::Int
                 : longs == 1 ? ScanTarget::Long
                              : ScanTarget::LongLong;
        } else if (std::strchr("eEfFgGaA", *p)) {
            kind = longs == 0 ? ScanTarget::Float : longs == 1 ? ScanTarget::Double : ScanTarget::LongDouble;
        } else if (*p == '[') {
            // A scan set may hold "]" first; it ends at the next "]".
            if (p[1] == ']') ++p;
            while (p[1] && p[1] != ']') ++p;
            // Leaves p on the closing "]", which the loop then steps over. In an unclosed set p
            // stays on the last character and the loop ends at the terminator.
            if (p[1]) ++p;
        }
        if (stored) kinds.push_back(kind);
    }
    return kinds;
}

namespace {

std::string notFinite(const std::string& word) {
    return "value " + (word.empty() ? std::string("?") : word) + " is not a finite number";
}

// The number word begins with, as the floating-point reader sees it; NaN
// when it begins with none.
double numberOfWord(const std::string& word) {
    const char* start = word.c_str();
    char* end = nullptr;
    const double v = std::strtod(start, &end);
    return end == start ? std::nan("") : v;
}

}  // namespace

// target must point to an object of the type kind names, since it is read through a cast. Floating
// kinds are judged by the stored value; integer kinds by the word, because a stored integer no
// longer shows that the number was too large.
std::string scannedValueProblem(ScanTarget kind, const void* target, const std::string& word) {
    double lowest = 0.0, highest = 0.0;
    switch (kind) {
        case ScanTarget::Float:
            return std::isfinite(*static_cast<const float*>(target)) ? std::string() : notFinite(word);
        case ScanTarget::Double:
            return std::isfinite(*static_cast<const double*>(target)) ? std::string() : notFinite(word);
        case ScanTarget::LongDouble:
            return std::isfinite(*static_cast<const long double*>(target)) ? std::string() : notFinite(word);
        case ScanTarget::Short: lowest = SHRT_MIN; highest = SHRT_MAX; break;
        case ScanTarget::Int: lowest = INT_MIN; highest = INT_MAX; break;
        case ScanTarget::Long: lowest = static_cast<double>(LONG_MIN); highest = static_cast<double>(LONG_MAX); break;
        case ScanTarget::LongLong:
            lowest = static_cast<double>(LLONG_MIN);
            highest = static_cast<double>(LLONG_MAX);
            break;
        case ScanTarget::Other: return std::string();
    }
    const double v = numberOfWord(word);
    // "40000" for a Short is above 32767 and gives a problem text. A word that begins with no
    // number gives NaN and passes, as this test concerns the range alone.
    if (std::isnan(v) || (v >= lowest && v <= highest)) return std::string();
    return "value " + word + " does not fit an integer";
}

// A line longer than maxChars comes in pieces: with a limit of 4, "abcdef\n" gives "abcd" and then
// "ef\n". A piece without "\n" is therefore either cut by the limit or the end of the file, and
// callers that count lines must count the "\n".
bool readControlLine(FILE* file, std::string& line, std::size_t maxChars) {
    line.clear();
    int c = 0;
    // The size is tested before the read; the other way round, a character would be taken from the
    // file and lost at the limit.
    while (line.size() < maxChars && (c = std::fgetc(file)) != EOF) {
        line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return !line.empty();
}

bool readControlLineDroppingCR(FILE* file, std::string& line) {
    char buffer[CONTROL_LINE_CHARS + 2];  // 2400 characters and the terminator
    if (std::fgets(buffer, sizeof buffer, file) == nullptr) return false;
    line = buffer;
    const std::size_t n = line.size();
    // Only the "\r" goes and the "\n" stays, so "ab\r\n" becomes "ab\n" and the line end can still
    // be seen.
    if (n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n') line.erase(n - 2, 1);
    return true;
}

bool readNonBlankLine(FILE* file, std::string& line) {
    bool newline = false;
    while (readWholeLine(file, line, TrailingCR::Keep, &newline)) {
        if (line.find_first_not_of(" \t\r\f\v") != std::string::npos) return true;
        // Blank text with no newline behind it ends the search; blank lines that do have one are
        // passed over.
        if (!newline) return false;
    }
    return false;
}

void skipRestOfLine(FILE* file) {
    int c = 0;
    while ((c = std::fgetc(file)) != EOF && c != '\n') {
    }
}

// Leading white space, line ends included, is consumed, so the word may come from a later line.
// False means that the file ended before a word began.
bool readWord(FILE* file, std::string& word) {
    word.clear();
    int c = 0;
    while ((c = std::fgetc(file)) != EOF && isWhite(c)) {
    }
    while (c != EOF && !isWhite(c)) {
        word.push_back(static_cast<char>(c));
        c = std::fgetc(file);
    }
    // The character that ended the word stays in the file, as a scan leaves it.
    if (c != EOF) std::ungetc(c, file);
    return !word.empty();
}

bool leftOutOfControlCopy(const std::string& line) {
    // The added blank puts the first character of the line at index 1 and guarantees a character
    // before "#", even when "#" opens the line.
    std::string work = " " + line;
    const std::size_t n = work.size();
    if (n >= 2 && work[n - 1] == '\n' && work[n - 2] == '\r') work.erase(n - 2, 1);
    // As the preprocessing cuts a comment: the character before "#" becomes
    // the line end.
    const std::size_t hash = work.find('#');
    // "#x\n" shrinks to a lone line end of size 1 and is left out below. "a #c\n" becomes " a\n"
    // and stays.
    if (hash != std::string::npos) {
        work[hash - 1] = '\n';
        work.resize(hash);
    }
    // An empty line has size 2 here, the added blank and its "\n", and so stays in the copy. A "$"
    // counts only as the very first character, while "$set" may stand anywhere in what is left of
    // the line.
    return work.size() < 2 || (work[1] == '$' && work.find("$set") != std::string::npos);
}

namespace {
bool pathExists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}
}  // namespace

// Looks for a line of the copy that explains why openedName was not found: its first word ends the
// name and the next word continues it to something that exists. The result is empty when nothing
// fits or the copy cannot be opened.
std::string blankInFileNameHint(const std::string& controlCopy, const std::string& openedName) {
    if (controlCopy.empty() || openedName.empty()) return std::string();
    FILE* file = std::fopen(controlCopy.c_str(), "rb");
    if (!file) return std::string();
    std::string line, hint;
    long number = 0;
    while (hint.empty() && readControlLine(file, line)) {
        if (!line.empty() && line.back() == '\n') ++number;
        std::istringstream words(line);
        std::string first, next;
        if (!(words >> first >> next)) continue;
        // Compares the end of the name only, because a folder may have been put in front: "/d/my"
        // fits the first word "my".
        if (first.size() > openedName.size() ||
            openedName.compare(openedName.size() - first.size(), first.size(), first) != 0)
            continue;
        // The name as the user meant it, up to the first folder after the
        // blank when the rest is a path.
        const std::string joined = openedName + " " + next;
        const std::size_t slash = joined.find('/', openedName.size() + 1);
        // For "/d/my" and the next word "maps/a.asc", "/d/my maps/a.asc" is tried first and then
        // the folder "/d/my maps". The folder is enough, since the file inside may itself be
        // missing. If neither exists, the second word is taken as an ordinary field.
        if (!pathExists(joined) && !(slash != std::string::npos && pathExists(joined.substr(0, slash)))) continue;
        std::string userFile = controlCopy;
        long userLine = number;
        std::string sourceName;
        long sourceLine = 0;
        // If the line cannot be traced back, the hint names the copy and its own line instead.
        if (controlFileLineOfCopy(controlCopy, number, sourceName, sourceLine)) {
            userFile = sourceName;
            userLine = sourceLine;
        }
        hint = "\n(line " + std::to_string(userLine) + " of the control file " + userFile + " names \"" + first +
               " " + next + "\": a file name in the control file ends at the first blank, so a name with a blank "
               "cannot be given there; rename the file or folder, or give a link to it whose name has no blank)";
    }
    std::fclose(file);
    return hint;
}

// Undoes the naming of the copy: "run.ctl.intern.123.tmp" loses ".tmp", then ".123", then
// ".intern", which leaves "run.ctl". A name of another form gives false. fileName and line are set
// only on success.
bool controlFileLineOfCopy(const std::string& copyName, long copyLine, std::string& fileName, long& line) {
    std::string source = copyName;
    const std::string tmp = ".tmp";
    if (source.size() > tmp.size() && source.compare(source.size() - tmp.size(), tmp.size(), tmp) == 0) {
        // "<file>.intern.<process>.tmp"
        source.erase(source.size() - tmp.size());
        const std::size_t dot = source.rfind('.');
        if (dot == std::string::npos || dot + 1 == source.size() ||
            source.find_first_not_of("0123456789", dot + 1) != std::string::npos)
            return false;
        source.erase(dot);
    }
    const std::string intern = ".intern";
    if (copyLine < 1 || source.size() <= intern.size() ||
        source.compare(source.size() - intern.size(), intern.size(), intern) != 0)
        return false;
    source.erase(source.size() - intern.size());
    FILE* file = std::fopen(source.c_str(), "rb");
    if (!file) return false;
    // The same pieces the preprocessing reads; the copy's lines are the
    // pieces it keeps.
    long copied = 0, sourceLine = 1;
    std::string piece;
    bool found = false;
    while (readControlLine(file, piece)) {
        const bool kept = !leftOutOfControlCopy(piece);
        if (kept && copied == copyLine - 1) {
            found = true;
            break;
        }
        const bool ends = piece.back() == '\n';
        // Only a piece with a line end advances the counts, so a long line read in several pieces
        // counts once. piece is never empty here, which back() above relies on.
        if (kept && ends) ++copied;
        if (ends) ++sourceLine;
    }
    std::fclose(file);
    if (!found) return false;
    fileName = source;
    line = sourceLine;
    return true;
}

long lineOfFilePosition(FILE* file, long position) {
    const long here = std::ftell(file);
    if (position <= 0 || here < 0 || std::fseek(file, 0, SEEK_SET) != 0) return 0;
    long line = 1;
    for (long k = 0; k < position - 1; ++k) {
        const int ch = std::fgetc(file);
        if (ch == EOF) break;
        if (ch == '\n') ++line;
    }
    // The caller's reading position is restored, so a message can ask for the line in the middle
    // of reading.
    std::fseek(file, here, SEEK_SET);
    return line;
}

uint32_t findSubstringOffset(const char* text, const char* pattern) {
    if (!text || !pattern) return 0;
    const char* found = std::strstr(text, pattern);
    return found ? static_cast<uint32_t>(found - text) : 0;
}

// lastOffset counts from first to the last character kept, so "abcdef" with first 2 and lastOffset
// 1 becomes "cd". Negative arguments leave the text unchanged; a start at or behind its end
// empties it.
char* cutSubstringInPlace(char* text, int first, int lastOffset) {
    if (!text || first < 0 || lastOffset < 0) return text;
    const std::size_t length = std::strlen(text);
    const std::size_t start = static_cast<std::size_t>(first);
    if (start >= length) {
        text[0] = '\0';
        return text;
    }
    const std::size_t wanted = static_cast<std::size_t>(lastOffset) + 1;
    const std::size_t kept = std::min({wanted, length - start, CutLimit});
    // Source and target overlap in the same buffer, which memcpy does not allow. kept is at most
    // length - start, so the terminator below stays within the old text.
    std::memmove(text, text + start, kept);
    text[kept] = '\0';
    return text;
}
