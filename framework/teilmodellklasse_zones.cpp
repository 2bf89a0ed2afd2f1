// Zone table of a module's own zone grid ("zonegrid_soilmodel").
#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/teilmodellklasse.h"
#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/GridTable.h"
#include "base/MPIDistribution.h"

namespace {
constexpr int HIGHEST_ZONE_CODE = 32767;
constexpr int MAX_COLLECTED_ZONES = 16000;
constexpr int MAX_ZONES = 10000;

// Rounds to the nearest whole code: 3.7 gives 4, -0.4 gives 0 and -0.6 gives -1, which the range
// test rejects. Collecting, sorting and counting must all use this rounding, or a cell would be
// booked to a wrong zone.
int zoneCodeOf(double v) { return static_cast<int>(std::floor(v + 0.5)); }
}  // namespace

// Accepts null pointers and leaves both null, so it can run at any stage of rankZones and more
// than once.
void teilmodellklasse::releaseRankedZones(ZoneRecord*& zoneTableOut, int*& codeIndexOut) {
    delete[] zoneTableOut;
    delete[] codeIndexOut;
    zoneTableOut = nullptr;
    codeIndexOut = nullptr;
}

// Instance 0 collects the distinct codes, sorts them and sums their cells; the other instances
// receive the result by broadcast. In codeIndexOut a code leads to its place in the table, with 0
// for a code that does not occur. The two arrays are new and go back through releaseRankedZones,
// while zoneGridOut is the grid table's own pointer.
void teilmodellklasse::rankZones(double**& zoneGridOut, ZoneRecord*& zoneTableOut,
                                 int*& codeIndexOut, int& zoneCountOut, int& highestCodeOut) {
    zoneGridOut = nullptr;
    zoneTableOut = nullptr;
    codeIndexOut = nullptr;
    zoneCountOut = 0;
    highestCodeOut = 0;

    const int gridIndex = getGridIndex("zonegrid_soilmodel");
    double** grid = gridTable[gridIndex].data;
    zoneGridOut = grid;

    // Instance 0 counts every cell, so it needs the cell weights of every
    // row; each instance holds only its own rows of them.
    double** weights = relCellArea;
    // Gathered outside the rank test, so that all instances take part in the call.
    double** gatheredWeights = nullptr;
    if (size > 1 && relCellArea) {
        gatheredWeights =
            MPIGatherGridCopy(this, getGridIndex("RelCellArea"), relCellArea);
        weights = gatheredWeights;
    }

    // Releases what has been built so far before the error is raised; it relies on the output
    // pointers having been nulled at the start.
    auto fail = [&](const std::string& message, int code) {
        if (gatheredWeights)
            freeMatrix(gatheredWeights, 1, geometry.nrows, 1, geometry.ncols, geometry.nrows);
        releaseRankedZones(zoneTableOut, codeIndexOut);
        fatalError(diag, message.c_str(), code);
    };

    int count = 0;
    int highest = 0;
    if (rank == 0) {
        const char* fileName = gridTable[gridIndex].fileName ? gridTable[gridIndex].fileName : "";
        *diag << "ranking zones from " << fileName << " for " << moduleName << "[end-entry]";
        try {
            std::vector<ZoneRecord> work(MAX_COLLECTED_ZONES + 1);
            // One slot for each allowed code; 0 means not seen yet, which works because zone
            // places start at 1.
            std::vector<int> lookup(HIGHEST_ZONE_CODE + 1, 0);
            // Entry 0 stands for the whole area and stays out of the sorting.
            work[0].code = 1;
            work[0].areaFraction = 1;
            const double nodata = geometry.nodata;
            for (int r = 1; r <= geometry.nrows; r++) {
                for (int col = columnRanges[r].first; col <= columnRanges[r].last; col++) {
                    const double v = grid[r][col];
                    if (v == nodata) continue;
                    const int code = zoneCodeOf(v);
                    // Must come before the lookup, which the code indexes directly.
                    if (code < 0 || code > HIGHEST_ZONE_CODE)
                        fail(std::string("FATAL: wrong zone index in ") + fileName +
                                 "!\n Zones have to range from 0 to " +
                                 std::to_string(HIGHEST_ZONE_CODE) + "!",
                             ErrorCode::ZoneCodeRange);
                    if (lookup[code] != 0) continue;
                    count++;
                    // Tested before the write, since work ends at index MAX_COLLECTED_ZONES.
                    if (count > MAX_COLLECTED_ZONES)
                        fail(std::string("FATAL: too much zones in ") + fileName + ", (max. " +
                                 std::to_string(MAX_COLLECTED_ZONES) + "!)",
                             ErrorCode::TooManyZones);
                    if (code > highest) highest = code;
                    lookup[code] = count;
                    work[count] = ZoneRecord();
                    work[count].code = code;
                }
            }
            // The table is small; a bubble sort keeps the lookup in step.
            for (int pass = 1; pass < count; pass++) {
                // Codes met as 7, 3, 5 become 3, 5, 7 in the first pass, with lookup[3] = 1,
                // lookup[5] = 2 and lookup[7] = 3; the second pass swaps nothing and ends the
                // sort.
                bool swapped = false;
                for (int k = 2; k <= count; k++) {
                    if (work[k - 1].code > work[k].code) {
                        std::swap(work[k - 1], work[k]);
                        lookup[zoneCodeOf(work[k - 1].code)] = k - 1;
                        lookup[zoneCodeOf(work[k].code)] = k;
                        swapped = true;
                    }
                }
                if (!swapped) break;
            }
            zoneTableOut = new ZoneRecord[count + 1];
            for (int k = 0; k <= count; k++) zoneTableOut[k] = work[k];
            // Sized by the highest code found, so a larger code must not be used as an index.
            codeIndexOut = new int[highest + 1];
            for (int c = 0; c <= highest; c++) codeIndexOut[c] = lookup[c];
        } catch (const std::bad_alloc&) {
            if (gatheredWeights)
                freeMatrix(gatheredWeights, 1, geometry.nrows, 1, geometry.ncols, geometry.nrows);
            raiseMemoryError(1);
        }

        // A second pass over the same cells, possible now that the places are final. Without
        // weights a cell counts as 1.
        for (int r = 1; r <= geometry.nrows; r++) {
            for (int col = columnRanges[r].first; col <= columnRanges[r].last; col++) {
                const double v = grid[r][col];
                if (v == geometry.nodata) continue;
                ZoneRecord& z = zoneTableOut[codeIndexOut[zoneCodeOf(v)]];
                const double w = weights ? weights[r][col] : 1.0;
                z.count += 1;
                z.weightSum += w;
                z.weighted += w;
            }
        }
        if (gatheredWeights)
            freeMatrix(gatheredWeights, 1, geometry.nrows, 1, geometry.ncols, geometry.nrows);
        // Cleared so that a later call of fail does not free the weights twice.
        gatheredWeights = nullptr;

        // The total is kept in whole units, as stored tables were built.
        uint32_t total = 0;
        // The fraction is cut after each addition: sums of 2.6 and 3.7 give 2, then 5.7 cut to 5.
        for (int k = 1; k <= count; k++)
            total = static_cast<uint32_t>(total + zoneTableOut[k].weightSum);
        // Stops before total is used as a divisor.
        if (total == 0)
            fail(std::string("FATAL: all cells in ") + fileName + " are NODATA!",
                 ErrorCode::AllCellsNodata);
        for (int k = 1; k <= count; k++) zoneTableOut[k].areaFraction = zoneTableOut[k].weightSum / total;
        // Entry 0 holds an area here, not a share: cellsize 100 and total 5 give 0.05, square
        // kilometres if the cell size is in metres.
        zoneTableOut[0].areaFraction = geometry.cellsize * total * geometry.cellsize * 1e-6;
        if (count > MAX_ZONES)
            fail("FATAL: too much subbasins (" + std::to_string(count) + ") in " + moduleName +
                     " (max. " + std::to_string(MAX_ZONES) + "). Ende!",
                 ErrorCode::TooManyZones);
    }

    if (size > 1) {
        // Both numbers go first because the other instances size their arrays by them.
        MPI_Bcast(&count, 1, MPI_INT, 0, MPI_COMM_WORLD);
        MPI_Bcast(&highest, 1, MPI_INT, 0, MPI_COMM_WORLD);
        if (rank != 0) {
            zoneTableOut = new ZoneRecord[count + 1];
            codeIndexOut = new int[highest + 1];
        }
        MPI_Bcast(codeIndexOut, highest + 1, MPI_INT, 0, MPI_COMM_WORLD);
        MPI_Datatype recordType;
        // A record travels as a block of five doubles, so a change to the fields of ZoneRecord has
        // to be matched here.
        MPI_Type_contiguous(5, MPI_DOUBLE, &recordType);
        MPI_Type_commit(&recordType);
        for (int k = 0; k <= count; k++) MPI_Bcast(&zoneTableOut[k], 1, recordType, 0, MPI_COMM_WORLD);
        MPI_Type_free(&recordType);
    }
    zoneCountOut = count;
    highestCodeOut = highest;
}
