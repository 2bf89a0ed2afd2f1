#include "routing/RoutingDescription.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <sstream>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "routing/ControlPlace.h"

int countMarker(const std::string& text, const char* marker) {
    int count = 0;
    std::size_t at = text.find(marker);
    while (at != std::string::npos) {
        count++;
        at = text.find(marker, at + 1);
    }
    return count;
}

namespace {

constexpr int MaxJoinedCodes = 9;
constexpr std::size_t MaxModeWord = 19;
constexpr std::size_t MaxInflowFileName = 299;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Reads a description entry by entry: a marker, its code, and its values,
// inside parentheses or bare; an entry ends where the next marker stands.
// Whatever cannot be read whole stops the run with the description and the
// control-file line it stands on.
class Reader {
public:
    Reader(const std::string& text, int number, const std::vector<DescriptionLine>& lines,
           DiagStream* diag)
        : text(text), number(number), lines(lines), diag(diag) {}

    void skipBlanks() {
        while (pos < text.size() && isBlank(text[pos])) pos++;
    }
    bool atEnd() {
        skipBlanks();
        return pos >= text.size();
    }
    // The marker standing at the position, or nullptr.
    const char* marker() {
        skipBlanks();
        for (const char* m : {"SUMTRIB", "TG", "OL", "ZL", "AL", "SP"})
            if (text.compare(pos, std::strlen(m), m) == 0) {
                pos += std::strlen(m);
                return m;
            }
        return nullptr;
    }
    int readInt(const std::string& what) {
        skipBlanks();
        const char* start = text.c_str() + pos;
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol(start, &end, 10);
        if (end == start || errno != 0 || v < -2147483647L || v > 2147483647L ||
            (*end != '\0' && !isBlank(*end) && *end != '(' && *end != '&'))
            fail("no whole number for the " + what, pos);
        pos += static_cast<std::size_t>(end - start);
        return static_cast<int>(v);
    }
    bool take(char c) {
        skipBlanks();
        if (pos < text.size() && text[pos] == c) {
            pos++;
            return true;
        }
        return false;
    }
    // Where the entry that begins at or after from ends: at the next
    // marker, or at the end of the description.
    std::size_t entryEnd(std::size_t from) const {
        std::size_t end = text.size();
        for (const char* m : {"SUMTRIB", "TG", "OL", "ZL", "AL", "SP"}) end = std::min(end, text.find(m, from));
        return end;
    }
    std::size_t skip(std::size_t at, std::size_t to) const {
        while (at < to && isBlank(text[at])) at++;
        return at;
    }
    // Free text behind an entry's values, passed over as the comments of
    // the control file are; a "=" there is a value too many, and
    // parentheses must close what they open.
    void freeText(std::size_t from, std::size_t to, const std::string& entry) {
        int depth = 0;
        for (std::size_t k = from; k < to; k++) {
            if (text[k] == '=')
                fail("a value (\"=\") behind the values of the " + entry + ", which takes no more", k);
            if (text[k] == '(') depth++;
            if (text[k] == ')' && --depth < 0)
                fail("a \")\" that closes no \"(\" in the " + entry, k);
        }
        if (depth > 0) fail("a \"(\" that is not closed in the " + entry, from);
    }
    // The values of an entry in [from, to): inside parentheses when the
    // first character opens one (it must close), else up to the word behind
    // the last "=". outer: an inflow's parenthesis opened before its mode,
    // which may close behind the values or stay open. The position moves to
    // the end of the entry.
    std::string values(std::size_t from, std::size_t to, const std::string& entry, bool outer,
                       std::size_t& bodyStart) {
        from = skip(from, to);
        std::size_t after;
        std::string b;
        if (from < to && text[from] == '(') {
            const std::size_t close = text.find(')', from + 1);
            if (close == std::string::npos || close >= to)
                fail("the " + entry + " has no closing parenthesis", from);
            bodyStart = from + 1;
            b = text.substr(bodyStart, close - bodyStart);
            after = close + 1;
            bare = false;
        } else {
            bare = true;
            bodyStart = from;
            std::size_t end = from;
            const std::size_t eq = text.rfind('=', to - 1);
            if (to > from && eq != std::string::npos && eq >= from) {
                end = skip(eq + 1, to);
                while (end < to && !isBlank(text[end]) && text[end] != ',' && !(outer && text[end] == ')')) end++;
            }
            b = text.substr(from, end - from);
            after = end;
        }
        if (outer) {
            after = skip(after, to);
            if (after < to && text[after] == ')') after++;
        }
        freeText(after, to, entry);
        pos = to;
        return b;
    }
    // The text of an abstraction or reservoir entry in [from, to), read by
    // its own object: inside its parentheses, or bare to the entry's end.
    std::string entryText(std::size_t from, std::size_t to, const std::string& entry) {
        const std::size_t first = skip(from, to);
        if (first < to && text[first] == '(') {
            const std::size_t close = text.find(')', first + 1);
            if (close == std::string::npos || close >= to)
                fail("the " + entry + " has no closing parenthesis", first);
            freeText(close + 1, to, entry);
            pos = to;
            return text.substr(from, close - from);
        }
        int depth = 0;
        for (std::size_t k = first; k < to; k++) {
            if (text[k] == '(') depth++;
            if (text[k] == ')' && --depth < 0) fail("a \")\" that closes no \"(\" in the " + entry, k);
        }
        if (depth > 0) fail("a \"(\" that is not closed in the " + entry, first);
        pos = to;
        return text.substr(from, to - from);
    }
    std::size_t position() const { return pos; }

    // The description and the control-file line holding the text position.
    EntryPlace placeOf(std::size_t at) const {
        std::ostringstream m;
        m << "routing description " << number;
        if (codeKnown) m << " (TG " << code << ")";
        EntryPlace p;
        p.description = m.str();
        if (lines.empty()) return p;
        p.line = lines[lineIndex(at)].number;
        p.controlFileName = controlFileName ? controlFileName : "";
        return p;
    }
    std::string place(std::size_t at) const { return placeOf(at).text(); }
    // The same with the text of that line (the whole text without lines).
    std::string where(std::size_t at) const {
        if (lines.empty()) return place(at) + ":\n" + text;
        const std::size_t k = lineIndex(at);
        const std::size_t stop = k + 1 < lines.size() ? lines[k + 1].offset : text.size();
        return place(at) + ":\n" + text.substr(lines[k].offset, stop - lines[k].offset);
    }
    void warn(const std::string& what, std::size_t at) const {
        if (diag) *diag << "WARNING: " << what << " in " << place(at) << "[end-entry]";
    }
    // A message of its own wording, with the place on the lines below it.
    [[noreturn]] void stop(const std::string& message, int errorCode, std::size_t at) {
        const bool broken = !message.empty() && message.back() == '\n';
        fatalError(diag, message + (broken ? "" : "\n") + "in " + where(at), errorCode);
    }
    [[noreturn]] void fail(const std::string& what, std::size_t at,
                           int errorCode = ErrorCode::RoutingDescription) {
        std::ostringstream m;
        m << "FATAL: " << what << " in " << where(at);
        fatalError(diag, m.str(), errorCode);
    }

    int code = 0;  // the routed subbasin, once read
    bool codeKnown = false;
    bool bare = false;  // the last values read stood without parentheses
    const char* controlFileName = nullptr;

private:
    std::size_t lineIndex(std::size_t at) const {
        std::size_t k = 0;
        while (k + 1 < lines.size() && lines[k + 1].offset <= at) k++;
        return k;
    }

    const std::string& text;
    int number;
    const std::vector<DescriptionLine>& lines;
    DiagStream* diag;
    std::size_t pos = 0;
};

std::string trimmed(const std::string& t) {
    const std::size_t a = t.find_first_not_of(" \t");
    if (a == std::string::npos) return std::string();
    return t.substr(a, t.find_last_not_of(" \t") - a + 1);
}

// True for a word that is wholly a number.
bool isNumberWord(const std::string& w) {
    if (w.empty()) return false;
    char* end = nullptr;
    std::strtod(w.c_str(), &end);
    return *end == '\0';
}

struct ValueItem {
    std::string name;  // what stands before the "=", which only names the value
    double value = 0;
    std::size_t at = 0;  // text position of the item
};

// "name = value, name = value ...": the values in their order, each the
// number behind an "=", separated by blanks or one comma. The names mean
// nothing to the reading; whatever cannot be read whole (a value that is
// no finite number, a number glued to text, a number without "=", an empty
// item) stops the run.
std::vector<ValueItem> entryValues(Reader& r, const std::string& body, std::size_t bodyStart,
                                   const std::string& entry) {
    std::vector<ValueItem> items;
    std::size_t p = 0;
    auto blanks = [&] {
        while (p < body.size() && isBlank(body[p])) p++;
    };
    blanks();
    while (p < body.size()) {
        const std::size_t start = p;
        const std::size_t eq = body.find('=', p);
        const std::string name = trimmed(body.substr(p, eq == std::string::npos ? std::string::npos : eq - p));
        if (eq == std::string::npos || name.find(',') != std::string::npos)
            r.fail("\"" + trimmed(body.substr(p, body.find(',', p) - p)) + "\" is no \"name = value\" of the " +
                       entry,
                   bodyStart + start);
        {
            std::istringstream words(name);
            std::string first;
            if (words >> first && isNumberWord(first))
                r.fail("the number " + first + " stands without its \"=\" in the " + entry, bodyStart + start);
        }
        p = eq + 1;
        blanks();
        const char* from = body.c_str() + p;
        char* end = nullptr;
        const double v = std::strtod(from, &end);
        std::size_t wordEnd = p;
        while (wordEnd < body.size() && !isBlank(body[wordEnd]) && body[wordEnd] != ',') wordEnd++;
        const std::string word = body.substr(p, wordEnd - p);
        const std::string label = name.empty() ? std::string("value ") + std::to_string(items.size() + 1)
                                               : name;
        if (end == from || !std::isfinite(v) || static_cast<std::size_t>(end - from) != word.size())
            r.fail("the value \"" + word + "\" of " + label + " in the " + entry + " is no finite number",
                   bodyStart + start);
        p = wordEnd;
        items.push_back(ValueItem{name, v, bodyStart + start});
        blanks();
        if (p < body.size() && body[p] == ',') {
            p++;
            blanks();
            if (p >= body.size() || body[p] == ',')
                r.fail("a \",\" without a value behind it in the " + entry, bodyStart + p);
        }
    }
    return items;
}

// Values by position: the entry must give as many as it takes, and a name
// the program's own files use for one value must not stand at the place of
// another (a file written with those names in another order would else be
// read with its values exchanged).
void checkValueCount(Reader& r, const std::vector<ValueItem>& items, std::size_t bodyStart,
                     const std::vector<const char*>& names, const std::string& entry,
                     const char* takes) {
    if (items.size() != names.size()) {
        std::ostringstream m;
        m << "the " << entry << " gives " << items.size() << " value(s)"
          << (r.bare ? "" : " inside its parentheses") << ", it takes " << takes;
        r.fail(m.str(), bodyStart);
    }
    for (std::size_t k = 0; k < items.size(); k++)
        for (std::size_t j = 0; j < names.size(); j++)
            if (j != k && items[k].name == names[j]) {
                std::ostringstream m;
                m << "\"" << names[j] << "\" stands as value " << k + 1 << " of the " << entry
                  << ", where value " << k + 1 << " is " << names[k]
                  << " (the values count by their position: ";
                for (std::size_t n = 0; n < names.size(); n++) m << (n ? ", " : "") << names[n];
                m << ")";
                r.fail(m.str(), items[k].at);
            }
}

// The ten channel values in their order, with their physical range:
// storage constants in h, widths and depth in m, Strickler coefficients in
// m^(1/3)/s, slope in m/m, length in m, catchment area in km². The upper
// ends lie beyond any river (a main channel of 10 km, a flood plain of
// 100 km, a reach of 1000 km, the largest basin on earth); a value past
// them is a typing error and can build delay lines of millions of
// values. A value not above 0 takes the default.
struct ChannelValue {
    const char* name;  // as the program's own files name it
    const char* meaning;
    double upper;
    const char* unit;
    const char* fallback;  // the default, as the warning shows it
};
const ChannelValue ChannelValues[] = {
    {"kh", "storage constant of the main channel", 1e4, "h", "0.01 h"},
    {"kv", "storage constant of the flood plain", 1e4, "h", "0.01 h"},
    {"Bm", "width of the main channel", 1e4, "m", "0.1 m"},
    {"Bv", "width of the flood plains", 1e5, "m", "0.1 m"},
    {"Tm", "depth of the main channel", 100, "m", "0.1 m"},
    {"Mm", "Strickler coefficient of the main channel", 200, "m^(1/3)/s", "1 m^(1/3)/s"},
    {"Mv", "Strickler coefficient of the flood plain", 200, "m^(1/3)/s", "1 m^(1/3)/s"},
    {"I", "slope", 1, "m/m", "0.001 m/m (root 0.0316)"},
    {"L", "channel length", 1e6, "m", "1 m"},
    {"AE", "catchment area of the channel", 1e7, "km2", "1e-06 km2"}};

void readChannelValues(Reader& r, const std::string& body, std::size_t bodyStart,
                       const std::string& entry, ChannelParameters& p) {
    std::vector<const char*> names;
    for (const ChannelValue& c : ChannelValues) names.push_back(c.name);
    const std::vector<ValueItem> items = entryValues(r, body, bodyStart, entry);
    checkValueCount(r, items, bodyStart, names, entry, "ten (kh, kv, Bm, Bv, Tm, Mm, Mv, I, L, AE)");
    std::vector<double> v(items.size());
    for (std::size_t k = 0; k < items.size(); k++) {
        v[k] = items[k].value;
        const ChannelValue& c = ChannelValues[k];
        std::ostringstream m;
        m << "value " << k + 1 << " (" << c.meaning;
        if (!items[k].name.empty()) m << ", " << items[k].name;
        m << " = " << v[k] << ") of the " << entry;
        if (!(v[k] > 0)) {
            m << " is not above 0 and takes its default " << c.fallback;
            r.warn(m.str(), items[k].at);
        } else if (v[k] > c.upper) {
            m << " lies above " << c.upper << " " << c.unit << ", beyond any river";
            r.fail(m.str(), items[k].at, ErrorCode::RoutingSubbasinCode);
        }
    }
    p.storageMain = v[0];
    p.storageFlood = v[1];
    p.widthMain = v[2];
    p.widthFlood = v[3];
    p.depthMain = v[4];
    p.kstMain = v[5];
    p.kstFlood = v[6];
    p.slope = v[7];
    p.length = v[8];
    p.area = v[9];
}

bool isSubbasinCode(int code, const DescriptionLimits& limits) {
    if (code < 0 || code > limits.maxZoneCode) return false;
    const int index = limits.zoneIndex[code];
    return index >= 1 && index <= limits.subbasinCount;
}

void checkTributary(Reader& r, std::size_t at, int code, int tg, int entry, bool lineBreak,
                    const DescriptionLimits& limits) {
    if (!isSubbasinCode(code, limits)) {
        std::ostringstream m;
        m << "FATAL: there cant be a tributary with code " << code
          << " for no subbasin (according to zones)" << (lineBreak ? "\n" : "");
        r.stop(m.str(), ErrorCode::RoutingSubbasinCode, at);
    }
    if (code == tg) {
        std::ostringstream m;
        m << "FATAL: subbasin " << tg << ": code of tributary " << entry << " (" << code
          << ") is equal to subbasin code!\nIt is not allowed to rout the outflow of a subbasin "
             "back into \nthe same subbasin. Use a reservoir instead."
          << (lineBreak ? "\n" : "");
        r.stop(m.str(), ErrorCode::RoutingSubbasinCode, at);
    }
}

// The mode part of an inflow entry: "mode = constant 0.5", "mode = extern
// file row column" or "mode = intern" (any name before the "=").
void readInflowMode(Reader& r, const std::string& part, std::size_t at, ChannelEntry& c) {
    const std::string entry = "inflow entry ZL " + std::to_string(c.code);
    const std::size_t eq = part.find('=');
    if (eq == std::string::npos) r.fail("the " + entry + " gives no \"=\" before its mode word", at);
    std::istringstream in(part.substr(eq + 1));
    std::string word;
    if (!(in >> word)) r.fail("no mode word in the " + entry, at);
    if (word.size() > MaxModeWord) {
        std::ostringstream m;
        m << "the mode word of the " << entry << " is longer than " << MaxModeWord
          << " characters: " << word;
        r.fail(m.str(), at, ErrorCode::RoutingLineTooLong);
    }
    std::vector<std::string> rest;
    for (std::string w; in >> w;) rest.push_back(w);
    auto wholeNumber = [&](const std::string& w, bool integer, const std::string& what) {
        char* end = nullptr;
        const double v = integer ? static_cast<double>(std::strtol(w.c_str(), &end, 10))
                                 : std::strtod(w.c_str(), &end);
        if (w.empty() || *end != '\0' || !std::isfinite(v) || (integer && std::fabs(v) > 2e9))
            r.fail("\"" + w + "\" is no whole number for the " + what + " of the " + entry, at);
        return v;
    };
    std::size_t expected = 0;
    if (word == "constant") {
        c.mode = InflowConstant;
        expected = 1;
    } else if (word == "extern") {
        c.mode = InflowExtern;
        expected = 3;
    } else if (word == "intern") {
        c.mode = InflowIntern;
    } else {
        std::ostringstream m;
        m << "FATAL: the modus \"" << word << "\" is not supported for inflow " << c.code;
        r.stop(m.str(), ErrorCode::RoutingInflowNumber, at);
    }
    if (c.mode == InflowExtern && !rest.empty() && rest[0].size() > MaxInflowFileName) {
        std::ostringstream m;
        m << "the file name of the " << entry << " is longer than " << MaxInflowFileName
          << " characters: " << rest[0];
        r.fail(m.str(), at, ErrorCode::RoutingLineTooLong);
    }
    if (rest.size() != expected) {
        std::ostringstream m;
        m << "the mode \"" << word << "\" of the " << entry << " takes " << expected
          << " value(s), the entry gives " << rest.size();
        r.fail(m.str(), at);
    }
    if (c.mode == InflowConstant) {
        c.constant = wholeNumber(rest[0], false, "constant inflow");
        // A discharge below 0 would take water out of the routing.
        if (!(c.constant >= 0.0 && c.constant < 1e15)) {
            std::ostringstream m;
            m << "the constant inflow " << c.constant << " m3/s of the " << entry
              << " is negative or too large";
            r.fail(m.str(), at, ErrorCode::RoutingInflowNumber);
        }
    }
    if (c.mode == InflowExtern) {
        c.fileName = rest[0];
        c.startRow = static_cast<int>(wholeNumber(rest[1], true, "start row"));
        c.column = static_cast<int>(wholeNumber(rest[2], true, "column"));
    }
}

}  // namespace

ParsedDescription parseRoutingDescription(const std::string& text, int number,
                                          const DescriptionLimits& limits, DiagStream* diag,
                                          const std::vector<DescriptionLine>& lines) {
    ParsedDescription d;
    d.olCount = countMarker(text, "OL");
    d.sumtribCount = countMarker(text, "SUMTRIB");
    d.ampersandCount = countMarker(text, "&");
    d.zlCount = countMarker(text, "ZL");
    d.alCount = countMarker(text, "AL");
    d.spCount = countMarker(text, "SP");
    Reader r(text, number, lines, diag);
    r.controlFileName = limits.controlFileName;

    std::vector<ChannelEntry> tributaries, joined, inflows;
    int joinedCodeCount = 0;
    bool haveTG = false;
    while (!r.atEnd()) {
        const std::size_t at = r.position();
        const char* m = r.marker();
        if (!m)
            r.fail("text that is no entry (TG, OL, SUMTRIB, ZL, AL or SP with its values)", at);
        const std::string marker = m;
        if (marker == "TG") {
            if (haveTG) r.fail("a second TG entry", at);
            haveTG = true;
            d.code = r.readInt("code of the routed subbasin (TG)");
            if (!isSubbasinCode(d.code, limits)) {
                std::ostringstream msg;
                msg << "FATAL: there is no subbasin with code " << d.code;
                r.stop(msg.str(), ErrorCode::RoutingSubbasinCode, at);
            }
            r.code = d.code;
            r.codeKnown = true;
            std::size_t bodyStart = 0;
            const std::string body =
                r.values(r.position(), r.entryEnd(r.position()), "TG entry", false, bodyStart);
            const std::vector<ValueItem> v = entryValues(r, body, bodyStart, "TG entry");
            checkValueCount(r, v, bodyStart, {"AE", "AErel"}, "TG entry",
                            "two (the area AE and the factor AErel)");
            d.area = v[0].value;
            d.factor = v[1].value;
            if (!(d.area > 0)) r.fail("the area of the TG entry must be greater than 0", v[0].at,
                                      ErrorCode::RoutingSubbasinCode);
            if (d.area > 1e7) {
                std::ostringstream msg;
                msg << "the area " << d.area
                    << " of the TG entry lies above 1e+07 km2, beyond any river";
                r.fail(msg.str(), v[0].at, ErrorCode::RoutingSubbasinCode);
            }
            // Every flow of the description is divided by its factor.
            if (!(d.factor > 0)) {
                std::ostringstream msg;
                msg << "the factor " << d.factor << " of the TG entry must be greater than 0";
                r.fail(msg.str(), v[1].at, ErrorCode::RoutingSubbasinCode);
            }
            continue;
        }
        if (!haveTG) r.fail("an entry before the TG entry", at);
        if (marker == "OL" || marker == "SUMTRIB") {
            ChannelEntry c;
            c.kind = marker == "OL" ? ChannelKind::Tributary : ChannelKind::JoinedTributaries;
            c.code = r.readInt("code of a " + marker + " entry");
            const int entry = static_cast<int>(tributaries.size() + joined.size()) + 1;
            checkTributary(r, at, c.code, d.code, entry, marker == "OL", limits);
            while (marker == "SUMTRIB" && r.take('&')) {
                if (static_cast<int>(c.joinedCodes.size()) >= MaxJoinedCodes) {
                    std::ostringstream msg;
                    msg << "a SUMTRIB entry joins more than " << MaxJoinedCodes
                        << " further subbasins";
                    r.fail(msg.str(), at, ErrorCode::RoutingSubbasinCode);
                }
                const int code = r.readInt("code after \"&\"");
                checkTributary(r, at, code, d.code, entry, false, limits);
                c.joinedCodes.push_back(code);
            }
            joinedCodeCount += static_cast<int>(c.joinedCodes.size());
            const std::string name = marker + " " + std::to_string(c.code) + " entry";
            std::size_t bodyStart = 0;
            const std::string body = r.values(r.position(), r.entryEnd(r.position()), name, false, bodyStart);
            readChannelValues(r, body, bodyStart, name, c.parameters);
            c.place = r.placeOf(at);
            (marker == "OL" ? tributaries : joined).push_back(c);
        } else if (marker == "ZL") {
            ChannelEntry c;
            c.kind = ChannelKind::Inflow;
            c.code = r.readInt("inflow number (ZL)");
            if (c.code > limits.inflowCount) {
                std::ostringstream msg;
                msg << "FATAL: there is/are only " << limits.inflowCount
                    << " inflow(s) for the entire basin,\n but the codes ranges from 1 to at least "
                    << c.code << "! in " << limits.moduleName;
                r.stop(msg.str(), ErrorCode::RoutingInflowNumber, at);
            }
            // An inflow number outside 1..inflows would share a subbasin's
            // slot, a repeated one another inflow's series.
            if (c.code < 1) {
                std::ostringstream msg;
                msg << "inflow number " << c.code << " is not between 1 and " << limits.inflowCount;
                r.fail(msg.str(), at, ErrorCode::RoutingInflowNumber);
            }
            // "ZL n (mode = ... (kh=..., AE=...)" as the project writes it (its
            // first parenthesis never closes), the same closed, or bare:
            // "ZL n mode = constant 0.5 kh=..., AE=...". The mode part is the
            // mode word behind the first "=" and the words its mode takes;
            // the channel values follow.
            const std::string name = "inflow entry ZL " + std::to_string(c.code);
            const std::size_t to = r.entryEnd(r.position());
            std::size_t from = r.skip(r.position(), to);
            const bool outer = from < to && text[from] == '(';
            if (outer) from++;
            const std::size_t eq = text.find('=', from);
            std::size_t modeEnd = std::min(text.find('(', from), to);
            if (eq < modeEnd) {
                std::size_t k = eq + 1;
                int left = -1;  // words the mode still takes, once its word is read
                while (left != 0) {
                    k = r.skip(k, to);
                    std::size_t e = k;
                    while (e < to && !isBlank(text[e]) && text[e] != '(' && !(outer && text[e] == ')')) e++;
                    if (e == k) break;
                    if (left < 0) {
                        const std::string w = text.substr(k, e - k);
                        left = w == "constant" ? 1 : w == "extern" ? 3 : 0;
                    } else {
                        left--;
                    }
                    k = modeEnd = e;
                }
            }
            readInflowMode(r, text.substr(from, modeEnd - from), from, c);
            std::size_t bodyStart = 0;
            const std::string body = r.values(modeEnd, to, name, outer, bodyStart);
            readChannelValues(r, body, bodyStart, name, c.parameters);
            c.place = r.placeOf(at);
            inflows.push_back(c);
        } else if (marker == "AL") {
            // The abstraction reads its mode and values from its own entry
            // alone.
            const int code = r.readInt("code of an abstraction (AL)");
            const std::size_t after = r.position();
            const std::string entry =
                r.entryText(after, r.entryEnd(after), "abstraction entry AL " + std::to_string(code));
            d.abstractions.push_back(EntryText{code, entry, r.placeOf(at)});
        } else {
            const int code = r.readInt("code of a reservoir (SP)");
            const std::size_t after = r.position();
            const std::string entry =
                r.entryText(after, r.entryEnd(after), "reservoir entry SP " + std::to_string(code));
            d.reservoirs.push_back(EntryText{code, text.substr(at, after - at) + entry, r.placeOf(at)});
        }
    }
    if (!haveTG) r.fail("no TG entry", 0);
    // A marker inside a name or a value would be counted as an entry that
    // is not there.
    struct Count {
        const char* marker;
        int markers;
        int entries;
    };
    for (const Count& c :
         {Count{"OL", d.olCount, static_cast<int>(tributaries.size())},
          Count{"SUMTRIB", d.sumtribCount, static_cast<int>(joined.size())},
          Count{"&", d.ampersandCount, joinedCodeCount},
          Count{"ZL", d.zlCount, static_cast<int>(inflows.size())},
          Count{"AL", d.alCount, static_cast<int>(d.abstractions.size())},
          Count{"SP", d.spCount, static_cast<int>(d.reservoirs.size())}}) {
        if (c.markers == c.entries) continue;
        std::ostringstream msg;
        msg << "\"" << c.marker << "\" stands " << c.markers << " time(s) in the text, but "
            << c.entries << " entr" << (c.entries == 1 ? "y" : "ies")
            << " use(s) it (a marker inside a name or a value is not allowed)";
        r.fail(msg.str(), 0);
    }
    d.channels = tributaries;
    d.channels.insert(d.channels.end(), joined.begin(), joined.end());
    d.channels.insert(d.channels.end(), inflows.begin(), inflows.end());
    return d;
}
