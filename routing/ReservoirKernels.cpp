/*
 * Turns reservoir rule tables, channel geometry and abstraction rules into flows for one step. A
 * table is sized first, then its keys, x, y and tableIndex are filled, and only then can the
 * slopes be computed, because they depend on the table's orientation. For a given date, the column
 * search yields c and w and the week-day test yields the active flag; the outflow functions take
 * these as arguments. The functions keep no state between calls, and rows and columns count from
 * 1.
 */
#include "routing/ReservoirKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

void sizeRuleTable(ReservoirRuleTable& t, int nRows, int nCols) {
    t.nRows = nRows;
    t.nCols = nCols;
    // One element more than needed, so that indices run from 1; slot 0 is only filler.
    t.keys.assign(nCols + 1, 1);
    t.x.assign(nRows + 1, 0.0);
    t.y.assign(nCols + 1, std::vector<double>(nRows + 1, 0.0));
    t.s.assign(nCols + 1, std::vector<double>(nRows + 1, 0.0));
    t.targetCap.assign(nCols + 1, -1.0);
    t.weekDays.assign(nCols + 1, -1);
    t.startHour.assign(nCols + 1, -1);
    t.stopHour.assign(nCols + 1, -1);
}

void computeRuleSlopes(ReservoirRuleTable& t) {
    for (int c = 1; c <= t.nCols; c++) {
        for (int r = 1; r < t.nRows; r++) {
            const double dx = t.x[r + 1] - t.x[r];
            const double dy = t.y[c][r + 1] - t.y[c][r];
            if (t.tableIndex)
                t.s[c][r] = dy != 0 ? dx / dy : 0.0;
            else
                t.s[c][r] = dx != 0 ? dy / dx : 0.0;
        }
        t.s[c][t.nRows] = 0.0;
    }
}

// 29 February gives 60, the same as 1 March, so the keys fit every year.
int ruleDayOfYear(int month, int day) {
    static const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int d = day;
    for (int m = 1; m < month && m <= 12; m++) d += lengths[m - 1];
    return d;
}

void ruleColumn(const ReservoirRuleTable& t, int d, int& c, double& w) {
    c = 1;
    while (c < t.nCols && t.keys[c] < d) c++;
    // With keys 1 and 100, day 50 gives c = 2 and w = 49/99; day 199 gives w = 2, which
    // extrapolates to 2·v[2] − v[1].
    w = c < 2 ? 1.0 : static_cast<double>(d - t.keys[c - 1]) / (t.keys[c] - t.keys[c - 1]);
}

long long daysFromCivil(long long y, int m, int d) {
    // Years start in March here, so the leap day falls at the end and needs no special case.
    y -= m <= 2;
    // Subtracting 399 makes the truncating division round down for negative years, keeping yoe
    // within 0..399.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int weekDayOf(int year, int month, int day, int hour) {
    long long days = daysFromCivil(year, month, day);
    // Whole days the hour lies outside 0..23.
    days += hour >= 0 ? hour / 24 : -((23 - hour) / 24);
    // 1970-01-01 was a Thursday (4).
    long long w = (days + 3) % 7;
    // The remainder of a negative day count is negative in C++.
    if (w < 0) w += 7;
    return static_cast<int>(w) + 1;
}

bool ruleActive(const ReservoirRuleTable& t, int c, int weekDay, int hour) {
    const int days = t.weekDays[c];
    if (days == -1) return true;
    bool dayListed = false;
    // Each decimal digit is one week day: 135 means Monday, Wednesday and Friday. The sign is
    // dropped.
    for (int v = days < 0 ? -days : days; v > 0; v /= 10)
        if (v % 10 == weekDay) dayListed = true;
    if (!dayListed) return false;
    const int s = t.startHour[c], e = t.stopHour[c];
    if (e >= s) return s <= hour && hour <= e;
    // The window runs past midnight: 22 to 5 covers 23 and 3. The hours after midnight are tested
    // against their own week day.
    return hour >= s || hour <= e;
}

namespace {
double blended(const std::vector<std::vector<double>>& v, int c, double w, int r) {
    return c < 2 ? v[c][r] : (1.0 - w) * v[c - 1][r] + w * v[c][r];
}
}  // namespace

double ruleOutflow(const ReservoirRuleTable& t, int c, double w, double X, double V, double qIn,
                   bool active) {
    const int n = t.nRows;
    double Q = 0.0;
    if (!t.tableIndex) {
        if (V > t.x[n]) {
            // Applies even when the rule is inactive; only the capacity limit below can reduce it.
            Q = qIn;
        } else if (active) {
            // Searches downwards for the highest row below X. With x = 0, 100, 200 and y = 0, 2,
            // 6, X = 150 gives 50 · 0.04 + 2 = 4.
            for (int r = n - 1; r >= 1; r--) {
                if (t.x[r] < X) {
                    Q = (X - t.x[r]) * blended(t.s, c, w, r) + blended(t.y, c, w, r);
                    break;
                }
            }
        }
    } else if (active) {
        for (int r = n - 1; r >= 1; r--) {
            // Inverted, the volumes differ by season, so they are blended before the comparison.
            const double yr = blended(t.y, c, w, r);
            if (yr < X) {
                Q = (X - yr) * blended(t.s, c, w, r) + t.x[r];
                break;
            }
        }
    }
    if (t.targetCap[c] > 0 && Q > t.targetCap[c]) Q = t.targetCap[c];
    return Q;
}

double lakeRuleOutflow(const ReservoirRuleTable& t, int c, double w, double X, double V,
                       double qIn, bool active, bool aboveThreshold) {
    const int n = t.nRows;
    if (t.tableIndex || !(V > t.x[n]) || n < 2) return ruleOutflow(t, c, w, X, V, qIn, active);
    // Row n has slope 0, so the slope comes from row n − 1.
    double Q = (V - t.x[n]) * blended(t.s, c, w, n - 1) + blended(t.y, c, w, n);
    // Raised before the cap, so the cap still wins over the inflow.
    if (aboveThreshold) Q = std::max(Q, qIn);
    if (t.targetCap[c] > 0 && Q > t.targetCap[c]) Q = t.targetCap[c];
    return Q;
}

double connectionFlow(double W, double Wt, double Wb, double L, double B, double k) {
    double S, h;
    if (W > Wb && Wt > Wb) {
        S = (W - Wt) / L;
        // The depth is that of the higher level. W = 12, Wt = 11, Wb = 10, L = 100, B = 4 and k =
        // 30 give S = 0.01, F = 8, R = 1 and q = 24.
        h = (S > 0 ? W : Wt) - Wb;
    } else if (W > Wb) {
        h = W - Wb;
        S = h / L;
    } else if (Wt > Wb) {
        S = (Wb - Wt) / L;
        h = Wt - Wb;
    } else {
        return 0.0;
    }
    if (!(h > 0) || S == 0) return 0.0;
    const double F = B * h;
    const double R = F / (2 * h + B);
    const double q = k * std::pow(R, 2.0 / 3.0) * F * std::sqrt(std::fabs(S));
    return S > 0 ? q : -q;
}

double abstractionRuleValue(const ReservoirRuleTable& t, int c, double w, double key) {
    const int n = t.nRows;
    auto blend = [&](const std::vector<std::vector<double>>& v, int r) {
        return c < 2 ? v[c][r] : (1 - w) * v[c - 1][r] + w * v[c][r];
    };
    if (!t.tableIndex) {
        if (key > t.x[n]) return t.y[c][n];
        for (int r = n - 1; r >= 1; r--) {
            if (!(key > t.x[r])) continue;
            const double l = (key - t.x[r]) * t.s[c][r] + t.y[c][r];
            if (c < 2) return l;
            return (1 - w) * ((key - t.x[r]) * t.s[c - 1][r] + t.y[c - 1][r]) + w * l;
        }
        return 0;
    }
    // This branch has no top limit: a key above the last volume extends the last segment.
    for (int r = n - 1; r >= 1; r--) {
        const double yr = blend(t.y, r);
        if (key > yr) return (key - yr) * blend(t.s, r) + t.x[r];
    }
    return 0;
}

double capAbstraction(double l, double m, double cap) {
    // With cap 10 and m = 8, l = 3 becomes 2; with m = 12 it becomes 0.
    if (m + l > cap) l = std::max(cap - m, 0.0);
    return l;
}
