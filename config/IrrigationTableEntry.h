// One irrigation type of the irrigation table: how irrigation is triggered
// and, for the schedule methods, the dated events with their amounts.
#pragma once

#include <string>
#include <vector>

struct IrrigationTableEntry {
    int code = 0;
    std::string name;  // one word of at most 50 characters
    int method = 0;    // 1 date table, 2 rule text, 3 soil suction, 4 ETR/ETP ratio
    int origin = 0;    // 1 groundwater, 2 surface water
    double psi_dry = 0.0;
    double psi_wet = 0.0;
    double minETRtoETP = 0.0;
    int tabcnt = 0;
    // Events 1..tabcnt (element 0 unused); empty for methods 3 and 4.
    std::vector<int> month;
    std::vector<int> day;
    std::vector<double> amount;  // mm/day

    // Appends one event.
    void addEvent(int eventMonth, int eventDay, double eventAmount);
};

constexpr int IRRIGATION_NAME_CHARS = 50;

// Result of expanding the rule text of method 2.
enum class IrrigationRuleResult {
    ok,
    wrong,          // the rule does not follow the grammar
    noToNorTimes,   // a scheme has neither "to" nor "times" after its "with"
};

// Expands every "starting from" scheme of rule into events appended to
// entry. Intervals and counts below 1 count as wrong rules.
IrrigationRuleResult appendIrrigationRule(const std::string& rule, IrrigationTableEntry& entry);
