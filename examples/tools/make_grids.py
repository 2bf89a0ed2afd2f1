#!/usr/bin/python3
"""Derives the static grids of the example catchment from a metric DEM.

usage: /usr/bin/python3 make_grids.py DEM.tif OUTDIR

DEM.tif is the elevation model already warped to the metric grid (see
examples/README.md for the exact gdalwarp command). Writes to OUTDIR:

  dem.asc        elevation in m (0.1 m), the whole DEM
  zones.asc      subbasin codes 1..n, nodata outside the catchment
  landuse.asc    land-use codes, nodata outside the catchment
  soil.asc       soil codes, nodata outside the catchment
  subbasins.txt  one line per subbasin: code, downstream code, outlet,
                 area, main-channel length and slope

Everything is deterministic (the land-use patches use a fixed seed).
"""

import heapq
import math
import os
import sys

import numpy as np
from osgeo import gdal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from asciigrid import NODATA, write_grid  # noqa: E402

# Neighbours in the order N, NE, E, SE, S, SW, W, NW (row offset, col offset).
NEIGHBOURS = [(-1, 0), (-1, 1), (0, 1), (1, 1), (1, 0), (1, -1), (0, -1), (-1, -1)]

# A stream starts where at least this many cells (0.25 km2 each) drain.
STREAM_CELLS = 40
# Subbasin outlets sit just above confluences where both joining streams
# drain at least this many cells.
CONFLUENCE_CELLS = 480
# Depression filling raises each cell at least this much above the cell it
# drains to, so that filled flats still have a defined downhill direction.
FILL_EPSILON = 1e-3

LANDUSE = {1: "urban", 2: "arable", 3: "grassland", 4: "deciduous_forest",
           5: "coniferous_forest"}
SOIL = {1: "alluvial_loam", 2: "silt_loam", 3: "sandy_loam", 4: "stony_shallow_loam"}


def load_dem(path):
    ds = gdal.Open(path)
    band = ds.GetRasterBand(1)
    dem = band.ReadAsArray().astype(float)
    nd = band.GetNoDataValue()
    valid = dem != nd
    x0, dx, _, y0, _, dy = ds.GetGeoTransform()
    if dx != -dy:
        raise SystemExit("cells are not square: %g x %g" % (dx, -dy))
    nrows, ncols = dem.shape
    dem = np.where(valid, np.round(dem, 1), NODATA)
    return dem, valid, x0, y0 + nrows * dy, dx


def fill_and_direct(dem, valid, cellsize):
    """Priority-flood depression filling, then D8 steepest descent.

    Cells at the grid border or next to nodata are where water may leave.
    Returns the filled surface and the direction index 0..7 per cell, -1 for
    a cell that drains out of the grid.
    """
    nrows, ncols = dem.shape
    filled = np.where(valid, dem, np.inf)
    seen = ~valid
    heap = []
    edge = np.zeros_like(valid)
    for r in range(nrows):
        for c in range(ncols):
            if not valid[r, c]:
                continue
            for dr, dc in NEIGHBOURS:
                rr, cc = r + dr, c + dc
                if not (0 <= rr < nrows and 0 <= cc < ncols) or not valid[rr, cc]:
                    edge[r, c] = True
                    break
            if edge[r, c]:
                heapq.heappush(heap, (filled[r, c], r, c))
                seen[r, c] = True
    while heap:
        z, r, c = heapq.heappop(heap)
        for dr, dc in NEIGHBOURS:
            rr, cc = r + dr, c + dc
            if 0 <= rr < nrows and 0 <= cc < ncols and not seen[rr, cc]:
                seen[rr, cc] = True
                filled[rr, cc] = max(filled[rr, cc], z + FILL_EPSILON)
                heapq.heappush(heap, (filled[rr, cc], rr, cc))

    direction = np.full(dem.shape, -1, dtype=int)
    for r in range(nrows):
        for c in range(ncols):
            if not valid[r, c]:
                continue
            best, best_k = 0.0, -1
            for k, (dr, dc) in enumerate(NEIGHBOURS):
                rr, cc = r + dr, c + dc
                if 0 <= rr < nrows and 0 <= cc < ncols and valid[rr, cc]:
                    drop = (filled[r, c] - filled[rr, cc]) / (cellsize * math.hypot(dr, dc))
                    if drop > best:
                        best, best_k = drop, k
            if best_k < 0 and not edge[r, c]:
                raise RuntimeError("interior cell %d,%d has no downhill neighbour" % (r, c))
            direction[r, c] = best_k
    return filled, direction


def downstream(r, c, k):
    dr, dc = NEIGHBOURS[k]
    return r + dr, c + dc


def accumulate(filled, valid, direction):
    """Number of cells draining through each cell, the cell itself included."""
    acc = np.where(valid, 1, 0)
    order = np.argsort(-np.where(valid, filled, -np.inf), axis=None, kind="stable")
    for idx in order:
        r, c = divmod(int(idx), filled.shape[1])
        if not valid[r, c] or direction[r, c] < 0:
            continue
        rr, cc = downstream(r, c, direction[r, c])
        acc[rr, cc] += acc[r, c]
    return acc


def upstream_cells(r, c, valid, direction):
    ups = []
    for k, (dr, dc) in enumerate(NEIGHBOURS):
        rr, cc = r - dr, c - dc
        if (0 <= rr < valid.shape[0] and 0 <= cc < valid.shape[1]
                and valid[rr, cc] and direction[rr, cc] == k):
            ups.append((rr, cc))
    return ups


def delineate(valid, direction, acc):
    """Subbasins of the largest catchment that leaves the grid.

    Returns the zone grid (codes 1..n upstream first, 0 outside) and the
    subbasin list [(code, downstream code, outlet row, outlet col)].
    """
    outlets_out = [(acc[r, c], r, c) for r, c in zip(*np.nonzero(valid & (direction < 0)))]
    _, r0, c0 = max(outlets_out)
    outlets = [(r0, c0)]
    # Walk the catchment upstream from its outlet; a confluence of two
    # streams that both drain CONFLUENCE_CELLS gets an outlet on each branch.
    stack = [(r0, c0)]
    while stack:
        r, c = stack.pop()
        ups = upstream_cells(r, c, valid, direction)
        big = [u for u in ups if acc[u] >= CONFLUENCE_CELLS]
        if len(big) >= 2:
            outlets.extend(big)
        stack.extend(ups)

    # Codes ascend with the drained area of the outlet: every subbasin then
    # has a smaller code than the one it drains into.
    outlets.sort(key=lambda rc: (acc[rc], rc))
    outlet_code = {rc: i + 1 for i, rc in enumerate(outlets)}

    zone = np.zeros(valid.shape, dtype=int)
    nrows, ncols = valid.shape
    for r in range(nrows):
        for c in range(ncols):
            if not valid[r, c] or zone[r, c]:
                continue
            path = []
            rr, cc = r, c
            code = -1
            while True:
                if zone[rr, cc]:
                    code = zone[rr, cc]
                    break
                path.append((rr, cc))
                if (rr, cc) in outlet_code:
                    code = outlet_code[(rr, cc)]
                    break
                k = direction[rr, cc]
                if k < 0:
                    break
                rr, cc = downstream(rr, cc, k)
            for p in path:
                zone[p] = code
    zone[zone < 0] = 0

    basins = []
    for (r, c), code in sorted(outlet_code.items(), key=lambda kv: kv[1]):
        k = direction[r, c]
        down = 0 if k < 0 else int(zone[downstream(r, c, k)])
        basins.append((code, down, r, c))
    return zone, basins


def main_channel(code, r, c, zone, valid, direction, acc, dem, cellsize):
    """Length (m) and mean slope of the main channel through a subbasin:
    from the outlet upstream along the largest inflow while it stays a
    stream inside the subbasin."""
    length = 0.0
    top = (r, c)
    while True:
        ups = [u for u in upstream_cells(*top, valid, direction)
               if zone[u] == code and acc[u] >= STREAM_CELLS]
        if not ups:
            break
        nxt = max(ups, key=lambda u: (acc[u], u))
        length += cellsize * math.hypot(nxt[0] - top[0], nxt[1] - top[1])
        top = nxt
    if length == 0.0:
        length = cellsize
    # The raw DEM, not the filled surface: filling leaves channels through
    # filled depressions almost flat. Rivers here fall at least about 0.5 per mille.
    slope = max((dem[top] - dem[r, c]) / length, 5e-4)
    return length, slope


def slope_degrees(dem, valid, cellsize):
    z = np.where(valid, dem, np.nan)
    # Cells at the nodata edge take their own value for missing neighbours.
    pad = np.pad(z, 1, mode="edge")
    centre = pad[1:-1, 1:-1]
    def nb(dr, dc):
        v = pad[1 + dr:pad.shape[0] - 1 + dr, 1 + dc:pad.shape[1] - 1 + dc]
        return np.where(np.isnan(v), centre, v)
    dzdx = ((nb(-1, 1) + 2 * nb(0, 1) + nb(1, 1)) - (nb(-1, -1) + 2 * nb(0, -1) + nb(1, -1))) / (8 * cellsize)
    dzdy = ((nb(1, -1) + 2 * nb(1, 0) + nb(1, 1)) - (nb(-1, -1) + 2 * nb(-1, 0) + nb(-1, 1))) / (8 * cellsize)
    return np.degrees(np.arctan(np.hypot(dzdx, dzdy)))


def height_above_stream(filled, valid, direction, acc):
    """Height of each cell above the first stream cell it drains to."""
    hand = np.full(filled.shape, np.nan)
    nrows, ncols = filled.shape
    for r in range(nrows):
        for c in range(ncols):
            if not valid[r, c]:
                continue
            rr, cc = r, c
            while acc[rr, cc] < STREAM_CELLS and direction[rr, cc] >= 0:
                rr, cc = downstream(rr, cc, direction[rr, cc])
            hand[r, c] = filled[r, c] - filled[rr, cc]
    return hand


def smooth_noise(shape, rng, passes=6):
    """Spatially correlated noise in about [-1, 1] for patchy land cover."""
    n = rng.standard_normal(shape)
    for _ in range(passes):
        p = np.pad(n, 1, mode="edge")
        n = sum(p[1 + dr:p.shape[0] - 1 + dr, 1 + dc:p.shape[1] - 1 + dc]
                for dr in (-1, 0, 1) for dc in (-1, 0, 1)) / 9.0
    return n / (3 * n.std())


def classify(dem, slope, hand, acc, inside, towns, cellsize, rng):
    """Land use and soil from elevation, slope and height above the streams.

    Slopes of this coarse DEM are gentle (median about 1.7 degrees), so the
    thresholds sit near its slope quantiles. Settlements are compact patches
    on the flat valley floor around the given town cells (the confluences).
    """
    noise = smooth_noise(dem.shape, rng)
    landuse = np.full(dem.shape, 3, dtype=int)                      # grassland
    arable = (slope + noise < 1.8) & (hand > 10) & (dem < 470)
    landuse[arable] = 2
    forest = (slope + noise > 2.3) | (dem + 40 * noise > 510)
    landuse[forest] = np.where(dem[forest] + 30 * noise[forest] > 440, 5, 4)
    rows, cols = np.indices(dem.shape)
    near_town = np.zeros(dem.shape, dtype=bool)
    for r, c in towns:
        dist = np.hypot(rows - r, cols - c) * cellsize
        near_town |= dist < 1800 + 800 * noise
    urban = near_town & (hand < 25) & (slope < 3.5)
    landuse[urban] = 1
    landuse[~inside] = 0

    soil = np.full(dem.shape, 3, dtype=int)                         # sandy loam
    soil[(dem < 350) & (slope < 2.5)] = 2                          # silt loam
    soil[(dem > 430) | (slope > 4.0)] = 4                          # stony shallow
    soil[hand < 3] = 1                                             # alluvial
    soil[~inside] = 0
    return landuse, soil


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    src, outdir = sys.argv[1], sys.argv[2]
    os.makedirs(outdir, exist_ok=True)
    dem, valid, xll, yll, cs = load_dem(src)
    filled, direction = fill_and_direct(dem, valid, cs)
    acc = accumulate(filled, valid, direction)
    zone, basins = delineate(valid, direction, acc)
    inside = zone > 0
    slope = slope_degrees(dem, valid, cs)
    hand = height_above_stream(filled, valid, direction, acc)
    towns = [(r, c) for _, _, r, c in basins]
    landuse, soil = classify(dem, slope, hand, acc, inside, towns, cs,
                             np.random.default_rng(20010101))

    write_grid(os.path.join(outdir, "dem.asc"), dem, xll, yll, cs)
    for name, grid in (("zones.asc", zone), ("landuse.asc", landuse), ("soil.asc", soil)):
        write_grid(os.path.join(outdir, name), np.where(inside, grid, NODATA), xll, yll, cs)

    nrows = dem.shape[0]
    with open(os.path.join(outdir, "subbasins.txt"), "w") as f:
        f.write("# code downstream_code outlet_x outlet_y area_km2 upstream_area_km2"
                " channel_length_m channel_slope\n")
        f.write("# downstream_code 0: the subbasin drains out of the catchment;"
                " outlet_x/y: centre of the outlet cell (m)\n")
        for code, down, r, c in basins:
            length, chslope = main_channel(code, r, c, zone, valid, direction, acc, dem, cs)
            f.write("%d %d %.0f %.0f %.2f %.2f %.0f %.5f\n" % (
                code, down, xll + (c + 0.5) * cs, yll + (nrows - r - 0.5) * cs,
                np.count_nonzero(zone == code) * cs * cs * 1e-6, acc[r, c] * cs * cs * 1e-6,
                length, chslope))

    print("catchment: %d cells, %d subbasins" % (np.count_nonzero(inside), len(basins)))
    for code, down, r, c in basins:
        print("  zone %2d -> %2d  outlet row %3d col %3d  %5d cells  drains %5d"
              % (code, down, r + 1, c + 1, np.count_nonzero(zone == code), acc[r, c]))
    for title, grid, names in (("land use", landuse, LANDUSE), ("soil", soil, SOIL)):
        print(title + ": " + ", ".join("%d %s %.1f%%" % (k, v, 100.0 * np.count_nonzero(grid == k)
                                                          / np.count_nonzero(inside))
                                       for k, v in names.items()))


if __name__ == "__main__":
    main()
