#!/usr/bin/python3
"""Yearly water balance of every subbasin and of the catchment from the
zone statistics tables of a run: the two example catchments and the small
examples of examples/small/ (irrigation, glacier, data assimilation); for
the example catchments also the discharge at the outlet and the run's speed.

usage: /usr/bin/python3 water_balance.py RUN_DIR [SUBBASINS_TXT [WALL_SECONDS [CELLS]]]
       /usr/bin/python3 water_balance.py --check TOLERANCE RUN_DIR

Per year and column (subbasins, catchment), in mm: precipitation P (the
interpolation's table or the statistic of the precipitation grid), real
evapotranspiration ET (the evapotranspiration model's table, or without it
the statistic of the grid real_transpiration0, which the soil model fills
with the cell's whole real evapotranspiration), irrigation water given to
the fields from rivers, reservoirs and lakes (irrigation from groundwater is
pumped from the irrigated cell's own column and stays in the subbasin) and,
with the groundwater model,
the river water re-infiltrating into the river cells' columns (transfers
into the subbasin's columns), the melt of glacier ice and firn, the runoff Q leaving the
columns for the channel routing, the storage change dS and the closing
error P + irrigation + melt - ET - Q - dS. The start state is in no table,
so the first year counts from the end of its first step; later years from
the end of the year before.

Q: with the surface routing (its table qgsr.stat is there) its total
runoff, else the soil model's (qg.stat); without the soil model the water
leaving the snow cover and the glacier runoff (qglac.stat) less its snow
part (qglac_qsgl_.stat): the snow cover's tables weigh every cell by 1, so
on a cell the glacier covers whole they hold a glacier-free cover of no
area that takes the same precipitation, and its outflow stands in for the
snow on the glacier. Over a season in which both covers melt away this is
exact; a cell the glacier covers in part is then counted by its share.

ET counts the snow sublimated from the canopy (interception methods 21 and
above) beside the real evapotranspiration, which leaves it out.

dS: the stores a table holds (soil water of the columns sb2.stat, ponding
water pond.stat, snow, water on the leaves, snow held in the canopy and
water on the ground; the canopy's tables found by their titles) and the two
linear runoff storages of the subbasin, whose content follows from their
outflow (qdsr.stat and qisr.stat with the surface routing, else qd.stat and
qi.stat): the storage passes on out' = f out + (1 - f) in per step
(f = exp(-step / recession)), which keeps the water only when it holds
S = out f / (1 - f); step and recession constants from the soil model's
section of the storage file the run writes at its end ("storage.txt_0").

Taken by difference and named so: the aquifer layers of the groundwater
model (gwex.stat written), whose change is then whatever the rest leaves:
the water the columns gave the aquifer through their bottom, which no
output holds (the grid "baseflow" holds what layer 1 released and asks of
the columns in the next step; a column that cannot drain that much gives
less). The aquifer's own balance closes from its grids, written daily
(tests/soil/test_groundwater_example_balance.sh); across a subbasin's
border the groundwater moves by amounts no output holds;
the glacier's linear storages, as the melt they receive (qice.stat,
qfirn.stat, qglac_qsgl_.stat) less the glacier runoff.

Dynamic glaciers (Glacier-Method 11 to 13) keep firn, and once a year (on
the evaluation day of [ice_firn]) the snow on them becomes firn, the lowest
firn level becomes ice and the glaciers change their extent. The snow
cover's tables see the stores before that turn and weigh the cover's
outflow by the whole cell, so the program writes three tables beside them,
named after two tables of [ice_firn] with their write codes: after the firn
table, "_stores_" (the snow of the part without glacier, the snow on the
glacier and the firn, each over its part of the cell, at the end of the
step and after the turn) and "_toice_" (the firn the turn made ice); after
the table of the snow without glaciers, "_outflow_" (the cover's outflow
over the part without glacier). The tool then takes the first as the snow
store, the ice melt as the only melt coming in (firn and the snow on the
glacier are stores: their melt moves water to the linear storages), the
firn made ice as water going out and, without the soil model, the third
with the glacier runoff as Q. The water the data
assimilation adds to or removes from a lake is printed from the lake's
balance table (its error column).

The data assimilation's grid rules write what they move per subbasin and
step (assimilated_<grid>.stat): on the ponding, the snow and the silting
surface store it is booked as a transfer in (on a lake's cells it is in
the lake's table instead). Silting-up lowers the water input of its step
only for the soil model: the precipitation table holds the whole rain, and
the runoff of the silting soil (its direct-runoff table) is shown as the
part of Q and dS it is.

The irrigation adds its water of every origin to the grid "precipitation":
where the precipitation table is that grid's statistic ("statfile =" on
its line of [standard_grids]) what fell is taken as the table less both
irrigation tables.

A lake kept as the ponding on its cells (lakes on in [lake_model], pond.stat
written) gains and loses
water through the channel routing: its inflow, outflow, irrigation and
abstractions and the level the data assimilation imposes pass through the
lake's table, not through the subbasin's tables. With one lake table and
the run's control file in RUN_DIR (its [zone_grid] and the lake_codes grid
place the lake in its subbasin and give the areas) they are counted as a
transfer into that subbasin, each where the ponding table sees it: a
routing step's flows at the end of the next step, an imposed level at the
end of its own step.

With --check the closing errors are not printed but tested: the exit
status is 1 when one of them exceeds the rounding of the tables (half a
unit of each table's last decimal per row that is not 0 and per store at
both ends) by more than TOLERANCE x the water coming in, with a line naming
the year and the column; the last line gives the largest excess.
"""

import math
import os
import sys


def table(path):
    """Dates (y, m, d, h), the rows of values of a zone statistics table and
    the half unit of its last decimal (what rounding may have cost a row)."""
    with open(path) as f:
        lines = f.read().splitlines()
    dates, rows = [], []
    for line in lines[3:]:
        cells = line.split("\t")
        dates.append(tuple(int(c) for c in cells[:4]))
        rows.append([float(c) for c in cells[4:]])
    sample = lines[3].split("\t")[4] if len(lines) > 3 else "0"
    decimals = len(sample.split(".")[1]) if "." in sample else 0
    return dates, rows, 0.5 * 10.0 ** -decimals


def first_table(run_dir, names):
    """The first of the named tables the run wrote, or None."""
    for name in names:
        path = os.path.join(run_dir, name)
        if os.path.exists(path):
            return name, table(path)
    return None, None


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


def control_file(run_dir):
    """The lines of the run's control file in RUN_DIR (the text file holding
    a [zone_grid] section), stripped, or None."""
    for name in sorted(os.listdir(run_dir)):
        if name.endswith(".txt") and os.path.isfile(os.path.join(run_dir, name)):
            with open(os.path.join(run_dir, name), errors="replace") as f:
                text = [l.strip() for l in f.read().split("\n")]
            if "[zone_grid]" in text:
                return text
    return None


def is_number(word):
    try:
        float(word)
        return True
    except ValueError:
        return False


def section_statistics(control, section):
    """The statistic tables a section of the control file names, in order:
    its lines of a file name followed by a whole-number write code."""
    if control is None or section not in control:
        return []
    names = []
    for line in control[control.index(section) + 1:]:
        if line.startswith("["):
            break
        words = line.split()
        if len(words) >= 2 and not is_number(words[0]) and not words[0].startswith("#") \
                and words[1].lstrip("-").isdigit():
            names.append(words[0])
    return names


def glacier_tables(run_dir, control):
    """(melt of ice, melt of firn, glacier runoff, snow melt on the glacier)
    tables of the run: named in [ice_firn] in the order firn, ice, glacier
    runoff and, with the dynamic glaciers, the snow on the glacier; static
    glaciers name that one after the glacier runoff's table with "_qsgl_"
    before the extension."""
    names = section_statistics(control, "[ice_firn]")
    method = control[control.index("[ice_firn]") + 1].split()[0] if names else "1"
    if len(names) >= 3:
        firn, ice, total = names[:3]
        if method in ("11", "12", "13") and len(names) >= 4:
            snow = names[3]
        else:
            base, ext = os.path.splitext(total)
            snow = base + "_qsgl_" + ext
        return ice, firn, total, snow
    return "qice.stat", "qfirn.stat", "qglac.stat", "qglac_qsgl_.stat"


def dynamic_glacier_tables(control):
    """(snow and firn held, firn turned into ice, outflow of the snow cover
    without glacier) of a run with dynamic glaciers (Glacier-Method 11 to
    13), or None: the program names them after the firn table and the table
    of the snow without glaciers of [ice_firn]."""
    names = section_statistics(control, "[ice_firn]")
    method = control[control.index("[ice_firn]") + 1].split()[0] if names else "1"
    if method not in ("11", "12", "13") or len(names) < 8:
        return None
    firn, without = names[4], names[7]
    after = lambda name, tag: "%s%s%s" % (os.path.splitext(name)[0], tag, os.path.splitext(name)[1])
    return after(firn, "_stores_"), after(firn, "_toice_"), after(without, "_outflow_")


def precipitation_grid_statistic(control):
    """The statistic file of the standard grid "precipitation" ("statfile =
    NAME" on its line of [standard_grids]), or None."""
    if control is None or "[standard_grids]" not in control:
        return None
    for line in control[control.index("[standard_grids]") + 2:]:
        if line.startswith("["):
            break
        words = line.replace("=", " = ").split()
        if len(words) >= 2 and words[1] == "precipitation" and "statfile" in words:
            i = words.index("statfile")
            if i + 2 < len(words) and words[i + 1] == "=":
                return words[i + 2]
    return None


def irrigation_tables(control):
    """(from groundwater, from surface water) tables of [irrigation]."""
    names = section_statistics(control, "[irrigation]")
    return tuple(names[:2]) if len(names) >= 2 else ("irr_gw.stat", "irr_sw.stat")


def surface_routing(run_dir):
    """Whether the run routed its runoff over the surface (qgsr.stat written)."""
    return os.path.exists(os.path.join(run_dir, "qgsr.stat"))


# Terms of the balance: (key, label, tables of which the first written one
# counts, sign in P - ET - Q - dS). The precipitation table of the standard
# grid "precipitation" or of the interpolation; the evapotranspiration
# model's real evapotranspiration or, without it, the statistic of the grid
# real_transpiration0, which the soil model fills with the cell's whole real
# evapotranspiration of the step.
FLUXES = [
    ("P", "precipitation P", ["precipitation.stat", "precipitation_stat.txt"]),
    ("ET", "real evapotranspiration ET", ["real_evapotranspiration.stat"]),
]
# Water given to the fields from outside the columns: from rivers,
# reservoirs and lakes (the channel routing withdraws it; the surface-water
# table of [irrigation]). Irrigation from groundwater is pumped from the
# saturated zone of the irrigated cell's own column, so it stays inside the
# subbasin: its table is no transfer (the columns' store loses what the
# fields receive).
TRANSFERS = [
    ("IRRsw", "irrigation from rivers, reservoirs and lakes", ["irr_sw.stat"]),
    # With the groundwater model the river cells' columns take river water
    # in ("re-infiltration", gwin.stat); what they give the river
    # (gwex.stat) is the soil model's baseflow in qg.stat already.
    ("IRRriver", "river water re-infiltrating into the columns", ["gwin.stat"]),
]
# Stores whose content a table holds (mm, the mean of the subbasin at the
# end of each step).
STORES = [
    ("soil water of the columns", ["sb2.stat"]),
    ("water ponding on the columns", ["pond.stat"]),
    ("snow", ["snow_storage.stat", "storage.stat"]),
    ("water on the leaves", ["interception_storage.stat"]),
    ("water on the ground", ["surface_storage.stat"]),
]


def ascii_grid(path):
    """(cell size, rows of values) of a text grid."""
    with open(path) as f:
        lines = f.read().split("\n")
    head, values = {}, []
    for line in lines:
        words = line.split()
        if not words:
            continue
        if words[0][0].isalpha():
            head[words[0].lower()] = float(words[1])
        else:
            values.append([float(w) for w in words])
    return head["cellsize"], values


def lake_exchange(run_dir, dates, columns):
    """The water a lake whose volume the ponding table holds gains from the
    channel routing, per row of the zone tables and column (mm), with what
    the lake table's rounding may have cost; None and the reason when it
    cannot be placed. The lake is the ponding on its cells, so its
    precipitation, evaporation and exchange with the ground are in the zone
    tables already; what the routing does to it is not: the inflow, the
    outflow, irrigation and abstractions of a routing step reach the ponding
    the zone tables hold at the end of the next step, while a level the data
    assimilation imposes is there at the end of its own (the lake table's
    error column)."""
    lakes = [n for n in lake_tables(run_dir)]
    if not lakes:
        return None, None
    control = None
    for name in sorted(os.listdir(run_dir)):
        if name.endswith(".txt") and os.path.isfile(os.path.join(run_dir, name)):
            with open(os.path.join(run_dir, name), errors="replace") as f:
                text = f.read().split("\n")
            if "[zone_grid]" in [l.strip() for l in text]:
                control = text
                break
    if control is None or len(lakes) != 1:
        return None, "one lake table and the control file with its [zone_grid] are needed"
    stripped = [l.strip() for l in control]
    if "[lake_model]" not in stripped or stripped[stripped.index("[lake_model]") + 1].split()[:1] != ["1"]:
        # Lakes off: a reservoir of the routing alone, whose water is in no
        # column (its ponding table holds only the ponding of the cells).
        return None, None
    zone_file = stripped[stripped.index("[zone_grid]") + 1].split()[0]
    lake_file = None
    for line in stripped[stripped.index("[standard_grids]"):]:
        words = line.split()
        if len(words) >= 2 and words[1] == "lake_codes":
            lake_file = words[0]
    if lake_file is None:
        return None, "no lake_codes grid in [standard_grids]"
    cellsize, zone_rows = ascii_grid(os.path.join(run_dir, zone_file))
    _, lake_rows = ascii_grid(os.path.join(run_dir, lake_file))
    codes = sorted({int(v) for row in zone_rows for v in row if v != -9999})
    area = {c: 0.0 for c in codes}
    lake_zones = set()
    for zrow, lrow in zip(zone_rows, lake_rows):
        for z, l in zip(zrow, lrow):
            if z == -9999:
                continue
            area[int(z)] += cellsize * cellsize
            if l != -9999:
                lake_zones.add(int(z))
    if len(lake_zones) != 1:
        return None, "the lake's cells lie in %d subbasins" % len(lake_zones)
    k = codes.index(lake_zones.pop())
    total = sum(area.values())
    path = os.path.join(run_dir, lakes[0])
    with open(path) as f:
        head = f.readline().rstrip("\n").split("\t")
        col = {n: head.index(n) for n in ("Qin[m3]", "Qout[m3]", "Irrig[m3]", "Abstr[m3]", "Err[m3]")}
        routed, imposed, cost = {}, {}, {}
        for line in f:
            cells = line.rstrip("\n").split("\t")
            if not cells[0].strip().isdigit():
                continue
            d = tuple(int(c) for c in cells[:4])
            v = {n: float(cells[i]) for n, i in col.items()}
            routed[d] = routed.get(d, 0.0) + v["Qin[m3]"] - v["Qout[m3]"] - v["Irrig[m3]"] - v["Abstr[m3]"]
            imposed[d] = imposed.get(d, 0.0) + v["Err[m3]"]
            # Six significant digits: half a unit of the sixth per value.
            cost[d] = cost.get(d, 0.0) + sum(0.5 * 10.0 ** (math.floor(math.log10(abs(x))) - 5)
                                             for x in v.values() if x != 0.0)
    gained, rounding = [], []
    for r, d in enumerate(dates):
        before = dates[r - 1] if r > 0 else None
        m3 = (routed.get(before, 0.0) if before else 0.0) + imposed.get(d, 0.0)
        c3 = (cost.get(before, 0.0) if before else 0.0) + cost.get(d, 0.0)
        row, crow = [0.0] * columns, [0.0] * columns
        row[k], crow[k] = 1000.0 * m3 / area[codes[k]], 1000.0 * c3 / area[codes[k]]
        row[-1], crow[-1] = 1000.0 * m3 / total, 1000.0 * c3 / total
        gained.append(row)
        rounding.append(crow)
    return (lakes[0], gained, rounding), None


# Grids whose change a grid rule of the data assimilation makes is water of
# the stores the tables hold.
ASSIMILATED_STORES = ("ponding_storage", "snow_storage_total", "SurfStorSiltingUp")


def assimilation_and_silting(run_dir):
    """[(key, label, table)] of the tables of the data assimilation and of
    silting-up, found by their titles: "A:" what a grid rule moved into a
    store the tables hold (assimilated_<grid>.stat, the mean change per
    subbasin and step), a transfer in; "S:" the silting-up runoff (its
    direct-runoff table), shown as the part of the soil model's runoff and
    ponding that ran off the silting soil (the precipitation table holds
    the whole rain). A lake's share of what the data assimilation moves is
    in the lake table's Err column (see lake_exchange)."""
    found = []
    for name in sorted(os.listdir(run_dir)):
        if not name.endswith(".stat"):
            continue
        with open(os.path.join(run_dir, name), errors="replace") as f:
            f.readline()
            title = f.readline()
        if title.startswith("Assimilated_"):
            grid = title[len("Assimilated_"):].split("_submodel:")[0]
            if grid in ASSIMILATED_STORES:
                found.append(("A:" + grid, "water the data assimilation put into %s, a transfer in (%s)"
                              % (grid, name), table(os.path.join(run_dir, name))))
        elif title.startswith("Direct_Discharge_Silting_Up"):
            found.append(("S:" + name, "of which runoff of the silting soil (%s), in Q and dS already" % name,
                          table(os.path.join(run_dir, name))))
    return found


# Snow held in the canopy (interception methods 21 and above): its load is
# a store and what sublimates from it leaves the cell, but neither is in the
# interception's storage nor in the real evapotranspiration. Their tables,
# found by their titles, must be written for such a run's balance to close.
CANOPY_SNOW_LOAD = "SCN_LOAD_in_mm"
CANOPY_SNOW_SUBLIMATION = "SCN_SUBLIMATION_mm_per_time_step"


def canopy_snow_tables(run_dir):
    """(load table, sublimation table) of the snow held in the canopy, each
    (name, table) or None."""
    found = {CANOPY_SNOW_LOAD: None, CANOPY_SNOW_SUBLIMATION: None}
    for name in sorted(os.listdir(run_dir)):
        if not name.endswith(".stat"):
            continue
        with open(os.path.join(run_dir, name), errors="replace") as f:
            f.readline()
            title = f.readline().split("_submodel:")[0]
        if title in found and found[title] is None:
            found[title] = (name, table(os.path.join(run_dir, name)))
    return found[CANOPY_SNOW_LOAD], found[CANOPY_SNOW_SUBLIMATION]


def balances(run_dir):
    """[(year, first date, last date, {quantity: [per column]})] per year,
    and the names of the terms taken by difference."""
    series = {}  # key -> (rows, half unit, sign in the balance)
    labels = {}
    dates = None
    control = control_file(run_dir)
    surface_irrigation = irrigation_tables(control)[1]
    terms = [(key, label, [surface_irrigation] if key == "IRRsw" else names)
             for key, label, names in FLUXES + TRANSFERS]
    for key, label, names in terms:
        name, t = first_table(run_dir, names)
        if t is None:
            if key == "P":
                raise SystemExit("%s: no precipitation table (%s)" % (run_dir, " or ".join(names)))
            continue
        if dates is None:
            dates = t[0]
        series[key] = t
        labels[key] = "%s (%s)" % (label, name)
    irrigated_grid = precipitation_grid_statistic(control)
    if irrigated_grid is not None and labels["P"].endswith("(%s)" % irrigated_grid):
        # The irrigation puts its water of every origin into the grid
        # "precipitation", so the statistic of that grid holds it: what fell
        # is that less both irrigation tables.
        dates_p, rows_p, half_p = series["P"]
        for name in irrigation_tables(control):
            if os.path.exists(os.path.join(run_dir, name)):
                _, rows_i, half_i = table(os.path.join(run_dir, name))
                if len(rows_i) != len(rows_p):
                    raise SystemExit("%s has %d rows, the precipitation table %d" % (name, len(rows_i), len(rows_p)))
                rows_p = [[a - b for a, b in zip(rp, ri)] for rp, ri in zip(rows_p, rows_i)]
                half_p += half_i
                labels["P"] = labels["P"][:-1] + " less %s)" % name
        series["P"] = (dates_p, rows_p, half_p)
    for key, label, t in assimilation_and_silting(run_dir):
        series[key], labels[key] = t, label
    canopy_load, canopy_sublimation = canopy_snow_tables(run_dir)
    if canopy_sublimation:
        series["E:canopy"] = canopy_sublimation[1]
        labels["E:canopy"] = "of which sublimated from the canopy's snow (%s)" % canopy_sublimation[0]
    ice, firn, glacier_runoff, glacier_snow = glacier_tables(run_dir, control)
    glacier = os.path.exists(os.path.join(run_dir, glacier_runoff))
    dynamic = dynamic_glacier_tables(control) if glacier else None
    if dynamic:
        for name in dynamic:
            if not os.path.exists(os.path.join(run_dir, name)):
                raise SystemExit("%s: dynamic glaciers without the table %s (its write code is that of %s)"
                                 % (run_dir, name, "the firn table" if name != dynamic[2]
                                    else "the table of the snow without glaciers"))
    if surface_routing(run_dir):
        runoff = ["qgsr.stat"]
        linear = ("qdsr.stat", "qisr.stat")
    elif os.path.exists(os.path.join(run_dir, "qg.stat")):
        runoff = ["qg.stat"]
        linear = ("qd.stat", "qi.stat")
    else:
        # Without the soil model the water leaving the snow cover leaves the
        # subbasin; with glaciers the glacier runoff beside it.
        runoff = [n for n in ("snow_outflow.stat", "outflow.stat") if os.path.exists(os.path.join(run_dir, n))][:1]
        if dynamic:
            # Dynamic glaciers: the outflow of the snow cover over the part
            # of each cell without glacier.
            runoff = [dynamic[2]]
        runoff += [glacier_runoff] if glacier else []
        linear = None
    # The snow cover's tables weigh every cell by 1: on a cell the glacier
    # covers whole they hold a glacier-free cover of no area that takes the
    # same precipitation and passes nothing on. Without the soil model its
    # outflow is counted as runoff, so it stands in for the snow on the
    # glacier, and the glacier runoff counts without its snow part.
    phantom_snow = glacier and not dynamic and "qg.stat" not in runoff and "qgsr.stat" not in runoff
    for name in runoff:
        path = os.path.join(run_dir, name)
        if not os.path.exists(path):
            raise SystemExit("%s: no runoff table %s" % (run_dir, name))
        series["Q:" + name] = table(path)
    if glacier:
        # Static glaciers: the melt of their ice and firn enters from a
        # store no table holds (the ice), and it passes with the snow melt
        # on the glacier through the glacier's linear storages.
        for name in (ice, firn):
            series["M:" + name] = table(os.path.join(run_dir, name))
        series["G:glacier snow"] = table(os.path.join(run_dir, glacier_snow))
    if dynamic:
        # Dynamic glaciers keep their firn (and the snow on them) in a
        # store of their own, which the program writes with the snow of the
        # part without glacier: the melt of firn and of the snow on the
        # glacier moves water from it to the linear storages; only the ice
        # is outside, taking the lowest firn level at the yearly turn.
        series["G:" + firn] = series.pop("M:" + firn)
        series["I:" + dynamic[1]] = table(os.path.join(run_dir, dynamic[1]))
    stored = []
    for label, names in STORES:
        if dynamic and label == "snow":
            names = [dynamic[0]]
            label = "snow of both parts of the cells and firn"
        name, t = first_table(run_dir, names)
        if t is not None:
            stored.append(("%s (%s)" % (label, name), t))
    if canopy_load:
        stored.append(("snow held in the canopy (%s)" % canopy_load[0], canopy_load[1]))
    for key, t in list(series.items()) + [(n, t) for n, t in stored]:
        if len(t[1]) != len(dates):
            raise SystemExit("%s has %d rows, the precipitation table %d" % (key, len(t[1]), len(dates)))
    P = series["P"][1]
    columns = len(P[0])
    zones = columns - 1
    with open(os.path.join(run_dir, labels["P"].split("(")[-1].rstrip(")").split(" less ")[0])) as f:
        weights = [float(x) for x in f.read().splitlines()[2].split("\t")[4:]]
    if linear is not None and os.path.exists(os.path.join(run_dir, linear[0])) \
            and os.path.exists(os.path.join(run_dir, linear[1])):
        QD, QI = (table(os.path.join(run_dir, n)) for n in linear)
        fd, fi = recessions(run_dir, zones)
    else:
        QD = QI = None
    held = lambda f: f / (1.0 - f) if f < 1.0 else 0.0
    # A lake kept as the ponding on its cells: the routing's share of its
    # change, from the lake table.
    lake = lake_note = None
    if any("(pond.stat)" in name for name, _ in stored):
        lake, lake_note = lake_exchange(run_dir, dates, columns)

    # What no output holds is taken by difference: the aquifer layers of
    # the groundwater model, the glacier's linear storages.
    by_difference = []
    if os.path.exists(os.path.join(run_dir, "gwex.stat")):
        by_difference.append("the aquifer layers of the groundwater model")
    if glacier:
        by_difference.append("the glacier's linear storages (ice, firn and snow melt in, %s out)" % glacier_runoff)

    def storage(r):
        """Water held at the end of row r, per column (mm)."""
        s = [sum(t[1][r][k] for _, t in stored) for k in range(columns)]
        if QD is not None:
            runoff = [QD[1][r][k] * held(fd[k]) + QI[1][r][k] * held(fi[k]) for k in range(zones)]
            # The catchment column is the area-weighted mean of the subbasins;
            # the weights stand in the tables' third row.
            runoff.append(sum(w * v for w, v in zip(weights[:zones], runoff)))
            s = [a + b for a, b in zip(s, runoff)]
        return s

    def rounding_of(rows):
        """What the rounding of the tables may have cost over the rows:
        half a unit of the last decimal per summed row (rows holding 0 are
        exact) and per store at both ends."""
        cost = [0.0] * columns
        for key, (_, t, half) in series.items():
            if key.startswith("S:"):
                continue
            for i in rows:
                for k in range(columns):
                    if t[i][k] != 0.0:
                        cost[k] += half
        for _, (_, t, half) in stored:
            cost = [c + 2 * half for c in cost]
        if QD is not None:
            # A linear storage holds its outflow times f / (1 - f).
            for t, f in ((QD, fd), (QI, fi)):
                held_at = [held(x) for x in f]
                held_at.append(max(held_at))
                cost = [c + 2 * t[2] * h for c, h in zip(cost, held_at)]
        return cost

    years = []
    start = 0  # row whose end state opens the year
    for r in range(len(dates)):
        last = r == len(dates) - 1 or dates[r + 1][0] != dates[r][0]
        if not last:
            continue
        rows = range(start + 1, r + 1)
        if len(rows) > 0:
            total = lambda t: [sum(t[i][k] for i in rows) for k in range(columns)]
            zero = [0.0] * columns
            sums = {key: total(t[1]) for key, t in series.items()}
            q = {"P": sums["P"], "ET": sums.get("ET", zero)}
            q["ET"] = [a + b for a, b in zip(q["ET"], sums.get("E:canopy", zero))]
            q["Q"] = [sum(v[k] for key, v in sums.items() if key.startswith("Q:")) for k in range(columns)]
            if phantom_snow:
                q["Q"] = [a - b for a, b in zip(q["Q"], sums["G:glacier snow"])]
            q["IRR"] = [sum(v[k] for key, v in sums.items() if key.startswith("IRR")) for k in range(columns)]
            q["M"] = [sum(v[k] for key, v in sums.items() if key.startswith("M:")) for k in range(columns)]
            q["ICE"] = [sum(v[k] for key, v in sums.items() if key.startswith("I:")) for k in range(columns)]
            q["ASSIM"] = [sum(v[k] for key, v in sums.items() if key.startswith("A:")) for k in range(columns)]
            q["SILT"] = [sum(v[k] for key, v in sums.items() if key.startswith("S:")) for k in range(columns)]
            s0, s1 = storage(start), storage(r)
            q["dS"] = [b - a for a, b in zip(s0, s1)]
            if glacier:
                # In: the melt of ice and firn and the snow melt on the
                # glacier; out: the glacier runoff.
                into = [sum(v[k] for key, v in sums.items() if key[:2] in ("M:", "G:")) for k in range(columns)]
                q["dG"] = [a - b for a, b in zip(into, sums["Q:" + glacier_runoff])]
            else:
                q["dG"] = zero
            q["LAKE"] = [sum(lake[1][i][k] for i in rows) for k in range(columns)] if lake else zero
            q["error"] = [q["P"][k] + q["IRR"][k] + q["M"][k] + q["LAKE"][k] + q["ASSIM"][k] - q["ET"][k] - q["Q"][k] - q["dS"][k]
                          - q["dG"][k] - q["ICE"][k] for k in range(columns)]
            q["rounding"] = rounding_of(rows)
            if lake:
                q["rounding"] = [c + sum(lake[2][i][k] for i in rows) for k, c in enumerate(q["rounding"])]
            if by_difference and not glacier:
                # The aquifer takes what is left.
                q["dG"], q["error"] = q["error"], zero
            q["days"] = len(rows)
            years.append((dates[r][0], dates[start + 1], dates[r], q))
        start = r
    notes = {"labels": labels, "runoff": runoff + (["- " + glacier_snow] if phantom_snow else []),
             "stored": [n for n, _ in stored],
             "linear": linear if QD is not None else None, "by_difference": by_difference,
             "glacier": glacier, "melt_tables": (ice, firn), "dynamic": dynamic, "lake": lake[0] if lake else None, "lake_note": lake_note}
    return years, notes


def outlet(run_dir, area_km2):
    """Per year and over the run: mean and peak discharge (m3/s) with the
    time of the peak, from the routed table; on runs of more than ten days
    without the first two (whether they were left out)."""
    dates, rows, _ = table(os.path.join(run_dir, "routed.stat"))
    per_day = {}
    for d in dates:
        per_day[d[:3]] = per_day.get(d[:3], 0) + 1
    steps_per_day = max(per_day.values())
    skip_steps = 2 * steps_per_day if len(per_day) > 10 else 0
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
    return result, skip_steps > 0


def fmt_date(d):
    return "%04d-%02d-%02d" % d[:3]


def lake_tables(run_dir):
    """{file: [(date, volume m3, error m3)]} of the lake balance tables of
    the channel routing (their heading starts with the water level W[m])."""
    lakes = {}
    for name in sorted(os.listdir(run_dir)):
        if not name.endswith(".txt"):
            continue
        with open(os.path.join(run_dir, name), errors="replace") as f:
            head = f.readline()
            if not head.startswith("YY\tMM\tDD\tHH\tW[m]"):
                continue
            columns = head.rstrip("\n").split("\t")
            v, err = columns.index("V[m3]"), columns.index("Err[m3]")
            rows = []
            for line in f:
                cells = line.split("\t")
                if cells[0].strip().isdigit():
                    rows.append((tuple(int(c) for c in cells[:4]), float(cells[v]), float(cells[err])))
        lakes[name] = rows
    return lakes


def print_summary(run_dir, subbasins, seconds, cells):
    years, notes = balances(run_dir)
    columns = len(years[0][3]["P"])
    head = "".join("%10s" % ("zone %d" % (k + 1)) for k in range(columns - 1)) + "%12s" % "catchment"
    labels = notes["labels"]
    rows = [("P", labels["P"])]
    rows.append(("ET", labels.get("ET", "real evapotranspiration ET (none written: 0)")))
    if any(k.startswith("IRR") for k in labels):
        rows.append(("IRR", "irrigation or river water, a transfer in (%s)"
                     % " + ".join(n.split("(")[-1].rstrip(")") for k, n in labels.items() if k.startswith("IRR"))))
    if notes["dynamic"]:
        rows.append(("M", "melt of glacier ice (%s)" % notes["melt_tables"][0]))
        rows.append(("ICE", "firn turned into ice at the yearly turn, out (%s)" % notes["dynamic"][1]))
    elif notes["glacier"]:
        rows.append(("M", "melt of glacier ice and firn (%s + %s)" % notes["melt_tables"]))
    if notes["lake"]:
        rows.append(("LAKE", "the lake's gain from the channel routing and the data assimilation, a transfer in (%s)"
                     % notes["lake"]))
    for kind, key in (("A:", "ASSIM"), ("S:", "SILT")):
        named = [n for k, n in labels.items() if k.startswith(kind)]
        if named:
            rows.append((key, "; ".join(named)))
    rows.append(("Q", "runoff Q (%s)" % " + ".join(notes["runoff"]).replace("+ -", "-")))
    stores = list(notes["stored"])
    if notes["linear"]:
        stores.append("linear runoff storages (from %s)" % " and ".join(notes["linear"]))
    rows.append(("dS", "storage change dS"))
    for name in notes["by_difference"]:
        rows.append(("dG", "change of %s, taken by difference" % name))
    rows.append(("error", "closing error"))
    for year, first, last, q in years:
        print("Water balance %d (%s to %s, mm; zone means):" % (year, fmt_date(first), fmt_date(last)))
        print("%-44s%s" % ("", head))
        for key, label in rows:
            f = "%10.4f" if key == "error" else "%10.2f"
            print("  " + label)
            print("%-44s" % "" + "".join(f % v for v in q[key][:-1]) + ("  " + f) % q[key][-1])
        inflow = [a + b + c for a, b, c in zip(q["P"], q["IRR"], q["M"])]
        frac = ["%.0e" % (e / p) if p > 0 else "-" for e, p in zip(q["error"], inflow)]
        print("%-44s" % "  closing error / water in" + "".join("%10s" % v for v in frac[:-1]) + "%12s" % frac[-1])
        print("  stores in dS: " + "; ".join(stores))
        if notes["lake_note"]:
            print("  the lake's exchange with the channel routing is not counted: " + notes["lake_note"])
        print()
    for name, lake in lake_tables(run_dir).items():
        for year in sorted({d[0] for d, _, _ in lake}):
            rows_of_year = [r for r in lake if r[0][0] == year]
            added = sum(e for _, _, e in rows_of_year[1:])
            print("Lake of %s, %d: volume %.6g -> %.6g m3; water the data assimilation added (+) or removed (-),"
                  " taken by difference (the table's error column): %.6g m3"
                  % (name, year, rows_of_year[0][1], rows_of_year[-1][1], added))
        print()
    if subbasins is None:
        return
    with open(subbasins) as f:
        listed = [line.split() for line in f if not line.startswith("#") and line.strip()]
    outlet_code = [r[0] for r in listed if r[1] == "0"][0]
    area = float([r for r in listed if r[0] == outlet_code][0][5])
    # From a cold start the channels take about two days to settle to the
    # runoff. The rule scripts/pictures.sh
    # draws the hydrograph by: runs of more than ten days from the third day
    # on, shorter ones from their first step; the peak at the date and hour
    # the routed table stamps it with (the end of its step, hours 1 to 24).
    flows, skipped = outlet(run_dir, area)
    print("Discharge at the outlet (subbasin %s, %.2f km2), %s:"
          % (outlet_code, area, "from the third day on" if skipped else "from the first step on"))
    for key in sorted((k for k in flows if k != "run")) + ["run"]:
        s, n, peak, when = flows[key]
        print("  %-6s mean %7.1f m3/s, peak %7.1f m3/s on %s %02d:00"
              % (key, s / n, peak, fmt_date(when), when[3] if when[3] != 0 else 24))
    if seconds is not None and cells is not None:
        steps = len(table(os.path.join(run_dir, "qg.stat"))[0])
        print()
        print("Speed: %d cells x %d steps in %.1f s: %.0f cell-steps per second"
              % (cells, steps, seconds, cells * steps / seconds))


def check(tolerance, run_dir):
    bad = 0
    worst = 0.0
    for year, first, last, q in balances(run_dir)[0]:
        # The water coming in: precipitation, irrigation and glacier melt.
        inflow = [a + b + c for a, b, c in zip(q["P"], q["IRR"], q["M"])]
        for k, (e, p) in enumerate(zip(q["error"], inflow)):
            # Beyond the rounding of the tables (half a unit of each
            # table's last decimal per row and store).
            beyond = max(0.0, abs(e) - q["rounding"][k])
            if p > 0:
                worst = max(worst, beyond / p)
            limit = tolerance * p
            if not beyond <= limit:
                column = "catchment" if k == len(q["P"]) - 1 else "zone %d" % (k + 1)
                print("%d %s: in %.4f ET %.4f Q %.4f dS %.4f: closing error %.6f mm, rounding %.6f, allowed beyond it %.6f"
                      % (year, column, p, q["ET"][k], q["Q"][k], q["dS"][k], e, q["rounding"][k], limit))
                bad = 1
    print("largest closing error beyond the rounding of the tables: %.1e of the inflow (P + irrigation + glacier melt)" % worst)
    return bad


def main(argv):
    if len(argv) == 4 and argv[1] == "--check":
        return check(float(argv[2]), argv[3])
    if len(argv) < 2 or argv[1].startswith("-"):
        print(__doc__)
        return 2
    subbasins = argv[2] if len(argv) > 2 else None
    seconds = float(argv[3]) if len(argv) > 3 else None
    cells = int(argv[4]) if len(argv) > 4 else None
    print_summary(argv[1], subbasins, seconds, cells)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
