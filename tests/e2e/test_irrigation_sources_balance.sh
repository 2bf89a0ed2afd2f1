#!/bin/bash
# Irrigation from the reservoir and from the lake of a subbasin, closed by
# examples/tools/water_balance.py --check (the river and groundwater sources
# are closed in test_small_examples.sh). The assimilation example's first
# day: its subbasin 2 holds a reservoir of 3 x 3 cells; the seven cells of
# subbasin 2 beside it are a plot watered from surface water, 24 mm on 1
# January (1 mm an hour), which the subbasin's reservoir pays first. The
# precipitation table is the statistic of the grid "precipitation", to which
# the irrigation adds its water: the balance takes what fell as that less
# the irrigation tables (counted twice, the lake case was 10.12 mm open).
# - lake: the reservoir is a lake kept as the ponding on its cells (the
#   example as it is, its level imposed at hour 6): what the plot receives
#   leaves the lake's ponding through the lake's table (Irrig), and comes in
#   through the irrigation table: the subbasin loses nothing by it;
# - reservoir: lakes off and no assimilation, the reservoir is the routing's
#   alone: the plot's water comes from outside the subbasin's columns.
source "$(dirname "$0")/e2e_lib.sh"
EXAMPLES="$SRC/examples"

# prepare <dir> <sed script>
prepare() {
    local d=$1
    rm -rf "$d"
    /usr/bin/python3 "$EXAMPLES/tools/make_small_examples.py" assimilation "$d" || fail "$d: inputs not written"
    printf 'ncols 8\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 1000\nnodata_value -9999\n%s\n%s\n%s\n%s\n' \
        "0 0 0 0 1 1 1 1" "0 0 0 0 1 0 0 0" "0 0 0 0 1 0 0 0" "0 -9999 0 0 1 0 0 0" >"$d/irrcodes.asc"
    sed -e '/^\[model_time\]/,/^\[/s/^3     end day/1     end day/' \
        -e '/^0        no irrigation$/{N;s/.*\n\(60 .*\)/1        irrigation on\n\1\nirr_gw.stat 2001 groundwater\nirr_sw.stat 2001 surface water\n[irrigation_table]\n1 plots\n1 plot 1 2 30 50\n1\n1 1 24/}' \
        -e 's/^ie0.asc interception_evaporation0/irrcodes.asc irrigation_codes fillcode = 0 readcode = 1 defaultValue = 0\n&/' \
        -e '/^\[standard_grids\]/{n;s/^15$/16/}' \
        -e "$2" "$EXAMPLES/small/assimilation.txt" >"$d/$d.txt"
    grep -q '^irrcodes.asc irrigation_codes' "$d/$d.txt" && grep -q '^1 1 24$' "$d/$d.txt" || fail "$d: irrigation not set"
}

# go <dir>
go() {
    (
        cd "$1" || exit 1
        OMP_NUM_THREADS=1 run 1 "$1.txt"
        mv out.txt ../out.txt
        exit $status
    )
    status=$?
    cp out.txt "$1.out"
    expect_status 0 "$1"
    expect_text "reached end of simulation sucessfully" "$1"
    expect_no_text "FATAL" "$1"
}

# column <file> <n>: field n of the data rows of a table.
column() { awk -F'\t' -v n="$2" '$1 + 0 > 1000 { print $n + 0 }' "$1"; }

prepare lake ''
prepare reservoir 's/^1        lakes on/0        lakes off/; /^\[data_assimilation\]/{n;s/^1        flow control/0        flow control/}'
grep -q '^0        lakes off' reservoir/reservoir.txt || fail "reservoir: lakes not off"
for d in lake reservoir; do
    go "$d"
    # 24 mm over the plot's 7 of subbasin 2's 16 cells: 10.5 mm over the
    # subbasin, 7/16 mm every hour (the table's rounding aside), none in
    # subbasin 1 and none from groundwater.
    column "$d/irr_sw.stat" 6 | awk '{ s += $1; if ($1 < 0.4375 - 0.005 || $1 > 0.4375 + 0.005) bad = 1 }
                                     END { exit bad || NR != 24 || s < 10.5 - 0.12 || s > 10.5 + 0.12 }' ||
        fail "$d: not 7/16 mm an hour over subbasin 2: $(column "$d/irr_sw.stat" 6 | head -3 | tr '\n' ' ')"
    column "$d/irr_sw.stat" 5 | awk '$1 != 0 { exit 1 }' || fail "$d: water on subbasin 1"
    column "$d/irr_gw.stat" 6 | awk '$1 != 0 { exit 1 }' || fail "$d: groundwater used"
    # The reservoir pays it: 1 mm an hour over 7 km2 is 7000 m3 (Irrig,
    # field 14 of its table), every hour.
    column "$d/res1.txt" 14 | awk '$1 != 7000 { bad = 1 } END { exit bad || NR != 24 }' ||
        fail "$d: the reservoir did not pay 7000 m3 every hour: $(column "$d/res1.txt" 14 | head -3 | tr '\n' ' ')"
    /usr/bin/python3 "$EXAMPLES/tools/water_balance.py" --check 1e-6 "$d" >"$d.balance" ||
        fail "$d: water balance: $(cat "$d.balance")"
    /usr/bin/python3 "$EXAMPLES/tools/water_balance.py" "$d" >"$d.summary" || fail "$d: no summary"
    grep -q "irrigation or river water, a transfer in (irr_sw.stat)" "$d.summary" || fail "$d: the irrigation is not named"
    grep -q "precipitation P (precipitation.stat less irr_gw.stat less irr_sw.stat)" "$d.summary" ||
        fail "$d: the irrigation is not taken off the precipitation grid's table"
done
# The lake kept as ponding: its loss to the plot is booked from its table.
grep -q "the lake's gain from the channel routing and the data assimilation" lake.summary ||
    fail "lake: the lake's exchange is not counted"
grep -q "the lake's gain from the channel routing" reservoir.summary &&
    fail "reservoir: a lake's exchange counted without a lake"

finish
