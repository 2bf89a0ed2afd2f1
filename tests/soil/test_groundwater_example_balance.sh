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
source "$(dirname "$0")/../e2e/e2e_lib.sh"
EXAMPLES="$SRC/examples"

# prepare <dir>: the example's grids, its groundwater grids and its control
# file for 1 to 10 January 2001 with the daily double grids.
prepare() {
    local d=$1
    groundwater_example "$d" 1 10 \
        -e 's/^WriteAsciiGrids = 1$/WriteAsciiGrids = 0\nWriteDoubleGrids = 1/' \
        -e 's|^\(\$gwgrids//gw_s_1\.asc gw_storage_coeff_1 0\)$|\1 writecode = 2|' \
        -e '/^\[unsatzon_model\]/,/^\[/{/^baseflow\.asc$/{n;s/^20 .*/2/}}' \
        -e '/^\[groundwater_flow\]/,/^\[/{/^\$gwgrids\/\/heads[12]\.asc$/{n;s/^63$/2/};/^balance[12]\.asc$/{n;s/^0$/2/}}' ||
        return 1
    # The period, the grid form and the six write codes.
    [ "$(diff "$EXAMPLES/upper_sure_groundwater.txt" "$d/short.txt" | grep -c '^>')" -eq 12 ] ||
        { fail "$d: the control file's edits did not all take"; return 1; }
}

for np in 1 2; do
    d=run$np
    prepare "$d" || continue
    (
        cd "$d" && OMP_NUM_THREADS=2 timeout "${RUN_TIMEOUT:-900}" "$MPIRUN" --oversubscribe --bind-to none \
            -x OMP_NUM_THREADS -np "$np" "$PROGRAM" short.txt >out.txt 2>&1 </dev/null &&
            grep -qF "reached end of simulation sucessfully" out.txt && ! grep -qF "FATAL" out.txt
    ) || { fail "$d failed: $(tail -n 5 "$d/out.txt" | tr '\n' ' ')"; continue; }
    [ "$(ls "$d"/balance2_200101??.2400 | wc -l)" -eq 10 ] || fail "$d: not one balance grid a day"
    /usr/bin/python3 "$SRC/tests/soil/example_aquifer_balance.py" "$d" "$EXAMPLES/grids" >"$d.balance" ||
        fail "$d: the aquifer does not close: $(cat "$d.balance")"
    cat "$d.balance"
    mkdir -p "cmp$np/gwgrids"
    cp "$d"/*.stat "$d"/*_200101??.2400 "cmp$np/"
    cp "$d"/gwgrids/*_200101??.2400 "cmp$np/gwgrids/"
done
# 10 days of balance1, balance2 and baseflow, of four head grids and of S1,
# and the tables.
expect_same_outputs cmp1 cmp2 100

finish
