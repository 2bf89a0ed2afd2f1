// Reading one field (one time step of a three-dimensional variable) from a
// netCDF file for the grid and stack readers.
#pragma once

class ncFileCache;

// name: "file<variable>index" or a plain file name; the file stays open in
// cache for later steps. The time index is the name's, else timeIndex when
// it is 0 or more, else the step whose time value equals the date (year,
// month, day, hour, minute; see netcdfTimeMinutes). On success values is a
// new array (delete[]) of nrows*ncols doubles, column by column, each column
// from north to south; fill values are left as stored, the others unpacked
// with scale_factor and add_offset. fill is NaN when the variable declares
// no fill value. x0 and y0 are the first column's and the lowest row's
// coordinates. ncols, nrows and timeCount keep the caller's values when the
// file has no dimension of that kind. flag and reserved are not used.
// Failures: FATAL entry, throw 26 (1100 for a 1001st open file).
void readNetcdfGrid(ncFileCache* cache, bool flag, double*& values, const char* name, void* reserved,
                    int& nrows, int& ncols, double& x0, double& y0, double& cellsize, double& fill,
                    int& timeCount, int timeIndex, int year, int month, int day, int hour, int minute);
