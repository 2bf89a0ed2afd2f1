#!/bin/bash
# The lake of the small assimilation example (3 x 3 cells of 1 km, the
# reservoir of subbasin 2) taken from the ponding on its cells (lake
# "readgrids" 1), started at every hour from 1 to 13 of 1 January for three
# hourly steps: cold (the soil model's own start state) on 1 and 2
# instances, and warm from the state of a run over hours 1-2 (at 3 to 5 h). Every row of
# the lake's balance table closes: its error column is 0 to rounding and its
# volume changes by dV, except in the rows of the hours whose observed level
# the data assimilation imposes (its change is booked as the error there).
# A cold start at 3 to 5 h begins on a frozen surface that lets no ponding
# water into the soil; the exchange with the ground once read the column's
# baseflow in its place and booked -3.24e9 m3 each hour.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
EXAMPLE="$SRC/examples/small/assimilation.txt"
STATE="theta.stack hh.stack hgeo.stack gw.asc gwtheta.asc gwlevel.asc pond.asc baseflow.asc temper.stack se.stack storage.txt_0"

# prepare <dir> <start hour> <end hour>: the example's inputs and its control
# file run.txt over those hours of 1 January, the lake read from its cells,
# the state grids written at the end as double binary grids.
rm -rf inputs && mkdir inputs
/usr/bin/python3 "$SRC/examples/tools/make_small_examples.py" assimilation inputs >/dev/null || fail "inputs not written"
prepare() {
    rm -rf "$1" && cp -r inputs "$1"
    sed -e 's/^0        readgrids: the lake starts at its V0/1        readgrids: the lake from its cells/' \
        -e "/^\[model_time\]/,/^\[/{s/^1     start hour/$(printf '%-6s' "$2")start hour/
                                    s/^24    end hour/$(printf '%-6s' "$3")end hour/
                                    s/^3     end day/1     end day/}" \
        -e 's/^60       minutes to the end of the interval/&\nWriteAsciiGrids = 0\nWriteDoubleGrids = 1/' \
        -e '/^\(theta\.stack\|hh\.stack\|hgeo\.stack\|gw\.asc\|gwtheta\.asc\|gwlevel\.asc\|pond\.asc\|baseflow\.asc\|temper\.stack\|se\.stack\)$/{n;s/^0$/3/}' \
        "$EXAMPLE" >"$1/run.txt"
    grep -q '^1        readgrids' "$1/run.txt" && grep -q "^$2 *start hour" "$1/run.txt" ||
        { fail "$1: the control file's edits did not take"; return 1; }
}

# check <dir> <start hour>: three rows from the start hour on, each closing
# outside the hours of an observed level.
check() {
    local observed
    observed=$(awk '$1 == 2000 && $2 == 1 && $3 == 1 { printf " %d ", $4 }' "$1/level.txt")
    # Columns: 4 hour, 7 V, 17 QGW, 26 dV, 32 Err (m3). The table prints six
    # digits of V.
    awk -F'\t' -v first="$2" -v obs="$observed" -v d="$1" '$1 ~ /^ *2000/ {
            n++
            if ($4 != first + n - 1) { print d ": row " n " at hour " $4; bad++ }
            if (index(obs, " " ($4 + 0) " ") == 0) {
                e = $32 < 0 ? -$32 : $32
                if (e > 1e-3) { print d ": hour " $4 ": Err " $32 ", QGW " $17; bad++ }
                t = 1e-5 * (v > $7 ? v : $7) + 1e-3
                if (n > 1 && (($7 - v) - $26 > t || $26 - ($7 - v) > t)) {
                    print d ": hour " $4 ": V moved by " $7 - v ", dV " $26; bad++ }
            }
            v = $7
        } END { exit bad > 0 || n != 3 }' "$1/res1.txt" || fail "$1: the lake table does not close"
}

for h in $(seq 1 13); do
    for np in 1 2; do
        d=cold${h}_np$np
        prepare "$d" "$h" $((h + 2)) || continue
        run_to_end "$d" "$np"
        check "$d" "$h"
    done
    cmp -s "cold${h}_np1/res1.txt" "cold${h}_np2/res1.txt" || fail "start hour $h: res1.txt differs between 1 and 2 instances"
done

# Warm: the state of hours 1-2 read at the start hours where a cold start
# meets the frozen surface.
prepare first 1 2 && run_to_end first 1
for h in 3 4 5; do
    d=warm$h
    prepare "$d" "$h" $((h + 2)) || continue
    sed -i 's/^0        read control parameter for storage grids/1        read control parameter for storage grids/' "$d/run.txt"
    for f in $STATE; do
        if [ -s "first/$f" ]; then cp "first/$f" "$d/"; else fail "first part wrote no $f"; fi
    done
    run_to_end "$d" 1
    check "$d" "$h"
    # The lake starts from the ponding the first part ended with.
    awk -F'\t' '$1 ~ /^ *2000/ { v = $7 } END { print v }' first/res1.txt >first.v
    awk -F'\t' -v v0="$(cat first.v)" '$1 ~ /^ *2000/ { d = $7 - $26 - v0; exit !(d < 1e-5 * v0 && -d < 1e-5 * v0) }' "$d/res1.txt" ||
        fail "$d: the lake did not start from the volume the first part ended with ($(cat first.v) m3)"
done
finish
