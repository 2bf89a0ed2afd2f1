#!/bin/bash
# The lake of the small assimilation example (3 x 3 cells, the reservoir of
# subbasin 2) over three days of hourly steps with the evapotranspiration
# model off and the data assimilation off: the balance table books no
# evaporation, since the lake loses none, and its volume changes by the
# booked terms alone (Err near 0), on 1 and 2 instances with the same table.
source "$(dirname "$0")/../e2e/e2e_lib.sh"

for np in 1 2; do
    d=et_off_np$np
    rm -rf "$d" && mkdir "$d"
    /usr/bin/python3 "$SRC/examples/tools/make_small_examples.py" assimilation "$d" || fail "$d: inputs not written"
    sed -e '/^\[data_assimilation\]$/{n;s/^1        flow control/0        flow control/}' \
        "$SRC/examples/small/assimilation.txt" >"$d/run.txt"
    grep -A1 '^\[evapotranspiration\]$' "$d/run.txt" | grep -qx 0 || fail "$d: evapotranspiration not off"
    run_to_end "$d" "$np"
    [ -s "$d/res1.txt" ] || { fail "$d: no balance table"; continue; }
    # Columns: V 7, dV 26, ETR 20, Err 32 (m3); 72 hourly rows.
    check=$(awk -F'\t' '$1 ~ /^ *2000/ {
            n++
            if ($20 != 0) etr++
            e = $32 < 0 ? -$32 : $32
            if (e > 1e-3) bad++
            # The table prints six digits of V.
            t = 1e-5 * (v > $7 ? v : $7)
            if (n > 1 && (($7 - v) - $26 > t || $26 - ($7 - v) > t)) moved++
            v = $7
        } END { printf "%d %d %d %d", n, etr, bad, moved }' "$d/res1.txt")
    [ "$check" = "72 0 0 0" ] || fail "$d: rows, rows with ETR, rows with Err, rows whose V change is not dV: $check"
done
cmp -s et_off_np1/res1.txt et_off_np2/res1.txt || fail "res1.txt differs between 1 and 2 instances"
finish
