#!/bin/bash
# HAMON evapotranspiration on the small lake example (data/hamon_lake.txt):
# the real evapotranspiration reaches the soil, the lake and the written
# grids. Before, the example's stand-ins for the grids this model computes
# ("pot_transpiration1", "real_transpiration0" and the like, read as
# standard grids for its runs without the model) stood first in the grid
# table: the soil model and the lake took them, got no demand, and the real
# evapotranspiration was 0 on every cell while the potential was some
# 0.045 mm/h, and the lake's table booked ETR 0. Such a stand-in now stops
# the run naming the control file's line and the grid.
#
# Without stand-ins, at 13:00 on 1 January: every cell evaporates, none
# above its potential (layer 1 carries the cell's whole HAMON demand); the
# nine lake cells evaporate at the potential (the open-water factor is 1),
# and the lake's table books their sum (mm x 1000 m3 per cell) as ETR. The
# volume changes by dV and Err is near 0 in every row of the three days,
# also once the lake has shrunk and its shallow cells pay part of their
# demand from the soil column (that part comes back out of the lake as
# infiltration, booked with the ground's exchange; the whole cell's
# transpiration booked as ETR left Err at +52 to +190 m3 an hour on days 2
# and 3). 1 and 2 instances give the same bytes.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
DATA="$SRC/tests/landsurface/data"
STEP=20000101.1300

# prepare <dir>: the example's inputs, the stations 15 K warmer (HAMON
# needs only the temperature; January at the example's 0 deg C gives
# almost no demand), the control file.
prepare() {
    rm -rf "$1" && mkdir "$1"
    /usr/bin/python3 "$SRC/examples/tools/make_small_examples.py" assimilation "$1" >/dev/null ||
        fail "$1: inputs not written"
    awk 'NR > 5 { $5 += 15; $6 += 15 } { print }' "$1/step_stations.txt" >"$1/warm.txt" &&
        mv "$1/warm.txt" "$1/step_stations.txt"
    cp "$DATA/hamon_lake.txt" "$1/run.txt"
}

# grid <file>: the values of a binary grid, row by row, one line a row.
grid() {
    /usr/bin/python3 - "$1" <<'EOF'
import struct, sys
b = open(sys.argv[1], 'rb').read()
v = struct.unpack('<%df' % (len(b) // 4), b)
nc, nr = int(v[0]), int(v[1])
h = len(v) - nc * nr
for r in range(nr):
    print(' '.join('%.9g' % x for x in v[h + r * nc:h + (r + 1) * nc]))
EOF
}

# A stand-in of a computed grid stops the run at its start.
prepare standin
sed -i -e '/^\[standard_grids\]$/{n;s/^9$/10/}' \
    -e 's/^\(ie0\.asc interception_evaporation0 .*\)$/\1\nrt1.asc real_transpiration1 fillcode = 0 readcode = 0 defaultValue = 0/' \
    standin/run.txt
grep -q '^rt1\.asc real_transpiration1 ' standin/run.txt || fail "standin: grid not added"
line=$(grep -n '^rt1\.asc real_transpiration1 ' standin/run.txt | cut -d: -f1)
(
    failures=0
    cd standin || exit 1
    run 1 run.txt
    expect_status 17 "stand-in"
    expect_text "FATAL: error in control file \"run.txt\", line $line, grid real_transpiration1: the evapotranspiration model computes real_transpiration1" "stand-in"
    exit "$failures"
) || fail "stand-in case (see standin/out.txt)"

for np in 1 2; do
    d=np$np
    prepare "$d"
    (
        failures=0
        cd "$d" || exit 1
        OMP_NUM_THREADS=1 run "$np" run.txt
        expect_status 0 "$d"
        expect_text "reached end of simulation sucessfully" "$d"
        exit "$failures"
    ) || { fail "run $d (see $d/out.txt)"; continue; }
done

d=np1
for f in pot_transpiration_Layer_1_$STEP real_evapotranspiration_$STEP res1.txt; do
    [ -s "$d/$f" ] || fail "$d: no $f"
done
lakes=$(awk 'NR > 6' "$d/soil_lakes.asc")
check=$(paste -d' ' <(grid "$d/pot_transpiration_Layer_1_$STEP") <(grid "$d/real_evapotranspiration_$STEP") \
        <(echo "$lakes") | awk '{
        n = (NF) / 3
        for (c = 1; c <= n; c++) {
            p = $c; e = $(c + n); lake = $(c + 2 * n)
            if (p == -9999) continue
            cells++
            if (e <= 0) zero++
            if (e > p * (1 + 1e-6)) above++
            if (lake != -9999) { lakeCells++; sum += e; if (e != p) short++ }
        }
    } END { printf "%d %d %d %d %d %.6g", cells, zero, above, lakeCells, short, sum * 1000 }')
set -- $check
[ "$1 $2 $3 $4 $5" = "31 0 0 9 0" ] ||
    fail "cells, cells without real ET, cells above the potential, lake cells, lake cells below the potential: $check"
lakeEtr=$6
# Columns: V 7, ETR 20 (m3), dV 26, Err 32; the 72 hourly rows of 1 to 3
# January.
table=$(awk -F'\t' '$1 ~ /^ *2000/ {
        n++
        if ($20 > 0) etr++
        if ($2 == 1 && $3 == 1 && $4 == 13) at13 = $20
        e = $32 < 0 ? -$32 : $32
        if (e > 1e-3) bad++
        t = 1e-5 * (v > $7 ? v : $7)
        if (n > 1 && (($7 - v) - $26 > t || $26 - ($7 - v) > t)) moved++
        v = $7
    } END { printf "%d %d %d %d %s", n, etr, bad, moved, at13 }' "$d/res1.txt")
set -- $table
[ "$1 $3 $4" = "72 0 0" ] || fail "rows, rows with Err, rows whose V change is not dV: $table"
[ "$2" -ge 18 ] || fail "the lake evaporated in $2 of 72 hours only"
[ "$5" = "$lakeEtr" ] || fail "ETR of 13:00 on 1 January: booked $5 m3, the lake cells' real ET $lakeEtr m3"

for run_dir in np1 np2; do
    rm -rf "$run_dir.out" && mkdir "$run_dir.out"
    cp "$run_dir"/res1.txt "$run_dir"/*.stat "$run_dir"/real_evapotranspiration_*.* "$run_dir"/pot_transpiration_*.* \
        "$run_dir"/real_evaporation_*.* "$run_dir.out/" 2>/dev/null
done
expect_same_outputs np1.out np2.out 300
finish
