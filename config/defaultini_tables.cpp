// The multilayer land-use table, the irrigation table and the
// radiation-correction switch (the stages LanduseTables and
// IrrigationAndRadiation).
#include <climits>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "base/ControlSections.h"
#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/StrictNumber.h"
#include "base/keyvalue.h"
#include "config/IrrigationTableEntry.h"
#include "config/MultilayerLanduseEntry.h"
#include "config/TableEntries.h"
#include "config/defaultini.h"

namespace {

// The text of multilayer entry i: its line and, when the line names
// "Landuse_Layers" without "}", the lines up to the first "}".
std::string readMultilayerText(FILE* file, DiagStream* diag, int i) {
    std::string text, line;
    if (!readControlLine(file, text)) {
        const std::string message = "FATAL: multilayer_landuse_table code " + std::to_string(i) +
                                    ": some parameters could not be read\n"
                                    "(the control file ends before this entry)";
        fatalError(diag, message.c_str(), ErrorCode::MultilayerEntry);
    }
    // An entry line without layers would leave the entry unusable for every
    // later use of the table; the parser reports it.
    while (text.find("Landuse_Layers") != std::string::npos && text.find('}') == std::string::npos) {
        // Running out of lines has to stop here: the text would no longer change, and the loop
        // would wait for its "}" without end.
        if (!readControlLine(file, line)) {
            const std::string message = "FATAL: multilayer_landuse_table code " + std::to_string(i) +
                                        ": some parameters could not be read\n" + text +
                                        "\n(the control file ends before the closing brace)";
            fatalError(diag, message.c_str(), ErrorCode::MultilayerEntry);
        }
        text += line;
    }
    return text;
}

// Each ArcVeg list that is given holds one value per land-use layer.
void checkArcVegLists(DiagStream* diag, const MultilayerLanduseEntry& entry, int i) {
    const struct {
        int count;
        const char* head;
        const char* tail;
    } checks[] = {
        {entry.arcVegFractionCount,
         "FATAL: \nError in [multilayer_landuse]: The numbers of landuse layers and "
         "ArcVeg_Initial_Fractions has to be identical if ArcVeg_Initial_Fractions are used. ",
         " , but number of fractions for ArcVeg is "},
        {entry.arcVegBiomassCount,
         "FATAL: \nError in [multilayer_landuse]: The numbers of landuse layers and "
         "ArcVeg_Initial_Biomass has to be identical if ArcVeg_Initial_Biomass is used. ",
         " , but number of biomasses for ArcVeg is "},
        {entry.arcVegRetransCount,
         "FATAL: \nError in [multilayer_landuse]: The numbers of landuse layers and "
         "ArcVeg_Initial_Retrans has to be identical if ArcVeg_Initial_Retrans is used. ",
         " , but number of Retrans for ArcVeg is "},
    };
    for (const auto& c : checks) {
        // A count of 0 means the list was not given. With 3 layers, counts of 0 and 3 pass, while
        // 2 stops the read.
        if (c.count == 0 || c.count == entry.layerCount) continue;
        std::ostringstream message;
        message << c.head << "\n(here: multilayer-landuse type " << entry.code << " (entry number " << i
                << "), number of layers is " << entry.layerCount << c.tail << c.count << ")";
        fatalError(diag, message.str().c_str(), ErrorCode::MultilayerLists);
    }
}

// Every entry has the layer and list counts of the entry before it.
void checkAgainstPrevious(DiagStream* diag, const MultilayerLanduseEntry& entry,
                          const MultilayerLanduseEntry& prev, int i) {
    // Unlike in checkArcVegLists, a count of 0 gets no exemption: if the previous entry gives 3
    // fractions and this one none, the read stops. A list is therefore given by all entries or by
    // none. Comparing neighbours is enough, because equality carries on from entry to entry down
    // the table.
    const struct {
        int count, previous;
        const char* head;
        const char* unit;
        const char* previousUnit;
    } compares[] = {
        {entry.layerCount, prev.layerCount,
         "FATAL: \nError in [multilayer_landuse]: The numbers of landuse layers has to be "
         "equal for all multilayer-landuse types\n",
         " layers, but multilayer-landuse type ", " layers)\n\n"},
        {entry.arcVegFractionCount, prev.arcVegFractionCount,
         "FATAL: \nError in [multilayer_landuse]: The numbers of ArcVeg_Initial_Fractions "
         "has to be equal for all multilayer-landuse types if ArcVeg_Initial_Fractions are "
         "used.\n",
         " fractions, but multilayer-landuse type ", " fractions)\n\n"},
        {entry.arcVegBiomassCount, prev.arcVegBiomassCount,
         "FATAL: \nError in [multilayer_landuse]: The numbers of ArcVeg_Biomass has to be "
         "equal for all multilayer-landuse types if ArcVeg_Initial_Biomass are used.\n",
         " fractions, but multilayer-landuse type ", " biomases)\n\n"},
        {entry.arcVegRetransCount, prev.arcVegRetransCount,
         "FATAL: \nError in [multilayer_landuse]: The numbers of ArcVeg_Retrans has to be "
         "equal for all multilayer-landuse types if ArcVeg_Initial_Retrans are used.\n",
         " fractions, but multilayer-landuse type ", " biomases)\n\n"},
    };
    for (const auto& c : compares) {
        if (c.count == c.previous) continue;
        std::ostringstream message;
        message << c.head << "(here: multilayer-landuse type " << entry.code << " (entry number " << i
                << "): " << c.count << c.unit << prev.code << ": " << c.previous << c.previousUnit;
        fatalError(diag, message.str().c_str(), ErrorCode::MultilayerLists);
    }
}

}  // namespace

// Builds the table entry by entry: readMultilayerText collects the text, parse fills the entry,
// and the two checks then compare its counts. The old table is dropped first, so a control file
// without the section leaves multilayerTable null.
void defaultini::readMultilayerLanduseTable(int /*soilVersion*/) {
    releaseMultilayerTable();
    if (!findSection("[multilayer_landuse]", false)) return;

    const int n = readTableEntryCount(*this, "number of entries in [multilayer_landuse]");
    std::vector<MultilayerLanduseEntry> entries =
        readTableEntries(n, MultilayerLanduseEntry(n), [&](int i, const MultilayerLanduseEntry& prev) {
            MultilayerLanduseEntry entry(i);
            entry.parse(diag, readMultilayerText(controlFile, diag, i));
            checkArcVegLists(diag, entry, i);
            // Entry 1 has no earlier entry to agree with, so the comparison starts at entry 2;
            // entry 1 thereby sets the counts the rest must have.
            if (i > 1) checkAgainstPrevious(diag, entry, prev, i);
            return entry;
        });
    // The member is set only after every entry has passed, so until then it stays null from the
    // release above.
    multilayerTable = newTableArray(std::move(entries));
}

// Called by readIrrigationEntry for whatever result of appendIrrigationRule is not ok. position is
// the entry's place in the table, which may differ from the code written in the file.
void defaultini::reportIrrigationRuleError(int position) {
    const std::string message =
        "FATAL: irrigation description for irrigation type " + std::to_string(position) +
        " is wrong "
        "there are 4 possible ways to define irrigation rules:\n"
        "two schedule variants:\n"
        "1.: \"starting from MM DD with XX mm to MM DD with YY mm every ZZ day\"\n"
        "2.: \"starting from MM DD with XX mm AA times every ZZ days\"\n"
        " where MM and DD are Month and day, XX is the first irrigation amount \n"
        " per irrigation event in mm/day, ZZ is the time step (e.g. every 4 days..),\n"
        " YY is the last irrigation amount in mm/day (it is linearly interpolated)\n"
        " and AA is a repeat counter (only in the secound format).\n"
        " The model recognises both formats by the different formats by analysing the\n"
        " key-words \"starting from\", \"to\" and \"times\"\n"
        " note: there may be defined multiple irrigation schemes in one row,\n"
        " but they have to be of the same type (1. or 2.) \n"
        " and they have to be seperated by a semicolon (;)\n"
        " 3.: irrigation control by demand (1): suction (psi) for start and end of irrigation "
        "must be provided\n"
        " 4.: irrigation control by demand (2): ratio between ETR and ETP for irrigation start "
        "must be provided\n";
    fatalError(diag, message.c_str(), ErrorCode::TableEntry);
}

namespace {

// The text in what is appended straight after the number, so callers start it with a colon or a
// blank. The number is the entry's position, because the entry's own code may be the very word
// that could not be read.
[[noreturn]] void irrigationEntryError(DiagStream* diag, int i, const std::string& what) {
    const std::string message = "FATAL: for irrigation code " + std::to_string(i) + what;
    fatalError(diag, message.c_str(), ErrorCode::TableEntry);
}

// The values of one irrigation entry, word by word. A word is a value only
// when the whole of it is one, finite and in the key's range: "30x", "nan"
// or a day of 40 would otherwise be read as a plausible part of a schedule,
// and a negative amount would take water from the soil. A stop gives the
// entry's text (what) and then where the word is and what is wrong with it.
struct IrrigationWords {
    // These four are filled by position in readIrrigationEntry, so their order matters. Each read
    // moves the shared file position on, so calls must follow the order of the words in the file.
    const modelobject& owner;
    FILE* file;
    DiagStream* diag;
    int position;

    // The location comes from the current file position, just behind the word last read, so fail
    // must be called before another word is taken.
    [[noreturn]] void fail(const std::string& what, const std::string& problem) const {
        irrigationEntryError(diag, position,
                             what + "(control file" + owner.controlFileLocation(file, std::ftell(file)) + ": " +
                                 problem + ")\n");
    }
    void word(const std::string& what, std::string& w) const {
        if (!readWord(file, w)) irrigationEntryError(diag, position, what);
    }
    int integer(const std::string& what) const {
        std::string w;
        word(what, w);
        const std::string problem = strictIntProblem(w);
        if (!problem.empty()) fail(what, problem);
        int v = 0;
        parseStrictInt(w, v);
        return v;
    }
    // A number in [low, high].
    double number(const std::string& what, const char* key, double low, double high, const char* range) const {
        std::string w;
        word(what, w);
        // The text check has to precede the range test: every comparison with NaN is false, so NaN
        // would pass v < low || v > high as if it were in range. Both limits are allowed values.
        // For the ratio with limits 0 and 1, "1.0" is kept and "1.2" stops with "min(ETR/ETP) =
        // 1.2 is out of range (0 ... 1)".
        std::string problem = strictDoubleProblem(w);
        double v = 0.0;
        if (problem.empty() && parseStrictDouble(w, v) && (v < low || v > high))
            problem = std::string(key) + " = " + w + " is out of range (" + range + ")";
        if (!problem.empty()) fail(what, problem);
        return v;
    }
    int integerIn(const std::string& what, const char* key, int low, int high, const char* range) const {
        const int v = integer(what);
        if (v < low || v > high) fail(what, std::string(key) + " = " + std::to_string(v) + " is out of range (" + range + ")");
        return v;
    }
};

// Upper limit for values whose message names only a lower one; it lies below the largest double,
// about 1.8e308, so the range test still has a finite bound.
constexpr double kLargest = 1.0e300;

// The dated events of method 1: a count, then month, day and amount per event.
void readIrrigationDates(const IrrigationWords& in, IrrigationTableEntry& e) {
    const int count = in.integerIn(": tabcnt could not be read correctly\n", "tabcnt", 0, INT_MAX, "0 or more");
    for (int k = 1; k <= count; ++k) {
        const std::string K = std::to_string(k);
        const std::string what = " month[" + K + "] or day[" + K + "] or amount[" + K + "] could not be read\n";
        // The three reads are separate statements because each takes the next word of the file. As
        // arguments of addEvent their order would be unspecified, and month, day and amount could
        // be swapped.
        const int m = in.integerIn(what, ("month[" + K + "]").c_str(), 1, 12, "1 ... 12");
        const int d = in.integerIn(what, ("day[" + K + "]").c_str(), 1, 31, "1 ... 31");
        const double amount = in.number(what, ("amount[" + K + "]").c_str(), 0.0, kLargest, "0 or more mm/day");
        e.addEvent(m, d, amount);
    }
    // A count of 0 still leaves one record in each list, with month 0 and day 0. Neither can come
    // from an event that was read, whose month and day start at 1, so the placeholder matches no
    // date.
    if (count == 0) {
        e.month.assign(1, 0);
        e.day.assign(1, 0);
        e.amount.assign(1, 0.0);
    }
}

}  // namespace

// Reads code, name, method and origin, then lets the method decide what follows: one ratio for
// method 4, two psi values otherwise, then a list of dates for method 1 or a written rule for
// method 2. Other methods end after the values already read.
IrrigationTableEntry defaultini::readIrrigationEntry(int i) {
    IrrigationTableEntry e;
    e.code = i;
    const IrrigationWords in{*this, controlFile, diag, i};
    const std::string head = ": code, name, method, or origin could not be read correctly\n";
    e.code = in.integer(head);
    std::string name;
    in.word(head, name);
    // The name field holds 50 characters; a longer word is no name.
    if (name.size() > static_cast<std::size_t>(IRRIGATION_NAME_CHARS)) irrigationEntryError(diag, i, head);
    e.method = in.integer(head);
    e.origin = in.integer(head);
    e.name = name;
    if (e.method == 4) {
        e.minETRtoETP = in.number(": min(ETR/ETP) could not be read correctly\n", "min(ETR/ETP)", 0.0, 1.0, "0 ... 1");
        // A method 4 entry carries no psi words, so both fields get fixed values here. Reading
        // them as in the other branch would take words that belong to what follows.
        e.psi_dry = 20.0;
        e.psi_wet = 3.45;
    } else {
        const std::string psi = ": psi_dry or psi_wet could not be read correctly\n";
        e.psi_dry = in.number(psi, "psi_dry", 0.0, kLargest, "0 or more");
        e.psi_wet = in.number(psi, "psi_wet", 0.0, kLargest, "0 or more");
    }
    if (e.method == 1) {
        readIrrigationDates(in, e);
    } else if (e.method == 2) {
        std::string rule;
        readControlLine(controlFile, rule);
        const IrrigationRuleResult r = appendIrrigationRule(rule, e);
        if (r == IrrigationRuleResult::noToNorTimes)
            *diag << "FATAL: none of the keywords \"to\" or \"times\" could be found!\n" << "[end-entry]";
        // A rule with neither keyword gets two messages, the special one above and then the
        // general one, since that result is not ok either.
        if (r != IrrigationRuleResult::ok) reportIrrigationRuleError(i);
    }
    return e;
}

// For soil versions below 2 nothing is touched, not even the switch. With the switch at 0 the
// method returns before the release, so a table from an earlier call stays as it was.
void defaultini::readIrrigationTable(int soilVersion) {
    if (soilVersion < 2) return;
    char rest[TEXT_BUFFER];
    findSection("[irrigation]", true);
    readValue(controlFile, "%d", &irrigationActive, "irrigation switch in [irrigation]", rest);
    if (irrigationActive == 0) return;

    releaseIrrigationTable();
    findSection("[irrigation_table]", true);
    const int n = readTableEntryCount(*this, "number of irrigation types in [irrigation_table]");
    IrrigationTableEntry header;
    header.code = n;
    std::vector<IrrigationTableEntry> entries = readTableEntries(
        n, std::move(header), [&](int i, const IrrigationTableEntry&) { return readIrrigationEntry(i); });
    // This runs before the table is stored, so irrigationTable is still null if the section does
    // not end as required.
    requireSectionEnd(*this, controlFile, "[irrigation_table]");
    irrigationTable = newTableArray(std::move(entries));
}

void defaultini::readRadiationCorrection() {
    char rest[TEXT_BUFFER];
    findSection("[radiation_correction]", true);
    readValue(controlFile, "%d", &radiationCorrectionSwitch,
              "radiation correction switch in [radiation_correction]", rest);
}

void defaultini::releaseMultilayerTable() {
    // Setting the pointer to null makes a repeated release harmless, since delete[] on null does
    // nothing; without it the next read would delete the same array twice.
    delete[] multilayerTable;
    multilayerTable = nullptr;
}

void defaultini::releaseIrrigationTable() {
    delete[] irrigationTable;
    irrigationTable = nullptr;
}
