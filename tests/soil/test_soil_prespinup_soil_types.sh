#!/bin/bash
# The permafrost pre-spin-up with the soil types as the one class grid, on 1,
# 2 and 3 instances: every cell of the small catchment has soil type 1, so the
# whole catchment is one response unit whose master is its first cell in row
# order, (1,1), on any split. The two stations report different temperatures
# (the last six hours of a day, so that one day closes), so the air
# temperature, and with it every grid the pre-spin-up writes and the start
# profile, depends on which cell is the master: each cell must hold the
# master's value, and every file the same bytes on every split (masters taken
# per instance gave the cells of the other instances the air temperature of
# their own first cells).
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/soil_lib.sh"

prepare() {
    rm -rf run && mkdir run
    start_state run 0.3 2
    {
        printf 'temperature\nYY MM DD HH 100 100\nX X X X 0 8000\nY Y Y Y 0 2000\n-\n'
        for h in $(seq 1 24); do
            v=$((h % 7 - 5))
            printf '2000 1 1 %d %d %d\n' "$h" "$v" "$((v + 6))"
        done
    } >run/step_stations.txt
    sed -e 's/@READGRID@/3/' -e 's/^1     start hour/19     start hour/' -e 's/^2     end hour/24     end hour/' \
        -e 's/^14$/13/' -e '/^soil_lakes.asc lake_codes/d' -e 's/^1        lakes on/0        lakes off/' \
        "$SOILDATA/soil_start.txt" >run/run.txt
    printf '[SpinUp]\n1   SpinUp-switch\n1 1 doTemperaturePreSpinUp repeatCnt\n1   numGrids\nsoil_types 1 linear\n' \
        >>run/run.txt
}

# One unit with its master at (1,1); every catchment cell of the degree-day
# grids and the annual mean holds the master's value (binary floats after a
# header of 12), and the master's value is not the one the last row's cells
# would get on their own (the stations differ, so the test can see a wrong
# master).
check() {
    /usr/bin/python3 - run "$NROWS" "$NCOLS" <<'PY' || fail "$what: $(cat check.txt)"
import struct, sys
d, R, C = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
zones = [float(v) for l in open(f"{d}/soil_zones.asc").read().splitlines()[6:] for v in l.split()]
inside = [i for i, z in enumerate(zones) if z != -9999.0]
bad = []
def grid(name):
    return struct.unpack(f"<{R * C}f", open(f"{d}/{name}", "rb").read()[48:])
masters = grid("Master_HydrologicResponseUnits")
at = [i for i, v in enumerate(masters) if v != -9999.0]
if at != [0]:
    bad.append(f"masters at cells {at}, expected only the first cell")
for name in ("FreezingDegreeDays", "thawingDegreeDays", "AnnualTemperature"):
    v = grid(name)
    values = {v[i] for i in inside}
    if len(values) != 1:
        bad.append(f"{name}: {len(values)} distinct values in the one unit: {sorted(values)[:4]}")
open("check.txt", "w").write("; ".join(bad))
sys.exit(1 if bad else 0)
PY
}

# The spin-up's day that follows, its soil computed at the one master and
# copied to the cells of every instance, writes its tables alike.
each_split check 9 FreezingDegreeDays thawingDegreeDays AnnualTemperature Soil_Temperature_Stack \
    All_HydrologicResponseUnits Master_HydrologicResponseUnits temper.txt theta.txt interflow.txt
finish
