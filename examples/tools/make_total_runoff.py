#!/usr/bin/python3
"""Makes the total-runoff table that the routing-only run routes, from the
run's subbasin precipitation (precipitation.stat, daily sums in mm) by a
plain rule: the runoff of a day is 30 % of that day's precipitation plus a
base flow of 0.5 mm. This stands in for the soil model's runoff until that
model is built; it is no hydrology.

Usage: make_total_runoff.py precipitation.stat totalrunoff.stat
"""
import os
import sys

SHARE = 0.3
BASEFLOW = 0.5  # mm per day


def main(source, target):
    with open(source) as f:
        lines = f.read().splitlines()
    head, rows = lines[:3], lines[3:]
    out = [head[0], "total runoff [mm per step] (30 % of precipitation + 0.5 mm)", head[2]]
    for line in rows:
        cells = line.split("\t")
        if not cells or not cells[0].strip().isdigit():
            continue
        date, values = cells[:4], cells[4:]
        runoff = ["%.5f" % (SHARE * float(v) + BASEFLOW) for v in values]
        out.append("\t".join(date + runoff))
    with open(target + ".tmp", "w") as f:
        f.write("\n".join(out) + "\n")
    os.replace(target + ".tmp", target)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
