#!/usr/bin/python3
"""Writes the routing descriptions of the example's river network from
grids/subbasins.txt: every subbasin that receives others gets a description
("TG") whose tributary channels ("OL") carry the outflow of the subbasins
draining into it, upstream descriptions first. A channel takes its length and
slope from the tributary's own line, its catchment area from the tributary's
upstream area; width, depth and flood plain grow with that area.

Usage: make_routing.py [subbasins.txt]  (prints the description lines)
"""
import os
import sys


def read_subbasins(path):
    rows = {}
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            code, down, _x, _y, area, upstream, length, slope = line.split()[:8]
            rows[int(code)] = dict(down=int(down), area=float(area), upstream=float(upstream),
                                   length=float(length), slope=float(slope))
    return rows


def channel(row):
    a = row["upstream"]
    width = 1.5 * a ** 0.4          # m, main channel
    depth = 0.3 * a ** 0.25         # m, bank-full
    return ("(kh=1, kv=3, Bm=%.1f, Bv=%.1f, Tm=%.2f, Mm=30, Mv=15, I=%.5f, L=%.0f, AE=%.2f)"
            % (width, 10 * width, depth, row["slope"], row["length"], a))


def descriptions(rows):
    receivers = sorted({r["down"] for r in rows.values() if r["down"] != 0})
    done, order = set(), []
    # Upstream first: a subbasin is described once every subbasin draining
    # into it that is itself a receiver has been described.
    while len(order) < len(receivers):
        ready = [c for c in receivers if c not in done and
                 all(t not in receivers or t in done for t, r in rows.items() if r["down"] == c)]
        if not ready:
            sys.exit("the network has a loop")
        for c in ready:
            done.add(c)
            order.append(c)
    lines = []
    for c in order:
        tributaries = sorted(t for t, r in rows.items() if r["down"] == c)
        lines.append("TG %d (AE=%.2f, AErel=1.0)" % (c, rows[c]["upstream"]))
        for t in tributaries:
            lines.append(" OL %d %s" % (t, channel(rows[t])))
    return lines


if __name__ == "__main__":
    if len(sys.argv) > 2 or (len(sys.argv) == 2 and sys.argv[1] in ("-h", "--help")):
        print(__doc__.strip())
        sys.exit(0 if len(sys.argv) == 2 else 2)
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "grids", "subbasins.txt")
    print("\n".join(descriptions(read_subbasins(path))))
