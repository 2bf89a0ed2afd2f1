// Outflow of a reservoir from its operating rule or from a rectangular
// channel to another reservoir.
//
// Rule table (x volume m³, y outflow m³/s, one y column per season):
//   Q = y(c, r) + (X − x[r]) · s(c, r),  s(c, r) = Δy / Δx of row r,
//   with X the volume (or its running mean) and the column value blended
//   between the season columns c − 1 and c by the day of the year. With the
//   table inverted (x outflows m³/s, y volumes m³) Q = x[r] + (X − y) · s.
// Connection (Manning-Strickler, rectangular channel of width B):
//   Q = sign(S) · k · R^(2/3) · F · √|S|,  F = B·h,  R = F / (2h + B),
//   S the level difference over the length (m/m), k in m^(1/3)/s.
// Calendar: proleptic Gregorian on UTC, week days Monday 1 … Sunday 7.
#pragma once

#include <vector>

struct ReservoirRuleTable {
    int nRows = 0, nCols = 0;
    std::vector<int> keys;                 // [1..nCols] first day of year of a column
    std::vector<double> x;                 // [1..nRows]
    std::vector<std::vector<double>> y, s; // [1..nCols][1..nRows]
    std::vector<double> targetCap;         // [1..nCols], −1 none
    std::vector<int> weekDays, startHour, stopHour;  // [1..nCols], −1 default
    bool tableIndex = false;               // x outflows, y volumes
};

// Sizes every column array for nRows and nCols with their defaults.
void sizeRuleTable(ReservoirRuleTable& t, int nRows, int nCols);
// Slopes of every segment; a zero denominator gives 0, the last row 0.
void computeRuleSlopes(ReservoirRuleTable& t);

// Day of the year with February always of 28 days.
int ruleDayOfYear(int month, int day);
// Column c and blend weight w of the day: value = (1 − w)·v[c−1] + w·v[c]
// (w = 1, c = 1 before the second key; beyond the last key w exceeds 1).
void ruleColumn(const ReservoirRuleTable& t, int dayOfYear, int& c, double& w);

// Days since 1970-01-01 of a proleptic Gregorian date (any year, year 0 too).
long long daysFromCivil(long long year, int month, int day);
// Week day 1 (Monday) … 7 (Sunday) of the date with the hour normalised
// into the day before or after (hour −1, hour 24).
int weekDayOf(int year, int month, int day, int hour);
// Whether the column's rule acts at this week day and hour.
bool ruleActive(const ReservoirRuleTable& t, int c, int weekDay, int hour);

// Outflow of one internal step by the rule table: X the volume for the
// table, V the current volume, qIn the inflow (m³/s). Above the top volume
// the reservoir passes its inflow. An inactive rule gives 0; the capacity
// limit is applied.
double ruleOutflow(const ReservoirRuleTable& t, int c, double w, double X, double V, double qIn,
                   bool active);

// The same for a lake: above the top volume the last segment is extended,
// and the lake passes at least its inflow once its level lies above the
// threshold level.
double lakeRuleOutflow(const ReservoirRuleTable& t, int c, double w, double X, double V,
                       double qIn, bool active, bool aboveThreshold);

// Flow through a rectangular channel from the level W to the level Wt
// (negative: towards W), both m a.s.l.; 0 when both lie at or below the
// bottom or the levels are equal.
double connectionFlow(double W, double Wt, double bottom, double length, double width,
                      double roughness);

// Abstraction rule (x the key: river flow m³/s or volume m³, y the
// abstraction m³/s; inverted with tableIndex): above the top key the top
// value of column c alone, else the segment below the key blended between
// the columns c − 1 and c; at or below the first key 0.
double abstractionRuleValue(const ReservoirRuleTable& t, int c, double w, double key);
// The abstraction l limited so that it and the flow m already reaching the
// receiving channel stay within cap (m³/s); never negative.
double capAbstraction(double l, double m, double cap);
