#include "routing/AL_class.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/interrupt.h"
#include "routing/ChannelKernels.h"
#include "routing/SP_class.h"

namespace {
constexpr std::size_t BufferBytes = 2097152;
constexpr std::size_t MaxWord = 2400;
}  // namespace

void AL_class::fail(const std::string& message, int errorCode) const {
    fatalError(settings.diag, message, errorCode);
    std::abort();
}

void AL_class::setParameters(const AbstractionSettings& s) {
    settings = s;
    nTr = s.tracerCount;
    minuteFlag = s.dt > 0 && s.dt < 60;
}

void AL_class::readParameters(int code_, const std::string& text) {
    code = code_;
    std::size_t pos = 0;
    auto missing = [&](const char* what) {
        std::ostringstream m;
        m << "FATAL: abstraction " << code << ": no readable " << what << " in its entry";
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
              << " characters";
            fail(m.str(), ErrorCode::RoutingLineTooLong);
        }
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
        if (end == start || !std::isfinite(v)) missing(what);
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
    } else if (modeWord == "from_file" || modeWord == "intern_with_rule" ||
               modeWord == "extern_with_rule" || modeWord == "intern_with_rule_from_reservoir" ||
               modeWord == "intern_from_file_from_reservoir") {
        std::ostringstream m;
        m << "FATAL: abstraction " << code << ": the routing description holds abstractions (AL) "
          << "or reservoirs (SP) of a kind this program does not route yet (mode \"" << modeWord
          << "\"; only \"intern\" and \"extern\" are routed)";
        fail(m.str(), ErrorCode::RoutingDescription);
    } else {
        std::ostringstream m;
        m << "FATAL: the modus \"" << modeWord << "\" is not supported for abstraction " << code;
        fail(m.str(), ErrorCode::AbstractionMode);
    }
    Qmin = number("minimum flow");
    f = number("share");
    Amax = number("maximum abstraction");
    const std::string unit = word("unit");
    if (unit.find("m^3/s") != std::string::npos || unit.find("m3/s") != std::string::npos ||
        unit.find("m3s") != std::string::npos) {
        Qmin = dischargeToMM(Qmin, settings.area, settings.dt);
        Amax = dischargeToMM(Amax, settings.area, settings.dt);
    }
    if (mode != Extern) return;
    capacity = std::max<std::size_t>(1, BufferBytes / ((nTr + 1) * 8 + 20));
    rows.assign(capacity + 1, std::vector<double>(nTr + 6, 0.0));
    std::string header = minuteFlag ? "YY\tMM\tDD\tHH\tmm\tm^3/s" : "YY\tMM\tDD\tHH\tm^3/s";
    for (int k = 1; k <= nTr; k++) header += "\t" + settings.tracerNames[k];
    std::FILE* out = std::fopen(fileName.c_str(), "w");
    bool ok = out != nullptr;
    if (ok) {
        ok = std::fprintf(out, "%s\nabstraction_%d\n%s\n", header.c_str(), code, header.c_str()) > 0;
        ok = std::fclose(out) == 0 && ok;
    }
    if (!ok) {
        std::ostringstream m;
        m << "FATAL: error opening " << fileName << " for abstraction " << code;
        fail(m.str(), ErrorCode::InflowTableOpen);
    }
}

double AL_class::computeAbstraction(double& sum, double Q, int, int, int, int) {
    const double R = Q - sum;
    double A = R >= Qmin ? (Q - Qmin) * f : 0.0;
    if (R - A < Qmin) A = R - Qmin;
    A = std::min(std::max(A, 0.0), Amax);
    sum += A;
    return A;
}

void AL_class::bufferOutputRow(int year, int month, int day, int hour, int minute,
                               const double* values) {
    if (mode != Extern) return;
    if (rowCount >= capacity) flushOutput(1);
    std::vector<double>& r = rows[++rowCount];
    r[0] = year;
    r[1] = month;
    r[2] = day;
    r[3] = hour;
    r[4] = minuteFlag ? minute : 0;
    for (int k = 0; k <= nTr; k++) r[5 + k] = values[k];
}

void AL_class::flushOutput(int flag) {
    if (flag <= 0 || rowCount == 0 || mode != Extern) return;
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
        ok &= std::fprintf(out, "%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf", r[0], r[1], r[2], r[3]) > 0;
        if (minuteFlag) ok &= std::fprintf(out, "\t%2.0lf", r[4]) > 0;
        for (int k = 0; k <= nTr; k++) ok &= std::fprintf(out, "\t%lg", r[5 + k]) > 0;
        ok &= std::fputc('\n', out) != EOF;
    }
    ok = std::fclose(out) == 0 && ok;
    rowCount = 0;
    installInterruptHandler();
    if (!ok) fail("FATAL: error writing abstraction file " + fileName, ErrorCode::SpecialOutputAppend);
}
