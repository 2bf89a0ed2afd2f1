#include "routing/RoutingDescription.h"

#include <cerrno>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <sstream>

#include "base/Errors.h"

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

// Reads a description entry by entry: a marker, its code, and its values
// inside its own parentheses. Whatever cannot be read whole stops the run
// with the description and the control-file line it stands on.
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
    // The text inside the parentheses that open at the position; the
    // position moves behind the closing one.
    std::string body(const std::string& entry, std::size_t& bodyStart) {
        if (!take('(')) fail("the values of the " + entry + " must follow in parentheses", pos);
        const std::size_t close = text.find(')', pos);
        if (close == std::string::npos) fail("the " + entry + " has no closing parenthesis", pos);
        bodyStart = pos;
        std::string b = text.substr(pos, close - pos);
        pos = close + 1;
        return b;
    }
    std::size_t position() const { return pos; }

    // The description, the control-file line holding the text position and
    // that line's text.
    std::string where(std::size_t at) const {
        std::ostringstream m;
        m << "routing description " << number;
        if (codeKnown) m << " (TG " << code << ")";
        if (lines.empty()) {
            m << ":\n" << text;
            return m.str();
        }
        std::size_t k = 0;
        while (k + 1 < lines.size() && lines[k + 1].offset <= at) k++;
        const std::size_t stop = k + 1 < lines.size() ? lines[k + 1].offset : text.size();
        m << ", in its line:\n"
          << text.substr(lines[k].offset, stop - lines[k].offset);
        return m.str();
    }
    [[noreturn]] void stop(const std::string& message, int errorCode) {
        fatalError(diag, message, errorCode);
    }
    [[noreturn]] void fail(const std::string& what, std::size_t at,
                           int errorCode = ErrorCode::RoutingDescription) {
        std::ostringstream m;
        m << "FATAL: " << what << " in " << where(at);
        fatalError(diag, m.str(), errorCode);
    }

    int code = 0;  // the routed subbasin, once read
    bool codeKnown = false;

private:
    const std::string& text;
    int number;
    const std::vector<DescriptionLine>& lines;
    DiagStream* diag;
    std::size_t pos = 0;
};

// "key = value, key = value": every named key exactly once, each value a
// whole finite number; any other key is refused.
std::vector<double> keyValues(Reader& r, const std::string& body, std::size_t bodyStart,
                              const std::vector<const char*>& keys, const std::string& entry,
                              std::vector<std::size_t>* positions = nullptr) {
    std::vector<double> values(keys.size(), 0.0);
    if (positions) positions->assign(keys.size(), bodyStart);
    std::vector<bool> found(keys.size(), false);
    std::size_t from = 0;
    while (from <= body.size()) {
        std::size_t to = body.find(',', from);
        if (to == std::string::npos) to = body.size();
        const std::string item = body.substr(from, to - from);
        const std::size_t at = bodyStart + from;
        const std::size_t eq = item.find('=');
        auto trim = [](const std::string& t) {
            const std::size_t a = t.find_first_not_of(" \t");
            if (a == std::string::npos) return std::string();
            return t.substr(a, t.find_last_not_of(" \t") - a + 1);
        };
        if (eq == std::string::npos) {
            if (!trim(item).empty() || to < body.size())
                r.fail("\"" + trim(item) + "\" is no \"key = value\" of the " + entry, at);
        } else {
            const std::string key = trim(item.substr(0, eq));
            const std::string text = trim(item.substr(eq + 1));
            std::size_t k = 0;
            while (k < keys.size() && key != keys[k]) k++;
            if (k == keys.size()) r.fail("unknown key \"" + key + "\" of the " + entry, at);
            if (found[k]) r.fail("key " + key + " given twice in the " + entry, at);
            char* end = nullptr;
            const double v = std::strtod(text.c_str(), &end);
            if (text.empty() || *end != '\0' || !std::isfinite(v))
                r.fail("the value \"" + text + "\" of key " + key + " of the " + entry +
                           " is no finite number",
                       at);
            values[k] = v;
            found[k] = true;
            if (positions) (*positions)[k] = at;
        }
        from = to + 1;
    }
    for (std::size_t k = 0; k < keys.size(); k++)
        if (!found[k]) r.fail("key " + std::string(keys[k]) + " missing in the " + entry, bodyStart);
    return values;
}

// Physical range of each channel value, in the order of the keys: storage
// constants in h, widths and depth in m, Strickler coefficients in
// m^(1/3)/s, slope in m/m, length in m, catchment area in km². The upper
// ends lie beyond any river (a main channel of 10 km, a flood plain of
// 100 km, a reach of 1000 km, the largest basin on earth); a value past
// them is a typing error and can build delay lines of millions of
// values.
struct ChannelRange {
    const char* key;
    double upper;
    const char* unit;
};
const ChannelRange ChannelRanges[] = {
    {"kh", 1e4, "h"},  {"kv", 1e4, "h"},       {"Bm", 1e4, "m"},
    {"Bv", 1e5, "m"},  {"Tm", 100, "m"},       {"Mm", 200, "m^(1/3)/s"},
    {"Mv", 200, "m^(1/3)/s"}, {"I", 1, "m/m"}, {"L", 1e6, "m"},
    {"AE", 1e7, "km2"}};

void readChannelValues(Reader& r, const std::string& body, std::size_t bodyStart,
                       const std::string& entry, ChannelParameters& p) {
    std::vector<const char*> keys;
    for (const ChannelRange& c : ChannelRanges) keys.push_back(c.key);
    std::vector<std::size_t> at;
    const std::vector<double> v = keyValues(r, body, bodyStart, keys, entry, &at);
    // A value at or below 0 has no physical meaning in a channel; it is
    // refused rather than replaced by a default nobody chose.
    for (std::size_t k = 0; k < keys.size(); k++) {
        if (!(v[k] > 0)) {
            std::ostringstream m;
            m << "key " << keys[k] << " = " << v[k] << " of the " << entry
              << " must be greater than 0";
            r.fail(m.str(), at[k], ErrorCode::RoutingSubbasinCode);
        }
        if (v[k] > ChannelRanges[k].upper) {
            std::ostringstream m;
            m << "key " << keys[k] << " = " << v[k] << " of the " << entry
              << " lies above " << ChannelRanges[k].upper << " " << ChannelRanges[k].unit
              << ", beyond any river";
            r.fail(m.str(), at[k], ErrorCode::RoutingSubbasinCode);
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

void checkTributary(int code, int tg, int entry, bool lineBreak, const DescriptionLimits& limits,
                    DiagStream* diag) {
    if (!isSubbasinCode(code, limits)) {
        std::ostringstream m;
        m << "FATAL: there cant be a tributary with code " << code
          << " for no subbasin (according to zones)" << (lineBreak ? "\n" : "");
        fatalError(diag, m.str(), ErrorCode::RoutingSubbasinCode);
    }
    if (code == tg) {
        std::ostringstream m;
        m << "FATAL: subbasin " << tg << ": code of tributary " << entry << " (" << code
          << ") is equal to subbasin code!\nIt is not allowed to rout the outflow of a subbasin "
             "back into \nthe same subbasin. Use a reservoir instead."
          << (lineBreak ? "\n" : "");
        fatalError(diag, m.str(), ErrorCode::RoutingSubbasinCode);
    }
}

// The mode part of an inflow entry: "mode = constant 0.5", "mode = extern
// file row column" or "mode = intern".
void readInflowMode(Reader& r, const std::string& part, std::size_t at, ChannelEntry& c) {
    std::istringstream in(part);
    std::string key, eq, word;
    const std::string entry = "inflow entry ZL " + std::to_string(c.code);
    in >> key;
    if (key.rfind("mode=", 0) == 0) {
        word = key.substr(5);
        key = "mode";
        eq = "=";
    } else {
        in >> eq;
        if (eq.size() > 1 && eq[0] == '=') {
            word = eq.substr(1);
            eq = "=";
        }
    }
    if (key != "mode" || eq != "=") r.fail("the " + entry + " must begin with \"mode =\"", at);
    if (word.empty() && !(in >> word)) r.fail("no mode word in the " + entry, at);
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
        r.stop(m.str(), ErrorCode::RoutingInflowNumber);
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
    if (c.mode == InflowConstant) c.constant = wholeNumber(rest[0], false, "constant inflow");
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

    std::vector<ChannelEntry> tributaries, joined, inflows;
    int joinedCodeCount = 0;
    bool haveTG = false;
    while (!r.atEnd()) {
        const std::size_t at = r.position();
        const char* m = r.marker();
        if (!m)
            r.fail("text that is no entry (TG, OL, SUMTRIB, ZL, AL or SP with its values in "
                   "parentheses)",
                   at);
        const std::string marker = m;
        if (marker == "TG") {
            if (haveTG) r.fail("a second TG entry", at);
            haveTG = true;
            d.code = r.readInt("code of the routed subbasin (TG)");
            if (!isSubbasinCode(d.code, limits)) {
                std::ostringstream msg;
                msg << "FATAL: there is no subbasin with code " << d.code;
                fatalError(diag, msg.str(), ErrorCode::RoutingSubbasinCode);
            }
            r.code = d.code;
            r.codeKnown = true;
            std::size_t bodyStart = 0;
            const std::string body = r.body("TG entry", bodyStart);
            const std::vector<double> v =
                keyValues(r, body, bodyStart, {"AE", "AErel"}, "TG entry");
            d.area = v[0];
            d.factor = v[1];
            if (!(d.area > 0)) r.fail("the area AE of the TG entry must be greater than 0", at,
                                      ErrorCode::RoutingSubbasinCode);
            if (d.area > 1e7) {
                std::ostringstream msg;
                msg << "the area AE = " << d.area
                    << " of the TG entry lies above 1e+07 km2, beyond any river";
                r.fail(msg.str(), at, ErrorCode::RoutingSubbasinCode);
            }
            // Every flow of the description is divided by its factor.
            if (!(d.factor > 0)) {
                std::ostringstream msg;
                msg << "the factor " << d.factor << " must be greater than 0";
                r.fail(msg.str(), at, ErrorCode::RoutingSubbasinCode);
            }
            continue;
        }
        if (!haveTG) r.fail("an entry before the TG entry", at);
        if (marker == "OL" || marker == "SUMTRIB") {
            ChannelEntry c;
            c.kind = marker == "OL" ? ChannelKind::Tributary : ChannelKind::JoinedTributaries;
            c.code = r.readInt("code of a " + marker + " entry");
            const int entry = static_cast<int>(tributaries.size() + joined.size()) + 1;
            checkTributary(c.code, d.code, entry, marker == "OL", limits, diag);
            while (marker == "SUMTRIB" && r.take('&')) {
                if (static_cast<int>(c.joinedCodes.size()) >= MaxJoinedCodes) {
                    std::ostringstream msg;
                    msg << "a SUMTRIB entry joins more than " << MaxJoinedCodes
                        << " further subbasins";
                    r.fail(msg.str(), at, ErrorCode::RoutingSubbasinCode);
                }
                const int code = r.readInt("code after \"&\"");
                checkTributary(code, d.code, entry, false, limits, diag);
                c.joinedCodes.push_back(code);
            }
            joinedCodeCount += static_cast<int>(c.joinedCodes.size());
            const std::string name = marker + " " + std::to_string(c.code) + " entry";
            std::size_t bodyStart = 0;
            const std::string body = r.body(name, bodyStart);
            readChannelValues(r, body, bodyStart, name, c.parameters);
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
                fatalError(diag, msg.str(), ErrorCode::RoutingInflowNumber);
            }
            // An inflow number outside 1..inflows would share a subbasin's
            // slot, a repeated one another inflow's series.
            if (c.code < 1) {
                std::ostringstream msg;
                msg << "inflow number " << c.code << " is not between 1 and " << limits.inflowCount;
                r.fail(msg.str(), at, ErrorCode::RoutingInflowNumber);
            }
            // "ZL n (mode = ... (kh=..., AE=...)": the channel values open a
            // second parenthesis inside the entry's own.
            std::size_t bodyStart = 0;
            const std::string name = "inflow entry ZL " + std::to_string(c.code);
            const std::string body = r.body(name, bodyStart);
            const std::size_t open = body.find('(');
            if (open == std::string::npos)
                r.fail("the channel values of the " + name + " must follow in \"(kh=...)\"",
                       bodyStart);
            const std::string modePart = body.substr(0, open);
            readInflowMode(r, modePart, bodyStart, c);
            readChannelValues(r, body.substr(open + 1), bodyStart + open + 1, name, c.parameters);
            inflows.push_back(c);
        } else if (marker == "AL") {
            // The abstraction reads its mode and values from its own entry
            // alone, up to its closing parenthesis.
            const int code = r.readInt("code of an abstraction (AL)");
            const std::size_t after = r.position();
            std::size_t bodyStart = 0;
            const std::string body = r.body("abstraction entry AL " + std::to_string(code), bodyStart);
            d.abstractions.emplace_back(code, text.substr(after, bodyStart + body.size() - after));
        } else {
            const int code = r.readInt("code of a reservoir (SP)");
            std::size_t bodyStart = 0;
            const std::string body = r.body("reservoir entry SP " + std::to_string(code), bodyStart);
            d.reservoirs.emplace_back(code, text.substr(at, bodyStart + body.size() - at));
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
