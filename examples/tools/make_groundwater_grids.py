#!/usr/bin/python3
"""Writes the grids of the groundwater model for the example catchment.

usage: /usr/bin/python3 make_groundwater_grids.py GRIDS OUTDIR

GRIDS holds dem.asc and zones.asc of the example (examples/grids). The river
network is the D8 network of make_grids.py; the geology and the aquifer
parameters are ILLUSTRATIVE, not mapped: two classes, the slate of the north
and the sandstone of the south, split along a west-east line near the middle
of the catchment that a smooth noise of fixed seed bends by a few km.

Files written to OUTDIR (nodata outside the catchment unless said):

  river.asc        river links: the subbasin code of every cell that drains
                   at least 10 km2 (40 cells), nodata elsewhere
  river_width.asc  channel width, m: 3 m at 10 km2, growing with the square
                   root of the drained area (about 33 m at the outlet)
  river_depth.asc  channel depth, m: 0.6 m at 10 km2, growing with the
                   drained area to the power 0.3 (about 2.4 m at the outlet)
  geology.asc      1 slate (north), 2 sandstone (south)
  aquifer_thickness_1.asc, aquifer_thickness_2.asc   layer thickness, m
  gw_k_1.asc, gw_k_2.asc                             hydraulic conductivity, m/s
  gw_s_1.asc, gw_s_2.asc                             storage coefficient, 1/1
  gw_kolmation_1.asc  leakance between layer 1 and layer 2, 1/s
  fix_h_1.asc      fixed head of layer 1 at the outlet cell (its ground
                   less 1 m), nodata elsewhere
  heads1.asc, heads2.asc, heads1_old.asc, heads2_old.asc
                   start heads: 2 m below the ground in layer 1 (the soil
                   model's start table), 2.5 m in layer 2
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from asciigrid import NODATA, read_grid, write_grid  # noqa: E402
from make_grids import accumulate, fill_and_direct, smooth_noise  # noqa: E402

RIVER_KM2 = 10.0

# Per class (slate, sandstone): thickness (m), conductivity (m/s) and
# storage coefficient of layer 1 (weathered zone, unconfined) and layer 2,
# and the leakance between them (1/s).
#
# The model takes layer 1 as the soil column: its thickness becomes the soil
# type's depth (1.8 m, 1.0 m for the stony shallow loam), so t1 only marks
# where layer 1 holds data, and layer 2's top lies at that depth.
#
# Layer 2 is proportioned for 500 m cells and daily steps:
# - The leakage between the layers comes from the heads at the start of the
#   step and, while layer 2 is confined, acts on its own storage
#   coefficient: over a step dt a confined head stays between its old value
#   and layer 1's only while leakance x dt / s2 is below 1 (0.43 here). A
#   leakance of 1e-6 1/s (a river bed's colmation rate) against s2 = 1e-4
#   gives 864: one day's leakage of 86 mm moves the head by 864 m, and the
#   cell ends far below its layer's bottom, where the unconfined storage of
#   layer 1 refills it by only a few metres a year.
# - Layer 2 gives its water back only by leakage, at most the leakance times
#   1 m. Its conductivity is kept low enough that what it carries into a
#   valley cell from hillsides some 100 m higher does not exceed that:
#   with 1e-6 and 1e-5 m/s the valley heads rose tens of metres above the
#   ground within a month.
# The storage coefficients of layer 2 are those of a fractured rock of its
# thickness (specific storage about 5e-5 1/m).
GEOLOGY = {
    1: dict(t1=3.0, k1=2e-5, s1=0.05, t2=20.0, k2=5e-8, s2=1e-3, leak=5e-9),   # slate
    2: dict(t1=5.0, k1=5e-5, s1=0.10, t2=40.0, k2=2e-7, s2=2e-3, leak=1e-8),   # sandstone
}


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    grids, outdir = sys.argv[1], sys.argv[2]
    os.makedirs(outdir, exist_ok=True)
    dem, head = read_grid(os.path.join(grids, "dem.asc"))
    zones, _ = read_grid(os.path.join(grids, "zones.asc"))
    cs = head["cellsize"]
    xll, yll = head["xllcorner"], head["yllcorner"]
    valid = dem != NODATA
    inside = zones != NODATA
    filled, direction = fill_and_direct(dem, valid, cs)
    acc = accumulate(filled, valid, direction)
    area = acc * cs * cs * 1e-6

    def out(name, values):
        write_grid(os.path.join(outdir, name), np.where(inside, values, NODATA), xll, yll, cs)

    river = inside & (area >= RIVER_KM2)
    ratio = np.where(river, area / RIVER_KM2, 1.0)
    out("river.asc", np.where(river, zones, NODATA))
    out("river_width.asc", np.where(river, np.round(3.0 * np.sqrt(ratio), 2), NODATA))
    out("river_depth.asc", np.where(river, np.round(0.6 * ratio ** 0.3, 2), NODATA))

    rows = np.nonzero(inside.any(axis=1))[0]
    middle = 0.5 * (rows[0] + rows[-1])
    bend = smooth_noise(dem.shape, np.random.default_rng(20020101))
    bend = (bend - bend.mean()) / (bend.std() + 1e-12) * 4.0  # about +-4 rows (2 km)
    r = np.arange(dem.shape[0])[:, None] * np.ones(dem.shape)
    geology = np.where(r + bend < middle, 1, 2)
    out("geology.asc", geology)
    for key, name in (("t1", "aquifer_thickness_1"), ("t2", "aquifer_thickness_2"),
                      ("k1", "gw_k_1"), ("k2", "gw_k_2"), ("s1", "gw_s_1"), ("s2", "gw_s_2"),
                      ("leak", "gw_kolmation_1")):
        out(name + ".asc", np.where(geology == 1, GEOLOGY[1][key], GEOLOGY[2][key]))

    outlet = np.unravel_index(np.argmax(np.where(inside, acc, 0)), acc.shape)
    fix = np.full(dem.shape, NODATA)
    fix[outlet] = round(dem[outlet] - 1.0, 1)
    out("fix_h_1.asc", fix)
    for layer, depth in ((1, 2.0), (2, 2.5)):
        out("heads%d.asc" % layer, np.round(dem - depth, 2))
        out("heads%d_old.asc" % layer, np.round(dem - depth, 2))

    print("river cells: %d; geology: %d slate, %d sandstone cells; outlet row %d col %d"
          % (np.count_nonzero(river), np.count_nonzero(inside & (geology == 1)),
             np.count_nonzero(inside & (geology == 2)), outlet[0] + 1, outlet[1] + 1))


if __name__ == "__main__":
    main()
