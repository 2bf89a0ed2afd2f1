#!/bin/bash
# The deposition index redistributes snowfall (method 10 here, the
# temperature index with deposition): a cell with
# index d takes (1 + d) times its snowfall. Below -1 a cell would take more
# than falls: the run stops naming the grid and the first such cell. With
# d = +1 everywhere the cells take twice the snowfall, and the snow table
# shows what they took: per zone and day of the twelve winter days the
# storage change is snow + rain - outflow, on one and two instances alike.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/snow_lib.sh"

deposition() { echo "dep.asc deposition_index fillcode = 0 readcode = 0 defaultValue = $1"; }

for method in 10; do
    for np in 1 2; do
        dir="d${method}_minus2_$np"
        prepare "$dir" "$method" "$(deposition -2)"
        cd "$dir" && run "$np" run.txt && cd .. && mv "$dir/out.txt" out.txt
        expect_status 80 "method $method, deposition index -2 on $np instances"
        expect_text "FATAL: the grid deposition_index holds -2 at row 1, column 1: a deposition index below -1" \
            "method $method, deposition index -2 on $np instances"
    done
    for np in 1 2; do
        dir="d${method}_plus1_$np"
        prepare "$dir" "$method" "$(deposition 1)"
        run_in "$dir" "$np" 1
        rm -f "$dir"/Quorv_Diag_*.xml "$dir"/MPIRegions_* "$dir"/out*.txt "$dir"/quorv.lock
    done
    expect_same_outputs "d${method}_plus1_1" "d${method}_plus1_2" 150
    # Five values, each rounded by at most 0.0005.
    day_balances "d${method}_plus1_1" "method $method, deposition index +1" 0.0026
    for zone in 1 2; do
        awk -v a="${fallen[zone]}" 'BEGIN { exit !(a > 1) }' ||
            fail "method $method: zone $zone: no snow fell (${fallen[zone]})"
    done
done

finish
