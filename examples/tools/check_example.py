#!/usr/bin/python3
"""Checks the data of the example catchment for the faults that would make
a run on it misleading or fail: a grid in a form the model reads otherwise,
grids that do not line up, class grids with holes or stray cells, station
files whose header and rows disagree, gaps in the dates.

usage: /usr/bin/python3 check_example.py [EXAMPLES_DIR]    (default: ..)
Prints each fault found and exits with 1 when there is any.
"""

import datetime
import os
import re
import sys

import numpy as np

HEADER_RE = re.compile(
    r"ncols\t\d+\nnrows\t\d+\nxllcorner\t-?\d+\.\d{6}\nyllcorner\t-?\d+\.\d{6}\n"
    r"cellsize\t\d+\.\d{6}\nnodata_value\t-9999\.000000\n$")

# grid file, allowed codes (None: any value), must cover exactly the zone cells
GRIDS = [
    ("dem.asc", None, False),
    ("zones.asc", None, True),
    ("landuse.asc", {1, 2, 3, 4, 5}, True),
    ("soil.asc", {1, 2, 3, 4}, True),
]

# station file, lowest and highest plausible value
STATION_FILES = [
    ("temperature.txt", -30.0, 40.0),
    ("precipitation.txt", 0.0, 150.0),
    ("humidity.txt", 0.0, 1.0),
    ("wind.txt", 0.0, 40.0),
    ("radiation.txt", 0.0, 9000.0),
    ("sunshine.txt", 0.0, 1.0),
]

faults = []


def fault(msg):
    faults.append(msg)
    print("FAULT: " + msg)


def check_grid_text(path):
    """Returns (header tuple, values) or None; checks the exact layout."""
    with open(path, newline="") as f:
        text = f.read()
    name = os.path.basename(path)
    if "\r" in text:
        fault("%s: carriage returns in a grid file" % name)
    lines = text.split("\n")
    head = "\n".join(lines[:6]) + "\n"
    if not HEADER_RE.match(head):
        fault("%s: header not in the model's ASCII grid layout" % name)
        return None
    ncols, nrows = int(lines[0].split("\t")[1]), int(lines[1].split("\t")[1])
    geometry = tuple(line.split("\t")[1] for line in lines[:6])
    data = lines[6:]
    if data[-1] != "" or len(data) != nrows + 1:
        fault("%s: %d data lines for %d rows (or no final line end)" % (name, len(data) - 1, nrows))
        return None
    values = []
    for i, line in enumerate(data[:-1], 1):
        cells = line.split("\t")
        if len(cells) != ncols or "" in cells:
            fault("%s: data line %d has %d values or an empty field, want %d"
                  % (name, i, len(cells), ncols))
            return None
        for v in cells:
            if v != "%g" % float(v):
                fault("%s: data line %d: value %r not printed with %%g" % (name, i, v))
                return None
        values.append([float(v) for v in cells])
    return geometry, np.array(values)


def check_grids(grid_dir):
    grids = {}
    for name, codes, on_zone in GRIDS:
        got = check_grid_text(os.path.join(grid_dir, name))
        if got:
            grids[name] = (got, codes, on_zone)
    if "zones.asc" not in grids or "dem.asc" not in grids:
        return None
    (zgeom, zone), _, _ = grids["zones.asc"]
    inside = zone != -9999
    for name, ((geom, values), codes, on_zone) in grids.items():
        if geom != zgeom:
            fault("%s: geometry %s differs from zones.asc %s" % (name, geom, zgeom))
            continue
        valid = values != -9999
        if on_zone and not np.array_equal(valid, inside):
            fault("%s: %d cells where data and zone cells disagree"
                  % (name, np.count_nonzero(valid != inside)))
        if not on_zone and np.any(inside & ~valid):
            fault("%s: nodata inside the zone grid" % name)
        if codes is not None:
            stray = set(np.unique(values[valid]).tolist()) - codes
            if stray:
                fault("%s: unexpected codes %s" % (name, sorted(stray)))
    codes = np.unique(zone[inside])
    if np.any(codes != np.round(codes)) or codes.min() < 1 or codes.max() > 32767:
        fault("zones.asc: zone codes must be whole numbers 1..32767")
    return zgeom, grids["dem.asc"][0][1]


def check_subbasins(grid_dir, zone_codes):
    rows = [line.split() for line in open(os.path.join(grid_dir, "subbasins.txt"))
            if not line.startswith("#")]
    listed = {int(r[0]): int(r[1]) for r in rows}
    if set(listed) != zone_codes:
        fault("subbasins.txt lists codes %s, the zone grid has %s"
              % (sorted(listed), sorted(zone_codes)))
    for code, down in listed.items():
        if down != 0 and (down not in listed or down <= code):
            fault("subbasins.txt: subbasin %d drains into %d" % (code, down))


def check_station_file(path, lo, hi, geometry, dem):
    name = os.path.basename(path)
    with open(path, newline="") as f:
        lines = f.read().split("\n")
    if lines[-1] == "":
        lines.pop()
    else:
        fault("%s: no line end after the last row" % name)
    head2 = lines[1].split("\t")
    if head2[:4] != ["YY", "MM", "DD", "HH"]:
        fault("%s: row 2 does not start with the headings YY MM DD HH" % name)
        return None
    n = len(head2) - 4
    elev = [float(v) for v in head2[4:]]
    xs = [float(v) for v in lines[2].split("\t")[4:]]
    ys = [float(v) for v in lines[3].split("\t")[4:]]
    names = lines[4].split("\t")[4:]
    if not (len(xs) == len(ys) == len(names) == n):
        fault("%s: %d elevations, %d x, %d y, %d names" % (name, n, len(xs), len(ys), len(names)))
        return None
    xll, yll, cs = float(geometry[2]), float(geometry[3]), float(geometry[4])
    for s in range(n):
        col = int((xs[s] - xll) // cs)
        row = dem.shape[0] - 1 - int((ys[s] - yll) // cs)
        if not (0 <= row < dem.shape[0] and 0 <= col < dem.shape[1]) \
                or abs(dem[row, col] - elev[s]) > 0.05:
            fault("%s: station %s elevation %g is not the DEM value at its cell"
                  % (name, names[s], elev[s]))
    day = None
    dates = []
    for i, line in enumerate(lines[5:], 6):
        cells = line.split("\t")
        if len(cells) != 4 + n:
            fault("%s: row %d has %d fields, want %d" % (name, i, len(cells), 4 + n))
            return None
        y, m, d, h = (int(c) for c in cells[:4])
        date = datetime.date(y, m, d)
        if h != 24 or (day is not None and date != day + datetime.timedelta(1)):
            fault("%s: row %d dated %s hour %d does not follow %s" % (name, i, date, h, day))
            return None
        day = date
        dates.append(date)
        for v in (float(c) for c in cells[4:]):
            if v != -9999 and not lo <= v <= hi:
                fault("%s: row %d value %g outside %g..%g" % (name, i, v, lo, hi))
    return (tuple(names), tuple(xs), tuple(ys), tuple(elev), dates[0], dates[-1])


def main():
    base = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..")
    grid_dir, meteo_dir = os.path.join(base, "grids"), os.path.join(base, "meteo")
    got = check_grids(grid_dir)
    if got:
        geometry, dem = got
        zone = check_grid_text(os.path.join(grid_dir, "zones.asc"))[1]
        check_subbasins(grid_dir, set(int(c) for c in np.unique(zone[zone != -9999])))
        layouts = {}
        for fname, lo, hi in STATION_FILES:
            layout = check_station_file(os.path.join(meteo_dir, fname), lo, hi, geometry, dem)
            if layout:
                layouts[fname] = layout
        if len(set(layouts.values())) > 1:
            fault("station files differ in stations or dates: %s" % sorted(layouts))
    print("%d fault(s)" % len(faults))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
