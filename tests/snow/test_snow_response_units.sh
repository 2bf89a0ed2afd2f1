#!/bin/bash
# The degree-day snow model in a spin-up with response units of 100 m of
# elevation (four units on the 4 x 6 grid, masters (1,1), (1,2), (1,3) and
# (3,3)): every cell has the same station temperature and precipitation, so
# each cell that copies its master's snow must hold what it would compute
# itself, and the zone means of the storage and outflow must be those of the
# run without units, day by day. On 2 instances the last rows take their
# masters' snow from the other instance: the same bytes as on 1. (The copy
# once took the master of the unit before, so the cells of unit 1 kept no
# snow.)
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/snow_lib.sh"

prepare full 1
run_in full 1 1
for np in 1 2; do
    prepare "units$np" 1
    printf '[SpinUp]\n1   SpinUp-switch\n0 1 doTemperaturePreSpinUp repeatCnt\n1   numGrids\nelevation_model 100 linear\n' \
        >>"units$np/run.txt"
    run_in "units$np" "$np" 1
    for file in storage.stat outflow.stat; do
        for d in $(seq 1 12); do
            want=$(row "full/$file" "$d")
            got=$(row "units$np/$file" "$d")
            [ -n "$want" ] || fail "no row of $file on day $d"
            [ "$got" = "$want" ] || fail "$file on day $d, $np instance(s): '$got', expected '$want'"
        done
    done
done
for file in storage.stat outflow.stat; do
    cmp -s "units1/$file" "units2/$file" || fail "$file differs between 1 and 2 instances"
done
finish
