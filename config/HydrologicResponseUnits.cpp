/*
 * Groups the grid's cells into units, either by classing the values of several grids or by taking
 * a ready unit grid, and picks one master cell per unit. Each instance collects the keys of its
 * own cells in MetKeys; the first cells are then exchanged so that every instance builds the same
 * numbered list. The unit grid holds a cell's unit number, and the master grid holds it at the
 * master cell alone. Later, copyFromDistantMasters uses list and grids to bring a master's values
 * to cells of its unit on other instances. Creation and copying are collective, so every instance
 * must call them in the same order.
 */
#include "config/HydrologicResponseUnits.h"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <sstream>
#include <tuple>
#include <vector>

#include "base/ControlSections.h"
#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/keyvalue.h"
#include "config/DerivedGrids.h"
#include "config/MessageText.h"

namespace {

// One grid named in [SpinUp] with its class width; data points to the grid table's matrix and is
// not owned.
struct ClassGrid {
    std::string name;
    double** data = nullptr;
    double width = 1.0;
    bool squareRoot = false;
};

int readInt(modelobject& mo, const char* what) {
    int value = 0;
    if (std::fscanf(mo.controlFile, "%d", &value) != 1) mo.controlFileError(what, "");
    return value;
}

// mo.controlFile is cleared before the close, so OpenControlFile finds nothing left to close,
// whatever the outcome here.
void closeControlFile(modelobject& mo) {
    FILE* file = mo.controlFile;
    mo.controlFile = nullptr;
    if (file && std::fclose(file) != 0) {
        fatalError(mo.diag, messageText("FATAL: error closing ", mo.controlFileName).c_str(), ErrorCode::FileClose);
    }
}

// Closes the control file on the way out of a failure.
struct OpenControlFile {
    modelobject& mo;
    explicit OpenControlFile(modelobject& owner) : mo(owner) {}
    ~OpenControlFile() {
        if (mo.controlFile) std::fclose(mo.controlFile);
        mo.controlFile = nullptr;
    }
};

// Each line gives a grid name, a class width and a spacing word. The order of the lines matters,
// since it is the order of the pieces in a cell's key.
std::vector<ClassGrid> readClassGrids(modelobject& mo, int count) {
    std::vector<ClassGrid> grids;
    char name[TEXT_BUFFER];
    char spacing[TEXT_BUFFER];
    for (int i = 0; i < count; ++i) {
        ClassGrid g;
        if (std::fscanf(mo.controlFile, "%2400s%lf%2400s", name, &g.width, spacing) != 3)
            mo.controlFileError(" error reading HRU defintions ", "");
        skipRestOfLine(mo.controlFile);
        g.name = name;
        // A spacing word that contains "sqrt" makes the classes equal steps of the square root
        // instead of the value.
        g.squareRoot = std::string(spacing).find("sqrt") != std::string::npos;
        grids.push_back(g);
    }
    for (ClassGrid& g : grids) {
        const std::string bracketed = "[" + g.name + "]";
        g.data = mo.gridTable[mo.getGridIndexOf3(g.name.c_str(), bracketed.c_str(), g.name.c_str())].data;
    }
    return grids;
}

// Takes the first free position, returns it and hands the new matrix out through grid. fullText
// opens the message for a full table, so each caller can say which grid found no room.
int registerAt(modelobject& mo, const char* fileName, const char* name, const char* fullText, int from, int to,
               double**& grid) {
    const int p = firstFreeGridPosition(mo);
    if (p >= GRID_TABLE_FULL) {
        gridTableFullError(mo, fullText, p, ")");
    }
    grid = registerNewGrid(mo, p, fileName, name, from, to);
    return p;
}

// The keys an instance met, each with its first cell, and the cells that
// carry a key (by its index among the keys).
struct MetKeys {
    // Gives a key's place in first, which is also the index stored in cells.
    std::map<std::string, int> index;
    std::vector<HruCandidate> first;
    std::vector<std::tuple<int, int, int>> cells;  // row, column, key index

    // The caller scans rows and columns upwards, so the cell kept in first is the instance's
    // lowest for that key. Cells with keys A, B, A give two entries in first and the indices 0, 1,
    // 0 in cells.
    void add(const std::string& key, int r, int k, int instance) {
        auto found = index.find(key);
        int i;
        if (found == index.end()) {
            i = static_cast<int>(first.size());
            index.emplace(key, i);
            first.push_back({key, r, k, instance});
        } else {
            i = found->second;
        }
        cells.emplace_back(r, k, i);
    }
};

// Every instance's first cells on every instance, as text: a key holds no
// blank.
std::vector<HruCandidate> candidatesOfAllInstances(const modelobject& mo, const std::vector<HruCandidate>& own) {
    int mpiUp = 0;
    MPI_Initialized(&mpiUp);
    // Without MPI or with a single instance the own candidates are already the whole set.
    if (!mpiUp || mo.size <= 1) return own;
    std::ostringstream text;
    for (const HruCandidate& c : own) text << c.key << ' ' << c.row << ' ' << c.column << ' ' << c.instance << '\n';
    const std::string mine = text.str();
    int length = static_cast<int>(mine.size());
    std::vector<int> lengths(static_cast<size_t>(mo.size)), offsets(static_cast<size_t>(mo.size), 0);
    MPI_Allgather(&length, 1, MPI_INT, lengths.data(), 1, MPI_INT, MPI_COMM_WORLD);
    // Each text starts where the one before it ends: lengths 10, 0 and 7 give offsets 0, 10 and 10
    // and 17 characters in all. An instance without cells sends length 0 but still takes part.
    for (int i = 1; i < mo.size; ++i) offsets[i] = offsets[i - 1] + lengths[i - 1];
    std::string all(static_cast<size_t>(offsets.back() + lengths.back()), ' ');
    // Every instance receives the same text in rank order, which is what lets each number the
    // units alone and still agree with the others.
    MPI_Allgatherv(mine.data(), length, MPI_CHAR, &all[0], lengths.data(), offsets.data(), MPI_CHAR, MPI_COMM_WORLD);
    std::vector<HruCandidate> candidates;
    std::istringstream in(all);
    HruCandidate c;
    while (in >> c.key >> c.row >> c.column >> c.instance) candidates.push_back(c);
    return candidates;
}

// Numbers the units over the whole grid, sets the instance's cells and
// masters and marks the units whose cells lie on more than one instance.
void numberUnitsOverGrid(modelobject& mo, HruList& list, const MetKeys& met, double** units, double** masters) {
    const std::vector<HruCandidate> ordered = unitsInGridOrder(candidatesOfAllInstances(mo, met.first));
    std::map<std::string, int> number;
    for (const HruCandidate& c : ordered) {
        auto* unit = new HydrologicResponseUnit;
        // The list already holds the placeholder at 0, so the first unit gets number 1 and a
        // number is always its unit's index in the list.
        unit->number = static_cast<int>(list.size());
        unit->key = c.key;
        unit->masterRow = c.row;
        unit->masterColumn = c.column;
        unit->masterInstance = c.instance;
        list.push_back(unit);
        number.emplace(c.key, unit->number);
    }
    // Turns the instance's own key indices into grid-wide numbers once per key, so the cell loop
    // needs no text lookup. The lookup finds each key because the own candidates are part of the
    // exchanged set.
    std::vector<int> numberOfKey(met.first.size());
    for (size_t i = 0; i < met.first.size(); ++i) numberOfKey[i] = number.at(met.first[i].key);
    std::vector<int> spans(list.size(), 0);
    for (const auto& [r, k, i] : met.cells) {
        const int u = numberOfKey[static_cast<size_t>(i)];
        const HydrologicResponseUnit& unit = *list[static_cast<size_t>(u)];
        units[r][k] = u;
        if (unit.masterRow == r && unit.masterColumn == k) masters[r][k] = u;
        // Only an instance that holds a cell away from the master can see that the unit spans
        // instances. The maximum over all instances below tells the others, the master's own
        // included.
        if (unit.masterInstance != mo.rank) spans[static_cast<size_t>(u)] = 1;
    }
    int mpiUp = 0;
    MPI_Initialized(&mpiUp);
    if (mpiUp && mo.size > 1)
        MPI_Allreduce(MPI_IN_PLACE, spans.data(), static_cast<int>(spans.size()), MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    for (size_t u = 1; u < list.size(); ++u) list[u]->spansInstances = spans[u] != 0;
}

// Each instance first writes the rows it holds to a file with its rank as suffix, such as _003 for
// rank 3. All instances then take part in the gather, and instance 0 writes the whole grids under
// the plain names.
void writeUnitGrids(modelobject& mo, HruGridState& grids) {
    char name[TEXT_BUFFER + 8];
    for (int p : {grids.unitsPosition, grids.mastersPosition}) {
        std::snprintf(name, sizeof name, "%s_%03d", mo.gridTable[p].fileName, mo.rank);
        writeGridFile(mo, name, mo.gridTable[p].data);
    }
    for (int p : {grids.unitsPosition, grids.mastersPosition}) gatherGridToFirst(mo, p, mo.gridTable[p].data);
    if (mo.rank == 0)
        for (int p : {grids.unitsPosition, grids.mastersPosition})
            writeGridFile(mo, mo.gridTable[p].fileName, mo.gridTable[p].data);
}

}  // namespace

// Keeps the lowest cell of each key, by row and then column, and sorts the keys by that cell. A at
// (5,2), B at (3,4) and A at (3,1) give A at (3,1), then B at (3,4). The order thus follows from
// the cells and not from the order of the candidates.
std::vector<HruCandidate> unitsInGridOrder(std::vector<HruCandidate> candidates) {
    auto before = [](const HruCandidate& a, const HruCandidate& b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    };
    std::map<std::string, HruCandidate> first;
    for (HruCandidate& c : candidates) {
        auto found = first.find(c.key);
        if (found == first.end())
            first.emplace(c.key, std::move(c));
        else if (before(c, found->second))
            found->second = std::move(c);
    }
    std::vector<HruCandidate> ordered;
    ordered.reserve(first.size());
    for (auto& entry : first) ordered.push_back(std::move(entry.second));
    // The map is ordered by key text, so the cells have to be sorted into grid order here.
    std::sort(ordered.begin(), ordered.end(), before);
    return ordered;
}

namespace {

// Number of the cell's unit if its values must come from a master on another instance, else 0.
// That rules out master cells, units held by one instance and units whose master is computed here.
int distantUnit(const modelobject& mo, const HruList& units, double** unitGrid, double** masterGrid, int r, int c) {
    if (masterGrid[r][c] != mo.geometry.nodata) return 0;
    const double v = unitGrid[r][c];
    // Tested before the conversion to an index: nodata below 1, the 0 of no unit, numbers beyond
    // the list and NaN, which fails every comparison, all end here.
    if (!(v >= 1.0) || v >= static_cast<double>(units.size())) return 0;
    const int u = static_cast<int>(v);
    const HydrologicResponseUnit* unit = units[static_cast<size_t>(u)];
    return unit && unit->spansInstances && unit->masterInstance != mo.rank ? u : 0;
}

}  // namespace

// Gives false when either grid is null, so it may be asked when no units were made.
bool takesFromDistantMaster(const modelobject& mo, const HruList& units, double** unitGrid, double** masterGrid, int r,
                            int c) {
    return unitGrid && masterGrid && distantUnit(mo, units, unitGrid, masterGrid, r, c) > 0;
}

// Overwrites the listed grids and stack levels of own cells with the values at their unit's
// master. Collective: all instances must pass the same number of grids and the same levels in the
// same order, since the values travel by position alone.
void copyFromDistantMasters(const modelobject& mo, const HruList& units, double** unitGrid, double** masterGrid,
                            const std::vector<double**>& grids, const std::vector<HruStackLevels>& stacks) {
    if (!unitGrid || !masterGrid) return;
    // Numbers the spanning units without gaps to keep the exchange small: if units 2 and 4 of four
    // span instances, they get slots 0 and 1 and the others stay at -1.
    std::vector<long> slot(units.size(), -1);
    long shared = 0;
    for (size_t u = 1; u < units.size(); ++u)
        if (units[u] && units[u]->spansInstances) slot[u] = shared++;
    // The spanning marks agree on all instances, so either all return here or none does, and no
    // instance waits alone in the reduction.
    if (shared == 0) return;
    // Values per unit: 2 grids and one stack with levels 1..3 make 5, so the unit in slot 1 starts
    // at value 5.
    size_t per = grids.size();
    for (const HruStackLevels& s : stacks) per += static_cast<size_t>(s.last - s.first + 1);
    // Every instance offers the lowest number for a master it does not
    // compute, so the largest is the master's value.
    std::vector<double> values(static_cast<size_t>(shared) * per, -std::numeric_limits<double>::infinity());
    for (size_t u = 1; u < units.size(); ++u) {
        // Only the master's instance fills a unit's slot, as it alone computes that cell.
        if (slot[u] < 0 || units[u]->masterInstance != mo.rank) continue;
        const int r = units[u]->masterRow, c = units[u]->masterColumn;
        double* v = values.data() + static_cast<size_t>(slot[u]) * per;
        // Grids first, then the stack levels; the copy at the end must read in this same order.
        for (double** g : grids) *v++ = g[r][c];
        for (const HruStackLevels& s : stacks)
            for (int l = s.first; l <= s.last; ++l) *v++ = s.stack[r][c][l];
    }
    MPI_Allreduce(MPI_IN_PLACE, values.data(), static_cast<int>(values.size()), MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    double** zone = mo.gridTable[1].data;
    for (int r = mo.geometry.rowFrom; r <= mo.geometry.rowTo; ++r) {
        const ColumnRange range = mo.columnRanges[r];
        for (int c = range.first < 1 ? 1 : range.first; c <= range.last; ++c) {
            // Cells of other instances in shared rows and cells outside the zone grid are left as
            // they are.
            if (!mo.ownsCell(r, c) || (zone && zone[r][c] == mo.geometry.nodata)) continue;
            // A number above 0 comes only from a unit that spans instances, so its slot below is
            // set.
            const int u = distantUnit(mo, units, unitGrid, masterGrid, r, c);
            if (u == 0) continue;
            const double* v = values.data() + static_cast<size_t>(slot[static_cast<size_t>(u)]) * per;
            for (double** g : grids) g[r][c] = *v++;
            for (const HruStackLevels& s : stacks)
                for (int l = s.first; l <= s.last; ++l) s.stack[r][c][l] = *v++;
        }
    }
}

// The list owns its units. The caller's pointer is cleared, so a second call does nothing.
void releaseHydrologicResponseUnits(HruList*& list) {
    if (!list) return;
    for (HydrologicResponseUnit* unit : *list) delete unit;
    delete list;
    list = nullptr;
}

// Reads [SpinUp], makes the unit list and both grids and raises configGridCount by the grids
// added. Without the section, or with its switch at 0, the list holds just the placeholder and the
// grids keep their defaults. Collective.
void createHydrologicResponseUnits(modelobject& mo, SpinUpSettings& settings, HruList*& list, HruGridState& grids,
                                   int& configGridCount) {
    if (mo.diag) *mo.diag << "DEBUG: Creating HRUs" << "[end-entry]";
    settings = SpinUpSettings{};
    grids = HruGridState{};
    list = new HruList;
    // Placeholder at index 0: unit numbers start at 1 and 0 can mean no unit.
    list->push_back(new HydrologicResponseUnit);
    int mpiUp = 0;
    MPI_Initialized(&mpiUp);
    if (mpiUp) {
        MPI_Comm_rank(MPI_COMM_WORLD, &mo.rank);
        MPI_Comm_size(MPI_COMM_WORLD, &mo.size);
    }
    mo.controlFile = std::fopen(mo.controlFileName, "r");
    if (!mo.controlFile) {
        fatalError(mo.diag, messageText("FATAL: Error opening ", mo.controlFileName).c_str(), ErrorCode::FileOpen);
    }
    // Placed after the open test; from here on a thrown failure also closes the file.
    OpenControlFile guard(mo);
    if (!mo.findSection("[SpinUp]", false)) {
        closeControlFile(mo);
        return;
    }
    settings.spinUpSwitch = readInt(mo, "SpinUp-switch not found");
    skipRestOfLine(mo.controlFile);
    if (settings.spinUpSwitch == 0) {
        closeControlFile(mo);
        return;
    }
    // No rest of line is skipped between these two numbers, so only white space may stand between
    // them; a remark may follow the second.
    settings.doTemperaturePreSpinUp = readInt(mo, "doTemperaturePreSpinUp not found");
    settings.repeatCnt = readInt(mo, "repeatCnt not found");
    skipRestOfLine(mo.controlFile);
    const int numGrids = readInt(mo, "numGrids not found");
    skipRestOfLine(mo.controlFile);

    const GridGeometry& g = mo.geometry;
    const double nodata = g.nodata;
    MetKeys met;
    std::string key;
    key.reserve(64);
    char piece[32];

    // Above 0 the units are built from that many class grids; otherwise a standard grid must
    // already hold them.
    if (numGrids > 0) {
        const std::vector<ClassGrid> classes = readClassGrids(mo, numGrids);
        requireSectionEnd(mo, mo.controlFile, "[SpinUp]");
        int from = 0, to = 0;
        derivedGridRows(mo, from, to);
        grids.unitsPosition = registerAt(mo, "All_HydrologicResponseUnits", "HydrologicResponseUnits",
                                         "FATAL: when trying to create HRU grid: no free grid found in memory (max position ",
                                         from, to, grids.units);
        grids.mastersPosition = registerAt(
            mo, "Master_HydrologicResponseUnits", "MasterHydrologicResponseUnits",
            "FATAL: when trying to create HRU grid: no free grid found in memory (max position ", from, to, grids.masters);
        // Both new grids count as configuration grids, so loops that run up to the count include
        // them.
        configGridCount += 2;
        double** zone = mo.gridTable[1].data;
        for (int r = from; r <= to; ++r) {
            const ColumnRange range = mo.columnRanges[r];
            for (int k = range.first < 1 ? 1 : range.first; k <= range.last; ++k) {
                grids.units[r][k] = nodata;
                grids.masters[r][k] = nodata;
                key.clear();
                for (const ClassGrid& c : classes) {
                    const double v = c.data[r][k];
                    // A cell without data in the first class grid stays nodata in both grids. If a
                    // later class grid has none, the key keeps the pieces gathered so far.
                    if (v == nodata || zone[r][k] == nodata || !mo.ownsCell(r, k)) break;
                    // Marks the cell as belonging to a unit; numberUnitsOverGrid replaces the 0 by
                    // the unit's number.
                    grids.units[r][k] = 0.0;
                    // The root is taken of the magnitude, so -9 and 9 both give 3.
                    const double base = c.squareRoot ? std::sqrt(v >= 0.0 ? v : -v) : v;
                    // Value 7.3 with width 2.5 gives 2.92 and so class 2; with square root
                    // spacing, 50 and width 2 give 3.54 and class 3.
                    const double cls = std::floor(base / c.width);
                    if (cls > 9999.0) {
                        fatalError(mo.diag,
                                   messageText("FATAL: Creating HRUs resulted in a re-classify result of ", cls,
                                               " for grid ", c.name, " at row=", r, " and col=", k,
                                               ". Only 10'000 Classes are allowed for each grid. Choose a larger class "
                                               "width or use lg2 spacing to reduce the amount of HRUs.")
                                       .c_str(),
                                   ErrorCode::HruClassCount);
                    }
                    // Classes 3 and 12 give the key 0003'0012'. The mark ends each piece, and the
                    // zero padding keeps blanks out, which the text exchange between instances
                    // relies on.
                    std::snprintf(piece, sizeof piece, "%04.0lf'", cls);
                    key += piece;
                }
                if (grids.units[r][k] == 0.0) met.add(key, r, k, mo.rank);
            }
        }
        closeControlFile(mo);
        numberUnitsOverGrid(mo, *list, met, grids.units, grids.masters);
    } else {
        if (numGrids == 0) requireSectionEnd(mo, mo.controlFile, "[SpinUp]");
        closeControlFile(mo);
        // The ready unit grid is used in place: its values serve as keys and are then overwritten
        // by the unit numbers.
        grids.unitsPosition = mo.findGrid("HydrologicResponseUnits", false);
        if (grids.unitsPosition <= 0) {
            fatalError(mo.diag,
                       messageText("FATAL: standard grid with identifier ", "HydrologicResponseUnits",
                                   " not found (Hydrologic Respond Units, HRU; used for SpinUp mode)")
                           .c_str(),
                       ErrorCode::HruGridMissing);
        }
        grids.units = mo.gridTable[grids.unitsPosition].data;
        int from = 0, to = 0;
        derivedGridRows(mo, from, to);
        grids.mastersPosition = registerAt(
            mo, "MasterHydrologicResponseUnits", "MasterHydrologicResponseUnits",
            "FATAL: when trying to create HRUMaster grid: no free grid found in memory (max position ", from, to,
            grids.masters);
        // Only the master grid is new here; the unit grid is already in the table.
        configGridCount += 1;
        for (int r = g.rowFrom; r <= g.rowTo; ++r) {
            const ColumnRange range = mo.columnRanges[r];
            for (int k = range.first < 1 ? 1 : range.first; k <= range.last; ++k) {
                // A cell of another instance in a shared row is numbered there.
                if (!mo.ownsCell(r, k)) continue;
                grids.masters[r][k] = nodata;
                // The key is the value rounded to a whole number, so 40.0 becomes 40. If 40 is met
                // first and 7 second in grid order, they become units 1 and 2.
                std::snprintf(piece, sizeof piece, "%0.lf", grids.units[r][k]);
                key = piece;
                met.add(key, r, k, mo.rank);
            }
        }
        numberUnitsOverGrid(mo, *list, met, grids.units, grids.masters);
    }
    // The model object borrows both matrices, which belong to the grid table; the early returns
    // above do not reach this.
    mo.hruGrid = grids.units;
    mo.hruMasterGrid = grids.masters;
    writeUnitGrids(mo, grids);
}
