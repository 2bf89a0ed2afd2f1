// Grids the configuration derives once at start-up from the zone grid, the
// elevation model and the grid geometry: cell sizes and relative cell area,
// cell coordinates, the maximum elevation, slope and aspect, and the look-up
// of the glacier grid. Every operation works on the rows the instance holds
// and registers what it creates in the owner's grid table.
#pragma once

#include <string>

#include "base/modelobject.h"

// Position at which the grid table is full: positions 1..999 are usable.
constexpr int GRID_TABLE_FULL = 1000;

// --- helpers shared by the start-up grid builders ---

// Rows an instance holds of a derived grid: every row on instance 0, the own
// rows widened by one halo row on each side elsewhere (within 1..nrows).
void derivedGridRows(const modelobject& mo, int& from, int& to);
// First grid-table position from 1 whose file name is unset;
// GRID_TABLE_FULL when positions 1..999 are all taken.
int firstFreeGridPosition(const modelobject& mo);
// First position from `from` on whose file name is unset (GRID_TABLE_FULL
// when none): grids made one after the other never take an occupied entry,
// also where an entry between them was released.
int nextFreeGridPosition(const modelobject& mo, int from);
// The full grid table's FATAL entry: head, then the position, then tail
// (each site keeps its own wording); throws 12.
[[noreturn]] void gridTableFullError(const modelobject& mo, const char* head, int position, const char* tail);
// source up to its last '.' (the whole name without one) followed by suffix,
// or by suffixWithoutDot when source has no '.' and that is given.
std::string derivedFileName(const char* source, const char* suffix, const char* suffixWithoutDot = nullptr);
// Registers a new grid of rows from..to at position with write code 0 and
// gives it a fresh matrix; returns the matrix.
double** registerNewGrid(modelobject& mo, int position, const std::string& fileName, const char* name,
                         int from, int to);
// Writes the grid at position once: write code 1, the distributed output,
// write code 0 again.
void writeGridOnce(modelobject& mo, int position);
// Writes grid under fileName in the default output forms, without a date
// (this instance's rows as it holds them).
void writeGridFile(modelobject& mo, const std::string& fileName, double** grid);
// Halo cells of the grid at position from their owners.
void exchangeGridHalo(modelobject& mo, int position, double** grid);
// The owners' cells of the grid at position from instance 0 to the owners.
void scatterGridFromFirst(modelobject& mo, int position, double** grid);
// The owners' cells of the grid at position to instance 0.
void gatherGridToFirst(modelobject& mo, int position, double** grid);

// What the derived grids leave for the configuration: data and grid-table
// positions (0 for a grid that does not exist).
struct DerivedGridState {
    double** cellSizeX = nullptr;
    double** cellSizeY = nullptr;
    double** relCellArea = nullptr;
    int cellSizeXPosition = 0;
    int cellSizeYPosition = 0;
    int relCellAreaPosition = 0;
    bool cellSizeXSupplied = false;
    bool cellSizeYSupplied = false;
    bool relCellAreaSupplied = false;

    double** coordX = nullptr;
    double** coordY = nullptr;
    int coordXPosition = 0;
    int coordYPosition = 0;

    double** slope = nullptr;
    double** aspect = nullptr;
    int slopePosition = 0;
    int aspectPosition = 0;

    double** iceFirn = nullptr;
};

// "CellSizeX", "CellSizeY" and "RelCellArea": taken when supplied, created
// otherwise. suppliedArea is the area weight taken before (null: none).
// The area grid also becomes mo.relCellArea. Throws 12 and 66.
void checkCellSizes(modelobject& mo, DerivedGridState& state, int& configGridCount, double** suppliedArea);
// "CoordX" and "CoordY" of the own rows: lower-left corners of the cells.
// Needs the cell sizes of checkCellSizes. Throws 12.
void makeCoordinateGrids(modelobject& mo, DerivedGridState& state, int& configGridCount);
// Largest value of the grid at position over the own rows of every instance
// (nodata when there is none); the same on every instance. Collective.
double computeGridMaximum(modelobject& mo, int position);
// "slope_angle" and "slope_aspect" (degrees) from the elevation model.
// Collective. Throws 12.
void makeSlopeAndAspect(modelobject& mo, DerivedGridState& state, int& configGridCount);
// Mean of the valid neighbours of cell (row, column) of grid, stored in the
// cell; 0 (cell unchanged) when none is valid. The grid must hold the rows
// next to row that lie inside 1..nrows.
double computeNeighbourMean(const GridGeometry& geometry, int row, int column, double** grid);
// Looks up "ice_firn"; an INFO message when it is absent.
void checkIceFirnGrid(modelobject& mo, DerivedGridState& state);
