#!/usr/bin/python3
"""Writes the input files of a small further example into a run directory.

usage: /usr/bin/python3 make_small_examples.py NAME OUTDIR
       NAME: irrigation, glacier or assimilation

Every series is SYNTHETIC, drawn from a generator with a fixed seed, so the
same call always writes the same files; the grids are small hand-made
catchments. The control file of each example is examples/small/NAME.txt.

irrigation    8 x 4 cells of 1 km (two subbasins), hourly steps through a
              July without rain 2000: station temperature with a daily
              cycle, a synthetic observed discharge for the routing's
              efficiency sums, the irrigation codes of the plot (the
              western subbasin), two rain stations without rain and the
              dry start state of the soil (groundwater distance -10 m, no
              pond).
glacier       6 x 4 cells of 100 m between 2600 and 3200 m, daily steps
              through the melt season May-September 2001: station
              temperature and precipitation, and the glacier grid (an ice
              glacier in subbasin 1, a firn field in subbasin 2).
assimilation  the 8 x 4 catchment of the irrigation example with a lake of
              3 x 3 cells routed as the reservoir of subbasin 2, hourly
              steps through 1-3 January 2000, and a synthetic observed lake
              level every six hours that the data assimilation imposes.
"""

import math
import os
import random
import sys

HEADER_1KM = "ncols 8\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 1000\nnodata_value -9999\n"
HEADER_100M = "ncols 6\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n"


def write(outdir, name, text):
    with open(os.path.join(outdir, name), "w") as f:
        f.write(text)


def grid(header, rows):
    return header + "".join(" ".join(str(v) for v in row) + "\n" for row in rows)


def hours(year, month, first_day, last_day):
    """(year, month, day, hour) of every hourly step, hours 1..24."""
    for day in range(first_day, last_day + 1):
        for hour in range(1, 25):
            yield year, month, day, hour


def small_catchment(outdir, lake):
    """The 8 x 4 catchment of two subbasins (one cell without data)."""
    write(outdir, "soil_zones.asc", grid(HEADER_1KM, [
        [1, 1, 1, 1, 2, 2, 2, 2], [1, 1, 1, 1, 2, 2, 2, 2],
        [1, 1, 1, 1, 2, 2, 2, 2], [1, -9999, 1, 1, 2, 2, 2, 2]]))
    write(outdir, "soil_ones.asc", grid(HEADER_1KM, [
        [1] * 8, [1] * 8, [1] * 8, [1, -9999] + [1] * 6]))
    # The lake's surface is level (515 m); its depth is the ponding capacity.
    write(outdir, "soil_dem.asc", grid(HEADER_1KM, [
        [400, 420, 440, 460, 480, 500, 520, 540], [410, 430, 450, 470, 490, 515, 515, 515],
        [420, 440, 460, 480, 500, 515, 515, 515], [430, -9999, 470, 490, 510, 515, 515, 515]]))
    n = -9999
    write(outdir, "soil_lakes.asc", grid(HEADER_1KM, [
        [n] * 8, [n] * 5 + [1] * 3, [n] * 5 + [1] * 3, [n] * 5 + [1] * 3]))
    write(outdir, "maxpond.asc", grid(HEADER_1KM, [
        [0.05] * 8, [0.05] * 5 + [2, 3, 2], [0.05] * 5 + [3, 5, 3], [0.05, n, 0.05, 0.05, 0.05, 2, 3, 2]]))
    write(outdir, "MpiSpeedFactor.dat", "1\n")


def station_header(what, elevation=100):
    return f"{what}\nYY MM DD HH {elevation} {elevation}\nX X X X 0 8000\nY Y Y Y 0 2000\n-\n"


def irrigation(outdir):
    rng = random.Random(20000701)
    small_catchment(outdir, lake=False)
    # Irrigation code 1 on the cells of subbasin 1: the plot.
    write(outdir, "irrcodes.asc", grid(HEADER_1KM, [
        [1, 1, 1, 1, 0, 0, 0, 0], [1, 1, 1, 1, 0, 0, 0, 0],
        [1, 1, 1, 1, 0, 0, 0, 0], [1, -9999, 1, 1, 0, 0, 0, 0]]))
    # A dry start: the soil model's start state in equilibrium with a water
    # table 10 m below the ground (its columns are 2 m deep), no pond.
    write(outdir, "gw.asc", grid(HEADER_1KM, [[-10] * 8] * 4))
    write(outdir, "pond.asc", grid(HEADER_1KM, [[0] * 8] * 4))
    rows, observed = [], []
    warm = 0.0
    q = 0.4
    for y, m, d, h in hours(2000, 7, 1, 31):
        if h == 1:
            warm = 0.7 * warm + rng.gauss(0.0, 1.5)  # spells of hot and cooler days
        t = 21.0 + warm + 7.0 * math.sin(2 * math.pi * (h - 9) / 24) + rng.gauss(0.0, 0.3)
        rows.append(f"{y} {m} {d} {h} {t:.2f} {t - 0.5:.2f}\n")
        q = max(0.05, q * 0.999 + rng.gauss(0.0, 0.002))  # a slowly falling river
        observed.append(f"{y} {m} {d} {h} {q:.4f}\n")
    write(outdir, "step_stations.txt", station_header("temperature") + "".join(rows))
    write(outdir, "observed.txt", "YY MM DD HH obs2\n" + "".join(observed))
    write(outdir, "step_rain.txt", station_header("precipitation")
          + "".join(f"{y} {m} {d} {h} 0 0\n" for y, m, d, h in hours(2000, 7, 1, 31)))


def glacier(outdir):
    rng = random.Random(20010501)
    write(outdir, "snow_zones.asc", grid(HEADER_100M, [
        [1, 1, 1, 2, 2, 2], [1, 1, 1, 2, 2, 2], [1, 1, 1, 2, 2, 2], [-9999, 1, 1, 2, 2, -9999]]))
    write(outdir, "snow_landuse.asc", grid(HEADER_100M, [
        [11] * 6, [11] * 6, [11] * 6, [-9999] + [11] * 4 + [-9999]]))
    write(outdir, "snow_elevation.asc", grid(HEADER_100M, [
        [3200, 3120, 3000, 3200, 3120, 3000], [3200, 3120, 3000, 3200, 3120, 3000],
        [3100, 3060, 2950, 3100, 3060, 2950], [-9999, 3000, 2900, 3000, 3000, -9999]]))
    write(outdir, "glacier.asc", grid(HEADER_100M, [
        [1, 1, 0, 2, 2, 0], [1, 1, 0, 2, 0, 0], [1, 0, 0, 0, 0, 0], [-9999, 0, 0, 0, 0, -9999]]))
    temperature, precipitation = [], []
    day = 0
    for m, last in ((5, 31), (6, 30), (7, 31), (8, 31), (9, 30)):
        for d in range(1, last + 1):
            day += 1
            # Season: about -4 deg C in early May, +7 at the end of July, at 3000 m.
            t = 1.5 - 5.5 * math.cos(2 * math.pi * (day - 10) / 300) + rng.gauss(0.0, 2.5)
            p = rng.expovariate(1 / 12.0) if rng.random() < 0.35 else 0.0
            temperature.append(f"2001 {m} {d} 24 {t:.2f}\n")
            precipitation.append(f"2001 {m} {d} 24 {p:.1f}\n")
    head = "YY MM DD HH 3000\nX X X X 300\nY Y Y Y 200\n-\n"
    write(outdir, "snow_stations.txt", "temperature of one station: every cell takes its value\n" + head
          + "".join(temperature))
    write(outdir, "snow_precipitation.txt", "precipitation of one station: every cell takes its value\n"
          + head + "".join(precipitation))
    write(outdir, "MpiSpeedFactor.dat", "1\n")


def assimilation(outdir):
    rng = random.Random(20000101)
    small_catchment(outdir, lake=True)
    rows, observed, levels = [], [], []
    for y, m, d, h in hours(2000, 1, 1, 3):
        t = 2.0 + 3.0 * math.sin(2 * math.pi * (h - 9) / 24) + rng.gauss(0.0, 0.5)
        rows.append(f"{y} {m} {d} {h} {t:.2f} {t - 0.5:.2f}\n")
        observed.append(f"{y} {m} {d} {h} 0.3\n")
        if h % 6 == 0:
            # The gauge at the dam reads between 514.2 and 514.9 m.
            levels.append(f"{y} {m} {d} {h} {514.2 + 0.7 * rng.random():.2f}\n")
    write(outdir, "step_stations.txt", station_header("temperature") + "".join(rows))
    write(outdir, "observed.txt", "YY MM DD HH obs2\n" + "".join(observed))
    write(outdir, "level.txt", "observed lake level\nw w w w 1\nw w w w 2\nw w w w 3\nw w w w w\n"
          + "".join(levels))


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("irrigation", "glacier", "assimilation"):
        sys.exit(__doc__)
    os.makedirs(sys.argv[2], exist_ok=True)
    globals()[sys.argv[1]](sys.argv[2])


if __name__ == "__main__":
    main()
