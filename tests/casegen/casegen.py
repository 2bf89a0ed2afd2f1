#!/usr/bin/python3
"""Random small cases for the program, each checked from its outputs.

usage: casegen.py [--seed N] [--count N] [--minutes M] [--jobs J]
                  [--work DIR] [--found DIR] [--program PATH] [--keep]
       casegen.py --write SEED DIR      (only write the case of SEED)
       casegen.py --replay DIR          (check a case written before)

From each seed (SEED, SEED+1, ... until --count cases ran or --minutes
passed) a recipe is drawn: a catchment (elevation model with one or more
outlets, 1-4 subbasins, 5-60 cells a side, cells of 5-500 m), land uses and
soils from physical ranges (loams and sands among them), stations with
hourly or daily series (some values missing), and a choice of modules and
methods (a tracer, irrigation of the first subbasin from groundwater or the
river, interception with snow held in the canopy among them). The recipe is written out as a run directory (control file run.txt,
grids, station files, recipe.json) and checked:

  run     the run on one instance ends with exit status 0;
  balance the water balance of every subbasin and step closes to the
          rounding of the tables (examples/tools/water_balance.py);
  tracer  with the tracer at one concentration in the rain, the soil and
          the groundwater, every table of concentrations holds it (water
          taken in over the columns' lower boundary may thin it a little);
  split   two or three instances with two threads each write the same bytes
          as one instance with one thread;
  warm    a run in two parts, the second from the state the first wrote at
          a random step, writes the rows and the end state of the run in one
          go, byte for byte (tests/e2e/compare_warm_start.py).

A failing case is shrunk (modules switched off, a shorter period, fewer
rows and columns, fewer subbasins) as long as it fails the same way, and the
smallest one is written to --found/<class>/seed<N>/ with its recipe, the
program's console and what the check said. Exit status 1 when a case failed.
"""

import argparse
import copy
import json
import math
import os
import random
import shutil
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "examples", "tools"))
import water_balance  # noqa: E402

NODATA = -9999

# ----------------------------------------------------------------------------
# Recipes


def draw(seed, small=False):
    """The recipe of a seed: plain data, so that shrinking can edit it."""
    r = random.Random(seed)
    hourly = r.random() < 0.5
    side = (5, 14) if small else (5, 60)
    rows, cols = r.randint(*side), r.randint(*side)
    zones = r.randint(1, min(4, cols))
    recipe = {
        "seed": seed,
        "rows": rows,
        "cols": cols,
        "cellsize": r.choice([5, 10, 25, 50, 100, 200, 250, 500]),
        "zones": zones,
        # Chains of subbasins that drain into each other; more than one
        # chain is more than one outlet.
        "outlets": r.randint(1, zones),
        "slope": r.uniform(0.001, 0.2),
        "roughness": r.uniform(0.0, 2.0),
        "base": r.uniform(100.0, 1500.0),
        "hourly": hourly,
        "steps": r.randint(12, 48) if hourly else r.randint(5, 20),
        # Start: a month and, hourly, an hour that is not always 1.
        "month": r.randint(1, 12),
        "day": r.randint(1, 20),
        "hour": r.randint(1, 24) if hourly else 24,
        "year": 2000 + r.randint(0, 3),
        "stations": r.randint(1, 4),
        "gaps": r.random() < 0.4,
        "wet": r.uniform(0.0, 0.8),
        "cold": r.random() < 0.35,
        "landuses": [draw_landuse(r, i + 1) for i in range(r.randint(1, 3))],
        "soils": draw_soils(r),
        "modules": {
            "temperature_method": r.choice([1, 4, 10, 11, 12]),
            "precipitation_method": r.choice([1, 4]),
            "soil_method": r.choice([2, 3]),
            "et": r.choice([0, 1, 2, 3, 4]),
            "interception": r.choice([0, 1]),
            "snow": r.choice([0, 0, 1, 2]),
            "heat": r.choice([0, 1]),
            "ponding": r.choice([0, 1]),
            "surface_routing": r.choice([0, 0, 5, 6]),
            "routing": r.choice([0, 1]),
            "radiation_correction": r.choice([0, 1]),
            "precipitation_correction": r.choice([0, 1]),
            "reservoir": r.choice([0, 1]),
        },
    }
    m = recipe["modules"]
    for k in ("radiation_correction", "precipitation_correction", "reservoir"):
        m.setdefault(k, 0)
    # Modules added later are drawn from a stream of their own, so that the
    # seeds above keep the catchments, series and modules they drew before.
    x = random.Random(seed * 7 + 3)
    # One tracer, at one concentration in the rain, the soil and the
    # groundwater: every table of concentrations must keep it.
    m["tracer"] = x.choice([0, 1])
    recipe["tracer_conc"] = round(x.uniform(0.5, 50.0), 2)
    # Interception methods: units digit the demand grid, tens digit the snow
    # held in the canopy (2: with the hourly temperature stack).
    m["interception_method"] = x.choice([1, 2, 11, 12, 21, 22])
    # Irrigation of the first subbasin's cells: 1 a table of days, 2 a
    # schedule text, 4 the ratio of real to potential evapotranspiration;
    # water from groundwater (1) or the river (2).
    m["irrigation"] = x.choice([0, 0, 1, 2, 4])
    m["irrigation_origin"] = x.choice([1, 2])
    if not m["routing"]:
        m["reservoir"] = 0
    if not m["et"]:
        # The leaves take the potential evaporation of the evapotranspiration model.
        m["interception"] = 0
    if not m["interception"]:
        m["interception_method"] = 1
    if not m["irrigation"]:
        m["irrigation_origin"] = 0
    if m["irrigation"]:
        # The river's share is shared out along the routing's topology:
        # the program stops without it.
        m["routing"] = 1
    if m["irrigation"] == 4 and not m["et"]:
        # The ratio needs a real and a potential evapotranspiration.
        m["irrigation"] = 1
    if m["temperature_method"] in (10, 11, 12):
        recipe["stations"] = max(recipe["stations"], 2)
    # Keep the relief within a few hundred metres.
    recipe["slope"] = min(recipe["slope"], 300.0 / (max(rows, cols) * recipe["cellsize"]))
    return recipe


def draw_landuse(r, code):
    kind = r.choice(["grass", "arable", "forest", "urban"])
    lai = {"grass": (1, 5), "arable": (0.5, 5), "forest": (3, 10), "urban": (0.2, 1)}[kind]
    z0 = {"grass": (0.02, 0.1), "arable": (0.02, 0.2), "forest": (0.8, 2.0), "urban": (0.5, 1.5)}[kind]
    lo, hi = r.uniform(*lai), r.uniform(*lai)
    return {
        "code": code,
        "name": "%s_%d" % (kind, code),
        "lai": [round(lo, 2), round(hi, 2), round(hi, 2), round(lo, 2)],
        "z0": round(r.uniform(*z0), 3),
        "albedo": round(r.uniform(0.1, 0.25), 2),
        "rsc": round(r.uniform(40, 150)),
        "vcf": round(r.uniform(0.2, 0.95), 2),
        "root": round(r.uniform(0.2, 1.2), 2),
        "icap": round(r.uniform(0.1, 0.5), 2),
    }


# Soil classes: ksat (m/s), theta_sat, theta_res, alpha (1/m), n.
SOIL_CLASSES = {
    "sand": (1.5e-4, 0.43, 0.045, 14.5, 2.68),
    "loamy_sand": (4e-5, 0.41, 0.057, 12.4, 2.28),
    "sandy_loam": (1.2e-5, 0.41, 0.065, 7.5, 1.89),
    "loam": (2.9e-6, 0.43, 0.078, 3.6, 1.56),
    "silt_loam": (1.25e-6, 0.45, 0.067, 2.0, 1.41),
    "clay_loam": (7e-7, 0.41, 0.095, 1.9, 1.31),
}


def draw_soils(r):
    layers = r.randint(3, 8)
    thickness = r.choice([0.05, 0.1, 0.2, 0.3])
    soils = []
    for code in range(1, r.randint(1, 3) + 1):
        name = r.choice(sorted(SOIL_CLASSES))
        ksat, ts, tr, alpha, n = SOIL_CLASSES[name]
        f = r.uniform(0.5, 2.0)
        soils.append({"code": code, "name": "%s_%d" % (name, code), "layers": layers, "thickness": thickness,
                      "ksat": float("%.3g" % (ksat * f)), "theta_sat": ts, "theta_res": tr,
                      "alpha": alpha, "n": n})
    return soils


def describe(recipe):
    m = recipe["modules"]
    words = ["%dx%d@%gm" % (recipe["rows"], recipe["cols"], recipe["cellsize"]),
             "%dzones/%doutlets" % (recipe["zones"], recipe["outlets"]),
             "%s x%d" % ("hourly" if recipe["hourly"] else "daily", recipe["steps"])]
    words += ["%s=%s" % (k, v) for k, v in sorted(m.items())]
    return " ".join(words)


def module_keys(recipe):
    """'module=method' of every module on, for the report."""
    m = recipe["modules"]
    keys = ["temperature_method=%d" % m["temperature_method"], "precipitation_method=%d" % m["precipitation_method"],
            "soil_method=%d" % m["soil_method"], "step=%s" % ("hourly" if recipe["hourly"] else "daily")]
    for k in ("et", "interception", "snow", "heat", "ponding", "surface_routing", "routing", "radiation_correction",
              "precipitation_correction", "reservoir"):
        keys.append("%s=%d" % (k, m[k]))
    for k, plain in NEWER_MODULES:
        keys.append("%s=%d" % (k, m.get(k, plain)))
    keys.append("zones=%d" % recipe["zones"])
    keys.append("gaps=%d" % int(recipe["gaps"]))
    return keys


# Modules drawn after the first recipes were kept as fixtures, with the
# value a recipe without them stands for.
NEWER_MODULES = (("tracer", 0), ("interception_method", 1), ("irrigation", 0), ("irrigation_origin", 0))


# ----------------------------------------------------------------------------
# Writing a case


def grid_text(recipe, values):
    head = "ncols %d\nnrows %d\nxllcorner 0\nyllcorner 0\ncellsize %g\nnodata_value %d\n" % (
        recipe["cols"], recipe["rows"], recipe["cellsize"], NODATA)
    out = [head]
    for row in values:
        out.append(" ".join(("%d" % v) if isinstance(v, int) else ("%.3f" % v) for v in row) + "\n")
    return "".join(out)


def zone_of_column(recipe, c):
    return min(recipe["zones"], c * recipe["zones"] // recipe["cols"] + 1)


def chains(recipe):
    """Subbasins split into `outlets` chains of consecutive codes; each
    drains into the next of its chain, the last of a chain is an outlet."""
    z, o = recipe["zones"], recipe["outlets"]
    bounds = [round(i * z / o) for i in range(o + 1)]
    return [list(range(bounds[i] + 1, bounds[i + 1] + 1)) for i in range(o) if bounds[i + 1] > bounds[i]]


def catchment(recipe):
    """Zones (vertical strips of subbasins, in columns), DEM, land use and
    soil grids. The ground falls toward the east edge of each chain's last
    subbasin: a chain's outlet is its lowest cell."""
    r = random.Random(recipe["seed"] * 7 + 1)
    rows, cols, size = recipe["rows"], recipe["cols"], recipe["cellsize"]
    zones = [[zone_of_column(recipe, c) for c in range(cols)] for _ in range(rows)]
    # One corner cell may be outside the catchment (no data).
    hole = r.random() < 0.3 and rows * cols > 30
    if hole:
        zones[0][0] = NODATA
    chain_end = {}
    for ch in chains(recipe):
        last_cols = [c for c in range(cols) if zone_of_column(recipe, c) == ch[-1]]
        for z in ch:
            chain_end[z] = max(last_cols)
    dem = []
    for i in range(rows):
        row = []
        for c in range(cols):
            z = zones[i][c]
            if z == NODATA:
                row.append(NODATA)
                continue
            end = chain_end[zone_of_column(recipe, c)]
            dist = abs(end - c) * size + abs(i - rows // 2) * size * 0.3
            row.append(round(recipe["base"] + recipe["slope"] * dist + r.uniform(0, recipe["roughness"]), 3))
        dem.append(row)
    lus = [lu["code"] for lu in recipe["landuses"]]
    soils = [s["code"] for s in recipe["soils"]]
    landuse = [[NODATA if zones[i][c] == NODATA else r.choice(lus) for c in range(cols)] for i in range(rows)]
    soil = [[NODATA if zones[i][c] == NODATA else r.choice(soils) for c in range(cols)] for i in range(rows)]
    # River cells for the surface routing: the last column of each chain's
    # outlet subbasin and the bottom row.
    river = [[1 if zones[i][c] != NODATA and (c in chain_end.values() or i == rows - 1) else NODATA
              for c in range(cols)] for i in range(rows)]
    return zones, dem, landuse, soil, river


def dates(recipe):
    """(y, m, d, h) of every step of the run, hour 1..24 (24 for days)."""
    import datetime
    start = datetime.datetime(recipe["year"], recipe["month"], recipe["day"]) + \
        datetime.timedelta(hours=recipe["hour"] - 1 if recipe["hourly"] else 0)
    step = datetime.timedelta(hours=1 if recipe["hourly"] else 24)
    out = []
    for k in range(recipe["steps"]):
        t = start + k * step
        if recipe["hourly"]:
            out.append((t.year, t.month, t.day, t.hour + 1))
        else:
            out.append((t.year, t.month, t.day, 24))
    return out


def series(recipe):
    """Station series of the run, one step before and after it too."""
    r = random.Random(recipe["seed"] * 7 + 2)
    n = recipe["stations"]
    ds = dates(recipe)
    # One step before the start and one after the end, so the series cover
    # the run whatever the program reads ahead.
    import datetime
    step = datetime.timedelta(hours=1 if recipe["hourly"] else 24)

    def shift(d, k):
        t = datetime.datetime(d[0], d[1], d[2]) + datetime.timedelta(hours=d[3]) + k * step
        if recipe["hourly"]:
            t1 = t - datetime.timedelta(hours=1)
            return (t1.year, t1.month, t1.day, t1.hour + 1)
        t1 = t - datetime.timedelta(hours=24)
        return (t1.year, t1.month, t1.day, 24)
    ds = [shift(ds[0], -1)] + ds + [shift(ds[-1], 1)]
    width = recipe["cols"] * recipe["cellsize"]
    height = recipe["rows"] * recipe["cellsize"]
    where = [(round(r.uniform(0, width), 1), round(r.uniform(0, height), 1),
              round(recipe["base"] + r.uniform(-50, 300), 1)) for _ in range(n)]
    base_t = r.uniform(-8, 2) if recipe["cold"] else r.uniform(2, 22)
    out = {k: [] for k in ("temperature", "precipitation", "air_humidity", "wind_speed", "global_radiation",
                           "sunshine_duration")}
    for d in ds:
        hour = d[3]
        cycle = math.sin((hour - 9) / 24.0 * 2 * math.pi) if recipe["hourly"] else 0.0
        wet = r.random() < recipe["wet"]
        rain = r.expovariate(1.0 / (1.5 if recipe["hourly"] else 8.0)) if wet else 0.0
        rows = {k: [] for k in out}
        for s in range(n):
            t = base_t + 4 * cycle + r.uniform(-1, 1) - 0.0065 * (where[s][2] - recipe["base"])
            rows["temperature"].append(round(t, 2))
            rows["precipitation"].append(round(max(0.0, rain * r.uniform(0.7, 1.3)), 2))
            rows["air_humidity"].append(round(r.uniform(0.4, 0.98), 3))
            rows["wind_speed"].append(round(r.uniform(0.2, 8.0), 2))
            sun = max(0.0, cycle) if recipe["hourly"] else r.uniform(0.0, 1.0)
            rad = (sun * r.uniform(300, 800)) if recipe["hourly"] else r.uniform(20, 320)
            rows["global_radiation"].append(round(rad, 1))
            rows["sunshine_duration"].append(round(sun if recipe["hourly"] else r.uniform(0, 1), 3))
        # A gap: one station's value missing (never all of them).
        if recipe["gaps"] and n > 1:
            for k in rows:
                if r.random() < 0.1:
                    rows[k][r.randrange(n)] = NODATA
        for k in out:
            out[k].append((d, rows[k]))
    return where, out


def station_file(name, where, rows):
    lines = [name, "YY MM DD HH " + " ".join("%g" % w[2] for w in where),
             "X X X X " + " ".join("%g" % w[0] for w in where),
             "Y Y Y Y " + " ".join("%g" % w[1] for w in where), "-"]
    for d, values in rows:
        lines.append("%d %d %d %d " % d + " ".join("%g" % v for v in values))
    return "\n".join(lines) + "\n"


def write_case(recipe, d):
    """Writes the run directory of a recipe."""
    os.makedirs(d, exist_ok=True)
    zones, dem, landuse, soil, river = catchment(recipe)
    files = {"zones.asc": zones, "dem.asc": dem, "landuse.asc": landuse, "soil.asc": soil}
    files["river_links.asc"] = [[0 if v != NODATA else NODATA for v in row] for row in river]
    files["river_depth.asc"] = [[1.0 if v != NODATA else NODATA for v in row] for row in river]
    files["river_width.asc"] = [[min(5.0, recipe["cellsize"] * 0.5) if v != NODATA else NODATA for v in row]
                                for row in river]
    # The irrigated plot: the first subbasin's cells.
    files["irrcodes.asc"] = [[NODATA if v == NODATA else (1 if v == 1 else 0) for v in row] for row in zones]
    for name, values in files.items():
        with open(os.path.join(d, name), "w") as f:
            f.write(grid_text(recipe, values))
    where, data = series(recipe)
    for k, rows in data.items():
        with open(os.path.join(d, "%s.txt" % k), "w") as f:
            f.write(station_file(k, where, rows))
    with open(os.path.join(d, "MpiSpeedFactor.dat"), "w") as f:
        f.write("1\n")
    with open(os.path.join(d, "recipe.json"), "w") as f:
        json.dump(recipe, f, indent=1, sort_keys=True)
    with open(os.path.join(d, "run.txt"), "w") as f:
        f.write(control_file(recipe, zones))


def area_km2(recipe, zones, z):
    cells = sum(1 for row in zones for v in row if v == z)
    return cells * recipe["cellsize"] ** 2 / 1e6


def control_file(recipe, zones, period=None):
    import controlfile
    return controlfile.render(recipe, zones, period or (dates(recipe)[0], dates(recipe)[-1]),
                              {z: area_km2(recipe, zones, z) for z in range(1, recipe["zones"] + 1)}, chains(recipe))


# ----------------------------------------------------------------------------
# Running and checking

PROGRAM = None
MPIRUN = os.environ.get("QUORV_MPIEXEC", "mpirun")
# Threads that wait sleep: spinning threads of two instances on a busy
# machine slowed a run of seconds to minutes.
ENV = dict(os.environ, OMP_WAIT_POLICY="passive", OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1",
           OMPI_MCA_mpi_yield_when_idle="1", OMPI_MCA_hwloc_base_binding_policy="none")
RUN_TIMEOUT = 300


# The checks a case runs after the run itself, by class.
CHECKS = ("balance", "tracer", "split", "warm")


class Failure(Exception):
    def __init__(self, kind, text):
        super().__init__(text)
        self.kind = kind
        self.text = text


def run(d, np=1, threads=1, control="run.txt"):
    env = dict(ENV, OMP_NUM_THREADS=str(threads))
    try:
        p = subprocess.run([MPIRUN, "--oversubscribe", "-np", str(np), "-x", "OMP_NUM_THREADS", "-x", "OMP_WAIT_POLICY", PROGRAM, control],
                           cwd=d, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           stdin=subprocess.DEVNULL, timeout=RUN_TIMEOUT)
        out, status = p.stdout.decode(errors="replace"), p.returncode
    except subprocess.TimeoutExpired as e:
        out, status = (e.stdout or b"").decode(errors="replace") + "\n[timed out]", -1
    with open(os.path.join(d, "console.txt"), "w") as f:
        f.write(out)
    return status, out


def fatal_line(out):
    lines = out.splitlines()
    for i, line in enumerate(lines):
        if "FATAL" in line:
            return " ".join(l.strip() for l in lines[i:i + 3])[:300]
    if out.endswith("[timed out]"):
        return "timed out after %d s" % RUN_TIMEOUT
    return out.strip().splitlines()[-1][:200] if out.strip() else "no output"


def ran(d, np=1, threads=1, control="run.txt", what="run"):
    status, out = run(d, np, threads, control)
    if status != 0 or "reached end of simulation sucessfully" not in out:
        raise Failure("stop" if status > 0 else ("timeout" if status == -1 else "crash"),
                      "%s (%d instances, %d threads): status %d: %s" % (what, np, threads, status, fatal_line(out)))


# Files whose bytes may differ between runs of the same case: the console,
# the run's own logs and timings.
VOLATILE = {"console.txt", "out.txt", "recipe.json", "run.txt", "plain.txt", "MpiSpeedFactor.dat", "check.txt"}


def outputs(d, instance_files=True):
    """Output files of a run directory; without instance_files, those an
    instance above 0 writes for itself (name_1, name_002) are left out."""
    found = {}
    for base, _, names in os.walk(d):
        for n in names:
            p = os.path.join(base, n)
            rel = os.path.relpath(p, d)
            if n in VOLATILE or n.endswith(".log") or "_diag" in n.lower() or "timing" in n.lower():
                continue
            tail = n.rsplit("_", 1)[-1]
            # Files of one instance (its rows, its region layout, its
            # diagnostics) differ with the count by design; the storage
            # content file of instance 0 holds every subbasin's.
            if "_" in n and tail.isdigit() and n != "storage.txt_0" and not (instance_files and int(tail) == 0
                                                                              and n.startswith("storage")):
                continue
            found[rel] = p
    return found


def same_bytes(a, b):
    fa, fb = outputs(a), outputs(b, instance_files=False)
    if sorted(fa) != sorted(fb):
        return "files differ: only in one instance run: %s; only in the other: %s" % (
            sorted(set(fa) - set(fb))[:5], sorted(set(fb) - set(fa))[:5])
    differ = [n for n in sorted(fa) if open(fa[n], "rb").read() != open(fb[n], "rb").read()]
    return ("%d files differ: %s" % (len(differ), " ".join(differ[:6]))) if differ else None


class RowDate(tuple):
    """A date that reads as its row number where the balance tool groups
    rows by year: every step becomes its own period."""

    def __new__(cls, date, row):
        t = super().__new__(cls, date)
        t.row = row
        return t

    def __getitem__(self, i):
        if i == 0:
            return self.row
        return tuple.__getitem__(self, i)


def balance(d, tolerance=1e-3, catchment_only=False):
    """Closing errors of every subbasin and step beyond the tables'
    rounding, as text (None when all close). With catchment_only the
    subbasins are not checked one by one: overland flow of methods 1-5
    crosses subbasin borders (only method 6 keeps to them), so only the
    catchment as a whole closes."""
    plain_table = water_balance.table

    def per_step(path):
        ds, rows, half = plain_table(path)
        return [RowDate(x, i) for i, x in enumerate(ds)], rows, half
    plain_lakes = water_balance.lake_tables
    water_balance.table = per_step
    # A reservoir's table is no lake kept as ponding on cells: the cases put
    # no lake on the grid.
    water_balance.lake_tables = lambda run_dir: []
    try:
        steps, notes = water_balance.balances(d)
    finally:
        water_balance.table = plain_table
        water_balance.lake_tables = plain_lakes
    bad = []
    for row, first, last, q in steps:
        inflow = [a + b + c for a, b, c in zip(q["P"], q["IRR"], q["M"])]
        for k, (e, p) in enumerate(zip(q["error"], inflow)):
            if catchment_only and k != len(q["P"]) - 1:
                continue
            beyond = max(0.0, abs(e) - q["rounding"][k])
            if not beyond <= tolerance * max(p, 1.0):
                column = "catchment" if k == len(q["P"]) - 1 else "zone %d" % (k + 1)
                bad.append("step %d (%s) %s: in %.4f ET %.4f Q %.4f dS %.4f error %.5f mm (rounding %.5f)" % (
                    row, "%04d-%02d-%02d %02d" % tuple(last[1:] if False else tuple.__getitem__(last, slice(0, 4))),
                    column, p, q["ET"][k], q["Q"][k], q["dS"][k], e, q["rounding"][k]))
    if notes.get("by_difference"):
        pass
    return ("%d closing errors, first: %s" % (len(bad), bad[0])) if bad else None


def tracer_concentrations(d, conc):
    """Where the one tracer is at one concentration in the rain, the soil
    and the groundwater, every flow and store mixes water of that
    concentration alone: a table of concentrations off it means tracer
    made or lost against the water that carried it (0 stands for no
    water). Returns what is off, as text (None when nothing is)."""
    bad, tables = [], 0
    for name in sorted(os.listdir(d)):
        if not (name.lower().startswith("trc") and name.endswith((".stat", ".sta"))):
            continue
        # The control cell's layers below the water table thin the most;
        # the runoff they feed a few per cent in a short run.
        low = -1.0 if name.lower().startswith("trcpoint") else -0.05
        tables += 1
        for line in open(os.path.join(d, name), errors="replace").read().splitlines():
            if not dated_rows_line(line):
                continue
            for k, v in enumerate(line.split("\t")[4:]):
                try:
                    x = float(v)
                except ValueError:
                    continue
                # Water the columns take in over their lower boundary brings
                # no tracer: the groundwater may thin it a little, never
                # thicken it.
                if x != 0 and not (low * conc <= x - conc <= 1e-4 * conc + 6e-5):
                    bad.append("%s row %s column %d: %s, not %g" % (name, " ".join(line.split("\t")[:4]), k + 5,
                                                                     v.strip(), conc))
                    break
    if not tables:
        return "no table of tracer concentrations written"
    return ("%d rows off the concentration, first: %s" % (len(bad), bad[0])) if bad else None


def dated_rows(path):
    """{(YY, MM, DD, HH): line} of a table of dated rows."""
    rows = {}
    for line in open(path, errors="replace").read().splitlines():
        f = line.split("\t")
        if dated_rows_line(line):
            rows[tuple(int(x) for x in f[:4])] = line
    return rows


def warm_differences(straight, first, second):
    """What differs between the straight run and its two parts: every dated
    row of every table of either part, and every file the second part writes
    at its end that the straight run writes too (the state included), byte
    for byte. Tables of sums over the run and the program's own copies of
    the control file cover other periods and are left out."""
    bad = []
    for half in (first, second):
        for name in sorted(os.listdir(straight)):
            if not name.endswith((".stat", ".sta")):
                continue
            rows = dated_rows(os.path.join(straight, name))
            if not os.path.exists(os.path.join(half, name)):
                bad.append("%s: %s not written" % (os.path.basename(half), name))
                continue
            for date, line in sorted(dated_rows(os.path.join(half, name)).items()):
                if rows.get(date) != line:
                    a, b = (rows.get(date) or "").split("\t"), line.split("\t")
                    where = next(("column %d: %s, warm %s" % (i + 1, a[i] if i < len(a) else "-", b[i])
                                  for i in range(len(b)) if i >= len(a) or a[i] != b[i]), "")
                    bad.append("%s/%s: row %s differs (%s)" % (os.path.basename(half), name, date, where))
                    break
    for name in sorted(os.listdir(straight)):
        path = os.path.join(straight, name)
        if not os.path.isfile(path) or not os.path.exists(os.path.join(second, name)):
            continue
        if name.endswith((".stat", ".sta", ".log", ".xml", ".sum", ".mit", ".max", ".lock", ".intern")) or \
                name in VOLATILE or name.startswith("MPIRegions_") or "_diag" in name.lower():
            continue
        if name.endswith(".txt") and name != "storage.txt_0":
            continue
        if open(path, "rb").read() != open(os.path.join(second, name), "rb").read():
            bad.append("%s differs from the straight run's at the end" % name)
    return bad


def check(recipe, d, rng, only=None):
    """Runs the checks of one case in d; returns the list of what was
    checked, raises Failure at the first fault. With only (a class), the
    run and that class's check alone (shrinking)."""
    import controlfile
    done = []
    if os.path.exists(d):
        shutil.rmtree(d)
    one = os.path.join(d, "one")
    write_case(recipe, one)
    ran(one, what="run on one instance")
    done.append("run")
    # A found case may leave out a check that an unmended fault of another
    # class still fails ("skip": a list of check names).
    wanted = lambda kind: (only is None or only == kind) and kind not in recipe.get("skip", [])
    if wanted("balance"):
      try:
        text = balance(one, catchment_only=1 <= recipe["modules"]["surface_routing"] <= 5 and recipe["zones"] > 1)
      except SystemExit as e:
        raise Failure("balance", "balance tables unreadable: %s" % e)
      except (ValueError, IndexError, KeyError, ZeroDivisionError, OSError) as e:
        raise Failure("balance", "balance tables unreadable: %s: %s" % (type(e).__name__, e))
      if text:
        raise Failure("balance", text)
      done.append("balance")
    if recipe["modules"].get("tracer") and wanted("tracer"):
        text = tracer_concentrations(one, recipe["tracer_conc"])
        if text:
            raise Failure("tracer", text)
        done.append("tracer")
    # Instances: 2 or 3 (never more than rows), two threads each.
    np = min(recipe["rows"], rng.choice([2, 3]))
    if np >= 2 and wanted("split"):
        many = os.path.join(d, "many")
        write_case(recipe, many)
        ran(many, np=np, threads=2, what="run on %d instances" % np)
        text = same_bytes(one, many)
        if text:
            raise Failure("split", "1 instance, 1 thread against %d instances, 2 threads: %s" % (np, text))
        done.append("split")
    # Warm start at a random step.
    if recipe["steps"] >= 2 and wanted("warm"):
        cut = rng.randint(1, recipe["steps"] - 1)
        ds = dates(recipe)
        straight, first, second = (os.path.join(d, n) for n in ("straight", "first", "second"))
        for x in (straight, first, second):
            write_case(recipe, x)
        zones, *_ = catchment(recipe)
        areas = {z: area_km2(recipe, zones, z) for z in range(1, recipe["zones"] + 1)}
        for x, period, mode in ((straight, (ds[0], ds[-1]), "write"), (first, (ds[0], ds[cut - 1]), "write"),
                                (second, (ds[cut], ds[-1]), "read")):
            with open(os.path.join(x, "run.txt"), "w") as f:
                f.write(controlfile.render(recipe, zones, period, areas, chains(recipe), state=mode))
        ran(straight, what="straight run")
        ran(first, what="first part")
        names = controlfile.state_files(recipe)
        # The tracer's state grids, named after the tracer and the module.
        names += [n for n in os.listdir(first) if n.lower().startswith("trc") and n.endswith(".asc")]
        for name in names:
            src = os.path.join(first, name)
            if os.path.exists(src):
                shutil.copy(src, os.path.join(second, name))
        ran(second, what="second part (warm start after step %d)" % cut)
        text = warm_differences(straight, first, second)
        if text:
            raise Failure("warm", "split after step %d of %d (%s): %s" % (
                cut, recipe["steps"], "%04d-%02d-%02d %02d" % ds[cut - 1], " | ".join(text[:3])))
        done.append("warm")
    return done


def self_test(d):
    """The checks find a fault put into a copy of the passing run d: a
    table off by 0.01 mm in one step, a grid off by one byte, a table row
    of the second part that is not the straight run's. Returns the list of
    faults not found."""
    missed = []

    def copy_of(name):
        target = d.rstrip("/") + "_" + name
        shutil.rmtree(target, ignore_errors=True)
        shutil.copytree(d, target)
        return target

    def edit_row(path, row, column, delta):
        lines = open(path).read().splitlines()
        data = [i for i, line in enumerate(lines) if dated_rows_line(line)]
        f = lines[data[row]].split("\t")
        f[column] = "%.5f" % (float(f[column]) + delta)
        lines[data[row]] = "\t".join(f)
        open(path, "w").write("\n".join(lines) + "\n")

    runoff = "qgsr.stat" if os.path.exists(os.path.join(d, "qgsr.stat")) else "qg.stat"
    # name | what is changed | the check that must see it
    cases = [
        ("runoff", lambda c: edit_row(os.path.join(c, runoff), 3, 4, 0.01), lambda c: balance(c)),
        ("store", lambda c: edit_row(os.path.join(c, "sb2.stat"), 2, 4, -0.01), lambda c: balance(c)),
        ("rain", lambda c: edit_row(os.path.join(c, "precipitation.stat"), 1, 4, 0.01), lambda c: balance(c)),
        ("grid", lambda c: flip_byte(os.path.join(c, "theta.stack")), lambda c: same_bytes(d, c)),
        ("row", lambda c: edit_row(os.path.join(c, "sb1.stat"), 1, 4, 0.001), lambda c: warm_differences(d, d, c)),
        ("state", lambda c: flip_byte(os.path.join(c, "storage.txt_0")), lambda c: warm_differences(d, d, c)),
    ]
    for name, change, seen in cases:
        c = copy_of(name)
        if seen(c):
            missed.append("%s: reported before the change" % name)
        change(c)
        if not seen(c):
            missed.append("%s: not found" % name)
        shutil.rmtree(c, ignore_errors=True)
    return missed


def dated_rows_line(line):
    f = line.split("\t")
    return len(f) > 4 and f[0].strip().isdigit() and len(f[0].strip()) == 4


def flip_byte(path):
    data = bytearray(open(path, "rb").read())
    data[len(data) // 2] ^= 1
    open(path, "wb").write(bytes(data))


# ----------------------------------------------------------------------------
# Shrinking


def smaller(recipe):
    """Candidate recipes one step smaller than recipe, most useful first."""
    out = []
    m = recipe["modules"]
    if recipe["steps"] > 2:
        c = copy.deepcopy(recipe)
        c["steps"] = max(2, recipe["steps"] // 2)
        out.append(c)
    for k in ("rows", "cols"):
        if recipe[k] > 5:
            c = copy.deepcopy(recipe)
            c[k] = max(5, recipe[k] // 2)
            c["zones"] = min(c["zones"], c["cols"])
            c["outlets"] = min(c["outlets"], c["zones"])
            out.append(c)
    if recipe["zones"] > 1:
        c = copy.deepcopy(recipe)
        c["zones"] -= 1
        c["outlets"] = min(c["outlets"], c["zones"])
        out.append(c)
    for k, plain in (("tracer", 0), ("irrigation", 0), ("interception_method", 1)):
        if m.get(k, plain) != plain:
            c = copy.deepcopy(recipe)
            c["modules"][k] = plain
            if k == "irrigation":
                c["modules"]["irrigation_origin"] = 0
            out.append(c)
    for k, plain in (("reservoir", 0), ("surface_routing", 0), ("routing", 0), ("snow", 0), ("interception", 0), ("et", 0),
                     ("heat", 0), ("ponding", 0), ("radiation_correction", 0),
                     ("precipitation_correction", 0), ("temperature_method", 1), ("precipitation_method", 1)):
        if m[k] != plain:
            c = copy.deepcopy(recipe)
            c["modules"][k] = plain
            out.append(c)
    if len(recipe["landuses"]) > 1:
        c = copy.deepcopy(recipe)
        c["landuses"] = c["landuses"][:1]
        out.append(c)
    if len(recipe["soils"]) > 1:
        c = copy.deepcopy(recipe)
        c["soils"] = c["soils"][:1]
        out.append(c)
    if recipe["stations"] > 1:
        c = copy.deepcopy(recipe)
        c["stations"] = 1
        c["gaps"] = False
        out.append(c)
    return out


def shrink(recipe, kind, work, rng_seed, deadline):
    """The smallest recipe found that still fails with the same class."""
    best, tries = recipe, 0
    improved = True
    while improved and time.time() < deadline and tries < 60:
        improved = False
        for c in smaller(best):
            tries += 1
            try:
                check(c, work, random.Random(rng_seed), only=kind if kind in CHECKS else None)
            except Failure as f:
                if f.kind == kind:
                    best, improved = c, True
                    break
            if time.time() >= deadline:
                break
    return best


# ----------------------------------------------------------------------------
# Driver


def one_case(seed, args, deadline):
    recipe = draw(seed, small=args.small)
    work = os.path.join(args.work, "seed%d" % seed)
    started = time.time()
    try:
        done = check(recipe, work, random.Random(seed))
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
        return {"seed": seed, "ok": True, "checks": done, "keys": module_keys(recipe),
                "seconds": round(time.time() - started, 1), "case": describe(recipe)}
    except Failure as f:
        result = {"seed": seed, "ok": False, "class": f.kind, "text": f.text, "keys": module_keys(recipe),
                  "case": describe(recipe), "seconds": round(time.time() - started, 1)}
        if args.found:
            small = shrink(recipe, f.kind, work + "_shrink", seed, min(deadline, time.time() + args.shrink_seconds))
            try:
                check(small, work + "_shrink", random.Random(seed), only=f.kind if f.kind in CHECKS else None)
                reason = "the shrunk case passed"
            except Failure as g:
                reason = g.text
            target = os.path.join(args.found, f.kind, "seed%d" % seed)
            shutil.rmtree(target, ignore_errors=True)
            shutil.copytree(os.path.join(work + "_shrink", "one"), target,
                            ignore=shutil.ignore_patterns("*.stat", "*.asc_*", "*.mit", "*.mta", "*.bin"))
            for part in ("first", "second", "straight", "many"):
                src = os.path.join(work + "_shrink", part, "console.txt")
                if os.path.exists(src):
                    shutil.copy(src, os.path.join(target, "console_%s.txt" % part))
            with open(os.path.join(target, "check.txt"), "w") as fo:
                fo.write("seed %d, class %s\noriginal: %s\n  %s\nshrunk: %s\n  %s\n" % (
                    seed, f.kind, describe(recipe), f.text, describe(small), reason))
            result["shrunk"] = describe(small)
            result["shrunk_text"] = reason
            result["path"] = target
            shutil.rmtree(work + "_shrink", ignore_errors=True)
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
        return result


def summary(results):
    """Markdown tables: cases and failures per module=method, failures per class."""
    per_key = {}
    for r in results:
        for k in r["keys"]:
            n = per_key.setdefault(k, [0, 0])
            n[0] += 1
            n[1] += 0 if r["ok"] else 1
    lines = ["%d cases, %d passed, %d failed" % (len(results), sum(r["ok"] for r in results),
                                                sum(not r["ok"] for r in results)), "",
             "| module=method | cases | failed |", "|---|---|---|"]
    lines += ["| %s | %d | %d |" % (k, n[0], n[1]) for k, n in sorted(per_key.items())]
    classes = {}
    for r in results:
        if not r["ok"]:
            classes.setdefault(r["class"], []).append(r)
    lines += ["", "| class | failures | seeds |", "|---|---|---|"]
    lines += ["| %s | %d | %s |" % (c, len(rs), " ".join(str(r["seed"]) for r in rs)) for c, rs in sorted(classes.items())]
    return "\n".join(lines)


def main(argv):
    global PROGRAM
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--count", type=int, default=10)
    p.add_argument("--minutes", type=float, default=0, help="stop starting cases after this time (0: no limit)")
    p.add_argument("--jobs", type=int, default=1)
    p.add_argument("--work", default="casegen_work")
    p.add_argument("--found", default=None, help="write shrunk failing cases here")
    p.add_argument("--shrink-seconds", type=float, default=300)
    p.add_argument("--program", default=os.environ.get("QUORV_PROGRAM",
                                                         os.path.join(SOURCE, "build", "quorv")))
    p.add_argument("--small", action="store_true", help="grids of 5-14 cells a side")
    p.add_argument("--keep", action="store_true", help="keep the run directories")
    p.add_argument("--report", default=None, help="write the results as JSON lines here")
    p.add_argument("--write", nargs=2, metavar=("SEED", "DIR"))
    p.add_argument("--replay", metavar="DIR")
    p.add_argument("--summary", metavar="REPORT", help="tables of a --report file: cases and failures per module")
    p.add_argument("--self-test", metavar="DIR", help="the checks find faults put into a copy of the passing run DIR")
    args = p.parse_args(argv)
    PROGRAM = os.path.abspath(args.program)
    args.work = os.path.abspath(args.work)
    if args.write:
        write_case(draw(int(args.write[0]), small=args.small), args.write[1])
        return 0
    if args.summary:
        print(summary([json.loads(line) for line in open(args.summary) if line.strip()]))
        return 0
    if args.self_test:
        missed = self_test(args.self_test)
        for m in missed:
            print("self-test:", m)
        return 1 if missed else 0
    if args.replay:
        recipe = json.load(open(os.path.join(args.replay, "recipe.json")))
        try:
            print("passed:", " ".join(check(recipe, args.work, random.Random(recipe["seed"]))))
            return 0
        except Failure as f:
            print("FAILED %s: %s" % (f.kind, f.text))
            return 1
    started = time.time()
    deadline = started + args.minutes * 60 if args.minutes > 0 else float("inf")
    results = []
    report = open(args.report, "a") if args.report else None

    def job(seed):
        if time.time() >= deadline:
            return None
        res = one_case(seed, args, deadline + args.shrink_seconds)
        line = "seed %d: %s %s (%.1f s) %s" % (seed, "ok" if res["ok"] else "FAILED " + res["class"],
                                             " ".join(res.get("checks", [])), res["seconds"], res["case"])
        if not res["ok"]:
            line += "\n    " + res["text"] + ("\n    shrunk: %s -> %s" % (res["shrunk"], res["path"])
                                               if "path" in res else "")
        print(line, flush=True)
        if report:
            report.write(json.dumps(res) + "\n")
            report.flush()
        return res

    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for res in pool.map(job, range(args.seed, args.seed + args.count)):
            if res is not None:
                results.append(res)
    failed = [r for r in results if not r["ok"]]
    print("%d passed, %d failed" % (len(results) - len(failed), len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
