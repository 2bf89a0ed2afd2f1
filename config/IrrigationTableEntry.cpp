/*
 * Turns the text of an irrigation rule into dated events with amounts. Small readers pick numbers
 * out of the text, a date limiter and a day stepper keep to the 28-day February calendar, and
 * appendIrrigationRule walks through the schemes, cutting the text shorter as it goes. A scheme
 * runs either to an end date with amounts changing linearly, or a given number of times with one
 * amount. Events go in through addEvent, behind those the entry already holds; a wrong scheme ends
 * the expansion but leaves the events appended before it in the entry.
 */
#include "config/IrrigationTableEntry.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/keyvalue.h"

namespace {

// The rule grammar counts on the model calendar: February always has 28 days.
const int kMonthLength[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// A scheme with more events than a year has days only repeats dates; larger
// counts are taken for typing errors rather than expanded without bound.
constexpr int kMaxEventsPerScheme = 366;

// Moves s behind the number on success, so two calls in a row read a month and then a day.
bool readInt(const char*& s, int& value) {
    s = skipWhiteSpace(s);
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (end == s || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    s = end;
    return true;
}

bool readNumber(const char* s, double& value) {
    s = skipWhiteSpace(s);
    if (!beginsWithNumber(s)) return false;
    value = std::strtod(s, nullptr);
    return true;
}

// Text from offset characters after position pos (empty past the end).
std::string tailFrom(const std::string& t, std::size_t pos, std::size_t offset) {
    // The test comes first because substr throws when its start lies past the end.
    return pos + offset >= t.size() ? std::string() : t.substr(pos + offset);
}

// The month is limited first because it indexes kMonthLength; 2 30 becomes 2 28.
void limitDate(int& month, int& day) {
    month = std::clamp(month, 1, 12);
    day = std::clamp(day, 1, kMonthLength[month]);
}

// One step of Z days with the month roll-over of the grammar: the month
// length is subtracted once.
void stepDays(int& month, long long& day, int days) {
    // 25 January plus 10 days gives 35, less 31 is 4 February. The sum is a long long so that a
    // large interval cannot overflow it.
    day += days;
    if (day > kMonthLength[month]) {
        day -= kMonthLength[month];
        month = month == 12 ? 1 : month + 1;
    }
}

// The interval after "every" (t moves behind the word); false without the
// word or without an interval of at least one day.
bool readEveryDays(std::string& t, int& days) {
    const std::size_t ev = t.find("every");
    if (ev == std::string::npos) return false;
    // Six characters are the word and one separator. The rest stays in t, where the caller looks
    // for the next scheme.
    t = tailFrom(t, ev, 6);
    const char* s = t.c_str();
    return readInt(s, days) && days >= 1;
}

}  // namespace

void IrrigationTableEntry::addEvent(int eventMonth, int eventDay, double eventAmount) {
    // Element 0 is a filler, so that events count from 1 and tabcnt is the index of the last one.
    if (month.empty()) {
        month.push_back(0);
        day.push_back(0);
        amount.push_back(0.0);
    }
    month.push_back(eventMonth);
    day.push_back(eventDay);
    amount.push_back(eventAmount);
    tabcnt = static_cast<int>(month.size()) - 1;
}

IrrigationRuleResult appendIrrigationRule(const std::string& rule, IrrigationTableEntry& entry) {
    using R = IrrigationRuleResult;
    const std::size_t npos = std::string::npos;
    if (rule.find("starting from") == npos) return R::wrong;

    std::string t = rule;
    std::size_t p = 0;
    while ((p = t.find("starting from")) != npos) {
        if (t.find("to") == npos && t.find("times") == npos) return R::wrong;

        int m1 = 0, d1 = 0;
        std::string dates = tailFrom(t, p, 14);
        const char* s = dates.c_str();
        if (!readInt(s, m1) || !readInt(s, d1)) return R::wrong;
        limitDate(m1, d1);

        std::size_t w = t.find("with");
        if (w == npos) return R::wrong;
        t = t.substr(w);
        double x = 0.0;
        if (!readNumber(tailFrom(t, 0, 5).c_str(), x)) return R::wrong;

        // Index of this scheme's first event; earlier schemes' amounts stay untouched by the
        // interpolation below.
        const int first = entry.tabcnt + 1;
        if (t.find("to") != npos) {
            t = t.substr(t.find("to"));
            int m2 = 0, d2 = 0;
            std::string endDate = tailFrom(t, 0, 3);
            const char* e = endDate.c_str();
            if (!readInt(e, m2) || !readInt(e, d2)) return R::wrong;
            limitDate(m2, d2);
            if ((w = t.find("with")) == npos) return R::wrong;
            t = tailFrom(t, w, 5);
            double y = 0.0;
            if (!readNumber(t.c_str(), y)) return R::wrong;
            int z = 0;
            if (!readEveryDays(t, z)) return R::wrong;

            entry.addEvent(m1, d1, 0.0);
            if (!(m1 == m2 && d1 > d2)) {
                int m = m1;
                long long d = d1;
                for (;;) {
                    // Tested before the step, which could otherwise roll past the end month. From
                    // 5 1 to 5 20 every 7 days gives days 1, 8 and 15, as 22 is too late.
                    if (m == m2 && d + z > d2) break;
                    int nm = m;
                    long long nd = d;
                    stepDays(nm, nd, z);
                    // Catches the step that enters the end month already behind the end day.
                    if (nm == m2 && nd > d2) break;
                    if (nd > INT_MAX) return R::wrong;
                    entry.addEvent(nm, static_cast<int>(nd), 0.0);
                    m = nm;
                    d = nd;
                }
            }
            const int last = entry.tabcnt;
            // With amounts 10 to 20 over three events this gives 10, 15, 20. The last event is
            // left out, so a single event never divides by zero and takes y.
            for (int k = first; k < last; ++k)
                entry.amount[k] = x + (y - x) * (k - first) / static_cast<double>(last - first);
            entry.amount[last] = y;
        } else if (t.find("times") != npos) {
            std::size_t mm = t.find("mm");
            if (mm == npos) return R::wrong;
            t = tailFrom(t, mm, 3);
            int count = 0;
            const char* cs = t.c_str();
            if (!readInt(cs, count) || count < 1 || count > kMaxEventsPerScheme) return R::wrong;
            int z = 0;
            if (!readEveryDays(t, z)) return R::wrong;

            int m = m1;
            long long d = d1;
            entry.addEvent(m, d1, x);
            // Starts at 2 because the start date is itself the first event.
            for (int k = 2; k <= count; ++k) {
                stepDays(m, d, z);
                if (d > INT_MAX) return R::wrong;
                entry.addEvent(m, static_cast<int>(d), x);
            }
        } else {
            return R::noToNorTimes;
        }
    }
    return R::ok;
}
