#!/bin/bash
# No surface-routing method makes or loses water: a table of cases (method,
# slope, cell size, rain, longest sub time step) on a plane or flat ground
# that drains east into a river column, on a soil that takes almost nothing
# (once its first few tens of mm have filled it).
# In every step of every case the water the soil model hands over (the rain
# excess plus the surface water handed back) equals what reached the river
# cells plus what stands on the ground at the end of the step, to the printed
# digits, on 1 and 2 instances, with the same bytes on both. Method 5 on
# flat cells under 100 mm/h with 60 s steps made water here before a cell's
# outflow was bounded by what it holds.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/../e2e/plane_lib.sh"
FIX="$SRC/tests/routing/data"

# prepare <dir> <method> <slope> <cell size> <rain mm/h> <longest step s> <rows> <land columns>
prepare() {
    rm -rf "$1" && mkdir "$1"
    plane_inputs "$1" "$7" "$8" "$4" "$3"
    # A direct-runoff storage of 3.6 s passes a step's inflow on whole.
    sed -e "s/^@ENDHOUR@ /8 /; s/@KSAT@/1e-15/; s/^@KELSQD@ /0.001 /; s/^@METHOD@ /$2 /; s/^@MAXSTEP@ /$6 /" \
        -e "s/@RAIN@/$5/" "$FIX/surfrout_balance.txt" >"$1/run.txt"
}

# go <dir> <instances>
go() {
    cd "$1" || return
    OMP_NUM_THREADS=2 timeout "${RUN_TIMEOUT:-900}" "$MPIRUN" --oversubscribe -np "$2" -x OMP_NUM_THREADS "$PROGRAM" run.txt \
        >out.txt 2>&1 </dev/null
    status=$?
    cd ..
}

column() { awk -v n="$2" 'NR > 3 { print $n }' "$1"; }

# method slope cell-size rain longest-step rows land-columns
cases="
5 0    10  100 60 3 5
5 0.01 10  100 60 3 5
5 0    10  100 1  3 5
5 0    250 100 60 3 5
5 0    10  10  60 3 5
1 0    10  100 60 3 5
1 0.01 10  10  60 5 20
2 0.01 10  10  60 5 20
3 0.05 10  10  60 5 20
4 0.01 125 20  60 5 20
6 0.01 10  10  60 5 20
6 0.05 250 20  60 3 5
"
while read -r method slope size rain step rows land; do
    [ -n "$method" ] || continue
    what="method $method, slope $slope, cells $size m, $rain mm/h, steps up to $step s"
    for np in 1 2; do
        dir="m$method-$slope-$size-$rain-$step-np$np"
        prepare "$dir" "$method" "$slope" "$size" "$rain" "$step" "$rows" "$land"
        go "$dir" "$np"
        mv "$dir/out.txt" out.txt
        expect_status 0 "$what on $np instances"
        expect_no_text "FATAL" "$what on $np instances"
        [ "$(column "$dir/qdsr.stat" 5 | wc -l)" -eq 8 ] || fail "$what on $np instances: 8 rows expected"
        # Handed over = reached the river + left on the ground, catchment
        # means per step (one coupling sub-step: the storage table holds the
        # end of the step).
        paste <(column "$dir/qd.stat" 6) <(column "$dir/qdsr.stat" 6) <(column "$dir/surface_storage.stat" 6) |
            awk '{ d = $1 - $2 - $3; if (d < -1e-5 || d > 1e-5 || $3 < 0) { print NR ": " $0 " off by " d; bad = 1 } }
                 END { exit bad }' >balance.txt ||
            fail "$what on $np instances: water made or lost: $(head -3 balance.txt)"
        # The water must have run off, or the balance would compare zeros.
        column "$dir/qdsr.stat" 6 | tail -1 | awk '{ exit !($1 > 0.5) }' ||
            fail "$what on $np instances: nothing reached the river"
    done
    for f in qd.stat qdsr.stat surface_storage.stat qgsr.stat sss.asc; do
        cmp -s "m$method-$slope-$size-$rain-$step-np1/$f" "m$method-$slope-$size-$rain-$step-np2/$f" ||
            fail "$what: $f differs between 1 and 2 instances"
    done
done <<<"$cases"

finish
