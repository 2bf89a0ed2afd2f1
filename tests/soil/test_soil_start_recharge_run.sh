#!/bin/bash
# The groundwater recharge of the first hour after a derived start state,
# through the program on the irrigation example (examples/small, a day of
# it, without evapotranspiration so that the soil's tables balance by
# themselves). Its start state comes from the groundwater distance of
# gw.asc (read control 2); the columns are 2 m deep, so a table given at
# 10 or 20 m lies below them, and the column's own table, found after the
# first water step, stands at their bottom. That first move of the table
# is the start state settling, not water crossing it: booked as a flow it
# made 5 mm of recharge at 2 m, 88 at 10 m and 107 at 20 m in the first
# hour, 12 times what the loam can pass in an hour. Without water reaching
# the table the recharge of the first hour is at most what left as
# baseflow, and no hour books a spike afterwards. The storage table must
# still close: from the second hour on the change of the soil water is
# infiltration (the plot's irrigation) less baseflow and interflow. The
# statistics are the same bytes on 1 and 2 instances.
source "$(dirname "$0")/../e2e/e2e_lib.sh"

prepare() {
    rm -rf run && mkdir run
    /usr/bin/python3 "$SRC/examples/tools/make_small_examples.py" irrigation run >/dev/null || fail "inputs"
    sed -e 's/^31    end day/1     end day/' \
        -e 's/^\(pt[01].asc pot_transpiration[01] .*\)defaultValue = 0.2$/\1defaultValue = 0/' \
        -e 's/^\(gwn\|sb2\|qb\|qi\|infilt\)\.stat 0$/\1.stat 2001/' \
        "$SRC/examples/small/irrigation.txt" >run/run.txt
    [ "$(grep -c '^\(gwn\|sb2\|qb\|qi\|infilt\)\.stat 2001$' run/run.txt)" -eq 5 ] || fail "statistics not switched on"
    [ "$(grep -c 'pot_transpiration[01] .*defaultValue = 0$' run/run.txt)" -eq 2 ] || fail "transpiration not off"
    grep -q '^2 .*read control' run/run.txt || fail "start state not derived from gw.asc"
    # The start depth of the table everywhere.
    awk -v d="$1" 'NR <= 6 { print; next } { for (i = 1; i <= NF; i++) $i = -d; print }' run/gw.asc >run/gw.tmp &&
        mv run/gw.tmp run/gw.asc
}

check() {
    /usr/bin/python3 - run <<'PY' || fail "$what: recharge or balance wrong"
import sys
d = sys.argv[1]
def table(name):
    rows = [l.split("\t") for l in open(f"{d}/{name}").read().splitlines()[3:]]
    assert len(rows) == 24, f"{name}: {len(rows)} rows"
    return [[float(v) for v in r[4:6]] for r in rows]
gwn, qb, qi, infilt, sb2 = (table(f"{n}.stat") for n in ("gwn", "qb", "qi", "infilt", "sb2"))
bad = 0
for z in range(2):
    if abs(gwn[0][z]) > qb[0][z] + 1e-5:
        print(f"subbasin {z + 1}: recharge {gwn[0][z]} mm in hour 1 with {qb[0][z]} mm of baseflow")
        bad += 1
    for h in range(1, 24):
        if abs(gwn[h][z]) > 0.01:
            print(f"subbasin {z + 1}, hour {h + 1}: recharge {gwn[h][z]} mm")
            bad += 1
        change = sb2[h][z] - sb2[h - 1][z]
        flows = infilt[h][z] - qb[h][z] - qi[h][z]
        # 5 decimals in the storage table, 6 in the others
        if abs(change - flows) > 3e-5:
            print(f"subbasin {z + 1}, hour {h + 1}: soil water changed by {change} mm, the flows say {flows}")
            bad += 1
# The plot (subbasin 1) is watered, the other is not.
if not (infilt[5][0] > 1 and infilt[5][1] == 0):
    print(f"irrigation not seen: {infilt[5]}")
    bad += 1
sys.exit(1 if bad else 0)
PY
}

for depth in 2 10 20; do
    for np in 1 2; do
        what="table at $depth m, $np instance(s)"
        prepare "$depth"
        cd run && run "$np" run.txt
        cd .. && mv run/out.txt out.txt
        expect_status 0 "$what"
        expect_text "reached end of simulation sucessfully" "$what"
        check
        mkdir -p "cmp-$depth-$np"
        cp run/*.stat "cmp-$depth-$np/"
        rm -rf "run-$depth-$np" && mv run "run-$depth-$np"
    done
    expect_same_outputs "cmp-$depth-1" "cmp-$depth-2" 8
done

finish
