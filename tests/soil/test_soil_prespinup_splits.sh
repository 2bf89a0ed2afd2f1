#!/bin/bash
# The permafrost pre-spin-up through the program on 1, 2 and 3 instances:
# two days of hourly air temperatures (the same at both stations, so a cell's
# value does not depend on which cell of its response unit is interpolated),
# response units classed by elevation. The degree-day grids and the annual
# mean it writes must hold a value on every cell of the catchment on any
# split (each instance's rows gathered before writing; written from one
# instance's rows they held nodata on the others'), and every grid it writes
# and the start profile must hold the same bytes on every split.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/soil_lib.sh"

prepare() {
    rm -rf run && mkdir run
    start_state run 0.3 2
    {
        printf 'temperature\nYY MM DD HH 100 100\nX X X X 0 8000\nY Y Y Y 0 2000\n-\n'
        for day in 1 2; do
            for h in $(seq 1 24); do
                v=$((h % 7 - 5 + day))
                printf '2000 1 %d %d %d %d\n' "$day" "$h" "$v" "$v"
            done
        done
    } >run/step_stations.txt
    sed -e 's/@READGRID@/3/' -e 's/^2     end hour/24     end hour/' -e 's/^1     end day/2     end day/' \
        -e 's/^14$/13/' -e '/^soil_lakes.asc lake_codes/d' -e 's/^1        lakes on/0        lakes off/' \
        "$SOILDATA/soil_start.txt" >run/run.txt
    printf '[SpinUp]\n1   SpinUp-switch\n1 1 doTemperaturePreSpinUp repeatCnt\n1   numGrids\nelevation_model 1 linear\n' \
        >>run/run.txt
}

# Every cell of the catchment holds a value in the three grids (binary
# floats after a header of 12): no more nodata than cells outside it.
check() {
    /usr/bin/python3 - run "$NROWS" "$NCOLS" <<'PY' || fail "$what: $(cat check.txt)"
import struct, sys
d, R, C = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
zones = [v for l in open(f"{d}/soil_zones.asc").read().splitlines()[6:] for v in l.split()]
bad = []
for name in ("FreezingDegreeDays", "thawingDegreeDays", "AnnualTemperature"):
    raw = open(f"{d}/{name}", "rb").read()
    values = struct.unpack(f"<{R * C}f", raw[48:])
    cells = sum(1 for v in values if v == -9999.0)
    if cells > zones.count("-9999"):
        bad.append(f"{name}: {cells} cells without a value, the catchment has {zones.count('-9999')} outside it")
open("check.txt", "w").write("; ".join(bad))
sys.exit(1 if bad else 0)
PY
}

each_split check 4 FreezingDegreeDays thawingDegreeDays AnnualTemperature Soil_Temperature_Stack
finish
