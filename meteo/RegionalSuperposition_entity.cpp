/*
 * Turns one text block into an output grid that is a weighted sum of other grids. The constructor
 * parses the block, then setUp registers the output grid, prepares the zone statistics and looks
 * up the region and share grids. In a time step, superpose fills the cells this instance computes
 * and stores the date; writeOutputs must follow it, as it writes that grid and feeds the same
 * cells to the statistics under that date. Weights are found through regionPositions, so parsing
 * insists that the lists follow the position order.
 */
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "statistics/zonalstatistic.h"
#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/keyvalue.h"
#include "framework/CellLoop.h"
#include "framework/GridNames.h"
#include "framework/ModuleServices.h"
#include "meteo/RegionalSuperposition.h"

namespace {

const char* const SEPARATORS = "\n\t ;,";

}  // namespace

cSuperposition::cSuperposition(RegionalSuperposition* ownerModule, const std::string& block) {
    owner = ownerModule;
    geometry = owner->geometry;
    // The tables are shared with the owner through plain pointers, so the owner has to outlive the
    // entity.
    zoneIndexTable = owner->zoneIndex;
    regionPositions = owner->regionPositions;
    columnRanges = owner->columnRanges;
    regionCount = owner->regionCount;
    largestRegionCode = owner->largestRegionCode;
    zoneGrid = owner->gridTable[1].data;
    instance = owner->rank;
    try {
        parse(block);
        setUp();
    } catch (...) {
        // C++ does not run the destructor of an object whose constructor throws, so the half-built
        // entity is cleared here. That works because its pointers start as null.
        release();
        throw;
    }
}

void cSuperposition::missingKey(const char* key) const {
    fatalError(owner->diag,
               "FATAL: could not read \"" + std::string(key) + "\" of entity " + name + " in section [" +
                   owner->moduleName + "]",
               ErrorCode::Superposition);
}

void cSuperposition::parse(const std::string& block) {
    const size_t open = block.find('{');
    // The name has not been read at this point, so the message shows it empty.
    if (open == std::string::npos) missingKey("{");
    name = firstToken(block.substr(0, open));
    const size_t close = block.find('}', open);
    // The length reaches two characters past the closing brace, and substr cuts it at the end of
    // the block.
    std::string rest = block.substr(open + 1, close - open + 2);

    while (rest.size() >= 15 && rest.find("entityinputgrid") != std::string::npos) readInput(rest);

    // Searches the remaining text without consuming it, so the four output keys may stand in any
    // order among themselves. They must follow the last input, because readInput has cut away
    // everything up to that input's "weights".
    auto keyValue = [&](const char* key) {
        const size_t at = rest.find(key);
        std::string value;
        if (at == std::string::npos || !valueAfterEquals(rest.substr(at + std::strlen(key) + 1), value))
            missingKey(key);
        return value;
    };
    outputGridFile = firstToken(keyValue("outputgrid"));
    writeCode = std::atoi(keyValue("writecode").c_str());
    statisticFile = firstToken(keyValue("outputtable"));
    statCode = std::atoi(keyValue("statcode").c_str());
}

void cSuperposition::readInput(std::string& rest) {
    auto* input = new SuperpositionInput();
    // Stored before anything is checked, so that release frees it if a later line throws.
    inputs.push_back(input);

    // 15 is the length of the key. Cutting the text here also ends the loop in parse once no
    // further input is left.
    rest = rest.substr(rest.find("entityinputgrid") + 15);
    std::string value;
    if (!valueAfterEquals(rest, value)) missingKey("entityinputgrid");
    input->gridName = firstToken(value);
    input->inputGridIndex = owner->getGridIndex(input->gridName.c_str());
    input->inputGrid = owner->gridTable[input->inputGridIndex].data;

    // Moves rest past the key before reading its list, which is why "regions" has to stand before
    // "weights" in the block.
    auto after = [&](const char* key) {
        const size_t at = rest.find(key);
        if (at == std::string::npos) missingKey(key);
        // The min keeps the start within the text when the key is the last thing in it; substr
        // throws for a start beyond the end.
        rest = rest.substr(std::min(rest.size(), at + std::strlen(key) + 1));
        std::string text;
        if (!valueAfterEquals(rest, text)) missingKey(key);
        std::vector<std::string> words;
        splitString(text, SEPARATORS, words);
        return words;
    };
    const std::string heading = std::string("\nerror reading regions in ") + owner->moduleName +
                                " entity: " + name + ", inputgrid " + input->gridName;

    const std::vector<std::string> codes = after("regions");
    // The list must name the full set of regions, including those whose weight is 0, so that list
    // places and region positions agree.
    if (static_cast<int>(codes.size()) != regionCount) {
        fatalError(owner->diag,
                   heading + "\nThe number of regions here (" + std::to_string(codes.size()) +
                       ") does not equal the number of" + "\nregions in the regiongrid (" +
                       std::to_string(regionCount) + ")\n",
                   ErrorCode::SuperpositionRegions);
    }
    // The code in place k must be the one with position k. With region codes 3, 7 and 12 at
    // positions 1, 2 and 3, the list "3 12 7" stops at k = 2, since 12 has position 3, and the
    // message expects 7.
    for (int k = 1; k <= regionCount; ++k) {
        const int code = std::atoi(codes[static_cast<size_t>(k) - 1].c_str());
        // The range is tested before the table is indexed. A word that is no number becomes 0 in
        // atoi and so counts as no region.
        const bool isRegion = code >= 1 && code <= largestRegionCode && regionPositions &&
                              regionPositions[code] != 0;
        if (isRegion && regionPositions[code] == k) {
            input->regionCodes.push_back(code);
            continue;
        }
        std::string text = heading;
        if (!isRegion) {
            text += "\nregion on position " + std::to_string(k) + " was read as " + std::to_string(code) +
                    "\nThere is now region with this code in the region grid\n" +
                    "\nOnly the region codes from the region grid must be listet in ascending order here\n";
        } else {
            int expected = 0;
            for (int c = 1; c <= largestRegionCode; ++c)
                if (regionPositions[c] == k) expected = c;
            text += "\nregion on position " + std::to_string(k) + " in the region list should have value " +
                    std::to_string(expected) + "\nbut was read as " + std::to_string(code) +
                    "\nAll regions must be listet in ascending order here\n";
        }
        text += "regardless of their actual weight for this superposition instance\n";
        fatalError(owner->diag, text, ErrorCode::SuperpositionRegions);
    }

    const std::vector<std::string> weights = after("weights");
    // One weight per region guarantees that position - 1 is a valid index into regionWeights in
    // superpose.
    if (weights.size() != input->regionCodes.size()) {
        fatalError(owner->diag,
                   "\nerror reading weights for regions in " + std::string(owner->moduleName) + " entity: " +
                       name + ", inputgrid " + input->gridName + "\nThe number of regions (" +
                       std::to_string(input->regionCodes.size()) + ") does not equal the number of weights (" +
                       std::to_string(weights.size()) + ")\n",
                   ErrorCode::SuperpositionWeights);
    }
    for (const std::string& w : weights) input->regionWeights.push_back(std::atof(w.c_str()));
}

void cSuperposition::setUp() {
    const GridGeometry& g = geometry;
    GridTableEntry* table = owner->gridTable;
    const int index =
        claimGridEntry(*owner, 1, TableFullText{"no free grid anymore, allowed number of grids is ", "!"});
    allocateOwnedGrid(*owner, output, g.rowFrom, g.rowTo);
    registerAllocatedGrid(*owner, output, index, outputGridFile, name, writeCode);
    outputGrid = output.data;
    // superpose writes just the cells of its own instance, so the other cells keep these starting
    // values: 0 inside the zones, nodata outside.
    for (int r = g.rowFrom; r <= g.rowTo; ++r)
        for (int c = 1; c <= g.ncols; ++c) outputGrid[r][c] = zoneGrid[r][c] != g.nodata ? 0.0 : g.nodata;

    const int zoneCount = owner->zoneCount;
    // Records 0 to zoneCount are used, hence one more than the count.
    zoneRecords = new (std::nothrow) ZoneRecord[static_cast<size_t>(zoneCount) + 1];
    if (!zoneRecords) owner->raiseMemoryError(1);
    for (int k = 0; k <= zoneCount; ++k) {
        // Starts from a fresh record and takes over the zone's description, so the entity gathers
        // its values apart from the owner's zone table.
        zoneRecords[k] = ZoneRecord();
        zoneRecords[k].code = owner->zoneTable[k].code;
        zoneRecords[k].areaFraction = owner->zoneTable[k].areaFraction;
        zoneRecords[k].weighted = owner->zoneTable[k].weighted;
    }

    // At most TEXT_BUFFER - 2 characters pass, which leaves room for the terminator that strcpy
    // adds below.
    if (statisticFile.size() >= TEXT_BUFFER - 1) {
        const std::string text = "FATAL: the name of the output table of entity " + name + " in section [" +
                                 owner->moduleName + "] is longer than " + std::to_string(TEXT_BUFFER - 2) +
                                 " characters";
        fatalError(owner->diag, text.c_str(), ErrorCode::Superposition);
    }
    std::strcpy(statisticFileName, statisticFile.c_str());
    const ZoneStatisticSpec spec{&zoneRecords, zoneCount, statCode, 4, statisticFileName, name.c_str(),
                                 "RegionalSuperposition", owner->timeInterval < 60.0, true};
    statistic = makeZoneStatistic(*owner, owner->statisticRegistry, owner->registryCapacity, spec);

    // Without a region grid of layer 1 there is nothing to weight by.
    const char* regionNames[3] = {"regression_regions", "regression_regions2", "regression_regions3"};
    const char* shareNames[3] = {"regression_weights1", "regression_weights2", "regression_weights3"};
    // A cell can be split over up to three layers, but no more than there are regions. Layers 2
    // and 3 are optional: if one grid of the pair is not found, both pointers stay null and
    // superpose skips the layer.
    for (int l = 0; l < 3 && l < regionCount; ++l) {
        regionGridIndices[l] = owner->findGrid(regionNames[l], true);
        shareGridIndices[l] = owner->findGrid(shareNames[l], true);
        if (l == 0) {
            if (regionGridIndices[0] == 0) regionGridIndices[0] = owner->getGridIndex(regionNames[0]);
            if (shareGridIndices[0] == 0) shareGridIndices[0] = owner->getGridIndex(shareNames[0]);
        }
        if (regionGridIndices[l] > 0 && shareGridIndices[l] > 0) {
            regionGrids[l] = table[regionGridIndices[l]].data;
            shareGrids[l] = table[shareGridIndices[l]].data;
        }
    }
    int mpi = owner->findGrid(gridname::MPI_REGIONS, true);
    if (mpi == 0) mpi = owner->getGridIndex(gridname::MPI_REGIONS);
    mpiRegions = table[mpi].data;
}

namespace {

// The data cells of the entity's rows that its instance computes.
OwnCells ownCellsOf(const cSuperposition& e) {
    // superpose and writeOutputs both take their cells from here, so the statistics cover exactly
    // the cells that were computed.
    const GridGeometry& g = e.geometry;
    return OwnCells{g.rowFrom, g.rowTo, e.columnRanges, e.mpiRegions, e.instance, e.zoneGrid, g.nodata};
}

}  // namespace

void cSuperposition::superpose(int minute, int hour, int day, int month, int year) {
    date = ModelDate{minute, hour, day, month, year};
    // Clears the zone values of the step before; writeOutputs adds this step's values to them.
    if (statistic) statistic->resetZones();
    const int inputCount = static_cast<int>(inputs.size());
    SuperpositionInput* const* in = inputs.data();
    const int* positions = regionPositions;
    const int largest = largestRegionCode;
    double** out = outputGrid;
    double** const* regions = regionGrids;
    double** const* shares = shareGrids;
    const int layers = regionCount < 3 ? regionCount : 3;

    forEachOwnCell(ownCellsOf(*this), [&](int r, int c) {
        // A cell for which no layer has a usable region code ends as 0, not as nodata.
        double sum = 0.0;
        for (int l = 0; l < layers; ++l) {
            if (!regions[l]) continue;
            const int code = static_cast<int>(regions[l][r][c]);
            if (l > 0 && code <= 0) continue;
            // A cell whose code is no region code (nodata in the region
            // grid) has no weight to take in this layer.
            if (code < 1 || code > largest || positions[code] == 0) continue;
            // Positions count from 1, the weight vector from 0.
            const int p = positions[code] - 1;
            const double share = shares[l][r][c];
            // Example for one input of value 10 with weights 0.5 for code 3 and 0.8 for code 7:
            // layer 1 with code 7 and share 0.6 adds 4.8, layer 2 with code 3 and share 0.4 adds
            // 2.0, so the cell gets 6.8. Shares are taken as they are, without scaling them to a
            // sum of 1.
            for (int s = 0; s < inputCount; ++s) sum += in[s]->regionWeights[p] * in[s]->inputGrid[r][c] * share;
        }
        out[r][c] = sum;
    });
}

void cSuperposition::writeOutputs() {
    owner->writeGridOutput(output.index, 1, false);
    if (!statistic) return;
    forEachOwnCellInOrder(ownCellsOf(*this), [&](int r, int c) {
        // The zone grid holds zone codes as doubles; zoneIndexTable turns the code into the index
        // of the zone's record.
        statistic->addZoneValue(r, c, zoneIndexTable[static_cast<int>(zoneGrid[r][c])], outputGrid[r][c], 1.0);
    });
    // The date is the one superpose stored, not one passed in.
    statistic->reduceZoneStatistics(date.year, date.month, date.day, date.hour, date.minute, 1);
}

void cSuperposition::flushOutputs() {
    if (statistic) statistic->writeStatisticBuffer();
}

void cSuperposition::release() {
    releaseOwnedGrid(*owner, output);
    outputGrid = nullptr;
    if (statistic) {
        // The statistic was given the address of zoneRecords, so it goes before the records are
        // deleted.
        statistic->releaseStatistic();
        delete statistic;
        statistic = nullptr;
    }
    delete[] zoneRecords;
    zoneRecords = nullptr;
    // Deletes the input descriptions; the grids they point to belong to the grid table and stay.
    // Clearing the list and the pointers lets release run again without a second delete.
    for (SuperpositionInput* input : inputs) delete input;
    inputs.clear();
}
