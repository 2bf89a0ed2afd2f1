#include "config/HydrologicResponseUnits.h"

#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "base/ControlSections.h"
#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/keyvalue.h"
#include "config/DerivedGrids.h"
#include "config/MessageText.h"

namespace {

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
        g.squareRoot = std::string(spacing).find("sqrt") != std::string::npos;
        grids.push_back(g);
    }
    for (ClassGrid& g : grids) {
        const std::string bracketed = "[" + g.name + "]";
        g.data = mo.gridTable[mo.getGridIndexOf3(g.name.c_str(), bracketed.c_str(), g.name.c_str())].data;
    }
    return grids;
}

int registerAt(modelobject& mo, const char* fileName, const char* name, const char* fullText, int from, int to,
               double**& grid) {
    const int p = firstFreeGridPosition(mo);
    if (p >= GRID_TABLE_FULL) {
        gridTableFullError(mo, fullText, p, ")");
    }
    grid = registerNewGrid(mo, p, fileName, name, from, to);
    return p;
}

// Numbers the cell: a new key makes a new unit with the cell as master.
void assign(HruList& list, std::map<std::string, int>& known, const std::string& key, int r, int k,
            double** units, double** masters) {
    auto found = known.find(key);
    if (found != known.end()) {
        units[r][k] = found->second;
        return;
    }
    auto* unit = new HydrologicResponseUnit;
    unit->number = static_cast<int>(list.size());
    unit->key = key;
    unit->masterRow = r;
    unit->masterColumn = k;
    list.push_back(unit);
    known.emplace(key, unit->number);
    units[r][k] = unit->number;
    masters[r][k] = unit->number;
}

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

void releaseHydrologicResponseUnits(HruList*& list) {
    if (!list) return;
    for (HydrologicResponseUnit* unit : *list) delete unit;
    delete list;
    list = nullptr;
}

void createHydrologicResponseUnits(modelobject& mo, SpinUpSettings& settings, HruList*& list, HruGridState& grids,
                                   int& configGridCount) {
    if (mo.diag) *mo.diag << "DEBUG: Creating HRUs" << "[end-entry]";
    settings = SpinUpSettings{};
    grids = HruGridState{};
    list = new HruList;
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
    settings.doTemperaturePreSpinUp = readInt(mo, "doTemperaturePreSpinUp not found");
    settings.repeatCnt = readInt(mo, "repeatCnt not found");
    skipRestOfLine(mo.controlFile);
    const int numGrids = readInt(mo, "numGrids not found");
    skipRestOfLine(mo.controlFile);

    const GridGeometry& g = mo.geometry;
    const double nodata = g.nodata;
    std::map<std::string, int> known;
    std::string key;
    key.reserve(64);
    char piece[32];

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
                    if (v == nodata || zone[r][k] == nodata || !mo.ownsCell(r, k)) break;
                    grids.units[r][k] = 0.0;
                    const double base = c.squareRoot ? std::sqrt(v >= 0.0 ? v : -v) : v;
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
                    std::snprintf(piece, sizeof piece, "%04.0lf'", cls);
                    key += piece;
                }
                if (grids.units[r][k] == 0.0) assign(*list, known, key, r, k, grids.units, grids.masters);
            }
        }
        closeControlFile(mo);
    } else {
        if (numGrids == 0) requireSectionEnd(mo, mo.controlFile, "[SpinUp]");
        closeControlFile(mo);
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
        configGridCount += 1;
        for (int r = g.rowFrom; r <= g.rowTo; ++r) {
            const ColumnRange range = mo.columnRanges[r];
            for (int k = range.first < 1 ? 1 : range.first; k <= range.last; ++k) {
                // A cell of another instance in a shared row is numbered there.
                if (!mo.ownsCell(r, k)) continue;
                grids.masters[r][k] = nodata;
                std::snprintf(piece, sizeof piece, "%0.lf", grids.units[r][k]);
                key = piece;
                assign(*list, known, key, r, k, grids.units, grids.masters);
            }
        }
    }
    mo.hruGrid = grids.units;
    mo.hruMasterGrid = grids.masters;
    writeUnitGrids(mo, grids);
}
