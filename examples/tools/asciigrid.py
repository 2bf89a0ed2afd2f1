"""Reading and writing grids in the model's ASCII grid form.

Six header lines (keyword, one tab, value; ncols and nrows as integers, the
other four with six decimals), then the rows from north to south, values
printed with %g and separated by single tabs, no tab after the last value.
"""

import numpy as np

NODATA = -9999.0

HEADER = ("ncols\t%d\nnrows\t%d\nxllcorner\t%lf\nyllcorner\t%lf\n"
          "cellsize\t%lf\nnodata_value\t%lf\n")


def write_grid(path, values, xll, yll, cellsize, nodata=NODATA):
    """values: 2-D array, row 0 is the northernmost row."""
    nrows, ncols = values.shape
    with open(path, "w", newline="\n") as f:
        f.write(HEADER % (ncols, nrows, xll, yll, cellsize, nodata))
        for row in values:
            f.write("\t".join("%g" % v for v in row))
            f.write("\n")


def read_grid(path):
    """Returns (values, header dict); values row 0 is the northernmost row.
    Fields may be separated by tabs (the example's grids) or blanks (GDAL's)."""
    with open(path) as f:
        lines = f.read().split("\n")
    head = {}
    for line in lines[:6]:
        key, val = line.split()
        head[key.lower()] = float(val)
    ncols, nrows = int(head["ncols"]), int(head["nrows"])
    rows = [line.split() for line in lines[6:6 + nrows]]
    values = np.array(rows, dtype=float)
    if values.shape != (nrows, ncols):
        raise ValueError("%s: %s values, header says %d x %d"
                         % (path, values.shape, nrows, ncols))
    return values, head
