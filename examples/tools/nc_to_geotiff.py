#!/usr/bin/python3
"""Turns a netCDF grid or stack written by the model into a GeoTIFF.

usage: /usr/bin/python3 nc_to_geotiff.py FILE.nc OUT.tif [--variable NAME] [--record N]

The model writes its netCDF grids with the axes (record, x, y): within a
record the values run column by column, each column from the northern row
down, and the "x" and "y" coordinates are the western and southern edges
of the columns and rows. GIS tools read the last axis as x and take
coordinates as cell centres, so they show such a file turned by 90 degrees
and shifted by half a cell. This tool writes the records as bands of a
GeoTIFF, north up, whose corner and cell size are those of the model's
raster: a cell then lies where the model's ASCII grid puts it.

FILE.nc   a file the model wrote (WriteNetcdfGrids = 1)
OUT.tif   the GeoTIFF to write; it carries no projection, as the model's
          files carry none
--variable  the grid variable (default: the only variable that is not a
            coordinate)
--record    write only this record (0-based; -1 is the last); default:
            every record, one band each

Needs the GDAL Python bindings and numpy (Debian: python3-gdal,
python3-numpy; scripts/deps.sh installs them).
"""

import argparse
import sys

from osgeo import gdal

gdal.UseExceptions()
COORDINATES = {"x", "y", "t", "time", "lat", "lon", "crs"}


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[1])
    p.add_argument("source")
    p.add_argument("target")
    p.add_argument("--variable")
    p.add_argument("--record", type=int)
    a = p.parse_args()

    ds = gdal.OpenEx(a.source, gdal.OF_MULTIDIM_RASTER)
    root = ds.GetRootGroup()
    names = [n for n in root.GetMDArrayNames() if n not in COORDINATES]
    name = a.variable or (names[0] if len(names) == 1 else None)
    if name is None:
        sys.exit(f"{a.source}: name the variable with --variable, one of {', '.join(names)}")
    var = root.OpenMDArray(name)
    if var is None:
        sys.exit(f"{a.source}: no variable {name}")
    dims = [d.GetName() for d in var.GetDimensions()]
    if len(dims) != 3 or dims[1:] != ["x", "y"]:
        sys.exit(f"{a.source}: {name} has the axes {dims}, not (record, x, y) as the model writes them")
    x = root.OpenMDArray("x").ReadAsArray()
    y = root.OpenMDArray("y").ReadAsArray()
    att = var.GetAttribute("default_cellsize")
    if att is not None:
        cellsize = att.ReadAsDouble()
    elif len(x) > 1:
        cellsize = float(x[1] - x[0])
    else:
        sys.exit(f"{a.source}: no cell size (one column and no default_cellsize)")
    fill = var.GetAttribute("_FillValue")
    nodata = fill.ReadAsDouble() if fill is not None else -9999.0

    values = var.ReadAsArray()  # (record, x, y)
    records = range(values.shape[0]) if a.record is None else [a.record % values.shape[0]]
    ncols, nrows = values.shape[1], values.shape[2]
    gtype = gdal.GDT_Float64 if values.dtype.itemsize == 8 else gdal.GDT_Float32
    out = gdal.GetDriverByName("GTiff").Create(a.target, ncols, nrows, len(records), gtype)
    # x[0] is the western edge of column 1, y[0] the southern edge of row 1
    # (the northern row): the raster's top edge lies one cell above it.
    out.SetGeoTransform((float(x[0]), cellsize, 0.0, float(y[0]) + cellsize, 0.0, -cellsize))
    for band, k in enumerate(records, start=1):
        b = out.GetRasterBand(band)
        b.SetNoDataValue(nodata)
        b.WriteArray(values[k].T)  # rows from north to south, columns from west
    out.FlushCache()
    out = None


if __name__ == "__main__":
    main()
