#!/bin/bash
# The deposition index redistributes snowfall (method 10 here, the
# temperature index with deposition): a cell with
# index d takes (1 + d) times its snowfall. Below -1 a cell would take more
# than falls: the run stops naming the grid and the first such cell. With
# d = +1 everywhere the cells take twice the snowfall, and the snow table
# shows what they took: per zone and day of the twelve winter days the
# storage change is snow + rain - outflow, on one and two instances alike.
# An index whose mean over a zone is not 0 brings the zone water that no
# input gave (d = +1: as much snow again as fell): the run says so once at
# start-up, naming each such zone with its mean, and says nothing for a
# zone whose index averages 0 (a field that only moves snow within it).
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
        rm -f "$dir"/MPIRegions_* "$dir"/out*.txt "$dir"/quorv.lock
    done
    for np in 1 2; do
        n=$(grep -c "does not average 0 over every zone" "d${method}_plus1_$np/Quorv_Diag_0.xml")
        [ "$n" -eq 1 ] || fail "method $method, deposition index +1 on $np instances: $n warnings of its zone means"
        grep -A2 "does not average 0 over every zone" "d${method}_plus1_$np/Quorv_Diag_0.xml" | tr -d '\n' |
            grep -q "zone 1: mean 1, adds 1 mm of snow per mm of snowfall.*zone 2: mean 1, adds 1 mm" ||
            fail "method $method, deposition index +1 on $np instances: the warning does not name both zones"
    done
    rm -f "d${method}"_plus1_*/Quorv_Diag_*.xml
    expect_same_outputs "d${method}_plus1_1" "d${method}_plus1_2" 150
    # Five values, each rounded by at most 0.0005.
    day_balances "d${method}_plus1_1" "method $method, deposition index +1" 0.0026
    for zone in 1 2; do
        awk -v a="${fallen[zone]}" 'BEGIN { exit !(a > 1) }' ||
            fail "method $method: zone $zone: no snow fell (${fallen[zone]})"
    done
    # Zone 1 (columns 1 to 3) from +0.5 to -0.5 across each row, mean 0;
    # zone 2 (columns 4 to 6) 0.3 everywhere: only zone 2 is named.
    for np in 1 2; do
        dir="d${method}_zones_$np"
        prepare "$dir" "$method" "dep.asc deposition_index fillcode = 0 readcode = 1"
        { head -n 6 "$dir/snow_zones.asc"
          printf '0.5 0 -0.5 0.3 0.3 0.3\n0.5 0 -0.5 0.3 0.3 0.3\n0.5 0 -0.5 0.3 0.3 0.3\n-9999 0.5 -0.5 0.3 0.3 -9999\n'
        } >"$dir/dep.asc"
        run_in "$dir" "$np" 1
        n=$(grep -c "does not average 0 over every zone" "$dir/Quorv_Diag_0.xml")
        [ "$n" -eq 1 ] || fail "$dir: $n warnings of the zone means"
        text=$(grep -A3 "does not average 0 over every zone" "$dir/Quorv_Diag_0.xml" | tr -d '\n')
        echo "$text" | grep -q "zone 2: mean 0.3, adds 0.3 mm of snow per mm of snowfall" ||
            fail "$dir: zone 2 not named with its mean: $text"
        echo "$text" | grep -q "zone 1:" && fail "$dir: zone 1, whose index averages 0, is named"
    done
done

finish
