#!/usr/bin/python3
"""Writes the river grids of the example catchment that the surface routing
of upper_sure.txt needs.

usage: /usr/bin/python3 make_river_grids.py GRIDS [OUTDIR]

GRIDS holds dem.asc and zones.asc of the example (examples/grids); OUTDIR
(GRIDS when not given) receives the grids. The river network is the D8
network of make_grids.py, the same channel cells and sizes as the
groundwater example's (make_groundwater_grids.py), and besides them the
closed depressions of the DEM: the cells that no neighbour inside the
catchment lies below. At 500 m the DEM closes narrow valleys into such
pits (up to 10 m deep here); the real terrain drains them by a stream, and
overland flow that ended in them would stand there as a pond for weeks.
Nodata outside these cells:

  river.asc        river links: the subbasin code of every river cell
  river_width.asc  channel width, m: 3 m at 10 km2, growing with the square
                   root of the drained area (about 33 m at the outlet)
  river_depth.asc  channel depth, m: 0.6 m at 10 km2, growing with the
                   drained area to the power 0.3 (about 2.4 m at the outlet)

The surface routing ends its overland flow in these cells (the cells whose
width and depth are positive) and hands the water to the channel routing.
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from asciigrid import NODATA, read_grid, write_grid  # noqa: E402
from make_grids import accumulate, fill_and_direct  # noqa: E402

RIVER_KM2 = 10.0
NEIGHBOURS = [(-1, 0), (-1, 1), (0, 1), (1, 1), (1, 0), (1, -1), (0, -1), (-1, -1)]


def closed_depressions(dem, inside):
    """Cells of the catchment without a lower neighbour inside it."""
    nrows, ncols = dem.shape
    pits = np.zeros(dem.shape, dtype=bool)
    for r, c in zip(*np.nonzero(inside)):
        lower = False
        for dr, dc in NEIGHBOURS:
            rr, cc = r + dr, c + dc
            if 0 <= rr < nrows and 0 <= cc < ncols and inside[rr, cc] and dem[rr, cc] < dem[r, c]:
                lower = True
                break
        pits[r, c] = not lower
    return pits


def river_grids(dem, zones, cellsize):
    """(links, width, depth) of the channel cells, nodata elsewhere."""
    valid = dem != NODATA
    inside = zones != NODATA
    filled, direction = fill_and_direct(dem, valid, cellsize)
    area = accumulate(filled, valid, direction) * cellsize * cellsize * 1e-6
    river = inside & ((area >= RIVER_KM2) | closed_depressions(dem, inside))
    ratio = np.where(river, area / RIVER_KM2, 1.0)
    return (np.where(river, zones, NODATA),
            np.where(river, np.round(3.0 * np.sqrt(ratio), 2), NODATA),
            np.where(river, np.round(0.6 * ratio ** 0.3, 2), NODATA))


def main():
    if len(sys.argv) not in (2, 3):
        raise SystemExit(__doc__)
    grids = sys.argv[1]
    outdir = sys.argv[2] if len(sys.argv) == 3 else grids
    os.makedirs(outdir, exist_ok=True)
    dem, head = read_grid(os.path.join(grids, "dem.asc"))
    zones, _ = read_grid(os.path.join(grids, "zones.asc"))
    links, width, depth = river_grids(dem, zones, head["cellsize"])
    for name, values in (("river.asc", links), ("river_width.asc", width), ("river_depth.asc", depth)):
        write_grid(os.path.join(outdir, name), values, head["xllcorner"], head["yllcorner"], head["cellsize"])
    print("river cells: %d of %d" % (np.count_nonzero(links != NODATA), np.count_nonzero(zones != NODATA)))


if __name__ == "__main__":
    main()
