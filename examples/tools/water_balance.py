#!/usr/bin/python3
"""Yearly water balance of every subbasin and of the catchment from the
zone statistics tables of an example run, the discharge at the outlet and
the run's speed.

usage: /usr/bin/python3 water_balance.py RUN_DIR SUBBASINS_TXT [WALL_SECONDS [CELLS]]
       /usr/bin/python3 water_balance.py --check TOLERANCE RUN_DIR

Per year and column (subbasins 1-7, catchment): precipitation P (after the
wind correction), real evapotranspiration ET (transpiration, soil,
interception and snow evaporation), the runoff Qg that the channel routing
takes, the storage change dS (soil water of the columns, snow, water on the
leaves and the two linear runoff storages of the subbasin) and the closing
error P - ET - Qg - dS in mm and as a fraction of P. The start state is in
no table, so the first year counts from the end of its first day; later
years from the end of the year before.

Without the surface routing, Qg is the soil model's total runoff (qg.stat)
and the linear storages are the soil model's, known by their outflows
qd.stat and qi.stat. With the surface routing (its table qgsr.stat is
there), the soil model passes its direct runoff and interflow on at once
(its qg.stat is then what leaves the columns, not what leaves the
subbasin): Qg is the surface routing's total runoff (qgsr.stat), the linear
storages are the surface routing's, known by qdsr.stat and qisr.stat, and
the water standing on the ground (surface_storage.stat) is stored too.

What a linear runoff storage holds is not written either; it follows from
its outflow: the storage passes on out' = f out + (1 - f) in per step
(f = exp(-step / recession)), which keeps the water only when it holds
S = out f / (1 - f). Step and recession constants come from the soil
model's storage file the run writes at its end ("storage.txt_0"); the
surface routing runs the same daily step with the soil model's constants.

With --check the closing errors are not printed but tested: the exit
status is 1 when one of them exceeds TOLERANCE x (P + ET + Qg) plus the
rounding of the precipitation table (0.0005 mm a day), with a line naming
the year and the column.
"""

import math
import os
import sys


def table(path):
    """Dates (y, m, d, h) and the rows of values of a zone statistics table."""
    with open(path) as f:
        lines = f.read().splitlines()
    dates, rows = [], []
    for line in lines[3:]:
        cells = line.split("\t")
        dates.append(tuple(int(c) for c in cells[:4]))
        rows.append([float(c) for c in cells[4:]])
    return dates, rows


def recessions(run_dir, zones):
    """Decay factors of the direct-runoff and interflow storages per subbasin."""
    with open(os.path.join(run_dir, "storage.txt_0")) as f:
        text = f.read()
    section = text[text.index("[unsatzon_model_v2]"):].splitlines()
    step = float(section[2].split()[0])
    kd = [float(x) for x in section[4].split()[:zones]]
    ki = [float(x) for x in section[5].split()[:zones]]
    decay = lambda k: math.exp(-step / k) if k > 0 else 0.0
    return [decay(k) for k in kd], [decay(k) for k in ki]


def surface_routing(run_dir):
    """Whether the run routed its runoff over the surface (qgsr.stat written)."""
    return os.path.exists(os.path.join(run_dir, "qgsr.stat"))


def balances(run_dir):
    """[(year, first date, last date, {quantity: [per column]})] per year."""
    dates, P = table(os.path.join(run_dir, "precipitation.stat"))
    ET = table(os.path.join(run_dir, "real_evapotranspiration.stat"))[1]
    runoff = ("qgsr", "qdsr", "qisr") if surface_routing(run_dir) else ("qg", "qd", "qi")
    Q, QD, QI = (table(os.path.join(run_dir, n + ".stat"))[1] for n in runoff)
    stores = ["sb2", "snow_storage", "interception_storage"]
    if surface_routing(run_dir):
        stores.append("surface_storage")
    stored = [table(os.path.join(run_dir, n + ".stat"))[1] for n in stores]
    for name, t in [("real_evapotranspiration", ET)] + list(zip(runoff, (Q, QD, QI))) + list(zip(stores, stored)):
        if len(t) != len(P):
            raise SystemExit("%s.stat has %d rows, precipitation.stat %d" % (name, len(t), len(P)))
    columns = len(P[0])
    zones = columns - 1
    fd, fi = recessions(run_dir, zones)
    held = lambda f: f / (1.0 - f) if f < 1.0 else 0.0
    with open(os.path.join(run_dir, "precipitation.stat")) as f:
        weights = [float(x) for x in f.read().splitlines()[2].split("\t")[4:]]

    def storage(r):
        """Water held at the end of row r, per column (mm)."""
        s = [sum(t[r][k] for t in stored) for k in range(columns)]
        runoff = [QD[r][k] * held(fd[k]) + QI[r][k] * held(fi[k]) for k in range(zones)]
        # The catchment column is the area-weighted mean of the subbasins;
        # the weights stand in the tables' third row.
        shares = weights[:zones]
        runoff.append(sum(w * v for w, v in zip(shares, runoff)))
        return [a + b for a, b in zip(s, runoff)]

    years = []
    start = 0  # row whose end state opens the year
    for r in range(len(dates)):
        last = r == len(dates) - 1 or dates[r + 1][0] != dates[r][0]
        if not last:
            continue
        rows = range(start + 1, r + 1)
        if len(rows) > 0:
            total = lambda t: [sum(t[i][k] for i in rows) for k in range(columns)]
            s0, s1 = storage(start), storage(r)
            q = {"P": total(P), "ET": total(ET), "Qg": total(Q),
                 "dS": [b - a for a, b in zip(s0, s1)]}
            q["error"] = [q["P"][k] - q["ET"][k] - q["Qg"][k] - q["dS"][k] for k in range(columns)]
            q["days"] = len(rows)
            years.append((dates[r][0], dates[start + 1], dates[r], q))
        start = r
    return years


def outlet(run_dir, area_km2, skip_steps):
    """Per year and over the run: mean and peak discharge (m3/s) with the
    time of the peak, from the routed table after the first skip_steps rows."""
    dates, rows = table(os.path.join(run_dir, "routed.stat"))
    steps_per_day = sum(1 for d in dates if d[:3] == dates[0][:3])
    factor = area_km2 / (3.6 * 24.0 / steps_per_day)  # mm per step over the area -> m3/s
    result = {}
    for i in range(skip_steps, len(rows)):
        q = rows[i][-1] * factor
        for key in (dates[i][0], "run"):
            r = result.setdefault(key, [0.0, 0, -1.0, None])
            r[0] += q
            r[1] += 1
            if q > r[2]:
                r[2], r[3] = q, dates[i]
    return result


def fmt_date(d):
    return "%04d-%02d-%02d" % d[:3]


def print_summary(run_dir, subbasins, seconds, cells):
    years = balances(run_dir)
    with open(subbasins) as f:
        listed = [line.split() for line in f if not line.startswith("#") and line.strip()]
    outlet_code = [r[0] for r in listed if r[1] == "0"][0]
    area = float([r for r in listed if r[0] == outlet_code][0][5])
    columns = len(years[0][3]["P"])
    head = "".join("%10s" % ("zone %d" % (k + 1)) for k in range(columns - 1)) + "%12s" % "catchment"
    labels = [("P", "precipitation P"), ("ET", "real evapotranspiration ET"), ("Qg", "runoff Qg"),
              ("dS", "storage change dS"), ("error", "closing error P-ET-Qg-dS")]
    for year, first, last, q in years:
        print("Water balance %d (%s to %s, mm; zone means):" % (year, fmt_date(first), fmt_date(last)))
        print("%-34s%s" % ("", head))
        for key, label in labels:
            f = "%10.3f" if key == "error" else "%10.1f"
            print("%-34s" % ("  " + label) + "".join(f % v for v in q[key][:-1]) + ("  " + f) % q[key][-1])
        frac = ["%.0e" % (e / p) if p > 0 else "-" for e, p in zip(q["error"], q["P"])]
        print("%-34s" % "  closing error / P" + "".join("%10s" % v for v in frac[:-1]) + "%12s" % frac[-1])
        print()
    # The channels start filled with the first day's runoff per routing
    # step; that water takes two days to drain.
    flows = outlet(run_dir, area, 48)
    print("Discharge at the outlet (subbasin %s, %.2f km2), from the third day on:" % (outlet_code, area))
    for key in sorted((k for k in flows if k != "run")) + ["run"]:
        s, n, peak, when = flows[key]
        print("  %-6s mean %7.1f m3/s, peak %7.1f m3/s on %s %02d:00"
              % (key, s / n, peak, fmt_date(when), when[3]))
    if seconds is not None and cells is not None:
        steps = len(table(os.path.join(run_dir, "qg.stat"))[0])
        print()
        print("Speed: %d cells x %d steps in %.1f s: %.0f cell-steps per second"
              % (cells, steps, seconds, cells * steps / seconds))


def check(tolerance, run_dir):
    bad = 0
    for year, first, last, q in balances(run_dir):
        for k, (e, p) in enumerate(zip(q["error"], q["P"])):
            # The precipitation table holds three decimals: half a unit per
            # day may be lost to rounding; the others hold five or six.
            limit = tolerance * (p + q["ET"][k] + q["Qg"][k]) + 0.0005 * q["days"]
            if not abs(e) <= limit:
                column = "catchment" if k == len(q["P"]) - 1 else "zone %d" % (k + 1)
                print("%d %s: P %.4f ET %.4f Qg %.4f dS %.4f: closing error %.6f mm beyond %.6f"
                      % (year, column, p, q["ET"][k], q["Qg"][k], q["dS"][k], e, limit))
                bad = 1
    return bad


def main(argv):
    if len(argv) == 4 and argv[1] == "--check":
        return check(float(argv[2]), argv[3])
    if len(argv) < 3:
        print(__doc__)
        return 2
    seconds = float(argv[3]) if len(argv) > 3 else None
    cells = int(argv[4]) if len(argv) > 4 else None
    print_summary(argv[1], argv[2], seconds, cells)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
