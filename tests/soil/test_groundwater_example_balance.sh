#!/bin/bash
# The aquifer of the groundwater example (examples/upper_sure_groundwater.txt)
# closes from what the program writes, on one and on two instances: its
# first ten days from the start heads of examples/tools/make_groundwater_grids.py,
# with the grids written every day as double binary grids (ASCII grids hold
# six significant digits, a millimetre of a head of 300 m): the heads of
# both layers and their start heads, the balance grids, the soil model's
# "baseflow" (what layer 1 released, which the columns give in the next
# step) and the storage coefficient of layer 1, which the soil model
# rewrites every step (a standard grid, written by its write code).
# tests/soil/example_aquifer_balance.py checks every day: the free cells'
# balance grids near 0, layer 1's release equal to baseflow x dt, layer 2's
# gain from heads x storage coefficients equal to layer 1's release plus
# the fixed head's water plus the balances; and over the days that the
# water balance tool sees, the water the columns gave the aquifer (the
# tool's difference) equal to what layer 1 asked of them, within the
# tables' rounding. It prints what stays in no output: what the columns did
# not give as asked, and the groundwater crossing a subbasin's border. Both
# runs write the same bytes.
# The same over the first 45 days (to 14 February): from late January on
# the river cells' columns exchange water with the rivers through more
# layers in some passes of a water step than in others, and what they lose
# or gain through the river bed must be what qb.stat and gwin.stat book (and
# the routing receives), else the tool's difference misses it (1.4 mm in
# subbasin 7 when the layers reached by an earlier pass were left as it
# set them). Only the tables are compared between the two runs here.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
EXAMPLES="$SRC/examples"

# prepare <dir> <last day>[/<month>]: the example's grids, its groundwater
# grids and its control file from 1 January 2001 to that day with the daily
# double grids.
prepare() {
    local d=$1
    groundwater_example "$d" 1 "$2" \
        -e 's/^WriteAsciiGrids = 1$/WriteAsciiGrids = 0\nWriteDoubleGrids = 1/' \
        -e 's|^\(\$gwgrids//gw_s_1\.asc gw_storage_coeff_1 0\)$|\1 writecode = 2|' \
        -e '/^\[unsatzon_model\]/,/^\[/{/^baseflow\.asc$/{n;s/^20 .*/2/}}' \
        -e '/^\[groundwater_flow\]/,/^\[/{/^\$gwgrids\/\/heads[12]\.asc$/{n;s/^63$/2/};/^balance[12]\.asc$/{n;s/^0$/2/}}' ||
        return 1
    # The period, the grid form and the six write codes.
    [ "$(diff "$EXAMPLES/upper_sure_groundwater.txt" "$d/short.txt" | grep -c '^>')" -eq 12 ] ||
        { fail "$d: the control file's edits did not all take"; return 1; }
}

# The period (last day, days) and the name of its runs.
for period in "10 10 run" "14/2 45 long"; do
    read -r last days name <<<"$period"
    for np in 1 2; do
        d=$name$np
        prepare "$d" "$last" || continue
        (
            cd "$d" && OMP_NUM_THREADS=2 timeout "${RUN_TIMEOUT:-900}" "$MPIRUN" --oversubscribe --bind-to none \
                -x OMP_NUM_THREADS -np "$np" "$PROGRAM" short.txt >out.txt 2>&1 </dev/null &&
                grep -qF "reached end of simulation sucessfully" out.txt && ! grep -qF "FATAL" out.txt
        ) || { fail "$d failed: $(tail -n 5 "$d/out.txt" | tr '\n' ' ')"; continue; }
        [ "$(ls "$d"/balance2_2001????.2400 | wc -l)" -eq "$days" ] || fail "$d: not one balance grid a day"
        closed=1
        /usr/bin/python3 "$SRC/tests/soil/example_aquifer_balance.py" "$d" "$EXAMPLES/grids" >"$d.balance" ||
            { closed=0; fail "$d: the aquifer does not close: $(cat "$d.balance")"; }
        cat "$d.balance"
        mkdir -p "cmp$d"
        cp "$d"/*.stat "cmp$d/"
        if [ "$name" = run ]; then
            mkdir -p "cmp$d/gwgrids"
            cp "$d"/*_200101??.2400 "cmp$d/"
            cp "$d"/gwgrids/*_200101??.2400 "cmp$d/gwgrids/"
        elif [ "$closed" = 1 ]; then
            # 45 days of eight grids, some 55 MB a run.
            rm -f "$d"/*_2001????.2400 "$d"/gwgrids/*_2001????.2400
        fi
    done
done
# 10 days of balance1, balance2 and baseflow, of four head grids and of S1,
# and the tables; the tables of the long runs.
expect_same_outputs cmprun1 cmprun2 100
expect_same_outputs cmplong1 cmplong2 20

finish
