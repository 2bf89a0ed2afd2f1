#!/bin/bash
# A tracer through the whole program with the surface routing between the
# soil model and the channel routing: the run ends normally, the surface
# routing writes the tracer's concentration in its total runoff, and the
# outputs are the same bytes on 1 and 2 instances and on 1 and 4 threads,
# for a per-cell method (1) and the level scheme (6).
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$SRC/tests/routing/surfrout_program_lib.sh"

# prepare <dir> <method>
prepare() {
    rm -rf "$1" && mkdir "$1"
    # One tracer, brought in by the rain at 4 (the soil model's input grid).
    local surface="sss.asc SurfStorSiltingUp fillcode = 0 readcode = 0 defaultValue = 0 writecode = 3"
    local tracer="Cl non_radioactive evaporating min_conc = 0 max_conc = 100 mg/l soilini = 2 gwini = 3 statcode = 2001 gridcode = 0 path = ./ statext = stat gridext = asc"
    sed -e "s/^@METHOD@ /$2 /; s/^@STARTHOUR@ /1 /; s/^@ENDHOUR@ /12 /; s/^@READ@ /0 /; s/^@SURFACE@\$/$surface/" \
        "$FIX/surfrout_program.txt" |
        awk -v t="$tracer" '
            tracers { print "1"; print t; tracers = 0; next }
            grids { print $1 + 1; print "cin.asc concflux_tracer_1_input fillcode = 0 readcode = 0 defaultValue = 4"
                    grids = 0; next }
            { print }
            /^\[substance_transport\]/ { tracers = 1 }
            /^\[standard_grids\]/ { grids = 1 }' >"$1/run.txt"
    surfrout_inputs "$1"
}

# go <dir> <instances> <threads>
go() {
    cd "$1" || return
    OMP_NUM_THREADS=$3 timeout 300 "$MPIRUN" --oversubscribe -np "$2" -x OMP_NUM_THREADS "$PROGRAM" run.txt \
        >out.txt 2>&1 </dev/null
    status=$?
    cd ..
}

for method in 1 6; do
    what="method $method with a tracer"
    prepare "ref$method" "$method"
    go "ref$method" 1 1
    mv "ref$method/out.txt" out.txt
    expect_status 0 "$what"
    expect_text "reached end of simulation sucessfully" "$what"
    expect_no_text "FATAL" "$what"
    # The surface routing's tracer statistic: 12 rows, a concentration in
    # every subbasin (the soil model's tracer reaches the total runoff).
    stat="ref$method/cl_Surfa.sta"
    [ "$(awk 'NR > 3' "$stat" | wc -l)" -eq 12 ] || fail "$what: 12 rows of the tracer's total runoff expected"
    awk 'NR > 3 && !($5 > 0 && $6 > 0) { bad = 1 } END { exit bad }' "$stat" ||
        fail "$what: no tracer in the total runoff"
    keep() {
        rm -rf "$2" && mkdir "$2"
        cp "$1"/*.stat "$1"/*.sta "$1"/routed.txt "$1"/sss.asc "$2/"
    }
    keep "ref$method" "cmp$method-1-1"
    for setting in "1 4" "2 1" "2 4"; do
        set -- $setting
        prepare "run$method-$1-$2" "$method"
        go "run$method-$1-$2" "$1" "$2"
        expect_status 0 "$what on $1 instances, $2 threads"
        keep "run$method-$1-$2" "cmp$method-$1-$2"
        expect_same_outputs "cmp$method-1-1" "cmp$method-$1-$2" 12
    done
done
finish
