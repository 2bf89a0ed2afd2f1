#include "routing/SP_class.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>

#include "base/DiagStream.h"
#include "base/ControlFileRules.h"
#include "base/Errors.h"
#include "base/StrictNumber.h"
#include "base/platform.h"
#include "base/interrupt.h"
#include "base/keyvalue.h"
#include "routing/AL_class.h"
#include "routing/ChannelKernels.h"
#include "routing/ControlPlace.h"

namespace {

constexpr std::size_t BufferBytes = 2097152;
constexpr std::size_t MaxWord = 2400;

bool readLine(std::FILE* f, std::string& line) { return readWholeLine(f, line, TrailingCR::Drop); }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// "WeekDays = 12345 -1": per column its own value, a string of day digits
// (1 Monday ... 7 Sunday) or -1 for every day.
void readWeekDays(const std::string& line, int nCols, std::vector<int>& weekDays,
                  const std::function<void(const std::string&)>& bad) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) bad("no \"=\" in the line:\n" + line);
    std::istringstream in(line.substr(eq + 1));
    std::string word;
    for (int c = 1; c <= nCols; c++) {
        if (!(in >> word)) bad("too few values in the line:\n" + line);
        const bool days = word.find_first_not_of("1234567") == std::string::npos && word.size() <= 7;
        if (word != "-1" && !days)
            bad("\"" + word + "\" is neither -1 nor a string of week-day digits 1 to 7 in the line:\n" +
                line);
        weekDays[c] = std::atoi(word.c_str());
    }
}

}  // namespace

void SP_class::fail(const std::string& message, int errorCode) const {
    fatalError(settings.diag, message, errorCode);
    std::abort();  // not reached: fatalError throws
}

std::string SP_class::inEntry() const {
    return entryPlace.empty() ? std::string() : ", in " + entryPlace.text();
}

void SP_class::setParameters(const ReservoirSettings& s) {
    settings = s;
    nTr = s.tracerCount;
    reservoirState.assign(nTr + 1, 0.0);
    minuteFlag = s.interval > 0 && s.interval < 60;
}

void SP_class::readParameters(int code_, const std::string& text, const EntryPlace& place) {
    code = code_;
    entryPlace = place;
    std::size_t pos = 0;
    // Each key is searched in this reservoir's entry only, in the order of
    // the keys; a key standing before the previous one would be skipped
    // silently, so it is refused.
    auto locate = [&](const char* key) -> bool {
        if (text.find(key) == std::string::npos) return false;
        const std::size_t at = text.find(key, pos);
        if (at == std::string::npos) {
            std::ostringstream m;
            m << "FATAL: for reservoir " << code << ": \"" << key
              << "\" stands before a key that precedes it (order: file, V0, A0, W0, C0, dTmin, "
                 "UseRunningAvg)"
              << inEntry();
            fail(m.str(), ErrorCode::ReservoirEntry);
        }
        const std::size_t eq = text.find('=', at + std::strlen(key));
        if (eq == std::string::npos) {
            std::ostringstream m;
            m << "FATAL: for reservoir " << code << ": no \"=\" behind \"" << key << "\"" << inEntry();
            fail(m.str(), ErrorCode::ReservoirEntry);
        }
        pos = eq + 1;
        return true;
    };
    auto number = [&](const char* key) -> double {
        const char* start = text.c_str() + pos;
        char* end = nullptr;
        const double v = std::strtod(start, &end);
        if (end == start || !std::isfinite(v)) {
            std::ostringstream m;
            m << "FATAL: for reservoir " << code << ": no readable value for \"" << key << "\"" << inEntry();
            fail(m.str(), ErrorCode::ReservoirEntry);
        }
        pos += static_cast<std::size_t>(end - start);
        return v;
    };
    auto missing = [&](const char* key) {
        std::ostringstream m;
        m << "FATAL: for reservoir " << code << ": no \"" << key << " =\" found!";
        if (!entryPlace.empty()) m << "\nin " << entryPlace.text();
        fail(m.str(), ErrorCode::ReservoirEntry);
    };

    if (!locate("file")) missing("file");
    while (pos < text.size() && isBlank(text[pos])) pos++;
    std::size_t end = pos;
    while (end < text.size() && !isBlank(text[end])) end++;
    if (end == pos) missing("file");
    if (end - pos > MaxWord) {
        std::ostringstream m;
        m << "FATAL: for reservoir " << code << ": the file name is longer than " << MaxWord
          << " characters" << inEntry();
        fail(m.str(), ErrorCode::RoutingLineTooLong);
    }
    fileName = makeOutputPath(settings.outputDir, text.substr(pos, end - pos));
    pos = end;
    if (!locate("V0")) missing("V0");
    reservoirState[0] = number("V0");
    startVolume = reservoirState[0];
    startVolumeRead = true;
    entryText = text;
    if (locate("A0")) surfaceArea = number("A0");
    if (locate("W0")) waterLevel = number("W0");
    if (!locate("C0")) missing("C0");
    for (int k = 1; k <= 9; k++) {
        const double c = number("C0");
        if (k <= nTr) reservoirState[k] = c;
    }
    if (locate("dTmin")) dTmin = number("dTmin");
    if (locate("UseRunningAvg")) UseRunningAvg = static_cast<int>(number("UseRunningAvg"));
    if (reservoirState[0] < 0 || surfaceArea < 0 || !(dTmin > 0)) {
        std::ostringstream m;
        m << "FATAL: for reservoir " << code
          << ": V0 and A0 must not be negative and dTmin must be above 0" << inEntry();
        fail(m.str(), ErrorCode::ReservoirEntry);
    }
    // The outflow is computed in steps of dTmin within each routing step:
    // a dTmin longer than the routing step gives no step at all, and the
    // reservoir never releases water.
    std::string dTminProblem = controlValueRangeProblem("dTmin", dTmin, "routing_model");
    if (dTminProblem.empty() && settings.interval > 0 && dTmin > 60.0 * settings.interval)
        dTminProblem = std::to_string(static_cast<long long>(std::llround(dTmin))) +
                       " s is longer than the routing step of " + std::to_string(settings.interval) + " minutes";
    if (!dTminProblem.empty()) {
        std::ostringstream m;
        m << "FATAL: for reservoir " << code << ": dTmin = " << dTminProblem << inEntry();
        fail(m.str(), ErrorCode::ReservoirEntry);
    }
    capacity = BufferBytes / ((nTr + 35) * 8);
    if (capacity < 1) capacity = 1;
    rows.assign(capacity + 1, std::vector<double>(nTr + 36, 0.0));
    rowCount = 0;
}

std::string SP_class::makeOutputPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (name.size() >= 2 && name.find(":\\") != std::string::npos) return name;
    if (!name.empty() && name[0] == '/') return name;
    return dir + name;
}

void SP_class::openOutput() {
    std::string header = "YY\tMM\tDD\tHH";
    if (minuteFlag) header += "\tmm";
    header +=
        "\tW[m]\tA[m2]\tV[m3]\tQin[m3]\tQin[mm]\tQin[m3s]\tQout[m3]\tQout[mm]\tQout[m3s]\tIrrig["
        "m3]\tIrrig[mm]\tIrrig[m3s]\tQGW[m3]\tQGW[mm]\tQGW[m3s]\tETR[m3]\tETR[mm]\tETR[m3s]\tPREC["
        "m3]\tPREC[mm]\tPREC[m3s]\tdV[m3]\tdV[mm]\tdV[m3s]\tAbstr[m3]\tAbstr[mm]\tAbstr[m3s]\tErr["
        "m3]\tErr[mm]\tErr[m3s]";
    for (int k = 1; k <= nTr; k++) header += "\t" + settings.tracerNames[k];
    std::FILE* f = std::fopen(fileName.c_str(), "w");
    bool ok = f != nullptr;
    if (ok) {
        ok = std::fprintf(f, "%s\nreservoir_%d\n%s\n", header.c_str(), code, header.c_str()) > 0;
        ok = std::fclose(f) == 0 && ok;
    }
    if (!ok) {
        std::ostringstream m;
        m << "FATAL: error opening " << fileName << " for reservoir " << code << inEntry();
        fail(m.str(), ErrorCode::InflowTableOpen);
    }
}

long SP_class::findSection(std::FILE* f, const std::string& header, const std::string& neededBy) {
    std::rewind(f);
    std::string line;
    long number = 0;
    while (readLine(f, line)) {
        number++;
        std::size_t a = 0;
        while (a < line.size() && std::isspace(static_cast<unsigned char>(line[a]))) a++;
        std::size_t b = a;
        while (b < line.size() && !std::isspace(static_cast<unsigned char>(line[b]))) b++;
        if (line.compare(a, b - a, header) == 0 && b > a) return number;
    }
    std::string message = "FATAL: section " + header + " not found in control file";
    if (!settings.controlFileName.empty()) {
        std::string file = settings.controlFileName, user;
        long userLine = 0;
        if (controlFileLineOfCopy(file, 1, user, userLine)) file = user;
        message += "\n(control file \"" + file + "\"";
        message += neededBy.empty() ? std::string(")") : ", " + neededBy + ")";
    } else if (!neededBy.empty()) {
        message += "\n(" + neededBy + ")";
    }
    fail(message, ErrorCode::ReservoirSection);
}

void SP_class::readRules(std::FILE* f) {
    const std::string header = "[abstraction_rule_reservoir_" + std::to_string(code) + "]";
    sectionLine = findSection(f, header,
                              "asked for by reservoir " + std::to_string(code) + inEntry());
    std::string first;
    readLine(f, first);
    const int nRows = ruleTableRowCount(first, [&](const std::string& what) {
        std::ostringstream m;
        m << "FATAL: rule table of reservoir " << code << " (" << header << ", "
          << controlFilePlace(settings.controlFileName, sectionLine + 1) << "): " << what;
        fail(m.str(), ErrorCode::TableEntry);
    });
    if (nRows > 0) {
        readRuleTable(f, first, nRows);
        checkStartVolume();
    } else {
        readConnection(f, header);
    }
}

int SP_class::ruleTableRowCount(const std::string& first,
                                const std::function<void(const std::string&)>& bad) {
    std::size_t pos = 0;
    const std::string word = nextWord(first, pos);
    if (word.empty() || !beginsWithNumber(word.c_str())) return 0;
    int rows = 0;
    if (!parseStrictInt(word, rows))
        bad("the row count: " + strictIntProblem(word) + ", in the line:\n" + readableValue(first));
    return rows;
}

void SP_class::checkStartVolume() const {
    if (!startVolumeRead || rules.nRows <= 0) return;
    // The volumes are the first column, or every other column when the
    // table is indexed by the outflow.
    double low = rules.x[1], high = rules.x[rules.nRows];
    if (rules.tableIndex) {
        low = high = rules.y[1][1];
        for (int c = 1; c <= rules.nCols; c++)
            for (int r = 1; r <= rules.nRows; r++) {
                low = std::min(low, rules.y[c][r]);
                high = std::max(high, rules.y[c][r]);
            }
    }
    // Above the table's top volume a reservoir passes its inflow on (a
    // table by outflow extends its last segment): a state its rules
    // describe, up to volumes beyond any reservoir, whose balance would
    // overflow. A start below the lowest volume is taken for a mistyped
    // one.
    if (startVolume >= low && startVolume < 1e15) return;
    std::ostringstream m;
    m << "FATAL: for reservoir " << code << ": V0 = " << startVolume;
    if (startVolume < low)
        m << " m3 lies below the volumes of its table [abstraction_rule_reservoir_" << code << "] ("
          << low << " to " << high << " m3), in its entry:\n";
    else
        m << " m3 is beyond any reservoir (1e15 m3), in its entry:\n";
    m << entryText;
    fail(m.str(), ErrorCode::ReservoirEntry);
}

void SP_class::readRuleTable(std::FILE* f, const std::string& first, int nRows) {
    auto badAt = [&](long line, const std::string& what) {
        std::ostringstream m;
        m << "FATAL: rule table of reservoir " << code << " ([abstraction_rule_reservoir_" << code
          << "], " << controlFilePlace(settings.controlFileName, line) << "): " << what;
        fail(m.str(), ErrorCode::TableEntry);
    };
    // Failures while reading name the line just read; those found after
    // reading name the line of their row (the row count stands on the line
    // after the header).
    auto bad = [&](const std::string& what) { badAt(controlLineAt(f, std::ftell(f) - 1), what); };
    auto badRow = [&](int row, const std::string& what) { badAt(sectionLine + 1 + row, what); };
    // The declared row count against the rows that follow, before the
    // table is sized for it: a mistyped count would otherwise allocate for
    // rows that do not exist (2000000000 rows, some 80 GB) before the first
    // missing row is noticed.
    const long start = std::ftell(f);
    int present = 0;
    std::string line;
    while (present < nRows && readLine(f, line) && line.find('[') == std::string::npos) ++present;
    if (start < 0 || std::fseek(f, start, SEEK_SET) != 0) bad("the control file cannot be read again");
    if (present < nRows)
        badAt(sectionLine + 1, "the first line declares " + std::to_string(nRows) + " rows, but " +
                                   std::to_string(present) + " follow");
    readRuleTableInto(f, first, nRows, rules, bad);
    checkRuleTableRanges(rules, badRow);
}

void SP_class::checkRuleTableRanges(const ReservoirRuleTable& t,
                                    const std::function<void(int row, const std::string&)>& bad) {
    // Volumes and outflows are >= 0; a value beyond any river or lake
    // (1e308) would overflow in the balance. The first column is what the
    // rows are looked up by, so it must ascend.
    const double largest = 1e15;
    const char* xName = t.tableIndex ? "outflow" : "volume";
    const char* yName = t.tableIndex ? "volume" : "outflow";
    for (int r = 1; r <= t.nRows; r++) {
        if (!(t.x[r] >= 0.0 && t.x[r] < largest))
            bad(r, "row " + std::to_string(r) + ": the " + xName + " " + std::to_string(t.x[r]) +
                       " is negative or too large");
        if (r > 1 && !(t.x[r] > t.x[r - 1]))
            bad(r, "row " + std::to_string(r) + ": the " + xName + "s of the first column must ascend (" +
                       std::to_string(t.x[r - 1]) + " then " + std::to_string(t.x[r]) + ")");
        for (int c = 1; c <= t.nCols; c++)
            if (!(t.y[c][r] >= 0.0 && t.y[c][r] < largest))
                bad(r, "row " + std::to_string(r) + ", column " + std::to_string(c) + ": the " + yName +
                           " " + std::to_string(t.y[c][r]) + " is negative or too large");
    }
}

void SP_class::readRuleTableInto(std::FILE* f, const std::string& first, int nRows,
                                 ReservoirRuleTable& rules,
                                 const std::function<void(const std::string&)>& bad) {
    // Numeric tokens of the first line: the row count, then the column keys.
    std::vector<std::string> tokens;
    {
        std::istringstream in(first);
        std::string tok;
        while (in >> tok)
            if (std::strchr("0123456789.eE+-", tok[0])) tokens.push_back(tok);
    }
    const int nCols = std::max(1, static_cast<int>(tokens.size()) - 1);
    sizeRuleTable(rules, nRows, nCols);
    if (nCols > 1)
        for (int c = 1; c <= nCols; c++) {
            if (!parseStrictInt(tokens[c], rules.keys[c]))
                bad("the column key (a day of the year): " + strictIntProblem(tokens[c]));
            if (c > 1 && rules.keys[c] <= rules.keys[c - 1])
                bad("the column keys (days of the year) must ascend strictly");
        }
    std::string line;
    for (int r = 1; r <= nRows; r++) {
        if (!readLine(f, line)) bad("row " + std::to_string(r) + " of " + std::to_string(nRows) + " is missing");
        const char* p = line.c_str();
        for (int c = 0; c <= nCols; c++) {
            char* e = nullptr;
            const double v = std::strtod(p, &e);
            if (e == p || !std::isfinite(v))
                bad("row " + std::to_string(r) + " holds fewer than " + std::to_string(nCols + 1) +
                    " numbers:\n" + line);
            (c == 0 ? rules.x[r] : rules.y[c][r]) = v;
            p = e;
        }
    }
    while (readLine(f, line)) {
        if (line.empty() || line.find('[') != std::string::npos) break;
        auto values = [&](const char* skip, auto store) {
            const std::size_t eq = line.find('=');
            if (eq == std::string::npos) bad("no \"=\" in the line:\n" + line);
            const char* p = line.c_str() + eq + 1;
            for (int c = 1; c <= nCols; c++) {
                char* e = nullptr;
                const double v = std::strtod(p, &e);
                if (e == p) bad("too few values in the line:\n" + line);
                if (!std::isfinite(v)) bad("value " + std::to_string(c) + " is no finite number in the line:\n" + line);
                store(c, v);
                while (isBlank(*p)) p++;
                while (*p && std::strchr(skip, *p)) p++;
            }
        };
        if (line.find("TargetCap") != std::string::npos)
            values("0123456789.eE+-", [&](int c, double v) { rules.targetCap[c] = v; });
        else if (line.find("WeekDays") != std::string::npos)
            readWeekDays(line, nCols, rules.weekDays, bad);
        else if (line.find("start_hour") != std::string::npos || line.find("stop_hour") != std::string::npos) {
            // -1 (no window) or an hour of the day, 24 being the end of it.
            std::vector<int>& hours = line.find("start_hour") != std::string::npos ? rules.startHour : rules.stopHour;
            values("1234567890", [&](int c, double v) {
                if (!(v >= -1 && v <= 24)) bad("the hour " + std::to_string(v) + " is neither -1 nor 0 ... 24 in the line:\n" + line);
                hours[c] = static_cast<int>(v);
            });
        }
        else if (line.find("TableIndex") != std::string::npos) {
            const std::size_t eq = line.find('=');
            rules.tableIndex = eq != std::string::npos && line.find("Flow", eq) != std::string::npos;
        }
    }
    computeRuleSlopes(rules);
}

void SP_class::readConnection(std::FILE* f, const std::string& header) {
    std::string line, block;
    if (!readLine(f, line) || line.find("HydraulicConnection") == std::string::npos) {
        std::ostringstream m;
        m << "FATAL: section " << header << " of reservoir " << code
          << " holds neither a rule table (a row count above 0) nor a HydraulicConnection ("
          << controlFilePlace(settings.controlFileName, sectionLine) << ")";
        fail(m.str(), ErrorCode::TableEntry);
    }
    connection = true;
    block = line + "\n";
    while (block.find('}') == std::string::npos) {
        if (!readLine(f, line)) {
            std::ostringstream m;
            m << "FATAL: reading HydraulicConnection parameters for SP " << code
              << ": the block is not closed with \"}\" before the end of the control file ("
              << controlFilePlace(settings.controlFileName, sectionLine + 1) << ")\n"
              << block;
            fail(m.str(), ErrorCode::TableEntry);
        }
        block += line + "\n";
    }
    bool ok = true;
    auto value = [&](const char* key, std::size_t from) -> double {
        const std::size_t at = block.find(key, from);
        if (at == std::string::npos) return ok = false, 0.0;
        const std::size_t eq = block.find('=', at);
        if (eq == std::string::npos) return ok = false, 0.0;
        std::size_t stop = block.find_first_of(";\n", eq);
        const std::string v = block.substr(eq + 1, stop == std::string::npos ? std::string::npos
                                                                               : stop - eq - 1);
        char* e = nullptr;
        const double d = std::strtod(v.c_str(), &e);
        if (e == v.c_str() || !std::isfinite(d)) ok = false;
        return d;
    };
    TargetReservoir = static_cast<int>(value("TargetReservoir", 0));
    ChannelWidth = value("ChannelWidth", 0);
    ChannelBottom = value("ChannelBottom", 0);
    ChannelLength = value("ChannelLength", 0);
    RoughnessCoeff = value("RoughnessCoeff", 0);
    // A zero length would make the slope infinite.
    if (!ok || !(ChannelLength > 0)) {
        std::ostringstream m;
        m << "FATAL: reading HydraulicConnection parameters for SP " << code
          << ": some values could not be read\n"
          << block << "(section " << header << ", "
          << controlFilePlace(settings.controlFileName, sectionLine) << ")";
        fail(m.str(), ErrorCode::TableEntry);
    }
}

void SP_class::registerByCode(ReservoirMap& map) {
    reservoirsByCode = &map;
    map.emplace(code, ReservoirRecord{&waterLevel, &balance[dV][2], &surfaceArea, &reservoirState});
}

void SP_class::registerByIndex(ReservoirConnectionMap& map) {
    reservoirConnections = &map;
    map.emplace(settings.subbasinCode, connection);
}

void SP_class::checkConnectionTarget() const {
    if (!connection) return;
    if (!reservoirsByCode || reservoirsByCode->count(TargetReservoir) == 0) {
        std::ostringstream m;
        m << "FATAL: the HydraulicConnection of reservoir " << code << " names TargetReservoir "
          << TargetReservoir << ", which is no reservoir of the routing ([abstraction_rule_reservoir_"
          << code << "], " << controlFilePlace(settings.controlFileName, sectionLine) << ")";
        fail(m.str(), ErrorCode::TableEntry);
    }
}

void SP_class::checkConnectionReceiver(const SP_class* receiver,
                                       const std::string& description) const {
    if (!connection || !reservoirsByCode) return;
    const auto found = reservoirsByCode->find(TargetReservoir);
    if (found != reservoirsByCode->end() && receiver &&
        found->second.state == &receiver->reservoirState)
        return;
    std::ostringstream m;
    m << "FATAL: " << description << ": the HydraulicConnection of reservoir " << code
      << " names TargetReservoir " << TargetReservoir
      << ", which cannot receive or give its flow: that flow goes to ";
    if (receiver)
        m << "reservoir " << receiver->code;
    else
        m << "no reservoir";
    m << " (the target of a connection is the next reservoir of its description or, from the "
         "description's last reservoir, the first reservoir of the description its subbasin "
         "drains into; "
      << "[abstraction_rule_reservoir_" << code << "], "
      << controlFilePlace(settings.controlFileName, sectionLine) << ")";
    fail(m.str(), ErrorCode::TableEntry);
}

double SP_class::weightedMean(double c1, double c2, double q1, double q2) {
    const double total = std::fabs(q1) + std::fabs(q2);
    return total == 0 ? 0.0 : (c1 * std::fabs(q1) + c2 * std::fabs(q2)) / total;
}

void SP_class::abstractFromVolume(double*** channelSeries, AL_class* const* abstractions,
                                  int count, double& V, double X, bool ruleBranch, int year,
                                  int month, int day, int hour, int minute) {
    for (int j = 1; j <= count; j++) {
        AL_class* al = abstractions[j - 1];
        if (al->mode != AL_class::InternWithRuleFromReservoir) continue;
        double a = al->lookupSeasonalTable2(channelSeries, X, year, month, day, hour, minute) * dTmin;
        for (int m = 1; m <= count; m++) {
            const AL_class* table = abstractions[m - 1];
            if (table->mode != AL_class::InternFromFileFromReservoir) continue;
            const std::vector<int>& list = table->replacedPositions;
            if (std::find(list.begin(), list.end(), j) == list.end()) continue;
            const double v = table->tableValue();
            if (!AL_class::isMissing(v)) a = list.front() == j ? v * dTmin : 0.0;
        }
        V -= a;
        if (ruleBranch) {
            // The reserve of a tenth of the volume argument stays; with the
            // running mean above the current volume the cut could exceed
            // the amount, which must not turn into water given back.
            if (V < 0.9 * X) a = std::max(a - (0.9 * X - V), 0.0);
        } else if (V < 0) {
            a += V;
            V = 0;
        }
        accumulated[j] = std::max(accumulated[j], 0.0) + a;
    }
}

double SP_class::computeOutflow(double*** channelSeries, AL_class* const* abstractions,
                                int count, double qIn, double dt, double hourShift, int year,
                                int month, int day, int hour, int minute) {
    if (!abstractions) count = 0;
    accumulated.assign(count + 1, 0.0);
    // After the internal steps: the mode-8 flows, and the mode-9 tables
    // move on once per call (not in the start-up passes).
    auto finish = [&](double result) {
        for (int j = 1; j <= count; j++) {
            AL_class* al = abstractions[j - 1];
            if (al->mode == AL_class::InternWithRuleFromReservoir)
                al->flow[0] = accumulated[j] / (60.0 * dt);
            if (al->mode == AL_class::InternFromFileFromReservoir && year > 0) al->advanceTable();
        }
        return result;
    };
    double V = reservoirState[0];
    const int M = static_cast<int>(60.0 * dt / dTmin);
    if (M <= 0) return finish(0.0);
    // A mode-9 table whose list names 0 gives the outflow. A missing value
    // leaves the outflow to the rule, as it leaves a mode-8 flow alone; as
    // a flow it would be a large negative outflow that adds water.
    bool replaced = false;
    double R = 0;
    for (int j = 1; j <= count; j++) {
        const AL_class* al = abstractions[j - 1];
        if (al->mode != AL_class::InternFromFileFromReservoir) continue;
        const std::vector<int>& list = al->replacedPositions;
        if (std::find(list.begin(), list.end(), 0) == list.end()) continue;
        R = al->tableValue();
        replaced = !AL_class::isMissing(R);
        break;
    }
    double result = 0.0;
    if (connection) {
        double W = waterLevel;
        const ReservoirRecord& target = reservoirsByCode->at(TargetReservoir);
        const double Wt = *target.waterLevel;
        // A flow back from the target is water the target gives: no more
        // than it holds, or the target's volume would go below 0 and be
        // set to 0 later, making the water this reservoir has received.
        double targetVolume = target.state ? std::max((*target.state)[0], 0.0) : 0.0;
        const double A = surfaceArea, Wb = ChannelBottom;
        for (int i = 0; i < M; i++) {
            V += qIn * dTmin;
            if (A > 0) W += qIn * dTmin / A;
            double Qh = replaced ? R
                                 : connectionFlow(W, Wt, Wb, ChannelLength, ChannelWidth,
                                                  RoughnessCoeff);
            if (Qh < 0 && -Qh * dTmin > targetVolume) Qh = -targetVolume / dTmin;
            if (A > 0) W -= Qh * dTmin / A;
            if (W < Wb && waterLevel > Wb) {
                Qh -= (Wb - W) * A / dTmin;
                W = Wb;
            }
            V -= Qh * dTmin;
            // The deficit is taken from this step's flow once; the volume
            // is then empty, not negative, so later steps do not cut again.
            if (V < 0) {
                Qh += V / dTmin;
                V = 0;
            }
            targetVolume += Qh * dTmin;
            result += Qh / M;
            abstractFromVolume(channelSeries, abstractions, count, V, V, false, year, month, day,
                               hour, minute);
        }
        return finish(result);
    }
    if (rules.nRows <= 0) return finish(0.0);
    int c;
    double w;
    ruleColumn(rules, ruleDayOfYear(month, day), c, w);
    runningAverage.push_back(V);
    const std::size_t window =
        static_cast<std::size_t>(std::max(1, static_cast<int>(UseRunningAvg * 60 / dt)));
    while (runningAverage.size() > window) runningAverage.pop_front();
    double Vm = V;
    if (runningAverage.size() > 1) {
        double sum = 0;
        for (double v : runningAverage) sum += v;
        Vm = sum / runningAverage.size();
    }
    bool active = false;
    if (month >= 1) {
        // Sub-hourly steps may end at minute 60: it belongs to the next hour.
        const int shift = static_cast<int>(hourShift);
        const int carried = minuteFlag ? minute / 60 : 0;
        active = ruleActive(rules, c, weekDayOf(year, month, day, hour - shift + carried), hour);
    }
    // Above the level of the table's top volume plus half a metre a lake
    // passes at least its inflow on.
    const double lakeThreshold =
        isLake() && !rules.tableIndex ? volumeToLevel(rules.x[rules.nRows]) + 0.5 : 0.0;
    for (int i = 0; i < M; i++) {
        if (year > 0) V += qIn * dTmin;
        const double X = UseRunningAvg > 1 ? Vm : V;
        double Q;
        if (replaced) {
            Q = R;
            if (rules.targetCap[c] > 0) Q = std::min(Q, rules.targetCap[c]);
        } else if (isLake()) {
            Q = lakeRuleOutflow(rules, c, w, X, V, qIn, active,
                                !rules.tableIndex && volumeToLevel(V) > lakeThreshold);
        } else {
            Q = ruleOutflow(rules, c, w, X, V, qIn, active);
        }
        if (year > 0) {
            V -= Q * dTmin;
            // As in the connection: charge a deficit once, then stay empty.
            if (V < 0) {
                Q += V / dTmin;
                V = 0;
            }
        }
        if (Q < 0) Q = 0;
        result += Q / M;
        abstractFromVolume(channelSeries, abstractions, count, V, UseRunningAvg > 1 ? Vm : V, true,
                           year, month, day, hour, minute);
    }
    return finish(result);
}

void SP_class::runStep(double dt, double irrigationVolume, double abstractionVolume,
                       double*** channelSeries, double** routedFlow, const double* inflow,
                       AL_class* const* abstractions, int abstractionCount, int year, int month,
                       int day, int hour, int minute, int stepsPerModelStep, int subStepIndex,
                       int subStepCount) {
    const double W = 60.0 * dt;
    const double Q = inflow[0];
    if (isLake()) surfaceArea = 0;
    for (auto& term : balance) term[0] = term[1] = term[2] = 0.0;
    balance[Irrig][0] = irrigationVolume;
    balance[Abstr][0] = abstractionVolume;
    balance[Qin][0] = W * Q;
    balance[Qin][2] = balance[Qin][0] / W;
    if (isLake()) {
        const double area = lake.cellsize * lake.cellsize;
        const double n = stepsPerModelStep > 0 ? stepsPerModelStep : 1;
        // The soil model's exchange flux is all the ponding water gave to
        // or took from the ground over the model step, also when it is next
        // to nothing (a frozen surface lets no water in). The column's
        // "baseflow" leaves through its bottom, in mm per model step: it
        // is no exchange with the lake, and taken as m/s in place of a
        // vanishing flux it booked millions of m³ the lake never lost.
        const bool exchange = lake.downflow != nullptr;
        forEachLakeCell([&](int r, int c) {
            if (!(lake.ponding[r][c] > 0)) return;
            if (lake.pondingEvaporation) {
                balance[ETR][0] += lake.pondingEvaporation[r][c] / n * 0.001 * area;
            } else if (lake.transpiration) {
                double et = lake.transpiration[r][c];
                if (lake.interceptionEvaporation) et -= lake.interceptionEvaporation[r][c];
                balance[ETR][0] += et / n * 0.001 * area;
            }
            if (exchange) balance[QGW][0] += area * lake.downflow[r][c] * W;
            balance[PREC][0] += area * lake.precOnLakes[r][c] * 0.001 / n;
        });
        meanOverLakeCells(lakeVector);
        // The soil model has changed the cells by the exchange of the whole
        // model step; each routing sub-step keeps one share of it, the
        // share worked out on sub-step 0. The later sub-steps book that
        // same share, also when cells have fallen dry since. Irrigation and
        // abstractions are no part of it: every sub-step takes its own below.
        if (subStepCount > 1) {
            if (subStepIndex == 0) {
                verticalTerms[0] = balance[QGW][0];
                verticalTerms[1] = balance[ETR][0];
                verticalTerms[2] = balance[PREC][0];
                verticalCorrection = balance[QGW][0] - balance[ETR][0] + balance[PREC][0];
                lakeVector[0] -= (subStepCount - 1) * verticalCorrection;
            } else {
                balance[QGW][0] = verticalTerms[0];
                balance[ETR][0] = verticalTerms[1];
                balance[PREC][0] = verticalTerms[2];
                lakeVector[0] += verticalCorrection;
            }
        }
        setLakeLevel(lakeVector[0]);
        int wet = 0;
        forEachLakeCell([&](int r, int c) {
            if (lake.ponding[r][c] > 0) wet++;
        });
        surfaceArea = area * wet;
        previousState = reservoirState;
        reservoirState = lakeVector;
    }
    double& V = reservoirState[0];
    // The start-up passes (year 0) route the first step's runoff many times
    // to fill the channels; were the reservoir to keep each pass's inflow,
    // it would begin the run holding dozens of steps of water it never had.
    // Its volume is left as set up (V0 or the warm-start state) until the
    // first real step.
    const bool startUp = year <= 0;
    if (!startUp) {
        V -= irrigationVolume;
        V -= abstractionVolume;
        if (V < 0) V = 0;
    }
    if (year > 0) {
        for (int k = 1; k <= nTr; k++) {
            if (settings.decay[k] > 0) reservoirState[k] *= settings.decay[k];
            reservoirState[k] =
                weightedMean(reservoirState[k], routedFlow[k][settings.subbasinPosition], V, W * Q);
        }
    }
    outflow = computeOutflow(channelSeries, abstractions, abstractionCount, balance[Qin][2], dt,
                             settings.hourShift, year, month, day, hour, minute);
    if (year > 0)
        for (int j = 0; abstractions && j < abstractionCount; j++)
            if (abstractions[j]->mode == AL_class::InternWithRuleFromReservoir) {
                const double taken = W * abstractions[j]->flow[0];
                balance[Abstr][0] += taken;
                V -= taken;
            }
    // A flow back through a hydraulic connection arrives as negative
    // inflow. It is bounded by this volume where it is computed, but the
    // withdrawals above come first: what the reservoir cannot give is made
    // by the balance and shows as its error, not as a negative volume that
    // the next step would quietly fill.
    double unmet = 0;
    if (!startUp) {
        V += balance[Qin][0];
        if (V < 0) {
            unmet = -V;
            V = 0;
        }
    }
    if (V < outflow * W) outflow = std::max(V, 0.0) / W;
    if (year > 0) {
        V -= W * outflow;
        setLakeLevel(V);
    }
    balance[Qout][0] = W * outflow;
    balance[Qout][2] = outflow;
    if (isLake()) {
        balance[dV][0] = balance[Qin][0] + balance[QGW][0] + balance[PREC][0] - balance[ETR][0] -
                         balance[Irrig][0] - balance[Abstr][0] - balance[Qout][0];
        balance[Err][0] = (reservoirState[0] - previousState[0]) - balance[dV][0];
    } else {
        balance[dV][0] = balance[Qin][0] - balance[Abstr][0] - balance[Qout][0];
        balance[Err][0] = unmet;
        if (surfaceArea > 0 && year > 0) waterLevel += balance[dV][0] / surfaceArea;
    }
    const double f = 1.0 / (60.0 * dt);
    for (int t = 0; t < TermCount; t++) {
        if (t != Qin && t != Qout) balance[t][2] = f * balance[t][0];
        balance[t][1] = surfaceArea > 0 ? balance[t][0] / surfaceArea * 1000.0 : 0.0;
    }
}

void SP_class::bufferOutputRow(int year, int month, int day, int hour, int minute) {
    if (rowCount >= capacity) flushOutput(1);
    std::vector<double>& r = rows[++rowCount];
    std::size_t i = 0;
    r[i++] = year;
    r[i++] = month;
    r[i++] = day;
    r[i++] = hour;
    r[i++] = minute;
    r[i++] = volumeToLevel(reservoirState[0]);  // 0 for a plain reservoir
    r[i++] = surfaceArea;
    r[i++] = reservoirState[0];
    for (int t = 0; t < TermCount; t++)
        for (int u = 0; u < 3; u++) r[i++] = balance[t][u];
    for (int k = 1; k <= nTr; k++) r[i++] = reservoirState[k];
}

void SP_class::flushOutput(int flag) {
    if (flag <= 0 || rowCount == 0) return;
    ignoreInterrupt();
    *settings.diag << "flushing to disk: " << fileName << " (" << static_cast<long>(BufferBytes)
                   << " buffersize)" << "[end-entry]";
    std::FILE* f = std::fopen(fileName.c_str(), "a+");
    if (!f) {
        installInterruptHandler();
        fail("FATAL: error opening reservoir file " + fileName, ErrorCode::SpecialOutputAppend);
    }
    bool ok = true;
    for (std::size_t n = 1; n <= rowCount; n++) {
        const std::vector<double>& r = rows[n];
        if (minuteFlag)
            ok &= std::fprintf(f, "%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf", r[0], r[1], r[2], r[3],
                               r[4]) > 0;
        else
            ok &= std::fprintf(f, "%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf", r[0], r[1], r[2], r[3]) > 0;
        for (std::size_t i = 5; i < static_cast<std::size_t>(5 + 3 + 3 * TermCount + nTr); i++)
            ok &= std::fprintf(f, "\t%lg", r[i]) > 0;
        ok &= std::fputc('\n', f) != EOF;
    }
    ok = std::fclose(f) == 0 && ok;
    rowCount = 0;
    installInterruptHandler();
    if (!ok) fail("FATAL: error writing reservoir file " + fileName, ErrorCode::SpecialOutputAppend);
}
