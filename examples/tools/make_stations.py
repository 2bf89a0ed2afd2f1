#!/usr/bin/python3
"""Generates the SYNTHETIC daily station series of the example catchment.

usage: /usr/bin/python3 make_stations.py DEM.asc OUTDIR

No observed series of this area ship with the system, so this script makes
plausible ones from a weather generator with a fixed seed: the same call
always writes the same files. Station elevations are read from DEM.asc at
the station coordinates.

Files written to OUTDIR (one value per station and day, 2001-01-01 to
2002-12-31, stamped hour 24, the end of the day):

  temperature.txt    daily mean air temperature, deg C
  precipitation.txt  daily precipitation, mm
  humidity.txt       daily mean relative humidity, 1/1 (0..1)
  wind.txt           daily mean wind speed, m/s
  radiation.txt      daily global radiation, Wh/m2
  sunshine.txt       relative sunshine duration, 1/1 (0..1)

Layout of each file: row 1 a free description, row 2 the date headings
"YY MM DD HH" and the station elevations (m), row 3 the x and row 4 the y
coordinates (m), row 5 the station names, then one row per day; -9999
marks a missing value.
"""

import datetime
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from asciigrid import NODATA, read_grid  # noqa: E402

SEED = 20010101
FIRST_DAY = datetime.date(2001, 1, 1)
LAST_DAY = datetime.date(2002, 12, 31)
LATITUDE = 49.8          # degrees north, centre of the catchment
LAPSE_RATE = -0.0065     # K/m

# name, x, y (m, same metric grid as the DEM); the last two lie outside the
# catchment, to the north-east and to the south.
STATIONS = [
    ("S01", 68800, 132700),
    ("S02", 61300, 120200),
    ("S03", 59800, 97700),
    ("S04", 73800, 105200),
    ("S05", 73800, 87700),
    ("S06", 86300, 104200),
    ("S07", 77300, 117700),
    ("S08", 76300, 70200),
]

# A few gaps, as real records have them: (file, station, first day, days).
GAPS = [
    ("wind", "S05", datetime.date(2002, 3, 11), 6),
    ("precipitation", "S08", datetime.date(2001, 8, 20), 3),
    ("humidity", "S02", datetime.date(2002, 11, 2), 2),
]


def station_elevations(dem_path):
    dem, head = read_grid(dem_path)
    nrows = dem.shape[0]
    elevations = []
    for name, x, y in STATIONS:
        col = int((x - head["xllcorner"]) // head["cellsize"])
        row = nrows - 1 - int((y - head["yllcorner"]) // head["cellsize"])
        if not (0 <= row < nrows and 0 <= col < dem.shape[1]) or dem[row, col] == NODATA:
            raise SystemExit("station %s at %d,%d is outside the DEM" % (name, x, y))
        elevations.append(round(float(dem[row, col]), 1))
    return np.array(elevations)


def ar1(rng, n, m, phi, sd):
    """n steps of m AR(1) series with stationary standard deviation sd."""
    out = np.empty((n, m))
    out[0] = rng.normal(0.0, sd, m)
    innov = sd * math.sqrt(1.0 - phi * phi)
    for t in range(1, n):
        out[t] = phi * out[t - 1] + rng.normal(0.0, innov, m)
    return out


def extraterrestrial_wh(doy, lat_deg):
    """Daily extraterrestrial radiation (Wh/m2) and day length (h)."""
    lat = math.radians(lat_deg)
    dr = 1 + 0.033 * math.cos(2 * math.pi * doy / 365)
    decl = 0.409 * math.sin(2 * math.pi * doy / 365 - 1.39)
    ws = math.acos(-math.tan(lat) * math.tan(decl))
    ra_mj = (24 * 60 / math.pi) * 0.0820 * dr * (
        ws * math.sin(lat) * math.sin(decl) + math.cos(lat) * math.cos(decl) * math.sin(ws))
    return ra_mj / 0.0036, 24 * ws / math.pi


def generate(elev, rng):
    days = [FIRST_DAY + datetime.timedelta(d) for d in range((LAST_DAY - FIRST_DAY).days + 1)]
    n, m = len(days), len(elev)
    doy = np.array([d.timetuple().tm_yday for d in days], dtype=float)
    season = np.cos(2 * np.pi * (doy - 197) / 365.25)     # +1 mid July, -1 mid January

    # Wet/dry days of the region: a two-state Markov chain, wetter in winter.
    p_wet_after_dry = 0.36 - 0.06 * season
    p_wet_after_wet = 0.68 - 0.05 * season
    region_wet = np.zeros(n, dtype=bool)
    for t in range(n):
        p = p_wet_after_wet[t] if t and region_wet[t - 1] else p_wet_after_dry[t]
        region_wet[t] = rng.random() < p
    # Most stations share a regional wet day; a few get a local shower.
    station_wet = np.where(region_wet[:, None], rng.random((n, m)) < 0.85,
                           rng.random((n, m)) < 0.04)
    # Amounts: a regional gamma draw (shape below 1: many small, few large
    # amounts), summer days a bit heavier, times a station factor that grows
    # mildly with elevation (+5 % per 100 m above 300 m).
    regional_amount = rng.gamma(0.8, 1.0, n) * (5.8 + 1.0 * season)
    local = np.exp(rng.normal(0.0, 0.35, (n, m)))
    elevation_factor = 1.0 + 0.0005 * (elev - 300.0)
    precip = np.where(station_wet, regional_amount[:, None] * local * elevation_factor, 0.0)
    precip = np.where(station_wet & ~region_wet[:, None], precip * 0.3, precip)
    precip = np.round(precip, 1)

    # Temperature: sea-level seasonal mean, lapse rate, a persistent regional
    # anomaly and a weaker station anomaly; wet days are a little cooler.
    t_sea = 10.6 + 8.4 * season
    t_anom = ar1(rng, n, 1, 0.8, 3.0)
    t_local = ar1(rng, n, m, 0.5, 0.5)
    temp = t_sea[:, None] + LAPSE_RATE * elev[None, :] + t_anom + t_local - 0.6 * station_wet
    temp = np.round(temp, 1)

    # Relative sunshine: clear on dry days, cloudy on wet days.
    sun_region = np.where(region_wet, 0.12, 0.55 + 0.1 * season) + ar1(rng, n, 1, 0.4, 0.12)[:, 0]
    sun = np.clip(sun_region[:, None] + rng.normal(0.0, 0.05, (n, m)), 0.0, 1.0)
    sun = np.round(sun, 2)

    # Global radiation from the sunshine with an Angstrom relation.
    ra = np.array([extraterrestrial_wh(int(d), LATITUDE)[0] for d in doy])
    rad = np.round((0.25 + 0.5 * sun) * ra[:, None])

    # Relative humidity: moist in winter and on wet days, lower with sun.
    rh = 0.80 - 0.07 * season[:, None] + 0.08 * station_wet - 0.10 * (sun - 0.35) \
        + ar1(rng, n, 1, 0.6, 0.04) + rng.normal(0.0, 0.02, (n, m))
    rh = np.round(np.clip(rh, 0.35, 1.0), 2)

    # Wind speed: windier in winter, on wet days and on higher ground.
    log_wind = ar1(rng, n, 1, 0.5, 0.25) + rng.normal(0.0, 0.12, (n, m))
    wind = (2.6 - 0.5 * season[:, None] + 0.5 * station_wet) \
        * (1.0 + 0.0015 * (elev - 300.0)) * np.exp(log_wind)
    wind = np.round(np.clip(wind, 0.2, None), 1)

    return days, {
        "temperature": (temp, "daily mean air temperature [deg C]"),
        "precipitation": (precip, "daily precipitation [mm]"),
        "humidity": (rh, "daily mean relative humidity [1/1]"),
        "wind": (wind, "daily mean wind speed [m/s]"),
        "radiation": (rad, "daily global radiation [Wh/m2]"),
        "sunshine": (sun, "relative sunshine duration [1/1]"),
    }


def write_station_file(path, title, days, values, elev):
    names = [s[0] for s in STATIONS]
    with open(path, "w", newline="\n") as f:
        f.write("%s, SYNTHETIC series (make_stations.py, seed %d), not observations\n"
                % (title, SEED))
        f.write("YY\tMM\tDD\tHH\t" + "\t".join("%.1f" % z for z in elev) + "\n")
        f.write("X\tX\tX\tX\t" + "\t".join("%d" % s[1] for s in STATIONS) + "\n")
        f.write("Y\tY\tY\tY\t" + "\t".join("%d" % s[2] for s in STATIONS) + "\n")
        f.write("YY\tMM\tDD\tHH\t" + "\t".join(names) + "\n")
        for day, row in zip(days, values):
            f.write("%d\t%d\t%d\t24\t" % (day.year, day.month, day.day)
                    + "\t".join("%g" % v for v in row) + "\n")


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    dem_path, outdir = sys.argv[1], sys.argv[2]
    os.makedirs(outdir, exist_ok=True)
    elev = station_elevations(dem_path)
    days, series = generate(elev, np.random.default_rng(SEED))
    names = [s[0] for s in STATIONS]
    for var, station, first, count in GAPS:
        t0 = (first - FIRST_DAY).days
        series[var][0][t0:t0 + count, names.index(station)] = NODATA
    for var, (values, title) in series.items():
        write_station_file(os.path.join(outdir, var + ".txt"), title, days, values, elev)

    temp, precip = series["temperature"][0], series["precipitation"][0]
    ok = precip > NODATA
    print("stations: " + ", ".join("%s %.0f m" % (n, z) for n, z in zip(names, elev)))
    print("mean temperature %.1f degC, annual precipitation %.0f mm, wet days %.0f per year"
          % (temp.mean(), precip[ok].sum() / ok.sum() * 365.25,
             np.count_nonzero(precip[ok] >= 0.1) / ok.sum() * 365.25))


if __name__ == "__main__":
    main()
