// The spatial frame of a run: the model geometry from the zone grid's header,
// the zone table (one record per zone code, ascending), the index from zone
// code to table position and the per-row column ranges that bound every
// per-cell loop of the program.
#pragma once

#include <mpi.h>

#include "base/modelobject.h"

// Largest zone code (zoneIndex holds codes 0..MAX_ZONE_CODE) and largest
// number of distinct zones.
constexpr int MAX_ZONE_CODE = 32767;
constexpr int MAX_ZONES = 16000;

// Runs work on instance 0 only and takes its outcome to every instance: when
// work throws an int code there, every instance throws the same code, so no
// instance is left waiting in the collective calls that follow. Collective
// (one broadcast) with two or more instances.
template <typename Work>
void runOnInstanceZero(const modelobject& mo, Work&& work) {
    int code = 0;
    if (mo.rank == 0) {
        try {
            work();
        } catch (int thrown) {
            code = thrown;
        }
    }
    if (mo.size > 1) MPI_Bcast(&code, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (code != 0) throw code;
}

// Reads the header of the zone grid file (the file name of grid-table entry
// 1, with the input directory in front as for every grid read) into
// mo.headerBuffer and returns the geometry. ASCII is recognised by a lower
// case "ncol" only; binary grids by the nodata value -9999 as sixth double,
// else as sixth float. Instance 0 only; failures throw 21, 22 or 23.
void readGridHeader(modelobject& mo, int& ncols, int& nrows, double& xllcorner, double& yllcorner,
                    double& cellsize, double& nodata);

// Builds mo.zoneTable, zoneIndex, zoneCount, maxZoneCode and columnRanges
// from the whole zone grid that instance 0 holds in grid-table entry 1, then
// hands them to every instance. relCellArea (rows 1..nrows, may be null)
// weighs the cells; the total area of record 0 uses mo.geometry.cellsize.
// Instances other than 0 keep the column ranges of their own rows
// firstOwnRow..lastOwnRow only. Collective; failures (3, 4, 7, 81) are
// thrown on every instance.
void rankZones(modelobject& mo, double** relCellArea, int ncols, int nrows, double nodata,
               int firstOwnRow, int lastOwnRow);

// Instance 0, before the decomposition: a zone grid (grid-table entry 1,
// whole) without a single data cell stops with code 7, the reason the
// zone table would give, before the decomposition finds no cells to share.
void checkZoneGridHasData(const modelobject& mo);

// The columns first..last of row r that hold zone cells: the row's column
// range clipped to 1..ncols, every column before there are ranges. A row
// without zone cells gives an empty range (first > last).
void zoneColumnsOf(const modelobject& mo, int r, int& first, int& last);

// Frees what rankZones allocated (safe to call twice).
void releaseZoneTable(modelobject& mo);
