#!/bin/bash
# The subbasin statistics close the water balance of every step whatever the
# number of coupling sub-steps: rain = QD + QI + QB + change of SB_2, to the
# printed digits, with 1, 2, 4 and 6 sub-steps on 1 and 2 instances (same
# bytes on both). Land columns of a subbasin drained by a river column, 8 mm of
# rain per hourly step, direct and interflow storages that pass a step's
# inflow on whole, the table rising through the column. SB_2 was the mean of
# the sub-step ends: with 2 sub-steps a step with a rising table left up to
# 0.0018 mm, with 6 up to 0.0029 mm.
# Second, the soil that takes nothing below its top layer (ksat 1e-15): its
# baseflow is the recession law draining the water the column held at the
# start (QB = -change of SB_2 once the top layer is full), whatever the
# sub-step count, and none at all with a QB-Red.Faktor of 0.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/../e2e/plane_lib.sh"
FIX="$SRC/tests/routing/data"

# prepare <dir> <sub-steps> <ksat> <rain> <end hour> <QB-Red.Faktor>
prepare() {
    rm -rf "$1" && mkdir "$1"
    # Three rows (strips for two instances) of 5 land cells of 10 m.
    plane_inputs "$1" 3 5 10 0.05
    sed -e "s/^@ENDHOUR@ /$5 /; s/@KSAT@/$3/; s/^@KELSQD@ /0.001 /; s/^@METHOD@ /5 /; s/^@MAXSTEP@ /60 /" \
        -e "s/@RAIN@/$4/; s/^0.1      QB-Red.Faktor/$6 QB-Red.Faktor/" \
        -e 's/^qi.stat 0/qi.stat 2001/; s/^sb2.stat 0/sb2.stat 2001/' "$FIX/surfrout_balance.txt" >"$1/run.txt"
    printf '[soil_surface_groundwater_substeps]\n%d\n' "$2" >>"$1/run.txt"
}

go() {
    cd "$1" || return
    OMP_NUM_THREADS=1 timeout "${RUN_TIMEOUT:-900}" "$MPIRUN" --oversubscribe -np "$2" -x OMP_NUM_THREADS "$PROGRAM" \
        run.txt >out.txt 2>&1 </dev/null
    status=$?
    cd ..
}

column() { awk -v n="$2" 'NR > 3 { print $n }' "$1"; }

# run_case <dir> <np> <what> <prepare arguments...>
run_case() {
    local dir=$1 np=$2 what=$3
    shift 3
    prepare "$dir" "$@"
    go "$dir" "$np"
    mv "$dir/out.txt" out.txt
    expect_status 0 "$what"
    expect_no_text "FATAL" "$what"
}

for sub in 1 2 4 6; do
    for np in 1 2; do
        what="$sub sub-steps, $np instance(s)"
        dir="rise-$sub-np$np"
        run_case "$dir" "$np" "$what" "$sub" 1e-4 8 10 0.1
        [ "$(column "$dir/sb2.stat" 5 | wc -l)" -eq 10 ] || { fail "$what: 10 rows expected"; continue; }
        paste <(column "$dir/qd.stat" 5) <(column "$dir/qi.stat" 5) <(column "$dir/qb.stat" 5) \
            <(column "$dir/sb2.stat" 5) |
            awk 'NR > 1 { d = 8 - $1 - $2 - $3 - ($4 - s); if (d < -2e-5 || d > 2e-5) { print NR ": off by " d; bad = 1 } }
                 { s = $4 } END { exit bad }' >balance.txt ||
            fail "$what: rain - QD - QI - QB - change of SB_2: $(head -3 balance.txt)"
        # The table must have risen (the baseflow with it), or the steps
        # where the mean of the sub-step ends went wrong were not run.
        column "$dir/qb.stat" 5 | awk 'NR == 2 { a = $1 } END { exit !($1 > a + 0.005) }' ||
            fail "$what: the baseflow did not rise"
    done
    for f in qd.stat qi.stat qb.stat sb2.stat gwstand.stat; do
        cmp -s "rise-$sub-np1/$f" "rise-$sub-np2/$f" || fail "$sub sub-steps: $f differs between 1 and 2 instances"
    done
done

for sub in 1 2 4 6; do
    what="ksat 1e-15, $sub sub-steps"
    run_case "tight-$sub" 1 "$what" "$sub" 1e-15 10 8 0.1
    # Steps 5..8: the top layer is full, the rain runs off, and what leaves
    # as baseflow is what the column loses.
    paste <(column "tight-$sub/qb.stat" 5) <(column "tight-$sub/sb2.stat" 5) |
        awk 'NR > 4 { d = $1 + ($2 - s); if (!($1 > 0.05 && $1 < 0.1) || d < -2e-5 || d > 2e-5) { print NR ": " $1 " off by " d; bad = 1 } }
             { s = $2 } END { exit bad }' >balance.txt ||
        fail "$what: the baseflow is not the stored water the column loses: $(head -3 balance.txt)"
    run_case "none-$sub" 1 "$what, QB-Red.Faktor 0" "$sub" 1e-15 10 8 0
    column "none-$sub/qb.stat" 5 | awk '$1 != 0 { bad = 1 } END { exit bad }' ||
        fail "$what, QB-Red.Faktor 0: baseflow $(column "none-$sub/qb.stat" 5 | tr '\n' ' ')"
done

finish
