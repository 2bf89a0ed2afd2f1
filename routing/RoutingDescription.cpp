#include "routing/RoutingDescription.h"

#include <cerrno>
#include <cstdlib>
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

// A read position moving forward through the joined text of a description.
class Reader {
public:
    Reader(const std::string& text, int number, DiagStream* diag)
        : text(text), number(number), diag(diag) {}

    // Moves behind the next marker at or after the position.
    bool findMarker(const char* marker) {
        const std::size_t at = text.find(marker, pos);
        if (at == std::string::npos) return false;
        pos = at + std::strlen(marker);
        return true;
    }
    void restart() { pos = 0; }

    int readInt(const char* what) {
        const char* start = text.c_str() + pos;
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol(start, &end, 10);
        if (end == start || errno != 0 || v < -2147483647L || v > 2147483647L) missing(what);
        pos += static_cast<std::size_t>(end - start);
        return static_cast<int>(v);
    }
    double readDouble(const char* what) {
        const char* start = text.c_str() + pos;
        char* end = nullptr;
        const double v = std::strtod(start, &end);
        if (end == start || !(v == v) || v > 1e300 || v < -1e300) missing(what);
        pos += static_cast<std::size_t>(end - start);
        return v;
    }
    double valueAfterEquals(const char* what) {
        const std::size_t at = text.find('=', pos);
        if (at == std::string::npos) missing(what);
        pos = at + 1;
        return readDouble(what);
    }
    // The next blank-delimited word.
    std::string readWord(const char* what, std::size_t limit) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) pos++;
        std::size_t end = pos;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t') end++;
        if (end == pos) missing(what);
        std::string word = text.substr(pos, end - pos);
        if (word.size() > limit) {
            std::ostringstream m;
            m << "FATAL: " << what << " of routing description " << number << " is longer than "
              << limit << " characters: " << word;
            fatalError(diag, m.str(), ErrorCode::RoutingLineTooLong);
        }
        pos = end;
        return word;
    }
    void skipToEquals(const char* what) {
        const std::size_t at = text.find('=', pos);
        if (at == std::string::npos) missing(what);
        pos = at + 1;
    }
    std::size_t position() const { return pos; }
    void setPosition(std::size_t p) { pos = p; }

    [[noreturn]] void missing(const char* what) {
        std::ostringstream m;
        m << "FATAL: routing description " << number << ": no readable " << what
          << " at position " << pos + 1 << " of:\n" << text;
        fatalError(diag, m.str(), ErrorCode::RoutingDescription);
    }

private:
    const std::string& text;
    int number;
    DiagStream* diag;
    std::size_t pos = 0;
};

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

void readChannelValues(Reader& r, ChannelParameters& p) {
    p.storageMain = r.valueAfterEquals("storage constant of the main channel");
    p.storageFlood = r.valueAfterEquals("storage constant of the flood plain");
    p.widthMain = r.valueAfterEquals("width of the main channel");
    p.widthFlood = r.valueAfterEquals("width of the flood plains");
    p.depthMain = r.valueAfterEquals("depth of the main channel");
    p.kstMain = r.valueAfterEquals("Manning-Strickler value of the main channel");
    p.kstFlood = r.valueAfterEquals("Manning-Strickler value of the flood plain");
    p.slope = r.valueAfterEquals("slope");
    p.length = r.valueAfterEquals("channel length");
    p.area = r.valueAfterEquals("catchment area");
}

}  // namespace

ParsedDescription parseRoutingDescription(const std::string& text, int number,
                                          const DescriptionLimits& limits, DiagStream* diag) {
    ParsedDescription d;
    d.olCount = countMarker(text, "OL");
    d.sumtribCount = countMarker(text, "SUMTRIB");
    d.ampersandCount = countMarker(text, "&");
    d.zlCount = countMarker(text, "ZL");
    d.alCount = countMarker(text, "AL");
    d.spCount = countMarker(text, "SP");
    Reader r(text, number, diag);

    if (!r.findMarker("TG")) r.missing("TG entry");
    d.code = r.readInt("code of the routed subbasin (TG)");
    if (!isSubbasinCode(d.code, limits)) {
        std::ostringstream m;
        m << "FATAL: there is no subbasin with code " << d.code;
        fatalError(diag, m.str(), ErrorCode::RoutingSubbasinCode);
    }
    d.area = r.valueAfterEquals("area of the routed subbasin");
    d.factor = r.valueAfterEquals("factor of the routed subbasin");
    // Every flow of the description is divided by its factor.
    if (!(d.factor > 0)) {
        std::ostringstream m;
        m << "FATAL: routing description " << number << " (TG " << d.code << "): the factor "
          << d.factor << " must be greater than 0";
        fatalError(diag, m.str(), ErrorCode::RoutingSubbasinCode);
    }
    int entry = 0;

    while (r.findMarker("OL")) {
        ChannelEntry c;
        entry++;
        c.kind = ChannelKind::Tributary;
        c.code = r.readInt("code of a tributary (OL)");
        checkTributary(c.code, d.code, entry, true, limits, diag);
        readChannelValues(r, c.parameters);
        d.channels.push_back(c);
    }

    r.restart();
    while (r.findMarker("SUMTRIB")) {
        ChannelEntry c;
        entry++;
        c.kind = ChannelKind::JoinedTributaries;
        c.code = r.readInt("first code of joined tributaries (SUMTRIB)");
        checkTributary(c.code, d.code, entry, false, limits, diag);
        // The code list runs up to " (k", or to the end of the description.
        std::size_t listEnd = text.find(" (k", r.position());
        if (listEnd == std::string::npos) listEnd = text.size();
        std::size_t amp = text.find('&', r.position());
        while (amp != std::string::npos && amp < listEnd) {
            if (static_cast<int>(c.joinedCodes.size()) >= MaxJoinedCodes) {
                std::ostringstream m;
                m << "FATAL: routing description " << number << " (TG " << d.code
                  << "): a SUMTRIB entry joins more than " << MaxJoinedCodes
                  << " further subbasins";
                fatalError(diag, m.str(), ErrorCode::RoutingSubbasinCode);
            }
            r.setPosition(amp + 1);
            const int code = r.readInt("code after \"&\"");
            checkTributary(code, d.code, entry, false, limits, diag);
            c.joinedCodes.push_back(code);
            amp = text.find('&', r.position());
        }
        readChannelValues(r, c.parameters);
        d.channels.push_back(c);
    }

    r.restart();
    std::vector<bool> seen;
    while (r.findMarker("ZL")) {
        ChannelEntry c;
        entry++;
        c.kind = ChannelKind::Inflow;
        c.code = r.readInt("inflow number (ZL)");
        if (c.code > limits.inflowCount) {
            std::ostringstream m;
            m << "FATAL: there is/are only " << limits.inflowCount
              << " inflow(s) for the entire basin,\n but the codes ranges from 1 to at least "
              << c.code << "! in " << limits.moduleName;
            fatalError(diag, m.str(), ErrorCode::RoutingInflowNumber);
        }
        // An inflow number outside 1..inflows would share a subbasin's slot,
        // a repeated one another inflow's series.
        if (c.code < 1) {
            std::ostringstream m;
            m << "FATAL: routing description " << number << " (TG " << d.code
              << "): inflow number " << c.code << " is not between 1 and " << limits.inflowCount;
            fatalError(diag, m.str(), ErrorCode::RoutingInflowNumber);
        }
        r.skipToEquals("mode of an inflow");
        const std::string word = r.readWord("mode word of an inflow", MaxModeWord);
        if (word == "constant") {
            c.mode = InflowConstant;
            c.constant = r.readDouble("constant inflow");
        } else if (word == "extern") {
            c.mode = InflowExtern;
            c.fileName = r.readWord("file name of an inflow", MaxInflowFileName);
            c.startRow = r.readInt("start row of an inflow table");
            c.column = r.readInt("column of an inflow table");
        } else if (word == "intern") {
            c.mode = InflowIntern;
        } else {
            std::ostringstream m;
            m << "FATAL: the modus \"" << word << "\" is not supported for inflow " << c.code;
            fatalError(diag, m.str(), ErrorCode::RoutingInflowNumber);
        }
        readChannelValues(r, c.parameters);
        d.channels.push_back(c);
    }

    for (std::size_t at = text.find("AL"); at != std::string::npos; at = text.find("AL", at + 1)) {
        r.setPosition(at + 2);
        const int code = r.readInt("code of an abstraction (AL)");
        d.abstractions.emplace_back(code, text.substr(r.position()));
    }

    std::vector<std::size_t> starts;
    for (std::size_t at = text.find("SP"); at != std::string::npos; at = text.find("SP", at + 1))
        starts.push_back(at);
    for (std::size_t k = 0; k < starts.size(); k++) {
        r.setPosition(starts[k] + 2);
        const int code = r.readInt("code of a reservoir (SP)");
        const std::size_t stop = k + 1 < starts.size() ? starts[k + 1] : text.size();
        d.reservoirs.emplace_back(code, text.substr(starts[k], stop - starts[k]));
    }
    return d;
}
