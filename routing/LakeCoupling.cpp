// Lakes between the instances: the lake section, the grids the lakes live
// on, the count of every instance's lake cells and the exchange of their
// values with instance 0 around every routing sub-step.
#include <mpi.h>

#include <cstdio>
#include <string>

#include "base/ControlSections.h"
#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/MPIDistribution.h"
#include "framework/CellLoop.h"
#include "framework/GridNames.h"
#include "routing/Abfluss.h"
#include "routing/LakeCoupling.h"

// Each instance fills only its own slot, so the element-wise sum is the full list: with 5, 0 and 7
// lake cells on three instances, the vectors 5 0 0, 0 0 0 and 0 0 7 add up to 5 0 7. Both MPI
// calls are collective, so every instance has to come here, even one without lake cells.
std::vector<int> countLakeCellsPerInstance(modelobject& mo, double** mask) {
    std::vector<int> counts(mo.size, 0), sums(mo.size, 0);
    forEachOwnCellInOrder(ownCellsOf(mo), [&](int r, int c) {
        if (mask[r][c] > mo.geometry.nodata) counts[mo.rank]++;
    });
    MPI_Reduce(counts.data(), sums.data(), mo.size, MPI_INT, MPI_SUM, 0, MPI_COMM_WORLD);
    // MPI_Reduce fills sums on instance 0 alone; the copy puts the totals into the buffer that the
    // broadcast sends.
    if (mo.rank == 0) counts = sums;
    MPI_Bcast(counts.data(), mo.size, MPI_INT, 0, MPI_COMM_WORLD);
    return counts;
}

// The switch is cleared first, so the return for a missing grid leaves the lake model off.
// readGrids is read only while the switch is on.
void abflussmodellklasse::readLakeModelSection(const char* section) {
    lakeModelOn = 0;
    if (findGrid(gridname::LAKE_CODES, true) <= 0) {
        *diag << "INFO: no LAKE-grid was found in " << moduleName << "\n"
              << "Lake modelling is switched off for " << moduleName << ".\n"
              << "[end-entry]";
        return;
    }
    // The routing's own reading of the control file goes on afterwards.
    const bool opened = controlFile == nullptr;
    // A file that is already open is borrowed and gets its position back at the end. One opened
    // here is closed and the pointer reset to null, so that a later call opens it afresh.
    if (opened) {
        controlFile = std::fopen(controlFileName, "r");
        if (!controlFile)
            fatalError(diag, std::string("FATAL: error opening ") + controlFileName,
                       ErrorCode::FileOpen);
    }
    const long position = std::ftell(controlFile);
    char line[TEXT_BUFFER];
    findSection(section, true);
    readValue(controlFile, "%d", &lakeModelOn, "flow control parameter for ", line);
    // In these two modes the value in the file has no effect, and the rest of the section is not
    // read.
    if (hruMode || routingOnly) lakeModelOn = 0;
    if (lakeModelOn != 0) {
        // The section ends at the next header: its values must not be taken
        // from the section that follows.
        auto nextLineEndsSection = [&] {
            // Looks at the next line and seeks back, so the check consumes nothing. The end of the
            // file also counts as the end of the section.
            const long at = std::ftell(controlFile);
            char next[TEXT_BUFFER];
            bool ends = !std::fgets(next, sizeof next, controlFile);
            if (!ends) {
                const char* c = next;
                while (*c == ' ' || *c == '\t') c++;
                ends = *c == '[';
            }
            std::fseek(controlFile, at, SEEK_SET);
            return ends;
        };
        // Passes over three lines and stops before the fourth, which holds readGrids; the last
        // round only checks that this line still belongs to the section.
        for (int k = 0; k < 4; k++) {
            if (nextLineEndsSection()) controlFileError("readgrids for ", moduleName);
            if (k < 3 && !std::fgets(line, sizeof line, controlFile))
                controlFileError("readgrids for ", moduleName);
        }
        readValue(controlFile, "%d", &readGrids, "readgrids for ", line);
        requireSectionEnd(*this, controlFile, section);
    } else {
        readGrids = 0;
    }
    if (opened) {
        std::fclose(controlFile);
        controlFile = nullptr;
    } else {
        std::fseek(controlFile, position, SEEK_SET);
    }
}

void abflussmodellklasse::bindLakeGrids() {
    LakeGrids& g = lakeGrids;
    // Gives null for a grid that is not in the table, so code reading these members has to allow
    // for null.
    auto optional = [&](const std::string& name) -> double** {
        const int i = findGrid(name.c_str(), true);
        return i > 0 ? gridTable[i].data : nullptr;
    };
    auto required = [&](const std::string& name) { return gridTable[getGridIndex(name.c_str())].data; };
    g.lakeCodes = required(gridname::LAKE_CODES);
    g.ponding = optional(gridname::PONDING_STORAGE);
    if (!g.ponding) g.ponding = required("ponding_storage_top");
    g.maxPonding = required("max_ponding_storage");
    g.zones = required("zonegrid_soilmodel");
    g.dem = required("[elevation_model]");
    g.precOnLakes = precOnLakes.data;
    g.transpiration = optional("real_transpiration0");
    g.interceptionEvaporation = optional("interception_evaporation0");
    g.pondingEvaporation = optional("ponding_evaporation");
    g.downflow = optional("q_downext");
    // Tracers count from 1: element 0 stays null and the index equals the number in the grid name.
    g.tracers.assign(tracerCount + 1, nullptr);
    for (int t = 1; t <= tracerCount; t++)
        g.tracers[t] = required("concstor_tracer_" + std::to_string(t) + "_unsatzon_model");
    g.columns = columnRanges;
    g.zoneIndex = zoneIndex;
    g.maxZoneCode = maxZoneCode;
    g.nrows = geometry.nrows;
    g.ncols = geometry.ncols;
    g.cellsize = geometry.cellsize;
    g.nodata = geometry.nodata;
}

// The steps build on each other: the grid indices are found, those grids are kept whole on
// instance 0, the lake cells are counted, and only then can the first exchange run with these
// counts.
void abflussmodellklasse::initLakeModel(int snowInCanopy) {
    if (routingConfigured < 1) return;
    // Instance 0 skips the reading and uses the switch it already holds. The switch must agree on
    // all instances, or some would miss the collective calls of the counting below.
    if (rank != 0) readLakeModelSection("[lake_model]");
    if (lakeModelOn == 0) return;
    lakeCellsPerMPIRank.assign(size, 0);
    const int codes = findGrid(gridname::LAKE_CODES, true);
    if (codes <= 0) return;
    lakeCodesIndex = codes;
    pondingIndex = findGrid(gridname::PONDING_STORAGE, true);
    if (pondingIndex <= 0) pondingIndex = getGridIndex("ponding_storage_top");
    // Emptied before filling, so that a repeated call does not list a grid twice and exchange it
    // twice.
    exchangedIndices.clear();
    exchangedIndices.push_back(getGridIndex("real_transpiration0"));
    exchangedIndices.push_back(getGridIndex("interception_evaporation0"));
    for (const char* name : {"q_downext", "baseflow", "ponding_evaporation"})
        if (const int i = findGrid(name, true)) exchangedIndices.push_back(i);
    // snowInCanopy swaps the first two names; precipitation stays last in both cases.
    const char* first = snowInCanopy ? "snowcover_outflow" : "throughfall0";
    const char* second = snowInCanopy ? "throughfall0" : "snowcover_outflow";
    waterInputIndex = getGridIndexOf3(first, second, "precipitation");
    tracerStorageIndices.clear();
    for (int t = 1; t <= tracerCount; t++)
        tracerStorageIndices.push_back(
            getGridIndex(("concstor_tracer_" + std::to_string(t) + "_unsatzon_model").c_str()));
    // Instance 0 takes every lake cell's values into these grids.
    for (int i : {lakeCodesIndex, pondingIndex, waterInputIndex}) keepWholeOnInstanceZero(*this, i);
    for (int i : exchangedIndices) keepWholeOnInstanceZero(*this, i);
    for (int i : tracerStorageIndices) keepWholeOnInstanceZero(*this, i);
    if (!mpiRegions)
        if (const int i = findGrid(gridname::MPI_REGIONS, true)) mpiRegions = gridTable[i].data;
    // Without the owner of every cell the lake cells cannot be exchanged.
    if (size > 1 && !mpiRegions)
        fatalError(diag,
                   "FATAL: the lake model needs the grid \"MPIRegions\" when the run has more than "
                   "one instance",
                   ErrorCode::MissingGrid);
    lakeCellsPerMPIRank = countLakeCellsPerInstance(*this, gridTable[codes].data);
    for (int i = 0; i < size; i++)
        *diag << "DEBUG: lakeCellsPerMPIRank[" << i << "] " << lakeCellsPerMPIRank[i] << "[end-entry]";
    MPIScatterCellValues(this, pondingIndex, lakeCodesIndex, lakeCellsPerMPIRank.data());
}

void abflussmodellklasse::gatherLakeCells() {
    // The index is still unset when initLakeModel returned early, so the exchange is skipped then
    // too.
    if (lakeModelOn == 0 || routingConfigured <= 0 || lakeCodesIndex <= 0) return;
    const int* counts = lakeCellsPerMPIRank.data();
    MPIGatherCellValues(this, pondingIndex, lakeCodesIndex, counts);
    for (int i : exchangedIndices) MPIGatherCellValues(this, i, lakeCodesIndex, counts);
    // The water input goes to precOnLakes instead of back into its own grid; bindLakeGrids hands
    // that same array to the lake grids.
    MPIGatherCellValues(this, waterInputIndex, lakeCodesIndex, counts, precOnLakes.data);
    // Without an exchange instance 0 holds every lake cell itself.
    if (rank == 0 && (size <= 1 || !mpiRegions)) {
        // Only cells with a lake code above nodata are copied; the others keep what precOnLakes
        // held before.
        double** input = gridTable[waterInputIndex].data;
        double** mask = gridTable[lakeCodesIndex].data;
        for (int r = 1; r <= geometry.nrows; r++)
            for (int c = columnRanges[r].first; c <= columnRanges[r].last; c++)
                if (mask[r][c] > geometry.nodata) precOnLakes.data[r][c] = input[r][c];
    }
    for (int i : tracerStorageIndices) MPIGatherCellValues(this, i, lakeCodesIndex, counts);
}

void abflussmodellklasse::scatterLakeCells() {
    if (lakeModelOn == 0 || routingConfigured <= 0 || lakeCodesIndex <= 0) return;
    // Only the ponding goes back to the instances; the fluxes, the water input and the tracer
    // grids are gathered but not returned here.
    MPIScatterCellValues(this, pondingIndex, lakeCodesIndex, lakeCellsPerMPIRank.data());
}

int abflussmodellklasse::getLakeSwitch() { return lakeModelOn; }

// Null until initLakeModel has sized the list. A later initLakeModel assigns the list anew, so the
// pointer should not be kept across that call.
int* abflussmodellklasse::getLakeCellsPerMPIRank() {
    return lakeCellsPerMPIRank.empty() ? nullptr : lakeCellsPerMPIRank.data();
}
