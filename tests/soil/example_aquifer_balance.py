#!/usr/bin/python3
"""The aquifer of a short run of the groundwater example, closed from what
the run wrote every day as double binary grids: the heads of both layers at
the end and at the start of the day's sub-step, the balance grids of both
layers, the soil model's grid "baseflow" (the water layer 1 released over
the sub-step, m/s, which the columns give in the next one) and the storage
coefficient of layer 1, which the soil model rewrites every step and which
layer 2 takes below its top.

usage: example_aquifer_balance.py RUN_DIR GRIDS_DIR

Checked every day (one sub-step a day, cells of 500 m):
  - a free cell's balance grids (both layers) stay within BALANCE_MM;
  - layer 1 released exactly baseflow x dt: (start head - head) x S1;
  - the water layer 2 gained (written heads x S1 below its top, x its own
    coefficient at or above it, split at the top when a head crosses it)
    is the water layer 1 released plus what the fixed-head cell gave (it
    stores nothing, so its balance grid is the water leaving through it,
    negated) plus the free cells' balances, to rounding.
Over days 2 to the last (the water balance tool counts from the end of the
first step), per subbasin and for the catchment:
  - the water the columns gave the aquifer, which the tool takes by
    difference (P - ET - Q - dS), against what layer 1 asked of them (the
    baseflow grids of the days before): what the columns did not give as
    asked, or gave or took beside their tables, is in no output; here it
    must stay within the tables' rounding plus GIVEN_P x P;
  - printed, not checked: layer 2's change less layer 1's release, the
    fixed head and the balances: the groundwater that crossed the
    subbasin's border, in no output (0 for the catchment).
"""

import glob
import os
import sys

import numpy as np

BALANCE_MM = 0.05   # per cell and day; the heads stop at 1e-3 m of change
RELEASE_M = 1e-12   # layer 1's release against baseflow x dt, per cell
IDENTITY_M3 = 1e-6  # the layer-2 balance of the whole aquifer, per day
GIVEN_P = 1e-4      # given against asked beyond the tables' rounding
CELL_M2 = 500.0 * 500.0
DT_S = 86400.0
# Depth of the soil profiles of the example's soil table (types 1-3: two
# layers of 0.1 m and eight of 0.2 m; type 4: ten of 0.1 m): layer 1 of the
# aquifer is the soil column, layer 2 starts at its bottom.
PROFILE_M = {1: 1.8, 2: 1.8, 3: 1.8, 4: 1.0}


def binary(path):
    v = np.fromfile(path, dtype="<f8")
    ncols, nrows = int(v[0]), int(v[1])
    return v[12:12 + nrows * ncols].reshape(nrows, ncols)


def ascii_grid(path):
    with open(path) as f:
        lines = f.read().splitlines()[6:]
    return np.array([[float(x) for x in line.split()] for line in lines if line.strip()])


def stored(h0, h1, top, below, above):
    """Water stored from head h0 to h1 per unit area (m)."""
    s0 = np.where(h0 >= top, above, below)
    s1 = np.where(h1 >= top, above, below)
    return np.where(s0 == s1, (h1 - h0) * s0, (top - h0) * s0 + (h1 - top) * s1)


def main(run, grids):
    zones = ascii_grid(os.path.join(grids, "zones.asc"))
    dem = ascii_grid(os.path.join(grids, "dem.asc"))
    soil = ascii_grid(os.path.join(grids, "soil.asc"))
    fixh = ascii_grid(os.path.join(run, "gwgrids", "fix_h_1.asc"))
    s2 = ascii_grid(os.path.join(run, "gwgrids", "gw_s_2.asc"))
    inside = zones > -9999
    fixed = inside & (fixh > -9999)
    free = inside & ~fixed
    top2 = dem - np.vectorize(lambda t: PROFILE_M.get(int(t), 0.0))(soil)
    days = sorted(os.path.basename(p)[len("balance1_"):] for p in glob.glob(os.path.join(run, "balance1_*.*")))
    if len(days) < 2 or not fixed.any():
        print("no daily grids or no fixed head")
        return 1
    codes = sorted(int(z) for z in np.unique(zones[inside]))
    per_zone = lambda a: np.array([a[zones == z].sum() for z in codes] + [a[inside].sum()])
    to_mm = lambda m3: m3 / (per_zone(inside.astype(float)) * CELL_M2) * 1000.0
    bad = 0
    sums = {k: np.zeros(len(codes) + 1) for k in ("dS2", "B", "F", "R", "asked")}
    for n, day in enumerate(days):
        g = lambda name: binary(os.path.join(run, name + "_" + day))
        b1, b2, q = g("balance1"), g("balance2"), g("baseflow")
        h1, h1o, h2, h2o, s1 = (g("gwgrids/" + x) for x in ("heads1", "heads1_old", "heads2", "heads2_old", "gw_s_1"))
        worst = max(np.abs(b1[free]).max(), np.abs(b2[inside]).max())
        if not worst <= BALANCE_MM:
            print("%s: a free cell's balance is %.3g mm" % (day, worst))
            bad = 1
        release = np.abs((h1o - h1) * s1 - q * DT_S)[free].max()
        if not release <= RELEASE_M:
            print("%s: layer 1 released %.3g m more or less than baseflow x dt" % (day, release))
            bad = 1
        terms = {
            "dS2": np.where(inside, stored(h2o, h2, top2, s1, s2), 0.0) * CELL_M2,
            "B": np.where(free, q * DT_S, 0.0) * CELL_M2,
            "F": np.where(fixed, b1 / 1000.0, 0.0) * CELL_M2,
            "R": (np.where(free, b1, 0.0) + np.where(inside, b2, 0.0)) / 1000.0 * CELL_M2,
        }
        whole = {k: v.sum() for k, v in terms.items()}
        gap = whole["dS2"] - whole["B"] - whole["F"] - whole["R"]
        if not abs(gap) <= IDENTITY_M3:
            print("%s: layer 2 gained %.6g m3, layer 1 released %.6g, the fixed head gave %.6g, the balances hold %.6g:"
                  " %.3g m3 unaccounted" % (day, whole["dS2"], whole["B"], whole["F"], whole["R"], gap))
            bad = 1
        if n > 0:
            for k in terms:
                sums[k] += per_zone(terms[k])
        if n < len(days) - 1:
            sums["asked"] += per_zone(terms["B"])
    print("aquifer closed from the written grids on each of %d days: %s" % (len(days), "no" if bad else "yes"))

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "tools"))
    import water_balance
    q = water_balance.balances(run)[0][0][3]
    P, given, rounding = np.array(q["P"]), np.array(q["dG"]), np.array(q["rounding"])
    asked = to_mm(sums["asked"])
    left = given - asked
    crossed = to_mm(sums["dS2"] - sums["B"] - sums["F"] - sums["R"])
    columns = ["zone %d" % z for z in codes] + ["catchment"]
    print("%-48s" % ("mm over days 2-%d" % len(days)) + "".join("%11s" % c for c in columns))
    rows = [("P", P),
            ("columns gave the aquifer (tool, by difference)", given),
            ("layer 1 asked of them (baseflow grids)", asked),
            ("given - asked (in no output)", left),
            ("rounding of the tables", rounding),
            ("layer 2's change (heads x S)", to_mm(sums["dS2"])),
            ("layer 1 released (baseflow grids)", to_mm(sums["B"])),
            ("fixed head gave (its balance grid)", to_mm(sums["F"])),
            ("free cells' balances", to_mm(sums["R"])),
            ("crossed the subbasin border (in no output)", crossed)]
    for label, v in rows:
        print("%-48s" % label + "".join("%11.6f" % x for x in v))
    for label, v in (rows[3], rows[8], rows[9]):
        print("%-48s" % (label.split(" (")[0] + " / P") + "".join("%11.1e" % (x / p) for x, p in zip(v, P)))
    for k, c in enumerate(columns):
        if not abs(left[k]) <= rounding[k] + GIVEN_P * P[k]:
            print("%s: the columns gave the aquifer %.6f mm, layer 1 asked %.6f" % (c, given[k], asked[k]))
            bad = 1
    return bad


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
