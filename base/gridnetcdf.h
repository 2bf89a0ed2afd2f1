// The netCDF form of the grid and stack readers and writers: the model
// raster's side of the netCDF field reader and writer.
#pragma once

class modelobject;

// Instance 0: the field of name (with its "<var>index" suffix, if any) into
// grid rows 1..nrows; with matchDate the time step of the current date.
void readNetcdfIntoGrid(modelobject& m, const char* name, double** grid, bool matchDate);
// Instance 0: every time step of the file as a level of a new stack of rows
// 1..nrows; returns the highest level.
int readNetcdfIntoStack(modelobject& m, const char* name, double**** stack);
// One grid as the next record of its netCDF file; rows not held are nodata.
void writeNetcdfGridFile(modelobject& m, const char* name, double** grid, bool isDouble, int year, int month,
                         int day, int hour, int minute);
// Every level of a stack as one record.
void writeNetcdfStackFile(modelobject& m, const char* name, double*** stack, int levels, bool isDouble);
