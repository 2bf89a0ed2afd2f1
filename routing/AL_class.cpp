/*
 * Takes water out of a routing description's outlet flow in each routing step, by a fixed formula,
 * a dated table or seasonal rules. setParameters must come first, because readParameters uses the
 * area, the step length and the output directory it stores; readRules then loads the rule section
 * for the three modes that have rules. In each step computeAbstraction works out the amount in mm
 * and adds it to the caller's running sum, so abstractions called one after another share what is
 * left of the flow. Output rows collect in memory until flushOutput appends them to the table
 * whose header readParameters wrote.
 */
#include "routing/AL_class.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/StrictNumber.h"
#include "base/TimeSeriesFile.h"
#include "base/interrupt.h"
#include "routing/ChannelKernels.h"
#include "routing/ControlPlace.h"
#include "routing/SP_class.h"

namespace {
constexpr std::size_t BufferBytes = 2097152;
constexpr std::size_t MaxWord = 2400;
}  // namespace

AL_class::AL_class() = default;
AL_class::~AL_class() = default;

// The abort keeps the [[noreturn]] promise of the declaration even if fatalError came back;
// callers rely on it and go on without a return of their own.
void AL_class::fail(const std::string& message, int errorCode) const {
    fatalError(settings.diag, message, errorCode);
    std::abort();
}

std::string AL_class::inEntry() const {
    return entryPlace.empty() ? std::string() : ", in " + entryPlace.text();
}

void AL_class::failTableValue(double v) const {
    int y, mo, d, h, mi;
    inputTable->getRowDate(y, mo, d, h, mi);
    // The line number comes from looking the row's date up in the file, so the year goes in as the
    // table gives it, without the century. The message leaves the line out when the lookup gives
    // nothing above 0.
    const long line = tableLineOfDate(inputFileName, y, mo, d, h, mi);
    std::ostringstream m;
    m << "FATAL: abstraction " << code << ": " << (v <= -9998 || !std::isfinite(v) ? "missing" : "negative")
      << " value (" << v << ") in column " << inputColumn << " of " << inputFileName;
    if (line > 0) m << ", line " << line;
    m << ", at " << d << "." << mo << "." << y << ", " << h << ":" << mi << " h" << inEntry();
    fail(m.str(), ErrorCode::RoutingDescription);
}

void AL_class::setParameters(const AbstractionSettings& s) {
    settings = s;
    nTr = s.tracerCount;
    // Steps below one hour need the minute to tell their rows apart: a dt of 15 gives the output
    // table an mm column, a dt of 60 does not.
    minuteFlag = s.dt > 0 && s.dt < 60;
    // Element 0 is the water flow, the tracers follow from 1, hence one element more than there
    // are tracers.
    flow.assign(nTr + 1, 0.0);
}

// Walks through the entry text with one cursor, pos, which the lambdas below move on; the order of
// their calls is therefore the order in which the entry must be written. Keys such as input_file
// are searched from the cursor onwards, so text already read is not matched again.
void AL_class::readParameters(int code_, const std::string& text, const EntryPlace& place) {
    code = code_;
    entryPlace = place;
    std::size_t pos = 0;
    auto missing = [&](const char* what) {
        std::ostringstream m;
        m << "FATAL: abstraction " << code << ": no readable " << what << " in its entry" << inEntry();
        fail(m.str(), ErrorCode::RoutingDescription);
    };
    // The next blank-delimited word, cut at a ")" it contains.
    auto word = [&](const char* what) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) pos++;
        std::size_t end = pos;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t') end++;
        if (end == pos) missing(what);
        if (end - pos > MaxWord) {
            std::ostringstream m;
            m << "FATAL: abstraction " << code << ": the " << what << " is longer than " << MaxWord
              << " characters" << inEntry();
            fail(m.str(), ErrorCode::RoutingLineTooLong);
        }
        // The cursor goes behind the whole word before the cut at ")". So "m^3/s)" yields "m^3/s",
        // and the bracket is not met again by the next read.
        std::string w = text.substr(pos, end - pos);
        pos = end;
        const std::size_t paren = w.find(')');
        if (paren != std::string::npos) w.erase(paren);
        return w;
    };
    auto number = [&](const char* what) {
        const char* start = text.c_str() + pos;
        char* end = nullptr;
        const double v = std::strtod(start, &end);
        // strtod also accepts "inf" and "nan", which would pass the later test for negative values
        // or spoil each step's minimum, so they count as unreadable.
        if (end == start || !std::isfinite(v)) missing(what);
        // The cursor stops right behind the digits, not at the next blank: after "5.5)" it stands
        // on the bracket.
        pos += static_cast<std::size_t>(end - start);
        return v;
    };
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos) missing("mode");
    pos = eq + 1;
    const std::string modeWord = word("mode");
    if (modeWord == "intern") {
        mode = Intern;
    } else if (modeWord == "extern") {
        mode = Extern;
        fileName = SP_class::makeOutputPath(settings.outputDir, word("output file name"));
    } else if (modeWord == "from_file") {
        mode = FromFile;
        const std::size_t key = text.find("input_file", pos);
        // An unsuccessful search is passed on as npos, so one test covers both a missing key and a
        // missing "=" behind it.
        const std::size_t e1 = key == std::string::npos ? key : text.find('=', key);
        if (e1 == std::string::npos) missing("input_file");
        pos = e1 + 1;
        inputFileName = word("input table name");
        const std::size_t e2 = text.find('=', pos);
        if (e2 == std::string::npos) missing("column");
        pos = e2 + 1;
        // Columns count from 1 in the entry; the reads of the table subtract 1. The cast drops a
        // fraction, so "2.0" is column 2.
        inputColumn = static_cast<int>(number("column"));
        const std::size_t e3 = text.find('=', pos);
        if (e3 == std::string::npos) missing("output file name");
        pos = e3 + 1;
        fileName = SP_class::makeOutputPath(settings.outputDir, word("output file name"));
    } else if (modeWord == "intern_with_rule") {
        mode = InternWithRule;
    } else if (modeWord == "extern_with_rule") {
        mode = ExternWithRule;
        fileName = SP_class::makeOutputPath(settings.outputDir, word("output file name"));
    } else if (modeWord == "intern_with_rule_from_reservoir") {
        mode = InternWithRuleFromReservoir;
    } else if (modeWord == "intern_from_file_from_reservoir") {
        mode = InternFromFileFromReservoir;
        const std::size_t key = text.find("externalAbstractionFile", pos);
        const std::size_t e1 = key == std::string::npos ? key : text.find('=', key);
        if (e1 == std::string::npos) missing("externalAbstractionFile");
        pos = e1 + 1;
        inputFileName = word("input table name");
        // In this mode the column follows the file name directly, without a "=" of its own as in
        // from_file.
        inputColumn = static_cast<int>(number("column"));
        const std::size_t list = text.find("replaced_Abstractions", pos);
        const std::size_t e2 = list == std::string::npos ? list : text.find('=', list);
        const std::size_t brace = e2 == std::string::npos ? e2 : text.find('{', e2);
        if (brace == std::string::npos) missing("replaced_Abstractions = { ... }");
        pos = brace + 1;
        // Integers up to the first token that is not one (normally "}").
        for (;;) {
            while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) pos++;
            const char* start = text.c_str() + pos;
            char* end = nullptr;
            const long v = std::strtol(start, &end, 10);
            // A number counts only if a blank, a tab, "}" or the end of the text follows it. "{3 5
            // 0}" gives 3, 5 and 0: the 0 is accepted with the bracket behind it, and the next
            // pass stops at the bracket because strtol finds no digits there.
            if (end == start || (*end && *end != ' ' && *end != '\t' && *end != '}')) break;
            replacedCodes.push_back(static_cast<int>(v));
            pos += static_cast<std::size_t>(end - start);
        }
    } else {
        std::ostringstream m;
        m << "FATAL: the modus \"" << modeWord << "\" is not supported for abstraction " << code;
        if (!entryPlace.empty()) m << "\nin " << entryPlace.text();
        fail(m.str(), ErrorCode::AbstractionMode);
    }
    // The table must be open before the column test below, which asks it for its number of
    // columns.
    if (mode == FromFile || mode == InternFromFileFromReservoir) openInputTable();
    // A column outside the table would read as missing in every step, and
    // the table would silently replace nothing.
    if (mode == InternFromFileFromReservoir &&
        (inputColumn < 1 || inputColumn > inputTable->getColumnCount())) {
        std::ostringstream m;
        m << "FATAL: abstraction " << code << ": column " << inputColumn << " of "
          << inputFileName << " lies outside its " << inputTable->getColumnCount()
          << " value columns" << inEntry();
        fail(m.str(), ErrorCode::RoutingDescription);
    }
    // The other modes have no such numbers: their amounts come from a table or from rules. Their
    // Qmin, f and Amax stay 0 and are not used.
    if (mode == Intern || mode == Extern) {
    Qmin = number("minimum flow");
    f = number("share");
    Amax = number("maximum abstraction");
    // A negative minimum takes more than the flow, a negative share or
    // maximum gives water to the river instead of taking it.
    for (const auto& value : {std::make_pair("minimum flow Qmin", Qmin), std::make_pair("share f", f),
                              std::make_pair("maximum abstraction Amax", Amax)})
        if (value.second < 0) {
            std::ostringstream m;
            m << "FATAL: abstraction " << code << ": the " << value.first << " = " << value.second
              << " is negative" << inEntry();
            fail(m.str(), ErrorCode::RoutingDescription);
        }
    const std::string unit = word("unit");
    // With one of these spellings in the unit word the two flows are converted to mm per routing
    // step over the area, the measure computeAbstraction works in. By the units, 1 m³/s over 60
    // minutes on 3.6 km² is 3600 m³ or 1 mm. With another unit word the numbers are taken as mm
    // already; the share has no unit and stays as it is.
    if (unit.find("m^3/s") != std::string::npos || unit.find("m3/s") != std::string::npos ||
        unit.find("m3s") != std::string::npos) {
        Qmin = dischargeToMM(Qmin, settings.area, settings.dt);
        Amax = dischargeToMM(Amax, settings.area, settings.dt);
    }
    }
    if (!writesTable()) return;
    // A row is counted as 8 bytes per value plus 20 for the date. Without tracers that is 28
    // bytes, so 2097152 / 28 gives 74898 rows. The lower bound of 1 keeps room for a row however
    // many tracers there are.
    capacity = std::max<std::size_t>(1, BufferBytes / ((nTr + 1) * 8 + 20));
    // Rows are filled from index 1, hence one more than the capacity. Each holds five date fields,
    // the water flow and nTr tracer values, nTr + 6 in all.
    rows.assign(capacity + 1, std::vector<double>(nTr + 6, 0.0));
    std::string header = minuteFlag ? "YY\tMM\tDD\tHH\tmm\tm^3/s" : "YY\tMM\tDD\tHH\tm^3/s";
    for (int k = 1; k <= nTr; k++) header += "\t" + settings.tracerNames[k];
    // Mode "w" empties a table left by an earlier run. The file is closed again at once, since
    // flushOutput opens it for appending each time.
    std::FILE* out = std::fopen(fileName.c_str(), "w");
    bool ok = out != nullptr;
    if (ok) {
        ok = std::fprintf(out, "%s\nabstraction_%d\n%s\n", header.c_str(), code, header.c_str()) > 0;
        // fclose stands first in the condition so that the file is closed even after a failed
        // write, and so that an error which shows up on closing counts too.
        ok = std::fclose(out) == 0 && ok;
    }
    if (!ok) {
        std::ostringstream m;
        m << "FATAL: error opening " << fileName << " for abstraction " << code << inEntry();
        fail(m.str(), ErrorCode::InflowTableOpen);
    }
}

// Opens the input table and leaves its cursor on the row of the starting date, where the first
// step reads. A table without that row stops the run, as all later values would belong to other
// dates.
void AL_class::openInputTable() {
    inputTable.reset(new TimeSeriesFile());
    TimeSeriesFile& t = *inputTable;
    int lines = 0;
    try {
        lines = t.open(inputFileName, 1000000);
    } catch (int) {
        // An exception from open is turned into the same negative count as a failed read, so that
        // one message covers both.
        lines = -1;
    }
    if (lines < 0 || t.getState() == TimeSeriesFile::StateOpenFailed ||
        t.getState() == TimeSeriesFile::StateReadFailed) {
        std::ostringstream m;
        m << "FATAL: error opening " << inputFileName << " for abstraction " << code << inEntry();
        fail(m.str(), ErrorCode::InflowTableOpen);
    }
    const AbstractionSettings& s = settings;
    // The loop advances before it looks at a row, so the cursor goes back by one first; otherwise
    // the row it stands on would not be compared with the starting date.
    t.stepRowCursorBack();
    for (;;) {
        t.nextRow();
        if (t.getState() == TimeSeriesFile::StateEndOfData || t.getRowCount() < 1) {
            std::ostringstream m;
            m << "FATAL: starting date " << s.startDay << "." << s.startMonth << "." << s.startYear
              << ", " << s.startHour << ". h in " << inputFileName << " not found.";
            if (!entryPlace.empty()) m << "\n(abstraction " << code << inEntry() << ")";
            fail(m.str(), ErrorCode::RoutingDescription);
        }
        int y, mo, d, h, mi;
        t.getRowDate(y, mo, d, h, mi);
        // Years below 1000 are taken as written without their century: 95 becomes 1995, while 2003
        // stays.
        if (y < 1000) y += 1900;
        if (y == s.startYear && mo == s.startMonth && d == s.startDay && h == s.startHour &&
            mi == s.startMinute)
            break;
    }
}

// Returns this step's amount and adds it to sum. Callers must start sum at 0 in each step and pass
// the abstractions in the order of their priority, because an earlier one reduces what a later one
// finds.
double AL_class::computeAbstraction(double** routedFlow, double& sum, double Q, int year,
                                    int month, int day, int hour) {
    lastYear = year, lastMonth = month, lastDay = day, lastHour = hour;
    const double R = Q - sum;
    double A = 0;
    switch (mode) {
    case Intern:
    case Extern:
        // With Q = 10, sum = 2, Qmin = 3, f = 0.5 and Amax = 4, R is 8 and A becomes (10 - 3) *
        // 0.5 = 3.5; 4.5 remain, above the minimum, so 3.5 are taken.
        A = R >= Qmin ? (Q - Qmin) * f : 0.0;
        // Keeps the minimum in the river. In the same example with sum = 5, R is 5 and taking 3.5
        // would leave 1.5, so A falls to 5 - 3 = 2. If R is already below Qmin, this gives a
        // negative A, which the next line raises to 0.
        if (R - A < Qmin) A = R - Qmin;
        A = std::min(std::max(A, 0.0), Amax);
        break;
    case FromFile: {
        // A missing value would turn into a negative abstraction that adds
        // water to the river; no guess stands in for it.
        const double v = inputTable->getColumnValue(inputColumn - 1);
        // The negated comparison also catches NaN, which a plain v < 0 would let through.
        if (!(v >= 0.0)) failTableValue(v);
        A = std::min(R, dischargeToMM(v, settings.area, settings.dt));
        // A call with a year of 0 or less reads the current row without using it up, so the same
        // row serves the next call.
        if (year > 0) inputTable->nextRow();
        break;
    }
    case InternWithRule:
    case ExternWithRule: {
        // The rule is looked up by the whole outlet flow Q in m³/s, not by what earlier
        // abstractions left; only the result is limited to the remaining flow R.
        const double q = mmToDischarge(Q, settings.area, settings.dt);
        A = std::min(R, lookupSeasonalTable(routedFlow, q, year, month, day, hour, 0));
        break;
    }
    case InternWithRuleFromReservoir: {
        const double q = mmToDischarge(Q, settings.area, settings.dt);
        const double r = lookupSeasonalTable(routedFlow, q, year, month, day, hour, 0);
        A = R < r ? R : r;
        break;
    }
    default:
        A = 0;
    }
    sum += A;
    return A;
}

// Must follow readParameters, which sets the mode and the code that names the section. It checks
// the table once here, so the lookups in each step can rely on ascending keys and on values that
// are not negative.
void AL_class::readRules(std::FILE* f) {
    if (mode != InternWithRule && mode != ExternWithRule && mode != InternWithRuleFromReservoir)
        return;
    const std::string header = "[abstraction_rule_abstraction_" + std::to_string(code) + "]";
    // The section finder of the reservoirs, reporting through this object.
    SP_class finder;
    // The finder gets just the settings it needs to search and to report; it is dropped at the end
    // and no reservoir comes of it.
    ReservoirSettings rs;
    rs.diag = settings.diag;
    rs.controlFileName = settings.controlFileName;
    finder.setParameters(rs);
    finder.findSection(f, header, "asked for by abstraction " + std::to_string(code) + inEntry());
    // Failures while reading name the line just read; those found after
    // reading name the line of their row.
    long firstLine = 0;
    auto badAt = [&](long line, const std::string& what) {
        std::ostringstream m;
        m << "FATAL: rule table of abstraction " << code << " (section " << header << ", "
          << controlFilePlace(settings.controlFileName, line) << "): " << what << inEntry();
        fail(m.str(), ErrorCode::TableEntry);
    };
    // After a line is read the file position is the start of the next one. One byte back lies in
    // the line just read, so the message names that line.
    auto bad = [&](const std::string& what) { badAt(controlLineAt(f, std::ftell(f) - 1), what); };
    // Row r of the table stands r lines below the line with the row count.
    auto badRow = [&](int row, const std::string& what) { badAt(firstLine + row, what); };
    char buf[4096];
    std::string first;
    if (std::fgets(buf, sizeof buf, f)) first = buf;
    firstLine = controlLineAt(f, std::ftell(f) - 1);
    while (!first.empty() && (first.back() == '\n' || first.back() == '\r')) first.pop_back();
    const int n = SP_class::ruleTableRowCount(first, bad);
    if (n < 1) bad("the first line gives no row count above 0:\n" + readableValue(first));
    SP_class::readRuleTableInto(f, first, static_cast<int>(n), rules, bad);
    for (int r = 1; r <= rules.nRows; r++) {
        // Equal or falling keys would make a segment without width.
        if (r > 1 && !rules.tableIndex && !(rules.x[r] > rules.x[r - 1]))
            badRow(r, "the keys of the first column must ascend strictly (rows " + std::to_string(r - 1) +
                          " and " + std::to_string(r) + ")");
        for (int c = 1; r > 1 && rules.tableIndex && c <= rules.nCols; c++)
            if (!(rules.y[c][r] > rules.y[c][r - 1]))
                badRow(r, "the keys of column " + std::to_string(c) + " must ascend strictly (rows " +
                              std::to_string(r - 1) + " and " + std::to_string(r) + ")");
        // Flows, volumes and abstractions are never below 0: a negative
        // abstraction would give water to the river.
        if (rules.x[r] < 0)
            badRow(r, "row " + std::to_string(r) + ": the value " + std::to_string(rules.x[r]) +
                          " of the first column is negative");
        for (int c = 1; c <= rules.nCols; c++)
            if (rules.y[c][r] < 0)
                badRow(r, "row " + std::to_string(r) + ", column " + std::to_string(c) + ": the value " +
                              std::to_string(rules.y[c][r]) + " is negative");
    }
}

// The same volume of water is a different depth on another area: 2 mm on 100 km² become 4 mm on 50
// km², with a ratio of 2. Table and rule amounts need no scaling, because they are converted with
// settings.area in each step.
void AL_class::adjustArea(double ratio, double newArea) {
    Qmin *= ratio;
    Amax *= ratio;
    settings.area = newArea;
}

void AL_class::setRuleValues(int receiving, double areaNumerator, double areaDivisor,
                             int position, double area) {
    receivingPosition = receiving;
    receivingAreaNumerator = areaNumerator;
    receivingAreaDivisor = areaDivisor;
    flowPosition = position;
    flowArea = area;
}

// Looks the amount up in m³/s and returns mm. The day of the year picks column c and weight w, and
// q is the key within the table. Without rules nothing is taken.
double AL_class::lookupSeasonalTable(double** routedFlow, double q, int year, int month, int day,
                                     int hour, int minute) {
    lastYear = year, lastMonth = month, lastDay = day, lastHour = hour, lastMinute = minute;
    if (rules.nRows < 1) return 0;
    int c = 1;
    double w = 1;
    ruleColumn(rules, ruleDayOfYear(month, day), c, w);
    double l = abstractionRuleValue(rules, c, w, q);
    // The cap applies only if setRuleValues has given both positions and the caller hands over the
    // flows. The flow there is in mm over flowArea, so it is converted with that area and not with
    // this description's.
    if (receivingPosition > 0 && flowPosition > 0 && routedFlow) {
        const double m = mmToDischarge(routedFlow[0][flowPosition], flowArea, settings.dt);
        l = capAbstraction(l, m, rules.targetCap[c]);
    }
    return dischargeToMM(l, settings.area, settings.dt);
}

double AL_class::tableValue() const {
    // Without a table the result counts as missing for isMissing, so callers need no test of their
    // own.
    if (!inputTable) return -9999.0;
    const double v = inputTable->getColumnValue(inputColumn - 1);
    if (!isMissing(v) && v < 0) failTableValue(v);
    return v;
}

void AL_class::advanceTable() {
    if (inputTable) inputTable->nextRow();
}

// Differs from lookupSeasonalTable in three ways: the key is a volume, the result stays in m³/s,
// and a closed week-day or hour window gives 0.
double AL_class::lookupSeasonalTable2(double*** channelSeries, double V, int year, int month,
                                      int day, int hour, int minute) {
    lastYear = year, lastMonth = month, lastDay = day, lastHour = hour, lastMinute = minute;
    if (rules.nRows < 1) return 0;
    int c = 1;
    double w = 1;
    ruleColumn(rules, ruleDayOfYear(month, day), c, w);
    // Without a valid month there is no date to test, so the windows are passed over and the rule
    // applies.
    if (month >= 1) {
        const int shift = static_cast<int>(settings.hourShift);
        const int weekDay = weekDayOf(year, month, day, hour - shift);
        if (!ruleActive(rules, c, weekDay, hour)) return 0;
    }
    double l = abstractionRuleValue(rules, c, w, V);
    if (receivingPosition > 0 && flowPosition > 0 && channelSeries && channelSeries[0] &&
        channelSeries[0][flowPosition]) {
        const double m = mmToDischarge(channelSeries[0][flowPosition][1], flowArea, settings.dt);
        l = capAbstraction(l, m, rules.targetCap[c]);
    }
    return l;
}

void AL_class::bufferOutputRow(int year, int month, int day, int hour, int minute,
                               const double* values) {
    if (!writesTable()) return;
    // A full buffer is written out before the new row goes in; flushOutput sets rowCount back to
    // 0, so the row then lands at index 1.
    if (rowCount >= capacity) flushOutput(1);
    std::vector<double>& r = rows[++rowCount];
    r[0] = year;
    r[1] = month;
    r[2] = day;
    r[3] = hour;
    r[4] = minuteFlag ? minute : 0;
    for (int k = 0; k <= nTr; k++) r[5 + k] = values[k];
}

// Appends the buffered rows and empties the buffer. A flag of 0 or less does nothing, nor does an
// empty buffer, so repeated calls write no row twice.
void AL_class::flushOutput(int flag) {
    if (flag <= 0 || rowCount == 0 || !writesTable()) return;
    // An interrupt in the middle of the loop could leave half a row in the table. Each way out
    // from here must install the handler again, including the one before fail.
    ignoreInterrupt();
    *settings.diag << "flushing to disk: " << fileName << " (" << static_cast<long>(BufferBytes)
                   << " buffersize)" << "[end-entry]";
    std::FILE* out = std::fopen(fileName.c_str(), "a+");
    if (!out) {
        installInterruptHandler();
        fail("FATAL: error opening reservoir file " + fileName, ErrorCode::SpecialOutputAppend);
    }
    bool ok = true;
    for (std::size_t n = 1; n <= rowCount; n++) {
        const std::vector<double>& r = rows[n];
        // The date fields are stored as doubles; the format prints them without decimals and pads
        // them to two places, so hour 7 is written as " 7".
        ok &= std::fprintf(out, "%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf", r[0], r[1], r[2], r[3]) > 0;
        if (minuteFlag) ok &= std::fprintf(out, "\t%2.0lf", r[4]) > 0;
        for (int k = 0; k <= nTr; k++) ok &= std::fprintf(out, "\t%lg", r[5 + k]) > 0;
        ok &= std::fputc('\n', out) != EOF;
    }
    ok = std::fclose(out) == 0 && ok;
    rowCount = 0;
    installInterruptHandler();
    // Write errors are collected and reported only here, after the file is closed and the
    // interrupt handler is back.
    if (!ok) fail("FATAL: error writing abstraction file " + fileName, ErrorCode::SpecialOutputAppend);
}
