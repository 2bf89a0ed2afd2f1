#!/bin/bash
# Rain below the soil's saturated conductivity through the program: one
# column per cell (20 layers of 0.2 m, no evapotranspiration, no pond, hourly
# steps for 20 days), the recession law Q exp(d / kelsqlat) with Q 650.77 mm/h
# and kelsqlat 2 m, so that it carries 88 mm/h with the table at the bottom of
# the column and balances the rain P at d* = 2 ln(P / Q) (the bottom when that
# lies below the column). Cells: two soils (a sand theta_sat 0.40, theta_res
# 0.05, alpha 4, n 2; a loam 0.45, 0.06, 1.2, 1.4) x ksat 1e-4, 1e-5, 1e-6 m/s
# x rain 0.5 and 0.9 x ksat x start tables -3 m, -0.6 m and at the bottom
# (-4 m), the profile in equilibrium with it. Runs: soil method 2 with one
# coupling sub-step, method 3 with 2 and with 4.
#
# Every column of every run keeps its water in every step: rain = QD + QI +
# QB + change of SB_2 (to the printed digits). The columns listed in CLEAN
# pass all their rain to the table after spin-up (the last 4 days): no direct
# runoff or interflow, a baseflow equal to the rain, the table at the bottom
# of the column (d* lies below it for all of them), and the same baseflow for
# every sub-step count within 1 %. The iteration used to stop when the
# contents came back unchanged although the iterate its heads and
# conductivities were taken at had moved: a drained iterate of the layer
# above the bottom layer held back 3/4 of the rain of the sand at ksat 1e-5,
# 0.9 x ksat (the whole column saturated above a bottom layer held near field
# capacity, every interface passing 2.0e-6 m/s). The columns not in CLEAN
# still run off part of their rain and are held to their balance only (the
# run prints the shares): the loam near saturation (up to 50 %), the sand at
# ksat 1e-4 (up to 40 % at 0.5 x ksat with 4 sub-steps: the table stays at
# the top of the level layer when the layers above it fill in a step), and
# with fewer than 4 sub-steps the sand at 0.9 x ksat 1e-5 (1-8 %).
source "$(dirname "$0")/../e2e/e2e_lib.sh"
SOILDATA="$SRC/tests/soil/data"

LAYERS=20
DAYS=20
LAST=4
CELLS=0
types="" rain="" gw="" zones=""
for s in 1 2; do for ki in 4 5 6; do for sh in 0.5 0.9; do for st in -3 -0.6 -4; do
    CELLS=$((CELLS + 1))
    types="$types $(((s - 1) * 3 + ki - 3))"
    rain="$rain $(awk -v k="$ki" -v s="$sh" 'BEGIN { printf "%.6g", 10 ^ -k * s * 3600000 }')"
    gw="$gw $st"
    zones="$zones $CELLS"
done; done; done; done
same() { printf -- "$1%.0s " $(seq "$CELLS"); }
row() { printf 'ncols %d\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1000\nnodata_value -9999\n%s\n' "$CELLS" "$2" >"$1"; }

# prepare <dir> <method> <sub-steps>
prepare() {
    rm -rf "$1" && mkdir "$1"
    local soils="" s ki p
    for s in 1 2; do for ki in 4 5 6; do
        if [ "$s" = 1 ]; then p="theta_sat = 0.40; theta_res = 0.05; alpha = 4; Par_n = 2;"
        else p="theta_sat = 0.45; theta_res = 0.06; alpha = 1.2; Par_n = 1.4;"; fi
        soils="$soils$(((s - 1) * 3 + ki - 3)) s$s$ki { method = MultipleHorizons; layers = $LAYERS; thickness = 0.2; ksat = 1e-$ki; $p }\\n"
    done; done
    sed -e 's/^@READGRID@ /2 /' \
        -e "s/^2        methode$/$2        methode/" \
        -e "s/^2     end hour/24    end hour/" \
        -e "s/^1     end day/$(date -d "2000-01-01 + $((DAYS - 1)) days" +%-d)     end day/" \
        -e "s/^1     end month/$(date -d "2000-01-01 + $((DAYS - 1)) days" +%-m)     end month/" \
        -e 's/^60       minutes to the end of the interval/&\nWriteAsciiGrids = 0\nWriteDoubleGrids = 1/' \
        -e 's/^1        pond$/0        pond/' \
        -e 's/^1        number of soil types$/6        number of soil types/' \
        -e "/^1 loam { method = MultipleHorizons; layers = 5;/{N;s/.*/${soils%\\n}/}" \
        -e "s/^1 2      subbasin codes/$zones      subbasin codes/" \
        -e "s/^2 2      kelsqd (h)/$(same 0)      kelsqd (h): runoff of the step itself in the statistics/" \
        -e "s/^10 10    kelsqi (h)/$(same 0)    kelsqi (h)/" \
        -e "s/^0.5 0.5  channel network density/$(same 0.5)  channel network density/" \
        -e "s/^5 5      kelsqlat/$(same 2)      kelsqlat/" \
        -e "s/^0.1 0.1  QB-Red.Faktor/$(same 650.77)  QB-Red.Faktor/" \
        -e "s/^0.3 0.3  SnowRunoff_fraction/$(same 0.3)  SnowRunoff_fraction/" \
        -e 's/^1 8      control point/1 1      control point/' \
        -e 's/^storage.txt$/storage.txt\n60       minimum water step (s)\nsubsteps.stat 0\nsubsteps.asc\n0/' \
        -e 's/^\(qd\|qi\|qb\|sb2\|gwstand\).stat 0$/\1.stat 2001/' \
        -e 's/^prec.asc precipitation fillcode = 0 readcode = 0 defaultValue = 0/prec.asc precipitation 0/' \
        -e '/^maxpond.asc max_ponding_storage/d' -e '/^soil_lakes.asc lake_codes/d' \
        -e 's/^soil_ones.asc soil_types 0/soil_types.asc soil_types 0/' \
        -e 's/^14$/12/' -e 's/^1        lakes on/0        lakes off/' \
        "$SOILDATA/soil_start.txt" >"$1/run.txt"
    # Heat transfer off.
    awk '/^\[heat_transfer\]/ { print; getline; print "0        switch"; next } { print }' \
        "$1/run.txt" >"$1/run.tmp" && mv "$1/run.tmp" "$1/run.txt"
    printf '[soil_surface_groundwater_substeps]\n%d\n' "$3" >>"$1/run.txt"
    [ "$(grep -c "^[1-6] s[12][456] { method = MultipleHorizons; layers = $LAYERS;" "$1/run.txt")" -eq 6 ] ||
        fail "$1: soil table not replaced"
    [ "$(grep -c '^\(qd\|qi\|qb\|sb2\|gwstand\).stat 2001$' "$1/run.txt")" -eq 5 ] || fail "$1: statistics not switched on"
    grep -q "^$2        methode$" "$1/run.txt" || fail "$1: method not set"
    row "$1/soil_zones.asc" "$zones"
    row "$1/soil_types.asc" "$types"
    row "$1/prec.asc" "$rain"
    row "$1/soil_ones.asc" "$(same 1)"
    row "$1/soil_dem.asc" "$(same 500)"
    row "$1/gw.asc" "$gw"
    {
        printf 'temperature\nYY MM DD HH 100 100\nX X X X 0 8000\nY Y Y Y 0 2000\n-\n'
        for d in $(seq 0 $((DAYS - 1))); do
            date -d "2000-01-01 + $d days" "+%Y %-m %-d"
        done | awk '{ for (h = 1; h <= 24; h++) print $0, h, 10, 10 }'
    } >"$1/step_stations.txt"
    echo 1 >"$1/MpiSpeedFactor.dat"
}

RUNS="m2s1:2:1 m3s2:3:2 m3s4:3:4"
for r in $RUNS; do
    IFS=: read -r dir method subs <<<"$r"
    prepare "$dir" "$method" "$subs"
    run_to_end "$dir" 1
done

# Columns that pass all their rain, per run (cell numbers as above: 1-18 the
# sand, 19-36 the loam; within a soil ksat 1e-4 / 1e-5 / 1e-6 by six, within
# those 0.5 x ksat then 0.9 x ksat by three, then the start tables). The sand
# at ksat 1e-6 (13-18) passes no baseflow yet at 0.5 x ksat: its front is
# still on the way after 20 days (checked for runoff only, "front").
#   run  | cells
CLEAN='m2s1 | 7 8 9 13 14 15 16 17 18 31 32 33
m3s2 | 7 8 9 13 14 15 16 17 18 25 26 27 31 32 33
m3s4 | 7 8 9 10 11 12 13 14 15 16 17 18 25 26 27 31 32 33'
FRONT="13 14 15"

/usr/bin/python3 - "$CELLS" "$LAST" "$rain" "$FRONT" "$CLEAN" <<'PY' || fail "rain below the conductivity"
import math, sys
cells, last_days = int(sys.argv[1]), int(sys.argv[2])
rain = [float(x) for x in sys.argv[3].split()]
front = {int(x) for x in sys.argv[4].split()}
clean = {}
for line in sys.argv[5].splitlines():
    run, cs = line.split("|")
    clean[run.strip()] = [int(x) for x in cs.split()]
Q, kelsqlat, bottom = 650.77, 2.0, -4.0

def stat(d, name):
    lines = open(f"{d}/{name}.stat").read().splitlines()[3:]
    return [[float(x) for x in l.split()[4:4 + cells]] for l in lines]

ok = True
def check(good, text):
    global ok
    if not good:
        print("FAIL:", text)
        ok = False

base = {}
for run in clean:
    qd, qi, qb, sb2, gw = (stat(run, x) for x in ("qd", "qi", "qb", "sb2", "gwstand"))
    rows = len(qd)
    check(rows == 24 * 20, f"{run}: {rows} statistics rows")
    last = range(rows - 24 * last_days, rows)
    shares = []
    for c in range(cells):
        P = rain[c]
        residual = max(abs(P - qd[t][c] - qi[t][c] - qb[t][c] - (sb2[t][c] - sb2[t - 1][c])) for t in range(1, rows))
        # Each value of the statistics carries 6 (sb2: 5) decimals.
        check(residual <= 1.2e-5 + 1e-9, f"{run} cell {c + 1}: balance residual {residual} mm")
        shares.append(100 * sum(qd[t][c] + qi[t][c] for t in last) / (P * len(last)))
    print(run, "runoff share of the rain over the last days (%):", " ".join(f"{s:.2f}" for s in shares))
    for n in clean[run]:
        c = n - 1
        P = rain[c]
        table = max(kelsqlat * math.log(P / Q), bottom)
        runoff = max(qd[t][c] + qi[t][c] for t in last)
        check(runoff == 0.0, f"{run} cell {n}: runoff {runoff} mm in a step of the last days")
        if n in front:
            continue
        flow = sum(qb[t][c] for t in last) / len(last)
        check(abs(flow - P) <= 0.01 * P, f"{run} cell {n}: baseflow {flow} mm/h, rain {P}")
        # A law balancing the rain inside the column withdraws a metre of
        # table an hour at ksat 1e-4 (0.5 x ksat): its table swings about d*
        # from step to step, so only a table at the bottom is checked.
        if table == bottom:
            far = max(abs(gw[t][c] - table) for t in last)
            check(far <= 0.01, f"{run} cell {n}: table {far} m from {table}")
        base.setdefault(n, {})[run] = flow
for n, flows in base.items():
    v = list(flows.values())
    check(max(v) - min(v) <= 0.01 * max(v), f"cell {n}: baseflow over the sub-step counts {flows}")
sys.exit(0 if ok else 1)
PY
finish
