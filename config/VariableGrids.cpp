/*
 * Turns the control file's list of variable grids into grid-table entries. One pass per listed
 * grid reads its lines, checks them, registers the entry and then fills the entry's data, either
 * from a file or with a constant. The reads go through a handle of their own, which a guard object
 * lends to mo for the duration. The caller's configGridCount fixes where the entries go and is
 * raised only at the end, so sections that add grids must run one after the other, each starting
 * from the count the previous one left.
 */
#include "config/VariableGrids.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/ControlFileRules.h"
#include "base/ControlSections.h"
#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/gifinput.h"
#include "config/DerivedGrids.h"
#include "config/GridDefinitions.h"
#include "config/MessageText.h"

namespace {

constexpr int LAST_GRID_POSITION = GRID_TABLE_SIZE - 2;  // 999
constexpr size_t GRID_NAME_CHARS = 100;

// Reads from its own handle; the object's handle is back in place however
// reading ends.
struct OwnControlFile {
    modelobject& mo;
    FILE* saved;
    // saved is set in the initialiser list, before the body puts the new handle into mo.
    explicit OwnControlFile(modelobject& owner, FILE* file) : mo(owner), saved(owner.controlFile) {
        mo.controlFile = file;
    }
    ~OwnControlFile() {
        // Closes whatever handle mo holds by then, so a callee that closed it and set it to null
        // causes no second close.
        if (mo.controlFile) std::fclose(mo.controlFile);
        mo.controlFile = saved;
    }
};

}  // namespace

void readVariableGrids(modelobject& mo, VariableGrids& variables, int& configGridCount, int firstOwnRow,
                       int lastOwnRow) {
    const std::string controlName = mo.controlFileName ? mo.controlFileName : "";
    FILE* file = std::fopen(controlName.c_str(), "rt");
    if (!file) {
        fatalError(mo.diag, messageText("FATAL: error opening ", controlName).c_str(), ErrorCode::FileOpen);
    }
    OwnControlFile own(mo, file);
    char line[TEXT_BUFFER] = "";

    // Clears the state first, so that an early return leaves a count of 0 and no soilStorage
    // pointer from an earlier call.
    variables = VariableGrids();
    // findSection is given no handle while the reads below name file; both mean the same stream as
    // long as the guard is in place.
    mo.findSection("[variable_grids]", true);
    int count = 0;
    mo.readValue(file, "%d", &count, " number of variable grids ", line);
    if (count == 0) requireSectionEnd(mo, file, "[variable_grids]");
    if (count <= 0) return;

    // Finds the first entry without a file name; with entries 1 to 12 named, first becomes 13.
    // This is only recorded in firstPosition: the grids themselves are placed by configGridCount.
    int first = 1;
    while (first <= LAST_GRID_POSITION && mo.gridTable[first].fileName) ++first;
    if (first > LAST_GRID_POSITION) {
        gridTableFullError(mo, "FATAL: no free grid found in memory (an Position ", 1000, ")\n");
    }
    variables.firstPosition = first;
    variables.readCodes.assign(count + 1, 0);

    int rowFrom = 0, rowTo = 0;
    heldRows(mo, firstOwnRow, lastOwnRow, rowFrom, rowTo);
    for (int j = 1; j <= count; ++j) {
        char fileName[TEXT_BUFFER] = "";
        char identifier[TEXT_BUFFER] = "";
        int fillCode = 0;
        double defaultValue = 0.0;
        if (std::fscanf(file, "%2400s%2400s%d%lf", fileName, identifier, &fillCode, &defaultValue) != 4) {
            char what[200];
            std::snprintf(what, sizeof what,
                          "\nfile for vargrid %d or the identifier or the fillcode or the defaultvalue (which is new "
                          "in version 7.7) in ",
                          j);
            mo.controlFileError(what, mo.moduleName);
        }
        // Taken before the rest of the line is consumed, so the offset handed to the messages lies
        // directly behind this grid's default value.
        const long fillCodeEnd = std::ftell(file);
        mo.noteNamedFile(fileName, fillCodeEnd, messageText("[variable_grids] grid ", j, " (", identifier, ")"));
        // Uses up the remainder of the grid's line. At end of file fgets leaves the buffer
        // untouched, so the old text is cleared by hand.
        if (!std::fgets(line, TEXT_BUFFER - 1, file)) line[0] = '\0';
        const std::string fillProblem = controlValueRangeProblem("fillcode", fillCode);
        if (!fillProblem.empty()) {
            fatalError(mo.diag,
                       "FATAL: error in control file" + mo.controlFileLocation(file, fillCodeEnd) +
                           ", fillcode of variable grid " + std::string(identifier) + "; " +
                           std::string(mo.moduleName ? mo.moduleName : "") + ": " + fillProblem + "!",
                       ErrorCode::MissingValue);
        }
        if (std::strlen(identifier) > GRID_NAME_CHARS) {
            fatalError(mo.diag,
                       messageText("FATAL: the identifier of variable grid ", j, " has more than ",
                                   static_cast<int>(GRID_NAME_CHARS), " characters: ", std::string(identifier))
                           .c_str(),
                       ErrorCode::MissingValue);
        }
        int writeCode = 0;
        mo.readValue(file, "%d", &writeCode, "Writegrid for a variable grid ", line);
        int readCode = 0;
        mo.readValue(file, "%d", &readCode, "Readgrid for a variable grid ", line);
        variables.readCodes[j] = readCode;

        // With configGridCount 20, grids 1 to 3 take positions 23 to 25. The count must stay
        // unchanged inside the loop, or j would be added twice.
        const int position = configGridCount + 2 + j;
        // Never over a grid that is there already.
        if (position <= LAST_GRID_POSITION && mo.gridTable[position].fileName) {
            fatalError(
                mo.diag,
                messageText("FATAL: grid table position ", position, " for variable grid ", std::string(identifier),
                            " is taken by ", std::string(mo.gridTable[position].fileName))
                    .c_str(),
                ErrorCode::GridTableFull);
        }
        // Registered without data, which is filled in below. defaultini::releaseAll frees the data
        // over the rows given here, so the default grid has to be allocated with the same rowFrom
        // and rowTo.
        mo.registerGrid(position, fileName, nullptr, nullptr, 0, identifier, writeCode, rowFrom, rowTo);
        GridTableEntry& e = mo.gridTable[position];
        // Kept with the entry: whoever reads the grid anew (a periodic
        // reading, an observed grid of the data assimilation) fills its holes
        // as the line asks.
        e.fillCode = fillCode;
        e.defaultValue = defaultValue;
        if (readCode == 1) {
            readGridFile(mo, fileName, &e.data, fillCode, defaultValue, true, false, isClassGridIdentifier(identifier));
        } else {
            e.data = makeDefaultGrid(mo, rowFrom, rowTo, defaultValue);
        }
        // A borrowed pointer that the grid table goes on owning; it can be taken only now that
        // e.data is set.
        if (std::strcmp(identifier, "soil_storage") == 0) variables.soilStorage = e.data;
    }
    requireSectionEnd(mo, file, "[variable_grids]");
    // Both counts change only after the section end was accepted: 20 and three grids give 23, and
    // the next grid after them goes to 26.
    variables.count = count;
    configGridCount += count;
}
