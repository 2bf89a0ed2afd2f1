#!/bin/bash
# The glacier example of examples/small/ with dynamic glaciers (Glacier-Method
# 11) over the glacier year's turn on 30 September: 15 September to 15
# October, the last days of September cold and snowy so that the glaciers
# carry fresh snow into the turn, October from a small series of its own.
# At the turn the snow on the glaciers becomes firn, the lowest firn level
# becomes ice and the extents change. The water balance of both subbasins
# and the catchment closes with examples/tools/water_balance.py --check; the
# snow cover's own tables see the stores before the turn and weigh the
# outflow of the snow cover by the whole cell, so the program writes the
# snow and firn after the turn, the firn made ice and the outflow of the
# part without glacier beside them. Same bytes on 1, 2 and 3 instances.
source "$(dirname "$0")/e2e_lib.sh"
EXAMPLES="$SRC/examples"

# setup <dir>
setup() {
    local d=$1
    rm -rf "$d"
    /usr/bin/python3 "$EXAMPLES/tools/make_small_examples.py" glacier "$d" || fail "$d: inputs not written"
    # The ice glacier (code 1, subbasin 1) and the firn field (code 2,
    # subbasin 2) of the static example; their lowest cells covered in part.
    awk 'NR <= 6 { print; next }
         { for (i = 1; i <= NF; i++) $i = ($i == 1 || $i == 2) ? ((NR == 9 || (NR == 8 && i == 4)) ? 0.6 : 1) : ($i == -9999 ? -9999 : 0)
           print }' "$d/glacier.asc" >"$d/share.asc"
    awk 'NR <= 6 { print; next }
         { for (i = 1; i <= NF; i++) $i = ($i == 1 || $i == 2) ? $i : -9999; print }' "$d/glacier.asc" >"$d/codes.asc"
    # 25 to 30 September cold with snow; October cooling from +2 to -4
    # degrees with snow every fourth day.
    local f
    for f in snow_stations.txt snow_precipitation.txt; do
        awk -v what="$f" '
            $1 == 2001 && $2 == 9 && $3 >= 25 { $5 = (what ~ /stations/) ? -3 : ($3 % 2 ? 9 : 0) }
            { print }
            END { for (d = 1; d <= 31; d++)
                      printf "2001 10 %d 24 %s\n", d, (what ~ /stations/) ? sprintf("%.2f", 2 - 0.2 * d + (d % 3 - 1)) : (d % 4 ? "0.0" : "7.5") }' \
            "$d/$f" >"$d/$f.new" && mv "$d/$f.new" "$d/$f"
    done
    sed -e '/^\[model_time\]/,/^\[/{s/^1     start day/15    start day/;s/^5     start month/9     start month/;s/^30    end day/15    end day/;s/^9     end month/10    end month/}' \
        -e '/^\[standard_grids\]/,/^\[/{s/^4$/5/;s/^glacier.asc ice_firn 0$/share.asc GlacierizedCells 0\ncodes.asc GlacierCodes 0/}' \
        -e '/^\[ice_firn\]/,/^\[/s/^1        Glacier-Method/11       Glacier-Method/' \
        "$EXAMPLES/small/glacier.txt" >"$d/glacier.txt"
    # The items of the dynamic glaciers after the glacier runoff's table:
    # three firn levels above 2900 m (1.8 mm per metre each), the turn on
    # 30 September, new glaciers from packs above 600 mm.
    cat >"$d/dynamic.txt" <<'EOF'
qsgl.stat 2001
0        read grid parameter
3 2900 1.8
30 9
28.5 1.36 4 1
firnstack.asc
0
firn.stat 2001
gmb.asc
0
gmbold.asc
0
gmb1.stat 2001
gmb2.stat 2001
1.0      global debris scaling
noglac.stat 2001
gsolid.asc
0
gliquid.asc
0
gtotal.asc
0
gsnowmelt.asc
0
gsurftemp.asc
0
gsnowtemp.asc
0
gsnowevap.asc
0
600 0.25
EOF
    sed -i -e '/^qglac.stat 2001$/r '"$d/dynamic.txt" "$d/glacier.txt"
    rm "$d/dynamic.txt"
}

# go <dir> <instances>: one thread per instance unless OMP_THREADS says
go() {
    (
        cd "$1" || exit 1
        OMP_NUM_THREADS=${OMP_THREADS:-1} run "$2" glacier.txt
        mv out.txt ../out.txt
        exit $status
    )
    status=$?
    cp out.txt "$1.out"
    expect_status 0 "$1"
    expect_text "reached end of simulation sucessfully" "$1"
    expect_no_text "FATAL" "$1"
}

setup dynamic1
go dynamic1 1
d=dynamic1
for f in firn_stores_.stat firn_toice_.stat noglac_outflow_.stat firn.stat qice.stat qglac.stat; do
    [ -s "$d/$f" ] || fail "no $f"
done
# data rows: date, then subbasin 1, subbasin 2, catchment
value() { awk -F'\t' -v m="$2" -v day="$3" -v k="$4" '$1 == 2001 && $2 + 0 == m && $3 + 0 == day { print $(4 + k) }' "$d/$1"; }
[ "$(awk -F'\t' '$1 == 2001' "$d/firn_toice_.stat" | wc -l)" -eq 31 ] || fail "not one row per day from 15 September to 15 October"
# The firn turns into ice on 30 September only: the lowest of the three
# levels, (h - 2900 m) * 1.8 mm, which the melt since 15 September (from the
# top level down) did not reach, over the glacier's share of each cell. By
# hand: subbasin 1 (11 cells) 540 + 396 + 540 + 396 + 0.6 * 360 = 2088 mm,
# subbasin 2 (11 cells) 540 + 396 + 0.6 * 540 = 1260 mm.
awk -F'\t' '$1 == 2001 && !($2 + 0 == 9 && $3 + 0 == 30) && ($5 != 0 || $6 != 0 || $7 != 0) { exit 1 }' "$d/firn_toice_.stat" ||
    fail "firn turned into ice on another day than 30 September"
[ "$(value firn_toice_.stat 9 30 1) $(value firn_toice_.stat 9 30 2) $(value firn_toice_.stat 9 30 3)" = "189.81818 114.54545 152.18182" ] ||
    fail "firn turned into ice: $(value firn_toice_.stat 9 30 1) $(value firn_toice_.stat 9 30 2) $(value firn_toice_.stat 9 30 3), by hand 189.81818 114.54545 152.18182"
# The snow of 25 to 30 September lay on the glaciers at the turn: the firn
# table of 1 October holds it as a new top level, so the firn grew.
for k in 1 2; do
    awk -v before="$(value firn.stat 9 30 $k)" -v after="$(value firn.stat 10 1 $k)" -v ice="$(value firn_toice_.stat 9 30 $k)" \
        'BEGIN { exit !(after > before - ice) }' || fail "subbasin $k: the glacier's snow did not become firn"
done
# The part without glacier weighs the cover's outflow less than the
# snow cover's own table, which counts the whole of every cell.
awk -F'\t' '$1 == 2001 { a += $7 } END { print a }' "$d/outflow.stat" >"$d.a"
awk -F'\t' '$1 == 2001 { b += $7 } END { print b }' "$d/noglac_outflow_.stat" >"$d.b"
awk -v a="$(cat "$d.a")" -v b="$(cat "$d.b")" 'BEGIN { exit !(b > 0 && b < a) }' ||
    fail "outflow without glacier $(cat "$d.b"), of whole cells $(cat "$d.a")"
# The balance closes beyond the rounding of the tables; without the new
# tables it did not (the firn made ice was counted as water held).
/usr/bin/python3 "$EXAMPLES/tools/water_balance.py" --check 1e-6 "$d" >"$d.balance" ||
    fail "water balance: $(cat "$d.balance")"
/usr/bin/python3 "$EXAMPLES/tools/water_balance.py" "$d" >"$d.summary" || fail "no summary"
grep -q "firn turned into ice at the yearly turn, out (firn_toice_.stat)" "$d.summary" ||
    fail "the summary does not name the firn made ice"

# The same tables on 2 instances and on 3 with 2 threads each.
for run in "2 1" "3 2"; do
    set -- $run
    setup "dynamic_$1"
    OMP_THREADS=$2 go "dynamic_$1" "$1"
    for f in firn_stores_.stat firn_toice_.stat noglac_outflow_.stat firn.stat qglac.stat; do
        cmp -s "dynamic1/$f" "dynamic_$1/$f" || fail "$f differs on 1 and $1 instances"
    done
done

finish
