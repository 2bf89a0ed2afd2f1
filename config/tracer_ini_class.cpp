/*
 * Reads the list of tracers from the control file into a table with one record per tracer. The
 * constructor starts the work: readTracers opens the file, reads the count and allocates the
 * table, then hands one line at a time to readTracer, which fills that record from the keys on the
 * line. A failure on the way ends up as an error code in the constructor, which also closes a file
 * left open. On success the caller and the object share one table, which releaseAll frees.
 */
#include "config/tracer_ini_class.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/ControlSections.h"
#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/keyvalue.h"
#include "config/MessageText.h"

namespace {

// Words are scanned with room for 2400 characters and then measured, so one of more than 299 is
// refused instead of being cut short unnoticed.
constexpr std::size_t kMaxWordChars = 299;

// Every failure of a tracer line: the message, then code 56.
[[noreturn]] void tracerError(DiagStream* diag, const std::string& text) {
    fatalError(diag, messageText("FATAL: ", text).c_str(), ErrorCode::TracerDefinition);
}

// Takes the first word of the line, cuts or pads it to three characters and lowers A to Z:
// "Nitrate" becomes "nit" and "O2" becomes "o2_". Only these three characters count when names are
// compared.
std::string tracerName(const std::string& line) {
    char first[TEXT_BUFFER] = {0};
    std::sscanf(line.c_str(), "%2400s", first);
    std::string name(first, std::strlen(first) < 3 ? std::strlen(first) : 3);
    name.resize(3, '_');
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

// The text after the first "=" that follows key, or false when key or the
// "=" are missing (whichMissing tells which).
bool valueAfterKey(const std::string& line, const std::string& key, std::string& value,
                   bool& keyMissing) {
    std::size_t k = line.find(key);
    keyMissing = k == std::string::npos;
    if (keyMissing) return false;
    // The search starts at the key, so an "=" of an earlier key is not taken. From "min_conc = 0.1
    // max_conc = 5" the key max_conc yields " 5".
    std::size_t eq = line.find('=', k);
    if (eq == std::string::npos) return false;
    value = line.substr(eq + 1);
    return true;
}

}  // namespace

tracer_ini_class::tracer_ini_class(int& error, DiagStream* diagStream, const char* controlFile,
                                   int& count, TracerInfo*& table, char ascii, char dbl, char netcdf,
                                   char* inDir, char* outDir, int* cells, HaloList* sendList,
                                   HaloList* receiveList, int hru, HruList* hruList)
    : modelobject(diagStream, controlFile, 0, ascii, dbl, netcdf, inDir, outDir, cells, sendList,
                  receiveList, hru, hruList) {
    error = 0;
    try {
        if (moduleName) std::snprintf(moduleName, MODULE_NAME_SIZE, "%s", "tracer_ini");
        tracerCount = 0;
        tracerTable = nullptr;
        readTracers();
        // These are set only after readTracers has succeeded, so a failure leaves the caller's
        // values alone. table receives the pointer itself, not a copy of the records, and becomes
        // invalid once releaseAll has run.
        count = tracerCount;
        table = tracerTable;
    } catch (int code) {
        error = code;
    } catch (...) {
        error = 103;
    }
    // The constructor's parameter hides the member of the same name, hence this->. readTracers
    // nulls the member before its own fclose, so the file is not closed twice.
    if (error != 0 && this->controlFile) {
        std::fclose(this->controlFile);
        this->controlFile = nullptr;
    }
}

void tracer_ini_class::readTracers() {
    controlFile = std::fopen(controlFileName, "rt");
    if (!controlFile) {
        fatalError(diag, messageText("FATAL: error opening ", std::string(controlFileName)).c_str(),
                   ErrorCode::FileOpen);
    }
    char rest[TEXT_BUFFER];
    findSection("[substance_transport]", true);
    readValue(controlFile, "%i", &tracerCount, " number of tracers in ", rest);
    if (tracerCount > MAX_TRACERS) {
        fatalError(diag,
                   "FATAL: not more than 9 tracer species are allowed at one time (they need a very "
                   "lot of memory!)",
                   ErrorCode::TracerCount);
    }
    if (tracerCount > 0) {
        // Records are numbered from 1, so one extra is allocated and record 0 is not filled. With
        // the limit of 9 tracers there are at most 10 records.
        tracerTable = new TracerInfo[tracerCount + 1]();
        std::string line;
        for (int k = 1; k <= tracerCount; ++k) {
            *diag << "reading parameters for tracer " << k << " ..." << "[end-entry]";
            if (!readControlLine(controlFile, line))
                tracerError(diag, "error reading parameters for tracer " + std::to_string(k) +
                                      ":\n the control file ends before this tracer\n(may be, the "
                                      "number of tracers (" +
                                      std::to_string(tracerCount) + ") is wrong?\n");
            readTracer(k, line);
            *diag << "done." << "[end-entry]";
        }
    }
    // A count of 0 still needs a proper section end; a negative count skips that check and leaves
    // the table null.
    if (tracerCount >= 0) requireSectionEnd(*this, controlFile, "[substance_transport]");
    FILE* file = controlFile;
    controlFile = nullptr;
    if (std::fclose(file) != 0) {
        fatalError(diag, messageText("FATAL: error closing ", std::string(controlFileName)).c_str(),
                   ErrorCode::FileClose);
    }
}

// Each key is searched for from the start of the line, so the keys may stand in any order; only
// the name has to be the first word.
void tracer_ini_class::readTracer(int k, const std::string& line) {
    TracerInfo& t = tracerTable[k];
    const std::string ks = std::to_string(k);
    const std::string count = std::to_string(tracerCount);

    t.name = tracerName(line);
    // Only earlier records are compared, since later ones are not filled yet. "nitrate" and
    // "Nitrite" collide, as both shorten to "nit".
    for (int m = 1; m < k; ++m) {
        if (tracerTable[m].name != t.name) continue;
        fatalError(
            diag,
            messageText("FATAL: \n----------- ERROR in substance_transport ---------\n\nsubstance #", k,
                        " and substance #", m, " have the same\nfirst 3 chars (lowercase) in its name (", t.name,
                        " <-> ", tracerTable[m].name, ")\n\n--------------------------------------------------\n")
                .c_str(),
            ErrorCode::TracerName);
    }

    auto has = [&](const char* word) { return line.find(word) != std::string::npos; };
    auto needKeyword = [&](const char* yes, const char* no, const char* end) {
        tracerError(diag, "error reading parameters for tracer " + ks + ":\n need a key word \"" + yes +
                              "\" or \"" + no + "\"\n(may be, the number of tracers (" + count +
                              ") is wrong?" + end);
    };

    // The longer word must be tested first: "non_radioactive" contains "radioactive", so the other
    // order would mark such a tracer as radioactive. needKeyword does not return, so the flag is
    // set once this chain is passed.
    if (has("non_radioactive")) t.radioactive = 0;
    else if (has("radioactive")) t.radioactive = 1;
    else needKeyword("radioactive", "non_radioactive", "\n");

    if (t.radioactive) {
        std::string value;
        bool keyMissing = false;
        if (!valueAfterKey(line, "half_time", value, keyMissing)) {
            if (keyMissing)
                tracerError(diag, "error in tracer_info_table tracer " + ks +
                                      ": need a \"half_time = xxxx d\" sequence!");
            tracerError(diag, "error reading half_time for tracer " + ks +
                                  ": no \"half_time =\" found!");
        }
        char unit[TEXT_BUFFER] = {0};
        // Both a number and a unit are needed. From "8 d" this reads 8 and "d"; a bare "8" at the
        // end of the line gives only one item and stops the read.
        if (std::sscanf(value.c_str(), "%lf%2400s", &t.half_time, unit) != 2)
            tracerError(diag, "error reading half_time for tracer " + ks);
        if (std::strcmp(unit, "d") != 0)
            tracerError(diag, "error reading half_time for tracer " + ks + ": no \"d\" for measure found!");
        if (t.half_time <= 0)
            tracerError(diag, "error in half_time for tracer " + ks + ": must be greater than 0!");
    } else {
        // Marks the absence of a half time; a value accepted above is greater than 0, so the two
        // cannot be confused.
        t.half_time = -9999.0;
    }

    if (has("non_evaporating")) t.evaporating = 0;
    else if (has("evaporating")) t.evaporating = 1;
    else needKeyword("evaporating", "non_evaporating", "");

    // Concentration values: the number after the first "=" behind the key.
    auto valueOf = [&](const char* key, const std::string& equalsEnd) {
        std::string value;
        bool keyMissing = false;
        if (!valueAfterKey(line, key, value, keyMissing)) {
            if (keyMissing)
                tracerError(diag, "error reading parameters for tracer " + ks + ":\nneed a key word \"" +
                                      key + " = xxxx\"");
            tracerError(diag, std::string("error reading ") + key + " for tracer " + ks + ": no \"" +
                                  key + equalsEnd);
        }
        return value;
    };
    auto concentration = [&](const char* key, double& target, const char* noNumberEnd) {
        std::string value = valueOf(key, " =\" found!");
        if (std::sscanf(value.c_str(), "%lf", &target) != 1)
            tracerError(diag, std::string("error reading ") + key + " for tracer " + ks + noNumberEnd);
    };

    concentration("min_conc", t.min_conc, "");

    {
        std::string value = valueOf("max_conc", " =\" found!");
        char unit[TEXT_BUFFER] = {0};
        // sscanf returns 1 when nothing follows the number, and the unit then becomes kg/kg. "250
        // mg/l" returns 2, and the word read is checked against the list below.
        int read = std::sscanf(value.c_str(), "%lf%2400s", &t.max_conc, unit);
        if (read < 1) tracerError(diag, "error reading max_conc for tracer " + ks);
        if (read < 2) std::strcpy(unit, "kg/kg");
        if (std::strcmp(unit, "mg/l") != 0 && std::strcmp(unit, "g/l") != 0 &&
            std::strcmp(unit, "kg/kg") != 0 && std::strcmp(unit, "Kg/Kg") != 0)
            tracerError(diag, "error reading max_conc for tracer " + ks +
                                  ":\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are "
                                  "allowed!)\nread here: " +
                                  unit);
    }

    concentration("soilini", t.soilini, "!");
    concentration("gwini", t.gwini, "!");

    // Codes and words follow their key, one blank and "=" exactly.
    auto afterExactKey = [&](const char* name) {
        // Stricter than valueAfterKey: "statcode = 1" is found, but "statcode= 1" or two blanks
        // before the "=" stop the read.
        std::string key = std::string(name) + " =";
        std::size_t k = line.find(key);
        if (k == std::string::npos)
            tracerError(diag, std::string("error reading ") + name + " for tracer " + ks +
                                  ":\nneed a key word \"" + name + " = xxxx\"");
        return line.substr(k + key.size());
    };
    auto code = [&](const char* name, int& target) {
        if (std::sscanf(afterExactKey(name).c_str(), "%d", &target) != 1)
            tracerError(diag, std::string("error reading ") + name + " for tracer " + ks + "!");
    };
    auto word = [&](const char* name, std::string& target) {
        char text[TEXT_BUFFER] = {0};
        // A word longer than the field is no value for it.
        if (std::sscanf(afterExactKey(name).c_str(), "%2400s", text) != 1 ||
            std::strlen(text) > kMaxWordChars)
            tracerError(diag, std::string("error reading ") + name + " for tracer " + ks + "!");
        target = text;
    };
    code("statcode", t.statcode);
    code("gridcode", t.gridcode);
    word("path", t.path);
    word("statext", t.statext);
    word("gridext", t.gridext);
    t.decayFactor = 0.0;
}

void tracer_ini_class::releaseAll() {
    // The tracer data go first, then the base class releases its own. Nulling the pointer keeps a
    // second call from deleting this array again.
    delete[] tracerTable;
    tracerTable = nullptr;
    tracerCount = 0;
    modelobject::releaseAll();
}
